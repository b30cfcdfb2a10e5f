// The re-plug of a camera's USB device: the device leaves the bus and comes back (a USB port
// reset on real devices, the virtual bus on emulated ones), and the camera is then opened once
// to reset it.
#pragma once

#include <string>
#include <vector>

#include "platform/wintypes.h"

// The present devices an identifier names, as file names of the USB layer. A USB path
// ("\\?\usb#vid_....&pid_....#...", either case, non-zero ids) names the one device with that
// path; "N-pid" (after at most one leading character of "!@#$%&*") names every present device of
// vendor 0x0547 with that product, whatever its number. E_INVALIDARG when the identifier has
// neither form or no device is present.
HRESULT FindDeviceNodes(const char16_t* id, std::vector<std::string>& nodes);

// Re-plugs the one device an identifier names: E_INVALIDARG for an empty identifier or one that
// names no device or more than one; the device layer's failure; E_FAIL when the camera cannot be
// opened again afterwards; S_OK once it was opened again (its device reset's result is only
// logged). Waits go through the USB layer's clock: 3 seconds in all for a path, 3.4 otherwise.
HRESULT ReplugCamera(const char16_t* id);
