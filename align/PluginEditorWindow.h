#pragma once

/*  The window of the hosted alignment plug-in's editor. It owns the editor
    component (or a placeholder label when the plug-in has none) and shows the
    instance it was built for; the instance must outlive the window, so its
    owner destroys the window before any instance goes. The close button only
    hides the window and then tells the owner. Message thread only. */

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>

namespace zarn::align
{
class PluginEditorWindow : public juce::DocumentWindow
{
public:
    static constexpr int minimumWidth = 400;
    static constexpr int minimumHeight = 120;

    PluginEditorWindow (juce::AudioPluginInstance& instance, std::function<void()> onClose);
    ~PluginEditorWindow() override;

    void closeButtonPressed() override;

    juce::AudioPluginInstance& getInstance() const noexcept { return instance; }
    bool hasPluginEditor() const noexcept { return hasEditor; }

    /** The engine's instance generation that the window was built for. */
    std::uint64_t instanceGeneration = 0;

    std::function<void()> onClose;

private:
    juce::AudioPluginInstance& instance;
    bool hasEditor = false;

    JUCE_DECLARE_NON_COPYABLE (PluginEditorWindow)
};
} // namespace zarn::align
