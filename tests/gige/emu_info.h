// The emulated GigE camera's description as the library reads it: the emulator writes its
// discovery reply body and the library's decoder turns it into the transport's GInfo, so a
// test that starts from an emulated model sees what a host would.
#pragma once

#include <string>
#include <vector>

#include "sdk/gige/gige_packet.h"
#include "virtual/gige/gige_emulator.h"

namespace gige {

inline bool EmuDescription(const std::string& model, GInfo& out)
{
    emu::Description d;
    if (!EmuDescription(model, d))
        return false;
    const std::vector<uint8_t> body = emu::EncodeDescription(d);
    out = GInfo{};
    return gige_unpack(body.data(), body.size(), model.c_str(), out);
}

}  // namespace gige
