// zarn-device-sim: speaks the loopback protocol as the Live device does, for tests and for
// people on a machine without Live. It sends one request over UDP or TCP and prints the
// reply's JSON, or listens for the application's pushes and prints each one.

#include "bridge/JsonValue.h"
#include "bridge/OscFraming.h"
#include "platform/LoopbackUdp.h"

#include <juce_core/juce_core.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{
// Parses the command line into Settings, then either listens on the push port and prints each
// datagram's JSON, or builds one request object and exchanges it with the bridge. The request
// comes from a JSON file or from baseRequest, and the key=value assignments and a
// runtimeLifecycleId are laid over it. Optional steps run in a fixed order: the lease claim, then
// a ping whose runtimeLifecycleId is copied into the request, then the request itself. exchange
// sends over UDP, where the reply is an OSC "/r" datagram on a reply port, or over TCP, where the
// reply is the first newline-ended line.
const char* const usage =
    "usage: zarn-device-sim [options] CMD [key=value ...]\n"
    "       zarn-device-sim [options] --json FILE\n"
    "       zarn-device-sim --listen [--push-port N] [--count N] [--timeout MS]\n"
    "\n"
    "Sends one request to the Zarn bridge and prints the reply's JSON on one line.\n"
    "  --udp            send over UDP (default); the reply is read as an OSC \"/r\" message\n"
    "  --tcp            send one line over TCP\n"
    "  --port N         the bridge's port (47150)\n"
    "  --reply-port N   UDP: receive the reply on this port (a free port by default)\n"
    "  --claim          claim the device lease for --lifecycle first (UDP to the lease port)\n"
    "  --lease-port N   the device lease's port (47153)\n"
    "  --sync           ask with \"ping\" first and echo the bridge's runtimeLifecycleId\n"
    "  --runtime-lifecycle ID   echo this runtimeLifecycleId\n"
    "  --lifecycle ID   the device's own lifecycleId (\"zarn-device-sim\")\n"
    "  --timeout MS     how long to wait for a reply or for pushes (3000)\n"
    "  --listen         print every push arriving on the push port, one JSON per line\n"
    "  --push-port N    the push port for --listen (47151)\n"
    "  --count N        --listen: stop after N pushes\n"
    "key=value sets one request key; a value that reads as JSON (number, true, {...})\n"
    "is sent as that value, anything else as text.\n"
    "Exit status: 0 when a reply (or the counted pushes) arrived, 1 otherwise, 2 on bad usage.\n";

// Defaults match the values the usage text names; replyPort 0 asks for a free port, and count 0
// puts no limit on pushes, so --listen then runs until the timeout.
struct Settings
{
    bool tcp = false;
    int port = 47150;
    int replyPort = 0;
    bool sync = false;
    bool claim = false;
    int leasePort = 47153;
    // Left empty, no runtimeLifecycleId is added to the request unless --sync fetches one.
    juce::String runtimeLifecycleId;
    juce::String lifecycleId = "zarn-device-sim";
    int timeoutMs = 3000;
    bool listen = false;
    int pushPort = 47151;
    int count = 0;
    juce::String jsonFile;
    juce::String cmd;
    juce::StringArray assignments;
};

// Checks run from most to least specific: the literal true/false, then JSON for text opening with
// a brace or bracket, then integer, then double, and text last. Bracketed text that fails to parse
// falls through to the later checks.
juce::var valueFromArgument (const juce::String& text)
{
    auto t = text.trim();
    if (t == "true")
        return true;
    if (t == "false")
        return false;
    if (t.startsWithChar ('{') || t.startsWithChar ('['))
    {
        auto parsed = bridge::parseJson (t);
        if (! parsed.isVoid())
            return parsed;
    }
    // Digits and minus signs under 19 characters fit a 64-bit integer, so "count=42" gives the
    // integer 42; a 19-digit run fails this test and becomes a double below.
    if (t.isNotEmpty() && t.containsOnly ("-0123456789") && t.length() < 19)
        return t.getLargeIntValue();
    // At least one digit is required, so "e" or "+" alone stays text; "1.5e3" becomes 1500.0.
    if (t.isNotEmpty() && t.containsOnly ("-0123456789.eE+") && t.containsAnyOf ("0123456789"))
        return t.getDoubleValue();
    // The untrimmed original is returned, keeping any spaces the user typed.
    return text;
}

/** The reply JSON of a datagram: "/r" replies carry "j:" + JSON. */
juce::String replyText (const std::vector<std::uint8_t>& datagram)
{
    auto text = bridge::extractJsonFromUdp (datagram.data(), (std::int32_t) datagram.size());
    // Text without the prefix is returned as it stands, which lets listenForPushes print pushes
    // through this same function.
    return text.startsWith ("j:") ? text.substring (2) : text;
}

// The 65536-byte buffer holds any UDP payload; the result is cut to the bytes received and is
// empty on timeout or error.
std::vector<std::uint8_t> receiveDatagram (zarn::platform::LoopbackUdpReceiver& socket, int timeoutMs)
{
    std::vector<std::uint8_t> buffer (65536);
    auto got = socket.receive (buffer.data(), buffer.size(), timeoutMs);
    buffer.resize (got > 0 ? (size_t) got : 0);
    return buffer;
}

// Returns the reply's JSON, or empty text when the socket cannot bind, the send fails or the
// timeout passes. The request object itself gains replyPort, so the caller sees that key
// afterwards.
juce::String exchangeUdp (const Settings& s, juce::DynamicObject& request)
{
    zarn::platform::LoopbackUdpReceiver socket (s.replyPort);
    if (! socket.isBound())
    {
        std::fprintf (stderr, "zarn-device-sim: cannot bind UDP port %d\n", s.replyPort);
        return {};
    }
    // A replyPort already set by the JSON file or a key=value assignment is kept.
    if (! request.hasProperty ("replyPort"))
        request.setProperty ("replyPort", socket.port());

    // The request goes out as plain JSON text; only the reply is read as OSC.
    auto json = bridge::writeJsonLine (juce::var (&request));
    const char* utf8 = json.toRawUTF8();
    if (! socket.sendTo (s.port, utf8, std::strlen (utf8)))
        return {};

    // The deadline is fixed once, so datagrams that are skipped eat into the remaining wait
    // instead of restarting it.
    auto until = juce::Time::getMillisecondCounter() + (juce::uint32) s.timeoutMs;
    for (;;)
    {
        auto now = juce::Time::getMillisecondCounter();
        if (now >= until)
            return {};
        auto datagram = receiveDatagram (socket, (int) (until - now));
        // Only an OSC address of exactly "/r" counts, the NUL ending the address; empty results
        // from a timed-out receive and any other message loop back to the deadline check.
        if (datagram.size() >= 3 && datagram[0] == '/' && datagram[1] == 'r' && datagram[2] == 0)
            return replyText (datagram);
    }
}

// Returns the text before the first newline the bridge sends, or empty text when the connection
// fails or no full line arrives before the deadline, a poll timeout or the peer closing.
juce::String exchangeTcp (const Settings& s, const juce::DynamicObject& request)
{
    int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((std::uint16_t) s.port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    if (fd < 0 || ::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
    {
        if (fd >= 0)
            ::close (fd);
        std::fprintf (stderr, "zarn-device-sim: cannot connect to 127.0.0.1:%d\n", s.port);
        return {};
    }

    auto line = bridge::writeJsonLine (juce::var (const_cast<juce::DynamicObject*> (&request))) + "\n";
    std::string bytes (line.toRawUTF8());
    // send may write only part of the buffer, so it is called until every byte is out.
    for (size_t done = 0; done < bytes.size();)
    {
        // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising
        // SIGPIPE, which would end the process.
        auto sent = ::send (fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent <= 0)
            break;
        done += (size_t) sent;
    }

    std::string reply;
    char buffer[4096];
    auto until = juce::Time::getMillisecondCounter() + (juce::uint32) s.timeoutMs;
    while (reply.find ('\n') == std::string::npos)
    {
        auto now = juce::Time::getMillisecondCounter();
        if (now >= until)
            break;
        pollfd p { fd, POLLIN, 0 };
        if (::poll (&p, 1, (int) (until - now)) <= 0)
            break;
        auto got = ::recv (fd, buffer, sizeof (buffer), 0);
        if (got <= 0)
            break;
        reply.append (buffer, (size_t) got);
    }
    ::close (fd);
    auto lineEnd = reply.find ('\n');
    if (lineEnd == std::string::npos)
        return {};
    // Bytes after the first newline are dropped.
    return juce::String::fromUTF8 (reply.data(), (int) lineEnd);
}

juce::String exchange (const Settings& s, juce::DynamicObject& request)
{
    return s.tcp ? exchangeTcp (s, request) : exchangeUdp (s, request);
}

// Holds the keys every request built from the command line carries: protocol version 1, an id made
// from the current millisecond clock, the command, the fixed runtime and launcher ids, and this
// device's lifecycleId.
juce::DynamicObject::Ptr baseRequest (const Settings& s, const juce::String& cmd)
{
    juce::DynamicObject::Ptr o (new juce::DynamicObject());
    o->setProperty ("v", 1);
    o->setProperty ("id", "sim-" + juce::String (juce::Time::currentTimeMillis()));
    o->setProperty ("cmd", cmd);
    o->setProperty ("runtimeId", "example.zarn.runtime");
    o->setProperty ("launcherId", "example.zarn.m4l.launcher");
    o->setProperty ("lifecycleId", s.lifecycleId);
    return o;
}

// The timeout covers the whole listen, not each push. Example: --count 3 --timeout 3000 with two
// pushes in three seconds returns 1; without --count it returns 0 even when nothing arrived.
int listenForPushes (const Settings& s)
{
    zarn::platform::LoopbackUdpReceiver socket (s.pushPort);
    if (! socket.isBound())
    {
        std::fprintf (stderr, "zarn-device-sim: cannot bind UDP port %d\n", s.pushPort);
        return 1;
    }
    std::fprintf (stderr, "zarn-device-sim: listening on 127.0.0.1:%d\n", socket.port());

    int received = 0;
    auto until = juce::Time::getMillisecondCounter() + (juce::uint32) s.timeoutMs;
    while (s.count == 0 || received < s.count)
    {
        auto now = juce::Time::getMillisecondCounter();
        if (now >= until)
            break;
        auto datagram = receiveDatagram (socket, (int) (until - now));
        // An empty result means the receive timed out, so the loop goes back to check the
        // deadline.
        if (datagram.empty())
            continue;
        std::printf ("%s\n", replyText (datagram).toRawUTF8());
        std::fflush (stdout);
        ++received;
    }
    return (s.count == 0 || received >= s.count) ? 0 : 1;
}

// Claims the device lease for this lifecycle id, as the device does before its requests, and
// prints the lease's answer on standard error. True when an answer arrived.
bool claimLease (const Settings& s)
{
    // Port 0 binds a free port, which the claim names as its replyPort.
    zarn::platform::LoopbackUdpReceiver socket (0);
    if (! socket.isBound())
        return false;

    juce::DynamicObject::Ptr claim (new juce::DynamicObject());
    claim->setProperty ("type", "claim");
    claim->setProperty ("owner", s.lifecycleId);
    claim->setProperty ("protocol", 1);
    claim->setProperty ("runtimeId", "example.zarn.runtime");
    claim->setProperty ("launcherId", "example.zarn.m4l.launcher");
    claim->setProperty ("replyPort", socket.port());
    auto text = bridge::writeJsonLine (juce::var (claim.get()));
    if (! socket.sendTo (s.leasePort, text.toRawUTF8(), text.getNumBytesAsUTF8()))
        return false;

    // One receive only; any non-empty datagram counts as the lease's answer, whatever it says.
    auto datagram = receiveDatagram (socket, s.timeoutMs);
    if (datagram.empty())
        return false;
    std::fprintf (stderr, "zarn-device-sim: lease: %s\n", bridge::extractJsonFromUdp (datagram.data(), (int) datagram.size()).toRawUTF8());
    return true;
}

// Options taking a value consume the next argument. The first bare word without '=' becomes the
// command and later words with '=' become assignments; a second bare word or an unknown "--"
// option fails.
bool parseArguments (const juce::StringArray& args, Settings& s)
{
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        auto next = [&] (juce::String& out) { if (i + 1 >= args.size()) return false; out = args[++i]; return true; };
        // Only decimal digits are accepted, so a negative number such as -1 is bad usage.
        auto nextInt = [&] (int& out) { juce::String v; if (! next (v) || ! v.containsOnly ("0123456789")) return false; out = v.getIntValue(); return true; };

        if (a == "--udp")                    s.tcp = false;
        else if (a == "--tcp")               s.tcp = true;
        else if (a == "--sync")              s.sync = true;
        else if (a == "--claim")             s.claim = true;
        else if (a == "--lease-port")        { if (! nextInt (s.leasePort)) return false; }
        else if (a == "--listen")            s.listen = true;
        else if (a == "--port")              { if (! nextInt (s.port)) return false; }
        else if (a == "--reply-port")        { if (! nextInt (s.replyPort)) return false; }
        else if (a == "--push-port")         { if (! nextInt (s.pushPort)) return false; }
        else if (a == "--count")             { if (! nextInt (s.count)) return false; }
        else if (a == "--timeout")           { if (! nextInt (s.timeoutMs)) return false; }
        else if (a == "--runtime-lifecycle") { if (! next (s.runtimeLifecycleId)) return false; }
        else if (a == "--lifecycle")         { if (! next (s.lifecycleId)) return false; }
        else if (a == "--json")              { if (! next (s.jsonFile)) return false; }
        else if (a.startsWith ("--"))        return false;
        else if (s.cmd.isEmpty() && ! a.containsChar ('='))
            s.cmd = a;
        else if (a.containsChar ('='))
            s.assignments.add (a);
        else
            return false;
    }
    // Fails when there is nothing to do: no --listen, no command and no --json file.
    return s.listen || s.cmd.isNotEmpty() || s.jsonFile.isNotEmpty();
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    Settings s;
    // --help anywhere wins, even beside arguments that would not parse, and exits 0 with the usage
    // on standard output; bad usage exits 2 on standard error.
    if (args.contains ("--help") || ! parseArguments (args, s))
    {
        std::fputs (usage, args.contains ("--help") ? stdout : stderr);
        return args.contains ("--help") ? 0 : 2;
    }

    if (s.listen)
        return listenForPushes (s);

    juce::DynamicObject::Ptr request;
    if (s.jsonFile.isNotEmpty())
    {
        // A relative path is taken from the working directory. When --json and a command are both
        // given, the file is used and the command ignored.
        auto parsed = bridge::parseJson (juce::File::getCurrentWorkingDirectory().getChildFile (s.jsonFile).loadFileAsString());
        // Anything but a JSON object, an array included, is rejected.
        if (parsed.getDynamicObject() == nullptr)
        {
            std::fprintf (stderr, "zarn-device-sim: %s holds no JSON object\n", s.jsonFile.toRawUTF8());
            return 2;
        }
        request = parsed.getDynamicObject();
    }
    else
    {
        request = baseRequest (s, s.cmd);
    }

    // Assignments override keys from the file or the base request, and only the first '=' splits,
    // so "a=b=c" sets key a to "b=c".
    for (const auto& assignment : s.assignments)
        request->setProperty (assignment.upToFirstOccurrenceOf ("=", false, false),
                              valueFromArgument (assignment.fromFirstOccurrenceOf ("=", false, false)));

    // Set after the assignments, so --runtime-lifecycle wins over a runtimeLifecycleId=...
    // assignment; --sync below overrides both.
    if (s.runtimeLifecycleId.isNotEmpty())
        request->setProperty ("runtimeLifecycleId", s.runtimeLifecycleId);

    if (s.claim && ! claimLease (s))
    {
        std::fprintf (stderr, "zarn-device-sim: no answer from the device lease on 127.0.0.1:%d\n", s.leasePort);
        return 1;
    }

    if (s.sync)
    {
        auto ping = baseRequest (s, "ping");
        auto answer = bridge::parseJson (exchange (s, *ping));
        // Empty when the ping got no reply, the reply did not parse or it lacked the field; all
        // three end the run with status 1.
        auto current = bridge::jsonToText (answer.getProperty ("runtimeLifecycleId", {}));
        if (current.isEmpty())
        {
            std::fprintf (stderr, "zarn-device-sim: no answer to ping from 127.0.0.1:%d\n", s.port);
            return 1;
        }
        request->setProperty ("runtimeLifecycleId", current);
    }

    auto reply = exchange (s, *request);
    if (reply.isEmpty())
    {
        std::fprintf (stderr, "zarn-device-sim: no reply from 127.0.0.1:%d\n", s.port);
        return 1;
    }
    std::printf ("%s\n", reply.toRawUTF8());
    return 0;
}
