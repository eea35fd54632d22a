// "align" through the controller with the built test aligner: the request stages nothing
// itself, so the test stages the Guide and Dub where the session keeps them; the job opens
// the aligner's editor on the message thread while the request waits on a worker.

#include "AlignerCandidate.h"
#include "app/MainWindow.h"
#include "app/ControllerTestOptions.h"

#include "ara/TestHost.h"
#include "platform/LoopbackUdp.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <future>

using zarn::platform::CompatibilityStatus;
using zarn::platform::IntegrationState;
namespace ta = zarn::test::ara;

namespace
{
constexpr double rate = 48000.0;
constexpr int takeLength = 96000;
const juce::String opened = "VocAlign opened with the Live Guide and Dub.";

bridge::ClipAssignment clip (const juce::String& name, int track)
{
    bridge::ClipAssignment c;
    c.name = name;
    c.track = "Track " + juce::String (track);
    c.trackIndex = track;
    c.lengthBeats = 4.0;
    c.filePath = "/live/" + name + ".wav";
    c.lifecycleId = "life-1";
    c.sampleRate = rate;
    return c;
}

bridge::CommandRequest alignRequest (const juce::String& id)
{
    bridge::CommandRequest r;
    r.cmd = "align";
    r.id = id;
    r.sessionId = "s-1";
    return r;
}

class AlignWithAligner : public ::testing::Test
{
public:
    void SetUp() override
    {
        auto options = zarn::test::controllerTestOptions (home.path(), pushSink.port(), leaseSink.port(), clock);
        options.quitApplication = [this] { ++quits; };
        window = std::make_unique<MainWindow> ("Zarn", options);

        description = ta::describe (format, ta::alignerBundle());
        ASSERT_NE (description, nullptr);
        juce::String error;
        ASSERT_TRUE (window->getAlignEngine()->selectIntegration (zarn::test::proAlignerCandidate (*description), error)) << error;

        session.sessionId = "s-1";
        session.hasGuide = session.hasDub = true;
        session.sampleRate = rate;
        session.bitDepth = 24;
        session.guide = clip ("Guide", 1);
        session.dub = clip ("Dub", 2);
        ASSERT_TRUE (window->sessionGuideFile (session).getParentDirectory().createDirectory());
        const auto take = ta::makeTake (takeLength, rate);
        ta::writeWav (window->sessionGuideFile (session), take, rate, 2);
        ta::writeWav (window->sessionDubFile (session), ta::delayed (take, 480), rate, 2);
    }

    void TearDown() override
    {
        window.reset();
        zarn::test::dispatchPendingMessages();
    }

    /** The request on a worker thread, as the bridge runs it. */
    std::future<bridge::CommandResponse> alignOnWorker (const juce::String& id)
    {
        return std::async (std::launch::async, [this, id] { return window->handleLiveBridgeAction (alignRequest (id), session); });
    }

    static bool ready (std::future<bridge::CommandResponse>& f) { return f.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }

    zarn::test::TemporaryHome home;
    zarn::platform::ManualClock clock;
    zarn::platform::LoopbackUdpReceiver pushSink, leaseSink;
    int quits = 0;
    std::unique_ptr<MainWindow> window;
    juce::VST3PluginFormat format;
    std::unique_ptr<juce::PluginDescription> description;
    bridge::LiveSession session;
};
} // namespace

TEST_F (AlignWithAligner, AlignOpensTheEditorAndRefusesASecondAlignMeanwhile)
{
    auto first = alignOnWorker ("req-1");
    ASSERT_TRUE (zarn::test::waitUntil ([&] { return window->getOperationGate().isBusy(); }, 5000));

    // The first job is queued on this thread; a second request meets the busy gate.
    const auto second = window->handleLiveBridgeAction (alignRequest ("req-2"), session);
    EXPECT_FALSE (second.ok);
    EXPECT_EQ (second.error, "ALIGN is busy. Wait for the current operation to finish, then press Align again.");

    ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return ready (first); }, 30000));
    const auto reply = first.get();
    EXPECT_TRUE (reply.ok) << reply.error;
    EXPECT_EQ (reply.message, opened);
    EXPECT_FALSE (reply.operationId.isEmpty());
    EXPECT_FALSE (window->getOperationGate().isBusy()) << "the gate is held only until the editor shows";

    ASSERT_NE (window->getPluginEditorWindow(), nullptr);
    EXPECT_TRUE (window->isPluginEditorVisible());
    EXPECT_EQ (&window->getPluginEditorWindow()->getInstance(), window->getAlignEngine()->getEditorInstance());
    EXPECT_TRUE (window->getLogCopy().contains ("\n\nOpened plugin UI at 48000 Hz.\nARA editor view: ")) << window->getLogCopy();

    // On the message thread the job runs at once; the window is reused.
    auto* shown = window->getPluginEditorWindow();
    const auto again = window->handleLiveBridgeAction (alignRequest ("req-3"), session);
    EXPECT_TRUE (again.ok) << again.error;
    EXPECT_EQ (window->getPluginEditorWindow(), shown);
    EXPECT_FALSE (window->getOperationGate().isBusy());
}

TEST_F (AlignWithAligner, AJobReachedLateStillOpensTheEditorAndFreesTheGate)
{
    window->setAlignActionLimits ({ 200 });
    auto request = alignOnWorker ("req-late");

    // This thread does not run the message loop until the worker has given up.
    const auto reply = request.get();
    EXPECT_FALSE (reply.ok);
    EXPECT_EQ (reply.error, "ALIGN could not open VocAlign in time. Restart Zarn, then press Align again.");
    EXPECT_TRUE (window->getOperationGate().isBusy()) << "the job was not withdrawn";
    EXPECT_EQ (window->getPluginEditorWindow(), nullptr);

    ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return ! window->getOperationGate().isBusy(); }, 30000));
    EXPECT_TRUE (window->isPluginEditorVisible());
    EXPECT_EQ (quits, 0);

    // The gate is free for the next Align.
    window->setAlignActionLimits ({ 30000 });
    auto next = alignOnWorker ("req-next");
    ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return ready (next); }, 30000));
    EXPECT_TRUE (next.get().ok);
}
