// Whole-buffer pixel operations of the pipeline, each with a plain loop and 128-bit and 256-bit
// forms that give the same samples. The short forms take the path chosen once when the library
// started (ChooseKernelPaths); the forms with a `SimdPath` run exactly that path (Plain: the plain
// loop), for tests and benchmarks, and decline when the processor lacks it. A kernel that
// returns false declined and left the buffer untouched, and the caller runs its own loop.
//
// Row kernels (width, height, samples per pixel) step rows by the padded pitch (4 bytes for
// 8-bit frames, 2 samples for 16-bit frames) and never touch the padding; flat kernels process
// width x height samples. The buffers need no alignment.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdk/kernels/simd_path.h"

bool SimdInvert8(uint8_t* frame, int width, int height, int spp, SimdPath path);
bool SimdInvert16(uint16_t* frame, int width, int height, int spp, int bits, SimdPath path);
bool SimdSubConst8(int width, int height, uint8_t* frame, uint8_t c, SimdPath path);
bool SimdSubConst16(int width, int height, uint16_t* frame, uint16_t c, SimdPath path);
bool SimdSubFrame8(int width, int height, uint8_t* frame, const uint8_t* dark, SimdPath path);
bool SimdSubFrame16(int width, int height, uint16_t* frame, const uint16_t* dark, SimdPath path);
bool SimdShiftTo8(const uint16_t* in, uint8_t* out, int width, int height, int spp, int bits, SimdPath path);
bool SimdGainQ12x8(int width, int height, uint8_t* frame, const uint32_t* gains, SimdPath path);
bool SimdGainQ12x16(int width, int height, uint16_t* frame, int bits, const uint32_t* gains, SimdPath path);
bool SimdUnsharpMix8(const uint8_t* src, const uint8_t* blur, uint8_t* out, int width, int height, int spp,
                     int amount, int threshold, SimdPath path);
bool SimdUnsharpMix16(const uint16_t* src, const uint16_t* blur, uint16_t* out, int width, int height, int spp,
                      int bits, int amount, int threshold, SimdPath path);
bool ClampToMax16(uint16_t* frame, int width, int height, int spp, int bits, SimdPath path);

// Every byte of a run of n bytes through a 256-entry table, in place; the vector forms hold the
// table in registers.
bool SimdTable8(uint8_t* p, size_t n, const uint8_t table[256], SimdPath path);

// A byte table that is a gain: entry v = min(255, (max(v - offset, 0) * mul) >> shift).
struct ByteGain {
    uint32_t offset = 0, mul = 0, shift = 0;
};
// True when all 256 entries of `table` take that form with the given shift (8 to 24) and a
// multiplier below 2^24; `g` then holds it. White-balance tables (trunc(v x factor), clamped),
// alone or after a black offset, usually do.
bool FitByteGain8(const uint8_t table[256], uint32_t shift, ByteGain& g);
// A raw frame's rows (packed, `width` bytes) through the gains of their sites, in place: rows of
// parity p take even[p] on their even columns and odd[p] on their odd ones; the two gains of a
// row parity share their shift. Declines when they do not.
bool SiteGain8(int width, int height, uint8_t* frame, const ByteGain even[2], const ByteGain odd[2], SimdPath path);

inline bool SimdInvert8(uint8_t* f, int w, int h, int spp) { return SimdInvert8(f, w, h, spp, ChosenKernelPath()); }
inline bool SimdInvert16(uint16_t* f, int w, int h, int spp, int bits)
{
    return SimdInvert16(f, w, h, spp, bits, ChosenKernelPath());
}
inline bool SimdSubConst8(int w, int h, uint8_t* f, uint8_t c) { return SimdSubConst8(w, h, f, c, ChosenKernelPath()); }
inline bool SimdSubConst16(int w, int h, uint16_t* f, uint16_t c)
{
    return SimdSubConst16(w, h, f, c, ChosenKernelPath());
}
inline bool SimdSubFrame8(int w, int h, uint8_t* f, const uint8_t* d)
{
    return SimdSubFrame8(w, h, f, d, ChosenKernelPath());
}
inline bool SimdSubFrame16(int w, int h, uint16_t* f, const uint16_t* d)
{
    return SimdSubFrame16(w, h, f, d, ChosenKernelPath());
}
inline bool SimdShiftTo8(const uint16_t* in, uint8_t* out, int w, int h, int spp, int bits)
{
    return SimdShiftTo8(in, out, w, h, spp, bits, ChosenKernelPath());
}
inline bool SimdGainQ12x8(int w, int h, uint8_t* f, const uint32_t* g)
{
    return SimdGainQ12x8(w, h, f, g, ChosenKernelPath());
}
inline bool SimdGainQ12x16(int w, int h, uint16_t* f, int bits, const uint32_t* g)
{
    return SimdGainQ12x16(w, h, f, bits, g, ChosenKernelPath());
}
inline bool SimdUnsharpMix8(const uint8_t* s, const uint8_t* b, uint8_t* o, int w, int h, int spp, int a, int t)
{
    return SimdUnsharpMix8(s, b, o, w, h, spp, a, t, ChosenKernelPath());
}
inline bool SimdUnsharpMix16(const uint16_t* s, const uint16_t* b, uint16_t* o, int w, int h, int spp, int bits,
                             int a, int t)
{
    return SimdUnsharpMix16(s, b, o, w, h, spp, bits, a, t, ChosenKernelPath());
}
inline bool ClampToMax16(uint16_t* f, int w, int h, int spp, int bits)
{
    return ClampToMax16(f, w, h, spp, bits, ChosenKernelPath());
}
