// The one entry of the own demosaic kernels: a table of the methods, each row the method's kernel
// on a named code path (the *_paths.h headers), with the arguments every row takes.
#include <cstdint>

#include "sdk/kernels/demosaic_ahd_paths.h"
#include "sdk/kernels/demosaic_edge_paths.h"
#include "sdk/kernels/demosaic_methods.h"
#include "sdk/kernels/demosaic_paths.h"
#include "sdk/kernels/demosaic_vng_paths.h"
#include "sdk/kernels/kernels.h"

namespace {

// One signature for all methods, so that their adapters can share a table; an adapter leaves
// unnamed what its kernel does not take.
template <typename T>
using MethodKernel = void (*)(SimdPath path, DemosaicAhdWork* ahd, int pattern, const uint8_t channels[4][2][2],
                              int width, int height, const T* raw, T* output, int bits, int samplesPerPixel,
                              bool topDown, bool bgr);

template <typename T>
void bilinear(SimdPath path, DemosaicAhdWork*, int pattern, const uint8_t channels[4][2][2], int width, int height,
              const T* raw, T* output, int bits, int spp, bool topDown, bool bgr)
{
    // The branch not taken is discarded at compile time, so each kernel is only ever matched with
    // pointers of its own sample type.
    if constexpr (sizeof(T) == 1)
        DemosaicBilinearOnPath8(path, pattern, channels, width, height, raw, output, bits, spp, topDown, bgr);
    else
        DemosaicBilinearOnPath16(path, pattern, channels, width, height, raw, output, bits, spp, topDown, bgr);
}

// The kernel gets no blue-green-red flag, so the order of the output channels can reach it only
// through `channels`.
template <typename T>
void gradient(SimdPath path, DemosaicAhdWork*, int pattern, const uint8_t channels[4][2][2], int width, int height,
              const T* raw, T* output, int bits, int spp, bool topDown, bool)
{
    if constexpr (sizeof(T) == 1)
        DemosaicVngOnPath8(path, pattern, channels, width, height, raw, output, bits, spp, topDown);
    else
        DemosaicVngOnPath16(path, pattern, channels, width, height, raw, output, bits, spp, topDown);
}

// As with `gradient`, the work buffer and the channel-order flag stop here.
template <typename T>
void edge(SimdPath path, DemosaicAhdWork*, int pattern, const uint8_t channels[4][2][2], int width, int height,
          const T* raw, T* output, int bits, int spp, bool topDown, bool)
{
    if constexpr (sizeof(T) == 1)
        DemosaicEdgeOnPath8(path, pattern, channels, width, height, raw, output, bits, spp, topDown);
    else
        DemosaicEdgeOnPath16(path, pattern, channels, width, height, raw, output, bits, spp, topDown);
}

// Dereferences `work`, so it must not be null; `run` ensures this by switching to bilinear when
// there is none. When the buffer cannot grow to the size needed, the kernel itself falls back to
// bilinear through Demosaic.
template <typename T>
void ahd(SimdPath path, DemosaicAhdWork* work, int pattern, const uint8_t channels[4][2][2], int width, int height,
         const T* raw, T* output, int bits, int spp, bool topDown, bool bgr)
{
    if constexpr (sizeof(T) == 1)
        DemosaicAhdOnPath8(path, *work, pattern, channels, width, height, raw, output, bits, spp, topDown, bgr);
    else
        DemosaicAhdOnPath16(path, *work, pattern, channels, width, height, raw, output, bits, spp, topDown, bgr);
}

// Rows in the order of DemosaicMethod.
template <typename T>
constexpr MethodKernel<T> kMethods[] = {&bilinear<T>, &gradient<T>, &edge<T>, &ahd<T>};

// Settles the method first and the path second: an AHD request without a work buffer becomes
// bilinear and must then lose the 512-bit path as well.
template <typename T>
void run(int method, DemosaicAhdWork* work, int pattern, const uint8_t channels[4][2][2], int width, int height,
         const T* raw, T* output, int bits, int spp, bool topDown, bool bgr, SimdPath path)
{
    // Taken from the table, so the range check below follows when a row is added.
    constexpr int count = static_cast<int>(sizeof kMethods<T> / sizeof kMethods<T>[0]);
    // With four rows, methods 0 to 3 pass, while -1 or 4 becomes bilinear instead of indexing
    // outside the table.
    if (method < 0 || method >= count || (method == DEMOSAIC_AHD && !work))
        method = DEMOSAIC_BILINEAR;
    // Only AHD has a 512-bit form.
    if (method != DEMOSAIC_AHD)
        path = WithoutAvx512(path);
    // The method number is the index itself, so the order of the rows in `kMethods` must stay that
    // of the enumeration.
    kMethods<T>[method](path, work, pattern, channels, width, height, raw, output, bits, spp, topDown, bgr);
}

}  // namespace

// The sample type of `raw` and `output` selects the overload and with it the set of kernels. `ahd`
// may be null for every method, at the price of bilinear output when AHD was asked for.
void Demosaic(int method, DemosaicAhdWork* ahd, int pattern, const uint8_t channels[4][2][2], int width, int height,
              const uint8_t* raw, uint8_t* output, int bits, int samplesPerPixel, bool topDown, bool bgr,
              SimdPath path)
{
    run<uint8_t>(method, ahd, pattern, channels, width, height, raw, output, bits, samplesPerPixel, topDown, bgr, path);
}

// Samples are held in 16 bits whatever `bits` says; the depth goes on to the kernel, which in AHD
// derives the largest sample value from it.
void Demosaic(int method, DemosaicAhdWork* ahd, int pattern, const uint8_t channels[4][2][2], int width, int height,
              const uint16_t* raw, uint16_t* output, int bits, int samplesPerPixel, bool topDown, bool bgr,
              SimdPath path)
{
    run<uint16_t>(method, ahd, pattern, channels, width, height, raw, output, bits, samplesPerPixel, topDown, bgr,
                  path);
}
