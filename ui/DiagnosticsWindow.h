#pragma once

// The Diagnostics window: the sanitized technical log in a read-only monospaced field. The
// controller creates it on request, publishes the log into it and destroys it through
// onClose. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace ui
{
class DiagnosticsWindow : public juce::DocumentWindow
{
public:
    DiagnosticsWindow();
    ~DiagnosticsWindow() override;

    /** Raised by the close button; without it the window stays open. */
    std::function<void()> onClose;

    /** Replaces the whole text and puts the newest lines in view. */
    void setText (const juce::String& text);
    juce::String getText() const;

    void closeButtonPressed() override;

    class Content : public juce::Component
    {
    public:
        Content();
        void resized() override;

        juce::TextEditor editor;
    };

    Content& getContent() noexcept { return *content; }

private:
    std::unique_ptr<Content> content;
};
} // namespace ui
