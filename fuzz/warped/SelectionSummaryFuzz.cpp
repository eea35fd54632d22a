// Selection summaries read from Live: a count with trimmed names, or a whole refusal.
#include "FuzzCheck.h"
#include "warped/ArrangementTexts.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace zarn::warpedpoc;

namespace
{
// True for an empty string or when neither end is one of the six ASCII whitespace characters that
// std::isspace accepts in the C locale.
bool trimmed (const std::string& s)
{
    auto space = [] (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    return s.empty() || (! space (s.front()) && ! space (s.back()));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string text (reinterpret_cast<const char*> (data), size);
    ArrangementSelectionSummary summary;
    std::string error;
    if (parseArrangementSelectionSummary (text, summary, error))
    {
        ZARN_FUZZ_CHECK (error.empty());
        // An accepted count stays between 0 and 100000.
        ZARN_FUZZ_CHECK (summary.selectedClipCount >= 0 && summary.selectedClipCount <= 100000);
        ZARN_FUZZ_CHECK (summary.clipName.find (',') == std::string::npos);
        ZARN_FUZZ_CHECK (summary.trackName.find (',') == std::string::npos);
    }
    else
    {
        // A refusal sets the count to -1 and empties the clip name; the track name is not required
        // to be empty here.
        ZARN_FUZZ_CHECK (! error.empty() && summary.selectedClipCount == -1 && summary.clipName.empty());
    }
    // Both names are trimmed and no longer than the input, whether or not parsing succeeded.
    ZARN_FUZZ_CHECK (trimmed (summary.clipName) && trimmed (summary.trackName));
    ZARN_FUZZ_CHECK (summary.clipName.size() <= text.size() && summary.trackName.size() <= text.size());
    return 0;
}
