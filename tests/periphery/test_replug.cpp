// The re-plug of a camera's device: a streaming emulated camera leaves the bus and comes back,
// its old handle reports the loss, and the camera opened again streams (with what it stores kept);
// identifiers that name no device or two are refused without touching anything; a device that
// comes back but does not open is a failure.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/usb/usb_backend.h"
#include "platform/usb/usb_clock.h"
#include "sdk/camera/enumerate.h"
#include "sdk/camera/ikorvis.h"
#include "sdk/camera/replug.h"
#include "sdk/device/model.h"
#include "virtual/virtual_usb.h"

namespace {

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

struct Events {
    std::atomic<bool> disconnected{false};
    static void on(unsigned event, void* self)
    {
        if (event == EVENT_DISCONNECTED || event == EVENT_ERROR)
            static_cast<Events*>(self)->disconnected = true;
    }
};

// Pulls `count` frames within a few seconds; true when they came.
bool PullFrames(IKorvis* h, int count)
{
    std::vector<uint8_t> frame;
    FrameInfoV3 info{};
    int pulled = 0;
    for (int tries = 0; pulled < count && tries < 3000; ++tries) {
        if (h->PullImageV3(nullptr, 24, 0, &info) != S_OK) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        frame.resize(size_t{info.width} * 3 * info.height + 64);
        if (h->PullImageV3(frame.data(), 24, -1, &info) == S_OK)
            ++pulled;
    }
    return pulled == count;
}

// Opens the camera and starts its stream, its loss told to `events`; nullptr when either fails.
IKorvis* OpenStreaming(const std::u16string& id, Events& events)
{
    IKorvis* h = OpenCamera(id.c_str());
    if (!h) {
        ADD_FAILURE() << "the camera does not open";
        return nullptr;
    }
    if (!SUCCEEDED(h->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &Events::on, &events, nullptr,
                            0, 0))) {
        ADD_FAILURE() << "the stream does not start";
        h->Close();
        return nullptr;
    }
    return h;
}

// Waits for `events` to be told of the camera's loss; the wait allows for a starved machine.
bool ToldOfLoss(const Events& events)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!events.disconnected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return events.disconnected;
}

TEST(Replug, AStreamingCameraComesBackAndStreamsAgain)
{
    ModelTableInit();
    ASSERT_EQ(qv::virt::VirtualBus().configure("AsterA"), 1u);
    qv::virt::VirtualCamera* before = qv::virt::VirtualBus().camera(0);
    before->eeprom()[100] = 0x5A;  // what the camera stores survives the re-plug
    const std::u16string id = Wide(before->identifier());

    Events events;
    IKorvis* h = OpenStreaming(id, events);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(PullFrames(h, 3));

    ASSERT_EQ(ReplugCamera(id.c_str()), S_OK);

    // The old device is gone for good; the camera in its place was reset once.
    EXPECT_TRUE(before->unplugged());
    qv::virt::VirtualCamera* after = qv::virt::VirtualBus().camera(0);
    ASSERT_NE(after, before);
    EXPECT_FALSE(after->unplugged());
    EXPECT_EQ(after->eeprom()[100], 0x5A);
    size_t resets = 0;
    for (const qv::virt::TraceEntry& t : after->trace())
        resets += t.request == 0x30 && t.direction == 0;
    EXPECT_EQ(resets, 1u);
    // The stream notices the removal by its next read (the read time-out is the longest exposure
    // plus 3 s).
    EXPECT_TRUE(ToldOfLoss(events));
    h->Stop();
    h->Close();

    // Opened again, the camera streams.
    h = OpenStreaming(id, events);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(PullFrames(h, 3));
    EXPECT_GE(after->framesSent(), 3u);
    h->Stop();
    h->Close();
}

// An application that pulls no frame for a while leaves every buffer full, and no read is in
// flight to fail: the camera leaving the bus meanwhile is still told, within the presence check's
// second (the wait allows for a starved machine).
TEST(Replug, ACameraThatLeavesWhileNoFrameIsPulledIsTold)
{
    ModelTableInit();
    ASSERT_EQ(qv::virt::VirtualBus().configure("AsterA"), 1u);
    qv::virt::VirtualCamera* cam = qv::virt::VirtualBus().camera(0);
    const std::u16string id = Wide(cam->identifier());
    Events events;
    IKorvis* h = OpenStreaming(id, events);
    ASSERT_NE(h, nullptr);
    // The buffers fill: the camera sends no more frames for half a second.
    uint32_t sent = 0;
    auto quietSince = std::chrono::steady_clock::now();
    const auto limit = quietSince + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (cam->framesSent() != sent) {
            sent = cam->framesSent();
            quietSince = std::chrono::steady_clock::now();
        } else if (sent > 0 && std::chrono::steady_clock::now() - quietSince > std::chrono::milliseconds(500)) {
            break;
        }
    }
    ASSERT_GT(sent, 0u);
    ASSERT_EQ(ReplugCamera(id.c_str()), S_OK);
    EXPECT_TRUE(ToldOfLoss(events)) << "frames sent before the unplug: " << sent;
    h->Stop();
    h->Close();
}

TEST(Replug, IdentifiersThatNameNoDeviceOrTwoTouchNothing)
{
    ModelTableInit();
    ASSERT_EQ(qv::virt::VirtualBus().configure("AsterA:kd,AsterA:kd,AsterB"), 3u);
    const std::vector<qv::virt::VirtualCamera*> cams = qv::virt::VirtualBus().cameras();
    std::vector<std::string> nodes;
    // The number plays no part: "0-1170" names both driver-form cameras of that product.
    ASSERT_EQ(FindDeviceNodes(u"$0-1170", nodes), S_OK);
    EXPECT_EQ(nodes.size(), 2u);
    for (const char16_t* bad : {u"0-1170", u"@1-1170", u"", u"0-9999", u"x0-1170", u"0-1170junk", u"~gige",
                                u"\\\\?\\usb#vid_0547&pid_1170#nothing"})
        EXPECT_EQ(ReplugCamera(bad), E_INVALIDARG);
    EXPECT_EQ(ReplugCamera(nullptr), E_INVALIDARG);
    for (qv::virt::VirtualCamera* c : cams)
        EXPECT_FALSE(c->unplugged());
    // A path names its one device, with or without the interface class.
    const std::string path = cams[2]->identifier();
    ASSERT_EQ(FindDeviceNodes(Wide(path).c_str(), nodes), S_OK);
    EXPECT_EQ(nodes, std::vector<std::string>{cams[2]->interfacePath()});
    ASSERT_EQ(FindDeviceNodes(Wide(cams[2]->interfacePath()).c_str(), nodes), S_OK);
    EXPECT_EQ(nodes.size(), 1u);
}

// A device that comes back from its re-plug but cannot be opened.
class ComesBackDead : public platform::usb::IUsbBackend {
public:
    std::vector<std::string> listInterfacePaths() override { return {kPath}; }
    bool driverDeviceExists(const std::string&) override { return false; }
    uint32_t open(const std::string&, std::unique_ptr<platform::usb::IUsbDevice>&) override { return 31; }
    uint32_t replug(const std::string& name) override
    {
        replugs += name == kPath;
        return name == kPath ? 0 : 2;
    }
    static constexpr const char* kPath = "\\\\?\\usb#vid_0547&pid_1170#dead#{05476310-0000-0000-0000-000000000000}";
    int replugs = 0;
};

TEST(Replug, ACameraThatDoesNotOpenAgainIsAFailure)
{
    ModelTableInit();
    ComesBackDead backend;
    platform::ManualClock clock;
    platform::usb::SetUsbBackendsForTest({&backend});
    platform::usb::SetUsbClock(&clock);
    EXPECT_EQ(ReplugCamera(u"\\\\?\\usb#vid_0547&pid_1170#dead"), E_FAIL);
    EXPECT_EQ(backend.replugs, 1);
    EXPECT_EQ(clock.nowMs(), 3000u);  // 1200 ms after the leave, 1800 more before the open
    platform::usb::SetUsbClock(nullptr);
    platform::usb::SetUsbBackendsForTest({});
}

}  // namespace
