// Sum of a run of bytes (the brightness statistics of auto exposure): 128-bit sums of absolute
// differences against zero on x86-64, where they are part of the base instruction set, and a
// plain loop elsewhere; both give the same total.
#pragma once

#include <cstddef>
#include <cstdint>

uint64_t SumBytes(const uint8_t* p, size_t n);
