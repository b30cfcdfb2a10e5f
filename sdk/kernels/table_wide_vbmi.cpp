// The wide table lookup, compiled for the 512-bit byte permutes; called only where the processor
// has them (table_wide.cpp).
#include <immintrin.h>

#include <algorithm>
#include <array>

#include "sdk/kernels/table_wide.h"

namespace {

// The entries of a 256-byte table held in four registers at the 64 byte indexes of v.
__attribute__((always_inline)) inline __m512i tableBytes(const __m512i t[4], __m512i v)
{
    // Index bits 0..6 pick within a half, bit 7 the half.
    const __m512i lo = _mm512_permutex2var_epi8(t[0], v, t[1]);
    const __m512i hi = _mm512_permutex2var_epi8(t[2], v, t[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), lo, hi);
}

// The rows of the colour matrix k as (k0, k1) and (k2, 0) pairs of 16-bit words in each 32-bit
// lane, for multiply-adds with the sample pairs (X0, X1) and (X2, 0).
inline void matrixPairs(const int32_t k[9], __m512i k01[3], __m512i k2[3])
{
    auto pair = [](int32_t a, int32_t b) {
        return _mm512_set1_epi32(
            static_cast<int32_t>((static_cast<uint32_t>(b) << 16) | (static_cast<uint32_t>(a) & 0xFFFF)));
    };
    for (int o = 0; o < 3; ++o) {
        const int32_t* r = k + 3 * o;
        k01[o] = pair(r[0], r[1]);
        k2[o] = pair(r[2], 0);
    }
}

// k0 X0 + k1 X1 + k2 X2 in 32-bit lanes, before the shift, from the pairs (X0, X1) and (X2, 0).
__attribute__((always_inline)) inline __m512i pairSums(__m512i x01, __m512i x2, __m512i k01, __m512i k2)
{
    return _mm512_add_epi32(_mm512_madd_epi16(x01, k01), _mm512_madd_epi16(x2, k2));
}

// The byte permutes that put three colour registers of 64 bytes (pixel q's byte at posOf[q] in
// each) into 64 pixels of three bytes, 192 bytes in pixel order.
struct PixelOrder {
    __m512i out01[3], out2[3];  // byte permutes of output register r: colours 0 and 1, colour 2
    __mmask64 outMask2[3];
    // Built once, out of line: the runs' loops stay as they are.
    __attribute__((noinline)) explicit PixelOrder(const std::array<int, 64>& posOf)
    {
        for (int r = 0; r < 3; ++r) {
            alignas(64) uint8_t i01[64], i2[64];
            uint64_t m = 0;
            for (int i = 0; i < 64; ++i) {
                const int q = 64 * r + i, pixel = q / 3, colour = q % 3;
                i01[i] = static_cast<uint8_t>(colour == 1 ? 64 + posOf[pixel] : posOf[pixel]);
                i2[i] = static_cast<uint8_t>(posOf[pixel]);
                if (colour == 2)
                    m |= uint64_t{1} << i;
            }
            out01[r] = _mm512_load_si512(i01);
            out2[r] = _mm512_load_si512(i2);
            outMask2[r] = m;
        }
    }
    __attribute__((always_inline)) void store(uint8_t* d, const __m512i colour[3]) const
    {
        for (int r = 0; r < 3; ++r) {
            const __m512i two = _mm512_permutex2var_epi8(colour[0], out01[r], colour[1]);
            _mm512_storeu_si512(d + 64 * r, _mm512_mask_permutexvar_epi8(two, outMask2[r], out2[r], colour[2]));
        }
    }
};

// Pixel q's byte at byte q of each colour register.
std::array<int, 64> inPixelOrder()
{
    std::array<int, 64> posOf;
    for (int q = 0; q < 64; ++q)
        posOf[q] = q;
    return posOf;
}

}  // namespace

void tablewide::Bytes8Vbmi(const uint8_t table[256], uint8_t* p, size_t n)
{
    const __m512i t[4] = {_mm512_loadu_si512(table), _mm512_loadu_si512(table + 64), _mm512_loadu_si512(table + 128),
                          _mm512_loadu_si512(table + 192)};
    size_t i = 0;
    for (; i + 64 <= n; i += 64)
        _mm512_storeu_si512(p + i, tableBytes(t, _mm512_loadu_si512(p + i)));
    if (i < n) {
        const __mmask64 m = _bzhi_u64(~0ull, static_cast<unsigned>(n - i));
        _mm512_mask_storeu_epi8(p + i, m, tableBytes(t, _mm512_maskz_loadu_epi8(m, p + i)));
    }
}

namespace {

// 64 samples (two registers of 16-bit lanes) to their 64 bytes.
template <int Steps, bool Unit>
struct Narrow {
    __m512i base0, base1, at0[Steps > 0 ? Steps : 1], at1[Steps > 0 ? Steps : 1];
    const NarrowTable& t;
    __m512i maxv, even, lowMask;
    unsigned shift;
    explicit Narrow(const NarrowTable& table) : t(table)
    {
        base0 = _mm512_loadu_si512(t.base);
        base1 = _mm512_loadu_si512(t.base + 64);
        for (int j = 0; j < Steps; ++j) {
            at0[j] = _mm512_loadu_si512(t.at[j]);
            at1[j] = _mm512_loadu_si512(t.at[j] + 64);
        }
        maxv = _mm512_set1_epi16(static_cast<short>((1 << t.bits) - 1));
        alignas(64) uint8_t e[64];
        for (int i = 0; i < 64; ++i)
            e[i] = static_cast<uint8_t>(2 * i);
        even = _mm512_load_si512(e);
        shift = static_cast<unsigned>(t.bits - 7);
        lowMask = _mm512_set1_epi8(static_cast<char>((1 << shift) - 1));
    }
    __attribute__((always_inline)) __m512i operator()(__m512i v0, __m512i v1) const
    {
        v0 = _mm512_min_epu16(v0, maxv);
        v1 = _mm512_min_epu16(v1, maxv);
        // Segment (the top 7 bits) and offset of each sample, one byte a sample.
        const __m512i seg = _mm512_permutex2var_epi8(_mm512_srli_epi16(v0, shift), even,
                                                     _mm512_srli_epi16(v1, shift));
        const __m512i off = _mm512_and_si512(_mm512_permutex2var_epi8(v0, even, v1), lowMask);
        __m512i out = _mm512_permutex2var_epi8(base0, seg, base1);
        for (int j = 0; j < Steps; ++j) {
            const __mmask64 k = _mm512_cmpge_epu8_mask(off, _mm512_permutex2var_epi8(at0[j], seg, at1[j]));
            if constexpr (Unit) {
                out = _mm512_mask_add_epi8(out, k, out, _mm512_set1_epi8(1));
            } else {
                const __m512i d = _mm512_permutex2var_epi8(_mm512_loadu_si512(t.change[j]), seg,
                                                           _mm512_loadu_si512(t.change[j] + 64));
                out = _mm512_mask_add_epi8(out, k, out, d);
            }
        }
        return out;
    }
};

template <int Steps, bool Unit>
void narrowRun(const NarrowTable& t, const uint16_t* src, uint8_t* dst, size_t n)
{
    const Narrow<Steps, Unit> look(t);
    size_t i = 0;
    for (; i + 64 <= n; i += 64)
        _mm512_storeu_si512(dst + i, look(_mm512_loadu_si512(src + i), _mm512_loadu_si512(src + i + 32)));
    if (i < n) {
        const size_t r = n - i;
        const __mmask32 m0 = _bzhi_u32(~0u, static_cast<unsigned>(std::min<size_t>(r, 32)));
        const __mmask32 m1 = _bzhi_u32(~0u, static_cast<unsigned>(r > 32 ? r - 32 : 0));
        const __m512i v0 = _mm512_maskz_loadu_epi16(m0, src + i);
        const __m512i v1 = _mm512_maskz_loadu_epi16(m1, src + i + 32);
        _mm512_mask_storeu_epi8(dst + i, _bzhi_u64(~0ull, static_cast<unsigned>(r)), look(v0, v1));
    }
}

template <int Steps>
void narrowSteps(const NarrowTable& t, const uint16_t* src, uint8_t* dst, size_t n)
{
    if constexpr (Steps < NarrowTable::kMaxSteps) {
        if (t.steps > Steps)
            return narrowSteps<Steps + 1>(t, src, dst, n);
    }
    if (t.unitSteps)
        narrowRun<Steps, true>(t, src, dst, n);
    else
        narrowRun<Steps, false>(t, src, dst, n);
}

}  // namespace

void tablewide::Narrow16Vbmi(const NarrowTable& t, const uint16_t* src, uint8_t* dst, size_t n)
{
    narrowSteps<0>(t, src, dst, n);
}

// ---- The colour matrix of 16-bit pixels and the byte table in one pass ----
//
// 64 pixels a step (six registers of samples in, three of bytes out). Word permutes gather each
// group of 16 pixels into (R, G) and (B, 0) pairs of 16-bit lanes; one multiply-add of the pairs
// by the matrix row gives each output sample's 32-bit sum (as the 16-bit matrix forms do), the
// shift by 14, an unsigned pack to 16 bits and a minimum clamp it to 0..max, and the byte table
// (Narrow) takes the 64 samples of each colour to their bytes. A last pair of byte permutes puts
// the three colours' bytes back into pixel order.
namespace {

// Where pixel q's byte lies in a colour's register: the packs interleave the groups' pixels four
// at a time in each 128-bit lane.
std::array<int, 64> packedOrder()
{
    std::array<int, 64> posOf;
    for (int b = 0; b < 64; ++b) {
        const int base = b < 32 ? 0 : 32, w = b % 32, lane = w / 8, j = w % 8;
        posOf[base + (j < 4 ? 4 * lane + j : 16 + 4 * lane + j - 4)] = b;
    }
    return posOf;
}

struct MatrixNarrowIndex {
    __m512i pair01[2], pair2[2];  // word permutes of a group starting at word 0 and at word 16
    PixelOrder out{packedOrder()};
    MatrixNarrowIndex()
    {
        alignas(64) uint16_t w01[2][32], w2[2][32];
        for (int par = 0; par < 2; ++par)
            for (int p = 0; p < 16; ++p) {
                const int o = 16 * par + 3 * p;
                w01[par][2 * p] = static_cast<uint16_t>(o);
                w01[par][2 * p + 1] = static_cast<uint16_t>(o + 1);
                w2[par][2 * p] = static_cast<uint16_t>(o + 2);
                w2[par][2 * p + 1] = 0;
            }
        for (int par = 0; par < 2; ++par) {
            pair01[par] = _mm512_load_si512(w01[par]);
            pair2[par] = _mm512_load_si512(w2[par]);
        }
    }
};

template <int Steps, bool Unit>
int matrixNarrowRun(const int32_t k[9], const NarrowTable& t, const uint16_t* src, size_t srcStride, uint8_t* dst,
                    size_t dstStride, int width, int rows)
{
    static const MatrixNarrowIndex ix;
    const Narrow<Steps, Unit> look(t);
    __m512i k01[3], k2[3];
    matrixPairs(k, k01, k2);
    const __m512i maxv = _mm512_set1_epi16(static_cast<short>((1 << t.bits) - 1));
    const int whole = width / 64 * 64;
    for (int y = 0; y < rows; ++y) {
        const uint16_t* s = src + srcStride * y;
        uint8_t* d = dst + dstStride * y;
        for (int x = 0; x < whole; x += 64) {
            const uint16_t* p = s + static_cast<size_t>(x) * 3;
            __m512i w[6];
            for (int i = 0; i < 6; ++i)
                w[i] = _mm512_loadu_si512(p + 32 * i);
            // Groups of 16 pixels: words 0, 48, 96 and 144 of the step.
            const __m512i* a[4] = {&w[0], &w[1], &w[3], &w[4]};
            __m512i p01[4], p2[4];
            for (int g = 0; g < 4; ++g) {
                p01[g] = _mm512_permutex2var_epi16(*a[g], ix.pair01[g & 1], *(a[g] + 1));
                p2[g] = _mm512_maskz_permutex2var_epi16(0x55555555u, *a[g], ix.pair2[g & 1], *(a[g] + 1));
            }
            __m512i colour[3];
            for (int o = 0; o < 3; ++o) {
                __m512i sum[4];
                for (int g = 0; g < 4; ++g)
                    sum[g] = _mm512_srai_epi32(pairSums(p01[g], p2[g], k01[o], k2[o]), 14);
                const __m512i v0 = _mm512_min_epu16(_mm512_packus_epi32(sum[0], sum[1]), maxv);
                const __m512i v1 = _mm512_min_epu16(_mm512_packus_epi32(sum[2], sum[3]), maxv);
                colour[o] = look(v0, v1);
            }
            ix.out.store(d + static_cast<size_t>(x) * 3, colour);
        }
    }
    return whole;
}

template <int Steps>
int matrixNarrowSteps(const int32_t k[9], const NarrowTable& t, const uint16_t* src, size_t srcStride, uint8_t* dst,
                      size_t dstStride, int width, int rows)
{
    if constexpr (Steps < NarrowTable::kMaxSteps) {
        if (t.steps > Steps)
            return matrixNarrowSteps<Steps + 1>(k, t, src, srcStride, dst, dstStride, width, rows);
    }
    return t.unitSteps ? matrixNarrowRun<Steps, true>(k, t, src, srcStride, dst, dstStride, width, rows)
                       : matrixNarrowRun<Steps, false>(k, t, src, srcStride, dst, dstStride, width, rows);
}

}  // namespace

int tablewide::MatrixNarrow16Vbmi(const int32_t k[9], const NarrowTable& t, const uint16_t* src, size_t srcStride,
                                  uint8_t* dst, size_t dstStride, int width, int rows)
{
    for (int i = 0; i < 9; ++i)
        if (k[i] < -32768 || k[i] > 32767)
            return 0;
    return matrixNarrowSteps<0>(k, t, src, srcStride, dst, dstStride, width, rows);
}

// ---- The bilinear demosaic of 16-bit rows, the colour matrix and the byte table in one pass ----
//
// 64 pixels of an interior row a step: two halves of 32 pixels, each the bilinear means of the
// 16-bit demosaic (the truncated means exact in 16 bits, as demosaic_simd_impl.h takes them)
// clamped to the sample range, in three channel registers; the matrix of each output colour by
// multiply-adds of (c0, c1) and (c2, 0) pairs as above, the byte table, and the three colours'
// bytes put into pixel order by byte permutes. The 16-bit pixels are never stored.
namespace {

// (a + b) >> 1 and (a + b + c + d) >> 2 of 16-bit lanes, exact.
__attribute__((always_inline)) inline __m512i mean2(__m512i a, __m512i b, __m512i one)
{
    return _mm512_sub_epi16(_mm512_avg_epu16(a, b), _mm512_and_si512(_mm512_xor_si512(a, b), one));
}
__attribute__((always_inline)) inline __m512i mean4(__m512i a, __m512i b, __m512i c, __m512i d, __m512i one)
{
    const __m512i ab = _mm512_xor_si512(a, b), cd = _mm512_xor_si512(c, d);
    const __m512i p = _mm512_sub_epi16(_mm512_avg_epu16(a, b), _mm512_and_si512(ab, one));
    const __m512i q = _mm512_sub_epi16(_mm512_avg_epu16(c, d), _mm512_and_si512(cd, one));
    // One less unless both pair sums were odd: (p ^ q) & 1 & ~(ab & cd).
    const __m512i fix = _mm512_andnot_si512(_mm512_and_si512(ab, cd), _mm512_and_si512(_mm512_xor_si512(p, q), one));
    return _mm512_sub_epi16(_mm512_avg_epu16(p, q), fix);
}

template <int Steps, bool Unit>
int bilinearNarrowRun(const tablewide::BilinearNarrowRow* rows, int count, int cellsX, uint32_t maxSample,
                      const int32_t k[9], const NarrowTable& t)
{
    static const PixelOrder order(inPixelOrder());
    const Narrow<Steps, Unit> look(t);
    __m512i k01[3], k2[3];
    matrixPairs(k, k01, k2);
    const __m512i maxv = _mm512_set1_epi16(static_cast<short>((1 << t.bits) - 1));
    const __m512i limit = _mm512_set1_epi16(static_cast<short>(maxSample));
    const __m512i one = _mm512_set1_epi16(1), zero = _mm512_setzero_si512();
    const int steps = cellsX / 32;
    if (steps == 0)
        return 0;
    for (int i = 0; i < count; ++i) {
        const tablewide::BilinearNarrowRow& rw = rows[i];
        // Lanes of the row's red or blue sites (steps start at even columns).
        const __mmask32 site = rw.siteX & 1 ? 0xAAAAAAAAu : 0x55555555u;
        // `Small`: every sample of the step below 2^14, so that the sums of two and of four fit 16
        // bits and the means are plain shifts of them.
        auto half = [&]<bool Small>(int x, __m512i c[3]) __attribute__((always_inline)) {
            const uint16_t *up = rw.up + x, *row = rw.row + x, *down = rw.down + x;
            const __m512i u0 = _mm512_loadu_si512(up), um = _mm512_loadu_si512(up - 1),
                          up1 = _mm512_loadu_si512(up + 1);
            const __m512i r0 = _mm512_loadu_si512(row), rm = _mm512_loadu_si512(row - 1),
                          rp = _mm512_loadu_si512(row + 1);
            const __m512i d0 = _mm512_loadu_si512(down), dm = _mm512_loadu_si512(down - 1),
                          dp = _mm512_loadu_si512(down + 1);
            __m512i own, green, other;
            if constexpr (Small) {
                const __m512i ud = _mm512_add_epi16(u0, d0), lr = _mm512_add_epi16(rm, rp);
                const __m512i diag = _mm512_add_epi16(_mm512_add_epi16(um, up1), _mm512_add_epi16(dm, dp));
                own = _mm512_mask_blend_epi16(site, _mm512_srli_epi16(lr, 1), r0);
                green = _mm512_mask_blend_epi16(site, _mm512_srli_epi16(_mm512_add_epi16(r0, um), 1),
                                                _mm512_srli_epi16(_mm512_add_epi16(ud, lr), 2));
                other = _mm512_mask_blend_epi16(site, _mm512_srli_epi16(ud, 1), _mm512_srli_epi16(diag, 2));
            } else {
                own = _mm512_mask_blend_epi16(site, mean2(rm, rp, one), r0);
                green = _mm512_mask_blend_epi16(site, mean2(r0, um, one), mean4(u0, d0, rm, rp, one));
                other = _mm512_mask_blend_epi16(site, mean2(u0, d0, one), mean4(um, up1, dm, dp, one));
            }
            own = _mm512_min_epu16(own, limit);
            green = _mm512_min_epu16(green, limit);
            other = _mm512_min_epu16(other, limit);
            c[0] = rw.ownLast ? other : own;
            c[1] = green;
            c[2] = rw.ownLast ? own : other;
        };
        // Whether samples x - 1 .. x + 64 of the three raw rows are all below 2^14.
        const __m512i high = _mm512_set1_epi16(static_cast<short>(0xC000));
        auto small = [&](int x) __attribute__((always_inline)) {
            __m512i any = _mm512_setzero_si512();
            for (const uint16_t* r : {rw.up, rw.row, rw.down})
                any = _mm512_ternarylogic_epi64(
                    any, _mm512_or_si512(_mm512_loadu_si512(r + x - 1), _mm512_loadu_si512(r + x + 1)),
                    _mm512_or_si512(_mm512_loadu_si512(r + x + 31), _mm512_loadu_si512(r + x + 33)), 0xFE);
            return _mm512_test_epi16_mask(any, high) == 0;
        };
        uint8_t* const out = rw.out;
        auto step = [&](int x) __attribute__((always_inline)) {
            if (rw.ahead) {
                _mm_prefetch(reinterpret_cast<const char*>(rw.ahead + x), _MM_HINT_T1);
                _mm_prefetch(reinterpret_cast<const char*>(rw.ahead + x + 32), _MM_HINT_T1);
            }
            __m512i h[2][3];
            if (small(x)) {
                half.template operator()<true>(x, h[0]);
                half.template operator()<true>(x + 32, h[1]);
            } else {
                half.template operator()<false>(x, h[0]);
                half.template operator()<false>(x + 32, h[1]);
            }
            __m512i lo01[2], hi01[2], lo2[2], hi2[2];
            for (int j = 0; j < 2; ++j) {
                lo01[j] = _mm512_unpacklo_epi16(h[j][0], h[j][1]);
                hi01[j] = _mm512_unpackhi_epi16(h[j][0], h[j][1]);
                lo2[j] = _mm512_unpacklo_epi16(h[j][2], zero);
                hi2[j] = _mm512_unpackhi_epi16(h[j][2], zero);
            }
            __m512i colour[3];
            for (int o = 0; o < 3; ++o) {
                __m512i v[2];
                for (int j = 0; j < 2; ++j) {
                    const __m512i a = _mm512_srai_epi32(pairSums(lo01[j], lo2[j], k01[o], k2[o]), 14);
                    const __m512i b = _mm512_srai_epi32(pairSums(hi01[j], hi2[j], k01[o], k2[o]), 14);
                    v[j] = _mm512_min_epu16(_mm512_packus_epi32(a, b), maxv);
                }
                colour[o] = look(v[0], v[1]);
            }
            order.store(out + static_cast<size_t>(x) * 3, colour);
        };
        for (int s = 0; s < steps; ++s)
            step(2 + s * 64);
        // The cells past the last whole step: one more step ending at the last cell (its first
        // cells again, the same bytes).
        if (steps * 32 < cellsX)
            step(2 + (cellsX - 32) * 2);
    }
    return steps * 32 < cellsX ? cellsX : steps * 32;
}

template <int Steps>
int bilinearNarrowSteps(const tablewide::BilinearNarrowRow* rows, int count, int cellsX, uint32_t maxSample,
                        const int32_t k[9], const NarrowTable& t)
{
    if constexpr (Steps < NarrowTable::kMaxSteps) {
        if (t.steps > Steps)
            return bilinearNarrowSteps<Steps + 1>(rows, count, cellsX, maxSample, k, t);
    }
    return t.unitSteps ? bilinearNarrowRun<Steps, true>(rows, count, cellsX, maxSample, k, t)
                       : bilinearNarrowRun<Steps, false>(rows, count, cellsX, maxSample, k, t);
}

}  // namespace

int tablewide::BilinearMatrixNarrowRowsVbmi(const BilinearNarrowRow* rows, int count, int cellsX, uint32_t maxSample,
                                            const int32_t k[9], const NarrowTable& t)
{
    for (int i = 0; i < 9; ++i)
        if (k[i] < -32768 || k[i] > 32767)
            return 0;
    return bilinearNarrowSteps<0>(rows, count, cellsX, maxSample, k, t);
}

// ---- The bilinear demosaic of 8-bit rows, the colour matrix and the tone table in one pass ----
//
// 64 pixels of an interior row a step, one register of bytes per channel: the bilinear means of
// 8-bit samples (exact, as demosaic_simd_impl.h takes them), the colour matrix as its 256-bit form
// takes it lane by lane (colour_matrix_simd_impl.h: samples widened and paired, multiply-adds, the
// shift by 14 and the two packs; coefficients beyond 16 bits split into 128 hi + lo), the tone
// table by byte permutes (Bytes8Vbmi), and the three colours' bytes put into pixel order.
namespace {

__attribute__((always_inline)) inline __m512i mean2b(__m512i a, __m512i b, __m512i one)
{
    return _mm512_sub_epi8(_mm512_avg_epu8(a, b), _mm512_and_si512(_mm512_xor_si512(a, b), one));
}
__attribute__((always_inline)) inline __m512i mean4b(__m512i a, __m512i b, __m512i c, __m512i d, __m512i one)
{
    const __m512i ab = _mm512_xor_si512(a, b), cd = _mm512_xor_si512(c, d);
    const __m512i p = _mm512_sub_epi8(_mm512_avg_epu8(a, b), _mm512_and_si512(ab, one));
    const __m512i q = _mm512_sub_epi8(_mm512_avg_epu8(c, d), _mm512_and_si512(cd, one));
    const __m512i fix = _mm512_andnot_si512(_mm512_and_si512(ab, cd), _mm512_and_si512(_mm512_xor_si512(p, q), one));
    return _mm512_sub_epi8(_mm512_avg_epu8(p, q), fix);
}

template <bool Split, bool Tone>
int bilinearMatrixRun8(bool bgr, const demosaicsimd::BilinearMatrixRow8* rows, int count, int cellsX, const int32_t k[9],
                       const uint8_t* tone)
{
    static const PixelOrder order(inPixelOrder());
    __m512i lo01[3], lo2[3], hi01[3], hi2[3];
    if constexpr (Split) {
        int32_t lo[9], hi[9];
        for (int i = 0; i < 9; ++i) {
            lo[i] = k[i] & 127;
            hi[i] = k[i] >> 7;
        }
        matrixPairs(lo, lo01, lo2);
        matrixPairs(hi, hi01, hi2);
    } else {
        matrixPairs(k, lo01, lo2);
    }
    __m512i t[4];
    if constexpr (Tone)
        for (int i = 0; i < 4; ++i)
            t[i] = _mm512_loadu_si512(tone + 64 * i);
    const __m512i one = _mm512_set1_epi8(1), zero = _mm512_setzero_si512();
    const int steps = cellsX / 32;
    if (steps == 0)
        return 0;
    for (int i = 0; i < count; ++i) {
        const demosaicsimd::BilinearMatrixRow8& rw = rows[i];
        const __mmask64 site = rw.siteX & 1 ? 0xAAAAAAAAAAAAAAAAull : 0x5555555555555555ull;
        const bool ownLast = rw.redRow == bgr;
        auto step = [&](int x) __attribute__((always_inline)) {
            const uint8_t *up = rw.up + x, *row = rw.row + x, *down = rw.down + x;
            const __m512i u0 = _mm512_loadu_si512(up), um = _mm512_loadu_si512(up - 1),
                          up1 = _mm512_loadu_si512(up + 1);
            const __m512i r0 = _mm512_loadu_si512(row), rm = _mm512_loadu_si512(row - 1),
                          rp = _mm512_loadu_si512(row + 1);
            const __m512i d0 = _mm512_loadu_si512(down), dm = _mm512_loadu_si512(down - 1),
                          dp = _mm512_loadu_si512(down + 1);
            const __m512i own = _mm512_mask_blend_epi8(site, mean2b(rm, rp, one), r0);
            const __m512i green = _mm512_mask_blend_epi8(site, mean2b(r0, um, one), mean4b(u0, d0, rm, rp, one));
            const __m512i other = _mm512_mask_blend_epi8(site, mean2b(u0, d0, one), mean4b(um, up1, dm, dp, one));
            const __m512i x0 = ownLast ? other : own, x1 = green, x2 = ownLast ? own : other;
            const __m512i x0l = _mm512_unpacklo_epi8(x0, zero), x0h = _mm512_unpackhi_epi8(x0, zero);
            const __m512i x1l = _mm512_unpacklo_epi8(x1, zero), x1h = _mm512_unpackhi_epi8(x1, zero);
            const __m512i x2l = _mm512_unpacklo_epi8(x2, zero), x2h = _mm512_unpackhi_epi8(x2, zero);
            const __m512i p01[4] = {_mm512_unpacklo_epi16(x0l, x1l), _mm512_unpackhi_epi16(x0l, x1l),
                                    _mm512_unpacklo_epi16(x0h, x1h), _mm512_unpackhi_epi16(x0h, x1h)};
            const __m512i p2[4] = {_mm512_unpacklo_epi16(x2l, zero), _mm512_unpackhi_epi16(x2l, zero),
                                   _mm512_unpacklo_epi16(x2h, zero), _mm512_unpackhi_epi16(x2h, zero)};
            __m512i colour[3];
            for (int o = 0; o < 3; ++o) {
                __m512i s[4];
                for (int j = 0; j < 4; ++j) {
                    __m512i sum = pairSums(p01[j], p2[j], lo01[o], lo2[o]);
                    if constexpr (Split)
                        sum = _mm512_add_epi32(sum, _mm512_slli_epi32(pairSums(p01[j], p2[j], hi01[o], hi2[o]), 7));
                    s[j] = _mm512_srai_epi32(sum, 14);
                }
                __m512i v = _mm512_packus_epi16(_mm512_packs_epi32(s[0], s[1]), _mm512_packs_epi32(s[2], s[3]));
                if constexpr (Tone)
                    v = tableBytes(t, v);
                colour[o] = v;
            }
            order.store(rw.out + static_cast<size_t>(x) * 3, colour);
        };
        for (int s = 0; s < steps; ++s)
            step(2 + s * 64);
        if (steps * 32 < cellsX)
            step(2 + (cellsX - 32) * 2);
    }
    return steps * 32 < cellsX ? cellsX : steps * 32;
}

}  // namespace

int tablewide::BilinearMatrixRows8Vbmi(bool bgr, const demosaicsimd::BilinearMatrixRow8* rows, int count, int cellsX, const int32_t k[9],
                                       const uint8_t* tone)
{
    bool split = false;
    for (int i = 0; i < 9; ++i)
        split = split || k[i] < -32768 || k[i] > 32767;
    if (tone)
        return split ? bilinearMatrixRun8<true, true>(bgr, rows, count, cellsX, k, tone)
                     : bilinearMatrixRun8<false, true>(bgr, rows, count, cellsX, k, tone);
    return split ? bilinearMatrixRun8<true, false>(bgr, rows, count, cellsX, k, tone)
                 : bilinearMatrixRun8<false, false>(bgr, rows, count, cellsX, k, tone);
}
