// The pipeline front on its own: the start format of a model, construction defaults, the
// restore at first open with its clamps, the settings round trip through a store, the pipeline
// it creates (matrix and gains), the pixel-format switch, the grab bookkeeping and the still
// path's stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/event.h"
#include "sdk/core/implcfg.h"
#include "sdk/device/model.h"
#include "sdk/pipeline/plbase.h"
#include "tests/open/fake_cam.h"

namespace {

// A concrete front without real frame input: PlbReadFrame counts its calls and returns readResult,
// so a test chooses how a grab ends. The remaining overrides leave their arguments untouched or
// return 0.
class Front : public PlBase {
public:
    using PlBase::PlBase;
    int reads = 0;
    int32_t readResult = 0;
    int32_t PlbReadFrame(FrontBuffer*, int, int, const RECT*, platform::Event*) override
    {
        ++reads;
        return readResult;
    }
    void PlbTimeouts(uint32_t*, uint32_t*, uint32_t*) override {}
    void PlbFillParams(PresetDeviceFields&) override {}
    uint32_t PlbTecVoltageRange() override { return 0; }
};

// Index 1, 320 x 240, is what First(1) or a default resolution of 1 selects. The model record
// stores a pointer to this table, so it has to outlive the records.
const Resolution kRes[] = {{640, 480, 30, 1, 1}, {320, 240, 60, 2, 1}};

// Builds a model whose limits sit close to its defaults, speed 1 of 3 and fan speed 1 of 2, so
// that clamping and changed values show up with small numbers. Tests adjust their own copy of the
// record before making a front from it.
ModelRecord MakeModel(uint64_t flags)
{
    ModelRecord m{};
    m.name = u"Test";
    m.code = "Test";
    m.flag = flags;
    m.maxspeed = 3;
    m.preview = 2;
    m.res[0] = {640, 480};
    m.res[1] = {320, 240};
    m.restable = kRes;
    m.maxwidth = 640;
    m.maxheight = 480;
    m.maxfanspeed = 2;
    m.speed = 1;
    m.gainmin = 100;
    m.gainmax = 1000;
    m.gaindef = 100;
    m.fanspeed = 1;
    m.tectarget = -100;
    m.wbgain[0] = 400;
    m.wbgain[1] = 256;
    m.wbgain[2] = 300;
    m.matrix[0] = 1.02;  // row 1 sums to 1.02: normalised
    m.matrix[4] = 1.005; // row 2 sums to 1.005: kept
    m.matrix[8] = 1.0;
    return m;
}

// The caller owns the store and the front gets a raw pointer, so the store must be declared before
// the front that uses it.
std::unique_ptr<Implcfg> Store(const char* file = "front.ini")
{
    std::string p = std::string("ini=") + file;
    std::u16string w(p.begin(), p.end());
    return std::make_unique<Implcfg>(u"Test", w.c_str());
}

TEST(SensorFormat, FromModelFlags)
{
    // The high-bit default needs both the byte and the USB30 flag: RAW8 with RAW12 gives format 2
    // when both are set and falls back to 0 when either is missing.
    struct Case {
        uint64_t flags;
        uint8_t highbit;
        uint8_t expected;
    } cases[] = {
        {FLAG_RAW8 | FLAG_RAW12 | FLAG_USB30, 1, 2},  // high-bit default with bit 6
        {FLAG_RAW8 | FLAG_RAW12 | FLAG_USB30, 0, 0},  // no high-bit default byte
        {FLAG_RAW8 | FLAG_RAW12, 1, 0},               // bit 6 missing
        {FLAG_FMT8, 0, 8},                            // device-processed RGB only
        {FLAG_FMT6 | FLAG_FMT11, 0, 11},              // first of 30, 34, 27, 28, ...
        {FLAG_FMT9, 0, 9},
        {FLAG_RAW8, 0, 0},
    };
    for (const Case& c : cases) {
        ModelRecord m = MakeModel(c.flags);
        m.highbit = c.highbit;
        EXPECT_EQ(PlBase::SensorFormatOf(&m), c.expected) << std::hex << c.flags;
    }
}

TEST(Front, ConstructionDefaults)
{
    ModelRecord m = MakeModel(FLAG_RAW8 | FLAG_RAW12 | FLAG_BINSKIP | FLAG_TEC_ONOFF | FLAG_FAN | FLAG_MONO);
    m.defres = 1;
    Front f(&m, nullptr, 4, 3, 1000);
    EXPECT_EQ(f.resIndex, 1);
    EXPECT_EQ(f.speed, 1);
    EXPECT_EQ(f.fanSpeed, 1);
    EXPECT_EQ(f.tecTarget, -100);
    // The skip mode and the cooler start switched on for this model, which carries the flags for
    // both.
    EXPECT_EQ(f.skipMode, 1u);
    EXPECT_EQ(f.tecOn, 1u);
    // RAW8 and RAW12 take slots 0 and 2 of formatAvailable, so the index is the format number and
    // not a running count.
    EXPECT_EQ(f.formatCount, 2);
    EXPECT_EQ(f.formatAvailable[0], 1);
    EXPECT_EQ(f.formatAvailable[2], 1);
    EXPECT_EQ(f.pixelFormat, 0);
    EXPECT_EQ(f.aeTimeMaxSet, 350000u);
    EXPECT_EQ(f.aeGainMaxSet, 500);
    EXPECT_EQ(f.bandwidth, 100);
    EXPECT_EQ(f.bgrOrder, 1);
    EXPECT_EQ(f.upsideDown, 1);
    // The pipeline is made by First, not by the constructor; until then exposure calls have
    // nothing to work on and are refused.
    EXPECT_EQ(f.pipeline(), nullptr);
    EXPECT_EQ(f.PlbGetSerialNumber(nullptr), E_NOTIMPL);
    EXPECT_EQ(f.ExpoProcTime(1), E_UNEXPECTED);  // no pipeline yet
}

TEST(Front, FirstRestoresAndClampsStoredSettings)
{
    ModelRecord m = MakeModel(FLAG_RAW8 | FLAG_RAW12 | FLAG_FAN | FLAG_TEC_ONOFF | FLAG_BLACKLEVEL | FLAG_BINSKIP);
    // Bit 0x80 is a mode that is kept apart from the factor. With it the factor is clamped to
    // 1..8, so 0x80 becomes 0x81 and 0x8C (factor 12) becomes 0x88. Without it an out-of-range
    // value falls back to 1, so 9 gives 1 and not 8.
    struct Case {
        int binning;
        uint8_t device;
    } cases[] = {{0x83, 0x83}, {0x80, 0x81}, {0x8C, 0x88}, {9, 1}, {0, 1}, {5, 5}};
    for (const Case& c : cases) {
        auto cfg = Store();
        cfg->putInt32("Binning", c.binning);
        cfg->putUShort("FrameRate", 9);      // above the model's 3
        cfg->putUShort("Fan", 7);            // above the model's 2
        cfg->putInt32("TECTarget", -999);    // below -300
        cfg->putUShort("BlackLevel", 4000);  // 12-bit: at most 496
        // The model alone would start in format 0, as it lacks the high-bit default. Ending in
        // format 2 with a 16-bit pipeline therefore shows that the stored format decides which
        // pipeline First creates.
        cfg->putUChar("PixelFormat", 2);
        FakeCam cam;
        Front f(&m, cfg.get(), 1, 3, 1000);
        f.device = &cam;
        f.First(0);
        EXPECT_EQ(cam.binning, c.device) << c.binning;
        EXPECT_EQ(f.speed, 3);
        EXPECT_EQ(f.fanSpeed, 2);
        EXPECT_EQ(f.tecTarget, -300);
        EXPECT_EQ(f.blackLevel, 496);
        EXPECT_EQ(f.pixelFormat, 2);
        ASSERT_NE(f.pl16, nullptr);  // 12-bit: the 16-bit pipeline
        EXPECT_EQ(f.pl8, nullptr);
    }
}

TEST(Front, FlushCfgRoundTrip)
{
    ModelRecord m = MakeModel(FLAG_RAW8 | FLAG_FAN | FLAG_TEC_ONOFF | FLAG_BLACKLEVEL | FLAG_BINSKIP);
    auto cfg = Store("roundtrip.ini");
    FakeCam cam;
    {
        Front f(&m, cfg.get(), 1, 3, 1000);
        f.device = &cam;
        f.First(0);
        // The binning is changed on the device and not in the front, because FlushCfg saves what
        // the device reports.
        cam.binning = 0x82;
        // Speed, fan, cooler, target and skip mode are moved away from their construction values
        // (1, 1, 1, -100 and 1), so finding them again in the second front proves that they came
        // through the store.
        f.speed = 2;
        f.fanSpeed = 2;
        f.tecOn = 0;
        f.tecTarget = 150;
        f.blackLevel = 20;
        f.skipMode = 0;
        f.FlushCfg();
    }
    // The store holds the number as decimal text: 0x82 is 130.
    EXPECT_EQ(cfg->text("Binning").value_or(""), "130");
    // A fresh device and front share nothing with the first pair except the model and the store.
    FakeCam cam2;
    Front g(&m, cfg.get(), 1, 3, 1000);
    g.device = &cam2;
    g.First(0);
    EXPECT_EQ(cam2.binning, 0x82);
    EXPECT_EQ(g.speed, 2);
    EXPECT_EQ(g.fanSpeed, 2);
    EXPECT_EQ(g.tecOn, 0u);
    EXPECT_EQ(g.tecTarget, 150);
    EXPECT_EQ(g.blackLevel, 20);
    EXPECT_EQ(g.skipMode, 0u);
}

TEST(Front, WithoutStoreKeepsConstructionValues)
{
    ModelRecord m = MakeModel(FLAG_RAW8 | FLAG_FAN);
    FakeCam cam;
    // A binning other than 1 shows that First leaves the device's own value alone when there is no
    // store to restore from.
    cam.binning = 3;
    Front f(&m, nullptr, 1, 1, 1000);
    f.device = &cam;
    // The argument picks the resolution: index 1 is 320 x 240, hence the pipeline's output width
    // of 320.
    f.First(1);
    EXPECT_EQ(cam.binning, 3);
    EXPECT_EQ(f.speed, 1);
    EXPECT_EQ(f.resIndex, 1);
    ASSERT_NE(f.pl8, nullptr);
    EXPECT_EQ(f.pl8->outWidth, 320);
}

TEST(Front, PipelineGetsNormalisedMatrixAndGains)
{
    ModelRecord m = MakeModel(FLAG_RAW8);
    Front f(&m, nullptr, 1, 1, 1000);
    // No device is attached here; First still has to build the pipeline from the model alone.
    f.First(0);
    PlContext* c = f.pipeline();
    ASSERT_NE(c, nullptr);
    EXPECT_DOUBLE_EQ(c->colorMatrix[0], 1.0);    // 1.02 / 1.02
    EXPECT_DOUBLE_EQ(c->colorMatrix[4], 1.005);  // within 0.01 of 1: unchanged
    EXPECT_EQ(c->initWbGain[0], 400u);
    EXPECT_EQ(c->initWbGain[2], 300u);

    // A matrix starting with 0 and gains starting with 0: identity and 256s.
    m.matrix[0] = 0;
    // Just the first entry of each table is cleared. matrix[4] still holds 1.005, yet the pipeline
    // gets 1.0, so a leading 0 discards the whole table and not one row.
    m.wbgain[0] = 0;
    Front g(&m, nullptr, 1, 1, 1000);
    g.First(0);
    c = g.pipeline();
    ASSERT_NE(c, nullptr);
    EXPECT_DOUBLE_EQ(c->colorMatrix[0], 1.0);
    EXPECT_DOUBLE_EQ(c->colorMatrix[4], 1.0);
    EXPECT_EQ(c->initWbGain[0], 256u);
    EXPECT_EQ(c->initWbGain[1], 256u);
}

TEST(Front, PixelFormatSwitchOfATwoFormatModel)
{
    ModelRecord m = MakeModel(FLAG_RAW8 | FLAG_RAW12);
    FakeCam cam;
    Front f(&m, nullptr, 1, 1, 1000);
    f.device = &cam;
    f.First(0);
    ASSERT_NE(f.pl8, nullptr);
    f.SetPixelFormat(9, 0, 1);  // 8-bit pipeline to another 8-bit format: nothing
    EXPECT_NE(f.pl8, nullptr);
    EXPECT_EQ(f.pixelFormat, 0);
    EXPECT_TRUE(cam.calls.empty());
    f.SetPixelFormat(2, 0, 1);  // to 12 bits while started
    // A started front swaps pipelines at once: the 8-bit one is gone and the 16-bit one exists
    // when the call returns.
    EXPECT_EQ(f.pl8, nullptr);
    ASSERT_NE(f.pl16, nullptr);
    EXPECT_EQ(f.pixelFormat, 2);
    ASSERT_FALSE(cam.calls.empty());
    // Searches the whole call list, since the restart may make other device calls around this one.
    EXPECT_NE(std::find(cam.calls.begin(), cam.calls.end(), "begin 1"), cam.calls.end());
    f.SetPixelFormat(0, 0, 0);  // back while stopped: the pipeline waits for the next start
    EXPECT_EQ(f.pixelFormat, 0);
    // While stopped, the new format is recorded but the old pipeline stays. Until the next start,
    // pixelFormat does not tell which of pl8 and pl16 exists.
    EXPECT_NE(f.pl16, nullptr);
}

TEST(Front, SpeedAndExposureWrites)
{
    ModelRecord m = MakeModel(FLAG_RAW8 | FLAG_SENSOR0);
    FakeCam cam;
    Front f(&m, nullptr, 1, 1, 1000);
    f.device = &cam;
    // Set before First, because the default of 1000 becomes the pipeline's exposure time and is
    // what the speed change below writes.
    f.expoTimeMin = 30;
    f.expoTimeMax = 5000;
    f.expoTimeDefault = 1000;
    f.First(0);
    EXPECT_EQ(f.PlbSetSpeed(1, 0), S_FALSE);  // unchanged
    // Set by hand in place of a real start; exposure and gain reach the device while this is 1.
    f.started = 1;
    EXPECT_EQ(f.PlbSetSpeed(2, 0), S_OK);
    // A speed change writes the speed first and then the exposure again, in this order.
    ASSERT_EQ(cam.calls.size(), 2u);
    EXPECT_EQ(cam.calls[0], "speed 2");
    EXPECT_EQ(cam.calls[1], "time 1000");
    cam.calls.clear();
    // Put straight into the settings, past the setter's range check, so that the clamp at the time
    // of writing is what gets tested: 99999 becomes 5000.
    f.pipeline()->settings.expoTime = 99999;  // clamped into the range
    EXPECT_EQ(f.ExpoProcTime(0), S_OK);
    EXPECT_EQ(cam.calls.back(), "time 5000");
    EXPECT_EQ(f.ExpoProcGain(5, 0), S_OK);  // below gainmin
    EXPECT_EQ(cam.calls.back(), "gain 100");
    cam.calls.clear();
    // Relies on the step before, which clamped 5 up to 100 and left 100 as the gain in force.
    EXPECT_EQ(f.ExpoProcGain(100, 0), S_OK);  // unchanged: nothing written
    EXPECT_TRUE(cam.calls.empty());
    f.started = 0;  // stopped: stored, not written
    EXPECT_EQ(f.ExpoProcGain(300, 0), S_OK);
    EXPECT_EQ(f.curGain, 300);
    EXPECT_TRUE(cam.calls.empty());
}

TEST(Front, GrabFrameStoppedBeforeAFrame)
{
    ModelRecord m = MakeModel(FLAG_RAW8);
    Front f(&m, nullptr, 1, 1, 4096);
    platform::Event stop(true, true);
    f.readResult = 0;
    StillGrabResult r = f.PlbGrabFrame(nullptr, nullptr, 24, &stop, 64, 64, 64, 64, 0);
    EXPECT_EQ(r.outcome, 0);
    // A read result of 0 ends the grab after a single read, with no retry.
    EXPECT_EQ(f.reads, 1);
    EXPECT_EQ(r.rawFormat, 0u);
    f.readResult = -2;
    r = f.PlbGrabFrame(nullptr, nullptr, 24, &stop, 64, 64, 64, 64, 0);
    // A negative read result is passed on as the outcome unchanged.
    EXPECT_EQ(r.outcome, -2);
    f.readResult = 1;
    // One byte per pixel for the 64 x 64 raw frame of this 8-bit model.
    std::vector<uint8_t> raw(64 * 64);
    r = f.PlbGrabFrame(nullptr, raw.data(), 0, &stop, 64, 64, 64, 64, 0);
    EXPECT_EQ(r.outcome, 1);
    EXPECT_EQ(r.info.flag & 0x8000u, 0x8000u);
}

TEST(Front, FrameRoiMarksCroppedFrames)
{
    ModelRecord m = MakeModel(FLAG_RAW8);
    FakeCam cam;
    Front f(&m, nullptr, 1, 1, 1000);
    f.device = &cam;
    FrontBuffer b{};
    // With no region set on the device, the buffer's marks must come out as 0.
    f.GetFrameRoi(&b);
    EXPECT_EQ(b.cropped, 0);
    EXPECT_EQ(b.wantsReadArea, 0);
    EXPECT_EQ(b.rawFormat, 0);
    // The caller asked for the upper half, but the aligned area is the full 640 x 480. The frame
    // counts as cropped while the read area needs no change. The call also clears the device's
    // pending mark.
    cam.roiRequested = RECT{0, 0, 640, 240};
    cam.roiAligned = RECT{0, 0, 640, 480};
    cam.roiPending = 1;
    f.GetFrameRoi(&b);
    EXPECT_EQ(b.cropped, 1);
    EXPECT_EQ(b.wantsReadArea, 0);  // the read area is the whole frame
    EXPECT_EQ(cam.roiPending, 0);
    // 244 rows are less than the full height, so now the read area is wanted too. The pending mark
    // was cleared by the call above and is not set again, so the mark is not needed for this
    // result.
    cam.roiAligned = RECT{0, 0, 640, 244};
    f.GetFrameRoi(&b);
    EXPECT_EQ(b.wantsReadArea, 1);
}

TEST(Front, BandWorkersByProcessorsAndModel)
{
    // One worker fewer than there are processors, at most three: 2 gives 1, 4 gives 3, 16 still
    // gives 3 and a single processor gives none. A mono model gets none even with 16.
    struct Case {
        uint64_t flags;
        uint32_t processors;
        uint32_t workers;
    } cases[] = {
        {FLAG_RAW8, 4, 3}, {FLAG_RAW8, 16, 3}, {FLAG_RAW8, 2, 1}, {FLAG_RAW8, 1, 0}, {FLAG_RAW8 | FLAG_MONO, 16, 0},
    };
    for (const Case& c : cases) {
        ModelRecord m = MakeModel(c.flags);
        FakeCam cam;
        Front f(&m, nullptr, c.flags & FLAG_MONO ? 4 : 1, 1, 1000);
        f.device = &cam;
        // Replaces the machine's own processor count, so the result is the same on every host; it
        // has to be set before the pipeline is set up.
        f.processorsOverride = c.processors;
        f.First(0);
        f.InitPipeLineStep1(0);
        f.InitPipeLineStep2();
        ASSERT_NE(f.pipeline(), nullptr);
        EXPECT_EQ(f.pipeline()->workerCount, c.workers) << c.processors;
        // Stopping ends the workers but keeps the pipeline, whose count must read 0 afterwards.
        f.OnStop();
        EXPECT_EQ(f.started, 0);
        EXPECT_EQ(f.pipeline()->workerCount, 0u);
    }
}

TEST(Front, MonoTrailerLevelRange)
{
    ModelRecord m = MakeModel(FLAG_RAW8 | FLAG_MONO | FLAG_LEVELRANGE_HARDWARE);
    Front f(&m, nullptr, 4, 1, 1000);
    std::vector<uint32_t> events;
    // Installed before First, so events sent while the pipeline is created would be counted as
    // well.
    f.eventHook = [&](uint32_t code) { events.push_back(code); };
    f.First(1);  // 320 x 240
    ASSERT_NE(f.pl8, nullptr);
    const size_t pixels = 320 * 240;
    // The cases share one front, so levels carry over and the event count is a running total. A
    // low of 40 above a high of 30 gives the full range 0..255, 10..200 is taken over with a
    // second event, and a flag of 0 leaves 10..200 in force without a further event.
    struct Case {
        uint8_t flag, low, high;
        uint8_t expectLow, expectHigh;
        size_t events;
    } cases[] = {{1, 40, 30, 0, 255, 1}, {1, 10, 200, 10, 200, 2}, {0, 50, 60, 10, 200, 2}};
    for (const Case& c : cases) {
        // The frame is followed by 4096 extra bytes. The flag and both levels sit at fixed offsets
        // after the last pixel, so the offsets below move with the frame size.
        std::vector<uint8_t> raw(pixels + 4096, 0);
        raw[pixels + 2129] = c.flag;
        raw[pixels + 2112] = c.low;
        raw[pixels + 2120] = c.high;
        std::vector<uint8_t> out(PL_Stride8(320, 3) * 240);
        f.PlbProcess8(raw.data(), out.data(), nullptr, 1, 0);
        // The camera sends a single low and high, which must reach all four entries of the level
        // arrays.
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(f.pl8->settings.levelLow[i], c.expectLow);
            EXPECT_EQ(f.pl8->settings.levelHigh[i], c.expectHigh);
        }
        EXPECT_EQ(events.size(), c.events);
    }
    EXPECT_EQ(events.front(), EVENT_LEVELRANGE);
}

}  // namespace
