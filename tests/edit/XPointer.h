#pragma once

// Real pointer clicks on the X display through the XTest extension, as a user's would
// arrive: the server delivers them to whichever window lies under the point (a hosted
// plug-in's own child window included). Xlib stays inside XPointer.cpp.

namespace zarn::test::xpointer
{
/** Moves the pointer to the screen point and clicks the left button there; false when
    there is no display or no XTest. The caller then runs the message loop. */
bool clickAt (int screenX, int screenY);
} // namespace zarn::test::xpointer
