#pragma once

// The one Arrangement window that the Guide and the Dubs share: the plan the controller
// keeps of it, the pure planner, the padding of the staged files onto it, and the trim of
// an aligned render back to its Dub's own range. Message thread only; no locks. Sample
// counts are rounded to the nearest integer, halves away from zero.

#include "bridge/CommandRequest.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace zarn::align
{
/** x rounded to the nearest integer, halves away from zero; 0 for a value that is not finite. */
std::int64_t roundSamples (double x);

/** Where one Dub from the second on sits in the window. */
struct ExtraDubSlot
{
    std::int64_t leadSamples = 0;
    std::int64_t sourceSamples = 0;
    std::int64_t stretchedSamples = 0;
};

/** The controller's record of the shared window. */
struct ArrangementWindowPlan
{
    std::int64_t windowSamples = 0;
    std::int64_t dubLeadSamples = 0;
    std::int64_t dubSourceSamples = 0;
    std::int64_t dubStretchedSamples = 0;
    double liveTempo = 0.0;          // beats per minute, from the last edit that carried one
    bool valid = false;
    std::vector<ExtraDubSlot> extraDubSlots;

    /** Not valid, the four counts 0; the slots go too when asked. The tempo stays. */
    void invalidate (bool dropSlots);
};

/** The planner's result: the window and, in clip order, each clip's lead and tail. */
struct SharedWindowPlan
{
    bool valid = false;
    std::int64_t windowSamples = 0;
    std::vector<std::int64_t> leads, tails;
};

/** Pure. Extents may be shorter than the clips (a missing entry counts as the length). */
SharedWindowPlan planSharedArrangementWindow (const std::vector<double>& startsInBeats,
                                              const std::vector<std::int64_t>& lengthsInSamples,
                                              double secondsPerBeat, double sampleRate,
                                              const std::vector<std::int64_t>& extentsInSamples);

/** The staged file of Dub n (1 is the main Dub). */
using DubFileFor = std::function<juce::File (int dubNumber)>;

/** Pads the staged Guide and Dubs onto one window and records it in plan. False only with
    a sentence; logText receives the diagnostics lines to append (possibly empty). */
bool padSessionAudioToArrangement (const bridge::LiveSession& session, const juce::File& guideFile, const DubFileFor& dubFile,
                                   ArrangementWindowPlan& plan, juce::String& sentence, juce::String& logText);

/** The same for a session with extra Dubs, through the planner. */
bool padMultiDubSessionAudio (const bridge::LiveSession& session, const juce::File& guideFile, const DubFileFor& dubFile,
                              ArrangementWindowPlan& plan, juce::String& sentence, juce::String& logText);

/** Cuts an aligned render of the whole window back to Dub n's own range, in place. */
bool trimAlignedOutputToDubClip (const ArrangementWindowPlan& plan, const juce::File& rendered, int dubNumber,
                                 juce::String& sentence, juce::String& logText);

/** Rate, channels and length of the aligned output equal the source's. */
bool checkOutputMatchesSource (const juce::File& output, const juce::File& source, juce::String& sentence);
} // namespace zarn::align
