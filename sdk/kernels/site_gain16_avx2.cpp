// The per-site gain of 16-bit raw rows in 256-bit registers (site_gain16.h): the high half of
// the 16 x 16-bit product of the sample and the gain's fraction, plus the sample times its whole
// part (which stays below 2^16 for the samples up to max, as the fit checks), clamped to max;
// samples beyond max give max.
#include <immintrin.h>

#include "sdk/kernels/site_gain16.h"

size_t sitegain16::RowAvx2(uint16_t* row, size_t n, const WordGain& even, const WordGain& odd)
{
    auto pair = [](uint16_t e, uint16_t o) {
        return _mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(o) << 16 | e));
    };
    const __m256i hi = pair(even.hi, odd.hi), lo = pair(even.lo, odd.lo), max = pair(even.max, odd.max);
    size_t x = 0;
    for (; x + 16 <= n; x += 16) {
        auto* p = reinterpret_cast<__m256i*>(row + x);
        const __m256i v = _mm256_loadu_si256(p);
        // v beyond max: min(v, max) != v.
        const __m256i beyond = _mm256_xor_si256(_mm256_cmpeq_epi16(_mm256_min_epu16(v, max), v),
                                                _mm256_set1_epi32(-1));
        __m256i s = _mm256_add_epi16(_mm256_mullo_epi16(v, hi), _mm256_mulhi_epu16(v, lo));
        s = _mm256_min_epu16(s, max);
        _mm256_storeu_si256(p, _mm256_blendv_epi8(s, max, beyond));
    }
    return x;
}
