/*
 * Implements an expandable block whose state lives in expanded. toggle, which the button calls,
 * flips the state, updates the arrow and the text's visibility, lays out the children and then
 * raises onToggle. A negative expandedContentHeight means the block shows its own text label; 0 or
 * more means the owner places the content and only its height is reported.
 */
#include "ui/Disclosure.h"

#include <cmath>

namespace ui
{
Disclosure::Disclosure (juce::String caption) : label (std::move (caption))
{
    button.getProperties().set ("flatChrome", true);
    button.setWantsKeyboardFocus (true);
    button.setMouseClickGrabsKeyboardFocus (false);
    button.onClick = [this] { toggle(); };
    addAndMakeVisible (button);

    textLabel.setFont (font::monospaced());
    textLabel.setJustificationType (juce::Justification::topLeft);
    textLabel.setMinimumHorizontalScale (1.0f);
    setTextRole (textLabel, TextRole::secondary);
    addChildComponent (textLabel);

    refreshButtonText();
}

void Disclosure::setLabel (juce::String newLabel)
{
    label = std::move (newLabel);
    refreshButtonText();
}

void Disclosure::refreshButtonText()
{
    // The arrow prefix differs between the expanded and collapsed states, and the caption follows
    // it.
    const auto arrow = juce::String (juce::CharPointer_UTF8 (expanded ? "\xe2\x96\xbe  " : "\xe2\x96\xb8  "));
    button.setButtonText (arrow + label);
}

void Disclosure::setText (const juce::String& text)
{
    textLabel.setText (text, juce::dontSendNotification);
    // The text stays hidden while collapsed or empty.
    textLabel.setVisible (expanded && text.isNotEmpty());
}

int Disclosure::preferredHeight() const
{
    if (! expanded)
        return 28;
    if (expandedContentHeight >= 0)
        return expandedContentHeight + 40;
    // In own-text mode each line takes its line height plus 3, with at least one line even when
    // empty, plus 44 for the button and gap. For example, three lines at a 16-pixel line height
    // give 3 × 19 + 44 = 101.
    const int lines = std::max (1, juce::StringArray::fromLines (textLabel.getText()).size());
    return lines * (lineHeight (textLabel.getFont()) + 3) + 44;
}

void Disclosure::toggle()
{
    expanded = ! expanded;
    refreshButtonText();
    textLabel.setVisible (expanded && textLabel.getText().isNotEmpty());
    resized();
    if (onToggle)
        onToggle();
}

void Disclosure::appearanceChanged()
{
    setTextRole (textLabel, TextRole::secondary);
    repaint();
}

void Disclosure::resized()
{
    const int w = getWidth(), h = getHeight();
    // The button is only as wide as its caption in the secondary font plus 8, capped at the
    // component's width.
    const int textW = (int) std::ceil (font::secondary().getStringWidthFloat (button.getButtonText())) + 8;
    button.setBounds (0, 0, std::min (w, textW), std::min (h, 28));
    // The text label is placed only in own-text mode, 12 pixels below the 28-pixel button, and
    // fills the rest of the height.
    if (expanded && expandedContentHeight < 0)
    {
        const int b = std::min (h, 28);
        const int g = std::min (h - b, 12);
        textLabel.setBounds (0, b + g, w, h - b - g);
    }
}
} // namespace ui
