#pragma once

// One clip's import into an ALIGN session folder: the checks on its source and destination,
// the clip's range, the copy at Live's rate with up to four attempts 120 ms apart (each
// failure traced in "clip-import.log" with the source's size, reader facts and first
// bytes), the rate check of the copy, and, in sessions with several Dubs, the silence that
// fills a warped clip whose audio is shorter than the clip. Runs on the calling thread.

#include <juce_core/juce_core.h>

#include <functional>

namespace zarn::storage
{
struct ClipImportRequest
{
    juce::File source;
    juce::File destination;
    juce::String label;          // "Guide", "Dub", or an extra Dub's name
    juce::String action;         // "press Set Guide", ...
    double sampleStart = 0.0;    // of the clip's own file; truncated
    double sampleEnd = 0.0;
    double liveSampleRate = 0.0; // 0 when unknown
    // Only for the fill of a clip longer than its audio:
    bool fillShortClip = false;  // the session has extra Dubs
    double liveTempo = 0.0;      // beats per minute
    double lengthBeats = 0.0;
    double startMarker = 0.0;
    bool stretched = false;
    bool warped = false;         // "wasWarped" or "warping"
};

struct ClipImportOutcome
{
    bool ok = false;
    juce::String sentence;       // for the user, when not ok
    juce::String log;            // lines for the diagnostics log, each starting with "\n"
};

struct ClipImportOptions
{
    using Import = std::function<bool (const juce::File& source, const juce::File& destination, juce::int64 start,
                                       juce::int64 count, double targetRate, juce::String* reason)>;

    // WorkingFolders::importAudioFile when unset. A failure of an import set here counts as a
    // failed read of the clip; the default tells a copy that could not be written.
    Import import;
    std::function<void (int milliseconds)> pause;    // juce::Thread::sleep when unset
    int attempts = 4;
    int pauseMs = 120;
    // How long a caller that runs the jobs through importClipWithin waits for one session's
    // clips together: the device waits 30 s for the answer to a session edit.
    int sessionLimitMs = 25000;
};

/** The range a clip's sample start and end name: (start, count), or (0, -1) for the whole file. */
std::pair<juce::int64, juce::int64> clipImportRange (double sampleStart, double sampleEnd);

/** Samples of silence before and after a warped clip whose audio is shorter than its
    clip, for audio of the given length and rate; (0, 0) when none is needed. */
std::pair<juce::int64, juce::int64> shortClipFill (juce::int64 audioLength, double audioRate, double tempo,
                                                   double lengthBeats, double startMarker);

/** The clip job on the calling thread. The copy is made under a hidden name beside the
    destination and replaces it only when every check passed; otherwise it is deleted and
    the destination stays as it was. */
ClipImportOutcome importClip (const juce::File& workingRoot, const ClipImportRequest& request,
                              const ClipImportOptions& options = {});

/** importClip on a worker thread of its own, waited for until limitMs has passed or
    stopWaiting answers true (asked every 50 ms): a source on a stalled share, or a reader
    that never returns, cannot hold the caller. As in importClip, a copy that failed a check
    never replaces the destination. When the wait ends first, the worker is left
    to end on its own and the clip fails with the could-not-read sentence; the late worker's
    copy is deleted, never moved over the destination, and its trace entries are marked
    late (lateClipImportMark). */
ClipImportOutcome importClipWithin (const juce::File& workingRoot, const ClipImportRequest& request,
                                    const ClipImportOptions& options, int limitMs,
                                    const std::function<bool()>& stopWaiting = {});
} // namespace zarn::storage
