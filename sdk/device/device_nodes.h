// The entries of a camera's device-node chain as DllDumpStack writes them.
#pragma once

#include <cstddef>
#include <string>

#include "platform/usb/usb_backend.h"

// One node's entry: its name, "[", then, when its manufacturer, driver provider or driver version
// is not empty, the provider, ";", the version, ";" and the driver date as YYYYMMDD when the
// driver has one (Linux drivers have none, so the date and its ";" are left out), ";" and the
// manufacturer (without its enclosing brackets when it is "(...)"); then ";", the hardware
// identifier and "]". For example "USB Camera[usb;;Quendel;USB\VID_0547&PID_1171&REV_0300]".
std::u16string DeviceNodeEntry(const platform::usb::UsbDeviceNode& node);
