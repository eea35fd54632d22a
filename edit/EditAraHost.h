#pragma once

/*  Hosts one ARA editor plug-in in our process, to edit exactly one clip.
    This room covers the host object, loading and unloading the plug-in and
    the shared audio-format registry; the clip's document, the transport,
    rendering and the editor window build on it. The caller (the EDIT module)
    serialises every call with its host lock; loading and unloading run on the
    message thread. One status sentence, "Idle." at first, is overwritten by
    every operation.

    The members are defined by role: loading here, the clip's document in
    EditAraDocument.cpp, transport and play head in EditAraTransport.cpp,
    rendering in EditAraRender.cpp, the editor window in
    EditAraEditorWindow.cpp. */

#include "ara/ARAHosting.h"
#include "ara/InstanceRetirement.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace zarnedit
{
namespace edit_ara
{
    /** The process-wide audio-format registry: the basic formats (WAV, AIFF,
        FLAC, Ogg Vorbis), registered once on first use; safe against
        concurrent first use. */
    juce::AudioFormatManager& formats();

    struct MusicalTiming
    {
        double bpm = 120.0;
        int numerator = 4;
        int denominator = 4;
    };

    /** 60 / bpm * sampleRate; 0 when either is 0 or less. */
    double samplesPerQuarterNote (double sampleRate, double bpm);

    /** Copies each value that is greater than 0. */
    void applyTiming (MusicalTiming&, double bpm, int numerator, int denominator);

    /** The play head of the hosted instance. Every field but the timing
        pointer and the rate is atomic: the plug-in reads it while it
        processes, on the renderer thread or the message thread. */
    class HostPlayHead : public juce::AudioPlayHead
    {
    public:
        HostPlayHead (double rate, const MusicalTiming* timingToUse) : sampleRate (rate), timing (timingToUse) {}
        juce::Optional<PositionInfo> getPosition() const override;

        const double sampleRate;
        const MusicalTiming* timing;
        std::atomic<juce::int64> position { 0 };
        std::atomic<bool> renderPlaying { false }, hostPlaying { false }, reportHostPlaying { false }, renderInProgress { false };
        std::atomic<bool> looping { false };
        std::atomic<juce::int64> loopStart { 0 }, loopEnd { 0 };
        std::atomic<bool> positionRequested { false }, cycleRangeRequested { false }, enableCycleRequested { false };
        std::atomic<bool> transportChanged { false };
    };

    // The clip's document (EditAraDocument.h), the playback controller
    // (EditAraTransport.h) and the editor window (EditAraEditorWindow.h).
    class HostAudioSource;
    class MusicalContextHolder;
    class RegionSequenceHolder;
    class AudioModificationHolder;
    class PlaybackRegionHolder;
    class ModelUpdateController;
    class EditorWindow;

    /** What the plug-in's audio reads amounted to; never reset. Any thread. */
    struct AccessStats
    {
        std::atomic<std::uint64_t> readerCount { 0 }, readCount { 0 }, sampleCount { 0 }, refusedCount { 0 };
    };
} // namespace edit_ara

class EditAraHost
{
public:
    /** Where the clip sits on Live's timeline and what Live's transport says. */
    struct ClipPlacement
    {
        juce::File file;
        juce::int64 clipStartSample = 0;
        juce::int64 lengthSamples = 0; // 0 or less: the whole file
        double sampleRate = 0;         // 0 skips the rate check
        int channels = 0;
        double tempo = 0;              // 0 or less keeps the host's tempo
        int signatureNumerator = 0, signatureDenominator = 0;
    };

    enum TransportRequest : int
    {
        startPlayback = 0,
        stopPlayback = 1,
        setPosition = 2,
        setCycleRange = 3,
        enableCycle = 4
    };

    EditAraHost();
    ~EditAraHost();

    EditAraHost (const EditAraHost&) = delete;
    EditAraHost& operator= (const EditAraHost&) = delete;

    //==============================================================================
    // Loading (message thread).

    /** Closes any session, finds the bundle's ARA factory and creates the
        instance (not yet prepared). True when an instance exists afterwards. */
    bool loadPlugin (const juce::File& bundle, double sampleRate, const juce::String& preferredName);

    /** closeSession, then drops the factory and forgets the bundle and name. */
    void unloadPlugin();

    bool hasPlugin() const;
    bool hasSession() const;
    juce::String getStatus() const;
    juce::String getPluginName() const;
    ClipPlacement getPlacement() const;

    /** The ARA class names tried, in order, without repeats. */
    static juce::StringArray factoryCandidates (const juce::String& preferredName, const juce::StringArray& descriptionNames);

    //==============================================================================
    // The clip's document (message thread, under the caller's host lock).

    /** Builds the ARA document for the clip on a fresh instance bound in all
        three roles, and starts the plug-in's analysis. */
    bool openSession (const ClipPlacement&);

    /** Tears down the window, the clip's document and the instance; the
        factory, bundle, plug-in name, placement and status stay. Safe at any time. */
    void closeSession();

    /** Delivers the plug-in's pending model updates. */
    void pumpModelUpdates();

    bool isAnalysisComplete() const;

    /** Polls the analysis every 20 ms for up to timeoutMs, delivering model
        updates; sleeps with the caller's lock held. */
    bool waitForAnalysis (int timeoutMs);

    /** Tells the editor view that the clip's region and sequence are selected. */
    bool notifyEditorSelection();

    /** "readers=.. reads=.. samples=.. refused=..", for diagnostics. Any thread. */
    juce::String getAudioAccessReport() const;

    //==============================================================================
    // Transport (message thread, under the caller's host lock; the log any thread).

    /** Receives every transport request the plug-in makes, on the plug-in's thread. */
    void setTransportRequestCallback (std::function<void (TransportRequest, double, double)>);

    /** Receives the transport strip's button requests (message thread). */
    void setEditorTransportCallback (std::function<void (TransportRequest, double)>);

    void setReportHostPlayingState (bool);

    /** Mirrors Live's transport into the host flags, the timing and the play
        head. Positions and loop points are samples at the session rate. */
    void setHostTransportState (juce::int64 position, bool playing, bool looping, juce::int64 loopStart, juce::int64 loopEnd, double bpm,
                                int numerator, int denominator);

    /** While Live is stopped, runs one discarded block so that the plug-in
        sees a changed transport. True when a block was processed. */
    bool refreshEditorTransport();

    /** The last (at most 8) requests, oldest first. Any thread. */
    juce::StringArray getRecentTransportRequests() const;

    //==============================================================================
    // Rendering (under the caller's host lock).

    /** One block of Live's timeline into out; renderer thread, never allocates
        for blocks up to 512 samples. */
    bool renderProjectRange (float* const* out, int numOutChannels, juce::int64 projectSample, int numSamples);

    /** The whole clip as a WAV file (32 bits for a source of 32 or more). Message thread. */
    bool renderToFile (const juce::File& file, int bitsPerSample);

    //==============================================================================
    // The editor window (message thread).

    bool openEditor();
    bool focusEditor();
    void closeEditor();
    bool isEditorOpen() const;
    void setEditorWindowStateCallback (std::function<void (bool)>);

    /** For the rooms that build on this one and for tests. */
    struct Impl;
    Impl& getImpl() noexcept { return *impl; }

private:
    std::unique_ptr<Impl> impl;
};

struct EditAraHost::Impl
{
    Impl();
    ~Impl(); // where the document's types are complete

    arahost::ARAFactoryWrapper factory;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<edit_ara::HostPlayHead> playHead;
    std::unique_ptr<arahost::ARAHostDocumentController> documentController;
    const ARA::ARAPlugInExtensionInstance* extension = nullptr;
    std::unique_ptr<edit_ara::HostAudioSource> audioSource;
    std::unique_ptr<edit_ara::MusicalContextHolder> musicalContext;
    std::unique_ptr<edit_ara::RegionSequenceHolder> regionSequence;
    std::unique_ptr<edit_ara::AudioModificationHolder> audioModification;
    std::unique_ptr<edit_ara::PlaybackRegionHolder> playbackRegion;
    std::unique_ptr<arahost::ARAHostModel::PlaybackRegionRegistry<ARA::Host::PlaybackRenderer>> playbackRenderer;
    std::unique_ptr<arahost::ARAHostModel::PlaybackRegionRegistry<ARA::Host::EditorRenderer>> editorRenderer;
    edit_ara::ModelUpdateController* modelUpdates = nullptr; // owned by the document controller
    edit_ara::AccessStats accessStats;

    // The plug-in's recent transport requests; their own lock, any thread.
    mutable std::mutex recentRequestsLock;
    juce::StringArray recentRequests;    // under recentRequestsLock
    juce::int64 lastRequestMillis = 0;   // under recentRequestsLock

    std::function<void (TransportRequest, double, double)> transportRequestCallback;
    std::function<void (TransportRequest, double)> editorTransportCallback;
    std::function<void (bool)> editorWindowStateCallback;

    std::unique_ptr<edit_ara::EditorWindow> editorWindow;

    ClipPlacement placement;
    juce::File bundleFile;
    juce::String status { "Idle." };
    juce::String pluginName;
    double sampleRate = 0;
    const int blockSize = 512;

    // Written by the mirror and by the plug-in's requests (any thread); read
    // by the transport strip for display.
    std::atomic<bool> hostPlaying { false }, looping { false }, loopOverride { false };

    juce::AudioBuffer<float> renderBuffer, refreshBuffer;
    edit_ara::MusicalTiming timing;
    edit_ara::MusicalTiming appliedTiming { -1.0, -1, -1 };

    juce::VST3PluginFormat format;

    // Instances of closed sessions, destroyed on a later turn of the message loop.
    arahost::InstanceRetirement retirement;
};
} // namespace zarnedit
