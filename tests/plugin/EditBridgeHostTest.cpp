// The built "Zarn EDIT Bridge.vst3" loaded through JUCE's VST3 host, run against the
// application's side of the real region in this process.

#include "LoadedBridge.h"
#include "plugin/EditedAudioReader.h"
#include "support/RegionTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using zarnedit::FallbackReason;
using zarn::test::ringSample;

namespace
{
using zarn::test::LoadedBridge;

// Adds to plain a jump that fades linearly to nothing over length samples from start. With start
// 0, length 96 and jump 0.5, sample 0 gets plain + 0.5 and sample 48 gets plain + 0.25, and from
// 96 on the value is plain. With the default start of -1 and a length of 0, every sample returns
// plain.
float ramped (float plain, int k, int start, int length, float jump)
{
    if (k < start || k >= start + length || ! (std::abs (jump) > 1.0e-7f))
        return plain;
    return plain + jump * (1.0f - static_cast<float> (k - start) / static_cast<float> (length));
}
} // namespace

TEST (EditBridgeHost, BundleDescribesTheBridge)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    ASSERT_TRUE (juce::File (ZARN_EDIT_BRIDGE_BUNDLE).isDirectory()) << ZARN_EDIT_BRIDGE_BUNDLE;
    EXPECT_TRUE (juce::String (ZARN_EDIT_BRIDGE_BUNDLE).endsWith ("Zarn EDIT Bridge.vst3"));
    format.findAllTypesForFile (types, ZARN_EDIT_BRIDGE_BUNDLE);
    // The bundle must hold exactly one plug-in type.
    ASSERT_EQ (types.size(), 1);
    const auto& d = *types[0];
    EXPECT_EQ (d.name, "Zarn EDIT Bridge");
    EXPECT_EQ (d.manufacturerName, "Zarn");
    EXPECT_EQ (d.version, "1.0.1");
    EXPECT_EQ (d.category, "Fx");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 2);
    EXPECT_EQ (d.numOutputChannels, 2);
}

TEST (EditBridgeHost, LoadedBundlePlaysTheRingInsideTheClipAndItsInputOutside)
{
    zarn::test::RealRegionLock realRegion;
    zarn::test::TestApplication app (zarnedit::kRegionName, 21);
    ASSERT_TRUE (app.isOpen()) << app.map.lastError();

    LoadedBridge bridge;
    ASSERT_NE (bridge.instance, nullptr) << bridge.loadError;
    ASSERT_NE (bridge.telemetry, nullptr);
    EXPECT_EQ (bridge.instance->getName(), "Zarn EDIT Bridge");
    EXPECT_NE (bridge.record().instanceNumber, 0u);

    // One parameter of its own, "Active" (on), beside the host bypass the VST3 client adds.
    juce::StringArray names;
    for (auto* parameter : bridge.instance->getParameters())
        names.add (parameter->getName (64));
    EXPECT_EQ (names.joinIntoString ("|"), "Active|Bypass");
    ASSERT_NE (bridge.instance->getBypassParameter(), nullptr);
    EXPECT_EQ (bridge.instance->getParameters()[0]->getValue(), 1.0f);

    constexpr int n = LoadedBridge::kBlock;
    // Counted from the first block at 48000, the clip starts 100 samples into block 4 and ends 100
    // samples into block 10, with n above 100.
    const std::int64_t clipStart = 48000 + 4 * n + 100; // starts inside the fifth block
    const std::int64_t clipLength = 6 * n;              // ends inside the eleventh
    app.publish (true, clipStart, clipLength);

    // First block: the lease is taken, the transport published, an arm token drawn.
    bridge.run (48000);
    auto& transport = app.region().transport;
    EXPECT_EQ (app.region().leaseOwner, bridge.record().instanceNumber);
    EXPECT_EQ (transport.position, 48000);
    EXPECT_EQ (transport.playing, 1u);
    EXPECT_EQ (transport.tempo, 120.0);
    EXPECT_EQ (transport.sampleRate, 48000.0);
    EXPECT_EQ (transport.buildStamp, zarnedit::kBuildStamp);
    ASSERT_NE (transport.armToken, 0u);
    // The first block lies wholly before the clip.
    EXPECT_EQ (static_cast<FallbackReason> (bridge.record().lastFallbackReason), FallbackReason::outsideClip);

    // Arms with the token the first block drew, two channels at 48 kHz, and fills the ring ahead.
    app.arm (transport.armToken, transport.ringOrigin, 2, 48000.0);
    app.fill (16384);

    // The first block's last output samples seed the start-of-block ramp check for block 1.
    float lastOutput[2] = { bridge.buffer.getSample (0, n - 1), bridge.buffer.getSample (1, n - 1) };
    bool lastEndedRendered = false;
    for (int block = 1; block < 14; ++block)
    {
        SCOPED_TRACE (block);
        const std::int64_t position = 48000 + block * n;
        app.publish (true, clipStart, clipLength);
        const auto before = bridge.record();
        bridge.run (position);
        const auto after = bridge.record();
        EXPECT_EQ (after.blocksProcessed, before.blocksProcessed + 1);

        // The clip's start and end as offsets into this block, clamped to 0..n. Block 4 gives
        // 100..n, block 10 gives 0..100, and blocks 11 and later give 0..0, so they are out of the
        // clip.
        const auto offset = static_cast<int> (std::clamp<std::int64_t> (clipStart - position, 0, n));
        const auto end = static_cast<int> (std::clamp<std::int64_t> (clipStart + clipLength - position, 0, n));
        const bool inClip = end > offset;
        const auto reason = static_cast<FallbackReason> (after.lastFallbackReason);
        EXPECT_EQ (reason, inClip ? FallbackReason::none : FallbackReason::outsideClip);
        EXPECT_EQ (after.fallbackBlocks, before.fallbackBlocks + (inClip ? 0 : 1));

        for (int ch = 0; ch < 2; ++ch)
        {
            // The input the loaded bridge feeds, as the fallback checks below assume.
            const float input = ch == 0 ? 0.25f : -0.25f;
            auto plain = [&] (int k) { return (k >= offset && k < end) ? ringSample (position + k, ch) : input; };
            int s1 = -1, l1 = 0, s2 = -1, l2 = 0, s0 = -1, l0 = 0;
            float j1 = 0, j2 = 0, j0 = 0;
            // The block's first sample is ramped from the last output when the previous block
            // ended in a different state, rendered or not, than this block starts in.
            if (lastEndedRendered != (inClip && offset == 0))
            {
                s0 = 0;
                l0 = std::min (96, n);
                j0 = lastOutput[ch] - plain (0);
            }
            auto after0 = [&] (int k) { return ramped (plain (k), k, s0, l0, j0); };
            // A clip starting mid-block ramps from the sample before it, as already ramped, over
            // at most 96 samples and never past the block's end.
            if (inClip && offset > 0)
            {
                s1 = offset;
                l1 = std::max (1, std::min (96, n - offset));
                j1 = after0 (offset - 1) - after0 (offset);
            }
            auto after1 = [&] (int k) { return ramped (after0 (k), k, s1, l1, j1); };
            // A clip ending mid-block ramps the same way back to the input. The three ramps are
            // layered in order 0, 1, 2.
            if (inClip && end < n)
            {
                s2 = end;
                l2 = std::max (1, std::min (96, n - end));
                j2 = after1 (end - 1) - after1 (end);
            }
            for (int k = 0; k < n; ++k)
                ASSERT_FLOAT_EQ (bridge.buffer.getSample (ch, k), ramped (after1 (k), k, s2, l2, j2)) << "channel " << ch << " sample " << k;
            lastOutput[ch] = bridge.buffer.getSample (ch, n - 1);
        }
        lastEndedRendered = inClip && end == n;
    }
    // Blocks 4 through 10.
    EXPECT_EQ (bridge.record().blocksSubstituted, 7u);

    // A second Bridge loaded beside it keeps its input while the first holds the lease.
    {
        LoadedBridge second;
        ASSERT_NE (second.telemetry, nullptr) << second.loadError;
        EXPECT_GT (second.record().instanceNumber, bridge.record().instanceNumber);
        second.run (48000 + 14 * n);
        EXPECT_EQ (static_cast<FallbackReason> (second.record().lastFallbackReason), FallbackReason::anotherBridgeActive);
        EXPECT_EQ (second.record().leaseOwned, 0u);
        // The second instance leaves the input untouched.
        EXPECT_EQ (second.buffer.getSample (0, 0), 0.25f);
        EXPECT_EQ (app.region().leaseOwner, bridge.record().instanceNumber);
    }

    // The renderer stops beating: after 32 blocks (over 100 ms here) the Bridge counts the
    // application gone and keeps its input, saying why.
    for (int block = 14; block < 14 + 32; ++block)
        bridge.run (48000 + block * n);
    EXPECT_EQ (bridge.record().connected, 0u);
    EXPECT_EQ (static_cast<FallbackReason> (bridge.record().lastFallbackReason), FallbackReason::applicationGone);
    for (int k = 0; k < n; ++k)
        ASSERT_EQ (bridge.buffer.getSample (0, k), 0.25f);
    bridge.run (48000 + 46 * n, false);
    EXPECT_EQ (static_cast<FallbackReason> (bridge.record().lastFallbackReason), FallbackReason::notEngaged);
    // One first block, 13 checked blocks, 32 silent-renderer blocks and one stopped block make 47.
    // The second instance's block counts for that instance only.
    EXPECT_EQ (bridge.record().blocksProcessed, 47u);
    EXPECT_EQ (bridge.record().fallbackBlocks, 47u - 7u);

    // With the application away, the plug-in's own 250 ms timer, run by the host's message
    // loop, gives up the lease and re-maps the region under a new instance number.
    const auto numberBefore = bridge.record().instanceNumber;
    // Waits up to 3000 for the timer to re-map the region under a new number.
    EXPECT_TRUE (zarn::test::runMessageLoopUntil ([&] { return bridge.record().instanceNumber > numberBefore; }, 3000));
    EXPECT_EQ (app.region().leaseOwner, 0u);
    // One block under the new number takes the lease again, which the unload check below needs.
    bridge.run (48000 + 47 * n);

    // Unloading the instance frees its lease.
    const auto owner = app.region().leaseOwner;
    EXPECT_EQ (owner, bridge.record().instanceNumber);
    bridge.telemetry = nullptr;
    bridge.instance->releaseResources();
    bridge.instance.reset();
    EXPECT_EQ (app.region().leaseOwner, 0u);
}
