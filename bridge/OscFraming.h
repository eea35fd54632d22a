#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <vector>

/*  The OSC framing of the loopback protocol with the Live device: the datagrams the
    application builds (replies, pushes, lease replies, panel requests) and the rule by
    which the JSON text of a received datagram is found. Every string in a datagram is
    NUL-terminated and padded with NUL bytes to a multiple of four.

    All functions are pure and may run on any thread.
*/
namespace bridge
{
/** A datagram under construction or ready to send. */
using Datagram = std::vector<std::uint8_t>;

/** Appends the text's UTF-8 bytes, one NUL, then NULs until the whole sequence's length is
    a multiple of four. Start every datagram empty and append only padded strings. */
void appendOscPadded (Datagram& bytes, const juce::String& text);

/** One OSC message with the given address, the type tag ",s" and one string argument. */
Datagram oscStringMessage (const juce::String& address, const juce::String& argument);

/** The reply and push datagram: address "/r", type tag ",s", argument "j:" + JSON text. */
Datagram replyDatagram (const juce::String& jsonText);

/** The JSON text of one received datagram (plain JSON, an OSC string argument, or OSC int32
    code points), or empty text when there is none. Always valid text, whatever the bytes. */
juce::String extractJsonFromUdp (const void* data, std::int32_t size);

/** Decodes bytes as UTF-8, replacing every malformed sequence (overlong forms, surrogates,
    values past U+10FFFF, truncated sequences) with U+FFFD. The text ends at the first NUL
    byte, since a juce::String cannot hold one. Use it for any bytes that come from outside. */
juce::String textFromUtf8Bytes (const void* data, std::size_t size);
} // namespace bridge

namespace zarn::bridge
{
/** The datagram asking the device to open a panel: "/align-panel", ",s" and the word
    ("open" for ALIGN, "open-edit" for EDIT). */
::bridge::Datagram panelOpenPacket (const char* panelWord);

/** The device's port for panel requests. */
constexpr int panelRequestPort = 47152;

/** Sends the panel request for the word to 127.0.0.1 from a new socket on any free port.
    Nothing answers it; returns false when the datagram could not be handed to the system. */
bool sendPanelOpen (const char* panelWord, int port = panelRequestPort);
} // namespace zarn::bridge
