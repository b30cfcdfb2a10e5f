// 256-bit (AVX2) forms of the blur runs; this file is compiled for AVX2 and is only called when
// the processor has it.
#include <immintrin.h>

#define QV_GAUSS_VECTOR
#include "sdk/kernels/gauss_blur_simd_impl.h"

namespace {

// Wraps eight-lane AVX2 operations as stateless functions, from which vectorForms builds the table
// used for the Avx2 path. Samples of either size are widened to 32-bit integers, then converted to
// float or kept as integers for multiply, shift, compare and blend. Stores to sample types narrow
// with saturation.
struct Avx2Float {
    using F = __m256;
    using I = __m256i;
    static constexpr size_t kLanes = 8;
    static F zero() { return _mm256_setzero_ps(); }
    static F set1(float v) { return _mm256_set1_ps(v); }
    static F add(F a, F b) { return _mm256_add_ps(a, b); }
    static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
    static F min(F a, F b) { return _mm256_min_ps(a, b); }
    static F trunc(F a) { return _mm256_round_ps(a, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
    static F loadf(const float* p) { return _mm256_loadu_ps(p); }
    static void storef(float* p, F v) { _mm256_storeu_ps(p, v); }
    static I widen(const uint8_t* p) { return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))); }
    static I widen(const uint16_t* p) { return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
    // Exact for both sample types, since 65535 is below 2^24.
    template <typename In>
    static F load(const In* p) { return _mm256_cvtepi32_ps(widen(p)); }
    // Eight 32-bit values packed to 16 bits with unsigned saturation, in element order.
    static __m128i pack16(I v) { return _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)); }
    // Truncates, then saturates: 70000.9 becomes 70000 and is stored as 65535, while -3.5 is
    // stored as 0.
    static void store(uint16_t* p, F v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), pack16(_mm256_cvttps_epi32(v))); }
    template <typename In>
    static I iload(const In* p) { return widen(p); }
    static void istore(uint8_t* p, I v)
    {
        const __m128i w = pack16(v);
        // This pack reads the words as signed, so values must be below 32768: 300 stores 255, but
        // 40000 would store 0.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(w, w));
    }
    static void istore(uint16_t* p, I v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), pack16(v)); }
    static I izero() { return _mm256_setzero_si256(); }
    static I iset1(int32_t v) { return _mm256_set1_epi32(v); }
    static I iadd(I a, I b) { return _mm256_add_epi32(a, b); }
    static I isub(I a, I b) { return _mm256_sub_epi32(a, b); }
    static I imul(I a, I b) { return _mm256_mullo_epi32(a, b); }
    // The arithmetic shift rounds negatives down: -100 gives -1, not 0.
    static I isra7(I a) { return _mm256_srai_epi32(a, 7); }
    static I iabs(I a) { return _mm256_abs_epi32(a); }
    static I igt(I a, I b) { return _mm256_cmpgt_epi32(a, b); }
    static I ieq(I a, I b) { return _mm256_cmpeq_epi32(a, b); }
    static I inot(I a) { return _mm256_xor_si256(a, _mm256_set1_epi32(-1)); }
    // Takes b where the mask is set. Selection is by byte, so a mask needs whole lanes of ones or
    // zeros, as igt and ieq give.
    static I iblend(I a, I b, I mask) { return _mm256_blendv_epi8(a, b, mask); }
    static I imin(I a, I b) { return _mm256_min_epi32(a, b); }
    static I imax(I a, I b) { return _mm256_max_epi32(a, b); }
};

}  // namespace

const GaussForms kGaussAvx2 = vectorForms<Avx2Float>();
