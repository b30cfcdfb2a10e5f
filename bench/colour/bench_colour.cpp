// The 8-bit colour road on synthetic raw frames, beside the OpenCV chain a user would write for the
// same result: cvtColor(Bayer..2BGR), transform with the 3 x 3 matrix and the white-balance gains
// folded in, LUT for the tone curve or gamma, flip(..., 0) for the bottom-up rows.
//
// `bench_colour --compare` measures both sides in one process on one thread, alternating them so
// that the machine's load falls on both alike (the fastest of nine rounds each), and prints one
// line per road and frame size:
// ROAD WIDTHxHEIGHT OURS_MS OPENCV_MS RATIO, for the 8-bit roads and for the 16-bit road
// (`raw12`: a 12-bit frame to 8-bit output against cvtColor + transform + convertTo + flip in 16
// bits), then the memcpy floor. At 4000 x 3000 each 8-bit road alone (without the restore of its
// raw frame) is also timed against a memcpy of the output frame, in rounds of their own. Road
// names after it (`--compare default curve`) run those roads alone. Where the processor has the
// wide table lookups, the tone roads are also timed with the tone table looked up in the matrix's
// registers (`curve-registers`, `gamma120-registers`), the form they replace, in the same run.
// The 12-bit roads to 8-bit output (`raw12`, `raw12gamma120`, `raw12curve`) have memcpy lines of
// their own, each beside the same road writing the whole 16-bit frame first (`-whole`).
// Without it, the Google Benchmark cases: the whole road on one core and with band workers, the
// colour stage alone and the negative, each beside a memcpy of the output size. The demosaic alone
// is in bench/kernels. `bench_colour --loop ROAD N` runs one road alone at 4000 x 3000 for N frames
// and nothing else, for a profiler (`perf record`).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "sdk/device/model.h"
#include "sdk/kernels/kernels.h"
#include "sdk/kernels/pixel_ops.h"
#include "sdk/kernels/simd_path.h"
#include "sdk/kernels/table_wide.h"
#include "sdk/pipeline/pipeline.h"
#include "sdk/pipeline/pl_colour.h"
#include "sdk/pipeline/pl_stages.h"

namespace {

struct Size {
    int w, h;
};
constexpr Size kSizes[] = {{720, 540}, {1920, 1080}, {4000, 3000}};

// The kernels take the path the library's start-up would choose on this processor.
void detectCpu()
{
    static const bool done = [] {
        UseProcessorKernelPaths();
        return true;
    }();
    (void)done;
}

std::vector<uint8_t> makeRaw(int w, int h)
{
    std::vector<uint8_t> v(static_cast<size_t>(w) * h);
    uint32_t s = 7;
    for (size_t i = 0; i < v.size(); ++i) {
        s = s * 1664525u + 1013904223u;
        const size_t x = i % w, y = i / w;
        v[i] = static_cast<uint8_t>((x / 4 + y / 3 + (s >> 28)) & 0xFF);
    }
    return v;
}

// The roads of the comparison: the default settings, the fixed tone-mapping curve, gamma 120.
enum class Road { Default, Curve, Gamma120 };
const char* roadName(Road r) { return r == Road::Default ? "default" : r == Road::Curve ? "curve" : "gamma120"; }

// A sensor's correction matrix and white-balance gains (red, green, blue; 256 = 1).
constexpr double kMatrix[9] = {1.31564, -0.277401, -0.038238, -0.296382, 1.467374,
                               -0.170992, 0.130156, -0.688233, 1.558077};
constexpr uint32_t kWbGains[3] = {455, 256, 480};

struct Pipeline {
    ModelRecord model{};
    PlExpoLimits limits{1, 1000000, 1000};
    PlContext* c = nullptr;
    Pipeline(const Size& sz, uint32_t processors, Road road = Road::Default)
    {
        model.name = u"Bench";
        model.curve = road == Road::Curve ? 1 : 0;
        PlCreateParams p{};
        p.model = &model;
        p.outWidth = p.frameWidth = sz.w;
        p.outHeight = p.frameHeight = sz.h;
        p.bgr = 1;
        p.multiThread = 1;
        p.bayerPattern = 1;  // R G / G B, OpenCV's "BG"
        p.expoLimits = &limits;
        p.initWbGain[0] = p.initWbGain[1] = p.initWbGain[2] = 256;
        std::memcpy(p.colorMatrix, kMatrix, sizeof kMatrix);
        c = PL_New(&p);
        c->simdEnabled = 1;  // as the library's start-up allows it
        PL_StartWith(c, processors);
        for (int k = 0; k < 3; ++k)
            c->wbGain[k] = kWbGains[k];
        c->settings.plFlags &= ~(PLF_TONEMAP1 | PLF_TONEMAP2);
        if (road == Road::Curve)
            c->settings.plFlags |= PLF_TONEMAP1;
        if (road == Road::Gamma120)
            c->settings.gamma = 120;
        PL_UpdateWbGain8(c);
        PL_RebuildTones(c);
    }
    ~Pipeline() { PL_Delete(c); }
};

void BM_ColourPipeline8(benchmark::State& state)
{
    detectCpu();
    const Size sz = kSizes[state.range(0)];
    const uint32_t processors = static_cast<uint32_t>(state.range(1));
    const Road road = static_cast<Road>(state.range(2));
    Pipeline pl(sz, processors, road);
    const auto source = makeRaw(sz.w, sz.h);
    std::vector<uint8_t> raw(source.size());
    std::vector<uint8_t> out(PL_Stride8(sz.w, 3) * sz.h);
    for (auto _ : state) {
        // The raw stages work in place: the frame is restored outside the timing, so that the
        // figure is the road alone (the comparison of --compare restores it inside, on both sides).
        state.PauseTiming();
        std::memcpy(raw.data(), source.data(), raw.size());
        state.ResumeTiming();
        PL_ProcessVideo8(pl.c, raw.data(), out.data(), nullptr, 1, false);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
    state.SetLabel(std::string(roadName(road)) + " " + std::to_string(sz.w) + "x" + std::to_string(sz.h) +
                   " workers=" + std::to_string(PL_WorkersFor(processors)));
}

// The colour stage (matrix products) alone on a demosaiced frame, restored before each pass
// (the copy is included: compare with BM_MemcpyOutput).
void BM_ColourStageOnly(benchmark::State& state)
{
    detectCpu();
    const Size sz = kSizes[state.range(0)];
    Pipeline pl(sz, 1);
    std::vector<uint8_t> source(PL_Stride8(sz.w, 3) * sz.h), frame(source.size());
    const auto raw = makeRaw(sz.w, sz.h);
    Demosaic(DEMOSAIC_BILINEAR, nullptr, 1, pl.c->bayerChannels, sz.w, sz.h, raw.data(), source.data(), 8, 3, false,
             true);
    PL_TakeFrameSettings(pl.c);
    plstage::PinFrameTables(pl.c);
    for (auto _ : state) {
        std::memcpy(frame.data(), source.data(), frame.size());
        plstage::ColourStage<uint8_t>(pl.c, frame.data(), sz.w, sz.h, false);
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
}

void BM_MemcpyOutput(benchmark::State& state)
{
    const Size sz = kSizes[state.range(0)];
    const size_t n = PL_Stride8(sz.w, 3) * sz.h;
    std::vector<uint8_t> a(n, 1), b(n);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), n);
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

// The negative of the output frame: vector kernel against the plain loop.
void BM_Negative8(benchmark::State& state)
{
    detectCpu();
    const Size sz = kSizes[state.range(0)];
    const SimdPath path = state.range(1) ? ChosenKernelPath() : SimdPath::Plain;
    std::vector<uint8_t> f(PL_Stride8(sz.w, 3) * sz.h, 7);
    for (auto _ : state) {
        SimdInvert8(f.data(), sz.w, sz.h, 3, path);
        benchmark::DoNotOptimize(f.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.size()));
    state.SetLabel(state.range(1) ? "vector" : "plain");
}

// ---- The side-by-side comparison ----

// The OpenCV chain of a road on one raw frame; its buffers are made once.
struct OpenCvChain {
    cv::Mat bgr, mixed, toned, out;
    cv::Mat matrix;  // 3 x 3 in blue-green-red order with the gains folded in
    cv::Mat lut;     // the tone table of the road (empty: none)
    OpenCvChain(const Size& sz, Road road, const uint8_t* tone)
        : bgr(sz.h, sz.w, CV_8UC3), mixed(sz.h, sz.w, CV_8UC3), toned(sz.h, sz.w, CV_8UC3), out(sz.h, sz.w, CV_8UC3),
          matrix(3, 3, CV_32F)
    {
        // Row o, column i in red-green-blue order -> blue-green-red order, gain of the input colour.
        for (int o = 0; o < 3; ++o)
            for (int i = 0; i < 3; ++i)
                matrix.at<float>(2 - o, 2 - i) = static_cast<float>(kMatrix[3 * o + i] * kWbGains[i] / 256.0);
        if (road != Road::Default)
            lut = cv::Mat(1, 256, CV_8U, const_cast<uint8_t*>(tone)).clone();
    }
    void run(cv::Mat& raw)
    {
        cv::cvtColor(raw, bgr, cv::COLOR_BayerBG2BGR);
        cv::transform(bgr, mixed, matrix);
        if (!lut.empty()) {
            cv::LUT(mixed, lut, toned);
            cv::flip(toned, out, 0);
        } else {
            cv::flip(mixed, out, 0);
        }
    }
};

// Milliseconds a call of fn takes, averaged over `calls` calls.
template <typename Fn>
double msPerCall(Fn&& fn, int calls)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i)
        fn();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / calls;
}

// The fastest of nine alternating rounds of about 20 ms of each of two calls, in ms a call: the
// rounds the other processes disturbed least, the machine's load falling on both alike.
template <typename A, typename B>
std::pair<double, double> fastestRounds(A&& a, B&& b)
{
    a();
    b();
    const int callsA = std::max(1, static_cast<int>(20.0 / std::max(msPerCall(a, 1), 0.01)));
    const int callsB = std::max(1, static_cast<int>(20.0 / std::max(msPerCall(b, 1), 0.01)));
    double ta = 1e30, tb = 1e30;
    for (int r = 0; r < 9; ++r) {
        ta = std::min(ta, msPerCall(a, callsA));
        tb = std::min(tb, msPerCall(b, callsB));
    }
    return {ta, tb};
}

// Both sides of a road and size: `ROAD WIDTHxHEIGHT OURS_MS OPENCV_MS RATIO`.
template <typename Ours, typename Theirs>
void compareLine(const char* road, const Size& sz, Ours&& ours, Theirs&& theirs)
{
    const auto [a, b] = fastestRounds(ours, theirs);
    std::printf("%s %dx%d %.3f %.3f %.2f\n", road, sz.w, sz.h, a, b, a / b);
    std::fflush(stdout);
}

// The road alone (its raw frame not restored: the raw stages then work on their own output,
// which takes the same time) against a memcpy of the output frame:
// `ROAD WIDTHxHEIGHT memcpy ROAD_MS MEMCPY_MS TIMES`.
template <typename Road, typename Floor>
void floorLine(const char* road, const Size& sz, Road&& alone, Floor&& floor)
{
    const auto [a, f] = fastestRounds(alone, floor);
    std::printf("%s %dx%d memcpy %.3f %.3f %.2f\n", road, sz.w, sz.h, a, f, a / f);
    std::fflush(stdout);
}

// The 16-bit road: a 12-bit raw frame through the 16-bit driver to 8-bit output, with the same
// matrix and gains.
struct Pipeline16 {
    ModelRecord model{};
    PlExpoLimits limits{1, 1000000, 1000};
    PlContext* c = nullptr;
    // outputFormat 0: 24-bit output; 1: 48-bit output (three 16-bit samples a pixel).
    // gamma: the tone set's gamma (100: the default, no tone table).
    // curve: the fixed tone-mapping curve on.
    explicit Pipeline16(const Size& sz, uint32_t outputFormat = 0, int32_t gamma = 100, bool curve = false)
    {
        static const uint8_t depth[12] = {0, 0, 1};
        model.name = u"Bench";
        model.flag = FLAG_RAW12;
        model.curve = curve ? 1 : 0;
        PlCreateParams p{};
        p.model = &model;
        p.outWidth = p.frameWidth = sz.w;
        p.outHeight = p.frameHeight = sz.h;
        p.bgr = 1;
        p.bayerPattern = 1;
        p.pixelFormat = 2;
        p.bitDepth = depth;
        p.expoLimits = &limits;
        p.outputFormat = outputFormat;
        p.initWbGain[0] = p.initWbGain[1] = p.initWbGain[2] = 256;
        std::memcpy(p.colorMatrix, kMatrix, sizeof kMatrix);
        c = PL_New16(&p);
        c->simdEnabled = 1;
        PL_StartWith(c, 1);
        for (int k = 0; k < 3; ++k)
            c->wbGain[k] = kWbGains[k];
        c->settings.plFlags &= ~(PLF_TONEMAP1 | PLF_TONEMAP2);
        if (curve)
            c->settings.plFlags |= PLF_TONEMAP1;
        c->settings.gamma = gamma;
        PL_UpdateWbGain16(c);
        PL_RebuildTones(c);
    }
    ~Pipeline16() { PL_Delete(c); }
};

// `roads`: the names of the roads to run (all when none is given), then the memcpy floor.
int runCompare(char** roads, int roadCount)
{
    auto wanted = [&](const char* name) {
        if (roadCount == 0)
            return true;
        for (int i = 0; i < roadCount; ++i)
            if (std::strcmp(roads[i], name) == 0)
                return true;
        return false;
    };
    detectCpu();
    cv::setNumThreads(1);
    for (Road road : {Road::Default, Road::Curve, Road::Gamma120})
        for (const Size& sz : kSizes) {
            if (!wanted(roadName(road)))
                continue;
            Pipeline pl(sz, 1, road);  // one processor: no band workers, the caller's thread only
            const auto source = makeRaw(sz.w, sz.h);
            std::vector<uint8_t> raw(source.size()), out(PL_Stride8(sz.w, 3) * sz.h);
            // The OpenCV chain's tone table is the road's own: the pipeline's tone set (gamma)
            // or its tone-mapping curve.
            std::vector<uint8_t> tone(256);
            const uint8_t* curve = static_cast<const uint8_t*>(PL_ToneMapTable(pl.c, 8));
            plstage::PinFrameTables(pl.c);
            for (int i = 0; i < 256; ++i)
                tone[i] = curve ? curve[i] : PL_ColourStateOf(pl.c)->frameTones->tone8[i];
            OpenCvChain chain(sz, road, tone.data());
            std::vector<uint8_t> cvRaw(source.size());
            cv::Mat cvIn(sz.h, sz.w, CV_8UC1, cvRaw.data());
            // Both sides restore their raw frame first (our raw stages work in place).
            compareLine(
                roadName(road), sz,
                [&] {
                    std::memcpy(raw.data(), source.data(), raw.size());
                    PL_ProcessVideo8(pl.c, raw.data(), out.data(), nullptr, 1, false);
                },
                [&] {
                    std::memcpy(cvRaw.data(), source.data(), cvRaw.size());
                    chain.run(cvIn);
                });
            if (sz.w == kSizes[2].w) {
                std::vector<uint8_t> copy(out.size(), 1);
                floorLine(
                    roadName(road), sz, [&] { PL_ProcessVideo8(pl.c, raw.data(), out.data(), nullptr, 1, false); },
                    [&] { std::memcpy(out.data(), copy.data(), copy.size()); });
                // The same road with the tone table looked up in the matrix's registers (the
                // form the wide lookups replace), where the processor has the wide lookups.
                if (road != Road::Default && WideTableLookups()) {
                    UseWideTableLookups(false);
                    const std::string name = std::string(roadName(road)) + "-registers";
                    floorLine(
                        name.c_str(), sz,
                        [&] { PL_ProcessVideo8(pl.c, raw.data(), out.data(), nullptr, 1, false); },
                        [&] { std::memcpy(out.data(), copy.data(), copy.size()); });
                    UseWideTableLookups(true);
                }
            }
        }
    // The 16-bit road against OpenCV's 16-bit chain: cvtColor, transform, convertTo to 8 bits, flip.
    for (const Size& sz : kSizes) {
        if (!wanted("raw12"))
            break;
        Pipeline16 pl(sz);
        const auto bytes = makeRaw(sz.w, sz.h);
        std::vector<uint16_t> source(bytes.size()), raw(bytes.size()), cvRaw(bytes.size());
        for (size_t i = 0; i < source.size(); ++i)
            source[i] = static_cast<uint16_t>(bytes[i] * 16 + (i & 15));
        std::vector<uint8_t> out(PL_Stride8(sz.w, 3) * sz.h);
        OpenCvChain chain(sz, Road::Default, nullptr);
        cv::Mat cvIn(sz.h, sz.w, CV_16UC1, cvRaw.data()), bgr16, mixed16, eight(sz.h, sz.w, CV_8UC3), flipped;
        compareLine(
            "raw12", sz,
            [&] {
                std::memcpy(raw.data(), source.data(), raw.size() * 2);
                PL_ProcessVideo16(pl.c, raw.data(), out.data(), nullptr, nullptr, 1, false);
            },
            [&] {
                std::memcpy(cvRaw.data(), source.data(), cvRaw.size() * 2);
                cv::cvtColor(cvIn, bgr16, cv::COLOR_BayerBG2BGR);
                cv::transform(bgr16, mixed16, chain.matrix);
                mixed16.convertTo(eight, CV_8U, 1.0 / 16);
                cv::flip(eight, flipped, 0);
            });
    }
    // The 12-bit roads to 8-bit output alone, default, gamma 120 and the tone-mapping curve, against
    // a memcpy of the output frame at the largest size (the raw frame not restored, as for the
    // 8-bit roads). The `-whole` lines: the same road with the 16-bit frame asked for too, so that
    // the driver writes the whole 16-bit frame and shifts it to 8 bits after (the form the 8-bit
    // output alone no longer takes), in the same run.
    struct Road12 {
        const char* name;
        int32_t gamma;
        bool curve;
    };
    for (const Road12 r : {Road12{"raw12", 100, false}, Road12{"raw12gamma120", 120, false},
                           Road12{"raw12curve", 100, true}}) {
        if (!wanted(r.name))
            continue;
        const Size& sz = kSizes[2];
        Pipeline16 pl(sz, 0, r.gamma, r.curve);
        const auto bytes = makeRaw(sz.w, sz.h);
        std::vector<uint16_t> raw(bytes.size());
        for (size_t i = 0; i < raw.size(); ++i)
            raw[i] = static_cast<uint16_t>(bytes[i] * 16 + (i & 15));
        std::vector<uint8_t> out(PL_Stride8(sz.w, 3) * sz.h), copy(out.size(), 1);
        floorLine(
            r.name, sz, [&] { PL_ProcessVideo16(pl.c, raw.data(), out.data(), nullptr, nullptr, 1, false); },
            [&] { std::memcpy(out.data(), copy.data(), copy.size()); });
        std::vector<uint16_t> whole(PL_Stride16(sz.w, 3) * sz.h);
        const std::string name = std::string(r.name) + "-whole";
        floorLine(
            name.c_str(), sz,
            [&] { PL_ProcessVideo16(pl.c, raw.data(), out.data(), whole.data(), nullptr, 1, false); },
            [&] { std::memcpy(out.data(), copy.data(), copy.size()); });
    }
    // The 16-bit road to 16-bit output (three 12-bit samples a pixel in 16 bits) against OpenCV's
    // 16-bit chain without the conversion to 8 bits: cvtColor, transform, flip.
    for (const Size& sz : kSizes) {
        if (!wanted("raw12to16"))
            break;
        Pipeline16 pl(sz, 1);
        const auto bytes = makeRaw(sz.w, sz.h);
        std::vector<uint16_t> source(bytes.size()), raw(bytes.size()), cvRaw(bytes.size());
        for (size_t i = 0; i < source.size(); ++i)
            source[i] = static_cast<uint16_t>(bytes[i] * 16 + (i & 15));
        std::vector<uint16_t> out(PL_Stride16(sz.w, 3) * sz.h);
        OpenCvChain chain(sz, Road::Default, nullptr);
        cv::Mat cvIn(sz.h, sz.w, CV_16UC1, cvRaw.data()), bgr16, mixed16, flipped;
        compareLine(
            "raw12to16", sz,
            [&] {
                std::memcpy(raw.data(), source.data(), raw.size() * 2);
                PL_ProcessVideo16(pl.c, raw.data(), nullptr, out.data(), nullptr, 1, false);
            },
            [&] {
                std::memcpy(cvRaw.data(), source.data(), cvRaw.size() * 2);
                cv::cvtColor(cvIn, bgr16, cv::COLOR_BayerBG2BGR);
                cv::transform(bgr16, mixed16, chain.matrix);
                cv::flip(mixed16, flipped, 0);
            });
    }
    // The floor: a memcpy of the output frame at the largest size.
    const Size& big = kSizes[2];
    std::vector<uint8_t> x(PL_Stride8(big.w, 3) * big.h, 1), y(x.size());
    double m = 1e30;
    for (int r = 0; r < 9; ++r)
        m = std::min(m, msPerCall([&] { std::memcpy(y.data(), x.data(), x.size()); }, 10));
    std::printf("memcpy %dx%d %.3f\n", big.w, big.h, m);
    return 0;
}

// `--loop ROAD N`: one road alone at 4000 x 3000, N frames and nothing else (for a profiler).
int runLoop(const char* road, int frames)
{
    detectCpu();
    const Size& sz = kSizes[2];
    const auto bytes = makeRaw(sz.w, sz.h);
    std::vector<uint8_t> out(PL_Stride8(sz.w, 3) * sz.h);
    for (Road r : {Road::Default, Road::Curve, Road::Gamma120})
        if (std::strcmp(road, roadName(r)) == 0) {
            Pipeline pl(sz, 1, r);
            std::vector<uint8_t> raw(bytes);
            for (int i = 0; i < frames; ++i)
                PL_ProcessVideo8(pl.c, raw.data(), out.data(), nullptr, 1, false);
            return 0;
        }
    const int32_t gamma = std::strcmp(road, "raw12gamma120") == 0 ? 120 : 100;
    const bool curve = std::strcmp(road, "raw12curve") == 0;
    if (gamma == 100 && !curve && std::strcmp(road, "raw12") != 0)
        return 2;
    Pipeline16 pl(sz, 0, gamma, curve);
    std::vector<uint16_t> raw(bytes.size());
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<uint16_t>(bytes[i] * 16 + (i & 15));
    for (int i = 0; i < frames; ++i)
        PL_ProcessVideo16(pl.c, raw.data(), out.data(), nullptr, nullptr, 1, false);
    return 0;
}

}  // namespace

BENCHMARK(BM_ColourPipeline8)
    ->ArgsProduct({{0, 1, 2}, {1, 4, 8}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ColourStageOnly)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyOutput)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Negative8)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--compare") == 0)
            return runCompare(argv + i + 1, argc - i - 1);
    if (argc == 4 && std::strcmp(argv[1], "--loop") == 0)
        return runLoop(argv[2], std::atoi(argv[3]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
