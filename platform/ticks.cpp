/*
 * Derives the tick counts and the nanosecond counter from one monotonic clock, so changes to the
 * wall clock do not move them.
 */
#include "platform/ticks.h"

#include <sched.h>
#include <time.h>

namespace platform {

namespace {
uint64_t monotonicNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}
}  // namespace

uint64_t tickCount64() { return monotonicNs() / 1000000ull; }

uint32_t tickCount() { return static_cast<uint32_t>(tickCount64()); }

uint64_t perfCounter() { return monotonicNs(); }

void sleepMs(uint32_t ms)
{
    if (ms == 0) {
        sched_yield();
        return;
    }
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // A signal ends nanosleep early and leaves the remaining time in ts, so the loop sleeps only
    // the rest.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

}  // namespace platform
