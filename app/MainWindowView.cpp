// The controller's side of the main view: the view created at its place in the
// construction, its callbacks wired to the controller's methods, the connection line, the
// Overview and the problems refreshed with every menu line, the technical text published
// into it, the support report and the folders it reveals, and the Diagnostics window that
// Ctrl+Shift+D opens.
#include "app/MainWindow.h"

#include "platform/ApplicationFocus.h"
#include "shared/DiagnosticsExport.h"
#include "shared/Product.h"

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
    view.onOpenAlignEditor = [this] { openAlignEditorFromView(); };
    view.onExportAligned = [this] { exportAlignedFromView(); };
    view.onOpenEditPanel = [] { requestEditPanelOpen(); };
    view.onShowDiagnostics = [this] { showDiagnosticsWindow(); };
    view.onClearUnfinishedChanges = [this] { requestReleaseEditHolds(); };
    view.onFindEditBridge = [this] { revealBundledBridge(); };
    view.onCopySupportReport = [this] { copySupportReport(); };
    view.onShowAudioFiles = [this] { showAudioFiles(); };
    view.onSearchPlugins = [this] { requestPluginRescan(); };
    view.onChoosePluginLocation = [this] (const juce::String& id) { requestPluginLocation (id); };
    view.onUseStandardLocation = [this] (const juce::String& id) { useAutomaticPluginLocation (id); };
    view.onAlignDefaultChosen = [this] (const juce::String& id) { setAlignDefault (id); };
    view.onEditDefaultChosen = [this] (const juce::String& id) { setEditDefault (id); };
    view.onFindMoreEditors = [this] { requestAraEditorSearch(); };
    view.onAddEditor = [this] { chooseAraEditorToAdd(); };
    view.onRemoveEditor = [this] (const juce::String& id) { removeAddedAraEditor (id); };
    view.onTroubleshootingShown = [this] { refreshStorageInventory(); };
    view.onCheckForUpdates = [this] { checkForUpdates(); };
    view.onOpenDownloadPage = [this] { openUpdateDownloadPage(); };
    view.onOpenReleaseNotes = [this] { openUpdateReleaseNotes(); };
    refreshViewStatus();
    showPublishedDiagnostics();
}

void MainWindow::copySupportReport()
{
    // The same sanitized text as the Diagnostics window, taken fresh from the log.
    juce::SystemClipboard::copyTextToClipboard (zarn::diagnostics::sanitizeDiagnosticsForExport (log.copy()));
}

void MainWindow::showAudioFiles()
{
    const auto root = workingFolders.getRoot();
    if (root.isDirectory())
        fileRevealer (root);
}

void MainWindow::setFileRevealer (std::function<void (const juce::File&)> reveal)
{
    fileRevealer = reveal ? std::move (reveal) : [] (const juce::File& file) { file.revealToUser(); };
}

void MainWindow::openAlignEditorFromView()
{
    // The same guards, gate operation, import and reload as the device's "align": opening
    // the editor is what lets a Commit of this Guide and Dub through.
    bridge::CommandRequest request;
    request.cmd = "align";
    request.id = "view-" + juce::Uuid().toString();
    const auto reply = handleLiveBridgeAction (request, liveBridgeServer.getSession());
    if (! reply.ok)
        setErrorStatus ("ALIGN-EDITOR", reply.error, {});
    publishMenuLine(); // Export follows the aligned result
}

bool MainWindow::hasAlignedResult() const
{
    return alignEngine != nullptr && alignedSessionKey.isNotEmpty()
           && alignedSessionKey == alignSessionKey (liveBridgeServer.getSession());
}

void MainWindow::exportAlignedFromView()
{
    if (shuttingDown.load() || quitRequested.load())
        return;
    if (operationGate.isBusy())
        setErrorStatus ("EXPORT", "ALIGN is busy. Wait for the current operation to finish, then export again.", {});
    else if (! hasAlignedResult())
        setErrorStatus ("EXPORT", "Open VocAlign with the Guide and Dub first, then export.", {});
    else
        exportAlignedAudio();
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
    mainView->setAlignEnabled (liveConnected);
    mainView->setExportEnabled (hasAlignedResult());

    const auto snapshot = liveBridgeServer.getRuntimeSnapshot();
    const bool claimed = snapshot.lease.held;
    auto model = ui::copy::diagnosticsModel (facts, claimed);
    model.technical = "Platform " + juce::String (zarn::product::version) + "\nProtocol 1\nRuntime lifecycle "
                      + juce::String (snapshot.lifecycleId) + "\nState revision " + juce::String ((juce::uint64) snapshot.revision)
                      + "\nDevice " + (claimed ? "claimed" : "waiting");
    mainView->setDiagnosticsModel (model);
    if (model.technical != technicalLines)
    {
        technicalLines = model.technical;
        showPublishedDiagnostics();
    }
}

void MainWindow::visibilityChanged()
{
    juce::DocumentWindow::visibilityChanged();
    if (mainView != nullptr)
        mainView->setWindowOpen (isVisible());
}

void MainWindow::showPublishedDiagnostics()
{
    // "Technical details" leads with the runtime's facts; the window and the support report
    // keep the log alone.
    if (mainView != nullptr)
        mainView->setDiagnosticsText (technicalLines + "\n\n" + publishedDiagnostics);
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

void MainWindow::showAlignClipRows()
{
    if (mainView == nullptr)
        return;

    const auto show = [] (ui::ClipRow& row, const zarn::align::ClipRowModel& model)
    {
        using State = zarn::align::ClipRowModel::State;
        switch (model.state)
        {
            case State::empty: row.setEmpty(); break;
            case State::busy:  row.setBusy (model.text); break;
            case State::error: row.setError (model.text); break;
            case State::clip:
                row.setClip (model.name, model.secondName, model.seconds);
                row.setWaveform (model.waveform);
                break;
        }
    };

    auto& page = mainView->getAlignPage();
    show (page.guideRow, alignClipRows.guide);
    show (page.dubRow, alignClipRows.dub);
    page.setExtraDubRowCount ((int) alignClipRows.extraDubs.size());
    for (size_t i = 0; i < alignClipRows.extraDubs.size(); ++i)
        show (page.getExtraDubRow ((int) i), alignClipRows.extraDubs[i]);
}
