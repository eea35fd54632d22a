// The three ways an ALIGN replacement handed to Live ends without a verified result: the
// watchdog that gives up after a minute per replaced clip, the abandonment of a verification
// that never started, and a result that the bridge refused. Each keeps every file, records
// the operation "uncertain", frees the gate and tells the user; none changes Live.
#include "app/MainWindow.h"

#include <algorithm>
#include <utility>

namespace
{
const char* const msgVerifyTimedOut = "Commit/Revert verification timed out. Restart Zarn before trying again.";
const char* const msgVerifyTimedOutKept = "Commit/Revert verification timed out. Audio was kept; restart Zarn before trying again.";
const char* const msgRecoveryUncertain = "ALIGN recovery is uncertain. Audio was kept; restart Zarn before trying again.";

// An empty pending path never matches in sameFile, so a cleared pending file can no longer be
// proven later.
void markUncertain (clipreplacement::RecoveryRecord& record)
{
    record.state = "uncertain";
    record.pendingPath.clear();
    record.pending = {};
}
} // namespace

void MainWindow::postUncertainEnd (const juce::String& status, const juce::String& logLine)
{
    // Status, log, workflow refresh and auto-quit are deferred through post.
    // abandonReplacementResultAfterTimeout reaches here from the waiting worker thread as well as
    // from the watchdog.
    post ([this, status, logLine]
    {
        setStatus (ui::StatusIndicator::error, status);
        appendLog (logLine);
        refreshWorkflow (liveBridgeServer.getSession());
        evaluateAutoQuit();
    });
}

//==============================================================================
void MainWindow::armReplacementFinalizationWatchdog (const bridge::CommandRequest& request, const bridge::LiveSession& session,
                                                     bool isRevert, const juce::String& operationId, int clipCount)
{
    // Without an operation id there is nothing the watchdog could match, so none is armed.
    if (operationId.isEmpty())
        return;

    // One limit per replaced clip: 3 clips give three times watchdogPerClipMs, and zero or a
    // negative count counts as one clip.
    const int delayMs = std::max (1, clipCount) * finalizeLimits.watchdogPerClipMs;
    auto fire = [this, token = alive, request, session, isRevert, operationId]
    {
        // The timer is never cancelled, so firing re-checks the window, shutdown and the gate. It
        // also checks that the wait is still this operation's and was started by this request's
        // lifecycle. A result that arrived has released the wait, so the timer then does nothing.
        if (! token->load() || shuttingDown.load())
            return;
        const auto operation = isRevert ? clipreplacement::Operation::reverting : clipreplacement::Operation::committing;
        if (! operationGate.matches (operation, operationId))
            return;
        {
            const juce::ScopedLock held (replacementLock);
            if (! replacementAwaitingLive.load() || replacementWorkflow != ReplacementWorkflow::align
                || replacementOperationId != operationId || replacementStartedBy != request.lifecycleId)
                return;
        }

        auto armed = request;
        // abandonReplacementResultAfterTimeout reads the operation id from the request, so the
        // watchdog's id is written into the copy.
        armed.operationId = operationId;
        bridge::CommandResponse reply;
        reply.id = request.id;
        reply.cmd = isRevert ? "revertResult" : "commitResult";
        reply.lifecycleId = request.lifecycleId;
        abandonReplacementResultAfterTimeout (armed, session, isRevert, reply);
    };

    // The timer lives on the message thread; it is never cancelled and decides when it fires.
    // The controller owns it, so that one still pending when the controller goes is destroyed
    // with it rather than left behind.
    juce::MessageManager::callAsync ([this, token = existing, delayMs, fire = std::move (fire)]() mutable
    {
        if (! token->load())
            return;
        struct OneShot final : public juce::Timer
        {
            std::function<void()> fire;
            void timerCallback() override
            {
                // Stopped and emptied before calling, so the fire runs at most once.
                stopTimer();
                if (auto f = std::exchange (fire, nullptr))
                    f();
            }
        };
        // Timers that already fired are pruned before each new one is added, so the list holds
        // only running timers.
        finalizeWatchdogs.erase (std::remove_if (finalizeWatchdogs.begin(), finalizeWatchdogs.end(),
                                                 [] (const auto& timer) { return ! timer->isTimerRunning(); }),
                                 finalizeWatchdogs.end());
        auto timer = std::make_unique<OneShot>();
        timer->fire = std::move (fire);
        timer->startTimer (juce::jmax (1, delayMs));
        finalizeWatchdogs.push_back (std::move (timer));
    });
}

void MainWindow::abandonReplacementResultAfterTimeout (const bridge::CommandRequest& request, const bridge::LiveSession& session,
                                                       bool isRevert, bridge::CommandResponse& reply)
{
    const auto operation = isRevert ? clipreplacement::Operation::reverting : clipreplacement::Operation::committing;
    const auto& operationId = request.operationId;
    // The reply is a failure on every path.
    reply.ok = false;
    // Another operation owns the gate: the reply gets only the plain timeout message, with no
    // record, group or gate change.
    if (! operationGate.matches (operation, operationId))
    {
        reply.error = msgVerifyTimedOut;
        return;
    }

    bool isGroup = false, haveRecord = false;
    int groupDub = 0;
    {
        const juce::ScopedLock held (replacementGroupLock);
        // The Dub being waited on is members[next].
        if (replacementGroup != nullptr && replacementGroup->operationId == operationId
            && replacementGroup->next < replacementGroup->members.size())
        {
            isGroup = true;
            groupDub = replacementGroup->members[replacementGroup->next].dub;
        }
    }

    clipreplacement::RecoveryRecord record;
    juce::File recordFile;
    juce::String error;
    if (isGroup)
    {
        recordFile = sessionRecoveryFile (session, groupDub);
        haveRecord = clipreplacement::readRecoveryRecord (recordFile, record, error) == clipreplacement::recordRead;
    }
    else
    {
        haveRecord = resolveRecoveryForOperation (session, operationId, record, recordFile, error);
    }

    // Only a record of this operation is marked; a failed save is reported in reply.failure, and
    // the rest still goes ahead.
    if (haveRecord && record.operationId == operationId)
    {
        markUncertain (record);
        reply.backupPath = record.preparedPath;
        if (! clipreplacement::writeRecoveryRecordAtomically (recordFile, record, error))
            reply.failure = error;
    }

    // Every step from here runs whether or not a record was found.
    releaseAwaitedResult (ReplacementWorkflow::align, operationId);
    if (isGroup)
        stopReplacementGroup (session, true);

    alignRecoveryUncertain.store (true);
    operationGate.finish (operationId);
    reply.state = "uncertain";
    reply.error = msgVerifyTimedOutKept;

    postUncertainEnd (msgVerifyTimedOutKept, "\n\nLive bridge: replacement finalization timed out; recovery was marked uncertain.");
}

//==============================================================================
void MainWindow::rejectReplacementFinalization (const bridge::CommandRequest& request, const juce::String& refusal)
{
    // EDIT results end here and never touch the ALIGN records.
    if (request.cmd == "editCommitResult" || request.cmd == "editRevertResult")
    {
        // The EDIT commit controller keeps waiting until its own time-out; only a refused
        // result of the EDIT replacement itself lets go of the awaiting pair.
        releaseAwaitedResult (ReplacementWorkflow::edit, request.operationId.isNotEmpty() ? request.operationId : request.id);
        return;
    }
    // Any other command is ignored.
    if (request.cmd != "commitResult" && request.cmd != "revertResult")
        return;

    const bool isRevert = request.cmd == "revertResult";
    const auto operation = isRevert ? clipreplacement::Operation::reverting : clipreplacement::Operation::committing;
    const auto& operationId = request.operationId;
    // A refusal for an operation the gate no longer holds changes nothing.
    if (operationId.isEmpty() || ! operationGate.matches (operation, operationId))
        return;

    bridge::LiveSession session = liveBridgeServer.getSession();
    // When the bridge has moved to another session, an empty session carrying only the request's
    // session id is used for the lookup.
    if (session.sessionId != request.sessionId)
    {
        session = {};
        session.sessionId = request.sessionId;
    }

    juce::String detail, error;
    clipreplacement::RecoveryRecord record;
    juce::File recordFile;
    // A record of another operation is left as it is; a failed lookup adds its error to the log
    // line, if it has one.
    if (resolveRecoveryForOperation (session, operationId, record, recordFile, error))
    {
        if (record.operationId == operationId)
        {
            markUncertain (record);
            juce::String writeError;
            if (! clipreplacement::writeRecoveryRecordAtomically (recordFile, record, writeError))
                detail = " Could not persist uncertain replacement recovery: " + writeError;
        }
    }
    else if (error.isNotEmpty())
    {
        detail = " Recovery lookup: " + error;
    }

    // The wait is released, recovery marked uncertain and the gate freed whether or not a record
    // was found.
    releaseAwaitedResult (ReplacementWorkflow::align, operationId);
    alignRecoveryUncertain.store (true);
    operationGate.finish (operationId);

    postUncertainEnd (msgRecoveryUncertain,
                      "\n\nLive bridge: replacement finalization was rejected. "
                          + (refusal.isNotEmpty() ? refusal : juce::String ("The Live replacement result was rejected before verification."))
                          + detail);
}
