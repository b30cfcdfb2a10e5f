// The stitching canvas: background, motion and queue rules, growth, copy-out and merging.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "imagepro/livestitch/stitchcanvas.h"
#include "tests/livestitch/scene.h"

using imagepro::CStitchCanvas;

namespace {

// The canvas gives no deadline for its merges and growth, only that waitIdle returns once they
// are done: a wait long enough for a busy machine, which still catches a canvas that never ends.
constexpr int kIdleMs = 60000;

struct EventLog {
    std::mutex lock;
    std::vector<int> codes;
    static void record(void* self, int code)
    {
        auto* log = static_cast<EventLog*>(self);
        std::lock_guard<std::mutex> guard(log->lock);
        log->codes.push_back(code);
    }
    std::vector<int> take()
    {
        std::lock_guard<std::mutex> guard(lock);
        return codes;
    }
};

const cv::Mat& scene()
{
    static const cv::Mat picture = stitchtest::makeScene(1600, 1200, 3);
    return picture;
}

cv::Mat tile(int x, int y, int w = 640, int h = 480)
{
    return scene()(cv::Rect(x, y, w, h)).clone();
}

}  // namespace

TEST(StitchCanvas, BackgroundCheckerboardIsLaidFromTheBottomLeft)
{
    cv::Mat image(300, 300, CV_8UC3);
    CStitchCanvas::fillBackground(image, 0);
    // Bottom band (rows 172..299): squares at columns 0..127 and 256..383.
    EXPECT_EQ(image.at<cv::Vec3b>(299, 0), cv::Vec3b(204, 204, 204));
    EXPECT_EQ(image.at<cv::Vec3b>(172, 127), cv::Vec3b(204, 204, 204));
    EXPECT_EQ(image.at<cv::Vec3b>(299, 128), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(image.at<cv::Vec3b>(299, 256), cv::Vec3b(204, 204, 204));
    // Band 1 (rows 44..171): squares at columns 128..255.
    EXPECT_EQ(image.at<cv::Vec3b>(171, 0), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(image.at<cv::Vec3b>(171, 128), cv::Vec3b(204, 204, 204));
    EXPECT_EQ(image.at<cv::Vec3b>(44, 255), cv::Vec3b(204, 204, 204));
    // Band 2 (rows 0..43), cut at the top border, like band 0.
    EXPECT_EQ(image.at<cv::Vec3b>(0, 0), cv::Vec3b(204, 204, 204));
    EXPECT_EQ(image.at<cv::Vec3b>(0, 128), cv::Vec3b(255, 255, 255));

    cv::Mat black(10, 10, CV_8UC4, cv::Scalar::all(7));
    CStitchCanvas::fillBackground(black, 2);
    EXPECT_EQ(cv::countNonZero(black.reshape(1)), 0);
    cv::Mat white(10, 10, CV_8UC4, cv::Scalar::all(7));
    CStitchCanvas::fillBackground(white, 1);
    EXPECT_EQ(cv::countNonZero(white.reshape(1) != 255), 0);
}

TEST(StitchCanvas, BlendLevelLimitFollowsTheShorterFrameSide)
{
    struct Case {
        int w, h, levels;
    } cases[] = {{640, 480, 4}, {1280, 960, 5}, {320, 240, 3}, {8192, 8192, 7}, {4096, 3000, 7}};
    for (const Case& c : cases) {
        CStitchCanvas canvas(0, c.w, c.h, 16, 16, 8, 8, 0, nullptr, nullptr);
        EXPECT_EQ(canvas.blendLevelsMax(), c.levels) << c.w << "x" << c.h;
    }
}

TEST(StitchCanvas, MotionRulesDecideTheMergeCandidates)
{
    CStitchCanvas canvas(0, 640, 480, 5120, 3840, 2560, 1920, 0, nullptr, nullptr);
    canvas.setPaused(true);
    bool jumped = true;
    bool grow = false;
    int x = 0, y = 0;
    // First frame: motion from the origin is 0 but the previous step was (-1, -1): the stage "stopped".
    EXPECT_TRUE(canvas.updatePosition(x, y, jumped, grow));
    EXPECT_EQ(x, 2560);
    EXPECT_EQ(y, 1920);
    EXPECT_FALSE(jumped);
    EXPECT_FALSE(grow);
    EXPECT_EQ(canvas.keyPositionX(), 2560 + 64 + 1);
    EXPECT_EQ(canvas.keyPositionY(), 1920 + 48 + 1);
    EXPECT_TRUE(canvas.pushFrame(tile(0, 0), x, y)) << "the first frame is always far enough to be queued";

    // Small steps: no candidate until half a frame width has accumulated.
    int steps[] = {100, 100, 100};
    int at = 0;
    for (int s : steps) {
        at += s;
        x = at, y = 0;
        EXPECT_FALSE(canvas.updatePosition(x, y, jumped, grow));
    }
    at += 40;  // 340 >= 320
    x = at, y = 0;
    EXPECT_TRUE(canvas.updatePosition(x, y, jumped, grow));
    // Stopping after a move makes a candidate once; standing still does not.
    x = at, y = 0;
    EXPECT_TRUE(canvas.updatePosition(x, y, jumped, grow));
    x = at, y = 0;
    EXPECT_FALSE(canvas.updatePosition(x, y, jumped, grow));
    // A rejected merge candidate keeps the next frames candidates.
    canvas.setAccepted(false);
    x = at, y = 0;
    EXPECT_TRUE(canvas.updatePosition(x, y, jumped, grow));
    canvas.setAccepted(true);

    // More than one frame width from the last queued position but one step from the frame
    // before: no jump. More than a frame from both: jumped.
    x = 641, y = 0;
    canvas.updatePosition(x, y, jumped, grow);
    EXPECT_FALSE(jumped);
    x = 1300, y = 0;
    canvas.updatePosition(x, y, jumped, grow);
    EXPECT_TRUE(jumped);
    x = 640, y = 0;
    canvas.updatePosition(x, y, jumped, grow);
    EXPECT_FALSE(jumped);
    x = 0, y = 481;
    canvas.updatePosition(x, y, jumped, grow);
    EXPECT_TRUE(jumped);
    // A restarted key takes the next position as a first frame's: no jump, and queued.
    canvas.restartKey();
    x = 3000, y = 2000;
    canvas.updatePosition(x, y, jumped, grow);
    EXPECT_FALSE(jumped);
    EXPECT_TRUE(canvas.pushFrame(tile(0, 0), x, y));
}

TEST(StitchCanvas, QueueKeepsElevenAndSkipsFramesCloseToTheLastOne)
{
    CStitchCanvas canvas(0, 640, 480, 5120, 3840, 2560, 1920, 0, nullptr, nullptr);
    canvas.setPaused(true);
    const cv::Mat frame = tile(0, 0);
    int x = 0, y = 0;
    bool jumped = false, grow = false;
    canvas.updatePosition(x, y, jumped, grow);  // sets the first key position
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(canvas.pushFrame(frame, 1000 + 100 * i, 1000));
    const auto queued = canvas.queuedSnapshot();
    ASSERT_EQ(queued.size(), 11u);
    EXPECT_EQ(queued.front().x, 1100) << "the oldest record was dropped";
    EXPECT_EQ(queued.back().x, 2100);

    // Within a tenth of a frame (64 x 48) of the key: not queued; strictly more: queued.
    EXPECT_FALSE(canvas.pushFrame(frame, 2100 + 64, 1000 + 48));
    EXPECT_TRUE(canvas.pushFrame(frame, 2100 + 65, 1000));
}

TEST(StitchCanvas, RightEdgeOnTheBorderFitsOnePixelMoreGrows)
{
    CStitchCanvas canvas(0, 640, 480, 2560, 1920, 1280, 960, 0, nullptr, nullptr);
    canvas.setPaused(true);
    bool jumped = false, grow = false;
    int x = 640, y = 0;  // absolute 1920: right edge at 2560
    canvas.updatePosition(x, y, jumped, grow);
    EXPECT_FALSE(grow);
    x = 641, y = 0;
    canvas.updatePosition(x, y, jumped, grow);
    ASSERT_TRUE(grow);
    canvas.grow(x, y);
    EXPECT_EQ(canvas.width(), 2560 + 4 * 640);
    EXPECT_EQ(canvas.height(), 1920);
    EXPECT_EQ(x, 1921) << "growth to the right keeps the content in place";
    EXPECT_EQ(canvas.shiftLeft(), 0);
}

TEST(StitchCanvas, GrowthToTheLeftShiftsContentKeyQueueAndStitchedRect)
{
    CStitchCanvas canvas(0, 640, 480, 2560, 1920, 1280, 960, 2, nullptr, nullptr);
    bool jumped = false, grow = false;
    int x = 0, y = 0;
    canvas.updatePosition(x, y, jumped, grow);
    const cv::Mat first = tile(0, 0);
    ASSERT_TRUE(canvas.pushFrame(first, x, y));
    ASSERT_TRUE(canvas.waitIdle(kIdleMs));
    int rx, ry, rw, rh;
    canvas.stitchedRect(rx, ry, rw, rh);
    EXPECT_EQ(cv::Rect(rx, ry, rw, rh), cv::Rect(1280, 960, 640, 480));

    canvas.setPaused(true);
    ASSERT_TRUE(canvas.pushFrame(first, 100, 100));
    const int keyBefore = canvas.keyPositionX();

    x = -1300, y = 0;  // absolute -20
    canvas.updatePosition(x, y, jumped, grow);
    ASSERT_TRUE(grow);
    canvas.grow(x, y);
    EXPECT_EQ(x, -20 + 2560);
    EXPECT_EQ(canvas.width(), 2560 + 2560);
    EXPECT_EQ(canvas.shiftLeft(), 2560);
    EXPECT_EQ(canvas.keyPositionX(), keyBefore + 2560);
    const auto queued = canvas.queuedSnapshot();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].x, 100 + 2560);
    EXPECT_EQ(queued[0].y, 100);

    canvas.stitchedRect(rx, ry, rw, rh);
    EXPECT_EQ(cv::Rect(rx, ry, rw, rh), cv::Rect(-20 + 2560, 960, 640 + 1300, 480));
    // The first frame moved with the content.
    const cv::Mat picture = canvas.snapshot();
    EXPECT_EQ(cv::norm(picture(cv::Rect(1280 + 2560, 960, 640, 480)), first, cv::NORM_INF), 0);
    const cv::Mat coverage = canvas.coverageSnapshot();
    EXPECT_EQ(cv::countNonZero(coverage), 640 * 480);
    EXPECT_EQ(coverage.at<unsigned char>(960, 1280 + 2560), 255);
}

// Growth leaves the pictures to the canvas thread (or does them at once when that thread has
// ended); either way the grown mosaic is the new background with the old mosaic, background
// squares included, moved to its place, exactly as if it had been grown in place.
TEST(StitchCanvas, GrowthMovesTheOldMosaicIntoTheNewBackground)
{
    for (const bool threadRuns : {true, false}) {
        SCOPED_TRACE(threadRuns ? "canvas thread" : "no canvas thread");
        EventLog log;
        CStitchCanvas canvas(0, 640, 480, 1280, 960, 320, 240, 0, &EventLog::record, &log);
        bool jumped = false, grow = false;
        int x = 0, y = 0;
        canvas.updatePosition(x, y, jumped, grow);
        ASSERT_TRUE(canvas.pushFrame(tile(100, 100), x, y));
        ASSERT_TRUE(canvas.waitIdle(kIdleMs));
        if (!threadRuns)
            canvas.shutdown();
        const cv::Mat mosaic = canvas.snapshot();
        const cv::Mat coverage = canvas.coverageSnapshot();

        // Left and up at once: the content moves four frames right and down. 1920 new rows are
        // 15 squares, so the new background's squares are out of step with the old ones.
        x = -400, y = -300;
        canvas.updatePosition(x, y, jumped, grow);
        ASSERT_TRUE(grow);
        canvas.grow(x, y);
        EXPECT_EQ(cv::Point(x, y), cv::Point(-80 + 2560, -60 + 1920));
        ASSERT_TRUE(canvas.waitIdle(kIdleMs));
        EXPECT_FALSE(canvas.isGrowing());
        cv::Mat expected(960 + 1920, 1280 + 2560, CV_8UC3);
        CStitchCanvas::fillBackground(expected, 0);
        mosaic.copyTo(expected(cv::Rect(2560, 1920, 1280, 960)));
        cv::Mat expectedCoverage = cv::Mat::zeros(expected.size(), CV_8UC1);
        coverage.copyTo(expectedCoverage(cv::Rect(2560, 1920, 1280, 960)));
        EXPECT_EQ(cv::norm(canvas.snapshot(), expected, cv::NORM_INF), 0);
        EXPECT_EQ(cv::norm(canvas.coverageSnapshot(), expectedCoverage, cv::NORM_INF), 0);

        // Then to the right only: everything stays where it is.
        x = 400, y = 0;
        canvas.updatePosition(x, y, jumped, grow);
        canvas.grow(x, y);
        ASSERT_TRUE(canvas.waitIdle(kIdleMs));
        cv::Mat wider(expected.rows, expected.cols + 2560, CV_8UC3);
        CStitchCanvas::fillBackground(wider, 0);
        expected.copyTo(wider(cv::Rect(0, 0, expected.cols, expected.rows)));
        EXPECT_EQ(cv::norm(canvas.snapshot(), wider, cv::NORM_INF), 0);

        // Each growth is reported once its pictures are in place, before waitIdle returns.
        const auto codes = log.take();
        EXPECT_EQ(std::count(codes.begin(), codes.end(), static_cast<int>(imagepro::StitchGrown)), 2);
        std::vector<unsigned char> view(16 * 16 * 3);
        EXPECT_TRUE(canvas.copyRegion(view.data(), 16, 16, 0, 0, 0, 0)) << "the view may copy again";
    }
}

TEST(StitchCanvas, AMergeTakenBeforeAGrowthLandsWhereTheContentMoved)
{
    CStitchCanvas canvas(0, 640, 480, 2560, 1920, 1280, 960, 2, nullptr, nullptr);
    canvas.setPaused(true);
    bool jumped = false, grow = false;
    int x = -1300, y = 0;
    canvas.updatePosition(x, y, jumped, grow);
    ASSERT_TRUE(grow);
    canvas.grow(x, y);  // content moves 2560 px right
    // A record taken from the queue before the growth still holds the old position (1000, 100)
    // and the old shift 0.
    const cv::Mat frame = tile(10, 10);
    ASSERT_TRUE(canvas.merge(frame, 1000, 100, 0, 0));
    const cv::Mat picture = canvas.snapshot();
    EXPECT_EQ(cv::norm(picture(cv::Rect(1000 + 2560, 100, 640, 480)), frame, cv::NORM_INF), 0);
    EXPECT_EQ(canvas.coverageSnapshot().at<unsigned char>(100, 1000), 0);
}

TEST(StitchCanvas, FirstFrameMergesUnchangedAtTheCentreAndNeighboursBlendIn)
{
    EventLog log;
    CStitchCanvas canvas(0, 640, 480, 5120, 3840, 2560, 1920, 0, &EventLog::record, &log);
    bool jumped = false, grow = false;
    int x = 0, y = 0;
    canvas.updatePosition(x, y, jumped, grow);
    ASSERT_TRUE(canvas.pushFrame(tile(300, 300), x, y));
    ASSERT_TRUE(canvas.waitIdle(kIdleMs));
    cv::Mat picture = canvas.snapshot();
    EXPECT_EQ(cv::norm(picture(cv::Rect(2560, 1920, 640, 480)), tile(300, 300), cv::NORM_INF), 0);
    EXPECT_FALSE(canvas.isForced());

    // A neighbour with half overlap lands at its place: the mosaic matches the scene there.
    x = 320, y = 40;
    canvas.updatePosition(x, y, jumped, grow);
    ASSERT_TRUE(canvas.pushFrame(tile(620, 340), x, y));
    ASSERT_TRUE(canvas.waitIdle(kIdleMs));
    picture = canvas.snapshot();
    const cv::Mat expected = scene()(cv::Rect(300, 300, 960, 520));
    cv::Mat diff;
    cv::absdiff(picture(cv::Rect(2560, 1920, 960, 520))(cv::Rect(0, 40, 960, 440)), expected(cv::Rect(0, 40, 960, 440)),
                diff);
    EXPECT_LT(cv::mean(diff)[0], 1.5);
    EXPECT_EQ(canvas.coverageSnapshot().at<unsigned char>(1920 + 500, 2560 + 900), 255);
    const auto codes = log.take();
    EXPECT_EQ(codes, (std::vector<int>{0, 0}));
}

TEST(StitchCanvas, FlowRefinementCorrectsASmallPlacementError)
{
    CStitchCanvas canvas(0, 640, 480, 5120, 3840, 2560, 1920, 0, nullptr, nullptr);
    canvas.setPaused(true);
    // Canvas crop: the scene at (400, 300), covered on its left 400 columns.
    cv::Mat crop = tile(400, 300);
    cv::Mat mask = cv::Mat::zeros(480, 640, CV_8UC1);
    mask(cv::Rect(0, 0, 400, 480)).setTo(255);
    // The frame really lies 3 px right and 2 px up of where it was placed.
    const cv::Mat frame = tile(403, 298);
    int x = 1000, y = 1000;
    bool ok = false;
    ASSERT_TRUE(canvas.refineByFlow(crop, frame, mask, x, y, ok));
    EXPECT_TRUE(ok);
    EXPECT_EQ(x, 1003);
    EXPECT_EQ(y, 998);

    // No offset: no correction, no second read.
    x = 1000, y = 1000;
    EXPECT_FALSE(canvas.refineByFlow(crop, tile(400, 300), mask, x, y, ok));
    EXPECT_EQ(x, 1000);
    EXPECT_EQ(y, 1000);

    // Nothing covered: no texture to track, merge where registered.
    EXPECT_FALSE(canvas.refineByFlow(crop, frame, cv::Mat::zeros(480, 640, CV_8UC1), x, y, ok));
}

// The covered part of the canvas crop ends in a hard edge against the blanked rest: that edge is
// no feature of the picture and must not pull the frame. A frame placed right stays where it is,
// one placed a few pixels off is moved by exactly that, whatever the shape of the cover.
TEST(StitchCanvas, FlowRefinementIgnoresTheEdgeOfTheCover)
{
    CStitchCanvas canvas(0, 640, 480, 5120, 3840, 2560, 1920, 0, nullptr, nullptr);
    canvas.setPaused(true);
    cv::Mat left = cv::Mat::zeros(480, 640, CV_8UC1);
    left(cv::Rect(0, 0, 330, 480)).setTo(255);
    cv::Mat top = cv::Mat::zeros(480, 640, CV_8UC1);
    top(cv::Rect(0, 0, 640, 260)).setTo(255);
    cv::Mat corner = cv::Mat::zeros(480, 640, CV_8UC1);
    corner(cv::Rect(0, 0, 640, 200)).setTo(255);
    corner(cv::Rect(0, 0, 260, 480)).setTo(255);
    const cv::Point offsets[] = {{0, 0}, {3, -2}, {-4, 1}};
    int index = 0;
    for (const cv::Mat* mask : {&left, &top, &corner}) {
        // Uncovered canvas shows the background.
        cv::Mat crop(480, 640, CV_8UC3);
        CStitchCanvas::fillBackground(crop, 0);
        tile(400, 300).copyTo(crop, *mask);
        for (const cv::Point d : offsets) {
            int x = 1000, y = 1000;
            bool ok = false;
            canvas.refineByFlow(crop, tile(400 + d.x, 300 + d.y), *mask, x, y, ok);
            EXPECT_TRUE(ok) << "cover " << index << " offset " << d;
            EXPECT_EQ(x, 1000 + d.x) << "cover " << index << " offset " << d;
            EXPECT_EQ(y, 1000 + d.y) << "cover " << index << " offset " << d;
        }
        ++index;
    }
}

TEST(StitchCanvas, SeamParametersTable)
{
    CStitchCanvas canvas(0, 640, 480, 16, 16, 8, 8, 0, nullptr, nullptr);  // blend level limit 4
    struct Case {
        const char* name;
        cv::Rect covered;
        int difference;
        bool touches;
        int levels;
        int width;
    } cases[] = {
        // Left 320 columns covered: the seam meets the top and bottom rows at x 319, u = 319,
        // j = (int)(log2 319 - 2) = 6.
        {"left half, same brightness", {0, 0, 320, 480}, 0, true, 3, 32},
        {"left half, brighter frame", {0, 0, 320, 480}, 5, true, 4, 64},
        {"left half, darker frame", {0, 0, 320, 480}, -5, true, 4, 64},
        // Left 20 columns: u = 19, j = 2; a darker frame takes one level less.
        {"thin band", {0, 0, 20, 480}, 0, true, 2, 16},
        {"thin band, darker", {0, 0, 20, 480}, -5, true, 1, 8},
        // Everything covered: no boundary, distances stay at the full size: log2(480) - 2 -> 6, limit 4.
        {"all covered", {0, 0, 640, 480}, 0, false, 4, 64},
        // An inner island 10 px from the top: log2(10) - 2 -> 1.
        {"island", {100, 10, 300, 200}, 0, false, 1, 8},
    };
    for (const Case& c : cases) {
        cv::Mat mask = cv::Mat::zeros(480, 640, CV_8UC1);
        mask(c.covered).setTo(255);
        int width = -1, levels = -1;
        bool touches = !c.touches;
        canvas.seamParameters(mask, c.difference, width, levels, touches);
        EXPECT_EQ(touches, c.touches) << c.name;
        EXPECT_EQ(levels, c.levels) << c.name;
        EXPECT_EQ(width, c.width) << c.name;
    }
}

TEST(StitchCanvas, BrightnessDifferenceIsTheMeanHsvValueDifferenceOverTheCover)
{
    const cv::Mat a = tile(0, 0);
    cv::Mat b = tile(300, 200);
    b += cv::Scalar::all(17);
    cv::Mat mask = cv::Mat::zeros(480, 640, CV_8UC1);
    mask(cv::Rect(0, 0, 250, 480)).setTo(255);
    cv::Mat hsvA, hsvB;
    cv::cvtColor(a, hsvA, cv::COLOR_BGR2HSV);
    cv::cvtColor(b, hsvB, cv::COLOR_BGR2HSV);
    const int expected = static_cast<int>(cv::mean(hsvB, mask)[2] - cv::mean(hsvA, mask)[2]);
    EXPECT_EQ(CStitchCanvas::brightnessDifference(a, b, mask), expected);
    EXPECT_EQ(CStitchCanvas::brightnessDifference(a, b, cv::Mat::zeros(480, 640, CV_8UC1)), 0);
    EXPECT_EQ(CStitchCanvas::brightnessDifference(b, a, mask), -expected);
}

TEST(StitchCanvas, BlendIntoKeepsTheFrameWhereNothingIsCovered)
{
    CStitchCanvas canvas(0, 640, 480, 16, 16, 8, 8, 0, nullptr, nullptr);
    const cv::Mat a = tile(0, 0);
    const cv::Mat b = tile(500, 500);
    const cv::Mat none = cv::Mat::zeros(480, 640, CV_8UC1);
    EXPECT_EQ(cv::norm(canvas.blendInto(a, none, b), b, cv::NORM_INF), 0);
    // Fully covered: the canvas survives only in a border band (width 64: 32 px each side), the
    // frame replaces the interior.
    const cv::Mat all(480, 640, CV_8UC1, cv::Scalar(255));
    const cv::Mat r = canvas.blendInto(a, all, b);
    const cv::Rect band(0, 100, 4, 280);
    EXPECT_LT(cv::norm(r(band), a(band), cv::NORM_L1), cv::norm(r(band), b(band), cv::NORM_L1));
    const cv::Rect inner(200, 200, 200, 80);
    EXPECT_LT(cv::norm(r(inner), b(inner), cv::NORM_L1) / (inner.area() * 3), 2.0);
}

TEST(StitchCanvas, CopyRegionScalesClipsAndRejects)
{
    CStitchCanvas canvas(0, 640, 480, 1000, 800, 500, 400, 2, nullptr, nullptr);
    canvas.setPaused(true);
    // Whole canvas at full size: rows of 1000 x 3 bytes (already a multiple of 4).
    std::vector<unsigned char> whole(1000 * 3 * 800, 9);
    ASSERT_TRUE(canvas.copyRegion(whole.data(), 1000, 800, 0, 0, 0, 0));
    EXPECT_EQ(whole[0], 0);

    // Width 5: rows padded to 16 bytes; the padding byte is left alone.
    std::vector<unsigned char> small(16 * 4, 77);
    ASSERT_TRUE(canvas.copyRegion(small.data(), 5, 4, 990, 790, 50, 50)) << "clipped to the canvas";
    EXPECT_EQ(small[0], 0);
    EXPECT_EQ(small[15], 77);

    std::vector<unsigned char> untouched(16 * 4, 77);
    EXPECT_FALSE(canvas.copyRegion(untouched.data(), 5, 4, 2000, 2000, 10, 10));
    EXPECT_FALSE(canvas.copyRegion(untouched.data(), 5, 4, -50, -50, 40, 40));
    EXPECT_FALSE(canvas.copyRegion(nullptr, 5, 4, 0, 0, 0, 0));
    EXPECT_EQ(untouched, std::vector<unsigned char>(16 * 4, 77));
}

TEST(StitchCanvas, AnErrorWhileMergingIsReportedAndEndsOnlyTheCanvasThread)
{
    EventLog log;
    CStitchCanvas canvas(0, 640, 480, 2560, 1920, 1280, 960, 0, &EventLog::record, &log);
    bool jumped = false, grow = false;
    int x = 0, y = 0;
    canvas.updatePosition(x, y, jumped, grow);
    // A one-channel frame of the right size cannot be blended in colour.
    ASSERT_TRUE(canvas.pushFrame(cv::Mat(480, 640, CV_8UC1, cv::Scalar(90)), x, y));
    ASSERT_TRUE(canvas.waitIdle(kIdleMs));
    EXPECT_EQ(log.take(), std::vector<int>{imagepro::StitchFailed});
    EXPECT_FALSE(canvas.isRunning());
}
