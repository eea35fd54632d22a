// The ALIGN session update through the controller, with the catalogued test aligner that the
// controller's own discovery pass chooses: edits go through the bridge as the device sends
// them and each is answered by the controller's one acknowledgement.

#include "app/MainWindow.h"
#include "app/ControllerTestOptions.h"

#include "bridge/JsonValue.h"
#include "discovery/ScanFixtures.h"
#include "platform/LoopbackUdp.h"
#include "storage/AudioFileFacts.h"
#include "storage/AudioTestFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
constexpr double rate = 48000.0;
const char* const owner = "device-session";

struct Controller
{
    Controller()
    {
        zarn::test::scan::installBundle (home.path().getChildFile (".vst3"), "VocAlign.vst3", zarn::test::scan::catalogAlignerModule(),
                                         zarn::test::scan::vocAlign7Plist());
        take ("guide").getParentDirectory().createDirectory();
        for (const auto* name : { "guide", "dub", "dub2", "dub3" })
            EXPECT_TRUE (zarn::test::writeAudioFile (take (name), rate, 2, 24, 96000, zarn::test::testSignal));

        // The real clock: the discovery pass that chooses the aligner runs on its own timing.
        auto options = zarn::test::controllerTestOptions (home.path(), pushSink.port(), leaseSink.port(), zarn::platform::systemClock());
        options.quitApplication = [] {};
        options.discoverAtStart = true;
        window = std::make_unique<MainWindow> ("Zarn", options);

        // The first discovery pass chooses the aligner and activates it in the engine.
        EXPECT_TRUE (zarn::test::runMessageLoopUntil ([this]
        {
            return window->choosePlugin().has_value();
        }, 60000)) << window->getLogCopy();
        claim();
    }

    ~Controller()
    {
        window.reset();
        zarn::test::dispatchPendingMessages();
    }

    juce::File take (const juce::String& name) const { return home.path().getChildFile ("Takes/" + name + ".wav"); }
    juce::File sessionFolder() const { return home.path().getChildFile ("Music/Zarn/sessions/s1-life"); }

    void claim()
    {
        auto& lease = window->getDeviceLease();
        ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return lease.listeningPort() > 0; }, 5000));
        const auto before = lease.packetsHandled();
        const auto json = juce::String ("{\"type\":\"claim\",\"owner\":\"") + owner + "\",\"protocol\":1,\"runtimeId\":\"example.zarn.runtime\","
                          "\"launcherId\":\"example.zarn.m4l.launcher\",\"replyPort\":" + juce::String (leaseSink.port()) + "}";
        ASSERT_TRUE (zarn::platform::sendLoopbackDatagram (lease.listeningPort(), json.toRawUTF8(), json.getNumBytesAsUTF8()));
        ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return lease.packetsHandled() > before; }, 5000));
        zarn::test::dispatchPendingMessages();
    }

    juce::String clip (const juce::String& name, int track, double startBeats) const
    {
        return "{\"name\":\"" + name + "\",\"track\":\"T" + juce::String (track) + "\",\"trackIndex\":" + juce::String (track)
               + ",\"clipId\":\"" + name + "\",\"filePath\":\"" + take (name).getFullPathName() + "\",\"startBeats\":"
               + juce::String (startBeats) + ",\"lengthBeats\":4,\"durationSeconds\":2,\"isArrangement\":true,\"lifecycleId\":\"life\"}";
    }

    /** One edit as the device sends it; the bridge's worker waits while the message loop runs. */
    juce::var edit (const juce::String& cmd, const juce::String& extra, double tempo = 120)
    {
        auto& bridge = window->getLiveBridgeServer();
        const auto line = "{\"v\":1,\"id\":\"" + cmd + juce::String (++sent) + "\",\"cmd\":\"" + cmd
                          + "\",\"runtimeId\":\"example.zarn.runtime\",\"launcherId\":\"example.zarn.m4l.launcher\",\"runtimeLifecycleId\":\""
                          + bridge.getHelperLifecycleId() + "\",\"lifecycleId\":\"" + owner + "\",\"sessionId\":\"s1\",\"sampleRate\":48000,\"tempo\":"
                          + juce::String (tempo) + extra + "}";
        juce::String reply;
        std::atomic<bool> done { false };
        std::thread worker ([&] { reply = bridge.handleLine (line).json; done = true; });
        EXPECT_TRUE (zarn::test::runMessageLoopUntil ([&] { return done.load(); }, 35000));
        worker.join();
        zarn::test::dispatchPendingMessages();
        return bridge::parseJson (reply);
    }

    juce::String captureTrace() const
    {
        return home.path().getChildFile ("Music/Zarn/diagnostics/vocalign-capture.log").loadFileAsString();
    }

    zarn::test::TemporaryHome home;
    zarn::platform::LoopbackUdpReceiver pushSink, leaseSink;
    std::unique_ptr<MainWindow> window;
    int sent = 0;
};

juce::String error (const juce::var& reply)
{
    return reply.getProperty ("error", {}).toString();
}
} // namespace

TEST (MainWindowSession, GuideAndOneDubAreLoadedMoreDubsWaitAndClearingKeepsTheRest)
{
    Controller c;
    auto& window = *c.window;

    auto reply = c.edit ("setGuide", ",\"clip\":" + c.clip ("guide", 0, 0));
    ASSERT_TRUE ((bool) reply["ok"]) << error (reply);
    EXPECT_EQ (window.getAlignClipRows().guide.state, zarn::align::ClipRowModel::State::clip);
    EXPECT_EQ (window.getAlignClipRows().dub.state, zarn::align::ClipRowModel::State::empty);

    reply = c.edit ("setDub", ",\"clip\":" + c.clip ("dub", 1, 2));
    ASSERT_TRUE ((bool) reply["ok"]) << error (reply);
    EXPECT_TRUE (window.getAlignEngine()->hasActiveSession());
    EXPECT_EQ (window.getAlignEngine()->dubCount(), 1);
    EXPECT_TRUE (window.isLiveConnected());
    const auto& plan = window.getArrangementWindowPlan();
    EXPECT_TRUE (plan.valid);
    EXPECT_EQ (plan.windowSamples, 144000) << "the Dub a second later";
    EXPECT_EQ (plan.dubLeadSamples, 48000);
    EXPECT_EQ (plan.liveTempo, 120.0);
    EXPECT_EQ (window.getAlignClipRows().dub.name, "dub");
    EXPECT_EQ (window.getAlignClipRows().dub.secondName, "T1");
    EXPECT_TRUE (window.getLogCopy().contains ("\nHost clips now use the Live Guide and Dub audio."));
    EXPECT_TRUE (window.getLogCopy().contains ("\nGuide: guide on \"T0\" @ 0.00 beats, 4.00 beats long [guide.wav]"));
    EXPECT_TRUE (c.captureTrace().contains ("session: built fresh ("));

    // Two more Dubs are staged and padded; the engine keeps its one-Dub document for now.
    reply = c.edit ("addDubs", ",\"clips\":[" + c.clip ("dub2", 2, 0) + "," + c.clip ("dub3", 3, 1) + "]");
    ASSERT_TRUE ((bool) reply["ok"]) << error (reply);
    EXPECT_EQ (window.getAlignEngine()->dubCount(), 1);
    EXPECT_EQ (plan.extraDubSlots.size(), 2u);
    EXPECT_EQ (inspectAudioFile (c.sessionFolder().getChildFile ("dub-3/dub.wav")).lengthInSamples, 144000);
    EXPECT_EQ (window.getAlignClipRows().extraDubs.size(), 2u);
    EXPECT_TRUE (c.captureTrace().contains (" ms, leaving 3 Dub(s)"));

    // The same clip again is refused by the rules, and the three Dubs stay.
    reply = c.edit ("addDub", ",\"clip\":" + c.clip ("dub2", 2, 0));
    EXPECT_FALSE ((bool) reply["ok"]);
    EXPECT_EQ (error (reply), "This clip is already a Dub. Pick another clip.");
    EXPECT_EQ (window.getLiveBridgeServer().getSession().extraDubs.size(), 2u);

    // Clearing one of three Dubs imports nothing.
    const auto staged = c.sessionFolder().getChildFile ("dub.wav").getLastModificationTime();
    reply = c.edit ("clearDub", ",\"dubNumber\":2");
    ASSERT_TRUE ((bool) reply["ok"]) << error (reply);
    EXPECT_EQ (window.getLiveBridgeServer().getSession().extraDubs.size(), 1u);
    EXPECT_EQ (c.sessionFolder().getChildFile ("dub.wav").getLastModificationTime(), staged);
    EXPECT_EQ (window.getAlignClipRows().extraDubs.size(), 1u);

    // Clearing the Guide leaves the Dubs and drops the window; its tempo stays.
    reply = c.edit ("clearGuide", {}, 0);
    ASSERT_TRUE ((bool) reply["ok"]) << error (reply);
    EXPECT_FALSE (plan.valid);
    EXPECT_EQ (plan.windowSamples, 0);
    EXPECT_EQ (plan.liveTempo, 120.0);
    EXPECT_EQ (window.getAlignClipRows().guide.state, zarn::align::ClipRowModel::State::empty);
}

TEST (MainWindowSession, RefusedEditsAreTracedAndKeepTheirTempoAndTheSessionTheyRefuse)
{
    Controller c;
    auto& window = *c.window;
    ASSERT_TRUE ((bool) c.edit ("setGuide", ",\"clip\":" + c.clip ("guide", 0, 0))["ok"]);
    ASSERT_TRUE ((bool) c.edit ("setDub", ",\"clip\":" + c.clip ("dub", 1, 0))["ok"]);
    EXPECT_FALSE (window.getArrangementWindowPlan().valid) << "clips that start and end together need no window";

    // A refused edit still stores its tempo and traces its role change.
    auto reply = c.edit ("addDub", ",\"clip\":" + c.clip ("dub", 1, 0), 96);
    EXPECT_FALSE ((bool) reply["ok"]);
    EXPECT_EQ (error (reply), "This clip is already a Dub. Pick another clip.");
    EXPECT_EQ (window.getLiveBridgeServer().getSession().extraDubs.size(), 0u) << "the session stays";
    EXPECT_EQ (window.getArrangementWindowPlan().liveTempo, 96.0) << "stored before the refusal";
    EXPECT_TRUE (c.captureTrace().contains ("role change addDub took ")) << c.captureTrace();
    EXPECT_TRUE (window.getLogCopy().contains ("\nThis clip is already a Dub. Pick another clip."));

    // A Dub whose file is unreadable: the edit is refused and the device must set both again.
    c.take ("dub3").replaceWithText ("not audio");
    std::vector<int> pauses;
    zarn::storage::ClipImportOptions noWaiting;
    noWaiting.pause = [&] (int ms) { pauses.push_back (ms); };
    window.setClipImportOptions (noWaiting);
    reply = c.edit ("setDub", ",\"clip\":" + c.clip ("dub3", 1, 0));
    EXPECT_FALSE ((bool) reply["ok"]);
    EXPECT_EQ (error (reply), "ALIGN could not read the Dub audio. Consolidate the clip in Live, then press Set Dub.");
    EXPECT_FALSE (window.getLiveBridgeServer().getSession().hasGuide);
    EXPECT_TRUE (window.getLogCopy().contains ("[AUDIO-IMPORT]"));
    const auto trace = c.home.path().getChildFile ("Music/Zarn/diagnostics/clip-import.log").loadFileAsString();
    EXPECT_EQ (juce::StringArray::fromLines (trace.trimEnd()).size(), 5) << "four attempts and the failure";
    EXPECT_EQ (pauses, std::vector<int> ({ 120, 120, 120 }));
    EXPECT_FALSE (window.getOperationGate().isBusy()) << "every path releases the gate";
}
