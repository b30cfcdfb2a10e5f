// The kernels' path choice: which paths the processor has, and the one path the entries take.
#include "sdk/kernels/simd_path.h"

#include "platform/cpu_features.h"
#include "sdk/kernels/table_wide.h"

namespace {
SimdPath g_chosen = SimdPath::Plain;

// AVX-512 F, BW and VL, which the compiler's processor check reports only where the system saves
// the 512-bit and mask registers too.
bool processorHasAvx512()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl");
#else
    return false;
#endif
}
}  // namespace

bool SimdPathAvailable(SimdPath path)
{
    switch (path) {
    case SimdPath::Plain: return true;
    case SimdPath::Sse41: return g_CpuSSSE3 && g_CpuSSE41;
    case SimdPath::Avx2: return g_CpuAVX2;
    case SimdPath::Avx512: {
        static const bool has = processorHasAvx512();
        return g_CpuAVX2 && has;
    }
    }
    return false;
}

void ChooseKernelPaths()
{
    g_chosen = SimdPathAvailable(SimdPath::Avx512) ? SimdPath::Avx512
               : SimdPathAvailable(SimdPath::Avx2) ? SimdPath::Avx2
               : SimdPathAvailable(SimdPath::Sse41) ? SimdPath::Sse41
                                                    : SimdPath::Plain;
    // The wide table lookups go with the widest path, where the processor has them.
    UseWideTableLookups(WithoutAvx512(g_chosen) == SimdPath::Avx2);
}

SimdPath ChosenKernelPath() { return WithoutAvx512(g_chosen); }

SimdPath ChosenKernelLevel() { return g_chosen; }

void UseProcessorKernelPaths()
{
    const platform::CpuFeatures f = platform::detectCpuFeatures();
    g_CpuSSSE3 = f.ssse3;
    g_CpuSSE41 = f.sse41;
    g_CpuAVX2 = f.avx2;
    ChooseKernelPaths();
}
