// A dark field (lens covered) and a flat field recorded on a running emulated AsterA: afterwards
// the flat scene's corners are as bright as its centre and none of the sensor's hot pixels is
// left; the two tables go out to files and come back in on a fresh camera.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "sdk/camera/enumerate.h"
#include "sdk/camera/ikorvis.h"
#include "sdk/device/model.h"
#include "sdk/include/quendelvis.h"
#include "virtual/virtual_usb.h"

namespace {

using Scene = qv::virt::VirtualCamera::Scene;

class FieldOnCamera : public ::testing::Test {
protected:
    void SetUp() override
    {
        ModelTableInit();
        h = OpenCamera(nullptr);
        ASSERT_NE(h, nullptr) << "no emulated camera";
        cam = qv::virt::VirtualBus().camera(0);
        ASSERT_NE(cam, nullptr);
    }
    void TearDown() override
    {
        if (cam)
            cam->setScene(Scene::Bars);
        if (h) {
            h->Stop();
            h->Close();
        }
    }
    void start()
    {
        ASSERT_TRUE(SUCCEEDED(h->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &FieldOnCamera::onEvent,
                                       nullptr, nullptr, 0, 0)));
    }
    static void onEvent(unsigned, void*) {}
    // The latest of a few freshly pulled frames (24-bit), so frames made before a scene change
    // are gone.
    void pull(int frames = 6)
    {
        FrameInfoV3 info{};
        for (int pulled = 0, tries = 0; pulled < frames && tries < 4000; ++tries) {
            if (h->PullImageV3(nullptr, 24, 0, &info) != S_OK) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            frame.assign(size_t{info.width} * 3 * info.height + 64, 0);
            ASSERT_EQ(h->PullImageV3(frame.data(), 24, -1, &info), S_OK);
            ++pulled;
            width = static_cast<int>(info.width);
            height = static_cast<int>(info.height);
        }
        ASSERT_GT(width, 64);
    }
    // Pulls frames until the latest shows `shown` (a scene change, a setting that took
    // effect). Frames already on their way when the change was made come first, as many as the
    // camera's buffers hold, and a starved machine lets them fill: the wait is counted in frames,
    // enough to pass all of them, not in time.
    template <class Shown>
    bool pullUntil(Shown shown, int frames = 24)
    {
        for (int i = 0; i < frames; ++i) {
            pull(1);
            if (shown())
                return true;
        }
        return false;
    }
    double centre() const { return mean(width / 2 - 8, height / 2 - 8, 1); }
    // Waits until a correction's status word shows its table present (bits 0-7 not 0).
    bool waitReady(HRESULT (IKorvis::*get)(int*))
    {
        int status = 0;
        for (int i = 0; i < 50; ++i) {
            if ((h->*get)(&status) == S_OK && (status & 0xFF) != 0 && (status & 0xFFFF00) == 0)
                return true;
            pull(1);
        }
        ADD_FAILURE() << std::hex << "status 0x" << status;
        return false;
    }
    double mean(int x0, int y0, int channel) const
    {
        double sum = 0;
        for (int y = y0; y < y0 + 16; ++y)
            for (int x = x0; x < x0 + 16; ++x)
                sum += frame[(static_cast<size_t>(y) * width + x) * 3 + channel];
        return sum / 256;
    }
    // The darkest corner block's green against the centre block's.
    double cornerRatio() const
    {
        const double centre = mean(width / 2 - 8, height / 2 - 8, 1);
        double worst = 1;
        for (int x : {4, width - 20})
            for (int y : {4, height - 20}) {
                const double r = mean(x, y, 1) / centre;
                if (std::abs(r - 1) > std::abs(worst - 1))
                    worst = r;
            }
        return worst;
    }
    // The largest difference of any sample from the same sample of the frame's middle pixel.
    int largestDeviation() const
    {
        const uint8_t* mid = &frame[(static_cast<size_t>(height / 2) * width + width / 2) * 3];
        int worst = 0;
        for (int y = 2; y < height - 2; ++y)
            for (int x = 2; x < width - 2; ++x)
                for (int k = 0; k < 3; ++k)
                    worst = std::max(worst, std::abs(frame[(static_cast<size_t>(y) * width + x) * 3 + k] - mid[k]));
        return worst;
    }

    IKorvis* h = nullptr;
    qv::virt::VirtualCamera* cam = nullptr;
    std::vector<uint8_t> frame;
    int width = 0, height = 0;
};

TEST_F(FieldOnCamera, DarkAndFlatFieldsFlattenTheSceneAndRemoveHotPixels)
{
    EXPECT_EQ(h->FfcOnce(), E_UNEXPECTED);  // only while frames flow
    cam->setScene(Scene::Flat);
    start();
    pull();
    // Uncorrected: the corners fall off and the hot pixels stand out.
    EXPECT_LT(cornerRatio(), 0.9);
    EXPECT_GT(largestDeviation(), 40);

    const double flatCentre = centre();
    // The dark field averages the frames after the request: every frame before it is dark.
    cam->setScene(Scene::Dark);
    ASSERT_TRUE(pullUntil([&] { return centre() < flatCentre / 4; })) << "centre " << centre();
    const double darkCentre = centre();
    ASSERT_EQ(h->put_Dfc(static_cast<int>(0xFF000004)), S_OK);
    ASSERT_EQ(h->DfcOnce(), S_OK);
    ASSERT_TRUE(waitReady(&IKorvis::get_Dfc));
    ASSERT_EQ(h->put_Dfc(1), S_OK);

    cam->setScene(Scene::Flat);
    ASSERT_TRUE(pullUntil([&] { return centre() > 2 * darkCentre + 40; })) << "centre " << centre();
    ASSERT_EQ(h->put_Ffc(static_cast<int>(0xFF000002)), S_OK);
    ASSERT_EQ(h->FfcOnce(), S_OK);
    ASSERT_TRUE(waitReady(&IKorvis::get_Ffc));
    ASSERT_EQ(h->put_Ffc(1), S_OK);
    int status = 0;
    ASSERT_EQ(h->get_Ffc(&status), S_OK);
    EXPECT_EQ(status, 1);

    auto corrected = [&] { return std::abs(cornerRatio() - 1.0) <= 0.02 && largestDeviation() <= 3; };
    EXPECT_TRUE(pullUntil(corrected)) << "corner ratio " << cornerRatio() << ", largest deviation "
                                      << largestDeviation() << ": a hot pixel or the falloff survived";
    // And every frame after it.
    pull(2);
    EXPECT_NEAR(cornerRatio(), 1.0, 0.02);
    EXPECT_LE(largestDeviation(), 3) << "a hot pixel or the falloff survived";

    // The tables go out to files, and a region change discards them.
    const auto dir = std::filesystem::temp_directory_path();
    const std::u16string dark = (dir / "qv_field_cam.dfc").u16string(), flat = (dir / "qv_field_cam.ffc").u16string();
    ASSERT_EQ(h->DfcExport(dark.c_str()), S_OK);
    ASSERT_EQ(h->FfcExport(flat.c_str()), S_OK);
    ASSERT_EQ(h->put_Roi(0, 0, 320, 240), S_OK);
    ASSERT_EQ(h->get_Ffc(&status), S_OK);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(h->get_Dfc(&status), S_OK);
    EXPECT_EQ(status, 0);
    // The files' frame size follows the device's region at once, before a frame of it arrives:
    // a full-frame table does not fit the region.
    EXPECT_EQ(h->DfcImport(dark.c_str()), E_INVALIDARG);
    const int fullWidth = width;
    ASSERT_TRUE(pullUntil([&] { return width == 320; })) << "still " << width << " wide";
    ASSERT_EQ(h->put_Roi(0, 0, 0, 0), S_OK);
    ASSERT_TRUE(pullUntil([&] { return width == fullWidth; })) << "still " << width << " wide";

    // Imported into the full-frame pipeline again, they correct as before.
    ASSERT_EQ(h->DfcImport(dark.c_str()), S_OK);
    ASSERT_EQ(h->FfcImport(flat.c_str()), S_OK);
    ASSERT_EQ(h->put_Dfc(1), S_OK);
    ASSERT_EQ(h->put_Ffc(1), S_OK);
    EXPECT_TRUE(pullUntil(corrected)) << "corner ratio " << cornerRatio() << ", largest deviation "
                                      << largestDeviation();
    pull(2);
    EXPECT_NEAR(cornerRatio(), 1.0, 0.02);
    EXPECT_LE(largestDeviation(), 3);
    std::filesystem::remove(dir / "qv_field_cam.dfc");
    std::filesystem::remove(dir / "qv_field_cam.ffc");
}

TEST_F(FieldOnCamera, StoredDefectTableRepairsTheStuckPixelAndGivesTheSerialNumber)
{
    void* itf = nullptr;
    ASSERT_EQ(h->QueryInterface(IID_IKorvisSerialNumber, &itf), S_OK);
    char serial[QUENDELVIS_SERIAL_SIZE] = {};
    ASSERT_EQ(static_cast<IKorvisSerialNumber*>(itf)->get_SerialNumber(serial), S_OK);
    EXPECT_EQ(std::string(serial).substr(0, 18), "QV230326120000VIRT") << "the record behind the defect block";

    // The stuck pixel of the stored table, wherever the frame's row order puts it.
    uint32_t dx, dy;
    qv::virt::StoredDefectPixel(0, dx, dy);
    auto stuck = [&] {
        int worst = 0;
        for (int y : {int(dy), height - 1 - int(dy)})
            for (int yy = y - 2; yy <= y + 2; ++yy)
                for (int xx = int(dx) - 2; xx <= int(dx) + 2; ++xx)
                    for (int k = 0; k < 3; ++k) {
                        const int v = frame[(static_cast<size_t>(yy) * width + xx) * 3 + k];
                        const int ref = frame[(static_cast<size_t>(yy) * width + xx + 8) * 3 + k];
                        worst = std::max(worst, std::abs(v - ref));
                    }
        return worst;
    };
    cam->setScene(Scene::Dark);
    start();
    // The repair works on each frame as it arrives: the frames already in the camera's buffers
    // when the switch changes keep what they had, every later one follows it.
    pull();
    EXPECT_LE(stuck(), 6) << "repaired from its neighbours";
    ASSERT_EQ(h->put_Option(OPTION_DEFECT_PIXEL, 0), S_OK);
    EXPECT_TRUE(pullUntil([&] { return stuck() > 60; })) << "with repair off the pixel shows: " << stuck();
    pull(2);
    EXPECT_GT(stuck(), 60);
    ASSERT_EQ(h->put_Option(OPTION_DEFECT_PIXEL, 1), S_OK);
    EXPECT_TRUE(pullUntil([&] { return stuck() <= 6; })) << "repaired again: " << stuck();
    pull(2);
    EXPECT_LE(stuck(), 6);
}

}  // namespace
