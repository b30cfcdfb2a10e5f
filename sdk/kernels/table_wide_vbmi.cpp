// The wide table lookup, compiled for the 512-bit byte permutes; called only where the processor
// has them (table_wide.cpp).
#include <immintrin.h>

#include "sdk/kernels/table_wide.h"

void tablewide::Bytes8Vbmi(const uint8_t table[256], uint8_t* p, size_t n)
{
    const __m512i t0 = _mm512_loadu_si512(table), t1 = _mm512_loadu_si512(table + 64),
                  t2 = _mm512_loadu_si512(table + 128), t3 = _mm512_loadu_si512(table + 192);
    auto look = [&](__m512i v) {
        // Index bits 0..6 pick within a half, bit 7 the half.
        const __m512i lo = _mm512_permutex2var_epi8(t0, v, t1);
        const __m512i hi = _mm512_permutex2var_epi8(t2, v, t3);
        return _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), lo, hi);
    };
    size_t i = 0;
    for (; i + 64 <= n; i += 64)
        _mm512_storeu_si512(p + i, look(_mm512_loadu_si512(p + i)));
    if (i < n) {
        const __mmask64 m = _bzhi_u64(~0ull, static_cast<unsigned>(n - i));
        _mm512_mask_storeu_epi8(p + i, m, look(_mm512_maskz_loadu_epi8(m, p + i)));
    }
}
