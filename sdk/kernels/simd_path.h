// The code paths of the pixel kernels that have vector forms: the plain loops and the 128-bit and
// 256-bit forms, which give identical results. For the kernels' own dispatch and for tests and
// benchmarks that compare the paths.
#pragma once

#include <cstdint>

enum class SimdPath : uint8_t { Plain, Sse41, Avx2 };

// Whether this processor can run a path (Sse41 needs SSSE3 and SSE4.1). Read from the CPU
// feature booleans that library start-up sets.
bool SimdPathAvailable(SimdPath path);
