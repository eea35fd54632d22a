#pragma once

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <functional>

namespace zarn::bench
{
/** The main of a benchmark that needs the framework: runs every registered benchmark with
    the framework initialised; `beforeShutdown` runs after them, while it still is. */
inline int runWithJuce (int argc, char** argv, const std::function<void()>& beforeShutdown = {})
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (beforeShutdown)
        beforeShutdown();
    return 0;
}
} // namespace zarn::bench
