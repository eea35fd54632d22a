/*
 * Passes the host's audio through and, when this instance is the engaged Bridge, replaces the part
 * of each block inside the application's clip with edited audio read from a shared memory region.
 * Each block, the audio thread try-locks regionLock, runs the lease between instances, publishes
 * the host transport, reads the renderer's status under a sequence counter, then either
 * substitutes or names a fallback reason, ramps the seams and stores telemetry. The timer re-maps
 * the region while the renderer is disconnected, and the destructor clears the lease; both hold
 * regionLock, so a block that finds it taken passes its input through.
 */
#include "plugin/EditBridgeProcessor.h"

#include "plugin/EditBridgeEditor.h"

#include <cmath>
#include <cstring>
#include <limits>

using zarnedit::FallbackReason;
using zarnedit::loadWord;
using zarnedit::storeWord;

namespace
{
const juce::String kPluginName ("Zarn EDIT Bridge");
const juce::String kProgramName ("EDIT Bridge");

// NaN, infinities and magnitudes at or above 9.2e18, just under the int64 limit, become 0, so a
// cast out of range never happens.
std::int64_t truncateToSamples (double value) noexcept
{
    // Host loop points can be anything; a value out of range gives no loop rather than UB.
    if (! std::isfinite (value) || std::abs (value) >= 9.2e18)
        return 0;
    return static_cast<std::int64_t> (value);
}

// Clamps instead of wrapping: with a = max − 1 and b = 5 the result is max, so an idle counter
// never wraps back to a small value that would count as a recent heartbeat.
std::uint64_t saturatingAdd (std::uint64_t a, std::uint64_t b) noexcept
{
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Each telemetry field is stored and read on its own, with no ordering between fields.
template <typename T, typename V>
void put (std::atomic<T>& field, V value) noexcept
{
    field.store (static_cast<T> (value), std::memory_order_relaxed);
}

void bump (std::atomic<std::uint64_t>& counter) noexcept { counter.fetch_add (1, std::memory_order_relaxed); }
} // namespace

EditBridgeProcessor::EditBridgeProcessor() : EditBridgeProcessor (zarnedit::kRegionName) {}

EditBridgeProcessor::EditBridgeProcessor (const juce::String& regionObjectName)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      regionName (regionObjectName)
{
    // The raw pointer is kept before ownership passes to the processor through addParameter, so
    // isActive can read the parameter on the audio thread.
    auto active = std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "active", 1 }, "Active", true);
    activeParameter = active.get();
    addParameter (active.release());

    // Nothing else runs yet, so no lock.
    openRegionAndDrawInstanceNumber();
    startTimer (kTimerPeriodMs);
}

EditBridgeProcessor::~EditBridgeProcessor()
{
    // The timer is stopped first so it cannot re-map the region during the close. Holding
    // regionLock makes a concurrent block's try-lock fail, and that block passes its input
    // through.
    stopTimer();
    const juce::SpinLock::ScopedLockType lock (regionLock);
    releaseLeaseIfOwned();
    region.close();
}

const juce::String EditBridgeProcessor::getName() const { return kPluginName; }
double EditBridgeProcessor::getTailLengthSeconds() const { return 0.0; }
bool EditBridgeProcessor::acceptsMidi() const { return false; }
bool EditBridgeProcessor::producesMidi() const { return false; }
bool EditBridgeProcessor::isMidiEffect() const { return false; }
bool EditBridgeProcessor::hasEditor() const { return true; }

juce::AudioProcessorEditor* EditBridgeProcessor::createEditor()
{
    // The host takes ownership of the editor it asked for.
    return std::make_unique<EditBridgeEditor> (*this).release();
}

int EditBridgeProcessor::getNumPrograms() { return 1; }
int EditBridgeProcessor::getCurrentProgram() { return 0; }
void EditBridgeProcessor::setCurrentProgram (int) {}
const juce::String EditBridgeProcessor::getProgramName (int) { return kProgramName; }
void EditBridgeProcessor::changeProgramName (int, const juce::String&) {}
void EditBridgeProcessor::getStateInformation (juce::MemoryBlock&) {}
void EditBridgeProcessor::setStateInformation (const void*, int) {}

bool EditBridgeProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // Only mono or stereo is accepted, with the input matching the output, which keeps
    // substitute's one-or-two-channel rule met.
    const auto output = layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == output;
}

void EditBridgeProcessor::prepareToPlay (double newSampleRate, int newMaximumBlockSize)
{
    sampleRate = newSampleRate;
    maximumBlockSize = newMaximumBlockSize;
    // The scratch buffer holds at least one sample and is reallocated only when its size changes.
    // substitute rejects a clip part longer than this with formatMismatch.
    const int length = juce::jmax (1, newMaximumBlockSize);
    if (scratch.getNumChannels() != 2 || scratch.getNumSamples() != length)
    {
        scratch.setSize (2, length);
        scratch.clear();
    }
    // Position tracking starts over, so the next playing block draws a new arm token. The last
    // output is forgotten, so no ramp is built from stale samples.
    trackingPosition = false;
    expectedNextSample = 0;
    haveLastOutput = false;
    lastBlockEndedSubstituted = false;
    put (telemetry.blockSize, newMaximumBlockSize);
    put (telemetry.sampleRate, newSampleRate);
    if (getLatencySamples() != 0)
        setLatencySamples (0);
}

void EditBridgeProcessor::releaseResources()
{
    // The same reset as in prepareToPlay, so resuming later neither ramps from old output nor
    // treats the position as continuous.
    trackingPosition = false;
    haveLastOutput = false;
    lastBlockEndedSubstituted = false;
}

int32_t EditBridgeProcessor::queryIAudioProcessor (const Steinberg::TUID iid, void** object)
{
    // Every interface query from the wrapper goes to the telemetry object, which recognises only
    // kBridgeTelemetryIid.
    return telemetryInterface.queryInterface (iid, object);
}

Steinberg::tresult PLUGIN_API EditBridgeProcessor::TelemetryInterface::queryInterface (const Steinberg::TUID iid, void** object)
{
    // All 16 bytes of the id are compared. On a match the interface pointer is handed out as is;
    // on any other id the out pointer is nulled.
    if (std::memcmp (iid, zarnedit::kBridgeTelemetryIid, sizeof (Steinberg::TUID)) == 0)
    {
        *object = static_cast<zarnedit::IBridgeTelemetry*> (this);
        return Steinberg::kResultOk;
    }
    *object = nullptr;
    return Steinberg::kNoInterface;
}

void PLUGIN_API EditBridgeProcessor::TelemetryInterface::getTelemetry (zarnedit::BridgeTelemetryRecord* out)
{
    if (out == nullptr)
        return;
    // The record is zeroed, then each field is loaded separately, so the record is not one
    // consistent snapshot. bridgeEngaged comes from the processor rather than the telemetry block.
    const auto& t = owner.telemetry;
    constexpr auto relaxed = std::memory_order_relaxed;
    *out = {};
    out->blocksProcessed = t.blocksProcessed.load (relaxed);
    out->blocksSubstituted = t.blocksSubstituted.load (relaxed);
    out->fallbackBlocks = t.fallbackBlocks.load (relaxed);
    out->underruns = t.underruns.load (relaxed);
    out->staleRejections = t.staleRejections.load (relaxed);
    out->discontinuities = t.discontinuities.load (relaxed);
    out->tornReads = t.tornReads.load (relaxed);
    out->lastPlayheadSample = t.lastPlayheadSample.load (relaxed);
    out->lastSubstitutedSample = t.lastSubstitutedSample.load (relaxed);
    out->armToken = t.armToken.load (relaxed);
    out->lastFallbackReason = t.lastFallbackReason.load (relaxed);
    out->connected = t.connected.load (relaxed);
    out->leaseOwned = t.leaseOwned.load (relaxed);
    out->incompatible = t.incompatible.load (relaxed);
    out->bridgeEngaged = owner.bridgeEngaged.load (relaxed);
    out->instanceNumber = t.instanceNumber.load (relaxed);
}

//==============================================================================
void EditBridgeProcessor::openRegionAndDrawInstanceNumber()
{
    // The shared counter is incremented atomically across every instance mapping the region, so
    // the first instance gets 1 and the next gets 2. Without a valid region the number is 0, which
    // the lease code treats as no lease.
    region.openOrCreate (regionName.toStdString());
    auto* r = region.region();
    instanceNumber = zarnedit::isValid (r)
                       ? std::atomic_ref<std::uint64_t> (r->instanceCounter).fetch_add (1, std::memory_order_acq_rel) + 1
                       : 0;
    put (telemetry.instanceNumber, instanceNumber);
}

void EditBridgeProcessor::releaseLeaseIfOwned() noexcept
{
    auto* r = region.region();
    if (! zarnedit::isValid (r) || instanceNumber == 0)
        return;
    auto expected = instanceNumber;
    // The compare-exchange clears leaseOwner only while it still holds this instance's number, so
    // a lease another Bridge took over is left alone.
    std::atomic_ref<std::uint64_t> (r->leaseOwner).compare_exchange_strong (expected, 0, std::memory_order_acq_rel);
}

void EditBridgeProcessor::timerCallback()
{
    // While the renderer is connected, the mapping stays as it is. Otherwise each tick drops this
    // instance's lease, re-opens the region and draws a fresh instance number, all under
    // regionLock.
    if (telemetry.connected.load (std::memory_order_relaxed) != 0)
        return;
    const juce::SpinLock::ScopedLockType lock (regionLock);
    releaseLeaseIfOwned();
    openRegionAndDrawInstanceNumber();
}

bool EditBridgeProcessor::isActive() const noexcept
{
    // A missing parameter counts as active; otherwise the normalised value must be at least 0.5.
    return activeParameter == nullptr
        || static_cast<const juce::AudioProcessorParameter*> (activeParameter)->getValue() >= 0.5f;
}

EditBridgeProcessor::HostTransport EditBridgeProcessor::readHostTransport() const noexcept
{
    // Without a playhead or a position, every field keeps its default, so the block is handled as
    // stopped with no sample time.
    HostTransport t;
    auto* playHead = getPlayHead();
    if (playHead == nullptr)
        return t;
    const auto info = playHead->getPosition();
    if (! info.hasValue())
        return t;

    t.hasPosition = true;
    if (const auto samples = info->getTimeInSamples())
    {
        t.hasTimeInSamples = true;
        t.position = *samples;
    }
    t.playing = info->getIsPlaying();
    t.looping = info->getIsLooping();
    if (const auto bpm = info->getBpm())
        t.tempo = *bpm;
    if (const auto signature = info->getTimeSignature())
    {
        t.numerator = signature->numerator;
        t.denominator = signature->denominator;
    }
    if (const auto loop = info->getLoopPoints(); loop.hasValue() && t.tempo > 0.0 && sampleRate > 0.0)
    {
        // Loop points arrive in quarter notes. At 120 BPM and 48 kHz a beat is 24000 samples, so a
        // loop from 4 to 8 quarters becomes samples 96000 to 192000. Without a tempo or sample
        // rate, the loop keeps its defaults.
        const double samplesPerBeat = 60.0 / t.tempo * sampleRate;
        t.loopStart = truncateToSamples (loop->ppqStart * samplesPerBeat);
        t.loopEnd = truncateToSamples (samplesPerBeat * loop->ppqEnd);
    }
    return t;
}

void EditBridgeProcessor::updateArmToken (const HostTransport& t, int numSamples) noexcept
{
    // Stopping, or losing the sample time, ends tracking, so the next playing block counts as a
    // jump.
    if (! t.playing || ! t.hasTimeInSamples)
    {
        trackingPosition = false;
        return;
    }
    // Playback is contiguous here: a block at 1000 with 512 samples expects the next block at 1512
    // and keeps the token.
    if (trackingPosition && t.position == expectedNextSample)
    {
        expectedNextSample = t.position + numSamples;
        return;
    }
    // Playback started or jumped: the application re-arms its ring for the new pair.
    expectedNextSample = t.position + numSamples;
    trackingPosition = true;
    // The token wraps from the maximum to 1, so a wrap never produces 0. The ring origin becomes
    // the position where the new run starts.
    armToken = armToken == std::numeric_limits<std::uint32_t>::max() ? 1u : armToken + 1u;
    ringOrigin = t.position;
    bump (telemetry.discontinuities);
}

bool EditBridgeProcessor::runLeaseStep (zarnedit::SharedRegion* r, bool valid, bool active) noexcept
{
    if (! valid || instanceNumber == 0)
        return false;

    std::atomic_ref<std::uint64_t> owner (r->leaseOwner);
    std::atomic_ref<std::uint64_t> heartbeat (r->leaseHeartbeat);

    if (! active)
    {
        // Going inactive gives up the lease, but only if this instance holds it.
        auto expected = instanceNumber;
        owner.compare_exchange_strong (expected, 0, std::memory_order_acq_rel);
        return false;
    }

    bool holds = false;
    auto current = owner.load (std::memory_order_acquire);
    if (current == instanceNumber)
    {
        holds = true;
    }
    else if (current == 0)
    {
        // A free lease is claimed by compare-exchange; if another Bridge wins the race, holds
        // stays false.
        holds = owner.compare_exchange_strong (current, instanceNumber, std::memory_order_acq_rel);
    }
    else
    {
        // Another owner keeps the lease while its heartbeat moves. After kLeaseTakeoverBlocks
        // consecutive blocks with the same heartbeat, this instance tries to take over, again by
        // compare-exchange against the owner it saw.
        const auto seen = heartbeat.load (std::memory_order_acquire);
        if (seen == lastOwnerHeartbeat)
        {
            if (++ownerHeartbeatUnchangedBlocks >= kLeaseTakeoverBlocks)
                holds = owner.compare_exchange_strong (current, instanceNumber, std::memory_order_acq_rel);
        }
        else
        {
            lastOwnerHeartbeat = seen;
            ownerHeartbeatUnchangedBlocks = 0;
        }
    }

    if (holds)
    {
        // The holder advances the heartbeat once per block, which is the value other instances
        // watch. It remembers the value it wrote and resets its own staleness count.
        lastOwnerHeartbeat = heartbeat.fetch_add (1, std::memory_order_acq_rel) + 1;
        ownerHeartbeatUnchangedBlocks = 0;
    }
    return holds;
}

void EditBridgeProcessor::publishTransport (zarnedit::SharedRegion& r, const HostTransport& t) noexcept
{
    auto& b = r.transport;
    // Every store sits between beginSequenceWrite and endSequenceWrite, so a reader can detect a
    // block that changed while it read. blockCounter and heartbeat both carry the per-publish
    // counter.
    const auto s = zarnedit::beginSequenceWrite (b.sequence);
    storeWord (b.version, zarnedit::kBlockVersion);
    storeWord (b.ringSessionEcho, loadWord (r.ring.ringSessionId));
    ++transportBlockCounter;
    storeWord (b.blockCounter, transportBlockCounter);
    storeWord (b.sampleRate, sampleRate);
    storeWord (b.maximumBlockSize, static_cast<std::uint32_t> (juce::jmax (0, maximumBlockSize)));
    storeWord (b.position, t.position);
    storeWord (b.playing, t.playing ? 1u : 0u);
    storeWord (b.looping, t.looping ? 1u : 0u);
    storeWord (b.loopStart, t.loopStart);
    storeWord (b.loopEnd, t.loopEnd);
    storeWord (b.tempo, t.tempo);
    storeWord (b.timeSigNumerator, juce::jmax (0, t.numerator));
    storeWord (b.timeSigDenominator, juce::jmax (0, t.denominator));
    storeWord (b.armToken, armToken);
    storeWord (b.ringOrigin, ringOrigin);
    storeWord (b.engaged, bridgeEngaged.load (std::memory_order_relaxed));
    storeWord (b.heartbeat, transportBlockCounter);
    storeWord (b.latency, static_cast<std::uint32_t> (juce::jmax (0, getLatencySamples())));
    storeWord (b.buildStamp, zarnedit::kBuildStamp);
    zarnedit::endSequenceWrite (b.sequence, s);
}

bool EditBridgeProcessor::readStatus (const zarnedit::SharedRegion& r) noexcept
{
    const auto& b = r.status;
    // An odd sequence means a write is in progress, and a changed sequence after the copy means
    // the copy may be torn. Either case retries, up to kStatusReadAttempts times.
    for (int attempt = 0; attempt < kStatusReadAttempts; ++attempt)
    {
        const auto before = loadWord (b.sequence, std::memory_order_acquire);
        if ((before & 1u) != 0)
            continue;
        StatusSnapshot copy;
        copy.blockVersion = loadWord (b.version);
        copy.sessionId = loadWord (b.sessionId);
        copy.rendererHeartbeat = loadWord (b.rendererHeartbeat);
        copy.processId = loadWord (b.processId);
        copy.sessionState = loadWord (b.sessionState);
        copy.editorLoaded = loadWord (b.editorLoaded);
        copy.araReady = loadWord (b.araReady);
        copy.renderedThrough = loadWord (b.renderedThrough);
        copy.leadFrames = loadWord (b.leadFrames);
        copy.lastBlockMicros = loadWord (b.lastBlockMicros);
        copy.longestBlockMicros = loadWord (b.longestBlockMicros);
        copy.runtimeEngaged = loadWord (b.runtimeEngaged);
        copy.clipStart = loadWord (b.clipStart);
        copy.clipLength = loadWord (b.clipLength);
        copy.buildStamp = loadWord (b.buildStamp);
        // The fence orders the field loads before the second sequence load, so a write made during
        // the copy shows up in that comparison.
        std::atomic_thread_fence (std::memory_order_acquire);
        if (loadWord (b.sequence) != before)
            continue;
        // A consistent block of another version is rejected at once instead of retried.
        // statusSnapshot is replaced only on success and otherwise keeps the last good values.
        if (copy.blockVersion != zarnedit::kBlockVersion)
            return false;
        statusSnapshot = copy;
        return true;
    }
    return false;
}

//==============================================================================
void EditBridgeProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    const int numOutputs = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());
    // Output channels that have no input are cleared.
    for (int ch = getTotalNumInputChannels(); ch < numOutputs; ++ch)
        buffer.clear (ch, 0, numSamples);
    // An empty block returns before any telemetry or ramp state changes.
    if (numSamples <= 0)
        return;

    const auto transport = readHostTransport();
    put (telemetry.playheadUnavailable, transport.hasTimeInSamples ? 0 : 1);
    updateArmToken (transport, numSamples);
    const std::int64_t position = transport.position;

    // Stores the per-block telemetry shared by every path; fallback counters are bumped
    // separately.
    auto recordBlock = [&] (FallbackReason reason, bool connected)
    {
        bump (telemetry.blocksProcessed);
        put (telemetry.lastPlayheadSample, position);
        put (telemetry.lastTimelineSample, position);
        put (telemetry.armToken, armToken);
        put (telemetry.lastFallbackReason, static_cast<std::uint32_t> (reason));
        put (telemetry.playing, transport.playing ? 1 : 0);
        put (telemetry.looping, transport.looping ? 1 : 0);
        put (telemetry.connected, connected ? 1 : 0);
        put (telemetry.blockSize, numSamples);
    };

    const juce::SpinLock::ScopedTryLockType lock (regionLock);
    if (! lock.isLocked())
    {
        // The timer or the destructor is re-mapping: keep the input and wait for nothing.
        if (numOutputs >= 1)
        {
            // The input passes through unchanged. Its last samples are kept so the next block can
            // ramp from them, and clearing lastBlockEndedSubstituted records that this block ended
            // on input.
            lastOutputSample[0] = buffer.getSample (0, numSamples - 1);
            if (numOutputs >= 2)
                lastOutputSample[1] = buffer.getSample (1, numSamples - 1);
        }
        haveLastOutput = true;
        lastBlockEndedSubstituted = false;
        bump (telemetry.fallbackBlocks);
        recordBlock (FallbackReason::applicationGone, false);
        return;
    }

    const bool active = isActive();
    auto* r = region.region();
    const bool valid = zarnedit::isValid (r);
    const bool mismatch = zarnedit::hasLayoutVersionMismatch (r);

    const bool holdsLease = runLeaseStep (r, valid, active);
    // Reported lease ownership is also 1 when active with no valid region and no version mismatch;
    // only the real lease gates publishing below.
    put (telemetry.leaseOwned, (holdsLease || (active && ! valid && ! mismatch)) ? 1 : 0);
    if (holdsLease)
        publishTransport (*r, transport);

    bool statusRead = false;
    if (! valid)
    {
        // Without a region, both counters are forced to their limits, which makes connected false.
        blocksSinceRendererHeartbeat = kConnectedBlocks;
        samplesSinceRendererHeartbeat = std::numeric_limits<std::uint64_t>::max();
    }
    else
    {
        statusRead = readStatus (*r);
        // A changed renderer heartbeat restarts both counts; a failed read or an unchanged
        // heartbeat adds this block, saturating. At 48 kHz the 100 ms rule keeps the renderer
        // connected for 4800 samples after the last heartbeat.
        if (statusRead && statusSnapshot.rendererHeartbeat != lastRendererHeartbeat)
        {
            lastRendererHeartbeat = statusSnapshot.rendererHeartbeat;
            blocksSinceRendererHeartbeat = 0;
            samplesSinceRendererHeartbeat = 0;
        }
        else
        {
            blocksSinceRendererHeartbeat = saturatingAdd (blocksSinceRendererHeartbeat, 1);
            samplesSinceRendererHeartbeat = saturatingAdd (samplesSinceRendererHeartbeat, static_cast<std::uint64_t> (numSamples));
        }
    }
    // 32 blocks alone can be under a millisecond of audio, shorter than the renderer's own
    // waits: the application stays connected for at least 100 ms of audio as well.
    const bool connected = blocksSinceRendererHeartbeat < kConnectedBlocks
                        || (sampleRate > 0.0
                            && static_cast<double> (samplesSinceRendererHeartbeat) < sampleRate * kConnectedAudioSeconds);
    // A build-stamp difference counts only from a fresh status read while connected.
    const bool incompatible = statusRead && connected && statusSnapshot.buildStamp != zarnedit::kBuildStamp;
    put (telemetry.incompatible, incompatible ? 1 : 0);
    const bool engagedByApplication = valid && statusRead && statusSnapshot.runtimeEngaged != 0;

    // This Bridge is engaged while it is the one that plays the application's engaged session.
    bridgeEngaged.store ((holdsLease && engagedByApplication && connected && ! incompatible && statusSnapshot.sessionId != 0) ? 1u : 0u,
                         std::memory_order_relaxed);

    int offset = 0, count = 0;
    // substitute returns none only when it wrote edited audio into [offset, offset + count); any
    // other reason leaves the buffer as input.
    const auto reason = substitute (buffer, numOutputs, numSamples, transport, valid, mismatch, holdsLease, statusRead,
                                    connected, incompatible, engagedByApplication, offset, count);
    const bool substituted = reason == FallbackReason::none;
    applyRamps (buffer, numOutputs, numSamples, substituted, offset, count);

    if (substituted)
    {
        bump (telemetry.blocksSubstituted);
        put (telemetry.lastSubstitutedSample, position);
    }
    else
    {
        bump (telemetry.fallbackBlocks);
        // Reasons are tallied into coarser counters: notReady and overwritten count as underruns,
        // and outOfDate, clipMismatch and beforeClip count as stale rejections.
        if (reason == FallbackReason::notReady || reason == FallbackReason::overwritten)
            bump (telemetry.underruns);
        if (reason == FallbackReason::outOfDate || reason == FallbackReason::clipMismatch || reason == FallbackReason::beforeClip)
            bump (telemetry.staleRejections);
        if (reason == FallbackReason::tornRead)
            bump (telemetry.tornReads);
    }

    recordBlock (reason, connected);
    // Status fields are copied only with a valid region; after a failed read they repeat the
    // previous snapshot.
    if (valid)
    {
        put (telemetry.rendererHeartbeat, statusSnapshot.rendererHeartbeat);
        put (telemetry.sessionState, statusSnapshot.sessionState);
        put (telemetry.editorLoaded, statusSnapshot.editorLoaded);
        put (telemetry.araReady, statusSnapshot.araReady);
        put (telemetry.sessionId, statusSnapshot.sessionId);
        put (telemetry.leadFrames, statusSnapshot.leadFrames);
    }
}

FallbackReason EditBridgeProcessor::substitute (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples,
                                                const HostTransport& t, bool regionValid, bool mismatch, bool holdsLease,
                                                bool statusRead, bool connected, bool incompatible,
                                                bool engagedByApplication, int& offset, int& count) noexcept
{
    // The checks run in a fixed order, and the first one that fails names the reason. For example,
    // an inactive Bridge reports standby even when the region's version also mismatches.
    offset = 0;
    count = 0;
    if (! isActive())
        return FallbackReason::standby;
    if (mismatch)
        return FallbackReason::versionMismatch;
    if (incompatible)
        return FallbackReason::differentRelease;
    if (regionValid && ! holdsLease)
        return FallbackReason::anotherBridgeActive;
    // bridgeEngaged was stored just above for this block and implies engagedByApplication, so
    // passing this check means the status was read.
    if (bridgeEngaged.load (std::memory_order_relaxed) == 0 && ! engagedByApplication)
        return FallbackReason::notEngaged;
    // Stopped transport therefore gives notEngaged, and playing without a connected renderer gives
    // applicationGone.
    if (! statusRead || ! t.playing || ! connected)
        return t.playing ? FallbackReason::applicationGone : FallbackReason::notEngaged;
    if (! t.hasTimeInSamples)
        return FallbackReason::notReady;

    const auto clipStart = statusSnapshot.clipStart;
    const auto clipLength = statusSnapshot.clipLength;
    // The clip needs a length of at least 1 and an end that fits in int64.
    if (clipLength < 1 || (clipStart > 0 && clipLength > std::numeric_limits<std::int64_t>::max() - clipStart))
        return FallbackReason::clipRangeUnknown;

    std::int32_t o = 0, c = 0;
    // o and c are the offset and count of the block's part inside the clip; a block with no such
    // part falls back to outsideClip.
    if (! zarnedit::intersectClipTimelineRange (t.position, numSamples, clipStart, clipLength, o, c))
        return FallbackReason::outsideClip;

    // A clip part longer than the prepared scratch, fewer than two scratch channels, or any
    // channel count other than one or two falls back.
    if (c > scratch.getNumSamples() || scratch.getNumChannels() < 2 || (numChannels != 1 && numChannels != 2))
        return FallbackReason::formatMismatch;

    // The ring is read from the timeline sample where the clip part begins, under this block's arm
    // token and the renderer's session id.
    const zarnedit::RingReadRequest request { t.position + o, c, armToken, statusSnapshot.sessionId, sampleRate };
    FallbackReason reason = FallbackReason::none;
    if (! zarnedit::readEditedAudio (*region.region(), request, scratch.getArrayOfWritePointers(), numChannels, reason))
        return reason;

    // Edited samples overwrite only [o, o + c); the rest of the block keeps its input.
    for (int ch = 0; ch < numChannels; ++ch)
        juce::FloatVectorOperations::copy (buffer.getWritePointer (ch, o), scratch.getReadPointer (ch), c);
    offset = o;
    count = c;
    return FallbackReason::none;
}

void EditBridgeProcessor::applyRamps (juce::AudioBuffer<float>& buffer, int numChannels, int n, bool substituted,
                                      int offset, int count) noexcept
{
    // At most two channels are ramped and remembered.
    const int channels = juce::jmin (numChannels, 2);
    if (channels <= 0)
        return;

    // Adds a correction that starts at the full jump and falls linearly. With a jump of 0.2 over 4
    // samples it adds 0.2, 0.15, 0.1 and 0.05, so the first sample equals the one before the seam.
    // Jumps of 1e-7 or less, and NaN, are skipped.
    auto ramp = [&buffer] (int channel, int start, int length, float jump)
    {
        if (! (std::abs (jump) > 1.0e-7f))
            return;
        auto* x = buffer.getWritePointer (channel);
        for (int i = 0; i < length; ++i)
            x[start + i] += jump * (1.0f - static_cast<float> (i) / static_cast<float> (length));
    };

    const int end = offset + count;
    // A block-start ramp is needed only when the source changes at the boundary: the last block
    // ended on edited audio and this one starts on input, or the reverse.
    if (haveLastOutput && lastBlockEndedSubstituted != (substituted && offset == 0))
    {
        const int length = juce::jmin (kRampLength, n);
        for (int ch = 0; ch < channels; ++ch)
            ramp (ch, 0, length, lastOutputSample[ch] - buffer.getSample (ch, 0));
    }
    // Substitution starts inside the block, so the edited samples from offset are pulled toward
    // the input sample just before them.
    if (substituted && offset > 0 && offset < n)
    {
        const int length = juce::jmax (1, juce::jmin (kRampLength, n - offset));
        for (int ch = 0; ch < channels; ++ch)
            ramp (ch, offset, length, buffer.getSample (ch, offset - 1) - buffer.getSample (ch, offset));
    }
    // Substitution ends inside the block, so the input after end is pulled toward the last edited
    // sample.
    if (substituted && end < n)
    {
        const int length = juce::jmax (1, juce::jmin (kRampLength, n - end));
        for (int ch = 0; ch < channels; ++ch)
            ramp (ch, end, length, buffer.getSample (ch, end - 1) - buffer.getSample (ch, end));
    }

    // The final samples, and whether edited audio reached the block's end, feed the next block's
    // boundary check.
    for (int ch = 0; ch < channels; ++ch)
        lastOutputSample[ch] = buffer.getSample (ch, n - 1);
    haveLastOutput = true;
    lastBlockEndedSubstituted = substituted && end == n;
}
