// Trigger modes of the emulated cameras: the CirraA camera object in software-trigger mode sends
// exactly the frames each trigger asks for and runs free again in video mode; on the FennaAV2
// device, which has IO lines, an edge on the input line chosen as trigger source starts the
// burst the IO registers ask for.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/usb/usb_clock.h"
#include "sdk/camera/enumerate.h"
#include "sdk/device/cusb.h"
#include "sdk/device/model.h"
#include "stream_fixture.h"
#include "tests/virtual/library_model.h"
#include "virtual/virtual_usb.h"

using namespace streamtest;
using qv::virt::VirtualBus;

namespace {

// Long enough for a free-running unpaced camera to have sent many frames.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }

TEST(VirtualTrigger, SoftwareTriggerSendsOneFramePerUnitAndVideoModeRunsFree)
{
    ModelTableInit();
    platform::ManualClock clock;  // the model's start pauses pass at once
    platform::usb::SetUsbClock(&clock);
    ASSERT_EQ(VirtualBus().configure("CirraA"), 1u);
    IKorvis* h = OpenCamera(nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->put_Option(OPTION_TRIGGER, 2), E_NOTIMPL);  // no external trigger on this model
    ASSERT_EQ(h->put_Option(OPTION_TRIGGER, 1), S_OK);
    EventLog log;
    ASSERT_TRUE(SUCCEEDED(h->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &EventLog::callback, &log,
                                   nullptr, 0, 0)));
    auto* cam = VirtualBus().camera(0);
    EXPECT_TRUE(cam->triggerMode());
    // Frames pulled so far; waits for `n` in all, then a little longer for any extra one.
    std::vector<uint8_t> frame;
    FrameInfoV3 info{};
    size_t pulled = 0;
    auto pullUntil = [&](size_t n) {
        for (int i = 0; i < 200 && pulled < n; ++i) {
            if (h->PullImageV3(nullptr, 24, 0, &info) != S_OK) {
                log.waitFor(EVENT_IMAGE, log.count(EVENT_IMAGE) + 1, 100);
                continue;
            }
            frame.resize(size_t{info.width} * 3 * info.height);
            if (h->PullImageV3(frame.data(), 24, -1, &info) == S_OK)
                ++pulled;
        }
        settle();
        while (h->PullImageV3(nullptr, 24, 0, &info) == S_OK) {
            frame.resize(size_t{info.width} * 3 * info.height);
            if (h->PullImageV3(frame.data(), 24, -1, &info) != S_OK)
                break;
            ++pulled;
        }
        return pulled;
    };
    EXPECT_EQ(pullUntil(0), 0u) << "a frame without a trigger";
    ASSERT_EQ(h->Trigger(1), S_OK);
    EXPECT_EQ(pullUntil(1), 1u);
    ASSERT_EQ(h->Trigger(3), S_OK);
    EXPECT_EQ(pullUntil(4), 4u);
    // Back in video mode the camera streams on its own.
    ASSERT_EQ(h->put_Option(OPTION_TRIGGER, 0), S_OK);
    EXPECT_FALSE(cam->triggerMode());
    EXPECT_GE(pullUntil(10), 10u);
    EXPECT_EQ(h->Trigger(1), E_UNEXPECTED);
    EXPECT_EQ(h->Stop(), S_OK);
    EXPECT_EQ(h->Close(), S_OK);
    platform::usb::SetUsbClock(nullptr);
    VirtualBus().configure("");
}

TEST(VirtualTrigger, InputLineStartsTheBurstOfTheChosenSource)
{
    ModelTableInit();
    ASSERT_EQ(VirtualBus().configure("FennaAV2"), 1u);
    auto* cam = VirtualBus().camera(0);
    const std::string id = cam->identifier();
    const std::u16string wid(id.begin(), id.end());
    uint8_t res = 0;
    CUsb usb(&res, 0x80000, 1, LibraryModel(cam), nullptr, wid.c_str(), 4, 0);
    ASSERT_EQ(usb.bOpenUSB(true, false), S_OK);
    usb.status = S_OK;
    ASSERT_EQ(usb.VenReq(VenReqSetup{0, 0x8A, 0, 0, 0}, nullptr, 0, nullptr, true), S_OK);
    std::vector<uint8_t> frame(cam->frameLength());
    platform::Event stop(true, false);
    auto grab = [&](uint32_t timeoutMs) {
        return usb.UsbGrabFrame(frame.data(), &stop, 0x80000, cam->frameLength(), timeoutMs) == GRAB_FRAME;
    };
    ASSERT_TRUE(grab(2000)) << "free running at first";

    // Armed for external trigger: no frame until the line fires; GPIO 0 is the source and a
    // trigger asks for two frames.
    cam->setTriggerMode(true);
    ASSERT_EQ(usb.writeReg(0xEC01, 1), S_OK);
    ASSERT_EQ(usb.writeReg(0xEC03, 2), S_OK);
    EXPECT_FALSE(grab(100));
    EXPECT_FALSE(cam->fireInputLine(0)) << "not the chosen source";
    EXPECT_FALSE(grab(100));
    ASSERT_TRUE(cam->fireInputLine(1));
    EXPECT_TRUE(grab(2000));
    EXPECT_TRUE(grab(2000));
    EXPECT_FALSE(grab(100));
    // Without a count the edge starts one frame.
    ASSERT_EQ(usb.writeReg(0xEC03, 0), S_OK);
    ASSERT_TRUE(cam->fireInputLine(1));
    EXPECT_TRUE(grab(2000));
    EXPECT_FALSE(grab(100));

    // Free running again: the line does nothing.
    cam->setTriggerMode(false);
    EXPECT_FALSE(cam->fireInputLine(1));
    EXPECT_TRUE(grab(2000));
    usb.CloseUSB();
    usb.CloseInternalHandle();
    VirtualBus().configure("");
}

}  // namespace
