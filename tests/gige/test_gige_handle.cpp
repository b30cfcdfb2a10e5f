// The GigE camera handle over the camera object, with an emulated camera in this process on
// loopback: settings reach the camera as control requests, identity texts come from its
// description within the caller's buffers, and what the camera lacks is refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/utf.h"
#include "sdk/camera/enumerate.h"
#include "sdk/camera/ikorvis.h"
#include "sdk/device/icam.h"
#include "sdk/gige/gige.h"
#include "virtual/gige/gige_emulator.h"

namespace {

class Handle : public ::testing::Test {
protected:
    std::unique_ptr<gige::EmuCamera> camera;
    IKorvis* h = nullptr;
    std::u16string id;

    void SetUp() override { open("GemA"); }
    void open(const char* model)
    {
        if (h)
            h->Close();
        h = nullptr;
        camera.reset();
        gige::EmuOptions o;
        o.model = model;
        static int made = 0;
        o.name = "hd" + std::to_string(getpid()) + "-" + std::to_string(++made);
        camera = std::make_unique<gige::EmuCamera>(o);
        ASSERT_TRUE(camera->start());
        // Searched adapters come from QUENDELVIS_GIGE_ADAPTERS (the test names "lo").
        const HRESULT enabled = GigeEnable(nullptr, nullptr);
        ASSERT_TRUE(enabled == S_OK || enabled == S_FALSE);
        id = u"~" + platform::utf8ToUtf16(o.name);
        for (int i = 0; i < 300 && !h; ++i) {
            h = OpenCamera(id.c_str());
            if (!h)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override
    {
        if (h)
            h->Close();
        camera.reset();
    }
    bool cameraHas(uint32_t id, int64_t v)
    {
        for (int i = 0; i < 200 && camera->value(id) != v; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return camera->value(id) == v;
    }
};

}  // namespace

// The exposure is programmed while the camera streams.
TEST_F(Handle, SettingsReachTheCamera)
{
    // A successful start is S_OK, as every other camera's.
    ASSERT_EQ(h->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, [](unsigned, void*) {}, nullptr, nullptr, 0, 0),
              S_OK);
    EXPECT_EQ(h->put_ExpoTime(5000), S_OK);
    EXPECT_TRUE(cameraHas(gige::kCmdExpoTime, 5000));
    EXPECT_EQ(h->put_ExpoAGain(300), S_OK);
    EXPECT_TRUE(cameraHas(gige::kCmdGain, 300));
    EXPECT_EQ(h->Stop(), S_OK);
}

// A camera open already is refused to a second open: a second handle would share the first
// one's session, and its close would end the first one's stream.
TEST_F(Handle, ASecondOpenIsRefusedAndTheFirstStreamsOn)
{
    static std::atomic<int> images{0};
    images = 0;
    ASSERT_EQ(h->Start(nullptr, [](const void*, const FrameInfoV2*, BOOL, void*) { ++images; }, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0),
              S_OK);
    auto imagesReach = [](int n) {
        for (int i = 0; i < 1000 && images < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return images >= n;
    };
    ASSERT_TRUE(imagesReach(2));
    IKorvis* second = OpenCamera(id.c_str());
    EXPECT_EQ(second, nullptr);
    if (second)
        second->Close();
    const int now = images;
    EXPECT_TRUE(imagesReach(now + 3));
    EXPECT_EQ(h->Stop(), S_OK);
}

// The transport's warning about the stream reaches the caller as a text (DllGigeRead type 4):
// none at first, then a receive buffer smaller than the stream needs, with the setting that
// raises it.
TEST_F(Handle, TheStreamWarningIsReadAsText)
{
    char text[256];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(h->GigeRead(4, sizeof text, text), 0);
    EXPECT_STREQ(text, "");
    std::shared_ptr<gige::GCam> cam = gige::GMngr::FindCamera(platform::utf16ToUtf8(id.substr(1)).c_str());
    ASSERT_TRUE(cam);
    cam->setStreamBuffer(64 * 1024);  // what the kernel gives a socket that asks for little
    ASSERT_EQ(h->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, [](unsigned, void*) {}, nullptr, nullptr, 0, 0),
              S_OK);
    const HRESULT n = h->GigeRead(4, sizeof text, text);
    EXPECT_GT(n, 0);
    EXPECT_EQ(std::strlen(text), static_cast<size_t>(n));
    EXPECT_NE(std::string(text).find("net.core.rmem_max"), std::string::npos) << text;
    char small[8];
    EXPECT_EQ(h->GigeRead(4, sizeof small, small), 7);  // cut to the caller's buffer, terminated
    EXPECT_EQ(small[7], 0);
    EXPECT_EQ(h->Stop(), S_OK);
}

TEST_F(Handle, IdentityComesFromTheDescription)
{
    IKorvisVersion* version = nullptr;
    IKorvisSerialNumber* number = nullptr;
    ASSERT_EQ(h->QueryInterface(IID_IKorvisVersion, reinterpret_cast<void**>(&version)), S_OK);
    ASSERT_EQ(h->QueryInterface(IID_IKorvisSerialNumber, reinterpret_cast<void**>(&number)), S_OK);
    char text[QUENDELVIS_VERSION_SIZE + 8];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(version->get_FwVersion(text), S_OK);
    EXPECT_STREQ(text, "1.0.0");
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(version->get_ProductionDate(text), S_OK);
    EXPECT_STREQ(text, "20260101");
    EXPECT_EQ(text[QUENDELVIS_DATE_SIZE], 'x');  // nothing past the caller's 9 bytes
    char serial[QUENDELVIS_SERIAL_SIZE] = {};
    EXPECT_EQ(number->get_SerialNumber(serial), S_OK);
    EXPECT_EQ(std::string(serial), camera->name());
}

TEST_F(Handle, WhatTheCameraLacksIsRefused)
{
    uint8_t buffer[16] = {};
    EXPECT_EQ(h->read_EEPROM(0, buffer, sizeof buffer), E_NOTIMPL);  // no EEPROM in its description
    short temperature = 0;
    EXPECT_EQ(h->get_Temperature(&temperature), E_NOTIMPL);
}

// Streams of other frame sizes: the frames the camera sends are the size the handle expects.
struct Counts {
    std::atomic<int> images{0}, errors{0};
    static void Event(unsigned event, void* context)
    {
        auto* c = static_cast<Counts*>(context);
        if (event == EVENT_IMAGE)
            ++c->images;
        if (event == EVENT_FRAMEERROR || event == EVENT_ERROR)
            ++c->errors;
    }
};

TEST_F(Handle, TwoByteSamplesAndARegionStream)
{
    const struct {
        const char* model;
        bool twoBytes;
        bool region;
        uint32_t frameBytes;
    } cases[] = {{"GemD", true, false, 1280u * 960 * 2 + 16}, {"GemA", false, true, 640u * 480 + 16}};
    for (const auto& c : cases) {
        open(c.model);
        if (c.twoBytes) {
            ASSERT_EQ(h->put_Option(OPTION_BITDEPTH, 1), S_OK);
        }
        if (c.region) {
            ASSERT_EQ(h->put_Roi(64, 32, 640, 480), S_OK);
        }
        Counts counts;
        ASSERT_GE(h->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &Counts::Event, &counts, nullptr, 0, 0),
                  0);
        for (int i = 0; i < 2000 && counts.images < 3; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_GE(counts.images, 3) << c.model;
        EXPECT_EQ(counts.errors, 0) << c.model;
        EXPECT_EQ(camera->stats().frameBytes, c.frameBytes) << c.model;
        EXPECT_EQ(h->Stop(), S_OK);
    }
}

// The device part sends a setting only when the camera lists it.
TEST_F(Handle, DeviceSettingsFollowTheListedParameters)
{
    auto* device = dynamic_cast<ICam*>(h);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->setBlackLevel(12), S_OK);  // listed by the emulated camera
    EXPECT_TRUE(cameraHas(gige::kCmdBlackLevel, 12));
    const struct {
        const char* what;
        HRESULT result;
    } absent[] = {
        {"heat", device->setHeat(3)},
        {"fan", device->setFan(2)},
        {"TEC", device->setTec(1)},
        {"sharpening", device->setSharpening(5, 2, 0)},
        {"HDR", device->setHdrKb(2, 3)},
        {"delays", device->setExpoPreDelay(10)},
        {"sequencer", device->setSequencerExpoTime(0, 100)},
        {"bandwidth", device->setBandwidth(50, 1)},
        {"LED", device->putLedState(0, 1, 2)},
    };
    for (const auto& a : absent)
        EXPECT_EQ(a.result, E_NOTIMPL) << a.what;
    EXPECT_FALSE(device->hasHdr() || device->hasDelays() || device->hasSequencer());
    // A camera without line timings has no precise rate bounds, and no division by zero.
    EXPECT_EQ(device->getPreciseFrameRateMax(), 0u);
    EXPECT_EQ(device->getPreciseFrameRateMin(), 1u);
}
