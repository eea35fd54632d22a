// The alignment engine with the built test aligner: the choice of an integration, the
// reuse or rebuild of its document for new clips, aligned renders, clip release, and the
// road from a real scan of the catalogued aligner to aligned audio.

#include "align/AlignRenderTrace.h"
#include "align/VocAlignAdapter.h"
#include "ara/TestHost.h"
#include "discovery/PluginScanner.h"
#include "discovery/ScanFixtures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using zarn::align::AdapterDescriptor;
using zarn::align::VocAlignAdapter;
using zarn::platform::CompatibilityStatus;
using zarn::platform::IntegrationState;
using zarn::platform::ModuleId;
namespace ta = zarn::test::ara;

namespace
{
constexpr double rate = 48000.0;
constexpr int takeLength = 96000; // two seconds
// Each take lasts one millisecond's worth of samples times this, so 48 samples is one millisecond
// at `rate`. It is the largest lag a render may keep. Four of them (192 samples) is the span
// handed to bestLag when searching for that lag.
constexpr int oneMillisecond = 48;

// The exact sentence every refused selection must leave in `error`, whatever the reason for the
// refusal.
const char* const notSelectable = "Only an installed VocAlign integration can be selected.";
// The sentence expected when a different plug-in is chosen while a session is loaded.
const char* const changeRejected = "Integration change rejected while the current ALIGN session is active.";

// Returns the first channel of a WAV file, or an empty vector when no reader can be made, as for a
// missing file. An empty result then fails the length check in lagAgainstGuide instead of
// crashing.
std::vector<float> readChannel (const juce::File& file)
{
    juce::WavAudioFormat wav;
    // The released stream is handed to the reader, and the `true` flag lets it be deleted if
    // opening fails, so nothing leaks on a bad file.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    // The buffer holds every channel at full length. Only channel 0 is copied out below, since the
    // takes are written with identical stereo channels.
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return std::vector<float> (buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
}

// Builds a scan row that passes selection: ARA-capable, ALIGN module, supported, compatible and
// with a qualified version. Its integration id is vocAlign7Id whatever plug-in the description
// names.
DiscoveredPlugin candidateFor (const juce::PluginDescription& description)
{
    DiscoveredPlugin p;
    p.description = description;
    p.araCapable = true;
    p.integrationId = zarn::align::vocAlign7Id;
    p.module = ModuleId::align;
    p.state = IntegrationState::supported;
    p.compatibility = CompatibilityStatus::compatible;
    p.qualifiedVersion = "7.0.4";
    return p;
}

/** A Guide and Dubs that are copies of it moved by their own amounts, at two rates. */
class Takes
{
public:
    // Delays in samples, at `rate`. For example, 480 is 10 ms, 960 is 20 ms, 2400 is 50 ms and 720
    // is 15 ms, so every Dub starts out well beyond the one-millisecond tolerance.
    static constexpr int shifts[] { 480, 960, 2400, 720 }; // Dubs 1 to 4, in samples

    // Writes every file once per Takes, so each test owning a Takes gets its own folder of WAVs.
    Takes()
    {
        take = ta::makeTake (takeLength, rate);
        // Sets "a" and "b" hold the same audio under different names. Alternating between them
        // gives a reload with new files but the same rate and Dub count, the case where the open
        // document is reused.
        for (const auto* set : { "a", "b" })
        {
            ta::writeWav (file (set, "guide"), take, rate, 2);
            for (int i = 0; i < 4; ++i)
                ta::writeWav (file (set, "dub-" + juce::String (i + 1)), ta::delayed (take, shifts[i]), rate, 2);
        }
        // The "slow" set only changes the rate: the same samples tagged 44100 Hz, and its Dub is
        // not delayed. It has no Dubs past 1, so only extra ("slow", 0) is valid.
        ta::writeWav (file ("slow", "guide"), take, 44100.0, 2);
        ta::writeWav (file ("slow", "dub-1"), take, 44100.0, 2);
    }

    // Names follow "<set>-<name>.wav". For example, file ("a", "dub-3") is a-dub-3.wav in the
    // temporary folder.
    juce::File file (const juce::String& set, const juce::String& name) const { return folder.path().getChildFile (set + "-" + name + ".wav"); }

    // Returns Dubs 2 to count + 1, because Dub 1 goes to reloadSession as its own argument. For
    // example, extra ("a", 2) gives a-dub-2 and a-dub-3, and on disk count can be at most 3.
    juce::Array<juce::File> extra (const juce::String& set, int count) const
    {
        juce::Array<juce::File> files;
        for (int i = 0; i < count; ++i)
            files.add (file (set, "dub-" + juce::String (i + 2)));
        return files;
    }

    /** How far the rendered file runs behind the Guide, and how well it matches. */
    std::pair<int, double> lagAgainstGuide (const juce::File& rendered) const
    {
        const auto audio = readChannel (rendered);
        // A render must keep the take's exact length, 96000 samples, before its lag is measured.
        EXPECT_EQ ((int) audio.size(), takeLength);
        return ta::bestLag (take, audio, 4 * oneMillisecond);
    }

    zarn::test::TemporaryFolder folder;
    std::vector<float> take;
};

// Each test starts with the built test aligner selected under vocAlign7Id and counts how often the
// engine announces that its instances are ending.
class VocAlignAdapterWithAligner : public ::testing::Test
{
public:
    void SetUp() override
    {
        description = ta::describe (format, ta::alignerBundle());
        ASSERT_NE (description, nullptr);
        // The check inside the callback requires the announcement to come while an instance still
        // exists, that is, before the teardown and not after it.
        engine.setInstancesEndingCallback ([this]
        {
            ++instancesEnding;
            EXPECT_TRUE (engine.hasInstance()) << "told after the instances were gone";
        });
        juce::String error;
        ASSERT_TRUE (engine.selectIntegration (candidateFor (*description), error)) << error;
    }

    juce::VST3PluginFormat format;
    std::unique_ptr<juce::PluginDescription> description;
    Takes takes;
    // Compared before and after a reload or reset to tell whether instances were replaced.
    int instancesEnding = 0;
    // Declared last, so it is destroyed first, before the takes, their folder and the plug-in
    // description it was given.
    VocAlignAdapter engine;
};
} // namespace

TEST (VocAlignIntegrations, TheThreeIdsAndTheVocAlign7Rule)
{
    EXPECT_TRUE (zarn::align::isVocAlignIntegrationId ("integration.synchroarts.vocalign-7.vst3"));
    EXPECT_TRUE (zarn::align::isVocAlignIntegrationId ("integration.synchroarts.vocalign-pro.vst3"));
    EXPECT_TRUE (zarn::align::isVocAlignIntegrationId ("integration.synchroarts.vocalign-standard.vst3"));
    // Matching is exact: a different letter case, a trailing space, the empty string and another
    // vendor's id are all rejected.
    for (const auto* other : { "integration.synchroarts.VocAlign-7.vst3", "integration.synchroarts.vocalign-7.vst3 ", "",
                               "integration.celemony.melodyne.vst3" })
        EXPECT_FALSE (zarn::align::isVocAlignIntegrationId (other)) << other;

    EXPECT_TRUE (zarn::align::isVocAlign7Id (zarn::align::vocAlign7Id));
    EXPECT_FALSE (zarn::align::isVocAlign7Id (zarn::align::vocAlignProId));
    EXPECT_FALSE (zarn::align::isVocAlign7Id (zarn::align::vocAlignStandardId));

    // Only VocAlign 7 captures each Dub on its own.
    struct Case
    {
        const char* id;
        bool eachDub;
    };
    // Each case selects on a fresh engine with a minimal row that has no description, so only the
    // id decides capturesEachDubSeparately.
    for (auto c : { Case { zarn::align::vocAlign7Id, true }, Case { zarn::align::vocAlignProId, false },
                    Case { zarn::align::vocAlignStandardId, false } })
    {
        VocAlignAdapter engine;
        DiscoveredPlugin p;
        p.araCapable = true;
        p.integrationId = c.id;
        p.state = IntegrationState::ready;
        p.compatibility = CompatibilityStatus::compatible;
        p.qualifiedVersion = "1";
        juce::String error;
        ASSERT_TRUE (engine.selectIntegration (p, error)) << error;
        EXPECT_EQ (engine.capturesEachDubSeparately(), c.eachDub) << c.id;
    }
}

TEST (VocAlignIntegrations, QualificationAndSelectionRefusals)
{
    struct Case
    {
        const char* name;
        bool araCapable;
        const char* id;
        const char* version;
        IntegrationState state;
        CompatibilityStatus compatibility;
        ModuleId module;
        bool qualified, selectable;
    };
    const auto align = ModuleId::align;
    const auto ok = CompatibilityStatus::compatible;
    // Qualification and selectability can differ. An untested version is not qualified but is
    // still selectable while it has a qualified version string. With an empty version it is
    // neither.
    const Case cases[] {
        { "supported and compatible", true, zarn::align::vocAlignProId, "6.3", IntegrationState::supported, ok, align, true, true },
        { "ready", true, zarn::align::vocAlignStandardId, "6.3", IntegrationState::ready, ok, align, true, true },
        { "untested version", true, zarn::align::vocAlign7Id, "7.0.4", IntegrationState::unsupportedVersion,
          CompatibilityStatus::rejected, align, false, true },
        { "untested version without a qualified version", true, zarn::align::vocAlign7Id, "", IntegrationState::unsupportedVersion,
          CompatibilityStatus::rejected, align, false, false },
        { "not ARA-capable", false, zarn::align::vocAlign7Id, "7.0.4", IntegrationState::supported, ok, align, true, false },
        { "degraded", true, zarn::align::vocAlign7Id, "7.0.4", IntegrationState::supported, CompatibilityStatus::degraded, align, false, false },
        { "load failed", true, zarn::align::vocAlign7Id, "7.0.4", IntegrationState::loadFailed, ok, align, false, false },
        { "an EDIT module row", true, zarn::align::vocAlign7Id, "7.0.4", IntegrationState::supported, ok, ModuleId::edit, false, false },
        { "another product", true, "integration.celemony.melodyne.vst3", "5.3", IntegrationState::supported, ok, align, false, false },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DiscoveredPlugin p;
        p.araCapable = c.araCapable;
        p.integrationId = c.id;
        p.qualifiedVersion = c.version;
        p.state = c.state;
        p.compatibility = c.compatibility;
        p.module = c.module;
        p.description.fileOrIdentifier = "/plugins/" + juce::String (c.name) + ".vst3";

        // The descriptor is built from the same fields as the row, so
        // isQualifiedVocAlignDescriptor is judged on exactly what selection saw.
        AdapterDescriptor d { c.module, c.id, c.version, c.state, c.compatibility };
        EXPECT_EQ (zarn::align::isQualifiedVocAlignDescriptor (d), c.qualified);

        VocAlignAdapter engine;
        // Preset to a non-empty value to prove that selectIntegration overwrites the error,
        // clearing it on success.
        juce::String error = "stale";
        EXPECT_EQ (engine.selectIntegration (p, error), c.selectable);
        EXPECT_EQ (error, c.selectable ? "" : notSelectable);
        EXPECT_EQ (engine.hasSelectedIntegration(), c.selectable);
        // On success the status reads "Selected <id> <version>", for example "Selected
        // …vocalign-pro.vst3 6.3". On refusal the status stays empty.
        EXPECT_EQ (engine.status(), c.selectable ? "Selected " + juce::String (c.id) + " " + c.version : juce::String());
        if (c.selectable)
        {
            EXPECT_EQ (engine.selectedPluginIdentifier(), p.description.fileOrIdentifier);
            EXPECT_EQ (engine.descriptor().integrationId, c.id);
        }
    }

    // Nothing selected: the default descriptor.
    VocAlignAdapter engine;
    // Without a selection the descriptor falls back to an empty id, the none state and unknown
    // compatibility.
    EXPECT_EQ (engine.descriptor().integrationId, "");
    EXPECT_EQ (engine.descriptor().state, IntegrationState::none);
    EXPECT_EQ (engine.descriptor().compatibility, CompatibilityStatus::unknown);
    EXPECT_EQ (engine.selectedPluginIdentifier(), "");
}

// The Guide file is checked before the integration choice, so a missing Guide reports the file
// sentence even with nothing selected. Several Dubs without a choice get their own sentence.
TEST (VocAlignIntegrations, ReloadingWithoutAChoiceFailsWithItsSentence)
{
    Takes takes;
    VocAlignAdapter engine;
    struct Case
    {
        const char* name;
        juce::File guide, dub;
        juce::Array<juce::File> extra;
        const char* error;
    };
    const Case cases[] {
        { "no Guide file", takes.file ("a", "missing"), takes.file ("a", "dub-1"), {}, "Guide and Dub audio files are not ready." },
        { "no choice, one Dub", takes.file ("a", "guide"), takes.file ("a", "dub-1"), {}, "No qualified ALIGN integration is selected." },
        { "no choice, several Dubs", takes.file ("a", "guide"), takes.file ("a", "dub-1"), takes.extra ("a", 1),
          "Only VocAlign 6 and 7 align more than one Dub at a time." },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Preset so that the comparison below proves the failure wrote its own sentence.
        juce::String error = "stale";
        EXPECT_FALSE (engine.reloadSession (c.guide, c.dub, c.extra, rate, error));
        EXPECT_EQ (error, c.error);
        EXPECT_EQ (engine.status(), c.error);
        // No case may leave a session half loaded.
        EXPECT_FALSE (engine.hasActiveSession());
    }
}

// The cases run in order on one engine, and each outcome depends on what the previous one left.
// For example, "same rate and Dubs: reused" reuses only because the first case built a 48 kHz,
// one-Dub document.
TEST_F (VocAlignAdapterWithAligner, ReloadsReuseTheOpenDocumentOrRebuildIt)
{
    struct Case
    {
        const char* name;
        const char* set;
        int extraDubs;
        double sampleRate;
        bool ok;
        bool rebuilt;
        juce::String error; // empty on success
        const char* reuseState;
    };
    // Expected both as the returned error and as the status when the Guide and its Dub differ in
    // rate.
    const auto rateSentence = juce::String ("Selected files have different sample rates. Please convert them before alignment.");
    const Case cases[] {
        { "first load builds", "a", 0, rate, true, true, {}, "ready" },
        { "same rate and Dubs: reused", "b", 0, rate, true, false, {}, "ready" },
        { "more Dubs: rebuilt", "a", 2, rate, true, true, {}, "ready for 3 Dubs" },
        { "same Dubs again: reused", "b", 2, rate, true, false, {}, "ready for 3 Dubs" },
        { "fewer Dubs: rebuilt", "a", 1, rate, true, true, {}, "ready for 2 Dubs" },
        { "another rate: rebuilt", "slow", 0, 44100.0, true, true, {}, "ready" },
        { "back at 48 kHz: rebuilt", "a", 0, rate, true, true, {}, "ready" },
        // The Dub is at another rate than its Guide: the reuse fails, everything is
        // shut down and the rebuild meets the same files.
        { "failed reuse rebuilds", "mixed", 0, rate, false, true, rateSentence, "plug-in not bound to the document" },
        { "good files after the failure: rebuilt", "a", 0, rate, true, true, {}, "ready" },
        { "and reused again", "b", 0, rate, true, false, {}, "ready" },
    };

    // The mixed set is written here, outside Takes: its Guide is at 48 kHz, but its Dub carries
    // the same samples at 44100 Hz.
    ta::writeWav (takes.file ("mixed", "guide"), takes.take, rate, 2);
    ta::writeWav (takes.file ("mixed", "dub-1"), takes.take, 44100.0, 2);

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A changed generation after the reload is how this test recognises a rebuild.
        const auto generation = engine.instanceGeneration();
        const auto endingBefore = instancesEnding;
        // Asked before the reload, so it predicts the outcome from rate and Dub count alone.
        const bool couldReuse = engine.canReuseSession (c.sampleRate, c.extraDubs);

        juce::String error = "stale";
        const bool ok = engine.reloadSession (takes.file (c.set, "guide"), takes.file (c.set, "dub-1"), takes.extra (c.set, c.extraDubs),
                                              c.sampleRate, error);
        ASSERT_EQ (ok, c.ok) << error;
        EXPECT_EQ (error, c.error);
        EXPECT_EQ (engine.instanceGeneration() != generation, c.rebuilt);
        // Reuse is predicted exactly when no rebuild follows. The exception is the failed mixed
        // case: its rate and count matched the open document, so reuse was predicted, and the
        // reuse then failed and forced a rebuild.
        EXPECT_EQ (couldReuse, ! c.rebuilt || ! c.ok);
        // Only a rebuild that replaced earlier instances must have announced their end.
        if (c.rebuilt && generation > 0)
        {
            EXPECT_GT (instancesEnding, endingBefore) << "instances replaced without a word";
        }
        // A single Dub reads "ready"; more read "ready for N Dubs", counting Dub 1.
        EXPECT_EQ (engine.sessionReuseState(), c.reuseState);

        // After a failure the status carries the same sentence as the error, and nothing else is
        // checked.
        if (! ok)
        {
            EXPECT_EQ (engine.status(), c.error);
            continue;
        }
        // The count includes Dub 1. For example, two extras give 3.
        EXPECT_EQ (engine.dubCount(), c.extraDubs + 1);
        EXPECT_TRUE (engine.hasPlayback());
        EXPECT_EQ (engine.getSampleRate(), c.sampleRate);
        EXPECT_TRUE (engine.status().startsWith ("Playback graph ready")) << engine.status();
    }
}

// A missing file among the added Dubs must be found before the open document is touched.
TEST_F (VocAlignAdapterWithAligner, AMissingAddedDubStopsTheReloadBeforeAnythingIsTouched)
{
    juce::String error;
    ASSERT_TRUE (engine.reloadSession (takes.file ("a", "guide"), takes.file ("a", "dub-1"), takes.extra ("a", 3), rate, error)) << error;
    const auto generation = engine.instanceGeneration();

    auto extra = takes.extra ("b", 3);
    // Index 2 of the extras is the fourth Dub, since the extras start at Dub 2, hence "Dub 4" in
    // the sentence.
    extra.set (2, takes.file ("b", "missing"));
    EXPECT_FALSE (engine.reloadSession (takes.file ("b", "guide"), takes.file ("b", "dub-1"), extra, rate, error));
    EXPECT_EQ (error, "The audio file for Dub 4 is not ready.");
    EXPECT_EQ (engine.status(), error);
    // Same generation, Dub count and reuse state: the earlier four-Dub session is left as it was.
    EXPECT_EQ (engine.instanceGeneration(), generation);
    EXPECT_EQ (engine.dubCount(), 4);
    EXPECT_EQ (engine.sessionReuseState(), "ready for 4 Dubs");

    // A zero rate is refused by the overload without added Dubs.
    EXPECT_FALSE (engine.reloadSession (takes.file ("b", "guide"), takes.file ("b", "dub-1"), 0.0, error));
    EXPECT_EQ (error, "A valid Live sample rate is required before loading ALIGN.");
}

TEST_F (VocAlignAdapterWithAligner, RendersEachDubInLineWithTheGuide)
{
    juce::String error;
    ASSERT_TRUE (engine.reloadSession (takes.file ("a", "guide"), takes.file ("a", "dub-1"), takes.extra ("a", 2), rate, error)) << error;
    ASSERT_TRUE (engine.prepareForEditor (rate, 512, error)) << error;

    // Dubs 1 to 3 carry shifts of 480, 960 and 2400 samples. Each render must land within 48
    // samples of the Guide and match it closely.
    for (int dub = 1; dub <= 3; ++dub)
    {
        SCOPED_TRACE (dub);
        const auto out = takes.folder.path().getChildFile ("out/aligned-" + juce::String (dub) + ".wav");
        ASSERT_TRUE (engine.renderDubTo (dub, out, engine.getBitsPerSample(), error)) << error;
        EXPECT_EQ (error, "");
        EXPECT_TRUE (engine.status().startsWith ("Offline playback rendered.\nOutput: " + out.getFullPathName())) << engine.status();
        EXPECT_TRUE (engine.status().contains ("\nARA audio reads:\n")) << engine.status();
        const auto [lag, match] = takes.lagAgainstGuide (out);
        EXPECT_LE (std::abs (lag), oneMillisecond) << "more than 1 ms off the Guide";
        EXPECT_GT (match, 0.95);
    }

    // Past the last Dub nothing is rendered.
    const auto none = takes.folder.path().getChildFile ("out/none.wav");
    // Only three Dubs are loaded, so Dub 4 is refused with the commit sentence and no file is
    // created.
    EXPECT_FALSE (engine.renderDubTo (4, none, 24, error));
    EXPECT_EQ (error, "Align in the active editor first, then Commit.");
    EXPECT_FALSE (none.exists());

    // A single job is no group: nothing happens, the status stays.
    const auto before = engine.status();
    // A group of one yields no rows and leaves the status alone.
    EXPECT_TRUE (engine.renderDubsTogether ({ { 2, none } }, 24).empty());
    EXPECT_EQ (engine.status(), before);

    const auto rows = engine.renderDubsTogether ({ { 2, takes.folder.path().getChildFile ("out/t2.wav") },
                                                   { 3, takes.folder.path().getChildFile ("out/t3.wav") } },
                                                 24);
    // One row per job, in job order, so rows[0] is Dub 2.
    ASSERT_EQ (rows.size(), 2u);
    EXPECT_EQ (rows[0].dub, 2);
    EXPECT_TRUE (rows[0].ok && rows[1].ok) << rows[0].message << rows[1].message;
    EXPECT_EQ (engine.status(), "Rendered 2 Dubs together.");

    // Released clips keep the document and its bindings for the next clips.
    engine.releaseClipsKeepingSession();
    EXPECT_EQ (engine.status(), "Guide and Dub released. The VocAlign session is waiting for the next clips.");
    EXPECT_FALSE (engine.hasPlayback());
    EXPECT_EQ (engine.dubCount(), 0);
    // After release the document has no sources, so a different rate and Dub count still count as
    // reusable.
    EXPECT_TRUE (engine.canReuseSession (44100.0, 2)) << "an open document without sources takes any rate";
    // With the clips released, both the Guide render and a Dub render are refused with the same
    // sentence.
    EXPECT_FALSE (engine.renderTo (none, 24, error));
    EXPECT_EQ (error, "Align in the active editor first, then Commit.");
    EXPECT_FALSE (engine.renderDubTo (1, none, 24, error));
    EXPECT_EQ (error, "Align in the active editor first, then Commit.");
}

TEST_F (VocAlignAdapterWithAligner, AnActiveSessionKeepsItsIntegrationUntilReset)
{
    juce::String error;
    ASSERT_TRUE (engine.reloadSession (takes.file ("a", "guide"), takes.file ("a", "dub-1"), rate, error)) << error;
    const auto status = engine.status();

    // The same plug-in again changes nothing, not even the status.
    EXPECT_TRUE (engine.selectIntegration (candidateFor (*description), error));
    EXPECT_EQ (engine.status(), status);

    auto other = candidateFor (*description);
    // Only the plug-in path differs, yet that counts as a change and is rejected during the
    // session.
    other.description.fileOrIdentifier = "/elsewhere/VocAlign.vst3";
    EXPECT_FALSE (engine.selectIntegration (other, error));
    EXPECT_EQ (error, changeRejected);
    EXPECT_EQ (engine.status(), status);

    const auto ending = instancesEnding;
    // A reset announces the end of the instances exactly once, keeps the selection and drops the
    // session and instance. A new integration may then be chosen.
    engine.resetSession();
    EXPECT_EQ (instancesEnding, ending + 1);
    EXPECT_EQ (engine.status(), "ALIGN engine session reset.");
    EXPECT_TRUE (engine.hasSelectedIntegration());
    EXPECT_FALSE (engine.hasActiveSession());
    EXPECT_FALSE (engine.hasInstance());
    EXPECT_EQ (engine.sessionReuseState(), "no plug-in instance");
    EXPECT_TRUE (engine.selectIntegration (other, error)) << error;

    // Shutdown goes further than reset: the selection, descriptor and reset status are all
    // cleared.
    engine.shutdown();
    EXPECT_FALSE (engine.hasSelectedIntegration());
    EXPECT_NE (engine.status(), "ALIGN engine session reset.") << "its own status is cleared";
    EXPECT_EQ (engine.descriptor().integrationId, "");
}

TEST (VocAlignScanRoad, TheCataloguedAlignerIsScannedChosenLoadedAndRendersAligned)
{
    zarn::test::TemporaryHome home;
    // A bundle built from the catalogued aligner module is installed in the temporary home's .vst3
    // folder, so the scanner finds exactly one plug-in.
    zarn::test::scan::installBundle (home.path().getChildFile (".vst3"), "VocAlign.vst3", zarn::test::scan::catalogAlignerModule(),
                                     zarn::test::scan::vocAlign7Plist());
    PluginScanner scanner;
    scanner.scan();

    // Not qualified for this architecture, and still an ALIGN candidate because it offers ARA.
    ASSERT_EQ (scanner.getPlugins().size(), 1u);
    const auto found = scanner.getPlugins()[0];
    EXPECT_EQ (found.state, IntegrationState::unsupportedVersion);
    EXPECT_TRUE (found.araCapable);

    VocAlignAdapter engine;
    juce::String error;
    // An unsupportedVersion row is still selectable here, and the chosen plug-in is identified by
    // the scanned path.
    ASSERT_TRUE (engine.selectIntegration (found, error)) << error;
    EXPECT_EQ (engine.descriptor().integrationId, zarn::align::vocAlign7Id);
    EXPECT_EQ (engine.selectedPluginIdentifier(), found.path);

    Takes takes;
    ASSERT_TRUE (engine.reloadSession (takes.file ("a", "guide"), takes.file ("a", "dub-1"), takes.extra ("a", 1), rate, error)) << error;
    EXPECT_EQ (engine.sessionReuseState(), "ready for 2 Dubs");
    for (int dub = 1; dub <= 2; ++dub)
    {
        SCOPED_TRACE (dub);
        const auto out = takes.folder.path().getChildFile ("aligned-" + juce::String (dub) + ".wav");
        ASSERT_TRUE (engine.renderDubTo (dub, out, engine.getBitsPerSample(), error)) << error;
        // The renders go through the pacing used for vocAlign7Id, and the status reports it.
        EXPECT_TRUE (engine.status().contains ("VocAlign 7 paced audio thread")) << engine.status();
        const auto [lag, match] = takes.lagAgainstGuide (out);
        EXPECT_LE (std::abs (lag), oneMillisecond) << "more than 1 ms off the Guide";
        EXPECT_GT (match, 0.95);
    }

    const auto generation = engine.instanceGeneration();
    // Two extras make three Dubs, against the two now open, so the document must be rebuilt rather
    // than reused.
    ASSERT_TRUE (engine.reloadSession (takes.file ("b", "guide"), takes.file ("b", "dub-1"), takes.extra ("b", 2), rate, error)) << error;
    EXPECT_NE (engine.instanceGeneration(), generation) << "one more Dub needs a rebuild";
    EXPECT_EQ (engine.sessionReuseState(), "ready for 3 Dubs");
    EXPECT_EQ (engine.dubCount(), 3);
}

// The entries go to the trace file that alignRenderTraceFile names under the given root.
TEST (AlignRenderTrace, EntriesEndInCrLfAndTheFileIsCutToItsTail)
{
    zarn::test::TemporaryFolder root;
    const auto file = zarn::align::alignRenderTraceFile (root.path());

    // Embedded line feeds in a diagnostic become separate CR LF lines after the time stamp line.
    zarn::align::appendAlignRenderDiagnostic (root.path(), "first\nsecond");
    const auto entry = file.loadFileAsString();
    EXPECT_TRUE (entry.endsWith ("\r\nfirst\r\nsecond\r\n")) << entry;
    // 2025-01-31T14:05:09.123+01:00, or ...09.123Z in UTC.
    const auto stampLength = entry.indexOf ("\r\n");
    EXPECT_TRUE (stampLength == 24 || stampLength == 29) << entry;
    // Positions 10 and 19 of the stamp hold the date-time separator and the point before the
    // fraction.
    EXPECT_EQ (entry[10], 'T');
    EXPECT_EQ (entry[19], '.');
    // Exactly three carriage returns: after the stamp, after "first" and after "second". The fresh
    // file therefore holds this single entry.
    EXPECT_EQ (entry.removeCharacters ("\r").length() + 3, entry.length());

    // Past 131072 bytes: the last 32768 characters, line breaks as CR LF, then the entry.
    juce::String old;
    // Builds just over 131072 characters of "line N" rows, enough to make the next append cut the
    // file.
    for (int i = 0; old.length() <= 131072; ++i)
        old << "line " << i << "\n";
    // Written as plain text without a Unicode header, so the file size matches the character
    // count.
    ASSERT_TRUE (file.replaceWithText (old, false, false, nullptr));
    zarn::align::appendAlignRenderDiagnostic (root.path(), "next");
    const auto cut = file.loadFileAsString();
    // The kept tail is the last 32768 characters of the old text with each LF widened to CR LF.
    // The new entry is appended after it.
    const auto tail = old.getLastCharacters (32768).replace ("\n", "\r\n");
    EXPECT_TRUE (cut.startsWith (tail));
    EXPECT_TRUE (cut.endsWith ("\r\nnext\r\n"));
    // The widened tail is at most twice 32768 characters, and the new stamp and entry fit in the
    // remaining 64.
    EXPECT_LT (file.getSize(), 32768 * 2 + 64);
}
