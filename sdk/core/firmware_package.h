// Firmware packages: the file form (MD5 digest, scrambled body), the manifest at the head of the
// body and the images behind it. A package is outside data: every length and offset is checked
// against the body before it is used. The digest only shows that a package is undamaged; it is
// no proof of where the package came from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/wintypes.h"

// The images lie behind the manifest area, at their offset from this body offset.
constexpr size_t kFirmwareImageBase = 1024;
// A package file must be longer than this (digest plus the manifest area).
constexpr size_t kFirmwareMinFileSize = 16 + kFirmwareImageBase;
// A file larger than this holds more than any camera's flash and is refused before it is read.
constexpr uint64_t kFirmwareMaxFileSize = uint64_t{256} << 20;

struct FirmwareManifest {
    std::vector<std::string> models;  // "*" accepts every model
    unsigned hwFrom[2] = {0, 0};      // oldest accepted hardware (major, minor); all 0: any
    unsigned hwTo[2] = {0, 0};        // newest accepted hardware
    std::string fwVersion;
    uint64_t fwOffset = 0, fwLength = 0;  // relative to kFirmwareImageBase; length 0: no image
    std::string fpgaVersion;
    uint64_t fpgaOffset = 0, fpgaLength = 0;
    bool mpfspi = false;  // the FPGA image goes through the programming port
    bool gige = false;    // the firmware image goes over the network camera's control channel
};

// Scrambles or unscrambles (the same operation) `length` body bytes in place; `position` is the
// body offset of data[0].
void FirmwareScramble(uint8_t* data, size_t length, size_t position = 0);

// Reads the manifest at the head of an unscrambled body (text up to the first zero byte or the
// end). Lines are separated by LF; tokens by each ':', space or TAB. Reading stops at the first
// recognised line that has too few tokens or a value that does not read; the lines before it
// stand. True when the text has at least two lines and at least two MODEL, FIRMWARE or FPGA
// lines were read. Image ranges must lie inside the body.
bool ParseFirmwareManifest(const uint8_t* body, size_t length, FirmwareManifest* out);

struct FirmwarePackage {
    std::vector<uint8_t> body;  // unscrambled
    FirmwareManifest manifest;
    const uint8_t* firmware() const { return body.data() + kFirmwareImageBase + manifest.fwOffset; }
    const uint8_t* fpga() const { return body.data() + kFirmwareImageBase + manifest.fpgaOffset; }
};

// Reads and checks a package file: E_INVALIDARG when it cannot be opened or read, is not longer
// than kFirmwareMinFileSize or longer than kFirmwareMaxFileSize, its digest differs, or its manifest is not valid.
HRESULT LoadFirmwarePackage(const std::string& path, FirmwarePackage* out);
