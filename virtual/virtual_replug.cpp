// The virtual bus's re-plug: a camera leaves the bus and the same camera comes back in its place.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "platform/wintypes.h"
#include "virtual/virtual_usb.h"

namespace qv::virt {

// Replaces a camera on the bus with a new object that takes over the old one's EEPROM, memory,
// flash, pacing and raw sensor temperature; other state starts as the constructor leaves it.
// replug finds the camera by file name, unplugs it, puts the successor into the same slot and then
// announces the change.
std::unique_ptr<VirtualCamera> VirtualCamera::pluggedInAgain() const
{
    unsigned number = 0, pid = 0;
    // A name that does not fit the pattern leaves the number at 0.
    std::sscanf(driverName_.c_str(), "korvis-%u-%x", &number, &pid);
    auto back = std::make_unique<VirtualCamera>(model_, pid_, index_, driverForm_, number);
    std::lock_guard<std::mutex> g(lock_);
    back->eeprom_ = eeprom_;
    back->memory_ = memory_;
    back->flash_ = flash_;
    back->paced_ = paced_;
    back->sensorTemperatureRaw_ = sensorTemperatureRaw_;
    return back;
}

uint32_t VirtualUsbBus::replug(const std::string& fileName)
{
    VirtualCamera* leaving = nullptr;
    {
        std::lock_guard<std::mutex> g(lock_);
        for (auto& c : cameras_) {
            const bool match = c->driverForm() ? fileName == "\\\\.\\" + c->driverName()
                                               : strcasecmp(fileName.c_str(), c->interfacePath().c_str()) == 0;
            if (match) {
                if (c->unplugged())
                    return ERROR_FILE_NOT_FOUND;
                leaving = c.get();
                break;
            }
        }
    }
    if (!leaving)
        return ERROR_FILE_NOT_FOUND;
    leaving->unplug();  // outside the bus lock: it sends a device-change notice
    {
        std::lock_guard<std::mutex> g(lock_);
        for (auto& c : cameras_) {
            if (c.get() != leaving)
                continue;
            std::unique_ptr<VirtualCamera> back = c->pluggedInAgain();
            // The old object is kept, not destroyed, so pointers to it stay valid.
            retired_.push_back(std::move(c));
            c = std::move(back);
            break;
        }
    }
    // Sent once the successor is in place and the bus lock is free.
    platform::usb::UsbNotifyChange();
    return 0;
}

}  // namespace qv::virt
