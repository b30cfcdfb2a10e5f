// 256-bit form of the AHD demosaic (AVX2): the 256-bit traits with the lane operations the AHD
// template needs, in 16-bit or 32-bit lanes, and its double-precision and single-precision
// steps. Compiled for AVX2 and FMA (without contraction into fused multiply-adds: only the
// single-precision YCbCr step fuses, through the traits) and called only when the processor has both.
#include <immintrin.h>

#include "sdk/kernels/demosaic_ahd_paths.h"
#include "sdk/kernels/demosaic_ahd_simd_impl.h"
#include "sdk/kernels/simd_avx2.h"

namespace {

struct AhdAvx2 : Avx2 {
    using D = __m256d;
    static constexpr int kDLanes = 4;
    static constexpr bool kMaskRegisters = false;

    template <typename W>
    static Reg loadW(const W* p) { return load(p); }
    static Reg widen(const uint8_t* p) { return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
    static Reg widen(const uint16_t* p)
    {
        return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    template <typename W>
    static Reg set1W(int v) { return sizeof(W) == 2 ? _mm256_set1_epi16(static_cast<short>(v)) : _mm256_set1_epi32(v); }
    template <typename W>
    static Reg addW(Reg a, Reg b) { return sizeof(W) == 2 ? _mm256_add_epi16(a, b) : _mm256_add_epi32(a, b); }
    template <typename W>
    static Reg subW(Reg a, Reg b) { return sizeof(W) == 2 ? _mm256_sub_epi16(a, b) : _mm256_sub_epi32(a, b); }
    template <typename W>
    static Reg minW(Reg a, Reg b) { return sizeof(W) == 2 ? _mm256_min_epi16(a, b) : _mm256_min_epi32(a, b); }
    template <typename W>
    static Reg maxW(Reg a, Reg b) { return sizeof(W) == 2 ? _mm256_max_epi16(a, b) : _mm256_max_epi32(a, b); }
    template <typename W>
    static Reg absW(Reg a) { return sizeof(W) == 2 ? _mm256_abs_epi16(a) : _mm256_abs_epi32(a); }
    template <typename W>
    static Reg cmpgtW(Reg a, Reg b) { return sizeof(W) == 2 ? _mm256_cmpgt_epi16(a, b) : _mm256_cmpgt_epi32(a, b); }
    template <typename W, int n>
    static Reg sraiW(Reg a) { return sizeof(W) == 2 ? _mm256_srai_epi16(a, n) : _mm256_srai_epi32(a, n); }
    template <typename W, int n>
    static Reg srliW(Reg a) { return sizeof(W) == 2 ? _mm256_srli_epi16(a, n) : _mm256_srli_epi32(a, n); }
    // All ones in the even lanes (evenSet) or in the odd ones.
    template <typename W>
    static Reg alternate(bool evenSet)
    {
        const Reg even = sizeof(W) == 2 ? _mm256_set1_epi32(0x0000FFFF) : _mm256_set1_epi64x(0x00000000FFFFFFFFll);
        return evenSet ? even : _mm256_xor_si256(even, _mm256_set1_epi32(-1));
    }
    // [top lane of h, a0 .. a(n-2)] and [a1 .. a(n-1), lane 0 of h], across the 128-bit halves.
    template <typename W>
    static Reg shiftUp(Reg a, Reg h)
    {
        return _mm256_alignr_epi8(a, _mm256_permute2x128_si256(a, h, 0x03), 16 - sizeof(W));
    }
    template <typename W>
    static Reg shiftDown(Reg a, Reg h)
    {
        return _mm256_alignr_epi8(_mm256_permute2x128_si256(a, h, 0x21), a, sizeof(W));
    }

    // The low halves of a and b, and the high halves.
    static Reg lowHalves(Reg a, Reg b) { return _mm256_permute2x128_si256(a, b, 0x20); }
    static Reg highHalves(Reg a, Reg b) { return _mm256_permute2x128_si256(a, b, 0x31); }

    static D dset1(double v) { return _mm256_set1_pd(v); }
    static D dadd(D a, D b) { return _mm256_add_pd(a, b); }
    static D dmul(D a, D b) { return _mm256_mul_pd(a, b); }
    static D dmin(D a, D b) { return _mm256_min_pd(a, b); }
    static D dmax(D a, D b) { return _mm256_max_pd(a, b); }
    static D dsqrt(D a) { return _mm256_sqrt_pd(a); }
    static D dtrunc(D a) { return _mm256_round_pd(a, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
    static D dcmpgt(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    // The lanes as doubles, four a register, in lane order.
    template <typename W>
    static void toD(Reg v, D* out)
    {
        if constexpr (sizeof(W) == 2) {
            const Reg lo = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(v));
            const Reg hi = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(v, 1));
            out[0] = _mm256_cvtepi32_pd(_mm256_castsi256_si128(lo));
            out[1] = _mm256_cvtepi32_pd(_mm256_extracti128_si256(lo, 1));
            out[2] = _mm256_cvtepi32_pd(_mm256_castsi256_si128(hi));
            out[3] = _mm256_cvtepi32_pd(_mm256_extracti128_si256(hi, 1));
        } else {
            out[0] = _mm256_cvtepi32_pd(_mm256_castsi256_si128(v));
            out[1] = _mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1));
        }
    }
    // Doubles within the lanes' range back to lanes, truncated toward zero.
    template <typename W>
    static Reg fromD(const D* in)
    {
        if constexpr (sizeof(W) == 2)
            return _mm256_set_m128i(_mm_packs_epi32(_mm256_cvttpd_epi32(in[2]), _mm256_cvttpd_epi32(in[3])),
                                    _mm_packs_epi32(_mm256_cvttpd_epi32(in[0]), _mm256_cvttpd_epi32(in[1])));
        else
            return _mm256_set_m128i(_mm256_cvttpd_epi32(in[1]), _mm256_cvttpd_epi32(in[0]));
    }
    template <typename W>
    static Reg maskFromD(const D* in)
    {
        auto four = [](D m) {
            const Reg even = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
            return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(m), even));
        };
        if constexpr (sizeof(W) == 2)
            return _mm256_set_m128i(_mm_packs_epi32(four(in[2]), four(in[3])), _mm_packs_epi32(four(in[0]), four(in[1])));
        else
            return _mm256_set_m128i(four(in[1]), four(in[0]));
    }
    using F = __m256;
    static F fset1(float v) { return _mm256_set1_ps(v); }
    static F fadd(F a, F b) { return _mm256_add_ps(a, b); }
    static F fmul(F a, F b) { return _mm256_mul_ps(a, b); }
    // c + a b, rounded once (a fused multiply-add).
    static F fmuladd(F a, F b, F c) { return _mm256_fmadd_ps(a, b, c); }
    static F fmax(F a, F b) { return _mm256_max_ps(a, b); }
    static F fmin(F a, F b) { return _mm256_min_ps(a, b); }
    // |a - nearest whole number|.
    static F fwhole(F a)
    {
        const F off = _mm256_sub_ps(a, _mm256_round_ps(a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
        return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), off);
    }
    // Whether any lane of a is below b.
    static bool fanyBelow(F a, F b) { return _mm256_movemask_ps(_mm256_cmp_ps(a, b, _CMP_LT_OQ)) != 0; }
    // Signed 16-bit lanes as two registers of floats 2^16 times larger (exact), in the order
    // that fromF restores (each 128-bit half split in two); fromF takes floats back to lanes
    // (truncated).
    static void toF(Reg v, F* out)
    {
        out[0] = _mm256_cvtepi32_ps(_mm256_unpacklo_epi16(_mm256_setzero_si256(), v));
        out[1] = _mm256_cvtepi32_ps(_mm256_unpackhi_epi16(_mm256_setzero_si256(), v));
    }
    static Reg fromF(const F* in) { return _mm256_packs_epi32(_mm256_cvttps_epi32(in[0]), _mm256_cvttps_epi32(in[1])); }
    // The integer part of the square root of 32-bit lanes below 2^24.
    static Reg sqrtFloor32(Reg a) { return _mm256_cvttps_epi32(_mm256_sqrt_ps(_mm256_cvtepi32_ps(a))); }

    // The refinement's transposes: block b of a register from or to p + b * stride (bytes).
    static Reg loadBlocks(const void* p, ptrdiff_t stride)
    {
        const char* c = static_cast<const char*>(p);
        return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c))),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + stride)), 1);
    }
    static void storeBlocks(void* p, ptrdiff_t stride, Reg v)
    {
        char* c = static_cast<char*>(p);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(c), _mm256_castsi256_si128(v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(c + stride), _mm256_extracti128_si256(v, 1));
    }

    // The choice: the lanes of v above zero as a mask, and b where it is set, else a.
    template <typename W>
    static Reg gtZero(Reg v) { return cmpgtW<W>(v, _mm256_setzero_si256()); }
    static Reg pick(Reg m, Reg a, Reg b) { return blend(a, b, m); }

    // The homogeneity of 8-bit frames in 16-bit lanes (as the 512-bit form's): dcb^2 + dcr^2
    // saturated at 65535 (each difference within -255..255, so each square is exact), unsigned
    // minimum and maximum, the integer part of the root limited to `top` and squared.
    static constexpr bool kChromaSat16 = true;
    static Reg chromaSat16(Reg dcb, Reg dcr)
    {
        return _mm256_adds_epu16(_mm256_mullo_epi16(dcb, dcb), _mm256_mullo_epi16(dcr, dcr));
    }
    static Reg maxU16(Reg a, Reg b) { return _mm256_max_epu16(a, b); }
    static Reg minU16(Reg a, Reg b) { return _mm256_min_epu16(a, b); }
    static Reg rootSquared16(Reg m, int top)
    {
        auto root = [](Reg v) { return _mm256_cvttps_epi32(_mm256_sqrt_ps(_mm256_cvtepi32_ps(v))); };
        const Reg z = _mm256_setzero_si256();
        const Reg r = _mm256_min_epu16(_mm256_packus_epi32(root(_mm256_unpacklo_epi16(m, z)), root(_mm256_unpackhi_epi16(m, z))),
                                       _mm256_set1_epi16(static_cast<short>(top)));
        return _mm256_mullo_epi16(r, r);
    }
    // count + the lanes passing both tests (h) or less them: dl <= epsL (signed) and ch <= epsC
    // (unsigned, as min(ch, epsC) == ch); a pass is -1 in its lane.
    static Reg countPass16(Reg count, bool h, Reg dl, Reg epsL, Reg ch, Reg epsC)
    {
        const Reg pass = _mm256_andnot_si256(_mm256_cmpgt_epi16(dl, epsL), _mm256_cmpeq_epi16(_mm256_min_epu16(ch, epsC), ch));
        return h ? _mm256_sub_epi16(count, pass) : _mm256_add_epi16(count, pass);
    }

    // Single-precision YCbCr of 8-bit samples scaled by 2^16 (see yccSingle): the whole parts u
    // of the two halves of toF, their high 16 bits (the result) in lane order, and whether any
    // lane's low 16 bits lie below 8 (the value within 1/16384 of a whole number, with the 4
    // that the offsets carry).
    static constexpr bool kYccScaled = true;
    static Reg truncF(F v) { return _mm256_cvttps_epi32(v); }
    static Reg highWords(Reg u0, Reg u1) { return _mm256_packs_epi32(_mm256_srai_epi32(u0, 16), _mm256_srai_epi32(u1, 16)); }
    static bool anyNearWhole(const Reg (&u)[3][2])
    {
        const Reg bits = _mm256_set1_epi32(0xFFF8);
        Reg m = _mm256_and_si256(u[0][0], bits);
        for (int c = 0; c < 3; ++c)
            for (int i = c == 0 ? 1 : 0; i < 2; ++i)
                m = _mm256_min_epi32(m, _mm256_and_si256(u[c][i], bits));
        return !_mm256_testz_si256(_mm256_cmpeq_epi32(m, _mm256_setzero_si256()), _mm256_set1_epi32(-1));
    }
};

}  // namespace

namespace demosaicsimd {

void AhdAvx2_8(uint8_t* work, const AhdVectorArgs<uint8_t>& args)
{
    AhdVector<AhdAvx2, uint8_t>(reinterpret_cast<int16_t*>(work), args).run();
}

void AhdAvx2_16(uint8_t* work, const AhdVectorArgs<uint16_t>& args)
{
    AhdVector<AhdAvx2, uint16_t>(reinterpret_cast<int32_t*>(work), args).run();
}

void AhdAvx2Ycc8(const AhdVectorArgs<uint8_t>& args, const int16_t* const rgb[3], int16_t* const out[3], int n)
{
    AhdVector<AhdAvx2, uint8_t>(nullptr, args).yccRow(rgb, out, n);
}

}  // namespace demosaicsimd
