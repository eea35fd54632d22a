/*
 * Draws JUCE's stock controls in the palette's colours and keeps them in step with the system's
 * light or dark setting. The constructor registers for dark-mode changes, then rebuilds the
 * palette and copies its slots into the colour table. The destructor removes that listener. On
 * each system change, unless an appearance override is set, it rebuilds, copies and notifies. Some
 * drawing methods read palette slots directly; others read the colour table that applyPalette
 * filled. TextButtons that carry the flat-chrome property skip the background and get smaller,
 * left-aligned, secondary-coloured text.
 */
#include "shared/AbletonLookAndFeel.h"

namespace ui
{
namespace
{
juce::Font regular14() { return font::make (font::resolvedFace(), 14.0f, 0, 0.0f); }

// Only the property's presence counts; its value is never read.
bool isFlat (const juce::Component& c) { return c.getProperties().contains (flatChromeProperty); }

// Example: a 1-by-1 area reduced by 0.75 clamps to 0 by 0 instead of going negative.
juce::Rectangle<float> reduced (juce::Rectangle<float> r, float d)
{
    return { r.getX() + d, r.getY() + d, juce::jmax (0.0f, r.getWidth() - 2.0f * d), juce::jmax (0.0f, r.getHeight() - 2.0f * d) };
}

/** Focused: 2 thick, inset 1, focus colour; otherwise 1 thick, inset 0.5, the given colour. */
void drawFieldOutline (juce::Graphics& g, int w, int h, bool focused, juce::Colour idle)
{
    if (focused)
    {
        g.setColour (colour (slot::focus));
        // A 2-wide stroke centred 1 in from each edge covers 0 to 2, so the focus ring stays
        // inside the component.
        g.drawRoundedRectangle (1.0f, 1.0f, (float) w - 2.0f, (float) h - 2.0f, 2.0f, 2.0f);
    }
    else
    {
        g.setColour (idle);
        g.drawRoundedRectangle (0.5f, 0.5f, (float) w - 1.0f, (float) h - 1.0f, 2.0f, 1.0f);
    }
}
} // namespace

AbletonLookAndFeel::AbletonLookAndFeel()
{
    // The listener is registered before the palette is first built; the destructor must remove it
    // again.
    juce::Desktop::getInstance().addDarkModeSettingListener (this);
    rebuildPalette();
    applyPalette();
}

AbletonLookAndFeel::~AbletonLookAndFeel()
{
    juce::Desktop::getInstance().removeDarkModeSettingListener (this);
}

void AbletonLookAndFeel::applyPalette()
{
    struct Entry
    {
        int id;
        int slotIndex;
    };
    const Entry table[] = {
        { juce::ResizableWindow::backgroundColourId, slot::windowBackground },
        { juce::DocumentWindow::textColourId, slot::textPrimary },
        { juce::Label::textColourId, slot::textPrimary },
        { juce::TextButton::buttonColourId, slot::buttonSurface },
        { juce::TextButton::buttonOnColourId, slot::selectedSurface },
        { juce::TextButton::textColourOffId, slot::textPrimary },
        { juce::TextButton::textColourOnId, slot::textPrimary },
        { juce::TextEditor::backgroundColourId, slot::fieldBackground },
        { juce::TextEditor::textColourId, slot::textPrimary },
        { juce::TextEditor::outlineColourId, slot::strongOutline },
        { juce::TextEditor::focusedOutlineColourId, slot::focus },
        { juce::TextEditor::highlightedTextColourId, slot::textPrimary },
        { juce::ComboBox::backgroundColourId, slot::fieldBackground },
        { juce::ComboBox::textColourId, slot::textPrimary },
        { juce::ComboBox::outlineColourId, slot::strongOutline },
        { juce::ComboBox::arrowColourId, slot::textSecondary },
        { juce::PopupMenu::backgroundColourId, slot::panelSurface },
        { juce::PopupMenu::textColourId, slot::textPrimary },
        { juce::PopupMenu::highlightedBackgroundColourId, slot::selectedSurface },
        { juce::PopupMenu::highlightedTextColourId, slot::textPrimary },
        { juce::ScrollBar::backgroundColourId, slot::windowBackground },
        { juce::ScrollBar::thumbColourId, slot::strongOutline },
        { juce::CaretComponent::caretColourId, slot::focus },
        { juce::HyperlinkButton::textColourId, slot::accent },
        { juce::TooltipWindow::backgroundColourId, slot::panelSurface },
        { juce::TooltipWindow::textColourId, slot::textPrimary },
        { juce::TooltipWindow::outlineColourId, slot::border },
    };
    // Each table entry copies one palette slot into one JUCE colour id, so a call after a palette
    // rebuild refreshes every listed control.
    for (const auto& e : table)
        setColour (e.id, colour (e.slotIndex));
    // Labels always get a transparent background, whatever the palette holds.
    setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::TextEditor::highlightColourId, colour (slot::focus).withAlpha ((juce::uint8) 71));
}

bool AbletonLookAndFeel::areScrollbarButtonsVisible() { return false; }
int AbletonLookAndFeel::getDefaultScrollbarWidth() { return 10; }

void AbletonLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar&, int x, int y, int w, int h, bool vertical,
                                        int thumbStart, int thumbSize, bool over, bool down)
{
    g.setColour (colour (slot::windowBackground));
    g.fillRect (x, y, w, h);
    // The thumb is at least 32 long even when JUCE asks for less, and 6 thick centred across the
    // bar: a width of 10 puts it 2 in from x.
    const float length = (float) juce::jmax (thumbSize, 32);
    const auto thumb = vertical ? juce::Rectangle<float> ((float) x + (float) (w - 6) / 2.0f, (float) thumbStart, 6.0f, length)
                                : juce::Rectangle<float> ((float) thumbStart, (float) y + (float) (h - 6) / 2.0f, length, 6.0f);
    g.setColour (colour (over || down ? slot::textSecondary : slot::strongOutline));
    g.fillRoundedRectangle (thumb, 2.0f);
}

void AbletonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                               bool highlighted, bool down)
{
    // Flat buttons draw no background or outline; only their text is drawn.
    if (isFlat (button))
        return;
    const auto area = reduced (button.getLocalBounds().toFloat(), 0.75f);
    const bool enabled = button.isEnabled();
    // Disabled buttons never show hover or press fills.
    if (enabled && (down || highlighted))
    {
        g.setColour (colour (down ? slot::pressedFill : slot::hoverFill));
        g.fillRect (area);
    }
    int outline = enabled ? slot::strongOutline : slot::divider;
    // Keyboard focus on the button or a child overrides the outline with the accent colour.
    if (button.hasKeyboardFocus (true))
        outline = slot::accent;
    g.setColour (colour (outline));
    g.drawRect (area, 1.5f);
}

juce::Font AbletonLookAndFeel::getTextButtonFont (juce::TextButton&, int) { return font::button(); }

void AbletonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const bool flat = isFlat (button);
    // Flat buttons use a regular 13 face; others use the shared button font.
    const auto f = flat ? font::make (font::resolvedFace(), 13.0f, 0, 0.0f) : font::button();
    const auto ink = colour (! button.isEnabled() ? slot::textFaint : flat ? slot::textSecondary : slot::textPrimary);
    g.setFont (f);
    g.setColour (ink);

    auto text = button.getButtonText();
    auto area = button.getLocalBounds();
    const auto first = text[0];
    // The first code draws a right-pointing triangle, the other a downward one, each left-aligned
    // and vertically centred.
    if (flat && (first == 0x25B8 || first == 0x25BE))
    {
        // A disclosure marker: drawn as a shape, since the type family may lack the glyph.
        const float cy = (float) area.getCentreY();
        const float x = (float) area.getX() + 1.0f;
        juce::Path marker;
        if (first == 0x25B8)
            marker.addTriangle (x + 1.0f, cy - 4.0f, x + 6.0f, cy, x + 1.0f, cy + 4.0f);
        else
            marker.addTriangle (x, cy - 2.5f, x + 8.0f, cy - 2.5f, x + 4.0f, cy + 2.5f);
        g.fillPath (marker);
        // The text area skips the 9 wide marker plus two spaces' width, and the marker character
        // and its following blanks are dropped from the text.
        area.removeFromLeft (juce::roundToInt (9.0f + f.getStringWidthFloat ("  ")));
        text = text.substring (1).trimStart();
    }
    g.drawText (text, area, flat ? juce::Justification::centredLeft : juce::Justification::centred, false);
}

void AbletonLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int w, int h, juce::TextEditor& editor)
{
    g.setColour (editor.findColour (juce::TextEditor::backgroundColourId));
    g.fillRect (0, 0, w, h);
}

void AbletonLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int w, int h, juce::TextEditor& editor)
{
    drawFieldOutline (g, w, h, editor.hasKeyboardFocus (true), editor.findColour (juce::TextEditor::outlineColourId));
}

void AbletonLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                            bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                            const juce::String& text, const juce::String& shortcutKeyText,
                                            const juce::Drawable* icon, const juce::Colour* textColour)
{
    // Separators, submenus, icons and shortcut text fall back to JUCE's stock drawing; only plain
    // items are drawn here.
    if (isSeparator || hasSubMenu || icon != nullptr || shortcutKeyText.isNotEmpty())
    {
        LookAndFeel_V4::drawPopupMenuItem (g, area, isSeparator, isActive, isHighlighted, isTicked, hasSubMenu, text,
                                           shortcutKeyText, icon, textColour);
        return;
    }

    auto r = area.reduced (1);
    r.setSize (juce::jmax (0, r.getWidth()), juce::jmax (0, r.getHeight()));
    if (isHighlighted && isActive)
    {
        g.setColour (findColour (juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRect (r);
    }
    const auto text_ = textColour != nullptr ? *textColour : findColour (juce::PopupMenu::textColourId);

    auto rest = r;
    // A 12 margin, a 16 tick column and an 8 gap are taken from the left, each capped at the width
    // left, so a narrow row never goes negative.
    rest.removeFromLeft (juce::jmin (12, rest.getWidth()));
    const auto tickColumn = rest.removeFromLeft (juce::jmin (16, rest.getWidth()));
    rest.removeFromLeft (juce::jmin (8, rest.getWidth()));

    if (isTicked)
    {
        const float cx = (float) tickColumn.getCentreX(), cy = (float) r.getCentreY();
        juce::Path tick;
        tick.startNewSubPath (cx - 5.0f, cy);
        tick.lineTo (cx - 1.5f, cy + 3.5f);
        tick.lineTo (cx + 5.0f, cy - 3.5f);
        // An active ticked item draws its tick in the accent colour; an inactive one uses the text
        // colour at half alpha.
        g.setColour (isActive ? colour (slot::accent) : text_.withMultipliedAlpha (0.5f));
        g.strokePath (tick, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    rest.removeFromRight (juce::jmin (12, rest.getWidth()));
    g.setFont (regular14());
    g.setColour (isActive ? text_ : text_.withMultipliedAlpha (0.5f));
    // Text is fitted to one line and may shrink with no lower scale limit.
    g.drawFittedText (text, rest, juce::Justification::centredLeft, 1, 0.0f);
}

juce::Font AbletonLookAndFeel::getPopupMenuFont() { return regular14(); }

void AbletonLookAndFeel::drawComboBox (juce::Graphics& g, int w, int h, bool, int, int, int, int, juce::ComboBox& box)
{
    g.setColour (colour (slot::fieldBackground));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) w, (float) h, 2.0f);
    const bool enabled = box.isEnabled();
    drawFieldOutline (g, w, h, box.hasKeyboardFocus (true), colour (enabled ? slot::strongOutline : slot::border));

    // The chevron is 8 wide and 4 tall, centred 18 in from the right edge and halfway down.
    const float cx = (float) w - 18.0f, cy = (float) h / 2.0f;
    juce::Path chevron;
    chevron.startNewSubPath (cx - 4.0f, cy - 2.0f);
    chevron.lineTo (cx, cy + 2.0f);
    chevron.lineTo (cx + 4.0f, cy - 2.0f);
    g.setColour (colour (enabled ? slot::textSecondary : slot::textFaint));
    g.strokePath (chevron, juce::PathStrokeType (1.5f));
}

juce::Font AbletonLookAndFeel::getComboBoxFont (juce::ComboBox&) { return regular14(); }

void AbletonLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The label runs from 10 in to 34 short of the right edge, which keeps it clear of the
    // chevron.
    label.setBounds (10, 0, box.getWidth() - 44, box.getHeight());
    label.setFont (regular14());
    // A scale of 1 stops the label squeezing its text horizontally.
    label.setMinimumHorizontalScale (1.0f);
}

void AbletonLookAndFeel::darkModeSettingChanged()
{
    // An override fixes the appearance, so system changes are ignored while one is set.
    if (appearanceOverride().has_value())
        return;
    rebuildPalette();
    applyPalette();
    // Listeners are told only after the colour table holds the new palette.
    notifyAppearanceChanged();
}
} // namespace ui
