#pragma once

// Where an ALIGN session keeps its files, the sample-rate rule its staged audio must meet,
// and where each clip starts when the files were not padded onto one window. Pure names
// and file facts: nothing is created. Any thread.

#include "bridge/CommandRequest.h"
#include "storage/WorkingFolders.h"

#include <utility>

namespace zarn::align
{
/** The Dub clip's lifecycle id when set, else the Guide's, else "legacy". */
juce::String lifecycleIdFor (const bridge::LiveSession& session);

/** 0 without a Dub, else 1 + the extra Dubs. */
int dubCountOf (const bridge::LiveSession& session);

/** Dub n of the session (1 the main Dub, n from 2 the extra Dub n - 2); null when absent. */
const bridge::ClipAssignment* dubClip (const bridge::LiveSession& session, int dubNumber);

juce::File sessionGuideFile (const WorkingFolders& folders, const bridge::LiveSession& session);
/** "dub.wav" of the session folder for n up to 1, else of its sub-folder "dub-" + n. */
juce::File sessionDubFile (const WorkingFolders& folders, const bridge::LiveSession& session, int dubNumber = 1);
juce::File sessionRecoveryFile (const WorkingFolders& folders, const bridge::LiveSession& session, int dubNumber = 1);
/** "group.json" beside the session's "recovery.json". */
juce::File sessionGroupFile (const WorkingFolders& folders, const bridge::LiveSession& session);

/** The staged Guide and Dubs share one rate, and Live's when it is known; false with the
    rule's sentence otherwise. */
bool checkSessionSampleRates (const WorkingFolders& folders, const bridge::LiveSession& session, juce::String& sentence);

/** Seconds from the earliest clip to the Guide's and to Dub 1's start, for files that were
    not padded onto one window; (0, 0) when they were or the clips cannot say. */
std::pair<double, double> clipPlaybackPlacement (const bridge::LiveSession& session, bool windowPlanValid);
} // namespace zarn::align
