// The focus measure of an image region: the variance of its brightness in every layout, and the
// regions and formats it refuses.
#include <gtest/gtest.h>

#include <vector>

#include "sdk/pipeline/pipeline.h"

namespace {

TEST(Clarity, VarianceOfGreyRegions)
{
    // Rows are padded to a multiple of four bytes, so 10 samples take 12. The two spare bytes keep
    // the value 77, which is neither 0 nor 255 and would shift the variance if it were read.
    const uint32_t w = 10, h = 6, stride = 12;
    std::vector<uint8_t> img(stride * h, 77);
    EXPECT_EQ(PL_ClarityFactor(img.data(), 8, w, h, 0, 0, w, h), 0.0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            img[y * stride + x] = x & 1 ? 255 : 0;
    // Half the samples are 0 and half 255, so the mean is 127.5, each sample is 127.5 away from
    // it, and the variance is 127.5 squared, 16256.25.
    EXPECT_DOUBLE_EQ(PL_ClarityFactor(img.data(), 8, w, h, 0, 0, w, h), 16256.25);
    // A region of one column of each kind: the padding bytes never enter.
    EXPECT_DOUBLE_EQ(PL_ClarityFactor(img.data(), 8, w, h, 8, 1, 2, 5), 16256.25);
    EXPECT_EQ(PL_ClarityFactor(img.data(), 8, w, h, 2, 0, 2, 6), 16256.25);

    std::vector<uint16_t> deep(w * h, 1000);  // even width: no padding
    deep[0] = 3000;
    // The samples 3000, 1000, 1000, 1000 have mean 1500. The squared distances add up to 2250000 +
    // 3 * 250000 = 3000000, and dividing by all four samples, not by three, gives 750000.
    EXPECT_NEAR(PL_ClarityFactor(deep.data(), 16, w, h, 0, 0, 2, 2), 750000.0, 1e-6);
}

TEST(Clarity, ColourLayoutsAgree)
{
    const uint32_t w = 3, h = 2;
    const uint16_t colours[6][3] = {{100, 2000, 30000}, {0, 0, 0}, {65535, 65535, 65535},
                                    {5, 6, 7},          {400, 300, 200}, {9000, 100, 1}};
    // With three pixels, a 48-bit row has 9 samples and is padded to 10. The four-sample rows need
    // no padding; their fourth sample keeps the 0xEEEE fill, so a measure that read it would
    // differ from the 48-bit result.
    std::vector<uint16_t> rgb48((3 * w + 1) / 2 * 2 * h, 0), rgb64(4 * w * h, 0xEEEE);
    std::vector<uint8_t> rgb24(((3 * w + 3) & ~3u) * h, 0), rgb32(4 * w * h, 0xEE);
    for (uint32_t i = 0; i < w * h; ++i) {
        const uint32_t x = i % w, y = i / w;
        for (int k = 0; k < 3; ++k) {
            rgb48[y * ((3 * w + 1) & ~1u) + 3 * x + k] = colours[i][k];
            rgb64[4 * i + k] = colours[i][k];
            // The 8-bit layouts take the high byte, for example 30000 >> 8 = 117. That loses the
            // low bits, so the 24-bit result is compared with the 32-bit one and not with the
            // 48-bit one.
            rgb24[y * ((3 * w + 3) & ~3u) + 3 * x + k] = static_cast<uint8_t>(colours[i][k] >> 8);
            rgb32[4 * i + k] = static_cast<uint8_t>(colours[i][k] >> 8);
        }
    }
    const double v48 = PL_ClarityFactor(rgb48.data(), 48, w, h, 0, 0, w, h);
    // A positive value rules out the layouts agreeing merely because both were refused with -1 or
    // both gave 0.
    EXPECT_GT(v48, 0);
    EXPECT_EQ(PL_ClarityFactor(rgb64.data(), 64, w, h, 0, 0, w, h), v48);
    // These depths read the same 16-bit sample buffer, and the exact match shows that the result
    // is not scaled by the stated depth.
    for (int bits : {30, 36, 42})
        EXPECT_EQ(PL_ClarityFactor(rgb48.data(), bits, w, h, 0, 0, w, h), v48);
    const double v24 = PL_ClarityFactor(rgb24.data(), 24, w, h, 0, 0, w, h);
    EXPECT_GT(v24, 0);
    EXPECT_EQ(PL_ClarityFactor(rgb32.data(), 32, w, h, 0, 0, w, h), v24);
}

TEST(Clarity, RefusedRegionsAndFormats)
{
    std::vector<uint8_t> img(16 * 16, 1);
    struct Case {
        int bits;
        uint32_t x, y, w, h;
    };
    // Regions need at least two columns and two rows and must end inside the 16x16 image. The huge
    // offsets catch sums that wrap in 32 bits: 0xFFFFFFFE + 2 becomes 0, which would pass a plain
    // x + w <= width check.
    for (const Case c : {Case{8, 0, 0, 1, 4}, Case{8, 0, 0, 4, 1}, Case{8, 13, 0, 4, 4}, Case{8, 0, 13, 4, 4},
                         Case{12, 0, 0, 4, 4}, Case{8, 0xFFFFFFFFu, 0, 4, 4}, Case{8, 0, 0x80000000u, 2, 2},
                         Case{8, 0xFFFFFFFEu, 0, 2, 2}})
        EXPECT_EQ(PL_ClarityFactor(img.data(), c.bits, 16, 16, c.x, c.y, c.w, c.h), -1.0)
            << c.bits << " " << c.x << " " << c.y << " " << c.w << " " << c.h;
    // The refusal value -1 cannot be mistaken for a measurement, since a variance is not negative
    // and a flat region gives 0.
    EXPECT_EQ(PL_ClarityFactor(nullptr, 8, 16, 16, 0, 0, 4, 4), -1.0);
    EXPECT_EQ(PL_ClarityFactor(img.data(), 8, 16, 16, 12, 12, 4, 4), 0.0);  // the last region that fits
}

}  // namespace

namespace {

// Packs four characters into one integer with the first in the lowest byte, so "RGGB" becomes
// 0x42474752. The casts to uint8_t stop a negative char from spreading its sign into the higher
// bytes. Four bytes must be readable at s.
constexpr uint32_t Code(const char* s)
{
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

TEST(DeBayerRaw, RefusalsWriteNothing)
{
    std::vector<uint16_t> raw(64, 100);
    // Eight bytes for each of the 8x8 pixels, enough for the widest output, so a stray write would
    // land inside the buffer and show up.
    std::vector<uint8_t> out(8 * 8 * 8, 0xAB);
    struct Case {
        int w, h, in, outBits;
    };
    // In turn: raw depth below and above the accepted range, 8-bit raw to 48-bit output, 12-bit
    // raw to a 16-bit pixel, odd width, odd height, and a frame that is too small.
    for (const Case c : {Case{8, 8, 7, 24}, Case{8, 8, 17, 24}, Case{8, 8, 8, 48}, Case{8, 8, 12, 16},
                         Case{3, 8, 8, 24}, Case{8, 3, 12, 48}, Case{2, 2, 8, 24}}) {
        EXPECT_NE(PL_DeBayerRaw(Code("RGGB"), c.w, c.h, raw.data(), out.data(), c.in, c.outBits), 0)
            << c.w << "x" << c.h << " " << c.in << " -> " << c.outBits;
        EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0xAB));
    }
}

TEST(DeBayerRaw, PatternsDepthsAndTheFourthSample)
{
    // A 12-bit RGGB frame with red sites at 4095 and the rest 0: red 255 at a red site in 24
    // bits, 4095 in 48; a fourth sample is left alone.
    const int w = 6, h = 6;
    std::vector<uint16_t> raw(w * h, 0);
    for (int y = 0; y < h; y += 2)
        for (int x = 0; x < w; x += 2)
            raw[y * w + x] = 4095;
    std::vector<uint8_t> out24(((w * 3 + 3) & ~3) * h, 0);
    ASSERT_EQ(PL_DeBayerRaw(Code("RGGB"), w, h, raw.data(), out24.data(), 12, 24), 0);
    // Pixels are stored blue, green, red, so offset 2 is red. Rows of 18 bytes are padded to 20,
    // and 12-bit 4095 becomes 255 in 8 bits.
    EXPECT_EQ(out24[2 * ((w * 3 + 3) & ~3) + 2 * 3 + 2], 255);  // (2, 2): red
    EXPECT_EQ(out24[2 * ((w * 3 + 3) & ~3) + 2 * 3 + 0], 0);    // no blue there
    std::vector<uint16_t> out64(w * 4 * h, 0x7777);
    ASSERT_EQ(PL_DeBayerRaw(Code("RGGB"), w, h, raw.data(), out64.data(), 12, 64), 0);
    // The deeper output keeps the 12-bit value as it is, without stretching it to 16 bits.
    EXPECT_EQ(out64[(2 * w + 2) * 4 + 2], 4095);
    EXPECT_EQ(out64[(2 * w + 2) * 4 + 3], 0x7777);

    // Any other code, "GBRG" included, is GBRG: row 0 G R, row 1 B G.
    std::vector<uint8_t> g(w * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            g[y * w + x] = (y & 1) == 0 && (x & 1) == 1 ? 200 : ((y & 1) == 1 && (x & 1) == 0 ? 50 : 0);
    // Both buffers start zeroed, so the whole-buffer comparison below holds even if the two
    // padding bytes of a row are left unwritten.
    std::vector<uint8_t> a(((w * 3 + 3) & ~3) * h), b(a.size());
    ASSERT_EQ(PL_DeBayerRaw(Code("GBRG"), w, h, g.data(), a.data(), 8, 24), 0);
    ASSERT_EQ(PL_DeBayerRaw(Code("XYZW"), w, h, g.data(), b.data(), 8, 24), 0);
    EXPECT_EQ(a, b);
    const size_t stride = (w * 3 + 3) & ~3;
    EXPECT_EQ(a[0 * stride + 1 * 3 + 2], 200);  // red at (x 1, y 0)
    EXPECT_EQ(a[1 * stride + 0 * 3 + 0], 50);   // blue at (x 0, y 1)
}

}  // namespace
