// The grey-to-colour conversion export on camera-sized frames, plain and on the kernels' chosen
// vector path, beside OpenCV's GRAY2BGR.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <vector>

#include "sdk/core/log.h"
#include "sdk/camera/mono_convert.h"
#include "sdk/kernels/simd_path.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// The cast keeps the low byte, so the ramp wraps: pixel 36 is 252 and pixel 37 is 3 (259 - 256).
std::vector<uint8_t> Grey8()
{
    std::vector<uint8_t> v(size_t(kWidth) * kHeight);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = uint8_t(i * 7);
    return v;
}

// The mask keeps samples within the 12 bits that Mono12To48 declares: pixel 315 is 4095 and pixel
// 316 wraps to 12.
std::vector<uint16_t> Grey12()
{
    std::vector<uint16_t> v(size_t(kWidth) * kHeight);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = uint16_t((i * 13) & 0x0FFF);
    return v;
}

// Sets or clears the flag on every call, because PrivateFlags outlasts a benchmark and would carry
// over from the run before. The atomic or/and leaves the other bits alone.
void UseSimd(bool on)
{
    UseProcessorKernelPaths();
    if (on)
        PrivateFlags.fetch_or(FLAG_SIMD);
    else
        PrivateFlags.fetch_and(~FLAG_SIMD);
}

void Mono8To24(benchmark::State& state)
{
    UseSimd(state.range(0) != 0);
    auto in = Grey8();
    std::vector<uint8_t> out(size_t(kWidth) * 3 * kHeight);
    for (auto _ : state) {
        MonoToColour(kWidth, kHeight, in.data(), out.data(), 8, 24);
        benchmark::DoNotOptimize(out.data());
    }
    // Counts output bytes, 1920 * 1080 * 3 = 6220800 per pass, as the OpenCV and memcpy runs do,
    // so the rates compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

void OpenCvGray2Bgr8(benchmark::State& state)
{
    auto in = Grey8();
    // Wraps the vector's memory without a copy, so in must outlive src. dst already has the
    // result's size and type, so cvtColor reuses its buffer and the loop times no allocation.
    cv::Mat src(kHeight, kWidth, CV_8UC1, in.data());
    cv::Mat dst(kHeight, kWidth, CV_8UC3);
    for (auto _ : state) {
        cv::cvtColor(src, dst, cv::COLOR_GRAY2BGR);
        benchmark::DoNotOptimize(dst.data);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dst.total() * dst.elemSize()));
}

// OpenCV on one thread, as the conversion export runs.
void OpenCvGray2Bgr8OneThread(benchmark::State& state)
{
    cv::setNumThreads(1);
    OpenCvGray2Bgr8(state);
    // The thread count is global to OpenCV. A negative value brings back its default; otherwise
    // the benchmarks that run later would stay on one thread.
    cv::setNumThreads(-1);
}

void Mono12To48(benchmark::State& state)
{
    UseSimd(state.range(0) != 0);
    auto in = Grey12();
    std::vector<uint16_t> out(size_t(kWidth) * 3 * kHeight);
    for (auto _ : state) {
        MonoToColour(kWidth, kHeight, in.data(), out.data(), 12, 48);
        benchmark::DoNotOptimize(out.data());
    }
    // out.size() counts 16-bit samples, hence the factor 2: 12441600 bytes per pass, the same as
    // total() * elemSize() for CV_16UC3.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size() * 2));
}

void OpenCvGray2Bgr16(benchmark::State& state)
{
    auto in = Grey12();
    cv::Mat src(kHeight, kWidth, CV_16UC1, in.data());
    cv::Mat dst(kHeight, kWidth, CV_16UC3);
    for (auto _ : state) {
        cv::cvtColor(src, dst, cv::COLOR_GRAY2BGR);
        benchmark::DoNotOptimize(dst.data);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dst.total() * dst.elemSize()));
}

void OpenCvGray2Bgr16OneThread(benchmark::State& state)
{
    cv::setNumThreads(1);
    OpenCvGray2Bgr16(state);
    cv::setNumThreads(-1);
}

void MemcpyFloor24(benchmark::State& state)
{
    // a is declared first, so b can take its size. The copy matches the 24-bit output; the 48-bit
    // output is twice as large.
    std::vector<uint8_t> a(size_t(kWidth) * 3 * kHeight, 1), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.size()));
}

}  // namespace

BENCHMARK(Mono8To24)->Arg(0)->Arg(1);  // plain loop, the chosen vector path (FLAG_SIMD on)
BENCHMARK(OpenCvGray2Bgr8);
BENCHMARK(OpenCvGray2Bgr8OneThread);
BENCHMARK(Mono12To48)->Arg(0)->Arg(1);  // plain loop, the chosen vector path (FLAG_SIMD on)
BENCHMARK(OpenCvGray2Bgr16);
BENCHMARK(OpenCvGray2Bgr16OneThread);
BENCHMARK(MemcpyFloor24);
