// Mosaics a full-colour picture with a Bayer pattern and measures a demosaiced result against
// it (PSNR over the picture less a border). Shared by qvdemosaic and the demosaic benchmark, so
// both measure the same way.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace qvdemosaic {

// The Bayer pattern named by its first row's two samples, then the second row's, and the
// kernels' pattern index for it (0 G R / B G, 1 R G / G B, 2 B G / G R, 3 G B / R G); -1 for an
// unknown name.
inline int PatternIndex(const std::string& name)
{
    if (name == "GRBG")
        return 0;
    if (name == "RGGB")
        return 1;
    if (name == "BGGR")
        return 2;
    if (name == "GBRG")
        return 3;
    return -1;
}

inline const char* PatternName(int index)
{
    static const char* const kNames[4] = {"GRBG", "RGGB", "BGGR", "GBRG"};
    return index >= 0 && index < 4 ? kNames[index] : "?";
}

// Colour (0 red, 1 green, 2 blue) of site (x, y) of a pattern index.
inline int SiteColour(int pattern, int x, int y)
{
    static const int kCells[4][2][2] = {{{1, 0}, {2, 1}}, {{0, 1}, {1, 2}}, {{2, 1}, {1, 0}}, {{1, 2}, {0, 1}}};
    return kCells[pattern & 3][y & 1][x & 1];
}

// `bgr`: width x height pixels of 3 samples in blue, green, red order, rows packed.
template <typename T>
void Mosaic(const T* bgr, int width, int height, int pattern, T* raw)
{
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            raw[i] = bgr[3 * i + (2 - SiteColour(pattern, x, y))];
        }
}

// PSNR in dB of `got` (rows of `gotStride` samples, 3 or more samples a pixel, channels 0 to 2
// compared) against `want` (3 samples a pixel, rows packed) over the pixels at least `border`
// from every edge; `peak` is the largest sample value. Infinity for identical pictures.
template <typename T>
double Psnr(const T* want, const T* got, int width, int height, size_t gotStride, int gotSpp, int border, double peak)
{
    double sum = 0;
    size_t count = 0;
    for (int y = border; y < height - border; ++y)
        for (int x = border; x < width - border; ++x) {
            const T* a = want + 3 * (static_cast<size_t>(y) * width + x);
            const T* b = got + static_cast<size_t>(y) * gotStride + static_cast<size_t>(x) * gotSpp;
            for (int c = 0; c < 3; ++c) {
                const double d = double(a[c]) - double(b[c]);
                sum += d * d;
            }
            count += 3;
        }
    if (count == 0)
        return 0;
    if (sum == 0)
        return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(peak * peak / (sum / double(count)));
}

}  // namespace qvdemosaic
