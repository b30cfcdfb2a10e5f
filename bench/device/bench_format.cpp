// Raw format helpers on a 1920 x 1080 frame: the 4:2:2 converter against OpenCV's conversion of
// the same byte order (UYVY), the re-interpolation, the crop and the 16-bit rotation, each with a
// memcpy of the output size as the floor. The 4:2:2 converter runs on the plain loop and on the
// vector path the library chooses at start-up; OpenCV runs on one thread.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "sdk/device/format.h"
#include "sdk/kernels/pixel_convert.h"
#include "sdk/kernels/simd_path.h"

namespace {

constexpr uint32_t W = 1920, H = 1080;

std::vector<uint8_t> pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>((i * 131 + (i >> 7)) & 0xFF);
    return v;
}

// Group bytes U Y0 V Y1 to red, green, blue. Argument: 0 the plain loop, 1 the path the library
// takes on this processor.
void BM_Yuv422ToRgb24(benchmark::State& state)
{
    UseProcessorKernelPaths();
    auto in = pattern(W * H * 2);
    std::vector<uint8_t> out(W * H * 3);
    for (auto _ : state) {
        if (state.range(0))
            Yuv422ToRgb24(in.data(), out.data(), W, H);
        else
            Yuv422ToRgb24Scalar(in.data(), out.data(), W, H, false);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * out.size());
}
BENCHMARK(BM_Yuv422ToRgb24)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_OpenCvUyvyToRgb(benchmark::State& state)
{
    auto in = pattern(W * H * 2);
    cv::Mat src(H, W, CV_8UC2, in.data());
    cv::Mat dst(H, W, CV_8UC3);
    cv::setNumThreads(1);
    for (auto _ : state) {
        cv::cvtColor(src, dst, cv::COLOR_YUV2RGB_UYVY);
        benchmark::DoNotOptimize(dst.data);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * W * H * 3);
}
BENCHMARK(BM_OpenCvUyvyToRgb)->Unit(benchmark::kMicrosecond);

void BM_ConvertCfa8(benchmark::State& state)
{
    auto in = pattern(W * H);
    std::vector<uint8_t> out(W * H);
    for (auto _ : state) {
        ConvertCfa8(in.data(), out.data(), W, H);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * out.size());
}
BENCHMARK(BM_ConvertCfa8)->Unit(benchmark::kMicrosecond);

void BM_CropCopyHalf(benchmark::State& state)
{
    auto frame = pattern(W * H + 64);
    for (auto _ : state) {
        CropCopy(frame.data(), W, H, W / 2, H / 2, W / 4, H / 4, 1, 64);
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (W / 2) * (H / 2));
}
BENCHMARK(BM_CropCopyHalf)->Unit(benchmark::kMicrosecond);

void BM_Rotl4Samples16(benchmark::State& state)
{
    std::vector<uint16_t> s(W * H, 0x0ABC);
    for (auto _ : state) {
        Rotl4Samples16(s.data(), W, H);
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * s.size() * 2);
}
BENCHMARK(BM_Rotl4Samples16)->Unit(benchmark::kMicrosecond);

void BM_MemcpyFloor(benchmark::State& state)
{
    size_t n = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> a(n, 1), b(n);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), n);
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}
// RGB24 output, one 8-bit plane, 16-bit samples.
BENCHMARK(BM_MemcpyFloor)->Arg(W * H * 3)->Arg(W * H)->Arg(W * H * 2)->Unit(benchmark::kMicrosecond);

}  // namespace
