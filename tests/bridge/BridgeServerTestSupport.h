#pragma once

#include "bridge/JsonValue.h"
#include "bridge/LiveBridgeServer.h"
#include "platform/LoopbackUdp.h"

#include <juce_core/juce_core.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zarn::test::bridgeserver
{
/** A request object as the device sends it, for the given server's lifecycle. */
inline juce::DynamicObject::Ptr request (const juce::String& cmd, const juce::String& runtimeLifecycleId,
                                         const juce::String& id = "r1")
{
    juce::DynamicObject::Ptr o (new juce::DynamicObject());
    o->setProperty ("v", 1);
    o->setProperty ("id", id);
    o->setProperty ("cmd", cmd);
    o->setProperty ("runtimeId", "example.zarn.runtime");
    o->setProperty ("launcherId", "example.zarn.m4l.launcher");
    o->setProperty ("runtimeLifecycleId", runtimeLifecycleId);
    o->setProperty ("lifecycleId", "device-1");
    return o;
}

inline juce::String text (const juce::DynamicObject::Ptr& object)
{
    return bridge::writeJsonLine (juce::var (object.get()));
}

/** The JSON of a reply or push datagram ("/r", ",s", "j:" + JSON), or nothing when the
    bytes are framed otherwise. */
inline std::optional<juce::var> replyJson (const std::vector<std::uint8_t>& d)
{
    if (d.size() < 12 || std::memcmp (d.data(), "/r\0\0,s\0\0j:", 10) != 0)
        return std::nullopt;
    auto end = std::find (d.begin() + 10, d.end(), (std::uint8_t) 0);
    if (end == d.end() || (size_t) (end - d.begin() + 1) > d.size() || d.size() % 4 != 0)
        return std::nullopt;
    auto json = juce::String::fromUTF8 (reinterpret_cast<const char*> (d.data() + 10), (int) (end - d.begin() - 10));
    return bridge::parseJson (json);
}

/** A device end: a datagram socket on a free port that sends requests and collects replies. */
struct UdpDevice
{
    zarn::platform::LoopbackUdpReceiver socket;

    int port() const { return socket.port(); }

    void send (int serverPort, const juce::String& json)
    {
        socket.sendTo (serverPort, json.toRawUTF8(), std::strlen (json.toRawUTF8()));
    }

    void sendBytes (int serverPort, const std::vector<std::uint8_t>& bytes)
    {
        socket.sendTo (serverPort, bytes.data(), bytes.size());
    }

    std::optional<std::vector<std::uint8_t>> receive (int timeoutMs = 3000)
    {
        std::vector<std::uint8_t> buffer (65536);
        auto got = socket.receive (buffer.data(), buffer.size(), timeoutMs);
        if (got <= 0)
            return std::nullopt;
        buffer.resize ((size_t) got);
        return buffer;
    }

    /** Every datagram that arrives within ms. */
    std::vector<std::vector<std::uint8_t>> drain (int ms)
    {
        std::vector<std::vector<std::uint8_t>> all;
        auto until = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
        for (;;)
        {
            auto now = juce::Time::getMillisecondCounter();
            if (now >= until)
                break;
            if (auto d = receive ((int) (until - now)))
                all.push_back (*d);
        }
        return all;
    }
};

/** What a TCP peer saw: the bytes the server wrote before closing, whether it closed
    within the wait, and how long that took. */
struct TcpOutcome
{
    std::string reply;
    bool closedByServer = false;
    int elapsedMs = 0;
};

struct TcpPiece
{
    std::string bytes;
    int pauseAfterMs = 0;
};

/** Connects to 127.0.0.1:port, writes the pieces, optionally ends its side of the stream,
    then reads until the server closes or waitMs passes. */
inline TcpOutcome tcpExchange (int port, const std::vector<TcpPiece>& pieces, bool endStream = false, int waitMs = 5000)
{
    TcpOutcome outcome;
    int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((std::uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    if (fd < 0 || ::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
    {
        if (fd >= 0)
            ::close (fd);
        return outcome;
    }

    auto started = std::chrono::steady_clock::now();
    for (const auto& piece : pieces)
    {
        size_t done = 0;
        while (done < piece.bytes.size())
        {
            auto sent = ::send (fd, piece.bytes.data() + done, piece.bytes.size() - done, MSG_NOSIGNAL);
            if (sent <= 0)
                break;
            done += (size_t) sent;
        }
        if (piece.pauseAfterMs > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (piece.pauseAfterMs));
    }
    if (endStream)
        ::shutdown (fd, SHUT_WR);

    char buffer[4096];
    for (;;)
    {
        auto left = waitMs - (int) std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - started).count();
        if (left <= 0)
            break;
        pollfd p { fd, POLLIN, 0 };
        if (::poll (&p, 1, left) <= 0)
            break;
        auto got = ::recv (fd, buffer, sizeof (buffer), 0);
        if (got <= 0)
        {
            outcome.closedByServer = true;
            break;
        }
        outcome.reply.append (buffer, (size_t) got);
    }
    outcome.elapsedMs = (int) std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - started).count();
    ::close (fd);
    return outcome;
}

/** Waits until the server's workers listen (both ports known). */
inline bool waitUntilListening (const LiveBridgeServer& server, int timeoutMs = 3000)
{
    for (int i = 0; i < timeoutMs; ++i)
    {
        if (server.tcpPort() != 0 && server.udpPort() != 0)
            return true;
        juce::Thread::sleep (1);
    }
    return false;
}
} // namespace zarn::test::bridgeserver
