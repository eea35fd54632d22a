/*
 * Unit tests for EditBridgeProcessor, each driven through a BridgeRig that holds a simulated
 * application region (rig.app), a test play head (rig.head), an audio buffer and a bridge
 * instance. rig.run sets the play head's position and playing state, runs one processBlock and
 * returns the block's FallbackReason, which lets a test step the bridge block by block against
 * what the application has published. The tests cover the plugin's fixed identity, arm tokens
 * drawn on starts and jumps, and the transport that the lease holder publishes. They also cover
 * the lease handover between instances, the connected window and each reason for keeping the
 * input. The rest check exact substitution of ring audio, de-click ramps at every source switch,
 * and the timer and telemetry interface.
 */
#include "BridgeTestSupport.h"

#include <gtest/gtest.h>

using zarnedit::FallbackReason;
using zarn::test::BridgeRig;
using zarn::test::ringSample;

TEST (EditBridgeProcessor, PresentsTheBridgesIdentityBusesAndProgram)
{
    BridgeRig rig;
    auto& b = *rig.bridge;
    EXPECT_EQ (b.getName(), "Zarn EDIT Bridge");
    EXPECT_TRUE (b.hasEditor());
    EXPECT_FALSE (b.acceptsMidi());
    EXPECT_FALSE (b.producesMidi());
    EXPECT_FALSE (b.isMidiEffect());
    EXPECT_EQ (b.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (b.getNumPrograms(), 1);
    EXPECT_EQ (b.getCurrentProgram(), 0);
    // Program index 3 is out of range for the single program, yet the same name comes back.
    EXPECT_EQ (b.getProgramName (3), "EDIT Bridge");
    ASSERT_NE (b.getActiveParameter(), nullptr);
    EXPECT_EQ (b.getActiveParameter()->paramID, "active");
    EXPECT_EQ (b.getActiveParameter()->getName (32), "Active");
    EXPECT_TRUE (b.getActiveParameter()->get());
    juce::MemoryBlock state;
    b.getStateInformation (state);
    // The bridge saves no state, so the block stays empty.
    EXPECT_EQ (state.getSize(), 0u);

    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set in, out;
        bool supported;
    };
    // Only matching mono or stereo pairs are accepted; a changed channel count or a surround
    // layout is refused.
    const Case cases[] = {
        { Set::stereo(), Set::stereo(), true },  { Set::mono(), Set::mono(), true },
        { Set::mono(), Set::stereo(), false },   { Set::stereo(), Set::mono(), false },
        { Set::create5point1(), Set::create5point1(), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (b.checkBusesLayoutSupported (layout), c.supported) << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST (EditBridgeProcessor, ArmTokenAdvancesWhenPlaybackStartsOrJumps)
{
    // Block size 256, so a block follows seamlessly only when its position is exactly 256 past the
    // previous one.
    BridgeRig rig (256);
    struct Step
    {
        const char* name;
        std::int64_t position;
        bool playing;
        std::uint32_t token;
        std::int64_t origin;
    };
    // Worked sequence: the start at 1000 draws token 1 with origin 1000. 1256 and 1512 are each
    // 256 past the previous block, so nothing is drawn. 48000 is a jump and draws 2, and 1000
    // again is a jump back and draws 3. Stopping keeps 3. Restarting at the very position where it
    // stopped still draws 4, because a start always draws.
    const Step steps[] = {
        { "stopped", 0, false, 0, 0 },
        { "starts", 1000, true, 1, 1000 },
        { "follows seamlessly", 1256, true, 1, 1000 },
        { "follows again", 1512, true, 1, 1000 },
        { "jumps", 48000, true, 2, 48000 },
        { "loops back", 1000, true, 3, 1000 },
        { "stops", 1256, false, 3, 1000 },
        { "restarts where it stopped", 1256, true, 4, 1256 },
    };
    std::uint64_t draws = 0;
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.name);
        rig.run (s.position, s.playing);
        const auto& t = rig.app.region().transport;
        EXPECT_EQ (t.armToken, s.token);
        EXPECT_EQ (t.ringOrigin, s.origin);
        EXPECT_EQ (rig.bridge->getTelemetry().armToken.load(), s.token);
        // Each drawn token is also counted as one discontinuity, so the counter tracks the token
        // exactly.
        draws = s.token;
        EXPECT_EQ (rig.bridge->getTelemetry().discontinuities.load(), draws);
    }

    // Without a time in samples the position is not followed: the next start draws again.
    rig.head.info.setTimeInSamples ({});
    // Playing with no sample position: the block counts as play head unavailable and publishes
    // position 0.
    rig.head.info.setIsPlaying (true);
    rig.bridge->processBlock (rig.buffer, rig.midi);
    EXPECT_EQ (rig.bridge->getTelemetry().playheadUnavailable.load(), 1u);
    EXPECT_EQ (rig.app.region().transport.position, 0);
    // 1512 is not 256 past any followed position, so playing here draws token 5.
    rig.run (1512, true);
    EXPECT_EQ (rig.app.region().transport.armToken, 5u);
}

TEST (EditBridgeProcessor, LeaseHolderPublishesTheHostTransport)
{
    struct Case
    {
        const char* name;
        double tempo;
        bool loop;
        int numerator, denominator;
        std::int64_t loopStart, loopEnd;
    };
    const Case cases[] = {
        { "loop in samples", 120.0, true, 7, 8, 108000, 198000 },
        { "no loop points", 120.0, false, 3, 4, 0, 0 },
        { "tempo unknown", 0.0, true, 4, 4, 0, 0 },
        { "negative metre", 90.0, false, -3, -4, 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        BridgeRig rig (512, 48000.0);
        // Arm with token 0 and origin 0 for two channels at 48 kHz, before any block has drawn a
        // token.
        rig.app.arm (0, 0, 2, 48000.0);
        auto& info = rig.head.info;
        info.setBpm (c.tempo);
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature { c.numerator, c.denominator });
        info.setIsLooping (c.loop);
        if (c.loop)
            info.setLoopPoints (juce::AudioPlayHead::LoopPoints { 4.5, 8.25 });
        // The first block starts play and draws token 1 with origin 96000. The second, 512 later,
        // follows seamlessly.
        rig.run (96000, true);
        rig.run (96512, true);

        const auto& t = rig.app.region().transport;
        // An even sequence means the last transport write was completed; an odd one reads as
        // unreadable, as the status case in EachKeptBlockRecordsWhy shows.
        EXPECT_EQ (t.sequence % 2, 0u);
        EXPECT_EQ (t.version, 3u);
        EXPECT_EQ (t.blockCounter, 2u);
        EXPECT_EQ (t.heartbeat, 2u);
        EXPECT_EQ (t.ringSessionEcho, rig.app.sessionId);
        EXPECT_EQ (t.sampleRate, 48000.0);
        EXPECT_EQ (t.maximumBlockSize, 512u);
        EXPECT_EQ (t.position, 96512);
        EXPECT_EQ (t.playing, 1u);
        EXPECT_EQ (t.looping, c.loop ? 1u : 0u);
        EXPECT_EQ (t.loopStart, c.loopStart);
        EXPECT_EQ (t.loopEnd, c.loopEnd);
        EXPECT_EQ (t.tempo, c.tempo);
        // A negative metre is published as 0.
        EXPECT_EQ (t.timeSigNumerator, std::max (0, c.numerator));
        EXPECT_EQ (t.timeSigDenominator, std::max (0, c.denominator));
        EXPECT_EQ (t.armToken, 1u);
        EXPECT_EQ (t.ringOrigin, 96000);
        EXPECT_EQ (t.latency, 0u);
        EXPECT_EQ (t.buildStamp, zarnedit::kBuildStamp);
    }
}

TEST (EditBridgeProcessor, WaitingInstanceTakesTheLeaseOnlyAfterTheOwnerStalls)
{
    BridgeRig rig;
    auto second = rig.makeBridge();
    auto& r = rig.app.region();
    const auto first = rig.bridge->getTelemetry().instanceNumber.load();
    const auto other = second->getTelemetry().instanceNumber.load();
    // Not engaged, clip from 0 with length 1000: enough to connect, with no substitution.
    rig.app.publish (false, 0, 1000);
    ASSERT_NE (first, 0u);
    ASSERT_NE (other, 0u);
    ASSERT_NE (first, other);

    // The first block of the first instance finds the lease free and takes it.
    rig.run (0, false);
    EXPECT_EQ (r.leaseOwner, first);
    EXPECT_EQ (rig.bridge->getTelemetry().leaseOwned.load(), 1u);

    // While the owner's blocks run, the other never takes over.
    for (int i = 0; i < 200; ++i)
    {
        rig.run (0, false);
        // The owner ran just before, so the waiter sees its heartbeat move every round and never
        // starts counting.
        EXPECT_EQ (rig.run (0, false, -1, 0.25f, second.get()), FallbackReason::anotherBridgeActive);
    }
    EXPECT_EQ (r.leaseOwner, first);
    EXPECT_EQ (second->getTelemetry().leaseOwned.load(), 0u);

    // The owner stalls: the first unchanged sighting starts the count, the 32nd takes it.
    for (int i = 1; i < 32; ++i)
    {
        rig.run (0, false, -1, 0.25f, second.get());
        ASSERT_EQ (r.leaseOwner, first) << i;
    }
    rig.run (0, false, -1, 0.25f, second.get());
    EXPECT_EQ (r.leaseOwner, other);
    EXPECT_EQ (second->getTelemetry().leaseOwned.load(), 1u);
    // The former owner now finds the lease taken and keeps its input.
    EXPECT_EQ (rig.run (0, false), FallbackReason::anotherBridgeActive);

    // Switching "active" off releases in the next block and shows standby.
    second->getActiveParameter()->setValueNotifyingHost (0.0f);
    EXPECT_EQ (rig.run (0, false, -1, 0.25f, second.get()), FallbackReason::standby);
    EXPECT_EQ (r.leaseOwner, 0u);
    // The lease is free, so the first instance takes it back in its next block without waiting.
    rig.run (0, false);
    EXPECT_EQ (r.leaseOwner, first);

    // On again, it waits for the running owner.
    second->getActiveParameter()->setValueNotifyingHost (1.0f);
    // 40 rounds exceed 32, but the owner runs in every round, so its heartbeat keeps moving and
    // the waiter never takes over.
    for (int i = 0; i < 40; ++i)
    {
        rig.run (0, false);
        rig.run (0, false, -1, 0.25f, second.get());
    }
    EXPECT_EQ (r.leaseOwner, first);

    // The destructor frees the lease for the next instance.
    rig.bridge.reset();
    EXPECT_EQ (r.leaseOwner, 0u);
    rig.run (0, false, -1, 0.25f, second.get());
    // The freed lease is taken in the very next block, with no stall count.
    EXPECT_EQ (r.leaseOwner, other);
}

TEST (EditBridgeProcessor, ApplicationCountsAsConnectedFor32BlocksOr100MsOfAudio)
{
    struct Case
    {
        int blockSize;
        int quietBlocks;
        bool connected;
    };
    // 48 kHz: 100 ms is 4800 samples.
    const Case cases[] = {
        { 32, 31, true },   { 32, 100, true },  { 32, 149, true },  { 32, 150, false },
        { 4096, 31, true }, { 4096, 32, false }, { 128, 37, true },  { 128, 38, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.blockSize << " x " << c.quietBlocks);
        BridgeRig rig (c.blockSize);
        // A single publish moves the heartbeat once; every block after it is quiet.
        rig.app.publish (true, 0, 1000);
        rig.run (0, true);
        for (int i = 0; i < c.quietBlocks; ++i)
            rig.run (0, true);
        EXPECT_EQ (rig.bridge->getTelemetry().connected.load(), c.connected ? 1u : 0u);
        // Connected, it goes on to the ring, which nobody armed.
        EXPECT_EQ (rig.bridge->getTelemetry().lastFallbackReason.load(),
                   static_cast<std::uint32_t> (c.connected ? FallbackReason::outOfDate : FallbackReason::applicationGone));
        rig.app.publish (false, 0, 1000);
        // A fresh publish reconnects at once, whatever the quiet count was.
        rig.run (0, true);
        EXPECT_EQ (rig.bridge->getTelemetry().connected.load(), 1u);
    }
}

TEST (EditBridgeProcessor, AnInvalidRegionIsNotConnectedAtOnceAndUntilTheHeartbeatMoves)
{
    BridgeRig rig (32);
    rig.app.publish (false, 0, 1000);
    rig.run (0, true);
    EXPECT_EQ (rig.bridge->getTelemetry().connected.load(), 1u);

    // Clearing initialised makes the region invalid at once, without waiting out the quiet window.
    zarnedit::storeWord (rig.app.region().initialised, 0u);
    rig.run (0, true);
    EXPECT_EQ (rig.bridge->getTelemetry().connected.load(), 0u);
    EXPECT_EQ (rig.bridge->getTelemetry().leaseOwned.load(), 1u); // active, region absent

    // Restoring the flag alone does not reconnect; only a moved heartbeat from the next publish
    // does.
    zarnedit::storeWord (rig.app.region().initialised, 1u);
    rig.run (0, true);
    EXPECT_EQ (rig.bridge->getTelemetry().connected.load(), 0u);
    rig.app.publish (false, 0, 1000);
    rig.run (0, true);
    EXPECT_EQ (rig.bridge->getTelemetry().connected.load(), 1u);
}

TEST (EditBridgeProcessor, EachKeptBlockRecordsWhy)
{
    struct Case
    {
        const char* name;
        void (*setUp) (BridgeRig&);
        FallbackReason expected;
    };
    const Case cases[] = {
        { "standby even without a valid region",
          [] (BridgeRig& rig) {
              // Standby is reported ahead of the region check, so it wins even with no valid
              // region.
              zarnedit::storeWord (rig.app.region().initialised, 0u);
              rig.bridge->getActiveParameter()->setValueNotifyingHost (0.0f);
          },
          FallbackReason::standby },
        { "another layout version", [] (BridgeRig& rig) { zarnedit::storeWord (rig.app.region().layoutVersion, 2u); },
          FallbackReason::versionMismatch },
        { "another release", [] (BridgeRig& rig) { rig.app.publish (true, 0, 1 << 30, 0x12345678u); },
          FallbackReason::differentRelease },
        { "another Bridge holds the lease", [] (BridgeRig& rig) { zarnedit::storeWord (rig.app.region().leaseOwner, 999u); },
          FallbackReason::anotherBridgeActive },
        { "not engaged", [] (BridgeRig& rig) { rig.app.publish (false, 0, 1 << 30); }, FallbackReason::notEngaged },
        { "Live stopped", [] (BridgeRig& rig) { rig.head.info.setIsPlaying (false); }, FallbackReason::notEngaged },
        { "status unreadable", [] (BridgeRig& rig) { zarnedit::storeWord (rig.app.region().status.sequence, 1u); },
          FallbackReason::notEngaged },
        { "no clip range", [] (BridgeRig& rig) { rig.app.publish (true, 0, 0); }, FallbackReason::clipRangeUnknown },
        { "clip range overflows", [] (BridgeRig& rig) { rig.app.publish (true, 5, std::numeric_limits<std::int64_t>::max() - 4); },
          FallbackReason::clipRangeUnknown },
        { "outside the clip", [] (BridgeRig& rig) { rig.app.publish (true, 1 << 20, 1000); }, FallbackReason::outsideClip },
        { "ring at another rate", [] (BridgeRig& rig) { rig.app.arm (rig.app.region().transport.armToken, 96000, 2, 44100.0); },
          FallbackReason::formatMismatch },
        { "ring of another session", [] (BridgeRig& rig) { zarnedit::storeWord (rig.app.region().ring.ringSessionId, 99u); },
          FallbackReason::clipMismatch },
        { "ring armed for another token", [] (BridgeRig& rig) { zarnedit::storeWord (rig.app.region().ring.ringToken, 77u); },
          FallbackReason::outOfDate },
        { "ring starts later", [] (BridgeRig& rig) { rig.app.arm (rig.app.region().transport.armToken, 200000, 2, 48000.0); },
          FallbackReason::beforeClip },
        { "renderer behind", [] (BridgeRig& rig) { zarnedit::storeWord (rig.app.region().ring.committed, 300u); },
          FallbackReason::notReady },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        BridgeRig rig (256);
        // Each case starts from a substituting state, so the tested block switches away from
        // rendered audio and ramps.
        rig.startSubstituting (96000);
        ASSERT_EQ (rig.run (96256), FallbackReason::none);
        rig.head.info.setIsPlaying (true);
        // Restore playing and engaged after the warm-up block, so that setUp changes only one
        // thing.
        rig.app.publish (true, 0, 1 << 30);
        c.setUp (rig);
        // Read back, because the "Live stopped" case changes playing through the play head.
        const bool playing = rig.head.info.getIsPlaying();
        const auto before = rig.bridge->getTelemetry().fallbackBlocks.load();
        EXPECT_EQ (rig.run (96512, playing), c.expected);
        for (int ch = 0; ch < 2; ++ch) // kept input, apart from the ramp from the last rendered sample
            EXPECT_FLOAT_EQ (rig.buffer.getSample (ch, 200), ch == 0 ? 0.25f : -0.25f);
        EXPECT_EQ (rig.bridge->getTelemetry().fallbackBlocks.load(), before + 1);
    }
}

TEST (EditBridgeProcessor, PlayingWithoutAConnectedApplicationIsApplicationGoneAndCountsUnderruns)
{
    BridgeRig rig (4096);
    rig.startSubstituting (0);
    for (int i = 0; i < 40; ++i)
        rig.run (4096 * (i + 1));
    // 40 blocks of 4096 pass both 32 blocks and 4800 samples with no new publish, so playing falls
    // back as applicationGone.
    EXPECT_EQ (BridgeRig::reasonOf (*rig.bridge), FallbackReason::applicationGone);

    BridgeRig behind (256);
    behind.startSubstituting (0);
    // Few committed frames leave the ring short of the block, which counts as one underrun.
    zarnedit::storeWord (behind.app.region().ring.committed, 100u);
    EXPECT_EQ (behind.run (256), FallbackReason::notReady);
    EXPECT_EQ (behind.bridge->getTelemetry().underruns.load(), 1u);
    // Without a play head the bridge treats the host as not playing.
    behind.head.available = false;
    behind.app.publish (true, 0, 1 << 30);
    behind.bridge->processBlock (behind.buffer, behind.midi);
    EXPECT_EQ (BridgeRig::reasonOf (*behind.bridge), FallbackReason::notEngaged); // no play head: not playing
}

TEST (EditBridgeProcessor, SubstitutesExactlyTheRingsAudioInsideTheClip)
{
    BridgeRig rig (256);
    rig.startSubstituting (48000);
    rig.app.publish (true, 0, 1 << 30);
    ASSERT_EQ (rig.run (48256), FallbackReason::none); // ramped in from the first block's input
    // Blocks 2 to 21, each republished so the heartbeat keeps moving; with the first block that
    // makes 21 substituted.
    for (int block = 2; block <= 21; ++block)
    {
        const std::int64_t position = 48000 + 256 * block;
        rig.app.publish (true, 0, 1 << 30);
        ASSERT_EQ (rig.run (position), FallbackReason::none);
        // Consecutive substituted blocks are never ramped, even where the audio jumps.
        for (int k = 0; k < 256; ++k)
        {
            ASSERT_EQ (rig.buffer.getSample (0, k), ringSample (position + k, 0)) << block << ":" << k;
            ASSERT_EQ (rig.buffer.getSample (1, k), ringSample (position + k, 1)) << block << ":" << k;
        }
    }
    const auto& t = rig.bridge->getTelemetry();
    EXPECT_EQ (t.blocksSubstituted.load(), 21u);
    // The last substituted block started at 48000 + 256 × 21.
    EXPECT_EQ (t.lastSubstitutedSample.load(), 48000 + 256 * 21);
    EXPECT_EQ (rig.bridge->getBridgeEngaged(), 1u);
    EXPECT_EQ (rig.app.region().transport.engaged, 1u);
}

namespace
{
/** Expected output: the plain source (input or ring) plus the de-click ramps. */
float ramped (float plain, int k, int start, int length, float jump)
{
    if (k < start || k >= start + length || ! (std::abs (jump) > 1.0e-7f))
        return plain;
    return plain + jump * (1.0f - static_cast<float> (k - start) / static_cast<float> (length));
}
} // namespace

TEST (EditBridgeProcessor, RampsEverySwitchBetweenInputAndRenderedAudio)
{
    struct Case
    {
        const char* name;
        std::int64_t clipStart, clipLength;
        std::int64_t position; // of the block checked; blocks before it ran seamlessly
        int blockSize;
    };
    const Case cases[] = {
        { "clip starts inside the block", 100000 + 256 * 3 + 40, 1 << 20, 100000 + 256 * 3, 256 },
        { "clip ends inside the block", 0, 100000 + 256 * 3 + 200, 100000 + 256 * 3, 256 },
        { "clip starts and ends inside the block", 100000 + 256 * 3 + 10, 100, 100000 + 256 * 3, 256 },
        { "ramp shortened by the block's end", 100000 + 256 * 3 + 230, 1 << 20, 100000 + 256 * 3, 256 },
        { "short block", 100000 + 48 * 3 + 40, 1 << 20, 100000 + 48 * 3, 48 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        BridgeRig rig (c.blockSize);
        // Publish before every block so the heartbeat moves and the application stays connected.
        rig.app.publish (true, c.clipStart, c.clipLength);
        rig.run (100000);
        // Arm the ring from the token and origin that the first block drew.
        rig.armFromTransport (1 << 15);
        std::int64_t p = 100000 + c.blockSize;
        for (; p < c.position; p += c.blockSize)
        {
            rig.app.publish (true, c.clipStart, c.clipLength);
            rig.run (p);
        }
        rig.app.publish (true, c.clipStart, c.clipLength);
        ASSERT_EQ (rig.run (c.position), FallbackReason::none);

        const int n = c.blockSize;
        // Worked case "clip starts inside the block": clipStart − position = 40, so offset 40 and
        // end 256, and rendered audio fills samples 40 to 255.
        const int offset = static_cast<int> (std::max<std::int64_t> (0, c.clipStart - c.position));
        const int end = static_cast<int> (std::min<std::int64_t> (n, c.clipStart + c.clipLength - c.position));
        auto plain = [&] (int k, int ch) { return (k >= offset && k < end) ? ringSample (c.position + k, ch) : (ch == 0 ? 0.25f : -0.25f); };
        for (int ch = 0; ch < 2; ++ch)
        {
            float expectedFirstRamp = 0, expectedSecondRamp = 0;
            int firstStart = -1, firstLength = 0, secondStart = -1, secondLength = 0;
            if (offset > 0)
            {
                firstStart = offset;
                // The ramp runs up to 96 samples and is cut short by the block's end: offset 230
                // gives 26. It never runs shorter than one sample.
                firstLength = std::max (1, std::min (96, n - offset));
                // The jump is the previous sample minus the new one, so the first ramped sample
                // repeats the old level.
                expectedFirstRamp = plain (offset - 1, ch) - plain (offset, ch);
            }
            if (end < n)
            {
                secondStart = end;
                // "clip starts and ends inside the block" gives offset 10 and end 110, so a second
                // 96-sample ramp starts at 110.
                secondLength = std::max (1, std::min (96, n - end));
                // Measured after the first ramp, as the block stands then.
                expectedSecondRamp = ramped (plain (end - 1, ch), end - 1, firstStart, firstLength, expectedFirstRamp)
                                   - ramped (plain (end, ch), end, firstStart, firstLength, expectedFirstRamp);
            }
            for (int k = 0; k < n; ++k)
            {
                auto expected = ramped (plain (k, ch), k, firstStart, firstLength, expectedFirstRamp);
                expected = ramped (expected, k, secondStart, secondLength, expectedSecondRamp);
                ASSERT_FLOAT_EQ (rig.buffer.getSample (ch, k), expected) << "channel " << ch << " sample " << k;
            }
        }
    }
}

TEST (EditBridgeProcessor, RampsTheFirstBlockAfterTheSourceChangedAtABlockBoundary)
{
    BridgeRig rig (256);
    rig.startSubstituting (0);
    ASSERT_EQ (rig.run (256), FallbackReason::none);
    // Kept for the next block, whose ramp must start from these values.
    const float lastRendered[] = { rig.buffer.getSample (0, 255), rig.buffer.getSample (1, 255) };

    // Rendered -> input: the application disengages.
    rig.app.publish (false, 0, 1 << 30);
    ASSERT_EQ (rig.run (512), FallbackReason::notEngaged);
    for (int ch = 0; ch < 2; ++ch)
    {
        const float input = ch == 0 ? 0.25f : -0.25f;
        const float jump = lastRendered[ch] - input;
        // The jump is added in full at sample 0, so the output continues from the last rendered
        // value.
        EXPECT_FLOAT_EQ (rig.buffer.getSample (ch, 0), lastRendered[ch]);
        for (int k = 0; k < 256; ++k)
            ASSERT_FLOAT_EQ (rig.buffer.getSample (ch, k), ramped (input, k, 0, 96, jump)) << k;
    }

    // Input -> rendered: engaged again.
    rig.app.publish (true, 0, 1 << 30);
    ASSERT_EQ (rig.run (768), FallbackReason::none);
    for (int ch = 0; ch < 2; ++ch)
    {
        const float input = ch == 0 ? 0.25f : -0.25f;
        // The previous block ended on the input level, so the ramp starts from it.
        const float jump = input - ringSample (768, ch);
        for (int k = 0; k < 256; ++k)
            ASSERT_FLOAT_EQ (rig.buffer.getSample (ch, k), ramped (ringSample (768 + k, ch), k, 0, 96, jump)) << k;
    }

    // Input -> input with the same level: no jump, no ramp.
    rig.app.publish (false, 0, 1 << 30);
    // The input level equals the last output sample, so the switch has no jump.
    ASSERT_EQ (rig.run (1024, true, -1, ringSample (768 + 255, 0)), FallbackReason::notEngaged);
    for (int k = 0; k < 256; ++k)
    {
        ASSERT_EQ (rig.buffer.getSample (0, k), ringSample (768 + 255, 0));
        ASSERT_EQ (rig.buffer.getSample (1, k), ringSample (768 + 255, 1));
    }
}

TEST (EditBridgeProcessor, MonoBufferReadsAndRampsChannelZeroOnly)
{
    // Third argument: a one-channel buffer.
    BridgeRig rig (256, 48000.0, 1);
    ASSERT_EQ (rig.bridge->getTotalNumOutputChannels(), 1);
    rig.app.publish (true, 0, 1 << 30);
    rig.run (0);
    // The ring is armed with a single channel.
    rig.armFromTransport (8192, 1);
    rig.app.publish (true, 0, 1 << 30);
    ASSERT_EQ (rig.run (256), FallbackReason::none);
    // The first substituted block ramps from the previous input level.
    const float jump = 0.25f - ringSample (256, 0);
    for (int k = 0; k < 256; ++k)
        ASSERT_FLOAT_EQ (rig.buffer.getSample (0, k), ramped (ringSample (256 + k, 0), k, 0, 96, jump));
}

TEST (EditBridgeProcessor, MonoRingPlaysOnBothChannelsOfAStereoBuffer)
{
    BridgeRig rig (256);
    rig.app.publish (true, 0, 1 << 30);
    rig.run (0);
    rig.armFromTransport (8192, 1);
    rig.app.publish (true, 0, 1 << 30);
    rig.run (256);
    // The block at 256 carried the switch ramp; the one at 512 is plain ring audio on both
    // channels.
    rig.app.publish (true, 0, 1 << 30);
    ASSERT_EQ (rig.run (512), FallbackReason::none);
    for (int k = 0; k < 256; ++k)
    {
        ASSERT_EQ (rig.buffer.getSample (0, k), ringSample (512 + k, 0));
        ASSERT_EQ (rig.buffer.getSample (1, k), ringSample (512 + k, 0));
    }
}

TEST (EditBridgeProcessor, ABlockLargerThanPreparedFallsBackAsFormatMismatch)
{
    BridgeRig rig (256);
    rig.startSubstituting (0);
    rig.app.publish (true, 0, 1 << 30);
    // A 512-sample block exceeds the 256 prepared for, which is reported as a format mismatch.
    EXPECT_EQ (rig.run (256, true, 512), FallbackReason::formatMismatch);
}

TEST (EditBridgeProcessor, EmptyBlockChangesNothing)
{
    BridgeRig rig (256);
    rig.run (0, true);
    const auto before = rig.app.region().transport.blockCounter;
    // Block size 0: not counted as processed, no transport published, and no jump drawn although
    // the position moved.
    rig.run (256, true, 0);
    EXPECT_EQ (rig.bridge->getTelemetry().blocksProcessed.load(), 1u);
    EXPECT_EQ (rig.app.region().transport.blockCounter, before);
    EXPECT_EQ (rig.bridge->getTelemetry().discontinuities.load(), 1u);
}

TEST (EditBridgeProcessor, TimerRemapsAndDrawsANewNumberOnlyWhileTheApplicationIsAway)
{
    BridgeRig rig (4096);
    auto& r = rig.app.region();
    rig.app.publish (false, 0, 1000);
    rig.run (0, false);
    const auto first = rig.bridge->getTelemetry().instanceNumber.load();
    ASSERT_EQ (r.leaseOwner, first);

    // While connected the timer leaves the number and the lease alone.
    rig.bridge->timerCallback(); // connected: nothing happens
    EXPECT_EQ (rig.bridge->getTelemetry().instanceNumber.load(), first);
    EXPECT_EQ (r.leaseOwner, first);

    // 32 quiet blocks of 4096 samples also exceed 4800 samples, so the application counts as away.
    for (int i = 0; i < 32; ++i)
        rig.run (0, false);
    ASSERT_EQ (rig.bridge->getTelemetry().connected.load(), 0u);
    // Each timer call while away draws a larger instance number and releases the lease.
    rig.bridge->timerCallback();
    const auto second = rig.bridge->getTelemetry().instanceNumber.load();
    EXPECT_GT (second, first);
    EXPECT_EQ (r.leaseOwner, 0u);
    rig.bridge->timerCallback();
    EXPECT_GT (rig.bridge->getTelemetry().instanceNumber.load(), second);
}

TEST (EditBridgeProcessor, InstanceWithoutANumberCannotHoldTheLease)
{
    zarn::test::ScopedRegionName name;
    zarnedit::SharedRegionMap early;
    // The region exists but is not yet initialised when the bridge opens it, so the bridge gets no
    // instance number.
    ASSERT_TRUE (early.openOrCreate (name.get())); // created, still all zero
    EditBridgeProcessor bridge (juce::String (name.get()));
    zarn::test::TestPlayHead head;
    bridge.setPlayHead (&head);
    bridge.prepareToPlay (48000.0, 256);
    EXPECT_EQ (bridge.getTelemetry().instanceNumber.load(), 0u);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    buffer.clear();
    head.set (0, true);
    bridge.processBlock (buffer, midi);
    // An uninitialised region has no lease to compete for, so the bridge reports it as owned.
    EXPECT_EQ (bridge.getTelemetry().leaseOwned.load(), 1u); // region absent: nothing to compete for
    EXPECT_EQ (bridge.getTelemetry().connected.load(), 0u);

    early.initialiseAsOwner (1);
    bridge.processBlock (buffer, midi);
    // Once the region is valid, instance number 0 cannot claim the lease.
    EXPECT_EQ (BridgeRig::reasonOf (bridge), FallbackReason::anotherBridgeActive);
    EXPECT_EQ (bridge.getTelemetry().leaseOwned.load(), 0u);
    bridge.timerCallback();
    // The timer assigns a number now that the region is initialised.
    EXPECT_EQ (bridge.getTelemetry().instanceNumber.load(), 1u);
    bridge.processBlock (buffer, midi);
    EXPECT_EQ (early.region()->leaseOwner, 1u);
}

TEST (EditBridgeProcessor, TelemetryInterfaceAnswersOnlyItsOwnId)
{
    BridgeRig rig;
    rig.run (0, true);
    void* object = nullptr;
    // Querying with the telemetry IID returns an object whose getTelemetry copies the counters
    // into a plain record.
    ASSERT_EQ (rig.bridge->queryIAudioProcessor (zarnedit::kBridgeTelemetryIid, &object), Steinberg::kResultOk);
    ASSERT_NE (object, nullptr);
    zarnedit::BridgeTelemetryRecord record {};
    static_cast<zarnedit::IBridgeTelemetry*> (object)->getTelemetry (&record);
    EXPECT_EQ (record.blocksProcessed, 1u);
    EXPECT_EQ (record.instanceNumber, rig.bridge->getTelemetry().instanceNumber.load());
    EXPECT_EQ (record.lastFallbackReason, rig.bridge->getTelemetry().lastFallbackReason.load());

    const Steinberg::TUID other = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };
    // Any other IID fails and clears the out pointer.
    EXPECT_NE (rig.bridge->queryIAudioProcessor (other, &object), Steinberg::kResultOk);
    EXPECT_EQ (object, nullptr);
}

TEST (EditBridgeProcessor, JumpsOfAtMostOneTenMillionthAreNotRamped)
{
    struct Case
    {
        float inputLevel;
        bool ramped;
    };
    for (const auto& c : { Case { 1.0e-7f, false }, Case { 2.0e-7f, true } })
    {
        SCOPED_TRACE (c.inputLevel);
        BridgeRig rig (256);
        rig.app.publish (true, 0, 1 << 30);
        // Input level 0 for the first block, so the later switch to silent rendered audio has no
        // jump.
        rig.run (0, true, -1, 0.0f);
        auto& t = rig.app.region().transport;
        // Rearm with the current token and origin, then overwrite the ring with 4096 silent
        // frames.
        rig.app.arm (t.armToken, t.ringOrigin, 2, 48000.0);
        std::vector<float> silence (4096, 0.0f);
        const float* channels[] = { silence.data(), silence.data() };
        zarnedit::writeRingBlock (rig.app.region(), channels, 2, 4096);
        rig.app.publish (true, 0, 1 << 30);
        ASSERT_EQ (rig.run (256, true, -1, 0.0f), FallbackReason::none);

        // Rendered silence -> input at +-level: the jump is the level itself.
        rig.app.publish (false, 0, 1 << 30);
        // From rendered 0 to input ±level the jump is −level. A magnitude of 1e-7 is not above the
        // threshold and leaves the input unramped. 2e-7 ramps, so sample 0 equals the last
        // rendered 0.
        ASSERT_EQ (rig.run (512, true, -1, c.inputLevel), FallbackReason::notEngaged);
        EXPECT_EQ (rig.buffer.getSample (0, 0), c.ramped ? 0.0f : c.inputLevel);
        EXPECT_EQ (rig.buffer.getSample (1, 0), c.ramped ? 0.0f : -c.inputLevel);
        EXPECT_EQ (rig.buffer.getSample (0, 200), c.inputLevel);
    }
}
