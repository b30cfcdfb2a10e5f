// The code paths of the pixel kernels that have vector forms: the plain loops and the 128-bit and
// 256-bit forms, which give identical results, and for the kernels that have one (the AHD
// demosaic) a 512-bit form. The path every kernel entry takes is chosen once, when the library
// starts; tests and benchmarks may also run a named path.
#pragma once

#include <cstdint>

enum class SimdPath : uint8_t { Plain, Sse41, Avx2, Avx512 };

// Whether this processor can run a path (Sse41 needs SSSE3 and SSE4.1; Avx512 needs AVX2 and
// AVX-512 F, BW and VL, with the system saving the 512-bit registers). Read from the CPU feature
// booleans that library start-up sets (Avx512 also from the processor itself, read once).
bool SimdPathAvailable(SimdPath path);

// The path a kernel without a 512-bit form takes on a path: its 256-bit form on Avx512.
constexpr SimdPath WithoutAvx512(SimdPath path) { return path == SimdPath::Avx512 ? SimdPath::Avx2 : path; }

// Chooses the widest available level from the feature booleans. The library calls it once at
// start-up, after detecting the features; until then the entries take the plain loops. Tests
// that change the booleans call it again.
void ChooseKernelPaths();
// The path every kernel entry takes: the level chosen, never Avx512 (on that level the 256-bit
// form), so that kernels without a 512-bit form need not know of it.
SimdPath ChosenKernelPath();
// The level chosen, Avx512 included: for the entries of kernels that have a 512-bit form.
SimdPath ChosenKernelLevel();

// Detects the processor's features, sets the booleans and chooses: for programs that run the
// kernels without the library's start-up (tests, benchmarks).
void UseProcessorKernelPaths();
