// Bilinear demosaic and software binning on camera-sized frames, beside OpenCV on the same input
// and a memcpy of the output size; the row conversions beside OpenCV's colour conversions.
//   Demosaic: args (width, height, samples per pixel, path 0 plain / 1 SSE4.1 / 2 AVX2 for ours, OpenCV's
//             thread count for OpenCV: 1, or 0 for its default pool).
//   Binning:  args (width, height, factor, bayer, path 0 plain / 1 SSE4.1 / 2 AVX2).
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <random>
#include <vector>

#include "platform/cpu_features.h"
#include "sdk/kernels/binning_paths.h"
#include "sdk/kernels/demosaic_paths.h"
#include "sdk/kernels/kernels.h"
#include "sdk/kernels/pixel_convert.h"
#include "sdk/kernels/simd_path.h"

namespace {

// Times bilinear demosaic, software binning and row conversions against OpenCV doing comparable
// work and, for demosaic and binning, a memcpy of the output size. Argument builders write each
// row's sizes and options as plain integers, and the benchmark body reads them back by position
// with state.range, so a builder and its body must agree on the order. Frames and output buffers
// are made before the timing loop. Throughput is counted in input pixels throughout, which makes
// our kernels, OpenCV and the memcpy floors comparable at equal frame size.
const bool kFeaturesSet = [] {
    // Runs during static initialisation, so the kernel paths are chosen before the first benchmark
    // starts.
    UseProcessorKernelPaths();
    return true;
}();

// The fixed seed gives each run and each path the same pixels. Values cover 0 to maxValue
// inclusive, so T must be able to hold maxValue, and maxValue + 1 must not wrap to zero because it
// is the divisor.
template <typename T>
std::vector<T> RawFrame(int w, int h, uint32_t maxValue)
{
    std::mt19937 rng(1234);
    // Widening w first makes the whole product a size_t.
    std::vector<T> v(size_t(w) * h);
    for (auto& x : v)
        x = T(rng() % (maxValue + 1));
    return v;
}

// Wraps the array so that a constructor can fill it, which lets the shared table be const.
struct ColourTable {
    uint8_t t[4][2][2];
    ColourTable() { BuildBayerChannels(true, t); }
};
// Built once before main and only read afterwards, so its cost stays out of the timings of both
// bit depths.
const ColourTable kTable;

// Twelve rows: three paths, two sample counts and two frame sizes. The path is range 3.
void SizesPaths(benchmark::internal::Benchmark* b)
{
    for (int path : {0, 1, 2})
        for (int spp : {3, 4}) {
            b->Args({1920, 1080, spp, path});
            b->Args({5472, 3648, spp, path});
        }
}

void Sizes(benchmark::internal::Benchmark* b)
{
    for (int spp : {3, 4}) {
        b->Args({1920, 1080, spp});
        b->Args({5472, 3648, spp});
    }
}

// OpenCV on one thread and on its default pool.
void SizesThreads(benchmark::internal::Benchmark* b)
{
    // A thread count of 0 is not passed on to OpenCV; OpenCvBayer then leaves the current pool as
    // it is.
    for (int threads : {1, 0})
        for (int spp : {3, 4}) {
            b->Args({1920, 1080, spp, threads});
            b->Args({5472, 3648, spp, threads});
        }
}

void DemosaicBilinear8(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1)), spp = int(state.range(2));
    // The cast relies on the SimdPath values being numbered 0, 1, 2 in the order plain, SSE4.1,
    // AVX2.
    const SimdPath path = SimdPath(state.range(3));
    // Must come before the kernel call: running instructions the processor lacks would end the
    // whole program, while this skips one row.
    if (!SimdPathAvailable(path))
        return state.SkipWithError("path not available on this processor");
    const auto raw = RawFrame<uint8_t>(w, h, 255);
    // Sized by the stride function and not by w * spp, so any padding it adds to a row is
    // allocated too.
    std::vector<uint8_t> out(DemosaicStride8(w, spp) * h);
    for (auto _ : state) {
        DemosaicBilinearOnPath8(path, 2, kTable.t, w, h, raw.data(), out.data(), 8, spp, true, true);
        // Makes the optimiser treat the output pointer as used.
        benchmark::DoNotOptimize(out.data());
    }
    // The count needs 64 bits: 5472 * 3648 is 19961856 pixels, which passes the range of a signed
    // 32-bit integer at 108 iterations.
    state.SetItemsProcessed(int64_t(state.iterations()) * w * h);
}

void DemosaicBilinear16(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1)), spp = int(state.range(2));
    const SimdPath path = SimdPath(state.range(3));
    if (!SimdPathAvailable(path))
        return state.SkipWithError("path not available on this processor");
    // 4095 is the largest 12-bit value and goes with the 12 passed to the kernel below; change the
    // two together.
    const auto raw = RawFrame<uint16_t>(w, h, 4095);
    // The 16-bit stride counts samples, not bytes, as the vector holds uint16_t.
    std::vector<uint16_t> out(DemosaicStride16(w, spp) * h);
    for (auto _ : state) {
        DemosaicBilinearOnPath16(path, 2, kTable.t, w, h, raw.data(), out.data(), 12, spp, true, true);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * w * h);
}

// OpenCV's Bayer conversions; the 4-sample output is BGRA. Range 3, when given, is OpenCV's thread
// count (1: one thread like our kernels; absent: OpenCV's default pool).
template <typename T>
void OpenCvBayer(benchmark::State& state, int code3, int code4)
{
    const int w = int(state.range(0)), h = int(state.range(1)), spp = int(state.range(2));
    // The thread count is global to OpenCV, so it is saved here and put back after the loop;
    // otherwise a one-thread row would also slow the default-pool rows that follow.
    const int threads = cv::getNumThreads();
    if (state.range(3) > 0)
        cv::setNumThreads(int(state.range(3)));
    auto raw = RawFrame<T>(w, h, sizeof(T) == 1 ? 255 : 4095);
    const int depth = sizeof(T) == 1 ? CV_8U : CV_16U;
    // The Mat only wraps the vector's memory without copying it, so raw must outlive src.
    cv::Mat src(h, w, CV_MAKETYPE(depth, 1), raw.data());
    // Allocated up front with the size and type the conversion produces, so cvtColor finds it
    // fitting and does not allocate inside the loop.
    cv::Mat dst(h, w, CV_MAKETYPE(depth, spp));
    for (auto _ : state) {
        cv::cvtColor(src, dst, spp == 3 ? code3 : code4);
        benchmark::DoNotOptimize(dst.data);
    }
    cv::setNumThreads(threads);
    state.SetItemsProcessed(int64_t(state.iterations()) * w * h);
}

void OpenCvBayerBG2BGR8(benchmark::State& state)
{
    OpenCvBayer<uint8_t>(state, cv::COLOR_BayerBG2BGR, cv::COLOR_BayerBG2BGRA);
}
void OpenCvBayerBG2BGR_EA8(benchmark::State& state)
{
    // The edge-aware conversion has no 4-sample form; 3 samples for both rows of arguments.
    OpenCvBayer<uint8_t>(state, cv::COLOR_BayerBG2BGR_EA, cv::COLOR_BayerBG2BGR_EA);
}
void OpenCvBayerBG2BGR16(benchmark::State& state)
{
    OpenCvBayer<uint16_t>(state, cv::COLOR_BayerBG2BGR, cv::COLOR_BayerBG2BGRA);
}

// Floor for demosaic: the cost of merely writing as many bytes. SampleSize is 1 or 2 bytes and
// picks the matching stride function.
template <size_t SampleSize>
void MemcpyDemosaicOutput(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1)), spp = int(state.range(2));
    // The 16-bit stride is in samples, hence the factor 2 to get bytes.
    const size_t bytes = (SampleSize == 1 ? DemosaicStride8(w, spp) : 2 * DemosaicStride16(w, spp)) * h;
    // Both vectors are written here, so their pages are already mapped when timing starts.
    std::vector<uint8_t> a(bytes, 1), b(bytes);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * w * h);
}

BENCHMARK(DemosaicBilinear8)->Apply(SizesPaths)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCvBayerBG2BGR8)->Apply(SizesThreads)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCvBayerBG2BGR_EA8)
    ->Args({1920, 1080, 3, 1})
    ->Args({5472, 3648, 3, 1})
    ->Args({1920, 1080, 3, 0})
    ->Args({5472, 3648, 3, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(MemcpyDemosaicOutput<1>)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(DemosaicBilinear16)->Apply(SizesPaths)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCvBayerBG2BGR16)->Apply(SizesThreads)->Unit(benchmark::kMillisecond);
BENCHMARK(MemcpyDemosaicOutput<2>)->Apply(Sizes)->Unit(benchmark::kMillisecond);

// Binning runs in place, over and over on its own output: the work per call does not depend on
// the values, so the frame need not be restored between iterations.
void BinSizes(benchmark::internal::Benchmark* b)
{
    // Twelve rows on the large frame. Bayer is range 3 and the path range 4, one place later than
    // in the demosaic rows.
    for (int factor : {2, 4})
        for (int bayer : {0, 1})
            for (int path : {0, 1, 2})
                b->Args({5472, 3648, factor, bayer, path});
}

// On false the row is already marked as skipped, and the caller must return without entering its
// timing loop.
bool PathUsable(benchmark::State& state, int path)
{
    const SimdPath p = SimdPath(path);
    if (!SimdPathAvailable(p)) {
        state.SkipWithError("path not available on this processor");
        return false;
    }
    return true;
}

void Binning8(benchmark::State& state)
{
    const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
    const int factor = int(state.range(2));
    const bool bayer = state.range(3) != 0;
    if (!PathUsable(state, int(state.range(4))))
        return;
    auto frame = RawFrame<uint8_t>(int(w), int(h), 255);
    for (auto _ : state) {
        // The call returns false when the path cannot do this factor. SkipWithError does not leave
        // the loop by itself, so the break is needed.
        if (!BinRawOnPath8(SimdPath(state.range(4)), factor, BinMode::Average, frame.data(), w, h, 0, bayer)) {
            state.SkipWithError("no vector form for this factor");
            break;
        }
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * w * h);
}

void Binning16(benchmark::State& state)
{
    const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
    const int factor = int(state.range(2));
    const bool bayer = state.range(3) != 0;
    if (!PathUsable(state, int(state.range(4))))
        return;
    auto frame = RawFrame<uint16_t>(int(w), int(h), 4095);
    for (auto _ : state) {
        // Samples fill the 12 bits named in the call. A 2 by 2 sum can reach 4 * 4095 = 16380,
        // beyond that range, so the saturating mode has sums to limit.
        if (!BinRawOnPath16(SimdPath(state.range(4)), factor, BinMode::SaturatingSum, frame.data(), w, h, 12,
                            bayer)) {
            state.SkipWithError("no vector form for this factor");
            break;
        }
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * w * h);
}

void Binning24(benchmark::State& state)
{
    const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
    const int factor = int(state.range(2));
    // RawFrame counts samples, so a row is 3 * w of them: 16416 bytes for 5472 pixels. The kernel
    // itself takes the width in pixels.
    auto frame = RawFrame<uint8_t>(int(3 * w), int(h), 255);
    // Looked up once outside the loop. This form takes no path argument, so there is no path check
    // or path column.
    const BinKernel24 kernel = BinKernelFor24(factor, BinMode::Average);
    for (auto _ : state) {
        kernel(frame.data(), w, h);
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * w * h);
}

// OpenCV's area resize by the same factor (monochrome blocks, 1 or 3 channels); range 4 is the
// thread count as above.
void OpenCvResizeArea(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1)), factor = int(state.range(2));
    // Range 3 is an OpenCV type code, which sets both depth and channel count.
    const int type = int(state.range(3));
    const int threads = cv::getNumThreads();
    if (state.range(4) > 0)
        cv::setNumThreads(int(state.range(4)));
    cv::Mat src(h, w, type);
    // The upper bound of randu is exclusive, so 4096 gives 0 to 4095, the same range as the 16-bit
    // binning frame.
    cv::randu(src, 0, CV_MAT_DEPTH(type) == CV_16U ? 4096 : 256);
    // Mat takes rows before columns, so the height comes first. BinnedSize gives OpenCV the same
    // output size as our binning.
    cv::Mat dst(int(BinnedSize(uint32_t(h), factor)), int(BinnedSize(uint32_t(w), factor)), type);
    for (auto _ : state) {
        // The explicit size decides the scale; the two zero factors are ignored.
        cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(dst.data);
    }
    cv::setNumThreads(threads);
    state.SetItemsProcessed(int64_t(state.iterations()) * w * h);
}

void MemcpyBinnedOutput(benchmark::State& state)
{
    const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
    const int factor = int(state.range(2)), sampleBytes = int(state.range(3));
    // Despite its name, sampleBytes is the bytes of a whole output pixel: 1, 2 or 3 for the 8-bit,
    // 16-bit and 24-bit frames.
    const size_t bytes = size_t(BinnedSize(w, factor)) * BinnedSize(h, factor) * sampleBytes;
    std::vector<uint8_t> a(bytes, 1), b(bytes);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
    }
    // Counts input pixels although only the smaller output is copied, to stay comparable with the
    // binning rows.
    state.SetItemsProcessed(int64_t(state.iterations()) * w * h);
}

BENCHMARK(Binning8)->Apply(BinSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(Binning16)->Apply(BinSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(Binning24)->Args({5472, 3648, 2})->Args({5472, 3648, 4})->Unit(benchmark::kMicrosecond);
void ResizeArgs(benchmark::internal::Benchmark* b)
{
    for (int threads : {1, 0})
        for (int type : {CV_8UC1, CV_16UC1, CV_8UC3})
            for (int factor : {2, 4})
                b->Args({5472, 3648, factor, type, threads});
}
BENCHMARK(OpenCvResizeArea)->Apply(ResizeArgs)->Unit(benchmark::kMicrosecond);
BENCHMARK(MemcpyBinnedOutput)
    ->Args({5472, 3648, 2, 1})
    ->Args({5472, 3648, 4, 1})
    ->Args({5472, 3648, 2, 2})
    ->Args({5472, 3648, 4, 2})
    ->Args({5472, 3648, 2, 3})
    ->Args({5472, 3648, 4, 3})
    ->Unit(benchmark::kMicrosecond);

// Row conversions of a 5472x3648 frame, row by row: args (kind, path 0 plain / 1 SSE4.1 / 2 AVX2).
// Kinds: 0 grey 8 to 24 bits, 1 grey 16 to 48, 2 RGB 24 to 32, 3 RGB 24 to grey (first sample),
// 4 4:2:2 (U Y V Y) to RGB 24. OpenCV does the same kinds with GRAY2BGR, BGR2BGRA,
// extractChannel and YUV2BGR_UYVY on one thread.
constexpr int kConvW = 5472, kConvH = 3648;
// Bytes per pixel before and after, indexed by kind. Kind 1 turns a row of 5472 * 2 = 10944 bytes
// into 5472 * 6 = 32832. A new kind needs an entry in both arrays, a case in both switches and
// OpenCV types.
constexpr size_t kConvIn[] = {1, 2, 3, 3, 2}, kConvOut[] = {3, 6, 4, 1, 3};

void RowConvert(benchmark::State& state)
{
    const int kind = int(state.range(0));
    const SimdPath path = SimdPath(state.range(1));
    if (!SimdPathAvailable(path))
        return state.SkipWithError("path not available on this processor");
    const size_t inRow = kConvW * kConvIn[kind], outRow = kConvW * kConvOut[kind];
    const auto in = RawFrame<uint8_t>(int(inRow), kConvH, 255);
    std::vector<uint8_t> out(outRow * kConvH);
    for (auto _ : state) {
        for (int y = 0; y < kConvH; ++y) {
            const uint8_t* s = in.data() + inRow * y;
            uint8_t* d = out.data() + outRow * y;
            switch (kind) {
            case 0: Grey8ToRgb24(s, d, kConvW, path); break;
            case 1:
                // The byte buffers can be read as 16-bit samples because both row lengths are even
                // for this kind, which keeps each row start aligned.
                Grey16ToRgb48(reinterpret_cast<const uint16_t*>(s), reinterpret_cast<uint16_t*>(d), kConvW, path);
                break;
            case 2: Rgb24ToRgb32(s, d, kConvW, path); break;
            case 3: Rgb24ToGrey8(s, d, kConvW, path); break;
            // The length is in pixel pairs: 2736 groups of 4 bytes in and 6 bytes out cover the
            // row of 5472 pixels.
            default: Yuv422ToRgb24Run(s, d, kConvW / 2, false, path); break;
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kConvW * kConvH);
}

void OpenCvRowConvert(benchmark::State& state)
{
    const int kind = int(state.range(0));
    const int threads = cv::getNumThreads();
    // Always one thread, since RowConvert also works through its rows on the calling thread.
    cv::setNumThreads(1);
    // Both type tables are indexed by kind and must keep the order of kConvIn and kConvOut.
    const int inType[] = {CV_8UC1, CV_16UC1, CV_8UC3, CV_8UC3, CV_8UC2};
    const int outType[] = {CV_8UC3, CV_16UC3, CV_8UC4, CV_8UC1, CV_8UC3};
    cv::Mat src(kConvH, kConvW, inType[kind]), dst(kConvH, kConvW, outType[kind]);
    // Kind 1 uses the full 16-bit range, as the random bytes in RowConvert do when read in pairs.
    cv::randu(src, 0, kind == 1 ? 65536 : 256);
    for (auto _ : state) {
        switch (kind) {
        case 0:
        // Kinds 0 and 1 share the call because cvtColor takes the depth from src.
        case 1: cv::cvtColor(src, dst, cv::COLOR_GRAY2BGR); break;
        case 2: cv::cvtColor(src, dst, cv::COLOR_BGR2BGRA); break;
        case 3: cv::extractChannel(src, dst, 0); break;
        default: cv::cvtColor(src, dst, cv::COLOR_YUV2BGR_UYVY); break;
        }
        benchmark::DoNotOptimize(dst.data);
    }
    cv::setNumThreads(threads);
    state.SetItemsProcessed(int64_t(state.iterations()) * kConvW * kConvH);
}

void RowConvertArgs(benchmark::internal::Benchmark* b)
{
    for (int kind = 0; kind < 5; ++kind)
        for (int path : {0, 1, 2})
            b->Args({kind, path});
}
BENCHMARK(RowConvert)->Apply(RowConvertArgs)->Unit(benchmark::kMillisecond);
// DenseRange includes both ends, so this runs kinds 0 to 4.
BENCHMARK(OpenCvRowConvert)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

}  // namespace
