// The edge-directed demosaic's interior over a vector width. Included by demosaic_edge_sse41.cpp
// (128-bit) and demosaic_edge_avx2.cpp (256-bit), each compiled for its own instruction set;
// everything here has internal linkage so the two never mix.
//
// The frame is worked in column bands (demosaic_band_simd.h). Per band, row by row: the raw row
// is split into its parity planes; two rows behind, the green sweep fills a green plane pair
// for the row (the estimate at the red and blue sites, the own sample at the green sites, the
// border fill's green on the border); one row further behind, the colour sweeps compute red and
// blue from the green planes and the raw samples (clamped, as the output holds them) and the
// row's pixels are written whole. The sweeps read only what the green sweep and the border fill
// give, so this order yields the plain loop's values. A step takes kBytes / 4 sites of one kind
// (every other column) in 32-bit lanes, without branches: the direction and case choices are
// masks, and the choice orders on ties are the plain loop's.
//
// The green-guided interpolation divides (b - a)(e - d) by c - a. For 8-bit samples the product
// is below 2^16 and the divisor at most 255, so single precision gives the integer quotient (a
// quotient that is not an integer lies at least 1/255 from one, far beyond the rounding error);
// for 16-bit samples the product is formed and divided in double precision, the very operations
// the plain loop does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdk/kernels/demosaic_band_simd.h"

namespace {

template <typename V>
inline typename V::Reg absDiff(typename V::Reg a, typename V::Reg b)
{
    return V::abs32(V::sub32(a, b));
}

// v / 4 truncated toward zero.
template <typename V>
inline typename V::Reg quarter(typename V::Reg v)
{
    return V::srai32(V::add32(v, V::srli32(V::srai32(v, 31), 30)), 2);
}

// (3 * near + far + own - beyond) / 4, truncated toward zero.
template <typename V>
inline typename V::Reg edgeEstimate(typename V::Reg nearSide, typename V::Reg farSide, typename V::Reg own,
                                    typename V::Reg beyond)
{
    return quarter<V>(
        V::sub32(V::add32(V::add32(V::add32(nearSide, V::add32(nearSide, nearSide)), farSide), own), beyond));
}

// Green-guided interpolation: a and c the greens of two opposite neighbours, b the pixel's, d
// and e the neighbours' values of the colour sought.
template <typename V, typename T>
inline typename V::Reg edgeInterp(typename V::Reg a, typename V::Reg b, typename V::Reg c, typename V::Reg d,
                                  typename V::Reg e)
{
    using R = typename V::Reg;
    const R guided = V::or_(V::and_(V::cmpgt32(b, a), V::cmpgt32(c, b)), V::and_(V::cmpgt32(a, b), V::cmpgt32(b, c)));
    const R rise = V::and_(V::sub32(b, a), guided);
    const R divisor = V::blend(V::set1_32(1), V::sub32(c, a), guided);
    R quotient;
    if constexpr (sizeof(T) == 1)
        quotient = V::divTrunc32(V::mullo32(rise, V::sub32(e, d)), divisor);
    else
        quotient = V::mulDivTrunc32(rise, V::sub32(e, d), divisor);
    const R along = V::add32(d, quotient);
    const R across = V::add32(quarter<V>(V::sub32(V::sub32(V::add32(b, b), a), c)), V::srai32(V::add32(d, e), 1));
    return V::blend(across, along, guided);
}

template <typename V>
inline typename V::Reg clampLanes(typename V::Reg v, typename V::Reg limit)
{
    return V::min_epi32(V::max_epi32(v, V::zero()), limit);
}

// The parity planes of the raw rows (own / other pointers, see demosaic_band_simd.h) and of the
// green rows, rows j - 2 of the row worked, for sites of one parity.
template <typename T>
struct EdgeRows {
    const T* raw[5];
    const T* rawOther[5];
    const T* green[5];
    const T* greenOther[5];
};

// Green sweep: the estimate at red or blue sites k .. k + kBytes / 4 - 1 into `out`.
template <typename V, typename T>
inline void edgeGreenStep(const EdgeRows<T>& r, int k, typename V::Reg limit, T* out)
{
    using R = typename V::Reg;
    const R a = bandLoad<V>(r.raw[2] + k);
    const R up = bandLoad<V>(r.raw[1] + k), down = bandLoad<V>(r.raw[3] + k);
    const R up2 = bandLoad<V>(r.raw[0] + k), down2 = bandLoad<V>(r.raw[4] + k);
    const R left = bandLoad<V>(r.rawOther[2] + k), right = bandLoad<V>(r.rawOther[2] + k + 1);
    const R left2 = bandLoad<V>(r.raw[2] + k - 1), right2 = bandLoad<V>(r.raw[2] + k + 1);
    const R l = absDiff<V>(up, down), h = absDiff<V>(left, right);
    const R n = V::add32(l, V::slli32(absDiff<V>(up2, a), 1));
    const R e = V::add32(h, V::slli32(absDiff<V>(right2, a), 1));
    const R w = V::add32(h, V::slli32(absDiff<V>(left2, a), 1));
    const R s = V::add32(l, V::slli32(absDiff<V>(down2, a), 1));
    // From the last choice to the first, each taken where all before it lost.
    R t = V::blend(edgeEstimate<V>(left, right, a, left2), edgeEstimate<V>(down, up, a, down2), V::cmpgt32(w, s));
    t = V::blend(edgeEstimate<V>(right, left, a, right2), t, V::or_(V::cmpgt32(e, w), V::cmpgt32(e, s)));
    t = V::blend(edgeEstimate<V>(up, down, a, up2), t,
                 V::or_(V::cmpgt32(n, e), V::or_(V::cmpgt32(n, w), V::cmpgt32(n, s))));
    V::storeNarrow(out + k, clampLanes<V>(t, limit));
}

// Colour sweeps at green sites: red and blue from both axes. outG, outH, outV: the planes of
// green, of the left and right neighbours' colour and of the upper and lower ones'.
template <typename V, typename T>
inline void edgeGreenSiteStep(const EdgeRows<T>& r, int k, typename V::Reg limit, T* outG, T* outH, T* outV)
{
    using R = typename V::Reg;
    const R g = bandLoad<V>(r.green[2] + k);
    const R gl = bandLoad<V>(r.greenOther[2] + k), gr = bandLoad<V>(r.greenOther[2] + k + 1);
    const R cl = V::min_epi32(bandLoad<V>(r.rawOther[2] + k), limit);
    const R cr = V::min_epi32(bandLoad<V>(r.rawOther[2] + k + 1), limit);
    const R gu = bandLoad<V>(r.green[1] + k), gd = bandLoad<V>(r.green[3] + k);
    const R cu = V::min_epi32(bandLoad<V>(r.raw[1] + k), limit), cd = V::min_epi32(bandLoad<V>(r.raw[3] + k), limit);
    V::storeNarrow(outG + k, g);
    V::storeNarrow(outH + k, clampLanes<V>(edgeInterp<V, T>(gl, g, gr, cl, cr), limit));
    V::storeNarrow(outV + k, clampLanes<V>(edgeInterp<V, T>(gu, g, gd, cu, cd), limit));
}

// Colour sweeps at red or blue sites: the other of the two along the flatter diagonal. outC,
// outG, outK: the planes of the own colour, of green and of the other colour.
template <typename V, typename T>
inline void edgeColourSiteStep(const EdgeRows<T>& r, int k, typename V::Reg limit, T* outC, T* outG, T* outK)
{
    using R = typename V::Reg;
    const auto own = [&](int row, int offset) { return V::min_epi32(bandLoad<V>(r.raw[row] + k + offset), limit); };
    const auto other = [&](int row, int offset) {
        return V::min_epi32(bandLoad<V>(r.rawOther[row] + k + offset), limit);
    };
    const R c = own(2, 0);
    const R g = bandLoad<V>(r.green[2] + k);
    const R upLeft = other(1, 0), upRight = other(1, 1), downLeft = other(3, 0), downRight = other(3, 1);
    const R gUpLeft = bandLoad<V>(r.greenOther[1] + k), gUpRight = bandLoad<V>(r.greenOther[1] + k + 1);
    const R gDownLeft = bandLoad<V>(r.greenOther[3] + k), gDownRight = bandLoad<V>(r.greenOther[3] + k + 1);
    const R p = V::add32(V::add32(V::add32(absDiff<V>(c, own(4, -1)), absDiff<V>(own(0, 1), c)),
                                  absDiff<V>(upRight, downLeft)),
                         V::add32(absDiff<V>(g, gDownLeft), absDiff<V>(gUpRight, g)));
    const R q = V::add32(V::add32(V::add32(absDiff<V>(c, own(4, 1)), absDiff<V>(own(0, -1), c)),
                                  absDiff<V>(g, gDownRight)),
                         V::add32(absDiff<V>(upLeft, downRight), absDiff<V>(gUpLeft, g)));
    // Down to the right where q < p, else down to the left.
    const R right = V::cmpgt32(p, q);
    const R ok = edgeInterp<V, T>(V::blend(gUpRight, gUpLeft, right), g, V::blend(gDownLeft, gDownRight, right),
                                  V::blend(upRight, upLeft, right), V::blend(downLeft, downRight, right));
    V::storeNarrow(outC + k, c);
    V::storeNarrow(outG + k, g);
    V::storeNarrow(outK + k, clampLanes<V>(ok, limit));
}

template <typename T>
struct EdgeArgs {
    const T* raw;
    T* output;
    size_t stride;
    int width, height;
    bool topDown;
    int32_t maxSample;
    const uint8_t (*table)[2];
    T* row(int y) const { return output + stride * static_cast<size_t>(topDown ? y : height - 1 - y); }
};

// The interior of a frame whose border fill is done; the table is a Bayer table.
template <typename V, typename T, int Spp>
void edgeInterior(const EdgeArgs<T>& f)
{
    constexpr int kLanes = V::kBytes / 4;
    BandPlanes<T, 8> raws;
    BandPlanes<T, 4> greens;
    alignas(32) T results[2][3][kBandEntries];
    const typename V::Reg limit = V::set1_32(f.maxSample);
    const int width = f.width, height = f.height;
    // Sites of parity p in row y: green when the table says so (the band base is even).
    const auto greenParity = [&f](int y) { return f.table[0][y & 1] == 1 ? 0 : 1; };
    const auto rowsOf = [&](int y, int parity) {
        EdgeRows<T> r;
        for (int j = 0; j < 5; ++j) {
            r.raw[j] = raws.own(y - 2 + j, parity);
            r.rawOther[j] = raws.other(y - 2 + j, parity);
            // Rows y - 2 and y + 2 of the green planes are not read.
            r.green[j] = j == 0 || j == 4 ? nullptr : greens.own(y - 2 + j, parity);
            r.greenOther[j] = j == 0 || j == 4 ? nullptr : greens.other(y - 2 + j, parity);
        }
        return r;
    };
    for (int a = 2; a < width - 2; a += kBandColumns) {
        const int b = std::min(a + kBandColumns, width - 2);
        const int base = a - 4;
        const int entries = (b + 4 - base + 1) / 2;
        // Border pixels' green from the output (plane entries of columns inside the frame).
        const auto greenFromOutput = [&](int y, int x) {
            if (x >= 0 && x < width && x >= base && x < base + 2 * entries)
                greens.plane(y, x & 1)[(x - base) >> 1] = f.row(y)[static_cast<size_t>(x) * Spp + 1];
        };
        for (int t = 0; t <= height; ++t) {
            if (t < height)
                splitRow(f.raw + static_cast<size_t>(t) * width, width, base, entries, raws.plane(t, 0),
                         raws.plane(t, 1));
            const int r = t - 2;
            if (r < 0)
                continue;
            if (r < 2 || r > height - 3) {
                for (int x = base; x < base + 2 * entries; ++x)
                    greenFromOutput(r, x);
            } else {
                const int pg = greenParity(r);
                const T* own = raws.plane(r, pg);
                T* green = greens.plane(r, pg);
                for (int k = 0; k < entries; ++k)
                    green[k] = static_cast<T>(own[k] < f.maxSample ? own[k] : f.maxSample);
                const EdgeRows<T> rows = rowsOf(r, 1 - pg);
                T* estimate = greens.plane(r, 1 - pg);
                for (int k = 1; k < entries - 1; k += kLanes)
                    edgeGreenStep<V>(rows, k, limit, estimate);
                for (int x : {0, 1, width - 2, width - 1})
                    greenFromOutput(r, x);
            }
            const int y = r - 1;
            if (y < 2 || y > height - 3)
                continue;
            const int pg = greenParity(y);
            const int h = f.table[(pg + 1) & 1][y & 1], v = 2 - h;
            // Index 2 holds column a (a + 1 for the odd plane).
            const int greenEnd = 2 + (b - a + 1 - pg) / 2, colourEnd = 2 + (b - a + 1 - (1 - pg)) / 2;
            const EdgeRows<T> greenRows = rowsOf(y, pg), colourRows = rowsOf(y, 1 - pg);
            for (int k = 2; k < greenEnd; k += kLanes)
                edgeGreenSiteStep<V>(greenRows, k, limit, results[pg][1], results[pg][h], results[pg][v]);
            for (int k = 2; k < colourEnd; k += kLanes)
                edgeColourSiteStep<V>(colourRows, k, limit, results[1 - pg][h], results[1 - pg][1],
                                      results[1 - pg][v]);
            const T* even[3] = {results[0][0] + 2, results[0][1] + 2, results[0][2] + 2};
            const T* odd[3] = {results[1][0] + 2, results[1][1] + 2, results[1][2] + 2};
            writeBandRow<V, T, Spp>(f.row(y), a, b, even, odd);
        }
    }
}

template <typename V, typename T>
void edgeInteriorAny(const T* raw, T* output, size_t stride, int width, int height, int spp, bool topDown,
                     int32_t maxSample, const uint8_t (*table)[2])
{
    const EdgeArgs<T> f{raw, output, stride, width, height, topDown, maxSample, table};
    if (spp == 3)
        edgeInterior<V, T, 3>(f);
    else
        edgeInterior<V, T, 4>(f);
}

}  // namespace
