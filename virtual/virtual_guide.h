// The emulated ST4 guide accessory: a HID device with vendor 0x10C4 and product 0x82CD that takes
// guide pulses as output report 3 (id, direction code, duration low and high byte) and answers
// input report 5 (id, guide state: 1 while a pulse lasts on the USB layer's clock). It is present
// when QUENDELVIS_VIRTUAL holds the entry "ST4" (tests may switch it on and off).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/hid/hid_backend.h"

namespace qv::virt {

constexpr uint16_t kGuideVendorId = 0x10C4;
constexpr uint16_t kGuideProductId = 0x82CD;

class VirtualGuideAccessory : public platform::hid::IHidBackend {
public:
    void setPresent(bool present);
    bool present() const;
    // The output reports taken, in order.
    std::vector<std::vector<uint8_t>> outputReports() const;
    void clearReports();

    std::vector<platform::hid::HidDeviceInfo> list(uint16_t vendorId, uint16_t productId) override;
    std::unique_ptr<platform::hid::IHidDevice> open(const std::string& path) override;

    // Device side (called by the open device objects).
    bool take(const uint8_t* report, size_t length);
    bool answer(uint8_t* report, size_t length);

private:
    mutable std::mutex lock_;
    bool present_ = false;
    uint32_t generation_ = 0;  // counts removals: devices opened before one are gone
    uint64_t guidingUntilMs_ = 0;
    std::vector<std::vector<uint8_t>> reports_;
    friend class VirtualGuideDevice;
    bool alive(uint32_t generation) const;
};

// The process's accessory (registered as the HID layer's virtual backend at load).
VirtualGuideAccessory& VirtualGuide();

}  // namespace qv::virt
