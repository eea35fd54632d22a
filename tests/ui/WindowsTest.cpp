// The About and Diagnostics windows on an X display (xvfb-run): where the About window puts
// its parts, that closing hides it and it comes back the same, and that the Diagnostics
// window shows its text read-only with the newest lines in view, closes only through its
// owner and keeps its margin when resized. Snapshots go to test-output/windows.

#include "shared/AbletonLookAndFeel.h"
#include "shared/Product.h"
#include "support/TestSupport.h"
#include "ui/AboutWindow.h"
#include "ui/DiagnosticsWindow.h"

#include <gtest/gtest.h>

namespace
{
void keepSnapshot (juce::Component& c, const juce::String& name)
{
    auto folder = zarn::test::binaryRoot().getChildFile ("test-output/windows");
    folder.createDirectory();
    auto file = folder.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (c.createComponentSnapshot (c.getLocalBounds()), out));
}
} // namespace

TEST (AboutWindow, PlacesIconTextAndLegalLineAndHidesOnClose)
{
    ui::AbletonLookAndFeel lookAndFeel;
    ui::AboutWindow window;
    auto& content = window.getContent();
    EXPECT_EQ (window.getName(), "Zarn");
    EXPECT_EQ (content.getWidth(), 460);
    EXPECT_EQ (content.getHeight(), 230);
    EXPECT_FALSE (window.isResizable());

    EXPECT_EQ (content.icon.getBounds(), juce::Rectangle<int> (24, 71, 88, 88));
    EXPECT_EQ (content.nameLabel.getBounds(), juce::Rectangle<int> (132, 16, 312, 28));
    EXPECT_EQ (content.versionLabel.getY(), 44);
    EXPECT_EQ (content.helpLink.getY(), 76);
    EXPECT_EQ (content.supportLink.getY(), 100);
    EXPECT_EQ (content.legalLabel.getBounds(), juce::Rectangle<int> (132, 194, 312, 20));

    EXPECT_EQ (content.nameLabel.getText(), "Zarn");
    EXPECT_EQ (content.versionLabel.getText(), "Version 1.0.1");
    EXPECT_EQ (content.helpLink.getButtonText(), "Compatibility & help");
    EXPECT_EQ (content.helpLink.getURL().toString (false), zarn::product::helpUrl);
    EXPECT_EQ (content.supportLink.getURL().toString (false), "mailto:" + juce::String (zarn::product::supportEmail));
    EXPECT_EQ (content.legalLabel.getText(), zarn::product::legalLine);

    window.setVisible (true);
    window.toFront (false);
    zarn::test::runMessageLoopFor (100);
    ASSERT_TRUE (window.isShowing());
    keepSnapshot (content, "about-window");
    EXPECT_TRUE (content.icon.getImage().isValid());

    const auto position = window.getPosition();
    window.closeButtonPressed();
    EXPECT_FALSE (window.isVisible());
    EXPECT_TRUE (window.isOnDesktop()); // hidden, not destroyed
    window.setVisible (true);
    EXPECT_EQ (window.getPosition(), position);
}

TEST (DiagnosticsWindow, ShowsTheTextReadOnlyAtItsEndAndClosesOnlyThroughItsOwner)
{
    ui::AbletonLookAndFeel lookAndFeel;
    ui::DiagnosticsWindow window;
    EXPECT_EQ (window.getName(), "Zarn - Diagnostics");
    auto& content = window.getContent();
    auto& editor = content.editor;
    EXPECT_EQ (content.getWidth(), 620);
    EXPECT_EQ (content.getHeight(), 460);
    EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (8, 8, 604, 444));
    EXPECT_TRUE (editor.isReadOnly());
    EXPECT_TRUE (editor.isMultiLine());

    juce::String log;
    for (int i = 0; i < 400; ++i)
        log << "[ALIGN] line " << i << " of the log\n";
    log << "[ALIGN] the newest line";
    window.setText (log);
    EXPECT_EQ (window.getText(), log);
    EXPECT_EQ (editor.getCaretPosition(), log.length());

    window.setVisible (true);
    zarn::test::runMessageLoopFor (100);
    ASSERT_TRUE (window.isShowing());
    // Scrolled to the newest lines: the text at the field's bottom is near the log's end.
    EXPECT_GT (editor.getTextIndexAt (20, editor.getHeight() - 20), log.length() - 120);
    keepSnapshot (content, "diagnostics-window");

    // The editor takes no typing.
    editor.grabKeyboardFocus();
    editor.keyPressed (juce::KeyPress ('x', 0, 'x'));
    editor.keyPressed (juce::KeyPress (juce::KeyPress::backspaceKey));
    EXPECT_EQ (window.getText(), log);

    // Without an owner's handler the close button leaves the window open.
    window.closeButtonPressed();
    EXPECT_TRUE (window.isVisible());
    int closes = 0;
    window.onClose = [&] { ++closes; };
    window.closeButtonPressed();
    EXPECT_EQ (closes, 1);

    content.setSize (900, 300);
    EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (8, 8, 884, 284));
}
