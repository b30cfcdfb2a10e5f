// The gradient-based, edge-directed and AHD demosaic kernels: flat frames, coloured edges, the
// channel placement of a coloured picture, worked values of the edge-directed interpolation, the
// frame geometry (row order, channel order, fourth sample, padding), clamping, the smallest and
// odd sizes, the AHD work buffers across frame sizes and sample counts, and the vector forms of
// AHD against its plain loops (the other methods' vector forms: test_demosaic_method_paths.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "sdk/kernels/demosaic_ahd_paths.h"
#include "sdk/kernels/demosaic_methods.h"
#include "sdk/kernels/kernels.h"
#include "tests/kernels/demosaic_test_support.h"
#include "tests/support/simd_paths.h"

// The test's own names, apart from those of the tests built into the same program.
namespace test_demosaic_methods {

namespace {

constexpr int kMethods[] = {1, 2, 3};

template <typename T>
struct Frame {
    int width, height, spp;
    size_t stride;
    std::vector<T> data;
    Frame(int w, int h, int s, T fill = 0xAB)
        : width(w), height(h), spp(s), stride(sizeof(T) == 1 ? DemosaicStride8(w, s) : DemosaicStride16(w, s)),
          data(stride * h + 8, fill)
    {
    }
    T* px(int x, int y) { return data.data() + stride * y + size_t(x) * spp; }
};

// Runs a method with a fresh AHD work object unless one is given.
template <typename T>
void run(int method, bool bgr, int pattern, int w, int h, const T* raw, T* out, int bits, int spp, bool topDown,
         DemosaicAhdWork* work = nullptr)
{
    DemosaicAhdWork own;
    DemosaicAhdWork* ahd = work ? work : &own;
    Demosaic(method, ahd, pattern, kTables.of(bgr), w, h, raw, out, bits, spp, topDown, bgr);
}

// A full-colour picture (R, G, B per pixel) mosaiced with a pattern.
template <typename T>
std::vector<T> mosaic(int pattern, int w, int h, const std::vector<uint32_t>& rgb)
{
    std::vector<T> raw(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            raw[size_t(y) * w + x] = T(rgb[3 * (size_t(y) * w + x) + BayerColourAt(pattern, x, y)]);
    return raw;
}

}  // namespace

TEST(DemosaicMethods, FlatFramesStayFlat)
{
    // AHD's separately divided green terms keep a flat frame flat when its value is a multiple of 4.
    for (int method : kMethods)
        for (int pattern = 0; pattern < 4; ++pattern)
            for (auto [w, h] : {std::pair{5, 5}, {6, 9}, {17, 12}}) {
                const std::vector<uint8_t> raw8(size_t(w) * h, 132);
                Frame<uint8_t> out8(w, h, 3);
                run(method, false, pattern, w, h, raw8.data(), out8.data.data(), 8, 3, true);
                const std::vector<uint16_t> raw16(size_t(w) * h, 3000);
                Frame<uint16_t> out16(w, h, 4);
                run(method, true, pattern, w, h, raw16.data(), out16.data.data(), 12, 4, false);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        for (int c = 0; c < 3; ++c) {
                            ASSERT_EQ(out8.px(x, y)[c], 132) << method << " p" << pattern << " " << x << "," << y;
                            ASSERT_EQ(out16.px(x, y)[c], 3000) << method << " p" << pattern << " " << x << "," << y;
                        }
            }
}

// A coloured picture, not a grey one: each pattern and channel order puts red, green and blue
// where the order says, on flat areas and on both sides of a vertical and a horizontal edge.
TEST(DemosaicMethods, ColouredEdgesKeepTheirColours)
{
    const int w = 24, h = 20;
    const uint32_t a[3] = {200, 120, 40}, b[3] = {28, 92, 180};
    for (bool vertical : {true, false}) {
        std::vector<uint32_t> rgb(size_t(w) * h * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool first = vertical ? x < 12 : y < 10;
                for (int c = 0; c < 3; ++c)
                    rgb[3 * (size_t(y) * w + x) + c] = first ? a[c] : b[c];
            }
        for (int method : kMethods)
            for (int pattern = 0; pattern < 4; ++pattern)
                for (bool bgr : {false, true}) {
                    const auto raw = mosaic<uint8_t>(pattern, w, h, rgb);
                    Frame<uint8_t> out(w, h, 3);
                    run(method, bgr, pattern, w, h, raw.data(), out.data.data(), 8, 3, true);
                    int overshoot = 0, alongEdge = 0;
                    for (int y = 2; y < h - 2; ++y)
                        for (int x = 2; x < w - 2; ++x)
                            for (int c = 0; c < 3; ++c) {
                                const int ch = c == 1 ? 1 : (c == 0) == bgr ? 2 : 0;
                                const int v = out.px(x, y)[ch];
                                const int pos = vertical ? x : y, edge = vertical ? 12 : 10;
                                // Three pixels from the edge every method gives the picture's colour.
                                if (pos < edge - 3 || pos >= edge + 3) {
                                    ASSERT_EQ(v, int(rgb[3 * (size_t(y) * w + x) + c]))
                                        << "method " << method << " p" << pattern << " bgr" << bgr << " at " << x << ","
                                        << y << " colour " << c;
                                }
                                overshoot = std::max({overshoot, v - int(std::max(a[c], b[c])),
                                                      int(std::min(a[c], b[c])) - v});
                                // Neighbours along the edge (a zipper alternates between them).
                                const uint8_t* next = vertical ? (y + 1 < h - 2 ? out.px(x, y + 1) : nullptr)
                                                               : (x + 1 < w - 2 ? out.px(x + 1, y) : nullptr);
                                if (next)
                                    alongEdge = std::max(alongEdge, std::abs(v - int(next[ch])));
                            }
                    // Across the edge each method blends the two colours its own way, but none goes
                    // outside them and none zips along the edge.
                    EXPECT_LE(overshoot, 1) << "method " << method << " p" << pattern << " vertical " << vertical;
                    EXPECT_LE(alongEdge, 8) << "method " << method << " p" << pattern << " vertical " << vertical;
                }
    }
}

TEST(DemosaicMethods, EdgeInterpolationWorkedValues)
{
    struct Case {
        int32_t a, b, c, d, e, want;
    };
    const Case cases[] = {
        {10, 20, 30, 100, 200, 150},        // b strictly between: along the green ratio
        {30, 20, 10, 100, 200, 150},        // falling greens too
        {10, 40, 30, 100, 200, 160},        // b outside: (80 - 40) / 4 + 150
        {10, 10, 30, 100, 200, 145},        // b equal to a: the average branch, (20 - 40) / 4 + 150
        {10, 30, 30, 100, 201, 155},        // b equal to c: (60 - 40) / 4 + 150
        {10, 13, 31, 200, 100, 186},        // 200 + (3 x -100) / 21: -14.3 truncates to -14
        {0, 40000, 65535, 0, 65535, 40000}, // 40000 x 65535 needs more than 32 bits
        {20, 9, 20, 0, 0, -5},              // (18 - 40) / 4 = -5.5 truncates to -5
    };
    for (const Case& c : cases)
        EXPECT_EQ(DemosaicEdgeInterp(c.a, c.b, c.c, c.d, c.e), c.want) << c.a << " " << c.b << " " << c.c;
}

// The gradient-based kernel on a 5 x 5 frame of constant rows 100, b, 100, b, 100 (pattern 1, so
// (2, 2) is red and blue sits diagonally): the four axis gradients are 0 and the diagonals
// 4 * (|b - 100| / 2), so the axis directions alone are kept (n = 4); green = 100 + (2b - 200) / 4
// and blue = 100 + (4b - 400) / 4, divisions truncated toward zero.
TEST(DemosaicMethods, GradientWorkedValues)
{
    struct Case {
        int b, green, blue;
    };
    const Case cases[] = {
        {120, 110, 120},
        {121, 110, 121},  // 42 / 4 = 10.5 truncates to 10
        {93, 97, 93},     // -14 / 4 = -3.5 truncates to -3, not -4
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> raw(25);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x)
                raw[y * 5 + x] = uint8_t(y & 1 ? c.b : 100);
        Frame<uint8_t> out(5, 5, 3);
        Demosaic(DEMOSAIC_GRADIENT, nullptr, 1, kTables.rgb, 5, 5, raw.data(), out.data.data(), 8, 3, true, false);
        EXPECT_EQ(out.px(2, 2)[0], 100) << c.b;
        EXPECT_EQ(out.px(2, 2)[1], c.green) << c.b;
        EXPECT_EQ(out.px(2, 2)[2], c.blue) << c.b;
    }
}

// Sweep 1 of the edge-directed kernel: equal gradients choose N before E, E before W and W before
// S. A red site (2, 2) of pattern 1 with its four greens set apart tells which one was taken.
TEST(DemosaicMethods, EdgeGreenDirectionTieOrder)
{
    const int w = 5, h = 5;
    struct Case {
        const char* name;
        int32_t up, down, left, right;  // the four orthogonal greens
        int32_t want;                   // the estimate of the chosen direction
    };
    // All other samples are 100, so every gradient of the flat directions is 2 * 0 plus the
    // difference of the opposite greens on that axis.
    const Case cases[] = {
        {"all equal: N", 100, 100, 100, 100, 100},
        {"N: (3 up + down + A - s(0,-2)) / 4", 140, 140, 100, 100, (3 * 140 + 140 + 100 - 100) / 4},
        {"E wins over W and S when N's axis is rough", 160, 100, 120, 120, (3 * 120 + 120 + 100 - 100) / 4},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> raw(w * h, 100);
        raw[1 * w + 2] = uint8_t(c.up);
        raw[3 * w + 2] = uint8_t(c.down);
        raw[2 * w + 1] = uint8_t(c.left);
        raw[2 * w + 3] = uint8_t(c.right);
        Frame<uint8_t> out(w, h, 3);
        Demosaic(DEMOSAIC_EDGE, nullptr, 1, kTables.rgb, w, h, raw.data(), out.data.data(), 8, 3, true, false);
        EXPECT_EQ(out.px(2, 2)[1], c.want) << c.name;
        EXPECT_EQ(out.px(2, 2)[0], 100) << c.name;  // the own red sample
    }
}

// Every method, pattern, channel order, sample count and row order, on random frames of odd and
// even sizes: the frames match each other as the geometry says, computed samples stay within the
// depth, own samples are kept (but for AHD's refinement), the fourth samples and the padding are untouched; frames under 5
// hold only the border fill, a 5 x 5 frame changes only its one interior pixel.
template <typename T>
void checkGeometry(uint32_t maxValue, int bits)
{
    const uint32_t limit = bits >= int(8 * sizeof(T)) ? maxValue : (1u << bits) - 1;
    const std::pair<int, int> sizes[] = {{3, 7}, {4, 4}, {4, 9}, {5, 5}, {6, 5}, {7, 9}, {13, 8}, {22, 15}};
    uint32_t seed = 11;
    for (auto [w, h] : sizes) {
        const std::vector<T> raw = randomRaw<T>(w, h, maxValue, seed++);
        for (int method : kMethods)
            for (int pattern = 0; pattern < 4; ++pattern) {
                SCOPED_TRACE(::testing::Message() << "method " << method << " " << w << "x" << h << " p" << pattern);
                Frame<T> ref(w, h, 3, T(0xAB));
                run(method, false, pattern, w, h, raw.data(), ref.data.data(), bits, 3, true);
                Frame<T> border(w, h, 3, T(0xAB));
                if constexpr (sizeof(T) == 1)
                    BayerBorderFill8(pattern, kTables.rgb, raw.data(), border.data.data(), w, h, bits, 3, true);
                else
                    BayerBorderFill16(pattern, kTables.rgb, raw.data(), border.data.data(), w, h, bits, 3, true);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const bool interior = x >= 2 && y >= 2 && x < w - 2 && y < h - 2;
                        if (!interior) {
                            ASSERT_EQ(0, std::memcmp(ref.px(x, y), border.px(x, y), 3 * sizeof(T))) << x << "," << y;
                        }
                        if (std::min(w, h) < 4)
                            continue;
                        // AHD's median refinement revisits the own samples too.
                        const int own = kTables.rgb[pattern][x & 1][y & 1];
                        if (method != 3 || !interior) {
                            ASSERT_EQ(ref.px(x, y)[own], std::min<uint32_t>(raw[size_t(y) * w + x], limit));
                        }
                        for (int c = 0; c < 3; ++c)
                            ASSERT_LE(ref.px(x, y)[c], limit);
                    }
                for (bool bgr : {false, true})
                    for (int spp : {3, 4})
                        for (bool topDown : {false, true}) {
                            Frame<T> out(w, h, spp, T(0xCD));
                            run(method, bgr, pattern, w, h, raw.data(), out.data.data(), bits, spp, topDown);
                            for (int y = 0; y < h; ++y) {
                                const int outY = topDown ? y : h - 1 - y;
                                for (int x = 0; x < w; ++x) {
                                    const T* p = out.px(x, outY);
                                    const T* r = ref.px(x, y);
                                    // Painted on the same 0xCD ground, untouched pixels agree as well.
                                    const T want[3] = {r[bgr ? 2 : 0], r[1], r[bgr ? 0 : 2]};
                                    if (std::min(w, h) < 4) {
                                        ASSERT_EQ(p[0], T(0xCD));
                                        continue;
                                    }
                                    ASSERT_EQ(p[0], want[0]) << x << "," << y << " bgr" << bgr << " spp" << spp;
                                    ASSERT_EQ(p[1], want[1]) << x << "," << y << " bgr" << bgr << " spp" << spp;
                                    ASSERT_EQ(p[2], want[2]) << x << "," << y << " bgr" << bgr << " spp" << spp;
                                    if (spp == 4) {
                                        ASSERT_EQ(p[3], T(0xCD));
                                    }
                                }
                                for (size_t i = size_t(w) * spp; i < out.stride; ++i)
                                    ASSERT_EQ(out.data[out.stride * outY + i], T(0xCD)) << "padding";
                            }
                            for (size_t i = out.stride * h; i < out.data.size(); ++i)
                                ASSERT_EQ(out.data[i], T(0xCD)) << "past the frame";
                        }
            }
    }
}

TEST(DemosaicMethods, Geometry8) { checkGeometry<uint8_t>(255, 8); }
TEST(DemosaicMethods, Geometry16) { checkGeometry<uint16_t>(65535, 16); }
// Samples above the 12-bit range (stray high bits) never leave it.
TEST(DemosaicMethods, Geometry16At12BitsWithOutOfRangeSamples) { checkGeometry<uint16_t>(8191, 12); }

TEST(DemosaicMethods, FiveByFiveChangesOnlyItsInteriorPixel)
{
    const auto raw = randomRaw<uint8_t>(5, 5, 255, 3);
    for (int method : kMethods)
        for (int pattern = 0; pattern < 4; ++pattern) {
            Frame<uint8_t> border(5, 5, 3), full(5, 5, 3);
            BayerBorderFill8(pattern, kTables.rgb, raw.data(), border.data.data(), 5, 5, 8, 3, true);
            run(method, false, pattern, 5, 5, raw.data(), full.data.data(), 8, 3, true);
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 5; ++x)
                    if (x != 2 || y != 2) {
                        EXPECT_EQ(0, std::memcmp(border.px(x, y), full.px(x, y), 3)) << method << " " << x << "," << y;
                    }
            EXPECT_NE(full.px(2, 2)[0], 0xAB);
        }
}

// The AHD work buffers follow the frame: a switch from 3 to 4 samples a pixel and a larger frame
// give the same result as fresh buffers, and a frame that fits (a narrower 8-bit one: in 512-bit
// lanes an 8-bit frame as wide as the 16-bit ones needs more) allocates nothing.
TEST(DemosaicMethods, AhdWorkFollowsTheFrame)
{
    DemosaicAhdWork work;
    struct Step {
        int w, h, spp, bits;
    };
    const Step steps[] = {{16, 12, 3, 8}, {16, 12, 4, 8}, {40, 30, 4, 12}, {40, 30, 3, 16}, {9, 7, 4, 10}};
    size_t grownTo = 0;
    for (const Step& s : steps) {
        const auto raw = randomRaw<uint16_t>(s.w, s.h, (1u << s.bits) - 1, uint32_t(s.w * s.spp));
        Frame<uint16_t> shared(s.w, s.h, s.spp), fresh(s.w, s.h, s.spp);
        run(3, true, 2, s.w, s.h, raw.data(), shared.data.data(), s.bits, s.spp, false, &work);
        run(3, true, 2, s.w, s.h, raw.data(), fresh.data.data(), s.bits, s.spp, false);
        EXPECT_EQ(shared.data, fresh.data) << s.w << "x" << s.h << " spp " << s.spp;
        EXPECT_GE(work.capacity(), grownTo);
        grownTo = work.capacity();
    }
    const uint8_t* before = work.data();
    const auto raw = randomRaw<uint8_t>(20, 30, 255, 5);
    Frame<uint8_t> out(20, 30, 4);
    run(3, false, 0, 20, 30, raw.data(), out.data.data(), 8, 4, true, &work);
    EXPECT_EQ(work.data(), before);
    EXPECT_EQ(work.capacity(), grownTo);
}

TEST(DemosaicMethods, BadArgumentsWriteNothing)
{
    const std::vector<uint8_t> raw(64, 77);
    Frame<uint8_t> out(8, 8, 4);
    const auto before = out.data;
    for (int method : kMethods) {
        run(method, false, 4, 8, 8, raw.data(), out.data.data(), 8, 4, true);
        run(method, false, -1, 8, 8, raw.data(), out.data.data(), 8, 4, true);
        run(method, false, 1, 8, 8, raw.data(), out.data.data(), 8, 5, true);
        run(method, false, 1, 8, -8, raw.data(), out.data.data(), 8, 4, true);
        run(method, false, 1, 8, 8, static_cast<const uint8_t*>(nullptr), out.data.data(), 8, 4, true);
    }
    EXPECT_EQ(out.data, before);
}

// Every vector form of AHD gives the plain loops' bytes: widths and heights around the step
// lengths and the refinement's bands (whole bands, a remainder, frames too narrow for one step),
// the smallest sizes, every pattern, both channel orders, sample counts and row orders, both
// sample sizes with clamped depths and samples beyond them. Small value ranges make the sorts
// tie and grey pixels common (whose YCbCr lies on whole numbers, where the double precision
// decides the truncation); the full range reaches the largest chroma distances.
TEST(DemosaicMethods, AhdVectorFormsMatchPlainLoop)
{
    uint32_t seed = 900;
    const std::pair<int, int> sizes[] = {{5, 5},   {8, 6},   {12, 5},  {13, 12}, {19, 20}, {20, 21},
                                         {21, 22}, {36, 11}, {37, 23}, {20, 36}, {45, 8},  {69, 41}};
    for (SimdPath path : VectorPaths(SimdPath::Avx512)) {
        DemosaicAhdWork plainWork, vecWork;
        for (const auto& [width, height] : sizes) {
            const int w = width, h = height;  // copies, which the lambdas below can capture
            for (int pattern = 0; pattern < 4; ++pattern)
                for (int spp : {3, 4})
                    for (bool topDown : {false, true})
                        for (uint32_t range : {3u, 65535u}) {
                            SCOPED_TRACE(::testing::Message() << "path " << int(path) << " " << w << "x" << h << " p"
                                                              << pattern << " spp" << spp << " top" << topDown
                                                              << " range " << range);
                            const bool bgr = (pattern + spp + topDown) % 2 == 0;
                            auto same = [&](const auto& raw, int bits) {
                                using T = typename std::decay_t<decltype(raw)>::value_type;
                                Frame<T> plain(w, h, spp), vec(w, h, spp);
                                auto runOn = [&](SimdPath p, DemosaicAhdWork& work, Frame<T>& out) {
                                    if constexpr (sizeof(T) == 1)
                                        DemosaicAhdOnPath8(p, work, pattern, kTables.of(bgr), w, h, raw.data(),
                                                           out.data.data(), bits, spp, topDown, bgr);
                                    else
                                        DemosaicAhdOnPath16(p, work, pattern, kTables.of(bgr), w, h, raw.data(),
                                                            out.data.data(), bits, spp, topDown, bgr);
                                };
                                runOn(SimdPath::Plain, plainWork, plain);
                                runOn(path, vecWork, vec);
                                return plain.data == vec.data;
                            };
                            const auto raw8 = randomRaw<uint8_t>(w, h, std::min(range, 255u), seed++);
                            const auto raw16 = randomRaw<uint16_t>(w, h, range, seed++);
                            ASSERT_TRUE(same(raw8, 8)) << "8 bits";
                            ASSERT_TRUE(same(raw8, 7)) << "7 bits";
                            ASSERT_TRUE(same(raw16, 16)) << "16 bits";
                            ASSERT_TRUE(same(raw16, 12)) << "12 bits";
                        }
        }
    }
}

// On the 512-bit level the kernels without a 512-bit form take their 256-bit one (the path the
// library's entries take stays Avx2), and the demosaic entry, which takes the level, gives every
// method's plain-loop frame: AHD in 512-bit lanes, the others in their 256-bit form.
TEST(DemosaicMethods, EntryOnThe512BitLevelGivesEveryMethodsFrame)
{
    if (!SimdPathAvailable(SimdPath::Avx512))
        GTEST_SKIP() << "the processor has no 512-bit path";
    ASSERT_EQ(ChosenKernelLevel(), SimdPath::Avx512);
    EXPECT_EQ(ChosenKernelPath(), SimdPath::Avx2);
    EXPECT_EQ(WithoutAvx512(SimdPath::Avx512), SimdPath::Avx2);
    const int w = 131, h = 37;
    const auto raw8 = randomRaw<uint8_t>(w, h, 255, 4242);
    const auto raw16 = randomRaw<uint16_t>(w, h, 4095, 4243);
    for (int method : {0, 1, 2, 3}) {
        SCOPED_TRACE(::testing::Message() << "method " << method);
        DemosaicAhdWork work;
        Frame<uint8_t> plain8(w, h, 4), level8(w, h, 4);
        Demosaic(method, &work, 1, kTables.bgr, w, h, raw8.data(), plain8.data.data(), 8, 4, false, true,
                 SimdPath::Plain);
        Demosaic(method, &work, 1, kTables.bgr, w, h, raw8.data(), level8.data.data(), 8, 4, false, true);
        EXPECT_TRUE(plain8.data == level8.data);
        Frame<uint16_t> plain16(w, h, 3), level16(w, h, 3);
        Demosaic(method, &work, 2, kTables.rgb, w, h, raw16.data(), plain16.data.data(), 12, 3, true, false,
                 SimdPath::Plain);
        Demosaic(method, &work, 2, kTables.rgb, w, h, raw16.data(), level16.data.data(), 12, 3, true, false);
        EXPECT_TRUE(plain16.data == level16.data);
    }
}

// The vector forms give the plain loops' bytes on frames of many bands and vector steps with
// the content of a picture: smooth colour ramps, flat grey areas (whose Cb and Cr lie on whole
// numbers, where the single-precision YCbCr hands the chunk to double precision), saturated
// and black areas, and fine stripes and edges in both directions. Every pattern, odd sizes,
// 8-bit samples at 8 and 7 bits and 16-bit samples at 12 and 16 bits.
TEST(DemosaicMethods, AhdVectorFormsMatchPlainLoopOnPictures)
{
    auto picture = [](int w, int h, uint32_t top) {
        std::vector<uint32_t> rgb(size_t(w) * h * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint32_t* p = &rgb[3 * (size_t(y) * w + x)];
                const uint32_t ramp = uint32_t(x * 7 + y * 3) % (top + 1);
                const int area = (x / 37 + y / 29) % 5;
                for (int c = 0; c < 3; ++c) {
                    switch (area) {
                    case 0:  // colour ramps
                        p[c] = (ramp * (c + 1) + uint32_t(y) * 5 * c) % (top + 1);
                        break;
                    case 1:  // grey, a level per block
                        p[c] = uint32_t(x / 37 * 53 + y / 29 * 31) % (top + 1);
                        break;
                    case 2:  // saturated or black
                        p[c] = ((x / 37 + c) % 2) ? top : 0;
                        break;
                    case 3:  // fine vertical and horizontal stripes
                        p[c] = ((x + c) % 3 == 0) != (y % 4 < 2) ? top * 4 / 5 : top / 7;
                        break;
                    default:  // a diagonal edge between two colours
                        p[c] = (x % 37) > (y % 29) ? top / (c + 2) : top - top / (3 - c + 1);
                    }
                }
            }
        return rgb;
    };
    const std::pair<int, int> sizes[] = {{517, 263}, {1001, 37}, {66, 301}};
    for (SimdPath path : VectorPaths(SimdPath::Avx512)) {
        DemosaicAhdWork plainWork, vecWork;
        for (const auto& [w, h] : sizes)
            for (int pattern = 0; pattern < 4; ++pattern)
                for (int bits : {8, 7, 12, 16}) {
                    SCOPED_TRACE(::testing::Message()
                                 << "path " << int(path) << " " << w << "x" << h << " p" << pattern << " bits " << bits);
                    const uint32_t top = (1u << bits) - 1;
                    const auto rgb = picture(w, h, top);
                    const bool bgr = pattern % 2 == 0;
                    const bool topDown = pattern < 2;
                    if (bits <= 8) {
                        const auto raw = mosaic<uint8_t>(pattern, w, h, rgb);
                        Frame<uint8_t> plain(w, h, 3), vec(w, h, 3);
                        DemosaicAhdOnPath8(SimdPath::Plain, plainWork, pattern, kTables.of(bgr), w, h, raw.data(),
                                           plain.data.data(), bits, 3, topDown, bgr);
                        DemosaicAhdOnPath8(path, vecWork, pattern, kTables.of(bgr), w, h, raw.data(), vec.data.data(),
                                           bits, 3, topDown, bgr);
                        ASSERT_TRUE(plain.data == vec.data);
                    } else {
                        const auto raw = mosaic<uint16_t>(pattern, w, h, rgb);
                        Frame<uint16_t> plain(w, h, 4), vec(w, h, 4);
                        DemosaicAhdOnPath16(SimdPath::Plain, plainWork, pattern, kTables.of(bgr), w, h, raw.data(),
                                            plain.data.data(), bits, 4, topDown, bgr);
                        DemosaicAhdOnPath16(path, vecWork, pattern, kTables.of(bgr), w, h, raw.data(),
                                            vec.data.data(), bits, 4, topDown, bgr);
                        ASSERT_TRUE(plain.data == vec.data);
                    }
                }
    }
}

// The vector forms' YCbCr step gives the plain conversion's Y, Cb and Cr for every red, green
// and blue at 8 bits and at every depth below (where Cb and Cr can fall below zero): the single
// precision (with fused multiply-adds in the 256-bit and 512-bit forms) is taken only where its truncation is
// the double precision's, and the grey levels' table of the 512-bit form holds the plain values.
TEST(DemosaicMethods, AhdVectorYCbCrMatchesPlainForEverySample)
{
    using Ycc = void (*)(const AhdVectorArgs<uint8_t>&, const int16_t* const[3], int16_t* const[3], int);
    const std::pair<SimdPath, Ycc> forms[] = {{SimdPath::Sse41, demosaicsimd::AhdSse41Ycc8},
                                              {SimdPath::Avx2, demosaicsimd::AhdAvx2Ycc8},
                                              {SimdPath::Avx512, demosaicsimd::AhdAvx512Ycc8}};
    for (const auto& [path, ycc] : forms) {
        if (!AhdFormAvailable(path))
            continue;
        for (int bits = 8; bits >= 1; --bits) {
            const int top = (1 << bits) - 1;
            // Every green and blue (again and again at the smallest depths), a multiple of 64.
            const int n = std::max(64, (top + 1) * (top + 1));
            for (int red : {0, 2}) {
                const AhdVectorArgs<uint8_t> args{0, nullptr, n, 1, nullptr, nullptr, bits, 3, true, red, 0,
                                                  top, &RgbToYCbCr8};
                std::vector<int16_t> planes(3 * size_t(n)), out(3 * size_t(n));
                const int16_t* in[3] = {&planes[0], &planes[n], &planes[2 * size_t(n)]};
                int16_t* const res[3] = {&out[0], &out[n], &out[2 * size_t(n)]};
                for (int r = 0; r <= top; ++r) {
                    for (int i = 0; i < n; ++i) {
                        planes[red * size_t(n) + i] = int16_t(r);
                        planes[n + i] = int16_t(i / (top + 1) % (top + 1));
                        planes[(2 - red) * size_t(n) + i] = int16_t(i % (top + 1));
                    }
                    ycc(args, in, res, n);
                    for (int i = 0; i < n; ++i) {
                        uint8_t y, cb, cr;
                        RgbToYCbCr8(r, i / (top + 1) % (top + 1), i % (top + 1), &y, &cb, &cr, bits);
                        if (res[0][i] != y || res[1][i] != cb || res[2][i] != cr)
                            FAIL() << "path " << int(path) << " bits " << bits << " red channel " << red << " rgb " << r
                                   << " " << i / (top + 1) % (top + 1) << " " << i % (top + 1) << ": " << res[0][i] << " "
                                   << res[1][i] << " " << res[2][i] << " against " << int(y) << " " << int(cb) << " "
                                   << int(cr);
                    }
                }
            }
        }
    }
}

}  // namespace test_demosaic_methods
