// The EDIT commands that carry an edit into the Live Set and back: "editCommit" and
// "editRevert" hand the device a file, "editCommitResult" and "editRevertResult" report
// what Live did. The replies are built on the bridge worker; rendering, validation, the
// recovery record and verification run in jobs on the message thread.
#include "app/MainWindow.h"

#include "shared/SampleCounts.h"
#include "storage/AudioFileFacts.h"

#include <cmath>

bridge::CommandResponse MainWindow::editCommitOrRevert (const bridge::CommandRequest& request, bool revert)
{
    auto reply = editReplyBase (request);

    auto job = std::make_shared<EditJob>();
    const auto operationId = request.id;
    juce::String hopError;
    const bool hopped = runEditHop ([this, job, operationId, projectPath = request.projectPath, revert]
    {
        auto& commit = editModule->getCommitController();
        commit.outputFolder = chooseCommittedOutputFolder (projectPath, editModule->getWorkingDirectory().getChildFile ("committed"),
                                                           "EDIT", true);

        zarnedit::EditCommitController::RenderRequest render;
        juce::String text;
        job->ok = revert ? editModule->beginRevert (operationId, render, text) : editModule->beginCommit (operationId, render, text);
        job->message = text;

        bool written = false;
        // The clip of the prepared original: a Revert after the session closed still names it.
        const auto clip = editModule->getPreparedClip();
        if (job->ok)
        {
            job->renderFile = render.file.getFullPathName();
            job->preparedOriginal = commit.preparedSource.getFullPathName();
            job->expectedPath = clip.preparedFile.getFullPathName();
            job->warpedCopyPath = clip.warpedCopyFile.getFullPathName();
            job->trackIndex = clip.trackIndex;
            job->startBeats = clip.startBeats;
            job->status = revert ? "Applying prepared original..." : "Applying edited clip...";
            written = writeEditRecoveryRecord (revert ? "pendingRevert" : "pendingCommit", operationId, render.file);
        }
        if (job->ok && editRecordSetAsideFailed)
        {
            job->ok = false;
            job->message = "EDIT could not keep another clip's unverified record safe. Live was not changed; the EDIT session was closed for safety.";
            editModule->closeSession();
        }
        else if (job->ok && ! warpedpoc::warpedEditReplacementMayProceed (clip.warpedCopyFile.getFullPathName(), written))
        {
            job->ok = false;
            job->message = "EDIT recovery could not be saved for the baked warped clip. Live was not changed; the EDIT session was closed for safety.";
            editModule->closeSession();
        }
        job->done.signal();
    }, editLimits.commitMs, hopError);

    if (! hopped)
    {
        reply.error = reply.message = hopError;
        return reply;
    }
    if (! job->ok)
    {
        const auto text = job->message.isNotEmpty() ? job->message
                                                    : juce::String (revert ? "EDIT recovery was refused." : "EDIT Commit was refused.");
        reply.error = reply.message = text;
        return reply;
    }

    awaitLiveResult (ReplacementWorkflow::edit, operationId, request.lifecycleId);

    reply.ok = true;
    reply.operationId = operationId;
    reply.commitPath = reply.targetPath = job->renderFile;
    reply.backupPath = job->preparedOriginal;
    reply.expectedPath = job->expectedPath;
    reply.trackIndex = job->trackIndex;
    reply.startBeats = job->startBeats;
    reply.clipName = request.clip.name;
    reply.warpedCopyPath = job->warpedCopyPath;
    reply.state = "applying";
    reply.message = job->status;
    return reply;
}

bridge::CommandResponse MainWindow::editResult (const bridge::CommandRequest& request, bool revert)
{
    auto reply = editReplyBase (request);
    const auto& clip = request.clip;

    zarnedit::EditCommitController::LiveResult result;
    result.operationOk = request.operationOk;
    result.filePath = clip.filePath;
    result.warpDisabled = ! clip.warping;
    result.unchanged = request.unchanged;
    result.oldClipDeleted = request.oldClipDeleted;
    result.failure = request.failure;
    // The clip the replacement was prepared for; it outlives a closed session.
    const auto replaced = editModule->getPreparedClip();
    const double secondsPerBeat = request.tempo > 0 ? 60.0 / request.tempo : 0.5;
    const double rate = replaced.sampleRate > 0 ? replaced.sampleRate : 48000.0;
    result.clipStartSample = zarn::samples::roundSaturating (clip.startBeats * secondsPerBeat * rate);
    result.lengthSamples = zarn::samples::roundSaturating (secondsPerBeat * clip.lengthBeats * rate);

    const auto operationId = request.operationId.isNotEmpty() ? request.operationId : request.id;

    // A stale or repeated result of an earlier operation must not settle the one in flight:
    // it belongs only when it is the awaited one or the one the record names.
    if (! isAwaitingLiveResult (ReplacementWorkflow::edit, operationId) && ! editRecordNamesOperation (operationId))
    {
        appendLog ("\nEDIT: a result for " + operationId + " arrived that belongs to no replacement in flight; it was ignored.");
        reply.error = "This result does not belong to the EDIT replacement in flight, so nothing was changed.";
        reply.state = "error";
        return reply;
    }

    auto job = std::make_shared<EditJob>();
    juce::String hopError;
    runEditHop ([this, job, operationId, result]
    {
        juce::String text;
        job->ok = editModule->applyLiveResult (operationId, result, text);
        job->message = text;
        job->status = editModule->status();
        job->done.signal();
    }, editLimits.resultMs, hopError);
    // Whatever the first wait said, give the job as long again to finish; its record is read
    // only once it has.
    const bool finished = job->done.wait (editLimits.resultMs);

    // Only this EDIT replacement's own result lets go of the awaiting pair: an ALIGN
    // replacement may have been handed to Live since.
    releaseAwaitedResult (ReplacementWorkflow::edit, operationId);

    const bool ok = finished && job->ok;
    reply.ok = ok;
    if (finished)
    {
        reply.error = job->message;
        reply.message = job->status;
    }
    reply.state = ok ? (editModule->isEngaged() ? "engaged" : "dry") : "error";
    if (! ok && reply.error.isEmpty())
        reply.error = "EDIT could not verify the Live replacement.";

    if (ok)
    {
        updateEditRecoveryState (revert ? "reverted" : "committed", operationId);
    }
    else if (request.unchanged && ! request.oldClipDeleted)
    {
        // Live still plays what it played before.
        updateEditRecoveryState (revert ? "committed" : "reverted", operationId);
    }
    else
    {
        updateEditRecoveryState ("uncertain", operationId);
        if (! editHoldBlocksClip (replaced.trackIndex, replaced.startBeats, replaced.lengthBeats))
            editResultUncertain.store (true);
    }
    return reply;
}

void MainWindow::handleEditCommitTimedOut (const juce::String& operationId)
{
    const bool owned = releaseAwaitedResult (ReplacementWorkflow::edit, operationId);
    // Only the record of this operation becomes uncertain; a newer one is not this one's.
    clipreplacement::RecoveryRecord record;
    juce::String error;
    if (clipreplacement::readRecoveryRecord (editRecoveryFile(), record, error) == clipreplacement::recordRead
        && record.operationId == operationId && editrecovery::isUnresolvedState (record.state))
    {
        record.state = "uncertain";
        if (! clipreplacement::writeRecoveryRecordAtomically (editRecoveryFile(), record, error))
            appendLog ("\nEDIT: could not update the recovery record. " + error);
    }
    appendLog ("\nEDIT: Live's result for " + operationId + " never came; the replacement is recorded as uncertain.");
    if (editModule != nullptr)
    {
        const auto clip = editModule->getPreparedClip();
        if (! editHoldBlocksClip (clip.trackIndex, clip.startBeats, clip.lengthBeats))
            editResultUncertain.store (true);
    }
    if (owned)
        evaluateAutoQuit();
}
