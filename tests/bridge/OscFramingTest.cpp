/*
 * Checks the bridge's OSC framing helpers. appendOscPadded ends each string with one to four NULs
 * so that the whole sequence stays a multiple of four. replyDatagram, panelOpenPacket and
 * oscStringMessage build complete datagrams whose bytes are compared exactly. extractJsonFromUdp
 * recovers JSON text from plain, OSC-string, OSC-int and malformed datagrams. Local helpers build
 * datagrams by hand, including big-endian ints, so each expected byte is visible. Two tests check
 * both directions against the external liblo command-line tools, and the last test reads real
 * packets on a loopback receiver.
 */
#include "bridge/OscFraming.h"
#include "platform/LoopbackUdp.h"
#include "support/JsonCheck.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace
{
using bridge::Datagram;

Datagram bytesOf (const std::string& s)
{
    return Datagram (s.begin(), s.end());
}

std::string stringOf (const Datagram& d)
{
    return std::string (d.begin(), d.end());
}

// Writes the value big-endian, most significant byte first, as OSC requires; for example, 125
// becomes 00 00 00 7D.
void appendInt (Datagram& d, std::int32_t v)
{
    auto u = (std::uint32_t) v;
    d.push_back ((std::uint8_t) (u >> 24));
    d.push_back ((std::uint8_t) (u >> 16));
    d.push_back ((std::uint8_t) (u >> 8));
    d.push_back ((std::uint8_t) u);
}

// Writes address "/x", then the given type tag string, then one int per value; the number of tags
// and the number of values need not match, which lets a test declare more tags than it supplies.
Datagram intMessage (const std::string& tags, std::initializer_list<std::int32_t> values)
{
    Datagram d;
    bridge::appendOscPadded (d, "/x");
    bridge::appendOscPadded (d, juce::String (tags));
    for (auto v : values)
        appendInt (d, v);
    return d;
}

juce::String extract (const Datagram& d)
{
    // The extractor takes a signed 32-bit length, and test datagrams stay well within that range.
    return bridge::extractJsonFromUdp (d.data(), (std::int32_t) d.size());
}

// Runs a program and returns its standard output as raw bytes.
Datagram runForBytes (const juce::StringArray& args)
{
    // A failed start returns an empty result, which the callers treat as the tool being absent.
    juce::ChildProcess child;
    if (! child.start (args, juce::ChildProcess::wantStdOut))
        return {};

    Datagram out;
    char buffer[4096];
    for (;;)
    {
        // Reading ends when no bytes or an error come back, that is, once the child's output is
        // closed.
        auto n = child.readProcessOutput (buffer, (int) sizeof (buffer));
        if (n <= 0)
            break;
        out.insert (out.end(), buffer, buffer + n);
    }
    // The wait comes after the output is drained, so the child never blocks on a full pipe while
    // being waited on.
    child.waitForProcessToFinish (5000);
    return out;
}
} // namespace

TEST (OscFraming, PaddedStringsEndInOneToFourNuls)
{
    struct Case { const char* text; size_t length; };
    // Each length follows the padding rule: "abc" is 3 bytes plus one NUL for 4, "abcd" still
    // needs a NUL and so grows to 8, and "/align-panel" is 12 bytes padded to 16; an empty string
    // still gets four NULs.
    const Case cases[] = { { "", 4 }, { "a", 4 }, { "ab", 4 }, { "abc", 4 }, { "abcd", 8 }, { "/align-panel", 16 } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        Datagram d;
        bridge::appendOscPadded (d, c.text);
        ASSERT_EQ (d.size(), c.length);
        EXPECT_EQ (std::string (d.begin(), d.begin() + (long) std::strlen (c.text)), c.text);
        for (auto i = std::strlen (c.text); i < d.size(); ++i)
            EXPECT_EQ (d[i], 0);
    }

    // The padding is measured on the whole sequence.
    Datagram d { 'x' };
    // One byte already present, plus "ab", plus one NUL makes 4; padding the string on its own
    // would have given 1 + 4 = 5.
    bridge::appendOscPadded (d, "ab");
    EXPECT_EQ (d.size(), 4u);
}

TEST (OscFraming, ReplyDatagramSizesFollowTheJsonLength)
{
    // "/r" and ",s" take four bytes each; the argument "j:" plus the 5-byte JSON is 7 bytes,
    // padded with one NUL to 8, for 16 in all.
    auto five = bridge::replyDatagram ("{\"a\"}");
    EXPECT_EQ (five.size(), 16u);
    EXPECT_EQ (stringOf (five), std::string ("/r\0\0,s\0\0j:{\"a\"}\0", 16));

    // "j:" plus 6 bytes is exactly 8, a multiple of four, so four NULs follow: 12 + 4 + 4 = 20.
    auto six = bridge::replyDatagram ("{\"ab\"}");
    EXPECT_EQ (six.size(), 20u);
    EXPECT_EQ (stringOf (six), std::string ("/r\0\0,s\0\0j:{\"ab\"}\0\0\0\0", 20));

    // UTF-8 bytes count, not characters.
    auto wide = bridge::replyDatagram (juce::String (juce::CharPointer_UTF8 ("{\"\xc3\xa9\"}")));
    // The é takes two UTF-8 bytes, so the argument is as long as in the six-character case and the
    // size is again 20.
    EXPECT_EQ (wide.size(), 20u);
}

TEST (OscFraming, PanelRequestsHaveTheirFixedBytes)
{
    auto open = zarn::bridge::panelOpenPacket ("open");
    // The 12-byte address pads to 16, ",s" takes 4, and "open" plus four NULs takes 8, for 28.
    EXPECT_EQ (stringOf (open), std::string ("/align-panel\0\0\0\0,s\0\0open\0\0\0\0", 28));

    auto openEdit = zarn::bridge::panelOpenPacket ("open-edit");
    // "open-edit" is 9 bytes and pads to 12, giving 32.
    EXPECT_EQ (stringOf (openEdit), std::string ("/align-panel\0\0\0\0,s\0\0open-edit\0\0\0", 32));
}

TEST (OscFraming, LeaseReplyFramingCarriesTheTextWithoutPrefix)
{
    auto d = bridge::oscStringMessage ("/align-lease-response", "{}");
    // Unlike replyDatagram, there is no "j:" prefix: the 21-byte address pads to 24, ",s" takes 4
    // and "{}" pads to 4, for 32.
    EXPECT_EQ (stringOf (d), std::string ("/align-lease-response\0\0\0,s\0\0{}\0\0", 32));
}

TEST (OscFraming, FindsTheJsonOfEachDatagramForm)
{
    struct Case { const char* name; Datagram datagram; juce::String expected; };

    Datagram oscString;
    bridge::appendOscPadded (oscString, "/any/address");
    bridge::appendOscPadded (oscString, ",s");
    // The blanks sit inside the OSC string argument, so the extractor has to trim them after
    // unpacking it.
    bridge::appendOscPadded (oscString, "  {\"v\":1}\t ");

    Datagram floatTag;
    // The expected result "{" shows that the brace in the address is not paired with the '}' byte
    // inside the float.
    bridge::appendOscPadded (floatTag, "/x{");
    bridge::appendOscPadded (floatTag, ",f");
    appendInt (floatTag, 0x7d000000); // a '}' byte inside the float

    // Only the first string argument may be returned; the int that follows must not be appended.
    Datagram stringAfterInts;
    bridge::appendOscPadded (stringAfterInts, "/x");
    bridge::appendOscPadded (stringAfterInts, ",si");
    bridge::appendOscPadded (stringAfterInts, "{\"first\":1}");
    appendInt (stringAfterInts, 65);

    // The final string has no terminating NUL and no padding, yet its text up to the end of the
    // datagram is still taken.
    Datagram truncatedString;
    bridge::appendOscPadded (truncatedString, "/x");
    bridge::appendOscPadded (truncatedString, ",s");
    for (char c : std::string (" {\"v\":1} "))
        truncatedString.push_back ((std::uint8_t) c);

    // The int cases show each int read as one character code: negative and zero values add
    // nothing, values past the Unicode range clamp to U+10FFFF, and surrogates become U+FFFD.
    // Without a string or int form, the text from the first '{' to the last '}' is taken; when
    // there is no such pair, the whole text is taken and trimmed. Each invalid UTF-8 byte yields
    // one U+FFFD.
    const Case cases[] = {
        { "plain JSON with blanks", bytesOf ("  {\"v\":1,\"cmd\":\"ping\"}  \n"), "{\"v\":1,\"cmd\":\"ping\"}" },
        { "OSC string with blanks", oscString, "{\"v\":1}" },
        { "OSC string, only the first argument", stringAfterInts, "{\"first\":1}" },
        { "OSC string without its NUL", truncatedString, "{\"v\":1}" },
        { "two int tags", intMessage (",ii", { 123, 125 }), "{}" },
        { "three int tags, two ints", intMessage (",iii", { 123, 125 }), "{}" },
        { "ints clamped", intMessage (",iii", { -5, 0, 1114112 }), juce::String::charToString (0x10FFFF) },
        { "surrogate code point", intMessage (",ii", { 0xD800, 0xDFFF }), juce::String::charToString (0xFFFD) + juce::String::charToString (0xFFFD) },
        { "seven bytes starting with a slash", bytesOf (std::string ("/{}\0\0\0\0", 7)), "{}" },
        { "float tag falls back to braces", floatTag, "{" },
        { "no braces: whole text trimmed", bytesOf ("  hello there \r\n"), "hello there" },
        { "closing brace before opening", bytesOf (" }x{ "), "}x{" },
        { "only blanks", bytesOf ("   "), "" },
        { "invalid UTF-8 replaced", bytesOf ("{\"a\":\"\xff\xc0\xaf\xed\xa0\x80\"}"), juce::String (juce::CharPointer_UTF8 ("{\"a\":\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"}")) },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (extract (c.datagram), c.expected);
    }

    // A null pointer, a zero length and a negative length all give an empty string.
    EXPECT_EQ (bridge::extractJsonFromUdp (nullptr, 10), juce::String());
    EXPECT_EQ (bridge::extractJsonFromUdp ("{}", 0), juce::String());
    EXPECT_EQ (bridge::extractJsonFromUdp ("{}", -4), juce::String());
}

TEST (OscFraming, FloatTagFallsBackToTheWholeDatagram)
{
    // With no closing brace the whole datagram is taken as text; it ends at the first NUL.
    Datagram d;
    bridge::appendOscPadded (d, "/x");
    bridge::appendOscPadded (d, ",f");
    appendInt (d, 0x3f800000);
    // Decoding stops at the NUL after "/x", so only the address remains.
    EXPECT_EQ (extract (d), "/x");
}

TEST (OscFraming, AnyTruncationOrByteYieldsValidText)
{
    Datagram full;
    bridge::appendOscPadded (full, "/cmd");
    bridge::appendOscPadded (full, ",s");
    bridge::appendOscPadded (full, juce::String (juce::CharPointer_UTF8 ("{\"name\":\"caf\xc3\xa9 \xf0\x9f\x8e\xb5\"}")));

    // Every prefix length from zero to the full size is tried, so the cut lands inside padding,
    // tags and the two- and four-byte characters.
    for (size_t n = 0; n <= full.size(); ++n)
    {
        SCOPED_TRACE (n);
        auto text = bridge::extractJsonFromUdp (full.data(), (std::int32_t) n);
        EXPECT_TRUE (zarn::test::isStrictUtf8 (text.toRawUTF8()));
    }

    // Besides a plain letter, this covers surrogate values from both halves and the largest and
    // most negative 32-bit ints, each of which must still give strict UTF-8.
    auto ints = intMessage (",iiiiii", { 0x41, 0xD800, 0xDBFF, 0xDC00, 0x7FFFFFFF, (std::int32_t) 0x80000000 });
    for (size_t n = 0; n <= ints.size(); ++n)
    {
        SCOPED_TRACE (n);
        auto text = bridge::extractJsonFromUdp (ints.data(), (std::int32_t) n);
        EXPECT_TRUE (zarn::test::isStrictUtf8 (text.toRawUTF8()));
    }

    // Every single byte value and every pair of lead and follow-up bytes.
    for (int lead = 0; lead < 256; ++lead)
        for (int next = 0; next < 256; next += 5)
        {
            // Each lead byte is followed by a sampled second byte, stepped by 5, and a
            // continuation byte, all between braces, so many malformed multi-byte sequences reach
            // the decoder.
            const std::uint8_t bytes[] = { '{', (std::uint8_t) lead, (std::uint8_t) next, 0x80, '}' };
            auto text = bridge::extractJsonFromUdp (bytes, (std::int32_t) sizeof (bytes));
            ASSERT_TRUE (zarn::test::isStrictUtf8 (text.toRawUTF8())) << lead << " " << next;
        }
}

TEST (OscFraming, ReadsDatagramsOfAnIndependentOscWriter)
{
    auto stringForm = runForBytes ({ "oscsend", "-", "/zarn/cmd", "s", " {\"v\":1,\"cmd\":\"ping\"} " });
    ASSERT_FALSE (stringForm.empty()) << "oscsend (liblo-tools) is needed";
    // The tool writes the datagram bytes to its standard output, so no socket is involved.
    EXPECT_EQ (extract (stringForm), "{\"v\":1,\"cmd\":\"ping\"}");

    auto intForm = runForBytes ({ "oscsend", "-", "/zarn/cmd", "iiii", "123", "34", "125", "0" });
    // The trailing 0 adds nothing, which matches zero being dropped in the int cases above.
    EXPECT_EQ (extract (intForm), "{\"}");
}

TEST (OscFraming, AnIndependentOscReaderReadsOurDatagrams)
{
    int port = 0;
    {
        // Binding to port 0 lets the system pick a free port; the probe socket closes at the end
        // of the block so the reader can bind that port.
        juce::DatagramSocket probe;
        ASSERT_TRUE (probe.bindToPort (0, "127.0.0.1"));
        port = probe.getBoundPort();
    }

    juce::ChildProcess dump;
    ASSERT_TRUE (dump.start (juce::StringArray { "oscdump", "-L", juce::String (port) }, juce::ChildProcess::wantStdOut))
        << "oscdump (liblo-tools) is needed";
    // This gives the reader time to bind first, since datagrams sent earlier would be lost.
    juce::Thread::sleep (300);

    juce::DatagramSocket sender;
    auto reply = bridge::replyDatagram ("{\"v\": 1, \"ok\": true}");
    auto panel = zarn::bridge::panelOpenPacket ("open-edit");
    ASSERT_EQ (sender.write ("127.0.0.1", port, reply.data(), (int) reply.size()), (int) reply.size());
    ASSERT_EQ (sender.write ("127.0.0.1", port, panel.data(), (int) panel.size()), (int) panel.size());

    // oscdump's output is read blocking: a watchdog ends it if nothing arrives.
    juce::WaitableEvent finished;
    // If the expected line never arrives, killing the child ends the blocking read so the loop
    // below can exit.
    std::thread watchdog ([&dump, &finished] { if (! finished.wait (5000)) dump.kill(); });

    // Byte by byte: the read blocks until its buffer is full.
    std::string output;
    // The loop stops once the panel line appears, because that packet is sent last.
    while (output.find ("open-edit\"\n") == std::string::npos)
    {
        char c = 0;
        if (dump.readProcessOutput (&c, 1) != 1)
            break;
        output += c;
    }
    // Signalling before the join lets the watchdog return without killing the child; the kill that
    // follows ends the reader in every case.
    finished.signal();
    watchdog.join();
    dump.kill();

    EXPECT_NE (output.find ("/r s \"j:{\"v\": 1, \"ok\": true}\""), std::string::npos) << output;
    EXPECT_NE (output.find ("/align-panel s \"open-edit\""), std::string::npos) << output;
}

TEST (OscFraming, PanelRequestsGoOutAsOneDatagram)
{
    // The receiver binds its own loopback port, and that port is handed to sendPanelOpen.
    zarn::platform::LoopbackUdpReceiver device;
    ASSERT_TRUE (device.isBound());

    for (auto* word : { "open", "open-edit" })
    {
        SCOPED_TRACE (word);
        ASSERT_TRUE (zarn::bridge::sendPanelOpen (word, device.port()));

        std::uint8_t buffer[64] = {};
        // This waits up to two seconds; matching the full packet size in a single receive shows
        // the request was not split across datagrams.
        auto n = device.receive (buffer, sizeof (buffer), 2000);
        auto expected = zarn::bridge::panelOpenPacket (word);
        ASSERT_EQ (n, (int) expected.size());
        EXPECT_TRUE (std::equal (expected.begin(), expected.end(), buffer));
    }
}
