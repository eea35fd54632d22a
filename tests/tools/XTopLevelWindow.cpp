/*
 * Finds a shown top-level X window by its exact title and a minimum width, and lists every
 * top-level window for failure messages. Each call opens its own connection to the default display
 * and closes it before returning, so it sees the server as another client would at that moment. A
 * title is read from _NET_WM_NAME and, when that gives nothing, from WM_NAME.
 */
#include "XTopLevelWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace zarn::test::xdisplay
{
namespace
{
/** _NET_WM_NAME when set (UTF-8), else WM_NAME. */
std::string titleOf (Display* display, Window window)
{
    std::string title;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom netName = XInternAtom (display, "_NET_WM_NAME", False);
    // Asks for at most 1024 32-bit units, that is 4096 bytes of title.
    if (XGetWindowProperty (display, window, netName, 0, 1024, False, AnyPropertyType, &type, &format, &items, &after, &data) == Success
        && data != nullptr)
    {
        // Only 8-bit data is taken as text; any other format leaves the title empty, so WM_NAME is
        // tried next.
        if (format == 8)
            title.assign (reinterpret_cast<const char*> (data), items);
        XFree (data);
    }
    if (title.empty())
    {
        // WM_NAME may be UTF8_STRING, which XFetchName refuses: take its bytes as they are.
        XTextProperty name {};
        if (XGetWMName (display, window, &name) != 0 && name.value != nullptr)
        {
            if (name.format == 8)
                title.assign (reinterpret_cast<const char*> (name.value), name.nitems);
            XFree (name.value);
        }
    }
    return title;
}
} // namespace

// Returns the topmost viewable child of the root with the exact title and a width of at least
// minWidth; returns nullopt when the display cannot be opened or nothing matches.
std::optional<unsigned long> findShownTopLevelWindow (const std::string& title, int minWidth)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return std::nullopt;

    std::optional<unsigned long> found;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) != 0)
    {
        // Children come bottom to top: the last match is the one on top.
        for (unsigned int i = 0; i < count; ++i)
        {
            XWindowAttributes attributes {};
            // A window whose attributes cannot be read is skipped instead of being judged on
            // zeroed fields.
            if (XGetWindowAttributes (display, children[i], &attributes) == 0
                || attributes.map_state != IsViewable || attributes.width < minWidth)
                continue;
            if (titleOf (display, children[i]) == title)
                found = children[i];
        }
        if (children != nullptr)
            XFree (children);
    }
    XCloseDisplay (display);
    return found;
}

std::string describeTopLevelWindows()
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return "no display";

    std::string text;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) != 0)
    {
        for (unsigned int i = 0; i < count; ++i)
        {
            XWindowAttributes attributes {};
            // The result is not checked: on failure the zeroed attributes make the line read
            // "hidden 0x0".
            XGetWindowAttributes (display, children[i], &attributes);
            text += std::to_string (children[i]) + " \"" + titleOf (display, children[i]) + "\" "
                    + (attributes.map_state == IsViewable ? "shown " : "hidden ") + std::to_string (attributes.width) + "x"
                    + std::to_string (attributes.height) + "\n";
        }
        if (children != nullptr)
            XFree (children);
    }
    XCloseDisplay (display);
    return text;
}
} // namespace zarn::test::xdisplay
