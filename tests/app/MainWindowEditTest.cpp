// The controller's EDIT session as Live's quitting, the quit question and the auto-quit rule
// see it, with a real EDIT session in the built test editor.

#include "app/MainWindow.h"
#include "app/ControllerTestOptions.h"

#include "EditSessionTestSupport.h"
#include "platform/LiveProcessWatch.h"
#include "platform/LoopbackUdp.h"
#include "support/RegionTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

struct MainWindowEditTestAccess
{
    static void setEditModule (MainWindow& w, std::unique_ptr<zarnedit::EditModule> m) { w.editModule = std::move (m); }
    static void setAwaitingLive (MainWindow& w, bool b) { w.replacementAwaitingLive = b; }
    static void setFinalising (MainWindow& w, bool b) { w.replacementBeingFinalised = b; }
    static void setLiveConnected (MainWindow& w, bool b) { w.liveConnected = b; }
    static void setAlignUncertain (MainWindow& w, bool b) { w.alignRecoveryUncertain = b; }
    static clipreplacement::OperationGate& gate (MainWindow& w) { return w.operationGate; }
};

namespace
{
using Access = MainWindowEditTestAccess;

/** A real child process whose command line names Live, so that the Live check finds it. */
class LiveStandIn
{
public:
    LiveStandIn()
    {
        started = process.start (juce::StringArray { "/bin/bash", "-c", "exec -a \"Ableton Live 12 Suite\" sleep 60" }, 0);
        // The watch reads a process's command line once, when it first lists it: wait until
        // the shell has become "Live" before any check can list it.
        for (int i = 0; i < 500 && started && ! renamed(); ++i)
            juce::Thread::sleep (10);
    }
    ~LiveStandIn() { quit(); }

    void quit()
    {
        if (process.isRunning())
        {
            process.kill();
            process.waitForProcessToFinish (5000);
        }
    }

    bool started = false;

private:
    static bool renamed()
    {
        const auto me = juce::String (static_cast<int> (::getpid()));
        for (auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
        {
            const auto fields = juce::StringArray::fromTokens (
                entry.getChildFile ("stat").loadFileAsString().fromLastOccurrenceOf (")", false, false).trim(), " ", "");
            if (fields.size() > 1 && fields[1] == me
                && juce::String (zarn::platform::LiveProcessWatch::commandLineOf (entry.getFileName().getIntValue())).startsWith ("Ableton Live"))
                return true;
        }
        return false;
    }

    juce::ChildProcess process;
};

struct EditController
{
    EditController()
    {
        auto options = zarn::test::controllerTestOptions (home.path(), pushSink.port(), leaseSink.port(), clock);
        options.quitApplication = [this] { ++quits; };
        window = std::make_unique<MainWindow> ("Zarn", options);
        window->setEditQuitQuestion ([this] (std::function<void (int)> answered)
                                     {
                                         ++questions;
                                         answer = std::move (answered);
                                     });
        auto module = std::make_unique<zarnedit::EditModule> (clock, regionName.get());
        module->adoptSharedRegionAtStartup();
        Access::setEditModule (*window, std::move (module));
    }

    ~EditController()
    {
        window.reset();
        zarn::test::dispatchPendingMessages();
    }

    void openSession()
    {
        const auto clip = home.path().getChildFile ("prepared.wav");
        zarn::test::edit::writeWav (clip, zarn::test::edit::makeClip (24000, 2), 48000.0, 24);
        zarnedit::EditModule::SessionSpec spec;
        spec.preparedFile = clip;
        spec.editorFile = zarn::test::ara::editorBundle();
        spec.clipStart = 48000;
        spec.clipLength = 24000;
        spec.sampleRate = 48000.0;
        spec.channelCount = 2;
        juce::String error;
        ASSERT_TRUE (window->getEditModule()->startSession (spec, error)) << error;
    }

    /** A device claims the lease, then falls silent until the lease has expired. */
    void leaseExpires()
    {
        auto& lease = window->getDeviceLease();
        ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return lease.listeningPort() > 0; }, 5000));
        const auto before = lease.packetsHandled();
        auto json = juce::String ("{\"type\":\"claim\",\"owner\":\"device-1\",\"protocol\":1,\"runtimeId\":\"example.zarn.runtime\","
                                  "\"launcherId\":\"example.zarn.m4l.launcher\",\"replyPort\":")
                    + juce::String (leaseSink.port()) + "}";
        ASSERT_TRUE (zarn::platform::sendLoopbackDatagram (lease.listeningPort(), json.toRawUTF8(), json.getNumBytesAsUTF8()));
        ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return lease.packetsHandled() > before; }, 5000));
        zarn::test::dispatchPendingMessages();
        clock.advance (6000);
        zarn::test::dispatchPendingMessages();
        ASSERT_EQ (lease.getState().stage, DeviceLease::expired);
    }

    LiveStandIn live;
    zarn::test::TemporaryHome home;
    zarn::test::ScopedRegionName regionName;
    zarn::platform::ManualClock clock;
    zarn::platform::LoopbackUdpReceiver pushSink, leaseSink;
    int quits = 0, questions = 0;
    std::function<void (int)> answer;
    std::unique_ptr<MainWindow> window;
};

const juce::String liveQuitLine = "\n[EDIT] Ableton Live quit with a clip open in EDIT; closing the session.";
} // namespace

TEST (MainWindowEdit, LiveQuittingClosesTheEditSessionAndLetsTheApplicationQuit)
{
    if (zarn::platform::abletonLiveIsRunning())
        GTEST_SKIP() << "a process named like Live runs on this machine";
    EditController c;
    ASSERT_TRUE (c.live.started);
    c.openSession();
    // Live runs: the checks every 2 s leave the session alone, and it keeps the application.
    c.leaseExpires();
    EXPECT_TRUE (c.window->getEditModule()->hasSession());
    EXPECT_FALSE (c.window->canAutoQuit());
    EXPECT_EQ (c.quits, 0);

    // Live quits: the next check closes the session, and the application quits by itself.
    c.live.quit();
    c.clock.advance (2000);
    zarn::test::dispatchPendingMessages();
    EXPECT_FALSE (c.window->getEditModule()->hasSession());
    EXPECT_TRUE (c.window->getLogCopy().contains (liveQuitLine));
    EXPECT_FALSE (c.window->isEditQuitQuestionShown());
    EXPECT_EQ (c.quits, 1);

    // Nothing more to close.
    c.window->checkLiveProcess();
    EXPECT_EQ (c.window->getLogCopy().indexOf (liveQuitLine), c.window->getLogCopy().lastIndexOf (liveQuitLine));
}

TEST (MainWindowEdit, TheLiveCheckLeavesTheSessionOpenWhileAChangeIsInFlightOrTheDeviceIsConnected)
{
    if (zarn::platform::abletonLiveIsRunning())
        GTEST_SKIP() << "a process named like Live runs on this machine";
    struct Case
    {
        const char* name;
        std::function<void (MainWindow&)> arrange;
    } cases[] = {
        { "replacement awaits Live", [] (MainWindow& w) { Access::setAwaitingLive (w, true); } },
        { "replacement being finalised", [] (MainWindow& w) { Access::setFinalising (w, true); } },
        { "device connected", [] (MainWindow& w) { Access::setLiveConnected (w, true); } },
        { "operation gate busy", [] (MainWindow& w)
          {
              juce::String id, error;
              ASSERT_TRUE (Access::gate (w).begin (clipreplacement::Operation::aligning, "r", id, error)) << error;
          } },
    };
    EditController c;
    c.live.quit();
    c.openSession();
    for (auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        k.arrange (*c.window);
        c.window->checkLiveProcess();
        EXPECT_TRUE (c.window->getEditModule()->hasSession());
        EXPECT_FALSE (c.window->getLogCopy().contains (liveQuitLine));
        Access::setAwaitingLive (*c.window, false);
        Access::setFinalising (*c.window, false);
        Access::setLiveConnected (*c.window, false);
    }
}

TEST (MainWindowEdit, QuittingWithAnOpenSessionAsksFirst)
{
    EditController c;
    c.openSession();

    // Asked; "Keep Editing" keeps everything, and the next request asks again.
    EXPECT_FALSE (c.window->requestQuit());
    EXPECT_EQ (c.questions, 1);
    EXPECT_TRUE (c.window->isEditQuitQuestionShown());
    EXPECT_EQ (c.quits, 0);
    c.answer (0);
    EXPECT_FALSE (c.window->isEditQuitQuestionShown());
    EXPECT_EQ (c.quits, 0);
    EXPECT_TRUE (c.window->getEditModule()->hasSession());

    EXPECT_FALSE (c.window->requestQuit());
    EXPECT_EQ (c.questions, 2);

    // A second quit while the question shows quits at once.
    EXPECT_TRUE (c.window->requestQuit());
    EXPECT_EQ (c.quits, 1);
    EXPECT_EQ (c.questions, 2);
}

TEST (MainWindowEdit, QuitAndDiscardQuits)
{
    EditController c;
    c.openSession();
    EXPECT_FALSE (c.window->requestQuit());
    c.answer (1);
    EXPECT_EQ (c.quits, 1);
}

TEST (MainWindowEdit, RefusalsComeBeforeTheEditQuestion)
{
    EditController c;
    c.openSession();
    Access::setFinalising (*c.window, true);
    EXPECT_FALSE (c.window->requestQuit());
    EXPECT_EQ (c.questions, 0);
    EXPECT_EQ (c.window->getMenuLine(), "ALIGN is finishing a change in Live. Quit when it is done.");
}

TEST (MainWindowEdit, AnOpenSessionKeepsTheApplicationFromQuittingByItself)
{
    struct Case
    {
        const char* name;
        bool session;
        bool uncertain;
        bool canQuit;
    } cases[] = {
        { "no session", false, false, true },
        { "session open", true, false, false },
        { "no session, ALIGN uncertain", false, true, false },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        EditController c;
        if (k.session)
            c.openSession();
        Access::setAlignUncertain (*c.window, k.uncertain);
        c.leaseExpires();
        EXPECT_EQ (c.window->canAutoQuit(), k.canQuit);
    }
}
