/*
 * Checks readEditedAudio and intersectClipTimelineRange against a SharedRegion ring filled with
 * known samples. The Ring helper zero-fills a region and arms it with a fixed token, origin and
 * session. It then writes frames whose values encode frame and channel, so any read can be checked
 * sample by sample. Its read wrapper also checks that the boolean result agrees with the reported
 * reason. The table tests cover one failing condition per case, and the last test runs a real
 * writer thread that keeps re-arming a mapped region while the reader asserts that no accepted
 * read mixes two arms.
 */
#include "edit/SharedRegionWriter.h"
#include "plugin/EditedAudioReader.h"
#include "support/RegionTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

using namespace zarnedit;

namespace
{
constexpr std::int64_t kOrigin = 10000;
constexpr std::uint64_t kSession = 4;
constexpr std::uint32_t kToken = 7;

// The sample is the frame index, negated on channel 1, so frame 300 reads 300 on the left and -300
// on the right; a shifted or swapped sample shows up as a wrong value.
float valueAt (std::int64_t frame, int ch) { return static_cast<float> (frame) * (ch == 0 ? 1.0f : -1.0f); }

struct Ring
{
    Ring (std::uint32_t channels = 2, std::uint64_t frames = 4096)
    {
        region = std::make_unique<SharedRegion>();
        // The region starts all zero so that fields rearmRing leaves alone hold no leftover bytes.
        std::memset (region.get(), 0, sizeof (SharedRegion));
        rearmRing (*region, kToken, kOrigin, kSession, channels, 48000.0);
        write (frames, channels);
    }

    void write (std::uint64_t frames, std::uint32_t channels = 2)
    {
        std::vector<float> a (512), b (512);
        const float* ch[] = { a.data(), b.data() };
        // Writes whole 512-frame blocks and rounds up: asking for 195904 frames writes 383 blocks,
        // which is 196096 frames.
        for (std::uint64_t done = 0; done < frames; done += 512)
        {
            // Starting each block at the current committed count makes values continue across
            // calls, so the ring's frame n holds valueAt (n) whatever the block split.
            const auto first = static_cast<std::int64_t> (region->ring.committed);
            for (int i = 0; i < 512; ++i)
            {
                a[(size_t) i] = valueAt (first + i, 0);
                b[(size_t) i] = valueAt (first + i, 1);
            }
            writeRingBlock (*region, ch, (int) channels, 512);
        }
    }

    FallbackReason read (RingReadRequest request, int channels = 2, std::vector<float>* left = nullptr,
                         std::vector<float>* right = nullptr)
    {
        // Each buffer has at least one element, so a zero-frame request still passes valid
        // destination pointers.
        std::vector<float> a ((size_t) std::max (1, request.frames)), b ((size_t) std::max (1, request.frames));
        float* dest[] = { a.data(), b.data() };
        // Starts as a reason other than none, so a successful read that never writes the reason
        // fails the check below.
        FallbackReason reason = FallbackReason::differentRelease;
        const bool ok = readEditedAudio (*region, request, dest, channels, reason);
        EXPECT_EQ (ok, reason == FallbackReason::none);
        if (left != nullptr)
            *left = a;
        if (right != nullptr)
            *right = b;
        return reason;
    }

    std::unique_ptr<SharedRegion> region;
};

// Builds a request frameFromOrigin frames past the origin, with the token, session and 48 kHz rate
// the Ring was armed with.
RingReadRequest request (std::int64_t frameFromOrigin, std::int32_t frames)
{
    return { kOrigin + frameFromOrigin, frames, kToken, kSession, 48000.0 };
}
} // namespace

TEST (IntersectClipTimelineRange, FindsThePartOfTheBlockInsideTheClip)
{
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    struct Case
    {
        const char* name;
        std::int64_t blockStart;
        std::int32_t blockLength;
        std::int64_t clipStart, clipLength;
        bool overlaps;
        std::int32_t offset, count;
    };
    // Offset and count are relative to the block start, over half-open ranges. Block 900..1156
    // against clip 1000..6000 gives offset 100 and count 156. Block -300..-44 against clip
    // -100..-50 gives offset 200 and count 50. The two overflow cases expect a refusal rather than
    // a wrapped end.
    const Case cases[] = {
        { "inside", 1000, 256, 0, 100000, true, 0, 256 },
        { "straddles the start", 900, 256, 1000, 5000, true, 100, 156 },
        { "straddles the end", 5900, 256, 1000, 5000, true, 0, 100 },
        { "clip inside the block", 900, 256, 1000, 50, true, 100, 50 },
        { "ends where the clip starts", 744, 256, 1000, 5000, false, 0, 0 },
        { "starts where the clip ends", 6000, 256, 1000, 5000, false, 0, 0 },
        { "last frame of the clip", 5999, 256, 1000, 5000, true, 0, 1 },
        { "negative positions", -300, 256, -100, 50, true, 200, 50 },
        { "clip end overflows", 0, 256, 10, largest - 5, false, 0, 0 },
        { "block end overflows", largest - 10, 256, 0, 100, false, 0, 0 },
        { "empty block", 1000, 0, 0, 100000, false, 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Preset to -1 so the table proves that a miss writes 0 to both outputs.
        std::int32_t offset = -1, count = -1;
        EXPECT_EQ (intersectClipTimelineRange (c.blockStart, c.blockLength, c.clipStart, c.clipLength, offset, count), c.overlaps);
        EXPECT_EQ (offset, c.offset);
        EXPECT_EQ (count, c.count);
    }
}

TEST (ReadEditedAudio, RefusesWithTheFirstFailingCheck)
{
    struct Case
    {
        const char* name;
        void (*prepare) (SharedRegion&);
        RingReadRequest request;
        FallbackReason expected;
    };
    // Each case breaks one condition and names the reason the reader must report. The default Ring
    // commits 4096 frames, so 4032 + 64 ends exactly at committed and passes, while 4033 + 64 ends
    // one frame past it.
    const Case cases[] = {
        { "no frames", nullptr, request (0, 0), FallbackReason::formatMismatch },
        { "ring resetting", [] (SharedRegion& r) { r.ring.resetting = 1; }, request (0, 64), FallbackReason::outOfDate },
        { "no arm token", nullptr, { kOrigin, 64, 0, kSession, 48000.0 }, FallbackReason::outOfDate },
        { "filled for another token", nullptr, { kOrigin, 64, kToken + 1, kSession, 48000.0 }, FallbackReason::outOfDate },
        { "another session", nullptr, { kOrigin, 64, kToken, kSession + 1, 48000.0 }, FallbackReason::clipMismatch },
        { "three channels", [] (SharedRegion& r) { r.ring.channelCount = 3; }, request (0, 64), FallbackReason::formatMismatch },
        { "rate differs by a hair", nullptr, { kOrigin, 64, kToken, kSession, 48000.000001 }, FallbackReason::formatMismatch },
        { "before the origin", nullptr, request (-1, 64), FallbackReason::beforeClip },
        { "one frame past committed", nullptr, request (4096 - 63, 64), FallbackReason::notReady },
        { "up to committed", nullptr, request (4096 - 64, 64), FallbackReason::none },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Ring ring;
        if (c.prepare != nullptr)
            c.prepare (*ring.region);
        EXPECT_EQ (ring.read (c.request), c.expected);
    }
}

TEST (ReadEditedAudio, AcceptsExactlyOneRingLengthBehindTheClaimAndNoMore)
{
    Ring ring;
    ring.write (200000 - 4096);
    // The constructor's 4096 frames plus 383 blocks of 512 give 4096 + 196096 = 200192.
    const auto claimed = static_cast<std::int64_t> (ring.region->ring.claimed);
    ASSERT_EQ (claimed, 200192);

    std::vector<float> left, right;
    // The test expects a 96000-frame ring: a read starting exactly 96000 frames behind the claim
    // is accepted, and one frame earlier counts as overwritten.
    EXPECT_EQ (ring.read (request (claimed - 96000, 32), 2, &left, &right), FallbackReason::none);
    EXPECT_EQ (left[0], valueAt (claimed - 96000, 0));
    EXPECT_EQ (right[31], valueAt (claimed - 96000 + 31, 1));
    EXPECT_EQ (ring.read (request (claimed - 96001, 32)), FallbackReason::overwritten);

    // A claim in flight counts: the writer may already be overwriting those frames.
    ring.region->ring.claimed += 512;
    EXPECT_EQ (ring.read (request (claimed - 96000, 32)), FallbackReason::overwritten);
}

TEST (ReadEditedAudio, CopiesAcrossTheRingsEndAndMapsChannels)
{
    Ring stereo;
    // With 4096 + 96000 frames written the ring has wrapped, so 300 frames from 95900 take 100
    // frames from the end of storage and 200 from its start.
    stereo.write (96000);
    std::vector<float> left, right;
    const std::int64_t first = 96000 - 100; // crosses index 95999 -> 0
    ASSERT_EQ (stereo.read (request (first, 300), 2, &left, &right), FallbackReason::none);
    for (int k = 0; k < 300; ++k)
    {
        ASSERT_EQ (left[(size_t) k], valueAt (first + k, 0)) << k;
        ASSERT_EQ (right[(size_t) k], valueAt (first + k, 1)) << k;
    }

    // A stereo ring into a mono buffer gives its channel 0.
    ASSERT_EQ (stereo.read (request (20000, 16), 1, &left), FallbackReason::none);
    EXPECT_EQ (left[0], valueAt (20000, 0));

    // A mono ring feeds both output channels.
    Ring mono (1);
    // Frame 15 of the mono ring must appear unchanged on both outputs, with no negation on the
    // right.
    ASSERT_EQ (mono.read (request (10, 16), 2, &left, &right), FallbackReason::none);
    EXPECT_EQ (left[5], valueAt (15, 0));
    EXPECT_EQ (right[5], valueAt (15, 0));
}

TEST (ReadEditedAudio, NeverAcceptsAMixOfTwoArmsAgainstAConcurrentWriter)
{
    // The writer re-arms over and over, every sixteenth time through the full reset, each arm
    // with its own origin, channel count and audio; the reader asks for whichever arm it
    // finds. A read that passed with another arm's origin, channel count or samples would
    // hand back audio that does not name its own arm.
    zarn::test::ScopedRegionName name;
    // Unlike Ring, this uses a real mapped region, so the writer and reader threads work on one
    // shared mapping.
    SharedRegionMap map;
    ASSERT_TRUE (map.openOrCreate (name.get())) << map.lastError();
    map.initialiseAsOwner (kSession);
    auto& region = *map.region();

    constexpr std::uint32_t kArms = 6000;
    constexpr std::uint64_t kFramesPerArm = 2048;
    constexpr int kFrames = 64;
    // Each token gets its own origin, its own channel count (mono when divisible by 3) and its own
    // samples, so data read under one token cannot pass as another's.
    auto originOf = [] (std::uint32_t token) { return static_cast<std::int64_t> (token) * 7001; };
    auto channelsOf = [] (std::uint32_t token) { return token % 3 == 0 ? 1u : 2u; };
    auto sampleOf = [] (std::uint32_t token, std::uint64_t frame, int ch) {
        const auto v = static_cast<float> ((token * 4099u + frame) % 1000003u);
        return ch == 0 ? v : -v;
    };

    std::atomic<bool> done { false };
    std::thread writer ([&] {
        std::vector<float> a (512), b (512);
        const float* channels[] = { a.data(), b.data() };
        for (std::uint32_t token = 1; token <= kArms; ++token)
        {
            // Every sixteenth arm goes through initialiseAsOwner first, so the full reset path is
            // exercised as well as a plain re-arm.
            if (token % 16 == 0)
                map.initialiseAsOwner (kSession);
            rearmRing (region, token, originOf (token), kSession, channelsOf (token), 48000.0);
            for (std::uint64_t first = 0; first < kFramesPerArm; first += 512)
            {
                for (int i = 0; i < 512; ++i)
                {
                    a[(size_t) i] = sampleOf (token, first + (std::uint64_t) i, 0);
                    b[(size_t) i] = sampleOf (token, first + (std::uint64_t) i, 1);
                }
                writeRingBlock (region, channels, static_cast<int> (channelsOf (token)), 512);
            }
            std::this_thread::yield(); // give the reader time inside each arm
        }
        done = true;
    });

    std::vector<float> left (kFrames), right (kFrames);
    float* destinations[] = { left.data(), right.data() };
    std::uint64_t accepted = 0, wrong = 0, refused = 0;
    std::uint64_t offset = 0;
    while (! done.load())
    {
        // This is an acquire load of the current token; 0 means no arm is in place yet, so the
        // reader tries again.
        const auto token = loadWord (region.ring.ringToken, std::memory_order_acquire);
        if (token == 0)
            continue;
        // The offset steps by 193 modulo 1984, so each 64-frame request starts at a varying
        // position and ends inside the 2048 frames written per arm.
        offset = (offset + 193) % (kFramesPerArm - kFrames);
        const RingReadRequest request { originOf (token) + static_cast<std::int64_t> (offset), kFrames, token, kSession, 48000.0 };
        FallbackReason reason = FallbackReason::none;
        if (! readEditedAudio (region, request, destinations, 2, reason))
        {
            ++refused;
            continue;
        }
        ++accepted;
        const int ringChannels = static_cast<int> (channelsOf (token));
        for (int k = 0; k < kFrames; ++k)
            for (int ch = 0; ch < 2; ++ch)
                if ((ch == 0 ? left : right)[(size_t) k] != sampleOf (token, offset + (std::uint64_t) k, std::min (ch, ringChannels - 1)))
                {
                    ++wrong;
                    k = kFrames;
                    break;
                }
    }
    writer.join();

    // No accepted read may be wrong, and the lower bounds make sure both the accepting and the
    // refusing paths actually ran.
    EXPECT_EQ (wrong, 0u);
    EXPECT_GT (accepted, 100u);
    EXPECT_GT (refused, 0u);
    // Stores the counts as properties in the test's report output.
    RecordProperty ("accepted", std::to_string (accepted));
    RecordProperty ("refused", std::to_string (refused));
}
