#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zarn::platform
{
/** A window image: rows from the top, 4 bytes per pixel (R, G, B, A). */
struct RgbaImage
{
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    bool isEmpty() const noexcept { return width <= 0 || height <= 0 || rgba.size() < (std::size_t) width * (std::size_t) height * 4; }
};
} // namespace zarn::platform
