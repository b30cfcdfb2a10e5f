// Real USB devices as Linux shows them: the interface path of a device named by its place on the
// bus, and its chain of device nodes read from sysfs.
//
// A device's interface path carries its port path as instance: "\\?\usb#vid_0547&pid_1171#3-1.4#{...}"
// is the device on port 4 of the hub on port 1 of bus 3, which is also its name in sysfs
// (/sys/bus/usb/devices/3-1.4). The port path stays when the device leaves the bus and comes
// back on the same port (a port reset, a firmware update's restart), while its address changes,
// so a camera is found again under the same identifier.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/usb/usb_backend.h"

namespace platform::usb {

// "<bus>-<port>[.<port>...]" of a device's bus number and the ports from the root hub down
// (empty when the port list is empty: a root hub has no port path).
std::string UsbPortPathName(unsigned bus, const uint8_t* ports, int count);

// Splits an interface path "\\?\usb#vid_XXXX&pid_XXXX#<instance>[#{class}]" (either case); false
// when it is not one or a part is missing.
bool ParseInterfacePath(const std::string& path, uint16_t* vid, uint16_t* pid, std::string* instance);

// The root of sysfs: "/sys", or the folder a test set (empty sets "/sys" again).
std::string SysfsRoot();
void SetSysfsRootForTest(const std::string& root);

// The chain of device nodes of the USB device named `name` under <root>/bus/usb/devices, from
// the device upwards through its hubs, the root hub and the host controller: one node per
// device directory of its path under <root>/devices (directories without a "uevent" file are
// groupings, not devices, and are passed over). A node whose directory has no parent device is
// not listed, and the chain ends after the first node whose hardware identifier begins with
// "ACPI" (the bridge of the controller's bus) or when a node gives no hardware identifier. At
// most maxLevels nodes. Hardware identifiers:
// - USB devices "USB\VID_%04X&PID_%04X&REV_%04X", root hubs "USB\ROOT_HUB30&VID%04X&PID%04X&REV%04X"
//   ("ROOT_HUB20" for USB 2, "ROOT_HUB" below), named by their product string;
// - PCI devices "PCI\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_%02X", named by their class;
// - devices with a firmware node of the platform's ACPI tables "ACPI\<hid>";
// - any other the first field of its "modalias", else "<SUBSYSTEM>\<name>".
// The driver provider is the bound driver's name, its version the module's "version" when the
// module has one; Linux drivers carry no date. 0 and the chain, 2 when there is no such device.
uint32_t SysfsUsbNodeChain(const std::string& root, const std::string& name, size_t maxLevels,
                           std::vector<UsbDeviceNode>& out);

}  // namespace platform::usb
