// The virtual slide: the window a frame shows follows the stage path across the picture, the
// focus sweep blurs by depth and drifts the picture a pixel or two a step, and picture files are
// read back as written (and refused when unreadable).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "virtual/virtual_slide.h"
#include "virtual/virtual_usb.h"

using qv::virt::SceneChannel;
using qv::virt::Slide;
using qv::virt::SlideConfig;

namespace {

// Each pixel tells where it lies: red and green the low bits of x and y, blue the high bits.
std::vector<uint8_t> coordinatePicture(uint32_t w, uint32_t h)
{
    std::vector<uint8_t> p(size_t(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* q = &p[(size_t(y) * w + x) * 3];
            q[0] = uint8_t(x & 255);
            q[1] = uint8_t(y & 255);
            q[2] = uint8_t((x >> 8) | ((y >> 8) << 4));
        }
    return p;
}

int32_t reflect(int64_t i, int64_t n)
{
    while (i < 0 || i >= n)
        i = i < 0 ? -1 - i : 2 * n - 1 - i;
    return int32_t(i);
}

// Every raw sample of a frame is the picture's sample of its channel at the window's place
// (raw rows bottom-up, places outside the picture mirrored back).
void expectFrameShowsWindow(const Slide& s, const std::vector<uint8_t>& picture, uint32_t n, uint32_t w,
                            uint32_t h, uint32_t bps, uint32_t bits)
{
    std::vector<uint8_t> frame(size_t(w) * h * bps);
    s.fill(frame.data(), w, h, bps, bits, 0, nullptr, n);
    int32_t x0, y0;
    s.windowAt(n, w, h, &x0, &y0);
    const uint32_t shift = bits > 8 ? bits - 8 : 0;
    int bad = 0;
    for (uint32_t r = 0; r < h && bad < 5; ++r)
        for (uint32_t x = 0; x < w && bad < 5; ++x) {
            const int32_t px = reflect(int64_t(x0) + x, s.width()), py = reflect(int64_t(y0) + (h - 1 - r), s.height());
            const uint32_t want = uint32_t(picture[(size_t(py) * s.width() + px) * 3 + SceneChannel(0, x, r)]) << shift;
            const uint8_t* q = &frame[(size_t(r) * w + x) * bps];
            const uint32_t got = bps == 1 ? q[0] : uint32_t(q[0] | (q[1] << 8));
            if (got != want) {
                ADD_FAILURE() << "frame " << n << " raw (" << x << ", " << r << "): " << got << ", picture " << want;
                ++bad;
            }
        }
}

}  // namespace

TEST(VirtualSlide, WindowFollowsTheStagePath)
{
    // 300 x 200 picture, 100 x 60 frames: the window runs 200 pixels across, rows 30 apart
    // (0, 30, 60, 90, 120, 140), 1340 pixels in all, then back the same way.
    const auto picture = coordinatePicture(300, 200);
    const Slide s(picture, 300, 200, SlideConfig{7.0, 0});
    struct Case {
        uint32_t n;
        int32_t x, y;
    } cases[] = {
        {0, 0, 0},      {10, 70, 0},    // along the first row
        {30, 200, 10},  // down at the right end
        {40, 150, 30},  // back leftwards on the second row
        {191, 3, 140},  // almost at the end of the last row
        {200, 60, 140}, // turned back along the last row
        {383, 1, 0},    // back at the start and out again (7 x 383 = 2 x 1340 + 1)
    };
    for (const auto& c : cases) {
        int32_t x, y;
        s.windowAt(c.n, 100, 60, &x, &y);
        EXPECT_EQ(x, c.x) << "frame " << c.n;
        EXPECT_EQ(y, c.y) << "frame " << c.n;
    }
    // The stage moves smoothly and never leaves the picture.
    int32_t px = 0, py = 0;
    for (uint32_t n = 1; n < 800; ++n) {
        int32_t x, y;
        s.windowAt(n, 100, 60, &x, &y);
        ASSERT_GE(x, 0);
        ASSERT_LE(x, 200);
        ASSERT_GE(y, 0);
        ASSERT_LE(y, 140);
        ASSERT_LE(std::abs(x - px) + std::abs(y - py), 7) << "frame " << n;
        px = x, py = y;
    }
    // The frames show the picture at those places, in 8 and 12 bits.
    for (uint32_t n : {0u, 30u, 40u, 191u})
        expectFrameShowsWindow(s, picture, n, 100, 60, 1, 8);
    expectFrameShowsWindow(s, picture, 200, 100, 60, 2, 12);

    // A still stage shows the middle of the picture; a picture smaller than the frame is
    // centred in it and mirrored at its borders.
    const Slide still(picture, 300, 200, SlideConfig{});
    int32_t x, y;
    still.windowAt(50, 100, 60, &x, &y);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 70);
    const auto small = coordinatePicture(50, 40);
    const Slide tiny(small, 50, 40, SlideConfig{3.0, 0});
    tiny.windowAt(9, 100, 60, &x, &y);
    EXPECT_EQ(x, -25);
    EXPECT_EQ(y, -10);
    expectFrameShowsWindow(tiny, small, 9, 100, 60, 1, 8);
}

TEST(VirtualSlide, FocusSweepBlursByDepthAndDriftsAPixelOrTwoAStep)
{
    // Fine random texture, so blur shows as lost contrast.
    const uint32_t W = 1000, H = 800, w = 600, h = 400;
    std::vector<uint8_t> picture(size_t(W) * H * 3);
    uint32_t state = 12345;
    for (auto& v : picture) {
        state = state * 1664525u + 1013904223u;
        v = uint8_t(state >> 24);
    }
    const Slide s(picture, W, H, SlideConfig{0.0, 4});

    // Steps 0, 1, 2, 3, 4, 3, ... : the focus runs from one end to the other and back, the
    // picture drifts by one or two pixels at each step and comes back with the focus.
    const int32_t driftX[] = {0, 1, 3, 4, 6, 4, 3, 1, 0};
    for (uint32_t n = 0; n < 9; ++n) {
        int32_t dx, dy;
        s.driftAt(n, &dx, &dy);
        EXPECT_EQ(dx, driftX[n]) << n;
        EXPECT_EQ(dy, int32_t(s.focusStep(n))) << n;
        EXPECT_DOUBLE_EQ(s.focusAt(n), s.focusStep(n) / 4.0);
        if (n > 0) {
            int32_t px, py;
            s.driftAt(n - 1, &px, &py);
            EXPECT_GE(std::abs(dx - px) + std::abs(dy - py), 2) << n;
            EXPECT_LE(std::abs(dx - px), 2) << n;
            EXPECT_EQ(std::abs(dy - py), 1) << n;
        }
    }

    // At focus step 2 (depth 0.5): pixels at that depth are the picture itself, pixels far from
    // it are blurred to a fraction of the picture's contrast.
    const uint32_t n = 2;
    std::vector<uint8_t> frame(size_t(w) * h);
    s.fill(frame.data(), w, h, 1, 8, 0, nullptr, n);
    int32_t x0, y0;
    s.windowAt(n, w, h, &x0, &y0);
    const int focus = int(std::lround(s.focusAt(n) * 255));
    size_t sharpCount = 0, sharpExact = 0, farCount = 0;
    double farContrast = 0, pictureContrast = 0;
    for (uint32_t r = 1; r < h - 1; ++r)
        for (uint32_t x = 2; x < w - 2; ++x) {
            const int32_t px = x0 + int32_t(x), py = y0 + int32_t(h - 1 - r);
            const int depth = int(std::lround(Slide::depthAt(px, py) * 255));
            const uint8_t c = SceneChannel(0, x, r);
            const int got = frame[size_t(r) * w + x];
            if (depth == focus) {
                ++sharpCount;
                sharpExact += got == picture[(size_t(py) * W + px) * 3 + c];
            } else if (std::abs(depth - focus) > 50) {
                ++farCount;
                // Same channel two pixels on along the raw row.
                farContrast += std::abs(got - int(frame[size_t(r) * w + x + 2]));
                pictureContrast += std::abs(int(picture[(size_t(py) * W + px) * 3 + c]) -
                                            int(picture[(size_t(py) * W + px + 2) * 3 + c]));
            }
        }
    ASSERT_GT(sharpCount, 100u);
    ASSERT_GT(farCount, 1000u);
    EXPECT_EQ(sharpExact, sharpCount);
    EXPECT_LT(farContrast, 0.2 * pictureContrast);
}

TEST(VirtualSlide, PictureFilesRoundTripAndBadOnesAreRefused)
{
    const std::string dir = std::getenv("QV_TEST_TMP") ? std::getenv("QV_TEST_TMP") : "/tmp";
    const std::string good = dir + "/slide-test.png";
    const auto picture = qv::virt::MakeSlidePicture(64, 48, 3);
    ASSERT_TRUE(qv::virt::WriteRgbPng(good, picture.data(), 64, 48));
    std::string error;
    auto loaded = Slide::Load(good, SlideConfig{}, &error);
    ASSERT_NE(loaded, nullptr) << error;
    EXPECT_EQ(loaded->width(), 64u);
    EXPECT_EQ(loaded->height(), 48u);
    expectFrameShowsWindow(*loaded, picture, 0, 64, 48, 1, 8);

    const std::string notPng = dir + "/slide-test.txt";
    FILE* f = std::fopen(notPng.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("not a picture", f);
    std::fclose(f);
    for (const std::string& path : {notPng, dir + "/missing.png"}) {
        error.clear();
        EXPECT_EQ(Slide::Load(path, SlideConfig{}, &error), nullptr) << path;
        EXPECT_NE(error.find(path), std::string::npos) << error;
    }
    EXPECT_FALSE(qv::virt::WriteRgbPng(dir + "/no-such-folder/x.png", picture.data(), 64, 48));
}
