/*
 * Tests how MainWindow's update check, pointed at a manifest through ZARN_UPDATE_MANIFEST_URL,
 * reaches the UI model, the log, the push datagrams and each bridge reply. UpdatingController
 * builds a window over a temporary home, two loopback UDP receivers and a manual clock. A test
 * advances the clock or calls checkForUpdates, then waits with waitForCheck, then reads the model,
 * the log and the pushes. Other tests cover a refused address and a shutdown during a check.
 */
#include "app/MainWindow.h"
#include "app/ControllerTestOptions.h"

#include "bridge/JsonValue.h"
#include "bridge/OscFraming.h"
#include "platform/LoopbackUdp.h"
#include "storage/DataRoots.h"
#include "support/TestSupport.h"
#include "ui/ManifestTestSupport.h"

#include <gtest/gtest.h>

using zarn::updates::UpdateChecker;

namespace
{
/** A controller whose update check reads a manifest file in the temporary home. */
struct UpdatingController
{
    // Members are built in declaration order, so the environment variable is set before the
    // constructor body makes the window that reads it.
    explicit UpdatingController (const juce::String& manifestAddress)
        : address ("ZARN_UPDATE_MANIFEST_URL", manifestAddress)
    {
        auto options = zarn::test::controllerTestOptions (home.path(), pushSink.port(), leaseSink.port(), clock);
        options.quitApplication = [] {};
        // Each requested URL is recorded instead of opening a browser, so tests can check exactly
        // which links were asked for.
        options.openUrl = [this] (const juce::String& url) { opened.add (url); };
        window = std::make_unique<MainWindow> ("Zarn", options);
    }

    ~UpdatingController()
    {
        // The window is destroyed first, and its pending messages are run while the home and
        // sockets still exist.
        window.reset();
        zarn::test::dispatchPendingMessages();
    }

    void waitForCheck()
    {
        // Waiting only for checking to be false could return before the check even starts, so this
        // waits for it to begin, then to end.
        ASSERT_TRUE (zarn::test::runMessageLoopUntil ([this] { return window->getUpdateState().checking; }, 5000));
        ASSERT_TRUE (zarn::test::runMessageLoopUntil ([this] { return ! window->getUpdateState().checking; }, 10000));
    }

    /** The JSON of the next push datagram ("/r", ",s", "j:" + JSON), or empty text when
        none came in time. */
    juce::String nextPush (int timeoutMs)
    {
        char buffer[2048];
        // A size of zero or less means nothing arrived in time, and that becomes empty text.
        const auto size = pushSink.receive (buffer, sizeof (buffer), timeoutMs);
        const auto text = size > 0 ? bridge::extractJsonFromUdp (buffer, size) : juce::String();
        EXPECT_TRUE (text.isEmpty() || text.startsWith ("j:"));
        // An empty text has no "j:", so it stays empty.
        return text.fromFirstOccurrenceOf ("j:", false, false);
    }

    zarn::test::TemporaryHome home;
    zarn::test::ScopedEnvironment address;
    zarn::platform::ManualClock clock;
    zarn::platform::LoopbackUdpReceiver pushSink, leaseSink;
    juce::StringArray opened;
    std::unique_ptr<MainWindow> window;
};

juce::File writeManifest (const juce::File& file, const juce::String& version)
{
    // The file is overwritten on each call, so the next check reads the new version.
    file.replaceWithText (zarn::test::manifestText (zarn::test::validManifest (version)));
    return file;
}
} // namespace

TEST (MainWindowUpdates, OfferReachesTheModelAndTheDeviceOnceAndItsEndIsPushedOnce)
{
    const auto manifest = juce::File::createTempFile (".json");
    writeManifest (manifest, "1.0.2");
    UpdatingController c ("file:" + manifest.getFullPathName());
    auto& window = *c.window;

    EXPECT_TRUE (window.getLogCopy().contains ("\nUpdate check uses the test address file:" + manifest.getFullPathName()));
    EXPECT_EQ (window.getUpdateModel().kind, ui::UpdateModel::neverChecked);
    // No offer exists yet, so this must not open anything.
    window.openUpdateDownloadPage();
    EXPECT_TRUE (c.opened.isEmpty());

    // The first check one minute after start.
    c.clock.advance (60000);
    c.waitForCheck();

    auto model = window.getUpdateModel();
    EXPECT_EQ (model.kind, ui::UpdateModel::updateAvailable);
    EXPECT_FALSE (model.checking);
    EXPECT_EQ (model.version, "1.0.2");
    EXPECT_EQ (model.summary, "Faster start");
    EXPECT_EQ (model.requirements, "Needs 14.0 or later and 12.1 or later.");
    EXPECT_TRUE (model.hasNotes);
    EXPECT_EQ (model.lastChecked.toMilliseconds(), c.clock.nowMs());
    EXPECT_TRUE (window.getLogCopy().contains ("\nUpdate check: 1.0.2 is available."));
    // The change to an offer produces exactly one push.
    EXPECT_EQ (c.nextPush (2000), "{\"v\": 1, \"ok\": true, \"cmd\": \"updateState\", \"push\": true, \"updateAvailable\": \"1.0.2\"}");
    EXPECT_TRUE (zarn::storage::applicationDataRoot().getChildFile ("update-check.json").existsAsFile());

    // Every reply to the device carries the offer.
    auto& bridgeServer = window.getLiveBridgeServer();
    const auto ping = "{\"v\":1,\"id\":\"r1\",\"cmd\":\"ping\",\"runtimeId\":\"example.zarn.runtime\","
                      "\"launcherId\":\"example.zarn.m4l.launcher\",\"runtimeLifecycleId\":\""
                      + bridgeServer.getHelperLifecycleId() + "\",\"lifecycleId\":\"device-1\"}";
    // handleLine returns the reply directly, without UDP, and its JSON must name the offered
    // version.
    EXPECT_EQ (bridge::parseJson (bridgeServer.handleLine (ping).json)["updateAvailable"].toString(), "1.0.2");

    // The links open only through the browser callback, and only the offer's https ones.
    window.openUpdateDownloadPage();
    window.openUpdateReleaseNotes();
    EXPECT_EQ (c.opened, juce::StringArray ({ "https://zarn.example/download", "https://zarn.example/notes/1.0.2" }));

    // The same offer again is not pushed again.
    window.checkForUpdates();
    c.waitForCheck();
    // The short 300 ms wait only confirms that no push came.
    EXPECT_EQ (c.nextPush (300), "");

    // Once the offer is gone, the device hears so once.
    writeManifest (manifest, "1.0.1");
    window.checkForUpdates();
    c.waitForCheck();
    EXPECT_EQ (window.getUpdateModel().kind, ui::UpdateModel::upToDate);
    EXPECT_TRUE (window.getUpdateModel().version.isEmpty());
    // An empty updateAvailable tells the device the offer ended.
    EXPECT_EQ (c.nextPush (2000), "{\"v\": 1, \"ok\": true, \"cmd\": \"updateState\", \"push\": true, \"updateAvailable\": \"\"}");
    window.checkForUpdates();
    c.waitForCheck();
    // Checking again with no offer must not repeat the push.
    EXPECT_EQ (c.nextPush (300), "");

    manifest.deleteFile();
}

TEST (MainWindowUpdates, AnAddressOutsideTheAllowedOnesIsIgnoredWithANote)
{
    // Plain http to a host that is not local is refused, so no check is ever scheduled.
    UpdatingController c ("http://zarn.example/updates/manifest.json");
    EXPECT_TRUE (c.window->getLogCopy().contains (
        "\nUpdate check ignored ZARN_UPDATE_MANIFEST_URL (not https, local http or a file)."));
    EXPECT_EQ (c.window->getUpdateModel().kind, ui::UpdateModel::neverChecked);
}

TEST (MainWindowUpdates, ShutdownDropsACheckInFlightWithoutResultOrCache)
{
    const auto manifest = juce::File::createTempFile (".json");
    writeManifest (manifest, "1.0.2");
    UpdatingController c ("file:" + manifest.getFullPathName());

    c.window->checkForUpdates();
    EXPECT_TRUE (c.window->getUpdateModel().checking);
    // Shutdown comes while the check is still running.
    c.window->shutdown();
    // Runs the loop long enough for a late result to arrive, so the checks below show that it was
    // dropped.
    zarn::test::runMessageLoopFor (100);

    EXPECT_FALSE (c.window->getLogCopy().contains ("Update check:"));
    EXPECT_EQ (c.window->getUpdateState().kind, UpdateChecker::State::neverChecked);
    EXPECT_FALSE (zarn::storage::applicationDataRoot().getChildFile ("update-check.json").exists());

    // A check asked for after shutdown does nothing.
    c.window->checkForUpdates();
    EXPECT_FALSE (c.window->getUpdateState().checking);
    manifest.deleteFile();
}
