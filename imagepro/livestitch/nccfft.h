// Transform plan and passes of the FFT behind NccMatcher (nccmatch.h): square power-of-two
// sizes, split real and imaginary planes, transforms batched eight rows or columns at a time.
#pragma once

#include <cstddef>
#include <vector>

namespace imagepro::nccfft {

constexpr int kLanes = 8;

struct Plan {
    int n = 0;                      // side, a power of two, at least kLanes
    int pitch = 0;                  // row pitch of the planes: n plus one cache line, so that a
                                    // column's samples do not all fall into the same cache sets
    std::vector<int> bitReversed;   // n entries
    // Twiddle factors stage by stage: for the stage of length len (4, 8, ... n) the len / 2
    // values cos(2 pi j / len) and sin(2 pi j / len) start at index len / 2 - 2.
    std::vector<float> cosTable;
    std::vector<float> sinTable;
};

void makePlan(Plan& plan, int n);

// Transforms, in place, columns [first, first + count) along the rows index, or rows
// [first, first + count) along the columns index, of the n x n planes re and im (row pitch
// plan.pitch).
// first and count are multiples of kLanes. Forward: exp(-i...), inverse: exp(+i...), unscaled.
// scratch holds 4 n kLanes floats, 32-byte aligned.
using Pass = void (*)(const Plan& plan, float* re, float* im, int first, int count, bool inverse, float* scratch);

// Cross spectrum of the two real pictures packed into (re, im) as real and imaginary planes:
// (A + B) conj(A - B) i / 4 with A = Z(k), B = conj Z(-k), for columns [0, columns) of every row.
using Spectrum = void (*)(const Plan& plan, const float* re, const float* im, float* productRe, float* productIm,
                          int columns);
// One row of normalised coefficients: num = correlation * scale, t = sqrt(energy) * templNorm;
// num / t where |num| < t, +-1 where |num| < 1.125 t, else 0 (a flat place has energy 0).
using Normalise = void (*)(const float* correlation, const float* energy, float templNorm, float scale, float* out,
                           int count);

struct Passes {
    Pass columns;
    Pass rows;
    Spectrum crossSpectrum;
    Normalise normaliseRow;
};
// The passes for this processor (AVX2 where it has it).
const Passes& passes();

#define QV_NCC_DECLARE(isa)                                                                                       \
    namespace isa {                                                                                               \
    void columns(const Plan& plan, float* re, float* im, int first, int count, bool inverse, float* scratch);     \
    void rows(const Plan& plan, float* re, float* im, int first, int count, bool inverse, float* scratch);        \
    void crossSpectrum(const Plan& plan, const float* re, const float* im, float* productRe, float* productIm,    \
                       int columns);                                                                              \
    void normaliseRow(const float* correlation, const float* energy, float templNorm, float scale, float* out,    \
                      int count);                                                                                 \
    }
QV_NCC_DECLARE(generic)
QV_NCC_DECLARE(avx2)
#undef QV_NCC_DECLARE

}  // namespace imagepro::nccfft
