/*
 * Tests the plug-ins page model, which turns discovered plug-in rows, candidates, saved defaults
 * and scan progress into the rows, options, choices and status lines the page shows. Each test
 * builds a PlugInsPageInputs from the helpers below and calls buildPlugInsPageModel with a
 * PlugInsPageState. The state persists between calls: it records a user-requested rescan and its
 * result line, and the model clears the request once the rescan completes. The last test covers
 * fillPluginFacts, which sets per-product ready flags and names.
 */
#include "ui/PlugInsPageModel.h"

#include <gtest/gtest.h>

using zarn::discovery::LocationSource;
using zarn::platform::IntegrationState;
using zarn::platform::ModuleId;

namespace
{
const juce::String va7 = "integration.synchroarts.vocalign-7.vst3";
const juce::String vaPro = "integration.synchroarts.vocalign-pro.vst3";
const juce::String melodyne = "integration.celemony.melodyne.vst3";
const juce::String rePitch = "integration.synchroarts.repitch.vst3";

// Labels contain a multi-byte separator, so expected strings are built from UTF-8 bytes.
juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

DiscoveredPlugin plugin (const juce::String& id, ModuleId module, IntegrationState state, const juce::String& name,
                         const juce::String& path = "/p/x.vst3")
{
    // Every test plug-in is ARA-capable and visible at launch unless a test changes it.
    DiscoveredPlugin p;
    p.integrationId = id;
    p.module = module;
    p.state = state;
    p.name = name;
    p.path = path;
    p.araCapable = true;
    p.launchVisible = true;
    return p;
}

ui::PlugInsPageInputs inputs()
{
    // Phase 3 is treated as a completed scan and phase 2 as a scan in progress, as the scan-line
    // test shows.
    ui::PlugInsPageInputs in;
    in.phase = 3;
    in.generation = 1;
    in.now = juce::Time (2026, 11, 14, 9, 5);
    return in;
}
} // namespace

TEST (PlugInsPageModel, IntegrationRowsCarryTheirWordsAndFlags)
{
    auto ready = plugin (va7, ModuleId::align, IntegrationState::supported, "VocAlign 7");
    ready.qualifiedVersion = "7.0.4";
    ready.description.version = "7.0.4 (build)";
    auto custom = plugin (melodyne, ModuleId::edit, IntegrationState::unsupportedVersion, "Melodyne");
    custom.qualifiedVersion = "5.4.2.006";
    custom.description.version = "5.3";
    custom.source = LocationSource::custom;
    custom.failure = "No matching plugin bundle at the custom path";
    auto experimental = plugin (rePitch, ModuleId::edit, IntegrationState::experimental, "RePitch");
    experimental.source = LocationSource::custom;
    auto absent = plugin ("integration.unknown", ModuleId::align, IntegrationState::none, "Other");
    absent.launchVisible = false;

    auto in = inputs();
    in.rows = { ready, custom, experimental, absent };
    ui::PlugInsPageState state;
    const auto model = ui::buildPlugInsPageModel (in, state);
    ASSERT_EQ (model.integrations.size(), 4u);

    struct Expected
    {
        const char* version;
        const char* state;
        const char* source;
        bool offersLocation, offersStandard, isEdit;
    };
    // The state and source words are the enum names. A location is offered for supported and
    // unsupportedVersion rows, and a standard location only for the custom unsupportedVersion row.
    // The version shown is description.version, cut to "7.0.4" for the first row.
    const Expected expected[] = {
        { "7.0.4", "supported", "automatic", true, false, false },
        { "5.3", "unsupportedVersion", "custom", true, true, true },
        { "", "experimental", "custom", false, false, true },
        { "", "none", "automatic", false, false, false },
    };
    for (size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (i);
        const auto& row = model.integrations[i];
        EXPECT_EQ (row.version, juce::String (expected[i].version));
        EXPECT_EQ (row.state, juce::String (expected[i].state));
        EXPECT_EQ (row.locationSource, juce::String (expected[i].source));
        EXPECT_EQ (row.offersLocation, expected[i].offersLocation);
        EXPECT_EQ (row.offersStandardLocation, expected[i].offersStandard);
        EXPECT_EQ (row.isEdit, expected[i].isEdit);
    }
    // The second version in this list is not in the inputs, which carry only "7.0.4".
    EXPECT_EQ (model.integrations[0].qualifiedVersions, "7.0.4, 7.0.11");
    // The raw failure text of a custom path is replaced with wording for the user.
    EXPECT_EQ (model.integrations[1].reason, "No plug-in was found at this location.");
    EXPECT_TRUE (model.integrations[3].qualifiedVersions.isEmpty());
}

TEST (PlugInsPageModel, OptionsAndChoices)
{
    auto seven = plugin (va7, ModuleId::align, IntegrationState::unsupportedVersion, "VocAlign", "/a/1.vst3");
    auto sevenAgain = plugin (va7, ModuleId::align, IntegrationState::supported, "VocAlign Again", "/a/2.vst3");
    auto pro = plugin (vaPro, ModuleId::align, IntegrationState::supported, "VocAlign Pro", "/a/3.vst3");
    auto melodyneRow = plugin (melodyne, ModuleId::edit, IntegrationState::loadFailed, "Melodyne", "/e/m.vst3");
    auto rePitchRow = plugin (rePitch, ModuleId::edit, IntegrationState::ready, "RePitch", "/e/r.vst3");
    rePitchRow.qualifiedVersion = "1.2";
    auto found = plugin ("ara.acme.tuner", ModuleId::edit, IntegrationState::supported, "Tuner", "/f/t.vst3");
    found.qualifiedVersion = "2.0";
    found.untested = true;

    auto in = inputs();
    // The two rows with the same align id collapse to one option, labelled from the first, whose
    // unsupportedVersion state adds the not-yet-tested suffix.
    in.rows = { sevenAgain, melodyneRow, rePitchRow };
    in.plugins = { seven, sevenAgain, pro, melodyneRow, rePitchRow };
    in.editCandidates = { melodyneRow, rePitchRow, found };
    in.editors = { { "ara.acme.tuner", "Tuner", "Acme", "2.0", "/f/t.vst3", "C", true } };
    in.alignmentPlugins = { { "ara.synchroarts.vocalign", "VocAlign", "Synchro Arts", "7.1", "/s/v.vst3", "C", false } };
    // The saved EDIT default is loadFailed, so the choice falls to the first ready EDIT candidate,
    // and the loadFailed row yields no option.
    in.editDefault = melodyne; // saved but no longer ready

    ui::PlugInsPageState state;
    auto model = ui::buildPlugInsPageModel (in, state);

    // One option per id, labelled from the first plug-in of that id.
    ASSERT_EQ (model.alignOptions.size(), 2u);
    EXPECT_EQ (model.alignOptions[0], (ui::DiscoveryPageModel::Option { va7, "VocAlign  (not yet tested)" }));
    EXPECT_EQ (model.alignOptions[1].first, vaPro);
    EXPECT_EQ (model.alignChoice, va7);
    EXPECT_TRUE (model.alignOnlyOptionLabel.isEmpty());

    ASSERT_EQ (model.editOptions.size(), 2u);
    EXPECT_EQ (model.editOptions[0], (ui::DiscoveryPageModel::Option { rePitch, utf8 ("RePitch \xc2\xb7 1.2") }));
    // An untested candidate gets its own suffix, after the name and version.
    EXPECT_EQ (model.editOptions[1], (ui::DiscoveryPageModel::Option { "ara.acme.tuner", utf8 ("Tuner \xc2\xb7 2.0  (untested)") }));
    EXPECT_EQ (model.editChoice, rePitch); // the first ready EDIT plug-in in the scanner's order
    EXPECT_EQ (model.editOnlyOptionLabel, utf8 ("RePitch \xc2\xb7 1.2"));

    ASSERT_EQ (model.foundEditors.size(), 1u);
    EXPECT_TRUE (model.foundEditors[0].addedByUser);
    EXPECT_TRUE (model.foundEditors[0].untested);
    ASSERT_EQ (model.unsupportedAlignCandidates.size(), 1u);
    EXPECT_TRUE (model.unsupportedAlignCandidates[0].untested);
    EXPECT_FALSE (model.unsupportedAlignCandidates[0].addedByUser);

    // A saved ALIGN default is shown even when it is not an option; a found editor can be the EDIT choice.
    in.alignDefault = "integration.synchroarts.vocalign-standard.vst3";
    in.editDefault = "ara.acme.tuner";
    in.plugins = { pro };
    model = ui::buildPlugInsPageModel (in, state);
    EXPECT_EQ (model.alignChoice, "integration.synchroarts.vocalign-standard.vst3");
    EXPECT_EQ (model.alignOnlyOptionLabel, "VocAlign Pro");
    EXPECT_EQ (model.editChoice, "ara.acme.tuner");
    EXPECT_TRUE (model.editOnlyOptionLabel.isEmpty());
}

TEST (PlugInsPageModel, ScanLinesFollowTheGenerationsAndTheUsersRescan)
{
    auto in = inputs();
    in.rows = { plugin (va7, ModuleId::align, IntegrationState::supported, "VocAlign"),
                plugin (melodyne, ModuleId::edit, IntegrationState::ready, "Melodyne"),
                plugin (rePitch, ModuleId::edit, IntegrationState::notDetected, "RePitch") };
    in.alignDetected = in.editDetected = true;
    ui::PlugInsPageState state;

    auto model = ui::buildPlugInsPageModel (in, state);
    // A completed scan with no user rescan shows the time from in.now as hours and minutes.
    EXPECT_EQ (model.scanLine, "Last checked 9:05");
    EXPECT_TRUE (model.emptyState.isEmpty());

    // The user's rescan: scanning while the pass runs, then the result line once.
    state.scanRequestedByUser = true;
    in.phase = 2;
    model = ui::buildPlugInsPageModel (in, state);
    EXPECT_EQ (model.scanLine, utf8 ("Checking plug-ins\xe2\x80\xa6"));
    EXPECT_TRUE (model.scanning);

    in.phase = 3;
    // The rescan line appears once a new generation arrives at phase 3, and the user's request
    // flag is then cleared.
    in.generation = 2; // a pass that reused the cache is a new generation too
    in.now = juce::Time (2026, 11, 14, 17, 41);
    model = ui::buildPlugInsPageModel (in, state);
    // The count is 2: the supported and ready rows count, and the notDetected row does not.
    EXPECT_EQ (model.scanLine, "Searched at 17:41: 2 supported plug-ins found");
    EXPECT_FALSE (state.scanRequestedByUser);
    EXPECT_FALSE (model.scanning);

    in.rows.resize (1);
    in.generation = 3;
    // The stored result line is cleared as well, so the next completed generation builds a fresh
    // line; with one row left the wording is singular.
    state.scanRequestedByUser = true;
    state.scanResultLine = {};
    model = ui::buildPlugInsPageModel (in, state);
    EXPECT_EQ (model.scanLine, "Searched at 17:41: 1 supported plug-in found");

    // A crash left an interrupted candidate: the notice stays after a complete scan.
    in.lastInterruptedCandidate = "/x/Crashy.vst3";
    model = ui::buildPlugInsPageModel (in, state);
    EXPECT_EQ (model.editorSearchLine, "The plug-in search stopped before it finished. Press Search for Plug-Ins to try again.");
    in.lastInterruptedCandidate = {};
    in.phase = 5;
    EXPECT_TRUE (ui::buildPlugInsPageModel (in, state).editorSearchLine.isNotEmpty());

    // Products without a supported plug-in, only after a complete scan.
    in.phase = 3;
    // The empty-state text for a product appears only at phase 3; at phase 2 it stays empty.
    in.alignDetected = false;
    EXPECT_TRUE (ui::buildPlugInsPageModel (in, state).emptyState.startsWith ("No supported plug-in found for ALIGN."));
    in.phase = 2;
    EXPECT_TRUE (ui::buildPlugInsPageModel (in, state).emptyState.isEmpty());
}

TEST (PlugInsPageModel, BusyFlagsHoldForTheirDeadlines)
{
    auto in = inputs();
    ui::PlugInsPageState state;
    // The busy deadlines are compared with nowMs: 1000 is before 1800, so both flags hold, and
    // 1850 is past it, so they drop.
    state.scanBusyUntil = 1800;
    state.searchBusyUntil = 1800;
    in.nowMs = 1000;
    auto model = ui::buildPlugInsPageModel (in, state);
    EXPECT_TRUE (model.scanning);
    EXPECT_TRUE (model.searchingEditors);
    EXPECT_FALSE (model.addingEditor);

    in.nowMs = 1850;
    in.addBusy = true;
    model = ui::buildPlugInsPageModel (in, state);
    EXPECT_FALSE (model.scanning);
    EXPECT_FALSE (model.searchingEditors);
    EXPECT_TRUE (model.addingEditor);
    // The searchBusy input turns the flag on even after the deadline has passed.
    in.searchBusy = true;
    EXPECT_TRUE (ui::buildPlugInsPageModel (in, state).searchingEditors);
}

TEST (PlugInsPageModel, PluginFactsCountSupportedRowsAndForAlignAnUntestedVersion)
{
    struct Case
    {
        IntegrationState align, edit;
        bool alignReady, editReady;
    };
    // ALIGN counts as ready for ready and unsupportedVersion rows but not for notDetected or
    // loadFailed; EDIT is ready here only for supported. The name is taken from the ready ALIGN
    // row, not from the notDetected row listed before it.
    const Case cases[] = {
        { IntegrationState::notDetected, IntegrationState::notDetected, false, false },
        { IntegrationState::unsupportedVersion, IntegrationState::unsupportedVersion, true, false },
        { IntegrationState::ready, IntegrationState::supported, true, true },
        { IntegrationState::loadFailed, IntegrationState::detectedUnqualified, false, false },
    };
    for (const auto& c : cases)
    {
        ui::copy::PlatformFacts facts;
        ui::fillPluginFacts (facts, { plugin (vaPro, ModuleId::align, IntegrationState::notDetected, "Pro"),
                                      plugin (va7, ModuleId::align, c.align, "VocAlign 7"),
                                      plugin (melodyne, ModuleId::edit, c.edit, "Melodyne") });
        EXPECT_EQ (facts.products[ui::copy::ALIGN].pluginReady, c.alignReady);
        EXPECT_EQ (facts.products[ui::copy::ALIGN].pluginName, c.alignReady ? "VocAlign 7" : "");
        EXPECT_EQ (facts.products[ui::copy::EDIT].pluginReady, c.editReady);
    }
}
