// Raw format helpers.
#include <gtest/gtest.h>

#include <numeric>
#include <utility>
#include <vector>

#include "sdk/device/format.h"

// Checks the raw pixel helpers in two ways: small buffers are compared with results worked out by
// hand, and generated images are compared in full with a simpler form of the same calculation. The
// packed YUV converters are held against the scalar converter, whose lookup tables are in turn
// checked against integer multiply-and-shift forms. The CFA converters are compared with
// referenceCfa, after tests for constant images and copied borders. Cropping and sample rotation
// work in place, so those tests keep or know the original values.
TEST(Format, Yuv422Groups)
{
    // Chroma 128 adds nothing, so the three bytes of a pixel are equal: luma 16 gives 0, 235 gives
    // 219 * 9535 >> 13 = 254, and 128 gives 130.
    struct Case {
        uint8_t in[4];
        uint8_t out[6];
    } cases[] = {
        {{128, 16, 128, 235}, {0, 0, 0, 254, 254, 254}},
        {{128, 128, 128, 128}, {130, 130, 130, 130, 130, 130}},
    };
    for (const Case& c : cases) {
        uint8_t out[6] = {};
        Yuv422ToRgb24(c.in, out, 2, 1);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(out[i], c.out[i]) << i;
    }
    // Chroma byte 0 at 255 adds 256 to the first output byte, 130 + 256 = 386, which must clamp
    // rather than wrap. It takes 49 from the second, 130 - 49 = 81.
    const uint8_t in[4] = {255, 128, 128, 128};
    uint8_t out[6] = {};
    Yuv422ToRgb24(in, out, 2, 1);
    EXPECT_EQ(out[0], 255);  // clamped
    EXPECT_EQ(out[1], 81);
}

TEST(Format, Yuv422AltOrder)
{
    // The other byte order: luma in bytes 3 and 2, chroma in 0 and 1.
    const uint8_t in[4] = {128, 128, 235, 16};
    uint8_t out[6] = {};
    Yuv422ToRgb24Alt(in, out, 2, 1);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[3], 254);
    uint8_t untouched[6] = {7, 7, 7, 7, 7, 7};
    Yuv422ToRgb24Alt(in, untouched, 1, 1);  // one pixel: no whole group, nothing written
    for (uint8_t b : untouched)
        EXPECT_EQ(b, 7);
}

TEST(Format, CropCopyKeepsTrailer)
{
    const uint32_t W = 8, H = 6, k = 2, t = 16;
    std::vector<uint8_t> frame(W * H * k + t);
    // The frame has 112 bytes, fewer than 256, so each byte value is unique and a misplaced byte
    // shows.
    std::iota(frame.begin(), frame.end(), 0);
    std::vector<uint8_t> same = frame;
    CropCopy(same.data(), W, H, W, H, 0, 0, k, 0);
    EXPECT_EQ(same, frame);

    std::vector<uint8_t> crop = frame;
    // The 3 x 2 crop at column 2, row 1 starts at byte 20. Its 12 bytes are packed at the front,
    // and the trailer moves from byte 96 to byte 12, directly behind them.
    CropCopy(crop.data(), W, H, 3, 2, 2, 1, k, t);
    size_t o = 0;
    for (uint32_t y = 1; y < 3; ++y)
        for (uint32_t x = 2; x < 5; ++x)
            for (uint32_t b = 0; b < k; ++b)
                EXPECT_EQ(crop[o++], frame[(y * W + x) * k + b]);
    for (uint32_t i = 0; i < t; ++i)
        EXPECT_EQ(crop[o + i], frame[W * H * k + i]);

    // A crop that does not fit moves nothing.
    std::vector<uint8_t> bad = frame;
    // Column 4 plus width 6 is 10, beyond the frame width of 8.
    CropCopy(bad.data(), W, H, 6, 2, 4, 0, k, t);
    EXPECT_EQ(bad, frame);
}

TEST(Format, Rotl4)
{
    uint16_t s[4] = {0x0FFF, 0xF001, 0x1234, 0};
    Rotl4Samples16(s, 2, 2);
    EXPECT_EQ(s[0], 0xFFF0);
    EXPECT_EQ(s[1], 0x001F);
    EXPECT_EQ(s[2], 0x2341);
    EXPECT_EQ(s[3], 0);
}

TEST(Format, ConvertCfaConstantImage)
{
    const uint32_t W = 12, H = 10;
    for (uint32_t v : {40u, 100u, 200u}) {
        std::vector<uint8_t> src(W * H, static_cast<uint8_t>(v)), dst(W * H, 0);
        ConvertCfa8(src.data(), dst.data(), W, H);
        // With a flat source the differences vanish and just the mean remains, doubled where row
        // and column parity differ: 100 gives 200, while 200 gives 400 and is limited to 255.
        uint32_t twice = 2 * v > 255 ? 255 : 2 * v;
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x)
                EXPECT_EQ(dst[y * W + x], ((x & 1) == (y & 1)) ? v : twice) << x << "," << y;
    }
    std::vector<uint16_t> src16(W * H, 3000), dst16(W * H, 0);
    ConvertCfa16(src16.data(), dst16.data(), W, H);
    EXPECT_EQ(dst16[2 * W + 2], 3000);
    EXPECT_EQ(dst16[2 * W + 3], 4095);  // limited to 12 bits
}

TEST(Format, ConvertCfaEdgesCopied)
{
    const uint32_t W = 10, H = 8;
    std::vector<uint8_t> src(W * H), dst(W * H, 0);
    for (uint32_t i = 0; i < W * H; ++i)
        src[i] = static_cast<uint8_t>((i * 37) % 200);
    ConvertCfa8(src.data(), dst.data(), W, H);
    // Border rows repeat the row two further in, which keeps the parity of the mosaic.
    for (uint32_t x = 0; x < W; ++x) {
        EXPECT_EQ(dst[0 * W + x], dst[2 * W + x]);
        EXPECT_EQ(dst[1 * W + x], dst[3 * W + x]);
        EXPECT_EQ(dst[(H - 2) * W + x], dst[(H - 4) * W + x]);
        EXPECT_EQ(dst[(H - 1) * W + x], dst[(H - 3) * W + x]);
    }
    for (uint32_t y = 2; y < H - 2; ++y) {
        EXPECT_EQ(dst[y * W], dst[y * W + 2]);
        EXPECT_EQ(dst[y * W + W - 1], dst[y * W + W - 3]);
    }
}

namespace {

// The re-interpolation written directly from its definition, pixel by pixel.
template <typename T>
void referenceCfa(const std::vector<T>& src, std::vector<T>& dst, uint32_t W, uint32_t H, int32_t max)
{
    auto s = [&](uint32_t y, uint32_t x) { return static_cast<int32_t>(src[y * W + x]); };
    auto lim = [&](int32_t v) { return static_cast<T>(v < 0 ? 0 : (v > max ? max : v)); };
    for (uint32_t i = 0; i + 2 < H; ++i) {
        for (uint32_t j = 1; j + 1 < W; ++j) {
            // e and f measure how far the neighbours' mean lies from the sample itself, in rows i
            // and i + 2.
            int32_t e = ((s(i, j - 1) + s(i, j + 1)) >> 1) - s(i, j);
            int32_t f = ((s(i + 2, j - 1) + s(i + 2, j + 1)) >> 1) - s(i + 2, j);
            // After the swap e comes from a row whose number modulo 4 is 1 or 2, and f from one
            // where it is 0 or 3, whichever of the two rows is upper.
            if (i % 4 == 0 || i % 4 == 3)
                std::swap(e, f);
            // In odd columns sample and neighbours trade places, so the sign flips and g and l
            // stay odd-column minus even-column values.
            int32_t g = (j & 1) ? -f : f;
            int32_t l = (j & 1) ? -e : e;
            int32_t c = (s(i, j + 1) + s(i, j) + s(i + 2, j) + s(i + 2, j + 1)) >> 2;
            // The shifts must stay shifts: a negative odd value rounds down, -3 >> 1 being -2,
            // where division by 2 would give -1.
            int32_t m = 2 * c + g - l, o = c - 2 * g - (l >> 1), n = 2 * l + c + (g >> 1);
            dst[i * W + j] = (i % 2 == 0) ? lim((j % 2 == 0) ? n : m) : lim((j % 2 == 0) ? m : o);
        }
        dst[i * W] = dst[i * W + 2];
        dst[i * W + W - 1] = dst[i * W + W - 3];
    }
    // Runs after the side columns are filled, so the corners receive finished values. The indices
    // need H to be at least 4.
    for (uint32_t x = 0; x < W; ++x) {
        dst[x] = dst[2 * W + x];
        dst[W + x] = dst[3 * W + x];
        dst[(H - 2) * W + x] = dst[(H - 4) * W + x];
        dst[(H - 1) * W + x] = dst[(H - 3) * W + x];
    }
}

TEST(Format, ConvertCfaMatchesItsDefinition)
{
    const uint32_t W = 37, H = 23;  // odd sizes
    std::vector<uint8_t> s8(W * H), d8(W * H), r8(W * H);
    std::vector<uint16_t> s16(W * H), d16(W * H), r16(W * H);
    uint32_t x = 12345;
    for (uint32_t i = 0; i < W * H; ++i) {
        x = x * 1103515245u + 12345u;
        // Takes higher bits because the low bits of this kind of generator repeat after short
        // periods.
        s8[i] = static_cast<uint8_t>(x >> 16);
        s16[i] = static_cast<uint16_t>((x >> 8) & 0xFFF);
    }
    ConvertCfa8(s8.data(), d8.data(), W, H);
    referenceCfa(s8, r8, W, H, 255);
    EXPECT_EQ(d8, r8);
    ConvertCfa16(s16.data(), d16.data(), W, H);
    referenceCfa(s16, r16, W, H, 4095);
    EXPECT_EQ(d16, r16);
}

}  // namespace

namespace {

TEST(Format, Yuv422VectorFormMatchesTables)
{
    // Every (U, V) pair with a sweep of luma, in both byte orders, odd group counts included, on
    // the widest path this processor has.
    UseProcessorKernelPaths();
    std::vector<uint8_t> in;
    for (int u = 0; u < 256; ++u)
        for (int v = 0; v < 256; ++v) {
            // For a fixed u, byte 1 also runs through all 256 values as v does, so the alternate
            // order, with chroma in bytes 0 and 1, meets every chroma pair too.
            in.push_back(static_cast<uint8_t>(u));
            in.push_back(static_cast<uint8_t>((u * 7 + v) & 0xFF));
            in.push_back(static_cast<uint8_t>(v));
            in.push_back(static_cast<uint8_t>((v * 13 + u * 3) & 0xFF));
        }
    const uint32_t groups = static_cast<uint32_t>(in.size() / 4);
    for (bool alt : {false, true}) {
        for (uint32_t n : {groups, groups - 3, 5u, 1u}) {
            SCOPED_TRACE(n);
            // Eight extra bytes of 0x5A follow the output; comparing whole buffers also catches a
            // write past the last group.
            std::vector<uint8_t> fast(n * 6 + 8, 0x5A), ref(n * 6 + 8, 0x5A);
            if (alt)
                Yuv422ToRgb24Alt(in.data(), fast.data(), 2, n);
            else
                Yuv422ToRgb24(in.data(), fast.data(), 2, n);
            Yuv422ToRgb24Scalar(in.data(), ref.data(), 2, n, alt);
            EXPECT_EQ(fast, ref);
        }
    }
}

}  // namespace

namespace {

// The fixed-point replicas the vector converter uses, entry by entry against the tables.
TEST(Format, Yuv422TablesHaveExactFixedPointForms)
{
    const YuvRgbTables& t = GetYuvRgbTables();
    // Shifts the magnitude and then restores the sign, which rounds toward zero: for x = 15, 9535
    // >> 13 is 1 and the result -1, whereas shifting -9535 directly would give -2.
    auto fx = [](int32_t a, int32_t m, int s) {
        int32_t p = ((a < 0 ? -a : a) * m) >> s;
        return a < 0 ? -p : p;
    };
    for (int x = 0; x < 256; ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(t.TY[x], fx(x - 16, 9535, 13));
        EXPECT_EQ(t.T1596[x], fx(x - 128, 13075, 13));
        EXPECT_EQ(t.T391[x], fx(x - 128, 801, 11));
        EXPECT_EQ(t.T813[x], fx(x - 128, 208, 8));
        EXPECT_EQ(t.T2018[x], fx(x - 128, 16531, 13));
    }
}

}  // namespace
