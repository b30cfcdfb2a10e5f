// The blur runs' vector forms against their plain runs, sample for sample: widening 8 and 16-bit
// samples, the horizontal run for every radius and pixel size, the vertical run over clipped and full windows,
// and the unsharp mix with and without a threshold, for run lengths that leave every tail.
#include <gtest/gtest.h>

#include <vector>

#include "sdk/kernels/gauss_blur.h"
#include "tests/support/simd_paths.h"

// The test's own names, apart from those of the tests built into the same program.
namespace test_gauss_blur {

namespace {

uint32_t g_seed = 7;
// All tests in this program section draw from the one g_seed sequence, so a run repeats exactly,
// but the samples a test gets depend on which tests drew before it. Running one test alone with a
// filter feeds it different data.
uint32_t Next()
{
    g_seed = g_seed * 1664525u + 1013904223u;
    // The low bits of a power-of-two congruential sequence repeat quickly, the lowest simply
    // alternating, so they are dropped. That leaves 24 random bits, enough for masks up to
    // 0xFFFFFF.
    return g_seed >> 8;
}

template <typename T>
std::vector<T> Random(size_t n, uint32_t mask)
{
    std::vector<T> v(n);
    for (T& x : v)
        x = static_cast<T>(Next() & mask);
    return v;
}

// Normalised weights of a tap count, skewed so every tap counts.
std::vector<float> Weights(int taps)
{
    std::vector<float> w(taps);
    float sum = 0;
    // The raw weights run from 1 to 11 and are never zero. Three taps give 1, 5 and 9, which
    // divided by 15 become 1/15, 1/3 and 3/5. The two sides differ, so a run that mirrored its
    // taps would give another result.
    for (int k = 0; k < taps; ++k)
        sum += w[k] = 1.0f + static_cast<float>((k * 37) % 11);
    for (float& x : w)
        x /= sum;
    return w;
}

TEST(GaussBlurRuns, WidenAndRowRunsMatchThePlainRuns)
{
    const auto paths = VectorPaths();
    if (paths.empty())
        GTEST_SKIP() << "no vector path on this processor";
    for (SimdPath path : paths)
        for (int r : {1, 2, 5, 10})
            for (int spp : {1, 3, 4})
                for (size_t n : {size_t{1}, size_t{7}, size_t{16}, size_t{33}, size_t{200}}) {
                    const auto w = Weights(2 * r + 1);
                    // n counts samples, not pixels, so it need not be a multiple of spp. The run
                    // reads r pixels to either side of its output, and the margins hold them: r 2,
                    // spp 3 and n 7 give a margin of 6 and 19 samples in all.
                    const size_t margin = static_cast<size_t>(r) * spp, all = n + 2 * margin;
                    const auto in8 = Random<uint8_t>(all, 0xFF);
                    const auto in16 = Random<uint16_t>(all, 0xFFFF);
                    std::vector<float> wide(all), wideVec(all), want(n), got(n);
                    WidenRun8(in8.data(), wide.data(), all, SimdPath::Plain);
                    WidenRun8(in8.data(), wideVec.data(), all, path);
                    // Floats are compared exactly, with no tolerance, so a vector path must round
                    // just as the plain one does.
                    ASSERT_EQ(wideVec, wide) << "8-bit widen, n " << all;
                    // Both row runs read the plain widened samples, starting past the left margin
                    // so that reaching back stays inside the buffer.
                    GaussRowRun(wide.data() + margin, want.data(), n, spp, w.data(), r, SimdPath::Plain);
                    GaussRowRun(wide.data() + margin, got.data(), n, spp, w.data(), r, path);
                    ASSERT_EQ(got, want) << "8-bit r " << r << " spp " << spp << " n " << n;
                    WidenRun16(in16.data(), wide.data(), all, SimdPath::Plain);
                    WidenRun16(in16.data(), wideVec.data(), all, path);
                    ASSERT_EQ(wideVec, wide) << "16-bit widen, n " << all;
                    GaussRowRun(wide.data() + margin, want.data(), n, spp, w.data(), r, SimdPath::Plain);
                    GaussRowRun(wide.data() + margin, got.data(), n, spp, w.data(), r, path);
                    ASSERT_EQ(got, want) << "16-bit r " << r << " spp " << spp << " n " << n;
                    // A value such as 12.5 would come back from the cast as 12 and fail. Checking
                    // want is enough, as got has just been found equal to it.
                    for (float v : want)
                        ASSERT_EQ(v, static_cast<float>(static_cast<uint16_t>(v))) << "a whole 16-bit number";
                }
}

TEST(GaussBlurRuns, ColumnRunsMatchThePlainRunAndAFlatInputStaysFlat)
{
    for (int count : {1, 3, 5, 21})
        for (size_t n : {size_t{5}, size_t{16}, size_t{45}}) {
            std::vector<std::vector<float>> rows;
            // These pointers only borrow the samples, so rows must outlive the column runs.
            std::vector<const float*> pointers;
            for (int k = 0; k < count; ++k) {
                const auto v = Random<uint16_t>(n, 0xFFFF);
                rows.emplace_back(v.begin(), v.end());
            }
            for (const auto& row : rows)
                pointers.push_back(row.data());
            const auto w = Weights(count);
            // A weighted mean of 60000 scales to about 66667, which no longer fits the 16-bit
            // output, so the paths must also agree there.
            const float scale = 1.0f / 0.9f;  // a clipped window's renormalisation, past 65535 at times
            std::vector<uint16_t> want(n), got(n);
            GaussColumnRun(pointers.data(), w.data(), count, scale, want.data(), n, SimdPath::Plain);
            for (SimdPath path : VectorPaths()) {
                GaussColumnRun(pointers.data(), w.data(), count, scale, got.data(), n, path);
                ASSERT_EQ(got, want) << count << " rows, n " << n;
            }
        }
    // Weights summing to one keep a flat input as it is.
    const std::vector<float> flat(40, 1234.0f);
    const float* three[3] = {flat.data(), flat.data(), flat.data()};
    const float w[3] = {0.25f, 0.5f, 0.25f};
    std::vector<uint16_t> out(40);
    // These weights are exact in binary: 308.5 + 617 + 308.5 is 1234 with no rounding.
    GaussColumnRun(three, w, 3, 1.0f, out.data(), 40);
    EXPECT_EQ(out, std::vector<uint16_t>(40, 1234));
}

TEST(GaussBlurRuns, MixMatchesThePlainRunAndClampsAtBothEnds)
{
    for (uint32_t threshold : {0u, 10u})
        for (int amount : {32, 128, 400})
            for (size_t n : {size_t{3}, size_t{8}, size_t{37}}) {
                const auto src8 = Random<uint8_t>(n, 0xFF);
                const auto blur8 = Random<uint16_t>(n, 0xFF);
                // The mix works in place, so each run starts from its own copy of the source.
                auto want8 = src8;
                UnsharpMixRun8(want8.data(), blur8.data(), n, amount, threshold, SimdPath::Plain);
                const auto src16 = Random<uint16_t>(n, 0xFFF);
                const auto blur16 = Random<uint16_t>(n, 0xFFF);
                auto want16 = src16;
                // 4095 is the largest sample the 0xFFF mask lets through.
                UnsharpMixRun16(want16.data(), blur16.data(), n, amount, threshold, 4095, SimdPath::Plain);
                for (SimdPath path : VectorPaths()) {
                    auto got8 = src8;
                    UnsharpMixRun8(got8.data(), blur8.data(), n, amount, threshold, path);
                    ASSERT_EQ(got8, want8) << threshold << " " << amount << " " << n;
                    auto got16 = src16;
                    UnsharpMixRun16(got16.data(), blur16.data(), n, amount, threshold, 4095, path);
                    ASSERT_EQ(got16, want16) << threshold << " " << amount << " " << n;
                }
            }
    // Worked values: pushed past both ends, a difference at the threshold kept.
    uint8_t p[3] = {250, 5, 100};
    const uint16_t b[3] = {150, 105, 90};
    // The differences from the blur are +100, -100 and +10. The first two drive 250 and 5 out of
    // range, and the last only equals the threshold.
    UnsharpMixRun8(p, b, 3, 256, 10);
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[2], 100) << "a difference of exactly the threshold is not pushed";
}

}  // namespace

}  // namespace test_gauss_blur
