// The colour matrix of 8-bit pixels over a vector width. Included by colour_matrix_sse41.cpp
// (128-bit) and colour_matrix_avx2.cpp (256-bit), each compiled for its own instruction set;
// internal linkage.
//
// A step takes one register of pixels: byte shuffles (3 samples) or a transpose (4 samples) give
// one register per sample, which is widened to 16 bits and paired: (X0, X1) and (X2, 0). One
// multiply-add of 16-bit pairs into 32-bit sums per pair gives k0 X0 + k1 X1 and k2 X2 exactly.
// Coefficients beyond 16 bits are split into k = 128 hi + lo with lo in 0..127: the sums of both
// halves stay within 32 bits and (hi sum << 7) + lo sum wraps as the plain loop's sum does. The
// shift by 14, a signed pack to 16 bits and an unsigned pack to bytes clamp to 0..255 as the
// plain loop does. 16-bit samples below 2^15 take the same multiply-adds (the products of a
// sample and a coefficient are exact in 32 bits, and the sums wrap as the plain loop's do); the
// shift, an unsigned pack and a minimum clamp them to 0..max.
#pragma once

#include <cstdint>

#include "sdk/kernels/interleave_simd.h"
#include "sdk/kernels/table_simd.h"

namespace {

template <typename V>
struct MatrixCoefs {
    using R = typename V::Reg;
    R lo01[3], lo2[3], hi01[3], hi2[3];
    MatrixCoefs(const int32_t k[9], bool split)
    {
        auto pair = [](int32_t a, int32_t b) {
            const uint32_t lanes = (static_cast<uint32_t>(b) << 16) | (static_cast<uint32_t>(a) & 0xFFFF);
            return V::set1_32(static_cast<int32_t>(lanes));
        };
        for (int o = 0; o < 3; ++o) {
            const int32_t* r = k + 3 * o;
            if (split) {
                lo01[o] = pair(r[0] & 127, r[1] & 127);
                lo2[o] = pair(r[2] & 127, 0);
                hi01[o] = pair(r[0] >> 7, r[1] >> 7);
                hi2[o] = pair(r[2] >> 7, 0);
            } else {
                lo01[o] = pair(r[0], r[1]);
                lo2[o] = pair(r[2], 0);
            }
        }
    }
};

// (k0 X0 + k1 X1 + k2 X2) >> 14 of output sample o, from the pairs (X0, X1) and (X2, 0).
template <typename V, bool Split>
inline typename V::Reg matrixSum(const MatrixCoefs<V>& k, typename V::Reg p01, typename V::Reg p2, int o)
{
    typename V::Reg sum = V::add32(V::madd16(p01, k.lo01[o]), V::madd16(p2, k.lo2[o]));
    if constexpr (Split) {
        const typename V::Reg hi = V::add32(V::madd16(p01, k.hi01[o]), V::madd16(p2, k.hi2[o]));
        sum = V::add32(sum, V::slli32(hi, 7));
    }
    return V::srai32(sum, 14);
}

// Output samples 0..2 of one register of pixels from its sample registers x[0..2].
template <typename V, bool Split>
inline void matrixStep(const MatrixCoefs<V>& k, const typename V::Reg x[3], typename V::Reg out[3])
{
    using R = typename V::Reg;
    const R z = V::zero();
    const R x0l = V::unpacklo8(x[0], z), x0h = V::unpackhi8(x[0], z);
    const R x1l = V::unpacklo8(x[1], z), x1h = V::unpackhi8(x[1], z);
    const R x2l = V::unpacklo8(x[2], z), x2h = V::unpackhi8(x[2], z);
    const R p01[4] = {V::unpacklo16(x0l, x1l), V::unpackhi16(x0l, x1l), V::unpacklo16(x0h, x1h),
                      V::unpackhi16(x0h, x1h)};
    const R p2[4] = {V::unpacklo16(x2l, z), V::unpackhi16(x2l, z), V::unpacklo16(x2h, z), V::unpackhi16(x2h, z)};
    for (int o = 0; o < 3; ++o) {
        R s[4];
        for (int j = 0; j < 4; ++j)
            s[j] = matrixSum<V, Split>(k, p01[j], p2[j], o);
        out[o] = V::packus16(V::packs32(s[0], s[1]), V::packs32(s[2], s[3]));
    }
}

// Whole registers of pixels of `rows` rows `stride` bytes apart, through the tone table when
// there is one; returns the pixels done in each row.
template <typename V, int Bpp, bool Split, bool Tone>
int matrixRows(const MatrixCoefs<V>& k, const ByteTable<V>* tone, uint8_t* band, int width, int rows, size_t stride)
{
    using R = typename V::Reg;
    constexpr int kPixels = V::kBytes;
    const int whole = width / kPixels * kPixels;
    for (int y = 0; y < rows; ++y) {
        uint8_t* row = band + stride * y;
        for (int x = 0; x < whole; x += kPixels) {
            uint8_t* p = row + static_cast<size_t>(x) * Bpp;
            R in[4], out[4];
            if constexpr (Bpp == 3)
                take3<V>(p, in);
            else
                take4<V>(p, in);
            matrixStep<V, Split>(k, in, out);
            if constexpr (Tone) {
                for (int o = 0; o < 3; ++o)
                    out[o] = (*tone)(out[o]);
            }
            if constexpr (Bpp == 3) {
                put3<V, 1>(p, out[0], out[1], out[2]);
            } else {
                out[3] = in[3];
                give4<V>(p, out);
            }
        }
    }
    return whole;
}

// 16-bit samples below 2^15 (so that they read the same as signed 16-bit lanes): output samples
// 0..2 of one register of pixels, clamped to 0..max.
template <typename V, bool Split>
inline void matrixStep16(const MatrixCoefs<V>& k, const typename V::Reg x[3], typename V::Reg max,
                         typename V::Reg out[3])
{
    using R = typename V::Reg;
    const R z = V::zero();
    const R p01[2] = {V::unpacklo16(x[0], x[1]), V::unpackhi16(x[0], x[1])};
    const R p2[2] = {V::unpacklo16(x[2], z), V::unpackhi16(x[2], z)};
    for (int o = 0; o < 3; ++o) {
        R s[2];
        for (int j = 0; j < 2; ++j)
            s[j] = matrixSum<V, Split>(k, p01[j], p2[j], o);
        out[o] = V::min_epu16(V::packus32(s[0], s[1]), max);
    }
}

template <typename V, bool Split>
int matrixRow16(const MatrixCoefs<V>& k, uint16_t* row, int width, uint32_t maxSample)
{
    using R = typename V::Reg;
    constexpr int kPixels = V::kBytes / 2;
    const R max = V::template set1<2>(maxSample);
    int x = 0;
    for (; x + kPixels <= width; x += kPixels) {
        auto* p = reinterpret_cast<uint8_t*>(row + static_cast<size_t>(x) * 3);
        R in[3], out[3];
        take3<V, 2>(p, in);
        matrixStep16<V, Split>(k, in, max, out);
        put3<V, 2>(p, out[0], out[1], out[2]);
    }
    return x;
}

template <typename V>
int colourMatrixRow16(const int32_t k[9], uint16_t* row, int width, uint32_t maxSample)
{
    bool split = false;
    for (int i = 0; i < 9; ++i)
        split = split || k[i] < -32768 || k[i] > 32767;
    const MatrixCoefs<V> c(k, split);
    return split ? matrixRow16<V, true>(c, row, width, maxSample) : matrixRow16<V, false>(c, row, width, maxSample);
}

template <typename V>
int colourMatrixRows(const int32_t k[9], const uint8_t* tone, uint8_t* band, int width, int rows, size_t stride,
                     int bpp)
{
    if (width < V::kBytes || rows <= 0)
        return 0;
    bool split = false;
    for (int i = 0; i < 9; ++i)
        split = split || k[i] < -32768 || k[i] > 32767;
    const MatrixCoefs<V> c(k, split);
    auto run = [&]<int Bpp, bool Split>() {
        if (!tone)
            return matrixRows<V, Bpp, Split, false>(c, nullptr, band, width, rows, stride);
        const ByteTable<V> t(tone);
        return matrixRows<V, Bpp, Split, true>(c, &t, band, width, rows, stride);
    };
    if (bpp == 3)
        return split ? run.template operator()<3, true>() : run.template operator()<3, false>();
    return split ? run.template operator()<4, true>() : run.template operator()<4, false>();
}

}  // namespace
