#pragma once

// The one thread that feeds the EDIT Bridge while an EDIT session is open: it reads Live's
// transport from the shared region, renders the edited clip in 512-frame blocks ahead of
// Live's play head into the sample ring and publishes the application's status block. What
// it renders comes from the render function its owner installs (the EDIT module asks the
// hosted editor). One renderer per started session; its owner creates and destroys it on the
// message thread. Setters may be called from any thread.

#include "edit/SharedRegionWriter.h"
#include "shared/SharedRegionMap.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace zarnedit
{
class EditRealtimeRenderer : private juce::Thread
{
public:
    /** Fills channels[0 .. channelCount) with frames samples of Live's timeline from
        projectSample on, at sampleRate. Called on the renderer thread; must not allocate.
        Buffers arrive cleared; leaving them untouched renders silence. */
    using RenderFunction = std::function<bool (float* const* channels, int channelCount, std::int64_t projectSample,
                                               int frames, double sampleRate)>;

    static constexpr int kBlockFrames = 512;
    static constexpr int kMaxBlocksPerWake = 64;
    static constexpr int kMaxRenderAheadFrames = 32000;
    /** While a batch runs the heartbeat is bumped (and the status published) at least this
        often, so that a long batch never looks like a stopped renderer to the Bridge. */
    static constexpr double kBatchHeartbeatMs = 20.0;

    /** The map must outlive the renderer. Publishes the status block once. */
    EditRealtimeRenderer (SharedRegionMap& map, std::uint64_t sessionId);
    ~EditRealtimeRenderer() override;

    EditRealtimeRenderer (const EditRealtimeRenderer&) = delete;
    EditRealtimeRenderer& operator= (const EditRealtimeRenderer&) = delete;

    /** Starts the thread with high priority unless it already runs. */
    void start();

    /** Ends the thread (waiting up to 2000 ms), publishes the status once more and retires
        the renderer: later setters store their values but publish nothing, so a caller that
        still holds it cannot write over the region after its session. */
    void stopAndWait();

    /** Install before start. */
    void setRenderFunction (RenderFunction f);

    void setChannelCount (int n);          // 0 -> 1, else at most 2
    /** Clamped to 512 .. 32000. The ring is filled this far past the end of the Bridge's
        current block (its maximum block size, when it gives one). */
    void setRenderAheadFrames (int n);
    void setClipRange (std::int64_t start, std::int64_t length);
    void setRuntimeEngaged (bool engaged);
    void setSessionState (SessionState state);
    void setMelodyneLoaded (bool loaded);
    void setAraReady (bool ready);
    void setSessionStatus (SessionState state, bool editorLoaded, bool araReady);
    /** The engaged word and the session state together; a call whose generation is not newer
        than the last one applied is ignored, so racing callers end with the newest. */
    void setEngagement (bool engaged, SessionState state, std::uint64_t generation);
    bool isRuntimeEngaged() const;

    /** A copy of the last good transport read; all zero until the first. */
    TransportSnapshot getLastTransport() const;

    std::uint64_t getSessionId() const noexcept { return sessionId; }
    int getChannelCount() const noexcept { return channelCount.load(); }
    int getRenderAheadFrames() const noexcept { return renderAheadFrames.load(); }
    std::uint64_t getHeartbeat() const noexcept { return heartbeat.load(); }
    bool isRunning() const { return isThreadRunning(); }

    /** What the thread did, for diagnostics and tests. Any thread. */
    struct Counters
    {
        std::uint64_t wakes = 0, blocksRendered = 0, rearms = 0, failedTransportReads = 0;
        std::uint32_t longestBlockMicros = 0;
    };
    Counters getCounters() const noexcept;

private:
    void run() override;
    void publishStatus();
    /** After a setter: a running thread publishes on its next wake, a stopped one now. */
    void afterStateChange();
    void bumpHeartbeatAndPublish();

    SharedRegionMap& map;
    const std::uint64_t sessionId;
    RenderFunction renderFunction;

    std::atomic<int> channelCount { 1 };
    std::atomic<int> renderAheadFrames { 1024 };

    // Under stateLock.
    mutable std::mutex stateLock;
    SessionState sessionState = SessionState::loadingEditor;
    bool editorLoaded = false, araReady = false, runtimeEngaged = false;
    std::uint64_t engagementGeneration = 0;
    std::int64_t clipStart = 0, clipLength = 0;
    bool retired = false;

    // Written by the thread only (read by publishStatus under stateLock).
    std::atomic<std::uint64_t> heartbeat { 0 };
    std::atomic<std::int64_t> renderedThrough { 0 };
    std::atomic<std::uint32_t> lead { 0 }, lastBlockMicros { 0 }, longestBlockMicros { 0 };

    // Under transportLock.
    mutable std::mutex transportLock;
    TransportSnapshot lastTransport;

    // The thread's own bookkeeping.
    TransportReader transportReader;
    std::uint32_t filledToken = 0;
    std::int64_t filledOrigin = 0;
    std::uint64_t filledOwner = 0; // the lease owner (Bridge instance) the ring is filled for
    std::int64_t framesRendered = 0;
    juce::AudioBuffer<float> scratch;

    std::atomic<std::uint64_t> wakes { 0 }, blocksRendered { 0 }, rearms { 0 }, failedReads { 0 };
};
} // namespace zarnedit
