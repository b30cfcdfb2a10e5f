// 128-bit forms of the binning kernels (SSSE3 and SSE4.1): 2 x 2 and 4 x 4 raw frames and 2 x 2
// 3-byte pixels. This file is compiled for them and is only called when the processor has both.
#include <immintrin.h>

#include <initializer_list>

#include "sdk/kernels/binning_paths.h"
#include "sdk/kernels/binning_simd_impl.h"
#include "sdk/kernels/simd_sse41.h"

namespace {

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
