#pragma once

#include <atomic>
#include <cstdint>

namespace zarn::platform
{
/** The one source of time for rules measured in seconds, so that tests can run them in
    milliseconds. nowMs is wall-clock time (milliseconds since the epoch, for stamps and
    records); steadyMs never goes backwards (for ages and deadlines). Thread-safe. */
class Clock
{
public:
    virtual ~Clock() = default;
    virtual int64_t nowMs() const = 0;
    virtual int64_t steadyMs() const = 0;
};

/** The real clock. */
Clock& systemClock();

/** A clock that moves only when told to; both readings advance together. */
class ManualClock final : public Clock
{
public:
    explicit ManualClock (int64_t startMs = 1'700'000'000'000) : now (startMs), steady (0) {}

    int64_t nowMs() const override { return now.load(); }
    int64_t steadyMs() const override { return steady.load(); }

    void advance (int64_t ms)
    {
        now += ms;
        steady += ms;
    }

private:
    std::atomic<int64_t> now;
    std::atomic<int64_t> steady;
};
} // namespace zarn::platform
