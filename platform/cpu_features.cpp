/*
 * Turns CPUID registers into feature flags: detectCpuFeatures gathers the raw values and
 * cpuFeaturesFrom decodes them, so decoding can run on any processor. On other architectures all
 * flags stay false.
 */
#include "platform/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

bool g_CpuSSSE3 = false;
bool g_CpuSSE41 = false;
bool g_CpuAVX2 = false;

namespace platform {

CpuFeatures cpuFeaturesFrom(uint32_t maxLeaf, uint32_t leaf1Ecx, uint32_t leaf7Ebx)
{
    CpuFeatures f;
    if (maxLeaf >= 1) {
        f.ssse3 = (leaf1Ecx & (1u << 9)) != 0;
        f.sse41 = (leaf1Ecx & (1u << 19)) != 0;
    }
    // A maxLeaf of 1 to 6 can still give ssse3 and sse41, while avx2 stays false.
    if (maxLeaf >= 7)
        f.avx2 = (leaf7Ebx & (1u << 5)) != 0;
    return f;
}

CpuFeatures detectCpuFeatures()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid_count(0, 0, a, b, c, d);
    const uint32_t maxLeaf = a;
    uint32_t leaf1Ecx = 0, leaf7Ebx = 0;
    // Every leaf up to the highest is read with sub-leaf 0; only 1 and 7 matter here.
    for (uint32_t leaf = 1; leaf <= maxLeaf && leaf <= 7; ++leaf) {
        // Leaf 7 picks its data by sub-leaf, so the 0 must be passed explicitly.
        __cpuid_count(leaf, 0, a, b, c, d);
        if (leaf == 1)
            leaf1Ecx = c;
        if (leaf == 7)
            leaf7Ebx = b;
    }
    return cpuFeaturesFrom(maxLeaf, leaf1Ecx, leaf7Ebx);
#else
    return {};
#endif
}

}  // namespace platform
