// Start-up of the controller up to "Live bridge listening on 127.0.0.1:...": the lease and
// the bridge started on free ports, everything before the plug-in discovery.
#include "app/MainWindow.h"
#include "support/BenchMain.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

static void BM_ControllerStartUpToBridgeListening (benchmark::State& state)
{
    auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("zarn-bench-home", {});
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    MainWindow::Options options;
    options.bridgePort = 0;
    options.leasePort = 0;
    options.leaseTrace = home.getChildFile ("zarn-lease.log");
    options.finalisationTrace = home.getChildFile ("native-trace.log");
    options.quitApplication = [] {};

    double shutdownMs = 0;
    for (auto _ : state)
    {
        auto window = std::make_unique<MainWindow> ("Zarn", options);
        benchmark::DoNotOptimize (window->getLogCopy().contains ("Live bridge listening on 127.0.0.1:"));

        state.PauseTiming();
        const auto stopStart = juce::Time::getMillisecondCounterHiRes();
        window.reset();
        shutdownMs += juce::Time::getMillisecondCounterHiRes() - stopStart;
        state.ResumeTiming();
    }
    state.counters["shutdown_ms"] = benchmark::Counter (shutdownMs / (double) state.iterations());
    home.deleteRecursively();
}
BENCHMARK (BM_ControllerStartUpToBridgeListening)->Unit (benchmark::kMillisecond)->Iterations (20);

int main (int argc, char** argv)
{
    return zarn::bench::runWithJuce (argc, argv);
}
