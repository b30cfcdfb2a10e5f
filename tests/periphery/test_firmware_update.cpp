// Firmware packages and the firmware update of an emulated AsterA ("LumetraX1", hardware 1.0):
// the digest, the manifest's reading rules, and updates end to end against the camera's flash,
// with damaged packages, packages that do not fit, an image too long for the flash, a failed
// first attempt and an unplug in the middle. The packages are built here from the file layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/clock.h"
#include "platform/usb/usb_clock.h"
#include "sdk/camera/firmware_update.h"
#include "sdk/core/firmware_package.h"
#include "sdk/core/md5.h"
#include "sdk/device/model.h"
#include "virtual/virtual_usb.h"

namespace {

std::string Hex(const Md5Digest& d)
{
    std::string s;
    char b[3];
    for (uint8_t v : d) {
        std::snprintf(b, sizeof b, "%02x", v);
        s += b;
    }
    return s;
}

TEST(FirmwarePackage, Md5OfTheStandardVectors)
{
    struct Case {
        std::string text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},  // the length needs a second block
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Hex(Md5(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size())), c.digest) << c.text;
}

// A body: the manifest text, zeros up to the image area, then `images` bytes.
std::vector<uint8_t> Body(const std::string& manifest, size_t images)
{
    std::vector<uint8_t> body(kFirmwareImageBase + images, 0);
    std::memcpy(body.data(), manifest.data(), std::min(manifest.size(), body.size()));
    return body;
}

TEST(FirmwarePackage, ManifestReadingRules)
{
    struct Case {
        const char* text;
        bool valid;
        uint64_t fwLength;
        size_t models;
    };
    const Case cases[] = {
        {"FIRMWARE:1.2.3.4:0:10\n", false, 10, 0},               // one counting line only
        {"MODEL:LumetraX1\nFIRMWARE:1.2.3:0:10", true, 10, 1},    // three-part version
        {"model LumetraX1 LumetraX2\nFirmware\t1.2.3.4 0 10\n", true, 10, 2},  // any case, any separator
        {"MODEL:A\nFIRMWARE:1.2.3.4:0\nFPGA:1.0:0:4", false, 0, 1},  // three tokens end the reading
        {"MODEL:A\nFIRMWARE:1.2.3.4:0:10\r\n", false, 0, 1},        // the CR stays in the length
        {"MODEL:A\nFIRMWARE:1.2.3.4:0:65", false, 0, 1},            // past the body's end
        {"MODEL:A\nFIRMWARE:1.2.3.4:64:1", false, 0, 1},
        {"MODEL:A\nFIRMWARE:1.2.3.4:0:64", true, 64, 1},            // exactly to the end
        {"MODEL:A\nFIRMWARE:1.2.x.4:0:10", false, 0, 1},
        {"MODEL:A\nFIRMWARE:1.2.3.4:00000000000000000000:10", false, 0, 1},
        {"MODEL:A\nFIRMWARE:1.2.3.4:-1:10", false, 0, 1},
        {"MODEL:A\nMODEL:B", true, 0, 2},
        {"MODEL\nFIRMWARE:1.2.3.4:0:10", false, 0, 0},              // a bare key ends the reading
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> body = Body(c.text, 64);
        FirmwareManifest m;
        EXPECT_EQ(ParseFirmwareManifest(body.data(), body.size(), &m), c.valid) << c.text;
        EXPECT_EQ(m.fwLength, c.fwLength) << c.text;
        EXPECT_EQ(m.models.size(), c.models) << c.text;
    }

    const std::vector<uint8_t> body =
        Body("MODEL:*\nHARDWARE:1.2:2.0\nGIGE:1\nMPFSPI:0\nFPGA:2.5:8:4\nignored line", 16);
    FirmwareManifest m;
    ASSERT_TRUE(ParseFirmwareManifest(body.data(), body.size(), &m));
    EXPECT_EQ(m.hwFrom[0], 1u);
    EXPECT_EQ(m.hwFrom[1], 2u);
    EXPECT_EQ(m.hwTo[0], 2u);
    EXPECT_EQ(m.hwTo[1], 0u);
    EXPECT_TRUE(m.gige);
    EXPECT_FALSE(m.mpfspi);
    EXPECT_EQ(m.fpgaVersion, "2.5");
    EXPECT_EQ(m.fpgaOffset, 8u);
    EXPECT_EQ(m.fpgaLength, 4u);
}

// Package files in the test's own folder.
class Packages : public ::testing::Test {
protected:
    std::string write(std::vector<uint8_t> body, bool damage = false)
    {
        FirmwareScramble(body.data(), body.size());
        const Md5Digest digest = Md5(body.data(), body.size());
        if (damage)
            body[body.size() / 2] ^= 0x01;
        const std::string path = (std::filesystem::temp_directory_path() /
                                  ("qv_fw_" + std::to_string(::getpid()) + "_" + std::to_string(count_++) + ".pkg"))
                                     .string();
        FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        std::fwrite(digest.data(), 1, 16, f);
        std::fwrite(body.data(), 1, body.size(), f);
        std::fclose(f);
        files_.push_back(path);
        return path;
    }
    void TearDown() override
    {
        for (const std::string& f : files_)
            std::remove(f.c_str());
    }
    std::vector<std::string> files_;
    int count_ = 0;
};

TEST_F(Packages, SizeDigestAndManifestChecks)
{
    FirmwarePackage pkg;
    // 1040 bytes are refused, 1041 are read (an FPGA image of one byte).
    EXPECT_EQ(LoadFirmwarePackage(write(Body("MODEL:*\nFPGA:1.0:0:0", 0)), &pkg), E_INVALIDARG);
    ASSERT_EQ(LoadFirmwarePackage(write(Body("MODEL:*\nFPGA:1.0:0:1", 1)), &pkg), S_OK);
    EXPECT_EQ(pkg.manifest.fpgaLength, 1u);
    // The body comes back unscrambled.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pkg.body.data())), "MODEL:*\nFPGA:1.0:0:1");

    EXPECT_EQ(LoadFirmwarePackage(write(Body("MODEL:*\nFPGA:1.0:0:1", 1), true), &pkg), E_INVALIDARG);
    EXPECT_EQ(LoadFirmwarePackage(write(Body("FPGA:1.0:0:1", 1)), &pkg), E_INVALIDARG);
    EXPECT_EQ(LoadFirmwarePackage("/nonexistent/qv.pkg", &pkg), E_INVALIDARG);

    // A file larger than any flash (sparse here) is refused unread.
    const std::string huge = write(Body("MODEL:*\nFPGA:1.0:0:1", 1));
    ASSERT_EQ(::truncate(huge.c_str(), off_t(kFirmwareMaxFileSize) + 1), 0);
    EXPECT_EQ(LoadFirmwarePackage(huge, &pkg), E_INVALIDARG);
}

// ---------------------------------------------------------------------------------------------
// Updates of the emulated camera

class Update : public Packages {
protected:
    void SetUp() override
    {
        ModelTableInit();
        ASSERT_EQ(qv::virt::VirtualBus().configure("AsterA"), 1u);
        cam = qv::virt::VirtualBus().camera(0);
        platform::usb::SetUsbClock(&clock);
    }
    void TearDown() override
    {
        platform::usb::SetUsbClock(nullptr);
        Packages::TearDown();
    }
    // A package with one firmware image of `length` bytes (a pattern that is never 0xFF runs).
    std::string firmwarePackage(size_t length, const std::string& head = "MODEL:LumetraX1")
    {
        image.resize(length);
        for (size_t i = 0; i < length; ++i)
            image[i] = uint8_t(i * 7 + i / 251);
        std::vector<uint8_t> body = Body(head + "\nFIRMWARE:3.1.4:0:" + std::to_string(length) + "\n", length);
        std::memcpy(body.data() + kFirmwareImageBase, image.data(), length);
        return write(std::move(body));
    }
    HRESULT update(const std::string& path)
    {
        progress.clear();
        const std::u16string wide(path.begin(), path.end());
        return FirmwareUpdate(id().c_str(), wide.c_str(), &Update::onProgress, this);
    }
    std::u16string id() const
    {
        const std::string s = cam->identifier();
        return std::u16string(s.begin(), s.end());
    }
    static void onProgress(int percent, void* self) { static_cast<Update*>(self)->progress.push_back(percent); }
    size_t countRequests(uint8_t request, uint8_t direction) const
    {
        size_t n = 0;
        for (const qv::virt::TraceEntry& t : cam->trace())
            n += t.request == request && t.direction == direction;
        return n;
    }

    platform::ManualClock clock;
    qv::virt::VirtualCamera* cam = nullptr;
    std::vector<uint8_t> image;
    std::vector<int> progress;
};

TEST_F(Update, WritesTheImageIntoTheFlashAndReportsOneHundredOnce)
{
    const std::string path = firmwarePackage(5000);
    cam->clearTrace();
    ASSERT_EQ(update(path), S_OK);

    // One whole block at address 0 and the last 904 bytes in a block padded with 0xFF at 16.
    const std::vector<uint8_t>& flash = cam->flash();
    EXPECT_EQ(std::memcmp(flash.data(), image.data(), image.size()), 0);
    for (size_t i = image.size(); i < 8192; ++i)
        ASSERT_EQ(flash[i], 0xFF) << i;
    std::vector<uint16_t> writeAddresses;
    for (const qv::virt::TraceEntry& t : cam->trace())
        if (t.request == 0x31 && t.direction == 0 && t.length == 4096)
            writeAddresses.push_back(t.wIndex);
    EXPECT_EQ(writeAddresses, (std::vector<uint16_t>{0, 16}));
    EXPECT_EQ(countRequests(0x33, 1), 2u);  // the first sector, erased first and again in the loop
    EXPECT_EQ(countRequests(0x30, 0), 1u);  // the device reset after the firmware

    // Progress rises, stays below 100 until the end, and ends with one 100.
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.back(), 100);
    for (size_t i = 0; i + 1 < progress.size(); ++i) {
        EXPECT_LT(progress[i], 100);
        EXPECT_LE(progress[i], progress[i + 1]);
    }
    EXPECT_GE(progress[progress.size() - 2], 90);
}

TEST_F(Update, PackagesThatDoNotFitTouchNothing)
{
    const std::vector<std::string> refused = {
        firmwarePackage(64, "MODEL:lumetrax1"),              // names are compared with case
        firmwarePackage(64, "MODEL:LumetraX2"),
        firmwarePackage(64, "MODEL:*\nHARDWARE:1.2:2.0"),     // the camera is hardware 1.0
        firmwarePackage(size_t(kFirmwareUsbFlashLimit) + 1, "MODEL:*"),  // would wrap the flash
        firmwarePackage(64, "MODEL:*\nGIGE:1"),              // for a network camera's channel
    };
    cam->clearTrace();
    for (const std::string& p : refused) {
        EXPECT_EQ(update(p), E_INVALIDARG) << p;
        EXPECT_TRUE(progress.empty());
    }
    EXPECT_EQ(countRequests(0x33, 1) + countRequests(0x31, 0), 0u);

    // An FPGA image for the programming port whose own header claims more than the package holds.
    std::vector<uint8_t> fpga = Body("MODEL:*\nMPFSPI:1\nFPGA:1.0:0:64", 64);
    fpga[kFirmwareImageBase + 25] = 65;  // declared size, little endian
    EXPECT_EQ(update(write(fpga)), E_INVALIDARG);
    EXPECT_TRUE(cam->programmingLog().empty());

    // A damaged package, a missing one, and a camera that is not there.
    std::vector<uint8_t> body = Body("MODEL:*\nFIRMWARE:1.0.0:0:16", 16);
    EXPECT_EQ(update(write(body, true)), E_INVALIDARG);
    const std::u16string wide = u"/nonexistent.pkg";
    EXPECT_EQ(FirmwareUpdate(id().c_str(), wide.c_str(), nullptr, nullptr), E_INVALIDARG);
    const std::string good = write(body);
    EXPECT_TRUE(FAILED(FirmwareUpdate(u"9-1170", std::u16string(good.begin(), good.end()).c_str(), nullptr, nullptr)));

    // "*" with the hardware range that holds 1.0 goes through.
    EXPECT_EQ(update(firmwarePackage(64, "MODEL:*\nHARDWARE:0.9:1.0")), S_OK);
}

TEST_F(Update, TheUsbGenerationIsNoPartOfTheModelName)
{
    ASSERT_EQ(qv::virt::VirtualBus().configure("0x1171"), 1u);  // "LumetraX1(USB2.0)"
    cam = qv::virt::VirtualBus().camera(0);
    EXPECT_EQ(update(firmwarePackage(64, "MODEL:LumetraX1(USB2.0)")), E_INVALIDARG);
    EXPECT_EQ(update(firmwarePackage(64, "MODEL:LumetraX2 LumetraX1")), S_OK);
}

TEST_F(Update, FirmwareThenFpgaImage)
{
    std::vector<uint8_t> body = Body("MODEL:LumetraX1\nFIRMWARE:3.1.4:0:4096\nFPGA:1.7:4096:1000", 5096);
    for (size_t i = 0; i < 5096; ++i)
        body[kFirmwareImageBase + i] = uint8_t(i < 4096 ? 0x11 : 0x22);
    const std::string path = write(body);
    cam->clearTrace();
    ASSERT_EQ(update(path), S_OK);

    // Flash mode 0 for the firmware, 1 for the FPGA image, then 0 and a reboot; the device reset
    // after the firmware comes last.
    std::vector<std::pair<uint8_t, uint16_t>> steps;
    for (const qv::virt::TraceEntry& t : cam->trace())
        if (t.request == 0x35 || t.request == 0xFE || t.request == 0x30 || (t.request == 0x31 && t.length == 4096))
            steps.emplace_back(t.request, t.request == 0x35 ? t.wIndex : 0);
    const std::vector<std::pair<uint8_t, uint16_t>> expected = {{0x35, 0}, {0x31, 0}, {0x35, 1}, {0x31, 0},
                                                                {0x35, 0}, {0xFE, 0}, {0x30, 0}};
    EXPECT_EQ(steps, expected);
    // The emulated flash has one address space: the FPGA image, padded, is what it holds last.
    EXPECT_EQ(cam->flash()[999], 0x22);
    EXPECT_EQ(cam->flash()[1000], 0xFF);
    EXPECT_EQ(progress.back(), 100);
    EXPECT_EQ(std::count(progress.begin(), progress.end(), 100), 1);
}

TEST_F(Update, AFailedFirstAttemptIsRetried)
{
    const std::string path = firmwarePackage(4096 * 3);
    cam->setFailControl(31, 12);  // a control transfer fails in the middle of the first attempt
    ASSERT_EQ(update(path), S_OK);
    EXPECT_EQ(std::memcmp(cam->flash().data(), image.data(), image.size()), 0);
    // The progress started again from the beginning.
    size_t restarts = 0;
    for (size_t i = 1; i < progress.size(); ++i)
        restarts += progress[i] < progress[i - 1];
    EXPECT_EQ(restarts, 1u);
    EXPECT_EQ(progress.back(), 100);
}

TEST_F(Update, AFlashThatDoesNotHoldTheImageFailsBothAttempts)
{
    const std::string path = firmwarePackage(4096 * 2);
    // A byte flips after each attempt's last write, before the read-back.
    clock.onSleep([this](uint64_t) {
        size_t writes = countRequests(0x31, 0);
        if (writes > 0 && writes % 2 == 0 && cam->flash()[5] == image[5])
            cam->flash()[5] ^= 0xFF;
    });
    const HRESULT hr = update(path);
    clock.onSleep(nullptr);
    EXPECT_EQ(hr, HRESULT(0x80070017));
    EXPECT_EQ(countRequests(0x31, 0), 4u);
    EXPECT_EQ(std::count(progress.begin(), progress.end(), 100), 0);
}

TEST_F(Update, AnUnplugInTheMiddleEndsWithAnError)
{
    const std::string path = firmwarePackage(4096 * 8);
    clock.onSleep([this](uint64_t) {
        if (progress.size() == 4)
            cam->unplug();
    });
    const HRESULT hr = update(path);
    clock.onSleep(nullptr);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_TRUE(cam->unplugged());
    ASSERT_FALSE(progress.empty());
    for (int p : progress)
        EXPECT_LT(p, 100);
}

}  // namespace
