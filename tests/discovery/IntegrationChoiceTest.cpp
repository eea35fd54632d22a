/*
 * Tests how an integration is chosen and how its outcome is reported. It covers the workflow gate
 * that rejects a change and its sentence, the align choice by saved id then a fixed order of ids,
 * and the report when no usable aligner exists. It also covers merging scanned editors with those
 * the ARA editor search found, the display name and version, and the exact wording of the search,
 * progress and discovery log texts. plugin builds a minimal DiscoveredPlugin whose name is the
 * text after the id's last dot and whose description path equals its path.
 */
#include "discovery/IntegrationChoice.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace zarn::discovery;
using zarn::platform::CompatibilityStatus;
using zarn::platform::IntegrationState;
using zarn::platform::ModuleId;

namespace
{
const juce::String va7 = "integration.synchroarts.vocalign-7.vst3";
const juce::String vaPro = "integration.synchroarts.vocalign-pro.vst3";
const juce::String vaStd = "integration.synchroarts.vocalign-standard.vst3";
const juce::String melodyne = "integration.celemony.melodyne.vst3";

DiscoveredPlugin plugin (const juce::String& id, ModuleId module, IntegrationState state, const juce::String& path = "/p/x.vst3",
                         bool ara = true)
{
    DiscoveredPlugin p;
    p.integrationId = id;
    p.module = module;
    p.state = state;
    p.path = path;
    p.araCapable = ara;
    p.name = id.fromLastOccurrenceOf (".", false, false);
    p.description.fileOrIdentifier = path;
    return p;
}

// Reads the literal's bytes as UTF-8, so expected texts holding non-ASCII punctuation compare
// equal to the juce::String results.
juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }
} // namespace

TEST (IntegrationChoice, WorkflowSafetyTakesTheFirstReasonAndEachHasItsSentence)
{
    struct Case
    {
        bool uncertain, pending, editor;
        int gate;
        WorkflowSafety expected;
        const char* sentence;
    };
    // Precedence runs uncertain, then recovery pending, then an open editor, then the gate value.
    // Gates 1 to 4 map to preparing, aligning, committing and reverting, 0 means safe, and an
    // unlisted gate such as 9 counts as uncertain.
    const Case cases[] = {
        { false, false, false, 0, WorkflowSafety::safe, "" },
        { false, false, false, 1, WorkflowSafety::preparing, "Integration change rejected while Guide or Dub preparation is active." },
        { false, false, false, 2, WorkflowSafety::aligning, "Integration change rejected while Align is active." },
        { false, false, false, 3, WorkflowSafety::committing, "Integration change rejected while Commit is active." },
        { false, false, false, 4, WorkflowSafety::reverting, "Integration change rejected while Revert is active." },
        { false, false, false, 9, WorkflowSafety::uncertain, "Integration change rejected while ALIGN state is uncertain." },
        { false, false, true, 3, WorkflowSafety::editorOpen, "Integration change rejected while a third-party editor is open." },
        { false, true, true, 3, WorkflowSafety::recoveryPending, "Integration change rejected while ALIGN recovery is pending." },
        { true, true, true, 0, WorkflowSafety::uncertain, "Integration change rejected while ALIGN state is uncertain." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.gate);
        const auto safety = workflowSafety (c.uncertain, c.pending, c.editor, c.gate);
        EXPECT_EQ (safety, c.expected);
        EXPECT_EQ (selectionRejection (safety), juce::String (c.sentence));
    }
    // A WorkflowSafety value outside the named ones gets a generic busy sentence.
    EXPECT_EQ (selectionRejection ((WorkflowSafety) 8), "Integration change rejected while ALIGN is busy.");
}

TEST (IntegrationChoice, AlignChoiceFollowsTheSavedDefaultThenSevenProStandard)
{
    const auto seven = plugin (va7, ModuleId::align, IntegrationState::unsupportedVersion, "/a/seven.vst3");
    const auto pro = plugin (vaPro, ModuleId::align, IntegrationState::supported, "/a/pro.vst3");
    const auto proLater = plugin (vaPro, ModuleId::align, IntegrationState::supported, "/b/pro.vst3");
    const auto standard = plugin (vaStd, ModuleId::align, IntegrationState::ready, "/a/std.vst3");
    const auto notAra = plugin (va7, ModuleId::align, IntegrationState::supported, "/a/plain.vst3", false);
    const auto noPath = plugin (va7, ModuleId::align, IntegrationState::supported, "");
    const auto unqualified = plugin (va7, ModuleId::align, IntegrationState::detectedUnqualified, "/a/unq.vst3");

    struct Case
    {
        const char* name;
        std::vector<DiscoveredPlugin> plugins;
        juce::String saved;
        juce::String expectedPath; // empty: no choice
    };
    // A saved id that has a selectable plug-in wins. Otherwise the order is the seven id, then
    // pro, then standard, whatever the list order. Among plug-ins with one id the later one wins.
    // A saved id with nothing installed falls back to that order. A plug-in without ARA, with an
    // empty path or in the detectedUnqualified state is never chosen, while unsupportedVersion and
    // ready are.
    const Case cases[] = {
        { "nothing installed", {}, {}, {} },
        { "seven before pro", { pro, seven }, {}, "/a/seven.vst3" },
        { "saved pro wins", { seven, pro }, vaPro, "/a/pro.vst3" },
        { "saved default not installed", { standard, pro }, va7, "/a/pro.vst3" },
        { "a later plug-in of one id replaces the earlier", { pro, proLater }, {}, "/b/pro.vst3" },
        { "standard last", { standard }, {}, "/a/std.vst3" },
        { "not selectable ones are never chosen", { notAra, noPath, unqualified }, va7, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto choice = chooseAlignPlugin (c.plugins, c.saved);
        EXPECT_EQ (choice.has_value(), c.expectedPath.isNotEmpty());
        if (choice)
            EXPECT_EQ (choice->path, c.expectedPath);
    }
    // Multi-dub is allowed for the seven aligner even when its state is unsupportedVersion, and
    // refused when there is no choice or the choice is an edit plug-in.
    EXPECT_TRUE (multiDubAllowed (seven));
    EXPECT_FALSE (multiDubAllowed (std::nullopt));
    EXPECT_FALSE (multiDubAllowed (plugin (melodyne, ModuleId::edit, IntegrationState::supported)));
}

TEST (IntegrationChoice, MissingAlignOutcomeFollowsTheFirstDetectedRow)
{
    auto row = [] (IntegrationState state, const juce::String& qualified, const juce::String& described)
    {
        auto r = plugin (va7, ModuleId::align, state);
        r.qualifiedVersion = qualified;
        r.description.version = described;
        r.failure = "why";
        return r;
    };
    const auto edit = plugin (melodyne, ModuleId::edit, IntegrationState::supported);
    const auto absent = plugin (vaPro, ModuleId::align, IntegrationState::notDetected);

    struct Case
    {
        const char* name;
        std::vector<DiscoveredPlugin> rows;
        const char* logStart;
        const char* problem;
        IntegrationState state;
        CompatibilityStatus compatibility;
        const char* version;
    };
    // The report follows the first align row that is detected, skipping edit rows and notDetected
    // ones. Compatibility is unknown only when nothing was detected. The version is the qualified
    // one for detectedUnqualified (7.0.4, not 9.9) and the described one otherwise (7.2.0 despite
    // a qualified 7.0.4). Only the unqualified log carries the row's failure text, and a state
    // with no wording of its own, such as experimental, keeps that state but gets the not-found
    // texts.
    const Case cases[] = {
        { "none", { edit, absent }, "No qualified VocAlign (ARA) VST3 was found.\nInstall VocAlign under the standard VST3 location",
          "VocAlign was not found", IntegrationState::notDetected, CompatibilityStatus::unknown, "" },
        { "detected but unqualified", { absent, row (IntegrationState::detectedUnqualified, "7.0.4", "9.9") },
          "An ARA candidate was detected but is not in the explicit P05 catalog.\nwhy", "The detected ARA integration is not qualified",
          IntegrationState::detectedUnqualified, CompatibilityStatus::rejected, "7.0.4" },
        { "load failed", { row (IntegrationState::loadFailed, "", "7.1") },
          "The selected VocAlign candidate could not be loaded.\nPress Rescan plugins after checking the installation.",
          "VocAlign could not be loaded", IntegrationState::loadFailed, CompatibilityStatus::rejected, "7.1" },
        { "unsupported version", { row (IntegrationState::unsupportedVersion, "7.0.4", "7.2.0") },
          "A VocAlign installation was detected, but version 7.2.0 is not qualified for this build.\n"
          "Use a recorded qualified version or see Plugins for recovery details.",
          "VocAlign version is not supported", IntegrationState::unsupportedVersion, CompatibilityStatus::rejected, "7.2.0" },
        { "another state keeps its own", { row (IntegrationState::experimental, "", "1") }, "No qualified VocAlign (ARA) VST3 was found.",
          "VocAlign was not found", IntegrationState::experimental, CompatibilityStatus::rejected, "1" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto report = missingAlignReport (c.rows, "Zarn");
        EXPECT_TRUE (report.logText.startsWith (c.logStart)) << report.logText;
        // Every log ends with the same fixed sentence, which is joined by \r\n while the earlier
        // parts of the log use \n.
        EXPECT_TRUE (report.logText.endsWith ("\r\nUnrelated VST3 bundles are not scanned because arbitrary plugin loading is unsafe."));
        EXPECT_EQ (report.problem, juce::String (c.problem));
        EXPECT_EQ (report.state, c.state);
        EXPECT_EQ (report.compatibility, c.compatibility);
        EXPECT_EQ (report.version, juce::String (c.version));
    }
    // The hint names the application passed in, and no integration id is reported when nothing was
    // found.
    EXPECT_EQ (missingAlignReport ({}, "Zarn").hint, "Zarn needs a qualified VocAlign VST3. Install it, then press Rescan plugins.");
    EXPECT_TRUE (missingAlignReport ({}, "Zarn").integrationId.isEmpty());
}

TEST (IntegrationChoice, EditCandidatesListScannedEditorsThenSearchedOnesNotAlignersNorDuplicates)
{
    zarn::test::TemporaryFolder folder;
    // Creates each bundle folder on disk. The last search result uses folder.file without creating
    // it, so it is the only editor whose path does not exist.
    auto bundle = [&] (const char* name)
    {
        auto f = folder.file (name);
        f.createDirectory();
        return f.getFullPathName();
    };
    const auto scannedPath = bundle ("Melodyne.vst3");
    auto scanned = plugin (melodyne, ModuleId::edit, IntegrationState::unsupportedVersion, scannedPath);
    const auto aligner = plugin (va7, ModuleId::align, IntegrationState::unsupportedVersion, bundle ("VocAlign.vst3"));

    std::vector<zarn::plugins::FoundAraEditor> editors {
        { "ara.celemony.melodyne", "Melodyne", "Celemony", "5.4", scannedPath, "C", false },         // same path as the scanner's
        { "ara.synchroarts.vocalign", "VocAlign", "Synchro Arts", "7.1", bundle ("VA.vst3"), "C", false }, // a catalogued aligner
        { "ara.acme.tuner", "Tuner", "Acme", "1.2", bundle ("Tuner.vst3"), "C", true },
        { "ara.celemony.melodyne2", "Melodyne", "Celemony", "5.5", bundle ("Other Melodyne.vst3"), "C", false },
        { "ara.gone.editor", "Gone", "Gone", "1", folder.file ("Gone.vst3").getFullPathName(), "C", false },
    };

    // The scanned catalogue editor comes first, followed by search results in their found order.
    // The result at the scanned path, the catalogued aligner and the editor whose bundle was never
    // created are absent. Search results come back as custom-source, supported entries, and the
    // final flag of each becomes untested, which also chooses their failure sentence.
    const auto list = editEditorCandidates ({ aligner, scanned }, editors);
    ASSERT_EQ (list.size(), 3u);
    EXPECT_EQ (list[0].integrationId, melodyne);
    EXPECT_EQ (list[1].integrationId, "ara.acme.tuner");
    EXPECT_TRUE (list[1].untested);
    EXPECT_EQ (list[1].source, LocationSource::custom);
    EXPECT_EQ (list[1].failure, "Not tested by Zarn. It may not work as expected.");
    EXPECT_EQ (list[1].state, IntegrationState::supported);
    EXPECT_EQ (list[2].integrationId, "ara.celemony.melodyne2");
    EXPECT_FALSE (list[2].untested);
    EXPECT_EQ (list[2].failure, "A tested editor, found outside its usual location.");

    // The scanned catalogue editor is only detected: the search's editors are chosen.
    EXPECT_EQ (chooseEditPlugin ({ scanned }, list, {}, {})->integrationId, "ara.acme.tuner");
    // A saved id picks that search editor over the first one.
    EXPECT_EQ (chooseEditPlugin ({ scanned }, list, "ara.celemony.melodyne2", {})->integrationId, "ara.celemony.melodyne2");
    EXPECT_FALSE (chooseEditPlugin ({}, {}, {}, {}).has_value());

    // A qualification selection picks a launch-visible catalogued editor that is only detected.
    auto detected = plugin (melodyne, ModuleId::edit, IntegrationState::detectedUnqualified, scannedPath);
    EXPECT_EQ (chooseEditPlugin ({ detected }, list, {}, melodyne)->integrationId, melodyne);
    // At unsupportedVersion the scanned catalogue editor is not picked even when its id is the
    // qualification selection, so the first search editor is chosen instead.
    EXPECT_EQ (chooseEditPlugin ({ scanned }, list, {}, melodyne)->integrationId, "ara.acme.tuner");

    // The label joins name and version with a separator and appends an untested marker; a plug-in
    // with no name gets the fixed fallback label.
    EXPECT_EQ (editChoiceLabel (list[1]), utf8 ("Tuner \xc2\xb7 1.2  (untested)"));
    DiscoveredPlugin unnamed;
    EXPECT_EQ (editChoiceLabel (unnamed), "EDIT candidate");
}

TEST (IntegrationChoice, DisplayNameFillsTheVersionFromTheRow)
{
    auto row = plugin (va7, ModuleId::align, IntegrationState::supported);
    row.name = "VocAlign 7";
    row.qualifiedVersion = "7.0.4";
    row.description.version = "7.0.4b";
    juce::String version;
    // A supported row shows its qualified version, while the unsupportedVersion row below shows
    // the described one.
    EXPECT_EQ (integrationDisplayName ({ row }, va7, version), "VocAlign 7");
    EXPECT_EQ (version, "7.0.4");

    row.state = IntegrationState::unsupportedVersion;
    version = {};
    integrationDisplayName ({ row }, va7, version);
    EXPECT_EQ (version, "7.0.4b");

    version = "kept";
    // An id with no row is returned as the name itself, and the version passed in is left
    // untouched.
    EXPECT_EQ (integrationDisplayName ({ row }, "other.id", version), "other.id");
    EXPECT_EQ (version, "kept");
}

TEST (IntegrationChoice, PipelineTextsAreWordedByteForByte)
{
    zarn::plugins::AraEditorSearch::Outcome outcome;
    struct Case
    {
        int found, skipped, unchecked;
        bool error;
        const char* expected;
    };
    // Skipped and unchecked plug-ins add up to one count, so 1 + 1 gives "2 plug-ins", and
    // singular or plural follows each count. Any non-empty error replaces the whole message.
    const Case cases[] = {
        { 0, 0, 0, false, "No other editors found." },
        { 1, 0, 0, false, "Found 1 more editor." },
        { 3, 1, 0, false, "Found 3 more editors. Skipped 1 plug-in that couldn\xe2\x80\x99t be checked." },
        { 0, 1, 1, false, "No other editors found. Skipped 2 plug-ins that couldn\xe2\x80\x99t be checked." },
        { 2, 0, 0, true, "The list of editors couldn't be saved. Try again." },
    };
    for (const auto& c : cases)
    {
        zarn::plugins::AraEditorSearch::Outcome o;
        o.foundCount = c.found;
        for (int i = 0; i < c.skipped; ++i)
            o.skipped.add ("s" + juce::String (i));
        for (int i = 0; i < c.unchecked; ++i)
            o.unchecked.add ("u" + juce::String (i));
        o.error = c.error ? "failed" : "";
        EXPECT_EQ (searchResultMessage (o), utf8 (c.expected));
    }
    EXPECT_EQ (searchProgressLine (2, 5), utf8 ("Checking plug-ins: 2 of 5\xe2\x80\xa6"));
    zarn::plugins::FoundAraEditor editor;
    editor.name = "Tuner";
    EXPECT_EQ (manualAddMessage (editor), "Added Tuner. Zarn has not tested it; it may not work as expected.");

    auto a = plugin (va7, ModuleId::align, IntegrationState::unsupportedVersion, "/x/VocAlign.vst3");
    a.name = "VocAlign";
    a.manufacturer = "Synchro Arts";
    // b has an out-of-range state, no ARA and an empty name, so its line has no [ARA] tag, reads
    // "Unknown candidate" and shows state=none.
    auto b = plugin (melodyne, ModuleId::edit, (IntegrationState) 9, "/x/M.vst3", false);
    b.name = {};
    // The ARA count is 1 because only a is araCapable. The true flag prints "versioned cache hit"
    // with the generation number. Lines end with \r\n, except the final factory line, which ends
    // with a bare \n.
    EXPECT_EQ (discoveryLogText ({ a, b }, true, 4),
               "Explicit integration observations: 2\r\nARA-capable observations: 1\r\nDiscovery: versioned cache hit  generation 4\r\n"
               "[ARA] VocAlign  (Synchro Arts)  state=unsupportedVersion  id=integration.synchroarts.vocalign-7.vst3\r\n"
               "       /x/VocAlign.vst3\r\n"
               "      Unknown candidate  state=none  id=integration.celemony.melodyne.vst3\r\n"
               "       /x/M.vst3\r\n"
               "\r\n--- ARA factory ---\r\nDeferred until a complete Guide and Dub session requires the selected integration.\n");
    // With false the discovery line reads "bounded scan" instead, and an empty list still produces
    // it.
    EXPECT_TRUE (discoveryLogText ({}, false, 0).contains ("Discovery: bounded scan  generation 0\r\n"));
}
