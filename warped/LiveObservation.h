#pragma once

#include <cstdint>
#include <string>

/* Records of one Accessibility observation of Live: what its Arrangement, its
   selection and its menu bar showed. Plain values, filled by the Accessibility
   adapter and read by the command guard, the Undo proof and the controller's
   warped handlers. Copy freely between threads. */
namespace zarn::warpedpoc
{
/** Outcome of a preflight, a guard comparison or a shortcut injection. The names
    from toString are stable: the controller logs them and uses them as messages. */
enum class PreflightStatus : std::int32_t
{
    ok = 0,
    accessibilityDenied = 1,
    accessibilityUnavailable = 2,
    liveNotFound = 3,
    liveNotUnique = 4,
    liveNotFrontmost = 5,
    focusedWindowUnavailable = 6,
    arrangementContextUnavailable = 7,
    arrangementNotFocused = 8,
    selectionUnavailable = 9,
    selectionAmbiguous = 10,
    exactRangeUnavailable = 11,
    timeSignatureUnavailable = 12,
    expectedSelectionMismatch = 13,
    menuUnavailable = 14,
    consolidateUnavailable = 15,
    invalidGuard = 16,
    unsupportedShortcut = 17,
    injectionUnavailable = 18,
    injectionFailed = 19
};

/** What the top item of Live's Undo menu shows. The names travel in the host Undo proof. */
enum class UndoTopState : std::int32_t
{
    unknown = 0,
    noItem = 1,
    itemPresent = 2
};

std::string toString (PreflightStatus status);
std::string toString (UndoTopState state);

struct TimeSignature
{
    std::int32_t numerator = 4;
    std::int32_t denominator = 4;
    bool known = false;

    /** Known, 1..16 beats per bar, and a beat of a half, quarter, eighth or sixteenth note. */
    bool isSupported() const noexcept;
};

/** One parsed "bar.beat.sixteenth" position; beats are quarter notes from 1.1.1. */
struct MusicalPosition
{
    std::string text;
    std::int32_t bar = 0;
    std::int32_t beat = 0;
    std::int32_t sixteenth = 0;
    double beats = 0.0;
    bool exact = false;
};

/** One parsed Arrangement range. The tokens keep a trailing "+" of a rounded display. */
struct TimeRange
{
    std::string startText;
    std::string endText;
    MusicalPosition start;
    MusicalPosition end;
    double startBeats = 0.0;
    double endBeats = 0.0;
    bool exact = false;
};

struct ArrangementSelectionSummary
{
    std::int32_t selectedClipCount = -1;
    std::string clipName;
    std::string trackName;
};

/** One run of Live: the pid together with the launch time. */
struct LiveProcessIdentity
{
    std::int32_t pid = -1;
    std::string bundleIdentifier;
    std::string localizedName;
    std::string bundlePath;
    std::int64_t launchTimeNanos = 0;
    bool frontmost = false;
    bool active = false;
};

struct ArrangementSelectionEvidence
{
    bool arrangementVisible = false;
    bool arrangementFocused = false;
    bool singleSelection = false;
    std::int32_t selectedClipCount = -1;
    bool rangeExact = false;
    bool lomAudio = false;
    std::string clipName;
    std::string trackName;
    std::string startText;
    std::string endText;
    TimeRange range;
    std::string selectionFingerprint;
    std::string axText;
};

struct MenuObservation
{
    bool available = false;
    bool consolidateFound = false;
    bool consolidateEnabled = false;
    std::string consolidateTitle;
    UndoTopState undoTopState = UndoTopState::unknown;
    bool undoEnabled = false;
    std::string undoTitle;
    std::string error;
};

struct PreflightResult
{
    PreflightStatus status = PreflightStatus::accessibilityUnavailable;
    bool ok = false;
    bool accessibilityTrusted = false;
    std::string detail;
    LiveProcessIdentity live;
    ArrangementSelectionEvidence selection;
    MenuObservation menu;
    std::string message;
};
} // namespace zarn::warpedpoc
