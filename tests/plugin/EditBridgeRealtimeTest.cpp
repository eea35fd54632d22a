// Real-time behaviour of the Bridge's audio callback: no waiting, consistent blocks against
// a concurrent writer, and one lease owner among instances on many threads.

#include "BridgeTestSupport.h"

#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <random>
#include <thread>

using zarnedit::FallbackReason;
using zarn::test::BridgeRig;
using zarn::test::ringSample;

TEST (EditBridgeRealtime, HeldRegionLockMakesEveryBlockReturnAtOnceWithItsInput)
{
    BridgeRig rig (256);
    rig.startSubstituting (0);
    // Substitution is running before the lock is taken, so a block that waited would otherwise
    // have rendered audio to switch from.
    ASSERT_EQ (rig.run (256), FallbackReason::none);

    // The holder lets go on its own after 5 s: a block that waited for it would take that long.
    std::atomic<bool> held { false }, release { false };
    std::thread holder ([&] {
        // Holds the bridge's region lock from another thread for the whole loop below.
        const juce::SpinLock::ScopedLockType lock (rig.bridge->getRegionLock());
        held = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (5);
        while (! release && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    });
    // Start the blocks only once the lock is certainly held.
    while (! held)
        std::this_thread::yield();

    const auto fallbacksBefore = rig.bridge->getTelemetry().fallbackBlocks.load();
    const auto blocksBefore = rig.app.region().transport.blockCounter;
    const auto start = std::chrono::steady_clock::now();
    std::int64_t position = 512;
    for (int i = 0; i < 200; ++i, position += 256)
    {
        rig.app.publish (true, 0, 1 << 30);
        // While the lock is held, each block skips the region, counts as disconnected and keeps
        // its input.
        EXPECT_EQ (rig.run (position), FallbackReason::applicationGone);
        EXPECT_EQ (rig.bridge->getTelemetry().connected.load(), 0u);
        bool keptInput = true; // not even ramped
        for (int k = 0; k < 256; ++k)
            keptInput = keptInput && rig.buffer.getSample (0, k) == 0.25f;
        EXPECT_TRUE (keptInput) << i;
    }
    // 200 blocks finish well under the holder's 5 s, so no block waited on the lock.
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (4));
    release = true;
    holder.join();
    // No transport was published while the lock was unavailable.
    EXPECT_EQ (rig.app.region().transport.blockCounter, blocksBefore); // nothing published
    EXPECT_EQ (rig.bridge->getTelemetry().fallbackBlocks.load(), fallbacksBefore + 200);

    // The lock is back: the next block decides afresh, ramping from the last input sample.
    rig.app.publish (true, 0, 1 << 30);
    // Fill 65536 ring frames so the next block can substitute.
    rig.app.fill (1 << 16);
    EXPECT_EQ (rig.run (position), FallbackReason::none);
    // The ramp starts from the last input sample, so sample 0 still reads 0.25.
    EXPECT_FLOAT_EQ (rig.buffer.getSample (0, 0), 0.25f);
}

TEST (EditBridgeRealtime, EveryBlockIsEitherTheRingsAudioOrTheInputNeverAMix)
{
    constexpr int kBlock = 128;
    constexpr float kInput = 0.25f;
    BridgeRig rig (kBlock);
    auto& region = rig.app.region();

    // The test renderer writes the input's level at each block's first and last frame, so
    // that a source switch produces no ramp and every block can be compared exactly.
    auto sampleAt = [] (std::int64_t p, int ch) {
        // For example, with kBlock 128 the positions 256 and 383 fall on a block's first and last
        // frame and carry the input level; 300 carries ring audio.
        const auto k = p % kBlock;
        return (k == 0 || k == kBlock - 1) ? (ch == 0 ? kInput : -kInput) : ringSample (p, ch);
    };

    std::atomic<bool> stop { false };
    // The renderer writes status with a fresh heartbeat on every pass. On a new token or origin it
    // rearms the ring and restarts its count, then writes ring audio in 512-frame chunks.
    std::thread renderer ([&] {
        zarnedit::TransportReader reader;
        zarnedit::TransportSnapshot t;
        std::uint32_t armedToken = 0, burstToken = 0;
        std::int64_t armedOrigin = 0;
        std::uint64_t rendered = 0;
        std::mt19937 random (17);
        std::vector<float> a (512), b (512);
        const float* channels[] = { a.data(), b.data() };
        std::uint64_t heartbeat = 0;
        while (! stop)
        {
            zarnedit::StatusValues status;
            status.sessionId = rig.app.sessionId;
            status.rendererHeartbeat = ++heartbeat;
            status.runtimeEngaged = true;
            status.clipLength = std::int64_t (1) << 40;
            zarnedit::writeStatusBlock (region, status);
            // Wait until the transport reads consistently and a token has been drawn.
            if (! reader.read (region, t) || t.armToken == 0)
                continue;
            if (t.armToken != armedToken || t.ringOrigin != armedOrigin)
            {
                armedToken = t.armToken;
                armedOrigin = t.ringOrigin;
                rendered = 0;
                zarnedit::rearmRing (region, armedToken, armedOrigin, rig.app.sessionId, 2, 48000.0);
            }
            // Mostly a little ahead; once for every fourth arm, far past the ring's length,
            // which makes the reader's frames overwritten or torn.
            const auto played = static_cast<std::uint64_t> (std::max<std::int64_t> (0, t.position - armedOrigin));
            std::uint64_t ahead = 2048;
            if (armedToken % 4 == 0 && burstToken != armedToken && played > 4096)
            {
                burstToken = armedToken;
                ahead = 120000;
            }
            // Writes at most 400 chunks, or 204800 frames, per pass, so the loop still reaches the
            // next status write.
            for (int blocks = 0; rendered < played + ahead && blocks < 400; ++blocks)
            {
                for (int i = 0; i < 512; ++i)
                {
                    a[(size_t) i] = sampleAt (armedOrigin + (std::int64_t) rendered + i, 0);
                    b[(size_t) i] = sampleAt (armedOrigin + (std::int64_t) rendered + i, 1);
                }
                zarnedit::writeRingBlock (region, channels, 2, 512);
                rendered += 512;
            }
        }
    });

    std::mt19937 random (5);
    std::int64_t position = 0;
    int substituted = 0, kept = 0, mixed = 0;
    for (int i = 0; i < 20000; ++i)
    {
        // About one block in 100 locates to a multiple of kBlock below 128000.
        if (random() % 100 == 0)
            position = (std::int64_t) (random() % 1000) * kBlock; // a locate: a new arm token
        const auto reason = rig.run (position, true, kBlock, kInput);
        bool isRing = true, isInput = true;
        for (int k = 0; k < kBlock; ++k)
            for (int ch = 0; ch < 2; ++ch)
            {
                const float v = rig.buffer.getSample (ch, k);
                isRing = isRing && v == sampleAt (position + k, ch);
                isInput = isInput && v == (ch == 0 ? kInput : -kInput);
            }
        // A block counts as substituted only if it is ring audio and reported so, and as kept only
        // if it is pure input with a fallback reason. Anything else is mixed.
        if (reason == FallbackReason::none && isRing)
            ++substituted;
        else if (reason != FallbackReason::none && isInput)
            ++kept;
        else
            ++mixed;
        position += kBlock;
        // Yielding every 8 blocks gives the renderer time to keep ahead.
        if (i % 8 == 0)
            std::this_thread::sleep_for (std::chrono::microseconds (20));
    }
    stop = true;
    renderer.join();

    EXPECT_EQ (mixed, 0);
    EXPECT_GT (substituted, 1000);
    EXPECT_GT (kept, 0);
    const auto& t = rig.bridge->getTelemetry();
    // Telemetry agrees with the blocks seen as substituted.
    EXPECT_EQ (t.blocksSubstituted.load(), (std::uint64_t) substituted);
    RecordProperty ("substituted", substituted);
    RecordProperty ("kept", kept);
    RecordProperty ("tornReads", (int) t.tornReads.load());
    RecordProperty ("underruns", (int) t.underruns.load());
}

TEST (EditBridgeRealtime, ManyInstancesOnManyThreadsShareOneLeaseOwner)
{
    constexpr int kInstances = 4;
    BridgeRig rig (64);
    std::vector<std::unique_ptr<EditBridgeProcessor>> bridges;
    std::vector<std::unique_ptr<zarn::test::TestPlayHead>> heads;
    for (int i = 0; i < kInstances; ++i)
    {
        bridges.push_back (rig.makeBridge());
        heads.push_back (std::make_unique<zarn::test::TestPlayHead>());
        bridges.back()->setPlayHead (heads.back().get());
        // Every instance is stopped at position 0.
        heads.back()->set (0, false);
    }
    auto& region = rig.app.region();

    constexpr int kRoundsRunning = 300, kRoundsAfterStall = 60;
    // -1 until round 300, so no instance skips its blocks before then.
    std::atomic<int> stalled { -1 };           // instance that stops running its blocks
    std::vector<std::vector<std::uint64_t>> owners (kRoundsRunning + kRoundsAfterStall,
                                                    std::vector<std::uint64_t> (kInstances, 0));
    std::barrier sync (kInstances);
    std::vector<std::thread> threads;
    for (int i = 0; i < kInstances; ++i)
        threads.emplace_back ([&, i] {
            juce::AudioBuffer<float> buffer (2, 64);
            juce::MidiBuffer midi;
            for (int round = 0; round < kRoundsRunning + kRoundsAfterStall; ++round)
            {
                // Before the barrier, thread 0 picks as stalled the instance that held the lease
                // in the previous round, so every thread sees the choice in this round.
                if (round == kRoundsRunning && i == 0)
                    stalled = static_cast<int> (std::find_if (owners[(size_t) round - 1].begin(), owners[(size_t) round - 1].end(),
                                                              [] (auto o) { return o != 0; })
                                                - owners[(size_t) round - 1].begin());
                // The first barrier starts all blocks of a round together; the second, after
                // ownership is recorded, keeps rounds from overlapping.
                sync.arrive_and_wait();
                if (stalled.load() != i)
                {
                    buffer.clear();
                    bridges[(size_t) i]->processBlock (buffer, midi);
                }
                owners[(size_t) round][(size_t) i] = bridges[(size_t) i]->getTelemetry().leaseOwned.load()
                                                       ? bridges[(size_t) i]->getTelemetry().instanceNumber.load()
                                                       : 0;
                sync.arrive_and_wait();
            }
        });
    for (auto& t : threads)
        t.join();

    auto ownersIn = [&] (int round) {
        std::vector<std::uint64_t> found;
        for (int i = 0; i < kInstances; ++i)
            if (owners[(size_t) round][(size_t) i] != 0 && ! (round >= kRoundsRunning && i == stalled.load()))
                found.push_back (owners[(size_t) round][(size_t) i]);
        return found;
    };

    // While the owner runs: exactly one owner in every block, and it never changes.
    const auto first = ownersIn (0);
    ASSERT_EQ (first.size(), 1u);
    for (int round = 0; round < kRoundsRunning; ++round)
        ASSERT_EQ (ownersIn (round), first) << round;

    // Stalled: nobody takes over before 32 unchanged blocks; then exactly one does.
    int takeover = -1;
    for (int round = kRoundsRunning; round < kRoundsRunning + kRoundsAfterStall; ++round)
    {
        const auto found = ownersIn (round);
        ASSERT_LE (found.size(), 1u) << round;
        if (! found.empty() && takeover < 0)
            takeover = round - kRoundsRunning + 1;
        if (takeover >= 0)
        {
            ASSERT_EQ (found.size(), 1u) << round;
        }
    }
    ASSERT_GE (takeover, 32);
    EXPECT_LE (takeover, 33); // 33 when the stalled owner's last beat came after a waiter's look
    EXPECT_NE (region.leaseOwner, first[0]);
}
