// 128-bit (SSE4.1) forms of the blur runs; this file is compiled for SSE4.1 and is only called
// when the processor has it.
#include <immintrin.h>

#include <cstring>

#define QV_GAUSS_VECTOR
#include "sdk/kernels/gauss_blur_simd_impl.h"

namespace {

// Supplies the four-lane operations with which the shared vector loops are instantiated, and
// publishes the resulting functions as one table. Samples widen to 32-bit lanes, as floats for the
// weighted sums and as integers for the mix, and narrow again on store. No load or store needs
// alignment.
struct Sse41Float {
    using F = __m128;
    using I = __m128i;
    static constexpr size_t kLanes = 4;
    static F zero() { return _mm_setzero_ps(); }
    static F set1(float v) { return _mm_set1_ps(v); }
    static F add(F a, F b) { return _mm_add_ps(a, b); }
    static F mul(F a, F b) { return _mm_mul_ps(a, b); }
    static F min(F a, F b) { return _mm_min_ps(a, b); }
    static F trunc(F a) { return _mm_round_ps(a, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
    static F loadf(const float* p) { return _mm_loadu_ps(p); }
    static void storef(float* p, F v) { _mm_storeu_ps(p, v); }
    static I widen(const uint8_t* p)
    {
        // Exactly four bytes are read, so the last step of a run stays inside it.
        int32_t four;
        std::memcpy(&four, p, 4);
        return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(four));
    }
    static I widen(const uint16_t* p) { return _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))); }
    template <typename In>
    static F load(const In* p) { return _mm_cvtepi32_ps(widen(p)); }
    static void store(uint16_t* p, F v)
    {
        // Truncation completes the rounding begun by the caller's added 0.5: a sum of 99.6 arrives
        // as 100.1 and is stored as 100.
        const I i = _mm_cvttps_epi32(v);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi32(i, i));
    }
    template <typename In>
    static I iload(const In* p) { return widen(p); }
    static void istore(uint8_t* p, I v)
    {
        const I w = _mm_packus_epi32(v, v);
        // This pack reads its words as signed, so 32768 or more would become 0; vectorMix has
        // already clamped v to 0..255.
        const int32_t four = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
        std::memcpy(p, &four, 4);
    }
    static void istore(uint16_t* p, I v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi32(v, v)); }
    static I izero() { return _mm_setzero_si128(); }
    static I iset1(int32_t v) { return _mm_set1_epi32(v); }
    static I iadd(I a, I b) { return _mm_add_epi32(a, b); }
    static I isub(I a, I b) { return _mm_sub_epi32(a, b); }
    static I imul(I a, I b) { return _mm_mullo_epi32(a, b); }
    // Rounds down for negative differences too: amount 64 and d = -3 give -192, which becomes -2.
    static I isra7(I a) { return _mm_srai_epi32(a, 7); }
    static I iabs(I a) { return _mm_abs_epi32(a); }
    static I igt(I a, I b) { return _mm_cmpgt_epi32(a, b); }
    static I ieq(I a, I b) { return _mm_cmpeq_epi32(a, b); }
    static I inot(I a) { return _mm_xor_si128(a, _mm_set1_epi32(-1)); }
    // Picks b by the top bit of each mask byte, so masks must be whole-lane compare results.
    static I iblend(I a, I b, I mask) { return _mm_blendv_epi8(a, b, mask); }
    static I imin(I a, I b) { return _mm_min_epi32(a, b); }
    static I imax(I a, I b) { return _mm_max_epi32(a, b); }
};

}  // namespace

// The header's extern declaration gives this const external linkage; without it the table would be
// local to this file.
const GaussForms kGaussSse41 = vectorForms<Sse41Float>();
