// The Bridge's window with the processor linked in (over a private region): the editor's
// tick, the view's layout rules and the support report's way to the X clipboard. Needs an
// X display (xvfb-run).

#include "BridgeTestSupport.h"
#include "XDisplayAccess.h"
#include "plugin/EditBridgeEditor.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using zarn::test::BridgeRig;

namespace
{
// Reads the literal as UTF-8, so that text with non-ASCII characters, such as the details toggle's
// triangle, compares correctly with the view's juce::String.
juce::String utf8 (const char* s) { return juce::String (juce::CharPointer_UTF8 (s)); }

// Swaps the editor's application look-up for a fixed answer, which by default says Zarn is not
// running, then runs one tick by hand so the view's model already reflects the processor when the
// test first reads it.
std::unique_ptr<EditBridgeEditor> makeEditor (EditBridgeProcessor& p, bool applicationRuns = false)
{
    auto editor = std::make_unique<EditBridgeEditor> (p);
    editor->applicationRunningCheck = [applicationRuns] { return applicationRuns; };
    editor->timerCallback();
    return editor;
}

/** A stand-in for the host's audio thread that holds the region lock until told to let go
    (or until a long safety limit, so that a faulty tick cannot hang the test for ever). */
class LockHolder
{
public:
    // The constructor returns only once the thread holds the lock, so whatever the caller does
    // next runs against a taken lock.
    explicit LockHolder (juce::SpinLock& lock)
        : thread ([this, &lock]
                  {
                      const juce::SpinLock::ScopedLockType held (lock);
                      // Set only after the lock is acquired, which is what the constructor's wait
                      // relies on.
                      holding = true;
                      // The limit is far above the two seconds the tick test allows, so a tick
                      // that waited out the holder would still fail that test rather than hang.
                      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (10);
                      while (! release && std::chrono::steady_clock::now() < limit)
                          std::this_thread::sleep_for (std::chrono::milliseconds (1));
                      // Cleared just before the lock is let go, so a true value seen after a tick
                      // means the tick returned while the lock was still held.
                      holding = false;
                  })
    {
        while (! holding)
            std::this_thread::yield();
    }

    // Setting release before joining matters: the other order would make every test wait out the
    // ten-second limit. The scoped lock is freed as the thread's lambda returns.
    ~LockHolder()
    {
        release = true;
        thread.join();
    }

    // Public so that a test can check afterwards that the lock was still held.
    std::atomic<bool> holding { false };

private:
    std::atomic<bool> release { false };
    std::thread thread;
};
} // namespace

TEST (EditBridgeEditor, TickNeverWaitsForTheRegionLock)
{
    BridgeRig rig;
    rig.app.publish (false, 0, 48000);
    // One stopped block gives the model its first state, "Ready", before the lock is taken.
    rig.run (0, false);
    auto editor = makeEditor (*rig.bridge);
    EXPECT_EQ (editor->getView().getModel().title, "Ready");

    LockHolder audioThread (rig.bridge->getRegionLock());
    rig.app.publish (true, 0, 48000); // state realtime playback: the model follows the telemetry only
    const auto started = std::chrono::steady_clock::now();
    editor->timerCallback();
    editor->timerCallback();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE (audioThread.holding.load()) << "the tick returned only after the lock was let go";
    // Two ticks well under two seconds: a tick that spun on the lock would take until the holder's
    // limit.
    EXPECT_LT (took, std::chrono::seconds (2));
    // No block has run since the new publish, so the title the tick derives stays as it was.
    EXPECT_EQ (editor->getView().getModel().title, "Ready");
}

TEST (EditBridgeEditor, ModelFollowsTheProcessorEachTick)
{
    BridgeRig rig;
    auto editor = makeEditor (*rig.bridge);

    rig.app.publish (true, 0, 1 << 20);
    rig.run (0, true);
    // The first block draws the arm token. Arming then lets the next three blocks, at positions
    // 256, 512 and 768 with 256 fresh ring samples each, play the edit.
    rig.armFromTransport();
    for (int i = 1; i < 4; ++i)
    {
        rig.app.publish (true, 0, 1 << 20);
        rig.app.fill (256);
        rig.run (i * 256, true);
    }
    editor->timerCallback();
    const auto& model = editor->getView().getModel();
    EXPECT_EQ (model.title, "Playing your edit");
    EXPECT_EQ (model.statusFacts[0].value, "Connected");
    EXPECT_EQ (editor->getView().getBanner().getTone(), ::ui::Tone::positive);

    // The active parameter off: this Bridge stands by.
    rig.bridge->getActiveParameter()->setValueNotifyingHost (0.0f);
    rig.app.publish (true, 0, 1 << 20);
    // A block must run after the parameter change before the tick can show it.
    rig.run (5 * 256, true);
    editor->timerCallback();
    EXPECT_EQ (editor->getView().getModel().title, "Standby");
}

TEST (EditBridgeEditor, ApplicationLookUpRunsOnEveryFourthTickWhileDisconnected)
{
    BridgeRig rig;
    EditBridgeEditor editor (*rig.bridge);
    int lookUps = 0;
    // Counts every call and always answers that the application runs.
    editor.applicationRunningCheck = [&lookUps] { return ++lookUps > 0; };
    for (int tick = 0; tick < 8; ++tick)
        editor.timerCallback();
    EXPECT_EQ (lookUps, 2); // the construction's tick asked with the default look-up
    // The look-up's true answer alone leaves the model in its no-clip state, with the editor fact
    // still "Open".
    EXPECT_EQ (editor.getView().getModel().title, "No clip open");
    EXPECT_EQ (editor.getView().getModel().statusFacts[0].value, "Open");
}

TEST (EditBridgeEditor, WindowTakesTheHeightOfItsContent)
{
    BridgeRig rig;
    auto editor = makeEditor (*rig.bridge);
    auto& view = editor->getView();
    EXPECT_EQ (editor->getWidth(), 560);
    // The editor's height is whatever the view's layout returns for the 560 width, so the window
    // fits its content exactly.
    EXPECT_EQ (editor->getHeight(), view.layout (560, false));

    // Opening the details makes room for the panel and the copy button.
    const int collapsed = editor->getHeight();
    view.toggleDetails();
    EXPECT_TRUE (view.getCopyButton().isVisible());
    EXPECT_TRUE (view.getTechnicalFacts().isVisible());
    EXPECT_GT (editor->getHeight(), collapsed + 100);
    EXPECT_EQ (editor->getHeight(), view.layout (560, false));
    // The toggle's text carries the open-state triangle while the details are shown.
    EXPECT_EQ (view.getDetailsToggle().getButtonText(), utf8 ("▾  Technical details"));

    view.copySupportReport();
    EXPECT_EQ (view.getCopyStatusLabel().getText(), "Copied");
    // Closing the details hides the copy button and clears the "Copied" note, and the height
    // returns to the collapsed value.
    view.toggleDetails();
    EXPECT_FALSE (view.getCopyButton().isVisible());
    EXPECT_TRUE (view.getCopyStatusLabel().getText().isEmpty());
    EXPECT_EQ (editor->getHeight(), collapsed);
    // Opening again does not bring the old "Copied" note back. The last toggle closes the details,
    // so the width check below runs collapsed.
    view.toggleDetails();
    EXPECT_TRUE (view.getCopyStatusLabel().getText().isEmpty());
    view.toggleDetails();

    // A user-dragged width stays; only a height-changing model resizes, never below 560 wide.
    editor->setSize (700, editor->getHeight());
    auto model = view.getModel();
    model.title = "Another title";
    view.setModel (model);
    // The new title leaves the height unchanged, so the tick keeps the dragged 700 width.
    editor->timerCallback();
    EXPECT_EQ (editor->getWidth(), 700);
}

TEST (EditBridgeView, RowsAndNotesTakeSpaceOnlyWhenShown)
{
    zarnedit::ui::EditBridgeView view;
    zarnedit::ui::BridgeViewModel m;
    m.version = "1.0.1";
    m.title = "Ready";
    m.body = "Press play in Live to hear your edit.";
    // Two status facts, so the layout below shows two rows, badges and labels included.
    m.statusFacts = { { "Zarn", "Connected", ::ui::Tone::positive }, { "Editor", "Open", ::ui::Tone::positive } };
    view.setModel (m);
    view.refreshContent();
    view.setSize (560, 600);
    const int two = view.layout (560, true);
    EXPECT_TRUE (view.getStatusFrame().isVisible());
    // 88 for two rows, 44 a row, as the one-row check below confirms.
    EXPECT_EQ (view.getStatusFrame().getHeight(), 88);
    EXPECT_FALSE (view.getFootnoteLabel().isVisible());
    // The details toggle sits 16 below the status frame.
    EXPECT_EQ (view.getDetailsToggle().getY(), view.getStatusFrame().getBottom() + 16);

    m.statusFacts.resize (1);
    view.setModel (m);
    view.refreshContent();
    // Dropping the second fact gives back one 44-high row and hides that row's badge and label.
    EXPECT_EQ (view.layout (560, true), two - 44);
    EXPECT_FALSE (view.getBadge (1).isVisible());
    EXPECT_FALSE (view.getStatusLabel (1).isVisible());

    m.statusFacts.clear();
    m.footnote = "This track plays your original audio as usual.";
    view.setModel (m);
    view.refreshContent();
    const int withFootnote = view.layout (560, true);
    EXPECT_FALSE (view.getStatusFrame().isVisible());
    // The empty status frame gives back its 88. The footnote costs a 12 gap plus its text height
    // wrapped at 512 wide.
    EXPECT_EQ (withFootnote, two - 88 + 12 + ::ui::wrappedLabelHeight (view.getFootnoteLabel(), m.footnote, 512));

    // The panel's columns follow the width: one below 488, two from 488 on.
    m.technicalGroups = { { "Live", { { "Transport", "Stopped" }, { "Playhead", "Available" } } },
                          { "Monitoring", { { "Engaged", "No" } } } };
    const int title = static_cast<int> (std::ceil (::ui::font::label().getHeight()));
    // At 487 wide the two groups stack. The first group takes title + 48 for its two facts, the 16
    // is the gap, and title + 28 is the second group with one fact, so each extra fact adds 20.
    EXPECT_EQ (zarnedit::ui::EditBridgeView::technicalPanelHeight (m, 487), 32 + (title + 48) + 16 + (title + 28));
    // From 488 on, the groups sit side by side, and the panel is as tall as the taller group
    // alone.
    EXPECT_EQ (zarnedit::ui::EditBridgeView::technicalPanelHeight (m, 488), 32 + (title + 48));
    m.technicalGroups.clear();
    // With no groups the panel takes no height at all.
    EXPECT_EQ (zarnedit::ui::EditBridgeView::technicalPanelHeight (m, 560), 0);
}

TEST (EditBridgeView, BannerToneFollowsTheHeadlineTone)
{
    zarnedit::ui::EditBridgeView view;
    // Model tones 0 to 3 each pick their own banner tone, with 2 taking the banner-specific
    // neutral. Any other value, such as 9, falls back to neutral.
    const std::pair<int, ::ui::Tone> cases[] = { { 0, ::ui::Tone::positive }, { 1, ::ui::Tone::neutral },
                                                 { 2, ::ui::Tone::neutralBanner }, { 3, ::ui::Tone::danger },
                                                 { 9, ::ui::Tone::neutral } };
    for (auto [modelTone, bannerTone] : cases)
    {
        zarnedit::ui::BridgeViewModel m;
        m.tone = modelTone;
        m.title = "T";
        view.setModel (m);
        view.refreshContent();
        EXPECT_EQ (view.getBanner().getTone(), bannerTone) << modelTone;
    }
}

namespace
{
// What the editors here show follows whether Zarn runs: a Zarn that another test runs
// meanwhile must not count.
const zarn::test::ScopedEnvironment noApplicationHere ("ZARN_BRIDGE_APPLICATION_NAME", "zarn-absent-in-this-test");
} // namespace

TEST (SupportReport, CopyButtonPutsTheSanitizedReportOnTheXClipboard)
{
    BridgeRig rig;
    auto editor = makeEditor (*rig.bridge);
    editor->stopTimer(); // keeps the model below in the view
    auto& view = editor->getView();

    auto model = view.getModel();
    // A report group holding a home-folder path. The checks below require that neither the user's
    // name nor the file's name reaches the clipboard.
    model.reportGroups.push_back ({ "Session", { { "Last file", "/home/margaret/Music/Zarn/Wedding Take 3.wav" } } });
    view.setModel (model);
    view.toggleDetails();
    ASSERT_TRUE (view.getCopyButton().isVisible());

    for (int press = 0; press < 2; ++press)
    {
        SCOPED_TRACE (press);
        // Each press first overwrites the clipboard, so a copy left over from an earlier press
        // cannot pass.
        juce::SystemClipboard::copyTextToClipboard ("something else");
        view.getCopyButton().triggerClick();
        ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return view.getCopyStatusLabel().getText() == "Copied"; }, 5000));

        // The X read runs on another thread while the message loop keeps turning, because this
        // process owns the selection and answers requests for it from that loop.
        auto reader = std::async (std::launch::async, [] { return zarn::test::xdisplay::readClipboardText (5000); });
        ASSERT_TRUE (zarn::test::runMessageLoopUntil (
            [&] { return reader.wait_for (std::chrono::milliseconds (0)) == std::future_status::ready; }, 8000));
        const auto text = reader.get();
        ASSERT_TRUE (text.has_value());
        const auto pasted = juce::String::fromUTF8 (text->data(), static_cast<int> (text->size()));
        // The clipboard holds exactly the view's sanitized report, read back as UTF-8 with its
        // byte length.
        EXPECT_EQ (pasted, view.sanitizedReport());
        EXPECT_TRUE (pasted.startsWith ("Zarn EDIT Bridge 1.0.1\nZarn isn"));
        EXPECT_FALSE (pasted.contains ("margaret"));
        EXPECT_FALSE (pasted.contains ("Wedding"));
    }
}

TEST (EditBridgeEditor, OpeningAndClosingAtManySizesLeavesNothingBehind)
{
    BridgeRig rig;
    // Widths cover less than 560, exactly 560, 487 just below the two-column break, and a wide
    // 1600. Heights run from short to tall.
    const std::pair<int, int> sizes[] = { { 480, 240 }, { 560, 400 }, { 1600, 1600 }, { 487, 900 }, { 1024, 300 } };
    // Desktop components counted before, so the test can check that every editor added below was
    // removed.
    const int before = juce::Desktop::getInstance().getNumComponents();
    for (int round = 0; round < 3; ++round)
        for (auto [w, h] : sizes)
        {
            auto editor = makeEditor (*rig.bridge);
            editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
            editor->setTopLeftPosition (1400, 0); // clear of the Bridge window tests' corner
            editor->setVisible (true);
            // The middle round repeats every size with the details open.
            if (round == 1)
                editor->getView().toggleDetails();
            editor->setSize (w, h);
            zarn::test::runMessageLoopFor (30);
            // The view always fills the editor's width, whatever size was set.
            EXPECT_EQ (editor->getView().getWidth(), w);
            editor->removeFromDesktop();
        }
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), before);
}

TEST (EditBridgeView, TechnicalDetailsDrawTheFactGroupsInTwoColumns)
{
    BridgeRig rig;
    rig.app.publish (true, 0, 1 << 20);
    rig.run (0, true);
    // Zarn is reported as running. Copying the report shows "Copied" in the picture.
    auto editor = makeEditor (*rig.bridge, true);
    editor->stopTimer();
    auto& view = editor->getView();
    view.toggleDetails();
    view.copySupportReport();

    auto folder = zarn::test::binaryRoot().getChildFile ("test-output/bridge-window");
    folder.createDirectory();
    for (auto appearance : { ::ui::Appearance::light, ::ui::Appearance::dark })
    {
        ::ui::setAppearanceOverride (appearance);
        const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        const auto file = folder.getChildFile (appearance == ::ui::Appearance::light ? "details-light.png" : "details-dark.png");
        // Deleted first because juce::FileOutputStream writes at the end of an existing file,
        // which would leave the old image in front of the new one.
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));

        const auto panel = view.getTechnicalFacts().getBounds();
        EXPECT_EQ (image.getPixelAt (panel.getCentreX(), panel.getY()), ::ui::palette()[9]);
        EXPECT_EQ (image.getPixelAt (2, 2), ::ui::palette()[0]);
        // Something is written in the right-hand column of the first row of groups.
        bool ink = false;
        // Scans the right half of the panel, 20 in from its centre and right edge and 40 to 80
        // below its top, for any pixel that differs from palette entry 5.
        for (int x = panel.getCentreX() + 20; x < panel.getRight() - 20; ++x)
            for (int y = panel.getY() + 40; y < panel.getY() + 80; ++y)
                ink = ink || image.getPixelAt (x, y) != ::ui::palette()[5];
        EXPECT_TRUE (ink);
    }
    ::ui::setAppearanceOverride (std::nullopt);
}
