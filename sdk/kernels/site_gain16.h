// Per-site tables of 16-bit raw frames that are gains (the white-balance tables): entry v =
// min(max, trunc(v x factor)) for v <= max and max beyond. Each table is fitted to
// min(max, v x hi + (v x lo) >> 16) with every entry checked; frames whose tables fit are
// multiplied in 16-bit vector lanes (even and odd columns side by side) instead of looked up.
#pragma once

#include <cstddef>
#include <cstdint>

struct WordGain {
    uint16_t hi = 0, lo = 0, max = 0;
};

// Fits a 65536-entry table of samples of `bits` bits (max = 2^bits - 1); false when no gain
// gives every entry (then `g` is not to be used).
bool FitWordGain16(const uint16_t* table, int bits, WordGain& g);

// Row parity p of the frame takes even[p] at its even columns and odd[p] at its odd ones, in
// place. False, having done nothing, when the processor has no vector path for it.
bool SiteGain16(int width, int height, uint16_t* frame, const WordGain even[2], const WordGain odd[2]);

// The entry of one sample (the definition the vector form follows).
inline uint16_t WordGainOf(const WordGain& g, uint32_t v)
{
    if (v > g.max)
        return g.max;
    const uint32_t s = v * g.hi + ((v * g.lo) >> 16);
    return static_cast<uint16_t>(s < g.max ? s : g.max);
}

namespace sitegain16 {
// Whole registers of a row that starts at an even column; returns the samples done.
size_t RowAvx2(uint16_t* row, size_t n, const WordGain& even, const WordGain& odd);
}  // namespace sitegain16
