// One discovery scan pass over 50 bundles installed in the user VST3 folder of a temporary
// HOME: the ten catalog bundle names hold real modules (copies of the test plug-ins, one of
// them under a catalogued identity), the other 40 hold a module that aborts whoever loads
// it, so a pass that looked beyond the catalog paths would not finish.
// Run: build/bench/discovery/zarn_scan_pass_bench
//
// first:    a forced pass that loads every module for the first time in the process;
// uncached: a forced pass with the modules already loaded (the VST3 host keeps them);
// cached:   a pass that reuses the discovery cache and loads nothing.

#include "discovery/PluginScanner.h"
#include "discovery/ScanFixtures.h"
#include "support/BenchHome.h"
#include "support/BenchMain.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace scan = zarn::test::scan;

namespace
{
struct Installation
{
    Installation()
    {
        auto vst3 = home.path().getChildFile (".vst3");
        const char* const catalogNames[] = { "VocAlign6Pro.vst3", "VocALignPro.vst3", "VocAlign6Standard.vst3", "VocALignStandard.vst3",
                                             "Melodyne.vst3", "RePitch.vst3", "SpectraLayers.vst3", "Vovious.vst3", "VoiceAssist.vst3" };
        scan::installBundle (vst3, "VocAlign.vst3", scan::catalogAlignerModule(), scan::vocAlign7Plist());
        int i = 0;
        for (auto* name : catalogNames)
            scan::installBundle (vst3, name, ++i % 2 == 0 ? scan::testEditorModule() : scan::testAlignerModule());
        for (int n = 1; n <= 40; ++n)
            scan::installBundle (vst3, "Other" + juce::String (n).paddedLeft ('0', 2) + ".vst3", scan::abortingModule());
    }

    zarn::bench::BenchHome home { "zarn-scan-bench-" };
};

std::unique_ptr<Installation> installed;

Installation& installation()
{
    if (installed == nullptr)
        installed = std::make_unique<Installation>();
    return *installed;
}

void runPasses (benchmark::State& state, bool force, bool expectCache)
{
    installation();
    PluginScanner scanner;
    for (auto _ : state)
    {
        scanner.scan (force);
        if (scanner.usedCache() != expectCache || scanner.getScanPhase() != PluginScanner::phaseComplete)
        {
            state.SkipWithError ("the pass did not take the expected road");
            break;
        }
    }
    state.counters["listed"] = (double) scanner.getPlugins().size();
    state.counters["candidates"] = (double) zarn::discovery::scanCandidates ({}).size();
}

void BM_ScanPass_first (benchmark::State& state) { runPasses (state, true, false); }
void BM_ScanPass_uncached (benchmark::State& state) { runPasses (state, true, false); }
void BM_ScanPass_cached (benchmark::State& state)
{
    {
        installation();
        PluginScanner warm;
        warm.scan (true);
    }
    runPasses (state, false, true);
}
} // namespace

// Real time: the pass waits on other threads, so this thread's CPU time would choose the
// iteration counts.
BENCHMARK (BM_ScanPass_first)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_ScanPass_uncached)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_ScanPass_cached)->Unit (benchmark::kMicrosecond)->UseRealTime();

int main (int argc, char** argv)
{
    return zarn::bench::runWithJuce (argc, argv, [] { installed.reset(); });
}
