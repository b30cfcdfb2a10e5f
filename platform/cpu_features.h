// The processor's vector features, detected once at library start-up (CPUID leaves 1 and 7)
// and read by the pixel kernels to choose their code paths.
#pragma once

#include <cstdint>

namespace platform {

struct CpuFeatures {
    bool ssse3 = false;
    bool sse41 = false;
    bool avx2 = false;
};

// Reads CPUID: leaf 0 gives the highest leaf; a leaf above it gives false for its features.
CpuFeatures detectCpuFeatures();
// Derives the features from raw CPUID registers (leaf 1 ecx; leaf 7 sub-leaf 0 ebx).
CpuFeatures cpuFeaturesFrom(uint32_t maxLeaf, uint32_t leaf1Ecx, uint32_t leaf7Ebx);

}  // namespace platform

// Set by the library's start-up; false until then.
extern bool g_CpuSSSE3;
extern bool g_CpuSSE41;
extern bool g_CpuAVX2;
