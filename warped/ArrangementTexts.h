#pragma once

#include "warped/LiveObservation.h"

#include <string>

/* Parsers and tests of the texts Live's Arrangement shows through Accessibility:
   musical positions, ranges, the selection summary, the Arrangement and Session
   View words, and the selection fingerprint. Pure functions, any thread.

   Every parser resets its out-record first and, on failure, keeps what it filled
   before the failing step: the preflight compares a range whose ends parsed but
   which is not exact with the clip's range from Live's object model. On failure
   the error receives one sentence; on success it is cleared. */
namespace zarn::warpedpoc
{
bool parseMusicalPosition (const std::string& text, const TimeSignature& signature,
                           MusicalPosition& position, std::string& error);

/** A range such as "9.1.1 to 13.1.1", optionally after a "Timeline" label. A token
    ending in "+" is a rounded display: it parses, but the range is then not exact. */
bool parseArrangementRange (const std::string& text, const TimeSignature& signature,
                            TimeRange& range, std::string& error);

/** A summary such as "2 selected clips: Vox, selected on Lead". */
bool parseArrangementSelectionSummary (const std::string& text, ArrangementSelectionSummary& summary,
                                       std::string& error);

/** True when a range read through Accessibility agrees with the clip's range in
    Live's object model: within 0.001 beats when exact, within one sixteenth when rounded. */
bool axRangeCorroboratesLom (const TimeRange& axRange, double lomStartBeats, double lomEndBeats,
                             const TimeSignature& signature, std::string& error);

bool axTextIndicatesArrangement (const std::string& text);
bool axTextIndicatesSessionView (const std::string& text);

/** One line that pins down what was selected. Empty names fall back to the evidence's. */
std::string makeSelectionFingerprint (const ArrangementSelectionEvidence& evidence,
                                      const std::string& clipName, const std::string& trackName);
} // namespace zarn::warpedpoc
