/*
 * Runs one Commit or Revert at a time as a state machine kept in public fields. beginCommit or
 * beginRevert checks the session material, writes a new WAV under a hidden temporary name, checks
 * it with validateRender and moves it to its final name. The controller is then left in
 * awaitingLive with busy set. applyLiveResult compares the device's report with the file, start
 * and length that were handed out, and settles into committed, reverted, refused or failed;
 * tickTimeout fails a wait that runs too long. setSessionMaterial must come first, because every
 * check and every RenderRequest reads those fields.
 */
#include "edit/EditCommitController.h"

#include "platform/AtomicFile.h"
#include "platform/FileCopy.h"
#include "shared/SampleCounts.h"
#include "storage/AudioFormats.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zarnedit
{
namespace
{
    // A nowMs of zero means "read the wall clock now"; any other value is used exactly as given.
    std::int64_t currentTimeIfZero (std::int64_t nowMs)
    {
        return nowMs != 0 ? nowMs : juce::Time::currentTimeMillis();
    }

    // Rounds to the nearest whole hertz for messages, so 44099.6 prints as "44100".
    juce::String wholeHz (double rate)
    {
        return juce::String (static_cast<juce::int64> (std::llround (rate)));
    }

    // How far apart two sample counts are, saturating: Live's numbers may lie near the
    // ends of the 64-bit range, where a plain difference overflows.
    std::int64_t distance (std::int64_t a, std::int64_t b)
    {
        const auto difference = zarn::samples::subtractSaturating (a, b);
        // llabs of the 64-bit minimum overflows. A difference that saturated there, for example a
        // = minimum and b = 1, is reported as the largest distance instead.
        return difference == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max()
                                                                      : std::llabs (difference);
    }
} // namespace

// Stores the facts that every later check and RenderRequest uses. Nothing is validated here;
// beginCommit and beginRevert refuse while the length, rate or channel count is not positive.
void EditCommitController::setSessionMaterial (const juce::File& prepared, std::int64_t start, std::int64_t length,
                                               double rate, int channelCount)
{
    preparedSource = prepared;
    clipStartSample = start;
    lengthSamples = length;
    sampleRate = rate;
    channels = channelCount;
}

bool EditCommitController::shouldBridgeStayEngaged() const
{
    // True in every state except committed and reverted, so idle, in-flight, refused and failed
    // all keep the bridge engaged.
    return state != committed && state != reverted;
}

// At 14:03:07 with prefix "edited-", this gives "edited-<date>-140307.wav". If that name exists it
// tries "_2", then "_3", and so on. Only existence at the moment of the call is checked.
juce::File EditCommitController::distinctOutputFile (const juce::File& folder, const juce::String& prefix, std::int64_t nowMs)
{
    const auto name = prefix + juce::Time (currentTimeIfZero (nowMs)).formatted ("%Y%m%d-%H%M%S");
    auto file = folder.getChildFile (name + ".wav");
    for (int n = 2; file.exists(); ++n)
        file = folder.getChildFile (name + "_" + juce::String (n) + ".wav");
    return file;
}

bool EditCommitController::validateRender (const RenderRequest& request, juce::String& why) const
{
    // Checks run in a fixed order and why holds only the first failure. The result is true only
    // when the file exists, is larger than a bare 44-byte WAV header, reads as audio, holds the
    // data its header declares, and matches the rate, channel count and length.
    why.clear();
    if (! request.file.existsAsFile())
    {
        why = "the render produced no file";
        return false;
    }
    if (request.file.getSize() <= 44)
    {
        why = "the rendered file is empty";
        return false;
    }
    const auto reader = zarn::storage::createAudioReader (request.file); // also under its hidden temporary name
    if (reader == nullptr)
    {
        why = "the rendered file is not readable audio";
        return false;
    }
    // A disk that filled near the end leaves a header that claims every frame; a reader
    // would make up the missing ones as silence.
    if (! zarn::storage::wavDataFitsFile (request.file))
    {
        why = "the rendered file holds less audio than its header declares";
        return false;
    }
    // A half-hertz tolerance: 44100 against 44100.3 passes, 44100 against 48000 fails.
    if (std::abs (reader->sampleRate - request.sampleRate) > 0.5)
    {
        why = "rendered sample rate " + wholeHz (reader->sampleRate) + " Hz does not match the session's " + wholeHz (request.sampleRate) + " Hz";
        return false;
    }
    if (static_cast<int> (reader->numChannels) != request.channels)
    {
        why = "rendered channel count " + juce::String (static_cast<int> (reader->numChannels)) + " does not match the session's "
              + juce::String (request.channels);
        return false;
    }
    const auto difference = distance (static_cast<std::int64_t> (reader->lengthInSamples), request.lengthSamples);
    // The length may differ by up to 64 frames, so a 96000-frame clip accepts 95936 to 96064
    // frames.
    if (difference > 64)
    {
        why = "rendered length " + juce::String (reader->lengthInSamples) + " differs from the clip's " + juce::String (request.lengthSamples)
              + " by " + juce::String (static_cast<juce::int64> (difference)) + " samples";
        return false;
    }
    return true;
}

EditCommitController::RenderRequest EditCommitController::requestFor (const juce::File& file) const
{
    RenderRequest r;
    r.file = file;
    r.clipStartSample = clipStartSample;
    r.lengthSamples = lengthSamples;
    r.sampleRate = sampleRate;
    r.channels = channels;
    return r;
}

bool EditCommitController::isDuplicate (const juce::String& requestId) const
{
    return finishedRequestIds.contains (requestId) || requestId == currentRequestId;
}

bool EditCommitController::beginCommit (const juce::String& requestId, RenderRequest& out, std::int64_t nowMs)
{
    // The duplicate, busy and no-renderer refusals leave state untouched. Only a missing source or
    // incomplete material sets refused.
    if (isDuplicate (requestId))
    {
        status = "Duplicate Commit request " + requestId + " ignored.";
        return false;
    }
    if (busy)
    {
        status = "Another operation is already running; Commit refused.";
        return false;
    }
    if (! renderFunction)
    {
        status = "No renderer available.";
        return false;
    }
    if (! preparedSource.existsAsFile())
    {
        status = "The prepared source is missing; Commit refused before touching Live.";
        state = refused;
        return false;
    }
    if (lengthSamples <= 0 || sampleRate <= 0 || channels <= 0)
    {
        status = "Session material is incomplete; Commit refused before touching Live.";
        state = refused;
        return false;
    }

    // The controller is claimed before the render, so a second request during it hits the busy
    // check. Every failure path below clears busy and currentRequestId again.
    busy = true;
    currentRequestId = requestId;
    revertInFlight = false;
    state = preparing;
    zarn::platform::createFolderDurably (outputFolder);
    replacementFile = distinctOutputFile (outputFolder, "edited-", nowMs);
    // The render is made under a hidden name, so a quit or a crash mid-way never leaves a
    // short file that looks like committed audio.
    const auto request = requestFor (zarn::platform::temporarySiblingOf (replacementFile));

    state = rendering;
    if (! renderFunction (request))
    {
        // A render that reports failure may still have left a partial temporary file, so it is
        // removed.
        request.file.deleteFile();
        busy = false;
        state = refused;
        currentRequestId.clear();
        status = "Render failed. Live was not touched and the prepared source is intact.";
        return false;
    }

    juce::String why;
    if (! validateRender (request, why))
    {
        request.file.deleteFile();
        busy = false;
        state = refused;
        currentRequestId.clear();
        status = "Rendered file rejected: " + why + ". Live was not touched and the prepared source is intact.";
        return false;
    }
    // Only after this succeeds does the audio carry its final name. Unlike the paths above, this
    // one deletes nothing.
    if (! zarn::platform::placeMadeFile (request.file, replacementFile))
    {
        busy = false;
        state = refused;
        currentRequestId.clear();
        status = "Render failed. Live was not touched and the prepared source is intact.";
        return false;
    }

    state = validated;
    // out carries the final path, not the temporary one. That is the path applyLiveResult later
    // expects Live to report.
    out = requestFor (replacementFile);
    status = "Rendered and validated " + replacementFile.getFileName() + "; awaiting Live.";
    state = awaitingLive;
    // Starts the wait that tickTimeout measures.
    awaitingSinceMs = currentTimeIfZero (nowMs);
    return true;
}

// Needs no renderFunction: the "reverted-" file is a byte copy of the prepared original. busy and
// currentRequestId are claimed only once the copy is in place, so no failure path here has to
// release them.
bool EditCommitController::beginRevert (const juce::String& requestId, RenderRequest& out, std::int64_t nowMs)
{
    if (isDuplicate (requestId))
    {
        status = "Duplicate recovery request " + requestId + " ignored.";
        return false;
    }
    if (busy)
    {
        status = "Another operation is already running; recovery refused.";
        return false;
    }
    if (! preparedSource.existsAsFile())
    {
        status = "The prepared original is missing; recovery refused before touching Live.";
        state = refused;
        return false;
    }
    // A committedFile that was never set (the default File) skips this comparison.
    if (committedFile != juce::File() && committedFile == preparedSource)
    {
        status = "Recovery refused: the prepared original and the committed file are the same path.";
        state = refused;
        return false;
    }
    if (lengthSamples <= 0 || sampleRate <= 0 || channels <= 0)
    {
        status = "Session material is incomplete; recovery refused before touching Live.";
        state = refused;
        return false;
    }

    zarn::platform::createFolderDurably (outputFolder);
    replacementFile = distinctOutputFile (outputFolder, "reverted-", nowMs);
    // Copied and checked under a hidden name; it takes its "reverted-" name only when whole.
    // copyFileContents removes its own partial file and never opens one it did not create.
    const auto copy = requestFor (zarn::platform::temporarySiblingOf (replacementFile));
    if (! zarn::platform::copyFileContents (preparedSource, copy.file))
    {
        state = refused;
        status = "Could not copy the prepared original to a distinct Revert file. Live was not touched and the prepared source is intact.";
        return false;
    }

    juce::String why;
    if (! validateRender (copy, why))
    {
        copy.file.deleteFile();
        state = refused;
        status = "Revert file rejected: " + why + ". Live was not touched and the prepared source is intact.";
        return false;
    }
    if (! zarn::platform::placeMadeFile (copy.file, replacementFile))
    {
        state = refused;
        status = "Could not copy the prepared original to a distinct Revert file. Live was not touched and the prepared source is intact.";
        return false;
    }

    const auto request = requestFor (replacementFile);

    busy = true;
    currentRequestId = requestId;
    // Tells applyLiveResult to end in reverted and call onReverted, and to say "Revert" in its
    // messages.
    revertInFlight = true;
    state = awaitingLive;
    awaitingSinceMs = currentTimeIfZero (nowMs);
    out = request;
    status = "Recovery file validated at " + replacementFile.getFullPathName() + "; awaiting Live.";
    return true;
}

bool EditCommitController::applyLiveResult (const juce::String& requestId, const LiveResult& result)
{
    // Rejects a result for any id other than the one in flight, or one that arrives outside
    // awaitingLive. An example is a late result after tickTimeout has cleared the id.
    if (requestId != currentRequestId || state != awaitingLive)
    {
        status = "Unexpected Commit result for " + requestId + "; ignored.";
        return false;
    }

    state = verifying;
    // Five percent of a second, but at least 64 frames: 2400 at 48000 Hz, 64 at 1000 Hz, and 2400
    // when no rate is known. Among the checks below, the first that fails supplies the reason.
    const auto tolerance = sampleRate > 0 ? static_cast<std::int64_t> (std::max (64.0, 0.05 * sampleRate)) : std::int64_t { 2400 };
    juce::String reason;
    if (! result.operationOk)
        reason = result.failure.isNotEmpty() ? result.failure : juce::String ("the device reported failure");
    else if (! result.oldClipDeleted)
        reason = "the original clip was not deleted, so the replacement is not the active clip";
    else if (juce::File::createFileWithoutCheckingPath (result.filePath) != replacementFile)
        reason = "Live references " + result.filePath + " rather than the rendered file";
    else if (distance (result.clipStartSample, clipStartSample) > tolerance)
        reason = "the replacement clip is at project sample " + juce::String (result.clipStartSample) + " rather than " + juce::String (clipStartSample);
    else if (distance (result.lengthSamples, lengthSamples) > tolerance)
        reason = "the replacement clip length is " + juce::String (result.lengthSamples) + " rather than " + juce::String (lengthSamples);
    else if (! result.warpDisabled)
        reason = "Warp was not disabled on the replacement clip, so playback timing is not guaranteed";

    if (reason.isEmpty())
    {
        // The state is set before the callbacks run, because the module's callbacks read it
        // through noteCommitState. The id joins finishedRequestIds, so repeating it is refused as
        // a duplicate.
        committedFile = replacementFile;
        finishedRequestIds.add (requestId);
        currentRequestId.clear();
        const bool wasRevert = revertInFlight;
        state = wasRevert ? reverted : committed;
        revertInFlight = false;
        busy = false;
        if (wasRevert && onReverted)
            onReverted();
        else if (! wasRevert && onCommitted)
            onCommitted();
        status = wasRevert ? "Reverted and verified in Live. Bridge engaged." : "Committed and verified in Live. Bridge is dry.";
        return true;
    }

    const juce::String word = revertInFlight ? "Revert" : "Commit";
    // currentRequestId is kept on failure. A retry with the same id is therefore a duplicate, and
    // a second result for it is ignored because state has left awaitingLive.
    busy = false;
    const auto kept = ". Prepared source retained at " + preparedSource.getFullPathName() + "; rendered file retained at "
                      + replacementFile.getFullPathName() + ". The bridge stays engaged.";
    // refused only when the device reports Live unchanged and the old clip still in place; every
    // other failure may have modified the Set and becomes failed.
    if (result.unchanged && ! result.oldClipDeleted)
    {
        state = refused;
        status = word + " stopped before Arrangement changed: " + reason + ". Live was left unchanged" + kept;
    }
    else
    {
        state = failed;
        status = word + " failed while Live was being modified: " + reason + kept;
    }
    return false;
}

bool EditCommitController::tickTimeout (std::int64_t nowMs, std::int64_t timeoutMs)
{
    // Fires at most once per wait, because awaitingSinceMs is zeroed here. With awaitingSinceMs
    // 1000 and timeoutMs 30000 it fires once nowMs reaches 31000. Clearing currentRequestId makes
    // a late result for that id be ignored.
    if (state != awaitingLive || awaitingSinceMs == 0 || nowMs - awaitingSinceMs < timeoutMs)
        return false;
    busy = false;
    state = failed;
    currentRequestId.clear();
    awaitingSinceMs = 0;
    status = "Commit timed out waiting for Live. The Set may have been modified. Prepared source retained at " + preparedSource.getFullPathName()
             + "; rendered file retained at " + replacementFile.getFullPathName() + ". The bridge stays engaged.";
    return true;
}

void EditCommitController::reset()
{
    // Clears only the operation. Session material, finishedRequestIds, the callbacks and
    // outputFolder survive.
    busy = false;
    state = idle;
    currentRequestId.clear();
    awaitingSinceMs = 0;
    replacementFile = juce::File();
    committedFile = juce::File();
    revertInFlight = false;
    status = "Idle.";
}
} // namespace zarnedit
