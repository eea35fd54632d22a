// The ARA editor search over 32 copies of the test editor installed in the user VST3 folder
// of a temporary HOME.
// Run: build/bench/discovery/zarn_ara_search_bench
//
// probe:      each bundle inspected by the real probe, one process per bundle, on the pool;
// moduleInfo: each bundle carries a moduleinfo.json, so no code runs at all;
// inProcess:  no probe, each bundle loaded in this process one after another, behind the marker.
// first_ms is the first search of each case alone, before anything of it was warm.

#include "discovery/AraEditorSearch.h"
#include "discovery/ScanFixtures.h"
#include "support/BenchHome.h"
#include "support/BenchMain.h"

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include <memory>

using zarn::plugins::AraEditorSearch;

namespace
{
constexpr int bundleCount = 32;

struct Installation
{
    Installation()
    {
        for (int n = 0; n < bundleCount; ++n)
        {
            const auto name = "Editor " + juce::String (n).paddedLeft ('0', 2) + ".vst3";
            zarn::test::scan::installBundle (probed, name, zarn::test::scan::testEditorModule());
            auto described = zarn::test::scan::installBundle (withInfo, name, zarn::test::scan::testEditorModule());
            auto info = described.getChildFile ("Contents/Resources/moduleinfo.json");
            info.getParentDirectory().createDirectory();
            info.replaceWithText ("{ \"Version\": \"1.0\", \"Factory Info\": { \"Vendor\": \"Zarn\", }, \"Classes\": [ "
                                  "{ \"Category\": \"Audio Module Class\", \"Name\": \"Editor " + juce::String (n) + "\", }, "
                                  "{ \"Category\": \"ARA Main Factory Class\", \"Name\": \"Editor ARA\", }, ], }");
        }
    }

    // First: the paths below are taken from it.
    zarn::bench::BenchHome home { "zarn-ara-search-bench-" };
    juce::File probed = home.path().getChildFile (".vst3/probed");
    juce::File withInfo = home.path().getChildFile (".vst3/described");
    juce::File storage = home.path().getChildFile ("Library/Zarn");
};

std::unique_ptr<Installation> installed;

Installation& installation()
{
    if (installed == nullptr)
        installed = std::make_unique<Installation>();
    return *installed;
}

// expectedEditors: the copies share one editor id unless their module information names
// each differently.
void runSearch (benchmark::State& state, const juce::File& root, const juce::File& probe, int expectedEditors)
{
    auto& inst = installation();
    AraEditorSearch::setProbeExecutable (probe);
    AraEditorSearch search;
    search.setStorageFolder (inst.storage);
    double firstMs = -1;
    for (auto _ : state)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto outcome = search.search ({ root }, {});
        if (firstMs < 0)
            firstMs = juce::Time::getMillisecondCounterHiRes() - start;
        if (outcome.candidateCount != bundleCount || ! outcome.unchecked.isEmpty() || outcome.foundCount != expectedEditors)
        {
            state.SkipWithError ("not every bundle was inspected, or the editors were not found");
            break;
        }
    }
    state.counters["first_ms"] = firstMs;
    state.counters["bundlesPerSecond"] = benchmark::Counter (bundleCount, benchmark::Counter::kIsIterationInvariantRate);
}

void probe (benchmark::State& state) { runSearch (state, installation().probed, juce::File (ZARN_PLUGIN_PROBE), 1); }
void moduleInfo (benchmark::State& state) { runSearch (state, installation().withInfo, juce::File (ZARN_PLUGIN_PROBE), bundleCount); }
void inProcess (benchmark::State& state) { runSearch (state, installation().probed, juce::File(), 1); }
} // namespace

BENCHMARK (probe)->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (2.0);
BENCHMARK (moduleInfo)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (inProcess)->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (2.0);

int main (int argc, char** argv)
{
    return zarn::bench::runWithJuce (argc, argv, [] { installed.reset(); });
}
