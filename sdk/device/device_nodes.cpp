// DllDumpStack's entries: the device-node chain of a camera from the USB layer, as text.
#include "sdk/device/device_nodes.h"

#include <cstdio>

#include "platform/usb/usb_backend.h"
#include "platform/utf.h"

// Builds one text entry from a device node as UTF-8 and converts it to UTF-16 only at the end. A
// node without driver details shrinks to its name and hardware identifier.
std::u16string DeviceNodeEntry(const platform::usb::UsbDeviceNode& node)
{
    std::string text = node.name + "[";
    if (!node.manufacturer.empty() || !node.driverProvider.empty() || !node.driverVersion.empty()) {
        text += node.driverProvider + ";" + node.driverVersion;
        if (node.driverYear != 0) {
            // Sixteen bytes fit even three five-digit shorts and the terminator.
            char date[16];
            std::snprintf(date, sizeof date, "%04hu%02hu%02hu", node.driverYear, node.driverMonth, node.driverDay);
            text += std::string(";") + date;
        }
        std::string maker = node.manufacturer;
        // The size test keeps front() and back() off an empty string.
        if (maker.size() >= 2 && maker.front() == '(' && maker.back() == ')')
            maker = maker.substr(1, maker.size() - 2);
        text += ";" + maker;
    }
    text += ";" + node.hardwareId + "]";
    return platform::utf8ToUtf16(text);
}
