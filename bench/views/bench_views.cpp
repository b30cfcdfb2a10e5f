// Live frames into the canvas, the paint of a zoomed-out picture, and FITS writing, each beside
// a reference on the same input.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/measure/kvcanvasmeasure.h"
#include "app/views/kvwidget.h"
#include "imagepro/files/kvfitswriter.h"

namespace {

// Measures showing a frame in the canvas widget, painting it reduced, and writing it as a FITS
// file, each against a plain copy or OpenCV work on identical input. The widget benchmarks call
// this first, since a QWidget needs a QApplication; it is created once and then reused. The
// platform and the measure factory are set before that construction, so that no display is needed.
// The argument variables are static because QApplication keeps referring to them. The frame
// helpers supply the same byte pattern to both sides of each comparison.
QApplication* app()
{
    static int argc = 1;
    static char name[] = "bench_views";
    static char* argv[] = {name, nullptr};
    static QApplication* a = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        setCanvasMeasureFactory([](QObject* parent) -> KvCanvasMeasure* { return new KvEmptyMeasure(parent); });
        return new QApplication(argc, argv);
    }();
    return a;
}

// Builds a 3-byte-per-pixel test frame with rows rounded up to 4 bytes: a width of 1921 gives 5763
// bytes, padded to 5764, while 1920 gives 5760 with no padding.
std::vector<uchar> frame(int w, int h)
{
    const size_t pitch = (size_t(w) * 3 + 3) & ~size_t(3);
    std::vector<uchar> f(pitch * size_t(h));
    for (size_t i = 0; i < f.size(); ++i)
        f[i] = uchar(i * 7);
    return f;
}

void BM_PutFrame(benchmark::State& state)
{
    app();
    const int w = int(state.range(0)), h = int(state.range(1));
    KvPresentWidget canvas(true);
    // The frame is allocated before timing starts, so the loop measures putFrame alone.
    canvas.allocFrame(w, h);
    const auto f = frame(w, h);
    for (auto _ : state) {
        canvas.putFrame(f.data(), w, h);
        // Makes the compiler treat memory as read and changed, so the copied pixels cannot be
        // optimised away.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.size()));
}
BENCHMARK(BM_PutFrame)->Args({1920, 1080})->Args({4096, 3000});

void BM_PutFrameMemcpyFloor(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    const auto f = frame(w, h);
    std::vector<uchar> out(f.size());
    for (auto _ : state) {
        std::memcpy(out.data(), f.data(), f.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.size()));
}
BENCHMARK(BM_PutFrameMemcpyFloor)->Args({1920, 1080})->Args({4096, 3000});

// A 4000 x 3000 picture shown at 25 % in a 1000 x 750 canvas.
void BM_PaintZoomedOut(benchmark::State& state)
{
    app();
    KvPresentWidget canvas(false);
    canvas.resize(1000, 750);
    canvas.allocFrame(4000, 3000);
    const auto f = frame(4000, 3000);
    canvas.putFrame(f.data(), 4000, 3000);
    canvas.setZoom(0.25);
    QImage target(1000, 750, QImage::Format_RGB32);
    for (auto _ : state) {
        // render paints synchronously into the image, so no event loop has to run for the paint to
        // be timed.
        canvas.render(&target);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PaintZoomedOut)->Unit(benchmark::kMillisecond);

void BM_PaintReferenceResizeArea(benchmark::State& state)
{
    const auto f = frame(4000, 3000);
    // The cast only satisfies Mat's constructor, as resize just reads src; the step repeats the
    // pitch formula of frame(), 12000 bytes here.
    cv::Mat src(3000, 4000, CV_8UC3, const_cast<uchar*>(f.data()), (size_t(4000) * 3 + 3) & ~size_t(3));
    cv::Mat dst;
    cv::setNumThreads(1);  // the paint runs on the GUI thread alone
    for (auto _ : state) {
        // The reduction is exactly 4 to 1 each way, so INTER_AREA averages a 4 x 4 block into each
        // output pixel, the same scale as the 0.25 zoom.
        cv::resize(src, dst, cv::Size(1000, 750), 0, 0, cv::INTER_AREA);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PaintReferenceResizeArea)->Unit(benchmark::kMillisecond);

// /dev/shm is held in memory on Linux, which keeps disk speed out of the timings, and the process
// id keeps simultaneous runs from sharing a file.
std::string fitsPath()
{
    return "/dev/shm/bench_views_" + std::to_string(::getpid()) + ".fits";
}

// A 1920 x 1080 colour frame of 8-bit (rows padded to 4 bytes) or 16-bit samples.
std::vector<uchar> fitsFrame(int w, int h, int bits)
{
    if (bits == 8)
        return frame(w, h);
    return frame(w * 2, h);  // 16-bit rows are twice as long and already a multiple of 4 bytes
}

// Must agree with the row length fitsFrame produces. For 16 bits and w = 1920 both give 11520
// bytes; the match relies on an even width.
size_t fitsStride(int w, int bits)
{
    return bits == 8 ? (size_t(w) * 3 + 3) & ~size_t(3) : size_t(w) * 6;
}

void BM_FitsWrite(benchmark::State& state)
{
    const int w = 1920, h = 1080, bits = int(state.range(0));
    const auto f = fitsFrame(w, h, bits);
    const std::string path = fitsPath();
    for (auto _ : state) {
        // Every iteration starts without the file, so creating it is part of each measured write.
        std::remove(path.c_str());
        benchmark::DoNotOptimize(
            imagepro::KvFitsWriter::instance().writeRows(path.c_str(), w, h, f.data(), fitsStride(w, bits), 3, bits));
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(w) * h * 3 * (bits / 8));
}
BENCHMARK(BM_FitsWrite)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

// The same planes through OpenCV's split and one plain write of each; 16-bit samples are made
// big-endian by OpenCV's mixChannels (the two bytes of each sample swapped) before the write.
void BM_FitsReferenceSplitWrite(benchmark::State& state)
{
    const int w = 1920, h = 1080, bits = int(state.range(0));
    const auto f = fitsFrame(w, h, bits);
    // Wraps the frame without copying, so f has to outlive src.
    cv::Mat src(h, w, bits == 8 ? CV_8UC3 : CV_16UC3, const_cast<uchar*>(f.data()), fitsStride(w, bits));
    const std::string path = fitsPath();
    std::vector<cv::Mat> planes;
    cv::Mat swapped(h, w, CV_8UC2);
    // Pairs of source and destination channel: 0 goes to 1 and 1 goes to 0, which swaps the two
    // bytes of a sample.
    const int swapPairs[] = {0, 1, 1, 0};
    cv::setNumThreads(1);
    for (auto _ : state) {
        cv::split(src, planes);
        // Mode wb truncates the previous iteration's file, so it never grows beyond three planes.
        FILE* out = std::fopen(path.c_str(), "wb");
        for (const cv::Mat& p : planes) {
            if (bits == 8) {
                std::fwrite(p.data, 1, p.total(), out);
            } else {
                // Views the 16-bit plane as two 8-bit channels over the same memory; on a
                // little-endian machine 0x1234 is stored as 34 12 and leaves mixChannels as 12 34.
                const cv::Mat bytes(h, w, CV_8UC2, p.data);
                cv::mixChannels(&bytes, 1, &swapped, 1, swapPairs, 2);
                // total() counts pixels, so it is doubled to get bytes: 2,073,600 pixels make
                // 4,147,200 bytes a plane.
                std::fwrite(swapped.data, 1, swapped.total() * 2, out);
            }
        }
        std::fclose(out);
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(w) * h * 3 * (bits / 8));
}
BENCHMARK(BM_FitsReferenceSplitWrite)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace
