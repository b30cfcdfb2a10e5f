// The forms of the blur runs on one code path, for the dispatch in gauss_blur.cpp. Not part of
// the kernels' entry points.
#pragma once

#include <cstddef>
#include <cstdint>

struct GaussForms {
    void (*widen8)(const uint8_t* in, float* out, size_t n);
    void (*widen16)(const uint16_t* in, float* out, size_t n);
    void (*row)(const float* in, float* out, size_t n, int spp, const float* w, int r);
    void (*column)(const float* const* rows, const float* w, int count, float scale, uint16_t* dst, size_t n);
    void (*mix8)(uint8_t* p, const uint16_t* blur, size_t n, int amount, uint32_t threshold);
    void (*mix16)(uint16_t* p, const uint16_t* blur, size_t n, int amount, uint32_t threshold, uint32_t max);
};

extern const GaussForms kGaussSse41;
extern const GaussForms kGaussAvx2;
