// The switch of the wide table lookups and their entry.
#include "sdk/kernels/table_wide.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {
// Keeps a process-wide switch, off at start, that decides whether byte-table lookups go to the
// 512-bit kernels. PrepareNarrowTable has to fill a NarrowTable before NarrowBytes16 or
// MatrixNarrow16 reads it. With the switch off, NarrowBytes16 runs a plain loop, while
// TableBytes8Wide and MatrixNarrow16 return false or 0 and leave the work to the caller.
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

void PrepareNarrowTable(NarrowTable& t, const uint8_t* table, int bits)
{
    t.table = table;
    t.bits = bits;
    t.steps = 0;
    // Stays false on each early return below, so half-filled segment arrays are not used by
    // NarrowBytes16.
    t.segments = false;
    t.unitSteps = true;
    if (!table || bits < 7 || bits > 12)
        return;
    const int width = 1 << (bits - 7);
    // Offsets reach at most 31 (12 bits give 32 entries a segment), so an unused slot's 255 never
    // counts as passed.
    std::memset(t.at, 255, sizeof t.at);
    std::memset(t.change, 0, sizeof t.change);
    for (int s = 0; s < 128; ++s) {
        const uint8_t* f = table + s * width;
        t.base[s] = f[0];
        int n = 0;
        for (int l = 1; l < width; ++l) {
            if (f[l] == f[l - 1])
                continue;
            if (n == NarrowTable::kMaxSteps)
                return;
            t.at[n][s] = static_cast<uint8_t>(l);
            // A fall wraps: from 10 to 7 is stored as 253, and 10 + 253 gives 7 again in byte
            // arithmetic.
            t.change[n][s] = static_cast<uint8_t>(f[l] - f[l - 1]);
            t.unitSteps = t.unitSteps && t.change[n][s] == 1;
            ++n;
        }
        t.steps = std::max(t.steps, n);
    }
    t.segments = true;
}

void NarrowBytes16(const NarrowTable& t, const uint16_t* src, uint8_t* dst, size_t n)
{
    if (t.segments && WideTableLookups()) {
        tablewide::Narrow16Vbmi(t, src, dst, n);
        return;
    }
    const uint16_t max = static_cast<uint16_t>((1u << t.bits) - 1);
    for (size_t i = 0; i < n; ++i)
        dst[i] = t.table[std::min(src[i], max)];
}

int MatrixNarrow16(const int32_t k[9], const NarrowTable& t, const uint16_t* src, size_t srcStride, uint8_t* dst,
                   size_t dstStride, int width, int rows)
{
    if (!t.segments || !WideTableLookups() || width < 64 || rows <= 0)
        return 0;
    return tablewide::MatrixNarrow16Vbmi(k, t, src, srcStride, dst, dstStride, width, rows);
}
