// The controller's side of the main view: the view created at its place in the
// construction, its callbacks wired to the controller's methods, the connection line, the
// Overview and the problems refreshed with every menu line, the technical text published
// into it, and the Diagnostics window that Ctrl+Shift+D opens.
#include "app/MainWindow.h"

#include "platform/ApplicationFocus.h"

void MainWindow::createMainView()
{
    mainView = std::make_unique<ui::HelperMainView>();
    // The technical field exists only while the window is shown.
    mainView->setWindowOpen (false);
}

void MainWindow::wireViewCallbacks()
{
    auto& view = *mainView;
    view.onOpenAlignPanel = [] { requestPanelOpen(); };
    view.onOpenEditPanel = [] { requestEditPanelOpen(); };
    view.onShowDiagnostics = [this] { showDiagnosticsWindow(); };
    view.onCheckForUpdates = [this] { checkForUpdates(); };
    view.onOpenDownloadPage = [this] { openUpdateDownloadPage(); };
    view.onOpenReleaseNotes = [this] { openUpdateReleaseNotes(); };
    view.setDiagnosticsText (publishedDiagnostics);
    refreshViewStatus();
}

void MainWindow::refreshViewStatus()
{
    if (mainView == nullptr)
        return;

    const auto facts = platformFacts();
    if (liveConnected)
        mainView->setConnectionStatus (ui::StatusIndicator::hint, "Connected to Live");
    else
        mainView->setConnectionStatus (ui::StatusIndicator::liveNotOpen,
                                       liveRunning ? "Add the Zarn device" : "Ableton Live is not open");
    mainView->setOverviewModel (ui::copy::overviewModel (facts));
    const bool claimed = liveConnected && deviceLease.getState().owner.isNotEmpty();
    mainView->setDiagnosticsModel (ui::copy::diagnosticsModel (facts, claimed));
}

void MainWindow::visibilityChanged()
{
    juce::DocumentWindow::visibilityChanged();
    if (mainView != nullptr)
        mainView->setWindowOpen (isVisible());
}

void MainWindow::showPublishedDiagnostics()
{
    if (mainView != nullptr)
        mainView->setDiagnosticsText (publishedDiagnostics);
    if (diagnosticsWindow != nullptr)
        diagnosticsWindow->setText (publishedDiagnostics);
}

void MainWindow::showDiagnosticsWindow()
{
    if (shuttingDown.load())
        return;

    if (diagnosticsWindow == nullptr)
    {
        diagnosticsWindow = std::make_unique<ui::DiagnosticsWindow>();
        diagnosticsWindow->onClose = [this]
        {
            // The window's own button is still on the stack: hide now, destroy next turn.
            diagnosticsWindow->setVisible (false);
            post ([this]
            {
                closeDiagnosticsWindow();
                yieldApplicationFocusIfNoVisibleWindowsDeferred();
                if (canAutoQuit())
                    quitApplication();
            });
        };
    }

    // Only the sanitized text is ever shown.
    diagnosticsWindow->setText (publishedDiagnostics);
    takeApplicationFocus();
    diagnosticsWindow->setVisible (true);
    diagnosticsWindow->toFront (true);
}

void MainWindow::closeDiagnosticsWindow()
{
    diagnosticsWindow.reset();
}
