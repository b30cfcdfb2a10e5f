// Hit testing and shape-layer encoding and decoding of a free-hand curve of many points.
#include <QGuiApplication>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "app/measure/kvshapes.h"
#include "app/measure/shapelayer.h"

namespace {
QGuiApplication& app()
{
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* a = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");  // no display needed
        return new QGuiApplication(argc, argv);
    }();
    return *a;
}

std::unique_ptr<KvCurve> makeCurve(int n)
{
    app();
    auto c = std::make_unique<KvCurve>();
    c->pictureSize = QSizeF(4000, 3000);
    for (int i = 0; i < n; ++i)
        c->setPoint(i, QPointF(100 + i * 0.9, 1500 + 400 * std::sin(i * 0.01)));
    return c;
}

// A press test as the mouse moves: the region is built once, then looked up.
void BM_CurveContainsCached(benchmark::State& state)
{
    auto c = makeCurve(int(state.range(0)));
    c->contains({0, 0});
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(c->contains(QPointF(100 + (i++ % 1000), 1500)));
}
BENCHMARK(BM_CurveContainsCached)->Arg(2000);

// Rebuilding the region, as after every edit of the shape.
void BM_CurveHitRegionBuild(benchmark::State& state)
{
    auto c = makeCurve(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(c->hitRegion(5));
}
BENCHMARK(BM_CurveHitRegionBuild)->Arg(2000);

void BM_LayerEncodeCurve(benchmark::State& state)
{
    auto c = makeCurve(int(state.range(0)));
    const QList<KvShape*> shapes{c.get()};
    for (auto _ : state)
        benchmark::DoNotOptimize(KvShapeLayer::instance().note(shapes, 1000.0));
    state.SetBytesProcessed(int64_t(state.iterations()) * (208 + 201 + 8 * state.range(0)));
}
BENCHMARK(BM_LayerEncodeCurve)->Arg(20000);

// Reading the layer back, as opening a file does: digest check and the records.
void BM_LayerDecodeCurve(benchmark::State& state)
{
    auto c = makeCurve(int(state.range(0)));
    const QByteArray note = KvShapeLayer::instance().note({c.get()}, 1000.0);
    for (auto _ : state) {
        double res = 0;
        QList<KvShape*> back = KvShapeLayer::instance().decodeNote(note, res);
        benchmark::DoNotOptimize(back.size());
        qDeleteAll(back);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(note.size()));
}
BENCHMARK(BM_LayerDecodeCurve)->Arg(20000);

// Floor: copying a buffer of the encoded size.
void BM_LayerMemcpyFloor(benchmark::State& state)
{
    const size_t size = 208 + 201 + 8 * size_t(state.range(0));
    std::vector<char> src(size, 1), dst(size);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), size);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_LayerMemcpyFloor)->Arg(20000);
}  // namespace
