// Multi-band blend under a mask: results, reuse of one blender, allocation once warm.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "imagepro/pyramidblender.h"
#include "tests/imagepro/matcount.h"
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
            EXPECT_EQ(maxDiff(to8(PyramidBlender().blend(levels, a, b, keepA)), a), 0);
            EXPECT_EQ(maxDiff(to8(PyramidBlender().blend(levels, a, b, takeB)), b), 0);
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
    const cv::Mat r = PyramidBlender().blend(0, a, b, mask);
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
    const cv::Mat r2 = PyramidBlender().blend(3, cv::Mat(size, CV_8UC3, cv::Scalar::all(200)),
                                      cv::Mat(size, CV_8UC3, cv::Scalar::all(100)),
                                      cv::Mat(size, CV_8UC1, cv::Scalar(128)));
    EXPECT_EQ(r2.at<cv::Vec3s>(10, 10), cv::Vec3s(150, 150, 150));
}

TEST(PyramidBlender, SeamFadesAcrossABand)
{
    const cv::Size size(512, 64);
    const cv::Mat a(size, CV_8UC3, cv::Scalar::all(200));
    const cv::Mat b(size, CV_8UC3, cv::Scalar::all(40));
    cv::Mat mask(size, CV_8UC1, cv::Scalar(0));
    mask(cv::Rect(0, 0, 256, 64)).setTo(255);
    const cv::Mat r = to8(PyramidBlender().blend(4, a, b, mask));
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
    EXPECT_THROW(PyramidBlender().blend(2, a, b, m), cv::Exception);
    EXPECT_THROW(PyramidBlender().blend(2, a, a, cv::Mat(10, 10, CV_8UC3)), cv::Exception);
}

namespace {
// Masks as the stitching canvas makes them, and harder ones.
enum MaskKind { Seam, SoftSeam, Ring, Noise };
cv::Mat maskOf(MaskKind kind, cv::Size size)
{
    cv::Mat m(size, CV_8UC1, cv::Scalar(0));
    switch (kind) {
    case Seam:
        m(cv::Rect(0, 0, size.width / 2 + 1, size.height)).setTo(255);
        break;
    case SoftSeam:
        m(cv::Rect(0, 0, size.width / 3, size.height)).setTo(255);
        cv::GaussianBlur(m, m, cv::Size(21, 21), 0);
        break;
    case Ring:
        m.setTo(255);
        m(cv::Rect(12, 12, size.width - 24, size.height - 24)).setTo(0);
        break;
    case Noise:
        cv::RNG(size.area()).fill(m, cv::RNG::UNIFORM, 0, 256);
        break;
    }
    return m;
}
}  // namespace

TEST(PyramidBlender, ReusedBlenderGivesWhatAFreshOneGives)
{
    // One blender merges frames into regions of a canvas one after the other: larger, smaller,
    // odd sizes, other level counts, the 8-bit output into a region of a picture or onto the
    // canvas region it reads. Each result must be the one a new blender gives for those inputs.
    const cv::Mat canvas = synth::scene(cv::Size(720, 520), 21);
    struct Step {
        cv::Rect region;
        int levels;
        MaskKind mask;
    };
    const Step steps[] = {
        {{10, 20, 320, 240}, 5, Seam},   {{300, 200, 160, 120}, 3, SoftSeam}, {{51, 7, 333, 251}, 6, Noise},
        {{200, 150, 320, 240}, 0, Ring}, {{385, 263, 320, 240}, 5, Ring},     {{0, 0, 37, 23}, 4, Seam},
        {{300, 200, 333, 251}, 6, SoftSeam},
    };
    PyramidBlender warm;
    cv::Mat picture(600, 800, CV_8UC3, cv::Scalar::all(7));
    for (size_t k = 0; k < std::size(steps); ++k) {
        const Step& s = steps[k];
        SCOPED_TRACE(testing::Message() << "step " << k);
        const cv::Mat a = canvas(s.region);
        const cv::Mat b = synth::scene(s.region.size(), 30 + k);
        const cv::Mat mask = maskOf(s.mask, s.region.size());
        const cv::Mat want = PyramidBlender().blend(s.levels, a, b, mask).clone();
        ASSERT_EQ(want.size(), a.size());
        EXPECT_EQ(maxDiff(warm.blend(s.levels, a, b, mask), want), 0);

        cv::Mat out = picture(cv::Rect(cv::Point(k * 11 % 50, k * 7 % 40), a.size()));
        const uchar* at = out.data;
        warm.blendTo8(s.levels, a, b, mask, out);
        EXPECT_EQ(out.data, at);  // written in place
        EXPECT_EQ(maxDiff(out, to8(want)), 0);

        cv::Mat onto = a.clone();  // the output is the canvas side itself
        warm.blendTo8(s.levels, onto, b, mask, onto);
        EXPECT_EQ(maxDiff(onto, to8(want)), 0);
    }
}

TEST(PyramidBlender, WarmBlendsAllocateNoMatrices)
{
    // Once a blender has blended the largest region with each level count (fewer levels leave a
    // larger top), blends of that size or smaller allocate no matrix, in either output form.
    const cv::Size size(640, 480);
    const cv::Mat a = synth::scene(size, 41);
    const cv::Mat b = synth::scene(size, 42);
    const cv::Mat mask = maskOf(SoftSeam, size);
    PyramidBlender blender;
    cv::Mat out;
    blender.blendTo8(5, a, b, mask, out);
    blender.blend(4, a, b, mask);
    const cv::Mat first = out.clone();
    const cv::Rect smaller(33, 17, 401, 299);
    int made = 0;
    {
        CountingAllocator counter;
        blender.blendTo8(5, b, a, mask, out);
        blender.blend(4, a, b, mask);
        cv::Mat part = out(smaller);
        blender.blendTo8(4, a(smaller), b(smaller), mask(smaller), part);
        blender.blendTo8(5, a, b, mask, out);
        made = counter.count;
    }
    EXPECT_EQ(made, 0);
    EXPECT_EQ(maxDiff(out, first), 0);
}
