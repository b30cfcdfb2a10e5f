// The demosaic stage: the caller's hook first, then the method's kernel.
//
// The image-primitive kit is not available on this platform, so the kit routes run our own
// kernels. Of the own kernels only the bilinear one exists so far; the gradient-based (method
// 1), edge-directed (method 2) and AHD (method 3) routes run it until their kernels land.
// Each route has its own branch below, so a kernel that lands replaces exactly one line.
#include "sdk/kernels/kernels.h"
#include "sdk/pipeline/pipeline.h"

namespace {

template <typename T>
void bilinear(PlContext* c, int pattern, const uint8_t channels[4][2][2], int width, int height, const T* raw,
              T* out)
{
    if constexpr (sizeof(T) == 1)
        DemosaicBilinear8(pattern, channels, width, height, raw, out, c->outBits, c->bytesPerPixel,
                          c->upsideDown != 0, c->bgrOrder != 0);
    else
        DemosaicBilinear16(pattern, channels, width, height, raw, out, c->outBits, c->bytesPerPixel,
                           c->upsideDown != 0, c->bgrOrder != 0);
}

template <typename T>
void demosaic(PlContext* c, int pattern, const uint8_t channels[4][2][2], int method, int width, int height,
              const T* raw, T* out)
{
    if (!c || !raw || !out || width <= 0 || height <= 0)
        return;
    if (c->demosaicHook) {
        c->demosaicHook(BayerFourCC(pattern), width, height, raw, out, c->outBits, c->demosaicUser);
        return;
    }
    switch (ChooseDemosaicRoute(false, c->ippEnabled != 0, method)) {
    case DemosaicRoute::Hook:  // not reached: the hook was handled above
    case DemosaicRoute::Bilinear:
        bilinear(c, pattern, channels, width, height, raw, out);
        break;
    case DemosaicRoute::KitVng:        // no kit here: the own method-1 kernel's place
    case DemosaicRoute::Gradient:      // gradient-based kernel not in yet
        bilinear(c, pattern, channels, width, height, raw, out);
        break;
    case DemosaicRoute::EdgeDirected:  // edge-directed kernel not in yet
        bilinear(c, pattern, channels, width, height, raw, out);
        break;
    case DemosaicRoute::KitAhd:        // no kit here: the own AHD kernel's place
    case DemosaicRoute::OwnAhd:        // AHD kernel not in yet
        bilinear(c, pattern, channels, width, height, raw, out);
        break;
    case DemosaicRoute::KitCfa:        // the kit's bilinear CFA conversion: our bilinear kernel
        bilinear(c, pattern, channels, width, height, raw, out);
        break;
    }
}

}  // namespace

void PL_Demosaic8(PlContext* context, int pattern, const uint8_t channels[4][2][2], int method, int width,
                  int height, const uint8_t* raw, uint8_t* output)
{
    demosaic<uint8_t>(context, pattern, channels, method, width, height, raw, output);
}

void PL_Demosaic16(PlContext* context, int pattern, const uint8_t channels[4][2][2], int method, int width,
                   int height, const uint16_t* raw, uint16_t* output)
{
    demosaic<uint16_t>(context, pattern, channels, method, width, height, raw, output);
}
