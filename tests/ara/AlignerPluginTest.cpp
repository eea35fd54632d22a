// The ARA layer end to end with the test aligner: the built VST3 bundle is
// loaded by JUCE's VST3 host, bound to a document of ours, and rendered.

#include "ara/TestHost.h"
#include "support/AllocationCounter.h"
#include "support/TestPlugInCounters.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace zarn::test::ara;
using namespace ::ARA;

namespace
{
// Samples per second. With `late150ms` below, 0.150 s × 48000 gives 7200 samples of delay.
constexpr double rate = 48000.0;
// Three seconds of audio, 144000 samples, the length of each take and of each full render.
constexpr int length = 3 * 48000;
constexpr int late150ms = 7200;

// The part of a take that every Dub of the tests still covers once aligned.
std::vector<float> head150 (const std::vector<float>& v)
{
    // Drops the last 7200 samples, so a 144000-sample take gives 136800. Callers must pass at
    // least 7200 samples, or the end iterator moves before `begin()`.
    return std::vector<float> (v.begin(), v.end() - late150ms);
}

// Each test gets a fresh temporary folder holding guide.wav (the take) and dub.wav (the take
// delayed by 7200 samples). It also gets the aligner bundle's VST3 description and the ARA factory
// found under the class name "Zarn Test AlignerAra".
class AlignerPlugin : public ::testing::Test
{
public:
    void SetUp() override
    {
        // A fatal assertion in `SetUp` stops the test body from running, so no test touches a null
        // description or an invalid factory.
        description = describe (format, alignerBundle());
        ASSERT_NE (description, nullptr) << alignerBundle().getFullPathName();
        take = makeTake (length, rate);
        writeWav (folder.file ("guide.wav"), take, rate);
        writeWav (folder.file ("dub.wav"), delayed (take, late150ms), rate);
        factory = loadFactory ("Zarn Test AlignerAra");
        ASSERT_TRUE (factory.isValid());
    }

    // Copies the description and replaces only its name, so the factory lookup goes by
    // `className`. If the callback has not run when `createARAFactoryAsync` returns, the default
    // wrapper is returned and the expectation fails. The error text is written only when a pointer
    // is given.
    arahost::ARAFactoryWrapper loadFactory (const juce::String& className, juce::String* error = nullptr)
    {
        auto copy = *description;
        copy.name = className;
        arahost::ARAFactoryWrapper result;
        bool called = false;
        arahost::createARAFactoryAsync (copy, [&] (arahost::ARAFactoryResult r)
        {
            called = true;
            result = r.araFactory;
            if (error != nullptr)
                *error = r.errorMessage;
        });
        EXPECT_TRUE (called); // before the call returns
        return result;
    }

    std::unique_ptr<juce::AudioPluginInstance> createInstance()
    {
        juce::String error;
        // 512 is the block size the instance is prepared for; on failure the instance is null and
        // `error` explains why.
        auto instance = format.createInstanceFromDescription (*description, rate, 512, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    static const ARAPlugInExtensionInstance* bind (juce::AudioPluginInstance& instance, ARA::Host::DocumentController& dc,
                                                 ARAPlugInInstanceRoleFlags roles)
    {
        // Returns null when the instance's VST3 component has no ARA entry point.
        auto entry = arahost::queryPlugInEntryPoint (arahost::getVST3Component (instance));
        if (! entry)
            return nullptr;
        // The second argument gives the known roles and the third the assigned ones. 7 combines
        // ARA's playback renderer, editor renderer and editor view roles. The binding test shows
        // that assigning more than is known is refused.
        return entry->bindToDocumentControllerWithRoles (dc.getRef(), 7, roles);
    }

    // Moves `source` earlier by `lag` samples and pads the end with zeros. For example, lag 2 on
    // [a, b, c, d] gives [c, d, 0, 0]. This builds both the early dub3 and the expected output of
    // a 150 ms late dub after alignment.
    std::vector<float> expectedAligned (const std::vector<float>& source, int lag)
    {
        std::vector<float> out (source.size(), 0.0f);
        for (size_t i = 0; i < source.size(); ++i)
            if (i + (size_t) lag < source.size())
                out[i] = source[i + (size_t) lag];
        return out;
    }

    // Compares only the first `count` samples, and both vectors must hold at least that many.
    // Callers pass `length - late150ms` where a shifted dub leaves zeros or the shifted tail at
    // the end.
    static float maxDifference (const std::vector<float>& a, const std::vector<float>& b, size_t count)
    {
        float worst = 0;
        for (size_t i = 0; i < count; ++i)
            worst = std::max (worst, std::abs (a[i] - b[i]));
        return worst;
    }

    zarn::test::TemporaryFolder folder;
    juce::VST3PluginFormat format;
    std::unique_ptr<juce::PluginDescription> description;
    std::vector<float> take;
    arahost::ARAFactoryWrapper factory;
};

/** A Guide and Dubs in one document, the first Dub's instance bound with the
    given roles, every further Dub with its own playback-only instance. */
struct Session
{
    Session (AlignerPlugin& t, const arahost::ARAFactoryWrapper& factory, const std::vector<juce::File>& dubs, ARAPlugInInstanceRoleFlags roles,
             juce::AudioPluginInstance* const* instances, bool holdReads = false)
    {
        // `createDocument` fills `controllers`. On failure, or on any failed binding below, the
        // constructor returns with `ready` still false, which each test asserts on.
        document = createDocument (factory, controllers);
        if (document == nullptr)
            return;
        // With reads held, the plug-in cannot get the sources' audio yet; the real-time test uses
        // this to catch blocks before the alignment is ready.
        controllers.audioAccess->holdReads (holdReads);
        auto& dc = document->getDocumentController();
        {
            // The musical context and all tracks are created inside one edit cycle. The Guide
            // takes index 0 and Dub i takes i + 1, named "Dub", "Dub 2", "Dub 3".
            arahost::ARAEditGuard edit (dc);
            // The fields are struct size, name, order index 0 and no color.
            const ARAMusicalContextProperties cp { sizeof (cp), "Zarn", 0, nullptr };
            context = std::make_unique<arahost::ARAHostModel::MusicalContext> (nullptr, dc, cp);
            guide = std::make_unique<Track> (dc, *context, t.folder.file ("guide.wav"), "Guide", 0);
            for (size_t i = 0; i < dubs.size(); ++i)
                tracks.push_back (std::make_unique<Track> (dc, *context, dubs[i], i == 0 ? std::string ("Dub") : "Dub " + std::to_string (i + 1),
                                                           (int) i + 1));
        }
        // Binding happens after the edit cycle has closed, once all regions exist. `instances`
        // must hold at least `dubs.size()` pointers.
        for (size_t i = 0; i < dubs.size(); ++i)
        {
            auto* extension = AlignerPlugin::bind (*instances[i], dc, i == 0 ? roles : kARAPlaybackRendererRole);
            if (extension == nullptr)
                return;
            arahost::ARAHostModel::PlugInExtensionInstance ext (extension);
            // Each instance plays exactly its own Dub's region.
            playback.push_back (std::make_unique<PlaybackRegistry> (ext.getPlaybackRendererInterface()));
            playback.back()->add (*tracks[i]->region);
            // Only the first instance renders for the editor, and it sees both the Guide and its
            // Dub.
            if (i == 0)
            {
                editor = std::make_unique<EditorRegistry> (ext.getEditorRendererInterface());
                editor->add (*guide->region);
                editor->add (*tracks[0]->region);
            }
        }
        // Reached only when every Dub's instance bound and got its region.
        ready = true;
    }

    ~Session() { clearGraph(); }

    // Safe to call twice. After the document is reset only the reads release is skipped, and the
    // cleared containers make the rest no-ops. That is why the destructor can repeat it after a
    // test has torn down by hand.
    void clearGraph()
    {
        // The controllers belong to the document: gone with it.
        if (document != nullptr && controllers.audioAccess != nullptr)
            controllers.audioAccess->holdReads (false);
        // The renderer registries go before the model objects they refer to.
        playback.clear();
        editor.reset();
        if (document != nullptr)
        {
            // Model objects are destroyed inside an edit cycle in reverse order of creation. The
            // document itself is left to the caller or the member destructor.
            arahost::ARAEditGuard edit (document->getDocumentController());
            tracks.clear();
            guide.reset();
            context.reset();
        }
    }

    using PlaybackRegistry = arahost::ARAHostModel::PlaybackRegionRegistry<ARA::Host::PlaybackRenderer>;
    using EditorRegistry = arahost::ARAHostModel::PlaybackRegionRegistry<ARA::Host::EditorRenderer>;

    // Filled by `createDocument`. `audioAccess` counts reads and can hold them back.
    Controllers controllers;
    std::unique_ptr<arahost::ARAHostDocumentController> document;
    std::unique_ptr<arahost::ARAHostModel::MusicalContext> context;
    std::unique_ptr<Track> guide;
    std::vector<std::unique_ptr<Track>> tracks;
    std::vector<std::unique_ptr<PlaybackRegistry>> playback;
    std::unique_ptr<EditorRegistry> editor;
    bool ready = false;
};
} // namespace

TEST_F (AlignerPlugin, RendersTheLateDubInLineWithTheGuideWithAndWithoutEditorRoles)
{
    struct Case
    {
        const char* name;
        ARAPlugInInstanceRoleFlags roles;
    };
    // Each case uses a fresh instance. 7 gives the first instance every role, and the second case
    // gives it only the playback renderer role.
    for (auto c : { Case { "all roles", 7 }, Case { "playback renderer only", kARAPlaybackRendererRole } })
    {
        SCOPED_TRACE (c.name);
        auto instance = createInstance();
        juce::AudioPluginInstance* instances[] = { instance.get() };
        {
            // The session lives in an inner scope, so the document is torn down before the
            // instance is released at the end of the loop body.
            Session session (*this, factory, { folder.file ("dub.wav") }, c.roles, instances);
            ASSERT_TRUE (session.ready);
            TestPlayHead head;
            const auto rendered = renderOffline (*instance, head, length);

            // Searches lags up to 480 samples (10 ms) either way and accepts at most 48 (1 ms).
            const auto [lag, correlation] = bestLag (head150 (take), head150 (rendered), 480);
            EXPECT_LE (std::abs (lag), 48) << "more than 1 ms off the Guide";
            EXPECT_GT (correlation, 0.99);
            // Sample-exact check over the first 136800 samples; after that the aligned Dub has run
            // out.
            EXPECT_LT (maxDifference (rendered, take, (size_t) (length - late150ms)), 1.0e-3f);
            EXPECT_GT (session.controllers.audioAccess->readsFromOtherThreads.load(), 0) << "sources are read on the plug-in's own threads";
        }
        instance.reset();
    }
}

TEST_F (AlignerPlugin, ADubThatAlreadyMatchesRendersUnchanged)
{
    // A Dub identical to the Guide needs no shift, so the whole 144000 samples must match.
    writeWav (folder.file ("same.wav"), take, rate);
    auto instance = createInstance();
    juce::AudioPluginInstance* instances[] = { instance.get() };
    Session session (*this, factory, { folder.file ("same.wav") }, 7, instances);
    ASSERT_TRUE (session.ready);
    TestPlayHead head;
    const auto rendered = renderOffline (*instance, head, length);
    EXPECT_LT (maxDifference (rendered, take, (size_t) length), 1.0e-3f);
}

TEST_F (AlignerPlugin, SeveralInstancesRenderTheirDubsInParallel)
{
    // 150 ms late, 40 ms late, 50 ms early.
    writeWav (folder.file ("dub2.wav"), delayed (take, 1920), rate);
    // 1920 samples is 40 ms at 48 kHz. `expectedAligned` by 2400 (50 ms) starts dub3 50 ms into
    // the take, so it is early.
    writeWav (folder.file ("dub3.wav"), expectedAligned (take, 2400), rate);
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> owned;
    for (int i = 0; i < 3; ++i)
        owned.push_back (createInstance());
    juce::AudioPluginInstance* instances[] = { owned[0].get(), owned[1].get(), owned[2].get() };

    // Only the first instance gets every role; the other two are bound as playback renderers.
    Session session (*this, factory, { folder.file ("dub.wav"), folder.file ("dub2.wav"), folder.file ("dub3.wav") }, 7, instances);
    ASSERT_TRUE (session.ready);

    std::vector<std::vector<float>> rendered (3);
    std::vector<std::unique_ptr<TestPlayHead>> heads;
    std::vector<std::thread> threads;
    // Preparation runs on this thread; only `processOffline` runs on the three threads.
    for (int i = 0; i < 3; ++i)
    {
        heads.push_back (std::make_unique<TestPlayHead>());
        prepareOffline (*instances[i], *heads.back());
    }
    for (int i = 0; i < 3; ++i)
        threads.emplace_back ([&, i] { rendered[(size_t) i] = processOffline (*instances[i], *heads[(size_t) i], length); });
    for (auto& t : threads)
        t.join();
    // Finishing comes after every thread has joined.
    for (auto* instance : instances)
        finishOffline (*instance);

    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (i);
        const auto [lag, correlation] = bestLag (head150 (take), head150 (rendered[(size_t) i]), 480);
        EXPECT_LE (std::abs (lag), 48);
        EXPECT_GT (correlation, 0.99);
    }
}

TEST_F (AlignerPlugin, AStoredArchiveRestoresIntoANewDocument)
{
    MemoryArchive archive;
    // Storing and restoring are checked against this ID, which is why `foreign` is refused below.
    archive.archiveID = factory.get()->documentArchiveID;
    {
        auto instance = createInstance();
        juce::AudioPluginInstance* instances[] = { instance.get() };
        Session session (*this, factory, { folder.file ("dub.wav") }, 7, instances);
        ASSERT_TRUE (session.ready);
        TestPlayHead head;
        renderOffline (*instance, head, 512); // the alignment is known once a block has rendered
        ASSERT_TRUE (session.document->getDocumentController().storeObjectsToArchive (reinterpret_cast<ARAArchiveWriterHostRef> (&archive), nullptr));
        // The graph is cleared and the document reset while the instance still lives; the
        // session's destructor then finds a null document and skips the model teardown.
        session.clearGraph();
        session.document.reset();
    }
    ASSERT_FALSE (archive.bytes.empty());

    // The new document's Dub is the Guide itself: only the archived offset can move it.
    writeWav (folder.file ("dub.wav"), take, rate);
    auto instance = createInstance();
    juce::AudioPluginInstance* instances[] = { instance.get() };
    Session session (*this, factory, { folder.file ("dub.wav") }, 7, instances);
    ASSERT_TRUE (session.ready);
    auto& dc = session.document->getDocumentController();

    // `damaged` loses its last 3 bytes and `foreign` carries another archive ID. Both are tried
    // first and must be refused, and then the intact archive restores.
    MemoryArchive damaged = archive;
    damaged.bytes.resize (damaged.bytes.size() - 3);
    MemoryArchive foreign = archive;
    foreign.archiveID = "org.example.other";
    {
        arahost::ARAEditGuard edit (dc);
        EXPECT_FALSE (dc.restoreObjectsFromArchive (reinterpret_cast<ARAArchiveReaderHostRef> (&damaged), nullptr));
        EXPECT_FALSE (dc.restoreObjectsFromArchive (reinterpret_cast<ARAArchiveReaderHostRef> (&foreign), nullptr));
        EXPECT_TRUE (dc.restoreObjectsFromArchive (reinterpret_cast<ARAArchiveReaderHostRef> (&archive), nullptr));
    }

    TestPlayHead head;
    const auto rendered = renderOffline (*instance, head, length);
    // With the Dub equal to the Guide, only the restored 7200-sample offset can move it 150 ms
    // earlier, to `expectedAligned (take, 7200)`.
    EXPECT_LT (maxDifference (rendered, expectedAligned (take, late150ms), (size_t) (length - late150ms)), 1.0e-3f);
}

TEST_F (AlignerPlugin, BindingIsRefusedForForeignControllersSecondBindsAndUnknownRoles)
{
    auto instance = createInstance();
    auto second = createInstance();
    Controllers controllers;
    auto document = createDocument (factory, controllers);
    ASSERT_NE (document, nullptr);
    auto& dc = document->getDocumentController();

    auto entry = arahost::queryPlugInEntryPoint (arahost::getVST3Component (*instance));
    ASSERT_TRUE (entry);
    EXPECT_EQ (entry->getFactory(), factory.get());
    int notAController = 0;
    // The address of an int is not a document controller of this plug-in, so the bind is refused.
    EXPECT_EQ (entry->bindToDocumentControllerWithRoles (reinterpret_cast<ARADocumentControllerRef> (&notAController), 7, 7), nullptr);
    // Known roles of playback only, with all three assigned, is refused.
    EXPECT_EQ (entry->bindToDocumentControllerWithRoles (dc.getRef(), kARAPlaybackRendererRole, 7), nullptr);

    // Known all, assigned playback only: just the playback renderer interface is returned.
    auto* bound = entry->bindToDocumentControllerWithRoles (dc.getRef(), 7, kARAPlaybackRendererRole);
    ASSERT_NE (bound, nullptr);
    EXPECT_NE (bound->playbackRendererInterface, nullptr);
    EXPECT_EQ (bound->editorRendererInterface, nullptr);
    EXPECT_EQ (bound->editorViewInterface, nullptr);
    EXPECT_EQ (entry->bindToDocumentControllerWithRoles (dc.getRef(), 7, 7), nullptr) << "an instance binds once";
    entry.reset();

    // A second instance can still bind with all roles and gets an editor view.
    auto* all = bind (*second, dc, 7);
    ASSERT_NE (all, nullptr);
    EXPECT_NE (all->editorViewInterface, nullptr);
}

TEST_F (AlignerPlugin, FactoryLookupFindsOnlyTheListedClassName)
{
    // Starting with a non-empty string shows that the empty text below was written by
    // `loadFactory`.
    juce::String error = "untouched";
    // The plug-in name is not the ARA class name, so this lookup finds nothing.
    EXPECT_FALSE (loadFactory ("Zarn Test Aligner", &error).isValid());
    EXPECT_TRUE (error.isEmpty()) << "a module without the class gives no error text";

    auto missing = *description;
    missing.fileOrIdentifier = folder.file ("Missing.vst3").getFullPathName();
    bool called = false;
    // A path to a bundle that does not exist gives an invalid factory with error text, still
    // through the callback before the call returns.
    arahost::createARAFactoryAsync (missing, [&] (arahost::ARAFactoryResult r)
    {
        called = true;
        EXPECT_FALSE (r.araFactory.isValid());
        EXPECT_TRUE (r.errorMessage.isNotEmpty());
    });
    EXPECT_TRUE (called);

    auto f = loadFactory ("Zarn Test AlignerAra");
    ASSERT_TRUE (f.isValid());
    // The factory found under "Zarn Test AlignerAra" reports "Zarn Test Aligner" as its plug-in
    // name.
    EXPECT_STREQ (f.get()->plugInName, "Zarn Test Aligner");
    EXPECT_STREQ (f.get()->manufacturerName, "Zarn");
    EXPECT_EQ (f.get()->analyzeableContentTypesCount, 0u);
}

TEST_F (AlignerPlugin, TeardownRunsCleanInBothOrders)
{
    for (bool instanceFirst : { true, false })
    {
        SCOPED_TRACE (instanceFirst ? "instance before document" : "document before instance");
        auto instance = createInstance();
        juce::AudioPluginInstance* instances[] = { instance.get() };
        auto session = std::make_unique<Session> (*this, factory, std::vector<juce::File> { folder.file ("dub.wav") }, 7, instances);
        ASSERT_TRUE (session->ready);
        TestPlayHead head;
        // One render of 2048 samples before teardown, so that teardown follows real use.
        renderOffline (*instance, head, 2048);
        auto* audio = session->controllers.audioAccess;
        // Registries and model objects go first in both orders; only the instance and the document
        // swap.
        session->clearGraph();

        if (instanceFirst)
        {
            instance.reset();
            session.reset();
        }
        else
        {
            // A document whose instance still lives: the instance is left unbound and plays silence.
            auto document = std::move (session->document);
            session.reset();
            (void) audio;
            document.reset();
            TestPlayHead later;
            const auto silent = renderOffline (*instance, later, 1024);
            EXPECT_EQ (*std::max_element (silent.begin(), silent.end()), 0.0f);
            instance.reset();
        }
    }
}

TEST_F (AlignerPlugin, RealTimeBlocksNeverWaitForTheAlignmentAndPlaySilenceUntilItIsReady)
{
    auto instance = createInstance();
    juce::AudioPluginInstance* instances[] = { instance.get() };
    // The final argument holds reads, so the alignment cannot finish before the first real-time
    // block.
    Session session (*this, factory, { folder.file ("dub.wav") }, 7, instances, true);
    ASSERT_TRUE (session.ready);
    // The counter is read from the bundle; a negative value means it cannot be read, so the
    // `ASSERT_GE` below stops the test.
    const auto notReady = [] { return zarn::test::testPlugInCounter (alignerBundle(), "realtimeBlocksNotReady"); };

    TestPlayHead head;
    prepareRealtime (*instance, head);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    const int before = notReady();
    ASSERT_GE (before, 0);
    const auto started = juce::Time::getMillisecondCounterHiRes();
    instance->processBlock (buffer, midi);
    // One second is the bound for "did not wait".
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 1000.0) << "a real-time block does not wait for the alignment";
    // Exactly one block is counted as not ready, and it played silence.
    EXPECT_EQ (notReady(), before + 1);
    EXPECT_EQ (buffer.getMagnitude (0, 0, 512), 0.0f);

    // Releasing reads lets the alignment finish. The loop then processes blocks until one no
    // longer raises the counter, with a 10 s timeout.
    session.controllers.audioAccess->holdReads (false);
    ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&]
    {
        const int now = notReady();
        buffer.clear();
        instance->processBlock (buffer, midi);
        return notReady() == now;
    }, 10000));

    // Ready: real time plays the Dub aligned, without touching the heap.
    const auto rendered = processOffline (*instance, head, length);
    EXPECT_LT (maxDifference (rendered, take, (size_t) (length - late150ms)), 1.0e-3f);
    if (zarn::test::AllocationCounter::isAvailable())
    {
        // JUCE's VST3 layers make their own heap calls per block; a block that
        // does not play shows how many.
        const auto count = [&] (bool playing)
        {
            // Position 4096 lies inside the region. The idle and playing blocks differ only in
            // `playing`, so any extra heap call is the plug-in's rendering.
            head.position = 4096;
            head.playing = playing;
            zarn::test::AllocationCounter heap;
            {
                zarn::test::AllocationCounter::Scope scope (heap);
                instance->processBlock (buffer, midi);
            }
            return heap.allocations();
        };
        const auto idle = count (false);
        EXPECT_EQ (count (true), idle) << "rendering adds no heap call to the block";
        // The last counted block played, so the buffer must hold sound.
        EXPECT_GT (buffer.getMagnitude (0, 0, 512), 0.0f);
    }
    finishOffline (*instance);
}
