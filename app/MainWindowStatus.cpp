/*
 * Keeps the controller's status, error records, log, diagnostics and menu line in step, and
 * manages the helper window. setStatus and setErrorStatus record errors into lastEditError or
 * lastAlignError, then refresh activity and republish the menu line. appendLog and setLog publish
 * diagnostics at once on the message thread. From other threads they go through at most one queued
 * async call. publishMenuLine shows a transient text until it expires, and otherwise builds the
 * line from platformFacts.
 */
#include "app/MainWindow.h"

#include "platform/ApplicationFocus.h"
#include "shared/DiagnosticsExport.h"
#include "ui/ErrorPresenter.h"

void MainWindow::recordError (const juce::String& code, const juce::String& message)
{
    // Codes starting with "EDIT" go to the edit record and all others to the ALIGN record;
    // shownKey is cleared with each new error.
    auto& record = code.startsWith ("EDIT") ? lastEditError : lastAlignError;
    record.text = ui::copy::presentError (message);
    record.time = juce::Time (clock.nowMs());
    record.shownKey = {};
}

void MainWindow::setStatus (ui::StatusIndicator::State state, const juce::String& text)
{
    if (state == ui::StatusIndicator::busy)
    {
        // busyText is kept only for busy texts naming VocAlign or "aligned"; any non-busy state
        // clears it.
        if (text.contains ("VocAlign") || text.contains ("aligned"))
            busyText = text;
    }
    else
    {
        busyText = {};
        // A text equal to alignProblem, or one about uncertain recovery, is shown but not
        // recorded, so setIdleStatus repeating alignProblem adds no new record.
        if (state == ui::StatusIndicator::error && text != alignProblem
            && ! text.containsIgnoreCase ("recovery is uncertain"))
            recordError (text.startsWith ("EDIT") ? "EDIT" : "ALIGN", text);
    }

    if (mainView != nullptr)
        mainView->setWorkflowStatus (state, state == ui::StatusIndicator::error ? ui::copy::presentError (text) : text);
    refreshActivityStatus();
    publishMenuLine();
}

// Records and logs without calling setStatus, so the workflow status text stays as it was; the log
// gets the detail when given, else the message.
void MainWindow::setErrorStatus (const juce::String& code, const juce::String& message, const juce::String& detail)
{
    recordError (code, message);
    refreshActivityStatus();
    refreshEditActivity();
    publishMenuLine();
    appendLog ("\n[" + code + "] " + (detail.isNotEmpty() ? detail : message));
}

void MainWindow::setIdleStatus()
{
    // Nothing changes while replacement work is pending. Otherwise the first match wins: uncertain
    // recovery, then alignProblem, then connected, then Live not open.
    if (operationGate.isBusy() || replacementAwaitingLive.load() || replacementBeingFinalised.load())
        return;

    if (hasUncertainAlignResult())
        setStatus (ui::StatusIndicator::error, "ALIGN recovery is uncertain. Restart Zarn before trying again.");
    else if (alignProblem.isNotEmpty())
        setStatus (ui::StatusIndicator::error, alignProblem);
    else if (liveConnected)
        setStatus (ui::StatusIndicator::ready, "Ready");
    else
        setStatus (ui::StatusIndicator::liveNotOpen, "Ableton Live is not open");
}

//==============================================================================
void MainWindow::appendLog (const juce::String& text)
{
    log.append (text);
    publishDiagnosticsSoon();
}

void MainWindow::setLog (const juce::String& text)
{
    log.set (text);
    publishDiagnosticsSoon();
}

void MainWindow::publishDiagnosticsSoon()
{
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        publishDiagnostics();
        return;
    }

    // A false claim means a publication is already queued. The callAsync captures the alive token,
    // so a call that runs after the window is gone does nothing.
    if (! log.claimPublication())
        return; // one publication is already queued and will show this text too

    juce::MessageManager::callAsync ([this, token = alive]
    {
        if (! token->load())
            return;
        log.publicationRan();
        if (! shuttingDown.load())
            publishDiagnostics();
    });
}

void MainWindow::publishDiagnostics()
{
    // Only the sanitized text ever leaves the controller.
    publishedDiagnostics = zarn::diagnostics::sanitizeDiagnosticsForExport (log.copy());
    ++diagnosticsPublications;
    showPublishedDiagnostics();
}

//==============================================================================
ui::copy::PlatformFacts MainWindow::platformFacts() const
{
    ui::copy::PlatformFacts facts;
    facts.deviceConnected = liveConnected;
    facts.liveRunning = liveRunning;
    // The scanner guards itself; its getter reads the settings file on first use.
    ui::fillPluginFacts (facts, const_cast<PluginScanner&> (pluginScanner).getIntegrationRows());
    facts.products[ui::copy::EDIT].editBridgeInstalled = editBridgeInstalled.load();
    facts.unfinishedChanges = heldClipsSize.load();
    facts.editBridgeFileAvailable = bundledBridgeFile().isDirectory();
    if (alignProblem.isNotEmpty())
    {
        facts.products[ui::copy::ALIGN].pluginProblem = ui::copy::plainPluginProblem (alignProblem);
        if (alignProblem.containsIgnoreCase ("VocAlign"))
            facts.products[ui::copy::ALIGN].pluginName = "VocAlign";
    }
    return facts;
}

void MainWindow::publishMenuLine()
{
    juce::String line;
    // A transient text holds until its expiry; after that it is cleared and the line is rebuilt
    // from platform facts.
    if (transientMenuText.isNotEmpty() && clock.nowMs() < transientMenuExpiryMs)
    {
        line = transientMenuText;
    }
    else
    {
        transientMenuText = {};
        line = ui::copy::menuLine (platformFacts());
    }

    menuLine = line;
    if (statusCallback)
        statusCallback (line);
    if (panelsAvailableCallback)
        panelsAvailableCallback (liveConnected);
    refreshViewStatus();
}

void MainWindow::setTransientMenuStatus (const juce::String& text)
{
    transientMenuText = text;
    // The text lasts 20000 ms, and the timer fires at 20500 ms, after that expiry has passed, so
    // the republish shows the normal line.
    transientMenuExpiryMs = clock.nowMs() + 20000;
    publishMenuLine();
    // A later text restarts the count; its expiry is later than the earlier one's anyway.
    transientMenuTimer->startTimer (20500);
}

void MainWindow::setStatusCallback (std::function<void (const juce::String&)> callback)
{
    statusCallback = std::move (callback);
    publishMenuLine();
}

void MainWindow::setPanelsAvailableCallback (std::function<void (bool)> callback)
{
    panelsAvailableCallback = std::move (callback);
    // A new callback is called at once with the current connection state.
    if (panelsAvailableCallback)
        panelsAvailableCallback (liveConnected);
}

//==============================================================================
void MainWindow::showHelperWindow()
{
    if (shuttingDown.load())
        return;

    if (! isOnDesktop())
        addToDesktop();

    juce::BorderSize<int> frame; // zero while the native frame is unknown
    if (auto* peer = getPeer())
        if (auto known = peer->getFrameSizeIfPresent())
            frame = *known;
    // Limits are for the content and widened by the frame. For example, a frame 2 px left and
    // right gives a minimum width of 922.
    setResizeLimits (920 + frame.getLeftAndRight(), 600 + frame.getTopAndBottom(),
                     1360 + frame.getLeftAndRight(), 900 + frame.getTopAndBottom());

    // The window is centred only when no content is set.
    if (getContentComponent() == nullptr)
        centreWithSize (980, 680);

    // Checked on showing, so the window opens with a current liveRunning.
    checkLiveProcess();

    takeApplicationFocus();
    setVisible (true);
    toFront (true);
}

void MainWindow::closeButtonPressed()
{
    setVisible (false);
    removeFromDesktop();
    yieldApplicationFocusIfNoVisibleWindowsDeferred();
    if (! shuttingDown.load() && canAutoQuit())
        quitApplication();
}

void MainWindow::activatePreferredWindow()
{
    if (shuttingDown.load())
        return;

    // Focus goes first to the edit editor, then to the diagnostics window, then to this window if
    // it is visible.
    if (editModule != nullptr && editModule->focusEditor())
        return;
    if (isDiagnosticsWindowVisible())
        diagnosticsWindow->toFront (true);
    else if (isVisible())
        toFront (true);
}
