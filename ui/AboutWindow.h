#pragma once

// The About window: the application icon, name and version, the help and support links and
// the legal line. The application object creates it once, on first use, and keeps it until
// shutdown; closing only hides it. Its colours are those of the palette at construction.
// Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace ui
{
class AboutWindow : public juce::DocumentWindow
{
public:
    AboutWindow();
    ~AboutWindow() override;

    void closeButtonPressed() override;

    class Content : public juce::Component
    {
    public:
        Content();

        void paint (juce::Graphics&) override;
        void resized() override;

        juce::ImageComponent icon;
        juce::Label nameLabel;
        juce::Label versionLabel;
        juce::Label legalLabel;
        juce::HyperlinkButton helpLink;
        juce::HyperlinkButton supportLink;
    };

    Content& getContent() noexcept { return *content; }

    /** The application icon: the logo mark on the accent colour, at size x size pixels. */
    static juce::Image applicationIcon (int size);

private:
    std::unique_ptr<Content> content;
};
} // namespace ui
