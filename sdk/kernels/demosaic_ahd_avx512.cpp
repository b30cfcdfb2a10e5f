// 512-bit form of the AHD demosaic (AVX-512 F and BW): the 512-bit traits with the lane
// operations the AHD template needs, in 16-bit or 32-bit lanes, and its double-precision and
// single-precision steps. Shuffles, unpacks and packs work inside each 128-bit block, as in the
// 256-bit form; the block loads, stores and exchanges put the blocks in element order. Compiled
// for these instruction sets (without contraction into fused multiply-adds) and called only when
// the processor has them.

// Some of GCC's 512-bit intrinsics start from a register left undefined on purpose, which its
// inlined warnings take for a read of an uninitialised value.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <immintrin.h>

#include <cstdint>

#include "sdk/kernels/demosaic_ahd_paths.h"
#include "sdk/kernels/demosaic_ahd_simd_impl.h"

namespace {

struct AhdAvx512 {
    using Reg = __m512i;
    using D = __m512d;
    using F = __m512;
    static constexpr int kBytes = 64;
    static constexpr int kDLanes = 8;
    // Compares give mask registers, which the homogeneity of 8-bit frames uses (below).
    static constexpr bool kMaskRegisters = true;

    // The colour and homogeneity steps of 8-bit frames (see their uses in the template).
    // Single-precision YCbCr scaled by 2^16: the whole parts u of the two halves of toF (below),
    // their high 16 bits (the result) and low 16 bits in 16-bit lane order, and the lanes whose
    // low bits lie below 8 (with the 4 that the offsets carry: the value within 1/16384 of a
    // whole number).
    template <bool kHigh>
    static Reg words(Reg a, Reg b)
    {
        // Lane k of block j: dword 4j + k of a (k < 4) or 4j + k - 4 of b.
        const Reg first = _mm512_set_epi64(0x0027002500230021ll, 0x0007000500030001ll, 0x0027002500230021ll,
                                           0x0007000500030001ll, 0x0027002500230021ll, 0x0007000500030001ll,
                                           0x0027002500230021ll, 0x0007000500030001ll);
        const Reg block = _mm512_set_epi64(0x0018001800180018ll, 0x0018001800180018ll, 0x0010001000100010ll,
                                           0x0010001000100010ll, 0x0008000800080008ll, 0x0008000800080008ll, 0, 0);
        const Reg idx = _mm512_sub_epi16(_mm512_add_epi16(first, block), _mm512_set1_epi16(kHigh ? 0 : 1));
        return _mm512_permutex2var_epi16(a, idx, b);
    }
    static __mmask32 nearWhole16(Reg low)
    {
        return _mm512_testn_epi16_mask(low, _mm512_set1_epi16(-8));
    }
    // 16-bit lanes where a, b and c are equal.
    static __mmask32 equal16(Reg a, Reg b, Reg c) { return _mm512_cmpeq_epi16_mask(a, b) & _mm512_cmpeq_epi16_mask(c, b); }
    // Entry i (0 to 255) of a table of 256 16-bit values for each 16-bit lane i; b where m is set.
    static Reg lookup256(const int16_t* t, Reg i)
    {
        auto part = [&](int k) { return _mm512_permutex2var_epi16(load(t + 64 * k), i, load(t + 64 * k + 32)); };
        const __mmask32 b6 = _mm512_test_epi16_mask(i, _mm512_set1_epi16(64));
        const __mmask32 b7 = _mm512_test_epi16_mask(i, _mm512_set1_epi16(128));
        return _mm512_mask_blend_epi16(b7, _mm512_mask_blend_epi16(b6, part(0), part(1)),
                                       _mm512_mask_blend_epi16(b6, part(2), part(3)));
    }
    static Reg blend16(__mmask32 m, Reg a, Reg b) { return _mm512_mask_blend_epi16(m, a, b); }
    // The count homH - homV plus one for a passed H test (h) or less one for a passed V test, a
    // pass being a luminance distance within epsL and a chroma distance within epsC.
    static Reg countPass16(Reg count, bool h, Reg dl, Reg epsL, Reg ch, Reg epsC)
    {
        const __mmask32 pass = _mm512_mask_cmple_epu16_mask(_mm512_cmple_epi16_mask(dl, epsL), ch, epsC);
        const Reg one = _mm512_set1_epi16(1);
        return h ? _mm512_mask_add_epi16(count, pass, count, one) : _mm512_mask_sub_epi16(count, pass, count, one);
    }

    static Reg load(const void* p) { return _mm512_loadu_si512(p); }
    static void store(void* p, Reg v) { _mm512_storeu_si512(p, v); }
    template <typename W>
    static Reg loadW(const W* p) { return load(p); }
    static Reg zero() { return _mm512_setzero_si512(); }
    // A 16-byte table repeated in every 128-bit block.
    static Reg lanes16(const int8_t* p) { return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
    static Reg set1_32(int32_t v) { return _mm512_set1_epi32(v); }
    static Reg widen(const uint8_t* p) { return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))); }
    static Reg widen(const uint16_t* p)
    {
        return _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    }
    template <typename W>
    static Reg set1W(int v) { return sizeof(W) == 2 ? _mm512_set1_epi16(static_cast<short>(v)) : _mm512_set1_epi32(v); }
    template <typename W>
    static Reg addW(Reg a, Reg b) { return sizeof(W) == 2 ? _mm512_add_epi16(a, b) : _mm512_add_epi32(a, b); }
    template <typename W>
    static Reg subW(Reg a, Reg b) { return sizeof(W) == 2 ? _mm512_sub_epi16(a, b) : _mm512_sub_epi32(a, b); }
    template <typename W>
    static Reg minW(Reg a, Reg b) { return sizeof(W) == 2 ? _mm512_min_epi16(a, b) : _mm512_min_epi32(a, b); }
    template <typename W>
    static Reg maxW(Reg a, Reg b) { return sizeof(W) == 2 ? _mm512_max_epi16(a, b) : _mm512_max_epi32(a, b); }
    template <typename W>
    static Reg absW(Reg a) { return sizeof(W) == 2 ? _mm512_abs_epi16(a) : _mm512_abs_epi32(a); }
    // All ones in the lanes of a mask.
    static Reg ones16(__mmask32 m) { return _mm512_movm_epi16(m); }
    static Reg ones32(__mmask16 m) { return _mm512_maskz_ternarylogic_epi32(m, zero(), zero(), zero(), 0xFF); }
    template <typename W>
    static Reg cmpgtW(Reg a, Reg b)
    {
        if constexpr (sizeof(W) == 2)
            return ones16(_mm512_cmpgt_epi16_mask(a, b));
        else
            return ones32(_mm512_cmpgt_epi32_mask(a, b));
    }
    template <typename W, int n>
    static Reg sraiW(Reg a) { return sizeof(W) == 2 ? _mm512_srai_epi16(a, n) : _mm512_srai_epi32(a, n); }
    template <typename W, int n>
    static Reg srliW(Reg a) { return sizeof(W) == 2 ? _mm512_srli_epi16(a, n) : _mm512_srli_epi32(a, n); }
    static Reg and_(Reg a, Reg b) { return _mm512_and_si512(a, b); }
    static Reg or_(Reg a, Reg b) { return _mm512_or_si512(a, b); }
    static Reg andnot(Reg a, Reg b) { return _mm512_andnot_si512(a, b); }
    // b where the mask's bytes have their top bit set, else a.
    static Reg blend(Reg a, Reg b, Reg mask) { return _mm512_mask_blend_epi8(_mm512_movepi8_mask(mask), a, b); }
    static Reg shuffle8(Reg a, Reg m) { return _mm512_shuffle_epi8(a, m); }
    static Reg unpacklo8(Reg a, Reg b) { return _mm512_unpacklo_epi8(a, b); }
    static Reg unpackhi8(Reg a, Reg b) { return _mm512_unpackhi_epi8(a, b); }
    static Reg unpacklo16(Reg a, Reg b) { return _mm512_unpacklo_epi16(a, b); }
    static Reg unpackhi16(Reg a, Reg b) { return _mm512_unpackhi_epi16(a, b); }
    static Reg unpacklo32(Reg a, Reg b) { return _mm512_unpacklo_epi32(a, b); }
    static Reg unpackhi32(Reg a, Reg b) { return _mm512_unpackhi_epi32(a, b); }
    static Reg unpacklo64(Reg a, Reg b) { return _mm512_unpacklo_epi64(a, b); }
    static Reg unpackhi64(Reg a, Reg b) { return _mm512_unpackhi_epi64(a, b); }
    static Reg madd16(Reg a, Reg b) { return _mm512_madd_epi16(a, b); }
    static Reg mullo32(Reg a, Reg b) { return _mm512_mullo_epi32(a, b); }
    static Reg cmpgt32(Reg a, Reg b) { return ones32(_mm512_cmpgt_epi32_mask(a, b)); }
    static Reg max_epi32(Reg a, Reg b) { return _mm512_max_epi32(a, b); }
    static Reg min_epi32(Reg a, Reg b) { return _mm512_min_epi32(a, b); }
    static Reg packus16(Reg a, Reg b) { return _mm512_packus_epi16(a, b); }
    static Reg packus32(Reg a, Reg b) { return _mm512_packus_epi32(a, b); }
    static Reg packs32(Reg a, Reg b) { return _mm512_packs_epi32(a, b); }
    // After one pack the 64-bit quarters of each block are interleaved between the operands.
    static Reg fixLanes(Reg a) { return _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7), a); }
    static Reg fourthMask8() { return _mm512_set1_epi32(static_cast<int>(0xFF000000u)); }
    static Reg fourthMask16() { return _mm512_set1_epi64(static_cast<long long>(0xFFFF000000000000ull)); }

    // Blocks 0..3 of a, b, c, d exchanged so that register i holds block i of a, b, c and d.
    static void transposeBlocks(Reg& a, Reg& b, Reg& c, Reg& d)
    {
        const Reg t0 = _mm512_shuffle_i64x2(a, b, 0x44), t1 = _mm512_shuffle_i64x2(a, b, 0xEE);
        const Reg t2 = _mm512_shuffle_i64x2(c, d, 0x44), t3 = _mm512_shuffle_i64x2(c, d, 0xEE);
        a = _mm512_shuffle_i64x2(t0, t2, 0x88);
        b = _mm512_shuffle_i64x2(t0, t2, 0xDD);
        c = _mm512_shuffle_i64x2(t1, t3, 0x88);
        d = _mm512_shuffle_i64x2(t1, t3, 0xDD);
    }
    // Three registers of 3-sample pixels; block i of each holds blocks 0..2 of pixel group i.
    static void storeBlocks3(uint8_t* out, const Reg* b)
    {
        // Output register k, block q is global block 4k + q: pixel group (4k + q) / 3, block
        // (4k + q) % 3. Blocks 0, 1 and 3 come from two registers, block 2 from the third.
        auto put = [&](int k, Reg x, Reg y, Reg z, Reg pair, Reg single) {
            store(out + 64 * k, _mm512_mask_permutexvar_epi64(_mm512_permutex2var_epi64(x, pair, y), 0x30, single, z));
        };
        put(0, b[0], b[1], b[2], _mm512_setr_epi64(0, 1, 8, 9, 0, 0, 2, 3), _mm512_setr_epi64(0, 0, 0, 0, 0, 1, 0, 0));
        put(1, b[1], b[2], b[0], _mm512_setr_epi64(2, 3, 10, 11, 0, 0, 4, 5), _mm512_setr_epi64(0, 0, 0, 0, 4, 5, 0, 0));
        put(2, b[2], b[0], b[1], _mm512_setr_epi64(4, 5, 14, 15, 0, 0, 6, 7), _mm512_setr_epi64(0, 0, 0, 0, 6, 7, 0, 0));
    }
    // Four registers of 4-sample pixels, block i of each holding pixel groups 0..3 of its own
    // quarter; the output's own fourth samples are kept.
    static void storeBlocks4(uint8_t* out, const Reg* p, Reg fourth)
    {
        Reg o[4] = {p[0], p[1], p[2], p[3]};
        transposeBlocks(o[0], o[1], o[2], o[3]);
        for (int k = 0; k < 4; ++k)
            store(out + 64 * k, _mm512_or_si512(o[k], _mm512_and_si512(load(out + 64 * k), fourth)));
    }

    // All ones in the even lanes (evenSet) or in the odd ones.
    template <typename W>
    static Reg alternate(bool evenSet)
    {
        const Reg even = sizeof(W) == 2 ? _mm512_set1_epi32(0x0000FFFF) : _mm512_set1_epi64(0x00000000FFFFFFFFll);
        return evenSet ? even : _mm512_xor_si512(even, _mm512_set1_epi32(-1));
    }
    // [top lane of h, a0 .. a(n-2)] and [a1 .. a(n-1), lane 0 of h], across the blocks.
    template <typename W>
    static Reg shiftUp(Reg a, Reg h)
    {
        return _mm512_alignr_epi8(a, _mm512_alignr_epi64(a, h, 6), 16 - sizeof(W));
    }
    template <typename W>
    static Reg shiftDown(Reg a, Reg h)
    {
        return _mm512_alignr_epi8(_mm512_alignr_epi64(h, a, 2), a, sizeof(W));
    }

    static D dset1(double v) { return _mm512_set1_pd(v); }
    static D dadd(D a, D b) { return _mm512_add_pd(a, b); }
    static D dmul(D a, D b) { return _mm512_mul_pd(a, b); }
    static D dmin(D a, D b) { return _mm512_min_pd(a, b); }
    static D dmax(D a, D b) { return _mm512_max_pd(a, b); }
    static D dsqrt(D a) { return _mm512_sqrt_pd(a); }
    static D dtrunc(D a) { return _mm512_roundscale_pd(a, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
    static D dcmpgt(D a, D b)
    {
        return _mm512_castsi512_pd(_mm512_maskz_ternarylogic_epi64(_mm512_cmp_pd_mask(a, b, _CMP_GT_OQ), zero(), zero(),
                                                                   zero(), 0xFF));
    }
    // The lanes as doubles, eight a register, in lane order.
    template <typename W>
    static void toD(Reg v, D* out)
    {
        auto two = [](Reg x, D* o) {
            o[0] = _mm512_cvtepi32_pd(_mm512_castsi512_si256(x));
            o[1] = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(x, 1));
        };
        if constexpr (sizeof(W) == 2) {
            two(_mm512_cvtepi16_epi32(_mm512_castsi512_si256(v)), out);
            two(_mm512_cvtepi16_epi32(_mm512_extracti64x4_epi64(v, 1)), out + 2);
        } else {
            two(v, out);
        }
    }
    static Reg join(__m256i lo, __m256i hi) { return _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1); }
    // Doubles within the lanes' range back to lanes, truncated toward zero.
    template <typename W>
    static Reg fromD(const D* in)
    {
        const Reg a = join(_mm512_cvttpd_epi32(in[0]), _mm512_cvttpd_epi32(in[1]));
        if constexpr (sizeof(W) == 2)
            return join(_mm512_cvtsepi32_epi16(a),
                        _mm512_cvtsepi32_epi16(join(_mm512_cvttpd_epi32(in[2]), _mm512_cvttpd_epi32(in[3]))));
        else
            return a;
    }
    template <typename W>
    static Reg maskFromD(const D* in)
    {
        auto eight = [](D m) { return _mm512_cvtepi64_epi32(_mm512_castpd_si512(m)); };
        const Reg a = join(eight(in[0]), eight(in[1]));
        if constexpr (sizeof(W) == 2)
            return join(_mm512_cvtepi32_epi16(a), _mm512_cvtepi32_epi16(join(eight(in[2]), eight(in[3]))));
        else
            return a;
    }
    static F fset1(float v) { return _mm512_set1_ps(v); }
    static F fadd(F a, F b) { return _mm512_add_ps(a, b); }
    static F fmul(F a, F b) { return _mm512_mul_ps(a, b); }
    // c + a b, rounded once (a fused multiply-add).
    static F fmuladd(F a, F b, F c) { return _mm512_fmadd_ps(a, b, c); }
    static F fmax(F a, F b) { return _mm512_max_ps(a, b); }
    static F fmin(F a, F b) { return _mm512_min_ps(a, b); }
    // |a - nearest whole number|.
    static F fwhole(F a)
    {
        return _mm512_abs_ps(_mm512_sub_ps(a, _mm512_roundscale_ps(a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC)));
    }
    // Whether any lane of a is below b.
    static bool fanyBelow(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OQ) != 0; }
    // Signed 16-bit lanes as two registers of floats 2^16 times larger (exact), in the order
    // that fromF restores (each block split in two); fromF takes floats back to lanes (truncated).
    static void toF(Reg v, F* out)
    {
        out[0] = _mm512_cvtepi32_ps(_mm512_unpacklo_epi16(zero(), v));
        out[1] = _mm512_cvtepi32_ps(_mm512_unpackhi_epi16(zero(), v));
    }
    static Reg fromF(const F* in) { return _mm512_packs_epi32(_mm512_cvttps_epi32(in[0]), _mm512_cvttps_epi32(in[1])); }
    // The homogeneity of 8-bit frames in 16-bit lanes: dcb^2 + dcr^2 saturated at 65535 (each
    // difference within -255..255, so each square is exact), unsigned minimum and maximum, the
    // integer part of the root limited to `top` and squared (the count is countPass16, above).
    static Reg chromaSat16(Reg dcb, Reg dcr)
    {
        return _mm512_adds_epu16(_mm512_mullo_epi16(dcb, dcb), _mm512_mullo_epi16(dcr, dcr));
    }
    static Reg maxU16(Reg a, Reg b) { return _mm512_max_epu16(a, b); }
    static Reg minU16(Reg a, Reg b) { return _mm512_min_epu16(a, b); }
    static Reg rootSquared16(Reg m, int top)
    {
        auto root = [](Reg v) { return _mm512_cvttps_epi32(_mm512_sqrt_ps(_mm512_cvtepi32_ps(v))); };
        const Reg r = _mm512_min_epu16(
            _mm512_packus_epi32(root(_mm512_unpacklo_epi16(m, zero())), root(_mm512_unpackhi_epi16(m, zero()))),
            _mm512_set1_epi16(static_cast<short>(top)));
        return _mm512_mullo_epi16(r, r);
    }
    // The whole parts of the single-precision YCbCr of 8-bit samples, scaled (see words above).
    static Reg truncF(F v) { return _mm512_cvttps_epi32(v); }
    // The integer part of the square root of 32-bit lanes below 2^24.
    static Reg sqrtFloor32(Reg a) { return _mm512_cvttps_epi32(_mm512_sqrt_ps(_mm512_cvtepi32_ps(a))); }

    // The refinement's transposes: block b of a register from or to p + b * stride (bytes).
    static Reg loadBlocks(const void* p, ptrdiff_t stride)
    {
        const char* c = static_cast<const char*>(p);
        auto at = [&](int b) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + b * stride)); };
        const Reg lo = _mm512_inserti32x4(_mm512_castsi128_si512(at(0)), at(1), 1);
        return _mm512_inserti32x4(_mm512_inserti32x4(lo, at(2), 2), at(3), 3);
    }
    static void storeBlocks(void* p, ptrdiff_t stride, Reg v)
    {
        char* c = static_cast<char*>(p);
        auto at = [&](int b) { return reinterpret_cast<__m128i*>(c + b * stride); };
        _mm_storeu_si128(at(0), _mm512_castsi512_si128(v));
        _mm_storeu_si128(at(1), _mm512_extracti32x4_epi32(v, 1));
        _mm_storeu_si128(at(2), _mm512_extracti32x4_epi32(v, 2));
        _mm_storeu_si128(at(3), _mm512_extracti32x4_epi32(v, 3));
    }

    // The choice: the lanes of v above zero as a mask, and b where it is set, else a.
    template <typename W>
    static auto gtZero(Reg v)
    {
        if constexpr (sizeof(W) == 2)
            return _mm512_cmpgt_epi16_mask(v, zero());
        else
            return _mm512_cmpgt_epi32_mask(v, zero());
    }
    static Reg pick(__mmask32 m, Reg a, Reg b) { return _mm512_mask_blend_epi16(m, a, b); }
    static Reg pick(__mmask16 m, Reg a, Reg b) { return _mm512_mask_blend_epi32(m, a, b); }
    // The homogeneity of 8-bit frames in saturated 16-bit chroma distances (chromaSat16 above).
    static constexpr bool kChromaSat16 = true;
    // The YCbCr sums scaled by 2^16 (words, nearWhole16 above).
    static constexpr bool kYccScaled = true;
};

}  // namespace

namespace demosaicsimd {

void AhdAvx512_8(uint8_t* work, const AhdVectorArgs<uint8_t>& args)
{
    AhdVector<AhdAvx512, uint8_t>(reinterpret_cast<int16_t*>(work), args).run();
}

void AhdAvx512_16(uint8_t* work, const AhdVectorArgs<uint16_t>& args)
{
    AhdVector<AhdAvx512, uint16_t>(reinterpret_cast<int32_t*>(work), args).run();
}

void AhdAvx512Ycc8(const AhdVectorArgs<uint8_t>& args, const int16_t* const rgb[3], int16_t* const out[3], int n)
{
    AhdVector<AhdAvx512, uint8_t>(nullptr, args).yccRow(rgb, out, n);
}

}  // namespace demosaicsimd
