// Depth-fusion engine: equalisation, alignment, warp, the three fusers and the engine's run.
#include <atomic>

#include <gtest/gtest.h>

#include "imagepro/edfengine.h"
#include "tests/imagepro/matcount.h"
#include "tests/imagepro/synth.h"

using namespace imagepro;

namespace {
cv::Mat shifted(const cv::Mat& img, int dx, int dy)
{
    const cv::Mat m = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy);
    cv::Mat out;
    cv::warpAffine(img, out, m, img.size(), cv::INTER_NEAREST, cv::BORDER_REFLECT);
    return out;
}
int maxDiff(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat d;
    cv::absdiff(a, b, d);
    double v = 0;
    cv::minMaxLoc(d.reshape(1), nullptr, &v);
    return int(v);
}
// Runs a whole stack through an engine the way the live worker does.
cv::Mat fuseStack(int mode, const std::vector<cv::Mat>& frames)
{
    CEdfEngine engine(mode);
    engine.reset(frames[0]);
    cv::Mat fused = frames[0].clone();
    for (size_t k = 1; k < frames.size(); ++k) {
        cv::Mat f = frames[k].clone();
        cv::Mat out;
        engine.process(f, out);
        fused = out;
    }
    return fused;
}
}  // namespace

TEST(EdfEqualise, SmallFramesMeetAtTheMeanOfTheirSums)
{
    // 50 x 50: every row and column but the last is sampled (steps of 1).
    cv::Mat a(50, 50, CV_8UC3, cv::Scalar::all(100));
    cv::Mat b(50, 50, CV_8UC3, cv::Scalar::all(200));
    edf::equaliseBrightness(a, b);
    // n = 49 * 49 samples: A[100] = 100 * (1 + 450n) / (1 + 300n) = 149.99 -> 149, B[200] -> 150.
    EXPECT_EQ(a.at<cv::Vec3b>(7, 7), cv::Vec3b(149, 149, 149));
    EXPECT_EQ(b.at<cv::Vec3b>(7, 7), cv::Vec3b(150, 150, 150));
}

TEST(EdfEqualise, BrightnessGainIsTheRatioOfTheSumsOverTheArea)
{
    const cv::Mat ref = synth::scene(cv::Size(96, 72), 21);
    cv::Mat frame;
    ref.convertTo(frame, CV_32FC3, 0.96);
    cv::Mat frame8;
    frame.convertTo(frame8, CV_8UC3);
    EXPECT_NEAR(edf::brightnessGain(frame8, ref), 1.0 / 0.96, 0.001);
    // Only the area counts: the rest of the frame made black changes nothing.
    const cv::Rect area(10, 5, 60, 50);
    cv::Mat part = frame8.clone();
    part.setTo(cv::Scalar::all(0));
    frame8(area).copyTo(part(area));
    EXPECT_NEAR(edf::brightnessGain(part, ref, area), 1.0 / 0.96, 0.001);
    // A black frame gets no gain; a nearly black one (or a far brighter one) at most 4 (1/4).
    const cv::Mat black(ref.size(), CV_8UC3, cv::Scalar::all(0));
    EXPECT_EQ(edf::brightnessGain(black, ref), 1.0);
    const cv::Mat dim(ref.size(), CV_8UC3, cv::Scalar::all(1));
    EXPECT_EQ(edf::brightnessGain(dim, ref), 4.0);
    EXPECT_EQ(edf::brightnessGain(ref, dim), 0.25);
}

TEST(EdfEqualise, BrightFramesStayBright)
{
    // The tables' products pass 2^31 here; computed in 32 bits they wrapped and bright pixels
    // turned black.
    cv::Mat a(480, 640, CV_8UC3, cv::Scalar::all(250));
    cv::Mat b(480, 640, CV_8UC3, cv::Scalar::all(240));
    a(cv::Rect(0, 0, 20, 20)).setTo(cv::Scalar::all(255));
    edf::equaliseBrightness(a, b);
    EXPECT_GE(a.at<cv::Vec3b>(240, 320)[0], 243);
    EXPECT_LE(a.at<cv::Vec3b>(240, 320)[0], 246);
    EXPECT_GE(b.at<cv::Vec3b>(240, 320)[0], 243);
    EXPECT_GE(a.at<cv::Vec3b>(5, 5)[0], 248);
}

TEST(EdfAlign, IdenticalFramesGiveNoShiftAndNoScale)
{
    const cv::Mat ref = synth::scene(cv::Size(320, 240), 5);
    int dx = 0, dy = 0;
    float s = 1.0f;
    edf::alignFrames(ref, ref, dx, dy, s);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
    EXPECT_EQ(s, 1.0f);
    cv::Mat img = ref.clone();
    edf::remapNearest(img, -dx, -dy, 1.0f / s);
    EXPECT_EQ(maxDiff(img, ref), 0);
}

TEST(EdfAlign, FindsALargeShiftThroughThePyramid)
{
    const cv::Mat ref = synth::scene(cv::Size(320, 240), 6);
    struct Case {
        int dx, dy;
    };
    for (const Case c : {Case{16, 0}, Case{0, -16}, Case{-16, 16}, Case{5, 3}}) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
        const cv::Mat cur = shifted(ref, c.dx, c.dy);
        int dx = 0, dy = 0;
        float s = 1.0f;
        edf::alignFrames(cur, ref, dx, dy, s);
        EXPECT_NEAR(dx, c.dx, 1);
        EXPECT_NEAR(dy, c.dy, 1);
        EXPECT_NEAR(s, 1.0f, 0.011f);
        // The inverse warp puts the picture back: the inside matches the reference.
        cv::Mat back = cur.clone();
        edf::remapNearest(back, -dx, -dy, 1.0f / s);
        const cv::Rect inner(24, 24, ref.cols - 48, ref.rows - 48);
        EXPECT_GT(cv::PSNR(back(inner), ref(inner)), 28.0);
    }
}

TEST(EdfAlign, FindsAScaleAboutTheCentre)
{
    const cv::Mat ref = synth::scene(cv::Size(320, 240), 7);
    for (const float k : {1.04f, 0.97f}) {
        SCOPED_TRACE(k);
        // cur(y) = ref((y - c) * k + c): the picture seen with a slightly different magnification.
        const float cx = float(ref.cols / 2), cy = float(ref.rows / 2);
        const cv::Mat m = (cv::Mat_<double>(2, 3) << k, 0, cx * (1 - k), 0, k, cy * (1 - k));
        cv::Mat cur;
        cv::warpAffine(ref, cur, m, ref.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REFLECT);
        int dx = 0, dy = 0;
        float s = 1.0f;
        edf::alignFrames(cur, ref, dx, dy, s);
        EXPECT_NEAR(s, k, 0.011f);
        EXPECT_LE(std::abs(dx), 1);
        EXPECT_LE(std::abs(dy), 1);
        cv::Mat back = cur.clone();
        edf::remapNearest(back, -dx, -dy, 1.0f / s);
        const cv::Rect inner(30, 30, ref.cols - 60, ref.rows - 60);
        // Closer to the reference than before (by how much depends on the shift the greedy search
        // settles on within its one-pixel tolerance).
        EXPECT_GT(cv::PSNR(back(inner), ref(inner)), cv::PSNR(cur(inner), ref(inner)) + 0.5);
    }
}

TEST(EdfAlign, CostCountsSparseSamplesAndSkipsOutsideRows)
{
    cv::Mat cur(10, 10, CV_8UC1, cv::Scalar(3));
    cv::Mat ref(10, 10, CV_8UC1, cv::Scalar(1));
    // Steps of 2 below 300 pixels: y, x in 0, 2, 4, 6 (while < 8): 16 samples of 2^2.
    EXPECT_EQ(edf::alignmentCost(cur, ref, 0, 0, 1.0f), 64);
    // Shifted by 4 rows: source rows y - 4 outside 0..9 for y = 0, 2 are skipped (8 samples).
    EXPECT_EQ(edf::alignmentCost(cur, ref, 0, 4, 1.0f), 32);
    cv::Mat one(2, 10, CV_8UC1, cv::Scalar(0));
    EXPECT_EQ(edf::alignmentCost(one, one, 0, 0, 1.0f), 0);  // R - step <= 0
}

TEST(EdfAlign, RemapKeepsPixelsWhoseSourceIsOutside)
{
    cv::Mat img(4, 6, CV_8UC3);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            img.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(10 * y + x), 0, 0);
    cv::Mat moved = img.clone();
    edf::remapNearest(moved, 2, 0, 1.0f);  // pixel (i, j) takes src(i, j - 2)
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(moved.at<cv::Vec3b>(y, 0)[0], 10 * y + 0);  // kept, not black
        EXPECT_EQ(moved.at<cv::Vec3b>(y, 1)[0], 10 * y + 1);
        EXPECT_EQ(moved.at<cv::Vec3b>(y, 5)[0], 10 * y + 3);
    }
}

// cur(p) = ref((p - (x, y)) / scale): the picture as the alignment's model sees it moved.
cv::Mat warpedBy(const cv::Mat& ref, const edf::Alignment& a)
{
    const cv::Mat m = (cv::Mat_<double>(2, 3) << 1 / a.scale, 0, -a.x / a.scale, 0, 1 / a.scale, -a.y / a.scale);
    cv::Mat cur;
    cv::warpAffine(ref, cur, m, ref.size(), cv::INTER_LANCZOS4 | cv::WARP_INVERSE_MAP, cv::BORDER_REFLECT);
    return cur;
}

TEST(EdfAlignSubpixel, RecoversShiftAndScaleWithinAFifthOfAPixel)
{
    const cv::Mat ref = synth::scene(cv::Size(320, 240), 8);
    struct Case {
        double scale, x, y, blur;  // blur: defocus sigma of the moved frame
    };
    const Case cases[] = {
        {1.0, 0.3, -0.7, 0},    {1.0, 1.37, 1.62, 0},  {1.0, -1.8, 0.45, 0}, {1.0, 0.5, 0.5, 0},
        {1.0, 7.6, -5.25, 0},   // beyond the reach of Gauss-Newton steps alone: phase correlation
        {1.0, -1.4, 1.1, 2.5},  // a defocused frame against a sharp reference
        {1.02, 1.2, -0.8, 0},   {0.985, -3.3, 2.2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scale << " " << c.x << "," << c.y << " blur " << c.blur);
        cv::Mat cur = warpedBy(ref, {c.scale, c.x, c.y});
        if (c.blur > 0)
            cv::GaussianBlur(cur, cur, cv::Size(0, 0), c.blur);
        edf::Alignment a;
        ASSERT_TRUE(edf::alignSubpixel(cur, ref, a));
        // The error of the found position at the picture's corners stays below 0.2 px.
        for (const cv::Point2d q : {cv::Point2d(0, 0), cv::Point2d(319, 239), cv::Point2d(160, 120)}) {
            EXPECT_NEAR(a.scale * q.x + a.x, c.scale * q.x + c.x, 0.2);
            EXPECT_NEAR(a.scale * q.y + a.y, c.scale * q.y + c.y, 0.2);
        }
        // The warp brings the frame back onto the reference.
        if (c.blur == 0) {
            const cv::Rect inner(16, 16, ref.cols - 32, ref.rows - 32);
            cv::Mat back = cur.clone();
            edf::warpOnto(back, a);
            EXPECT_GT(cv::PSNR(back(inner), ref(inner)), 30.0);
            EXPECT_GT(cv::PSNR(back(inner), ref(inner)), cv::PSNR(cur(inner), ref(inner)) + 8.0);
        }
    }
}

TEST(EdfAlignSubpixel, FlatOrIdenticalPicturesStayWhereTheyAre)
{
    const cv::Mat ref = synth::scene(cv::Size(160, 120), 9);
    edf::Alignment a;
    EXPECT_TRUE(edf::alignSubpixel(ref, ref, a));
    EXPECT_NEAR(a.x, 0.0, 0.02);
    EXPECT_NEAR(a.y, 0.0, 0.02);
    EXPECT_NEAR(a.scale, 1.0, 1e-4);

    const cv::Mat flat(120, 160, CV_8UC3, cv::Scalar(90, 90, 90));
    a = {1.0, 3.0, -2.0};  // a start that the flat frame cannot confirm
    EXPECT_FALSE(edf::alignSubpixel(flat, flat, a));
    EXPECT_EQ(a.x, 0.0);
    EXPECT_EQ(a.y, 0.0);
    EXPECT_EQ(a.scale, 1.0);
    const cv::Mat tiny(4, 4, CV_8UC3, cv::Scalar(1, 2, 3));
    EXPECT_FALSE(edf::alignSubpixel(tiny, tiny, a));
}

TEST(EdfAlignSubpixel, WarpKeepsTheIdentityAndFillsEdgesFromTheEdgePixel)
{
    const cv::Mat ref = synth::scene(cv::Size(64, 48), 10);
    cv::Mat same = ref.clone();
    edf::warpOnto(same, edf::Alignment{});
    EXPECT_EQ(maxDiff(same, ref), 0);
    // A whole-pixel move copies pixels exactly; sources left of the picture take column 0.
    cv::Mat img = ref.clone();
    edf::warpOnto(img, edf::Alignment{1.0, -3.0, 2.0});
    EXPECT_EQ(maxDiff(img(cv::Rect(3, 0, 61, 46)), ref(cv::Rect(0, 2, 61, 46))), 0);
    for (int y = 0; y < 46; ++y)
        EXPECT_EQ(img.at<cv::Vec3b>(y, 0), ref.at<cv::Vec3b>(y + 2, 0));
    cv::Mat grey, greyMoved;
    cv::cvtColor(ref, grey, cv::COLOR_RGB2GRAY);
    greyMoved = grey.clone();
    edf::warpOnto(greyMoved, edf::Alignment{1.0, 1.0, 0.0});
    EXPECT_EQ(maxDiff(greyMoved(cv::Rect(0, 0, 63, 48)), grey(cv::Rect(1, 0, 63, 48))), 0);
}

TEST(EdfAlignSubpixel, WarpTakesTheFillWhereTheFrameHasNoPicture)
{
    // Moved by (3, 2): the last 3 columns and 2 rows have no source in the frame and take the
    // fill's pixels; everything else is the frame's, exactly (whole-pixel move).
    const cv::Mat ref = synth::scene(cv::Size(65, 49), 12);
    const cv::Mat fill(ref.size(), CV_8UC3, cv::Scalar(1, 2, 3));
    cv::Mat img = ref.clone();
    edf::AlignWork work;
    edf::warpOnto(img, edf::Alignment{1.0, 3.0, 2.0}, work, &fill);
    EXPECT_EQ(maxDiff(img(cv::Rect(0, 0, 62, 47)), ref(cv::Rect(3, 2, 62, 47))), 0);
    EXPECT_EQ(maxDiff(img(cv::Rect(62, 0, 3, 49)), fill(cv::Rect(62, 0, 3, 49))), 0);
    EXPECT_EQ(maxDiff(img(cv::Rect(0, 47, 65, 2)), fill(cv::Rect(0, 47, 65, 2))), 0);
    // A sub-pixel move within half a pixel of the edge still samples the frame; a scale
    // (here shrinking the frame about the origin) uncovers the right and bottom edges.
    img = ref.clone();
    edf::warpOnto(img, edf::Alignment{1.0, 0.4, 0.0}, work, &fill);
    EXPECT_NE(img.at<cv::Vec3b>(10, 64), fill.at<cv::Vec3b>(10, 64));
    img = ref.clone();
    edf::warpOnto(img, edf::Alignment{1.05, 0.0, 0.0}, work, &fill);
    // Column x samples 1.05 x: columns 62 to 64 lie beyond 64.5, rows 47 and 48 beyond 48.5.
    EXPECT_EQ(maxDiff(img(cv::Rect(62, 0, 3, 49)), fill(cv::Rect(62, 0, 3, 49))), 0);
    EXPECT_EQ(maxDiff(img(cv::Rect(0, 47, 65, 2)), fill(cv::Rect(0, 47, 65, 2))), 0);
    EXPECT_NE(img.at<cv::Vec3b>(46, 61), fill.at<cv::Vec3b>(46, 61));
}

TEST(EdfAlignSubpixel, LaterFramesOfASizeAllocateNoMatrices)
{
    // The first frames of a size set up every buffer of the alignment, the warp and the engine;
    // later frames of that size allocate none.
    const cv::Mat ref = synth::scene(cv::Size(160, 120), 11);
    std::vector<cv::Mat> frames;
    for (const edf::Alignment& m : {edf::Alignment{1.0, 1.3, -0.4}, edf::Alignment{1.01, 0.8, 0.3},
                                    edf::Alignment{1.0, -1.7, 0.9}, edf::Alignment{0.99, 0.2, -1.1}})
        frames.push_back(warpedBy(ref, m));
    edf::AlignWork work;
    auto run = [&](cv::Mat& cur) {
        edf::Alignment a;
        EXPECT_TRUE(edf::alignSubpixel(cur, ref, a, work));
        edf::warpOnto(cur, a, work);
    };
    run(frames[0]);
    run(frames[1]);  // the scaled warp too
    const void* taps = work.tapsX.data();
    const void* row = work.rowBuffer.data();
    int made = 0;
    {
        CountingAllocator counter;
        run(frames[2]);
        run(frames[3]);
        made = counter.count;
    }
    EXPECT_EQ(made, 0);
    EXPECT_EQ(work.tapsX.data(), taps);
    EXPECT_EQ(work.rowBuffer.data(), row);

    // The whole engine step of the pyramid fusion the application uses: equalisation,
    // alignment, warp, fusion and the new reference.
    CEdfEngine engine(EdfPyramidMax);
    engine.reset(ref);
    cv::Mat out;
    for (int k = 0; k < 2; ++k) {
        cv::Mat f = frames[size_t(k)].clone();
        engine.process(f, out);
    }
    cv::Mat f2 = frames[2].clone(), f3 = frames[3].clone();
    {
        CountingAllocator counter;
        engine.process(f2, out);
        engine.process(f3, out);
        made = counter.count;
    }
    EXPECT_EQ(made, 0);
}

TEST(EdfPyramid, EightEntriesThatCollapseBackToTheChannel)
{
    const cv::Mat img = synth::scene(cv::Size(97, 61), 8);
    cv::Mat ch;
    cv::extractChannel(img, ch, 1);
    std::vector<cv::Mat> pyr;
    edf::laplacianPyramid(ch, pyr);
    ASSERT_EQ(pyr.size(), 8u);
    EXPECT_EQ(pyr[0].size(), ch.size());
    EXPECT_EQ(pyr[0].type(), CV_32FC1);
    EXPECT_EQ(pyr[1].size(), cv::Size(49, 31));
    cv::Mat back;
    edf::collapsePyramid(pyr, back);
    EXPECT_EQ(maxDiff(back, ch), 0);
}

TEST(EdfFocus, ThresholdFromBlockMeans)
{
    EXPECT_EQ(edf::focusThreshold(cv::Mat(64, 64, CV_16SC1, cv::Scalar(5))), 5);
    EXPECT_EQ(edf::focusThreshold(cv::Mat(64, 64, CV_16SC1, cv::Scalar(0))), 1);
    cv::Mat f(64, 64, CV_16SC1, cv::Scalar(10));
    f(cv::Rect(0, 0, 8, 8)).setTo(500);  // max / min = 50 > 10: T = 500 / 10
    EXPECT_EQ(edf::focusThreshold(f), 50);
    f(cv::Rect(0, 0, 8, 8)).setTo(100);  // 100 / 10 = 10, not above 10: T = min
    EXPECT_EQ(edf::focusThreshold(f), 10);
    // Remainders at the right and bottom are left out: 67 x 66 uses 8 x 8 blocks of 8 x 8.
    cv::Mat g(66, 67, CV_16SC1, cv::Scalar(7));
    g(cv::Rect(64, 0, 3, 66)).setTo(30000);
    g(cv::Rect(0, 64, 67, 2)).setTo(30000);
    EXPECT_EQ(edf::focusThreshold(g), 7);
    EXPECT_EQ(edf::focusThreshold(cv::Mat(5, 5, CV_16SC1, cv::Scalar(9))), 1);  // blocks of no pixels
}

TEST(EdfFuser, FactoryByMode)
{
    EXPECT_NE(dynamic_cast<CPyrFuser*>(CEdfFuser::create(EdfPyramidMax).get()), nullptr);
    EXPECT_NE(dynamic_cast<CPyrFuser*>(CEdfFuser::create(EdfPyramidGuided).get()), nullptr);
    EXPECT_NE(dynamic_cast<CStackFuser*>(CEdfFuser::create(EdfStack).get()), nullptr);
    EXPECT_EQ(CEdfFuser::create(3), nullptr);
    EXPECT_EQ(CEdfFuser::create(-1), nullptr);

    CEdfEngine none(7);
    cv::Mat frame(16, 16, CV_8UC3, cv::Scalar::all(9));
    none.reset(frame);
    cv::Mat out;
    none.process(frame, out);
    EXPECT_TRUE(out.empty());
}

TEST(EdfFuser, PyramidMaxTakesEachHalfFromItsSharpFrame)
{
    const cv::Size size(256, 192);
    const cv::Mat sharp = synth::scene(size, 21);
    cv::Mat blurred;
    cv::GaussianBlur(sharp, blurred, cv::Size(0, 0), 3.0);
    cv::Mat left = blurred.clone(), right = blurred.clone();
    sharp(cv::Rect(0, 0, 128, 192)).copyTo(left(cv::Rect(0, 0, 128, 192)));
    sharp(cv::Rect(128, 0, 128, 192)).copyTo(right(cv::Rect(128, 0, 128, 192)));

    CPyrFuser fuser(EdfPyramidMax);
    fuser.reset(left);
    cv::Mat out;
    fuser.fuse(right, out);
    ASSERT_EQ(out.type(), CV_8UC3);
    ASSERT_EQ(out.size(), size);
    const cv::Rect l(8, 8, 100, 176), r(148, 8, 100, 176);
    EXPECT_GT(cv::PSNR(out(l), sharp(l)), 38.0);
    EXPECT_GT(cv::PSNR(out(r), sharp(r)), 38.0);
    EXPECT_GT(synth::psnr(out, sharp), synth::psnr(left, sharp) + 8.0);
}

TEST(EdfFuser, EqualMagnitudesKeepTheFusedValue)
{
    const cv::Mat a = synth::scene(cv::Size(64, 48), 22);
    for (int mode : {EdfPyramidMax, EdfPyramidGuided}) {
        CPyrFuser fuser(mode);
        fuser.reset(a);
        std::vector<cv::Mat> before;
        for (const cv::Mat& m : fuser.fusedPyramid(0))
            before.push_back(m.clone());
        cv::Mat out;
        fuser.fuse(a, out);
        if (mode == EdfPyramidMax) {
            for (size_t k = 0; k < before.size(); ++k)
                EXPECT_EQ(cv::norm(before[k], fuser.fusedPyramid(0)[k], cv::NORM_INF), 0.0) << k;
        }
        EXPECT_LE(maxDiff(out, a), 1) << mode;
    }
}

TEST(EdfFuser, AnErrorInsideAChannelThreadReachesTheCaller)
{
    // An error thrown on a channel thread must not end the process: it is rethrown by fuse once
    // all three threads are joined, and the fuser can be used again after a reset.
    const cv::Mat a = synth::scene(cv::Size(64, 48), 24);
    for (int mode : {EdfPyramidMax, EdfPyramidGuided}) {
        CPyrFuser fuser(mode);
        fuser.reset(a);
        fuser.fusedPyramidForTest(1)[2] = cv::Mat(3, 3, CV_32FC1, cv::Scalar(0));
        cv::Mat out;
        EXPECT_THROW(fuser.fuse(a, out), cv::Exception) << mode;
        fuser.reset(a);
        fuser.fuse(a, out);
        EXPECT_LE(maxDiff(out, a), 1);
    }
}

TEST(EdfFuser, StackFollowsTheAccumulatedDetailOverAFlatFrame)
{
    const cv::Mat detail = synth::scene(cv::Size(128, 96), 23);
    const cv::Mat flat(detail.size(), CV_8UC3, cv::Scalar::all(128));
    CStackFuser fuser;
    fuser.reset(detail);
    cv::Mat out;
    fuser.fuse(flat, out);
    ASSERT_EQ(out.type(), CV_8UC3);
    const cv::Rect inner(4, 4, 120, 88);
    EXPECT_GT(cv::PSNR(out(inner), detail(inner)), 35.0);
}

TEST(EdfEngine, NewResolutionRestartsTheRun)
{
    const cv::Mat big = synth::scene(cv::Size(96, 64), 30);
    const cv::Mat small = synth::scene(cv::Size(48, 32), 31);
    for (int mode : {EdfPyramidMax, EdfPyramidGuided, EdfStack}) {
        SCOPED_TRACE(mode);
        CEdfEngine engine(mode);
        engine.reset(big);
        cv::Mat f = big.clone(), out;
        engine.process(f, out);
        f = big.clone();
        engine.process(f, out);  // a reference exists now
        ASSERT_FALSE(engine.reference().empty());

        cv::Mat s = small.clone();
        engine.process(s, out);
        EXPECT_EQ(out.size(), small.size());
        EXPECT_EQ(maxDiff(out, small), 0);  // the run starts again from this frame
        EXPECT_EQ(maxDiff(engine.reference(), small), 0);  // the next frame is aligned to it
        s = small.clone();
        engine.process(s, out);
        EXPECT_EQ(out.size(), small.size());
        EXPECT_LE(maxDiff(out, small), 1);

        // Without a reset first, the engine starts the run itself.
        CEdfEngine fresh(mode);
        cv::Mat g = small.clone(), o;
        fresh.process(g, o);
        EXPECT_EQ(maxDiff(o, small), 0);
    }
}

TEST(EdfEngine, RejectsFramesThatAreNotEightBitColour)
{
    CEdfEngine engine(EdfPyramidMax);
    cv::Mat grey(32, 32, CV_8UC1, cv::Scalar(1)), out;
    EXPECT_THROW(engine.process(grey, out), cv::Exception);
}

// Quality on a small generated stack: 8 frames focused through a smooth depth, gains within
// +-2 %, no moves.
TEST(EdfEngine, FusedStackIsFarCloserToTheTruthThanAnyFrame)
{
    const synth::Stack st = synth::focusStack(cv::Size(160, 120), 8, 1234, 4.0f, 0, 0.02);
    double best = 0;
    for (const cv::Mat& f : st.frames)
        best = std::max(best, synth::psnr(f, st.truth));
    const double p0 = synth::psnr(fuseStack(EdfPyramidMax, st.frames), st.truth);
    const double p2 = synth::psnr(fuseStack(EdfStack, st.frames), st.truth);
    const double p1 = synth::psnr(fuseStack(EdfPyramidGuided, st.frames), st.truth);
    EXPECT_GE(p0, best + 10.0) << "best single frame " << best;
    EXPECT_GE(p2, best + 7.0) << "best single frame " << best;
    EXPECT_GE(p1, best - 1.0) << "best single frame " << best;
}

TEST(EdfEngine, SecondAndLaterFramesAreEachAligned)
{
    // Only the second frame moved: without its own alignment its detail would stay offset.
    const synth::Stack st = synth::movingStack(cv::Size(192, 144), 6, 77, false, 4.0f);
    std::vector<cv::Mat> second = st.frames;
    second[1] = synth::moved(second[1], 1.6, -1.3);
    const double still = synth::psnr(fuseStack(EdfPyramidMax, st.frames), st.truth, 12);
    CEdfEngine engine(EdfPyramidMax);
    engine.reset(second[0]);
    cv::Mat f = second[1].clone(), out;
    engine.process(f, out);
    EXPECT_NEAR(engine.lastAlignment().x, 1.6, 0.2);
    EXPECT_NEAR(engine.lastAlignment().y, -1.3, 0.2);
    EXPECT_GT(synth::psnr(fuseStack(EdfPyramidMax, second), st.truth, 12), still - 1.0);

    // Every frame moved by its own 1-2 px: the result, in the first frame's coordinates, stays
    // close to the fusion of the same stack without moves, far above any single frame.
    const synth::Stack mv = synth::movingStack(cv::Size(192, 144), 6, 77, true, 4.0f);
    double best = 0;
    for (const cv::Mat& fr : mv.frames)
        best = std::max(best, synth::psnr(fr, mv.truth, 12));
    for (int mode : {EdfPyramidMax, EdfStack}) {
        SCOPED_TRACE(mode);
        const double fused = synth::psnr(fuseStack(mode, mv.frames), mv.truth, 12);
        EXPECT_GT(fused, synth::psnr(fuseStack(mode, st.frames), st.truth, 12) - 1.5);
        EXPECT_GT(fused, best + 6.0);
    }
}

namespace {
double meanLevel(const cv::Mat& m)
{
    const cv::Scalar s = cv::mean(m);
    return (s[0] + s[1] + s[2]) / 3.0;
}
}  // namespace

// The fused picture keeps its frames' brightness: frames of equal exposure give their mean
// level; frames of unequal exposure are brought to the first frame's (the reference's). A long
// run (the stack fed three times over, as a live stream repeats its focus sweep) does not drift.
TEST(EdfEngine, FusedPictureKeepsTheBrightnessOfItsFrames)
{
    struct Case {
        const char* name;
        double gain;   // exposure differences between the frames, +-
        bool moving;
    };
    for (const Case& c : {Case{"equal exposure", 0.0, false}, Case{"equal exposure, moving", 0.0, true},
                          Case{"gains within 3 %", 0.03, false}, Case{"gains within 3 %, moving", 0.03, true}}) {
        const synth::Stack st = synth::movingStack(cv::Size(160, 120), 6, 31, c.moving, 4.0f, 1.0, 2.0, c.gain);
        double frames = 0;
        for (const cv::Mat& f : st.frames)
            frames += meanLevel(f);
        frames /= double(st.frames.size());
        // Equal exposure: the frames' mean; otherwise the first frame's.
        const double target = c.gain == 0 ? frames : meanLevel(st.frames[0]);
        std::vector<cv::Mat> longRun;
        for (int r = 0; r < 3; ++r)
            longRun.insert(longRun.end(), st.frames.begin(), st.frames.end());
        for (int mode : {EdfPyramidMax, EdfStack}) {
            SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(mode));
            EXPECT_NEAR(meanLevel(fuseStack(mode, st.frames)) / target, 1.0, 0.001);
            EXPECT_NEAR(meanLevel(fuseStack(mode, longRun)) / target, 1.0, 0.001);
        }
    }
}

// Frames of a focus drive that drifts steadily (here 12 px right and 8 px down over the sweep)
// at an odd size: along the right and bottom edges the later frames have no picture. Those
// bands must keep what the earlier frames gave, not a smear of the later frames' edge pixels.
TEST(EdfEngine, DriftingFramesLeaveNoSmearAlongTheEdges)
{
    const cv::Size size(161, 121);
    const int n = 6, margin = 16;
    const cv::Size big(size.width + 2 * margin, size.height + 2 * margin);
    const cv::Mat scene = synth::scene(big, 5);
    const cv::Mat depth = synth::depthMap(big, 5);
    std::vector<cv::Mat> frames;
    for (int k = 0; k < n; ++k) {
        const cv::Mat f = synth::blurAtFocus(scene, depth, float(k) / float(n - 1), 4.0f);
        frames.push_back(f(cv::Rect(margin - 12 * k / (n - 1), margin - 8 * k / (n - 1), size.width, size.height)).clone());
    }
    const cv::Mat truth = scene(cv::Rect(margin, margin, size.width, size.height));
    auto rmse = [&](const cv::Mat& m, const cv::Rect& r) {
        return std::sqrt(cv::norm(m(r), truth(r), cv::NORM_L2SQR) / double(r.area() * 3));
    };
    const cv::Rect right(size.width - 12, 0, 12, size.height - 8);
    const cv::Rect bottom(0, size.height - 8, size.width - 12, 8);
    for (int mode : {EdfPyramidMax, EdfStack}) {
        SCOPED_TRACE(mode);
        const cv::Mat fused = fuseStack(mode, frames);
        // The first frame, in place, covers the bands: the fusion must do at least as well.
        EXPECT_LT(rmse(fused, right), rmse(frames[0], right));
        EXPECT_LT(rmse(fused, bottom), rmse(frames[0], bottom));
    }
}

