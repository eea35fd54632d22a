/*
 * Checks the timers of ManualClock, which moves only when advance is called and then fires each
 * running timer that falls due inside the advanced span, in due-time order, repeating at its
 * interval. It also checks the system clock, whose timers fire from the JUCE message loop. A
 * callback may restart, stop or destroy its own timer while it fires.
 */
#include "platform/Clock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <vector>

using zarn::platform::ManualClock;

TEST (ManualClock, TimersFireAtTheirDueTimesInOrderAndRepeat)
{
    ManualClock clock;
    std::vector<std::pair<char, int64_t>> fired;
    auto a = clock.createTimer ([&] { fired.push_back ({ 'a', clock.steadyMs() }); });
    auto b = clock.createTimer ([&] { fired.push_back ({ 'b', clock.steadyMs() }); });
    EXPECT_FALSE (a->isTimerRunning());

    a->startTimer (300);
    b->startTimer (200);
    EXPECT_EQ (a->getTimerInterval(), 300);
    clock.advance (650);

    // Over 650 ms, b (every 200) is due at 200, 400 and 600, and a (every 300) at 300 and 600. At
    // the shared 600 the expected order puts a before b.
    const std::vector<std::pair<char, int64_t>> expected { { 'b', 200 }, { 'a', 300 }, { 'b', 400 }, { 'a', 600 }, { 'b', 600 } };
    EXPECT_EQ (fired, expected);
    EXPECT_EQ (clock.steadyMs(), 650);
    // A default ManualClock reports wall time as steady time plus a fixed offset, so steady 650
    // shows as this value.
    EXPECT_EQ (clock.nowMs(), 1'700'000'000'650);

    fired.clear();
    b->stopTimer();
    EXPECT_FALSE (b->isTimerRunning());
    EXPECT_EQ (b->getTimerInterval(), 0);
    clock.advance (300);
    // With b stopped, only a fires: its next due time is 600 + 300 = 900, which lies inside 650 +
    // 300 = 950.
    EXPECT_EQ (fired, (std::vector<std::pair<char, int64_t>> { { 'a', 900 } }));
}

TEST (ManualClock, RestartingCountsAgainAndACallbackMayRearmOrStopItself)
{
    ManualClock clock;
    std::vector<int64_t> fired;
    std::unique_ptr<zarn::platform::Timer> timer;
    timer = clock.createTimer ([&] {
        fired.push_back (clock.steadyMs());
        if (fired.size() == 1)
            timer->startTimer (50); // a one-shot delay, as the device lease arms its timer
        else
            timer->stopTimer();
    });

    timer->startTimer (100);
    clock.advance (80);
    // A restart counts from the current time: 80 + 100 = 180. The callback then rearms for 50 (due
    // at 230), and the second call stops the timer, so the rest of the 1000 ms fires nothing.
    timer->startTimer (100); // restart: due at 180, not 100
    clock.advance (1000);
    EXPECT_EQ (fired, (std::vector<int64_t> { 180, 230 }));
    EXPECT_FALSE (timer->isTimerRunning());
}

TEST (ManualClock, ACallbackMayDestroyItsOwnTimer)
{
    ManualClock clock;
    int calls = 0;
    std::unique_ptr<zarn::platform::Timer> timer;
    // The callback releases the unique_ptr that owns the firing timer. advance must not touch that
    // timer after the callback returns, and the timer fires once although 100 ms spans ten
    // intervals.
    timer = clock.createTimer ([&] { ++calls; timer.reset(); });
    timer->startTimer (10);
    clock.advance (100);
    EXPECT_EQ (calls, 1);
    EXPECT_EQ (timer, nullptr);
}

TEST (SystemClock, TimersFireFromTheMessageLoop)
{
    int calls = 0;
    auto timer = zarn::platform::systemClock().createTimer ([&] { ++calls; });
    timer->startTimer (20);
    auto started = zarn::platform::systemClock().steadyMs();
    ASSERT_TRUE (zarn::test::runMessageLoopUntil ([&] { return calls >= 3; }, 5000));
    // Three firings at 20 ms need about 60 ms in all, so the check asks only for at least 50.
    EXPECT_GE (zarn::platform::systemClock().steadyMs() - started, 50);
    timer->stopTimer();
    auto after = calls;
    zarn::test::runMessageLoopFor (100);
    // Once stopTimer returns, the count stays the same through another 100 ms of the loop.
    EXPECT_EQ (calls, after);
}
