#pragma once

/*  The X server as the plug-in window automation needs it: the application's
    top-level windows, one window's frame, focus and image, and synthetic
    pointer and key input through the XTest extension (delivered by the server
    to whatever window lies under the pointer, the hosted plug-in's own child
    windows included). Its own display connection, opened on first use; every
    call is safe without a display (it then reports nothing). Message thread. */

#include "platform/RgbaImage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarn::platform::x11
{
using WindowId = std::uint64_t;

struct Rect
{
    int x = 0, y = 0, width = 0, height = 0; // root coordinates, origin top-left
};

/** One top-level window of a process, in stacking order (bottom first). */
struct TopLevelWindow
{
    WindowId id = 0;
    std::string title;
    bool viewable = false;
    bool transientFor = false;   // names another window it belongs to
    bool overrideRedirect = false; // menus and tool tips
    bool modal = false;          // _NET_WM_STATE_MODAL
    Rect frame;
};

/** True when a display can be opened. */
bool available();

/** True when id names an existing window. */
bool windowExists (WindowId id);

/** The top-level windows whose _NET_WM_PID is pid. */
std::vector<TopLevelWindow> windowsOfProcess (int pid);

/** The top-level window that holds id (id itself when it is one). */
std::optional<WindowId> topLevelOf (WindowId id);

std::optional<Rect> frameOf (WindowId id);
bool isViewable (WindowId id);

/** Raises the window, keeps this process's pop-ups (override-redirect windows) above it,
    and gives it the input focus unless the focus is inside it already; flushes. */
void raiseAndFocus (WindowId id);
/** True when the focus is on the window or inside it. */
bool hasFocus (WindowId id);

/** The pixels of the window as the screen shows them (the part on screen), alpha 255. */
std::optional<RgbaImage> windowImage (WindowId id);

/** XTest input at root coordinates; false without a display or the extension. */
bool movePointer (int x, int y);
bool pressButton (bool down);
bool pressReturn (bool down);
bool pressEscape (bool down);
std::optional<std::pair<int, int>> pointerPosition();
} // namespace zarn::platform::x11
