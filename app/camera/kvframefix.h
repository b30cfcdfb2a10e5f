// Turning a camera library frame (24-bit, bottom row first, blue-green-red, rows padded to 4
// bytes) into the frame the views take (top row first, red-green-blue), in place and in one pass.
#pragma once

#include <cstdint>

// Flips the rows and swaps the first and third byte of every pixel; the padding bytes at the end
// of each row stay untouched. Nothing for a null buffer or a size that is not positive.
void uprightRgbInPlace(uint8_t* data, int width, int height);
