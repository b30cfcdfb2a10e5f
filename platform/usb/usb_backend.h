// The USB backend interface under the device layer (CUsb). A backend lists the devices it
// serves in the two forms the platform would show them and opens one by its file name:
//
// - the generic USB path form: "\\?\usb#vid_0547&pid_1171#<instance>#{05476310-0000-0000-0000-000000000000}",
//   driven by control transfers and bulk pipe reads (the WinUSB model);
// - the camera driver form: device names "korvis-%u-%04x", opened as "\\.\korvis-%u-%04x" and
//   driven by device I/O control codes and overlapped file reads.
//
// Results are Win32 error numbers (0 = success): 2 no such device (not known to the backend),
// 5 access denied (this user may not open the device), 170 busy (another process holds it),
// 1 invalid function, 995 aborted, 997 pending, 998 buffer not accessible, and the transfer
// failures below. Only USB_ERROR_NO_DEVICE says that the device has left; every other transfer
// failure may come from a device that is still there (a bad cable), and only a fresh enumeration
// can tell. Two backends exist: the virtual one (the emulated cameras of QUENDELVIS_VIRTUAL)
// and libusb for real devices.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/event.h"

namespace platform::usb {

constexpr uint32_t USB_ERROR_INVALID_FUNCTION = 1;
// Transfer failures.
constexpr uint32_t USB_ERROR_NO_DEVICE = 1167;  // the device has left the bus
constexpr uint32_t USB_ERROR_IO = 31;           // an I/O error (CRC, bit stuffing, babble)
constexpr uint32_t USB_ERROR_STALL = 22;        // the endpoint halted (until its pipe is reset)
constexpr uint32_t USB_ERROR_OVERFLOW = 234;    // the device sent more than the read asked for
constexpr uint32_t USB_ERROR_TIMEOUT = 121;     // the transfer timed out
inline bool IsUsbTransferFailure(uint32_t e)
{
    return e == USB_ERROR_NO_DEVICE || e == USB_ERROR_IO || e == USB_ERROR_STALL || e == USB_ERROR_OVERFLOW ||
           e == USB_ERROR_TIMEOUT;
}
constexpr const char* USB_INTERFACE_CLASS = "{05476310-0000-0000-0000-000000000000}";

// Device I/O control codes of the camera driver.
constexpr uint32_t IOCTL_KV_GET_DESCRIPTOR = 0x222004;
constexpr uint32_t IOCTL_KV_RESET_PIPE = 0x222035;
constexpr uint32_t IOCTL_KV_ABORT_PIPE = 0x22203D;
constexpr uint32_t IOCTL_KV_SELECT_ALT = 0x222040;
constexpr uint32_t IOCTL_KV_PIPE_READ = 0x22204E;
constexpr uint32_t IOCTL_KV_PIPE_WRITE = 0x222051;
constexpr uint32_t IOCTL_KV_VENDOR_REQUEST = 0x222059;
constexpr uint32_t IOCTL_KV_ALT_QUERY = 0x2220A0;
constexpr uint32_t IOCTL_KV_ALT_CONFIRM = 0x2220A4;
constexpr uint32_t IOCTL_KV_REMOVED = 0x2220AC;

#pragma pack(push, 1)
struct UsbDeviceDescriptor {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint16_t bcdUSB;
    uint8_t bDeviceClass;
    uint8_t bDeviceSubClass;
    uint8_t bDeviceProtocol;
    uint8_t bMaxPacketSize0;
    uint16_t idVendor;
    uint16_t idProduct;
    uint16_t bcdDevice;
    uint8_t iManufacturer;
    uint8_t iProduct;
    uint8_t iSerialNumber;
    uint8_t bNumConfigurations;
};
#pragma pack(pop)
static_assert(sizeof(UsbDeviceDescriptor) == 18);

// A standard setup packet.
struct UsbSetupPacket {
    uint8_t requestType;  // 0xC0 vendor IN, 0x40 vendor OUT
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
};

// An asynchronous read in flight. The backend fills `error` and `count` and then sets `event`.
struct UsbOverlapped {
    Event* event = nullptr;
    std::atomic<bool> done{true};
    uint32_t error = 0;
    uint32_t count = 0;
};

// One open device.
class IUsbDevice {
public:
    virtual ~IUsbDevice() = default;

    // True for the camera-driver form (device I/O control and file reads).
    virtual bool isDriverForm() const = 0;

    // Generic path form (the WinUSB model).
    virtual uint32_t getDeviceDescriptor(UsbDeviceDescriptor* out) = 0;
    virtual uint32_t controlTransfer(const UsbSetupPacket& setup, void* data, uint32_t* transferred) = 0;
    virtual uint32_t writePipe(uint8_t endpoint, const void* data, uint32_t length, uint32_t* transferred) = 0;
    virtual uint32_t setPipePolicy(uint8_t endpoint, uint32_t policy, uint32_t value) { return 0; }

    // Both forms: an asynchronous bulk read from the IN endpoint (endpoint | 0x80). Returns 997
    // when started (the event is set on completion), 0 when it completed at once (count in
    // ov), or the error. On the driver form this is the overlapped file read.
    virtual uint32_t readPipeAsync(uint8_t endpoint, void* buffer, uint32_t length, UsbOverlapped* ov) = 0;
    // The result of a read: 0 with its count, its error, or 996 when not done and !wait.
    virtual uint32_t getOverlappedResult(UsbOverlapped* ov, uint32_t* count, bool wait);
    virtual uint32_t abortPipe(uint8_t endpoint) = 0;
    virtual uint32_t resetPipe(uint8_t endpoint) = 0;

    // Driver form only (the generic form answers 1, invalid function).
    virtual uint32_t deviceIoControl(uint32_t code, const void* in, uint32_t inLength, void* out,
                                     uint32_t outLength, uint32_t* returned)
    {
        return USB_ERROR_INVALID_FUNCTION;
    }
};

// One level of a device's chain of device nodes, as the platform's device tree shows it: the
// device, the hubs it hangs on, the root hub, its host controller and the bus bridge above it.
// The texts are at most kUsbNodeTextMax characters each.
struct UsbDeviceNode {
    std::string name;          // friendly name, else the device's description
    std::string manufacturer;
    std::string driverProvider;
    std::string driverVersion;
    uint16_t driverYear = 0, driverMonth = 0, driverDay = 0;  // 0: the driver has no date
    std::string hardwareId;    // "USB\VID_0547&PID_1171&REV_0300", "PCI\VEN_...", "ACPI\PNP0A08"
};
constexpr size_t kUsbNodeTextMax = 255;

class IUsbBackend {
public:
    virtual ~IUsbBackend() = default;
    // Interface paths of the present devices of the camera interface class, in platform order.
    virtual std::vector<std::string> listInterfacePaths() = 0;
    // Whether the driver device name (e.g. "korvis-0-1171") exists.
    virtual bool driverDeviceExists(const std::string& name) = 0;
    // Opens a file name: an interface path ("\\?\usb#...#{...}") or "\\.\korvis-...".
    // 0 and the device, 2 when this backend does not know the name, or the error.
    virtual uint32_t open(const std::string& fileName, std::unique_ptr<IUsbDevice>& out) = 0;
    // Makes the device leave the bus and come back (a USB port reset; the virtual bus unplugs
    // the camera and plugs in the same one again). Handles open before it are gone afterwards.
    // 0, 2 when this backend does not know the name, or the error.
    virtual uint32_t replug(const std::string& fileName) { return 2; }
    // The device's chain of device nodes, from the device itself upwards (below). 0 and the
    // chain, 2 when this backend does not know the name.
    virtual uint32_t deviceNodeChain(const std::string& fileName, size_t maxLevels, std::vector<UsbDeviceNode>& out)
    {
        return 2;
    }
};

// The backends in use: the virtual one first (when QUENDELVIS_VIRTUAL names cameras), then
// libusb for real devices. Tests may install their own in place of both.
std::vector<IUsbBackend*> UsbBackends();
void SetUsbBackendsForTest(std::vector<IUsbBackend*> backends);  // empty = the default ones
// Registers the virtual backend (called by the virtual device library at load).
void SetVirtualUsbBackend(IUsbBackend* backend);

// Over all backends.
std::vector<std::string> UsbListInterfacePaths();
bool UsbDriverDeviceExists(const std::string& name);
uint32_t UsbOpen(const std::string& fileName, std::unique_ptr<IUsbDevice>& out);
uint32_t UsbReplug(const std::string& fileName);
// Whether a fresh enumeration shows the device of this file name (an interface path or a driver
// device "\\.\korvis-...").
bool UsbDevicePresent(const std::string& fileName);
// The chain of device nodes of the device of this file name, at most maxLevels of them.
// 2 when no backend knows the name.
uint32_t UsbDeviceNodeChain(const std::string& fileName, size_t maxLevels, std::vector<UsbDeviceNode>& out);

// Device-change notices: a backend calls UsbNotifyChange when devices come or go (the virtual
// bus when its cameras are configured or unplugged); listeners run on the notifying thread and
// must return quickly. AddUsbChangeListener returns a token for RemoveUsbChangeListener.
int AddUsbChangeListener(std::function<void()> listener);
void RemoveUsbChangeListener(int token);
void UsbNotifyChange();

// The libusb backend (null when libusb cannot be initialised, or after the shutdown below).
IUsbBackend* LibusbBackend();
// Ends the libusb context and the threads libusb started for it; called when the camera library
// is unloaded or the process exits. False (and nothing ended) while a device is still open.
bool ShutdownLibusbBackend();

}  // namespace platform::usb
