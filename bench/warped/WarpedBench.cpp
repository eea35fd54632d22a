// The Accessibility walk of the warped preflight on a large tree. Run:
// build/bench/warped/zarn_warped_bench. Live's tree is simulated: 20000 elements below the
// focused window, with cycles (children that list an ancestor again) and subtrees shared
// by many parents. The walk must stop at 2500 elements, read each element once, and take
// milliseconds; "visited" and "reads" are reported per preflight.

#include "platform/SimulatedLive.h"
#include "warped/MacHostCommandAdapter.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
using zarn::platform::AxValue;
using zarn::platform::SimulatedLive;

constexpr int elementCount = 20000;

void buildTree (SimulatedLive& sim, const SimulatedLive::LiveElements& live)
{
    sim.setAttribute (live.application, "AXFocusedUIElement", AxValue());
    sim.setAttribute (live.window, "AXChildren", AxValue::ofElements ({}));

    std::vector<zarn::platform::AxElement> elements { live.window };
    for (int i = 0; i < elementCount; ++i)
        elements.push_back (sim.addElement ({ { "AXRole", AxValue::ofText ("AXGroup") },
                                              { "AXTitle", AxValue::ofText ("node " + std::to_string (i)) } }));
    for (size_t i = 0; i < elements.size(); ++i)
    {
        // Two children further on, one shared by every tenth element, one back to an ancestor.
        for (size_t child : { 3 * i + 1, 3 * i + 2, (i / 10) * 10 + 5, i / 2 })
            if (child < elements.size() && child != i)
                sim.addChild (elements[i], elements[child]);
    }
}

void BM_PreflightWalkOnLargeTreeWithCycles (benchmark::State& state)
{
    SimulatedLive sim;
    const auto live = sim.addLive ({});
    buildTree (sim, live);
    const zarn::warpedpoc::MacHostCommandAdapter adapter (sim, sim);

    zarn::warpedpoc::PreflightRequest request;
    request.timeSignature.known = true;
    std::string message;
    const auto readsBefore = sim.attributeReads();
    for (auto _ : state)
    {
        const auto result = adapter.preflight (request);
        message = result.message;
        benchmark::DoNotOptimize (message);
    }

    // The tree shows no Arrangement, so the preflight stops at status 7 and names the count.
    const auto at = message.find ("visited=");
    const int visited = at == std::string::npos ? -1 : std::stoi (message.substr (at + 8));
    if (visited != 2500)
        state.SkipWithError (("the walk did not stop at 2500 elements: " + message).c_str());
    state.counters["visited"] = visited;
    state.counters["reads"] = benchmark::Counter (static_cast<double> (sim.attributeReads() - readsBefore),
                                                  benchmark::Counter::kAvgIterations);
}
BENCHMARK (BM_PreflightWalkOnLargeTreeWithCycles)->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
