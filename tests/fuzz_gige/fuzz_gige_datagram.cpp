// libFuzzer target for what the network sends the GigE transport: a datagram taken as a
// discovery reply body (decode and validation), a control request and a response payload of
// each kind, and a stream packet header. None may read outside the datagram.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdk/gige/gige_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    gige::GInfo info;
    std::string name;
    gige::PeekCameraName(data, size, name);
    if (gige::gige_unpack(data, size, "fuzz", info))
        gige::gige_fix(info, "127.0.0.1");
    gige::GRequestView request;
    gige::ParseRequest(data, size, request);
    const std::vector<uint8_t> payload(data, data + size);
    std::vector<uint8_t> out;
    const uint32_t commands[] = {gige::kCmdFlashRead, gige::kCmdUserRead, gige::kCmdEepromRead, 0x4004u + 0x30000u, 11u};
    for (uint32_t cmd : commands)
        gige::DecodeResponse(cmd, 1024, payload, out);
    gige::StreamHeader header{};
    gige::ParseStreamHeader(data, size, 16, header);
    gige::ParseStreamHeader(data, size, 18, header);
    gige::StreamSettings settings;
    uint8_t type = 0;
    gige::ParseStreamSettings(data, size, settings, type);
    return 0;
}
