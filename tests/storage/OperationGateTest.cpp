/*
 * Checks the admission rules of OperationGate through begin, finish, matches, current, isBusy and
 * currentRequestId. begin admits a non-idle operation with a non-empty request id only while the
 * gate is idle, and returns a new 32-character lowercase hex operation id. On refusal it leaves
 * the id out-parameter as it was and writes a sentence naming the running operation. finish clears
 * the gate only for the id it holds or for an empty id, so a late finish from an earlier operation
 * cannot free a newer one. The last test races sixteen threads at one gate to show that only one
 * is admitted.
 */
#include "storage/OperationGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using clipreplacement::Operation;
using clipreplacement::OperationGate;

TEST (OperationGate, NamesEveryOperationAndFallsBackToIdle)
{
    // Each running state has a lowercase word, and refusal messages embed that word (see
    // RefusalNamesTheRunningOperation).
    EXPECT_EQ (clipreplacement::operationName (Operation::idle), "idle");
    EXPECT_EQ (clipreplacement::operationName (Operation::preparing), "preparing");
    EXPECT_EQ (clipreplacement::operationName (Operation::aligning), "aligning");
    EXPECT_EQ (clipreplacement::operationName (Operation::committing), "committing");
    EXPECT_EQ (clipreplacement::operationName (Operation::reverting), "reverting");
    // Values outside the enum, above or below it, are named "idle" rather than rejected.
    EXPECT_EQ (clipreplacement::operationName (static_cast<Operation> (9)), "idle");
    EXPECT_EQ (clipreplacement::operationName (static_cast<Operation> (-1)), "idle");
}

TEST (OperationGate, RefusesAnIncompleteRequestEvenWhenIdle)
{
    // Each case leaves out one part of a request: an empty request id, or the idle operation,
    // which cannot be started.
    struct Case { const char* name; Operation operation; const char* requestId; };
    const Case cases[] = {
        { "empty request id", Operation::aligning, "" },
        { "idle operation", Operation::idle, "session-1" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        OperationGate gate;
        // The id starts as "untouched" so the test can tell that a refused begin never writes its
        // out-parameter.
        juce::String id = "untouched", error;
        EXPECT_FALSE (gate.begin (c.operation, c.requestId, id, error));
        EXPECT_EQ (error, "The operation request is incomplete.");
        EXPECT_EQ (id, "untouched");
        // A refused begin must also leave the gate idle, not half-started.
        EXPECT_FALSE (gate.isBusy());
        EXPECT_EQ (gate.current(), Operation::idle);
    }
}

TEST (OperationGate, AdmitsOneOperationWithAFreshIdAndRefusesASecond)
{
    OperationGate gate;
    juce::String first, error;
    ASSERT_TRUE (gate.begin (Operation::committing, "session-a", first, error));
    // The id is 32 characters from a lowercase hex alphabet, so an uppercase letter would fail
    // containsOnly.
    EXPECT_EQ (first.length(), 32);
    EXPECT_TRUE (first.containsOnly ("0123456789abcdef"));
    EXPECT_TRUE (gate.isBusy());
    EXPECT_EQ (gate.current(), Operation::committing);
    // currentRequestId reports the caller's request id, which is separate from the generated
    // operation id held in first.
    EXPECT_EQ (gate.currentRequestId(), "session-a");

    juce::String second = "untouched";
    // While one operation runs, a second begin is refused whatever its kind or request id.
    EXPECT_FALSE (gate.begin (Operation::reverting, "session-b", second, error));
    EXPECT_EQ (error, "ALIGN is already committing. Wait for it to finish.");
    EXPECT_EQ (second, "untouched");
    EXPECT_TRUE (gate.matches (Operation::committing, first));
    EXPECT_EQ (gate.currentRequestId(), "session-a");

    // Finishing with the admitted id returns the gate to idle and clears the stored request id.
    gate.finish (first);
    EXPECT_FALSE (gate.isBusy());
    EXPECT_EQ (gate.currentRequestId(), "");

    // The same request id may start again after finish, and it gets a new operation id rather than
    // the old one.
    ASSERT_TRUE (gate.begin (Operation::committing, "session-a", second, error));
    EXPECT_NE (second, first);
}

TEST (OperationGate, RefusalNamesTheRunningOperation)
{
    for (auto running : { Operation::preparing, Operation::aligning, Operation::committing, Operation::reverting })
    {
        OperationGate gate;
        juce::String id, error;
        ASSERT_TRUE (gate.begin (running, "r", id, error));
        // The message always begins "ALIGN is already" and names the running operation, not the
        // refused one.
        EXPECT_FALSE (gate.begin (Operation::aligning, "s", id, error));
        EXPECT_EQ (error, "ALIGN is already " + clipreplacement::operationName (running) + ". Wait for it to finish.");
    }
}

TEST (OperationGate, StaleFinishLeavesTheNewerOperationAndEmptyFinishAlwaysResets)
{
    OperationGate gate;
    juce::String old, newer, error;
    ASSERT_TRUE (gate.begin (Operation::aligning, "s", old, error));
    gate.finish (old);
    ASSERT_TRUE (gate.begin (Operation::reverting, "s", newer, error));

    // old belongs to a finished operation, so finishing with it now must not end the newer
    // reverting operation.
    gate.finish (old);
    EXPECT_EQ (gate.current(), Operation::reverting);
    EXPECT_TRUE (gate.matches (Operation::reverting, newer));

    // An id the gate never issued is ignored.
    gate.finish ("not-an-id");
    EXPECT_TRUE (gate.isBusy());

    // An empty id resets the gate unconditionally, and afterwards matches fails even for the id
    // that was running.
    gate.finish ({});
    EXPECT_FALSE (gate.isBusy());
    EXPECT_FALSE (gate.matches (Operation::reverting, newer));

    // Resetting a gate that is already idle is harmless.
    gate.finish ({});
    EXPECT_EQ (gate.current(), Operation::idle);
}

TEST (OperationGate, MatchesNeedsTheSameOperationAndANonEmptyId)
{
    OperationGate gate;
    // matches never accepts an empty id, even when it is paired with the idle operation of an idle
    // gate.
    EXPECT_FALSE (gate.matches (Operation::idle, {}));

    juce::String id, error;
    ASSERT_TRUE (gate.begin (Operation::reverting, "s", id, error));
    EXPECT_FALSE (gate.matches (Operation::committing, id));
    EXPECT_FALSE (gate.matches (Operation::reverting, {}));
    // The id comparison is case-sensitive, so the uppercased hex id does not match.
    EXPECT_FALSE (gate.matches (Operation::reverting, id.toUpperCase()));
    EXPECT_TRUE (gate.matches (Operation::reverting, id));
}

TEST (OperationGate, ConcurrentBeginsAdmitExactlyOne)
{
    // There are 16 threads per round over 50 rounds, so a race that only rarely admits two
    // operations still has many chances to appear.
    constexpr int threadCount = 16;
    for (int round = 0; round < 50; ++round)
    {
        OperationGate gate;
        std::atomic<int> ready { 0 }, admitted { 0 };
        std::atomic<bool> go { false };
        std::vector<juce::String> ids (threadCount);
        std::vector<std::thread> threads;

        for (int i = 0; i < threadCount; ++i)
            threads.emplace_back ([&, i] {
                // Each thread reports ready and then spins on go, so all the begins start as close
                // together as possible.
                ++ready;
                while (! go.load())
                    std::this_thread::yield();
                juce::String error;
                // Even threads ask for aligning and odd threads for committing, each with its own
                // request id, so the winner can be identified afterwards.
                if (gate.begin (i % 2 == 0 ? Operation::aligning : Operation::committing, "request-" + juce::String (i), ids[(size_t) i], error))
                    ++admitted;
                else
                    EXPECT_TRUE (error.startsWith ("ALIGN is already "));
            });

        // The main thread releases go only after every worker is spinning, so no thread gets a
        // head start.
        while (ready.load() < threadCount)
            std::this_thread::yield();
        go = true;
        for (auto& t : threads)
            t.join();

        ASSERT_EQ (admitted.load(), 1);
        int withId = 0;
        // Only the winner's slot is non-empty, because a refused begin leaves its out-parameter
        // empty. That slot's request id must be the one the gate reports.
        for (int i = 0; i < threadCount; ++i)
            if (ids[(size_t) i].isNotEmpty())
            {
                ++withId;
                EXPECT_TRUE (gate.matches (gate.current(), ids[(size_t) i]));
                EXPECT_EQ (gate.currentRequestId(), "request-" + juce::String (i));
            }
        EXPECT_EQ (withId, 1);
    }
}
