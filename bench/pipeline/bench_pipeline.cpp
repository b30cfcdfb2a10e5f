// A whole 8-bit Bayer frame through PL_ProcessVideo8 (one band, and with the band workers of
// an 8-processor machine) against OpenCV's cvtColor(BayerBG2BGR) followed by a vertical flip
// (the pipeline writes bottom-up rows), on one thread and on OpenCV's default thread count,
// with a memcpy of the output size as the floor.
//
// Raw stages on the frame road: black offsets (on), white-balance tables (on), demosaic. The
// vector paths are on, as the library's start-up sets them; the demosaic alone is in
// bench/kernels, the colour road against OpenCV's chain in bench/colour.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "sdk/device/model.h"
#include "sdk/kernels/kernels.h"
#include "sdk/kernels/simd_path.h"
#include "sdk/pipeline/pipeline.h"

namespace {

// The kernels' paths and the vector permission as the library's start-up sets them.
const bool kStarted = [] {
    UseProcessorKernelPaths();
    return true;
}();

PlContext* newContext(const PlCreateParams& p, bool is16)
{
    PlContext* c = is16 ? PL_New16(&p) : PL_New(&p);
    c->simdEnabled = 1;
    return c;
}

struct Size {
    int w, h;
};
constexpr Size kSizes[] = {{1920, 1080}, {5472, 3648}};

std::vector<uint8_t> makeRaw(int w, int h)
{
    std::vector<uint8_t> v(static_cast<size_t>(w) * h);
    uint32_t s = 1;
    for (auto& x : v) {
        s = s * 1664525u + 1013904223u;
        x = static_cast<uint8_t>(s >> 24);
    }
    return v;
}

void BM_Pipeline(benchmark::State& state)
{
    const Size sz = kSizes[state.range(0)];
    const uint32_t processors = static_cast<uint32_t>(state.range(1));
    ModelRecord model{};
    model.name = u"Bench";
    PlExpoLimits limits{1, 1000000, 1000};
    PlCreateParams p{};
    p.model = &model;
    p.outWidth = p.frameWidth = sz.w;
    p.outHeight = p.frameHeight = sz.h;
    p.bgr = 1;
    p.multiThread = 1;
    p.bayerPattern = 1;  // R G / G B, OpenCV's "BG"
    p.expoLimits = &limits;
    for (int i = 0; i < 9; ++i)
        p.colorMatrix[i] = (i % 4 == 0) ? 1.0 : 0.0;
    PlContext* c = newContext(p, false);
    PL_StartWith(c, processors);
    c->settings.blackLevels[0] = c->settings.blackLevels[1] = c->settings.blackLevels[2] = 4;
    c->wbGainEnable = 1;
    const auto source = makeRaw(sz.w, sz.h);
    std::vector<uint8_t> raw(source.size());
    std::vector<uint8_t> out(PL_Stride8(sz.w, 3) * sz.h);
    for (auto _ : state) {
        std::memcpy(raw.data(), source.data(), raw.size());  // the raw stages work in place
        PL_ProcessVideo8(c, raw.data(), out.data(), nullptr, 1, false);
        benchmark::DoNotOptimize(out.data());
    }
    PL_Delete(c);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
    state.SetLabel(std::to_string(sz.w) + "x" + std::to_string(sz.h) + " workers=" +
                   std::to_string(PL_WorkersFor(processors)));
}

void BM_OpenCvDemosaicFlip(benchmark::State& state)
{
    const Size sz = kSizes[state.range(0)];
    const int previousThreads = cv::getNumThreads();
    if (state.range(1) > 0)
        cv::setNumThreads(static_cast<int>(state.range(1)));
    const auto source = makeRaw(sz.w, sz.h);
    std::vector<uint8_t> raw(source.size());
    cv::Mat bgr(sz.h, sz.w, CV_8UC3), flipped(sz.h, sz.w, CV_8UC3);
    for (auto _ : state) {
        std::memcpy(raw.data(), source.data(), raw.size());
        cv::Mat in(sz.h, sz.w, CV_8UC1, raw.data());
        cv::cvtColor(in, bgr, cv::COLOR_BayerBG2BGR);
        cv::flip(bgr, flipped, 0);
        benchmark::DoNotOptimize(flipped.data);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * sz.w * sz.h * 3);
    state.SetLabel(std::to_string(sz.w) + "x" + std::to_string(sz.h) +
                   " cv threads=" + std::to_string(cv::getNumThreads()));
    cv::setNumThreads(previousThreads);
}

// The raw stages alone (black offsets and white-balance tables over the raw frame), to show
// where the frame's time goes.
void BM_RawStagesOnly(benchmark::State& state)
{
    const Size sz = kSizes[state.range(0)];
    const auto source = makeRaw(sz.w, sz.h);
    std::vector<uint8_t> raw(source.size());
    const uint16_t offsets[3] = {4, 4, 4};
    uint8_t lut[256];
    for (int i = 0; i < 256; ++i)
        lut[i] = static_cast<uint8_t>(i);
    for (auto _ : state) {
        std::memcpy(raw.data(), source.data(), raw.size());
        PL_BlackOffsetBayer8(1, offsets, sz.w, sz.h, raw.data());
        PL_WbTableBayer8(1, lut, lut, lut, sz.w, sz.h, raw.data());
        benchmark::DoNotOptimize(raw.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(raw.size()));
}

// The 16-bit colour driver on a 12-bit frame delivered as 8-bit samples (demosaic in 16 bits,
// then the shift to 8 bits).
void BM_Pipeline16(benchmark::State& state)
{
    const Size sz = kSizes[state.range(0)];
    ModelRecord model{};
    model.name = u"Bench";
    model.flag = FLAG_RAW12;
    const uint8_t depth[12] = {0, 0, 1};
    PlExpoLimits limits{1, 1000000, 1000};
    PlCreateParams p{};
    p.model = &model;
    p.outWidth = p.frameWidth = sz.w;
    p.outHeight = p.frameHeight = sz.h;
    p.bgr = 1;
    p.bayerPattern = 1;
    p.pixelFormat = 2;
    p.bitDepth = depth;
    p.expoLimits = &limits;
    for (int i = 0; i < 9; ++i)
        p.colorMatrix[i] = (i % 4 == 0) ? 1.0 : 0.0;
    PlContext* c = newContext(p, true);
    std::vector<uint16_t> source(static_cast<size_t>(sz.w) * sz.h), raw(source.size());
    const auto bytes = makeRaw(sz.w, sz.h);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<uint16_t>(bytes[i] * 16 + (i & 15));
    std::vector<uint8_t> out(PL_Stride8(sz.w, 3) * sz.h);
    for (auto _ : state) {
        std::memcpy(raw.data(), source.data(), raw.size() * 2);
        PL_ProcessVideo16(c, raw.data(), out.data(), nullptr, nullptr, 1, false);
        benchmark::DoNotOptimize(out.data());
    }
    PL_Delete(c);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}

// The 16-to-8 shift of a 12-bit colour frame against OpenCV's convertTo with a scale of 1/16.
void BM_ShiftTo8(benchmark::State& state)
{
    const Size sz = kSizes[0];
    std::vector<uint16_t> src(PL_Stride16(sz.w, 3) * sz.h);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<uint16_t>(i * 2654435761u >> 20);
    std::vector<uint8_t> dst(PL_Stride8(sz.w, 3) * sz.h);
    for (auto _ : state) {
        PL_ShiftTo8(src.data(), dst.data(), sz.w, sz.h, 3, 12, true);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(dst.size()));
}

void BM_OpenCvConvertTo8(benchmark::State& state)
{
    const Size sz = kSizes[0];
    cv::Mat src(sz.h, sz.w, CV_16UC3), dst(sz.h, sz.w, CV_8UC3);
    cv::randu(src, 0, 4096);
    const int previousThreads = cv::getNumThreads();
    cv::setNumThreads(1);
    for (auto _ : state) {
        src.convertTo(dst, CV_8U, 1.0 / 16);
        benchmark::DoNotOptimize(dst.data);
    }
    cv::setNumThreads(previousThreads);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * sz.w * sz.h * 3);
}

// The Y, R, G, B histograms of a processed 1080p frame against OpenCV's calcHist of the three
// channels (without the luma).
void BM_HistogramStats8(benchmark::State& state)
{
    const Size sz = kSizes[0];
    ModelRecord model{};
    model.name = u"Bench";
    PlExpoLimits limits{1, 1000000, 1000};
    PlCreateParams p{};
    p.model = &model;
    p.outWidth = p.frameWidth = sz.w;
    p.outHeight = p.frameHeight = sz.h;
    p.bgr = 1;
    p.expoLimits = &limits;
    for (int i = 0; i < 9; ++i)
        p.colorMatrix[i] = (i % 4 == 0) ? 1.0 : 0.0;
    PlContext* c = newContext(p, false);
    const auto frame = makeRaw(static_cast<int>(PL_Stride8(sz.w, 3)), sz.h);
    for (auto _ : state) {
        PL_HistogramStats8(c, false, frame.data(), sz.w, sz.h, true, c->bandHist[0]);
        benchmark::DoNotOptimize(c->published);
    }
    PL_Delete(c);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
}

void BM_OpenCvCalcHist(benchmark::State& state)
{
    const Size sz = kSizes[0];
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

void BM_MemcpyFloor(benchmark::State& state)
{
    const Size sz = kSizes[state.range(0)];
    std::vector<uint8_t> a(PL_Stride8(sz.w, 3) * sz.h, 1), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(a.size()));
}

}  // namespace

BENCHMARK(BM_Pipeline)->ArgsProduct({{0, 1}, {1, 8}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvDemosaicFlip)->ArgsProduct({{0, 1}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawStagesOnly)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pipeline16)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShiftTo8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvConvertTo8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HistogramStats8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCvCalcHist)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyFloor)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
