// One raw frame of the virtual slide (a window of the picture, in focus or mixed from two blur
// levels by depth), beside the test bars of the same size, OpenCV's crop-and-blend of two levels
// (cv::addWeighted over the window, one thread) and a memcpy of the frame as the floor.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

#include "virtual/virtual_slide.h"
#include "virtual/virtual_usb.h"

namespace {

constexpr uint32_t kPictureW = 2048, kPictureH = 1536;
// Frame sizes: 720 x 540 (AsterA) and 1920 x 1080.
const uint32_t kSizes[][2] = {{720, 540}, {1920, 1080}};

const qv::virt::Slide& slide(bool sweep)
{
    static const auto picture = qv::virt::MakeSlidePicture(kPictureW, kPictureH, 1);
    static const qv::virt::Slide still(picture, kPictureW, kPictureH, qv::virt::SlideConfig{3.0, 0});
    static const qv::virt::Slide swept(picture, kPictureW, kPictureH, qv::virt::SlideConfig{3.0, 16});
    return sweep ? swept : still;
}

void BM_SlideFill(benchmark::State& state)
{
    const uint32_t w = kSizes[state.range(0)][0], h = kSizes[state.range(0)][1];
    const auto& s = slide(state.range(1) != 0);
    std::vector<uint8_t> frame(size_t(w) * h);
    uint32_t n = 0;
    for (auto _ : state) {
        s.fill(frame.data(), w, h, 1, 8, 0, nullptr, n++);
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * w * h);
}
BENCHMARK(BM_SlideFill)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"size", "sweep"});

void BM_BarsFill(benchmark::State& state)
{
    const uint32_t w = kSizes[state.range(0)][0], h = kSizes[state.range(0)][1];
    std::vector<uint8_t> frame(size_t(w) * h), even(w + 256), odd(w + 256);
    uint32_t n = 0;
    for (auto _ : state) {
        qv::virt::FillScene(frame.data(), w, h, 1, 8, 0, nullptr, n++, even.data(), odd.data());
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * w * h);
}
BENCHMARK(BM_BarsFill)->Arg(0)->Arg(1)->ArgName("size");

// The same mixing work in OpenCV: a window of two RGB levels blended into one, one thread.
void BM_OpenCvWindowBlend(benchmark::State& state)
{
    cv::setNumThreads(1);
    const uint32_t w = kSizes[state.range(0)][0], h = kSizes[state.range(0)][1];
    cv::Mat a(kPictureH, kPictureW, CV_8UC3, cv::Scalar(120, 80, 200)), b(kPictureH, kPictureW, CV_8UC3);
    cv::randu(b, 0, 255);
    cv::Mat out;
    int x = 0;
    for (auto _ : state) {
        const cv::Rect window((x++ * 3) % int(kPictureW - w), 100, int(w), int(h));
        cv::addWeighted(a(window), 0.6, b(window), 0.4, 0.0, out);
        benchmark::DoNotOptimize(out.data);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * w * h);
}
BENCHMARK(BM_OpenCvWindowBlend)->Arg(0)->Arg(1)->ArgName("size");

void BM_Memcpy(benchmark::State& state)
{
    const uint32_t w = kSizes[state.range(0)][0], h = kSizes[state.range(0)][1];
    std::vector<uint8_t> src(size_t(w) * h, 7), dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * w * h);
}
BENCHMARK(BM_Memcpy)->Arg(0)->Arg(1)->ArgName("size");

}  // namespace
