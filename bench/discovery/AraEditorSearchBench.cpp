// The ARA editor search over 32 copies of the test editor installed in the user VST3 folder
// of a temporary HOME.
// Run: build/bench/discovery/zarn_ara_search_bench
//
// probe:      each bundle inspected by the real probe, one process per bundle, on the pool;
// moduleInfo: each bundle carries a moduleinfo.json, so no code runs at all;
// inProcess:  no probe, each bundle loaded in this process one after another, behind the marker.

#include "discovery/AraEditorSearch.h"
#include "discovery/ScanFixtures.h"
#include "support/BenchMain.h"

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <memory>
#include <unistd.h>

using zarn::plugins::AraEditorSearch;

namespace
{
constexpr int bundleCount = 32;

struct Installation
{
    Installation()
    {
        home = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zarn-ara-search-bench-" + juce::String (getpid()));
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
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

    ~Installation() { home.deleteRecursively(); }

    juce::File home;
    juce::File probed = home.getChildFile (".vst3/probed");
    juce::File withInfo = home.getChildFile (".vst3/described");
    juce::File storage = home.getChildFile ("Library/Zarn");
};

Installation& installation()
{
    static Installation installed;
    return installed;
}

void runSearch (benchmark::State& state, const juce::File& root, const juce::File& probe)
{
    auto& inst = installation();
    AraEditorSearch::setProbeExecutable (probe);
    AraEditorSearch search;
    search.setStorageFolder (inst.storage);
    int found = 0;
    for (auto _ : state)
        found = search.search ({ root }, {}).candidateCount;
    if (found != bundleCount)
        state.SkipWithError ("not every bundle was inspected");
    state.counters["bundlesPerSecond"] = benchmark::Counter (bundleCount, benchmark::Counter::kIsIterationInvariantRate);
}

void probe (benchmark::State& state) { runSearch (state, installation().probed, juce::File (ZARN_PLUGIN_PROBE)); }
void moduleInfo (benchmark::State& state) { runSearch (state, installation().withInfo, juce::File (ZARN_PLUGIN_PROBE)); }
void inProcess (benchmark::State& state) { runSearch (state, installation().probed, juce::File()); }
} // namespace

BENCHMARK (probe)->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (2.0);
BENCHMARK (moduleInfo)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (inProcess)->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (2.0);

int main (int argc, char** argv)
{
    return zarn::bench::runWithJuce (argc, argv);
}
