// Zarn Test Editor: stands in for an ARA editor. Its playback renderer plays
// the clip's region with an audible edit chosen in its window, and its window
// has transport buttons that ask the host to play, stop, locate and loop.

#include "EditorDocument.h"
#include "../common/ARAProcessor.h"

namespace zarn::testplugins
{
namespace
{
    const ARA::ARAFactory& editorFactory()
    {
        static const ARA::ARAFactory& factory = araplug::makeFactory ({
            "Zarn Test Editor",
            "Zarn",
            "1.0.0",
            "org.zarn.testplugins.editor.factory",
            "org.zarn.testplugins.editor.archive.v1",
            { ARA::kARAContentTypeNotes },
            [] (const ARA::ARADocumentControllerHostInstance& h, const ARA::ARAFactory& f, const ARA::ARADocumentProperties* p)
                -> araplug::DocumentController* { return new EditorDocument (h, f, p); },
        });
        return factory;
    }

    const std::array<ZarnAraMainFactoryEntry, 1>& mainFactories()
    {
        static const std::array<ZarnAraMainFactoryEntry, 1> entries { { { "Zarn Test Editor", &editorFactory() } } };
        return entries;
    }

    const juce::StringArray editNames { "Invert polarity", "Gain -6 dB", "Reverse", "No change" };
    enum Edit
    {
        invertPolarity,
        gainMinus6dB,
        reverse,
        noChange
    };
} // namespace

class EditorProcessor;

class EditorWindow : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    EditorWindow (EditorProcessor&, juce::AudioProcessorValueTreeState&);

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff1d2228)); }
    void resized() override;

private:
    void timerCallback() override;
    void request (std::function<void (araplug::DocumentController&)>);

    EditorProcessor& processor;
    juce::Label title, facts;
    juce::ComboBox edit;
    juce::AudioProcessorValueTreeState::ComboBoxAttachment editAttachment;
    juce::TextButton play { "Play" }, stop { "Stop" }, toStart { "To Start" }, cycleClip { "Cycle Clip" };
    juce::ToggleButton loop { "Loop" };
};

class EditorProcessor : public araplug::ARAProcessor
{
public:
    EditorProcessor()
        : ARAProcessor (editorFactory()),
          state (*this, nullptr, "ZarnTestEditor",
                 { std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "edit", 1 }, "Edit", editNames, invertPolarity) })
    {
        editParameter = state.getRawParameterValue ("edit");
    }

    const juce::String getName() const override { return "Zarn Test Editor"; }
    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override { return new EditorWindow (*this, state); }

    /** The instance's edit and what its document has learnt, as XML. */
    void getStateInformation (juce::MemoryBlock& out) override
    {
        juce::XmlElement xml ("ZarnTestEditor");
        xml.setAttribute ("edit", editNames[(int) editParameter->load()]);
        if (auto* doc = getDocument<EditorDocument>())
        {
            const auto f = doc->getFacts();
            xml.setAttribute ("tempo", f.bpm);
            xml.setAttribute ("numerator", f.numerator);
            xml.setAttribute ("denominator", f.denominator);
            xml.setAttribute ("sourcesAnalysed", f.sourcesAnalysed);
            xml.setAttribute ("notes", f.notes);
        }
        if (auto* e = getEntryPoint().getExtension(); e != nullptr && e->getDocumentController() != nullptr)
        {
            std::shared_lock lock (e->getDocumentController()->getModelLock());
            xml.setAttribute ("selectedRegions", (int) e->getSelectedRegions().size());
        }
        copyXmlToBinary (xml, out);
    }

    void setStateInformation (const void* data, int size) override
    {
        if (auto xml = getXmlFromBinary (data, size); xml != nullptr && xml->hasTagName ("ZarnTestEditor"))
        {
            const int index = editNames.indexOf (xml->getStringAttribute ("edit"));
            if (index >= 0)
                if (auto* p = state.getParameter ("edit"))
                    p->setValueNotifyingHost (p->convertTo0to1 ((float) index));
        }
    }

protected:
    void renderRegions (araplug::PlugInExtension& extension, araplug::DocumentController& dc, juce::AudioBuffer<float>& buffer,
                        int64_t blockStart) override
    {
        auto& doc = static_cast<EditorDocument&> (dc);
        araplug::RegionEdit regionEdit;
        switch ((int) editParameter->load())
        {
            case invertPolarity: regionEdit.gain = -1.0f; break;
            case gainMinus6dB: regionEdit.gain = juce::Decibels::decibelsToGain (-6.0f); break;
            case reverse: regionEdit.reverse = true; break;
            default: break;
        }
        for (auto& r : araplug::snapshotRegions (dc, extension.getPlaybackRendererRegions()))
            if (auto audio = doc.waitForAudio (r.source, isNonRealtime() ? 10000 : 0))
                araplug::mixRegion (r, *audio, regionEdit, buffer, buffer.getNumSamples(), blockStart, sampleRate);
    }

private:
    juce::AudioProcessorValueTreeState state;
    std::atomic<float>* editParameter = nullptr;
};

EditorWindow::EditorWindow (EditorProcessor& p, juce::AudioProcessorValueTreeState& state)
    : juce::AudioProcessorEditor (p), processor (p), editAttachment (state, "edit", edit)
{
    title.setText ("Zarn Test Editor", juce::dontSendNotification);
    title.setFont (juce::Font (18.0f, juce::Font::bold));
    addAndMakeVisible (title);
    edit.addItemList (editNames, 1);
    edit.setSelectedItemIndex ((int) *state.getRawParameterValue ("edit"), juce::dontSendNotification);
    addAndMakeVisible (edit);
    addAndMakeVisible (facts);

    play.onClick = [this] { request ([] (auto& dc) { dc.requestStartPlayback(); }); };
    stop.onClick = [this] { request ([] (auto& dc) { dc.requestStopPlayback(); }); };
    toStart.onClick = [this] { request ([] (auto& dc) { dc.requestSetPlaybackPosition (0.0); }); };
    cycleClip.onClick = [this]
    {
        request ([] (araplug::DocumentController& dc)
        {
            double start = 0, duration = 0;
            {
                std::shared_lock lock (dc.getModelLock());
                if (! dc.getPlaybackRegions().empty())
                {
                    start = dc.getPlaybackRegions().front()->startInPlaybackTime;
                    duration = dc.getPlaybackRegions().front()->durationInPlaybackTime;
                }
            }
            dc.requestSetCycleRange (start, duration);
        });
    };
    loop.onClick = [this] { request ([on = loop.getToggleState()] (auto& dc) { dc.requestEnableCycle (on); }); };
    for (auto* b : std::initializer_list<juce::Component*> { &play, &stop, &toStart, &cycleClip, &loop })
        addAndMakeVisible (b);

    setSize (480, 200);
    startTimerHz (4);
    timerCallback();
}

void EditorWindow::resized()
{
    auto r = getLocalBounds().reduced (12);
    title.setBounds (r.removeFromTop (28));
    edit.setBounds (r.removeFromTop (28).removeFromLeft (200));
    r.removeFromTop (8);
    auto row = r.removeFromTop (30);
    for (auto* b : std::initializer_list<juce::Component*> { &play, &stop, &toStart, &cycleClip, &loop })
    {
        b->setBounds (row.removeFromLeft (84));
        row.removeFromLeft (6);
    }
    facts.setBounds (r);
}

void EditorWindow::timerCallback()
{
    juce::String text ("Not bound to an ARA document.");
    if (auto* doc = processor.getDocument<EditorDocument>())
    {
        const auto f = doc->getFacts();
        text = "Tempo " + juce::String (f.bpm, 1) + " BPM, " + juce::String (f.numerator) + "/" + juce::String (f.denominator) + "; "
               + juce::String (f.sourcesAnalysed) + " source(s) analysed";
    }
    facts.setText (text, juce::dontSendNotification);
}

void EditorWindow::request (std::function<void (araplug::DocumentController&)> call)
{
    if (auto* doc = processor.getDocument<EditorDocument>())
        call (*doc);
}
} // namespace zarn::testplugins

ZARN_ARA_EXPORT_MAIN_FACTORIES (zarn::testplugins::mainFactories())

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new zarn::testplugins::EditorProcessor();
}
