// Benchmarks of the pyramid blender and the depth-fusion engine at 640x480 and 1280x960.
//
// BM_Fuse8 fuses a whole 8-frame synthetic focus stack per iteration (reset with frame 1, then
// 7 engine steps, as the live worker does) and reports the quality of the result against the
// sharp truth (psnr, ssim) next to the best single input frame (best_psnr). Run it under
// `taskset -c 0` for the one-core figures in RESULTS.md.
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "imagepro/edfengine.h"
#include "imagepro/pyramidblender.h"
#include "tests/imagepro/synth.h"

using namespace imagepro;

namespace {

cv::Size sizeOf(const benchmark::State& state) { return cv::Size(int(state.range(0)), int(state.range(1))); }

// Stacks are expensive to make: one per (size, shift) for the whole program. A shift of -2 is
// the shift-2 stack with its second frame left in place (the engine fuses that frame before any
// alignment exists).
const synth::Stack& stackFor(cv::Size size, int maxShift)
{
    static std::mutex lock;
    static std::map<std::tuple<int, int, int>, synth::Stack> cache;
    std::lock_guard<std::mutex> l(lock);
    auto key = std::make_tuple(size.width, size.height, maxShift);
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.emplace(key, synth::focusStack(size, 8, 1234, 4.0f, std::abs(maxShift), 0.02, maxShift < 0 ? 2 : 1))
                 .first;
    return it->second;
}

// ---- Blender ----------------------------------------------------------------------------------

void blendInputs(cv::Size size, cv::Mat& a, cv::Mat& b, cv::Mat& mask)
{
    a = synth::scene(size, 1);
    b = synth::scene(size, 2);
    mask = cv::Mat(size, CV_8UC1, cv::Scalar(0));
    // Canvas coverage: a filled area with a soft edge, as a stitched mosaic has.
    cv::rectangle(mask, cv::Rect(0, 0, size.width * 3 / 5, size.height), cv::Scalar(255), cv::FILLED);
    cv::GaussianBlur(mask, mask, cv::Size(31, 31), 0);
}

void BM_PyramidBlender(benchmark::State& state)
{
    cv::Mat a, b, mask;
    blendInputs(sizeOf(state), a, b, mask);
    cv::Mat out;
    for (auto _ : state) {
        PyramidBlender blender(5, a, b, mask);
        blender.blend().convertTo(out, CV_8U);
        benchmark::DoNotOptimize(out.data);
    }
    state.SetItemsProcessed(state.iterations());
}

// Reference: OpenCV's single-band per-pixel blend under float weights (cv::blendLinear).
void BM_Ref_OpenCVBlendLinear(benchmark::State& state)
{
    cv::Mat a, b, mask;
    blendInputs(sizeOf(state), a, b, mask);
    cv::Mat wa, wb, out;
    for (auto _ : state) {
        mask.convertTo(wa, CV_32F, 1.0 / 255);
        cv::subtract(1.0, wa, wb);
        cv::blendLinear(a, b, wa, wb, out);
        benchmark::DoNotOptimize(out.data);
    }
    state.SetItemsProcessed(state.iterations());
}

// Reference: the Laplacian pyramids of both images with OpenCV (5 levels, 16-bit), no blend.
void BM_Ref_OpenCVTwoPyramids(benchmark::State& state)
{
    cv::Mat a, b, mask;
    blendInputs(sizeOf(state), a, b, mask);
    std::vector<cv::Mat> ga, gb;
    for (auto _ : state) {
        cv::buildPyramid(a, ga, 5);
        cv::buildPyramid(b, gb, 5);
        benchmark::DoNotOptimize(ga.back().data);
        benchmark::DoNotOptimize(gb.back().data);
    }
    state.SetItemsProcessed(state.iterations());
}

// Floor: copying the output's bytes.
void BM_Floor_Memcpy(benchmark::State& state)
{
    const cv::Size s = sizeOf(state);
    std::vector<uint8_t> src(size_t(s.area()) * 3, 7), dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}

// ---- Engine -----------------------------------------------------------------------------------

// One whole 8-frame run per iteration. Args: width, height, mode, max shift between frames.
void BM_Fuse8(benchmark::State& state)
{
    const int mode = int(state.range(2));
    const synth::Stack& st = stackFor(sizeOf(state), int(state.range(3)));
    std::vector<cv::Mat> work(st.frames.size());
    cv::Mat fused;
    for (auto _ : state) {
        state.PauseTiming();
        for (size_t k = 0; k < st.frames.size(); ++k)
            st.frames[k].copyTo(work[k]);
        state.ResumeTiming();
        CEdfEngine engine(mode);
        engine.reset(work[0]);
        for (size_t k = 1; k < work.size(); ++k) {
            cv::Mat out;
            engine.process(work[k], out);
            fused = out;
        }
        benchmark::DoNotOptimize(fused.data);
    }
    double best = 0;
    for (const cv::Mat& f : st.frames)
        best = std::max(best, synth::psnr(f, st.truth));
    state.counters["psnr"] = synth::psnr(fused, st.truth);
    state.counters["ssim"] = synth::ssim(fused, st.truth);
    state.counters["best_psnr"] = best;
    state.counters["frames"] = double(st.frames.size());
}

// Steps of the engine on one frame pair.
void BM_EqualiseBrightness(benchmark::State& state)
{
    const synth::Stack& st = stackFor(sizeOf(state), 2);
    cv::Mat a, b;
    for (auto _ : state) {
        st.frames[1].copyTo(a);
        st.frames[2].copyTo(b);
        edf::equaliseBrightness(a, b);
        benchmark::DoNotOptimize(a.data);
    }
}

void BM_AlignFrames(benchmark::State& state)
{
    const synth::Stack& st = stackFor(sizeOf(state), 2);
    for (auto _ : state) {
        int dx = 0, dy = 0;
        float s = 1.0f;
        edf::alignFrames(st.frames[3], st.frames[2], dx, dy, s);
        benchmark::DoNotOptimize(dx);
    }
}

// Reference for the alignment: OpenCV's phase correlation of the two grey frames.
void BM_Ref_OpenCVPhaseCorrelate(benchmark::State& state)
{
    const synth::Stack& st = stackFor(sizeOf(state), 2);
    cv::Mat g1, g2, f1, f2;
    for (auto _ : state) {
        cv::cvtColor(st.frames[3], g1, cv::COLOR_RGB2GRAY);
        cv::cvtColor(st.frames[2], g2, cv::COLOR_RGB2GRAY);
        g1.convertTo(f1, CV_64F);
        g2.convertTo(f2, CV_64F);
        const cv::Point2d p = cv::phaseCorrelate(f1, f2);
        benchmark::DoNotOptimize(p.x);
    }
}

void BM_RemapNearest(benchmark::State& state)
{
    const synth::Stack& st = stackFor(sizeOf(state), 2);
    cv::Mat img;
    for (auto _ : state) {
        st.frames[3].copyTo(img);
        edf::remapNearest(img, 2, -1, 1.0f / 1.01f);
        benchmark::DoNotOptimize(img.data);
    }
}

// Reference for the warp: OpenCV's nearest-neighbour affine warp.
void BM_Ref_OpenCVWarpNearest(benchmark::State& state)
{
    const synth::Stack& st = stackFor(sizeOf(state), 2);
    cv::Mat img, out;
    const cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(st.truth.cols / 2.0f, st.truth.rows / 2.0f), 0, 1.01);
    for (auto _ : state) {
        st.frames[3].copyTo(img);
        cv::warpAffine(img, out, m, img.size(), cv::INTER_NEAREST, cv::BORDER_TRANSPARENT);
        benchmark::DoNotOptimize(out.data);
    }
}

void BM_PyramidMaxFuseStep(benchmark::State& state)
{
    const synth::Stack& st = stackFor(sizeOf(state), 0);
    CPyrFuser fuser(EdfPyramidMax);
    fuser.reset(st.frames[0]);
    cv::Mat out;
    for (auto _ : state) {
        fuser.fuse(st.frames[1], out);
        benchmark::DoNotOptimize(out.data);
    }
}

// Lower bound of one pyramid step: the Laplacian pyramid build and collapse of the three
// float channels (the work a step cannot avoid), without threads or the max rule.
void BM_LaplacianRoundTrip3(benchmark::State& state)
{
    const synth::Stack& st = stackFor(sizeOf(state), 0);
    std::vector<cv::Mat> ch;
    cv::split(st.frames[1], ch);
    std::vector<cv::Mat> pyr;
    cv::Mat out;
    for (auto _ : state) {
        for (const cv::Mat& c : ch) {
            edf::laplacianPyramid(c, pyr);
            edf::collapsePyramid(pyr, out);
        }
        benchmark::DoNotOptimize(out.data);
    }
}

void BM_FocusMap(benchmark::State& state)
{
    const synth::Stack& st = stackFor(sizeOf(state), 0);
    cv::Mat ch;
    cv::extractChannel(st.frames[1], ch, 1);
    for (auto _ : state) {
        cv::Mat f = edf::focusMap(ch);
        benchmark::DoNotOptimize(f.data);
    }
}

// Reference for the focus map: one OpenCV Laplacian of the full-size channel.
void BM_Ref_OpenCVLaplacian(benchmark::State& state)
{
    const synth::Stack& st = stackFor(sizeOf(state), 0);
    cv::Mat ch, lap;
    cv::extractChannel(st.frames[1], ch, 1);
    for (auto _ : state) {
        cv::Laplacian(ch, lap, CV_16S, 1);
        benchmark::DoNotOptimize(lap.data);
    }
}

void sizes(benchmark::internal::Benchmark* b)
{
    b->Args({640, 480})->Args({1280, 960})->Unit(benchmark::kMillisecond);
}

void fuseArgs(benchmark::internal::Benchmark* b)
{
    for (int mode = 0; mode < 3; ++mode)
        for (int shift : {0, 2, -2}) {
            b->Args({640, 480, mode, shift});
            b->Args({1280, 960, mode, shift});
        }
    b->ArgNames({"w", "h", "mode", "shift"})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_PyramidBlender)->Apply(sizes);
BENCHMARK(BM_Ref_OpenCVBlendLinear)->Apply(sizes);
BENCHMARK(BM_Ref_OpenCVTwoPyramids)->Apply(sizes);
BENCHMARK(BM_Floor_Memcpy)->Apply(sizes);
BENCHMARK(BM_Fuse8)->Apply(fuseArgs);
BENCHMARK(BM_EqualiseBrightness)->Apply(sizes);
BENCHMARK(BM_AlignFrames)->Apply(sizes);
BENCHMARK(BM_Ref_OpenCVPhaseCorrelate)->Apply(sizes);
BENCHMARK(BM_RemapNearest)->Apply(sizes);
BENCHMARK(BM_Ref_OpenCVWarpNearest)->Apply(sizes);
BENCHMARK(BM_PyramidMaxFuseStep)->Apply(sizes)->UseRealTime();  // runs three channel threads
BENCHMARK(BM_LaplacianRoundTrip3)->Apply(sizes);
BENCHMARK(BM_FocusMap)->Apply(sizes);
BENCHMARK(BM_Ref_OpenCVLaplacian)->Apply(sizes);
