/*
 * Runs EditRealtimeRenderer alone over a region initialised as owner for session 42. A
 * FakeBridgeTransport publishes transport blocks, and injected render functions stand in for the
 * hosted editor. Most tests use renderRingSamples, which writes a known value for each frame, so
 * ring contents can be checked frame by frame against project positions. The other render
 * functions sleep, hang or count calls, to check the heartbeat, the stop timeout and allocations.
 * Each renderer lives inside its test and is stopped or destroyed before the fixture's map and
 * region go.
 */
#include "edit/EditRealtimeRenderer.h"

#include "FakeBridgeTransport.h"
#include "support/AllocationCounter.h"
#include "support/RegionTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

using namespace zarnedit;
using zarn::test::ringSample;
using zarn::test::edit::FakeBridgeTransport;

namespace
{
using zarn::test::waitUntil;

/** A region of the test's own with the application's reset run for session 42. */
struct RendererFixture : ::testing::Test
{
    void SetUp() override
    {
        // The region name is unique to the test; initialiseAsOwner(42) gives it session 42, the id
        // every renderer here is constructed with.
        ASSERT_TRUE (map.openOrCreate (name.get())) << map.lastError();
        map.initialiseAsOwner (42);
    }

    SharedRegion& region() { return *map.region(); }

    /** Renders ringSample of the project position, so the ring can be checked frame by frame. */
    static bool renderRingSamples (float* const* channels, int count, std::int64_t first, int frames, double)
    {
        for (int c = 0; c < count; ++c)
            for (int i = 0; i < frames; ++i)
                channels[c][i] = ringSample (first + i, c);
        return true;
    }

    zarn::test::ScopedRegionName name;
    SharedRegionMap map;
    FakeBridgeTransport bridge;
};
} // namespace

TEST_F (RendererFixture, ConstructionPublishesOnceAndSettersReachTheStatusBlockWithoutAThread)
{
    // Construction alone publishes the session id, the loadingEditor state and the build stamp;
    // start() is never called in this test.
    EditRealtimeRenderer renderer (map, 42);
    EXPECT_EQ (loadWord (region().status.sessionId), 42u);
    EXPECT_EQ (loadWord (region().status.sessionState), static_cast<std::uint32_t> (SessionState::loadingEditor));
    EXPECT_EQ (loadWord (region().status.buildStamp), kBuildStamp);

    renderer.setClipRange (48000, 96000);
    // Setters write straight to the status words. The state editing is stored as 4.
    renderer.setSessionStatus (SessionState::editing, true, true);
    renderer.setRuntimeEngaged (true);
    EXPECT_EQ (loadWord (region().status.clipStart), 48000);
    EXPECT_EQ (loadWord (region().status.clipLength), 96000);
    EXPECT_EQ (loadWord (region().status.sessionState), 4u);
    EXPECT_EQ (loadWord (region().status.editorLoaded), 1u);
    EXPECT_EQ (loadWord (region().status.araReady), 1u);
    EXPECT_EQ (loadWord (region().status.runtimeEngaged), 1u);
    EXPECT_EQ (loadWord (region().status.processId), static_cast<std::uint32_t> (::getpid()));

    // Retired: a late caller cannot write over the region any more.
    renderer.stopAndWait();
    // After stopAndWait the renderer is retired: this setter leaves the word at 1.
    renderer.setRuntimeEngaged (false);
    EXPECT_EQ (loadWord (region().status.runtimeEngaged), 1u);
}

TEST_F (RendererFixture, ChannelCountAndRenderAheadAreClamped)
{
    EditRealtimeRenderer renderer (map, 42);
    // In these cases channel counts are held to 1..2, and render-ahead to 512..32000 frames.
    struct Case { int given, channels; } channelCases[] = { { 0, 1 }, { -2, 1 }, { 1, 1 }, { 2, 2 }, { 3, 2 } };
    for (const auto& c : channelCases)
    {
        renderer.setChannelCount (c.given);
        EXPECT_EQ (renderer.getChannelCount(), c.channels) << c.given;
    }
    struct Ahead { int given, stored; } aheadCases[] = { { 0, 512 }, { 511, 512 }, { 4000, 4000 }, { 40000, 32000 } };
    for (const auto& c : aheadCases)
    {
        renderer.setRenderAheadFrames (c.given);
        EXPECT_EQ (renderer.getRenderAheadFrames(), c.stored) << c.given;
    }
}

TEST_F (RendererFixture, StoppedLiveLeavesTheRingAloneWhileTheHeartbeatGoesOn)
{
    EditRealtimeRenderer renderer (map, 42);
    renderer.setRenderFunction (renderRingSamples);
    // Live stopped with arm token 3: the renderer reads the transport (it sees token 3) and keeps
    // beating, but it arms no ring and renders no block.
    bridge.armToken = 3;
    bridge.playing = false;
    bridge.publish (region());
    renderer.start();

    const auto before = loadWord (region().status.rendererHeartbeat);
    // Three heartbeats show the loop keeps waking while nothing is rendered.
    ASSERT_TRUE (waitUntil ([&] { return loadWord (region().status.rendererHeartbeat) >= before + 3; }));
    EXPECT_EQ (renderer.getLastTransport().armToken, 3u);
    EXPECT_EQ (loadWord (region().ring.ringToken), 0u);
    EXPECT_EQ (loadWord (region().ring.committed), 0u);
    EXPECT_EQ (renderer.getCounters().blocksRendered, 0u);
}

TEST_F (RendererFixture, RendersAheadOfThePlayHeadIntoTheRingAndPublishesHowFar)
{
    EditRealtimeRenderer renderer (map, 42);
    renderer.setChannelCount (2);
    renderer.setRenderFunction (renderRingSamples);
    renderer.start();
    bridge.startAt (region(), 100000);

    // The first window is 1024 frames from the play head at 100000, so renderedThrough reaches
    // 101024 and 1024 frames are committed.
    ASSERT_TRUE (waitUntil ([&] { return loadWord (region().status.renderedThrough) >= 100000 + 1024
                                         && loadWord (region().ring.committed, std::memory_order_acquire) >= 1024; }));
    EXPECT_EQ (loadWord (region().ring.ringToken), bridge.armToken);
    EXPECT_EQ (loadWord (region().ring.ringOrigin), 100000);
    EXPECT_EQ (loadWord (region().ring.ringSessionId), 42u);
    EXPECT_EQ (loadWord (region().ring.channelCount), 2u);
    EXPECT_EQ (loadWord (region().ring.sampleRate), 48000.0);
    EXPECT_EQ (loadWord (region().ring.committed), 1024u);
    EXPECT_EQ (loadWord (region().status.leadFrames), 1024u);
    // Samples every 97th frame of the first window on both channels.
    for (int i = 0; i < 1024; i += 97)
    {
        EXPECT_EQ (region().samples[0][i], ringSample (100000 + i, 0));
        EXPECT_EQ (region().samples[1][i], ringSample (100000 + i, 1));
    }

    // Live plays on: the renderer follows the play head.
    bridge.position += 2048;
    bridge.publish (region());
    ASSERT_TRUE (waitUntil ([&] { return loadWord (region().ring.committed, std::memory_order_acquire) >= 2048 + 1024; }));
    EXPECT_EQ (region().samples[0][2500], ringSample (102500, 0));
}

TEST_F (RendererFixture, RenderAheadFollowsTheBridgesBlockSize)
{
    // The window counts from the end of the Bridge's block (its maximum block, at most 32000).
    struct Case { std::uint32_t maximumBlock; int ahead; std::uint64_t filled; } cases[] = {
        { 0, 1024, 1024 }, { 400, 1024, 1536 }, { 4096, 8192, 12288 }, { 20000, 32000, 52224 }, { 100000, 32000, 64000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.maximumBlock);
        EditRealtimeRenderer renderer (map, 42);
        renderer.setRenderFunction (renderRingSamples);
        renderer.start();
        bridge.maximumBlockSize = c.maximumBlock;
        bridge.startAt (region(), 0);
        ASSERT_TRUE (waitUntil ([&] { return loadWord (region().ring.committed) >= c.filled; }));
        EXPECT_EQ (renderer.getRenderAheadFrames(), c.ahead);
        // Stopping first makes the committed count final before the exact comparison.
        renderer.stopAndWait();
        // Whole 512-frame blocks up to the window, nothing more.
        EXPECT_EQ (loadWord (region().ring.committed), c.filled);
    }
}

TEST_F (RendererFixture, ANewArmTokenAtTheSameOriginStartsTheRingAgain)
{
    EditRealtimeRenderer renderer (map, 42);
    renderer.setRenderFunction (renderRingSamples);
    renderer.start();
    bridge.startAt (region(), 5000);
    ASSERT_TRUE (waitUntil ([&] { return loadWord (region().ring.committed, std::memory_order_acquire) >= 1024; }));
    const auto firstToken = bridge.armToken;

    // Plays on 4096 frames so the ring holds more than the first window before the re-arm.
    bridge.position = 5000 + 4096;
    bridge.publish (region());
    ASSERT_TRUE (waitUntil ([&] { return loadWord (region().ring.committed) >= 4096 + 1024; }));

    bridge.position = 5000;
    // Same origin with the next token: the ring restarts at 1024 committed frames. rearms counts
    // 2: the first arm and this one.
    bridge.armToken = firstToken + 1;
    bridge.publish (region());
    ASSERT_TRUE (waitUntil ([&] { return loadWord (region().ring.ringToken) == firstToken + 1; }));
    ASSERT_TRUE (waitUntil ([&] { return loadWord (region().ring.committed) == 1024; }));
    EXPECT_EQ (renderer.getCounters().rearms, 2u);
}

TEST_F (RendererFixture, ANewBridgeInstanceRepeatingTheLastArmStartsTheRingAgain)
{
    // A Bridge instance numbers its arms from 1; a new instance (the plug-in replaced, Live
    // restarted) that starts where the old one last did repeats its token and origin. The
    // ring then holds the old instance's frames, overwritten from the start after a long play.
    EditRealtimeRenderer renderer (map, 42);
    renderer.setRenderFunction (renderRingSamples);
    renderer.start();
    // leaseOwner tells the renderer which Bridge instance is writing; 7 stands for the first one
    // here.
    storeWord (region().leaseOwner, 7u);
    bridge.startAt (region(), 5000);
    // Plays past kRingFrames + 8192 frames, so the ring wraps and its start is overwritten by
    // later frames.
    for (std::int64_t p = 5000; p <= 5000 + kRingFrames + 8192; p += 4096)
    {
        bridge.position = p;
        bridge.publish (region());
        ASSERT_TRUE (waitUntil ([&] { return loadWord (region().ring.committed) >= (std::uint64_t) (p - 5000 + 1024); }));
    }
    EXPECT_EQ (renderer.getCounters().rearms, 1u);

    storeWord (region().leaseOwner, 8u); // the new instance's number
    FakeBridgeTransport next;
    // The new instance's first arm repeats the old token and origin; only leaseOwner differs. The
    // renderer re-arms, and committed and claimed both restart at 1024 from origin 5000.
    next.startAt (region(), 5000);
    ASSERT_EQ (next.armToken, 1u);
    ASSERT_TRUE (waitUntil ([&] { return renderer.getCounters().rearms == 2u; }));
    ASSERT_TRUE (waitUntil ([&] { return loadWord (region().ring.committed) == 1024; }));
    EXPECT_EQ (loadWord (region().ring.claimed), 1024u);
    EXPECT_EQ (loadWord (region().ring.ringOrigin), 5000);
}

TEST_F (RendererFixture, AStuckTransportWriterIsFreedAndTheHeartbeatKeepsGoing)
{
    EditRealtimeRenderer renderer (map, 42);
    renderer.start();
    // The renderer counts more than 250 failed transport reads, then moves the sequence on to 8
    // and keeps going. The wait allows up to 10 s.
    storeWord (region().transport.sequence, 7u); // a Bridge that died mid-write
    ASSERT_TRUE (waitUntil ([&] { return loadWord (region().transport.sequence) == 8u; }, 10000));
    EXPECT_GT (renderer.getCounters().failedTransportReads, 250u);
}

TEST_F (RendererFixture, ALongBatchKeepsBumpingTheHeartbeatAndAStuckRenderStopsIt)
{
    // Every block takes 25 ms: a start renders 1024 frames, a window of 32000 takes 63 blocks.
    std::array<std::atomic<std::uint64_t>, 256> seen {};
    std::atomic<size_t> calls { 0 };
    std::atomic<bool> stuck { false };
    EditRealtimeRenderer renderer (map, 42);
    renderer.setRenderFunction ([&] (float* const*, int, std::int64_t, int, double)
                                {
                                    const auto n = calls++;
                                    if (n < seen.size())
                                        seen[n] = loadWord (map.region()->status.rendererHeartbeat);
                                    std::this_thread::sleep_for (std::chrono::milliseconds (25));
                                    while (stuck.load())
                                        std::this_thread::sleep_for (std::chrono::milliseconds (1));
                                    return true;
                                });
    // A 20000-frame block gives the 32000-frame window, 63 blocks of 25 ms each, so a single wake
    // lasts well over a second.
    bridge.maximumBlockSize = 20000;
    renderer.start();
    bridge.startAt (region(), 0);
    ASSERT_TRUE (waitUntil ([&] { return renderer.getCounters().blocksRendered >= 20; }));

    // Within one wake the published heartbeat rose between blocks, never standing still
    // for more than two 25 ms blocks.
    for (size_t i = 2; i < 20; ++i)
        EXPECT_GT (seen[i].load(), seen[i - 2].load()) << i;

    // With a render that does not return, the heartbeat stands still: after 60 ms to settle it
    // does not change over the next 150 ms.
    stuck = true;
    std::this_thread::sleep_for (std::chrono::milliseconds (60));
    const auto frozen = loadWord (region().status.rendererHeartbeat);
    std::this_thread::sleep_for (std::chrono::milliseconds (150));
    EXPECT_EQ (loadWord (region().status.rendererHeartbeat), frozen);
    // Lets the stuck render return, so the renderer can stop when it is destroyed.
    stuck = false;
}

TEST_F (RendererFixture, AStopGivesARenderThatNeverReturnsTwoSecondsThenRetiresTheRenderer)
{
    // The hosted editor hangs inside a render: the session's stop may not hang with it.
    std::atomic<bool> hung { false }, release { false };
    EditRealtimeRenderer renderer (map, 42);
    renderer.setRenderFunction ([&] (float* const*, int, std::int64_t, int, double)
                                {
                                    hung = true;
                                    while (! release.load())
                                        std::this_thread::sleep_for (std::chrono::milliseconds (1));
                                    return true;
                                });
    renderer.start();
    bridge.startAt (region(), 0);
    ASSERT_TRUE (waitUntil ([&] { return hung.load(); }));

    const auto started = std::chrono::steady_clock::now();
    // stopAndWait gives up after about two seconds, at least 1900 ms, and returns while the render
    // thread is still inside the render.
    renderer.stopAndWait();
    const auto waitedMs = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - started).count();
    EXPECT_GE (waitedMs, 1900);
    EXPECT_LT (waitedMs, 15000);
    EXPECT_TRUE (renderer.isRunning()) << "the render has not returned";

    // Retired: a late setter publishes nothing over the region.
    renderer.setRuntimeEngaged (true);
    EXPECT_EQ (loadWord (region().status.runtimeEngaged), 0u);

    // Releases the hung render so the thread ends before the renderer is destroyed; the wait
    // allows up to 10 s.
    release = true;
    ASSERT_TRUE (waitUntil ([&] { return ! renderer.isRunning(); }, 10000));
}

TEST_F (RendererFixture, TheRenderLoopAllocatesNothing)
{
    if (! zarn::test::AllocationCounter::isAvailable())
        GTEST_SKIP() << "the sanitizer's allocator counts nothing";

    // The count runs on the renderer thread from its 2nd to its 200th render call: whatever
    // the loop does between (transport reads, ring writes, status, waits) is counted.
    zarn::test::AllocationCounter counter;
    // The scope is opened on the renderer thread at call 2 and closed at call 200. Everything the
    // loop does between those render calls falls inside the count.
    std::optional<zarn::test::AllocationCounter::Scope> scope;
    std::atomic<int> calls { 0 };
    EditRealtimeRenderer renderer (map, 42);
    renderer.setChannelCount (2);
    renderer.setRenderFunction ([&] (float* const* channels, int count, std::int64_t first, int frames, double rate)
                                {
                                    const auto n = ++calls;
                                    if (n == 2)
                                        scope.emplace (counter);
                                    if (n == 200)
                                        scope.reset();
                                    return renderRingSamples (channels, count, first, frames, rate);
                                });
    renderer.start();
    bridge.startAt (region(), 0);
    // Each step moves the play head one block; every 50th step also re-arms at the new position,
    // so the re-arm path is counted too.
    for (int step = 0; step < 400 && calls.load() < 200; ++step)
    {
        bridge.position += 512;
        bridge.publish (region());
        if (step % 50 == 49)
            bridge.startAt (region(), bridge.position); // a locate re-arms on the way
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    ASSERT_TRUE (waitUntil ([&] { return calls.load() >= 200; }));
    // Stops the renderer before reading the counter, so no render call can still be changing the
    // scope.
    renderer.stopAndWait();
    EXPECT_EQ (counter.allocations(), 0u);
    EXPECT_EQ (counter.releases(), 0u);
}
