#pragma once

/*  The capture desktop of this system: the X server's windows, images and
    XTest input, Tesseract for text. A plug-in's widgets are no native controls
    here and there is no Accessibility tree to walk, so those two routes find
    nothing and the process counts as trusted. Message thread only; the delayed
    steps of a click or drag run on it through one-shot timers. */

#include "align/PluginCaptureControl.h"

namespace zarn::align
{
CaptureDesktop& systemCaptureDesktop();
} // namespace zarn::align
