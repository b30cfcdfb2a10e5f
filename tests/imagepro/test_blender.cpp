// Multi-band blend under a mask.
#include <gtest/gtest.h>

#include "imagepro/pyramidblender.h"
#include "tests/imagepro/synth.h"

using namespace imagepro;

namespace {
cv::Mat to8(const cv::Mat& m16)
{
    EXPECT_EQ(m16.type(), CV_16SC3);
    cv::Mat m;
    m16.convertTo(m, CV_8U);
    return m;
}
int maxDiff(const cv::Mat& a, const cv::Mat& b)
{
    double v = 0;
    cv::Mat d;
    cv::absdiff(a, b, d);
    cv::minMaxLoc(d.reshape(1), nullptr, &v);
    return int(v);
}
}  // namespace

TEST(PyramidBlender, FullMasksReturnOneImageExactly)
{
    // Odd sizes: every pyrUp gets the finer level's exact size.
    for (const cv::Size size : {cv::Size(64, 48), cv::Size(37, 23), cv::Size(101, 7)}) {
        const cv::Mat a = synth::scene(size, 11);
        const cv::Mat b = synth::scene(size, 12);
        for (int levels : {0, 1, 4, 6}) {
            SCOPED_TRACE(testing::Message() << size << " levels " << levels);
            const cv::Mat keepA(size, CV_8UC1, cv::Scalar(255));
            const cv::Mat takeB(size, CV_8UC1, cv::Scalar(0));
            EXPECT_EQ(maxDiff(to8(PyramidBlender(levels, a, b, keepA).blend()), a), 0);
            EXPECT_EQ(maxDiff(to8(PyramidBlender(levels, a, b, takeB).blend()), b), 0);
        }
    }
}

TEST(PyramidBlender, LevelSamplesMixWithTruncationTowardZero)
{
    EXPECT_EQ(PyramidBlender::mixSample(100, -100, 128), 0);   // (12800 - 12700) / 255
    EXPECT_EQ(PyramidBlender::mixSample(-100, 100, 128), 0);   // -100 / 255 truncates to 0, not -1
    EXPECT_EQ(PyramidBlender::mixSample(100, 0, 128), 50);     // 12800 / 255 = 50.2
    EXPECT_EQ(PyramidBlender::mixSample(-255, -255, 1), -255);
}

TEST(PyramidBlender, NoLevelsIsThePerPixelFloatMix)
{
    const cv::Size size(40, 30);
    const cv::Mat a = synth::scene(size, 3);
    const cv::Mat b = synth::scene(size, 4);
    cv::Mat mask(size, CV_8UC1);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            mask.at<uchar>(y, x) = uchar((x * 7 + y * 13) % 256);
    const cv::Mat r = PyramidBlender(0, a, b, mask).blend();
    ASSERT_EQ(r.type(), CV_16SC3);
    int off = 0;
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const double m = mask.at<uchar>(y, x) / 255.0;
                const double want = a.at<cv::Vec3b>(y, x)[c] * m + b.at<cv::Vec3b>(y, x)[c] * (1 - m);
                const int got = r.at<cv::Vec3s>(y, x)[c];
                ASSERT_LE(std::abs(got - want), 0.5 + 1e-3) << x << "," << y;
                off += got != int(std::lround(want));
            }
    EXPECT_LE(off, 3);  // single-precision rounding may settle a rare half the other way
    // Mask 128 over constants 200 and 100: 200 * 128/255 + 100 * 127/255 = 150.2.
    const cv::Mat r2 = PyramidBlender(3, cv::Mat(size, CV_8UC3, cv::Scalar::all(200)),
                                      cv::Mat(size, CV_8UC3, cv::Scalar::all(100)),
                                      cv::Mat(size, CV_8UC1, cv::Scalar(128))).blend();
    EXPECT_EQ(r2.at<cv::Vec3s>(10, 10), cv::Vec3s(150, 150, 150));
}

TEST(PyramidBlender, SeamFadesAcrossABand)
{
    const cv::Size size(512, 64);
    const cv::Mat a(size, CV_8UC3, cv::Scalar::all(200));
    const cv::Mat b(size, CV_8UC3, cv::Scalar::all(40));
    cv::Mat mask(size, CV_8UC1, cv::Scalar(0));
    mask(cv::Rect(0, 0, 256, 64)).setTo(255);
    const cv::Mat r = to8(PyramidBlender(4, a, b, mask).blend());
    EXPECT_EQ(r.at<cv::Vec3b>(32, 2)[0], 200);
    EXPECT_EQ(r.at<cv::Vec3b>(32, 509)[0], 40);
    // Across the seam the values step down without jumps from A's side to B's.
    int prev = 255, jumps = 0;
    for (int x = 0; x < 512; ++x) {
        const int v = r.at<cv::Vec3b>(32, x)[1];
        EXPECT_LE(v, prev + 1) << x;
        jumps = std::max(jumps, prev == 255 ? 0 : prev - v);
        prev = v;
    }
    EXPECT_LT(jumps, 100);  // a hard cut would drop by 160 at once
}

TEST(PyramidBlender, RejectsMismatchedInputs)
{
    const cv::Mat a(10, 10, CV_8UC3), b(10, 12, CV_8UC3), m(10, 10, CV_8UC1);
    EXPECT_THROW(PyramidBlender(2, a, b, m).blend(), cv::Exception);
    EXPECT_THROW(PyramidBlender(2, a, a, cv::Mat(10, 10, CV_8UC3)).blend(), cv::Exception);
}
