// Camera options on a camera object over a scripted device (no pipeline front): the filter-wheel
// getter, the trigger, sequencer, delay, hardware-event and heartbeat rows with their model and
// device gates, and the rows that need a pipeline without one.
#include <gtest/gtest.h>

#include <vector>

#include "sdk/camera/baseimpl.h"
#include "sdk/include/quendelvis.h"
#include "sdk/device/icam.h"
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
    bool sequencer = true;
    HRESULT deviceResult = S_OK;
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
    Camera(const ModelRecord* m) : BaseImpl(4096, m, nullptr)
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

}  // namespace
