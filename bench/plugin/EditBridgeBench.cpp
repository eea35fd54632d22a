// Cost of the Bridge's audio callback per block, substituting and falling back, beside a
// plain copy of the same frames (the floor any substitution has to pay). The three run
// interleaved, shape by shape, so that each pair compares like with like.

#include "plugin/BridgeTestSupport.h"
#include "support/BenchMain.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{
enum Mode
{
    substituting,
    fallingBack
};

// However many blocks a case runs, its play position stays inside the clip.
constexpr std::int64_t kClipLength = std::numeric_limits<std::int64_t>::max() / 2;

void processBlock (benchmark::State& state, Mode mode)
{
    const int frames = static_cast<int> (state.range (0));
    const int channels = static_cast<int> (state.range (1));
    zarn::test::BridgeRig rig (frames, 48000.0, channels);
    rig.startSubstituting (0, 0, kClipLength);
    auto& region = rig.app.region();
    if (mode == fallingBack) // the renderer has fallen behind: the whole decision runs, no copy
        zarnedit::storeWord (region.ring.committed, 0u);

    std::int64_t position = frames;
    std::uint64_t heartbeat = 1000;
    const auto& telemetry = rig.bridge->getTelemetry();
    const auto substitutedBefore = telemetry.blocksSubstituted.load();
    const auto underrunsBefore = telemetry.underruns.load();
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

    // Every block must have taken the path the case is named after.
    const auto blocks = static_cast<std::uint64_t> (state.iterations());
    const auto substituted = telemetry.blocksSubstituted.load() - substitutedBefore;
    const auto underruns = telemetry.underruns.load() - underrunsBefore;
    const bool asNamed = mode == substituting ? substituted == blocks : (substituted == 0 && underruns == blocks);
    if (! asNamed)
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

void registerInterleaved()
{
    for (const int channels : { 1, 2 })
        for (int frames = 32; frames <= 4096; frames *= 2)
        {
            auto shape = [&] (benchmark::internal::Benchmark* b) { b->Args ({ frames, channels })->ArgNames ({ "frames", "channels" }); };
            shape (benchmark::RegisterBenchmark ("plainCopy", plainCopy));
            shape (benchmark::RegisterBenchmark ("processBlock/substituting", processBlock, substituting));
            shape (benchmark::RegisterBenchmark ("processBlock/fallingBack", processBlock, fallingBack));
        }
}
} // namespace

int main (int argc, char** argv)
{
    registerInterleaved();
    return zarn::bench::runWithJuce (argc, argv);
}
