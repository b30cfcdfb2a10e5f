// The firmware update of one camera from a package file: package checks, then the firmware and
// FPGA images written into the camera's flash through the camera object and read back.
#pragma once

#include "platform/wintypes.h"
#include "sdk/include/quendelvis.h"

// Updates the camera `id` from the package at `packagePath` (both non-empty). Progress runs from
// 0 for each image and attempt; 100 is reported once, when the update has succeeded. Waits go
// through the USB layer's clock.
HRESULT FirmwareUpdate(const char16_t* id, const char16_t* packagePath, QUENDELVIS_PROGRESS_CALLBACK progress,
                       void* context);

// The largest image a camera on USB takes: its flash addresses are 16-bit counts of 256 bytes.
constexpr uint64_t kFirmwareUsbFlashLimit = uint64_t{16} << 20;
