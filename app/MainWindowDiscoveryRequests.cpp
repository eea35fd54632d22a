// The user's plug-in requests from the Plug-Ins and Default Plug-Ins pages: rescan, editor
// search, adding and removing an editor by hand, custom and automatic locations, and the
// ALIGN and EDIT defaults. The requests only set flags, pending values and settings; the
// discovery pass does the work. Message thread.
#include "app/MainWindow.h"

using zarn::discovery::WorkflowSafety;
using zarn::platform::IntegrationState;
using zarn::platform::ModuleId;

namespace
{
juce::String fromUtf8 (const std::string& text) { return juce::String::fromUTF8 (text.data(), (int) text.size()); }

// Checks only the extension, case-insensitively; whether the path is a folder is judged by the
// caller.
bool isVst3 (const juce::File& file) { return file.getFileExtension().equalsIgnoreCase (".vst3"); }
} // namespace

bool MainWindow::editorListRequestsIdle() const
{
    // Idle means no uncertain ALIGN result, no pending replacement, no visible plugin editor, no
    // busy gate and no open EDIT session; editor-list changes are refused otherwise.
    return ! hasUncertainAlignResult() && ! replacementAwaitingLive.load() && ! isPluginEditorVisible() && ! operationGate.isBusy()
           && ! (editModule != nullptr && editModule->hasSession());
}

void MainWindow::holdSearchBusy (double& until)
{
    // Sets the deadline 800 ms ahead on the steady clock and rebuilds the page so the busy hint
    // shows at once; the 850 ms timer fires after that deadline and rebuilds it again so the hint
    // can clear.
    until = (double) clock.steadyMs() + 800.0;
    applyDiscoveryUi();
    if (busyHintTimer == nullptr)
        busyHintTimer = clock.createTimer ([this, token = alive]
        {
            busyHintTimer->stopTimer();
            if (token->load() && ! shuttingDown.load())
                applyDiscoveryUi();
        });
    // A later request restarts the count; its deadline is the later one anyway.
    busyHintTimer->startTimer (850);
}

void MainWindow::requestPluginRescan()
{
    if (shuttingDown.load())
        return;
    rescanRequested.store (true);
    // The page state records that the user asked, and clears the previous result line before the
    // pass produces a new one.
    plugInsPageState.scanRequestedByUser = true;
    plugInsPageState.scanResultLine = {};
    holdSearchBusy (plugInsPageState.scanBusyUntil);
    startDiscoveryPass();
}

void MainWindow::requestAraEditorSearch()
{
    if (shuttingDown.load())
        return;
    // A refused search sets no flags, so no pass picks it up later.
    if (! editorListRequestsIdle())
    {
        setErrorStatus ("ARA-EDITOR-SEARCH-BUSY", "Close the EDIT session and finish the current work, then search again.",
                        "The ARA editor search is idle-only.");
        applyDiscoveryUi();
        return;
    }
    // Busy first: a pass that takes the request clears it only after it ran the search.
    searchBusy.store (true);
    searchRequested.store (true);
    holdSearchBusy (plugInsPageState.searchBusyUntil);
    startDiscoveryPass();
}

void MainWindow::requestAddAraEditor (const juce::File& bundle)
{
    // An empty file, such as a cancelled choice, is ignored.
    if (shuttingDown.load() || bundle == juce::File())
        return;
    if (! editorListRequestsIdle())
    {
        setErrorStatus ("ARA-EDITOR-ADD-BUSY", "Close the EDIT session and finish the current work, then add the editor.",
                        "Adding an ARA editor is idle-only.");
        applyDiscoveryUi();
        return;
    }
    // Set before the bundle is queued; run clears it only once no further bundle is waiting.
    addBusy.store (true);
    {
        const juce::ScopedLock sl (discoveryLock);
        // A second add before a pass takes the first replaces it.
        pendingManualEditor = bundle;
    }
    applyDiscoveryUi();
    startDiscoveryPass();
}

void MainWindow::openBundleChooser (const juce::String& title, std::function<void (const juce::File&)> chosen)
{
    // Bundles are shown as folders and can be chosen as such; cancelling does nothing.
    pluginFileChooser = std::make_unique<juce::FileChooser> (title, juce::File(), "*.vst3", true, true, mainView.get());
    const auto flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                       | juce::FileBrowserComponent::canSelectDirectories;
    pluginFileChooser->launchAsync (flags, [this, token = alive, chosen = std::move (chosen)] (const juce::FileChooser& chooser)
    {
        // Nothing is done if the window has been destroyed or is shutting down when the chooser
        // returns.
        if (! token->load() || shuttingDown.load())
            return;
        const auto result = chooser.getResult();
        // Cancelling gives an empty file, which is ignored.
        if (result != juce::File())
            chosen (result);
    });
}

void MainWindow::chooseAraEditorToAdd()
{
    if (shuttingDown.load())
        return;
    openBundleChooser ("Choose an ARA editor (.vst3)", [this] (const juce::File& chosen) { applyChosenAraEditor (chosen); });
}

void MainWindow::applyChosenAraEditor (const juce::File& chosen)
{
    // The bundle itself is judged by the editor search.
    if (isVst3 (chosen))
        requestAddAraEditor (chosen);
    else
        setErrorStatus ("ARA-EDITOR-TYPE", "Choose a .vst3 plug-in.", chosen.getFullPathName());
}

void MainWindow::removeAddedAraEditor (const juce::String& integrationId)
{
    // Removal is done right away rather than by a pass and has no idle check; EDIT is published
    // again so the runtime no longer offers the removed editor.
    araEditorSearch.removeManual (integrationId);
    publishEditIntegration();
    applyDiscoveryUi();
}

void MainWindow::requestPluginLocation (const juce::String& integrationId)
{
    if (shuttingDown.load())
        return;
    const auto safety = currentWorkflowSafety();
    // The location chooser opens only when the workflow is safe; otherwise the rejection reason is
    // shown and nothing is queued.
    if (safety != WorkflowSafety::safe)
    {
        setErrorStatus ("PLUGIN-LOCATION-BUSY", zarn::discovery::selectionRejection (safety),
                        "Custom plugin location changes are settings mutations and are idle-only.");
        return;
    }

    openBundleChooser ("Choose the exact VST3 bundle",
                       [this, integrationId] (const juce::File& chosen) { applyChosenPluginLocation (integrationId, chosen); });
}

void MainWindow::applyChosenPluginLocation (const juce::String& integrationId, const juce::File& chosen)
{
    // The idle test is not repeated: the user chose while nothing was running.
    if (! chosen.isDirectory() || ! isVst3 (chosen))
    {
        setErrorStatus ("PLUGIN-LOCATION-TYPE", "Choose the exact VST3 plug-in for this integration.", chosen.getFullPathName());
        return;
    }
    {
        // Handed to run through the pending fields; a second choice before a pass takes them
        // replaces the first.
        const juce::ScopedLock sl (discoveryLock);
        pendingLocationId = integrationId;
        pendingLocationBundle = chosen;
        pendingLocationSet = true;
    }
    rescanRequested.store (true);
    setStatus (ui::StatusIndicator::busy, "Checking the selected plugin location...");
    startDiscoveryPass();
}

void MainWindow::useAutomaticPluginLocation (const juce::String& integrationId)
{
    if (shuttingDown.load())
        return;
    const auto safety = currentWorkflowSafety();
    if (safety != WorkflowSafety::safe)
    {
        setErrorStatus ("PLUGIN-AUTOMATIC-BUSY", zarn::discovery::selectionRejection (safety), "Automatic-location reset is idle-only.");
        return;
    }
    juce::String error;
    // The automatic location is set directly; the rescan then rebuilds discovery with it.
    if (! pluginScanner.useAutomaticLocation (integrationId, error))
    {
        setErrorStatus ("PLUGIN-AUTOMATIC", error, error);
        return;
    }
    requestPluginRescan();
}

//==============================================================================
void MainWindow::setAlignDefault (const juce::String& integrationId)
{
    // Remembered so a failed activation can restore the earlier saved default.
    const auto previous = pluginScanner.getDefaultIntegration (ModuleId::align);
    juce::String error;
    if (! pluginScanner.setDefaultIntegration (ModuleId::align, integrationId, error))
    {
        setErrorStatus ("ALIGN-DEFAULT", error, error);
        applyDiscoveryUi();
        return;
    }

    auto* engine = alignEngine.get();
    // The new default is activated at once only while the engine is idle.
    if (engine != nullptr && ! engine->hasActiveSession() && ! isPluginEditorVisible() && ! operationGate.isBusy())
    {
        if (! selectCurrentIntegration (integrationId, error))
        {
            // An empty previous default is not written back, so the new default stays saved even
            // though the runtime default is reset to the empty previous one.
            if (previous.isNotEmpty())
            {
                juce::String ignored;
                pluginScanner.setDefaultIntegration (ModuleId::align, previous, ignored);
            }
            liveBridgeServer.setRuntimeDefaultIntegration (ModuleId::align, previous);
            setErrorStatus ("ALIGN-DEFAULT-ACTIVATE", error, error);
            applyDiscoveryUi();
            return;
        }
    }

    // Without an engine, or while it is in use, the default becomes active at the next choice.
    liveBridgeServer.setRuntimeDefaultIntegration (ModuleId::align, integrationId);
    applyDiscoveryUi();
}

// Refuses unless the workflow is safe, discovery is complete, a selectable ALIGN candidate with
// this id exists and the engine is idle; error holds the reason on each refusal.
bool MainWindow::selectCurrentIntegration (const juce::String& integrationId, juce::String& error)
{
    error = {};
    const auto safety = currentWorkflowSafety();
    if (safety != WorkflowSafety::safe)
    {
        error = zarn::discovery::selectionRejection (safety);
        return false;
    }
    if (pluginScanner.getScanPhase() != PluginScanner::phaseComplete)
    {
        error = "Wait for plugin discovery to finish before selecting an integration.";
        return false;
    }

    std::optional<DiscoveredPlugin> plugin;
    // Takes the first ALIGN candidate with this id that the owner may select.
    for (const auto& candidate : pluginScanner.getPlugins())
        if (candidate.integrationId == integrationId && candidate.module == ModuleId::align
            && zarn::discovery::isOwnerSelectableAlignCandidate (candidate))
        {
            plugin = candidate;
            break;
        }
    if (! plugin)
    {
        error = "Choose an installed VocAlign integration; untested versions remain clearly marked.";
        return false;
    }

    auto* engine = alignEngine.get();
    if (engine == nullptr)
    {
        error = "ALIGN engine adapter is unavailable.";
        return false;
    }
    if (engine->hasActiveSession() || isPluginEditorVisible())
    {
        error = "Integration change rejected while the current ALIGN session is active.";
        return false;
    }

    // A different plugin tears down the editor and session before selection, as in
    // chooseAlignIntegration.
    if (engine->selectedPluginIdentifier() != plugin->description.fileOrIdentifier)
    {
        destroyPluginEditor();
        engine->resetSession();
    }
    if (! engine->selectIntegration (*plugin, error))
        return false;

    const auto descriptor = engine->descriptor();
    const auto id = fromUtf8 (descriptor.integrationId);
    const auto version = fromUtf8 (descriptor.qualifiedVersion);
    // Published with no failure text, then read back from the runtime snapshot.
    liveBridgeServer.setRuntimeAlignIntegration (id, version, descriptor.state, descriptor.compatibility, {});
    const auto snapshot = liveBridgeServer.getRuntimeSnapshot();
    // Success needs the snapshot's integrationId and integrationName to equal the descriptor's
    // integrationId and qualifiedVersion; any mismatch is reported as unacknowledged.
    if (snapshot.align.integrationId == descriptor.integrationId && snapshot.align.integrationName == descriptor.qualifiedVersion)
        return true;
    error = "The runtime did not acknowledge the integration change.";
    return false;
}

void MainWindow::publishEditDefault (const juce::String& integrationId, const juce::String& qualificationSelection)
{
    {
        const juce::ScopedLock sl (editSelectionLock);
        // Stored before publishing, because publishEditIntegration reaches chooseEditPlugin, which
        // reads this selection.
        editQualificationSelection = qualificationSelection;
    }
    liveBridgeServer.setRuntimeDefaultIntegration (ModuleId::edit, integrationId);
    publishEditIntegration();
}

// Ids starting with "ara." are editors found by the search; any other id is looked up among the
// scanner's EDIT rows.
void MainWindow::setEditDefault (const juce::String& integrationId)
{
    const auto safety = currentWorkflowSafety();
    if (safety != WorkflowSafety::safe)
    {
        setErrorStatus ("EDIT-DEFAULT-BUSY", zarn::discovery::selectionRejection (safety), "EDIT editor selection is idle-only.");
    }
    else if (pluginScanner.getScanPhase() != PluginScanner::phaseComplete)
    {
        setErrorStatus ("EDIT-DEFAULT-SCAN", "Wait for plugin discovery to finish before choosing an EDIT editor.",
                        "EDIT editor selection requires a ready discovery pass.");
    }
    else if (integrationId.startsWith ("ara."))
    {
        bool available = false;
        // The found editor must still be among the candidates and be ready; otherwise it is
        // reported as no longer available.
        for (const auto& candidate : editEditorCandidates())
            if (candidate.integrationId == integrationId && zarn::discovery::isReadyEditEditor (candidate))
            {
                available = true;
                break;
            }

        juce::String error;
        if (! available)
            setErrorStatus ("EDIT-DEFAULT", "That editor is no longer available.", "That editor is no longer available.");
        else if (pluginScanner.setFoundEditDefault (integrationId, error))
            publishEditDefault (integrationId, {});
        else
            setErrorStatus ("EDIT-DEFAULT", error, error);
    }
    else
    {
        std::optional<DiscoveredPlugin> row;
        for (const auto& candidate : pluginScanner.getIntegrationRows())
            if (candidate.integrationId == integrationId && candidate.module == ModuleId::edit)
            {
                row = candidate;
                break;
            }

        // The catalog is looked up, for macOS, only when a matching EDIT row exists.
        const auto* entry = row ? zarn::discovery::findCatalogEntry (integrationId.toStdString(), zarn::platform::PlatformId::macOS) : nullptr;
        // The qualification path applies to a row with an id and a path whose catalog entry is
        // launch-visible and whose state is detectedUnqualified, experimental or loadFailed; any
        // other row is saved as a plain default.
        const bool qualification = row && row->integrationId.isNotEmpty() && row->path.isNotEmpty() && entry != nullptr
                                   && entry->launchVisible
                                   && (row->state == IntegrationState::detectedUnqualified || row->state == IntegrationState::experimental
                                       || row->state == IntegrationState::loadFailed);
        juce::String error;
        if (qualification)
        {
            if (pluginScanner.setEditQualificationIntegration (integrationId, error))
                publishEditDefault (integrationId, integrationId);
            else
                setErrorStatus ("EDIT-QUALIFICATION-SELECTION", error, error);
        }
        else if (pluginScanner.setDefaultIntegration (ModuleId::edit, integrationId, error))
            publishEditDefault (integrationId, {});
        else
            setErrorStatus ("EDIT-DEFAULT", error, error);
    }
    // The page is rebuilt after every branch, refusals included.
    applyDiscoveryUi();
}
