// The FPGA image programmer against the virtual camera's programming port.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/usb/usb_clock.h"
#include "sdk/device/cusb.h"
#include "tests/virtual/library_model.h"
#include "virtual/virtual_usb.h"

using qv::virt::VirtualBus;

namespace {

void put32(std::vector<uint8_t>& v, size_t o, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v[o + i] = static_cast<uint8_t>(x >> (8 * i));
}

// An image with a block table of three blocks: 5 (frame counts: component 1 has 3 frames),
// 8 and 9 (data), signed with its CRC.
std::vector<uint8_t> makeImage(uint32_t expectedId = 0x0F8101CF)
{
    std::vector<uint8_t> img(512, 0);
    std::memcpy(img.data(), "G4M-", 4);
    img[24] = 100;  // block table
    put32(img, 25, static_cast<uint32_t>(img.size()));
    put32(img, 37, expectedId);
    put32(img, 41, 0xFFFFFFFF);
    img[53] = 1;  // A = 3: last component 1
    img[55] = 1;  // A = 4-6: components 1..1
    img[57] = 1;  // A = 3: one component
    img[99] = 3;  // three blocks
    const uint8_t ids[3] = {5, 8, 9};
    const uint32_t offsets[3] = {200, 240, 320};
    for (int n = 0; n < 3; ++n) {
        img[100 + 9 * n] = ids[n];
        put32(img, 100 + 9 * n + 1, offsets[n]);
    }
    put32(img, 200, 3);  // component 1: 3 frames of 128 bits
    for (int i = 0; i < 64; ++i)
        img[240 + i] = static_cast<uint8_t>(i);
    uint16_t crc = Crc16Kermit(img.data(), img.size() - 2);
    img[img.size() - 2] = static_cast<uint8_t>(crc);
    img[img.size() - 1] = static_cast<uint8_t>(crc >> 8);
    return img;
}

class Flash : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::usb::SetUsbClock(&clock_);
        ASSERT_EQ(VirtualBus().configure("FennaAV2"), 1u);
        cam_ = VirtualBus().camera(0);
        std::string id = cam_->identifier();
        std::u16string wid(id.begin(), id.end());
        usb_ = std::make_unique<CUsb>(&res_, 0x80000, 1, LibraryModel(cam_), nullptr, wid.c_str(), 4, 0);
        ASSERT_EQ(usb_->OpenInternalHandle(), S_OK);
    }
    void TearDown() override
    {
        usb_.reset();
        VirtualBus().configure("");
        platform::usb::SetUsbClock(nullptr);
    }
    static void onProgress(int percent, void* context) { static_cast<std::vector<int>*>(context)->push_back(percent); }
    size_t count(uint8_t instruction)
    {
        auto log = cam_->programmingLog();
        return static_cast<size_t>(std::count(log.begin(), log.end(), instruction));
    }

    platform::ManualClock clock_;
    uint8_t res_ = 0;
    qv::virt::VirtualCamera* cam_ = nullptr;
    std::unique_ptr<CUsb> usb_;
};

TEST_F(Flash, Crc16Kermit)
{
    const char* check = "123456789";
    EXPECT_EQ(Crc16Kermit(reinterpret_cast<const uint8_t*>(check), 9), 0x2189);
}

TEST_F(Flash, ProgramsTheDataBlocks)
{
    std::vector<uint8_t> img = makeImage();
    std::vector<int> progress;
    EXPECT_EQ(usb_->FlashImage(4, img.data(), img.size(), onProgress, &progress), S_OK);
    EXPECT_EQ(progress, (std::vector<int>{33, 66, 99}));
    EXPECT_EQ(count(0xEE), 3u);  // three frames of 128 bits
    EXPECT_EQ(count(0xAE), 1u);  // mode select
    EXPECT_EQ(count(0x23), 2u);
    auto log = cam_->programmingLog();
    EXPECT_EQ(log.front(), 0x0F);  // the identifier is read first
}

TEST_F(Flash, RefusesBadImagesAndActions)
{
    std::vector<uint8_t> img = makeImage();
    // Actions 1 and 2 pass the checks but run nothing.
    EXPECT_EQ(usb_->FlashImage(1, img.data(), img.size(), nullptr, nullptr), E_FAIL);
    EXPECT_EQ(usb_->FlashImage(0, img.data(), img.size(), nullptr, nullptr), E_FAIL);
    EXPECT_EQ(cam_->programmingLog(), (std::vector<uint8_t>{0x0F, 0x0F}));
    // A wrong check word: nothing after the identifier read.
    std::vector<uint8_t> bad = img;
    bad.back() ^= 0xFF;
    EXPECT_EQ(usb_->FlashImage(4, bad.data(), bad.size(), nullptr, nullptr), E_FAIL);
    EXPECT_EQ(cam_->programmingLog().size(), 3u);
    // An identifier the device does not have.
    std::vector<uint8_t> other = makeImage(0x12345678);
    EXPECT_EQ(usb_->FlashImage(4, other.data(), other.size(), nullptr, nullptr), E_FAIL);
    EXPECT_EQ(cam_->programmingLog().size(), 4u);
    // A header whose size lies beyond the buffer is refused without reading past it.
    std::vector<uint8_t> shortImg(img.begin(), img.begin() + 300);
    EXPECT_EQ(usb_->FlashImage(4, shortImg.data(), shortImg.size(), nullptr, nullptr), E_FAIL);
    // Programming mode is always left.
    auto t = cam_->trace();
    EXPECT_EQ(t.back().request, 0x35);
    EXPECT_EQ(t.back().wIndex, 0);
}

TEST_F(Flash, StatusErrorsFailTheAction)
{
    std::vector<uint8_t> img = makeImage();
    cam_->setProgrammingStatus(0x99);
    EXPECT_EQ(usb_->FlashImage(4, img.data(), img.size(), nullptr, nullptr), E_FAIL);
}

}  // namespace
