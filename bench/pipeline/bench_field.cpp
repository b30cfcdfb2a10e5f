// Flat-field and dark-field application on whole raw frames (8 and 16 bits, 720 x 540 and
// 4000 x 3000), beside OpenCV's multiply by a gain image and saturating subtract on the same
// frame, one thread. Both sides work in place on one frame the whole run.
#include <benchmark/benchmark.h>

#include <vector>

#include <opencv2/core.hpp>

#include "sdk/pipeline/pipeline.h"

namespace {

struct Size {
    int w, h;
};
constexpr Size kSizes[] = {{720, 540}, {4000, 3000}};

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

const bool kOneThread = [] {
    cv::setNumThreads(1);
    return true;
}();

template <typename T>
void BM_FlatField(benchmark::State& st)
{
    const Size sz = kSizes[st.range(0)];
    const size_t n = static_cast<size_t>(sz.w) * sz.h;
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
    cv::Mat frame(sz.h, sz.w, type, data.data());
    cv::Mat gain(sz.h, sz.w, CV_32F);
    gain.forEach<float>([](float& g, const int*) { g = 1.0f; });
    for (auto _ : st) {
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
    auto darkData = noise<T>(n, 0x7);
    cv::Mat frame(sz.h, sz.w, type, data.data()), dark(sz.h, sz.w, type, darkData.data());
    for (auto _ : st) {
        cv::subtract(frame, dark, frame);
        benchmark::DoNotOptimize(frame.data);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * n * sizeof(T)));
}

BENCHMARK(BM_FlatField<uint8_t>)->DenseRange(0, 1);
BENCHMARK(BM_OpenCvMultiply<uint8_t>)->DenseRange(0, 1);
BENCHMARK(BM_FlatField<uint16_t>)->DenseRange(0, 1);
BENCHMARK(BM_OpenCvMultiply<uint16_t>)->DenseRange(0, 1);
BENCHMARK(BM_DarkField<uint8_t>)->DenseRange(0, 1);
BENCHMARK(BM_OpenCvSubtract<uint8_t>)->DenseRange(0, 1);
BENCHMARK(BM_DarkField<uint16_t>)->DenseRange(0, 1);
BENCHMARK(BM_OpenCvSubtract<uint16_t>)->DenseRange(0, 1);

}  // namespace
