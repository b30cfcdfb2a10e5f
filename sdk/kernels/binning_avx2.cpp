// 256-bit forms of the 2 x 2 and 4 x 4 binning of raw frames (AVX2); this file is compiled for it
// and is only called when the processor has it. Packing works per 128-bit lane, so the packed
// result is put back in column order by one lane permutation.
#include <immintrin.h>

#include "sdk/kernels/binning_paths.h"
#include "sdk/kernels/binning_simd_impl.h"

namespace {

struct Avx2 {
    using Reg = __m256i;
    static constexpr uint32_t kBytes = 32;
    static Reg load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
    static void store(void* p, Reg v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
    static Reg zero() { return _mm256_setzero_si256(); }
    static Reg set1_8(int8_t v) { return _mm256_set1_epi8(v); }
    static Reg set1_16(int16_t v) { return _mm256_set1_epi16(v); }
    static Reg set1_32(int32_t v) { return _mm256_set1_epi32(v); }
    static Reg add16(Reg a, Reg b) { return _mm256_add_epi16(a, b); }
    static Reg add32(Reg a, Reg b) { return _mm256_add_epi32(a, b); }
    static Reg and_(Reg a, Reg b) { return _mm256_and_si256(a, b); }
    static Reg srli16(Reg a, int n) { return _mm256_srli_epi16(a, n); }
    static Reg srli32(Reg a, int n) { return _mm256_srli_epi32(a, n); }
    static Reg min_epu16(Reg a, Reg b) { return _mm256_min_epu16(a, b); }
    static Reg min_epu32(Reg a, Reg b) { return _mm256_min_epu32(a, b); }
    static Reg maddubs(Reg a, Reg b) { return _mm256_maddubs_epi16(a, b); }
    static Reg shuffle8(Reg a, Reg m) { return _mm256_shuffle_epi8(a, m); }
    static Reg unpacklo8(Reg a, Reg b) { return _mm256_unpacklo_epi8(a, b); }
    static Reg unpackhi8(Reg a, Reg b) { return _mm256_unpackhi_epi8(a, b); }
    static Reg unpacklo16(Reg a, Reg b) { return _mm256_unpacklo_epi16(a, b); }
    static Reg unpackhi16(Reg a, Reg b) { return _mm256_unpackhi_epi16(a, b); }
    static Reg packus16(Reg a, Reg b) { return _mm256_packus_epi16(a, b); }
    static Reg packus32(Reg a, Reg b) { return _mm256_packus_epi32(a, b); }
    static Reg fixLanes(Reg a) { return _mm256_permute4x64_epi64(a, 0xD8); }
    // After two packs each lane holds every other group of four bytes (or two words).
    static Reg fixLanes4(Reg a) { return _mm256_permutevar8x32_epi32(a, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)); }
    static Reg madd16(Reg a, Reg b) { return _mm256_madd_epi16(a, b); }
    static Reg hadd32(Reg a, Reg b) { return _mm256_hadd_epi32(a, b); }
    // Each 8-sample half a b a b a b a b -> the four a, then the four b.
    static Reg quadShuffle8()
    {
        return _mm256_setr_epi8(0, 2, 4, 6, 1, 3, 5, 7, 8, 10, 12, 14, 9, 11, 13, 15,  //
                                0, 2, 4, 6, 1, 3, 5, 7, 8, 10, 12, 14, 9, 11, 13, 15);
    }
    static Reg quadShuffle16()
    {
        return _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15,  //
                                0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
    }
    // Each 4-sample tile a b c d -> the a b pairs of each 128-bit lane, then the c d pairs.
    static Reg tileShuffle8()
    {
        return _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15,  //
                                0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
    }
    static Reg tileShuffle16()
    {
        return _mm256_setr_epi8(0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15,  //
                                0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15);
    }
};

}  // namespace

namespace binsimd {

void Bin2Avx2_8(BinMode mode, uint8_t* data, uint32_t width, uint32_t height, uint32_t maxSample, bool bayer)
{
    binVector<Avx2, 2>(mode, data, width, height, maxSample, bayer);
}

void Bin2Avx2_16(BinMode mode, uint16_t* data, uint32_t width, uint32_t height, uint32_t maxSample, bool bayer)
{
    binVector<Avx2, 2>(mode, data, width, height, maxSample, bayer);
}

void Bin4Avx2_8(BinMode mode, uint8_t* data, uint32_t width, uint32_t height, uint32_t maxSample, bool bayer)
{
    binVector<Avx2, 4>(mode, data, width, height, maxSample, bayer);
}

void Bin4Avx2_16(BinMode mode, uint16_t* data, uint32_t width, uint32_t height, uint32_t maxSample, bool bayer)
{
    binVector<Avx2, 4>(mode, data, width, height, maxSample, bayer);
}

}  // namespace binsimd
