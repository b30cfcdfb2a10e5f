// A 256-entry byte table looked up for a whole register of bytes with byte shuffles, over the
// vector traits V (simd_sse41.h, simd_avx2.h); included by the vector forms that apply a table to
// samples they hold in registers. Internal linkage.
//
// The table is cut into sixteen rows of sixteen entries. A shuffle by v - 16 i gives row i's entry
// of v's low four bits wherever v - 16 i lies in 0..127 and zero where its top bit is set, so over
// i = 0..7 the rows 0..h of a byte v < 128 with high nibble h take part, and no others. Each
// shuffled row holds the exclusive-or of rows i and i - 1, so the parts fold to row h alone. The
// same over i = 8..15 serves the bytes from 128 on, and the byte's top bit picks between the two.
#pragma once

#include <cstdint>
#include <cstring>

namespace {

template <typename V>
struct ByteTable {
    using R = typename V::Reg;
    R rows[16];
    explicit ByteTable(const uint8_t* table)
    {
        // Each table row in every 16-byte lane of a register.
        R plain[16];
        for (int i = 0; i < 16; ++i) {
            alignas(32) uint8_t b[V::kBytes];
            for (int l = 0; l < V::kBytes; l += 16)
                std::memcpy(b + l, table + 16 * i, 16);
            plain[i] = V::load(b);
        }
        for (int i = 0; i < 16; ++i)
            rows[i] = i % 8 ? V::xor_(plain[i], plain[i - 1]) : plain[i];
    }
    __attribute__((always_inline)) R operator()(R v) const
    {
        R lo = V::shuffle8(rows[0], v);
        R hi = V::shuffle8(rows[8], V::template sub<1>(v, V::template set1<1>(128)));
        for (int i = 1; i < 8; ++i) {
            lo = V::xor_(lo, V::shuffle8(rows[i], V::template sub<1>(v, V::template set1<1>(16 * i))));
            hi = V::xor_(hi, V::shuffle8(rows[8 + i], V::template sub<1>(v, V::template set1<1>(128 + 16 * i))));
        }
        return V::blend(lo, hi, v);
    }
};

}  // namespace
