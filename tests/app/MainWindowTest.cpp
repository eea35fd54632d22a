#include "app/MainWindow.h"
#include "app/ControllerTestOptions.h"
#include "app/StatusItemController.h"

#include "bridge/JsonValue.h"
#include "ui/ErrorPresenter.h"
#include "platform/LoopbackUdp.h"
#include "platform/LimitedWait.h"
#include "storage/RecordTestSupport.h"
#include "storage/StorageInventory.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace
{
/** Collects what goes through juce::Logger (the shutdown step lines). */
class RecordingLogger final : public juce::Logger
{
public:
    RecordingLogger() { juce::Logger::setCurrentLogger (this); }
    ~RecordingLogger() override { juce::Logger::setCurrentLogger (nullptr); }
    void logMessage (const juce::String& message) override { lines.add (message); }
    juce::StringArray lines;
};

struct Controller
{
    Controller()
    {
        window = std::make_unique<MainWindow> ("Zarn", options());
        window->setStatusCallback ([this] (const juce::String& line) { menuLines.add (line); });
        window->setPanelsAvailableCallback ([this] (bool available) { panels.push_back (available); });
    }

    MainWindow::Options options()
    {
        auto options = zarn::test::controllerTestOptions (home.path(), pushSink.port(), leaseSink.port(), clock);
        options.quitApplication = [this] { ++quits; };
        return options;
    }

    ~Controller()
    {
        window.reset();
        zarn::test::dispatchPendingMessages();
    }

    juce::String leaseOwner() { return window->getDeviceLease().getState().owner; }

    /** A claim as the device sends it to the lease port; waits until the lease handled it. */
    void claim (const juce::String& owner) { claim (owner, *window); }

    void claim (const juce::String& owner, MainWindow& target)
    {
        auto& lease = target.getDeviceLease();
        ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return lease.listeningPort() > 0; }, 5000));
        const auto before = lease.packetsHandled();
        auto json = "{\"type\":\"claim\",\"owner\":\"" + owner + "\",\"protocol\":1,\"runtimeId\":\"example.zarn.runtime\","
                    "\"launcherId\":\"example.zarn.m4l.launcher\",\"replyPort\":" + juce::String (leaseSink.port()) + "}";
        ASSERT_TRUE (zarn::platform::sendLoopbackDatagram (lease.listeningPort(), json.toRawUTF8(), json.getNumBytesAsUTF8()));
        ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return lease.packetsHandled() > before; }, 5000));
        zarn::test::dispatchPendingMessages();
    }

    /** A request line as the device sends it to that bridge. */
    static juce::String line (const LiveBridgeServer& bridge, const juce::String& cmd, const juce::String& lifecycleId,
                              const juce::String& extra = {})
    {
        return "{\"v\":1,\"id\":\"r1\",\"cmd\":\"" + cmd + "\",\"runtimeId\":\"example.zarn.runtime\","
               "\"launcherId\":\"example.zarn.m4l.launcher\",\"runtimeLifecycleId\":\""
               + bridge.getHelperLifecycleId() + "\",\"lifecycleId\":\"" + lifecycleId + "\"" + extra + "}";
    }

    juce::var request (const juce::String& cmd, const juce::String& lifecycleId, const juce::String& extra = {})
    {
        auto& bridge = window->getLiveBridgeServer();
        auto reply = bridge::parseJson (bridge.handleLine (line (bridge, cmd, lifecycleId, extra)).json);
        zarn::test::dispatchPendingMessages();
        return reply;
    }

    zarn::test::TemporaryHome home;
    zarn::platform::ManualClock clock;
    zarn::platform::LoopbackUdpReceiver pushSink, leaseSink;
    int quits = 0;
    juce::StringArray menuLines;
    std::vector<bool> panels;
    std::unique_ptr<MainWindow> window;
};
} // namespace

TEST (MainWindow, StartsTheLeaseAndTheBridgeAndReportsStartingUp)
{
    Controller c;
    auto& window = *c.window;

    // The workers bind their sockets on their own threads.
    EXPECT_TRUE (zarn::test::runMessageLoopUntil ([&]
    {
        return window.getDeviceLease().listeningPort() > 0 && window.getLiveBridgeServer().tcpPort() > 0
               && window.getLiveBridgeServer().udpPort() > 0;
    }, 5000));
    EXPECT_TRUE (window.getLogCopy().startsWith ("Live bridge listening on 127.0.0.1:0")); // the port it was given
    EXPECT_FALSE (window.isVisible());
    EXPECT_FALSE (window.isOnDesktop());

    // The menu line is published at once when the callback is installed; the panels are off.
    ASSERT_FALSE (c.menuLines.isEmpty());
    EXPECT_EQ (c.menuLines[c.menuLines.size() - 1], window.getMenuLine());
    ASSERT_FALSE (c.panels.empty());
    EXPECT_FALSE (c.panels.back());

    // Busy "Starting up" neither mentions the alignment nor records an error.
    EXPECT_TRUE (window.getBusyText().isEmpty());
    EXPECT_TRUE (window.getLastAlignError().text.isEmpty());
}

TEST (MainWindow, OwnsTheDiscoveryPartsAndTheDubTrackMemoryOnTheirFiles)
{
    Controller c;
    auto& window = *c.window;

    // The scanner keeps its files in the application data root; no pass has run yet.
    const auto dataRoot = c.home.path().getChildFile ("Library/Zarn");
    EXPECT_EQ (window.getPluginScanner().getCacheFile(), dataRoot.getChildFile ("discovery-cache.json"));
    EXPECT_EQ (window.getPluginScanner().getScanPhase(), PluginScanner::phaseIdle);
    // The ARA editor search has no storage folder until the EDIT module is bound.
    EXPECT_TRUE (window.getAraEditorSearch().editors().empty());

    // The Dub tracks of a saved Set are remembered in the working root.
    const auto set = c.home.path().getChildFile ("Music/Songs/Song Project/Song.als").getFullPathName();
    ASSERT_TRUE (window.getDubTrackMemory().remember (set, "Lead Vox", { "Double 1", "Double 2" }));
    const auto file = c.home.path().getChildFile ("Music/Zarn/dub-tracks.json");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_TRUE (file.loadFileAsString().contains ("Double 2"));
    EXPECT_EQ (window.getDubTrackMemory().recall (set, "Lead Vox"), juce::StringArray ({ "Double 1", "Double 2" }));
}

TEST (MainWindow, ShutsDownOnceInOrderAndQueuedJobsDoNothingAfterwards)
{
    RecordingLogger logger;
    Controller c;
    auto& window = *c.window;

    // A publication queued by a worker thread before shutdown must not run after it.
    std::thread ([&] { window.appendLog ("\nfrom a worker"); }).join();
    const auto publications = window.getDiagnosticsPublicationCount();

    window.shutdown();
    EXPECT_TRUE (window.isShuttingDown());
    EXPECT_FALSE (window.getLiveBridgeServer().isRunning());
    EXPECT_EQ (window.getDeviceLease().listeningPort(), 0);

    const char* steps[] = { "EDIT runtime released", "device lease stopped", "bridge stopped", "scanner stopped",
                            "editor closed", "ARA closed and plugin destroyed" };
    ASSERT_EQ (logger.lines.size(), 6);
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE (steps[i]);
        const auto& line = logger.lines[i];
        EXPECT_TRUE (line.startsWith ("ALIGN shutdown: " + juce::String (steps[i]) + " "));
        // "<ms with one decimal> ms; total <ms with one decimal> ms"
        auto numbers = line.fromFirstOccurrenceOf (juce::String (steps[i]) + " ", false, false);
        auto step = numbers.upToFirstOccurrenceOf (" ms; total ", false, false);
        auto total = numbers.fromFirstOccurrenceOf (" ms; total ", false, false).upToLastOccurrenceOf (" ms", false, false);
        EXPECT_TRUE (numbers.endsWith (" ms"));
        EXPECT_TRUE (step.containsOnly ("0123456789.") && step.fromLastOccurrenceOf (".", false, false).length() == 1) << step;
        EXPECT_TRUE (total.containsOnly ("0123456789.") && total.fromLastOccurrenceOf (".", false, false).length() == 1) << total;
    }

    // The second call (the destructor's) does nothing and logs nothing.
    window.shutdown();
    zarn::test::dispatchPendingMessages();
    EXPECT_EQ (logger.lines.size(), 6);
    EXPECT_EQ (window.getDiagnosticsPublicationCount(), publications);

    // Timers and posted jobs hold the liveness token.
    window.postLeaseStateUpdate();
    c.clock.advance (30000);
    zarn::test::dispatchPendingMessages();
    EXPECT_FALSE (window.wasLeaseEverGranted());
    EXPECT_EQ (c.quits, 0);
}

TEST (MainWindow, DestroyingWithoutShutdownStillStopsEverything)
{
    RecordingLogger logger;
    {
        Controller c;
    }
    EXPECT_EQ (logger.lines.size(), 6);
    EXPECT_TRUE (logger.lines[1].startsWith ("ALIGN shutdown: device lease stopped"));
    EXPECT_TRUE (logger.lines[2].startsWith ("ALIGN shutdown: bridge stopped"));
}

TEST (MainWindow, BridgeJobsQueuedBeforeDestructionNeverTouchTheController)
{
    Controller c;
    c.claim ("device-1");

    // The bridge posts its error callback for an unreadable line and its ping callback for
    // a ping; both jobs wait in the queue until the message loop runs.
    auto postBoth = [] (MainWindow& window)
    {
        auto& bridge = window.getLiveBridgeServer();
        bridge.handleLine ("not a request");
        bridge.handleLine (Controller::line (bridge, "ping", "device-1"));
    };
    auto reached = [] (const MainWindow& window)
    {
        return window.getLogCopy().contains ("[BRIDGE-CONNECTION]") || window.getLogCopy().contains ("ping from Live");
    };

    // While the controller lives, the jobs reach it.
    postBoth (*c.window);
    EXPECT_FALSE (reached (*c.window));
    zarn::test::dispatchPendingMessages();
    EXPECT_TRUE (c.window->getLogCopy().contains ("[BRIDGE-CONNECTION]"));
    EXPECT_TRUE (c.window->getLogCopy().contains ("ping from Live"));

    // Freed with the jobs queued: running them must not touch the freed controller (the
    // AddressSanitizer build reports any access as a use after free).
    postBoth (*c.window);
    c.window.reset();
    zarn::test::dispatchPendingMessages();

    // Destroyed in storage that stays, with the next controller built at the same address:
    // a job that still called into the old controller would land in the new one.
    std::optional<MainWindow> window;
    window.emplace ("Zarn", c.options());
    c.claim ("device-1", *window);
    postBoth (*window);
    window.reset();
    window.emplace ("Zarn", c.options());
    zarn::test::dispatchPendingMessages();
    EXPECT_FALSE (reached (*window)) << window->getLogCopy();
    EXPECT_FALSE (window->isLiveConnected());
    EXPECT_TRUE (window->getLastAlignError().text.isEmpty());
}

TEST (MainWindow, TransientMenuTextStaysTwentySecondsAndLeavesByTwentyPointFive)
{
    Controller c;
    auto& window = *c.window;
    const auto computed = window.getMenuLine();
    ASSERT_NE (computed, "ALIGN is busy. Quit when the current step is done.");

    window.setTransientMenuStatus ("ALIGN is busy. Quit when the current step is done.");
    EXPECT_EQ (c.menuLines[c.menuLines.size() - 1], "ALIGN is busy. Quit when the current step is done.");

    c.clock.advance (19999);
    window.publishMenuLine(); // another publication inside the 20 s keeps the text
    EXPECT_EQ (window.getMenuLine(), "ALIGN is busy. Quit when the current step is done.");

    c.clock.advance (500); // 20.499 s: nothing has published since
    EXPECT_EQ (c.menuLines[c.menuLines.size() - 1], "ALIGN is busy. Quit when the current step is done.");

    c.clock.advance (1); // 20.5 s: the timer republishes the computed line
    EXPECT_EQ (c.menuLines[c.menuLines.size() - 1], computed);

    // Published after 20 s by something else, the computed line returns earlier.
    window.setTransientMenuStatus ("ALIGN is finishing a change in Live. Quit when it is done.");
    c.clock.advance (20000);
    window.publishMenuLine();
    EXPECT_EQ (window.getMenuLine(), computed);
}

TEST (MainWindow, EmptyAndLongMenuLinesReachTheStatusItemShortenedOrAsZarn)
{
    Controller c;
    StatusItemController item ([] { return std::unique_ptr<zarn::platform::StatusBar>(); });
    item.install ({}, {}, {}, {}, {});
    c.window->setStatusCallback ([&] (const juce::String& line) { item.setStatus (line); });

    c.window->setTransientMenuStatus (juce::String::repeatedString ("w", 100));
    EXPECT_EQ (item.menu().front().title,
               juce::String::repeatedString ("w", 77) + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6")));
    c.window->setTransientMenuStatus ("  ");
    EXPECT_EQ (item.menu().front().title, "Zarn");
}

TEST (MainWindow, StatusRecordsErrorsBusyTextAndIdleStatus)
{
    Controller c;
    auto& window = *c.window;

    window.setStatus (ui::StatusIndicator::busy, "Opening VocAlign");
    EXPECT_EQ (window.getBusyText(), "Opening VocAlign");
    window.setStatus (ui::StatusIndicator::busy, "Starting up");
    EXPECT_EQ (window.getBusyText(), "Opening VocAlign");
    window.setStatus (ui::StatusIndicator::ready, "Ready");
    EXPECT_TRUE (window.getBusyText().isEmpty());

    window.setStatus (ui::StatusIndicator::error, "ALIGN Recovery Is Uncertain. Restart Zarn.");
    EXPECT_TRUE (window.getLastAlignError().text.isEmpty());

    window.setStatus (ui::StatusIndicator::error, "EDIT could not open the editor.");
    EXPECT_TRUE (window.getLastAlignError().text.isEmpty());
    EXPECT_EQ (window.getLastEditError().text, ui::copy::presentError ("EDIT could not open the editor."));
    EXPECT_EQ (window.getLastEditError().time.toMilliseconds(), c.clock.nowMs());

    window.setErrorStatus ("EDIT-OPEN", "The editor did not open.", {});
    EXPECT_EQ (window.getLastEditError().text, ui::copy::presentError ("The editor did not open."));
    EXPECT_TRUE (window.getLogCopy().endsWith ("\n[EDIT-OPEN] The editor did not open."));

    window.setErrorStatus ("BRIDGE-CONNECTION", "Live connection was lost.", "socket closed");
    EXPECT_EQ (window.getLastAlignError().text, ui::copy::presentError ("Live connection was lost."));
    EXPECT_TRUE (window.getLogCopy().endsWith ("\n[BRIDGE-CONNECTION] socket closed"));
}

TEST (MainWindow, LogPublicationsFromManyThreadsAreCoalescedAndSanitized)
{
    Controller c;
    auto& window = *c.window;
    const auto before = window.getDiagnosticsPublicationCount();

    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t)
        workers.emplace_back ([&window, t]
        {
            for (int i = 0; i < 200; ++i)
                window.appendLog ("\nworker " + juce::String (t) + " line " + juce::String (i));
        });
    for (auto& w : workers)
        w.join();

    window.appendLog ("\n/Users/alice/Music/My Song Project/My Song.als"); // message thread: at once
    EXPECT_EQ (window.getDiagnosticsPublicationCount(), before + 1);

    zarn::test::dispatchPendingMessages();
    EXPECT_EQ (window.getDiagnosticsPublicationCount(), before + 2); // one job for 1600 lines

    const auto published = window.getPublishedDiagnostics();
    for (int t = 0; t < 8; ++t)
        EXPECT_TRUE (published.contains ("worker " + juce::String (t) + " line 199"));
    EXPECT_FALSE (published.contains ("alice"));
    EXPECT_FALSE (published.contains ("My Song"));
    EXPECT_TRUE (window.getLogCopy().contains ("/Users/alice/Music/"));
}

TEST (MainWindow, LeaseGrantPingErrorAndExpiryDriveTheControllerAndItsMenu)
{
    Controller c;
    auto& window = *c.window;
    auto& bridge = window.getLiveBridgeServer();

    // Before any claim the bridge's lease guard refuses the device.
    auto refused = c.request ("ping", "device-1");
    EXPECT_FALSE ((bool) refused.getProperty ("ok", true));

    c.claim ("device-1");
    EXPECT_TRUE (window.wasLeaseEverGranted());
    EXPECT_TRUE (bridge.getRuntimeSnapshot().lease.held);
    EXPECT_TRUE (window.getMainView().getDiagnosticsText().contains ("\nDevice claimed\n\n"));

    auto ping = c.request ("ping", "device-1");
    EXPECT_TRUE ((bool) ping.getProperty ("ok", false));
    EXPECT_TRUE (window.isLiveConnected());
    EXPECT_TRUE (c.panels.back());
    EXPECT_TRUE (window.getLogCopy().contains ("\n\nLive bridge: ping from Live"));

    // A replacement result from a device that started nothing is refused with the files kept.
    auto result = c.request ("commitResult", "device-1", ",\"sessionId\":\"s1\",\"operationId\":\"op-1\"");
    EXPECT_FALSE ((bool) result.getProperty ("ok", true));
    EXPECT_TRUE (result.getProperty ("error", {}).toString().contains ("did not start the pending replacement"));

    // A lost connection turns the panels off and records the error with its code.
    window.handleLiveBridgeError ("Connection reset");
    EXPECT_FALSE (window.isLiveConnected());
    EXPECT_FALSE (c.panels.back());
    EXPECT_TRUE (window.getLogCopy().endsWith ("\n[BRIDGE-CONNECTION] Connection reset"));
    EXPECT_EQ (window.getLastAlignError().text,
               ui::copy::presentError ("Live connection was lost. Press the same action again; Zarn will start automatically."));

    // The heartbeats stop: reconnect grace at 3 s, expiry at 6 s; then, with every window
    // hidden and nothing pending, the application quits by itself.
    c.clock.advance (3000);
    zarn::test::dispatchPendingMessages();
    EXPECT_EQ (c.quits, 0);
    c.clock.advance (3000);
    zarn::test::dispatchPendingMessages();
    EXPECT_EQ (window.getDeviceLease().getState().stage, DeviceLease::expired);
    EXPECT_EQ (c.quits, 1);
}

namespace
{
/** A session edit as the device sends it, on a worker (the bridge waits for the message
    thread's acknowledgement); the reply's JSON. */
juce::var sessionEdit (Controller& c, const juce::String& cmd, const juce::String& owner, const juce::String& extra)
{
    auto& bridge = c.window->getLiveBridgeServer();
    juce::String reply;
    std::atomic<bool> done { false };
    std::thread worker ([&] { reply = bridge.handleLine (Controller::line (bridge, cmd, owner, ",\"sessionId\":\"s1\"" + extra)).json; done = true; });
    EXPECT_TRUE (zarn::test::runMessageLoopUntil ([&] { return done.load(); }, 35000));
    worker.join();
    zarn::test::dispatchPendingMessages();
    return bridge::parseJson (reply);
}

juce::String clipJson (const juce::String& name, int track)
{
    return ",\"clip\":{\"name\":\"" + name + "\",\"track\":\"T" + juce::String (track) + "\",\"trackIndex\":" + juce::String (track)
           + ",\"clipId\":\"" + name + "\",\"filePath\":\"/live/" + name + ".wav\",\"startBeats\":0,\"lengthBeats\":4,"
             "\"isArrangement\":true,\"lifecycleId\":\"life\"}";
}
} // namespace

TEST (MainWindow, AnUncertainAlignResultOutlivesTheLeaseChangesThatForgetItsSession)
{
    const juce::String refusal = "ALIGN recovery is uncertain. Restart Zarn before changing the selected clips.";
    const struct Case
    {
        const char* name;
        bool ownerChanges;     // another device takes the lease before it expires
        bool starterAwaitsLive; // the first device's replacement still awaits Live's result
        const char* expiredStatus;
    } cases[] = {
        { "another device, then expiry", true, false, "ALIGN recovery is uncertain. Reconnect Live before closing Zarn." },
        { "expiry, the starter's replacement awaits Live", false, true, "Waiting for Ableton Live to finish the replacement" },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        Controller c;
        auto& window = *c.window;
        auto& bridge = window.getLiveBridgeServer();
        c.claim ("device-1");

        // The session as the device set it; only the bridge's copy matters here, so the
        // edits are acknowledged as they come.
        bridge.setSessionCallback ([&bridge] (const bridge::CommandRequest& request, const bridge::LiveSession& session)
        {
            juce::MessageManager::callAsync ([&bridge, request, session]
            {
                bridge.acknowledgeSessionAssignment (request.id, request.cmd, request.sessionId, session, true, {});
            });
        });
        ASSERT_TRUE ((bool) sessionEdit (c, "setGuide", "device-1", clipJson ("guide", 0)).getProperty ("ok", false));
        ASSERT_TRUE ((bool) sessionEdit (c, "setDub", "device-1", clipJson ("dub", 1)).getProperty ("ok", false));

        // A Commit of the Dub is on disk, unsettled.
        const auto session = bridge.getSession();
        const auto recordFile = window.sessionRecoveryFile (session);
        auto record = zarn::test::validRecord (recordFile.getParentDirectory());
        const auto pending = zarn::test::writeSmallWav (recordFile.getParentDirectory().getChildFile ("aligned-1.wav"), 2400);
        record.pendingPath = pending.getFullPathName();
        record.pending = clipreplacement::inspectFileSignature (pending);
        record.state = "pendingCommit";
        juce::String error;
        ASSERT_TRUE (clipreplacement::writeRecoveryRecordAtomically (recordFile, record, error)) << error;
        ASSERT_TRUE (window.hasUncertainAlignResult());
        if (k.starterAwaitsLive)
            window.awaitLiveResult (MainWindow::ReplacementWorkflow::align, "op-1", "device-1");

        const auto advance = [&] (int ms)
        {
            for (int step = 0; step < ms; step += 500)
            {
                c.clock.advance (500);
                zarn::test::dispatchPendingMessages();
            }
        };
        if (k.ownerChanges)
        {
            advance (3500); // device-1's heartbeats lapse
            c.claim ("device-2");
            ASSERT_EQ (c.leaseOwner(), "device-2");
            EXPECT_FALSE (bridge.getSession().hasDub) << "the session view is reset";
            EXPECT_TRUE (window.hasUncertainAlignResult());
            EXPECT_EQ (sessionEdit (c, "setDub", "device-2", clipJson ("dub", 1)).getProperty ("error", {}).toString(), refusal);
        }

        advance (10000);
        ASSERT_EQ (window.getDeviceLease().getState().stage, DeviceLease::expired);
        EXPECT_TRUE (window.hasUncertainAlignResult());
        EXPECT_EQ (window.getMainView().getWorkflowText(), ui::copy::presentError (k.expiredStatus));
        EXPECT_FALSE (window.canAutoQuit());
        EXPECT_EQ (c.quits, 0);

        // Idle again, the status keeps saying so.
        window.releaseAwaitedResult (MainWindow::ReplacementWorkflow::align, "op-1");
        window.setIdleStatus();
        EXPECT_EQ (window.getMainView().getWorkflowText(), ui::copy::presentError ("ALIGN recovery is uncertain. Restart Zarn before trying again."));
    }
}

TEST (MainWindow, ALeaseThatCannotListenIsReportedWithItsCode)
{
    Controller c;
    zarn::platform::LoopbackUdpReceiver taken; // the lease's port, held by someone else
    ASSERT_GT (taken.port(), 0);
    auto options = c.options();
    options.leasePort = taken.port();
    c.window = std::make_unique<MainWindow> ("Zarn", options);

    const auto line = "\n\n[DEVICE-LEASE] ALIGN device lease could not listen on port " + juce::String (taken.port()) + ".";
    ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return c.window->getLogCopy().contains (line); }, 5000)) << c.window->getLogCopy();
    EXPECT_EQ (c.window->getLastAlignError().text,
               ui::copy::presentError ("ALIGN could not start its device lease. Restart Zarn, then reload the device."));
    EXPECT_EQ (c.window->getMainView().getWorkflowState(), ui::StatusIndicator::error);
}

TEST (MainWindow, NoLeaseEverGrantedNeverQuitsByItself)
{
    Controller c;
    c.clock.advance (10000);
    zarn::test::dispatchPendingMessages();
    EXPECT_EQ (c.window->getDeviceLease().getState().stage, DeviceLease::expired);
    EXPECT_FALSE (c.window->canAutoQuit());
    EXPECT_EQ (c.quits, 0);
}

TEST (MainWindow, QuitRequestQuitsWhenNothingIsPending)
{
    Controller c;
    EXPECT_TRUE (c.window->requestQuit());
    EXPECT_EQ (c.quits, 1);
}

TEST (MainWindow, AFileLeftUnfinishedByAQuitIsNotKeptAndGoesAtTheNextStart)
{
    Controller c;
    const auto root = c.window->getWorkingFolders().getRoot();
    const auto stale = root.getChildFile ("sessions/s-old");
    ASSERT_TRUE (stale.createDirectory());
    ASSERT_TRUE (stale.getChildFile ("guide.wav").replaceWithText ("working copy"));

    // The protected copy is half written when Zarn quits: the wait ends, the copy does not.
    struct Copy
    {
        juce::WaitableEvent written { true }, release { true };
        std::atomic<bool> ended { false };
    };
    auto copy = std::make_shared<Copy>();
    const auto end = zarn::platform::makeFileWithin (stale.getChildFile ("prepared-dub.wav"),
                                                     [copy] (const juce::File& writeTo, const std::function<bool()>&)
    {
        juce::FileOutputStream out (writeTo);
        out.writeRepeatedByte (0, 4096);
        out.flush();
        copy->written.signal();
        copy->release.wait (20000); // a read on a share that stopped answering
        copy->ended = true;
    }, 60000, [copy] { return copy->written.wait (0); });
    ASSERT_EQ (end, zarn::platform::LimitedWaitEnd::stopped);

    // What the quit leaves: a file that nothing takes for a kept or committed copy.
    const auto leftovers = stale.findChildFiles (juce::File::findFiles, false, "*prepared-dub*");
    ASSERT_EQ (leftovers.size(), 1);
    const auto leftover = leftovers.getFirst();
    const auto inventory = zarn::storage::takeInventory (root.getFullPathName().toStdString(), 200000);
    EXPECT_EQ (inventory.classes.count (zarn::storage::ArtifactClass::recoveryCopies), 0u) << leftover.getFileName();
    EXPECT_EQ (inventory.classes.count (zarn::storage::ArtifactClass::committedAudio), 0u) << leftover.getFileName();
    EXPECT_EQ (zarn::storage::classifyFile (leftover.getFileName().toStdString(), false), zarn::storage::ArtifactClass::unknown)
        << "counted, as unknown, until it is removed";
    const auto kept = root.getChildFile ("sessions/s-new/dub-2");
    ASSERT_TRUE (kept.createDirectory());
    ASSERT_TRUE (leftover.copyFileTo (kept.getChildFile (leftover.getFileName())));
    ASSERT_TRUE (kept.getChildFile ("recovery.json").replaceWithText ("{}"));
    ASSERT_TRUE (kept.getChildFile (".notes.tmp").replaceWithText ("not of Zarn's making"));
    c.window->getWorkingFolders().cleanupSessionsExcept ("s-new");
    EXPECT_FALSE (stale.exists()) << "a session folder holding only such a file is not protected";

    // The next start removes what an earlier run left unfinished, and nothing else.
    c.window.reset();
    c.window = std::make_unique<MainWindow> ("Zarn", c.options());
    EXPECT_FALSE (kept.getChildFile (leftover.getFileName()).exists());
    EXPECT_TRUE (kept.getChildFile ("recovery.json").existsAsFile());
    EXPECT_TRUE (kept.getChildFile (".notes.tmp").existsAsFile());

    copy->release.signal();
    EXPECT_TRUE (zarn::test::waitUntil ([&] { return copy->ended.load(); }, 10000));
}

TEST (MainWindow, SetupWorkingFilesCreatesTheFoldersAndThePointerFile)
{
    Controller c;
    auto root = c.window->getWorkingFolders().getRoot();
    for (int round = 0; round < 2; ++round) // repeatable
    {
        c.window->setupWorkingFiles();
        for (auto* folder : { "in", "out", "sessions", "Backups" })
            EXPECT_TRUE (root.getChildFile (folder).isDirectory()) << folder;
        auto pointer = root.getChildFile ("helper-app.txt");
        ASSERT_TRUE (pointer.existsAsFile());
        EXPECT_EQ (pointer.loadFileAsString(), juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                                                    .getParentDirectory().getFullPathName());
    }
}
