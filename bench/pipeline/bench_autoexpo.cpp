// Auto-exposure statistics and the histograms at 720x540 and 4000x3000 on one core, beside
// OpenCV on the same frames: the brightness mean of the auto-exposure area against cv::mean of
// the same area, the whole auto-exposure step (statistic and controller), the Y/R/G/B
// histograms against cvtColor to grey plus calcHist of the four planes, and the full-depth
// histogram handed to the raw-histogram callback against calcHist of the three channels.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "sdk/device/model.h"
#include "sdk/pipeline/frame_records.h"
#include "sdk/pipeline/pipeline.h"
#include "sdk/pipeline/pl_autoexpo.h"
#include "sdk/pipeline/pl_stages.h"

namespace {

struct Size {
    int w, h;
};
// Benchmarks pick a size by index through state.range(0), so the argument lists at the end of the
// file must stay within this array: 0 is the small frame, 1 the large one.
constexpr Size kSizes[] = {{720, 540}, {4000, 3000}};

// Fills n bytes from a linear congruential generator with a fixed seed, so every run measures the
// same data. The uint32_t state wraps modulo 2^32, and the top byte is used because the low bits
// of such a generator repeat after short periods. The first state is 1015568748, which gives the
// byte 60.
std::vector<uint8_t> makeFrame(size_t n)
{
    std::vector<uint8_t> v(n);
    uint32_t s = 1;
    for (auto& x : v) {
        s = s * 1664525u + 1013904223u;
        x = static_cast<uint8_t>(s >> 24);
    }
    return v;
}

// The middle fifth (the default auto-exposure area) or the whole frame.
RECT area(const Size& sz, bool whole)
{
    // Multiplying before dividing keeps the fractions in integer arithmetic: 720x540 gives 288,216
    // to 432,324, an area of 144x108. Right and bottom are exclusive, as the callers' width and
    // height subtractions rely on.
    return whole ? RECT{0, 0, sz.w, sz.h} : RECT{sz.w * 2 / 5, sz.h * 2 / 5, sz.w * 3 / 5, sz.h * 3 / 5};
}

// Owns one pipeline context for the length of a benchmark. The model and limits are members
// because PL_New receives their addresses; members are destroyed only after the destructor body,
// so both still exist while PL_Delete runs.
struct Context {
    ModelRecord model{};
    PlExpoLimits limits{10, 1000000, 1000};
    PlContext* c = nullptr;
    explicit Context(const Size& sz)
    {
        model.name = u"Bench";
        model.gainmin = 100;
        model.gainmax = 5000;
        PlCreateParams p{};
        p.model = &model;
        p.outWidth = p.frameWidth = sz.w;
        p.outHeight = p.frameHeight = sz.h;
        p.bgr = 1;
        p.expoLimits = &limits;
        // Identity matrix: i % 4 == 0 holds for 0, 4 and 8, the diagonal of a 3x3 matrix.
        for (int i = 0; i < 9; ++i)
            p.colorMatrix[i] = (i % 4 == 0) ? 1.0 : 0.0;
        c = PL_New(&p);
    }
    ~Context() { PL_Delete(c); }
};

void BM_AeMean(benchmark::State& state)
{
    const Size sz = kSizes[state.range(0)];
    const RECT r = area(sz, state.range(1) != 0);
    const auto frame = makeFrame(static_cast<size_t>(sz.w) * sz.h);
    for (auto _ : state)
        benchmark::DoNotOptimize(GetAverageIntensityByte(frame.data(), sz.w, sz.h, r));
    // Counts only the bytes inside the area, not the whole frame: 15552 per iteration for the
    // middle fifth of 720x540.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (r.right - r.left) * (r.bottom - r.top));
}

void BM_OpenCvMean(benchmark::State& state)
{
    const Size sz = kSizes[state.range(0)];
    const RECT r = area(sz, state.range(1) != 0);
    auto frame = makeFrame(static_cast<size_t>(sz.w) * sz.h);
    // The Mat wraps the vector's memory without copying it, so frame must outlive both m and roi.
    // The roi is a view too and keeps the full frame's row step.
    const cv::Mat m(sz.h, sz.w, CV_8UC1, frame.data());
    const cv::Mat roi = m(cv::Rect(r.left, r.top, r.right - r.left, r.bottom - r.top));
    // OpenCV's thread count is global to the process, so it is put back after the loop for the
    // benchmarks that run later.
    const int previousThreads = cv::getNumThreads();
    cv::setNumThreads(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(cv::mean(roi));
    cv::setNumThreads(previousThreads);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (r.right - r.left) * (r.bottom - r.top));
}

// The whole step of one grabbed frame: the frame's exposure, the statistic over the area, the
// controller under its lock.
void BM_AeStep(benchmark::State& state)
{
    const Size sz = kSizes[state.range(0)];
    // Created outside the timed loop, so its setup is not measured; controller state kept in the
    // context carries over from one iteration to the next.
    Context ctx(sz);
    PlContext* c = ctx.c;
    c->aeRectPx = area(sz, false);
    auto frame = makeFrame(static_cast<size_t>(sz.w) * sz.h);
    FrontBuffer fb{};
    fb.rawFormat = 0;
    fb.data = frame.data();
    for (auto _ : state)
        benchmark::DoNotOptimize(AutoExposure(c, frame.data(), nullptr, &fb));
}

void BM_HistogramStats(benchmark::State& state)
{
    const Size sz = kSizes[state.range(0)];
    Context ctx(sz);
    // The row length comes from PL_Stride8, so the buffer and the byte rate below include any row
    // padding it adds.
    const auto frame = makeFrame(PL_Stride8(sz.w, 3) * sz.h);
    for (auto _ : state) {
        PL_HistogramStats8(ctx.c, false, frame.data(), sz.w, sz.h, true, ctx.c->bandHist[0]);
        benchmark::DoNotOptimize(ctx.c->published);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
}

// OpenCV's nearest equivalent of the four histograms: the luma plane (cvtColor), then calcHist of
// it and of the three channels.
void BM_OpenCvLumaCalcHist(benchmark::State& state)
{
    const Size sz = kSizes[state.range(0)];
    cv::Mat frame(sz.h, sz.w, CV_8UC3), grey(sz.h, sz.w, CV_8UC1);
    cv::randu(frame, 0, 256);
    const int previousThreads = cv::getNumThreads();
    cv::setNumThreads(1);
    const int histSize = 256;
    // The upper bound is exclusive: 0 to 256 over 256 bins gives each byte value, 255 included,
    // its own bin.
    const float range[] = {0, 256};
    const float* ranges[] = {range};
    // Entries 0 to 2 hold the colour channels and 3 the luma. Declared outside the loop, they let
    // calcHist reuse their storage after the first iteration.
    cv::Mat hist[4];
    const int zero = 0;
    for (auto _ : state) {
        cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
        cv::calcHist(&grey, 1, &zero, cv::Mat(), hist[3], 1, &histSize, ranges);
        for (int ch = 0; ch < 3; ++ch)
            cv::calcHist(&frame, 1, &ch, cv::Mat(), hist[ch], 1, &histSize, ranges);
        benchmark::DoNotOptimize(hist[2].data);
    }
    cv::setNumThreads(previousThreads);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * sz.w * sz.h * 3);
}

// Empty callback, so BM_RawHistogram times no work by a receiver.
void Discard(const void*, unsigned, void*) {}

void BM_RawHistogram(benchmark::State& state)
{
    const Size sz = kSizes[state.range(0)];
    Context ctx(sz);
    // Registered before the loop, so that the timed calls have a receiver to hand the histogram
    // to.
    ctx.c->rawHist->set(&Discard, nullptr);
    const auto frame = makeFrame(PL_Stride8(sz.w, 3) * sz.h);
    for (auto _ : state)
        plstage::RawHistogram<uint8_t>(ctx.c, frame.data(), sz.w, sz.h, false);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
}

// Counterpart of BM_RawHistogram: the three channels only, with no grey conversion or luma
// histogram in the timed loop.
void BM_OpenCvCalcHist3(benchmark::State& state)
{
    const Size sz = kSizes[state.range(0)];
    cv::Mat frame(sz.h, sz.w, CV_8UC3);
    cv::randu(frame, 0, 256);
    const int previousThreads = cv::getNumThreads();
    cv::setNumThreads(1);
    const int histSize = 256;
    const float range[] = {0, 256};
    const float* ranges[] = {range};
    cv::Mat hist[3];
    for (auto _ : state) {
        for (int ch = 0; ch < 3; ++ch)
            cv::calcHist(&frame, 1, &ch, cv::Mat(), hist[ch], 1, &histSize, ranges);
        benchmark::DoNotOptimize(hist[2].data);
    }
    cv::setNumThreads(previousThreads);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * sz.w * sz.h * 3);
}

}  // namespace

// Runs four combinations: the first argument is the size index, the second selects the middle
// fifth (0) or the whole frame (1). BM_OpenCvMean needs the same arguments for its results to pair
// with these.
BENCHMARK(BM_AeMean)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenCvMean)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond);
// DenseRange includes both ends, so 0 and 1 cover both entries of kSizes.
BENCHMARK(BM_AeStep)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HistogramStats)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenCvLumaCalcHist)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawHistogram)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenCvCalcHist3)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);
