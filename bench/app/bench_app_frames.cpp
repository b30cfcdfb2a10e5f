// Per-frame row flip and mirror of 24-bit frames (rows padded to 4 bytes), in place, against
// OpenCV's flip of the same frame (one thread) and memcpy of the frame size.
#include <benchmark/benchmark.h>
#include <cstring>
#include <opencv2/core.hpp>
#include <vector>

#include "app/common/utils.h"

namespace {

// Owns one 24-bit frame that each benchmark builds before its timed loop, so allocation and
// filling stay out of the measurement. The pitch rounds a row up to whole 32-bit words: 4095
// pixels need 12285 bytes and get 12288. It must stay declared before data, whose size is computed
// from it.
struct Frame {
    Frame(int w, int h) : width(w), height(h), pitch(((w * 24 + 31) / 32) * 4), data(size_t(pitch) * h)
    {
        // 31 is odd, so the bytes run through all 256 values before the pattern repeats.
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i * 31);
    }
    int width, height, pitch;
    std::vector<uint8_t> data;
};

void sizes(benchmark::internal::Benchmark* b)
{
    // Only the 4095 width leaves padding, 3 bytes a row; the other two widths fill their rows
    // exactly.
    b->Args({1280, 960})->Args({2592, 1944})->Args({4095, 3000});
}

void BM_flipRgb24Vertically(benchmark::State& state)
{
    Frame f(int(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        // Works on the previous pass's result, so the picture alternates between two orientations
        // while the work stays the same.
        flipRgb24Vertically(f.data.data(), f.width, f.height);
        benchmark::DoNotOptimize(f.data.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.data.size()));
}
BENCHMARK(BM_flipRgb24Vertically)->Apply(sizes);

void BM_opencvFlipVertical(benchmark::State& state)
{
    Frame f(int(state.range(0)), int(state.range(1)));
    Frame out(f.width, f.height);
    // Wraps the vector's memory without a copy; the explicit step makes OpenCV skip the row
    // padding.
    cv::Mat src(f.height, f.width, CV_8UC3, f.data.data(), size_t(f.pitch));
    // Size and type already match the result, so cv::flip writes into out instead of allocating.
    cv::Mat dst(f.height, f.width, CV_8UC3, out.data.data(), size_t(f.pitch));
    // Process-wide setting, which outlasts this benchmark.
    cv::setNumThreads(1);
    for (auto _ : state) {
        cv::flip(src, dst, 0);  // OpenCV flips out of place only
        benchmark::DoNotOptimize(out.data.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.data.size()));
}
BENCHMARK(BM_opencvFlipVertical)->Apply(sizes);

void BM_mirrorRgb24Horizontally(benchmark::State& state)
{
    Frame f(int(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        mirrorRgb24Horizontally(f.data.data(), f.width, f.height);
        benchmark::DoNotOptimize(f.data.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.data.size()));
}
BENCHMARK(BM_mirrorRgb24Horizontally)->Apply(sizes);

void BM_opencvFlipHorizontal(benchmark::State& state)
{
    Frame f(int(state.range(0)), int(state.range(1)));
    Frame out(f.width, f.height);
    cv::Mat src(f.height, f.width, CV_8UC3, f.data.data(), size_t(f.pitch));
    cv::Mat dst(f.height, f.width, CV_8UC3, out.data.data(), size_t(f.pitch));
    cv::setNumThreads(1);
    for (auto _ : state) {
        // Flip code 1 reverses the columns, where 0 reverses the rows.
        cv::flip(src, dst, 1);
        benchmark::DoNotOptimize(out.data.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.data.size()));
}
BENCHMARK(BM_opencvFlipHorizontal)->Apply(sizes);

void BM_memcpyFrame(benchmark::State& state)
{
    Frame f(int(state.range(0)), int(state.range(1)));
    Frame out(f.width, f.height);
    for (auto _ : state) {
        // Copies the row padding too.
        std::memcpy(out.data.data(), f.data.data(), f.data.size());
        benchmark::DoNotOptimize(out.data.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.data.size()));
}
BENCHMARK(BM_memcpyFrame)->Apply(sizes);

} // namespace
