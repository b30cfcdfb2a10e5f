// The AHD demosaic's median refinement, over a traits struct that computes the four medians of
// one pixel: the plain form (demosaic_ahd.cpp) sorts with scalar networks, the 128-bit form
// (demosaic_ahd_sse41.cpp) runs the same network on the four at once; both give the same values.
//
// For a pixel with channels R, G, B and its eight neighbours n (above-left, above, above-right,
// left, right, below-left, below, below-right): red = G + the mean of the middle two of the
// eight (Rn - Gn), blue likewise from (Bn - Gn); green = (m1 + m2 + red + blue) / 2 with m1 the
// mean of the middle two of (Gn - Bn) and m2 of (Gn - Rn) over the four orthogonal neighbours.
// Means and halves truncate toward zero; results are clamped to 0..max. Pixels are done in
// raster order, in place, so the neighbours above and to the left are already refined.
#pragma once

#include <cstddef>
#include <cstdint>

namespace {

struct AhdMedians {
    int32_t red, blue, greenBlue, greenRed;  // the four middle-two means
};

template <typename Median, typename T, int kRed>
void ahdRefineRows(T* output, size_t stride, int width, int height, bool topDown, int spp, int32_t maxSample)
{
    constexpr int kBlue = 2 - kRed;
    auto row = [&](int y) { return output + stride * static_cast<size_t>(topDown ? y : height - 1 - y); };
    auto clamp = [maxSample](int32_t v) { return v < 0 ? 0 : v > maxSample ? maxSample : v; };
    const size_t s = static_cast<size_t>(spp);
    for (int y = 2; y < height - 2; ++y) {
        const T* up = row(y - 1);
        T* mid = row(y);
        const T* down = row(y + 1);
        for (int x = 2; x < width - 2; ++x) {
            const T* n[8] = {up + (x - 1) * s,  up + x * s,         up + (x + 1) * s, mid + (x - 1) * s,
                             mid + (x + 1) * s, down + (x - 1) * s, down + x * s,     down + (x + 1) * s};
            T* px = mid + x * s;
            const int32_t g = px[1];
            const AhdMedians m = Median::template of<T, kRed>(n);
            const int32_t r = clamp(g + m.red);
            const int32_t b = clamp(g + m.blue);
            px[kRed] = static_cast<T>(r);
            px[kBlue] = static_cast<T>(b);
            px[1] = static_cast<T>(clamp((m.greenBlue + m.greenRed + r + b) / 2));
        }
    }
}

}  // namespace
