// The renderer against a Bridge-paced reader: blocks of 32 to 4096 frames at 44.1 to 96 kHz,
// played in real time with a start and two locates, read through the Bridge's own ring
// reader. A read may fail only while the ring is being filled after a start or a locate, or
// when the renderer got no whole wake in the time the Bridge gave it (the machine was busy).

#include "edit/EditRealtimeRenderer.h"

#include "FakeBridgeTransport.h"
#include "plugin/EditedAudioReader.h"
#include "support/RegionTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

using namespace zarnedit;

namespace
{
bool renderRingSamples (float* const* ch, int n, std::int64_t first, int frames, double)
{
    for (int k = 0; k < n; ++k)
        for (int i = 0; i < frames; ++i)
            ch[k][i] = zarn::test::ringSample (first + i, k);
    return true;
}

/** Where the renderer stood as a Bridge block was published. A wake that began after it read
    that block's transport; once one such wake with a good read has ended, the renderer had its
    turn for that block. */
struct WakeMark
{
    std::uint64_t committed = 0, wakes = 0, failedReads = 0;

    /** The ring first: every wake counted later began after it was read. A ring not yet armed
        for this token counts as empty. */
    static WakeMark of (const EditRealtimeRenderer& r, const SharedRegion& region, std::uint32_t armToken)
    {
        WakeMark m;
        if (loadWord (region.ring.ringToken, std::memory_order_acquire) == armToken)
            m.committed = loadWord (region.ring.committed, std::memory_order_acquire);
        const auto c = r.getCounters(); // wakes first, then failed reads
        m.wakes = c.wakes;
        m.failedReads = c.failedTransportReads;
        return m;
    }

    /** Wakes after the mark that ended, less every failed read seen since (some may belong to
        the wake still running): never more than the good wakes that ended. A wake renders at
        most 64 blocks, so the turn counts only for frames within one wake's reach of the ring. */
    bool turnTakenBy (const WakeMark& now, std::uint64_t framesNeeded) const
    {
        const auto ended = now.wakes > wakes + 1 ? now.wakes - wakes - 1 : 0;
        const std::uint64_t reach = EditRealtimeRenderer::kMaxBlocksPerWake * EditRealtimeRenderer::kBlockFrames;
        return ended > now.failedReads - failedReads && framesNeeded <= committed + reach;
    }
};
} // namespace

TEST (EditRendererPacing, OnlyTheArmLatencyMakesTheBridgePlayDry)
{
    struct Case { double rate; int block; } cases[] = {
        { 44100.0, 32 }, { 44100.0, 512 }, { 48000.0, 128 }, { 48000.0, 4096 }, { 96000.0, 32 }, { 96000.0, 1024 }, { 96000.0, 4096 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.block) + " frames");
        zarn::test::ScopedRegionName name;
        SharedRegionMap map;
        ASSERT_TRUE (map.openOrCreate (name.get()));
        map.initialiseAsOwner (11);
        auto& region = *map.region();

        EditRealtimeRenderer renderer (map, 11);
        renderer.setChannelCount (2);
        renderer.setRenderFunction (renderRingSamples);
        renderer.start();

        zarn::test::edit::FakeBridgeTransport bridge;
        bridge.sampleRate = c.rate;
        bridge.maximumBlockSize = (std::uint32_t) c.block;

        std::vector<float> left ((size_t) c.block), right ((size_t) c.block);
        float* out[] = { left.data(), right.data() };
        const auto blocksPerSecond = c.rate / c.block;
        const int totalBlocks = (int) std::ceil (blocksPerSecond * 1.2);
        const int locateEvery = totalBlocks / 3;
        int faults = 0, lateBlocks = 0, rendererBehind = 0, dryAfterArm = 0, arms = 0, wrongSamples = 0;
        bool filling = false;
        std::vector<WakeMark> published ((size_t) totalBlocks);
        int armedAt = 0;

        auto begin = std::chrono::steady_clock::now();
        for (int b = 0; b < totalBlocks; ++b)
        {
            if (b % locateEvery == 0)
            {
                bridge.startAt (region, 10'000'000 + (std::int64_t) b * 997 * 64); // a start, then jumps
                filling = true;
                armedAt = b;
                ++arms;
            }
            else
            {
                bridge.position += c.block;
                bridge.publish (region);
            }
            published[(size_t) b] = WakeMark::of (renderer, region, bridge.armToken);

            // The window counts from the end of the Bridge's block: a renderer that saw the
            // block before last (or the arm) has filled this one, however soon it is asked for.
            const auto needed = (std::uint64_t) (bridge.position - bridge.ringOrigin + c.block);
            const bool hadItsTurn = published[(size_t) std::max (armedAt, b - 2)].turnTakenBy (
                WakeMark::of (renderer, region, bridge.armToken), needed);

            RingReadRequest request { bridge.position, c.block, bridge.armToken, 11, c.rate };
            FallbackReason reason = FallbackReason::none;
            if (readEditedAudio (region, request, out, 2, reason))
            {
                filling = false;
                for (int i = 0; i < c.block; i += 31)
                    wrongSamples += left[(size_t) i] != zarn::test::ringSample (bridge.position + i, 0) ? 1 : 0;
            }
            else if (hadItsTurn && (reason == FallbackReason::notReady || (filling && reason == FallbackReason::outOfDate)))
                ++rendererBehind;
            else if (filling && (reason == FallbackReason::notReady || reason == FallbackReason::outOfDate))
                ++dryAfterArm;
            else if (reason == FallbackReason::notReady)
                ++lateBlocks; // the renderer got no whole wake since the block before last
            else
                ++faults;

            // An audio device whose callback comes late does not call it again and again to catch
            // up: when this reader wakes more than two blocks late (the machine was busy), its
            // schedule moves on from now instead of reading ahead of real time in a burst.
            const auto due = begin + std::chrono::microseconds ((long long) ((b + 1) * 1.0e6 / blocksPerSecond));
            const auto now = std::chrono::steady_clock::now();
            if (now - due > std::chrono::microseconds ((long long) (2.0e6 / blocksPerSecond)))
                begin += now - due;
            else
                std::this_thread::sleep_until (due);
        }
        renderer.stopAndWait();

        const auto caseName = std::to_string ((int) c.rate) + "_" + std::to_string (c.block);
        RecordProperty ("dryBlocksPerArm_" + caseName, std::to_string ((double) dryAfterArm / arms));
        RecordProperty ("lateBlocks_" + caseName, std::to_string (lateBlocks));
        RecordProperty ("rendererBehind_" + caseName, std::to_string (rendererBehind));
        EXPECT_EQ (faults, 0);
        EXPECT_EQ (rendererBehind, 0) << "blocks the renderer should have filled after its turn";
        // A renderer kept from running for two blocks is a scheduling matter on a shared machine
        // (the benchmark measures it); a few in a run are tolerated, a renderer that falls behind is not.
        EXPECT_LE (lateBlocks, 3) << "blocks the renderer got no turn for";
        EXPECT_EQ (wrongSamples, 0);
        EXPECT_LE (dryAfterArm, arms * std::max (2, (int) std::ceil (0.03 * blocksPerSecond))) << "dry blocks after " << arms << " arms";
    }
}

// A late audio callback is often followed at once by an on-time one. Whatever the machine's
// timing, a renderer that has seen one Bridge block has the next two filled: here the reader
// waits for that turn and then asks for two blocks back to back, after a start and while playing.
TEST (EditRendererPacing, TwoBlocksAskedForBackToBackAreReadyOnceTheRendererSawTheOneBefore)
{
    struct Case { double rate; int block; } cases[] = {
        { 96000.0, 32 }, { 44100.0, 512 }, { 96000.0, 1024 }, { 48000.0, 4096 }, { 48000.0, 8192 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.block) + " frames");
        zarn::test::ScopedRegionName name;
        SharedRegionMap map;
        ASSERT_TRUE (map.openOrCreate (name.get()));
        map.initialiseAsOwner (12);
        auto& region = *map.region();

        EditRealtimeRenderer renderer (map, 12);
        renderer.setChannelCount (2);
        renderer.setRenderFunction (renderRingSamples);
        renderer.start();

        zarn::test::edit::FakeBridgeTransport bridge;
        bridge.sampleRate = c.rate;
        bridge.maximumBlockSize = (std::uint32_t) c.block;
        std::vector<float> left ((size_t) c.block), right ((size_t) c.block);
        float* out[] = { left.data(), right.data() };

        bridge.startAt (region, 3'000'000);
        for (int pair = 0; pair < 6; ++pair)
        {
            SCOPED_TRACE ("pair " + std::to_string (pair));
            const auto mark = WakeMark::of (renderer, region, bridge.armToken);
            const auto needed = (std::uint64_t) (bridge.position - bridge.ringOrigin + 3 * c.block);
            ASSERT_TRUE (zarn::test::waitUntil ([&] { return mark.turnTakenBy (WakeMark::of (renderer, region, bridge.armToken), needed); }));
            for (int k = 0; k < 2; ++k)
            {
                bridge.position += c.block;
                bridge.publish (region);
                RingReadRequest request { bridge.position, c.block, bridge.armToken, 12, c.rate };
                FallbackReason reason = FallbackReason::none;
                ASSERT_TRUE (readEditedAudio (region, request, out, 2, reason))
                    << "block " << k + 1 << " of the pair, reason " << static_cast<int> (reason);
                EXPECT_EQ (left[(size_t) c.block - 1], zarn::test::ringSample (bridge.position + c.block - 1, 0));
                EXPECT_EQ (right[0], zarn::test::ringSample (bridge.position, 1));
            }
        }
        renderer.stopAndWait();
    }
}
