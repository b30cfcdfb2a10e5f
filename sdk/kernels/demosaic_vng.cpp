// The gradient-based demosaic (method 1): threshold-based interpolation with a variable number of
// gradients, in integer arithmetic. Every value it reads is a raw sample, so each interior pixel
// stands alone; one template serves both sample sizes, the site kind (green or not) is a
// template argument so the inner loop carries no per-pixel decision about it. The interior has
// 128-bit and 256-bit forms (demosaic_vng_simd_impl.h), taken on the path chosen at start-up.
#include "sdk/kernels/demosaic_common.h"
#include "sdk/kernels/demosaic_methods.h"
#include "sdk/kernels/demosaic_vng_paths.h"
#include "sdk/kernels/demosaic_vng_terms.h"

#include <algorithm>

namespace {

using namespace demosaicdetail;

// One interior pixel. p points at its raw sample, w is the raw row length; px at its output
// pixel. own: its channel; other1 / other2: the channels of the two missing colours, in the
// order (G, X) at a red or blue site and (H, V) at a green site.
template <typename T, bool Green>
inline void vngPixel(const T* p, ptrdiff_t w, T* px, int own, int other1, int other2, int32_t maxSample)
{
    auto s = [p, w](int i, int j) -> int32_t { return p[j * w + i]; };
    const int32_t s0 = s(0, 0);
    int32_t g[8], m0[8], m1[8], m2[8];
    vngTerms<Green>(s, g, m0, m1, m2);
    int32_t lo = g[0], hi = g[0];
    for (int k = 1; k < 8; ++k) {
        lo = std::min(lo, g[k]);
        hi = std::max(hi, g[k]);
    }
    const int32_t threshold = lo + (hi >> 1);

    int32_t n = 0, sum0 = 0, sum1 = 0, sum2 = 0;
    for (int k = 0; k < 8; ++k) {
        const int32_t keep = g[k] <= threshold ? 1 : 0;
        n += keep;
        sum0 += keep * m0[k];
        sum1 += keep * m1[k];
        sum2 += keep * m2[k];
    }
    px[own] = static_cast<T>(std::min(s0, maxSample));
    px[other1] = static_cast<T>(clampTo(s0 + (sum1 - sum0) / n, maxSample));
    px[other2] = static_cast<T>(clampTo(s0 + (sum2 - sum0) / n, maxSample));
}

void vectorInterior(SimdPath path, const uint8_t* raw, uint8_t* output, size_t stride, int width, int height,
                    int spp, bool topDown, int32_t maxSample, const uint8_t (*table)[2])
{
    (path == SimdPath::Avx2 ? demosaicsimd::VngInteriorAvx2_8 : demosaicsimd::VngInteriorSse41_8)(
        raw, output, stride, width, height, spp, topDown, maxSample, table);
}

void vectorInterior(SimdPath path, const uint16_t* raw, uint16_t* output, size_t stride, int width, int height,
                    int spp, bool topDown, int32_t maxSample, const uint8_t (*table)[2])
{
    (path == SimdPath::Avx2 ? demosaicsimd::VngInteriorAvx2_16 : demosaicsimd::VngInteriorSse41_16)(
        raw, output, stride, width, height, spp, topDown, maxSample, table);
}

template <typename T>
void demosaicVng(int pattern, const uint8_t channels[4][2][2], int width, int height, const T* raw, T* output,
                 int bits, int samplesPerPixel, bool topDown, SimdPath path)
{
    if (!argumentsValid(pattern, width, height, samplesPerPixel, raw, output))
        return;
    runBorderFill(pattern, channels, raw, output, width, height, bits, samplesPerPixel, topDown);
    if (width < 5 || height < 5)
        return;
    const int32_t maxSample = maxSampleOf<T>(bits);
    const size_t stride = strideOf<T>(width, samplesPerPixel);
    // The vector forms take Bayer tables; the plain loop below also serves any other table.
    if (path != SimdPath::Plain && bayerTable(channels[pattern])) {
        vectorInterior(path, raw, output, stride, width, height, samplesPerPixel, topDown, maxSample,
                       channels[pattern]);
        return;
    }
    const ptrdiff_t w = width;
    const uint8_t(*table)[2] = channels[pattern];
    for (int y = 2; y < height - 2; ++y) {
        const T* rawRow = raw + static_cast<size_t>(y) * width;
        T* outRow = outputRow(output, stride, y, height, topDown);
        // The two site kinds of this row, by column parity.
        for (int parity = 0; parity < 2; ++parity) {
            const int x0 = 2 + parity;
            const int own = table[x0 & 1][y & 1];
            if (own > 2)
                continue;  // not a Bayer table
            if (own == 1) {
                const int h = table[(x0 + 1) & 1][y & 1];
                if (h > 2 || h == 1)
                    continue;
                for (int x = x0; x < width - 2; x += 2)
                    vngPixel<T, true>(rawRow + x, w, outRow + static_cast<size_t>(x) * samplesPerPixel, 1, h, 2 - h,
                                      maxSample);
            } else {
                for (int x = x0; x < width - 2; x += 2)
                    vngPixel<T, false>(rawRow + x, w, outRow + static_cast<size_t>(x) * samplesPerPixel, own, 1,
                                       2 - own, maxSample);
            }
        }
    }
}

}  // namespace

void DemosaicVngOnPath8(SimdPath path, int pattern, const uint8_t channels[4][2][2], int width, int height,
                        const uint8_t* raw, uint8_t* output, int bits, int samplesPerPixel, bool topDown)
{
    demosaicVng(pattern, channels, width, height, raw, output, bits, samplesPerPixel, topDown, path);
}

void DemosaicVngOnPath16(SimdPath path, int pattern, const uint8_t channels[4][2][2], int width, int height,
                         const uint16_t* raw, uint16_t* output, int bits, int samplesPerPixel, bool topDown)
{
    demosaicVng(pattern, channels, width, height, raw, output, bits, samplesPerPixel, topDown, path);
}

void DemosaicQuotientsOnPath(SimdPath path, const int32_t* num, const int32_t* den, int32_t* quotient, size_t count)
{
    if (path == SimdPath::Avx2)
        demosaicsimd::QuotientsAvx2(num, den, quotient, count);
    else if (path == SimdPath::Sse41)
        demosaicsimd::QuotientsSse41(num, den, quotient, count);
    else
        for (size_t i = 0; i < count; ++i)
            quotient[i] = num[i] / den[i];
}
