/*
 * Builds and reads the OSC datagrams of the loopback bridge. Outgoing messages are made by
 * appending NUL-padded strings in order (address, type tag, argument); replyDatagram and
 * panelOpenPacket are fixed forms of oscStringMessage. extractJsonFromUdp tries, in order, an
 * int32 code-point argument, a string argument, a brace-delimited span, then the whole trimmed
 * payload. Every path from bytes to a juce::String first goes through the UTF-8 validator or the
 * code-point encoder, so the result is well-formed text.
 */
#include "bridge/OscFraming.h"
#include "bridge/JsonValue.h"
#include "platform/LoopbackUdp.h"

#include <cstring>
#include <string>

namespace bridge
{
namespace
{
constexpr char32_t replacementCharacter = 0xFFFD;

juce::String stringFromValidUtf8 (const std::string& utf8)
{
    if (utf8.empty())
        return {};

    // Callers pass only bytes they have already validated or encoded, so this conversion never
    // sees malformed input.
    return juce::String (juce::CharPointer_UTF8 (utf8.data()), juce::CharPointer_UTF8 (utf8.data() + utf8.size()));
}

// The smallest multiple of four greater than i.
std::int64_t nextBoundary (std::int64_t i)
{
    // With i as the index of a string's terminating NUL, this is where the next padded field
    // starts: "/r" has its NUL at 2, giving 4; a NUL at 4 gives 8.
    return (i / 4 + 1) * 4;
}

std::int64_t findByte (const std::uint8_t* b, std::int64_t from, std::int64_t size, std::uint8_t value)
{
    for (auto i = from; i < size; ++i)
        if (b[i] == value)
            return i;

    // Returning size when the byte is absent makes unterminated fields run to the end of the
    // datagram.
    return size;
}

std::int32_t readBigEndianInt32 (const std::uint8_t* p)
{
    auto u = ((std::uint32_t) p[0] << 24) | ((std::uint32_t) p[1] << 16) | ((std::uint32_t) p[2] << 8) | (std::uint32_t) p[3];
    return (std::int32_t) u;
}

juce::String textFromCodePoints (const std::uint8_t* b, std::int64_t from, std::int64_t size, std::int64_t count)
{
    std::string utf8;

    // Stops early if the datagram holds fewer int32 slots than the type tag announced.
    for (std::int64_t i = 0, pos = from; i < count && pos + 4 <= size; ++i, pos += 4)
    {
        auto value = readBigEndianInt32 (b + pos);

        // Zero and negative code points are dropped rather than replaced.
        if (value <= 0)
            continue;

        // Values past U+10FFFF are clamped to it, not replaced.
        auto c = (char32_t) std::min<std::int32_t> (value, 0x10FFFF);

        // A lone surrogate has no UTF-8 form.
        if (c >= 0xD800 && c <= 0xDFFF)
            c = replacementCharacter;

        appendUtf8 (utf8, c);
    }

    return stringFromValidUtf8 (utf8);
}
} // namespace

juce::String textFromUtf8Bytes (const void* data, std::size_t size)
{
    if (data == nullptr || size == 0)
        return {};

    auto* b = static_cast<const std::uint8_t*> (data);
    std::string out;
    out.reserve (size);

    auto isContinuation = [] (std::uint8_t x) { return (x & 0xC0) == 0x80; };

    for (std::size_t i = 0; i < size;)
    {
        const auto lead = b[i];

        // A NUL ends the text, so trailing OSC padding is never decoded.
        if (lead == 0)
            break;

        if (lead < 0x80)
        {
            out += (char) lead;
            ++i;
            continue;
        }

        // Expected length and the allowed range of the second byte, which rules out
        // overlong forms, surrogates and values past U+10FFFF.
        std::size_t length = 0;
        std::uint8_t secondLow = 0x80, secondHigh = 0xBF;

        // Leads 0x80–0xC1 and 0xF5–0xFF keep length 0 and become one U+FFFD each.
        if (lead >= 0xC2 && lead <= 0xDF)       length = 2;
        else if (lead == 0xE0)                  { length = 3; secondLow = 0xA0; }
        else if (lead >= 0xE1 && lead <= 0xEC)  length = 3;
        else if (lead == 0xED)                  { length = 3; secondHigh = 0x9F; }
        else if (lead >= 0xEE && lead <= 0xEF)  length = 3;
        else if (lead == 0xF0)                  { length = 4; secondLow = 0x90; }
        else if (lead >= 0xF1 && lead <= 0xF3)  length = 4;
        else if (lead == 0xF4)                  { length = 4; secondHigh = 0x8F; }

        if (length == 0)
        {
            appendUtf8 (out, replacementCharacter);
            ++i;
            continue;
        }

        // Accept the longest valid prefix; a broken sequence becomes one replacement
        // character and decoding resumes at the byte that broke it.
        std::size_t taken = 1;

        // If the second byte is outside the narrowed range, only the lead is consumed. For
        // example, E0 80 gives U+FFFD for E0, then 80 is read as a new lead and gives a second
        // U+FFFD.
        if (i + 1 < size && b[i + 1] >= secondLow && b[i + 1] <= secondHigh)
        {
            taken = 2;

            while (taken < length && i + taken < size && isContinuation (b[i + taken]))
                ++taken;
        }

        if (taken == length)
            out.append (reinterpret_cast<const char*> (b + i), length);
        else
            appendUtf8 (out, replacementCharacter);

        // Advancing by taken, not length, means the byte that broke a sequence is decoded again as
        // a lead.
        i += taken;
    }

    return stringFromValidUtf8 (out);
}

void appendOscPadded (Datagram& bytes, const juce::String& text)
{
    auto utf8 = text.toRawUTF8();
    bytes.insert (bytes.end(), utf8, utf8 + std::strlen (utf8));
    bytes.push_back (0);

    // Padding counts from the start of the whole datagram, which is why every field must be
    // appended padded.
    while (bytes.size() % 4 != 0)
        bytes.push_back (0);
}

Datagram oscStringMessage (const juce::String& address, const juce::String& argument)
{
    Datagram bytes;
    appendOscPadded (bytes, address);
    appendOscPadded (bytes, ",s");
    appendOscPadded (bytes, argument);
    return bytes;
}

Datagram replyDatagram (const juce::String& jsonText)
{
    return oscStringMessage ("/r", "j:" + jsonText);
}

juce::String extractJsonFromUdp (const void* data, std::int32_t size)
{
    if (data == nullptr || size <= 0)
        return {};

    auto* b = static_cast<const std::uint8_t*> (data);
    const std::int64_t n = size;

    if (n >= 8 && b[0] == '/')
    {
        const auto a = findByte (b, 0, n, 0);
        // t is where the type tag must begin, just past the address and its padding.
        const auto t = nextBoundary (a);

        if (t < n && b[t] == ',')
        {
            const auto e = findByte (b, t + 1, n, 0);
            const auto g = nextBoundary (e);
            const auto tagCount = e - (t + 1);
            const auto* tags = b + t + 1;

            // An empty tag such as "," counts as not all ints, so it falls through to the later
            // rules.
            bool allInts = tagCount > 0;
            for (std::int64_t i = 0; i < tagCount && allInts; ++i)
                allInts = tags[i] == 'i';

            if (allInts)
                return textFromCodePoints (b, g, n, tagCount);

            // Only the first tag is checked; a string argument runs to its NUL or to the datagram
            // end.
            if (tagCount > 0 && tags[0] == 's' && g < n)
            {
                const auto end = findByte (b, g, n, 0);
                return textFromUtf8Bytes (b + g, (std::size_t) (end - g)).trim();
            }
        }
    }

    // Fallback for plain JSON or unrecognised OSC: the span runs from the first '{' to the last
    // '}'.
    std::int64_t open = -1, close = -1;

    for (std::int64_t i = 0; i < n; ++i)
    {
        if (b[i] == '{' && open < 0)
            open = i;
        else if (b[i] == '}')
            close = i;
    }

    if (open >= 0 && close > open)
        return textFromUtf8Bytes (b + open, (std::size_t) (close - open + 1));

    // Without a brace pair the whole payload is decoded and trimmed, possibly empty.
    return textFromUtf8Bytes (b, (std::size_t) n).trim();
}
} // namespace bridge

namespace zarn::bridge
{
::bridge::Datagram panelOpenPacket (const char* panelWord)
{
    // A null word still yields a datagram, with an empty argument.
    const auto word = panelWord != nullptr ? ::bridge::textFromUtf8Bytes (panelWord, std::strlen (panelWord)) : juce::String();
    return ::bridge::oscStringMessage ("/align-panel", word);
}

bool sendPanelOpen (const char* panelWord, int port)
{
    const auto datagram = panelOpenPacket (panelWord);
    return zarn::platform::sendLoopbackDatagram (port, datagram.data(), datagram.size());
}
} // namespace zarn::bridge
