// White-balance model, tone, level, tone-mapping and matrix tables against their worked values.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "sdk/pipeline/pipeline.h"
#include "sdk/pipeline/pl_colour.h"

namespace {

struct TempTintCase {
    int temp, tint;
    int r, g, b;
};

// 256 stands for a gain of 1, and in each case the smallest of the three is 256, so balancing
// lowers no colour. Low temperatures raise blue and high ones red; tint scales green, as from 308
// at tint 1000 to 308 * 1.2 = 370 at 1200.
TEST(WhiteBalanceModel, TemperatureAndTintToGains)
{
    const TempTintCase cases[] = {
        {6503, 1000, 256, 256, 256}, {6500, 1000, 256, 256, 256}, {3000, 1000, 256, 532, 1737},
        {15000, 1000, 587, 426, 256}, {5000, 1200, 256, 370, 417}, {5000, 1000, 256, 308, 417},
        {9000, 1500, 392, 499, 256},
    };
    for (const auto& c : cases) {
        int32_t g[3];
        TempTintToGain(c.temp, c.tint, g);
        EXPECT_EQ(g[0], c.r) << c.temp << "/" << c.tint;
        EXPECT_EQ(g[1], c.g) << c.temp << "/" << c.tint;
        EXPECT_EQ(g[2], c.b) << c.temp << "/" << c.tint;
    }
    // Out-of-range values are clamped before the model runs.
    int32_t lo[3], clamped[3];
    TempTintToGain(100, 10, lo);
    TempTintToGain(2000, 200, clamped);
    EXPECT_EQ(std::vector<int32_t>(lo, lo + 3), std::vector<int32_t>(clamped, clamped + 3));
}

// Just the ratios count, so three gains of 300 read as neutral. The way back is not exact because
// the gains are rounded integers: 5000 and 1000 give 256, 308, 417, which read back as 5005 and
// 999.
TEST(WhiteBalanceModel, GainsBackToTemperatureAndTint)
{
    struct Case {
        int32_t g[3];
        int temp, tint;
        bool valid;
    };
    const Case cases[] = {
        {{300, 300, 300}, 6503, 1000, true},
        {{256, 308, 417}, 5005, 999, true},
        {{392, 499, 256}, 8998, 1500, true},
    };
    for (const auto& c : cases) {
        int32_t t = 0, n = 0;
        EXPECT_EQ(GainToTempTint(c.g, &t, &n), c.valid);
        EXPECT_EQ(t, c.temp);
        EXPECT_EQ(n, c.tint);
    }
    // Far outside the model: reported invalid, both outputs still written.
    const int32_t odd[3] = {256, 5000, 256};
    int32_t t = -1, n = -1;
    EXPECT_FALSE(GainToTempTint(odd, &t, &n));
    EXPECT_NE(t, -1);
}

TEST(WhiteBalanceOnce, GreyWorldGainsAndFallbacks)
{
    const uint32_t unity[3] = {256, 256, 256};
    // The means are 50, 100 and 200. Each gain is 256 * green mean / own mean, which gives 512,
    // 256 and 128.
    const double sums[3] = {50.0 * 10, 100.0 * 20, 200.0 * 10};
    const uint64_t counts[3] = {10, 20, 10};
    int32_t g[3];
    PL_WbOnceGains(unity, sums, counts, g);
    EXPECT_EQ(g[0], 512);
    EXPECT_EQ(g[1], 256);
    EXPECT_EQ(g[2], 128);

    // A one-pixel rectangle has no samples of two colours: unity gains.
    const double one[3] = {0, 80, 0};
    const uint64_t oneCount[3] = {0, 1, 0};
    PL_WbOnceGains(unity, one, oneCount, g);
    EXPECT_EQ(g[0], 256);
    EXPECT_EQ(g[2], 256);
    // Zero means and a zero initial gain give unity, not a division fault.
    const double zero[3] = {0, 10, 10};
    const uint64_t n[3] = {1, 1, 1};
    PL_WbOnceGains(unity, zero, n, g);
    EXPECT_EQ(g[0], 256);
    // An initial gain of 0 for green affects the other colours too: red, which is 512 with the
    // same sums and unity initial gains, falls back to 256.
    const uint32_t noInit[3] = {256, 0, 256};
    PL_WbOnceGains(noInit, sums, counts, g);
    EXPECT_EQ(g[0], 256);
}

// The gains are scaled so that the largest becomes 128, with rounding: 300 * 128 / 500 = 76.8 ->
// 77 and 65.5 -> 66. Less 128 they become offsets that are 0 for the largest gain and negative for
// smaller ones.
TEST(WhiteBalanceOnce, RgbModeResult)
{
    int32_t g[3] = {300, 256, 500};
    PL_WbRgbModeGains(g);
    EXPECT_EQ(g[0], 77);
    EXPECT_EQ(g[1], 66);
    EXPECT_EQ(g[2], 128);
    EXPECT_EQ(g[0] - 128, -51);
    EXPECT_EQ(g[1] - 128, -62);
    int32_t same[3] = {300, 300, 300};
    PL_WbRgbModeGains(same);
    EXPECT_EQ(same[0], 128);
}

TEST(WhiteBalanceTables, GainTablesSaturate)
{
    uint8_t t8[256];
    PL_WbGainTable8(t8, 1.5);
    EXPECT_EQ(t8[0], 0);
    EXPECT_EQ(t8[100], 150);
    EXPECT_EQ(t8[170], 255);
    EXPECT_EQ(t8[255], 255);
    // Even at 12 bits the table has an entry for each 16-bit value, so a sample above 4095 still
    // finds one, and it holds 4095.
    std::vector<uint16_t> t16(65536);
    PL_WbGainTable16(t16.data(), 12, 2.0);
    EXPECT_EQ(t16[1000], 2000);
    EXPECT_EQ(t16[3000], 4095);
    EXPECT_EQ(t16[65535], 4095);
}

TEST(WhiteBalanceOnce, MeasureRectangleRules)
{
    // A rectangle of a 100 x 80 frame, measured inside a region (or the whole frame) at a
    // binning factor: the rectangle measured and the frame size it is measured in.
    struct Case {
        const char* what;
        std::array<int32_t, 4> rect;
        std::optional<std::array<int32_t, 4>> region;
        unsigned bin;
        bool measured;
        PlMeasureRect out;
        int width, height;
    } cases[] = {
        {"whole frame", {10, 10, 50, 40}, std::nullopt, 1, true, {10, 10, 50, 40}, 100, 80},
        {"inside a region: shifted, the region's size is the frame size", {10, 10, 50, 40},
         std::array<int32_t, 4>{4, 6, 60, 50}, 1, true, {6, 4, 46, 34}, 56, 44},
        {"not inside the region", {10, 10, 50, 40}, std::array<int32_t, 4>{20, 20, 30, 30}, 1, false, {}, 0, 0},
        {"binning by 3 divides and rounds down to even", {10, 10, 50, 40}, std::nullopt, 3, true, {2, 2, 16, 12}, 32,
         26},
        {"clamped to the frame", {-5, -5, 120, 90}, std::nullopt, 1, true, {0, 0, 100, 80}, 100, 80},
        {"empty after clamping", {200, 10, 300, 20}, std::nullopt, 1, false, {}, 0, 0},
    };
    // Region {4, 6, 60, 50} moves {10, 10, 50, 40} by (-4, -6) to {6, 4, 46, 34} in a frame of 56
    // x 44. Binning by 3 takes 10 -> 3 -> 2, 40 -> 13 -> 12 and the width 100 -> 33 -> 32. {200,
    // 10, 300, 20} has both sides cut to 100 and so no width left.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int w = 0, h = 0;
        PlMeasureRect r{-1, -1, -1, -1};
        ASSERT_EQ(PL_MeasureRect("t", c.rect.data(), 100, 80, c.region ? c.region->data() : nullptr, c.bin, &w, &h, &r),
                  c.measured);
        if (!c.measured) {
            EXPECT_EQ(w, 0);  // nothing written
            EXPECT_EQ(r.left, -1);
            continue;
        }
        EXPECT_EQ(r.left, c.out.left);
        EXPECT_EQ(r.top, c.out.top);
        EXPECT_EQ(r.right, c.out.right);
        EXPECT_EQ(r.bottom, c.out.bottom);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
}

TEST(WhiteBalanceOnce, BayerSumsFollowTheChannelTable)
{
    // RGGB in BGR output order: red is byte 2, blue byte 0; entries [x parity][y parity].
    // Buffer rows are bottom-up, so image row 0 is buffer row 3 of a 4-row frame.
    const uint8_t ch[4] = {2, 1, 1, 0};  // (x0,y0) red, (x0,y1) green, (x1,y0) green, (x1,y1) blue
    std::vector<uint8_t> raw(4 * 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            raw[y * 4 + x] = static_cast<uint8_t>(((x & 1) == 0 && (y & 1) == 0) ? 40 : ((x & 1) && (y & 1)) ? 90 : 60);
    double s[3];
    uint64_t n[3];
    // ch is indexed by x parity * 2 + y parity. Its values number output bytes, blue 0 and red 2,
    // but the sums come back red first: s[0] collects the four 40s, s[1] the eight 60s and s[2]
    // the four 90s.
    PL_BayerSums<uint8_t>(raw.data(), 4, 4, PlMeasureRect{0, 0, 4, 4}, ch, true, s, n);
    EXPECT_EQ(n[0], 4u);
    EXPECT_EQ(n[1], 8u);
    EXPECT_EQ(n[2], 4u);
    EXPECT_DOUBLE_EQ(s[0], 160);
    EXPECT_DOUBLE_EQ(s[1], 480);
    EXPECT_DOUBLE_EQ(s[2], 360);
    // One pixel at image (1, 0) = buffer row 3, column 1: parity (1, 1) = blue.
    PL_BayerSums<uint8_t>(raw.data(), 4, 4, PlMeasureRect{1, 0, 2, 1}, ch, true, s, n);
    EXPECT_EQ(n[2], 1u);
    EXPECT_EQ(n[0] + n[1], 0u);
}

// 1 is returned both for a picture that needs no change and for arguments that are refused, here a
// null image, a depth of 7 or 17 bits and a rectangle with equal left and right. The image must
// come through untouched.
TEST(AwbOnceImage, GreyIsLeftAloneAndBadInputRefused)
{
    const int w = 5, h = 3;
    const size_t stride = ((w * 24 + 31) >> 3) & ~3;  // 16
    std::vector<uint8_t> img(stride * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x)
            img[y * stride + x] = 120;
    const auto before = img;
    EXPECT_EQ(PL_AwbOnceImage(img.data(), w, h, 0, 0, w, h, 8), 1);
    EXPECT_EQ(img, before);
    EXPECT_EQ(PL_AwbOnceImage(nullptr, w, h, 0, 0, w, h, 8), 1);
    EXPECT_EQ(PL_AwbOnceImage(img.data(), w, h, 0, 0, w, h, 7), 1);
    EXPECT_EQ(PL_AwbOnceImage(img.data(), w, h, 0, 0, w, h, 17), 1);
    EXPECT_EQ(PL_AwbOnceImage(img.data(), w, h, 3, 0, 3, h, 8), 1);  // empty rectangle
    EXPECT_EQ(img, before);
}

TEST(AwbOnceImage, TintedImageBalancedEverywhere)
{
    // 8-bit: sample 0 at 50, sample 1 at 100, sample 2 at 200 inside the rectangle.
    const int w = 4, h = 4;
    const size_t stride = ((w * 24 + 31) >> 3) & ~3;
    std::vector<uint8_t> img(stride * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            img[y * stride + x * 3 + 0] = 50;
            img[y * stride + x * 3 + 1] = 100;
            img[y * stride + x * 3 + 2] = 200;
        }
    // Just the 2 x 2 corner is measured, yet the factors go to the whole 4 x 4 image. A result of
    // 0 reports that the image was changed.
    ASSERT_EQ(PL_AwbOnceImage(img.data(), w, h, 0, 0, 2, 2, 8), 0);
    // k0 = 512, k2 = 128, u = 128: factors 4, 2, 1.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Dividing 512, 256 and 128 by the smallest gives the factors, so none is below 1 and
            // no sample gets darker.
            EXPECT_EQ(img[y * stride + x * 3 + 0], 200);
            EXPECT_EQ(img[y * stride + x * 3 + 1], 200);
            EXPECT_EQ(img[y * stride + x * 3 + 2], 200);
        }
    // 12-bit samples in 48-bit pixels.
    const size_t stride16 = 2 * (((w * 48 + 31) >> 4) & ~1);
    std::vector<uint16_t> img16(stride16 / 2 * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            img16[y * stride16 / 2 + x * 3 + 0] = 1000;
            img16[y * stride16 / 2 + x * 3 + 1] = 2000;
            img16[y * stride16 / 2 + x * 3 + 2] = 4000;
        }
    ASSERT_EQ(PL_AwbOnceImage(img16.data(), w, h, 0, 0, w, h, 12), 0);
    EXPECT_EQ(img16[0], 4000);
    EXPECT_EQ(img16[1], 4000);
    EXPECT_EQ(img16[2], 4000);
}

// ---- Raw offsets per Bayer layout ----

// Colour of each 2 x 2 cell (row 0 x 0, row 0 x 1, row 1 x 0, row 1 x 1): 'R', 'G', 'B'.
const char* const kLayouts[4] = {"GRBG", "RGGB", "BGGR", "GBRG"};

// Level 25 is below the blue offset of 30, so the 8-bit frame shows the stop at 0; 1025 is above
// all three offsets and shows the plain subtraction, down to 995.
TEST(RawStages, BlackOffsetsOnEachBayerPattern)
{
    const uint16_t offsets[3] = {10, 20, 30};  // red, green, blue
    const int w = 6, h = 4;
    for (int pattern = 0; pattern < 4; ++pattern) {
        std::vector<uint8_t> f(w * h, 25);
        std::vector<uint16_t> f16(w * h, 1025);
        PL_BlackOffsetBayer8(pattern, offsets, w, h, f.data());
        PL_BlackOffsetBayer16(pattern, offsets, w, h, f16.data());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const char colour = kLayouts[pattern][(y & 1) * 2 + (x & 1)];
                const int off = colour == 'R' ? 10 : colour == 'G' ? 20 : 30;
                ASSERT_EQ(f[y * w + x], std::max(25 - off, 0)) << pattern << " " << x << "," << y;
                ASSERT_EQ(f16[y * w + x], 1025 - off) << pattern << " " << x << "," << y;
            }
    }
    // Not a Bayer layout: untouched.
    std::vector<uint8_t> f(w * h, 25);
    PL_BlackOffsetBayer8(4, offsets, w, h, f.data());
    EXPECT_EQ(f, std::vector<uint8_t>(w * h, 25));
    // A frame cut at an odd column of pattern 1 (R G / G B) starts with green: pattern 0.
    EXPECT_EQ(BayerIndex(1, 1, 0), 0);
    // One row down, R G / G B starts as G B / R G, pattern 3; one step both ways starts with blue,
    // pattern 2. Even steps change nothing.
    EXPECT_EQ(BayerIndex(1, 0, 1), 3);
    EXPECT_EQ(BayerIndex(1, 1, 1), 2);
    EXPECT_EQ(BayerIndex(2, 2, 4), 2);
}

// ---- Tone ----

TEST(ToneCurve, WorkedEntries)
{
    uint8_t t[256];
    CalcToneCurveLut8(t, 8, 0, 0, 100, nullptr);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(t[i], i);
    struct Case {
        int contrast, brightness, gamma, index, value;
    };
    // Brightness 64 doubles a level and -64 halves it, 255 to 127 with the fraction dropped; gamma
    // 50 is a square root, 255 * sqrt(64 / 255) = 127.7 -> 127. Contrast moves levels away from
    // 128 or towards it: 200 is 72 above, which becomes 86 above at contrast 50 and 100 above at
    // contrast 100.
    const Case cases[] = {
        {0, 64, 100, 100, 200}, {0, 64, 100, 200, 255}, {0, -64, 100, 255, 127}, {0, 0, 50, 64, 127},
        {100, 0, 100, 255, 255}, {100, 0, 100, 50, 19}, {100, 0, 100, 0, 0},     {-100, 0, 100, 0, 50},
        {100, 0, 100, 128, 128}, {-100, 0, 100, 128, 128}, {-100, 0, 100, 255, 205}, {100, 0, 100, 200, 228},
        {50, 0, 100, 200, 214},  {50, 0, 100, 60, 46},
    };
    for (const auto& c : cases) {
        CalcToneCurveLut8(t, 8, c.contrast, c.brightness, c.gamma, nullptr);
        EXPECT_EQ(t[c.index], c.value) << c.contrast << " " << c.brightness << " " << c.gamma << " @" << c.index;
    }
    // Contrast turns about mid-grey: a positive one never lowers a level above it nor raises one
    // below it, and the table still rises.
    for (int contrast : {-100, -40, 40, 100}) {
        CalcToneCurveLut8(t, 8, contrast, 0, 100, nullptr);
        for (int i = 0; i < 256; ++i) {
            if (i > 0)
                ASSERT_GE(t[i], t[i - 1]) << contrast << " @" << i;
            // True for levels above 128 with positive contrast and for 128 and below with negative
            // contrast: there the curve may not lie under the identity line. Elsewhere it may not
            // lie over it. Level 128 itself passes on either side because it maps to 128.
            if ((contrast > 0) == (i > 128)) {
                ASSERT_GE(t[i], i) << contrast << " @" << i;
            } else {
                ASSERT_LE(t[i], i) << contrast << " @" << i;
            }
        }
    }
    CalcToneCurveLut8(t, 8, 100, 0, 100, nullptr);
    for (int i = 0; i <= 36; ++i)
        EXPECT_EQ(t[i], 0) << i;
    EXPECT_EQ(t[37], 1);
    // 12 bits: mid-grey is 2048.
    std::vector<uint16_t> c16(4096);
    CalcToneCurveLut16(c16.data(), 12, 90, 0, 100, nullptr);
    EXPECT_EQ(c16[2048], 2048);
    EXPECT_LT(c16[1000], 1000);
    EXPECT_GT(c16[3000], 3000);
    // With a curve the result goes through it.
    uint8_t curve[256];
    for (int i = 0; i < 256; ++i)
        curve[i] = static_cast<uint8_t>(255 - i);
    CalcToneCurveLut8(t, 8, 0, 0, 100, curve);
    EXPECT_EQ(t[10], 245);
    // 12-bit identity.
    std::vector<uint16_t> t16(4096);
    CalcToneCurveLut16(t16.data(), 12, 0, 0, 100, nullptr);
    EXPECT_EQ(t16[4095], 4095);
    EXPECT_EQ(t16[1234], 1234);
}

// Levels between low and high are stretched to the full range: (126 - 16) * 255 / (235 - 16) =
// 128.08 -> 128. Outside them the table is flat at 0 or 255.
TEST(LevelTable, WorkedEntriesAndEqualLevels)
{
    uint8_t t[256];
    PL_LevelTable8(t, 16, 235);
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[16], 0);
    EXPECT_EQ(t[126], 128);
    EXPECT_EQ(t[235], 255);
    EXPECT_EQ(t[250], 255);
    PL_LevelTable8(t, 0, 255);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(t[i], i);
    // Equal low and high: a threshold, never a division by zero.
    PL_LevelTable8(t, 100, 100);
    EXPECT_EQ(t[99], 0);
    EXPECT_EQ(t[100], 0);
    EXPECT_EQ(t[101], 255);
    std::vector<uint16_t> t16(65536);
    // The levels are given on the 8-bit scale, so at 12 bits 100 means 100 * 16 = 1600, the last
    // input that still gives 0.
    PL_LevelTable16(t16.data(), 12, 100, 100);
    EXPECT_EQ(t16[1600], 0);
    EXPECT_EQ(t16[1601], 4095);
    // High level 255 must stand for the full 4095. Taken as 255 * 16 = 4080 it would turn 2000
    // into 2007.
    PL_LevelTable16(t16.data(), 12, 0, 255);
    EXPECT_EQ(t16[4095], 4095);
    EXPECT_EQ(t16[2000], 2000);
}

TEST(ToneMapTable, FilmicEntries)
{
    uint8_t t[256];
    PL_BuildToneMapTable8(0.5, 1, 1, t);
    const int first[] = {1, 2, 4, 6, 9, 12, 15, 18};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(t[i], first[i]) << i;
    EXPECT_EQ(t[64], 134);
    EXPECT_EQ(t[128], 199);
    EXPECT_EQ(t[192], 234);
    EXPECT_EQ(t[255], 255);
    std::vector<uint16_t> t16(4096);
    PL_BuildToneMapTable16(0.5, 1, 1, 12, t16.data());
    EXPECT_EQ(t16[4095], 4095);
    for (int i = 1; i < 4096; ++i)
        ASSERT_GE(t16[i], t16[i - 1]);
}

TEST(ToneMapTable, FixedCurvesAtEveryDepth)
{
    const uint8_t* c8 = PL_FixedCurve8();
    EXPECT_EQ(c8[2], 1);
    EXPECT_EQ(c8[249], 255);
    EXPECT_EQ(c8[248], 254);
    const uint16_t* c10 = PL_FixedCurve16(10);
    const int at10[] = {0, 240, 460, 637, 777, 883, 956, 1003};
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(c10[128 * k], at10[k]) << k;
    struct Depth {
        int bits, zeros, top;
    };
    // zeros is the number of entries at the bottom that are 0, and top is the first entry that
    // reaches the maximum. At 10 bits entry 4 is 0, entry 5 is not, entry 998 is below 1023 and
    // entry 999 is 1023.
    for (const Depth d : {Depth{10, 5, 999}, Depth{12, 18, 3997}, Depth{14, 68, 15995}, Depth{16, 264, 63987}}) {
        const uint16_t* c = PL_FixedCurve16(d.bits);
        ASSERT_NE(c, nullptr);
        const int n = 1 << d.bits, max = n - 1;
        for (int i = 0; i < d.zeros; ++i)
            ASSERT_EQ(c[i], 0) << d.bits;
        EXPECT_GT(c[d.zeros], 0) << d.bits;
        EXPECT_EQ(c[d.top], max) << d.bits;
        EXPECT_LT(c[d.top - 1], max) << d.bits;
        for (int i = 1; i < n; ++i)
            ASSERT_GE(c[i], c[i - 1]) << d.bits << " @" << i;
    }
    const uint16_t* c16 = PL_FixedCurve16(16);
    // Multiplying by 257 spreads 0..255 over 0..65535 exactly, since 255 * 257 = 65535, so the
    // 16-bit curve must pass through each scaled 8-bit point.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(c16[257 * i], 257 * c8[i]) << i;
    EXPECT_EQ(PL_FixedCurve16(11), nullptr);
}

TEST(ColourMatrix, HueSaturationMatrix)
{
    double m[9];
    PL_HsbMatrix(0, 128, m);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(m[i], i % 4 == 0 ? 1.0 : 0.0, 1e-12) << i;
    PL_HsbMatrix(0, 0, m);
    // At saturation 0 each output row holds the luma weights, so the three outputs are equal and
    // the picture is grey.
    for (int r = 0; r < 3; ++r) {
        EXPECT_DOUBLE_EQ(m[3 * r], 0.299);
        EXPECT_DOUBLE_EQ(m[3 * r + 1], 0.587);
        EXPECT_DOUBLE_EQ(m[3 * r + 2], 0.114);
    }
    // Identity hue/saturation: the coefficients are the model matrix in Q14, truncated.
    const double model[9] = {1.5, -0.3, -0.2, -0.1, 1.2, -0.1, 0.05, -0.45, 1.4};
    double id[9];
    PL_HsbMatrix(0, 128, id);
    int32_t coef[9];
    PL_MatrixCoef(id, model, coef);
    // Q14 means times 16384, and the cast cuts towards zero: 1.5 gives 24576 and -0.3 gives
    // -4915.2 -> -4915.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(coef[i], static_cast<int32_t>(model[i] * 16384.0)) << i;
}

TEST(FixedTables, Luma)
{
    const LumaTables& l = PL_LumaTables();
    // The products are cut, not rounded: 76.245, 149.685 and 29.07. White therefore adds up to 254
    // instead of 255.
    EXPECT_EQ(l.r[255], 76);
    EXPECT_EQ(l.g[255], 149);
    EXPECT_EQ(l.b[255], 29);
}

}  // namespace
