// Work for a later turn of the message loop: never within the turn that posts it (a message
// posted at the same time runs first), in the order posted, dropped with its owner, and at
// once where no message loop runs.

#include "platform/LaterLoopTurn.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <thread>

using zarn::platform::LaterLoopTurn;

TEST (LaterLoopTurn, RunsAfterTheTurnThatPostsItInOrder)
{
    LaterLoopTurn later;
    std::vector<juce::String> events;
    bool posted = false;
    juce::MessageManager::callAsync ([&]
    {
        later.post ([&] { events.push_back ("first"); });
        later.post ([&] { events.push_back ("second"); });
        // Posted after the work, drained within this same turn: it runs before the work.
        juce::MessageManager::callAsync ([&] { events.push_back ("message of this turn"); });
        posted = true;
    });
    ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return events.size() == 3; }, 5000)) << events.size();
    EXPECT_TRUE (posted);
    EXPECT_EQ (events, (std::vector<juce::String> { "message of this turn", "first", "second" }));
    EXPECT_FALSE (later.hasPending());

    // Work that posts more runs that on a later turn again.
    events.clear();
    juce::MessageManager::callAsync ([&] { later.post ([&] { events.push_back ("outer"); later.post ([&] { events.push_back ("inner"); }); }); });
    ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return events.size() == 2; }, 5000));
    EXPECT_EQ (events, (std::vector<juce::String> { "outer", "inner" }));
}

TEST (LaterLoopTurn, PendingWorkGoesWithItsOwnerAndRunsAtOnceOffTheLoop)
{
    int ran = 0;
    juce::MessageManager::callAsync ([&]
    {
        LaterLoopTurn dropped;
        dropped.post ([&] { ++ran; });
        EXPECT_TRUE (dropped.hasPending());
    });
    zarn::test::runMessageLoopFor (200);
    EXPECT_EQ (ran, 0);

    LaterLoopTurn later;
    std::thread other ([&] { later.post ([&] { ++ran; }); });
    other.join();
    EXPECT_EQ (ran, 1) << "no message loop on that thread: at once";

    juce::MessageManager::callAsync ([&]
    {
        later.post ([&] { ran += 10; });
        EXPECT_TRUE (later.hasPending());
        later.runNow();
        EXPECT_FALSE (later.hasPending());
    });
    zarn::test::runMessageLoopFor (100);
    EXPECT_EQ (ran, 11);
}
