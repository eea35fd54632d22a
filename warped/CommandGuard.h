#pragma once

#include "warped/LiveObservation.h"

#include <cstdint>
#include <string>

/* What must still hold in Live when the Consolidate shortcut is posted, and its
   comparison with a fresh Accessibility observation. Pure, any thread. */
namespace zarn::warpedpoc
{
struct CommandGuard
{
    std::int32_t livePid = 0;              // 0 until the shortcut injector fills it
    std::int64_t liveLaunchTimeNanos = 0;  // 0: not compared
    std::string lomClipId;
    std::string lomTrack;                  // track index as decimal text
    std::string lomClipName;
    std::string lomTrackName;
    bool lomIsAudio = false;
    TimeSignature timeSignature;
    double lomStartBeats = 0.0;
    double lomEndBeats = 0.0;
    bool hasLomRange = false;
    std::string selectionFingerprint;      // a full selection fingerprint, or a device one ("lom|...")
    bool requireConsolidateMenu = false;
};

struct CommandGuardMatch
{
    bool matched = false;
    PreflightStatus status = PreflightStatus::invalidGuard;
    std::string message;
};

/** Checks the guard against the observation in a fixed order; the first failing
    check decides the status and the sentence. Matched gives status ok and "guard-ok". */
CommandGuardMatch matchCommandGuard (const CommandGuard& guard, const PreflightResult& observation);

/** True when a device fingerprint ("lom|" followed by "|"-separated fields) names
    exactly this clip in its "clip=" field. */
bool deviceFingerprintNamesClip (const std::string& fingerprint, const std::string& lomClipId);
} // namespace zarn::warpedpoc
