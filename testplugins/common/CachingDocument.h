#pragma once

/*  A document controller that reads each audio source, once its samples are
    accessible, into memory on its own worker thread through the host's audio
    access, and renders playback regions from that copy. Shared by the test
    plug-ins; subclasses add what they compute from the audio. */

#include "ARAPlugIn.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <optional>
#include <thread>

namespace zarn::araplug
{
using SharedAudio = std::shared_ptr<const juce::AudioBuffer<float>>;

/** What a renderer needs of one region, copied under the model lock. Plain
    data, so that the audio thread can copy it into room made beforehand. The
    pointers are keys only once the lock is released. */
struct RegionPlacement
{
    const PlaybackRegion* region = nullptr;
    const AudioModification* modification = nullptr;
    const AudioSource* source = nullptr;
    double sourceRate = 0;
    int64_t sourceSampleCount = 0;
    int sequenceOrder = 0;
    bool onGuideSequence = false; // its sequence is named "Guide" (any case)
    double startInModificationTime = 0, durationInModificationTime = 0;
    double startInPlaybackTime = 0, durationInPlaybackTime = 0;
};

/** A placement with the region's names, for threads that may allocate. */
struct RegionSnapshot : RegionPlacement
{
    std::string persistentID, sequenceName;
};

/** Copies the regions (takes the shared model lock). The list must be one
    that only changes under that lock (an extension's). Allocates: not for the
    audio thread. */
std::vector<RegionSnapshot> snapshotRegions (DocumentController&, const std::vector<PlaybackRegion*>&);

/** Copies every region of the document, under one shared model lock. */
std::vector<RegionSnapshot> snapshotAllRegions (DocumentController&);

/** The placement of a region whose modification and source exist; false otherwise.
    The caller holds the model lock. Never allocates. */
bool placementOf (const PlaybackRegion&, RegionPlacement&);

/** For the audio thread: copies the placements of up to capacity regions into
    out, under a shared model lock it only tries. Returns how many were copied,
    or -1 when the lock was busy (a model change in progress). *dropped counts
    the regions that did not fit. Never waits or allocates. */
int tryCopyPlacements (DocumentController&, const std::vector<PlaybackRegion*>&, RegionPlacement* out, int capacity, int* dropped = nullptr);

/** Whether a document's state could be read without waiting. */
enum class Availability
{
    ready,
    notReady, // not computed (or read) yet
    busy      // another thread holds the state for a moment
};

struct RegionEdit
{
    int64_t sourceShift = 0; // samples added to every source position
    float gain = 1.0f;
    bool reverse = false;    // plays the region's part of the source backwards
};

/** Adds the region's audio that falls into [blockStart, blockStart + numSamples)
    of the playback timeline (samples at sampleRate) to out. */
void mixRegion (const RegionPlacement&, const juce::AudioBuffer<float>& source, const RegionEdit&, juce::AudioBuffer<float>& out, int numSamples,
                int64_t blockStart, double sampleRate);

class CachingDocument : public DocumentController
{
public:
    using DocumentController::DocumentController;
    ~CachingDocument() override;

    /** The source's audio once read, else null. Any thread. */
    SharedAudio getAudio (const AudioSource*) const;

    /** The source's audio, waiting at most timeoutMs for its read. */
    SharedAudio waitForAudio (const AudioSource*, int timeoutMs);

    /** For the audio thread: the source's audio into out, under a lock it only
        tries. Never waits or allocates; copying the reference only counts it.
        The document keeps every buffer until its source is destroyed, which
        never overlaps rendering, so out's release never frees one. */
    Availability tryGetAudio (const AudioSource*, SharedAudio& out) const;

    /** Waits until pred (called under the state lock) holds or the time is up. */
    bool waitFor (const std::function<bool()>& pred, int timeoutMs);

    /** Reads count frames of the source from position straight from the host
        into out (sized to the source's channels; zeros outside the source),
        for offline rendering of a source that is not cached whole. Each call
        borrows a host reader of its own, so threads may read at once. False
        when the host's read fails. Not for the audio thread. */
    bool readFromHost (const AudioSource*, int64_t position, int count, juce::AudioBuffer<float>& out);

protected:
    /** Set by a subclass's constructor: sources of up to wholeSourceLimit
        frames are cached whole; of a longer one only its first prefixFrames
        (none when 0), and the rest is read from the host when rendered. */
    int64_t wholeSourceLimit = (int64_t) 1 << 26;
    int64_t prefixFrames = 0;

    /** Subclasses' destructors call this first: joins the worker. */
    void stopWorker();

    /** Runs a job on the worker thread, after the jobs before it. */
    void post (std::function<void()> job);

    /** The document is being destroyed: no job runs any more. Under stateLock. */
    bool stopRequested() const { return stopping; }

    /** Wakes waiters after a change of state guarded by stateLock. */
    void notifyStateChanged() { stateChanged.notify_all(); }

    // Worker-thread hooks around reading one source.
    virtual void sourceReadStarted (const AudioSource&) {}
    virtual void sourceReadFinished (const AudioSource&, const SharedAudio&) {}

    void samplesAccessChanged (AudioSource&, bool enabled) override;
    void willDestroyAudioSource (AudioSource&) override;

    mutable std::mutex stateLock;

private:
    void run();
    void readSource (const AudioSource*);
    void dropHostReaders (const AudioSource*, std::unique_lock<std::mutex>& stateLocked);

    std::condition_variable stateChanged;
    std::map<const AudioSource*, SharedAudio> audio;          // under stateLock
    const AudioSource* reading = nullptr;                       // under stateLock
    std::atomic<const AudioSource*> cancelled { nullptr };
    std::deque<const AudioSource*> toRead;                      // under stateLock; before jobs
    std::deque<std::function<void()>> jobs;                     // under stateLock
    bool stopping = false;                                      // under stateLock
    std::map<const AudioSource*, std::vector<std::unique_ptr<AudioReader>>> idleHostReaders; // under stateLock
    std::map<const AudioSource*, int> hostReadersInUse;                                     // under stateLock
    std::thread worker { [this] { run(); } };
};
} // namespace zarn::araplug
