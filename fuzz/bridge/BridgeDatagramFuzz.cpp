// One received datagram's bytes through the whole reading and answering road: the JSON is
// found in the datagram (and, as for a TCP line, in the raw bytes), read as a request, used
// to edit a session, and answered. No crash, no sanitizer report, and every reply is one
// line of strictly valid JSON that survives the reply framing unchanged.
#include "bridge/AlignSessionEdit.h"
#include "bridge/CommandRequest.h"
#include "bridge/CommandResponse.h"
#include "bridge/JsonValue.h"
#include "bridge/OscFraming.h"
#include "shared/SampleCounts.h"
#include "tests/support/JsonCheck.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace
{
void require (bool condition, const char* what, const juce::String& text)
{
    if (! condition)
    {
        std::fprintf (stderr, "%s: %s\n", what, text.toRawUTF8());
        std::abort();
    }
}

bool isSessionEdit (const juce::String& cmd)
{
    for (auto* name : { "setGuide", "setDub", "addDub", "addDubs", "setDubs", "clearGuide", "clearDub", "clearDubs" })
        if (cmd == name)
            return true;
    return false;
}

void answer (const juce::String& text)
{
    require (zarn::test::isStrictUtf8 (text.toRawUTF8()), "request text is not UTF-8", text);

    bridge::CommandRequest request;
    juce::String error;
    const bool ok = bridge::parseRequest (text, request, error);

    bridge::CommandResponse response;
    response.ok = ok;
    response.id = request.id;
    response.cmd = request.cmd;
    response.error = bridge::messageForProduct (error, request.cmd);
    response.sessionId = request.sessionId;
    response.lifecycleId = request.lifecycleId;
    response.trackIndex = request.clip.trackIndex;
    response.startBeats = request.clip.startBeats;
    response.dubNumber = request.dubNumber;
    response.warpedGeneration = request.warpedGeneration;
    response.failure = request.failure;
    response.editors = bridge::parseJson (request.clip.warpMapping);
    for (auto& clip : request.clips)
        response.rememberedTracks.add (clip.track);

    // A session that holds every clip the request carried, so that both clip writers see them.
    bridge::LiveSession session;
    session.sessionId = request.sessionId.isNotEmpty() ? request.sessionId : juce::String ("fuzz");
    session.hasGuide = true;
    session.guide = request.clip;
    session.hasDub = true;
    session.dub = request.clip;
    session.extraDubs = request.clips;
    session.sampleRate = request.sampleRate;
    session.bitDepth = request.bitDepth;

    if (ok)
    {
        // What the reader lets through converts to sample counts without undefined behaviour.
        require (bridge::clipNumbersInRange (request.clip), "an out-of-range clip was accepted", text);
        for (const auto& clip : request.clips)
            require (bridge::clipNumbersInRange (clip), "an out-of-range clip of the list was accepted", text);
        require (bridge::tempoInRange (request.tempo) && bridge::sampleRateInRange (request.sampleRate),
                 "a tempo or rate no Live Set holds was accepted", text);
        const auto& c = request.clip;
        const auto perBeat = request.tempo != 0.0 ? 60.0 / request.tempo * request.sampleRate : 0.0;
        const auto start = zarn::samples::roundSaturating (c.startBeats * perBeat);
        const auto length = zarn::samples::roundSaturating (c.lengthBeats * perBeat);
        const auto end = zarn::samples::addSaturating (start, length);
        require (zarn::samples::subtractSaturating (end, start) <= std::numeric_limits<std::int64_t>::max(), "sum", text);
        (void) zarn::samples::addSaturating (zarn::samples::truncateSaturating (c.sampleStart), 1);
    }

    if (ok && isSessionEdit (request.cmd))
        bridge::applyAlignSessionEdit (session, request);

    response.session = session;

    for (auto* cmd : { request.cmd.toRawUTF8(), "getSession", "dubOptions", "editEditors" })
    {
        response.cmd = juce::String::fromUTF8 (cmd);
        const auto line = bridge::serialiseResponse (response);
        require (zarn::test::isStrictJson (line.toRawUTF8()), "reply is not valid JSON", line);
        require (! line.containsAnyOf ("\r\n"), "reply is not one line", line);

        const auto datagram = bridge::replyDatagram (line);
        require (datagram.size() % 4 == 0, "reply datagram is not padded", line);
        const auto back = bridge::extractJsonFromUdp (datagram.data(), (std::int32_t) datagram.size());
        require (back == "j:" + line, "reply does not survive its framing", line);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    const auto length = (std::int32_t) std::min<size_t> (size, (size_t) std::numeric_limits<std::int32_t>::max());

    answer (bridge::extractJsonFromUdp (data, length));
    answer (bridge::textFromUtf8Bytes (data, size));
    return 0;
}
