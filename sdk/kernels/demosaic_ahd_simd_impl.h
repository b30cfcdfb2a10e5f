// The AHD demosaic (method 3) over a vector width, giving the plain loops' bytes. Included by
// demosaic_ahd_sse41.cpp (128-bit), demosaic_ahd_avx2.cpp (256-bit) and demosaic_ahd_avx512.cpp
// (512-bit), each compiled for its own instruction set; everything here has internal linkage so
// they never mix.
//
// Samples are held in lanes of W: 16 bits for 8-bit frames, 32 bits for 16-bit frames, wide
// enough for every difference and sum of the method. The work is planar and runs row by row
// behind the raw rows it reads, in rings of four rows kept in the cache: the H and V greens with
// half and a quarter of each raw sample less them (row y + 1), their colours and YCbCr (row y),
// the homogeneity difference homH - homV (row y - 1) and the choice (row y - 2). The YCbCr
// conversion runs in double precision with the plain loop's order of operations (these files
// are compiled without contraction into fused multiply-adds), or for 8-bit samples in single
// precision where that truncates alike (grey pixels from a table of the plain conversion's values
// per level, in 512-bit lanes); the chroma thresholds in exact integers (8-bit) or
// doubles (16-bit).
//
// The refinement reads each pixel's refined left and upper neighbours, so a row is sequential;
// pixels with equal x + 2y are independent, though. A band of N rows (N lanes) runs as one
// wavefront: at step s lane j refines column s - 2j of row y0 + j, its left neighbour is the
// same lane one step before and its upper neighbours are the lane above one to three steps
// before, all still in registers. The band's chosen rows stay planar; blocks of N steps are
// transposed into a small skewed ring (step s, lane j) just before the wavefront reaches them
// and back just after, so every step reads whole vectors. The row above the band (already
// refined) and the row below it (not yet) fill the lanes that the shifts between rows bring in.
// The refinement keeps, for every neighbour, only the colour differences C0 - G and C2 - G; the
// median of the negated differences is the negated median, so the four medians need two
// lists. Lanes outside the interior keep their values, so the neighbours they stand for stay
// as they were.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "sdk/kernels/demosaic_ahd_paths.h"
#include "sdk/kernels/interleave_simd.h"

namespace {

template <typename V, typename T>
class AhdVector {
public:
    using W = std::conditional_t<sizeof(T) == 1, int16_t, int32_t>;
    using R = typename V::Reg;
    using D = typename V::D;
    static constexpr int N = V::kBytes / static_cast<int>(sizeof(W));
    static constexpr int kParts = N / V::kDLanes;
    // Homogeneity of 8-bit frames in saturated 16-bit chroma distances, where the traits have
    // them (512 and 256 bits; the 128-bit form keeps the 32-bit integers).
    static constexpr bool kSaturatedChroma = sizeof(W) == 2 && V::kChromaSat16;
    // The row steps prefetch the rows they read and write this many chunks ahead: a step reads
    // and writes a dozen or more planes' rows at once, more streams than the hardware follows.
    static constexpr int kAhead = 4;
    // Likewise the raw rows (from memory) that many samples ahead, and the output's border
    // pixels that many rows ahead.
    static constexpr int kRawAhead = 512;
    static constexpr int kRowsAhead = 4;

    AhdVector(W* work, const AhdVectorArgs<T>& a)
        : a_(a), w_(a.width), h_(a.height), stride_(a.stride), max_(a.maxSample), rowLen_(AhdRowLength(a.width, N))
    {
        if (work) {  // none for yccRow alone
            base_ = work;
            halo_ = base_ + kPlanes * 4 * rowLen_;
            band_ = halo_ + kHalos * rowLen_;
            skew_ = band_ + 3 * static_cast<size_t>(N + 1) * rowLen_;
        }
        const double k = static_cast<double>(max_ / 255);
        offset_[0] = 16.0 * k;
        offset_[1] = offset_[2] = 128.0 * k;
        offsetF_[0] = static_cast<float>(offset_[0]);
        offsetF_[1] = static_cast<float>(offset_[1]);
        if constexpr (V::kMaskRegisters && sizeof(W) == 2)
            if (a.ycbcr) {
                // The YCbCr of the grey levels (red = green = blue), from the plain conversion.
                greyTable_ = true;
                for (int v = 0; v < 256; ++v) {
                    T yc[3] = {0, 0, 0};
                    if (v <= max_)
                        a.ycbcr(v, v, v, &yc[0], &yc[1], &yc[2], a.bits);
                    for (int c = 0; c < 3; ++c)
                        greyYcc_[c][v] = yc[c];
                }
            }
    }

    void run()
    {
        std::memset(base_, 0, sizeof(W) * AhdVectorElements(w_, N));
        const uint8_t(*table)[2] = a_.channels[a_.pattern];
        for (int p = 0; p < 2; ++p) {
            greenOdd_[p] = table[1][p] == 1;
            colourOf_[p] = table[greenOdd_[p] ? 0 : 1][p];
        }
        W* above[3] = {halo(kAbove0), halo(kAbove2), halo(kAboveG)};
        borderRow(1, above);
        y0_ = 2;
        for (int i = 1; i <= h_ - 1; ++i) {
            if (i + 1 <= h_ - 3)
                green(i + 1);
            else if (i + 1 == h_ - 2)
                frameGreen(i + 1);
            if (i == 1 || i == h_ - 2)
                frameRow(i);
            else if (i <= h_ - 3)
                colours(i);
            if (i - 1 >= 2 && i - 1 <= h_ - 3)
                homogeneity(i - 1);
            else if (i - 1 == h_ - 2)
                std::fill_n(plane(kD, h_ - 2) - 2, w_ + 4, W{0});
            if (i - 2 >= 2 && i - 2 <= h_ - 3)
                choose(i - 2);
        }
        // The border row below the last interior row, then the last band.
        lastRow();
        if (y0_ <= h_ - 3)
            refineBand(h_ - 2 - y0_);
    }

    // Step 3 alone on planar rows of n pixels (n a multiple of N) in the output's channel order,
    // for tests; needs no work buffer.
    void yccRow(const W* const rgb[3], W* const out[3], int n)
    {
        const YccConsts k = yccConsts();
        for (int x = 0; x < n; x += N) {
            yccChunk(k, out, x, load(rgb[a_.red] + x), load(rgb[1] + x), load(rgb[2 - a_.red] + x));
        }
    }

private:
    // The planes of the rings, four rows each.
    // Per image (H, then V): green; half and quarter of the raw sample less that green (each
    // truncated toward zero), which the red and blue interpolation of the neighbours sums.
    enum {
        kGreenH,
        kGreenV,
        kHalfH,
        kHalfV,
        kQuarterH,
        kQuarterV,
        kRgbH,
        kRgbV = kRgbH + 3,
        kYccH = kRgbV + 3,
        kYccV = kYccH + 3,
        kD = kYccV + 3,
        kPlanes
    };
    // The row above the refinement's band: its refined differences (and a green it does not use).
    enum { kAbove0, kAbove2, kAboveG, kHalos };
    static_assert(kAhdRingRows == kPlanes * 4 + kHalos);

    // In 512-bit lanes a row starts within its margin where column 2, the first chunk's, falls on
    // a 64-byte boundary, so that the chunks' loads and stores at their own columns stay within
    // one cache line each (at most 31 lanes of the margin's 3N + 8; the steps read at most one
    // column past the row's end).
    W* plane(int p, int y) const
    {
        const size_t at = (static_cast<size_t>(p) * 4 + (y & 3)) * rowLen_ + AhdMargin(N);
        if constexpr (V::kBytes == 64) {
            constexpr size_t kLine = 64 / sizeof(W);
            return base_ + at + ((kLine - (at + 2) % kLine) % kLine);
        }
        return base_ + at;
    }
    W* halo(int k) const { return halo_ + static_cast<size_t>(k) * rowLen_ + AhdMargin(N); }
    // Row j of the band (0 to N - 1 its lanes, N the row below it) in plane k: 0 for C0 - G,
    // 1 for C2 - G, 2 for G.
    W* band(int k, int j) const
    {
        return band_ + (static_cast<size_t>(k) * (N + 1) + static_cast<size_t>(j)) * rowLen_ + AhdMargin(N);
    }
    // Step s of the skewed ring (4N steps of N lanes) in plane k.
    W* skew(int k, int s) const
    {
        return skew_ + (static_cast<size_t>(k) * 4 * N + static_cast<size_t>((s + 4 * N) & (4 * N - 1))) * N;
    }
    const T* rawRow(int y) const { return a_.raw + static_cast<size_t>(y) * w_; }
    T* outRow(int y) const { return a_.output + stride_ * static_cast<size_t>(a_.topDown ? y : h_ - 1 - y); }

    // Calls f(x) for chunks of N columns over [2, width - 2); the last chunk ends at width - 3
    // (overlapping the one before, whose values it recomputes alike).
    template <typename F>
    void chunks(F&& f) const
    {
        const int last = w_ - 2 - N;
        for (int x = 2;; x += N) {
            if (x > last)
                x = last;
            f(x);
            if (x == last)
                break;
        }
    }

    // ---- lane helpers ----
    static R load(const W* p) { return V::template loadW<W>(p); }
    static void store(W* p, R v) { V::store(p, v); }
    static R raw(const T* p) { return V::widen(p); }
    static R add(R a, R b) { return V::template addW<W>(a, b); }
    static R sub(R a, R b) { return V::template subW<W>(a, b); }
    static R mn(R a, R b) { return V::template minW<W>(a, b); }
    static R mx(R a, R b) { return V::template maxW<W>(a, b); }
    static R set1(int v) { return V::template set1W<W>(v); }
    R clamp(R v) const { return mn(mx(v, V::zero()), set1(max_)); }
    // Halves and quarters, truncated toward zero.
    static R half(R v) { return V::template sraiW<W, 1>(add(v, V::template srliW<W, sizeof(W) * 8 - 1>(v))); }
    static R quarter(R v)
    {
        return V::template sraiW<W, 2>(
            add(v, V::template srliW<W, sizeof(W) * 8 - 2>(V::template sraiW<W, sizeof(W) * 8 - 1>(v))));
    }
    static R absDiff(R a, R b) { return V::template absW<W>(sub(a, b)); }
    // The lanes of a chunk starting at column x of row y that hold green sites.
    R greenMask(int x, int y) const
    {
        // Lane i holds column x + i; it is a green site when its parity is the row's green parity.
        const bool oddGreen = greenOdd_[y & 1];
        const bool firstGreen = ((x & 1) != 0) == oddGreen;
        return V::template alternate<W>(firstGreen);
    }

    // ---- step 2: green ----
    // Green of row y in both images, with the halves and quarters of the raw samples less it.
    // Each row step (green, colours, homogeneity, choose) is a function of its own, not inlined
    // into run: its chunk loop keeps its registers and row pointers to itself.
    __attribute__((noinline)) void green(int y)
    {
        W* gh = plane(kGreenH, y);
        W* gv = plane(kGreenV, y);
        W* hh = plane(kHalfH, y);
        W* hv = plane(kHalfV, y);
        W* qh = plane(kQuarterH, y);
        W* qv = plane(kQuarterV, y);
        const ptrdiff_t w = w_;
        // The border fill's pixels of a later row, which the row steps read at both ends of the
        // row (far from the rest in memory); the raw row that this row is the first to read.
        if (y + kRowsAhead < h_) {
            const T* o = outRow(y + kRowsAhead);
            __builtin_prefetch(o);
            __builtin_prefetch(o + static_cast<size_t>(w_ - 2) * a_.spp);
        }
        const T* newRaw = rawRow(std::min(y + 2, h_ - 1));
        // Members in locals: the stores may alias them as far as the compiler can tell. The
        // green lanes of a chunk follow its first column's parity.
        const T* const row = rawRow(y);
        const R top = set1(max_);
        const R maskEven = greenMask(0, y), maskOdd = greenMask(1, y);
        chunks([&](int x) {
            __builtin_prefetch(newRaw + x + kRawAhead);
            const T* p = row + x;
            const R c = raw(p);
            const R own = mn(c, top);
            const R hc = V::template sraiW<W, 1>(c);
            auto dir = [&](ptrdiff_t step) {
                const R near = add(V::template sraiW<W, 1>(raw(p - step)), V::template sraiW<W, 1>(raw(p + step)));
                const R far = add(V::template sraiW<W, 2>(raw(p + 2 * step)), V::template sraiW<W, 2>(raw(p - 2 * step)));
                return mn(mx(sub(add(near, hc), far), V::zero()), top);
            };
            const R m = (x & 1) ? maskOdd : maskEven;
            const R h = V::blend(dir(1), own, m);
            const R v = V::blend(dir(w), own, m);
            store(gh + x, h);
            store(gv + x, v);
            // Half of d truncated toward zero: (d - s) >> 1 with s = -1 where d < 0; the quarter
            // is the half of the half (truncations toward zero compose), whose sign is d's or 0.
            auto halves = [&](R d, W* hp, W* qp) {
                const R s = V::template sraiW<W, sizeof(W) * 8 - 1>(d);
                const R hf = V::template sraiW<W, 1>(sub(d, s));
                store(hp + x, hf);
                store(qp + x, V::template sraiW<W, 1>(sub(hf, s)));
            };
            halves(sub(c, h), hh, qh);
            halves(sub(c, v), hv, qv);
        });
        frameColumns(y, [&](int x, const T* px) { frameGreenAt(y, x, px[1]); });
    }

    // The green of pixel x of row y (a frame pixel: the border fill's) in both images.
    void frameGreenAt(int y, int x, int32_t g)
    {
        const int32_t d = int32_t{rawRow(y)[x]} - g;
        for (int img = 0; img < 2; ++img) {
            plane(kGreenH + img, y)[x] = static_cast<W>(g);
            plane(kHalfH + img, y)[x] = static_cast<W>(d / 2);
            plane(kQuarterH + img, y)[x] = static_cast<W>(d / 4);
        }
    }

    void frameGreen(int y)
    {
        const T* o = outRow(y);
        for (int x = 0; x < w_; ++x)
            frameGreenAt(y, x, o[static_cast<size_t>(x) * a_.spp + 1]);
    }

    template <typename F>
    void frameColumns(int y, F&& f) const
    {
        const T* o = outRow(y);
        for (const int x : {0, 1, w_ - 2, w_ - 1})
            f(x, o + static_cast<size_t>(x) * a_.spp);
    }

    // ---- step 2: red and blue, then step 3 ----
    // The colour of the row's non-green sites (cr) is red or blue; the chunks know which.
    __attribute__((noinline)) void colours(int y)
    {
        if (colourOf_[y & 1] == a_.red)
            coloursOf<true>(y);
        else
            coloursOf<false>(y);
    }

    template <bool kRedSites>
    void coloursOf(int y)
    {
        const int cr = colourOf_[y & 1];
        const W* g[2];
        const W* hf[2][3];
        const W* qu[2][2];
        W* c[2][3];
        W* yc[2][3];
        for (int img = 0; img < 2; ++img) {
            yccRows(img, y, yc[img]);
            g[img] = plane(kGreenH + img, y);
            for (int k = 0; k < 3; ++k) {
                hf[img][k] = plane(kHalfH + img, y - 1 + k);
                c[img][k] = plane(kRgbH + 3 * img + k, y);
            }
            qu[img][0] = plane(kQuarterH + img, y - 1);
            qu[img][1] = plane(kQuarterH + img, y + 1);
        }
        // The planes of the sites' own colour and of the other one. Green stays in its own plane
        // (rows 2 to h - 3; the step 6 and the border columns' YCbCr read it there), which
        // holds a row until step 6 has taken it.
        W* const ownPlane[2] = {c[0][cr], c[1][cr]};
        W* const otherPlane[2] = {c[0][2 - cr], c[1][2 - cr]};
        // The members the chunks use, in locals (see YccConsts).
        const YccConsts k = yccConsts();
        const R top = set1(max_);
        auto clampTop = [&](R v) { return mn(mx(v, V::zero()), top); };
        const T* const rawY = rawRow(y);
        const bool oddGreen = greenOdd_[y & 1];
        chunks([&](int x) {
            const R own = mn(raw(rawY + x), top);
            // Lane i holds column x + i, a green site where its parity is the row's green parity.
            const R m = V::template alternate<W>(((x & 1) != 0) == oddGreen);
#pragma GCC unroll 2
            for (int img = 0; img < 2; ++img) {
                const W* q0 = qu[img][0] + x;
                const W* q2 = qu[img][1] + x;
                const W* h0 = hf[img][0] + x;
                const W* h1 = hf[img][1] + x;
                const W* h2 = hf[img][2] + x;
                const R gc = load(g[img] + x);
                const R diag = add(add(load(q0 - 1), load(q0 + 1)), add(load(q2 - 1), load(q2 + 1)));
                const R lr = clampTop(add(gc, add(load(h1 - 1), load(h1 + 1))));
                const R ud = clampTop(add(gc, add(load(h0), load(h2))));
                const R ownC = V::blend(own, lr, m);
                const R otherC = V::blend(clampTop(add(gc, diag)), ud, m);
                store(ownPlane[img] + x, ownC);
                store(otherPlane[img] + x, otherC);
                if constexpr (kRedSites)
                    yccChunk(k, yc[img], x, ownC, gc, otherC);
                else
                    yccChunk(k, yc[img], x, otherC, gc, ownC);
            }
        });
        for (int img = 0; img < 2; ++img) {
            frameColumns(y, [&](int x, const T* px) {
                for (int k = 0; k < 3; ++k)
                    c[img][k][x] = px[k];
            });
            for (const int x : {1, w_ - 2})
                yccPixel(img, y, x);
        }
    }

    // A border row (1 or h - 2): its colours are the border fill's, the same in both images.
    void frameRow(int y)
    {
        const T* o = outRow(y);
        for (int img = 0; img < 2; ++img) {
            for (int k = 0; k < 3; ++k) {
                W* c = plane(kRgbH + 3 * img + k, y);
                for (int x = 0; x < w_; ++x)
                    c[x] = o[static_cast<size_t>(x) * a_.spp + k];
            }
            ycc(img, y);
        }
        if (y == 1)
            frameGreen(1);
    }

    // The output rows of step 3 for image img.
    void yccRows(int img, int y, W* out[3]) const
    {
        for (int c = 0; c < 3; ++c)
            out[c] = plane(kYccH + 3 * img + c, y);
    }

    void ycc(int img, int y)
    {
        const W* c[3] = {plane(kRgbH + 3 * img, y), plane(kRgbH + 3 * img + 1, y), plane(kRgbH + 3 * img + 2, y)};
        W* out[3];
        yccRows(img, y, out);
        const YccConsts k = yccConsts();
        chunks([&](int x) {
            yccChunk(k, out, x, load(c[a_.red] + x), load(c[1] + x), load(c[2 - a_.red] + x));
        });
    }

    // Step 3's single-precision coefficients and offsets (see yccSingle), taken into locals for
    // a row's chunks: read from the members inside the chunk loop, they would be read again after
    // every store (which may alias them).
    struct YccConsts {
        typename V::F yG, yR, yB, cbB, cbR, crR, crB, offY, offC;
        bool clampC, greyTable;
    };
    // Where the traits have kYccScaled (512 and 256 bits) the sums are taken 2^16 times larger
    // (exactly: a power of two), so that their whole parts give both the result (the upper 16
    // bits) and the distance to a whole number (the low 16 bits); otherwise the coefficients are
    // 2^16 times smaller to undo toF's scale. Either way each product is the unscaled product times a power of two, so it
    // rounds alike.
    static constexpr float kYccScale = V::kYccScaled ? 65536.0f : 1.0f;
    // Scaled, the offsets carry 4 more (of 2^16 per unit), so that a sum within 4 / 2^16 of a
    // whole number has the low 16 bits of its whole part below 8 (see yccSingle).
    static constexpr float kYccNear = V::kYccScaled ? 4.0f : 0.0f;
    YccConsts yccConsts() const
    {
        auto coef = [](double c) { return V::fset1(static_cast<float>(c) * (kYccScale / 65536.0f)); };
        return {coef(219.0 / 255.0),
                coef(AhdYcc[0][0]),
                coef(AhdYcc[0][2]),
                coef(AhdYcc[1][2]),
                coef(AhdYcc[1][0]),
                coef(AhdYcc[2][0]),
                coef(AhdYcc[2][2]),
                V::fset1(offsetF_[0] * kYccScale + kYccNear),
                V::fset1(offsetF_[1] * kYccScale + kYccNear),
                offsetF_[1] == 0.0f,
                greyTable_};
    }

    // Step 3 on one chunk. Samples within 0..max give Y within 16k..0.93 max and Cb, Cr within
    // 0.06 max..0.95 max for k >= 1, so only Cb and Cr at depths under 8 bits (k = 0) can leave
    // the range, and only below zero.
    __attribute__((always_inline)) void yccChunk(const YccConsts& k, W* const* row, int x, R red, R green, R blue)
    {
        W* const out[3] = {row[0] + x, row[1] + x, row[2] + x};
        const double* offset = offset_;
        if constexpr (sizeof(W) == 2)
            if (yccSingle(k, red, green, blue, out))
                return;
        D dr[kParts], dg[kParts], db[kParts];
        V::template toD<W>(red, dr);
        V::template toD<W>(green, dg);
        V::template toD<W>(blue, db);
        const D zero = V::dset1(0.0);
        for (int c = 0; c < 3; ++c) {
            const D k0 = V::dset1(AhdYcc[c][0]), k1 = V::dset1(AhdYcc[c][1]), k2 = V::dset1(AhdYcc[c][2]);
            const D off = V::dset1(offset[c]);
            D v[kParts];
            for (int i = 0; i < kParts; ++i) {
                v[i] = V::dadd(V::dadd(V::dadd(V::dmul(k0, dr[i]), V::dmul(k1, dg[i])), V::dmul(k2, db[i])), off);
                if (c > 0)
                    v[i] = V::dmax(v[i], zero);
            }
            store(out[c], V::template fromD<W>(v));
        }
    }

    // Step 3 in single precision, for samples of 8 bits at most, from green and the differences
    // red - green and blue - green (exact in single precision): Y = (219 G + 65.481 (R - G) +
    // 24.966 (B - G)) / 255, Cb = (112 (B - G) - 37.797 (R - G)) / 255, Cr = (112 (R - G) -
    // 18.214 (B - G)) / 255, plus the offsets, with the coefficients rounded to single
    // precision, and the products added one by one to the offset (fused into the additions where
    // the traits have fused multiply-adds, which only drops roundings). These lie within 2.7e-5
    // of the exact values with fused multiply-adds (over every sample; a little more without),
    // whose denominator is 255000: where one is not whole,
    // it lies at least 1/255000 from a whole number and the double-precision sum truncates as it
    // does. So where every result is at least 1/4096 (1/16384 with the sums scaled by 2^16) from a whole
    // number, single and double precision truncate alike (checked for every red, green and blue
    // at 8 bits and at every depth below, on every path). Grey pixels land on whole numbers
    // (Cb and Cr exactly at their offsets): with mask registers their lanes take the plain
    // conversion's values for their level from a table. Otherwise the chunk takes the
    // double-precision form; false then. Cb and Cr can fall below zero only at depths under 8
    // bits (offset 0).
    __attribute__((always_inline)) bool yccSingle(const YccConsts& k, R red, R green, R blue, W* const* out) const
    {
        using F = typename V::F;
        // The differences in 16-bit lanes (exact), converted 2^16 times larger (toF).
        F g[2], dr[2], db[2], v[3][2];
        V::toF(green, g);
        V::toF(sub(red, green), dr);
        V::toF(sub(blue, green), db);
        for (int i = 0; i < 2; ++i) {
            v[0][i] = V::fmuladd(k.yB, db[i], V::fmuladd(k.yR, dr[i], V::fmuladd(k.yG, g[i], k.offY)));
            v[1][i] = V::fmuladd(k.cbR, dr[i], V::fmuladd(k.cbB, db[i], k.offC));
            v[2][i] = V::fmuladd(k.crB, db[i], V::fmuladd(k.crR, dr[i], k.offC));
        }
        if constexpr (V::kMaskRegisters) {
            // u = the whole part of 2^16 v + 4 (the offsets carry the 4): v lies within 1/16384
            // of a whole number where the low 16 bits of u lie below 8, and elsewhere v's whole
            // part is the upper 16 bits of u (-1 for v within -1..0).
            R packed[3];
            decltype(V::nearWhole16(V::zero())) near = 0;
            for (int c = 0; c < 3; ++c) {
                const R u0 = V::truncF(v[c][0]), u1 = V::truncF(v[c][1]);
                packed[c] = V::template words<true>(u0, u1);
                near |= V::nearWhole16(V::template words<false>(u0, u1));
                if (c > 0 && k.clampC)
                    packed[c] = mx(packed[c], V::zero());
            }
            if (near) {
                // Near lanes that are all grey take the table; any other, the double precision.
                const auto grey = V::equal16(red, green, blue);
                if (!k.greyTable || (near & ~grey))
                    return false;
                for (int c = 0; c < 3; ++c)
                    packed[c] = V::blend16(grey, packed[c], V::lookup256(greyYcc_[c], green));
            }
            for (int c = 0; c < 3; ++c)
                store(out[c], packed[c]);
            return true;
        } else if constexpr (V::kYccScaled) {
            // As above (u the whole part of 2^16 v + 4), without mask registers: any near lane
            // sends the chunk to the double precision.
            R u[3][2];
            for (int c = 0; c < 3; ++c)
                for (int i = 0; i < 2; ++i)
                    u[c][i] = V::truncF(v[c][i]);
            if (V::anyNearWhole(u))
                return false;
            for (int c = 0; c < 3; ++c) {
                R packed = V::highWords(u[c][0], u[c][1]);
                if (c > 0 && k.clampC)
                    packed = mx(packed, V::zero());
                store(out[c], packed);
            }
            return true;
        } else {
            F dist = V::fset1(1.0f);
            for (int i = 0; i < 2; ++i)
                for (int c = 0; c < 3; ++c)
                    dist = V::fmin(dist, V::fwhole(v[c][i]));
            if (V::fanyBelow(dist, V::fset1(1.0f / 4096)))
                return false;
            if (k.clampC)
                for (int c = 1; c < 3; ++c)
                    for (int i = 0; i < 2; ++i)
                        v[c][i] = V::fmax(v[c][i], V::fset1(0.0f));
            for (int c = 0; c < 3; ++c)
                store(out[c], V::fromF(v[c]));
            return true;
        }
    }

    void yccPixel(int img, int y, int x)
    {
        const W r = plane(kRgbH + 3 * img + a_.red, y)[x];
        const W g = plane(kGreenH + img, y)[x];
        const W b = plane(kRgbH + 3 * img + 2 - a_.red, y)[x];
        T yy, cb, cr;
        a_.ycbcr(r, g, b, &yy, &cb, &cr, a_.bits);
        plane(kYccH + 3 * img, y)[x] = yy;
        plane(kYccH + 3 * img + 1, y)[x] = cb;
        plane(kYccH + 3 * img + 2, y)[x] = cr;
    }

    // ---- steps 4 and 5: homH - homV of row y ----
    __attribute__((noinline)) void homogeneity(int y)
    {
        if constexpr (kSaturatedChroma)
            homogeneitySaturated(y);
        else
            homogeneityWide(y);
    }
    // The squared chroma distances in 32-bit integers or doubles (Chroma, below).
    __attribute__((always_inline)) void homogeneityWide(int y)
    {
        W* out = plane(kD, y);
        const W* yc[2][3][3];  // image, row (up, mid, down), channel
        for (int img = 0; img < 2; ++img)
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    yc[img][r][c] = plane(kYccH + 3 * img + c, y - 1 + r);
        // Inlined: a call per chunk would reload every row pointer.
        chunks([&](int x) __attribute__((always_inline)) {
            for (int img = 0; img < 2; ++img)
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 3; ++c)
                        __builtin_prefetch(yc[img][r][c] + x + kAhead * N);
            // Per image: centre and the neighbours left, right, up, down.
            R lum[2][5], cb[2][5], cr[2][5];
            for (int img = 0; img < 2; ++img) {
                const int rows[5] = {1, 1, 1, 0, 2};
                const int cols[5] = {0, -1, 1, 0, 0};
                for (int n = 0; n < 5; ++n) {
                    lum[img][n] = load(yc[img][rows[n]][0] + x + cols[n]);
                    cb[img][n] = load(yc[img][rows[n]][1] + x + cols[n]);
                    cr[img][n] = load(yc[img][rows[n]][2] + x + cols[n]);
                }
            }
            R dl[2][4];
            for (int img = 0; img < 2; ++img)
                for (int n = 0; n < 4; ++n)
                    dl[img][n] = absDiff(lum[img][n + 1], lum[img][0]);
            // H from left and right, V from up and down.
            const R epsL = mn(mx(dl[1][2], dl[1][3]), mx(dl[0][0], dl[0][1]));
            auto chroma = [&](int img, int n) {
                return Chroma::of(sub(cb[img][n + 1], cb[img][0]), sub(cr[img][n + 1], cr[img][0]));
            };
            typename Chroma::Wide ch[2][4];
            for (int img = 0; img < 2; ++img)
                for (int n = 0; n < 4; ++n)
                    ch[img][n] = chroma(img, n);
            const typename Chroma::Wide epsC = Chroma::threshold(
                Chroma::min(Chroma::max(ch[1][2], ch[1][3]), Chroma::max(ch[0][0], ch[0][1])), max_);
            // homH - homV is the count of V's failed tests less H's; a failed test is -1 in
            // its lane.
            R diff = V::zero();
            for (int n = 0; n < 4; ++n)
                for (int img = 0; img < 2; ++img) {
                    const R fail =
                        V::or_(V::template cmpgtW<W>(dl[img][n], epsL), Chroma::above(ch[img][n], epsC));
                    diff = img == 0 ? add(diff, fail) : sub(diff, fail);
                }
            store(out + x, diff);
        });
    }

    // The distances of 8-bit frames where the traits have kChromaSat16: the squared chroma distances in
    // unsigned 16-bit lanes, saturated at 65535: each square is at most 255^2 (samples of 8 bits)
    // and the threshold at most the largest sample squared, so the saturation changes no
    // comparison, and neither the smallest of the largest distances nor its root limited to the
    // largest sample. The distances are symmetric (|a - b| and the squared differences), so a
    // row's distances to the row below are the next row's to the row above: each chunk keeps
    // them, per image the luminance's and the chroma's, in the chunk's four registers of a ring
    // (chunk k at 4Nk, in the order chunks() visits them, so the last, overlapping chunk has its
    // own) and reads them back a row later. The rows run from 2 up, one after the other; row 2
    // fills the ring from row 1 first. The ring lies at the work's end, after the refinement's.
    W* downDistances() const
    {
        const uintptr_t at = reinterpret_cast<uintptr_t>(skew_ + 3 * 4 * N * N);
        return reinterpret_cast<W*>((at + 63) & ~uintptr_t{63});
    }
    // The ring's distances from row y - 1 to row y.
    __attribute__((noinline)) void fillDownDistances(int y)
    {
        const W* yc[2][2][3];  // image, row (y - 1, y), channel
        for (int img = 0; img < 2; ++img)
            for (int r = 0; r < 2; ++r)
                for (int c = 0; c < 3; ++c)
                    yc[img][r][c] = plane(kYccH + 3 * img + c, y - 1 + r);
        W* ring = downDistances();
        chunks([&](int x) __attribute__((always_inline)) {
            for (int img = 0; img < 2; ++img) {
                const R d[3] = {sub(load(yc[img][0][0] + x), load(yc[img][1][0] + x)),
                                sub(load(yc[img][0][1] + x), load(yc[img][1][1] + x)),
                                sub(load(yc[img][0][2] + x), load(yc[img][1][2] + x))};
                store(ring + 2 * img * N, V::template absW<W>(d[0]));
                store(ring + (2 * img + 1) * N, V::chromaSat16(d[1], d[2]));
            }
            ring += 4 * N;
        });
    }
    __attribute__((always_inline)) void homogeneitySaturated(int y)
    {
        if (y == 2)
            fillDownDistances(y);
        W* out = plane(kD, y);
        const W* yc[2][2][3];  // image, row (mid, down), channel
        for (int img = 0; img < 2; ++img)
            for (int r = 0; r < 2; ++r)
                for (int c = 0; c < 3; ++c)
                    yc[img][r][c] = plane(kYccH + 3 * img + c, y + r);
        W* ring = downDistances();
        const int top = max_;
        // The chunks of chunks() in a loop of its own, and every pointer in a local: the vector
        // stores may alias anything, so pointers that the chunks reach through memory (a
        // lambda's captures) would be loaded again after each store.
        const int last = w_ - 2 - N;
        for (int x = 2;; x += N) {
            if (x > last)
                x = last;
            // The row below only: the row itself was the row below a row earlier (without
            // prefetches the step takes about a fifth longer at 4000 columns; with the row's as
            // well, or the ring's, a few per cent longer than this).
            for (int img = 0; img < 2; ++img)
                for (int c = 0; c < 3; ++c)
                    __builtin_prefetch(yc[img][1][c] + x + kAhead * N);
            // Per image: centre and the neighbours left, right, down; the distances to the one
            // up from the ring.
            R dl[2][4], ch[2][4];
            for (int img = 0; img < 2; ++img) {
                const int rows[4] = {0, 0, 0, 1};
                const int cols[4] = {0, -1, 1, 0};
                R lum[4], cb[4], cr[4];
                for (int n = 0; n < 4; ++n) {
                    lum[n] = load(yc[img][rows[n]][0] + x + cols[n]);
                    cb[n] = load(yc[img][rows[n]][1] + x + cols[n]);
                    cr[n] = load(yc[img][rows[n]][2] + x + cols[n]);
                }
                for (int n = 0; n < 2; ++n) {
                    dl[img][n] = absDiff(lum[n + 1], lum[0]);
                    ch[img][n] = V::chromaSat16(sub(cb[n + 1], cb[0]), sub(cr[n + 1], cr[0]));
                }
                dl[img][2] = load(ring + 2 * img * N);
                ch[img][2] = load(ring + (2 * img + 1) * N);
                dl[img][3] = absDiff(lum[3], lum[0]);
                ch[img][3] = V::chromaSat16(sub(cb[3], cb[0]), sub(cr[3], cr[0]));
                store(ring + 2 * img * N, dl[img][3]);
                store(ring + (2 * img + 1) * N, ch[img][3]);
            }
            ring += 4 * N;
            // H from left and right, V from up and down.
            const R epsL = mn(mx(dl[1][2], dl[1][3]), mx(dl[0][0], dl[0][1]));
            const R epsC = V::rootSquared16(V::minU16(V::maxU16(ch[1][2], ch[1][3]), V::maxU16(ch[0][0], ch[0][1])), top);
            // The tests give mask registers, which count the passes at once: homH - homV is the
            // count of H's passed tests less V's.
            R diff = V::zero();
            for (int n = 0; n < 4; ++n)
                for (int img = 0; img < 2; ++img)
                    diff = V::countPass16(diff, img == 0, dl[img][n], epsL, ch[img][n], epsC);
            store(out + x, diff);
            if (x == last)
                break;
        }
    }

    // The squared chroma distances: exact 32-bit integers for 8-bit frames (at most 2 * 255^2,
    // where the integer part of a single-precision square root is exact; checked for every
    // value), doubles for 16-bit frames (exact below 2^53).
    struct Chroma {
        static constexpr bool kInt = sizeof(W) == 2;
        // The integer form uses i (two halves of 32-bit lanes), the double form d.
        struct Wide {
            R i[2];
            D d[kParts];
        };
        static Wide of(R dcb, R dcr)
        {
            Wide out;
            if constexpr (kInt) {
                const R lo = V::unpacklo16(dcb, dcr), hi = V::unpackhi16(dcb, dcr);
                out.i[0] = V::madd16(lo, lo);
                out.i[1] = V::madd16(hi, hi);
            } else {
                D b[kParts], r[kParts];
                V::template toD<W>(dcb, b);
                V::template toD<W>(dcr, r);
                for (int k = 0; k < kParts; ++k)
                    out.d[k] = V::dadd(V::dmul(b[k], b[k]), V::dmul(r[k], r[k]));
            }
            return out;
        }
        static Wide max(const Wide& a, const Wide& b) { return each<true>(a, b); }
        static Wide min(const Wide& a, const Wide& b) { return each<false>(a, b); }
        template <bool kMax>
        static Wide each(const Wide& a, const Wide& b)
        {
            Wide out;
            if constexpr (kInt)
                for (int k = 0; k < 2; ++k)
                    out.i[k] = kMax ? V::max_epi32(a.i[k], b.i[k]) : V::min_epi32(a.i[k], b.i[k]);
            else
                for (int k = 0; k < kParts; ++k)
                    out.d[k] = kMax ? V::dmax(a.d[k], b.d[k]) : V::dmin(a.d[k], b.d[k]);
            return out;
        }
        // The integer part of the root, limited to the largest sample, squared.
        static Wide threshold(const Wide& m, int32_t top)
        {
            Wide out;
            if constexpr (kInt)
                for (int k = 0; k < 2; ++k) {
                    const R root = V::min_epi32(V::sqrtFloor32(m.i[k]), V::set1_32(top));
                    out.i[k] = V::mullo32(root, root);
                }
            else
                for (int k = 0; k < kParts; ++k) {
                    const D root = V::dmin(V::dtrunc(V::dsqrt(m.d[k])), V::dset1(static_cast<double>(top)));
                    out.d[k] = V::dmul(root, root);
                }
            return out;
        }
        // W lanes where a exceeds b.
        static R above(const Wide& a, const Wide& b)
        {
            if constexpr (kInt) {
                return V::packs32(V::cmpgt32(a.i[0], b.i[0]), V::cmpgt32(a.i[1], b.i[1]));
            } else {
                D m[kParts];
                for (int k = 0; k < kParts; ++k)
                    m[k] = V::dcmpgt(a.d[k], b.d[k]);
                return V::template maskFromD<W>(m);
            }
        }
    };

    // ---- step 6: the choice of row y, into the refinement's band ----
    __attribute__((noinline)) void choose(int y)
    {
        const W* d[3] = {plane(kD, y - 1), plane(kD, y), plane(kD, y + 1)};
        const W* hv[2][3];
        for (int img = 0; img < 2; ++img)
            for (int c = 0; c < 3; ++c)
                hv[img][c] = plane(c == 1 ? kGreenH + img : kRgbH + 3 * img + c, y);
        const int j = y - y0_;
        W* out[3] = {band(0, j), band(1, j), band(2, j)};
        // The 3 x 3 sums from the vertical sums of three rows: the chunk's own, with the lanes
        // shifted in from the chunks before and after it (whose vertical sums the next chunk
        // reuses), so every load is at a chunk's column. Beyond the row's end only the next
        // chunk's first lane is used (column w - 2 at most, within the row); the rest of it
        // lies within the row's margin.
        auto vsum = [&](int x) { return add(add(load(d[0] + x), load(d[1] + x)), load(d[2] + x)); };
        auto emit = [&](int x, R prev, R cur, R next) {
            const R sum = add(cur, add(V::template shiftUp<W>(cur, prev), V::template shiftDown<W>(cur, next)));
            const auto h = V::template gtZero<W>(sum);
            const R c0 = V::pick(h, load(hv[1][0] + x), load(hv[0][0] + x));
            const R c1 = V::pick(h, load(hv[1][1] + x), load(hv[0][1] + x));
            const R c2 = V::pick(h, load(hv[1][2] + x), load(hv[0][2] + x));
            store(out[0] + x, sub(c0, c1));
            store(out[1] + x, sub(c2, c1));
            store(out[2] + x, c1);
        };
        // The chunks of chunks(), the last one (overlapping) apart. No prefetches here: the
        // step ran faster at 4000 x 3000 without those of its rows and the band's.
        const int last = w_ - 2 - N;
        R prev = vsum(2 - N), cur = vsum(2);
        int x = 2;
        for (; x <= last; x += N) {
            const R next = vsum(x + N);
            emit(x, prev, cur, next);
            prev = cur;
            cur = next;
        }
        if (x - N != last)
            emit(last, vsum(last - N), vsum(last), vsum(last + N));
        frameColumns(y, [&](int x, const T* px) { putPixel(out, x, px); });
        rowDone(y);
    }

    static void putPixel(W* const out[3], int x, const T* px)
    {
        out[0][x] = static_cast<W>(px[0] - px[1]);
        out[1][x] = static_cast<W>(px[2] - px[1]);
        out[2][x] = px[1];
    }

    // A border row (1 or h - 2) as the refinement reads it.
    void borderRow(int y, W* const out[3]) const
    {
        const T* o = outRow(y);
        for (int x = 0; x < w_; ++x, o += a_.spp)
            putPixel(out, x, o);
    }

    // Row h - 2, the border fill's, as the band's last lane or as the row below it.
    void lastRow()
    {
        const int j = h_ - 2 - y0_;
        W* out[3] = {band(0, j), band(1, j), band(2, j)};
        borderRow(h_ - 2, out);
        rowDone(h_ - 2);
    }

    // When the row below the band is complete the band is refined and that row becomes the next
    // band's first lane.
    void rowDone(int y)
    {
        if (y - y0_ != N)
            return;
        refineBand(N);
        y0_ += N;
        for (int k = 0; k < 3; ++k)
            std::copy_n(band(k, N) - AhdMargin(N), rowLen_, band(k, 0) - AhdMargin(N));
    }

    // The N x N block of plane k's band rows at step t (lane j from column t - 2j) into the
    // skewed ring, or back. A 128-bit block holds K lanes; block b of a register is read from (or
    // written to) row Kb + i of the band, K columns at a time, so that one transpose of K x K
    // inside the blocks of K registers gives K steps of the ring: no exchange between blocks.
    static constexpr int kBlockLanes = 16 / static_cast<int>(sizeof(W));
    // Bytes from row j's columns to row j + K's, K columns further to the left.
    ptrdiff_t blockStride() const
    {
        return static_cast<ptrdiff_t>(sizeof(W)) * kBlockLanes * (static_cast<ptrdiff_t>(rowLen_) - 2);
    }
    // The K steps from t + c (c a multiple of K) of the block at step t: `from` at band row 0's
    // column t + c, `to` at ring step t + c (the K steps are consecutive in the ring). Static,
    // with the strides as arguments: the vector stores may alias anything, so the members would
    // be loaded again after each of them.
    static void toSkew(const W* from, ptrdiff_t rowStep, ptrdiff_t stride, W* to)
    {
        constexpr int K = kBlockLanes;
        R r[K];
        for (int i = 0; i < K; ++i)
            r[i] = V::loadBlocks(from + i * rowStep, stride);
        transposeHalf(r);
        for (int i = 0; i < K; ++i)
            store(to + i * N, r[i]);
    }
    static void fromSkew(const W* from, W* to, ptrdiff_t rowStep, ptrdiff_t stride)
    {
        constexpr int K = kBlockLanes;
        R r[K];
        for (int i = 0; i < K; ++i)
            r[i] = load(from + i * N);
        transposeHalf(r);
        for (int i = 0; i < K; ++i)
            V::storeBlocks(to + i * rowStep, stride, r[i]);
    }

    // K x K transposes inside each 128-bit block (8 x 8 of 16-bit lanes, 4 x 4 of 32-bit).
    static void transposeHalf(R* r)
    {
        if constexpr (sizeof(W) == 2) {
            R a[8], b[8];
            for (int i = 0; i < 4; ++i) {
                a[i] = V::unpacklo16(r[2 * i], r[2 * i + 1]);
                a[4 + i] = V::unpackhi16(r[2 * i], r[2 * i + 1]);
            }
            // a[0..3]: columns 0-3 of row pairs 01, 23, 45, 67; a[4..7]: columns 4-7.
            for (int h = 0; h < 2; ++h) {
                const R* q = a + 4 * h;
                b[4 * h + 0] = V::unpacklo32(q[0], q[1]);
                b[4 * h + 1] = V::unpackhi32(q[0], q[1]);
                b[4 * h + 2] = V::unpacklo32(q[2], q[3]);
                b[4 * h + 3] = V::unpackhi32(q[2], q[3]);
            }
            for (int h = 0; h < 2; ++h) {
                const R* q = b + 4 * h;
                r[4 * h + 0] = V::unpacklo64(q[0], q[2]);
                r[4 * h + 1] = V::unpackhi64(q[0], q[2]);
                r[4 * h + 2] = V::unpacklo64(q[1], q[3]);
                r[4 * h + 3] = V::unpackhi64(q[1], q[3]);
            }
        } else {
            const R a0 = V::unpacklo32(r[0], r[1]), a1 = V::unpackhi32(r[0], r[1]);
            const R a2 = V::unpacklo32(r[2], r[3]), a3 = V::unpackhi32(r[2], r[3]);
            r[0] = V::unpacklo64(a0, a2);
            r[1] = V::unpackhi64(a0, a2);
            r[2] = V::unpacklo64(a1, a3);
            r[3] = V::unpackhi64(a1, a3);
        }
    }

    // ---- step 7 on the band's first `rows` lanes ----
    void refineBand(int rows)
    {
        alignas(64) W laneStep[N], laneUsed[N];
        for (int j = 0; j < N; ++j) {
            laneStep[j] = static_cast<W>(2 * j);
            laneUsed[j] = j < rows ? W{-1} : W{0};
        }
        const R twoJ = load(laneStep), used = load(laneUsed);
        const R lowX = set1(1), highX = set1(w_ - 3);
        const W* above0 = halo(kAbove0);
        const W* above2 = halo(kAbove2);
        const W* below0 = band(0, N);
        const W* below2 = band(1, N);
        // The lanes one row up, lane 0 from the row above the band (at column t + 2).
        auto upper = [&](R v, const W* haloRow, int t) { return V::template shiftUp<W>(v, load(haloRow + t + 2 - (N - 1))); };
        // The lanes one row down, the last from the row below the band (at column t - 2N).
        auto lower = [&](R v, const W* haloRow, int t) { return V::template shiftDown<W>(v, load(haloRow + t - 2 * N)); };
        const int sEnd = w_ - 3 + 2 * (N - 1);
        // The ring (as skew()), the transposes' rows and their strides in locals: the compiler
        // cannot tell that the steps' and transposes' stores leave the members alone (see toSkew).
        W* const ringBase = skew_;
        auto ring = [ringBase](int k, int s) {
            return ringBase + (static_cast<size_t>(k) * 4 * N + static_cast<size_t>((s + 4 * N) & (4 * N - 1))) * N;
        };
        W* const bandRow[3] = {band(0, 0), band(1, 0), band(2, 0)};
        const ptrdiff_t rowStep = static_cast<ptrdiff_t>(rowLen_) - 2, stride = blockStride();
        auto toRing = [&](int k, int s) { toSkew(bandRow[k] + s, rowStep, stride, ring(k, s)); };
        auto fromRing = [&](int k, int s) { fromSkew(ring(k, s), bandRow[k] + s, rowStep, stride); };
        for (int k = 0; k < 3; ++k) {
            store(skew(k, -1), V::zero());
            for (int c = 0; c < 2 * N; c += kBlockLanes)
                toRing(k, c);
        }
        // Each plane's eight neighbours enter the median as four sorted pairs: (above, below),
        // (left, right), (above-left, below-left) and (above-right, below-right). The last pair
        // of step s is the first of step s + 1 and the third of step s + 2, so each step sorts
        // two new pairs only.
        R left0 = load(skew(0, 1)), left2 = load(skew(1, 1));
        Pair ub0 = sorted(upper(load(skew(0, 0)), above0, 0), lower(load(skew(0, 4)), below0, 4));
        Pair ub2 = sorted(upper(load(skew(1, 0)), above2, 0), lower(load(skew(1, 4)), below2, 4));
        Pair ulbl0 = sorted(upper(load(skew(0, -1)), above0, -1), lower(load(skew(0, 3)), below0, 3));
        Pair ulbl2 = sorted(upper(load(skew(1, -1)), above2, -1), lower(load(skew(1, 3)), below2, 3));
        // One step of the wavefront. Masked: some lane lies outside the band's rows or outside
        // the interior columns, and keeps its values; otherwise every lane is refined.
        // The largest sample in a local too.
        const R top = set1(max_);
        auto clampTop = [&](R v) { return mn(mx(v, V::zero()), top); };
        auto step = [&]<bool kMasked>(int s) __attribute__((always_inline)) {
            const R g = load(ring(2, s));
            const R g2 = add(g, g);
            const Pair urbr0 = sorted(upper(left0, above0, s - 1), lower(load(ring(0, s + 3)), below0, s + 3));
            const Pair urbr2 = sorted(upper(left2, above2, s - 1), lower(load(ring(1, s + 3)), below2, s + 3));
            R q0, q2;
            const R m0 = middle8(ub0, sorted(left0, load(ring(0, s + 1))), ulbl0, urbr0, q0);
            const R m2 = middle8(ub2, sorted(left2, load(ring(1, s + 1))), ulbl2, urbr2, q2);
            // The chain from one step to the next is what limits the wavefront, so it is kept
            // short: g + m with m the sum's half (truncated) as one shift of 2g + sum + its sign,
            // and the green's half floored (it differs from the truncated half only below zero,
            // where both clamp to 0).
            const R red = clampTop(addHalf(g2, m0));
            const R blue = clampTop(addHalf(g2, m2));
            const R gn = clampTop(V::template sraiW<W, 1>(sub(add(red, blue), add(q0, q2))));
            R n0 = sub(red, gn), n2 = sub(blue, gn), ng = gn;
            if constexpr (kMasked) {
                // Lane j's column at step s is s - 2j.
                const R x = sub(set1(s), twoJ);
                const R inside =
                    V::and_(used, V::andnot(V::template cmpgtW<W>(x, highX), V::template cmpgtW<W>(x, lowX)));
                n0 = V::blend(load(ring(0, s)), n0, inside);
                n2 = V::blend(load(ring(1, s)), n2, inside);
                ng = V::blend(g, ng, inside);
            }
            store(ring(0, s), n0);
            store(ring(1, s), n2);
            store(ring(2, s), ng);
            ulbl0 = ub0, ulbl2 = ub2;
            ub0 = urbr0, ub2 = urbr2;
            left0 = n0, left2 = n2;
        };
        // Each K steps, their K steps of the ring go back to the band and K steps of the block
        // two ahead come in, so that the transposes overlap the steps' chain of latencies.
        const bool early = rows == N && w_ - 4 >= 2 * N;
        int outX = 2, outJ = 0;
        for (int t = 0; t <= sEnd; t += N) {
            // Every lane inside from step 2N (lane N - 1 at column 2) to step w - 3 (lane 0 at
            // the last interior column).
            const bool inside = rows == N && t >= 2 * N && t + N - 1 <= w_ - 3;
            const bool ahead = t + 2 * N <= sEnd + 3;
            for (int c = 0; c < N; c += kBlockLanes) {
                const int sFirst = std::max(t + c, 2);
                const int sLast = std::min(t + c + kBlockLanes - 1, sEnd);
                if (inside)
                    for (int s = sFirst; s <= sLast; ++s)
                        step.template operator()<false>(s);
                else
                    for (int s = sFirst; s <= sLast; ++s)
                        step.template operator()<true>(s);
                for (int k = 0; k < 3; ++k) {
                    fromRing(k, t + c);
                    if (ahead)
                        toRing(k, t + 2 * N + c);
                }
                // Row j is final up to column t + c + K - 1 - 2j.
                if (early)
                    written(t + c + kBlockLanes - 2 * (N - 1), outX, outJ);
            }
        }
        writeBack(rows, outX, outJ);
    }

    // The refined lanes into the output; the last lane's differences become the next band's row
    // above. Rows from `from` on start at column x; the rows before it at x + 2N (the chunks
    // that the wavefront has written already, see written()).
    void writeBack(int rows, int x = 2, int from = 0)
    {
        const OutRows o = outRows();
        for (int j = 0; j < rows; ++j) {
            if (w_ - 4 >= 2 * N) {
                const int last = w_ - 2 - 2 * N;
                for (int c = j < from ? x + 2 * N : x;; c += 2 * N) {
                    if (c > last)
                        c = last;
                    writeChunk(o, j, c);
                    if (c == last)
                        break;
                }
                continue;
            }
            T* o = outRow(y0_ + j);
            const W* d0 = band(0, j);
            const W* d2 = band(1, j);
            const W* g = band(2, j);
            for (int c = 2; c < w_ - 2; ++c) {
                T* px = o + static_cast<size_t>(c) * a_.spp;
                px[0] = static_cast<T>(d0[c] + g[c]);
                px[1] = static_cast<T>(g[c]);
                px[2] = static_cast<T>(d2[c] + g[c]);
            }
        }
        if (rows == N) {
            std::copy_n(band(0, N - 1), w_, halo(kAbove0));
            std::copy_n(band(1, N - 1), w_, halo(kAbove2));
        }
    }

    // The band's rows and the output's, for the chunks below: taken from the members once, as
    // the vector stores may alias anything (which would load the members again after each).
    struct OutRows {
        const W* band[3];  // row 0 of each plane
        ptrdiff_t rowLen;
        T* out;  // the output row of the band's row 0
        ptrdiff_t outStep;
        int spp;
    };
    OutRows outRows() const
    {
        const ptrdiff_t step = static_cast<ptrdiff_t>(stride_);
        return {{band(0, 0), band(1, 0), band(2, 0)},
                static_cast<ptrdiff_t>(rowLen_),
                outRow(y0_),
                a_.topDown ? step : -step,
                a_.spp};
    }

    // The 2N pixels of row j from column x into the output.
    static void writeChunk(const OutRows& o, int j, int x)
    {
        const ptrdiff_t at = j * o.rowLen + x;
        R c0[2], c1[2], c2[2];
        for (int k = 0; k < 2; ++k) {
            c1[k] = load(o.band[2] + at + k * N);
            c0[k] = add(load(o.band[0] + at + k * N), c1[k]);
            c2[k] = add(load(o.band[1] + at + k * N), c1[k]);
        }
        putPixels(o.out + j * o.outStep + static_cast<ptrdiff_t>(x) * o.spp, o.spp, c0, c1, c2);
    }

    // While a full band is refined, a few rows' chunks of 2N pixels go to the output each K
    // steps, as soon as every row has them (columns below `ready`), to overlap the steps' chain of
    // latencies; the chunks at 2 + 2N m before the last (overlapping) one. (x, j): the next chunk.
    void written(int ready, int& x, int& j) const
    {
        const int last = w_ - 2 - 2 * N;
        if (!(x + 2 * N <= ready && x < last))
            return;
        const OutRows o = outRows();
        for (int n = 0; n < kBlockLanes / 2 + 1 && x + 2 * N <= ready && x < last; ++n) {
            writeChunk(o, j, x);
            if (++j == N)
                j = 0, x += 2 * N;
        }
    }

    // 2N pixels' channels (two registers each) into the output's pixels of 3 or 4 samples.
    static void putPixels(T* out, int spp, const R* c0, const R* c1, const R* c2)
    {
        auto pack = [](const R* c) {
            if constexpr (sizeof(T) == 1)
                return V::fixLanes(V::packus16(c[0], c[1]));
            else
                return V::fixLanes(V::packus32(c[0], c[1]));
        };
        uint8_t* bytes = reinterpret_cast<uint8_t*>(out);
        if (spp == 3)
            put3<V, sizeof(T)>(bytes, pack(c0), pack(c1), pack(c2));
        else
            put4<V, sizeof(T)>(bytes, pack(c0), pack(c1), pack(c2));
    }

    struct Pair {
        R lo, hi;
    };
    static Pair sorted(R a, R b) { return {mn(a, b), mx(a, b)}; }

    // g + the half of s truncated toward zero, from 2g: (2g + s + (s < 0)) >> 1.
    static R addHalf(R twiceG, R s)
    {
        return V::template sraiW<W, 1>(add(add(twiceG, s), V::template srliW<W, sizeof(W) * 8 - 1>(s)));
    }

    // Sum of the middle two of eight, from the eight as four sorted pairs: the rest of an
    // odd-even merge sort, of which only the comparisons that reach the middle two are computed
    // (the compiler drops the others). The first two pairs merged give the mean of the middle
    // two of their four, truncated toward zero (q).
    static R middle8(Pair p0, Pair p1, Pair p2, Pair p3, R& q)
    {
        R v0 = p0.lo, v1 = p0.hi, v2 = p1.lo, v3 = p1.hi, v4 = p2.lo, v5 = p2.hi, v6 = p3.lo, v7 = p3.hi;
        auto cs = [](R& a, R& b) {
            const R lo = mn(a, b);
            b = mx(a, b);
            a = lo;
        };
        cs(v0, v2), cs(v1, v3), cs(v4, v6), cs(v5, v7);
        q = half(add(v1, v2));
        cs(v1, v2), cs(v5, v6), cs(v0, v4), cs(v1, v5);
        cs(v2, v6), cs(v3, v7), cs(v2, v4), cs(v3, v5);
        return add(v3, v4);
    }

    const AhdVectorArgs<T>& a_;
    int w_, h_;
    size_t stride_;
    int32_t max_;
    size_t rowLen_;
    W* base_ = nullptr;
    W* halo_ = nullptr;
    W* band_ = nullptr;
    W* skew_ = nullptr;
    int y0_ = 2;
    // The offsets of Y, Cb and Cr: 16k, 128k, 128k with k = the largest sample / 255 (whole).
    double offset_[3];
    float offsetF_[2];
    // With mask registers, 8-bit samples: the plain conversion's Y, Cb and Cr of each grey level.
    bool greyTable_ = false;
    alignas(64) int16_t greyYcc_[3][256];
    bool greenOdd_[2];
    int colourOf_[2];
};

}  // namespace
