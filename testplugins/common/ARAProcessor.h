#pragma once

/*  Base of the test plug-ins' processors: a stereo (or mono) effect whose VST3
    component answers the ARA entry point. Unbound, it passes its input
    through; bound, it renders the playback regions the host gave it.

    Offline (isNonRealtime()) a render may wait for what it needs. In real time
    it follows the audio thread's rules: it never waits, never allocates and
    only tries locks, rendering from room made in prepareToPlay; what it could
    not render is left silent and counted. */

#include "CachingDocument.h"

namespace zarn::araplug
{
class ARAProcessor : public juce::AudioProcessor, public juce::VST3ClientExtensions
{
public:
    explicit ARAProcessor (const ARA::ARAFactory&);
    ~ARAProcessor() override;

    EntryPoint& getEntryPoint() noexcept { return entryPoint; }

    /** The document this instance is bound to, while it lives; message thread. */
    template <typename Document>
    Document* getDocument() const
    {
        auto* e = entryPoint.getExtension();
        return e != nullptr ? dynamic_cast<Document*> (e->getDocumentController()) : nullptr;
    }

    int32_t queryIAudioProcessor (const Steinberg::TUID iid, void** obj) override { return entryPoint.query (iid, obj); }

    bool isBusesLayoutSupported (const BusesLayout&) const override;
    void prepareToPlay (double rate, int) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override { return 0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

protected:
    /** Renders the bound instance's regions into the cleared buffer, offline. */
    virtual void renderRegions (PlugInExtension&, DocumentController&, juce::AudioBuffer<float>&, int64_t blockStart) = 0;

    /** The same in real time: the playback regions' placements (count of
        them, at most maximumRealtimeRegions) are copied into placements, and
        audio has one empty slot for each, released after the block. */
    virtual void renderRegionsRealtime (PlugInExtension&, DocumentController&, juce::AudioBuffer<float>&, int64_t blockStart,
                                        const RegionPlacement* placements, int count, SharedAudio* audio) = 0;

    /** Called when the block's regions could not even be listed (the model
        lock was busy, or regions did not fit); audio thread. */
    virtual void realtimeBlockIncomplete() = 0;

    static constexpr int maximumRealtimeRegions = 64;
    double sampleRate = 44100.0;

private:
    void processRealtime (PlugInExtension&, DocumentController&, juce::AudioBuffer<float>&, int64_t blockStart);

    EntryPoint entryPoint;
    std::vector<RegionPlacement> realtimePlacements;
    std::vector<SharedAudio> realtimeAudio;
};
} // namespace zarn::araplug
