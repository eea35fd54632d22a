#pragma once

// Draws JUCE's stock controls (text buttons, editors, combo boxes, pop-up menus, scroll bars,
// tooltips) in the palette. The application installs one as JUCE's default for its whole
// run; each plug-in view holds its own. Its construction makes the palette follow the
// system appearance. Message thread only.

#include "shared/Fonts.h"
#include "shared/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace ui
{
/** Component property: a TextButton carrying it is drawn flat (no background or outline). */
inline constexpr const char* flatChromeProperty = "flatChrome";

class AbletonLookAndFeel : public juce::LookAndFeel_V4, public juce::DarkModeSettingListener
{
public:
    AbletonLookAndFeel();
    ~AbletonLookAndFeel() override;

    /** Copies the palette in force into the look-and-feel's colour table. */
    void applyPalette();

    bool areScrollbarButtonsVisible() override;
    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isScrollbarVertical,
                        int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown) override;
    int getDefaultScrollbarWidth() override;
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;
    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    /** The system switched between light and dark: follows it unless an override is set. */
    void darkModeSettingChanged() override;
};
} // namespace ui
