// Sum of a run of bytes; see sum_bytes.h.
#include "sdk/kernels/sum_bytes.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#endif

// Adds up n bytes in shrinking steps that share the index i: 64 at a time into four accumulators,
// then 16 at a time into the first, then singly. With n = 100 the steps cover 64, 32 and 4 bytes;
// n = 0 returns 0 without reading p.
uint64_t SumBytes(const uint8_t* p, size_t n)
{
    uint64_t total = 0;
    size_t i = 0;
#if defined(__x86_64__) || defined(_M_X64)
    // Each psadbw adds 8 bytes into a 64-bit lane: two lanes per 16 bytes, four registers a step.
    const __m128i zero = _mm_setzero_si128();
    __m128i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    for (; i + 64 <= n; i += 64) {
        a0 = _mm_add_epi64(a0, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), zero));
        a1 = _mm_add_epi64(a1, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16)), zero));
        a2 = _mm_add_epi64(a2, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 32)), zero));
        a3 = _mm_add_epi64(a3, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 48)), zero));
    }
    // Fewer than 64 bytes remain, so this runs at most three times.
    for (; i + 16 <= n; i += 16)
        a0 = _mm_add_epi64(a0, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), zero));
    const __m128i s = _mm_add_epi64(_mm_add_epi64(a0, a1), _mm_add_epi64(a2, a3));
    uint64_t lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), s);
    total = lanes[0] + lanes[1];
#endif
    // At most 15 bytes after the vector loops, or the whole run where they are not compiled.
    for (; i < n; ++i)
        total += p[i];
    return total;
}
