// The code paths of the pixel kernels that have vector forms: the plain loops and the 128-bit and
// 256-bit forms, which give identical results. The path every kernel entry takes is chosen once,
// when the library starts; tests and benchmarks may also run a named path.
#pragma once

#include <cstdint>

enum class SimdPath : uint8_t { Plain, Sse41, Avx2 };

// Whether this processor can run a path (Sse41 needs SSSE3 and SSE4.1). Read from the CPU
// feature booleans that library start-up sets.
bool SimdPathAvailable(SimdPath path);

// Chooses the widest available path for every kernel entry, from the feature booleans. The
// library calls it once at start-up, after detecting the features; until then the entries take
// the plain loops. Tests that change the booleans call it again.
void ChooseKernelPaths();
// The path chosen.
SimdPath ChosenKernelPath();

// Detects the processor's features, sets the booleans and chooses: for programs that run the
// kernels without the library's start-up (tests, benchmarks).
void UseProcessorKernelPaths();
