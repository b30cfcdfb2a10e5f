// The pipeline front's exposure towards the device: mains-flicker rounding of what is written,
// unchanged values, the precise-frame-rate models (no exposure while the frame rate is 0, speed
// as a share of the bandwidth, the frame-rate range), and the auto-exposure limits.
#include <gtest/gtest.h>

#include <string>

#include "sdk/core/implcfg.h"
#include "sdk/device/model.h"
#include "sdk/pipeline/plbase.h"
#include "tests/open/fake_cam.h"
#include "tests/pipeline/front_stub.h"

namespace {

using Front = StubFront;

const Resolution kRes[] = {{640, 480, 30, 1, 1}};

struct Rig {
    ModelRecord m{};
    FakeCam cam;
    Front f;
    int hooks = 0;
    explicit Rig(uint64_t flags) : m(MakeModelRecord(flags)), f(&m, nullptr, 1, 1, 1000)
    {
        f.device = &cam;
        f.expoTimeMin = 30;
        f.expoTimeMax = 2000000;
        f.expoTimeDefault = 1000;
        f.exposureHook = [this] { ++hooks; };
        f.First(0);
        f.started = 1;
        f.ReapplyExposure();  // as the start does
        cam.calls.clear();
        hooks = 0;
    }
    static ModelRecord MakeModelRecord(uint64_t flags)
    {
        ModelRecord m{};
        m.name = u"Test";
        m.code = "Test";
        m.flag = flags;
        m.maxspeed = 3;
        m.preview = 1;
        m.res[0] = {640, 480};
        m.restable = kRes;
        m.gainmin = 100;
        m.gainmax = 1000;
        m.gaindef = 100;
        return m;
    }
};

TEST(FrontExposure, TimeWrittenInWholeFlickerSteps)
{
    struct Case {
        uint32_t frequency, time;
        const char* written;
    } cases[] = {{1, 12345, "time 10000"}, {0, 12345, "time 8333"}, {2, 12345, "time 12345"},
                 {1, 15000, "time 20000"}, {0, 30000, "time 33333"}, {1, 40, "time 10000"}};
    for (const Case& k : cases) {
        Rig r(FLAG_RAW8 | FLAG_SENSOR0);
        r.f.pipeline()->settings.aeEnable = 0;
        ASSERT_EQ(r.f.PL_SetLightFrquency(k.frequency), S_OK);
        ASSERT_EQ(r.f.PL_SetExpoTime(k.time), S_OK);
        ASSERT_FALSE(r.cam.calls.empty());
        EXPECT_EQ(r.cam.calls.back(), k.written) << k.frequency << ", " << k.time;
    }
}

TEST(FrontExposure, UnchangedValuesWriteNothing)
{
    Rig r(FLAG_RAW8 | FLAG_SENSOR0);
    EXPECT_EQ(r.f.ExpoProcTime(0), S_OK);
    EXPECT_TRUE(r.cam.calls.empty());
    EXPECT_EQ(r.hooks, 0);
    // The auto exposure's new exposure equal to the one in force: S_FALSE, no write, no hook.
    EXPECT_EQ(r.f.ExpoProcBoth(r.f.curGain), S_FALSE);
    EXPECT_TRUE(r.cam.calls.empty());
    EXPECT_EQ(r.hooks, 0);
    // A changed gain: written once, one hook.
    EXPECT_EQ(r.f.ExpoProcBoth(200), S_OK);
    EXPECT_EQ(r.cam.calls, std::vector<std::string>{"gain 200"});
    EXPECT_EQ(r.hooks, 1);
    // Out-of-range requests of the caller are refused before anything changes.
    EXPECT_EQ(r.f.PL_SetExpoTime(29), E_INVALIDARG);
    EXPECT_EQ(r.f.PL_SetExpoGain(1001), E_INVALIDARG);
    EXPECT_EQ(r.cam.calls.size(), 1u);
}

TEST(FrontExposure, PreciseModelsWaitForAFrameRate)
{
    Rig r(FLAG_RAW8 | FLAG_SENSOR0 | FLAG_BANDWIDTH);
    r.cam.preciseMin = 10;
    r.cam.preciseMax = 100;
    // Frame rate 0: the device is not given an exposure.
    r.f.precise = 0;
    EXPECT_EQ(r.f.PlbSetExpoTime(5000), S_FALSE);
    EXPECT_TRUE(r.cam.calls.empty());
    // Speed as a share of the bandwidth, (speed + 1) x 100 / (maximum + 1); then the highest
    // frame rate, and the exposure again.
    EXPECT_EQ(r.f.PlbSetSpeed(1, 0), S_OK);
    ASSERT_GE(r.cam.calls.size(), 2u);
    EXPECT_EQ(r.cam.calls[0], "bandwidth 50 precise");
    EXPECT_EQ(r.f.precise, 100u);
    EXPECT_EQ(r.cam.calls.back(), "time 1000");
    r.cam.calls.clear();
    EXPECT_EQ(r.f.PlbSetSpeed(3, 0), S_OK);  // speed 3 of 3: the whole bandwidth
    ASSERT_GE(r.cam.calls.size(), 2u);
    EXPECT_EQ(r.cam.calls[0], "bandwidth 100 precise");
    EXPECT_EQ(r.f.bandwidth, 100);
    // The frame-rate range: 0 means 90 % of the maximum; below and above are clamped.
    EXPECT_EQ(r.f.PlbFixPrecise(0), 90u);
    EXPECT_EQ(r.f.PlbFixPrecise(5), 10u);
    EXPECT_EQ(r.f.PlbFixPrecise(500), 100u);
    EXPECT_EQ(r.f.SetPrecise(0xFFFFFFFFu), S_OK);  // negative: the minimum
    EXPECT_EQ(r.f.precise, 10u);
    r.cam.preciseMin = 0;
    r.cam.preciseMax = 0;
    EXPECT_EQ(r.f.GetPreciseMax(), 2u);
    r.cam.preciseMin = 40;
    EXPECT_EQ(r.f.GetPreciseMax(), 41u);
}

TEST(FrontExposure, AutoExposureLimits)
{
    Rig r(FLAG_RAW8 | FLAG_SENSOR0);
    PlContext* c = r.f.pipeline();
    // The pipeline starts with the front's limits within the camera's own: the caller's minimum
    // gain of 0 is no limit, so the model's minimum holds (a gain of 0 would amplify nothing).
    EXPECT_EQ(c->aeTimeMax, 350000u);
    EXPECT_EQ(c->aeTimeMin, 30u);
    EXPECT_EQ(c->aeGainMin, 100);
    EXPECT_EQ(r.f.PL_SetMaxAutoExpoTimeGain(0, 0), S_OK);
    EXPECT_EQ(r.f.aeTimeMaxSet, 350000u);
    EXPECT_EQ(r.f.aeGainMaxSet, 500);
    EXPECT_EQ(c->aeTimeMax, 350000u);
    EXPECT_EQ(c->aeGainMax, 500);
    EXPECT_EQ(r.f.PL_SetMaxAutoExpoTimeGain(6000000, 0), E_INVALIDARG);
    EXPECT_EQ(r.f.PL_SetMinAutoExpoTimeGain(1000, 200), S_OK);
    EXPECT_EQ(c->aeTimeMin, 1000u);
    EXPECT_EQ(c->aeGainMin, 200);
    EXPECT_EQ(r.f.PL_SetMaxAutoExpoTimeGain(999, 300), E_INVALIDARG);  // below the minimum
    EXPECT_EQ(c->aeTimeMax, 350000u);
}

TEST(FrontExposure, AutoExposureModes)
{
    Rig r(FLAG_RAW8 | FLAG_SENSOR0);
    PlContext* c = r.f.pipeline();
    for (uint32_t mode : {0u, 2u, 1u}) {
        EXPECT_EQ(r.f.PL_SetAutoExpoEnable(mode), S_OK);
        EXPECT_EQ(c->settings.aeEnable, mode);
    }
    EXPECT_EQ(r.f.PL_SetAutoExpoEnable(3), E_INVALIDARG);
    EXPECT_EQ(r.f.PL_SetAutoExpoEnable(0xFFFFFFFFu), E_INVALIDARG);
    EXPECT_EQ(c->settings.aeEnable, 1u);
    // A caller's settings record with a mode outside 0..2 comes in as continuous.
    PlSettings record = c->settings;
    record.aeEnable = 7;
    PL_CopySettings(c, record);
    EXPECT_EQ(c->settings.aeEnable, 1u);
    // Stored modes: once mode comes back; anything else outside 0..2 becomes the default.
    Implcfg cfg(u"Test", u"ini=modes.ini");
    c->cfg = &cfg;
    for (auto [stored, loaded] : {std::pair{2, 2u}, std::pair{0, 0u}, std::pair{5, 1u}, std::pair{-1, 1u}}) {
        cfg.putInt32("AutoExposureEnable", stored);
        PL_LoadSettings8(c);
        EXPECT_EQ(c->settings.aeEnable, loaded) << stored;
    }
    c->cfg = nullptr;
}

}  // namespace
