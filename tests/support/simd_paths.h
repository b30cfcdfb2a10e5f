// The vector paths this processor can run, for tests that hold every vector form against its
// plain loop (the processor's features are read once, as the library's start-up does).
#pragma once

#include <vector>

#include "sdk/kernels/simd_path.h"

inline std::vector<SimdPath> VectorPaths()
{
    static const bool detected = [] {
        UseProcessorKernelPaths();
        return true;
    }();
    (void)detected;
    std::vector<SimdPath> p;
    for (SimdPath path : {SimdPath::Sse41, SimdPath::Avx2})
        if (SimdPathAvailable(path))
            p.push_back(path);
    return p;
}
