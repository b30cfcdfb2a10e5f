// Unsharp-mask sharpening: the blur weights, the push from the blur with its amount, threshold
// and clamps in 8 and 16 bits, and the samples it must leave alone (a fourth sample, padding).
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include <cmath>
#include <vector>

#include "sdk/pipeline/pl_stages.h"
#include "tests/pipeline/pl_fixture.h"

namespace {

TEST(Sharpen, BlurWeights)
{
    float w[21];
    GaussKernel(w, 3);
    EXPECT_EQ(w[0], 0.25f);
    EXPECT_EQ(w[1], 0.5f);
    GaussKernel(w, 7);
    EXPECT_FLOAT_EQ(w[3], 0.28125f);
    EXPECT_FLOAT_EQ(w[0], 0.03125f);
    GaussKernel(w, 9);  // sigma 1.7
    EXPECT_NEAR(w[4] / w[3], std::exp(1.0 / (2 * 1.7 * 1.7)), 1e-5);
    float sum = 0;
    for (int i = 0; i < 9; ++i)
        sum += w[i];
    EXPECT_NEAR(sum, 1.0f, 1e-6);
}

// A 5 x 5 grey frame, zero but for one sample of value v in the middle, radius 1: the blur there
// is v / 4 (0.5 x 0.5), next to it v / 8.
std::vector<uint8_t> dot(uint8_t v)
{
    std::vector<uint8_t> f(8 * 5, 0);  // rows padded to 8 bytes
    f[2 * 8 + 2] = v;
    return f;
}

TEST(Sharpen, PushFromTheBlur)
{
    std::vector<float> work;
    std::vector<uint16_t> blur;
    struct Case {
        uint8_t v;
        int amount;
        uint32_t threshold;
        uint8_t centre, beside;
    };
    // strength 100 (A 128): r = o + d (80 over a blur of 20 gives 140); strength 500 (A 640) clamps at 255 and at 0;
    // threshold 10 leaves a difference of exactly 10 alone.
    for (const Case c : {Case{80, 128, 0, 140, 0}, Case{200, 640, 0, 255, 0}, Case{40, 128, 0, 70, 0},
                         Case{40, 128, 29, 70, 0}, Case{40, 128, 30, 40, 0}, Case{80, 1, 0, 80, 0}}) {
        std::vector<uint8_t> f = dot(c.v);
        PL_UnsharpMask<uint8_t>(f.data(), 5, 5, 1, 1, 8, 1, c.amount, c.threshold, 255, work, blur);
        EXPECT_EQ(f[2 * 8 + 2], c.centre) << int(c.v) << " " << c.amount << " " << c.threshold;
        EXPECT_EQ(f[2 * 8 + 1], c.beside);
        for (int y = 0; y < 5; ++y)
            for (int x = 5; x < 8; ++x)
                EXPECT_EQ(f[y * 8 + x], 0) << "padding";
    }
    // A flat frame stays as it is.
    std::vector<uint8_t> flat(8 * 5, 90);
    PL_UnsharpMask<uint8_t>(flat.data(), 5, 5, 1, 1, 8, 2, 640, 0, 255, work, blur);
    EXPECT_EQ(flat, std::vector<uint8_t>(8 * 5, 90));
}

// The definition, written out over whole frames: a horizontal pass of the original frame, a
// vertical pass of that, then the mix (taps outside the frame left out, weights renormalised).
std::vector<uint8_t> ReferenceSharpen(std::vector<uint8_t> f, int w, int h, int spp, size_t stride, int r, int amount)
{
    float k[21];
    GaussKernel(k, 2 * r + 1);
    auto pass = [&](auto at, int len, int i) {
        float sum = 0, weight = 0;
        for (int t = std::max(0, i - r); t <= std::min(len - 1, i + r); ++t) {
            sum += k[t - i + r] * at(t);
            weight += k[t - i + r];
        }
        return std::make_pair(sum, weight);
    };
    std::vector<uint16_t> hor(stride * h), ver(stride * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int s = 0; s < spp; ++s) {
                auto [sum, weight] = pass([&](int t) { return static_cast<float>(f[y * stride + t * spp + s]); }, w, x);
                const bool inside = x >= r && x < w - r;
                hor[y * stride + x * spp + s] = static_cast<uint16_t>((inside ? sum : sum / weight) + 0.5f);
            }
    for (int y = 0; y < h; ++y)
        for (size_t i = 0; i < size_t(w) * spp; ++i) {
            float sum = 0, weight = 0;
            for (int t = std::max(0, y - r); t <= std::min(h - 1, y + r); ++t)
                weight += k[t - y + r];
            for (int t = std::max(0, y - r); t <= std::min(h - 1, y + r); ++t)
                sum += k[t - y + r] * static_cast<float>(hor[t * stride + i]);
            ver[y * stride + i] = static_cast<uint16_t>(sum * (1.0f / weight) + 0.5f);
        }
    for (int y = 0; y < h; ++y)
        for (size_t i = 0; i < size_t(w) * spp; ++i) {
            uint8_t& o = f[y * stride + i];
            const int d = o - ver[y * stride + i];
            o = static_cast<uint8_t>(std::clamp(d ? o + ((amount * d) >> 7) : int(o), 0, 255));
        }
    return f;
}

TEST(Sharpen, WholeFramesMatchTheTwoPassDefinition)
{
    std::vector<float> work;
    std::vector<uint16_t> blur;
    uint32_t seed = 3;
    for (int r : {1, 3, 10})
        for (auto [w, h] : {std::pair{37, 23}, std::pair{64, 4}, std::pair{3, 30}})
            for (int spp : {1, 3}) {
                const size_t stride = (size_t(w) * spp + 3) & ~size_t{3};
                std::vector<uint8_t> f(stride * h);
                for (auto& v : f) {
                    seed = seed * 1664525u + 1013904223u;
                    v = static_cast<uint8_t>(seed >> 24);
                }
                const auto want = ReferenceSharpen(f, w, h, spp, stride, r, 200);
                PL_UnsharpMask<uint8_t>(f.data(), w, h, spp, spp, stride, r, 200, 0, 255, work, blur);
                for (int y = 0; y < h; ++y)
                    for (size_t i = 0; i < size_t(w) * spp; ++i)
                        ASSERT_EQ(f[y * stride + i], want[y * stride + i])
                            << "r " << r << ", " << w << " x " << h << " x " << spp << " at row " << y << ", sample " << i;
            }
}

TEST(Sharpen, SixteenBitsAndTheFourthSample)
{
    std::vector<float> work;
    std::vector<uint16_t> blur;
    // 4 samples a pixel, 12-bit: the colour samples are pushed and clamped to 4095, the fourth
    // sample keeps its value.
    const int w = 5, h = 5, spp = 4;
    std::vector<uint16_t> f(w * h * spp, 0);
    for (int i = 0; i < w * h; ++i)
        f[i * spp + 3] = 0x0777;
    for (int ch = 0; ch < 3; ++ch)
        f[(2 * w + 2) * spp + ch] = 4000;
    PL_UnsharpMask<uint16_t>(f.data(), w, h, spp, 3, w * spp, 1, 640, 0, 4095, work, blur);
    for (int ch = 0; ch < 3; ++ch)
        EXPECT_EQ(f[(2 * w + 2) * spp + ch], 4095);
    for (int i = 0; i < w * h; ++i)
        EXPECT_EQ(f[i * spp + 3], 0x0777);
}

TEST(Sharpen, StageReadsStrengthRadiusAndThreshold)
{
    ModelRecord model = MakeModel(FLAG_MONO);
    PlCreateParams p = MakeParams(&model, 5, 5);
    p.outputFormat = 3;  // one grey sample a pixel
    PlPtr c(PL_New(&p));
    ASSERT_TRUE(c);
    ASSERT_EQ(c->bytesPerPixel, 1);
    c->sharpenRadius = 1;
    std::vector<uint8_t> f = dot(80);
    plstage::Sharpen<uint8_t>(c.get(), f.data(), 5, 5);
    EXPECT_EQ(f[2 * 8 + 2], 80) << "strength 0: nothing";
    c->framePlFlags = 100u << PLF_USM_SHIFT;
    plstage::Sharpen<uint8_t>(c.get(), f.data(), 5, 5);
    EXPECT_EQ(f[2 * 8 + 2], 140);
    c->sharpenThreshold = 0x100 | 60;  // the low 8 bits count: a difference of 60 is not above
    f = dot(80);
    plstage::Sharpen<uint8_t>(c.get(), f.data(), 5, 5);
    EXPECT_EQ(f[2 * 8 + 2], 80);
}

}  // namespace
