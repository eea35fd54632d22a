/*
 * Tracks whether Ableton Live is running and decides when the helper quits, by itself or on
 * request. watchLiveProcess runs one check and restarts a 2000 ms timer. checkLiveProcess updates
 * liveRunning and refreshes the workflow when it changes. Once Live is gone, an edit session or
 * editor is still open, and no replacement work is pending, it closes that session. canAutoQuit
 * combines the device lease, window visibility, the gate and the uncertainty flags.
 * evaluateAutoQuit and requestQuit both end in quitApplication, but requestQuit first refuses or
 * asks the edit quit question.
 */
#include "app/MainWindow.h"

#include "platform/LiveProcessWatch.h"

void MainWindow::checkLiveProcess()
{
    // Nothing is checked while shutting down or while the device is connected, so liveRunning
    // keeps its last value then.
    if (shuttingDown.load() || liveConnected)
        return;

    const bool running = zarn::platform::abletonLiveIsRunning();
    // The workflow is refreshed only on a change, not on every tick.
    if (running != liveRunning)
    {
        liveRunning = running;
        refreshWorkflow();
    }
    if (running || ! editSessionOrEditorOpen())
        return;
    // Pending replacement work defers the close to a later tick of the timer.
    if (operationGate.isBusy() || replacementAwaitingLive.load() || replacementBeingFinalised.load())
        return;
    closeEditSessionAfterLiveQuit();
}

void MainWindow::watchLiveProcess()
{
    if (shuttingDown.load())
        return;

    checkLiveProcess();
    // startTimer restarts the period, so a second call checks now and pushes the next tick back by
    // 2000 ms.
    liveWatchTimer->startTimer (2000);
}

bool MainWindow::canAutoQuit() const
{
    const auto lease = deviceLease.getState();
    // Auto-quit needs an expired lease with no owner, and a lease granted at least once, so a run
    // in which Live never connected stays open.
    if (lease.stage != DeviceLease::expired || lease.owner.isNotEmpty())
        return false;
    if (! leaseEverGranted.load())
        return false;
    if (isVisible() || isPluginEditorVisible() || isDiagnosticsWindowVisible())
        return false;
    if (operationGate.isBusy() || replacementAwaitingLive.load())
        return false;
    if (editSessionOrEditorOpen())
        return false;
    return ! hasUncertainAlignResult() && ! hasUncertainEditResult();
}

void MainWindow::evaluateAutoQuit()
{
    if (! shuttingDown.load() && canAutoQuit())
        quitApplication();
}

// Returns true only when quitting goes ahead; a refusal or the edit quit question returns false.
bool MainWindow::requestQuit()
{
    bool awaitingLive = false;
    {
        const juce::ScopedLock held (replacementLock);
        if (replacementBeingFinalised.load())
        {
            // ScopedUnlock drops replacementLock while the status is set, then retakes it before
            // the outer ScopedLock leaves scope.
            const juce::ScopedUnlock released (replacementLock);
            setTransientMenuStatus ("ALIGN is finishing a change in Live. Quit when it is done.");
            return false;
        }
        // A busy gate refuses only when it is not the wait for Live; that wait quits with the
        // error status below.
        if (operationGate.isBusy() && ! replacementAwaitingLive.load())
        {
            const juce::ScopedUnlock released (replacementLock);
            setTransientMenuStatus ("ALIGN is busy. Quit when the current step is done.");
            return false;
        }
        awaitingLive = replacementAwaitingLive.load();
    }
    const bool uncertain = hasUncertainAlignResult() || hasUncertainEditResult();

    // Once editQuitQuestionShown is set, this step is skipped and the request proceeds.
    if (! editQuitQuestionShown && editSessionOrEditorOpen())
    {
        askEditQuitQuestion();
        return false;
    }

    {
        const juce::ScopedLock held (replacementLock);
        quitRequested.store (true);
    }

    if (awaitingLive)
        setStatus (ui::StatusIndicator::error,
                   "ALIGN is waiting for Live. Audio was kept; quitting now is safe. Restart Zarn to continue.");
    else if (uncertain)
        setStatus (ui::StatusIndicator::error,
                   "ALIGN recovery is uncertain. Audio was kept; quitting is safe. Restart Zarn to continue.");

    quitApplication();
    return true;
}
