#include "bridge/JsonValue.h"
#include "bridge/OscFraming.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace bridge
{
namespace
{
// Vertical tab and form feed count as blanks too, both between tokens and before leading numbers.
bool isBlank (char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isDigit (char c)
{
    return c >= '0' && c <= '9';
}

int hexValue (char c)
{
    // -1 marks a non-hex character; readHexQuad fails the parse on it.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a decimal number with std::from_chars, which neither depends on the locale nor
// overflows: out-of-range magnitudes become infinity, tiny ones zero.
double readDecimal (std::string_view digits)
{
    double result = 0.0;
    auto [end, error] = std::from_chars (digits.data(), digits.data() + digits.size(), result, std::chars_format::general);
    juce::ignoreUnused (end);

    // Example: "1e-400" becomes 0 and "1e400" becomes infinity; the sign comes from a leading '-'.
    // Any other error, such as text that is not a number, gives 0.
    if (error == std::errc::result_out_of_range)
    {
        const bool negativeExponent = digits.find ("e-") != std::string_view::npos || digits.find ("E-") != std::string_view::npos;
        const bool negative = ! digits.empty() && digits.front() == '-';
        result = negativeExponent ? 0.0 : std::numeric_limits<double>::infinity();
        return negative ? -result : result;
    }

    return error == std::errc() ? result : 0.0;
}

// The longest prefix of s that reads as a decimal number (optional sign, digits, fraction,
// exponent), after leading blanks; "nan" and "inf" words too, as the framework reads them.
double leadingDouble (std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size() && isBlank (s[i]))
        ++i;

    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
    {
        negative = s[i] == '-';
        ++i;
    }

    // Only three characters are compared, so "infinity" also reads as infinity and "NaN" as NaN,
    // with the sign taken from before the word.
    auto word = s.substr (i, 3);
    if (word.size() == 3)
    {
        auto lower = juce::String (std::string (word)).toLowerCase();
        if (lower == "nan")
            return std::numeric_limits<double>::quiet_NaN();
        if (lower == "inf")
            return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }

    const auto mantissaStart = i;
    while (i < s.size() && isDigit (s[i]))
        ++i;
    if (i < s.size() && s[i] == '.')
    {
        ++i;
        while (i < s.size() && isDigit (s[i]))
            ++i;
    }
    // A lone "." or no digits at all gives 0, for example "abc" or "-.".
    if (i == mantissaStart || (i == mantissaStart + 1 && s[mantissaStart] == '.'))
        return 0.0;

    // The exponent is taken only when a digit follows its optional sign: "12.5e3x" reads as 12500,
    // "3e" as 3.
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E'))
    {
        auto j = i + 1;
        if (j < s.size() && (s[j] == '-' || s[j] == '+'))
            ++j;
        if (j < s.size() && isDigit (s[j]))
        {
            while (j < s.size() && isDigit (s[j]))
                ++j;
            i = j;
        }
    }

    // from_chars takes no leading '+'.
    std::string text (s.substr (mantissaStart, i - mantissaStart));
    auto value = readDecimal (text);
    return negative ? -value : value;
}

// The framework reads a number in text from its leading digits: blanks, an optional '-',
// then digits up to the first non-digit. Saturates instead of wrapping.
template <typename Int>
Int leadingInteger (std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size() && isBlank (s[i]))
        ++i;

    const bool negative = i < s.size() && s[i] == '-';
    if (negative)
        ++i;

    using Unsigned = std::make_unsigned_t<Int>;
    // A negative value may reach one past the largest Int, so "-2147483648" reads as the Int32
    // minimum.
    const Unsigned limit = negative ? (Unsigned) std::numeric_limits<Int>::max() + 1u : (Unsigned) std::numeric_limits<Int>::max();
    Unsigned magnitude = 0;

    for (; i < s.size() && isDigit (s[i]); ++i)
    {
        const auto digit = (Unsigned) (s[i] - '0');
        // Checked before multiplying: for Int32, "99999999999" stops at the maximum instead of
        // wrapping. Trailing text ends the read, so "42abc" is 42; a '+' sign stops it at once, so
        // "+5" is 0.
        if (magnitude > (limit - digit) / 10u)
        {
            magnitude = limit;
            break;
        }
        magnitude = magnitude * 10u + digit;
    }

    if (! negative)
        return (Int) magnitude;

    return magnitude == (Unsigned) std::numeric_limits<Int>::max() + 1u ? std::numeric_limits<Int>::min() : (Int) -(Int) magnitude;
}

template <typename Int>
Int clampDouble (double d)
{
    // NaN becomes 0, infinities clamp to the limits, and other values truncate toward zero: 3.9
    // gives 3, -3.9 gives -3.
    if (std::isnan (d))
        return 0;
    if (d <= (double) std::numeric_limits<Int>::min())
        return std::numeric_limits<Int>::min();
    // The largest Int may round up to a double just past it.
    if (d >= (double) std::numeric_limits<Int>::max())
        return std::numeric_limits<Int>::max();
    return (Int) d;
}

template <typename Int>
Int toInteger (const juce::var& v)
{
    // Order matters: integers clamp to Int, doubles clamp through clampDouble, a bool is 1 or 0, a
    // string reads its leading integer ("3.9" gives 3), and anything else, void, objects and
    // arrays included, is 0.
    if (v.isInt())
        return (Int) std::clamp<std::int64_t> ((int) v, std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max());
    if (v.isInt64())
        return (Int) std::clamp<std::int64_t> ((juce::int64) v, std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max());
    if (v.isDouble())
        return clampDouble<Int> ((double) v);
    if (v.isBool())
        return (bool) v ? 1 : 0;
    if (v.isString())
        return leadingInteger<Int> (v.toString().toRawUTF8());
    return 0;
}

class Reader
{
public:
    explicit Reader (const char* utf8) : text (utf8) {}

    juce::var readTop()
    {
        skipBlanks();
        // Only an object or array is accepted at the top; any other text yields a void var. Text
        // after the closing bracket is not examined.
        if (peek() == '{' || peek() == '[')
            return readValue (0);
        return {};
    }

private:
    struct Failure {};

    std::string_view text;
    std::size_t pos = 0;

    // Both return '\0' at the end of the text, which is how the other methods notice the end.
    char peek() const { return pos < text.size() ? text[pos] : '\0'; }
    char next() { return pos < text.size() ? text[pos++] : '\0'; }

    void skipBlanks()
    {
        while (pos < text.size() && isBlank (text[pos]))
            ++pos;
    }

    [[noreturn]] static void fail() { throw Failure(); }

    void expectWord (const char* rest)
    {
        for (; *rest != 0; ++rest)
            if (next() != *rest)
                fail();
    }

    juce::var readValue (int depth)
    {
        skipBlanks();

        switch (next())
        {
            case '{':  return readObject (depth + 1);
            case '[':  return readArray (depth + 1);
            case '"':  return readString ('"');
            case '\'': return readString ('\'');
            // Literals are matched character by character, so "tru" or "trux" fails the whole
            // parse.
            case 't':  expectWord ("rue");  return juce::var (true);
            case 'f':  expectWord ("alse"); return juce::var (false);
            case 'n':  expectWord ("ull");  return {};
            // Blanks may sit between the minus and the digits, so "- 5" reads as -5.
            case '-':
                skipBlanks();
                return readNumber (true);
            default:
                // Steps back over the character next() consumed, so readNumber starts at the first
                // digit.
                --pos;
                if (isDigit (peek()))
                    return readNumber (false);
                fail();
        }
    }

    juce::var readObject (int depth)
    {
        // Each nested object or array adds one level, so deep nesting fails the parse before it
        // can exhaust the stack.
        if (depth > maxJsonDepth)
            fail();

        auto* object = new juce::DynamicObject();
        juce::var result (object);

        for (;;)
        {
            skipBlanks();
            auto c = next();

            if (c == '}')
                return result;
            if (c != '"')
                fail();

            // Keys must be double-quoted and non-empty. A repeated key overwrites through
            // setProperty, so the last value wins.
            auto name = readText ('"');
            if (name.isEmpty())
                fail();

            skipBlanks();
            if (next() != ':')
                fail();

            object->setProperty (juce::Identifier (name), readValue (depth));

            skipBlanks();
            c = next();
            // After a comma the loop also accepts '}', so a trailing comma as in {"a":1,} is
            // allowed.
            if (c == ',')
                continue;
            if (c == '}')
                return result;
            fail();
        }
    }

    juce::var readArray (int depth)
    {
        if (depth > maxJsonDepth)
            fail();

        juce::var result { juce::Array<juce::var>() };
        auto* items = result.getArray();

        for (;;)
        {
            skipBlanks();
            // As with objects, a closing bracket right after a comma is accepted, so [1,] has one
            // item.
            if (peek() == ']')
            {
                ++pos;
                return result;
            }
            if (pos >= text.size())
                fail();

            items->add (readValue (depth));

            skipBlanks();
            auto c = next();
            if (c == ',')
                continue;
            if (c == ']')
                return result;
            fail();
        }
    }

    juce::var readString (char quote)
    {
        return juce::var (readText (quote));
    }

    char32_t readHexQuad()
    {
        char32_t c = 0;
        for (int i = 0; i < 4; ++i)
        {
            auto digit = hexValue (next());
            if (digit < 0)
                fail();
            c = (c << 4) | (char32_t) digit;
        }
        return c;
    }

    juce::String readText (char quote)
    {
        std::string bytes;

        for (;;)
        {
            if (pos >= text.size())
                fail();

            // Bytes other than the quote and backslash are copied as they are, control characters
            // included.
            auto c = text[pos++];

            if (c == quote)
                break;

            if (c != '\\')
            {
                bytes += c;
                continue;
            }

            auto e = next();
            switch (e)
            {
                case 'a': bytes += '\a'; break;
                case 'b': bytes += '\b'; break;
                case 'f': bytes += '\f'; break;
                case 'n': bytes += '\n'; break;
                case 'r': bytes += '\r'; break;
                case 't': bytes += '\t'; break;
                case 'u':
                {
                    auto code = readHexQuad();

                    if (code >= 0xD800 && code <= 0xDBFF
                        && text.substr (pos, 2) == "\\u"
                        && pos + 6 <= text.size())
                    {
                        // Join a surrogate pair into its one character.
                        auto saved = pos;
                        pos += 2;
                        auto low = readHexQuad();
                        if (low >= 0xDC00 && low <= 0xDFFF)
                            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                        else
                            pos = saved;
                    }

                    // An escaped NUL fails the whole parse rather than cutting the text short.
                    if (code == 0)
                        fail();
                    if (code >= 0xD800 && code <= 0xDFFF)
                        code = 0xFFFD;

                    appendUtf8 (bytes, code);
                    break;
                }
                // A backslash at the very end of the text.
                case '\0':
                    fail();
                default:
                    // '"', '\'', '\\', '/' and unknown escapes stand for themselves.
                    bytes += e;
                    break;
            }
        }

        return textFromUtf8Bytes (bytes.data(), bytes.size());
    }

    // Leading zeros are accepted ("007" reads as 7). The integer part is accumulated with an
    // overflow flag so long digit runs fall back to a double below.
    juce::var readNumber (bool negative)
    {
        const auto start = pos;

        if (! isDigit (peek()))
            fail();

        std::uint64_t magnitude = 0;
        bool overflow = false;

        while (isDigit (peek()))
        {
            const auto digit = (std::uint64_t) (next() - '0');
            if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
                overflow = true;
            else
                magnitude = magnitude * 10 + digit;
        }

        bool isReal = false;

        // "1." is a real with no fraction digits, while an 'e' without digits after its sign
        // ("1e", "1e+") fails.
        if (peek() == '.')
        {
            isReal = true;
            ++pos;
            while (isDigit (peek()))
                ++pos;
        }

        if (peek() == 'e' || peek() == 'E')
        {
            auto j = pos + 1;
            if (j < text.size() && (text[j] == '-' || text[j] == '+'))
                ++j;
            if (j < text.size() && isDigit (text[j]))
            {
                isReal = true;
                pos = j;
                while (isDigit (peek()))
                    ++pos;
            }
            else
            {
                fail();
            }
        }

        // An integer must be followed by a delimiter or the end, so "12a" fails; a real is not
        // checked here, and the caller's next comma or bracket check decides.
        if (! isReal)
        {
            auto c = peek();
            if (! (c == '\0' || c == ',' || c == '}' || c == ']' || isBlank (c)))
                fail();
        }

        const auto int64Max = (std::uint64_t) std::numeric_limits<std::int64_t>::max();

        // The text passed to readDecimal starts after any '-', so the sign is applied here; 2^63
        // and above become doubles.
        if (isReal || overflow || magnitude > int64Max)
        {
            auto value = readDecimal (text.substr (start, pos - start));
            return juce::var (negative ? -value : value);
        }

        const auto signedValue = negative ? -(std::int64_t) magnitude : (std::int64_t) magnitude;

        // Magnitudes of 2^31 and more become int64: 2147483648 does, 5 stays int. "-2147483648"
        // also becomes int64, since its magnitude is 2^31.
        if ((magnitude >> 31) != 0)
            return juce::var ((juce::int64) signedValue);

        return juce::var ((int) signedValue);
    }
};
} // namespace

juce::var parseJson (const juce::String& text)
{
    try
    {
        return Reader (text.toRawUTF8()).readTop();
    }
    catch (...)
    {
        return {};
    }
}

std::int32_t jsonToInt32 (const juce::var& value)
{
    return toInteger<std::int32_t> (value);
}

std::int64_t jsonToInt64 (const juce::var& value)
{
    return toInteger<std::int64_t> (value);
}

double jsonToDouble (const juce::var& value)
{
    // Strings read their leading number ("2.5kg" gives 2.5); numbers and bools convert directly;
    // anything else is 0.
    if (value.isString())
        return leadingDouble (value.toString().toRawUTF8());

    if (value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
        return (double) value;

    return 0.0;
}

bool jsonToBool (const juce::var& value)
{
    if (value.isString())
    {
        auto s = value.toString();
        auto trimmed = s.trim();
        // True for a string with a non-zero leading integer (" 2", "-1") or "true" or "yes" in any
        // case with surrounding blanks; "false", "0" and "" are false.
        return leadingInteger<std::int32_t> (s.toRawUTF8()) != 0
               || trimmed.equalsIgnoreCase ("true")
               || trimmed.equalsIgnoreCase ("yes");
    }

    return (bool) value;
}

juce::String jsonToText (const juce::var& value)
{
    // The framework's text of an object or array is a placeholder, an object's with its
    // address in it: never a value to compare, store or echo to a peer.
    if (value.isObject() || value.isArray() || value.isMethod() || value.isBinaryData())
        return {};
    return value.toString();
}

namespace
{
    juce::String withStrictEscapes (const juce::String& written)
    {
        auto raw = std::string_view (written.toRawUTF8());

        // Most output has no "\a", and the string is returned unchanged then.
        if (raw.find ("\\a") == std::string_view::npos)
            return written;

        // Outside strings the writer never puts a backslash, and inside them every backslash
        // starts an escape, so walking escape by escape finds exactly the "\a" escapes.
        std::string fixed;
        fixed.reserve (raw.size() + 16);

        for (std::size_t i = 0; i < raw.size(); ++i)
        {
            if (raw[i] == '\\' && i + 1 < raw.size())
            {
                if (raw[i + 1] == 'a')
                    fixed += "\\u0007";
                else
                {
                    fixed += raw[i];
                    fixed += raw[i + 1];
                }
                ++i;
                continue;
            }
            fixed += raw[i];
        }

        return juce::String (juce::CharPointer_UTF8 (fixed.c_str()));
    }
} // namespace

juce::String writeJsonLine (const juce::var& value, int maximumDecimalPlaces)
{
    // true asks the framework for its all-on-one-line form; maximumDecimalPlaces is passed through
    // unchanged.
    return withStrictEscapes (juce::JSON::toString (value, true, maximumDecimalPlaces));
}

juce::String writeJsonMultiLine (const juce::var& value, int maximumDecimalPlaces)
{
    return withStrictEscapes (juce::JSON::toString (value, false, maximumDecimalPlaces));
}

void appendUtf8 (std::string& out, char32_t c)
{
    // Example: U+00E9 encodes as the two bytes 0xC3 0xA9 (0xE9 >> 6 is 3, 0xE9 & 0x3F is 0x29);
    // values from 0x10000 up take four bytes.
    if (c < 0x80)
    {
        out += (char) c;
    }
    else if (c < 0x800)
    {
        out += (char) (0xC0 | (c >> 6));
        out += (char) (0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        out += (char) (0xE0 | (c >> 12));
        out += (char) (0x80 | ((c >> 6) & 0x3F));
        out += (char) (0x80 | (c & 0x3F));
    }
    else
    {
        out += (char) (0xF0 | (c >> 18));
        out += (char) (0x80 | ((c >> 12) & 0x3F));
        out += (char) (0x80 | ((c >> 6) & 0x3F));
        out += (char) (0x80 | (c & 0x3F));
    }
}

} // namespace bridge
