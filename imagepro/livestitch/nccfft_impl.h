// The transform passes of the correlation in nccmatch.cpp: radix-2 FFTs of a square split-complex
// picture, eight rows or eight columns at a time, one transform in each vector lane. Included by
// one source file per instruction set, each inside its own namespace.
#pragma once

#include <cstring>

#include "imagepro/livestitch/nccfft.h"

// The vector type never crosses between the instruction-set forms, so the ABI note on passing
// it by value does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace imagepro::nccfft::NCC_ISA {

using V = float __attribute__((vector_size(32)));

// Copying through memcpy allows any float address. Dereferencing a V pointer would promise 32-byte
// alignment, which crossSpectrum cannot keep because its vectors start at column 1.
inline V load(const float* p)
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store(float* p, V v) { std::memcpy(p, &v, sizeof v); }

// In-place transform of n lanes-wide points that arrive in bit-reversed order: one radix-2
// stage when log2 n is odd, then the stages two at a time (each pair one pass over the data).
inline void butterflies(const Plan& plan, V* tr, V* ti, bool inverse)
{
    const int n = plan.n;
    int h = 1;  // half length of the first stage of the next pair
    int bits = 0;
    while ((1 << bits) < n)
        ++bits;
    // The loop below handles two stages per pass, so an odd number of stages leaves one over. It
    // is done first because its only twiddle factor is 1: n = 8 has three stages, this one and one
    // pair with h = 2, while n = 16 has two pairs, h = 1 and h = 4.
    if (bits % 2) {
        for (int i = 0; i < n; i += 2) {
            const V ar = tr[i], ai = ti[i], br = tr[i + 1], bi = ti[i + 1];
            tr[i] = ar + br;
            ti[i] = ai + bi;
            tr[i + 1] = ar - br;
            ti[i + 1] = ai - bi;
        }
        h = 2;
    }
    // The tables hold cosines and sines of positive angles, so the direction of the transform is
    // only the sign put on the sines.
    const float sign = inverse ? 1.0f : -1.0f;
    for (; 4 * h <= n; h *= 4) {
        // Stage of length 2h (twiddles w1 = W_2h^j), then of length 4h (w2 = W_4h^j and
        // w2 W_4^1, W_4^1 = -i forward, +i inverse).
        const float* cos1 = h >= 2 ? plan.cosTable.data() + (h - 2) : nullptr;
        // The stage of length 2h starts at table index h - 2 and the one of length 4h at 2h - 2.
        // With h = 1 the first stage has length 2, for which the table has no entries, so the null
        // pointers stand for the factor 1 + 0i.
        const float* sin1 = h >= 2 ? plan.sinTable.data() + (h - 2) : nullptr;
        const float* cos2 = plan.cosTable.data() + (2 * h - 2);
        const float* sin2 = plan.sinTable.data() + (2 * h - 2);
        for (int i = 0; i < n; i += 4 * h) {
            V* r0 = tr + i;
            V* i0 = ti + i;
            for (int j = 0; j < h; ++j) {
                // Adding a scalar to a zero vector spreads it over the eight lanes: all eight
                // transforms are at the same point and share one twiddle factor.
                const V w1r = V{} + (cos1 ? cos1[j] : 1.0f);
                const V w1i = V{} + (sin1 ? sign * sin1[j] : 0.0f);
                const V w2r = V{} + cos2[j];
                const V w2i = V{} + sign * sin2[j];
                const V a0r = r0[j], a0i = i0[j];
                const V a1r = r0[j + h], a1i = i0[j + h];
                const V a2r = r0[j + 2 * h], a2i = i0[j + 2 * h];
                const V a3r = r0[j + 3 * h], a3i = i0[j + 3 * h];
                const V t1r = a1r * w1r - a1i * w1i, t1i = a1r * w1i + a1i * w1r;
                const V t3r = a3r * w1r - a3i * w1i, t3i = a3r * w1i + a3i * w1r;
                // First stage: quarter 0 combines with quarter 1 and quarter 2 with quarter 3,
                // which leaves two half-size results, (b0, b1) and (b2, b3), for the second stage
                // to join.
                const V b0r = a0r + t1r, b0i = a0i + t1i;
                const V b1r = a0r - t1r, b1i = a0i - t1i;
                const V b2r = a2r + t3r, b2i = a2i + t3i;
                const V b3r = a2r - t3r, b3i = a2i - t3i;
                const V u2r = b2r * w2r - b2i * w2i, u2i = b2r * w2i + b2i * w2r;
                // b3 w2, then times -i (forward) or +i (inverse).
                const V v3r = b3r * w2r - b3i * w2i, v3i = b3r * w2i + b3i * w2r;
                // Multiplying by -i turns (r, m) into (m, -r), and by +i into (-m, r), so the
                // fourth quarter's extra factor costs a swap and a sign instead of a second table
                // lookup.
                const V u3r = inverse ? -v3i : v3i;
                const V u3i = inverse ? v3r : -v3r;
                // The second stage pairs points 2h apart: b0 with b2 fills quarters 0 and 2, b1
                // with b3 fills quarters 1 and 3. All inputs were read into locals above, so
                // writing in place is harmless.
                r0[j] = b0r + u2r;
                i0[j] = b0i + u2i;
                r0[j + 2 * h] = b0r - u2r;
                i0[j + 2 * h] = b0i - u2i;
                r0[j + h] = b1r + u3r;
                i0[j + h] = b1i + u3i;
                r0[j + 3 * h] = b1r - u3r;
                i0[j + 3 * h] = b1i - u3i;
            }
        }
    }
}

// Gathers a strip of columns into scratch in bit-reversed row order, transforms it there and
// stores it back in natural order. Each vector holds one row of eight neighbouring columns, so no
// transpose is needed.
void columns(const Plan& plan, float* re, float* im, int first, int count, bool inverse, float* scratch)
{
    const int n = plan.n;
    const std::size_t pitch = static_cast<std::size_t>(plan.pitch);
    // Scratch is split into four runs of n vectors, real and imaginary for two groups of eight
    // columns. They are accessed directly as V, hence the 32-byte alignment asked of the caller.
    V* tr = reinterpret_cast<V*>(scratch);
    V* ti = tr + n;
    V* ur = ti + n;
    V* ui = ur + n;
    const int end = first + count;
    int c = first;
    // Sixteen columns at a time use each cache line of a row whole.
    for (; c + 2 * kLanes <= end; c += 2 * kLanes) {
        // The whole strip is read before any of it is stored; the bit-reversed order would
        // otherwise pick up rows already overwritten.
        for (int k = 0; k < n; ++k) {
            const std::size_t at = static_cast<std::size_t>(plan.bitReversed[k]) * pitch + c;
            tr[k] = load(re + at);
            ur[k] = load(re + at + kLanes);
            ti[k] = load(im + at);
            ui[k] = load(im + at + kLanes);
        }
        butterflies(plan, tr, ti, inverse);
        butterflies(plan, ur, ui, inverse);
        for (int k = 0; k < n; ++k) {
            const std::size_t at = static_cast<std::size_t>(k) * pitch + c;
            store(re + at, tr[k]);
            store(re + at + kLanes, ur[k]);
            store(im + at, ti[k]);
            store(im + at + kLanes, ui[k]);
        }
    }
    // Takes the last eight columns when count is an odd multiple of eight: 24 columns make one
    // strip of sixteen and one of eight.
    for (; c < end; c += kLanes) {
        for (int k = 0; k < n; ++k) {
            const std::size_t at = static_cast<std::size_t>(plan.bitReversed[k]) * pitch + c;
            tr[k] = load(re + at);
            ti[k] = load(im + at);
        }
        butterflies(plan, tr, ti, inverse);
        for (int k = 0; k < n; ++k) {
            const std::size_t at = static_cast<std::size_t>(k) * pitch + c;
            store(re + at, tr[k]);
            store(im + at, ti[k]);
        }
    }
}

// 8 x 8 transpose: v[l][k] becomes v[k][l].
inline void transpose(V* v)
{
    // Three rounds of interleaving. This one pairs single elements of neighbouring vectors, so t0
    // begins v[0][0], v[1][0], v[0][1], v[1][1].
    const V t0 = __builtin_shufflevector(v[0], v[1], 0, 8, 1, 9, 4, 12, 5, 13);
    const V t1 = __builtin_shufflevector(v[0], v[1], 2, 10, 3, 11, 6, 14, 7, 15);
    const V t2 = __builtin_shufflevector(v[2], v[3], 0, 8, 1, 9, 4, 12, 5, 13);
    const V t3 = __builtin_shufflevector(v[2], v[3], 2, 10, 3, 11, 6, 14, 7, 15);
    const V t4 = __builtin_shufflevector(v[4], v[5], 0, 8, 1, 9, 4, 12, 5, 13);
    const V t5 = __builtin_shufflevector(v[4], v[5], 2, 10, 3, 11, 6, 14, 7, 15);
    const V t6 = __builtin_shufflevector(v[6], v[7], 0, 8, 1, 9, 4, 12, 5, 13);
    const V t7 = __builtin_shufflevector(v[6], v[7], 2, 10, 3, 11, 6, 14, 7, 15);
    // Joins pairs into fours: s0 holds element 0 of v[0] to v[3] in its lower half and element 4
    // of the same vectors in its upper half.
    const V s0 = __builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
    const V s1 = __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
    const V s2 = __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
    const V s3 = __builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
    const V s4 = __builtin_shufflevector(t4, t6, 0, 1, 8, 9, 4, 5, 12, 13);
    const V s5 = __builtin_shufflevector(t4, t6, 2, 3, 10, 11, 6, 7, 14, 15);
    const V s6 = __builtin_shufflevector(t5, t7, 0, 1, 8, 9, 4, 5, 12, 13);
    const V s7 = __builtin_shufflevector(t5, t7, 2, 3, 10, 11, 6, 7, 14, 15);
    // Joins the halves: the lower halves of s0 and s4 give element 0 of all eight inputs, their
    // upper halves element 4. The inputs are overwritten only here, when everything needed is
    // already in s0 to s7.
    v[0] = __builtin_shufflevector(s0, s4, 0, 1, 2, 3, 8, 9, 10, 11);
    v[1] = __builtin_shufflevector(s1, s5, 0, 1, 2, 3, 8, 9, 10, 11);
    v[2] = __builtin_shufflevector(s2, s6, 0, 1, 2, 3, 8, 9, 10, 11);
    v[3] = __builtin_shufflevector(s3, s7, 0, 1, 2, 3, 8, 9, 10, 11);
    v[4] = __builtin_shufflevector(s0, s4, 4, 5, 6, 7, 12, 13, 14, 15);
    v[5] = __builtin_shufflevector(s1, s5, 4, 5, 6, 7, 12, 13, 14, 15);
    v[6] = __builtin_shufflevector(s2, s6, 4, 5, 6, 7, 12, 13, 14, 15);
    v[7] = __builtin_shufflevector(s3, s7, 4, 5, 6, 7, 12, 13, 14, 15);
}

// Transposes eight rows at a time so that each vector holds one column of them, runs the same
// butterflies as the column pass, and transposes back. It uses only the first 2n vectors of
// scratch.
void rows(const Plan& plan, float* re, float* im, int first, int count, bool inverse, float* scratch)
{
    const int n = plan.n;
    const std::size_t pitch = static_cast<std::size_t>(plan.pitch);
    V* tr = reinterpret_cast<V*>(scratch);
    V* ti = tr + n;
    V block[kLanes];
    for (int r = first; r < first + count; r += kLanes) {
        float* rowRe = re + static_cast<std::size_t>(r) * pitch;
        float* rowIm = im + static_cast<std::size_t>(r) * pitch;
        // Eight rows by eight columns at a time, turned so that each vector holds one column.
        for (int c = 0; c < n; c += kLanes) {
            for (int l = 0; l < kLanes; ++l)
                block[l] = load(rowRe + l * pitch + c);
            transpose(block);
            // Here the bit reversal is applied to the destination, in columns to the source. Both
            // give the same order, because reversing the bits twice restores the index.
            for (int l = 0; l < kLanes; ++l)
                tr[plan.bitReversed[c + l]] = block[l];
            for (int l = 0; l < kLanes; ++l)
                block[l] = load(rowIm + l * pitch + c);
            transpose(block);
            for (int l = 0; l < kLanes; ++l)
                ti[plan.bitReversed[c + l]] = block[l];
        }
        butterflies(plan, tr, ti, inverse);
        // Results are already in natural order, and the stores may overwrite the rows because all
        // n columns were read into scratch first.
        for (int k = 0; k < n; k += kLanes) {
            for (int l = 0; l < kLanes; ++l)
                block[l] = tr[k + l];
            transpose(block);
            for (int l = 0; l < kLanes; ++l)
                store(rowRe + l * pitch + k, block[l]);
            for (int l = 0; l < kLanes; ++l)
                block[l] = ti[k + l];
            transpose(block);
            for (int l = 0; l < kLanes; ++l)
                store(rowIm + l * pitch + k, block[l]);
        }
    }
}

// The transform of a real picture has conjugate symmetry, which lets Z(k) and conj Z(-k) separate
// the two packed spectra. The result is the spectrum of the picture in re times the conjugate of
// that of the picture in im. The product planes must not overlap the inputs, since row y is read
// again as the mirror of row n - y.
void crossSpectrum(const Plan& plan, const float* re, const float* im, float* productRe, float* productIm,
                   int columns)
{
    const int n = plan.n;
    const std::size_t pitch = static_cast<std::size_t>(plan.pitch);
    for (int y = 0; y < n; ++y) {
        // The mask wraps index n to 0, so row 0 mirrors itself: with n = 16, y = 0 gives 0 and y =
        // 3 gives 13. It relies on n being a power of two.
        const int my = (n - y) & (n - 1);
        const float* ar = re + y * pitch;
        const float* ai = im + y * pitch;
        const float* mr = re + my * pitch;
        const float* mi = im + my * pitch;
        float* pr = productRe + y * pitch;
        float* pi = productIm + y * pitch;
        auto one = [&](int x) {
            const int mx = (n - x) & (n - 1);
            const float br = mr[mx], bi = -mi[mx];
            const float sr = ar[x] + br, si = ai[x] + bi;
            const float dr = ar[x] - br, di = ai[x] - bi;
            // With s = A + B and d = A - B, s conj(d) has real part sr dr + si di and imaginary
            // part si dr - sr di. The factor i swaps the two and negates the new real part.
            pr[x] = -0.25f * (si * dr - sr * di);
            pi[x] = 0.25f * (sr * dr + si * di);
        };
        // Column 0 is its own mirror, so it does not fit the descending run used by the vector
        // loop and is done alone. This also means columns must be at least 1.
        one(0);
        int x = 1;
        // Eight at a time: the mirrored columns n - x are the eight below n - x + 1, reversed.
        for (; x + kLanes <= columns; x += kLanes) {
            // With n = 16 and x = 1 this loads columns 8 to 15, reversed below to 15 down to 8,
            // the mirrors of columns 1 to 8. The input must therefore be filled across all n
            // columns even when fewer products are wanted.
            const V mirroredR = load(mr + (n - x - kLanes + 1)), mirroredI = load(mi + (n - x - kLanes + 1));
            const V br = __builtin_shufflevector(mirroredR, mirroredR, 7, 6, 5, 4, 3, 2, 1, 0);
            const V bi = -__builtin_shufflevector(mirroredI, mirroredI, 7, 6, 5, 4, 3, 2, 1, 0);
            const V xr = load(ar + x), xi = load(ai + x);
            const V sr = xr + br, si = xi + bi;
            const V dr = xr - br, di = xi - bi;
            store(pr + x, -0.25f * (si * dr - sr * di));
            store(pi + x, 0.25f * (sr * dr + si * di));
        }
        // Finishes what does not fill a vector: 9 columns leave nothing after column 0 and one
        // vector, 16 columns leave 9 to 15.
        for (; x < columns; ++x)
            one(x);
    }
}

void normaliseRow(const float* correlation, const float* energy, float templNorm, float scale, float* out, int count)
{
    int x = 0;
    for (; x + kLanes <= count; x += kLanes) {
        const V num = load(correlation + x) * scale;
        const V e = load(energy + x);
        V t;
        for (int l = 0; l < kLanes; ++l)
            t[l] = __builtin_sqrtf(e[l]);
        t *= templNorm;
        const V a = num < 0 ? -num : num;
        // A num of 0 gets -1 here, but that value is never selected: a is then 0, which is either
        // below t, taking the quotient, or equal to a t of 0, giving 0.
        const V sign = num > 0 ? V{} + 1.0f : V{} - 1.0f;
        // Where t is 0 the quotient is not finite, and not taken: |num| < 0 never holds.
        const V quotient = num / t;
        // With t = 8, num = 6 gives 0.75, num = -8.5 lies below the limit of 9 in size and gives
        // -1, and num = 9 gives 0. The slack absorbs small overshoots of the quotient beyond 1.
        const V result = a < t ? quotient : (a < t * 1.125f ? sign : V{});
        store(out + x, result);
    }
    // The remaining count % 8 values follow the same rule one by one; the two forms must stay in
    // step, or a coefficient would depend on its column.
    for (; x < count; ++x) {
        const float num = correlation[x] * scale;
        const float t = __builtin_sqrtf(energy[x]) * templNorm;
        const float a = num < 0 ? -num : num;
        out[x] = a < t ? num / t : (a < t * 1.125f ? (num > 0 ? 1.0f : -1.0f) : 0.0f);
    }
}

}  // namespace imagepro::nccfft::NCC_ISA
