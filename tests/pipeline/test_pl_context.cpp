// The pipeline object: creation, defaults, the clamped copy of a caller's record, the byte
// order, the rectangles, and the settings round trip through the camera's settings store.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "sdk/core/implcfg.h"
#include "tests/pipeline/pl_fixture.h"

namespace {

// The returned PlPtr deletes the context at the end of its scope. It is empty when creation was
// refused, so tests that go on to use the context assert it first.
PlPtr New(const PlCreateParams& p, bool is16 = false) { return PlPtr(is16 ? PL_New16(&p) : PL_New(&p)); }

// MakeParams gives the raw frame the same size as the delivered one, so each case is non-positive
// in both. The 8-bit and 16-bit constructors must both answer with null.
TEST(PlNew, RefusesNonPositiveDeliveredSize)
{
    ModelRecord m = MakeModel(0);
    for (auto [w, h] : {std::pair{0, 10}, std::pair{10, 0}, std::pair{-4, 10}}) {
        PlCreateParams p = MakeParams(&m, w, h);
        EXPECT_EQ(PL_New(&p), nullptr) << w << "x" << h;
        EXPECT_EQ(PL_New16(&p), nullptr) << w << "x" << h;
    }
    // Null is accepted by every entry point called here. The last three calls return nothing to
    // compare, so reaching the end of the test is the check.
    EXPECT_EQ(PL_New(nullptr), nullptr);
    PL_Delete(nullptr);
    PL_Stop(nullptr);
    PL_SaveSettings(nullptr);
}

// With neither a caller's record nor a configuration in the parameters, each setting comes from
// the model, the exposure limits in MakeParams or a fixed default. The optional features are
// switched on here so that their own defaults show.
TEST(PlNew, DefaultsOfAColourModelInTemperatureTintMode)
{
    ModelRecord m = MakeModel(FLAG_CG | FLAG_LOW_NOISE);
    m.cg = 3;
    m.lownoise = 1;
    PlCreateParams p = MakeParams(&m, 1920, 1080);
    p.hasAePercent = 1;
    p.hasAntiShutter = 1;
    PlPtr c = New(p);
    ASSERT_TRUE(c);
    const PlSettings& s = c->settings;
    EXPECT_EQ(s.stageMask, 255);
    EXPECT_EQ(s.aeTarget, 120);
    // This is the model's gaindef; the exposure time below is the third value of the limits in
    // MakeParams, and curGain and curExpoTime start from the same two numbers.
    EXPECT_EQ(s.expoGain, 150);
    EXPECT_EQ(s.aeEnable, 1u);
    EXPECT_EQ(s.expoTime, 40000u);
    EXPECT_EQ(s.hue, 0);
    EXPECT_EQ(s.saturation, 128);
    EXPECT_EQ(s.brightness, 0);
    EXPECT_EQ(s.contrast, 0);
    EXPECT_EQ(s.gamma, 100);
    EXPECT_EQ(s.monoEnable, 0);
    EXPECT_EQ(s.aePercent, 10);
    EXPECT_EQ(s.antiShutterEffect, 1);
    EXPECT_EQ(s.defectT1, 0);
    EXPECT_EQ(s.wbTemp, 6503);
    EXPECT_EQ(s.wbTint, 1000);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(s.levelLow[i], 0);
        EXPECT_EQ(s.levelHigh[i], 255);
    }
    // Rectangles are stored as fractions in ten-millionths of the picture, so 4000000 to 6000000
    // is the middle fifth in each direction.
    for (const uint32_t* r : {s.aeRect, s.awbRect, s.abbRect}) {
        EXPECT_EQ(r[0], 4000000u);
        EXPECT_EQ(r[1], 4000000u);
        EXPECT_EQ(r[2], 6000000u);
        EXPECT_EQ(r[3], 6000000u);
    }
    EXPECT_DOUBLE_EQ(s.vignetMidPoint, 0.125);
    EXPECT_EQ(s.lightFrequency, 2);
    EXPECT_EQ(s.aePolicy, 1);
    EXPECT_EQ(s.aeThreshold, 5u);
    // The model's cg value of 3 sets both CG bits and lownoise sets its own. Tone mapping 2 and
    // defect repair are on even for a model without these features, as the next test shows.
    EXPECT_EQ(s.plFlags, PLF_CG_BIT0 | PLF_CG_BIT1 | PLF_LOW_NOISE | PLF_TONEMAP2 | PLF_DEFECT_REPAIR);

    // Configuration.
    EXPECT_EQ(c->outBits, 8);
    EXPECT_EQ(c->curGain, 150);
    EXPECT_EQ(c->aeGainMin, 100);
    EXPECT_EQ(c->aeGainMax, 5000);
    EXPECT_EQ(c->curExpoTime, 40000u);
    EXPECT_EQ(c->aeTimeMin, 10u);
    EXPECT_EQ(c->aeTimeMax, 2000000u);
    // MakeParams passes an identity matrix, which would change nothing, so the matrix stage stays
    // off.
    EXPECT_EQ(c->matrixEnabled, 0);
    // The default fractions applied to 1920 x 1080: 0.4 x 1920 = 768, 0.4 x 1080 = 432, 0.6 x 1920
    // = 1152 and 0.6 x 1080 = 648.
    EXPECT_EQ(c->aeRectPx.left, 768);
    EXPECT_EQ(c->aeRectPx.top, 432);
    EXPECT_EQ(c->aeRectPx.right, 1152);
    EXPECT_EQ(c->aeRectPx.bottom, 648);
    EXPECT_EQ(c->resizeBuf, nullptr);  // equal sizes, 8-bit
    // Identity tables and luma tables.
    for (int v : {0, 1, 128, 255}) {
        EXPECT_EQ(c->wbLut8[0][v], v);
        EXPECT_DOUBLE_EQ(c->lumaG[v], v * 0.587);
    }
    // Video black, 16, maps to 0. At the other end (255 - 16) x 1.164 = 278.196 gives 278, so
    // table entries may exceed 255 and a user of them cannot assume 8 bits.
    EXPECT_EQ(c->yuvTable[16], 0);
    EXPECT_EQ(c->yuvTable[255], static_cast<int>((255 - 16) * 1.164));
}

// The counterpart of the colour test: the mono flag turns monoEnable on, and features that the
// creation record does not announce read as 0 instead of their usual defaults.
TEST(PlNew, MonochromeAndFeatureLessDefaults)
{
    ModelRecord m = MakeModel(FLAG_MONO);
    PlCreateParams p = MakeParams(&m, 640, 480);
    PlPtr c = New(p);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->settings.monoEnable, 1);
    EXPECT_EQ(c->settings.aePercent, 0);
    EXPECT_EQ(c->settings.antiShutterEffect, 0);
    EXPECT_EQ(c->settings.plFlags, PLF_TONEMAP2 | PLF_DEFECT_REPAIR);
}

TEST(PlNew, SixteenBitVersionTakesTheSensorDepthAndBuffers)
{
    ModelRecord m = MakeModel(FLAG_RAW12);
    uint8_t depth[12] = {};
    // Entry 2 of the depth flags means 12 bits, which becomes both the raw and the output depth.
    // The white balance table must then reach 4095, the largest 12-bit sample.
    depth[2] = 1;
    PlCreateParams p = MakeParams(&m, 64, 32);
    p.bitDepth = depth;
    p.pixelFormat = 2;
    PlPtr c = New(p, true);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->is16);
    EXPECT_EQ(c->rawBits, 12);
    EXPECT_EQ(c->outBits, 12);
    EXPECT_EQ(c->wbLut16[2][4095], 4095);
    // 8-bit output format 0: the stages work in the resize buffer, 16-bit samples.
    ASSERT_TRUE(c->resizeBuf);
    // The stride is multiplied by 32 rows and then by 2 because each sample takes two bytes while
    // resizeBufSize counts bytes.
    EXPECT_EQ(c->resizeBufSize, PL_Stride16(64, 3) * 32 * 2);

    p.outputFormat = 1;  // 48-bit output, equal sizes: no resize buffer
    PlPtr d = New(p, true);
    EXPECT_EQ(d->resizeBuf, nullptr);
}

TEST(PlNew, ResizeBufferWhenSizesDiffer)
{
    ModelRecord m = MakeModel(0);
    PlCreateParams p = MakeParams(&m, 1000, 1000);
    // The incoming frame is wider but lower than the delivered picture, so neither size contains
    // the other. The buffer must hold whichever needs more bytes, each computed with its own
    // stride.
    p.frameWidth = 2000;
    p.frameHeight = 500;
    PlPtr c = New(p);
    ASSERT_TRUE(c->resizeBuf);
    EXPECT_EQ(c->resizeBufSize, std::max(PL_Stride8(1000, 3) * 1000, PL_Stride8(2000, 3) * 500));
}

TEST(PlNew, MaxBitDepthAndBytesPerPixel)
{
    struct Case {
        int index;
        uint8_t bits;
    };
    // Each case sets a single flag, and index -1 sets none, which falls back to 8 bits. Entries 2
    // and 10 both stand for 12.
    for (Case k : {Case{-1, 8}, Case{1, 10}, Case{2, 12}, Case{10, 12}, Case{3, 14}, Case{4, 16}}) {
        uint8_t d[12] = {};
        if (k.index >= 0)
            d[k.index] = 1;
        EXPECT_EQ(MaxBitDepth(d), k.bits) << k.index;
    }
    // With several flags set the deepest wins, wherever it stands: entry 4 gives 16 although the
    // later entry 10 says 12. A null table counts as 8 bits.
    uint8_t all[12] = {0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 0};
    EXPECT_EQ(MaxBitDepth(all), 16);
    EXPECT_EQ(MaxBitDepth(nullptr), 8);
    const uint8_t want[7] = {3, 3, 4, 1, 1, 4, 3};
    for (uint32_t f = 0; f < 7; ++f)
        EXPECT_EQ(PL_BytesPerPixel(f), want[f]) << f;
}

TEST(PlNew, IdentityMatrixTolerance)
{
    double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_TRUE(IsIdentityMatrix(m));
    m[1] = 1e-7;  // inside 2^-23
    EXPECT_TRUE(IsIdentityMatrix(m));
    m[1] = 2e-7;
    EXPECT_FALSE(IsIdentityMatrix(m));
    // Every ordered comparison with NaN is false, so a check that only looks for a difference
    // above the tolerance would let it pass as identity. It has to be refused.
    m[1] = std::nan("");
    EXPECT_FALSE(IsIdentityMatrix(m));

    ModelRecord model = MakeModel(0);
    PlCreateParams p = MakeParams(&model, 8, 8);
    // One diagonal value away from 1 is enough to switch the matrix stage on at creation.
    p.colorMatrix[0] = 1.5;
    EXPECT_EQ(New(p)->matrixEnabled, 1);
}

TEST(PlNew, BayerChannelsForEachPatternAndByteOrder)
{
    ModelRecord m = MakeModel(0);
    PlCreateParams p = MakeParams(&m, 8, 8);
    PlPtr c = New(p);
    // Positions (row 0, col 0), (row 1, col 0), (row 0, col 1), (row 1, col 1) = [x][y] order.
    auto row = [&](int pattern) {
        // The table is read afresh at each call, so the same lambda sees the new channels after
        // every change of byte order.
        const auto& t = c->bayerChannels[pattern];
        return std::array<int, 4>{t[0][0], t[0][1], t[1][0], t[1][1]};
    };
    for (bool bgr : {true, false}) {
        PL_SetByteOrder8(c.get(), bgr);
        EXPECT_EQ(c->bgrOrder, bgr ? 1 : 0);
        // These are byte positions within an output pixel: red is 2 in BGR and 0 in RGB, blue is
        // the other one, and green is 1 in both orders.
        const int R = bgr ? 2 : 0, B = 2 - R;
        // Pattern 0 in BGR order gives 1, 0, 2, 1: the first row of the mosaic runs green, red and
        // the second blue, green. Pattern 1 starts with red, pattern 2 with blue, and pattern 3 is
        // green, blue over red, green.
        EXPECT_EQ(row(0), (std::array<int, 4>{1, B, R, 1})) << bgr;
        EXPECT_EQ(row(1), (std::array<int, 4>{R, 1, 1, B})) << bgr;
        EXPECT_EQ(row(2), (std::array<int, 4>{B, 1, 1, R})) << bgr;
        EXPECT_EQ(row(3), (std::array<int, 4>{1, R, B, 1})) << bgr;
    }
    // The loop ended in RGB order, so finding red at 2 again proves that the 16-bit setter
    // rewrites this table as well.
    PL_SetByteOrder16(c.get(), true);
    EXPECT_EQ(row(1), (std::array<int, 4>{2, 1, 1, 0}));
}

TEST(PlSettingsCopy, CallerRecordIsClamped)
{
    struct Case {
        uint64_t flags;
        int32_t hue, sat, gamma, bright, contrast;
        uint8_t aeTarget;
        int32_t wantHue, wantSat, wantGamma, wantBright, wantContrast;
        uint8_t wantAe, wantMono;
    };
    // The first two rows push values past opposite ends of their ranges: hue 500 becomes 180 and
    // -500 becomes -180. On a monochrome model hue and saturation return to the neutral 0 and 128,
    // yet gamma and brightness are still clamped, and in-range values such as contrast 7 pass
    // through.
    const Case cases[] = {
        {0, 500, -3, 300, 99, -500, 5, 180, 0, 180, 64, -100, 16, 0},
        {0, -500, 999, 1, -99, 500, 250, -180, 255, 20, -64, 100, 220, 0},
        {FLAG_MONO, 500, -3, 300, 99, 7, 120, 0, 128, 180, 0, 7, 120, 1},
    };
    for (const Case& k : cases) {
        ModelRecord m = MakeModel(k.flags);
        PlCreateParams p = MakeParams(&m, 100, 100);
        PlSettings rec{};
        rec.hue = k.hue;
        rec.saturation = k.sat;
        rec.gamma = k.gamma;
        rec.brightness = k.bright;
        rec.contrast = k.contrast;
        rec.aeTarget = k.aeTarget;
        rec.wbTemp = 99999;
        rec.wbTint = 1;
        rec.vignetAmount = 1000;
        rec.vignetMidPoint = std::nan("");
        rec.expoTime = 777;
        rec.expoGain = 321;
        // Left lies beyond right here, and the result is the default middle rectangle on all four
        // edges. The auto exposure rectangle below gets no such treatment.
        rec.abbRect[0] = 5000000;
        rec.abbRect[1] = 1000;
        rec.abbRect[2] = 4000000;
        rec.abbRect[3] = 9000000;
        rec.aeRect[0] = 9000000;  // taken as it is
        p.settings = &rec;
        PlPtr c = New(p);
        const PlSettings& s = c->settings;
        EXPECT_EQ(s.hue, k.wantHue);
        EXPECT_EQ(s.saturation, k.wantSat);
        EXPECT_EQ(s.gamma, k.wantGamma);
        EXPECT_EQ(s.brightness, k.wantBright);
        EXPECT_EQ(s.contrast, k.wantContrast);
        EXPECT_EQ(s.aeTarget, k.wantAe);
        EXPECT_EQ(s.monoEnable, k.wantMono);
        // A non-zero flags value in these cases means the monochrome model, which keeps the
        // default temperature and tint. The colour model clamps 99999 to 15000 and tint 1 to 200.
        EXPECT_EQ(s.wbTemp, k.flags ? 6503 : 15000);
        EXPECT_EQ(s.wbTint, k.flags ? 1000 : 200);
        EXPECT_DOUBLE_EQ(s.vignetAmount, 100.0);
        // NaN cannot be clamped by comparison, so the midpoint goes back to its default, whereas
        // the amount of 1000 above is simply limited to 100.
        EXPECT_DOUBLE_EQ(s.vignetMidPoint, 0.125);
        EXPECT_EQ(s.abbRect[0], 4000000u);
        EXPECT_EQ(s.abbRect[1], 4000000u);
        EXPECT_EQ(s.abbRect[2], 6000000u);
        EXPECT_EQ(s.abbRect[3], 6000000u);
        EXPECT_EQ(s.aeRect[0], 9000000u);
        EXPECT_EQ(c->curExpoTime, 777u);
        EXPECT_EQ(c->curGain, 321);
    }
}

TEST(PlSettingsCopy, RgbModeUnpacksAndClampsGains)
{
    ModelRecord m = MakeModel(0);
    Implcfg cfg(u"Test camera", u"wb=rgb");
    PlCreateParams p = MakeParams(&m, 100, 100);
    p.cfg = &cfg;
    PlSettings rec{};
    // In this mode the two white balance fields carry gains: red in the low 16 bits of wbTemp,
    // green above it, and blue in wbTint. Gains are kept within 1 to 255.
    rec.wbTemp = 300 | (77 << 16);  // red 300 (clamped to 255), green 77
    rec.wbTint = 0;                 // blue 0 becomes 1
    rec.gamma = 100;
    p.settings = &rec;
    PlPtr c = New(p);
    EXPECT_EQ(c->wbGain[0], 255);
    EXPECT_EQ(c->wbGain[1], 77);
    EXPECT_EQ(c->wbGain[2], 1);
}

TEST(PlRects, FractionAndPixelConversions)
{
    ModelRecord m = MakeModel(0);
    PlCreateParams p = MakeParams(&m, 1920, 1080);
    PlPtr c = New(p);
    const uint32_t full[4] = {0, 0, 10000000, 10000000};
    RECT r = PL_NormalizeRect(c.get(), full);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    // Full extent would be column 1920, one past the end, so the right edge stops at the last
    // column, 1919, and the bottom likewise at 1079.
    EXPECT_EQ(r.right, 1919);
    EXPECT_EQ(r.bottom, 1079);
    // Left and right are given in the wrong order and come back exchanged: 0.4 x 1920 = 768 on the
    // left, 0.6 x 1920 = 1152 on the right.
    const uint32_t swapped[4] = {6000000, 0, 4000000, 10000000};
    r = PL_NormalizeRect(c.get(), swapped);
    EXPECT_EQ(r.left, 768);
    EXPECT_EQ(r.right, 1152);
    // The fractions are unsigned, so -5000000 arrives as 4289967296. The left edge must still come
    // out as 0.
    const uint32_t negative[4] = {static_cast<uint32_t>(-5000000), 0, 10, 10};
    EXPECT_EQ(PL_NormalizeRect(c.get(), negative).left, 0);

    // The way back from pixels: 768 x 10000000 / 1920 = 4000000.
    RECT f = PL_RectToFraction(c.get(), RECT{768, 432, 1152, 648});
    EXPECT_EQ(f.left, 4000000);
    EXPECT_EQ(f.top, 4000000);
    EXPECT_EQ(f.right, 6000000);
    EXPECT_EQ(f.bottom, 6000000);
    // Rounded to nearest: 1 pixel of 1920 = 5208.33 -> 5208.
    EXPECT_EQ(PL_RectToFraction(c.get(), RECT{1, 0, 0, 0}).left, 5208);
    // A negative pixel value does not fit in 32 bits after the multiplication: 0.
    EXPECT_EQ(PL_RectToFraction(c.get(), RECT{-1, 0, 0, 0}).left, 0);
}

// Collects what the callbacks report. The -1 start values tell a field that was never written from
// a reported 0, which matters because the RGB pass expects gains of 0.
struct WbNote {
    int32_t temp = -1, tint = -1;
    int32_t gains[3] = {-1, -1, -1};
    int calls = 0;
    PlContext* context = nullptr;
};

TEST(PlNotify, WhiteBalanceResultByMode)
{
    ModelRecord m = MakeModel(0);
    for (const char16_t* params : {u"wb=temptint", u"wb=rgb"}) {
        Implcfg cfg(u"Test camera", params);
        WbNote note;
        PlCreateParams p = MakeParams(&m, 64, 64);
        p.cfg = &cfg;
        p.callbacks.user = &note;
        // The lambdas capture nothing and reach the note through the user pointer, so the note
        // must live as long as callbacks can arrive.
        p.callbacks.tempTint = [](int32_t t, int32_t n, void* u, PlContext* c) {
            auto* w = static_cast<WbNote*>(u);
            w->temp = t, w->tint = n, w->context = c, ++w->calls;
        };
        p.callbacks.wbGains = [](const int32_t g[3], void* u) {
            auto* w = static_cast<WbNote*>(u);
            std::copy(g, g + 3, w->gains);
            ++w->calls;
        };
        PlPtr c(PL_New(&p));
        PL_NotifyWbResult(c.get());
        // Both callbacks are installed in both passes, so a count of 1 shows that just the one for
        // the current mode was called, and that creating the context reported nothing by itself.
        EXPECT_EQ(note.calls, 1);
        if (cfg.temptint) {
            EXPECT_EQ(note.temp, 6503);
            EXPECT_EQ(note.tint, 1000);
            EXPECT_EQ(note.context, c.get());
        } else {
            // No ini parameter is given here and the gains are 0. With an empty store they start
            // at 128 instead, as the store test below expects.
            EXPECT_EQ(note.gains[0], 0);
            EXPECT_EQ(note.gains[1], 0);
            EXPECT_EQ(note.gains[2], 0);
        }
    }
    PL_NotifyWbResult(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Settings store

class PlStore : public ::testing::Test {
protected:
    // Creates a context whose settings come from the given store. Values put into the store later
    // have no effect on it, so tests fill the store before calling this.
    PlPtr make(Implcfg& cfg, uint64_t flags = 0, bool features = false)
    {
        model_ = MakeModel(flags);
        // The capability values are set for every model, but they count only together with FLAG_CG
        // and FLAG_LOW_NOISE, which each test passes or leaves out.
        model_.cg = 1;
        model_.lownoise = 1;
        PlCreateParams p = MakeParams(&model_, 1920, 1080);
        p.cfg = &cfg;
        p.hasAePercent = features;
        p.hasAntiShutter = features;
        p.pixelFormat = 2;
        return PlPtr(PL_New(&p));
    }
    // A member rather than a local because the context goes on using the model after creation. A
    // second make() rewrites the record in place, which contexts created earlier see too.
    ModelRecord model_{};
};

TEST_F(PlStore, EmptyStoreGivesTheKeyTableDefaults)
{
    // The second parameter string also switches auto exposure off by default, so one loop covers
    // both white balance modes and both starting states of aeEnable.
    for (const char16_t* params : {u"ini=empty.ini", u"wb=rgb;ae=false;ini=empty.ini"}) {
        Implcfg cfg(u"Test camera", params);
        ASSERT_TRUE(cfg.hasStore());
        PlPtr c = make(cfg, FLAG_CG | FLAG_LOW_NOISE, true);
        const PlSettings& s = c->settings;
        const bool rgb = cfg.temptint == 0;
        EXPECT_EQ(s.videoDemosaic, 0);
        EXPECT_EQ(s.aeEnable, rgb ? 0u : 1u);
        EXPECT_EQ(s.aeTarget, 120);
        EXPECT_EQ(s.aePercent, 10);
        EXPECT_EQ(s.antiShutterEffect, 1);
        EXPECT_EQ(s.expoTime, 40000u);
        EXPECT_EQ(s.expoGain, 150);
        if (rgb) {
            EXPECT_EQ(c->wbGain[0], 128);
            EXPECT_EQ(c->wbGain[1], 128);
            EXPECT_EQ(c->wbGain[2], 128);
        } else {
            EXPECT_EQ(s.wbTemp, 6503);
            EXPECT_EQ(s.wbTint, 1000);
        }
        EXPECT_EQ(s.saturation, 128);
        EXPECT_EQ(s.gamma, 100);
        // An empty store is not the same as no store: the defect threshold starts at 10 here but
        // at 0 in a context created without a configuration.
        EXPECT_EQ(s.defectT1, 10);
        EXPECT_EQ(s.defectT2, 0);
        EXPECT_EQ(s.plFlags, PLF_CG_BIT0 | PLF_LOW_NOISE | PLF_TONEMAP2 | PLF_DEFECT_REPAIR);
    }
}

TEST_F(PlStore, StoredValuesAreClampedOnLoad)
{
    Implcfg cfg(u"Test camera", u"ini=clamp.ini");
    struct Case {
        const char* key;
        int32_t stored;
    };
    // Most of these values are out of range and must come back at the nearest limit: ExposureTime
    // at the 2000000 of MakeParams, ExposureAGain at the model's gainmin of 100. StillDemosaic,
    // Rotate, ToneMapping and AntiShutterEffect hold valid values and check the mapping instead.
    for (Case k : {Case{"VideoDemosaic", 7}, Case{"StillDemosaic", 3}, Case{"AutoExposureTarget", 5},
                   Case{"Hue", 999}, Case{"Gamma", 5}, Case{"ExposureTime", 99999999}, Case{"ExposureAGain", 1},
                   Case{"WhiteBalanceTemp", 100}, Case{"DynamicDefectT1", 200}, Case{"MirrorDirection", 9},
                   Case{"USM", 9999}, Case{"Rotate", 180}, Case{"ToneMapping", 1}, Case{"AntiShutterEffect", 0}})
        cfg.putInt32(k.key, k.stored);
    PlPtr c = make(cfg, 0, true);
    const PlSettings& s = c->settings;
    EXPECT_EQ(s.videoDemosaic, 0);  // 5 and above read as 0
    EXPECT_EQ(s.stillDemosaic, 3);
    EXPECT_EQ(s.aeTarget, 16);
    EXPECT_EQ(s.hue, 180);
    EXPECT_EQ(s.gamma, 20);
    EXPECT_EQ(s.expoTime, 2000000u);
    EXPECT_EQ(c->curExpoTime, 2000000u);
    EXPECT_EQ(s.expoGain, 100);
    EXPECT_EQ(s.wbTemp, 2000);
    EXPECT_EQ(s.defectT1, 100);
    EXPECT_EQ(s.mirrorDirection, 3);
    // This value has no field of its own but sits in a group of bits inside plFlags, so it is
    // masked and shifted down before comparing. The stored 9999 is limited to 500.
    EXPECT_EQ((s.plFlags & PLF_USM_MASK) >> PLF_USM_SHIFT, 500u);
    EXPECT_TRUE(s.plFlags & PLF_ROTATE180);
    // 1 sets bit 7, which wins over the default bit 8.
    EXPECT_TRUE(s.plFlags & PLF_TONEMAP1);
    // The anti-shutter key goes to its own field and leaves the AE percent alone.
    EXPECT_EQ(s.antiShutterEffect, 0);
    EXPECT_EQ(s.aePercent, 10);
}

TEST_F(PlStore, SaveThenLoadRoundTrips)
{
    Implcfg cfg(u"Test camera", u"wb=rgb;ini=round.ini");
    PlPtr a = make(cfg, FLAG_CG, true);
    PlSettings& s = a->settings;
    s.videoDemosaic = 2;
    s.stillDemosaic = 4;
    s.aeEnable = 0;
    s.aeTarget = 99;
    s.aePercent = 55;
    s.antiShutterEffect = 0;
    s.expoTime = 1234;
    s.expoGain = 4000;
    a->wbGain[0] = 200;
    a->wbGain[1] = 128;
    a->wbGain[2] = 3;
    s.hue = -45;
    s.saturation = 200;
    s.brightness = 12;
    s.contrast = -30;
    s.gamma = 150;
    s.monoEnable = 1;
    s.mirrorDirection = 2;
    s.aePolicy = 3;
    s.aeThreshold = 9;
    s.lightFrequency = 0;
    // The save uses the pixel rectangle, not the fractions in aeRect: 960 x 10000000 / 1920 =
    // 5000000 is what AERectRight holds afterwards.
    a->aeRectPx = RECT{0, 0, 960, 540};
    // Both tone mapping bits are left out on purpose: ToneMapping is then saved as 0, and loading
    // must not bring the default bit back.
    s.plFlags = PLF_NEGATIVE | PLF_ROTATE270 | PLF_CG_BIT1 | (321u << PLF_USM_SHIFT);
    s.defectT1 = 33;
    s.defectT2 = 44;
    PL_SaveSettings(a.get());
    // Gains are stored as offsets from 128, so 200 is written as 72. The blue gain of 3 lies below
    // 128 and checks that a negative offset survives the trip.
    EXPECT_EQ(cfg.text("WBGainR"), "72");
    EXPECT_EQ(cfg.text("Rotate"), "270");
    EXPECT_EQ(cfg.text("ToneMapping"), "0");
    EXPECT_EQ(cfg.text("AERectRight"), "5000000");
    // In RGB mode the temperature is not saved, so the key stays absent from a store that never
    // held it.
    EXPECT_FALSE(cfg.text("WhiteBalanceTemp"));
    EXPECT_FALSE(cfg.text("LowNoise"));  // the model has no low-noise mode

    // The second context reads the same store in memory, so this half tests the key mapping
    // without any file.
    PlPtr b = make(cfg, FLAG_CG, true);
    const PlSettings& t = b->settings;
    EXPECT_EQ(t.videoDemosaic, 2);
    EXPECT_EQ(t.stillDemosaic, 4);
    EXPECT_EQ(t.aeEnable, 0u);
    EXPECT_EQ(t.aeTarget, 99);
    EXPECT_EQ(t.aePercent, 55);
    EXPECT_EQ(t.antiShutterEffect, 0);
    EXPECT_EQ(t.expoTime, 1234u);
    EXPECT_EQ(t.expoGain, 4000);
    EXPECT_EQ(b->wbGain[0], 200);
    EXPECT_EQ(b->wbGain[1], 128);
    EXPECT_EQ(b->wbGain[2], 3);
    EXPECT_EQ(t.hue, -45);
    EXPECT_EQ(t.saturation, 200);
    EXPECT_EQ(t.brightness, 12);
    EXPECT_EQ(t.contrast, -30);
    EXPECT_EQ(t.gamma, 150);
    EXPECT_EQ(t.monoEnable, 1);
    EXPECT_EQ(t.mirrorDirection, 2);
    EXPECT_EQ(t.aePolicy, 3);
    EXPECT_EQ(t.aeThreshold, 9u);
    EXPECT_EQ(t.lightFrequency, 0);
    EXPECT_EQ(t.aeRect[2], 5000000u);
    EXPECT_EQ(b->aeRectPx.right, 960);
    EXPECT_EQ(b->aeRectPx.bottom, 540);
    // Defect repair was not among the flags set above, yet it is on after loading: this bit does
    // not come from the saved values.
    EXPECT_EQ(t.plFlags, PLF_NEGATIVE | PLF_ROTATE270 | PLF_CG_BIT1 | (321u << PLF_USM_SHIFT) | PLF_DEFECT_REPAIR);
    EXPECT_EQ(t.defectT1, 33);
    EXPECT_EQ(t.defectT2, 44);

    // Written out and read back by a new store.
    std::filesystem::create_directories(Implcfg::settingsFolder());
    // The folder is created first because it may not exist yet on a fresh machine. A failed write
    // ends the test here, since the checks below depend on the file.
    ASSERT_EQ(cfg.dump_to_file(cfg.filePath().c_str()), S_OK);
    // A separate store under the same ini name shares no memory with the first, so its values can
    // only come from the file.
    Implcfg again(u"Test camera", u"wb=rgb;ini=round.ini");
    PlPtr d = make(again, FLAG_CG, true);
    EXPECT_EQ(d->settings.hue, -45);
    EXPECT_EQ(d->wbGain[2], 3);
}

TEST_F(PlStore, PerResolutionExposureKey)
{
    Implcfg cfg(u"Test camera", u"ini=expo.ini");
    // Both keys are present with different values, so the result tells which one was read. The 2
    // at the end of the key is the resIndex set below.
    cfg.putUInt32("ExposureTime2", 5555);
    cfg.putUInt32("ExposureTime", 7777);
    model_ = MakeModel(0);
    PlCreateParams p = MakeParams(&model_, 64, 64);
    p.cfg = &cfg;
    p.resIndex = 2;
    p.expoPerResolution = 1;
    PlPtr c(PL_New(&p));
    EXPECT_EQ(c->settings.expoTime, 5555u);
    // Only the switch changes; with it off the resolution index is ignored and the plain key is
    // used.
    p.expoPerResolution = 0;
    PlPtr d(PL_New(&p));
    EXPECT_EQ(d->settings.expoTime, 7777u);
}

TEST_F(PlStore, MonochromeModelSkipsColourKeysAndReadsBlackLevel)
{
    Implcfg cfg(u"Test camera", u"ini=mono.ini");
    cfg.putInt32("Hue", 50);
    cfg.putInt32("VideoDemosaic", 3);
    cfg.putInt32("BBG2", 40);
    PlPtr c = make(cfg, FLAG_MONO);
    EXPECT_EQ(c->settings.hue, 0);
    EXPECT_EQ(c->settings.videoDemosaic, 0);
    // One stored level fills the entries of the other channels too, as a monochrome sensor has no
    // separate colours.
    EXPECT_EQ(c->settings.blackLevels[0], 40);
    EXPECT_EQ(c->settings.blackLevels[2], 40);
    // Saving must follow the same rule as loading: keys that do not apply to a monochrome model
    // are neither overwritten nor added, so values stored for them earlier remain.
    PL_SaveSettings(c.get());
    EXPECT_EQ(cfg.text("Hue"), "50");  // untouched
    EXPECT_FALSE(cfg.text("MonochromeEnable"));
    EXPECT_EQ(cfg.text("BBG2"), "40");  // not written, still the stored one
}

}  // namespace
