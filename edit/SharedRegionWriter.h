#pragma once

// The application's side of the shared region: the status block it publishes, the
// Bridge's transport block it reads (freeing a writer that died mid-write), and the
// ring it arms and fills. Called by the EDIT renderer thread; the reset lives in
// SharedRegionMap::initialiseAsOwner.

#include "shared/SharedRegion.h"

#include <string>

namespace zarnedit
{
/** One status-block publication; the block version and build stamp are added on write. */
struct StatusValues
{
    std::uint64_t sessionId = 0;
    std::uint64_t rendererHeartbeat = 0;
    std::uint32_t processId = 0;
    SessionState state = SessionState::idle;
    bool editorLoaded = false;
    bool araReady = false;
    std::int64_t renderedThrough = 0;
    std::uint32_t leadFrames = 0;
    std::uint32_t lastBlockMicros = 0;
    std::uint32_t longestBlockMicros = 0;
    bool runtimeEngaged = false;
    std::int64_t clipStart = 0;
    std::int64_t clipLength = 0;
};

void writeStatusBlock (SharedRegion& region, const StatusValues& values) noexcept;

/** A good copy of the Bridge's transport block. */
struct TransportSnapshot
{
    std::uint32_t blockVersion = 0;
    std::uint64_t ringSessionEcho = 0;
    std::uint64_t blockCounter = 0;
    double sampleRate = 0.0;
    std::uint32_t maximumBlockSize = 0;
    std::int64_t position = 0;
    bool playing = false;
    bool looping = false;
    std::int64_t loopStart = 0;
    std::int64_t loopEnd = 0;
    double tempo = 0.0;
    std::int32_t timeSigNumerator = 0;
    std::int32_t timeSigDenominator = 0;
    std::uint32_t armToken = 0;
    std::int64_t ringOrigin = 0;
    bool engaged = false;
    std::uint64_t heartbeat = 0;
    std::uint32_t latency = 0;
    std::uint32_t buildStamp = 0;
};

/** Reads the transport block with the sequence-word rule. Keeps the stuck-writer watch:
    a Bridge killed between its two sequence stores leaves the word odd for good, and
    after enough failed reads that see the same odd word the reader frees it. One reader
    object per reading thread. */
class TransportReader
{
public:
    static constexpr int kAttempts = 64;
    static constexpr std::uint32_t kStuckThreshold = 250;

    /** True with a copy of version 3; false otherwise (the stuck-writer rule applied). */
    bool read (SharedRegion& region, TransportSnapshot& out) noexcept;

    std::uint64_t recoveries() const noexcept { return recoveryCount; }

private:
    std::uint32_t lastFailedSequence = 0;
    std::uint32_t repeats = 0;
    std::uint64_t recoveryCount = 0;
};

/** Live's sample rate as the Bridge last published it, for a session start: the guarded
    read when it succeeds with version 3, otherwise the rate field as it stands; 0 when
    that is not above 0.5. */
double readPublishedSampleRate (const SharedRegion& region) noexcept;

/** Re-arms the ring for a new arm token and origin: unarmed while the control words
    change, armed again last. */
void rearmRing (SharedRegion& region, std::uint32_t armToken, std::int64_t origin, std::uint64_t sessionId,
                std::uint32_t channelCount, double sampleRate) noexcept;

/** Appends one block at the committed count: claims it, writes channel 0 (and channel 1
    for a two-channel ring), then commits it. frames must not exceed the ring's size. */
void writeRingBlock (SharedRegion& region, const float* const* channels, int channelCount, int frames) noexcept;

/** The user's sentence for a region that could not be mapped at session start. */
std::string regionMapFailureSentence (const std::string& mapError);
} // namespace zarnedit
