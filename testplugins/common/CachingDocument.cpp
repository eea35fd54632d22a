/*
 * Implements the caching document and its region helpers. A worker thread, started with the
 * object, loops in run(): it takes sources queued by samplesAccessChanged before posted jobs, and
 * stores each read buffer in audio under stateLock. stateChanged wakes both the worker and callers
 * waiting for results. Disabling a source's access or destroying the source cancels its read
 * through cancelled, waits for that read, then waits for readFromHost callers to hand back their
 * borrowed readers. The placement helpers copy region data under the model lock, and mixRegion
 * maps playback samples onto source samples.
 */
#include "CachingDocument.h"

#include <cctype>
#include <cmath>

namespace zarn::araplug
{
namespace
{
    bool isGuideName (const std::string& name)
    {
        constexpr char guide[] = "guide";
        // sizeof counts the terminating zero, so only five-character names reach the
        // case-insensitive comparison.
        if (name.size() != sizeof (guide) - 1)
            return false;
        for (size_t i = 0; i < name.size(); ++i)
            if (std::tolower ((unsigned char) name[i]) != guide[i])
                return false;
        return true;
    }
} // namespace

bool placementOf (const PlaybackRegion& g, RegionPlacement& p)
{
    if (g.modification == nullptr || g.modification->source == nullptr)
        return false;
    p.region = &g;
    p.modification = g.modification;
    p.source = g.modification->source;
    p.sourceRate = p.source->sampleRate;
    p.sourceSampleCount = p.source->sampleCount;
    // A region without a sequence gets order 0 and is never on the guide sequence.
    p.sequenceOrder = g.sequence != nullptr ? g.sequence->orderIndex : 0;
    p.onGuideSequence = g.sequence != nullptr && isGuideName (g.sequence->name);
    p.startInModificationTime = g.startInModificationTime;
    p.durationInModificationTime = g.durationInModificationTime;
    p.startInPlaybackTime = g.startInPlaybackTime;
    p.durationInPlaybackTime = g.durationInPlaybackTime;
    return true;
}

namespace
{
    void addSnapshot (std::vector<RegionSnapshot>& list, const PlaybackRegion& g)
    {
        RegionSnapshot s;
        if (! placementOf (g, s))
            return;
        // placementOf returned true, so modification is not null here.
        s.persistentID = g.modification->persistentID;
        if (g.sequence != nullptr)
            s.sequenceName = g.sequence->name;
        list.push_back (std::move (s));
    }
} // namespace

std::vector<RegionSnapshot> snapshotRegions (DocumentController& dc, const std::vector<PlaybackRegion*>& regions)
{
    std::vector<RegionSnapshot> result;
    std::shared_lock lock (dc.getModelLock());
    for (auto* g : regions)
        addSnapshot (result, *g);
    return result;
}

std::vector<RegionSnapshot> snapshotAllRegions (DocumentController& dc)
{
    std::vector<RegionSnapshot> result;
    std::shared_lock lock (dc.getModelLock());
    for (auto& g : dc.getPlaybackRegions())
        addSnapshot (result, *g);
    return result;
}

int tryCopyPlacements (DocumentController& dc, const std::vector<PlaybackRegion*>& regions, RegionPlacement* out, int capacity, int* dropped)
{
    // The lock is only tried, so the audio thread never blocks behind a model change.
    std::shared_lock lock (dc.getModelLock(), std::try_to_lock);
    if (! lock.owns_lock())
        return -1;
    int count = 0, left = 0;
    for (auto* g : regions)
    {
        // Once out is full the remaining regions are only counted. Regions that fail placementOf
        // count as neither copied nor dropped, and their out slot is reused.
        if (count >= capacity)
            ++left;
        else if (placementOf (*g, out[count]))
            ++count;
    }
    if (dropped != nullptr)
        *dropped = left;
    return count;
}

void mixRegion (const RegionPlacement& r, const juce::AudioBuffer<float>& source, const RegionEdit& edit, juce::AudioBuffer<float>& out,
                int numSamples, int64_t blockStart, double sampleRate)
{
    // A zero sampleRate would break the ratio below; a source with no channels has nothing to add.
    if (sampleRate <= 0 || r.sourceRate <= 0 || source.getNumChannels() == 0)
        return;

    // Region bounds in output samples: a start of 1.5 s at 48000 Hz is sample 72000.
    const auto regionStart = (int64_t) std::llround (r.startInPlaybackTime * sampleRate);
    const auto regionEnd = regionStart + (int64_t) std::llround (r.durationInPlaybackTime * sampleRate);
    // With block [70000, 70512) and regionStart 72000, from is 72000 and to at most 70512, so
    // nothing is mixed.
    const auto from = std::max (blockStart, regionStart);
    const auto to = std::min (blockStart + numSamples, regionEnd);
    if (from >= to)
        return;

    const auto modStart = (int64_t) std::llround (r.startInModificationTime * r.sourceRate);
    const auto modEnd = modStart + (int64_t) std::llround (r.durationInModificationTime * r.sourceRate);
    const auto ratio = r.sourceRate / sampleRate;
    const auto length = (int64_t) source.getNumSamples();

    for (int64_t t = from; t < to; ++t)
    {
        // Each output sample takes the nearest source sample, without interpolation: at
        // 44100/48000 = 0.91875, output sample 100 of the region reads llround(91.875) = 92 past
        // modStart.
        auto index = modStart + (int64_t) std::llround ((double) (t - regionStart) * ratio);
        if (edit.reverse)
            index = modEnd - 1 - (index - modStart);
        // The shift applies after reversal; indexes outside the buffer are skipped and leave out
        // unchanged.
        index += edit.sourceShift;
        if (index < 0 || index >= length)
            continue;
        for (int c = 0; c < out.getNumChannels(); ++c)
        {
            // Output channels beyond the source's repeat its last channel, so a mono source fills
            // both stereo channels.
            const auto sc = std::min (c, source.getNumChannels() - 1);
            out.addSample (c, (int) (t - blockStart), source.getSample (sc, (int) index) * edit.gain);
        }
    }
}

//==============================================================================
CachingDocument::~CachingDocument()
{
    stopWorker();
}

void CachingDocument::stopWorker()
{
    {
        std::lock_guard lock (stateLock);
        // A second call returns at once, so the base destructor can follow a subclass's call.
        if (stopping)
            return;
        stopping = true;
        // Cancels the source being read, so readSource stops at its next chunk.
        cancelled = reading;
    }
    stateChanged.notify_all();
    // Joined outside stateLock, which the worker needs in order to see stopping.
    if (worker.joinable())
        worker.join();
}

void CachingDocument::post (std::function<void()> job)
{
    {
        std::lock_guard lock (stateLock);
        if (stopping)
            return;
        jobs.push_back (std::move (job));
    }
    stateChanged.notify_all();
}

bool CachingDocument::waitFor (const std::function<bool()>& pred, int timeoutMs)
{
    std::unique_lock lock (stateLock);
    // Returns false on timeout, and also when stopping ended the wait, even if pred holds.
    return stateChanged.wait_for (lock, std::chrono::milliseconds (timeoutMs), [&] { return stopping || pred(); }) && ! stopping;
}

SharedAudio CachingDocument::waitForAudio (const AudioSource* s, int timeoutMs)
{
    std::unique_lock lock (stateLock);
    // Ready once the audio is cached, or once the source is neither read nor queued (a failed or
    // never-queued read); null is returned then.
    const auto ready = [&] { return stopping || audio.count (s) != 0 || (reading != s && std::find (toRead.begin(), toRead.end(), s) == toRead.end()); };
    stateChanged.wait_for (lock, std::chrono::milliseconds (timeoutMs), ready);
    auto it = audio.find (s);
    return it != audio.end() ? it->second : nullptr;
}

Availability CachingDocument::tryGetAudio (const AudioSource* s, SharedAudio& out) const
{
    // Busy is kept apart from notReady, so the caller can tell contention from an unread source.
    std::unique_lock lock (stateLock, std::try_to_lock);
    if (! lock.owns_lock())
        return Availability::busy;
    auto it = audio.find (s);
    if (it == audio.end())
        return Availability::notReady;
    out = it->second;
    return Availability::ready;
}

SharedAudio CachingDocument::getAudio (const AudioSource* s) const
{
    std::lock_guard lock (stateLock);
    auto it = audio.find (s);
    return it != audio.end() ? it->second : nullptr;
}

void CachingDocument::run()
{
    for (;;)
    {
        std::function<void()> job;
        const AudioSource* source = nullptr;
        {
            std::unique_lock lock (stateLock);
            // stopping wins over queued work, so no pending job runs after stopWorker.
            stateChanged.wait (lock, [this] { return stopping || ! toRead.empty() || ! jobs.empty(); });
            if (stopping)
                return;
            if (! toRead.empty())
            {
                source = toRead.front();
                toRead.pop_front();
                reading = source;
            }
            else
            {
                job = std::move (jobs.front());
                jobs.pop_front();
            }
        }

        // Runs without stateLock, so other threads can post, query and wait meanwhile.
        if (source != nullptr)
            readSource (source);
        else
            job();
    }
}

void CachingDocument::readSource (const AudioSource* source)
{
    int64_t length = 0;
    int channels = 0;
    {
        std::shared_lock lock (getModelLock());
        length = source->sampleCount;
        channels = source->channelCount;
    }

    sourceReadStarted (*source);

    // Takes up to the limit are cached whole; of longer ones only a prefix, if any.
    if (length > wholeSourceLimit)
        length = prefixFrames > 0 ? std::min (length, prefixFrames) : 0;
    // A zero length, zero channels or more than 8 channels give a failed read that caches nothing.
    bool ok = length > 0 && channels > 0 && channels <= 8;
    auto buffer = std::make_shared<juce::AudioBuffer<float>> (ok ? channels : 1, ok ? (int) length : 0);
    if (ok)
    {
        AudioReader reader (*this, *source);
        ok = reader.isValid();
        constexpr int64_t chunk = 16384;
        std::vector<float*> pointers ((size_t) channels);
        // Chunks of 16384 frames let a cancel be seen between reads: 40000 frames take 16384,
        // 16384 and 7232.
        for (int64_t pos = 0; ok && pos < length; pos += chunk)
        {
            if (cancelled.load() == source)
            {
                ok = false;
                break;
            }
            const auto n = std::min (chunk, length - pos);
            for (int c = 0; c < channels; ++c)
                pointers[(size_t) c] = buffer->getWritePointer (c, (int) pos);
            ok = reader.read (pos, n, pointers.data());
        }
    }

    SharedAudio result = ok ? SharedAudio (buffer) : SharedAudio();
    {
        std::lock_guard lock (stateLock);
        if (ok)
            audio[source] = result;
        // Clearing reading and notifying releases threads waiting for this source in
        // samplesAccessChanged, willDestroyAudioSource or waitForAudio.
        reading = nullptr;
    }
    stateChanged.notify_all();
    if (ok)
        sourceReadFinished (*source, result);
}

void CachingDocument::samplesAccessChanged (AudioSource& s, bool enabled)
{
    const AudioSource* source = &s;
    std::unique_lock lock (stateLock);
    if (enabled)
    {
        // A source is queued only if it is not cached, not being read and not already queued, so
        // repeated enables read it once.
        if (audio.count (source) == 0 && reading != source && std::find (toRead.begin(), toRead.end(), source) == toRead.end() && ! stopping)
            toRead.push_back (source);
        lock.unlock();
        stateChanged.notify_all();
        return;
    }

    // The host may no longer serve reads: stop a read in progress and wait for it.
    toRead.erase (std::remove (toRead.begin(), toRead.end(), source), toRead.end());
    // The wait releases stateLock until readSource sees cancelled and clears reading.
    if (reading == source)
    {
        cancelled = source;
        stateChanged.wait (lock, [&] { return reading != source; });
        cancelled = nullptr;
    }
    dropHostReaders (source, lock);
}

void CachingDocument::willDestroyAudioSource (AudioSource& s)
{
    const AudioSource* source = &s;
    std::unique_lock lock (stateLock);
    toRead.erase (std::remove (toRead.begin(), toRead.end(), source), toRead.end());
    if (reading == source)
    {
        cancelled = source;
        stateChanged.wait (lock, [&] { return reading != source; });
        cancelled = nullptr;
    }
    // This drops only the document's reference; a renderer still holding the SharedAudio keeps the
    // buffer alive.
    audio.erase (source);
    dropHostReaders (source, lock);
}

void CachingDocument::dropHostReaders (const AudioSource* source, std::unique_lock<std::mutex>& lock)
{
    // Waits until every readFromHost call borrowing a reader for this source has returned it;
    // operator[] inserts a zero count when there is none.
    stateChanged.wait (lock, [&] { return hostReadersInUse[source] == 0; });
    hostReadersInUse.erase (source);
    std::vector<std::unique_ptr<AudioReader>> readers;
    if (auto it = idleHostReaders.find (source); it != idleHostReaders.end())
    {
        readers = std::move (it->second);
        idleHostReaders.erase (it);
    }
    // The host is called without the state lock.
    lock.unlock();
    readers.clear();
    lock.lock();
}

bool CachingDocument::readFromHost (const AudioSource* source, int64_t position, int count, juce::AudioBuffer<float>& out)
{
    int64_t length = 0;
    int channels = 0;
    bool accessible = false;
    {
        std::shared_lock model (getModelLock());
        length = source->sampleCount;
        channels = source->channelCount;
        accessible = source->samplesAccessEnabled;
    }
    // out is always resized and zeroed, even on failure, with at least one channel; a negative
    // count gives zero frames.
    out.setSize (std::max (1, channels), std::max (0, count), false, false, true);
    out.clear();
    if (! accessible)
        return false;

    std::unique_ptr<AudioReader> reader;
    {
        std::lock_guard lock (stateLock);
        if (stopping)
            return false;
        // An idle reader for the source is reused; otherwise a new one is made outside the lock.
        if (auto& idle = idleHostReaders[source]; ! idle.empty())
        {
            reader = std::move (idle.back());
            idle.pop_back();
        }
        // The in-use count makes dropHostReaders wait until this reader is handed back.
        ++hostReadersInUse[source];
    }
    if (reader == nullptr)
        reader = std::make_unique<AudioReader> (*this, *source);

    bool ok = true;
    // Reads are clamped to the source: position -100, count 200 and length 50 read frames [0, 50)
    // into out at offset 100, leaving the rest zero.
    const auto from = std::max<int64_t> (position, 0), to = std::min<int64_t> (position + count, length);
    if (from < to)
    {
        std::vector<float*> pointers ((size_t) channels);
        for (int c = 0; c < channels; ++c)
            pointers[(size_t) c] = out.getWritePointer (c, (int) (from - position));
        ok = reader->isValid() && reader->read (from, to - from, pointers.data());
    }

    {
        std::lock_guard lock (stateLock);
        // The reader is returned for reuse even after a failed read.
        idleHostReaders[source].push_back (std::move (reader));
        --hostReadersInUse[source];
    }
    stateChanged.notify_all();
    return ok;
}
} // namespace zarn::araplug
