/*
 * Builds a main window on a temporary or given home, wired to a simulated Live, a manual clock and
 * a loopback UDP sink, and feeds it warped-preparation requests. The constructor writes the source
 * recording, arms the simulated consolidate to write the consolidated file, then calls start,
 * which creates the window and hands it its warped options; stop tears the window down and drains
 * queued messages. request builds a full device request with fixed defaults that a patch can
 * change, and markCopied and withProof build on it. send and sendWhileMessageThreadBlocked run a
 * request through handle on a worker thread. Public hook fields let a test change behaviour
 * between calls.
 */
#pragma once

// The warped preparation driven through the controller as the device drives it: each
// request is a JSON line read by the bridge's own reader and handled on a worker thread
// while the test's (message) thread runs the Cmd+J job. Live is the simulated one: Cmd+J
// makes it consolidate the selected clip, write the consolidated file and offer "Undo
// Consolidate".

#include "app/MainWindow.h"

#include "bridge/JsonValue.h"
#include "platform/LoopbackUdp.h"
#include "platform/SimulatedLive.h"
#include "storage/AudioTestFiles.h"
#include "support/RegionTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <future>

namespace zarn::test
{
struct WarpedSession
{
    /** base: the folder that stands for the home folder; a fresh temporary home when empty. */
    explicit WarpedSession (const juce::File& givenBase = {})
        : ownHome (givenBase == juce::File() ? std::make_unique<zarn::test::TemporaryHome>() : nullptr),
          base (ownHome != nullptr ? ownHome->path() : givenBase)
    {
        // The Samples/Recorded folder may not exist in a fresh home, so it is made before the
        // source file is written into it.
        original.getParentDirectory().createDirectory();
        EXPECT_TRUE (zarn::test::writeAudioFile (original, 44100.0, 2, 24, 22050, zarn::test::testSignal));
        live = sim.addLive ({});
        // Runs when the simulated Live consolidates; the file is written before onConsolidate, so
        // a test hook already finds it on disk.
        sim.setConsolidateCallback ([this]
        {
            consolidated.getParentDirectory().createDirectory();
            zarn::test::writeAudioFile (consolidated, 44100.0, 2, 24, 44100, zarn::test::testSignal);
            if (onConsolidate)
                onConsolidate();
        });
        // Called last, once the source file exists and the consolidate callback is set.
        start();
    }

    ~WarpedSession() { stop(); }

    void start()
    {
        MainWindow::Options options;
        options.workingRoot = root;
        options.bridgePort = 0;
        // Pushes and lease replies both go to the loopback sink's port.
        options.pushPort = sink.port();
        options.leasePort = 0;
        options.leaseReplyPort = sink.port();
        options.leaseTrace = base.getChildFile ("zarn-lease.log");
        options.finalisationTrace = base.getChildFile ("native-trace.log");
        options.clock = &clock;
        // A no-op, so a quit request from the window does nothing.
        options.quitApplication = [] {};
        options.editRegionName = region.get();
        options.discoverAtStart = false; // discovery would rewrite the log and re-read the lock
        window = std::make_unique<MainWindow> ("Zarn", options);

        MainWindow::WarpedPreparationOptions warped;
        warped.liveAccessibility = &sim;
        warped.liveKeys = &sim;
        warped.hopLimitMs = 1500;
        warped.hopGraceMs = 100;
        warped.copyRetryPauseMs = 5;
        // importAudio and readLiveFileMs are copied here, so a change to those fields takes effect
        // only after stop and start.
        warped.importAudio = importAudio;
        warped.readLiveFileMs = readLiveFileMs;
        // Forwards through this lambda instead of copying the hook, so a test may set or change
        // aroundAdmittedLockState at any time.
        warped.aroundAdmittedLockState = [this] (bool stateTaken)
        {
            if (aroundAdmittedLockState)
                aroundAdmittedLockState (stateTaken);
        };
        window->setWarpedPreparationOptions (warped);
    }

    void stop()
    {
        window.reset();
        // Messages the window posted while closing are handled now, before a new start or before
        // the fixture's members go away.
        zarn::test::dispatchPendingMessages();
    }

    /** One device request as its JSON line; `patch` changes the object before it is sent. */
    bridge::CommandRequest request (const juce::String& cmd, const std::function<void (juce::DynamicObject&)>& patch = {})
    {
        auto clip = std::make_unique<juce::DynamicObject>();
        clip->setProperty ("clipId", "12");
        clip->setProperty ("name", "Vox");
        clip->setProperty ("track", "Lead");
        clip->setProperty ("trackIndex", 2);
        clip->setProperty ("startBeats", 32.0);
        clip->setProperty ("lengthBeats", 16.0);
        // By default every request names the same clip, id 12 on track index 2 with the original
        // file, matching the selection fingerprint below.
        clip->setProperty ("filePath", original.getFullPathName());
        clip->setProperty ("warping", true);

        auto object = std::make_unique<juce::DynamicObject>();
        object->setProperty ("v", 1);
        // Ids count up across the session (r1, r2 and so on) from the requests field.
        object->setProperty ("id", "r" + juce::String (++requests));
        object->setProperty ("cmd", cmd);
        object->setProperty ("sessionId", "s1");
        object->setProperty ("lifecycleId", "life-1");
        object->setProperty ("projectPath", set.getFullPathName());
        object->setProperty ("operationId", "edit-warped-1");
        object->setProperty ("warpedGeneration", 7);
        object->setProperty ("warpedSourcePath", original.getFullPathName());
        object->setProperty ("warpedSelectionFingerprint", "lom|clip=12|track=2");
        object->setProperty ("warpedSigNum", 4);
        object->setProperty ("warpedSigDen", 4);
        // release hands the clip object to the var, which owns it from here on.
        object->setProperty ("clip", juce::var (clip.release()));
        if (patch)
            patch (*object);

        bridge::CommandRequest parsed;
        juce::String error;
        // The object is turned into a single-line JSON string and read back with the bridge's
        // parser, so each request goes through the same reader as a device line; a parse failure
        // is reported with its error and parsed is returned as parseRequest left it.
        EXPECT_TRUE (bridge::parseRequest (juce::JSON::toString (juce::var (object.release()), true), parsed, error)) << error;
        return parsed;
    }

    bridge::CommandRequest markCopied()
    {
        return request ("editWarpedMarkCopied", [this] (juce::DynamicObject& o)
        {
            // Marking as copied names the consolidated file as the source and carries whatever
            // host fingerprint the test has stored.
            o.setProperty ("warpedSourcePath", consolidated.getFullPathName());
            o.setProperty ("warpedHostFingerprint", hostFingerprint);
            o.setProperty ("gainDisplay", juce::String::fromUTF8 ("\xe2\x88\x92" "3.0 dB"));
        });
    }

    bridge::CommandRequest withProof (const juce::String& cmd, const juce::String& proof,
                                      const std::function<void (juce::DynamicObject&)>& patch = {})
    {
        return request (cmd, [&] (juce::DynamicObject& o)
        {
            o.setProperty ("warpedUndoProof", proof);
            // The patch runs after the proof is set, so it can replace or remove it.
            if (patch)
                patch (o);
        });
    }

    /** Handles the request on a worker while this thread runs the message loop. */
    bridge::CommandResponse send (const bridge::CommandRequest& r)
    {
        // The worker captures r by reference, which holds because this function waits for the
        // reply before returning.
        auto reply = std::async (std::launch::async, [&] { return handle (r); });
        // If 30 s pass without a reply the expectation fails, but get below still waits for the
        // worker to finish.
        EXPECT_TRUE (zarn::test::runMessageLoopUntil ([&]
        {
            return reply.wait_for (std::chrono::milliseconds (0)) == std::future_status::ready;
        }, 30000));
        return reply.get();
    }

    /** Handles the request on a worker while the message thread is blocked. */
    bridge::CommandResponse sendWhileMessageThreadBlocked (const bridge::CommandRequest& r)
    {
        // No message loop runs while get waits, so any step that must run on the message thread
        // cannot progress during this request.
        return std::async (std::launch::async, [&] { return handle (r); }).get();
    }

    bridge::CommandResponse handle (const bridge::CommandRequest& r)
    {
        // Recovery preflight commands have their own handler; every other command goes to clip
        // preparation.
        if (::warpedpoc::isWarpedRecoveryPreflightCommand (r.cmd))
            return window->handleWarpedRecoveryPreflight (r);
        return window->handleWarpedClipPreparation (r);
    }

    // Parses the window's current lock file; empty or unparsable text gives a void var.
    juce::var lock() const { return juce::JSON::parse (window->getWarpedLockFile().loadFileAsString()); }
    juce::String trace() const { return root.getChildFile ("diagnostics/warped-prep.log").loadFileAsString(); }
    int posted() const { return (int) sim.postedEvents().size(); }
    ::warpedpoc::PreparationPhase phase() const { return window->getWarpedPreparation().phase(); }

    // Declaration order matters: ownHome is built before base, which reads it, and the paths after
    // base are derived from base.
    std::unique_ptr<zarn::test::TemporaryHome> ownHome;
    const juce::File base;
    const juce::File root = base.getChildFile ("Music/Zarn");
    const juce::File set = base.getChildFile ("Music/Song Project/Song.als");
    const juce::File original = base.getChildFile ("Music/Song Project/Samples/Recorded/Vox.wav");
    const juce::File consolidated = base.getChildFile ("Music/Song Project/Samples/Processed/Consolidate/Vox [2026-12-14].wav");
    zarn::test::ScopedRegionName region;
    zarn::platform::ManualClock clock;
    zarn::platform::LoopbackUdpReceiver sink;
    zarn::platform::SimulatedLive sim;
    zarn::platform::SimulatedLive::LiveElements live;
    std::function<void()> onConsolidate;
    std::function<bool (const juce::File&, const juce::File&, juce::String&)> importAudio;
    int readLiveFileMs = 12000;
    std::function<void (bool stateTaken)> aroundAdmittedLockState;
    juce::String hostFingerprint;
    // Counter behind the request ids; it is never reset, so ids stay unique across stop and start.
    int requests = 0;
    std::unique_ptr<MainWindow> window;
};
} // namespace zarn::test
