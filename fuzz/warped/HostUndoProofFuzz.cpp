// The Undo proof comes back from the device: any text either parses to a bound
// proof that writes and parses back to the same values, or is refused whole.
#include "FuzzCheck.h"
#include "warped/HostUndoProof.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace zarn::warpedpoc;

namespace
{
bool sameProof (const HostUndoProof& a, const HostUndoProof& b)
{
    return a.evidence == b.evidence && a.generation == b.generation && a.operationId == b.operationId
           && a.clipId == b.clipId && a.track == b.track && a.selectionFingerprint == b.selectionFingerprint
           && a.hostFingerprint == b.hostFingerprint && a.sourcePath == b.sourcePath && a.undoTitle == b.undoTitle
           && a.undoEnabled == b.undoEnabled && a.undoTopState == b.undoTopState;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string text (reinterpret_cast<const char*> (data), size);

    HostUndoProof proof;
    std::string error;
    if (parseHostUndoProof (text, proof, error))
    {
        ZARN_FUZZ_CHECK (error.empty());
        ZARN_FUZZ_CHECK (proof.generation >= 1 && proof.undoEnabled);
        ZARN_FUZZ_CHECK (proof.undoTopState == UndoTopState::itemPresent);
        ZARN_FUZZ_CHECK (hostUndoProofIsBound (proof, error));

        std::string written;
        ZARN_FUZZ_CHECK (makeHostUndoProof (proof, written, error));
        ZARN_FUZZ_CHECK (written.find_first_of (" \r\n") == std::string::npos);
        HostUndoProof again;
        ZARN_FUZZ_CHECK (parseHostUndoProof (written, again, error));
        ZARN_FUZZ_CHECK (sameProof (proof, again));

        // The same proof against a fresh observation of its own item matches.
        MenuObservation menu;
        menu.available = true;
        menu.undoEnabled = true;
        menu.undoTopState = UndoTopState::itemPresent;
        menu.undoTitle = proof.undoTitle;
        ZARN_FUZZ_CHECK (hostUndoProofMatchesUndoObservation (text, menu, error));
    }
    else
    {
        ZARN_FUZZ_CHECK (! error.empty());
        MenuObservation menu;
        ZARN_FUZZ_CHECK (! hostUndoProofMatchesUndoObservation (text, menu, error));
    }
    return 0;
}
