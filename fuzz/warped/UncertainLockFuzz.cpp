// The warped lock file is read back at start-up after a crash: any text either reads as
// a valid lock with a complete identity that writes and reads back the same, or is
// refused whole with one of the two corrupt sentences.
#include "FuzzCheck.h"
#include "warped/UncertainLock.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

using namespace warpedpoc;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), static_cast<int> (size));
    const auto reading = readUncertainLockText (text);

    ZARN_FUZZ_CHECK (reading.identity.lengthBeats >= 0.0 && std::isfinite (reading.identity.lengthBeats));
    if (! reading.valid)
    {
        ZARN_FUZZ_CHECK (reading.corruptSentence == "The warped preparation lock could not be parsed."
                         || reading.corruptSentence
                                == "Required operation, clip, session, track, or Arrangement range identity is missing.");
        return 0;
    }

    ZARN_FUZZ_CHECK (reading.corruptSentence.isEmpty());
    ZARN_FUZZ_CHECK (reading.operationId.isNotEmpty() && reading.generation > 0);
    const auto identity = reading.identity.lockIdentity();
    ZARN_FUZZ_CHECK (uncertainLockIdentityComplete (identity));
    ZARN_FUZZ_CHECK (std::isfinite (identity.startBeats));

    // Bytes that are not UTF-8 are read leniently and need not survive a rewrite unchanged.
    if (! juce::CharPointer_UTF8::isValidString (reinterpret_cast<const char*> (data), static_cast<int> (size)))
        return 0;

    const auto written = writeUncertainLockText ({ reading.operationId, reading.generation, reading.reason, "uncertain" },
                                                 reading.identity);
    ZARN_FUZZ_CHECK (! written.containsAnyOf ("\r\n"));
    const auto again = readUncertainLockText (written);
    ZARN_FUZZ_CHECK (again.valid);
    ZARN_FUZZ_CHECK (again.operationId == reading.operationId && again.generation == reading.generation);
    ZARN_FUZZ_CHECK (again.identity.clipId == reading.identity.clipId);
    ZARN_FUZZ_CHECK (again.identity.trackIndex == reading.identity.trackIndex);
    ZARN_FUZZ_CHECK (again.identity.sessionId == reading.identity.sessionId);
    return 0;
}
