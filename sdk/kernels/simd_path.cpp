// The kernels' path choice: which paths the processor has, and the one path the entries take.
#include "sdk/kernels/simd_path.h"

#include "platform/cpu_features.h"
#include "sdk/kernels/table_wide.h"

namespace {
SimdPath g_chosen = SimdPath::Plain;
}

bool SimdPathAvailable(SimdPath path)
{
    switch (path) {
    case SimdPath::Plain: return true;
    case SimdPath::Sse41: return g_CpuSSSE3 && g_CpuSSE41;
    case SimdPath::Avx2: return g_CpuAVX2;
    }
    return false;
}

void ChooseKernelPaths()
{
    g_chosen = SimdPathAvailable(SimdPath::Avx2)    ? SimdPath::Avx2
               : SimdPathAvailable(SimdPath::Sse41) ? SimdPath::Sse41
                                                    : SimdPath::Plain;
    // The wide table lookups go with the widest path, where the processor has them.
    UseWideTableLookups(g_chosen == SimdPath::Avx2);
}

SimdPath ChosenKernelPath() { return g_chosen; }

void UseProcessorKernelPaths()
{
    const platform::CpuFeatures f = platform::detectCpuFeatures();
    g_CpuSSSE3 = f.ssse3;
    g_CpuSSE41 = f.sse41;
    g_CpuAVX2 = f.avx2;
    ChooseKernelPaths();
}
