// Several threads drive one transaction at once, as the bridge's two workers and
// the message thread do. Run under ThreadSanitizer (ZARN_TSAN) to check the locking.
#include "warped/PreparationTransaction.h"
#include "warped/TransactionTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace warpedpoc;
using zarn::test::undoProofFor;

namespace
{
// Each worker owns one operation id, so their preparations collide only through the transaction's
// single active slot.
constexpr int workers = 4;
// The round number is the generation, so no worker begins the same operation and generation twice.
constexpr int rounds = 300;
} // namespace

// Workers race to begin, and a refused worker skips that round. owners counts holders between an
// accepted begin and authorizeUndo, so any overlap means two preparations were active at once.
TEST (PreparationTransactionThreads, OnePreparationAtATimeUnderContention)
{
    PreparationTransaction t;
    std::atomic<int> owners { 0 };
    std::atomic<int> overlaps { 0 };
    std::atomic<int> completed { 0 };
    std::atomic<bool> stop { false };

    auto drive = [&] (int worker)
    {
        for (int round = 1; round <= rounds; ++round)
        {
            const juce::String op = "op-" + juce::String (worker);
            const juce::int64 gen = round;
            const auto begun = t.begin (op, "req", gen);
            if (! begun.accepted || begun.duplicate)
            {
                std::this_thread::yield();
                continue;
            }
            if (owners.fetch_add (1) != 0)
                ++overlaps;

            juce::String error;
            const auto proof = undoProofFor (op, gen);
            // The chain stops at the first failing step, leaving that step's text in error for the
            // failure message.
            const bool allSteps = t.claimShortcutDispatch (op, gen)
                                  && t.markCopied (op, gen, "/copy-" + juce::String (worker) + ".wav", error)
                                  && t.recordUndoProof (op, gen, proof, error)
                                  && t.authorizeUndo (op, gen, proof, error);
            EXPECT_TRUE (allSteps) << error;
            owners.fetch_sub (1);
            if (allSteps && t.complete (op, gen, true, error))
                ++completed;
        }
    };

    // Readers and stale callers: the message thread and another worker looking in.
    auto look = [&]
    {
        juce::String error;
        while (! stop.load())
        {
            // Id and generation are read separately and may belong to different preparations; the
            // 1000000 offset and the id suffix keep both calls stale either way, and no worker
            // marks uncertain.
            const auto op = t.operationId();
            const auto gen = t.generation();
            (void) t.copyPath();
            (void) t.undoProof();
            (void) t.failure();
            (void) t.isBusy();
            (void) t.phase();
            EXPECT_FALSE (t.markCopied (op, gen + 1000000, "/x.wav", error));
            EXPECT_FALSE (t.cancelBeforeDispatch (op + "-other", gen));
            EXPECT_FALSE (t.isUncertain());
        }
    };

    std::vector<std::thread> threads;
    std::thread reader (look);
    for (int w = 0; w < workers; ++w)
        threads.emplace_back (drive, w);
    for (auto& th : threads)
        th.join();
    // The reader stops only after every worker has finished, so it looks in for the whole run.
    stop = true;
    reader.join();

    EXPECT_EQ (overlaps.load(), 0);
    EXPECT_GT (completed.load(), 0);
    // Every accepted preparation must have completed, leaving the transaction idle.
    EXPECT_FALSE (t.isBusy());
}

// Claim and cancel start together on each fresh transaction; exactly one must succeed, and a
// cancel that loses leaves the preparation uncertain rather than idle.
TEST (PreparationTransactionThreads, AbortRacesTheShortcutAndExactlyOneWins)
{
    // A pre-dispatch abort on one worker against the Cmd+J job on the message thread.
    for (int round = 1; round <= 400; ++round)
    {
        PreparationTransaction t;
        const juce::String op = "op";
        ASSERT_TRUE (t.begin (op, "req", round).accepted);
        std::atomic<bool> go { false };
        bool claimed = false, cancelled = false;
        // Both threads spin on go so they reach the transaction as close together as possible.
        std::thread job ([&] { while (! go.load()) {} claimed = t.claimShortcutDispatch (op, round); });
        std::thread abort ([&] { while (! go.load()) {} cancelled = t.cancelBeforeDispatch (op, round); });
        go = true;
        job.join();
        abort.join();

        ASSERT_NE (claimed, cancelled);
        if (claimed)
            EXPECT_TRUE (t.isUncertain());  // the cancel came too late: Live may have consolidated
        else
            EXPECT_FALSE (t.isBusy());
    }
}

// Same race on the bare async state: the job runs and leaves 2, or the cancel withdraws it and
// leaves 3, never both.
TEST (PreparationTransactionThreads, QueuedJobIsEitherClaimedOrCancelled)
{
    for (int round = 0; round < 400; ++round)
    {
        std::atomic<int> state { 0 };
        std::atomic<bool> go { false };
        bool ran = false, withdrawn = false;
        int before = -1;
        std::thread job ([&] {
            while (! go.load()) {}
            if (claimAsyncDispatchRun (state))
            {
                ran = true;
                before = finishAsyncDispatch (state);
            }
        });
        std::thread worker ([&] { while (! go.load()) {} withdrawn = cancelAsyncDispatchIfQueued (state); });
        go = true;
        job.join();
        worker.join();

        ASSERT_NE (ran, withdrawn);
        EXPECT_EQ (state.load(), ran ? 2 : 3);
        if (ran)
        {
            EXPECT_EQ (before, 1);
        }
    }
}
