#pragma once

namespace ui
{
/** The status level the controller passes with a status text. The main view
    tells only `hint` (which also means "connected" on the connection line)
    apart from the others. A plain type, beside the widgets that draw it. */
struct StatusIndicator
{
    enum State : int
    {
        liveNotOpen = 0,
        hint = 1,
        ready = 2,
        busy = 3,
        done = 4,
        error = 5
    };
};
} // namespace ui
