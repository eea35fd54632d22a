#pragma once

/*  Work for a later turn of the message loop than the one running now.

    JUCE's message loop on Linux polls its descriptors once per turn and then calls the
    handlers of the ready ones from a copy of that list. A message posted now can still run
    within this turn (the message queue's handler drains the queue), so work that must not
    share a turn with the handlers already listed (for example destroying an object whose
    handler is among them) is started from a descriptor of our own: made ready and
    registered now, it can only be listed by a later poll. */

#include <functional>
#include <memory>

namespace zarn::platform
{
class LaterLoopTurn
{
public:
    LaterLoopTurn();
    /** Pending work is dropped, never run: its owner is going. */
    ~LaterLoopTurn();

    /** Runs the work on the message thread in a later turn of its loop, after anything
        posted before it here. Without a running message loop on this thread (another thread,
        or none yet) the work runs now. */
    void post (std::function<void()> work);

    /** Runs the pending work now, in order, and disarms. */
    void runNow();

    bool hasPending() const;

    LaterLoopTurn (const LaterLoopTurn&) = delete;
    LaterLoopTurn& operator= (const LaterLoopTurn&) = delete;

private:
    struct State;
    std::shared_ptr<State> state;
};
} // namespace zarn::platform
