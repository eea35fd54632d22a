/*
 * Table-driven tests fix the exact user-facing wording, tones, target pages and flags that the
 * ui::copy functions derive from PlatformFacts and from the per-product AlignStage and EditStage.
 * Most tests build an array of cases, turn each case's FactsEdit into facts through readyWith,
 * call one wording function and compare its result field by field, with SCOPED_TRACE naming the
 * failing row. Precedence is checked by giving a row two conditions at once, so that only the rule
 * order decides the result. The later tests check the composite results (activity info, overview
 * model, diagnostics model, problem rows) against the smaller functions, so that the different
 * screens stay consistent with each other.
 */
#include "ui/StatusWording.h"
#include "shared/Product.h"
#include "ui/WordingTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace ui;
using namespace ui::copy;
using namespace zarn::test;

namespace
{
// Each list below is in the rules' first-match order: a row's facts also
// satisfy every later rule it could fall through to, so a wrong order fails.
auto both (FactsEdit a, FactsEdit b)
{
    // Applies a first and then b to the same facts, so if both edits write one field, b's value
    // wins. The lambda captures copies of both edits, so the returned edit does not depend on the
    // arguments outliving the call.
    return [a, b] (PlatformFacts& f) { a (f); b (f); };
}
} // namespace

// firstBlocker returns an integer code, and the rows tie each code to the case named beside it.
// The codes are not ranked by size: 4 (plug-in problem) beats 3 (missing plug-in). For that reason
// the test compares exact values and never compares which code is larger.
TEST (StatusWording, FirstBlockerFollowsRuleOrder)
{
    // product selects which product's rules firstBlocker applies, and code is the exact integer
    // expected back.
    struct Case { const char* name; FactsEdit edit; Product product; int code; };
    // Each row pairs a condition with the next one down the chain. For example, the second row
    // sets both a plug-in problem and a missing plug-in and expects 4. If the missing check ran
    // first, the result would be 3. The two Bridge rows share their facts but differ in product:
    // EDIT stops at 5, while ALIGN falls through to the unfinished-changes code 6.
    const Case cases[] = {
        { "not connected beats a plug-in problem", both (liveOnly, alignProblem), ALIGN, 1 },
        { "problem beats a missing plug-in", both (alignProblem, alignMissing), ALIGN, 4 },
        { "missing plug-in beats unfinished changes", both (alignMissing, unfinished), ALIGN, 3 },
        { "missing Bridge stops EDIT", both (noBridge, unfinished), EDIT, 5 },
        { "missing Bridge does not stop ALIGN", both (noBridge, unfinished), ALIGN, 6 },
        { "unfinished changes", unfinished, EDIT, 6 },
        { "nothing", nothing, EDIT, 0 },
    };
    for (const auto& c : cases)
    {
        // SCOPED_TRACE adds the case name to any failure raised during this iteration, because the
        // rows otherwise share one set of assertion lines.
        SCOPED_TRACE (c.name);
        // The facts are rebuilt from the row's edit on every iteration, so no edit carries over
        // into a later row.
        EXPECT_EQ (firstBlocker (readyWith (c.edit), c.product), c.code);
    }
}

// overviewReadiness returns a headline and a level, and every blocker row here expects level 1.
// Only the row with no condition expects level 2, together with its ready headline.
TEST (StatusWording, OverviewReadinessHeadlines)
{
    struct Case { FactsEdit edit; const char* headline; int level; };
    // The overview precedence runs: device, Live closed, ALIGN plug-in problem, ALIGN plug-in
    // missing, unfinished changes, EDIT plug-in problem, EDIT plug-in missing, and then the
    // Bridge. Unfinished changes therefore outrank the EDIT plug-in rules but not the ALIGN ones.
    // The row pairing unfinished changes with an EDIT problem shows this, because it expects the
    // unfinished-changes headline.
    const Case cases[] = {
        { both (liveOnly, alignProblem), "Add the Zarn device to your Master track in Live.", 1 },
        { both (liveClosed, alignProblem), "Open Ableton Live to start.", 1 },
        { both (alignProblem, alignMissing), "ALIGN can't use VocAlign. See Plug-Ins.", 1 },
        { both (alignMissing, unfinished), "ALIGN needs a supported plug-in. See Plug-Ins.", 1 },
        { both (unfinished, editProblem), "A change to a clip didn't finish. Your audio is safe. See Troubleshooting.", 1 },
        { both (editProblem, editMissing), "EDIT can't use Melodyne. See Plug-Ins.", 1 },
        { both (editMissing, noBridge), "EDIT needs a supported plug-in. See Plug-Ins.", 1 },
        { noBridge, "EDIT needs the EDIT Bridge, a small plug-in that lets you hear your edits in Live. Install it, then restart Live.", 1 },
        { nothing, "Everything is ready.", 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.headline);
        // A structured binding unpacks the pair, whose first member is the headline and whose
        // second member is the level.
        const auto [headline, level] = overviewReadiness (readyWith (c.edit));
        EXPECT_EQ (headline, juce::String (c.headline));
        EXPECT_EQ (level, c.level);
    }

    // The headline names the plug-in found, never the problem clause.
    auto f = readyWith (alignProblem);
    // Overwriting pluginName after alignProblem shows that the headline takes its plug-in name
    // from the facts and not from fixed text.
    f.products[ALIGN].pluginName = "VocAlign Pro";
    // The expected headline contains the overridden name exactly as given, with no colon clause.
    // The problem text only reaches the longer status sentences and the troubleshooting titles.
    EXPECT_EQ (overviewReadiness (f).first, juce::String ("ALIGN can't use VocAlign Pro. See Plug-Ins."));
}

// overviewRow builds one product's row on the overview page. badgeTone then turns that row into a
// tone, so every row here checks both the wording and the tone derived from it.
TEST (StatusWording, OverviewRowsAndTheirTooltipsAndTones)
{
    struct Case
    {
        // edit and product pick the facts and the row, and word is the expected stateWord.
        const char* name; FactsEdit edit; Product product;
        // action is the expected button label and tooltip the text shown on hover. An empty action
        // expects an empty tooltip as well. page is where the button leads.
        const char* word; const char* action; const char* tooltip; RuntimePage page;
        // reveals is true only when the button shows the EDIT Bridge file and does not switch
        // pages.
        bool reveals; Tone tone;
    };
    // The device-not-loaded and Live-not-open rows are neutral rather than danger, even though the
    // headline treats both as blockers. A plug-in problem is danger, while a missing plug-in is
    // only a warning. The Bridge row offers its reveal button only while editBridgeFileAvailable
    // is true. Without the file, that row keeps its warning word but has no label, tooltip or
    // reveal flag. With the Bridge missing, the ALIGN row still reads Ready with a positive tone.
    const Case cases[] = {
        { "device not loaded", both (liveOnly, alignProblem), ALIGN, "Device not loaded", "Show details",
          "Shows what ALIGN is doing in your Live Set.", RuntimePage::align, false, Tone::neutral },
        { "live not open", liveClosed, EDIT, "Live not open", "Show details",
          "Shows what EDIT is doing in your Live Set.", RuntimePage::edit, false, Tone::neutral },
        { "plug-in problem", both (editProblem, editMissing), EDIT, "Plug-In problem", "Go to Plug-Ins",
          "Opens the list of plug-ins Zarn found.", RuntimePage::plugIns, false, Tone::danger },
        { "no plug-in", both (alignMissing, unfinished), ALIGN, "Needs a Plug-In", "Go to Plug-Ins",
          "Opens the list of plug-ins Zarn found.", RuntimePage::plugIns, false, Tone::warning },
        { "no Bridge, file shipped", both (noBridge, unfinished), EDIT, "Needs EDIT Bridge", "Find EDIT Bridge",
          "Shows the EDIT Bridge plug-in file, so you can install it.", RuntimePage::overview, true, Tone::warning },
        { "no Bridge, no file", both (noBridge, [] (PlatformFacts& f) { f.editBridgeFileAvailable = false; }), EDIT,
          "Needs EDIT Bridge", "", "", RuntimePage::overview, false, Tone::warning },
        { "ALIGN ignores the Bridge", noBridge, ALIGN, "Ready", "Show details",
          "Shows what ALIGN is doing in your Live Set.", RuntimePage::align, false, Tone::positive },
        { "unfinished changes", unfinished, EDIT, "Needs attention", "Go to Troubleshooting",
          "Shows what went wrong and how to fix it.", RuntimePage::troubleshooting, false, Tone::warning },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each row's facts come from readyWith applied to the case's edit, and overviewRow reads
        // only the product it is given.
        const auto r = overviewRow (readyWith (c.edit), c.product);
        EXPECT_EQ (r.stateWord, juce::String (c.word));
        EXPECT_EQ (r.actionLabel, juce::String (c.action));
        EXPECT_EQ (r.actionTooltip, juce::String (c.tooltip));
        EXPECT_EQ (r.targetPage, c.page);
        EXPECT_EQ (r.revealsBridge, c.reveals);
        // badgeTone is computed from the returned row and not from the facts, so this line also
        // checks that the row carries the fields that badgeTone reads.
        EXPECT_EQ (badgeTone (r), c.tone);
    }
}

// actionTooltip looks up the tooltip by exact label text. A label that differs only in case, has a
// trailing space, or is empty gets an empty tooltip. Changing a label's text therefore needs a
// matching change in this lookup, or the tooltip disappears.
TEST (StatusWording, ActionTooltipNeedsTheExactLabel)
{
    EXPECT_EQ (actionTooltip ("Show details", EDIT), juce::String ("Shows what EDIT is doing in your Live Set."));
    EXPECT_EQ (actionTooltip ("show details", EDIT), juce::String());
    EXPECT_EQ (actionTooltip ("Go to Plug-Ins ", ALIGN), juce::String());
    EXPECT_EQ (actionTooltip ("", ALIGN), juce::String());
}

// The steps trace badgeTone's precedence. Ready outranks everything else. Next, the Plug-In
// problem state word gives danger whatever the problem flag holds. Next, the problem flag alone
// gives warning. Everything else is neutral.
TEST (StatusWording, BadgeToneOrder)
{
    // A default-constructed RowCopy badges neutral, so neither ready nor problem is set on a fresh
    // row.
    RowCopy r;
    EXPECT_EQ (badgeTone (r), Tone::neutral);
    r.problem = true;
    EXPECT_EQ (badgeTone (r), Tone::warning);
    r.stateWord = "Plug-In problem";
    EXPECT_EQ (badgeTone (r), Tone::danger);
    r.problem = false;
    // After the problem flag is cleared, the tone stays danger, because the state word by itself
    // chooses danger.
    EXPECT_EQ (badgeTone (r), Tone::danger);
    r.ready = true;
    // Setting ready while the danger word is still present gives positive, which shows that ready
    // is checked before the word.
    EXPECT_EQ (badgeTone (r), Tone::positive);
}

// In the stage order, uncertain beats a running activity, an activity beats committed, and
// committed beats reverted. Reverted comes next, followed by the Guide and Dub prompts. Blocking
// facts outrank every stage.
TEST (StatusWording, AlignStatusSentences)
{
    // stage mutates a default AlignStage before the call, so each row sets only the fields it
    // tests.
    struct Case { const char* name; FactsEdit edit; std::function<void (AlignStage&)> stage; const char* sentence; bool problem; };
    // Each lambda has its own distinct type, so wrapping them in std::function gives every row the
    // same member type. The aggregate array of cases needs that single type.
    const auto stage = [] (auto fn) { return std::function<void (AlignStage&)> (fn); };
    // The no-op stage leaves the AlignStage at its defaults. The blocker rows use it because they
    // expect the facts to decide the sentence.
    const auto none = stage ([] (AlignStage&) {});
    // The no-guide row sets only dubSet. It still asks for the Guide, so a Dub set without a Guide
    // counts for nothing. Its facts include unfinished changes, yet the ALIGN sentence is
    // unaffected.
    const Case cases[] = {
        { "device", both (liveOnly, alignProblem), none, "Add the Zarn device in Live to use ALIGN.", true },
        { "live", liveClosed, none, "Open Ableton Live to use ALIGN.", true },
        { "problem", both (alignProblem, alignMissing), none,
          "ALIGN can't use VocAlign: it could not be loaded. See Plug-Ins.", true },
        { "missing", [] (PlatformFacts& f) { alignMissing (f); f.products[ALIGN].pluginName = "VocAlign Pro"; }, none,
          "ALIGN can't use VocAlign: no supported version is installed. See Plug-Ins.", true },
        { "uncertain", nothing, stage ([] (AlignStage& s) { s.uncertain = true; s.activity = "Working."; }),
          "ALIGN couldn't confirm the last change. Your audio is safe. Quit and reopen Zarn, then check the Dub in Live.", true },
        { "activity", nothing, stage ([] (AlignStage& s) { s.activity = "Rendering the aligned Dub."; s.committed = true; }),
          "Rendering the aligned Dub.", false },
        { "committed", nothing, stage ([] (AlignStage& s) { s.committed = true; s.reverted = true; }),
          "The aligned Dub is in Live. Press Revert on the ALIGN panel to undo it.", false },
        { "reverted", nothing, stage ([] (AlignStage& s) { s.reverted = true; }),
          "The original Dub is back in Live. Press ALIGN to adjust it in VocAlign again, or set a new Guide and Dub.", false },
        { "no guide", unfinished, stage ([] (AlignStage& s) { s.dubSet = true; }),
          "Select the Guide clip in Live, then press Set Guide on the ALIGN panel.", false },
        { "no dub", nothing, stage ([] (AlignStage& s) { s.guideSet = true; }),
          "Guide is set. Select the Dub clip, then press Set Dub.", false },
        { "ready", nothing, stage ([] (AlignStage& s) { s.guideSet = true; s.dubSet = true; }),
          "Ready to align. Press ALIGN on the ALIGN panel.", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new AlignStage for each row keeps one row's flags from reaching the next.
        AlignStage s;
        c.stage (s);
        const auto f = readyWith (c.edit);
        EXPECT_EQ (alignStatus (f, s), juce::String (c.sentence));
        // The problem flag is true for the blocker sentences and for the uncertain result. It is
        // false for every progress sentence, including the one shown while an activity is running.
        EXPECT_EQ (alignStatusIsProblem (f, s), c.problem);
    }
}

// The facts rules come first: device, Live, plug-in problem, missing plug-in, then a Bridge that
// is not installed. After them, the stage order is: unfinished clip, committed, reverted, no clip
// open, several Bridges, version mismatch, open clip with a Bridge on its track, and finally an
// open clip with no Bridge on its track.
TEST (StatusWording, EditStatusSentences)
{
    struct Case { const char* name; FactsEdit edit; std::function<void (EditStage&)> stage; const char* sentence; bool problem; };
    // The same std::function wrapping as in the ALIGN test gives the lambdas of different types
    // one member type.
    const auto stage = [] (auto fn) { return std::function<void (EditStage&)> (fn); };
    // open describes the normal case of an open clip whose track holds a Bridge. Several rows
    // start from it and then add one flag.
    const auto open = [] (EditStage& s) { s.clipOpen = true; s.bridgeOnTrack = true; };
    const auto none = stage ([] (EditStage&) {});
    // The rows that call open capture it by reference through [&]. This is valid only because the
    // cases array is used inside this test body, while open is still alive. The row for an unknown
    // name sets the problem text before editMissing, and expects the problem sentence with the
    // default editor name.
    const Case cases[] = {
        { "device", both (liveOnly, noBridge), none, "Add the Zarn device in Live to use EDIT.", true },
        { "live", liveClosed, none, "Open Ableton Live to use EDIT.", true },
        { "problem, name unknown", [] (PlatformFacts& f) { f.products[EDIT].pluginProblem = "it could not be loaded"; editMissing (f); }, none,
          "EDIT can't use Melodyne: it could not be loaded. See Plug-Ins.", true },
        { "missing", both (editMissing, noBridge), none,
          "EDIT can't use Melodyne: no supported version is installed. See Plug-Ins.", true },
        { "no bridge", noBridge, stage ([&] (EditStage& s) { open (s); s.unfinished = true; }),
          "EDIT needs the EDIT Bridge, a small plug-in that lets you hear your edits in Live. Install it, then restart Live.", true },
        { "unfinished clip", nothing, stage ([&] (EditStage& s) { open (s); s.unfinished = true; s.committed = true; }),
          "A change to this clip didn't finish. Your audio is safe. Check the clip in Live, then clear it in Troubleshooting.", true },
        { "committed", unfinished, stage ([&] (EditStage& s) { open (s); s.committed = true; s.reverted = true; s.multipleBridges = true; }),
          "Your edit is in Live. Press Revert on the EDIT panel to undo it.", false },
        { "reverted", nothing, stage ([] (EditStage& s) { s.clipOpen = true; s.reverted = true; }),
          "The original clip is back in Live. Press EDIT to edit it again, or select another clip.", false },
        { "no clip", nothing, stage ([] (EditStage& s) { s.multipleBridges = true; }),
          "Select an audio clip in Live, then press EDIT on the EDIT panel.", false },
        { "several bridges", nothing, stage ([&] (EditStage& s) { open (s); s.multipleBridges = true; s.versionMismatch = true; }),
          "This track has more than one EDIT Bridge. Remove all but one.", true },
        { "version mismatch", nothing, stage ([&] (EditStage& s) { open (s); s.versionMismatch = true; }),
          "You're hearing the original audio because this EDIT Bridge and Zarn are different versions. Install the latest Zarn, then restart Live.", true },
        { "open with names", unfinished, stage ([&] (EditStage& s) { open (s); s.clipName = "Lead Vox"; s.editorName = "Melodyne 5"; }),
          "Lead Vox is open in Melodyne 5. You hear your edits in Live as you make them.", false },
        { "open without names", nothing, stage (open),
          "The clip is open in the editor. You hear your edits in Live as you make them.", false },
        { "no bridge on track", nothing, stage ([] (EditStage& s) { s.clipOpen = true; }),
          "You're hearing the original audio because this track has no EDIT Bridge. Add the EDIT Bridge to this track.", true },
    };
    // The row for no clip sets multipleBridges but expects the select-a-clip prompt. Checks about
    // the Bridge on a track therefore apply only while a clip is open.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EditStage s;
        c.stage (s);
        const auto f = readyWith (c.edit);
        EXPECT_EQ (editStatus (f, s), juce::String (c.sentence));
        // The committed, reverted and open rows expect no problem, even with unfinished changes in
        // their facts. At the level of the facts, unfinished changes leave the EDIT sentence
        // unchanged.
        EXPECT_EQ (editStatusIsProblem (f, s), c.problem);
    }
}

// bridgeStateWord and bridgeStateTone must agree: Working is the only word paired with a positive
// tone, and every other word is a warning.
TEST (StatusWording, BridgeStateWordsAndTones)
{
    struct Case { const char* name; FactsEdit edit; EditStage stage; const char* word; Tone tone; };
    // The stage variants are built by copying open after its fields are set. The copies therefore
    // inherit clipOpen and bridgeOnTrack and add only their own flags.
    EditStage closed, open, several, mismatch, noTrack;
    open.clipOpen = true;
    open.bridgeOnTrack = true;
    several = open;
    several.multipleBridges = true;
    several.versionMismatch = true;
    mismatch = open;
    mismatch.versionMismatch = true;
    // noTrack opens a clip without setting bridgeOnTrack. This is the one combination that reads
    // Missing while the Bridge is installed.
    noTrack.clipOpen = true;
    // A Bridge that is not installed outranks every stage flag. Several Bridges outrank a version
    // mismatch. With no clip open, the word is Working even though bridgeOnTrack is unset.
    const Case cases[] = {
        { "not installed", noBridge, several, "Missing", Tone::warning },
        { "several", nothing, several, "More than one", Tone::warning },
        { "mismatch", nothing, mismatch, "Update needed", Tone::warning },
        { "no clip", nothing, closed, "Working", Tone::positive },
        { "on track", nothing, open, "Working", Tone::positive },
        { "not on track", nothing, noTrack, "Missing", Tone::warning },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto f = readyWith (c.edit);
        EXPECT_EQ (bridgeStateWord (f, c.stage), juce::String (c.word));
        EXPECT_EQ (bridgeStateTone (f, c.stage), c.tone);
    }
}

// When the first flag is false, the result is empty whatever the second flag holds. When the first
// flag is true, the second chooses between the Matches and Waiting wording, and the product name
// is inserted into either.
TEST (StatusWording, SyncMarker)
{
    EXPECT_EQ (syncMarker (false, true, ALIGN), juce::String());
    EXPECT_EQ (syncMarker (true, true, ALIGN), juce::String ("Matches the ALIGN panel"));
    EXPECT_EQ (syncMarker (true, false, ALIGN), juce::String ("Waiting for the ALIGN panel"));
    EXPECT_EQ (syncMarker (true, false, EDIT), juce::String ("Waiting for the EDIT panel"));
}

// These checks pin the four titles and details for a default stage. The loop further down checks
// that every stage still yields exactly four steps.
TEST (StatusWording, AlignStepsFollowTheStage)
{
    const auto steps = alignSteps ({});
    // ASSERT_EQ ends the test if the count is wrong, so the indexed checks below never read past
    // the end of the vector.
    ASSERT_EQ (steps.size(), 4u);
    const char* titles[] = { "Guide", "Dub", "Align", "Commit" };
    const char* details[] = {
        "The clip with the timing you want, set with Set Guide on the ALIGN panel.",
        "The clip to line up with the Guide, set with Set Dub.",
        "VocAlign lines up the Dub. Press ALIGN on the ALIGN panel.",
        "Puts the aligned Dub into your Arrangement. Revert brings the original back.",
    };
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (steps[i].title, juce::String (titles[i]));
        EXPECT_EQ (steps[i].detail, juce::String (details[i]));
    }

    // Each expected pair holds a step's integer state and its state word. The states are compared
    // as raw integers, so renumbering them breaks every row.
    struct Case { const char* name; AlignStage stage; std::vector<std::pair<int, juce::String>> expected; };
    AlignStage committed, reverted, active, ready, guideOnly, dubOnly;
    // Chained assignment sets both flags. The Commit step then reads Committed, because committed
    // outranks reverted.
    committed.committed = committed.reverted = true;
    reverted.reverted = true;
    // An activity is set on a reverted stage to show that, in the steps, reverted outranks a
    // running activity: the Align step reads Done. In the status sentence, by contrast, an
    // activity outranks committed.
    reverted.activity = "Busy.";
    active.activity = "Aligning the Dub.";
    ready.guideSet = ready.dubSet = true;
    guideOnly.guideSet = true;
    dubOnly.dubSet = true;
    // The expected word is built through utf8 so that it holds the single ellipsis character, the
    // same one the raw byte check at the end of the test demands.
    const juce::String aligning = utf8 ("Aligning\u2026");
    // The dub-without-guide row expects the same steps as the row with neither set, so the Dub
    // step never reads Set before a Guide exists.
    const Case cases[] = {
        { "committed", committed, { { 0, "Set" }, { 0, "Set" }, { 0, "Done" }, { 0, "Committed" } } },
        { "reverted", reverted, { { 0, "Set" }, { 0, "Set" }, { 0, "Done" }, { 2, "Reverted" } } },
        { "aligning", active, { { 0, "Set" }, { 0, "Set" }, { 1, aligning }, { 2, "Waiting" } } },
        { "both set", ready, { { 0, "Set" }, { 0, "Set" }, { 1, "Next step" }, { 2, "Waiting" } } },
        { "guide only", guideOnly, { { 0, "Set" }, { 1, "Next step" }, { 2, "Waiting" }, { 2, "Waiting" } } },
        { "neither", {}, { { 1, "Next step" }, { 2, "Waiting" }, { 2, "Waiting" }, { 2, "Waiting" } } },
        { "dub without guide", dubOnly, { { 1, "Next step" }, { 2, "Waiting" }, { 2, "Waiting" }, { 2, "Waiting" } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto got = alignSteps (c.stage);
        // The count is asserted before the indexing, as above, so that a short result fails
        // cleanly.
        ASSERT_EQ (got.size(), 4u);
        for (size_t i = 0; i < 4; ++i)
        {
            // Streaming the index into the failure message shows which of the four steps differs.
            EXPECT_EQ (got[i].state, c.expected[i].first) << "step " << i;
            EXPECT_EQ (got[i].stateWord, c.expected[i].second) << "step " << i;
        }
    }

    // The ellipsis is the one character U+2026, not three dots.
    const auto word = alignSteps (active)[2].stateWord;
    // The expected value above is built through the same utf8 helper as the comparison, so a
    // shared encoding mistake could pass there. Comparing the raw UTF-8 bytes against a fixed
    // literal cannot be fooled that way.
    EXPECT_EQ (std::strcmp (word.toRawUTF8(), "Aligning\xe2\x80\xa6"), 0);
}

// editSteps always returns three steps: Clip, Edit and Commit. Their titles and details are fixed
// and are checked here on a default stage.
TEST (StatusWording, EditStepsFollowTheStage)
{
    const auto steps = editSteps ({});
    ASSERT_EQ (steps.size(), 3u);
    EXPECT_EQ (steps[0].title, juce::String ("Clip"));
    EXPECT_EQ (steps[0].detail, juce::String ("The clip you opened with EDIT on the EDIT panel."));
    EXPECT_EQ (steps[1].title, juce::String ("Edit"));
    EXPECT_EQ (steps[1].detail, juce::String ("Make changes in your editor. You hear them in Live as you go."));
    EXPECT_EQ (steps[2].title, juce::String ("Commit"));
    EXPECT_EQ (steps[2].detail, juce::String ("Puts your edit into the Arrangement. Revert brings the original back."));

    struct Case { const char* name; EditStage stage; std::vector<std::pair<int, juce::String>> expected; };
    EditStage committed, reverted, open;
    // As in the ALIGN steps, committed outranks reverted. A stage that is only reverted leaves its
    // Commit step in state 2 with the word Reverted.
    committed.committed = committed.reverted = true;
    reverted.reverted = true;
    open.clipOpen = true;
    // With nothing open, the first step reads Next step. An open clip moves that marker to the
    // Edit step, which reads Editing.
    const Case cases[] = {
        { "committed", committed, { { 0, "Open" }, { 0, "Done" }, { 0, "Committed" } } },
        { "reverted", reverted, { { 0, "Open" }, { 0, "Done" }, { 2, "Reverted" } } },
        { "open", open, { { 0, "Open" }, { 1, "Editing" }, { 2, "Waiting" } } },
        { "nothing open", {}, { { 1, "Next step" }, { 2, "Waiting" }, { 2, "Waiting" } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto got = editSteps (c.stage);
        ASSERT_EQ (got.size(), 3u);
        for (size_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ (got[i].state, c.expected[i].first) << "step " << i;
            EXPECT_EQ (got[i].stateWord, c.expected[i].second) << "step " << i;
        }
    }
}

// activityBlocker decides whether the ALIGN or EDIT panel is blocked. A missing plug-in blocks
// with a danger tone here, although the overview row shows it as a warning. Unblocked results
// still carry a warning tone, the overview page and no action, so callers must check blocked
// before using them.
TEST (StatusWording, ActivityBlockers)
{
    struct Case { const char* name; FactsEdit edit; Product product; bool blocked; Tone tone; const char* action; RuntimePage page; bool reveals; };
    const Case cases[] = {
        { "not connected", both (liveOnly, alignProblem), ALIGN, true, Tone::danger, "", RuntimePage::overview, false },
        { "plug-in problem", editProblem, EDIT, true, Tone::danger, "Go to Plug-Ins", RuntimePage::plugIns, false },
        { "no plug-in", both (alignMissing, noBridge), ALIGN, true, Tone::danger, "Go to Plug-Ins", RuntimePage::plugIns, false },
        { "no Bridge, file shipped", noBridge, EDIT, true, Tone::warning, "Find EDIT Bridge", RuntimePage::overview, true },
        { "no Bridge, no file", both (noBridge, [] (PlatformFacts& f) { f.editBridgeFileAvailable = false; }), EDIT,
          true, Tone::warning, "", RuntimePage::overview, false },
        { "ALIGN without Bridge", noBridge, ALIGN, false, Tone::warning, "", RuntimePage::overview, false },
        { "unfinished changes do not block", unfinished, EDIT, false, Tone::warning, "", RuntimePage::overview, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The Bridge rows expect a reveal button only when the Bridge file is available. Without
        // the file, the panel is still blocked, with an empty action.
        const auto b = activityBlocker (readyWith (c.edit), c.product);
        EXPECT_EQ (b.blocked, c.blocked);
        EXPECT_EQ (b.tone, c.tone);
        EXPECT_EQ (b.actionLabel, juce::String (c.action));
        EXPECT_EQ (b.targetPage, c.page);
        EXPECT_EQ (b.revealsBridge, c.reveals);
    }
}

// applyAlignActivity must set only the status, sync, step and blocker fields. The caller's sync
// flag, clip and editor text, details and device error must come back unchanged.
TEST (StatusWording, ApplyActivityKeepsTheCallersFields)
{
    ActivityInfo info;
    info.syncOk = true;
    info.clipText = "Lead Vox";
    info.editorText = "VocAlign";
    info.details = "details";
    info.deviceError = "error";
    info.deviceErrorTime = juce::Time (1234);
    // Seven placeholder steps show that the steps are replaced by the four ALIGN steps, not
    // appended to or kept.
    info.steps.resize (7);

    AlignStage stage;
    stage.guideSet = true;
    // The syncLine check below expects the Matches wording. It comes from the caller's syncOk
    // being true together with facts in which everything is ready.
    applyAlignActivity (info, allReady(), stage);

    EXPECT_EQ (info.status, juce::String ("Guide is set. Select the Dub clip, then press Set Dub."));
    EXPECT_FALSE (info.statusIsProblem);
    EXPECT_EQ (info.syncLine, juce::String ("Matches the ALIGN panel"));
    EXPECT_EQ (info.steps.size(), 4u);
    EXPECT_FALSE (info.blocked);
    EXPECT_EQ (info.actionText, juce::String());
    EXPECT_TRUE (info.syncOk);
    EXPECT_EQ (info.clipText, juce::String ("Lead Vox"));
    EXPECT_EQ (info.editorText, juce::String ("VocAlign"));
    EXPECT_EQ (info.details, juce::String ("details"));
    EXPECT_EQ (info.deviceError, juce::String ("error"));
    EXPECT_EQ (info.deviceErrorTime, juce::Time (1234));
}

// When a blocker applies, its banner replaces the problem banner. The tests show this through
// blocked becoming true while statusIsProblem is false.
TEST (StatusWording, BlockerBannerReplacesTheProblemBanner)
{
    // Not connected: a problem sentence, but the blocker banner shows instead.
    ActivityInfo info;
    info.syncOk = true;
    // A default AlignStage is passed so that only the facts can produce the blocking sentence.
    applyAlignActivity (info, readyWith (liveOnly), {});
    EXPECT_EQ (info.status, juce::String ("Add the Zarn device in Live to use ALIGN."));
    EXPECT_TRUE (info.blocked);
    // alignStatusIsProblem is true for this same sentence. applyAlignActivity clears the flag
    // while the panel is blocked, so only one banner shows.
    EXPECT_FALSE (info.statusIsProblem);
    EXPECT_EQ (info.blockerTone, Tone::danger);
    EXPECT_EQ (info.actionText, juce::String());
    EXPECT_EQ (info.syncLine, juce::String()); // no line about the panel while no device is connected

    // An uncertain result is a problem that blocks nothing: the problem banner stays.
    AlignStage uncertain;
    uncertain.uncertain = true;
    // The same info object is reused after a blocked call. Both blocked and statusIsProblem must
    // be recomputed on every call, not left over from the previous one.
    applyAlignActivity (info, allReady(), uncertain);
    EXPECT_FALSE (info.blocked);
    EXPECT_TRUE (info.statusIsProblem);

    // EDIT without its Bridge: blocked with the reveal action and its tooltip.
    ActivityInfo edit;
    // A default ActivityInfo is used here, and it yields the Waiting sync line seen below.
    applyEditActivity (edit, readyWith (noBridge), {});
    EXPECT_TRUE (edit.blocked);
    EXPECT_FALSE (edit.statusIsProblem);
    EXPECT_EQ (edit.blockerTone, Tone::warning);
    EXPECT_EQ (edit.actionText, juce::String ("Find EDIT Bridge"));
    EXPECT_EQ (edit.actionTooltip, juce::String ("Shows the EDIT Bridge plug-in file, so you can install it."));
    // actionFindsEditBridge tells the caller to reveal the Bridge file instead of switching to
    // another page.
    EXPECT_TRUE (edit.actionFindsEditBridge);
    EXPECT_EQ (edit.bridgeState, juce::String ("Missing"));
    EXPECT_EQ (edit.bridgeTone, Tone::warning);
    EXPECT_EQ (edit.steps.size(), 3u);
    EXPECT_EQ (edit.syncLine, juce::String ("Waiting for the EDIT panel"));

    // A plug-in blocker carries the Plug-Ins action and tooltip.
    ActivityInfo missing;
    // A missing EDIT plug-in alone blocks the EDIT panel, and the action sends the user to the
    // Plug-Ins page.
    applyEditActivity (missing, readyWith (editMissing), {});
    EXPECT_EQ (missing.actionText, juce::String ("Go to Plug-Ins"));
    EXPECT_EQ (missing.actionPage, RuntimePage::plugIns);
    EXPECT_EQ (missing.actionTooltip, juce::String ("Opens the list of plug-ins Zarn found."));
}

// With Live running but no device loaded, both product rows read Device not loaded and neither row
// is primary. The headline is danger, with no detail and no action.
TEST (StatusWording, OverviewModelWhenTheDeviceIsNotLoaded)
{
    const auto m = overviewModel (readyWith (both (liveOnly, alignMissing)));
    EXPECT_EQ (m.align.stateWord, juce::String ("Device not loaded"));
    EXPECT_EQ (m.edit.stateWord, juce::String ("Device not loaded"));
    EXPECT_FALSE (m.align.primaryAction);
    EXPECT_FALSE (m.edit.primaryAction);
    EXPECT_EQ (m.headline, juce::String ("Add the Zarn device to your Master track in Live."));
    EXPECT_EQ (m.headlineTone, Tone::danger);
    EXPECT_EQ (m.headlineDetail, juce::String());
    EXPECT_EQ (m.actionText, juce::String());
    EXPECT_EQ (m.liveState, juce::String ("Open"));
    EXPECT_EQ (m.liveTone, Tone::positive);
    EXPECT_EQ (m.deviceState, juce::String ("Not loaded"));
    EXPECT_EQ (m.deviceTone, Tone::danger);
    // The summary has four lines joined by newlines: Live state, ALIGN row word, EDIT row word,
    // and Bridge state. The Live line here reads open, device not loaded, whereas a fully ready
    // model reads connected.
    EXPECT_EQ (m.summary, juce::String ("Ableton Live: open, device not loaded\nALIGN: Device not loaded\n"
                                        "EDIT: Device not loaded\nEDIT Bridge: installed"));
    // menuLine shortens the same condition to a line without the Master track wording.
    EXPECT_EQ (menuLine (readyWith (liveOnly)), juce::String ("Add the Zarn device in Live."));
}

// At most one row is primary. The headline's action, page, reveal flag and tooltip are all copied
// from that row.
TEST (StatusWording, OverviewModelPrimaryRowAndHeadlineAction)
{
    struct Case
    {
        const char* name; FactsEdit edit;
        // alignPrimary and editPrimary are never both true in these rows. Both false means no row
        // offers the headline action.
        bool alignPrimary, editPrimary; const char* action; RuntimePage page; bool reveals; Tone headlineTone;
    };
    // When both products have an issue, ALIGN is primary. Unfinished changes affect both rows, and
    // ALIGN again takes the lead, sending the user to the Troubleshooting page. A Bridge without
    // its file keeps EDIT primary but leaves the headline without an action. Live closed and all
    // ready leave both rows non-primary.
    const Case cases[] = {
        { "ALIGN first", both (alignMissing, noBridge), true, false, "Go to Plug-Ins", RuntimePage::plugIns, false, Tone::warning },
        { "unfinished changes make ALIGN primary", unfinished, true, false, "Go to Troubleshooting", RuntimePage::troubleshooting, false, Tone::warning },
        { "EDIT plug-in", editProblem, false, true, "Go to Plug-Ins", RuntimePage::plugIns, false, Tone::warning },
        { "EDIT Bridge", noBridge, false, true, "Find EDIT Bridge", RuntimePage::overview, true, Tone::warning },
        { "EDIT Bridge, nothing to reveal", both (noBridge, [] (PlatformFacts& f) { f.editBridgeFileAvailable = false; }),
          false, true, "", RuntimePage::overview, false, Tone::warning },
        { "Live closed", liveClosed, false, false, "", RuntimePage::overview, false, Tone::danger },
        { "all ready", nothing, false, false, "", RuntimePage::overview, false, Tone::positive },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto m = overviewModel (readyWith (c.edit));
        EXPECT_EQ (m.align.primaryAction, c.alignPrimary);
        EXPECT_EQ (m.edit.primaryAction, c.editPrimary);
        EXPECT_EQ (m.actionText, juce::String (c.action));
        EXPECT_EQ (m.actionPage, c.page);
        EXPECT_EQ (m.actionFindsEditBridge, c.reveals);
        EXPECT_EQ (m.headlineTone, c.headlineTone);
        // primary points at whichever row the case marks as primary, or is null if neither is.
        const auto* primary = c.alignPrimary ? &m.align : c.editPrimary ? &m.edit : nullptr;
        // The headline tooltip equals the primary row's tooltip only when that row has action
        // text. Otherwise it is empty, which keeps the headline from showing a tooltip for a
        // missing button.
        EXPECT_EQ (m.actionTooltip, primary != nullptr && primary->actionText.isNotEmpty() ? primary->actionTooltip : juce::String());
    }

    // A fully ready model adds a detail line, fixed names and taglines, and an EDIT row whose
    // action leads to the EDIT page.
    const auto ready = overviewModel (allReady());
    EXPECT_EQ (ready.headline, juce::String ("Everything is ready."));
    EXPECT_EQ (ready.headlineDetail, juce::String ("Open ALIGN or EDIT from their panels in Live."));
    EXPECT_EQ (ready.align.name, juce::String ("ALIGN"));
    EXPECT_EQ (ready.align.tagline, juce::String ("Lines up the timing of vocal doubles"));
    EXPECT_EQ (ready.edit.name, juce::String ("EDIT"));
    EXPECT_EQ (ready.edit.tagline, juce::String ("Edit pitch and timing inside Live"));
    EXPECT_EQ (ready.edit.tone, Tone::positive);
    EXPECT_EQ (ready.edit.actionTooltip, juce::String ("Shows what EDIT is doing in your Live Set."));
    EXPECT_EQ (ready.edit.actionPage, RuntimePage::edit);
    EXPECT_EQ (ready.summary, juce::String ("Ableton Live: connected\nALIGN: Ready\nEDIT: Ready\nEDIT Bridge: installed"));

    // With Live closed, the device reads Not found with a neutral tone rather than danger, because
    // the device cannot be checked. The Bridge that is not installed keeps its warning.
    const auto closed = overviewModel (readyWith (both (liveClosed, noBridge)));
    EXPECT_EQ (closed.liveState, juce::String ("Not open"));
    EXPECT_EQ (closed.liveTone, Tone::danger);
    EXPECT_EQ (closed.deviceState, juce::String ("Not found"));
    EXPECT_EQ (closed.deviceTone, Tone::neutral);
    EXPECT_EQ (closed.bridgeState, juce::String ("Not installed"));
    EXPECT_EQ (closed.bridgeTone, Tone::warning);
    EXPECT_EQ (closed.summary, juce::String ("Ableton Live: not open\nALIGN: Live not open\nEDIT: Live not open\nEDIT Bridge: not installed"));
}

// problemRows lists every problem at once, not only the first. The order is: Live or device, ALIGN
// plug-in, EDIT plug-in, Bridge, unfinished changes.
TEST (StatusWording, TroubleshootingProblemsInOrder)
{
    // One set of facts combines all five problem kinds so that a single call checks the order. The
    // edits are applied on top of liveClosed through both.
    auto f = readyWith (both (liveClosed, [] (PlatformFacts& x) {
        x.products[ALIGN].pluginProblem = "it isn't installed";
        x.products[EDIT].pluginReady = false;
        x.products[EDIT].editBridgeInstalled = false;
        x.unfinishedChanges = 3;
    }));
    const auto rows = problemRows (f);
    // The count is asserted before the rows are indexed by position.
    ASSERT_EQ (rows.size(), 5u);

    EXPECT_EQ (rows[0].title, juce::String ("Ableton Live is not open."));
    EXPECT_EQ (rows[0].body, juce::String ("Open Live to use ALIGN and EDIT."));
    EXPECT_EQ (rows[0].tone, Tone::danger);
    EXPECT_EQ (rows[0].actionText, juce::String());
    EXPECT_FALSE (rows[0].clearsUnfinishedChanges);

    // The plug-in problem text is inserted after a colon exactly as the facts give it.
    EXPECT_EQ (rows[1].title, juce::String ("ALIGN can't use VocAlign: it isn't installed."));
    EXPECT_EQ (rows[1].body, juce::String ("Reinstall it, or choose its location in Plug-Ins."));
    EXPECT_EQ (rows[1].tone, Tone::danger);
    EXPECT_EQ (rows[1].actionText, juce::String ("Go to Plug-Ins"));
    EXPECT_EQ (rows[1].actionTooltip, juce::String ("Opens the list of plug-ins Zarn found."));
    EXPECT_EQ (rows[1].actionPage, RuntimePage::plugIns);

    // When a plug-in is not ready and has no problem text, the row uses the
    // needs-a-supported-plug-in wording with a warning tone instead of danger.
    EXPECT_EQ (rows[2].title, juce::String ("EDIT needs a supported plug-in."));
    EXPECT_EQ (rows[2].body, juce::String ("Install one, then search for plug-ins again."));
    EXPECT_EQ (rows[2].tone, Tone::warning);

    EXPECT_EQ (rows[3].title, juce::String ("EDIT needs the EDIT Bridge, a small plug-in that lets you hear your edits in Live."));
    EXPECT_EQ (rows[3].body, juce::String ("Install it, then restart Live."));
    EXPECT_EQ (rows[3].actionText, juce::String ("Show EDIT Bridge in Finder"));
    EXPECT_EQ (rows[3].actionTooltip, juce::String ("Shows the EDIT Bridge plug-in file, so you can install it."));
    // The Bridge row's button stays on the Troubleshooting page and reveals the file instead of
    // navigating elsewhere.
    EXPECT_EQ (rows[3].actionPage, RuntimePage::troubleshooting);
    EXPECT_TRUE (rows[3].findsEditBridge);
    EXPECT_FALSE (rows[3].clearsUnfinishedChanges);

    // With three unfinished changes, the count appears in a plural title. A count of one switches
    // to the singular title and body further down.
    EXPECT_EQ (rows[4].title, juce::String ("Changes to 3 clips didn't finish. Your audio is safe."));
    EXPECT_EQ (rows[4].body, juce::String ("Check the clips in Live, then clear the unfinished changes here."));
    EXPECT_EQ (rows[4].tone, Tone::warning);
    EXPECT_EQ (rows[4].actionText, juce::String ("Clear unfinished changes"));
    EXPECT_EQ (rows[4].actionTooltip, juce::String ("Use this after you have checked the clip in Live. It removes the warning. Your audio files are kept."));
    EXPECT_TRUE (rows[4].clearsUnfinishedChanges);

    // Three fields change together. Live now counts as running, so the first row becomes the
    // device row. The Bridge file is no longer available, so that row loses its button. The
    // unfinished count becomes one, which switches to the singular wording.
    f.unfinishedChanges = 1;
    f.liveRunning = true;
    f.editBridgeFileAvailable = false;
    const auto single = problemRows (f);
    ASSERT_EQ (single.size(), 5u);
    EXPECT_EQ (single[0].title, juce::String ("The Zarn device isn't loaded in Live."));
    EXPECT_EQ (single[0].body, juce::String ("Add it to your Master track to use ALIGN and EDIT."));
    EXPECT_EQ (single[3].actionText, juce::String()); // no file to show: no button
    EXPECT_FALSE (single[3].findsEditBridge);
    EXPECT_EQ (single[4].title, juce::String ("A change to a clip didn't finish. Your audio is safe."));
    EXPECT_EQ (single[4].body, juce::String ("Check the clip in Live, then clear the unfinished change here."));

    // When everything is ready, there are no problem rows at all.
    EXPECT_TRUE (problemRows (allReady()).empty());
}

// The second argument of diagnosticsModel decides the device badge. Connected facts without it
// give Not found and an unclaimed device, although the Live badge still reads Connected.
TEST (StatusWording, DiagnosticsModelBadges)
{
    struct Case { const char* name; FactsEdit edit; bool claimed; const char* live; bool connected; const char* device; bool deviceClaimed; };
    const Case cases[] = {
        { "claimed", nothing, true, "Connected", true, "Up to date", true },
        { "connected without the lease", nothing, false, "Connected", true, "Not found", false },
        { "device not loaded", liveOnly, true, "Open", false, "Not loaded", false },
        { "Live closed", liveClosed, true, "Not open", false, "Not found", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A loaded device reads Up to date and claimed only when the facts are connected and the
        // second argument is true.
        const auto m = diagnosticsModel (readyWith (c.edit), c.claimed);
        EXPECT_EQ (m.liveState, juce::String (c.live));
        EXPECT_EQ (m.liveConnected, c.connected);
        EXPECT_EQ (m.deviceState, juce::String (c.device));
        EXPECT_EQ (m.deviceClaimed, c.deviceClaimed);
    }

    // The diagnostics ALIGN and EDIT states are compared with the overview row word and with
    // problemRows, so the diagnostics cannot drift away from those screens.
    const auto f = readyWith (both (alignProblem, noBridge));
    const auto m = diagnosticsModel (f, true);
    const auto o = overviewModel (f);
    EXPECT_EQ (m.alignState, o.align.stateWord);
    EXPECT_EQ (m.alignTone, Tone::danger);
    EXPECT_EQ (m.editState, juce::String ("Needs EDIT Bridge"));
    EXPECT_EQ (m.editTone, Tone::warning);
    EXPECT_EQ (m.problems.size(), problemRows (f).size());
}

// menuLine follows the same precedence as the overview headlines, in shorter wording. A plug-in
// problem line does not name the plug-in, and the ready line has no final period.
TEST (StatusWording, MenuLine)
{
    struct Case { FactsEdit edit; const char* line; };
    const Case cases[] = {
        { both (liveOnly, alignProblem), "Add the Zarn device in Live." },
        { both (liveClosed, alignProblem), "Open Ableton Live to start." },
        { both (alignProblem, alignMissing), "ALIGN has a plug-in problem. See Plug-Ins." },
        { both (alignMissing, unfinished), "ALIGN needs a supported plug-in. See Plug-Ins." },
        { both (unfinished, editProblem), "A change to a clip didn't finish. See Troubleshooting." },
        { both (editProblem, editMissing), "EDIT has a plug-in problem. See Plug-Ins." },
        { both (editMissing, noBridge), "EDIT needs a supported plug-in. See Plug-Ins." },
        { noBridge, "EDIT needs the EDIT Bridge plug-in." },
        { nothing, "Zarn is ready" },
    };
    for (const auto& c : cases)
    {
        // The expected line doubles as the trace label, because these cases have no name field.
        SCOPED_TRACE (c.line);
        EXPECT_EQ (menuLine (readyWith (c.edit)), juce::String (c.line));
    }
}

// The flag given to foundEditorStateWord and foundEditorHover chooses the untested wording when it
// is true. foundEditorDetail falls back to Version unknown for an empty version and joins its two
// parts with a middle dot.
TEST (StatusWording, PluginPageWords)
{
    EXPECT_EQ (foundEditorStateWord (true), juce::String ("Untested"));
    EXPECT_EQ (foundEditorStateWord (false), juce::String ("Supported"));
    EXPECT_EQ (foundEditorHover (true), juce::String ("Not tested by Zarn. It may not work as expected."));
    EXPECT_EQ (foundEditorHover (false), juce::String ("A tested editor, found outside its usual location."));
    EXPECT_EQ (foundEditorDetail ("5.3", true), utf8 ("Version 5.3 \u00b7 Added by you"));
    EXPECT_EQ (foundEditorDetail ("", false), utf8 ("Version unknown \u00b7 Found by search"));
    // A raw byte comparison checks that the separator is the single UTF-8 middle dot, not an ASCII
    // substitute.
    EXPECT_EQ (std::strcmp (foundEditorDetail ("", true).toRawUTF8(), "Version unknown \xc2\xb7 Added by you"), 0);

    struct Word { const char* state; const char* word; };
    // State names are matched with case sensitivity. A capitalised Supported and any unknown name
    // both fall back to Not installed, and ready maps to the same word as supported.
    const Word words[] = {
        { "supported", "Supported" }, { "ready", "Supported" }, { "experimental", "Not fully tested" },
        { "unsupportedVersion", "Not yet tested" }, { "detectedUnqualified", "Not supported" },
        { "loadFailed", "Won't open" }, { "none", "Not installed" }, { "notDetected", "Not installed" },
        { "Supported", "Not installed" },
    };
    for (const auto& w : words)
        EXPECT_EQ (pluginStateWord (w.state), juce::String (w.word)) << w.state;

    // The hover text depends on the state. Untested versions list the tested versions in
    // parentheses only when the last argument is non-empty, and end with the support address. The
    // reason argument is returned verbatim for unqualified plug-ins. A failed load names the
    // plug-in, or falls back to the plug-in when the name is empty. The supported and not-detected
    // states have no hover text.
    EXPECT_EQ (pluginStateHover ("experimental", "X", "r", "1"), juce::String ("Works, but not tested enough for everyday use."));
    EXPECT_EQ (pluginStateHover ("unsupportedVersion", "X", "r", "6.0, 7.0"),
               "Zarn hasn't tested this version yet. It should work like the tested ones (6.0, 7.0). If anything doesn't, write to "
                   + juce::String (zarn::product::supportEmail) + ".");
    EXPECT_EQ (pluginStateHover ("unsupportedVersion", "X", "r", ""),
               "Zarn hasn't tested this version yet. It should work like the tested ones. If anything doesn't, write to "
                   + juce::String (zarn::product::supportEmail) + ".");
    EXPECT_EQ (pluginStateHover ("detectedUnqualified", "X", "The reason as given.", ""), juce::String ("The reason as given."));
    EXPECT_EQ (pluginStateHover ("loadFailed", "VocAlign 7", "", ""),
               utf8 ("Reinstall VocAlign 7, or use Choose location\u2026 if it is installed somewhere else."));
    EXPECT_EQ (pluginStateHover ("loadFailed", "", "", ""),
               utf8 ("Reinstall the plug-in, or use Choose location\u2026 if it is installed somewhere else."));
    EXPECT_EQ (pluginStateHover ("supported", "X", "r", "1"), juce::String());
    EXPECT_EQ (pluginStateHover ("notDetected", "X", "r", "1"), juce::String());

    const juce::String tail (". ALIGN works with VocAlign 6 or 7, Standard or Pro. EDIT works with Melodyne. Install one, then press Search for Plug-Ins.");
    // An empty product list gives an empty string. Otherwise the products are joined with or, in
    // the order they were passed, before a fixed tail.
    EXPECT_EQ (pluginsEmptyState ({}), juce::String());
    EXPECT_EQ (pluginsEmptyState ({ EDIT, ALIGN }), "No supported plug-in found for EDIT or ALIGN" + tail);
    EXPECT_EQ (pluginsEmptyState ({ ALIGN }), "No supported plug-in found for ALIGN" + tail);

    // When both flags are true, the stopped-search message wins. The first flag alone gives the
    // checking line. When neither is set, the line reads Last checked plus the given text, or is
    // empty if that text is empty.
    EXPECT_EQ (scanLine (true, true, ""), juce::String ("The plug-in search stopped before it finished. Press Search for Plug-Ins to try again."));
    EXPECT_EQ (scanLine (true, false, "today"), utf8 ("Checking plug-ins\u2026"));
    EXPECT_EQ (scanLine (false, false, "today at 9:07"), juce::String ("Last checked today at 9:07"));
    EXPECT_EQ (scanLine (false, false, ""), juce::String());
}
