// The row conversions' vector forms against their plain loops, for widths 1 to 67 and rows
// starting at every alignment, with the bytes past the row left alone; plus worked values.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sdk/kernels/pixel_convert.h"
#include "tests/support/simd_paths.h"

// The test's own names, apart from those of the tests built into the same program.
namespace test_pixel_convert {

namespace {

uint32_t g_seed = 7;
uint8_t NextByte()
{
    g_seed = g_seed * 1664525u + 1013904223u;
    return static_cast<uint8_t>(g_seed >> 24);
}

// One conversion: input and output bytes per unit (pixel or 4:2:2 group) and the run on a path.
struct Case {
    const char* name;
    size_t inBytes, outBytes;
    bool (*run)(const uint8_t* in, uint8_t* out, size_t units, SimdPath path);
};

const Case kCases[] = {
    {"grey8 to 24", 1, 3, [](const uint8_t* i, uint8_t* o, size_t n, SimdPath p) { return Grey8ToRgb24(i, o, n, p); }},
    {"grey16 to 48", 2, 6,
     [](const uint8_t* i, uint8_t* o, size_t n, SimdPath p) {
         return Grey16ToRgb48(reinterpret_cast<const uint16_t*>(i), reinterpret_cast<uint16_t*>(o), n, p);
     }},
    {"rgb24 to 32", 3, 4, [](const uint8_t* i, uint8_t* o, size_t n, SimdPath p) { return Rgb24ToRgb32(i, o, n, p); }},
    {"rgb24 to 8", 3, 1, [](const uint8_t* i, uint8_t* o, size_t n, SimdPath p) { return Rgb24ToGrey8(i, o, n, p); }},
    {"yuv422", 4, 6,
     [](const uint8_t* i, uint8_t* o, size_t n, SimdPath p) { return Yuv422ToRgb24Run(i, o, n, false, p); }},
    {"yuv422 swapped", 4, 6,
     [](const uint8_t* i, uint8_t* o, size_t n, SimdPath p) { return Yuv422ToRgb24Run(i, o, n, true, p); }},
};

TEST(PixelConvert, VectorFormsMatchThePlainLoops)
{
    const auto paths = VectorPaths();
    if (paths.empty())
        GTEST_SKIP() << "no vector path on this processor";
    constexpr size_t kSlack = 80;
    for (const Case& c : kCases)
        for (SimdPath path : paths)
            for (size_t units = 1; units <= 67; ++units)
                for (size_t off : {0, 1, 6, 18}) {
                    SCOPED_TRACE(testing::Message() << c.name << " path " << int(path) << " units " << units
                                                    << " offset " << off);
                    std::vector<uint8_t> in(units * c.inBytes + off + kSlack);
                    for (uint8_t& b : in)
                        b = NextByte();
                    std::vector<uint8_t> plain(units * c.outBytes + off + kSlack, 0xA5), fast = plain;
                    ASSERT_TRUE(c.run(in.data() + off, plain.data() + off, units, SimdPath::Plain));
                    ASSERT_TRUE(c.run(in.data() + off, fast.data() + off, units, path));
                    ASSERT_EQ(plain, fast);
                }
}

TEST(PixelConvert, WorkedValues)
{
    for (SimdPath path : [] {
             auto p = VectorPaths();
             p.insert(p.begin(), SimdPath::Plain);
             return p;
         }()) {
        SCOPED_TRACE(int(path));
        // 40 pixels: whole vector steps on every path and a tail.
        std::vector<uint8_t> rgb(40 * 3), out(40 * 4, 0xEE);
        for (size_t i = 0; i < rgb.size(); ++i)
            rgb[i] = static_cast<uint8_t>(i);
        ASSERT_TRUE(Rgb24ToRgb32(rgb.data(), out.data(), 40, path));
        for (size_t x = 0; x < 40; ++x) {
            const uint8_t want[4] = {uint8_t(3 * x), uint8_t(3 * x + 1), uint8_t(3 * x + 2), 0};
            ASSERT_EQ(0, std::memcmp(out.data() + 4 * x, want, 4)) << x;
        }
        ASSERT_TRUE(Rgb24ToGrey8(rgb.data(), out.data(), 40, path));
        for (size_t x = 0; x < 40; ++x)
            ASSERT_EQ(out[x], uint8_t(3 * x)) << x;
        std::vector<uint16_t> grey(40), wide(40 * 3);
        for (size_t x = 0; x < 40; ++x)
            grey[x] = static_cast<uint16_t>(x * 1031);
        ASSERT_TRUE(Grey16ToRgb48(grey.data(), wide.data(), 40, path));
        for (size_t x = 0; x < 120; ++x)
            ASSERT_EQ(wide[x], grey[x / 3]) << x;
        // Black, white and saturated chroma in both byte orders: (U Y V Y) and (V U Y Y).
        const uint8_t yuv[8] = {128, 16, 128, 235, 255, 128, 0, 128};
        const uint8_t swapped[8] = {128, 128, 235, 16, 0, 255, 128, 128};
        uint8_t a[12], b[12];
        ASSERT_TRUE(Yuv422ToRgb24Run(yuv, a, 2, false, path));
        ASSERT_TRUE(Yuv422ToRgb24Run(swapped, b, 2, true, path));
        const uint8_t want[12] = {0, 0, 0, 254, 254, 254, 255, 185, 0, 255, 185, 0};
        EXPECT_EQ(0, std::memcmp(a, want, 12));
        EXPECT_EQ(0, std::memcmp(b, want, 12));
    }
}

TEST(PixelConvert, MissingBuffersAreDeclined)
{
    uint8_t buf[8] = {};
    EXPECT_FALSE(Grey8ToRgb24(nullptr, buf, 1, SimdPath::Plain));
    EXPECT_FALSE(Rgb24ToGrey8(buf, nullptr, 1, SimdPath::Plain));
    EXPECT_FALSE(Yuv422ToRgb24Run(nullptr, buf, 1, false, SimdPath::Plain));
}

}  // namespace

}  // namespace test_pixel_convert
