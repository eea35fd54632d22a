/*
 * Keeps a status-bar menu as its own vector of entries and mirrors it to a platform status bar
 * when one exists. install stores five callbacks indexed by Action, builds the entry list once and
 * asks the factory for a status bar. setStatus and setPanelsAvailable edit that list and resend it
 * whole through showMenu. Menu choices come through onEntryChosen into perform, which checks the
 * range and the entry's enabled flag before calling the stored callback. remove drops the status
 * bar, entries and callbacks, so later edits do nothing until the next install.
 */
#include "app/StatusItemController.h"

#include "platform/ApplicationFocus.h"
#include "shared/Product.h"

namespace
{
const juce::String productName (zarn::product::name);

// Replaces every "%@" with the product name, so "About %@" becomes "About " followed by the name.
juce::String withProductName (const char* format)
{
    return juce::String (format).replace ("%@", productName);
}
} // namespace

StatusItemController::StatusItemController()
    : StatusItemController ([] { return zarn::platform::createSystemStatusBar (productName); })
{
}

StatusItemController::StatusItemController (StatusBarFactory statusBarFactory)
    : factory (std::move (statusBarFactory))
{
}

StatusItemController::~StatusItemController()
{
    remove();
}

bool StatusItemController::install (Callback openAlign, Callback openEdit, Callback openRuntimeWindow,
                                    Callback about, Callback quit)
{
    // A repeat install keeps the first callbacks and status bar.
    if (installed)
        return true;

    callbacks[openAlignPanel] = std::move (openAlign);
    callbacks[openEditPanel] = std::move (openEdit);
    callbacks[openRuntime] = std::move (openRuntimeWindow);
    callbacks[showAbout] = std::move (about);
    callbacks[quitApp] = std::move (quit);

    yieldApplicationFocus();

    // Built once: an install that finds a status bar later shows the status line and the
    // panel items as the controller last set them.
    if (entries.empty())
    {
        using Entry = zarn::platform::StatusMenuEntry;
        entries = {
            Entry { none, "Starting", false, false, {} },
            Entry { none, {}, true, true, {} },
            Entry { openAlignPanel, "Open ALIGN", true, false, {} },
            Entry { openEditPanel, "Open EDIT", true, false, {} },
            Entry { none, {}, true, true, {} },
            Entry { openRuntime, withProductName ("Open %@"), true, false, {} },
            Entry { none, {}, true, true, {} },
            Entry { showAbout, withProductName ("About %@"), true, false, {} },
            Entry { quitApp, withProductName ("Quit %@"), true, false, "q" },
        };
    }

    if (factory)
        statusBar = factory();

    // Without a status bar the callbacks and entries stay, and installed stays false so a later
    // install retries.
    if (statusBar == nullptr)
        return false;

    statusBar->setTooltip (productName);
    statusBar->onEntryChosen = [this] (int action) { perform (action); };
    installed = true;
    showMenu();
    return true;
}

void StatusItemController::setStatus (const juce::String& text)
{
    if (entries.empty())
        return;

    auto line = text.trim();
    // A 100-character line keeps its first 77 characters and gains the UTF-8 suffix; a line of
    // exactly 78 stays whole.
    if (line.length() > 78)
        line = line.substring (0, 77) + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
    if (line.isEmpty())
        line = productName;

    entries.front().title = line;
    showMenu();
}

void StatusItemController::setPanelsAvailable (bool available)
{
    if (entries.empty())
        return;

    // Both lookups find an entry, since a non-empty list is always the one install built.
    entryFor (openAlignPanel)->enabled = available;
    entryFor (openEditPanel)->enabled = available;
    showMenu();
}

void StatusItemController::remove()
{
    statusBar.reset();
    entries.clear();
    installed = false;
    for (auto& callback : callbacks)
        callback = nullptr;
}

void StatusItemController::perform (int action)
{
    // Keeps the index inside callbacks[6] and rejects none, so 0, -1 or 6 do nothing.
    if (action <= none || action > quitApp)
        return;

    auto* entry = entryFor (action);
    if (entry == nullptr || ! entry->enabled)
        return;

    // A copy: the callback may remove the item.
    if (auto callback = callbacks[action])
        callback();
}

zarn::platform::StatusMenuEntry* StatusItemController::entryFor (int action)
{
    for (auto& entry : entries)
        if (entry.id == action && ! entry.separator)
            return &entry;
    return nullptr;
}

void StatusItemController::showMenu()
{
    if (statusBar != nullptr)
        statusBar->setMenu (entries);
}
