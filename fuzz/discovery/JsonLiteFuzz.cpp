// Any bytes: the reader either gives a value or refuses the whole text, never crashes.
#include "discovery/JsonLite.h"

#include <cstdint>
#include <cstdlib>

namespace
{
size_t countNodes (const zarn::jsonlite::Value& v)
{
    size_t n = 1;
    for (auto& [key, member] : v.object)
        n += countNodes (member);
    for (auto& element : v.array)
        n += countNodes (element);
    return n;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    std::string_view text (reinterpret_cast<const char*> (data), size);
    if (auto value = zarn::jsonlite::parse (text))
    {
        // A value never holds more nodes than the text has bytes.
        if (countNodes (*value) > size)
            std::abort();
    }
    return 0;
}
