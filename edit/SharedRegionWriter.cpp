/*
 * Publishes the application's status block, reads the Bridge's transport block, and arms and fills
 * the audio ring, all in the shared region. Status writes are bracketed by beginSequenceWrite and
 * endSequenceWrite on the block's sequence word. Transport reads retry until the same even
 * sequence is seen before and after the copy, and TransportReader::read adds a watch that frees an
 * odd word left behind, counting each such recovery. rearmRing clears the ring's token while its
 * control words change, and writeRingBlock claims, copies and then commits frames at the committed
 * count.
 */
#include "edit/SharedRegionWriter.h"

#include <algorithm>
#include <cctype>

namespace zarnedit
{
void writeStatusBlock (SharedRegion& region, const StatusValues& v) noexcept
{
    auto& b = region.status;
    // The bracket keeps a reader from accepting a half-written block; the version and build stamp
    // come from constants, not from v.
    const auto s = beginSequenceWrite (b.sequence);
    storeWord (b.version, kBlockVersion);
    storeWord (b.sessionId, v.sessionId);
    storeWord (b.rendererHeartbeat, v.rendererHeartbeat);
    storeWord (b.processId, v.processId);
    storeWord (b.sessionState, static_cast<std::uint32_t> (v.state));
    storeWord (b.editorLoaded, v.editorLoaded ? 1u : 0u);
    storeWord (b.araReady, v.araReady ? 1u : 0u);
    storeWord (b.renderedThrough, v.renderedThrough);
    storeWord (b.leadFrames, v.leadFrames);
    storeWord (b.lastBlockMicros, v.lastBlockMicros);
    storeWord (b.longestBlockMicros, v.longestBlockMicros);
    storeWord (b.runtimeEngaged, v.runtimeEngaged ? 1u : 0u);
    storeWord (b.clipStart, v.clipStart);
    storeWord (b.clipLength, v.clipLength);
    storeWord (b.buildStamp, kBuildStamp);
    endSequenceWrite (b.sequence, s);
}

namespace
{
    void copyTransport (const TransportBlock& b, TransportSnapshot& t) noexcept
    {
        t.blockVersion = loadWord (b.version);
        t.ringSessionEcho = loadWord (b.ringSessionEcho);
        t.blockCounter = loadWord (b.blockCounter);
        t.sampleRate = loadWord (b.sampleRate);
        t.maximumBlockSize = loadWord (b.maximumBlockSize);
        t.position = loadWord (b.position);
        t.playing = loadWord (b.playing) != 0;
        t.looping = loadWord (b.looping) != 0;
        t.loopStart = loadWord (b.loopStart);
        t.loopEnd = loadWord (b.loopEnd);
        t.tempo = loadWord (b.tempo);
        t.timeSigNumerator = loadWord (b.timeSigNumerator);
        t.timeSigDenominator = loadWord (b.timeSigDenominator);
        t.armToken = loadWord (b.armToken);
        t.ringOrigin = loadWord (b.ringOrigin);
        t.engaged = loadWord (b.engaged) != 0;
        t.heartbeat = loadWord (b.heartbeat);
        t.latency = loadWord (b.latency);
        t.buildStamp = loadWord (b.buildStamp);
    }

    /** Even-stable read; the last sequence value seen goes to lastSequence. */
    bool tryReadTransport (const SharedRegion& region, TransportSnapshot& out, std::uint32_t& lastSequence) noexcept
    {
        const auto& b = region.transport;
        for (int attempt = 0; attempt < TransportReader::kAttempts; ++attempt)
        {
            // An odd word means a write is in progress, so that attempt copies nothing; after
            // kAttempts (64) such failures or mismatches the read gives false.
            const auto before = loadWord (b.sequence, std::memory_order_acquire);
            lastSequence = before;
            if ((before & 1u) != 0)
                continue;
            TransportSnapshot copy;
            copyTransport (b, copy);
            // The fence keeps the field loads ahead of the second sequence load, so a write during
            // the copy shows up as after != before.
            std::atomic_thread_fence (std::memory_order_acquire);
            const auto after = loadWord (b.sequence);
            lastSequence = after;
            if (after != before)
                continue;
            // out is only assigned on success, so a failed read leaves the caller's snapshot as it
            // was.
            out = copy;
            return true;
        }
        return false;
    }
} // namespace

bool TransportReader::read (SharedRegion& region, TransportSnapshot& out) noexcept
{
    std::uint32_t seen = 0;
    TransportSnapshot copy;
    // A clean copy of another block version counts as a failure and goes through the watch below
    // with the even word it saw.
    if (tryReadTransport (region, copy, seen) && copy.blockVersion == kBlockVersion)
    {
        out = copy;
        repeats = 0;
        return true;
    }

    // Repeats only build up while consecutive failing calls see one odd word S; any other failure
    // restarts the watch at the new word. With kStuckThreshold 250, the first sighting records S,
    // the next 250 raise repeats to 250, and the 252nd consecutive failure tries the swap.
    if ((seen & 1u) != 0 && seen == lastFailedSequence)
    {
        if (repeats >= kStuckThreshold)
        {
            auto expected = seen;
            // The swap moves S to S+1 only if the word still holds S, so a writer that resumed and
            // advanced it is left alone; recoveryCount grows only on a successful swap.
            if (std::atomic_ref<std::uint32_t> (region.transport.sequence)
                    .compare_exchange_strong (expected, seen + 1, std::memory_order_acq_rel))
                ++recoveryCount;
            repeats = 0;
        }
        else
        {
            ++repeats;
        }
    }
    else
    {
        lastFailedSequence = seen;
        repeats = 0;
    }
    return false;
}

double readPublishedSampleRate (const SharedRegion& region) noexcept
{
    std::uint32_t seen = 0;
    TransportSnapshot copy;
    // A rate not above 0.5 is treated as not published.
    if (tryReadTransport (region, copy, seen) && copy.blockVersion == kBlockVersion && copy.sampleRate > 0.5)
        return copy.sampleRate;
    // This fallback loads the field outside the sequence rule, so it may come from a write in
    // progress.
    const auto direct = loadWord (region.transport.sampleRate);
    return direct > 0.5 ? direct : 0.0;
}

void rearmRing (SharedRegion& region, std::uint32_t armToken, std::int64_t origin, std::uint64_t sessionId,
                std::uint32_t channelCount, double sampleRate) noexcept
{
    auto& ring = region.ring;
    // Raising resetting and clearing the token come before any control word changes, so the ring
    // reads as unarmed throughout.
    storeWord (ring.resetting, 1u, std::memory_order_seq_cst);
    storeWord (ring.ringToken, 0u, std::memory_order_seq_cst);
    // The unarmed words before any new field, as a sequence writer's odd word: pairs with
    // the acquire fence after the ring reader's copy (readEditedAudio), so that a reader that
    // saw a new origin or count sees the token gone when it checks it again.
    std::atomic_thread_fence (std::memory_order_release);
    storeWord (ring.committed, 0u);
    storeWord (ring.claimed, 0u);
    storeWord (ring.ringOrigin, origin);
    storeWord (ring.ringSessionId, sessionId);
    storeWord (ring.channelCount, channelCount);
    storeWord (ring.sampleRate, sampleRate);
    // The token is stored with release only after every control word, so a reader that sees the
    // new token also sees the new origin, count and rate.
    storeWord (ring.ringToken, armToken, std::memory_order_release);
    storeWord (ring.resetting, 0u, std::memory_order_release);
}

void writeRingBlock (SharedRegion& region, const float* const* channels, int channelCount, int frames) noexcept
{
    if (frames <= 0 || channels == nullptr || channelCount < 1)
        return;
    // Clamping keeps one block from lapping itself within the ring.
    frames = std::min (frames, static_cast<int> (kRingFrames));
    auto& ring = region.ring;
    const auto committed = loadWord (ring.committed);
    // claimed runs ahead of committed by this block, marking the span about to be overwritten.
    storeWord (ring.claimed, committed + static_cast<std::uint64_t> (frames));
    // The claim must be visible before any sample it covers is overwritten.
    std::atomic_thread_fence (std::memory_order_seq_cst);

    // For example, with a 1000-frame ring, committed 2900 and 300 frames, start is 900 and first
    // is 100: 100 frames go to 900..999 and 200 to 0..199.
    const auto start = static_cast<std::int64_t> (committed % static_cast<std::uint64_t> (kRingFrames));
    const auto first = std::min<std::int64_t> (frames, kRingFrames - start);
    // Only channels 0 and 1 are written; a null channel pointer is skipped and its old samples
    // stay.
    for (int ch = 0; ch < std::min (channelCount, 2); ++ch)
    {
        if (channels[ch] == nullptr)
            continue;
        copyRingSamples (region.samples[ch] + start, channels[ch], static_cast<std::size_t> (first));
        copyRingSamples (region.samples[ch], channels[ch] + first, static_cast<std::size_t> (frames - first));
    }
    // The release store makes the copied samples visible before the new committed count.
    storeWord (ring.committed, committed + static_cast<std::uint64_t> (frames), std::memory_order_release);
}

std::string regionMapFailureSentence (const std::string& mapError)
{
    std::string lower (mapError);
    // The unsigned char cast keeps tolower's argument in range, and lowercasing makes the match
    // case-insensitive.
    std::transform (lower.begin(), lower.end(), lower.begin(), [] (unsigned char c) { return static_cast<char> (std::tolower (c)); });
    if (lower.find ("permission denied") != std::string::npos)
        return "Zarn is in use in another user account on this computer. Quit Zarn there and sign out of that account, then restart this computer.";
    return "Could not map the EDIT Bridge shared region: " + mapError;
}
} // namespace zarnedit
