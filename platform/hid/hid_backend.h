// The HID backend interface: lists present HID devices by vendor and product identifier, opens
// one by path, and sends output reports and reads input reports by report id (the first byte of
// each report). Two backends exist: the virtual one (the emulated guide accessory) and hidapi
// over hidraw for real devices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::hid {

struct HidDeviceInfo {
    std::string path;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

class IHidDevice {
public:
    virtual ~IHidDevice() = default;
    // Sends an output report (report[0] is its id); true when it went out whole.
    virtual bool setOutputReport(const uint8_t* report, size_t length) = 0;
    // Reads the input report whose id is report[0] into `report`; true when it came back.
    virtual bool getInputReport(uint8_t* report, size_t length) = 0;
};

class IHidBackend {
public:
    virtual ~IHidBackend() = default;
    // The present devices with these identifiers, in the platform's order.
    virtual std::vector<HidDeviceInfo> list(uint16_t vendorId, uint16_t productId) = 0;
    // Opens a listed device for reading and writing (null when it cannot be opened).
    virtual std::unique_ptr<IHidDevice> open(const std::string& path) = 0;
    // After open() gave null: whether the system refused the device to this user (its node
    // exists but may not be read and written), as opposed to a device that is gone or busy.
    virtual bool accessDenied(const std::string& path) { return false; }
};

// The backends in use: the virtual one first (when registered), then hidapi. Tests may install
// their own in place of both (empty restores the default ones).
std::vector<IHidBackend*> HidBackends();
void SetHidBackendsForTest(std::vector<IHidBackend*> backends);
void SetVirtualHidBackend(IHidBackend* backend);

// The first present device with these identifiers over all backends, opened; null when none is
// present or the first one found cannot be opened. A device refused for lack of access rights is
// not passed over in silence: one line saying what to do (AccessDeniedLine) goes to the debug
// output (stderr) and, when `problem` is given, into it.
std::unique_ptr<IHidDevice> OpenFirstHid(uint16_t vendorId, uint16_t productId, std::string* problem = nullptr);

// The line for a device that the system refuses to this user.
std::string AccessDeniedLine(uint16_t vendorId, uint16_t productId, const std::string& path);

}  // namespace platform::hid
