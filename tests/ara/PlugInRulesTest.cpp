// The test plug-ins hold their host to ARA's rules: every broken rule is
// counted once (and reported), and the plug-in stays usable. Each case breaks
// one rule once against a document built with raw calls, so that the clean-up
// afterwards can leave out what the case already destroyed.

#include "ara/TestHost.h"
#include "support/TestPlugInCounters.h"
#include "support/TestSupport.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

using namespace zarn::test::ara;
using namespace ::ARA;

namespace
{
/** One document's model, made and destroyed through the plug-in's C table. */
struct RawModel
{
    // Builds a complete chain inside a single edit: a context, a sequence on it, a source, a
    // modification of that source and a region of the modification. None of these creations counts
    // as a violation, so the baseline read later holds only what a case adds.
    explicit RawModel (arahost::ARAHostDocumentController& d)
        : document (&d), itf (*d.getDocumentController().getInterface()), ref (d.getDocumentController().getRef())
    {
        itf.beginEditing (ref);
        const ARAMusicalContextProperties cp { sizeof (cp), "Context", 0, nullptr };
        // ARA host refs are opaque to the plug-in, so the small distinct integers 1 to 5 serve
        // only as tags that the plug-in hands back.
        context = itf.createMusicalContext (ref, hostRef<ARAMusicalContextHostRef> (1), &cp);
        const ARARegionSequenceProperties qp { sizeof (qp), "Track", 0, context, nullptr };
        sequence = itf.createRegionSequence (ref, hostRef<ARARegionSequenceHostRef> (2), &qp);
        const ARAAudioSourceProperties sp { sizeof (sp), "Take", "take-id", 48000, 48000.0, 1, kARAFalse };
        source = itf.createAudioSource (ref, hostRef<ARAAudioSourceHostRef> (3), &sp);
        const ARAAudioModificationProperties mp { sizeof (mp), "Take", "mod-id" };
        modification = itf.createAudioModification (ref, source, hostRef<ARAAudioModificationHostRef> (4), &mp);
        // The region is created from the regionProperties member so that cases can pass the same
        // properties again to updatePlaybackRegionProperties.
        region = itf.createPlaybackRegion (ref, modification, hostRef<ARAPlaybackRegionHostRef> (5), &regionProperties);
        itf.endEditing (ref);
    }

    /** Destroys, in ARA's order and inside one edit, whatever is left. */
    void destroyRest()
    {
        // The case that destroys the controller sets document to null; the objects went with it,
        // and a call through itf would then reach a destroyed controller.
        if (document == nullptr)
            return;
        // Each object is guarded because a case may already have destroyed it and nulled the
        // member with std::exchange; the order is region, modification, source, sequence, context,
        // so every object goes before the ones it depends on.
        itf.beginEditing (ref);
        if (region != nullptr)
            itf.destroyPlaybackRegion (ref, std::exchange (region, nullptr));
        if (modification != nullptr)
            itf.destroyAudioModification (ref, std::exchange (modification, nullptr));
        if (source != nullptr)
            itf.destroyAudioSource (ref, std::exchange (source, nullptr));
        if (sequence != nullptr)
            itf.destroyRegionSequence (ref, std::exchange (sequence, nullptr));
        if (context != nullptr)
            itf.destroyMusicalContext (ref, std::exchange (context, nullptr));
        itf.endEditing (ref);
    }

    // Turns a small integer into whichever opaque host ref type the call needs.
    template <typename HostRef>
    static HostRef hostRef (intptr_t n)
    {
        return reinterpret_cast<HostRef> (n);
    }

    // Null once the controller has been destroyed, which is how destroyRest knows to do nothing.
    arahost::ARAHostDocumentController* document;
    // The plug-in's C function table for this controller; it is only usable while the controller
    // lives.
    const ARADocumentControllerInterface& itf;
    ARADocumentControllerRef ref;
    ARAMusicalContextRef context = nullptr;
    ARARegionSequenceRef sequence = nullptr;
    ARAAudioSourceRef source = nullptr;
    ARAAudioModificationRef modification = nullptr;
    ARAPlaybackRegionRef region = nullptr;
    ARAPlaybackRegionProperties regionProperties { sizeof (ARAPlaybackRegionProperties), kARAPlaybackTransformationNoChanges, 0.0, 1.0, 0.0, 1.0,
                                                   nullptr, nullptr, "Region", nullptr };
};

/** Where a case breaks a rule: the document the instance is bound to, and a
    second document of the same plug-in whose region is foreign to the first. */
struct Scene
{
    // own is the document the extension is bound to; other supplies a region the binding must
    // treat as foreign.
    RawModel& own;
    RawModel& other;
    // A reference to the test's own pointer, so a case can destroy the controller itself.
    std::unique_ptr<arahost::ARAHostDocumentController>& ownDocument;
    arahost::ARAHostModel::PlugInExtensionInstance extension;
};

// rule labels the trace; breakIt must break exactly one rule exactly once, since the test expects
// the counter to rise by one.
struct Case
{
    const char* rule;
    std::function<void (Scene&)> breakIt;
};

const std::vector<Case>& cases()
{
    // Built once, on the first call, and shared by both plug-in parameters.
    static const std::vector<Case> list {
        { "an audio source is created outside an edit",
          [] (Scene& s)
          {
              // Only the creation breaks a rule; the matching destroy is wrapped in an edit so
              // that clean-up adds nothing. Host ref 9 keeps it apart from the five refs of the
              // model.
              const ARAAudioSourceProperties sp { sizeof (sp), "Late", "late-id", 100, 48000.0, 1, kARAFalse };
              auto late = s.own.itf.createAudioSource (s.own.ref, RawModel::hostRef<ARAAudioSourceHostRef> (9), &sp);
              s.own.itf.beginEditing (s.own.ref);
              s.own.itf.destroyAudioSource (s.own.ref, late);
              s.own.itf.endEditing (s.own.ref);
          } },
        { "a playback region is updated outside an edit",
          [] (Scene& s) { s.own.itf.updatePlaybackRegionProperties (s.own.ref, s.own.region, &s.own.regionProperties); } },
        { "the document properties are updated outside an edit",
          [] (Scene& s)
          {
              const ARADocumentProperties dp { sizeof (dp), "Renamed" };
              s.own.itf.updateDocumentProperties (s.own.ref, &dp);
          } },
        { "a musical context's content is updated outside an edit",
          [] (Scene& s) { s.own.itf.updateMusicalContextContent (s.own.ref, s.own.context, nullptr, kARAContentUpdateEverythingChanged); } },
        { "objects are restored from an archive outside an edit",
          [] (Scene& s)
          {
              // The archive holds no bytes; the case depends only on the restore being called
              // outside an edit.
              MemoryArchive archive;
              archive.archiveID = "org.example.none";
              s.own.itf.restoreObjectsFromArchive (s.own.ref, reinterpret_cast<ARAArchiveReaderHostRef> (&archive), nullptr);
          } },
        { "a playback region is destroyed outside an edit",
          [] (Scene& s) { s.own.itf.destroyPlaybackRegion (s.own.ref, std::exchange (s.own.region, nullptr)); } },
        { "an audio modification is destroyed before its playback region",
          [] (Scene& s)
          {
              // The modification goes while its region still exists; the region stays in own and
              // is destroyed later by destroyRest.
              s.own.itf.beginEditing (s.own.ref);
              s.own.itf.destroyAudioModification (s.own.ref, std::exchange (s.own.modification, nullptr));
              s.own.itf.endEditing (s.own.ref);
          } },
        { "an audio source is destroyed before its audio modification",
          [] (Scene& s)
          {
              s.own.itf.beginEditing (s.own.ref);
              // The region is destroyed first and in order, so the only broken rule is the source
              // going before its modification, which destroyRest then removes.
              s.own.itf.destroyPlaybackRegion (s.own.ref, std::exchange (s.own.region, nullptr));
              s.own.itf.destroyAudioSource (s.own.ref, std::exchange (s.own.source, nullptr));
              s.own.itf.endEditing (s.own.ref);
          } },
        { "the document controller is destroyed before its model objects",
          [] (Scene& s)
          {
              // Destroys the controller while every model object still lives; nulling document
              // makes destroyRest return early and the teardown skip removePlaybackRegion.
              s.ownDocument.reset();
              s.own.document = nullptr;
          } },
        { "an edit begins inside an edit",
          [] (Scene& s)
          {
              s.own.itf.beginEditing (s.own.ref);
              s.own.itf.beginEditing (s.own.ref);
              s.own.itf.endEditing (s.own.ref);
          } },
        { "an edit ends that never began", [] (Scene& s) { s.own.itf.endEditing (s.own.ref); } },
        { "the playback renderer is given a region of another document",
          [] (Scene& s) { s.extension.getPlaybackRendererInterface().addPlaybackRegion (s.other.region); } },
        { "the editor renderer is told to drop a region of another document",
          [] (Scene& s) { s.extension.getEditorRendererInterface().removePlaybackRegion (s.other.region); } },
        { "the editor view selects a region of another document",
          [] (Scene& s)
          {
              // One region belongs to the bound document and one to the other, so only the second
              // makes the selection break a rule. The selection names two regions, no region
              // sequences and no time range.
              const ARAPlaybackRegionRef regions[] = { s.own.region, s.other.region };
              const ARAViewSelection selection { sizeof (selection), 2, regions, 0, nullptr, nullptr };
              s.extension.getEditorViewInterface().notifySelection (&selection);
          } },
    };
    return list;
}

// One test plug-in: bundle is a function so its path is computed when a test runs, and a non-null
// factoryClass replaces the description's name when looking up the ARA factory.
struct PlugIn
{
    const char* name;
    juce::File (*bundle)();
    const char* factoryClass; // null: the description's name
};

// Lets googletest print the parameter as its name in failure messages.
void PrintTo (const PlugIn& p, std::ostream* os) { *os << p.name; }

class PlugInRules : public ::testing::TestWithParam<PlugIn>
{
public:
    // Describes the bundle and creates the ARA factory from a copy of the description, leaving the
    // original intact for createInstanceFromDescription.
    void SetUp() override
    {
        description = describe (format, GetParam().bundle());
        ASSERT_NE (description, nullptr);
        auto copy = *description;
        if (GetParam().factoryClass != nullptr)
            copy.name = GetParam().factoryClass;
        arahost::createARAFactoryAsync (copy, [this] (arahost::ARAFactoryResult r) { factory = r.araFactory; });
        // Checked as soon as the call returns, so the fixture relies on the callback having run by
        // then.
        ASSERT_TRUE (factory.isValid());
    }

    // Reads the counter that the loaded plug-in module exports; the tests below show -1 both for
    // an unknown counter name and for a module that is not loaded.
    int violations() const { return zarn::test::testPlugInCounter (GetParam().bundle(), "violations"); }

    juce::VST3PluginFormat format;
    std::unique_ptr<juce::PluginDescription> description;
    arahost::ARAFactoryWrapper factory;
};
} // namespace

// Every case gets a new instance and two new documents, so nothing one case broke carries into the
// next.
TEST_P (PlugInRules, EachBrokenRuleCountsOnceAndThePlugInCarriesOn)
{
    for (auto& c : cases())
    {
        SCOPED_TRACE (c.rule);
        juce::String error;
        auto instance = format.createInstanceFromDescription (*description, 48000.0, 512, error);
        ASSERT_NE (instance, nullptr) << error;

        Controllers ownControllers, otherControllers;
        auto ownDocument = createDocument (factory, ownControllers);
        auto otherDocument = createDocument (factory, otherControllers);
        ASSERT_NE (ownDocument, nullptr);
        ASSERT_NE (otherDocument, nullptr);
        RawModel own (*ownDocument), other (*otherDocument);

        // The binding uses the same value for known and assigned roles; the cases reach its
        // playback renderer, editor renderer and editor view interfaces.
        auto entry = arahost::queryPlugInEntryPoint (arahost::getVST3Component (*instance));
        ASSERT_TRUE (entry);
        Scene scene { own, other, ownDocument,
                      arahost::ARAHostModel::PlugInExtensionInstance (entry->bindToDocumentControllerWithRoles (own.ref, 7, 7)) };
        ASSERT_TRUE (scene.extension.isValid());
        // A region is in use before the baseline is read, so the break happens on a binding that
        // is rendering, and the clean removal later mirrors this addition.
        scene.extension.getPlaybackRendererInterface().addPlaybackRegion (own.region);

        // Read after all set-up, so only the case's break is counted: a baseline of 3 must become
        // 4.
        const int before = violations();
        ASSERT_GE (before, 0) << "the plug-in exports its counters";
        c.breakIt (scene);
        EXPECT_EQ (violations(), before + 1);
        // Tells the after-test check that this one violation was expected.
        zarn::test::acknowledgeTestPlugInViolations (1);

        // Still usable: it renders, and a clean teardown adds nothing.
        TestPlayHead head;
        // 1024 samples are two blocks of 512, enough to show the plug-in still processes after the
        // break.
        renderOffline (*instance, head, 1024);
        // The region is removed only if it still exists and its controller is still alive;
        // otherwise the removal itself would break a rule.
        if (own.region != nullptr && own.document != nullptr)
            scene.extension.getPlaybackRendererInterface().removePlaybackRegion (own.region);
        own.destroyRest();
        other.destroyRest();
        // The binding and instance go before the documents they were bound to; the final check
        // expects this teardown to add nothing.
        entry.reset();
        instance.reset();
        ownDocument.reset();
        otherDocument.reset();
        EXPECT_EQ (violations(), before + 1);
    }
}

// Runs the same kind of updates as the cases, but inside an edit, and expects the counter not to
// move.
TEST_P (PlugInRules, AHostThatKeepsTheRulesCausesNone)
{
    const int before = violations();
    ASSERT_GE (before, 0);
    Controllers controllers;
    auto document = createDocument (factory, controllers);
    ASSERT_NE (document, nullptr);
    RawModel model (*document);
    {
        model.itf.beginEditing (model.ref);
        model.itf.updatePlaybackRegionProperties (model.ref, model.region, &model.regionProperties);
        model.itf.updateMusicalContextContent (model.ref, model.context, nullptr, kARAContentUpdateEverythingChanged);
        model.itf.endEditing (model.ref);
    }
    model.destroyRest();
    document.reset();
    EXPECT_EQ (violations(), before);
    // An unknown counter name gives -1, which separates "not exported" from a count of zero.
    EXPECT_EQ (zarn::test::testPlugInCounter (GetParam().bundle(), "no such counter"), -1);
}

// The layer's objects are created, updated and notified without any edit from the test; they leave
// scope in reverse order of declaration, so region, modification, source, sequence and context are
// destroyed dependents first before the document goes.
TEST_P (PlugInRules, TheLayersModelObjectsOpenTheirOwnEdits)
{
    // No edit of the caller's: every create, update and destroy of the
    // layer's objects must still reach the plug-in inside an edit.
    const int before = violations();
    ASSERT_GE (before, 0);
    Controllers controllers;
    auto document = createDocument (factory, controllers);
    ASSERT_NE (document, nullptr);
    auto& dc = document->getDocumentController();
    {
        using namespace arahost::ARAHostModel;
        const ARAMusicalContextProperties cp { sizeof (cp), "Context", 0, nullptr };
        MusicalContext context (RawModel::hostRef<ARAMusicalContextHostRef> (1), dc, cp);
        context.update (cp);
        context.notifyContentChanged (nullptr, kARAContentUpdateEverythingChanged);
        const ARARegionSequenceProperties qp { sizeof (qp), "Track", 0, context.getPluginRef(), nullptr };
        RegionSequence sequence (RawModel::hostRef<ARARegionSequenceHostRef> (2), dc, qp);
        sequence.update (qp);
        const ARAAudioSourceProperties sp { sizeof (sp), "Take", "take-id", 48000, 48000.0, 1, kARAFalse };
        AudioSource source (RawModel::hostRef<ARAAudioSourceHostRef> (3), dc, sp);
        source.update (sp);
        const ARAAudioModificationProperties mp { sizeof (mp), "Take", "mod-id" };
        AudioModification modification (RawModel::hostRef<ARAAudioModificationHostRef> (4), dc, source, mp);
        modification.update (mp);
        const ARAPlaybackRegionProperties rp { sizeof (rp), kARAPlaybackTransformationNoChanges, 0.0, 1.0, 0.0, 1.0,
                                               context.getPluginRef(), sequence.getPluginRef(), "Region", nullptr };
        PlaybackRegion region (RawModel::hostRef<ARAPlaybackRegionHostRef> (5), dc, modification, rp);
        region.update (rp);
        ASSERT_TRUE (context.isValid() && sequence.isValid() && source.isValid() && modification.isValid() && region.isValid());
    }
    // Reset only after the block, so every layer object is destroyed while its controller still
    // lives.
    document.reset();
    EXPECT_EQ (violations(), before);
}

// Aligner needs an explicit factory class name, while Editor uses its description's name; each
// instance is named after its parameter.
INSTANTIATE_TEST_SUITE_P (TestPlugIns, PlugInRules,
                          ::testing::Values (PlugIn { "Aligner", &alignerBundle, "Zarn Test AlignerAra" }, PlugIn { "Editor", &editorBundle, nullptr }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (TestPlugInCounters, AreUnknownForModulesThatAreNotLoaded)
{
    zarn::test::TemporaryFolder folder;
    // The path names a module that was never loaded, so no counter can be found.
    EXPECT_EQ (zarn::test::testPlugInCounter (folder.file ("Absent.vst3"), "violations"), -1);
}

// Drives a violation listener by hand around a rule the test breaks on purpose, and checks that
// its end-of-test hook reports that rule as a non-fatal failure.
TEST_P (PlugInRules, TheAfterTestCheckFailsATestThatBrokeARuleUnacknowledged)
{
    auto check = zarn::test::makeTestPlugInViolationListener();
    const auto& info = *::testing::UnitTest::GetInstance()->current_test_info();
    check->OnTestStart (info);

    Controllers controllers;
    auto document = createDocument (factory, controllers);
    ASSERT_NE (document, nullptr);
    const ARADocumentProperties dp { sizeof (dp), "Renamed outside an edit" };
    // Goes through the controller wrapper with no edit open, which is the one violation this test
    // causes.
    document->getDocumentController().updateDocumentProperties (&dp);

    EXPECT_NONFATAL_FAILURE (check->OnTestEnd (info), "update of the document properties outside an edit");
    zarn::test::acknowledgeTestPlugInViolations (1); // for this test's own check
}
