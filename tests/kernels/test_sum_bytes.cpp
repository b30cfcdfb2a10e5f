// The byte sum of the brightness statistics against a plain sum, at every length around the
// vector steps and at every start offset (unaligned loads), with all-255 runs for the top end.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "sdk/kernels/sum_bytes.h"

// The test's own names, apart from those of the tests built into the same program.
namespace test_sum_bytes {

TEST(SumBytes, EqualsThePlainSum)
{
    std::vector<uint8_t> buf(4096 + 64);
    uint32_t s = 7;
    for (auto& b : buf) {
        s = s * 1103515245u + 12345u;
        b = static_cast<uint8_t>(s >> 23);
    }
    for (size_t offset = 0; offset < 16; ++offset)
        for (size_t n : {0u, 1u, 15u, 16u, 17u, 63u, 64u, 65u, 127u, 128u, 1000u, 4096u}) {
            const uint8_t* p = buf.data() + offset;
            EXPECT_EQ(SumBytes(p, n), std::accumulate(p, p + n, uint64_t{0})) << offset << ", " << n;
        }
    std::vector<uint8_t> full(1 << 20, 255);
    EXPECT_EQ(SumBytes(full.data(), full.size()), uint64_t{255} << 20);
}

}  // namespace test_sum_bytes
