// Per-request cost of the protocol road: a datagram's JSON found, read as a request, and a
// reply with a full ALIGN session written and framed.
#include "bridge/CommandRequest.h"
#include "bridge/CommandResponse.h"
#include "bridge/OscFraming.h"

#include <benchmark/benchmark.h>

namespace
{
// Builds one clip's JSON with 480 waveform peaks, comma-joined, each (i % 100) / 100 written with
// two decimals, so i = 250 gives "0.50" and the values run 0.00 to 0.99 about five times over.
juce::String clipJson (int index)
{
    juce::String peaks;
    for (int i = 0; i < 480; ++i)
        peaks << (i > 0 ? "," : "") << juce::String ((i % 100) / 100.0, 2);

    return "{\"name\":\"Vox " + juce::String (index) + "\",\"track\":\"Lead\",\"filePath\":\"/Users/me/Music/Set/Samples/take"
           + juce::String (index) + ".wav\",\"startBeats\":16.5,\"lengthBeats\":32,\"sampleRate\":48000,\"bitDepth\":24,"
           "\"isArrangement\":true,\"lifecycleId\":\"lc-1\",\"clipId\":\"77\",\"trackIndex\":3,\"slotIndex\":-1,\"gain\":0.7,"
           "\"stretched\":true,\"spanSeconds\":12.5,\"warpMapping\":{\"markers\":[{\"beat\":0,\"sec\":0},{\"beat\":32,\"sec\":16}]},"
           "\"waveformPeaks\":[" + peaks + "]}";
}

// A setDubs request with three such clips, framed as one OSC string message at "/zarn"; both
// benchmarks start from this same datagram.
bridge::Datagram requestDatagram()
{
    auto json = "{\"v\":1,\"cmd\":\"setDubs\",\"id\":\"42\",\"sessionId\":\"s1\",\"runtimeId\":\"rt\",\"sampleRate\":48000,"
                "\"clips\":[" + clipJson (1) + "," + clipJson (2) + "," + clipJson (3) + "]}";
    return bridge::oscStringMessage ("/zarn", json);
}

void BM_ReadRequestDatagram (benchmark::State& state)
{
    const auto datagram = requestDatagram();
    for (auto _ : state)
    {
        // The request and error are made afresh inside the loop, so their construction is timed
        // along with finding and parsing the JSON.
        bridge::CommandRequest request;
        juce::String error;
        auto text = bridge::extractJsonFromUdp (datagram.data(), (std::int32_t) datagram.size());
        benchmark::DoNotOptimize (bridge::parseRequest (text, request, error));
    }
    // Reporting the datagram's size per iteration lets the benchmark show throughput in bytes per
    // second.
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) datagram.size());
}

void BM_WriteSessionReply (benchmark::State& state)
{
    const auto datagram = requestDatagram();
    bridge::CommandRequest request;
    juce::String error;
    // Parsing happens once, outside the timed loop, only to get the id and the three clips for the
    // reply.
    bridge::parseRequest (bridge::extractJsonFromUdp (datagram.data(), (std::int32_t) datagram.size()), request, error);

    bridge::CommandResponse response;
    response.ok = true;
    response.id = request.id;
    response.cmd = "getSession";
    response.session.sessionId = "s1";
    response.session.hasGuide = response.session.hasDub = true;
    // The guide, dub and one extra dub take the three parsed clips, so the reply carries a full
    // session.
    response.session.guide = request.clips[0];
    response.session.dub = request.clips[1];
    response.session.extraDubs = { request.clips[2] };

    // Each iteration times serialising the response to JSON and framing it as a reply datagram.
    for (auto _ : state)
        benchmark::DoNotOptimize (bridge::replyDatagram (bridge::serialiseResponse (response)));
}
} // namespace

BENCHMARK (BM_ReadRequestDatagram);
BENCHMARK (BM_WriteSessionReply);
BENCHMARK_MAIN();
