#pragma once

/*  The files of one ALIGN Commit before Live is asked to replace a Dub clip: the
    protected copy of the audio Live plays now, the aligned render that differs from it and
    the recovery record that names both with their signatures. The controller gives the
    files of the Dub and the steps it owns (the render, the destination of committed audio,
    the trim to the clip's window, its status and log); everything else is computed here.

    No state and no lock: one ALIGN operation at a time (the operation gate), on the
    caller's thread (the controller's message thread). Live's file may lie on a share that
    stops answering, so it is read only on a thread of its own that the caller waits for
    within a limit. Failures return false with one sentence. */

#include "bridge/CommandRequest.h"
#include "storage/RecoveryRecord.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

/** The silence, in frames (lead, tail), that makes a warped, unstretched Dub's audio cover
    its clip's window; (0, 0) when nothing is missing or a twentieth of a beat at most. */
std::pair<long long, long long> clipEmptySpacePadding (double lengthBeats, double startMarker, bool warped, bool stretched,
                                                       double tempo, double sampleRate, long long frames);

namespace clipreplacement
{
/** The sentence that refuses a protected copy whose length does not fit its clip. */
juce::String preparedLengthRefusal (double preparedBeats, double windowBeats, bool warped);
} // namespace clipreplacement

namespace zarn::align
{
/** The outcome of the prepared-length preflight: refuse or not, and the log lines. */
struct PreparedLengthCheck
{
    bool refuse = false;
    double preparedBeats = 0.0;
    juce::String log;
};

/** frames / rate * tempo / 60 against the clip's "lengthBeats" (0.2 beat of tolerance);
    skipped without a usable tempo or rate, and never refusing a clip that was warped. */
PreparedLengthCheck checkPreparedLength (long long frames, double roundedRate, double tempo, const bridge::ClipAssignment& clip);

/** The record still describes this clip: same file, same track, same track name when it
    has one, start within 0.08 beat. */
bool recordDescribesClip (const clipreplacement::RecoveryRecord& record, const bridge::ClipAssignment& clip);

/** Live's file of the clip: its "liveFilePath" when that file exists, else its "filePath". */
juce::File liveFileOf (const bridge::ClipAssignment& clip);

/** "aligned-" + local time + ".wav" in folder, with a bracketed number when taken. */
juce::File alignedOutputFileIn (const juce::File& folder, juce::Time now);

/** How long a Commit request waits for its preparation (ms): 20 s plus 2 s for every
    second of Dub 1's length times the number of Dubs, at least 20 s. */
std::int64_t commitWaitLimitMs (double dubSeconds, int dubCount);

/** The files of Dub n in the session folder. */
struct CommitDubFiles
{
    juce::File stagedGuide;
    juce::File stagedDub;
    juce::File dubFolder;     // the session folder for Dub 1, its "dub-" + n folder otherwise
    juce::File recordFile;    // "recovery.json" in the Dub folder
    juce::File protectedCopy; // "prepared-dub" in the Dub folder; the copy takes Live's file's extension
};

/** What the controller does for the preparation. */
struct CommitPreparationSteps
{
    std::function<bool()> ensureFolders;                                        // the working folders
    std::function<bool (juce::String& error)> checkSampleRates;                 // the session's rate rule
    std::function<bool (const clipreplacement::RecoveryRecord&, juce::String&)> validateRecoveryFiles;
    std::function<juce::File (const juce::String& setPath, const juce::File& ownFolder)> chooseOutputFolder;
    std::function<bool (const juce::File& target, juce::String& error)> render; // the aligned render of Dub n
    std::function<bool (const juce::File& file, juce::String& error)> trim;     // to the Dub's own range
    std::function<void (const juce::String&)> busy;                             // busy status text
    std::function<void (const juce::String&)> log;                              // diagnostics log, as given
    std::function<double()> nowMs;                                              // monotonic milliseconds
    juce::File workingRoot;                                                     // for "align-render.log"
    std::function<bool()> stopWaiting;                  // asked while Live's file is read: true when Zarn quits
    std::function<void (const juce::File& live)> beforeLiveFileRead; // tests: a share that stops answering
};

struct CommitPreparationInput
{
    const bridge::LiveSession* session = nullptr;
    int dub = 1;
    double tempo = 0.0;
    juce::String setPath, projectKey, requestId, operationId;
    juce::String lifecycleId; // the session's
    bool writeRecord = true;
    double queueDelayMs = 0.0;
    // When the bridge worker stops waiting for this Commit (its wait counted from the posting
    // of the job): each read of Live's file, on a thread of its own, waits only for what is
    // left of it, and none starts once it has passed (as the default, the clock's epoch, has).
    std::chrono::steady_clock::time_point liveFileReadDeadline;
};

/** The one-Dub preparation. On success commitFile is the trimmed aligned render and record
    is in "pendingCommit" (on disk too when writeRecord). protectedCopyOut, when given,
    receives a protected copy made by this call as soon as it exists. */
bool prepareCommitForDub (const CommitPreparationInput& input, const CommitDubFiles& files, const CommitPreparationSteps& steps,
                          juce::String& error, juce::File& commitFile, clipreplacement::RecoveryRecord& record,
                          juce::File* protectedCopyOut = nullptr);
} // namespace zarn::align
