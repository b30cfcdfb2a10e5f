// The demosaic methods on mosaics made from natural pictures, time and quality side by side:
// ours (bilinear, gradient-based, edge-directed, AHD; one thread, the vector paths as the
// library runs them) beside LibRaw's linear, VNG, PPG and AHD interpolations (through its Bayer
// loader, with white balance, colour conversion and gamma switched off, on one thread) and
// OpenCV's Bayer conversions (bilinear, edge-aware, VNG; one thread), all on the same mosaics in
// the same run (and AHD on its 256-bit and 512-bit paths by name). Each benchmark reports the
// time per frame and the PSNR (counter "psnr", dB) against the picture the mosaic was made from,
// over the frame less an 8-pixel border.
//
// The pictures: every .png / .jpg in $QV_BENCH_PICTURES (default: the folder that
// scripts/bench-pictures.sh fills, build/bench-pictures), tiled at their own resolution over a
// frame of the benchmark's size. Args: (width, height, pattern 0..3 as the kernels number them).
#include <benchmark/benchmark.h>

#include <libraw/libraw.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sdk/kernels/demosaic_ahd_paths.h"
#include "sdk/kernels/demosaic_methods.h"
#include "sdk/kernels/simd_path.h"
#include "bench/qvdemosaic/demosaic_quality.h"

extern "C" void omp_set_num_threads(int);

namespace {

constexpr int kBorder = 8;

const bool kSetUp = [] {
    UseProcessorKernelPaths();
    omp_set_num_threads(1);  // LibRaw's interpolations run on one core too
    cv::setNumThreads(1);
    return true;
}();

std::vector<cv::Mat> loadPictures()
{
    const char* env = std::getenv("QV_BENCH_PICTURES");
    const std::string dir = env && *env ? env : QV_BENCH_PICTURES_DEFAULT;
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > 4 && (n.ends_with(".png") || n.ends_with(".jpg")))
                names.push_back(dir + "/" + n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::vector<cv::Mat> pictures;
    for (const auto& n : names) {
        cv::Mat m = cv::imread(n, cv::IMREAD_COLOR);
        if (!m.empty())
            pictures.push_back(m);
    }
    if (pictures.empty())
        std::fprintf(stderr, "bench_demosaic_methods: no pictures in %s (run scripts/bench-pictures.sh)\n",
                     dir.c_str());
    return pictures;
}

// The truth picture (blue, green, red, rows packed) and its mosaic, per size and pattern.
struct Scene {
    int w = 0, h = 0;
    std::vector<uint8_t> bgr, raw;
};

const Scene* scene(int w, int h, int pattern)
{
    static const std::vector<cv::Mat> pictures = loadPictures();
    static std::map<std::tuple<int, int, int>, std::unique_ptr<Scene>> cache;
    if (pictures.empty())
        return nullptr;
    auto& slot = cache[{w, h, pattern}];
    if (!slot) {
        slot = std::make_unique<Scene>();
        Scene& s = *slot;
        s.w = w;
        s.h = h;
        s.bgr.resize(size_t(w) * h * 3);
        // Tile the pictures at their own resolution, in rows as high as the lowest picture (the
        // others cropped to it), so no part of the frame is left flat.
        int rowHeight = pictures[0].rows;
        for (const cv::Mat& p : pictures)
            rowHeight = std::min(rowHeight, p.rows);
        size_t next = 0;
        for (int y0 = 0; y0 < h; y0 += rowHeight)
            for (int x0 = 0; x0 < w;) {
                const cv::Mat& p = pictures[next++ % pictures.size()];
                const int cw = std::min(p.cols, w - x0), ch = std::min(rowHeight, h - y0);
                for (int y = 0; y < ch; ++y)
                    std::memcpy(&s.bgr[3 * (size_t(y0 + y) * w + x0)], p.ptr<uint8_t>(y), 3 * size_t(cw));
                x0 += cw;
            }
        s.raw.resize(size_t(w) * h);
        qvdemosaic::Mosaic(s.bgr.data(), w, h, pattern, s.raw.data());
    }
    return slot.get();
}

double psnr(const Scene& s, const uint8_t* bgrOut, size_t stride, int spp)
{
    return qvdemosaic::Psnr(s.bgr.data(), bgrOut, s.w, s.h, stride, spp, kBorder, 255.0);
}

void Sizes(benchmark::internal::Benchmark* b)
{
    for (int pattern = 0; pattern < 4; ++pattern) {
        b->Args({720, 540, pattern});
        b->Args({4000, 3000, pattern});
    }
    b->Unit(benchmark::kMillisecond);
    b->MinTime(0.5);
}

// One of our kernels on a scene of the benchmark's size and pattern: `run` demosaics the scene's
// mosaic into the 8-bit blue-green-red output (3 samples a pixel) with the AHD work buffers.
template <typename Run>
void timeOurs(benchmark::State& state, Run run)
{
    const Scene* s = scene(int(state.range(0)), int(state.range(1)), int(state.range(2)));
    if (!s) {
        state.SkipWithError("no pictures");
        return;
    }
    uint8_t table[4][2][2];
    BuildBayerChannels(true, table);
    const size_t stride = DemosaicStride8(s->w, 3);
    std::vector<uint8_t> out(stride * s->h);
    DemosaicAhdWork work;
    for (auto _ : state)
        run(work, int(state.range(2)), table, *s, out.data());
    state.counters["psnr"] = psnr(*s, out.data(), stride, 3);
}

// Ours: method 0 bilinear, 1 gradient-based, 2 edge-directed, 3 AHD.
void BM_Ours(benchmark::State& state, int method)
{
    timeOurs(state, [method](DemosaicAhdWork& work, int pattern, const uint8_t(&table)[4][2][2], const Scene& s,
                             uint8_t* out) {
        Demosaic(method, &work, pattern, table, s.w, s.h, s.raw.data(), out, 8, 3, true, true);
    });
}
BENCHMARK_CAPTURE(BM_Ours, bilinear, 0)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Ours, gradient, 1)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Ours, edge, 2)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Ours, ahd, 3)->Apply(Sizes);

// AHD on a named vector path (the 256-bit form beside the 512-bit one that the library chooses
// where the processor has it), for their ratio in one run; skipped where the processor lacks it.
void BM_AhdOnPath(benchmark::State& state, SimdPath path)
{
    if (!AhdFormAvailable(path)) {
        state.SkipWithError("path not available");
        return;
    }
    timeOurs(state, [path](DemosaicAhdWork& work, int pattern, const uint8_t(&table)[4][2][2], const Scene& s,
                           uint8_t* out) {
        DemosaicAhdOnPath8(path, work, pattern, table, s.w, s.h, s.raw.data(), out, 8, 3, true, true);
    });
}
BENCHMARK_CAPTURE(BM_AhdOnPath, avx2, SimdPath::Avx2)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_AhdOnPath, avx512, SimdPath::Avx512)->Apply(Sizes);

// A copy of the output frame (3 bytes a pixel) with memcpy, in the same run: the yardstick for
// the methods' times (their ratio to it holds better than single times on a loaded machine).
void BM_MemcpyOutput(benchmark::State& state)
{
    const size_t bytes = DemosaicStride8(int(state.range(0)), 3) * size_t(state.range(1));
    std::vector<uint8_t> a(bytes, 1), b(bytes);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
    }
}
BENCHMARK(BM_MemcpyOutput)->Apply(Sizes);

// LibRaw: quality 0 linear, 1 VNG, 2 PPG, 3 AHD. Each frame is loaded from the mosaic as 16-bit
// samples (v x 257, so its 16-bit maximum stands for 255 and its 8-bit output gives v back),
// processed and converted to an 8-bit picture; the time covers all three (the load and the
// conversion are small beside the interpolations). Its maximum is not adjusted to the frame's
// data, so nothing is brightened.
void BM_LibRaw(benchmark::State& state, int quality)
{
    const Scene* s = scene(int(state.range(0)), int(state.range(1)), int(state.range(2)));
    if (!s) {
        state.SkipWithError("no pictures");
        return;
    }
    static const unsigned char kPatterns[4] = {LIBRAW_OPENBAYER_GRBG, LIBRAW_OPENBAYER_RGGB, LIBRAW_OPENBAYER_BGGR,
                                               LIBRAW_OPENBAYER_GBRG};
    std::vector<uint16_t> raw16(s->raw.size());
    for (size_t i = 0; i < raw16.size(); ++i)
        raw16[i] = uint16_t(s->raw[i] * 257u);
    auto proc = std::make_unique<LibRaw>();
    std::vector<uint8_t> out(size_t(s->w) * s->h * 3);
    for (auto _ : state) {
        proc->recycle();
        if (proc->open_bayer(reinterpret_cast<unsigned char*>(raw16.data()), unsigned(raw16.size() * 2),
                             ushort(s->w), ushort(s->h), 0, 0, 0, 0, 0, kPatterns[state.range(2)], 0, 0, 0) !=
            LIBRAW_SUCCESS) {
            state.SkipWithError("open_bayer failed");
            return;
        }
        auto& p = proc->imgdata.params;
        p.user_qual = quality;
        p.output_color = 0;  // raw colour: no conversion
        p.gamm[0] = p.gamm[1] = 1.0;
        p.no_auto_bright = 1;
        p.use_camera_wb = p.use_auto_wb = 0;
        for (float& m : p.user_mul)
            m = 1.0f;
        p.output_bps = 8;
        p.adjust_maximum_thr = 0.0f;
        p.user_flip = 0;
        if (proc->unpack() != LIBRAW_SUCCESS || proc->dcraw_process() != LIBRAW_SUCCESS) {
            state.SkipWithError("LibRaw processing failed");
            return;
        }
        int err = 0;
        libraw_processed_image_t* img = proc->dcraw_make_mem_image(&err);
        if (!img || img->width != s->w || img->height != s->h || img->colors != 3 || img->bits != 8) {
            LibRaw::dcraw_clear_mem(img);
            state.SkipWithError("unexpected LibRaw picture");
            return;
        }
        // Red, green, blue -> blue, green, red.
        for (size_t i = 0; i < size_t(s->w) * s->h; ++i) {
            out[3 * i] = img->data[3 * i + 2];
            out[3 * i + 1] = img->data[3 * i + 1];
            out[3 * i + 2] = img->data[3 * i];
        }
        LibRaw::dcraw_clear_mem(img);
    }
    state.counters["psnr"] = psnr(*s, out.data(), size_t(s->w) * 3, 3);
}
BENCHMARK_CAPTURE(BM_LibRaw, linear, 0)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_LibRaw, vng, 1)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_LibRaw, ppg, 2)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_LibRaw, ahd, 3)->Apply(Sizes);

// OpenCV's Bayer code for a pattern: found once, as the bilinear code whose result is closest to
// the picture (its names count the pattern from the second row and column).
int openCvCode(int pattern, const Scene& s)
{
    static std::map<int, int> found;
    if (auto it = found.find(pattern); it != found.end())
        return it->second;
    const int codes[4] = {cv::COLOR_BayerBG2BGR, cv::COLOR_BayerGB2BGR, cv::COLOR_BayerRG2BGR, cv::COLOR_BayerGR2BGR};
    const cv::Mat raw(s.h, s.w, CV_8UC1, const_cast<uint8_t*>(s.raw.data()));
    int best = codes[0];
    double bestPsnr = -1;
    for (int c : codes) {
        cv::Mat out;
        cv::cvtColor(raw, out, c);
        const double q = psnr(s, out.data, out.step, 3);
        if (q > bestPsnr) {
            bestPsnr = q;
            best = c;
        }
    }
    return found[pattern] = best;
}

// kind 0 bilinear, 1 edge-aware, 2 VNG. OpenCV 4.6's VNG output is off by a row: its PSNR is
// taken with the output moved by the best of the one-pixel moves (counters "vng_dx", "vng_dy").
void BM_OpenCv(benchmark::State& state, int kind)
{
    const Scene* s = scene(int(state.range(0)), int(state.range(1)), int(state.range(2)));
    if (!s) {
        state.SkipWithError("no pictures");
        return;
    }
    const int base = openCvCode(int(state.range(2)), *s);
    const int code = kind == 0 ? base : base + (kind == 1 ? cv::COLOR_BayerBG2BGR_EA - cv::COLOR_BayerBG2BGR
                                                           : cv::COLOR_BayerBG2BGR_VNG - cv::COLOR_BayerBG2BGR);
    const cv::Mat raw(s->h, s->w, CV_8UC1, const_cast<uint8_t*>(s->raw.data()));
    cv::Mat out;
    for (auto _ : state)
        cv::demosaicing(raw, out, code);
    if (kind == 2) {
        // Red and blue of the VNG output against the bilinear code's: counter "vng_swapped".
        cv::Mat ref;
        cv::demosaicing(raw, ref, base);
        cv::Mat swapped;
        cv::cvtColor(out, swapped, cv::COLOR_BGR2RGB);
        const double same = cv::norm(out, ref, cv::NORM_L1), other = cv::norm(swapped, ref, cv::NORM_L1);
        state.counters["vng_swapped"] = other < same;
        if (other < same)
            out = swapped;
    }
    if (kind != 2) {
        state.counters["psnr"] = psnr(*s, out.data, out.step, 3);
        return;
    }
    double best = -1;
    Scene moved = *s;
    for (int dy : {-1, 0, 1})
        for (int dx : {-1, 0, 1}) {
            // Output pixel (x + dx, y + dy) against picture pixel (x, y).
            for (int y = 0; y < s->h; ++y) {
                const uint8_t* src = out.ptr<uint8_t>(std::clamp(y + dy, 0, s->h - 1));
                for (int x = 0; x < s->w; ++x)
                    std::memcpy(&moved.bgr[3 * (size_t(y) * s->w + x)], src + 3 * std::clamp(x + dx, 0, s->w - 1), 3);
            }
            const double q = psnr(*s, moved.bgr.data(), size_t(s->w) * 3, 3);
            if (q > best) {
                best = q;
                state.counters["vng_dx"] = dx;
                state.counters["vng_dy"] = dy;
            }
        }
    state.counters["psnr"] = best;
}
BENCHMARK_CAPTURE(BM_OpenCv, bilinear, 0)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_OpenCv, edge_aware, 1)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_OpenCv, vng, 2)->Apply(Sizes);

}  // namespace
