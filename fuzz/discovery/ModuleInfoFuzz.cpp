// Any bytes as a bundle's moduleinfo.json: the trailing-comma remover drops exactly the
// commas outside strings that stand before a closing bracket (checked against a rule
// written apart from it), never touches a string and is idempotent; any JSON object that
// the reader accepts, written out again with a comma before each closing bracket, is read
// to the same facts as without them.
#include "bridge/JsonValue.h"
#include "discovery/AraEditorSearch.h"
#include "fuzz/warped/FuzzCheck.h"

#include <cstdint>
#include <string>
#include <vector>

using zarn::plugins::AraEditorSearch;
using zarn::plugins::ModuleFacts;

namespace
{
bool isJsonSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

/** Per byte: is it inside a double-quoted string (its quotes included)? */
std::vector<bool> stringMask (const std::string& text)
{
    std::vector<bool> mask (text.size(), false);
    bool inside = false, escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (inside)
        {
            mask[i] = true;
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inside = false;
        }
        else if (c == '"')
        {
            mask[i] = true;
            inside = true;
        }
    }
    return mask;
}

/** The rule on its own: a comma outside strings whose next byte that is not JSON white
    space exists and is a closing bracket goes; everything else stays. Also says whether
    a kept comma outside strings stands before another comma (the one case where a second
    pass removes more). */
std::string referenceRemoval (const std::string& text, bool& commaBeforeComma)
{
    const auto mask = stringMask (text);
    commaBeforeComma = false;
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == ',' && ! mask[i])
        {
            auto next = i + 1;
            while (next < text.size() && isJsonSpace (text[next]))
                ++next;
            if (next < text.size() && (text[next] == '}' || text[next] == ']'))
                continue;
            if (next < text.size() && text[next] == ',')
                commaBeforeComma = true;
        }
        out += text[i];
    }
    return out;
}

std::string stringsOf (const std::string& text)
{
    const auto mask = stringMask (text);
    std::string strings;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (mask[i])
            strings += text[i];
    return strings;
}

/** A comma before every closing bracket outside strings, with white space after it when
    spaced (the remover keeps that space). */
std::string withCommasAdded (const std::string& text, bool spaced)
{
    const auto mask = stringMask (text);
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (! mask[i] && (text[i] == '}' || text[i] == ']'))
            out += spaced ? ",\r\n\t " : ",";
        out += text[i];
    }
    return out;
}

bool sameFacts (const std::optional<ModuleFacts>& a, const std::optional<ModuleFacts>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    return ! a || (a->name == b->name && a->vendor == b->vendor && a->version == b->version && a->araClass == b->araClass);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string raw (reinterpret_cast<const char*> (data), size);

    const auto cleaned = AraEditorSearch::withoutTrailingCommas (raw);
    bool commaBeforeComma = false;
    ZARN_FUZZ_CHECK (cleaned == referenceRemoval (raw, commaBeforeComma));
    ZARN_FUZZ_CHECK (stringsOf (cleaned) == stringsOf (raw));
    if (! commaBeforeComma)
        ZARN_FUZZ_CHECK (AraEditorSearch::withoutTrailingCommas (cleaned) == cleaned);

    // The text as the file wrapper reads it (byte-order marks and UTF-16 as the framework
    // reads files; its stream buffer ends in a zero byte, as the string's does).
    const auto text = juce::String::createStringFromData (raw.data(), (int) raw.size());
    const auto facts = AraEditorSearch::parseModuleInfo (text);
    if (! facts)
        return 0;

    // Accepted: the object written out cleanly, then with trailing commas everywhere,
    // reads to the same facts.
    const auto again = AraEditorSearch::withoutTrailingCommas (text.toStdString());
    const auto root = bridge::parseJson (juce::String::fromUTF8 (again.data(), (int) again.size()));
    ZARN_FUZZ_CHECK (root.getDynamicObject() != nullptr);
    const auto clean = bridge::writeJsonMultiLine (root).toStdString();
    ZARN_FUZZ_CHECK (AraEditorSearch::withoutTrailingCommas (withCommasAdded (clean, false)) == clean);
    const auto spaced = withCommasAdded (clean, true);
    const auto cleanFacts = AraEditorSearch::parseModuleInfo (juce::String::fromUTF8 (clean.data(), (int) clean.size()));
    ZARN_FUZZ_CHECK (sameFacts (cleanFacts, facts));
    ZARN_FUZZ_CHECK (sameFacts (AraEditorSearch::parseModuleInfo (juce::String::fromUTF8 (spaced.data(), (int) spaced.size())), facts));
    return 0;
}
