#pragma once

#include "discovery/JsonLite.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

/** Field readers of the strict settings and cache readers, and the quoting of their
    hand-built writers. Pure functions, callable from any thread. */
namespace zarn::discovery
{
/** The value is an object and each of its keys is one of the given ones. */
bool objectHasOnlyKeys (const jsonlite::Value& value, std::initializer_list<std::string_view> keys);

/** A number truncated toward zero, or a non-empty text that a base-10 conversion consumes
    entirely (leading white space and a sign allowed); never negative, never beyond 64 bits. */
std::optional<std::int64_t> requiredInt (const jsonlite::Value& object, std::string_view key);

/** A text, or a number written as its value truncated toward zero in decimal; at most
    maximum bytes. Numbers beyond 64 bits and every other kind are not present. */
std::optional<std::string> requiredString (const jsonlite::Value& object, std::string_view key, size_t maximum);

/** A number truncated toward zero, or a non-empty text that is wholly a decimal integer;
    it must fit 32 bits signed. */
std::optional<std::int32_t> requiredPluginUid (const jsonlite::Value& object, std::string_view key);

/** The member as a bool, when it is JSON true or false. */
std::optional<bool> requiredBool (const jsonlite::Value& object, std::string_view key);

/** Well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF) without
    zero bytes: the texts that survive the trip through juce::String unchanged. */
bool isCleanUtf8 (std::string_view text);

/** A JSON string literal of the bytes: the usual short escapes, "?" for other control bytes,
    every other byte (slash, 127 and UTF-8 included) unchanged. */
std::string quoteJson (std::string_view text);
} // namespace zarn::discovery
