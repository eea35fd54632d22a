/*
 * Provides the status item as a tray icon through JUCE's SystemTrayIconComponent, created only
 * when an X display is reachable and some program owns its tray selection. The icon is drawn once
 * at construction. setMenu only stores the entries; each mouse press builds a fresh pop-up from
 * them and reports the chosen id through onEntryChosen.
 */
#include "platform/StatusBar.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <X11/Xlib.h>

namespace zarn::platform
{
namespace
{
juce::Image statusIcon()
{
    // A 44 x 44 template image: a dark "Z" on transparency, as menu-bar icons are drawn.
    juce::Image image (juce::Image::ARGB, 44, 44, true);
    // The Z is one open path from top left to top right, down to bottom left and across to bottom
    // right, stroked with square caps and mitred corners.
    juce::Graphics g (image);
    g.setColour (juce::Colours::black);
    juce::Path z;
    z.startNewSubPath (10.0f, 10.0f);
    z.lineTo (34.0f, 10.0f);
    z.lineTo (10.0f, 34.0f);
    z.lineTo (34.0f, 34.0f);
    g.strokePath (z, juce::PathStrokeType (5.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::square));
    return image;
}

class TrayStatusBar final : public StatusBar,
                            private juce::SystemTrayIconComponent
{
public:
    explicit TrayStatusBar (const juce::String& tooltip)
    {
        auto icon = statusIcon();
        setIconImage (icon, icon);
        setIconTooltip (tooltip);
    }

    void setMenu (const std::vector<StatusMenuEntry>& newEntries) override { entries = newEntries; }
    void setTooltip (const juce::String& text) override { setIconTooltip (text); }

private:
    void mouseDown (const juce::MouseEvent&) override
    {
        juce::PopupMenu menu;
        for (auto& entry : entries)
        {
            if (entry.separator)
            {
                menu.addSeparator();
                continue;
            }
            juce::PopupMenu::Item item (entry.title);
            // Entries with id 0 share one non-zero sentinel id so their title still shows; they
            // are always disabled, and the callback drops that id.
            item.itemID = entry.id != 0 ? entry.id : 0x7fff0000; // a titled line needs a non-zero id
            item.isEnabled = entry.enabled && entry.id != 0;
            if (entry.keyEquivalent.isNotEmpty())
                item.shortcutKeyDescription = "Ctrl+" + entry.keyEquivalent.toUpperCase();
            menu.addItem (item);
        }

        // The menu is asynchronous; the SafePointer makes the callback do nothing if the component
        // was deleted before the choice, and a chosen value of 0 means dismissed.
        juce::Component::SafePointer<juce::Component> self (this);
        menu.showMenuAsync (juce::PopupMenu::Options(), [this, self] (int chosen)
        {
            if (self != nullptr && chosen > 0 && chosen != 0x7fff0000 && onEntryChosen)
                onEntryChosen (chosen);
        });
    }

    std::vector<StatusMenuEntry> entries;
};
} // namespace

bool desktopHasSystemTray()
{
    auto* display = ::XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;

    // The tray selection is named per screen, e.g. screen 0 gives "_NET_SYSTEM_TRAY_S0"; passing
    // True asks for an existing atom only, so a missing one yields None.
    auto name = "_NET_SYSTEM_TRAY_S" + juce::String (DefaultScreen (display));
    auto atom = ::XInternAtom (display, name.toRawUTF8(), True);
    const bool owned = atom != None && ::XGetSelectionOwner (display, atom) != None;
    ::XCloseDisplay (display);
    return owned;
}

std::unique_ptr<StatusBar> createSystemStatusBar (const juce::String& tooltip)
{
    if (! desktopHasSystemTray())
        return nullptr;

    return std::make_unique<TrayStatusBar> (tooltip);
}
} // namespace zarn::platform
