#pragma once

// An expandable block: a flat toggle button with an arrow and a caption, and under it
// either its own monospaced text or content that the owner places (expandedContentHeight
// 0 or more). The owner re-lays out in onToggle. Message thread only.

#include "shared/Fonts.h"
#include "shared/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace ui
{
class Disclosure : public juce::Component
{
public:
    explicit Disclosure (juce::String label);

    std::function<void()> onToggle;

    void setLabel (juce::String newLabel);
    void setText (const juce::String& text);
    void setExpandedContentHeight (int height) { expandedContentHeight = height; }
    /** 28 collapsed; expanded: the owner's content height + 40, or the text's lines. */
    int preferredHeight() const;
    bool isExpanded() const noexcept { return expanded; }
    /** Flips the state, as a click on the button does. */
    void toggle();
    void appearanceChanged();

    juce::TextButton& getButton() noexcept { return button; }
    const juce::Label& getTextLabel() const noexcept { return textLabel; }

    void resized() override;

private:
    void refreshButtonText();

    juce::String label;
    juce::TextButton button;
    juce::Label textLabel;
    bool expanded = false;
    int expandedContentHeight = -1;
};
} // namespace ui
