// The edge-directed demosaic (method 2): green along the flattest of four one-sided directions,
// then the missing colours guided by green. The later sweeps read what the first one wrote two
// rows around them (and never what they write themselves), so the first sweep runs two rows
// ahead of the other two and the rows they share are still in the cache. The interior has 128-bit
// and 256-bit forms (demosaic_edge_simd_impl.h), taken on the path chosen at start-up.
#include "sdk/kernels/demosaic_common.h"
#include "sdk/kernels/demosaic_edge_paths.h"
#include "sdk/kernels/demosaic_methods.h"

#include <algorithm>
#include <cstdint>

namespace {

using namespace demosaicdetail;

// |a - b| by the sign mask: the compiler turns std::abs into a branch here, which natural
// pictures mispredict.
inline int32_t ad(int32_t a, int32_t b)
{
    const int32_t d = a - b;
    const int32_t sign = d >> 31;
    return (d ^ sign) - sign;
}

// Without branches: which case holds changes from pixel to pixel in a natural picture, so a
// branch on it is mispredicted often. The quotient is taken in double precision, which is exact
// here: the product and divisor are integers well inside 53 bits and a quotient that is not an
// integer lies at least 1 / |product| (relative) away from the next one, so truncation after
// rounding gives the integer quotient.
inline int32_t interp(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e)
{
    const bool guided = (a < b && b < c) || (a > b && b > c);
    const int64_t product = guided ? static_cast<int64_t>(b - a) * (e - d) : 0;
    const int32_t divisor = guided ? c - a : 1;
    const int32_t along = d + static_cast<int32_t>(static_cast<double>(product) / divisor);
    const int32_t across = (2 * b - a - c) / 4 + ((d + e) >> 1);
    return guided ? along : across;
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
template <typename T, int SPP>
void colourRow(const EdgeFrame<T>& f, int y)
{
    const T* up = f.row(y - 1);
    const T* mid = f.row(y);
    const T* down = f.row(y + 1);
    const T* up2 = f.row(y - 2);
    const T* down2 = f.row(y + 2);
    T* out = f.row(y);
    constexpr int spp = SPP;
    auto at = [](const T* r, int x, int ch) -> int32_t { return r[static_cast<size_t>(x) * spp + ch]; };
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
        // The flatter diagonal, chosen without a branch.
        const int dx = q < p ? 1 : -1;
        const int32_t ok =
            interp(at(up, x - dx, 1), g, at(down, x + dx, 1), at(up, x - dx, k), at(down, x + dx, k));
        px[k] = static_cast<T>(clampTo(ok, f.maxSample));
    }
}

void vectorInterior(SimdPath path, const uint8_t* raw, uint8_t* output, size_t stride, int width, int height,
                    int spp, bool topDown, int32_t maxSample, const uint8_t (*table)[2])
{
    (path == SimdPath::Avx2 ? demosaicsimd::EdgeInteriorAvx2_8 : demosaicsimd::EdgeInteriorSse41_8)(
        raw, output, stride, width, height, spp, topDown, maxSample, table);
}

void vectorInterior(SimdPath path, const uint16_t* raw, uint16_t* output, size_t stride, int width, int height,
                    int spp, bool topDown, int32_t maxSample, const uint8_t (*table)[2])
{
    (path == SimdPath::Avx2 ? demosaicsimd::EdgeInteriorAvx2_16 : demosaicsimd::EdgeInteriorSse41_16)(
        raw, output, stride, width, height, spp, topDown, maxSample, table);
}

template <typename T>
void demosaicEdge(int pattern, const uint8_t channels[4][2][2], int width, int height, const T* raw, T* output,
                  int bits, int samplesPerPixel, bool topDown, SimdPath path)
{
    if (!argumentsValid(pattern, width, height, samplesPerPixel, raw, output))
        return;
    runBorderFill(pattern, channels, raw, output, width, height, bits, samplesPerPixel, topDown);
    if (width < 5 || height < 5)
        return;
    if (!bayerTable(channels[pattern]))
        return;  // no Bayer cells, nothing to interpolate along
    if (path != SimdPath::Plain) {
        vectorInterior(path, raw, output, strideOf<T>(width, samplesPerPixel), width, height, samplesPerPixel, topDown,
                       maxSampleOf<T>(bits), channels[pattern]);
        return;
    }
    const EdgeFrame<T> f{raw,     output,  width, height, samplesPerPixel, strideOf<T>(width, samplesPerPixel),
                         topDown, maxSampleOf<T>(bits), channels[pattern]};
    const auto colour = samplesPerPixel == 3 ? colourRow<T, 3> : colourRow<T, 4>;
    // Row y of sweeps 2 and 3 needs sweep 1 done on rows y - 2 to y + 2.
    for (int y = 2; y < height - 2; ++y) {
        greenRow(f, y);
        if (y >= 4)
            colour(f, y - 2);
    }
    for (int y = std::max(2, height - 4); y < height - 2; ++y)
        colour(f, y);
}

}  // namespace

int32_t DemosaicEdgeInterp(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) { return interp(a, b, c, d, e); }

void DemosaicEdgeOnPath8(SimdPath path, int pattern, const uint8_t channels[4][2][2], int width, int height,
                         const uint8_t* raw, uint8_t* output, int bits, int samplesPerPixel, bool topDown)
{
    demosaicEdge(pattern, channels, width, height, raw, output, bits, samplesPerPixel, topDown, path);
}

void DemosaicEdgeOnPath16(SimdPath path, int pattern, const uint8_t channels[4][2][2], int width, int height,
                          const uint16_t* raw, uint16_t* output, int bits, int samplesPerPixel, bool topDown)
{
    demosaicEdge(pattern, channels, width, height, raw, output, bits, samplesPerPixel, topDown, path);
}
