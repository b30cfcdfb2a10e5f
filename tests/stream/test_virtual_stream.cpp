// Streaming from an emulated AsterA camera (QUENDELVIS_VIRTUAL=AsterA) through the whole camera
// object: pulled frames carry the virtual scene, an unplug ends the stream with
// EVENT_DISCONNECTED, and many opens and closes leave nothing behind.
#include <gtest/gtest.h>

#include <thread>

#include "platform/clock.h"
#include "platform/usb/usb_clock.h"
#include "sdk/api/enumerate.h"
#include "sdk/device/model.h"
#include "stream_fixture.h"
#include "virtual/virtual_usb.h"

using namespace streamtest;

namespace {

class VirtualStream : public ::testing::Test {
protected:
    void SetUp() override { ModelTableInit(); }
};

HRESULT startPull(IKorvis* h, EventLog& log)
{
    return h->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &EventLog::callback, &log, nullptr, 0, 0);
}

}  // namespace

TEST_F(VirtualStream, PulledFramesShowTheMovingScene)
{
    EventLog log;
    IKorvis* h = OpenCamera(nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(SUCCEEDED(startPull(h, log)));
    std::vector<uint8_t> first, frame;
    FrameInfoV3 info{};
    int pulled = 0;
    for (int i = 0; i < 500 && pulled < 3; ++i) {
        if (h->PullImageV3(nullptr, 24, 0, &info) != S_OK) {
            log.waitFor(EVENT_IMAGE, log.count(EVENT_IMAGE) + 1, 2000);
            continue;
        }
        frame.assign(size_t{info.width} * 3 * info.height, 0);
        ASSERT_EQ(h->PullImageV3(frame.data(), 24, -1, &info), S_OK);
        if (pulled++ == 0)
            first = frame;
    }
    ASSERT_EQ(pulled, 3);
    EXPECT_EQ(info.width, 720u);
    EXPECT_EQ(info.height, 540u);
    EXPECT_NE(frame, first);  // the scene moves from frame to frame
    EXPECT_LT(elapsedMs([&] { EXPECT_EQ(h->Stop(), S_OK); }), 2000);
    EXPECT_EQ(h->Close(), S_OK);
}

TEST_F(VirtualStream, UnplugWhileStreamingEndsWithDisconnected)
{
    EventLog log;
    IKorvis* h = OpenCamera(nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(SUCCEEDED(startPull(h, log)));
    ASSERT_TRUE(log.waitFor(EVENT_IMAGE));
    qv::virt::VirtualCamera* cam = qv::virt::VirtualBus().camera(0);
    ASSERT_NE(cam, nullptr);
    cam->unplug();
    EXPECT_TRUE(log.waitFor(EVENT_DISCONNECTED));
    EXPECT_EQ(log.count(EVENT_ERROR), 0u);
    EXPECT_LT(elapsedMs([&] { EXPECT_EQ(h->Stop(), S_OK); }), 2000);
    EXPECT_LT(elapsedMs([&] { h->Close(); }), 2000);
    // Bring the camera back for the tests that follow.
    qv::virt::VirtualBus().configure("AsterA");
}

TEST_F(VirtualStream, ManyOpenCloseCycles)
{
    // The device's readiness polls sleep on the USB clock: a manual one keeps the cycles fast.
    platform::ManualClock clock;
    platform::usb::SetUsbClock(&clock);
    for (int i = 0; i < 200; ++i) {
        IKorvis* h = OpenCamera(nullptr);
        ASSERT_NE(h, nullptr) << i;
        if (i % 40 == 0) {
            EventLog log;
            ASSERT_TRUE(SUCCEEDED(startPull(h, log))) << i;
            ASSERT_TRUE(log.waitFor(EVENT_IMAGE)) << i;
            ASSERT_EQ(h->Stop(), S_OK) << i;  // before the event log goes
        }
        ASSERT_EQ(h->Close(), S_OK) << i;
    }
    platform::usb::SetUsbClock(nullptr);
}

TEST_F(VirtualStream, RestartsAfterStop)
{
    IKorvis* h = OpenCamera(nullptr);
    ASSERT_NE(h, nullptr);
    for (int i = 0; i < 20; ++i) {
        EventLog log;
        ASSERT_TRUE(SUCCEEDED(startPull(h, log))) << i;
        ASSERT_TRUE(log.waitFor(EVENT_IMAGE)) << i;
        ASSERT_EQ(h->Stop(), S_OK) << i;
    }
    EXPECT_EQ(h->Close(), S_OK);
}
