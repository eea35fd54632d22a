// The controller's EDIT session as Live's quitting, the quit question and the auto-quit rule
// see it, with a real EDIT session in the built test editor.

#include "app/MainWindow.h"
#include "app/ControllerTestOptions.h"

#include "EditSessionTestSupport.h"
#include "platform/LiveProcessWatch.h"
#include "platform/LoopbackUdp.h"
#include "platform/X11Windows.h"
#include "support/QuestionBoxDriver.h"
#include "support/RegionTestSupport.h"
#include "support/TestSupport.h"
#include "ui/ErrorPresenter.h"

#include <gtest/gtest.h>

// Drives a real MainWindow holding a real EDIT session in the built test editor, to check how
// Live's presence, the quit question and the auto-quit rule treat that session. The access struct
// writes the window's private flags (awaiting Live, finalising, connected, ALIGN uncertain) and
// reaches its operation gate, so tests can stage an in-flight change without running one.
// EditController builds the window on a manual clock with loopback receivers and a counting quit
// callback, then installs an EDIT module; tests call openSession and, where needed, leaseExpires,
// then advance the clock and dispatch messages so timed checks run. LiveStandIn gives the process
// watch a child whose command line reads as Live.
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
    // Bash's exec -a replaces argv[0], so the sleeping child runs for up to 60 s under a command
    // line beginning "Ableton Live". The loop below polls up to 500 times at 10 ms, about 5 s, and
    // gives up at once if the start failed.
    LiveStandIn()
    {
        started = process.start (juce::StringArray { "/bin/bash", "-c", "exec -a \"Ableton Live 12 Suite\" sleep 60" }, 0);
        // The watch reads a process's command line once, when it first lists it: wait until
        // the shell has become "Live" before any check can list it.
        for (int i = 0; i < 500 && started && ! renamed(); ++i)
            juce::Thread::sleep (10);
    }
    // Killing the child here means a failed assertion never leaves it running into the next test.
    ~LiveStandIn() { quit(); }

    // Waits up to 5000 ms after the kill so the child is gone before the next Live check lists
    // processes. A second call after the child has ended does nothing.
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
    // Looks for a child of this test process whose command line, as the watch itself reads it,
    // already starts with the Live name.
    static bool renamed()
    {
        // This process's id as text, to compare with each entry's parent-id field.
        const auto me = juce::String (static_cast<int> (::getpid()));
        for (auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
        {
            // Taking the text after the last ")" skips the command name, which may hold spaces or
            // brackets. For "1234 (bash) S 999 ..." the fields become "S", "999", ..., so
            // fields[1] is the parent id.
            const auto fields = juce::StringArray::fromTokens (
                entry.getChildFile ("stat").loadFileAsString().fromLastOccurrenceOf (")", false, false).trim(), " ", "");
            if (fields.size() > 1 && fields[1] == me
                && juce::String (zarn::platform::LiveProcessWatch::commandLineOf (entry.getFileName().getIntValue())).startsWith ("Ableton Live"))
                return true;
        }
        // False until the rename shows; the constructor sleeps and asks again.
        return false;
    }

    juce::ChildProcess process;
};

struct EditController
{
    EditController()
    {
        // Points the controller at the temporary home, the two receivers' ports and the manual
        // clock, so timers fire only when a test advances the clock.
        auto options = zarn::test::controllerTestOptions (home.path(), pushSink.port(), leaseSink.port(), clock);
        // Replaces the real quit with a counter, so tests read how often the application would
        // have quit.
        options.quitApplication = [this] { ++quits; };
        window = std::make_unique<MainWindow> ("Zarn", options);
        // The module shares the window's clock and the scoped region name, and takes the shared
        // region as at startup before it is installed.
        auto module = std::make_unique<zarnedit::EditModule> (clock, regionName.get());
        module->adoptSharedRegionAtStartup();
        Access::setEditModule (*window, std::move (module));
    }

    // The window goes first, and leftover posted messages run while the clock, receivers and home
    // still exist.
    ~EditController()
    {
        window.reset();
        zarn::test::dispatchPendingMessages();
    }

    // Writes 24000 frames in 2 channels at 48000 Hz, 24-bit (half a second), matching clipLength
    // and channelCount in the spec; clipStart 48000 puts the clip one second in. A failed ASSERT
    // returns only from this helper, not from the calling test.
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
        // Waits up to 5 s for the lease to bind its port before a claim can be sent.
        auto& lease = window->getDeviceLease();
        ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return lease.listeningPort() > 0; }, 5000));
        // The count taken before sending lets the wait below see this claim rather than earlier
        // traffic.
        const auto before = lease.packetsHandled();
        // The reply port is the fixture's lease receiver, so the lease's answers land in the
        // test's own socket.
        auto json = juce::String ("{\"type\":\"claim\",\"owner\":\"device-1\",\"protocol\":1,\"runtimeId\":\"example.zarn.runtime\","
                                  "\"launcherId\":\"example.zarn.m4l.launcher\",\"replyPort\":")
                    + juce::String (leaseSink.port()) + "}";
        ASSERT_TRUE (zarn::platform::sendLoopbackDatagram (lease.listeningPort(), json.toRawUTF8(), json.getNumBytesAsUTF8()));
        ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return lease.packetsHandled() > before; }, 5000));
        zarn::test::dispatchPendingMessages();
        // With no further packets, 6000 ms on the manual clock is enough for the lease to lapse,
        // as the assertion shows. The same advance also passes several 2 s Live checks.
        clock.advance (6000);
        zarn::test::dispatchPendingMessages();
        ASSERT_EQ (lease.getState().stage, DeviceLease::expired);
    }

    LiveStandIn live;
    zarn::test::TemporaryHome home;
    zarn::test::ScopedRegionName regionName;
    zarn::platform::ManualClock clock;
    zarn::platform::LoopbackUdpReceiver pushSink, leaseSink;
    int quits = 0;
    std::unique_ptr<MainWindow> window;
};

// The leading newline makes a match start at the beginning of a log line.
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
    // 2000 ms reaches the next periodic Live check, which now finds no Live.
    c.clock.advance (2000);
    zarn::test::dispatchPendingMessages();
    EXPECT_FALSE (c.window->getEditModule()->hasSession());
    EXPECT_TRUE (c.window->getLogCopy().contains (liveQuitLine));
    // The quit came from the auto-quit rule, without the quit question.
    EXPECT_FALSE (c.window->isEditQuitQuestionShown());
    EXPECT_EQ (c.quits, 1);

    // Nothing more to close.
    c.window->checkLiveProcess();
    // First and last index equal means the line was logged once: a repeat check with no session
    // logs nothing.
    EXPECT_EQ (c.window->getLogCopy().indexOf (liveQuitLine), c.window->getLogCopy().lastIndexOf (liveQuitLine));
}

// Live runs but no device has connected, then Live quits; both the connection line and the ALIGN
// stage follow the watch.
TEST (MainWindowEdit, TheLiveWatchMovesTheConnectionLineAndTheAlignStage)
{
    if (zarn::platform::abletonLiveIsRunning())
        GTEST_SKIP() << "a process named like Live runs on this machine";
    EditController c;
    ASSERT_TRUE (c.live.started);
    const auto line = [&] { return c.window->getMainView().getConnectionLabel().getText(); };
    const auto stage = [&] { return c.window->getLastAlignActivity().status; };

    // The first check runs as the construction's posted job.
    zarn::test::dispatchPendingMessages();
    EXPECT_EQ (line(), "Add the Zarn device");
    EXPECT_EQ (stage(), "Waiting for the Zarn device");

    c.live.quit();
    c.clock.advance (2000);
    zarn::test::dispatchPendingMessages();
    EXPECT_EQ (line(), "Ableton Live is not open");
    EXPECT_EQ (stage(), "Waiting for Ableton Live");
}

// Live is gone before the session opens, so a bare check would close it; each case stages one
// reason to keep it.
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
              // The loop resets the three flags after each case but never finishes this gate, so
              // this case sits last.
              ASSERT_TRUE (Access::gate (w).begin (clipreplacement::Operation::aligning, "r", id, error)) << error;
          } },
    };
    EditController c;
    c.live.quit();
    c.openSession();
    // Each case is checked on its own, with the previous case's flags cleared first.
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

namespace questionbox = zarn::test::questionbox;

// requestQuit returns false while it waits on the question, and true when it quits at once.
TEST (MainWindowEdit, QuittingWithAnOpenSessionAsksFirst)
{
    EditController c;
    c.openSession();

    // Asked; "Keep Editing" keeps everything, and the next request asks again.
    EXPECT_FALSE (c.window->requestQuit());
    auto* box = questionbox::showingBox();
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), "Quit Zarn?");
    EXPECT_TRUE (c.window->isEditQuitQuestionShown());
    ASSERT_TRUE (questionbox::answer (questionbox::button ("Keep Editing")));
    EXPECT_FALSE (c.window->isEditQuitQuestionShown());
    EXPECT_EQ (c.quits, 0);
    EXPECT_TRUE (c.window->getEditModule()->hasSession());

    EXPECT_FALSE (c.window->requestQuit());
    ASSERT_NE (questionbox::showingBox(), nullptr);

    // A second quit while the question shows quits at once.
    EXPECT_TRUE (c.window->requestQuit());
    EXPECT_EQ (c.quits, 1);
    // Dismissing the still-open box afterwards adds no second quit.
    ASSERT_TRUE (questionbox::answer (questionbox::escapeKey()));
    EXPECT_EQ (c.quits, 1);
}

// Only the "Quit and Discard" press quits; Return and Escape count as keeping the session.
TEST (MainWindowEdit, OnlyQuitAndDiscardQuits)
{
    // The real box, pressed as a person would: the platform's own box answers the second
    // button, Escape and closing alike, and its first button with 1.
    const struct Case
    {
        questionbox::Press press;
        bool quits;
    } cases[] = {
        { questionbox::button ("Keep Editing"), false },
        { questionbox::button ("Quit and Discard"), true },
        { questionbox::returnKey(), false },
        { questionbox::escapeKey(), false },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (questionbox::name (k.press));
        // A fresh controller per case, so one answer cannot leave a quit count or an open box for
        // the next.
        EditController c;
        c.openSession();
        EXPECT_FALSE (c.window->requestQuit());
        ASSERT_TRUE (questionbox::answer (k.press));
        EXPECT_EQ (c.quits, k.quits ? 1 : 0);
        // After "Quit and Discard" the window still reports the question shown; the session is
        // open in every case when the answer returns.
        EXPECT_EQ (c.window->isEditQuitQuestionShown(), k.quits);
        EXPECT_TRUE (c.window->getEditModule()->hasSession());
    }
}

// Each arrange runs after the box appears, as if the bridge started work meanwhile. Finalising and
// a busy gate refuse the quit with a menu line and no ALIGN error; awaiting Live still quits but
// records an error.
TEST (MainWindowEdit, QuitAndDiscardMeetsTheQuitRefusalsThatAroseWhileTheBoxWasUp)
{
    // The bridge keeps working while the question shows; the answer meets what it left.
    const struct Case
    {
        const char* name;
        std::function<void (MainWindow&)> arrange;
        bool quits;
        juce::String menuLine, error;
    } cases[] = {
        { "replacement being finalised", [] (MainWindow& w) { Access::setFinalising (w, true); }, false,
          "ALIGN is finishing a change in Live. Quit when it is done.", {} },
        { "operation gate busy", [] (MainWindow& w)
          {
              juce::String id, error;
              ASSERT_TRUE (Access::gate (w).begin (clipreplacement::Operation::aligning, "r", id, error)) << error;
          },
          false, "ALIGN is busy. Quit when the current step is done.", {} },
        { "replacement awaits Live", [] (MainWindow& w) { Access::setAwaitingLive (w, true); }, true, {},
          "ALIGN is waiting for Live. Audio was kept; quitting now is safe. Restart Zarn to continue." },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        EditController c;
        c.openSession();
        EXPECT_FALSE (c.window->requestQuit());
        ASSERT_NE (questionbox::showingBox(), nullptr);
        k.arrange (*c.window);
        ASSERT_TRUE (questionbox::answer (questionbox::button ("Quit and Discard")));
        EXPECT_EQ (c.quits, k.quits ? 1 : 0);
        // An empty expected error means no ALIGN error text is recorded at all.
        EXPECT_EQ (c.window->getLastAlignError().text, k.error.isEmpty() ? juce::String() : ui::copy::presentError (k.error));
        if (k.quits)
            continue;
        EXPECT_EQ (c.window->getMenuLine(), k.menuLine);

        // Refused: the next quit, once nothing is in flight, asks again.
        Access::setFinalising (*c.window, false);
        Access::gate (*c.window).finish ({});
        EXPECT_FALSE (c.window->requestQuit());
        ASSERT_NE (questionbox::showingBox(), nullptr);
        ASSERT_TRUE (questionbox::answer (questionbox::button ("Keep Editing")));
        EXPECT_EQ (c.quits, 0);
    }
}

// A refusal is checked before the question: with finalising set, no box shows and only the menu
// line explains why.
TEST (MainWindowEdit, RefusalsComeBeforeTheEditQuestion)
{
    EditController c;
    c.openSession();
    Access::setFinalising (*c.window, true);
    EXPECT_FALSE (c.window->requestQuit());
    EXPECT_EQ (questionbox::showingBox (200), nullptr);
    EXPECT_EQ (c.window->getMenuLine(), "ALIGN is finishing a change in Live. Quit when it is done.");
}

namespace
{
namespace x11 = zarn::platform::x11;

// Zero when the component has no peer, that is, it is not on the desktop; otherwise the native
// handle is the X window id.
x11::WindowId windowIdOf (juce::Component& window)
{
    auto* peer = window.getPeer();
    return peer == nullptr ? 0 : static_cast<x11::WindowId> (reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle()));
}

/** Which of the windows holds the X input focus (there is no window manager to stack them). */
juce::Component* focused (std::initializer_list<juce::Component*> windows)
{
    // Runs the message loop 150 ms so focus changes already asked for have landed before reading.
    // Null entries and windows without a peer are skipped; null means none of them has focus.
    zarn::test::runMessageLoopFor (150);
    for (auto* w : windows)
        if (w != nullptr && windowIdOf (*w) != 0 && x11::hasFocus (windowIdOf (*w)))
            return w;
    return nullptr;
}

// The EDIT editor window is found by a title ending in "Zarn EDIT"; null while no editor is open.
juce::Component* editEditorWindow()
{
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* w = juce::TopLevelWindow::getTopLevelWindow (i); w != nullptr && w->getName().endsWith ("Zarn EDIT"))
            return w;
    return nullptr;
}
} // namespace

// Before each activation another window takes the focus; activatePreferredWindow must bring the
// EDIT editor, else the diagnostics window, else the main window.
TEST (MainWindowEdit, ActivationBringsTheEditEditorElseDiagnosticsElseTheMainWindowForward)
{
    EditController c;
    auto& window = *c.window;
    // Another application's window, which has the focus before each activation.
    juce::DocumentWindow other ("Other application", juce::Colours::grey, 0);
    other.setBounds (0, 0, 300, 200);
    other.addToDesktop();
    other.setVisible (true);
    const auto activateAfterOther = [&]
    {
        // Focusing a window that is not yet viewable would fail, so this waits up to 2 s for it.
        // An ASSERT in this lambda returns only from the lambda.
        zarn::test::runMessageLoopUntil ([&] { return windowIdOf (other) != 0 && x11::isViewable (windowIdOf (other)); }, 2000);
        x11::raiseAndFocus (windowIdOf (other));
        ASSERT_EQ (focused ({ &window, window.getDiagnosticsWindow(), editEditorWindow(), &other }), &other);
        window.activatePreferredWindow();
    };

    window.showHelperWindow();
    activateAfterOther();
    EXPECT_EQ (focused ({ &window, &other }), &window);

    window.showDiagnosticsWindow();
    activateAfterOther();
    EXPECT_EQ (focused ({ &window, window.getDiagnosticsWindow(), &other }), window.getDiagnosticsWindow());

    c.openSession();
    juce::String text;
    ASSERT_TRUE (window.getEditModule()->openEditor (text)) << text;
    ASSERT_NE (editEditorWindow(), nullptr);
    activateAfterOther();
    EXPECT_EQ (focused ({ &window, window.getDiagnosticsWindow(), editEditorWindow(), &other }), editEditorWindow());

    // Without a window of ours to show, activation changes nothing.
    window.getEditModule()->closeSession();
    window.closeDiagnosticsWindow();
    // Hides the main window, leaving no window of ours for activation to bring forward.
    window.closeButtonPressed();
    EXPECT_FALSE (window.getEditModule()->focusEditor());
    activateAfterOther();
    EXPECT_FALSE (window.isVisible());
    EXPECT_EQ (focused ({ &window, &other }), &other);
}

// With an EDIT session open, and in some cases a replacement awaiting Live, each plug-in request
// must be refused, logged under its code, and leave searches, scans and the EDIT default
// untouched.
TEST (MainWindowEdit, PlugInRequestsAreRefusedWhileEditOrAReplacementIsOpen)
{
    const juce::String pending = "Integration change rejected while ALIGN recovery is pending.";
    const struct Case
    {
        const char* code;
        bool awaitingLive; // else only the EDIT session is open
        std::function<void (MainWindow&)> request;
        juce::String sentence, logged;
    } cases[] = {
        { "ARA-EDITOR-SEARCH-BUSY", false, [] (MainWindow& w) { w.requestAraEditorSearch(); },
          "Close the EDIT session and finish the current work, then search again.", "The ARA editor search is idle-only." },
        { "ARA-EDITOR-ADD-BUSY", false, [] (MainWindow& w) { w.requestAddAraEditor (zarn::test::ara::editorBundle()); },
          "Close the EDIT session and finish the current work, then add the editor.", "Adding an ARA editor is idle-only." },
        { "PLUGIN-LOCATION-BUSY", true, [] (MainWindow& w) { w.requestPluginLocation ("vocalign-7"); },
          pending, "Custom plugin location changes are settings mutations and are idle-only." },
        { "PLUGIN-AUTOMATIC-BUSY", true, [] (MainWindow& w) { w.useAutomaticPluginLocation ("vocalign-7"); },
          pending, "Automatic-location reset is idle-only." },
        { "EDIT-DEFAULT-BUSY", true, [] (MainWindow& w) { w.setEditDefault ("melodyne"); },
          pending, "EDIT editor selection is idle-only." },
    };
    EditController c;
    c.openSession();
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.code);
        auto& window = *c.window;
        // Records a pending ALIGN result, which makes the request fail with the recovery-pending
        // sentence.
        if (k.awaitingLive)
            window.awaitLiveResult (MainWindow::ReplacementWorkflow::align, "op-1", "device-1");
        const auto editDefault = window.getPluginScanner().getDefaultIntegration (zarn::platform::ModuleId::edit);
        k.request (window);
        zarn::test::dispatchPendingMessages();
        EXPECT_TRUE (window.getLogCopy().endsWith ("\n[" + juce::String (k.code) + "] " + k.logged));
        // Codes starting with "EDIT" record into the EDIT error, the others into the ALIGN error.
        const auto& recorded = juce::String (k.code).startsWith ("EDIT") ? window.getLastEditError() : window.getLastAlignError();
        EXPECT_EQ (recorded.text, ui::copy::presentError (k.sentence));
        EXPECT_FALSE (window.isEditorSearchBusy());
        EXPECT_FALSE (window.isDiscoveryPassRunning()) << "nothing was searched, added or rescanned";
        EXPECT_EQ (window.getPluginScanner().getDefaultIntegration (zarn::platform::ModuleId::edit), editDefault);
        // Releases the awaited result in every case, so a case without one starts from the same
        // state.
        window.releaseAwaitedResult (MainWindow::ReplacementWorkflow::align, "op-1");
    }
}

// Auto-quit is allowed only with no session open and no uncertain ALIGN recovery; each case lets
// the lease expire first, so only those two inputs differ.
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
