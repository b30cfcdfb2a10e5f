// The per-frame costs of the front-buffer pool and the frame-rate limiter: one frame's round
// trip through the pool (take free, push ready, take ready, give back), and one limiter test.
// The floor is the cost of the same number of uncontended mutex lock/unlock pairs, which every
// pool operation needs; the raw frame data itself is never copied by the pool.
#include <benchmark/benchmark.h>

#include <mutex>

#include "sdk/camera/frontbuffer.h"
#include "sdk/device/model.h"

namespace {

ModelRecord benchModel()
{
    ModelRecord m{};
    m.name = u"Bench";
    m.preview = 1;
    m.res[0] = {1920, 1080};
    return m;
}

uint32_t fixedTick() { return 123456; }

void BM_PoolRoundTrip(benchmark::State& state)
{
    ModelRecord m = benchModel();
    FrontBufferImpl pool(4096, &m);
    pool.tickSource = fixedTick;
    pool.setFrontBufferCount(static_cast<int32_t>(state.range(0)));
    pool.init_frontbuffer(0, 0);
    for (auto _ : state) {
        FrontBuffer* b = pool.takeFree(1);
        pool.pushReady(b, false);
        FrontBuffer* r = pool.takeReady();
        pool.giveFree(r);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_PoolRoundTrip)->Arg(4)->Arg(8);

void BM_PoolDropOlder(benchmark::State& state)
{
    ModelRecord m = benchModel();
    FrontBufferImpl pool(4096, &m);
    pool.tickSource = fixedTick;
    pool.setFrontBufferCount(8);
    pool.init_frontbuffer(0, 0);
    for (auto _ : state) {
        // The grab thread outruns the fill thread: every new frame replaces the older ones.
        pool.pushReady(pool.takeFree(1), true);
        pool.pushReady(pool.takeFree(1), true);
        pool.giveFree(pool.takeReady());
    }
}
BENCHMARK(BM_PoolDropOlder);

void BM_LimiterAdmit(benchmark::State& state)
{
    CFrameRate rate;
    rate.setFrameRateLimit(static_cast<uint32_t>(state.range(0)));
    uint32_t tick = 1000;
    for (auto _ : state) {
        tick += 33;
        benchmark::DoNotOptimize(rate.admit(false, tick));
    }
}
BENCHMARK(BM_LimiterAdmit)->Arg(0)->Arg(10)->Arg(1);

// Floor: the lock traffic of one pool round trip (four operations, five lock pairs with the
// statistics lock) without any list work.
void BM_FloorLockPairs(benchmark::State& state)
{
    std::mutex a, b;
    for (auto _ : state) {
        for (int i = 0; i < 4; ++i) {
            std::lock_guard<std::mutex> g(a);
            benchmark::ClobberMemory();
        }
        std::lock_guard<std::mutex> g(b);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FloorLockPairs);

}  // namespace
