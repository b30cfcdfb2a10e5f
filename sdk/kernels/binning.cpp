// Software binning kernels: raw 8- and 16-bit frames (Bayer or monochrome) and 3-byte RGB
// frames, factors 2 to 8, saturating sum, plain sum and average, in place.
//
// One template per frame kind, specialised by factor, sample type, mode and layout, so the
// block sum is unrolled at compile time and the per-sample work tests nothing. Output (i, j)
// lies at or before the first sample of its own block and before every sample a later block
// reads, so the single forward pass needs no scratch buffer. Factors 2 and 4 on raw frames also
// have vector forms (binning_sse41.cpp, binning_avx2.cpp) that give the same bytes.
#include <type_traits>
#include <utility>

#include "sdk/kernels/simd_path.h"
#include "sdk/kernels/binning_paths.h"
#include "sdk/kernels/kernels.h"

namespace {

// The largest value a saturating sum may give in samples of type T that carry `bits` significant
// bits. A depth of 0, or one at or above the sample width, stands for the full range of T: in
// 16-bit samples 12 gives 4095, while 0 and 16 both give 65535.
template <typename T>
uint32_t saturationOf(uint32_t bits)
{
    constexpr uint32_t width = sizeof(T) * 8;
    // Catching large depths here also keeps the last shift below 32, from where on shifting a
    // 32-bit value is undefined.
    if (bits == 0 || bits >= width)
        return (1u << width) - 1u;
    return (1u << bits) - 1u;
}

// Turns a block sum into one output sample. Four 8-bit samples of 100 sum to 400: at full range
// the saturating mode gives 255, the plain mode 144 (400 - 256) and the average 100. The division
// truncates, so a sum of 1023 averages to 255. `maxSample` has an effect in the saturating mode
// alone.
template <BinMode M, int N, typename T>
inline T combine(uint32_t sum, uint32_t maxSample)
{
    if constexpr (M == BinMode::SaturatingSum)
        return static_cast<T>(sum < maxSample ? sum : maxSample);
    else if constexpr (M == BinMode::PlainSum)
        return static_cast<T>(sum);  // wraps at the sample width
    else
        return static_cast<T>(sum / static_cast<uint32_t>(N * N));
}

// Sum of N samples of one row, `Step` apart.
template <int N, int Step, typename T>
inline uint32_t rowSum(const T* p)
{
    // The indexes 0 to N - 1 are expanded in a fold instead of a loop: N = 3 with Step = 2 adds
    // p[0], p[2] and p[4].
    return [p]<int... K>(std::integer_sequence<int, K...>) {
        // Samples are widened to 32 bits before they are added. The largest block, 8 x 8 samples
        // of 65535, sums to 4194240, so neither this sum nor the block sum can overflow.
        return (uint32_t{p[K * Step]} + ...);
    }(std::make_integer_sequence<int, N>{});
}

// Sum of the N x N block whose first sample is p: N rows `rowPitch` samples apart, and in each
// N samples `Step` apart.
template <int N, int Step, typename T>
inline uint32_t blockSum(const T* p, size_t rowPitch)
{
    // The same expansion over rows. The row index becomes size_t before the multiplication, so the
    // offset is not computed in int.
    return [p, rowPitch]<int... K>(std::integer_sequence<int, K...>) {
        return (rowSum<N, Step>(p + static_cast<size_t>(K) * rowPitch) + ...);
    }(std::make_integer_sequence<int, N>{});
}

// Bins one raw frame; binRawPlain has already ruled out null and empty ones. In a Bayer frame
// samples of one colour lie two apart in both directions, so a tile of 2N x 2N inputs holds N x N
// samples for each of its four sites and becomes one 2 x 2 output cell. Output parity follows
// input parity, which keeps the colour pattern.
template <int N, typename T, BinMode M, bool Bayer>
void binRawLayout(T* data, uint32_t width, uint32_t height, uint32_t maxSample)
{
    const uint32_t outW = BinnedSize(width, N);
    const uint32_t outH = BinnedSize(height, N);
    // Input rows are taken to follow each other without padding.
    const size_t pitch = width;
    T* out = data;
    for (uint32_t i = 0; i < outH; ++i) {
        // First input row of output row i. For Bayer with N = 2, output rows 0 and 1 start at
        // input rows 0 and 1 and share the first tile, while output row 3 starts at 4 * 1 + 1 = 5
        // and sums rows 5 and 7.
        const size_t r0 = Bayer ? size_t{2} * N * (i / 2) + (i & 1) : size_t{N} * i;
        const T* row = data + r0 * pitch;
        // The Bayer branch writes its outputs in pairs, so it relies on an even outW; with an odd
        // one out[j + 1] would fall past the end of the output row.
        if constexpr (Bayer) {
            // Two outputs a step: the two columns of one 2N-wide tile.
            for (uint32_t j = 0; j < outW; j += 2) {
                // With N = 2 and j = 2 the tile starts at column 4: s0 takes columns 4 and 6, s1
                // columns 5 and 7.
                const T* p = row + size_t{2} * N * (j / 2);
                const uint32_t s0 = blockSum<N, 2>(p, 2 * pitch);
                const uint32_t s1 = blockSum<N, 2>(p + 1, 2 * pitch);
                out[j] = combine<M, N, T>(s0, maxSample);
                out[j + 1] = combine<M, N, T>(s1, maxSample);
            }
        } else {
            for (uint32_t j = 0; j < outW; ++j)
                out[j] = combine<M, N, T>(blockSum<N, 1>(row + size_t{N} * j, pitch), maxSample);
        }
        // Output rows are packed outW samples apart, not at the input pitch, so whoever reads the
        // result must step by the binned width.
        out += outW;
    }
}

// Checks the frame and turns the run-time Bayer flag into a template argument, so the layout is
// decided once per frame and not per sample.
template <int N, typename T, BinMode M>
void binRawPlain(T* data, uint32_t width, uint32_t height, uint32_t bits, bool bayer)
{
    // A null frame, or one too small to give an output row or column, is left untouched.
    if (data == nullptr || BinnedSize(width, N) == 0 || BinnedSize(height, N) == 0)
        return;
    const uint32_t maxSample = saturationOf<T>(bits);
    if (bayer)
        binRawLayout<N, T, M, true>(data, width, height, maxSample);
    else
        binRawLayout<N, T, M, false>(data, width, height, maxSample);
}

template <int N, BinMode M>
void binRgb24Plain(uint8_t* data, uint32_t width, uint32_t height)
{
    const uint32_t outW = BinnedSize(width, N);
    const uint32_t outH = BinnedSize(height, N);
    if (data == nullptr || outW == 0 || outH == 0)
        return;
    // Rows are 3 * width bytes apart, with no padding to a four-byte boundary.
    const size_t pitch = size_t{3} * width;
    uint8_t* out = data;
    for (uint32_t i = 0; i < outH; ++i) {
        const uint8_t* row = data + size_t{N} * i * pitch;
        for (uint32_t j = 0; j < outW; ++j) {
            // For N = 2 and j = 1 the block starts at byte 6 of the row. The step of 3 keeps each
            // sum on one channel: bytes 6 and 9 for the first, 7 and 10 for the second.
            const uint8_t* p = row + size_t{3} * N * j;
            // All three channels are read before any is written: the frame's first output pixel
            // is its first block's first pixel.
            const uint32_t c0 = blockSum<N, 3>(p, pitch);
            const uint32_t c1 = blockSum<N, 3>(p + 1, pitch);
            const uint32_t c2 = blockSum<N, 3>(p + 2, pitch);
            // RGB frames come without a bit depth, so the saturating limit is the full byte.
            out[0] = combine<M, N, uint8_t>(c0, 255);
            out[1] = combine<M, N, uint8_t>(c1, 255);
            out[2] = combine<M, N, uint8_t>(c2, 255);
            // `out` runs on across row ends, which packs the output rows at 3 * outW bytes.
            out += 3;
        }
    }
}

// Member body of 3-byte pixels: factor 2 takes the 128-bit form when a vector path was chosen.
template <int N, BinMode M>
void binRgb24(uint8_t* data, uint32_t width, uint32_t height)
{
    // The AVX2 path also takes the SSE4.1 form here. For other factors this branch is compiled
    // out.
    if constexpr (N == 2) {
        if (ChosenKernelPath() != SimdPath::Plain) {
            binsimd::Bin2Rgb24Sse41(M, data, width, height);
            return;
        }
    }
    binRgb24Plain<N, M>(data, width, height);
}

// The vector form of a factor on a path, or null where it has none.
template <typename T>
auto vectorForm(SimdPath path, int factor)
{
    using K = std::conditional_t<sizeof(T) == 1, binsimd::Kernel8, binsimd::Kernel16>;
    // Both stay null for a factor without a vector form, and callers take null as the sign to fall
    // back or refuse.
    K sse = nullptr, avx = nullptr;
    // Decided at compile time, so that the 8-bit functions are never assigned to the 16-bit
    // pointer type or the other way round.
    if constexpr (sizeof(T) == 1) {
        if (factor == 2) {
            sse = binsimd::Bin2Sse41_8;
            avx = binsimd::Bin2Avx2_8;
        } else if (factor == 4) {
            sse = binsimd::Bin4Sse41_8;
            avx = binsimd::Bin4Avx2_8;
        }
    } else {
        if (factor == 2) {
            sse = binsimd::Bin2Sse41_16;
            avx = binsimd::Bin2Avx2_16;
        } else if (factor == 4) {
            sse = binsimd::Bin4Sse41_16;
            avx = binsimd::Bin4Avx2_16;
        }
    }
    // The plain path gives null for any factor, which sends binMember to the plain loops.
    return path == SimdPath::Avx2 ? avx : path == SimdPath::Sse41 ? sse : K{nullptr};
}

// Member bodies: factors 2 and 4 take the vector form of the chosen path.
template <int N, typename T, BinMode M>
void binMember(T* data, uint32_t width, uint32_t height, uint32_t bits, uint8_t bayer)
{
    if constexpr (N == 2 || N == 4) {
        // The same checks as in binRawPlain, made here because the vector call bypasses that
        // function.
        if (data != nullptr && BinnedSize(width, N) != 0 && BinnedSize(height, N) != 0) {
            if (const auto kernel = vectorForm<T>(ChosenKernelPath(), N)) {
                // The vector form gets the computed limit, not the bit depth, so both routes clamp
                // at the same value.
                kernel(M, data, width, height, saturationOf<T>(bits), bayer != 0);
                return;
            }
        }
    }
    binRawPlain<N, T, M>(data, width, height, bits, bayer != 0);
}

template <int N, BinMode M>
void binMember8(uint8_t* data, uint32_t width, uint32_t height, uint32_t bits, uint8_t bayer)
{
    binMember<N, uint8_t, M>(data, width, height, bits, bayer);
}

template <int N, BinMode M>
void binMember16(uint16_t* data, uint32_t width, uint32_t height, uint32_t bits, uint8_t bayer)
{
    binMember<N, uint16_t, M>(data, width, height, bits, bayer);
}

}  // namespace

// Defines the nine functions of one factor. The factor is pasted into the names (2 gives
// Bin2SatSum8), so it must be a literal number. They stand outside the unnamed namespace and are
// thin shells over the member templates.
#define QV_BIN_DEFINE(n)                                                                              \
    void Bin##n##SatSum8(uint8_t* d, uint32_t w, uint32_t h, uint32_t bits, uint8_t bayer)            \
    {                                                                                                 \
        binMember8<n, BinMode::SaturatingSum>(d, w, h, bits, bayer);                                  \
    }                                                                                                 \
    void Bin##n##Sum8(uint8_t* d, uint32_t w, uint32_t h, uint32_t bits, uint8_t bayer)               \
    {                                                                                                 \
        binMember8<n, BinMode::PlainSum>(d, w, h, bits, bayer);                                       \
    }                                                                                                 \
    void Bin##n##Avg8(uint8_t* d, uint32_t w, uint32_t h, uint32_t bits, uint8_t bayer)               \
    {                                                                                                 \
        binMember8<n, BinMode::Average>(d, w, h, bits, bayer);                                        \
    }                                                                                                 \
    void Bin##n##SatSum16(uint16_t* d, uint32_t w, uint32_t h, uint32_t bits, uint8_t bayer)          \
    {                                                                                                 \
        binMember16<n, BinMode::SaturatingSum>(d, w, h, bits, bayer);                                 \
    }                                                                                                 \
    void Bin##n##Sum16(uint16_t* d, uint32_t w, uint32_t h, uint32_t bits, uint8_t bayer)             \
    {                                                                                                 \
        binMember16<n, BinMode::PlainSum>(d, w, h, bits, bayer);                                      \
    }                                                                                                 \
    void Bin##n##Avg16(uint16_t* d, uint32_t w, uint32_t h, uint32_t bits, uint8_t bayer)             \
    {                                                                                                 \
        binMember16<n, BinMode::Average>(d, w, h, bits, bayer);                                       \
    }                                                                                                 \
    void Bin##n##Rgb24SatSum(uint8_t* d, uint32_t w, uint32_t h) { binRgb24<n, BinMode::SaturatingSum>(d, w, h); } \
    void Bin##n##Rgb24Sum(uint8_t* d, uint32_t w, uint32_t h) { binRgb24<n, BinMode::PlainSum>(d, w, h); }         \
    void Bin##n##Rgb24Avg(uint8_t* d, uint32_t w, uint32_t h) { binRgb24<n, BinMode::Average>(d, w, h); }
QV_BIN_DEFINE(2)
QV_BIN_DEFINE(3)
QV_BIN_DEFINE(4)
QV_BIN_DEFINE(5)
QV_BIN_DEFINE(6)
QV_BIN_DEFINE(7)
QV_BIN_DEFINE(8)
#undef QV_BIN_DEFINE

namespace {

// The column order, saturating sum, plain sum, average, must match modeIndex; the same holds for
// the two macros below.
#define QV_BIN_ROW8(n) {Bin##n##SatSum8, Bin##n##Sum8, Bin##n##Avg8}
#define QV_BIN_ROW16(n) {Bin##n##SatSum16, Bin##n##Sum16, Bin##n##Avg16}
#define QV_BIN_ROW24(n) {Bin##n##Rgb24SatSum, Bin##n##Rgb24Sum, Bin##n##Rgb24Avg}
// [factor - 2][mode]
constexpr BinKernel8 kKernels8[7][3] = {QV_BIN_ROW8(2), QV_BIN_ROW8(3), QV_BIN_ROW8(4), QV_BIN_ROW8(5),
                                        QV_BIN_ROW8(6), QV_BIN_ROW8(7), QV_BIN_ROW8(8)};
constexpr BinKernel16 kKernels16[7][3] = {QV_BIN_ROW16(2), QV_BIN_ROW16(3), QV_BIN_ROW16(4), QV_BIN_ROW16(5),
                                          QV_BIN_ROW16(6), QV_BIN_ROW16(7), QV_BIN_ROW16(8)};
constexpr BinKernel24 kKernels24[7][3] = {QV_BIN_ROW24(2), QV_BIN_ROW24(3), QV_BIN_ROW24(4), QV_BIN_ROW24(5),
                                          QV_BIN_ROW24(6), QV_BIN_ROW24(7), QV_BIN_ROW24(8)};
#undef QV_BIN_ROW8
#undef QV_BIN_ROW16
#undef QV_BIN_ROW24

// Guards the table lookups: factor - 2 must stay within 0 to 6, so a wider range of factors needs
// more table rows and more cases in the switches below.
bool factorValid(int factor) { return factor >= BIN_FACTOR_MIN && factor <= BIN_FACTOR_MAX; }
// A value other than the two sums counts as average, as it does in the switches on mode below.
int modeIndex(BinMode mode)
{
    return mode == BinMode::SaturatingSum ? 0 : mode == BinMode::PlainSum ? 1 : 2;
}

// The plain loops by factor and mode, for the path entry.
template <typename T, BinMode M>
void binPlainByFactor(int factor, T* data, uint32_t width, uint32_t height, uint32_t bits, bool bayer)
{
    // The default case stands for 8. The caller has checked the factor by then; an unchecked one
    // would silently be binned by 8.
    switch (factor) {
    case 2: binRawPlain<2, T, M>(data, width, height, bits, bayer); break;
    case 3: binRawPlain<3, T, M>(data, width, height, bits, bayer); break;
    case 4: binRawPlain<4, T, M>(data, width, height, bits, bayer); break;
    case 5: binRawPlain<5, T, M>(data, width, height, bits, bayer); break;
    case 6: binRawPlain<6, T, M>(data, width, height, bits, bayer); break;
    case 7: binRawPlain<7, T, M>(data, width, height, bits, bayer); break;
    default: binRawPlain<8, T, M>(data, width, height, bits, bayer); break;
    }
}

template <typename T>
void binPlain(int factor, BinMode mode, T* data, uint32_t width, uint32_t height, uint32_t bits, bool bayer)
{
    switch (mode) {
    case BinMode::SaturatingSum: binPlainByFactor<T, BinMode::SaturatingSum>(factor, data, width, height, bits, bayer); break;
    case BinMode::PlainSum: binPlainByFactor<T, BinMode::PlainSum>(factor, data, width, height, bits, bayer); break;
    default: binPlainByFactor<T, BinMode::Average>(factor, data, width, height, bits, bayer); break;
    }
}

}  // namespace

// Returns null for a factor outside the range, so test the result before calling it. The vector
// path is not fixed by this lookup: the returned function asks for it on each call.
BinKernel8 BinKernelFor8(int factor, BinMode mode)
{
    return factorValid(factor) ? kKernels8[factor - 2][modeIndex(mode)] : nullptr;
}

BinKernel16 BinKernelFor16(int factor, BinMode mode)
{
    return factorValid(factor) ? kKernels16[factor - 2][modeIndex(mode)] : nullptr;
}

BinKernel24 BinKernelFor24(int factor, BinMode mode)
{
    return factorValid(factor) ? kKernels24[factor - 2][modeIndex(mode)] : nullptr;
}

namespace {

// Runs one given path instead of the chosen one and does not test whether the processor supports
// it; that is up to the caller. False means that the path has no form for the factor and the frame
// is unchanged.
template <typename T>
bool binOnPath(SimdPath path, int factor, BinMode mode, T* data, uint32_t width, uint32_t height, uint32_t bits,
               bool bayer)
{
    if (!factorValid(factor))
        return false;
    if (path == SimdPath::Plain) {
        // A null or empty frame still reports true here, since binRawPlain returns without doing
        // anything.
        binPlain(factor, mode, data, width, height, bits, bayer);
        return true;
    }
    const auto kernel = vectorForm<T>(path, factor);
    if (kernel == nullptr)
        return false;
    kernel(mode, data, width, height, saturationOf<T>(bits), bayer);
    return true;
}

}  // namespace

// The RGB counterpart of binOnPath, with the same meaning of the result.
bool BinRgb24OnPath(SimdPath path, int factor, BinMode mode, uint8_t* data, uint32_t width, uint32_t height)
{
    if (!factorValid(factor))
        return false;
    if (path == SimdPath::Plain) {
        // The mode is a template parameter that no argument can supply, hence the explicit
        // operator() calls below.
        auto run = [&]<BinMode M>() {
            switch (factor) {
            case 2: binRgb24Plain<2, M>(data, width, height); break;
            case 3: binRgb24Plain<3, M>(data, width, height); break;
            case 4: binRgb24Plain<4, M>(data, width, height); break;
            case 5: binRgb24Plain<5, M>(data, width, height); break;
            case 6: binRgb24Plain<6, M>(data, width, height); break;
            case 7: binRgb24Plain<7, M>(data, width, height); break;
            default: binRgb24Plain<8, M>(data, width, height); break;
            }
        };
        switch (mode) {
        case BinMode::SaturatingSum: run.template operator()<BinMode::SaturatingSum>(); break;
        case BinMode::PlainSum: run.template operator()<BinMode::PlainSum>(); break;
        default: run.template operator()<BinMode::Average>(); break;
        }
        return true;
    }
    // Either vector path has a form for factor 2 alone, and it is the same one; other factors are
    // refused instead of falling back to the plain loops as binRgb24 does.
    if (factor != 2)
        return false;
    binsimd::Bin2Rgb24Sse41(mode, data, width, height);
    return true;
}

bool BinRawOnPath8(SimdPath path, int factor, BinMode mode, uint8_t* data, uint32_t width, uint32_t height,
                   uint32_t bits, bool bayer)
{
    // The sample type is deduced from `data`, which selects the 8-bit forms here and the 16-bit
    // ones in the function below.
    return binOnPath(path, factor, mode, data, width, height, bits, bayer);
}

bool BinRawOnPath16(SimdPath path, int factor, BinMode mode, uint16_t* data, uint32_t width, uint32_t height,
                    uint32_t bits, bool bayer)
{
    return binOnPath(path, factor, mode, data, width, height, bits, bayer);
}
