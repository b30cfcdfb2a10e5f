// The vector forms of the gradient-based and edge-directed demosaics against their plain loops:
// every available path must give the plain loop's bytes, for both sample sizes (at full and at
// reduced depth, with raw samples above the depth), all four patterns, both channel orders,
// 3 and 4 samples a pixel and both row orders; every width from 1 to 67 (no step, part of one,
// whole steps and remainders on either site kind), the smallest and odd heights, widths across
// the column bands, a table that is not Bayer, and one real frame size. Small value ranges make
// gradients and directions tie often; frames of only 0 and the largest sample give the largest
// terms. The single-precision quotient the vector forms divide
// with is checked over the whole ranges they use it for.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "sdk/kernels/demosaic_edge_paths.h"
#include "sdk/kernels/demosaic_methods.h"
#include "sdk/kernels/demosaic_vng_paths.h"
#include "sdk/kernels/kernels.h"
#include "tests/kernels/demosaic_test_support.h"

// The test's own names, apart from those of the tests built into the same program.
namespace test_demosaic_method_paths {

namespace {

constexpr SimdPath kVectorPaths[] = {SimdPath::Sse41, SimdPath::Avx2};

// A kernel on a named path: (path, pattern, table, width, height, raw, output, bits, spp, topDown).
template <typename T>
using OnPath = void (*)(SimdPath, int, const uint8_t[4][2][2], int, int, const T*, T*, int, int, bool);

struct Method {
    const char* name;
    OnPath<uint8_t> run8;
    OnPath<uint16_t> run16;
};
const Method kMethods[] = {{"gradient", DemosaicVngOnPath8, DemosaicVngOnPath16},
                           {"edge", DemosaicEdgeOnPath8, DemosaicEdgeOnPath16}};

// Runs the plain loop and every vector path on one raw frame into outputs prefilled alike (so
// that the fourth sample and the padding are checked too) and compares the bytes.
template <typename T>
void compare(OnPath<T> run, const uint8_t channels[4][2][2], int pattern, int w, int h, const std::vector<T>& raw,
             int bits, int spp, bool topDown)
{
    const size_t stride = sizeof(T) == 1 ? DemosaicStride8(w, spp) : DemosaicStride16(w, spp);
    const size_t size = stride * h + 8;
    std::vector<T> plain(size, T(0xA5)), vec(size);
    run(SimdPath::Plain, pattern, channels, w, h, raw.data(), plain.data(), bits, spp, topDown);
    for (SimdPath path : kVectorPaths) {
        if (!SimdPathAvailable(path))
            continue;
        std::fill(vec.begin(), vec.end(), T(0xA5));
        run(path, pattern, channels, w, h, raw.data(), vec.data(), bits, spp, topDown);
        const auto diff = std::mismatch(plain.begin(), plain.end(), vec.begin());
        ASSERT_TRUE(diff.first == plain.end())
            << "path " << int(path) << " bits " << bits << ": sample " << (diff.first - plain.begin()) << " is "
            << int(*diff.second) << ", the plain loop gives " << int(*diff.first);
    }
}

// Samples 0 to `range`; kExtremes: each sample 0 or the largest of its size, the largest
// gradients, differences and products the kernels can meet.
constexpr uint32_t kExtremes = 0;

template <typename T>
std::vector<T> testRaw(int w, int h, uint32_t range, uint32_t seed)
{
    if (range != kExtremes)
        return randomRaw<T>(w, h, std::min<uint32_t>(range, T(~T(0))), seed);
    auto raw = randomRaw<T>(w, h, 1, seed);
    for (auto& v : raw)
        v = v ? T(~T(0)) : T(0);
    return raw;
}

// Every combination of pattern, channel order, samples a pixel, row order and depth on a w x h frame.
void compareAll(const Method& m, int w, int h, uint32_t range, uint32_t seed)
{
    for (int pattern = 0; pattern < 4; ++pattern)
        for (bool bgr : {false, true})
            for (int spp : {3, 4})
                for (bool topDown : {false, true}) {
                    SCOPED_TRACE(::testing::Message() << m.name << " " << w << "x" << h << " p" << pattern << " bgr"
                                                      << bgr << " spp" << spp << " top" << topDown << " range "
                                                      << range);
                    const auto raw8 = testRaw<uint8_t>(w, h, range, seed);
                    for (int bits : {8, 7})
                        compare(m.run8, kTables.of(bgr), pattern, w, h, raw8, bits, spp, topDown);
                    const auto raw16 = testRaw<uint16_t>(w, h, range, seed + 1);
                    for (int bits : {16, 12})
                        compare(m.run16, kTables.of(bgr), pattern, w, h, raw16, bits, spp, topDown);
                    if (::testing::Test::HasFatalFailure())
                        return;
                }
}

// Every width from 1 to 67 at two heights, then the smallest and odd heights and widths across
// the column bands (1024 interior columns).
void compareSizes(const Method& m)
{
    bool any = false;
    for (SimdPath path : kVectorPaths)
        any = any || SimdPathAvailable(path);
    if (!any)
        GTEST_SKIP() << "no vector path on this processor";
    uint32_t seed = 1;
    for (int w = 1; w <= 67; ++w)
        for (int h : {5, 6})
            for (uint32_t range : {3u, 65535u}) {
                compareAll(m, w, h, range, seed += 2);
                if (::testing::Test::HasFatalFailure())
                    return;
            }
    for (auto [w, h] : {std::pair{5, 1}, {9, 4}, {7, 9}, {33, 17}, {1030, 5}, {1041, 8}})
        for (uint32_t range : {3u, 65535u, kExtremes}) {
            compareAll(m, w, h, range, seed += 2);
            if (::testing::Test::HasFatalFailure())
                return;
        }
}

}  // namespace

TEST(DemosaicMethodPaths, GradientFormsMatchPlainLoop) { compareSizes(kMethods[0]); }

TEST(DemosaicMethodPaths, EdgeFormsMatchPlainLoop) { compareSizes(kMethods[1]); }

// A real frame size once, 8 and 16 bits, for each method.
TEST(DemosaicMethodPaths, RealFrameMatchesPlainLoop)
{
    for (const Method& m : kMethods) {
        SCOPED_TRACE(m.name);
        compare(m.run8, kTables.bgr, 1, 720, 540, randomRaw<uint8_t>(720, 540, 255, 7), 8, 3, false);
        compare(m.run16, kTables.rgb, 2, 720, 540, randomRaw<uint16_t>(720, 540, 4095, 8), 12, 4, true);
    }
}

// A table that is not Bayer (two greens side by side in a row, a channel number out of range)
// is worked by the plain loop on every path.
TEST(DemosaicMethodPaths, OtherTablesGiveThePlainLoopsBytes)
{
    uint8_t table[4][2][2];
    BuildBayerChannels(true, table);
    table[0][1][0] = 1;
    table[2][0][1] = 3;
    for (const Method& m : kMethods)
        for (int pattern : {0, 2}) {
            SCOPED_TRACE(::testing::Message() << m.name << " p" << pattern);
            compare(m.run8, table, pattern, 21, 9, randomRaw<uint8_t>(21, 9, 255, 11), 8, 3, true);
        }
}

// The single-precision quotient of the vector forms equals the integer quotient (truncated
// toward zero) over every numerator and divisor they can meet: the gradient-based sums, up to
// n x 65535 in size over n = 1 to 8 kept directions, and the 8-bit edge-directed products,
// (b - a)(e - d) with |b - a| < |c - a| = |divisor| <= 255 and |e - d| <= 255.
TEST(DemosaicMethodPaths, SinglePrecisionQuotientsAreExact)
{
    std::vector<int32_t> num, den, want, got;
    // All numerators from -limit to limit over one divisor, on every path.
    const auto check = [&](int32_t divisor, int32_t limit) {
        num.clear();
        for (int32_t v = -limit; v <= limit; ++v)
            num.push_back(v);
        den.assign(num.size(), divisor);
        want.resize(num.size());
        got.resize(num.size());
        DemosaicQuotientsOnPath(SimdPath::Plain, num.data(), den.data(), want.data(), num.size());
        for (SimdPath path : kVectorPaths) {
            if (!SimdPathAvailable(path))
                continue;
            DemosaicQuotientsOnPath(path, num.data(), den.data(), got.data(), num.size());
            for (size_t i = 0; i < num.size(); ++i)
                ASSERT_EQ(got[i], want[i]) << "path " << int(path) << ": " << num[i] << " / " << divisor;
        }
    };
    for (int32_t n = 1; n <= 8; ++n)
        check(n, n * 65535);
    for (int32_t d = 2; d <= 255; ++d) {
        check(d, (d - 1) * 255);
        check(-d, (d - 1) * 255);
        if (HasFatalFailure())
            return;
    }
}

}  // namespace test_demosaic_method_paths
