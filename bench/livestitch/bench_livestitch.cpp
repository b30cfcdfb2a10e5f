// Live stitching hot paths on 1280 x 960 frames, one OpenCV thread:
// - registration of one frame against its reference, by the feature path and by the template
//   path (features too few), and the whole per-frame registration along a stage path;
// - the correlation maps of registration (the score's o x o template in its margin, the template
//   fallback's m x m in 3m x 3m) by our FFT, beside OpenCV's matchTemplate of the same pictures;
// - canvas growth: the part registration waits for, and the whole growth until it is applied;
// - the canvas merge (flow refinement, seam blend, region read and write).
// References: OpenCV's whole-frame phase correlation of the same pair (the plain registration a
// caller could use instead), OpenCV's matchTemplate, a feathered addWeighted blend of the same
// crops, and memcpy of one frame as the floor.
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "imagepro/livestitch/kvprocessor.h"
#include "imagepro/livestitch/nccmatch.h"
#include "tests/livestitch/scene.h"

using imagepro::CKvProcessor;
using imagepro::CStitchCanvas;

namespace {

constexpr int kW = 1280;
constexpr int kH = 960;

const cv::Mat& scene()
{
    static const cv::Mat picture = [] {
        cv::setNumThreads(1);
        return stitchtest::makeScene(3200, 2400, 31);
    }();
    return picture;
}

const cv::Mat& softScene()
{
    static const cv::Mat picture = [] {
        cv::Mat soft;
        cv::GaussianBlur(scene(), soft, cv::Size(0, 0), 6);
        return soft;
    }();
    return picture;
}

cv::Mat greyOf(const cv::Mat& rgb)
{
    cv::Mat g;
    cv::cvtColor(rgb, g, cv::COLOR_RGB2GRAY);
    g.convertTo(g, CV_32F);
    return g;
}

void registerPair(benchmark::State& state, const cv::Mat& source)
{
    cv::setNumThreads(1);
    CKvProcessor p(kW, kH, 2 * kW, 2 * kH, 0, nullptr, nullptr, nullptr, 0);
    p.setRandomSeed(1);
    p.setFrameSharpness(0.3);
    const cv::Mat ref = greyOf(source(cv::Rect(600, 500, kW, kH)));
    const cv::Mat cur = greyOf(source(cv::Rect(600 + 423, 500 + 37, kW, kH)));
    double dx = 0, dy = 0;
    for (auto _ : state) {
        auto r = p.registerFrame(cur, ref, dx, dy);
        benchmark::DoNotOptimize(r);
    }
    state.counters["dx"] = dx;
    state.counters["dy"] = dy;
    // Share of the runs that took the feature path (1 or 0 here: the pair decides).
    state.counters["features"] = static_cast<double>(p.pathCounts().featurePath) / state.iterations();
}

void BM_RegisterFeaturePath(benchmark::State& state)
{
    registerPair(state, scene());
}
BENCHMARK(BM_RegisterFeaturePath)->Unit(benchmark::kMillisecond);

void BM_RegisterTemplatePath(benchmark::State& state)
{
    registerPair(state, softScene());
}
BENCHMARK(BM_RegisterTemplatePath)->Unit(benchmark::kMillisecond);

// Reference: OpenCV's phase correlation of the same two full frames.
void BM_RefPhaseCorrelateFullFrame(benchmark::State& state)
{
    cv::setNumThreads(1);
    const cv::Mat ref = greyOf(scene()(cv::Rect(600, 500, kW, kH)));
    const cv::Mat cur = greyOf(scene()(cv::Rect(600 + 423, 500 + 37, kW, kH)));
    cv::Point2d shift;
    for (auto _ : state) {
        shift = cv::phaseCorrelate(cur, ref);
        benchmark::DoNotOptimize(shift);
    }
    state.counters["dx"] = shift.x;
    state.counters["dy"] = shift.y;
}
BENCHMARK(BM_RefPhaseCorrelateFullFrame)->Unit(benchmark::kMillisecond);

// The correlation maps of registration: (window, template) sides of the score and of the template
// fallback at 1280 x 960 (o = 300, m = 170, margin 20).
void correlationPictures(int windowSide, int templSide, cv::Mat& window, cv::Mat& templ)
{
    const cv::Mat grey = greyOf(scene()(cv::Rect(600, 500, kW, kH)));
    window = grey(cv::Rect(100, 100, windowSide, windowSide)).clone();
    templ = grey(cv::Rect(100 + (windowSide - templSide) / 2 + 3, 100 + (windowSide - templSide) / 2 - 2, templSide,
                          templSide))
                .clone();
}

void BM_NccMatch(benchmark::State& state)
{
    cv::setNumThreads(1);
    cv::Mat window, templ, map;
    correlationPictures(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), window, templ);
    imagepro::NccMatcher matcher;
    for (auto _ : state) {
        matcher.match(window, templ, map);
        benchmark::DoNotOptimize(map.data);
    }
}
BENCHMARK(BM_NccMatch)->Args({340, 300})->Args({510, 170})->Unit(benchmark::kMillisecond);

// Reference: OpenCV's matchTemplate of the same pictures (what registration used before).
void BM_RefMatchTemplate(benchmark::State& state)
{
    cv::setNumThreads(1);
    cv::Mat window, templ, map;
    correlationPictures(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), window, templ);
    for (auto _ : state) {
        cv::matchTemplate(window, templ, map, cv::TM_CCOEFF_NORMED);
        benchmark::DoNotOptimize(map.data);
    }
}
BENCHMARK(BM_RefMatchTemplate)->Args({340, 300})->Args({510, 170})->Unit(benchmark::kMillisecond);

// Canvas growth of the 8 x 8 frame canvas the application starts with, by four frames to the left: what the registration thread
// spends in grow() (allocation and geometry), and the whole growth until the canvas thread has
// laid the background and moved the old mosaic (range 1).
void BM_CanvasGrow(benchmark::State& state)
{
    const bool whole = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto canvas = std::make_unique<CStitchCanvas>(0, kW, kH, 8 * kW, 8 * kH, 4 * kW, 4 * kH, 0, nullptr, nullptr);
        int x = -4 * kW - 100, y = 0;
        bool jumped = false, grow = false;
        canvas->updatePosition(x, y, jumped, grow);
        state.ResumeTiming();
        canvas->grow(x, y);
        if (whole)
            canvas->waitIdle(60000);
        state.PauseTiming();
        canvas.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CanvasGrow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10);

// The whole registration of each frame of a stage path (grey conversion, frame sharpness,
// registration, classification, canvas bookkeeping); the canvas does not merge here.
void BM_ProcessFramePath(benchmark::State& state)
{
    cv::setNumThreads(1);
    const auto path = stitchtest::makePath(scene().cols, scene().rows, kW, kH, 12, 5);
    std::vector<cv::Mat> frames;
    for (const auto& p : path)
        frames.push_back(scene()(cv::Rect(p.x, p.y, kW, kH)).clone());
    // Forth and back, so that consecutive frames always overlap.
    for (int i = static_cast<int>(frames.size()) - 2; i > 0; --i)
        frames.push_back(frames[i]);
    CKvProcessor p(kW, kH, 8 * kW, 8 * kH, 0, nullptr, nullptr, nullptr, 0);
    p.setRandomSeed(1);
    p.stitchCanvas().setPaused(true);
    std::size_t i = 0;
    for (auto _ : state) {
        p.registerNow(frames[i]);
        i = (i + 1) % frames.size();
    }
}
BENCHMARK(BM_ProcessFramePath)->Unit(benchmark::kMillisecond);

// Flow refinement and seam blend of one frame over a half-covered canvas crop.
void BM_MergeRefineAndBlend(benchmark::State& state)
{
    cv::setNumThreads(1);
    CStitchCanvas canvas(0, kW, kH, 16, 16, 8, 8, 0, nullptr, nullptr);
    const cv::Mat crop = scene()(cv::Rect(700, 600, kW, kH)).clone();
    cv::Mat mask = cv::Mat::zeros(kH, kW, CV_8UC1);
    mask(cv::Rect(0, 0, kW / 2, kH)).setTo(255);
    const cv::Mat frame = scene()(cv::Rect(702, 599, kW, kH)).clone();
    for (auto _ : state) {
        int x = 100, y = 100;
        bool ok = true;
        canvas.refineByFlow(crop, frame, mask, x, y, ok);
        cv::Mat r = canvas.blendInto(crop, mask, frame);
        benchmark::DoNotOptimize(r.data);
    }
}
BENCHMARK(BM_MergeRefineAndBlend)->Unit(benchmark::kMillisecond);

// The canvas merge as the canvas thread runs it, region read and write included.
void BM_CanvasMerge(benchmark::State& state)
{
    cv::setNumThreads(1);
    CStitchCanvas canvas(0, kW, kH, 4 * kW, 4 * kH, 2 * kW, 2 * kH, 0, nullptr, nullptr);
    canvas.setPaused(true);
    const cv::Mat first = scene()(cv::Rect(700, 600, kW, kH)).clone();
    const cv::Mat second = scene()(cv::Rect(700 + kW / 2, 600 + 20, kW, kH)).clone();
    canvas.merge(first, 2 * kW, 2 * kH, 0, 0);
    for (auto _ : state) {
        const bool merged = canvas.merge(second, 2 * kW + kW / 2, 2 * kH + 20, 0, 0);
        benchmark::DoNotOptimize(merged);
    }
}
BENCHMARK(BM_CanvasMerge)->Unit(benchmark::kMillisecond);

// Reference blend: a plain feathered mix of the same crops.
void BM_RefFeatherBlend(benchmark::State& state)
{
    cv::setNumThreads(1);
    const cv::Mat a = scene()(cv::Rect(700, 600, kW, kH)).clone();
    const cv::Mat b = scene()(cv::Rect(702, 599, kW, kH)).clone();
    cv::Mat out;
    for (auto _ : state) {
        cv::addWeighted(a, 0.5, b, 0.5, 0, out);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BM_RefFeatherBlend)->Unit(benchmark::kMillisecond);

// Floor: copying one 24-bit frame.
void BM_FloorMemcpyFrame(benchmark::State& state)
{
    std::vector<unsigned char> src(static_cast<std::size_t>(kW) * kH * 3, 1);
    std::vector<unsigned char> dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size()));
}
BENCHMARK(BM_FloorMemcpyFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
