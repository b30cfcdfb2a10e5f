// The gradient-based demosaic's interior over a vector width. Included by demosaic_vng_sse41.cpp
// (128-bit) and demosaic_vng_avx2.cpp (256-bit), each compiled for its own instruction set;
// everything here has internal linkage so the two never mix.
//
// The frame is worked in column bands (demosaic_band_simd.h), row by row, and within a row per
// site kind: a step takes kBytes / 4 sites of one kind (every other column) in 32-bit lanes and
// does all of a site's work in them, the formulas of demosaic_vng_terms.h, the threshold, the
// kept directions as masks and the two quotients. The quotients go through single precision:
// the sums are below 8 x 65535 < 2^20 in size and the divisor n is 1 to 8, so a quotient that is
// not an integer lies at least 1/8 from one, far beyond the rounding error (under 2^-5 for
// quotients below 2^19), and truncating the rounded quotient gives the integer one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdk/kernels/demosaic_band_simd.h"
#include "sdk/kernels/demosaic_vng_terms.h"

namespace {

// 32-bit lanes with the operators the shared terms use.
template <typename V>
struct VngLanes {
    typename V::Reg r;
    friend VngLanes operator+(VngLanes a, VngLanes b) { return {V::add32(a.r, b.r)}; }
    friend VngLanes operator>>(VngLanes a, int n) { return {V::srai32(a.r, n)}; }
    friend VngLanes ad(VngLanes a, VngLanes b) { return {V::abs32(V::sub32(a.r, b.r))}; }
    friend VngLanes hd(VngLanes a, VngLanes b) { return {V::srli32(V::abs32(V::sub32(a.r, b.r)), 1)}; }
};

// Sites of one kind, plane indices k .. k + kBytes / 4 - 1. own[j] / other[j]: the row j - 2
// pointers of the band (see demosaic_band_simd.h); out0..out2 the planes of the own channel and
// of the two missing ones.
template <typename V, bool Green, typename T>
inline void vngStep(const T* const own[5], const T* const other[5], int k, typename V::Reg limit, T* out0, T* out1,
                    T* out2)
{
    using R = typename V::Reg;
    using L = VngLanes<V>;
    L v[5][5];
    for (int j = 0; j < 5; ++j)
        for (int i = -2; i <= 2; ++i)
            v[j][i + 2].r = i & 1 ? bandLoad<V>(other[j] + k + (i + 1) / 2) : bandLoad<V>(own[j] + k + i / 2);
    const auto s = [&v](int i, int j) { return v[j + 2][i + 2]; };
    L g[8], m0[8], m1[8], m2[8];
    vngTerms<Green>(s, g, m0, m1, m2);
    R lo = g[0].r, hi = g[0].r;
    for (int d = 1; d < 8; ++d) {
        lo = V::min_epi32(lo, g[d].r);
        hi = V::max_epi32(hi, g[d].r);
    }
    const R threshold = V::add32(lo, V::srli32(hi, 1));
    // n counts down from 8 by the directions above the threshold (their masks are -1).
    R n = V::set1_32(8), sum0 = V::zero(), sum1 = V::zero(), sum2 = V::zero();
    for (int d = 0; d < 8; ++d) {
        const R above = V::cmpgt32(g[d].r, threshold);
        n = V::add32(n, above);
        sum0 = V::add32(sum0, V::andnot(above, m0[d].r));
        sum1 = V::add32(sum1, V::andnot(above, m1[d].r));
        sum2 = V::add32(sum2, V::andnot(above, m2[d].r));
    }
    const R s0 = v[2][2].r, zero = V::zero();
    const R c1 = V::add32(s0, V::divTrunc32(V::sub32(sum1, sum0), n));
    const R c2 = V::add32(s0, V::divTrunc32(V::sub32(sum2, sum0), n));
    V::storeNarrow(out0 + k, V::min_epi32(s0, limit));
    V::storeNarrow(out1 + k, V::min_epi32(V::max_epi32(c1, zero), limit));
    V::storeNarrow(out2 + k, V::min_epi32(V::max_epi32(c2, zero), limit));
}

// The interior of a frame whose border fill is done; `table` is a Bayer table.
template <typename V, typename T, int Spp>
void vngInterior(const T* raw, T* output, size_t stride, int width, int height, bool topDown, int32_t maxSample,
                 const uint8_t (*table)[2])
{
    constexpr int kLanes = V::kBytes / 4;
    BandPlanes<T, 5> rows;
    alignas(32) T results[2][3][kBandEntries];
    const typename V::Reg limit = V::set1_32(maxSample);
    for (int a = 2; a < width - 2; a += kBandColumns) {
        const int b = std::min(a + kBandColumns, width - 2);
        const int base = a - 2;
        const int entries = (b + 2 - base + 1) / 2;
        for (int t = 0; t < height; ++t) {
            splitRow(raw + static_cast<size_t>(t) * width, width, base, entries, rows.plane(t, 0), rows.plane(t, 1));
            const int y = t - 2;
            if (y < 2)
                continue;
            if (y > height - 3)
                break;
            for (int parity = 0; parity < 2; ++parity) {
                const T* own[5];
                const T* other[5];
                for (int j = 0; j < 5; ++j) {
                    own[j] = rows.own(y - 2 + j, parity);
                    other[j] = rows.other(y - 2 + j, parity);
                }
                // Index 1 holds column a (a + 1 for the odd plane).
                const int end = 1 + (b - a + 1 - parity) / 2;
                const int c = table[(a + parity) & 1][y & 1];
                if (c == 1) {
                    const int h = table[(a + parity + 1) & 1][y & 1];
                    for (int k = 1; k < end; k += kLanes)
                        vngStep<V, true>(own, other, k, limit, results[parity][1], results[parity][h],
                                         results[parity][2 - h]);
                } else {
                    for (int k = 1; k < end; k += kLanes)
                        vngStep<V, false>(own, other, k, limit, results[parity][c], results[parity][1],
                                          results[parity][2 - c]);
                }
            }
            const T* even[3] = {results[0][0] + 1, results[0][1] + 1, results[0][2] + 1};
            const T* odd[3] = {results[1][0] + 1, results[1][1] + 1, results[1][2] + 1};
            T* outRow = output + stride * static_cast<size_t>(topDown ? y : height - 1 - y);
            writeBandRow<V, T, Spp>(outRow, a, b, even, odd);
        }
    }
}

template <typename V, typename T>
void vngInteriorAny(const T* raw, T* output, size_t stride, int width, int height, int spp, bool topDown,
                    int32_t maxSample, const uint8_t (*table)[2])
{
    if (spp == 3)
        vngInterior<V, T, 3>(raw, output, stride, width, height, topDown, maxSample, table);
    else
        vngInterior<V, T, 4>(raw, output, stride, width, height, topDown, maxSample, table);
}

// The quotient step the kernels use, over arrays; a last partial step goes through a copy.
template <typename V>
void quotients(const int32_t* num, const int32_t* den, int32_t* quotient, size_t count)
{
    constexpr size_t kLanes = V::kBytes / 4;
    size_t i = 0;
    for (; i + kLanes <= count; i += kLanes)
        V::store(quotient + i, V::divTrunc32(V::load(num + i), V::load(den + i)));
    if (i < count) {
        alignas(32) int32_t n[kLanes], d[kLanes], q[kLanes];
        for (size_t j = 0; j < kLanes; ++j) {
            n[j] = i + j < count ? num[i + j] : 0;
            d[j] = i + j < count ? den[i + j] : 1;
        }
        V::store(q, V::divTrunc32(V::load(n), V::load(d)));
        for (size_t j = 0; i + j < count; ++j)
            quotient[i + j] = q[j];
    }
}

}  // namespace
