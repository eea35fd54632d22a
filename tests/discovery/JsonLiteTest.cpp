/*
 * Tests the small JSON parser: which texts it accepts or refuses, how it reads numbers and string
 * escapes, how objects, arrays and duplicate keys are stored, and the limit on nesting depth.
 * Parsing yields an optional Value that is empty on refusal. Children are looked up by key with
 * child, which returns null when the key is missing or the value is not an object.
 */
#include "discovery/JsonLite.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace zarn::jsonlite;

namespace
{
// The string_view carries the full length, so texts with embedded zero bytes are parsed to their
// end.
std::optional<Value> parseBytes (std::string_view text) { return parse (text); }
} // namespace

TEST (JsonLite, AcceptAndRefuseTable)
{
    struct Case { std::string name; std::string text; bool accepted; };
    // The grammar is stricter than standard JSON in places: exponents, leading plus and a bare
    // leading point are refused, and \v and \f count as white space. Raw control characters inside
    // strings are accepted. Numbers too large for a double, and nonzero numbers that would round
    // to zero, are refused. A zero byte is refused after a value but kept inside a string.
    const Case cases[] = {
        { "empty text", "", false },
        { "white space only", " \t\r\n", false },
        { "empty object amid white space", " \v{}\f ", true },
        { "bare number", "7", true },
        { "trailing comma in array", "[1,2,]", false },
        { "trailing comma in object", "{\"a\":1,}", false },
        { "elements without comma", "[1 2]", false },
        { "exponent", "1e5", false },
        { "capital exponent", "[1E5]", false },
        { "leading plus", "+1", false },
        { "leading point", ".5", false },
        { "number then letter", "12a", false },
        { "lone minus", "-", false },
        { "minus point", "-.", false },
        { "400 digits", std::string (400, '9'), false },
        { "tiny underflows", "0." + std::string (400, '0') + "1", false },
        { "unicode escape short", "\"\\u12\"", false },
        { "unknown escape", "\"\\x41\"", false },
        { "backslash at end", "\"abc\\", false },
        { "unterminated string", "\"abc", false },
        { "raw tab and line feed in string", "\"a\tb\nc\"", true },
        { "true then digit", "true1", false },
        { "null then letter", "nullx", false },
        { "bools without comma", "[true false]", false },
        { "bools with comma", "[true,false]", true },
        { "misspelt literal", "tru", false },
        { "plus sign value", "[+]", false },
        { "unquoted key", "{a:1}", false },
        { "missing colon", "{\"a\" 1}", false },
        { "zero byte after value", std::string ("{}\0", 3), false },
        { "zero byte inside string", std::string ("\"a\0b\"", 5), true },
        { "non-ASCII space is not white space", "\xc2\xa0{}", false },
        { "two values", "{} {}", false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (parseBytes (c.text).has_value(), c.accepted);
    }
}

TEST (JsonLite, NumberReadings)
{
    struct Case { const char* text; double value; };
    // Leading zeros and a trailing point are accepted, "-.5" is accepted though ".5" is refused,
    // and 2^53 - 1 is read exactly.
    const Case cases[] = {
        { "1.", 1.0 }, { "-.5", -0.5 }, { "007", 7.0 }, { "0.25", 0.25 }, { "-12", -12.0 },
        { "9007199254740991", 9007199254740991.0 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        auto v = parse (c.text);
        ASSERT_TRUE (v.has_value());
        EXPECT_EQ (v->kind, kindNumber);
        EXPECT_EQ (v->number, c.value);
    }

    auto negativeZero = parse ("-0");
    ASSERT_TRUE (negativeZero.has_value());
    // "-0" keeps its sign bit even though it compares equal to zero.
    EXPECT_EQ (negativeZero->number, 0.0);
    EXPECT_TRUE (std::signbit (negativeZero->number));
}

TEST (JsonLite, StringsAndEscapes)
{
    auto v = parse (R"("q\"b\\s\/\b\f\n\r\t|\u00e9|\uZZZZ")");
    ASSERT_TRUE (v.has_value());
    EXPECT_EQ (v->kind, kindString);
    EXPECT_EQ (v->text, std::string ("q\"b\\s/\b\f\n\r\t|?|?"));

    // Bytes of multi-byte characters pass unchanged, valid or not.
    auto raw = parse ("\"\xc3\xa4\xff\"");
    ASSERT_TRUE (raw.has_value());
    EXPECT_EQ (raw->text, "\xc3\xa4\xff");
}

TEST (JsonLite, ObjectsArraysAndDuplicateKeys)
{
    auto v = parse (R"({"a":1,"a":2,"list":[true,false,null,"x",{"k":{}}],"n":null})");
    ASSERT_TRUE (v.has_value());
    ASSERT_EQ (v->kind, kindObject);

    auto* a = child (*v, "a");
    ASSERT_NE (a, nullptr);
    // With a duplicated key, child returns the first value (1, not 2).
    EXPECT_EQ (a->number, 1.0);

    auto* list = child (*v, "list");
    ASSERT_NE (list, nullptr);
    ASSERT_EQ (list->kind, kindArray);
    ASSERT_EQ (list->array.size(), 5u);
    EXPECT_TRUE (list->array[0].boolean);
    EXPECT_EQ (list->array[1].kind, kindBool);
    EXPECT_FALSE (list->array[1].boolean);
    EXPECT_EQ (list->array[2].kind, kindNull);
    EXPECT_EQ (list->array[3].text, "x");
    EXPECT_NE (child (list->array[4], "k"), nullptr);

    EXPECT_EQ (child (*v, "n")->kind, kindNull);
    EXPECT_EQ (child (*v, "missing"), nullptr);
    // child on a number returns null rather than failing.
    EXPECT_EQ (child (*a, "a"), nullptr);
}

TEST (JsonLite, NestingIsLimited)
{
    auto nested = [] (int depth, char open, char close)
    {
        return std::string ((size_t) depth, open) + std::string ((size_t) depth, close);
    };
    // Exactly maxNestingDepth levels of arrays parse, and one more is refused.
    EXPECT_TRUE (parse (nested (maxNestingDepth, '[', ']')).has_value());
    EXPECT_FALSE (parse (nested (maxNestingDepth + 1, '[', ']')).has_value());

    // Far deeper than any stack would survive without the limit.
    EXPECT_FALSE (parse (nested (65536 / 2, '[', ']')).has_value());

    // Objects count toward the same limit: maxNestingDepth + 1 copies of {"k": around a 1, closed
    // by as many braces, are refused.
    std::string objects;
    for (int i = 0; i < maxNestingDepth + 1; ++i)
        objects += "{\"k\":";
    objects += "1" + std::string ((size_t) maxNestingDepth + 1, '}');
    EXPECT_FALSE (parse (objects).has_value());
}
