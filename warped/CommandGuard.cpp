/*
 * Decides whether a stored Consolidate guard still holds for a fresh preflight observation before
 * Cmd+J is sent. matchCommandGuard first checks that the guard itself is complete, then walks the
 * observation in a fixed order: Live's process identity and focus, the visible and focused
 * Arrangement, a single audio selection, the range checked with axRangeCorroboratesLom, the names,
 * the fingerprint and, when asked, the Consolidate menu. The first failing step returns its status
 * and one sentence through refuse; only the end of the walk reports a match. The observed
 * fingerprint comes from makeSelectionFingerprint with the guard's own names.
 */
#include "warped/CommandGuard.h"

#include "warped/ArrangementTexts.h"
#include "warped/TextRules.h"

#include <string_view>

namespace zarn::warpedpoc
{
namespace
{
// The result keeps matched at its default; only the last lines of matchCommandGuard set it to
// true.
CommandGuardMatch refuse (PreflightStatus status, std::string message)
{
    CommandGuardMatch result;
    result.status = status;
    result.message = std::move (message);
    return result;
}

// An empty name never refutes: it is contained in every text.
bool namesCorroborate (const std::string& lom, const std::string& observed)
{
    // Containment either way counts, so a model name "Vox" and an observed "Vox 2" agree.
    return lom.empty() || observed.empty() || text::contains (lom, observed) || text::contains (observed, lom);
}
} // namespace

bool deviceFingerprintNamesClip (const std::string& fingerprint, const std::string& lomClipId)
{
    // The whole "clip=" field must name the clip: "clip=12" does not name clip 1,
    // and a fingerprint that also names another clip names no single clip.
    const std::string expected = "clip=" + lomClipId;
    // "lom|clip=7|track=2" names clip 7; a fingerprint with no "clip=" field names none and
    // returns false.
    bool named = false;
    std::string_view rest (fingerprint);
    for (;;)
    {
        const auto bar = rest.find ('|');
        const auto field = rest.substr (0, bar);
        if (field.substr (0, 5) == "clip=")
        {
            if (field != expected)
                return false;
            named = true;
        }
        if (bar == std::string_view::npos)
            break;
        rest.remove_prefix (bar + 1);
    }
    return named;
}

CommandGuardMatch matchCommandGuard (const CommandGuard& guard, const PreflightResult& observation)
{
    using S = PreflightStatus;

    // Guard fields are checked before the observation, and each gap is reported as invalidGuard.
    if (guard.livePid < 1)
        return refuse (S::invalidGuard, "Consolidate guard is missing the Live process identity.");
    if (guard.lomClipId.empty() || guard.lomTrack.empty())
        return refuse (S::invalidGuard, "Consolidate guard is missing the LOM clip identity.");
    // Start must lie strictly before end; an empty or reversed range counts as unknown.
    const bool rangeKnown = guard.hasLomRange && guard.lomStartBeats < guard.lomEndBeats;
    if (! guard.lomIsAudio)
        return refuse (S::invalidGuard, "Consolidate guard is missing LOM audio type.");
    if (! rangeKnown)
        return refuse (S::invalidGuard, "Consolidate guard is missing the LOM clip range.");
    if (guard.selectionFingerprint.empty())
        return refuse (S::invalidGuard, "Consolidate guard is missing the selection fingerprint.");
    if (! guard.timeSignature.isSupported())
        return refuse (S::invalidGuard, "Consolidate guard is missing a supported time signature.");

    if (! observation.ok)
    {
        // A failed observation never reads as "ok", whatever status it was left with.
        const auto status = observation.status == S::ok ? S::invalidGuard : observation.status;
        return refuse (status, observation.message.empty() ? toString (status) : observation.message);
    }

    const auto& live = observation.live;
    // A pid change always refuses; launch times are compared only when both sides recorded one, so
    // a zero time never refuses.
    if (live.pid != guard.livePid
        || (live.launchTimeNanos != 0 && guard.liveLaunchTimeNanos != 0
            && live.launchTimeNanos != guard.liveLaunchTimeNanos))
        return refuse (S::invalidGuard, "Live process identity changed before Cmd+J.");
    if (! live.frontmost)
        return refuse (S::liveNotFrontmost, "Ableton Live is not the frontmost application.");

    const auto& sel = observation.selection;
    if (! sel.arrangementVisible)
        return refuse (S::arrangementContextUnavailable, "Arrangement context is not visible.");
    if (! sel.arrangementFocused)
        return refuse (S::arrangementNotFocused, "Arrangement View is not focused.");
    // A negative count means the selection could not be counted, which is kept apart from a count
    // other than one.
    if (sel.selectedClipCount < 0)
        return refuse (S::selectionUnavailable, "AX could not count the Arrangement selection.");
    if (sel.selectedClipCount != 1 || ! sel.singleSelection)
        return refuse (S::selectionAmbiguous, "Exactly one Arrangement clip must be selected.");
    if (! sel.lomAudio)
        return refuse (S::expectedSelectionMismatch, "LOM did not prove the selected clip is audio.");
    // A range that is not exact and has no start text leaves nothing to corroborate.
    if (! sel.range.exact && sel.startText.empty())
        return refuse (S::exactRangeUnavailable, "AX Arrangement range is missing or incomplete.");

    std::string error;
    if (! axRangeCorroboratesLom (sel.range, guard.lomStartBeats, guard.lomEndBeats, guard.timeSignature, error))
        return refuse (sel.range.exact ? S::expectedSelectionMismatch : S::exactRangeUnavailable, error);

    if (! namesCorroborate (guard.lomClipName, sel.clipName))
        return refuse (S::expectedSelectionMismatch, "AX clip name does not corroborate the LOM clip.");
    if (! namesCorroborate (guard.lomTrackName, sel.trackName))
        return refuse (S::expectedSelectionMismatch, "AX track name does not corroborate the LOM track.");

    // Built with the guard's names so a name that merely differs in Accessibility text does not
    // change the fingerprint.
    const auto observed = makeSelectionFingerprint (sel, guard.lomClipName, guard.lomTrackName);
    const auto& expected = guard.selectionFingerprint;
    // A fingerprint starting "lom|" is only required to name this clip; any other must equal the
    // observed fingerprint character for character.
    if (expected.rfind ("lom|", 0) == 0)
    {
        if (! deviceFingerprintNamesClip (expected, guard.lomClipId))
            return refuse (S::expectedSelectionMismatch, "LOM selection fingerprint does not name this clip.");
    }
    else if (expected != observed)
    {
        return refuse (S::invalidGuard,
                       "Selection fingerprint changed before Cmd+J. expected=" + expected + " observed=" + observed);
    }

    // The menu is read only when the guard asks for it; otherwise a missing or disabled
    // Consolidate entry does not refuse.
    if (guard.requireConsolidateMenu)
    {
        const auto& menu = observation.menu;
        if (! menu.available)
            return refuse (S::menuUnavailable, "Undo-state observation is not available.");
        if (! menu.consolidateFound)
            return refuse (S::consolidateUnavailable, "Live's Consolidate command was not found in the readable menu.");
        if (! menu.consolidateEnabled)
            return refuse (S::consolidateUnavailable, "Live's Consolidate command is currently disabled.");
    }

    CommandGuardMatch matched;
    matched.matched = true;
    matched.status = S::ok;
    matched.message = "guard-ok";
    return matched;
}
} // namespace zarn::warpedpoc
