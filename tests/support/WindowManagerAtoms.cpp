// Every test process that shows a window links this: the window manager's atoms exist before
// JUCE opens its own connection to the display.
#include "plugin/XDisplayAccess.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace zarn::test::xdisplay
{
namespace
{
Display* atomKeeper = nullptr;

void closeAtomKeeper()
{
    if (atomKeeper != nullptr)
        XCloseDisplay (atomKeeper);
    atomKeeper = nullptr;
}
} // namespace

void ensureWindowManagerAtoms()
{
    // A window manager would have made these atoms. Without one, JUCE in a process that is
    // no JUCE application looks them up once, finds none, and later sets a window property
    // on atom 0, and Xlib's default handler ends the process with BadAtom. The connection
    // stays open until exit: the server forgets its atoms when its last client leaves.
    if (atomKeeper != nullptr)
        return;
    atomKeeper = XOpenDisplay (nullptr);
    if (atomKeeper == nullptr)
        return;
    for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                              "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE",
                              "_NET_WM_STATE_HIDDEN" })
        XInternAtom (atomKeeper, name, False);
    XSync (atomKeeper, False);
    std::atexit (closeAtomKeeper);
}

namespace
{
// Before main: before JUCE opens its own connection and reads the atoms.
const bool windowManagerAtomsReady = (ensureWindowManagerAtoms(), true);
} // namespace
} // namespace zarn::test::xdisplay
