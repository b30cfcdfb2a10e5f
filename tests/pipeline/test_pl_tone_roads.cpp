// The colour roads with tone settings (tone-mapping curve, gamma, contrast, brightness) give the
// same output bytes with the wide table lookups as with the register-shuffle forms they replace,
// for 8-bit, 12-bit and 16-bit raw frames, one band and band workers, 8- and 16-bit output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "sdk/kernels/simd_path.h"
#include "sdk/kernels/site_gain16.h"
#include "sdk/kernels/table_wide.h"
#include "sdk/pipeline/pl_colour.h"
#include "tests/pipeline/pl_fixture.h"

namespace {

struct Tone {
    const char* name;
    bool curve;
    int32_t gamma, contrast, brightness;
};

constexpr Tone kTones[] = {
    {"default", false, 100, 0, 0},        {"curve", true, 100, 0, 0},
    {"gamma 45", false, 45, 0, 0},        {"gamma 120", false, 120, 0, 0},
    {"gamma 180", false, 180, 0, 0},      {"contrast 60", false, 100, 60, 0},
    {"contrast -40", false, 100, -40, 0}, {"brightness 30", false, 100, 0, 30},
    {"brightness -64", false, 100, 0, -64}, {"all four", true, 70, 25, -12},
};

// A sensor-like matrix, so that the matrix and the tone table both act.
constexpr double kMatrix[9] = {1.31564,   -0.277401, -0.038238, -0.296382, 1.467374,
                               -0.170992, 0.130156,  -0.688233, 1.558077};

struct Frame {
    std::vector<uint8_t> out8;
    std::vector<uint16_t> out16;
};

// One frame of the road: bits 8 (the 8-bit driver), 12 or 16 (the 16-bit driver, to 8-bit output,
// or to 16-bit output with `out16`). `whole16`: 8-bit output with the 16-bit frame asked for too,
// so that the driver writes the whole 16-bit frame and shifts it to 8 bits after (the road the
// 8-bit output alone takes from the front must give the same bytes).
// `plain`: the context's vector paths off (the plain loops: the reference). `wb`: white-balance
// gains (red 455/256, blue 480/256).
Frame runRoad(const Tone& t, int bits, bool out16, int w, int h, uint32_t processors, bool whole16 = false,
              bool plain = false, bool wb = false)
{
    ModelRecord m = MakeModel(bits == 8 ? 0 : bits == 12 ? FLAG_RAW12 : FLAG_RAW16);
    m.curve = t.curve ? 1 : 0;  // the model's fixed tone-mapping curve
    uint8_t depth[12] = {};
    depth[bits == 12 ? 2 : 4] = 1;
    PlCreateParams p = MakeParams(&m, w, h);
    std::memcpy(p.colorMatrix, kMatrix, sizeof kMatrix);
    p.multiThread = 1;
    p.bayerPattern = 1;
    if (bits != 8) {
        p.pixelFormat = 2;
        p.bitDepth = depth;
        p.outputFormat = out16 ? 1 : 0;
    }
    PlPtr c(bits == 8 ? PL_New(&p) : PL_New16(&p));
    c->simdEnabled = plain ? 0 : 1;
    PL_StartWith(c.get(), processors);
    if (wb) {
        c->wbGain[0] = 455;
        c->wbGain[2] = 480;
        bits == 8 ? PL_UpdateWbGain8(c.get()) : PL_UpdateWbGain16(c.get());
    }
    c->settings.plFlags &= ~(PLF_TONEMAP1 | PLF_TONEMAP2);
    if (t.curve)
        c->settings.plFlags |= PLF_TONEMAP1;
    c->settings.gamma = t.gamma;
    c->settings.contrast = t.contrast;
    c->settings.brightness = t.brightness;
    PL_RebuildTones(c.get());
    Frame f;
    f.out8.assign(PL_Stride8(w, 3) * h, 0xA5);
    if (bits == 8) {
        auto raw = MakeRaw<uint8_t>(w, h, 255);
        PL_ProcessVideo8(c.get(), raw.data(), f.out8.data(), nullptr, 1, false);
    } else {
        auto raw = MakeRaw<uint16_t>(w, h, (1u << bits) - 1);
        if (out16 || whole16)
            f.out16.assign(PL_Stride16(w, 3) * h, 0xA5A5);
        PL_ProcessVideo16(c.get(), raw.data(), out16 ? nullptr : f.out8.data(),
                          out16 || whole16 ? f.out16.data() : nullptr, nullptr, 1, false);
        if (whole16)
            f.out16.clear();
    }
    return f;
}

class ToneRoads : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseProcessorKernelPaths();
        if (!UseWideTableLookups(true))
            GTEST_SKIP() << "the processor has no wide table lookups";
    }
    void TearDown() override { UseWideTableLookups(true); }
};

TEST_F(ToneRoads, WideLookupsGiveTheSameBytesAsTheRegisterForms)
{
    struct Road {
        int bits;
        bool out16;
    };
    struct Shape {
        int w, h;
        uint32_t processors;
    };
    // Widths around the vector steps (tails of every length), one band and band workers.
    for (const Shape s : {Shape{203, 61, 1}, Shape{96, 40, 1}, Shape{333, 97, 4}})
        for (const Road r : {Road{8, false}, Road{12, false}, Road{12, true}, Road{16, false}, Road{16, true}})
            for (const Tone& t : kTones) {
                UseWideTableLookups(false);
                const Frame before = runRoad(t, r.bits, r.out16, s.w, s.h, s.processors);
                ASSERT_TRUE(UseWideTableLookups(true));
                const Frame now = runRoad(t, r.bits, r.out16, s.w, s.h, s.processors);
                const std::string what = std::string(t.name) + ", " + std::to_string(r.bits) + "-bit raw to " +
                                         (r.out16 ? "16" : "8") + "-bit, " + std::to_string(s.w) + "x" +
                                         std::to_string(s.h) + ", processors " + std::to_string(s.processors);
                EXPECT_EQ(now.out8, before.out8) << what;
                EXPECT_EQ(now.out16, before.out16) << what;
            }
}

// 16-bit raw frames to 8-bit output alone go from the front straight to 8-bit samples (the tone
// tables and the shift one byte table, the matrix and the table in one pass, white-balance
// tables as gains); the bytes equal the plain loops' whole 16-bit frame shifted after, with the
// wide lookups and without, for every tone setting, one band and band workers.
TEST_F(ToneRoads, EightBitOutputFromTheFrontEqualsTheShiftedFrame)
{
    struct Shape {
        int w, h;
        uint32_t processors;
    };
    for (const bool wide : {true, false})
        for (const Shape s : {Shape{203, 61, 1}, Shape{67, 33, 1}, Shape{333, 97, 4}})
            for (const int bits : {12, 16})
                for (const Tone& t : kTones) {
                    UseWideTableLookups(wide);
                    const Frame whole = runRoad(t, bits, false, s.w, s.h, s.processors, true, true, true);
                    const Frame front = runRoad(t, bits, false, s.w, s.h, s.processors, false, false, true);
                    EXPECT_EQ(front.out8, whole.out8)
                        << t.name << ", " << bits << "-bit raw, " << s.w << "x" << s.h << ", processors "
                        << s.processors << (wide ? ", wide lookups" : ", plain lookups");
                }
}

// The byte table of 16-bit samples: the wide form against the table itself for every sample
// value (and values beyond the table, which read its last entry), at every length up to two
// registers and beyond; tables that rise by one, fall, jump, or change too often for the
// segment form (the plain loop then).
TEST_F(ToneRoads, NarrowTableEverySampleAndLength)
{
    struct Case {
        const char* name;
        int bits;
        bool segments;  // the segment form holds it (else the plain loop serves it)
        int (*entry)(int v, int bits);
    };
    const Case cases[] = {
        {"rising by one, 12 bits", 12, true, [](int v, int) { return v >> 4; }},
        {"gamma-like, 12 bits", 12, true,
         [](int v, int) { return static_cast<int>(255.0 * std::pow(v / 4095.0, 1 / 1.2) + 0.5); }},
        {"steep then flat, 12 bits", 12, false, [](int v, int) { return std::min(255, v * 3); }},
        {"falling, 10 bits", 10, true, [](int v, int) { return 255 - (v >> 2); }},
        {"jumps of 40, 12 bits", 12, true, [](int v, int) { return (v / 97) * 40; }},
        {"rising by one, 8 bits", 8, true, [](int v, int) { return v; }},
        {"noise, 12 bits", 12, false, [](int v, int) { return static_cast<int>((v * 2654435761u) >> 24); }},
        {"gamma-like, 14 bits", 14, false,
         [](int v, int) { return static_cast<int>(255.0 * std::pow(v / 16383.0, 1 / 2.2)); }},
    };
    for (const Case& k : cases) {
        const int n = 1 << k.bits;
        std::vector<uint8_t> table(n);
        for (int v = 0; v < n; ++v)
            table[v] = static_cast<uint8_t>(k.entry(v, k.bits));
        NarrowTable t;
        PrepareNarrowTable(t, table.data(), k.bits);
        EXPECT_EQ(t.segments, k.segments) << k.name;
        // Every value of the depth, and a few beyond it, in one run.
        std::vector<uint16_t> src(n + 70);
        for (int v = 0; v < n + 70; ++v)
            src[v] = static_cast<uint16_t>(v < n ? (v * 1237) % n : n + (v * 977) % (65536 - n));
        std::vector<uint8_t> dst(src.size() + 1, 0xEE);
        NarrowBytes16(t, src.data(), dst.data(), src.size());
        for (size_t i = 0; i < src.size(); ++i)
            ASSERT_EQ(dst[i], table[std::min<int>(src[i], n - 1)]) << k.name << ", sample " << src[i];
        EXPECT_EQ(dst.back(), 0xEE) << k.name;
        // Every length up to 200, from an odd start.
        for (size_t len = 0; len <= 200; ++len) {
            std::vector<uint8_t> out(len + 2, 0xEE);
            NarrowBytes16(t, src.data() + 3, out.data() + 1, len);
            for (size_t i = 0; i < len; ++i)
                ASSERT_EQ(out[i + 1], table[std::min<int>(src[i + 3], n - 1)]) << k.name << ", length " << len;
            ASSERT_EQ(out[0], 0xEE);
            ASSERT_EQ(out[len + 1], 0xEE) << k.name << ", length " << len;
        }
    }
}

// White-balance tables of 16-bit frames fitted to gains: the vector form against the table for
// every sample value, rows of odd widths and both row parities; tables that are not gains do not
// fit.
TEST_F(ToneRoads, WhiteBalanceGainsEverySample)
{
    for (const int bits : {10, 12, 14, 16})
        for (const double f : {1.0, 455 / 256.0, 480 / 256.0, 39 / 64.0, 7.5, 1.3170731707, 2.999, 0.61}) {
            std::vector<uint16_t> table(65536);
            PL_WbGainTable16(table.data(), bits, f);
            WordGain g;
            const bool fits = FitWordGain16(table.data(), bits, g);
            // Gains in 256ths (the white-balance gains over the least of them, when that is
            // 256) fit, but for those whose product could pass 16 bits before the clamp; others
            // fit where the 16-bit fraction gives every entry.
            const bool exact = f * 256 == std::floor(f * 256);
            if (exact && (bits <= 12 || f < 1))
                EXPECT_TRUE(fits) << bits << " bits, factor " << f;
            if (!fits)
                continue;
            const WordGain sites[2] = {g, g};
            for (const int w : {1, 15, 16, 17, 67, 256}) {
                // Every value, row by row, in two rows a frame (both parities).
                std::vector<uint16_t> frame(static_cast<size_t>(w) * 2);
                for (uint32_t first = 0; first < 65536; first += static_cast<uint32_t>(frame.size())) {
                    for (size_t i = 0; i < frame.size(); ++i)
                        frame[i] = static_cast<uint16_t>((first + i * 40503u) & 0xFFFF);
                    const auto in = frame;
                    ASSERT_TRUE(SiteGain16(w, 2, frame.data(), sites, sites));
                    for (size_t i = 0; i < frame.size(); ++i)
                        ASSERT_EQ(frame[i], table[in[i]]) << bits << " bits, factor " << f << ", width " << w;
                }
            }
        }
    // A table that is not a gain.
    std::vector<uint16_t> curve(65536);
    for (uint32_t v = 0; v < 65536; ++v)
        curve[v] = static_cast<uint16_t>(std::min(4095.0, std::sqrt(v * 4095.0)));
    WordGain g;
    EXPECT_FALSE(FitWordGain16(curve.data(), 12, g));
}

// The tone settings reach the output (a road that ignored them would pass the test above).
TEST_F(ToneRoads, EachToneSettingChangesTheFrame)
{
    const Frame plain = runRoad(kTones[0], 8, false, 96, 40, 1);
    for (size_t i = 1; i < std::size(kTones); ++i)
        EXPECT_NE(runRoad(kTones[i], 8, false, 96, 40, 1).out8, plain.out8) << kTones[i].name;
}

// The lookup itself against the table, every length up to two registers and beyond.
TEST_F(ToneRoads, TableBytesEveryLengthAndValue)
{
    uint8_t table[256];
    for (int v = 0; v < 256; ++v)
        table[v] = static_cast<uint8_t>(v * 37 + 11);
    for (size_t n = 0; n <= 200; ++n) {
        std::vector<uint8_t> p(n + 2, 0xEE);
        for (size_t i = 0; i < n; ++i)
            p[i + 1] = static_cast<uint8_t>(i * 7 + n);
        const auto orig = p;
        ASSERT_TRUE(TableBytes8Wide(table, p.data() + 1, n));
        for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(p[i + 1], table[orig[i + 1]]) << n << " " << i;
        EXPECT_EQ(p[0], 0xEE);
        EXPECT_EQ(p[n + 1], 0xEE) << n;
    }
}

}  // namespace
