// Flat-field and dark-field application on whole raw frames (8 and 16 bits, 720 x 540 and
// 4000 x 3000), beside OpenCV's multiply by a gain image and saturating subtract on the same
// frame, and sharpening of a 24-bit frame (radius 2) beside OpenCV's GaussianBlur + addWeighted;
// one thread. Both sides work in place on one frame the whole run.
#include <benchmark/benchmark.h>

#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "sdk/kernels/simd_path.h"
#include "sdk/pipeline/pipeline.h"

namespace {

// Benchmark pairs that time a library kernel against the matching OpenCV calls. Each body picks
// its frame size from kSizes by the registered argument, fills its buffers from noise before the
// timed loop, then repeats one operation inside it. Thread count and kernel paths are set once by
// a static initialiser, before main registers control. Throughput counts the frame's bytes alone,
// not those of gain, dark or scratch buffers.
struct Size {
    int w, h;
};
constexpr Size kSizes[] = {{720, 540}, {4000, 3000}};

// Linear congruential generator with a fixed seed, so equal n and mask give equal data on every
// run and on both sides of a pair. Values lie in base to base + mask: the first step gives s >> 16
// = 15648, which is 32 under mask 0xFF and 3360 under 0xFFF.
template <typename T>
std::vector<T> noise(size_t n, uint32_t mask, uint32_t base = 0)
{
    std::vector<T> v(n);
    uint32_t s = 7;
    for (auto& x : v) {
        s = s * 1664525u + 1013904223u;
        x = static_cast<T>(base + ((s >> 16) & mask));
    }
    return v;
}

// One core for OpenCV as for ours; the kernels take the vector path the library would choose.
const bool kOneThread = [] {
    // Runs during static initialisation, so both settings hold before a benchmark body starts.
    cv::setNumThreads(1);
    UseProcessorKernelPaths();
    return true;
}();

template <typename T>
void BM_FlatField(benchmark::State& st)
{
    const Size sz = kSizes[st.range(0)];
    const size_t n = static_cast<size_t>(sz.w) * sz.h;
    // The 0xFFF mask keeps 16-bit samples within 0 to 4095, matching the depth of 12 passed to
    // PL_FfcApply16.
    auto frame = noise<T>(n, sizeof(T) == 1 ? 0xFF : 0xFFF);
    const auto gain = noise<uint32_t>(n, 0x3FF, 3900);
    for (auto _ : st) {
        if constexpr (sizeof(T) == 1)
            PL_FfcApply8(sz.w, sz.h, frame.data(), gain.data());
        else
            PL_FfcApply16(sz.w, sz.h, frame.data(), 12, gain.data());
        benchmark::DoNotOptimize(frame.data());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * n * sizeof(T)));
}

template <typename T>
void BM_OpenCvMultiply(benchmark::State& st)
{
    const Size sz = kSizes[st.range(0)];
    const size_t n = static_cast<size_t>(sz.w) * sz.h;
    constexpr int type = sizeof(T) == 1 ? CV_8U : CV_16U;
    auto data = noise<T>(n, sizeof(T) == 1 ? 0xFF : 0xFFF);
    // The Mat wraps the vector without copying, so data must outlive it.
    cv::Mat frame(sz.h, sz.w, type, data.data());
    cv::Mat gain(sz.h, sz.w, CV_32F);
    gain.forEach<float>([](float& g, const int*) { g = 1.0f; });
    for (auto _ : st) {
        // The explicit type is required because the inputs differ in depth; it also matches the
        // frame, so the result lands in the same buffer. With a gain of 1.0 the pixels stay
        // unchanged.
        cv::multiply(frame, gain, frame, 1.0, type);
        benchmark::DoNotOptimize(frame.data);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * n * sizeof(T)));
}

template <typename T>
void BM_DarkField(benchmark::State& st)
{
    const Size sz = kSizes[st.range(0)];
    const size_t n = static_cast<size_t>(sz.w) * sz.h;
    auto frame = noise<T>(n, sizeof(T) == 1 ? 0xFF : 0xFFF);
    const auto dark = noise<T>(n, 0x7);
    for (auto _ : st) {
        if constexpr (sizeof(T) == 1)
            PL_DfcSubtract8(sz.w, sz.h, frame.data(), dark.data());
        else
            PL_DfcSubtract16(sz.w, sz.h, frame.data(), dark.data());
        benchmark::DoNotOptimize(frame.data());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * n * sizeof(T)));
}

template <typename T>
void BM_OpenCvSubtract(benchmark::State& st)
{
    const Size sz = kSizes[st.range(0)];
    const size_t n = static_cast<size_t>(sz.w) * sz.h;
    constexpr int type = sizeof(T) == 1 ? CV_8U : CV_16U;
    auto data = noise<T>(n, sizeof(T) == 1 ? 0xFF : 0xFFF);
    // Same seed and mask as in BM_DarkField, so both sides subtract the same values, 0 to 7.
    auto darkData = noise<T>(n, 0x7);
    cv::Mat frame(sz.h, sz.w, type, data.data()), dark(sz.h, sz.w, type, darkData.data());
    for (auto _ : st) {
        cv::subtract(frame, dark, frame);
        benchmark::DoNotOptimize(frame.data);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * n * sizeof(T)));
}

void BM_Sharpen(benchmark::State& st)
{
    const Size sz = kSizes[st.range(0)];
    const size_t stride = PL_Stride8(sz.w, 3);
    auto frame = noise<uint8_t>(stride * sz.h, 0xFF);
    // Scratch vectors live outside the loop, so storage gained in one call can serve the next.
    std::vector<float> work;
    std::vector<uint16_t> blur;
    for (auto _ : st) {
        PL_UnsharpMask<uint8_t>(frame.data(), sz.w, sz.h, 3, 3, stride, 2, 128, 0, 255, work, blur);
        benchmark::DoNotOptimize(frame.data());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * stride * sz.h));
}

void BM_OpenCvSharpen(benchmark::State& st)
{
    const Size sz = kSizes[st.range(0)];
    auto data = noise<uint8_t>(static_cast<size_t>(sz.w) * 3 * sz.h, 0xFF);
    cv::Mat frame(sz.h, sz.w, CV_8UC3, data.data()), blur;
    for (auto _ : st) {
        // A 5 x 5 kernel is radius 2; sigma 0 makes OpenCV derive it from the size, here 1.1.
        cv::GaussianBlur(frame, blur, cv::Size(5, 5), 0, 0, cv::BORDER_REPLICATE);
        // Computes 2 * frame - blur, saturated: 100 over a blur of 90 gives 110, 250 over 200
        // gives 255.
        cv::addWeighted(frame, 2.0, blur, -1.0, 0, frame);
        benchmark::DoNotOptimize(frame.data);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * data.size()));
}

// The range arguments index kSizes, so a size added there needs a higher upper bound in these
// registrations.
BENCHMARK(BM_Sharpen)->DenseRange(0, 1);
BENCHMARK(BM_OpenCvSharpen)->DenseRange(0, 1);
BENCHMARK(BM_FlatField<uint8_t>)->DenseRange(0, 1);
BENCHMARK(BM_OpenCvMultiply<uint8_t>)->DenseRange(0, 1);
BENCHMARK(BM_FlatField<uint16_t>)->DenseRange(0, 1);
BENCHMARK(BM_OpenCvMultiply<uint16_t>)->DenseRange(0, 1);
BENCHMARK(BM_DarkField<uint8_t>)->DenseRange(0, 1);
BENCHMARK(BM_OpenCvSubtract<uint8_t>)->DenseRange(0, 1);
BENCHMARK(BM_DarkField<uint16_t>)->DenseRange(0, 1);
BENCHMARK(BM_OpenCvSubtract<uint16_t>)->DenseRange(0, 1);

}  // namespace
