/*
 * Feeds the EDIT Bridge from one thread. On each wake, run reads Live's transport from the shared
 * region and rearms the ring when the arm token, ring origin or lease owner changes. It then
 * renders 512-frame blocks through the installed render function until the ring is ahead of the
 * play head. It publishes the status block after every pass. Setters change state under stateLock
 * and then either wake the running thread or publish at once. Once stopAndWait retires the
 * renderer, publishStatus writes nothing more, so a late setter cannot touch the region.
 */
#include "edit/EditRealtimeRenderer.h"

#include <unistd.h>

#include <algorithm>

namespace zarnedit
{
namespace
{
    /** Real-time scheduling hook around the thread body; this platform has none to ask for. */
    struct ProAudioThreadScope
    {
        ProAudioThreadScope() {}
        ~ProAudioThreadScope() {}
    };

    double elapsedMicros (juce::int64 fromTicks, juce::int64 toTicks)
    {
        return juce::Time::highResolutionTicksToSeconds (toTicks - fromTicks) * 1.0e6;
    }
} // namespace

EditRealtimeRenderer::EditRealtimeRenderer (SharedRegionMap& regionMap, std::uint64_t id)
    : juce::Thread ("Zarn EDIT renderer"), map (regionMap), sessionId (id), scratch (2, kBlockFrames)
{
    scratch.clear();
    // The Bridge sees this session id and the loadingEditor state before the thread starts.
    publishStatus();
}

EditRealtimeRenderer::~EditRealtimeRenderer()
{
    stopAndWait();
}

void EditRealtimeRenderer::start()
{
    if (! isThreadRunning())
        startThread (juce::Thread::Priority::highest);
}

void EditRealtimeRenderer::stopAndWait()
{
    signalThreadShouldExit();
    // Wakes a thread sleeping in wait (2 or 25 ms) so it sees the exit flag at once instead of
    // after its sleep.
    notify();
    waitForThreadToExit (2000);
    // Retired is set only after this final publish, so the last status still reaches the region.
    publishStatus();
    const std::lock_guard<std::mutex> held (stateLock);
    retired = true;
}

void EditRealtimeRenderer::setRenderFunction (RenderFunction f)
{
    renderFunction = std::move (f);
}

void EditRealtimeRenderer::setChannelCount (int n)
{
    // For example, 0 or -3 becomes 1 and 6 becomes 2.
    channelCount.store (n <= 0 ? 1 : std::min (n, 2));
}

void EditRealtimeRenderer::setRenderAheadFrames (int n)
{
    // For example, 100 becomes 512 and 50000 becomes 32000. run overwrites this whenever the
    // Bridge reports a maximum block size.
    renderAheadFrames.store (std::clamp (n, 512, kMaxRenderAheadFrames));
}

void EditRealtimeRenderer::setClipRange (std::int64_t start, std::int64_t length)
{
    {
        const std::lock_guard<std::mutex> held (stateLock);
        clipStart = start;
        clipLength = length;
    }
    afterStateChange();
}

void EditRealtimeRenderer::setRuntimeEngaged (bool engaged)
{
    {
        const std::lock_guard<std::mutex> held (stateLock);
        runtimeEngaged = engaged;
    }
    afterStateChange();
}

void EditRealtimeRenderer::setSessionState (SessionState state)
{
    {
        const std::lock_guard<std::mutex> held (stateLock);
        sessionState = state;
    }
    afterStateChange();
}

void EditRealtimeRenderer::setEngagement (bool engaged, SessionState state, std::uint64_t generation)
{
    {
        const std::lock_guard<std::mutex> held (stateLock);
        // Equal generations are dropped too: after generation 5 is applied, a late call with 4 or
        // 5 changes nothing.
        if (generation <= engagementGeneration)
            return;
        engagementGeneration = generation;
        runtimeEngaged = engaged;
        sessionState = state;
    }
    afterStateChange();
}

bool EditRealtimeRenderer::isRuntimeEngaged() const
{
    const std::lock_guard<std::mutex> held (stateLock);
    return runtimeEngaged;
}

void EditRealtimeRenderer::setMelodyneLoaded (bool loaded)
{
    {
        const std::lock_guard<std::mutex> held (stateLock);
        editorLoaded = loaded;
    }
    afterStateChange();
}

void EditRealtimeRenderer::setAraReady (bool ready)
{
    {
        const std::lock_guard<std::mutex> held (stateLock);
        araReady = ready;
    }
    afterStateChange();
}

void EditRealtimeRenderer::setSessionStatus (SessionState state, bool loaded, bool ready)
{
    {
        const std::lock_guard<std::mutex> held (stateLock);
        sessionState = state;
        editorLoaded = loaded;
        araReady = ready;
    }
    afterStateChange();
}

TransportSnapshot EditRealtimeRenderer::getLastTransport() const
{
    const std::lock_guard<std::mutex> held (transportLock);
    return lastTransport;
}

EditRealtimeRenderer::Counters EditRealtimeRenderer::getCounters() const noexcept
{
    Counters c;
    c.wakes = wakes.load();
    c.blocksRendered = blocksRendered.load();
    c.rearms = rearms.load();
    c.failedTransportReads = failedReads.load();
    c.longestBlockMicros = longestBlockMicros.load();
    return c;
}

void EditRealtimeRenderer::afterStateChange()
{
    // The woken thread publishes at the end of its pass; a stopped thread has no pass, so the
    // status is written here.
    if (isThreadRunning())
        notify();
    else
        publishStatus();
}

void EditRealtimeRenderer::publishStatus()
{
    const std::lock_guard<std::mutex> held (stateLock);
    // Retired first: once retired, the module may remap the region while a worker still
    // holds this renderer, so the map is not even looked at.
    if (retired)
        return;
    auto* region = map.region();
    // An unmapped region leaves nothing to write, and the call is a no-op.
    if (region == nullptr)
        return;

    StatusValues v;
    v.sessionId = sessionId;
    v.rendererHeartbeat = heartbeat.load();
    v.processId = static_cast<std::uint32_t> (::getpid());
    v.state = sessionState;
    v.editorLoaded = editorLoaded;
    v.araReady = araReady;
    v.renderedThrough = renderedThrough.load();
    v.leadFrames = lead.load();
    v.lastBlockMicros = lastBlockMicros.load();
    v.longestBlockMicros = longestBlockMicros.load();
    v.runtimeEngaged = runtimeEngaged;
    v.clipStart = clipStart;
    v.clipLength = clipLength;
    writeStatusBlock (*region, v);
}

void EditRealtimeRenderer::bumpHeartbeatAndPublish()
{
    heartbeat.fetch_add (1);
    publishStatus();
}

void EditRealtimeRenderer::run()
{
    const ProAudioThreadScope realtime;
    juce::ignoreUnused (realtime);
    // The region is looked up once: if it is unmapped now, the thread ends at once and does not
    // notice a later mapping.
    auto* region = map.region();
    if (region == nullptr)
        return;

    while (! threadShouldExit())
    {
        heartbeat.fetch_add (1);
        wakes.fetch_add (1, std::memory_order_relaxed);

        TransportSnapshot t;
        // A failed read keeps lastTransport as it was and retries after 2 ms; the heartbeat was
        // still bumped, so the renderer looks alive.
        if (! transportReader.read (*region, t))
        {
            failedReads.fetch_add (1, std::memory_order_relaxed);
            publishStatus();
            wait (2);
            continue;
        }
        {
            const std::lock_guard<std::mutex> held (transportLock);
            lastTransport = t;
        }

        // Nothing can be rendered without a sample rate, an arm, a render function and playback,
        // so the thread idles for 25 ms per pass.
        if (! (t.sampleRate > 0.0) || t.armToken == 0 || ! renderFunction || ! t.playing)
        {
            publishStatus();
            wait (25);
            continue;
        }

        // For example, a maximum block of 256 doubles to 512 and is raised to 1024; a block of
        // 4096 gives 8192.
        if (t.maximumBlockSize != 0)
            renderAheadFrames.store (static_cast<int> (std::clamp<std::int64_t> (2 * static_cast<std::int64_t> (t.maximumBlockSize), 1024, kMaxRenderAheadFrames)));

        // Each Bridge instance numbers its arms from 1: a new instance (the plug-in replaced, or
        // Live restarted) may repeat the pair of the last fill while the ring holds audio for
        // the old instance. The lease owner word names the instance that publishes.
        const auto owner = loadWord (region->leaseOwner, std::memory_order_acquire);
        const int channels = channelCount.load();
        if (t.armToken != filledToken || t.ringOrigin != filledOrigin || owner != filledOwner)
        {
            // framesRendered restarts at 0, so rendering begins again at the new ring origin.
            filledToken = t.armToken;
            filledOrigin = t.ringOrigin;
            filledOwner = owner;
            framesRendered = 0;
            rearmRing (*region, filledToken, filledOrigin, sessionId, static_cast<std::uint32_t> (channels), t.sampleRate);
            rearms.fetch_add (1, std::memory_order_relaxed);
        }

        // The Bridge reads the block it publishes at once, so the window counts from that
        // block's end: the block after it is then ready even when Live asks for it at once (a
        // late audio callback followed by an on-time one) and the renderer has no wake between.
        // Bounded like the window, which keeps the fill far inside the ring.
        const auto bridgeBlock = std::min<std::int64_t> (t.maximumBlockSize, kMaxRenderAheadFrames);
        // For example, with the play head 10000 frames past the origin, a 512-frame Bridge block
        // and 1024 ahead, the target is 11536. Blocks run until framesRendered reaches it, at most
        // 64 blocks (32768 frames) per wake.
        const auto target = (t.position - filledOrigin) + bridgeBlock + renderAheadFrames.load();
        auto lastBeat = juce::Time::getHighResolutionTicks();
        for (int block = 0; framesRendered < target && block < kMaxBlocksPerWake && ! threadShouldExit(); ++block)
        {
            const auto started = juce::Time::getHighResolutionTicks();
            scratch.clear();
            float* const* out = scratch.getArrayOfWritePointers();
            // The render function's boolean result is not checked; the block is written whatever
            // it returns.
            renderFunction (out, channels, filledOrigin + framesRendered, kBlockFrames, t.sampleRate);
            if (channels == 1 || channels == 2)
                writeRingBlock (*region, out, channels, kBlockFrames);
            framesRendered += kBlockFrames;
            blocksRendered.fetch_add (1, std::memory_order_relaxed);

            const auto finished = juce::Time::getHighResolutionTicks();
            const auto micros = elapsedMicros (started, finished);
            // The time is clamped to 4e9 so it fits in 32 bits, and a zero or negative time counts
            // as 0.
            const auto whole = micros > 0.0 ? static_cast<std::uint32_t> (std::min (micros, 4.0e9)) : 0u;
            lastBlockMicros.store (whole);
            // A load then a store is enough here, because only this thread writes the value.
            if (whole > longestBlockMicros.load())
                longestBlockMicros.store (whole);

            // A batch may take longer than the Bridge's patience: keep the heartbeat going.
            if (elapsedMicros (lastBeat, finished) >= kBatchHeartbeatMs * 1000.0)
            {
                renderedThrough.store (filledOrigin + framesRendered);
                bumpHeartbeatAndPublish();
                lastBeat = finished;
            }
        }

        renderedThrough.store (filledOrigin + framesRendered);
        // For example, 11776 frames rendered against a play head 10000 frames past the origin
        // gives a lead of 1776. A play head beyond the rendered audio gives 0.
        const auto ahead = framesRendered - (t.position - filledOrigin);
        lead.store (ahead > 0 ? static_cast<std::uint32_t> (std::min<std::int64_t> (ahead, 0xffffffffLL)) : 0u);
        publishStatus();
        // The short sleep paces the loop, and a setter's notify ends it early.
        wait (2);
    }
}
} // namespace zarnedit
