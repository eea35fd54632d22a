#pragma once

// What the ALIGN page's clip rows show for a session: the Guide, Dub 1 and up to 15 further
// Dubs, each empty, busy with a sentence, a clip with its name, track, length and
// waveform, or an error. A plain model that the controller hands to the view. Message
// thread (it reads through the controller's waveform cache).

#include "bridge/CommandRequest.h"
#include "storage/WaveformCache.h"

#include <functional>
#include <vector>

namespace zarn::align
{
struct ClipRowModel
{
    enum class State : int
    {
        empty = 0,
        busy = 1,
        clip = 2,
        error = 3
    };

    State state = State::empty;
    juce::String text;        // busy and error
    juce::String name;        // clip
    juce::String secondName;  // clip: the track
    double seconds = 0.0;     // clip
    WaveformData waveform;    // clip
};

struct AlignClipRowsModel
{
    static constexpr int maxExtraRows = 15;

    ClipRowModel guide, dub;
    std::vector<ClipRowModel> extraDubs; // at most maxExtraRows
};

/** One row: empty when not assigned, busy while the staged file is missing or the clip is
    not yet confirmed, an error when the file cannot be read, else the clip. */
ClipRowModel clipRowFor (const juce::String& label, bool assigned, const bridge::ClipAssignment& clip,
                         const juce::File& stagedFile, WaveformCache& waveforms);

AlignClipRowsModel alignClipRows (const bridge::LiveSession& session, const juce::File& guideFile,
                                  const std::function<juce::File (int dubNumber)>& dubFile, WaveformCache& waveforms);
} // namespace zarn::align
