// One initialised ARA factory per module and class, shared by every wrapper,
// document controller and thread, as the test plug-ins count it themselves.

#include "ara/TestHost.h"
#include "support/TestPlugInCounters.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace zarn::test::ara;
using zarn::test::testPlugInCounter;

namespace
{
constexpr double rate = 48000.0;

struct PlugIn
{
    const char* name;
    juce::File (*bundle)();
    juce::File (*other)();
};

const PlugIn plugIns[] {
    { "aligner", alignerBundle, editorBundle },
    { "editor", editorBundle, alignerBundle },
};

int initialisations (const juce::File& bundle) { return testPlugInCounter (bundle, "araInitialisations"); }
int initialiseCalls (const juce::File& bundle) { return testPlugInCounter (bundle, "araInitialiseCalls"); }

// Per-test fixture: SetUp loads each test module once and builds two descriptions per plug-in, one
// to create instances and one naming its ARA factory class, both at the plug-in's index in
// plugIns.
class ARAFactorySharing : public ::testing::Test
{
public:
    // SetUp pushes both descriptions in the order of plugIns, so the pointer arithmetic in the two
    // accessors below finds the entry for a given PlugIn.
    void SetUp() override
    {
        // Describing loads both modules through JUCE's VST3 host, which keeps
        // them loaded, so their counts stay readable after the last release.
        for (auto& p : plugIns)
        {
            // describe is given the fixture's format, which stays alive for
            // createInstanceFromDescription in the last test.
            auto d = describe (format, p.bundle());
            ASSERT_NE (d, nullptr) << p.bundle().getFullPathName();
            const auto classes = arahost::araMainFactoryClassNames (p.bundle());
            ASSERT_FALSE (classes.isEmpty());
            // A copy is renamed to the first ARA main factory class. The original keeps its own
            // name, because instances are still created from it.
            auto factory = *d;
            factory.name = classes[0];
            factoryDescriptions.push_back (factory);
            descriptions.push_back (std::move (d));
            // Fails when an earlier test leaked a factory reference, because every count below is
            // compared with zero as the starting point.
            ASSERT_EQ (initialisations (p.bundle()), 0) << p.name << ": a factory is still initialised from an earlier test";
        }
    }

    /** Names the plug-in's ARA factory class. */
    const juce::PluginDescription& descriptionOf (const PlugIn& p) const { return factoryDescriptions[(size_t) (&p - plugIns)]; }
    // p must be an element of plugIns itself, not a copy, or the index computed from &p - plugIns
    // is out of range.
    const juce::PluginDescription& instanceDescriptionOf (const PlugIn& p) const { return *descriptions[(size_t) (&p - plugIns)]; }

    // The callback captures result by reference. The wrapper returned is whatever it stored before
    // createARAFactoryAsync returned, and the tests check that with isValid().
    static arahost::ARAFactoryWrapper load (const juce::PluginDescription& d)
    {
        arahost::ARAFactoryWrapper result;
        arahost::createARAFactoryAsync (d, [&result] (arahost::ARAFactoryResult r) { result = std::move (r.araFactory); });
        return result;
    }

    juce::VST3PluginFormat format;
    std::vector<std::unique_ptr<juce::PluginDescription>> descriptions;
    std::vector<juce::PluginDescription> factoryDescriptions;
    Controllers controllers;
};
} // namespace

// For each plug-in, two loads share one factory pointer and one initialisation. Any copy keeps the
// factory alive, and the initialisation ends only when the last wrapper goes. A later load then
// counts a second initialise call.
TEST_F (ARAFactorySharing, WrappersOfOneFactoryShareOneInitialisationUntilTheLastGoes)
{
    for (auto& p : plugIns)
    {
        SCOPED_TRACE (p.name);
        const auto bundle = p.bundle();
        const int callsBefore = initialiseCalls (bundle);

        auto first = load (descriptionOf (p));
        auto second = load (descriptionOf (p));
        ASSERT_TRUE (first.isValid());
        EXPECT_EQ (first.get(), second.get());
        EXPECT_EQ (initialisations (bundle), 1);
        // initialiseCalls only grows. With callsBefore + 1, the second load reused the factory
        // instead of initialising it again.
        EXPECT_EQ (initialiseCalls (bundle), callsBefore + 1);
        EXPECT_EQ (initialisations (p.other()), 0) << "another module's factory is not touched";

        // The copy is taken before both originals are cleared, so the count can only reach zero at
        // the copy's release.
        auto copy = first;
        first = {};
        second = {};
        EXPECT_EQ (initialisations (bundle), 1) << "a copy still refers to it";
        copy = {};
        EXPECT_EQ (initialisations (bundle), 0);

        // After the last release the next wrapper initialises again.
        auto again = load (descriptionOf (p));
        EXPECT_EQ (initialisations (bundle), 1);
        // A second initialise call after the release shows that the release really ended the first
        // initialisation.
        EXPECT_EQ (initialiseCalls (bundle), callsBefore + 2);
    }
}

TEST_F (ARAFactorySharing, AShortLivedWrapperDroppedWhileADocumentLivesLeavesARAInitialised)
{
    for (auto& p : plugIns)
    {
        SCOPED_TRACE (p.name);
        const auto bundle = p.bundle();
        const int callsBefore = initialiseCalls (bundle);

        // The wrapper passed in is a temporary that ends with the statement, so afterwards only
        // the document refers to the factory.
        auto document = createDocument (load (descriptionOf (p)), controllers);
        ASSERT_NE (document, nullptr);
        EXPECT_EQ (initialisations (bundle), 1) << "the document holds the only reference";

        // What a plug-in scan does on its own thread while the document lives.
        std::thread scan ([&] { EXPECT_TRUE (load (descriptionOf (p)).isValid()); });
        scan.join();
        EXPECT_EQ (initialisations (bundle), 1);
        EXPECT_EQ (initialiseCalls (bundle), callsBefore + 1);

        // The plug-in still serves the document.
        auto& dc = document->getDocumentController();
        {
            // The musical context is made and destroyed inside the edit guard's scope. Succeeding
            // shows the factory still works for the document after the thread's wrapper went.
            arahost::ARAEditGuard edit (dc);
            const ARA::ARAMusicalContextProperties cp { sizeof (cp), "Zarn", 0, nullptr };
            arahost::ARAHostModel::MusicalContext context (nullptr, dc, cp);
            EXPECT_TRUE (context.isValid());
        }

        document.reset();
        EXPECT_EQ (initialisations (bundle), 0);
    }
}

// Three threads each load and drop 150 wrappers at once, checking the counter while holding their
// own wrapper. The test runs once with a document keeping the factory alive and once without.
TEST_F (ARAFactorySharing, ThreadsTakingAndDroppingWrappersAtOnceNeverInitialiseTwice)
{
    struct Case
    {
        const char* name;
        bool documentLives;
    };
    for (auto& c : { Case { "while a document lives", true }, Case { "with nothing else holding it", false } })
    {
        SCOPED_TRACE (c.name);
        const auto& p = plugIns[0];
        const auto bundle = p.bundle();
        const int callsBefore = initialiseCalls (bundle);

        std::unique_ptr<arahost::ARAHostDocumentController> document;
        if (c.documentLives)
        {
            document = createDocument (load (descriptionOf (p)), controllers);
            ASSERT_NE (document, nullptr);
        }

        // Each holder sees exactly one initialisation while it holds a wrapper.
        std::atomic<int> wrongCounts { 0 }, missing { 0 };
        const auto churn = [&]
        {
            for (int i = 0; i < 150; ++i)
            {
                auto wrapper = load (descriptionOf (p));
                if (! wrapper.isValid())
                    ++missing;
                // While this thread holds a wrapper the count must be exactly 1. If it reads 0, a
                // release ended the initialisation under a live holder; if it reads 2, two
                // initialisations overlapped.
                if (initialisations (bundle) != 1)
                    ++wrongCounts;
            }
        };
        std::thread scanA (churn), scanB (churn);
        churn(); // the message thread joins in
        scanA.join();
        scanB.join();

        EXPECT_EQ (missing.load(), 0);
        EXPECT_EQ (wrongCounts.load(), 0);
        // Without a document, every holder may let go between iterations, so initialise can
        // rightly run many times and only the end count is checked.
        if (c.documentLives)
        {
            EXPECT_EQ (initialiseCalls (bundle), callsBefore + 1);
            EXPECT_EQ (initialisations (bundle), 1);
        }
        document.reset();
        EXPECT_EQ (initialisations (bundle), 0);
    }
}

// For each plug-in, an instance bound to a document is torn down with the document first and then
// with the instance first. The factory must stay initialised until both the owner's wrapper and
// the document are gone.
TEST_F (ARAFactorySharing, ABoundInstanceAndItsDocumentCanGoInEitherOrder)
{
    struct Case
    {
        const char* name;
        bool controllerFirst;
    };
    zarn::test::TemporaryFolder folder;
    // 24000 samples at 48000 Hz give a half-second take.
    writeWav (folder.file ("take.wav"), makeTake (24000, rate), rate);

    for (auto& p : plugIns)
        for (auto& c : { Case { "controller first", true }, Case { "instance first", false } })
        {
            SCOPED_TRACE (juce::String (p.name) + ", " + c.name);
            const auto bundle = p.bundle();

            // The instance's owner holds a factory reference beside it, as the
            // ALIGN and EDIT hosts do; the document holds its own.
            struct Owner
            {
                arahost::ARAFactoryWrapper factory;
                std::unique_ptr<juce::AudioPluginInstance> instance;
            } owner;
            // The owner's wrapper and the document each hold a reference, so either one alone
            // keeps the count at 1.
            owner.factory = load (descriptionOf (p));
            ASSERT_TRUE (owner.factory.isValid());
            auto document = createDocument (owner.factory, controllers);
            ASSERT_NE (document, nullptr);
            auto& dc = document->getDocumentController();

            juce::String error;
            // The instance comes from the instance description; the ARA class name in the factory
            // description is used only for factory loading.
            owner.instance = format.createInstanceFromDescription (instanceDescriptionOf (p), rate, 512, error);
            ASSERT_NE (owner.instance, nullptr) << error;

            std::unique_ptr<arahost::ARAHostModel::MusicalContext> context;
            std::unique_ptr<Track> track;
            {
                arahost::ARAEditGuard edit (dc);
                const ARA::ARAMusicalContextProperties cp { sizeof (cp), "Zarn", 0, nullptr };
                context = std::make_unique<arahost::ARAHostModel::MusicalContext> (nullptr, dc, cp);
                track = std::make_unique<Track> (dc, *context, folder.file ("take.wav"), "take", 0);
            }
            const ARA::ARAPlugInExtensionInstance* bound = nullptr;
            {
                // The entry point is used only in this block. Comparing its factory with the
                // owner's shows the instance and the document share one factory.
                auto entry = arahost::queryPlugInEntryPoint (arahost::getVST3Component (*owner.instance));
                ASSERT_TRUE (entry);
                EXPECT_EQ (entry->getFactory(), owner.factory.get());
                bound = entry->bindToDocumentControllerWithRoles (dc.getRef(), 7, 7);
            }
            ASSERT_NE (bound, nullptr);
            using Registry = arahost::ARAHostModel::PlaybackRegionRegistry<ARA::Host::PlaybackRenderer>;
            // The region is added to the bound instance's playback renderer and rendered once. The
            // registry is reset before teardown, so only the binding links the instance to the
            // document.
            auto playback = std::make_unique<Registry> (arahost::ARAHostModel::PlugInExtensionInstance (bound).getPlaybackRendererInterface());
            playback->add (*track->region);
            TestPlayHead head;
            renderOffline (*owner.instance, head, 2048);
            playback.reset();

            // The track and the musical context must go inside an edit guard while the document
            // controller still exists. Only after that is the document destroyed.
            const auto destroyDocument = [&]
            {
                {
                    arahost::ARAEditGuard edit (dc);
                    track.reset();
                    context.reset();
                }
                document.reset();
            };

            if (c.controllerFirst)
            {
                destroyDocument();
                EXPECT_EQ (initialisations (bundle), 1);
                // Rendering after the document is gone checks that the instance does not depend on
                // the binding to process audio.
                renderOffline (*owner.instance, head, 1024); // an unbound instance still processes
                owner.instance.reset();
                // The owner's factory reference keeps the count at 1 after the instance goes. Only
                // clearing that reference can bring the count to zero.
                EXPECT_EQ (initialisations (bundle), 1);
                owner.factory = {};
            }
            else
            {
                // Here the owner lets go of everything first, so the document's own reference
                // alone must hold the initialisation.
                owner.instance.reset();
                owner.factory = {};
                EXPECT_EQ (initialisations (bundle), 1) << "the document still refers to it";
                destroyDocument();
            }
            EXPECT_EQ (initialisations (bundle), 0);
        }
}
