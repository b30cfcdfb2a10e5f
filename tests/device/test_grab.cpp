// The frame reader (UsbGrabFrame) against the virtual cameras: whole frames, zero-length
// reads, the 2630 block kinds, rejected blocks and retries, a camera that falls silent, the
// transfer failures of real cables (stall, overflow, time-out, I/O error) that the reader
// recovers from, unplugging (announced, mid-transfer, silent), the error budget and the stop
// event.
#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/usb/usb_clock.h"
#include "sdk/core/log.h"
#include "tests/device/stderr_capture.h"
#include "sdk/device/cusb.h"
#include "sdk/device/model_params.h"
#include "tests/virtual/library_model.h"
#include "virtual/virtual_usb.h"

using qv::virt::Fault;
using qv::virt::FaultKind;
using qv::virt::VirtualBus;
using qv::virt::VirtualCamera;

namespace {

std::u16string wide(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

class Grab : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::usb::SetUsbClock(&clock_);
        ASSERT_EQ(VirtualBus().configure("AsterA,ElvanCV4,AsterA:kd"), 3u);
    }
    void TearDown() override
    {
        usb_.reset();
        platform::usb::SetUsbBackendsForTest({});
        VirtualBus().configure("");
        platform::usb::SetUsbClock(nullptr);
        g_UsbSlowGrab = 0xFFFFFFFFu;
    }
    // Opens camera i with its model's transfer geometry and starts its stream.
    CUsb& open(size_t i)
    {
        cam_ = VirtualBus().camera(i);
        const UsbModelParams* p = FindUsbModelParams(cam_->model()->code);
        std::u16string id = wide(cam_->identifier());
        if (p->bridge2630)
            usb_ = std::make_unique<C2630>(&res_, p->transferSize, p->frameEndpoint, LibraryModel(cam_), nullptr, id.c_str(),
                                           p->transferCount, 1);
        else
            usb_ = std::make_unique<CUsb>(&res_, p->transferSize, p->frameEndpoint, LibraryModel(cam_), nullptr, id.c_str(),
                                          p->transferCount, 0);
        EXPECT_EQ(usb_->bOpenUSB(true, false), S_OK);
        usb_->status = S_OK;
        EXPECT_EQ(usb_->VenReq(VenReqSetup{0, 0x8A, 0, 0, 0}, nullptr, 0, nullptr, true), S_OK);
        frame_.assign(cam_->frameLength() + 64, 0xEE);
        return *usb_;
    }
    int grab(uint32_t transfer = 0, uint32_t timeout = 200)
    {
        uint32_t t = transfer ? transfer : usb_->transferSize();
        return usb_->UsbGrabFrame(frame_.data(), &stop_, t, cam_->frameLength(), timeout);
    }
    // The frame number of the frame in frame_, checked against its trailer where it has one.
    int64_t frameNumber()
    {
        int64_t n = qv::virt::ReadSceneFrameNumber(frame_.data(), cam_->width(), cam_->height(), cam_->bytesPerSample());
        if (cam_->trailerLength() >= 4) {
            uint32_t trailer = 0;
            std::memcpy(&trailer, frame_.data() + cam_->frameLength() - 4, 4);
            EXPECT_EQ(n, static_cast<int64_t>(trailer));
        }
        return n;
    }
    // The frame in frame_ equals the scene's frame n.
    bool sceneMatches(uint32_t n)
    {
        uint32_t w = cam_->width(), h = cam_->height(), bps = cam_->bytesPerSample();
        std::vector<uint8_t> ref(static_cast<size_t>(w) * h * bps);
        std::vector<uint8_t> a((w + 256) * 2), b((w + 256) * 2);
        uint8_t bayer = cam_->model()->bayerCode;
        qv::virt::FillScene(ref.data(), w, h, bps, bps == 1 ? 8 : 12, bayer, cam_->model()->wbgain, n, a.data(), b.data());
        return std::memcmp(ref.data(), frame_.data(), ref.size()) == 0;
    }

    platform::ManualClock clock_;
    platform::Event stop_{true, false};
    uint8_t res_ = 0;
    VirtualCamera* cam_ = nullptr;
    std::unique_ptr<CUsb> usb_;
    std::vector<uint8_t> frame_;
};

TEST_F(Grab, WholeFramesInOrder)
{
    CUsb& usb = open(0);
    ASSERT_EQ(cam_->frameLength(), 720u * 540u + 4u);
    for (uint32_t n = 0; n < 3; ++n) {
        ASSERT_EQ(grab(), GRAB_FRAME);
        EXPECT_EQ(frameNumber(), n);
        EXPECT_TRUE(sceneMatches(n));
        EXPECT_EQ(frame_[cam_->frameLength()], 0xEE);  // nothing written past the frame
    }
    EXPECT_EQ(usb.transfersWithData(), 6u);  // 0x40000 and the short rest, per frame
    EXPECT_EQ(usb.rejected(), 0u);
    EXPECT_EQ(usb.errorBudget(), 5);
}

TEST_F(Grab, ExactMultipleEndsWithZeroLengthRead)
{
    CUsb& usb = open(0);
    const uint32_t half = cam_->frameLength() / 2;  // frame = 2 blocks: three reads, the last empty
    ASSERT_EQ(cam_->frameLength() % 2, 0u);
    ASSERT_EQ(grab(half), GRAB_FRAME);
    EXPECT_EQ(frameNumber(), 0);
    EXPECT_EQ(usb.transfersWithData(), 3u);
    ASSERT_EQ(grab(half), GRAB_FRAME);
    EXPECT_EQ(frameNumber(), 1);
}

TEST_F(Grab, FullBlockInPlaceOfZeroLengthIsRejectedThenRealigns)
{
    CUsb& usb = open(0);
    const uint32_t half = cam_->frameLength() / 2;
    cam_->injectFault(Fault{FaultKind::Long, 0, 2});  // the next frame starts where the empty read belongs
    uint32_t saved = PrivateFlags.load();
    std::string log;
    {
        StderrCapture capture;
        PrivateFlags.store(FLAG_LOG_ERROR);
        EXPECT_EQ(grab(half), GRAB_NONE);  // rejected, one retry, rejected again: give up
        PrivateFlags.store(saved);
        log = capture.text();
    }
    EXPECT_NE(log.find("UsbGrabFrame: retry = 1"), std::string::npos) << log;
    EXPECT_NE(log.find("UsbGrabFrame: retry give up, 1 >= 1"), std::string::npos) << log;
    EXPECT_NE(log.find("OnGrabPacket: bad, nReaded = 2, nLength = 0, nReturn = "), std::string::npos) << log;
    EXPECT_EQ(usb.retries(), 1u);
    EXPECT_EQ(usb.rejected(), 2u);
    int result = GRAB_NONE;
    for (int i = 0; i < 3 && result != GRAB_FRAME; ++i)
        result = grab(half);
    ASSERT_EQ(result, GRAB_FRAME);
    int64_t n = frameNumber();
    EXPECT_GT(n, 0);
    EXPECT_TRUE(sceneMatches(static_cast<uint32_t>(n)));
}

TEST_F(Grab, ShortBlockIsRejectedAndRetried)
{
    CUsb& usb = open(0);
    cam_->injectFault(Fault{FaultKind::Short, 100, 0});
    int first = grab();
    EXPECT_NE(first, GRAB_FRAME);
    EXPECT_GE(usb.rejected(), 1u);
    EXPECT_GE(usb.retries(), 1u);
    int result = first;
    for (int i = 0; i < 4 && result != GRAB_FRAME; ++i)
        result = grab();
    ASSERT_EQ(result, GRAB_FRAME);
    int64_t n = frameNumber();
    ASSERT_GE(n, 0);
    EXPECT_TRUE(sceneMatches(static_cast<uint32_t>(n)));
    CamStat s;
    usb.stat(&s);
    EXPECT_EQ(s.counter[4], usb.retries());
    EXPECT_EQ(s.counter[5], usb.rejected());
    usb.CloseUSB();
    usb.stat(&s);
    EXPECT_EQ(s.counter[4], 0u);
    EXPECT_EQ(s.counter[5], 0u);
}

// 2630 bridge: the block kinds by the frame's remainder.
TEST_F(Grab, Bridge2630Kinds)
{
    C2630& bridge = static_cast<C2630&>(open(1));
    ASSERT_EQ(bridge.Set2630Format(1024, 512), S_OK);
    frame_.assign(cam_->frameLength() + 64, 0xEE);
    const uint32_t F = cam_->frameLength();
    ASSERT_EQ(F, 1024u * 512u);  // no trailer behind the bridge
    struct Case {
        uint32_t transfer;
        uint32_t kind;
        uint32_t blocks;  // reads of one frame
    } cases[] = {
        {F / 2, 1, 3},          // remainder 0: q full blocks and an empty one
        {F - 32768, 2, 2},      // remainder 0x8000: no empty block
        {F - 1000, 4, 3},       // remainder 1000: q full, one of 1000 bytes, one empty
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        GrabContext ctx{};
        ctx.frameLength = F;
        ctx.blockLength = c.transfer;
        bridge.Calc2630(&ctx);
        EXPECT_EQ(ctx.kind, c.kind);
        EXPECT_EQ(ctx.nBlockNum, c.blocks);
        uint32_t before = bridge.transfersWithData();
        ASSERT_EQ(grab(c.transfer), GRAB_FRAME);
        EXPECT_EQ(bridge.transfersWithData() - before, c.blocks);
        EXPECT_GE(frameNumber(), 0);
        EXPECT_EQ(frame_[F], 0xEE);
    }
}

TEST_F(Grab, Bridge2630ShortNextToLastBlock)
{
    C2630& bridge = static_cast<C2630&>(open(1));
    ASSERT_EQ(bridge.Set2630Format(1024, 512), S_OK);
    frame_.assign(cam_->frameLength() + 64, 0xEE);
    const uint32_t half = cam_->frameLength() / 2;

    // 20 bytes short: accepted; the 20 bytes follow in one more block, then an empty one.
    cam_->injectFault(Fault{FaultKind::Short, 20, 1});
    ASSERT_EQ(grab(half), GRAB_FRAME);
    EXPECT_EQ(bridge.transfersWithData(), 4u);
    EXPECT_EQ(bridge.rejected(), 0u);
    EXPECT_EQ(frameNumber(), 0);
    EXPECT_TRUE(sceneMatches(0));

    // 40 bytes short: rejected.
    cam_->injectFault(Fault{FaultKind::Short, 40, 1});
    grab(half);
    EXPECT_GE(bridge.rejected(), 1u);
    int result = GRAB_NONE;
    for (int i = 0; i < 4 && result != GRAB_FRAME; ++i)
        result = grab(half);
    EXPECT_EQ(result, GRAB_FRAME);
}

TEST_F(Grab, Bridge2630ShortLastBlockOfKindTwo)
{
    C2630& bridge = static_cast<C2630&>(open(1));
    ASSERT_EQ(bridge.Set2630Format(1024, 512), S_OK);
    frame_.assign(cam_->frameLength() + 64, 0xEE);
    const uint32_t t = cam_->frameLength() - 32768;  // kind 2: one full block and 0x8000 bytes
    cam_->injectFault(Fault{FaultKind::Short, 20, 1});
    ASSERT_EQ(grab(t), GRAB_FRAME);
    EXPECT_EQ(bridge.transfersWithData(), 4u);  // full, short, the 20 missing bytes, empty
    EXPECT_TRUE(sceneMatches(0));
}

TEST_F(Grab, SilentCameraTimesOut)
{
    CUsb& usb = open(0);
    cam_->injectFault(Fault{FaultKind::Silence, 0, 0});
    EXPECT_EQ(grab(0, 30), GRAB_NONE);  // plain time-out: abort, reset, drain
    EXPECT_EQ(clock_.nowMs(), 50u);     // 20 ms after the abort, 30 ms after the reset
    EXPECT_EQ(grab(), GRAB_FRAME);      // the abort ended the stall

    // With a no-packet timeout outside trigger mode: -3.
    usb.noPacketTimeout = 500;
    cam_->injectFault(Fault{FaultKind::Silence, 0, 0});
    EXPECT_EQ(grab(0, 30), GRAB_NOPACKET);
    // In trigger mode the no-packet timeout never applies.
    usb.triggerMode = 1;
    cam_->injectFault(Fault{FaultKind::Silence, 0, 0});
    EXPECT_EQ(grab(0, 30), GRAB_NONE);
}

// A transfer failure of a camera that is still there costs the frame being read (abort, pipe
// reset, retry), never the stream: on the interface path and on the driver form, whatever the
// block it hits.
TEST_F(Grab, TransferFailuresOfAPresentDeviceAreRetried)
{
    struct Case {
        FaultKind kind;
        uint32_t atBlock;
    } cases[] = {{FaultKind::Stall, 0},    {FaultKind::Stall, 1},   {FaultKind::IoError, 1},
                 {FaultKind::Timeout, 0},  {FaultKind::Overflow, 1}, {FaultKind::TransferError, 1}};
    for (size_t camera : {0u, 2u}) {
        CUsb& usb = open(camera);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "camera " << camera << ", kind " << static_cast<int>(c.kind)
                                            << ", block " << c.atBlock);
            ASSERT_EQ(grab(), GRAB_FRAME);
            cam_->injectFault(Fault{c.kind, c.kind == FaultKind::TransferError ? ERROR_GEN_FAILURE : 0u, c.atBlock});
            EXPECT_EQ(grab(), GRAB_NONE);
            EXPECT_FALSE(usb.deviceGone());
            int result = GRAB_NONE;
            for (int i = 0; i < 3 && result == GRAB_NONE; ++i)
                result = grab();
            ASSERT_EQ(result, GRAB_FRAME);
            EXPECT_TRUE(sceneMatches(static_cast<uint32_t>(frameNumber())));
        }
        EXPECT_EQ(cam_->faultsApplied(), std::size(cases));
        usb_.reset();
    }
}

// One stall and one I/O error in every 100 frames: 1000 frames come, each whole and in order,
// and the device never counts as gone.
TEST_F(Grab, ThousandFramesThroughPeriodicFaults)
{
    CUsb& usb = open(0);
    cam_->injectFault(Fault{FaultKind::Stall, 0, 1, 100});
    cam_->injectFault(Fault{FaultKind::IoError, 0, 0, 100});
    int64_t last = -1;
    int frames = 0, empty = 0;
    while (frames < 1000 && empty < 200) {
        const int r = grab();
        ASSERT_TRUE(r == GRAB_FRAME || r == GRAB_NONE) << r;
        if (r == GRAB_NONE) {
            ++empty;
            continue;
        }
        const int64_t n = frameNumber();
        ASSERT_GT(n, last);
        last = n;
        ++frames;
    }
    EXPECT_EQ(frames, 1000);
    EXPECT_FALSE(usb.deviceGone());
    EXPECT_GE(cam_->faultsApplied(), 19u);
}

// A cable pulled out in the middle of a transfer: the read fails with an I/O error, and the
// fresh enumeration (on the driver form, the driver) says the device is gone.
TEST_F(Grab, PulledCableIsGoneThoughTheReadSaidIoError)
{
    for (size_t camera : {0u, 2u}) {
        SCOPED_TRACE(camera);
        CUsb& usb = open(camera);
        ASSERT_EQ(grab(), GRAB_FRAME);
        cam_->injectFault(Fault{FaultKind::Unplug, platform::usb::USB_ERROR_IO, 1});
        EXPECT_EQ(grab(), GRAB_GONE);
        EXPECT_TRUE(usb.deviceGone());
        usb_.reset();
    }
}

// A device that left without failing its reads: the read's time-out looks at a fresh
// enumeration; a read that waits without limit (trigger mode) looks every second.
TEST_F(Grab, SilentRemovalIsFoundByEnumeration)
{
    struct NoDevices : platform::usb::IUsbBackend {
        std::vector<std::string> listInterfacePaths() override { return {}; }
        bool driverDeviceExists(const std::string&) override { return false; }
        uint32_t open(const std::string&, std::unique_ptr<platform::usb::IUsbDevice>&) override
        {
            return ERROR_FILE_NOT_FOUND;
        }
    } none;
    CUsb& usb = open(0);
    ASSERT_EQ(grab(), GRAB_FRAME);
    cam_->injectFault(Fault{FaultKind::Silence, 0, 0});
    platform::usb::SetUsbBackendsForTest({&none});
    EXPECT_EQ(grab(0, 30), GRAB_GONE);
    EXPECT_TRUE(usb.deviceGone());
    platform::usb::SetUsbBackendsForTest({});

    CUsb& triggered = open(0);
    triggered.triggerMode = 1;
    cam_->setTriggerMode(true);
    platform::usb::SetUsbBackendsForTest({&none});
    EXPECT_EQ(grab(0, platform::kInfinite), GRAB_GONE);
    platform::usb::SetUsbBackendsForTest({});
}

TEST_F(Grab, UnplugGivesDeviceGone)
{
    CUsb& usb = open(0);
    ASSERT_EQ(grab(), GRAB_FRAME);
    cam_->injectFault(Fault{FaultKind::Unplug, 0, 1});
    EXPECT_EQ(grab(), GRAB_GONE);
    EXPECT_TRUE(usb.deviceGone());
    EXPECT_EQ(grab(), GRAB_GONE);  // at the first error of every later read
    EXPECT_TRUE(platform::usb::UsbListInterfacePaths().empty() ||
                platform::usb::UsbListInterfacePaths()[0] != cam_->interfacePath());
}

TEST_F(Grab, UnplugOnDriverForm)
{
    CUsb& usb = open(2);
    EXPECT_TRUE(usb.isKernelDriver());
    ASSERT_EQ(grab(), GRAB_FRAME);
    cam_->injectFault(Fault{FaultKind::Unplug, 0, 0});
    EXPECT_EQ(grab(), GRAB_GONE);
    EXPECT_TRUE(usb.deviceGone());
}

TEST_F(Grab, TransferErrorsSpendTheBudget)
{
    CUsb& usb = open(0);
    cam_->injectFault(Fault{FaultKind::TransferError, ERROR_SEM_TIMEOUT, 0});
    EXPECT_EQ(grab(), GRAB_NONE);  // transient: abort, reset, drain
    EXPECT_EQ(usb.errorBudget(), 4);
    EXPECT_EQ(clock_.nowMs(), 70u);
    int result = GRAB_NONE;
    for (int i = 0; i < 3 && result != GRAB_FRAME; ++i)
        result = grab();
    ASSERT_EQ(result, GRAB_FRAME);
    EXPECT_TRUE(sceneMatches(static_cast<uint32_t>(frameNumber())));
    EXPECT_EQ(usb.errorBudget(), 5);  // refilled by a good transfer

    // Consecutive failures (both reads of each call fail): five transient ones, then a failure.
    for (int i = 0; i < 5; ++i) {
        cam_->injectFault(Fault{FaultKind::TransferError, ERROR_SEM_TIMEOUT, 0});
        cam_->injectFault(Fault{FaultKind::TransferError, ERROR_SEM_TIMEOUT, 0});
        EXPECT_EQ(grab(), GRAB_NONE) << i;
    }
    EXPECT_EQ(usb.errorBudget(), 0);
    cam_->injectFault(Fault{FaultKind::TransferError, ERROR_SEM_TIMEOUT, 0});
    cam_->injectFault(Fault{FaultKind::TransferError, ERROR_SEM_TIMEOUT, 0});
    EXPECT_EQ(grab(), GRAB_FAILED);
}

TEST_F(Grab, StopEventEndsTheRead)
{
    open(0);
    stop_.set();
    EXPECT_EQ(grab(), GRAB_NONE);
    stop_.reset();
    EXPECT_EQ(grab(), GRAB_FRAME);
}

TEST_F(Grab, StopFromAnotherThreadWhileReadsPending)
{
    CUsb& usb = open(0);
    ASSERT_EQ(usb.VenReq(VenReqSetup{0, 0x8B, 0, 0, 0}, nullptr, 0, nullptr, true), S_OK);  // nothing arrives
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop_.set();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The reads in flight end once the camera streams again; the reader then returns.
        usb.VenReq(VenReqSetup{0, 0x8A, 0, 0, 0}, nullptr, 0, nullptr, true);
    });
    EXPECT_EQ(grab(0, platform::kInfinite), GRAB_NONE);
    other.join();
    EXPECT_TRUE(cam_->streaming());
}

TEST_F(Grab, SlowGrabSleepsBeforeEachRead)
{
    open(0);
    g_UsbSlowGrab = 7;
    ASSERT_EQ(grab(), GRAB_FRAME);
    EXPECT_EQ(clock_.nowMs(), 14u);  // two reads
}

TEST_F(Grab, TriggerModeSendsFramesOnlyWhenTriggered)
{
    CUsb& usb = open(0);
    usb.triggerMode = 1;
    cam_->setTriggerMode(true);
    EXPECT_EQ(grab(0, 20), GRAB_NONE);
    cam_->trigger(1);
    EXPECT_EQ(grab(0, 20), GRAB_FRAME);
}

TEST_F(Grab, RefusesBadArguments)
{
    CUsb& usb = open(0);
    EXPECT_EQ(usb.UsbGrabFrame(nullptr, &stop_, 0x40000, 100, 10), GRAB_FAILED);
    EXPECT_EQ(usb.UsbGrabFrame(frame_.data(), &stop_, 0x80000, 100, 10), GRAB_FAILED);  // above the buffers
    usb.CloseUSB();
    EXPECT_EQ(usb.UsbGrabFrame(frame_.data(), &stop_, 0x40000, 100, 10), GRAB_FAILED);
}

}  // namespace
