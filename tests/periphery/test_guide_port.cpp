// The ST4 guide port: bound without an open camera to an emulated camera with an ST4 port (CirraA)
// or to the emulated HID guide accessory, and guiding through an open camera's handle. Every
// direction becomes its request code; other directions never reach the device, and the
// accessory refuses durations its report cannot hold.
#include <gtest/gtest.h>

#include <vector>

#include "platform/clock.h"
#include "platform/usb/usb_clock.h"
#include "sdk/camera/enumerate.h"
#include "sdk/camera/ikorvis.h"
#include "sdk/camera/st4_port.h"
#include "sdk/device/model.h"
#include "virtual/virtual_guide.h"
#include "virtual/virtual_usb.h"

namespace {

// Directions that are not guide directions, among them those whose code would be the reboot
// (0xFE), the device reset (0x30), a flash erase (0x33) and an EEPROM write (0xEE).
const unsigned kBadDirections[] = {5, 126 + 0xFE, 126 + 0x30, 126 + 0x33, 126 + 0xEE, 0xFFFFFFFFu, 0x80000000u};

class GuidePort : public ::testing::Test {
protected:
    void SetUp() override
    {
        ModelTableInit();
        platform::usb::SetUsbClock(&clock);
        qv::virt::VirtualGuide().setPresent(false);
        qv::virt::VirtualGuide().clearReports();
    }
    void TearDown() override
    {
        EXPECT_EQ(ST4PortConnect(0), 1);
        qv::virt::VirtualGuide().setPresent(false);
        platform::usb::SetUsbClock(nullptr);
    }
    // The guide requests (0x80 to 0xFF, OUT) the camera has seen since the last call.
    std::vector<qv::virt::TraceEntry> guideRequests(qv::virt::VirtualCamera* cam)
    {
        std::vector<qv::virt::TraceEntry> out;
        for (const qv::virt::TraceEntry& t : cam->trace())
            if (t.request >= 0x82 && t.direction == 0)
                out.push_back(t);
        cam->clearTrace();
        return out;
    }
    platform::ManualClock clock{1000};
};

TEST_F(GuidePort, NothingToBind)
{
    qv::virt::VirtualBus().configure("AsterA");  // no ST4 port
    EXPECT_EQ(ST4PortConnect(1), 0);
    EXPECT_EQ(ST4PortGuide(0, 100), 0);
    EXPECT_EQ(ST4PortState(), 0);
    EXPECT_EQ(ST4PortConnect(0), 1);
}

TEST_F(GuidePort, ACameraWithAPortIsPreferredAndTakesOnlyGuideDirections)
{
    qv::virt::VirtualBus().configure("AsterA,CirraA");
    qv::virt::VirtualGuide().setPresent(true);
    qv::virt::VirtualCamera* cam = qv::virt::VirtualBus().camera(1);
    ASSERT_EQ(ST4PortConnect(1), 1);
    EXPECT_EQ(ST4PortConnect(1), 1);  // still the first binding
    cam->clearTrace();

    for (unsigned direction = 0; direction <= 4; ++direction) {
        EXPECT_EQ(ST4PortGuide(direction, 100), S_OK) << direction;
        const std::vector<qv::virt::TraceEntry> sent = guideRequests(cam);
        ASSERT_EQ(sent.size(), 1u) << direction;
        EXPECT_EQ(sent[0].request, 0x82 + direction);
        EXPECT_EQ(sent[0].wValue, 3);  // 100 ms = 3 x 30 + 10
        EXPECT_EQ(sent[0].wIndex, 10);
    }
    for (unsigned direction : kBadDirections) {
        EXPECT_EQ(ST4PortGuide(direction, 100), E_INVALIDARG) << direction;
        EXPECT_TRUE(cam->trace().empty()) << direction;
    }
    EXPECT_TRUE(qv::virt::VirtualGuide().outputReports().empty());

    // The request holds duration / 30 in 16 bits: the longest pulse goes, one more is refused.
    EXPECT_EQ(ST4PortGuide(0, 0xFFFF * 30 + 29), S_OK);
    const std::vector<qv::virt::TraceEntry> longest = guideRequests(cam);
    ASSERT_EQ(longest.size(), 1u);
    EXPECT_EQ(longest[0].wValue, 0xFFFF);
    EXPECT_EQ(longest[0].wIndex, 29);
    EXPECT_EQ(ST4PortGuide(0, 0xFFFF * 30 + 30), E_INVALIDARG);
    EXPECT_TRUE(guideRequests(cam).empty());

    // The state follows the pulse.
    EXPECT_EQ(ST4PortGuide(1, 300), S_OK);
    EXPECT_EQ(ST4PortState(), 1);
    clock.advance(301);
    EXPECT_EQ(ST4PortState(), 0);
}

TEST_F(GuidePort, AnOpenCameraRefusesOtherDirectionsOnBothInterfaces)
{
    qv::virt::VirtualBus().configure("CirraA");
    qv::virt::VirtualCamera* cam = qv::virt::VirtualBus().camera(0);
    IKorvis* h = OpenCamera(nullptr);
    ASSERT_NE(h, nullptr);
    void* itf = nullptr;
    ASSERT_EQ(h->QueryInterface(IID_IKorvisST4, &itf), S_OK);
    auto* st4 = static_cast<IKorvisST4*>(itf);
    cam->clearTrace();
    for (unsigned direction = 0; direction <= 4; ++direction) {
        EXPECT_EQ(h->ST4PlusGuide(direction, 50), S_OK) << direction;
        EXPECT_EQ(st4->ST4Guide(direction, 50), S_OK) << direction;
        const std::vector<qv::virt::TraceEntry> sent = guideRequests(cam);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].request, 0x82 + direction);
        EXPECT_EQ(sent[1].request, 0x82 + direction);
    }
    for (unsigned direction : kBadDirections) {
        EXPECT_EQ(h->ST4PlusGuide(direction, 50), E_INVALIDARG) << direction;
        EXPECT_EQ(st4->ST4Guide(direction, 50), E_INVALIDARG) << direction;
        EXPECT_TRUE(guideRequests(cam).empty()) << direction;
    }
    // CirraA sends twice the duration: half the longest USB pulse is its longest.
    EXPECT_EQ(st4->ST4Guide(0, (0xFFFF * 30 + 29) / 2), S_OK);
    EXPECT_EQ(st4->ST4Guide(0, 0x80000000u), E_INVALIDARG);  // twice this would wrap
    EXPECT_EQ(guideRequests(cam).size(), 1u);
    h->Close();
}

TEST_F(GuidePort, TheAccessoryTakesReportsOfSixteenBitDurations)
{
    qv::virt::VirtualBus().configure("AsterA");
    qv::virt::VirtualGuideAccessory& acc = qv::virt::VirtualGuide();
    acc.setPresent(true);
    ASSERT_EQ(ST4PortConnect(1), 1);

    // A duration above 16 bits is refused, not cut to its low half.
    EXPECT_EQ(ST4PortGuide(0, 0x12345), 0);
    EXPECT_TRUE(acc.outputReports().empty());
    EXPECT_EQ(ST4PortGuide(0, 0x2345), 1);
    EXPECT_EQ(ST4PortGuide(3, 0xFFFF), 1);
    EXPECT_EQ(ST4PortGuide(4, 0), 1);
    for (unsigned direction : kBadDirections)
        EXPECT_EQ(ST4PortGuide(direction, 10), 0) << direction;
    const std::vector<std::vector<uint8_t>> expected = {
        {0x03, 0x82, 0x45, 0x23}, {0x03, 0x85, 0xFF, 0xFF}, {0x03, 0x86, 0x00, 0x00}};
    EXPECT_EQ(acc.outputReports(), expected);

    EXPECT_EQ(ST4PortGuide(2, 500), 1);
    EXPECT_EQ(ST4PortState(), 1);
    clock.advance(500);
    EXPECT_EQ(ST4PortState(), 0);

    // Unplugged: nothing goes out; a new connect finds nothing until it comes back.
    acc.setPresent(false);
    EXPECT_EQ(ST4PortGuide(2, 500), 0);
    EXPECT_EQ(ST4PortState(), 0);
    EXPECT_EQ(ST4PortConnect(0), 1);
    EXPECT_EQ(ST4PortConnect(1), 0);
    acc.setPresent(true);
    EXPECT_EQ(ST4PortConnect(1), 1);
    EXPECT_EQ(ST4PortGuide(1, 20), 1);
}

}  // namespace
