#pragma once

// What an EDIT Bridge holding the lease writes into the transport block, driven by a test
// without a plug-in: each publish is one audio block with the sequence protocol.

#include "shared/SharedRegion.h"

#include <cstdint>

namespace zarn::test::edit
{
struct FakeBridgeTransport
{
    double sampleRate = 48000.0;
    std::uint32_t maximumBlockSize = 0;
    std::int64_t position = 0;
    bool playing = false;
    std::uint32_t armToken = 0;
    std::int64_t ringOrigin = 0;
    std::uint32_t buildStamp = zarnedit::kBuildStamp;
    std::uint64_t blocks = 0;
    bool looping = false;
    std::int64_t loopStart = 0, loopEnd = 0;
    double tempo = 120.0;

    /** One block: the counter advances and is written as the heartbeat too (0 keeps it 0). */
    void publish (zarnedit::SharedRegion& r, bool beat = true)
    {
        using namespace zarnedit;
        if (beat)
            ++blocks;
        const auto s = beginSequenceWrite (r.transport.sequence);
        storeWord (r.transport.version, kBlockVersion);
        storeWord (r.transport.blockCounter, blocks);
        storeWord (r.transport.sampleRate, sampleRate);
        storeWord (r.transport.maximumBlockSize, maximumBlockSize);
        storeWord (r.transport.position, position);
        storeWord (r.transport.playing, playing ? 1u : 0u);
        storeWord (r.transport.looping, looping ? 1u : 0u);
        storeWord (r.transport.loopStart, loopStart);
        storeWord (r.transport.loopEnd, loopEnd);
        storeWord (r.transport.tempo, tempo);
        storeWord (r.transport.timeSigNumerator, 4);
        storeWord (r.transport.timeSigDenominator, 4);
        storeWord (r.transport.armToken, armToken);
        storeWord (r.transport.ringOrigin, ringOrigin);
        storeWord (r.transport.heartbeat, blocks);
        storeWord (r.transport.buildStamp, buildStamp);
        endSequenceWrite (r.transport.sequence, s);
    }

    /** Playback starts (or jumps) at p: a new arm token with its origin. */
    void startAt (zarnedit::SharedRegion& r, std::int64_t p)
    {
        playing = true;
        position = p;
        ringOrigin = p;
        armToken = armToken + 1 == 0 ? 1 : armToken + 1;
        publish (r);
    }
};
} // namespace zarn::test::edit
