// What the demosaic tests share: the vector paths chosen by the processor's features as at
// library start, the pipeline's colour tables in both channel orders and random raw frames.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "sdk/kernels/kernels.h"
#include "sdk/kernels/simd_path.h"

namespace {

const bool kPathsChosen = [] {
    UseProcessorKernelPaths();
    return true;
}();

struct Tables {
    uint8_t bgr[4][2][2];
    uint8_t rgb[4][2][2];
    Tables()
    {
        BuildBayerChannels(true, bgr);
        BuildBayerChannels(false, rgb);
    }
    const uint8_t (*of(bool isBgr) const)[2][2] { return isBgr ? bgr : rgb; }
};
const Tables kTables;

template <typename T>
std::vector<T> randomRaw(int w, int h, uint32_t maxValue, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<T> raw(size_t(w) * h);
    for (auto& v : raw)
        v = static_cast<T>(rng() % (maxValue + 1));
    return raw;
}

}  // namespace
