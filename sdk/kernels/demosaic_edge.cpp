// The edge-directed demosaic (method 2): green along the flattest of four one-sided directions,
// then the missing colours guided by green. The later sweeps read what the first one wrote two
// rows around them (and never what they write themselves), so the first sweep runs two rows
// ahead of the other two and the rows they share are still in the cache.
#include "sdk/kernels/demosaic_common.h"
#include "sdk/kernels/demosaic_methods.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace demosaicdetail;

inline int32_t ad(int32_t a, int32_t b) { return std::abs(a - b); }

inline int32_t interp(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e)
{
    if ((a < b && b < c) || (a > b && b > c)) {
        // The product needs 64 bits only for 16-bit samples; the 32-bit division is much faster.
        const int64_t product = static_cast<int64_t>(b - a) * (e - d);
        if (product >= INT32_MIN && product <= INT32_MAX)
            return d + static_cast<int32_t>(product) / (c - a);
        return d + static_cast<int32_t>(product / (c - a));
    }
    return (2 * b - a - c) / 4 + ((d + e) >> 1);
}

template <typename T>
struct EdgeFrame {
    const T* raw;
    T* output;
    int width, height, spp;
    size_t stride;
    bool topDown;
    int32_t maxSample;
    const uint8_t (*table)[2];

    T* row(int y) const { return outputRow(output, stride, y, height, topDown); }
    int own(int x, int y) const { return table[x & 1][y & 1]; }
};

// The columns of a row's green sites and of its red or blue sites start at 2 or 3; `first` is the
// first of the kind asked for.
template <typename T>
int firstSite(const EdgeFrame<T>& f, int y, bool green)
{
    return (f.own(2, y) == 1) == green ? 2 : 3;
}

// Sweep 1 on one row: green at the red and blue sites, own samples at every site.
template <typename T>
void greenRow(const EdgeFrame<T>& f, int y)
{
    const ptrdiff_t w = f.width;
    const T* rawRow = f.raw + static_cast<size_t>(y) * f.width;
    T* out = f.row(y);
    const int spp = f.spp;
    const int32_t top = f.maxSample;
    for (int x = firstSite(f, y, true); x < f.width - 2; x += 2) {
        const int32_t a = rawRow[x];
        out[static_cast<size_t>(x) * spp + 1] = static_cast<T>(a < top ? a : top);
    }
    const int x0 = firstSite(f, y, false);
    const int c = f.own(x0, y);
    for (int x = x0; x < f.width - 2; x += 2) {
        const T* p = rawRow + x;
        T* px = out + static_cast<size_t>(x) * spp;
        const int32_t a = p[0];
        const int32_t up = p[-w], down = p[w], left = p[-1], right = p[1];
        const int32_t l = ad(up, down), k = ad(left, right);
        const int32_t n = l + 2 * ad(p[-2 * w], a), e = k + 2 * ad(p[2], a);
        const int32_t wst = k + 2 * ad(p[-2], a), s = 2 * ad(p[2 * w], a) + l;
        int32_t t;
        if (n <= e && n <= wst && n <= s)
            t = (3 * up + down + a - p[-2 * w]) / 4;
        else if (e <= wst && e <= s)
            t = (3 * right + left + a - p[2]) / 4;
        else if (wst <= s)
            t = (3 * left + right + a - p[-2]) / 4;
        else
            t = (3 * down + up + a - p[2 * w]) / 4;
        px[1] = static_cast<T>(clampTo(t, top));
        px[c] = static_cast<T>(a < top ? a : top);
    }
}

// Sweeps 2 and 3 on one row: red and blue at the green sites from both axes, the missing colour
// at the red and blue sites along the flatter diagonal.
template <typename T>
void colourRow(const EdgeFrame<T>& f, int y)
{
    const T* up = f.row(y - 1);
    const T* mid = f.row(y);
    const T* down = f.row(y + 1);
    const T* up2 = f.row(y - 2);
    const T* down2 = f.row(y + 2);
    T* out = f.row(y);
    const int spp = f.spp;
    auto at = [spp](const T* r, int x, int ch) -> int32_t { return r[static_cast<size_t>(x) * spp + ch]; };
    {
        const int x0 = firstSite(f, y, true);
        const int h = f.own(x0 + 1, y), v = 2 - h;
        for (int x = x0; x < f.width - 2; x += 2) {
            T* px = out + static_cast<size_t>(x) * spp;
            const int32_t g = px[1];
            const int32_t oh = interp(at(mid, x - 1, 1), g, at(mid, x + 1, 1), at(mid, x - 1, h), at(mid, x + 1, h));
            const int32_t ov = interp(at(up, x, 1), g, at(down, x, 1), at(up, x, v), at(down, x, v));
            px[h] = static_cast<T>(clampTo(oh, f.maxSample));
            px[v] = static_cast<T>(clampTo(ov, f.maxSample));
        }
    }
    const int x0 = firstSite(f, y, false);
    const int c = f.own(x0, y), k = 2 - c;
    for (int x = x0; x < f.width - 2; x += 2) {
        T* px = out + static_cast<size_t>(x) * spp;
        const int32_t g = px[1];
        const int32_t x00 = px[c];
        const int32_t p = ad(x00, at(down2, x - 2, c)) + ad(at(up2, x + 2, c), x00) +
                          ad(at(up, x + 1, k), at(down, x - 1, k)) + ad(g, at(down, x - 1, 1)) + ad(at(up, x + 1, 1), g);
        const int32_t q = ad(x00, at(down2, x + 2, c)) + ad(at(up2, x - 2, c), x00) + ad(g, at(down, x + 1, 1)) +
                          ad(at(up, x - 1, k), at(down, x + 1, k)) + ad(at(up, x - 1, 1), g);
        int32_t ok;
        if (q < p)
            ok = interp(at(up, x - 1, 1), g, at(down, x + 1, 1), at(up, x - 1, k), at(down, x + 1, k));
        else
            ok = interp(at(up, x + 1, 1), g, at(down, x - 1, 1), at(up, x + 1, k), at(down, x - 1, k));
        px[k] = static_cast<T>(clampTo(ok, f.maxSample));
    }
}

// A table whose rows are not Bayer cells (a green beside a green, a channel above 2) has nothing
// to interpolate along.
inline bool bayerTable(const uint8_t (*t)[2])
{
    for (int y = 0; y < 2; ++y) {
        const int a = t[0][y], b = t[1][y];
        if (a > 2 || b > 2 || (a == 1) == (b == 1))
            return false;
    }
    return true;
}

template <typename T>
void demosaicEdge(int pattern, const uint8_t channels[4][2][2], int width, int height, const T* raw, T* output,
                  int bits, int samplesPerPixel, bool topDown)
{
    if (!argumentsValid(pattern, width, height, samplesPerPixel, raw, output))
        return;
    runBorderFill(pattern, channels, raw, output, width, height, bits, samplesPerPixel, topDown);
    if (width < 5 || height < 5)
        return;
    if (!bayerTable(channels[pattern]))
        return;
    const EdgeFrame<T> f{raw,     output,  width, height, samplesPerPixel, strideOf<T>(width, samplesPerPixel),
                         topDown, maxSampleOf<T>(bits), channels[pattern]};
    // Row y of sweeps 2 and 3 needs sweep 1 done on rows y - 2 to y + 2.
    for (int y = 2; y < height - 2; ++y) {
        greenRow(f, y);
        if (y >= 4)
            colourRow(f, y - 2);
    }
    for (int y = std::max(2, height - 4); y < height - 2; ++y)
        colourRow(f, y);
}

}  // namespace

int32_t DemosaicEdgeInterp(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) { return interp(a, b, c, d, e); }

void DemosaicEdge8Bgr(int pattern, const uint8_t channels[4][2][2], int width, int height, const uint8_t* raw,
                      uint8_t* output, int bits, int samplesPerPixel, bool topDown)
{
    demosaicEdge(pattern, channels, width, height, raw, output, bits, samplesPerPixel, topDown);
}

void DemosaicEdge8Rgb(int pattern, const uint8_t channels[4][2][2], int width, int height, const uint8_t* raw,
                      uint8_t* output, int bits, int samplesPerPixel, bool topDown)
{
    demosaicEdge(pattern, channels, width, height, raw, output, bits, samplesPerPixel, topDown);
}

void DemosaicEdge16Bgr(int pattern, const uint8_t channels[4][2][2], int width, int height, const uint16_t* raw,
                       uint16_t* output, int bits, int samplesPerPixel, bool topDown)
{
    demosaicEdge(pattern, channels, width, height, raw, output, bits, samplesPerPixel, topDown);
}

void DemosaicEdge16Rgb(int pattern, const uint8_t channels[4][2][2], int width, int height, const uint16_t* raw,
                       uint16_t* output, int bits, int samplesPerPixel, bool topDown)
{
    demosaicEdge(pattern, channels, width, height, raw, output, bits, samplesPerPixel, topDown);
}
