/*
 * Checks the bridge's JSON layer against literal inputs. parseJson must accept and refuse the same
 * texts as the framework reader, and a void result means a refusal. Whatever it does accept must
 * come back with in-range numbers, valid UTF-8 strings and bounded nesting. The jsonTo* helpers
 * must turn any var into an int, a real, a flag or text without undefined casts or placeholder
 * text. writeJsonLine and writeJsonMultiLine must emit strict JSON that parses back to the same
 * strings.
 */
#include "bridge/JsonValue.h"
#include "support/JsonCheck.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
// Reads the literal's bytes as UTF-8, so escapes such as \xc3 build multi-byte characters instead
// of being taken as plain char data.
juce::String utf8 (const char* s)
{
    return juce::String (juce::CharPointer_UTF8 (s));
}
} // namespace

TEST (JsonValue, AcceptsWhatTheFrameworkReaderAccepts)
{
    struct Case { const char* name; const char* text; bool accepted; };
    const Case cases[] = {
        { "object", "{\"a\":1}", true },
        { "array", " [1, 2.5, \"x\", true, false, null] ", true },
        { "trailing text ignored", "{\"a\":1} trailing words", true },
        { "single-quoted value", "{\"a\":'x'}", true },
        { "minus with blank", "{\"a\":- 5}", true },
        { "empty", "", false },
        { "bare number", "42", false },
        { "bare string", "\"x\"", false },
        { "plain words", "hello there", false },
        { "unterminated object", "{\"a\":1", false },
        { "unquoted key", "{a:1}", false },
        { "empty key", "{\"\":1}", false },
        { "number glued to letters", "{\"a\":1x}", false },
        { "exponent without digits", "{\"a\":1e}", false },
        { "escaped NUL", "{\"a\":\"\\u0000\"}", false },
        { "bad unicode escape", "{\"a\":\"\\u12G4\"}", false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A non-void parse counts as accepted, so negating isVoid gives the flag that is compared
        // with the case.
        EXPECT_EQ (! bridge::parseJson (c.text).isVoid(), c.accepted);
    }
}

TEST (JsonValue, NumbersKeepTheFrameworkTypesAndNeverOverflow)
{
    // Each literal probes one boundary. 2147483647 still fits an int, and one more needs int64.
    // The 23-digit integer is past int64, so it falls back to a double. 1e400 is past double range
    // and becomes ±infinity, 1e-400 underflows to 0.0, and "007" keeps its leading zeros and reads
    // as 7.
    auto v = bridge::parseJson ("[2147483647, 2147483648, -2147483648, 9223372036854775807, "
                                "99999999999999999999999, -1e400, 1e400, 1.5, 1e-400, 007]");
    auto& a = *v.getArray();
    // ASSERT stops the test before indexing if the array came back shorter than the ten literals.
    ASSERT_EQ (a.size(), 10);
    EXPECT_TRUE (a[0].isInt());
    EXPECT_TRUE (a[1].isInt64());
    EXPECT_EQ ((juce::int64) a[2], -2147483648LL);
    EXPECT_EQ ((juce::int64) a[3], std::numeric_limits<juce::int64>::max());
    EXPECT_TRUE (a[4].isDouble());
    // The 23-digit integer has no exact double, so the check allows a few units of rounding rather
    // than demanding equality.
    EXPECT_DOUBLE_EQ ((double) a[4], 1e23);
    EXPECT_EQ ((double) a[5], -std::numeric_limits<double>::infinity());
    EXPECT_EQ ((double) a[6], std::numeric_limits<double>::infinity());
    EXPECT_EQ ((double) a[7], 1.5);
    EXPECT_EQ ((double) a[8], 0.0);
    EXPECT_EQ ((int) a[9], 7);
}

TEST (JsonValue, StringsAreValidUtf8WhateverTheEscapes)
{
    // Key by key: "pair" is a surrogate pair that must join into one code point, "lone" is a high
    // surrogate between letters, and "low" is an unpaired low surrogate. "escapes" holds escapes
    // JSON does not define, and "raw" holds unescaped multi-byte text.
    auto v = bridge::parseJson (utf8 ("{\"pair\":\"\\ud83c\\udfb5\",\"lone\":\"a\\ud800b\",\"low\":\"\\udc00\","
                                      "\"escapes\":\"\\a\\q\\/\\'\",\"raw\":\"caf\xc3\xa9\"}"));
    ASSERT_TRUE (v.isObject());
    EXPECT_EQ (v["pair"].toString(), utf8 ("\xf0\x9f\x8e\xb5"));
    // An unpaired surrogate is replaced by one fixed three-byte sequence, and its neighbours are
    // kept, so the string stays valid UTF-8.
    EXPECT_EQ (v["lone"].toString(), utf8 ("a\xef\xbf\xbd" "b"));
    EXPECT_EQ (v["low"].toString(), utf8 ("\xef\xbf\xbd"));
    // \a yields the control character of the C escape, while \q, \/ and \' simply drop their
    // backslash.
    EXPECT_EQ (v["escapes"].toString(), "\aq/'");
    EXPECT_EQ (v["raw"].toString(), utf8 ("caf\xc3\xa9"));
}

TEST (JsonValue, DeepNestingIsRefusedNotRecursedInto)
{
    // Builds depth opening brackets, then the same number of closing ones; depth 3 gives "[[[]]]".
    auto nested = [] (int depth)
    {
        return juce::String::repeatedString ("[", depth) + juce::String::repeatedString ("]", depth);
    };

    // maxJsonDepth is the deepest nesting accepted, and one level more is refused.
    EXPECT_FALSE (bridge::parseJson (nested (bridge::maxJsonDepth)).isVoid());
    EXPECT_TRUE (bridge::parseJson (nested (bridge::maxJsonDepth + 1)).isVoid());
    // 100000 unclosed object-and-array levels must be refused by the depth limit, not walked level
    // by level on the stack.
    EXPECT_TRUE (bridge::parseJson (juce::String::repeatedString ("{\"a\":[", 100000)).isVoid());
}

TEST (JsonValue, ConversionsClampWhereACastWouldBeUndefined)
{
    // Each case gives a var and its expected int32 and int64. Out-of-range values clamp:
    // 5000000000 becomes int32 max, and 2^63 or infinity becomes int64 max. Doubles truncate
    // toward zero, so -1.9 gives -1. NaN, void and arrays give 0. Text is read from its leading
    // number, so "12abc" gives 12, but a leading plus gives 0.
    struct Case { const char* name; juce::var value; std::int32_t i32; std::int64_t i64; };
    const auto int32Max = std::numeric_limits<std::int32_t>::max();
    const auto int32Min = std::numeric_limits<std::int32_t>::min();
    const auto int64Max = std::numeric_limits<std::int64_t>::max();
    const auto int64Min = std::numeric_limits<std::int64_t>::min();

    const Case cases[] = {
        { "int", 7, 7, 7 },
        { "int64 past int32", (juce::int64) 5000000000LL, int32Max, 5000000000LL },
        { "negative int64 past int32", (juce::int64) -5000000000LL, int32Min, -5000000000LL },
        { "double truncates", 1.9, 1, 1 },
        { "negative double truncates", -1.9, -1, -1 },
        { "huge double", 1e300, int32Max, int64Max },
        { "huge negative double", -1e300, int32Min, int64Min },
        { "2^63 as double", 9223372036854775808.0, int32Max, int64Max },
        { "infinity", std::numeric_limits<double>::infinity(), int32Max, int64Max },
        { "NaN", std::numeric_limits<double>::quiet_NaN(), 0, 0 },
        { "bool", true, 1, 1 },
        { "text", "2", 2, 2 },
        { "text with fraction", " 1.9", 1, 1 },
        { "text with words", "12abc", 12, 12 },
        { "text with plus", "+3", 0, 0 },
        { "text past int64", "-99999999999999999999999", int32Min, int64Min },
        { "text at int32 min", "-2147483648", int32Min, -2147483648LL },
        { "text past int32", "2147483648", int32Max, 2147483648LL },
        { "void", juce::var(), 0, 0 },
        { "array", juce::var (juce::Array<juce::var> { 1 }), 0, 0 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (bridge::jsonToInt32 (c.value), c.i32);
        EXPECT_EQ (bridge::jsonToInt64 (c.value), c.i64);
    }
}

TEST (JsonValue, TextConvertsToRealsAndFlagsAsTheFrameworkDoes)
{
    // Text is read up to the first character that isn't part of a number, so "48000.5Hz" gives
    // 48000.5. An exponent past double range gives infinity, and text with no number gives 0.
    EXPECT_EQ (bridge::jsonToDouble ("48000.5Hz"), 48000.5);
    EXPECT_EQ (bridge::jsonToDouble (" -2.5e3"), -2500.0);
    EXPECT_EQ (bridge::jsonToDouble ("1e99999"), std::numeric_limits<double>::infinity());
    EXPECT_EQ (bridge::jsonToDouble ("words"), 0.0);
    EXPECT_EQ (bridge::jsonToDouble (3), 3.0);
    EXPECT_EQ (bridge::jsonToDouble (juce::var()), 0.0);

    struct Case { juce::var value; bool expected; };
    // Text flags are trimmed and case-insensitive ("true", " YES ", "1"). A number is true only
    // when non-zero, and void or empty text is false.
    const Case flags[] = { { "true", true }, { " YES ", true }, { "1", true }, { "0", false }, { "no", false },
                           { 0, false }, { 2, true }, { 0.0, false }, { juce::var(), false }, { "", false } };
    for (auto& c : flags)
    {
        SCOPED_TRACE (c.value.toString());
        EXPECT_EQ (bridge::jsonToBool (c.value), c.expected);
    }
}

TEST (JsonValue, TextOfAValueIsItsOwnAndNeverAPlaceholder)
{
    struct Case { const char* json; const char* expected; };
    // Strings come back as they are, numbers as their text, and true as "1". Null, a missing key,
    // objects and arrays all give empty text, never the framework's placeholder text for an
    // object.
    const Case cases[] = {
        { "{\"k\":\"Lead Vox\"}", "Lead Vox" }, { "{\"k\":12}", "12" }, { "{\"k\":2.5}", "2.5" },
        { "{\"k\":true}", "1" }, { "{\"k\":null}", "" }, { "{}", "" },
        { "{\"k\":{\"a\":1}}", "" }, { "{\"k\":[]}", "" }, { "{\"k\":[\"a\",1]}", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        auto parsed = bridge::parseJson (c.json);
        ASSERT_TRUE (parsed.isObject());
        // The empty default makes a missing key in "{}" a void var, which must also give empty
        // text.
        EXPECT_EQ (bridge::jsonToText (parsed.getProperty ("k", {})), c.expected);
    }
}

TEST (JsonValue, WrittenLinesAreStrictJson)
{
    // The object is reference-counted, and v's reference keeps it alive for the rest of the test.
    auto object = new juce::DynamicObject();
    juce::var v (object);
    // A bell character and a backslash need escaping, infinity has no JSON form, and the four-byte
    // character tests wide output.
    object->setProperty ("bell", juce::String ("a\ab\\a"));
    object->setProperty ("nonFinite", std::numeric_limits<double>::infinity());
    object->setProperty ("wide", utf8 ("\xf0\x9f\x8e\xb5"));

    auto line = bridge::writeJsonLine (v);
    // A separate strict checker judges the output. A single line must hold no line feed, so each
    // message stays one line.
    EXPECT_TRUE (zarn::test::isStrictJson (line.toRawUTF8())) << line;
    EXPECT_FALSE (line.containsChar ('\n'));

    auto back = bridge::parseJson (line);
    EXPECT_EQ (back["bell"].toString(), "a\ab\\a");
    EXPECT_EQ (back["wide"].toString(), utf8 ("\xf0\x9f\x8e\xb5"));

    auto lines = bridge::writeJsonMultiLine (v);
    EXPECT_TRUE (zarn::test::isStrictJson (lines.toRawUTF8())) << lines;
    EXPECT_TRUE (lines.startsWith ("{\r\n  \"bell\": \"a\\u0007b\\\\a\",\r\n")) << lines;
    EXPECT_TRUE (lines.endsWith ("\r\n}"));
    EXPECT_EQ (bridge::parseJson (lines)["bell"].toString(), "a\ab\\a");
}
