// The switch of the wide table lookups and their entry.
#include "sdk/kernels/table_wide.h"

#include <atomic>

namespace {
std::atomic<bool> g_wide{false};
}

bool tablewide::ProcessorHasVbmi()
{
    // The built-in checks that the system saves the 512-bit registers as well.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("bmi2");
}

bool WideTableLookups() { return g_wide.load(std::memory_order_relaxed); }

bool UseWideTableLookups(bool on)
{
    static const bool has = tablewide::ProcessorHasVbmi();
    g_wide.store(on && has, std::memory_order_relaxed);
    return on && has;
}

bool TableBytes8Wide(const uint8_t table[256], uint8_t* p, size_t n)
{
    if (!WideTableLookups() || !table || !p)
        return false;
    tablewide::Bytes8Vbmi(table, p, n);
    return true;
}
