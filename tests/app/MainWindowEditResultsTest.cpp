// The EDIT Commit and Revert through the controller: the render and the recovery record on
// disk, Live's results and the results that do not belong, records that cannot be kept,
// and the holds an unsettled result leaves.

#include "EditCommandsTestSupport.h"
#include "StallingFolderLook.h"

TEST (MainWindowEditCommands, TheRenderReachesTheDiskBeforeTheRecordNamesIt)
{
    EditCommandsController c;
    ASSERT_TRUE (c.select().ok);

    // One sync seen by the hook: the path that was flushed, and whether the recovery record on
    // disk already named that path when the flush happened.
    struct Flush
    {
        juce::String path;
        bool named; // by the record on disk at the time
    };
    // Installs a file-sync hook for its own lifetime and removes it in the destructor, so later
    // tests sync normally. The hook reports success for every file, and the mutex guards the
    // vector because the hook and the test body both touch it.
    struct Recording
    {
        explicit Recording (const juce::File& record)
        {
            zarn::platform::setFileSyncForTesting ([this, record] (const juce::File& f, bool)
            {
                const std::lock_guard<std::mutex> held (lock);
                // The record is read at the moment each file is synced. For the render this must
                // still be false, which shows the render was flushed before any record pointed at
                // it.
                flushes.push_back ({ f.getFullPathName(), clipreplacement::recordOnDiskNames (record, f) });
                return true;
            });
        }
        ~Recording() { zarn::platform::setFileSyncForTesting ({}); }
        std::mutex lock;
        std::vector<Flush> flushes;
    } recording (c.window->editRecoveryFile());

    const auto commit = c.ask (requestJson ("c-1", "editCommit", c.clipFile));
    ASSERT_TRUE (commit.ok) << commit.error;
    // Held while searching, so a sync still running elsewhere cannot grow the vector under the
    // iterator.
    const std::lock_guard<std::mutex> held (recording.lock);
    const auto render = std::find_if (recording.flushes.begin(), recording.flushes.end(),
                                      [&] (const Flush& f) { return f.path == commit.commitPath; });
    ASSERT_NE (render, recording.flushes.end());
    // Together with the next check, this fixes the order. At the render's flush the record did not
    // name it yet. Once the Commit has returned, the record does name it.
    EXPECT_FALSE (render->named);
    EXPECT_TRUE (clipreplacement::recordOnDiskNames (c.window->editRecoveryFile(), juce::File (commit.commitPath)));
}

TEST (MainWindowEditCommands, CommitThenRevertCarryTheEditIntoLiveAndSettleTheRecord)
{
    EditCommandsController c;
    ASSERT_TRUE (c.select().ok);

    // The Commit reply only starts the replacement. The state is "applying", the record is
    // pendingCommit, and the window waits for Live's result from the device that asked.
    const auto commit = c.ask (requestJson ("c-1", "editCommit", c.clipFile));
    ASSERT_TRUE (commit.ok) << commit.error;
    EXPECT_EQ (commit.state, "applying");
    EXPECT_EQ (commit.message, "Applying edited clip...");
    EXPECT_EQ (commit.operationId, "c-1");
    EXPECT_EQ (commit.commitPath, commit.targetPath);
    EXPECT_TRUE (juce::File (commit.commitPath).getFileName().startsWith ("edited-"));
    // The backup is the commit controller's prepared source. This is the file a later Revert sends
    // back to Live.
    EXPECT_EQ (commit.backupPath, c.window->getEditModule()->getCommitController().preparedSource.getFullPathName());
    EXPECT_EQ (commit.trackIndex, 2);
    EXPECT_EQ (c.recordState(), "pendingCommit");
    EXPECT_TRUE (Access::awaiting (*c.window));
    EXPECT_EQ (Access::startedBy (*c.window), "device-1");

    // The committed file is the edit: the test editor changes the audio.
    const auto edited = readAudio (juce::File (commit.commitPath));
    const auto original = readAudio (juce::File (commit.backupPath));
    // Channel 0 is compared sample by sample, and the largest absolute difference must pass 0.001.
    // A committed file that merely copied the original would give 0 and fail.
    ASSERT_EQ (edited.getNumSamples(), 48000);
    float difference = 0;
    for (int i = 0; i < edited.getNumSamples(); ++i)
        difference = std::max (difference, std::abs (edited.getSample (0, i) - original.getSample (0, i)));
    EXPECT_GT (difference, 1.0e-3f);

    // Releasing holds is refused while Live is asked to apply it.
    juce::String message;
    // The refusal holds only while the awaiting pair is set. After the settled result below, the
    // same call would no longer meet a running operation.
    EXPECT_FALSE (c.window->releaseEditHolds (message));
    EXPECT_EQ (message, "An operation is running. Let it finish, then clear unfinished changes.");

    // Live's result for c-1, naming the committed path, settles the Commit. The bridge goes dry,
    // the record becomes committed and the awaiting pair is cleared.
    const auto result = c.ask (c.resultJson ("r-1", "editCommitResult", "c-1", commit.commitPath, true));
    ASSERT_TRUE (result.ok) << result.error;
    EXPECT_EQ (result.message, "Committed and verified in Live. Bridge is dry.");
    EXPECT_EQ (result.state, "dry");
    EXPECT_EQ (c.recordState(), "committed");
    EXPECT_FALSE (Access::awaiting (*c.window));

    // Revert: the device gets the prepared original; Live reports it stopped before changing
    // anything, so Live still plays the committed edit.
    const auto revert = c.ask (requestJson ("v-1", "editRevert", c.clipFile));
    ASSERT_TRUE (revert.ok) << revert.error;
    EXPECT_EQ (revert.message, "Applying prepared original...");
    EXPECT_TRUE (juce::File (revert.commitPath).getFileName().startsWith ("reverted-"));
    EXPECT_EQ (c.recordState(), "pendingRevert");
    // The arguments pass an unverified result that reports Live unchanged and the old clip not
    // deleted. The reply fails, but the record goes back to committed and nothing is left
    // uncertain, because Live changed nothing.
    const auto unchanged = c.ask (c.resultJson ("r-2", "editRevertResult", "v-1", revert.commitPath, false, true, false));
    EXPECT_FALSE (unchanged.ok);
    EXPECT_EQ (unchanged.state, "error");
    EXPECT_EQ (c.recordState(), "committed");
    EXPECT_FALSE (c.window->hasUncertainEditResult());
}

TEST (MainWindowEditCommands, TheEditedAudioGoesBesideTheSetUnlessItsFolderNeverAnswers)
{
    // Runs once with a folder look that answers and once with one stalled by StallingFolderLook
    // past its 300 ms limit.
    for (const bool hangs : { false, true })
    {
        SCOPED_TRACE (hangs ? "the Set's folder hangs" : "the Set's folder answers");
        EditCommandsController c;
        ASSERT_TRUE (c.select().ok);
        // A Set file is created so its folder exists. An answering look then places the edited
        // audio in Samples/Imported beside it.
        const auto set = c.home.path().getChildFile ("Live Set/Song.als");
        ASSERT_TRUE (set.replaceWithText ("set"));
        std::shared_ptr<zarn::test::StallingFolderLook> stall;
        if (hangs)
            stall = zarn::test::StallingFolderLook::install (*c.window, 300);

        const auto start = juce::Time::getMillisecondCounterHiRes();
        // The extra lambda adds the Set's projectPath to the Commit request.
        const auto commit = c.ask (requestJson ("c-1", "editCommit", c.clipFile, 2, 8, 2, [&] (juce::DynamicObject& o)
        {
            o.setProperty ("projectPath", set.getFullPathName());
        }));
        const auto tookMs = juce::Time::getMillisecondCounterHiRes() - start;
        // The stalled look is released only after the Commit's duration has been measured, so the
        // timing includes no part of the stall.
        if (stall != nullptr)
            stall->release.signal();
        ASSERT_TRUE (commit.ok) << commit.error;
        EXPECT_EQ (c.recordState(), "pendingCommit");

        const auto folder = juce::File (commit.commitPath).getParentDirectory();
        const auto own = c.window->getEditModule()->getWorkingDirectory().getChildFile ("committed");
        // A hung look sends the audio to the module's own "committed" folder in its working
        // directory. An answering look sends it beside the Set.
        EXPECT_EQ (folder.getFullPathName(), (hangs ? own : set.getSiblingFile ("Samples/Imported")).getFullPathName());
        const juce::String late = "\nEDIT: the look at the Set's folder did not finish within 300 ms; "
                                  "committed audio stays in Zarn storage.";
        // The late-look line is logged exactly when the look hangs, never when it answers.
        EXPECT_EQ (c.window->getLogCopy().contains (late), hangs) << c.window->getLogCopy().getLastCharacters (400);
        if (hangs)
        {
            // 15000 ms is far above the 300 ms limit. Passing this shows the Commit went on
            // without waiting for the look.
            EXPECT_LT (tookMs, 15000.0) << "the look held the Commit";
            // The late look changes nothing of the Commit it no longer serves.
            const auto recorded = c.window->editRecoveryFile().loadFileAsString();
            ASSERT_TRUE (zarn::test::waitUntil ([&] { return stall->left.load() == 1; }, 10000));
            zarn::test::dispatchPendingMessages();
            EXPECT_EQ (c.window->editRecoveryFile().loadFileAsString(), recorded);
            EXPECT_TRUE (juce::File (commit.commitPath).existsAsFile());
        }
    }
}

TEST (MainWindowEditCommands, AResultJobStillQueuedAfterBothWaitsIsNeverRead)
{
    MainWindow::EditCommandLimits limits;
    // A 30 ms result limit makes both waits end long before the queued job can run.
    limits.resultMs = 30;
    EditCommandsController c (limits);
    ASSERT_TRUE (c.select().ok);
    const auto commit = c.ask (requestJson ("c-1", "editCommit", c.clipFile));
    ASSERT_TRUE (commit.ok) << commit.error;

    // The message thread is busy elsewhere: the job has not run when both waits end.
    const auto reply = c.ask (c.resultJson ("r-1", "editCommitResult", "c-1", commit.commitPath, true), false);
    EXPECT_FALSE (reply.ok);
    EXPECT_EQ (reply.error, "EDIT could not verify the Live replacement.");
    EXPECT_EQ (reply.message, "");
    EXPECT_EQ (reply.state, "error");
    EXPECT_FALSE (Access::awaiting (*c.window));
    EXPECT_EQ (c.recordState(), "uncertain");
    EXPECT_TRUE (c.window->hasUncertainEditResult());

    // The late job still applies the result to the commit controller.
    zarn::test::runMessageLoopUntil ([&] { return c.window->getEditModule()->getCommitController().state == zarnedit::EditCommitController::committed; }, 5000);
    EXPECT_EQ (c.window->getEditModule()->getCommitController().state, zarnedit::EditCommitController::committed);
}

TEST (MainWindowEditCommands, AResultThatNeverComesClearsTheAwaitingPairAndRecordsUncertain)
{
    EditCommandsController c;
    ASSERT_TRUE (c.select().ok);
    const auto commit = c.ask (requestJson ("c-1", "editCommit", c.clipFile));
    ASSERT_TRUE (commit.ok) << commit.error;
    ASSERT_TRUE (Access::awaiting (*c.window));

    // The 60 s limit passes without Live's result: the mirror's next pass fails the Commit.
    c.clock.advance (zarnedit::EditModule::kCommitTimeoutMs + 100);
    zarn::test::runMessageLoopUntil ([&] { return ! Access::awaiting (*c.window); }, 5000);
    EXPECT_FALSE (Access::awaiting (*c.window));
    // The owner is cleared as well, so no device still holds the pair.
    EXPECT_EQ (Access::startedBy (*c.window), "");
    EXPECT_EQ (c.recordState(), "uncertain");
    EXPECT_TRUE (c.window->hasUncertainEditResult());
    EXPECT_TRUE (c.window->getLogCopy().contains ("Live's result for c-1 never came"));

    // The device's late result is not admitted any more, and the clip is held.
    juce::String error;
    // The device that started c-1 can no longer finalise. Its late result would be refused.
    EXPECT_FALSE (Access::finalisationAllowed (*c.window, "device-1", error));
    // The uncertain record holds this clip, so selecting it again is refused with the hold
    // sentence.
    const auto again = c.ask (requestJson ("sel-2", "editSelectClip", c.clipFile));
    EXPECT_FALSE (again.ok);
    EXPECT_EQ (again.error, "A change to this clip didn't finish. Check it in Live, then clear it in Diagnostics.");
}

TEST (MainWindowEditCommands, AResultOfAnEarlierOperationLeavesTheRecordTheHoldAndTheLatchAlone)
{
    EditCommandsController c;
    ASSERT_TRUE (c.select().ok);
    const auto first = c.ask (requestJson ("c-1", "editCommit", c.clipFile));
    ASSERT_TRUE (first.ok) << first.error;
    // c-1 is settled here, so by the time c-2 is awaited, c-1 is no longer in flight.
    ASSERT_TRUE (c.ask (c.resultJson ("r-1", "editCommitResult", "c-1", first.commitPath, true)).ok);

    // A new Commit awaits Live; the device repeats the earlier operation's results.
    const auto second = c.ask (requestJson ("c-2", "editCommit", c.clipFile));
    ASSERT_TRUE (second.ok) << second.error;
    ASSERT_EQ (c.recordState(), "pendingCommit");
    struct Case
    {
        const char* name;
        const char* cmd;
        bool unchanged, oldClipDeleted;
    };
    // Each case repeats c-1 in a different shape: unchanged as either command, or changed but
    // unverified with the old clip deleted.
    const Case cases[] = {
        { "Live unchanged, as a Commit result", "editCommitResult", true, false },
        { "Live unchanged, as a Revert result", "editRevertResult", true, false },
        { "Live changed unverified", "editCommitResult", false, true },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        // Every stale reply is refused as not in flight. c-2's state stays as it was: a
        // pendingCommit record, the hold on track 2 beats 8 to 10, no uncertain latch, and the
        // pair still awaiting c-2.
        const auto stale = c.ask (c.resultJson ("stale", k.cmd, "c-1", first.commitPath, false, k.unchanged, k.oldClipDeleted));
        EXPECT_FALSE (stale.ok);
        EXPECT_EQ (stale.error, notInFlight);
        EXPECT_EQ (c.recordState(), "pendingCommit");
        EXPECT_TRUE (c.window->editHoldBlocksClip (2, 8, 2));
        EXPECT_FALSE (Access::editUncertainLatch (*c.window));
        EXPECT_TRUE (c.window->isAwaitingLiveResult (MainWindow::ReplacementWorkflow::edit, "c-2"));
    }

    // The awaited result still settles its own record.
    const auto settled = c.ask (c.resultJson ("r-2", "editCommitResult", "c-2", second.commitPath, true));
    ASSERT_TRUE (settled.ok) << settled.error;
    EXPECT_EQ (c.recordState(), "committed");
    EXPECT_FALSE (c.window->hasUncertainEditResult());
}

TEST (MainWindowEditCommands, ARevertAfterTheSessionClosedNamesTheRealClip)
{
    EditCommandsController c;
    ASSERT_TRUE (c.select (2, 8).ok);
    // The prepared file's path is captured while the session is open. The Revert after the close
    // must name this same path.
    const auto expected = c.window->getEditModule()->getSpec().preparedFile.getFullPathName();
    const auto commit = c.ask (requestJson ("c-1", "editCommit", c.clipFile));
    ASSERT_TRUE (commit.ok) << commit.error;
    ASSERT_TRUE (c.ask (c.resultJson ("r-1", "editCommitResult", "c-1", commit.commitPath, true)).ok);
    // The session is closed after the Commit has settled, so the Revert below has no session to
    // read the clip from.
    ASSERT_TRUE (c.ask (requestJson ("x-1", "editCloseSession")).ok);
    ASSERT_FALSE (c.window->getEditModule()->hasSession());

    // The prepared original still goes back, to the clip it was taken from.
    const auto revert = c.ask (requestJson ("v-1", "editRevert", c.clipFile));
    ASSERT_TRUE (revert.ok) << revert.error;
    EXPECT_EQ (revert.trackIndex, 2);
    EXPECT_EQ (revert.startBeats, 8.0);
    EXPECT_EQ (revert.expectedPath, expected);
    clipreplacement::RecoveryRecord record;
    juce::String error;
    ASSERT_EQ (clipreplacement::readRecoveryRecord (c.window->editRecoveryFile(), record, error), clipreplacement::recordRead) << error;
    EXPECT_EQ (record.state, "pendingRevert");
    EXPECT_EQ (record.trackIndex, 2);
    EXPECT_EQ (record.startBeats, 8.0);
    EXPECT_EQ (record.lengthBeats, 2.0);
    EXPECT_EQ (record.sessionId, "set-1");
    EXPECT_EQ (record.clipName, "Vox take");
    // The record covers beats 8 to 10 on track 2. A span from 8.5 to 9.5 on that track overlaps it
    // and is held, while track 0 from beat 0 is not.
    EXPECT_TRUE (c.window->editHoldBlocksClip (2, 8.5, 1));
    EXPECT_FALSE (c.window->editHoldBlocksClip (0, 0, 1));

    // The result for v-1 settles the Revert, and the record becomes reverted.
    const auto back = c.ask (c.resultJson ("r-2", "editRevertResult", "v-1", revert.commitPath, true));
    ASSERT_TRUE (back.ok) << back.error;
    EXPECT_EQ (c.recordState(), "reverted");
}

TEST (MainWindowEditCommands, ACommitWhoseRecordCannotBeKeptClosesTheSessionAndLeavesLiveAlone)
{
    // Another clip's unfinished record must move aside for this one; a baked warped clip may
    // go to Live only with its record written.
    struct Case
    {
        const char* name;
        bool warped, otherClipHeld;
        const char* sentence;
        const char* logged;
    };
    const Case cases[] = {
        { "another clip's record that cannot be set aside", false, true,
          "EDIT could not keep another clip's unverified record safe. Live was not changed; the EDIT session was closed for safety.",
          "\nEDIT: EDIT could not set aside the unverified record for another clip." },
        { "a baked warped clip whose record cannot be written", true, false,
          "EDIT recovery could not be saved for the baked warped clip. Live was not changed; the EDIT session was closed for safety.",
          "\nEDIT: could not persist the recovery record. The disk refused the record." },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        EditCommandsController c;
        // The recovery file is the single place where both the other clip's held record and this
        // Commit's record would go.
        const auto record = c.window->editRecoveryFile();
        const auto select = requestJson ("sel-1", "editSelectClip", c.clipFile, 2, 8, 2, [&] (juce::DynamicObject& o)
        {
            // Only the warped case adds warpedCopyPath, which turns the selection into a baked
            // warped clip.
            if (k.warped)
                o.setProperty ("warpedCopyPath", c.clipFile.getFullPathName());
        });
        ASSERT_TRUE (c.ask (select).ok);
        if (k.otherClipHeld)
            writeHeldRecord (record, 5, 0, 4);
        const auto heldBefore = record.loadFileAsString();
        const auto bytes = [] (const juce::File& f)
        {
            juce::MemoryBlock m;
            f.loadFileAsData (m);
            return m;
        };
        const auto clipBefore = bytes (c.clipFile);

        // Both disk steps are made to fail. The set-aside move counts its calls and refuses, and
        // the record writer reports a disk error. Each case reaches only the step its setup calls
        // for.
        int moves = 0;
        editrecovery::setSetAsideMoveForTesting ([&] (const juce::File&, const juce::File&)
        {
            ++moves;
            return false;
        });
        clipreplacement::setRecordWriterForTesting ([] (const juce::File&, const clipreplacement::RecoveryRecord&, juce::String& e)
        {
            e = "The disk refused the record.";
            return false;
        });
        const auto commit = c.ask (requestJson ("c-1", "editCommit", c.clipFile));
        // Both hooks are reset straight after the Commit, so the next iteration and later tests
        // use the real move and writer.
        clipreplacement::setRecordWriterForTesting (nullptr);
        editrecovery::setSetAsideMoveForTesting ({});

        EXPECT_FALSE (commit.ok);
        EXPECT_EQ (commit.error, k.sentence);
        EXPECT_EQ (commit.message, commit.error);
        EXPECT_TRUE (c.window->getLogCopy().contains (k.logged)) << c.window->getLogCopy();
        EXPECT_FALSE (c.window->getEditModule()->hasSession());
        EXPECT_FALSE (Access::awaiting (*c.window)) << "Live is not asked to change anything";
        EXPECT_EQ (bytes (c.clipFile), clipBefore) << "the user's clip is untouched";
        // A move is tried exactly once when another clip's record is present, and never otherwise.
        EXPECT_EQ (moves, k.otherClipHeld ? 1 : 0);

        // The other clip's record stays where it was, and so does its hold; no record names
        // this Commit, so this clip is not held.
        EXPECT_EQ (record.loadFileAsString(), heldBefore);
        EXPECT_EQ (c.window->editHoldBlocksClip (5, 0, 4), k.otherClipHeld);
        EXPECT_FALSE (c.window->editHoldBlocksClip (2, 8, 2));
        // No edit-recovery-held-* file is left in the edit folder after the failed set-aside.
        EXPECT_EQ (c.window->getWorkingFolders().getEditFolder().findChildFiles (juce::File::findFiles, false, "edit-recovery-held-*").size(), 0);
        EXPECT_EQ (c.window->hasUncertainEditResult(), k.otherClipHeld) << "only the other clip's hold counts";
    }
}

TEST (MainWindowEditCommands, ATimeOutOfAnotherOperationLeavesThePairAlone)
{
    EditCommandsController c;
    ASSERT_TRUE (c.select().ok);
    const auto commit = c.ask (requestJson ("c-1", "editCommit", c.clipFile));
    ASSERT_TRUE (commit.ok) << commit.error;
    // An ALIGN replacement took the pair meanwhile.
    Access::setAwaiting (*c.window, true, {});
    c.clock.advance (zarnedit::EditModule::kCommitTimeoutMs + 100);
    zarn::test::runMessageLoopUntil ([&] { return c.recordState() == "uncertain"; }, 5000);
    EXPECT_EQ (c.recordState(), "uncertain");
    EXPECT_TRUE (Access::awaiting (*c.window));
    // Clears the pair taken above, so the window does not finish the test still awaiting a result.
    Access::setAwaiting (*c.window, false, {});
}

TEST (MainWindowEditCommands, ARevertIsAllowedOnAHeldClip)
{
    EditCommandsController c;
    ASSERT_TRUE (c.select().ok);
    // An uncertain record covering the selected clip's span holds it. Opening the editor is then
    // refused with the hold sentence.
    writeHeldRecord (c.window->editRecoveryFile(), 2, 8, 2, "uncertain");
    EXPECT_EQ (c.ask (requestJson ("o-1", "editOpenEditor")).error,
               "A change to this clip didn't finish. Check it in Live, then clear it in Diagnostics.");
    // Revert is still admitted on the held clip, and it sends the prepared source as its backup.
    const auto revert = c.ask (requestJson ("v-1", "editRevert", c.clipFile));
    ASSERT_TRUE (revert.ok) << revert.error;
    EXPECT_EQ (revert.backupPath, c.window->getEditModule()->getCommitController().preparedSource.getFullPathName());
}

TEST (MainWindowEditCommands, TheRecordKeepsTheSessionsClipWithSaneBeats)
{
    EditCommandsController c;
    ASSERT_TRUE (c.select (2, 8).ok);
    ASSERT_TRUE (c.window->getEditModule()->hasSession());
    auto* module = c.window->getEditModule();
    // A session start at -2 beats with no length is recorded at 0 for 1 beat.
    auto spec = module->getPreparedClip();
    spec.startBeats = -2;
    spec.lengthBeats = 0;
    zarnedit::EditModuleTestAccess::setPreparedClip (*module, spec);
    // Writes the record directly, with the given state and operation id, from the session's
    // prepared clip.
    ASSERT_TRUE (c.window->writeEditRecoveryRecord ("pendingCommit", "op-1", c.clipFile));
    clipreplacement::RecoveryRecord record;
    juce::String error;
    ASSERT_EQ (clipreplacement::readRecoveryRecord (c.window->editRecoveryFile(), record, error), clipreplacement::recordRead) << error;
    EXPECT_EQ (record.startBeats, 0.0);
    EXPECT_EQ (record.lengthBeats, 1.0);
    EXPECT_EQ (record.trackIndex, 2);
    EXPECT_EQ (record.sessionId, "set-1");
    EXPECT_EQ (record.operationId, "op-1");

    // Only the record's own operation changes it.
    c.window->updateEditRecoveryState ("reverted", "op-0");
    EXPECT_EQ (c.recordState(), "pendingCommit");
    c.window->updateEditRecoveryState ("reverted", "op-1");
    EXPECT_EQ (c.recordState(), "reverted");
}

TEST (MainWindowEditCommands, AnUncertainEditResultKeepsTheApplicationFromQuittingByItself)
{
    EditCommandsController c;
    // The uncertain latch is set directly, with no Commit, so it is the only thing keeping the
    // application from quitting.
    Access::setEditUncertain (*c.window, true);

    // A device claims the lease, then falls silent until it has expired.
    auto& lease = c.window->getDeviceLease();
    // Waits until the lease is listening on a port before sending it the claim.
    ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return lease.listeningPort() > 0; }, 5000));
    const auto before = lease.packetsHandled();
    // The claim names device-1 as owner and asks for replies on the lease sink's port.
    const auto json = juce::String ("{\"type\":\"claim\",\"owner\":\"device-1\",\"protocol\":1,\"runtimeId\":\"example.zarn.runtime\","
                                    "\"launcherId\":\"example.zarn.m4l.launcher\",\"replyPort\":")
                      + juce::String (c.leaseSink.port()) + "}";
    ASSERT_TRUE (zarn::platform::sendLoopbackDatagram (lease.listeningPort(), json.toRawUTF8(), json.getNumBytesAsUTF8()));
    // A rise in the handled-packet count shows the claim was processed before the clock moves.
    ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return lease.packetsHandled() > before; }, 5000));
    zarn::test::dispatchPendingMessages();
    // 6000 ms with no further packets takes the claimed lease to expired.
    c.clock.advance (6000);
    zarn::test::dispatchPendingMessages();
    ASSERT_EQ (lease.getState().stage, DeviceLease::expired);
    // Even with the lease expired, the uncertain latch alone keeps canAutoQuit false, and no quit
    // happens.
    EXPECT_FALSE (c.window->canAutoQuit());
    EXPECT_EQ (c.quits, 0);

    // A held record counts as well; a Consolidate lock alone does not.
    Access::setEditUncertain (*c.window, false);
    // With the latch cleared, an uncertain record on disk blocks auto quit by itself.
    writeHeldRecord (c.window->editRecoveryFile(), 2, 8, 4, "uncertain");
    EXPECT_FALSE (c.window->canAutoQuit());
    juce::String message;
    // No operation is running, so releasing holds succeeds. After that, auto quit is allowed and
    // evaluateAutoQuit quits exactly once.
    ASSERT_TRUE (c.window->releaseEditHolds (message)) << message;
    EXPECT_TRUE (c.window->canAutoQuit());
    c.window->evaluateAutoQuit();
    EXPECT_EQ (c.quits, 1);
}
