/*
 * Gates and connection handling for requests arriving over the Live bridge. It decides whether a
 * clip edit or a finalisation lease may go ahead, marks the connection lost or ready on bridge
 * errors and pings, and applies device-lease changes queued through post. The replacement state
 * (replacementAwaitingLive, replacementStartedBy under replacementLock) and alignRecoveryUncertain
 * are shared with the ALIGN code. A lease change clears the authoritative session unless its owner
 * is the device that started a pending replacement.
 */
#include "app/MainWindow.h"

#include "bridge/OscFraming.h"

// The checks run in order: a running or pending replacement, then uncertain recovery, then an edit
// hold (only for clips with a positive length), then a conflict with ALIGN. The first one that
// blocks sets error.
bool MainWindow::sessionEditAllowed (const bridge::CommandRequest& request, juce::String& error)
{
    if (operationGate.isBusy() || replacementAwaitingLive.load())
    {
        error = "Finish the current ALIGN or EDIT replacement before changing the selected clips.";
        return false;
    }
    if (hasUncertainAlignResult())
    {
        error = "ALIGN recovery is uncertain. Restart Zarn before changing the selected clips.";
        return false;
    }
    const auto& clip = request.clip;
    if (editrecovery::Hold hold; clip.lengthBeats > 0 && editHoldBlocksClip (clip.trackIndex, clip.startBeats, clip.lengthBeats, &hold))
    {
        error = editRecoveryLockedMessage (hold);
        return false;
    }
    return ! alignConflictsWithEdit (clip, error);
}

// Granted only while a replacement awaits Live and the caller's lifecycle id is the non-empty id
// that started it. An empty id is always refused.
bool MainWindow::finalisationLeaseAllowed (const juce::String& lifecycleId, juce::String& error)
{
    const juce::ScopedLock held (replacementLock);
    if (replacementAwaitingLive.load() && lifecycleId.isNotEmpty() && lifecycleId == replacementStartedBy)
        return true;

    error = "This Live device did not start the pending replacement. Files were kept.";
    return false;
}

void MainWindow::handleLiveBridgeError (const juce::String& text)
{
    if (shuttingDown.load())
        return;

    // The runtime connection is marked disconnected before the workflow refreshes, so the
    // refreshed state sees the loss.
    liveConnected = false;
    liveBridgeServer.setRuntimeConnection (zarn::platform::RuntimeConnectionState::disconnected);
    refreshWorkflow();
    setErrorStatus ("BRIDGE-CONNECTION",
                    "Live connection was lost. Press the same action again; Zarn will start automatically.", text);
}

void MainWindow::handleLiveBridgePing()
{
    if (shuttingDown.load())
        return;

    appendLog ("\n\nLive bridge: ping from Live");
    liveBridgeServer.setRuntimeConnection (zarn::platform::RuntimeConnectionState::ready);

    const bool wasConnected = liveConnected;
    liveConnected = true;

    // While a replacement is pending, finalising or uncertain, the ping still marks the connection
    // ready but leaves the workflow and status alone, so their messages stay on screen.
    if (replacementAwaitingLive.load() || replacementBeingFinalised.load() || hasUncertainAlignResult())
        return;

    refreshWorkflow();
    // The idle status is set only on the change from disconnected, so repeated pings leave any
    // other status in place.
    if (! wasConnected)
        setIdleStatus();
}

void MainWindow::postLeaseError (const juce::String& text)
{
    post ([this, text]
    {
        appendLog ("\n\n[DEVICE-LEASE] " + text);
        setStatus (ui::StatusIndicator::error,
                   "ALIGN could not start its device lease. Restart Zarn, then reload the device.");
    });
}

void MainWindow::postLeaseStateUpdate()
{
    post ([this] { applyLeaseState(); });
}

// Forgets the clip assignments, the authoritative session ids, the last finished request and the
// commit and revert flags, then redraws from that empty state. lastFinishedRequestId is cleared
// under replacementLock, like the other replacement state.
void MainWindow::clearAuthoritativeSessionForLeaseChange()
{
    liveBridgeServer.clearClipAssignments();
    authoritativeSessionId = {};
    authoritativeSessionLifecycleId = {};
    {
        const juce::ScopedLock held (replacementLock);
        lastFinishedRequestId = {};
    }
    alignCommitted = false;
    alignReverted = false;
    liveConnected = false;
    arrangementWindowPlan.invalidate (false);
    refreshWorkflow();
    updateClipRows();
}

void MainWindow::applyLeaseState()
{
    const auto lease = deviceLease.getState();
    if (lease.owner.isNotEmpty())
        leaseEverGranted.store (true);

    // The lease counts as held only with an owner and only in the loss-detection or
    // reconnect-grace stage.
    const bool held = lease.owner.isNotEmpty()
                      && (lease.stage == DeviceLease::lossDetection || lease.stage == DeviceLease::reconnectGrace);
    liveBridgeServer.setRuntimeDeviceLease (lease.owner, held, lease.ownerChanges);

    // The session's records are found through its clips: latch their uncertainty before a
    // reset forgets the clips, or an unsettled record would stop blocking work.
    const auto latchUncertainAlignResult = [this]
    {
        if (hasUncertainAlignResult())
            alignRecoveryUncertain.store (true);
    };

    bool ownerIsStarter = false;
    {
        const juce::ScopedLock locked (replacementLock);
        // The starter is kept when the owner is empty or is the device that started the pending
        // replacement. Its session is then not cleared, so finalisation can still find it.
        ownerIsStarter = replacementAwaitingLive.load() && replacementStartedBy.isNotEmpty()
                         && (lease.owner.isEmpty() || lease.owner == replacementStartedBy);
    }

    // ownerChanges also catches a lease re-taken by the same owner, whose name alone would look
    // unchanged.
    if (lease.owner != appliedLeaseOwner || lease.ownerChanges != appliedOwnerChanges)
    {
        const auto previousOwner = appliedLeaseOwner;
        appliedLeaseOwner = lease.owner;
        appliedOwnerChanges = lease.ownerChanges;

        // With no previous owner there is no session to forget.
        if (previousOwner.isNotEmpty() && ! ownerIsStarter)
        {
            latchUncertainAlignResult();
            clearAuthoritativeSessionForLeaseChange();
        }

        if (lease.owner.isNotEmpty() && ! ownerIsStarter)
            setStatus (ui::StatusIndicator::busy, "Starting");
    }

    if (lease.stage == DeviceLease::expired)
    {
        latchUncertainAlignResult();
        if (! ownerIsStarter)
            clearAuthoritativeSessionForLeaseChange();

        if (alignRecoveryUncertain.load())
        {
            setStatus (ui::StatusIndicator::error,
                       ownerIsStarter ? juce::String ("Waiting for Ableton Live to finish the replacement")
                                      : juce::String ("ALIGN recovery is uncertain. Reconnect Live before closing Zarn."));
        }
        else
        {
            busyText = {};
            publishMenuLine();
        }

        // Auto-quit happens only on an expired lease, never during a shutdown already under way,
        // and only when canAutoQuit() allows it.
        if (! shuttingDown.load() && canAutoQuit())
            quitApplication();
    }
    else if (lease.stage == DeviceLease::reconnectGrace)
    {
        busyText = {};
        publishMenuLine();
    }
}

void MainWindow::requestPanelOpen()
{
    zarn::bridge::sendPanelOpen ("open");
}

void MainWindow::requestEditPanelOpen()
{
    zarn::bridge::sendPanelOpen ("open-edit");
}
