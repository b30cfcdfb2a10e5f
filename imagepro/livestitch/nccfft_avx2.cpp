// The FFT passes of the template correlation compiled for AVX2 and FMA.
#define NCC_ISA avx2
#include "imagepro/livestitch/nccfft_impl.h"
