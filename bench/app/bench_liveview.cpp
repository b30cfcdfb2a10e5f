// The GUI thread's work for one live frame of a 20-megapixel camera (5440 x 3648, the emulated
// BoreaF), before and after the frame road was moved off it, beside a memcpy of the frame as the
// floor; the paint of the frame fitted into a window, and the receiving thread's work.
//
// Before: the GUI thread pulled the frame out of the library's queue (a copy of the frame),
// turned it upright and into red-green-blue order in place, and the live canvas copied it into
// its picture. After: the library delivers the frame upright in red-green-blue order, a receiving
// thread pulls it, and the GUI thread hands the canvas an image over the same memory.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/camera/kvcamera.h"
#include "app/camera/kvframefix.h"
#include "app/common/utils.h"
#include "app/views/kvwidget.h"

namespace {

constexpr int kWidth = 5440, kHeight = 3648;

QApplication* app()
{
    static int argc = 1;
    static char name[] = "bench_liveview";
    static char* argv[] = {name, nullptr};
    static QApplication* a = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return a;
}

struct Frame {
    Frame() : bytes(rgb24FrameBytes(kWidth, kHeight)), data(static_cast<uint8_t*>(std::malloc(bytes)))
    {
        for (size_t i = 0; i < bytes; ++i)
            data[i] = static_cast<uint8_t>(i * 31 + (i >> 12));
    }
    ~Frame() { std::free(data); }
    size_t bytes;
    uint8_t* data;
};

int pitch() { return static_cast<int>(rgb24FrameBytes(kWidth, 1)); }

void BM_memcpyFrame(benchmark::State& state)
{
    Frame src, dst;
    for (auto _ : state) {
        std::memcpy(dst.data, src.data, src.bytes);
        benchmark::DoNotOptimize(dst.data);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.bytes));
}
BENCHMARK(BM_memcpyFrame)->Unit(benchmark::kMillisecond);

// The old road on the GUI thread: pull (a copy out of the library's buffer), turn upright in
// place, copy into the canvas's picture (no paint: the canvas is hidden).
void BM_guiFrameBefore(benchmark::State& state)
{
    app();
    Frame library, frame;
    KvWidget canvas;
    canvas.allocFrame(kWidth, kHeight);
    for (auto _ : state) {
        std::memcpy(frame.data, library.data, library.bytes);
        uprightRgbInPlace(frame.data, kWidth, kHeight);
        canvas.putFrame(frame.data, kWidth, kHeight);
        benchmark::DoNotOptimize(canvas.image().constBits());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.bytes));
}
BENCHMARK(BM_guiFrameBefore)->Unit(benchmark::kMillisecond);

// The new road on the GUI thread: the canvas keeps an image over the frame's memory (no paint:
// the canvas is hidden). Two frames alternate, as the buffers of the road do.
void BM_guiFrameAfter(benchmark::State& state)
{
    app();
    Frame a, b;
    const QImage images[2] = {QImage(a.data, kWidth, kHeight, pitch(), QImage::Format_RGB888),
                              QImage(b.data, kWidth, kHeight, pitch(), QImage::Format_RGB888)};
    KvWidget canvas;
    canvas.allocFrame(kWidth, kHeight);
    int k = 0;
    for (auto _ : state) {
        canvas.showFrame(images[k ^= 1]);
        benchmark::DoNotOptimize(canvas.image().constBits());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.bytes));
}
BENCHMARK(BM_guiFrameAfter)->Unit(benchmark::kMicrosecond);

// The paint the GUI thread keeps: the whole frame fitted into a 1600 x 1000 canvas with smooth
// scaling, as the live canvas paints it, into an image of the window's format.
void BM_paintFitted(benchmark::State& state)
{
    app();
    Frame f;
    const QImage frame(f.data, kWidth, kHeight, pitch(), QImage::Format_RGB888);
    QImage window(1600, 1000, QImage::Format_ARGB32_Premultiplied);
    const double zoom = std::min(1600.0 / kWidth, 1000.0 / kHeight);
    for (auto _ : state) {
        QPainter p(&window);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.scale(zoom, zoom);
        p.drawImage(QRectF(0, 0, kWidth, kHeight), frame, QRectF(0, 0, kWidth, kHeight));
        p.end();
        benchmark::DoNotOptimize(window.constBits());
    }
}
BENCHMARK(BM_paintFitted)->Unit(benchmark::kMillisecond);

// The receiving thread while a recording runs: the upright red-green-blue frame into the video
// writer's bottom-up blue-green-red layout (the writer copies it once more itself).
void BM_recordLayout(benchmark::State& state)
{
    Frame src, dst;
    for (auto _ : state) {
        copyRgb24FlippedSwapped(src.data, dst.data, kWidth, kHeight);
        benchmark::DoNotOptimize(dst.data);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.bytes));
}
BENCHMARK(BM_recordLayout)->Unit(benchmark::kMillisecond);

}  // namespace
