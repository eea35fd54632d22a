// The controller's discovery pipeline: one pass per start of the "VST3 scan" thread (the
// EDIT Bridge test, a pending custom location, the scan, a hand-added editor and the ARA
// editor search), then on the message thread the ALIGN choice through the engine, the EDIT
// publishing, the runtime registry's integrations and the log that starts with the
// working-folder description.
#include "app/MainWindow.h"

#include "shared/Product.h"

using zarn::platform::CompatibilityStatus;
using zarn::platform::IntegrationState;
using zarn::platform::ModuleId;

namespace
{
// Converts by the string's explicit byte length rather than stopping at a terminator; used for the
// engine descriptor's id and version.
juce::String fromUtf8 (const std::string& text) { return juce::String::fromUTF8 (text.data(), (int) text.size()); }
} // namespace

// Gives one path named "Zarn EDIT Bridge.vst3" under each root from
// PluginScanner::standardSearchRoots, in that order; run only asks whether any of them is an
// existing folder.
juce::Array<juce::File> MainWindow::editBridgeInstallCandidates()
{
    // The system's VST3 folders first, then the user's.
    juce::Array<juce::File> candidates;
    for (const auto& root : PluginScanner::standardSearchRoots())
        candidates.add (root.getChildFile ("Zarn EDIT Bridge.vst3"));
    return candidates;
}

// Starts a background pass on this object's thread, or leaves a running pass to pick up the new
// request; called by each request method and by handleAsyncUpdate when a search or manual add is
// still pending.
void MainWindow::startDiscoveryPass()
{
    // Once shutdown has begun no pass starts, so requests made then are never served.
    if (shuttingDown.load())
        return;

    if (isThreadRunning())
    {
        // A pass that has taken every request and triggered its update only has to return;
        // one still working picks the request up or its update starts the next pass.
        if (! discoveryPassEnded.load())
            return;
        // discoveryPassEnded is set only as run's last step, so this join waits at most for the
        // thread to return and then lets it be started again.
        waitForThreadToExit (-1);
    }

    // The editor search keeps its lists beside the discovery cache.
    if (araEditorSearch.listFile() == juce::File())
        araEditorSearch.setStorageFolder (pluginScanner.getCacheFile().getParentDirectory());

    // Cleared before the thread starts so a request arriving during this pass sees it as still
    // working and returns instead of joining it.
    discoveryPassEnded.store (false);
    startThread();
}

//==============================================================================
void MainWindow::run()
{
    if (threadShouldExit())
        return;

    // The bridge counts as installed when any candidate path is a directory; a plain file with the
    // bundle's name does not count.
    bool bridgeFound = false;
    for (const auto& candidate : editBridgeInstallCandidates())
        if (candidate.isDirectory())
        {
            bridgeFound = true;
            break;
        }
    editBridgeInstalled.store (bridgeFound);

    heldClipCount (true);

    juce::String locationId;
    juce::File locationBundle;
    {
        // The pending location is read and cleared in one locked step, so a request made during
        // the pass is either taken whole now or left whole for the next pass.
        const juce::ScopedLock sl (discoveryLock);
        if (pendingLocationSet)
        {
            locationId = pendingLocationId;
            locationBundle = pendingLocationBundle;
            pendingLocationId = {};
            pendingLocationBundle = juce::File();
            pendingLocationSet = false;
        }
    }

    if (locationId.isNotEmpty())
    {
        juce::String error;
        // A rejected location does not stop the pass; its error is stored for handleAsyncUpdate to
        // report as PLUGIN-LOCATION and the scan still runs.
        if (! pluginScanner.setCustomLocation (locationId, locationBundle, error))
        {
            const juce::ScopedLock sl (discoveryLock);
            locationError = error;
        }
    }

    // exchange reads and clears the rescan flag together, so a request arriving later sets it
    // again for the next pass; a new custom location forces a full scan even without a rescan
    // request.
    const bool force = rescanRequested.exchange (false) || locationId.isNotEmpty();
    pluginScanner.scan (force);

    juce::File manualEditor;
    {
        const juce::ScopedLock sl (discoveryLock);
        // Swapped out under the same lock requestAddAraEditor writes it under, so each queued
        // bundle is taken exactly once.
        manualEditor = pendingManualEditor;
        pendingManualEditor = juce::File();
    }

    juce::String message;
    // When the thread is asked to exit the taken bundle is dropped without being added.
    if (manualEditor != juce::File() && ! threadShouldExit())
    {
        juce::String error;
        zarn::plugins::FoundAraEditor editor;
        // On success the message describes the editor addManual filled in; on failure it is the
        // error text itself.
        message = araEditorSearch.addManual (manualEditor, error, &editor) ? zarn::discovery::manualAddMessage (editor) : error;
    }

    // exchange consumes the search request; if a manual add also ran in this pass, the search's
    // message replaces the add's.
    if (searchRequested.exchange (false) && ! threadShouldExit())
    {
        // Bundles the scanner already knows are excluded so the search does not report them again;
        // plugins with an empty path add no exclusion.
        juce::StringArray excluded;
        for (const auto& plugin : pluginScanner.getPlugins())
            if (plugin.path.isNotEmpty())
                excluded.add (plugin.path);

        // Restarting the throttle at the search's start means its first progress report is timed
        // from now, not from an earlier search.
        searchProgressThrottle.restart (juce::Time::getMillisecondCounter());
        const auto outcome = araEditorSearch.search (PluginScanner::standardSearchRoots(), excluded,
                                                     [this] (int done, int total) { reportSearchProgress (done, total); });
        message = zarn::discovery::searchResultMessage (outcome);
    }

    // An empty message leaves any unread earlier message in searchMessage untouched.
    if (message.isNotEmpty())
    {
        const juce::ScopedLock sl (discoveryLock);
        searchMessage = message;
    }

    // A request that arrived during the pass keeps its busy flag for the pass that serves it.
    if (! searchRequested.load())
        searchBusy.store (false);
    {
        // addBusy is cleared only when no further bundle was queued during the pass, checked under
        // the lock requestAddAraEditor holds while queueing.
        const juce::ScopedLock sl (discoveryLock);
        if (pendingManualEditor == juce::File())
            addBusy.store (false);
    }

    // Marked ended before the update is posted, so startDiscoveryPass called from the handler
    // joins this thread and starts a new pass rather than returning.
    discoveryPassEnded.store (true);
    if (! threadShouldExit() && ! shuttingDown.load())
        triggerAsyncUpdate();
}

// Only reports the throttle admits are stored; each replaces the previous unread line, and the
// message thread shows the newest one at its next async update.
void MainWindow::reportSearchProgress (int done, int total)
{
    // Called from the search's pool threads at once; the throttle's stamp is atomic.
    if (! searchProgressThrottle.admit (done, total, juce::Time::getMillisecondCounter()))
        return;
    {
        const juce::ScopedLock sl (discoveryLock);
        searchProgressText = zarn::discovery::searchProgressLine (done, total);
    }
    triggerAsyncUpdate();
}

// Reads and clears a text shared with the discovery thread in one locked step, so each text is
// handed over at most once; an empty result means nothing new arrived.
juce::String MainWindow::takeDiscoveryText (juce::String& member)
{
    const juce::ScopedLock sl (discoveryLock);
    auto text = member;
    member = {};
    return text;
}

//==============================================================================
void MainWindow::handleAsyncUpdate()
{
    if (shuttingDown.load())
        return;

    // Counts every update that gets past the shutdown check, including those that stop at the busy
    // check below.
    ++discoveryUpdates;

    bool passWanted = false;
    {
        const juce::ScopedLock sl (discoveryLock);
        // A search or manual add queued after the pass had already taken its requests starts
        // another pass here; if a pass is still working, startDiscoveryPass simply returns.
        passWanted = searchRequested.load() || pendingManualEditor != juce::File();
    }
    if (passWanted)
        startDiscoveryPass();

    // While an operation, a replacement or an uncertain ALIGN result is outstanding, only the page
    // model is rebuilt; the pass's error, message and progress texts stay stored for a later
    // update.
    if (operationGate.isBusy() || replacementAwaitingLive.load() || replacementBeingFinalised.load() || hasUncertainAlignResult())
    {
        // The ALIGN choice and the background results wait for a later update.
        applyDiscoveryUi();
        return;
    }

    runHostPipeline();
    applyDiscoveryUi();

    // A location error also keeps setIdleStatus from running at the end, so this error status
    // stays visible.
    const auto failedLocation = takeDiscoveryText (locationError);
    if (failedLocation.isNotEmpty())
        setErrorStatus ("PLUGIN-LOCATION", failedLocation, failedLocation);

    const auto message = takeDiscoveryText (searchMessage);
    const auto progress = takeDiscoveryText (searchProgressText);
    // lastSearchProgress keeps the newest progress line after the shared text has been cleared.
    if (progress.isNotEmpty())
        lastSearchProgress = progress;
    // A message wins over a progress line; a finished search or add can change the editor list, so
    // EDIT is published again before the page is rebuilt.
    if (message.isNotEmpty())
    {
        discoveryMessage = message;
        publishEditIntegration();
        applyDiscoveryUi();
    }
    else if (progress.isNotEmpty())
    {
        discoveryMessage = progress;
        applyDiscoveryUi();
    }

    // A complete Guide and Dub waiting for the engine are loaded with the chosen integration.
    bool reloadFailed = false;
    const auto session = liveBridgeServer.getSession();
    // Reloads only with no ALIGN problem, one Guide and exactly one Dub with no extra Dubs, and
    // both files still present on disk.
    if (alignProblem.isEmpty() && session.hasGuide && session.hasDub && session.extraDubs.empty()
        && sessionGuideFile (session).existsAsFile() && sessionDubFile (session).existsAsFile())
    {
        juce::String sentence;
        // A sample-rate mismatch is reported before the engine is asked to reload anything.
        if (! checkSessionSampleRates (session, sentence))
        {
            setErrorStatus ("AUDIO-RATE", sentence, sentence);
            reloadFailed = true;
        }
        else if (! reloadAraFromLiveSession (session))
        {
            setErrorStatus ("VOCALIGN-LOAD", "VocAlign could not load the Guide and Dub. Set Guide and Set Dub again.",
                            alignEngine != nullptr ? alignEngine->status() : juce::String());
            reloadFailed = true;
        }
    }

    updateClipRows();
    refreshWorkflow();
    // Idle status is set only when neither error was raised in this update, so an error status is
    // not overwritten.
    if (! reloadFailed && failedLocation.isEmpty())
        setIdleStatus();
}

void MainWindow::runHostPipeline()
{
    // EDIT is published before the ALIGN choice, and both follow the working-file setup.
    setupWorkingFiles();
    publishEditIntegration();

    auto* engine = alignEngine.get();
    // The engine is in use only with a selected integration plus an active session, visible editor
    // or busy gate; only then is the runtime's ALIGN state left as it was.
    const bool engineInUse = engine != nullptr && engine->hasSelectedIntegration()
                             && (engine->hasActiveSession() || isPluginEditorVisible() || operationGate.isBusy());
    if (! engineInUse)
    {
        // The runtime connection is marked as starting only while no live connection exists.
        if (! liveConnected)
            liveBridgeServer.setRuntimeConnection (zarn::platform::RuntimeConnectionState::starting);
        // Until chooseAlignIntegration publishes its result the runtime sees no ALIGN integration,
        // with unknown compatibility.
        liveBridgeServer.setRuntimeAlignIntegration ({}, {}, IntegrationState::none, CompatibilityStatus::unknown,
                                                     "ALIGN integration scan is starting.");
    }

    // The log starts with the working-folder description and a blank line, then the scanner's
    // list; chooseAlignIntegration appends its result and writes the whole log.
    auto logText = workingFolders.describe() + "\r\n\r\n"
                   + zarn::discovery::discoveryLogText (pluginScanner.getPlugins(), pluginScanner.usedCache(),
                                                        pluginScanner.getScanGeneration());
    chooseAlignIntegration (logText);
}

void MainWindow::chooseAlignIntegration (juce::String& logText)
{
    const auto choice = choosePlugin();
    // With no qualified ALIGN plugin the report is logged, and the runtime default becomes the
    // saved default or, when none is saved, vocAlignProId.
    if (! choice)
    {
        const auto report = zarn::discovery::missingAlignReport (pluginScanner.getIntegrationRows(), zarn::product::name);
        logText << report.logText;
        setLog (logText);
        alignProblem = report.problem;
        alignProblemHint = report.hint;
        const auto saved = pluginScanner.getDefaultIntegration (ModuleId::align);
        liveBridgeServer.setRuntimeDefaultIntegration (ModuleId::align, saved.isNotEmpty() ? saved : juce::String (zarn::align::vocAlignProId));
        liveBridgeServer.setRuntimeAlignIntegration (report.integrationId, report.version, report.state, report.compatibility, report.failure);
        return;
    }

    auto* engine = alignEngine.get();
    if (engine == nullptr)
    {
        // Without an engine the runtime keeps the unknown state runHostPipeline published.
        logText << "\nALIGN engine adapter is unavailable.";
        setLog (logText);
        alignProblem = "ALIGN engine is unavailable";
        alignProblemHint = "Restart Zarn, then try Align again.";
        return;
    }

    const auto identifier = choice->description.fileOrIdentifier;
    const bool inUse = engine->hasActiveSession() || isPluginEditorVisible() || operationGate.isBusy();
    // A different choice is not applied while the engine is in use; it is only logged, and
    // alignProblem keeps its earlier value.
    if (inUse && engine->selectedPluginIdentifier() != identifier)
    {
        logText << "\nA scan found a different qualified default, but the active ALIGN session was preserved.";
        setLog (logText);
        return;
    }

    // Switching plugins tears down the editor and session first, so the old plugin's state is not
    // carried into the new selection.
    if (engine->selectedPluginIdentifier() != identifier)
    {
        destroyPluginEditor();
        engine->resetSession();
    }

    juce::String error;
    if (! engine->selectIntegration (*choice, error))
    {
        logText << "\nThe selected integration was rejected by the ALIGN adapter: " << error;
        setLog (logText);
        alignProblem = "The selected ALIGN integration is not ready";
        alignProblemHint = error;
        // A rejected selection is published with no id or version, as loadFailed and rejected.
        liveBridgeServer.setRuntimeAlignIntegration ({}, {}, IntegrationState::loadFailed, CompatibilityStatus::rejected, error);
        return;
    }

    const auto descriptor = engine->descriptor();
    const auto id = fromUtf8 (descriptor.integrationId);
    const auto version = fromUtf8 (descriptor.qualifiedVersion);
    logText << "Trying: " << choice->name << "\r\n"
            << "Identity: " << id << "  version=" << version << "\r\n"
            << "Factory/document/instance: deferred until Guide + Dub.";

    const auto saved = pluginScanner.getDefaultIntegration (ModuleId::align);
    // If the saved default differs from the chosen id, the chosen id is saved as the new default;
    // a failed save is only logged and the choice still stands.
    if (saved.isNotEmpty() && saved != id)
    {
        logText << "\r\nSaved ALIGN default was unavailable; using the qualified fallback " << id << " for new sessions.";
        juce::String saveError;
        if (! pluginScanner.setDefaultIntegration (ModuleId::align, id, saveError))
            logText << "\r\nCould not persist the fallback default: " << saveError;
    }

    setLog (logText);
    alignProblem = {};
    alignProblemHint = {};
    liveBridgeServer.setRuntimeDefaultIntegration (ModuleId::align, id);
    // Clears any earlier problem text and publishes the engine's own id, version, state and
    // compatibility, with the scanner's failure text for the choice.
    liveBridgeServer.setRuntimeAlignIntegration (id, version, descriptor.state, descriptor.compatibility, choice->failure);
}

void MainWindow::publishEditIntegration()
{
    // With no ready choice the runtime's EDIT default is cleared and the integration is reported
    // as notDetected.
    const auto choice = chooseEditPlugin();
    if (! choice)
    {
        liveBridgeServer.setRuntimeDefaultIntegration (ModuleId::edit, {});
        liveBridgeServer.setRuntimeEditIntegration ({}, {}, IntegrationState::notDetected, CompatibilityStatus::unknown,
                                                    "No qualified EDIT editor is ready for new sessions.");
        return;
    }

    liveBridgeServer.setRuntimeDefaultIntegration (ModuleId::edit, choice->integrationId);
    liveBridgeServer.setRuntimeEditIntegration (choice->integrationId, zarn::discovery::displayVersion (*choice), choice->state,
                                                choice->compatibility, choice->failure);
}

//==============================================================================
std::optional<DiscoveredPlugin> MainWindow::choosePlugin() const
{
    auto& scanner = const_cast<PluginScanner&> (pluginScanner);
    return zarn::discovery::chooseAlignPlugin (scanner.getPlugins(), scanner.getDefaultIntegration (ModuleId::align));
}

std::vector<DiscoveredPlugin> MainWindow::editEditorCandidates() const
{
    return zarn::discovery::editEditorCandidates (pluginScanner.getPlugins(), araEditorSearch.editors());
}

std::optional<DiscoveredPlugin> MainWindow::chooseEditPlugin() const
{
    auto& scanner = const_cast<PluginScanner&> (pluginScanner);
    const auto savedDefault = scanner.getDefaultIntegration (ModuleId::edit);
    juce::String selection;
    {
        // Read under editSelectionLock because publishEditDefault and applyDiscoveryUi write this
        // selection.
        const juce::ScopedLock sl (editSelectionLock);
        selection = editQualificationSelection;
    }
    return zarn::discovery::chooseEditPlugin (scanner.getPlugins(), editEditorCandidates(), savedDefault, selection);
}

juce::String MainWindow::integrationDisplayName (const juce::String& integrationId, juce::String& version) const
{
    return zarn::discovery::integrationDisplayName (const_cast<PluginScanner&> (pluginScanner).getIntegrationRows(), integrationId,
                                                    version);
}

zarn::discovery::WorkflowSafety MainWindow::currentWorkflowSafety() const
{
    // The gate's current operation is passed as an int alongside the uncertain result, pending
    // replacement and editor visibility.
    return zarn::discovery::workflowSafety (hasUncertainAlignResult(), replacementAwaitingLive.load(), isPluginEditorVisible(),
                                            (int) operationGate.current());
}
