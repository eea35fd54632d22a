#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <juce_core/juce_core.h>

namespace zarn::platform
{
/** One entry of the status menu as the platform shows it. */
struct StatusMenuEntry
{
    int id = 0;                 // 0 for a separator or an item without an action
    juce::String title;
    bool enabled = true;
    bool separator = false;
    juce::String keyEquivalent; // shown with the command modifier; empty for none
};

/** The system's status-bar item: an icon with a menu. The menu's contents are the caller's
    model; the item shows them and reports the chosen entry's id. Message thread only. */
class StatusBar
{
public:
    virtual ~StatusBar() = default;

    /** Shows the entries the next time the menu opens. */
    virtual void setMenu (const std::vector<StatusMenuEntry>& entries) = 0;
    virtual void setTooltip (const juce::String& text) = 0;

    /** Raised with the id of the entry the user chose. */
    std::function<void (int)> onEntryChosen;
};

/** The desktop's status-bar item: a tray icon with a pop-up menu where the desktop has a
    system tray, otherwise nullptr (the application keeps working without it). */
std::unique_ptr<StatusBar> createSystemStatusBar (const juce::String& tooltip);

/** True when an X display is reachable and some program owns its system tray. */
bool desktopHasSystemTray();
} // namespace zarn::platform
