// What the stream tests of the exported interface share: the enumeration record of a model code,
// and pulling one frame with a deadline.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sdk/device/model.h"
#include "tests/exports/library.h"

namespace qvtest {

// The enumeration record of the first camera of a model code.
inline bool Find(const char* code, DeviceV2* out)
{
    std::vector<DeviceV2> all(QUENDELVIS_MAX);
    all.resize(QV_FN(Quendelvis_EnumV2)(all.data()));
    for (const DeviceV2& r : all)
        if (r.model && std::string(r.model->code) == code) {
            *out = r;
            return true;
        }
    return false;
}

// Pulls one frame (video or still) as 24-bit pixels, waiting up to `ms`.
inline bool Pull(HQuendelvis h, int still, std::vector<uint8_t>& buffer, FrameInfoV3* info, int ms = 20000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (QV_FN(Quendelvis_PullImageV3)(h, buffer.data(), still, 24, 0, info) == S_OK)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

}  // namespace qvtest
