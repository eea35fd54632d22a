// The test editor through the ARA layer: analysis with progress delivered on
// the host's request, musical content read from the host, and an audible edit.

#include "ara/TestHost.h"
#include "support/AllocationCounter.h"
#include "support/TestPlugInCounters.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace zarn::test::ara;
using namespace ::ARA;

namespace
{
// 48000 samples per second.
constexpr double rate = 48000.0;
// One second of audio per take.
constexpr int length = 48000;

// `SetUp` builds a whole graph for each test: a one-second clip.wav, the editor's ARA factory, an
// instance bound with all roles, and a document with one Track playing through that instance.
// `TearDown` takes the graph down again.
class EditorPlugin : public ::testing::Test
{
public:
    void SetUp() override
    {
        description = describe (format, editorBundle());
        ASSERT_NE (description, nullptr) << editorBundle().getFullPathName();
        take = makeTake (length, rate, 11);
        writeWav (folder.file ("clip.wav"), take, rate);

        // The factory is looked up by the description's own name. The callback must run before
        // `createARAFactoryAsync` returns, or `factory` stays invalid and the assertion fails.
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
        // Known and assigned roles are both 7 (all of ARA's playback renderer, editor renderer and
        // editor view).
        extension = arahost::ARAHostModel::PlugInExtensionInstance (entry->bindToDocumentControllerWithRoles (dc.getRef(), 7, 7));
        ASSERT_TRUE (extension.isValid());
        playback = std::make_unique<Registry> (extension.getPlaybackRendererInterface());
        playback->add (*clip->region);
    }

    void TearDown() override
    {
        // Teardown order: the registry first, then the model objects inside an edit cycle, then
        // the instance, and the document last.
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

    // Polls every 10 ms until note analysis of the clip's source is complete, returning false
    // after `timeoutMs`. `notifyModelUpdates` runs on each pass because progress reaches the host
    // only there. The extra call after completion delivers the completion itself.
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

    // Chooses the edit of the instance's regions' modifications through the
    // plug-in's state, wrapped as the host's VST3 state blob.
    void chooseEdit (const juce::String& name)
    {
        juce::XmlElement own ("ZarnTestEditor");
        own.setAttribute ("edit", name);
        juce::MemoryBlock component;
        juce::AudioProcessor::copyXmlToBinary (own, component);
        juce::XmlElement wrapper ("VST3PluginState");
        wrapper.createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());
        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary (wrapper, blob);
        instance->setStateInformation (blob.getData(), (int) blob.getSize());
    }

    std::vector<float> expectedFor (const juce::String& edit) const
    {
        std::vector<float> out ((size_t) length);
        for (int i = 0; i < length; ++i)
        {
            const auto x = take[(size_t) i];
            // For example, "Gain -6 dB" scales by about 0.501, and "Reverse" sets sample 0 from
            // sample 47999. Any name not listed, "Invert polarity" included, negates the sample.
            out[(size_t) i] = edit == "Gain -6 dB" ? juce::Decibels::decibelsToGain (-6.0f) * x
                              : edit == "Reverse"  ? take[(size_t) (length - 1 - i)]
                              : edit == "No change" ? x
                                                    : -x;
        }
        return out;
    }

    /** Heap calls of one block on this thread. JUCE's VST3 layers (host and
        plug-in wrapper) make their own per block; a block that does not play
        shows how many, so that a playing block can be held to the same. */
    static uint64_t countBlockAllocations (juce::AudioPluginInstance& instance, TestPlayHead& head, int64_t position, bool playing)
    {
        // The buffer and MIDI buffer are allocated before the counting scope opens, so only the
        // block itself is counted.
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        head.position = position;
        head.playing = playing;
        zarn::test::AllocationCounter heap;
        {
            zarn::test::AllocationCounter::Scope scope (heap);
            instance.processBlock (buffer, midi);
        }
        return heap.allocations();
    }

    static float maxDifference (const std::vector<float>& a, const std::vector<float>& b)
    {
        float worst = 0;
        // Compares over the shorter of the two vectors.
        for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
            worst = std::max (worst, std::abs (a[i] - b[i]));
        return worst;
    }

    using Registry = arahost::ARAHostModel::PlaybackRegionRegistry<ARA::Host::PlaybackRenderer>;

    /** A further instance of the editor, bound with every role and playing one region. */
    struct BoundInstance
    {
        // The registry goes before the instance whose playback renderer interface it was built
        // from.
        ~BoundInstance()
        {
            playback.reset();
            instance.reset();
        }
        std::unique_ptr<juce::AudioPluginInstance> instance;
        arahost::ARAHostModel::PlugInExtensionInstance extension;
        std::unique_ptr<Registry> playback;
    };

    // Returns null if creating, finding the ARA entry point or binding fails. Otherwise the new
    // instance is bound with all roles and plays `region`.
    std::unique_ptr<BoundInstance> bindNew (ARA::Host::DocumentController& dc, arahost::ARAHostModel::PlaybackRegion& region)
    {
        auto bound = std::make_unique<BoundInstance>();
        juce::String error;
        bound->instance = format.createInstanceFromDescription (*description, rate, 512, error);
        if (bound->instance == nullptr)
            return {};
        auto entry = arahost::queryPlugInEntryPoint (arahost::getVST3Component (*bound->instance));
        if (! entry)
            return {};
        bound->extension = arahost::ARAHostModel::PlugInExtensionInstance (entry->bindToDocumentControllerWithRoles (dc.getRef(), 7, 7));
        if (! bound->extension.isValid())
            return {};
        bound->playback = std::make_unique<Registry> (bound->extension.getPlaybackRendererInterface());
        bound->playback->add (region);
        return bound;
    }

    /** A second document of the plug-in with the same clip (same persistent IDs). */
    struct SecondDocument
    {
        // If `createDocument` fails, nothing else is built and the destructor returns at once. The
        // restore runs in the same edit cycle that created the clip. `restored` stays false when
        // no archive is given or it is refused.
        SecondDocument (EditorPlugin& t, bool holdReads, MemoryArchive* restoreFrom = nullptr)
        {
            document = createDocument (t.factory, controllers);
            if (document == nullptr)
                return;
            controllers.audioAccess->holdReads (holdReads);
            auto& dc = document->getDocumentController();
            arahost::ARAEditGuard edit (dc);
            const ARAMusicalContextProperties cp { sizeof (cp), "Zarn", 0, nullptr };
            context = std::make_unique<arahost::ARAHostModel::MusicalContext> (nullptr, dc, cp);
            clip = std::make_unique<Track> (dc, *context, t.folder.file ("clip.wav"), "EDIT clip", 0);
            if (restoreFrom != nullptr)
                restored = dc.restoreObjectsFromArchive (reinterpret_cast<ARAArchiveReaderHostRef> (restoreFrom), nullptr);
        }

        // Reads are released before teardown. The bound instance goes before the model objects,
        // and those go, inside an edit cycle, before the document.
        ~SecondDocument()
        {
            if (document == nullptr)
                return;
            controllers.audioAccess->holdReads (false);
            bound.reset();
            {
                arahost::ARAEditGuard edit (document->getDocumentController());
                clip.reset();
                context.reset();
            }
            document.reset();
        }

        Controllers controllers;
        std::unique_ptr<arahost::ARAHostDocumentController> document;
        std::unique_ptr<arahost::ARAHostModel::MusicalContext> context;
        std::unique_ptr<Track> clip;
        std::unique_ptr<BoundInstance> bound;
        bool restored = false;
    };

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
    // The editor lists exactly one analyzable content type: notes.
    ASSERT_EQ (factory.get()->analyzeableContentTypesCount, 1u);
    EXPECT_EQ (factory.get()->analyzeableContentTypes[0], kARAContentTypeNotes);

    auto& dc = document->getDocumentController();
    const ARAContentType types[] = { kARAContentTypeNotes };
    dc.requestAudioSourceContentAnalysis (clip->source->getPluginRef(), 1, types);
    // After 200 ms with no `notifyModelUpdates`, no progress start may have reached the host.
    juce::Thread::sleep (200);
    EXPECT_EQ (controllers.modelUpdates->started.load(), 0) << "progress reaches the host only in notifyModelUpdates";

    ASSERT_TRUE (waitForAnalysis (10000));
    // Analysis must report exactly one start and one completion.
    EXPECT_EQ (controllers.modelUpdates->started.load(), 1);
    EXPECT_EQ (controllers.modelUpdates->completed.load(), 1);
    EXPECT_GT (controllers.audioAccess->readsFromOtherThreads.load(), 0);
    // Tempo entries were not requested, so they must not report an incomplete analysis.
    EXPECT_FALSE (dc.isAudioSourceContentAnalysisIncomplete (clip->source->getPluginRef(), kARAContentTypeTempoEntries));

    auto state = pluginState();
    ASSERT_NE (state, nullptr);
    // The plug-in records these values in its state, which is how the test sees them.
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
        // The flags state that only timing changed: signatures, notes, tuning and harmonics remain
        // unchanged.
        context->notifyContentChanged (nullptr, kARAContentUpdateSignalScopeRemainsUnchanged | kARAContentUpdateNoteScopeRemainsUnchanged
                                                    | kARAContentUpdateTuningScopeRemainsUnchanged
                                                    | kARAContentUpdateHarmonicScopeRemainsUnchanged);
    }
    state = pluginState();
    EXPECT_NEAR (state->getDoubleAttribute ("tempo"), 120.0, 1.0e-9);
    EXPECT_EQ (state->getIntAttribute ("numerator"), 6);
    EXPECT_EQ (state->getIntAttribute ("denominator"), 8);
}

TEST_F (EditorPlugin, RendersTheClipWithTheEditOfItsModificationAndTellsTheHostOfEachChange)
{
    ASSERT_TRUE (waitForAnalysis (10000));
    auto& dc = document->getDocumentController();
    auto& updates = *controllers.modelUpdates;
    struct Case
    {
        const char* edit; // null: none chosen yet
        int notifications; // of the modification and of its one region each
    };
    // Choosing "Reverse" twice in a row gives no notification the second time. Switching to "No
    // change" still counts as a change. With no edit chosen nothing is notified.
    for (auto c : { Case { nullptr, 0 }, Case { "Gain -6 dB", 1 }, Case { "Reverse", 1 }, Case { "Reverse", 0 }, Case { "No change", 1 } })
    {
        const auto* edit = c.edit;
        SCOPED_TRACE (edit != nullptr ? edit : "default");
        const int modificationsBefore = updates.modificationChanged.load(), regionsBefore = updates.regionChanged.load();
        if (edit != nullptr)
            chooseEdit (edit);
        EXPECT_EQ (updates.modificationChanged.load(), modificationsBefore) << "content changes reach the host only in notifyModelUpdates";

        dc.notifyModelUpdates();
        EXPECT_EQ (updates.modificationChanged.load() - modificationsBefore, c.notifications);
        EXPECT_EQ (updates.regionChanged.load() - regionsBefore, c.notifications);
        if (c.notifications != 0)
        {
            // The Track's address serves as the host ref of both its modification and its region.
            EXPECT_EQ (updates.lastModification.load(), reinterpret_cast<ARAAudioModificationHostRef> (clip.get()));
            EXPECT_EQ (updates.lastRegion.load(), reinterpret_cast<ARAPlaybackRegionHostRef> (clip.get()));
        }

        TestPlayHead head;
        const auto rendered = renderOffline (*instance, head, length);
        // With no edit chosen, the clip renders with "Invert polarity", which `expectedFor` maps
        // to the negated take.
        const juce::String name = edit != nullptr ? edit : "Invert polarity";
        EXPECT_LT (maxDifference (rendered, expectedFor (name)), 1.0e-3f);
        EXPECT_EQ (pluginState()->getStringAttribute ("edit"), name);
    }
}

TEST_F (EditorPlugin, RendersSilenceOutsideTheRegionAndRemembersTheSelection)
{
    TestPlayHead head;
    prepareOffline (*instance, head);
    // One second plus 1000 samples is past the region's end.
    head.position = length + 1000;
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    instance->processBlock (buffer, midi);
    // This overload measures 512 samples from 0 across all channels.
    EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f);
    finishOffline (*instance);

    auto view = extension.getEditorViewInterface();
    ASSERT_TRUE (view.isValid());
    const ARAPlaybackRegionRef regions[] = { clip->region->getPluginRef() };
    const ARARegionSequenceRef sequences[] = { clip->sequence->getPluginRef() };
    // The fields are struct size, one region, one sequence and no time range.
    const ARAViewSelection selection { sizeof (selection), 1, regions, 1, sequences, nullptr };
    view.notifySelection (&selection);
    EXPECT_EQ (pluginState()->getIntAttribute ("selectedRegions"), 1);

    // A region that goes away leaves the selection and the renderer with it.
    {
        arahost::ARAEditGuard edit (document->getDocumentController());
        // Destroying the region in an edit cycle must remove it from both the playback registry
        // and the plug-in's selection.
        clip->region.reset();
    }
    EXPECT_EQ (playback->size(), 0u);
    EXPECT_EQ (pluginState()->getIntAttribute ("selectedRegions"), 0);
}

TEST_F (EditorPlugin, TheEditBelongsToTheAudioModificationNotToTheInstance)
{
    auto& dc = document->getDocumentController();
    const auto otherTake = makeTake (length, rate, 12);
    writeWav (folder.file ("other.wav"), otherTake, rate);
    std::unique_ptr<Track> other;
    {
        arahost::ARAEditGuard edit (dc);
        // A second clip from a different take, given index 1.
        other = std::make_unique<Track> (dc, *context, folder.file ("other.wav"), "Other clip", 1);
    }
    {
        // One new instance plays the fixture clip's region, and so its audio modification; the
        // other plays the new clip.
        auto sameClip = bindNew (dc, *clip->region);
        auto otherClip = bindNew (dc, *other->region);
        ASSERT_NE (sameClip, nullptr);
        ASSERT_NE (otherClip, nullptr);

        chooseEdit ("Reverse"); // through the fixture's instance
        TestPlayHead head;
        EXPECT_LT (maxDifference (renderOffline (*sameClip->instance, head, length), expectedFor ("Reverse")), 1.0e-3f)
            << "another instance playing the same modification plays its edit";
        std::vector<float> inverted (otherTake.size());
        std::transform (otherTake.begin(), otherTake.end(), inverted.begin(), [] (float x) { return -x; });
        // The other modification was never given an edit, so it still renders with the default
        // inversion.
        EXPECT_LT (maxDifference (renderOffline (*otherClip->instance, head, length), inverted), 1.0e-3f) << "another modification keeps its own";
    }
    // The other Track is destroyed inside an edit cycle, after both bound instances are gone.
    arahost::ARAEditGuard edit (dc);
    other.reset();
}

TEST_F (EditorPlugin, TheDocumentArchiveKeepsTheEditsAndRefusesADamagedOne)
{
    chooseEdit ("Gain -6 dB");
    MemoryArchive archive;
    archive.archiveID = factory.get()->documentArchiveID;
    ASSERT_TRUE (document->getDocumentController().storeObjectsToArchive (reinterpret_cast<ARAArchiveWriterHostRef> (&archive), nullptr));

    auto damaged = archive;
    // Dropping the last 2 bytes must make the restore fail.
    damaged.bytes.resize (damaged.bytes.size() - 2);
    {
        SecondDocument refused (*this, false, &damaged);
        EXPECT_FALSE (refused.restored);
    }

    // The intact archive restores into a fresh document with the same clip. An instance bound
    // there must play the stored gain edit.
    SecondDocument second (*this, false, &archive);
    ASSERT_TRUE (second.restored);
    second.bound = bindNew (second.document->getDocumentController(), *second.clip->region);
    ASSERT_NE (second.bound, nullptr);
    TestPlayHead head;
    EXPECT_LT (maxDifference (renderOffline (*second.bound->instance, head, length), expectedFor ("Gain -6 dB")), 1.0e-3f);
}

TEST_F (EditorPlugin, RealTimeBlocksNeverWaitAndSkipTheClipUntilItsAudioIsRead)
{
    // `true` holds reads, so the new instance cannot read its clip yet.
    SecondDocument second (*this, true);
    ASSERT_NE (second.document, nullptr);
    second.bound = bindNew (second.document->getDocumentController(), *second.clip->region);
    ASSERT_NE (second.bound, nullptr);
    auto& instance2 = *second.bound->instance;

    TestPlayHead head;
    prepareRealtime (instance2, head);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // The counter is read from the bundle; a negative value means it cannot be read, which the
    // `ASSERT_GE` below catches.
    const auto skipped = [] { return zarn::test::testPlugInCounter (editorBundle(), "realtimeBlocksSkipped"); };

    const int before = skipped();
    ASSERT_GE (before, 0);
    const auto started = juce::Time::getMillisecondCounterHiRes();
    buffer.clear();
    instance2.processBlock (buffer, midi);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 1000.0) << "a real-time block does not wait for the audio";
    // Exactly one block is skipped, and it left the cleared buffer silent.
    EXPECT_EQ (skipped(), before + 1);
    EXPECT_EQ (buffer.getMagnitude (0, 0, 512), 0.0f);

    // Releasing reads lets the clip's audio be read. The loop processes blocks until one is no
    // longer skipped, with a 10 s timeout.
    second.controllers.audioAccess->holdReads (false);
    ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&]
    {
        const int now = skipped();
        instance2.processBlock (buffer, midi);
        return skipped() == now;
    }, 10000));

    // Ready: real time renders the edit, without touching the heap.
    const auto rendered = processOffline (instance2, head, length);
    // This document has no edit chosen, so the default inversion plays.
    EXPECT_LT (maxDifference (rendered, expectedFor ("Invert polarity")), 1.0e-3f);
    head.playing = true;
    head.position = 4096;
    // This playing block fills the local `buffer`. `countBlockAllocations` uses its own buffer, so
    // the magnitude checked below comes from this block.
    instance2.processBlock (buffer, midi);
    if (zarn::test::AllocationCounter::isAvailable())
    {
        // The same position is counted playing and idle; the two counts must be equal.
        const auto rendering = countBlockAllocations (instance2, head, 4096, true);
        EXPECT_EQ (rendering, countBlockAllocations (instance2, head, 4096, false)) << "rendering adds no heap call to the block";
        EXPECT_GT (buffer.getMagnitude (0, 0, 512), 0.0f);
    }
    finishOffline (instance2);
}
