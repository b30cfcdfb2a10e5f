// Small helpers that the own demosaic kernels share: the output geometry (row stride and the
// row-order mapping), the largest sample of a bit depth and the argument check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "sdk/kernels/kernels.h"

namespace demosaicdetail {

template <typename T>
constexpr size_t strideOf(int width, int samplesPerPixel)
{
    if constexpr (sizeof(T) == 1)
        return DemosaicStride8(width, samplesPerPixel);
    else
        return DemosaicStride16(width, samplesPerPixel);
}

// Largest output sample for a bit depth; a depth outside 1 .. sample width means the full width.
template <typename T>
constexpr int32_t maxSampleOf(int bits)
{
    constexpr int width = static_cast<int>(sizeof(T) * 8);
    if (bits <= 0 || bits >= width)
        return std::numeric_limits<T>::max();
    return static_cast<int32_t>((1u << bits) - 1u);
}

template <typename T>
bool argumentsValid(int pattern, int width, int height, int samplesPerPixel, const T* raw, const T* output)
{
    return pattern >= 0 && pattern < BAYER_PATTERN_COUNT && width > 0 && height > 0 &&
           (samplesPerPixel == 3 || samplesPerPixel == 4) && raw != nullptr && output != nullptr;
}

// Output row of image row y.
template <typename T>
T* outputRow(T* output, size_t stride, int y, int height, bool topDown)
{
    return output + stride * static_cast<size_t>(topDown ? y : height - 1 - y);
}

template <typename T>
inline void runBorderFill(int pattern, const uint8_t channels[4][2][2], const T* raw, T* output, int width, int height,
                       int bits, int samplesPerPixel, bool topDown)
{
    if constexpr (sizeof(T) == 1)
        BayerBorderFill8(pattern, channels, raw, output, width, height, bits, samplesPerPixel, topDown);
    else
        BayerBorderFill16(pattern, channels, raw, output, width, height, bits, samplesPerPixel, topDown);
}

inline int32_t clampTo(int32_t v, int32_t maxSample) { return v < 0 ? 0 : v > maxSample ? maxSample : v; }

// Whether a pattern's colour table has Bayer rows: in each row a green beside a red or blue,
// every channel 0 to 2.
inline bool bayerTable(const uint8_t (*t)[2])
{
    for (int y = 0; y < 2; ++y) {
        const int a = t[0][y], b = t[1][y];
        if (a > 2 || b > 2 || (a == 1) == (b == 1))
            return false;
    }
    return true;
}

}  // namespace demosaicdetail
