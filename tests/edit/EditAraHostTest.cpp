/*
 * Exercises EditAraHost's loading of ARA plug-in bundles and the helpers it is built from. The
 * tests cover the order in which factory names are tried, and loading, replacing and unloading a
 * bundle along with the status text each step leaves. They check that missing bundles, unloadable
 * bundles and bundles without an ARA factory are refused. They also check how long a shared
 * factory stays initialised when a host and a document are torn down in either order. The last
 * tests check the shared audio format registry and the play head that turns sample positions into
 * quarters, bars and seconds.
 */
#include "edit/EditAraHost.h"
#include "ara/TestHost.h"
#include "support/RegionTestSupport.h"
#include "support/TestPlugInCounters.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using zarnedit::EditAraHost;
namespace edit_ara = zarnedit::edit_ara;

// The preferred name, when not empty, comes first. Each description then adds itself and itself
// with "Ara", and a description containing "VST3" also adds the form ending in "VSTAra". Any
// candidate already in the list is skipped.
TEST (EditAraHostCandidates, PreferredNameFirstThenEachDescriptionWithoutRepeats)
{
    struct Case
    {
        const char* preferred;
        juce::StringArray names;
        juce::StringArray expected;
    };
    // A repeated description adds nothing. The last case keeps both spellings of one name, so
    // repeats are found by exact, case-sensitive comparison.
    const Case cases[] {
        { "", { "Editor" }, { "Editor", "EditorAra" } }, // no " VST": the third equals the second
        { "EditorARA", { "Editor VST3" }, { "EditorARA", "Editor VST3", "Editor VST3Ara", "Editor VSTAra" } },
        { "Editor", { "Editor", "Editor" }, { "Editor", "EditorAra" } },
        { "", { "editor vst3", "Editor VST3" }, { "editor vst3", "editor vst3Ara", "editor vstAra", "Editor VST3", "Editor VST3Ara", "Editor VSTAra" } },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.names.joinIntoString (","));
        EXPECT_EQ (EditAraHost::factoryCandidates (c.preferred, c.names), c.expected);
    }
}

TEST (EditAraHost, LoadsAnEditorWhoseFactoryIsNamedAfterThePlugIn)
{
    EditAraHost host;
    EXPECT_EQ (host.getStatus(), "Idle.");
    // The arguments are the bundle, the sample rate and a preferred factory name. An empty name
    // leaves the search to the plug-in's own descriptions.
    ASSERT_TRUE (host.loadPlugin (zarn::test::ara::editorBundle(), 48000.0, {})) << host.getStatus();
    EXPECT_EQ (host.getStatus(), "Loaded Zarn Test Editor (1.0.0).");
    EXPECT_EQ (host.getPluginName(), "Zarn Test Editor");
    EXPECT_TRUE (host.hasPlugin());
    EXPECT_FALSE (host.hasSession());

    auto& impl = host.getImpl();
    ASSERT_NE (impl.instance, nullptr);
    // The loaded instance reads its transport from the host's own play head, and the rate given to
    // loadPlugin is kept.
    EXPECT_EQ (impl.instance->getPlayHead(), impl.playHead.get());
    EXPECT_EQ (impl.bundleFile, zarn::test::ara::editorBundle());
    EXPECT_EQ (impl.sampleRate, 48000.0);

    // Unloading drops the factory and the bundle path, and the plug-in name reads empty again.
    host.unloadPlugin();
    EXPECT_EQ (host.getStatus(), "Plug-in unloaded.");
    EXPECT_FALSE (host.hasPlugin());
    EXPECT_TRUE (host.getPluginName().isEmpty());
    EXPECT_FALSE (impl.factory.isValid());
    EXPECT_EQ (impl.bundleFile, juce::File());
}

TEST (EditAraHost, FindsAFactoryNamedAfterThePlugInPlusAraAndHonoursThePreferredName)
{
    // Both an empty preferred name and the plug-in's name with "Ara" find the Aligner's factory.
    for (const char* preferred : { "", "Zarn Test AlignerAra" })
    {
        SCOPED_TRACE (preferred);
        EditAraHost host;
        ASSERT_TRUE (host.loadPlugin (zarn::test::ara::alignerBundle(), 44100.0, preferred)) << host.getStatus();
        EXPECT_EQ (host.getStatus(), "Loaded Zarn Test Aligner (1.0.0).");
    }
}

TEST (EditAraHost, LoadingAnotherBundleReplacesThePlugInAndItsFactory)
{
    EditAraHost host;
    ASSERT_TRUE (host.loadPlugin (zarn::test::ara::editorBundle(), 48000.0, {}));
    ASSERT_EQ (host.getImpl().instance->getName(), "Zarn Test Editor");
    ASSERT_TRUE (host.loadPlugin (zarn::test::ara::alignerBundle(), 48000.0, {}));
    // The instance is compared by what it is: a new one may take the old one's address.
    ASSERT_NE (host.getImpl().instance, nullptr);
    EXPECT_EQ (host.getImpl().instance->getName(), "Zarn Test Aligner");
    EXPECT_EQ (host.getPluginName(), "Zarn Test Aligner");
    EXPECT_STREQ (host.getImpl().factory.get()->plugInName, "Zarn Test Aligner");

    // The same bundle again keeps its factory.
    const auto* factory = host.getImpl().factory.get();
    ASSERT_TRUE (host.loadPlugin (zarn::test::ara::alignerBundle(), 48000.0, {}));
    // Loading the bundle that is already loaded keeps the same factory object rather than making a
    // new one.
    EXPECT_EQ (host.getImpl().factory.get(), factory);
}

TEST (EditAraHost, RefusesMissingAndUnloadableBundles)
{
    zarn::test::TemporaryFolder folder;
    EditAraHost host;
    const auto missing = folder.file ("Gone.vst3");
    EXPECT_FALSE (host.loadPlugin (missing, 48000.0, {}));
    // A missing bundle is reported with its full path, while an unreadable one is named by its
    // file name only.
    EXPECT_EQ (host.getStatus(), "Plug-in bundle not found: " + missing.getFullPathName());

    const auto broken = folder.file ("Broken.vst3");
    // A bundle folder with the expected layout whose module is plain text, so no VST3 description
    // can be read from it.
    ASSERT_TRUE (broken.getChildFile ("Contents/x86_64-linux").createDirectory());
    ASSERT_TRUE (broken.getChildFile ("Contents/x86_64-linux/Broken.so").replaceWithText ("not a module"));
    EXPECT_FALSE (host.loadPlugin (broken, 48000.0, {}));
    EXPECT_EQ (host.getStatus(), "No VST3 description in Broken.vst3. The plug-in may be broken or not loadable by this host.");
    EXPECT_FALSE (host.hasPlugin());
    EXPECT_FALSE (host.getImpl().factory.isValid());
}

TEST (EditAraHost, SaysSoWhenTheBundleOffersNoARAFactory)
{
    zarn::test::RealRegionLock realRegion; // scanning makes an instance of the Bridge
    const juce::File bridge (ZARN_EDIT_BRIDGE_BUNDLE);
    ASSERT_TRUE (bridge.isDirectory()) << bridge.getFullPathName();

    EditAraHost host;
    // The bridge is a VST3 plug-in that offers no ARA factory, so loading fails even with its own
    // name preferred, and nothing stays loaded.
    EXPECT_FALSE (host.loadPlugin (bridge, 48000.0, "Zarn EDIT Bridge"));
    EXPECT_EQ (host.getStatus(), "No ARA factory for Zarn EDIT Bridge.vst3: The plug-in module offers no ARA factory.");
    EXPECT_FALSE (host.hasPlugin());
    EXPECT_FALSE (host.getImpl().factory.isValid());
    EXPECT_TRUE (host.getPluginName().isEmpty());
}

TEST (EditAraHost, ItsInstanceKeepsTheFactoryInitialisedInEitherTeardownOrder)
{
    // The test plug-in counts ARA initialise calls and live initialisations. A load initialises
    // the factory once, and it stays initialised while anything still refers to it.
    const auto bundle = zarn::test::ara::editorBundle();
    const auto counter = [&] (const char* name) { return zarn::test::testPlugInCounter (bundle, name); };

    for (bool documentFirst : { true, false })
    {
        SCOPED_TRACE (documentFirst ? "document first" : "host first");
        EditAraHost host;
        ASSERT_TRUE (host.loadPlugin (bundle, 48000.0, {})) << host.getStatus();
        ASSERT_EQ (counter ("araInitialisations"), 1);

        auto& impl = host.getImpl();
        zarn::test::ara::Controllers controllers;
        auto document = zarn::test::ara::createDocument (impl.factory, controllers);
        ASSERT_NE (document, nullptr);
        {
            // Binding the instance's ARA entry point to the document makes the document and the
            // instance users of the same factory.
            auto entry = arahost::queryPlugInEntryPoint (arahost::getVST3Component (*impl.instance));
            ASSERT_TRUE (entry);
            ASSERT_NE (entry->bindToDocumentControllerWithRoles (document->getDocumentController().getRef(), 7, 7), nullptr);
        }

        // A second host of the same plug-in, as a scan would make, shares the factory.
        const int calls = counter ("araInitialiseCalls");
        {
            EditAraHost other;
            ASSERT_TRUE (other.loadPlugin (bundle, 48000.0, {}));
            EXPECT_EQ (other.getImpl().factory.get(), impl.factory.get());
        }
        EXPECT_EQ (counter ("araInitialiseCalls"), calls);
        EXPECT_EQ (counter ("araInitialisations"), 1);

        // Either order keeps the initialisation until both the document and the host have let go
        // of it.
        if (documentFirst)
        {
            document.reset();
            host.closeSession();
            EXPECT_EQ (counter ("araInitialisations"), 1) << "the factory stays until unloadPlugin";
            host.unloadPlugin();
        }
        else
        {
            host.unloadPlugin();
            EXPECT_EQ (counter ("araInitialisations"), 1) << "the document still refers to it";
            document.reset();
        }
        // The closed session's instance goes on a later turn of the message loop, and the
        // factory with it.
        EXPECT_EQ (counter ("araInitialisations"), 1);
        EXPECT_TRUE (zarn::test::runMessageLoopUntil ([&] { return counter ("araInitialisations") == 0; }, 5000));
    }
}

TEST (EditAraFormats, RegistersTheBasicFormatsOnce)
{
    // formats() hands back one shared manager, with four basic formats registered, among them WAV
    // and FLAC.
    auto& first = edit_ara::formats();
    auto& again = edit_ara::formats();
    EXPECT_EQ (&first, &again);
    EXPECT_EQ (first.getNumKnownFormats(), 4);
    EXPECT_NE (first.findFormatForFileExtension (".wav"), nullptr);
    EXPECT_NE (first.findFormatForFileExtension (".flac"), nullptr);
}

TEST (EditAraPlayHead, ReportsPositionTempoBarsAndLoopInQuarters)
{
    // A default MusicalTiming holds 120 BPM and a denominator of 4, which applyTiming keeps when
    // given a zero tempo and a negative denominator.
    edit_ara::MusicalTiming timing;
    edit_ara::applyTiming (timing, 0.0, 3, -1); // keeps 120 BPM and the denominator
    EXPECT_EQ (timing.bpm, 120.0);
    EXPECT_EQ (timing.numerator, 3);
    EXPECT_EQ (timing.denominator, 4);
    // At 48 kHz and 120 BPM a quarter lasts 48000 * 60 / 120 = 24000 samples, and a zero rate
    // gives zero.
    EXPECT_EQ (edit_ara::samplesPerQuarterNote (48000.0, 120.0), 24000.0);
    EXPECT_EQ (edit_ara::samplesPerQuarterNote (0.0, 120.0), 0.0);

    edit_ara::HostPlayHead head (48000.0, &timing);
    head.position = 24000 * 7; // quarter 7: the bar of 3/4 that starts at quarter 6
    head.looping = true;
    // The loop from 24000 to 48000 is quarters 1 to 2, and position 168000 is 168000 / 48000 = 3.5
    // seconds.
    head.loopStart = 24000;
    head.loopEnd = 48000;
    head.renderPlaying = true;
    auto p = head.getPosition();
    ASSERT_TRUE (p.hasValue());
    EXPECT_TRUE (p->getIsPlaying());
    EXPECT_DOUBLE_EQ (*p->getPpqPosition(), 7.0);
    EXPECT_DOUBLE_EQ (*p->getPpqPositionOfLastBarStart(), 6.0);
    EXPECT_DOUBLE_EQ (*p->getBpm(), 120.0);
    EXPECT_EQ (p->getTimeSignature()->numerator, 3);
    EXPECT_DOUBLE_EQ (p->getLoopPoints()->ppqStart, 1.0);
    EXPECT_DOUBLE_EQ (p->getLoopPoints()->ppqEnd, 2.0);
    EXPECT_DOUBLE_EQ (*p->getTimeInSeconds(), 3.5);

    head.reportHostPlaying = true; // Live's flag wins over the render's, unless a render runs
    EXPECT_FALSE (head.getPosition()->getIsPlaying());
    head.renderInProgress = true;
    EXPECT_TRUE (head.getPosition()->getIsPlaying());

    // With no rate and no timing, the head still reports 120 BPM and zero seconds but no quarter
    // position.
    edit_ara::HostPlayHead noRate (0.0, nullptr);
    auto q = noRate.getPosition();
    EXPECT_DOUBLE_EQ (*q->getBpm(), 120.0);
    EXPECT_FALSE (q->getPpqPosition().hasValue());
    EXPECT_DOUBLE_EQ (*q->getTimeInSeconds(), 0.0);
}
