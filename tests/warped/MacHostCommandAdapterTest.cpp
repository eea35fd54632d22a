#include "warped/MacHostCommandAdapter.h"

#include "platform/SimulatedLive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace zarn::warpedpoc;
using zarn::platform::AxValue;
using zarn::platform::SimulatedLive;

namespace
{
TimeSignature fourFour()
{
    TimeSignature sig;
    sig.known = true;
    return sig;
}

PreflightRequest voxRequest()
{
    PreflightRequest request;
    request.lomClipName = "Vox";
    request.lomTrackName = "Lead";
    request.timeSignature = fourFour();
    request.corroborateNames = true;
    request.lomStartBeats = 32.0;
    request.lomEndBeats = 48.0;
    request.hasLomRange = true;
    return request;
}

CommandGuard voxGuard()
{
    CommandGuard guard;
    guard.lomClipId = "7";
    guard.lomTrack = "2";
    guard.lomClipName = "Vox";
    guard.lomTrackName = "Lead";
    guard.lomIsAudio = true;
    guard.timeSignature = fourFour();
    guard.lomStartBeats = 32.0;
    guard.lomEndBeats = 48.0;
    guard.hasLomRange = true;
    guard.selectionFingerprint = "lom|clip=7|track=2";
    guard.requireConsolidateMenu = true;
    return guard;
}

struct Live
{
    explicit Live (SimulatedLive::LiveShape shape = {}) : elements (sim.addLive (shape)) {}

    MacHostCommandAdapter adapter() { return MacHostCommandAdapter (sim, sim); }

    SimulatedLive sim;
    SimulatedLive::LiveElements elements;
};
} // namespace

TEST (LivePreflight, PassesOnLiveShapedTreeAndFingerprintsTheSelection)
{
    Live live;
    const auto result = live.adapter().preflight (voxRequest());
    EXPECT_EQ (result.status, PreflightStatus::ok) << result.message;
    EXPECT_TRUE (result.ok);
    EXPECT_EQ (result.message, "preflight-ok");
    EXPECT_EQ (result.live.pid, 4242);
    EXPECT_EQ (result.live.launchTimeNanos, std::llround (SimulatedLive::LiveShape().launchSeconds * 1.0e9));
    EXPECT_TRUE (result.live.frontmost);
    EXPECT_EQ (result.selection.selectedClipCount, 1);
    EXPECT_EQ (result.selection.clipName, "Vox");
    EXPECT_EQ (result.selection.trackName, "Lead");
    EXPECT_TRUE (result.selection.rangeExact);
    EXPECT_EQ (result.selection.selectionFingerprint,
               "arr=1|focus=1|clips=1|clip=Vox|track=Lead|start=9.1.1|end=13.1.1|startBeats=32.000000|endBeats=48.000000");
    EXPECT_TRUE (result.menu.consolidateFound && result.menu.consolidateEnabled);
    EXPECT_EQ (result.menu.undoTitle, "Undo Paste");
    EXPECT_EQ (result.menu.undoTopState, UndoTopState::itemPresent);
}

TEST (LivePreflight, OneFixturePerFailureStatus)
{
    using S = PreflightStatus;
    struct Case
    {
        const char* name;
        std::function<void (Live&, PreflightRequest&)> arrange;
        S status;
        std::string message; // a prefix
        bool grantClaim = true;
        int claims = 0;      // how often the claim is asked
    };
    const Case cases[] = {
        { "not trusted", [] (Live& l, PreflightRequest&) { l.sim.setTrusted (false); }, S::accessibilityDenied,
          "Zarn is not allowed to control Live. Allow it in System Settings > Privacy & Security > Accessibility, then try again." },
        { "no element for Live", [] (Live& l, PreflightRequest&)
          {
              l.sim.setTerminated (4242, true);
              zarn::platform::RunningApplication app;
              app.pid = 4242;
              app.bundleIdentifier = "com.ableton.live";
              l.sim.addApplication (app, 0);
          }, S::accessibilityUnavailable, "Could not create an Accessibility element for Live." },
        { "not running", [] (Live& l, PreflightRequest&) { l.sim.setTerminated (4242, true); }, S::liveNotFound,
          "Ableton Live is not running." },
        { "two running", [] (Live& l, PreflightRequest&)
          {
              SimulatedLive::LiveShape other;
              other.pid = 5000;
              other.frontmost = false;
              l.sim.addLive (other);
              l.sim.setFrontmostPid (4242);
          }, S::liveNotUnique, "More than one Ableton Live process is running." },
        { "not frontmost", [] (Live& l, PreflightRequest&) { l.sim.setFrontmostPid (99); }, S::liveNotFrontmost,
          "Ableton Live is not the frontmost application." },
        { "no focused window", [] (Live& l, PreflightRequest&) { l.sim.removeAttribute (l.elements.application, "AXFocusedWindow"); },
          S::focusedWindowUnavailable, "Live's focused window is not available through Accessibility." },
        { "no Arrangement context", [] (Live& l, PreflightRequest&)
          {
              l.sim.setAttribute (l.elements.arrangement, "AXDescription", AxValue::ofText ("Browser"));
              l.sim.setAttribute (l.elements.timeline, "AXValue", AxValue::ofText ("Nothing"));
          }, S::arrangementContextUnavailable,
          "Accessibility did not show an Arrangement context (window=\"Song [Song] - Ableton Live 12 Suite\" timeline=none visited=5)." },
        { "Session View in front, timeline only in another window", [] (Live& l, PreflightRequest&)
          {
              l.sim.setAttribute (l.elements.arrangement, "AXDescription", AxValue::ofText ("Session View"));
              l.sim.setAttribute (l.elements.timeline, "AXValue", AxValue::ofText ("Clip Slot"));
              const auto other = l.sim.addElement ({ { "AXRole", AxValue::ofText ("AXWindow") } });
              const auto text = l.sim.addElement ({ { "AXValue", AxValue::ofText (
                  "Timeline: 9.1.1 to 13.1.1, 1 selected clip: Vox, selected on Lead") } });
              l.sim.addChild (other, text);
              l.sim.setAttribute (l.elements.application, "AXWindows", AxValue::ofElements ({ l.elements.window, other }));
          }, S::arrangementNotFocused, "Arrangement View is not focused." },
        { "nothing selected", [] (Live& l, PreflightRequest&)
          {
              l.sim.setAttribute (l.elements.timeline, "AXValue", AxValue::ofText ("Timeline: 9.1.1 to 13.1.1"));
              l.sim.setAttribute (l.elements.clip, "AXSelected", AxValue::ofBool (false));
          }, S::selectionUnavailable,
          "Accessibility did not see exactly one selected Arrangement clip. Summary: Timeline: 9.1.1 to 13.1.1" },
        { "two selected, no summary", [] (Live& l, PreflightRequest&)
          {
              l.sim.setAttribute (l.elements.timeline, "AXValue", AxValue::ofText ("Clip view"));
              const auto second = l.sim.addElement ({ { "AXRoleDescription", AxValue::ofText ("Audio Clip") },
                                                      { "AXTitle", AxValue::ofText ("Gtr") },
                                                      { "AXSelected", AxValue::ofBool (true) } });
              l.sim.addChild (l.elements.track, second);
          }, S::selectionAmbiguous,
          "Accessibility saw 2 selected Arrangement clips. Live did not expose an Arrangement Editor selection summary." },
        { "rounded range without LOM range", [] (Live& l, PreflightRequest& r)
          {
              l.sim.setAttribute (l.elements.timeline, "AXValue",
                                  AxValue::ofText ("Timeline: 9.1.1+ to 13.1.1, 1 selected clip: Vox, selected on Lead"));
              r.hasLomRange = false;
          }, S::exactRangeUnavailable,
          "Arrangement range is not an exact closed span. Summary: Timeline: 9.1.1+ to 13.1.1, 1 selected clip: Vox, selected on Lead" },
        { "rounded range the LOM does not corroborate", [] (Live& l, PreflightRequest& r)
          {
              l.sim.setAttribute (l.elements.timeline, "AXValue",
                                  AxValue::ofText ("Timeline: 9.1.1+ to 13.1.1, 1 selected clip: Vox, selected on Lead"));
              r.lomStartBeats = 32.3;
          }, S::exactRangeUnavailable, "AX Timeline display does not corroborate the LOM Arrangement range. Summary: " },
        { "empty range", [] (Live& l, PreflightRequest&)
          {
              l.sim.setAttribute (l.elements.timeline, "AXValue",
                                  AxValue::ofText ("Timeline: 9.1.1 to 9.1.1, 1 selected clip: Vox, selected on Lead"));
          }, S::exactRangeUnavailable, "Arrangement range is not an exact closed span." },
        { "signature unknown", [] (Live&, PreflightRequest& r) { r.timeSignature.known = false; }, S::timeSignatureUnavailable,
          "Time signature is unknown or unsupported, so AX range cannot be exact." },
        { "other clip name", [] (Live&, PreflightRequest& r) { r.lomClipName = "Drums"; }, S::expectedSelectionMismatch,
          "AX clip name does not corroborate the LOM clip." },
        { "other track name", [] (Live&, PreflightRequest& r) { r.lomTrackName = "Bass"; }, S::expectedSelectionMismatch,
          "AX track name does not corroborate the LOM track." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Live live;
        auto request = voxRequest();
        c.arrange (live, request);
        const auto result = live.adapter().preflight (request);
        EXPECT_EQ (result.status, c.status);
        EXPECT_FALSE (result.ok);
        EXPECT_EQ (result.message.substr (0, c.message.size()), c.message);
    }
}

TEST (LivePreflight, RoundedRangePassesWhenTheLomRangeCorroboratesIt)
{
    Live live;
    live.sim.setAttribute (live.elements.timeline, "AXValue",
                           AxValue::ofText ("Timeline: 9.1.1+ to 13.1.1, 1 selected clip: Vox, selected on Lead"));
    auto request = voxRequest();
    request.lomStartBeats = 32.2;
    const auto result = live.adapter().preflight (request);
    EXPECT_TRUE (result.ok) << result.message;
    EXPECT_FALSE (result.selection.rangeExact);
}

TEST (LivePreflight, FindsLiveByIdentifierOrByPathAndNameAndSkipsTerminatingOnes)
{
    SimulatedLive::LiveShape byPath;
    byPath.bundleIdentifier = "org.example.daw";
    byPath.bundlePath = "/Applications/ABLETON LIVE 11.app";
    byPath.name = "live";
    Live live (byPath);
    EXPECT_TRUE (live.adapter().preflight (voxRequest()).ok);

    SimulatedLive::LiveShape closing;
    closing.pid = 77;
    closing.frontmost = false;
    live.sim.addLive (closing);
    live.sim.setTerminated (77, true);
    live.sim.setFrontmostPid (byPath.pid);
    EXPECT_TRUE (live.adapter().preflight (voxRequest()).ok);

    SimulatedLive::LiveShape notLive;
    notLive.pid = 78;
    notLive.bundleIdentifier = "com.ableton.Live"; // case counts
    notLive.bundlePath = "/Applications/Other.app";
    notLive.frontmost = false;
    live.sim.addLive (notLive);
    live.sim.setFrontmostPid (byPath.pid);
    EXPECT_TRUE (live.adapter().preflight (voxRequest()).ok);
}

TEST (LivePreflight, PermissionPromptIsAskedOnlyOncePerRun)
{
    zarn::mac::askForControlPermissionOnce.store (false);
    Live live;
    live.adapter().preflight (voxRequest());
    live.adapter().preflight (voxRequest());
    live.adapter().observeEditUndoMenu();
    EXPECT_EQ (live.sim.promptRequests(), 1);
    EXPECT_TRUE (zarn::mac::askForControlPermissionOnce.load());
}

TEST (LivePreflightWalk, StopsAtDepth18AndAt2500ElementsAndSkipsMenus)
{
    // A chain below the window: depth 0 (window) .. 25. Only depths 0..18 are inspected.
    Live live;
    live.sim.setAttribute (live.elements.application, "AXFocusedUIElement", AxValue());
    auto parent = live.elements.window;
    live.sim.setAttribute (parent, "AXChildren", AxValue::ofElements ({}));
    for (int depth = 1; depth <= 25; ++depth)
    {
        const auto child = live.sim.addElement ({ { "AXTitle", AxValue::ofText ("e" + std::to_string (depth)) } });
        live.sim.addChild (parent, child);
        parent = child;
    }
    auto result = live.adapter().preflight (voxRequest());
    EXPECT_EQ (result.status, PreflightStatus::arrangementContextUnavailable);
    EXPECT_NE (result.message.find ("visited=19)"), std::string::npos) << result.message;

    // A window with 3000 children, each listing the window again (a cycle) and one shared
    // grandchild: each element counts once, and the walk stops at 2500.
    Live wide;
    wide.sim.setAttribute (wide.elements.application, "AXFocusedUIElement", AxValue());
    wide.sim.setAttribute (wide.elements.window, "AXChildren", AxValue::ofElements ({}));
    const auto shared = wide.sim.addElement ({ { "AXTitle", AxValue::ofText ("shared") } });
    for (int i = 0; i < 3000; ++i)
    {
        const auto child = wide.sim.addElement ({ { "AXTitle", AxValue::ofText ("c") } });
        wide.sim.addChild (wide.elements.window, child);
        wide.sim.addChild (child, wide.elements.window);
        wide.sim.addChild (child, shared);
    }
    result = wide.adapter().preflight (voxRequest());
    EXPECT_NE (result.message.find ("visited=2500)"), std::string::npos) << result.message;

    // Menus inside the window are walked through but not inspected: their texts never count.
    Live popup;
    const auto menu = popup.sim.addElement ({ { "AXRole", AxValue::ofText ("AXMenu") },
                                               { "AXTitle", AxValue::ofText ("Arrangement menu") } });
    const auto item = popup.sim.addElement ({ { "AXRole", AxValue::ofText ("AXMenuItem") },
                                               { "AXRoleDescription", AxValue::ofText ("audio clip") },
                                               { "AXTitle", AxValue::ofText ("Other") },
                                               { "AXSelected", AxValue::ofBool (true) } });
    const auto below = popup.sim.addElement ({ { "AXTitle", AxValue::ofText ("below the menu") } });
    popup.sim.addChild (popup.elements.window, menu);
    popup.sim.addChild (menu, item);
    popup.sim.addChild (item, below);
    popup.sim.setAttribute (popup.elements.timeline, "AXValue", AxValue::ofText ("Timeline: 9.1.1 to 13.1.1"));
    result = popup.adapter().preflight (voxRequest());
    EXPECT_TRUE (result.ok) << result.message;
    EXPECT_EQ (result.selection.axText.find ("Other"), std::string::npos);
    EXPECT_NE (result.selection.axText.find ("below the menu"), std::string::npos);
}

TEST (LivePreflightWalk, CollectedTextStopsGrowingAt4000Characters)
{
    Live live;
    for (int i = 0; i < 100; ++i)
        live.sim.addChild (live.elements.window, live.sim.addElement ({ { "AXTitle", AxValue::ofText (std::string (90, 'x')) } }));
    const auto result = live.adapter().preflight (voxRequest());
    ASSERT_TRUE (result.ok) << result.message;
    EXPECT_GE (result.selection.axText.size(), 4000u);
    EXPECT_LT (result.selection.axText.size(), 4000u + 90u + 3u + 1u);
}

TEST (LiveMenuBar, UndoStatesConsolidateRuleAndEditMenuObservation)
{
    struct Case
    {
        const char* name;
        const char* undoTitle;
        bool undoEnabled;
        UndoTopState state;
        PreflightStatus observed;
        std::string message;
    };
    const Case cases[] = {
        { "bare Undo disabled", "Undo", false, UndoTopState::noItem, PreflightStatus::menuUnavailable,
          "Live Edit menu Undo was not readable." },
        { "bare Undo enabled", "Undo", true, UndoTopState::itemPresent, PreflightStatus::ok, "undo-menu-ok" },
        { "Undo Consolidate disabled", "Undo Consolidate", false, UndoTopState::itemPresent, PreflightStatus::ok,
          "undo-menu-ok" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SimulatedLive::LiveShape shape;
        shape.undoTitle = c.undoTitle;
        shape.undoEnabled = c.undoEnabled;
        shape.frontmost = false; // the Edit menu may be read with Live in the back
        Live live (shape);
        const auto observed = live.adapter().observeEditUndoMenu();
        EXPECT_EQ (observed.menu.undoTopState, c.state);
        EXPECT_EQ (observed.status, c.observed);
        EXPECT_EQ (observed.message, c.message);
        EXPECT_EQ (observed.live.pid, 4242);
    }

    // "Consolidate Time to New Scene" is Session View's command, not Consolidate; the
    // description completes an Undo title that does not name it.
    Live live;
    live.sim.setAttribute (live.elements.consolidateItem, "AXTitle", AxValue::ofText ("CONSOLIDATE TIME TO NEW SCENE"));
    live.sim.setAttribute (live.elements.undoItem, "AXTitle", AxValue::ofText ("Undo"));
    live.sim.setAttribute (live.elements.undoItem, "AXDescription", AxValue::ofText ("Consolidate"));
    const auto result = live.adapter().preflight (voxRequest());
    EXPECT_FALSE (result.menu.consolidateFound);
    EXPECT_EQ (result.menu.undoTitle, "Undo Consolidate");

    live.sim.removeAttribute (live.elements.application, "AXMenuBar");
    const auto noBar = live.adapter().observeEditUndoMenu();
    EXPECT_EQ (noBar.status, PreflightStatus::menuUnavailable);
    EXPECT_EQ (noBar.message, "Menu bar is not readable through Accessibility.");

    live.sim.setTrusted (false);
    const auto denied = live.adapter().observeEditUndoMenu();
    EXPECT_EQ (denied.status, PreflightStatus::accessibilityDenied);
}

TEST (ConsolidateShortcut, PostsCmdJOnceAfterTwoAgreeingObservationsAndLiveConsolidates)
{
    Live live;
    int consolidated = 0;
    live.sim.setConsolidateCallback ([&] { ++consolidated; });
    // The claim is asked once, after both observations and before anything is posted.
    int claims = 0;
    const auto result = live.adapter().injectLiveShortcut (HostShortcut::consolidate, voxGuard(), [&]
    {
        ++claims;
        EXPECT_TRUE (live.sim.postedEvents().empty());
        return true;
    });
    EXPECT_EQ (claims, 1);
    EXPECT_TRUE (result.sent) << result.message;
    EXPECT_EQ (result.status, PreflightStatus::ok);
    EXPECT_EQ (result.message, "cmd-j-posted");
    EXPECT_TRUE (result.preflight.selection.lomAudio);

    const auto events = live.sim.postedEvents();
    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[0].first, 4242);
    EXPECT_TRUE (events[0].second.keyDown);
    EXPECT_FALSE (events[1].second.keyDown);
    EXPECT_EQ (events[0].second.virtualKey, 0x26);
    EXPECT_EQ (events[1].second.flags, 0x100000u);
    EXPECT_EQ (consolidated, 1);

    const auto menu = live.adapter().observeEditUndoMenu();
    EXPECT_EQ (menu.menu.undoTitle, "Undo Consolidate");
}

TEST (ConsolidateShortcut, RefusesWithoutPostingWhenAnyAgreementFails)
{
    using S = PreflightStatus;
    struct Case
    {
        const char* name;
        std::function<void (Live&, CommandGuard&, HostShortcut&)> arrange;
        S status;
        std::string message; // a prefix
        bool grantClaim = true;
        int claims = 0;      // how often the claim is asked
    };
    const Case cases[] = {
        { "native Undo", [] (Live&, CommandGuard&, HostShortcut& s) { s = HostShortcut::undo; }, S::unsupportedShortcut,
          "Native Undo shortcuts are rejected. Restoration uses live_set.undo." },
        { "unknown shortcut", [] (Live&, CommandGuard&, HostShortcut& s) { s = static_cast<HostShortcut> (7); },
          S::unsupportedShortcut, "Only the Consolidate shortcut is supported." },
        { "not trusted", [] (Live& l, CommandGuard&, HostShortcut&) { l.sim.setTrusted (false); }, S::accessibilityDenied,
          "Zarn is not allowed to control Live." },
        { "guard names another Live", [] (Live&, CommandGuard& g, HostShortcut&) { g.livePid = 999; }, S::invalidGuard,
          "Live process identity changed before Cmd+J." },
        { "Consolidate disabled", [] (Live& l, CommandGuard&, HostShortcut&)
          { l.sim.setAttribute (l.elements.consolidateItem, "AXEnabled", AxValue::ofBool (false)); },
          S::consolidateUnavailable, "Live's Consolidate command is currently disabled." },
        { "selection moves between the observations", [] (Live& l, CommandGuard&, HostShortcut&)
          {
              auto focusedWindowReads = std::make_shared<int> (0);
              l.sim.setBeforeReadHook ([&l, focusedWindowReads] (const std::string& attribute)
              {
                  if (attribute == "AXFocusedWindow" && ++*focusedWindowReads == 2)
                      l.sim.setAttribute (l.elements.timeline, "AXValue", AxValue::ofText (
                          "Timeline: 9.1.2 to 13.1.1, 1 selected clip: Vox, selected on Lead"));
              });
          }, S::invalidGuard, "Selection fingerprint changed before Cmd+J. expected=arr=1" },
        { "Live restarts between the observations", [] (Live& l, CommandGuard&, HostShortcut&)
          {
              auto focusedWindowReads = std::make_shared<int> (0);
              l.sim.setBeforeReadHook ([&l, focusedWindowReads] (const std::string& attribute)
              {
                  if (attribute == "AXFocusedWindow" && ++*focusedWindowReads == 1)
                  {
                      l.sim.setTerminated (4242, true);
                      SimulatedLive::LiveShape again;
                      again.pid = 4243;
                      l.sim.addLive (again);
                  }
              });
          }, S::invalidGuard, "Revalidation failed: Live process identity changed before Cmd+J." },
        { "events cannot be made", [] (Live& l, CommandGuard&, HostShortcut&) { l.sim.setEventCreationFails (true); },
          S::injectionFailed, "Could not create the Cmd+J event." },
        { "the claim is refused after both observations agreed", [] (Live&, CommandGuard&, HostShortcut&) {},
          S::invalidGuard, "Warped EDIT preparation was withdrawn before Cmd+J was posted.", false, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Live live;
        auto guard = voxGuard();
        auto shortcut = HostShortcut::consolidate;
        c.arrange (live, guard, shortcut);
        int claims = 0;
        const auto result = live.adapter().injectLiveShortcut (shortcut, guard, [&] { ++claims; return c.grantClaim; });
        live.sim.setBeforeReadHook (nullptr);
        EXPECT_EQ (claims, c.claims);
        EXPECT_FALSE (result.sent);
        EXPECT_EQ (result.status, c.status);
        EXPECT_EQ (result.message.substr (0, c.message.size()), c.message) << result.message;
        EXPECT_TRUE (live.sim.postedEvents().empty());
        EXPECT_EQ (live.sim.consolidations(), 0);
    }
}

TEST (ConsolidateShortcut, LinuxSystemImplementationReportsLiveNotRunning)
{
    const MacHostCommandAdapter adapter;
    const auto result = adapter.injectLiveShortcut (HostShortcut::consolidate, voxGuard(), {});
    EXPECT_FALSE (result.sent);
    EXPECT_EQ (result.status, PreflightStatus::liveNotFound);
    EXPECT_EQ (result.message, "Ableton Live is not running.");
    EXPECT_EQ (adapter.observeEditUndoMenu().status, PreflightStatus::liveNotFound);
}
