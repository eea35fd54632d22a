// The Plug-Ins pages' model from the scanner, the editor search and the controller's
// discovery state, and the Troubleshooting page's storage inventory. Message thread.
#include "app/MainWindow.h"

#include "ui/StoragePageModel.h"

// Gathers scanner, editor search and controller state into one input record and rebuilds the page
// model from it and plugInsPageState; called after each request and each discovery update.
void MainWindow::applyDiscoveryUi()
{
    auto& scanner = pluginScanner;
    ui::PlugInsPageInputs in;
    in.rows = scanner.getIntegrationRows();
    in.plugins = scanner.getPlugins();
    in.editCandidates = editEditorCandidates();
    in.editors = araEditorSearch.editors();
    in.alignmentPlugins = araEditorSearch.alignmentPlugins();
    in.alignDefault = scanner.getDefaultIntegration (zarn::platform::ModuleId::align);
    in.editDefault = scanner.getDefaultIntegration (zarn::platform::ModuleId::edit);
    in.phase = scanner.getScanPhase();
    in.generation = scanner.getScanGeneration();
    in.lastInterruptedCandidate = scanner.getLastInterruptedCandidate();
    const auto facts = platformFacts();
    in.alignDetected = facts.products[ui::copy::ALIGN].pluginReady;
    in.editDetected = facts.products[ui::copy::EDIT].pluginReady;
    in.message = discoveryMessage;
    in.searchBusy = searchBusy.load();
    in.addBusy = addBusy.load();
    in.nowMs = (double) clock.steadyMs();
    in.now = juce::Time (clock.nowMs());

    // The controller's copy of a qualification selection served the request that set it.
    {
        const juce::ScopedLock sl (editSelectionLock);
        // Cleared after use: publishEditDefault has already passed it to chooseEditPlugin, so
        // later choices run without it.
        editQualificationSelection = {};
    }

    discoveryModel = ui::buildPlugInsPageModel (in, plugInsPageState);
    if (mainView != nullptr)
        mainView->setDiscoveryModel (discoveryModel);
    refreshViewStatus();
}

void MainWindow::refreshStorageInventory()
{
    const auto root = workingFolders.getRoot();
    if (! root.isDirectory())
    {
        // Without a working root the view gets a placeholder model and heldClips is left as it
        // was.
        storageModel = ui::missingStorageModel();
        if (mainView != nullptr)
            mainView->setStorageModel (storageModel);
        return;
    }

    const auto inventory = zarn::storage::takeInventory (root.getFullPathName().toStdString(), 200000);

    juce::Array<editrecovery::Hold> holds;
    juce::StringArray described;
    for (const auto& hold : editrecovery::listHolds (workingFolders.getEditFolder()))
    {
        holds.add (hold);
        described.add (editrecovery::describeHold (hold));
    }

    // Only a change in the number of holds counts as a change; swapping one hold for another
    // leaves the count, and no refresh is posted.
    const bool changed = holds.size() != heldClips.size();
    heldClips = holds;
    heldClipsSize.store (heldClips.size());
    if (changed)
        post ([this]
        {
            refreshEditActivity();
            refreshViewStatus();
        });

    storageModel = ui::storageModelFor (inventory, described, editResultUncertain.load());
    if (mainView != nullptr)
        mainView->setStorageModel (storageModel);
}
