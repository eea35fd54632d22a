#include "edit/SharedRegionWriter.h"
#include "plugin/EditedAudioReader.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

using namespace zarnedit;

namespace
{
constexpr std::int64_t kOrigin = 10000;
constexpr std::uint64_t kSession = 4;
constexpr std::uint32_t kToken = 7;

float valueAt (std::int64_t frame, int ch) { return static_cast<float> (frame) * (ch == 0 ? 1.0f : -1.0f); }

struct Ring
{
    Ring (std::uint32_t channels = 2, std::uint64_t frames = 4096)
    {
        region = std::make_unique<SharedRegion>();
        std::memset (region.get(), 0, sizeof (SharedRegion));
        rearmRing (*region, kToken, kOrigin, kSession, channels, 48000.0);
        write (frames, channels);
    }

    void write (std::uint64_t frames, std::uint32_t channels = 2)
    {
        std::vector<float> a (512), b (512);
        const float* ch[] = { a.data(), b.data() };
        for (std::uint64_t done = 0; done < frames; done += 512)
        {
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
        std::vector<float> a ((size_t) std::max (1, request.frames)), b ((size_t) std::max (1, request.frames));
        float* dest[] = { a.data(), b.data() };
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
    const auto claimed = static_cast<std::int64_t> (ring.region->ring.claimed);
    ASSERT_EQ (claimed, 200192);

    std::vector<float> left, right;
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
    ASSERT_EQ (mono.read (request (10, 16), 2, &left, &right), FallbackReason::none);
    EXPECT_EQ (left[5], valueAt (15, 0));
    EXPECT_EQ (right[5], valueAt (15, 0));
}
