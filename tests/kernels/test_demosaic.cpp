// Bayer tables, border fill and bilinear demosaic: worked values, the frame geometry (row order,
// channel order, padding, fourth sample), clamping, and a pixel-by-pixel reference written from
// the rules on random frames of every pattern and odd and even sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "platform/cpu_features.h"
#include "sdk/kernels/demosaic_paths.h"
#include "sdk/kernels/kernels.h"
#include "sdk/kernels/simd_path.h"
#include "tests/kernels/demosaic_test_support.h"

// The test's own names, apart from those of the tests built into the same program.
namespace test_demosaic {

namespace {

// An output frame with everything around its pixels set to a known fill value. Tests that compare
// data or scan its tail can then see writes to padding, to a fourth sample or past the last row,
// as well as wrong pixels.
template <typename T>
struct Frame {
    int width, height, spp;
    // Counted in samples of T, not bytes, because px adds it to a T pointer. It has to stay
    // declared before data: members are initialised in declaration order and the size of data is
    // computed from it.
    size_t stride;
    std::vector<T> data;
    // The eight extra samples after the last row belong to no pixel and must still hold the fill
    // after a kernel has run.
    Frame(int w, int h, int s, T fill = 0xAB)
        : width(w), height(h), spp(s),
          stride(sizeof(T) == 1 ? DemosaicStride8(w, s) : DemosaicStride16(w, s)),
          data(stride * h + 8, fill)
    {
    }
    // Pixel of image row y (top-down output).
    T* px(int x, int y) { return data.data() + stride * y + size_t(x) * spp; }
};

// Passes one bgr flag both to the table lookup and to the kernel, so the channel table and the
// sample order can't disagree in the tests that go through here.
template <typename T>
void demosaic(bool bgr, int pattern, int w, int h, const T* raw, T* out, int bits, int spp, bool topDown)
{
    if constexpr (sizeof(T) == 1)
        Demosaic(DEMOSAIC_BILINEAR, nullptr, pattern, kTables.of(bgr), w, h, raw, out, bits, spp, topDown, bgr);
    else
        Demosaic(DEMOSAIC_BILINEAR, nullptr, pattern, kTables.of(bgr), w, h, raw, out, bits, spp, topDown, bgr);
}

template <typename T>
void borderFill(bool bgr, int pattern, int w, int h, const T* raw, T* out, int bits, int spp, bool topDown)
{
    if constexpr (sizeof(T) == 1)
        BayerBorderFill8(pattern, kTables.of(bgr), raw, out, w, h, bits, spp, topDown);
    else
        BayerBorderFill16(pattern, kTables.of(bgr), raw, out, w, h, bits, spp, topDown);
}

// Reference of one output pixel (R, G, B), written from the rules pixel by pixel.
struct Rgb {
    // Named by colour, not by channel position, so callers map r and b to samples 0 and 2
    // themselves according to the sample order. The values are not clamped to a bit depth.
    uint32_t r, g, b;
};

// Takes image coordinates counted from the top, whatever row order the output has. It follows the
// two rules of the demosaic: a mean over the neighbours that exist for the border, and fixed two-
// or four-sample means for the interior.
template <typename T>
Rgb referencePixel(int pattern, const T* raw, int w, int h, int x, int y)
{
    // Widened to 32 bits before adding, since four 16-bit samples can sum to 262140.
    auto at = [&](int xx, int yy) { return uint32_t{raw[size_t(yy) * w + xx]}; };
    auto colour = [&](int xx, int yy) { return BayerColourAt(pattern, xx, yy); };
    // The interior is made of whole 2 x 2 cells starting at (2, 2). For w = 7 the last column is 2
    // * (2 / 2 + 1) + 1 = 5, leaving one border column on the right; for w = 8 it is also 5,
    // leaving two. The test for 5 is needed because (4 - 5) / 2 truncates to 0, which would give a
    // 4-wide frame an interior up to column 3, whose right neighbour lies outside.
    const bool interior = w >= 5 && h >= 5 && x >= 2 && y >= 2 && x <= 2 * ((w - 5) / 2 + 1) + 1 &&
                          y <= 2 * ((h - 5) / 2 + 1) + 1;
    const BayerColour own = colour(x, y);
    if (!interior) {
        // Indexed by the colour of the neighbour, so the colours have to count red, green, blue
        // from 0 for the return below to come out in order.
        uint32_t sum[3] = {}, count[3] = {};
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = x + dx, ny = y + dy;
                // Neighbours outside the frame are dropped rather than mirrored, so the divisor
                // varies: a red corner has two greens and one blue. Skipping the pixel's own
                // colour keeps the diagonal greens out of a green pixel's sums.
                if ((dx || dy) && nx >= 0 && ny >= 0 && nx < w && ny < h && colour(nx, ny) != own) {
                    sum[colour(nx, ny)] += at(nx, ny);
                    ++count[colour(nx, ny)];
                }
            }
        uint32_t v[3];
        // The pixel's own colour is its raw sample and the others are truncated means. In a frame
        // of at least 2 x 2 the clipped neighbourhood still holds a complete 2 x 2 cell, so both
        // other colours are present and neither count is zero.
        for (int c = 0; c < 3; ++c)
            v[c] = c == own ? at(x, y) : sum[c] / count[c];
        return {v[0], v[1], v[2]};
    }
    // Read before the colour is known, which is possible because an interior pixel has at least
    // one column and one row on each side. For a red or blue pixel these four are green.
    const uint32_t orth = (at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1)) >> 2;
    // The four corners of a red pixel are blue and those of a blue pixel are red. For a green
    // pixel they are green, and this value goes unused.
    const uint32_t diag = (at(x - 1, y - 1) + at(x + 1, y - 1) + at(x - 1, y + 1) + at(x + 1, y + 1)) >> 2;
    if (own == BAYER_RED)
        return {at(x, y), orth, diag};
    if (own == BAYER_BLUE)
        return {diag, orth, at(x, y)};
    // An interior green is not its raw sample but the truncated mean with the green up and to the
    // left, so 100 next to 102 gives 101. In the border a green keeps its raw value.
    const uint32_t g = (at(x, y) + at(x - 1, y - 1)) >> 1;
    const uint32_t lr = (at(x - 1, y) + at(x + 1, y)) >> 1;
    const uint32_t ud = (at(x, y - 1) + at(x, y + 1)) >> 1;
    // A green has red on its left and right in a red row, and above and below in a blue row. The
    // left neighbour tells which, and blue takes the other direction.
    if (colour(x - 1, y) == BAYER_RED)
        return {lr, g, ud};
    return {ud, g, lr};
}

}  // namespace

// Ties three things together: the code of each pattern, the channel table in both sample orders,
// and the letters the two have in common.
TEST(BayerTables, FourCCAndColourTableAgree)
{
    // The first letter sits in the lowest byte: 0x42474752 holds 52, 47, 47, 42 from the low end,
    // which is R, G, G, B.
    EXPECT_EQ(BayerFourCC(0), 0x47524247u);  // "GBRG"
    EXPECT_EQ(BayerFourCC(1), 0x42474752u);  // "RGGB"
    EXPECT_EQ(BayerFourCC(2), 0x52474742u);  // "BGGR"
    EXPECT_EQ(BayerFourCC(3), 0x47425247u);  // "GRBG"
    // Pattern numbers outside 0 to 3 give 0, which is no code.
    EXPECT_EQ(BayerFourCC(4), 0u);
    EXPECT_EQ(BayerFourCC(-1), 0u);

    // Table rows in position order, r / b being the red and blue channels of the order.
    const char* kRows[4] = {"1br1", "r11b", "b11r", "1rb1"};
    for (bool bgr : {false, true}) {
        const uint8_t r = bgr ? 2 : 0, b = bgr ? 0 : 2;
        // Reads the 4 x 2 x 2 table as 16 bytes in a row, four for each pattern. The four
        // positions can't be taken as an image read row by row: pattern 0 has red at position 2,
        // yet the tests below find its red at odd x and even y.
        const uint8_t* flat = &kTables.of(bgr)[0][0][0];
        for (int p = 0; p < 4; ++p)
            for (int i = 0; i < 4; ++i) {
                const char c = kRows[p][i];
                EXPECT_EQ(flat[4 * p + i], c == 'r' ? r : c == 'b' ? b : 1) << "pattern " << p << " pos " << i;
            }
    }
    // With red-green-blue order each table row spells the pattern's code.
    for (int p = 0; p < 4; ++p) {
        // Turns channel numbers back into letters. For pattern 1 at i = 1 the table holds 1, which
        // picks G, and the code shifted right by 8 ends in 47, also G.
        const uint8_t* row = &kTables.rgb[p][0][0];
        const uint32_t code = BayerFourCC(p);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(char(code >> (8 * i)), "RGB"[row[i]]) << "pattern " << p;
    }
}

// In these tables a change of channel order swaps grid 0 with 1 and 2 with 3, and a Cfa grid
// equals the Vng grid of the opposite order. Pattern 0 is Vng 3 and Cfa 2 with bgr set, and Vng 2
// and Cfa 3 without.
TEST(BayerTables, KitGridsAndRoutes)
{
    const int vngBgr[4] = {3, 1, 0, 2}, vngRgb[4] = {2, 0, 1, 3};
    const int cfaBgr[4] = {2, 0, 1, 3}, cfaRgb[4] = {3, 1, 0, 2};
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(KitVngGrid(p, true), vngBgr[p]);
        EXPECT_EQ(KitVngGrid(p, false), vngRgb[p]);
        EXPECT_EQ(KitCfaGrid(p, true), cfaBgr[p]);
        EXPECT_EQ(KitCfaGrid(p, false), cfaRgb[p]);
    }
    // A pattern outside 0 to 3 gives -1, because 0 is a valid grid here.
    EXPECT_EQ(KitVngGrid(4, true), -1);
    EXPECT_EQ(KitCfaGrid(-1, false), -1);

    struct Case {
        bool hook, kit;
        int method;
        DemosaicRoute route;
    };
    // The hook wins over the method and the kit. Without it, methods 1 and 3 use the kit's form if
    // there is a kit and another form otherwise, method 2 gives the same route either way, and
    // method 4 falls back to bilinear without a kit. Method 0 and the numbers outside 1 to 4 are
    // bilinear too.
    const Case cases[] = {
        {true, true, 1, DemosaicRoute::Hook},          {true, false, 0, DemosaicRoute::Hook},
        {false, true, 1, DemosaicRoute::KitVng},       {false, false, 1, DemosaicRoute::Gradient},
        {false, true, 2, DemosaicRoute::EdgeDirected}, {false, false, 2, DemosaicRoute::EdgeDirected},
        {false, true, 3, DemosaicRoute::KitAhd},       {false, false, 3, DemosaicRoute::OwnAhd},
        {false, true, 4, DemosaicRoute::KitCfa},       {false, false, 4, DemosaicRoute::Bilinear},
        {false, true, 0, DemosaicRoute::Bilinear},     {false, true, 5, DemosaicRoute::Bilinear},
        {false, false, -1, DemosaicRoute::Bilinear},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseDemosaicRoute(c.hook, c.kit, c.method), c.route) << c.hook << c.kit << c.method;
}

// A frame less than 4 high is not written at all, neither by the full demosaic nor by the border
// fill alone. The 10 x 3 frame shows that a short height is enough, however wide the frame is.
TEST(BayerBorderFill, TooSmallFramesAreLeftAlone)
{
    const std::vector<uint8_t> raw(9, 50);
    Frame<uint8_t> out(3, 3, 3);
    const auto before = out.data;
    Demosaic(DEMOSAIC_BILINEAR, nullptr, 1, kTables.rgb, 3, 3, raw.data(), out.data.data(), 8, 3, true, false);
    BayerBorderFill8(1, kTables.rgb, raw.data(), out.data.data(), 3, 3, 8, 3, true);
    EXPECT_EQ(out.data, before);
    const std::vector<uint16_t> raw16(3 * 10, 50);
    Frame<uint16_t> out16(10, 3, 4);
    const auto before16 = out16.data;
    Demosaic(DEMOSAIC_BILINEAR, nullptr, 2, kTables.bgr, 10, 3, raw16.data(), out16.data.data(), 12, 4, false, true);
    EXPECT_EQ(out16.data, before16);
}

// A 4 x 4 frame has no interior, so the border rule produces each of its pixels, including the
// four in the middle.
TEST(BayerBorderFill, FourByFourWorkedValues)
{
    // Pattern 1 (R G / G B), raw values 10 * (index + 1).
    std::vector<uint8_t> raw(16);
    // Sample (x, y) is 10 * (4 * y + x + 1), so each site has its own value and a mean shows which
    // samples went into it. The largest, 160, fits a byte.
    for (int i = 0; i < 16; ++i)
        raw[i] = uint8_t(10 * (i + 1));
    Frame<uint8_t> out(4, 4, 3);
    Demosaic(DEMOSAIC_BILINEAR, nullptr, 1, kTables.rgb, 4, 4, raw.data(), out.data.data(), 8, 3, true, false);
    // Corner (0, 0) is red 10: green = mean of (1,0)=20 and (0,1)=50, blue = (1,1)=60.
    EXPECT_EQ(out.px(0, 0)[0], 10);
    EXPECT_EQ(out.px(0, 0)[1], 35);
    EXPECT_EQ(out.px(0, 0)[2], 60);
    // (1, 1) is blue 60: greens 20, 50, 70, 100 -> 60; reds 10, 30, 90, 110 -> 60.
    EXPECT_EQ(out.px(1, 1)[0], 60);
    EXPECT_EQ(out.px(1, 1)[1], 60);
    EXPECT_EQ(out.px(1, 1)[2], 60);
    // (1, 0) is green 20: red neighbours 10, 30 -> 20; its one blue neighbour 60 (the diagonal
    // greens 50 and 70 are not used).
    EXPECT_EQ(out.px(1, 0)[0], 20);
    EXPECT_EQ(out.px(1, 0)[1], 20);
    EXPECT_EQ(out.px(1, 0)[2], 60);
    // (3, 3) is blue 160: greens 120, 150 -> 135; red 110.
    EXPECT_EQ(out.px(3, 3)[0], 110);
    EXPECT_EQ(out.px(3, 3)[1], 135);
    EXPECT_EQ(out.px(3, 3)[2], 160);
    // Green (3, 0) = 40: red 30; blues 80 -> 80.
    EXPECT_EQ(out.px(3, 0)[0], 30);
    EXPECT_EQ(out.px(3, 0)[2], 80);
}

TEST(BayerBorderFill, TruncatedMeanOfThreeNeighbours)
{
    // Pattern 0 (G R / B G): pixel (1, 2) of a 6 x 6 frame (x odd, y even) is red; its blue
    // neighbours are the diagonals (0,1), (2,1), (0,3), (2,3).
    std::vector<uint8_t> raw(36, 0);
    raw[1 * 6 + 0] = 1;
    raw[1 * 6 + 2] = 1;
    raw[3 * 6 + 0] = 1;
    raw[3 * 6 + 2] = 2;  // blues sum 5 over 4 -> 1
    Frame<uint8_t> out(6, 6, 3);
    // The border function is called alone so that the interior stays unwritten and can be checked.
    // Pixel (1, 2) lies in the two-column border on the left.
    BayerBorderFill8(0, kTables.rgb, raw.data(), out.data.data(), 6, 6, 8, 3, true);
    EXPECT_EQ(BayerColourAt(0, 1, 2), BAYER_RED);
    EXPECT_EQ(out.px(1, 2)[2], 1);
    // The interior pixel (2, 2) is not a frame pixel: untouched.
    EXPECT_EQ(out.px(2, 2)[0], 0xAB);
}

// The smallest frame with an interior: one 2 x 2 cell at columns and rows 2 and 3, with a border
// two wide at the top and left and one wide at the bottom and right.
TEST(DemosaicBilinear, FiveByFiveFillsOneCell)
{
    std::vector<uint8_t> raw = randomRaw<uint8_t>(5, 5, 255, 7);
    for (int pattern = 0; pattern < 4; ++pattern) {
        Frame<uint8_t> border(5, 5, 3), full(5, 5, 3);
        // Running the border fill separately gives something to compare with: outside the cell the
        // full demosaic must hold exactly these bytes.
        BayerBorderFill8(pattern, kTables.rgb, raw.data(), border.data.data(), 5, 5, 8, 3, true);
        Demosaic(DEMOSAIC_BILINEAR, nullptr, pattern, kTables.rgb, 5, 5, raw.data(), full.data.data(), 8, 3, true,
                 false);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x) {
                const bool cell = (x == 2 || x == 3) && (y == 2 || y == 3);
                if (!cell) {
                    EXPECT_EQ(0, std::memcmp(border.px(x, y), full.px(x, y), 3)) << x << "," << y;
                }
                // Checked for the cell as well as the border, which the comparison of the two
                // frames leaves out.
                const Rgb ref = referencePixel(pattern, raw.data(), 5, 5, x, y);
                EXPECT_EQ(full.px(x, y)[0], ref.r) << pattern << ": " << x << "," << y;
                EXPECT_EQ(full.px(x, y)[1], ref.g) << pattern << ": " << x << "," << y;
                EXPECT_EQ(full.px(x, y)[2], ref.b) << pattern << ": " << x << "," << y;
            }
    }
}

TEST(DemosaicBilinear, WorkedInteriorValues)
{
    // Pattern 0 (G R / B G), 8 x 8, greens alternate 100 / 102 between the two green sites.
    const int w = 8, h = 8;
    std::vector<uint8_t> raw(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const BayerColour c = BayerColourAt(0, x, y);
            // Green is 100 on even rows and 102 on odd ones, so a mean taken over both kinds gives
            // 101, while a copied sample or a mean over one kind would show as 100 or 102.
            raw[y * w + x] = c == BAYER_GREEN ? ((y & 1) ? 102 : 100) : c == BAYER_RED ? 200 : 50;
        }
    Frame<uint8_t> out(w, h, 3);
    Demosaic(DEMOSAIC_BILINEAR, nullptr, 0, kTables.rgb, w, h, raw.data(), out.data.data(), 8, 3, true, false);
    // Green (2, 2) in the red row: G = (100 + 102) / 2, R from left and right, B from above and below.
    EXPECT_EQ(out.px(2, 2)[1], 101);
    EXPECT_EQ(out.px(2, 2)[0], 200);
    EXPECT_EQ(out.px(2, 2)[2], 50);
    // Red (3, 2): R raw, G the four orthogonal greens (100 + 100 + 102 + 102) / 4.
    EXPECT_EQ(out.px(3, 2)[0], 200);
    EXPECT_EQ(out.px(3, 2)[1], 101);
    EXPECT_EQ(out.px(3, 2)[2], 50);
    // Pattern 0, red-green-blue: channel 0 of (3, 2) is the raw sample.
    EXPECT_EQ(out.px(3, 2)[0], raw[2 * w + 3]);
    // Blue (2, 3): B raw.
    EXPECT_EQ(out.px(2, 3)[2], 50);
    // Here the 102s are on the left and right and the 100s above and below, the reverse of the red
    // pixel, and (102 + 102 + 100 + 100) / 4 is again 101.
    EXPECT_EQ(out.px(2, 3)[1], 101);
}

// The mean of equal samples is that sample, whatever the number of neighbours, so a wrong divisor
// or a read outside the frame is likely to show. The sizes run from border only to odd and even
// interiors.
TEST(DemosaicBilinear, FlatFrameStaysFlatEverywhere)
{
    for (int pattern = 0; pattern < 4; ++pattern)
        for (auto [w, h] : {std::pair{4, 4}, {5, 7}, {9, 6}, {17, 13}}) {
            // 3000 is below 4095, so the 12-bit limit does not come into play.
            const std::vector<uint16_t> raw(size_t(w) * h, 3000);
            Frame<uint16_t> out(w, h, 3);
            Demosaic(DEMOSAIC_BILINEAR, nullptr, pattern, kTables.bgr, w, h, raw.data(), out.data.data(), 12, 3, false,
                     true);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < 3; ++c)
                        ASSERT_EQ(out.px(x, y)[c], 3000) << pattern << " " << w << "x" << h << " " << x << "," << y;
        }
}

// Every pattern, both channel orders, 3 and 4 samples, both row orders, odd and even sizes:
// each pixel matches the rules, padding and fourth samples are untouched.
template <typename T>
void checkAgainstReference(uint32_t maxValue, int bits)
{
    // The first two sizes have a side of 4 and therefore no interior. The others mix even sides,
    // which leave two border lines at the far end, with odd sides, which leave one.
    const std::pair<int, int> sizes[] = {{4, 5}, {5, 4}, {6, 6}, {7, 9}, {13, 8}, {31, 17}};
    uint32_t seed = 1;
    for (auto [w, h] : sizes) {
        const std::vector<T> raw = randomRaw<T>(w, h, maxValue, seed++);
        for (int pattern = 0; pattern < 4; ++pattern)
            for (bool bgr : {false, true})
                for (int spp : {3, 4})
                    for (bool topDown : {false, true}) {
                        Frame<T> out(w, h, spp, T(0xAB));
                        demosaic<T>(bgr, pattern, w, h, raw.data(), out.data.data(), bits, spp, topDown);
                        for (int y = 0; y < h; ++y) {
                            // The raw samples and the reference stay in image order; only the
                            // output row is mirrored. With h = 5, image row 0 is looked for in
                            // output row 4.
                            const int outY = topDown ? y : h - 1 - y;
                            for (int x = 0; x < w; ++x) {
                                const Rgb ref = referencePixel(pattern, raw.data(), w, h, x, y);
                                const T* p = out.px(x, outY);
                                ASSERT_EQ(p[bgr ? 2 : 0], ref.r) << w << "x" << h << " p" << pattern << " " << x << "," << y;
                                ASSERT_EQ(p[1], ref.g) << w << "x" << h << " p" << pattern << " " << x << "," << y;
                                ASSERT_EQ(p[bgr ? 0 : 2], ref.b) << w << "x" << h << " p" << pattern << " " << x << "," << y;
                                if (spp == 4) {
                                    ASSERT_EQ(p[3], T(0xAB));
                                }
                            }
                            // From the last sample of the row up to the stride: the bytes or words
                            // that belong to no pixel.
                            for (size_t i = size_t(w) * spp; i < out.stride; ++i)
                                ASSERT_EQ(out.data[out.stride * outY + i], T(0xAB)) << "padding";
                        }
                        for (size_t i = out.stride * h; i < out.data.size(); ++i)
                            ASSERT_EQ(out.data[i], T(0xAB)) << "past the frame";
                    }
    }
}

TEST(DemosaicBilinear, MatchesRules8) { checkAgainstReference<uint8_t>(255, 8); }
TEST(DemosaicBilinear, MatchesRules16) { checkAgainstReference<uint16_t>(65535, 16); }
// The raw values stop at 4095 because referencePixel does not clamp. With larger samples the
// 12-bit output would differ from it; a separate test covers those.
TEST(DemosaicBilinear, MatchesRules16At12Bits) { checkAgainstReference<uint16_t>(4095, 12); }

TEST(DemosaicBilinear, RowOrderMirrorsAndByteOrderSwaps)
{
    const int w = 11, h = 9;
    const std::vector<uint8_t> raw = randomRaw<uint8_t>(w, h, 255, 99);
    for (int pattern = 0; pattern < 4; ++pattern) {
        Frame<uint8_t> topRgb(w, h, 4), bottomRgb(w, h, 4), topBgr(w, h, 4);
        demosaic<uint8_t>(false, pattern, w, h, raw.data(), topRgb.data.data(), 8, 4, true);
        demosaic<uint8_t>(false, pattern, w, h, raw.data(), bottomRgb.data.data(), 8, 4, false);
        demosaic<uint8_t>(true, pattern, w, h, raw.data(), topBgr.data.data(), 8, 4, true);
        for (int y = 0; y < h; ++y) {
            // The whole stride can be compared, since the fourth samples and any padding hold the
            // same fill in both frames.
            EXPECT_EQ(0, std::memcmp(topRgb.px(0, y), bottomRgb.px(0, h - 1 - y), topRgb.stride));
            for (int x = 0; x < w; ++x) {
                EXPECT_EQ(topRgb.px(x, y)[0], topBgr.px(x, y)[2]);
                EXPECT_EQ(topRgb.px(x, y)[1], topBgr.px(x, y)[1]);
                EXPECT_EQ(topRgb.px(x, y)[2], topBgr.px(x, y)[0]);
                EXPECT_EQ(topBgr.px(x, y)[3], 0xAB);
            }
        }
    }
}

TEST(DemosaicBilinear, SixteenBitOutputClampedToBits)
{
    // Samples above the 12-bit range (a faulty sensor or stray high bits) never leave it.
    const int w = 12, h = 10;
    std::vector<uint16_t> raw = randomRaw<uint16_t>(w, h, 65535, 5);
    // In pattern 1, (0, 0) is red and (5, 5) is blue, and both keep their own sample in the
    // output. That puts a full-scale value, not averaged away, once in the border and once in the
    // interior, so the limit is reached by both rules.
    raw[0] = 65535;
    raw[5 * w + 5] = 65535;
    Frame<uint16_t> out(w, h, 3);
    demosaic<uint16_t>(false, 1, w, h, raw.data(), out.data.data(), 12, 3, true);
    uint16_t top = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                top = std::max(top, out.px(x, y)[c]);
    // Equality checks two things at once: no sample is above the limit, and the planted ones come
    // out at the limit instead of being wrapped or dropped.
    EXPECT_EQ(top, 4095);
    // At 16 bits nothing is clamped.
    Frame<uint16_t> full(w, h, 3);
    demosaic<uint16_t>(false, 1, w, h, raw.data(), full.data.data(), 16, 3, true);
    EXPECT_EQ(full.px(0, 0)[0], 65535);
    EXPECT_EQ(full.px(5, 5)[2], 65535);  // (5, 5) is blue in pattern 1
}

// Each call has one bad argument: a pattern outside 0 to 3, a sample count other than 3 or 4, a
// negative height or a null source. All write to the same frame, so the one comparison after them
// covers them all.
TEST(DemosaicBilinear, BadArgumentsWriteNothing)
{
    const std::vector<uint8_t> raw(64, 77);
    Frame<uint8_t> out(8, 8, 4);
    const auto before = out.data;
    Demosaic(DEMOSAIC_BILINEAR, nullptr, 4, kTables.rgb, 8, 8, raw.data(), out.data.data(), 8, 4, true, false);
    Demosaic(DEMOSAIC_BILINEAR, nullptr, -1, kTables.rgb, 8, 8, raw.data(), out.data.data(), 8, 4, true, false);
    Demosaic(DEMOSAIC_BILINEAR, nullptr, 1, kTables.rgb, 8, 8, raw.data(), out.data.data(), 8, 2, true, false);
    Demosaic(DEMOSAIC_BILINEAR, nullptr, 1, kTables.rgb, 8, 8, raw.data(), out.data.data(), 8, 5, true, false);
    Demosaic(DEMOSAIC_BILINEAR, nullptr, 1, kTables.rgb, 8, -8, raw.data(), out.data.data(), 8, 4, true, false);
    Demosaic(DEMOSAIC_BILINEAR, nullptr, 1, kTables.rgb, 8, 8, nullptr, out.data.data(), 8, 4, true, false);
    EXPECT_EQ(out.data, before);
    // A table holding no colour channel for a site leaves that pixel alone instead of writing
    // past the pixel.
    uint8_t broken[4][2][2];
    // Each of the 16 entries becomes 9, outside the channels 0 to 2, so no site has a usable
    // colour and the whole frame has to stay as it was.
    std::memset(broken, 9, sizeof broken);
    BayerBorderFill8(1, broken, raw.data(), out.data.data(), 8, 8, 8, 4, true);
    EXPECT_EQ(out.data, before);
}

// The vector forms give the plain loop's bytes, including the fourth samples and the padding they
// must not touch, on frames whose widths end the vector steps at every position, with values
// across the whole word (also above the clamp limit).
TEST(DemosaicBilinear, VectorPathsMatchPlainLoop)
{
    // Only paths this processor can run are tried, as executing the others would stop the program
    // with an illegal instruction.
    std::vector<SimdPath> paths;
    for (SimdPath p : {SimdPath::Sse41, SimdPath::Avx2})
        if (SimdPathAvailable(p))
            paths.push_back(p);
    if (paths.empty())
        GTEST_SKIP() << "no vector path on this processor";
    // The interior of each width is one 2-column cell more than a multiple of 16: 2 columns for 5,
    // 18 for 21 and 22, 34 for 37 and 38, 66 for 69 and 70, 130 for 134. The odd and even pairs
    // differ only in their right border.
    const std::pair<int, int> sizes[] = {{5, 5},  {21, 6}, {22, 7}, {37, 9},  {38, 5},
                                         {53, 8}, {69, 7}, {70, 11}, {101, 6}, {134, 5}};
    uint32_t seed = 300;
    for (SimdPath path : paths)
        for (auto [w, h] : sizes)
            for (int pattern = 0; pattern < 4; ++pattern)
                for (bool bgr : {false, true})
                    for (int spp : {3, 4})
                        for (bool topDown : {false, true}) {
                            // Adds the current combination to the message of any failure inside
                            // this scope, since the assertions themselves report only the depth.
                            SCOPED_TRACE(::testing::Message() << "path" << int(path) << " " << w << "x" << h << " p"
                                                              << pattern << " bgr" << bgr << " spp" << spp << " top"
                                                              << topDown);
                            const auto raw8 = randomRaw<uint8_t>(w, h, 255, seed++);
                            // At 6 bits many of the raw bytes lie above the depth, and the two
                            // forms have to agree on those as well.
                            for (int bits : {8, 6}) {
                                // Both frames start from the same fill, so comparing the complete
                                // vectors also catches a write that only one form makes to a
                                // fourth sample, the padding or the tail.
                                Frame<uint8_t> plain(w, h, spp, 0x5A), vec(w, h, spp, 0x5A);
                                ASSERT_TRUE(DemosaicBilinearOnPath8(SimdPath::Plain, pattern, kTables.of(bgr), w, h,
                                                                    raw8.data(), plain.data.data(), bits, spp, topDown,
                                                                    bgr));
                                ASSERT_TRUE(DemosaicBilinearOnPath8(path, pattern, kTables.of(bgr), w, h, raw8.data(),
                                                                    vec.data.data(), bits, spp, topDown, bgr));
                                ASSERT_EQ(plain.data, vec.data) << "bits " << bits;
                            }
                            const auto raw16 = randomRaw<uint16_t>(w, h, 65535, seed++);
                            // With samples up to 65535 a sum of four does not fit a 16-bit word,
                            // so the vector means are tested where a carry could be lost. Depths
                            // 12 and 10 add the clamp.
                            for (int bits : {16, 12, 10}) {
                                Frame<uint16_t> plain(w, h, spp, 0x5A5A), vec(w, h, spp, 0x5A5A);
                                ASSERT_TRUE(DemosaicBilinearOnPath16(SimdPath::Plain, pattern, kTables.of(bgr), w, h,
                                                                     raw16.data(), plain.data.data(), bits, spp,
                                                                     topDown, bgr));
                                ASSERT_TRUE(DemosaicBilinearOnPath16(path, pattern, kTables.of(bgr), w, h, raw16.data(),
                                                                     vec.data.data(), bits, spp, topDown, bgr));
                                ASSERT_EQ(plain.data, vec.data) << "bits " << bits;
                            }
                        }
}

// The entry takes the widest path the feature booleans allow and gives the same frame with every
// combination of them.
TEST(DemosaicBilinear, EntryGivesTheSameFrameOnEveryProcessor)
{
    // The flags are shared by the whole program, so they are put back before the results are
    // compared, and other tests in the same run see the original choice.
    const bool saved[3] = {g_CpuSSSE3, g_CpuSSE41, g_CpuAVX2};
    const platform::CpuFeatures f = platform::detectCpuFeatures();
    // No vector features, then the detected ones without AVX2, then all detected ones. Using the
    // detected values keeps a path from being turned on that the processor lacks; on such a
    // processor some of the rows are simply the same.
    const bool combos[3][3] = {{false, false, false}, {f.ssse3, f.sse41, false}, {f.ssse3, f.sse41, f.avx2}};
    const int w = 83, h = 9;
    const auto raw = randomRaw<uint16_t>(w, h, 4095, 77);
    std::vector<std::vector<uint16_t>> results;
    for (const auto& c : combos) {
        g_CpuSSSE3 = c[0];
        g_CpuSSE41 = c[1];
        g_CpuAVX2 = c[2];
        // Called after the flags are set, and again after they are restored, because a change of
        // the flags has to be followed by a new choice of path.
        ChooseKernelPaths();
        Frame<uint16_t> out(w, h, 4, 0x1234);
        Demosaic(DEMOSAIC_BILINEAR, nullptr, 3, kTables.bgr, w, h, raw.data(), out.data.data(), 12, 4, false, true);
        results.push_back(out.data);
    }
    g_CpuSSSE3 = saved[0];
    g_CpuSSE41 = saved[1];
    g_CpuAVX2 = saved[2];
    ChooseKernelPaths();
    // Comparing with the frame made without vector features covers the fourth samples too, as each
    // frame began with the same fill.
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
    // And the frame follows the rules.
    Frame<uint16_t> check(w, h, 4);
    check.data = results[0];
    // One interior pixel is enough here, as the three frames are already known to be compared in
    // full. The output is bottom-up, so image row 4 is at row 9 - 1 - 4 = 4, and blue-green-red,
    // so red is sample 2.
    const Rgb ref = referencePixel(3, raw.data(), w, h, 40, 4);
    EXPECT_EQ(check.px(40, h - 1 - 4)[2], ref.r);
    EXPECT_EQ(check.px(40, h - 1 - 4)[1], ref.g);
    EXPECT_EQ(check.px(40, h - 1 - 4)[0], ref.b);
}

namespace {

// Bands of image rows, each run on its own, give the whole frame's demosaic: for odd and even
// sizes, band edges at odd and even rows and inside the two-row border, both row orders, both
// sample counts and a clamped depth.
TEST(DemosaicBilinear, RowBandsTogetherGiveTheWholeFrame)
{
    struct Case {
        int w, h, spp, pattern;
        bool topDown, bgr;
    };
    const Case cases[] = {{37, 23, 3, 0, false, true}, {64, 20, 4, 1, true, false}, {9, 7, 3, 2, true, true},
                          {50, 41, 4, 3, false, false}};
    for (const Case& c : cases) {
        const auto raw8 = randomRaw<uint8_t>(c.w, c.h, 255, uint32_t(c.w));
        const auto raw16 = randomRaw<uint16_t>(c.w, c.h, 4095, uint32_t(c.h));
        // The table has to match the bgr flag passed beside it, for the whole frame and the bands
        // alike.
        const uint8_t(*table)[2][2] = c.bgr ? kTables.bgr : kTables.rgb;
        Frame<uint8_t> whole8(c.w, c.h, c.spp), banded8(c.w, c.h, c.spp);
        Frame<uint16_t> whole16(c.w, c.h, c.spp), banded16(c.w, c.h, c.spp);
        Demosaic(DEMOSAIC_BILINEAR, nullptr, c.pattern, table, c.w, c.h, raw8.data(), whole8.data.data(), 8, c.spp,
                 !c.topDown, c.bgr);
        // The samples reach 4095 but the depth is 10 bits, so values above 1023 bring the clamp
        // into both the whole frame and the bands.
        Demosaic(DEMOSAIC_BILINEAR, nullptr, c.pattern, table, c.w, c.h, raw16.data(), whole16.data.data(), 10, c.spp,
                 !c.topDown, c.bgr);
        // Each band runs from one cut up to, but not including, the next, so the list must start
        // at 0, end at h and never fall. For h = 7 it is 0, 1, 3, 3, 4, 5, 7, where the band from
        // 3 to 3 is empty and must do no harm.
        const int cuts[] = {0, 1, 3, c.h / 2, c.h / 2 + 1, c.h - 2, c.h};
        for (size_t k = 0; k + 1 < std::size(cuts); ++k) {
            // Each band gets the pointers of the whole raw and output frames, not of its own first
            // row, since the means at a band's edge need raw rows that belong to the next band.
            DemosaicBilinearRows8(c.pattern, table, c.w, c.h, raw8.data(), banded8.data.data(), 8, c.spp, !c.topDown,
                                  c.bgr, cuts[k], cuts[k + 1]);
            DemosaicBilinearRows16(c.pattern, table, c.w, c.h, raw16.data(), banded16.data.data(), 10, c.spp,
                                   !c.topDown, c.bgr, cuts[k], cuts[k + 1]);
        }
        // A row that no band wrote would still hold the fill, and one written to the wrong place
        // would differ, so equal vectors mean the bands join without gaps.
        EXPECT_EQ(whole8.data, banded8.data) << c.w << "x" << c.h;
        EXPECT_EQ(whole16.data, banded16.data) << c.w << "x" << c.h;
    }
}

}  // namespace

}  // namespace test_demosaic
