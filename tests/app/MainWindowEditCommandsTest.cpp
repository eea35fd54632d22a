// The device's EDIT commands through the controller: real requests answered on a worker
// thread while the test's thread runs the message loop, a real EDIT module with the built
// test editor, real WAV clips, the recovery record on disk, pushes on a real UDP port and
// short injected limits.

#include "EditCommandsTestSupport.h"

// Each text is run through clipGainLinearFromDisplay, which turns a dB display string into a
// linear amplitude gain and reports through its out-parameter whether the value was cut down to
// the limit; texts it cannot read give unity gain, not an error.
TEST (MainWindowEditCommands, ClipGainFromTheDisplayIsBoundedAtLivesLargestGain)
{
    // The expected ceiling is 10^(maxClipGainDb / 20), because 0.05 is 1/20 for amplitude
    // decibels. The "24 dB" case expects this value without a clamp, and "+24.5 dB" expects it
    // with one, so the limit in these expectations sits at 24 dB, about 15.849.
    const auto top = static_cast<float> (std::pow (10.0, MainWindow::maxClipGainDb * 0.05));
    struct Case
    {
        const char* text;
        float gain;
        bool clamped;
    };
    // Worked values: -6 dB is 10^(-0.3) ≈ 0.50119, and +6.0 dB is 10^(0.3) ≈ 1.99526, with "DB" in
    // capitals. -100 dB is 10^(-5), within the 1e-4 tolerance of 0. "-inf dB", empty text and
    // "loud" all fall back to 1.0 and are not flagged as clamped.
    const Case cases[] = {
        { "-6 dB", 0.50119f, false },   { "0 dB", 1.0f, false },        { "-100 dB", 0.0f, false },
        { "-inf dB", 1.0f, false },     { "", 1.0f, false },            { "loud", 1.0f, false },
        { "+6.0 DB", 1.99526f, false }, { "24 dB", top, false },        { "+200 dB", top, true },
        { "+24.5 dB", top, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // The flag is reset for every case, so a true left over from the case before cannot make a
        // later case pass.
        bool clamped = false;
        EXPECT_NEAR (MainWindow::clipGainLinearFromDisplay (c.text, &clamped), c.gain, 1.0e-4f);
        EXPECT_EQ (clamped, c.clamped);
    }

    // A run of digits that reads as infinity is clamped too, never infinite.
    bool clamped = false;
    // Four hundred nines overflow a double to infinity. The expectations below require that the
    // function clamps even this value to the ceiling and flags it, so no infinite gain reaches the
    // clip.
    const auto gain = MainWindow::clipGainLinearFromDisplay (juce::String::repeatedString ("9", 400) + " dB", &clamped);
    EXPECT_TRUE (std::isfinite (gain));
    EXPECT_NEAR (gain, top, 1.0e-4f);
    EXPECT_TRUE (clamped);
}

// One EDIT session runs its whole life from device requests: select a clip, open the editor,
// switch the Bridge dry and engaged, close, and then have an engage refused because no session is
// left.
TEST (MainWindowEditCommands, ASessionOpensEngagesAndClosesFromTheDevice)
{
    EditCommandsController c;
    ASSERT_NE (c.window->getEditModule(), nullptr);

    // The arguments are the request id, the command, the clip file, track 2, start beat 8, length
    // 2 beats, and a hook that edits the JSON. "+200 dB" forces the gain clamp that the spec and
    // log checks below expect.
    const auto reply = c.ask (requestJson ("sel-1", "editSelectClip", c.clipFile, 2, 8, 2,
                                           [] (juce::DynamicObject& o) { o.setProperty ("gainDisplay", "+200 dB"); }));
    ASSERT_TRUE (reply.ok) << reply.error;
    EXPECT_EQ (reply.message, "EDIT session ready with " + c.editor.name + ". Bridge engaged.");
    EXPECT_EQ (reply.state, "engaged");
    EXPECT_EQ (reply.clipName, "Vox take");
    EXPECT_EQ (reply.trackIndex, 2);
    EXPECT_EQ (reply.startBeats, 8.0);
    EXPECT_EQ (reply.id, "sel-1");
    EXPECT_EQ (reply.helperVersion, zarn::product::version);

    auto* module = c.window->getEditModule();
    EXPECT_TRUE (module->hasSession());

    // Opening the editor has to reuse the session that was just selected. Its working folder is
    // keyed by the set, the device and the selecting request's id "sel-1".
    const auto opened = c.ask (requestJson ("o-1", "editOpenEditor"));
    ASSERT_TRUE (opened.ok) << opened.error;
    EXPECT_EQ (opened.message, "Editor open. Bridge engaged.");
    EXPECT_EQ (opened.state, "engaged");
    EXPECT_TRUE (module->isEditorOpen());
    const auto folder = c.window->getWorkingFolders().getEditSessionFolder ("set-1", "device-1", "sel-1");
    EXPECT_EQ (module->getWorkingDirectory(), folder);
    EXPECT_EQ (module->getSpec().preparedFile, folder.getChildFile ("prepared.wav"));
    EXPECT_EQ (module->getSpec().clipStart, 192000); // beat 8 at 120 bpm and 48 kHz
    // Two beats at 120 bpm take one second, which is 48000 samples at 48 kHz.
    EXPECT_EQ (module->getSpec().clipLength, 48000);
    EXPECT_NEAR (module->getSpec().clipGain, std::pow (10.0, MainWindow::maxClipGainDb * 0.05), 1.0e-3);
    EXPECT_TRUE (c.window->getLogCopy().contains ("above Live's largest clip gain"));

    // An explicit "on": false switches the Bridge dry. The next engage carries no "on" property
    // and is expected to bring it back to engaged.
    auto off = c.ask (requestJson ("e-1", "editEngage", {}, 2, 8, 2, [] (juce::DynamicObject& o) { o.setProperty ("on", false); }));
    EXPECT_TRUE (off.ok);
    EXPECT_EQ (off.message, "EDIT Bridge dry.");
    EXPECT_EQ (off.state, "dry");
    auto toggled = c.ask (requestJson ("e-2", "editEngage"));
    EXPECT_EQ (toggled.message, "EDIT Bridge engaged.");
    EXPECT_EQ (toggled.state, "engaged");

    const auto closed = c.ask (requestJson ("x-1", "editCloseSession"));
    EXPECT_TRUE (closed.ok);
    EXPECT_EQ (closed.message, "EDIT session closed.");
    EXPECT_FALSE (module->hasSession());

    // Once the session is closed, engaging has nothing to act on and is refused with the
    // device-facing sentence.
    const auto engage = c.ask (requestJson ("e-3", "editEngage"));
    EXPECT_FALSE (engage.ok);
    EXPECT_EQ (engage.error, "Edit a clip before engaging the Bridge.");
}

// A second selection that fails must leave the first session as it was: its working folder and the
// commit output folder inside it are compared before and after.
TEST (MainWindowEditCommands, ARefusedClipLeavesTheOpenSessionsFoldersAlone)
{
    EditCommandsController c;
    ASSERT_TRUE (c.select().ok);
    auto* module = c.window->getEditModule();
    const auto folder = module->getWorkingDirectory();

    // Refused after its folder is known: the snapshot of a missing file, then a clip that is
    // ALIGN's Guide would be refused too; neither repoints the running session.
    const auto refused = c.ask (requestJson ("sel-2", "editSelectClip", c.home.path().getChildFile ("gone.wav"), 4, 16));
    EXPECT_FALSE (refused.ok);
    EXPECT_EQ (refused.error, "EDIT could not snapshot the selected clip. Consolidate the clip in Live, then try again.");
    EXPECT_TRUE (module->hasSession());
    // The working directory and the commit folder are checked together, so a refusal that had
    // already moved either one to the "sel-2" folder would show here.
    EXPECT_EQ (module->getWorkingDirectory(), folder);
    EXPECT_EQ (module->getCommitController().outputFolder, folder.getChildFile ("committed"));
}

// A named pipe posing as a WAV clip has to be refused from its file type alone. A read from a pipe
// with no writer would block, and it must not take the place of the next real selection.
TEST (MainWindowEditCommands, AClipFileThatIsAFifoIsRefusedAtOnceAndTheNextClipIsTaken)
{
    EditCommandsController c;
    const auto fifo = c.clipFile.getSiblingFile ("pipe.wav");
    // mkfifo with mode 0600 creates the pipe next to the real clip. Opening it for reading would
    // wait until some writer opens it.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    // On a thread of its own: a read that blocked would otherwise hang the test.
    struct Answer
    {
        std::atomic<bool> done { false };
        bridge::CommandResponse reply;
    };
    // The answer lives in a shared_ptr held by the thread, so it stays valid even if the test
    // returns before the thread finishes.
    auto answer = std::make_shared<Answer>();
    const auto request = parse (requestJson ("sel-fifo", "editSelectClip", fifo, 2, 8));
    // The worker thread is detached, not joined, so a reader stuck on the pipe cannot hang the
    // test itself. The fallback below still waits for the thread to end.
    std::thread ([answer, request, window = c.window.get()]
    {
        answer->reply = window->handleEditBridgeAction (request);
        answer->done = true;
    }).detach();
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const bool answered = zarn::test::runMessageLoopUntil ([&] { return answer->done.load(); }, 5000);
    if (! answered)
    {
        // Let the blocked reader see the end of the FIFO, so the thread ends.
        const int writer = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close (writer);
        // After the writer has opened and closed the pipe, the test waits up to 30 s so the thread
        // finishes before the controller it points to is destroyed. Only then is the failure
        // reported.
        zarn::test::runMessageLoopUntil ([&] { return answer->done.load(); }, 30000);
        FAIL() << "the FIFO held the request";
    }
    // An answer in under 2 s shows that the refusal came from the file-type check, not from any
    // read limit running out.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 2000.0) << "refused without waiting for any limit";
    EXPECT_FALSE (answer->reply.ok);
    EXPECT_EQ (answer->reply.error, "EDIT could not snapshot the selected clip. Consolidate the clip in Live, then try again.");
    EXPECT_TRUE (c.window->getLogCopy().contains ("\nEDIT: clip snapshot failed: the source is not a regular file"));

    // Selecting the real clip afterwards must succeed, so the refused pipe left no busy state
    // behind.
    const auto next = c.select();
    EXPECT_TRUE (next.ok) << next.error;
}

// A clip read that never returns has to be answered at its limit. Its late result must not
// overwrite a newer snapshot or leave a file behind, and a quit has to cut the wait short.
TEST (MainWindowEditCommands, ASnapshotThatNeverReturnsIsAnsweredAtItsLimitNeverLandsAndNeverHoldsTheQuit)
{
    // A 500 ms read limit keeps the first timeout short. The limit is raised later for the quit
    // case.
    MainWindow::EditCommandLimits limits;
    limits.readClipMs = 500;
    EditCommandsController c (limits);

    // Live's file on a share that stopped answering: the next copy returns only when the test
    // lets it, and then writes another clip than Live's.
    struct Stall
    {
        std::atomic<bool> next { false };
        juce::WaitableEvent entered { true }, release { true }; // manual reset: every waiter sees them
        std::atomic<int> left { 0 };
    };
    auto stall = std::make_shared<Stall>();
    c.window->setEditSnapshotImport ([stall] (const juce::File& source, const juce::File& destination, juce::int64 start,
                                              juce::int64 count, double rate, juce::String* reason)
    {
        // exchange(false) arms exactly one stall: only the import after next is set blocks, and
        // every other call goes through the real WorkingFolders import.
        if (! stall->next.exchange (false))
            return WorkingFolders::importAudioFile (source, destination, start, count, rate, reason);
        // entered tells the test that the copy has been reached. release then holds the copy until
        // the test lets it go.
        stall->entered.signal();
        stall->release.wait();
        // The late copy writes a different clip from Live's, so if it landed in the session's
        // file, the byte comparison below would catch it.
        writeWav (destination, makeClip (4800, 2, 9), kRate, 24);
        // left counts stalled copies that have finished. The checks further down expect 1 after
        // the first release and 2 after the second.
        ++stall->left;
        return true;
    });

    // Asked on a thread of its own, as a bridge worker asks; the test's thread runs the loop.
    struct Answer
    {
        std::atomic<bool> done { false };
        bridge::CommandResponse reply;
    };
    // Each call resets entered, arms one stall, and sends editSelectClip from a detached thread,
    // in the same way a bridge worker would, while the test's thread keeps the message loop
    // running.
    const auto askStalled = [&] (const juce::String& id)
    {
        stall->entered.reset();
        stall->next = true;
        auto answer = std::make_shared<Answer>();
        std::thread ([answer, request = parse (requestJson (id, "editSelectClip", c.clipFile)), window = c.window.get()]
        {
            answer->reply = window->handleEditBridgeAction (request);
            answer->done = true;
        }).detach();
        return answer;
    };
    const auto snapshotSentence = "EDIT could not snapshot the selected clip. Consolidate the clip in Live, then try again.";

    const auto start = juce::Time::getMillisecondCounterHiRes();
    auto answer = askStalled ("sel-1");
    ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return answer->done.load(); }, 20000)) << "the read held the worker";
    // Waiting at least 450 ms shows the answer came from the 500 ms limit, with 50 ms allowed for
    // timer slack, and not from an early failure.
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - start, 450.0);
    ASSERT_TRUE (stall->entered.wait (10000)) << "the copy was reached";
    EXPECT_FALSE (answer->reply.ok);
    EXPECT_EQ (answer->reply.error, snapshotSentence);
    EXPECT_TRUE (c.window->getLogCopy().contains ("\nEDIT: clip snapshot failed: the read of Live's file did not finish within 500 ms"));
    // A timed-out snapshot leaves no session open.
    EXPECT_FALSE (c.window->getEditModule()->hasSession());

    // The device asks again with the same request (the same folder) while the read still
    // hangs: taken. The late read then ends and must not replace the session's snapshot.
    ASSERT_TRUE (c.select (2, 8, "sel-1").ok);
    // The retry uses the same ids, so it resolves to the same session folder where the stalled
    // read is still pending.
    const auto folder = c.window->getWorkingFolders().getEditSessionFolder ("set-1", "device-1", "sel-1");
    const auto prepared = folder.getChildFile ("prepared.wav");
    ASSERT_EQ (c.window->getEditModule()->getSpec().preparedFile, prepared);
    juce::MemoryBlock snapshot;
    // These are the bytes of the retry's good snapshot. They are compared after the stalled copy
    // has been released.
    ASSERT_TRUE (prepared.loadFileAsData (snapshot));
    stall->release.signal();
    ASSERT_TRUE (zarn::test::waitUntil ([&]
    {
        // The late copy has finished and the folder holds exactly one file, prepared.wav. That
        // means the late snapshot's own output was removed, not kept next to the good one.
        return stall->left.load() == 1 && folder.getNumberOfChildFiles (juce::File::findFiles) == 1;
    }, 10000)) << "the late snapshot is deleted";
    juce::MemoryBlock after;
    ASSERT_TRUE (prepared.loadFileAsData (after));
    EXPECT_TRUE (after == snapshot);

    // Through the bridge's own worker, which the bridge's stop joins: a quit stops the wait
    // long before its limit, so neither the stop nor shutdown waits for the read.
    stall->release.reset();
    // A 120 s limit means only the quit can end this wait. The shutdown timing below expects well
    // under 20 s.
    limits.readClipMs = 120000;
    c.window->setEditCommandLimits (limits);
    auto& lease = c.window->getDeviceLease();
    // Both the lease's UDP port and the bridge's TCP port have to be listening before the claim
    // and the request can be sent.
    ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return lease.listeningPort() > 0 && c.window->getLiveBridgeServer().tcpPort() > 0; }, 5000));
    // The claim names device-1 as owner and gives the lease sink as its reply port. The runtime
    // and launcher ids are the ones the request below repeats.
    const auto claim = "{\"type\":\"claim\",\"owner\":\"device-1\",\"protocol\":1,\"runtimeId\":\"example.zarn.runtime\","
                       "\"launcherId\":\"example.zarn.m4l.launcher\",\"replyPort\":" + juce::String (c.leaseSink.port()) + "}";
    const auto handled = lease.packetsHandled();
    ASSERT_TRUE (zarn::platform::sendLoopbackDatagram (lease.listeningPort(), claim.toRawUTF8(), claim.getNumBytesAsUTF8()));
    // The request is sent only after the lease has handled the claim, so it is not raced ahead of
    // the ownership it relies on.
    ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return lease.packetsHandled() > handled; }, 5000));
    // Apart from the clip fields, the request carries the runtime and launcher ids from the claim
    // and the server's current helper lifecycle id.
    const auto line = requestJson ("sel-3", "editSelectClip", c.clipFile, 2, 8, 2, [&] (juce::DynamicObject& o)
    {
        o.setProperty ("runtimeId", "example.zarn.runtime");
        o.setProperty ("launcherId", "example.zarn.m4l.launcher");
        o.setProperty ("runtimeLifecycleId", c.window->getLiveBridgeServer().getHelperLifecycleId());
    });
    stall->entered.reset();
    stall->next = true;
    // std::async with launch::async runs the TCP exchange on its own thread. Its 60 s timeout is
    // far above the 20 s the test allows, so a quit that waited for the read would show up as a
    // timing failure.
    auto device = std::async (std::launch::async, [port = c.window->getLiveBridgeServer().tcpPort(), text = line.toStdString() + "\n"]
    {
        return zarn::test::bridgeserver::tcpExchange (port, { { text } }, false, 60000);
    });
    // wait(0) polls the event without blocking, so the message loop keeps turning until the
    // stalled copy has been entered.
    ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return stall->entered.wait (0); }, 20000)) << c.window->getLogCopy();
    const auto quitting = juce::Time::getMillisecondCounterHiRes();
    // Shutdown is timed from here. The bridge's stop joins its worker, so this stays short only if
    // the quit stops the clip read's wait.
    c.window->shutdown();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - quitting, 20000.0);
    // get() blocks until the exchange ends. The server must have closed the connection after
    // sending the snapshot refusal.
    const auto exchange = device.get();
    EXPECT_TRUE (exchange.closedByServer);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - quitting, 20000.0);
    EXPECT_EQ (bridge::parseJson (juce::String (exchange.reply))["error"].toString(), snapshotSentence) << exchange.reply;
    EXPECT_TRUE (c.window->getLogCopy().contains ("\nEDIT: clip snapshot failed: the read of Live's file was stopped, Zarn is quitting"));

    // The read left behind ends (its snapshot deleted) before the test's folders go.
    stall->release.signal();
    const auto quitFolder = c.window->getWorkingFolders().getEditSessionFolder ("set-1", "device-1", "sel-3");
    EXPECT_TRUE (zarn::test::waitUntil ([&]
    {
        return stall->left.load() == 2 && quitFolder.getNumberOfChildFiles (juce::File::findFiles) == 0;
    }, 10000));
}

// Two worker threads keep reading shared session state while the message thread opens and closes
// EDIT sessions and clears ALIGN. The loops run only until stop is set.
TEST (MainWindowEditCommands, WorkersReadTheSessionsWhileTheMessageThreadReplacesThem)
{
    // "commit" and EDIT commands on bridge workers read the ALIGN key, the last finished
    // request and the EDIT session while the message thread opens and closes EDIT sessions and
    // clears the ALIGN session. Under ThreadSanitizer any of them read without its lock shows.
    EditCommandsController c;
    // An ALIGN session with both Guide and Dub pointing at the test clip, which has never been
    // aligned, so every Commit below is refused.
    bridge::LiveSession align;
    align.sessionId = "align-1";
    align.hasGuide = align.hasDub = true;
    align.sampleRate = kRate;
    for (auto* clip : { &align.guide, &align.dub })
    {
        clip->filePath = c.clipFile.getFullPathName();
        clip->lifecycleId = "life-1";
        clip->lengthBeats = 2;
    }
    align.dub.trackIndex = 5;

    std::atomic<bool> stop { false };
    // wrong counts Commit replies other than the expected refusal. It must stay 0.
    std::atomic<int> commits { 0 }, edits { 0 }, wrong { 0 };
    std::thread committer ([&]
    {
        for (int i = 0; ! stop.load(); ++i)
        {
            bridge::CommandRequest r;
            r.cmd = "commit";
            r.id = "commit-" + juce::String (i);
            r.sessionId = align.sessionId;
            r.lifecycleId = "device-1";
            const auto reply = c.window->handleLiveBridgeAction (r, align);
            // Never aligned: every Commit is refused before anything is prepared.
            if (reply.ok || ! reply.error.startsWith ("Press ALIGN for these clips before Commit."))
                ++wrong;
            ++commits;
            // Every refusal is logged, and the log is published on the message thread: a
            // pace that leaves it time for the session jobs.
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
    });
    std::thread editWorker ([&]
    {
        // The engage request is parsed once outside the loop, so the loop only calls into the
        // controller.
        const auto engage = parse (requestJson ("e", "editEngage", {}, 2, 8, 2, [] (juce::DynamicObject& o) { o.setProperty ("on", true); }));
        bridge::CommandRequest setDub;
        setDub.cmd = "setDub";
        setDub.clip.trackIndex = 2;
        setDub.clip.startBeats = 8;
        setDub.clip.lengthBeats = 2;
        while (! stop.load())
        {
            // The reply is ignored, because only the concurrent reads matter here. An engage
            // without a session is refused anyway.
            c.window->handleEditBridgeAction (engage);
            juce::String error;
            // sessionEditAllowed reads the EDIT session and the holds, just as the session edit
            // check of an ALIGN command would.
            Access::sessionEditAllowed (*c.window, setDub, error);
            ++edits;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    bridge::CommandRequest clear;
    clear.cmd = "clearDub";
    clear.id = "clear";
    clear.sessionId = align.sessionId;
    int opened = 0;
    // Four rounds on the message thread: open a session, clear ALIGN through a clearDub update
    // with an empty session, let queued jobs run for 20 ms, then close the EDIT session.
    for (int round = 0; round < 4; ++round)
    {
        opened += c.select (2, 8, "sel-" + juce::String (round)).ok ? 1 : 0;
        c.window->handleLiveSessionUpdate (clear, bridge::LiveSession());
        zarn::test::runMessageLoopFor (20);
        c.ask (requestJson ("x-" + juce::String (round), "editCloseSession"));
    }
    // Both workers must get past 20 iterations, with a 10 s cap, so the reads overlap the session
    // changes above. The loop's return value is not checked.
    zarn::test::runMessageLoopUntil ([&] { return commits.load() > 20 && edits.load() > 20; }, 10000);
    stop = true;
    // Both threads are joined before the checks, so the counters are final and no worker outlives
    // the controller.
    committer.join();
    editWorker.join();

    EXPECT_GT (opened, 0);
    EXPECT_GT (commits.load(), 0);
    EXPECT_GT (edits.load(), 0);
    EXPECT_EQ (wrong.load(), 0);
    EXPECT_TRUE (c.window->getLogCopy().contains ("\r\nCommit refused: these clips have not been aligned."));
}

// An ALIGN session edit that points at the clip now open in EDIT, by its id or by its position, is
// refused.
TEST (MainWindowEditCommands, AnAlignEditOfTheClipInEditIsRefused)
{
    EditCommandsController c;
    ASSERT_TRUE (c.select (2, 8).ok); // clip id "clip-2-8"
    struct Case
    {
        const char* name;
        int track;
        const char* clipId;
        double start;
        bool refused;
    };
    // On track 2, a different id 0.04 beat from beat 8 still counts as the EDIT clip, but 0.06
    // beat away does not, so the position tolerance lies between the two. A matching id counts on
    // its own track even 12 beats away, but not on track 3.
    const Case cases[] = {
        { "0.04 beat later with another id", 2, "other", 8.04, true },
        { "its id far from its start", 2, "clip-2-8", 20.0, true },
        { "0.06 beat later with another id", 2, "other", 8.06, false },
        { "its id on another track", 3, "clip-2-8", 8.0, false },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        bridge::CommandRequest edit;
        edit.cmd = "setDub";
        edit.clip.trackIndex = k.track;
        edit.clip.clipId = k.clipId;
        edit.clip.startBeats = k.start;
        edit.clip.lengthBeats = 1;
        juce::String error;
        EXPECT_EQ (Access::sessionEditAllowed (*c.window, edit, error), ! k.refused);
        EXPECT_EQ (error, k.refused ? juce::String ("This clip is already in EDIT. Close EDIT or pick another clip.") : juce::String());
    }
}

// The cases run in order, and each arrange step builds on the one before it, so a guard earlier in
// the list is tested while any later one could also fire.
TEST (MainWindowEditCommands, GuardsRefuseInTheirOrder)
{
    EditCommandsController c;
    struct Case
    {
        const char* name;
        std::function<void()> arrange;
        juce::String json;
        juce::String error;
    };
    // held is the path of the EDIT recovery record. The cases below write it, corrupt it and
    // delete it in turn.
    const auto held = c.window->editRecoveryFile();
    // The "held clip" case clears the ALIGN latch first and then holds track 2 from beat 8 for 4
    // beats, so a selection at 11.9 overlaps it. The "unreadable" case replaces the record with
    // "{" and blocks even a clip on track 5. The latch case deletes the record first, so only the
    // latch can refuse.
    const Case cases[] = {
        { "no Bridge", [] {}, requestJson ("a", "editSelectClip", c.clipFile, 2, 8, 2, [] (juce::DynamicObject& o) { o.removeProperty ("editBridgeCount"); }),
          "Add Zarn EDIT Bridge to the selected track, then try again." },
        { "two Bridges", [] {}, requestJson ("b", "editSelectClip", c.clipFile, 2, 8, 2, [] (juce::DynamicObject& o) { o.setProperty ("editBridgeCount", 2); }),
          "Remove duplicate EDIT Bridges. Keep exactly one Bridge on the selected track." },
        { "unknown", [] {}, requestJson ("c", "editFrobnicate"), "Unknown EDIT command." },
        { "ALIGN uncertain", [&] { Access::setAlignUncertain (*c.window, true); }, requestJson ("d", "editCloseSession"),
          "ALIGN recovery is uncertain. Restart Zarn before starting EDIT work." },
        { "held clip", [&] { Access::setAlignUncertain (*c.window, false); writeHeldRecord (held, 2, 8, 4); },
          requestJson ("e", "editSelectClip", c.clipFile, 2, 11.9, 2),
          "A change to this clip didn't finish. Check it in Live, then clear it in Diagnostics." },
        { "unreadable record", [&] { held.replaceWithText ("{"); }, requestJson ("f", "editSelectClip", c.clipFile, 5, 40, 2),
          "A record couldn't be read, so no clip can be changed. See Diagnostics." },
        { "latch", [&] { held.deleteFile(); Access::setEditUncertain (*c.window, true); }, requestJson ("g", "editSelectClip", c.clipFile, 7, 0, 2),
          "A change didn't finish and couldn't be recorded, so no clip can be changed. See Diagnostics." },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        k.arrange();
        const auto reply = c.ask (k.json);
        EXPECT_FALSE (reply.ok);
        EXPECT_EQ (reply.error, k.error);
    }
    // The EDIT latch is cleared, so the warped and gate checks below meet no earlier guard.
    Access::setEditUncertain (*c.window, false);

    // A warped preparation in flight refuses session work, but never a close.
    ASSERT_TRUE (Access::warped (*c.window).begin ("warp-1", "req-warp", 1).accepted);
    const auto busy = c.ask (requestJson ("w", "editOpenEditor"));
    EXPECT_EQ (busy.error, "Finish the current warped EDIT preparation before starting EDIT work.");
    EXPECT_EQ (busy.warpedPhase, "consolidate-dispatched");
    EXPECT_TRUE (c.ask (requestJson ("x", "editCloseSession")).ok);
    ASSERT_TRUE (Access::warped (*c.window).cancelBeforeDispatch ("warp-1", 1));

    // The gate outranks everything but the results, which it lets through.
    juce::String operationId, error;
    // While the gate holds an ALIGN operation, even a close is refused. An editCommitResult gets
    // through the gate and fails later because no such operation is in flight.
    ASSERT_TRUE (Access::gate (*c.window).begin (clipreplacement::Operation::aligning, "align-1", operationId, error));
    EXPECT_EQ (c.ask (requestJson ("h", "editCloseSession")).error, "Finish the current ALIGN operation before starting EDIT work.");
    const auto result = c.ask (c.resultJson ("i", "editCommitResult", "nope", {}, false));
    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.error, notInFlight);
    Access::gate (*c.window).finish (operationId);
}

// With a 20 ms limit the device gets a timeout answer, but the session start keeps running on the
// message loop and opens within 60 s.
TEST (MainWindowEditCommands, ASessionStartPastItsLimitAnswersTimedOutAndStillOpens)
{
    MainWindow::EditCommandLimits limits;
    limits.selectClipMs = 20;
    EditCommandsController c (limits);
    const auto reply = c.ask (requestJson ("sel-1", "editSelectClip", c.clipFile), false);
    EXPECT_FALSE (reply.ok);
    EXPECT_EQ (reply.error, "EDIT timed out waiting for the runtime.");
    zarn::test::runMessageLoopUntil ([&] { return c.window->getEditModule()->hasSession(); }, 60000);
    EXPECT_TRUE (c.window->getEditModule()->hasSession());
}

TEST (MainWindowEditCommands, HoldsBlockTheClipsTheyCoverForEditAndAlignAlike)
{
    EditCommandsController c;
    writeHeldRecord (c.window->editRecoveryFile(), 2, 8, 4);
    struct Case
    {
        int track;
        double start, length;
        bool blocked;
    };
    // The record written with 2, 8, 4 holds track 2 from beat 8 to 12. A clip from 11.9 to 14
    // overlaps its end and one from 6 to 8.5 overlaps its start, so both are blocked. A clip
    // starting at 12 is not, so the end is exclusive, and track 3 is never covered.
    const Case cases[] = { { 2, 11.9, 2.1, true }, { 2, 12, 4, false }, { 3, 8, 4, false }, { 2, 6, 2.5, true } };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (juce::String (k.track) + " " + juce::String (k.start));
        EXPECT_EQ (c.window->editHoldBlocksClip (k.track, k.start, k.length), k.blocked);

        // The ALIGN session edit of the same clip.
        bridge::CommandRequest edit;
        edit.cmd = "setDub";
        edit.clip.trackIndex = k.track;
        edit.clip.startBeats = k.start;
        edit.clip.lengthBeats = k.length;
        juce::String error;
        // The same clip, offered as an ALIGN Dub edit, gets the same verdict, and when blocked,
        // the same sentence as EDIT.
        EXPECT_EQ (Access::sessionEditAllowed (*c.window, edit, error), ! k.blocked);
        if (k.blocked)
        {
            EXPECT_EQ (error, "A change to this clip didn't finish. Check it in Live, then clear it in Diagnostics.");
        }
    }
    // An existing hold counts as an uncertain EDIT result, and the log points the owner to the
    // Diagnostics command that clears it.
    EXPECT_TRUE (c.window->hasUncertainEditResult());
    EXPECT_TRUE (c.window->getLogCopy().contains ("Diagnostics > Clear unfinished changes"));
}

TEST (MainWindowEditCommands, ReleasingHoldsAsksThenMovesTheRecordsAside)
{
    namespace questionbox = zarn::test::questionbox;
    EditCommandsController c;
    const auto record = c.window->editRecoveryFile();
    writeHeldRecord (record, 2, 8, 4);

    // The real box, pressed as a person would: "Cancel", Return and Escape keep every hold.
    for (const auto& press : { questionbox::button ("Cancel"), questionbox::returnKey(), questionbox::escapeKey() })
    {
        SCOPED_TRACE (questionbox::name (press));
        c.window->requestReleaseEditHolds();
        auto* box = questionbox::showingBox();
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (box->getName(), "Clear unfinished changes?");
        EXPECT_TRUE (questionbox::messageOf (*box).startsWith ("These changes didn't finish:\n\n- Commit didn't finish"));
        EXPECT_TRUE (questionbox::messageOf (*box).endsWith ("then clear them so Zarn can change them again."));
        ASSERT_TRUE (questionbox::answer (press));
        EXPECT_TRUE (record.existsAsFile());
        EXPECT_TRUE (c.window->editHoldBlocksClip (2, 8, 4));
    }

    // "Clear" while a replacement awaits Live: an error status, nothing moved.
    Access::setAwaiting (*c.window, true, "x");
    c.window->requestReleaseEditHolds();
    ASSERT_TRUE (questionbox::answer (questionbox::button ("Clear")));
    EXPECT_TRUE (record.existsAsFile());
    EXPECT_EQ (c.window->getLastAlignError().text, "An operation is running. Let it finish, then clear unfinished changes.");
    Access::setAwaiting (*c.window, false, {});

    c.window->requestReleaseEditHolds();
    ASSERT_TRUE (questionbox::answer (questionbox::button ("Clear")));
    EXPECT_FALSE (record.existsAsFile());
    EXPECT_FALSE (c.window->editHoldBlocksClip (2, 8, 4));
    // Released records are moved into the EDIT folder's "discarded" subfolder, and the log names
    // that path.
    EXPECT_TRUE (c.window->getLogCopy().contains ("EDIT: held clips released by the owner. Records moved to "
                                                  + c.window->getWorkingFolders().getEditFolder().getChildFile ("discarded").getFullPathName()));

    // Only the run's latch: one line for it, and "(none)" moved.
    Access::setEditUncertain (*c.window, true);
    c.window->requestReleaseEditHolds();
    auto* box = questionbox::showingBox();
    ASSERT_NE (box, nullptr);
    EXPECT_TRUE (questionbox::messageOf (*box).contains ("\n- An EDIT result in this session could not be recorded"));
    ASSERT_TRUE (questionbox::answer (questionbox::button ("Clear")));
    EXPECT_FALSE (c.window->hasUncertainEditResult());
    EXPECT_TRUE (c.window->getLogCopy().contains ("Records moved to (none). No audio was deleted."));
}

// Each case builds a fresh controller and changes what is held while the box is showing. "Clear"
// then has to release nothing and show the new list, and a second "Clear" on that list releases
// everything, latches included.
TEST (MainWindowEditCommands, ClearReleasesOnlyWhatTheBoxShowed)
{
    namespace questionbox = zarn::test::questionbox;
    // Each changes what is held while the box is up, as a bridge worker would.
    const struct Case
    {
        const char* name;
        std::function<void (MainWindow&)> change;
        juce::String shownNext;
    } cases[] = {
        { "a record set aside for another clip appears", [] (MainWindow& w)
          { writeHeldRecord (w.getWorkingFolders().getEditFolder().getChildFile ("edit-recovery-held-20260101-000000.json"), 5, 0, 4); },
          juce::String::fromUTF8 ("\n- Commit didn't finish \u2014 track 6, Old take") },
        { "the shown record's result turns uncertain, same file", [] (MainWindow& w) { w.updateEditRecoveryState ("uncertain", "op-old"); }, {} },
        { "an EDIT result could not be recorded", [] (MainWindow& w) { Access::setEditUncertain (w, true); }, {} },
        { "a Consolidate turns uncertain", [] (MainWindow& w)
          { ASSERT_TRUE (Access::warped (w).restoreUncertainWhileIdle ("warp-1", 1, "no proof")); }, {} },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        EditCommandsController c;
        const auto editFolder = c.window->getWorkingFolders().getEditFolder();
        writeHeldRecord (c.window->editRecoveryFile(), 2, 8, 4);
        c.window->requestReleaseEditHolds();
        ASSERT_NE (questionbox::showingBox(), nullptr);
        k.change (*c.window);
        // This is the list as it stands after the change, which is also what the first "Clear"
        // must leave untouched.
        const auto held = editrecovery::listHolds (editFolder);

        // "Clear" on the old list releases nothing and shows the new one.
        ASSERT_TRUE (questionbox::answer (questionbox::button ("Clear")));
        EXPECT_FALSE (editFolder.getChildFile ("discarded").exists());
        const auto after = editrecovery::listHolds (editFolder);
        // sameHold compares the holds before and after the first "Clear", so one that was dropped
        // or rewritten would fail here.
        EXPECT_TRUE (std::equal (held.begin(), held.end(), after.begin(), after.end(), editrecovery::sameHold));
        EXPECT_TRUE (c.window->hasUncertainEditResult());
        auto* box = questionbox::showingBox();
        ASSERT_NE (box, nullptr);
        EXPECT_TRUE (questionbox::messageOf (*box).contains (k.shownNext));

        // Unchanged since it was shown: released, latches with it.
        ASSERT_TRUE (questionbox::answer (questionbox::button ("Clear")));
        EXPECT_TRUE (editrecovery::listHolds (editFolder).empty());
        EXPECT_FALSE (c.window->hasUncertainEditResult());
        EXPECT_FALSE (Access::warped (*c.window).isUncertain());
    }
}

TEST (MainWindowEditCommands, BridgeStatusesAndTransportRequestsArePushedToTheDevice)
{
    EditCommandsController c;
    ASSERT_TRUE (c.select().ok);
    // This first call drains the pushes left over from the selection, so the counts below only see
    // new ones.
    c.pushes();
    auto* module = c.window->getEditModule();

    // A status sentence about a missing Bridge becomes one editBridgeState push with
    // editBridgeMissing set. The runtime metadata reports the same flag.
    module->publishStatus ("EDIT Bridge missing. Audio is dry; restore one Bridge on this track.");
    auto list = c.pushes();
    ASSERT_EQ (list.size(), 1);
    EXPECT_EQ (juce::JSON::toString (list[0], true),
               R"({"v": 1, "ok": true, "cmd": "editBridgeState", "push": true, "editSessionActive": true, "editBridgeConnected": false, "editBridgeMissing": true})");
    bridge::CommandResponse metadata;
    c.window->getLiveBridgeServer().populateRuntimeMetadata (metadata);
    EXPECT_TRUE (metadata.editBridgeMissing);

    module->publishStatus ("EDIT Bridge restored. Session engaged.");
    list = c.pushes();
    ASSERT_EQ (list.size(), 1);
    EXPECT_EQ (list[0]["editBridgeConnected"], juce::var (true));
    EXPECT_EQ (list[0]["editBridgeMissing"], juce::var (false));

    // The needs-update sentence adds editBridgeNeedsUpdate and clears both the connected and the
    // missing flags.
    module->publishStatus ("EDIT Bridge needs an update. This EDIT Bridge and Zarn are different versions.");
    list = c.pushes();
    ASSERT_EQ (list.size(), 1);
    EXPECT_EQ (juce::JSON::toString (list[0], true),
               R"({"v": 1, "ok": true, "cmd": "editBridgeState", "push": true, "editSessionActive": true, "editBridgeConnected": false, "editBridgeMissing": false, "editBridgeNeedsUpdate": true})");

    // The editor's transport: a jump to 0 is the clip's start on Live's timeline (4 s).
    using Request = zarnedit::EditAraHost::TransportRequest;
    // Raw enum values are sent: 2 comes out as "position", 3 as "cycleRange" and 0 as "play".
    // Value 9 produces no push, which is why four sends yield three pushes.
    c.window->sendEditTransport (static_cast<Request> (2), 0.0, 0.0);
    c.window->sendEditTransport (static_cast<Request> (3), 1.0 / 3.0, 2.5);
    c.window->sendEditTransport (static_cast<Request> (0), 0.0, 0.0);
    c.window->sendEditTransport (static_cast<Request> (9), 1.0, 1.0);
    list = c.pushes();
    ASSERT_EQ (list.size(), 3);
    EXPECT_EQ (list[0]["action"], juce::var ("position"));
    EXPECT_EQ (static_cast<double> (list[0]["a"]), 4.0);
    EXPECT_EQ (list[1]["action"], juce::var ("cycleRange"));
    EXPECT_NEAR (static_cast<double> (list[1]["a"]), 1.0 / 3.0, 1.0e-15);
    EXPECT_EQ (list[2]["action"], juce::var ("play"));

    // The buttons of the editor window's transport strip reach the device as Live would act.
    ASSERT_TRUE (c.ask (requestJson ("o-1", "editOpenEditor")).ok);
    // The pushes from opening the editor are drained, so only the button pushes are counted below.
    c.pushes();
    auto* window = module->getAraHost().getImpl().editorWindow.get();
    ASSERT_NE (window, nullptr);
    auto* strip = dynamic_cast<zarnedit::edit_ara::EditorHolder*> (window->getContentComponent());
    ASSERT_NE (strip, nullptr);
    for (auto* button : { static_cast<juce::Button*> (&strip->playPauseButton), static_cast<juce::Button*> (&strip->stopButton),
                          static_cast<juce::Button*> (&strip->clipStartButton), static_cast<juce::Button*> (&strip->loopButton) })
    {
        button->triggerClick();
        // Messages are dispatched after each click, so any handler the click posts has run before
        // the next button is pressed.
        zarn::test::dispatchPendingMessages();
    }
    list = c.pushes();
    ASSERT_EQ (list.size(), 4);
    const char* actions[] = { "play", "stop", "position", "enableCycle" };
    // Clip start sends "position" 4.0, the clip's start on Live's timeline as in the jump above,
    // and loop sends "enableCycle" with 1.0.
    const double values[] = { 0.0, 0.0, 4.0, 1.0 };
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (actions[i]);
        EXPECT_EQ (list[i]["cmd"], juce::var ("editTransport"));
        EXPECT_EQ (list[i]["action"], juce::var (actions[i]));
        EXPECT_EQ (static_cast<double> (list[i]["a"]), values[i]);
    }

    // Closing pushes nothing; the registry's active flag drops.
    const auto closed = c.ask (requestJson ("x-1", "editCloseSession"));
    ASSERT_TRUE (closed.ok);
    EXPECT_EQ (c.pushes().size(), 0);
    c.window->getLiveBridgeServer().populateRuntimeMetadata (metadata);
    EXPECT_FALSE (metadata.editSessionActive);
}

TEST (MainWindowEditCommands, EditorsAreListedAndChosenPerSet)
{
    EditCommandsController c;
    const auto list = c.ask (requestJson ("l-1", "editEditors"));
    ASSERT_TRUE (list.ok) << list.error;
    ASSERT_TRUE (list.editors.isArray());
    int listed = 0;
    for (const auto& e : *list.editors.getArray())
        listed += e["id"] == juce::var (c.editor.id) ? 1 : 0;
    EXPECT_EQ (listed, 1);
    EXPECT_EQ (list.selectedEditor, c.editor.id);
    EXPECT_TRUE (list.editorChangeAllowed);

    auto choose = [&] (const juce::String& id)
    {
        return c.ask (requestJson ("s-" + id, "editSelectEditor", {}, 2, 8, 2, [id] (juce::DynamicObject& o) { o.setProperty ("integrationId", id); }));
    };
    // An id that is not ready here is refused, and the reply still names the default editor as the
    // one in use.
    const auto unknown = choose ("not.here");
    EXPECT_FALSE (unknown.ok);
    EXPECT_EQ (unknown.error, "The editor this Set uses is not ready here. Using the default.");
    EXPECT_EQ (unknown.selectedEditor, c.editor.id);

    EXPECT_TRUE (choose (c.editor.id).ok);
    ASSERT_TRUE (c.select().ok);
    // While a session is open, choosing the editor already in use is accepted. Any other id, here
    // an empty one, is refused, and the reply says no change is allowed.
    EXPECT_TRUE (choose (c.editor.id).ok) << "the same editor while a session is open";
    const auto other = choose ("");
    EXPECT_FALSE (other.ok);
    EXPECT_EQ (other.error, "Close Session to change the editor.");
    EXPECT_FALSE (other.editorChangeAllowed);
}

TEST (MainWindowEditCommands, TheActivityPageShowsTheSessionAndTheBridge)
{
    EditCommandsController c;
    auto& page = c.window->getMainView().getEditPage();
    c.window->refreshEditActivity();
    // Before any session, the page shows no details and its guide row is in state 0.
    EXPECT_EQ (page.getInfo().details, "");
    EXPECT_EQ (page.guideRow.getState(), 0);

    ASSERT_TRUE (c.select().ok);
    writeHeldRecord (c.window->editRecoveryFile(), 2, 9, 1, "uncertain");
    // The call with true is followed by polling with false until the count shows the one uncertain
    // record just written.
    c.window->heldClipCount (true);
    zarn::test::runMessageLoopUntil ([&] { return c.window->heldClipCount (false) == 1; }, 5000);
    EXPECT_EQ (c.window->getHeldClips().size(), 1);

    c.window->refreshEditActivity();
    const auto& info = page.getInfo();
    // The details list the track, the clip, the editor's id and version, the set, the Bridge as
    // missing and dry, and the engaged state.
    EXPECT_EQ (info.details, "Track: Vox\nClip: Vox take\nIntegration: " + c.editor.id + " " + c.editor.version
                                 + "\nSession: set-1\nBridge: missing / dry\nState: engaged");
    EXPECT_EQ (page.guideRow.getState(), 2);
    EXPECT_EQ (page.guideRow.getFullName(), juce::String::fromUTF8 ("Vox \xe2\x80\x94 Vox take"));
    EXPECT_EQ (c.window->editBridgeSentence(), "Bridge engaged.");
}
