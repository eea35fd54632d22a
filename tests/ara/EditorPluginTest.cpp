// The test editor through the ARA layer: analysis with progress delivered on
// the host's request, musical content read from the host, and an audible edit.

#include "ara/TestHost.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace zarn::test::ara;
using namespace ::ARA;

namespace
{
constexpr double rate = 48000.0;
constexpr int length = 48000;

class EditorPlugin : public ::testing::Test
{
public:
    void SetUp() override
    {
        description = describe (format, editorBundle());
        ASSERT_NE (description, nullptr) << editorBundle().getFullPathName();
        take = makeTake (length, rate, 11);
        writeWav (folder.file ("clip.wav"), take, rate);

        arahost::createARAFactoryAsync (*description, [this] (arahost::ARAFactoryResult r) { factory = r.araFactory; });
        ASSERT_TRUE (factory.isValid());

        juce::String error;
        instance = format.createInstanceFromDescription (*description, rate, 512, error);
        ASSERT_NE (instance, nullptr) << error;

        document = createDocument (factory, controllers);
        ASSERT_NE (document, nullptr);
        auto& dc = document->getDocumentController();
        {
            arahost::ARAEditGuard edit (dc);
            const ARAMusicalContextProperties cp { sizeof (cp), "Zarn", 0, nullptr };
            context = std::make_unique<arahost::ARAHostModel::MusicalContext> (nullptr, dc, cp);
            clip = std::make_unique<Track> (dc, *context, folder.file ("clip.wav"), "EDIT clip", 0);
        }
        auto entry = arahost::queryPlugInEntryPoint (arahost::getVST3Component (*instance));
        ASSERT_TRUE (entry);
        extension = arahost::ARAHostModel::PlugInExtensionInstance (entry->bindToDocumentControllerWithRoles (dc.getRef(), 7, 7));
        ASSERT_TRUE (extension.isValid());
        playback = std::make_unique<Registry> (extension.getPlaybackRendererInterface());
        playback->add (*clip->region);
    }

    void TearDown() override
    {
        playback.reset();
        if (document != nullptr)
        {
            arahost::ARAEditGuard edit (document->getDocumentController());
            clip.reset();
            context.reset();
        }
        instance.reset();
        document.reset();
    }

    bool waitForAnalysis (int timeoutMs)
    {
        auto& dc = document->getDocumentController();
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (juce::Time::getMillisecondCounter() < deadline)
        {
            dc.notifyModelUpdates();
            if (! dc.isAudioSourceContentAnalysisIncomplete (clip->source->getPluginRef(), kARAContentTypeNotes))
            {
                dc.notifyModelUpdates();
                return true;
            }
            juce::Thread::sleep (10);
        }
        return false;
    }

    // The plug-in's own state, unwrapped from the host's VST3 state blob.
    std::unique_ptr<juce::XmlElement> pluginState()
    {
        juce::MemoryBlock blob;
        instance->getStateInformation (blob);
        auto wrapper = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
        if (wrapper == nullptr || wrapper->getChildByName ("IComponent") == nullptr)
            return std::make_unique<juce::XmlElement> ("none");
        juce::MemoryBlock component;
        component.fromBase64Encoding (wrapper->getChildByName ("IComponent")->getAllSubText());
        auto xml = juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
        return xml != nullptr ? std::move (xml) : std::make_unique<juce::XmlElement> ("none");
    }

    void chooseEdit (const juce::String& name)
    {
        for (auto* p : instance->getParameters())
            if (p->getName (64) == "Edit")
                for (int i = 0; i < p->getNumSteps(); ++i)
                {
                    const float value = (float) i / (float) (p->getNumSteps() - 1);
                    if (p->getText (value, 64) == name)
                        p->setValueNotifyingHost (value);
                }
    }

    using Registry = arahost::ARAHostModel::PlaybackRegionRegistry<ARA::Host::PlaybackRenderer>;

    zarn::test::TemporaryFolder folder;
    juce::VST3PluginFormat format;
    std::unique_ptr<juce::PluginDescription> description;
    std::vector<float> take;
    arahost::ARAFactoryWrapper factory;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    Controllers controllers;
    std::unique_ptr<arahost::ARAHostDocumentController> document;
    std::unique_ptr<arahost::ARAHostModel::MusicalContext> context;
    std::unique_ptr<Track> clip;
    arahost::ARAHostModel::PlugInExtensionInstance extension;
    std::unique_ptr<Registry> playback;
};
} // namespace

TEST_F (EditorPlugin, ListsNotesAsAnalyzeableAndReportsItsAnalysisOnlyWhenAsked)
{
    ASSERT_EQ (factory.get()->analyzeableContentTypesCount, 1u);
    EXPECT_EQ (factory.get()->analyzeableContentTypes[0], kARAContentTypeNotes);

    auto& dc = document->getDocumentController();
    const ARAContentType types[] = { kARAContentTypeNotes };
    dc.requestAudioSourceContentAnalysis (clip->source->getPluginRef(), 1, types);
    juce::Thread::sleep (200);
    EXPECT_EQ (controllers.modelUpdates->started.load(), 0) << "progress reaches the host only in notifyModelUpdates";

    ASSERT_TRUE (waitForAnalysis (10000));
    EXPECT_EQ (controllers.modelUpdates->started.load(), 1);
    EXPECT_EQ (controllers.modelUpdates->completed.load(), 1);
    EXPECT_GT (controllers.audioAccess->readsFromOtherThreads.load(), 0);
    EXPECT_FALSE (dc.isAudioSourceContentAnalysisIncomplete (clip->source->getPluginRef(), kARAContentTypeTempoEntries));

    auto state = pluginState();
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (state->getIntAttribute ("sourcesAnalysed"), 1);
    EXPECT_GT (state->getIntAttribute ("notes"), 0);
}

TEST_F (EditorPlugin, ReadsTempoAndBarSignaturesThroughTheHostsContentAccess)
{
    auto state = pluginState();
    ASSERT_NE (state, nullptr);
    EXPECT_NEAR (state->getDoubleAttribute ("tempo"), 96.0, 1.0e-9);
    EXPECT_EQ (state->getIntAttribute ("numerator"), 3);
    EXPECT_EQ (state->getIntAttribute ("denominator"), 4);

    // A timing change announced by the host is read again at the end of the edit.
    controllers.content->tempo[1] = { 2.0, 4.0 };
    controllers.content->bars[0] = { 6, 8, 0.0 };
    {
        auto& dc = document->getDocumentController();
        arahost::ARAEditGuard edit (dc);
        context->notifyContentChanged (nullptr, kARAContentUpdateSignalScopeRemainsUnchanged | kARAContentUpdateNoteScopeRemainsUnchanged
                                                    | kARAContentUpdateTuningScopeRemainsUnchanged
                                                    | kARAContentUpdateHarmonicScopeRemainsUnchanged);
    }
    state = pluginState();
    EXPECT_NEAR (state->getDoubleAttribute ("tempo"), 120.0, 1.0e-9);
    EXPECT_EQ (state->getIntAttribute ("numerator"), 6);
    EXPECT_EQ (state->getIntAttribute ("denominator"), 8);
}

TEST_F (EditorPlugin, RendersTheClipWithTheEditChosenForIt)
{
    ASSERT_TRUE (waitForAnalysis (10000));
    struct Case
    {
        const char* edit;
        std::function<float (int)> expected;
    };
    const float halfGain = juce::Decibels::decibelsToGain (-6.0f);
    const std::vector<Case> cases {
        { nullptr, [&] (int i) { return -take[(size_t) i]; } }, // the default edit: polarity inverted
        { "Gain -6 dB", [&] (int i) { return halfGain * take[(size_t) i]; } },
        { "Reverse", [&] (int i) { return take[(size_t) (length - 1 - i)]; } },
        { "No change", [&] (int i) { return take[(size_t) i]; } },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.edit != nullptr ? c.edit : "default");
        if (c.edit != nullptr)
            chooseEdit (c.edit); // reaches the processor with the next block
        TestPlayHead head;
        const auto rendered = renderOffline (*instance, head, length);
        float worst = 0;
        for (int i = 0; i < length; ++i)
            worst = std::max (worst, std::abs (rendered[(size_t) i] - c.expected (i)));
        EXPECT_LT (worst, 1.0e-3f);
        EXPECT_EQ (pluginState()->getStringAttribute ("edit"), c.edit != nullptr ? c.edit : "Invert polarity");
    }
}

TEST_F (EditorPlugin, RendersSilenceOutsideTheRegionAndRemembersTheSelection)
{
    TestPlayHead head;
    prepareOffline (*instance, head);
    head.position = length + 1000;
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    instance->processBlock (buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f);
    finishOffline (*instance);

    auto view = extension.getEditorViewInterface();
    ASSERT_TRUE (view.isValid());
    const ARAPlaybackRegionRef regions[] = { clip->region->getPluginRef() };
    const ARARegionSequenceRef sequences[] = { clip->sequence->getPluginRef() };
    const ARAViewSelection selection { sizeof (selection), 1, regions, 1, sequences, nullptr };
    view.notifySelection (&selection);
    EXPECT_EQ (pluginState()->getIntAttribute ("selectedRegions"), 1);

    // A region that goes away leaves the selection and the renderer with it.
    {
        arahost::ARAEditGuard edit (document->getDocumentController());
        clip->region.reset();
    }
    EXPECT_EQ (playback->size(), 0u);
    EXPECT_EQ (pluginState()->getIntAttribute ("selectedRegions"), 0);
}
