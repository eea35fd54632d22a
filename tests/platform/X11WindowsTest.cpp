// The X server as the plug-in window automation sees it: the process's top-level windows
// with their titles and sheet hints, a window's image, and the blocking-dialog scan over
// them (windows made here with Xlib, as a plug-in's own toolkit would make them).

#include "align/SystemCaptureDesktop.h"
#include "platform/X11Windows.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

// Last: Xlib's macros would rename names of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace x11 = zarn::platform::x11;

namespace
{
/** A top-level window of this process, made as another toolkit in the process would. */
class RawWindow
{
public:
    RawWindow (const char* title, unsigned long colour, bool overrideRedirect = false)
    {
        display = ::XOpenDisplay (nullptr);
        if (display == nullptr)
            return;
        XSetWindowAttributes attributes {};
        attributes.override_redirect = overrideRedirect ? True : False;
        attributes.background_pixel = colour;
        window = ::XCreateWindow (display, DefaultRootWindow (display), 100, 120, 200, 150, 0, CopyFromParent, InputOutput, CopyFromParent,
                                  CWOverrideRedirect | CWBackPixel, &attributes);
        const long pid = (long) ::getpid();
        ::XChangeProperty (display, window, ::XInternAtom (display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                           reinterpret_cast<const unsigned char*> (&pid), 1);
        ::XStoreName (display, window, title);
    }
    ~RawWindow()
    {
        if (display == nullptr)
            return;
        ::XDestroyWindow (display, window);
        ::XCloseDisplay (display);
    }

    void transientFor (const RawWindow& owner) { ::XSetTransientForHint (display, window, owner.window); }
    void show()
    {
        ::XMapRaised (display, window);
        ::XSync (display, False);
        // Mapped and drawn once the server has handled it.
        zarn::test::waitUntil ([this] { return x11::isViewable ((x11::WindowId) window); }, 2000);
        ::XClearWindow (display, window);
        ::XSync (display, False);
    }
    void hide()
    {
        ::XUnmapWindow (display, window);
        ::XSync (display, False);
    }

    Display* display = nullptr;
    Window window = 0;
};

bool blocking() { return zarn::align::systemCaptureDesktop().dialogIsBlocking(); }
} // namespace

TEST (X11Windows, TheProcessWindowsTheirTitlesAndTheImage)
{
    if (! x11::available())
        GTEST_SKIP() << "no X display";
    RawWindow main ("Zarn Test Aligner", 0x3366cc);
    main.show();

    const auto windows = x11::windowsOfProcess ((int) ::getpid());
    const auto it = std::find_if (windows.begin(), windows.end(), [&] (const auto& w) { return w.id == (x11::WindowId) main.window; });
    ASSERT_NE (it, windows.end());
    EXPECT_EQ (it->title, "Zarn Test Aligner");
    EXPECT_TRUE (it->viewable);
    EXPECT_EQ (it->frame.width, 200);

    EXPECT_EQ (x11::topLevelOf ((x11::WindowId) main.window), (x11::WindowId) main.window);
    const auto image = x11::windowImage ((x11::WindowId) main.window);
    ASSERT_TRUE (image.has_value());
    ASSERT_EQ (image->width, 200);
    ASSERT_EQ (image->height, 150);
    const auto* centre = image->rgba.data() + ((size_t) 75 * 200 + 100) * 4;
    EXPECT_EQ ((int) centre[0], 0x33);
    EXPECT_EQ ((int) centre[1], 0x66);
    EXPECT_EQ ((int) centre[2], 0xcc);
    EXPECT_EQ ((int) centre[3], 255);

    EXPECT_FALSE (x11::windowExists (0));
    EXPECT_FALSE (x11::windowImage (0).has_value());
}

TEST (X11Windows, BlockingDialogsAreTitledSheetsButNotMenus)
{
    if (! x11::available())
        GTEST_SKIP() << "no X display";
    RawWindow main ("Zarn Test Aligner", 0x202020);
    main.show();
    EXPECT_FALSE (blocking());

    {
        RawWindow dialog ("Sample Rate Conversion", 0x404040);
        EXPECT_FALSE (blocking()) << "a hidden window blocks nothing";
        dialog.show();
        EXPECT_TRUE (blocking());
    }
    EXPECT_FALSE (blocking());

    {
        RawWindow sheet ("", 0x404040);
        sheet.transientFor (main);
        sheet.show();
        EXPECT_TRUE (blocking()) << "an untitled window that belongs to another";
    }
    {
        RawWindow menu ("", 0x404040, true);
        menu.transientFor (main);
        menu.show();
        EXPECT_FALSE (blocking()) << "a menu is no sheet";
    }
}

TEST (X11Windows, RaisingAWindowKeepsThePopUpsAboveAndAFocusedChild)
{
    if (! x11::available())
        GTEST_SKIP() << "no X display";
    RawWindow main ("Zarn Test Aligner", 0x202020);
    main.show();
    RawWindow menu ("", 0xf0f0f0, true);
    menu.show();

    // A child of the window (a plug-in's own) holds the focus.
    Display* d = main.display;
    const auto child = ::XCreateSimpleWindow (d, main.window, 10, 10, 50, 50, 0, 0, 0x808080);
    ::XMapWindow (d, child);
    ::XSync (d, False);
    ASSERT_TRUE (zarn::test::waitUntil ([&] { return x11::isViewable ((x11::WindowId) child); }, 2000));
    ::XSetInputFocus (d, child, RevertToParent, CurrentTime);
    ::XSync (d, False);

    x11::raiseAndFocus ((x11::WindowId) main.window);

    Window focus = None;
    int revert = 0;
    ::XGetInputFocus (d, &focus, &revert);
    EXPECT_EQ (focus, child) << "the focused child keeps its keys";
    EXPECT_TRUE (x11::hasFocus ((x11::WindowId) main.window));

    // The menu overlaps the window (both at 100, 120) and is drawn on top: its pixels show.
    const auto image = x11::windowImage ((x11::WindowId) main.window);
    ASSERT_TRUE (image.has_value());
    const auto* centre = image->rgba.data() + ((size_t) 75 * 200 + 100) * 4;
    EXPECT_EQ ((int) centre[0], 0xf0) << "the menu stayed above the raised window";

    // Without a focused child, the window itself takes the focus.
    ::XSetInputFocus (d, PointerRoot, RevertToParent, CurrentTime);
    ::XSync (d, False);
    x11::raiseAndFocus ((x11::WindowId) main.window);
    ::XGetInputFocus (d, &focus, &revert);
    EXPECT_EQ (focus, main.window);
    ::XDestroyWindow (d, child);
    ::XSync (d, False);
}
