/*
 * Exercises ARAHost, which looks up an ARA factory for a VST3 plug-in, creates a main instance and
 * any number of extra instances for added Dubs, wires each to its own SimplePlayHead, and reports
 * each outcome as a status sentence. Each fixture test first resolves a PluginDescription of the
 * test aligner bundle through a VST3PluginFormat, then drives the host through creation,
 * replacement, failure and shutdown. The main instance must exist before extra ones can be made.
 * Instances that go with a shut-down host are destroyed on a later message-loop turn, so several
 * tests pump the loop with runMessageLoopUntil before checking counters or recorded reads.
 */
#include "align/ARAHost.h"
#include "ara/TestHost.h"
#include "support/TestSupport.h"
#include "support/TestPlugInCounters.h"

#include <gtest/gtest.h>

using zarn::align::ARAHost;

namespace
{
// Holds the format and the description that every fixture test builds on; tests copy the
// description to make variants with another name or module path.
class ARAHostTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        description = zarn::test::ara::describe (format, zarn::test::ara::alignerBundle());
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test ever
        // dereferences a null description.
        ASSERT_NE (description, nullptr);
    }

    juce::VST3PluginFormat format;
    std::unique_ptr<juce::PluginDescription> description;
};
} // namespace

// The table pins the candidate order: the plain name, the name with Ara appended, then the name
// cut after its last VST with Ara appended. The vst 3 case shows the match ignores case, and "A
// VST B VST3" cuts at the second VST, giving "A VST B VSTAra". A name without VST repeats the
// second candidate, so every case here yields three entries.
TEST (ARAHostCandidates, FollowTheNameThenAraThenTheNameUpToItsLastVST)
{
    struct Case
    {
        const char* name;
        std::vector<const char*> expected;
    };
    const Case cases[] {
        { "VocAlign Ultra", { "VocAlign Ultra", "VocAlign UltraAra", "VocAlign UltraAra" } }, // no " VST": tried twice
        { "Aligner VST3", { "Aligner VST3", "Aligner VST3Ara", "Aligner VSTAra" } },
        { "Aligner vst 3", { "Aligner vst 3", "Aligner vst 3Ara", "Aligner vstAra" } },
        { "A VST B VST3", { "A VST B VST3", "A VST B VST3Ara", "A VST B VSTAra" } },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto candidates = ARAHost::factoryCandidates (c.name);
        // Sizes are compared with ASSERT first so the indexing loop below never runs past
        // expected; the cast matches the int size of the returned array.
        ASSERT_EQ (candidates.size(), (int) c.expected.size());
        for (int i = 0; i < candidates.size(); ++i)
            EXPECT_EQ (candidates[i], juce::String (c.expected[(size_t) i]));
    }
}

// The test plug-in's factory is found only under its name plus Ara, the second candidate. The test
// then checks that the plug-in's own entry point hands out the very factory the host holds, and
// that two failure paths both drop the factory: a name none of whose candidates has a factory, and
// a module path that does not exist.
TEST_F (ARAHostTest, FindsAFactoryNamedAfterThePlugInPlusAraOnTheSecondCandidate)
{
    ARAHost host;
    ASSERT_TRUE (host.createFactory (*description));
    EXPECT_TRUE (host.hasFactory());
    EXPECT_EQ (host.getStatus(), "ARA factory created.\nPlugin: Zarn Test Aligner\nManufacturer: Zarn\nFactory ID: org.zarn.testplugins.aligner.factory");

    // The factory is the one the plug-in's instances bind with.
    ASSERT_TRUE (host.createInstance (*description, 48000.0));
    // The entry point is queried through the instance's VST3 component; its factory pointer must
    // equal the host's, so documents built on the host's factory match what this instance binds
    // with.
    auto entry = arahost::queryPlugInEntryPoint (arahost::getVST3Component (*host.getInstance()));
    ASSERT_TRUE (entry);
    EXPECT_EQ (entry->getFactory(), host.getFactory().get());
    // The entry point is dropped here, before createFactory is called again on the same host.
    entry.reset();

    // With the VST3 suffix, all three candidates miss; the status names only the last one tried,
    // and the failed lookup also clears the factory made above.
    auto other = *description;
    other.name = "Zarn Test Aligner VST3";
    EXPECT_FALSE (host.createFactory (other));
    EXPECT_FALSE (host.hasFactory());
    EXPECT_EQ (host.getStatus(), "No ARA factory for class \"Zarn Test Aligner VSTAra\".");

    // A missing module fails before any class is looked up; only the opening of the status is
    // fixed, since the rest carries the path.
    auto missing = *description;
    missing.fileOrIdentifier = "/nonexistent/Gone.vst3";
    EXPECT_FALSE (host.createFactory (missing));
    EXPECT_TRUE (host.getStatus().startsWith ("The plug-in module ")) << host.getStatus();
}

namespace
{
/** An instance that reads its play head while it is destroyed, as a plug-in
    may; it records what it read (-2 when it had no play head any more). */
class PlayHeadReadingInstance : public juce::AudioPluginInstance
{
public:
    explicit PlayHeadReadingInstance (std::vector<juce::int64>& readsToUse) : reads (readsToUse) {}
    // Because reads refers to the test's vector, that vector must outlive every instance,
    // including those destroyed on a later message-loop turn. A head with a position but no sample
    // time records -1.
    ~PlayHeadReadingInstance() override
    {
        if (auto* head = getPlayHead())
        {
            if (auto position = head->getPosition())
                reads.push_back (position->getTimeInSamples().orFallback (-1));
        }
        else
            reads.push_back (-2);
    }

    // The remaining overrides are do-nothing stubs that AudioPluginInstance requires, so the host
    // can create and prepare this instance without loading any module.
    void fillInPluginDescription (juce::PluginDescription& d) const override { d.name = getName(); }
    const juce::String getName() const override { return "Reader"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    std::vector<juce::int64>& reads;
};
} // namespace

// The instance creator is swapped for one that makes PlayHeadReadingInstance, and the extra
// instances are then sent through three teardown paths. Each destroyed instance must read the
// value its own play head held, which proves the head was still attached when the instance died.
TEST_F (ARAHostTest, EveryInstanceIsDestroyedWhileItsPlayHeadStillLives)
{
    std::vector<juce::int64> reads;
    ARAHost host;
    // The creator ignores the description, rate and block size it is given, so no plug-in module
    // is loaded for these instances.
    host.setInstanceCreator ([&] (auto&, double, int, juce::String&) { return std::make_unique<PlayHeadReadingInstance> (reads); });

    // Each way the extra instances go: replaced, cleared by a failure, destroyed with the main one.
    const auto withHeadsAt = [&] (int count, juce::int64 base)
    {
        // Clearing first leaves in reads only what the next teardown records. Extra play head i
        // gets base + i, so base 10 and count 3 give 10, 11 and 12.
        reads.clear();
        for (int i = 0; i < count; ++i)
            host.getExtraPlayHead (i)->position = base + i;
    };
    ASSERT_TRUE (host.createInstance (*description, 48000.0));
    host.getPlayHead()->position = 100;
    ASSERT_TRUE (host.createExtraInstances (*description, 48000.0, 3));
    withHeadsAt (3, 10);
    // Asking for two where three exist destroys all three old instances, the third included, so
    // all of 10, 11 and 12 are read before the new pair exists.
    ASSERT_TRUE (host.createExtraInstances (*description, 48000.0, 2));
    // The order of destruction is not what is checked, so the reads are sorted before the
    // comparison.
    std::sort (reads.begin(), reads.end());
    EXPECT_EQ (reads, (std::vector<juce::int64> { 10, 11, 12 }));

    withHeadsAt (2, 20);
    int calls = 0;
    host.setInstanceCreator ([&] (auto&, double, int, juce::String&)
    {
        // The creator fails on its second call, so one new instance is made and the next comes
        // back null, which makes createExtraInstances return false.
        return ++calls == 2 ? nullptr : std::make_unique<PlayHeadReadingInstance> (reads);
    });
    EXPECT_FALSE (host.createExtraInstances (*description, 48000.0, 3));
    // Only the first two entries are sorted, since the two replaced instances may go in either
    // order but the new one must come last. The min keeps the sort range valid if fewer than two
    // reads arrived.
    std::sort (reads.begin(), reads.begin() + std::min<std::ptrdiff_t> (2, (std::ptrdiff_t) reads.size()));
    EXPECT_EQ (reads, (std::vector<juce::int64> { 20, 21, 0 })) << "the two replaced, then the new one made before the failure";

    host.setInstanceCreator ([&] (auto&, double, int, juce::String&) { return std::make_unique<PlayHeadReadingInstance> (reads); });
    ASSERT_TRUE (host.createExtraInstances (*description, 48000.0, 2));
    withHeadsAt (2, 30);
    // Shutdown does not destroy the remaining instances at once, as the empty reads right after
    // shows; when they go later they read -2 because their play heads are already gone.
    host.shutdown();
    // Those that go with the host outlive this turn of the message loop, let go of their
    // play heads (which go at once) first.
    EXPECT_TRUE (reads.empty());
    // The message loop is pumped for up to 5000 ms, until all three destructors have recorded a
    // read.
    ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return reads.size() == 3; }, 5000)) << reads.size();
    EXPECT_EQ (reads, (std::vector<juce::int64> { -2, -2, -2 }));
}

// The plug-in's ARA initialisations are counted through a counter exposed by the test bundle. Two
// hosts sharing one factory, with instances bound to a document, must hold the count at exactly
// one until both the document and the host's deferred instance teardown are gone, whichever goes
// first.
TEST_F (ARAHostTest, ItsInstancesKeepTheFactoryInitialisedInEitherTeardownOrder)
{
    const auto bundle = zarn::test::ara::alignerBundle();
    const auto initialisations = [&] { return zarn::test::testPlugInCounter (bundle, "araInitialisations"); };
    ASSERT_EQ (initialisations(), 0);

    for (bool documentFirst : { true, false })
    {
        SCOPED_TRACE (documentFirst ? "document first" : "host first");
        ARAHost host;
        ASSERT_TRUE (host.createFactory (*description));
        ASSERT_TRUE (host.createInstance (*description, 48000.0));
        ASSERT_TRUE (host.createExtraInstances (*description, 48000.0, 1));

        zarn::test::ara::Controllers controllers;
        auto document = zarn::test::ara::createDocument (host.getFactory(), controllers);
        ASSERT_NE (document, nullptr);
        // Both the main and the extra instance are bound to the document, so the factory has users
        // outside the host before either teardown order runs.
        for (auto* instance : { host.getInstance(), host.getExtraInstance (0) })
        {
            auto entry = arahost::queryPlugInEntryPoint (arahost::getVST3Component (*instance));
            ASSERT_TRUE (entry);
            ASSERT_NE (entry->bindToDocumentControllerWithRoles (document->getDocumentController().getRef(), 7, 7), nullptr);
        }

        // A short-lived lookup, as a plug-in scan makes, shares the factory and changes nothing.
        const int callsBefore = zarn::test::testPlugInCounter (bundle, "araInitialiseCalls");
        // A second host for the same description gets the same factory pointer and makes no extra
        // initialise call, and its shutdown leaves the count at one while the first host still
        // uses the factory.
        ARAHost scan;
        ASSERT_TRUE (scan.createFactory (*description));
        EXPECT_EQ (scan.getFactory().get(), host.getFactory().get());
        scan.shutdown();
        EXPECT_EQ (initialisations(), 1);
        EXPECT_EQ (zarn::test::testPlugInCounter (bundle, "araInitialiseCalls"), callsBefore);

        // In document-first order the document goes, then the main instance, then the host;
        // otherwise the host shuts down while the document still refers to the factory.
        if (documentFirst)
        {
            document.reset();
            EXPECT_EQ (initialisations(), 1);
            host.destroyInstance();
            EXPECT_EQ (initialisations(), 1) << "the host keeps its factory";
            host.shutdown();
        }
        else
        {
            host.shutdown();
            EXPECT_EQ (initialisations(), 1) << "the document still refers to it";
            document.reset();
        }
        // The instances go on a later turn of the message loop, and the factory with them.
        EXPECT_EQ (initialisations(), 1);
        // In either order the count reaches zero only after the message loop has run the deferred
        // destruction of the instances.
        EXPECT_TRUE (zarn::test::runMessageLoopUntil ([&] { return initialisations() == 0; }, 5000));
    }
}

// A zero sample rate is refused before any instance is made. A valid rate gives an instance at
// that rate, prepared with a 512-sample block and wired to the host's play head.
TEST_F (ARAHostTest, CreatesAndPreparesTheMainInstanceWithItsOwnPlayHead)
{
    ARAHost host;
    EXPECT_FALSE (host.createInstance (*description, 0.0));
    EXPECT_EQ (host.getStatus(), "A valid audio sample rate is required before creating VocAlign.");
    EXPECT_FALSE (host.hasInstance());

    ASSERT_TRUE (host.createInstance (*description, 48000.0));
    EXPECT_EQ (host.getStatus(), "Plugin instance created.\nName: Zarn Test Aligner\nSample rate: 48000 Hz");
    EXPECT_EQ (host.getInstance()->getPlayHead(), host.getPlayHead());
    EXPECT_EQ (host.getInstance()->getSampleRate(), 48000.0);
    EXPECT_EQ (host.getInstance()->getBlockSize(), 512);

    // The play head reports 96000 samples at 48000 Hz as 2.0 seconds. Tempo, time signature, PPQ
    // and loop points are left empty rather than filled with defaults.
    auto* head = host.getPlayHead();
    head->position = 96000;
    head->playing = true;
    const auto position = head->getPosition();
    ASSERT_TRUE (position.hasValue());
    EXPECT_EQ (*position->getTimeInSamples(), 96000);
    EXPECT_DOUBLE_EQ (*position->getTimeInSeconds(), 2.0);
    EXPECT_TRUE (position->getIsPlaying());
    EXPECT_FALSE (position->getBpm().hasValue());
    EXPECT_FALSE (position->getTimeSignature().hasValue());
    EXPECT_FALSE (position->getPpqPosition().hasValue());
    EXPECT_FALSE (position->getLoopPoints().hasValue());

    // A plain instance failure keeps the format's text, or says so.
    host.setInstanceCreator ([] (auto&, double, int, juce::String& error) { error = {}; return std::unique_ptr<juce::AudioPluginInstance>(); });
    // The creator returns null with an empty error, so the status falls back to a generic
    // sentence; the failure also leaves no instance, even though one existed before the call.
    EXPECT_FALSE (host.createInstance (*description, 48000.0));
    EXPECT_EQ (host.getStatus(), "VST3 instance could not be created.");
    EXPECT_FALSE (host.hasInstance());
}

// Extra instances need the main one first. Seven extras leave the status unchanged, and each extra
// instance and play head is distinct from the main ones, while out-of-range indexes give null. A
// negative count fails and leaves none, a count of zero succeeds and leaves none, and
// prepareProcessing re-rates both the main instance and its play head.
TEST_F (ARAHostTest, ExtraInstancesServeDubsTwoToEightEachWithItsOwnPlayHead)
{
    ARAHost host;
    EXPECT_FALSE (host.createExtraInstances (*description, 48000.0, 1));
    EXPECT_EQ (host.getStatus(), "Create the editor instance before the instances for added Dubs.");

    ASSERT_TRUE (host.createInstance (*description, 48000.0));
    const auto created = host.getStatus();
    ASSERT_TRUE (host.createExtraInstances (*description, 48000.0, 7));
    EXPECT_EQ (host.getStatus(), created);
    ASSERT_EQ (host.getExtraInstanceCount(), 7);
    for (int i = 0; i < 7; ++i)
    {
        ASSERT_NE (host.getExtraInstance (i), nullptr);
        EXPECT_NE (host.getExtraInstance (i), host.getInstance());
        EXPECT_EQ (host.getExtraInstance (i)->getPlayHead(), host.getExtraPlayHead (i));
        EXPECT_NE (host.getExtraPlayHead (i), host.getPlayHead());
    }
    EXPECT_EQ (host.getExtraInstance (-1), nullptr);
    EXPECT_EQ (host.getExtraInstance (7), nullptr);

    EXPECT_FALSE (host.createExtraInstances (*description, 48000.0, -1));
    EXPECT_EQ (host.getExtraInstanceCount(), 0);
    ASSERT_TRUE (host.createExtraInstances (*description, 48000.0, 2));
    ASSERT_TRUE (host.createExtraInstances (*description, 48000.0, 0));
    EXPECT_EQ (host.getExtraInstanceCount(), 0);

    ASSERT_TRUE (host.prepareProcessing (44100.0, 256));
    EXPECT_EQ (host.getInstance()->getSampleRate(), 44100.0);
    EXPECT_EQ (host.getPlayHead()->sampleRate, 44100.0);
}

// The third creator call is the third extra instance. Extras start at Dub 2, so that call is Dub
// 4. The creator's error text is appended to the status, every extra instance made so far is
// dropped, and the main instance survives.
TEST_F (ARAHostTest, AFailedThirdExtraInstanceLeavesNoneAndNamesDubFour)
{
    ARAHost host;
    ASSERT_TRUE (host.createInstance (*description, 48000.0));

    int calls = 0;
    // A separate format makes real instances for the calls that are not made to fail.
    juce::VST3PluginFormat vst3;
    host.setInstanceCreator ([&] (const juce::PluginDescription& d, double rate, int block, juce::String& error)
    {
        if (++calls == 3)
        {
            error = "Out of licences.";
            return std::unique_ptr<juce::AudioPluginInstance>();
        }
        return vst3.createInstanceFromDescription (d, rate, block, error);
    });
    EXPECT_FALSE (host.createExtraInstances (*description, 48000.0, 5));
    EXPECT_EQ (host.getStatus(), "The instance for Dub 4 could not be created. Out of licences.");
    EXPECT_EQ (host.getExtraInstanceCount(), 0);
    EXPECT_TRUE (host.hasInstance());
}

// With no instance, prepareProcessing fails outright. A zero block size and a zero rate are each
// refused without changing the status or the instance's prepared block size of 512.
TEST_F (ARAHostTest, PrepareProcessingWithBlockSizeZeroChangesNothing)
{
    ARAHost host;
    EXPECT_FALSE (host.prepareProcessing (48000.0, 512)) << "no instance";
    ASSERT_TRUE (host.createInstance (*description, 48000.0));
    const auto status = host.getStatus();
    EXPECT_FALSE (host.prepareProcessing (48000.0, 0));
    EXPECT_FALSE (host.prepareProcessing (0.0, 512));
    EXPECT_EQ (host.getStatus(), status);
    EXPECT_EQ (host.getInstance()->getBlockSize(), 512);
}

// Creating a factory on a host that already has instances destroys all of them. Shutdown then
// drops both factory and instance but keeps the last status sentence.
TEST_F (ARAHostTest, CreatingAFactoryDestroysTheInstancesAndShutdownDropsEverything)
{
    ARAHost host;
    ASSERT_TRUE (host.createInstance (*description, 48000.0));
    ASSERT_TRUE (host.createExtraInstances (*description, 48000.0, 2));
    ASSERT_TRUE (host.createFactory (*description));
    EXPECT_FALSE (host.hasInstance());
    EXPECT_EQ (host.getExtraInstanceCount(), 0);

    ASSERT_TRUE (host.createInstance (*description, 48000.0));
    const auto status = host.getStatus();
    host.shutdown();
    EXPECT_FALSE (host.hasFactory());
    EXPECT_FALSE (host.hasInstance());
    EXPECT_EQ (host.getStatus(), status) << "shutdown keeps the last sentence";
}
