// Fuzz target: the manifest of an unscrambled firmware package body. Whatever the body holds,
// reading it stays inside it, and a manifest that reads as valid places its images inside the body.
#include <cstdint>
#include <cstdlib>

#include "sdk/core/firmware_package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FirmwareManifest m;
    if (!ParseFirmwareManifest(data, size, &m))
        return 0;
    const uint64_t body = size;
    if (m.fwLength && m.fwOffset + m.fwLength + kFirmwareImageBase > body)
        std::abort();
    if (m.fpgaLength && m.fpgaOffset + m.fpgaLength + kFirmwareImageBase > body)
        std::abort();
    return 0;
}
