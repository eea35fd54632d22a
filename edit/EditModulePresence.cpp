// The EDIT module's Bridge presence, engagement and transport mirror, and the two region
// resets that belong to no session (start-up and loss of the runtime at shutdown).

#include "edit/EditModule.h"

namespace zarnedit
{
void EditModule::setEngaged (bool requested)
{
    applyEngagement (requested && ! needsUpdate.load());
}

void EditModule::dry()
{
    applyEngagement (false);
}

void EditModule::applyEngagement (bool on)
{
    // The renderer is told outside the lock; the generation lets it keep only the newest word.
    std::uint64_t generation = 0;
    {
        const std::lock_guard<std::mutex> held (engagementLock);
        engaged.store (on);
        generation = ++engagementGeneration;
    }
    if (auto r = getRenderer())
        r->setEngagement (on, on ? SessionState::realtimePlayback : dryState(), generation);
}

void EditModule::resetPresence (std::int64_t nowMs)
{
    lastBridgeHeartbeat = 0;
    lastHeartbeatChangeMs = nowMs;
    bridgeSeen.store (false);
    needsUpdate.store (false);
}

void EditModule::pumpEditorTransport()
{
    tickCommitTimeout();

    const auto r = getRenderer();
    TransportSnapshot snapshot;
    if (r != nullptr)
    {
        snapshot = r->getLastTransport();
        const auto now = clock.nowMs();
        const bool mismatch = snapshot.heartbeat != 0 && snapshot.buildStamp != kBuildStamp;
        bool presenceDone = false;
        if (mismatch != needsUpdate.load())
        {
            needsUpdate.store (mismatch);
            if (mismatch)
            {
                dry();
                lastBridgeHeartbeat = 0;
                lastHeartbeatChangeMs = now;
                bridgeSeen.store (false);
                publishStatus ("EDIT Bridge needs an update. This EDIT Bridge and Zarn are different versions.");
                presenceDone = true; // the missing check below finds the Bridge not seen
            }
        }
        if (! presenceDone && ! mismatch && snapshot.heartbeat != 0 && snapshot.heartbeat != lastBridgeHeartbeat)
        {
            lastBridgeHeartbeat = snapshot.heartbeat;
            lastHeartbeatChangeMs = now;
            if (! bridgeSeen.load())
            {
                bridgeSeen.store (true);
                setEngaged (true);
                publishStatus ("EDIT Bridge restored. Session engaged.");
            }
        }
        else if (bridgeSeen.load() && now - lastHeartbeatChangeMs > kBridgeMissingMs)
        {
            bridgeSeen.store (false);
            dry();
            publishStatus ("EDIT Bridge missing. Audio is dry; restore one Bridge on this track.");
        }
    }

    const juce::ScopedTryLock held (hostLock);
    if (! held.isLocked())
    {
        ++mirrorPassesSkipped;
        return;
    }
    if (araHost.hasSession() && r != nullptr && (araHost.isEditorOpen() || snapshot.playing))
    {
        araHost.pumpModelUpdates();
        araHost.setReportHostPlayingState (true);
        araHost.setHostTransportState (snapshot.position, snapshot.playing, snapshot.looping, snapshot.loopStart, snapshot.loopEnd,
                                       snapshot.tempo, snapshot.timeSigNumerator, snapshot.timeSigDenominator);
        araHost.refreshEditorTransport();
        ++mirrorPassesApplied;
    }
}

void EditModule::adoptSharedRegionAtStartup()
{
    if (regionMap.openOrCreate (regionName))
        regionMap.initialiseAsOwner (0);
}

void EditModule::invalidateForRuntimeLoss()
{
    dry();
    // The renderer would otherwise write its old session id back over the reset below.
    retireRenderer (dryState());
    if (regionMap.isMapped())
        regionMap.initialiseAsOwner (audioSessionId + 1);
    sessionOpen.store (false);
}
} // namespace zarnedit
