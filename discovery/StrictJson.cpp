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
        if (! (value >= -9223372036854775808.0 && value < 9223372036854775808.0))
            return std::nullopt;
        return (std::int64_t) std::trunc (value);
    }

    // strtoll in the C locale over exactly these bytes; a zero byte or anything after the
    // digits fails the conversion.
    std::optional<std::int64_t> wholeDecimal (const std::string& text)
    {
        if (text.empty())
            return std::nullopt;
        errno = 0;
        char* end = nullptr;
        long long value = std::strtoll (text.c_str(), &end, 10);
        if (errno == ERANGE || end == text.c_str() || end != text.c_str() + text.size())
            return std::nullopt;
        return (std::int64_t) value;
    }

    std::optional<std::int64_t> integerOf (const jsonlite::Value* member)
    {
        if (member == nullptr)
            return std::nullopt;
        if (member->kind == jsonlite::kindNumber)
            return truncatedNumber (member->number);
        if (member->kind == jsonlite::kindString)
            return wholeDecimal (member->text);
        return std::nullopt;
    }
} // namespace

bool objectHasOnlyKeys (const jsonlite::Value& value, std::initializer_list<std::string_view> keys)
{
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
        auto number = truncatedNumber (member->number);
        if (! number)
            return std::nullopt;
        text = std::to_string (*number);
    }
    else
        return std::nullopt;

    if (text.size() > maximum)
        return std::nullopt;
    return text;
}

std::optional<std::int32_t> requiredPluginUid (const jsonlite::Value& object, std::string_view key)
{
    auto value = integerOf (jsonlite::child (object, key));
    if (! value || *value < INT32_MIN || *value > INT32_MAX)
        return std::nullopt;
    return (std::int32_t) *value;
}

std::optional<bool> requiredBool (const jsonlite::Value& object, std::string_view key)
{
    auto* member = jsonlite::child (object, key);
    if (member == nullptr || member->kind != jsonlite::kindBool)
        return std::nullopt;
    return member->boolean;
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
            default: out.push_back ((unsigned char) c < 0x20 ? '?' : c); break;
        }
    }
    out.push_back ('"');
    return out;
}
} // namespace zarn::discovery
