// The controller with its main view on an X display (xvfb-run): the view is the window's
// content, its status side follows the controller's facts, the Updates page shows the controller's model and its buttons reach the update
// check and the browser, the name tooltips exist only while the window is shown, and
// Ctrl+Shift+D opens the Diagnostics window with the sanitized log only, which later
// publications replace and whose close button destroys it.

#include "app/MainWindow.h"
#include "app/ControllerTestOptions.h"
#include "platform/LoopbackUdp.h"
#include "support/TestSupport.h"
#include "ui/ManifestTestSupport.h"

#include <gtest/gtest.h>

namespace
{
struct ViewController
{
    explicit ViewController (const juce::String& manifestAddress)
        : address ("ZARN_UPDATE_MANIFEST_URL", manifestAddress)
    {
        auto options = zarn::test::controllerTestOptions (home.path(), pushSink.port(), leaseSink.port(), clock);
        options.quitApplication = [] {};
        options.openUrl = [this] (const juce::String& url) { opened.add (url); };
        window = std::make_unique<MainWindow> ("Zarn", options);
    }

    ~ViewController()
    {
        window.reset();
        zarn::test::dispatchPendingMessages();
    }

    zarn::test::TemporaryHome home;
    zarn::test::ScopedEnvironment address;
    zarn::platform::ManualClock clock;
    zarn::platform::LoopbackUdpReceiver pushSink, leaseSink;
    juce::StringArray opened;
    std::unique_ptr<MainWindow> window;
};
} // namespace

TEST (MainWindowView, UpdatesPageShowsTheControllersOfferAndItsButtonsReachTheController)
{
    const auto manifest = juce::File::createTempFile (".json");
    manifest.replaceWithText (zarn::test::manifestText (zarn::test::validManifest ("1.0.2")));
    ViewController c ("file:" + manifest.getFullPathName());
    auto& window = *c.window;
    auto& view = window.getMainView();

    EXPECT_EQ (window.getContentComponent(), &view);
    EXPECT_EQ (view.getWidth(), 980);
    EXPECT_EQ (view.getHeight(), 680);
    EXPECT_FALSE (window.isVisible());
    EXPECT_EQ (view.getNameTooltips(), nullptr); // built hidden: nothing of the open window yet

    // The status side: connection line, Overview and problems come from the controller's facts.
    EXPECT_EQ (view.getConnectionLabel().getText(), "Ableton Live is not open");
    const auto overview = ui::copy::overviewModel (window.platformFacts());
    EXPECT_EQ (view.getOverviewPage().getHeadline().getTitle().getText(), overview.headline);
    EXPECT_EQ (view.getOverviewPage().getAlignRow().badge.getText(), overview.align.stateWord);
    EXPECT_EQ (view.getNavButton (ui::RuntimePage::troubleshooting).getCount(),
               (int) ui::copy::diagnosticsModel (window.platformFacts(), false).problems.size());

    auto& page = view.getUpdatesPage();
    EXPECT_EQ (page.getStatusLabel().getText(), "Not checked yet.");

    // The page's own button starts the check; the offer reaches the page and the sidebar.
    page.getCheckButton().triggerClick();
    // A quick check may start and end between two looks, so wait for its outcome, not for it to run.
    ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&]
    {
        const auto state = window.getUpdateState();
        return ! state.checking && state.kind == zarn::updates::UpdateChecker::State::updateAvailable
               && page.getOfferBanner().isVisible();
    }, 10000));
    EXPECT_TRUE (page.getOfferBanner().isVisible());
    EXPECT_EQ (page.getOfferBanner().getTitle().getText(), "Zarn 1.0.2 is available");
    EXPECT_TRUE (page.getNotesButton().isVisible());
    EXPECT_TRUE (page.getCheckButton().isEnabled());
    EXPECT_TRUE (view.getNavButton (ui::RuntimePage::updates).hasDotSet());

    page.getOfferBanner().getActionButton().triggerClick();
    page.getNotesButton().triggerClick();
    zarn::test::dispatchPendingMessages();
    EXPECT_EQ (c.opened, juce::StringArray ({ "https://zarn.example/download", "https://zarn.example/notes/1.0.2" }));

    // Shown, the window has its tooltips; hidden again, they go.
    window.showHelperWindow();
    zarn::test::runMessageLoopFor (50);
    EXPECT_NE (view.getNameTooltips(), nullptr);
    view.showPage (ui::RuntimePage::updates);
    auto folder = zarn::test::binaryRoot().getChildFile ("test-output/main-view");
    folder.createDirectory();
    {
        auto file = folder.getChildFile ("controller-updates-offer.png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (view.createComponentSnapshot (view.getLocalBounds()), out));
    }
    window.closeButtonPressed();
    EXPECT_EQ (view.getNameTooltips(), nullptr);

    manifest.deleteFile();
}

TEST (MainWindowView, CtrlShiftDOpensDiagnosticsWithTheSanitizedLogOnly)
{
    ViewController c ("file:/nonexistent/manifest.json");
    auto& window = *c.window;
    auto& view = window.getMainView();

    window.appendLog ("\n[AUDIO-IMPORT] Could not read /Users/me/Music/SecretSong/guide.wav");
    ASSERT_TRUE (window.getPublishedDiagnostics().contains ("[PATH_"));
    // "Technical details" leads with the runtime's facts; the window keeps the log alone.
    const auto snapshot = window.getLiveBridgeServer().getRuntimeSnapshot();
    const auto technical = "Platform 1.0.1\nProtocol 1\nRuntime lifecycle " + juce::String (snapshot.lifecycleId)
                           + "\nState revision " + juce::String ((juce::uint64) snapshot.revision) + "\nDevice waiting";
    EXPECT_TRUE (juce::String (snapshot.lifecycleId).startsWith ("helper-"));
    EXPECT_EQ (view.getDiagnosticsText(), technical + "\n\n" + window.getPublishedDiagnostics());

    const auto keys = juce::ModifierKeys (juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier);
    ASSERT_TRUE (view.keyPressed (juce::KeyPress ('D', keys, 'D')));
    EXPECT_EQ (view.getCurrentPage(), ui::RuntimePage::troubleshooting);
    auto* diagnostics = window.getDiagnosticsWindow();
    ASSERT_NE (diagnostics, nullptr);
    EXPECT_TRUE (diagnostics->isVisible());
    EXPECT_EQ (diagnostics->getText(), window.getPublishedDiagnostics());
    EXPECT_FALSE (diagnostics->getText().contains ("SecretSong"));
    EXPECT_FALSE (diagnostics->getText().contains ("/Users/me"));

    // A later line replaces the open window's text, sanitized again.
    window.appendLog ("\n[AUDIO-IMPORT] Could not read /Users/me/Music/OtherSong/dub.wav");
    EXPECT_EQ (diagnostics->getText(), window.getPublishedDiagnostics());
    EXPECT_FALSE (diagnostics->getText().contains ("OtherSong"));

    // Asking again reuses the window; closing it destroys it on the next turn.
    ASSERT_TRUE (view.keyPressed (juce::KeyPress ('D', keys, 'D')));
    EXPECT_EQ (window.getDiagnosticsWindow(), diagnostics);
    diagnostics->closeButtonPressed();
    EXPECT_FALSE (window.isDiagnosticsWindowVisible());
    ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return window.getDiagnosticsWindow() == nullptr; }, 2000));

    // Shutdown closes an open one.
    ASSERT_TRUE (view.keyPressed (juce::KeyPress ('D', keys, 'D')));
    ASSERT_NE (window.getDiagnosticsWindow(), nullptr);
    window.shutdown();
    EXPECT_EQ (window.getDiagnosticsWindow(), nullptr);
}
