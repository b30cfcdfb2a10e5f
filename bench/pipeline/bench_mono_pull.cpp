// The pull road of a monochrome camera, without the camera: a mono raw frame through the mono
// driver into the stored output format (24-bit or 48-bit colour), then the pull's conversion to
// the pulled depth (8-bit grey: the first sample of each pixel, `Rgb24ToGrey8`; 16-bit grey: the
// first sample of each pixel), beside the grey road (the driver storing the frame grey, one
// sample a pixel, and the pull copying its rows) and a memcpy of the pulled frame.
//
// `bench_mono_pull` prints, for each size and depth, in alternating rounds of one process (the
// fastest of nine rounds of about 20 ms each, the machine's load falling on all alike):
// DEPTH WIDTHxHEIGHT DRIVER_MS PULL_MS ROAD_MS PLAIN_ROAD_MS GREY_ROAD_MS MEMCPY_MS ROAD_IN_MEMCPYS
//   PLAIN_IN_MEMCPYS GREY_IN_MEMCPYS
// where the driver is PL_ProcessMono8/16 alone, the pull the conversion alone, the road both, the
// plain road the same with the context's vector permission off (the widening's plain loop), and
// the grey road the driver storing grey plus the row copies of the pull.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "sdk/device/model.h"
#include "sdk/kernels/pixel_convert.h"
#include "sdk/kernels/simd_path.h"
#include "sdk/pipeline/pipeline.h"

namespace {

struct Size {
    int w, h;
};
constexpr Size kSizes[] = {{1920, 1080}, {2448, 2048}, {4000, 3000}};

double msPerCall(const std::function<void()>& fn, int calls)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i)
        fn();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / calls;
}

// The fastest of nine alternating rounds of each of six calls (driver, pull, road, plain road,
// grey road, memcpy), in ms a call, printed as one line.
void line(int bits, const Size& sz, const std::function<void()> (&fns)[6])
{
    int calls[6];
    double best[6];
    for (int i = 0; i < 6; ++i) {
        fns[i]();
        calls[i] = std::max(1, static_cast<int>(20.0 / std::max(msPerCall(fns[i], 1), 0.01)));
        best[i] = 1e30;
    }
    for (int r = 0; r < 9; ++r)
        for (int i = 0; i < 6; ++i)
            best[i] = std::min(best[i], msPerCall(fns[i], calls[i]));
    std::printf("%d %dx%d %.3f %.3f %.3f %.3f %.3f %.3f %.2f %.2f %.2f\n", bits, sz.w, sz.h, best[0], best[1], best[2],
                best[3], best[4], best[5], best[2] / best[5], best[3] / best[5], best[4] / best[5]);
    std::fflush(stdout);
}

struct MonoPipeline {
    ModelRecord model{};
    PlExpoLimits limits{1, 1000000, 1000};
    PlContext* c = nullptr;
    MonoPipeline(const Size& sz, int bits)
    {
        static const uint8_t depth12[12] = {0, 0, 1};
        model.name = u"Bench mono";
        model.flag = FLAG_MONO | (bits == 8 ? 0 : FLAG_RAW12);
        PlCreateParams p{};
        p.model = &model;
        p.outWidth = p.frameWidth = sz.w;
        p.outHeight = p.frameHeight = sz.h;
        p.bgr = 1;
        p.expoLimits = &limits;
        p.outputFormat = bits == 8 ? 0 : 1;  // 24-bit, 48-bit colour
        if (bits != 8) {
            p.pixelFormat = 2;
            p.bitDepth = depth12;
        }
        for (int i = 0; i < 9; ++i)
            p.colorMatrix[i] = (i % 4 == 0) ? 1.0 : 0.0;
        for (uint32_t& g : p.initWbGain)
            g = 256;
        c = bits == 8 ? PL_New(&p) : PL_New16(&p);
        c->simdEnabled = 1;
    }
    ~MonoPipeline() { PL_Delete(c); }
};

// A frame of texture: a ramp with some noise.
uint32_t sample(size_t i, int w, uint32_t max)
{
    const uint32_t x = static_cast<uint32_t>(i % w), y = static_cast<uint32_t>(i / w);
    return (x / 4 + y / 3 + (static_cast<uint32_t>(i * 2654435761u) >> 26)) % (max + 1);
}

void run8(const Size& sz)
{
    MonoPipeline pl(sz, 8);
    std::vector<uint8_t> raw(static_cast<size_t>(sz.w) * sz.h);
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<uint8_t>(sample(i, sz.w, 255));
    const size_t stored = PL_Stride8(sz.w, 3), pulled = (static_cast<size_t>(sz.w) + 3) & ~size_t{3};
    std::vector<uint8_t> frame(stored * sz.h), out(pulled * sz.h), copy(out.size(), 1);
    // The raw frame is not restored: the driver's stages on it take the same time every call.
    auto driver = [&] { PL_ProcessMono8(pl.c, raw.data(), frame.data(), nullptr, 1); };
    auto pull = [&] {
        for (int y = 0; y < sz.h; ++y)
            Rgb24ToGrey8(frame.data() + stored * y, out.data() + pulled * y, static_cast<size_t>(sz.w));
    };
    auto plain = [&] {
        pl.c->simdEnabled = 0;
        driver();
        pl.c->simdEnabled = 1;
        pull();
    };
    // The grey road: the driver stores the frame grey (rows padded to 4 bytes, the pulled rows'
    // size here) and the pull copies it.
    auto grey = [&] {
        PL_ProcessMono8(pl.c, raw.data(), frame.data(), nullptr, 1, true);
        std::memcpy(out.data(), frame.data(), out.size());
    };
    line(8, sz, {driver, pull, [&] { driver(), pull(); }, plain, grey,
                 [&] { std::memcpy(out.data(), copy.data(), out.size()); }});
}

void run16(const Size& sz)
{
    MonoPipeline pl(sz, 12);
    std::vector<uint16_t> raw(static_cast<size_t>(sz.w) * sz.h);
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<uint16_t>(sample(i, sz.w, 4095));
    const size_t stored = PL_Stride16(sz.w, 3), pulled = ((static_cast<size_t>(sz.w) * 2 + 3) & ~size_t{3}) / 2;
    std::vector<uint16_t> frame(stored * sz.h), out(pulled * sz.h), copy(out.size(), 1);
    auto driver = [&] { PL_ProcessMono16(pl.c, raw.data(), nullptr, frame.data(), nullptr, 1); };
    // The 16-bit pull of a 48-bit frame: the first sample of each pixel.
    auto pull = [&] {
        for (int y = 0; y < sz.h; ++y) {
            const uint16_t* __restrict s = frame.data() + stored * y;
            uint16_t* __restrict d = out.data() + pulled * y;
            for (int x = 0; x < sz.w; ++x)
                d[x] = s[3 * x];
        }
    };
    auto plain = [&] {
        pl.c->simdEnabled = 0;
        driver();
        pl.c->simdEnabled = 1;
        pull();
    };
    auto grey = [&] {
        PL_ProcessMono16(pl.c, raw.data(), nullptr, frame.data(), nullptr, 1, true);
        std::memcpy(out.data(), frame.data(), out.size() * 2);
    };
    line(16, sz, {driver, pull, [&] { driver(), pull(); }, plain, grey,
                  [&] { std::memcpy(out.data(), copy.data(), out.size() * 2); }});
}

}  // namespace

int main()
{
    UseProcessorKernelPaths();
    for (const Size& sz : kSizes) {
        run8(sz);
        run16(sz);
    }
    return 0;
}
