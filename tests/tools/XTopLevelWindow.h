#pragma once

// Finding another process's window on the X server by its title, as a screenshot tool would.
// Xlib stays inside XTopLevelWindow.cpp so that its macros never meet JUCE's names.

#include <optional>
#include <string>

namespace zarn::test::xdisplay
{
/** The first mapped child of the root window whose title (_NET_WM_NAME, else WM_NAME) is title and whose width is at
    least minWidth; none when there is no display or no such window. */
std::optional<unsigned long> findShownTopLevelWindow (const std::string& title, int minWidth);

/** One line per child of the root window: id, title, mapped or not, size (for failure messages). */
std::string describeTopLevelWindows();
} // namespace zarn::test::xdisplay
