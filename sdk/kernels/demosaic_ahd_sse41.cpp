// 128-bit form of the AHD demosaic (SSSE3 and SSE4.1): the 128-bit traits with the lane
// operations the AHD template needs, in 16-bit or 32-bit lanes, and its double-precision and
// single-precision steps. Compiled for these instruction sets (without contraction into fused
// multiply-adds) and called only when the processor has them.
#include <immintrin.h>

#include "sdk/kernels/demosaic_ahd_paths.h"
#include "sdk/kernels/demosaic_ahd_simd_impl.h"
#include "sdk/kernels/simd_sse41.h"

namespace {

struct AhdSse41 : Sse41 {
    using D = __m128d;
    static constexpr int kDLanes = 2;
    static constexpr bool kMaskRegisters = false;

    template <typename W>
    static Reg loadW(const W* p) { return load(p); }
    static Reg widen(const uint8_t* p) { return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))); }
    static Reg widen(const uint16_t* p)
    {
        return _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    template <typename W>
    static Reg set1W(int v) { return sizeof(W) == 2 ? _mm_set1_epi16(static_cast<short>(v)) : _mm_set1_epi32(v); }
    template <typename W>
    static Reg addW(Reg a, Reg b) { return sizeof(W) == 2 ? _mm_add_epi16(a, b) : _mm_add_epi32(a, b); }
    template <typename W>
    static Reg subW(Reg a, Reg b) { return sizeof(W) == 2 ? _mm_sub_epi16(a, b) : _mm_sub_epi32(a, b); }
    template <typename W>
    static Reg minW(Reg a, Reg b) { return sizeof(W) == 2 ? _mm_min_epi16(a, b) : _mm_min_epi32(a, b); }
    template <typename W>
    static Reg maxW(Reg a, Reg b) { return sizeof(W) == 2 ? _mm_max_epi16(a, b) : _mm_max_epi32(a, b); }
    template <typename W>
    static Reg absW(Reg a) { return sizeof(W) == 2 ? _mm_abs_epi16(a) : _mm_abs_epi32(a); }
    template <typename W>
    static Reg cmpgtW(Reg a, Reg b) { return sizeof(W) == 2 ? _mm_cmpgt_epi16(a, b) : _mm_cmpgt_epi32(a, b); }
    template <typename W, int n>
    static Reg sraiW(Reg a) { return sizeof(W) == 2 ? _mm_srai_epi16(a, n) : _mm_srai_epi32(a, n); }
    template <typename W, int n>
    static Reg srliW(Reg a) { return sizeof(W) == 2 ? _mm_srli_epi16(a, n) : _mm_srli_epi32(a, n); }
    // All ones in the even lanes (evenSet) or in the odd ones.
    template <typename W>
    static Reg alternate(bool evenSet)
    {
        const Reg even = sizeof(W) == 2 ? _mm_set1_epi32(0x0000FFFF) : _mm_set1_epi64x(0x00000000FFFFFFFFll);
        return evenSet ? even : _mm_xor_si128(even, _mm_set1_epi32(-1));
    }
    // [top lane of h, a0 .. a(n-2)] and [a1 .. a(n-1), lane 0 of h].
    template <typename W>
    static Reg shiftUp(Reg a, Reg h) { return _mm_alignr_epi8(a, h, 16 - sizeof(W)); }
    template <typename W>
    static Reg shiftDown(Reg a, Reg h) { return _mm_alignr_epi8(h, a, sizeof(W)); }

    static D dset1(double v) { return _mm_set1_pd(v); }
    static D dadd(D a, D b) { return _mm_add_pd(a, b); }
    static D dmul(D a, D b) { return _mm_mul_pd(a, b); }
    static D dmin(D a, D b) { return _mm_min_pd(a, b); }
    static D dmax(D a, D b) { return _mm_max_pd(a, b); }
    static D dsqrt(D a) { return _mm_sqrt_pd(a); }
    static D dtrunc(D a) { return _mm_round_pd(a, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
    static D dcmpgt(D a, D b) { return _mm_cmpgt_pd(a, b); }
    // The lanes as doubles, two a register, in lane order.
    template <typename W>
    static void toD(Reg v, D* out)
    {
        if constexpr (sizeof(W) == 2) {
            const Reg lo = _mm_cvtepi16_epi32(v), hi = _mm_cvtepi16_epi32(_mm_srli_si128(v, 8));
            out[0] = _mm_cvtepi32_pd(lo);
            out[1] = _mm_cvtepi32_pd(_mm_srli_si128(lo, 8));
            out[2] = _mm_cvtepi32_pd(hi);
            out[3] = _mm_cvtepi32_pd(_mm_srli_si128(hi, 8));
        } else {
            out[0] = _mm_cvtepi32_pd(v);
            out[1] = _mm_cvtepi32_pd(_mm_srli_si128(v, 8));
        }
    }
    // Doubles within the lanes' range back to lanes, truncated toward zero.
    template <typename W>
    static Reg fromD(const D* in)
    {
        const Reg a = _mm_unpacklo_epi64(_mm_cvttpd_epi32(in[0]), _mm_cvttpd_epi32(in[1]));
        if constexpr (sizeof(W) == 2)
            return _mm_packs_epi32(a, _mm_unpacklo_epi64(_mm_cvttpd_epi32(in[2]), _mm_cvttpd_epi32(in[3])));
        else
            return a;
    }
    template <typename W>
    static Reg maskFromD(const D* in)
    {
        auto two = [](D m) { return _mm_shuffle_epi32(_mm_castpd_si128(m), 0x08); };
        const Reg a = _mm_unpacklo_epi64(two(in[0]), two(in[1]));
        if constexpr (sizeof(W) == 2)
            return _mm_packs_epi32(a, _mm_unpacklo_epi64(two(in[2]), two(in[3])));
        else
            return a;
    }
    using F = __m128;
    static F fset1(float v) { return _mm_set1_ps(v); }
    static F fadd(F a, F b) { return _mm_add_ps(a, b); }
    static F fmul(F a, F b) { return _mm_mul_ps(a, b); }
    // c + a b, rounded twice.
    static F fmuladd(F a, F b, F c) { return _mm_add_ps(c, _mm_mul_ps(a, b)); }
    static F fmax(F a, F b) { return _mm_max_ps(a, b); }
    static F fmin(F a, F b) { return _mm_min_ps(a, b); }
    // |a - nearest whole number|.
    static F fwhole(F a)
    {
        const F off = _mm_sub_ps(a, _mm_round_ps(a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
        return _mm_andnot_ps(_mm_set1_ps(-0.0f), off);
    }
    // Whether any lane of a is below b.
    static bool fanyBelow(F a, F b) { return _mm_movemask_ps(_mm_cmplt_ps(a, b)) != 0; }
    // Signed 16-bit lanes as two registers of floats 2^16 times larger (exact), in the order
    // that fromF restores; fromF takes floats back to lanes (truncated).
    static void toF(Reg v, F* out)
    {
        out[0] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_setzero_si128(), v));
        out[1] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(_mm_setzero_si128(), v));
    }
    static Reg fromF(const F* in) { return _mm_packs_epi32(_mm_cvttps_epi32(in[0]), _mm_cvttps_epi32(in[1])); }
    // The integer part of the square root of 32-bit lanes below 2^24.
    static Reg sqrtFloor32(Reg a) { return _mm_cvttps_epi32(_mm_sqrt_ps(_mm_cvtepi32_ps(a))); }

    // The refinement's transposes: the register from or to p (one block, no stride).
    static Reg loadBlocks(const void* p, ptrdiff_t) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
    static void storeBlocks(void* p, ptrdiff_t, Reg v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

    // The choice: the lanes of v above zero as a mask, and b where it is set, else a.
    template <typename W>
    static Reg gtZero(Reg v) { return cmpgtW<W>(v, _mm_setzero_si128()); }
    static Reg pick(Reg m, Reg a, Reg b) { return blend(a, b, m); }
    // The homogeneity keeps the 32-bit integer chroma distances here.
    static constexpr bool kChromaSat16 = false;
    // The YCbCr sums unscaled (see yccSingle).
    static constexpr bool kYccScaled = false;
};

}  // namespace

namespace demosaicsimd {

void AhdSse41_8(uint8_t* work, const AhdVectorArgs<uint8_t>& args)
{
    AhdVector<AhdSse41, uint8_t>(reinterpret_cast<int16_t*>(work), args).run();
}

void AhdSse41_16(uint8_t* work, const AhdVectorArgs<uint16_t>& args)
{
    AhdVector<AhdSse41, uint16_t>(reinterpret_cast<int32_t*>(work), args).run();
}

void AhdSse41Ycc8(const AhdVectorArgs<uint8_t>& args, const int16_t* const rgb[3], int16_t* const out[3], int n)
{
    AhdVector<AhdSse41, uint8_t>(nullptr, args).yccRow(rgb, out, n);
}

}  // namespace demosaicsimd
