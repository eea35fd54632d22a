// Zarn Test Editor: stands in for an ARA editor. Its playback renderer plays
// the clip's region with the audible edit of the region's audio modification,
// chosen in its window, and its window has transport buttons that ask the host
// to play, stop, locate and loop.
//
// For tests the state API chooses an edit as well: setStateInformation with
// <ZarnTestEditor edit="Reverse"/> gives the modifications of the instance's
// regions that edit, and getStateInformation reports the edit of the first.

#include "EditorDocument.h"
#include "../common/ARAProcessor.h"
#include "../common/PlugInCounters.h"

namespace zarn::testplugins
{
namespace
{
    const ARA::ARAFactory& editorFactory()
    {
        // The factory is made on the first call and reused afterwards, which keeps makeFactory's
        // one-factory-per-module assertion from firing.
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
        // One entry, pairing the plug-in name with the factory, for the export macro at the end of
        // the file.
        static const std::array<ZarnAraMainFactoryEntry, 1> entries { { { "Zarn Test Editor", &editorFactory() } } };
        return entries;
    }

    // noChange, and any other value, keeps RegionEdit's defaults. -6 dB becomes a gain of about
    // 0.501.
    araplug::RegionEdit regionEditFor (EditorDocument::Edit edit)
    {
        araplug::RegionEdit e;
        switch (edit)
        {
            case EditorDocument::invertPolarity: e.gain = -1.0f; break;
            case EditorDocument::gainMinus6dB: e.gain = juce::Decibels::decibelsToGain (-6.0f); break;
            case EditorDocument::reverse: e.reverse = true; break;
            default: break;
        }
        return e;
    }
} // namespace

class EditorProcessor;

class EditorWindow : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit EditorWindow (EditorProcessor&);

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff1d2228)); }
    void resized() override;

private:
    void timerCallback() override;
    void request (std::function<void (araplug::DocumentController&)>);

    EditorProcessor& processor;
    juce::Label title, facts;
    juce::ComboBox edit;
    juce::TextButton play { "Play" }, stop { "Stop" }, toStart { "To Start" }, cycleClip { "Cycle Clip" };
    juce::ToggleButton loop { "Loop" };
};

class EditorProcessor : public araplug::ARAProcessor
{
public:
    EditorProcessor() : ARAProcessor (editorFactory()) {}

    const juce::String getName() const override { return "Zarn Test Editor"; }
    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override { return new EditorWindow (*this); }

    /** The edit of the instance's regions' modifications; message thread. */
    std::optional<EditorDocument::Edit> getEdit()
    {
        // nullopt when the instance has no extension, no document, or no region with a
        // modification.
        auto* e = getEntryPoint().getExtension();
        auto* doc = getDocument<EditorDocument>();
        return e != nullptr && doc != nullptr ? doc->editOf (*e) : std::nullopt;
    }

    void chooseEdit (EditorDocument::Edit edit)
    {
        auto* e = getEntryPoint().getExtension();
        if (auto* doc = getDocument<EditorDocument>(); doc != nullptr && e != nullptr)
            doc->setEdit (*e, edit);
    }

    /** The edit of the instance's regions and what its document has learnt, as XML. */
    void getStateInformation (juce::MemoryBlock& out) override
    {
        juce::XmlElement xml ("ZarnTestEditor");
        if (const auto edit = getEdit())
            xml.setAttribute ("edit", EditorDocument::editNames()[(int) *edit]);
        if (auto* doc = getDocument<EditorDocument>())
        {
            const auto f = doc->getFacts();
            xml.setAttribute ("tempo", f.bpm);
            xml.setAttribute ("numerator", f.numerator);
            xml.setAttribute ("denominator", f.denominator);
            xml.setAttribute ("sourcesAnalysed", f.sourcesAnalysed);
            xml.setAttribute ("notes", f.notes);
            xml.setAttribute ("contextChanges", f.contextChanges);
            xml.setAttribute ("lastContextFlags", (int) f.lastContextFlags);
        }
        // The selected-region count is read under the shared model lock of the extension's own
        // controller.
        if (auto* e = getEntryPoint().getExtension(); e != nullptr && e->getDocumentController() != nullptr)
        {
            std::shared_lock lock (e->getDocumentController()->getModelLock());
            xml.setAttribute ("selectedRegions", (int) e->getSelectedRegions().size());
        }
        copyXmlToBinary (xml, out);
    }

    void setStateInformation (const void* data, int size) override
    {
        // The name must match exactly: "Reverse" gives index 2, which is reverse. Unknown names
        // give -1 and are ignored.
        if (auto xml = getXmlFromBinary (data, size); xml != nullptr && xml->hasTagName ("ZarnTestEditor"))
            if (const int index = EditorDocument::editNames().indexOf (xml->getStringAttribute ("edit")); index >= 0)
                chooseEdit ((EditorDocument::Edit) index);
    }

protected:
    void renderRegions (araplug::PlugInExtension& extension, araplug::DocumentController& dc, juce::AudioBuffer<float>& buffer,
                        int64_t blockStart) override
    {
        auto& doc = static_cast<EditorDocument&> (dc);
        // Works on a snapshot of the regions. Each region's audio is requested from waitForAudio
        // with 10000, and a region it returns nothing for is skipped. The edit is read through
        // getEdit, which blocks on stateLock.
        for (auto& r : araplug::snapshotRegions (dc, extension.getPlaybackRendererRegions()))
            if (auto audio = doc.waitForAudio (r.source, 10000))
                araplug::mixRegion (r, *audio, regionEditFor (doc.getEdit (r.modification)), buffer, buffer.getNumSamples(), blockStart,
                                    sampleRate);
    }

    // In real time a region whose audio is not read yet, or whose state is
    // busy for a moment, is left silent; each such block is counted.
    void renderRegionsRealtime (araplug::PlugInExtension&, araplug::DocumentController& dc, juce::AudioBuffer<float>& buffer, int64_t blockStart,
                                const araplug::RegionPlacement* regions, int count, araplug::SharedAudio* audio) override
    {
        auto& doc = static_cast<EditorDocument&> (dc);
        bool complete = true;
        for (int i = 0; i < count; ++i)
        {
            // A region is mixed only when both its edit and its audio are ready; otherwise it is
            // skipped whole and the block is marked incomplete.
            auto edit = EditorDocument::invertPolarity;
            if (doc.tryGetEdit (regions[i].modification, edit) != araplug::Availability::ready
                || doc.tryGetAudio (regions[i].source, audio[i]) != araplug::Availability::ready)
            {
                complete = false;
                continue;
            }
            araplug::mixRegion (regions[i], *audio[i], regionEditFor (edit), buffer, buffer.getNumSamples(), blockStart, sampleRate);
        }
        if (! complete)
            realtimeBlockIncomplete();
    }

    void realtimeBlockIncomplete() override { araplug::counters::add (araplug::counters::Counter::realtimeBlocksSkipped); }
};

EditorWindow::EditorWindow (EditorProcessor& p) : juce::AudioProcessorEditor (p), processor (p)
{
    title.setText ("Zarn Test Editor", juce::dontSendNotification);
    title.setFont (juce::Font (18.0f, juce::Font::bold));
    addAndMakeVisible (title);
    edit.addItemList (EditorDocument::editNames(), 1);
    // The item index is 0-based and matches Edit's order, even though the item IDs start at 1.
    edit.onChange = [this]
    {
        if (const int index = edit.getSelectedItemIndex(); index >= 0)
            processor.chooseEdit ((EditorDocument::Edit) index);
    };
    addAndMakeVisible (edit);
    addAndMakeVisible (facts);

    play.onClick = [this] { request ([] (auto& dc) { dc.requestStartPlayback(); }); };
    stop.onClick = [this] { request ([] (auto& dc) { dc.requestStopPlayback(); }); };
    toStart.onClick = [this] { request ([] (auto& dc) { dc.requestSetPlaybackPosition (0.0); }); };
    cycleClip.onClick = [this]
    {
        request ([] (araplug::DocumentController& dc)
        {
            // When there are no playback regions, the request is for an empty range at 0.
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
    // Captures the toggle state when clicked, which is the new state after the toggle has flipped.
    loop.onClick = [this] { request ([on = loop.getToggleState()] (auto& dc) { dc.requestEnableCycle (on); }); };
    for (auto* b : std::initializer_list<juce::Component*> { &play, &stop, &toStart, &cycleClip, &loop })
        addAndMakeVisible (b);

    setSize (480, 200);
    // The view refreshes four times a second, and the direct call fills it before the first tick.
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
    // Not updated while the popup is open, so the refresh does not change the selection under the
    // user.
    if (const auto chosen = processor.getEdit(); chosen.has_value() && ! edit.isPopupActive())
        edit.setSelectedItemIndex ((int) *chosen, juce::dontSendNotification);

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
    // Does nothing while the instance is not bound to an EditorDocument.
    if (auto* doc = processor.getDocument<EditorDocument>())
        call (*doc);
}
} // namespace zarn::testplugins

// Exports the factory list built by mainFactories.
ZARN_ARA_EXPORT_MAIN_FACTORIES (zarn::testplugins::mainFactories())

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // Each instance gets its own processor, while all instances share the module's single factory.
    return new zarn::testplugins::EditorProcessor();
}
