// Zarn Test Aligner: stands in for an alignment plug-in. Its playback renderer
// plays each Dub region moved in time to line up with the Guide.

#include "AlignerDocument.h"
#include "BundleIdentity.h"
#include "TrackListEditor.h"
#include "../common/ARAProcessor.h"
#include "../common/PlugInCounters.h"

#include <condition_variable>
#include <thread>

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

    // How long a render waits for a Dub's alignment, with no alignment pass at work, before
    // it plays the Dub as is.
    constexpr int alignmentWaitMs = 10000;

    //==========================================================================
    // What tests read back through the exported functions below.

    /** A meeting point for offline renders: each instance arrives once per
        render, at its first offline block, and waits (up to the timeout)
        until the expected number of instances are there at once. Only renders
        that run on parallel threads can all meet. Off until a test asks. */
    struct RenderMeeting
    {
        std::mutex lock;
        std::condition_variable changed;
        int parties = 0, arrived = 0, met = 0, timeoutMs = 0;

        void arrive()
        {
            std::unique_lock l (lock);
            if (parties <= 0)
                return;
            ++arrived;
            changed.notify_all();
            if (changed.wait_for (l, std::chrono::milliseconds (timeoutMs), [this] { return arrived >= parties; }))
                ++met;
        }
    };

    RenderMeeting& renderMeeting()
    {
        static RenderMeeting m;
        return m;
    }
} // namespace

namespace
{
    std::atomic<bool>& dialogOnCapture()
    {
        static std::atomic<bool> flag { juce::SystemStats::getEnvironmentVariable ("ZARN_TEST_ALIGNER_DIALOG", {}) == "1" };
        return flag;
    }

    /** A window of the plug-in's own that blocks its editor, as a sample-rate question would. */
    class SampleRateDialog : public juce::DocumentWindow
    {
    public:
        SampleRateDialog() : juce::DocumentWindow ("Sample Rate Conversion", juce::Colours::darkgrey, juce::DocumentWindow::closeButton)
        {
            setUsingNativeTitleBar (true);
            auto text = std::make_unique<juce::Label> (juce::String(), "Convert the sample rate?");
            text->setSize (260, 80);
            setContentOwned (text.release(), true);
            centreWithSize (260, 80);
        }
        void closeButtonPressed() override { setVisible (false); }
    };
} // namespace

class AlignerProcessor;

/** A Capture parameter: each rise from off to on captures its lane. The host sets it on
    its own thread; a rise that arrives with the audio is taken by the next offline block
    or the editor's timer. */
class CaptureParameter : public juce::AudioParameterBool
{
public:
    CaptureParameter (AlignerProcessor& p, int laneNumber, const juce::String& id, const juce::String& name)
        : juce::AudioParameterBool (juce::ParameterID { id, 1 }, name, false), processor (p), lane (laneNumber)
    {
    }

protected:
    void valueChanged (bool on) override;

private:
    AlignerProcessor& processor;
    const int lane;
    std::atomic<bool> wasOn { false };
};

class AlignerEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit AlignerEditor (AlignerProcessor& p);

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff20242a)); }

    void resized() override
    {
        auto r = getLocalBounds().reduced (12);
        title.setBounds (r.removeFromTop (28));
        auto buttons = r.removeFromTop (44).reduced (0, 6);
        captureGuide.setBounds (buttons.removeFromLeft (150));
        captureDub.setBounds (buttons.removeFromRight (150));
        status.setBounds (r);
    }

private:
    void timerCallback() override;

    AlignerProcessor& processor;
    juce::Label title, status;
    juce::TextButton captureGuide { "Capture Guide" }, captureDub { "Capture Dub" };
};

class AlignerProcessor : public araplug::ARAProcessor
{
public:
    AlignerProcessor() : ARAProcessor (alignerFactory())
    {
        // VocAlign 7 captures each track from its list: no Capture parameters there.
        if (! installedAsVocAlign7())
        {
            addParameter (new CaptureParameter (*this, 0, "captureGuide", "Capture Guide"));
            addParameter (new CaptureParameter (*this, 1, "captureDub", "Capture Dub"));
        }
        getEntryPoint().onBound = [this]
        {
            if (auto* e = getEntryPoint().getExtension())
                e->onEditorViewCall = [this] (const std::string& note)
                {
                    std::lock_guard lock (notesLock);
                    (note.rfind ("hide", 0) == 0 ? lastHide : lastSelection) = note;
                    ++editorViewCalls;
                };
        };
    }

    void prepareToPlay (double rate, int block) override
    {
        ARAProcessor::prepareToPlay (rate, block);
        metThisRender = false;
    }

    ~AlignerProcessor() override { dialog.reset(); }

    /** Captures the lane from the editor view's selection (no selection: the Guide found
        by the document's own rule, or every other take as Dubs). The host's thread or an
        offline render's; the sample-rate window opens on the message thread only. */
    void captureLane (int lane)
    {
        if (dialogOnCapture() && juce::MessageManager::existsAndIsCurrentThread())
        {
            if (dialog == nullptr)
                dialog = std::make_unique<SampleRateDialog>();
            dialog->setVisible (true);
            dialog->toFront (false);
        }
        auto* e = getEntryPoint().getExtension();
        auto* doc = getDocument<AlignerDocument>();
        if (e == nullptr || doc == nullptr)
            return;
        std::vector<const araplug::AudioModification*> chosen;
        {
            std::shared_lock lock (doc->getModelLock());
            for (auto* g : e->getSelectedRegions())
                if (g->modification != nullptr && std::find (chosen.begin(), chosen.end(), g->modification) == chosen.end())
                    chosen.push_back (g->modification);
        }
        if (chosen.empty())
        {
            const auto guide = lane == 0 ? std::nullopt : doc->findGuide();
            for (auto& r : araplug::snapshotAllRegions (*doc))
                if (lane == 0 || ! guide.has_value() || r.modification != guide->modification)
                    chosen.push_back (r.modification);
        }
        doc->captureLane (lane, chosen);
    }

    /** True on the thread that last rendered audio. The host's own thread (which sets the
        parameters through the edit controller) is not one the plug-in's JUCE knows as its
        message thread, so the audio thread is what is told apart. */
    bool isAudioThread() const { return audioThread.load() == std::this_thread::get_id(); }

    /** Rises of the Capture parameters, bit 0 the Guide, bit 1 the Dub. */
    std::atomic<int> pendingCaptures { 0 };

    void capturePending()
    {
        const int pending = pendingCaptures.exchange (0);
        for (int lane = 0; lane < 2; ++lane)
            if ((pending & (1 << lane)) != 0)
                captureLane (lane);
    }

    const juce::String getName() const override { return "Zarn Test Aligner"; }
    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override
    {
        if (installedAsVocAlign7())
            return new TrackListEditor (*this, [this] { return getDocument<AlignerDocument>(); });
        return new AlignerEditor (*this);
    }
    /** For tests: the names of the regions on each renderer of this
        instance and its editor view's latest calls, as XML. */
    void getStateInformation (juce::MemoryBlock& out) override
    {
        juce::XmlElement xml ("ZarnTestAligner");
        if (auto* e = getEntryPoint().getExtension(); e != nullptr && e->getDocumentController() != nullptr)
        {
            const auto names = [] (const std::vector<araplug::PlaybackRegion*>& regions)
            {
                juce::StringArray list;
                for (auto* g : regions)
                    list.add (g->name);
                return list.joinIntoString (",");
            };
            std::shared_lock lock (e->getDocumentController()->getModelLock());
            xml.setAttribute ("playbackRegions", names (e->getPlaybackRendererRegions()));
            xml.setAttribute ("editorRegions", names (e->getEditorRendererRegions()));
            xml.setAttribute ("selectedRegions", names (e->getSelectedRegions()));
        }
        if (auto* doc = getDocument<AlignerDocument>())
        {
            const auto captured = doc->captured();
            xml.setAttribute ("guideCaptured", captured.guide);
            xml.setAttribute ("dubsCaptured", captured.dubs);
            xml.setAttribute ("playbackAlignments", describePlaybackAlignments (*doc));
        }
        {
            std::lock_guard lock (notesLock);
            xml.setAttribute ("lastSelection", juce::String (lastSelection));
            xml.setAttribute ("lastHide", juce::String (lastHide));
            xml.setAttribute ("editorViewCalls", editorViewCalls);
        }
        copyXmlToBinary (xml, out);
    }
    void setStateInformation (const void*, int) override {}

    /** "<region>: <lag>" for each region this instance plays that the document holds an
        alignment for under the current captures, "<region>: pending" for the others. */
    juce::String describePlaybackAlignments (AlignerDocument& doc)
    {
        auto* e = getEntryPoint().getExtension();
        if (e == nullptr)
            return {};
        juce::StringArray rows;
        for (const auto& r : araplug::snapshotRegions (doc, e->getPlaybackRendererRegions()))
        {
            const auto alignment = doc.alignmentNow (r.modification);
            rows.add (juce::String (r.sequenceName) + ": "
                      + (! alignment.has_value() ? juce::String ("pending") : alignment->aligned ? juce::String (alignment->lag) : juce::String ("as is")));
        }
        return rows.joinIntoString (", ");
    }

protected:
    void renderRegions (araplug::PlugInExtension& extension, araplug::DocumentController& dc, juce::AudioBuffer<float>& buffer,
                        int64_t blockStart) override
    {
        auto& doc = static_cast<AlignerDocument&> (dc);
        audioThread = std::this_thread::get_id();
        // Offline: a Capture that came with this block's parameters counts before it plays.
        if (pendingCaptures.load() != 0)
            capturePending();
        if (! metThisRender)
        {
            metThisRender = true;
            renderMeeting().arrive();
        }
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
            if (audio == nullptr)
                continue;
            if (audio->getNumSamples() >= r.sourceSampleCount)
                araplug::mixRegion (r, *audio, edit, buffer, buffer.getNumSamples(), blockStart, sampleRate);
            else
                mixFromHost (doc, r, edit, buffer, blockStart);
        }
    }

    /** A region of a source that is not cached whole: the part of the source
        this block plays is read from the host and mixed from there. */
    void mixFromHost (AlignerDocument& doc, const araplug::RegionPlacement& r, araplug::RegionEdit edit, juce::AudioBuffer<float>& buffer,
                      int64_t blockStart)
    {
        if (sampleRate <= 0 || r.sourceRate <= 0)
            return;
        const auto regionStart = (int64_t) std::llround (r.startInPlaybackTime * sampleRate);
        const auto regionEnd = regionStart + (int64_t) std::llround (r.durationInPlaybackTime * sampleRate);
        const auto from = std::max (blockStart, regionStart);
        const auto to = std::min (blockStart + buffer.getNumSamples(), regionEnd);
        if (from >= to)
            return;
        const auto modStart = (int64_t) std::llround (r.startInModificationTime * r.sourceRate);
        const auto ratio = r.sourceRate / sampleRate;
        const auto first = modStart + (int64_t) std::llround ((double) (from - regionStart) * ratio) + edit.sourceShift;
        const auto last = modStart + (int64_t) std::llround ((double) (to - 1 - regionStart) * ratio) + edit.sourceShift;
        if (! doc.readFromHost (r.source, first, (int) (last - first + 1), window))
            return;
        edit.sourceShift -= first;
        araplug::mixRegion (r, window, edit, buffer, buffer.getNumSamples(), blockStart, sampleRate);
    }

    // In real time a Dub plays silence (not its unaligned audio) until its
    // alignment and audio are ready; each such block is counted.
    void renderRegionsRealtime (araplug::PlugInExtension&, araplug::DocumentController& dc, juce::AudioBuffer<float>& buffer, int64_t blockStart,
                                const araplug::RegionPlacement* regions, int count, araplug::SharedAudio* audio) override
    {
        auto& doc = static_cast<AlignerDocument&> (dc);
        audioThread = std::this_thread::get_id();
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
            // A source that is not cached whole can only be read offline.
            if (doc.tryGetAudio (r.source, audio[i]) != araplug::Availability::ready || audio[i]->getNumSamples() < r.sourceSampleCount)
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

private:
    std::unique_ptr<SampleRateDialog> dialog;
    std::atomic<std::thread::id> audioThread {};
    bool metThisRender = false; // the processing thread's, reset by prepareToPlay
    juce::AudioBuffer<float> window; // offline: the part of a long source one block plays
    std::mutex notesLock;
    std::string lastSelection, lastHide; // under notesLock
    int editorViewCalls = 0;             // under notesLock
};
void CaptureParameter::valueChanged (bool on)
{
    if (on && ! wasOn.exchange (true))
    {
        processor.pendingCaptures.fetch_or (1 << lane);
        if (! processor.isAudioThread())
            processor.capturePending();
    }
    else if (! on)
        wasOn = false;
}

AlignerEditor::AlignerEditor (AlignerProcessor& p) : juce::AudioProcessorEditor (p), processor (p)
{
    title.setText ("Zarn Test Aligner", juce::dontSendNotification);
    title.setFont (juce::Font (18.0f, juce::Font::bold));
    addAndMakeVisible (title);
    status.setJustificationType (juce::Justification::topLeft);
    addAndMakeVisible (status);
    captureGuide.onClick = [this] { processor.captureLane (0); };
    captureDub.onClick = [this] { processor.captureLane (1); };
    addAndMakeVisible (captureGuide);
    addAndMakeVisible (captureDub);
    setSize (420, 220);
    startTimerHz (4);
    timerCallback();
}

void AlignerEditor::timerCallback()
{
    processor.capturePending();
    auto* doc = processor.getDocument<AlignerDocument>();
    status.setText (doc != nullptr ? doc->describe() : juce::String ("Not bound to an ARA document."), juce::dontSendNotification);
}
} // namespace zarn::testplugins

extern "C"
{
/** While on, the aligner aligns only the takes captured through its Capture controls or
    parameters (on from the start when ZARN_TEST_ALIGNER_CAPTURE is "1"). */
__attribute__ ((visibility ("default"))) void zarnTestAlignerRequireCapture (int required)
{
    zarn::testplugins::AlignerDocument::setCaptureRequired (required != 0);
}

/** While on, the aligner refuses a VocAlign 7 session archive on restore, so that its roles
    can only be set through its track list (on from the start when
    ZARN_TEST_ALIGNER_REFUSE_SESSION_DATA is "1"). */
__attribute__ ((visibility ("default"))) void zarnTestAlignerRefuseSessionData (int refused)
{
    zarn::testplugins::AlignerDocument::setRefuseRoleArchive (refused != 0);
}

/** While on (held != 0), every alignment pass waits once it has taken its view of the captures. */
__attribute__ ((visibility ("default"))) void zarnTestAlignerHoldPasses (int held)
{
    zarn::testplugins::AlignerDocument::holdPasses (held != 0);
}

/** Lets one waiting (or the next) alignment pass through while passes are held. */
__attribute__ ((visibility ("default"))) void zarnTestAlignerLetOnePassThrough()
{
    zarn::testplugins::AlignerDocument::letOnePassThrough();
}

/** How many alignment passes stopped since passes were last held. */
__attribute__ ((visibility ("default"))) int zarnTestAlignerPassesHeld()
{
    return zarn::testplugins::AlignerDocument::passesHeldSoFar();
}

/** While on, every Capture opens a "Sample Rate Conversion" window (on from the start when
    ZARN_TEST_ALIGNER_DIALOG is "1"). */
__attribute__ ((visibility ("default"))) void zarnTestAlignerDialogOnCapture (int shown)
{
    zarn::testplugins::dialogOnCapture() = shown != 0;
}

/** From now on each offline render waits, at its first block, up to
    timeoutMs for the given number of renders to be at their first block at
    once (0 turns this off); the count of renders that met starts at 0. */
__attribute__ ((visibility ("default"))) void zarnTestAlignerExpectParallelRenders (int parties, int timeoutMs)
{
    auto& m = zarn::testplugins::renderMeeting();
    std::lock_guard l (m.lock);
    m.parties = parties;
    m.timeoutMs = timeoutMs;
    m.arrived = 0;
    m.met = 0;
}

/** How many renders met the others since the last call above. */
__attribute__ ((visibility ("default"))) int zarnTestAlignerParallelRendersMet()
{
    auto& m = zarn::testplugins::renderMeeting();
    std::lock_guard l (m.lock);
    return m.met;
}
}

ZARN_ARA_EXPORT_MAIN_FACTORIES (zarn::testplugins::mainFactories())

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new zarn::testplugins::AlignerProcessor();
}
