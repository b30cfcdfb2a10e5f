// The demosaic stage: the caller's hook first, then the method's kernel.
//
// The image-primitive kit is not available on this platform, so the kit routes run our own
// kernels of the same method, in the context's channel order: the kit's VNG (method 1) the
// gradient-based kernel, its AHD (method 3) the own AHD kernel, its CFA conversion (method 4)
// the bilinear kernel.
#include "sdk/kernels/demosaic_methods.h"
#include "sdk/kernels/kernels.h"
#include "sdk/pipeline/pipeline.h"

namespace {

// The own kernel's method number for a route.
int kernelMethod(DemosaicRoute route)
{
    switch (route) {
    case DemosaicRoute::KitVng:
    case DemosaicRoute::Gradient:
        return 1;
    case DemosaicRoute::EdgeDirected:
        return 2;
    case DemosaicRoute::KitAhd:
    case DemosaicRoute::OwnAhd:
        return 3;
    default:
        return 0;
    }
}

template <typename T>
void demosaic(PlContext* c, int pattern, const uint8_t channels[4][2][2], int method, int width, int height,
              const T* raw, T* out)
{
    if (!c || !raw || !out || width <= 0 || height <= 0)
        return;
    if (c->demosaic->call(BayerFourCC(pattern), width, height, static_cast<const void*>(raw), static_cast<void*>(out),
                          static_cast<unsigned char>(c->outBits)))
        return;
    const int own = kernelMethod(ChooseDemosaicRoute(false, c->ippEnabled != 0, method));
    Demosaic(own, &c->ahdWork, pattern, channels, width, height, raw, out, c->outBits, c->bytesPerPixel,
             c->upsideDown != 0, c->bgrOrder != 0);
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
