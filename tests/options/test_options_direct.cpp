// Camera options on a camera object over a scripted device (no pipeline front): the filter-wheel
// getter, the trigger, sequencer, delay, hardware-event and heartbeat rows with their model and
// device gates, and the rows that need a pipeline without one.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sdk/camera/baseimpl.h"
#include "sdk/core/implcfg.h"
#include "sdk/include/quendelvis.h"
#include "sdk/device/icam.h"
#include "sdk/device/io.h"
#include "sdk/device/model.h"
#include "sdk/pipeline/plbase.h"
#include "tests/support/stub_cam.h"

namespace {

constexpr uint64_t bit(unsigned n) { return uint64_t{1} << n; }

class SequencerDevice : public StubCam {
public:
    bool hasSequencer() override { return sequencer; }
    bool hasDelays() override { return true; }
    HRESULT setSequencerExpoTime(uint32_t index, uint32_t us) override { return calls.push_back(index), deviceResult; }
    HRESULT setSequencerExpoGain(uint32_t index, uint16_t) override { return calls.push_back(index), deviceResult; }
    HRESULT setExpoPreDelay(uint32_t) override { return deviceResult; }
    HRESULT setLinePostDelay(uint32_t) override { return deviceResult; }
    HRESULT setHeartbeat(uint32_t ms) override { return heartbeat = ms, S_OK; }
    HRESULT getEventHardware(uint32_t type) override { return type == 0x4001 ? 7 : 0; }
    HRESULT setEventHardware(uint32_t type, uint8_t on) override { return lastEvent = type, S_OK; }
    bool hasHdr() override { return true; }
    bool hasDenoise() override { return true; }
    uint32_t getPreciseFrameRateMin() override { return 10; }
    uint32_t getPreciseFrameRateMax() override { return 300; }
    HRESULT setBandwidth(uint8_t percent, uint8_t) override { return bandwidth = percent, deviceResult; }
    HRESULT setTecVoltageMax(uint32_t) override { return deviceResult; }
    HRESULT setExpoGain(uint16_t gain) override { return gainWrites.push_back(gain), deviceResult; }
    std::vector<uint16_t> gainWrites;
    HRESULT setFan(uint16_t speed) override { return fan = speed, S_OK; }
    HRESULT setTec(uint32_t on) override { return tec = on, S_OK; }
    HRESULT setTecTarget(int32_t target) override { return tecTarget = target, S_OK; }
    int32_t tecTarget = 0;
    bool hasSharpening() override { return sharpens; }
    HRESULT setSharpening(uint16_t, uint8_t, uint8_t) override { return S_OK; }
    int fan = -1, tec = -1;
    bool sharpens = true;
    bool sequencer = true;
    HRESULT deviceResult = S_OK;
    uint8_t bandwidth = 0;
    std::vector<uint32_t> calls;
    uint32_t heartbeat = 0, lastEvent = 0;
};

class Wheel : public FilterWheelLink {
public:
    HRESULT put_Position(int v) override { return position = v, S_OK; }
    HRESULT get_Position() override { return position; }
    HRESULT put_Slot(int) override { return S_OK; }
    HRESULT get_Slot() override { return slots; }
    int position = -1;
    HRESULT slots = 5;
};

class Camera : public BaseImpl {
public:
    QV_KORVIS_PER_CAMERA_DEFAULTS
    explicit Camera(const ModelRecord* m, Implcfg* cfg = nullptr) : BaseImpl(4096, m, cfg)
    {
        device_ = &dev;
        if (m->flag & FLAG_FILTERWHEEL)
            filterWheel_ = &wheel;
    }
    HRESULT StartCamera(unsigned) override { return S_OK; }
    HRESULT StopCamera() override { return S_OK; }
    HRESULT StillCapture(unsigned, int, int) override { return S_OK; }
    GrabResult GrabFrame(void*, void*, int, platform::Event*, int, int, int, int, unsigned) override { return {}; }
    HRESULT frontExposureRange(unsigned* lo, unsigned* hi, unsigned*) override
    {
        *lo = 100;
        *hi = 1000;
        return S_OK;
    }
    void attachIo(CIo* io) { io_ = io; }
    SequencerDevice dev;
    Wheel wheel;
};

ModelRecord makeModel(uint64_t flags, uint32_t ioLines = 0)
{
    static const Resolution rows[1] = {{640, 480, 25, 1, 1}};
    ModelRecord m{};
    m.name = u"Options Model";
    m.flag = flags;
    m.preview = 1;
    m.restable = rows;
    m.res[0] = {640, 480};
    m.ioctrol = ioLines;
    m.gainmin = 100;
    m.gainmax = 500;
    return m;
}

TEST(OptionsDirect, FilterWheelAnswersOnlySlotAndPosition)
{
    ModelRecord m = makeModel(FLAG_FILTERWHEEL);
    Camera cam(&m);
    int v = 0;
    EXPECT_EQ(cam.put_Option(OPTION_FRAMERATE, 5), E_NOTIMPL);
    EXPECT_EQ(cam.get_Option(OPTION_FRAMERATE, &v), E_NOTIMPL);
    EXPECT_EQ(cam.get_Option(OPTION_POSITION, &v), S_OK);
    EXPECT_EQ(v, -1);  // moving: -1 passes through
    cam.wheel.position = -5;
    EXPECT_EQ(cam.get_Option(OPTION_POSITION, &v), -5);
    EXPECT_EQ(cam.get_Option(OPTION_SLOT, &v), S_OK);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(cam.get_Option(OPTION_SLOT, nullptr), E_POINTER);
    cam.wheel.slots = E_FAIL;
    EXPECT_EQ(cam.get_Option(OPTION_SLOT, &v), E_FAIL);
}

TEST(OptionsDirect, TriggerModesFollowTheModelFlags)
{
    struct Case {
        uint64_t flags;
        uint32_t io;
        bool sequencer;
        int value;
        HRESULT expected;
        int readBack;
    };
    const Case cases[] = {
        {0, 0, false, 1, S_OK, 1},
        {0, 0, false, 2, E_NOTIMPL, 0},
        {FLAG_TRIGGER_EXTERNAL, 0, false, 1, E_NOTIMPL, 0},
        {FLAG_TRIGGER_EXTERNAL, 0, false, 2, S_OK, 2},
        {FLAG_TRIGGER_SOFTWARE, 0, false, 2, E_NOTIMPL, 0},
        {FLAG_TRIGGER_EXTERNAL, 2, false, 3, E_NOTIMPL, 0},  // no sequencer
        {FLAG_TRIGGER_EXTERNAL, 0, true, 3, E_NOTIMPL, 0},   // no IO lines
        {FLAG_TRIGGER_EXTERNAL, 2, true, 3, S_OK, 3},
        {FLAG_TRIGGER_EXTERNAL, 2, true, 4, E_INVALIDARG, 0},
        {FLAG_TRIGGER_EXTERNAL, 2, true, -1, E_INVALIDARG, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << " value " << c.value);
        ModelRecord m = makeModel(c.flags, c.io);
        Camera cam(&m);
        cam.dev.sequencer = c.sequencer;
        EXPECT_EQ(cam.put_Option(OPTION_TRIGGER, c.value), c.expected);
        int v = -1;
        EXPECT_EQ(cam.get_Option(OPTION_TRIGGER, &v), S_OK);
        EXPECT_EQ(v, c.readBack);
    }
    // 3 is mode 2 with the sequencer flag: switching to plain 2 is a change.
    ModelRecord m = makeModel(FLAG_TRIGGER_EXTERNAL, 2);
    Camera cam(&m);
    ASSERT_EQ(cam.put_Option(OPTION_TRIGGER, 3), S_OK);
    EXPECT_EQ(cam.dev.triggerMode, 2);
    EXPECT_EQ(cam.put_Option(OPTION_TRIGGER, 3), S_FALSE);
    EXPECT_EQ(cam.put_Option(OPTION_TRIGGER, 2), S_OK);
    EXPECT_EQ(cam.dev.seqTrigger, 0);
}

TEST(OptionsDirect, SequencerTablesTakeOnlyAcceptedEntries)
{
    ModelRecord m = makeModel(0);
    Camera cam(&m);
    int v = 0;
    EXPECT_EQ(cam.put_Option(OPTION_SEQUENCER_NUMBER, 0), E_INVALIDARG);
    EXPECT_EQ(cam.put_Option(OPTION_SEQUENCER_NUMBER, 256), E_INVALIDARG);
    ASSERT_EQ(cam.put_Option(OPTION_SEQUENCER_NUMBER, 3), S_OK);
    EXPECT_EQ(cam.get_Option(OPTION_SEQUENCER_NUMBER, &v), S_OK);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(cam.put_Option(OPTION_SEQUENCER_EXPOTIME | 2, 500), S_OK);
    EXPECT_EQ(cam.get_Option(OPTION_SEQUENCER_EXPOTIME | 2, &v), S_OK);
    EXPECT_EQ(v, 500);
    EXPECT_EQ(cam.put_Option(OPTION_SEQUENCER_EXPOTIME | 3, 500), E_INVALIDARG);  // beyond the table
    EXPECT_EQ(cam.put_Option(OPTION_SEQUENCER_EXPOTIME | 256, 500), E_INVALIDARG);
    EXPECT_EQ(cam.put_Option(OPTION_SEQUENCER_EXPOTIME | 1, 99), E_INVALIDARG);    // below the range
    EXPECT_EQ(cam.put_Option(OPTION_SEQUENCER_EXPOGAIN | 1, 501), E_INVALIDARG);
    EXPECT_EQ(cam.put_Option(OPTION_SEQUENCER_EXPOGAIN | 1, 300), S_OK);
    EXPECT_EQ(cam.get_Option(OPTION_SEQUENCER_EXPOGAIN | 1, &v), S_OK);
    EXPECT_EQ(v, 300);
    EXPECT_EQ(cam.get_Option(OPTION_SEQUENCER_EXPOGAIN | 3, &v), E_INVALIDARG);
    // A refused entry is not stored.
    cam.dev.deviceResult = E_FAIL;
    EXPECT_EQ(cam.put_Option(OPTION_SEQUENCER_EXPOTIME | 2, 700), E_FAIL);
    EXPECT_EQ(cam.get_Option(OPTION_SEQUENCER_EXPOTIME | 2, &v), S_OK);
    EXPECT_EQ(v, 500);
    cam.dev.sequencer = false;
    EXPECT_EQ(cam.get_Option(OPTION_SEQUENCER_NUMBER, nullptr), E_NOTIMPL);
    EXPECT_EQ(cam.put_Option(OPTION_SEQUENCER_EXPOTIME | 1, 500), E_NOTIMPL);
}

TEST(OptionsDirect, DelaysAreStoredOnlyWhenTheDeviceAcceptsThem)
{
    ModelRecord m = makeModel(0);
    Camera cam(&m);
    int v = -1;
    EXPECT_EQ(cam.put_Option(OPTION_EXPOSURE_PRE_DELAY, 40), S_OK);
    EXPECT_EQ(cam.get_Option(OPTION_EXPOSURE_PRE_DELAY, &v), S_OK);
    EXPECT_EQ(v, 40);
    EXPECT_EQ(cam.put_Option(OPTION_EXPOSURE_POST_DELAY, 10), E_NOTIMPL);  // the device lacks it
    cam.dev.deviceResult = E_FAIL;
    EXPECT_EQ(cam.put_Option(OPTION_LINE_POST_DELAY, 9), E_FAIL);
    EXPECT_EQ(cam.get_Option(OPTION_LINE_POST_DELAY, &v), S_OK);
    EXPECT_EQ(v, 0);
}

TEST(OptionsDirect, HardwareEventsAndHeartbeat)
{
    ModelRecord plain = makeModel(0);
    Camera none(&plain);
    EXPECT_EQ(none.put_Option(OPTION_HEARTBEAT, 100), E_NOTIMPL);
    EXPECT_EQ(none.get_Option(OPTION_EVENT_HARDWARE, nullptr), E_NOTIMPL);

    ModelRecord m = makeModel(bit(42));
    Camera cam(&m);
    int v = -1;
    for (int ok : {0, 100, 10000})
        EXPECT_EQ(cam.put_Option(OPTION_HEARTBEAT, ok), S_OK) << ok;
    for (int bad : {99, 10001, -1})
        EXPECT_EQ(cam.put_Option(OPTION_HEARTBEAT, bad), E_INVALIDARG) << bad;
    EXPECT_EQ(cam.dev.heartbeat, 10000u);
    EXPECT_EQ(cam.get_Option(OPTION_EVENT_HARDWARE | 5, nullptr), E_INVALIDARG);
    EXPECT_EQ(cam.put_Option(OPTION_EVENT_HARDWARE | 5, 1), E_INVALIDARG);
    EXPECT_EQ(cam.put_Option(OPTION_EVENT_HARDWARE | 0x4004, 1), S_OK);
    EXPECT_EQ(cam.dev.lastEvent, 0x4004u);
    EXPECT_EQ(cam.get_Option(OPTION_EVENT_HARDWARE | 0x4001, &v), S_OK);
    EXPECT_EQ(v, 1);  // any non-zero answer reads as 1
    EXPECT_EQ(cam.put_Option(OPTION_EVENT_HARDWARE, 3), S_OK);
    EXPECT_EQ(cam.get_Option(OPTION_EVENT_HARDWARE, &v), S_OK);
    EXPECT_EQ(v, 1);
}

TEST(OptionsDirect, OptionsOfTheFrontNeedAFront)
{
    ModelRecord m = makeModel(FLAG_RAW12 | FLAG_RAW8);
    Camera cam(&m);
    int v = 0;
    EXPECT_EQ(cam.put_Option(OPTION_ROTATE, 90), E_UNEXPECTED);
    EXPECT_EQ(cam.get_Option(OPTION_ROTATE, &v), E_UNEXPECTED);
    EXPECT_EQ(cam.put_Option(OPTION_UPSIDE_DOWN, 0), E_UNEXPECTED);
    EXPECT_EQ(cam.put_Option(OPTION_ROTATE, 45), E_INVALIDARG);  // the range check comes first
    EXPECT_EQ(cam.put_Option(OPTION_RAW, 1), E_NOTIMPL);          // no settings store
    // Values held by the camera itself still work.
    EXPECT_EQ(cam.put_Option(OPTION_NOFRAME_TIMEOUT, 1), S_OK);
    EXPECT_EQ(cam.get_Option(OPTION_NOFRAME_TIMEOUT, &v), S_OK);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(cam.put_Option(OPTION_DDR_DEPTH, 1), E_NOTIMPL);  // no frame-memory bits 2 to 4
}

// A pipeline front without a pipeline: the device settings it stores are what these rows use.
class Front : public PlBase {
public:
    explicit Front(const ModelRecord* m) : PlBase(m, nullptr, 0, 0, 0) {}
    void PlbTimeouts(uint32_t*, uint32_t*, uint32_t*) override {}
    void PlbFillParams(PresetDeviceFields&) override {}
    uint32_t PlbTecVoltageRange() override { return 0x00C80014; }
};

class FrontCamera : public Camera {
public:
    explicit FrontCamera(const ModelRecord* m) : Camera(m), front(m)
    {
        pipeline_ = &front;
        front.device = &dev;
    }
    HRESULT frontDeviceSetting(unsigned code, uint16_t value) override
    {
        switch (code) {
        case 55: return front.SetHeat(value);
        case 67: return front.SetLightSource(value);
        case 21: return front.SetBlackLevel(value);
        default: return E_NOTIMPL;
        }
    }
    Front front;
};

TEST(OptionsDirect, BlackLevelHeatAndLightSourceThroughTheFront)
{
    ModelRecord m = makeModel(FLAG_BLACKLEVEL | FLAG_RAW12 | FLAG_RAW8 | FLAG_HEAT | FLAG_LIGHTSOURCE | FLAG_TEC_ONOFF);
    m.heatmax = 3;
    m.lightsourcemax = 10;
    FrontCamera cam(&m);
    cam.front.pixelFormat = 0;
    int v = -1;
    // 8-bit format on a 12-bit model: the level is kept in raw units, 16 times the 8-bit value.
    EXPECT_EQ(cam.put_Option(OPTION_BLACKLEVEL, 5), S_FALSE);  // stopped: kept for the start
    EXPECT_EQ(cam.front.blackLevel, 80);
    EXPECT_EQ(cam.get_Option(OPTION_BLACKLEVEL, &v), S_OK);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(cam.get_Option(OPTION_BLACKLEVEL_RAW, &v), S_OK);
    EXPECT_EQ(v, 80);
    EXPECT_EQ(cam.put_Option(OPTION_BLACKLEVEL_RAW, 80), S_FALSE);
    EXPECT_EQ(cam.put_Option(OPTION_BLACKLEVEL_RAW, 81), S_FALSE);  // stored, not started
    EXPECT_EQ(cam.front.blackLevel, 81);
    cam.front.pixelFormat = 2;  // in the 12-bit format no scaling
    EXPECT_EQ(cam.get_Option(OPTION_BLACKLEVEL, &v), S_OK);
    EXPECT_EQ(v, 81);

    for (int bad : {-1, 4})
        EXPECT_EQ(cam.put_Option(OPTION_HEAT, bad), E_INVALIDARG) << bad;
    EXPECT_EQ(cam.put_Option(OPTION_LIGHTSOURCE, 11), E_INVALIDARG);
    // A failed device answers with its status and nothing is sent.
    cam.dev.status = E_FAIL;
    EXPECT_EQ(cam.put_Option(OPTION_HEAT, 3), E_FAIL);
    EXPECT_EQ(cam.front.heat, 0);
    cam.dev.status = S_OK;
    EXPECT_EQ(cam.put_Option(OPTION_HEAT, 3), E_NOTIMPL);  // the device's own answer (the stub has no heater)
    EXPECT_EQ(cam.get_Option(OPTION_HEAT, &v), S_OK);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(cam.get_Option(OPTION_HEAT_MAX, &v), S_OK);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(cam.put_Option(OPTION_HEAT_MAX, 1), E_INVALIDARG);  // read only
    EXPECT_EQ(cam.put_Option(OPTION_LIGHTSOURCE, 10), E_NOTIMPL);
    EXPECT_EQ(cam.get_Option(OPTION_LIGHTSOURCE, &v), S_OK);
    EXPECT_EQ(v, 10);
    EXPECT_EQ(cam.get_Option(OPTION_LIGHTSOURCE_MAX, &v), S_OK);
    EXPECT_EQ(v, 10);
    EXPECT_EQ(cam.get_Option(OPTION_TEC_VOLTAGE_RANGE, &v), S_OK);
    EXPECT_EQ(v, 0x00C80014);
}

// Every option a model flag grants answers E_NOTIMPL from both operations on a model without the
// flag, before the pointer test; with the flag the getter reaches the pointer test.
TEST(OptionsDirect, ModelFlagGatesComeFirst)
{
    struct Gate {
        unsigned code;
        uint64_t flags;  // what grants the option
    };
    const Gate gates[] = {
        {OPTION_FAN, FLAG_FAN},
        {OPTION_TEC, FLAG_TEC | FLAG_TEC_ONOFF},
        {OPTION_TECTARGET, FLAG_TEC | FLAG_TEC_ONOFF},
        {OPTION_TEC_VOLTAGE, FLAG_TEC_ONOFF},
        {OPTION_TEC_VOLTAGE_MAX, FLAG_TEC_ONOFF},
        {OPTION_HEAT, FLAG_HEAT},
        {OPTION_LIGHTSOURCE, FLAG_LIGHTSOURCE},
        {OPTION_CG, FLAG_CG},
        {OPTION_LOW_NOISE, FLAG_LOW_NOISE},
        {OPTION_HIGH_FULLWELL, FLAG_HIGH_FULLWELL},
        {OPTION_HDR_KB, FLAG_HDR},
        {OPTION_HDR_THRESHOLD, FLAG_HDR},
        {OPTION_BANDWIDTH, FLAG_BANDWIDTH},
        {OPTION_PRECISE_FRAMERATE, FLAG_BANDWIDTH},
        {OPTION_BITDEPTH, FLAG_RAW12},
        {OPTION_BLACKLEVEL, FLAG_BLACKLEVEL},
        {OPTION_ISP, FLAG_ISP},
        {OPTION_FOCUSPOS, FLAG_FOCUS},
        {OPTION_AFMODE, FLAG_EVENT_HARDWARE},
        {OPTION_HEARTBEAT, FLAG_HEARTBEAT},
    };
    for (const Gate& g : gates) {
        SCOPED_TRACE(testing::Message() << "option " << g.code);
        ModelRecord without = makeModel(0);
        FrontCamera bare(&without);
        EXPECT_EQ(bare.get_Option(g.code, nullptr), E_NOTIMPL);
        EXPECT_EQ(bare.put_Option(g.code, 1), E_NOTIMPL);
        ModelRecord with = makeModel(g.flags);
        FrontCamera granted(&with);
        EXPECT_EQ(granted.get_Option(g.code, nullptr), E_POINTER);
    }
}

TEST(OptionsDirect, DeviceSettingRowsOfTheFront)
{
    ModelRecord m = makeModel(FLAG_CG | FLAG_HDR | FLAG_LOW_NOISE | FLAG_BANDWIDTH | FLAG_TEC | FLAG_TEC_ONOFF);
    m.maxspeed = 3;
    m.hdrthreshold = 5000;
    FrontCamera cam(&m);
    int v = -1;
    struct Step {
        unsigned code;
        int value;
        HRESULT result;
        int readBack;  // -1: not read
    };
    const Step steps[] = {
        {OPTION_CG, 3, E_INVALIDARG, -1},          // 0 to 2 on an HDR model
        {OPTION_CG, 2, E_NOTIMPL, -1},             // reaches the device, which has none
        {OPTION_LOW_NOISE, 1, E_NOTIMPL, -1},
        {OPTION_BANDWIDTH, 0, E_INVALIDARG, -1},
        {OPTION_BANDWIDTH, 101, E_INVALIDARG, -1},
        {OPTION_BANDWIDTH, 40, S_OK, 40},
        {OPTION_BANDWIDTH, 40, S_FALSE, 40},
        {OPTION_PRECISE_FRAMERATE, 9, E_INVALIDARG, -1},   // below the device's minimum
        {OPTION_PRECISE_FRAMERATE, 301, E_INVALIDARG, -1},
        {OPTION_PRECISE_FRAMERATE, 120, S_OK, 120},
        {OPTION_PRECISE_FRAMERATE, 120, S_FALSE, 120},
        {OPTION_HDR_KB, 0x00000005, E_INVALIDARG, -1},     // K = 0
        {OPTION_HDR_KB, 0x639D0000, E_INVALIDARG, -1},     // K = 25501
        {OPTION_HDR_KB, 0x00020003, E_NOTIMPL, 0x00020003}, // stored; the stub device has no HDR writes
        {OPTION_HDR_THRESHOLD, 4095, E_INVALIDARG, -1},
        {OPTION_HDR_THRESHOLD, -1, E_INVALIDARG, -1},      // the model's default is above 4094
        {OPTION_HDR_THRESHOLD, 4094, E_NOTIMPL, 4094},
        {OPTION_TEC_VOLTAGE_MAX, 19, E_INVALIDARG, -1},    // range 20 to 200
        {OPTION_TEC_VOLTAGE_MAX, 201, E_INVALIDARG, -1},
        {OPTION_TEC_VOLTAGE_MAX, 150, S_OK, 150},
        {OPTION_TEC_VOLTAGE_MAX, 150, S_FALSE, 150},
        {OPTION_DENOISE, 101, E_INVALIDARG, -1},
        {OPTION_DENOISE, 30, E_NOTIMPL, 30},               // stored; the stub device cannot denoise
        {OPTION_DENOISE, 30, S_FALSE, 30},
        {OPTION_NOPACKET_TIMEOUT, 499, E_INVALIDARG, -1},
        {OPTION_NOPACKET_TIMEOUT, 500, S_OK, 500},
        {OPTION_NOPACKET_TIMEOUT, 500, S_FALSE, 500},
    };
    cam.front.started = 1;
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "option " << s.code << " = " << s.value);
        EXPECT_EQ(cam.put_Option(s.code, s.value), s.result);
        if (s.readBack >= 0) {
            EXPECT_EQ(cam.get_Option(s.code, &v), S_OK);
            EXPECT_EQ(v, s.readBack);
        }
    }
    EXPECT_EQ(cam.dev.bandwidth, 40);
    // The settings chosen by the bandwidth and precise rows mark the speed as the caller's.
    EXPECT_EQ(cam.front.speedByCaller, 1);
}

// A gain the device refused is not taken as the gain in force: the next request writes it again.
TEST(OptionsDirect, RefusedGainIsWrittenAgain)
{
    ModelRecord m = makeModel(FLAG_SENSOR0);
    FrontCamera cam(&m);
    cam.front.started = 1;
    cam.dev.deviceResult = E_FAIL;
    EXPECT_EQ(cam.front.ExpoProcGain(200, 0), E_FAIL);
    EXPECT_NE(cam.front.curGain, 200);
    cam.dev.deviceResult = S_OK;
    EXPECT_EQ(cam.front.ExpoProcGain(200, 0), S_OK);
    EXPECT_EQ(cam.front.curGain, 200);
    EXPECT_EQ(cam.dev.gainWrites, (std::vector<uint16_t>{200, 200}));
    EXPECT_EQ(cam.front.ExpoProcGain(200, 0), S_OK);  // now unchanged: no write
    EXPECT_EQ(cam.dev.gainWrites.size(), 2u);
}

// An IO object that records what reaches it.
class IoLines : public CIo {
public:
    HRESULT IoControl(uint32_t line, uint32_t type, int32_t value, int32_t* out) override
    {
        calls.push_back({line, type, value});
        if (out)
            *out = 7;
        return S_OK;
    }
    void setIoMode(uint8_t) override {}
    HRESULT writeData(const uint8_t*, uint16_t) override { return S_OK; }
    HRESULT readData(uint8_t*, uint16_t) override { return S_OK; }
    bool hasIoFeatureA() override { return false; }
    struct Call {
        uint32_t line, type;
        int32_t value;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;
};

TEST(OptionsDirect, IoControlChecksBeforeTheLines)
{
    ModelRecord m = makeModel(FLAG_TRIGGER_EXTERNAL | FLAG_TRIGGER_SOFTWARE, 2);
    Camera cam(&m);
    IoLines lines;
    int v = 0;
    EXPECT_EQ(cam.IoControl(0, 4, 1, nullptr), E_NOTIMPL);  // no IO object
    cam.attachIo(&lines);
    struct Case {
        unsigned line, code;
        int value;
        bool withOut;
        HRESULT result;
    };
    const Case cases[] = {
        {2, 4, 1, false, E_INVALIDARG},      // line beyond the two
        {0, 12, 20001, false, E_INVALIDARG}, // above the code's range
        {0, 18, 0, false, E_INVALIDARG},     // below it
        {0, 5, 0, false, E_POINTER},         // a read without a pointer
        {0, 14, 5, false, E_INVALIDARG},     // video mode
        {0, 48, 1, false, E_NOTIMPL},        // a feature the IO object lacks
        {0, 12, 20000, false, S_OK},
        {1, 18, 9, false, S_OK},             // a code of line 0 whatever line is given
        {1, 5, 0, true, S_OK},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cam.IoControl(c.line, c.code, c.value, c.withOut ? &v : nullptr), c.result)
            << c.line << ", " << c.code << ", " << c.value;
    const std::vector<IoLines::Call> expected = {{0, 12, 20000}, {0, 18, 9}, {1, 5, 0}};
    EXPECT_EQ(lines.calls, expected);
    EXPECT_EQ(v, 7);
    // Software trigger mode takes only 5 for code 14.
    cam.dev.triggerMode = 1;
    EXPECT_EQ(cam.IoControl(0, 14, 4, nullptr), E_INVALIDARG);
    EXPECT_EQ(cam.IoControl(0, 14, 5, nullptr), S_OK);
    // UART lengths travel in 16 bits: longer ones are refused rather than cut.
    std::vector<unsigned char> bytes(70000);
    EXPECT_EQ(cam.write_UART(bytes.data(), 70000), E_INVALIDARG);
    EXPECT_EQ(cam.read_UART(bytes.data(), 65536), E_INVALIDARG);
    EXPECT_EQ(cam.read_UART(nullptr, 4), E_POINTER);
}

// Fan and cooler keep each other company: the fan's 0 switches the cooler off, the cooler's on
// starts a stopped fan at full speed; the accessors answer S_FALSE for the running value.
TEST(OptionsDirect, FanAndCoolerThroughTheAccessors)
{
    ModelRecord m = makeModel(FLAG_FAN | FLAG_TEC | FLAG_TEC_ONOFF);
    m.maxfanspeed = 3;
    FrontCamera cam(&m);
    cam.dev.status = S_OK;
    EXPECT_EQ(cam.put_Tec(1), S_OK);
    EXPECT_EQ(cam.dev.fan, 3);
    EXPECT_EQ(cam.dev.tec, 1);
    EXPECT_EQ(cam.put_Fan(0), S_OK);
    EXPECT_EQ(cam.dev.tec, 0);
    EXPECT_EQ(cam.put_Fan(4), E_INVALIDARG);
    for (int bad : {-301, 401})
        EXPECT_EQ(cam.put_TecTarget(bad), E_INVALIDARG) << bad;
    for (int good : {-300, 400}) {
        EXPECT_EQ(cam.put_TecTarget(good), S_OK) << good;
        EXPECT_EQ(cam.dev.tecTarget, good);
    }
    ModelRecord plain = makeModel(FLAG_TEC_ONOFF);  // switch without a cooler
    FrontCamera none(&plain);
    none.dev.status = S_OK;
    EXPECT_EQ(none.put_Tec(1), E_NOTIMPL);
}

TEST(OptionsDirect, SharpeningAndBlackLevelLimits)
{
    ModelRecord m = makeModel(FLAG_BLACKLEVEL | FLAG_RAW12 | FLAG_RAW8);
    FrontCamera cam(&m);
    struct Case {
        unsigned code;
        int value;
        HRESULT result;
    };
    const Case cases[] = {
        {OPTION_SHARPENING, 501, E_INVALIDARG},          // strength above 500
        {OPTION_SHARPENING, 11 << 16 | 100, E_INVALIDARG},  // radius 11
        {OPTION_SHARPENING, 100, S_OK},                  // radius 0 means 2
        {OPTION_SHARPENING, 2 << 16 | 100, S_FALSE},     // the same again
        {OPTION_BLACKLEVEL_RAW, 497, E_INVALIDARG},      // above the 12-bit limit
        {OPTION_BLACKLEVEL_RAW, 496, S_FALSE},           // kept for the start
    };
    for (const Case& c : cases)
        EXPECT_EQ(cam.put_Option(c.code, c.value), c.result) << c.code << " = " << c.value;
    int v = 0;
    ASSERT_EQ(cam.get_Option(OPTION_SHARPENING, &v), S_OK);
    EXPECT_EQ(v, 2 << 16 | 100);
}

// Each end of the automatic level range sits where the share counted from that end comes
// closest to 0.6 %; the widest range over the four histograms is taken.
TEST(OptionsDirect, AutomaticLevelRangeFromHistograms)
{
    float h[4][256] = {};
    for (int k = 0; k < 3; ++k) {
        h[k][20] = 0.006f;   // exactly the share at the low end
        h[k][100] = 0.5f;
        h[k][150] = 0.488f;
        h[k][200] = 0.006f;  // and at the high end
    }
    h[3][90] = 1.0f;  // one narrow histogram lower down widens the range
    uint8_t low = 0, high = 0;
    PlBase::CalcLevelRangeAuto(h, low, high);
    EXPECT_EQ(low, 90);
    EXPECT_EQ(high, 150);
    float empty[4][256] = {};
    PlBase::CalcLevelRangeAuto(empty, low, high);
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 255);
}

// At the first open the stored IO values go back to the lines in the table's order, clamped to
// their ranges; codes of line 0 only are skipped on the other lines, and a line's first refusal
// ends its rows.
TEST(OptionsDirect, IoLinesRestoredInOrder)
{
    ModelRecord m = makeModel(0, 2);
    auto* cfg = new Implcfg(u"Options Model", u"ini=io.ini");  // the camera owns it
    ASSERT_TRUE(cfg->hasStore());
    cfg->putInt32("Io0x12", 300);
    cfg->putInt32("Io0x6", 9);  // above the range of code 6 (0 to 5)
    cfg->putInt32("Io1x4", 1);
    Camera cam(&m, cfg);
    IoLines lines;
    cam.attachIo(&lines);
    cam.FirstOpen();
    using C = IoLines::Call;
    const std::vector<C> expected = {
        {0, 4, 0},  {0, 6, 5},  {0, 8, 0},  {0, 10, 0}, {0, 12, 300}, {0, 16, 0}, {0, 18, 1}, {0, 20, 0},
        {0, 22, 1}, {0, 30, 0}, {0, 32, 0}, {0, 34, 0}, {0, 36, 0},   {0, 38, 0}, {0, 40, 0},
        // code 48 needs a feature the IO object lacks: line 0 ends there
        {1, 4, 1},  {1, 6, 0},  {1, 8, 0},  {1, 12, 0}, {1, 16, 0},   {1, 32, 0}, {1, 34, 0}, {1, 36, 0},
        {1, 38, 0},
    };
    EXPECT_EQ(lines.calls, expected);
}

// The caller's tables are copied: the pipeline never reads the caller's memory after the call.
TEST(OptionsDirect, CallerTablesAreCopied)
{
    ModelRecord m = makeModel(FLAG_RAW12 | FLAG_RAW8);
    FrontCamera cam(&m);
    auto linear = std::make_unique<uint8_t[]>(256);
    auto curve16 = std::make_unique<uint16_t[]>(65536);
    for (int i = 0; i < 256; ++i)
        linear[i] = static_cast<uint8_t>(255 - i);
    curve16[4095] = 77;
    ASSERT_EQ(cam.put_Linear(linear.get(), nullptr), S_OK);
    ASSERT_EQ(cam.put_Curve(nullptr, curve16.get()), S_OK);
    linear.reset();  // the caller frees its tables
    curve16.reset();
    ASSERT_NE(cam.front.linearTable8, nullptr);
    EXPECT_EQ(cam.front.linearTable8[0], 255);
    EXPECT_EQ(cam.front.linearTable8[255], 0);
    EXPECT_EQ(cam.front.linearTable16, nullptr);
    ASSERT_NE(cam.front.curveTable16, nullptr);
    EXPECT_EQ(cam.front.curveTable16[4095], 77);
}

}  // namespace
