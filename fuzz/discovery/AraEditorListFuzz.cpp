// Any bytes as "ara-editors.json": the reader refuses a non-object or gives lists that
// hold only valid entries (no alignment plug-in among the editors, no empty or repeated
// crash path); what it gives is written with CR LF line breaks only and reads back to the
// same lists, and writing those again gives the same text.
#include "discovery/AraEditorSearch.h"
#include "fuzz/warped/FuzzCheck.h"

#include <algorithm>
#include <cstdint>
#include <string>

using zarn::plugins::AraEditorSearch;
using zarn::plugins::FoundAraEditor;

namespace
{
bool same (const FoundAraEditor& a, const FoundAraEditor& b)
{
    return a.id == b.id && a.name == b.name && a.vendor == b.vendor && a.version == b.version && a.path == b.path
           && a.araClass == b.araClass && a.manual == b.manual;
}

bool same (const std::vector<FoundAraEditor>& a, const std::vector<FoundAraEditor>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (! same (a[i], b[i]))
            return false;
    return true;
}

bool valid (const FoundAraEditor& e)
{
    return e.id.isNotEmpty() && e.path.isNotEmpty() && e.araClass.isNotEmpty();
}

/** The alignment list as a save and load leaves it: the first entry of each id. Alignment
    plug-ins filed among the editors join the list without that check, so a file can hold
    one id twice there until it is saved. */
std::vector<FoundAraEditor> firstOfEachId (const std::vector<FoundAraEditor>& list)
{
    std::vector<FoundAraEditor> out;
    for (const auto& e : list)
        if (std::none_of (out.begin(), out.end(), [&] (const FoundAraEditor& o) { return o.id == e.id; }))
            out.push_back (e);
    return out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // As the file is read: the framework's stream buffer ends in a zero byte, as the string's does.
    const std::string raw (reinterpret_cast<const char*> (data), size);
    const auto lists = AraEditorSearch::parseListText (juce::String::createStringFromData (raw.data(), (int) raw.size()));
    if (! lists)
        return 0;

    for (const auto& e : lists->editors)
        ZARN_FUZZ_CHECK (valid (e) && ! AraEditorSearch::isAlignmentPlugin (e.name, e.araClass));
    for (const auto& e : lists->alignment)
        ZARN_FUZZ_CHECK (valid (e));
    for (const auto& path : lists->crashed)
        ZARN_FUZZ_CHECK (path.isNotEmpty() && std::count (lists->crashed.begin(), lists->crashed.end(), path) == 1);

    const auto written = AraEditorSearch::listText (*lists);
    const auto bytes = written.toStdString();
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        if (bytes[i] == '\n')
            ZARN_FUZZ_CHECK (i > 0 && bytes[i - 1] == '\r');
        if (bytes[i] == '\r')
            ZARN_FUZZ_CHECK (i + 1 < bytes.size() && bytes[i + 1] == '\n');
    }

    const auto again = AraEditorSearch::parseListText (written);
    ZARN_FUZZ_CHECK (again.has_value());
    ZARN_FUZZ_CHECK (same (again->editors, lists->editors));
    ZARN_FUZZ_CHECK (same (again->alignment, firstOfEachId (lists->alignment)));
    ZARN_FUZZ_CHECK (again->crashed == lists->crashed);
    ZARN_FUZZ_CHECK (AraEditorSearch::listText (*again) == AraEditorSearch::listText ({ lists->editors, firstOfEachId (lists->alignment), lists->crashed }));
    return 0;
}
