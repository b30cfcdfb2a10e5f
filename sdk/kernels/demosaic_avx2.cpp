// 256-bit form of the bilinear demosaic's interior rows (AVX2); this file is compiled for it and
// is only called when the processor has it.
#include <immintrin.h>

#include "sdk/kernels/demosaic_paths.h"
#include "sdk/kernels/demosaic_simd_impl.h"

namespace {

// Supplies the 256-bit register operations for a row template shared between instruction sets, and
// two entry points that run it on 8-bit or 16-bit raw rows. Loads and stores accept unaligned
// addresses. The byte shuffles and unpacks work inside each 128-bit lane, so interleaved pixels
// come out split between low and high lanes. The block stores put the lanes back in memory order
// as they write.
struct Avx2 {
    using Reg = __m256i;
    static constexpr int kBytes = 32;
    static Reg load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
    static void store(void* p, Reg v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
    // The 16-byte pattern goes into both lanes because shuffle8 indexes only within its own lane.
    static Reg lanes16(const int8_t* p)
    {
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    static Reg zero() { return _mm256_setzero_si256(); }
    template <int Bytes>
    static Reg set1(uint32_t v)
    {
        if constexpr (Bytes == 1)
            return _mm256_set1_epi8(static_cast<char>(v));
        else if constexpr (Bytes == 2)
            return _mm256_set1_epi16(static_cast<short>(v));
        else
            return _mm256_set1_epi32(static_cast<int>(v));
    }
    // Rounds up: 1 and 2 average to 2, where the >> 1 of the plain row loop gives 1. Any Bytes
    // other than 1 means 16-bit lanes, here and in sub and min.
    template <int Bytes>
    static Reg avg(Reg a, Reg b) { return Bytes == 1 ? _mm256_avg_epu8(a, b) : _mm256_avg_epu16(a, b); }
    template <int Bytes>
    static Reg sub(Reg a, Reg b) { return Bytes == 1 ? _mm256_sub_epi8(a, b) : _mm256_sub_epi16(a, b); }
    // Unsigned compare, so 16-bit samples above 32767 still order correctly.
    template <int Bytes>
    static Reg min(Reg a, Reg b) { return Bytes == 1 ? _mm256_min_epu8(a, b) : _mm256_min_epu16(a, b); }
    static Reg and_(Reg a, Reg b) { return _mm256_and_si256(a, b); }
    static Reg or_(Reg a, Reg b) { return _mm256_or_si256(a, b); }
    static Reg xor_(Reg a, Reg b) { return _mm256_xor_si256(a, b); }
    // Inverts the first operand: (~a) & b.
    static Reg andnot(Reg a, Reg b) { return _mm256_andnot_si256(a, b); }
    // Takes b where the top bit of a mask byte is set, else a.
    static Reg blend(Reg a, Reg b, Reg mask) { return _mm256_blendv_epi8(a, b, mask); }
    static Reg shuffle8(Reg a, Reg m) { return _mm256_shuffle_epi8(a, m); }
    static Reg unpacklo8(Reg a, Reg b) { return _mm256_unpacklo_epi8(a, b); }
    static Reg unpackhi8(Reg a, Reg b) { return _mm256_unpackhi_epi8(a, b); }
    static Reg unpacklo16(Reg a, Reg b) { return _mm256_unpacklo_epi16(a, b); }
    static Reg unpackhi16(Reg a, Reg b) { return _mm256_unpackhi_epi16(a, b); }
    static Reg unpacklo32(Reg a, Reg b) { return _mm256_unpacklo_epi32(a, b); }
    static Reg unpackhi32(Reg a, Reg b) { return _mm256_unpackhi_epi32(a, b); }
    // Little-endian, so the top byte of each 32-bit pixel is its fourth sample in memory.
    static Reg fourthMask8() { return _mm256_set1_epi32(static_cast<int>(0xFF000000u)); }
    static Reg fourthMask16() { return _mm256_set1_epi64x(static_cast<long long>(0xFFFF000000000000ull)); }
    // Each lane holds blocks 0..2 of its own half of the pixels: low lanes first, then high lanes.
    static void storeBlocks3(uint8_t* out, const Reg* b)
    {
        store(out, _mm256_permute2x128_si256(b[0], b[1], 0x20));
        // 0x30 joins the low lane of b[2] (output bytes 32 to 47) to the high lane of b[0] (bytes
        // 48 to 63).
        store(out + 32, _mm256_permute2x128_si256(b[2], b[0], 0x30));
        store(out + 64, _mm256_permute2x128_si256(b[1], b[2], 0x31));
    }
    // Each lane holds pixel groups 0..3 of its own half; the output's own fourth samples are kept.
    static void storeBlocks4(uint8_t* out, const Reg* p, Reg fourth)
    {
        const Reg ordered[4] = {_mm256_permute2x128_si256(p[0], p[1], 0x20), _mm256_permute2x128_si256(p[2], p[3], 0x20),
                                _mm256_permute2x128_si256(p[0], p[1], 0x31), _mm256_permute2x128_si256(p[2], p[3], 0x31)};
        // The old fourth samples are ORed in, so those positions must be zero in p, and all 128
        // bytes at out must be readable.
        for (int k = 0; k < 4; ++k)
            store(out + 32 * k, _mm256_or_si256(ordered[k], _mm256_and_si256(load(out + 32 * k), fourth)));
    }
};

}  // namespace

namespace demosaicsimd {

// Returns the cells done from the left; the plain loop continues the row at that cell.
int BilinearRowAvx2_8(bool redRow, bool bgr, int spp, const uint8_t* up, const uint8_t* row, const uint8_t* down,
                      uint8_t* out, int siteX, int cellsX, uint32_t maxSample)
{
    return bilinearRow<Avx2>(redRow, bgr, spp, up, row, down, out, siteX, cellsX, maxSample);
}

int BilinearRowAvx2_16(bool redRow, bool bgr, int spp, const uint16_t* up, const uint16_t* row, const uint16_t* down,
                       uint16_t* out, int siteX, int cellsX, uint32_t maxSample)
{
    return bilinearRow<Avx2>(redRow, bgr, spp, up, row, down, out, siteX, cellsX, maxSample);
}

}  // namespace demosaicsimd
