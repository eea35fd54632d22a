// The EDIT commands of the Live device: the reply base, the hop to the message thread, the
// dispatch with its guards, and the commands that open, show, engage and close a session.
// Runs on the bridge worker that received the request; the EDIT module is touched only in
// the jobs the hop runs on the message thread, or through its atomics.
#include "app/MainWindow.h"

#include "platform/LimitedWait.h"
#include "shared/Product.h"
#include "shared/SampleCounts.h"
#include "storage/AudioFileFacts.h"

#include <cmath>
#include <optional>

namespace
{
bool isWarpedStepCommand (const juce::String& cmd)
{
    // These six commands go to handleWarpedClipPreparation after the common guards, ahead of the
    // warped busy check.
    return cmd == "editWarpedConsolidate" || cmd == "editWarpedMarkCopied" || cmd == "editWarpedAuthorizeUndo"
           || cmd == "editWarpedAuthorizeRollback" || cmd == "editWarpedComplete" || cmd == "editWarpedAbort";
}

bool sameClip (std::int32_t trackIndex, const juce::String& clipId, double startBeats, const bridge::ClipAssignment& other)
{
    // A negative track never matches. Otherwise the same track and either an equal non-empty clip
    // id or starts within 0.05 beats; for example, starts 8.0 and 8.04 on one track match even
    // when the ids differ.
    if (trackIndex < 0 || trackIndex != other.trackIndex)
        return false;
    return (clipId.isNotEmpty() && clipId == other.clipId) || std::abs (startBeats - other.startBeats) <= 0.05;
}

const char* const timedOutSentence = "EDIT timed out waiting for the runtime.";

/** The clip's range in samples of its own file, start and end; a range that is not cut
    (isCut false) means the whole file. fileLength is asked only when the markers name no
    end, and answers empty when the file is missing. */
std::pair<juce::int64, juce::int64> editSourceRange (const bridge::ClipAssignment& clip, double tempo, bool warpedCopy, double clipRate,
                                                     const std::function<std::optional<juce::int64>()>& fileLength)
{
    auto s = zarn::samples::truncateSaturating (clip.sampleStart);
    auto e = zarn::samples::truncateSaturating (clip.sampleEnd);
    // Uncut when the end is at most one sample past the start, for example s=0, e=0 or s=100,
    // e=101.
    const bool uncut = e <= zarn::samples::addSaturating (s, 1);
    if (warpedCopy)
    {
        // A warped copy with no cut becomes 0..0, the whole file.
        if (uncut)
            s = e = 0;
    }
    else if (! clip.sampleRangeResolved && clipRate > 0 && uncut && clip.startMarker > 0.02 && tempo > 0)
    {
        // Markers are in beats: beats × 60 / tempo × rate. For example, startMarker 4, tempo 120
        // and 48000 Hz give 96000; endMarker 8 gives 192000.
        s = zarn::samples::roundSaturating (clip.startMarker * 60.0 / tempo * clipRate);
        e = clip.endMarker > clip.startMarker ? zarn::samples::roundSaturating (60.0 / tempo * clip.endMarker * clipRate) : 0;
        // When the markers give no end past the start, the file's length is asked for. A missing
        // file leaves e as it is, so the range can stay uncut.
        if (e <= s && fileLength)
            if (const auto length = fileLength())
                e = *length;
    }
    return { s, e };
}

bool isCut (std::pair<juce::int64, juce::int64> range)
{
    // The same one-sample test as the uncut check above, inverted.
    return range.second > zarn::samples::addSaturating (range.first, 1);
}

/** What editSelectClip learns from Live's file; filled on the reading thread, read by the
    worker only once that thread finished in time. */
struct LiveClipRead
{
    double clipRate = 0;
    bool cut = false;
    bool snapshotOk = false;
    juce::String why;        // when the snapshot failed
    AudioFormatInfo facts;   // of the snapshot
};

/** The clip's rate and range, then its snapshot into writeTo (the caller moves it to
    prepared); a clip whose file already is prepared is only looked at. */
void readLiveClip (LiveClipRead& read, const bridge::ClipAssignment& clip, const juce::File& clipFile, const juce::File& prepared,
                   const juce::File& writeTo, const zarn::storage::ClipImportOptions::Import& import, bool warpedCopy, double tempo)
{
    // The clip's own rate when it has one, otherwise the rate read from the file.
    read.clipRate = clip.sampleRate > 0 ? clip.sampleRate : inspectAudioFile (clipFile).sampleRate;
    const auto [s, e] = editSourceRange (clip, tempo, warpedCopy, read.clipRate, [&]() -> std::optional<juce::int64>
    {
        if (! clipFile.existsAsFile())
            return std::nullopt;
        return inspectAudioFile (clipFile).lengthInSamples;
    });
    read.cut = isCut ({ s, e });
    // When Live's file already is the prepared file, nothing is copied; it is only inspected, and
    // snapshotOk is set.
    if (clipFile == prepared)
    {
        read.snapshotOk = true;
        read.facts = inspectAudioFile (prepared);
        return;
    }
    // A cut range is imported from s for e − s samples. An uncut one starts at 0 with a count of
    // -1, the whole file. The rate argument is 0.0.
    read.snapshotOk = import (clipFile, writeTo, read.cut ? s : 0, read.cut ? zarn::samples::subtractSaturating (e, s) : -1, 0.0, &read.why);
    if (read.snapshotOk)
        read.facts = inspectAudioFile (writeTo);
    else
        writeTo.deleteFile(); // a part-written snapshot never replaces a whole one
}
} // namespace

//==============================================================================
float MainWindow::clipGainLinearFromDisplay (const juce::String& text, bool* clampedOut)
{
    if (clampedOut != nullptr)
        *clampedOut = false;

    // The number is the text before a case-insensitive "dB"; for example "+3.5 dB" reads as
    // "+3.5".
    const int dB = text.indexOfIgnoreCase ("dB");
    const auto number = (dB >= 0 ? text.substring (0, dB) : text).trim();
    // Empty or non-numeric text gives unity gain.
    if (number.isEmpty() || ! number.containsOnly ("-+.0123456789"))
        return 1.0f;

    auto v = number.getDoubleValue();
    // -100 dB or below, and any value that fails the comparison, map to silence.
    if (! (v > -100.0))
        return 0.0f;
    // Live's clip gain ends here; anything above it (or a run of digits that reads as
    // infinity) would send a huge factor into Live's output.
    if (! (v <= maxClipGainDb))
    {
        v = maxClipGainDb;
        if (clampedOut != nullptr)
            *clampedOut = true;
    }
    // Decibels to a linear factor, 10^(dB/20): +6 gives about 1.995, -6 about 0.501.
    return static_cast<float> (std::pow (10.0, v * 0.05));
}

bridge::CommandResponse MainWindow::editReplyBase (const bridge::CommandRequest& request) const
{
    bridge::CommandResponse reply;
    // Echoing the request's id, command, session and lifecycle ids ties each reply to its request.
    reply.id = request.id;
    reply.cmd = request.cmd;
    reply.helperVersion = zarn::product::version;
    reply.sessionId = request.sessionId;
    reply.lifecycleId = request.lifecycleId;
    return reply;
}

bool MainWindow::runEditHop (std::function<void()> job, int limitMs, juce::String& error)
{
    error.clear();
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    // On the message thread the job runs at once, and there is no limit.
    if (messageManager != nullptr && messageManager->isThisTheMessageThread())
    {
        job();
        return true;
    }

    // Not withdrawn at the limit: a late job still runs, and its effects stand. It does
    // nothing once the controller is gone.
    auto finished = std::make_shared<juce::WaitableEvent> (true);
    juce::MessageManager::callAsync ([job = std::move (job), finished, token = existing]
    {
        // The existing token is read when the job runs; a false token skips the job.
        if (token->load())
            job();
        // The event is signalled even when the job is skipped, which releases the wait.
        finished->signal();
    });
    if (! finished->wait (limitMs))
    {
        error = timedOutSentence;
        return false;
    }
    return true;
}

//==============================================================================
bridge::CommandResponse MainWindow::handleEditBridgeAction (const bridge::CommandRequest& request)
{
    auto reply = editReplyBase (request);
    if (editModule == nullptr)
    {
        reply.error = "EDIT is not available in this runtime.";
        return reply;
    }

    const auto& cmd = request.cmd;
    // Editor listing and selection skip every guard below.
    if (cmd == "editEditors" || cmd == "editSelectEditor")
        return editEditorsCommand (request);
    if (cmd == "editWarpedRecoveryPreflight")
    {
        auto preflight = handleWarpedRecoveryPreflight (request);
        // The preflight builds its own reply; its header fields are replaced with this request's.
        preflight.id = reply.id;
        preflight.cmd = reply.cmd;
        preflight.helperVersion = reply.helperVersion;
        preflight.sessionId = reply.sessionId;
        preflight.lifecycleId = reply.lifecycleId;
        return preflight;
    }

    maybeReleaseWarpedUncertainLock (request);

    bool rangeKnown = false;
    std::int32_t track = -1;
    double start = 0, length = 0;
    // For select and consolidate the range comes from the request's clip; otherwise from a copy of
    // the open session's spec. With neither, rangeKnown stays false and no hold is checked.
    if (cmd == "editSelectClip" || cmd == "editWarpedConsolidate")
    {
        rangeKnown = true;
        track = request.clip.trackIndex;
        start = request.clip.startBeats;
        length = request.clip.lengthBeats;
    }
    else if (editModule->hasSession())
    {
        // A copy: a late session start or close on the message thread may replace the session.
        const auto spec = editModule->getSpec();
        rangeKnown = true;
        track = spec.trackIndex;
        start = spec.startBeats;
        length = spec.lengthBeats;
    }

    editrecovery::Hold hold;
    // A hold never blocks closing a session.
    const bool held = rangeKnown && cmd != "editCloseSession" && editHoldBlocksClip (track, start, length, &hold);

    // Result commands skip the ALIGN-busy, ALIGN-uncertain and hold guards; editRevert still
    // passes a hold.
    if (cmd != "editCommitResult" && cmd != "editRevertResult")
    {
        if (operationGate.isBusy())
        {
            reply.error = "Finish the current ALIGN operation before starting EDIT work.";
            return reply;
        }
        if (hasUncertainAlignResult())
        {
            reply.error = "ALIGN recovery is uncertain. Restart Zarn before starting EDIT work.";
            return reply;
        }
        if (held && cmd != "editRevert")
        {
            reply.error = editRecoveryLockedMessage (hold);
            return reply;
        }
    }

    if (isWarpedStepCommand (cmd))
        return handleWarpedClipPreparation (request);

    // While a warped preparation runs, only closing passes, plus, when it is uncertain, commands
    // on a known range its lock does not block. For example, an uncertain lock on track 1 lets a
    // request for track 3 through.
    if (warpedPreparation.isBusy() && cmd != "editCloseSession")
    {
        const bool uncertain = warpedPreparation.isUncertain();
        const bool elsewhere = uncertain && rangeKnown && ! warpedLockBlocksClip (track, start, length);
        if (! elsewhere)
        {
            reply.warpedUncertain = uncertain;
            reply.warpedPhase = warpedpoc::preparationPhaseName (warpedPreparation.phase());
            reply.error = uncertain ? warpedUncertainRecoveryMessage (request)
                                    : juce::String ("Finish the current warped EDIT preparation before starting EDIT work.");
            return reply;
        }
    }

    if (cmd == "editSelectClip")
        return editSelectClip (request);
    if (cmd == "editOpenEditor")
        return editOpenEditor (request);
    if (cmd == "editEngage")
        return editEngage (request);
    if (cmd == "editCloseSession")
        return editCloseSession (request);
    if (cmd == "editCommit" || cmd == "editRevert")
        return editCommitOrRevert (request, cmd == "editRevert");
    if (cmd == "editCommitResult" || cmd == "editRevertResult")
        return editResult (request, cmd == "editRevertResult");

    reply.error = "Unknown EDIT command.";
    return reply;
}

//==============================================================================
bridge::CommandResponse MainWindow::editSelectClip (const bridge::CommandRequest& request)
{
    auto reply = editReplyBase (request);
    const auto& clip = request.clip;

    // Exactly one Bridge is required; none and several are refused with different messages.
    if (request.editBridgeCount != 1)
    {
        reply.error = request.editBridgeCount > 1 ? "Remove duplicate EDIT Bridges. Keep exactly one Bridge on the selected track."
                                                  : "Add Zarn EDIT Bridge to the selected track, then try again.";
        return reply;
    }

    const auto editor = editEditorForSession();
    if (! editor.has_value())
    {
        reply.error = "Qualify an explicit EDIT editor in Plugins before starting EDIT.";
        return reply;
    }

    zarnedit::EditModule::SessionSpec spec;
    spec.sessionId = request.sessionId;
    spec.requestId = request.id;
    spec.preparedFile = juce::File (clip.filePath);
    spec.editorFile = editor->bundle;
    spec.editorId = editor->id;
    spec.editorVersion = editor->version;
    spec.editorAraClass = editor->araClass;
    // Zero or negative becomes 0, filled from the snapshot's facts further down.
    spec.channelCount = request.channelCount > 0 ? request.channelCount : 0;
    bool clamped = false;
    spec.clipGain = clipGainLinearFromDisplay (request.gainDisplay, &clamped);
    if (clamped)
        appendLog ("\nEDIT: clip gain \"" + request.gainDisplay + "\" is above Live's largest clip gain; using +"
                   + juce::String (maxClipGainDb, 1) + " dB.");
    spec.clipName = clip.name;
    spec.trackName = clip.track;
    spec.trackIndex = clip.trackIndex;
    spec.startBeats = clip.startBeats;
    spec.lengthBeats = clip.lengthBeats;
    spec.clipId = clip.clipId;
    spec.projectId = request.projectId;
    spec.lifecycleId = request.lifecycleId;
    // Taken from the request for now; replaced below when tempo and sample rate are both known.
    spec.clipStart = request.clipStartProjectSample;
    spec.clipLength = request.clipLengthSamples;
    spec.tempo = request.tempo;
    spec.timeSigNumerator = request.warpedSigNum;
    spec.timeSigDenominator = request.warpedSigDen;

    // The folder is computed here, but the module is pointed at it only in the job, once
    // every guard has passed: a refused request leaves the open session's folders alone.
    const auto folder = workingFolders.getEditSessionFolder (request.sessionId, request.lifecycleId, request.id);
    folder.createDirectory();

    const juce::File clipFile (clip.filePath);
    // A warped copy is the case where the request's warped copy path names the clip's own file;
    // its gain is forced to unity.
    const bool warpedCopy = request.warpedCopyPath.isNotEmpty() && juce::File (request.warpedCopyPath) == clipFile;
    if (warpedCopy)
    {
        spec.clipGain = 1.0f;
        spec.warpedCopyFile = clipFile;
    }

    // Live's file may lie on a share that stops answering: every look at it happens on a
    // thread of its own, waited for within a limit, so this bridge worker (and the bridge's
    // stop, which joins it) is never held. The snapshot is moved to "prepared.wav" only when
    // the read finished in time; a late one is deleted.
    const auto prepared = folder.getChildFile ("prepared.wav");
    // Shared, so that a reading thread that outlives this call still has somewhere to write.
    auto read = std::make_shared<LiveClipRead>();
    // A set editSnapshotImport is used first; otherwise WorkingFolders::importAudioFile does the
    // copy.
    const auto import = editSnapshotImport ? editSnapshotImport
                                           : zarn::storage::ClipImportOptions::Import ([] (const juce::File& source, const juce::File& target,
                                                                                           juce::int64 start, juce::int64 count, double rate,
                                                                                           juce::String* why)
                                             { return WorkingFolders::importAudioFile (source, target, start, count, rate, why); });
    bool moveFailed = false;
    // The reader writes into writeTo within readClipMs and stops early when quitPendingForReads
    // answers true. On an existing prepared.wav the result replaces it.
    const auto end = zarn::platform::makeFileWithin (prepared, [read, clip, clipFile, prepared, import, warpedCopy, tempo = request.tempo]
                                                               (const juce::File& writeTo, const std::function<bool()>&)
    {
        readLiveClip (*read, clip, clipFile, prepared, writeTo, import, warpedCopy, tempo);
    }, editLimits.readClipMs, [this] { return quitPendingForReads(); }, &moveFailed,
       zarn::platform::AtDestination::replace); // the same request again snapshots its clip again

    // A read that did not finish, a failed move or a failed snapshot each refuse the request.
    if (end != zarn::platform::LimitedWaitEnd::finished || moveFailed || ! read->snapshotOk)
    {
        // A read still running is not asked for its range: the request's own numbers decide.
        const bool cut = end == zarn::platform::LimitedWaitEnd::finished
                             ? read->cut
                             : isCut (editSourceRange (clip, request.tempo, warpedCopy, clip.sampleRate > 0 ? clip.sampleRate : 0.0, {}));
        reply.error = cut ? "EDIT could not extract the audible clip region. Consolidate the clip in Live, then try again."
                          : "EDIT could not snapshot the selected clip. Consolidate the clip in Live, then try again.";
        const auto why = end == zarn::platform::LimitedWaitEnd::finished
                             ? (moveFailed ? juce::String ("the snapshot could not be put in place") : read->why)
                             : zarn::platform::unfinishedReason (end, editLimits.readClipMs, "the read of Live's file");
        appendLog ("\nEDIT: clip snapshot failed: " + why);
        return reply;
    }
    // Rate precedence: the request's, then the one read with the clip.
    spec.sampleRate = request.sampleRate > 0 ? request.sampleRate : read->clipRate;
    spec.preparedFile = prepared;

    const auto facts = read->facts;
    // All four facts must be positive, or the session is refused.
    if (! (facts.sampleRate > 0 && facts.numChannels > 0 && facts.lengthInSamples > 0 && facts.bitsPerSample > 0))
    {
        reply.error = "EDIT could not read its immutable prepared clip snapshot.";
        return reply;
    }

    // Start and length are recomputed from beats. For example, startBeats 16 at tempo 120 and
    // 48000 Hz gives 384000.
    if (request.tempo > 0 && spec.sampleRate > 0)
    {
        spec.clipStart = zarn::samples::roundSaturating (clip.startBeats * 60.0 / request.tempo * spec.sampleRate);
        if (clip.lengthBeats > 0)
            spec.clipLength = zarn::samples::roundSaturating (spec.sampleRate * 60.0 / request.tempo * clip.lengthBeats);
    }
    // With no channel count from the request, it and, when still unknown, the sample rate come
    // from the snapshot.
    if (spec.channelCount < 1)
    {
        spec.channelCount = facts.numChannels;
        if (! (spec.sampleRate > 0))
            spec.sampleRate = facts.sampleRate;
    }

    juce::String conflict;
    // A clip that is ALIGN's Guide or Dub is refused.
    if (editConflictsWithAlign (spec.trackIndex, spec.clipId, spec.startBeats, conflict))
    {
        reply.error = conflict;
        return reply;
    }

    // The job's fields are written on the message thread and read here only after the hop returned
    // true.
    auto job = std::make_shared<EditJob>();
    juce::String hopError;
    const bool hopped = runEditHop ([this, job, spec, folder]
    {
        // The working folder changes only here, after every guard has passed.
        editModule->setWorkingDirectory (folder);
        juce::String text;
        const bool started = editModule->startSession (spec, text);
        if (started)
            editQuitQuestionShown = false;
        job->ok = started;
        job->message = text;
        job->status = editModule->status();
        job->done.signal();
    }, editLimits.selectClipMs, hopError);

    // On a timeout the late job may still start the session, yet this reply reports the error.
    if (! hopped)
    {
        reply.error = hopError;
        return reply;
    }

    // A started session is engaged at once.
    if (job->ok)
        editModule->setEngaged (true);
    reply.ok = job->ok;
    reply.error = job->message;
    reply.message = job->ok ? "EDIT session ready with " + editor->name + ". " + editBridgeSentence() : job->message;
    if (job->ok)
        reply.state = editModule->isEngaged() ? "engaged" : "dry";
    reply.clipName = clip.name;
    reply.trackIndex = spec.trackIndex;
    reply.startBeats = spec.startBeats;
    // A failure with no message gets a generic one.
    if (! reply.ok && reply.error.isEmpty())
        reply.error = "EDIT could not open the prepared clip.";
    return reply;
}

bridge::CommandResponse MainWindow::editOpenEditor (const bridge::CommandRequest& request)
{
    auto reply = editReplyBase (request);
    auto job = std::make_shared<EditJob>();
    juce::String hopError;
    const bool hopped = runEditHop ([this, job]
    {
        juce::String text;
        job->ok = editModule->openEditor (text);
        job->message = text;
        job->status = editModule->status();
        job->done.signal();
    }, editLimits.openEditorMs, hopError);

    if (! hopped)
    {
        // On a timeout an existing session is engaged anyway, and the error is still reported.
        if (editModule->hasSession())
            editModule->setEngaged (true);
        reply.error = hopError;
        return reply;
    }

    if (job->ok)
        editModule->setEngaged (true);
    reply.ok = job->ok;
    reply.error = job->message;
    reply.message = job->ok ? "Editor open. " + editBridgeSentence() : job->message;
    if (job->ok)
        reply.state = editModule->isEngaged() ? "engaged" : "dry";
    return reply;
}

bridge::CommandResponse MainWindow::editEngage (const bridge::CommandRequest& request)
{
    auto reply = editReplyBase (request);
    if (! editModule->hasSession())
    {
        reply.error = "Edit a clip before engaging the Bridge.";
        return reply;
    }

    // An explicit on or off wins; without one the engaged state toggles.
    const bool requested = request.hasOn ? request.on : ! editModule->isEngaged();
    editModule->setEngaged (requested);

    reply.ok = true;
    // The reply follows isEngaged after the call, not the value requested.
    if (editModule->isEngaged())
    {
        reply.message = "EDIT Bridge engaged.";
        reply.state = "engaged";
    }
    else
    {
        reply.message = requested ? editBridgeSentence() : juce::String ("EDIT Bridge dry.");
        reply.state = "dry";
    }
    return reply;
}

bridge::CommandResponse MainWindow::editCloseSession (const bridge::CommandRequest& request)
{
    auto reply = editReplyBase (request);
    juce::String hopError;
    // Closing runs on the message thread and clears the bridge server's EDIT session state with
    // it.
    const bool hopped = runEditHop ([this]
    {
        editModule->closeSession();
        editQuitQuestionShown = false;
        liveBridgeServer.setEditBridgeSessionState (false, false, false);
    }, editLimits.closeSessionMs, hopError);

    if (! hopped)
    {
        reply.error = hopError;
        return reply;
    }
    reply.ok = true;
    reply.message = "EDIT session closed.";
    return reply;
}

//==============================================================================
bool MainWindow::editConflictsWithAlign (std::int32_t trackIndex, const juce::String& clipId, double startBeats,
                                         juce::String& message) const
{
    const auto session = liveBridgeServer.getSession();
    // The clip conflicts when sameClip matches either the Guide or the Dub that is set.
    const bool conflict = (session.hasGuide && sameClip (trackIndex, clipId, startBeats, session.guide))
                          || (session.hasDub && sameClip (trackIndex, clipId, startBeats, session.dub));
    if (conflict)
        message = juce::String::fromUTF8 ("This clip is ALIGN\xe2\x80\x99s Guide or Dub. Clear it with \xc3\x97 on the ALIGN panel, then try again.");
    return conflict;
}

bool MainWindow::alignConflictsWithEdit (const bridge::ClipAssignment& clip, juce::String& message) const
{
    if (editModule == nullptr || ! editModule->hasSession())
        return false;
    const auto spec = editModule->getSpec();
    bridge::ClipAssignment open;
    open.trackIndex = spec.trackIndex;
    open.clipId = spec.clipId;
    open.startBeats = spec.startBeats;
    // Clip ids are compared only when the open session has one; otherwise an empty id is passed,
    // and track and start beat alone decide.
    if (! sameClip (clip.trackIndex, spec.clipId.isNotEmpty() ? clip.clipId : juce::String(), clip.startBeats, open))
        return false;
    message = "This clip is already in EDIT. Close EDIT or pick another clip.";
    return true;
}
