/*
 * Builds the window for a hosted plug-in's editor, or a placeholder label when there is none, and
 * owns that content. It removes the content before the window base is destroyed.
 */
#include "align/PluginEditorWindow.h"

#include "shared/Theme.h"

namespace zarn::align
{
PluginEditorWindow::PluginEditorWindow (juce::AudioPluginInstance& pluginInstance, std::function<void()> closeCallback)
    : juce::DocumentWindow (pluginInstance.getName(), ui::colour (ui::slot::windowBackground), juce::DocumentWindow::allButtons, true),
      onClose (std::move (closeCallback)),
      instance (pluginInstance)
{
    setUsingNativeTitleBar (true);

    if (auto* editor = instance.createEditorIfNeeded())
    {
        hasEditor = true;
        const bool resizable = editor->isResizable();
        setContentOwned (editor, true);
        setResizable (resizable, false);
        // Each side is at least the minimum: a 300×500 editor opens in a 400×500 window.
        centreWithSize (juce::jmax (minimumWidth, editor->getWidth()), juce::jmax (minimumHeight, editor->getHeight()));
    }
    else
    {
        auto label = std::make_unique<juce::Label> (juce::String(), "This plugin has no editor.");
        label->setJustificationType (juce::Justification::centred);
        label->setSize (minimumWidth, minimumHeight);
        setContentOwned (label.release(), true);
        centreWithSize (minimumWidth, minimumHeight);
    }

    setVisible (true);
}

PluginEditorWindow::~PluginEditorWindow()
{
    // The editor goes before the window, while its processor still lives.
    clearContentComponent();
}

void PluginEditorWindow::closeButtonPressed()
{
    // Hidden, not deleted: the owner decides through onClose whether to destroy the window.
    setVisible (false);
    if (onClose)
        onClose();
}
} // namespace zarn::align
