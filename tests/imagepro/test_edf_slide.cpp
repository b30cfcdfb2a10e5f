// Depth fusion of the virtual slide's focus sweep: the frames the virtual cameras show when a
// focus drive sweeps through a shallow depth of field (and drifts the picture at each step) fuse
// into a picture, in the first frame's place, far closer to the sharp slide than any frame.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "imagepro/edfengine.h"
#include "virtual/virtual_slide.h"

using namespace imagepro;
using qv::virt::Slide;
using qv::virt::SlideConfig;

namespace {

constexpr uint32_t kW = 320, kH = 240;

// Frame n of the slide as a grey camera sees it, upright, as an RGB picture.
cv::Mat frameOf(const Slide& s, uint32_t n)
{
    cv::Mat raw(int(kH), int(kW), CV_8UC1);
    s.fill(raw.data, kW, kH, 1, 8, 4, nullptr, n);  // pattern code 4: monochrome
    cv::Mat upright, rgb;
    cv::flip(raw, upright, 0);  // the virtual sensor's rows run bottom-up
    cv::cvtColor(upright, rgb, cv::COLOR_GRAY2RGB);
    return rgb;
}

}  // namespace

TEST(EdfSlide, FocusSweepFusesSharperThanAnyFrame)
{
    const uint32_t pw = 480, ph = 360;
    const std::vector<uint8_t> picture = qv::virt::MakeSlidePicture(pw, ph, 7);
    SlideConfig sweep;
    sweep.focusSteps = 8;
    const Slide swept(picture, pw, ph, sweep);
    const Slide sharp(picture, pw, ph, SlideConfig{});
    const cv::Mat truth = frameOf(sharp, 0);  // the whole window in focus, where frame 0 lies

    CEdfEngine engine(EdfPyramidMax);
    cv::Mat fused = frameOf(swept, 0);
    engine.reset(fused);
    const cv::Rect inner(24, 24, int(kW) - 48, int(kH) - 48);  // the drift reaches 12 px
    double best = cv::PSNR(fused(inner), truth(inner));
    for (uint32_t n = 1; n <= sweep.focusSteps; ++n) {
        cv::Mat f = frameOf(swept, n);
        int32_t dx = 0, dy = 0;
        swept.driftAt(n, &dx, &dy);
        // The window moved by the drift, so the frame shows the picture moved the other way: each
        // frame is measured against the sharp window at its own place.
        const cv::Mat move = (cv::Mat_<double>(2, 3) << 1, 0, -dx, 0, 1, -dy);
        cv::Mat sharpThere;
        cv::warpAffine(truth, sharpThere, move, truth.size());
        best = std::max(best, cv::PSNR(f(inner), sharpThere(inner)));
        engine.process(f, fused);
        EXPECT_NEAR(engine.lastAlignment().x, -dx, 0.25) << "frame " << n;
        EXPECT_NEAR(engine.lastAlignment().y, -dy, 0.25) << "frame " << n;
    }
    // The sweep's steps leave each point up to about a pixel of blur in its best frame, so the
    // fusion cannot reach the sharp picture; it gains about 5 dB over the best frame.
    EXPECT_GT(cv::PSNR(fused(inner), truth(inner)), best + 4.0);
}
