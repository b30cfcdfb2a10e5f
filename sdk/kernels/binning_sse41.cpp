// 128-bit forms of the binning kernels (SSSE3 and SSE4.1): 2 x 2 and 4 x 4 raw frames and 2 x 2
// 3-byte pixels. This file is compiled for them and is only called when the processor has both.
#include <immintrin.h>

#include <initializer_list>

#include "sdk/kernels/binning_paths.h"
#include "sdk/kernels/binning_simd_impl.h"

namespace {

struct Sse41 {
    using Reg = __m128i;
    static constexpr uint32_t kBytes = 16;
    static Reg load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
    static void store(void* p, Reg v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
    static Reg zero() { return _mm_setzero_si128(); }
    static Reg set1_8(int8_t v) { return _mm_set1_epi8(v); }
    static Reg set1_16(int16_t v) { return _mm_set1_epi16(v); }
    static Reg set1_32(int32_t v) { return _mm_set1_epi32(v); }
    static Reg add16(Reg a, Reg b) { return _mm_add_epi16(a, b); }
    static Reg add32(Reg a, Reg b) { return _mm_add_epi32(a, b); }
    static Reg and_(Reg a, Reg b) { return _mm_and_si128(a, b); }
    static Reg srli16(Reg a, int n) { return _mm_srli_epi16(a, n); }
    static Reg srli32(Reg a, int n) { return _mm_srli_epi32(a, n); }
    static Reg min_epu16(Reg a, Reg b) { return _mm_min_epu16(a, b); }
    static Reg min_epu32(Reg a, Reg b) { return _mm_min_epu32(a, b); }
    static Reg maddubs(Reg a, Reg b) { return _mm_maddubs_epi16(a, b); }
    static Reg shuffle8(Reg a, Reg m) { return _mm_shuffle_epi8(a, m); }
    static Reg unpacklo8(Reg a, Reg b) { return _mm_unpacklo_epi8(a, b); }
    static Reg unpackhi8(Reg a, Reg b) { return _mm_unpackhi_epi8(a, b); }
    static Reg unpacklo16(Reg a, Reg b) { return _mm_unpacklo_epi16(a, b); }
    static Reg unpackhi16(Reg a, Reg b) { return _mm_unpackhi_epi16(a, b); }
    static Reg packus16(Reg a, Reg b) { return _mm_packus_epi16(a, b); }
    static Reg packus32(Reg a, Reg b) { return _mm_packus_epi32(a, b); }
    static Reg fixLanes(Reg a) { return a; }
    static Reg fixLanes4(Reg a) { return a; }
    static Reg madd16(Reg a, Reg b) { return _mm_madd_epi16(a, b); }
    static Reg hadd32(Reg a, Reg b) { return _mm_hadd_epi32(a, b); }
    // Each 8-sample half a b a b a b a b -> the four a, then the four b.
    static Reg quadShuffle8() { return _mm_setr_epi8(0, 2, 4, 6, 1, 3, 5, 7, 8, 10, 12, 14, 9, 11, 13, 15); }
    static Reg quadShuffle16() { return _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15); }
    // Each 4-sample tile a b c d -> the a b pairs of the register, then the c d pairs.
    static Reg tileShuffle8() { return _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15); }
    static Reg tileShuffle16() { return _mm_setr_epi8(0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15); }
};

// 2 x 2 binning of 3-byte pixels, four output pixels a step: the first and second pixels of
// each horizontal pair are gathered from two overlapping loads of the 24 input bytes, widened and
// added with the other row's. The 16-byte store ends 4 bytes past the step's 12 output bytes,
// which the next step or the tail then writes; the loop stops where those bytes would pass the
// output.
template <BinMode M>
void bin2Rgb24Rows(uint8_t* data, uint32_t width, uint32_t outW, uint32_t outH)
{
    const size_t pitch = size_t{3} * width;
    const __m128i first0 = _mm_setr_epi8(0, 1, 2, 6, 7, 8, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128);
    const __m128i first1 = _mm_setr_epi8(-128, -128, -128, -128, -128, -128, 4, 5, 6, 10, 11, 12, -128, -128, -128, -128);
    const __m128i second0 = _mm_setr_epi8(3, 4, 5, 9, 10, 11, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128);
    const __m128i second1 = _mm_setr_epi8(-128, -128, -128, -128, -128, -128, 7, 8, 9, 13, 14, 15, -128, -128, -128, -128);
    const __m128i zero = _mm_setzero_si128();
    const __m128i limit = _mm_set1_epi16(255);
    const __m128i lowByte = _mm_set1_epi16(0x00FF);
    auto finish = [&](__m128i s) {
        if constexpr (M == BinMode::SaturatingSum)
            return _mm_min_epu16(s, limit);
        else if constexpr (M == BinMode::PlainSum)
            return _mm_and_si128(s, lowByte);
        else
            return _mm_srli_epi16(s, 2);
    };
    uint8_t* out = data;
    for (uint32_t i = 0; i < outH; ++i) {
        const uint8_t* a = data + size_t{2} * i * pitch;
        const uint8_t* b = a + pitch;
        uint32_t j = 0;
        for (; j + 6 <= outW; j += 4) {
            __m128i lo = zero, hi = zero;
            for (const uint8_t* row : {a, b}) {
                const __m128i x0 = Sse41::load(row + size_t{6} * j);
                const __m128i x1 = Sse41::load(row + size_t{6} * j + 8);
                const __m128i first = _mm_or_si128(_mm_shuffle_epi8(x0, first0), _mm_shuffle_epi8(x1, first1));
                const __m128i second = _mm_or_si128(_mm_shuffle_epi8(x0, second0), _mm_shuffle_epi8(x1, second1));
                lo = _mm_add_epi16(lo, _mm_add_epi16(_mm_unpacklo_epi8(first, zero), _mm_unpacklo_epi8(second, zero)));
                hi = _mm_add_epi16(hi, _mm_add_epi16(_mm_unpackhi_epi8(first, zero), _mm_unpackhi_epi8(second, zero)));
            }
            Sse41::store(out + size_t{3} * j, _mm_packus_epi16(finish(lo), finish(hi)));
        }
        for (; j < outW; ++j)
            for (int c = 0; c < 3; ++c) {
                const size_t k = size_t{6} * j + c;
                const uint32_t s = uint32_t{a[k]} + a[k + 3] + b[k] + b[k + 3];
                out[size_t{3} * j + c] = static_cast<uint8_t>(combine2<M>(s, 255));
            }
        out += size_t{3} * outW;
    }
}

}  // namespace

namespace binsimd {

void Bin2Rgb24Sse41(BinMode mode, uint8_t* data, uint32_t width, uint32_t height)
{
    const uint32_t outW = BinnedSize(width, 2);
    const uint32_t outH = BinnedSize(height, 2);
    if (data == nullptr || outW == 0 || outH == 0)
        return;
    switch (mode) {
    case BinMode::SaturatingSum: bin2Rgb24Rows<BinMode::SaturatingSum>(data, width, outW, outH); break;
    case BinMode::PlainSum: bin2Rgb24Rows<BinMode::PlainSum>(data, width, outW, outH); break;
    default: bin2Rgb24Rows<BinMode::Average>(data, width, outW, outH); break;
    }
}


void Bin2Sse41_8(BinMode mode, uint8_t* data, uint32_t width, uint32_t height, uint32_t maxSample, bool bayer)
{
    binVector<Sse41, 2>(mode, data, width, height, maxSample, bayer);
}

void Bin2Sse41_16(BinMode mode, uint16_t* data, uint32_t width, uint32_t height, uint32_t maxSample, bool bayer)
{
    binVector<Sse41, 2>(mode, data, width, height, maxSample, bayer);
}

void Bin4Sse41_8(BinMode mode, uint8_t* data, uint32_t width, uint32_t height, uint32_t maxSample, bool bayer)
{
    binVector<Sse41, 4>(mode, data, width, height, maxSample, bayer);
}

void Bin4Sse41_16(BinMode mode, uint16_t* data, uint32_t width, uint32_t height, uint32_t maxSample, bool bayer)
{
    binVector<Sse41, 4>(mode, data, width, height, maxSample, bayer);
}

}  // namespace binsimd
