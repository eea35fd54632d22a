// The EDIT editor commands of the device: "editEditors" lists the ARA editors EDIT can use,
// "editSelectEditor" chooses one for this Live Set. The worker waits; the list and the
// choice are made on the message thread, where the candidate list belongs.
#include "app/MainWindow.h"

#include "discovery/IntegrationChoice.h"

namespace
{
// Readiness is decided entirely by the discovery check, so the editor list and the session choice
// use one rule.
bool isUsableEditEditor (const DiscoveredPlugin& plugin)
{
    return zarn::discovery::isReadyEditEditor (plugin);
}
} // namespace

// The Set's stored selection wins only when a candidate with that id is usable here; otherwise the
// application's choice is used, and nullopt results when neither yields a plugin.
std::optional<MainWindow::EditEditorChoice> MainWindow::editEditorForSession()
{
    juce::String selection;
    {
        // The selection is copied under the lock so that the candidate scan below runs without
        // holding it.
        const juce::ScopedLock held (editEditorSelectionLock);
        selection = editEditorSelection;
    }

    // The Set's own choice when it is usable here, else the application's choice.
    std::optional<DiscoveredPlugin> chosen;
    if (selection.isNotEmpty())
        for (const auto& candidate : editEditorCandidates())
            if (candidate.integrationId == selection && isUsableEditEditor (candidate))
            {
                chosen = candidate;
                break;
            }
    if (! chosen.has_value())
        chosen = chooseEditPlugin();
    if (! chosen.has_value())
        return std::nullopt;

    EditEditorChoice choice;
    choice.id = chosen->integrationId;
    // An empty display name falls back to the plugin description's name; the bundle likewise falls
    // back from fileOrIdentifier to the discovered path.
    choice.name = chosen->name.isNotEmpty() ? chosen->name : chosen->description.name;
    choice.version = zarn::discovery::displayVersion (*chosen);
    choice.bundle = juce::File (chosen->description.fileOrIdentifier.isNotEmpty() ? chosen->description.fileOrIdentifier : chosen->path);
    // The ARA class comes first from the macOS catalog row; only when that leaves it empty is the
    // runtime ARA editor search consulted.
    if (const auto* row = zarn::discovery::findCatalogEntry (choice.id.toStdString(), zarn::platform::PlatformId::macOS))
        choice.araClass = juce::String (std::string (row->araValidationClass));
    if (choice.araClass.isEmpty())
        if (const auto found = araEditorSearch.find (choice.id))
            choice.araClass = found->araClass;
    return choice;
}

bool MainWindow::editEditorChangeAllowed() const
{
    // The editor may change only when no EDIT session is open, no warped preparation is running
    // and no replacement is waiting for Live's result.
    return editModule != nullptr && ! editModule->hasSession() && ! warpedPreparation.isBusy() && ! replacementAwaitingLive.load();
}

void MainWindow::fillEditEditors (bridge::CommandResponse& reply)
{
    juce::Array<juce::var> editors;
    juce::StringArray kept;
    for (const auto& candidate : editEditorCandidates())
    {
        // Each integrationId is listed once, and the first usable EDIT candidate with it wins, so
        // later duplicates are skipped.
        if (candidate.module != zarn::platform::ModuleId::edit || ! isUsableEditEditor (candidate) || kept.contains (candidate.integrationId))
            continue;
        kept.add (candidate.integrationId);
        auto object = juce::DynamicObject::Ptr (new juce::DynamicObject());
        object->setProperty ("id", candidate.integrationId);
        object->setProperty ("name", candidate.name.isNotEmpty() ? candidate.name : candidate.description.name);
        object->setProperty ("version", zarn::discovery::displayVersion (candidate));
        object->setProperty ("tested", ! candidate.untested);
        editors.add (juce::var (object.get()));
    }
    reply.editors = editors;
    // This reports the effective editor, which may be the application's default rather than the
    // Set's stored selection.
    if (const auto chosen = editEditorForSession())
        reply.selectedEditor = chosen->id;
    reply.editorChangeAllowed = editEditorChangeAllowed();
}

bridge::CommandResponse MainWindow::editEditorsCommand (const bridge::CommandRequest& request)
{
    auto base = editReplyBase (request);
    // The job writes into a heap copy it co-owns, so a job that finishes after a timed-out hop
    // still has somewhere to write, while the timeout path returns the untouched base.
    auto shared = std::make_shared<bridge::CommandResponse> (base);
    auto job = [this, shared, request]
    {
        auto& reply = *shared;
        if (request.cmd == "editSelectEditor")
        {
            const auto id = request.integrationId.trim();
            juce::String current;
            {
                const juce::ScopedLock held (editEditorSelectionLock);
                current = editEditorSelection;
            }
            // Re-selecting the current editor is accepted even during a session; a real change is
            // refused, but the refusal still carries the editor list.
            if (id != current && ! editEditorChangeAllowed())
            {
                reply.error = "Close Session to change the editor.";
                fillEditEditors (reply);
                return;
            }
            if (id.isNotEmpty())
            {
                bool usable = false;
                for (const auto& candidate : editEditorCandidates())
                    usable = usable || (candidate.integrationId == id && candidate.module == zarn::platform::ModuleId::edit && isUsableEditEditor (candidate));
                // An id that is not a usable EDIT editor here clears the Set's selection, so the
                // default applies, and the reply stays not-ok.
                if (! usable)
                {
                    {
                        const juce::ScopedLock held (editEditorSelectionLock);
                        editEditorSelection.clear();
                    }
                    publishEditIntegration();
                    reply.error = "The editor this Set uses is not ready here. Using the default.";
                    fillEditEditors (reply);
                    return;
                }
            }
            {
                const juce::ScopedLock held (editEditorSelectionLock);
                editEditorSelection = id;
            }
            publishEditIntegration();
            // makeDefault applies only to a non-empty id, re-checks that a change is allowed, and
            // skips the write when that id is already the default.
            if (request.makeDefault && id.isNotEmpty() && editEditorChangeAllowed()
                && pluginScanner.getDefaultIntegration (zarn::platform::ModuleId::edit) != id)
            {
                setEditDefault (id);
            }
        }
        // A plain "editEditors" request reaches here directly and succeeds with just the list.
        reply.ok = true;
        fillEditEditors (reply);
    };

    juce::String hopError;
    if (! runEditHop (std::move (job), editLimits.editorsMs, hopError))
    {
        base.error = "EDIT timed out reading the editors.";
        return base;
    }
    return *shared;
}
