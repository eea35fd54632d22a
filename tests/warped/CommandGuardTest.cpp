/*
 * Checks matchCommandGuard, which compares a guard taken from LOM with a fresh preflight
 * observation before Cmd+J is sent. The guard holds the process identity, clip and track ids and
 * names, audio type, beat range, time signature and selection fingerprint. goodGuard and
 * goodObservation describe one state in which everything agrees, and each table row changes it.
 * Most failing rows also break a field that is checked later, so the expected status and sentence
 * prove which check runs first. The other tests pin the status names, the default values of the
 * result types, and how a device fingerprint has to name a clip id.
 */
#include "warped/ArrangementTexts.h"
#include "warped/CommandGuard.h"

#include <gtest/gtest.h>

#include <functional>

using namespace zarn::warpedpoc;

namespace
{
// Live as the guard expects it: one audio clip "Vox" on "Lead", bars 9 to 13 in 4/4.
PreflightResult goodObservation()
{
    PreflightResult r;
    r.status = PreflightStatus::ok;
    r.ok = true;
    r.accessibilityTrusted = true;
    r.message = "preflight-ok";
    r.live.pid = 4242;
    // This must equal goodGuard's liveLaunchTimeNanos; the 'relaunched Live' row shows that a
    // difference of 1 already fails.
    r.live.launchTimeNanos = 1700000000123456789LL;
    r.live.frontmost = true;
    auto& s = r.selection;
    s.arrangementVisible = true;
    s.arrangementFocused = true;
    s.singleSelection = true;
    s.selectedClipCount = 1;
    s.lomAudio = true;
    s.clipName = "Vox";
    s.trackName = "Lead";
    // Only known is set and the other fields keep their defaults. The passing row shows these
    // defaults put 9.1.1 at 32 beats and 13.1.1 at 48, matching the guard's LOM range.
    TimeSignature fourFour;
    fourFour.known = true;
    std::string error;
    // A clean parse sets rangeExact to true and fills the beats and texts that the fingerprint is
    // built from.
    s.rangeExact = parseArrangementRange ("Timeline: 9.1.1 to 13.1.1", fourFour, s.range, error);
    s.startText = s.range.startText;
    s.endText = s.range.endText;
    r.menu.available = true;
    r.menu.consolidateFound = true;
    r.menu.consolidateEnabled = true;
    r.menu.consolidateTitle = "Consolidate";
    return r;
}

CommandGuard goodGuard()
{
    CommandGuard g;
    g.livePid = 4242;
    g.liveLaunchTimeNanos = 1700000000123456789LL;
    // Clip id 7 is the id that a device fingerprint such as lom|clip=7 has to name.
    g.lomClipId = "7";
    g.lomTrack = "2";
    g.lomClipName = "Vox";
    g.lomTrackName = "Lead";
    g.lomIsAudio = true;
    g.timeSignature.known = true;
    g.lomStartBeats = 32.0;
    g.lomEndBeats = 48.0;
    g.hasLomRange = true;
    // This is built from the unchanged observation's selection with the LOM names, so it equals
    // the fingerprint the matcher forms from an observation no row has changed.
    g.selectionFingerprint = makeSelectionFingerprint (goodObservation().selection, "Vox", "Lead");
    g.requireConsolidateMenu = true;
    return g;
}

void roundedRange (PreflightResult& r, const char* text)
{
    TimeSignature fourFour;
    fourFour.known = true;
    std::string error;
    // The result is ignored on purpose. A rounded endpoint fails as not a closed span but still
    // leaves the beats and texts filled, and rangeExact then copies that failure.
    parseArrangementRange (text, fourFour, r.selection.range, error);
    r.selection.rangeExact = r.selection.range.exact;
    r.selection.startText = r.selection.range.startText;
    r.selection.endText = r.selection.range.endText;
}
} // namespace

TEST (CommandGuard, ChecksRunInOrderAndTheFirstFailureDecides)
{
    using S = PreflightStatus;
    struct Case
    {
        const char* name;
        std::function<void (CommandGuard&, PreflightResult&)> change;
        S status;
        std::string message;
    };
    // One sentence covers both a missing range and a range whose start is not before its end.
    const std::string missingRange = "Consolidate guard is missing the LOM clip range.";
    // One sentence covers both a different pid and a changed launch time.
    const std::string identityChanged = "Live process identity changed before Cmd+J.";
    // Examples of the rows that also break a later field: 'no pid' also sets r.ok to false, 'not
    // audio' also drops the range, 'no range' also clears the fingerprint, and 'other pid' also
    // loses frontmost. In each of these rows the earlier check still decides.
    const Case cases[] = {
        // Guard completeness comes before anything observed.
        { "no pid", [] (auto& g, auto& r) { g.livePid = 0; r.ok = false; }, S::invalidGuard,
          "Consolidate guard is missing the Live process identity." },
        { "no clip id", [] (auto& g, auto&) { g.lomClipId.clear(); }, S::invalidGuard,
          "Consolidate guard is missing the LOM clip identity." },
        { "no track", [] (auto& g, auto&) { g.lomTrack.clear(); }, S::invalidGuard,
          "Consolidate guard is missing the LOM clip identity." },
        { "not audio", [] (auto& g, auto&) { g.lomIsAudio = false; g.hasLomRange = false; }, S::invalidGuard,
          "Consolidate guard is missing LOM audio type." },
        { "no range", [] (auto& g, auto&) { g.hasLomRange = false; g.selectionFingerprint.clear(); }, S::invalidGuard,
          missingRange },
        { "start not before end", [] (auto& g, auto&) { g.lomEndBeats = g.lomStartBeats; }, S::invalidGuard,
          missingRange },
        { "no fingerprint", [] (auto& g, auto&) { g.selectionFingerprint.clear(); g.timeSignature.known = false; },
          S::invalidGuard, "Consolidate guard is missing the selection fingerprint." },
        { "unsupported signature", [] (auto& g, auto&) { g.timeSignature.denominator = 3; }, S::invalidGuard,
          "Consolidate guard is missing a supported time signature." },
        // A failed observation passes its own status and sentence on.
        { "observation failed", [] (auto&, auto& r) { r.ok = false; r.status = S::selectionAmbiguous; r.message = "Two clips."; },
          S::selectionAmbiguous, "Two clips." },
        { "observation failed silently", [] (auto&, auto& r) { r.ok = false; r.status = S::liveNotUnique; r.message.clear(); },
          S::liveNotUnique, "live-not-unique" },
        { "observation failed but says ok", [] (auto&, auto& r) { r.ok = false; r.message.clear(); },
          S::invalidGuard, "invalid-guard" },
        { "other pid", [] (auto&, auto& r) { r.live.pid = 4243; r.live.frontmost = false; }, S::invalidGuard,
          identityChanged },
        { "relaunched Live", [] (auto&, auto& r) { r.live.launchTimeNanos += 1; }, S::invalidGuard, identityChanged },
        { "not frontmost", [] (auto&, auto& r) { r.live.frontmost = false; r.selection.arrangementVisible = false; },
          S::liveNotFrontmost, "Ableton Live is not the frontmost application." },
        { "no arrangement", [] (auto&, auto& r) { r.selection.arrangementVisible = false; r.selection.arrangementFocused = false; },
          S::arrangementContextUnavailable, "Arrangement context is not visible." },
        { "not focused", [] (auto&, auto& r) { r.selection.arrangementFocused = false; r.selection.selectedClipCount = -1; },
          S::arrangementNotFocused, "Arrangement View is not focused." },
        { "count unknown", [] (auto&, auto& r) { r.selection.selectedClipCount = -1; }, S::selectionUnavailable,
          "AX could not count the Arrangement selection." },
        { "two clips", [] (auto&, auto& r) { r.selection.selectedClipCount = 2; }, S::selectionAmbiguous,
          "Exactly one Arrangement clip must be selected." },
        { "not a single selection", [] (auto&, auto& r) { r.selection.singleSelection = false; }, S::selectionAmbiguous,
          "Exactly one Arrangement clip must be selected." },
        { "audio not proven", [] (auto&, auto& r) { r.selection.lomAudio = false; r.selection.range = {}; },
          S::expectedSelectionMismatch, "LOM did not prove the selected clip is audio." },
        { "no range read", [] (auto&, auto& r) { r.selection.range = {}; r.selection.startText.clear(); },
          S::exactRangeUnavailable, "AX Arrangement range is missing or incomplete." },
        { "exact range elsewhere", [] (auto& g, auto&) { g.lomStartBeats = 33.0; }, S::expectedSelectionMismatch,
          "AX range does not match the LOM Arrangement range." },
        { "rounded range elsewhere", [] (auto&, auto& r) { roundedRange (r, "Timeline: 10.1.1+ to 13.1.1"); },
          S::exactRangeUnavailable, "AX Timeline display does not corroborate the LOM Arrangement range." },
        { "other clip name", [] (auto&, auto& r) { r.selection.clipName = "Bass"; r.selection.trackName = "Drums"; },
          S::expectedSelectionMismatch, "AX clip name does not corroborate the LOM clip." },
        { "clip name differs in case", [] (auto&, auto& r) { r.selection.clipName = "vox"; }, S::expectedSelectionMismatch,
          "AX clip name does not corroborate the LOM clip." },
        { "other track name", [] (auto&, auto& r) { r.selection.trackName = "Drums"; }, S::expectedSelectionMismatch,
          "AX track name does not corroborate the LOM track." },
        { "device fingerprint of another clip", [] (auto& g, auto&) { g.selectionFingerprint = "lom|clip=8"; },
          S::expectedSelectionMismatch, "LOM selection fingerprint does not name this clip." },
        { "device fingerprint with a longer id", [] (auto& g, auto&) { g.lomClipId = "1"; g.selectionFingerprint = "lom|clip=12"; },
          S::expectedSelectionMismatch, "LOM selection fingerprint does not name this clip." },
        { "device fingerprint naming two clips", [] (auto& g, auto&) { g.selectionFingerprint = "lom|clip=7|clip=8"; },
          S::expectedSelectionMismatch, "LOM selection fingerprint does not name this clip." },
        { "selection changed", [] (auto&, auto& r) { r.selection.arrangementVisible = true; r.selection.clipName = "Vox take 2"; r.selection.range.endBeats = 48.0005; },
          S::invalidGuard,
          "Selection fingerprint changed before Cmd+J. expected=arr=1|focus=1|clips=1|clip=Vox|track=Lead|start=9.1.1|end=13.1.1|startBeats=32.000000|endBeats=48.000000"
          " observed=arr=1|focus=1|clips=1|clip=Vox|track=Lead|start=9.1.1|end=13.1.1|startBeats=32.000000|endBeats=48.000500" },
        { "menu unreadable", [] (auto&, auto& r) { r.menu.available = false; r.menu.consolidateFound = false; },
          S::menuUnavailable, "Undo-state observation is not available." },
        { "no Consolidate", [] (auto&, auto& r) { r.menu.consolidateFound = false; r.menu.consolidateEnabled = false; },
          S::consolidateUnavailable, "Live's Consolidate command was not found in the readable menu." },
        { "Consolidate disabled", [] (auto&, auto& r) { r.menu.consolidateEnabled = false; }, S::consolidateUnavailable,
          "Live's Consolidate command is currently disabled." },
        // Passing rows.
        { "all agree", [] (auto&, auto&) {}, S::ok, "guard-ok" },
        { "launch time not compared", [] (auto& g, auto& r) { g.liveLaunchTimeNanos = 0; r.live.launchTimeNanos = 5; }, S::ok, "guard-ok" },
        { "names contained, empty name", [] (auto&, auto& r) { r.selection.clipName = "Vox take 2"; r.selection.trackName.clear(); }, S::ok, "guard-ok" },
        { "rounded range corroborated", [] (auto& g, auto& r) { roundedRange (r, "Timeline: 9.1.1+ to 13.1.1"); g.selectionFingerprint = "lom|clip=7"; }, S::ok, "guard-ok" },
        { "device fingerprint names the clip", [] (auto& g, auto& r) { g.lomClipId = "12"; g.selectionFingerprint = "lom|track=2|clip=12"; r.selection.startText = "x"; }, S::ok, "guard-ok" },
        { "menu not required", [] (auto& g, auto& r) { g.requireConsolidateMenu = false; r.menu = {}; }, S::ok, "guard-ok" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto guard = goodGuard();
        // Each row gets fresh copies, so a change made by one row never reaches the next.
        auto observation = goodObservation();
        c.change (guard, observation);
        // A failed observation (ok false) passes on its own status and message. An empty message
        // becomes the status name, and a failed observation whose status is still ok becomes
        // invalid-guard. A guard launch time of 0 skips that comparison. A name passes when the AX
        // name contains the LOM name, with case mattering, and an empty AX track name also passes.
        const auto match = matchCommandGuard (guard, observation);
        // A range that disagrees gives expected-selection-mismatch when the AX range was exact. A
        // rounded display gives exact-range-unavailable instead; for example 10.1.1+ sits 4 beats
        // from the LOM start of 32, well past the 0.25 allowed.
        EXPECT_EQ (match.matched, c.status == S::ok);
        // Comparing the toString names makes a failing row print readable statuses.
        EXPECT_EQ (toString (match.status), toString (c.status));
        // A guard fingerprint that starts with lom| is only checked for naming the clip id, which
        // is why the rounded row and the row with startText x pass. Any other guard fingerprint
        // must equal the one built from the observation with the LOM names. In the
        // selection-changed row the clip name change does not show, and only endBeats 48.0005
        // differs; that value still passes the 0.001 range check.
        EXPECT_EQ (match.message, c.message);
    }
}

TEST (CommandGuard, StatusNamesAreStable)
{
    // Entry i is the name of PreflightStatus value i.
    const char* const names[] = { "ok", "accessibility-denied", "accessibility-unavailable", "live-not-found",
                                  "live-not-unique", "live-not-frontmost", "focused-window-unavailable",
                                  "arrangement-context-unavailable", "arrangement-not-focused", "selection-unavailable",
                                  "selection-ambiguous", "exact-range-unavailable", "time-signature-unavailable",
                                  "expected-selection-mismatch", "menu-unavailable", "consolidate-unavailable",
                                  "invalid-guard", "unsupported-shortcut", "injection-unavailable", "injection-failed" };
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ (toString (static_cast<PreflightStatus> (i)), names[i]);
    // Values outside 0 to 19 print as unknown, on both sides of the range.
    EXPECT_EQ (toString (static_cast<PreflightStatus> (20)), "unknown");
    EXPECT_EQ (toString (static_cast<PreflightStatus> (-1)), "unknown");

    EXPECT_EQ (toString (UndoTopState::unknown), "unknown");
    EXPECT_EQ (toString (UndoTopState::noItem), "no-item");
    EXPECT_EQ (toString (UndoTopState::itemPresent), "item-present");
    // UndoTopState has three named values, so 3 already prints as unknown.
    EXPECT_EQ (toString (static_cast<UndoTopState> (3)), "unknown");

    // Defaults before any observation: the status is accessibility-unavailable and the pid and
    // clip count are -1. A match starts unmatched with status invalid-guard.
    const PreflightResult fresh;
    EXPECT_EQ (fresh.status, PreflightStatus::accessibilityUnavailable);
    EXPECT_EQ (fresh.live.pid, -1);
    EXPECT_EQ (fresh.selection.selectedClipCount, -1);
    const CommandGuardMatch none;
    EXPECT_FALSE (none.matched);
    EXPECT_EQ (none.status, PreflightStatus::invalidGuard);
}

TEST (CommandGuard, DeviceFingerprintMustNameTheWholeClipField)
{
    struct Case
    {
        const char* fingerprint;
        const char* clipId;
        bool names;
    };
    // A clip field must be a whole '|'-separated field equal to clip=<id>. A prefix or suffix of
    // the id fails, xclip= is ignored, and two clip fields fail even when one of them matches. A
    // track field does not count. An empty id matches an empty clip field.
    const Case cases[] = {
        { "lom|clip=12", "12", true },
        { "lom|clip=12", "1", false },
        { "lom|clip=1", "12", false },
        { "lom|clip=12x", "12", false },
        { "lom|xclip=12|clip=12", "12", true },
        { "lom|clip=12|clip=13", "12", false },
        { "lom|track=3", "3", false },
        { "lom|clip=", "", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fingerprint);
        EXPECT_EQ (deviceFingerprintNamesClip (c.fingerprint, c.clipId), c.names);
    }
}
