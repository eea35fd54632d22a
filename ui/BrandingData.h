#pragma once

// The artwork the program embeds, read directly by symbol: the logo mark and the wordmark
// as SVG documents drawn in pure black on transparent (the logo may also use white), so
// that the main view can recolour exactly those colours to the current text colour.

namespace AlignBrandingData
{
extern const char* const zarnlogo_svg;
extern const int zarnlogo_svgSize;
extern const char* const zarnwordmark_svg;
extern const int zarnwordmark_svgSize;
} // namespace AlignBrandingData
