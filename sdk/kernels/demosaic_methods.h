// The own demosaic kernels beyond the bilinear default: the gradient-based kernel (method 1,
// variable number of gradients), the edge-directed kernel (method 2) and the adaptive
// homogeneity-directed kernel (method 3) with the work buffers it needs.
//
// Every kernel is reached through the one demosaic entry (Demosaic, kernels.h) with the
// arguments of the bilinear kernel: the pattern index, the colour table, width, height, raw
// frame, output frame, bits, samples per pixel and the row-order flag. Each runs the border fill
// first and then fills the interior (columns and rows 2 to size - 3).
// Only channels 0 to 2 are written; the colour table alone places red and blue, so the entry's
// `bgr` changes nothing for them. Computed samples are clamped to 2^bits - 1;
// own samples above that limit are clamped too, as the border fill does. A pattern outside 0..3,
// a sample count other than 3 or 4, a missing buffer or a size that is not positive writes
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "sdk/kernels/kernels.h"

// ---------------------------------------------------------------------------------------------
// Method 1: eight directional gradients over the 5 x 5 neighbourhood; the directions at or below
// min + max / 2 are kept and each missing colour is the own sample plus the mean colour
// difference over them.
//
// Method 2: green along the flattest of four one-sided directions, then red and blue guided by
// green, at the green sites from both axes and at the red and blue sites along the flatter
// diagonal.
//
// Method 3: horizontal and vertical interpolations, each converted to YCbCr; per pixel the one
// whose neighbourhood is more homogeneous wins, and a median filter of the colour differences
// refines the result.

// Green-guided interpolation of the edge-directed kernel: a and c the greens of two opposite
// neighbours, b the green of the pixel, d and e the neighbours' values of the colour sought.
int32_t DemosaicEdgeInterp(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e);

// The work buffers of the AHD kernel, sized for the frame at each call: a frame larger than any
// before grows them (one allocation), every other frame reuses them, whatever its samples per
// pixel. Owned by the caller (the pipeline context keeps one). When they cannot be had the frame
// gets the bilinear kernel instead.
class DemosaicAhdWork {
public:
    // Room for a frame of this size and sample size; false when the memory cannot be had.
    bool prepare(int width, int height, size_t sampleBytes);
    // Room for `bytes` (the vector forms' smaller work); false when the memory cannot be had.
    bool reserve(size_t bytes);
    // Bytes held now.
    size_t capacity() const { return size_; }
    uint8_t* data() const { return data_.get(); }

private:
    std::unique_ptr<uint8_t[]> data_;
    size_t size_ = 0;
};

// One pixel to studio-range YCbCr (BT.601) in the range of `bits`: Y, Cb, Cr clamped to
// 0..2^bits - 1.
void RgbToYCbCr8(int32_t r, int32_t g, int32_t b, uint8_t* y, uint8_t* cb, uint8_t* cr, int bits);
void RgbToYCbCr16(int32_t r, int32_t g, int32_t b, uint16_t* y, uint16_t* cb, uint16_t* cr, int bits);
