#pragma once

namespace ui
{
/** The tone of a status: picks the strong, fill and border colours of a badge,
    banner or mark. Stored as int: badges start at neutral, banners at
    neutralBanner; both neutrals draw alike, and so does any value out of range. */
enum class Tone : int
{
    positive = 0,
    warning = 1,
    danger = 2,
    neutral = 3,
    neutralBanner = 4
};
} // namespace ui
