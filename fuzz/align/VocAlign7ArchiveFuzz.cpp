// VocAlign 7 archives as a plug-in might store them. The first byte picks what
// the rest is: 0 a whole archive; 1 the session document, packed into an
// archive; 2 rows of a region layout (one line each: modification id, tab,
// name), written and read back.
#include "align/VocAlign7Session.h"
#include "fuzz/warped/FuzzCheck.h"

#include <cstddef>
#include <cstdint>

using namespace zarn::align;

namespace
{
void checkRoles (const VocAlign7Roles& roles)
{
    if (! roles.valid)
    {
        ZARN_FUZZ_CHECK (roles.guideModificationId.isEmpty());
        ZARN_FUZZ_CHECK (roles.dubModificationIds.isEmpty());
    }
    const std::vector<VocAlign7Region> layout { { roles.guideModificationId, "Guide", 0, 1 }, { "dub", "Dub", 0, 1 } };
    if (vocAlign7HoldsRoles (roles, layout))
        ZARN_FUZZ_CHECK (roles.valid && roles.dubModificationIds.size() == 1);
}

/** Printable ASCII only: the identifiers and names the host writes. */
juce::String printable (const uint8_t* data, size_t size)
{
    std::string s;
    for (size_t i = 0; i < size; ++i)
        s += (char) (0x20 + data[i] % 0x5f);
    return juce::String (s);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const auto mode = data[0] % 3;
    const auto* rest = data + 1;
    const auto restSize = size - 1;

    if (mode == 0)
    {
        checkRoles (readVocAlign7Roles (juce::MemoryBlock (rest, restSize)));
    }
    else if (mode == 1)
    {
        const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (rest), (int) restSize);
        checkRoles (readVocAlign7Roles (vocalign7::assemble (text, "<regionIdMap/>")));
    }
    else
    {
        std::vector<VocAlign7Region> rows;
        size_t start = 0;
        for (size_t i = 0; i <= restSize && rows.size() < 9; ++i)
        {
            if (i < restSize && rest[i] != '\n')
                continue;
            size_t tab = start;
            while (tab < i && rest[tab] != '\t')
                ++tab;
            const double seconds = (double) (i - start) * 0.37 - 1.0;
            rows.push_back ({ printable (rest + start, tab - start), tab < i ? printable (rest + tab + 1, i - tab - 1) : juce::String(), seconds,
                              -seconds });
            start = i + 1;
        }

        const auto archive = writeVocAlign7Session (rows);
        ZARN_FUZZ_CHECK ((archive.getSize() == 0) == (rows.size() < 2));
        const auto roles = readVocAlign7Roles (archive);
        checkRoles (roles);
        if (rows.size() >= 2)
            ZARN_FUZZ_CHECK (vocAlign7HoldsRoles (roles, rows));
    }
    return 0;
}
