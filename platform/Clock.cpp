/*
 * Provides the real clock, whose timers are juce::Timer ones on the message loop, and a manual
 * clock for tests. ManualClock records each ManualTimer it creates, and the timer removes itself
 * when destroyed, both under timersLock. moveTo repeatedly takes the running timer due earliest at
 * or before the target, moves both readings to its due time, reschedules it and calls it outside
 * the lock. It then moves the rest of the way.
 */
#include "platform/Clock.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>

namespace zarn::platform
{
namespace
{
    class SystemClock final : public Clock
    {
    public:
        int64_t nowMs() const override
        {
            using namespace std::chrono;
            // Wall time can jump when the system clock is set.
            return duration_cast<milliseconds> (system_clock::now().time_since_epoch()).count();
        }

        int64_t steadyMs() const override
        {
            using namespace std::chrono;
            // steady_clock's epoch is unspecified, so only differences between readings mean
            // anything.
            return duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
        }
    };

    // Inherits juce::Timer privately, so users see only the Timer interface; juce calls
    // timerCallback on the message thread.
    class MessageLoopTimer final : public Timer,
                                   private juce::Timer
    {
    public:
        explicit MessageLoopTimer (std::function<void()> cb) : callback (std::move (cb)) {}
        ~MessageLoopTimer() override { juce::Timer::stopTimer(); }

        void startTimer (int intervalMs) override { juce::Timer::startTimer (intervalMs); }
        void stopTimer() override { juce::Timer::stopTimer(); }
        bool isTimerRunning() const override { return juce::Timer::isTimerRunning(); }
        int getTimerInterval() const override { return juce::Timer::getTimerInterval(); }

    private:
        void timerCallback() override
        {
            if (callback)
                callback();
        }

        std::function<void()> callback;
    };
} // namespace

std::unique_ptr<Timer> Clock::createTimer (std::function<void()> callback) const
{
    return std::make_unique<MessageLoopTimer> (std::move (callback));
}

Clock& systemClock()
{
    static SystemClock clock;
    return clock;
}

//==============================================================================
class ManualClock::ManualTimer final : public Timer
{
public:
    ManualTimer (const ManualClock& c, std::function<void()> cb) : clock (c), callback (std::move (cb)) {}

    ~ManualTimer() override
    {
        std::lock_guard<std::mutex> held (clock.timersLock);
        auto& list = clock.timers;
        list.erase (std::remove (list.begin(), list.end(), this), list.end());
    }

    void startTimer (int intervalMs) override
    {
        std::lock_guard<std::mutex> held (clock.timersLock);
        // At least 1 ms, since a zero interval would let moveTo fire the same timer at one instant
        // for ever.
        interval = std::max (1, intervalMs);
        // Due is counted from the manual steady reading: at steady 100, an interval of 30 makes it
        // due at 130.
        due = clock.steady.load() + interval;
        running = true;
    }

    void stopTimer() override
    {
        std::lock_guard<std::mutex> held (clock.timersLock);
        running = false;
    }

    bool isTimerRunning() const override
    {
        std::lock_guard<std::mutex> held (clock.timersLock);
        return running;
    }

    int getTimerInterval() const override
    {
        std::lock_guard<std::mutex> held (clock.timersLock);
        return running ? interval : 0;
    }

    const ManualClock& clock;
    std::function<void()> callback;
    // Guarded by clock.timersLock.
    bool running = false;
    int interval = 0;
    int64_t due = 0;
};

std::unique_ptr<Timer> ManualClock::createTimer (std::function<void()> callback) const
{
    auto timer = std::make_unique<ManualTimer> (*this, std::move (callback));
    std::lock_guard<std::mutex> held (timersLock);
    timers.push_back (timer.get());
    return timer;
}

void ManualClock::advance (int64_t ms)
{
    moveTo (steady.load() + std::max<int64_t> (0, ms));
}

void ManualClock::moveTo (int64_t target)
{
    for (;;)
    {
        std::function<void()> callback;
        {
            ManualTimer* next = nullptr;
            std::lock_guard<std::mutex> held (timersLock);
            for (auto* t : timers)
                if (t->running && t->due <= target && (next == nullptr || t->due < next->due))
                    next = t;

            if (next == nullptr)
                break;

            // With a timer due at 130 every 30 and advance (70) from 100, it fires at 130 and at
            // 160, and the clock then ends at 170 with the next due at 190.
            auto step = std::max<int64_t> (0, next->due - steady.load());
            steady += step;
            now += step;
            // Rescheduled before the callback runs, so a startTimer inside the callback sets a due
            // time that wins.
            next->due += next->interval;
            callback = next->callback;
        }

        // Called without the lock, from a copy: the callback may restart, stop or even
        // destroy timers of this clock, its own included.
        if (callback)
            callback();
    }

    auto step = std::max<int64_t> (0, target - steady.load());
    steady += step;
    now += step;
}
} // namespace zarn::platform
