// Reads the emulated camera's frame-number marker back from a finished RGB picture: the top
// eight rows of the upright picture hold 32 cells of 8 x 8 pixels, black or white, least
// significant bit at the left. A picture shown upside down or mirrored has coloured bars where
// the cells belong, so the marker does not read.
#pragma once

#include <algorithm>
#include <cstdint>

namespace scene_marker {

// The frame number, or -1 when a cell centre (scene row 4, four pixels into the cell) is not
// plainly black or white. pixel(x, y, rgb) fills rgb[3] with the picture's pixel at (x, y).
template <typename PixelAt>
int64_t read(int width, int height, PixelAt pixel)
{
    if (width < 256 || height < 8)
        return -1;
    uint32_t n = 0;
    for (int bit = 0; bit < 32; ++bit) {
        int rgb[3] = {};
        pixel(bit * 8 + 4, 4, rgb);
        const int lo = std::min({rgb[0], rgb[1], rgb[2]}), hi = std::max({rgb[0], rgb[1], rgb[2]});
        if (hi - lo > 40)
            return -1;
        if (lo > 160)
            n |= 1u << bit;
        else if (hi > 60)
            return -1;
    }
    return n;
}

}  // namespace scene_marker
