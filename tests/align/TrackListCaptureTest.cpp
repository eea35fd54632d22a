// VocAlign 7's step machine against the real track list of the catalogued aligner: the
// aligner's module installed as VocAlign 7 from a real scan, a Guide and four Dubs, its
// editor on the X display. Lane by lane, as the capture chain calls it, the adapter presses
// each track's Capture, opens its assignment menu, chooses the role and reads it back; the
// last track lies below the list's end, so the list is scrolled by its thumb.

#include "CataloguedVocAlign7.h"
#include "align/CaptureRules.h"
#include "align/PluginCaptureControl.h"
#include "align/PluginEditorWindow.h"
#include "ara/TestHost.h"
#include "platform/X11Windows.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace ta = zarn::test::ara;
namespace x11 = zarn::platform::x11;
using namespace zarn::align;

namespace
{
struct LaneRun
{
    bool assigned = false;
    int calls = 0;
    juce::StringArray lines; // each debug line once, in order
};

/** Calls the adapter's capture for one lane every 50 ms, as the chain does for VocAlign 7,
    until it reports the lane assigned or 400 calls went by. */
LaneRun runLane (VocAlignAdapter& engine, CaptureLane lane, int dub, void* window)
{
    LaneRun run;
    engine.prepareCaptureLane (lane, dub);
    for (; run.calls < 400 && ! run.assigned; ++run.calls)
    {
        const auto result = engine.captureLane (lane, window, dub);
        run.assigned = result.code == CaptureResult::assigned;
        if (run.lines.isEmpty() || run.lines[run.lines.size() - 1] != result.detail)
            run.lines.add (result.detail);
        if (! run.assigned)
            zarn::test::runMessageLoopFor (50);
    }
    return run;
}
} // namespace

TEST (TrackListCapture, TheStepMachineAssignsTheGuideAndFourDubsThroughTheTrackList)
{
    if (! x11::available())
        GTEST_SKIP() << "no X display";
    zarn::test::CataloguedVocAlign7 v;
    v.load ({ 480, 1200, 2400, 3600 });
    if (HasFatalFailure())
        return;
    auto& engine = v.engine;
    auto* instance = engine.getEditorInstance();
    for (auto* parameter : instance->getParameters())
        EXPECT_FALSE (parameter->getName (64).containsIgnoreCase ("capture")) << "VocAlign 7 has no Capture parameters";
    auto window = std::make_unique<PluginEditorWindow> (*instance, [] {});
    // Away from where other tests' windows open; low enough that the list's last rows
    // lie near the screen's foot, where the assignment menu still fits below them.
    window->setTopLeftPosition (700, 300);
    window->toFront (true);
    zarn::test::runMessageLoopFor (700);
    void* handle = window->getPeer() != nullptr ? window->getPeer()->getNativeHandle() : nullptr;
    ASSERT_NE (handle, nullptr);
    setCaptureDesktopForTesting (nullptr);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    std::vector<LaneRun> runs;
    runs.push_back (runLane (engine, CaptureLane::guide, 1, handle));
    for (int dub = 1; dub <= 4 && runs.back().assigned; ++dub)
        runs.push_back (runLane (engine, CaptureLane::dub, dub, handle));
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;

    ASSERT_EQ (runs.size(), 5u) << runs.back().lines.joinIntoString ("\n");
    if (std::getenv ("ZARN_TRACK_LIST_LOG") != nullptr)
        for (const auto& r : runs)
            std::printf ("%s\n----\n", r.lines.joinIntoString ("\n").toRawUTF8());
    for (size_t lane = 0; lane < runs.size(); ++lane)
    {
        const auto& run = runs[lane];
        const auto name = va7LaneName ((int) lane);
        SCOPED_TRACE (name);
        ASSERT_TRUE (run.assigned) << run.lines.joinIntoString ("\n");
        const auto all = run.lines.joinIntoString ("\n");
        EXPECT_TRUE (all.contains ("VocAlign 7 " + name + ": pressed Capture")) << all;
        EXPECT_TRUE (all.contains ("VocAlign 7 " + name + ": opened its menu ('No assignment')")) << all;
        const auto entry = lane == 0 ? juce::String ("Set as Guide") : "Dub track (" + name + ")";
        EXPECT_TRUE (all.contains ("VocAlign 7 " + name + ": chose '" + entry + "' in the menu window")) << all;
        const auto role = lane == 0 ? juce::String ("Guide (Guide)") : "Dub track (" + name + ")";
        EXPECT_TRUE (run.lines[run.lines.size() - 1].contains ("VocAlign 7 " + name + ": assigned '" + role + "'")) << all;
    }
    const auto last = runs.back().lines.joinIntoString ("\n");
    EXPECT_TRUE (last.contains ("VocAlign 7 Dub 4: scrolling the track list (step x")) << "the fourth Dub lies below the list's end\n" << last;

    const auto state = ta::alignerState (*instance);
    EXPECT_TRUE (state.getBoolAttribute ("guideCaptured")) << state.toString();
    EXPECT_EQ (state.getIntAttribute ("dubsCaptured"), 4) << state.toString();

    for (int dub = 1; dub <= 4; ++dub)
        v.expectDubInLineWithTheGuide (dub);

    int calls = 0;
    for (const auto& r : runs)
        calls += r.calls;
    std::printf ("[ figures  ] Guide and four Dubs through the track list: %.1f s, %d calls\n", elapsed / 1000.0, calls);
    window.reset();
    zarn::test::runMessageLoopFor (50);
}
