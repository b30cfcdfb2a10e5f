// Benchmarks of the pyramid blender and the depth-fusion engine at 640x480 and 1280x960.
//
// BM_Fuse8 fuses a whole 8-frame synthetic focus stack per iteration (reset with frame 1, then
// 7 engine steps, as the live worker does) and reports the quality of the result against the
// sharp truth (psnr, ssim) next to the best single input frame (best_psnr). BM_FuseMoving8 does
// the same on the moving stack (defocus up to sigma 6, every frame moved 1-2 px by a sub-pixel
// amount, 1 DN noise; two seeds) and also reports the fusion of the same stack without the
// moves, with the true moves in place of the measured ones, and the fused level against the
// first frame; BM_Ref_OpenCVFuseMoving8 is an OpenCV-only whole-stack fusion of the same stacks
// for comparison. BM_EngineStep is one engine step at 720x540 and BM_EdfWorkerLive the live
// worker fed at 50 fps. BM_QvfuseFiles runs the qvfuse program on the moving stack saved as PNG
// files. Run everything under `taskset -c <one core>` for the one-core figures in RESULTS.md.
#include <spawn.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/video/tracking.hpp>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "imagepro/edfengine.h"
#include "imagepro/edfprocessor.h"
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

// The moving stacks of the quality figures, with or without their moves: 8 frames, seed 4321
// (the stack of the older figures) or 977.
const synth::Stack& movingFor(cv::Size size, bool moving, uint64_t seed = 4321)
{
    static std::mutex lock;
    static std::map<std::tuple<int, int, bool, uint64_t>, synth::Stack> cache;
    std::lock_guard<std::mutex> l(lock);
    auto key = std::make_tuple(size.width, size.height, moving, seed);
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.emplace(key, synth::movingStack(size, 8, seed, moving)).first;
    return it->second;
}

double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

double meanLevel(const cv::Mat& m)
{
    const cv::Scalar s = cv::mean(m);
    return (s[0] + s[1] + s[2]) / 3.0;
}

// The moving stack fused with its true moves in place of the measured ones (the engine's steps
// otherwise): the "perfectly aligned" fusion the measured one is held against.
cv::Mat fuseWithTrueMoves(int mode, const synth::Stack& st)
{
    std::unique_ptr<CEdfFuser> fuser = CEdfFuser::create(mode);
    fuser->reset(st.frames[0]);
    cv::Mat ref = st.frames[0].clone(), out;
    edf::AlignWork work;
    for (size_t k = 1; k < st.frames.size(); ++k) {
        cv::Mat f = st.frames[k].clone();
        const edf::Alignment a{1.0, st.shifts[k].x, st.shifts[k].y};
        edf::warpOnto(f, a, work, &ref);
        fuser->setInputGain(edf::brightnessGain(f, st.frames[0], edf::coveredRect(a, f.size())));
        fuser->fuse(f, out);
        fuser->setInputGain(1.0);
        out.copyTo(ref);
    }
    return out;
}

cv::Mat fuseAll(int mode, const std::vector<cv::Mat>& frames)
{
    CEdfEngine engine(mode);
    engine.reset(frames[0]);
    cv::Mat fused = frames[0].clone();
    for (size_t k = 1; k < frames.size(); ++k) {
        cv::Mat f = frames[k].clone();
        engine.process(f, fused);
    }
    return fused;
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
    PyramidBlender blender;  // one blender for every blend, as the stitching canvas keeps it
    for (auto _ : state) {
        blender.blendTo8(5, a, b, mask, out);
        benchmark::DoNotOptimize(out.data);
    }
    state.SetItemsProcessed(state.iterations());
}

// A live-stitching merge: a 1280x960 frame blended (5 levels) into its region of a canvas four
// frames wide and high, the canvas side read in place (a region with the canvas's row pitch),
// under a hard seam mask, the 8-bit result written back into the canvas.
void BM_PyramidBlenderMerge(benchmark::State& state)
{
    const cv::Size frameSize(1280, 960);
    const cv::Mat canvas = synth::scene(cv::Size(4 * frameSize.width, 4 * frameSize.height), 5);
    const cv::Mat frame = synth::scene(frameSize, 6);
    cv::Mat mask(frameSize, CV_8UC1, cv::Scalar(0));
    mask(cv::Rect(0, 0, frameSize.width / 2, frameSize.height)).setTo(255);
    cv::Mat target = canvas.clone();
    const cv::Rect region(frameSize.width + 333, frameSize.height + 77, frameSize.width, frameSize.height);
    PyramidBlender blender;
    cv::Mat out = target(region);
    for (auto _ : state) {
        blender.blendTo8(5, canvas(region), frame, mask, out);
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

// One whole run per iteration on the moving stack. Args: width, height, mode, moves (0 or 1).
// Counters: psnr of the result against the truth (in the first frame's coordinates),
// best_psnr of the best single frame, still_psnr of the fusion of the unmoved stack, and the
// mean and largest error of the alignment found for each frame (align_err, align_max, px).
void BM_FuseMoving8(benchmark::State& state)
{
    const int mode = int(state.range(2));
    const uint64_t seed = uint64_t(state.range(4));
    const synth::Stack& st = movingFor(sizeOf(state), state.range(3) != 0, seed);
    std::vector<cv::Mat> work(st.frames.size());
    cv::Mat fused;
    double errSum = 0, errMax = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (size_t k = 0; k < st.frames.size(); ++k)
            st.frames[k].copyTo(work[k]);
        errSum = errMax = 0;
        state.ResumeTiming();
        CEdfEngine engine(mode);
        engine.reset(work[0]);
        for (size_t k = 1; k < work.size(); ++k) {
            engine.process(work[k], fused);
            const edf::Alignment& a = engine.lastAlignment();
            const double e = std::hypot(a.x - st.shifts[k].x, a.y - st.shifts[k].y);
            errSum += e;
            errMax = std::max(errMax, e);
        }
        benchmark::DoNotOptimize(fused.data);
    }
    double best = 0;
    for (const cv::Mat& f : st.frames)
        best = std::max(best, synth::psnr(f, st.truth));
    const synth::Stack& still = movingFor(sizeOf(state), false, seed);
    state.counters["psnr"] = synth::psnr(fused, st.truth);
    state.counters["best_psnr"] = best;
    state.counters["still_psnr"] = synth::psnr(fuseAll(mode, still.frames), still.truth);
    if (state.range(3) != 0)
        state.counters["aligned_psnr"] = synth::psnr(fuseWithTrueMoves(mode, st), st.truth);
    // The fused picture's level against the first frame's (whose brightness it keeps), in %.
    state.counters["level_pct"] = 100.0 * (meanLevel(fused) / meanLevel(st.frames[0]) - 1.0);
    // PSNR with the fused picture's gain fitted to the truth (least squares): what a brightness
    // error costs is the difference to psnr.
    {
        const cv::Rect r(8, 8, fused.cols - 16, fused.rows - 16);
        cv::Mat a, t;
        fused(r).convertTo(a, CV_64F);
        st.truth(r).convertTo(t, CV_64F);
        cv::Mat fitted;
        fused.convertTo(fitted, CV_8UC3, a.dot(t) / a.dot(a));
        state.counters["gainfit_psnr"] = synth::psnr(fitted, st.truth);
    }
    state.counters["align_err"] = errSum / double(st.frames.size() - 1);
    state.counters["align_max"] = errMax;
}

// One engine step (alignment, warp, brightness, fusion) on frames of the moving stack at the
// live view's 720x540, the run restarted (untimed) every 8 frames: the worker's cost per frame.
void BM_EngineStep(benchmark::State& state)
{
    const synth::Stack& st = movingFor(sizeOf(state), true);
    CEdfEngine engine(int(state.range(2)));
    std::vector<cv::Mat> work(st.frames.size());
    cv::Mat fused;
    size_t k = st.frames.size();
    double cpuMs = 0;  // the process's CPU time in the timed steps: all threads, this core's cost
    for (auto _ : state) {
        if (k == st.frames.size()) {
            state.PauseTiming();
            for (size_t i = 0; i < st.frames.size(); ++i)
                st.frames[i].copyTo(work[i]);
            engine.reset(work[0]);
            k = 1;
            state.ResumeTiming();
        }
        const double c0 = processCpuMs();
        engine.process(work[k++], fused);
        cpuMs += processCpuMs() - c0;
        benchmark::DoNotOptimize(fused.data);
    }
    state.counters["cpu_ms_all_threads"] = cpuMs / double(state.iterations());
}

// Reference: a whole-stack fusion written with OpenCV alone, the way a batch focus-stacking
// program works: every frame aligned to the first by `findTransformECC` (translation, 5x5
// prefilter), warped by `warpAffine` (Lanczos, edge replicated) and brought to the first frame's
// mean; then 7 Laplacian levels of all 8 frames in float, at each pixel and level the frame with
// the largest coefficient (summed over the channels) wins, the remainder is the frames' mean.
// Args: width, height, seed.
void BM_Ref_OpenCVFuseMoving8(benchmark::State& state)
{
    const synth::Stack& st = movingFor(sizeOf(state), true, uint64_t(state.range(2)));
    constexpr int kLevels = 7;
    const size_t n = st.frames.size();
    cv::Mat fused;
    for (auto _ : state) {
        cv::Mat g0;
        cv::cvtColor(st.frames[0], g0, cv::COLOR_RGB2GRAY);
        const double level0 = meanLevel(st.frames[0]);
        std::vector<std::vector<cv::Mat>> pyr(n);
        for (size_t k = 0; k < n; ++k) {
            cv::Mat f = st.frames[k];
            if (k > 0) {
                cv::Mat g;
                cv::cvtColor(f, g, cv::COLOR_RGB2GRAY);
                cv::Mat warp = cv::Mat::eye(2, 3, CV_32F);
                try {
                    const cv::TermCriteria stop(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 50, 1e-4);
                    cv::findTransformECC(g0, g, warp, cv::MOTION_TRANSLATION, stop, cv::noArray(), 5);
                } catch (const cv::Exception&) {
                    warp = cv::Mat::eye(2, 3, CV_32F);
                }
                cv::Mat aligned;
                cv::warpAffine(f, aligned, warp, f.size(), cv::INTER_LANCZOS4 | cv::WARP_INVERSE_MAP,
                               cv::BORDER_REPLICATE);
                f = aligned;
            }
            cv::Mat p;
            f.convertTo(p, CV_32FC3, level0 / meanLevel(f));
            pyr[k].resize(kLevels + 1);
            for (int l = 0; l < kLevels; ++l) {
                cv::Mat down, up;
                cv::pyrDown(p, down);
                cv::pyrUp(down, up, p.size());
                pyr[k][size_t(l)] = p - up;
                p = down;
            }
            pyr[k][kLevels] = p;
        }
        std::vector<cv::Mat> out(kLevels + 1);
        for (int l = 0; l < kLevels; ++l) {
            cv::Mat best = pyr[0][size_t(l)].clone();
            cv::Mat bestMag(best.size(), CV_32F, cv::Scalar(-1));
            for (size_t k = 0; k < n; ++k) {
                const cv::Mat& L = pyr[k][size_t(l)];
                for (int y = 0; y < L.rows; ++y) {
                    const cv::Vec3f* pl = L.ptr<cv::Vec3f>(y);
                    cv::Vec3f* pb = best.ptr<cv::Vec3f>(y);
                    float* pm = bestMag.ptr<float>(y);
                    for (int x = 0; x < L.cols; ++x) {
                        const float m = std::fabs(pl[x][0]) + std::fabs(pl[x][1]) + std::fabs(pl[x][2]);
                        if (m > pm[x]) {
                            pm[x] = m;
                            pb[x] = pl[x];
                        }
                    }
                }
            }
            out[size_t(l)] = best;
        }
        cv::Mat base = cv::Mat::zeros(pyr[0][kLevels].size(), CV_32FC3);
        for (size_t k = 0; k < n; ++k)
            base += pyr[k][kLevels] / double(n);
        cv::Mat r = base;
        for (int l = kLevels - 1; l >= 0; --l) {
            cv::Mat up;
            cv::pyrUp(r, up, out[size_t(l)].size());
            r = up + out[size_t(l)];
        }
        r.convertTo(fused, CV_8UC3);
        benchmark::DoNotOptimize(fused.data);
    }
    state.counters["psnr"] = synth::psnr(fused, st.truth);
    state.counters["level_pct"] = 100.0 * (meanLevel(fused) / meanLevel(st.frames[0]) - 1.0);
}

// The live worker fed 720x540 frames at 50 fps (paced by the clock, as a camera feeds it) for
// 2 s per iteration: fused_share is the part of the frames fed that it fused, skipped what it
// dropped (and said so).
void BM_EdfWorkerLive(benchmark::State& state)
{
    const synth::Stack& st = movingFor(cv::Size(720, 540), true);
    const int fps = int(state.range(0));
    const int frames = 2 * fps;
    std::vector<std::vector<uint8_t>> buffers;
    for (const cv::Mat& f : st.frames) {
        std::vector<uint8_t> b(size_t(f.total()) * 3);
        std::memcpy(b.data(), f.data, b.size());
        buffers.push_back(std::move(b));
    }
    uint64_t handled = 0, skipped = 0, pushed = 0;
    const double c0 = processCpuMs();
    for (auto _ : state) {
        CEdfProcessor worker(EdfPyramidMax, nullptr, nullptr, nullptr, 0);
        worker.start();
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i) {
            std::this_thread::sleep_until(next);
            next += std::chrono::microseconds(1000000 / fps);
            worker.pushFrame(buffers[size_t(i) % buffers.size()].data(), 720, 540, 8, 0);
        }
        worker.waitHandled(uint64_t(frames) - worker.skippedFrames(), std::chrono::seconds(10));
        handled += worker.handledFrames();
        skipped += worker.skippedFrames();
        pushed += uint64_t(frames);
    }
    // CPU time of the whole process (feeding included) per frame fused.
    state.counters["cpu_ms_per_fused"] = (processCpuMs() - c0) / double(std::max<uint64_t>(handled, 1));
    state.counters["fused_share"] = double(handled) / double(pushed);
    state.counters["skipped"] = double(skipped) / double(state.iterations());
}

// qvfuse on the 8 frames of the moving stack saved as PNG files: reading, fusing and writing,
// the whole program's wall time per iteration.
void BM_QvfuseFiles(benchmark::State& state)
{
#ifdef QVFUSE_PATH
    const cv::Size size = sizeOf(state);
    const synth::Stack& st = movingFor(size, true);
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("qvfuse_bench_" + std::to_string(::getpid()) + "_" + std::to_string(size.width));
    std::filesystem::create_directories(dir);
    std::vector<std::string> args = {QVFUSE_PATH, "-o", (dir / "fused.png").string()};
    for (size_t k = 0; k < st.frames.size(); ++k) {
        cv::Mat bgr;
        cv::cvtColor(st.frames[k], bgr, cv::COLOR_RGB2BGR);
        const std::string p = (dir / ("frame" + std::to_string(k) + ".png")).string();
        cv::imwrite(p, bgr);
        args.push_back(p);
    }
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("qvfuse cannot be started");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("qvfuse failed");
            break;
        }
    }
    cv::Mat out = cv::imread((dir / "fused.png").string(), cv::IMREAD_COLOR);
    if (!out.empty()) {
        cv::cvtColor(out, out, cv::COLOR_BGR2RGB);
        state.counters["psnr"] = synth::psnr(out, st.truth);
    }
    std::filesystem::remove_all(dir);
#else
    state.SkipWithError("built without qvfuse");
#endif
}

// The alignment of one moving-stack frame (frame 5, defocused elsewhere) onto the first one,
// with the error of the shift found (err_px).
void BM_AlignSubpixel(benchmark::State& state)
{
    const synth::Stack& st = movingFor(sizeOf(state), true);
    edf::AlignWork work;
    edf::Alignment a;
    for (auto _ : state) {
        a = edf::Alignment{};
        edf::alignSubpixel(st.frames[5], st.frames[0], a, work);
        benchmark::DoNotOptimize(a);  // the whole record: a double alone can come back damaged
    }
    state.counters["err_px"] = std::hypot(a.x - st.shifts[5].x, a.y - st.shifts[5].y);

}

// Reference: OpenCV's ECC alignment (translation only, 5x5 Gaussian prefilter) of the same grey
// pair, from the same start.
void BM_Ref_OpenCVFindTransformECC(benchmark::State& state)
{
    const synth::Stack& st = movingFor(sizeOf(state), true);
    cv::Mat g1, g2;
    cv::Mat warp;
    for (auto _ : state) {
        cv::cvtColor(st.frames[5], g1, cv::COLOR_RGB2GRAY);
        cv::cvtColor(st.frames[0], g2, cv::COLOR_RGB2GRAY);
        warp = cv::Mat::eye(2, 3, CV_32F);
        try {
            const cv::TermCriteria stop(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 50, 1e-4);
            cv::findTransformECC(g2, g1, warp, cv::MOTION_TRANSLATION, stop, cv::noArray(), 5);
        } catch (const cv::Exception&) {
            state.SkipWithError("ECC did not converge");
            break;
        }
        benchmark::DoNotOptimize(warp.data);
    }
    // warp maps first-frame coordinates into frame 5: (x + tx, y + ty).
    if (!warp.empty())
        state.counters["err_px"] =
            std::hypot(warp.at<float>(0, 2) - st.shifts[5].x, warp.at<float>(1, 2) - st.shifts[5].y);
}

// Reference: OpenCV's phase correlation of the same grey pair at full size (Hanning window).
void BM_Ref_OpenCVPhaseCorrelateMoving(benchmark::State& state)
{
    const synth::Stack& st = movingFor(sizeOf(state), true);
    cv::Mat g1, g2, f1, f2, win;
    cv::createHanningWindow(win, st.truth.size(), CV_32F);
    cv::Point2d p;
    for (auto _ : state) {
        cv::cvtColor(st.frames[5], g1, cv::COLOR_RGB2GRAY);
        cv::cvtColor(st.frames[0], g2, cv::COLOR_RGB2GRAY);
        g1.convertTo(f1, CV_32F);
        g2.convertTo(f2, CV_32F);
        p = cv::phaseCorrelate(f2, f1, win);
        benchmark::DoNotOptimize(p);
    }
    state.counters["err_px"] = std::hypot(p.x - st.shifts[5].x, p.y - st.shifts[5].y);
}

// The warp of a frame by a shift and a scale (arg 2 = 1) or by a shift alone (arg 2 = 0, what
// the engine meets on a focus drive: the plain-filter path).
void BM_WarpOnto(benchmark::State& state)
{
    const synth::Stack& st = movingFor(sizeOf(state), true);
    edf::AlignWork work;
    cv::Mat img;
    const edf::Alignment a{state.range(2) ? 1.004 : 1.0, -1.37, 0.62};
    for (auto _ : state) {
        st.frames[3].copyTo(img);
        edf::warpOnto(img, a, work);
        benchmark::DoNotOptimize(img.data);
    }
}

// Reference for the warp: OpenCV's Lanczos (8 x 8) affine warp of the same move.
void BM_Ref_OpenCVWarpLanczos(benchmark::State& state)
{
    const synth::Stack& st = movingFor(sizeOf(state), true);
    cv::Mat img, out;
    const double k = state.range(2) ? 1.004 : 1.0;
    const cv::Mat m = (cv::Mat_<double>(2, 3) << k, 0, -1.37, 0, k, 0.62);
    for (auto _ : state) {
        st.frames[3].copyTo(img);
        cv::warpAffine(img, out, m, img.size(), cv::INTER_LANCZOS4 | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(out.data);
    }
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

void warpArgs(benchmark::internal::Benchmark* b)
{
    for (int scaled : {0, 1})
        b->Args({640, 480, scaled})->Args({1280, 960, scaled});
    b->ArgNames({"w", "h", "scaled"})->Unit(benchmark::kMillisecond);
}

void movingArgs(benchmark::internal::Benchmark* b)
{
    for (int seed : {4321, 977})
        for (int mode : {0, 2})
            for (int moves : {1, 0}) {
                b->Args({640, 480, mode, moves, seed});
                b->Args({1280, 960, mode, moves, seed});
            }
    b->ArgNames({"w", "h", "mode", "moves", "seed"})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
}

void stepArgs(benchmark::internal::Benchmark* b)
{
    for (int mode : {0, 2})
        b->Args({720, 540, mode});
    b->ArgNames({"w", "h", "mode"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_FuseMoving8)->Apply(movingArgs);
BENCHMARK(BM_Ref_OpenCVFuseMoving8)
    ->Args({640, 480, 4321})
    ->Args({1280, 960, 4321})
    ->Args({640, 480, 977})
    ->Args({1280, 960, 977})
    ->ArgNames({"w", "h", "seed"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK(BM_EngineStep)->Apply(stepArgs);
BENCHMARK(BM_EdfWorkerLive)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_QvfuseFiles)
    ->Args({640, 480})
    ->Args({1280, 960})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK(BM_AlignSubpixel)->Apply(sizes);
BENCHMARK(BM_Ref_OpenCVFindTransformECC)->Apply(sizes);
BENCHMARK(BM_Ref_OpenCVPhaseCorrelateMoving)->Apply(sizes);
BENCHMARK(BM_WarpOnto)->Apply(warpArgs);
BENCHMARK(BM_Ref_OpenCVWarpLanczos)->Apply(warpArgs);
BENCHMARK(BM_PyramidBlender)->Apply(sizes);
BENCHMARK(BM_PyramidBlenderMerge)->Unit(benchmark::kMillisecond);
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
