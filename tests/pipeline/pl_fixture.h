// Small helpers for the pipeline tests: a model record, a creation record and a raw frame.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "sdk/device/model.h"
#include "sdk/pipeline/pipeline.h"

struct PlDeleter {
    void operator()(PlContext* c) const { PL_Delete(c); }
};
using PlPtr = std::unique_ptr<PlContext, PlDeleter>;

inline ModelRecord MakeModel(uint64_t flags)
{
    ModelRecord m{};
    m.name = u"Test camera";
    m.flag = flags;
    m.gainmin = 100;
    m.gainmax = 5000;
    m.gaindef = 150;
    return m;
}

inline PlCreateParams MakeParams(const ModelRecord* model, int w, int h)
{
    static const PlExpoLimits limits{10, 2000000, 40000};
    PlCreateParams p{};
    p.model = model;
    p.outWidth = p.frameWidth = w;
    p.outHeight = p.frameHeight = h;
    p.bgr = 1;
    p.expoLimits = &limits;
    for (int i = 0; i < 9; ++i)
        p.colorMatrix[i] = (i % 4 == 0) ? 1.0 : 0.0;
    for (uint32_t& g : p.initWbGain)
        g = 256;
    return p;
}

// A deterministic raw frame: a ramp with some texture so every colour site differs.
template <typename T>
std::vector<T> MakeRaw(int w, int h, uint32_t max, size_t extra = 0)
{
    std::vector<T> v(static_cast<size_t>(w) * h + extra);
    uint32_t s = 12345;
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
        s = s * 1103515245u + 12345u;
        const uint32_t x = static_cast<uint32_t>(i % w), y = static_cast<uint32_t>(i / w);
        v[i] = static_cast<T>(((x * 7 + y * 3) + ((s >> 16) & 63)) % (max + 1));
    }
    return v;
}
