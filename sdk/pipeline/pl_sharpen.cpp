// Host sharpening of finished frames: an unsharp mask with the library's own separable Gaussian
// blur, for 8-bit and 16-bit samples, one channel (grey output) or the three colour samples of
// each pixel; a fourth sample and the row padding are never touched.
#include <algorithm>
#include <cmath>

#include "sdk/pipeline/pipeline.h"
#include "sdk/pipeline/pl_stages.h"

void GaussKernel(float* weights, int n)
{
    static const float kFixed[4][7] = {{1},
                                       {0.25f, 0.5f, 0.25f},
                                       {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f},
                                       {0.03125f, 0.109375f, 0.21875f, 0.28125f, 0.21875f, 0.109375f, 0.03125f}};
    if (n <= 7) {
        std::copy(kFixed[n / 2], kFixed[n / 2] + n, weights);
    } else {
        const double sigma = ((n - 1) * 0.5 - 1) * 0.3 + 0.8;
        for (int i = 0; i < n; ++i) {
            const double d = i - (n - 1) / 2.0;
            weights[i] = static_cast<float>(std::exp(-d * d / (2 * sigma * sigma)));
        }
    }
    float sum = 0;
    for (int i = 0; i < n; ++i)
        sum += weights[i];
    for (int i = 0; i < n; ++i)
        weights[i] /= sum;
}

namespace {

// One pass of the blur along a line of `count` samples `step` apart: each output is the weighted
// sum of the taps inside the line over the sum of their weights, plus 0.5, truncated.
template <typename In>
void blurLine(const In* in, uint16_t* out, int count, ptrdiff_t step, const float* w, int r)
{
    for (int i = 0; i < count; ++i) {
        const int lo = std::max(0, i - r), hi = std::min(count - 1, i + r);
        float sum = 0, weight = 0;
        for (int k = lo; k <= hi; ++k) {
            const float tap = w[k - i + r];
            sum += tap * static_cast<float>(in[k * step]);
            weight += tap;
        }
        out[i * step] = static_cast<uint16_t>(sum / weight + 0.5f);
    }
}

}  // namespace

template <typename T>
void PL_UnsharpMask(T* frame, int width, int height, int spp, int channels, size_t stride, int radius, int amount,
                    uint32_t threshold, uint32_t maxValue, std::vector<uint16_t>& work, std::vector<uint16_t>& blur)
{
    if (!frame || width <= 0 || height <= 0 || amount == 0 || radius < 1 || radius > 10)
        return;
    const size_t size = stride * static_cast<size_t>(height);
    if (work.size() < size)
        work.resize(size);
    if (blur.size() < size)
        blur.resize(size);
    float w[21];
    GaussKernel(w, 2 * radius + 1);
    for (int ch = 0; ch < channels; ++ch) {
        for (int y = 0; y < height; ++y)
            blurLine(frame + y * stride + ch, work.data() + y * stride + ch, width, spp, w, radius);
        for (int x = 0; x < width; ++x)
            blurLine(work.data() + static_cast<size_t>(x) * spp + ch, blur.data() + static_cast<size_t>(x) * spp + ch,
                     height, static_cast<ptrdiff_t>(stride), w, radius);
    }
    for (int y = 0; y < height; ++y) {
        T* row = frame + y * stride;
        const uint16_t* b = blur.data() + y * stride;
        for (int x = 0; x < width; ++x)
            for (int ch = 0; ch < channels; ++ch) {
                const size_t i = static_cast<size_t>(x) * spp + ch;
                const int o = row[i], d = o - b[i];
                const bool push = threshold ? static_cast<uint32_t>(std::abs(d)) > threshold : d != 0;
                if (push)
                    row[i] = static_cast<T>(std::clamp<int64_t>(o + ((int64_t{amount} * d) >> 7), 0, maxValue));
            }
    }
}

template void PL_UnsharpMask<uint8_t>(uint8_t*, int, int, int, int, size_t, int, int, uint32_t, uint32_t,
                                      std::vector<uint16_t>&, std::vector<uint16_t>&);
template void PL_UnsharpMask<uint16_t>(uint16_t*, int, int, int, int, size_t, int, int, uint32_t, uint32_t,
                                       std::vector<uint16_t>&, std::vector<uint16_t>&);

namespace plstage {

template <typename T>
void Sharpen(PlContext* c, T* frame, int width, int height)
{
    const uint32_t strength = (c->framePlFlags & PLF_USM_MASK) >> PLF_USM_SHIFT;
    const int amount = static_cast<int>(strength * 128 / 100);
    if (!strength || !amount)
        return;
    const int spp = std::max<int>(c->bytesPerPixel, 1);
    const int channels = c->outputFormat == 3 || c->outputFormat == 4 ? 1 : std::min(spp, 3);
    const size_t stride = sizeof(T) == 1 ? PL_Stride8(width, spp) : PL_Stride16(width, spp);
    const uint32_t threshold = sizeof(T) == 1 ? (c->sharpenThreshold & 0xFF) : (c->sharpenThreshold & 0xFFFF);
    const uint32_t maxValue = sizeof(T) == 1 ? 255u : (1u << std::clamp<int>(c->outBits, 1, 16)) - 1;
    PL_UnsharpMask<T>(frame, width, height, spp, channels, stride, static_cast<int>(c->sharpenRadius), amount,
                      threshold, maxValue, c->sharpenWork, c->sharpenBlur);
}

template void Sharpen<uint8_t>(PlContext*, uint8_t*, int, int);
template void Sharpen<uint16_t>(PlContext*, uint16_t*, int, int);

}  // namespace plstage
