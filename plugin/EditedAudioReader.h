#pragma once

// The Bridge's read of the application's rendered audio from the shared region's ring,
// and why a block keeps its input. Audio-thread code: bounded, lock-free, no allocation.

#include "shared/SharedRegion.h"

namespace zarnedit
{
/** Why a block kept its input (0 when it substituted). */
enum class FallbackReason : std::uint32_t
{
    none = 0,
    notEngaged = 1,
    applicationGone = 2,
    outOfDate = 3,
    notReady = 4,
    overwritten = 5,
    formatMismatch = 6,
    clipMismatch = 7,
    beforeClip = 8,
    tornRead = 9,
    anotherBridgeActive = 10,
    standby = 11,
    versionMismatch = 12,
    clipRangeUnknown = 13,
    outsideClip = 14,
    differentRelease = 15
};

struct RingReadRequest
{
    std::int64_t timelineSample = 0;
    std::int32_t frames = 0;
    std::uint32_t armToken = 0;
    std::uint64_t sessionId = 0;
    double sampleRate = 0.0;
};

/** The part of the block [blockStart, blockStart + blockLength) that lies in the clip
    [clipStart, clipStart + clipLength): false when they do not overlap or a range overflows. */
bool intersectClipTimelineRange (std::int64_t blockStart, std::int32_t blockLength, std::int64_t clipStart,
                                 std::int64_t clipLength, std::int32_t& offset, std::int32_t& count) noexcept;

/** Copies the requested frames of the ring into channels destinations (a mono ring feeds
    every destination). On failure the destinations may hold partial data and reason says
    why; on success reason is none. */
bool readEditedAudio (const SharedRegion& region, const RingReadRequest& request, float* const* destinations,
                      int channels, FallbackReason& reason) noexcept;
} // namespace zarnedit
