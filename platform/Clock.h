#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace zarn::platform
{
/** A repeating timer whose callback runs on the message thread: after startTimer (ms) it
    fires every ms until stopTimer; starting a running timer starts its count again.
    Start, stop and destroy it on the message thread. Made by a Clock, so that a test's
    ManualClock drives the timers of the code it tests. */
class Timer
{
public:
    virtual ~Timer() = default;
    virtual void startTimer (int intervalMs) = 0;
    virtual void stopTimer() = 0;
    virtual bool isTimerRunning() const = 0;
    virtual int getTimerInterval() const = 0;
};

/** The one source of time for rules measured in seconds, so that tests can run them in
    milliseconds. nowMs is wall-clock time (milliseconds since the epoch, for stamps and
    records); steadyMs never goes backwards (for ages and deadlines). Thread-safe. */
class Clock
{
public:
    virtual ~Clock() = default;
    virtual int64_t nowMs() const = 0;
    virtual int64_t steadyMs() const = 0;

    /** A stopped timer that calls callback when it fires. The real clock's timers are
        juce::Timer ones, served by the message loop. */
    virtual std::unique_ptr<Timer> createTimer (std::function<void()> callback) const;
};

/** The real clock. */
Clock& systemClock();

/** A clock that moves only when told to; both readings advance together. Its timers fire
    inside advance, on the calling thread (a test's message thread), in the order of
    their due times, with the clock standing at each timer's due time while it fires.
    Its timers must not outlive it. */
class ManualClock final : public Clock
{
public:
    explicit ManualClock (int64_t startMs = 1'700'000'000'000) : now (startMs), steady (0) {}

    int64_t nowMs() const override { return now.load(); }
    int64_t steadyMs() const override { return steady.load(); }

    std::unique_ptr<Timer> createTimer (std::function<void()> callback) const override;

    /** Moves time on by ms, firing every timer that falls due on the way. */
    void advance (int64_t ms);

private:
    class ManualTimer;
    friend class ManualTimer;

    void moveTo (int64_t steadyTarget);

    std::atomic<int64_t> now;
    std::atomic<int64_t> steady;
    mutable std::mutex timersLock;
    mutable std::vector<ManualTimer*> timers;
};
} // namespace zarn::platform
