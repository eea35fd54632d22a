#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>

/*  Reading JSON that comes from outside (the Live device's requests) into juce::var, and
    converting its values to the members of the protocol records.

    The reader accepts what the framework's JSON reader accepts (an object or array at
    the top, text after it ignored, single-quoted strings, the framework's escapes), but
    it is safe with hostile input: integers too large for 64 bits become doubles, nesting
    deeper than `maxJsonDepth` is refused, escaped surrogate pairs are joined and lone
    surrogates become U+FFFD, and every text it returns is valid UTF-8.

    The conversions follow juce::var's own (a number in a string is read from its leading
    digits, a double is truncated, and so on) except that a value outside the target
    type's range is clamped to it and NaN reads as 0, where a plain cast would be
    undefined behaviour.

    Pure functions; any thread.
*/
namespace bridge
{
constexpr int maxJsonDepth = 256;

/** The parsed object or array, or a void var when the text is not accepted. */
juce::var parseJson (const juce::String& text);

/** Appends the UTF-8 bytes of one code point (the caller passes only valid scalar values). */
void appendUtf8 (std::string& out, char32_t codePoint);

std::int32_t jsonToInt32 (const juce::var& value);
std::int64_t jsonToInt64 (const juce::var& value);
double jsonToDouble (const juce::var& value);
bool jsonToBool (const juce::var& value);
juce::String jsonToText (const juce::var& value);

/** The framework's one-line JSON text of a value, made strictly valid JSON: the framework
    writes the character U+0007 as "\a", which JSON does not know, and it becomes "\u0007". */
juce::String writeJsonLine (const juce::var& value, int maximumDecimalPlaces = 15);

/** The same in the framework's multi-line layout: "{" alone on the first line, one key per
    line indented by two spaces, lines ending in CR LF, "}" alone on the last line. */
juce::String writeJsonMultiLine (const juce::var& value, int maximumDecimalPlaces = 15);
} // namespace bridge
