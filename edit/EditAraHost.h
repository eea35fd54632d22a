#pragma once

/*  Hosts one ARA editor plug-in in our process, to edit exactly one clip.
    This room covers the host object, loading and unloading the plug-in and
    the shared audio-format registry; the clip's document, the transport,
    rendering and the editor window build on it. The caller (the EDIT module)
    serialises every call with its host lock; loading and unloading run on the
    message thread. One status sentence, "Idle." at first, is overwritten by
    every operation. */

#include "ara/ARAHosting.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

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

    /** Closes any session, finds the bundle's ARA factory and creates the
        instance (not yet prepared). True when an instance exists afterwards. */
    bool loadPlugin (const juce::File& bundle, double sampleRate, const juce::String& preferredName);

    /** closeSession, then drops the factory and forgets the bundle and name. */
    void unloadPlugin();

    /** Tears down the clip's document and the instance; the factory, bundle,
        plug-in name, placement and status stay. Safe at any time. */
    void closeSession();

    bool hasPlugin() const;
    bool hasSession() const;
    juce::String getStatus() const;
    juce::String getPluginName() const;
    ClipPlacement getPlacement() const;

    /** The ARA class names tried, in order, without repeats. */
    static juce::StringArray factoryCandidates (const juce::String& preferredName, const juce::StringArray& descriptionNames);

    /** For the rooms that build on this one (document, transport, rendering). */
    struct Impl;
    Impl& getImpl() noexcept { return *impl; }

private:
    std::unique_ptr<Impl> impl;
};

struct EditAraHost::Impl
{
    arahost::ARAFactoryWrapper factory;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<edit_ara::HostPlayHead> playHead;
    std::unique_ptr<arahost::ARAHostDocumentController> documentController;
    const ARA::ARAPlugInExtensionInstance* extension = nullptr;
    std::unique_ptr<arahost::ARAHostModel::PlaybackRegion> playbackRegion; // the clip's region, once a session opens

    ClipPlacement placement;
    juce::File bundleFile;
    juce::String status { "Idle." };
    juce::String pluginName;
    double sampleRate = 0;
    const int blockSize = 512;
    edit_ara::MusicalTiming timing;
    edit_ara::MusicalTiming appliedTiming { -1.0, -1, -1 };

    juce::VST3PluginFormat format;
};
} // namespace zarnedit
