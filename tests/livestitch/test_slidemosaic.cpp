// The mosaic of the emulated slide: a stage walking the slide's own path (rows half a frame
// apart, there and back) is stitched into a mosaic that matches the slide picture everywhere, the
// last rows as well as the first.
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "imagepro/livestitch/kvprocessor.h"
#include "tests/livestitch/scene.h"
#include "virtual/virtual_slide.h"

TEST(SlideMosaic, EveryRowBandLiesOnTheSlide)
{
    const int w = 640, h = 480, pw = 1400, ph = 1000;
    const std::vector<uint8_t> rgb = qv::virt::MakeSlidePicture(pw, ph, 1);
    const cv::Mat picture(ph, pw, CV_8UC3, const_cast<uint8_t*>(rgb.data()));
    qv::virt::SlideConfig config;
    config.pathSpeed = 12;
    const qv::virt::Slide slide(rgb, pw, ph, config);

    imagepro::CKvProcessor p(w, h, 8 * w, 8 * h, 0, nullptr, nullptr, nullptr, 0);
    p.setRandomSeed(5);
    int32_t x0 = 0, y0 = 0;
    slide.stageAt(0, w, h, &x0, &y0);
    // One pass along the path: four rows down to the bottom of the slide.
    for (uint32_t n = 0; n < 300; ++n) {
        int32_t x, y;
        slide.stageAt(n, w, h, &x, &y);
        cv::Mat frame = picture(cv::Rect(x, y, w, h)).clone();
        stitchtest::addSensorNoise(frame, n);
        p.registerNow(frame);
        ASSERT_TRUE(p.stitchCanvas().waitIdle(60000));
    }
    const cv::Mat mosaic = p.stitchCanvas().snapshot();
    const cv::Mat cover = p.stitchCanvas().coverageSnapshot();
    const int ox = 4 * w - x0 + p.stitchCanvas().shiftLeft();
    const int oy = 4 * h - y0 + p.stitchCanvas().shiftTop();
    int bands = 0;
    for (int y = 0; y + 50 <= ph; y += 50) {
        const cv::Rect inCanvas(ox, oy + y, pw, 50);
        ASSERT_EQ(inCanvas & cv::Rect(0, 0, mosaic.cols, mosaic.rows), inCanvas);
        // The longest run of columns that the band has stitched from top to bottom (the path's
        // turns may leave a corner out).
        cv::Mat columns;
        cv::reduce(cover(inCanvas), columns, 0, cv::REDUCE_MIN);
        int best = 0, bestAt = 0, run = 0;
        for (int c = 0; c < pw; ++c) {
            run = columns.at<unsigned char>(0, c) == 255 ? run + 1 : 0;
            if (run > best) {
                best = run;
                bestAt = c - run + 1;
            }
        }
        ASSERT_GE(best, w) << "slide rows " << y << " not stitched";
        cv::Mat a, b;
        cv::cvtColor(picture(cv::Rect(bestAt, y, best, 50)), a, cv::COLOR_RGB2GRAY);
        cv::cvtColor(mosaic(cv::Rect(ox + bestAt, oy + y, best, 50)), b, cv::COLOR_RGB2GRAY);
        a.convertTo(a, CV_32F);
        b.convertTo(b, CV_32F);
        const cv::Point2d off = cv::phaseCorrelate(a, b);
        EXPECT_LE(std::abs(off.x), 1.0) << "slide rows " << y << " to " << y + 49;
        EXPECT_LE(std::abs(off.y), 1.0) << "slide rows " << y << " to " << y + 49;
        ++bands;
    }
    EXPECT_EQ(bands, ph / 50);
}
