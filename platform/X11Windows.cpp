/*
 * Answers questions about X windows and sends synthetic input through one lazily opened display
 * connection that every function shares. Before each query, an ErrorTrap swaps Xlib's global error
 * handler for a counter and syncs with the server, so a window that vanishes mid-request yields an
 * empty result instead of ending the process. windowsOfProcess finds a process's top-level windows
 * through _NET_WM_PID, both directly under the root and one level inside a window manager's frame.
 * raiseAndFocus builds on windowsOfProcess and hasFocus, and windowImage reads screen pixels at a
 * window's place. Pointer and key input goes through XTest only when the extension was found when
 * the connection opened.
 */
#include "platform/X11Windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <mutex>

#include <unistd.h>

namespace zarn::platform::x11
{
namespace
{
    struct Connection
    {
        Display* display = nullptr;
        bool xtest = false;
        Atom pid = None, netWmName = None, utf8 = None, wmState = None, modalState = None;
    };

    Connection& connection()
    {
        // The function-local static is initialised once, even across threads. When XOpenDisplay
        // fails, display stays null, and every public function checks for that and returns early.
        static Connection c = []
        {
            Connection made;
            made.display = XOpenDisplay (nullptr);
            if (made.display != nullptr)
            {
                int event = 0, error = 0, major = 0, minor = 0;
                made.xtest = XTestQueryExtension (made.display, &event, &error, &major, &minor) != 0;
                // The atoms are interned with only_if_exists False, so each is a valid atom even
                // before any client has used that name.
                made.pid = XInternAtom (made.display, "_NET_WM_PID", False);
                made.netWmName = XInternAtom (made.display, "_NET_WM_NAME", False);
                made.utf8 = XInternAtom (made.display, "UTF8_STRING", False);
                made.wmState = XInternAtom (made.display, "_NET_WM_STATE", False);
                made.modalState = XInternAtom (made.display, "_NET_WM_STATE_MODAL", False);
            }
            return made;
        }();
        return c;
    }

    // Xlib reports a request on a vanished window through a process-wide handler; while
    // one of our requests runs, errors are counted instead of ending the process.
    int errorsSeen = 0;
    // Returning 0 lets Xlib carry on after the error; the count is read back through
    // ErrorTrap::failed.
    int countError (Display*, XErrorEvent*) { ++errorsSeen; return 0; }

    class ErrorTrap
    {
    public:
        explicit ErrorTrap (Display* d) : display (d)
        {
            // The sync before installing the counter makes errors from earlier requests arrive
            // under the previous handler, so they are not blamed on this trap's requests.
            XSync (display, False);
            errorsSeen = 0;
            // errorsSeen is a single global, so traps only work one at a time. Each function here
            // creates and destroys its own trap before another one starts.
            previous = XSetErrorHandler (countError);
        }
        ~ErrorTrap() { XSetErrorHandler (previous); }
        bool failed()
        {
            // XSync waits until the server has answered every queued request, so any error from
            // them has been counted before the check.
            XSync (display, False);
            return errorsSeen != 0;
        }

    private:
        Display* display;
        int (*previous) (Display*, XErrorEvent*) = nullptr;
    };

    std::optional<unsigned long> cardinal (Display* d, Window w, Atom property)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // Only one 32-bit CARDINAL is requested. A missing property, or one of a different type or
        // format, gives nullopt, or a value only when format is 32 and exactly one item came back.
        if (XGetWindowProperty (d, w, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) != Success || data == nullptr)
            return std::nullopt;
        std::optional<unsigned long> value;
        if (format == 32 && count == 1)
            value = *reinterpret_cast<unsigned long*> (data);
        XFree (data);
        return value;
    }

    std::string titleOf (Connection& c, Window w)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string title;
        // The request reads up to 1024 32-bit units of UTF8_STRING; for format-8 data, count is
        // the number of bytes.
        if (XGetWindowProperty (c.display, w, c.netWmName, 0, 1024, False, c.utf8, &type, &format, &count, &after, &data) == Success
            && data != nullptr)
        {
            title.assign (reinterpret_cast<const char*> (data), count);
            XFree (data);
            // An empty _NET_WM_NAME falls through to WM_NAME, just as a missing one does.
            if (! title.empty())
                return title;
        }
        // WM_NAME as JUCE and most toolkits write it: UTF-8 or Latin-1 bytes.
        if (XGetWindowProperty (c.display, w, XA_WM_NAME, 0, 1024, False, AnyPropertyType, &type, &format, &count, &after, &data) == Success
            && data != nullptr)
        {
            // Only 8-bit WM_NAME data is taken as a title; other formats leave the title empty.
            if (format == 8)
                title.assign (reinterpret_cast<const char*> (data), count);
            XFree (data);
        }
        return title;
    }

    bool hasModalState (Connection& c, Window w)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // Up to 64 state atoms are read; a window without _NET_WM_STATE counts as not modal.
        if (XGetWindowProperty (c.display, w, c.wmState, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) != Success || data == nullptr)
            return false;
        const auto* atoms = reinterpret_cast<const Atom*> (data);
        const bool modal = std::find (atoms, atoms + count, c.modalState) != atoms + count;
        XFree (data);
        return modal;
    }

    std::optional<Rect> rootFrame (Display* d, Window w)
    {
        XWindowAttributes a {};
        if (XGetWindowAttributes (d, w, &a) == 0)
            return std::nullopt;
        int x = 0, y = 0;
        Window child = None;
        // The origin of the window is mapped to root coordinates; the width and height come from
        // the attributes and exclude the border.
        if (XTranslateCoordinates (d, w, DefaultRootWindow (d), 0, 0, &x, &y, &child) == 0)
            return std::nullopt;
        return Rect { x, y, a.width, a.height };
    }

    int shiftOf (unsigned long mask)
    {
        int shift = 0;
        // This finds the position of the lowest set bit: 0xFF0000 gives 16, and 0 gives 0.
        while (mask != 0 && (mask & 1) == 0)
        {
            mask >>= 1;
            ++shift;
        }
        return shift;
    }

    std::uint8_t channel (unsigned long pixel, unsigned long mask)
    {
        if (mask == 0)
            return 0;
        const auto shift = shiftOf (mask);
        const auto max = mask >> shift;
        // The channel field is scaled to 0..255. For a 5-bit red mask 0xF800, shift is 11 and max
        // is 31; a field of 16 gives 16 * 255 / 31 = 131, and 31 gives 255.
        return (std::uint8_t) (((pixel & mask) >> shift) * 255 / max);
    }
} // namespace

bool available()
{
    return connection().display != nullptr;
}

bool windowExists (WindowId id)
{
    auto& c = connection();
    if (c.display == nullptr || id == 0)
        return false;
    ErrorTrap trap (c.display);
    XWindowAttributes a {};
    const bool got = XGetWindowAttributes (c.display, (Window) id, &a) != 0;
    // An existing window needs both a successful call and no error counted by the trap.
    return ! trap.failed() && got;
}

std::vector<TopLevelWindow> windowsOfProcess (int pid)
{
    std::vector<TopLevelWindow> found;
    auto& c = connection();
    if (c.display == nullptr)
        return found;
    ErrorTrap trap (c.display);

    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    // The root's children come back in stacking order, bottom first, which gives the result its
    // order.
    if (XQueryTree (c.display, DefaultRootWindow (c.display), &root, &parent, &children, &count) == 0)
        return found;

    // consider returns true when w carries the process's pid, even if its attributes cannot be
    // read and it is left out. False tells the caller to look one level down, inside a frame.
    const auto consider = [&] (Window w) -> bool
    {
        const auto owner = cardinal (c.display, w, c.pid);
        // A window without _NET_WM_PID never matches, so windows of clients that do not set it are
        // not found.
        if (! owner.has_value() || (int) *owner != pid)
            return false;
        XWindowAttributes a {};
        if (XGetWindowAttributes (c.display, w, &a) == 0)
            return true;
        TopLevelWindow t;
        t.id = (WindowId) w;
        t.title = titleOf (c, w);
        t.viewable = a.map_state == IsViewable;
        t.overrideRedirect = a.override_redirect != 0;
        Window owner2 = None;
        t.transientFor = XGetTransientForHint (c.display, w, &owner2) != 0 && owner2 != None;
        t.modal = hasModalState (c, w);
        if (const auto f = rootFrame (c.display, w))
            t.frame = *f;
        found.push_back (t);
        return true;
    };

    for (unsigned int i = 0; i < count; ++i)
    {
        if (consider (children[i]))
            continue;
        // Under a window manager the client window sits inside its frame.
        Window r = None, p = None;
        Window* inner = nullptr;
        unsigned int innerCount = 0;
        if (XQueryTree (c.display, children[i], &r, &p, &inner, &innerCount) != 0)
        {
            // Only the first child of a frame that matches is taken, and the search goes no deeper
            // than one level below the root's children.
            for (unsigned int j = 0; j < innerCount; ++j)
                if (consider (inner[j]))
                    break;
            if (inner != nullptr)
                XFree (inner);
        }
    }
    if (children != nullptr)
        XFree (children);
    // This sync drains any errors from windows that vanished during the scan before the handler is
    // restored. The result is ignored, so the windows already gathered are still returned.
    trap.failed();
    return found;
}

std::optional<WindowId> topLevelOf (WindowId id)
{
    auto& c = connection();
    if (c.display == nullptr || id == 0)
        return std::nullopt;
    ErrorTrap trap (c.display);
    // The highest window on the way to the root that carries a process id is the
    // application's own top level (a window manager's frame carries none); embedded
    // plug-in windows below it carry one too.
    Window w = (Window) id;
    std::optional<WindowId> topLevel;
    // Each window on the way up that carries a pid overwrites topLevel, so the highest one wins.
    // For a plug-in child (pid) inside the application's window (pid) inside a frame (no pid), the
    // result is the application's window. The walk stops after 32 levels.
    for (int depth = 0; depth < 32; ++depth)
    {
        if (cardinal (c.display, w, c.pid).has_value())
            topLevel = (WindowId) w;
        Window root = None, parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (c.display, w, &root, &parent, &children, &count) == 0)
            return std::nullopt;
        if (children != nullptr)
            XFree (children);
        if (parent == root || parent == None)
        {
            // When nothing on the path carries a pid, the window directly under the root is
            // returned; that may be a window manager's frame.
            if (! topLevel.has_value())
                topLevel = (WindowId) w;
            break;
        }
        w = parent;
    }
    return trap.failed() ? std::nullopt : topLevel;
}

std::optional<Rect> frameOf (WindowId id)
{
    auto& c = connection();
    if (c.display == nullptr || id == 0)
        return std::nullopt;
    ErrorTrap trap (c.display);
    auto f = rootFrame (c.display, (Window) id);
    return trap.failed() ? std::nullopt : f;
}

bool isViewable (WindowId id)
{
    auto& c = connection();
    if (c.display == nullptr || id == 0)
        return false;
    ErrorTrap trap (c.display);
    XWindowAttributes a {};
    const bool got = XGetWindowAttributes (c.display, (Window) id, &a) != 0;
    return ! trap.failed() && got && a.map_state == IsViewable;
}

void raiseAndFocus (WindowId id)
{
    auto& c = connection();
    if (c.display == nullptr || id == 0)
        return;
    {
        ErrorTrap trap (c.display);
        XRaiseWindow (c.display, (Window) id);
        // Each step has its own trap, so a failed raise does not stop the pop-ups from being
        // raised or the focus from being set.
        trap.failed();
    }
    // This process's menus and other pop-ups (override-redirect: no window manager stacks
    // them) stay above the raised window, in their own order, as a pop-up layer keeps them;
    // raising a plug-in's window must not hide the menu it has open.
    for (const auto& w : windowsOfProcess ((int) ::getpid()))
        if (w.id != id && w.viewable && w.overrideRedirect)
        {
            ErrorTrap trap (c.display);
            XRaiseWindow (c.display, (Window) w.id);
            trap.failed();
        }
    // A focus already inside the window (a plug-in's own child window that took it) stays
    // there: the window is key either way, and the child keeps its keys.
    if (! hasFocus (id))
    {
        ErrorTrap trap (c.display);
        // RevertToParent passes the focus to the parent if this window later becomes unviewable.
        XSetInputFocus (c.display, (Window) id, RevertToParent, CurrentTime);
        trap.failed();
    }
}

bool hasFocus (WindowId id)
{
    auto& c = connection();
    if (c.display == nullptr || id == 0)
        return false;
    ErrorTrap trap (c.display);
    Window focus = None;
    int revert = 0;
    XGetInputFocus (c.display, &focus, &revert);
    // The focus may sit on a child (the plug-in's own window): walk up to the root.
    for (int depth = 0; focus != None && focus != PointerRoot && depth < 32; ++depth)
    {
        // The match is tested before the parent is read, so a window directly under the root still
        // matches before the walk stops at the root.
        if (focus == (Window) id)
            return ! trap.failed();
        Window root = None, parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (c.display, focus, &root, &parent, &children, &count) == 0)
            break;
        if (children != nullptr)
            XFree (children);
        if (parent == root)
            break;
        focus = parent;
    }
    trap.failed();
    return false;
}

std::optional<RgbaImage> windowImage (WindowId id)
{
    auto& c = connection();
    if (c.display == nullptr || id == 0)
        return std::nullopt;
    ErrorTrap trap (c.display);
    const auto frame = rootFrame (c.display, (Window) id);
    if (! frame.has_value() || trap.failed())
        return std::nullopt;

    // What the screen shows at the window's place: the window with the plug-in's own child
    // windows drawn into it, whatever their connection.
    const int screenWidth = DisplayWidth (c.display, DefaultScreen (c.display));
    const int screenHeight = DisplayHeight (c.display, DefaultScreen (c.display));
    const int x0 = std::max (0, frame->x), y0 = std::max (0, frame->y);
    const int x1 = std::min (screenWidth, frame->x + frame->width), y1 = std::min (screenHeight, frame->y + frame->height);
    if (x1 - x0 < 2 || y1 - y0 < 2)
        return std::nullopt;

    // The pixels are read from the root window, not from the window itself, so whatever is on
    // screen there is captured, including windows that overlap it. The rectangle is first clipped
    // to the screen: a frame at x = -10 that is 100 wide on a 1920-wide screen gives columns
    // 0..89, 90 wide. A clipped size under 2 pixels in either direction gives no image.
    XImage* image = XGetImage (c.display, DefaultRootWindow (c.display), x0, y0, (unsigned) (x1 - x0), (unsigned) (y1 - y0), AllPlanes, ZPixmap);
    if (trap.failed() || image == nullptr)
    {
        if (image != nullptr)
            XDestroyImage (image);
        return std::nullopt;
    }

    RgbaImage out;
    out.width = x1 - x0;
    out.height = y1 - y0;
    out.rgba.resize ((size_t) out.width * (size_t) out.height * 4);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
        {
            const auto pixel = XGetPixel (image, x, y);
            // Pixels are stored row by row, four bytes each, in R, G, B, A order.
            auto* p = out.rgba.data() + ((size_t) y * (size_t) out.width + (size_t) x) * 4;
            p[0] = channel (pixel, image->red_mask);
            p[1] = channel (pixel, image->green_mask);
            p[2] = channel (pixel, image->blue_mask);
            p[3] = 255;
        }
    XDestroyImage (image);
    return out;
}

bool movePointer (int x, int y)
{
    auto& c = connection();
    if (c.display == nullptr || ! c.xtest)
        return false;
    // Screen -1 means the pointer's current screen. XFlush sends the event without waiting for the
    // server, so the function returns before the event is delivered.
    XTestFakeMotionEvent (c.display, -1, x, y, CurrentTime);
    XFlush (c.display);
    return true;
}

bool pressButton (bool down)
{
    auto& c = connection();
    if (c.display == nullptr || ! c.xtest)
        return false;
    // Button 1 is the primary button. A click needs one call with true and then one with false.
    XTestFakeButtonEvent (c.display, 1, down ? True : False, CurrentTime);
    XFlush (c.display);
    return true;
}

namespace
{
bool pressKey (KeySym key, bool down)
{
    auto& c = connection();
    if (c.display == nullptr || ! c.xtest)
        return false;
    const auto code = XKeysymToKeycode (c.display, key);
    // A keysym that has no key in the current keyboard mapping gives keycode 0, and nothing is
    // sent.
    if (code == 0)
        return false;
    XTestFakeKeyEvent (c.display, code, down ? True : False, CurrentTime);
    XFlush (c.display);
    return true;
}
} // namespace

bool pressReturn (bool down)
{
    return pressKey (XK_Return, down);
}

bool pressEscape (bool down)
{
    return pressKey (XK_Escape, down);
}

std::optional<std::pair<int, int>> pointerPosition()
{
    auto& c = connection();
    if (c.display == nullptr)
        return std::nullopt;
    Window root = None, child = None;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    // The result is in root coordinates; no error trap is set up, because only the root window is
    // queried.
    if (XQueryPointer (c.display, DefaultRootWindow (c.display), &root, &child, &rx, &ry, &wx, &wy, &mask) == 0)
        return std::nullopt;
    return std::pair<int, int> { rx, ry };
}
} // namespace zarn::platform::x11
