// Camera IO lines over the virtual camera's registers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/usb/usb_clock.h"
#include "sdk/device/cusb.h"
#include "sdk/device/io.h"
#include "tests/virtual/library_model.h"
#include "virtual/virtual_usb.h"

using qv::virt::TraceEntry;
using qv::virt::VirtualBus;
using qv::virt::VirtualCamera;

namespace {

// Drives the IO-line calls of CIoUsb against a virtual camera and checks both the returned values
// and the register traffic they cause. The fixture stacks a manual clock, a virtual bus with one
// camera, an opened CUsb and a CIoUsb built on it. A test calls IoControl, then looks at the
// camera's trace or at a register. The trace accumulates, so a test clears it before a call whose
// writes it counts.
class IoLines : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Installed before the device is created and opened, so code that asks for the USB clock
        // gets the manual one from the start.
        platform::usb::SetUsbClock(&clock_);
        ASSERT_EQ(VirtualBus().configure("FennaAV2"), 1u);
        cam_ = VirtualBus().camera(0);
        std::string id = cam_->identifier();
        std::u16string wid(id.begin(), id.end());
        usb_ = std::make_unique<CUsb>(&res_, 0x80000, 1, LibraryModel(cam_), nullptr, wid.c_str(), 4, 0);
        ASSERT_EQ(usb_->OpenInternalHandle(), S_OK);
        io_ = std::make_unique<CIoUsb>(usb_.get(), 45.0, false);
        // Cleared last, so requests made while opening the handle do not count towards a test's
        // writes.
        cam_->clearTrace();
    }
    void TearDown() override
    {
        // io_ was built on a raw pointer to usb_, so it goes first. The bus and the clock are
        // changed once both users are gone.
        io_.reset();
        usb_.reset();
        VirtualBus().configure("");
        platform::usb::SetUsbClock(nullptr);
    }
    std::vector<TraceEntry> writes()
    {
        std::vector<TraceEntry> out;
        for (const auto& t : cam_->trace())
            if (t.request == 0x0B)
                out.push_back(t);
        return out;
    }

    platform::ManualClock clock_;
    uint8_t res_ = 0;
    VirtualCamera* cam_ = nullptr;
    std::unique_ptr<CUsb> usb_;
    std::unique_ptr<CIoUsb> io_;
};

TEST_F(IoLines, DelaySlotsInTicks)
{
    int32_t out = -1;
    EXPECT_EQ(io_->IoControl(0, 14, 2, nullptr), S_OK);  // selector 2 -> slot 2
    cam_->clearTrace();
    EXPECT_EQ(io_->IoControl(0, 16, 100, nullptr), S_OK);
    auto w = writes();
    // Eight writes are four slots of a high and a low word, so slot 2 is at entries 4 and 5. 100
    // microseconds x 45 ticks = 4500, which fits the low word and leaves the high word 0.
    ASSERT_EQ(w.size(), 8u);
    EXPECT_EQ(w[4].wIndex, 0xEC15);
    EXPECT_EQ(w[4].wValue, 0);
    EXPECT_EQ(w[5].wIndex, 0xEC16);
    EXPECT_EQ(w[5].wValue, 4500);
    EXPECT_EQ(w[0].wValue, 0);  // the other slots rewritten unchanged
    EXPECT_EQ(io_->IoControl(0, 15, 0, &out), S_OK);
    EXPECT_EQ(out, 100);
    // Selector 3 follows its mode.
    EXPECT_EQ(io_->IoControl(0, 20, 1, nullptr), S_OK);
    EXPECT_EQ(io_->IoControl(0, 14, 3, nullptr), S_OK);
    EXPECT_EQ(io_->IoControl(0, 16, 10, nullptr), S_OK);
    uint16_t v = 0;
    // With mode 1, selector 3 lands on slot 1: its low word is 0xEC14, two below slot 2's 0xEC16,
    // and holds 10 x 45 = 450.
    EXPECT_TRUE(cam_->registerValue(0xEC14, &v));
    EXPECT_EQ(v, 450);
}

TEST_F(IoLines, RefusalsAndPulses)
{
    // A refusal expects 0 writes, so a bad argument has to be caught before a register is touched.
    // The tick limit is 2^32 - 1 = 4294967295: 95443717 x 45 = 4294967265 still fits, 95443718 x
    // 45 = 4294967310 does not.
    struct Case {
        uint32_t line, type;
        int32_t value;
        HRESULT hr;
        size_t writes;
    } cases[] = {
        {0, 4, 1, S_FALSE, 0},      {1, 4, 1, S_FALSE, 0},       {0, 18, 0, E_INVALIDARG, 0},
        {0, 22, 0, E_INVALIDARG, 0}, {0, 24, 77, S_OK, 3},        {0, 6, 0, E_NOTIMPL, 0},
        {0, 23, 0, E_NOTIMPL, 0},    {0, 27, 0, E_NOTIMPL, 0},     {0, 55, 0, E_NOTIMPL, 0},
        {4, 32, 1, E_INVALIDARG, 0}, {0, 46, 1, S_OK, 2},          {0, 42, 9, S_OK, 2},
        // Times whose tick count is negative or does not fit the register pair (45 ticks per
        // microsecond) are refused, not wrapped.
        {0, 16, -1, E_INVALIDARG, 0}, {0, 16, 100000000, E_INVALIDARG, 0}, {0, 36, -5, E_INVALIDARG, 0},
        {0, 36, 95443718, E_INVALIDARG, 0}, {0, 38, -1, E_INVALIDARG, 0}, {0, 38, 95443717, S_OK, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        cam_->clearTrace();
        EXPECT_EQ(io_->IoControl(c.line, c.type, c.value, nullptr), c.hr);
        EXPECT_EQ(writes().size(), c.writes);
    }
    cam_->clearTrace();
    // The argument 5 does not show up in the writes: the register is driven 0, 1, 0, so the pulse
    // starts and ends low.
    io_->IoControl(0, 24, 5, nullptr);
    auto w = writes();
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0].wIndex, 0xEC27);
    EXPECT_EQ(w[0].wValue, 0);
    EXPECT_EQ(w[1].wValue, 1);
    EXPECT_EQ(w[2].wValue, 0);
}

TEST_F(IoLines, InversionAndDirection)
{
    int32_t out = -1;
    EXPECT_EQ(io_->IoControl(2, 8, 1, nullptr), S_OK);
    uint16_t v = 0;
    ASSERT_TRUE(cam_->registerValue(0xEC22, &v));
    EXPECT_EQ(v, 1 + 4);  // bit 1 cleared, bits 0 and 2 as before
    EXPECT_EQ(io_->IoControl(2, 7, 0, &out), S_OK);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(io_->IoControl(1, 7, 0, &out), S_OK);
    EXPECT_EQ(out, 0);
    // Capabilities and directions of a board without bidirectional lines, then with.
    EXPECT_EQ(io_->IoControl(2, 1, 0, &out), S_OK);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(io_->IoControl(3, 3, 0, &out), S_OK);
    EXPECT_EQ(out, 1);
    io_->setBidirectional(true);
    EXPECT_EQ(io_->IoControl(3, 1, 0, &out), S_OK);
    EXPECT_EQ(out, 3);
    EXPECT_EQ(io_->IoControl(3, 4, 1, nullptr), S_OK);
    EXPECT_EQ(io_->IoControl(3, 3, 0, &out), S_OK);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(io_->IoControl(2, 3, 0, &out), S_OK);
    EXPECT_EQ(out, 0);
}

TEST_F(IoLines, CountersAndData)
{
    int32_t out = -1;
    EXPECT_EQ(io_->IoControl(0, 34, 1, nullptr), S_OK);
    EXPECT_EQ(io_->IoControl(0, 36, 2000, nullptr), S_OK);
    EXPECT_EQ(io_->IoControl(0, 35, 0, &out), S_OK);
    EXPECT_EQ(out, 2000);
    // Both start at 1, so the zeros expected below must come from the registers.
    uint16_t hi = 1, lo = 1;
    EXPECT_TRUE(cam_->registerValue(0xEC1C, &hi));
    EXPECT_TRUE(cam_->registerValue(0xEC1D, &lo));
    EXPECT_EQ(hi, 0);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(io_->IoControl(0, 38, 1000000, nullptr), S_OK);  // 45,000,000 ticks: both words
    // 45,000,000 = 686 x 65536 + 42304, so a read that dropped either word could not give 1000000
    // back.
    EXPECT_EQ(io_->IoControl(0, 37, 0, &out), S_OK);
    EXPECT_EQ(out, 1000000);
    const uint8_t data[3] = {1, 2, 3};
    uint64_t before = clock_.nowMs();
    EXPECT_EQ(io_->writeData(data, 3), 3);
    // Time on the manual clock moves by request, not by itself, so the difference is exactly the
    // wait made by writeData: 3 ms for 3 bytes.
    EXPECT_EQ(clock_.nowMs() - before, 3u);
    uint16_t word = 0;
    EXPECT_EQ(io_->readData(reinterpret_cast<uint8_t*>(&word), sizeof word), 2);
    // A failed strict read is returned; a plain get answers 0.
    cam_->setFailControl(ERROR_ACCESS_DENIED);
    EXPECT_EQ(io_->IoControl(0, 41, 0, &out), E_ACCESSDENIED);
    cam_->setFailControl(ERROR_ACCESS_DENIED);
    // Reset to -1 so that the 0 below has to be stored by the call itself, although its register
    // read failed.
    out = -1;
    EXPECT_EQ(io_->IoControl(0, 9, 0, &out), S_OK);
    EXPECT_EQ(out, 0);
}

}  // namespace
