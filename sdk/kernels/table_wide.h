// 256-entry byte tables looked up 64 bytes at a time with the processor's two-register byte
// permutes (where it has them): the four 64-byte quarters of the table stay in registers, two
// permutes give the entries of the low and high halves and the byte's top bit picks one. About
// a twentieth of the register-shuffle form's work (table_simd.h), so the colour stage's tone
// table is applied to each stretch of rows right after the matrix wrote them, while they are in
// the cache, instead of inside the matrix's registers.
#pragma once

#include <cstddef>
#include <cstdint>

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
