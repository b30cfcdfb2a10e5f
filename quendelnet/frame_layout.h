// The frame layout of the library's interface: 24-bit, bottom-up rows, blue-green-red bytes,
// each row padded to a multiple of 4 bytes.
#pragma once

#include <cstddef>

namespace qn {

constexpr int bgrStride(int width) { return ((24 * width + 31) / 32) * 4; }
constexpr size_t bgrFrameBytes(int width, int height) { return size_t(bgrStride(width)) * size_t(height); }

}  // namespace qn
