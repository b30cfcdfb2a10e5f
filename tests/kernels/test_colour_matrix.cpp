// The colour-matrix kernel: its vector forms against the plain loop for widths 1 to 67, both
// sample orders, 3- and 4-sample pixels, 8- and 16-bit samples, with and without a tone table,
// and coefficients inside 16 bits, beyond them, and beyond the vector forms' range; the bilinear
// demosaic with the matrix in its interior against the two passes; plus worked values of the
// plain loop; the 16-bit demosaic with the matrix and a byte table to 8-bit pixels in one pass
// against the three passes.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <random>
#include <vector>

#include "sdk/kernels/colour_matrix.h"
#include "sdk/kernels/demosaic_paths.h"
#include "sdk/kernels/kernels.h"
#include "sdk/kernels/simd_path.h"
#include "sdk/kernels/table_wide.h"

namespace {

const bool kFeaturesSet = [] {
    UseProcessorKernelPaths();
    return true;
}();

struct CoefCase {
    const char* name;
    int32_t coef[9];
};
const CoefCase kCoefs[] = {
    {"identity", {16384, 0, 0, 0, 16384, 0, 0, 0, 16384}},
    {"16-bit mix", {22000, -4000, -1500, -3000, 25000, -6000, 500, -9000, 32767}},
    {"16-bit extremes", {-32768, 32767, 32767, 32767, -32768, -32768, 1, -1, 0}},
    {"beyond 16 bits", {32768, -40000, 9000, -70000, 140000, 5, 300000, -2000000, 4194303}},
    {"beyond the vector range", {4194304, 0, 0, -16384, 16384, 16384, 0, -5000000, 16384}},
};

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

std::vector<SimdPath> vectorPaths()
{
    std::vector<SimdPath> p;
    for (SimdPath path : {SimdPath::Sse41, SimdPath::Avx2})
        if (SimdPathAvailable(path))
            p.push_back(path);
    return p;
}

TEST(ColourMatrix, VectorFormsGiveThePlainLoopsBytes)
{
    const auto paths = vectorPaths();
    if (paths.empty())
        GTEST_SKIP() << "no vector path on this processor";
    std::vector<uint8_t> tone(256);
    for (int i = 0; i < 256; ++i)
        tone[i] = static_cast<uint8_t>((i * 7 + 13) ^ 0x5A);
    const uint8_t* nullTone = nullptr;
    const uint8_t* toneTable = tone.data();
    for (SimdPath path : paths)
        for (const CoefCase& c : kCoefs)
            for (int bpp : {3, 4})
                for (bool bgr : {false, true})
                    for (const uint8_t* t : {nullTone, toneTable})
                        for (int w = 1; w <= 67; ++w) {
                            const int rows = 1 + w % 3;
                            // One spare byte in front puts the rows off any alignment.
                            const size_t n = DemosaicStride8(w, bpp) * rows;
                            const auto in = randomBytes(n + 1, static_cast<uint32_t>(w * 31 + bpp));
                            auto vec = in, plain = in;
                            ASSERT_TRUE(ColourMatrix8(c.coef, t, vec.data() + 1, w, rows, bpp, bgr, path));
                            ASSERT_TRUE(ColourMatrix8(c.coef, t, plain.data() + 1, w, rows, bpp, bgr, SimdPath::Plain));
                            ASSERT_EQ(vec, plain) << c.name << " w " << w << " bpp " << bpp << " bgr " << bgr
                                                  << " tone " << (t != nullptr) << " path " << int(path);
                        }
}

// The demosaic with the matrix fused into its interior against the demosaic followed by the
// plain matrix: every path, widths 1 to 67 (below 4 the frame is too small to demosaic and the
// matrix alone runs), heights through the border rows, odd and even, every Bayer phase, both
// sample orders and row orders, 3 and 4 samples, with and without a tone table, the rows in two
// bands; and a real size. A matrix beyond the vector range is refused.
TEST(ColourMatrix, DemosaicWithTheMatrixGivesTheTwoPassesBytes)
{
    uint8_t channels[2][4][2][2];
    BuildBayerChannels(false, channels[0]);
    BuildBayerChannels(true, channels[1]);
    std::vector<uint8_t> tone(256);
    for (int i = 0; i < 256; ++i)
        tone[i] = static_cast<uint8_t>((i * 7 + 13) ^ 0x5A);
    auto paths = vectorPaths();
    paths.push_back(SimdPath::Plain);
    struct Shape {
        int w, h;
    };
    std::vector<Shape> shapes;
    for (int w = 1; w <= 67; ++w)
        shapes.push_back({w, 1 + (w * 5) % 9});
    shapes.push_back({720, 11});
    uint32_t seed = 3;
    for (SimdPath path : paths)
        for (const CoefCase* c : {&kCoefs[1], &kCoefs[3]})
            for (const Shape& sh : shapes)
                for (int variant = 0; variant < 8; ++variant) {
                    const int pattern = (sh.w + variant) % 4, bpp = variant & 1 ? 4 : 3;
                    const bool bgr = variant & 2, topDown = variant & 4;
                    const uint8_t* t = (sh.w + variant) % 3 ? tone.data() : nullptr;
                    const auto raw = randomBytes(static_cast<size_t>(sh.w) * sh.h, seed++);
                    const auto start = randomBytes(DemosaicStride8(sh.w, bpp) * sh.h, seed++);
                    auto fused = start, twoPasses = start;
                    const auto& ch = channels[bgr ? 1 : 0];
                    const int cut = sh.h / 2;
                    for (auto [first, end] : {std::pair{0, cut}, std::pair{cut, sh.h}})
                        ASSERT_TRUE(DemosaicBilinearMatrixRows8(pattern, ch, sh.w, sh.h, raw.data(), fused.data(), bpp,
                                                                !topDown, bgr, first, end, c->coef, t, path));
                    DemosaicBilinearRows8(pattern, ch, sh.w, sh.h, raw.data(), twoPasses.data(), 8, bpp, !topDown,
                                          bgr, 0, sh.h);
                    ASSERT_TRUE(ColourMatrix8(c->coef, t, twoPasses.data(), sh.w, sh.h, bpp, bgr, SimdPath::Plain));
                    ASSERT_EQ(fused, twoPasses) << c->name << " " << sh.w << "x" << sh.h << " variant " << variant
                                                << " path " << int(path);
                }
    std::vector<uint8_t> raw(64), out(DemosaicStride8(8, 3) * 8, 7);
    EXPECT_FALSE(DemosaicBilinearMatrixRows8(1, channels[0], 8, 8, raw.data(), out.data(), 3, true, false, 0, 8,
                                             kCoefs[4].coef, nullptr, SimdPath::Plain));
    EXPECT_FALSE(DemosaicBilinearMatrixRows8(1, channels[0], 8, 8, raw.data(), out.data(), 2, true, false, 0, 8,
                                             kCoefs[1].coef, nullptr, SimdPath::Plain));
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 7));
}

// 16-bit samples: the vector forms against the plain loop at depths up to 15 bits (16 bits takes
// the plain loop, and must give its result too), with and without a tone table.
TEST(ColourMatrix, SixteenBitVectorFormsGiveThePlainLoopsSamples)
{
    const auto paths = vectorPaths();
    if (paths.empty())
        GTEST_SKIP() << "no vector path on this processor";
    std::mt19937 rng(5);
    for (int bits : {10, 12, 15, 16}) {
        const uint32_t top = (1u << bits) - 1;
        std::vector<uint16_t> tone(size_t{1} << bits);
        for (auto& v : tone)
            v = static_cast<uint16_t>(rng() & top);
        const uint16_t* nullTone = nullptr;
        const uint16_t* toneTable = tone.data();
        for (SimdPath path : paths)
            for (const CoefCase& c : kCoefs)
                for (bool bgr : {false, true})
                    for (const uint16_t* t : {nullTone, toneTable})
                        for (int w = 1; w <= 67; ++w) {
                            const int rows = 1 + w % 3;
                            const size_t n = DemosaicStride16(w, 3) * rows;
                            std::vector<uint16_t> in(n + 1);
                            for (auto& v : in)
                                v = static_cast<uint16_t>(rng() & top);
                            auto vec = in, plain = in;
                            ASSERT_TRUE(ColourMatrix16(c.coef, t, vec.data() + 1, w, rows, 3, bgr, bits, path));
                            ASSERT_TRUE(ColourMatrix16(c.coef, t, plain.data() + 1, w, rows, 3, bgr, bits, SimdPath::Plain));
                            ASSERT_EQ(vec, plain) << c.name << " bits " << bits << " w " << w << " bgr " << bgr
                                                  << " tone " << (t != nullptr) << " path " << int(path);
                        }
    }
    uint16_t px[3] = {100, 200, 300};
    const int32_t coef[9] = {16384, 0, 0, 0, 16384, 0, 0, 0, 16384};
    EXPECT_FALSE(ColourMatrix16(coef, nullptr, px, 1, 1, 4, false, 12, SimdPath::Plain));  // 3 samples only
    EXPECT_FALSE(ColourMatrix16(coef, nullptr, px, 1, 1, 3, false, 17, SimdPath::Plain));
}

TEST(ColourMatrix, WorkedValues)
{
    // Output red = 2 R - G (clamped), green = G, blue = (R + G + B) / 2; red-green-blue order.
    const int32_t coef[9] = {32768, -16384, 0, 0, 16384, 0, 8192, 8192, 8192};
    struct Case {
        uint8_t in[3], out[3];
    };
    const Case cases[] = {
        {{100, 50, 20}, {150, 50, 85}},
        {{200, 10, 0}, {255, 10, 105}},  // red clamps at the top
        {{10, 200, 255}, {0, 200, 232}},  // red clamps at 0
    };
    for (const Case& c : cases) {
        uint8_t px[4] = {c.in[0], c.in[1], c.in[2], 0x77};
        ASSERT_TRUE(ColourMatrix8(coef, nullptr, px, 1, 1, 4, false, SimdPath::Plain));
        EXPECT_EQ(px[0], c.out[0]);
        EXPECT_EQ(px[1], c.out[1]);
        EXPECT_EQ(px[2], c.out[2]);
        EXPECT_EQ(px[3], 0x77);  // the fourth sample is kept
        // The same pixel in blue-green-red order.
        uint8_t bgr[3] = {c.in[2], c.in[1], c.in[0]};
        ASSERT_TRUE(ColourMatrix8(coef, nullptr, bgr, 1, 1, 3, true, SimdPath::Plain));
        EXPECT_EQ(bgr[2], c.out[0]);
        EXPECT_EQ(bgr[0], c.out[2]);
    }
}

TEST(ColourMatrix, RowPaddingAndRefusals)
{
    const int32_t coef[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (SimdPath path : {SimdPath::Plain, SimdPath::Sse41, SimdPath::Avx2}) {
        if (!SimdPathAvailable(path))
            continue;
        // 37 pixels x 3 samples: 111 bytes a row, pitch 112; the padding byte stays.
        std::vector<uint8_t> f(112 * 2, 0xEE);
        ASSERT_TRUE(ColourMatrix8(coef, nullptr, f.data(), 37, 2, 3, true, path));
        EXPECT_EQ(f[110], 0);
        EXPECT_EQ(f[111], 0xEE);
        EXPECT_EQ(f[223], 0xEE);
        EXPECT_FALSE(ColourMatrix8(coef, nullptr, f.data(), 37, 2, 2, true, path));
        EXPECT_FALSE(ColourMatrix8(coef, nullptr, f.data(), 0, 2, 3, true, path));
    }
}

// The 16-bit bilinear demosaic, the colour matrix and a byte table to 8-bit pixels in one pass
// against the demosaic on the plain path, the plain matrix and the table looked up one sample at
// a time: widths from the least served (68) past several steps with tails of many lengths,
// heights through the border rows, odd and even, every Bayer phase, both sample orders and row
// orders, 10 and 12 bits, raw samples within the depth and beyond it (to 2^16 - 1, the means'
// and the clamp's edges), tables rising by one and by other steps, the rows in two bands. Refused
// (nothing written): a coefficient beyond 16 bits, a table not of the depth, widths under 68.
TEST(ColourMatrix, SixteenBitDemosaicWithMatrixAndTableGivesTheThreePassesBytes)
{
    if (!UseWideTableLookups(true))
        GTEST_SKIP() << "the processor has no wide table lookups";
    uint8_t channels[2][4][2][2];
    BuildBayerChannels(false, channels[0]);
    BuildBayerChannels(true, channels[1]);
    struct Shape {
        int w, h;
    };
    const Shape shapes[] = {{68, 5}, {69, 6}, {70, 9}, {99, 7}, {131, 12}, {132, 8}, {133, 11}, {197, 10}, {333, 13}};
    std::mt19937 rng(11);
    uint32_t variantSeed = 0;
    for (const int bits : {10, 12})
        for (const int tableKind : {0, 1}) {
            const int max = (1 << bits) - 1;
            std::vector<uint8_t> bytes(size_t{1} << bits);
            for (int v = 0; v <= max; ++v)
                bytes[v] = static_cast<uint8_t>(tableKind == 0 ? v >> (bits - 8) : ((v >> (bits - 8)) * 3 + 7) & 0xFF);
            NarrowTable table;
            PrepareNarrowTable(table, bytes.data(), bits);
            ASSERT_TRUE(table.segments);
            for (const CoefCase* c : {&kCoefs[0], &kCoefs[1], &kCoefs[2]})
                for (const Shape& sh : shapes)
                    for (const bool wide : {false, true}) {
                        const int variant = static_cast<int>(variantSeed++ % 8);
                        const int pattern = (sh.w + variant) % 4;
                        const bool bgr = variant & 1, topDown = variant & 2;
                        const uint32_t top = wide ? 0xFFFF : static_cast<uint32_t>(max);
                        std::vector<uint16_t> raw(static_cast<size_t>(sh.w) * sh.h);
                        for (auto& v : raw)
                            v = static_cast<uint16_t>(rng() % (top + 1));
                        const auto& ch = channels[bgr ? 1 : 0];
                        const size_t s8 = DemosaicStride8(sh.w, 3) * sh.h;
                        std::vector<uint8_t> fused(s8, 0xA5), passes(s8, 0x5A);
                        std::vector<uint16_t> scratch(DemosaicStride16(sh.w, 3) * sh.h, 0x7777),
                            frame(scratch.size());
                        const int cut = 1 + sh.h / 2;
                        for (auto [first, end] : {std::pair{0, cut}, std::pair{cut, sh.h}})
                            ASSERT_TRUE(DemosaicBilinearMatrixNarrowRows16(pattern, ch, sh.w, sh.h, raw.data(),
                                                                           scratch.data(), fused.data(), bits, !topDown,
                                                                           bgr, first, end, c->coef, table));
                        ASSERT_TRUE(DemosaicBilinearOnPath16(SimdPath::Plain, pattern, ch, sh.w, sh.h, raw.data(),
                                                             frame.data(), bits, 3, !topDown, bgr));
                        ASSERT_TRUE(ColourMatrix16(c->coef, nullptr, frame.data(), sh.w, sh.h, 3, bgr, bits,
                                                   SimdPath::Plain));
                        for (int y = 0; y < sh.h; ++y)
                            for (size_t i = 0; i < static_cast<size_t>(sh.w) * 3; ++i)
                                passes[DemosaicStride8(sh.w, 3) * y + i] =
                                    bytes[std::min<int>(frame[DemosaicStride16(sh.w, 3) * y + i], max)];
                        // The row padding is not written by either.
                        for (int y = 0; y < sh.h; ++y)
                            for (size_t i = static_cast<size_t>(sh.w) * 3; i < DemosaicStride8(sh.w, 3); ++i)
                                passes[DemosaicStride8(sh.w, 3) * y + i] = 0xA5;
                        ASSERT_EQ(fused, passes) << c->name << " " << sh.w << "x" << sh.h << " bits " << bits
                                                 << " table " << tableKind << " raw to " << top << " pattern "
                                                 << pattern << " bgr " << bgr << " top-down " << topDown;
                    }
        }
    // Refusals leave the output as it was.
    std::vector<uint8_t> bytes(4096);
    for (int v = 0; v < 4096; ++v)
        bytes[v] = static_cast<uint8_t>(v >> 4);
    NarrowTable table;
    PrepareNarrowTable(table, bytes.data(), 12);
    std::vector<uint16_t> raw(100 * 8, 1000), scratch(DemosaicStride16(100, 3) * 8);
    std::vector<uint8_t> out(DemosaicStride8(100, 3) * 8, 7);
    EXPECT_FALSE(DemosaicBilinearMatrixNarrowRows16(1, channels[0], 100, 8, raw.data(), scratch.data(), out.data(), 12,
                                                    false, false, 0, 8, kCoefs[3].coef, table));
    EXPECT_FALSE(DemosaicBilinearMatrixNarrowRows16(1, channels[0], 100, 8, raw.data(), scratch.data(), out.data(), 10,
                                                    false, false, 0, 8, kCoefs[1].coef, table));
    EXPECT_FALSE(DemosaicBilinearMatrixNarrowRows16(1, channels[0], 67, 8, raw.data(), scratch.data(), out.data(), 12,
                                                    false, false, 0, 8, kCoefs[1].coef, table));
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 7));
}

}  // namespace
