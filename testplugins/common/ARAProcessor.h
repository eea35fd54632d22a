#pragma once

/*  Base of the test plug-ins' processors: a stereo (or mono) effect whose VST3
    component answers the ARA entry point. Unbound, it passes its input
    through; bound, it renders the playback regions the host gave it. */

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
    void prepareToPlay (double rate, int) override { sampleRate = rate; }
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
    /** Renders the bound instance's regions into the cleared buffer. */
    virtual void renderRegions (PlugInExtension&, DocumentController&, juce::AudioBuffer<float>&, int64_t blockStart) = 0;

    double sampleRate = 44100.0;

private:
    EntryPoint entryPoint;
};
} // namespace zarn::araplug
