// Interface paths of real USB devices by port path, and a device's chain of device nodes from sysfs.
#include "platform/usb/usb_sysfs.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <unistd.h>

#include "platform/wintypes.h"

namespace platform::usb {

namespace {

std::mutex g_rootLock;
// Empty stands for "/sys"; guarded by g_rootLock.
std::string g_root;

// The first line of a sysfs attribute, without its line end and trailing blanks, cut to the
// node text limit; empty when it cannot be read.
std::string ReadAttribute(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line))
        return {};
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    if (line.size() > kUsbNodeTextMax)
        line.resize(kUsbNodeTextMax);
    return line;
}

// True only if the whole text is one hex number; strtoul takes it with or without "0x", so "0547"
// and "0x8086" both work. A missing or empty file leaves *value untouched, which lets callers
// preset 0 for optional attributes.
bool ReadHex(const std::string& path, unsigned long* value)
{
    const std::string text = ReadAttribute(path);
    if (text.empty())
        return false;
    char* end = nullptr;
    *value = std::strtoul(text.c_str(), &end, 16);
    return end && *end == 0;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string BaseName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name a symbolic link points to, by its last component ("xhci_hcd" of ".../drivers/xhci_hcd").
std::string LinkName(const std::string& path)
{
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return {};
    // readlink does not end the text with a zero; the size passed above keeps one byte free for
    // it.
    target[n] = 0;
    std::string name = BaseName(target);
    if (name.size() > kUsbNodeTextMax)
        name.resize(kUsbNodeTextMax);
    return name;
}

// Resolves symbolic links and gives an absolute path, or an empty string when the path does not
// exist.
std::string RealPath(const std::string& path)
{
    // With a null buffer realpath allocates the result, which has to be freed here.
    char* real = realpath(path.c_str(), nullptr);
    if (!real)
        return {};
    std::string out(real);
    std::free(real);
    return out;
}

// The nearest directory above `dir` that is a device (has a "uevent" file) and lies below
// `devices`; empty when there is none.
std::string ParentDevice(const std::string& dir, const std::string& devices)
{
    std::string p = dir;
    for (;;) {
        const size_t slash = p.find_last_of('/');
        if (slash == std::string::npos)
            return {};
        p.resize(slash);
        // Stops at `devices` itself. The slash in the comparison matters: "/sys/devices" must not
        // match a neighbour such as "/sys/devices2".
        if (p.size() <= devices.size() || p.compare(0, devices.size() + 1, devices + "/") != 0)
            return {};
        // A directory without the file is just a grouping, so the loop cuts off the next
        // component: ".../usb3/3-1/3-1.4" leads to ".../usb3/3-1".
        if (Exists(p + "/uevent"))
            return p;
    }
}

std::string PciClassName(unsigned long cls)
{
    switch (cls & 0xFFFFFF) {  // class, subclass, programming interface
    case 0x0C0330: return "USB xHCI Compliant Host Controller";
    case 0x0C0320: return "USB Enhanced Host Controller";
    case 0x0C0310: return "USB Open Host Controller";
    case 0x0C0300: return "USB Universal Host Controller";
    default: break;
    }
    // Drops the programming interface and compares class and subclass only: 0x060400 becomes
    // 0x0604, a bridge.
    switch ((cls >> 8) & 0xFFFF) {
    case 0x0604: return "PCI-to-PCI Bridge";
    case 0x0600: return "Host Bridge";
    default: return "PCI Device";
    }
}

// Empty for other identifiers, so that ReadNode goes on to the firmware's description.
std::string AcpiName(const std::string& hid)
{
    if (hid == "PNP0A08")
        return "PCI Express Root Complex";
    if (hid == "PNP0A03")
        return "PCI Bus";
    return {};
}

// Reads one node; false when it gives no hardware identifier.
bool ReadNode(const std::string& dir, UsbDeviceNode& node)
{
    // The kinds are tried from the most specific to the most general: USB numbers, PCI numbers,
    // firmware identifier, then modalias or subsystem. The order matters because a PCI device can
    // have a firmware node and a modalias too.
    char id[160];
    unsigned long vendor = 0, product = 0, revision = 0;
    if (ReadHex(dir + "/idVendor", &vendor) && ReadHex(dir + "/idProduct", &product)) {
        // Optional, so the result is ignored; without the file the revision stays 0.
        ReadHex(dir + "/bcdDevice", &revision);
        const std::string name = BaseName(dir);
        // Root hubs are named "usb3", other devices start with the bus number.
        const bool rootHub = name.compare(0, 3, "usb") == 0;
        if (rootHub) {
            // atof skips the blanks that may lead the text and gives 0 for an empty one. "3.10"
            // leads to ROOT_HUB30, "2.00" to ROOT_HUB20, a missing file to ROOT_HUB.
            const double version = std::atof(ReadAttribute(dir + "/version").c_str());
            const char* kind = version >= 3.0 ? "ROOT_HUB30" : version >= 2.0 ? "ROOT_HUB20" : "ROOT_HUB";
            std::snprintf(id, sizeof id, "USB\\%s&VID%04lX&PID%04lX&REV%04lX", kind, vendor & 0xFFFF, product & 0xFFFF,
                          revision & 0xFFFF);
        } else {
            std::snprintf(id, sizeof id, "USB\\VID_%04lX&PID_%04lX&REV_%04lX", vendor & 0xFFFF, product & 0xFFFF,
                          revision & 0xFFFF);
        }
        node.hardwareId = id;
        node.name = ReadAttribute(dir + "/product");
        if (node.name.empty()) {
            unsigned long cls = 0;
            // Device class 9 is the USB hub class.
            node.name = rootHub ? "USB Root Hub"
                        : ReadHex(dir + "/bDeviceClass", &cls) && cls == 9 ? "USB Hub"
                                                                           : "USB Device";
        }
        node.manufacturer = ReadAttribute(dir + "/manufacturer");
    } else if (ReadHex(dir + "/vendor", &vendor) && ReadHex(dir + "/device", &product) &&
               Exists(dir + "/class")) {
        unsigned long subVendor = 0, subDevice = 0, cls = 0;
        ReadHex(dir + "/subsystem_vendor", &subVendor);
        ReadHex(dir + "/subsystem_device", &subDevice);
        ReadHex(dir + "/revision", &revision);
        ReadHex(dir + "/class", &cls);
        // The subsystem field puts the device before the vendor: device 0x1234 of vendor 0x8086
        // gives SUBSYS_12348086.
        std::snprintf(id, sizeof id, "PCI\\VEN_%04lX&DEV_%04lX&SUBSYS_%04lX%04lX&REV_%02lX", vendor & 0xFFFF,
                      product & 0xFFFF, subDevice & 0xFFFF, subVendor & 0xFFFF, revision & 0xFF);
        node.hardwareId = id;
        node.name = ReadAttribute(dir + "/label");
        if (node.name.empty())
            node.name = PciClassName(cls);
    } else if (const std::string hid = ReadAttribute(dir + "/firmware_node/hid"); !hid.empty()) {
        // The "ACPI" prefix is also what ends the walk in SysfsUsbNodeChain.
        node.hardwareId = "ACPI\\" + hid;
        node.name = AcpiName(hid);
        if (node.name.empty())
            node.name = ReadAttribute(dir + "/firmware_node/description");
        if (node.name.empty())
            node.name = BaseName(dir);
    } else {
        const std::string alias = ReadAttribute(dir + "/modalias");
        std::string subsystem = LinkName(dir + "/subsystem");
        // "platform" becomes "PLATFORM". The cast to unsigned char is needed because toupper is
        // undefined for negative values.
        for (char& c : subsystem)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (!alias.empty())
            node.hardwareId = alias;
        else if (!subsystem.empty())
            node.hardwareId = subsystem + "\\" + BaseName(dir);
        else
            return false;
        node.name = BaseName(dir);
    }
    // Limited here once for all branches, since the modalias and the composed texts can exceed the
    // limit.
    if (node.hardwareId.size() > kUsbNodeTextMax)
        node.hardwareId.resize(kUsbNodeTextMax);
    if (node.name.size() > kUsbNodeTextMax)
        node.name.resize(kUsbNodeTextMax);
    // Empty when no driver is bound; the version is then not looked up.
    node.driverProvider = LinkName(dir + "/driver");
    if (!node.driverProvider.empty())
        node.driverVersion = ReadAttribute(dir + "/driver/module/version");
    return true;
}

// A sysfs USB device name: "<bus>-<port>[.<port>...]" or a root hub "usb<bus>", nothing else (the
// name comes from a caller's identifier and must not lead anywhere else in the tree).
bool ValidDeviceName(const std::string& name)
{
    // The name is appended to a path. No slash is among the accepted characters and a leading dot
    // is refused, so neither "../x" nor ".." gets through, while "3-1.4" and "usb3" do.
    if (name.empty() || name.size() > 64 || name[0] == '.')
        return false;
    for (char c : name)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == 'u' || c == 's' || c == 'b'))
            return false;
    return true;
}

}  // namespace

std::string UsbPortPathName(unsigned bus, const uint8_t* ports, int count)
{
    // A negative count, libusb's error answer, is treated like an empty list.
    if (!ports || count <= 0)
        return {};
    std::string name = std::to_string(bus) + "-";
    for (int i = 0; i < count; ++i) {
        if (i)
            name += '.';
        name += std::to_string(ports[i]);
    }
    return name;
}

bool ParseInterfacePath(const std::string& path, uint16_t* vid, uint16_t* pid, std::string* instance)
{
    unsigned v = 0, p = 0;
    int used = 0;
    // %n is not counted in sscanf's result, so 2 means that both numbers were read. `used` is set
    // only if the "#" after the product number matched too; otherwise it stays 0 and the path is
    // refused below.
    if (std::sscanf(path.c_str(), "\\\\?\\usb#vid_%4x&pid_%4x#%n", &v, &p, &used) != 2 &&
        std::sscanf(path.c_str(), "\\\\?\\USB#VID_%4x&PID_%4x#%n", &v, &p, &used) != 2)
        return false;
    if (used <= 0)
        return false;
    const size_t end = path.find('#', static_cast<size_t>(used));
    std::string inst = path.substr(static_cast<size_t>(used), end == std::string::npos ? std::string::npos : end - used);
    if (inst.empty())
        return false;
    // The outputs are written only after the whole path was accepted, and each may be null.
    if (vid)
        *vid = static_cast<uint16_t>(v);
    if (pid)
        *pid = static_cast<uint16_t>(p);
    if (instance)
        *instance = std::move(inst);
    return true;
}

std::string SysfsRoot()
{
    std::lock_guard<std::mutex> g(g_rootLock);
    return g_root.empty() ? std::string("/sys") : g_root;
}

void SetSysfsRootForTest(const std::string& root)
{
    std::lock_guard<std::mutex> g(g_rootLock);
    g_root = root;
}

uint32_t SysfsUsbNodeChain(const std::string& root, const std::string& name, size_t maxLevels,
                           std::vector<UsbDeviceNode>& out)
{
    out.clear();
    // Checked before the name becomes part of a path.
    if (!ValidDeviceName(name))
        return ERROR_FILE_NOT_FOUND;
    // Entries under bus/usb/devices are links into the devices tree. Both paths are resolved, so
    // that the prefix test below compares real locations and the walk upwards follows the real
    // parents.
    const std::string devices = RealPath(root + "/devices");
    std::string dir = RealPath(root + "/bus/usb/devices/" + name);
    if (devices.empty() || dir.empty() || dir.compare(0, devices.size() + 1, devices + "/") != 0)
        return ERROR_FILE_NOT_FOUND;
    while (out.size() < maxLevels) {
        // Looked up before the node is read, because a directory without a parent device is the
        // top and must not be listed.
        const std::string parent = ParentDevice(dir, devices);
        if (parent.empty())
            break;  // the top of the tree is not listed
        UsbDeviceNode node;
        if (!ReadNode(dir, node))
            break;
        // Taken before the node is moved into the list.
        const bool last = node.hardwareId.compare(0, 4, "ACPI") == 0;
        out.push_back(std::move(node));
        if (last)
            break;
        dir = parent;
    }
    // An empty chain is a success too, for example with maxLevels 0.
    return 0;
}

}  // namespace platform::usb
