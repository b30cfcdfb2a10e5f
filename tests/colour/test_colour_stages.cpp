// Per-pixel colour stages and the output geometry on small frames.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sdk/kernels/simd_path.h"
#include "sdk/pipeline/pipeline.h"
#include "sdk/pipeline/pl_colour.h"

namespace {

// A table set for 8-bit output built the way the context builds it.
PlToneSet MakeSet(int hue, int sat, int contrast, int brightness, int gamma, const double* model = nullptr)
{
    // A null model falls back to this identity, so coef then carries hue and saturation alone.
    static const double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    PlToneSet t;
    t.bits = 8;
    t.toneIdentity = contrast == 0 && gamma == 100 && brightness == 0;
    PL_HsbMatrix(hue, sat, t.hsb);
    PL_MatrixCoef(t.hsb, model ? model : kIdentity, t.coef);
    t.tone8.resize(256);
    CalcToneCurveLut8(t.tone8.data(), 8, contrast, brightness, gamma, nullptr);
    return t;
}

// Weighted copies of each 8-bit level, so a pixel's luma is three look-ups and two additions. The
// entries keep their fractions: white adds up to 76.245 + 149.685 + 29.07 = 255.
struct Luma {
    std::vector<double> r, g, b;
    Luma() : r(256), g(256), b(256)
    {
        for (int v = 0; v < 256; ++v) {
            r[v] = v * 0.299;
            g[v] = v * 0.587;
            b[v] = v * 0.114;
        }
    }
};

// The args borrow the three table pointers from l and copy no entries, so the Luma object must
// outlive them. bgr, bpp, simd and the mode flags keep their defaults until a test sets them.
PlColourArgs MakeArgs(const Luma& l, int hue, int sat, int contrast, int brightness, int gamma, bool matrix)
{
    PlColourArgs a;
    a.hue = hue;
    a.saturation = sat;
    a.contrast = contrast;
    a.brightness = brightness;
    a.gamma = gamma;
    a.matrixEnabled = matrix;
    a.lumaR = l.r.data();
    a.lumaG = l.g.data();
    a.lumaB = l.b.data();
    return a;
}

// Builds rows of the pipeline's own stride and fills them with 0xEE first, so the padding bytes
// keep that mark and a whole-vector comparison also catches writes past a row's end. Samples wrap
// modulo 256: with seed 250, byte 1 of row 0 is 263 - 256 = 7.
std::vector<uint8_t> Frame(int w, int h, int bpp, uint8_t seed)
{
    std::vector<uint8_t> f(PL_Stride8(w, bpp) * h, 0xEE);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * bpp; ++x)
            f[y * PL_Stride8(w, bpp) + x] = static_cast<uint8_t>(seed + x * 13 + y * 29);
    return f;
}

TEST(ColourStage, IdentitySettingsLeaveTheBandAlone)
{
    Luma l;
    const PlToneSet t = MakeSet(0, 128, 0, 0, 100);
    auto f = Frame(7, 3, 3, 5);
    const auto before = f;
    PL_ColorStage<uint8_t>(MakeArgs(l, 0, 128, 0, 0, 100, false), t, f.data(), 7, 3);
    EXPECT_EQ(f, before);
}

// The inputs are picked so that wrapping would show: 370 kept in eight bits would read 114, and
// -280 would read 232.
TEST(ColourStage, MatrixSaturatesInsteadOfWrapping)
{
    Luma l;
    // Red out = 2 R - 1.5 G; green out = G; blue out = B.
    const double model[9] = {2.0, -1.5, 0, 0, 1, 0, 0, 0, 1};
    const PlToneSet t = MakeSet(0, 128, 0, 0, 100, model);
    std::vector<uint8_t> px = {10, 200, 200, 0, 20, 200, 0, 0};  // BGR: b, g, r of two pixels (+ padding)
    PlColourArgs a = MakeArgs(l, 0, 128, 0, 0, 100, true);
    PL_ColorStage<uint8_t>(a, t, px.data(), 2, 1);
    EXPECT_EQ(px[2], 100);  // 2 x 200 - 1.5 x 200
    EXPECT_EQ(px[1], 200);
    // Second pixel: r = 200, g = 20 -> 370, clamped to 255.
    EXPECT_EQ(px[5], 255);
    std::vector<uint8_t> neg = {0, 200, 10, 0};
    PL_ColorStage<uint8_t>(a, t, neg.data(), 1, 1);
    EXPECT_EQ(neg[2], 0);  // 20 - 300 is negative
}

TEST(ColourStage, VectorMatrixEqualsThePlainLoop)
{
    // The kernel path has to be chosen before it is queried. On a processor without a vector path
    // both runs below would take the plain loop and the comparison would prove nothing, hence the
    // skip.
    UseProcessorKernelPaths();
    if (ChosenKernelPath() == SimdPath::Plain)
        GTEST_SKIP() << "no vector path on this processor";
    Luma l;
    // Large and negative coefficients: sums below zero and above the maximum both occur.
    const double model[9] = {2.7, -1.2, -0.5, -0.9, 2.1, -0.2, 0.3, -1.8, 2.5};
    // Gamma 100 keeps toneIdentity true and gamma 120 clears it, so the matrix is compared both
    // alone and with a tone table behind it.
    for (int gamma : {100, 120}) {
        const PlToneSet t = MakeSet(25, 170, 0, 0, gamma, model);
        for (int bpp : {3, 4})
            for (bool bgr : {false, true})
                for (int w = 1; w <= 67; ++w) {
                    auto plain = Frame(w, 3, bpp, static_cast<uint8_t>(w));
                    auto vec = plain;
                    PlColourArgs a = MakeArgs(l, 25, 170, 0, 0, gamma, true);
                    a.bgr = bgr;
                    a.bpp = bpp;
                    PL_ColorStage<uint8_t>(a, t, plain.data(), w, 3);
                    a.simd = true;
                    PL_ColorStage<uint8_t>(a, t, vec.data(), w, 3);
                    ASSERT_EQ(plain, vec) << w << " " << bgr << " bpp " << bpp << " gamma " << gamma;
                }
    }
}

// A table applied after the stage in its own pass gives what the stage gives when it takes the
// table into its pass, on every road of the stage; when the stage declines it, it leaves the band
// as it would without the table.
TEST(ColourStage, FusedAfterTableEqualsASeparatePass)
{
    UseProcessorKernelPaths();
    Luma l;
    const double model[9] = {1.3, -0.3, 0, -0.3, 1.5, -0.2, 0.1, -0.7, 1.6};
    std::vector<uint8_t> after(256);
    // A falling, curved table, for example 100 -> 255 - 39 = 216. Leaving it out, or applying it
    // twice (216 -> 73), gives other pixels.
    for (int v = 0; v < 256; ++v)
        after[v] = static_cast<uint8_t>(255 - (v * v) / 255);
    struct Road {
        const char* name;
        bool mono, isp, noIspGamma, matrix;
        int sat, gamma;
    };
    // Saturation 128 and gamma 100 are the neutral values in the last two columns. The model goes
    // into each table set, whether or not the row turns the matrix on.
    const Road roads[] = {
        {"identity", false, false, false, false, 128, 100}, {"tone only", false, false, false, false, 128, 130},
        {"matrix", false, false, false, true, 128, 100},     {"matrix and tone", false, false, false, true, 150, 80},
        {"grey", true, false, false, false, 128, 120},       {"isp grey", true, true, false, false, 128, 100},
        {"isp colour", false, true, false, false, 128, 100}, {"isp without gamma", false, true, true, false, 128, 90},
    };
    for (const Road& r : roads)
        for (int bpp : {3, 4})
            for (bool simd : {false, true}) {
                const PlToneSet t = MakeSet(0, r.sat, 0, 0, r.gamma, model);
                PlColourArgs a = MakeArgs(l, 0, r.sat, 0, 0, r.gamma, r.matrix);
                a.mono = r.mono;
                a.isp = r.isp;
                a.noIspGamma = r.noIspGamma;
                a.bpp = bpp;
                a.simd = simd;
                auto separate = Frame(45, 3, bpp, 11), fused = separate;
                EXPECT_FALSE(PL_ColorStage<uint8_t>(a, t, separate.data(), 45, 3)) << r.name;
                PL_ToneMapApply<uint8_t>(after.data(), 45, 3, separate.data(), bpp);
                a.after8 = after.data();
                // True means the table has already gone into the stage's pass, and a second
                // application would map the pixels twice. On false the caller still has to apply
                // it.
                if (!PL_ColorStage<uint8_t>(a, t, fused.data(), 45, 3))
                    PL_ToneMapApply<uint8_t>(after.data(), 45, 3, fused.data(), bpp);
                EXPECT_EQ(separate, fused) << r.name << " bpp " << bpp << " simd " << simd;
            }
}

TEST(ColourStage, DispatchPicksMatrixOrToneOnly)
{
    Luma l;
    // Saturation 200 with the identity tone table: matrix without tone.
    const PlToneSet sat = MakeSet(0, 200, 0, 0, 100);
    std::vector<uint8_t> a = {50, 100, 150, 0};
    PL_ColorStage<uint8_t>(MakeArgs(l, 0, 200, 0, 0, 100, false), sat, a.data(), 1, 1);
    std::vector<uint8_t> expect = {50, 100, 150, 0};
    int32_t s[3];
    // Rows of coef are the outputs in the order red, green, blue, each with its weights for R, G
    // and B. The pixel is stored blue first, so row 0 is compared with a[2] and row 2 with a[0].
    for (int r = 0; r < 3; ++r) {
        // BGR input: R = 150, G = 100, B = 50.
        s[r] = sat.coef[3 * r] * 150 + sat.coef[3 * r + 1] * 100 + sat.coef[3 * r + 2] * 50;
    }
    // The coefficients are Q14, so the shift by 14 drops the fraction instead of rounding, and the
    // clamp turns a negative sum into 0.
    EXPECT_EQ(a[2], std::clamp(s[0] >> 14, 0, 255));
    EXPECT_EQ(a[1], std::clamp(s[1] >> 14, 0, 255));
    EXPECT_EQ(a[0], std::clamp(s[2] >> 14, 0, 255));
    EXPECT_NE(a, expect);
    // Contrast 10 with saturation 128 and an identity model: the tone table alone.
    const PlToneSet tone = MakeSet(0, 128, 10, 0, 100);
    std::vector<uint8_t> b = {50, 100, 150, 0};
    PL_ColorStage<uint8_t>(MakeArgs(l, 0, 128, 10, 0, 100, false), tone, b.data(), 1, 1);
    EXPECT_EQ(b[0], tone.tone8[50]);
    EXPECT_EQ(b[1], tone.tone8[100]);
    EXPECT_EQ(b[2], tone.tone8[150]);
    // The machine-wide switch off: nothing.
    std::vector<uint8_t> c = {50, 100, 150, 0};
    PlColourArgs off = MakeArgs(l, 0, 128, 10, 0, 100, false);
    off.matrixSwitch = false;
    PL_ColorStage<uint8_t>(off, tone, c.data(), 1, 1);
    EXPECT_EQ(c[0], 50);
}

TEST(ColourStage, GreyModeWritesToneOfLumaAndKeepsTheFourthSample)
{
    Luma l;
    const PlToneSet t = MakeSet(0, 128, 0, 0, 50);
    std::vector<uint8_t> px = {30, 60, 90, 77};  // BGRA
    PlColourArgs a = MakeArgs(l, 0, 128, 0, 0, 50, false);
    a.mono = true;
    a.bpp = 4;
    PL_ColorStage<uint8_t>(a, t, px.data(), 1, 1);
    // 26.91 + 35.22 + 3.42 = 65.55 is cut to 65, not rounded to 66, and that one level goes
    // through the tone table for all three colour samples.
    const int Y = static_cast<int>(90 * 0.299 + 60 * 0.587 + 30 * 0.114);
    EXPECT_EQ(px[0], t.tone8[Y]);
    EXPECT_EQ(px[1], t.tone8[Y]);
    EXPECT_EQ(px[2], t.tone8[Y]);
    EXPECT_EQ(px[3], 77);
}

// radius holds one index into gains for each pixel, so the second pixel takes gain 2.0 there and
// 1.0 with zero. The results are not plain products: 100 becomes 99 at gain 1.0 and 218 at gain
// 2.0.
TEST(Vignetting, GainOneAndTwoOnGrey)
{
    const int32_t radius[2] = {0, 1};
    const double gains[2] = {1.0, 2.0};
    std::vector<uint8_t> px = {100, 100, 100, 255, 255, 255, 0, 0};
    const int32_t zero[2] = {0, 0};
    PL_VignetApply<uint8_t>(px.data(), 2, 1, 3, zero, gains, 8, true);
    EXPECT_EQ(px[0], 99);
    EXPECT_EQ(px[1], 99);
    EXPECT_EQ(px[2], 99);
    EXPECT_EQ(px[3], 254);
    std::vector<uint8_t> g = {100, 100, 100, 100, 100, 100, 0, 0};
    PL_VignetApply<uint8_t>(g.data(), 2, 1, 3, radius, gains, 8, true);
    EXPECT_EQ(g[3], 218);
    EXPECT_EQ(g[4], 218);
    EXPECT_EQ(g[5], 218);
}

TEST(Vignetting, ExtremeAmountsStayFinite)
{
    for (double amount : {-100.0, 100.0, 37.0}) {
        PlVignetTables t;
        PL_VignetTable(64, 48, amount, 0.0, t);
        // Radii run from 0 to count inclusive, so the gain table needs count + 1 entries; the
        // check on radius below is what keeps each look-up inside it.
        ASSERT_EQ(static_cast<int>(t.gain.size()), t.count + 1);
        for (double g : t.gain)
            ASSERT_TRUE(std::isfinite(g) && g >= 0) << amount;
        for (int32_t r : t.radius)
            ASSERT_LE(r, t.count);
        // A white frame through the largest gains stays in range.
        auto f = Frame(64, 48, 3, 250);
        PL_VignetApply<uint8_t>(f.data(), 64, 48, 3, t.radius.data(), t.gain.data(), 8, false);
    }
    PlVignetTables zero;
    PL_VignetTable(10, 10, 0.0, 0.125, zero);
    for (double g : zero.gain)
        EXPECT_EQ(g, 1.0);
    // The corner pixel of a 2 x 2 frame reaches the extra entry: count = int(1.414 + 0.5) = 1.
    PlVignetTables small;
    PL_VignetTable(2, 2, 50, 0, small);
    EXPECT_EQ(small.count, 1);
    EXPECT_EQ(small.radius[0], 1);
}

TEST(Vignetting, BandsEqualTheWholeFrame)
{
    PlVignetTables t;
    PL_VignetTable(33, 20, 40, 0.1, t);
    auto whole = Frame(33, 20, 3, 40);
    auto bands = whole;
    PL_VignetApply<uint8_t>(whole.data(), 33, 20, 3, t.radius.data(), t.gain.data(), 8, true);
    const size_t pitch = PL_Stride8(33, 3);
    // Bands of 7, 6 and 7 rows make up the 20 rows. Pixels advance by the padded pitch in bytes,
    // but the radius table by 33 entries a row because it has no padding. Without that offset each
    // band would be shaded like the top of the frame.
    for (int first : {0, 7, 13}) {
        const int rows = first == 0 ? 7 : (first == 7 ? 6 : 7);
        PL_VignetApply<uint8_t>(bands.data() + pitch * first, 33, rows, 3, t.radius.data() + first * 33,
                                t.gain.data(), 8, true);
    }
    EXPECT_EQ(whole, bands);
}

TEST(LevelRange, PairsFollowTheOutputOrder)
{
    std::vector<uint8_t> lut(4 * 256);
    // Pair 0 = (50, 200), others full range. Tables: 0 grey, 1 red, 2 green, 3 blue.
    for (bool bgr : {false, true}) {
        // Indexed by table, giving the pair it is built from. The pairs follow the samples in
        // memory, so pair 0 belongs to blue in BGR order and to red in RGB order; green keeps pair
        // 1 and grey takes the neutral pair 3.
        const int pairOf[4] = {3, bgr ? 2 : 0, 1, bgr ? 0 : 2};
        const uint8_t lo[4] = {50, 0, 0, 0}, hi[4] = {200, 255, 255, 255};
        for (int t = 0; t < 4; ++t)
            PL_LevelTable8(lut.data() + t * 256, lo[pairOf[t]], hi[pairOf[t]]);
        const uint8_t* tabs[4] = {lut.data(), lut.data() + 256, lut.data() + 512, lut.data() + 768};
        std::vector<uint8_t> px = {100, 100, 100, 0};
        PL_LevelRangeApply<uint8_t>(false, tabs, 1, 1, px.data(), 3, bgr);
        EXPECT_EQ(px[0], 85) << bgr;  // output sample 0 goes through pair 0
        EXPECT_EQ(px[1], 100);
        EXPECT_EQ(px[2], 100);
    }
}

TEST(ToneMap, ApplyKeepsTheFourthSample)
{
    const uint8_t* curve = PL_FixedCurve8();
    std::vector<uint8_t> px = {4, 100, 255, 9};
    PL_ToneMapApply<uint8_t>(curve, 1, 1, px.data(), 4);
    EXPECT_EQ(px[0], curve[4]);
    EXPECT_EQ(px[1], curve[100]);
    EXPECT_EQ(px[2], 255);
    EXPECT_EQ(px[3], 9);
}

// ---- Geometry ----

TEST(Geometry, MirrorBothWaysEqualsRotate180)
{
    for (int h : {3, 4}) {
        auto a = Frame(5, h, 3, 1);
        auto b = a;
        PL_Mirror8(3, 5, h, a.data(), 3, false);
        PL_Rotate180_8(b.data(), 5, h, 3);
        EXPECT_EQ(a, b);
        auto c = Frame(5, h, 3, 1);
        PL_Mirror8(3, 5, h, c.data(), 3, true);
        EXPECT_EQ(c, b);
    }
}

TEST(Geometry, OddWidthMirrorKeepsTheMiddleColumn)
{
    auto f = Frame(5, 2, 3, 7);
    const auto before = f;
    PL_Mirror8(1, 5, 2, f.data(), 3, false);
    const size_t pitch = PL_Stride8(5, 3);
    for (int y = 0; y < 2; ++y)
        for (int k = 0; k < 3; ++k) {
            // Column 2 is its own mirror image in a width of 5, and column 0 takes column 4. The
            // index k is the same on both sides because a pixel moves whole, its samples in their
            // old order.
            EXPECT_EQ(f[y * pitch + 2 * 3 + k], before[y * pitch + 2 * 3 + k]);
            EXPECT_EQ(f[y * pitch + k], before[y * pitch + 4 * 3 + k]);
        }
    // Padding is untouched.
    EXPECT_EQ(f[15], 0xEE);
}

TEST(Geometry, NegativeTwiceRestores)
{
    for (bool simd : {false, true}) {
        auto f = Frame(5, 3, 3, 9);
        const auto before = f;
        PL_Negative8(f.data(), 5, 3, 3, simd);
        EXPECT_EQ(f[0], 255 - before[0]);
        EXPECT_EQ(f[15], 0xEE);  // padding
        PL_Negative8(f.data(), 5, 3, 3, simd);
        EXPECT_EQ(f, before);
        std::vector<uint16_t> s = {4095, 0, 100, 0};
        // The 16-bit version subtracts from the largest value of the depth, 2^12 - 1 = 4095 here,
        // so 100 becomes 3995. The fourth entry is row padding.
        PL_Negative16(s.data(), 1, 1, 3, 12, simd);
        EXPECT_EQ(s[0], 0);
        EXPECT_EQ(s[1], 4095);
        EXPECT_EQ(s[2], 3995);
    }
}

TEST(Geometry, Rotate90SizesAndPixels)
{
    // 5 x 3 x 3: rotated 3 x 5 with a pitch of 12 bytes, 60 bytes in all.
    EXPECT_EQ(PL_RotateBytes(5, 3, 3, 1), 60u);
    EXPECT_EQ(PL_Stride8(3, 3), 12u);
    // The rotation is done in place with scratch as help, and the result can be larger than the
    // source: 3 rows of 16 bytes are 48, 5 rows of 12 are 60. Both buffers therefore get the size
    // PL_RotateBytes reports.
    std::vector<uint8_t> f(60, 0xEE), scratch(60);
    const size_t pitch = PL_Stride8(5, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            for (int k = 0; k < 3; ++k)
                f[y * pitch + x * 3 + k] = static_cast<uint8_t>(y * 16 + x * 3 + k);
    auto g = f;
    PL_Rotate90_8(f.data(), scratch.data(), 5, 3, 3);
    // Pixel (x, y) goes to column y, row width - 1 - x.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(f[(4 - x) * 12 + y * 3 + k], y * 16 + x * 3 + k);
    // The other direction sends pixel (x, y) to column height - 1 - y, row x.
    PL_Rotate270_8(g.data(), scratch.data(), 5, 3, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            ASSERT_EQ(g[x * 12 + (2 - y) * 3], y * 16 + x * 3);
    // A quarter turn back restores the original.
    PL_Rotate90_8(g.data(), scratch.data(), 3, 5, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 15; ++x)
            ASSERT_EQ(g[y * pitch + x], y * 16 + x);
}

TEST(Geometry, Rotate180OddHeight16)
{
    std::vector<uint16_t> f = {1, 2, 3, 4, 5, 6};  // 2 x 3, one sample a pixel
    PL_Rotate180_16(f.data(), 2, 3, 1);
    EXPECT_EQ(f, (std::vector<uint16_t>{6, 5, 4, 3, 2, 1}));
    std::vector<uint16_t> g = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};  // 3 x 3, pitch 4 samples
    // The padding sample stays at the end of its row; reversing the buffer as one run would bring
    // it to the front.
    PL_Rotate180_16(g.data(), 3, 3, 1);
    EXPECT_EQ(g, (std::vector<uint16_t>{9, 8, 7, 0, 6, 5, 4, 0, 3, 2, 1, 0}));
}

}  // namespace
