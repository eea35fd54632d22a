#pragma once

// A small ARA host for tests of the layer and the test plug-ins: WAV-backed
// audio sources, an in-memory archive, fixed tempo and bar-signature content,
// counting model updates and recorded playback requests.

#include "ara/ARAHosting.h"
#include "ara/ARAModule.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace zarn::test::ara
{
/** One WAV file behind an ARA audio source; its address is the host ref. */
struct WavSource
{
    explicit WavSource (const juce::File& f);
    juce::File file;
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::mutex lock;
};

struct MemoryArchive
{
    std::vector<uint8_t> bytes;
    std::string archiveID;
};

class AudioAccess : public ::ARA::Host::AudioAccessControllerInterface
{
public:
    ::ARA::ARAAudioReaderHostRef createAudioReaderForSource (::ARA::ARAAudioSourceHostRef, bool use64BitSamples) noexcept override;
    bool readAudioSamples (::ARA::ARAAudioReaderHostRef, ::ARA::ARASamplePosition, ::ARA::ARASampleCount, void* const buffers[]) noexcept override;
    void destroyAudioReader (::ARA::ARAAudioReaderHostRef) noexcept override;

    /** While held, reads wait (they run on the plug-in's own threads), so that
        a test sees the plug-in before its audio is read. Release before the
        document goes. */
    void holdReads (bool hold);

    std::atomic<int> readersCreated { 0 }, readsFromOtherThreads { 0 }, liveReaders { 0 };
    std::thread::id hostThread = std::this_thread::get_id();

private:
    std::mutex gateLock;
    std::condition_variable gateChanged;
    bool held = false; // under gateLock
};

class Archiving : public ::ARA::Host::ArchivingControllerInterface
{
public:
    ::ARA::ARASize getArchiveSize (::ARA::ARAArchiveReaderHostRef r) noexcept override;
    bool readBytesFromArchive (::ARA::ARAArchiveReaderHostRef, ::ARA::ARASize, ::ARA::ARASize, ::ARA::ARAByte[]) noexcept override;
    bool writeBytesToArchive (::ARA::ARAArchiveWriterHostRef, ::ARA::ARASize, ::ARA::ARASize, const ::ARA::ARAByte[]) noexcept override;
    void notifyDocumentArchivingProgress (float) noexcept override {}
    void notifyDocumentUnarchivingProgress (float) noexcept override {}
    ::ARA::ARAPersistentID getDocumentArchiveID (::ARA::ARAArchiveReaderHostRef r) noexcept override;
};

class ContentAccess : public ::ARA::Host::ContentAccessControllerInterface
{
public:
    ContentAccess (double bpm, int numerator, int denominator);
    bool isMusicalContextContentAvailable (::ARA::ARAMusicalContextHostRef, ::ARA::ARAContentType) noexcept override;
    ::ARA::ARAContentGrade getMusicalContextContentGrade (::ARA::ARAMusicalContextHostRef, ::ARA::ARAContentType) noexcept override { return 0; }
    ::ARA::ARAContentReaderHostRef createMusicalContextContentReader (::ARA::ARAMusicalContextHostRef, ::ARA::ARAContentType,
                                                                     const ::ARA::ARAContentTimeRange*) noexcept override;
    bool isAudioSourceContentAvailable (::ARA::ARAAudioSourceHostRef, ::ARA::ARAContentType) noexcept override { return false; }
    ::ARA::ARAContentGrade getAudioSourceContentGrade (::ARA::ARAAudioSourceHostRef, ::ARA::ARAContentType) noexcept override { return 0; }
    ::ARA::ARAContentReaderHostRef createAudioSourceContentReader (::ARA::ARAAudioSourceHostRef, ::ARA::ARAContentType,
                                                                  const ::ARA::ARAContentTimeRange*) noexcept override { return nullptr; }
    ::ARA::ARAInt32 getContentReaderEventCount (::ARA::ARAContentReaderHostRef) noexcept override;
    const void* getContentReaderDataForEvent (::ARA::ARAContentReaderHostRef, ::ARA::ARAInt32) noexcept override;
    void destroyContentReader (::ARA::ARAContentReaderHostRef) noexcept override {}

    ::ARA::ARAContentTempoEntry tempo[2];
    ::ARA::ARAContentBarSignature bars[2];
};

class ModelUpdates : public ::ARA::Host::ModelUpdateControllerInterface
{
public:
    void notifyAudioSourceAnalysisProgress (::ARA::ARAAudioSourceHostRef, ::ARA::ARAAnalysisProgressState state, float) noexcept override;
    void notifyAudioSourceContentChanged (::ARA::ARAAudioSourceHostRef, const ::ARA::ARAContentTimeRange*, ::ARA::ARAContentUpdateFlags) noexcept override {}
    void notifyAudioModificationContentChanged (::ARA::ARAAudioModificationHostRef m, const ::ARA::ARAContentTimeRange*,
                                                ::ARA::ARAContentUpdateFlags) noexcept override
    {
        ++modificationChanged;
        lastModification = m;
    }
    void notifyPlaybackRegionContentChanged (::ARA::ARAPlaybackRegionHostRef r, const ::ARA::ARAContentTimeRange*,
                                             ::ARA::ARAContentUpdateFlags) noexcept override
    {
        ++regionChanged;
        lastRegion = r;
    }
    void notifyDocumentDataChanged() noexcept override {}

    std::atomic<int> started { 0 }, completed { 0 }, modificationChanged { 0 }, regionChanged { 0 };
    std::atomic<::ARA::ARAAudioModificationHostRef> lastModification { nullptr };
    std::atomic<::ARA::ARAPlaybackRegionHostRef> lastRegion { nullptr };
};

class Playback : public ::ARA::Host::PlaybackControllerInterface
{
public:
    void requestStartPlayback() noexcept override { add ("start"); }
    void requestStopPlayback() noexcept override { add ("stop"); }
    void requestSetPlaybackPosition (double t) noexcept override { add ("position " + juce::String (t, 3)); }
    void requestSetCycleRange (double s, double d) noexcept override { add ("cycle " + juce::String (s, 3) + " " + juce::String (d, 3)); }
    void requestEnableCycle (bool on) noexcept override { add (on ? "loop on" : "loop off"); }

    juce::StringArray requests() const;

private:
    void add (const juce::String&);
    mutable std::mutex lock;
    juce::StringArray list;
};

/** A play head that reports a plain sample clock. */
class TestPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override;
    std::atomic<int64_t> position { 0 };
    std::atomic<bool> playing { true };
    double sampleRate = 48000;
};

//==============================================================================
/** Writes a mono 24-bit WAV of the samples. */
void writeWav (const juce::File&, const std::vector<float>& samples, double sampleRate, int channels = 1);

/** A take that correlates at one lag only: tone bursts of changing pitch over
    quiet noise, made from a fixed seed. */
std::vector<float> makeTake (int numSamples, double sampleRate, int seed = 7);

/** The take delayed by the given number of samples (same length). */
std::vector<float> delayed (const std::vector<float>&, int samples);

/** The lag in [-maxLag, maxLag] at which b best matches a (b[n + lag] = a[n]),
    and the normalised correlation there. */
std::pair<int, double> bestLag (const std::vector<float>& a, const std::vector<float>& b, int maxLag);

/** A symbol that a plug-in module exports, when the module (given as its bundle or module
    file) is loaded already; nullptr otherwise. Test plug-ins stay loaded once loaded. */
void* loadedModuleSymbol (const juce::File& bundleOrModule, const char* name);

template <typename Function>
Function loadedModuleFunction (const juce::File& bundleOrModule, const char* name)
{
    return reinterpret_cast<Function> (loadedModuleSymbol (bundleOrModule, name));
}

/** The first channel of an audio file; empty when it cannot be read. */
std::vector<float> readFirstChannel (const juce::File&);

/** The test aligner's own state, as it stores it for tests (inside the VST3 host's
    wrapper): its regions, captured lanes and editor-view calls. "none" when unreadable. */
juce::XmlElement alignerState (juce::AudioPluginInstance&);

/** The built bundle of a test plug-in. */
juce::File alignerBundle();
juce::File editorBundle();

/** Loads the bundle's first description. */
std::unique_ptr<juce::PluginDescription> describe (juce::VST3PluginFormat&, const juce::File& bundle);

/** A document with the test's controllers; null when the plug-in refuses. */
struct Controllers
{
    AudioAccess* audioAccess = nullptr;
    ModelUpdates* modelUpdates = nullptr;
    Playback* playback = nullptr;
    ContentAccess* content = nullptr;
};
std::unique_ptr<arahost::ARAHostDocumentController> createDocument (const arahost::ARAFactoryWrapper&, Controllers&);

/** A source, its modification, sequence and region, in one document. */
struct Track
{
    Track (::ARA::Host::DocumentController&, arahost::ARAHostModel::MusicalContext&, const juce::File& wav, const std::string& name, int order,
           double playbackStart = 0.0);
    ~Track();

    std::unique_ptr<WavSource> wav;
    std::string name, sourceID, modID;
    std::unique_ptr<arahost::ARAHostModel::AudioSource> source;
    std::unique_ptr<arahost::ARAHostModel::RegionSequence> sequence;
    std::unique_ptr<arahost::ARAHostModel::AudioModification> modification;
    std::unique_ptr<arahost::ARAHostModel::PlaybackRegion> region;
};

/** Renders numSamples from position 0 of the playback timeline, offline
    (prepareRealtime instead: processOffline then runs real-time blocks).
    Preparing and releasing belong on the message thread; processing may run
    on any thread. */
void prepareOffline (juce::AudioPluginInstance&, TestPlayHead&);
void prepareRealtime (juce::AudioPluginInstance&, TestPlayHead&);
std::vector<float> processOffline (juce::AudioPluginInstance&, TestPlayHead&, int numSamples, int channel = 0);
void finishOffline (juce::AudioPluginInstance&);
std::vector<float> renderOffline (juce::AudioPluginInstance&, TestPlayHead&, int numSamples, int channel = 0);
} // namespace zarn::test::ara
