/*
 * Exercises the EDIT shared region from both sides: the status writer, the guarded transport
 * reader with its recovery of a stuck writer, the fallback sample-rate read and the audio ring.
 * Each test starts from makeRegion's zeroed region, and writeTransport plays the Bridge with the
 * same sequence calls. A read succeeds only from an even sequence word and the expected block
 * version; an odd word that never changes is taken for a dead writer and bumped even after a fixed
 * count of failed reads.
 */
#include "edit/SharedRegionWriter.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace zarnedit;

namespace
{
// Byte-zeroed so every sequence word starts at 0, even and idle, and every field a test does not
// write reads as zero.
std::unique_ptr<SharedRegion> makeRegion()
{
    auto region = std::make_unique<SharedRegion>();
    std::memset (region.get(), 0, sizeof (SharedRegion));
    return region;
}

/** What a Bridge holding the lease writes. */
void writeTransport (SharedRegion& r, std::int64_t position, double rate, std::uint32_t version = kBlockVersion)
{
    // Only these fields are stored, and the rest keep makeRegion's zeros; the arm token is always
    // 9, which the reader test checks.
    const auto s = beginSequenceWrite (r.transport.sequence);
    storeWord (r.transport.version, version);
    storeWord (r.transport.sampleRate, rate);
    storeWord (r.transport.position, position);
    storeWord (r.transport.playing, 1u);
    storeWord (r.transport.armToken, 9u);
    storeWord (r.transport.ringOrigin, position);
    storeWord (r.transport.buildStamp, kBuildStamp);
    endSequenceWrite (r.transport.sequence, s);
}
} // namespace

TEST (SharedRegionWriter, StatusBlockIsWrittenWholeBetweenTwoEvenSequenceWords)
{
    auto r = makeRegion();
    r->status.sequence = 6;
    StatusValues v;
    v.sessionId = 3;
    v.rendererHeartbeat = 11;
    v.processId = 1234;
    v.state = SessionState::realtimePlayback;
    v.editorLoaded = true;
    v.araReady = true;
    v.renderedThrough = 96512;
    v.leadFrames = 1024;
    v.lastBlockMicros = 80;
    v.longestBlockMicros = 400;
    v.runtimeEngaged = true;
    v.clipStart = 48000;
    v.clipLength = 480000;
    // The sequence word goes from 6 to 8: one whole write moves it by two, odd while in progress
    // and even once done.
    writeStatusBlock (*r, v);

    const auto& s = r->status;
    EXPECT_EQ (s.sequence, 8u);
    EXPECT_EQ (s.version, 3u);
    EXPECT_EQ (s.sessionId, 3u);
    EXPECT_EQ (s.rendererHeartbeat, 11u);
    EXPECT_EQ (s.processId, 1234u);
    // realtimePlayback is stored as its number, 5, and each true flag as 1.
    EXPECT_EQ (s.sessionState, 5u);
    EXPECT_EQ (s.editorLoaded, 1u);
    EXPECT_EQ (s.araReady, 1u);
    EXPECT_EQ (s.renderedThrough, 96512);
    EXPECT_EQ (s.leadFrames, 1024u);
    EXPECT_EQ (s.lastBlockMicros, 80u);
    EXPECT_EQ (s.longestBlockMicros, 400u);
    EXPECT_EQ (s.runtimeEngaged, 1u);
    EXPECT_EQ (s.clipStart, 48000);
    EXPECT_EQ (s.clipLength, 480000);
    EXPECT_EQ (s.buildStamp, kBuildStamp);
}

TEST (SharedRegionWriter, TransportIsReadOnlyFromAStableEvenWordOfVersionThree)
{
    auto r = makeRegion();
    TransportReader reader;
    TransportSnapshot t;
    writeTransport (*r, 4800, 48000.0);
    ASSERT_TRUE (reader.read (*r, t));
    EXPECT_EQ (t.position, 4800);
    EXPECT_EQ (t.sampleRate, 48000.0);
    EXPECT_TRUE (t.playing);
    EXPECT_EQ (t.armToken, 9u);

    // Version 2 is refused, and a refused read leaves the snapshot as it was, so position stays
    // 4800 rather than 9600.
    writeTransport (*r, 9600, 48000.0, 2);
    TransportSnapshot unchanged = t;
    EXPECT_FALSE (reader.read (*r, t));
    EXPECT_EQ (t.position, unchanged.position);

    r->transport.sequence = 7; // a write in progress
    EXPECT_FALSE (reader.read (*r, t));
}

TEST (SharedRegionWriter, AWriterThatDiedMidWriteIsFreedAfterTheStuckCount)
{
    auto r = makeRegion();
    writeTransport (*r, 100, 44100.0);
    r->transport.sequence = 13; // died between its two stores
    TransportReader reader;
    TransportSnapshot t;

    // The first failure only notes the odd word; then 250 repeats; the next one frees it.
    int failedReads = 0;
    // Trace: read 1 sees 13 and notes it, reads 2 to 251 see it unchanged, read 252 bumps it to 14
    // and still fails, so the loop breaks at 252; ASSERT_LT stops a reader that never recovers.
    while (! reader.read (*r, t))
    {
        ++failedReads;
        ASSERT_LT (failedReads, 1000);
        if (r->transport.sequence != 13)
            break;
    }
    EXPECT_EQ (failedReads, 252);
    EXPECT_EQ (r->transport.sequence, 14u);
    EXPECT_EQ (reader.recoveries(), 1u);
    // The bump only frees the word; the fields written before the writer died are then read as
    // they stand.
    ASSERT_TRUE (reader.read (*r, t));
    EXPECT_EQ (t.position, 100);
}

TEST (SharedRegionWriter, AnOddWordThatKeepsChangingIsALiveWriterAndIsLeftAlone)
{
    auto r = makeRegion();
    TransportReader reader;
    TransportSnapshot t;
    // A new odd value on every read restarts the count, so 2000 reads, far past the 252 that free
    // a stuck word, never bump it.
    for (std::uint32_t i = 0; i < 2000; ++i)
    {
        r->transport.sequence = 2 * i + 1;
        EXPECT_FALSE (reader.read (*r, t));
        EXPECT_EQ (r->transport.sequence, 2 * i + 1);
    }
    EXPECT_EQ (reader.recoveries(), 0u);
}

TEST (SharedRegionWriter, PublishedSampleRateFallsBackToTheFieldAsItStands)
{
    struct Case
    {
        const char* name;
        double rate;
        std::uint32_t version;
        std::uint32_t sequenceAfter;
        double expected;
    };
    const Case cases[] = {
        { "guarded read", 48000.0, 3, 0, 48000.0 },
        { "other block version", 44100.0, 2, 0, 44100.0 },
        { "writer stuck", 96000.0, 3, 5, 96000.0 },
        { "nothing published", 0.0, 3, 0, 0.0 },
        { "below half a hertz", 0.5, 3, 0, 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto r = makeRegion();
        writeTransport (*r, 0, c.rate, c.version);
        if (c.sequenceAfter != 0)
            r->transport.sequence = c.sequenceAfter;
        // The raw field comes back even when the guarded read fails (version 2, odd word 5); only
        // a value under half a hertz becomes 0.
        EXPECT_EQ (readPublishedSampleRate (*r), c.expected);
    }
}

TEST (SharedRegionWriter, RingBlocksWrapAtTheRingLengthAndCommitAfterTheirSamples)
{
    auto r = makeRegion();
    r->ring.resetting = 0;
    rearmRing (*r, 5, 1000, 3, 2, 48000.0);
    EXPECT_EQ (r->ring.ringToken, 5u);
    EXPECT_EQ (r->ring.ringOrigin, 1000);
    EXPECT_EQ (r->ring.ringSessionId, 3u);
    EXPECT_EQ (r->ring.channelCount, 2u);
    EXPECT_EQ (r->ring.sampleRate, 48000.0);
    EXPECT_EQ (r->ring.resetting, 0u);

    std::vector<float> left (512), right (512);
    const float* channels[] = { left.data(), right.data() };
    std::uint64_t written = 0;
    // 188 blocks of 512 make 96256 frames; the ring holds 96000, so the last block's final 256
    // frames land at indices 0 to 255.
    while (written < 96256) // 188 blocks: the last one crosses the ring's end
    {
        for (int i = 0; i < 512; ++i)
        {
            left[(size_t) i] = static_cast<float> (written + (std::uint64_t) i);
            right[(size_t) i] = -static_cast<float> (written + (std::uint64_t) i);
        }
        writeRingBlock (*r, channels, 2, 512);
        written += 512;
        // Both counts are frames ever written, not ring indices, so they pass 96000 without
        // wrapping.
        EXPECT_EQ (r->ring.committed, written);
        EXPECT_EQ (r->ring.claimed, written);
    }
    // Frame n lives at n modulo 96000.
    EXPECT_EQ (r->samples[0][0], 96000.0f);
    EXPECT_EQ (r->samples[0][255], 96255.0f);
    EXPECT_EQ (r->samples[0][256], 256.0f);
    EXPECT_EQ (r->samples[1][95999], -95999.0f);

    // A mono session writes channel 0 only.
    rearmRing (*r, 6, 0, 3, 1, 48000.0);
    EXPECT_EQ (r->ring.committed, 0u);
    std::fill (left.begin(), left.end(), 2.0f);
    std::fill (right.begin(), right.end(), 3.0f);
    writeRingBlock (*r, channels, 1, 512);
    EXPECT_EQ (r->samples[0][0], 2.0f);
    // Rearming zeroes the commit count but leaves the samples, so channel 1 still holds frame
    // 96000's value, -96000, from the last lap.
    EXPECT_EQ (r->samples[1][0], -96000.0f);
}
