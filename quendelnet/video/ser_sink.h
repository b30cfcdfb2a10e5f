// The SER writer's test of whether a caller's frame is in the processor's caches.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qn {

// A frame not in the cache is prefetched before its gathered write; one in the cache is not (see
// the SER writer). The test times a chain of loads of row heads spread over the frame against
// the same chain again, with a threshold set when the probe is made (well under a millisecond:
// lines flushed to memory timed the same way). Where the processor offers no such timing, no frame
// is found in the cache. Nor is a frame under kSerProbeMinBytes: its probe lines would lie less
// than a page apart, where the hardware's prefetchers follow the chain and the timing cannot tell,
// and sweeping so small a frame costs less than probing it.
constexpr size_t kSerProbeMinBytes = size_t(32) << 10;

class SerCacheProbe {
public:
    SerCacheProbe();

    // Whether the frame of `rows` rows `stride` bytes apart is in the cache, judged by rows from
    // the last (where the writer's backward write starts) down.
    bool inCache(const uint8_t* frame, size_t stride, size_t rows) const;

    uint64_t threshold() const { return threshold_; }

private:
    uint64_t threshold_ = 0;
};

}  // namespace qn
