// Grey frames to colour pixels (the "MONO"/"YYYY" form of the standalone conversion export).
#pragma once

// Converts width x height grey samples (rows of `width` samples, one byte a sample for input
// bits up to 8, two bytes for 9 to 15) into colour pixels of outputBits (24, 32, 48 or 64), rows
// in input order and padded as the output format requires: 24 and 48 bits to a multiple of 4
// bytes; 32 and 64 bits are whole. 8-bit input gives 24 or 32 bits (the sample in the three
// colour bytes, a fourth byte 0); wider input gives 24 or 32 bits of the sample shifted right by
// (inputBits - 8), or 48 and 64 bits of the sample unchanged. Any other combination, and input
// of 16 bits or more, writes nothing and answers false (true when the frame was converted). Takes the kernels' chosen vector path when FLAG_SIMD is set
// in PrivateFlags, else the plain loops; the results are the same either way.
bool MonoToColour(int width, int height, const void* input, void* output, unsigned inputBits, unsigned outputBits);
