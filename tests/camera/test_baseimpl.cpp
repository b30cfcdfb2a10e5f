// The camera object: interface query, sizes, the accessors over the model record and the
// device, the temperature cache, the settings dump through the camera's EEPROM, presets.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sdk/camera/baseimpl.h"
#include "sdk/device/icam.h"
#include "sdk/device/io.h"
#include "tests/support/stub_cam.h"
#include "sdk/device/model.h"

namespace {

// Runs the camera object against a device held in memory, so that argument checks, unit
// conversions and the order of calls can be tested without hardware. TestCamera plugs the fake
// device, and for some models a fake filter wheel, into BaseImpl and replaces the operations that
// belong elsewhere with plain recorded state. A test builds a model record first, then optionally
// a settings object, and then the camera; the record has to outlive the camera, which keeps a
// pointer to it. Results are checked both at the public interface and in what reached the fakes.
// Further tests cover the completion of model records and the storing of presets without a camera.
constexpr uint64_t bit(unsigned n) { return uint64_t{1} << n; }

// A device with an EEPROM in memory and a scripted temperature sensor.
class FakeDevice : public StubCam {
public:
    bool isOpened() override { return opened; }
    void stat(CamStat* out) override {}
    // The comma records the call first and then yields the result; the one-line fakes below work
    // the same way.
    HRESULT openStream() override { return ++opens, S_OK; }
    // A success returns the number of bytes read, and a read across the end is shortened: 16 bytes
    // from address 8190 give 2. An address at or past the end is an error.
    HRESULT ReadEEPROM(uint32_t address, uint8_t* buffer, uint32_t length) override
    {
        lastAddress = address;
        if (address >= eeprom.size())
            return E_INVALIDARG;
        // The check above keeps the address below the size, so the subtraction cannot wrap.
        uint32_t n = std::min<uint32_t>(length, static_cast<uint32_t>(eeprom.size() - address));
        memcpy(buffer, eeprom.data() + address, n);
        return static_cast<HRESULT>(n);
    }
    // Unlike a read, a write is all or nothing and returns S_OK instead of a count.
    HRESULT WriteEEPROM(uint32_t address, const uint8_t* buffer, uint32_t length) override
    {
        lastAddress = address;
        // The sum is formed in 64 bits; in 32 bits, address 0xFFFFFFFF with length 2 would wrap to
        // 1 and pass.
        if (address + uint64_t{length} > eeprom.size())
            return E_INVALIDARG;
        memcpy(eeprom.data() + address, buffer, length);
        return S_OK;
    }
    // Each call uses up one entry of the script, and an empty script reads as a failure. The value
    // is written even when the entry carries an error, so the caller has to go by the result.
    HRESULT getTemperature(int16_t* out) override
    {
        if (temperatures.empty())
            return E_FAIL;
        auto [hr, v] = temperatures.front();
        temperatures.pop_front();
        *out = v;
        return hr;
    }
    bool hasSharpening() override { return true; }
    HRESULT rwcFlash(uint32_t action, uint32_t, uint32_t, void*) override { return ++flashCalls, S_OK; }
    HRESULT setAdOffset(uint16_t offset) override { return adOffset = offset, S_OK; }
    HRESULT ST4PlusGuide(uint32_t direction, uint32_t) override { return guided = direction, S_OK; }
    HRESULT ST4PlusGuideState() override { return guideState; }

    bool opened = true;
    int opens = 0;
    int flashCalls = 0;
    // An int, so that -1 for no call yet differs from each possible 16-bit offset.
    int adOffset = -1;
    // 99 is used by no test as a direction, so it shows that no guide call arrived.
    unsigned guided = 99;
    HRESULT guideState = 0;
    uint32_t lastAddress = 0;
    // Filled with 0xFF, so that zeros found later must have been written.
    std::vector<uint8_t> eeprom = std::vector<uint8_t>(8192, 0xFF);
    std::deque<std::pair<HRESULT, int16_t>> temperatures;
};

// The getters return the value itself as the HRESULT, with no output pointer.
class FakeWheel : public FilterWheelLink {
public:
    HRESULT put_Position(int v) override { return position = v, S_OK; }
    HRESULT get_Position() override { return position; }
    HRESULT put_Slot(int v) override { return slot = v, S_OK; }
    HRESULT get_Slot() override { return slot; }
    int position = -1, slot = 0;
};

// A model camera over the fake device. The operations of other parts that these tests reach
// (resolution change, region, vignetting) are stood in by plain state.
class TestCamera : public BaseImpl {
public:
    QV_KORVIS_PER_CAMERA_DEFAULTS
    TestCamera(const ModelRecord* m, Implcfg* cfg, bool* deleted = nullptr) : BaseImpl(4096, m, cfg), deleted_(deleted)
    {
        // Set in the body because the base constructor runs before the member dev exists.
        device_ = &dev;
        // Only models with flag bit 44 get a wheel; for the others the base class keeps its own
        // default.
        if (m->flag & bit(44))
            filterWheel_ = &wheel;
    }
    // Lets a test see the deletion of an object it can no longer touch.
    ~TestCamera() override
    {
        if (deleted_)
            *deleted_ = true;
    }
    HRESULT StartCamera(unsigned) override { return S_OK; }
    HRESULT StopCamera() override { return S_OK; }
    HRESULT StillCapture(unsigned, int, int) override { return S_OK; }
    GrabResult GrabFrame(void*, void*, int, platform::Event*, int, int, int, int, unsigned) override { return {}; }

    // Takes any index without a check, so range errors seen in the tests come from the callers in
    // the base class.
    HRESULT put_eSize(unsigned index) override
    {
        previewIndex_ = index;
        return S_OK;
    }
    // A width of 0 stands for no region set, and the error makes the final size fall back to the
    // preview size.
    HRESULT get_Roi(unsigned* x, unsigned* y, unsigned* w, unsigned* h) override
    {
        if (!roiW)
            return E_NOTIMPL;
        *x = *y = 0;
        *w = roiW;
        *h = roiH;
        return S_OK;
    }
    HRESULT put_VignetAmount(double v) override { return amount = v, S_OK; }
    HRESULT get_VignetAmount(double* v) override { return *v = amount, S_OK; }
    HRESULT put_VignetMidPoint(double v) override { return mid = v, S_OK; }
    HRESULT get_VignetMidPoint(double* v) override { return *v = mid, S_OK; }
    // Holds only the latest call; a code of 0 means that no option has arrived.
    HRESULT putCameraOption(unsigned code, int value) override
    {
        lastOption = code;
        lastValue = value;
        return S_OK;
    }
    uint32_t frontRotation() override { return rotation; }

    // Opens protected state of the base class to the tests, as do the small setters that follow.
    void setEventCallback(QUENDELVIS_EVENT_CALLBACK cb, void* ctx)
    {
        eventCallback_ = cb;
        eventContext_ = ctx;
    }
    void setExposureCallback(QUENDELVIS_EXPOSURE_CALLBACK cb, void* ctx)
    {
        exposureCallback_.set(cb, ctx);
    }
    void setBinning(uint8_t b) { dev.binning = b; }
    void failTransfer() { transferFailed_ = 1; }

    FakeDevice dev;
    FakeWheel wheel;
    unsigned roiW = 0, roiH = 0;
    double amount = 0, mid = 0;
    unsigned lastOption = 0;
    int lastValue = 0;
    uint32_t rotation = 0;

private:
    // Borrowed from the test and null when deletion is of no interest.
    bool* deleted_;
};

// Three preview sizes, of which the first two also serve for stills. Rows 1 and 2 share the width
// 1000, so a search by width alone has to choose between them. The record comes back by value, and
// the test must keep it alive as long as its camera.
ModelRecord makeModel(uint64_t flags = 0)
{
    // Static, because the record keeps a pointer to the rows after this function returns.
    static const Resolution rows[3] = {{2000, 1500, 25, 1, 1}, {1000, 750, 25, 2, 1}, {1000, 500, 25, 2, 1}};
    ModelRecord m{};
    m.name = u"Test Model";
    m.flag = flags;
    m.preview = 3;
    m.still = 2;
    m.restable = rows;
    for (int i = 0; i < 3; ++i)
        m.res[i] = {rows[i].width, rows[i].height};
    // Index 1 rather than 0, so that a default taken from the model differs from a plain zero.
    m.defres = 1;
    m.xpixsz = 2.4f;
    m.ypixsz = 2.5f;
    m.gainmin = 100;
    m.gainmax = 5000;
    m.gaindef = 100;
    m.maxfanspeed = 3;
    m.maxspeed = 2;
    // Each element holds its own index, which makes a shifted or partial copy visible.
    for (int i = 0; i < 9; ++i)
        m.matrix[i] = i;
    m.wbgain[0] = 7;
    m.wbgain[1] = 8;
    m.wbgain[2] = 9;
    return m;
}

// The parameters are key=value pairs separated by semicolons. Each char is widened on its own, so
// only ASCII text is right here.
std::unique_ptr<Implcfg> store(const char* params)
{
    std::string p(params);
    std::u16string w(p.begin(), p.end());
    return std::make_unique<Implcfg>(u"Test Model", w.c_str());
}

// A clock set by hand, so that the age of a reading can be tested to the millisecond without
// waiting.
uint32_t g_ticks = 0;
uint32_t ticks() { return g_ticks; }

}  // namespace

TEST(BaseImpl, QueryInterface)
{
    ModelRecord m = makeModel();
    TestCamera cam(&m, nullptr);
    IKorvis* k = &cam;
    // Each interface base has its own address inside the object. Comparing with the static_cast
    // result shows that the query returns the pointer adjusted for that interface, not just the
    // start of the object.
    const std::pair<GUID, void*> cases[] = {
        {IID_IUnknown, static_cast<IKorvis*>(&cam)},
        {IID_IKorvis, static_cast<IKorvis*>(&cam)},
        {IID_IKorvisStillImage, static_cast<IKorvisStillImage*>(&cam)},
        {IID_IKorvisSerialNumber, static_cast<IKorvisSerialNumber*>(&cam)},
        {IID_IKorvisInternal, static_cast<IKorvisInternal*>(&cam)},
        {IID_IKorvisPreset, static_cast<IKorvisPreset*>(&cam)},
        {IID_IKorvisVersion, static_cast<IKorvisVersion*>(&cam)},
        {IID_IKorvisST4, static_cast<IKorvisST4*>(&cam)},
    };
    for (const auto& [iid, expected] : cases) {
        void* out = nullptr;
        EXPECT_EQ(k->QueryInterface(iid, &out), S_OK);
        EXPECT_EQ(out, expected);
        // Every interface answers the same way, and IUnknown leads back to IKorvis.
        void* back = nullptr;
        // The cast goes through one named interface because IUnknown is a base several times over,
        // and a direct cast would be ambiguous.
        EXPECT_EQ(static_cast<IUnknown*>(static_cast<IKorvisStillImage*>(&cam))->QueryInterface(iid, &back), S_OK);
        EXPECT_EQ(back, expected);
    }
    // Starts non-null, so that the check below proves a failed query clears the pointer.
    void* out = &cam;
    const GUID other = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    EXPECT_EQ(k->QueryInterface(other, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(k->QueryInterface(IID_IKorvis, nullptr), E_POINTER);
    // The count is fixed at 2 and does not control the lifetime. The loop releases ten times
    // against five references added, which would destroy an object that really counted.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(k->AddRef(), 2u);
        EXPECT_EQ(k->Release(), 2u);
        EXPECT_EQ(static_cast<IKorvisST4*>(&cam)->Release(), 2u);
    }
    EXPECT_EQ(k->get_ResolutionNumber(), 3);  // still alive
}

TEST(BaseImpl, SizesAndResolutions)
{
    ModelRecord m = makeModel();
    TestCamera cam(&m, nullptr);
    // 9 is no valid index, so a call that wrote nothing would be noticed.
    unsigned idx = 9;
    EXPECT_EQ(cam.get_eSize(&idx), S_OK);
    EXPECT_EQ(idx, 1u);  // the model's default preview index
    EXPECT_EQ(cam.get_eSize(nullptr), E_POINTER);
    // A zero leaves that dimension open, but both cannot be left open at once.
    EXPECT_EQ(cam.put_Size(0, 0), E_INVALIDARG);
    EXPECT_EQ(cam.put_Size(1234, 5), E_INVALIDARG);
    EXPECT_EQ(cam.put_Size(1000, 0), S_OK);  // first row of that width
    EXPECT_EQ(cam.previewIndex(), 1u);
    // With the width left open, the height 500 matches row 2 alone.
    EXPECT_EQ(cam.put_Size(0, 500), S_OK);
    EXPECT_EQ(cam.previewIndex(), 2u);
    int w = 0, h = 0;
    EXPECT_EQ(cam.get_Size(&w, &h), S_OK);
    EXPECT_EQ(w, 1000);
    EXPECT_EQ(h, 500);
    // Three rows make 3 the first index out of range.
    EXPECT_EQ(cam.get_Resolution(3, &w, &h), E_INVALIDARG);
    // One null output is allowed, and the other is still filled.
    EXPECT_EQ(cam.get_Resolution(0, nullptr, &h), S_OK);
    EXPECT_EQ(h, 1500);
    int num = 0, den = 0;
    EXPECT_EQ(cam.get_ResolutionRatio(1, &num, &den), S_OK);
    EXPECT_EQ(num, 2);
    EXPECT_EQ(den, 1);
    float px = 0, py = 0;
    EXPECT_EQ(cam.get_PixelSize(1, &px, &py), S_OK);
    EXPECT_FLOAT_EQ(px, 4.8f);  // ratio 2/1 doubles the pixel
    EXPECT_FLOAT_EQ(py, 5.0f);
    EXPECT_EQ(cam.get_PixelSize(1, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(cam.get_PixelSize(3, &px, &py), E_INVALIDARG);

    // Still sizes.
    EXPECT_EQ(cam.get_StillResolutionNumber(), 2);
    // Index 2 is a valid preview size, but the model has only two still sizes.
    EXPECT_EQ(cam.put_eStillSize(2), E_INVALIDARG);
    EXPECT_EQ(cam.put_StillSize(1000, 750), S_OK);
    EXPECT_EQ(cam.stillIndex(), 1u);
    EXPECT_EQ(cam.put_StillSize(0, 500), E_INVALIDARG);  // row 2 is no still resolution
    EXPECT_EQ(cam.get_StillSize(&w, &h), S_OK);
    EXPECT_EQ(w, 1000);
    EXPECT_EQ(cam.get_eStillSize(nullptr), E_POINTER);
    ModelRecord noStill = makeModel();
    noStill.still = 0;
    TestCamera cam2(&noStill, nullptr);
    // With no still sizes there is no index to report, even though the pointer is good.
    EXPECT_EQ(cam2.get_eStillSize(&idx), E_INVALIDARG);

    // Final size: region (or preview) over the binning factor, even, swapped when rotated.
    cam.roiW = 1000;
    cam.roiH = 750;
    // The binning byte 0x03 means a factor of 3: 1000 / 3 = 333, made even as 332, and 750 / 3 =
    // 250, already even.
    cam.setBinning(0x03);
    EXPECT_EQ(cam.get_FinalSize(&w, &h), S_OK);
    EXPECT_EQ(w, 332);
    EXPECT_EQ(h, 250);
    cam.rotation = 90;
    EXPECT_EQ(cam.get_FinalSize(&w, &h), S_OK);
    EXPECT_EQ(w, 250);
    EXPECT_EQ(h, 332);
    // Without a region the size comes from the preview, which is still row 2 from the search by
    // height: 1000 x 500.
    cam.roiW = 0;
    cam.rotation = 0;
    cam.setBinning(0x01);
    EXPECT_EQ(cam.get_FinalSize(&w, &h), S_OK);
    EXPECT_EQ(w, 1000);
    EXPECT_EQ(h, 500);
    EXPECT_EQ(cam.get_FinalSize(&w, nullptr), E_POINTER);
}

TEST(BaseImpl, ModelFlagsAndFeatureGates)
{
    // Bit 15 alone gives 16, but together with bit 12 the result is 10, so bit 12 takes
    // precedence. With no depth bit set the depth is 8.
    const std::pair<uint64_t, int> depths[] = {
        {0, 8}, {bit(12) | bit(15), 10}, {bit(13), 12}, {bit(33), 12}, {bit(14), 14}, {bit(15), 16},
    };
    for (auto [flags, depth] : depths) {
        ModelRecord m = makeModel(flags);
        TestCamera cam(&m, nullptr);
        EXPECT_EQ(cam.get_MaxBitDepth(), depth) << std::hex << flags;
    }
    ModelRecord plain = makeModel();
    TestCamera cam(&plain, nullptr);
    int v = 5;
    // S_FALSE is the answer no and not an error, unlike the E_NOTIMPL of the missing features
    // below.
    EXPECT_EQ(cam.get_MonoMode(), S_FALSE);
    EXPECT_EQ(cam.get_Fan(&v), E_NOTIMPL);
    EXPECT_EQ(cam.get_Tec(&v), E_NOTIMPL);
    EXPECT_EQ(cam.get_TecTarget(&v), E_NOTIMPL);
    EXPECT_EQ(cam.get_FanMaxSpeed(), E_NOTIMPL);
    short t = 0;
    EXPECT_EQ(cam.get_Temperature(&t), E_NOTIMPL);
    EXPECT_EQ(cam.get_HostSharpening(), 0);  // the device sharpens
    EXPECT_EQ(cam.get_HostFeatureA(), 1);
    EXPECT_EQ(cam.get_DeviceFeatureB(), 0);
    EXPECT_EQ(cam.get_VidPid(nullptr, nullptr), E_NOTIMPL);  // not a USB device
    // The camera hands out the very record it was built with, not a copy.
    EXPECT_EQ(cam.query_Model(), &plain);
    uint64_t flags = 1;
    EXPECT_EQ(cam.get_ModelFlags(&flags), S_OK);
    EXPECT_EQ(flags, 0u);
    double matrix[9] = {};
    cam.get_ModelColorMatrix(matrix);
    EXPECT_EQ(matrix[8], 8.0);
    int32_t defaults[3] = {};
    cam.get_ModelDefaults(defaults);
    EXPECT_EQ(defaults[2], 9);
    unsigned short gmin = 0, gmax = 0, gdef = 0;
    // Outputs the caller does not want may be null; the rest are still written.
    EXPECT_EQ(cam.get_ExpoAGainRange(&gmin, &gmax, nullptr), S_OK);
    EXPECT_EQ(gmax, 5000);
    EXPECT_EQ(cam.get_ExpoAGainRange(nullptr, nullptr, &gdef), S_OK);
    EXPECT_EQ(gdef, 100);
    char name[64];
    EXPECT_EQ(cam.get_ModelName(name), S_OK);
    EXPECT_STREQ(name, "Test Model");

    ModelRecord cooled = makeModel(bit(4) | bit(16) | bit(17));
    TestCamera cool(&cooled, nullptr);
    EXPECT_EQ(cool.get_MonoMode(), S_OK);
    EXPECT_EQ(cool.get_FanMaxSpeed(), 3);
    // Once the model has the feature, a null output is reported as E_POINTER.
    EXPECT_EQ(cool.get_Fan(nullptr), E_POINTER);
    EXPECT_EQ(cool.get_Tec(&v), S_OK);  // no switchable TEC: off
    EXPECT_EQ(v, 0);
    EXPECT_EQ(cool.get_Tec(nullptr), E_POINTER);

    // Options: bit depth and pixel format go through the option setter.
    EXPECT_EQ(cam.put_BitDepth(12), S_OK);
    EXPECT_EQ(cam.lastOption, OPTION_BITDEPTH);
    // The option is a switch and not a depth: 12 arrives as 1, while the pixel format below passes
    // through unchanged.
    EXPECT_EQ(cam.lastValue, 1);
    EXPECT_EQ(cam.put_PixelFormat(3), S_OK);
    EXPECT_EQ(cam.lastOption, OPTION_PIXEL_FORMAT);
    EXPECT_EQ(cam.lastValue, 3);
}

TEST(BaseImpl, FilterWheelOptions)
{
    ModelRecord m = makeModel(bit(44));
    TestCamera cam(&m, nullptr);
    // On a wheel model put_Option goes to the wheel, and slot and position must end up in separate
    // places.
    EXPECT_EQ(cam.put_Option(OPTION_SLOT, 7), S_OK);
    EXPECT_EQ(cam.wheel.slot, 7);
    EXPECT_EQ(cam.put_Option(OPTION_POSITION, 3), S_OK);
    EXPECT_EQ(cam.wheel.position, 3);
    EXPECT_EQ(cam.put_Option(OPTION_BITDEPTH, 1), E_NOTIMPL);
    EXPECT_EQ(cam.lastOption, 0u);  // never reached the camera options
}

TEST(BaseImpl, VignettingRoundTrips)
{
    ModelRecord m = makeModel();
    TestCamera cam(&m, nullptr);
    // The test camera holds the values as doubles, so each integer has to survive the way there
    // and back exactly. The loop starts back at 12345, outside the range, so a getter that writes
    // nothing fails at once.
    for (int v = -200; v <= 200; ++v) {
        int back = 12345;
        ASSERT_EQ(cam.put_VignetAmountInt(v), S_OK);
        ASSERT_EQ(cam.get_VignetAmountInt(&back), S_OK);
        ASSERT_EQ(back, v);
        ASSERT_EQ(cam.put_VignetMidPointInt(v), S_OK);
        ASSERT_EQ(cam.get_VignetMidPointInt(&back), S_OK);
        ASSERT_EQ(back, v);
    }
}

TEST(BaseImpl, TemperatureCache)
{
    ModelRecord m = makeModel(bit(10));
    TestCamera cam(&m, nullptr);
    // Replaces the clock before the first reading, so that all ages are measured on the same
    // scale.
    cam.temperatureTicks = ticks;
    short t = 0;
    EXPECT_EQ(cam.get_Temperature(nullptr), E_POINTER);
    g_ticks = 10000;
    // Each call to the camera uses one entry: a good 250, two implausible 1500s, a failed read,
    // another 1500, another failure.
    cam.dev.temperatures = {{S_OK, 250}, {S_OK, 1500}, {S_OK, 1500}, {E_FAIL, 0}, {S_OK, 1500}, {E_FAIL, 0}};
    EXPECT_EQ(cam.get_Temperature(&t), S_OK);
    EXPECT_EQ(t, 250);
    g_ticks = 10400;
    // Reset so that the 250 must be written again by the call and cannot be left over.
    t = 0;
    EXPECT_EQ(cam.get_Temperature(&t), S_OK);  // implausible: the good value bridges
    EXPECT_EQ(t, 250);
    // Exactly 1000 ms after the good reading, which still counts as fresh.
    g_ticks = 11000;
    t = 0;
    EXPECT_EQ(cam.get_Temperature(&t), S_OK);
    EXPECT_EQ(t, 250);
    EXPECT_EQ(cam.get_Temperature(&t), S_OK);  // a failed read bridges too
    g_ticks = 11001;
    // The device reports success here, but the value 1500 is implausible and the old one is too
    // old to stand in for it.
    EXPECT_EQ(cam.get_Temperature(&t), E_FAIL);  // more than 1000 ms after the good read
    EXPECT_EQ(cam.get_Temperature(&t), E_FAIL);  // the read's own failure
    cam.dev.opened = false;
    t = 77;
    // With the device closed the output stays as it was, and no entry of the script is needed.
    EXPECT_EQ(cam.get_Temperature(&t), S_FALSE);
    EXPECT_EQ(t, 77);
    // The device is still closed, so a failed transfer must be looked at before the open state.
    cam.failTransfer();
    EXPECT_EQ(cam.get_Temperature(&t), E_UNEXPECTED);
}

TEST(BaseImpl, EepromSettingsThroughTheCamera)
{
    ModelRecord m = makeModel();
    auto cfg = store("wb=temptint;ae=true;eeprom=100");
    cfg->putUInt32("Expo", 777);
    // release hands the settings over to the camera, so cfg is null from here on.
    TestCamera cam(&m, cfg.release());
    unsigned char byte = 0;
    EXPECT_EQ(cam.read_EEPROM(0, nullptr, 1), E_POINTER);
    EXPECT_EQ(cam.read_EEPROM(0, &byte, 0), E_INVALIDARG);
    // The result is the count of bytes read, so 1 means success and not S_FALSE.
    EXPECT_EQ(cam.read_EEPROM(5, &byte, 1), 1);
    EXPECT_EQ(cam.dev.lastAddress, 5u);  // not a USB camera: unchanged
    EXPECT_EQ(cam.dev.opens, 1);         // the stream was opened once

    EXPECT_EQ(cam.DumpCfg(nullptr), E_POINTER);
    EXPECT_EQ(cam.DumpCfg(""), E_INVALIDARG);
    // The asterisk selects the EEPROM as target, at the address given by eeprom=100; any other
    // text is a file path.
    EXPECT_EQ(cam.DumpCfg("*"), S_OK);  // saves the sizes first
    EXPECT_EQ(memcmp(cam.dev.eeprom.data() + 100, "CFBZ", 4), 0);

    // A second settings object reads the same memory through the camera's port, which proves that
    // the dump can be loaded again.
    auto again = store("eeprom=100");
    again->init(cam.eepromPort());
    EXPECT_EQ(again->getUInt32("Expo", 0), 777u);
    // The fallback 9 would show that the key is missing; 1 is the model's default preview size,
    // put there by the dump.
    EXPECT_EQ(again->getUInt32("PreviewSize", 9), 1u);
    EXPECT_EQ(again->getUInt32("StillSize", 9), 0u);

    std::string dir = std::getenv("QV_TEST_TMP") ? std::getenv("QV_TEST_TMP") : "/tmp";
    std::string path = dir + "/dumpcfg.json";
    EXPECT_EQ(cam.DumpCfg(path.c_str()), S_OK);
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_NE(ss.str().find("\"Expo\": \"777\""), std::string::npos);

    // Without a settings object there is nothing to dump, but setting the flag is still accepted.
    TestCamera bare(&m, nullptr);
    EXPECT_EQ(bare.DumpCfg("*"), E_NOTIMPL);
    EXPECT_EQ(bare.put_CfgFlag(0), S_OK);
    EXPECT_EQ(cam.put_CfgFlag(0), S_OK);
    EXPECT_EQ(cam.settings()->cfgFlag, 0);
}

// A camera whose region and IO controls are recorded, as first open restores them.
class FakeIo : public CIo {
public:
    HRESULT IoControl(uint32_t, uint32_t, int32_t, int32_t*) override { return E_NOTIMPL; }
    void setIoMode(uint8_t m) override { mode = m; }
    HRESULT writeData(const uint8_t*, uint16_t) override { return E_NOTIMPL; }
    HRESULT readData(uint8_t*, uint16_t) override { return E_NOTIMPL; }
    bool hasIoFeatureA() override { return false; }
    // -1 cannot come from the unsigned 8-bit mode, so it means not set.
    int mode = -1;
};

class RestoringCamera : public TestCamera {
public:
    // With io_ set, restoring the IO mode ends in the fake, where the test can read it.
    RestoringCamera(const ModelRecord* m, Implcfg* cfg) : TestCamera(m, cfg) { io_ = &io; }
    // Records each call instead of applying it, so that a region restored twice or not at all
    // shows up.
    HRESULT put_Roi(unsigned x, unsigned y, unsigned w, unsigned h) override
    {
        roi.push_back({x, y, w, h});
        return S_OK;
    }
    HRESULT IoControl(unsigned line, unsigned code, int value, int*) override
    {
        ioCalls.push_back({line, code, value});
        return S_OK;
    }
    struct IoCall {
        unsigned line, code;
        int value;
        // The defaulted comparison goes member by member, which lets the tests compare whole calls
        // with EXPECT_EQ.
        bool operator==(const IoCall&) const = default;
    };
    FakeIo io;
    std::vector<std::array<unsigned, 4>> roi;
    std::vector<IoCall> ioCalls;
};

TEST(BaseImpl, FirstOpenRestoresSizesRegionAndIoLines)
{
    ModelRecord m = makeModel();
    // Two IO lines, numbered 0 and 1.
    m.ioctrol = 2;
    {
        auto cfg = store("eeprom=100");
        cfg->putUInt32("PreviewSize", 2);
        cfg->putUInt32("StillSize", 1);
        // The number at the end of the key is the preview size index, so each size can have its
        // own stored region.
        cfg->putInt32("roi2", 2);  // the region belongs to preview size 2
        cfg->putInt32("xOffset2", 10);
        cfg->putInt32("xWidth2", 300);
        cfg->putInt32("yOffset2", 20);
        cfg->putInt32("yHeight2", 200);
        cfg->putUInt32("Io0x14", 3);      // IO mode
        cfg->putUInt32("Io0x12", 777);    // line 0, code 12 (0 .. 20000)
        cfg->putUInt32("Io1x6", 9);       // line 1, code 6: above its maximum, so 5
        cfg->putUInt32("Io1x10", 1);      // code 10 is restored for line 0 only
        RestoringCamera cam(&m, cfg.release());
        cam.FirstOpen();
        EXPECT_EQ(cam.previewIndex(), 2u);
        EXPECT_EQ(cam.stillIndex(), 1u);
        ASSERT_EQ(cam.roi.size(), 1u);
        EXPECT_EQ(cam.roi[0], (std::array<unsigned, 4>{10, 20, 300, 200}));  // x, y, width, height
        EXPECT_EQ(cam.io.mode, 3);
        // Every row for line 0 (19), the rows whose line counts for line 1 (10), in order.
        ASSERT_EQ(cam.ioCalls.size(), 29u);
        // Nothing was stored for this code, so its value falls back to 0.
        EXPECT_EQ(cam.ioCalls[0], (RestoringCamera::IoCall{0, 4, 0}));
        EXPECT_EQ(cam.ioCalls[4], (RestoringCamera::IoCall{0, 12, 777}));
        EXPECT_EQ(cam.ioCalls[6], (RestoringCamera::IoCall{0, 18, 1}));  // minimum 1 when not stored
        EXPECT_EQ(cam.ioCalls[20], (RestoringCamera::IoCall{1, 6, 5}));
        for (size_t i = 19; i < cam.ioCalls.size(); ++i)
            EXPECT_NE(cam.ioCalls[i].code, 10u) << i;
    }
    {
        // Stored sizes beyond the model's are held to its last; a region stored for another
        // preview size, or with a negative value, is not restored.
        auto cfg = store("eeprom=100");
        // Three preview sizes make 2 the last index and two still sizes make it 1, so both stored
        // values are one too high.
        cfg->putUInt32("PreviewSize", 3);
        cfg->putUInt32("StillSize", 2);
        cfg->putInt32("roi1", 2);
        cfg->putInt32("xOffset1", 10);
        cfg->putInt32("xWidth1", 300);
        cfg->putInt32("yOffset1", 20);
        cfg->putInt32("yHeight1", 200);
        RestoringCamera cam(&m, cfg.release());
        cam.FirstOpen();
        EXPECT_EQ(cam.previewIndex(), 2u);
        EXPECT_EQ(cam.stillIndex(), 1u);
        EXPECT_TRUE(cam.roi.empty());  // stored for size 1, restored at size 2
    }
    {
        auto cfg = store("eeprom=100");
        // No preview size is stored here, so the default 1 applies and the region fits it. Only
        // the negative offset keeps it from being restored.
        cfg->putInt32("roi1", 1);
        cfg->putInt32("xOffset1", -4);
        cfg->putInt32("xWidth1", 300);
        cfg->putInt32("yOffset1", 20);
        cfg->putInt32("yHeight1", 200);
        RestoringCamera cam(&m, cfg.release());
        cam.FirstOpen();
        EXPECT_TRUE(cam.roi.empty());
    }
}

TEST(BaseImpl, CallbacksRaiseTheirEventFirst)
{
    ModelRecord m = makeModel();
    TestCamera cam(&m, nullptr);
    // One list takes the entries of both callbacks, so their order can be compared directly.
    std::vector<unsigned> seen;
    cam.setEventCallback([](unsigned e, void* ctx) { static_cast<std::vector<unsigned>*>(ctx)->push_back(e); }, &seen);
    // 1000 marks the exposure callback among the event codes.
    cam.setExposureCallback([](void* ctx) { static_cast<std::vector<unsigned>*>(ctx)->push_back(1000); }, &seen);
    cam.OnExposure();
    cam.OnFfcDone();
    cam.OnDfcDone();
    cam.OnChrome();  // no chrome callback: the event alone
    EXPECT_EQ(seen, (std::vector<unsigned>{EVENT_EXPOSURE, 1000, EVENT_FFC, EVENT_DFC, EVENT_CHROME}));
}

TEST(BaseImpl, FrameStatisticsThroughTheInterface)
{
    ModelRecord m = makeModel();
    TestCamera cam(&m, nullptr);
    IKorvis* k = &cam;
    // A call with no output at all is an error, while a single one is enough below.
    EXPECT_EQ(k->get_FrameRate(nullptr, nullptr, nullptr), E_POINTER);
    unsigned total = 9;
    EXPECT_EQ(k->get_FrameRate(nullptr, nullptr, &total), S_OK);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(k->get_FrameStatistics(nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
    cam.setFrameRateLimit(10);
    // The limit of 10 stays set, but the switch puts it out of force.
    EXPECT_EQ(k->put_FrameRateLimitOff(1), S_OK);
    int admitted = 0;
    // The ticks 1000, 1010 and so on to 1990 make 100 frames within one second; with the limit in
    // force far fewer would pass.
    for (uint32_t t = 1000; t < 2000; t += 10)
        admitted += cam.admit(false, t);
    EXPECT_EQ(admitted, 100);
}

TEST(BaseImpl, CloseDeletesTheObject)
{
    ModelRecord m = makeModel();
    bool deleted = false;
    // Created with new because Close deletes the object; the pointer must not be used or deleted
    // afterwards.
    IKorvis* k = new TestCamera(&m, store("eeprom").release(), &deleted);
    EXPECT_EQ(k->Close(), S_OK);
    EXPECT_TRUE(deleted);
}

TEST(ModelFixup, FlagsTableAndV1Record)
{
    static const Resolution rows[2] = {{640, 480, 30, 1, 1}, {320, 240, 30, 2, 1}};
    ModelRecord m{};
    m.name = u"Net";
    // The top 16 bits are filled as well, to show below that they do not reach the 32-bit record.
    m.flag = bit(25) | bit(35) | bit(2) | (uint64_t{0xABCD} << 48);
    m.preview = 2;
    m.still = 1;
    m.maxspeed = 4;
    ModelRecordV1 v1{};
    ModelRecordFixup(&m, &v1, rows);
    // None of these three bits was in the input; the fixup added them.
    EXPECT_EQ(m.flag & (bit(24) | bit(26) | bit(36)), bit(24) | bit(26) | bit(36));
    EXPECT_EQ(m.restable, rows);
    EXPECT_EQ(m.res[1].width, 320u);
    EXPECT_EQ(m.res[1].height, 240u);
    EXPECT_EQ(v1.name, m.name);
    // The older record keeps the low 32 bits of the completed flags, so bits 35 and 36 are lost
    // and bit 26 stays.
    EXPECT_EQ(v1.flag, static_cast<uint32_t>(m.flag));
    EXPECT_EQ(v1.preview, 2u);
    EXPECT_EQ(v1.still, 1u);
    EXPECT_EQ(v1.maxspeed, 4u);
    EXPECT_EQ(v1.res[0].width, 640u);
    ModelRecord plain{};
    plain.flag = bit(1);
    // Both the older record and the table of rows may be missing. Of the bits checked above, only
    // bit 36 is then added.
    ModelRecordFixup(&plain, nullptr, nullptr);
    EXPECT_EQ(plain.flag, bit(1) | bit(36));
}

TEST(Presets, GetAndStore)
{
    std::vector<uint8_t> list(2 * kPresetRecordSize);
    // The first record is all 1 and the second all 2, so a wrong offset is visible in each byte.
    for (size_t i = 0; i < list.size(); ++i)
        list[i] = static_cast<uint8_t>(1 + i / kPresetRecordSize);
    // Filled with 0xEE, which neither a copied record nor a cleared one contains.
    std::vector<uint8_t> out(kPresetRecordSize, 0xEE);
    EXPECT_EQ(PresetGet(list.data(), 2, out.data(), 1), out.data());
    EXPECT_EQ(out, std::vector<uint8_t>(kPresetRecordSize, 2));
    // Two records make index 2 the first one out of range; it gives zeros and leaves no old bytes
    // behind.
    PresetGet(list.data(), 2, out.data(), 2);
    EXPECT_EQ(out, std::vector<uint8_t>(kPresetRecordSize, 0));

    auto tt = store("wb=temptint;eeprom");
    // Length 0 needs no function to fill the buffer, and the stored text is the bare prefix x.
    EXPECT_EQ(PresetStore(tt.get(), 0, nullptr), 0);
    EXPECT_EQ(*tt->text("pgt"), "x");
    auto rgb = store("wb=rgb;eeprom");
    // The function fills the buffer and returns true to allow the store; the bytes 1 and 2 become
    // the hex digits 0102 after the prefix.
    EXPECT_EQ(PresetStore(rgb.get(), 2, [](std::vector<uint8_t>& b) { return b = {1, 2}, true; }), 0);
    EXPECT_EQ(*rgb->text("pgt@WBRGB"), "x0102");
    // The key depends on the white balance mode, so a preset stored under rgb must not appear
    // under the plain key.
    EXPECT_FALSE(rgb->text("pgt"));
    // When the function reports failure the result is -1.
    EXPECT_EQ(PresetStore(rgb.get(), 2, [](std::vector<uint8_t>&) { return false; }), -1);
}

TEST(BaseImpl, DeviceForwards)
{
    ModelRecord m = makeModel();
    TestCamera cam(&m, nullptr);
    // ST4 through IKorvis checks its arguments; IKorvisST4 does not and inverts the state.
    const std::tuple<unsigned, unsigned, HRESULT> guide[] = {
        {5, 100, E_INVALIDARG}, {0, 0, E_INVALIDARG}, {3, 0, E_INVALIDARG}, {4, 0, S_OK}, {0, 30, S_OK},
    };
    // Directions 0 and 3 are refused with a duration of 0, direction 4 is accepted with it, and 5
    // is out of range.
    for (auto [dir, dur, hr] : guide) {
        // Set back each time, so that a refused call is seen not to reach the device.
        cam.dev.guided = 99;
        EXPECT_EQ(cam.ST4PlusGuide(dir, dur), hr) << dir << "," << dur;
        EXPECT_EQ(cam.dev.guided, hr == S_OK ? dir : 99u);
    }
    IKorvisST4* st4 = &cam;
    EXPECT_EQ(st4->ST4Guide(7, 0), S_OK);
    EXPECT_EQ(cam.dev.guided, 7u);
    cam.dev.guideState = 0;
    EXPECT_EQ(st4->ST4GuideState(), 1);
    EXPECT_EQ(cam.ST4PlusGuideState(), 0);
    cam.dev.guideState = 1;
    EXPECT_EQ(st4->ST4GuideState(), 0);

    // Flash access words.
    char buf[4];
    // The rules differ by action: 4 is refused with length 0 and 5 without a buffer, while 6 needs
    // a length but no buffer. 7 is refused with and without the high byte 0xFF, and 0xFF000003
    // needs neither length nor buffer.
    const std::tuple<unsigned, unsigned, void*, HRESULT> flash[] = {
        {7, 4, buf, E_INVALIDARG}, {0xFF000007, 4, buf, E_INVALIDARG}, {4, 0, buf, E_INVALIDARG},
        {5, 4, nullptr, E_INVALIDARG}, {6, 0, nullptr, E_INVALIDARG}, {0xFF000003, 0, nullptr, S_OK},
        {0xFF000004, 4, buf, S_OK}, {6, 1, nullptr, S_OK},
    };
    int calls = 0;
    for (auto [action, len, p, hr] : flash) {
        EXPECT_EQ(cam.rwc_Flash(action, 0, len, p), hr) << std::hex << action;
        // Counts the three accepted rows; the device must have seen exactly these.
        calls += hr == S_OK;
    }
    EXPECT_EQ(cam.dev.flashCalls, calls);

    // The AD-offset record at EEPROM address 72; 0x8000 clears it.
    EXPECT_EQ(cam.WrAdOffset(0x1234), S_OK);
    // The offset sits between two fixed marks of three bytes, low byte first: 0x1234 is stored as
    // 0x34, 0x12.
    EXPECT_EQ(std::vector<uint8_t>(cam.dev.eeprom.begin() + 72, cam.dev.eeprom.begin() + 80),
              (std::vector<uint8_t>{'$', '1', 'A', 0x34, 0x12, '#', '2', 'D'}));
    EXPECT_EQ(cam.dev.adOffset, 0x1234);
    // The value that clears writes eight zeros over the record, marks included.
    EXPECT_EQ(cam.WrAdOffset(0x8000), S_OK);
    EXPECT_EQ(std::vector<uint8_t>(cam.dev.eeprom.begin() + 72, cam.dev.eeprom.begin() + 80),
              std::vector<uint8_t>(8, 0));

    unsigned short rev = 0;
    EXPECT_EQ(cam.get_Revision(&rev), S_OK);
    EXPECT_EQ(rev, 1);
    EXPECT_EQ(cam.get_Revision(nullptr), E_POINTER);
    EXPECT_EQ(cam.get_FwVersion(nullptr), E_POINTER);
    // A model with flag bit 45 reports no revision.
    ModelRecord net = makeModel(bit(45));
    TestCamera netCam(&net, nullptr);
    EXPECT_EQ(netCam.get_Revision(&rev), E_NOTIMPL);
    GrabStatistics s = cam.get_GrabStatistics();
    EXPECT_EQ(s.total, 0u);
}
