#pragma once

// Reading what the X server holds, as another client would: the CLIPBOARD selection and the
// pixels of a window with everything drawn into it (a plug-in's own child window included).
// Xlib stays inside XDisplayAccess.cpp so that its macros never meet JUCE's names.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarn::test::xdisplay
{
/** Asks the CLIPBOARD owner for UTF-8 text on a connection of its own and waits up to
    timeoutMs for the answer. Blocks: call it off the message thread while that thread runs
    the message loop (the owner answers from there). Empty when there is no owner or answer. */
std::optional<std::string> readClipboardText (int timeoutMs);

struct Pixels
{
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> argb; // row by row, opaque
};

/** Creates the window manager's atoms on the server for X clients that connect afterwards
    (done before main in every test that links this file). */
void ensureWindowManagerAtoms();

/** The window's pixels as the server shows them (another window on top spoils them: the
    window tests keep their windows apart); empty on failure. */
Pixels captureWindow (unsigned long window);

} // namespace zarn::test::xdisplay
