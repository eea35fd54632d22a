/*
 * Shows a single read-only monospaced text editor in its own resizable window. The window owns the
 * content through a unique_ptr and only lends it to DocumentWindow, which is why the destructor
 * detaches it first. The close button only raises onClose and leaves destruction to whoever holds
 * the window.
 */
#include "ui/DiagnosticsWindow.h"

#include "shared/Fonts.h"
#include "shared/Product.h"
#include "shared/Theme.h"

namespace ui
{
DiagnosticsWindow::Content::Content()
{
    editor.setMultiLine (true, true);
    editor.setReadOnly (true);
    editor.setCaretVisible (false);
    editor.setScrollbarsShown (true);
    editor.setFont (font::monospaced());
    editor.setColour (juce::TextEditor::backgroundColourId, colour (slot::windowBackground));
    editor.setColour (juce::TextEditor::textColourId, colour (slot::textSecondary));
    editor.setColour (juce::TextEditor::outlineColourId, colour (slot::strongOutline));
    addAndMakeVisible (editor);
    setSize (620, 460);
}

void DiagnosticsWindow::Content::resized()
{
    auto area = getLocalBounds().reduced (8);
    // The editor fills the content area inside an 8-pixel margin, with its size clamped so it is
    // never negative.
    editor.setBounds (area.withSize (std::max (0, area.getWidth()), std::max (0, area.getHeight())));
}

DiagnosticsWindow::DiagnosticsWindow()
    : juce::DocumentWindow (juce::String (zarn::product::name) + " - Diagnostics", colour (slot::windowBackground),
                            juce::DocumentWindow::closeButton, true),
      content (std::make_unique<Content>())
{
    setUsingNativeTitleBar (true);
    setResizable (true, false);
    // Non-owned: the unique_ptr member deletes the content, so the base window must not delete it
    // as well.
    setContentNonOwned (content.get(), true);
    centreWithSize (620, 460);
}

DiagnosticsWindow::~DiagnosticsWindow()
{
    // Detaches the content before the unique_ptr member destroys it, so the base window never
    // holds a deleted component.
    clearContentComponent();
}

void DiagnosticsWindow::setText (const juce::String& text)
{
    content->editor.setText (text, false);
    // Moving the caret to the end scrolls the newest lines into view.
    content->editor.moveCaretToEnd();
}

juce::String DiagnosticsWindow::getText() const { return content->editor.getText(); }

void DiagnosticsWindow::closeButtonPressed()
{
    if (onClose)
        onClose();
}
} // namespace ui
