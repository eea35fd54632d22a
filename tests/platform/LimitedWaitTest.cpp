// Work run on a thread of its own and waited for within a limit: which side owns what the
// work made when it ends inside the wait, at the limit, or when the caller stops waiting.

#include "platform/LimitedWait.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

using zarn::platform::LimitedWaitEnd;

TEST (LimitedWait, OnlyAWorkThatEndsInsideTheWaitIsTheCallers)
{
    struct Work
    {
        juce::WaitableEvent release { true };
        std::atomic<bool> sawAbandonedAtItsEnd { false }, dropped { false }, ended { false };
    };
    struct Case
    {
        const char* name;
        bool blocks;
        int limitMs;
        bool stop;
        LimitedWaitEnd end;
    };
    const Case cases[] {
        { "ends at once", false, 60000, false, LimitedWaitEnd::finished },
        { "blocks past the limit", true, 200, false, LimitedWaitEnd::timedOut },
        { "blocks until a quit", true, 60000, true, LimitedWaitEnd::stopped },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto work = std::make_shared<Work>();
        const auto start = std::chrono::steady_clock::now();
        const auto end = zarn::platform::runWithin ([work, blocks = c.blocks] (const std::function<bool()>& abandoned)
        {
            if (blocks)
                work->release.wait();
            work->sawAbandonedAtItsEnd = abandoned();
            work->ended = true;
        }, c.limitMs, [stop = c.stop] { return stop; }, [work] { work->dropped = true; });
        const auto took = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

        EXPECT_EQ (end, c.end);
        EXPECT_LT (took, 10.0);
        if (c.end == LimitedWaitEnd::timedOut)
        {
            EXPECT_GE (took, 0.19);
        }
        EXPECT_EQ (work->ended.load(), ! c.blocks) << "the caller never waits for a blocked work";

        work->release.signal();
        ASSERT_TRUE (zarn::test::waitUntil ([&] { return work->ended.load() && work->dropped.load() == c.blocks; }, 10000));
        EXPECT_EQ (work->sawAbandonedAtItsEnd.load(), c.blocks);
        EXPECT_EQ (work->dropped.load(), c.blocks) << "what a late work made is dropped on its own thread";
    }
}
