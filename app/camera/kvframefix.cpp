// Turning a library frame upright and into red-green-blue order in one pass.
#include "app/camera/kvframefix.h"

#include <cstddef>
#include <cstring>

#include "app/common/utils.h"

namespace {

inline void swapInRow(uint8_t* row, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const uint8_t t = row[3 * i];
        row[3 * i] = row[3 * i + 2];
        row[3 * i + 2] = t;
    }
}

}  // namespace

void uprightRgbInPlace(uint8_t* data, int width, int height)
{
    if (!data || width <= 0 || height <= 0)
        return;
    const size_t pitch = static_cast<size_t>((static_cast<int64_t>(width) * 24 + 31) / 32) * 4;
    // Rows are exchanged in chunks through a stack buffer: no allocation per frame.
    constexpr size_t kChunkPixels = 1024;
    uint8_t scratch[kChunkPixels * 3];
    const size_t pixels = static_cast<size_t>(width);
    uint8_t* top = data;
    uint8_t* bottom = data + pitch * static_cast<size_t>(height - 1);
    for (; top < bottom; top += pitch, bottom -= pitch) {
        for (size_t off = 0; off < pixels; off += kChunkPixels) {
            const size_t n = pixels - off < kChunkPixels ? pixels - off : kChunkPixels;
            uint8_t* t = top + 3 * off;
            uint8_t* b = bottom + 3 * off;
            std::memcpy(scratch, t, 3 * n);
            copyPixelsSwapped(t, b, n);
            copyPixelsSwapped(b, scratch, n);
        }
    }
    if (top == bottom)
        swapInRow(top, pixels);
}
