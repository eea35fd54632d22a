/*
 * Opens its own display connection per click, fakes a motion then a left press and release through
 * XTest, and syncs after each so the server has every event before the next is sent.
 */
#include "XPointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace zarn::test::xpointer
{
bool clickAt (int screenX, int screenY)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;

    int event = 0, error = 0, major = 0, minor = 0;
    const bool ok = XTestQueryExtension (display, &event, &error, &major, &minor) != 0;
    if (ok)
    {
        // Screen -1 means the current screen.
        XTestFakeMotionEvent (display, -1, screenX, screenY, CurrentTime);
        XSync (display, False);
        XTestFakeButtonEvent (display, 1, True, CurrentTime);
        XSync (display, False);
        XTestFakeButtonEvent (display, 1, False, CurrentTime);
        XSync (display, False);
    }
    XCloseDisplay (display);
    return ok;
}
} // namespace zarn::test::xpointer
