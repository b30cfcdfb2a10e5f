// Live stitching registration: tuning values, the registration steps, classification and the
// worker's life (queue, start, stop, errors), and the quality on a generated stage path.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "imagepro/frameconv.h"
#include "imagepro/livestitch/kvprocessor.h"
#include "tests/livestitch/scene.h"

using imagepro::CKvProcessor;

namespace {

// The canvas gives no deadline for its merges and growth, only that waitIdle returns once they
// are done: a wait long enough for a busy machine, which still catches a canvas that never ends.
constexpr int kIdleMs = 60000;

const cv::Mat& scene()
{
    static const cv::Mat picture = stitchtest::makeScene(2400, 1500, 21);
    return picture;
}

cv::Mat tile(int x, int y, int w = 640, int h = 480)
{
    return scene()(cv::Rect(x, y, w, h)).clone();
}

// The scene as a stage stopped between pixels shows it: resampled (bicubic) at (x, y).
cv::Mat subPixelTile(const cv::Mat& picture, double x, double y, int w, int h)
{
    cv::Mat out;
    cv::warpAffine(picture, out, cv::Matx23d(1, 0, x, 0, 1, y), cv::Size(w, h), cv::INTER_CUBIC | cv::WARP_INVERSE_MAP,
                   cv::BORDER_REFLECT);
    return out;
}

cv::Mat greyOf(const cv::Mat& rgb)
{
    cv::Mat g;
    cv::cvtColor(rgb, g, cv::COLOR_RGB2GRAY);
    g.convertTo(g, CV_32F);
    return g;
}

// The threads of this process (a joined thread leaves the count a moment after its join, so a
// thread of an earlier test may still be leaving: the count may only fall below a baseline).
int threadCount()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key)
        if (key == "Threads:") {
            int n = 0;
            status >> n;
            return n;
        }
    return -1;
}

bool threadsBackTo(int count)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (threadCount() > count && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return threadCount() <= count;
}

struct Result {
    int x, y, quality, updated, sizeChanged, canvasWidth;
    float sharpness;
};

// Collects results (as positions relative to the first frame) and events of one processor.
struct Recorder {
    std::mutex lock;
    std::vector<Result> results;
    std::vector<int> events;
    CKvProcessor* processor = nullptr;

    static void onResult(void* self, const unsigned char*, std::size_t, int canvasWidth, int, int, int, int, int x,
                         int y, int quality, float sharpness, int updated, int sizeChanged)
    {
        auto* r = static_cast<Recorder*>(self);
        r->processor->stitchCanvas().toRelative(x, y);
        std::lock_guard<std::mutex> guard(r->lock);
        r->results.push_back({x, y, quality, updated, sizeChanged, canvasWidth, sharpness});
    }
    static void onEvent(void* self, int code)
    {
        auto* r = static_cast<Recorder*>(self);
        std::lock_guard<std::mutex> guard(r->lock);
        r->events.push_back(code);
    }
    std::vector<int> takeEvents()
    {
        std::lock_guard<std::mutex> guard(lock);
        auto out = events;
        events.clear();
        return out;
    }
    Result last()
    {
        std::lock_guard<std::mutex> guard(lock);
        return results.back();
    }
};

bool registered(const Result& r)
{
    return r.quality == imagepro::QualityKeyframe || r.quality == imagepro::QualityTracked;
}

struct Rig {
    Recorder recorder;
    CKvProcessor processor;
    explicit Rig(int w = 640, int h = 480, int canvasFactor = 8)
        : processor(w, h, canvasFactor * w, canvasFactor * h, 0, &Recorder::onResult, &Recorder::onEvent, &recorder, 0)
    {
        recorder.processor = &processor;
        processor.setRandomSeed(1234);
    }
    bool push(const cv::Mat& frame)
    {
        return processor.pushFrameAndWait(frame.data, frame.cols, frame.rows, 24, frame.step[0], 20000);
    }
};

}  // namespace

TEST(KvProcessor, TuningValuesFollowTheFrameSize)
{
    struct Case {
        int w, h, m, o;
    } cases[] = {{640, 480, 120, 300}, {1920, 1080, 190, 300}, {4096, 3000, 300, 400}, {320, 240, 80, 200},
                 {1280, 960, 170, 300}};
    for (const Case& c : cases) {
        const int m = CKvProcessor::matchSizeFor(c.w, c.h);
        EXPECT_EQ(m, c.m) << c.w << "x" << c.h;
        EXPECT_EQ(CKvProcessor::templateSizeFor(m), c.o) << c.w << "x" << c.h;
    }
    CKvProcessor p(1920, 1080, 8 * 1920, 8 * 1080, 0, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(p.matchSize(), 190);
    EXPECT_EQ(p.templateSize(), 300);
    EXPECT_EQ(p.searchSize(), 570);
    const cv::Mat& lut = p.squareTable();
    EXPECT_EQ(lut.at<unsigned char>(0, 0), 0);
    EXPECT_EQ(lut.at<unsigned char>(0, 15), 1);    // 225 / 255 = 0.88
    EXPECT_EQ(lut.at<unsigned char>(0, 128), 64);  // 64.25
    EXPECT_EQ(lut.at<unsigned char>(0, 255), 255);
}

TEST(KvProcessor, WeightedCentroidChecksTheMapTypeAndWeighsTheWindow)
{
    cv::Mat wrong(9, 9, CV_64FC1, cv::Scalar(0));
    try {
        CKvProcessor::weightedCentroid(wrong, {4, 4}, {5, 5}, nullptr);
        FAIL() << "no error for a map that is not CV_32FC1";
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.err, "CV_32FC1 == src.type()");
        EXPECT_EQ(e.func, "CKvProcessor::weightedCentroid");
    }

    cv::Mat map(9, 9, CV_32FC1, cv::Scalar(0));
    map.at<float>(4, 4) = 1.0f;
    map.at<float>(4, 5) = 1.0f;
    map.at<float>(3, 4) = 2.0f;
    double mean = 1;
    const cv::Point2d c = CKvProcessor::weightedCentroid(map, {4, 4}, {5, 5}, &mean);
    EXPECT_NEAR(c.x, (4 * 1 + 5 * 1 + 4 * 2) / 4.0, 1e-9);
    EXPECT_NEAR(c.y, (4 * 1 + 4 * 1 + 3 * 2) / 4.0, 1e-9);
    EXPECT_NEAR(mean, 4.0 / 25, 1e-9);
    // A peak in the corner: the window is clipped to the map (3 x 3 cells).
    cv::Mat corner(9, 9, CV_32FC1, cv::Scalar(0));
    corner.at<float>(0, 0) = 3.0f;
    corner.at<float>(1, 1) = 1.0f;
    const cv::Point2d cc = CKvProcessor::weightedCentroid(corner, {0, 0}, {5, 5}, &mean);
    EXPECT_NEAR(cc.x, 0.25, 1e-9);
    EXPECT_NEAR(mean, 4.0 / 9, 1e-9);
}

TEST(KvProcessor, FastThresholdStaysWithinItsLimits)
{
    const cv::Mat flat(300, 300, CV_8UC1, cv::Scalar(100));
    EXPECT_EQ(CKvProcessor::fastThreshold(flat), 3);
    cv::Mat noise(300, 300, CV_8UC1);
    cv::RNG(5).fill(noise, cv::RNG::UNIFORM, 0, 256);
    EXPECT_EQ(CKvProcessor::fastThreshold(noise), 30);
    cv::Mat texture;
    cv::cvtColor(tile(0, 0, 300, 300), texture, cv::COLOR_RGB2GRAY);
    const int t = CKvProcessor::fastThreshold(texture);
    EXPECT_GE(t, 3);
    EXPECT_LE(t, 30);
    EXPECT_EQ(CKvProcessor::fastThreshold(cv::Mat(3, 3, CV_8UC1, cv::Scalar(1))), 3);
}

TEST(KvProcessor, SharpnessOfFlatEmptyAndEdgedPictures)
{
    CKvProcessor p(640, 480, 5120, 3840, 0, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(p.sharpness(cv::Mat()), 0.0);
    EXPECT_EQ(p.sharpness(cv::Mat(50, 50, CV_8UC3, cv::Scalar::all(80))), 0.0);
    // A vertical black/white edge: the two columns beside it saturate (255 -> 255), the rest is 0:
    // sqrt(2 / 50 * 255^2) / 255 = 0.2.
    cv::Mat edge(50, 50, CV_8UC3, cv::Scalar::all(0));
    edge(cv::Rect(25, 0, 25, 50)).setTo(cv::Scalar::all(255));
    EXPECT_NEAR(p.sharpness(edge), 0.2, 1e-9);
    const cv::Mat blurred = [] {
        cv::Mat b;
        cv::GaussianBlur(tile(0, 0), b, cv::Size(0, 0), 4);
        return b;
    }();
    EXPECT_LT(p.sharpness(blurred), p.sharpness(tile(0, 0)));
}

TEST(KvProcessor, KnownShiftsAreFoundToTheSubPixel)
{
    CKvProcessor p(640, 480, 5120, 3840, 0, nullptr, nullptr, nullptr, 0);
    p.setRandomSeed(7);
    p.setFrameSharpness(0.3);
    const cv::Mat ref = greyOf(tile(800, 500));
    const cv::Point shifts[] = {{0, 0}, {10, 5}, {100, -20}, {-150, 40}, {0, 100}, {-200, -100}, {250, 60}};
    for (const cv::Point s : shifts) {
        double dx = 1e9, dy = 1e9;
        const auto [score, aux] = p.registerFrame(greyOf(tile(800 + s.x, 500 + s.y)), ref, dx, dy);
        EXPECT_NEAR(dx, s.x, 1.0) << s;
        EXPECT_NEAR(dy, s.y, 1.0) << s;
        EXPECT_GT(score, 0.9) << s;
        EXPECT_LT(aux, score) << s;
    }
    // Every shift of the textured picture is measured by features: nothing of one frame's
    // matching is carried into the next.
    EXPECT_EQ(p.pathCounts().featurePath, static_cast<int>(std::size(shifts)));
    EXPECT_EQ(p.pathCounts().templatePath, 0);
}

// Shifts of a fraction of a pixel, measured by features (fine grain) and by template matching
// (smooth blotches only): the measurement is refined on the correlation's peak, so neither the
// whole-pixel keypoints nor the window's centroid pull it towards whole pixels. (The canvas is
// not used: a small one.)
TEST(KvProcessor, FractionalShiftsAreMeasuredToATenthOfAPixel)
{
    cv::Mat soft;
    cv::GaussianBlur(scene(), soft, cv::Size(0, 0), 6);
    struct Case {
        const char* picture;
        double dx, dy;
    } cases[] = {{"grain", 40.5, 0.25}, {"grain", -120.3, 30.7}, {"grain", 0.5, -80.45},
                 {"blotches", 60.5, -30.25}, {"blotches", -20.7, 10.4}, {"blotches", 60.25, -30.5}};
    for (const Case& c : cases) {
        const bool grain = c.picture[0] == 'g';
        const cv::Mat& picture = grain ? scene() : soft;
        CKvProcessor p(640, 480, 1280, 960, 0, nullptr, nullptr, nullptr, 0);
        p.setRandomSeed(7);
        p.setFrameSharpness(0.3);
        const cv::Mat ref = greyOf(subPixelTile(picture, 800, 500, 640, 480));
        const cv::Mat cur = greyOf(subPixelTile(picture, 800 + c.dx, 500 + c.dy, 640, 480));
        double dx = 1e9, dy = 1e9;
        const auto [score, aux] = p.registerFrame(cur, ref, dx, dy);
        EXPECT_GT(score, 0.9) << c.picture << " " << c.dx << "," << c.dy;
        // The 120-px template on blotches blurred by 6 px has a broad peak: 0.15 px there.
        const double tolerance = grain ? 0.1 : 0.15;
        EXPECT_NEAR(dx, c.dx, tolerance) << c.picture << " " << c.dx << "," << c.dy;
        EXPECT_NEAR(dy, c.dy, tolerance) << c.picture << " " << c.dx << "," << c.dy;
        EXPECT_EQ(p.pathCounts().featurePath, grain ? 1 : 0) << c.picture;
    }
}

// A row of small frames from a stage that stops between pixels: every reference keeps its
// measured place to a fraction of a pixel, so the placements stay within a pixel of the truth
// to the end of the row. (References taken at their whole-pixel places add the rounding of each
// placement, half a pixel at worst, from reference to reference.)
TEST(KvProcessor, ReferencesKeepTheirFractionalPlaceAlongARow)
{
    const int w = 400, h = 300;
    Rig rig(w, h);
    rig.processor.stitchCanvas().setPaused(true);
    cv::RNG rng(5);
    double x = 30.0, y = 200.0;
    const double x0 = x, y0 = y;
    int renewed = 0;
    double lastRef = 0;
    double worstRef = 0;
    for (int i = 0; x < scene().cols - w - 60; ++i) {
        cv::Mat frame = subPixelTile(scene(), x, y, w, h);
        stitchtest::addSensorNoise(frame, 300u + static_cast<std::uint32_t>(i));
        rig.processor.registerNow(frame);
        const Result r = rig.recorder.last();
        ASSERT_TRUE(registered(r)) << "frame " << i << " quality " << r.quality;
        EXPECT_LE(std::abs(r.x - (x - x0)), 1.0) << "frame " << i;
        EXPECT_LE(std::abs(r.y - (y - y0)), 1.0) << "frame " << i;
        if (rig.processor.referenceX() != lastRef) {
            ++renewed;
            lastRef = rig.processor.referenceX();
            worstRef = std::max({worstRef, std::abs(rig.processor.referenceX() - (x - x0)),
                                 std::abs(rig.processor.referenceY() - (y - y0))});
        }
        x += rng.uniform(25.0, 45.0);
        y += rng.uniform(-1.5, 1.5);
    }
    EXPECT_GE(renewed, 10);
    EXPECT_LT(worstRef, 0.3);
}

TEST(KvProcessor, TemplateMatchingTakesOverWhereFeaturesAreTooFew)
{
    CKvProcessor p(640, 480, 5120, 3840, 0, nullptr, nullptr, nullptr, 0);
    p.setRandomSeed(7);
    p.setFrameSharpness(0.3);
    // Smooth blotches and no fine grain: FAST finds next to nothing.
    cv::Mat soft;
    cv::GaussianBlur(scene(), soft, cv::Size(0, 0), 6);
    const cv::Mat ref = greyOf(soft(cv::Rect(800, 500, 640, 480)));
    const cv::Mat cur = greyOf(soft(cv::Rect(860, 470, 640, 480)));
    cv::Mat t8;
    ref(cv::Rect(100, 100, 300, 300)).convertTo(t8, CV_8U);
    EXPECT_EQ(p.matchFeatures(t8, t8).x, CKvProcessor::kFeatureFailure);
    double dx = 0, dy = 0;
    const auto [score, aux] = p.registerFrame(cur, ref, dx, dy);
    EXPECT_NEAR(dx, 60, 1.0);
    EXPECT_NEAR(dy, -30, 1.0);
    EXPECT_GT(score, 0.9);
}

TEST(KvProcessor, IdenticalFramesAreKeyframesOnlyWhenSharpEnough)
{
    struct Case {
        double sharpness;
        int quality;
    } cases[] = {{0.3, imagepro::QualityKeyframe}, {0.075, imagepro::QualityTracked}, {0.05, imagepro::QualityWeak}};
    const cv::Mat frame = tile(300, 300);
    for (const Case& c : cases) {
        CKvProcessor p(640, 480, 5120, 3840, 0, nullptr, nullptr, nullptr, 0);
        p.setRandomSeed(7);
        p.stitchCanvas().setPaused(true);
        p.registerNow(frame);  // the reference
        p.setFrameSharpness(c.sharpness);
        double dx = 5, dy = 5;
        EXPECT_EQ(p.classifyShift(greyOf(frame), greyOf(frame), dx, dy), c.quality) << c.sharpness;
        // Features give (0, 0); the sub-pixel vertex of the score's peak may move it by a
        // thousandth of a pixel (the correlation windows either side are not the same pixels).
        EXPECT_NEAR(dx, 0, 0.01);
        EXPECT_NEAR(dy, 0, 0.01);
    }
}

TEST(KvProcessor, FirstFrameIsTheKeyframeAtTheCanvasCentre)
{
    Rig rig;
    rig.processor.start();
    EXPECT_EQ(rig.processor.trackingState(), 1);
    ASSERT_TRUE(rig.push(tile(100, 100)));
    const Result r = rig.recorder.last();
    EXPECT_EQ(r.quality, imagepro::QualityKeyframe);
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 0);
    EXPECT_EQ(r.sizeChanged, 1) << "the first result reports the canvas size";
    ASSERT_TRUE(rig.processor.stitchCanvas().waitIdle(kIdleMs));
    int x, y, w, h;
    rig.processor.getCanvasRect(x, y, w, h);
    EXPECT_EQ(cv::Rect(x, y, w, h), cv::Rect(2560, 1920, 640, 480));
    std::vector<unsigned char> out(640 * 480 * 3);
    ASSERT_TRUE(rig.processor.stitchCanvas().copyRegion(out.data(), 640, 480, x, y, w, h));
    EXPECT_EQ(cv::norm(cv::Mat(480, 640, CV_8UC3, out.data()), tile(100, 100), cv::NORM_INF), 0);
    rig.processor.stop();
}

TEST(KvProcessor, FramesOfOtherFormatsAreConvertedOnTheWayIn)
{
    for (int format : {imagepro::FrameBgra8, imagepro::FrameRgb16}) {
        Recorder recorder;
        CKvProcessor p(640, 480, 5120, 3840, 0, &Recorder::onResult, &Recorder::onEvent, &recorder, format);
        recorder.processor = &p;
        p.setRandomSeed(3);
        p.start();
        auto convert = [&](const cv::Mat& rgb) {
            cv::Mat out;
            if (format == imagepro::FrameBgra8) {
                cv::cvtColor(rgb, out, cv::COLOR_BGR2BGRA);  // keeps the sample order, adds alpha
            } else {
                rgb.convertTo(out, CV_16UC3, 257.0);
            }
            return out;
        };
        const cv::Mat first = convert(tile(700, 300));
        const cv::Mat second = convert(tile(820, 330));
        ASSERT_TRUE(p.pushFrameAndWait(first.data, 640, 480, 0, first.step[0], 20000));
        ASSERT_TRUE(p.pushFrameAndWait(second.data, 640, 480, 0, second.step[0], 20000));
        const Result r = recorder.last();
        EXPECT_EQ(r.quality, imagepro::QualityKeyframe) << format;
        EXPECT_EQ(r.x, 120) << format;
        EXPECT_EQ(r.y, 30) << format;
        ASSERT_TRUE(p.stitchCanvas().waitIdle(kIdleMs));
        EXPECT_EQ(p.stitchCanvas().snapshot().type(), CV_8UC3) << format;
        p.stop();
    }
}

TEST(KvProcessor, WeakRunThenLostThenFound)
{
    Rig rig;
    rig.processor.start();
    const cv::Mat home = tile(500, 400);
    ASSERT_TRUE(rig.push(home));
    cv::Mat noise(480, 640, CV_8UC3);
    cv::RNG rng(3);
    // Nine frames of noise: weak, each with a score below 0.3.
    for (int i = 0; i < 9; ++i) {
        rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
        ASSERT_TRUE(rig.push(noise));
        EXPECT_EQ(rig.recorder.last().quality, imagepro::QualityWeak) << i;
    }
    EXPECT_TRUE(rig.recorder.takeEvents().empty());
    // The tenth unsuccessful frame counts as far off: lost, once.
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    ASSERT_TRUE(rig.push(noise));
    EXPECT_EQ(rig.recorder.last().quality, imagepro::QualityLost);
    EXPECT_EQ(rig.processor.trackingState(), 2);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    ASSERT_TRUE(rig.push(noise));
    EXPECT_EQ(rig.recorder.last().quality, imagepro::QualityLost);
    EXPECT_EQ(rig.recorder.takeEvents(), std::vector<int>{imagepro::StitchLost});
    // Back home: found.
    ASSERT_TRUE(rig.push(tile(510, 395)));
    EXPECT_EQ(rig.recorder.last().quality, imagepro::QualityKeyframe);
    EXPECT_EQ(rig.recorder.last().x, 10);
    EXPECT_EQ(rig.recorder.last().y, -5);
    EXPECT_EQ(rig.processor.trackingState(), 1);
    EXPECT_EQ(rig.recorder.takeEvents(), std::vector<int>{imagepro::StitchFound});
    rig.processor.stop();
}

TEST(KvProcessor, QueueKeepsTheNewestTwentyOneAndDropsOtherSizes)
{
    Rig rig;
    rig.processor.setPaused(true);
    const cv::Mat frame = tile(0, 0);
    rig.processor.pushFrame(frame.data, 640, 480, 24, 0);
    EXPECT_EQ(rig.processor.queuedFrames(), 0u) << "ignored before start";
    rig.processor.start();
    for (int i = 0; i < 25; ++i)
        rig.processor.pushFrame(frame.data, 640, 480, 24, 0);
    EXPECT_EQ(rig.processor.queuedFrames(), 21u);
    const cv::Mat other = tile(0, 0, 320, 240);
    rig.processor.pushFrame(other.data, 320, 240, 24, 0);
    EXPECT_EQ(rig.processor.queuedFrames(), 21u);
    EXPECT_FALSE(rig.processor.pushFrameAndWait(other.data, 320, 240, 24, 0, 100));
    rig.processor.pushFrame(frame.data, 640, 480, 24, 640 * 3 - 1);  // pitch shorter than a row
    rig.processor.pushFrame(nullptr, 640, 480, 24, 0);
    EXPECT_EQ(rig.processor.queuedFrames(), 21u);
    rig.processor.stop();
    EXPECT_EQ(rig.processor.queuedFrames(), 0u) << "dropped at stop";
    rig.processor.pushFrame(frame.data, 640, 480, 24, 0);
    EXPECT_EQ(rig.processor.queuedFrames(), 0u) << "ignored after stop";
}

TEST(KvProcessor, FramesTooSmallForTheTemplateEndTheRunWithAnError)
{
    // 320 x 240: m = 80, search window 240 = the frame height.
    Rig rig(320, 240);
    rig.processor.start();
    ASSERT_TRUE(rig.push(tile(0, 0, 320, 240)));
    rig.push(tile(30, 20, 320, 240));
    EXPECT_EQ(rig.recorder.takeEvents(), std::vector<int>{imagepro::StitchFailed});
    const cv::Mat next = tile(40, 20, 320, 240);
    EXPECT_FALSE(rig.push(next)) << "no frame is taken after a failure";
    rig.processor.stop();
}

TEST(KvProcessor, StartStopAndDestroyInAnyOrder)
{
    // OpenCV runs without its own worker threads here, so the process's thread count shows the
    // processor's threads alone.
    const int cvThreads = cv::getNumThreads();
    cv::setNumThreads(0);
    const int before = threadCount();
    {
        CKvProcessor never(640, 480, 5120, 3840, 0, nullptr, nullptr, nullptr, 0);
    }
    EXPECT_TRUE(threadsBackTo(before));
    {
        CKvProcessor twice(640, 480, 5120, 3840, 0, nullptr, nullptr, nullptr, 0);
        twice.start();
        twice.start();
        twice.stop();
        twice.stop();
    }
    EXPECT_TRUE(threadsBackTo(before));
    const cv::Mat frame = tile(0, 0);
    {
        // Stopped with frames queued: none stays queued.
        Rig rig;
        rig.processor.start();
        for (int i = 0; i < 5; ++i)
            rig.processor.pushFrame(frame.data, 640, 480, 24, 0);
        rig.processor.stop();
        EXPECT_EQ(rig.processor.queuedFrames(), 0u);
    }
    {
        // Destroyed while running, with frames still queued for both threads: the destructor
        // returns promptly and leaves no thread behind that could call back.
        Recorder recorder;
        auto processor = std::make_unique<CKvProcessor>(640, 480, 5120, 3840, 0, &Recorder::onResult,
                                                        &Recorder::onEvent, &recorder, 0);
        recorder.processor = processor.get();
        processor->setRandomSeed(1234);
        processor->start();
        for (int i = 0; i < 5; ++i)
            processor->pushFrame(frame.data, 640, 480, 24, 0);
        EXPECT_GT(threadCount(), before);
        const auto destroying = std::chrono::steady_clock::now();
        processor.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - destroying, std::chrono::seconds(10));
    }
    EXPECT_TRUE(threadsBackTo(before));
    cv::setNumThreads(cvThreads);
}

TEST(KvProcessor, CanvasGrowthIsReportedWithEventsAndTheSizeFlag)
{
    Rig rig(640, 480, 2);  // canvas 1280 x 960, first frame at (640, 480)
    rig.processor.start();
    ASSERT_TRUE(rig.push(tile(100, 100)));
    ASSERT_TRUE(rig.processor.stitchCanvas().waitIdle(kIdleMs));
    rig.recorder.takeEvents();
    ASSERT_TRUE(rig.push(tile(420, 110)));  // right edge at 640 + 320 + 640 > 1280
    ASSERT_TRUE(rig.processor.stitchCanvas().waitIdle(kIdleMs));
    const Result r = rig.recorder.last();
    EXPECT_EQ(r.quality, imagepro::QualityKeyframe);
    EXPECT_EQ(r.x, 320);
    EXPECT_EQ(r.y, 10);
    EXPECT_EQ(r.sizeChanged, 1);
    EXPECT_EQ(r.canvasWidth, 1280 + 4 * 640);
    const auto events = rig.recorder.takeEvents();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], imagepro::StitchGrowing);
    EXPECT_EQ(events[1], imagepro::StitchGrown);
    rig.processor.stop();
}

// The quality targets on a small generated stage path: every registered frame within 1 px of its
// true place, a frame with no overlap reported lost and never placed, and the return found.
TEST(KvProcessor, StagePathIsRegisteredWithinOnePixel)
{
    Rig rig;
    rig.processor.start();
    // Steps of 250-300 px across (53-61 % overlap) and 130-150 px down (69-73 %): the template
    // windows of 640 x 480 frames (300 px) need that much overlap.
    std::vector<cv::Point> path;
    cv::RNG rng(99);
    cv::Point at(60, 60);
    int dir = 1;
    path.push_back(at);
    while (path.size() < 14) {
        const int step = rng.uniform(250, 301);
        cv::Point next(at.x + dir * step, at.y + rng.uniform(-5, 6));
        if (next.x < 10 || next.x > scene().cols - 650) {
            next = cv::Point(at.x + rng.uniform(-5, 6), at.y + rng.uniform(130, 151));
            dir = -dir;
        }
        at = next;
        path.push_back(at);
    }
    const cv::Point jump(at.x > 1200 ? 60 : 1700, 990);  // no overlap with anything seen
    path.push_back(jump);
    path.push_back(at);  // and back

    int registered = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        ASSERT_TRUE(rig.push(tile(path[i].x, path[i].y))) << i;
        ASSERT_TRUE(rig.processor.stitchCanvas().waitIdle(kIdleMs));
        const Result r = rig.recorder.last();
        const cv::Point truth = path[i] - path[0];
        if (i + 2 == path.size()) {
            // Without overlap the score stays low and the shift is meaningless: the frame is
            // weak (4), or lost (3) once far off; either way it is not registered.
            EXPECT_TRUE(r.quality == imagepro::QualityLost || r.quality == imagepro::QualityWeak) << r.quality;
            const cv::Mat coverage = rig.processor.stitchCanvas().coverageSnapshot();
            EXPECT_EQ(coverage.at<unsigned char>(1920 + truth.y + 240, 2560 + truth.x + 320), 0)
                << "nothing was merged at the jump";
            continue;
        }
        if (r.quality == imagepro::QualityKeyframe || r.quality == imagepro::QualityTracked) {
            ++registered;
            EXPECT_LE(std::abs(r.x - truth.x), 1) << "frame " << i;
            EXPECT_LE(std::abs(r.y - truth.y), 1) << "frame " << i;
        }
    }
    EXPECT_EQ(registered, static_cast<int>(path.size()) - 1);
    const Result back = rig.recorder.last();
    EXPECT_EQ(back.x, path.back().x - path[0].x) << "found again on the return";
    for (int code : rig.recorder.takeEvents())
        EXPECT_TRUE(code == imagepro::StitchLost || code == imagepro::StitchFound) << code;
    rig.processor.stop();
}

namespace {

// Registers a path frame by frame (sensor noise new in every frame) and returns each frame's
// result; the canvas merges each frame before the next one is registered, unless paused.
// A larger scene for paths of 960 x 720 frames with room for an unseen place below them.
const cv::Mat& wideScene()
{
    static const cv::Mat picture = stitchtest::makeScene(3200, 2400, 23);
    return picture;
}

std::vector<Result> runPath(Rig& rig, const cv::Mat& picture, const std::vector<stitchtest::StagePoint>& path, int w,
                            int h, bool merge, std::uint32_t noiseSeed = 0)
{
    rig.processor.stitchCanvas().setPaused(!merge);
    std::vector<Result> out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        cv::Mat frame = picture(cv::Rect(path[i].x, path[i].y, w, h)).clone();
        stitchtest::addSensorNoise(frame, noiseSeed + static_cast<std::uint32_t>(i));
        rig.processor.registerNow(frame);
        if (merge)
            EXPECT_TRUE(rig.processor.stitchCanvas().waitIdle(kIdleMs));
        out.push_back(rig.recorder.last());
    }
    return out;
}

// Index of the first frame back from the unseen place.
std::size_t returnIndex(const std::vector<stitchtest::StagePoint>& path)
{
    for (std::size_t i = 1; i < path.size(); ++i)
        if (path[i - 1].noOverlap && !path[i].noOverlap)
            return i;
    return path.size();
}

}  // namespace

// A stage moving a few percent of a frame a frame over slightly soft optics, a jump to an unseen
// place and the return to a place passed long before (not the reference's): every overlapping
// frame is registered, the errors do not add up from reference to reference, the return is found
// within two frames, and a frame at its right place is never reported lost.
TEST(KvProcessor, StagePathStaysAnchoredAndTheReturnIsFound)
{
    // 296 frames of 960 x 720: 250 along the rows, 22 at the unseen place, then back to the place
    // of frame 120. Measured by the keypoints' mean displacement alone, 5 frames of this path
    // were more than 1 px off (2.2 px at worst).
    const int w = 960, h = 720;
    const cv::Mat soft = [&] {
        cv::Mat s;
        cv::GaussianBlur(stitchtest::makeScene(5 * w, 5 * h, 11), s, cv::Size(0, 0), 1.5);
        return s;
    }();
    const auto path = stitchtest::makeStagePath(soft.cols, soft.rows, w, h, 296, 250, 22, 120, 11);
    Rig rig(w, h);
    rig.processor.setRandomSeed(11);
    const auto results = runPath(rig, soft, path, w, h, false, 11000);
    const std::size_t back = returnIndex(path);
    ASSERT_LT(back, path.size());
    double worst = 0;
    int offByMore = 0;  // registered frames more than 1 px off
    std::size_t found = path.size();
    for (std::size_t i = 0; i < path.size(); ++i) {
        const cv::Point truth(path[i].x - path[0].x, path[i].y - path[0].y);
        const Result& r = results[i];
        const bool near = std::abs(r.x - truth.x) <= 1 && std::abs(r.y - truth.y) <= 1;
        if (path[i].noOverlap) {
            EXPECT_FALSE(registered(r)) << "frame " << i << " at the unseen place";
            continue;
        }
        if (i >= back && found == path.size() && registered(r) && near)
            found = i;
        if (i < back || i >= back + 2) {
            EXPECT_TRUE(registered(r)) << "frame " << i << " quality " << r.quality;
        }
        if (registered(r)) {
            worst = std::max(worst, std::hypot(r.x - truth.x, r.y - truth.y));
            offByMore += !near;
        }
        if (near)
            EXPECT_NE(r.quality, imagepro::QualityLost) << "frame " << i << " at its place";
    }
    EXPECT_LE(worst, 1.5);
    EXPECT_EQ(offByMore, 0);
    EXPECT_LE(found, back + 1) << "the return is found within two frames";
    EXPECT_GE(rig.processor.pathCounts().relocated, 1);
}

// Tiles overlapping by 49 % (half a frame and a little more a step, so the frames between two
// merges leave the mosaic's key more than a frame behind), a jump away and the return to an
// earlier tile: every tile is registered at its place, none is reported lost or left out of the
// mosaic, and the return is found at once.
TEST(KvProcessor, TilesWithAJumpAreAllMergedAndTheReturnIsFound)
{
    const int w = 960, h = 720;
    const auto path = stitchtest::makeTilePath(wideScene().cols, wideScene().rows, w, h, 4, 2, 0.49, 5, 2, 1);
    Rig rig(w, h);
    const auto results = runPath(rig, wideScene(), path, w, h, true);
    const std::size_t back = returnIndex(path);
    ASSERT_LT(back, path.size());
    const cv::Mat coverage = rig.processor.stitchCanvas().coverageSnapshot();
    for (std::size_t i = 0; i < path.size(); ++i) {
        const cv::Point truth(path[i].x - path[0].x, path[i].y - path[0].y);
        const Result& r = results[i];
        if (path[i].noOverlap) {
            EXPECT_FALSE(registered(r)) << "frame " << i;
            EXPECT_EQ(coverage.at<unsigned char>(4 * h + truth.y + h / 2, 4 * w + truth.x + w / 2), 0) << "frame " << i;
            continue;
        }
        EXPECT_TRUE(registered(r)) << "frame " << i << " quality " << r.quality;
        EXPECT_LE(std::abs(r.x - truth.x), 1) << "frame " << i;
        EXPECT_LE(std::abs(r.y - truth.y), 1) << "frame " << i;
        EXPECT_EQ(coverage.at<unsigned char>(4 * h + truth.y + h / 2, 4 * w + truth.x + w / 2), 255) << "frame " << i;
    }
}

// Raster tiles overlapping by 40-60 %: a step under half a frame followed by one over it leaves
// the last merged tile more than a frame behind, and each row starts again at the left, where the
// tile overlaps only the first tile of the row above. Every tile is registered at its place,
// none is reported lost, and every one is merged.
TEST(KvProcessor, RasterTilesAreAllRegisteredAcrossTheRowReturn)
{
    const int w = 960, h = 720;
    const auto path = stitchtest::makeRasterPath(wideScene().cols, wideScene().rows, w, h, 4, 2, 0.40, 0.60, 3);
    Rig rig(w, h);
    const auto results = runPath(rig, wideScene(), path, w, h, true);
    const cv::Mat coverage = rig.processor.stitchCanvas().coverageSnapshot();
    for (std::size_t i = 0; i < path.size(); ++i) {
        const cv::Point truth(path[i].x - path[0].x, path[i].y - path[0].y);
        const Result& r = results[i];
        EXPECT_TRUE(registered(r)) << "tile " << i << " quality " << r.quality;
        EXPECT_LE(std::abs(r.x - truth.x), 1) << "tile " << i;
        EXPECT_LE(std::abs(r.y - truth.y), 1) << "tile " << i;
        EXPECT_EQ(coverage.at<unsigned char>(4 * h + truth.y + h / 2, 4 * w + truth.x + w / 2), 255) << "tile " << i;
    }
}
