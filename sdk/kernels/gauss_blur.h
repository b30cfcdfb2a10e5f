// Runs of the separable Gaussian blur and the unsharp mix that sharpening is built from: the
// horizontal pass over the interior of a row (every tap inside the row), the vertical pass over
// one output row, and the mix of a sharpened run. Each has a plain form, whose float arithmetic is
// the definition, and 128-bit and 256-bit forms that give the same samples; the path is chosen at
// start-up like the other kernels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdk/kernels/simd_path.h"

// Samples widened to float (exact), the form the blur passes read.
void WidenRun8(const uint8_t* in, float* out, size_t n, SimdPath path = ChosenKernelPath());
void WidenRun16(const uint16_t* in, float* out, size_t n, SimdPath path = ChosenKernelPath());
// out[i] = trunc(min(sum over k of w[k] x in[i + (k - r) x spp] + 0.5, 65535)), k = 0 .. 2r,
// summed in float from k = 0 upward; the whole number is kept as a float. `in` points at the
// first output position (r x spp samples must lie before it and after the last).
void GaussRowRun(const float* in, float* out, size_t n, int spp, const float* w, int r,
                 SimdPath path = ChosenKernelPath());
// dst[j] = trunc(min((sum over k of w[k] x rows[k][j]) x scale + 0.5, 65535)), k = 0 .. count - 1
// in order.
void GaussColumnRun(const float* const* rows, const float* w, int count, float scale, uint16_t* dst, size_t n,
                    SimdPath path = ChosenKernelPath());
// Unsharp mix in place: with o the sample and d = o - blur, o + ((amount x d) >> 7) where
// threshold is 0 and d is not 0, or |d| exceeds the threshold; else o; clamped to 0 .. max.
void UnsharpMixRun8(uint8_t* p, const uint16_t* blur, size_t n, int amount, uint32_t threshold,
                    SimdPath path = ChosenKernelPath());
void UnsharpMixRun16(uint16_t* p, const uint16_t* blur, size_t n, int amount, uint32_t threshold, uint32_t max,
                     SimdPath path = ChosenKernelPath());
