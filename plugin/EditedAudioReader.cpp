/*
 * Reads the application's rendered audio for one block out of the shared region's ring and clips a
 * block's timeline range to a clip's range. readEditedAudio checks its arguments, then reads the
 * ring's header words in a fixed order: reset flag and arm token, session id, channel count and
 * sample rate, the block's position from the ring origin, the committed count (the frames are
 * written) and the claimed count (their slots are not yet reused). Only then does it copy,
 * wrapping at the ring's end. Afterwards it checks claimed, token and session again, so a writer
 * that moved on during the copy turns the read into a failure. intersectClipTimelineRange stands
 * apart and shares no state with the reader.
 */
#include "plugin/EditedAudioReader.h"

#include <algorithm>
#include <limits>

namespace zarnedit
{
bool intersectClipTimelineRange (std::int64_t blockStart, std::int32_t blockLength, std::int64_t clipStart,
                                 std::int64_t clipLength, std::int32_t& offset, std::int32_t& count) noexcept
{
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    offset = 0;
    count = 0;
    // Both checks run before either sum is formed, so neither end can overflow int64; with a
    // non-positive start, adding a non-negative length cannot overflow.
    if (clipStart > 0 && clipLength > largest - clipStart)
        return false;
    if (blockStart > 0 && blockLength > largest - blockStart)
        return false;

    // Example: a block starting at 100 with 512 frames and a clip from 300 of length 1000 give
    // start 300 and end 612, so offset 200 and count 312.
    const auto start = std::max (blockStart, clipStart);
    const auto end = std::min (blockStart + blockLength, clipStart + clipLength);
    if (end <= start)
        return false;

    const auto o = start - blockStart;
    const auto c = end - start;
    // Keeping offset plus count within blockLength is what makes both int32 casts below exact.
    if (o < 0 || c <= 0 || o + c > blockLength)
        return false;
    offset = static_cast<std::int32_t> (o);
    count = static_cast<std::int32_t> (c);
    return true;
}

bool readEditedAudio (const SharedRegion& region, const RingReadRequest& request, float* const* destinations,
                      int channels, FallbackReason& reason) noexcept
{
    auto fail = [&reason] (FallbackReason r)
    {
        reason = r;
        return false;
    };

    if (channels <= 0 || destinations == nullptr || request.frames <= 0)
        return fail (FallbackReason::formatMismatch);

    const auto& ring = region.ring;
    // A request token of 0 never matches, so an unarmed request is refused even if the ring's
    // token is also 0.
    if (loadWord (ring.resetting, std::memory_order_acquire) != 0 || request.armToken == 0
        || loadWord (ring.ringToken, std::memory_order_acquire) != request.armToken)
        return fail (FallbackReason::outOfDate);

    if (loadWord (ring.ringSessionId) != request.sessionId)
        return fail (FallbackReason::clipMismatch);

    const auto ringChannels = loadWord (ring.channelCount);
    if ((ringChannels != 1 && ringChannels != 2) || loadWord (ring.sampleRate) != request.sampleRate)
        return fail (FallbackReason::formatMismatch);

    // The block's first frame counted from the ring origin; that count also picks the slot, modulo
    // capacity.
    const auto d = request.timelineSample - loadWord (ring.ringOrigin);
    if (d < 0)
        return fail (FallbackReason::beforeClip);

    const auto first = static_cast<std::uint64_t> (d);
    const auto frames = static_cast<std::uint64_t> (request.frames);
    constexpr auto capacity = static_cast<std::uint64_t> (kRingFrames);
    // Example: with capacity C, first 10 and claimed C + 11, the writer has claimed frame 10's
    // slot again, so the data is gone.
    if (loadWord (ring.committed, std::memory_order_acquire) < first + frames)
        return fail (FallbackReason::notReady);
    if (first + capacity < loadWord (ring.claimed, std::memory_order_acquire))
        return fail (FallbackReason::overwritten);

    const auto start = static_cast<std::int64_t> (first % capacity);
    // Example: start C - 3 and 8 frames give head 3 from the ring's end and tail 5 from slot 0.
    const auto head = std::min<std::int64_t> (request.frames, kRingFrames - start);
    const auto tail = request.frames - head;
    for (int i = 0; i < channels; ++i)
    {
        if (destinations[i] == nullptr)
            continue;
        // The channel index is clamped to the ring's last channel, so a mono ring feeds samples[0]
        // to every destination.
        const float* source = region.samples[std::min<std::uint32_t> (static_cast<std::uint32_t> (i), ringChannels - 1)];
        copyRingSamples (destinations[i], source + start, static_cast<std::size_t> (head));
        copyRingSamples (destinations[i] + head, source, static_cast<std::size_t> (tail));
    }

    // Whatever the writer claimed or re-armed during the copy may have reached our frames.
    // Pairs with the writer's release fences after its claim, its re-arm's cleared token and
    // the reset's: any new word seen above means the claim or the cleared token is seen below.
    std::atomic_thread_fence (std::memory_order_acquire);
    // This plain load is ordered by the fence above; a claim made during the copy that reached
    // these frames shows up here.
    if (first + capacity < loadWord (ring.claimed))
        return fail (FallbackReason::tornRead);
    // A re-arm restarts the claim count; a token drawn again after a reset for another
    // session would hide it, the session id does not.
    if (loadWord (ring.ringToken) != request.armToken || loadWord (ring.ringSessionId) != request.sessionId)
        return fail (FallbackReason::tornRead);

    reason = FallbackReason::none;
    return true;
}
} // namespace zarnedit
