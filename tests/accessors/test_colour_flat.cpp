// A flat grey raw frame through the pipeline of an opened emulated AsterA, with the camera's own
// colour matrix, initial white-balance gains and default tone curve: it comes out neutral grey,
// and the settings made through the camera object's accessors reach that pipeline (negative
// inverts it, a warm white balance tints it, saturation 0 keeps it grey).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "sdk/camera/enumerate.h"
#include "sdk/device/model.h"
#include "sdk/camera/ikorvis.h"
#include "sdk/pipeline/plbase.h"

namespace {

class FlatGrey : public ::testing::Test {
protected:
    void SetUp() override
    {
        ModelTableInit();
        h = OpenCamera(nullptr);
        ASSERT_NE(h, nullptr) << "no emulated camera";
        front = dynamic_cast<PlBase*>(h);
        ASSERT_NE(front, nullptr);
        c = front->pipeline();
        ASSERT_NE(c, nullptr);
        ASSERT_FALSE(c->is16);
        w = c->frameWidth;
        ht = c->frameHeight;
    }
    void TearDown() override
    {
        if (h)
            h->Close();
    }
    // The raw sample of a colour whose white-balance gain (relative to green, as the camera's
    // tables apply it) gives exactly v, or -1 when no sample does.
    int SampleFor(int rgb, uint32_t v) const
    {
        const double f = static_cast<double>(c->initWbGain[rgb]) / std::max<uint32_t>(1, c->initWbGain[1]);
        for (int i = 0; i < 256; ++i)
            if (static_cast<uint32_t>(i * f) == v)
                return i;
        return -1;
    }
    // The first level from v up that every colour reaches exactly: a grey card of that level.
    uint32_t ExactLevel(uint32_t v) const
    {
        while (v < 255 && (SampleFor(0, v) < 0 || SampleFor(1, v) < 0 || SampleFor(2, v) < 0))
            ++v;
        return v;
    }
    // A raw frame that the camera sees as grey of level v (an exact level): each colour site
    // holds the sample its white-balance gain turns into v.
    std::vector<uint8_t> Raw(uint32_t v) const
    {
        std::vector<uint8_t> raw(static_cast<size_t>(w) * ht);
        const int red = c->bgrOrder ? 2 : 0;
        int sample[3];
        for (int k = 0; k < 3; ++k)
            sample[k] = std::max(0, SampleFor(k, v));
        for (int y = 0; y < ht; ++y)
            for (int x = 0; x < w; ++x) {
                const int idx = c->bayerChannels[c->bayerPattern][x & 1][y & 1];
                const int rgb = idx == 1 ? 1 : (idx == red ? 0 : 2);
                raw[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(sample[rgb]);
            }
        return raw;
    }
    // The processed frame's pixel (blue, green, red) in the middle of the frame.
    std::array<int, 3> Process(uint32_t v)
    {
        std::vector<uint8_t> raw = Raw(v);
        out.assign(static_cast<size_t>(w) * ht * 3 + 64, 0);
        EXPECT_TRUE(PL_ProcessGrab8(c, raw.data(), out.data(), 24, w, ht, w, ht));
        const uint8_t* p = out.data() + (static_cast<size_t>(ht / 2) * w + w / 2) * 3;
        return {p[0], p[1], p[2]};
    }
    static int Spread(const std::array<int, 3>& p)
    {
        return std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
    }

    IKorvis* h = nullptr;
    PlBase* front = nullptr;
    PlContext* c = nullptr;
    int w = 0, ht = 0;
    std::vector<uint8_t> out;
};

TEST_F(FlatGrey, ComesOutNeutralAtEveryLevel)
{
    int last = -1;
    for (uint32_t level : {30u, 80u, 128u, 200u}) {
        const uint32_t v = ExactLevel(level);
        ASSERT_LT(v, level + 16);
        const std::array<int, 3> p = Process(v);
        EXPECT_LE(Spread(p), 2) << "level " << v << ": " << p[2] << ", " << p[1] << ", " << p[0];
        EXPECT_GT(p[1], last) << "level " << v;  // brighter grey in, brighter grey out
        last = p[1];
    }
}

TEST_F(FlatGrey, AccessorsReachThePipeline)
{
    const std::array<int, 3> plain = Process(ExactLevel(128));

    ASSERT_EQ(h->put_Negative(1), S_OK);
    const std::array<int, 3> neg = Process(ExactLevel(128));
    ASSERT_EQ(h->put_Negative(0), S_OK);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(neg[i], 255 - plain[i]);

    // A low colour temperature balances for warm light: grey comes out bluish.
    int temp = 0, tint = 0;
    if (h->get_TempTint(&temp, &tint) == S_OK) {
        ASSERT_EQ(h->put_TempTint(3000, 1000), S_OK);
        const std::array<int, 3> cool = Process(ExactLevel(128));
        EXPECT_GT(cool[0], cool[2] + 20) << "blue " << cool[0] << ", red " << cool[2];
        ASSERT_EQ(h->put_TempTint(temp, tint), S_OK);
    } else {
        const int gains[3] = {-60, 0, 60};
        ASSERT_EQ(h->put_WhiteBalanceGain(gains), S_OK);
        const std::array<int, 3> cool = Process(ExactLevel(128));
        EXPECT_GT(cool[0], cool[2] + 20);
        const int zero[3] = {0, 0, 0};
        ASSERT_EQ(h->put_WhiteBalanceGain(zero), S_OK);
    }
    EXPECT_EQ(Process(ExactLevel(128)), plain);

    // Brightness and contrast move the grey, and it stays grey.
    ASSERT_EQ(h->put_Brightness(40), S_OK);
    const std::array<int, 3> bright = Process(ExactLevel(128));
    ASSERT_EQ(h->put_Brightness(0), S_OK);
    EXPECT_GT(bright[1], plain[1] + 10);
    EXPECT_LE(Spread(bright), 2);
    ASSERT_EQ(h->put_Gamma(50), S_OK);
    const std::array<int, 3> gamma = Process(ExactLevel(128));
    ASSERT_EQ(h->put_Gamma(100), S_OK);
    EXPECT_GT(gamma[1], plain[1] + 10);
    EXPECT_LE(Spread(gamma), 2);

    // Level range: a black point of 100 on every pair darkens the grey.
    const unsigned short low[4] = {100, 100, 100, 100}, high[4] = {255, 255, 255, 255};
    ASSERT_EQ(h->put_LevelRange(low, high), S_OK);
    const std::array<int, 3> lev = Process(ExactLevel(128));
    const unsigned short low0[4] = {0, 0, 0, 0};
    ASSERT_EQ(h->put_LevelRange(low0, high), S_OK);
    EXPECT_LT(lev[1], plain[1] - 20);
    EXPECT_EQ(Process(ExactLevel(128)), plain);
}

TEST_F(FlatGrey, MirrorAndFlipMoveTheMarkedCorner)
{
    // A dark frame with one bright 2 x 2 block (one Bayer cell) at buffer column 10, row 20.
    std::vector<uint8_t> raw(static_cast<size_t>(w) * ht, 16);
    for (int y = 20; y < 22; ++y)
        for (int x = 10; x < 12; ++x)
            raw[static_cast<size_t>(y) * w + x] = 220;
    auto brightAt = [&](int x, int y) {
        std::vector<uint8_t> copy = raw;
        out.assign(static_cast<size_t>(w) * ht * 3 + 64, 0);
        EXPECT_TRUE(PL_ProcessGrab8(c, copy.data(), out.data(), 24, w, ht, w, ht));
        const uint8_t* p = out.data() + (static_cast<size_t>(y) * w + x) * 3;
        return p[1] > 100;
    };
    EXPECT_TRUE(brightAt(10, 20));
    ASSERT_EQ(h->put_HFlip(1), S_OK);
    EXPECT_TRUE(brightAt(w - 1 - 10, 20));
    EXPECT_FALSE(brightAt(10, 20));
    ASSERT_EQ(h->put_VFlip(1), S_OK);
    EXPECT_TRUE(brightAt(w - 1 - 10, ht - 1 - 20));
    ASSERT_EQ(h->put_HFlip(0), S_OK);
    ASSERT_EQ(h->put_VFlip(0), S_OK);
    EXPECT_TRUE(brightAt(10, 20));
}

TEST_F(FlatGrey, RotationTurnsTheFrameAndReportsUnchanged)
{
    EXPECT_EQ(front->PL_SetRotate(90), S_OK);
    EXPECT_EQ(front->PL_SetRotate(90), S_FALSE);
    EXPECT_EQ(c->settings.plFlags & (PLF_ROTATE90 | PLF_ROTATE180 | PLF_ROTATE270), PLF_ROTATE90);
    // A 2 x 2 bright block at buffer (10, 20) of a w x ht frame: a quarter turn puts column x,
    // row y at column y, row w - 1 - x of a ht x w frame.
    std::vector<uint8_t> raw(static_cast<size_t>(w) * ht, 16);
    for (int y = 20; y < 22; ++y)
        for (int x = 10; x < 12; ++x)
            raw[static_cast<size_t>(y) * w + x] = 220;
    const size_t pitch = (static_cast<size_t>(ht) * 3 + 3) & ~size_t{3};
    out.assign(std::max(pitch * w, static_cast<size_t>(w) * ht * 3) + 64, 0);
    ASSERT_TRUE(PL_ProcessGrab8(c, raw.data(), out.data(), 24, w, ht, w, ht));
    EXPECT_GT(out[pitch * (w - 1 - 10) + 20 * 3 + 1], 100);
    EXPECT_EQ(front->PL_SetRotate(45), S_OK);  // any other angle clears the rotation
    EXPECT_EQ(c->settings.plFlags & (PLF_ROTATE90 | PLF_ROTATE180 | PLF_ROTATE270), 0u);
    EXPECT_EQ(front->PL_SetRotate(0), S_FALSE);
}

TEST_F(FlatGrey, VignettingSettingsClampAndShadeTheCorners)
{
    double amount = 1, mid = 0;
    int on = -1;
    ASSERT_EQ(h->get_VignetEnable(&on), S_OK);
    EXPECT_EQ(on, 0);
    ASSERT_EQ(h->get_VignetMidPoint(&mid), S_OK);
    EXPECT_EQ(h->put_VignetAmount(150.0), S_OK);
    ASSERT_EQ(h->get_VignetAmount(&amount), S_OK);
    EXPECT_EQ(amount, 100.0);
    EXPECT_EQ(h->put_VignetMidPoint(0.5), S_OK);
    ASSERT_EQ(h->get_VignetMidPoint(&mid), S_OK);
    EXPECT_EQ(mid, 0.25);
    EXPECT_EQ(h->put_VignetAmount(std::nan("")), E_INVALIDARG);
    ASSERT_EQ(h->get_VignetAmount(&amount), S_OK);
    EXPECT_EQ(amount, 100.0) << "a refused amount changed the setting";

    const uint32_t v = ExactLevel(100);
    std::vector<uint8_t> raw = Raw(v);
    auto process = [&] {
        std::vector<uint8_t> copy = raw;
        out.assign(static_cast<size_t>(w) * ht * 3 + 64, 0);
        EXPECT_TRUE(PL_ProcessGrab8(c, copy.data(), out.data(), 24, w, ht, w, ht));
        return out;
    };
    const std::vector<uint8_t> plain = process();
    ASSERT_EQ(h->put_VignetAmount(-60.0), S_OK);
    ASSERT_EQ(h->put_VignetMidPoint(0.1), S_OK);
    ASSERT_EQ(h->put_VignetEnable(1), S_OK);
    ASSERT_EQ(h->get_VignetEnable(&on), S_OK);
    EXPECT_EQ(on, 1);
    const std::vector<uint8_t> shaded = process();
    ASSERT_EQ(h->put_VignetEnable(0), S_OK);
    const size_t corner = (static_cast<size_t>(2) * w + 2) * 3 + 1;
    EXPECT_NE(shaded[corner], plain[corner]) << "the corner is not shaded";
    EXPECT_EQ(process(), plain);
}

TEST_F(FlatGrey, RotatedFramesAreDeliveredTurned)
{
    // A quarter turn set before the start: the pulled frames are height x width, and their
    // buffer holds the turned frame whole (the marker of the upright scene, its top rows, now
    // runs down one side).
    ASSERT_EQ(front->PL_SetRotate(90), S_OK);
    auto onEvent = [](unsigned, void*) {};
    ASSERT_EQ(h->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, onEvent, nullptr, nullptr, 0, 0), S_OK);
    std::vector<uint8_t> frame(static_cast<size_t>(w) * ht * 3 + 4096, 0xAB);
    FrameInfoV3 info{};
    HRESULT hr = E_FAIL;
    for (int tries = 0; tries < 2000 && hr != S_OK; ++tries) {
        hr = h->PullImageV3(frame.data(), 24, -1, &info);
        if (hr != S_OK)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(h->Stop(), S_OK);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(info.width, static_cast<uint32_t>(ht));
    EXPECT_EQ(info.height, static_cast<uint32_t>(w));
    // Nothing written past the turned frame.
    const size_t bytes = ((static_cast<size_t>(ht) * 3 + 3) & ~size_t{3}) * w;
    EXPECT_EQ(frame[bytes], 0xAB);
    EXPECT_EQ(front->PL_SetRotate(0), S_OK);
}

}  // namespace
