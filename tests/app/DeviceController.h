#pragma once

// The controller in process as the Live device meets it: a temporary home with test takes
// (and, when asked, the catalogued aligner, which the controller's first discovery pass
// chooses), the device lease claimed by one owner, and edits sent through the bridge as the
// device sends them while the message loop runs.

#include "app/ControllerTestOptions.h"
#include "app/MainWindow.h"

#include "bridge/JsonValue.h"
#include "discovery/ScanFixtures.h"
#include "platform/LoopbackUdp.h"
#include "storage/AudioTestFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zarn::test
{
struct DeviceController
{
    static constexpr double rate = 48000.0;

    DeviceController (const char* ownerId, bool withAligner) : owner (ownerId)
    {
        if (withAligner)
            scan::installBundle (home.path().getChildFile (".vst3"), "VocAlign.vst3", scan::catalogAlignerModule(), scan::vocAlign7Plist());
        take ("guide").getParentDirectory().createDirectory();
        for (const auto* name : { "guide", "dub", "dub2", "dub3" })
            EXPECT_TRUE (writeAudioFile (take (name), rate, 2, 24, 96000, testSignal));

        // The real clock: the discovery pass that chooses the aligner runs on its own timing.
        auto options = controllerTestOptions (home.path(), pushSink.port(), leaseSink.port(), zarn::platform::systemClock());
        options.quitApplication = [] {};
        options.discoverAtStart = withAligner;
        window = std::make_unique<MainWindow> ("Zarn", options);

        if (withAligner)
        {
            EXPECT_TRUE (runMessageLoopUntil ([this] { return window->choosePlugin().has_value(); }, 60000)) << window->getLogCopy();
            claim();
        }
    }

    ~DeviceController()
    {
        window.reset();
        dispatchPendingMessages();
    }

    juce::File take (const juce::String& name) const { return home.path().getChildFile ("Takes/" + name + ".wav"); }

    void claim()
    {
        auto& lease = window->getDeviceLease();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return lease.listeningPort() > 0; }, 5000));
        const auto before = lease.packetsHandled();
        const auto json = "{\"type\":\"claim\",\"owner\":\"" + owner + "\",\"protocol\":1,\"runtimeId\":\"example.zarn.runtime\","
                          "\"launcherId\":\"example.zarn.m4l.launcher\",\"replyPort\":" + juce::String (leaseSink.port()) + "}";
        ASSERT_TRUE (zarn::platform::sendLoopbackDatagram (lease.listeningPort(), json.toRawUTF8(), json.getNumBytesAsUTF8()));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return lease.packetsHandled() > before; }, 5000));
        dispatchPendingMessages();
    }

    /** A clip of one of the takes, as the device describes it. */
    juce::String clip (const juce::String& name, int track, double startBeats) const
    {
        return "{\"name\":\"" + name + "\",\"track\":\"T" + juce::String (track) + "\",\"trackIndex\":" + juce::String (track)
               + ",\"clipId\":\"" + name + "\",\"filePath\":\"" + take (name).getFullPathName() + "\",\"startBeats\":"
               + juce::String (startBeats) + ",\"lengthBeats\":4,\"durationSeconds\":2,\"isArrangement\":true,\"lifecycleId\":\"life\"}";
    }

    /** One edit as the device sends it; the bridge's worker waits while the message loop
        runs. The reply's JSON. */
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
        EXPECT_TRUE (runMessageLoopUntil ([&] { return done.load(); }, 35000));
        worker.join();
        dispatchPendingMessages();
        return bridge::parseJson (reply);
    }

    const juce::String owner;
    TemporaryHome home;
    zarn::platform::LoopbackUdpReceiver pushSink, leaseSink;
    std::unique_ptr<MainWindow> window;
    int sent = 0;
};
} // namespace zarn::test
