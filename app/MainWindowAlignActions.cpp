// The device's ALIGN actions: the dispatcher behind the bridge's action callback, the shared
// guards, "dubOptions", the align request with its message-thread job, the result requests
// and the uncertain-result checks. Bridge worker threads, except the align job.
#include "app/MainWindow.h"

#include "bridge/CommandRequest.h"
#include "storage/GroupRecord.h"
#include "shared/Product.h"
#include "ui/ErrorPresenter.h"

#include <algorithm>
#include <cmath>

namespace
{
// Each refusal or failure below puts one of these texts in reply.error, or in job.error when the
// align job fails.
const char* const msgShuttingDown = "ALIGN is shutting down. No Live change was made.";
const char* const msgWarpedUncertain = "A Consolidate of this Dub didn't finish. Check it in Live, then clear it in Diagnostics.";
const char* const msgWarpedRunning = "A warped clip is still being prepared. Wait, then try again.";
const char* const msgRecoveryUncertain = "ALIGN recovery is uncertain. Restart Zarn before trying again.";
const char* const msgNeedGuideAndDub = "Set Guide and Set Dub in Live, then press Align.";
const char* const msgStillTransferring = "Guide and Dub audio are still transferring. Wait for both clips, then press Align.";
const char* const msgAlignBusy = "ALIGN is busy. Wait for the current operation to finish, then press Align again.";
const char* const msgAlignTimedOut = "ALIGN could not open VocAlign in time. Restart Zarn, then press Align again.";
const char* const msgEditorFailed = "VocAlign could not open. Restart Zarn, then press Align again.";
const char* const msgReloadFailed = "VocAlign could not load the Guide and Dub. Set Guide and Set Dub again.";
const char* const msgImportFailed = "ALIGN could not prepare the Dubs. Set Guide again, then add the Dubs.";

bool isMultiDubIntegration (const juce::String& id)
{
    return id == zarn::align::vocAlign7Id || id == zarn::align::vocAlignProId || id == zarn::align::vocAlignStandardId;
}

bool recordStateUnsettled (const juce::String& state)
{
    return state == "uncertain" || state == "pendingCommit" || state == "pendingRevert";
}

juce::String beats (double value)
{
    // Four decimals, never an exponent: the key changes exactly when a move shows at that precision.
    if (! std::isfinite (value))
        return "0.0000";
    return juce::String (value, 4, false);
}
} // namespace

/** Shared by the waiting worker and the job, so that either may finish last. */
struct MainWindow::AlignJob
{
    bridge::LiveSession session;
    juce::String operationId;
    std::atomic<bool> success { false };
    juce::String error; // written by the job before it signals
    juce::WaitableEvent done { true };
};

// Keys the Guide, the Dub and each extra Dub by path, start and length, followed by both lifecycle
// ids. A Guide at "g.wav" starting at beat 4 and 16 beats long begins the key with
// "g.wav|4.0000|16.0000||". The key is empty without both a Guide and a Dub. Extra Dubs are keyed
// in list order, so reordering them changes the key.
juce::String MainWindow::alignSessionKey (const bridge::LiveSession& session)
{
    if (! session.hasGuide || ! session.hasDub)
        return {};

    juce::String key;
    key << session.guide.filePath << "|" << beats (session.guide.startBeats) << "|" << beats (session.guide.lengthBeats)
        << "||" << session.dub.filePath << "|" << beats (session.dub.startBeats) << "|" << beats (session.dub.lengthBeats)
        << "||" << session.dub.lifecycleId << "|" << session.guide.lifecycleId;
    for (const auto& extra : session.extraDubs)
        key << "||" << extra.filePath << "|" << beats (extra.startBeats) << "|" << beats (extra.lengthBeats);
    return key;
}

juce::String MainWindow::getAlignedSessionKey() const
{
    const juce::ScopedLock held (alignedSessionKeyLock);
    return alignedSessionKey;
}

void MainWindow::setAlignedSessionKey (const juce::String& key)
{
    const juce::ScopedLock held (alignedSessionKeyLock);
    alignedSessionKey = key;
}

//==============================================================================
bridge::CommandResponse MainWindow::handleLiveBridgeAction (const bridge::CommandRequest& request,
                                                            const bridge::LiveSession& session)
{
    // Routes one device action to its handler and returns the reply. The base fields are filled
    // before any check, so even a shutdown refusal echoes the request id, command and session.
    // Edit commands return the reply from handleEditBridgeAction instead of this one.
    bridge::CommandResponse reply;
    fillAlignReplyBase (reply, request, session);

    if (alignShuttingDownOrQuitting())
    {
        reply.error = msgShuttingDown;
        return reply;
    }

    const auto& cmd = request.cmd;
    if (cmd == "showActivity")
    {
        showRuntimeActivity (request.product);
        reply.ok = true;
        reply.state = "shown";
    }
    else if (cmd == "reportStatus")
    {
        recordDeviceReportedError (request.product, request.failure);
        reply.ok = true;
        reply.state = "recorded";
    }
    else if (cmd == "dubOptions")
    {
        fillDubOptions (reply, request);
        reply.ok = true;
        reply.state = "options";
    }
    else if (bridge::isEditCommand (cmd))
    {
        return handleEditBridgeAction (request);
    }
    else if (cmd == "align" || cmd == "commit" || cmd == "revert")
    {
        // The guards judge the bridge's session as it is now, not the copy taken for the request.
        if (alignGuardsRefuse (reply, liveBridgeServer.getSession()))
            return reply;
        // Once the guards pass, each handler works from the request's session copy.
        if (cmd == "align")
            runAlignRequest (reply, request, session);
        else if (cmd == "commit")
            runCommitRequest (reply, request, session);
        else
            runRevertRequest (reply, request, session);
    }
    else if (cmd == "commitResult" || cmd == "revertResult")
    {
        // Result commands skip the guards. runAlignResult makes its own shutdown check under
        // replacementLock.
        runAlignResult (reply, request, session);
    }
    else
    {
        reply.error = "Unknown action: " + cmd;
    }
    return reply;
}

void MainWindow::fillAlignReplyBase (bridge::CommandResponse& reply, const bridge::CommandRequest& request,
                                     const bridge::LiveSession& session) const
{
    reply.id = request.id;
    reply.cmd = request.cmd;
    reply.helperVersion = zarn::product::version;
    reply.sessionId = session.sessionId;
    reply.session = session;
}

// Both flags are read while holding replacementLock, the same lock runAlignResult holds when it
// checks them and marks a result as being finalised.
bool MainWindow::alignShuttingDownOrQuitting()
{
    const juce::ScopedLock held (replacementLock);
    return shuttingDown.load() || quitRequested.load();
}

// Returns true, with the refusal text in reply, when the current session is blocked. Checks run in
// order: warped preparation, the edit hold on the Dub, each extra Dub, then an uncertain align
// result. The first refusal wins.
bool MainWindow::alignGuardsRefuse (bridge::CommandResponse& reply, const bridge::LiveSession& current)
{

    auto refuse = [&reply] (const juce::String& text)
    {
        reply.ok = false;
        reply.error = text;
        return true;
    };
    auto warpedText = [this] { return juce::String (warpedPreparation.isUncertain() ? msgWarpedUncertain : msgWarpedRunning); };

    // A running preparation refuses outright. Only an uncertain one with a Dub present is narrowed
    // to the clips it locks. For example, a Dub whose track and beat range the warped lock doesn't
    // cover passes this step.
    if (warpedPreparation.isBusy())
    {
        if (! (warpedPreparation.isUncertain() && current.hasDub))
            return refuse (warpedText());
        if (warpedLockBlocksClip (current.dub.trackIndex, current.dub.startBeats, current.dub.lengthBeats))
            return refuse (warpedText());
    }

    // editHoldBlocksClip fills hold so that the refusal text can describe it. The extra Dubs reuse
    // the same variable.
    editrecovery::Hold hold;
    if (current.hasDub && editHoldBlocksClip (current.dub.trackIndex, current.dub.startBeats, current.dub.lengthBeats, &hold))
        return refuse (editRecoveryLockedMessage (hold));

    for (const auto& extra : current.extraDubs)
    {
        // If the preparation is still busy here, it is uncertain and a Dub exists, so each extra
        // Dub is checked clip by clip.
        if (warpedPreparation.isBusy() && warpedLockBlocksClip (extra.trackIndex, extra.startBeats, extra.lengthBeats))
            return refuse (warpedText());
        if (editHoldBlocksClip (extra.trackIndex, extra.startBeats, extra.lengthBeats, &hold))
            return refuse (editRecoveryLockedMessage (hold));
    }

    // This check runs only while no gate operation is active.
    if (! operationGate.isBusy() && hasUncertainAlignResult())
        return refuse (msgRecoveryUncertain);

    return false;
}

// The reply defaults to one Dub with multi-Dub off. Only a chosen plugin with one of the three
// multi-Dub integration ids raises the limit to 8. Remembered tracks are looked up only when the
// request names a clip track.
void MainWindow::fillDubOptions (bridge::CommandResponse& reply, const bridge::CommandRequest& request)
{
    reply.multiDubAvailable = false;
    reply.maxDubs = 1;

    const auto chosen = choosePlugin();
    if (! chosen.has_value() || ! isMultiDubIntegration (chosen->integrationId))
        return;

    reply.multiDubAvailable = true;
    reply.maxDubs = 8;
    if (request.clip.track.isNotEmpty())
        reply.rememberedTracks = dubTrackMemory.recall (request.projectPath, request.clip.track);
}

//==============================================================================
void MainWindow::runAlignRequest (bridge::CommandResponse& reply, const bridge::CommandRequest& request,
                                  const bridge::LiveSession& session)
{
    // Checks run in order and each one ends the request with its own text: Guide and Dub set, both
    // staged files on disk, matching sample rates, then the gate. After the gate begins,
    // runAlignJob owns ending that gate operation.
    if (! session.hasGuide || ! session.hasDub)
    {
        reply.error = msgNeedGuideAndDub;
        return;
    }
    if (! sessionGuideFile (session).existsAsFile() || ! sessionDubFile (session).existsAsFile())
    {
        reply.error = msgStillTransferring;
        return;
    }
    juce::String rateError;
    if (! checkSessionSampleRates (session, rateError))
    {
        reply.error = rateError;
        return;
    }

    // Held by shared_ptr because the posted lambda keeps its own reference. If this worker stops
    // waiting, the job can still finish alone.
    auto job = std::make_shared<AlignJob>();
    job->session = session;
    juce::String gateError;
    if (! operationGate.begin (clipreplacement::Operation::aligning, request.id, job->operationId, gateError))
    {
        reply.error = msgAlignBusy;
        return;
    }

    bool finished = true;
    bool stopped = false;
    // On the message thread the job runs inline. Posting it and then waiting would block the very
    // thread that has to run it.
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        runAlignJob (*job);
    }
    else
    {
        // No liveness share: the worker's limit bounds the wait. The job only needs the
        // controller to exist; it is never withdrawn, so it ends the gate operation itself.
        juce::MessageManager::callAsync ([this, job, token = existing]
        {
            // When the token reads false the job doesn't run, but done is still signalled, so the
            // worker stops waiting at once rather than at its limit.
            if (token->load())
                runAlignJob (*job);
            else
                job->done.signal();
        });

        // After a timeout the posted job may still run later and end the gate itself.
        const auto waited = waitForPostedJob (job->done, alignLimits.alignJobMs);
        finished = waited == PostedJobWait::done;
        stopped = waited == PostedJobWait::shuttingDown;
    }

    if (stopped)
    {
        reply.error = msgShuttingDown;
        return;
    }
    if (! finished)
    {
        reply.error = msgAlignTimedOut;
        return;
    }
    if (job->success.load())
    {
        reply.ok = true;
        reply.operationId = job->operationId;
        reply.message = "VocAlign opened with the Live Guide and Dub.";
        return;
    }
    reply.error = job->error.isNotEmpty() ? job->error : juce::String (msgEditorFailed);
}

// Runs on the message thread. It writes success or error before signalling done, so the waiting
// worker reads them only after the signal.
void MainWindow::runAlignJob (AlignJob& job)
{
    // Common exit: ends the gate operation, then calls evaluateAutoQuit, then signals.
    auto end = [this, &job]
    {
        operationGate.finish (job.operationId);
        evaluateAutoQuit();
        job.done.signal();
    };

    if (shuttingDown.load())
    {
        // The engine and its window are gone or going: nothing may be opened now.
        job.error = msgShuttingDown;
        operationGate.finish (job.operationId);
        job.done.signal();
        return;
    }

    setStatus (ui::StatusIndicator::busy, "Opening VocAlign...");

    // Import, panel preparation and padding run in that order and stop at the first failure.
    // sessionImportPending is cleared only when all three succeed, so a failed import is retried
    // on the next align.
    if (sessionImportPending)
    {
        juce::String error;
        const bool prepared = importLiveClipAudio (job.session, error)
                              && preparePanelState (job.session, error)
                              && padSessionAudioToArrangement (job.session, error);
        if (! prepared)
        {
            job.error = error.isNotEmpty() ? error : juce::String (msgImportFailed);
            setErrorStatus ("AUDIO-IMPORT", job.error, job.error);
            return end();
        }
        sessionImportPending = false;
    }

    if (! reloadAraFromLiveSession (job.session))
    {
        job.error = msgReloadFailed;
        setErrorStatus ("VOCALIGN-LOAD", job.error, alignEngine != nullptr ? alignEngine->status() : juce::String());
        return end();
    }

    if (openPluginEditor())
        job.success.store (true);
    else
        job.error = msgEditorFailed;
    end();
}

//==============================================================================
void MainWindow::runAlignResult (bridge::CommandResponse& reply, const bridge::CommandRequest& request,
                                 const bridge::LiveSession& session)
{
    {
        // The shutdown check and the replacementBeingFinalised mark happen in one hold of
        // replacementLock. Any other holder of the lock therefore sees either a refusal here or
        // the mark set. Finalisation runs outside the lock, and the mark is cleared under it
        // afterwards.
        const juce::ScopedLock held (replacementLock);
        if (shuttingDown.load() || quitRequested.load())
        {
            reply.error = msgShuttingDown;
            return;
        }
        replacementBeingFinalised.store (true);
    }

    finishReplacementResultOnMessageThread (request, session, request.cmd == "revertResult", reply);

    const juce::ScopedLock held (replacementLock);
    replacementBeingFinalised.store (false);
}

//==============================================================================
bool MainWindow::hasUncertainAlignResult() const
{
    // The flag, which writeGroupRecords sets when a rollback isn't clean, answers first. Otherwise
    // the records on disk for the bridge's current session decide.
    if (alignRecoveryUncertain.load())
        return true;
    return hasUnsettledAlignRecords (liveBridgeServer.getSession());
}

bool MainWindow::hasUncertainDestructiveResult() const
{
    return hasUncertainAlignResult() || hasUncertainEditResult();
}

bool MainWindow::hasUnsettledAlignRecords (const bridge::LiveSession& session) const
{
    if (session.sessionId.isEmpty())
        return false;

    // A refused record is unsettled, and so is a readable record in an unsettled state. Any other
    // read result counts as settled.
    auto unsettled = [] (const juce::File& file)
    {
        clipreplacement::RecoveryRecord record;
        juce::String error;
        const auto result = clipreplacement::readRecoveryRecord (file, record, error);
        return result == clipreplacement::recordRefused
               || (result == clipreplacement::recordRead && recordStateUnsettled (record.state));
    };

    const auto recordFile = sessionRecoveryFile (session);
    if (unsettled (recordFile))
        return true;

    // Sets how many numbered record files to check. A Dub with two extras gives 3; a readable
    // group listing member 5 raises it to 5, so the files for Dubs 2 to 5 are read. Dub 1 uses the
    // unnumbered file checked above.
    int dubs = session.hasDub ? 1 + (int) session.extraDubs.size() : 0;

    clipreplacement::GroupRecord group;
    juce::String error;
    const auto groupResult = clipreplacement::readGroupRecord (sessionGroupFile (session), group, error);
    if (groupResult == clipreplacement::recordRefused)
        return true;
    if (groupResult == clipreplacement::recordRead)
    {
        if (clipreplacement::groupRecordBlocksWork (group))
            return true;
        for (const auto member : group.members)
            dubs = std::max (dubs, (int) member);
    }

    for (int dub = 2; dub <= dubs; ++dub)
        if (unsettled (sessionRecoveryFile (session, dub)))
            return true;
    return false;
}

//==============================================================================
void MainWindow::showRuntimeActivity (const juce::String& product)
{
    // Posted so that the window work happens on the message thread. Any product other than edit or
    // updates shows the ALIGN page.
    post ([this, product]
    {
        if (isMinimised())
            setMinimised (false);
        showHelperWindow();
        const auto page = product == "edit"      ? ui::RuntimePage::edit
                          : product == "updates" ? ui::RuntimePage::updates
                                                 : ui::RuntimePage::align;
        getMainView().showPage (page);
    });
}

void MainWindow::recordDeviceReportedError (const juce::String& product, const juce::String& failure)
{
    // The text is trimmed and capped at 2000 characters. Empty text, or a product other than align
    // or edit, is dropped.
    const auto text = failure.trim().substring (0, 2000);
    if (text.isEmpty() || (product != "align" && product != "edit"))
        return;

    post ([this, product, text]
    {
        auto& record = product == "edit" ? lastEditError : lastAlignError;
        record.text = ui::copy::presentError (text);
        record.time = juce::Time (clock.nowMs());
        record.shownKey = {};
        appendLog ("\n[" + product.toUpperCase() + " device] " + text);
        refreshWorkflow();
    });
}

// Waits in slices of 1 to 50 ms, so shutdown is noticed between them. With 120 ms left a slice
// waits 50; with 0.3 ms left it rounds up to 1. A signal within a slice beats shutdown, which is
// checked only after a slice times out.
MainWindow::PostedJobWait MainWindow::waitForPostedJob (juce::WaitableEvent& done, double limitMs) const
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + limitMs;
    for (;;)
    {
        const auto left = deadline - juce::Time::getMillisecondCounterHiRes();
        if (left <= 0)
            return PostedJobWait::timedOut;
        if (done.wait (juce::jmin (50, juce::jmax (1, (int) std::ceil (left)))))
            return PostedJobWait::done;
        if (shuttingDown.load())
            return PostedJobWait::shuttingDown;
    }
}
