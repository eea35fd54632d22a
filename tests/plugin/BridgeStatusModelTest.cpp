/*
 * Tests how buildBridgeViewModel turns the processor's telemetry and the Bridge facts into a view
 * model, and how EditBridgeView lays that model out as a plain-text report. The model holds a
 * headline (tone, title, body and footnote), two status facts, and technical and report fact
 * groups. Every test starts from the Inputs baseline, changes only the fields its case needs,
 * builds the model, and compares the strings the window would show. factValue finds a fact by
 * group title and label. The SupportReport tests count lines in diagnosticsText to pin the order
 * of the groups, and check that sanitizedReport removes path text while keeping the layout.
 */
#include "plugin/BridgeStatusModel.h"
#include "plugin/EditBridgeView.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>

using zarnedit::BridgeFacts;
using zarnedit::buildBridgeViewModel;
using Model = zarnedit::ui::BridgeViewModel;
using Telemetry = EditBridgeProcessor::Telemetry;
using ::ui::Tone;

namespace
{
// Decodes the literal as UTF-8, which the expected texts need for their curly apostrophes and
// quotes and for the middle dot.
juce::String utf8 (const char* s) { return juce::String (juce::CharPointer_UTF8 (s)); }

/** What a tick sees while the application renders for this Bridge. */
struct Inputs
{
    // The linked baseline: connected, lease owned, region mapped at version 3. The "linked" case
    // below shows that these defaults give only two technical groups and a runtime protocol of v3.
    // Each case then states only how it differs from this.
    Inputs()
    {
        t.connected = 1;
        t.leaseOwned = 1;
        f.regionMapped = true;
        f.regionVersion = 3;
    }
    Telemetry t;
    BridgeFacts f;
};

// Linear search that returns the first fact with this label, in the first group with this title
// that has one. The pointer points into groups, so it is valid only as long as the groups exist.
const Model::Fact* findFact (const std::vector<Model::FactGroup>& groups, const juce::String& group, const juce::String& label)
{
    for (auto& g : groups)
        if (g.title == group)
            for (auto& f : g.facts)
                if (f.label == label)
                    return &f;
    return nullptr;
}

// Looks in the technical groups first, then in the report groups. The "<missing>" result makes an
// absent fact fail the comparison with a readable value rather than crash.
juce::String factValue (const Model& m, const juce::String& group, const juce::String& label)
{
    const auto* f = findFact (m.technicalGroups, group, label);
    if (f == nullptr)
        f = findFact (m.reportGroups, group, label);
    return f != nullptr ? f->value : juce::String ("<missing>");
}

// In the table, kF1 goes with sessionState 1, 2 and 5, and kF2 with the no-session and problem
// rows. Committed has its own footnote and committing has none.
const char* const kF1 = "Your original clip stays unchanged until you press Commit.";
const char* const kF2 = "This track plays your original audio as usual.";
} // namespace

// Each row's setter moves the baseline into one state. Tone is compared as a plain int: in these
// rows 3 goes with every problem headline, 2 with work in progress, and 0 only with playing while
// engaged.
TEST (BridgeStatusModel, HeadlineFollowsTheFirstMatchingRow)
{
    struct Case
    {
        const char* name;
        std::function<void (Inputs&)> set;
        int tone;
        const char* title;
        const char* body;
        const char* footnote;
        const char* zarnValue;
        Tone zarnTone;
        const char* editorValue;
        Tone editorTone;
    };
    // The rows pin priorities. With sessionState 5 set, "another build stamp" still reads "Update
    // needed", so incompatibility outranks playback. Losing the lease alone reads as another
    // Bridge in use, but setting active to false turns it into Standby. Unknown state 9 falls back
    // to the idle headline. Being disconnected reads as "Open" or "Not running" depending on
    // applicationRunning.
    const Case cases[] = {
        { "layout version 2", [] (Inputs& i) { i.f.versionMismatch = true; i.f.regionVersion = 2; }, 3, "Update needed",
          "This EDIT Bridge and Zarn are different versions. Install the latest Zarn, then restart Live.", kF2,
          "Update needed", Tone::warning, "Not open", Tone::neutral },
        { "another build stamp", [] (Inputs& i) { i.t.incompatible = 1; i.t.sessionState = 5; }, 3, "Update needed",
          "This EDIT Bridge and Zarn are different versions. Install the latest Zarn, then restart Live.", kF2,
          "Update needed", Tone::warning, "Not open", Tone::neutral },
        { "not connected, application runs", [] (Inputs& i) { i.t.connected = 0; i.f.applicationRunning = true; }, 1,
          "No clip open", "Select an audio clip in Live’s Arrangement, then open it on the EDIT panel.", kF2, "Open",
          Tone::positive, "Not open", Tone::neutral },
        { "active off, lease not held (standby wins)", [] (Inputs& i) { i.f.active = false; i.t.leaseOwned = 0; }, 1, "Standby",
          "EDIT is working on another track. To hear edits here, open a clip from this track in EDIT.", kF2, "Connected",
          Tone::positive, "Not open", Tone::neutral },
        { "lease held elsewhere", [] (Inputs& i) { i.t.leaseOwned = 0; i.t.sessionState = 4; }, 3, "Another EDIT Bridge is in use",
          "Only one EDIT Bridge plays edits at a time. Remove the extra one from this track.", kF2, "Connected",
          Tone::positive, "Open", Tone::positive },
        { "error state", [] (Inputs& i) { i.t.sessionState = 8; }, 3, "EDIT ran into a problem",
          "See the EDIT page in Zarn for what to do.", kF2, "Connected", Tone::positive, "Not open", Tone::neutral },
        { "playing, engaged", [] (Inputs& i) { i.t.sessionState = 5; i.t.playing = 1; i.f.engaged = true; }, 0,
          "Playing your edit", "You’re hearing the edited audio in Live.", kF1, "Connected", Tone::positive, "Open",
          Tone::positive },
        { "playing, not engaged", [] (Inputs& i) { i.t.sessionState = 5; i.t.playing = 1; }, 2, "Ready",
          "Press play in Live to hear your edit.", kF1, "Connected", Tone::positive, "Open", Tone::positive },
        { "preparing", [] (Inputs& i) { i.t.sessionState = 1; }, 2, "Getting ready", "Getting the clip ready.", kF1,
          "Connected", Tone::positive, "Not open", Tone::neutral },
        { "loading the editor", [] (Inputs& i) { i.t.sessionState = 2; }, 2, "Getting ready",
          "Opening the editor for this clip.", kF1, "Connected", Tone::positive, "Opening", Tone::neutralBanner },
        { "committed", [] (Inputs& i) { i.t.sessionState = 7; }, 1, "Committed", "The edited audio is now in your Live Set.",
          "Revert on the EDIT panel brings the original back.", "Connected", Tone::positive, "Open", Tone::positive },
        { "committing", [] (Inputs& i) { i.t.sessionState = 6; }, 2, "Committing",
          "Putting the edited audio into your Live Set.", "", "Connected", Tone::positive, "Open", Tone::positive },
        { "idle", [] (Inputs&) {}, 1, "No clip open",
          "Select an audio clip in Live’s Arrangement, then open it on the EDIT panel.", kF2, "Connected", Tone::positive,
          "Not open", Tone::neutral },
        { "state 9", [] (Inputs& i) { i.t.sessionState = 9; }, 1, "No clip open",
          "Select an audio clip in Live’s Arrangement, then open it on the EDIT panel.", kF2, "Connected", Tone::positive,
          "Not open", Tone::neutral },
        { "application not running", [] (Inputs& i) { i.t.connected = 0; }, 3, "Zarn isn’t running",
          "Open Zarn to hear your edits here.", kF2, "Not running", Tone::danger, "Not open", Tone::neutral },
        { "connected, region gone", [] (Inputs& i) { i.f.regionMapped = false; i.f.regionVersion = 0; }, 3, "Can’t reach Zarn",
          "Quit and reopen Zarn, then try again.", kF2, "Can’t reach", Tone::danger, "Not open", Tone::neutral },
    };

    // A fresh Inputs for each row, so no setter leaks into the next case.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Inputs in;
        c.set (in);
        const auto m = buildBridgeViewModel (in.t, in.f);
        EXPECT_EQ (m.tone, c.tone);
        EXPECT_EQ (m.title, utf8 (c.title));
        EXPECT_EQ (m.body, utf8 (c.body));
        EXPECT_EQ (m.footnote, utf8 (c.footnote));
        // The version and the empty scale hint hold for every row, because no row sets
        // windowScaled (the later facts test shows that setting it fills the hint).
        EXPECT_EQ (m.version, "1.0.1");
        EXPECT_TRUE (m.scaleHint.isEmpty());
        ASSERT_EQ (m.statusFacts.size(), 2u);
        EXPECT_EQ (m.statusFacts[0].label, "Zarn");
        EXPECT_EQ (m.statusFacts[0].value, utf8 (c.zarnValue));
        EXPECT_EQ (m.statusFacts[0].tone, c.zarnTone);
        EXPECT_EQ (m.statusFacts[1].label, "Editor");
        EXPECT_EQ (m.statusFacts[1].value, c.editorValue);
        EXPECT_EQ (m.statusFacts[1].tone, c.editorTone);
    }
}

// A third technical group appears only for a protocol mismatch ("Protocol") or an unmapped region
// ("Mapping"). The linked baseline keeps two groups.
TEST (BridgeStatusModel, ExtraGroupsNameTheProtocolOrTheMappingError)
{
    {
        SCOPED_TRACE ("layout version 2");
        Inputs in;
        in.f.versionMismatch = true;
        in.f.regionVersion = 2;
        const auto m = buildBridgeViewModel (in.t, in.f);
        ASSERT_EQ (m.technicalGroups.size(), 3u);
        EXPECT_EQ (m.technicalGroups[2].title, "Protocol");
        // Region version 2 against the plug-in's v3: the Protocol group shows both versions, and
        // Components reports the runtime value as "Mismatch (v2)".
        EXPECT_EQ (factValue (m, "Protocol", "Plugin protocol"), "v3");
        EXPECT_EQ (factValue (m, "Protocol", "Runtime protocol"), "v2");
        EXPECT_EQ (factValue (m, "Protocol", "Status"), "Incompatible (update components)");
        EXPECT_EQ (factValue (m, "Components", "Runtime protocol"), "Mismatch (v2)");
    }
    {
        SCOPED_TRACE ("another build stamp");
        Inputs in;
        in.t.incompatible = 1;
        const auto m = buildBridgeViewModel (in.t, in.f);
        // An incompatible flag with a matching layout still shows v3, but Components marks it as a
        // mismatch.
        EXPECT_EQ (factValue (m, "Protocol", "Runtime protocol"), "v3");
        EXPECT_EQ (factValue (m, "Components", "Runtime protocol"), "Mismatch (v3)");
    }
    {
        SCOPED_TRACE ("unmapped");
        Inputs in;
        in.f.regionMapped = false;
        in.f.regionVersion = 0;
        in.f.lastRegionError = "shm_open failed: Permission denied";
        const auto m = buildBridgeViewModel (in.t, in.f);
        ASSERT_EQ (m.technicalGroups.size(), 3u);
        EXPECT_EQ (m.technicalGroups[2].title, "Mapping");
        EXPECT_EQ (factValue (m, "Mapping", "Mapping error"), "shm_open failed: Permission denied");
        EXPECT_EQ (factValue (m, "Components", "Shared region"), "Not mapped");
        // With no region mapped, no runtime version can be read, so it reads "Unavailable" instead
        // of a version.
        EXPECT_EQ (factValue (m, "Components", "Runtime protocol"), "Unavailable");
    }
    {
        SCOPED_TRACE ("linked");
        Inputs in;
        const auto m = buildBridgeViewModel (in.t, in.f);
        EXPECT_EQ (m.technicalGroups.size(), 2u);
        EXPECT_EQ (factValue (m, "Components", "Runtime protocol"), "v3");
        EXPECT_EQ (factValue (m, "Components", "Shared region"), "Mapped");
    }
}

// The first pass uses edge values to check that numbers print in full: a negative playhead,
// 9000000000 (beyond 32 bits), 4294967295 (the uint32 maximum) and the uint64 maximum, each
// written as plain digits.
TEST (BridgeStatusModel, FactsAreWrittenAsTheWindowShowsThem)
{
    Inputs in;
    in.t.playing = 1;
    in.t.looping = 1;
    in.t.sampleRate = 44100.0;
    in.t.blockSize = 512;
    // Fallback reason 2 maps to "Zarn gone". The unmapped value 16 in the second pass reads
    // "Unknown".
    in.t.lastFallbackReason = 2;
    in.t.lastPlayheadSample = -512;
    in.t.lastSubstitutedSample = 9000000000LL;
    in.t.armToken = 4294967295u;
    in.t.sessionId = 12;
    // Instance number 0 reads "Unassigned". The second pass sets 7, which prints as the number.
    in.t.instanceNumber = 0;
    in.t.leadFrames = 4096;
    in.t.blocksProcessed = 18446744073709551615ull;
    auto m = buildBridgeViewModel (in.t, in.f);
    EXPECT_EQ (factValue (m, "Live", "Transport"), utf8 ("Playing · Looping"));
    EXPECT_EQ (factValue (m, "Live", "Playhead"), "Available");
    EXPECT_EQ (factValue (m, "Live", "Sample rate"), "44.1 kHz");
    EXPECT_EQ (factValue (m, "Live", "Buffer size"), "512 samples");
    EXPECT_EQ (factValue (m, "Monitoring", "Engaged"), "No");
    EXPECT_EQ (factValue (m, "Monitoring", "Last fallback"), "Zarn gone");
    EXPECT_EQ (factValue (m, "Position", "Project sample"), "-512");
    EXPECT_EQ (factValue (m, "Position", "Returned sample"), "9000000000");
    EXPECT_EQ (factValue (m, "Position", "Generation"), "4294967295");
    EXPECT_EQ (factValue (m, "Session", "Connection"), utf8 ("Connected · Session 12"));
    EXPECT_EQ (factValue (m, "Components", "Bridge instance"), "Unassigned");
    EXPECT_EQ (factValue (m, "Components", "Lease"), "Owned");
    EXPECT_EQ (factValue (m, "Editor", "Render lead"), "4096 frames");
    EXPECT_EQ (factValue (m, "Substitution", "Blocks processed"), "18446744073709551615");

    // The second pass reuses the same Inputs and flips each field to its other branch: stopped,
    // rate 0, disconnected, unknown state, lease not owned, playhead unavailable, window scaled.
    in.t.playing = 0;
    in.t.looping = 0;
    in.t.sampleRate = 0.0;
    in.t.lastFallbackReason = 16;
    in.t.connected = 0;
    in.t.sessionState = 12;
    in.t.instanceNumber = 7;
    in.t.leaseOwned = 0;
    in.t.playheadUnavailable = 1;
    in.f.active = false;
    in.f.windowScaled = true;
    m = buildBridgeViewModel (in.t, in.f);
    EXPECT_EQ (factValue (m, "Live", "Transport"), utf8 ("Stopped · Not looping"));
    EXPECT_EQ (factValue (m, "Live", "Playhead"), "Unavailable");
    EXPECT_EQ (factValue (m, "Live", "Sample rate"), "0.0 kHz");
    EXPECT_EQ (factValue (m, "Monitoring", "Last fallback"), "Unknown");
    EXPECT_EQ (factValue (m, "Session", "Connection"), "Runtime disconnected");
    EXPECT_EQ (factValue (m, "Session", "State"), "Unknown");
    EXPECT_EQ (factValue (m, "Components", "Bridge instance"), "7");
    // With the lease not owned and active false, this reads as standby on an unselected track.
    EXPECT_EQ (factValue (m, "Components", "Lease"), "Standby (unselected track)");
    EXPECT_TRUE (m.scaleHint.startsWith ("Text looks blurry or stretched?"));
    EXPECT_TRUE (m.scaleHint.contains (utf8 ("“Auto-Scale Plug-In Window”")));

    // Only active changes here: the same lost lease on an active Bridge reads as a conflict
    // instead.
    in.f.active = true;
    EXPECT_EQ (factValue (buildBridgeViewModel (in.t, in.f), "Components", "Lease"), "Conflict (another bridge active)");
}

//==============================================================================
// A host may set a locale that writes a decimal comma; the window still writes a '.'.
TEST (BridgeStatusModel, SampleRateIgnoresTheHostsDecimalComma)
{
    // Keeps the previous locale name as a std::string, because the pointer setlocale returns may
    // be overwritten by the next call. The destructor restores that locale even when an assertion
    // ends the test early.
    struct ScopedLocale
    {
        explicit ScopedLocale (const char* name) : previous (std::setlocale (LC_ALL, nullptr)) { set = std::setlocale (LC_ALL, name) != nullptr; }
        ~ScopedLocale() { std::setlocale (LC_ALL, previous.c_str()); }
        std::string previous;
        bool set = false;
    };

    // The test must run wherever the suite runs (CI installs locales-all): no silent skip.
    const ScopedLocale german ("de_DE.UTF-8");
    // A missing locale fails the test instead of skipping it, as the comment above asks.
    ASSERT_TRUE (german.set) << "the locale de_DE.UTF-8 is not installed (Debian: locales-all)";
    char probe[16];
    // Probes the C library itself: 48.0 printed as "48,0" proves that the comma locale is active,
    // so a '.' in the results below comes from the model's own formatting.
    std::snprintf (probe, sizeof (probe), "%.1f", 48.0);
    ASSERT_STREQ (probe, "48,0") << "the locale does not write a decimal comma, so this test would prove nothing";

    struct Case { double hz; const char* text; };
    // Worked values: 22050 Hz is 22.05 kHz and reads "22.1", one decimal rounded. 192000 reads
    // "192.0", and 0 reads "0.0 kHz", with a trailing zero kept.
    for (const auto& c : { Case { 48000.0, "48.0 kHz" }, Case { 44100.0, "44.1 kHz" }, Case { 0.0, "0.0 kHz" },
                           Case { 88200.0, "88.2 kHz" }, Case { 192000.0, "192.0 kHz" }, Case { 22050.0, "22.1 kHz" } })
    {
        SCOPED_TRACE (c.hz);
        Inputs in;
        in.t.sampleRate = c.hz;
        EXPECT_EQ (factValue (buildBridgeViewModel (in.t, in.f), "Live", "Sample rate"), c.text);
    }
}

// Layout checked here: a name line, a "title - body" line and the two status facts, then for each
// group a blank line, an upper-case title and two-space-indented facts. That gives 4 + 7×2 +
// (4+4+7+3+3+5+3) = 47 lines.
TEST (SupportReport, LinesFollowTheModelInOrder)
{
    zarnedit::ui::EditBridgeView view;
    Inputs in;
    in.t.sessionState = 4;
    view.setModel (buildBridgeViewModel (in.t, in.f));
    const auto lines = juce::StringArray::fromTokens (view.diagnosticsText(), "\n", "");
    // sessionState 4 on the linked baseline gives the "Ready" headline and "Open" editor status
    // checked below.
    EXPECT_TRUE (view.diagnosticsText().endsWith ("  Returned sample: 0\n"));
    ASSERT_EQ (lines.size(), 48); // 47 lines and the empty remainder after the last LF
    EXPECT_EQ (lines[47], "");
    EXPECT_EQ (lines[0], "Zarn EDIT Bridge 1.0.1");
    EXPECT_EQ (lines[1], "Ready - Press play in Live to hear your edit.");
    EXPECT_EQ (lines[2], "Zarn: Connected");
    EXPECT_EQ (lines[3], "Editor: Open");
    const juce::StringArray titles { "LIVE", "MONITORING", "COMPONENTS", "SESSION", "EDITOR", "SUBSTITUTION", "POSITION" };
    const int factCounts[] = { 4, 4, 7, 3, 3, 5, 3 };
    int line = 4;
    for (int g = 0; g < titles.size(); ++g)
    {
        SCOPED_TRACE (titles[g]);
        EXPECT_EQ (lines[line++], "");
        EXPECT_EQ (lines[line++], titles[g]);
        for (int f = 0; f < factCounts[g]; ++f)
            EXPECT_TRUE (lines[line++].startsWith ("  "));
    }
    // Index 18 is the first Components fact: 4 header lines, then blank, title and 4 facts each
    // for LIVE and MONITORING, then blank and title for COMPONENTS.
    EXPECT_EQ (lines[4 + 2 + 4 + 2 + 4 + 2], "  Behaviour: P09-clip-range-gated");
    // Index 46 is the last of the 47 lines: the final Position fact.
    EXPECT_EQ (lines[46], "  Returned sample: 0");
}

// An extra group goes right after MONITORING's 4 facts: title at MONITORING + 6 (4 facts, a blank
// line, the title).
TEST (SupportReport, ExtraGroupsStandBetweenMonitoringAndComponents)
{
    zarnedit::ui::EditBridgeView view;
    Inputs in;
    in.f.versionMismatch = true;
    in.f.regionVersion = 2;
    view.setModel (buildBridgeViewModel (in.t, in.f));
    auto lines = juce::StringArray::fromTokens (view.diagnosticsText(), "\n", "");
    // The Protocol group adds a blank line, a title and 3 facts: 47 + 5 = 52. That is also why
    // COMPONENTS sits 5 lines after PROTOCOL.
    EXPECT_EQ (lines.size() - 1, 52);
    EXPECT_EQ (lines.indexOf ("PROTOCOL"), lines.indexOf ("MONITORING") + 6);
    EXPECT_EQ (lines.indexOf ("COMPONENTS"), lines.indexOf ("PROTOCOL") + 5);

    Inputs unmapped;
    unmapped.f.regionMapped = false;
    unmapped.f.lastRegionError = "";
    view.setModel (buildBridgeViewModel (unmapped.t, unmapped.f));
    lines = juce::StringArray::fromTokens (view.diagnosticsText(), "\n", "");
    // The Mapping group holds a single fact: 47 + 3 = 50.
    EXPECT_EQ (lines.size() - 1, 50);
    const int mapping = lines.indexOf ("MAPPING");
    EXPECT_EQ (mapping, lines.indexOf ("MONITORING") + 6);
    // An empty error still writes its label, with the trailing space after the colon.
    EXPECT_EQ (lines[mapping + 1], "  Mapping error: ");
}

// A default model with no status facts or groups gives just the two header lines. The " - "
// separator stays even with an empty body.
TEST (SupportReport, EmptyBodyEndsTheHeadlineLineWithTheSeparator)
{
    zarnedit::ui::EditBridgeView view;
    Model m;
    m.version = "1.0.1";
    m.title = "Committing";
    view.setModel (m);
    EXPECT_EQ (view.diagnosticsText(), "Zarn EDIT Bridge 1.0.1\nCommitting - \n");
}

// The region error carries a full file path from a home folder. The raw diagnostics keep it
// verbatim, which the first assertion confirms, so the sanitized report is really tested on it.
TEST (SupportReport, PersonalPathsNeverLeaveThePlugIn)
{
    zarnedit::ui::EditBridgeView view;
    Inputs in;
    in.f.regionMapped = false;
    in.f.lastRegionError = "open /home/margaret/Music/Zarn/Projects/Secret Wedding Set.als failed";
    view.setModel (buildBridgeViewModel (in.t, in.f));
    ASSERT_TRUE (view.diagnosticsText().contains ("margaret"));

    // The sanitized report must drop both the user part and the file-name part of the path, but
    // keep the header, the group title and the label prefix.
    const auto report = view.sanitizedReport();
    EXPECT_FALSE (report.containsIgnoreCase ("margaret"));
    EXPECT_FALSE (report.containsIgnoreCase ("Secret Wedding"));
    EXPECT_TRUE (report.startsWith ("Zarn EDIT Bridge 1.0.1\n"));
    EXPECT_TRUE (report.contains ("MAPPING"));
    EXPECT_TRUE (report.contains ("  Mapping error: "));
}
