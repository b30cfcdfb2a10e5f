// Software binning: worked values of every mode, output sizes, the region read, Bayer colour kept,
// the buffer past the output untouched, an out-of-place reference on random frames for every
// factor, mode and layout, and identical bytes from the plain loops and the vector forms.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/cpu_features.h"
#include "sdk/kernels/binning_paths.h"
#include "sdk/kernels/kernels.h"
#include "sdk/kernels/simd_path.h"

// The test's own names, apart from those of the tests built into the same program.
namespace test_binning {

namespace {

// The kernels take the path library start-up would choose on this processor.
const bool kFeaturesSet = [] {
    UseProcessorKernelPaths();
    return true;
}();

const BinMode kModes[] = {BinMode::SaturatingSum, BinMode::PlainSum, BinMode::Average};

template <typename T>
void bin(int factor, BinMode mode, std::vector<T>& data, uint32_t w, uint32_t h, uint32_t bits, bool bayer)
{
    if constexpr (sizeof(T) == 1)
        BinKernelFor8(factor, mode)(data.data(), w, h, bits, bayer);
    else
        BinKernelFor16(factor, mode)(data.data(), w, h, bits, bayer);
}

// Out of place, straight from the definition: output (i, j) combines the samples of rows
// r0 + k * step and columns c0 + l * step.
template <typename T>
std::vector<T> reference(int n, BinMode mode, const std::vector<T>& in, uint32_t w, uint32_t h, uint32_t bits,
                         bool bayer)
{
    const uint32_t wo = BinnedSize(w, n), ho = BinnedSize(h, n);
    std::vector<T> out = in;
    const uint64_t maxSample = (uint64_t{1} << bits) - 1;
    for (uint32_t i = 0; i < ho; ++i)
        for (uint32_t j = 0; j < wo; ++j) {
            const uint32_t r0 = bayer ? 2 * n * (i / 2) + i % 2 : n * i;
            const uint32_t c0 = bayer ? 2 * n * (j / 2) + j % 2 : n * j;
            const uint32_t step = bayer ? 2 : 1;
            uint64_t s = 0;
            for (int k = 0; k < n; ++k)
                for (int l = 0; l < n; ++l)
                    s += in[size_t(r0 + k * step) * w + c0 + l * step];
            uint64_t v = mode == BinMode::SaturatingSum ? std::min(s, maxSample)
                         : mode == BinMode::PlainSum    ? s % (uint64_t{1} << (8 * sizeof(T)))
                                                        : s / uint64_t(n * n);
            out[size_t(i) * wo + j] = T(v);
        }
    return out;
}

template <typename T>
std::vector<T> randomFrame(size_t count, uint32_t maxValue, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<T> v(count);
    for (auto& x : v)
        x = T(rng() % (uint64_t{maxValue} + 1));
    return v;
}

}  // namespace

TEST(Binning, LookupAndBinningByte)
{
    for (int f = BIN_FACTOR_MIN; f <= BIN_FACTOR_MAX; ++f)
        for (BinMode m : kModes) {
            EXPECT_NE(BinKernelFor8(f, m), nullptr);
            EXPECT_NE(BinKernelFor16(f, m), nullptr);
            EXPECT_NE(BinKernelFor24(f, m), nullptr);
        }
    for (int f : {-1, 0, 1, 9, 15}) {
        EXPECT_EQ(BinKernelFor8(f, BinMode::Average), nullptr);
        EXPECT_EQ(BinKernelFor16(f, BinMode::SaturatingSum), nullptr);
        EXPECT_EQ(BinKernelFor24(f, BinMode::PlainSum), nullptr);
    }
    EXPECT_EQ(BinKernelFor16(3, BinMode::PlainSum), &Bin3Sum16);
    EXPECT_EQ(BinKernelFor8(8, BinMode::Average), &Bin8Avg8);
    EXPECT_EQ(BinKernelFor24(5, BinMode::SaturatingSum), &Bin5Rgb24SatSum);
    EXPECT_EQ(BinModeOf(0x02), BinMode::SaturatingSum);
    EXPECT_EQ(BinModeOf(0x44), BinMode::PlainSum);
    EXPECT_EQ(BinModeOf(0x83), BinMode::Average);
    EXPECT_EQ(BinModeOf(0xC2), BinMode::Average);
    EXPECT_EQ(BinFactorOf(0x84), 4);
    EXPECT_EQ(BinnedSize(1000, 3), 332u);
    EXPECT_EQ(BinnedSize(4002, 2), 2000u);
    EXPECT_EQ(BinnedSize(7, 3), 2u);
    EXPECT_EQ(BinnedSize(5, 3), 0u);
}

TEST(Binning, WorkedValuesOfEveryMode)
{
    struct Case {
        int factor;
        uint32_t bits;  // 8: 8-bit samples, else 16-bit words
        uint32_t value;
        BinMode mode;
        bool bayer;
        uint32_t expected;
    };
    const Case cases[] = {
        {2, 8, 100, BinMode::SaturatingSum, false, 255},
        {2, 8, 100, BinMode::PlainSum, false, 144},  // 400 mod 256
        {2, 8, 100, BinMode::Average, false, 100},
        {2, 8, 100, BinMode::PlainSum, true, 144},
        {2, 12, 1500, BinMode::SaturatingSum, false, 4095},
        {2, 12, 1500, BinMode::PlainSum, true, 6000},
        {2, 12, 1500, BinMode::Average, false, 1500},
        {5, 12, 4095, BinMode::PlainSum, false, 36839},  // 25 x 4095 mod 65536
        {5, 12, 4095, BinMode::SaturatingSum, true, 4095},
        {8, 10, 1023, BinMode::PlainSum, false, 65472},
        {8, 16, 65535, BinMode::SaturatingSum, true, 65535},
        {8, 8, 255, BinMode::Average, true, 255},
        {3, 14, 2000, BinMode::SaturatingSum, false, 16383},
        {7, 8, 3, BinMode::SaturatingSum, true, 147},
    };
    for (const Case& c : cases) {
        const uint32_t n = c.factor;
        const uint32_t w = 4 * n + 1, h = 2 * n * 2;  // room for two Bayer tiles each way
        SCOPED_TRACE(::testing::Message() << "n=" << n << " bits=" << c.bits << " mode=" << int(c.mode)
                                          << " bayer=" << c.bayer);
        if (c.bits == 8) {
            std::vector<uint8_t> d(w * h, uint8_t(c.value));
            bin(c.factor, c.mode, d, w, h, 8, c.bayer);
            for (uint32_t k = 0; k < BinnedSize(w, n) * BinnedSize(h, n); ++k)
                ASSERT_EQ(d[k], c.expected) << k;
        } else {
            std::vector<uint16_t> d(w * h, uint16_t(c.value));
            bin(c.factor, c.mode, d, w, h, c.mode == BinMode::SaturatingSum ? c.bits : 0, c.bayer);
            for (uint32_t k = 0; k < BinnedSize(w, n) * BinnedSize(h, n); ++k)
                ASSERT_EQ(d[k], c.expected) << k;
        }
    }
}

TEST(Binning, SaturationLimitOfUnusableBitDepths)
{
    // A bit depth of 0 or beyond the sample width saturates at the sample width, instead of
    // clamping everything to 0 or shifting past the word.
    for (uint32_t bits : {0u, 9u, 40u}) {
        std::vector<uint8_t> d(4 * 4, 200);
        Bin2SatSum8(d.data(), 4, 4, bits, 0);
        EXPECT_EQ(d[0], 255) << bits;
    }
    for (uint32_t bits : {0u, 17u, 40u}) {
        std::vector<uint16_t> d(8 * 8, 30000);
        Bin4SatSum16(d.data(), 8, 8, bits, 1);
        EXPECT_EQ(d[0], 65535) << bits;
    }
    Bin2SatSum8(nullptr, 4, 4, 8, 0);  // no buffer: nothing happens
}

TEST(Binning, AverageTruncates)
{
    // A 3 x 3 block summing to 17 gives 1; a 2 x 2 block summing to 7 gives 1.
    std::vector<uint8_t> d(6 * 6, 0);
    d[0] = 9;
    d[1] = 8;
    Bin3Avg8(d.data(), 6, 6, 0, 0);
    EXPECT_EQ(d[0], 1);
    std::vector<uint16_t> e = {4, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Bin2Avg16(e.data(), 4, 4, 0, 0);
    EXPECT_EQ(e[0], 1);  // 4 + 0 + 1 + 2 = 7
}

TEST(Binning, Rgb24Channels)
{
    // n = 8, every pixel (4, 4, 4): each channel sums to 256.
    const uint32_t w = 16, h = 16;
    const std::pair<BinKernel24, uint8_t> cases[] = {
        {Bin8Rgb24SatSum, 255}, {Bin8Rgb24Sum, 0}, {Bin8Rgb24Avg, 4}};
    for (auto [kernel, expected] : cases) {
        std::vector<uint8_t> d(3 * w * h, 4);
        kernel(d.data(), w, h);
        for (int k = 0; k < 3 * 2 * 2; ++k)
            EXPECT_EQ(d[k], expected) << k;
        for (size_t k = 12; k < d.size(); ++k)
            ASSERT_EQ(d[k], 4) << "past the output";
    }
    // Channels stay apart and in order: a 2 x 2 block of (1, 10, 100), (2, 20, 50), (3, 30, 0), (4, 40, 2).
    std::vector<uint8_t> d(3 * 4 * 4, 0);
    const uint8_t px[4][3] = {{1, 10, 100}, {2, 20, 50}, {3, 30, 0}, {4, 40, 2}};
    const int at[4] = {0, 1, 4, 5};  // (0,0), (1,0), (0,1), (1,1) in a 4 x 4 frame
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 3; ++c)
            d[3 * at[k] + c] = px[k][c];
    Bin2Rgb24SatSum(d.data(), 4, 4);
    EXPECT_EQ(d[0], 10);
    EXPECT_EQ(d[1], 100);
    EXPECT_EQ(d[2], 152);
    // The second output pixel, block (2..3, 0..1), is all zero.
    EXPECT_EQ(d[3], 0);
    EXPECT_EQ(d[5], 0);
}

TEST(Binning, RegionReadAndSizes)
{
    // W = 10, H = 7, n = 3, monochrome: 2 x 2 output; columns 6..9 and row 6 are not read.
    {
        std::vector<uint8_t> d(10 * 7, 1);
        for (int y = 0; y < 7; ++y)
            for (int x = 6; x < 10; ++x)
                d[y * 10 + x] = 200;
        for (int x = 0; x < 10; ++x)
            d[6 * 10 + x] = 200;
        for (int y = 3; y < 6; ++y)
            for (int x = 3; x < 6; ++x)
                d[y * 10 + x] = uint8_t(y * 10 + x);
        Bin3Sum8(d.data(), 10, 7, 0, 0);
        EXPECT_EQ(d[0], 9);
        EXPECT_EQ(d[1], 9);
        EXPECT_EQ(d[2], 9);
        EXPECT_EQ(d[3], (33 + 34 + 35 + 43 + 44 + 45 + 53 + 54 + 55) % 256);
    }
    // W = 6, n = 2, Bayer: output width 2, input columns 4 and 5 dropped.
    {
        std::vector<uint16_t> d(6 * 4, 1);
        for (int y = 0; y < 4; ++y)
            d[y * 6 + 4] = d[y * 6 + 5] = 1000;
        Bin2SatSum16(d.data(), 6, 4, 16, 1);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(d[k], 4) << k;
    }
    // W or H = 5 with n = 3: nothing changes.
    for (auto [w, h] : {std::pair{5u, 9u}, {9u, 5u}, {1u, 1u}, {0u, 0u}}) {
        std::vector<uint8_t> d(std::max(1u, w * h));
        for (size_t k = 0; k < d.size(); ++k)
            d[k] = uint8_t(k * 7);
        const auto before = d;
        Bin3SatSum8(d.data(), w, h, 8, 1);
        Bin3Rgb24Avg(d.data(), w / 3, h);
        EXPECT_EQ(d, before) << w << "x" << h;
    }
}

TEST(Binning, BayerColourKept)
{
    // Even-row, even-column samples 10, all others 0: n = 2 saturating sum gives 40 at every
    // even/even output and 0 elsewhere; likewise for n = 3 (90) with 16-bit words.
    const uint32_t w = 24, h = 12;
    std::vector<uint8_t> d(w * h, 0);
    std::vector<uint16_t> e(w * h, 0);
    for (uint32_t y = 0; y < h; y += 2)
        for (uint32_t x = 0; x < w; x += 2)
            d[y * w + x] = e[y * w + x] = 10;
    Bin2SatSum8(d.data(), w, h, 8, 1);
    Bin3SatSum16(e.data(), w, h, 12, 1);
    for (uint32_t y = 0; y < 6; ++y)
        for (uint32_t x = 0; x < 12; ++x)
            ASSERT_EQ(d[y * 12 + x], (x % 2 == 0 && y % 2 == 0) ? 40 : 0) << x << "," << y;
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            ASSERT_EQ(e[y * 8 + x], (x % 2 == 0 && y % 2 == 0) ? 90 : 0) << x << "," << y;
}

// Every factor, mode and layout against the out-of-place reference, on random frames of odd
// sizes; the buffer past the output keeps its bytes.
TEST(Binning, MatchesReferenceEverywhere)
{
    const std::pair<uint32_t, uint32_t> sizes[] = {{37, 23}, {64, 48}, {101, 35}};
    uint32_t seed = 11;
    for (int n = BIN_FACTOR_MIN; n <= BIN_FACTOR_MAX; ++n)
        for (BinMode mode : kModes)
            for (bool bayer : {false, true})
                for (auto [w, h] : sizes) {
                    SCOPED_TRACE(::testing::Message() << "n=" << n << " mode=" << int(mode) << " bayer=" << bayer
                                                      << " " << w << "x" << h);
                    const auto in8 = randomFrame<uint8_t>(size_t(w) * h, 255, seed++);
                    auto d8 = in8;
                    bin(n, mode, d8, w, h, 8, bayer);
                    ASSERT_EQ(d8, reference(n, mode, in8, w, h, 8, bayer));
                    for (uint32_t bits : {10u, 12u, 16u}) {
                        const auto in16 = randomFrame<uint16_t>(size_t(w) * h, (1u << bits) - 1, seed++);
                        auto d16 = in16;
                        bin(n, mode, d16, w, h, bits, bayer);
                        ASSERT_EQ(d16, reference(n, mode, in16, w, h, bits, bayer)) << bits;
                    }
                }
}

TEST(Binning, Rgb24MatchesReference)
{
    const uint32_t w = 29, h = 19;
    for (int n = BIN_FACTOR_MIN; n <= BIN_FACTOR_MAX; ++n)
        for (BinMode mode : kModes) {
            const auto in = randomFrame<uint8_t>(size_t(3) * w * h, 255, n * 3 + int(mode));
            auto d = in;
            BinKernelFor24(n, mode)(d.data(), w, h);
            // Each channel is a monochrome frame of its own.
            for (int c = 0; c < 3; ++c) {
                std::vector<uint8_t> plane(size_t(w) * h);
                for (size_t k = 0; k < plane.size(); ++k)
                    plane[k] = in[3 * k + c];
                const auto ref = reference(n, mode, plane, w, h, 8, false);
                const uint32_t count = BinnedSize(w, n) * BinnedSize(h, n);
                for (uint32_t k = 0; k < count; ++k)
                    ASSERT_EQ(d[3 * k + c], ref[k]) << "n=" << n << " c=" << c << " k=" << k;
            }
            for (size_t k = size_t(3) * BinnedSize(w, n) * BinnedSize(h, n); k < d.size(); ++k)
                ASSERT_EQ(d[k], in[k]);
        }
}

// The vector forms give the plain loops' bytes, on frames whose widths put the row ends at every
// position of a vector, with values across the whole word (also above the saturation limit).
TEST(Binning, VectorPathsMatchPlainLoops)
{
    std::vector<SimdPath> paths;
    for (SimdPath p : {SimdPath::Sse41, SimdPath::Avx2})
        if (SimdPathAvailable(p))
            paths.push_back(p);
    if (paths.empty())
        GTEST_SKIP() << "no vector path on this processor";
    uint32_t seed = 500;
    for (SimdPath path : paths)
        for (int factor : {2, 4})
            for (BinMode mode : kModes)
                for (bool bayer : {false, true})
                    for (uint32_t w : {2u, 3u, 4u, 17u, 31u, 33u, 63u, 64u, 65u, 67u, 129u, 130u, 263u, 1001u})
                        for (uint32_t h : factor == 2 ? std::vector<uint32_t>{2, 5, 9} : std::vector<uint32_t>{8, 13, 17}) {
                            SCOPED_TRACE(::testing::Message() << "path=" << int(path) << " n=" << factor << " mode="
                                                              << int(mode) << " bayer=" << bayer << " " << w << "x" << h);
                            const auto a8 = randomFrame<uint8_t>(size_t(w) * h, 255, seed++);
                            for (uint32_t bits : {8u, 6u}) {
                                auto p8 = a8, v8 = a8;
                                ASSERT_TRUE(BinRawOnPath8(SimdPath::Plain, factor, mode, p8.data(), w, h, bits, bayer));
                                ASSERT_TRUE(BinRawOnPath8(path, factor, mode, v8.data(), w, h, bits, bayer));
                                ASSERT_EQ(p8, v8) << "bits " << bits;
                            }
                            for (uint32_t bits : {10u, 12u, 14u, 16u}) {
                                const auto a16 = randomFrame<uint16_t>(size_t(w) * h, 65535, seed++);
                                auto p16 = a16, v16 = a16;
                                ASSERT_TRUE(BinRawOnPath16(SimdPath::Plain, factor, mode, p16.data(), w, h, bits, bayer));
                                ASSERT_TRUE(BinRawOnPath16(path, factor, mode, v16.data(), w, h, bits, bayer));
                                ASSERT_EQ(p16, v16) << "bits " << bits;
                            }
                        }
    // 3-byte pixels, 2 x 2: the 128-bit form (also taken on the 256-bit path).
    for (BinMode mode : kModes)
        for (uint32_t w : {2u, 4u, 5u, 11u, 12u, 13u, 14u, 15u, 16u, 17u, 40u, 101u, 333u})
            for (uint32_t h : {2u, 3u, 6u}) {
                SCOPED_TRACE(::testing::Message() << "rgb24 mode=" << int(mode) << " " << w << "x" << h);
                const auto in = randomFrame<uint8_t>(size_t(3) * w * h, 255, seed++);
                auto plain = in, vec = in;
                ASSERT_TRUE(BinRgb24OnPath(SimdPath::Plain, 2, mode, plain.data(), w, h));
                ASSERT_TRUE(BinRgb24OnPath(paths.front(), 2, mode, vec.data(), w, h));
                ASSERT_EQ(plain, vec);
            }
    EXPECT_FALSE(BinRgb24OnPath(paths.front(), 3, BinMode::Average, nullptr, 9, 9));

    // Paths without a vector form for a factor say so and leave the frame alone.
    std::vector<uint8_t> d(64, 3);
    EXPECT_FALSE(BinRawOnPath8(paths.front(), 3, BinMode::Average, d.data(), 8, 8, 0, false));
    EXPECT_EQ(d, std::vector<uint8_t>(64, 3));
    EXPECT_FALSE(BinRawOnPath16(SimdPath::Plain, 9, BinMode::Average, nullptr, 8, 8, 0, false));
}

// The named members take the widest path the feature booleans allow, and give the same bytes
// with every combination of them (as on processors without AVX2 or without any vector path).
TEST(Binning, MembersGiveTheSameBytesOnEveryProcessor)
{
    const bool saved[3] = {g_CpuSSSE3, g_CpuSSE41, g_CpuAVX2};
    const platform::CpuFeatures f = platform::detectCpuFeatures();
    struct Features {
        bool ssse3, sse41, avx2;
    };
    const Features combos[] = {{false, false, false}, {f.ssse3, f.sse41, false}, {f.ssse3, f.sse41, f.avx2}};
    const uint32_t w = 277, h = 17;
    const auto in8 = randomFrame<uint8_t>(size_t(w) * h, 255, 42);
    const auto in16 = randomFrame<uint16_t>(size_t(w) * h, 4095, 43);
    for (const Features& c : combos) {
        g_CpuSSSE3 = c.ssse3;
        g_CpuSSE41 = c.sse41;
        g_CpuAVX2 = c.avx2;
        ChooseKernelPaths();
        for (int n : {2, 4})
            for (BinMode mode : kModes)
                for (bool bayer : {false, true}) {
                    auto d8 = in8;
                    BinKernelFor8(n, mode)(d8.data(), w, h, 8, bayer);
                    EXPECT_EQ(d8, reference(n, mode, in8, w, h, 8, bayer)) << c.ssse3 << c.sse41 << c.avx2;
                    auto d16 = in16;
                    BinKernelFor16(n, mode)(d16.data(), w, h, 12, bayer);
                    EXPECT_EQ(d16, reference(n, mode, in16, w, h, 12, bayer)) << c.ssse3 << c.sse41 << c.avx2;
                }
    }
    g_CpuSSSE3 = saved[0];
    g_CpuSSE41 = saved[1];
    g_CpuAVX2 = saved[2];
    ChooseKernelPaths();
}

}  // namespace test_binning
