// Millisecond tick counts and the high-resolution counter, from the monotonic clock.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds since the system started (monotonic clock), wrapping at 32 bits like the
// Windows tick count.
uint32_t tickCount();
uint64_t tickCount64();

// High-resolution counter in nanoseconds; its frequency is perfFrequency() ticks per second.
uint64_t perfCounter();
constexpr uint64_t perfFrequency() { return 1000000000ull; }

// Sleeps the calling thread; 0 gives up the rest of the time slice.
void sleepMs(uint32_t ms);

}  // namespace platform

inline uint32_t GetTickCount() { return platform::tickCount(); }
inline uint64_t GetTickCount64() { return platform::tickCount64(); }
