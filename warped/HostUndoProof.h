#pragma once

#include "warped/LiveObservation.h"

#include <cstdint>
#include <string>

/* The host Undo proof: what Live's Edit menu showed as its top Undo item right
   after the copy of a consolidated clip, bound to the preparation it belongs to.
   It travels to the device and back as one line of text; only bound proofs are
   written and only bound proofs parse. Pure, any thread.

   Text: "v1|gen=..|op=..|clip=..|track=..|sel=..|host=..|src=..|ev=..|undo=..|enabled=..|state=.."
   with the seven text values percent-encoded byte by byte (unreserved bytes as they are). */
namespace zarn::warpedpoc
{
enum class UndoEvidence : std::int32_t
{
    undoTitle = 0,       // the Undo item's title names the Consolidate
    consolidateFile = 1  // the Consolidate item itself
};

std::string toString (UndoEvidence evidence);

/** Reads "" and "undo-title" as undo-title and "consolidate-file"; refuses anything else. */
bool parseUndoEvidence (const std::string& text, UndoEvidence& evidence);

struct HostUndoProof
{
    UndoEvidence evidence = UndoEvidence::undoTitle;
    std::int64_t generation = 0;
    std::string operationId;
    std::string clipId;
    std::string track;
    std::string selectionFingerprint;
    std::string hostFingerprint;
    std::string sourcePath;
    std::string undoTitle;
    bool undoEnabled = false;
    UndoTopState undoTopState = UndoTopState::unknown;
};

/** On success the error is cleared; on failure it holds one sentence. */
bool hostUndoProofIsBound (const HostUndoProof& proof, std::string& error);

/** Writes the text of a bound proof; leaves the text untouched otherwise. */
bool makeHostUndoProof (const HostUndoProof& proof, std::string& text, std::string& error);

/** Strict: any malformed, unknown, duplicate, missing or badly escaped field refuses the
    whole text. On failure the record may hold values read before the failure: do not use it. */
bool parseHostUndoProof (const std::string& text, HostUndoProof& proof, std::string& error);

/** True when a fresh Edit-menu observation still shows the proof's enabled Undo item.
    The operation and generation are the transaction's to check. */
bool hostUndoProofMatchesUndoObservation (const std::string& text, const MenuObservation& menu,
                                          std::string& error);
} // namespace zarn::warpedpoc
