// QUENDELVIS_VIRTUAL=AsterA,AsterA,BoreaF: three cameras appear to the device layer under the
// model table's product ids, and whole raw frames of the right length come from each.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/event.h"
#include "sdk/device/cusb.h"
#include "sdk/device/model_params.h"
#include "virtual/virtual_usb.h"

namespace {

// Walks each listed interface path through the route a real open takes: vendor and product ids are
// parsed from the path text, the ids select a model record, and the record's code selects the
// transfer parameters the device object is built with. The open device is then asked for its
// identity, started, read for two frames and stopped. The test configures no cameras itself, so
// the list must already be in the environment, and its order decides which expectations apply to
// each index.
TEST(VirtualCameras, ConfiguredCamerasEnumerateAndStream)
{
    // Enumeration as the camera core does it: interface paths of the camera class.
    std::vector<std::string> paths = platform::usb::UsbListInterfacePaths();
    // Fatal on mismatch, because the loop indexes paths up to 2.
    ASSERT_EQ(paths.size(), 3u);
    const char* codes[3] = {"AsterA", "AsterA", "BoreaF"};
    const uint16_t pids[3] = {0x1170, 0x1170, 0x1122};
    platform::Event stop(true, false);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        unsigned short vid = 0, pid = 0;
        ASSERT_EQ(std::sscanf(paths[i].c_str(), "\\\\?\\usb#vid_%04hx&pid_%04hx", &vid, &pid), 2);
        EXPECT_EQ(vid, 0x0547);
        EXPECT_EQ(pid, pids[i]);
        ModelRecord* model = ModelFindByIds(vid, pid);
        ASSERT_NE(model, nullptr);
        EXPECT_STREQ(model->code, codes[i]);
        // The last '#' separates the device part from the class GUID; only the part before it is
        // handed to the device object.
        size_t hash = paths[i].rfind('#');
        ASSERT_EQ(paths[i].substr(hash + 1), "{05476310-0000-0000-0000-000000000000}");
        std::string id = paths[i].substr(0, hash);
        std::u16string wid(id.begin(), id.end());

        const UsbModelParams* p = FindUsbModelParams(model->code);
        ASSERT_NE(p, nullptr);
        uint8_t res = 0;
        CSonyCmos usb(&res, p->transferSize, p->frameEndpoint, model, nullptr, wid.c_str(), p->transferCount, 0);
        ASSERT_EQ(usb.bOpenUSB(true, false), S_OK);
        uint16_t identity = 0;
        ASSERT_EQ(usb.readReg(0xFFFF, &identity), S_OK);
        EXPECT_EQ(identity, i < 2 ? 0x287A : 0x183A);
        usb.status = S_OK;
        ASSERT_EQ(usb.VenReq(VenReqSetup{0, 0x8A, 0, 0, 0}, nullptr, 0, nullptr, true), S_OK);

        qv::virt::VirtualCamera* cam = qv::virt::VirtualBus().camera(i);
        ASSERT_NE(cam, nullptr);
        const uint32_t trailer = i < 2 ? 4 : 60;
        // One byte per sample plus the trailer: a 720 x 540 AsterA frame gives 388800 + 4 =
        // 388804.
        const uint32_t length = model->res[0].width * model->res[0].height + trailer;
        ASSERT_EQ(cam->frameLength(), length);
        // Sixteen spare bytes of 0xEE reveal a grab that writes past the frame's end.
        std::vector<uint8_t> frame(length + 16, 0xEE);
        for (uint32_t n = 0; n < 2; ++n) {
            ASSERT_EQ(usb.UsbGrabFrame(frame.data(), &stop, p->transferSize, length, 1000), GRAB_FRAME);
            EXPECT_EQ(qv::virt::ReadSceneFrameNumber(frame.data(), model->res[0].width, model->res[0].height, 1), n);
            uint32_t seq = 0;
            // The frame counter fills the last four bytes of either trailer size, and must agree
            // with the number drawn in the picture.
            std::memcpy(&seq, frame.data() + length - 4, 4);
            EXPECT_EQ(seq, n);
            EXPECT_EQ(frame[length], 0xEE);
        }
        EXPECT_EQ(usb.VenReq(VenReqSetup{0, 0x8B, 0, 0, 0}, nullptr, 0, nullptr, true), S_OK);
        EXPECT_FALSE(cam->streaming());
    }
}

}  // namespace
