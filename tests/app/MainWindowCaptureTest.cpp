// The capture chain through the controller, with a scripted engine and a real editor
// window, its one-shot steps driven by the test's clock.

#include "app/MainWindow.h"
#include "app/ControllerTestOptions.h"
#include "platform/LoopbackUdp.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>


#include <deque>

using zarn::align::CaptureLane;
using zarn::align::CaptureResult;

namespace
{
// Stands in for a hosted plugin so that install can build a PluginEditorWindow around it; every
// override returns a fixed value or does nothing, and it reports no editor, no audio tail and one
// empty program.
class WindowOnlyPlugin final : public juce::AudioPluginInstance
{
public:
    void fillInPluginDescription (juce::PluginDescription& d) const override { d.name = getName(); }
    const juce::String getName() const override { return "Scripted aligner"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool hasEditor() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

/** An engine whose capture results the test scripts lane by lane; it records the calls. */
class ScriptedEngine final : public zarn::align::AlignmentEngineAdapter
{
public:
    // Returned by capturesEachDubSeparately; the VocAlign 7 tests set it, and their expected call
    // lists then show a "direct" attempt before any lane is prepared.
    bool va7 = false;
    // Returned by dubCount; with 3 the controller prepares and presses Dub 1, Dub 2 and Dub 3 in
    // turn.
    int dubs = 1;
    // Both the return value of setUpRolesDirectly and the switch between its two detail texts.
    bool directSetUp = false;
    // Each press takes the front entry of its lane's queue, so a test scripts one result per
    // expected attempt.
    std::deque<CaptureResult> guideResults, dubResults; // empty: unavailable
    // Every engine call the chain makes, in order, as "select", "direct", "prepare <lane>" or
    // "press <lane>"; tests compare the whole list or only its last entry.
    std::vector<juce::String> calls;

    // Hands out scripted results in order; once a queue runs dry every later press gets the same
    // unavailable result, which is what the retry tests count on.
    CaptureResult next (std::deque<CaptureResult>& results)
    {
        if (results.empty())
            return { CaptureResult::unavailable, "no Capture control" };
        auto r = results.front();
        results.pop_front();
        return r;
    }

    const zarn::align::AdapterDescriptor& descriptor() const override { return d; }
    bool hasSelectedIntegration() const override { return true; }
    juce::String selectedPluginIdentifier() const override { return "scripted"; }
    bool selectIntegration (const DiscoveredPlugin&, juce::String&) override { return true; }
    bool hasActiveSession() const override { return true; }
    void setClipPlaybackPlacement (double, double) override {}
    bool reloadSession (const juce::File&, const juce::File&, double, juce::String&) override { return true; }
    bool canReuseSession (double) const override { return true; }
    juce::String sessionReuseState() const override { return {}; }
    bool reloadSession (const juce::File&, const juce::File&, const juce::Array<juce::File>&, double, juce::String&) override { return true; }
    bool canReuseSession (double, int) const override { return true; }
    int dubCount() const override { return dubs; }
    std::vector<DubRender> renderDubsTogether (const std::vector<std::pair<int, juce::File>>&, int) override { return {}; }
    bool renderDubTo (int, const juce::File&, int, juce::String&) override { return false; }
    bool hasInstance() const override { return true; }
    bool hasPlayback() const override { return true; }
    bool hasEditorView() const override { return true; }
    juce::AudioPluginInstance* getEditorInstance() const override { return nullptr; }
    double getSampleRate() const override { return 48000.0; }
    int getBitsPerSample() const override { return 24; }
    bool prepareForEditor (double, int, juce::String&) override { return true; }
    bool selectBothClips() override
    {
        calls.push_back ("select");
        return true;
    }
    // The single-lane overloads forward to dub 1, so they record the same "Dub 1" labels as the
    // per-dub calls.
    juce::String prepareCaptureLane (CaptureLane l) override { return prepareCaptureLane (l, 1); }
    CaptureResult captureLane (CaptureLane l, void* w) override { return captureLane (l, w, 1); }
    bool capturesEachDubSeparately() const override { return va7; }
    juce::String prepareCaptureLane (CaptureLane l, int dub) override
    {
        // Builds labels such as "prepare Guide" or "prepare Dub 2"; the returned "selected" does
        // not depend on the lane.
        calls.push_back (juce::String ("prepare ") + (l == CaptureLane::guide ? "Guide" : "Dub " + juce::String (dub)));
        return "selected";
    }
    CaptureResult captureLane (CaptureLane l, void*, int dub) override
    {
        calls.push_back (juce::String ("press ") + (l == CaptureLane::guide ? "Guide" : "Dub " + juce::String (dub)));
        // Guide presses draw from guideResults, while every dub press draws from the one
        // dubResults queue whatever its dub number.
        return next (l == CaptureLane::guide ? guideResults : dubResults);
    }
    juce::String editorEdition() const override { return {}; }
    bool setUpRolesDirectly (void*, juce::String& detail) override
    {
        calls.push_back ("direct");
        // The true branch is the text the direct set-up test expects to find in the log, with a
        // period appended.
        detail = directSetUp ? "VocAlign holds the Guide and 1 Dub(s)" : "VocAlign did not take the session data: no";
        return directSetUp;
    }
    juce::String parameterSummary() const override { return "Capture Guide\n  Capture Dub"; }
    bool renderTo (const juce::File&, int, juce::String&) override { return false; }
    void releaseInstanceResources() override {}
    void clearLoadedClips() override {}
    void releaseClipsKeepingSession() override {}
    void resetSession() override {}
    void shutdown() override {}
    juce::String status() const override { return "scripted"; }
    std::uint64_t instanceGeneration() const override { return 1; }
    void setInstancesEndingCallback (std::function<void()>) override {}

    // Counts attempts on both lanes, retries included, because every press is recorded with the
    // "press" prefix.
    int presses() const
    {
        return (int) std::count_if (calls.begin(), calls.end(), [] (const juce::String& c) { return c.startsWith ("press"); });
    }

private:
    // Left default-constructed; descriptor returns a reference to it.
    zarn::align::AdapterDescriptor d;
};
} // namespace

// Works directly on MainWindow's members to swap in the scripted engine, open the editor and tear
// it down.
struct MainWindowCaptureTestAccess
{
    // Takes the reference before the move, because engine is empty afterwards; the window then
    // owns the engine, so the reference stays valid only while alignEngine holds it. Closing the
    // new editor window reaches handlePluginEditorClosed, as a real close would.
    static ScriptedEngine& install (MainWindow& w, WindowOnlyPlugin& plugin)
    {
        auto engine = std::make_unique<ScriptedEngine>();
        auto& ref = *engine;
        w.destroyPluginEditor();
        w.alignEngine = std::move (engine);
        w.pluginEditorWindow = std::make_unique<zarn::align::PluginEditorWindow> (plugin, [&w] { w.handlePluginEditorClosed(); });
        return ref;
    }
    static void open (MainWindow& w, bool reused = false)
    {
        // Each open raises the session generation by one; the dialog test relies on this,
        // expecting two more after one open and a dialog stop.
        ++w.editorSessionGeneration;
        w.pluginEditorWindow->setVisible (true);
        // reused is passed through unchanged and defaults to false in every test.
        w.beginAlignmentEngineCapture (reused);
    }
    static void release (MainWindow& w) { w.destroyPluginEditor(); }
};

namespace
{
using Access = MainWindowCaptureTestAccess;

// Each test gets a fresh temporary home, a manual clock and two loopback receivers whose ports go
// into the controller options.
class CaptureChain : public ::testing::Test
{
public:
    void SetUp() override
    {
        // Because the test's clock is passed in, no scheduled capture step runs until
        // clock.advance moves time past it.
        window = std::make_unique<MainWindow> ("Zarn", zarn::test::controllerTestOptions (home.path(), pushSink.port(), leaseSink.port(), clock));
        engine = &Access::install (*window, plugin);
    }
    void TearDown() override
    {
        // Tears down in order: the editor window, then the main window, then any messages still
        // queued, so nothing is left for the next test.
        Access::release (*window);
        window.reset();
        zarn::test::dispatchPendingMessages();
    }

    // Reads the whole trace file again on each call, so it always reflects the steps run so far.
    juce::String trace() const { return window->vocAlignCaptureTraceFile().loadFileAsString(); }
    // Counts matching lines, not occurrences across the text; tests use it to prove a line was
    // written exactly once.
    int traceCount (const juce::String& text) const
    {
        int n = 0;
        for (const auto& line : juce::StringArray::fromLines (trace()))
            n += line.contains (text) ? 1 : 0;
        return n;
    }

    // Declared before window; members are destroyed in reverse order, so home, clock and the
    // receivers outlive the window.
    zarn::test::TemporaryHome home;
    zarn::platform::ManualClock clock;
    zarn::platform::LoopbackUdpReceiver pushSink, leaseSink;
    WindowOnlyPlugin plugin;
    std::unique_ptr<MainWindow> window;
    // Not owning; the window owns the engine through alignEngine.
    ScriptedEngine* engine = nullptr;
};
} // namespace

// With defaults paint=400, selection=100, settle=400 and betweenLanes=400: select at 400, prepare
// Guide at 500, press at 900, prepare Dub 1 at 900+400=1300, press at 1300+400=1700, then a final
// select.
TEST_F (CaptureChain, GuideThenDubWithTheDefaultTimings)
{
    engine->guideResults = { { CaptureResult::assigned, "OCR clicked 'Capture Guide'" } };
    engine->dubResults = { { CaptureResult::assigned, "OCR clicked 'Capture Dub'" } };
    Access::open (*window);

    clock.advance (399);
    EXPECT_TRUE (engine->calls.empty());
    clock.advance (1); // assign at 400 ms
    EXPECT_EQ (engine->calls, (std::vector<juce::String> { "select" }));
    clock.advance (100); // route at 500
    EXPECT_EQ (engine->calls.back(), "prepare Guide");
    clock.advance (400); // press at 900
    EXPECT_EQ (engine->calls.back(), "press Guide");
    // The marker file exists while a press is in progress.
    EXPECT_TRUE (window->vocAlignCaptureMarkerFile().existsAsFile());
    clock.advance (400); // next lane at 1300
    EXPECT_EQ (engine->calls.back(), "prepare Dub 1");
    clock.advance (400); // Dub pressed at 1700, finished
    EXPECT_EQ (engine->calls.back(), "select");
    EXPECT_TRUE (window->getLogCopy().contains ("VocAlign Capture sequence finished."));
    EXPECT_EQ (window->getBusyText(), "VocAlign is open. Match, then Commit in Live.");

    // Two more seconds let the pending settle steps run; the marker goes with them.
    clock.advance (2000); // both settle steps ran: the marker is gone
    EXPECT_FALSE (window->vocAlignCaptureMarkerFile().existsAsFile());
    const auto t = trace();
    EXPECT_TRUE (t.contains ("timing: paint=400 selection=100 settle=400 betweenLanes=400 (defaults)")) << t;
    // The summary's newline becomes ", " and the following two spaces are kept, giving three
    // spaces before the second name.
    EXPECT_TRUE (t.contains ("parameters: Capture Guide,   Capture Dub")) << t;
    EXPECT_TRUE (t.contains ("press Capture Guide attempt 1 at ")) << t;
    EXPECT_TRUE (t.contains ("returned Capture Dub assigned | OCR clicked 'Capture Dub'")) << t;
    EXPECT_EQ (traceCount ("settled Capture Dub attempt 1"), 1) << t;
}

// No guide results are scripted, so each guide press is unavailable: presses fall at 900, 1300,
// 1700, 2100 and 2500, five within 900+4*400 ms.
TEST_F (CaptureChain, GuideUnavailableFiveTimesGoesOnWithTheDubAndRepeatsNoTraceLine)
{
    engine->dubResults = { { CaptureResult::assigned, "" } };
    Access::open (*window);
    clock.advance (900 + 4 * 400);
    EXPECT_EQ (engine->presses(), 5);
    clock.advance (100 + 400); // fallback after selectionMs, press after settleMs
    EXPECT_EQ (engine->calls.back(), "select");
    // Five identical unavailable results give one trace line, not five.
    EXPECT_EQ (traceCount ("returned Capture Guide unavailable | no Capture control"), 1);
    EXPECT_TRUE (window->getLogCopy().contains ("Could not trigger Capture Guide from VocAlign's controls."));
    // A failed Guide leads only to a log line; the last align error stays empty.
    EXPECT_TRUE (window->getLastAlignError().text.isEmpty());
}

// One assigned Guide press plus five unavailable Dub presses makes six, after which the tagged
// capture error goes to the log.
TEST_F (CaptureChain, DubUnavailableEndsWithTheCaptureError)
{
    engine->guideResults = { { CaptureResult::assigned, "" } };
    Access::open (*window);
    clock.advance (10000);
    EXPECT_EQ (engine->presses(), 6);
    EXPECT_TRUE (window->getLogCopy().contains ("[VOCALIGN-CAPTURE]")) << window->getLogCopy();
}

// The Guide press at 900 is assigned and the Dub press at 1700 returns dialog, which stops the
// chain; five more seconds produce no further press.
TEST_F (CaptureChain, DialogStopsTheChainAndPendingStepsGoStale)
{
    engine->guideResults = { { CaptureResult::assigned, "" } };
    engine->dubResults = { { CaptureResult::dialog, "VocAlign opened a blocking import or sample-rate dialog." } };
    const int before = window->getEditorSessionGeneration();
    Access::open (*window);
    clock.advance (1700);
    EXPECT_EQ (engine->presses(), 2);
    EXPECT_EQ (window->getEditorSessionGeneration(), before + 2);
    EXPECT_TRUE (window->getLogCopy().contains ("[VOCALIGN-DIALOG]")) << window->getLogCopy();
    EXPECT_TRUE (window->getLogCopy().contains ("Stopped VocAlign capture because a File Import dialog opened."));
    clock.advance (5000);
    EXPECT_EQ (engine->presses(), 2);
}

// With nothing scripted, Guide retries every 400 ms, so 1300 ms gives two presses. Closing the
// editor stops the presses, but the marker stays until its settle step runs.
TEST_F (CaptureChain, ClosingTheWindowDuringRetriesStopsTheChainButTheMarkerSettles)
{
    Access::open (*window);
    clock.advance (900 + 400); // two Guide presses
    EXPECT_EQ (engine->presses(), 2);
    window->getPluginEditorWindow()->closeButtonPressed();
    clock.advance (400);
    EXPECT_EQ (engine->presses(), 2);
    EXPECT_TRUE (window->vocAlignCaptureMarkerFile().existsAsFile());
    clock.advance (2000);
    EXPECT_FALSE (window->vocAlignCaptureMarkerFile().existsAsFile());
}

// A marker left by an earlier run makes the next open skip both presses, delete the marker and ask
// for manual Capture; the open after that presses both lanes again.
TEST_F (CaptureChain, AMarkerFromAnEarlierRunSkipsThePressesOnce)
{
    const auto marker = window->vocAlignCaptureMarkerFile();
    marker.getParentDirectory().createDirectory();
    // Written in the same "<control> attempt <n> at <time>" form that the skip message quotes
    // back.
    marker.replaceWithText ("Capture Dub attempt 2 at 2026-12-14T10:00:00.000Z");
    Access::open (*window);
    clock.advance (5000);
    EXPECT_EQ (engine->calls, (std::vector<juce::String> { "select" }));
    EXPECT_FALSE (marker.existsAsFile());
    EXPECT_TRUE (trace().contains ("previous press did not finish (Capture Dub attempt 2 at 2026-12-14T10:00:00.000Z); automatic Capture skipped for this Align"));
    EXPECT_EQ (window->getBusyText(), "VocAlign is open. Press Capture Guide and Capture Dub in VocAlign, then Match.");

    engine->guideResults = { { CaptureResult::assigned, "" } };
    engine->dubResults = { { CaptureResult::assigned, "" } };
    Access::open (*window);
    clock.advance (5000);
    EXPECT_EQ (engine->presses(), 2);
}

// The first Guide result is unavailable and the second assigned, so Guide is pressed twice; the
// failed direct set-up comes first and three dubs follow.
TEST_F (CaptureChain, VocAlign7CapturesEachDubInTurn)
{
    engine->va7 = true;
    engine->dubs = 3;
    engine->guideResults = { { CaptureResult::unavailable, "VocAlign 7 Guide: pressed Capture" }, { CaptureResult::assigned, "VocAlign 7 Guide: assigned 'Guide (1)'" } };
    engine->dubResults = { { CaptureResult::assigned, "" }, { CaptureResult::assigned, "" }, { CaptureResult::assigned, "" } };
    Access::open (*window);
    clock.advance (5000);
    const std::vector<juce::String> expected { "select", "direct", "prepare Guide", "press Guide", "press Guide", "prepare Dub 1", "press Dub 1",
                                               "prepare Dub 2", "press Dub 2", "prepare Dub 3", "press Dub 3", "select" };
    EXPECT_EQ (engine->calls, expected);
    // Only the first Guide attempt is traced as a press; the VocAlign 7 retry is not.
    EXPECT_EQ (traceCount ("press Capture Guide attempt"), 1); // retries of VocAlign 7 are not traced as presses
    EXPECT_TRUE (trace().contains ("VocAlign 7 session data not used in ")) << trace();
    EXPECT_TRUE (window->getLogCopy().contains ("VocAlign Capture sequence finished."));
}

// When setUpRolesDirectly succeeds, no lane is prepared or pressed.
TEST_F (CaptureChain, VocAlign7DirectSetUpPressesNothing)
{
    engine->va7 = true;
    engine->directSetUp = true;
    Access::open (*window);
    clock.advance (5000);
    EXPECT_EQ (engine->calls, (std::vector<juce::String> { "select", "direct" }));
    EXPECT_TRUE (window->getLogCopy().contains ("VocAlign 7 set up from its session data: VocAlign holds the Guide and 1 Dub(s)."));
    EXPECT_TRUE (trace().contains ("VocAlign 7 session data set up the tracks in ")) << trace();
}

// Guide is never assigned. The advance is sized as the first press at 900 ms, then 400 further
// steps of 50 ms, plus 1000 ms to spare; the chain gives up after 401 presses.
TEST_F (CaptureChain, VocAlign7GuideEndsAfter401Presses)
{
    engine->va7 = true;
    Access::open (*window);
    clock.advance (900 + 400 * 50 + 1000);
    EXPECT_EQ (engine->presses(), 401);
    EXPECT_TRUE (window->getLogCopy().contains ("[VOCALIGN-CAPTURE]")) << window->getLogCopy();
}

// editorPaintMs of 1000 replaces the 400 ms default at this open, so the first select comes at
// 1000 ms instead of 400 ms.
TEST_F (CaptureChain, TimingFileIsReadAtEveryOpen)
{
    const auto file = home.path().getChildFile ("Music/Zarn/capture-timing.json");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText (R"({"editorPaintMs":1000})"));
    Access::open (*window);
    EXPECT_EQ (window->getCaptureTiming().editorPaintMs, 1000);
    clock.advance (999);
    EXPECT_TRUE (engine->calls.empty());
    clock.advance (1);
    EXPECT_EQ (engine->calls.size(), 1u);
}
