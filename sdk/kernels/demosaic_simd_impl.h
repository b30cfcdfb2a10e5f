// The bilinear demosaic's interior rows over a vector width. Included by demosaic_sse41.cpp
// (128-bit) and demosaic_avx2.cpp (256-bit), each compiled for its own instruction set;
// everything here has internal linkage so the two never mix.
//
// A step covers one register of samples of one image row (16 or 32 pixels of 8 bits, 8 or 16 of
// 16 bits); a row of at least one step ends on a step that overlaps the one before it. Every value of both site kinds is computed for all lanes and the lanes are then
// chosen by column parity. The truncated means are exact in the sample width: (a + b) >> 1 is the
// rounding-up average less the odd bit of a ^ b, and (a + b + c + d) >> 2 is the rounding-up
// average of the two pair means, less one unless both pair sums were odd. The three channels are
// then interleaved into pixels (interleave_simd.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdk/kernels/interleave_simd.h"

namespace {

// (a + b) >> 1
template <typename V, int Bytes>
inline typename V::Reg mean2(typename V::Reg a, typename V::Reg b, typename V::Reg one)
{
    return V::template sub<Bytes>(V::template avg<Bytes>(a, b), V::and_(V::xor_(a, b), one));
}

// (a + b + c + d) >> 2
template <typename V, int Bytes>
inline typename V::Reg mean4(typename V::Reg a, typename V::Reg b, typename V::Reg c, typename V::Reg d,
                             typename V::Reg one)
{
    using R = typename V::Reg;
    const R ab = V::xor_(a, b);
    const R cd = V::xor_(c, d);
    const R p = V::template sub<Bytes>(V::template avg<Bytes>(a, b), V::and_(ab, one));
    const R q = V::template sub<Bytes>(V::template avg<Bytes>(c, d), V::and_(cd, one));
    const R bothOdd = V::and_(V::and_(ab, cd), one);
    return V::template sub<Bytes>(V::template avg<Bytes>(p, q), V::andnot(bothOdd, V::and_(V::xor_(p, q), one)));
}

// Passes a step's three channel registers through unchanged.
struct NoPost {
    template <typename R>
    void operator()(R&, R&, R&) const
    {
    }
};

template <typename V, typename T, bool RedRow, bool BGR, int SPP, bool Clamp, typename Post = NoPost>
int rowSteps(const T* up, const T* row, const T* down, T* out, int siteX, int cellsX, uint32_t maxSample,
             const Post& post = Post())
{
    using R = typename V::Reg;
    constexpr int kBytes = sizeof(T);
    constexpr int kPixels = V::kBytes / kBytes;
    constexpr int kCells = kPixels / 2;
    constexpr int kOwn = (RedRow == BGR) ? 2 : 0;
    const int steps = cellsX / kCells;
    const R one = V::template set1<kBytes>(1);
    const R limit = V::template set1<kBytes>(maxSample);
    // Lanes holding the row's red or blue sites: steps start at even columns, so by parity.
    const R siteLanes = kBytes == 1 ? V::template set1<2>(siteX & 1 ? 0xFF00u : 0x00FFu)
                                    : V::template set1<4>(siteX & 1 ? 0xFFFF0000u : 0x0000FFFFu);
    // Inlined into both calls, so the step's registers (and a post pass's tables) stay in registers.
    auto step = [&](int x) __attribute__((always_inline)) {
        const R u0 = V::load(up + x), um = V::load(up + x - 1), up1 = V::load(up + x + 1);
        const R r0 = V::load(row + x), rm = V::load(row + x - 1), rp = V::load(row + x + 1);
        const R d0 = V::load(down + x), dm = V::load(down + x - 1), dp = V::load(down + x + 1);
        // Site lanes: own raw, green from the orthogonal four, other from the diagonal four.
        // Green lanes: green with the up-left green, own from left and right, other from above
        // and below.
        R own = V::blend(mean2<V, kBytes>(rm, rp, one), r0, siteLanes);
        R green = V::blend(mean2<V, kBytes>(r0, um, one), mean4<V, kBytes>(u0, d0, rm, rp, one), siteLanes);
        R other = V::blend(mean2<V, kBytes>(u0, d0, one), mean4<V, kBytes>(um, up1, dm, dp, one), siteLanes);
        if constexpr (Clamp) {
            own = V::template min<kBytes>(own, limit);
            green = V::template min<kBytes>(green, limit);
            other = V::template min<kBytes>(other, limit);
        }
        R c0 = kOwn == 0 ? own : other;
        R c1 = green;
        R c2 = kOwn == 0 ? other : own;
        post(c0, c1, c2);
        uint8_t* dst = reinterpret_cast<uint8_t*>(out + static_cast<size_t>(x) * SPP);
        if constexpr (SPP == 3)
            put3<V, kBytes>(dst, c0, c1, c2);
        else
            put4<V, kBytes>(dst, c0, c1, c2);
    };
    for (int s = 0; s < steps; ++s)
        step(2 + s * kPixels);
    // The cells past the last whole step: one more step ending at the last cell. Its first cells
    // are computed again from the raw rows and written again with the same values.
    if (steps > 0 && steps * kCells < cellsX) {
        step(2 + (cellsX - kCells) * 2);
        return cellsX;
    }
    return steps * kCells;
}

template <typename V, typename T, bool Clamp>
int rowDispatch(bool redRow, bool bgr, int spp, const T* up, const T* row, const T* down, T* out, int siteX,
                int cellsX, uint32_t maxSample)
{
    const int key = (redRow ? 4 : 0) | (bgr ? 2 : 0) | (spp == 4 ? 1 : 0);
    switch (key) {
    case 0: return rowSteps<V, T, false, false, 3, Clamp>(up, row, down, out, siteX, cellsX, maxSample);
    case 1: return rowSteps<V, T, false, false, 4, Clamp>(up, row, down, out, siteX, cellsX, maxSample);
    case 2: return rowSteps<V, T, false, true, 3, Clamp>(up, row, down, out, siteX, cellsX, maxSample);
    case 3: return rowSteps<V, T, false, true, 4, Clamp>(up, row, down, out, siteX, cellsX, maxSample);
    case 4: return rowSteps<V, T, true, false, 3, Clamp>(up, row, down, out, siteX, cellsX, maxSample);
    case 5: return rowSteps<V, T, true, false, 4, Clamp>(up, row, down, out, siteX, cellsX, maxSample);
    case 6: return rowSteps<V, T, true, true, 3, Clamp>(up, row, down, out, siteX, cellsX, maxSample);
    default: return rowSteps<V, T, true, true, 4, Clamp>(up, row, down, out, siteX, cellsX, maxSample);
    }
}

template <typename V, typename T>
int bilinearRow(bool redRow, bool bgr, int spp, const T* up, const T* row, const T* down, T* out, int siteX,
                int cellsX, uint32_t maxSample)
{
    constexpr uint32_t kFull = sizeof(T) == 1 ? 0xFFu : 0xFFFFu;
    if (maxSample < kFull)
        return rowDispatch<V, T, true>(redRow, bgr, spp, up, row, down, out, siteX, cellsX, maxSample);
    return rowDispatch<V, T, false>(redRow, bgr, spp, up, row, down, out, siteX, cellsX, maxSample);
}

#ifdef QV_DEMOSAIC_MATRIX
// Interior rows of 8-bit samples whose pixels go on through the colour matrix (and its tone
// table) in the registers, before they are stored: the same bytes as the demosaic followed by
// the colour-matrix kernel (colour_matrix_simd_impl.h).
template <typename V, bool Split, bool Tone>
struct MatrixPost {
    const MatrixCoefs<V>& k;
    const ByteTable<V>* tone;
    __attribute__((always_inline)) void operator()(typename V::Reg& c0, typename V::Reg& c1,
                                                   typename V::Reg& c2) const
    {
        const typename V::Reg in[3] = {c0, c1, c2};
        typename V::Reg out[3];
        matrixStep<V, Split>(k, in, out);
        if constexpr (Tone) {
            for (auto& o : out)
                o = (*tone)(o);
        }
        c0 = out[0];
        c1 = out[1];
        c2 = out[2];
    }
};

template <typename V, bool Split, bool Tone>
int matrixRowsOf(bool bgr, int spp, const demosaicsimd::BilinearMatrixRow8* rows, int count, int cellsX,
                 const MatrixCoefs<V>& k, const ByteTable<V>* tone)
{
    const MatrixPost<V, Split, Tone> post{k, tone};
    int done = 0;
    for (int i = 0; i < count; ++i) {
        const demosaicsimd::BilinearMatrixRow8& r = rows[i];
        const int key = (r.redRow ? 4 : 0) | (bgr ? 2 : 0) | (spp == 4 ? 1 : 0);
        auto run = [&]<bool RedRow, bool Bgr, int Spp>() {
            return rowSteps<V, uint8_t, RedRow, Bgr, Spp, false>(r.up, r.row, r.down, r.out, r.siteX, cellsX, 255,
                                                                  post);
        };
        switch (key) {
        case 0: done = run.template operator()<false, false, 3>(); break;
        case 1: done = run.template operator()<false, false, 4>(); break;
        case 2: done = run.template operator()<false, true, 3>(); break;
        case 3: done = run.template operator()<false, true, 4>(); break;
        case 4: done = run.template operator()<true, false, 3>(); break;
        case 5: done = run.template operator()<true, false, 4>(); break;
        case 6: done = run.template operator()<true, true, 3>(); break;
        default: done = run.template operator()<true, true, 4>(); break;
        }
    }
    return done;
}

template <typename V>
int bilinearMatrixRows(bool bgr, int spp, const demosaicsimd::BilinearMatrixRow8* rows, int count, int cellsX,
                       const int32_t k[9], const uint8_t* tone)
{
    bool split = false;
    for (int i = 0; i < 9; ++i)
        split = split || k[i] < -32768 || k[i] > 32767;
    const MatrixCoefs<V> c(k, split);
    if (!tone)
        return split ? matrixRowsOf<V, true, false>(bgr, spp, rows, count, cellsX, c, nullptr)
                     : matrixRowsOf<V, false, false>(bgr, spp, rows, count, cellsX, c, nullptr);
    const ByteTable<V> t(tone);
    return split ? matrixRowsOf<V, true, true>(bgr, spp, rows, count, cellsX, c, &t)
                 : matrixRowsOf<V, false, true>(bgr, spp, rows, count, cellsX, c, &t);
}
#endif  // QV_DEMOSAIC_MATRIX

}  // namespace
