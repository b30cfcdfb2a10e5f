// The grey-to-colour conversion: the vector rows give exactly the plain loop's samples, for every
// width around the vector step, at 8 and at 16 bits a sample, and leave the row padding alone.
#include <gtest/gtest.h>

#include <vector>

#include "sdk/core/log.h"
#include "sdk/camera/mono_convert.h"
#include "sdk/kernels/simd_path.h"

namespace {

// One sample size: its input and output bits, the input pattern and the padding filler.
struct Grey8 {
    using Sample = uint8_t;
    static constexpr unsigned kInBits = 8, kOutBits = 24;
    static constexpr Sample kFiller = 0xA5;
    static Sample pattern(size_t i) { return Sample(i * 37 + 11); }
};
struct Grey12 {
    using Sample = uint16_t;
    static constexpr unsigned kInBits = 12, kOutBits = 48;
    static constexpr Sample kFiller = 0xA5A5;
    static Sample pattern(size_t i) { return Sample((i * 977 + 5) & 0x0FFF); }
};

template <class T>
class MonoConvert : public ::testing::Test {
protected:
    using Sample = typename T::Sample;
    // Output samples a row: rows of 3 samples a pixel, padded to 4 bytes.
    static size_t rowSamples(int width)
    {
        return (((size_t(width) * T::kOutBits + 31) / 8) & ~size_t(3)) / sizeof(Sample);
    }
    static std::vector<Sample> convert(int width, int height, const std::vector<Sample>& in, bool simd)
    {
        UseProcessorKernelPaths();
        const uint32_t savedFlags = PrivateFlags.load();
        if (simd)
            PrivateFlags.fetch_or(FLAG_SIMD);
        else
            PrivateFlags.fetch_and(~FLAG_SIMD);
        std::vector<Sample> out(rowSamples(width) * height + 16 / sizeof(Sample), T::kFiller);
        MonoToColour(width, height, in.data(), out.data(), T::kInBits, T::kOutBits);
        PrivateFlags.store(savedFlags);
        return out;
    }
};

using SampleSizes = ::testing::Types<Grey8, Grey12>;
TYPED_TEST_SUITE(MonoConvert, SampleSizes);

TYPED_TEST(MonoConvert, VectorRowsMatchThePlainLoop)
{
    using Sample = typename TypeParam::Sample;
    UseProcessorKernelPaths();
    if (ChosenKernelPath() == SimdPath::Plain)
        GTEST_SKIP() << "no vector path on this processor";
    for (int width : {1, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 48, 50, 641}) {
        const int height = 3;
        std::vector<Sample> in(size_t(width) * height);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = TypeParam::pattern(i);
        const std::vector<Sample> plain = this->convert(width, height, in, false);
        EXPECT_EQ(plain, this->convert(width, height, in, true)) << "width " << width;
        const size_t row = this->rowSamples(width);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(plain[y * row + x * 3 + c], in[size_t(y) * width + x]) << width << " " << x << " " << y;
            for (size_t pad = size_t(width) * 3; pad < row; ++pad)
                ASSERT_EQ(plain[y * row + pad], TypeParam::kFiller) << width << " padding " << pad;
        }
    }
}

}  // namespace
