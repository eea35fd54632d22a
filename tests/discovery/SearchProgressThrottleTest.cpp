#include "discovery/SearchProgressThrottle.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using zarn::discovery::SearchProgressThrottle;

TEST (SearchProgressThrottle, LetsOneReportThroughPerIntervalAndAlwaysTheLast)
{
    SearchProgressThrottle throttle (250);
    throttle.restart (1000);
    struct Step
    {
        int done, total;
        std::uint32_t now;
        bool admitted;
    };
    const Step steps[] = {
        { 0, 4, 1000, false },  // the start of the search
        { 1, 4, 1249, false },
        { 1, 4, 1250, true },
        { 2, 4, 1300, false },
        { 4, 4, 1301, true },   // the last one always goes through
        { 3, 4, 1400, false },  // ... and becomes the stamp
        { 3, 4, 1551, true },
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.now);
        EXPECT_EQ (throttle.admit (s.done, s.total, s.now), s.admitted);
    }

    // The millisecond counter wraps.
    throttle.restart (0xffffff80u);
    EXPECT_FALSE (throttle.admit (1, 2, 0x10u));
    EXPECT_TRUE (throttle.admit (1, 2, 0x100u));
}

TEST (SearchProgressThrottle, ThreadsArrivingTogetherAdmitExactlyOne)
{
    // The search's pool threads report at once; only one of them may win an interval.
    for (int round = 0; round < 50; ++round)
    {
        SearchProgressThrottle throttle (250);
        throttle.restart (0);
        std::atomic<int> admitted { 0 };
        std::atomic<bool> go { false };
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back ([&, t]
            {
                while (! go.load())
                    std::this_thread::yield();
                if (throttle.admit (t, 100, 500))
                    ++admitted;
            });
        go.store (true);
        for (auto& thread : threads)
            thread.join();
        ASSERT_EQ (admitted.load(), 1) << "round " << round;
    }
}
