// Auto exposure: anti-flicker quantisation, the brightness statistics, the controller on a
// simulated sensor for every policy, its gate and thresholds, once mode, and the frame step's
// rectangle in picture coordinates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "sdk/pipeline/frame_records.h"
#include "sdk/pipeline/pl_autoexpo.h"
#include "sdk/pipeline/pl_stages.h"
#include "tests/pipeline/alloc_counter.h"
#include "tests/pipeline/pl_fixture.h"

namespace {

PlPtr NewContext(const ModelRecord* m, int w = 64, int h = 48)
{
    PlCreateParams p = MakeParams(m, w, h);
    PlPtr c(PL_New(&p));
    c->settings.aeTarget = 120;
    c->settings.aeThreshold = 5;
    c->settings.aePolicy = 1;
    c->settings.lightFrequency = 2;
    c->settings.aeEnable = 1;
    c->aeTimeMin = 100;
    c->aeTimeMax = 1000000;
    c->aeGainMin = 100;
    c->aeGainMax = 1000;
    return c;
}

TEST(AeQuantize, WholeFlickerStepsAt50And60Hz)
{
    ModelRecord m = MakeModel(0);
    PlPtr c = NewContext(&m);
    struct Case {
        uint8_t frequency;
        uint32_t max, in, out;
    } cases[] = {
        {1, 2000000, 12345, 10000},    {1, 2000000, 14999, 10000},   {1, 2000000, 15000, 20000},
        {1, 2000000, 1, 10000},        {1, 2000000, 0, 10000},       {1, 15000, 19999, 10000},  // one step less
        {0, 2000000, 1, 8333},         {0, 2000000, 12499, 8333},    {0, 2000000, 12500, 16666},
        {0, 2000000, 100000, 100000},  {0, 10000, 12500, 8333},      {2, 2000000, 12345, 12345},
        {0, 4000000000u, 4000000000u, 4000000000u},  // 3 t needs more than 32 bits
    };
    for (const Case& k : cases) {
        c->settings.lightFrequency = k.frequency;
        c->expoTimeMax = k.max;
        EXPECT_EQ(PL_QuantizeExpoTime(c.get(), k.in), k.out) << int(k.frequency) << " Hz code, " << k.in;
    }
    EXPECT_EQ(PL_QuantizeExpoTime(nullptr, 12345), 12345u);
}

TEST(AeStatistics, MeansOverClampedRectangles)
{
    // 8 x 4 frame: row y holds 10 x (y + 1) + x.
    uint8_t f8[32];
    uint16_t f16[32];
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            f8[y * 8 + x] = static_cast<uint8_t>(10 * (y + 1) + x);
            f16[y * 8 + x] = static_cast<uint16_t>((10 * (y + 1) + x) << 4);
        }
    EXPECT_EQ(GetAverageIntensityByte(f8, 8, 4, RECT{0, 0, 8, 4}), 28);  // mean 28.5, truncated
    EXPECT_EQ(GetAverageIntensityByte(f8, 8, 4, RECT{-5, 3, 100, 9}), 43);  // clamped to row 3
    EXPECT_EQ(GetAverageIntensityByte(f8, 8, 4, RECT{8, 0, 12, 4}), -1);    // wholly outside
    EXPECT_EQ(GetAverageIntensityByte(f8, 8, 4, RECT{2, 2, 2, 3}), -1);     // empty
    EXPECT_EQ(GetAverageIntensityUshort(f16, 8, 4, RECT{0, 0, 8, 4}, 12), 28);
    // Bright samples saturate at 255; packed frames count 1.5 times their mean.
    uint8_t bright[16];
    std::fill(std::begin(bright), std::end(bright), 200);
    EXPECT_EQ(GetAverageIntensityPacked(bright, 4, 4, RECT{0, 0, 4, 4}), 255);
    EXPECT_EQ(GetAverageIntensityPacked(f8, 8, 4, RECT{0, 0, 8, 1}), 20);  // (108 x 3 >> 1) / 8
}

TEST(AeStatistics, YuvLumaBelowVideoBlackIsZero)
{
    ModelRecord m = MakeModel(0);
    PlPtr c = NewContext(&m);
    // 4 x 2 pixels of 4:2:2, 2 bytes a pixel.
    uint8_t dark[16], mid[16];
    for (int i = 0; i < 16; ++i) {
        dark[i] = (i & 1) ? 5 : 128;    // format 11: luma in the second byte
        mid[i] = (i % 4 >= 2) ? 126 : 128;  // format 6: luma in bytes 2 and 3 of each group
    }
    EXPECT_EQ(GetAverageIntensityYuv(c->yuvTable, dark, 4, 2, RECT{0, 0, 4, 2}, 11), 0);
    EXPECT_EQ(GetAverageIntensityYuv(c->yuvTable, mid, 4, 2, RECT{0, 0, 4, 2}, 6), c->yuvTable[126]);
    EXPECT_EQ(GetAverageIntensityYuv(c->yuvTable, mid, 4, 2, RECT{0, 0, 4, 2}, 5), -1);
}

// A sensor whose brightness is light x time x gain, clipped; the controller runs on each frame
// taken with the exposure it last chose.
struct Sensor {
    double light;
    int bri(uint32_t t, uint16_t g) const
    {
        return static_cast<int>(std::min(255.0, light * t * g / 100.0));
    }
};

// Steps until the controller reports stable; -1 when it does not within `limit` frames.
int RunUntilStable(PlContext* c, const Sensor& s, int limit)
{
    for (int i = 0; i < limit; ++i) {
        const uint32_t t = c->settings.expoTime;
        const uint16_t g = c->settings.expoGain;
        const int r = AeControl(c, s.bri(t, g), t, g);
        EXPECT_GE(c->settings.expoGain, c->aeGainMin);
        EXPECT_LE(c->settings.expoGain, c->aeGainMax);
        if (r == 1)
            return i;
    }
    return -1;
}

TEST(AeControl, ConvergesForEveryPolicyAndFlickerSetting)
{
    ModelRecord m = MakeModel(0);
    struct Case {
        uint8_t policy, frequency;
        double light;  // brightness per microsecond at gain 1
        uint32_t t0;
        uint16_t g0;
    } cases[] = {
        {0, 2, 0.01, 1000, 100},    {1, 2, 0.01, 1000, 100},   {2, 2, 0.5, 200, 100},    {3, 2, 0.01, 1000, 100},
        {1, 2, 0.00005, 1000, 100},  // needs gain beyond the longest time
        {1, 1, 0.0041, 10000, 100},  {1, 1, 0.0045, 10000, 100},  // 50 Hz: the gain refines between two steps
        {1, 0, 0.013, 8333, 100},    {0, 1, 0.0012, 20000, 100}, {3, 2, 0.2, 100, 400},
        {1, 2, 0.5, 100000, 800},    // over-exposed at the start
    };
    for (const Case& k : cases) {
        PlPtr c = NewContext(&m);
        c->settings.aePolicy = k.policy;
        c->settings.lightFrequency = k.frequency;
        c->settings.expoTime = k.t0;
        c->settings.expoGain = k.g0;
        const Sensor s{k.light};
        const int steps = RunUntilStable(c.get(), s, 60);
        const int bri = s.bri(c->settings.expoTime, c->settings.expoGain);
        EXPECT_GE(steps, 0) << "policy " << int(k.policy) << ", code " << int(k.frequency) << ", light " << k.light
                            << ": ends at " << c->settings.expoTime << " us, gain " << c->settings.expoGain
                            << ", brightness " << bri;
        EXPECT_LT(std::abs(bri - 120), 5);
        EXPECT_EQ(c->aeStable, 1);
        if (k.policy == 2) {
            EXPECT_EQ(c->settings.expoTime, k.t0);  // gain only
        }
        if (k.policy == 0) {
            EXPECT_EQ(c->settings.expoGain, k.g0);  // time only
        }
        if (k.frequency <= 1 && k.policy != 2) {
            EXPECT_EQ(c->settings.expoTime, PL_QuantizeExpoTime(c.get(), c->settings.expoTime));
        }
    }
}

TEST(AeControl, ThresholdGateAndOverExposure)
{
    ModelRecord m = MakeModel(0);
    PlPtr c = NewContext(&m);
    c->settings.expoTime = 5000;
    c->settings.expoGain = 100;
    // |nBri - T| equal to the threshold is not stable; one less is.
    EXPECT_EQ(AeControl(c.get(), 125, 5000, 100), 0);
    c->aeStatus = 0;
    c->settings.expoTime = 5000;
    EXPECT_EQ(AeControl(c.get(), 124, 5000, 100), 1);
    EXPECT_EQ(c->aeStable, 1);
    // A frame taken with another exposure is not evaluated: nothing moves (aeInterval 0).
    EXPECT_EQ(AeControl(c.get(), 40, 4000, 100), 0);
    EXPECT_EQ(c->settings.expoTime, 5000u);
    EXPECT_EQ(c->aeStatus, 0);
    EXPECT_EQ(c->aeStable, 0);
    // With aeInterval 3 the third such frame is evaluated anyway.
    m.aeInterval = 3;
    c->aeStepCounter = 0;
    EXPECT_EQ(AeControl(c.get(), 40, 4000, 100), 0);
    EXPECT_EQ(AeControl(c.get(), 40, 4000, 100), 0);
    EXPECT_EQ(c->settings.expoTime, 5000u);
    EXPECT_EQ(AeControl(c.get(), 40, 4000, 100), 0);
    EXPECT_EQ(c->settings.expoTime, 15000u);  // 120 / 40 times as long
    m.aeInterval = 0;
    // 231 in state 0 goes straight to the least exposure, even on a frame of an older exposure.
    c->aeStatus = 0;
    c->settings.expoGain = 300;
    EXPECT_EQ(AeControl(c.get(), 231, 1, 1), 0);
    EXPECT_EQ(c->settings.expoTime, 100u);
    EXPECT_EQ(c->settings.expoGain, 100u);
}

TEST(AeControl, InterpolationOfLongExposuresDoesNotOverflow)
{
    ModelRecord m = MakeModel(0);
    PlPtr c = NewContext(&m);
    c->expoTimeMax = c->aeTimeMax = 60000000;
    c->settings.aePolicy = 0;
    // A bracket between 10 s (brightness 60) and 40 s (200): (T - B1) x (E1 - E0) is -2.4e9.
    c->aeStatus = 2;
    c->aeRefBri[0] = 60;
    c->aeRefExpoTime[0] = 10000000;
    c->aeRefBri[1] = 200;
    c->aeRefExpoTime[1] = 40000000;
    c->aeLastBri = 200;
    c->settings.expoTime = 10000000;
    EXPECT_EQ(AeControl(c.get(), 100, 10000000, c->settings.expoGain), 0);
    // Reference 0 becomes (100, 10 s): 40 s + (120 - 200) x 30 s / 100 = 16 s.
    EXPECT_EQ(c->settings.expoTime, 16000000u);
}

// The frame step on a raw 8-bit frame of a single level.
uint32_t Step(PlContext* c, std::vector<uint8_t>& frame, uint8_t level)
{
    std::fill(frame.begin(), frame.end(), level);
    FrontBuffer fb{};
    fb.rawFormat = 0;
    fb.data = frame.data();
    return AutoExposure(c, frame.data(), nullptr, &fb);
}

TEST(AeOnce, EndsWithItsEventAndSwitchesItselfOff)
{
    ModelRecord m = MakeModel(0);
    std::vector<uint8_t> frame(64 * 48);
    {
        // Policy 0 at the longest time and still too dark: gives up.
        PlPtr c = NewContext(&m);
        c->settings.aePolicy = 0;
        c->settings.aeEnable = 2;
        c->settings.expoTime = c->curExpoTime = c->aeTimeMax;
        c->settings.expoGain = c->curGain = 100;
        EXPECT_EQ(Step(c.get(), frame, 30), PL_AE_EVENT_ONCE_UNSTABLE);
        EXPECT_EQ(c->settings.aeEnable, 0u);
    }
    {
        // At the target: stable, and off.
        PlPtr c = NewContext(&m);
        c->settings.aeEnable = 2;
        c->settings.expoTime = c->curExpoTime = 5000;
        c->settings.expoGain = c->curGain = 100;
        EXPECT_EQ(Step(c.get(), frame, 118), PL_AE_EVENT_STABLE);
        EXPECT_EQ(c->settings.aeEnable, 0u);
    }
    {
        // Continuous mode reports becoming stable once and stays on; an unmeasured format holds.
        PlPtr c = NewContext(&m);
        c->settings.expoTime = c->curExpoTime = 5000;
        c->settings.expoGain = c->curGain = 100;
        EXPECT_EQ(Step(c.get(), frame, 121), PL_AE_EVENT_STABLE);
        EXPECT_EQ(Step(c.get(), frame, 119), 0u);  // still stable: no event at the frame rate
        EXPECT_EQ(c->aeStable, 1);
        EXPECT_EQ(c->settings.aeEnable, 1u);
        FrontBuffer fb{};
        fb.rawFormat = 5;
        EXPECT_EQ(AutoExposure(c.get(), frame.data(), nullptr, &fb), 0u);
        EXPECT_EQ(c->settings.expoTime, 5000u);
    }
}

TEST(AeStep, RectangleIsInPictureCoordinatesAfterTheFlips)
{
    ModelRecord m = MakeModel(0);
    // The buffer runs bottom-up: its last 24 rows are the top half of the picture. Top half
    // bright, bottom half dark; left half of every row brighter than the right.
    std::vector<uint8_t> frame(64 * 48);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            frame[y * 64 + x] = static_cast<uint8_t>((y >= 24 ? 160 : 40) + (x < 32 ? 20 : 0));
    struct Case {
        uint8_t mirror;
        int expected;  // brightness of the picture's top-left quarter
    } cases[] = {{0, 180}, {1, 160}, {2, 60}, {3, 40}};
    for (const Case& k : cases) {
        PlPtr c = NewContext(&m);
        c->settings.mirrorDirection = k.mirror;
        c->aeRectPx = RECT{0, 0, 32, 24};
        c->settings.expoTime = c->curExpoTime = 5000;
        c->settings.expoGain = c->curGain = 100;
        FrontBuffer fb{};
        fb.rawFormat = 0;
        AutoExposure(c.get(), frame.data(), nullptr, &fb);
        EXPECT_EQ(c->aeRefBri[0], k.expected) << "mirror " << int(k.mirror);
    }
}

TEST(AeStep, FramesCutToARegion)
{
    ModelRecord m = MakeModel(0);
    PlPtr c = NewContext(&m);
    c->settings.expoTime = c->curExpoTime = 5000;
    c->settings.expoGain = c->curGain = 100;
    // The region is 32 x 32 at (16, 8) of the 64 x 48 buffer; its first 20 rows are dark.
    std::vector<uint8_t> crop(32 * 32);
    for (int y = 0; y < 32; ++y)
        std::fill_n(crop.begin() + y * 32, 32, static_cast<uint8_t>(y < 20 ? 50 : 150));
    const RECT region{16, 8, 48, 40};
    FrontBuffer fb{};
    fb.rawFormat = 0;
    // Picture rows 10-29 are buffer rows 18-37 of the whole frame, rows 10-29 of the region.
    c->aeRectPx = RECT{20, 10, 44, 30};
    AutoExposure(c.get(), crop.data(), &region, &fb);
    EXPECT_EQ(c->aeStatus, 1);
    EXPECT_EQ(c->aeRefBri[0], 100);
    // A rectangle reaching out of the region: no step.
    c->aeStatus = 0;
    c->aeRefBri[0] = 0;
    c->aeRectPx = RECT{0, 10, 44, 30};
    EXPECT_EQ(AutoExposure(c.get(), crop.data(), &region, &fb), 0u);
    EXPECT_EQ(c->aeStatus, 0);
    EXPECT_EQ(c->aeRefBri[0], 0);
}

TEST(AeStep, NoAllocationPerFrame)
{
    ModelRecord m = MakeModel(0);
    PlPtr c = NewContext(&m);
    c->aeRectPx = RECT{8, 8, 56, 40};
    c->rawHist->set(+[](const void*, unsigned, void*) {}, nullptr);
    c->bytesPerPixel = 3;
    std::vector<uint8_t> frame(64 * 48), rgb(PL_Stride8(64, 3) * 48, 77);
    FrontBuffer fb{};
    fb.rawFormat = 0;
    plstage::RawHistogram<uint8_t>(c.get(), rgb.data(), 64, 48, false);  // its counters, once
    AllocCounterStart();
    for (int i = 0; i < 200; ++i) {
        std::fill(frame.begin(), frame.end(), static_cast<uint8_t>(i));
        AutoExposure(c.get(), frame.data(), nullptr, &fb);
        plstage::RawHistogram<uint8_t>(c.get(), rgb.data(), 64, 48, false);
    }
    EXPECT_EQ(AllocCounterStop(), 0u);
}

}  // namespace
