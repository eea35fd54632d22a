#include "warped/LiveObservation.h"

namespace zarn::warpedpoc
{
std::string toString (PreflightStatus status)
{
    switch (status)
    {
        case PreflightStatus::ok: return "ok";
        case PreflightStatus::accessibilityDenied: return "accessibility-denied";
        case PreflightStatus::accessibilityUnavailable: return "accessibility-unavailable";
        case PreflightStatus::liveNotFound: return "live-not-found";
        case PreflightStatus::liveNotUnique: return "live-not-unique";
        case PreflightStatus::liveNotFrontmost: return "live-not-frontmost";
        case PreflightStatus::focusedWindowUnavailable: return "focused-window-unavailable";
        case PreflightStatus::arrangementContextUnavailable: return "arrangement-context-unavailable";
        case PreflightStatus::arrangementNotFocused: return "arrangement-not-focused";
        case PreflightStatus::selectionUnavailable: return "selection-unavailable";
        case PreflightStatus::selectionAmbiguous: return "selection-ambiguous";
        case PreflightStatus::exactRangeUnavailable: return "exact-range-unavailable";
        case PreflightStatus::timeSignatureUnavailable: return "time-signature-unavailable";
        case PreflightStatus::expectedSelectionMismatch: return "expected-selection-mismatch";
        case PreflightStatus::menuUnavailable: return "menu-unavailable";
        case PreflightStatus::consolidateUnavailable: return "consolidate-unavailable";
        case PreflightStatus::invalidGuard: return "invalid-guard";
        case PreflightStatus::unsupportedShortcut: return "unsupported-shortcut";
        case PreflightStatus::injectionUnavailable: return "injection-unavailable";
        case PreflightStatus::injectionFailed: return "injection-failed";
    }
    return "unknown";
}

std::string toString (UndoTopState state)
{
    switch (state)
    {
        case UndoTopState::noItem: return "no-item";
        case UndoTopState::itemPresent: return "item-present";
        case UndoTopState::unknown: break;
    }
    return "unknown";
}

bool TimeSignature::isSupported() const noexcept
{
    return known && numerator >= 1 && numerator <= 16
           && (denominator == 2 || denominator == 4 || denominator == 8 || denominator == 16);
}
} // namespace zarn::warpedpoc
