/*
 * Holds the embedded artwork as SVG text built from adjacent raw string literals. Each string is
 * paired with its length in bytes, not counting the terminator.
 */
#include "ui/BrandingData.h"

#include <cstring>

namespace AlignBrandingData
{
// An angular Z that fills the 18 x 22 mark.
const char* const zarnlogo_svg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="18" height="22" viewBox="0 0 18 22">)"
    R"(<path fill="#000000" d="M1 2H17V5.5L6.8 17H17V20H1V16.5L11.2 5H1Z"/>)"
    R"(<rect x="1" y="10" width="4" height="2" fill="#000000"/>)"
    R"(<rect x="13" y="10" width="4" height="2" fill="#000000"/>)"
    R"(</svg>)";
// strlen is not a constant expression, so the sizes are set during dynamic initialization, after
// the zero-initialization every static object receives.
const int zarnlogo_svgSize = (int) std::strlen (zarnlogo_svg);

// "ZARN" in block capitals, 77 x 14.
const char* const zarnwordmark_svg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="77" height="14" viewBox="0 0 77 14">)"
    R"(<path fill="#000000" fill-rule="evenodd" d="M0 0H14V3L5 11H14V14H0V11L9 3H0Z)"
    R"( M20 14L26 0H29L35 14H31.5L30.2 10.5H24.8L23.5 14Z M25.9 7.6H29.1L27.5 3.4Z)"
    R"( M40 0H49Q54 0 54 4.5Q54 8 50.5 8.8L55 14H51L47 9H43.5V14H40Z M43.5 3V6.2H49Q50.6 6.2 50.6 4.6Q50.6 3 49 3Z)"
    R"( M60 0H63L73 9V0H76.5V14H73.5L63.5 5V14H60Z"/>)"
    R"(</svg>)";
const int zarnwordmark_svgSize = (int) std::strlen (zarnwordmark_svg);
} // namespace AlignBrandingData
