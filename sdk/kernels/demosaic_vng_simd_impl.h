// The gradient-based demosaic's interior over a vector width. Included by demosaic_vng_sse41.cpp
// (128-bit) and demosaic_vng_avx2.cpp (256-bit), each compiled for its own instruction set;
// everything here has internal linkage so the two never mix.
//
// The frame is worked in column bands (demosaic_band_simd.h), row by row, and within a row per
// site kind: a step takes the sites of one kind (every other column) in 16-bit lanes for 8-bit
// samples, 32-bit lanes for 16-bit ones, and does all of a site's work in them: the formulas of
// demosaic_vng_terms.h, the threshold, the kept directions as masks and the two quotients. The quotients go through single precision:
// the sums are below 8 x 65535 < 2^20 in size and the divisor n is 1 to 8, so a quotient that is
// not an integer lies at least 1/8 from one, far beyond the rounding error (under 2^-5 for
// quotients below 2^19), and truncating the rounded quotient gives the integer one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "sdk/kernels/demosaic_band_simd.h"
#include "sdk/kernels/demosaic_vng_terms.h"

namespace {

// The lane widths: 32-bit lanes for 16-bit samples, 16-bit lanes for 8-bit samples (whose
// gradients stay below 1530 and sums of means below 2040). Each gives a lane type with the
// operators the shared terms use (+, >>, ad, hd) and the steps around them.
template <typename V>
struct Lanes32 {
    using R = typename V::Reg;
    static constexpr int kLanes = V::kBytes / 4;
    struct L {
        R r;
        friend L operator+(L a, L b) { return {V::add32(a.r, b.r)}; }
        friend L operator>>(L a, int n) { return {V::srai32(a.r, n)}; }
        friend L ad(L a, L b) { return {V::abs32(V::sub32(a.r, b.r))}; }
        friend L hd(L a, L b) { return {V::srli32(V::abs32(V::sub32(a.r, b.r)), 1)}; }
    };
    static R load(const uint16_t* p) { return V::widen16to32(p); }
    static R add(R a, R b) { return V::add32(a, b); }
    static R half(R a) { return V::srli32(a, 1); }
    static R min(R a, R b) { return V::min_epi32(a, b); }
    static R max(R a, R b) { return V::max_epi32(a, b); }
    static R greater(R a, R b) { return V::cmpgt32(a, b); }
    static R set1(int v) { return V::set1_32(v); }
    // s0 + (sum - sum0) / n, clamped to 0 .. limit.
    static R colour(R s0, R sum, R sum0, R n, R limit)
    {
        return V::min_epi32(V::max_epi32(V::add32(s0, V::divTrunc32(V::sub32(sum, sum0), n)), V::zero()), limit);
    }
    static void store(uint16_t* p, R v) { V::storeNarrow(p, v); }
};

template <typename V>
struct Lanes16 {
    using R = typename V::Reg;
    static constexpr int kLanes = V::kBytes / 2;
    struct L {
        R r;
        friend L operator+(L a, L b) { return {V::add16(a.r, b.r)}; }
        friend L operator>>(L a, int n) { return {V::srai16(a.r, n)}; }
        friend L ad(L a, L b) { return {V::abs16(V::sub16(a.r, b.r))}; }
        friend L hd(L a, L b) { return {V::srli16(V::abs16(V::sub16(a.r, b.r)), 1)}; }
    };
    static R load(const uint8_t* p) { return V::widen8to16(p); }
    static R add(R a, R b) { return V::add16(a, b); }
    static R half(R a) { return V::srli16(a, 1); }
    static R min(R a, R b) { return V::min_epi16(a, b); }
    static R max(R a, R b) { return V::max_epi16(a, b); }
    static R greater(R a, R b) { return V::cmpgt16(a, b); }
    static R set1(int v) { return V::set1_16(static_cast<int16_t>(v)); }
    // The quotient in 32-bit halves, packed back with signed saturation (every value is far inside).
    static R colour(R s0, R sum, R sum0, R n, R limit)
    {
        const R d = V::sub16(sum, sum0);
        const R q = V::packs32(V::divTrunc32(V::lowHalf16to32(d), V::lowHalf16to32(n)),
                               V::divTrunc32(V::highHalf16to32(d), V::highHalf16to32(n)));
        return V::min_epi16(V::max_epi16(V::add16(s0, q), V::zero()), limit);
    }
    static void store(uint8_t* p, R v) { V::storeNarrow16(p, v); }
};

template <typename V, typename T>
using VngLanes = std::conditional_t<sizeof(T) == 1, Lanes16<V>, Lanes32<V>>;

// Sites of one kind, plane indices k .. k + P::kLanes - 1. own[j] / other[j]: the row j - 2
// pointers of the band (see demosaic_band_simd.h); out0..out2 the planes of the own channel and
// of the two missing ones.
template <typename V, bool Green, typename T>
inline void vngStep(const T* const own[5], const T* const other[5], int k, typename V::Reg limit, T* out0, T* out1,
                    T* out2)
{
    using P = VngLanes<V, T>;
    using R = typename V::Reg;
    using L = typename P::L;
    L v[5][5];
    for (int j = 0; j < 5; ++j)
        for (int i = -2; i <= 2; ++i)
            v[j][i + 2].r = i & 1 ? P::load(other[j] + k + (i + 1) / 2) : P::load(own[j] + k + i / 2);
    const auto s = [&v](int i, int j) { return v[j + 2][i + 2]; };
    L g[8], m0[8], m1[8], m2[8];
    vngTerms<Green>(s, g, m0, m1, m2);
    R lo = g[0].r, hi = g[0].r;
    for (int d = 1; d < 8; ++d) {
        lo = P::min(lo, g[d].r);
        hi = P::max(hi, g[d].r);
    }
    const R threshold = P::add(lo, P::half(hi));
    // n counts down from 8 by the directions above the threshold (their masks are -1).
    R n = P::set1(8), sum0 = V::zero(), sum1 = V::zero(), sum2 = V::zero();
    for (int d = 0; d < 8; ++d) {
        const R above = P::greater(g[d].r, threshold);
        n = P::add(n, above);
        sum0 = P::add(sum0, V::andnot(above, m0[d].r));
        sum1 = P::add(sum1, V::andnot(above, m1[d].r));
        sum2 = P::add(sum2, V::andnot(above, m2[d].r));
    }
    const R s0 = v[2][2].r;
    P::store(out0 + k, P::min(s0, limit));
    P::store(out1 + k, P::colour(s0, sum1, sum0, n, limit));
    P::store(out2 + k, P::colour(s0, sum2, sum0, n, limit));
}

// The interior of a frame whose border fill is done; `table` is a Bayer table.
template <typename V, typename T, int Spp>
void vngInterior(const T* raw, T* output, size_t stride, int width, int height, bool topDown, int32_t maxSample,
                 const uint8_t (*table)[2])
{
    constexpr int kLanes = VngLanes<V, T>::kLanes;
    BandPlanes<T, 5> rows;
    alignas(32) T results[2][3][kBandEntries];
    const typename V::Reg limit = VngLanes<V, T>::set1(maxSample);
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
