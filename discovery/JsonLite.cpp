/*
 * Implements the strict reader declared in the header as a recursive descent over one string_view.
 * parse calls parseValue at depth zero, which looks at the first byte after white space and hands
 * off to parseArray, parseObject, parseString, parseNumber or a literal match. Every step moves
 * the shared pos only over what it accepted and returns false at the first refusal, leaving out
 * partly filled; parse then discards it. Containers pass depth + 1 to their nested values, so the
 * maxNestingDepth check at each container bounds the recursion.
 */
#include "discovery/JsonLite.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace zarn::jsonlite
{
namespace
{
    bool isWhiteSpace (char c)
    {
        // Vertical tab and form feed are skipped along with space, tab, LF and CR, so this reader
        // skips more white space than standard JSON allows.
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }

    void skipWhiteSpace (std::string_view text, size_t& pos)
    {
        while (pos < text.size() && isWhiteSpace (text[pos]))
            ++pos;
    }

    bool isDigit (char c) { return c >= '0' && c <= '9'; }

    bool matchLiteral (std::string_view text, size_t& pos, std::string_view literal)
    {
        // substr stops at the end of text, so a literal cut short there, such as a text ending in
        // "tru", compares unequal and fails instead of reading past the end.
        if (text.substr (pos, literal.size()) != literal)
            return false;
        pos += literal.size();
        return true;
    }

    locale_t cLocale()
    {
        // Made once on first use and shared by every caller, so numbers are converted the same way
        // whatever locale the process has set; it is never freed.
        static const locale_t locale = ::newlocale (LC_ALL_MASK, "C", (locale_t) 0);
        return locale;
    }
} // namespace

bool parseString (std::string_view text, size_t& pos, std::string& out)
{
    // Expects pos on the opening quote; out is cleared only after that check, so a refused start
    // leaves it untouched.
    if (pos >= text.size() || text[pos] != '"')
        return false;
    ++pos;
    out.clear();

    while (pos < text.size())
    {
        // Bytes are copied one by one with no UTF-8 or control-character check, so raw line breaks
        // and zero bytes inside a string are accepted.
        char c = text[pos++];
        if (c == '"')
            return true;

        if (c != '\\')
        {
            out.push_back (c);
            continue;
        }

        // A backslash as the last byte of text has no escape letter after it.
        if (pos >= text.size())
            return false;

        switch (char escape = text[pos++])
        {
            case '"':
            case '\\':
            case '/': out.push_back (escape); break;
            case 'b': out.push_back ('\b'); break;
            case 'f': out.push_back ('\f'); break;
            case 'n': out.push_back ('\n'); break;
            case 'r': out.push_back ('\r'); break;
            case 't': out.push_back ('\t'); break;
            case 'u':
                // The four code bytes are skipped unread: the files we read never need them.
                if (text.size() - pos < 4)
                    return false;
                pos += 4;
                out.push_back ('?');
                break;
            default: return false;
        }
    }
    // Reached when the text ends before a closing quote.
    return false;
}

bool parseNumber (std::string_view text, size_t& pos, double& out)
{
    // start keeps the sign, so the token handed to strtod_l includes it.
    auto start = pos;
    if (pos < text.size() && text[pos] == '-')
        ++pos;

    auto integerStart = pos;
    while (pos < text.size() && isDigit (text[pos]))
        ++pos;
    bool digitsBefore = pos > integerStart;

    bool digitsAfter = false;
    if (pos < text.size() && text[pos] == '.')
    {
        ++pos;
        auto fractionStart = pos;
        while (pos < text.size() && isDigit (text[pos]))
            ++pos;
        digitsAfter = pos > fractionStart;
    }

    // One digit on either side of the point is enough: "5", "-.5" and "5." pass, while "-" alone
    // fails. No exponent is scanned, so for "1e3" this returns 1 and leaves the 'e' for the
    // caller, which then refuses it.
    if (! digitsBefore && ! digitsAfter)
        return false;

    // Copied so strtod_l gets a terminated buffer and cannot read bytes past the token.
    std::string token (text.substr (start, pos - start));
    errno = 0;
    char* end = nullptr;
    auto value = ::strtod_l (token.c_str(), &end, cLocale());
    // ERANGE refuses a magnitude outside double's range, for example a 400-digit integer. The end
    // check makes sure strtod read exactly the bytes the scanner accepted.
    if (errno == ERANGE || end != token.c_str() + token.size())
        return false;

    out = value;
    return true;
}

bool parseArray (std::string_view text, size_t& pos, Value& out, int depth)
{
    // Depth is checked before '[' is consumed: with maxNestingDepth 64, containers at depths 0 to
    // 63 pass and the 65th nested level is refused.
    if (pos >= text.size() || text[pos] != '[' || depth >= maxNestingDepth)
        return false;
    ++pos;
    // Reset so a reused Value keeps nothing from an earlier parse.
    out = Value();
    out.kind = kindArray;

    skipWhiteSpace (text, pos);
    // "[]", with or without white space inside, returns before any element is read.
    if (pos < text.size() && text[pos] == ']')
    {
        ++pos;
        return true;
    }

    for (;;)
    {
        if (pos >= text.size())
            return false;
        Value element;
        if (! parseValue (text, pos, element, depth + 1))
            return false;
        out.array.push_back (std::move (element));

        skipWhiteSpace (text, pos);
        if (pos >= text.size())
            return false;
        // Only ']' or ',' may follow an element. A trailing comma as in "[1,]" fails, because the
        // next round's parseValue meets ']' and refuses it.
        char c = text[pos++];
        if (c == ']')
            return true;
        if (c != ',')
            return false;
    }
}

bool parseObject (std::string_view text, size_t& pos, Value& out, int depth)
{
    if (pos >= text.size() || text[pos] != '{' || depth >= maxNestingDepth)
        return false;
    ++pos;
    out = Value();
    out.kind = kindObject;

    skipWhiteSpace (text, pos);
    if (pos < text.size() && text[pos] == '}')
    {
        ++pos;
        return true;
    }

    for (;;)
    {
        if (pos >= text.size())
            return false;
        // Key strings are not preceded by white space skipping in parseString, so it is skipped
        // here.
        skipWhiteSpace (text, pos);

        std::string key;
        if (! parseString (text, pos, key))
            return false;

        skipWhiteSpace (text, pos);
        if (pos >= text.size() || text[pos] != ':')
            return false;
        ++pos;

        Value member;
        if (! parseValue (text, pos, member, depth + 1))
            return false;
        out.object.try_emplace (std::move (key), std::move (member)); // the first of a duplicate key stays

        skipWhiteSpace (text, pos);
        if (pos >= text.size())
            return false;
        char c = text[pos++];
        if (c == '}')
            return true;
        // As with arrays, "{"a":1,}" fails, since the next round needs a quote to start a key.
        if (c != ',')
            return false;
    }
}

bool parseValue (std::string_view text, size_t& pos, Value& out, int depth)
{
    skipWhiteSpace (text, pos);
    if (pos >= text.size())
        return false;

    // Reset so no field of an earlier value remains; the null literal leaves kind at kindNull.
    out = Value();
    switch (char c = text[pos])
    {
        case '[': return parseArray (text, pos, out, depth);
        case '{': return parseObject (text, pos, out, depth);
        case '"':
            out.kind = kindString;
            return parseString (text, pos, out.text);
        case 't':
            out.kind = kindBool;
            out.boolean = true;
            return matchLiteral (text, pos, "true");
        case 'f':
            out.kind = kindBool;
            out.boolean = false;
            return matchLiteral (text, pos, "false");
        case 'n':
            return matchLiteral (text, pos, "null");
        default:
            // A leading '+' or '.' does not start a number here and is refused.
            if (c == '-' || isDigit (c))
            {
                out.kind = kindNumber;
                return parseNumber (text, pos, out.number);
            }
            return false;
    }
}

std::optional<Value> parse (std::string_view text)
{
    size_t pos = 0;
    Value value;
    if (! parseValue (text, pos, value, 0))
        return std::nullopt;
    skipWhiteSpace (text, pos);
    // Anything after the value except white space, such as a second value, refuses the whole text.
    if (pos != text.size())
        return std::nullopt;
    return value;
}

const Value* child (const Value& value, std::string_view key)
{
    if (value.kind != kindObject)
        return nullptr;
    // The key is copied into a std::string for the map lookup; the match is on exact bytes, with
    // no case folding.
    auto found = value.object.find (std::string (key));
    return found != value.object.end() ? &found->second : nullptr;
}
} // namespace zarn::jsonlite
