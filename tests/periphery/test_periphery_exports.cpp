// The library-level periphery exports as a caller reaches them (libquendelvis.so loaded by
// name) on an emulated CirraA of the camera-driver form ("0-129e", an ST4 port) with the emulated
// guide accessory present: each one does its work rather than answering "not implemented".
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/core/firmware_package.h"
#include "sdk/core/md5.h"
#include "tests/exports/library.h"

namespace {

constexpr const char16_t* kId = u"0-129e";

TEST(PeripheryExports, FirmwareUpdateOfTheCamera)
{
    const std::string manifest = "MODEL:CirraA\nFIRMWARE:2.0.1:0:5000\n";
    std::vector<uint8_t> body(kFirmwareImageBase + 5000, 0);
    std::memcpy(body.data(), manifest.data(), manifest.size());
    for (size_t i = 0; i < 5000; ++i)
        body[kFirmwareImageBase + i] = uint8_t(i * 13);
    FirmwareScramble(body.data(), body.size());
    const Md5Digest digest = Md5(body.data(), body.size());
    const char* tmp = std::getenv("QV_TEST_TMP");
    const std::string path = std::string(tmp ? tmp : "/tmp") + "/camera.pkg";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(digest.data(), 1, 16, f);
    std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);

    std::vector<int> progress;
    const std::u16string wide(path.begin(), path.end());
    EXPECT_EQ(QV_FN(Quendelvis_Update)(
                  kId, wide.c_str(), [](int p, void* v) { static_cast<std::vector<int>*>(v)->push_back(p); },
                  &progress),
              S_OK);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    std::remove(path.c_str());
}

TEST(PeripheryExports, GuidePortBindsTheCameraFirst)
{
    ASSERT_EQ(QV_FN(DllST4Connect)(1), 1);
    EXPECT_EQ(QV_FN(DllST4PlusGuide)(ST4_EAST, 200), S_OK);
    EXPECT_EQ(QV_FN(DllST4PlusGuideState)(), 1);
    EXPECT_EQ(QV_FN(DllST4PlusGuide)(ST4_STOP, 0), S_OK);
    EXPECT_EQ(QV_FN(DllST4PlusGuideState)(), 0);
    EXPECT_EQ(QV_FN(DllST4PlusGuide)(ST4_STOP + 1, 10), E_INVALIDARG);
    EXPECT_EQ(QV_FN(DllST4Connect)(0), 1);
}

TEST(PeripheryExports, DeviceNodeChainOfAPresentCamera)
{
    std::vector<std::u16string> storage(QUENDELVIS_DUMPSTACK_LEVELS, std::u16string(QUENDELVIS_DUMPSTACK_CHARS, u'#'));
    std::vector<char16_t*> entries;
    for (auto& s : storage)
        entries.push_back(s.data());
    QV_FN(DllDumpStack)(kId, entries.data());
    size_t written = 0;
    while (written < entries.size() && entries[written][0] != 0 && entries[written][0] != u'#')
        ++written;
    // The camera, its root hub and its host controller, up to the bridge of the controller's bus.
    ASSERT_EQ(written, 4u);
    EXPECT_EQ(entries[written][0], 0);  // an empty entry ends the list
    const std::u16string camera(entries[0]);
    EXPECT_NE(camera.find(u";USB\\VID_0547&PID_129E&REV_"), std::u16string::npos);
    EXPECT_EQ(camera.back(), u']');
    EXPECT_NE(std::u16string(entries[3]).find(u";ACPI\\"), std::u16string::npos);

    // An identifier of no present camera writes nothing.
    std::u16string untouched(8, u'#');
    char16_t* one[QUENDELVIS_DUMPSTACK_LEVELS] = {untouched.data()};
    QV_FN(DllDumpStack)(u"0-1170", one);
    EXPECT_EQ(untouched, std::u16string(8, u'#'));
}

TEST(PeripheryExports, ReplugOfTheCamera)
{
    EXPECT_EQ(QV_FN(Quendelvis_Replug)(kId), S_OK);
    EXPECT_EQ(QV_FN(DllReplug)(u"0-1170"), E_INVALIDARG);  // no such camera
    // The camera opens and answers after its re-plug.
    HQuendelvis h = QV_FN(Quendelvis_Open)(kId);
    ASSERT_NE(h, nullptr);
    char version[QUENDELVIS_VERSION_SIZE] = {};
    EXPECT_EQ(QV_FN(Quendelvis_get_HwVersion)(h, version), S_OK);
    QV_FN(Quendelvis_Close)(h);
}

}  // namespace

namespace {

// The focus measure of a whole 640 x 480 grey image looks at its centred fifth only: 128 x 96 at
// (256, 192). A stripe pattern there, and flat grey with one bright bar elsewhere.
TEST(PeripheryExports, ClarityOfTheCentredFifth)
{
    const unsigned w = 640, h = 480;
    std::vector<uint8_t> img(size_t{w} * h, 100);
    for (unsigned y = 192; y < 192 + 96; ++y)
        for (unsigned x = 256; x < 256 + 128; ++x)
            img[size_t{y} * w + x] = x & 1 ? 200 : 0;
    for (unsigned x = 0; x < w; ++x)
        img[x] = 255;  // outside the region: no part of the measure
    const double whole = QV_FN(Quendelvis_calc_ClarityFactor)(img.data(), 8, w, h);
    EXPECT_DOUBLE_EQ(whole, 10000.0);  // values 0 and 200, half each
    EXPECT_DOUBLE_EQ(QV_FN(Quendelvis_calc_ClarityFactorV2)(img.data(), 8, w, h, 256, 192, 128, 96), whole);
    // One column to the left takes a grey column in.
    EXPECT_NE(QV_FN(Quendelvis_calc_ClarityFactorV2)(img.data(), 8, w, h, 255, 192, 128, 96), whole);
}

}  // namespace
