// Arrangement texts read from Live: the first two bytes choose a time signature,
// the rest is the text. A range either parses as an exact closed span or is refused.
#include "FuzzCheck.h"
#include "warped/ArrangementTexts.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

using namespace zarn::warpedpoc;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The first two bytes choose the time signature, so shorter inputs have no text to read.
    if (size < 2)
        return 0;
    // Indexed by the low three bits of the second byte; for example 0x83 gives index 3, a
    // denominator of 8.
    static constexpr int denominators[] = { 1, 2, 4, 8, 16, 3, 0, 32 };
    TimeSignature signature;
    // The numerator runs from -1 to 16: a first byte of 0 gives -1, and 17 gives 16.
    signature.numerator = static_cast<int> (data[0] % 18) - 1;
    signature.denominator = denominators[data[1] & 7];
    // The top bit of the second byte, when set, marks the signature unknown; bits 3 to 6 are
    // unused.
    signature.known = (data[1] & 0x80) == 0;
    const std::string text (reinterpret_cast<const char*> (data + 2), size - 2);

    TimeRange range;
    std::string error;
    if (parseArrangementRange (text, signature, range, error))
    {
        // A range can parse only under a supported signature.
        ZARN_FUZZ_CHECK (error.empty() && range.exact && signature.isSupported());
        ZARN_FUZZ_CHECK (range.start.exact && range.end.exact);
        ZARN_FUZZ_CHECK (! range.startText.empty() && ! range.endText.empty());
        ZARN_FUZZ_CHECK (std::isfinite (range.startBeats) && std::isfinite (range.endBeats));
        // The end must lie more than a thousandth of a beat past the start, so a zero-length span
        // is refused.
        ZARN_FUZZ_CHECK (range.startBeats >= 0.0 && range.endBeats > range.startBeats + 0.001);
        // A parsed range must corroborate its own beat values.
        ZARN_FUZZ_CHECK (axRangeCorroboratesLom (range, range.startBeats, range.endBeats, signature, error));
    }
    else
    {
        ZARN_FUZZ_CHECK (! error.empty() && ! range.exact);
    }

    MusicalPosition position;
    if (parseMusicalPosition (text, signature, position, error))
    {
        ZARN_FUZZ_CHECK (error.empty() && position.exact);
        ZARN_FUZZ_CHECK (position.bar >= 1 && position.bar <= 100000);
        // The beat can never exceed the numerator, so an accepted position means the numerator was
        // at least 1.
        ZARN_FUZZ_CHECK (position.beat >= 1 && position.beat <= signature.numerator);
        ZARN_FUZZ_CHECK (position.sixteenth >= 1 && position.sixteenth <= 4);
        ZARN_FUZZ_CHECK (std::isfinite (position.beats) && position.beats >= 0.0);
    }
    else
    {
        ZARN_FUZZ_CHECK (! error.empty() && ! position.exact);
    }

    // The evidence is built from the range even when parsing failed, and its fingerprint must
    // still be non-empty.
    ArrangementSelectionEvidence evidence;
    evidence.range = range;
    evidence.startText = range.startText;
    evidence.endText = range.endText;
    ZARN_FUZZ_CHECK (! makeSelectionFingerprint (evidence, text, "").empty());
    (void) axTextIndicatesArrangement (text);
    (void) axTextIndicatesSessionView (text);
    return 0;
}
