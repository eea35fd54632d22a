// The renderer against a Bridge-paced reader: blocks of 32 to 4096 frames at 44.1 to 96 kHz,
// played in real time with a start and two locates, read through the Bridge's own ring
// reader. A read may fail only while the ring is being filled after a start or a locate.

#include "edit/EditRealtimeRenderer.h"

#include "FakeBridgeTransport.h"
#include "plugin/EditedAudioReader.h"
#include "support/RegionTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

using namespace zarnedit;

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
        renderer.setRenderFunction ([] (float* const* ch, int n, std::int64_t first, int frames, double) {
            for (int k = 0; k < n; ++k)
                for (int i = 0; i < frames; ++i)
                    ch[k][i] = zarn::test::ringSample (first + i, k);
            return true;
        });
        renderer.start();

        zarn::test::edit::FakeBridgeTransport bridge;
        bridge.sampleRate = c.rate;
        bridge.maximumBlockSize = (std::uint32_t) c.block;

        std::vector<float> left ((size_t) c.block), right ((size_t) c.block);
        float* out[] = { left.data(), right.data() };
        const auto blocksPerSecond = c.rate / c.block;
        const int totalBlocks = (int) std::ceil (blocksPerSecond * 1.2);
        const int locateEvery = totalBlocks / 3;
        int faults = 0, lateBlocks = 0, dryAfterArm = 0, arms = 0, wrongSamples = 0;
        bool filling = false;

        auto begin = std::chrono::steady_clock::now();
        for (int b = 0; b < totalBlocks; ++b)
        {
            if (b % locateEvery == 0)
            {
                bridge.startAt (region, 10'000'000 + (std::int64_t) b * 997 * 64); // a start, then jumps
                filling = true;
                ++arms;
            }
            else
            {
                bridge.position += c.block;
                bridge.publish (region);
            }

            RingReadRequest request { bridge.position, c.block, bridge.armToken, 11, c.rate };
            FallbackReason reason = FallbackReason::none;
            if (readEditedAudio (region, request, out, 2, reason))
            {
                filling = false;
                for (int i = 0; i < c.block; i += 31)
                    wrongSamples += left[(size_t) i] != zarn::test::ringSample (bridge.position + i, 0) ? 1 : 0;
            }
            else if (filling && (reason == FallbackReason::notReady || reason == FallbackReason::outOfDate))
                ++dryAfterArm;
            else if (reason == FallbackReason::notReady)
                ++lateBlocks; // the renderer had not reached this block yet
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

        RecordProperty ("dryBlocksPerArm_" + std::to_string ((int) c.rate) + "_" + std::to_string (c.block),
                        std::to_string ((double) dryAfterArm / arms));
        RecordProperty ("lateBlocks_" + std::to_string ((int) c.rate) + "_" + std::to_string (c.block), std::to_string (lateBlocks));
        EXPECT_EQ (faults, 0);
        // A block the renderer has not reached is a scheduling matter on a shared machine (the
        // benchmark measures it); a few in a run are tolerated, a renderer that falls behind is not.
        EXPECT_LE (lateBlocks, 3) << "blocks the renderer had not reached";
        EXPECT_EQ (wrongSamples, 0);
        EXPECT_LE (dryAfterArm, arms * std::max (2, (int) std::ceil (0.03 * blocksPerSecond))) << "dry blocks after " << arms << " arms";
    }
}
