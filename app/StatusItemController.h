#pragma once

#include "platform/StatusBar.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <vector>

/*  The application's permanent presence: one status-bar item whose menu shows the
    controller's one-line status, the two panel actions (enabled only while the Live device
    is connected), "Open Zarn", "About Zarn" and "Quit Zarn". The menu is a model of our
    own; the platform's status bar shows it where the desktop has one. Message thread only.
*/
class StatusItemController
{
public:
    enum Action : int
    {
        none = 0,
        openAlignPanel = 1,
        openEditPanel = 2,
        openRuntime = 3,
        showAbout = 4,
        quitApp = 5
    };

    using Callback = std::function<void()>;
    using StatusBarFactory = std::function<std::unique_ptr<zarn::platform::StatusBar>()>;

    /** The desktop's status bar. */
    StatusItemController();
    /** Any status bar (tests): the factory may give none. */
    explicit StatusItemController (StatusBarFactory factory);
    ~StatusItemController();

    /** Creates the item and its menu: true when the item exists (also when it already did;
        the callbacks given then are dropped), false when there is no status bar to show one.
        The menu model is built either way, so the application runs on without a tray and its
        actions still work through perform; a later install tries the status bar again. */
    bool install (Callback openAlignPanel, Callback openEditPanel, Callback openRuntime,
                  Callback showAbout, Callback quit);

    /** The status line: trimmed, cut to 77 characters and "…" when longer than 78, "Zarn"
        when empty. Nothing before the first install. */
    void setStatus (const juce::String& text);

    /** Enables or disables the two panel items together. */
    void setPanelsAvailable (bool available);

    /** Takes the item away and forgets everything; the destructor calls it. */
    void remove();

    /** The menu as it stands, in order; empty before the first install. */
    const std::vector<zarn::platform::StatusMenuEntry>& menu() const noexcept { return entries; }
    /** The item exists in a status bar. */
    bool isInstalled() const noexcept { return installed; }
    bool hasStatusBar() const noexcept { return statusBar != nullptr; }

    /** Raises the action of a menu entry, as choosing it does; disabled entries do nothing. */
    void perform (int action);

private:
    zarn::platform::StatusMenuEntry* entryFor (int action);
    void showMenu();

    StatusBarFactory factory;
    std::unique_ptr<zarn::platform::StatusBar> statusBar;
    std::vector<zarn::platform::StatusMenuEntry> entries;
    bool installed = false;
    Callback callbacks[6];

    JUCE_DECLARE_NON_COPYABLE (StatusItemController)
};
