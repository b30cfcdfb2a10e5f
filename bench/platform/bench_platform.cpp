// Costs on the frame road: event hand-off between two threads, wait-any, message posting, the
// tick count and a log line. References: the same hand-off on a bare condition variable, the same
// post on a bare mutex-protected queue drained by its own thread (and the bare push alone as the
// floor), clock_gettime, and fprintf of the same line.
#include "platform/event.h"
#include "platform/thread.h"
#include "platform/ticks.h"
#include "platform/winmsg.h"
#include "sdk/core/log.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include <time.h>

namespace {

// Ping-pong: one frame signalled, the other side answers.
void BM_EventPingPong(benchmark::State& state)
{
    platform::Event ping, pong;
    std::atomic<bool> stop{false};
    std::thread peer([&] {
        for (;;) {
            ping.wait();
            if (stop.load())
                return;
            pong.set();
        }
    });
    for (auto _ : state) {
        ping.set();
        pong.wait();
    }
    stop = true;
    ping.set();
    peer.join();
}
BENCHMARK(BM_EventPingPong)->UseRealTime();

void BM_CondVarPingPong(benchmark::State& state)
{
    std::mutex mu;
    std::condition_variable cv;
    int turn = 0;  // 1: peer's turn, 2: ours
    bool stop = false;
    std::thread peer([&] {
        std::unique_lock lock(mu);
        for (;;) {
            cv.wait(lock, [&] { return turn == 1 || stop; });
            if (stop)
                return;
            turn = 2;
            cv.notify_all();
        }
    });
    for (auto _ : state) {
        std::unique_lock lock(mu);
        turn = 1;
        cv.notify_all();
        cv.wait(lock, [&] { return turn == 2; });
    }
    {
        std::lock_guard lock(mu);
        stop = true;
    }
    cv.notify_all();
    peer.join();
}
BENCHMARK(BM_CondVarPingPong)->UseRealTime();

void BM_WaitAnySignalled(benchmark::State& state)
{
    platform::Event stop(true, false), frame, other;
    for (auto _ : state) {
        frame.set();
        benchmark::DoNotOptimize(platform::waitAny({&stop, &other, &frame}, 0));
    }
}
BENCHMARK(BM_WaitAnySignalled);

void BM_PostMessage(benchmark::State& state)
{
    std::atomic<uint64_t> handled{0};
    HWND h = platform::registerWindow([&](UINT, WPARAM, LPARAM) { ++handled; });
    for (auto _ : state)
        platform::postMessage(h, 0x8001, 4, 0);
    platform::unregisterWindow(h);
    benchmark::DoNotOptimize(handled.load());
}
BENCHMARK(BM_PostMessage);

void BM_MutexQueuePush(benchmark::State& state)
{
    std::mutex mu;
    std::deque<int> q;
    for (auto _ : state) {
        std::lock_guard lock(mu);
        q.push_back(4);
        if (q.size() > 4096)
            q.clear();
    }
}
BENCHMARK(BM_MutexQueuePush);

// What a post does without the window layer: push under the lock, wake the draining thread when
// the queue was empty; the thread takes the queue's contents and handles them outside the lock.
void BM_CondVarQueuePost(benchmark::State& state)
{
    std::mutex mu;
    std::condition_variable cv;
    std::deque<int> q, taken;
    bool stop = false;
    std::atomic<uint64_t> handled{0};
    std::thread drain([&] {
        std::unique_lock lock(mu);
        for (;;) {
            cv.wait(lock, [&] { return !q.empty() || stop; });
            if (stop)
                return;
            taken.swap(q);
            lock.unlock();
            handled += taken.size();
            taken.clear();
            lock.lock();
        }
    });
    for (auto _ : state) {
        std::lock_guard lock(mu);
        q.push_back(4);
        if (q.size() == 1)
            cv.notify_all();
    }
    {
        std::lock_guard lock(mu);
        stop = true;
    }
    cv.notify_all();
    drain.join();
    benchmark::DoNotOptimize(handled.load());
}
BENCHMARK(BM_CondVarQueuePost);

void BM_TickCount(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::tickCount());
}
BENCHMARK(BM_TickCount);

void BM_ClockGettime(benchmark::State& state)
{
    timespec ts;
    for (auto _ : state) {
        clock_gettime(CLOCK_MONOTONIC, &ts);
        benchmark::DoNotOptimize(ts);
    }
}
BENCHMARK(BM_ClockGettime);

void BM_LogLineOff(benchmark::State& state)
{
    PrivateFlags.store(0);
    for (auto _ : state) {
        if (LogDetailOn())
            LogMessage("%s: frame %u", "OnGrabPacket", 1u);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LogLineOff);

void BM_LogLineToFile(benchmark::State& state)
{
    ResetLogForTests();
    std::u16string path = u"/tmp/qv-bench-log.txt";
    LogOpenFile(path.c_str());
    PrivateFlags.store(FLAG_LOG_DETAIL);
    uint32_t n = 0;
    for (auto _ : state)
        LogMessage("%s: frame %u", "OnGrabPacket", n++);
    ResetLogForTests();
    std::remove("/tmp/qv-bench-log.txt");
}
BENCHMARK(BM_LogLineToFile);

void BM_FprintfFlushToFile(benchmark::State& state)
{
    FILE* f = std::fopen("/tmp/qv-bench-ref.txt", "w");
    uint32_t n = 0;
    for (auto _ : state) {
        std::fprintf(f, "[%u:%02u:%02u.%03u][%u]%s: frame %u\n", 0u, 0u, 0u, 0u, 1u, "OnGrabPacket", n++);
        std::fflush(f);
    }
    std::fclose(f);
    std::remove("/tmp/qv-bench-ref.txt");
}
BENCHMARK(BM_FprintfFlushToFile);

}  // namespace
