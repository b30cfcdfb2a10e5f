// The direct-UVC driver's YUYV conversion into its bottom-up BGR frame (one pass) against
// OpenCV's cvtColor(YUV2BGR_YUYV) followed by flip into a padded frame, on one thread, and a
// memcpy of the output size.
#include <benchmark/benchmark.h>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "app/uvc/uvcframes.h"

namespace {

// Holds the input and output buffers that the three benchmarks below share in layout, one fresh
// set per run. The input is packed YUYV at 2 bytes a pixel; the output is 24-bit rows padded to 4
// bytes. One benchmark converts and flips in a single pass, one does it in two OpenCV steps, and
// one just copies the output size. All count output bytes, so their throughputs compare directly.
struct Frames {
    Frames(int w, int h)
        : width(w), height(h), stride(((w * 24 + 31) / 32) * 4), yuyv(size_t(w) * h * 2), out(size_t(stride) * h)
    {
        // The shifted term changes the pattern every 512 bytes; i * 37 alone would repeat every
        // 256.
        for (size_t i = 0; i < yuyv.size(); ++i)
            yuyv[i] = static_cast<uint8_t>(i * 37 + (i >> 9));
    }
    // stride must stay declared before out, whose size is computed from it.
    int width, height, stride;
    std::vector<uint8_t> yuyv, out;
};

void sizes(benchmark::internal::Benchmark* b) { b->Args({640, 480})->Args({1280, 720})->Args({1920, 1080}); }

void BM_uvcYuyvToBgrBottomUp(benchmark::State& state)
{
    Frames f(int(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        uvc::yuyvToBgrBottomUp(f.yuyv.data(), f.yuyv.size(), f.width, f.height, f.out.data());
        benchmark::DoNotOptimize(f.out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.out.size()));
}
BENCHMARK(BM_uvcYuyvToBgrBottomUp)->Apply(sizes);

void BM_opencvYuyvToBgrAndFlip(benchmark::State& state)
{
    cv::setNumThreads(1);
    Frames f(int(state.range(0)), int(state.range(1)));
    const cv::Mat src(f.height, f.width, CV_8UC2, f.yuyv.data());
    cv::Mat bgr(f.height, f.width, CV_8UC3);
    // Wraps f.out with its padded stride; size and type match what flip produces, so it writes
    // there without reallocating.
    cv::Mat dst(f.height, f.width, CV_8UC3, f.out.data(), size_t(f.stride));
    for (auto _ : state) {
        cv::cvtColor(src, bgr, cv::COLOR_YUV2BGR_YUYV);
        cv::flip(bgr, dst, 0);
        benchmark::DoNotOptimize(f.out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.out.size()));
}
BENCHMARK(BM_opencvYuyvToBgrAndFlip)->Apply(sizes);

void BM_memcpyOutput(benchmark::State& state)
{
    Frames f(int(state.range(0)), int(state.range(1)));
    std::vector<uint8_t> src(f.out.size(), 7);
    for (auto _ : state) {
        std::memcpy(f.out.data(), src.data(), src.size());
        benchmark::DoNotOptimize(f.out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.out.size()));
}
BENCHMARK(BM_memcpyOutput)->Apply(sizes);

}  // namespace
