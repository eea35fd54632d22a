#include "align/CaptureSteps.h"

#include <algorithm>

namespace zarn::align
{
void CaptureSteps::after (int delayMs, std::function<void()> step)
{
    sweep();
    auto& s = steps.emplace_back();
    s.run = std::move (step);
    auto* self = &s;
    s.timer = clock.createTimer ([this, self]
    {
        // Stop first: the step may take long or schedule more; its timer is freed later,
        // never from inside its own callback.
        self->timer->stopTimer();
        if (self->started)
            return;
        self->started = self->running = true;
        auto run = std::move (self->run);
        run();
        self->running = false;
    });
    s.timer->startTimer (std::max (1, delayMs));
}

int CaptureSteps::pending() const noexcept
{
    return (int) std::count_if (steps.begin(), steps.end(), [] (const Step& s) { return ! s.started; });
}

void CaptureSteps::sweep()
{
    // A step that is running is the caller itself: its timer and function stay until later.
    steps.remove_if ([] (const Step& s) { return s.started && ! s.running; });
}
} // namespace zarn::align
