// The FFT passes of the template correlation for any x86-64 processor, the plan, and the choice
// of passes at start-up.
#define NCC_ISA generic
#include "imagepro/livestitch/nccfft_impl.h"

#include <cmath>

namespace imagepro::nccfft {

// Builds the tables that butterflies reads by position, so the order of the appends below must
// match its index arithmetic. A plan can be rebuilt for another n.
void makePlan(Plan& plan, int n)
{
    plan.n = n;
    plan.pitch = n + 16;
    int bits = 0;
    while ((1 << bits) < n)
        ++bits;
    plan.bitReversed.resize(n);
    for (int k = 0; k < n; ++k) {
        // Bit b of k moves to bit bits - 1 - b: for n = 8, k = 3 (011) gives 6 (110).
        int r = 0;
        for (int b = 0; b < bits; ++b)
            if (k & (1 << b))
                r |= 1 << (bits - 1 - b);
        plan.bitReversed[k] = r;
    }
    // The tables grow by push_back, so values left from an earlier size would shift every stage's
    // start.
    plan.cosTable.clear();
    plan.sinTable.clear();
    for (int len = 4; len <= n; len <<= 1) {
        for (int j = 0; j < len / 2; ++j) {
            const double angle = 2.0 * M_PI * j / len;
            plan.cosTable.push_back(static_cast<float>(std::cos(angle)));
            plan.sinTable.push_back(static_cast<float>(std::sin(angle)));
        }
    }
}

const Passes& passes()
{
    // The processor is queried on the first call only; later calls return the same table.
    static const Passes chosen = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")
                                     ? Passes{&avx2::columns, &avx2::rows, &avx2::crossSpectrum, &avx2::normaliseRow}
                                     : Passes{&generic::columns, &generic::rows, &generic::crossSpectrum,
                                              &generic::normaliseRow};
    return chosen;
}

}  // namespace imagepro::nccfft
