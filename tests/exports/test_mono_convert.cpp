// The grey-to-colour conversion: the SSSE3 rows give exactly the plain loop's bytes, for every
// width around the vector step, and leave the row padding alone.
#include <gtest/gtest.h>

#include <vector>

#include "platform/cpu_features.h"
#include "sdk/core/log.h"
#include "sdk/camera/mono_convert.h"

namespace {

std::vector<uint8_t> Convert(int width, int height, const std::vector<uint8_t>& in, bool simd)
{
    g_CpuSSSE3 = simd && platform::detectCpuFeatures().ssse3;
    if (simd)
        PrivateFlags.fetch_or(FLAG_SIMD);
    else
        PrivateFlags.fetch_and(~FLAG_SIMD);
    const size_t row = ((size_t(width) * 24 + 31) / 8) & ~size_t(3);
    std::vector<uint8_t> out(row * height + 16, 0xA5);
    MonoToColour(width, height, in.data(), out.data(), 8, 24);
    return out;
}

TEST(MonoConvert, VectorRowsMatchThePlainLoop)
{
    if (!platform::detectCpuFeatures().ssse3)
        GTEST_SKIP() << "no SSSE3";
    for (int width : {1, 7, 8, 15, 16, 17, 31, 32, 33, 47, 48, 50, 641}) {
        const int height = 3;
        std::vector<uint8_t> in(size_t(width) * height);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = uint8_t(i * 37 + 11);
        std::vector<uint8_t> plain = Convert(width, height, in, false);
        std::vector<uint8_t> vector = Convert(width, height, in, true);
        EXPECT_EQ(plain, vector) << "width " << width;
        const size_t row = ((size_t(width) * 24 + 31) / 8) & ~size_t(3);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(plain[y * row + x * 3 + c], in[size_t(y) * width + x]) << width << " " << x << " " << y;
    }
}

std::vector<uint16_t> Convert16(int width, int height, const std::vector<uint16_t>& in, bool simd)
{
    g_CpuSSSE3 = simd && platform::detectCpuFeatures().ssse3;
    if (simd)
        PrivateFlags.fetch_or(FLAG_SIMD);
    else
        PrivateFlags.fetch_and(~FLAG_SIMD);
    const size_t row = (((size_t(width) * 48 + 31) / 8) & ~size_t(3)) / 2;
    std::vector<uint16_t> out(row * height + 8, 0xA5A5);
    MonoToColour(width, height, in.data(), out.data(), 12, 48);
    return out;
}

TEST(MonoConvert, WideVectorRowsMatchThePlainLoop)
{
    if (!platform::detectCpuFeatures().ssse3)
        GTEST_SKIP() << "no SSSE3";
    for (int width : {1, 3, 7, 8, 9, 15, 16, 17, 641}) {
        const int height = 3;
        std::vector<uint16_t> in(size_t(width) * height);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = uint16_t((i * 977 + 5) & 0x0FFF);
        std::vector<uint16_t> plain = Convert16(width, height, in, false);
        EXPECT_EQ(plain, Convert16(width, height, in, true)) << "width " << width;
        const size_t row = (((size_t(width) * 48 + 31) / 8) & ~size_t(3)) / 2;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(plain[y * row + x * 3 + c], in[size_t(y) * width + x]) << width << " " << x << " " << y;
    }
}

}  // namespace
