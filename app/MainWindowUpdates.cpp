// The update check's side of the controller: the checker created at its place in the
// construction, the model the Updates page shows, the device's push, and the two links.
#include "app/MainWindow.h"

#include "bridge/JsonValue.h"
#include "shared/Product.h"
#include "storage/DataRoots.h"

void MainWindow::createUpdateChecker()
{
    juce::String note;
    // resolveManifestUrl may leave a note, which is logged once the checker exists.
    const auto address = zarn::updates::UpdateChecker::resolveManifestUrl (zarn::product::updateManifestUrl, note);
    // The checker keeps its state in update-check.json under the application data root.
    updateChecker = std::make_unique<zarn::updates::UpdateChecker> (
        zarn::storage::applicationDataRoot().getChildFile ("update-check.json"), address, zarn::product::version,
        clock, zarn::updates::UpdateChecker::Limits());
    if (note.isNotEmpty())
        appendLog ("\n" + note);

    // Both hooks are set before start, so the first result already reaches the log and the view.
    updateChecker->onLog = [this] (const juce::String& line) { appendLog ("\n" + line); };
    updateChecker->onChanged = [this] { refreshUpdates(); };
    updateChecker->start();
}

zarn::updates::UpdateChecker::State MainWindow::getUpdateState() const
{
    // Without a checker, a default State is returned.
    return updateChecker != nullptr ? updateChecker->getState() : zarn::updates::UpdateChecker::State();
}

void MainWindow::refreshUpdates()
{
    const auto state = getUpdateState();
    const bool offered = state.kind == zarn::updates::UpdateChecker::State::updateAvailable;

    ui::UpdateModel model;
    model.kind = state.kind;
    model.checking = state.checking;
    model.lastChecked = state.lastChecked;
    if (offered)
    {
        model.version = state.version;
        model.summary = state.summary;
        model.hasNotes = state.notesUrl.isNotEmpty();
        model.requirements = "Needs " + state.minimumOs + " or later and " + state.minimumLive + " or later.";
    }
    updateModel = model;
    if (mainView != nullptr)
        mainView->setUpdateModel (updateModel);

    const auto available = offered ? state.version : juce::String();
    // The device gets a push only when the offered version changes; losing an offer becomes an
    // empty string and is pushed too.
    if (available == lastPushedUpdateVersion)
        return;

    lastPushedUpdateVersion = available;
    liveBridgeServer.setUpdateAvailable (available);

    auto* push = new juce::DynamicObject();
    // The var holds the DynamicObject by reference count and frees it when the var goes.
    juce::var message (push);
    push->setProperty ("v", 1);
    push->setProperty ("ok", true);
    push->setProperty ("cmd", "updateState");
    push->setProperty ("push", true);
    push->setProperty ("updateAvailable", available);
    liveBridgeServer.sendPush (bridge::writeJsonLine (message));
}

void MainWindow::checkForUpdates()
{
    if (updateChecker != nullptr && ! shuttingDown.load())
        updateChecker->checkNow();
}

void MainWindow::openUpdateDownloadPage()
{
    openUpdateAddress (getUpdateState().downloadUrl);
}

void MainWindow::openUpdateReleaseNotes()
{
    openUpdateAddress (getUpdateState().notesUrl);
}

void MainWindow::openUpdateAddress (const juce::String& address)
{
    // The manifest's links are checked when it is read; this keeps anything else from
    // ever reaching the browser.
    if (! address.startsWith ("https://"))
        return;

    // An openUrl option takes the place of the default browser.
    if (options.openUrl)
        options.openUrl (address);
    else
        juce::URL (address).launchInDefaultBrowser();
}
