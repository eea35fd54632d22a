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

/** What a renderer needs of one region, copied under the model lock. */
struct RegionSnapshot
{
    const PlaybackRegion* region = nullptr;
    const AudioModification* modification = nullptr;
    const AudioSource* source = nullptr;
    double sourceRate = 0;
    std::string persistentID, sequenceName;
    int sequenceOrder = 0;
    double startInModificationTime = 0, durationInModificationTime = 0;
    double startInPlaybackTime = 0, durationInPlaybackTime = 0;
};

/** Copies the regions (under the shared model lock). */
std::vector<RegionSnapshot> snapshotRegions (DocumentController&, const std::vector<PlaybackRegion*>&);

struct RegionEdit
{
    int64_t sourceShift = 0; // samples added to every source position
    float gain = 1.0f;
    bool reverse = false;    // plays the region's part of the source backwards
};

/** Adds the region's audio that falls into [blockStart, blockStart + numSamples)
    of the playback timeline (samples at sampleRate) to out. */
void mixRegion (const RegionSnapshot&, const juce::AudioBuffer<float>& source, const RegionEdit&, juce::AudioBuffer<float>& out, int numSamples,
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

    /** Waits until pred (called under the state lock) holds or the time is up. */
    bool waitFor (const std::function<bool()>& pred, int timeoutMs);

protected:
    /** Subclasses' destructors call this first: joins the worker. */
    void stopWorker();

    /** Runs a job on the worker thread, after the jobs before it. */
    void post (std::function<void()> job);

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

    std::condition_variable stateChanged;
    std::map<const AudioSource*, SharedAudio> audio;          // under stateLock
    const AudioSource* reading = nullptr;                       // under stateLock
    std::atomic<const AudioSource*> cancelled { nullptr };
    std::deque<const AudioSource*> toRead;                      // under stateLock; before jobs
    std::deque<std::function<void()>> jobs;                     // under stateLock
    bool stopping = false;                                      // under stateLock
    std::thread worker { [this] { run(); } };
};
} // namespace zarn::araplug
