#pragma once

#include "bridge/DeviceLease.h"
#include "bridge/OscFraming.h"
#include "platform/LoopbackUdp.h"
#include "support/TestSupport.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <cstring>
#include <optional>
#include <vector>

namespace zarn::test::lease
{
/** A lease request as the Live device sends it; fields can be changed or removed. */
inline juce::var leasePacket (const juce::String& type, const juce::String& owner, int replyPort)
{
    juce::DynamicObject::Ptr object (new juce::DynamicObject());
    object->setProperty ("type", type);
    object->setProperty ("owner", owner);
    object->setProperty ("runtimeId", "example.zarn.runtime");
    object->setProperty ("launcherId", "example.zarn.m4l.launcher");
    object->setProperty ("protocol", 1);
    object->setProperty ("replyPort", replyPort);
    return juce::var (object.get());
}

inline juce::String toJsonText (const juce::var& packet)
{
    return juce::JSON::toString (packet, true);
}

/** The JSON text of one "/align-lease-response" datagram, read by the byte layout (address
    padded to 24 bytes, ",s" padded to 4, then the NUL-terminated string); nullopt when the
    datagram is laid out otherwise. */
inline std::optional<juce::String> leaseReplyText (const std::vector<char>& bytes)
{
    static const char header[] = "/align-lease-response\0\0\0,s\0\0";
    constexpr size_t headerSize = sizeof (header) - 1;
    if (bytes.size() < headerSize + 4 || bytes.size() % 4 != 0 || std::memcmp (bytes.data(), header, headerSize) != 0)
        return std::nullopt;
    auto end = std::find (bytes.begin() + (long) headerSize, bytes.end(), '\0');
    if (end == bytes.end() || std::any_of (end, bytes.end(), [] (char c) { return c != 0; }))
        return std::nullopt;
    return juce::String::fromUTF8 (bytes.data() + headerSize, (int) (end - bytes.begin() - (long) headerSize));
}

/** A stand-in for one Live device: its own socket, from which it sends lease packets and on
    which it receives the replies. */
class FakeDevice
{
public:
    int port() const { return socket.port(); }

    void send (int leasePort, const juce::String& bytes)
    {
        socket.sendTo (leasePort, bytes.toRawUTF8(), bytes.getNumBytesAsUTF8());
    }

    void sendBytes (int leasePort, const std::vector<std::uint8_t>& bytes)
    {
        socket.sendTo (leasePort, bytes.data(), bytes.size());
    }

    /** The next reply's JSON text, or nullopt when none arrives in time. */
    std::optional<juce::String> receiveText (int timeoutMs = 3000)
    {
        std::vector<char> buffer (65536);
        auto got = socket.receive (buffer.data(), buffer.size(), timeoutMs);
        if (got <= 0)
            return std::nullopt;
        buffer.resize ((size_t) got);
        lastDatagram = buffer;
        return leaseReplyText (buffer);
    }

    std::optional<juce::var> receive (int timeoutMs = 3000)
    {
        auto text = receiveText (timeoutMs);
        if (! text)
            return std::nullopt;
        auto parsed = juce::JSON::parse (*text);
        if (! parsed.isObject())
            return std::nullopt;
        return parsed;
    }

    std::vector<char> lastDatagram;

private:
    platform::LoopbackUdpReceiver socket;
};
} // namespace zarn::test::lease
