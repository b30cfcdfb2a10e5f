// The default 8-bit colour pipeline on synthetic raw frames of the model-table sizes: the whole
// colour driver (black offsets, white-balance tables, bilinear demosaic, colour matrix, output
// order, bottom-up rows) on one core and with the band workers of an 8-processor machine; its
// colour stage alone; the demosaic alone; beside OpenCV's Bayer-to-BGR conversion (bilinear and
// edge-aware) on one thread and a memcpy of the output size.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/cpu_features.h"
#include "sdk/device/model.h"
#include "sdk/kernels/kernels.h"
#include "sdk/pipeline/pipeline.h"
#include "sdk/pipeline/pl_colour.h"
#include "sdk/pipeline/pl_simd.h"
#include "sdk/pipeline/pl_stages.h"

namespace {

struct Size {
    int w, h;
};
constexpr Size kSizes[] = {{720, 540}, {2048, 1536}, {4000, 3000}};

void detectCpu()
{
    static const bool done = [] {
        const platform::CpuFeatures f = platform::detectCpuFeatures();
        g_CpuSSSE3 = f.ssse3;
        g_CpuSSE41 = f.sse41;
        g_CpuAVX2 = f.avx2;
        return true;
    }();
    (void)done;
}

std::vector<uint8_t> makeRaw(int w, int h)
{
    std::vector<uint8_t> v(static_cast<size_t>(w) * h);
    uint32_t s = 7;
    for (size_t i = 0; i < v.size(); ++i) {
        s = s * 1664525u + 1013904223u;
        const size_t x = i % w, y = i / w;
        v[i] = static_cast<uint8_t>((x / 4 + y / 3 + (s >> 28)) & 0xFF);
    }
    return v;
}

struct Pipeline {
    ModelRecord model{};
    PlExpoLimits limits{1, 1000000, 1000};
    PlContext* c = nullptr;
    Pipeline(const Size& sz, uint32_t processors)
    {
        model.name = u"Bench";
        PlCreateParams p{};
        p.model = &model;
        p.outWidth = p.frameWidth = sz.w;
        p.outHeight = p.frameHeight = sz.h;
        p.bgr = 1;
        p.multiThread = 1;
        p.bayerPattern = 1;  // R G / G B, OpenCV's "BG"
        p.expoLimits = &limits;
        p.initWbGain[0] = p.initWbGain[1] = p.initWbGain[2] = 256;
        // A typical sensor correction matrix: the colour stage runs its nine-table product.
        const double m[9] = {1.62, -0.45, -0.17, -0.28, 1.48, -0.20, 0.02, -0.58, 1.56};
        std::memcpy(p.colorMatrix, m, sizeof m);
        c = PL_New(&p);
        c->simdEnabled = 1;  // as the library's start-up allows it on this processor
        PL_StartWith(c, processors);
        c->wbGain[0] = 420;
        c->wbGain[1] = 256;
        c->wbGain[2] = 330;
        PL_UpdateWbGain8(c);
        PL_RebuildTones(c);
    }
    ~Pipeline() { PL_Delete(c); }
};

void BM_ColourPipeline8(benchmark::State& state)
{
    detectCpu();
    const Size sz = kSizes[state.range(0)];
    const uint32_t processors = static_cast<uint32_t>(state.range(1));
    Pipeline pl(sz, processors);
    const auto source = makeRaw(sz.w, sz.h);
    std::vector<uint8_t> raw(source.size());
    std::vector<uint8_t> out(PL_Stride8(sz.w, 3) * sz.h);
    for (auto _ : state) {
        std::memcpy(raw.data(), source.data(), raw.size());  // the raw stages work in place
        PL_ProcessVideo8(pl.c, raw.data(), out.data(), nullptr, 1, false);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
    state.SetLabel(std::to_string(sz.w) + "x" + std::to_string(sz.h) +
                   " workers=" + std::to_string(PL_WorkersFor(processors)));
}

// The colour stage (matrix products) alone on a demosaiced frame, restored before each pass
// (the copy is included: compare with BM_MemcpyOutput).
void BM_ColourStageOnly(benchmark::State& state)
{
    detectCpu();
    const Size sz = kSizes[state.range(0)];
    Pipeline pl(sz, 1);
    std::vector<uint8_t> source(PL_Stride8(sz.w, 3) * sz.h), frame(source.size());
    const auto raw = makeRaw(sz.w, sz.h);
    DemosaicBilinear8(1, pl.c->bayerChannels, sz.w, sz.h, raw.data(), source.data(), 8, 3, false, true);
    plstage::PinFrameTables(pl.c);
    for (auto _ : state) {
        std::memcpy(frame.data(), source.data(), frame.size());
        plstage::ColourStage<uint8_t>(pl.c, frame.data(), sz.w, sz.h, false);
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
}

void BM_DemosaicBilinear(benchmark::State& state)
{
    detectCpu();
    const Size sz = kSizes[state.range(0)];
    const auto raw = makeRaw(sz.w, sz.h);
    std::vector<uint8_t> out(PL_Stride8(sz.w, 3) * sz.h);
    uint8_t channels[4][2][2];
    BuildBayerChannels(true, channels);
    for (auto _ : state) {
        DemosaicBilinear8(1, channels, sz.w, sz.h, raw.data(), out.data(), 8, 3, false, true);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}

void openCvBayer(benchmark::State& state, int code)
{
    const Size sz = kSizes[state.range(0)];
    const int previous = cv::getNumThreads();
    cv::setNumThreads(1);
    const auto raw = makeRaw(sz.w, sz.h);
    cv::Mat in(sz.h, sz.w, CV_8UC1, const_cast<uint8_t*>(raw.data()));
    cv::Mat bgr(sz.h, sz.w, CV_8UC3);
    for (auto _ : state) {
        cv::cvtColor(in, bgr, code);
        benchmark::DoNotOptimize(bgr.data);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * sz.w * sz.h * 3);
    cv::setNumThreads(previous);
}

void BM_OpenCvBayerBilinear(benchmark::State& state) { openCvBayer(state, cv::COLOR_BayerBG2BGR); }
void BM_OpenCvBayerEdgeAware(benchmark::State& state) { openCvBayer(state, cv::COLOR_BayerBG2BGR_EA); }

void BM_MemcpyOutput(benchmark::State& state)
{
    const Size sz = kSizes[state.range(0)];
    const size_t n = PL_Stride8(sz.w, 3) * sz.h;
    std::vector<uint8_t> a(n, 1), b(n);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), n);
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

// The negative of the output frame: vector kernel against the plain loop.
void BM_Negative8(benchmark::State& state)
{
    detectCpu();
    const Size sz = kSizes[state.range(0)];
    const SimdPath path = state.range(1) ? SimdBestPath() : SimdPath::Plain;
    std::vector<uint8_t> f(PL_Stride8(sz.w, 3) * sz.h, 7);
    for (auto _ : state) {
        SimdInvert8(f.data(), sz.w, sz.h, 3, path);
        benchmark::DoNotOptimize(f.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.size()));
    state.SetLabel(state.range(1) ? "vector" : "plain");
}

}  // namespace

BENCHMARK(BM_ColourPipeline8)->ArgsProduct({{0, 1, 2}, {1, 8}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColourStageOnly)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DemosaicBilinear)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvBayerBilinear)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvBayerEdgeAware)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyOutput)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Negative8)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);
