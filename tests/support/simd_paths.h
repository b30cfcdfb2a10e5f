// The vector paths this processor can run, for tests that hold every vector form against its
// plain loop (the processor's features are read once, as the library's start-up does). By
// default the 128-bit and 256-bit paths, which every kernel with vector forms has; kernels that
// also have a 512-bit form (the AHD demosaic) ask for it with `widest`.
#pragma once

#include <vector>

#include "sdk/kernels/simd_path.h"

inline std::vector<SimdPath> VectorPaths(SimdPath widest = SimdPath::Avx2)
{
    static const bool detected = [] {
        UseProcessorKernelPaths();
        return true;
    }();
    (void)detected;
    std::vector<SimdPath> p;
    for (SimdPath path : {SimdPath::Sse41, SimdPath::Avx2, SimdPath::Avx512})
        if (path <= widest && SimdPathAvailable(path))
            p.push_back(path);
    return p;
}
