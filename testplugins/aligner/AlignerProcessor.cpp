// Zarn Test Aligner: stands in for an alignment plug-in. Its playback renderer
// plays each Dub region moved in time to line up with the Guide.

#include "AlignerDocument.h"
#include "../common/ARAProcessor.h"
#include "../common/PlugInCounters.h"

namespace zarn::testplugins
{
namespace
{
    const ARA::ARAFactory& alignerFactory()
    {
        static const ARA::ARAFactory& factory = araplug::makeFactory ({
            "Zarn Test Aligner",
            "Zarn",
            "1.0.0",
            "org.zarn.testplugins.aligner.factory",
            "org.zarn.testplugins.aligner.archive.v1",
            {},
            [] (const ARA::ARADocumentControllerHostInstance& h, const ARA::ARAFactory& f, const ARA::ARADocumentProperties* p)
                -> araplug::DocumentController* { return new AlignerDocument (h, f, p); },
        });
        return factory;
    }

    const std::array<ZarnAraMainFactoryEntry, 1>& mainFactories()
    {
        // Listed under the plug-in's name plus "Ara", as some vendors do.
        static const std::array<ZarnAraMainFactoryEntry, 1> entries { { { "Zarn Test AlignerAra", &alignerFactory() } } };
        return entries;
    }

    // How long a render waits for a Dub's alignment before it plays it as is.
    constexpr int alignmentWaitMs = 10000;
} // namespace

class AlignerEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit AlignerEditor (araplug::ARAProcessor& p) : juce::AudioProcessorEditor (p), processor (p)
    {
        title.setText ("Zarn Test Aligner", juce::dontSendNotification);
        title.setFont (juce::Font (18.0f, juce::Font::bold));
        addAndMakeVisible (title);
        status.setJustificationType (juce::Justification::topLeft);
        addAndMakeVisible (status);
        setSize (420, 220);
        startTimerHz (4);
        timerCallback();
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff20242a)); }

    void resized() override
    {
        auto r = getLocalBounds().reduced (12);
        title.setBounds (r.removeFromTop (28));
        status.setBounds (r);
    }

private:
    void timerCallback() override
    {
        auto* doc = processor.getDocument<AlignerDocument>();
        status.setText (doc != nullptr ? doc->describe() : juce::String ("Not bound to an ARA document."), juce::dontSendNotification);
    }

    araplug::ARAProcessor& processor;
    juce::Label title, status;
};

class AlignerProcessor : public araplug::ARAProcessor
{
public:
    AlignerProcessor() : ARAProcessor (alignerFactory()) {}

    const juce::String getName() const override { return "Zarn Test Aligner"; }
    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override { return new AlignerEditor (*this); }
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

protected:
    void renderRegions (araplug::PlugInExtension& extension, araplug::DocumentController& dc, juce::AudioBuffer<float>& buffer,
                        int64_t blockStart) override
    {
        auto& doc = static_cast<AlignerDocument&> (dc);
        const auto regions = araplug::snapshotRegions (dc, extension.getPlaybackRendererRegions());
        if (regions.empty())
            return;
        const auto guide = doc.findGuide();

        for (auto& r : regions)
        {
            araplug::RegionEdit edit;
            if (guide.has_value() && guide->modification != r.modification)
                if (const auto alignment = doc.waitForAlignment (r.modification, alignmentWaitMs))
                    edit.sourceShift = alignedShift (r, *guide, *alignment);

            auto audio = doc.waitForAudio (r.source, alignmentWaitMs);
            if (audio != nullptr)
                araplug::mixRegion (r, *audio, edit, buffer, buffer.getNumSamples(), blockStart, sampleRate);
        }
    }

    // In real time a Dub plays silence (not its unaligned audio) until its
    // alignment and audio are ready; each such block is counted.
    void renderRegionsRealtime (araplug::PlugInExtension&, araplug::DocumentController& dc, juce::AudioBuffer<float>& buffer, int64_t blockStart,
                                const araplug::RegionPlacement* regions, int count, araplug::SharedAudio* audio) override
    {
        auto& doc = static_cast<AlignerDocument&> (dc);
        araplug::RegionPlacement guide;
        const auto guideState = doc.tryFindGuide (guide);
        if (guideState == araplug::Availability::busy)
            return realtimeBlockIncomplete();

        bool complete = true;
        for (int i = 0; i < count; ++i)
        {
            const auto& r = regions[i];
            araplug::RegionEdit edit;
            if (guideState == araplug::Availability::ready && guide.modification != r.modification)
            {
                AlignerDocument::Alignment alignment;
                if (doc.tryGetAlignment (r.modification, alignment) != araplug::Availability::ready)
                {
                    complete = false;
                    continue;
                }
                edit.sourceShift = alignedShift (r, guide, alignment);
            }
            if (doc.tryGetAudio (r.source, audio[i]) != araplug::Availability::ready)
            {
                complete = false;
                continue;
            }
            araplug::mixRegion (r, *audio[i], edit, buffer, buffer.getNumSamples(), blockStart, sampleRate);
        }
        if (! complete)
            realtimeBlockIncomplete();
    }

    void realtimeBlockIncomplete() override { araplug::counters::add (araplug::counters::Counter::realtimeBlocksNotReady); }
};
} // namespace zarn::testplugins

ZARN_ARA_EXPORT_MAIN_FACTORIES (zarn::testplugins::mainFactories())

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new zarn::testplugins::AlignerProcessor();
}
