// Entry points of the pixel kernels: the demosaic dispatchers that the pipeline's frame drivers
// call, the library's own demosaic kernels (whole frames or bands of rows) with the Bayer tables
// they share, the software binning kernels that the camera object's fill loop calls, and the
// byte tables applied two bytes per lookup (per Bayer site, or one table over a run). The colour
// matrix and the pixel operations have headers of their own (colour_matrix.h, pixel_ops.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdk/kernels/simd_path.h"

struct PlContext;       // the pipeline object (sdk/pipeline)
class DemosaicAhdWork;  // the AHD kernel's work buffers (demosaic_methods.h)

// ---------------------------------------------------------------------------------------------
// Bayer geometry
//
// Bayer pattern index of the raw frame, the top-left 2 x 2 cell read row by row:
// 0 = G R / B G, 1 = R G / G B, 2 = B G / G R, 3 = G B / R G.
// The caller's demosaic hook receives the FourCC "GBRG", "RGGB", "BGGR" or "GRBG" for 0 to 3;
// its letters name the cell column by column: (x 0, y 0), (x 0, y 1), (x 1, y 0), (x 1, y 1).
//
// The colour table (`bayerChannels`) is 16 bytes read as [pattern][x & 1][y & 1]; each entry is
// the output channel of the sample at that site: green 1, red 2 and blue 0 in blue-green-red
// order, red 0 and blue 2 in red-green-blue order.

constexpr int BAYER_PATTERN_COUNT = 4;

enum BayerColour : uint8_t { BAYER_RED = 0, BAYER_GREEN = 1, BAYER_BLUE = 2 };

// Colour of the site (x, y) of a pattern; BAYER_GREEN for a pattern outside 0..3.
BayerColour BayerColourAt(int pattern, int x, int y);
// FourCC handed to the caller's demosaic hook for a pattern (first letter in the lowest byte);
// 0 for a pattern outside 0..3.
uint32_t BayerFourCC(int pattern);
// Fills the colour table for the given byte order.
void BuildBayerChannels(bool bgr, uint8_t channels[4][2][2]);

// Grid numbers of the image-primitive kit (0 BGGR, 1 RGGB, 2 GBRG, 3 GRBG, named row by row)
// for a pattern: for its VNG demosaic, which writes blue, green, red, alpha, and for its
// CFA-to-RGB conversion, which writes red, green, blue. -1 for a pattern outside 0..3.
int KitVngGrid(int pattern, bool bgr);
int KitCfaGrid(int pattern, bool bgr);

// Row stride of an output colour frame: 8-bit samples padded to a multiple of 4 bytes (in
// bytes), 16-bit samples padded to an even number of samples (in samples).
constexpr size_t DemosaicStride8(int width, int samplesPerPixel)
{
    return (static_cast<size_t>(width) * samplesPerPixel + 3) & ~size_t{3};
}
constexpr size_t DemosaicStride16(int width, int samplesPerPixel)
{
    return (static_cast<size_t>(width) * samplesPerPixel + 1) & ~size_t{1};
}

// What the demosaic stage runs for a frame, decided from the context's hook, its kit flag and the
// frame's method number (methods outside 1..4 are the default).
enum class DemosaicRoute : uint8_t {
    Hook,          // the caller's demosaic hook, nothing else
    KitVng,        // method 1 with the kit
    Gradient,      // method 1 without the kit
    EdgeDirected,  // method 2
    KitAhd,        // method 3 with the kit
    OwnAhd,        // method 3 without the kit
    KitCfa,        // method 4 with the kit
    Bilinear,      // method 0, any other value, and method 4 without the kit
};
DemosaicRoute ChooseDemosaicRoute(bool hasHook, bool kitAllowed, int method);

// ---------------------------------------------------------------------------------------------
// Demosaic stage

// Demosaics an 8-bit raw frame into the output frame of the context's bytesPerPixel samples a
// pixel, rows padded to a multiple of 4 bytes, bottom-up unless the context's upsideDown is set,
// in the context's byte order. `channels` is the context's bayerChannels table (pattern, column
// parity, row parity -> byte index of that colour in an output pixel). When the context holds a
// demosaic hook, only the hook is called. No failure is reported; the context's own-demosaic
// buffers are allocated on first use.
// Declared here for the pipeline, which defines it over its context.
void PL_Demosaic8(PlContext* context, int pattern, const uint8_t channels[4][2][2], int method, int width,
                  int height, const uint8_t* raw, uint8_t* output);

// The same for raw 16-bit frames and 16-bit output samples (rows padded to an even number of
// samples); output clamped to the context's bit depth when it is below 16.
void PL_Demosaic16(PlContext* context, int pattern, const uint8_t channels[4][2][2], int method, int width,
                   int height, const uint16_t* raw, uint16_t* output);

// ---------------------------------------------------------------------------------------------
// Own demosaic kernels: border fill and bilinear demosaic
//
// Output: `samplesPerPixel` (3 or 4) samples a pixel, channels 0 to 2 written, the fourth left
// as it was; rows at DemosaicStride8/16; image row r goes to output row r when `topDown` is set,
// else to row height - 1 - r. Samples are clamped to 2^bits - 1 (bits 1 to 16; any other value
// means the full sample width). A pattern outside 0..3, a sample count other than 3 or 4, or a
// size that is not positive writes nothing.

// The outer two-pixel frame: each pixel keeps its own colour and gets the truncated means of
// the other two colours among its in-frame neighbours (colours from the table). Nothing is
// written when width or height is under 4.
void BayerBorderFill8(int pattern, const uint8_t channels[4][2][2], const uint8_t* raw, uint8_t* output,
                      int width, int height, int bits, int samplesPerPixel, bool topDown);
void BayerBorderFill16(int pattern, const uint8_t channels[4][2][2], const uint16_t* raw, uint16_t* output,
                       int width, int height, int bits, int samplesPerPixel, bool topDown);

// The demosaic methods of the library's own kernels.
enum DemosaicMethod : int {
    DEMOSAIC_BILINEAR = 0,  // border fill, then the interior in 2 x 2 cells by bilinear interpolation
    DEMOSAIC_GRADIENT = 1,  // variable number of gradients (demosaic_methods.h)
    DEMOSAIC_EDGE = 2,      // edge-directed
    DEMOSAIC_AHD = 3,       // adaptive homogeneity-directed, with its work buffers
};

// The one entry of the own demosaic kernels, over the table of methods: `method` picks the
// kernel (any other number, and DEMOSAIC_AHD without `ahd`, the bilinear one), `path` the code
// path (the caller checks SimdPathAvailable for a named one; the methods without a 512-bit form
// take their 256-bit one on Avx512). `bgr` writes red to channel 2 and
// blue to channel 0, else the other way round; the methods beyond the bilinear one take the
// colour table alone for that. Outputs `samplesPerPixel` (3 or 4) samples a pixel, clamped to
// 2^bits - 1.
void Demosaic(int method, DemosaicAhdWork* ahd, int pattern, const uint8_t channels[4][2][2], int width, int height,
              const uint8_t* raw, uint8_t* output, int bits, int samplesPerPixel, bool topDown, bool bgr,
              SimdPath path = ChosenKernelLevel());
void Demosaic(int method, DemosaicAhdWork* ahd, int pattern, const uint8_t channels[4][2][2], int width, int height,
              const uint16_t* raw, uint16_t* output, int bits, int samplesPerPixel, bool topDown, bool bgr,
              SimdPath path = ChosenKernelLevel());

// The same for the image rows rowBegin .. rowEnd - 1 only: it reads raw rows rowBegin - 1 ..
// rowEnd and writes only the output rows of its image rows, so bands of one frame can run at
// once. The bands together give the whole frame's result.
void DemosaicBilinearRows8(int pattern, const uint8_t channels[4][2][2], int width, int height, const uint8_t* raw,
                           uint8_t* output, int outBits, int bytesPerPixel, bool upsideDown, bool bgr, int rowBegin,
                           int rowEnd);
void DemosaicBilinearRows16(int pattern, const uint8_t channels[4][2][2], int width, int height, const uint16_t* raw,
                            uint16_t* output, int outBits, int bytesPerPixel, bool upsideDown, bool bgr, int rowBegin,
                            int rowEnd);

// ---------------------------------------------------------------------------------------------
// Software binning, in place (the output is written from the buffer start, rows packed). Output
// width is floor(width / factor) rounded down to even, height likewise; a frame that gives 0 is
// left as it was, and the buffer beyond the output keeps what it held. With `bayer` non-zero,
// same-colour samples two apart are combined so that the 2 x 2 colour pattern is kept; with it
// zero the factor x factor block is combined.
//   saturating sum: clamped to 2^bits - 1 (bits = bit depth of the raw format; 0 or above the
//                   sample width means the sample width)
//   plain sum:      no clamp, wraps at the sample width (bits ignored, pass 0)
//   average:        the sum divided by factor x factor, truncated (bits ignored, pass 0)
enum class BinMode : uint8_t {
    SaturatingSum = 0,  // binning byte mode 0x00
    PlainSum = 1,       // binning byte mode 0x40
    Average = 2,        // any other mode
};

using BinKernel8 = void (*)(uint8_t* data, uint32_t width, uint32_t height, uint32_t bits, uint8_t bayer);
using BinKernel16 = void (*)(uint16_t* data, uint32_t width, uint32_t height, uint32_t bits, uint8_t bayer);
// 3-byte pixels (raw format 8): per channel, no Bayer handling; width in pixels.
using BinKernel24 = void (*)(uint8_t* data, uint32_t width, uint32_t height);

constexpr int BIN_FACTOR_MIN = 2;
constexpr int BIN_FACTOR_MAX = 8;

// The kernel of a factor (2 to 8) and mode; null for a factor outside 2..8. The 8-bit lookup also
// serves the 2 x 2 plain sum (Bin2Sum8), by the same rule as the other members.
BinKernel8 BinKernelFor8(int factor, BinMode mode);
BinKernel16 BinKernelFor16(int factor, BinMode mode);
BinKernel24 BinKernelFor24(int factor, BinMode mode);

// Output size of a binned frame side.
constexpr uint32_t BinnedSize(uint32_t size, int factor)
{
    const uint32_t s = factor > 0 ? size / static_cast<uint32_t>(factor) : 0;
    return s & ~1u;
}

// The mode of a binning byte (bits 4 to 7).
constexpr BinMode BinModeOf(uint8_t binningByte)
{
    const uint8_t mode = binningByte & 0xF0;
    return mode == 0x00 ? BinMode::SaturatingSum : mode == 0x40 ? BinMode::PlainSum : BinMode::Average;
}
// The factor of a binning byte (bits 0 to 3).
constexpr int BinFactorOf(uint8_t binningByte) { return binningByte & 0x0F; }

// The members by name: Bin<n>SatSum8 / Bin<n>Sum8 / Bin<n>Avg8, the 16-bit forms, and
// Bin<n>Rgb24SatSum / Bin<n>Rgb24Sum / Bin<n>Rgb24Avg, for n = 2 to 8.
#define QV_BIN_DECLARE(n)                                                                          \
    void Bin##n##SatSum8(uint8_t* data, uint32_t width, uint32_t height, uint32_t bits, uint8_t bayer);   \
    void Bin##n##Sum8(uint8_t* data, uint32_t width, uint32_t height, uint32_t bits, uint8_t bayer);      \
    void Bin##n##Avg8(uint8_t* data, uint32_t width, uint32_t height, uint32_t bits, uint8_t bayer);      \
    void Bin##n##SatSum16(uint16_t* data, uint32_t width, uint32_t height, uint32_t bits, uint8_t bayer); \
    void Bin##n##Sum16(uint16_t* data, uint32_t width, uint32_t height, uint32_t bits, uint8_t bayer);    \
    void Bin##n##Avg16(uint16_t* data, uint32_t width, uint32_t height, uint32_t bits, uint8_t bayer);    \
    void Bin##n##Rgb24SatSum(uint8_t* data, uint32_t width, uint32_t height);                          \
    void Bin##n##Rgb24Sum(uint8_t* data, uint32_t width, uint32_t height);                             \
    void Bin##n##Rgb24Avg(uint8_t* data, uint32_t width, uint32_t height);
QV_BIN_DECLARE(2)
QV_BIN_DECLARE(3)
QV_BIN_DECLARE(4)
QV_BIN_DECLARE(5)
QV_BIN_DECLARE(6)
QV_BIN_DECLARE(7)
QV_BIN_DECLARE(8)
#undef QV_BIN_DECLARE

// ---------------------------------------------------------------------------------------------
// Per-site tables of a raw 8-bit frame, in place (rows packed, `width` bytes each): rows of
// parity p take even[p] on their even columns and odd[p] on their odd columns. Tables that are
// gains (SiteGain8 in pixel_ops.h) are computed on the processor's vector path; others take two
// columns through one lookup of a 65536-entry pair table that each thread builds from the tables'
// contents (allocated on the thread's first call). Both keep what they found while the tables'
// contents stay the same; the result is the byte tables' exactly.
void BayerSiteTables8(const uint8_t* const even[2], const uint8_t* const odd[2], uint8_t* frame, int width,
                      int height);

// Every byte of a run through a 256-entry table, in place: on the processor's vector path with
// the table in registers (SimdTable8 in pixel_ops.h); elsewhere two bytes go through one lookup
// of a pair table that each thread builds from the table's contents (allocated on the thread's
// first call) and keeps while they stay the same. The result is the byte table's exactly.
void TableBytes8(const uint8_t table[256], uint8_t* p, size_t n);
