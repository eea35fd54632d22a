#pragma once

/*  One-shot steps on the message thread: each runs once after its delay, on the
    clock's timers (so a test's ManualClock drives them). Steps scheduled from
    inside a step are kept; a step's own timer is released after it ran.
    Message thread only; destroying the object drops every pending step. */

#include "platform/Clock.h"

#include <functional>
#include <list>
#include <memory>

namespace zarn::align
{
class CaptureSteps
{
public:
    explicit CaptureSteps (const platform::Clock& clock) : clock (clock) {}

    void after (int delayMs, std::function<void()> step);

    /** Steps scheduled and not yet run. */
    int pending() const noexcept;

private:
    struct Step
    {
        std::unique_ptr<platform::Timer> timer;
        std::function<void()> run;
        bool started = false, running = false;
    };

    void sweep();

    const platform::Clock& clock;
    std::list<Step> steps;
};
} // namespace zarn::align
