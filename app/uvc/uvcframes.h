// The direct-UVC driver's sample conversions into its frame layout: 24-bit blue-green-red rows
// padded to 4 bytes, bottom row first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace uvc {

// A YUYV (4:2:2, BT.601 studio range) sample of width x height into out, its rows stride bytes
// apart (0: unpadded, width x 2); false, with nothing written, when the sample is too short to
// hold the rows or the stride is shorter than a row.
bool yuyvToBgrBottomUp(const uint8_t* sample, size_t length, int width, int height, uint8_t* out, size_t stride = 0);
// A BGR24 sample (top row first, rows stride bytes apart, 0: unpadded) into out; false when the
// sample is short.
bool bgrToBgrBottomUp(const uint8_t* sample, size_t length, int width, int height, uint8_t* out, size_t stride = 0);

}  // namespace uvc
