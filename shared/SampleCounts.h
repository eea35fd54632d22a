#pragma once

// Sample counts from the device's numbers: conversions and sums that saturate instead of
// overflowing, so that a wild number gives a wild but defined count that later checks refuse.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace zarn::samples
{
/** Rounded to the nearest whole number, halves away from zero; 0 for NaN, the int64 ends
    beyond them. */
inline std::int64_t roundSaturating (double x)
{
    if (std::isnan (x))
        return 0;
    // 9.2e18 is below 2^63 and above any count a real clip has.
    return static_cast<std::int64_t> (std::llround (std::clamp (x, -9.2e18, 9.2e18)));
}

/** Truncated towards zero, with the same ends as roundSaturating. */
inline std::int64_t truncateSaturating (double x)
{
    if (std::isnan (x))
        return 0;
    return static_cast<std::int64_t> (std::trunc (std::clamp (x, -9.2e18, 9.2e18)));
}

inline std::int64_t addSaturating (std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    if (! __builtin_add_overflow (a, b, &sum))
        return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

inline std::int64_t subtractSaturating (std::int64_t a, std::int64_t b)
{
    std::int64_t difference = 0;
    if (! __builtin_sub_overflow (a, b, &difference))
        return difference;
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}
} // namespace zarn::samples
