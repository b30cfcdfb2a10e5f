// USB faults as real cables and machines bring them, through the whole camera object over an
// emulated AsterA: a stream that meets a stall and an I/O error every 100 frames goes on without
// an end event, a camera taken away ends it with EVENT_DISCONNECTED at once, and a device this
// user may not open says "access denied" (not "busy") and how to get access.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/usb/usb_backend.h"
#include "sdk/camera/enumerate.h"
#include "sdk/camera/ikorvis.h"
#include "sdk/core/log.h"
#include "sdk/device/model.h"
#include "tests/device/stderr_capture.h"
#include "virtual/virtual_usb.h"

using qv::virt::Fault;
using qv::virt::FaultKind;
using qv::virt::VirtualBus;
using qv::virt::VirtualCamera;

namespace {

struct Stream {
    std::mutex mu;
    std::condition_variable cv;
    int frames = 0;
    std::vector<unsigned> events;

    static void onFrame(const void* data, const FrameInfoV3*, BOOL, void* ctx)
    {
        auto* self = static_cast<Stream*>(ctx);
        if (!data)
            return;  // the end of the stream
        std::lock_guard<std::mutex> g(self->mu);
        ++self->frames;
        self->cv.notify_all();
    }
    static void onEvent(unsigned code, void* ctx)
    {
        auto* self = static_cast<Stream*>(ctx);
        std::lock_guard<std::mutex> g(self->mu);
        self->events.push_back(code);
        self->cv.notify_all();
    }
    size_t count(unsigned code)
    {
        std::lock_guard<std::mutex> g(mu);
        return static_cast<size_t>(std::count(events.begin(), events.end(), code));
    }
    // Generous limits: only a broken stream runs into them.
    bool waitFrames(int n, int ms)
    {
        std::unique_lock<std::mutex> g(mu);
        return cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return frames >= n; });
    }
    bool waitEvent(unsigned code, int ms)
    {
        std::unique_lock<std::mutex> g(mu);
        return cv.wait_for(g, std::chrono::milliseconds(ms),
                           [&] { return std::count(events.begin(), events.end(), code) > 0; });
    }
};

class UsbFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        ModelTableInit();
        ASSERT_EQ(VirtualBus().configure("AsterA"), 1u);  // unpaced: frames as fast as they are read
        cam_ = VirtualBus().camera(0);
    }
    void TearDown() override { VirtualBus().configure(""); }

    HRESULT start(IKorvis* h, Stream& s)
    {
        return h->Start(nullptr, nullptr, &Stream::onFrame, nullptr, nullptr, &s, &Stream::onEvent, &s, nullptr, 0, 0);
    }

    VirtualCamera* cam_ = nullptr;
};

TEST_F(UsbFaults, StreamGoesOnThroughStallsAndIoErrorsAndEndsWhenTheCameraLeaves)
{
    IKorvis* h = OpenCamera(nullptr);
    ASSERT_NE(h, nullptr);
    Stream s;
    ASSERT_TRUE(SUCCEEDED(start(h, s)));
    cam_->injectFault(Fault{FaultKind::Stall, 0, 1, 100});
    cam_->injectFault(Fault{FaultKind::IoError, 0, 0, 100});
    // 1000 frames take a few seconds on an idle machine; the limit is for a loaded one.
    EXPECT_TRUE(s.waitFrames(1000, 120000));
    EXPECT_GE(cam_->faultsApplied(), 18u);
    EXPECT_EQ(s.count(EVENT_DISCONNECTED), 0u);
    EXPECT_EQ(s.count(EVENT_ERROR), 0u);

    // Taken away while streaming: the reads in flight fail with "no device" and the stream ends
    // at once, well within the frame read's time-out (3 s above the longest exposure).
    cam_->clearFaults();
    const auto before = std::chrono::steady_clock::now();
    cam_->unplug();
    ASSERT_TRUE(s.waitEvent(EVENT_DISCONNECTED, 3000));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(3000));
    EXPECT_EQ(s.count(EVENT_ERROR), 0u);
    EXPECT_EQ(h->Stop(), S_OK);
    h->Close();
}

TEST_F(UsbFaults, AccessDeniedIsNotBusyAndSaysWhatToDo)
{
    cam_->setOpenError(ERROR_ACCESS_DENIED);  // the platform layer's answer to a user without rights
    const uint32_t saved = PrivateFlags.load();
    std::string log;
    IKorvis* h = nullptr;
    {
        StderrCapture capture;
        PrivateFlags.store(FLAG_LOG_ERROR);
        h = OpenCamera(nullptr);
        PrivateFlags.store(saved);
        log = capture.text();
    }
    ASSERT_NE(h, nullptr);  // the handle exists; its device did not open
    int status = 0;
    EXPECT_EQ(h->get_Option(OPTION_DEVICE_STATUS, &status), S_OK);
    EXPECT_EQ(status, E_ACCESSDENIED);
    Stream s;
    EXPECT_EQ(start(h, s), E_ACCESSDENIED);
    h->Close();
    EXPECT_NE(log.find("access denied"), std::string::npos) << log;
    EXPECT_NE(log.find("udev rules"), std::string::npos) << log;
    EXPECT_NE(log.find("plugdev"), std::string::npos) << log;

    // A camera another handle holds is busy, and says nothing about rights.
    cam_->setOpenError(0);
    IKorvis* first = OpenCamera(nullptr);
    ASSERT_NE(first, nullptr);
    IKorvis* second = OpenCamera(nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->get_Option(OPTION_DEVICE_STATUS, &status), S_OK);
    EXPECT_EQ(status, HR_BUSY);
    second->Close();
    first->Close();
}

}  // namespace
