/*
 * Reads typed fields from parsed JSON for the strict settings and cache readers, and checks and
 * quotes text for their writers. Integers come either from a JSON number truncated toward zero or
 * from a string that is wholly a decimal integer; both paths go through integerOf, and each public
 * reader then applies its own range. Strings may also be given as numbers. isCleanUtf8 and
 * quoteJson serve the writers.
 */
#include "discovery/StrictJson.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace zarn::discovery
{
namespace
{
    // Doubles in [-2^63, 2^63) convert to int64 without undefined behaviour.
    std::optional<std::int64_t> truncatedNumber (double value)
    {
        // The test is written negated so that NaN fails too, since every comparison with NaN is
        // false. 2^63 itself is excluded because the largest int64 is 2^63 - 1.
        if (! (value >= -9223372036854775808.0 && value < 9223372036854775808.0))
            return std::nullopt;
        // Truncation goes toward zero: 3.9 gives 3 and -3.9 gives -3.
        return (std::int64_t) std::trunc (value);
    }

    // strtoll in the C locale over exactly these bytes; a zero byte or anything after the
    // digits fails the conversion.
    std::optional<std::int64_t> wholeDecimal (const std::string& text)
    {
        if (text.empty())
            return std::nullopt;
        // strtoll sets errno only on failure, so errno is cleared first to keep an earlier error
        // from being read as an overflow here.
        errno = 0;
        char* end = nullptr;
        long long value = std::strtoll (text.c_str(), &end, 10);
        // Three cases fail: overflow, no digits, and bytes left over. " 12" passes, but "12 "
        // fails, and so does "12" followed by a zero byte, because strtoll stops at that byte
        // before the end of the string.
        if (errno == ERANGE || end == text.c_str() || end != text.c_str() + text.size())
            return std::nullopt;
        return (std::int64_t) value;
    }

    std::optional<std::int64_t> integerOf (const jsonlite::Value* member)
    {
        if (member == nullptr)
            return std::nullopt;
        // Kinds other than number and string count as not present.
        if (member->kind == jsonlite::kindNumber)
            return truncatedNumber (member->number);
        if (member->kind == jsonlite::kindString)
            return wholeDecimal (member->text);
        return std::nullopt;
    }
} // namespace

bool objectHasOnlyKeys (const jsonlite::Value& value, std::initializer_list<std::string_view> keys)
{
    // A value that is not an object fails. An empty object passes for any key list.
    if (value.kind != jsonlite::kindObject)
        return false;
    // The reader already keeps only the first of a repeated key.
    for (auto& [key, member] : value.object)
        if (std::find (keys.begin(), keys.end(), std::string_view (key)) == keys.end())
            return false;
    return true;
}

std::optional<std::int64_t> requiredInt (const jsonlite::Value& object, std::string_view key)
{
    auto value = integerOf (jsonlite::child (object, key));
    // A negative value is refused, but -0.5 truncates to 0 and is accepted.
    if (! value || *value < 0)
        return std::nullopt;
    return value;
}

std::optional<std::string> requiredString (const jsonlite::Value& object, std::string_view key, size_t maximum)
{
    auto* member = jsonlite::child (object, key);
    if (member == nullptr)
        return std::nullopt;

    std::string text;
    if (member->kind == jsonlite::kindString)
        text = member->text;
    else if (member->kind == jsonlite::kindNumber)
    {
        // A number becomes the decimal text of its truncated value: 7.9 is stored as "7".
        auto number = truncatedNumber (member->number);
        if (! number)
            return std::nullopt;
        text = std::to_string (*number);
    }
    else
        return std::nullopt;

    // The limit is checked in bytes, after any conversion from a number.
    if (text.size() > maximum)
        return std::nullopt;
    return text;
}

std::optional<std::int32_t> requiredPluginUid (const jsonlite::Value& object, std::string_view key)
{
    auto value = integerOf (jsonlite::child (object, key));
    // Both bounds are inclusive: "-2147483648" passes, "2147483648" fails.
    if (! value || *value < INT32_MIN || *value > INT32_MAX)
        return std::nullopt;
    return (std::int32_t) *value;
}

std::optional<bool> requiredBool (const jsonlite::Value& object, std::string_view key)
{
    auto* member = jsonlite::child (object, key);
    // Only JSON true or false counts; the string "true" is refused.
    if (member == nullptr || member->kind != jsonlite::kindBool)
        return std::nullopt;
    return member->boolean;
}

bool isCleanUtf8 (std::string_view text)
{
    size_t i = 0;
    while (i < text.size())
    {
        auto b = (unsigned char) text[i];
        // A zero byte is refused even though it is valid UTF-8.
        if (b == 0)
            return false;
        if (b < 0x80)
        {
            ++i;
            continue;
        }

        int length = 0;
        std::uint32_t min = 0, cp = 0;
        // The lead byte fixes the sequence length and the smallest code point that length may
        // encode. Any other lead byte, such as a stray continuation byte, is refused.
        if ((b & 0xe0) == 0xc0)      { length = 2; min = 0x80;    cp = b & 0x1f; }
        else if ((b & 0xf0) == 0xe0) { length = 3; min = 0x800;   cp = b & 0x0f; }
        else if ((b & 0xf8) == 0xf0) { length = 4; min = 0x10000; cp = b & 0x07; }
        else
            return false;

        // A sequence cut off by the end of the text is refused.
        if (text.size() - i < (size_t) length)
            return false;
        for (int k = 1; k < length; ++k)
        {
            auto c = (unsigned char) text[i + (size_t) k];
            if ((c & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (c & 0x3f);
        }
        // Overlong forms fail here: C0 80 decodes to 0, which is below the minimum of 0x80 for two
        // bytes. Surrogates and code points above U+10FFFF fail too.
        if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += (size_t) length;
    }
    return true;
}

std::string quoteJson (std::string_view text)
{
    std::string out;
    out.reserve (text.size() + 2);
    out.push_back ('"');
    for (char c : text)
    {
        switch (c)
        {
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            // The unsigned cast keeps bytes at 0x80 and above, which are negative as plain char,
            // from being taken for control bytes and turned into "?".
            default: out.push_back ((unsigned char) c < 0x20 ? '?' : c); break;
        }
    }
    out.push_back ('"');
    return out;
}
} // namespace zarn::discovery
