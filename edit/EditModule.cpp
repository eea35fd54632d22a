// The EDIT module's session lifecycle: starting a session for one clip at Live's rate,
// stopping and closing it, the editor window, and Commit, Revert and Live's result passed
// to the commit controller.

#include "edit/EditModule.h"

#include "storage/AudioFileFacts.h"
#include "storage/WorkingFolders.h"

#include "shared/SampleCounts.h"

#include <cmath>
#include <thread>

namespace zarnedit
{
namespace
{
    juce::String wholeNumber (double v)
    {
        // Rounds saturating for messages, so 47999.6 prints as "48000".
        return juce::String (zarn::samples::roundSaturating (v));
    }

    // Keeps only ASCII letters, digits, '-' and '_' from requestId; an id with none of them
    // becomes "session". For example, "a/b 1" gives "session-host-rate-ab1.wav", then "-2", "-3"
    // while taken.
    juce::File hostRateCopyFor (const juce::File& folder, const juce::String& requestId)
    {
        juce::String id;
        for (auto c : requestId)
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
                id += juce::String::charToString (c);
        if (id.isEmpty())
            id = "session";
        auto file = folder.getChildFile ("session-host-rate-" + id + ".wav");
        for (int n = 2; file.exists(); ++n)
            file = folder.getChildFile ("session-host-rate-" + id + "-" + juce::String (n) + ".wav");
        return file;
    }

    std::uint64_t sessionIdFormula (std::int64_t nowMs, std::int64_t clipStart, int trackIndex)
    {
        // Mixes the clock shifted left eight bits with the clip start and track index by XOR. A
        // zero result is replaced by a fixed non-zero value, so this never returns the 0 that
        // closeSession writes as owner.
        const auto id = (static_cast<std::uint64_t> (nowMs) << 8) ^ static_cast<std::uint64_t> (clipStart)
                        ^ static_cast<std::uint64_t> (static_cast<std::int64_t> (trackIndex));
        return id != 0 ? id : 0xA11ED17E00000001ull;
    }
} // namespace

//==============================================================================
EditModule::TransportMirror::TransportMirror (EditModule& module, const zarn::platform::Clock& clock)
    : timer (clock.createTimer ([&module] { module.pumpEditorTransport(); }))
{
}

void EditModule::TransportMirror::start (int hz)
{
    // Both hz and the period are floored at 1: 60 Hz gives 16 ms, 0 Hz gives 1000 ms, 2000 Hz
    // gives 1 ms.
    timer->startTimer (std::max (1, 1000 / std::max (1, hz)));
}

void EditModule::TransportMirror::stop()
{
    timer->stopTimer();
}

//==============================================================================
EditModule::EditModule (const zarn::platform::Clock& clockToUse, std::string name)
    : clock (clockToUse), regionName (std::move (name))
{
    // A Commit renders through the ARA host under hostLock and fails when no ARA session is open.
    // Success then records verification and either goes dry (Commit) or re-engages the bridge
    // (Revert).
    commitController.renderFunction = [this] (const EditCommitController::RenderRequest& request)
    {
        const juce::ScopedLock held (hostLock);
        return araHost.hasSession() && araHost.renderToFile (request.file, 24);
    };
    commitController.onCommitted = [this] { noteCommitState(); dry(); };
    commitController.onReverted = [this] { noteCommitState(); setEngaged (true); };
}

EditModule::~EditModule()
{
    // Cleared before closeSession, so nothing is forwarded or reported to the owner while the
    // module is torn down.
    transportRequestCallback = nullptr;
    statusCallback = nullptr;
    commitTimedOutCallback = nullptr;
    closeSession();
    regionMap.close();
}

void EditModule::setWorkingDirectory (const juce::File& folder)
{
    workingDirectory = folder;
    // EditCommitController creates this folder itself when a Commit or Revert starts.
    commitController.outputFolder = folder.getChildFile ("committed");
}

EditModule::SessionSpec EditModule::getSpec() const
{
    // Copied under specLock, so a reader on another thread gets a whole description rather than
    // one written halfway.
    const std::lock_guard<std::mutex> held (specLock);
    return publishedSpec;
}

EditModule::SessionSpec EditModule::getPreparedClip() const
{
    const std::lock_guard<std::mutex> held (specLock);
    return preparedClip;
}

void EditModule::publishSpec()
{
    const std::lock_guard<std::mutex> held (specLock);
    publishedSpec = spec;
}

std::shared_ptr<EditRealtimeRenderer> EditModule::getRenderer() const
{
    const std::lock_guard<std::mutex> held (rendererLock);
    return renderer;
}

void EditModule::noteCommitState()
{
    // True only in committed; a revert, a failure, a timeout or a reset all clear it.
    commitVerified.store (commitController.state == EditCommitController::committed);
}

void EditModule::tickCommitTimeout()
{
    // Copied first because tickTimeout clears currentRequestId, and the callback must receive the
    // id that timed out.
    const auto operationId = commitController.currentRequestId;
    if (! commitController.tickTimeout (clock.nowMs(), kCommitTimeoutMs))
        return;
    noteCommitState();
    if (commitTimedOutCallback)
        commitTimedOutCallback (operationId);
}

SessionState EditModule::dryState() const
{
    return commitVerified.load() ? SessionState::committed : SessionState::editing;
}

void EditModule::retireRenderer (SessionState finalState)
{
    // The pointer is taken out under rendererLock, but stopAndWait runs after the lock is
    // released, so getRenderer callers are not held up meanwhile. Other shared_ptr holders keep
    // the object alive until they let go.
    std::shared_ptr<EditRealtimeRenderer> doomed;
    {
        const std::lock_guard<std::mutex> held (rendererLock);
        doomed = std::move (renderer);
        renderer.reset();
    }
    if (doomed == nullptr)
        return;
    doomed->setRuntimeEngaged (false);
    doomed->setSessionState (finalState);
    // Retired: a worker that still holds it can no longer write to the region.
    doomed->stopAndWait();
}

// Called by the realtime renderer. hostLock is held for the whole render, which is why openEditor
// builds a new window without it.
bool EditModule::renderForRenderer (float* const* channels, int count, std::int64_t projectSample, int frames)
{
    const juce::ScopedLock held (hostLock);
    if (! araHost.hasSession() || ! araHost.renderProjectRange (channels, count, projectSample, frames))
        return false;
    const auto gain = clipGain.load();
    // Gains within one millionth of unity are skipped, so the usual gain of 1 costs nothing.
    if (std::abs (gain - 1.0f) > 0.000001f)
        for (int c = 0; c < count; ++c)
            juce::FloatVectorOperations::multiply (channels[c], gain, frames);
    return true;
}

bool EditModule::startSession (const SessionSpec& requested, juce::String& error)
{
    // These checks run before stopSessionWork, so failing one leaves any earlier session running.
    // A failure after it leaves no session open.
    error.clear();
    if (! requested.preparedFile.existsAsFile())
    {
        error = "The prepared EDIT clip is missing.";
        return false;
    }
    if (! requested.editorFile.exists())
    {
        error = "The selected EDIT editor was not found.";
        return false;
    }
    // The length may come from clipLength or from beats and tempo; clipLength 0 with 4 beats at
    // 120 bpm passes.
    if (requested.channelCount <= 0 || (requested.clipLength <= 0 && ! (requested.lengthBeats > 0 && requested.tempo > 0)))
    {
        error = "The prepared EDIT clip has incomplete audio metadata.";
        return false;
    }

    stopSessionWork();
    spec = requested;
    clipGain.store (spec.clipGain);
    // Workers read the session description only as published; every way out of here publishes it again.
    struct PublishOnReturn
    {
        EditModule& owner;
        ~PublishOnReturn() { owner.publishSpec(); }
    } publishOnReturn { *this };
    publishSpec();

    if (! regionMap.openOrCreate (regionName))
    {
        error = juce::String (regionMapFailureSentence (regionMap.lastError()));
        return false;
    }

    double liveRate = 0;
    // Polls the bridge's published rate up to eight times, 2 ms apart. It then falls back to the
    // rate in the request and fails only if neither exceeds 0.5 Hz.
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        liveRate = readPublishedSampleRate (*regionMap.region());
        if (liveRate > 0.5)
            break;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    if (! (liveRate > 0.5))
        liveRate = spec.sampleRate;
    if (! (liveRate > 0.5))
    {
        error = "EDIT could not read Live's sample rate from the EDIT Bridge. Leave the Bridge on the track, then try again.";
        return false;
    }

    const auto facts = inspectAudioFile (spec.preparedFile);
    if (facts.sampleRate <= 0 || facts.bitsPerSample <= 0 || facts.numChannels <= 0 || facts.lengthInSamples <= 0)
    {
        error = "EDIT could not read the prepared clip.";
        return false;
    }

    // On a rate mismatch the clip is converted into a copy at Live's rate, in the working
    // directory or beside the prepared file. The copy is re-read and must match before the session
    // switches to it; the prepared file itself is left in place.
    const bool ratesMatch = sampleRatesMatch (facts.sampleRate, liveRate);
    channelCount = spec.channelCount;
    if (ratesMatch)
    {
        channelCount = facts.numChannels;
    }
    else
    {
        const auto folder = workingDirectory != juce::File() ? workingDirectory : spec.preparedFile.getParentDirectory();
        folder.createDirectory();
        const auto copy = hostRateCopyFor (folder, spec.requestId);
        bool converted = WorkingFolders::importAudioFile (spec.preparedFile, copy, 0, -1, liveRate);
        AudioFormatInfo copyFacts;
        if (converted)
        {
            copyFacts = inspectAudioFile (copy);
            converted = copyFacts.sampleRate > 0 && copyFacts.numChannels > 0 && copyFacts.lengthInSamples > 0
                        && copyFacts.bitsPerSample > 0 && sampleRatesMatch (copyFacts.sampleRate, liveRate);
        }
        if (! converted)
        {
            error = "EDIT could not convert the clip to Live's " + wholeNumber (liveRate) + " Hz sample rate.";
            return false;
        }
        publishStatus ("Converting EDIT clip from " + wholeNumber (facts.sampleRate) + " Hz to Live " + wholeNumber (liveRate) + " Hz.");
        spec.preparedFile = copy;
        channelCount = copyFacts.numChannels;
    }

    sampleRate = liveRate;
    // With a tempo, the start is computed from beats at Live's rate: 8 beats at 120 bpm and 48000
    // Hz gives 192000. Without one, a sample start is rescaled, so 44100 at 44100 Hz becomes 48000
    // at 48000 Hz. The length is recomputed only from beats with a tempo; otherwise the given
    // clipLength is kept.
    if (spec.tempo > 0)
        spec.clipStart = zarn::samples::roundSaturating (60.0 / spec.tempo * spec.startBeats * sampleRate);
    else if (! ratesMatch)
        spec.clipStart = zarn::samples::roundSaturating (static_cast<double> (spec.clipStart) * liveRate / facts.sampleRate);
    if (spec.lengthBeats > 0 && spec.tempo > 0)
        spec.clipLength = zarn::samples::roundSaturating (spec.lengthBeats * 60.0 / spec.tempo * sampleRate);
    spec.sampleRate = sampleRate;

    if (spec.clipLength < 1)
    {
        error = "EDIT could not establish the Arrangement clip range.";
        // closeSession also clears spec and re-owns the region with id 0 before PublishOnReturn
        // publishes the empty description.
        closeSession();
        return false;
    }
    if (channelCount < 1)
        channelCount = facts.numChannels;
    spec.channelCount = channelCount;

    // The region is claimed under the new id before the renderer that writes to it is built.
    audioSessionId = sessionIdFormula (clock.nowMs(), spec.clipStart, spec.trackIndex);
    regionMap.initialiseAsOwner (audioSessionId);

    auto created = std::make_shared<EditRealtimeRenderer> (regionMap, audioSessionId);
    created->setClipRange (spec.clipStart, spec.clipLength);
    // The renderer gets at most two channels; a mono clip stays mono.
    created->setChannelCount (channelCount >= 2 ? 2 : 1);
    created->setRenderAheadFrames (1024);
    created->setSessionStatus (SessionState::loadingEditor, false, false);
    created->setRuntimeEngaged (false);
    created->setRenderFunction ([this] (float* const* channels, int count, std::int64_t projectSample, int frames, double)
                                { return renderForRenderer (channels, count, projectSample, frames); });
    {
        const std::lock_guard<std::mutex> held (rendererLock);
        renderer = created;
    }

    // Loading, opening and analysis all happen under hostLock, so renderer calls wait until they
    // finish. Both transport callbacks look up transportRequestCallback when a request arrives, so
    // the destructor's clearing of it stops forwarding.
    bool loaded = false;
    {
        const juce::ScopedLock held (hostLock);
        if (! araHost.loadPlugin (spec.editorFile, sampleRate, spec.editorAraClass))
        {
            error = araHost.getStatus();
        }
        else
        {
            EditAraHost::ClipPlacement placement;
            placement.file = spec.preparedFile;
            placement.clipStartSample = spec.clipStart;
            placement.lengthSamples = spec.clipLength;
            placement.sampleRate = sampleRate;
            placement.channels = channelCount;
            placement.tempo = spec.tempo;
            if (! araHost.openSession (placement))
            {
                error = araHost.getStatus();
            }
            else
            {
                araHost.waitForAnalysis (15000);
                araHost.notifyEditorSelection();
                araHost.setTransportRequestCallback ([this] (EditAraHost::TransportRequest request, double a, double b)
                                                     {
                                                         if (transportRequestCallback)
                                                             transportRequestCallback (request, a, b);
                                                     });
                araHost.setEditorTransportCallback ([this] (EditAraHost::TransportRequest request, double a)
                                                    {
                                                        if (transportRequestCallback)
                                                            transportRequestCallback (request, a, 0.0);
                                                    });
                // The host's own placement wins when valid, and these values are what the commit
                // controller receives below.
                const auto back = araHost.getPlacement();
                if (back.sampleRate > 0.5)
                    sampleRate = back.sampleRate;
                if (back.channels > 0)
                    channelCount = back.channels;
                loaded = true;
            }
        }
    }
    // closeSession also retires the renderer already installed and tears down whatever the ARA
    // host loaded.
    if (! loaded)
    {
        closeSession();
        return false;
    }

    // preparedClip records the session as actually opened, including a converted copy and the
    // rate, start and length at Live's rate.
    commitController.setSessionMaterial (spec.preparedFile, spec.clipStart, spec.clipLength, sampleRate, channelCount);
    {
        const std::lock_guard<std::mutex> held (specLock);
        preparedClip = spec;
    }
    // The renderer is marked ready and started before the transport mirror, sessionOpen and
    // engagement.
    created->setSessionStatus (SessionState::loadingEditor, true, true);
    resetPresence (clock.nowMs());
    created->start();
    transportMirror = std::make_unique<TransportMirror> (*this, clock);
    transportMirror->start (kMirrorHz);
    sessionOpen.store (true);
    setEngaged (true);
    publishStatus ("EDIT session ready. Bridge engaged.");
    return true;
}

void EditModule::stopSessionWork()
{
    // Stopping the mirror first means no pump reaches the host during teardown.
    if (transportMirror != nullptr)
    {
        transportMirror->stop();
        transportMirror.reset();
    }

    engaged.store (false);
    // dryState is read here, before commitController.reset below clears verification. This lets a
    // verified Commit retire the renderer as committed.
    retireRenderer (dryState());

    teardownAraInOrder();

    commitController.reset();
    noteCommitState();
    sessionOpen.store (false);
    engaged.store (false);
    lastBridgeHeartbeat = 0;
    lastHeartbeatChangeMs = 0;
    bridgeSeen.store (false);
    needsUpdate.store (false);
}

void EditModule::closeSession()
{
    stopSessionWork();
    // If the region can be opened, it is re-owned with id 0, which sessionIdFormula never
    // produces.
    if (regionMap.openOrCreate (regionName))
        regionMap.initialiseAsOwner (0);
    spec = SessionSpec();
    publishSpec();
    audioSessionId = 0;
    publishStatus ("EDIT session closed.");
}

bool EditModule::openEditor (juce::String& text)
{
    text.clear();
    if (! hasSession())
    {
        text = "No EDIT session is open.";
        return false;
    }
    setEngaged (true);

    // Reports whether the bridge still needs an update.
    const auto opened = [this]
    {
        publishStatus (needsUpdate.load() ? "Editor open. EDIT Bridge needs an update." : "Editor open. Bridge engaged.");
        return true;
    };

    {
        const juce::ScopedLock held (hostLock);
        // Re-checked under the lock, because hasSession above may answer from a different source
        // than the host.
        if (! araHost.hasSession())
        {
            text = "No EDIT session is open.";
            return false;
        }
        if (araHost.isEditorOpen())
        {
            araHost.openEditor();
            return opened();
        }
    }

    // Built without the host lock, so that the renderer keeps rendering meanwhile.
    if (! araHost.openEditor())
    {
        // The lock is taken only to read the host's failure status.
        const juce::ScopedLock held (hostLock);
        text = araHost.getStatus();
        return false;
    }
    return opened();
}

bool EditModule::focusEditor()
{
    const juce::ScopedLock held (hostLock);
    return araHost.focusEditor();
}

bool EditModule::isEditorOpen()
{
    const juce::ScopedLock held (hostLock);
    return araHost.isEditorOpen();
}

bool EditModule::beginCommit (const juce::String& operationId, EditCommitController::RenderRequest& request, juce::String& text)
{
    text.clear();
    if (! hasSession())
    {
        text = "No EDIT session is open.";
        return false;
    }
    // Expires a wait that has already timed out, so a stale awaitingLive does not refuse this
    // request as busy.
    tickCommitTimeout();
    {
        const juce::ScopedLock held (hostLock);
        if (araHost.hasSession())
        {
            // The host's current placement length, rate and channels replace the stored ones when
            // valid. The start is still taken from spec.
            const auto placement = araHost.getPlacement();
            if (placement.lengthSamples > 0 && placement.sampleRate > 0.5)
                commitController.setSessionMaterial (spec.preparedFile, spec.clipStart, placement.lengthSamples, placement.sampleRate,
                                                     placement.channels >= 1 ? placement.channels : channelCount);
        }
    }
    const bool ok = commitController.beginCommit (operationId, request, clock.nowMs());
    noteCommitState();
    if (! ok)
    {
        text = commitController.status;
        return false;
    }
    // The renderer is marked committing only after the file is rendered and checked.
    if (auto r = getRenderer())
        r->setSessionState (SessionState::committing);
    return true;
}

bool EditModule::beginRevert (const juce::String& operationId, EditCommitController::RenderRequest& request, juce::String& text)
{
    text.clear();
    // Unlike beginCommit, no open session is required. The controller keeps its material after
    // close, so a Revert works from the prepared original alone.
    tickCommitTimeout();
    const bool ok = commitController.beginRevert (operationId, request, clock.nowMs());
    noteCommitState();
    if (! ok)
        text = commitController.status;
    return ok;
}

bool EditModule::applyLiveResult (const juce::String& operationId, const EditCommitController::LiveResult& result, juce::String& text)
{
    text.clear();
    const bool ok = commitController.applyLiveResult (operationId, result);
    noteCommitState();
    if (! ok)
    {
        text = commitController.status;
        return false;
    }
    // After a verified Commit the renderer goes committed. Otherwise it goes to realtime playback
    // when engaged and to editing when not.
    if (auto r = getRenderer())
        r->setSessionState (commitVerified.load() ? SessionState::committed
                                                  : (engaged.load() ? SessionState::realtimePlayback : SessionState::editing));
    return true;
}

juce::String EditModule::status() const
{
    // The controller's status wins whenever it is non-empty. reset sets it to "Idle.", so the
    // host's status shows only once the controller's status is empty.
    if (commitController.status.isNotEmpty())
        return commitController.status;
    const juce::ScopedLock held (hostLock);
    return araHost.getStatus();
}

void EditModule::publishStatus (const juce::String& text)
{
    if (statusCallback)
        statusCallback (text);
}

bool EditModule::hasRecoverableOriginal() const
{
    // preparedSource survives both reset and closeSession, so this can stay true after the session
    // ends.
    return commitController.preparedSource.existsAsFile();
}

void EditModule::teardownAraInOrder()
{
    // Editor first, then session, then the plug-in, all under hostLock so no render runs in
    // between.
    const juce::ScopedLock held (hostLock);
    araHost.closeEditor();
    araHost.closeSession();
    araHost.unloadPlugin();
}

std::uint64_t EditModule::makeAudioSessionId() const
{
    // Uses the same formula that startSession uses for the current spec.
    return sessionIdFormula (clock.nowMs(), spec.clipStart, spec.trackIndex);
}
} // namespace zarnedit
