/*
 * Draws numbered test frames from a fixed picture and reads the number back out of a frame. The
 * constructor fills base_ once, and both render and meanColour read from it. For each frame render
 * rebuilds lut_, copies the scrolled and optionally flipped rows through those tables, then draws
 * the disc and the number stamp over them and measures the finished output. Because lut_ is
 * rewritten on each call, two threads must not render from one Scene at the same time.
 */
#include "quendelnet/netcam/scene.h"

#include "quendelnet/frame_layout.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace qn {

namespace {

// Luminance weights in 1/256: 0.299, 0.587, 0.114.
constexpr int kYr = 77, kYg = 150, kYb = 29;
// The base picture carries a warm cast, so automatic white balance has something to do.
constexpr double kCastRed = 1.15, kCastBlue = 0.85;

// Clamping comes before the rounding, so the largest sum is 255.5, which still truncates to 255
// and cannot wrap.
uint8_t clampByte(double v) { return uint8_t(std::clamp(v, 0.0, 255.0) + 0.5); }

enum { kPlain, kMono, kSaturated };

// n pixels from s (moving step bytes a pixel) through the tone tables into d.
template <int Mode>
void shade(const uint8_t* s, int step, int n, uint8_t* d, const uint8_t* lb, const uint8_t* lg, const uint8_t* lr,
           int sat)
{
    // The mode is a template argument, so its test is settled at compile time and not repeated per
    // pixel. A negative step walks the source row right to left while d still advances.
    for (int i = 0; i < n; ++i, s += step, d += 3) {
        int b = lb[s[0]], g = lg[s[1]], r = lr[s[2]];
        if constexpr (Mode == kMono) {
            // The three weights add up to 256, so equal channels keep their value: white stays
            // 255.
            b = g = r = (kYr * r + kYg * g + kYb * b) >> 8;
        } else if constexpr (Mode == kSaturated) {
            const int yy = (kYr * r + kYg * g + kYb * b) >> 8;
            // Moves each channel away from or towards the luminance, with 128 as a factor of one.
            // For b = g = 100, r = 200 the luminance is 130; sat 64 then gives r = 165 and b = g =
            // 115.
            b = std::clamp(yy + (((b - yy) * sat) >> 7), 0, 255);
            g = std::clamp(yy + (((g - yy) * sat) >> 7), 0, 255);
            r = std::clamp(yy + (((r - yy) * sat) >> 7), 0, 255);
        }
        d[0] = uint8_t(b);
        d[1] = uint8_t(g);
        d[2] = uint8_t(r);
    }
}

void shadeRun(int mode, const uint8_t* s, int step, int n, uint8_t* d, const uint8_t* lb, const uint8_t* lg,
              const uint8_t* lr, int sat)
{
    switch (mode) {
    case kMono: shade<kMono>(s, step, n, d, lb, lg, lr, sat); break;
    case kSaturated: shade<kSaturated>(s, step, n, d, lb, lg, lr, sat); break;
    default: shade<kPlain>(s, step, n, d, lb, lg, lr, sat); break;
    }
}

}  // namespace

// Sizes below 8 are raised to 8, which keeps w_ - 1 in the ramp above zero and gives render's
// sampling grid at least one point.
Scene::Scene(int width, int height)
    : w_(std::max(width, 8)), h_(std::max(height, 8)), stride_(bgrStride(w_)),
      base_(size_t(w_) * size_t(h_) * 3)
{
    // Colour bars (75 %) over the upper three fifths, a grey ramp with a grid below.
    static const uint8_t bars[8][3] = {{191, 191, 191}, {0, 191, 191}, {191, 191, 0}, {0, 191, 0},
                                       {191, 0, 191},   {0, 0, 191},   {191, 0, 0},   {16, 16, 16}};
    const int split = h_ * 3 / 5;
    for (int y = 0; y < h_; ++y) {
        uint8_t* row = base_.data() + size_t(y) * size_t(w_) * 3;
        for (int x = 0; x < w_; ++x) {
            double b, g, r;
            if (y < split) {
                const uint8_t* c = bars[x * 8 / w_];
                b = c[0], g = c[1], r = c[2];
            } else {
                double v = 24.0 + 200.0 * x / (w_ - 1);
                // Grid lines every 32 pixels stand out from the ramp, which ends at 224.
                if (x % 32 == 0 || (y - split) % 32 == 0)
                    v = 232.0;
                b = g = r = v;
            }
            row[3 * x + 0] = clampByte(b * kCastBlue);
            row[3 * x + 1] = clampByte(g);
            // The clamp matters here: a grid line gives 232 * 1.15 = 266.8, which is stored as
            // 255.
            row[3 * x + 2] = clampByte(r * kCastRed);
        }
    }
}

void Scene::buildLuts(const RenderParams& p)
{
    const double factor[3] = {p.exposureGain * p.blue, p.exposureGain * p.green, p.exposureGain * p.red};
    const double k = 1.0 + p.contrast / 100.0;
    const double invGamma = 100.0 / std::clamp(p.gamma, 1, 1000);
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v) {
            double x = v / 255.0 * factor[c];
            // Contrast pivots on mid-grey, so -100 flattens every input to 0.5 plus brightness,
            // which counts in steps of 1/255.
            x = (x - 0.5) * k + 0.5 + p.brightness / 255.0;
            // Must precede pow: a negative base with a fractional exponent would give NaN.
            x = std::clamp(x, 0.0, 1.0);
            lut_[c][v] = clampByte(255.0 * std::pow(x, invGamma));
        }
}

// The caller provides stride_ * h_ bytes in out; padding bytes at the row ends are left untouched.
int Scene::render(const RenderParams& p, uint32_t n, uint8_t* out)
{
    buildLuts(p);
    const uint8_t* lb = lut_[0].data();
    const uint8_t* lg = lut_[1].data();
    const uint8_t* lr = lut_[2].data();
    const int shift = int((n * 2u) % uint32_t(w_));
    // Mono takes precedence over saturation, and a saturation of 128 skips the luminance
    // arithmetic altogether.
    const int mode = p.mono ? kMono : (p.saturation != 128 ? kSaturated : kPlain);
    for (int y = 0; y < h_; ++y) {
        const int sy = p.vflip ? h_ - 1 - y : y;
        const uint8_t* src = base_.data() + size_t(sy) * size_t(w_) * 3;
        uint8_t* dst = out + size_t(stride_) * size_t(h_ - 1 - y);
        // The scrolled row in two runs without wrapping: forwards from the shift, or, flipped,
        // backwards from the pixel before it.
        if (!p.hflip) {
            const int first = w_ - shift;
            shadeRun(mode, src + 3 * shift, 3, first, dst, lb, lg, lr, p.saturation);
            shadeRun(mode, src, 3, shift, dst + 3 * first, lb, lg, lr, p.saturation);
        } else {
            // With w_ = 640 and shift 20, start is 19: the first run reads columns 19 down to 0,
            // the second 639 down to 20, the exact mirror of the unflipped row. With shift 0 the
            // first run covers the whole row and the second is empty.
            const int start = (w_ - 1 + shift) % w_;
            const int first = start + 1;
            shadeRun(mode, src + 3 * start, -3, first, dst, lb, lg, lr, p.saturation);
            shadeRun(mode, src + 3 * (w_ - 1), -3, w_ - first, dst + 3 * first, lb, lg, lr, p.saturation);
        }
    }

    // The bright disc, on a figure of eight that takes 256 frames.
    const double t = (n % 256u) * (2.0 * std::numbers::pi / 256.0);
    const int radius = std::max(4, h_ / 12);
    // The swing stops a radius and a pixel short of the edges. In very small pictures that margin
    // can turn negative, so the drawing loops below clip rows and columns themselves.
    const int cx = int(w_ / 2 + (w_ / 2 - radius - 1) * std::sin(t));
    const int cy = int(h_ / 2 + (h_ / 2 - radius - 1) * std::sin(2 * t) * 0.8);
    // One entry of the green table serves all three channels, so the disc follows exposure,
    // contrast and gamma but stays grey under any red or blue gain. It is placed in output
    // coordinates, so the flips do not move it.
    const uint8_t disc = lg[240];
    for (int dy = -radius; dy <= radius; ++dy) {
        const int y = cy + dy;
        if (y < 0 || y >= h_)
            continue;
        const int half = int(std::sqrt(double(radius * radius - dy * dy)));
        uint8_t* dst = out + size_t(stride_) * size_t(h_ - 1 - y);
        for (int x = std::max(0, cx - half); x <= std::min(w_ - 1, cx + half); ++x)
            dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = disc;
    }

    // The frame number, never flipped, in the top-left corner.
    const int bits = std::min(kStampBits, w_ / kStampBlock);
    // Drawn after the disc, so the disc can never cover the number. A picture narrower than 256
    // pixels loses the high bits.
    for (int y = 0; y < std::min(kStampBlock, h_); ++y) {
        uint8_t* dst = out + size_t(stride_) * size_t(h_ - 1 - y);
        for (int bit = 0; bit < bits; ++bit)
            std::memset(dst + 3 * bit * kStampBlock, (n >> bit) & 1u ? 255 : 0, 3 * kStampBlock);
    }

    // Mean luminance on a grid of every 8th pixel of every 8th row.
    uint64_t sum = 0, count = 0;
    // Samples the finished output, disc and stamp included; y counts rows in memory, from the
    // bottom of the picture.
    for (int y = 4; y < h_; y += 8) {
        const uint8_t* row = out + size_t(stride_) * size_t(y);
        for (int x = 4; x < w_; x += 8) {
            sum += (kYb * row[3 * x] + kYg * row[3 * x + 1] + kYr * row[3 * x + 2]) >> 8;
            ++count;
        }
    }
    return count ? int(sum / count) : 0;
}

std::array<double, 3> Scene::meanColour(int left, int top, int right, int bottom) const
{
    left = std::clamp(left, 0, w_);
    // Using left as the lower bound turns an inverted rectangle into an empty one, for which the
    // result is three zeros, and keeps std::clamp's bounds in order.
    right = std::clamp(right, left, w_);
    top = std::clamp(top, 0, h_);
    bottom = std::clamp(bottom, top, h_);
    std::array<double, 3> sum {0, 0, 0};
    uint64_t count = 0;
    // Every second pixel of every second row is enough for a mean. Scroll, flips, tone tables and
    // disc play no part in it.
    for (int y = top; y < bottom; y += 2)
        for (int x = left; x < right; x += 2) {
            const uint8_t* s = base_.data() + (size_t(y) * size_t(w_) + size_t(x)) * 3;
            sum[0] += s[0], sum[1] += s[1], sum[2] += s[2];
            ++count;
        }
    if (count)
        for (double& v : sum)
            v /= double(count);
    return sum;
}

uint32_t readFrameNumber(const uint8_t* frame, int width, int height)
{
    // 0 is also a valid frame number, so callers cannot tell a refused frame from frame 0 by the
    // result alone.
    if (!frame || width < Scene::kMinWidth || height < Scene::kStampBlock)
        return 0;
    // Samples the centre of each block, picture row 4 and column 8 * bit + 4, well away from block
    // edges; with the threshold at mid-scale, moderate changes to the pixel values do not alter
    // the number.
    const uint8_t* row = frame + size_t(bgrStride(width)) * size_t(height - 1 - Scene::kStampBlock / 2);
    uint32_t n = 0;
    for (int bit = 0; bit < Scene::kStampBits; ++bit)
        if (row[3 * (bit * Scene::kStampBlock + Scene::kStampBlock / 2) + 1] > 127)
            n |= 1u << bit;
    return n;
}

}  // namespace qn
