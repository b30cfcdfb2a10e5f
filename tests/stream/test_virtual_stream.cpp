// Streaming from an emulated AsterA camera (QUENDELVIS_VIRTUAL=AsterA) through the whole camera
// object: pulled frames carry the virtual scene, an unplug ends the stream with
// EVENT_DISCONNECTED, many opens and closes leave nothing behind, and every demosaic method
// streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/usb/usb_clock.h"
#include "sdk/camera/enumerate.h"
#include "sdk/device/model.h"
#include "stream_fixture.h"
#include "virtual/virtual_usb.h"

using namespace streamtest;

namespace {

class VirtualStream : public ::testing::Test {
protected:
    void SetUp() override { ModelTableInit(); }
};

// The frame number in the marker of a packed bottom-up 24-bit frame: the scene's top rows are
// its last rows, the cells' middle is the fifth row from the end. -1 when a cell is neither
// black nor white.
int64_t MarkerNumber(const std::vector<uint8_t>& frame, uint32_t width, uint32_t height)
{
    const uint8_t* row = frame.data() + size_t{height - 5} * width * 3;
    uint32_t n = 0;
    for (uint32_t bit = 0; bit < 32; ++bit) {
        const uint8_t* p = row + (bit * 8 + 4) * 3;
        const int lo = std::min({p[0], p[1], p[2]}), hi = std::max({p[0], p[1], p[2]});
        if (hi - lo > 60 || (lo > 60 && hi < 190))
            return -1;
        if (lo >= 190)
            n |= 1u << bit;
    }
    return n;
}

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
    std::vector<int64_t> numbers;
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
        numbers.push_back(MarkerNumber(frame, info.width, info.height));
    }
    ASSERT_EQ(pulled, 3);
    EXPECT_EQ(info.width, 720u);
    EXPECT_EQ(info.height, 540u);
    EXPECT_NE(frame, first);  // the scene moves from frame to frame
    // The frames are bottom-up: the marker (the top of the picture) is in the last rows, and it
    // counts up.
    ASSERT_EQ(numbers.size(), 3u);
    EXPECT_GE(numbers[0], 0);
    EXPECT_GT(numbers[1], numbers[0]);
    EXPECT_GT(numbers[2], numbers[1]);
    int coloured = 0;
    for (uint32_t x = 0; x < 256; ++x) {
        const uint8_t* p = frame.data() + size_t{info.height - 3} * info.width * 3 + x * 3;
        coloured += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 60;
    }
    EXPECT_LT(coloured, 40) << "the marker is not in the last rows";
    EXPECT_LT(elapsedMs([&] { EXPECT_EQ(h->Stop(), S_OK); }), 2000);
    EXPECT_EQ(h->Close(), S_OK);
}

// Pulls frames, as a caller does on its image events, until the event comes (at most 10 s).
static bool PullUntil(IKorvis* h, EventLog& log, unsigned code)
{
    std::vector<uint8_t> frame(size_t{720} * 540 * 3);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!log.waitFor(code, 1, 20)) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        FrameInfoV3 info{};
        h->PullImageV3(frame.data(), 24, -1, &info);
    }
    return true;
}

// The camera's own count of grabbed frames.
static unsigned Grabbed(IKorvis* h)
{
    unsigned frames = 0, ms = 0, total = 0;
    EXPECT_EQ(h->get_FrameRate(&frames, &ms, &total), S_OK);
    return total;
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
    EXPECT_TRUE(PullUntil(h, log, EVENT_DISCONNECTED));
    EXPECT_EQ(log.count(EVENT_ERROR), 0u);
    EXPECT_LT(elapsedMs([&] { EXPECT_EQ(h->Stop(), S_OK); }), 2000);
    EXPECT_LT(elapsedMs([&] { h->Close(); }), 2000);
    // Bring the camera back for the tests that follow.
    qv::virt::VirtualBus().configure("AsterA");
}

TEST_F(VirtualStream, UnplugOfAStreamNobodyPullsIsReportedAtTheNextPull)
{
    // A caller that stops pulling holds the stream: its processed frames fill the back buffers,
    // the raw ones the ready list, and the device is not read until frames are pulled again. An
    // unplug meanwhile is not lost: the first read after the next pull reports it.
    EventLog log;
    IKorvis* h = OpenCamera(nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(SUCCEEDED(startPull(h, log)));
    ASSERT_TRUE(log.waitFor(EVENT_IMAGE));
    unsigned grabbed = Grabbed(h);
    for (int i = 0; i < 100; ++i) {  // held once the count stands still for half a second
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const unsigned now = Grabbed(h);
        if (now == grabbed)
            break;
        grabbed = now;
    }
    ASSERT_EQ(Grabbed(h), grabbed) << "the stream was not held";
    qv::virt::VirtualCamera* cam = qv::virt::VirtualBus().camera(0);
    ASSERT_NE(cam, nullptr);
    cam->unplug();
    EXPECT_TRUE(PullUntil(h, log, EVENT_DISCONNECTED));
    EXPECT_EQ(log.count(EVENT_ERROR), 0u);
    EXPECT_EQ(h->Stop(), S_OK);
    h->Close();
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

// The grey, flip and negative setters run on the caller's thread while the frame thread reads
// their settings (ThreadSanitizer builds check that no access races); the frames that follow
// the last change show it.
TEST_F(VirtualStream, ColourAndFlipSettersBesideTheFrameThread)
{
    EventLog log;
    IKorvis* h = OpenCamera(nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(SUCCEEDED(startPull(h, log)));
    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (int i = 0; !done; ++i) {
            int value = 0;
            h->put_Chrome(i & 1);
            h->put_HFlip((i >> 1) & 1);
            h->put_VFlip((i >> 2) & 1);
            h->put_Negative((i >> 3) & 1);
            h->get_Chrome(&value);
            h->get_HFlip(&value);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::vector<uint8_t> frame;
    FrameInfoV3 info{};
    auto pullOne = [&] {
        for (int i = 0; i < 500; ++i) {
            if (h->PullImageV3(nullptr, 24, 0, &info) == S_OK) {
                frame.assign(size_t{info.width} * 3 * info.height, 0);
                return h->PullImageV3(frame.data(), 24, -1, &info) == S_OK;
            }
            log.waitFor(EVENT_IMAGE, log.count(EVENT_IMAGE) + 1, 2000);
        }
        return false;
    };
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(pullOne()) << i;
    done = true;
    setter.join();
    ASSERT_EQ(h->put_Negative(0), S_OK);
    ASSERT_EQ(h->put_Chrome(1), S_OK);
    // The queue is emptied first: a full queue raises no event for the frames it cannot take
    // (on a busy machine it fills before the count is read). The second frame queued after the
    // flush was begun after the change.
    h->Flush();
    const size_t seen = log.count(EVENT_IMAGE);
    ASSERT_TRUE(log.waitFor(EVENT_IMAGE, seen + 2));
    ASSERT_TRUE(pullOne());
    ASSERT_TRUE(pullOne());
    size_t coloured = 0;
    for (size_t p = 0; p + 2 < frame.size(); p += 3)
        coloured += frame[p] != frame[p + 1] || frame[p + 1] != frame[p + 2];
    EXPECT_EQ(coloured, 0u) << "grey frames once grey rendering is on";
    EXPECT_EQ(h->Stop(), S_OK);
    EXPECT_EQ(h->Close(), S_OK);
}

// Each demosaic method streams (0 bilinear, 1 gradient-based, 2 edge-directed, 3 AHD, 4 the
// kit's bilinear conversion): the frames carry the moving scene with its marker readable.
TEST_F(VirtualStream, StreamsWithEachDemosaicMethod)
{
    for (int method = 0; method <= 4; ++method) {
        SCOPED_TRACE(::testing::Message() << "method " << method);
        EventLog log;
        IKorvis* h = OpenCamera(nullptr);
        ASSERT_NE(h, nullptr);
        ASSERT_TRUE(SUCCEEDED(h->put_Option(OPTION_DEMOSAIC_VIDEO, method)));
        int stored = -1;
        ASSERT_EQ(h->get_Option(OPTION_DEMOSAIC_VIDEO, &stored), S_OK);
        EXPECT_EQ(stored, method);
        ASSERT_TRUE(SUCCEEDED(startPull(h, log)));
        std::vector<uint8_t> frame;
        FrameInfoV3 info{};
        std::vector<int64_t> numbers;
        for (int i = 0; i < 500 && numbers.size() < 2; ++i) {
            if (h->PullImageV3(nullptr, 24, 0, &info) != S_OK) {
                log.waitFor(EVENT_IMAGE, log.count(EVENT_IMAGE) + 1, 2000);
                continue;
            }
            frame.assign(size_t{info.width} * 3 * info.height, 0);
            ASSERT_EQ(h->PullImageV3(frame.data(), 24, -1, &info), S_OK);
            numbers.push_back(MarkerNumber(frame, info.width, info.height));
        }
        ASSERT_EQ(numbers.size(), 2u);
        EXPECT_GE(numbers[0], 0);
        EXPECT_GT(numbers[1], numbers[0]);
        EXPECT_EQ(h->Stop(), S_OK);
        EXPECT_EQ(h->Close(), S_OK);
    }
}
