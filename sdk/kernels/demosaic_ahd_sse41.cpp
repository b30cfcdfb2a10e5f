// 128-bit form of the AHD demosaic's median refinement (SSE4.1): the four medians of a pixel run
// through one sorting network side by side, one per lane. The two four-value medians are padded
// to eight values with two smallest and two largest values, which leaves their middle two at
// the network's middle places. Compiled for SSE4.1 and called only when the processor has it.
#include <immintrin.h>

#include <climits>

#include "sdk/kernels/demosaic_ahd_paths.h"
#include "sdk/kernels/demosaic_ahd_refine.h"

namespace {

struct Sse41Median {
    template <typename T, int kRed>
    static AhdMedians of(const T* const n[8])
    {
        constexpr int kBlue = 2 - kRed;
        __m128i v[8];
        for (int k = 0; k < 8; ++k) {
            const int32_t r = n[k][kRed], g = n[k][1], b = n[k][kBlue];
            const bool orthogonal = k == 1 || k == 3 || k == 4 || k == 6;
            // Diagonal neighbours pad the four-value medians: two below, two above everything.
            const int32_t pad = k < 4 ? INT_MIN : INT_MAX;
            v[k] = orthogonal ? _mm_setr_epi32(r - g, b - g, g - b, g - r) : _mm_setr_epi32(r - g, b - g, pad, pad);
        }
        auto sort2 = [&](int a, int b) {
            const __m128i lo = _mm_min_epi32(v[a], v[b]);
            v[b] = _mm_max_epi32(v[a], v[b]);
            v[a] = lo;
        };
        sort2(0, 1), sort2(2, 3), sort2(4, 5), sort2(6, 7), sort2(0, 2), sort2(1, 3), sort2(4, 6), sort2(5, 7);
        sort2(1, 2), sort2(5, 6), sort2(0, 4), sort2(1, 5), sort2(2, 6), sort2(3, 7), sort2(2, 4), sort2(3, 5);
        sort2(1, 2), sort2(3, 4), sort2(5, 6);
        // The middle two's sum halved toward zero.
        const __m128i sum = _mm_add_epi32(v[3], v[4]);
        const __m128i half = _mm_srai_epi32(_mm_add_epi32(sum, _mm_srli_epi32(sum, 31)), 1);
        alignas(16) int32_t out[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(out), half);
        return {out[0], out[1], out[2], out[3]};
    }
};

}  // namespace

namespace demosaicsimd {

void AhdRefineSse41_8(bool bgr, uint8_t* output, size_t stride, int width, int height, bool topDown, int spp,
                      int32_t maxSample)
{
    if (bgr)
        ahdRefineRows<Sse41Median, uint8_t, 2>(output, stride, width, height, topDown, spp, maxSample);
    else
        ahdRefineRows<Sse41Median, uint8_t, 0>(output, stride, width, height, topDown, spp, maxSample);
}

void AhdRefineSse41_16(bool bgr, uint16_t* output, size_t stride, int width, int height, bool topDown, int spp,
                       int32_t maxSample)
{
    if (bgr)
        ahdRefineRows<Sse41Median, uint16_t, 2>(output, stride, width, height, topDown, spp, maxSample);
    else
        ahdRefineRows<Sse41Median, uint16_t, 0>(output, stride, width, height, topDown, spp, maxSample);
}

}  // namespace demosaicsimd
