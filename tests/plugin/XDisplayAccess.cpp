/*
 * Reads what another X client would see, each call on a display connection of its own that it
 * closes before returning. readClipboardText creates a 1×1 unmapped window as requestor and waits
 * for a CLIPBOARD owner. It asks the owner to convert to UTF8_STRING into a private property,
 * polls for SelectionNotify until the deadline, then reads and deletes that property.
 * captureWindow reads the window's size, grabs its image with XGetImage and repacks each pixel as
 * opaque ARGB.
 */
#include "XDisplayAccess.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace zarn::test::xdisplay
{
std::optional<std::string> readClipboardText (int timeoutMs)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return std::nullopt;

    // This window is only the requestor: the owner stores the property on it and SelectionNotify
    // is addressed to it.
    const Window window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom (display, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom (display, "UTF8_STRING", False);
    const Atom target = XInternAtom (display, "ZARN_TEST_CLIPBOARD", False);

    std::optional<std::string> result;
    // One deadline covers both waits, so the call lasts about timeoutMs at most, plus one 5 ms
    // sleep.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    // The owner's claim may still sit in its output buffer: wait for it to arrive.
    while (XGetSelectionOwner (display, clipboard) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    if (XGetSelectionOwner (display, clipboard) != 0)
    {
        XConvertSelection (display, clipboard, utf8, target, window, CurrentTime);
        XFlush (display);
        bool answered = false;
        while (! answered && std::chrono::steady_clock::now() < end)
        {
            XEvent event;
            // XCheckTypedWindowEvent does not block, so the loop polls with short sleeps until the
            // deadline.
            if (XCheckTypedWindowEvent (display, window, SelectionNotify, &event) == 0)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
                continue;
            }
            answered = true;
            // A property of 0 (None) means the owner refused the conversion, and the result stays
            // empty.
            if (event.xselection.property == 0)
                break;
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, remaining = 0;
            unsigned char* data = nullptr;
            // The length is counted in 32-bit units, so up to 4 MiB is read; passing True deletes
            // the property from the window once it has been read.
            if (XGetWindowProperty (display, window, target, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                                    &remaining, &data) == Success
                && data != nullptr)
            {
                result = std::string (reinterpret_cast<const char*> (data), count);
                XFree (data);
            }
        }
    }

    XDestroyWindow (display, window);
    XCloseDisplay (display);
    return result;
}

namespace
{
Pixels readDrawable (Display* display, Drawable drawable, int width, int height)
{
    Pixels pixels;
    XImage* image = XGetImage (display, drawable, 0, 0, static_cast<unsigned> (width), static_cast<unsigned> (height), AllPlanes,
                               ZPixmap);
    if (image == nullptr)
        return pixels;
    pixels.width = image->width;
    pixels.height = image->height;
    pixels.argb.resize (static_cast<size_t> (image->width) * static_cast<size_t> (image->height));
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x)
        {
            const unsigned long p = XGetPixel (image, x, y);
            // Shifts of 16, 8 and 0 take 8-bit colours laid out with red in bits 16–23, green in
            // 8–15 and blue in 0–7; alpha is then forced to 0xff.
            const std::uint32_t r = static_cast<std::uint32_t> ((p & image->red_mask) >> 16) & 0xff;
            const std::uint32_t g = static_cast<std::uint32_t> ((p & image->green_mask) >> 8) & 0xff;
            const std::uint32_t b = static_cast<std::uint32_t> (p & image->blue_mask) & 0xff;
            pixels.argb[static_cast<size_t> (y) * static_cast<size_t> (image->width) + static_cast<size_t> (x)]
                = 0xff000000u | (r << 16) | (g << 8) | b;
        }
    XDestroyImage (image);
    return pixels;
}

bool sizeOf (Display* display, Window window, int& width, int& height)
{
    XWindowAttributes attributes {};
    // Fails when the window is gone or has no area, and captureWindow then returns empty pixels.
    if (XGetWindowAttributes (display, window, &attributes) == 0 || attributes.width <= 0 || attributes.height <= 0)
        return false;
    width = attributes.width;
    height = attributes.height;
    return true;
}
} // namespace

Pixels captureWindow (unsigned long window)
{
    Pixels pixels;
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return pixels;
    int width = 0, height = 0;
    if (sizeOf (display, static_cast<Window> (window), width, height))
        pixels = readDrawable (display, static_cast<Window> (window), width, height);
    XCloseDisplay (display);
    return pixels;
}

} // namespace zarn::test::xdisplay
