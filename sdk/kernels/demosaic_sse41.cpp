// 128-bit form of the bilinear demosaic's interior rows (SSSE3 and SSE4.1); this file is compiled
// for them and is only called when the processor has both.
#include <immintrin.h>

#include "sdk/kernels/demosaic_paths.h"
#include "sdk/kernels/demosaic_simd_impl.h"

namespace {

struct Sse41 {
    using Reg = __m128i;
    static constexpr int kBytes = 16;
    static Reg load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
    static void store(void* p, Reg v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
    static Reg lanes16(const int8_t* p) { return load(p); }
    static Reg zero() { return _mm_setzero_si128(); }
    template <int Bytes>
    static Reg set1(uint32_t v)
    {
        if constexpr (Bytes == 1)
            return _mm_set1_epi8(static_cast<char>(v));
        else if constexpr (Bytes == 2)
            return _mm_set1_epi16(static_cast<short>(v));
        else
            return _mm_set1_epi32(static_cast<int>(v));
    }
    template <int Bytes>
    static Reg avg(Reg a, Reg b) { return Bytes == 1 ? _mm_avg_epu8(a, b) : _mm_avg_epu16(a, b); }
    template <int Bytes>
    static Reg sub(Reg a, Reg b) { return Bytes == 1 ? _mm_sub_epi8(a, b) : _mm_sub_epi16(a, b); }
    template <int Bytes>
    static Reg min(Reg a, Reg b) { return Bytes == 1 ? _mm_min_epu8(a, b) : _mm_min_epu16(a, b); }
    static Reg and_(Reg a, Reg b) { return _mm_and_si128(a, b); }
    static Reg or_(Reg a, Reg b) { return _mm_or_si128(a, b); }
    static Reg xor_(Reg a, Reg b) { return _mm_xor_si128(a, b); }
    static Reg andnot(Reg a, Reg b) { return _mm_andnot_si128(a, b); }
    static Reg blend(Reg a, Reg b, Reg mask) { return _mm_blendv_epi8(a, b, mask); }
    static Reg shuffle8(Reg a, Reg m) { return _mm_shuffle_epi8(a, m); }
    static Reg unpacklo8(Reg a, Reg b) { return _mm_unpacklo_epi8(a, b); }
    static Reg unpackhi8(Reg a, Reg b) { return _mm_unpackhi_epi8(a, b); }
    static Reg unpacklo16(Reg a, Reg b) { return _mm_unpacklo_epi16(a, b); }
    static Reg unpackhi16(Reg a, Reg b) { return _mm_unpackhi_epi16(a, b); }
    static Reg unpacklo32(Reg a, Reg b) { return _mm_unpacklo_epi32(a, b); }
    static Reg unpackhi32(Reg a, Reg b) { return _mm_unpackhi_epi32(a, b); }
    static Reg fourthMask8() { return _mm_set1_epi32(static_cast<int>(0xFF000000u)); }
    static Reg fourthMask16() { return _mm_set1_epi64x(static_cast<long long>(0xFFFF000000000000ull)); }
    static void storeBlocks3(uint8_t* out, const Reg* blocks)
    {
        for (int k = 0; k < 3; ++k)
            store(out + 16 * k, blocks[k]);
    }
    // Pixels with their fourth sample zero; the output's own fourth samples are kept.
    static void storeBlocks4(uint8_t* out, const Reg* pixels, Reg fourth)
    {
        for (int k = 0; k < 4; ++k)
            store(out + 16 * k, _mm_or_si128(pixels[k], _mm_and_si128(load(out + 16 * k), fourth)));
    }
};

}  // namespace

namespace demosaicsimd {

int BilinearRowSse41_8(bool redRow, bool bgr, int spp, const uint8_t* up, const uint8_t* row, const uint8_t* down,
                       uint8_t* out, int siteX, int cellsX, uint32_t maxSample)
{
    return bilinearRow<Sse41>(redRow, bgr, spp, up, row, down, out, siteX, cellsX, maxSample);
}

int BilinearRowSse41_16(bool redRow, bool bgr, int spp, const uint16_t* up, const uint16_t* row, const uint16_t* down,
                        uint16_t* out, int siteX, int cellsX, uint32_t maxSample)
{
    return bilinearRow<Sse41>(redRow, bgr, spp, up, row, down, out, siteX, cellsX, maxSample);
}

}  // namespace demosaicsimd
