// A camera's chain of device nodes (DllDumpStack's entries): read from a fake sysfs tree in a
// temporary folder the way a real USB device's parents are read, with the chain's end rules
// and bounds; the emulated cameras' fixed chain; the entry text; and the port-path identifiers
// that find a camera again after its address changed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/usb/usb_backend.h"
#include "platform/usb/usb_sysfs.h"
#include "platform/utf.h"
#include "sdk/device/device_nodes.h"
#include "virtual/virtual_usb.h"

namespace fs = std::filesystem;
using platform::usb::UsbDeviceNode;

namespace {

// A sysfs tree of its own: a camera on port 4 of a hub on port 1 of bus 3, whose root hub hangs
// on a PCI host controller under the platform's PCI root bridge; and a second bus whose
// controller is a platform device described by the ACPI tables.
class FakeSysfs : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("QV_TEST_TMP");
        root_ = fs::path(tmp ? tmp : fs::temp_directory_path().string()) / "sysfs";
        fs::remove_all(root_);
        const fs::path pci = root_ / "devices/pci0000:00";
        device(pci, {});
        write(pci / "firmware_node/hid", "PNP0A08");
        const fs::path xhci = pci / "0000:00:14.0";
        device(xhci, {{"vendor", "0x1234"}, {"device", "0x5678"}, {"class", "0x0c0330"},
                      {"subsystem_vendor", "0x4321"}, {"subsystem_device", "0x8765"}, {"revision", "0x10"}});
        driver(xhci, "bus/pci/drivers/xhci_hcd", "xhci_pci", "0.96");
        const fs::path hub = xhci / "usb3";
        device(hub, {{"idVendor", "1d6b"}, {"idProduct", "0003"}, {"bcdDevice", "0601"}, {"version", " 3.00"},
                     {"product", "xHCI Host Controller"}, {"manufacturer", "Linux 6.1.0 xhci-hcd"}});
        driver(hub, "bus/usb/drivers/usb", "", "");
        const fs::path ext = hub / "3-1";
        device(ext, {{"idVendor", "2222"}, {"idProduct", "3333"}, {"bcdDevice", "0473"}, {"bDeviceClass", "09"}});
        driver(ext, "bus/usb/drivers/usb", "", "");
        const fs::path camera = ext / "3-1.4";
        device(camera, {{"idVendor", "0547"}, {"idProduct", "1171"}, {"bcdDevice", "0300"}, {"product", "AsterA"},
                        {"manufacturer", "(Quendel)"}});
        driver(camera, "bus/usb/drivers/usb", "", "");
        link(root_ / "bus/usb/devices/3-1.4", camera);
        link(root_ / "bus/usb/devices/3-1", ext);

        // Bus 1: platform/ACPI0001:00/usb1/1-2, with a grouping folder (no "uevent") above usb1.
        const fs::path platformDir = root_ / "devices/platform";
        device(platformDir, {});
        const fs::path acpi = platformDir / "ACPI0001:00";
        device(acpi, {});
        write(acpi / "firmware_node/hid", "ACPI0001");
        const fs::path bus1 = acpi / "usb-group/usb1";
        device(bus1, {{"idVendor", "1d6b"}, {"idProduct", "0002"}, {"bcdDevice", "0601"}, {"version", " 2.00"}});
        const fs::path dev = bus1 / "1-2";
        device(dev, {{"idVendor", "0547"}, {"idProduct", "1170"}, {"bcdDevice", "0123"}});
        link(root_ / "bus/usb/devices/1-2", dev);
        // A name that leads out of the devices folder.
        fs::create_directories(root_ / "elsewhere");
        write(root_ / "elsewhere/uevent", "");
        link(root_ / "bus/usb/devices/9-9", root_ / "elsewhere");
    }
    void TearDown() override { fs::remove_all(root_); }

    static void write(const fs::path& p, const std::string& text)
    {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text << "\n";
    }
    static void device(const fs::path& dir, std::vector<std::pair<std::string, std::string>> attributes)
    {
        fs::create_directories(dir);
        write(dir / "uevent", "");
        for (const auto& [name, value] : attributes)
            write(dir / name, value);
    }
    static void link(const fs::path& at, const fs::path& target)
    {
        fs::create_directories(at.parent_path());
        fs::create_symlink(fs::relative(target, at.parent_path()), at);
    }
    void driver(const fs::path& dir, const std::string& driverDir, const std::string& module, const std::string& version)
    {
        const fs::path d = root_ / driverDir;
        fs::create_directories(d);
        if (!module.empty()) {
            const fs::path m = root_ / "module" / module;
            fs::create_directories(m);
            write(m / "version", version);
            if (!fs::exists(d / "module"))
                link(d / "module", m);
        }
        link(dir / "driver", d);
    }
    std::vector<std::string> entries(const std::string& name, size_t max = 15)
    {
        std::vector<UsbDeviceNode> chain;
        EXPECT_EQ(platform::usb::SysfsUsbNodeChain(root_.string(), name, max, chain), 0u);
        std::vector<std::string> out;
        for (const auto& node : chain)
            out.push_back(platform::utf16ToUtf8(DeviceNodeEntry(node)));
        return out;
    }

    fs::path root_;
};

TEST_F(FakeSysfs, ChainFromTheCameraToItsHostController)
{
    const std::vector<std::string> expected = {
        "AsterA[usb;;Quendel;USB\\VID_0547&PID_1171&REV_0300]",
        "USB Hub[usb;;;USB\\VID_2222&PID_3333&REV_0473]",
        "xHCI Host Controller[usb;;Linux 6.1.0 xhci-hcd;USB\\ROOT_HUB30&VID1D6B&PID0003&REV0601]",
        "USB xHCI Compliant Host Controller[xhci_hcd;0.96;;PCI\\VEN_1234&DEV_5678&SUBSYS_87654321&REV_10]",
        // The PCI root bridge above has no parent device: it is not listed.
    };
    EXPECT_EQ(entries("3-1.4"), expected);
    // From the hub on: the chain starts there.
    EXPECT_EQ(entries("3-1"), std::vector<std::string>(expected.begin() + 1, expected.end()));
    // At most as many levels as asked for.
    EXPECT_EQ(entries("3-1.4", 2), std::vector<std::string>(expected.begin(), expected.begin() + 2));
}

// The libusb backend names a real device by its port path and reads its chain from the sysfs
// root in use; a path whose ids are not those of the device at that port gives nothing.
TEST_F(FakeSysfs, RealDeviceChainThroughTheLibusbBackend)
{
    platform::usb::IUsbBackend* backend = platform::usb::LibusbBackend();
    if (!backend)
        GTEST_SKIP() << "libusb cannot be initialised here";
    platform::usb::SetSysfsRootForTest(root_.string());
    std::vector<UsbDeviceNode> chain;
    EXPECT_EQ(backend->deviceNodeChain("\\\\?\\usb#vid_0547&pid_1171#3-1.4#{05476310-0000-0000-0000-000000000000}", 15,
                                       chain),
              0u);
    EXPECT_EQ(chain.size(), 4u);
    EXPECT_EQ(backend->deviceNodeChain("\\\\?\\usb#vid_0547&pid_1170#3-1.4", 15, chain), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(chain.empty());
    platform::usb::SetSysfsRootForTest("");
    EXPECT_EQ(platform::usb::SysfsRoot(), "/sys");
}

TEST_F(FakeSysfs, ChainEndsAfterTheFirstAcpiNodeAndPassesOverGroupings)
{
    const std::vector<std::string> expected = {
        "USB Device[;USB\\VID_0547&PID_1170&REV_0123]",
        "USB Root Hub[;USB\\ROOT_HUB20&VID1D6B&PID0002&REV0601]",
        "ACPI0001:00[;ACPI\\ACPI0001]",
    };
    EXPECT_EQ(entries("1-2"), expected);
}

TEST_F(FakeSysfs, NamesThatNameNoDeviceHereGiveNothing)
{
    for (const char* name : {"4-2", "", "../../etc", "3-1.4/..", "9-9"}) {
        SCOPED_TRACE(name);
        std::vector<UsbDeviceNode> chain(1);
        EXPECT_EQ(platform::usb::SysfsUsbNodeChain(root_.string(), name, 15, chain), ERROR_FILE_NOT_FOUND);
        EXPECT_TRUE(chain.empty());
    }
}

TEST(DeviceNodeEntry, TextOfEachPart)
{
    UsbDeviceNode node;
    node.name = "USB Root Hub";
    node.hardwareId = "USB\\ROOT_HUB30";
    EXPECT_EQ(platform::utf16ToUtf8(DeviceNodeEntry(node)), "USB Root Hub[;USB\\ROOT_HUB30]");
    node.driverProvider = "Maker";
    node.driverVersion = "10.0.1";
    node.driverYear = 2006;
    node.driverMonth = 6;
    node.driverDay = 21;
    node.manufacturer = "(Standard USB Host Controller)";
    EXPECT_EQ(platform::utf16ToUtf8(DeviceNodeEntry(node)),
              "USB Root Hub[Maker;10.0.1;20060621;Standard USB Host Controller;USB\\ROOT_HUB30]");
}

// The instance of a real device's path is its port path: the same after a port reset gave the
// device another address, so the camera is found again under its identifier.
TEST(UsbPaths, PortPathNamesTheDeviceWhateverItsAddress)
{
    const uint8_t ports[] = {1, 4};
    EXPECT_EQ(platform::usb::UsbPortPathName(3, ports, 2), "3-1.4");
    EXPECT_EQ(platform::usb::UsbPortPathName(3, ports, 0), "");  // a root hub has none
    uint16_t vid = 0, pid = 0;
    std::string instance;
    ASSERT_TRUE(platform::usb::ParseInterfacePath(
        "\\\\?\\usb#vid_0547&pid_1171#3-1.4#{05476310-0000-0000-0000-000000000000}", &vid, &pid, &instance));
    EXPECT_EQ(vid, 0x0547);
    EXPECT_EQ(pid, 0x1171);
    EXPECT_EQ(instance, "3-1.4");
    ASSERT_TRUE(platform::usb::ParseInterfacePath("\\\\?\\USB#VID_0547&PID_1171#3-2", &vid, &pid, &instance));
    EXPECT_EQ(instance, "3-2");
    EXPECT_FALSE(platform::usb::ParseInterfacePath("\\\\?\\usb#vid_0547&pid_1171##{x}", &vid, &pid, &instance));
    EXPECT_FALSE(platform::usb::ParseInterfacePath("0-1171", &vid, &pid, &instance));
}

// An emulated camera's chain: fixed and plausible, from the camera to its host controller.
TEST(VirtualNodes, FixedChainOfAnEmulatedCamera)
{
    ASSERT_EQ(qv::virt::VirtualBus().configure("AsterA,AsterA:kd"), 2u);
    for (size_t i = 0; i < 2; ++i) {
        qv::virt::VirtualCamera* cam = qv::virt::VirtualBus().camera(i);
        const std::string file = cam->driverForm() ? "\\\\.\\" + cam->driverName() : cam->interfacePath();
        std::vector<UsbDeviceNode> chain;
        ASSERT_EQ(platform::usb::UsbDeviceNodeChain(file, 15, chain), 0u);
        ASSERT_EQ(chain.size(), 4u);
        char id[64];
        std::snprintf(id, sizeof id, "USB\\VID_0547&PID_%04X&REV_0300", cam->productId());
        EXPECT_EQ(chain[0].hardwareId, id);
        EXPECT_EQ(chain[1].hardwareId.rfind("USB\\ROOT_HUB30", 0), 0u);
        EXPECT_EQ(chain[2].hardwareId.rfind("PCI\\VEN_", 0), 0u);
        EXPECT_EQ(chain.back().hardwareId.rfind("ACPI\\", 0), 0u);
        ASSERT_EQ(platform::usb::UsbDeviceNodeChain(file, 2, chain), 0u);
        EXPECT_EQ(chain.size(), 2u);
    }
    qv::virt::VirtualBus().camera(0)->unplug();
    std::vector<UsbDeviceNode> chain;
    EXPECT_EQ(platform::usb::UsbDeviceNodeChain(qv::virt::VirtualBus().camera(0)->interfacePath(), 15, chain),
              ERROR_FILE_NOT_FOUND);
    qv::virt::VirtualBus().configure("");
}

}  // namespace
