/*
 * Validates text with two header-only checks: isStrictUtf8 walks the bytes, reading each lead byte
 * to decide the sequence length and the allowed range of its next byte, and isStrictJson first
 * demands valid UTF-8, then runs the recursive-descent JsonChecker from position 0 and requires
 * nothing but blanks after the single value. JsonChecker keeps one cursor into the text that every
 * helper advances; value() picks the construct by its first character and calls itself for nested
 * members, counting nesting in depth. Because UTF-8 is checked first, the JSON pass can let every
 * byte at or above 0x80 through inside strings.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

/*  Strict checks of text that leaves the application: UTF-8 as the standard defines it
    (no overlong forms, surrogates or values past U+10FFFF) and JSON as RFC 8259 defines
    it. Header-only, so that fuzz targets can use them too. */
namespace zarn::test
{
inline bool isStrictUtf8 (std::string_view s)
{
    auto b = reinterpret_cast<const std::uint8_t*> (s.data());
    const auto n = s.size();

    for (std::size_t i = 0; i < n;)
    {
        const auto c = b[i];
        std::size_t length = 0;
        // Continuation bytes normally span 0x80 to 0xBF; the lead bytes E0, ED, F0 and F4 narrow
        // the second byte's range to exclude overlong forms, surrogates and values past U+10FFFF,
        // e.g. E0 A0 80 passes while E0 9F BF fails.
        std::uint8_t low = 0x80, high = 0xBF;

        // Bare continuation bytes 80 to BF, the overlong leads C0 and C1, and F5 to FF all reach
        // the final else and fail.
        if (c < 0x80)                       length = 1;
        else if (c >= 0xC2 && c <= 0xDF)    length = 2;
        else if (c == 0xE0)                 { length = 3; low = 0xA0; }
        else if (c >= 0xE1 && c <= 0xEC)    length = 3;
        else if (c == 0xED)                 { length = 3; high = 0x9F; }
        else if (c >= 0xEE && c <= 0xEF)    length = 3;
        else if (c == 0xF0)                 { length = 4; low = 0x90; }
        else if (c >= 0xF1 && c <= 0xF3)    length = 4;
        else if (c == 0xF4)                 { length = 4; high = 0x8F; }
        else                                return false;

        // A sequence cut off by the end of the text fails here, before any of its missing bytes is
        // read.
        if (i + length > n)
            return false;

        if (length > 1 && (b[i + 1] < low || b[i + 1] > high))
            return false;

        // Only the second byte has a narrowed range; third and fourth bytes just need the 10xxxxxx
        // pattern.
        for (std::size_t k = 2; k < length; ++k)
            if ((b[i + k] & 0xC0) != 0x80)
                return false;

        i += length;
    }

    return true;
}

namespace detail
{
struct JsonChecker
{
    std::string_view s;
    std::size_t pos = 0;
    int depth = 0;

    bool atEnd() const { return pos >= s.size(); }
    // Returning '\0' at the end lets each grammar step test the next character without a bounds
    // check, as no token starts with it.
    char peek() const { return atEnd() ? '\0' : s[pos]; }

    void skipBlanks()
    {
        while (! atEnd() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\n' || s[pos] == '\r'))
            ++pos;
    }

    bool literal (std::string_view word)
    {
        // substr clamps at the end of the text, so a cut-off word such as "tru" compares unequal
        // and fails.
        if (s.substr (pos, word.size()) != word)
            return false;
        pos += word.size();
        return true;
    }

    static bool isDigit (char c) { return c >= '0' && c <= '9'; }

    // Accepts an optional minus, then either a single 0 or a run of digits, then an optional
    // fraction and exponent, each needing at least one digit. In "01" only the "0" is consumed, so
    // the leftover "1" fails in the caller; "-", "1." and "1e+" fail here.
    bool number()
    {
        if (peek() == '-')
            ++pos;
        if (peek() == '0')
            ++pos;
        else if (isDigit (peek()))
            while (isDigit (peek())) ++pos;
        else
            return false;

        if (peek() == '.')
        {
            ++pos;
            if (! isDigit (peek()))
                return false;
            while (isDigit (peek())) ++pos;
        }

        if (peek() == 'e' || peek() == 'E')
        {
            ++pos;
            if (peek() == '+' || peek() == '-')
                ++pos;
            if (! isDigit (peek()))
                return false;
            while (isDigit (peek())) ++pos;
        }

        return true;
    }

    bool string()
    {
        if (peek() != '"')
            return false;
        ++pos;

        while (! atEnd())
        {
            // Raw control characters below 0x20 end the check; bytes from 0x80 up pass, having
            // been checked as UTF-8 already.
            const auto c = (unsigned char) s[pos++];

            if (c == '"')
                return true;
            if (c < 0x20)
                return false;
            if (c == '\\')
            {
                if (atEnd())
                    return false;
                const auto e = s[pos++];
                if (e == 'u')
                {
                    for (int k = 0; k < 4; ++k)
                    {
                        const auto h = peek();
                        if (! (isDigit (h) || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F')))
                            return false;
                        ++pos;
                    }
                }
                else if (std::string_view ("\"\\/bfnrt").find (e) == std::string_view::npos)
                {
                    return false;
                }
            }
        }

        // The text ended before a closing quote.
        return false;
    }

    bool value()
    {
        skipBlanks();
        // Every value, scalars included, raises depth, so text nested more than 1000 levels fails
        // instead of recursing further; each path through the switch reaches the decrement below.
        if (++depth > 1000)
            return false;

        bool ok = false;
        switch (peek())
        {
            case '{':
            {
                ++pos;
                skipBlanks();
                // Empty object; otherwise each member is a string key, a colon and a value, so a
                // trailing comma as in {"a":1,} fails when string() meets the brace.
                if (peek() == '}') { ++pos; ok = true; break; }
                for (;;)
                {
                    skipBlanks();
                    if (! string()) break;
                    skipBlanks();
                    if (peek() != ':') break;
                    ++pos;
                    if (! value()) break;
                    skipBlanks();
                    if (peek() == ',') { ++pos; continue; }
                    if (peek() == '}') { ++pos; ok = true; }
                    break;
                }
                break;
            }
            case '[':
            {
                ++pos;
                skipBlanks();
                if (peek() == ']') { ++pos; ok = true; break; }
                for (;;)
                {
                    if (! value()) break;
                    skipBlanks();
                    if (peek() == ',') { ++pos; continue; }
                    if (peek() == ']') { ++pos; ok = true; }
                    break;
                }
                break;
            }
            case '"': ok = string(); break;
            case 't': ok = literal ("true"); break;
            case 'f': ok = literal ("false"); break;
            case 'n': ok = literal ("null"); break;
            // Anything else goes to number(), which also rejects an empty or all-blank text, since
            // peek() then yields '\0'.
            default:  ok = number(); break;
        }

        --depth;
        return ok;
    }
};
} // namespace detail

/** True when the text is exactly one JSON value (blanks around it allowed) in valid UTF-8. */
inline bool isStrictJson (std::string_view s)
{
    if (! isStrictUtf8 (s))
        return false;

    detail::JsonChecker checker { s };
    if (! checker.value())
        return false;

    // Only blanks may follow the single value: "1 2" and "{}x" fail here.
    checker.skipBlanks();
    return checker.atEnd();
}
} // namespace zarn::test
