// How the libusb backend reports libusb's results: libusb error codes and transfer states as the
// USB layer's error numbers (usb_backend.h). A device that has left the bus is the only "no
// device"; a stall, an overflow, a time-out and an I/O error stay what they are, so the frame
// reader can recover from them; "access denied" (no permission) and "busy" (held elsewhere)
// stay apart.
#pragma once

#include <cstdint>

namespace platform::usb {

uint32_t LibusbErrorToWin32(int libusbError);
uint32_t LibusbTransferStatusToWin32(int transferStatus);

}  // namespace platform::usb
