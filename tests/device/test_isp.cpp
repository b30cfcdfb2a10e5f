// On-camera processing, stream-control and region registers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/usb/usb_clock.h"
#include "sdk/device/cusb.h"
#include "tests/virtual/library_model.h"
#include "virtual/virtual_usb.h"

using qv::virt::TraceEntry;
using qv::virt::VirtualBus;
using qv::virt::VirtualCamera;

namespace {

// Checks the register and block transfers CUsb makes for image processing, streaming and regions,
// and ends with the denoise tables, which need no device. A test opens one of two virtual cameras
// through the fixture, calls CUsb, then compares the recorded requests, the register values or the
// last bulk block. Some tests set public fields such as fwLevel or triggerMode first, because
// these select the path taken. Events raised by the device are collected by this sink, which keeps
// the codes in order of arrival.
struct Sink : ICamEventSink {
    std::vector<uint32_t> codes;
    void EvtCallback(const uint32_t* code) override { codes.push_back(*code); }
};

class Isp : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::usb::SetUsbClock(&clock_);
        // Nothing is opened here: a test picks camera 0 (BoreaA) or camera 1 (FennaAV2) with
        // open().
        ASSERT_EQ(VirtualBus().configure("BoreaA,FennaAV2"), 2u);
    }
    void TearDown() override
    {
        usb_.reset();
        VirtualBus().configure("");
        platform::usb::SetUsbClock(nullptr);
    }
    // Opens camera i and makes it the target of requests() and reg(). Reassigning usb_ destroys
    // the previous device, so a reference from an earlier open() must not be used afterwards. A
    // null model selects the library's own record for the camera.
    CUsb& open(size_t i, const ModelRecord* model = nullptr)
    {
        cam_ = VirtualBus().camera(i);
        std::string id = cam_->identifier();
        std::u16string wid(id.begin(), id.end());
        usb_ = std::make_unique<CUsb>(&res_, 0x80000, 1, model ? model : LibraryModel(cam_), nullptr, wid.c_str(), 4, 0);
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile
        // in a function that returns a reference.
        EXPECT_EQ(usb_->OpenInternalHandle(), S_OK);
        cam_->clearTrace();
        return *usb_;
    }
    std::vector<TraceEntry> requests(uint8_t request)
    {
        std::vector<TraceEntry> out;
        for (const auto& t : cam_->trace())
            if (t.request == request)
                out.push_back(t);
        return out;
    }
    uint16_t reg(uint16_t r)
    {
        // The result of registerValue is ignored; if it stores nothing, 0xDEAD comes back and the
        // comparison in the test fails.
        uint16_t v = 0xDEAD;
        cam_->registerValue(r, &v);
        return v;
    }

    platform::ManualClock clock_;
    uint8_t res_ = 0;
    VirtualCamera* cam_ = nullptr;
    std::unique_ptr<CUsb> usb_;
};

TEST_F(Isp, MatrixAndWhiteBalance)
{
    CUsb& usb = open(0);
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, -0.5};
    EXPECT_EQ(usb.IspSetMatrix(identity), S_OK);
    // Coefficients are scaled by 1023 and their registers are 0x200 apart: entry 4 is at 0x6000 +
    // 4 x 0x200 = 0x6800 and entry 8 at 0x7000.
    EXPECT_EQ(reg(0x6000), 1023);
    EXPECT_EQ(reg(0x6200), 0);
    EXPECT_EQ(reg(0x6800), 1023);
    EXPECT_EQ(reg(0x7000), 0xFE01);  // -0.5 x 1023 truncated: -511
    EXPECT_EQ(requests(0x0B).size(), 9u);
    EXPECT_EQ(usb.IspSetWB(0x10100, 256, 300), S_OK);
    EXPECT_EQ(reg(0xD400), 0x0100);  // the low 16 bits
    EXPECT_EQ(reg(0xD800), 300);
    cam_->clearTrace();
    EXPECT_EQ(usb.IspSetBB(1, 2, 3), S_OK);
    EXPECT_EQ(usb.IspSetABBRect(1, 2, 3, 4), S_OK);
    EXPECT_TRUE(cam_->trace().empty());
    EXPECT_EQ(usb.ispEnableAll(1, 8, 2), S_OK);
    EXPECT_EQ(reg(0xF200), 1);
    EXPECT_EQ(reg(0xFA00), 1);
    EXPECT_EQ(reg(0xF400), 8);
    EXPECT_EQ(reg(0xF600), 2);
}

TEST_F(Isp, GammaBlocks)
{
    CUsb& usb = open(0);
    std::vector<uint16_t> table(4096, 7);
    EXPECT_EQ(usb.IspSetGamma(table.data(), 12), S_OK);
    auto g = requests(0xD9);
    // 4096 entries of 2 bytes are 8192 bytes, sent as four blocks of 2048 with the index advancing
    // by 0x200.
    ASSERT_EQ(g.size(), 4u);
    const uint16_t index[4] = {0x2200, 0x2400, 0x2600, 0x2800};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(g[i].wIndex, index[i]);
        EXPECT_EQ(g[i].length, 2048u);
    }
    // Below 10 bits the table is shorter than a block: the block is padded with its last
    // entry, and nothing past the table is read.
    std::vector<uint16_t> small(256);
    // A rising table makes the padding visible: the last entry is 255 x 3 = 765, and entries 256
    // to 1023 of the block must repeat it.
    for (size_t i = 0; i < small.size(); ++i)
        small[i] = static_cast<uint16_t>(i * 3);
    cam_->clearTrace();
    EXPECT_EQ(usb.IspSetGamma(small.data(), 8), S_OK);
    ASSERT_EQ(requests(0xD9).size(), 1u);
    EXPECT_EQ(requests(0xD9)[0].wIndex, 0x2200);
    const std::vector<uint8_t> block = cam_->lastGammaBlock();
    ASSERT_EQ(block.size(), 2048u);
    // The block is raw bytes with the low byte of an entry first.
    auto entry = [&](size_t i) { return static_cast<uint16_t>(block[2 * i] | (block[2 * i + 1] << 8)); };
    EXPECT_EQ(entry(0), 0);
    EXPECT_EQ(entry(255), 765);
    EXPECT_EQ(entry(256), 765);
    EXPECT_EQ(entry(1023), 765);
}

TEST_F(Isp, MeteringRectanglesByFirmwareLevel)
{
    CUsb& usb = open(0);
    usb.fwLevel = 50;
    EXPECT_EQ(usb.IspSetAWBRect(64, 128, 10, 20), S_OK);
    // At level 50 the rectangle takes four single writes. The first two arguments are divided by 4
    // (64 gives 16, 128 gives 32), the last two go unchanged, and the registers interleave them as
    // 16, 10, 32, 20.
    EXPECT_EQ(requests(0x0B).size(), 4u);
    EXPECT_EQ(reg(0x3200), 16);
    EXPECT_EQ(reg(0x3400), 10);
    EXPECT_EQ(reg(0x3600), 32);
    EXPECT_EQ(reg(0x3800), 20);
    cam_->clearTrace();
    usb.fwLevel = 51;
    EXPECT_EQ(usb.IspSetAERect(64, 128, 10, 20), S_OK);
    EXPECT_TRUE(requests(0x0B).empty());
    ASSERT_EQ(requests(0xDA).size(), 1u);
    // At level 51 the rectangle travels as one block: four pairs of register and value, 2 bytes
    // each, make 16 bytes. The virtual camera unpacks it, so 128 / 4 = 32 can still be read from a
    // register.
    EXPECT_EQ(requests(0xDA)[0].length, 16u);
    EXPECT_EQ(reg(0x7600), 32);
    EXPECT_FALSE(usb.hasIspAbb());
    usb.fwLevel = 56;
    EXPECT_TRUE(usb.hasIspAbb());
}

TEST_F(Isp, LevelRangeTable)
{
    CUsb& usb = open(0);  // BoreaA: 1920 x 1080, colour
    EXPECT_EQ(usb.bWriteLevelRange(2, nullptr, nullptr, nullptr), S_OK);
    auto b = cam_->lastBulk();
    // The block is 17 pairs of register number and value, 34 words or 68 bytes. Pair n has its
    // register at b[2 * n] and its value at b[2 * n + 1]. A null rectangle gives the full frame in
    // pairs 9 to 12.
    ASSERT_EQ(b.size(), 34u);
    EXPECT_EQ(requests(0xDA)[0].length, 68u);
    EXPECT_EQ(b[1], 2);       // mode
    EXPECT_EQ(b[2 * 9 + 1], 0);
    EXPECT_EQ(b[2 * 10 + 1], 0);
    EXPECT_EQ(b[2 * 11 + 1], 1920);
    EXPECT_EQ(b[2 * 12 + 1], 1080);
    EXPECT_EQ(b[0], 0);  // colour models leave the register numbers 0

    RECT r{3, 0, 1001, 600};
    const uint16_t low[4] = {1, 2, 3, 4}, high[4] = {10, 20, 30, 40};
    EXPECT_EQ(usb.bWriteLevelRange(0, &r, low, high), S_OK);
    b = cam_->lastBulk();
    // The left edge 3 moves to 4 and the width 998 becomes 996, both multiples of 4. The region
    // then ends at 1000, inside the requested 1001.
    EXPECT_EQ(b[2 * 9 + 1], 4);
    EXPECT_EQ(b[2 * 11 + 1], 996);
    EXPECT_EQ(b[2 * 1 + 1], 1);
    EXPECT_EQ(b[2 * 2 + 1], 10);
    EXPECT_EQ(b[2 * 8 + 1], 40);

    // Monochrome: the register list and the fourth level set.
    CUsb& mono = open(1);
    EXPECT_EQ(mono.bWriteLevelRange(0, &r, low, high), S_OK);
    b = cam_->lastBulk();
    EXPECT_EQ(b[0], 0x4E00);
    EXPECT_EQ(b[2], 0x4A00);
    EXPECT_EQ(b[2 * 16], 0x4600);
    // Here pairs 1 and 5 carry low[3] = 4 and high[3] = 40, where the colour model had low[0] in
    // pair 1.
    EXPECT_EQ(b[2 * 1 + 1], 4);
    EXPECT_EQ(b[2 * 5 + 1], 40);
}

TEST_F(Isp, StreamControl)
{
    CUsb& usb = open(0);
    EXPECT_EQ(usb.reload(0), S_OK);
    auto w = requests(0x0B);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].wIndex, 0xB400);
    cam_->clearTrace();
    // In trigger mode the same call writes 0 and then 1, where the free-running case needed a
    // single write.
    usb.triggerMode = 1;
    EXPECT_EQ(usb.reload(0), S_OK);
    w = requests(0x0B);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].wValue, 0);
    EXPECT_EQ(w[1].wValue, 1);

    uint64_t before = clock_.nowMs();
    EXPECT_EQ(usb.DdrFlush(), S_OK);
    // The flush waits 32 ms in total, measured on the manual clock, so the test itself does not
    // sleep.
    EXPECT_EQ(clock_.nowMs() - before, 32u);
    EXPECT_EQ(requests(0x2A).size(), 1u);
    EXPECT_EQ(reg(0xB200), 0);
    EXPECT_EQ(usb.DdrRealtime(1), S_OK);
    EXPECT_EQ(reg(0xB000), 1);
    EXPECT_EQ(usb.setHdrKb(100, 7), S_OK);
    EXPECT_EQ(reg(0x1F0C), 128);
    EXPECT_EQ(reg(0x1F0D), 7);
    EXPECT_EQ(usb.setSequencerNumber(4), S_OK);
    // The sequencer count is stored less one: 4 gives 3 in the register, and the exposure list
    // gets 3 entries.
    EXPECT_EQ(reg(0xEC51), 3);
    EXPECT_EQ(usb.seqExpoTime.size(), 3u);
    uint8_t on = 9;
    EXPECT_EQ(usb.getSequencerOnOff(&on), S_OK);
    EXPECT_EQ(on, 0);
    cam_->clearTrace();
    EXPECT_EQ(usb.Pause(1), S_OK);
    EXPECT_EQ(requests(0x89).size(), 1u);
    // The revision is changed before the camera is reopened. open() leaves the trace empty, so an
    // empty trace after Pause shows that this revision gets no request, where the earlier device
    // got one 0x89.
    cam_->setRevision(0x00F0);
    CUsb& old = open(0);
    EXPECT_EQ(old.Pause(1), S_FALSE);
    EXPECT_TRUE(cam_->trace().empty());
    EXPECT_EQ(old.setEventHardware(3, 1), S_OK);
    EXPECT_EQ(old.getEventHardware(3), 1);
    EXPECT_EQ(old.getEventHardware(4), 0);
}

TEST_F(Isp, RegionWrites)
{
    CUsb& usb = open(0);  // BoreaA has a hardware region
    RECT a = usb.alignRoi(RECT{3, 5, 101, 201});
    // The edges move outward to even numbers: left 3 to 2 and top 5 to 4, right 101 to 102 and
    // bottom 201 to 202, so the requested area stays covered.
    EXPECT_EQ(a.left, 2);
    EXPECT_EQ(a.top, 4);
    EXPECT_EQ(a.right, 102);
    EXPECT_EQ(a.bottom, 202);
    Sink sink;
    usb.eventSink = &sink;
    // Set by hand so that the write can be seen to clear it; the sink must also receive exactly
    // one event, code 11.
    usb.roiPending = 1;
    RECT r{0, 0, 640, 480};
    EXPECT_EQ(usb.bWriteRoi(&r), S_OK);
    EXPECT_EQ(usb.roiPending, 0);
    ASSERT_EQ(sink.codes.size(), 1u);
    EXPECT_EQ(sink.codes[0], 11u);

    // A model whose camera applies the level range: switched off and on around the region.
    static ModelRecord hw = ModelTable[6].model;
    // hw is a copy, so the flag does not reach the shared table. It is static because usb_ lives
    // until TearDown, after the locals of the test are gone.
    hw.flag |= FLAG_LEVELRANGE_HARDWARE;
    CUsb& lr = open(0, &hw);
    lr.eventSink = &sink;
    EXPECT_EQ(lr.bWriteRoi(&r), S_OK);
    EXPECT_EQ(requests(0xDA).size(), 3u);
    // The sink still holds the code from the first write, so 2 means that this write raised one
    // more event.
    EXPECT_EQ(sink.codes.size(), 2u);
}

TEST(Denoise, Tables)
{
    uint16_t range[64] = {}, spatial[25] = {};
    EXPECT_EQ(makeDenoiseTables(100, range, spatial), 0);
    EXPECT_EQ(range[0], 15);
    EXPECT_EQ(range[1], 14);
    EXPECT_EQ(range[2], 14);
    EXPECT_EQ(spatial[0], 15);
    uint16_t r0[64] = {}, s0[25] = {};
    EXPECT_EQ(makeDenoiseTables(0, r0, s0), 8);
    EXPECT_EQ(r0[0], 15);
    EXPECT_EQ(s0[0], 15);
    EXPECT_EQ(r0[1], 0);
    // Reuses the arrays from the first call, so range[1] has to be rewritten from 14 to 9: 15 x
    // exp(-0.5) is about 9.1.
    EXPECT_EQ(makeDenoiseTables(5, range, spatial), 0);
    EXPECT_EQ(range[1], 9);  // c = 1: 15 x exp(-1/2)
}

}  // namespace
