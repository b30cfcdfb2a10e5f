// Host sharpening of finished frames: an unsharp mask with the library's own separable Gaussian
// blur, for 8-bit and 16-bit samples, one channel (grey output) or the three colour samples of
// each pixel; a fourth sample and the row padding are never touched.
#include <algorithm>
#include <cmath>

#include "sdk/kernels/gauss_blur.h"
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

// Horizontal pass over one row of `width` pixels of `spp` samples, widened to float in `in`: each
// sample of a pixel is blurred with the same sample of its neighbours; the taps outside the row
// are left out and the remaining weights renormalised. Output: weighted sum plus 0.5, truncated,
// kept as a whole-number float.
void blurRow(const float* in, float* out, int width, int spp, const float* w, int r)
{
    auto edge = [&](int x) {
        const int lo = std::max(0, x - r), hi = std::min(width - 1, x + r);
        float weight = 0;
        for (int k = lo; k <= hi; ++k)
            weight += w[k - x + r];
        for (int s = 0; s < spp; ++s) {
            float sum = 0;
            for (int k = lo; k <= hi; ++k)
                sum += w[k - x + r] * in[k * spp + s];
            out[x * spp + s] = static_cast<float>(static_cast<uint16_t>(sum / weight + 0.5f));
        }
    };
    const int first = std::min(r, width), last = std::max(first, width - r);
    for (int x = 0; x < first; ++x)
        edge(x);
    // The interior: every tap inside, weights summing to 1.
    const size_t begin = static_cast<size_t>(first) * spp, end = static_cast<size_t>(last) * spp;
    if (end > begin)
        GaussRowRun(in + begin, out + begin, end - begin, spp, w, r);
    for (int x = last; x < width; ++x)
        edge(x);
}

// Vertical pass for row y into `out`: the horizontal rows within the radius (rowOf gives row k),
// weights renormalised at the edges.
template <typename RowOf>
void blurColumnRow(RowOf rowOf, uint16_t* out, size_t samples, int y, int height, const float* w, int r)
{
    const int lo = std::max(0, y - r), hi = std::min(height - 1, y + r);
    float weight = 0;
    for (int k = lo; k <= hi; ++k)
        weight += w[k - y + r];
    const float scale = 1.0f / weight;
    const float* rows[21];
    for (int k = lo; k <= hi; ++k)
        rows[k - lo] = rowOf(k);
    GaussColumnRun(rows, w + (lo - y + r), hi - lo + 1, scale, out, samples);
}

}  // namespace

template <typename T>
void PL_UnsharpMask(T* frame, int width, int height, int spp, int channels, size_t stride, int radius, int amount,
                    uint32_t threshold, uint32_t maxValue, std::vector<float>& work, std::vector<uint16_t>& blur)
{
    if (!frame || width <= 0 || height <= 0 || amount == 0 || radius < 1 || radius > 10)
        return;
    // The horizontal rows live in a ring of 2 radius + 1 rows, made just before the vertical pass
    // first needs them: row k is blurred while frame row k is still unsharpened (k > y), so the
    // frame is sharpened in place with buffers of a few rows, not of the frame. The rows are kept
    // as floats holding the 16-bit whole numbers of the pass, so the vertical pass reads them as
    // they are.
    const int taps = 2 * radius + 1;
    const size_t samples = static_cast<size_t>(width) * spp;
    // The widened frame row, then the ring.
    if (work.size() < samples * (taps + 1))
        work.resize(samples * (taps + 1));
    if (blur.size() < samples)
        blur.resize(samples);
    float w[21];
    GaussKernel(w, taps);
    float* const widened = work.data();
    auto rowOf = [&](int k) { return work.data() + samples * static_cast<size_t>(1 + k % taps); };
    int next = 0;
    for (int y = 0; y < height; ++y) {
        // Every sample of a pixel is blurred (a fourth one only into our own buffers); the mix
        // below takes the channels it sharpens.
        for (const int last = std::min(height - 1, y + radius); next <= last; ++next) {
            if constexpr (sizeof(T) == 1)
                WidenRun8(frame + next * stride, widened, samples);
            else
                WidenRun16(frame + next * stride, widened, samples);
            blurRow(widened, rowOf(next), width, spp, w, radius);
        }
        uint16_t* b = blur.data();
        blurColumnRow(rowOf, b, samples, y, height, w, radius);
        T* row = frame + y * stride;
        if (channels == spp) {
            // Every sample of the row is sharpened: one run.
            if constexpr (sizeof(T) == 1)
                UnsharpMixRun8(row, b, samples, amount, threshold);
            else
                UnsharpMixRun16(row, b, samples, amount, threshold, maxValue);
            continue;
        }
        for (int x = 0; x < width; ++x)
            for (int ch = 0; ch < channels; ++ch) {
                const size_t i = static_cast<size_t>(x) * spp + ch;
                const int o = row[i], d = o - b[i];
                const bool push = threshold ? static_cast<uint32_t>(d < 0 ? -d : d) > threshold : d != 0;
                const int r = push ? o + ((amount * d) >> 7) : o;
                row[i] = static_cast<T>(std::clamp(r, 0, static_cast<int>(maxValue)));
            }
    }
}

template void PL_UnsharpMask<uint8_t>(uint8_t*, int, int, int, int, size_t, int, int, uint32_t, uint32_t,
                                      std::vector<float>&, std::vector<uint16_t>&);
template void PL_UnsharpMask<uint16_t>(uint16_t*, int, int, int, int, size_t, int, int, uint32_t, uint32_t,
                                       std::vector<float>&, std::vector<uint16_t>&);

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
    const uint32_t threshold = sizeof(T) == 1 ? (c->sharpenThreshold.load() & 0xFF) : (c->sharpenThreshold.load() & 0xFFFF);
    const uint32_t maxValue = sizeof(T) == 1 ? 255u : (1u << std::clamp<int>(c->outBits, 1, 16)) - 1;
    PL_UnsharpMask<T>(frame, width, height, spp, channels, stride, static_cast<int>(c->sharpenRadius.load()), amount,
                      threshold, maxValue, c->sharpenWork, c->sharpenBlur);
}

template void Sharpen<uint8_t>(PlContext*, uint8_t*, int, int);
template void Sharpen<uint16_t>(PlContext*, uint16_t*, int, int);

}  // namespace plstage
