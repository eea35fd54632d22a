#pragma once

// The fixed byte layout of "/zedit.v1", the one channel between the application and
// the EDIT Bridge plug-in, and the word accessors both sides use on it. Compiled into
// both deliverables; no JUCE here, so that each side builds it with its own.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zarnedit
{
inline constexpr const char* kRegionName = "/zedit.v1";
inline constexpr std::size_t kRegionSize = 768360;
/** "ZARNEDIT" read as one big-endian 64-bit number. */
inline constexpr std::uint64_t kRegionMagic = 0x5A41524E45444954ull;
inline constexpr std::uint32_t kLayoutVersion = 3;
inline constexpr std::uint32_t kBlockVersion = 3;
inline constexpr std::int64_t kRingFrames = 96000;
/** The same in both deliverables of one release; each side refuses to work with another. */
inline constexpr std::uint32_t kBuildStamp = 0x5A010001u;

/** What the application publishes at status offset 204. */
enum class SessionState : std::uint32_t
{
    idle = 0,
    preparing = 1,
    loadingEditor = 2,
    ready = 3,
    editing = 4,
    realtimePlayback = 5,
    committing = 6,
    committed = 7,
    error = 8
};

/** Written by the Bridge instance that holds the lease; read by the application. */
struct TransportBlock
{
    std::uint32_t sequence;
    std::uint32_t version;
    std::uint64_t ringSessionEcho;
    std::uint64_t blockCounter;
    double sampleRate;
    std::uint32_t maximumBlockSize;
    std::uint32_t padding0;
    std::int64_t position;
    std::uint32_t playing;
    std::uint32_t looping;
    std::int64_t loopStart;
    std::int64_t loopEnd;
    double tempo;
    std::int32_t timeSigNumerator;
    std::int32_t timeSigDenominator;
    std::uint32_t armToken;
    std::uint32_t padding1;
    std::int64_t ringOrigin;
    std::uint32_t engaged;
    std::uint32_t padding2;
    std::uint64_t heartbeat;
    std::uint32_t latency;
    std::uint32_t buildStamp;
    std::uint8_t spare[32];
};

/** Written by the application's renderer; read by the plug-in. */
struct StatusBlock
{
    std::uint32_t sequence;
    std::uint32_t version;
    std::uint64_t sessionId;
    std::uint64_t rendererHeartbeat;
    std::uint32_t processId;
    std::uint32_t sessionState;
    std::uint32_t editorLoaded;
    std::uint32_t araReady;
    std::int64_t renderedThrough;
    std::uint32_t leadFrames;
    std::uint32_t lastBlockMicros;
    std::uint32_t longestBlockMicros;
    std::uint32_t runtimeEngaged;
    std::int64_t clipStart;
    std::int64_t clipLength;
    std::uint32_t buildStamp;
    std::uint8_t spare[12];
};

/** Written by the application's renderer; read by the plug-in. */
struct RingControl
{
    std::uint32_t ringToken;
    std::uint32_t padding0;
    std::uint64_t ringSessionId;
    std::int64_t ringOrigin;
    std::uint32_t channelCount;
    std::uint32_t padding1;
    double sampleRate;
    std::uint64_t committed;
    std::uint64_t claimed;
    std::uint32_t resetting;
    std::uint32_t padding2;
};

struct SharedRegion
{
    std::uint64_t magic;
    std::uint32_t layoutVersion;
    std::uint32_t initialised;
    TransportBlock transport;
    StatusBlock status;
    RingControl ring;
    std::uint64_t leaseOwner;
    std::uint64_t leaseHeartbeat;
    std::uint64_t instanceCounter;
    float samples[2][kRingFrames];
};

static_assert (offsetof (SharedRegion, transport) == 16);
static_assert (offsetof (SharedRegion, transport) + offsetof (TransportBlock, position) == 56);
static_assert (offsetof (SharedRegion, transport) + offsetof (TransportBlock, armToken) == 104);
static_assert (offsetof (SharedRegion, transport) + offsetof (TransportBlock, ringOrigin) == 112);
static_assert (offsetof (SharedRegion, transport) + offsetof (TransportBlock, heartbeat) == 128);
static_assert (offsetof (SharedRegion, transport) + offsetof (TransportBlock, buildStamp) == 140);
static_assert (offsetof (SharedRegion, status) == 176);
static_assert (offsetof (SharedRegion, status) + offsetof (StatusBlock, rendererHeartbeat) == 192);
static_assert (offsetof (SharedRegion, status) + offsetof (StatusBlock, sessionState) == 204);
static_assert (offsetof (SharedRegion, status) + offsetof (StatusBlock, renderedThrough) == 216);
static_assert (offsetof (SharedRegion, status) + offsetof (StatusBlock, runtimeEngaged) == 236);
static_assert (offsetof (SharedRegion, status) + offsetof (StatusBlock, clipStart) == 240);
static_assert (offsetof (SharedRegion, status) + offsetof (StatusBlock, buildStamp) == 256);
static_assert (offsetof (SharedRegion, ring) == 272);
static_assert (offsetof (SharedRegion, ring) + offsetof (RingControl, ringSessionId) == 280);
static_assert (offsetof (SharedRegion, ring) + offsetof (RingControl, sampleRate) == 304);
static_assert (offsetof (SharedRegion, ring) + offsetof (RingControl, committed) == 312);
static_assert (offsetof (SharedRegion, ring) + offsetof (RingControl, claimed) == 320);
static_assert (offsetof (SharedRegion, ring) + offsetof (RingControl, resetting) == 328);
static_assert (offsetof (SharedRegion, leaseOwner) == 336);
static_assert (offsetof (SharedRegion, instanceCounter) == 352);
static_assert (offsetof (SharedRegion, samples) == 360);
static_assert (offsetof (SharedRegion, samples[1]) == 384360);
static_assert (sizeof (SharedRegion) == kRegionSize);

// Every field is read and written as one atomic word: two processes share it.
template <typename T>
inline T loadWord (const T& word, std::memory_order order = std::memory_order_relaxed) noexcept
{
    static_assert (std::atomic_ref<T>::is_always_lock_free);
    return std::atomic_ref<T> (const_cast<T&> (word)).load (order);
}

template <typename T, typename V>
inline void storeWord (T& word, V value, std::memory_order order = std::memory_order_relaxed) noexcept
{
    static_assert (std::atomic_ref<T>::is_always_lock_free);
    std::atomic_ref<T> (word).store (static_cast<T> (value), order);
}

/** Magic, layout version 3 and the initialised word set: anything else is treated as absent. */
inline bool isValid (const SharedRegion* region) noexcept
{
    return region != nullptr
        && loadWord (region->magic, std::memory_order_acquire) == kRegionMagic
        && loadWord (region->layoutVersion) == kLayoutVersion
        && loadWord (region->initialised, std::memory_order_acquire) == 1;
}

/** Our magic, but another layout: an application or plug-in of another release. */
inline bool hasLayoutVersionMismatch (const SharedRegion* region) noexcept
{
    return region != nullptr
        && loadWord (region->magic) == kRegionMagic
        && loadWord (region->layoutVersion) != kLayoutVersion;
}

// Sequence-word protocol: the writer makes the word odd before touching the fields and
// even again after them; a reader accepts a copy only when the word was even and unchanged.
inline std::uint32_t beginSequenceWrite (std::uint32_t& sequence) noexcept
{
    const auto s = loadWord (sequence);
    storeWord (sequence, s + 1);
    std::atomic_thread_fence (std::memory_order_release);
    return s;
}

inline void endSequenceWrite (std::uint32_t& sequence, std::uint32_t begun) noexcept
{
    storeWord (sequence, begun + 2, std::memory_order_release);
}

// Ring samples are guarded by the claimed and committed counts, not by their own
// atomicity, so a plain copy is enough on the processor. ThreadSanitizer cannot see
// that guard and would report every overlap as a race: there, copy word by word.
inline void copyRingSamples (float* destination, const float* source, std::size_t count) noexcept
{
#if defined(__SANITIZE_THREAD__)
    for (std::size_t i = 0; i < count; ++i)
        std::atomic_ref<float> (destination[i]).store (std::atomic_ref<float> (const_cast<float&> (source[i])).load (std::memory_order_relaxed), std::memory_order_relaxed);
#else
    std::memcpy (destination, source, count * sizeof (float));
#endif
}
} // namespace zarnedit
