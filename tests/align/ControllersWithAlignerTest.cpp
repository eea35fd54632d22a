// The alignment document's controllers with the built test aligner: the plug-in
// reads the sources through our audio access from its own threads while it
// analyses and renders, and stores and restores its document through our
// archiving controller.

#include "align/ArchivingController.h"
#include "align/AudioAccessController.h"
#include "align/ContentAccessController.h"
#include "align/PlaybackController.h"

#include "ara/TestHost.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace zarn::align::ara_session_detail;
using namespace zarn::test::ara;
using namespace ::ARA;

namespace
{
constexpr double rate = 48000.0;
// Two seconds of audio: 2 * 48000 = 96000 samples.
constexpr int length = 2 * 48000;
constexpr int lag = 4800; // the Dub plays 100 ms late

/** One clip: its source (file half ours, ARA half the layer's) with its
    sequence, modification and region. */
struct Clip
{
    // Builds the ARA objects in dependency order: source, sequence, modification, then region. The
    // source's properties come from the file's reader. The sequence, modification and region use
    // this Clip's address as their host ref. The region plays the whole file unchanged: for a
    // 96000-sample file at 48000 Hz, the start is 0 and the duration is 2.0 s in both source and
    // playback time.
    Clip (ARA::Host::DocumentController& dc, arahost::ARAHostModel::MusicalContext& context, const juce::File& file, const std::string& n, int order)
        : source (std::make_unique<AudioSourceFile> (file, openWavReader (file))), name (n), sourceId ("src-" + n), modificationId ("mod-" + n)
    {
        const auto& reader = *source->getSharedReader();
        const ARAAudioSourceProperties sp { sizeof (sp), name.c_str(), sourceId.c_str(), (ARASampleCount) reader.lengthInSamples, reader.sampleRate,
                                            (ARAChannelCount) reader.numChannels, kARAFalse };
        araSource = std::make_unique<arahost::ARAHostModel::AudioSource> (source->getHostRef(), dc, sp);
        // Sample access is enabled so the plug-in can read the file through the audio access
        // controller.
        araSource->enableAudioSourceSamplesAccess (true);
        const ARARegionSequenceProperties qp { sizeof (qp), name.c_str(), order, context.getPluginRef(), nullptr };
        sequence = std::make_unique<arahost::ARAHostModel::RegionSequence> (reinterpret_cast<ARARegionSequenceHostRef> (this), dc, qp);
        const ARAAudioModificationProperties mp { sizeof (mp), nullptr, modificationId.c_str() };
        modification = std::make_unique<arahost::ARAHostModel::AudioModification> (reinterpret_cast<ARAAudioModificationHostRef> (this), dc,
                                                                                   *araSource, mp);
        const double duration = (double) reader.lengthInSamples / reader.sampleRate;
        const ARAPlaybackRegionProperties rp { sizeof (rp), kARAPlaybackTransformationNoChanges, 0.0, duration, 0.0, duration,
                                               context.getPluginRef(), sequence->getPluginRef(), name.c_str(), nullptr };
        region = std::make_unique<arahost::ARAHostModel::PlaybackRegion> (reinterpret_cast<ARAPlaybackRegionHostRef> (this), dc, *modification, rp);
    }

    // Releases the ARA objects in reverse order of creation, so each goes before the objects it
    // refers to. The order is fixed here rather than left to member order, and the file half in
    // source outlives all of them.
    ~Clip()
    {
        region.reset();
        modification.reset();
        sequence.reset();
        araSource.reset();
    }

    // Owns the file reader; the tests read its statistics to see how the plug-in read the clip.
    std::unique_ptr<AudioSourceFile> source;
    std::string name, sourceId, modificationId;
    std::unique_ptr<arahost::ARAHostModel::AudioSource> araSource;
    std::unique_ptr<arahost::ARAHostModel::RegionSequence> sequence;
    std::unique_ptr<arahost::ARAHostModel::AudioModification> modification;
    std::unique_ptr<arahost::ARAHostModel::PlaybackRegion> region;
};

class ControllersWithAligner : public ::testing::Test
{
public:
    // Writes a Guide take and a Dub that is the same take delayed by lag samples. It then needs
    // the factory callback to have run before createARAFactoryAsync returns, since the assertion
    // follows at once.
    void SetUp() override
    {
        description = describe (format, alignerBundle());
        ASSERT_NE (description, nullptr) << alignerBundle().getFullPathName();
        take = makeTake (length, rate, 11);
        writeWav (folder.file ("guide.wav"), take, rate);
        writeWav (folder.file ("dub.wav"), delayed (take, lag), rate);

        auto copy = *description;
        copy.name = "Zarn Test AlignerAra";
        arahost::createARAFactoryAsync (copy, [this] (arahost::ARAFactoryResult r) { factory = r.araFactory; });
        ASSERT_TRUE (factory.isValid());
    }

    /** A document with our controllers (the test host's model-update counter
        stands in for the session's, which needs the whole session). */
    struct Document
    {
        // Hands the host document controller our audio access, archiving, content access and
        // playback controllers. If creation fails it returns with every member null, and each test
        // checks controller first. The context and both clips are made inside one edit guard.
        explicit Document (ControllersWithAligner& t)
        {
            auto updates = std::make_unique<ModelUpdates>();
            controller = arahost::ARAHostDocumentController::create (
                t.factory, "Zarn", std::make_unique<AudioAccessController>(), std::make_unique<ArchivingController>(),
                std::make_unique<ContentAccessController> (contentTablesForAlignment()), std::move (updates), std::make_unique<PlaybackController>());
            if (controller == nullptr)
                return;
            auto& dc = controller->getDocumentController();
            arahost::ARAEditGuard edit (dc);
            const ARAMusicalContextProperties cp { sizeof (cp), "Zarn", 0, nullptr };
            context = std::make_unique<arahost::ARAHostModel::MusicalContext> (nullptr, dc, cp);
            guide = std::make_unique<Clip> (dc, *context, t.folder.file ("guide.wav"), "Guide", 0);
            dub = std::make_unique<Clip> (dc, *context, t.folder.file ("dub.wav"), "Dub", 1);
        }

        // The renderer registries go first, then the clips and the context inside an edit guard.
        // Dub and Guide are released before the context their sequences and regions refer to. When
        // controller is null nothing else was made, so nothing more is released.
        ~Document()
        {
            playback.reset();
            editor.reset();
            if (controller != nullptr)
            {
                arahost::ARAEditGuard edit (controller->getDocumentController());
                dub.reset();
                guide.reset();
                context.reset();
            }
        }

        // Binds the plug-in instance to our document and returns false if the VST3 entry point or
        // the extension is missing. Only the Dub's region goes to the playback renderer, so what
        // the instance renders is the Dub. Both regions go to the editor renderer.
        bool bind (juce::AudioPluginInstance& instance)
        {
            auto entry = arahost::queryPlugInEntryPoint (arahost::getVST3Component (instance));
            if (! entry)
                return false;
            const auto* extension = entry->bindToDocumentControllerWithRoles (controller->getDocumentController().getRef(), 7, 7);
            if (extension == nullptr)
                return false;
            arahost::ARAHostModel::PlugInExtensionInstance ext (extension);
            playback = std::make_unique<PlaybackRegistry> (ext.getPlaybackRendererInterface());
            playback->add (*dub->region);
            editor = std::make_unique<EditorRegistry> (ext.getEditorRendererInterface());
            editor->add (*guide->region);
            editor->add (*dub->region);
            return true;
        }

        using PlaybackRegistry = arahost::ARAHostModel::PlaybackRegionRegistry<ARA::Host::PlaybackRenderer>;
        using EditorRegistry = arahost::ARAHostModel::PlaybackRegionRegistry<ARA::Host::EditorRenderer>;

        std::unique_ptr<arahost::ARAHostDocumentController> controller;
        std::unique_ptr<arahost::ARAHostModel::MusicalContext> context;
        std::unique_ptr<Clip> guide, dub;
        std::unique_ptr<PlaybackRegistry> playback;
        std::unique_ptr<EditorRegistry> editor;
    };

    // Uses EXPECT, not ASSERT, because this helper returns a value; callers ASSERT on the result
    // themselves.
    std::unique_ptr<juce::AudioPluginInstance> createInstance()
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (*description, rate, 512, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    zarn::test::TemporaryFolder folder;
    juce::VST3PluginFormat format;
    std::unique_ptr<juce::PluginDescription> description;
    std::vector<float> take;
    // Set by the callback in SetUp; also supplies the document archive ID for the archive test.
    arahost::ARAFactoryWrapper factory;
};
} // namespace

TEST_F (ControllersWithAligner, ThePlugInReadsBothClipsThroughOurAudioAccessAndAlignsTheDub)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    {
        // The document lives in this inner scope, so it and its bindings are destroyed before the
        // instance reset below.
        Document document (*this);
        ASSERT_NE (document.controller, nullptr);
        ASSERT_TRUE (document.bind (*instance));

        TestPlayHead head;
        const auto rendered = renderOffline (*instance, head, length);
        // The last lag samples (4800, 100 ms) are left out of both signals. The best lag is then
        // searched within ±480 samples (10 ms). Passing needs an offset within 48 samples (1 ms)
        // and a correlation above 0.99.
        const std::vector<float> guideHead (take.begin(), take.end() - lag), renderedHead (rendered.begin(), rendered.end() - lag);
        const auto [offset, correlation] = bestLag (guideHead, renderedHead, 480);
        EXPECT_LE (std::abs (offset), 48) << "more than 1 ms off the Guide";
        EXPECT_GT (correlation, 0.99);

        for (const auto* clip : { document.guide.get(), document.dub.get() })
        {
            SCOPED_TRACE (clip->name);
            const auto s = clip->source->getReadStatistics();
            EXPECT_GT (s.reads, 0);
            EXPECT_EQ (s.failures, 0);
            EXPECT_EQ (s.doubleReads, 0);
            // Each source must have been read at least up to length - lag = 91200 samples, with no
            // failed or repeated reads.
            EXPECT_GE (s.furthestReadEnd, length - lag);
        }
    }
    instance.reset();
}

TEST_F (ControllersWithAligner, AnArchiveStoredThroughOurArchivingControllerRestoresIntoANewDocument)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    zarn::align::ara_session_detail::MemoryArchive archive;
    // The archive carries the factory's document archive ID, the one the plug-in expects when it
    // restores.
    archive.documentArchiveId = factory.get()->documentArchiveID;
    {
        Document document (*this);
        ASSERT_NE (document.controller, nullptr);
        ASSERT_TRUE (document.bind (*instance));
        TestPlayHead head;
        // 4800 samples is 100 ms at 48000 Hz.
        renderOffline (*instance, head, 4800); // waits for the analysis the archive keeps
        ASSERT_TRUE (document.controller->getDocumentController().storeObjectsToArchive (archive.writerRef(), nullptr));
    }
    // The first document and the instance are gone before the restore, so the second document gets
    // only the archived bytes.
    instance.reset();
    ASSERT_FALSE (archive.bytes.empty());

    Document second (*this);
    ASSERT_NE (second.controller, nullptr);
    auto& dc = second.controller->getDocumentController();
    // The restores run inside an edit guard on the new document.
    arahost::ARAEditGuard edit (dc);
    EXPECT_TRUE (dc.restoreObjectsFromArchive (archive.readerRef(), nullptr));

    // A copy cut to half its bytes must be refused by restoreObjectsFromArchive.
    zarn::align::ara_session_detail::MemoryArchive truncated = archive;
    truncated.bytes.resize (truncated.bytes.size() / 2);
    EXPECT_FALSE (dc.restoreObjectsFromArchive (truncated.readerRef(), nullptr)) << "a truncated archive is refused";
}
