// The virtual camera's own behaviour that the device tests and later tests rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/usb/usb_clock.h"
#include "sdk/device/cusb.h"
#include "tests/virtual/library_model.h"
#include "virtual/virtual_usb.h"

using qv::virt::VirtualBus;

namespace {

TEST(VirtualCamera, ConfigurationList)
{
    // Unset in this test: no virtual camera.
    EXPECT_TRUE(VirtualBus().cameras().empty());
    struct Case {
        const char* list;
        std::vector<uint16_t> pids;
    } cases[] = {
        {"", {}},
        {"AsterA", {0x1170}},
        {"0x1171,0x1171", {0x1171, 0x1171}},
        {" BoreaF , nonsense, 0x0000, 0xZZ, 0x6512", {0x1122, 0x6512}},
        {"CirraA,FILTERWHEEL", {0x129E, 0xBF10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        ASSERT_EQ(VirtualBus().configure(c.list), c.pids.size());
        auto cams = VirtualBus().cameras();
        for (size_t i = 0; i < cams.size(); ++i)
            EXPECT_EQ(cams[i]->productId(), c.pids[i]);
    }
    // Repeated driver-form entries get device numbers 0, 1, ...
    ASSERT_EQ(VirtualBus().configure("AsterA:kd,AsterA:kd,AsterA"), 3u);
    EXPECT_TRUE(platform::usb::UsbDriverDeviceExists("korvis-0-1170"));
    EXPECT_TRUE(platform::usb::UsbDriverDeviceExists("korvis-1-1170"));
    EXPECT_EQ(platform::usb::UsbListInterfacePaths().size(), 1u);
    VirtualBus().configure("");
}

TEST(VirtualCamera, SceneCarriesFrameNumberAndBalancedColour)
{
    const uint32_t w = 512, h = 64;
    std::vector<uint8_t> frame(w * h), a((w + 256) * 2), b((w + 256) * 2);
    const int32_t wb[3] = {512, 256, 384};
    for (uint32_t n : {0u, 1u, 77u, 0xDEADBEEFu}) {
        qv::virt::FillScene(frame.data(), w, h, 1, 8, 0, wb, n, a.data(), b.data());
        EXPECT_EQ(qv::virt::ReadSceneFrameNumber(frame.data(), w, h, 1), static_cast<int64_t>(n));
    }
    // The sensor reads out bottom-up: the marker (the top of the upright picture) fills the last
    // eight raw rows, and the first raw rows show the bars.
    qv::virt::FillScene(frame.data(), w, h, 1, 8, 0, wb, 0xFFFFFFFFu, a.data(), b.data());
    for (uint32_t y = 0; y < h; ++y) {
        const bool marker = y >= h - 8;
        EXPECT_EQ(std::count(frame.begin() + y * w, frame.begin() + y * w + 256, uint8_t{255}), marker ? 256 : 0)
            << "raw row " << y;
    }
    EXPECT_EQ(std::memcmp(frame.data(), frame.data() + 8 * w, 2 * w), 0);  // raw rows 0-1 are bars
    EXPECT_EQ(qv::virt::ReadSceneFrameNumber(frame.data(), w, 7, 1), -1);     // too short for a marker
    // Pattern 0 (G R / B G) at frame 0: the first bar (white) lies at x 0-31 of every bar row;
    // the mosaic phase is that of the raw row (raw row 8 is an even row).
    qv::virt::FillScene(frame.data(), w, h, 1, 8, 0, wb, 0, a.data(), b.data());
    const uint8_t* row8 = frame.data() + 8 * w;
    const uint8_t* row9 = frame.data() + 9 * w;
    EXPECT_EQ(row8[16], 200);            // green
    EXPECT_EQ(row8[17], 200 * 256 / 512);  // red, divided by its gain
    EXPECT_EQ(row9[16], 200 * 256 / 384);  // blue
    // The scene moves: frame 1 is shifted by 8 pixels.
    std::vector<uint8_t> next(w * h);
    qv::virt::FillScene(next.data(), w, h, 1, 8, 0, wb, 1, a.data(), b.data());
    EXPECT_EQ(std::memcmp(next.data() + 8 * w, frame.data() + 8 * w + 8, 64), 0);
    // 12-bit samples in 16-bit words, monochrome.
    std::vector<uint8_t> wide(w * h * 2);
    qv::virt::FillScene(wide.data(), w, h, 2, 12, 4, nullptr, 5, a.data(), b.data());
    EXPECT_EQ(qv::virt::ReadSceneFrameNumber(wide.data(), w, h, 2), 5);
    uint16_t s = 0;
    std::memcpy(&s, wide.data() + (8 * w + 230) * 2, 2);  // frame 5 moved the white bar to 216-247
    EXPECT_EQ(s, 200u << 4);
}

TEST(VirtualCamera, ExposureScalesTheSceneWithClippingAndNoise)
{
    const uint32_t w = 512, h = 64;
    std::vector<uint8_t> plain(w * h), a((w + 256) * 2), b((w + 256) * 2);
    qv::virt::FillScene(plain.data(), w, h, 1, 8, 4, nullptr, 3, a.data(), b.data());
    auto mean = [&](const std::vector<uint8_t>& f, uint32_t x0, uint32_t x1) {
        double s = 0;
        for (uint32_t y = 0; y < h - 8; ++y)
            for (uint32_t x = x0; x < x1; ++x)
                s += f[y * w + x];
        return s / ((h - 8) * (x1 - x0));
    };
    // Factor 1 without noise changes nothing; factor 0.5 halves; 4 clips the white bar at 255.
    for (double factor : {1.0, 0.5, 4.0}) {
        std::vector<uint8_t> f = plain;
        qv::virt::ExposeScene(f.data(), w, h, 1, 8, factor, false, 3);
        const double bar = std::min(255.0, plain[8 * w + 16] * factor);  // a bar sample
        EXPECT_NEAR(f[8 * w + 16], bar, 0.5) << factor;
        EXPECT_EQ(std::memcmp(f.data() + (h - 8) * w, plain.data() + (h - 8) * w, 8 * w), 0) << "marker kept";
    }
    // Noise: the mean stays, the samples spread, and the next frame's pattern differs.
    std::vector<uint8_t> n1 = plain, n2 = plain;
    qv::virt::ExposeScene(n1.data(), w, h, 1, 8, 1.0, true, 3);
    qv::virt::ExposeScene(n2.data(), w, h, 1, 8, 1.0, true, 4);
    EXPECT_NEAR(mean(n1, 0, w), mean(plain, 0, w), 0.2);
    EXPECT_NE(n1, n2);
    EXPECT_NE(n1, plain);
    EXPECT_EQ(qv::virt::ReadSceneFrameNumber(n1.data(), w, h, 1), 3);
    // 12-bit samples in 16-bit words clip at 4095.
    std::vector<uint8_t> wide(w * h * 2);
    qv::virt::FillScene(wide.data(), w, h, 2, 12, 4, nullptr, 0, a.data(), b.data());
    qv::virt::ExposeScene(wide.data(), w, h, 2, 12, 100.0, false, 0);
    uint16_t s = 0;
    std::memcpy(&s, wide.data() + (8 * w + 10) * 2, 2);
    EXPECT_EQ(s, 4095u);
}

TEST(VirtualCamera, ReadinessFollowsTheInjectedClock)
{
    platform::ManualClock clock;
    platform::usb::SetUsbClock(&clock);
    ASSERT_EQ(VirtualBus().configure("AsterA"), 1u);
    auto* cam = VirtualBus().camera(0);
    std::string id = cam->identifier();
    std::u16string wid(id.begin(), id.end());
    uint8_t res = 0;
    CSonyCmos usb(&res, 0x40000, 1, LibraryModel(cam), nullptr, wid.c_str(), 4, 0);
    ASSERT_EQ(usb.OpenInternalHandle(), S_OK);
    cam->setReadyDelayMs(2500);
    uint16_t v = 1;
    ASSERT_EQ(usb.readReg(0xFFFF, &v), S_OK);
    EXPECT_EQ(v, 0);  // not ready yet
    clock.sleepMs(2500);
    ASSERT_EQ(usb.readReg(0xFFFF, &v), S_OK);
    EXPECT_EQ(v, 0x287A);
    usb.CloseInternalHandle();
    VirtualBus().configure("");
    platform::usb::SetUsbClock(nullptr);
}

TEST(VirtualCamera, StreamFollowsStartAndStopRequests)
{
    ASSERT_EQ(VirtualBus().configure("AsterA"), 1u);
    auto* cam = VirtualBus().camera(0);
    std::string id = cam->identifier();
    std::u16string wid(id.begin(), id.end());
    uint8_t res = 0;
    CUsb usb(&res, 0x40000, 1, LibraryModel(cam), nullptr, wid.c_str(), 4, 0);
    // Old firmware: legacy init 3 starts the stream, 0 stops it.
    cam->setRevision(0x0010);
    ASSERT_EQ(usb.bOpenUSB(true, false), S_OK);
    EXPECT_FALSE(cam->streaming());
    EXPECT_EQ(usb.bLegacyInit(3), S_OK);
    EXPECT_TRUE(cam->streaming());
    EXPECT_EQ(usb.bLegacyInit(0), S_OK);
    EXPECT_FALSE(cam->streaming());
    EXPECT_EQ(usb.bIsBulkStop(), 1);
    usb.CloseInternalHandle();
    VirtualBus().configure("");
}

}  // namespace

namespace {

TEST(VirtualCamera, DeviceChangeNotices)
{
    int notices = 0;
    int token = platform::usb::AddUsbChangeListener([&] { ++notices; });
    ASSERT_EQ(VirtualBus().configure("AsterA,BoreaA"), 2u);
    EXPECT_EQ(notices, 1);
    auto* cam = VirtualBus().camera(1);
    cam->unplug();
    EXPECT_EQ(notices, 2);
    EXPECT_EQ(platform::usb::UsbListInterfacePaths().size(), 1u);  // gone from enumeration
    std::unique_ptr<platform::usb::IUsbDevice> dev;
    EXPECT_EQ(platform::usb::UsbOpen(cam->interfacePath(), dev), ERROR_FILE_NOT_FOUND);
    cam->unplug();
    EXPECT_EQ(notices, 2);  // once per camera
    VirtualBus().configure("");
    EXPECT_EQ(notices, 3);
    platform::usb::RemoveUsbChangeListener(token);
    VirtualBus().configure("AsterA");
    EXPECT_EQ(notices, 3);
    VirtualBus().configure("");
}

}  // namespace

namespace {

TEST(VirtualCamera, SampleDepthFollowsTheDepthRegister)
{
    ASSERT_EQ(VirtualBus().configure("AsterA"), 1u);
    auto* cam = VirtualBus().camera(0);
    std::string id = cam->identifier();
    std::u16string wid(id.begin(), id.end());
    uint8_t res = 0;
    CSonyCmos usb(&res, 0x40000, 1, LibraryModel(cam), nullptr, wid.c_str(), 4, 0);
    ASSERT_EQ(usb.bOpenUSB(true, false), S_OK);
    EXPECT_EQ(cam->frameLength(), 720u * 540u + 4u);
    ASSERT_EQ(usb.setReg0200(1), S_OK);
    EXPECT_EQ(cam->bytesPerSample(), 2u);
    EXPECT_EQ(cam->frameLength(), 720u * 540u * 2u + 4u);
    usb.status = S_OK;
    ASSERT_EQ(usb.VenReq(VenReqSetup{0, 0x8A, 0, 0, 0}, nullptr, 0, nullptr, true), S_OK);
    std::vector<uint8_t> frame(cam->frameLength());
    platform::Event stop(true, false);
    ASSERT_EQ(usb.UsbGrabFrame(frame.data(), &stop, 0x40000, cam->frameLength(), 1000), GRAB_FRAME);
    EXPECT_EQ(qv::virt::ReadSceneFrameNumber(frame.data(), 720, 540, 2), 0);
    uint16_t sample = 0;
    std::memcpy(&sample, frame.data() + (8 * 720 + 300) * 2, 2);
    EXPECT_LE(sample, 4095);  // 12-bit samples
    EXPECT_GT(sample, 255);
    // A window (region) written to 0xA200 / 0xA400 sets the frame size.
    ASSERT_EQ(usb.setReg0200(0), S_OK);
    ASSERT_EQ(usb.writeReg(0xA200, 320 / 4), S_OK);
    ASSERT_EQ(usb.writeReg(0xA400, 240), S_OK);
    EXPECT_EQ(cam->frameLength(), 320u * 240u + 4u);
    ASSERT_EQ(usb.UsbGrabFrame(frame.data(), &stop, 0x40000, cam->frameLength(), 1000), GRAB_FRAME);
    EXPECT_EQ(qv::virt::ReadSceneFrameNumber(frame.data(), 320, 240, 1), 1);
    usb.CloseUSB();
    usb.CloseInternalHandle();
    VirtualBus().configure("");
}

}  // namespace

#include <chrono>

namespace {

TEST(VirtualCamera, PacedFramesComeNoFasterThanTheFrameRate)
{
    ASSERT_EQ(VirtualBus().configure("AsterA", true), 1u);  // 300 frames a second
    auto* cam = VirtualBus().camera(0);
    std::string id = cam->identifier();
    std::u16string wid(id.begin(), id.end());
    uint8_t res = 0;
    CUsb usb(&res, 0x40000, 1, LibraryModel(cam), nullptr, wid.c_str(), 4, 0);
    ASSERT_EQ(usb.bOpenUSB(true, false), S_OK);
    usb.status = S_OK;
    ASSERT_EQ(usb.VenReq(VenReqSetup{0, 0x8A, 0, 0, 0}, nullptr, 0, nullptr, true), S_OK);
    std::vector<uint8_t> frame(cam->frameLength());
    platform::Event stop(true, false);
    auto start = std::chrono::steady_clock::now();
    for (uint32_t n = 0; n < 4; ++n) {
        ASSERT_EQ(usb.UsbGrabFrame(frame.data(), &stop, 0x40000, cam->frameLength(), 2000), GRAB_FRAME);
        EXPECT_EQ(qv::virt::ReadSceneFrameNumber(frame.data(), 720, 540, 1), n);
    }
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::microseconds(3 * 3333));  // three frame periods at least
    usb.CloseUSB();
    usb.CloseInternalHandle();
    VirtualBus().configure("");
}

}  // namespace

namespace {

TEST(VirtualCamera, ReadinessAnswersOfTheModelFamilies)
{
    platform::ManualClock clock;
    platform::usb::SetUsbClock(&clock);
    ASSERT_EQ(VirtualBus().configure("ElvanCV4,CirraA,FennaAV2,BoreaCV2"), 4u);
    std::vector<std::unique_ptr<CSonyCmos>> devs;
    for (size_t i = 0; i < 4; ++i) {
        std::string id = VirtualBus().camera(i)->identifier();
        std::u16string wid(id.begin(), id.end());
        static uint8_t res = 0;
        devs.push_back(std::make_unique<CSonyCmos>(&res, 0x80000, 1, LibraryModel(VirtualBus().camera(i)), nullptr,
                                                   wid.c_str(), 4, 0));
        ASSERT_EQ(devs.back()->OpenInternalHandle(), S_OK);
    }
    uint16_t v = 0;
    // The 2630 bridge's sensor answers 0x04 0x57 at index 0.
    uint8_t three[3] = {};
    uint32_t got = 0;
    ASSERT_EQ(devs[0]->VenReq(VenReqSetup{1, 0x0A, 0, 0, 0}, three, 3, &got, true), S_OK);
    EXPECT_EQ(three[0], 0x04);
    EXPECT_EQ(three[1], 0x57);
    // CirraA: FPGA status 0x22 0x5A with status byte 8.
    ASSERT_EQ(devs[1]->bReadFPGA(0xFFFF, &v), S_OK);
    EXPECT_EQ(v, 0x225A);
    // Fenna: identity 0x1200 at 0xFF00 and 0x1201 at 0xFF40; the handshake (FennaAV2:
    // request 0x7000) reads 3 once requested.
    ASSERT_EQ(devs[2]->readReg(0xFF00, &v), S_OK);
    EXPECT_EQ(v, 0x1200);
    ASSERT_EQ(devs[2]->readReg(0xFF40, &v), S_OK);
    EXPECT_EQ(v, 0x1201);
    ASSERT_EQ(devs[2]->readReg(0x7E00, &v), S_OK);
    EXPECT_EQ(v, 0);
    ASSERT_EQ(devs[2]->writeReg(0x7000, 1), S_OK);
    ASSERT_EQ(devs[2]->readReg(0x7E00, &v), S_OK);
    EXPECT_EQ(v, 3);
    // Borea: the identity word and an FPGA version inside the trailer window.
    ASSERT_EQ(devs[3]->readReg(0xFFFF, &v), S_OK);
    EXPECT_EQ(v, 0x264A);
    ASSERT_EQ(devs[3]->readReg(0xFEFF, &v), S_OK);
    EXPECT_GE(v, 512);
    EXPECT_EQ(VirtualBus().camera(3)->trailerLength(), 60u);
    // Firmware level for the models' stream open.
    uint8_t level = 0;
    ASSERT_EQ(devs[3]->VenReq(VenReqSetup{1, 0x10, 0, 0, 0}, &level, 1, &got, true), S_OK);
    EXPECT_EQ(level, 60);
    devs.clear();
    VirtualBus().configure("");
    platform::usb::SetUsbClock(nullptr);
}

}  // namespace
