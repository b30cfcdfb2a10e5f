// 256-entry byte tables looked up 64 bytes at a time with the processor's two-register byte
// permutes (where it has them): the four 64-byte quarters of the table stay in registers, two
// permutes give the entries of the low and high halves and the byte's top bit picks one. About
// a twentieth of the register-shuffle form's work (table_simd.h), so the colour stage's tone
// table is applied to each stretch of rows right after the matrix wrote them, while they are in
// the cache, instead of inside the matrix's registers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdk/kernels/demosaic_paths.h"

// True when the processor has the wide lookups and they are in use (ChooseKernelPaths turns them
// on with the 256-bit path, where the processor has them).
bool WideTableLookups();
// Turns the wide lookups on (where the processor has them) or off; off, the kernels keep the
// register-shuffle forms. Returns whether they are in use.
bool UseWideTableLookups(bool on);

// p[i] = table[p[i]] for n bytes; false, having done nothing, when the wide lookups are not in use.
bool TableBytes8Wide(const uint8_t table[256], uint8_t* p, size_t n);

namespace tablewide {
void Bytes8Vbmi(const uint8_t table[256], uint8_t* p, size_t n);
bool ProcessorHasVbmi();
}  // namespace tablewide

// ---- 16-bit samples through a byte table to 8-bit output ----
//
// A table of 2^bits bytes (the tone tables and the shift to 8 bits folded together) for samples
// of `bits` bits. With the wide lookups, a table of 7 to 12 bits is held as 128 segments of
// 2^(bits - 7) entries each: the segment's first entry and the places (offsets within the
// segment) where the entry changes, with the change. A sample's byte is its segment's first
// entry plus the changes at or below its offset, looked up for 64 samples at a time with byte
// permutes over the 128 segments: a few permutes and compares where a table changes at most a few
// times in each segment, as the tone curves of 12-bit samples do. Tables that change more often
// keep the plain lookup.
struct NarrowTable {
    static constexpr int kMaxSteps = 12;
    const uint8_t* table = nullptr;  // 2^bits entries
    int bits = 0;
    int steps = 0;           // changes in the busiest segment
    bool segments = false;   // the segment form holds the table
    bool unitSteps = false;  // every change is +1
    uint8_t base[128];
    uint8_t at[kMaxSteps][128];     // offset of change j in each segment (255: none)
    uint8_t change[kMaxSteps][128]; // its size (mod 256)
};

// Prepares `t` for `table` (2^bits entries, kept by the caller while `t` is in use).
void PrepareNarrowTable(NarrowTable& t, const uint8_t* table, int bits);
// dst[i] = table[min(src[i], 2^bits - 1)] for n samples; the wide form where the processor has
// it and the segment form holds the table, else the plain loop.
void NarrowBytes16(const NarrowTable& t, const uint16_t* src, uint8_t* dst, size_t n);

// The colour matrix of 16-bit 3-sample pixels below 2^15 (ColourMatrix16 without a tone table;
// `k` in the pixel's sample order, see ColourMatrixSampleOrder; samples clamped to 2^bits - 1)
// followed by NarrowBytes16, from `src` rows into 8-bit `dst` rows, over whole steps of 64
// pixels of each row; returns the pixels done in each row (0 where the wide form does not serve:
// the segment form does not hold the table, the lookups are off or a coefficient lies beyond
// 16 bits).
int MatrixNarrow16(const int32_t k[9], const NarrowTable& t, const uint16_t* src, size_t srcStride, uint8_t* dst,
                   size_t dstStride, int width, int rows);

// An interior row of the bilinear demosaic of 16-bit samples whose pixels go on through the
// colour matrix and the byte table to 8-bit 3-sample pixels (DemosaicBilinearMatrixNarrowRows16):
// the raw rows around it, its 8-bit output row, the column of its first red or blue site (2 or
// 3), and whether the row's own colour is the pixel's last sample.
namespace tablewide {
struct BilinearNarrowRow {
    const uint16_t* up;
    const uint16_t* row;
    const uint16_t* down;
    uint8_t* out;
    int siteX;
    bool ownLast;
    const uint16_t* ahead;  // a raw row the next rows will read, fetched into the cache (or null)
};
// Whole steps of 32 cells (64 pixels) of each row from pixel 2, the last step overlapping the one
// before it; returns the cells done in each row (0 where the form does not serve: a coefficient
// beyond 16 bits, fewer than 32 cells). The table in the segment form, samples of t.bits <= 12.
int BilinearMatrixNarrowRowsVbmi(const BilinearNarrowRow* rows, int count, int cellsX, uint32_t maxSample,
                                 const int32_t k[9], const NarrowTable& t);
// Interior rows of the bilinear demosaic of 8-bit samples whose pixels go on through the colour
// matrix and its tone table (DemosaicBilinearMatrixRows8, 3-sample pixels).
// Whole steps of 32 cells (64 pixels) of each row from pixel 2, the last step overlapping the one
// before it, through the matrix (`k` in the pixel's sample order, every entry within +-2^22) and
// `tone` (256 entries) when it is not null; returns the cells done in each row (0 for fewer
// than 32 cells).
int BilinearMatrixRows8Vbmi(bool bgr, const demosaicsimd::BilinearMatrixRow8* rows, int count, int cellsX, const int32_t k[9],
                            const uint8_t* tone);
int MatrixNarrow16Vbmi(const int32_t k[9], const NarrowTable& t, const uint16_t* src, size_t srcStride, uint8_t* dst,
                       size_t dstStride, int width, int rows);
void Narrow16Vbmi(const NarrowTable& t, const uint16_t* src, uint8_t* dst, size_t n);
}  // namespace tablewide
