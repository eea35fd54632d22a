/*
 * Prepares one Dub for a Commit. It checks that the Dub is still set and fully identified, and
 * makes or revalidates a protected copy of the clip's current audio. It then has the controller
 * render, checks and trims the render, places it under its final name and moves the recovery
 * record to pendingCommit. prepareCommitForDub drives the sequence, while the smaller functions
 * compute padding, the length preflight, record matching, output names and the worker's wait
 * limit. Every read of the clip's file is bounded by in.liveFileReadDeadline. A MadeCopy guard
 * decides on return whether a copy made here is deleted, and the copy is synced before any record
 * names it.
 */
#include "align/CommitPreparation.h"

#include "align/AlignRenderTrace.h"
#include "align/ArrangementWindowPlan.h"
#include "platform/AtomicFile.h"
#include "platform/FileCopy.h"
#include "platform/LimitedWait.h"
#include "shared/SampleCounts.h"
#include "storage/GroupRecord.h"
#include "storage/AudioFileFacts.h"
#include "storage/WorkingFolders.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>

namespace
{
// prepareCommitForDub returns each of these sentences as error through its fail paths.
const char* const dubNotSet = "This Dub is no longer set. Press ALIGN again, then Commit.";
const char* const folderNotWritable = "ALIGN's protected audio folder is not writable.";
const char* const identityIncomplete = "The Dub clip identity is incomplete. Set Dub again before Commit.";
const char* const stagedMissing = "The prepared Guide or Dub is missing. Set Guide and Set Dub again.";
const char* const notValidated = "The prepared audio could not be validated. No Live clip was changed.";
const char* const recordUnsettled = "ALIGN recovery is uncertain. Files were kept; set a new Dub before trying again.";
const char* const otherClip = "The selected Dub no longer matches ALIGN's protected lifecycle.";
const char* const copyExists = "A protected prepared Dub already exists for this lifecycle. Set Dub again.";
const char* const couldNotProtect = "ALIGN could not protect the prepared Dub. No Live clip was changed.";
const char* const couldNotVerify = "ALIGN could not verify the protected prepared Dub. No Live clip was changed.";
const char* const dubChanged = "The prepared Dub changed. Commit is blocked to protect your audio.";
const char* const guideChanged = "The prepared Guide changed. Commit is blocked to protect your audio.";
const char* const noDistinctOutput = "ALIGN could not choose a distinct aligned output file.";
const char* const rendering = "Rendering current VocAlign state...";
const char* const unchangedRender = "VocAlign has not changed this Dub yet. Wait until VocAlign has finished, then press Commit again.";
const char* const pendingInvalid = "The fresh aligned render could not be validated.";

// Halves away from zero.
long long roundHalfAway (double value)
{
    // llround rounds halves away from zero: 44100.5 gives 44101, and -2.5 gives -3.
    return std::llround (value);
}

double roundedRate (double rate)
{
    // A non-positive rate maps to 0. Otherwise the rate is rounded, so 44099.6 and 44100.4 both
    // compare as 44100.
    return rate > 0.0 ? (double) roundHalfAway (rate) : 0.0;
}

juce::String ms (double value)
{
    // Gives one decimal for the timing diagnostic, so 12.345 gives "12.3".
    return juce::String (value, 1);
}
} // namespace

std::pair<long long, long long> clipEmptySpacePadding (double lengthBeats, double startMarker, bool warped, bool stretched,
                                                       double tempo, double sampleRate, long long frames)
{
    // Only a warped, unstretched clip with a positive length, tempo, rate and frame count is ever
    // padded.
    if (! warped || stretched || ! (lengthBeats > 0.0) || ! (tempo > 0.0) || ! (sampleRate > 0.0) || frames <= 0)
        return { 0, 0 };

    // Saturating: a clip far beyond any real length gives a wild count, never an overflow.
    const double framesPerBeat = 60.0 / tempo * sampleRate;
    const long long missing = zarn::samples::subtractSaturating (zarn::samples::roundSaturating (lengthBeats * framesPerBeat), frames);
    // A shortfall of up to a twentieth of a beat is ignored; that is 1200 frames at 120 BPM and 48
    // kHz. Audio longer than the window gives a negative shortfall and no padding.
    if ((double) missing <= 0.05 * framesPerBeat)
        return { 0, 0 };

    // The lead covers a negative start marker and is clamped to the shortfall, with the tail
    // taking the rest. For example, take 4 beats at 120 BPM and 48 kHz over 90000 frames: 24000
    // frames per beat leave 6000 missing, so a start marker of -0.1 gives a lead of 2400 and a
    // tail of 3600.
    long long lead = zarn::samples::roundSaturating (std::max (-startMarker, 0.0) * framesPerBeat);
    lead = std::clamp (lead, 0LL, missing);
    return { lead, missing - lead };
}

namespace clipreplacement
{
juce::String preparedLengthRefusal (double preparedBeats, double windowBeats, bool warped)
{
    // Both lengths are shown with two decimals. The warped wording says the audio runs at the
    // sample's own tempo rather than the Arrangement's.
    const auto prepared = juce::String (preparedBeats, 2);
    const auto window = juce::String (windowBeats, 2);
    if (warped)
        return "Consolidate the Dub clip, then set Dub again. It is warped, so its audio runs at the sample's own tempo ("
             + prepared + " beats) rather than the Arrangement's (" + window + " beats). Nothing in Live was changed.";
    return "Consolidate the Dub clip, then set Dub again. Its audio is " + prepared + " beats but the clip is " + window
         + " beats. Nothing in Live was changed.";
}
} // namespace clipreplacement

namespace zarn::align
{
PreparedLengthCheck checkPreparedLength (long long frames, double rate, double tempo, const bridge::ClipAssignment& clip)
{
    PreparedLengthCheck check;
    if (rate > 0.0 && frames > 0 && std::isfinite (tempo) && tempo > 0.0)
        check.preparedBeats = (double) frames / rate * tempo / 60.0;

    // The negated test also catches a NaN result, so any unusable input is logged as skipped.
    if (! (check.preparedBeats > 0.0))
        check.log << "\nALIGN: prepared-length preflight skipped (tempo " << juce::String (tempo, 3) << ", rate "
                  << juce::String ((long long) rate) << ", frames " << juce::String (frames) << ").";
    if (clip.wasWarped)
        check.log << "\nALIGN: prepared-length preflight does not apply to a warped clip (prepared "
                  << juce::String (check.preparedBeats, 4) << " beats at the sample's tempo, window "
                  << juce::String (clip.lengthBeats, 4) << " beats at the Set's). Post-create verification still applies.";

    // A clip is refused only when it is unwarped, its window is known and the beats differ by more
    // than 0.2. Against a 4-beat window, 4.3 beats refuse and 4.15 do not.
    check.refuse = check.preparedBeats > 0.0 && ! clip.wasWarped && clip.lengthBeats > 0.0
                && std::abs (check.preparedBeats - clip.lengthBeats) > 0.2;
    return check;
}

bool recordDescribesClip (const clipreplacement::RecoveryRecord& record, const bridge::ClipAssignment& clip)
{
    // An empty stored track name matches any track name. The start may differ by up to 0.08 beat.
    return record.clipSnapshot.filePath == clip.filePath && record.trackIndex == clip.trackIndex
        && (record.trackName.isEmpty() || record.trackName == clip.track)
        && std::abs (record.startBeats - clip.startBeats) <= 0.08;
}

juce::File liveFileOf (const bridge::ClipAssignment& clip)
{
    // A relative path gives a default File, which never exists, so liveFilePath falls back to
    // filePath. The result itself may be a default File.
    auto fileAt = [] (const juce::String& path) { return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File(); };
    const auto live = fileAt (clip.liveFilePath);
    return live.existsAsFile() ? live : fileAt (clip.filePath);
}

juce::File alignedOutputFileIn (const juce::File& folder, juce::Time now)
{
    // With true, a bracketed number is added when the name is taken, so two Commits within the
    // same second get different files.
    return folder.getNonexistentChildFile ("aligned-" + now.formatted ("%Y%m%d-%H%M%S"), ".wav", true);
}

std::int64_t commitWaitLimitMs (double dubSeconds, int dubCount)
{
    const double seconds = std::isfinite (dubSeconds) && dubSeconds > 0.0 ? dubSeconds : 0.0;
    // For example, 30 s and 3 Dubs give 30 × 2000 × 3 + 20000 = 200000 ms. A Dub length that is
    // not finite or not positive counts as 0 s, and a dubCount below 1 counts as 1.
    const auto limit = std::ceil (seconds * 2000.0 * (double) std::max (1, dubCount) + 20000.0);
    return std::max<std::int64_t> (20000, (std::int64_t) limit);
}

//==============================================================================
bool prepareCommitForDub (const CommitPreparationInput& in, const CommitDubFiles& files, const CommitPreparationSteps& steps,
                          juce::String& error, juce::File& commitFile, clipreplacement::RecoveryRecord& record,
                          juce::File* protectedCopyOut)
{
    using namespace clipreplacement;
    // The outputs are cleared first, so a failure never returns an earlier error or file.
    error.clear();
    commitFile = juce::File();
    // fail stores the sentence and returns false, so each refusal is a single return statement.
    auto fail = [&error] (const juce::String& sentence)
    {
        error = sentence;
        return false;
    };
    auto log = [&steps] (const juce::String& text)
    {
        if (steps.log)
            steps.log (text);
    };

    const double t0 = steps.nowMs();
    // in.session must be non-null, because it is dereferenced without a check.
    const auto& session = *in.session;
    // Dub numbers below 1 are treated as Dub 1. Dub n from 2 up lives at extraDubs[n - 2], so Dub
    // 3 needs at least two extras.
    const int n = std::max (1, in.dub);
    if (n >= 2 && (! session.hasDub || session.extraDubs.size() < (size_t) (n - 1)))
        return fail (dubNotSet);
    const auto& clip = n >= 2 ? session.extraDubs[(size_t) (n - 2)] : session.dub;

    // The folder is created durably and must be writable before any file is made inside it.
    if (! steps.ensureFolders() || ! zarn::platform::createFolderDurably (files.dubFolder) || ! files.dubFolder.hasWriteAccess())
        return fail (folderNotWritable);

    // The clip must be in the Arrangement on a known track at a non-negative start, with its state
    // captured.
    if (! clip.isArrangement || clip.trackIndex < 0 || clip.startBeats < 0.0 || ! clip.stateCaptured)
        return fail (identityIncomplete);

    // Each read of Live's file runs on a thread of its own, waited for until the worker's
    // deadline; one that does not end in time is logged and its late answer dropped, and once
    // the deadline has passed no read starts: the device has been answered already.
    const auto before = steps.beforeLiveFileRead;
    // What is left of the wait for the next read; 0, logged, when that read may not start.
    auto limitForRead = [&in, &log] (const juce::String& what)
    {
        // Rounding up keeps a fraction of a millisecond as a 1 ms wait. A passed deadline gives a
        // negative count, which is clamped to 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds> (in.liveFileReadDeadline - std::chrono::steady_clock::now());
        const auto limitMs = (int) std::clamp<std::int64_t> (left.count(), 0, std::numeric_limits<int>::max());
        if (limitMs <= 0)
            log ("\nALIGN: " + what + " was not started: the Commit's wait has passed");
        return limitMs;
    };
    // Wraps one read in answerWithin and yields nullopt when the deadline has passed or the read
    // does not answer in time; otherwise it yields the read's result.
    auto readLiveFile = [&] (auto read) -> std::optional<decltype (read())>
    {
        const auto what = juce::String ("the read of Live's Dub file");
        const int limitMs = limitForRead (what);
        if (limitMs <= 0)
            return std::nullopt;
        juce::String why;
        auto answer = zarn::platform::answerWithin<decltype (read())> (read, limitMs, steps.stopWaiting, what, why);
        if (! answer)
            log ("\nALIGN: " + why);
        return answer;
    };

    struct LiveLook
    {
        juce::File file;
        bool exists = false;
        FileSignature signature;
    };
    // clip and before are captured by value, because a late read keeps running after its answer is
    // dropped.
    const auto look = readLiveFile ([clip, before]
    {
        LiveLook l;
        l.file = liveFileOf (clip);
        if (before)
            before (l.file);
        l.exists = l.file.existsAsFile();
        if (l.exists)
            l.signature = inspectFileSignature (l.file);
        return l;
    });
    // A read that timed out is reported as not validated rather than as a missing file.
    if (! look)
        return fail (notValidated);
    const auto liveFile = look->file;
    if (! look->exists || ! files.stagedGuide.existsAsFile() || ! files.stagedDub.existsAsFile())
        return fail (stagedMissing);

    const auto& liveSignature = look->signature;
    const auto guideSignature = inspectFileSignature (files.stagedGuide);
    if (! liveSignature.isValid() || ! guideSignature.isValid() || ! inspectFileSignature (files.stagedDub).isValid())
        return fail (notValidated);

    // checkSampleRates fills error itself, so its false is passed on unchanged.
    if (! steps.checkSampleRates (error))
        return false;

    // A protected copy this call makes is deleted when the Commit ends before a record on disk
    // names it, so that the next Commit makes it anew: Live's file was not changed and nothing
    // vouches for the copy. It stays where it may be the only copy left of the earlier audio
    // (a copy that does not verify, Live's file or the Guide changed or unread) and the answer
    // asks to set the Dub again. A group preparation cleans up its own files.
    struct MadeCopy
    {
        juce::File file;
        // keep starts true, so no guard deletes anything until a copy is made and its keep is set
        // from writeRecord.
        bool keep = true;
        ~MadeCopy()
        {
            if (! keep)
                file.deleteFile();
        }
    } madeCopy;
    // This is used where the copy may be the only remaining copy of the earlier audio, so it is
    // kept whatever writeRecord says.
    auto failKeepingCopy = [&] (const juce::String& sentence)
    {
        madeCopy.keep = true;
        return fail (sentence);
    };

    // An existing record means a copy was protected earlier, so it is re-read and checked rather
    // than a new copy being made.
    if (files.recordFile.exists())
    {
        juce::String readError;
        if (readRecoveryRecord (files.recordFile, record, readError) != recordRead)
            return fail (readError);
        // Only a record of this lifecycle in a settled state may be reused. The states uncertain,
        // pendingCommit and pendingRevert are refused.
        if (record.lifecycleId != in.lifecycleId || record.state == "uncertain" || record.state == "pendingCommit"
            || record.state == "pendingRevert")
            return fail (recordUnsettled);
        if (! recordDescribesClip (record, clip))
            return fail (otherClip);
        if (! steps.validateRecoveryFiles (record, error))
            return false;
    }
    else
    {
        // The copy takes the extension of the clip's file, or keeps none when that file has none.
        const auto copy = liveFile.getFileExtension().isEmpty()
                              ? files.protectedCopy
                              : files.protectedCopy.withFileExtension (liveFile.getFileExtension());
        // An existing copy without a record is never overwritten.
        if (copy.exists())
            return fail (copyExists);
        // Made beside its name and moved there only when the copy ends inside the wait: a
        // copy left behind is deleted when it ends.
        const auto what = juce::String ("the protected copy of Live's Dub file");
        const int limitMs = limitForRead (what);
        if (limitMs <= 0)
            return fail (couldNotProtect);
        bool moveFailed = false;
        const auto copied = zarn::platform::makeFileWithin (copy, [liveFile, before]
                                                                  (const juce::File& writeTo, const std::function<bool()>&)
        {
            if (before)
                before (liveFile);
            zarn::platform::copyFileContents (liveFile, writeTo);
        }, limitMs, steps.stopWaiting, &moveFailed);
        if (copied != zarn::platform::LimitedWaitEnd::finished)
            log ("\nALIGN: " + zarn::platform::unfinishedReason (copied, limitMs, what));
        // A timeout, a failed move or a missing result all refuse the Commit.
        if (copied != zarn::platform::LimitedWaitEnd::finished || moveFailed || ! copy.existsAsFile())
            return fail (couldNotProtect);
        // The path is reported before any later check, so the caller learns of the copy even when
        // this call fails afterwards.
        if (protectedCopyOut != nullptr)
            *protectedCopyOut = copy;
        madeCopy.file = copy;
        // With writeRecord true, the copy is deleted on any later plain fail. With it false, this
        // call never deletes the copy through the guard, leaving it to the caller.
        madeCopy.keep = ! in.writeRecord;

        auto prepared = inspectFileSignature (copy);
        // The copy must equal the clip's file in rounded rate, channel count and frame count.
        if (! prepared.isValid() || roundedRate (prepared.sampleRate) != roundedRate (liveSignature.sampleRate)
            || prepared.channels != liveSignature.channels || prepared.frames != liveSignature.frames)
            return failKeepingCopy (couldNotVerify);

        // Padding is considered only when the session has Dubs beyond the first.
        if (session.hasDub && ! session.extraDubs.empty())
        {
            // The clip counts as warped when it is warping now or was warped.
            const auto [lead, tail] = clipEmptySpacePadding (clip.lengthBeats, clip.startMarker, clip.warping || clip.wasWarped,
                                                             clip.stretched, in.tempo, roundedRate (prepared.sampleRate),
                                                             prepared.frames);
            if (lead > 0 || tail > 0)
            {
                if (! WorkingFolders::padAudioFile (copy, lead, tail))
                    return fail (couldNotProtect);
                // The copy is re-inspected so that the length check and the record use the padded
                // frame count.
                prepared = inspectFileSignature (copy);
                if (! prepared.isValid())
                    return failKeepingCopy (couldNotVerify);
            }
        }

        const auto length = checkPreparedLength (prepared.frames, roundedRate (prepared.sampleRate), in.tempo, clip);
        if (length.log.isNotEmpty())
            log (length.log);
        if (length.refuse)
        {
            // A refused copy is deleted whatever writeRecord says, and protectedCopyOut is cleared
            // so that the caller holds no path to it.
            copy.deleteFile();
            if (protectedCopyOut != nullptr)
                *protectedCopyOut = juce::File();
            return fail (preparedLengthRefusal (length.preparedBeats, clip.lengthBeats, false));
        }
        // The record below vouches for this copy: it must be on disk first.
        if (! zarn::platform::syncFileToDisk (copy))
            return fail (couldNotProtect);

        // The record starts fresh. The active and source signatures both come from the clip's file
        // as inspected at the start of this call.
        record = RecoveryRecord();
        record.version = 1;
        record.sessionId = session.sessionId;
        record.lifecycleId = in.lifecycleId;
        record.projectId = in.projectKey;
        record.state = "prepared";
        record.preparedPath = copy.getFullPathName();
        record.activePath = liveFile.getFullPathName();
        record.guidePath = files.stagedGuide.getFullPathName();
        record.trackName = clip.track;
        record.trackIndex = clip.trackIndex;
        record.startBeats = clip.startBeats;
        record.lengthBeats = clip.lengthBeats;
        record.clipSnapshot = clip;
        record.clipSnapshot.lifecycleId = in.lifecycleId;
        record.prepared = prepared;
        record.active = liveSignature;
        record.source = liveSignature;
        record.guide = guideSignature;
    }

    // Both branches meet here, so a reused record is checked just like a new one.
    if (record.source.path != liveFile.getFullPathName())
        return failKeepingCopy (dubChanged);
    // This is a second bounded read, which requires the clip's file to still match the signature
    // taken when the copy was protected.
    const auto sourceUnchanged = readLiveFile ([liveFile, source = record.source, before]
    {
        if (before)
            before (liveFile);
        return matchesFileSignature (liveFile, source);
    });
    // nullopt means the read timed out and is reported as not validated, while false means the
    // file changed.
    if (! sourceUnchanged)
        return failKeepingCopy (notValidated);
    if (! *sourceUnchanged)
        return failKeepingCopy (dubChanged);
    if (record.guidePath != files.stagedGuide.getFullPathName() || ! matchesFileSignature (files.stagedGuide, record.guide))
        return failKeepingCopy (guideChanged);

    const auto folder = steps.chooseOutputFolder (in.setPath, files.dubFolder);
    const auto output = alignedOutputFileIn (folder, juce::Time::getCurrentTime());
    // The output must not be the clip's file or any file the record names, because placing the
    // render there would overwrite it.
    if (output == liveFile || output == juce::File (record.preparedPath) || output == juce::File (record.activePath))
        return fail (noDistinctOutput);

    // The render is made, checked and trimmed under a hidden name and takes its own only
    // when whole and flushed: a failure, a quit or a crash never leaves a short "aligned-" file
    // where Live or the inventory would take it for committed audio.
    const auto made = zarn::platform::temporarySiblingOf (output);
    // dropMade deletes the temporary file and passes ok through, so it can wrap fail.
    auto dropMade = [&made] (bool ok)
    {
        made.deleteFile();
        return ok;
    };
    steps.busy (rendering);
    const double t1 = steps.nowMs();
    // render fills error itself on failure.
    if (! steps.render (made, error))
        return dropMade (false);

    const double t2 = steps.nowMs();
    if (! checkOutputMatchesSource (made, files.stagedDub, error))
        return dropMade (false);
    // A render with the same samples as the staged Dub means nothing has been aligned yet, so it
    // is refused with a request to wait.
    if (audioFilesHaveSameSamples (made, files.stagedDub))
        return dropMade (fail (unchangedRender));
    if (! steps.trim (made, error))
        return dropMade (false);
    // Only here does the render take its final name.
    if (! zarn::platform::placeMadeFile (made, output))
        return fail (pendingInvalid);

    auto dropOutput = [&output] { output.deleteFile(); };
    record.pendingPath = output.getFullPathName();
    // The signature is read from the placed file, so the record describes exactly what will be
    // committed.
    record.pending = inspectFileSignature (output);
    if (! record.pending.isValid())
    {
        dropOutput();
        return fail (pendingInvalid);
    }
    record.requestId = in.requestId;
    record.operationId = in.operationId;
    record.state = "pendingCommit";

    // With writeRecord false, the record exists only in memory for the caller.
    if (in.writeRecord && ! writeReplacementRecord (files.recordFile, record, error))
    {
        // A record that did reach the disk names the render and the copy: they stay then.
        if (recordOnDiskNames (files.recordFile, output))
            madeCopy.keep = true;
        else
            dropOutput();
        return false;
    }
    // On success the copy is kept in every mode.
    madeCopy.keep = true;

    const double t3 = steps.nowMs();
    // queueDelayMs is added only to total; the other figures are intervals of this call taken from
    // nowMs.
    appendAlignRenderDiagnostic (steps.workingRoot, "Commit preparation ms: queued=" + ms (in.queueDelayMs) + " preflight="
                                                        + ms (t1 - t0) + " render=" + ms (t2 - t1) + " verifyTrimRecord="
                                                        + ms (t3 - t2) + " total=" + ms (t3 - t0 + in.queueDelayMs));
    commitFile = output;
    return true;
}
} // namespace zarn::align
