// Replacement of the global operator new that counts allocations while switched on.
#include "tests/pipeline/alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> g_counting{false};
std::atomic<size_t> g_allocations{0};
}  // namespace

void AllocCounterStart()
{
    // The total is cleared before counting starts, so an allocation made by another thread in
    // between is not counted and then wiped.
    g_allocations = 0;
    g_counting = true;
}

size_t AllocCounterStop()
{
    g_counting = false;
    return g_allocations.load();
}

void* operator new(size_t n)
{
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would read as failure here, so an empty request asks for
    // one byte.
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
