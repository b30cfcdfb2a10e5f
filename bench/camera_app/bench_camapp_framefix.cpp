// The camera controller's frame fix: a bottom-up blue-green-red frame turned upright and into
// red-green-blue in one in-place pass, beside OpenCV's in-place flip and channel swap (one
// thread) and a memcpy of the frame as the floor.
#include <benchmark/benchmark.h>

#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "app/camera/kvcamera.h"
#include "app/camera/kvframefix.h"

namespace {

std::vector<uint8_t> makeFrame(int w, int h)
{
    std::vector<uint8_t> f(rgb24FrameBytes(w, h));
    for (size_t i = 0; i < f.size(); ++i)
        f[i] = static_cast<uint8_t>(i * 7);
    return f;
}

void BM_UprightRgbInPlace(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    std::vector<uint8_t> f = makeFrame(w, h);
    for (auto _ : state) {
        uprightRgbInPlace(f.data(), w, h);
        benchmark::DoNotOptimize(f.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.size()));
}

// OpenCV's equivalent: a vertical flip and a blue-red swap, both in place.
void BM_OpenCvFlipAndSwap(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    std::vector<uint8_t> f = makeFrame(w, h);
    cv::Mat m(h, w, CV_8UC3, f.data(), rgb24FrameBytes(w, 1));
    cv::setNumThreads(1);
    for (auto _ : state) {
        cv::flip(m, m, 0);
        cv::cvtColor(m, m, cv::COLOR_BGR2RGB);
        benchmark::DoNotOptimize(f.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.size()));
}

void BM_MemcpyFloor(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    std::vector<uint8_t> f = makeFrame(w, h), g(f.size());
    for (auto _ : state) {
        std::memcpy(g.data(), f.data(), f.size());
        benchmark::DoNotOptimize(g.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.size()));
}

}  // namespace

BENCHMARK(BM_UprightRgbInPlace)->Args({720, 540})->Args({2592, 1944});
BENCHMARK(BM_OpenCvFlipAndSwap)->Args({720, 540})->Args({2592, 1944});
BENCHMARK(BM_MemcpyFloor)->Args({720, 540})->Args({2592, 1944});
