/*
 * Tests the warped-clip preparation end to end through MainWindow, with WarpedSession sending
 * bridge requests as the device would against a simulated host whose menu items and consolidations
 * it can script. The steps normally run in this order: recovery preflight, Consolidate (Cmd+J is
 * posted and a lock is written), mark copied (the consolidated audio is copied and level-matched),
 * authorize Undo or rollback, then Complete, which removes the lock. Each test checks the reply,
 * the transaction phase, the lock file under sessions/edit, the trace and the diagnostics log.
 * Calling stop() then start() on a session stands for a restart, which reads back whatever lock is
 * left on disk.
 */
#include "app/MainWindow.h"
#include "WarpedSession.h"

#include "bridge/JsonValue.h"
#include "platform/LoopbackUdp.h"
#include "platform/SimulatedLive.h"
#include "storage/AudioTestFiles.h"
#include "support/RegionTestSupport.h"
#include "support/TestSupport.h"
#include "ui/ErrorPresenter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>
#include <thread>
#include <utility>

// The warped preparation's steps through the controller (WarpedSession.h drives them as
// the device does, against a simulated Live).
namespace
{
using zarn::platform::AxValue;
using zarn::platform::SimulatedLive;
using zarn::test::WarpedSession;

// Expected when the Cmd+J job had already started on the message thread before the worker's wait
// ran out; the stuck-job test expects this text both as the reply error and as the reason
// rewritten into the lock.
const juce::String hopRunning =
    "EDIT timed out while preparing this warped clip. Undo Consolidate in Live if it ran, then Open EDIT.";
// Expected when a "pre-dispatch" Abort arrives after Cmd+J was posted; the tests expect the same
// text as the Abort's error, as the Consolidate's error and as the lock's reason.
const juce::String postedBeforeCancel =
    "Warped EDIT abort was rejected because the mutation may already have been posted.";
} // namespace

// Walks one preparation through every step and checks that the lock exists from Consolidate until
// Complete, and that replays after completion are answered without touching the host.
TEST (WarpedPreparation, ScriptedSessionRunsFromPreflightToCompleteWithTheLockAroundIt)
{
    WarpedSession s;
    // With no lock and no active transaction, the preflight answers "proceed".
    auto reply = s.send (s.request ("editWarpedRecoveryPreflight"));
    EXPECT_TRUE (reply.ok) << reply.error;
    EXPECT_EQ (reply.state, "proceed");
    EXPECT_EQ (reply.message, "No unresolved warped EDIT preparation is active.");

    // A single Consolidate is expected to raise posted() to 2; the later tests that see exactly
    // one Cmd+J expect the same count, so 2 means one Cmd+J here.
    reply = s.send (s.request ("editWarpedConsolidate"));
    ASSERT_TRUE (reply.ok) << reply.error;
    EXPECT_EQ (reply.message, "Preparing warped clip...");
    EXPECT_EQ (reply.warpedPhase, "consolidate-dispatched");
    EXPECT_TRUE (reply.warpedMutationDispatched);
    // Generation 7, operation edit-warped-1 and clip 12 are the defaults s.request fills in, as
    // the trace lines further down show.
    EXPECT_EQ (reply.warpedGeneration, 7);
    EXPECT_EQ (reply.helperVersion, "1.0.1");
    EXPECT_TRUE (reply.warpedHostFingerprint.startsWith ("4242:1765000000"));
    EXPECT_TRUE (reply.warpedHostFingerprint.endsWith (":com.ableton.live"));
    EXPECT_EQ (s.sim.consolidations(), 1);
    EXPECT_EQ (s.posted(), 2);
    // Later steps in this file set the session's hostFingerprint from the Consolidate reply before
    // sending mark-copied or proof requests.
    s.hostFingerprint = reply.warpedHostFingerprint;

    // The lock is on disk with the identity, as the Troubleshooting listing reads it.
    auto lock = s.lock();
    // The lock records the reason and phase together with the clip identity (track 2, 16 beats,
    // name, original path), which warpedLockBlocksClip uses after a restart.
    EXPECT_EQ (lock["reason"].toString(), "Cmd+J was posted; waiting for a verified Consolidate result.");
    EXPECT_EQ (lock["phase"].toString(), "consolidate-dispatched");
    EXPECT_EQ (lock["originalSourcePath"].toString(), s.original.getFullPathName());
    EXPECT_EQ ((int) lock["trackIndex"], 2);
    EXPECT_EQ ((double) lock["lengthBeats"], 16.0);
    EXPECT_EQ (lock["clipName"].toString(), "Vox");
    // The lock is written with no trailing newline.
    EXPECT_FALSE (s.window->getWarpedLockFile().loadFileAsString().endsWith ("\n"));

    // A discovery pass's working-files set-up does not read this run's own lock back.
    s.window->setupWorkingFiles();
    // setupWorkingFiles runs while the lock of this same run is on disk; the phase must stay
    // consolidateDispatched rather than being turned uncertain by reading that lock.
    EXPECT_EQ (s.phase(), warpedpoc::PreparationPhase::consolidateDispatched);

    reply = s.send (s.markCopied());
    // The copy is named edit-prep-s<session>-<generation>.wav: session s1 and generation 7 give
    // edit-prep-s1-7.wav.
    ASSERT_TRUE (reply.ok) << reply.error;
    EXPECT_EQ (reply.message, "Copied consolidated audio.");
    EXPECT_EQ (reply.warpedPhase, "copied");
    const juce::File copy (reply.warpedCopyPath);
    EXPECT_EQ (copy, s.root.getChildFile ("sessions/edit/edit-prep-s1-7.wav"));
    // The copy keeps the original clip's level: Live showed the clip at -3 dB.
    EXPECT_NEAR (WorkingFolders::peakAmplitude (copy) / WorkingFolders::peakAmplitude (s.consolidated), 0.7079, 0.001);
    // The Undo proof holds the menu title URL-encoded, which is why the space in "Undo
    // Consolidate" appears as %20.
    EXPECT_TRUE (reply.warpedUndoProof.contains ("undo=Undo%20Consolidate"));
    const auto proof = reply.warpedUndoProof;

    // The proof from the copy step is sent back unchanged; an altered proof is rejected later in
    // StepRefusalsAndProofRules.
    reply = s.send (s.withProof ("editWarpedAuthorizeUndo", proof));
    ASSERT_TRUE (reply.ok) << reply.error;
    EXPECT_TRUE (reply.warpedUndoAuthorized);

    // Complete succeeds only with operationOk and a "verified" restore proof; it puts the phase
    // back to idle and deletes the lock and its in-memory identity.
    reply = s.send (s.request ("editWarpedComplete", [] (juce::DynamicObject& o)
    {
        o.setProperty ("operationOk", true);
        o.setProperty ("warpedRestoreProof", "verified");
    }));
    ASSERT_TRUE (reply.ok) << reply.error;
    EXPECT_EQ (reply.warpedCopyPath, copy.getFullPathName());
    EXPECT_EQ (reply.warpedPhase, "idle");
    EXPECT_FALSE (s.window->getWarpedLockFile().exists());
    EXPECT_TRUE (s.window->getWarpedLockIdentity().isEmpty());

    // The trace has every step, one LF-ended line each; the log has the same steps.
    const auto trace = s.trace();
    // Each trace line starts with a field followed by the step word; the loop keeps the text
    // between the first and second spaces, so "X inject gen=7 ..." yields "inject".
    juce::StringArray steps;
    for (const auto& line : juce::StringArray::fromLines (trace))
        if (line.isNotEmpty())
            steps.add (line.fromFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf (" ", false, false));
    // The order is fixed: the host is brought to the foreground before Cmd+J is injected, and the
    // level is measured between copy-begin and copy-ok.
    EXPECT_EQ (steps.joinIntoString (","), "begin,foreground,inject,copy-begin,copy-level,copy-ok,undo-auth,complete");
    EXPECT_FALSE (trace.contains ("\r"));
    EXPECT_TRUE (trace.contains ("inject gen=7 op=edit-warped-1 clip=12 ok sent=1 cmd-j-posted"));
    EXPECT_TRUE (trace.contains ("foreground gen=7 op=edit-warped-1 clip=12 ok frontmost=1 ax=1"));
    EXPECT_TRUE (trace.contains ("complete gen=7 op=edit-warped-1 clip=12 PASS restore=ok copy=" + copy.getFullPathName()));
    EXPECT_TRUE (trace.contains ("copy-level gen=7 op=edit-warped-1 clip=12 gainDisplay=\""));
    const auto log = s.window->getLogCopy();
    // The diagnostics log carries the same step with the session, generation, operation, clip and
    // source path as prefix.
    EXPECT_TRUE (log.contains ("] session=s1 gen=7 op=edit-warped-1 platform=macOS clip=12 src="
                               + s.original.getFullPathName() + " warping=1 step=undo-auth authorized"));

    // Replays answer from memory and post nothing.
    reply = s.send (s.request ("editWarpedConsolidate"));
    EXPECT_TRUE (reply.ok);
    EXPECT_EQ (reply.message, "This warped EDIT preparation already completed.");
    EXPECT_EQ (s.posted(), 2);

    reply = s.send (s.request ("editWarpedComplete", [] (juce::DynamicObject& o)
    {
        o.setProperty ("operationOk", true);
        o.setProperty ("warpedRestoreProof", "verified");
    }));
    // A repeated Complete finds no active transaction and is refused as stale, without recreating
    // the lock.
    EXPECT_FALSE (reply.ok);
    EXPECT_EQ (reply.error, "Warped EDIT preparation response is stale.");
    EXPECT_FALSE (s.window->getWarpedLockFile().exists());
}

// The Consolidate is sent while the message thread cannot run the Cmd+J job, so the worker times
// out before the job starts and withdraws it.
TEST (WarpedPreparation, BlockedMessageThreadWithdrawsTheJobWhichThenNeverRuns)
{
    WarpedSession s;
    auto reply = s.sendWhileMessageThreadBlocked (s.request ("editWarpedConsolidate"));
    EXPECT_FALSE (reply.ok);
    EXPECT_EQ (reply.error, "EDIT timed out waiting for the runtime.");
    // Because the job never began, the reply can say nothing was posted, and the lock written for
    // the attempt is removed again.
    EXPECT_TRUE (reply.warpedNothingPosted);
    EXPECT_EQ (s.phase(), warpedpoc::PreparationPhase::idle);
    EXPECT_FALSE (s.window->getWarpedLockFile().exists());
    EXPECT_TRUE (s.trace().contains ("inject-timeout gen=7 op=edit-warped-1 clip=12 EDIT timed out waiting for the runtime."));

    // The message thread comes back: the withdrawn job does nothing.
    zarn::test::runMessageLoopFor (50);
    // Pumping the message loop for 50 ms gives the queued job its chance to run; zero posts and
    // zero consolidations show the withdrawn job returns without acting.
    EXPECT_EQ (s.posted(), 0);
    EXPECT_EQ (s.sim.consolidations(), 0);
}

TEST (WarpedPreparation, StuckJobMakesThePreparationUncertainAndRewritesTheLock)
{
    WarpedSession s;
    // Live answers the first Accessibility read of the job only after the worker gave up.
    std::atomic<bool> stall { true };
    // The hook stalls only the first read made on the message thread (exchange makes it one-shot),
    // for 2500 ms, which the test relies on being longer than the worker's wait, so the job is
    // already running when the worker gives up.
    s.sim.setBeforeReadHook ([&] (const std::string&)
    {
        if (juce::MessageManager::getInstance()->isThisTheMessageThread() && stall.exchange (false))
            juce::Thread::sleep (2500);
    });
    // A job that has started may still post Cmd+J, so the outcome is uncertain rather than
    // nothing-posted, and the lock is rewritten with phase and reason both set to uncertain.
    const auto reply = s.send (s.request ("editWarpedConsolidate"));
    EXPECT_FALSE (reply.ok);
    EXPECT_EQ (reply.error, hopRunning);
    EXPECT_TRUE (reply.warpedUncertain);
    EXPECT_EQ (s.phase(), warpedpoc::PreparationPhase::uncertain);
    EXPECT_EQ (s.lock()["phase"].toString(), "uncertain");
    EXPECT_EQ (s.lock()["reason"].toString(), hopRunning);
    EXPECT_TRUE (s.trace().contains ("inject-timeout-running"));
    // The hook captures the local stall flag by reference, so it is cleared before the test
    // returns.
    s.sim.setBeforeReadHook (nullptr);
}

// The lock must be on disk before Cmd+J is posted; when it cannot be written the preparation is
// refused with nothing posted and the transaction stays idle.
TEST (WarpedPreparation, LockThatCannotBeWrittenPostsNothing)
{
    WarpedSession s;
    // The EDIT folder cannot be made: a file stands in its place.
    ASSERT_TRUE (s.root.getChildFile ("sessions").createDirectory());
    // A plain file named sessions/edit makes creating the EDIT folder fail.
    ASSERT_TRUE (s.root.getChildFile ("sessions/edit").replaceWithText ("not a folder"));
    const auto reply = s.send (s.request ("editWarpedConsolidate"));
    EXPECT_FALSE (reply.ok);
    EXPECT_EQ (reply.error, "Could not persist the warped EDIT safety lock; Live was not changed.");
    EXPECT_TRUE (reply.warpedNothingPosted);
    EXPECT_EQ (s.posted(), 0);
    EXPECT_EQ (s.phase(), warpedpoc::PreparationPhase::idle);
    EXPECT_TRUE (s.window->getWarpedLockIdentity().isEmpty());
    // The log names the directory failure, and the trace records the step as
    // lock-fail-before-inject.
    EXPECT_TRUE (s.window->getLogCopy().contains ("\nEDIT: could not create the warped preparation lock directory."));
    EXPECT_TRUE (s.trace().contains ("lock-fail-before-inject"));
}

TEST (WarpedPreparation, CopyLockedForTwoAttemptsSucceedsOnTheThird)
{
    WarpedSession s;
    std::atomic<int> calls { 0 };
    // The replacement import fails on its first two calls and then does the real import, so the
    // copy step's retry is exercised.
    s.importAudio = [&] (const juce::File& source, const juce::File& target, juce::String& error)
    {
        if (++calls <= 2)
        {
            error = "the source file is locked";
            return false;
        }
        return WorkingFolders::importAudioFile (source, target, 0, -1, 0.0, &error);
    };
    s.stop();
    s.start();

    ASSERT_TRUE (s.send (s.request ("editWarpedConsolidate")).ok);
    const auto reply = s.send (s.markCopied());
    ASSERT_TRUE (reply.ok) << reply.error;
    // Two failures plus one success make three calls, and the trace records attempts=3 with the
    // consolidated file as source.
    EXPECT_EQ (calls.load(), 3);
    EXPECT_TRUE (s.trace().contains ("copy-waited gen=7 op=edit-warped-1 clip=12 attempts=3 src=" + s.consolidated.getFullPathName()));

    // A copy that never succeeds keeps the preparation for a rollback that Live's Edit menu proves.
    WarpedSession t;
    // This import never succeeds, so mark-copied fails; the reply still carries an Undo proof
    // bound while the Edit menu shows "Undo Consolidate", which is what lets the rollback be
    // authorized afterwards.
    t.importAudio = [] (const juce::File&, const juce::File&, juce::String& error)
    {
        error = "the source file is locked";
        return false;
    };
    t.stop();
    t.start();
    const auto consolidate = t.send (t.request ("editWarpedConsolidate"));
    ASSERT_TRUE (consolidate.ok);
    t.hostFingerprint = consolidate.warpedHostFingerprint;
    const auto failed = t.send (t.markCopied());
    EXPECT_FALSE (failed.ok);
    EXPECT_EQ (failed.error, "EDIT could not copy the consolidated audio: the source file is locked.");
    EXPECT_FALSE (failed.warpedUndoProof.isEmpty());
    EXPECT_TRUE (t.trace().contains ("rollback-proof title=Undo Consolidate"));
    const auto rollback = t.send (t.withProof ("editWarpedAuthorizeRollback", failed.warpedUndoProof));
    EXPECT_TRUE (rollback.ok) << rollback.error;
    // An authorized rollback moves the transaction to "undo-authorized", the same phase an
    // authorized Undo reaches.
    EXPECT_EQ (rollback.warpedPhase, "undo-authorized");
}

// A second "editWarpedMarkCopied" of the same session and generation, handled on the other
// worker while the first one copies, places its copy under the name both chose: the first
// copy is refused at the move and the file it did not make stays.
TEST (WarpedPreparation, ACopyRefusedBecauseTheNameIsTakenLeavesTheFileThatTookIt)
{
    WarpedSession s;
    std::atomic<int> calls { 0 };
    bridge::CommandResponse other;
    juce::MemoryBlock otherBytes;
    // On the first import call, a second mark-copied is handled on another thread and waited for
    // with get(), so it finishes its own copy under the shared name before this first import goes
    // on; its call is the second one, so it takes the plain import path.
    s.importAudio = [&] (const juce::File& source, const juce::File& target, juce::String& error)
    {
        if (++calls == 1)
        {
            other = std::async (std::launch::async, [&] { return s.handle (s.markCopied()); }).get();
            // The second copy's bytes are kept so the test can show the file left in place is that
            // copy, untouched by the refused one.
            juce::File (other.warpedCopyPath).loadFileAsData (otherBytes);
        }
        return WorkingFolders::importAudioFile (source, target, 0, -1, 0.0, &error);
    };
    s.stop();
    s.start();
    const auto consolidate = s.send (s.request ("editWarpedConsolidate"));
    ASSERT_TRUE (consolidate.ok) << consolidate.error;
    s.hostFingerprint = consolidate.warpedHostFingerprint;

    const auto refused = s.send (s.markCopied());
    ASSERT_TRUE (other.ok) << other.error;
    const juce::File placed (other.warpedCopyPath);
    EXPECT_EQ (placed.getFileName(), "edit-prep-s1-7.wav");
    EXPECT_FALSE (refused.ok);
    EXPECT_EQ (refused.error, "EDIT could not copy the consolidated audio: the copy could not be put in place.");

    ASSERT_TRUE (placed.existsAsFile());
    juce::MemoryBlock placedBytes;
    ASSERT_TRUE (placed.loadFileAsData (placedBytes));
    EXPECT_GT (placedBytes.getSize(), 44u);
    EXPECT_EQ (placedBytes, otherBytes);
    // Two files remain in the folder: the placed copy and the lock.
    EXPECT_EQ (placed.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*").size(), 2)
        << "the placed copy and the lock, nothing left of the refused copy";
}

TEST (WarpedPreparation, AConsolidatedFileThatIsAFifoIsRefusedUnopened)
{
    WarpedSession s;
    const auto consolidate = s.send (s.request ("editWarpedConsolidate"));
    ASSERT_TRUE (consolidate.ok) << consolidate.error;
    s.hostFingerprint = consolidate.warpedHostFingerprint;
    ASSERT_TRUE (s.consolidated.deleteFile());
    // The consolidated file is replaced by a FIFO; opening a FIFO for reading with no writer can
    // block, so the step must refuse it from its file type without opening it.
    ASSERT_EQ (::mkfifo (s.consolidated.getFullPathName().toRawUTF8(), 0600), 0);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto refused = s.send (s.markCopied());
    EXPECT_FALSE (refused.ok);
    EXPECT_EQ (refused.error, "The consolidated Live file is missing, empty, or not valid audio.");

    // The copy itself opens its source the same way.
    juce::String error;
    // On refusal copyConsolidatedAudioForPreparation returns an empty File and reports why in
    // error.
    EXPECT_EQ (s.window->copyConsolidatedAudioForPreparation (s.markCopied(), s.consolidated, error), juce::File());
    EXPECT_EQ (error, "EDIT could not copy the consolidated audio: the source is not a regular file.");
    // Both calls finishing within 5000 ms shows neither blocked on opening the FIFO.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 5000.0);
}

TEST (WarpedPreparation, AbortBeforeAndAfterDispatch)
{
    {
        // Before: the Abort arrives while the Cmd+J job is still queued (this thread runs
        // no messages until the Abort is answered).
        WarpedSession s;
        // The Consolidate runs on a worker; once the lock file exists it is past the first lock
        // write and its Cmd+J job waits for this thread, which is the message thread and runs no
        // messages yet.
        auto consolidate = std::async (std::launch::async, [&] { return s.handle (s.request ("editWarpedConsolidate")); });
        while (! s.window->getWarpedLockFile().exists())
            juce::Thread::sleep (1);
        // The Abort arrives before the job can run, so it succeeds and deletes the lock at once.
        const auto abort = s.sendWhileMessageThreadBlocked (
            s.request ("editWarpedAbort", [] (juce::DynamicObject& o) { o.setProperty ("warpedPhase", "pre-dispatch"); }));
        EXPECT_TRUE (abort.ok) << abort.error;
        EXPECT_FALSE (s.window->getWarpedLockFile().exists());

        // Messages are pumped for up to 10000 ms until the Consolidate returns; its job then runs,
        // finds the preparation withdrawn and posts nothing.
        ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&]
        {
            return consolidate.wait_for (std::chrono::milliseconds (0)) == std::future_status::ready;
        }, 10000));
        const auto reply = consolidate.get();
        EXPECT_FALSE (reply.ok);
        EXPECT_TRUE (reply.warpedNothingPosted);
        EXPECT_EQ (s.posted(), 0);
        EXPECT_EQ (s.phase(), warpedpoc::PreparationPhase::idle);
        EXPECT_FALSE (s.window->getWarpedLockFile().exists());

        // A replay of the refused request is refused from memory.
        const auto again = s.send (s.request ("editWarpedConsolidate"));
        EXPECT_FALSE (again.ok);
        EXPECT_EQ (again.error, "This warped EDIT request was already refused.");
        EXPECT_EQ (s.posted(), 0);
    }
    {
        // After: Cmd+J went out, so a "pre-dispatch" Abort cannot end the preparation.
        WarpedSession s;
        // Here the Consolidate completed, so Cmd+J is out; the "pre-dispatch" Abort is refused and
        // turns the preparation uncertain, rewriting the lock with that reason.
        ASSERT_TRUE (s.send (s.request ("editWarpedConsolidate")).ok);
        const auto abort = s.send (
            s.request ("editWarpedAbort", [] (juce::DynamicObject& o) { o.setProperty ("warpedPhase", "pre-dispatch"); }));
        EXPECT_FALSE (abort.ok);
        EXPECT_EQ (abort.error, postedBeforeCancel);
        EXPECT_TRUE (abort.warpedUncertain);
        EXPECT_EQ (s.lock()["phase"].toString(), "uncertain");
        EXPECT_EQ (s.lock()["reason"].toString(), postedBeforeCancel);
    }
}

// A "pre-dispatch" Abort handled on another worker while the Consolidate is between its
// admission and its first lock write, before or after the transaction's state is taken for
// that write: no lock outlives the preparation, so the next start blocks nothing and the
// next preparation goes ahead.
TEST (WarpedPreparation, AbortBetweenAdmissionAndTheFirstLockWriteLeavesNoLock)
{
    // Runs once with the Abort fired where the hook reports the state not yet taken, and once
    // where it reports it taken.
    for (const bool stateTaken : { false, true })
    {
        SCOPED_TRACE (stateTaken ? "after the state was taken" : "before the state was taken");
        WarpedSession s;
        bridge::CommandResponse abort;
        bool aborted = false;
        s.aroundAdmittedLockState = [&] (bool taken)
        {
            // The Abort fires only at the hook call whose flag matches stateTaken, and only once:
            // std::exchange sets aborted and returns its earlier value.
            if (taken != stateTaken || std::exchange (aborted, true))
                return;
            // The Abort is handled on another thread and waited for, so it has finished before the
            // Consolidate carries on to its lock write.
            abort = std::async (std::launch::async, [&]
            {
                return s.handle (s.request ("editWarpedAbort", [] (juce::DynamicObject& o) { o.setProperty ("warpedPhase", "pre-dispatch"); }));
            }).get();
        };

        const auto reply = s.send (s.request ("editWarpedConsolidate"));
        ASSERT_TRUE (aborted);
        EXPECT_TRUE (abort.ok) << abort.error;
        EXPECT_FALSE (reply.ok);
        EXPECT_TRUE (reply.warpedNothingPosted);
        EXPECT_EQ (s.posted(), 0);
        EXPECT_EQ (s.phase(), warpedpoc::PreparationPhase::idle);
        EXPECT_FALSE (s.window->getWarpedLockFile().exists()) << s.window->getWarpedLockFile().loadFileAsString();

        // After a restart nothing is left to read back, so the phase stays idle, and a generation
        // 8 Consolidate is admitted and posts its one Cmd+J (posted() 2).
        s.stop();
        s.start();
        EXPECT_EQ (s.phase(), warpedpoc::PreparationPhase::idle) << s.window->getWarpedPreparation().failure();
        const auto next = s.send (s.request ("editWarpedConsolidate", [] (juce::DynamicObject& o) { o.setProperty ("warpedGeneration", 8); }));
        EXPECT_TRUE (next.ok) << next.error;
        EXPECT_EQ (s.posted(), 2);
    }
}

// As above, but a new preparation is admitted and posts Cmd+J before the aborted one's
// lock write lands: that late write changes nothing, so the newer preparation's lock stays
// on disk as it wrote it and still guards the clip after a restart.
TEST (WarpedPreparation, LateLockWriteOfAnAbortedPreparationLeavesTheNewerOnesLock)
{
    const juce::String cmdJPosted = "Cmd+J was posted; waiting for a verified Consolidate result.";
    for (const bool stateTaken : { false, true })
    {
        SCOPED_TRACE (stateTaken ? "after the state was taken" : "before the state was taken");
        WarpedSession s;
        bridge::CommandResponse abort, newer;
        bool interleaved = false;
        s.aroundAdmittedLockState = [&] (bool taken)
        {
            // Same one-shot gate as the previous test, but the interleaved work is an Abort
            // followed by a whole new Consolidate (edit-warped-2, generation 8).
            if (taken != stateTaken || std::exchange (interleaved, true))
                return;
            // Both requests run on another thread and are waited for, so the newer preparation has
            // posted Cmd+J and written its lock before the first one resumes.
            std::async (std::launch::async, [&]
            {
                abort = s.handle (s.request ("editWarpedAbort", [] (juce::DynamicObject& o) { o.setProperty ("warpedPhase", "pre-dispatch"); }));
                newer = s.handle (s.request ("editWarpedConsolidate", [] (juce::DynamicObject& o)
                {
                    o.setProperty ("operationId", "edit-warped-2");
                    o.setProperty ("warpedGeneration", 8);
                }));
            }).get();
        };

        const auto late = s.send (s.request ("editWarpedConsolidate"));
        ASSERT_TRUE (interleaved);
        EXPECT_TRUE (abort.ok) << abort.error;
        ASSERT_TRUE (newer.ok) << newer.error;
        // The first preparation's late lock write is refused as stale; it posts nothing, and the
        // only posts counted are the newer one's.
        EXPECT_FALSE (late.ok);
        EXPECT_EQ (late.error, "Warped EDIT preparation response is stale.");
        EXPECT_TRUE (late.warpedNothingPosted);
        EXPECT_EQ (s.posted(), 2); // the newer preparation's Cmd+J only
        EXPECT_TRUE (s.window->getWarpedPreparation().matches ("edit-warped-2", 8));
        EXPECT_TRUE (s.trace().contains ("lock-fail-before-inject gen=7 op=edit-warped-1 clip=12 Warped EDIT preparation response is stale."));
        // A stale refusal is traced as lock-fail-before-inject but not logged as a failure to
        // persist the lock.
        EXPECT_FALSE (s.window->getLogCopy().contains ("could not persist the warped preparation lock"));

        EXPECT_TRUE (s.window->getWarpedLockFile().existsAsFile());
        // The lock on disk is still the newer preparation's as it wrote it: its operation,
        // generation 8, the Cmd+J reason and phase consolidate-dispatched.
        const auto lock = s.lock();
        EXPECT_EQ (lock["operationId"].toString(), "edit-warped-2");
        EXPECT_EQ ((int) lock["generation"], 8);
        EXPECT_EQ (lock["reason"].toString(), cmdJPosted);
        EXPECT_EQ (lock["phase"].toString(), "consolidate-dispatched");
        EXPECT_EQ (lock["clipId"].toString(), "12");

        s.stop();
        s.start();
        // After a restart the newer lock is read back as an uncertain preparation that keeps
        // blocking track 2 from beat 32 for 16 beats.
        EXPECT_EQ (s.phase(), warpedpoc::PreparationPhase::uncertain);
        EXPECT_TRUE (s.window->getWarpedPreparation().matches ("edit-warped-2", 8));
        EXPECT_EQ (s.window->getWarpedPreparation().failure(), cmdJPosted);
        EXPECT_TRUE (s.window->warpedLockBlocksClip (2, 32.0, 16.0));
    }
}

// A "pre-dispatch" Abort that reaches the controller while the Cmd+J job runs: during the
// job's two Accessibility observations nothing has been posted yet, so the Abort ends the
// preparation cleanly whether the observations then fail or pass; once Cmd+J is posted the
// Abort is too late and the preparation stays uncertain with its lock.
TEST (WarpedPreparation, AbortDuringTheCmdJJobIsCleanBeforeThePostAndUncertainAfterIt)
{
    // The first two cases abort during the job's Accessibility checks, before Cmd+J; the last two
    // abort from onConsolidate, after the simulated host has consolidated.
    enum class When { duringChecksThatFail, duringChecksThatPass, afterThePost, afterThePostThenReleased };
    struct Case
    {
        const char* name;
        When when;
    };
    const Case cases[] = {
        { "during the checks, which then fail", When::duringChecksThatFail },
        { "during the checks, which then pass", When::duringChecksThatPass },
        { "after the post", When::afterThePost },
        { "after the post, then a request showing the original", When::afterThePostThenReleased },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        WarpedSession s;
        bridge::CommandResponse abort;
        // The Abort is handled on a worker and waited for, so the message-thread job that
        // triggered it is held until the Abort has answered.
        const auto abortNow = [&]
        {
            // Handled on a worker, as the bridge would, while the job waits on the message thread.
            std::async (std::launch::async, [&]
            {
                abort = s.handle (s.request ("editWarpedAbort", [] (juce::DynamicObject& o) { o.setProperty ("warpedPhase", "pre-dispatch"); }));
                if (c.when == When::afterThePostThenReleased)
                {
                    // In the released case a clip-selection request is offered to
                    // maybeReleaseWarpedUncertainLock, which the test expects to return true; the
                    // shared assertions below still expect the clip to end uncertain and blocked.
                    EXPECT_TRUE (s.window->maybeReleaseWarpedUncertainLock (s.request ("editSelectClip")));
                }
            }).get();
        };

        // first makes only the first read on the message thread trigger the Abort; reads from
        // other threads are ignored.
        std::atomic<bool> first { true };
        if (c.when == When::duringChecksThatFail || c.when == When::duringChecksThatPass)
            s.sim.setBeforeReadHook ([&] (const std::string&)
            {
                if (! juce::MessageManager::getInstance()->isThisTheMessageThread() || ! first.exchange (false))
                    return;
                abortNow();
                if (c.when == When::duringChecksThatFail)
                    s.sim.setAttribute (s.live.consolidateItem, "AXEnabled", AxValue::ofBool (false));
            });
        else
            s.onConsolidate = abortNow;

        const auto reply = s.send (s.request ("editWarpedConsolidate"));
        s.sim.setBeforeReadHook (nullptr);
        EXPECT_FALSE (reply.ok);

        if (c.when == When::duringChecksThatFail || c.when == When::duringChecksThatPass)
        {
            EXPECT_TRUE (abort.ok) << abort.error;
            EXPECT_TRUE (reply.warpedNothingPosted);
            EXPECT_EQ (reply.error, c.when == When::duringChecksThatFail
                                        ? ui::copy::plainWarpedPrepError ("Live's Consolidate command is currently disabled.", false)
                                        : juce::String ("Warped EDIT preparation was withdrawn before Cmd+J was posted."));
            EXPECT_EQ (s.posted(), 0);
            EXPECT_EQ (s.sim.consolidations(), 0);
            EXPECT_EQ (s.phase(), warpedpoc::PreparationPhase::idle);
            EXPECT_FALSE (s.window->getWarpedLockFile().exists());
            EXPECT_FALSE (s.window->warpedLockBlocksClip (2, 32.0, 16.0));

            // The refusal is remembered; nothing stands in the way of the next preparation.
            s.sim.setAttribute (s.live.consolidateItem, "AXEnabled", AxValue::ofBool (true));
            // Re-enabling the item does not undo the remembered refusal of generation 7, while
            // generation 8 is admitted and posts its Cmd+J.
            EXPECT_EQ (s.send (s.request ("editWarpedConsolidate")).error, "This warped EDIT request was already refused.");
            const auto next = s.send (s.request ("editWarpedConsolidate", [] (juce::DynamicObject& o) { o.setProperty ("warpedGeneration", 8); }));
            EXPECT_TRUE (next.ok) << next.error;
            EXPECT_EQ (s.posted(), 2);
            continue;
        }

        // Once Cmd+J has been posted the Abort is refused, the Consolidate reports the same text,
        // and the lock stays with phase uncertain and clip 12.
        EXPECT_FALSE (abort.ok);
        EXPECT_EQ (abort.error, postedBeforeCancel);
        EXPECT_EQ (reply.error, postedBeforeCancel);
        EXPECT_TRUE (reply.warpedUncertain);
        EXPECT_EQ (s.posted(), 2);
        EXPECT_EQ (s.phase(), warpedpoc::PreparationPhase::uncertain);
        EXPECT_EQ (s.lock()["phase"].toString(), "uncertain");
        EXPECT_EQ (s.lock()["clipId"].toString(), "12");
        EXPECT_TRUE (s.window->warpedLockBlocksClip (2, 32.0, 16.0));
    }
}

TEST (WarpedPreparation, RestartWithALockLeftBehindKeepsTheClipBlocked)
{
    // Only the Consolidate runs before the restart, so the lock left on disk still says Cmd+J was
    // posted.
    WarpedSession s;
    ASSERT_TRUE (s.send (s.request ("editWarpedConsolidate")).ok);
    s.stop(); // the run ends between Consolidate and Complete; the lock stays on disk
    s.start();

    EXPECT_EQ (s.phase(), warpedpoc::PreparationPhase::uncertain);
    EXPECT_EQ (s.window->getWarpedPreparation().failure(), "Cmd+J was posted; waiting for a verified Consolidate result.");
    // The lock covers track 2 from beat 32 to 48: a clip at 40 for 4 beats overlaps it, one
    // starting at 48 only touches its end, and track 3 is a different track.
    EXPECT_TRUE (s.window->warpedLockBlocksClip (2, 40.0, 4.0));
    EXPECT_FALSE (s.window->warpedLockBlocksClip (2, 48.0, 4.0));
    EXPECT_FALSE (s.window->warpedLockBlocksClip (3, 32.0, 16.0));

    // The clip now reports a file elsewhere instead of the original source, so the preflight
    // cannot see the original restored and refuses.
    auto reply = s.send (s.request ("editWarpedRecoveryPreflight", [] (juce::DynamicObject& o)
    {
        o.getProperty ("clip").getDynamicObject()->setProperty ("filePath", "/elsewhere/Vox-consolidated.wav");
    }));
    EXPECT_FALSE (reply.ok);
    EXPECT_EQ (reply.state, "refuse-uncertain");
    EXPECT_TRUE (reply.warpedUncertain);
    // The error names the locked and the current clip and ends with the lock's reason.
    EXPECT_TRUE (reply.error.startsWith ("An earlier change to this clip didn't finish. Check the clip in Live, then press Open EDIT again. Locked clip=12 current clip=12"));
    EXPECT_TRUE (reply.error.endsWith (" Reason=Cmd+J was posted; waiting for a verified Consolidate result."));

    // Another clip may be edited meanwhile, but not Consolidated.
    const auto otherClip = [] (juce::DynamicObject& o)
    {
        o.getProperty ("clip").getDynamicObject()->setProperty ("trackIndex", 3);
        o.getProperty ("clip").getDynamicObject()->setProperty ("clipId", "13");
        o.setProperty ("operationId", "edit-warped-2");
    };
    // A Consolidate of another clip is refused while the lock stands; nothing more is posted.
    reply = s.send (s.request ("editWarpedConsolidate", otherClip));
    EXPECT_EQ (reply.error, "A Consolidate of another clip didn't finish. Check it in Live, then clear it in Diagnostics.");
    EXPECT_TRUE (reply.warpedNothingPosted);
    EXPECT_EQ (s.posted(), 2); // only the earlier run's Cmd+J

    // A preflight for a clip on another track is allowed, with a state that says it may be edited
    // but not consolidated.
    reply = s.send (s.request ("editWarpedRecoveryPreflight", [] (juce::DynamicObject& o)
    {
        o.getProperty ("clip").getDynamicObject()->setProperty ("trackIndex", 3);
        o.getProperty ("clip").getDynamicObject()->setProperty ("clipId", "13");
    }));
    EXPECT_TRUE (reply.ok);
    EXPECT_EQ (reply.state, "proceed-other-clip-while-locked");
    EXPECT_EQ (reply.message, "Another clip's warped EDIT is unresolved; this clip may be edited but not Consolidated.");

    // The original back on the clip releases the lock.
    reply = s.send (s.request ("editWarpedRecoveryPreflight", [] (juce::DynamicObject& o)
    {
        // A start of 32.04 against the locked 32.0 is still accepted as the original clip's
        // position, and the preflight ignores warpedSourcePath; together with the original file
        // path this counts as restored, so the lock is deleted.
        o.getProperty ("clip").getDynamicObject()->setProperty ("startBeats", 32.04);
        o.setProperty ("warpedSourcePath", "/ignored/by/the/preflight.wav");
    }));
    EXPECT_TRUE (reply.ok) << reply.error;
    EXPECT_EQ (reply.state, "proceed-after-release");
    EXPECT_EQ (reply.message, "The previous warped EDIT preparation was verified as restored.");
    EXPECT_FALSE (s.window->getWarpedLockFile().exists());
    EXPECT_EQ (s.phase(), warpedpoc::PreparationPhase::idle);
    EXPECT_TRUE (s.trace().contains ("human-restored"));
    EXPECT_TRUE (s.trace().contains ("preflight-released"));
}

// The child half of the test below: runs only when that test starts this binary again.
TEST (WarpedPreparationChild, DISABLED_ConsolidatesThenWaitsToBeKilled)
{
    // Without the variable the test skips, so a normal run that includes disabled tests does
    // nothing here.
    const auto base = juce::SystemStats::getEnvironmentVariable ("ZARN_WARPED_KILL_BASE", {});
    if (base.isEmpty())
        GTEST_SKIP();
    WarpedSession s { juce::File (base) };
    const auto reply = s.send (s.request ("editWarpedConsolidate"));
    // The answer file tells the parent the Consolidate has replied; the loop below then keeps the
    // process alive until it is killed.
    s.base.getChildFile ("consolidate-answered").replaceWithText (reply.ok ? "ok" : reply.error);
    for (;;)
        juce::Thread::sleep (50);
}

TEST (WarpedPreparation, KilledBetweenConsolidateAndCompleteKeepsTheClipLockedAfterRestart)
{
    zarn::test::TemporaryHome home;
    const auto answered = home.path().getChildFile ("consolidate-answered");
    // The variable is set before start so the child inherits it, and unset right afterwards so
    // this process keeps no trace of it.
    ASSERT_EQ (::setenv ("ZARN_WARPED_KILL_BASE", home.path().getFullPathName().toRawUTF8(), 1), 0);
    juce::ChildProcess child;
    const auto started = child.start (juce::StringArray {
        juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
        "--gtest_also_run_disabled_tests", "--gtest_filter=WarpedPreparationChild.*" }, 0);
    ::unsetenv ("ZARN_WARPED_KILL_BASE");
    ASSERT_TRUE (started);
    // Polls every 10 ms for up to 30000 ms for the child's answer file.
    for (int waited = 0; ! answered.existsAsFile() && waited < 30000; waited += 10)
        juce::Thread::sleep (10);
    ASSERT_EQ (answered.loadFileAsString(), "ok");
    ASSERT_TRUE (child.kill()); // SIGKILL: nothing of the child's shutdown runs
    child.waitForProcessToFinish (5000);

    // A new session over the same home reads the lock the killed child left and comes up
    // uncertain, with clip 12 still blocked.
    WarpedSession s { home.path() };
    EXPECT_EQ (s.phase(), warpedpoc::PreparationPhase::uncertain);
    EXPECT_EQ (s.window->getWarpedLockIdentity().clipId, "12");
    EXPECT_TRUE (s.window->warpedLockBlocksClip (2, 32.0, 16.0));
    const auto reply = s.send (s.request ("editWarpedRecoveryPreflight", [] (juce::DynamicObject& o)
    {
        o.getProperty ("clip").getDynamicObject()->setProperty ("filePath", "/elsewhere/Vox-consolidated.wav");
    }));
    EXPECT_EQ (reply.state, "refuse-uncertain");
    EXPECT_FALSE (reply.ok);
}

TEST (WarpedPreparation, CorruptLockBlocksEveryClip)
{
    // Two bad lock texts: one that does not parse as JSON, and one that parses but carries only an
    // operation id and generation 0, without any clip identity.
    for (const char* text : { "{not json", "{\"operationId\":\"op\",\"generation\":0}" })
    {
        SCOPED_TRACE (text);
        WarpedSession s;
        // The session is stopped before the lock is planted, so start() reads it as a lock left
        // behind.
        s.stop();
        ASSERT_TRUE (s.root.getChildFile ("sessions/edit").createDirectory());
        ASSERT_TRUE (s.root.getChildFile ("sessions/edit/warped-prep-uncertain.lock").replaceWithText (text));
        s.start();

        EXPECT_EQ (s.phase(), warpedpoc::PreparationPhase::uncertain);
        // An invalid lock becomes an uncertain preparation with the operation id
        // "warped-lock-corrupt" and blocks every clip, here track 9 at beat 1000; the file is kept
        // on disk.
        EXPECT_EQ (s.window->getWarpedPreparation().operationId(), "warped-lock-corrupt");
        EXPECT_TRUE (s.window->warpedLockBlocksClip (9, 1000.0, 1.0));
        EXPECT_TRUE (s.window->getLogCopy().contains ("\nEDIT: warped preparation lock is invalid; recovery is blocked. "));
        EXPECT_TRUE (s.window->getWarpedLockFile().exists());

        const auto reply = s.send (s.request ("editWarpedRecoveryPreflight"));
        EXPECT_EQ (reply.state, "refuse-uncertain");
        EXPECT_TRUE (reply.error.startsWith ("An earlier change didn't finish, and Zarn can't tell which clip it was."));

        // Consolidate is refused too, and no Cmd+J is posted.
        const auto consolidate = s.send (s.request ("editWarpedConsolidate"));
        EXPECT_EQ (consolidate.error, "A Consolidate of this clip didn't finish. Check it in Live, then clear it in Diagnostics.");
        EXPECT_EQ (s.posted(), 0);
    }
}

TEST (WarpedPreparation, AnUnreadableEditRecordBlocksThePreflightForEveryClip)
{
    WarpedSession s;
    s.stop();
    ASSERT_TRUE (s.root.getChildFile ("sessions/edit").createDirectory());
    // A broken edit-recovery.json is planted before the restart so it is read at start.
    ASSERT_TRUE (s.root.getChildFile ("sessions/edit/edit-recovery.json").replaceWithText ("{broken"));
    s.start();

    editrecovery::Hold hold;
    // An unreadable record blocks any clip, and the hold it reports names no clip.
    EXPECT_TRUE (s.window->editHoldBlocksClip (9, 1000.0, 1.0, &hold));
    EXPECT_FALSE (hold.hasClip);

    const auto reply = s.send (s.request ("editWarpedRecoveryPreflight"));
    EXPECT_FALSE (reply.ok);
    EXPECT_EQ (reply.error, "A record couldn't be read, so no clip can be changed. See Diagnostics.");
    EXPECT_TRUE (s.window->getLogCopy().contains ("\nEDIT hold: "));
    EXPECT_TRUE (s.window->getLogCopy().contains (". Other clips can still be edited. Check this clip in Live, then use Diagnostics > Clear unfinished changes. Audio files are kept."));
}

TEST (WarpedPreparation, StepRefusalsAndProofRules)
{
    WarpedSession s;
    // A clip length of zero beats is refused before anything is posted.
    auto reply = s.send (s.request ("editWarpedConsolidate", [] (juce::DynamicObject& o)
    {
        o.getProperty ("clip").getDynamicObject()->setProperty ("lengthBeats", 0.0);
    }));
    EXPECT_EQ (reply.error, "Warped EDIT Consolidate requires a complete clip identity and Arrangement range.");
    EXPECT_TRUE (reply.warpedNothingPosted);

    // The original audio must exist before Cmd+J, since its level is needed to match the copy; the
    // trace records original-missing.
    reply = s.send (s.request ("editWarpedConsolidate", [] (juce::DynamicObject& o)
    {
        o.setProperty ("warpedSourcePath", "/no/such/take.wav");
    }));
    EXPECT_EQ (reply.error, "The original clip's audio could not be found, so its level cannot be matched. Nothing was changed in Live.");
    EXPECT_TRUE (s.trace().contains ("original-missing"));

    // Consolidate disabled in Live: nothing is posted and the user gets the plain sentence.
    s.sim.setAttribute (s.live.consolidateItem, "AXEnabled", AxValue::ofBool (false));
    reply = s.send (s.request ("editWarpedConsolidate"));
    EXPECT_FALSE (reply.ok);
    EXPECT_TRUE (reply.warpedNothingPosted);
    EXPECT_EQ (reply.error, ui::copy::plainWarpedPrepError ("Live's Consolidate command is currently disabled.", false));
    EXPECT_EQ (s.phase(), warpedpoc::PreparationPhase::idle);
    EXPECT_FALSE (s.window->getWarpedLockFile().exists());
    s.sim.setAttribute (s.live.consolidateItem, "AXEnabled", AxValue::ofBool (true));

    // Generation 8: a new preparation; an unknown signature is taken as 4/4.
    const auto gen8 = [] (juce::DynamicObject& o) { o.setProperty ("warpedGeneration", 8); };
    // A generation 8 request is a new preparation and is admitted even with a 0/0 signature.
    reply = s.send (s.request ("editWarpedConsolidate", [] (juce::DynamicObject& o)
    {
        o.setProperty ("warpedGeneration", 8);
        o.setProperty ("warpedSigNum", 0);
        o.setProperty ("warpedSigDen", 0);
    }));
    ASSERT_TRUE (reply.ok) << reply.error;
    s.hostFingerprint = reply.warpedHostFingerprint;
    // A repeat of generation 8 while it is active is answered as a duplicate with no second post.
    reply = s.send (s.request ("editWarpedConsolidate", gen8));
    EXPECT_TRUE (reply.ok);
    EXPECT_EQ (reply.message, "Duplicate warped EDIT request ignored; Cmd+J was not sent again.");
    EXPECT_EQ (s.posted(), 2);

    // Undo Paste on top: copied, but Undo stays unauthorized.
    s.sim.setAttribute (s.live.undoItem, "AXTitle", AxValue::ofText ("Undo Paste"));
    auto copied = s.markCopied();
    copied.warpedGeneration = 8;
    // 10^(0.004/20) ≈ 1.00046, yet the trace is expected to show gain=1.000000, so a display this
    // close to 0 dB leaves the level unchanged.
    copied.gainDisplay = "0.004 dB";
    reply = s.send (copied);
    EXPECT_TRUE (reply.ok);
    EXPECT_EQ (reply.message, "Copied consolidated audio. Undo is not authorized: Undo title does not name Consolidate, so this mutation is not owned.");
    EXPECT_EQ (reply.warpedPhase, "copied");
    EXPECT_EQ (juce::File (s.window->getWarpedPreparation().copyPath()).getFileName(), "edit-prep-s1-8.wav");
    EXPECT_TRUE (s.trace().contains ("gain=1.000000"));

    // While a preparation is past dispatch, the preflight is refused as busy and reports the phase
    // and that a mutation was dispatched.
    reply = s.send (s.request ("editWarpedRecoveryPreflight"));
    EXPECT_FALSE (reply.ok);
    EXPECT_EQ (reply.state, "refuse-busy");
    EXPECT_EQ (reply.warpedPhase, "copied");
    EXPECT_TRUE (reply.warpedMutationDispatched);
    EXPECT_EQ (reply.error, "Finish the current warped EDIT preparation before starting EDIT work.");

    // An Undo authorization whose proof was never issued is refused, traced as undo-menu-reject.
    reply = s.send (s.withProof ("editWarpedAuthorizeUndo", "v1|gen=8", gen8));
    EXPECT_FALSE (reply.ok);
    EXPECT_TRUE (s.trace().contains ("undo-menu-reject"));

    // Complete without a verified restore: uncertain, and the lock says why.
    reply = s.send (s.request ("editWarpedComplete", [] (juce::DynamicObject& o)
    {
        o.setProperty ("warpedGeneration", 8);
        o.setProperty ("operationOk", true);
        o.setProperty ("warpedRestoreProof", "unverified");
    }));
    EXPECT_FALSE (reply.ok);
    EXPECT_EQ (reply.error, "Warped EDIT preparation is not waiting for a verified restore.");
    EXPECT_EQ (s.lock()["reason"].toString(), "Warped EDIT preparation is not waiting for a verified restore.");

    // A second copy of the same generation gets a numbered name.
    ASSERT_TRUE (s.root.getChildFile ("sessions/edit/edit-prep-s1-9.wav").replaceWithText ("taken"));
    auto nine = s.markCopied();
    nine.warpedGeneration = 9;
    juce::String error;
    const auto copy = s.window->copyConsolidatedAudioForPreparation (nine, s.consolidated, error);
    EXPECT_EQ (copy.getFileName(), "edit-prep-s1-9_2.wav") << error;

    // Refused gain texts.
    nine.gainDisplay = "-inf dB";
    EXPECT_EQ (s.window->copyConsolidatedAudioForPreparation (nine, s.consolidated, error), juce::File());
    EXPECT_EQ (error, "EDIT could not read the volume Live gave the consolidated clip, so it cannot keep the clip's level.");
    EXPECT_TRUE (s.trace().contains ("copy-level-refused gen=9 op=edit-warped-1 clip=12 gainDisplay=\"-inf dB\""));
}

TEST (WarpedPreparation, UnverifiedRestoreAndAbortAfterCopyEndUncertain)
{
    WarpedSession s;
    auto reply = s.send (s.request ("editWarpedConsolidate"));
    ASSERT_TRUE (reply.ok);
    s.hostFingerprint = reply.warpedHostFingerprint;
    reply = s.send (s.markCopied());
    ASSERT_TRUE (reply.ok);

    // "pre-dispatch" after the copy was recorded is an abort after dispatch.
    reply = s.send (s.request ("editWarpedAbort", [] (juce::DynamicObject& o)
    {
        o.setProperty ("warpedPhase", "pre-dispatch");
        o.setProperty ("failure", "The device lost the clip.");
    }));
    EXPECT_FALSE (reply.ok);
    EXPECT_EQ (reply.error, "The device lost the clip.");
    EXPECT_EQ (s.phase(), warpedpoc::PreparationPhase::uncertain);
    EXPECT_EQ (s.lock()["reason"].toString(), "The device lost the clip.");

    WarpedSession t;
    reply = t.send (t.request ("editWarpedConsolidate"));
    t.hostFingerprint = reply.warpedHostFingerprint;
    reply = t.send (t.markCopied());
    reply = t.send (t.withProof ("editWarpedAuthorizeUndo", reply.warpedUndoProof));
    ASSERT_TRUE (reply.ok) << reply.error;
    // After an authorized Undo, an "unverified" restore proof leaves the preparation uncertain
    // with that reason in the lock.
    reply = t.send (t.request ("editWarpedComplete", [] (juce::DynamicObject& o)
    {
        o.setProperty ("operationOk", true);
        o.setProperty ("warpedRestoreProof", "unverified");
    }));
    EXPECT_FALSE (reply.ok);
    EXPECT_EQ (reply.error, "Live did not verify the original warped clip after Undo.");
    EXPECT_EQ (t.lock()["reason"].toString(), "Live did not verify the original warped clip after Undo.");
    EXPECT_EQ (t.lock()["phase"].toString(), "uncertain");
}

// The error roads of the steps after Cmd+J, each through the controller over the simulated
// Live: the answer the device gets, the trace word with its detail (in the trace file and in
// the diagnostics log), and what the lock on disk and the transaction say afterwards.
TEST (WarpedPreparation, ErrorRoadsAnswerTraceAndLeaveTheLockAsLiveMayBe)
{
    using Phase = warpedpoc::PreparationPhase;
    const juce::String notAudio = "The consolidated Live file is missing, empty, or not valid audio.";
    const juce::String posted = "Cmd+J was posted; waiting for a verified Consolidate result.";
    const juce::String lockFailed = "Cmd+J was posted, but the warped EDIT safety lock could not be persisted.";
    const juce::String proofMismatch = "Warped EDIT preparation proof does not match its active transaction.";
    const juce::String stale = "Warped EDIT preparation response is stale.";
    const juce::String pastedOnTop = "Undo title does not name Consolidate, so this mutation is not owned.";

    // Builds a mark-copied request whose warpedSourcePath is replaced with the given path.
    const auto copiedFrom = [] (WarpedSession& s, const juce::String& path)
    {
        auto r = s.markCopied();
        r.warpedSourcePath = path;
        return r;
    };
    const auto missing = [] (WarpedSession& s) { return s.base.getChildFile ("Music/gone.wav").getFullPathName(); };
    // Obtains a rollback proof by sending a copy whose source is missing; cases use it to hold a
    // retained proof before their own step.
    const auto rollbackProof = [=] (WarpedSession& s) { return s.send (copiedFrom (s, missing (s))).warpedUndoProof; };

    struct Case
    {
        const char* name;
        std::function<void (WarpedSession&)> beforeConsolidate;  // may be empty
        std::function<bridge::CommandResponse (WarpedSession&)> road;  // after the Consolidate
        juce::String error;     // the answer's
        bool proofInAnswer;     // the answer carries an Undo proof (new, or the retained one)
        juce::String step;      // the trace word
        juce::String detail;    // how its detail begins
        juce::String lockPhase; // the lock on disk afterwards ("" when it is no file)
        juce::String lockReason;
        Phase phase;            // the transaction afterwards
        juce::String logLine = {};  // a line the diagnostics log must hold besides the step's
        int generation = 7;         // the step's request
    };
    // Each case performs its own step after a successful Consolidate, or fails the Consolidate
    // itself when road is empty.
    const Case cases[] = {
        { "consolidated file missing: rollback proof bound", {},
          [=] (WarpedSession& s) { return s.send (copiedFrom (s, missing (s))); },
          notAudio, true, "copy-source-fail", notAudio + " rollback-proof title=Undo Consolidate",
          "consolidate-dispatched", posted, Phase::consolidateDispatched },
        { "consolidated file not audio: rollback proof bound", {},
          [=] (WarpedSession& s)
          {
              // A text file given a .wav name counts as not valid audio.
              const auto text = s.base.getChildFile ("Music/notes.wav");
              text.replaceWithText ("not a wave file");
              return s.send (copiedFrom (s, text.getFullPathName()));
          },
          notAudio, true, "copy-source-fail", notAudio + " rollback-proof title=Undo Consolidate",
          "consolidate-dispatched", posted, Phase::consolidateDispatched },
        { "rollback proof that cannot be bound", {},
          [=] (WarpedSession& s)
          {
              // With "Undo Paste" showing, no rollback proof can be bound, so the transaction goes
              // uncertain with the copy failure as reason.
              s.sim.setAttribute (s.live.undoItem, "AXTitle", AxValue::ofText ("Undo Paste"));
              return s.send (copiedFrom (s, missing (s)));
          },
          notAudio, false, "copy-source-fail", notAudio + " unbound=" + pastedOnTop,
          "uncertain", notAudio, Phase::uncertain },
        { "lock that cannot be written after Cmd+J",
          [] (WarpedSession& s)
          {
              // While Live consolidates, a folder takes the lock file's place: the rename fails.
              s.onConsolidate = [&s]
              {
                  // Deleting the lock and creating a file below its path leaves a folder where the
                  // lock was, so the rewrite after Cmd+J fails and no lock file remains.
                  const auto lock = s.window->getWarpedLockFile();
                  lock.deleteFile();
                  lock.getChildFile ("in-the-way").create();
              };
          },
          {}, // the Consolidate's own answer
          lockFailed + " Verify Live before retrying.", false, "lock-fail-after-inject",
          lockFailed + " Verify Live before retrying.", "", "", Phase::uncertain,
          "\nEDIT: could not persist the warped preparation lock." },
        { "copy that the transaction will not record", {},
          [] (WarpedSession& s)
          {
              // Generation 8 is not the active transaction, so the copy is refused as stale and
              // traced under gen=8.
              auto r = s.markCopied();
              r.warpedGeneration = 8;
              return s.send (r);
          },
          stale, false, "copy-mark-fail", stale + " unbound=" + stale,
          "consolidate-dispatched", posted, Phase::consolidateDispatched, {}, 8 },
        { "copy whose proof differs from the retained rollback proof", {},
          [=] (WarpedSession& s)
          {
              // A rollback proof is retained first; a normal copy then yields a different proof,
              // which the transaction refuses, turning uncertain.
              EXPECT_FALSE (rollbackProof (s).isEmpty());
              return s.send (s.markCopied());
          },
          proofMismatch, true, "copy-proof-retain-fail", proofMismatch, "uncertain", proofMismatch, Phase::uncertain },
        { "Edit menu changed before the rollback is authorised", {},
          [=] (WarpedSession& s)
          {
              // The Undo title changes between binding the rollback proof and authorizing it, so
              // the fresh menu check refuses.
              const auto proof = rollbackProof (s);
              s.sim.setAttribute (s.live.undoItem, "AXTitle", AxValue::ofText ("Undo Paste"));
              return s.send (s.withProof ("editWarpedAuthorizeRollback", proof));
          },
          ui::copy::plainWarpedPrepError ("Fresh Undo title does not match the copied Consolidate proof.", false), true,
          "rollback-menu-reject",
          ui::copy::plainWarpedPrepError ("Fresh Undo title does not match the copied Consolidate proof.", false)
              + " menu=undo-menu-ok",
          "consolidate-dispatched", posted, Phase::consolidateDispatched },
        { "preflight of the clip while it is uncertain", {},
          [] (WarpedSession& s)
          {
              // A plain Abort after Cmd+J leaves the preparation uncertain; the preflight that
              // follows is refused and traced as preflight-refused.
              s.send (s.request ("editWarpedAbort"));
              return s.send (s.request ("editWarpedRecoveryPreflight", [] (juce::DynamicObject& o)
              {
                  o.getProperty ("clip").getDynamicObject()->setProperty ("filePath", "/elsewhere/Vox-consolidated.wav");
              }));
          },
          {}, false, "preflight-refused",
          "An earlier change to this clip didn't finish. Check the clip in Live, then press Open EDIT again. Locked clip=12",
          "uncertain", "Warped EDIT preparation did not receive a conclusive host result.", Phase::uncertain },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        WarpedSession s;
        if (c.beforeConsolidate)
            c.beforeConsolidate (s);
        auto reply = s.send (s.request ("editWarpedConsolidate"));
        // Every case posts Cmd+J exactly once, including the one whose lock write fails after it.
        EXPECT_EQ (s.posted(), 2);
        if (c.road)
        {
            ASSERT_TRUE (reply.ok) << reply.error;
            s.hostFingerprint = reply.warpedHostFingerprint;
            // For a case with a road, its reply replaces the Consolidate's as the one checked.
            reply = c.road (s);
        }

        EXPECT_FALSE (reply.ok);
        // When error is empty, the reply error must start with the detail, since the preflight
        // refusal goes on past the clip id.
        if (c.error.isNotEmpty())
            EXPECT_EQ (reply.error, c.error);
        else
            EXPECT_TRUE (reply.error.startsWith (c.detail)) << reply.error;
        EXPECT_EQ (reply.warpedUndoProof.isNotEmpty(), c.proofInAnswer);

        // The trace line is the step word, the case's generation, the default operation and clip,
        // then the detail.
        const auto traced = c.step + " gen=" + juce::String (c.generation) + " op=edit-warped-1 clip=12 " + c.detail;
        EXPECT_TRUE (s.trace().contains (traced)) << s.trace();
        const auto log = s.window->getLogCopy();
        EXPECT_TRUE (log.contains (" warping=1 step=" + c.step + " " + c.detail)) << log;
        if (c.logLine.isNotEmpty())
        {
            EXPECT_TRUE (log.contains (c.logLine));
        }

        const auto lockFile = s.window->getWarpedLockFile();
        // An empty lockPhase means the case expects no lock file at all.
        if (c.lockPhase.isEmpty())
        {
            EXPECT_FALSE (lockFile.existsAsFile());
        }
        else
        {
            EXPECT_EQ (s.lock()["phase"].toString(), c.lockPhase);
            EXPECT_EQ (s.lock()["reason"].toString(), c.lockReason);
            EXPECT_EQ (s.lock()["clipId"].toString(), "12");
        }
        EXPECT_EQ (s.phase(), c.phase);
        if (c.phase == Phase::uncertain)
        {
            EXPECT_TRUE (s.window->warpedLockBlocksClip (2, 32.0, 16.0));
        }

        // No copy outlives a failed step.
        EXPECT_EQ (s.root.getChildFile ("sessions/edit").findChildFiles (juce::File::findFiles, false, "edit-prep-*").size(), 0);
    }
}
