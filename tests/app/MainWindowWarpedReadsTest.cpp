// The warped preparation's reads of files Live names, when a read never returns (a share
// that stopped answering): the step is answered at its limit with its failure sentence,
// the bridge worker is free for the next step, and the late read changes nothing.

#include "WarpedSession.h"

#include "platform/ApplicationFocus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <unistd.h>

namespace
{
using zarn::test::WarpedSession;

/** A read that blocks until released; it may outlive the test's objects, so it is shared. */
struct Stall
{
    juce::WaitableEvent entered { true }, release { true }; // manual reset: every waiter sees them
    std::atomic<int> left { 0 };
};

/** A copy of the consolidated file that hangs, as on a share that stopped answering, until
    the test releases it; then it fails. */
std::function<bool (const juce::File&, const juce::File&, juce::String&)> copyThatHangsUntilReleased (std::shared_ptr<Stall> stall)
{
    return [stall] (const juce::File&, const juce::File&, juce::String& error)
    {
        stall->entered.signal();
        stall->release.wait();
        error = "the share answered late";
        ++stall->left;
        return false;
    };
}

/** Restarts the session with this copy of the consolidated file and this limit for the
    reads of Live's files, then runs the Consolidate that the copy follows. */
void consolidateWith (WarpedSession& s, std::function<bool (const juce::File&, const juce::File&, juce::String&)> import,
                      int readLimitMs)
{
    s.importAudio = std::move (import);
    s.readLiveFileMs = readLimitMs;
    s.stop();
    s.start();
    const auto consolidate = s.send (s.request ("editWarpedConsolidate"));
    ASSERT_TRUE (consolidate.ok) << consolidate.error;
    s.hostFingerprint = consolidate.warpedHostFingerprint;
}

volatile std::sig_atomic_t interruptsSeenBefore = 0;

void recordInterrupt (int)
{
    interruptsSeenBefore = interruptsSeenBefore + 1;
}
} // namespace

TEST (WarpedPreparationReads, ACopyThatNeverReturnsIsAnsweredAtItsLimitAndNeverLandsLate)
{
    WarpedSession s;
    auto stall = std::make_shared<Stall>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    consolidateWith (s, [stall, calls] (const juce::File& source, const juce::File& target, juce::String& error)
    {
        ++*calls;
        stall->entered.signal();
        stall->release.wait();
        // The late read does finish, and writes a whole copy.
        const bool ok = WorkingFolders::importAudioFile (source, target, 0, -1, 0.0, &error);
        ++stall->left;
        return ok;
    }, 500);
    ASSERT_FALSE (::testing::Test::HasFatalFailure());

    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto failed = s.send (s.markCopied());
    const auto tookMs = juce::Time::getMillisecondCounterHiRes() - started;
    EXPECT_TRUE (stall->entered.wait (10000)) << "the copy was reached";
    EXPECT_GE (tookMs, 450.0);
    EXPECT_LT (tookMs, 20000.0);
    EXPECT_FALSE (failed.ok);
    EXPECT_EQ (failed.error, "EDIT could not copy the consolidated audio: the read of the consolidated file did not finish within 500 ms.");
    EXPECT_TRUE (failed.warpedCopyPath.isEmpty());
    // As after any failed copy: the Edit menu proves the rollback.
    EXPECT_FALSE (failed.warpedUndoProof.isEmpty());
    EXPECT_TRUE (s.trace().contains ("copy-fail gen=7 op=edit-warped-1 clip=12 EDIT could not copy the consolidated audio: the read of the consolidated file did not finish within 500 ms."));

    // The worker and the transaction take the next step while the read still hangs.
    const auto rollback = s.send (s.withProof ("editWarpedAuthorizeRollback", failed.warpedUndoProof));
    EXPECT_TRUE (rollback.ok) << rollback.error;
    EXPECT_EQ (rollback.warpedPhase, "undo-authorized");

    // The late read ends with a whole copy: it is deleted and named nowhere.
    stall->release.signal();
    ASSERT_TRUE (zarn::test::waitUntil ([&] { return stall->left.load() == 1; }, 10000));
    const auto editFolder = s.root.getChildFile ("sessions/edit");
    EXPECT_TRUE (zarn::test::waitUntil ([&] { return editFolder.findChildFiles (juce::File::findFiles, false, "*.wav").isEmpty(); }, 10000))
        << editFolder.findChildFiles (juce::File::findFiles, false, "*.wav").size();
    EXPECT_TRUE (s.window->getWarpedPreparation().copyPath().isEmpty());
    EXPECT_EQ (s.phase(), warpedpoc::PreparationPhase::undoAuthorized);
    EXPECT_FALSE (s.trace().contains ("copy-ok"));
    EXPECT_EQ (calls->load(), 1);
}

TEST (WarpedPreparationReads, AQuitStopsTheWaitForACopyAtOnce)
{
    WarpedSession s;
    auto stall = std::make_shared<Stall>();
    consolidateWith (s, copyThatHangsUntilReleased (stall), 120000);
    ASSERT_FALSE (::testing::Test::HasFatalFailure());

    juce::String error;
    auto copy = std::async (std::launch::async, [&]
    {
        return s.window->copyConsolidatedAudioForPreparation (s.markCopied(), s.consolidated, error);
    });
    ASSERT_TRUE (stall->entered.wait (10000)) << "the copy was reached";
    s.window->shutdown();
    ASSERT_EQ (copy.wait_for (std::chrono::seconds (20)), std::future_status::ready);
    EXPECT_EQ (copy.get(), juce::File());
    EXPECT_EQ (error, "EDIT could not copy the consolidated audio: the read of the consolidated file was stopped, Zarn is quitting.");
    stall->release.signal();
    EXPECT_TRUE (zarn::test::waitUntil ([&] { return stall->left.load() == 1; }, 10000));
}

// Ctrl+C while a read hangs in a wait on the message thread (this test's thread): the wait
// ends at once and the SIGINT still reaches the handler that was there before (JUCE's, in
// the application). In a child process: the quit cannot be taken back.
TEST (WarpedPreparationReads, CtrlCStopsTheWaitAtOnceAndReachesTheHandlerBefore)
{
    const auto run = []
    {
        struct sigaction recording {};
        recording.sa_handler = recordInterrupt;
        sigemptyset (&recording.sa_mask);
        ::sigaction (SIGINT, &recording, nullptr);
        zarn::platform::keepProcessResponsiveInBackground();

        WarpedSession s;
        auto stall = std::make_shared<Stall>();
        consolidateWith (s, copyThatHangsUntilReleased (stall), 60000);
        if (::testing::Test::HasFatalFailure())
            return 2;

        std::thread person ([stall]
        {
            if (stall->entered.wait (10000))
                ::kill (::getpid(), SIGINT);
        });
        juce::String error;
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto copy = s.window->copyConsolidatedAudioForPreparation (s.markCopied(), s.consolidated, error);
        const auto took = juce::Time::getMillisecondCounterHiRes() - started;
        person.join();
        stall->release.signal();
        zarn::test::waitUntil ([&] { return stall->left.load() == 1; }, 10000);
        std::fprintf (stderr, "after %.0f ms: %s\n", took, error.toRawUTF8()); // shown when the child fails

        if (copy != juce::File()
            || error != "EDIT could not copy the consolidated audio: the read of the consolidated file was stopped, Zarn is quitting.")
            return 3;
        if (took > 20000.0)
            return 4; // ran towards its 60 s limit
        return interruptsSeenBefore == 1 ? 0 : 5;
    };

    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (std::_Exit (run()), ::testing::ExitedWithCode (0), "");
}
