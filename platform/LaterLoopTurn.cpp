#include "platform/LaterLoopTurn.h"

#include <juce_events/juce_events.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <vector>

namespace zarn::platform
{
// Shared with the descriptor's handler, which may already be listed for a turn when the
// owner goes: the handler then finds the state cancelled.
struct LaterLoopTurn::State
{
    std::vector<std::function<void()>> pending;
    int descriptor = -1;
    bool cancelled = false;

    void disarm()
    {
        if (descriptor < 0)
            return;
        juce::LinuxEventLoop::unregisterFdCallback (descriptor);
        ::close (descriptor);
        descriptor = -1;
    }

    void run()
    {
        disarm();
        // Work may post more: that goes to a later turn again.
        auto work = std::exchange (pending, {});
        for (auto& w : work)
            if (! cancelled && w)
                w();
    }
};

LaterLoopTurn::LaterLoopTurn() : state (std::make_shared<State>()) {}

LaterLoopTurn::~LaterLoopTurn()
{
    state->cancelled = true;
    state->pending.clear();
    state->disarm();
}

bool LaterLoopTurn::hasPending() const
{
    return ! state->pending.empty();
}

void LaterLoopTurn::post (std::function<void()> work)
{
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages == nullptr || ! messages->isThisTheMessageThread())
    {
        // The pending list is the message thread's: this work alone runs, here and now.
        if (work)
            work();
        return;
    }
    state->pending.push_back (std::move (work));
    if (state->descriptor >= 0)
        return;
    // Readable from the start; one call of its handler runs everything pending.
    state->descriptor = ::eventfd (1, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->descriptor < 0)
    {
        runNow();
        return;
    }
    juce::LinuxEventLoop::registerFdCallback (state->descriptor, [weak = std::weak_ptr<State> (state)] (int)
    {
        if (auto s = weak.lock(); s != nullptr && ! s->cancelled)
            s->run();
    });
}

void LaterLoopTurn::runNow()
{
    state->run();
}
} // namespace zarn::platform
