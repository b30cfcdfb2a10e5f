// Entries of the blur runs: the form table of the path taken, the plain runs when the path is
// plain or the processor lacks it.
#include "sdk/kernels/gauss_blur.h"

#include "sdk/kernels/gauss_blur_paths.h"
#include "sdk/kernels/gauss_blur_simd_impl.h"

namespace {

// Each entry point looks up the table of run functions for the requested path and hands its
// arguments on unchanged, so no arithmetic happens at this level. The lookup is repeated on every
// call and keeps no state between calls. The table's entries are positional, so their order must
// match the members of GaussForms.
const GaussForms kPlain = {plainWiden<uint8_t>, plainWiden<uint16_t>, plainRow, plainColumn, plainMix8,
                          plainMix<uint16_t>};

const GaussForms& formsOf(SimdPath path)
{
    // Tested before the switch, so asking for Avx2 on a processor without it gives the plain runs
    // instead of an illegal instruction.
    if (!SimdPathAvailable(path))
        return kPlain;
    switch (path) {
    case SimdPath::Avx2: return kGaussAvx2;
    case SimdPath::Sse41: return kGaussSse41;
    default: return kPlain;
    }
}

}  // namespace

void WidenRun8(const uint8_t* in, float* out, size_t n, SimdPath path) { formsOf(path).widen8(in, out, n); }

void WidenRun16(const uint16_t* in, float* out, size_t n, SimdPath path) { formsOf(path).widen16(in, out, n); }

void GaussRowRun(const float* in, float* out, size_t n, int spp, const float* w, int r, SimdPath path)
{
    formsOf(path).row(in, out, n, spp, w, r);
}

void GaussColumnRun(const float* const* rows, const float* w, int count, float scale, uint16_t* dst, size_t n,
                    SimdPath path)
{
    formsOf(path).column(rows, w, count, scale, dst, n);
}

void UnsharpMixRun8(uint8_t* p, const uint16_t* blur, size_t n, int amount, uint32_t threshold, SimdPath path)
{
    formsOf(path).mix8(p, blur, n, amount, threshold);
}

void UnsharpMixRun16(uint16_t* p, const uint16_t* blur, size_t n, int amount, uint32_t threshold, uint32_t max,
                     SimdPath path)
{
    formsOf(path).mix16(p, blur, n, amount, threshold, max);
}
