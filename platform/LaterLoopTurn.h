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

    /** Called on the message thread: runs the work there in a later turn of its loop, after
        anything posted before it here. Called elsewhere (or with no message manager) the work
        runs now, on the calling thread. */
    void post (std::function<void()> work);

    /** Runs the pending work now, in order, and disarms. Message thread only. */
    void runNow();

    bool hasPending() const;

    LaterLoopTurn (const LaterLoopTurn&) = delete;
    LaterLoopTurn& operator= (const LaterLoopTurn&) = delete;

private:
    struct State;
    std::shared_ptr<State> state;
};
} // namespace zarn::platform
