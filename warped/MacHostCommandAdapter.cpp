#include "warped/MacHostCommandAdapter.h"

#include "warped/ArrangementTexts.h"
#include "warped/TextRules.h"

#include <cmath>
#include <optional>
#include <unordered_set>
#include <vector>

namespace zarn::warpedpoc
{
namespace
{
using zarn::platform::AccessibilityTree;
using zarn::platform::AxElement;
using zarn::platform::AxValue;
using zarn::platform::RunningApplication;

constexpr std::int32_t maxVisited = 2500;
constexpr std::int32_t maxDepth = 18;
constexpr size_t maxCollectedText = 4000;
constexpr size_t maxQuoted = 180;
constexpr std::uint16_t virtualKeyJ = 0x26;
constexpr std::uint64_t commandMask = 0x100000;

/** The findings of one walk. */
struct CollectedAx
{
    std::string text;
    std::string timelineText;
    std::string clipName;
    std::string trackName;
    bool arrangementSeen = false;
    bool sessionViewSeen = false;
    std::int32_t selectedCount = 0;
    bool summarySeen = false;
    std::int32_t visited = 0;
};

struct AxWork
{
    AxElement element = 0;
    std::int32_t depth = 0;
};

bool containsInsensitive (const std::string& text, const std::string& needle)
{
    return text::containsIgnoringCase (text, needle);
}

std::string axString (AccessibilityTree& tree, AxElement element, const char* attribute)
{
    if (element == 0)
        return {};
    const auto value = tree.copyAttribute (element, attribute);
    if (value.error)
        return {};
    if (value.kind == AxValue::Kind::text || value.kind == AxValue::Kind::attributedText)
        return value.text;
    return {};
}

bool axBool (AccessibilityTree& tree, AxElement element, const char* attribute)
{
    if (element == 0)
        return false;
    const auto value = tree.copyAttribute (element, attribute);
    return ! value.error && value.kind == AxValue::Kind::boolean && value.flag;
}

std::vector<AxElement> axChildren (AccessibilityTree& tree, AxElement element, const char* attribute)
{
    std::vector<AxElement> list;
    if (element == 0)
        return list;
    const auto value = tree.copyAttribute (element, attribute);
    if (value.error)
        return list;
    if (value.kind == AxValue::Kind::elements || value.kind == AxValue::Kind::element)
        for (const auto e : value.elements)
            if (e != 0)
                list.push_back (e);
    return list;
}

AxElement axElement (AccessibilityTree& tree, AxElement element, const char* attribute)
{
    if (element == 0)
        return 0;
    const auto value = tree.copyAttribute (element, attribute);
    if (value.error || value.kind != AxValue::Kind::element || value.elements.empty())
        return 0;
    return value.elements.front();
}

PreflightResult accessibilityDeniedResult()
{
    PreflightResult result;
    result.status = PreflightStatus::accessibilityDenied;
    result.ok = false;
    result.accessibilityTrusted = false;
    result.detail = "Zarn is not allowed to control Live. Allow it in " + zarn::mac::controlPermissionPath()
                    + ", then try again.";
    result.message = result.detail;
    return result;
}

bool looksLikeLiveBundle (const RunningApplication& app)
{
    if (app.bundleIdentifier.rfind ("com.ableton.live", 0) == 0)
        return true;
    return containsInsensitive (app.bundlePath, "Ableton Live") && containsInsensitive (app.localizedName, "Live");
}

LiveProcessIdentity identityFromApp (const RunningApplication& app, std::int32_t frontmostPid)
{
    LiveProcessIdentity identity;
    identity.pid = app.pid;
    identity.bundleIdentifier = app.bundleIdentifier;
    identity.localizedName = app.localizedName;
    identity.bundlePath = app.bundlePath;
    if (app.hasLaunchDate)
        identity.launchTimeNanos = static_cast<std::int64_t> (std::llround (app.launchSecondsSince1970 * 1.0e9));
    identity.active = app.active;
    identity.frontmost = frontmostPid >= 0 && frontmostPid == app.pid;
    return identity;
}

std::vector<RunningApplication> runningLives (AccessibilityTree& tree)
{
    std::vector<RunningApplication> lives;
    for (const auto& app : tree.runningApplications())
        if (looksLikeLiveBundle (app) && ! app.terminated)
            lives.push_back (app);
    return lives;
}

/** The first candidate wins, except that one naming the selected clip replaces one that does not. */
void offerTimelineText (CollectedAx& out, const std::string& candidate)
{
    if (candidate.empty() || ! containsInsensitive (candidate, "timeline") || ! containsInsensitive (candidate, " to "))
        return;
    if (out.timelineText.empty()
        || (containsInsensitive (candidate, "selected clip") && ! containsInsensitive (out.timelineText, "selected clip")))
        out.timelineText = candidate;
}

void inspectAx (AccessibilityTree& tree, AxElement element, CollectedAx& out)
{
    const auto role = axString (tree, element, "AXRole");
    if (role == "AXMenu" || role == "AXMenuBar" || role == "AXMenuItem")
        return;

    const auto roleDescription = axString (tree, element, "AXRoleDescription");
    const auto title = axString (tree, element, "AXTitle");
    const auto description = axString (tree, element, "AXDescription");
    const auto value = axString (tree, element, "AXValue");
    const auto identifier = axString (tree, element, "AXIdentifier");
    const auto subrole = axString (tree, element, "AXSubrole");
    const auto help = axString (tree, element, "AXHelp");
    const auto combined = role + " " + roleDescription + " " + subrole + " " + title + " " + description + " " + value
                          + " " + identifier + " " + help;

    const auto& label = ! title.empty() ? title : (! description.empty() ? description : value);
    if (out.text.size() < maxCollectedText && ! label.empty())
    {
        if (! out.text.empty())
            out.text += " | ";
        out.text += label;
    }

    if (axTextIndicatesArrangement (combined) || axTextIndicatesArrangement (value)
        || axTextIndicatesArrangement (description))
        out.arrangementSeen = true;

    offerTimelineText (out, value);
    offerTimelineText (out, description);
    offerTimelineText (out, combined);

    if (axTextIndicatesSessionView (combined))
        out.sessionViewSeen = true;

    const bool selected = axBool (tree, element, "AXSelected");
    const bool looksLikeClip = containsInsensitive (roleDescription, "audio clip")
                               || containsInsensitive (roleDescription, "midi clip")
                               || containsInsensitive (description, "audio clip")
                               || containsInsensitive (title, "audio clip");
    if (! out.summarySeen && selected && looksLikeClip)
    {
        ++out.selectedCount;
        if (out.clipName.empty() && ! title.empty() && ! containsInsensitive (title, "timeline"))
            out.clipName = title;
    }

    ArrangementSelectionSummary summary;
    std::string summaryError;
    if (parseArrangementSelectionSummary (value, summary, summaryError) && summary.selectedClipCount >= 0)
    {
        out.summarySeen = true;
        out.selectedCount = summary.selectedClipCount;
        if (! summary.clipName.empty())
            out.clipName = summary.clipName;
        if (! summary.trackName.empty())
            out.trackName = summary.trackName;
        if (containsInsensitive (value, "timeline"))
            offerTimelineText (out, value);
    }

    if (containsInsensitive (combined, "track") && out.trackName.empty() && ! title.empty())
        out.trackName = title;
}

/** Breadth-first over the roots: at most 2500 elements, none deeper than 18 below a
    root, every element once however often it is shared or reached through a cycle. */
void collectAxForest (AccessibilityTree& tree, const std::vector<AxElement>& roots, CollectedAx& out)
{
    std::unordered_set<AxElement> visitedSet;
    std::vector<AxWork> queue;
    queue.reserve (256);

    for (const auto root : roots)
        if (root != 0 && visitedSet.insert (root).second)
            queue.push_back ({ root, 0 });

    for (size_t next = 0; next < queue.size(); ++next)
    {
        const auto item = queue[next];
        if (out.visited > maxVisited - 1)
            break;
        if (item.depth > maxDepth)
            continue;

        ++out.visited;
        inspectAx (tree, item.element, out);

        const auto selected = axChildren (tree, item.element, "AXSelectedChildren");
        const auto children = axChildren (tree, item.element, "AXChildren");
        if (item.depth == maxDepth || out.visited >= maxVisited)
            continue;
        for (const auto* list : { &selected, &children })
            for (const auto child : *list)
                if (visitedSet.insert (child).second)
                    queue.push_back ({ child, item.depth + 1 });
    }
}

void readMenuBar (AccessibilityTree& tree, AxElement application, MenuObservation& menu, bool editMenuOnly)
{
    menu = {};
    const auto menuBars = axChildren (tree, application, "AXMenuBar");
    if (menuBars.empty())
    {
        menu.error = "Menu bar is not readable through Accessibility.";
        return;
    }

    menu.available = true;
    bool stop = false;
    for (const auto bar : menuBars)
    {
        for (const auto topMenu : axChildren (tree, bar, "AXChildren"))
        {
            const auto menuTitle = axString (tree, topMenu, "AXTitle");
            if (editMenuOnly && ! menuTitle.empty() && ! containsInsensitive (menuTitle, "edit"))
                continue;

            auto items = axChildren (tree, topMenu, "AXChildren");
            if (items.size() == 1)
            {
                auto inner = axChildren (tree, items.front(), "AXChildren");
                if (! inner.empty())
                    items = std::move (inner);
            }

            for (const auto item : items)
            {
                const auto title = axString (tree, item, "AXTitle");
                const auto description = axString (tree, item, "AXDescription");
                const bool enabled = axBool (tree, item, "AXEnabled");

                const bool mentionsUndo = containsInsensitive (title, "undo") || containsInsensitive (description, "undo");
                const bool mentionsRedo = containsInsensitive (title, "redo") || containsInsensitive (description, "redo");
                if (! mentionsUndo && ! mentionsRedo && containsInsensitive (title, "consolidate")
                    && ! containsInsensitive (title, "time to new scene"))
                {
                    menu.consolidateFound = true;
                    menu.consolidateTitle = title;
                    menu.consolidateEnabled = enabled;
                }

                if (mentionsUndo)
                {
                    auto undoTitle = title;
                    if (! containsInsensitive (title, "consolidate") && containsInsensitive (description, "consolidate"))
                        undoTitle += (title.empty() ? "" : " ") + description;
                    menu.undoTitle = undoTitle;
                    menu.undoEnabled = enabled;
                    menu.undoTopState = (containsInsensitive (undoTitle, "undo") && undoTitle.size() >= 5) || enabled
                                            ? UndoTopState::itemPresent
                                            : UndoTopState::noItem;
                    if (editMenuOnly)
                    {
                        stop = true;
                        break;
                    }
                }
            }
            if (stop)
                break;
        }
        if (stop)
            break;
    }

    if (menu.undoTitle.empty() && menu.consolidateTitle.empty())
        menu.error = "Edit menu items were not readable.";
}

std::string firstCharacters (const std::string& text, size_t count)
{
    return text.size() > count ? text.substr (0, count) : text;
}

PreflightResult fail (PreflightResult& result, PreflightStatus status, std::string message)
{
    result.status = status;
    result.ok = false;
    result.message = std::move (message);
    return result;
}

/** The one running Live and its application element, with the identity in result; the
    failure to answer with when any step fails. Live must be frontmost only when asked. */
std::optional<PreflightResult> reachLive (AccessibilityTree& tree, PreflightResult& result, bool prompt, bool mustBeFrontmost,
                                          AxElement& application)
{
    using S = PreflightStatus;
    result.accessibilityTrusted = tree.isProcessTrusted (prompt);
    if (! result.accessibilityTrusted)
        return accessibilityDeniedResult();

    const auto lives = runningLives (tree);
    if (lives.empty())
        return fail (result, S::liveNotFound, "Ableton Live is not running.");
    if (lives.size() > 1)
        return fail (result, S::liveNotUnique, "More than one Ableton Live process is running.");

    result.live = identityFromApp (lives.front(), tree.frontmostApplicationPid());
    if (mustBeFrontmost && ! result.live.frontmost)
        return fail (result, S::liveNotFrontmost, "Ableton Live is not the frontmost application.");

    application = tree.applicationElement (result.live.pid);
    if (application == 0)
        return fail (result, S::accessibilityUnavailable, "Could not create an Accessibility element for Live.");
    return std::nullopt;
}
} // namespace

//==============================================================================
MacHostCommandAdapter::MacHostCommandAdapter()
    : MacHostCommandAdapter (zarn::platform::systemAccessibilityTree(), zarn::platform::systemKeyEventPoster())
{
}

MacHostCommandAdapter::MacHostCommandAdapter (zarn::platform::AccessibilityTree& t, zarn::platform::KeyEventPoster& k)
    : tree (t), keys (k)
{
}

PreflightResult MacHostCommandAdapter::preflight (const PreflightRequest& request) const
{
    using S = PreflightStatus;
    PreflightResult result;

    const bool prompt = ! zarn::mac::askForControlPermissionOnce.exchange (true);
    AxElement application = 0;
    if (auto failure = reachLive (tree, result, prompt, true, application))
        return *failure;

    const auto focusedWindow = axElement (tree, application, "AXFocusedWindow");
    if (focusedWindow == 0)
        return fail (result, S::focusedWindowUnavailable, "Live's focused window is not available through Accessibility.");

    const auto focusedElement = axElement (tree, application, "AXFocusedUIElement");
    const auto windows = axChildren (tree, application, "AXWindows");

    CollectedAx a;
    std::vector<AxElement> rootsA;
    if (focusedElement != 0)
        rootsA.push_back (focusedElement);
    rootsA.push_back (focusedWindow);
    collectAxForest (tree, rootsA, a);

    std::vector<AxElement> rootsB;
    for (const auto window : windows)
        if (window != focusedWindow)
            rootsB.push_back (window);
    CollectedAx b;
    if (! rootsB.empty())
        collectAxForest (tree, rootsB, b);

    // Walk A keeps its own findings for the focus rule; the merge decides the rest.
    CollectedAx merged = a;
    merged.visited += b.visited;
    merged.arrangementSeen = a.arrangementSeen || b.arrangementSeen;
    merged.sessionViewSeen = a.sessionViewSeen || b.sessionViewSeen;
    if (merged.timelineText.empty())
        merged.timelineText = b.timelineText;
    if (merged.clipName.empty())
        merged.clipName = b.clipName;
    if (merged.trackName.empty())
        merged.trackName = b.trackName;
    if (! a.summarySeen && b.summarySeen)
    {
        merged.summarySeen = true;
        merged.selectedCount = b.selectedCount;
    }
    if (merged.text.size() < maxCollectedText && ! b.text.empty())
    {
        if (! merged.text.empty())
            merged.text += " | ";
        merged.text += b.text;
    }

    const auto windowTitle = axString (tree, focusedWindow, "AXTitle");

    ArrangementSelectionSummary summary;
    std::string summaryError;
    if (parseArrangementSelectionSummary (merged.timelineText, summary, summaryError) && summary.selectedClipCount >= 0)
    {
        merged.summarySeen = true;
        merged.selectedCount = summary.selectedClipCount;
        if (! summary.clipName.empty())
            merged.clipName = summary.clipName;
        if (! summary.trackName.empty())
            merged.trackName = summary.trackName;
    }

    const bool visible = merged.arrangementSeen || axTextIndicatesArrangement (windowTitle)
                         || axTextIndicatesArrangement (merged.timelineText) || axTextIndicatesArrangement (merged.text)
                         || ! merged.timelineText.empty();
    bool focused = axTextIndicatesArrangement (windowTitle) || axTextIndicatesArrangement (a.timelineText)
                   || axTextIndicatesArrangement (a.text) || ! a.timelineText.empty();
    if (a.sessionViewSeen)
        focused = ! a.timelineText.empty();

    auto& selection = result.selection;
    selection.arrangementVisible = visible;
    selection.arrangementFocused = focused;
    selection.clipName = merged.clipName;
    selection.trackName = merged.trackName;
    selection.axText = merged.text;
    selection.selectedClipCount = merged.selectedCount;
    selection.singleSelection = merged.selectedCount == 1;
    selection.lomAudio = false;

    std::string rangeError;
    if (! merged.timelineText.empty())
    {
        TimeRange range;
        const bool parsed = parseArrangementRange (merged.timelineText, request.timeSignature, range, rangeError);
        selection.range = range;
        selection.startText = range.startText;
        selection.endText = range.endText;
        selection.rangeExact = parsed && range.exact;
    }

    readMenuBar (tree, application, result.menu, false);

    // Judge, first failure decides.
    if (! visible)
        return fail (result, S::arrangementContextUnavailable,
                     "Accessibility did not show an Arrangement context (window=\"" + windowTitle + "\" timeline="
                         + (merged.timelineText.empty() ? "none" : "seen") + " visited="
                         + std::to_string (merged.visited) + ").");
    if (! focused)
        return fail (result, S::arrangementNotFocused, "Arrangement View is not focused.");

    if (merged.selectedCount != 1)
    {
        auto message = merged.selectedCount == 0
                           ? std::string ("Accessibility did not see exactly one selected Arrangement clip.")
                           : "Accessibility saw " + std::to_string (merged.selectedCount) + " selected Arrangement clips.";
        if (merged.timelineText.empty())
            message += " Live did not expose an Arrangement Editor selection summary.";
        else
            message += " Summary: "
                       + (merged.timelineText.size() > maxQuoted ? merged.timelineText.substr (0, maxQuoted) + "..."
                                                                 : merged.timelineText);
        return fail (result, merged.selectedCount == 0 ? S::selectionUnavailable : S::selectionAmbiguous, message);
    }

    if (! request.timeSignature.isSupported())
        return fail (result, S::timeSignatureUnavailable,
                     "Time signature is unknown or unsupported, so AX range cannot be exact.");

    if (! (selection.range.endBeats > selection.range.startBeats))
        return fail (result, S::exactRangeUnavailable,
                     ! rangeError.empty() ? rangeError : std::string ("AX Timeline range is missing or incomplete."));

    if (! selection.rangeExact)
    {
        const auto quoted = " Summary: " + firstCharacters (merged.timelineText, maxQuoted);
        if (! request.hasLomRange)
            return fail (result, S::exactRangeUnavailable,
                         (! rangeError.empty() ? rangeError : std::string ("AX Timeline range is approximate.")) + quoted);
        std::string corroborationError;
        if (! axRangeCorroboratesLom (selection.range, request.lomStartBeats, request.lomEndBeats,
                                      request.timeSignature, corroborationError))
            return fail (result, S::exactRangeUnavailable, corroborationError + quoted);
    }

    if (request.corroborateNames)
    {
        const auto corroborates = [] (const std::string& expected, const std::string& read)
        {
            return read.empty() || containsInsensitive (read, expected) || containsInsensitive (expected, read);
        };
        if (! request.lomClipName.empty() && ! corroborates (request.lomClipName, selection.clipName))
            return fail (result, S::expectedSelectionMismatch, "AX clip name does not corroborate the LOM clip.");
        if (! request.lomTrackName.empty() && ! selection.trackName.empty()
            && ! corroborates (request.lomTrackName, selection.trackName))
            return fail (result, S::expectedSelectionMismatch, "AX track name does not corroborate the LOM track.");
    }

    selection.selectionFingerprint = makeSelectionFingerprint (selection, request.lomClipName, request.lomTrackName);
    result.status = S::ok;
    result.ok = true;
    result.message = "preflight-ok";
    return result;
}

PreflightResult MacHostCommandAdapter::observeEditUndoMenu() const
{
    using S = PreflightStatus;
    PreflightResult result;

    AxElement application = 0;
    if (auto failure = reachLive (tree, result, false, false, application))
        return *failure;

    readMenuBar (tree, application, result.menu, true);

    if (! result.menu.undoTitle.empty() && result.menu.undoTopState == UndoTopState::itemPresent)
    {
        result.status = S::ok;
        result.ok = true;
        result.message = "undo-menu-ok";
        return result;
    }
    return fail (result, S::menuUnavailable,
                 ! result.menu.error.empty() ? result.menu.error : std::string ("Live Edit menu Undo was not readable."));
}

InjectionResult MacHostCommandAdapter::injectLiveShortcut (HostShortcut shortcut, const CommandGuard& guard,
                                                           const DispatchClaim& claim) const
{
    using S = PreflightStatus;
    InjectionResult result;

    if (shortcut == HostShortcut::undo)
    {
        result.preflight = preflight (PreflightRequest());
        result.status = S::unsupportedShortcut;
        result.message = "Native Undo shortcuts are rejected. Restoration uses live_set.undo.";
        return result;
    }
    if (shortcut != HostShortcut::consolidate)
    {
        result.status = S::unsupportedShortcut;
        result.message = "Only the Consolidate shortcut is supported.";
        return result;
    }

    auto expected = guard;
    PreflightRequest request;
    request.lomClipName = expected.lomClipName;
    request.lomTrackName = expected.lomTrackName;
    request.timeSignature = expected.timeSignature;
    request.corroborateNames = ! expected.lomClipName.empty() || ! expected.lomTrackName.empty();
    request.lomStartBeats = expected.lomStartBeats;
    request.lomEndBeats = expected.lomEndBeats;
    request.hasLomRange = expected.hasLomRange;

    auto first = preflight (request);
    first.selection.lomAudio = expected.lomIsAudio;
    result.preflight = first;
    if (! first.ok)
    {
        result.status = first.status;
        result.message = first.message.empty() ? toString (first.status) : first.message;
        return result;
    }

    if (expected.livePid < 1)
    {
        expected.livePid = first.live.pid;
        expected.liveLaunchTimeNanos = first.live.launchTimeNanos;
    }

    const auto fingerprintA = makeSelectionFingerprint (first.selection, request.lomClipName, request.lomTrackName);
    first.selection.selectionFingerprint = fingerprintA;
    result.preflight = first;

    const auto firstMatch = matchCommandGuard (expected, first);
    if (! firstMatch.matched)
    {
        result.status = firstMatch.status;
        result.message = firstMatch.message;
        return result;
    }

    auto second = preflight (request);
    second.selection.lomAudio = expected.lomIsAudio;
    const auto fingerprintB = makeSelectionFingerprint (second.selection, request.lomClipName, request.lomTrackName);
    second.selection.selectionFingerprint = fingerprintB;
    result.preflight = second;

    if (fingerprintB != fingerprintA)
    {
        result.status = S::invalidGuard;
        result.message = "Selection fingerprint changed before Cmd+J. expected=" + fingerprintA + " observed=" + fingerprintB;
        return result;
    }

    const auto secondMatch = matchCommandGuard (expected, second);
    if (! secondMatch.matched)
    {
        result.status = secondMatch.status;
        result.message = "Revalidation failed: " + secondMatch.message;
        return result;
    }

    if (second.live.pid != expected.livePid)
    {
        result.status = S::invalidGuard;
        result.message = "Live PID changed immediately before Cmd+J.";
        return result;
    }

    zarn::platform::KeyEvent down, up;
    const bool downMade = keys.createKeyboardEvent (virtualKeyJ, true, down);
    const bool upMade = keys.createKeyboardEvent (virtualKeyJ, false, up);
    if (! downMade || ! upMade)
    {
        result.status = S::injectionFailed;
        result.message = "Could not create the Cmd+J event.";
        return result;
    }

    // Nothing can fail between a granted claim and the post.
    if (claim && ! claim())
    {
        result.status = S::invalidGuard;
        result.message = "Warped EDIT preparation was withdrawn before Cmd+J was posted.";
        return result;
    }

    down.flags = commandMask;
    up.flags = commandMask;
    keys.postToProcess (expected.livePid, down);
    keys.postToProcess (expected.livePid, up);
    result.status = S::ok;
    result.sent = true;
    result.message = "cmd-j-posted";
    return result;
}
} // namespace zarn::warpedpoc
