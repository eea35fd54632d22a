// Cost of the Bridge's audio callback per block, substituting and falling back, beside a
// plain copy of the same frames (the floor any substitution has to pay).

#include "plugin/BridgeTestSupport.h"
#include "support/BenchMain.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace
{
enum Mode
{
    substituting,
    fallingBack
};

void processBlock (benchmark::State& state, Mode mode)
{
    const int frames = static_cast<int> (state.range (0));
    const int channels = static_cast<int> (state.range (1));
    zarn::test::BridgeRig rig (frames, 48000.0, channels);
    rig.startSubstituting (0);
    auto& region = rig.app.region();
    if (mode == fallingBack) // the renderer has fallen behind: the whole decision runs, no copy
        zarnedit::storeWord (region.ring.committed, 0u);

    std::int64_t position = frames;
    std::uint64_t heartbeat = 1000;
    const auto substitutedBefore = rig.bridge->getTelemetry().blocksSubstituted.load();
    for (auto _ : state)
    {
        // The renderer keeping up: a moving heartbeat and the ring committed past this block.
        zarnedit::storeWord (region.status.rendererHeartbeat, ++heartbeat);
        if (mode == substituting)
        {
            const auto done = static_cast<std::uint64_t> (position + frames);
            zarnedit::storeWord (region.ring.claimed, done);
            zarnedit::storeWord (region.ring.committed, done);
        }
        rig.head.info.setTimeInSamples (position);
        rig.bridge->processBlock (rig.buffer, rig.midi);
        benchmark::ClobberMemory();
        position += frames;
    }
    const auto substituted = rig.bridge->getTelemetry().blocksSubstituted.load() - substitutedBefore;
    if ((mode == substituting) != (substituted == static_cast<std::uint64_t> (state.iterations())))
        state.SkipWithError ("the Bridge did not do what this case measures");
    state.SetItemsProcessed (state.iterations() * frames);
}

void plainCopy (benchmark::State& state)
{
    const auto count = static_cast<size_t> (state.range (0) * state.range (1));
    std::vector<float> from (count, 0.5f), to (count);
    for (auto _ : state)
    {
        std::memcpy (to.data(), from.data(), count * sizeof (float));
        benchmark::DoNotOptimize (to.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * state.range (0));
}

void shapes (benchmark::internal::Benchmark* b)
{
    for (const int channels : { 1, 2 })
        for (int frames = 32; frames <= 4096; frames *= 2)
            b->Args ({ frames, channels });
    b->ArgNames ({ "frames", "channels" });
}
} // namespace

BENCHMARK (plainCopy)->Apply (shapes);
BENCHMARK_CAPTURE (processBlock, substituting, substituting)->Apply (shapes);
BENCHMARK_CAPTURE (processBlock, fallingBack, fallingBack)->Apply (shapes);

int main (int argc, char** argv)
{
    return zarn::bench::runWithJuce (argc, argv);
}
