// The emulated ST4 guide accessory and its registration as the virtual HID backend.
#include "virtual/virtual_guide.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/usb/usb_clock.h"

namespace qv::virt {

// Emulates a HID guide port whose running pulse exists only as an end time on the USB clock. The
// accessory opens device objects stamped with its current generation, and their reports pass
// through alive to take or answer, so a handle from before a removal fails even once the accessory
// is back. One mutex guards presence, generation, pulse end and recorded reports. A static
// registrar builds the accessory at load, takes its presence from the environment and installs it
// as the HID backend.
constexpr const char* kGuidePath = "virtual-hid:10c4:82cd";

// The owner is a borrowed pointer, so the accessory must outlive its devices.
class VirtualGuideDevice : public platform::hid::IHidDevice {
public:
    VirtualGuideDevice(VirtualGuideAccessory* owner, uint32_t generation) : owner_(owner), generation_(generation) {}
    bool setOutputReport(const uint8_t* report, size_t length) override
    {
        // alive has released the mutex before take locks it; nesting the two would deadlock, since
        // std::mutex is not recursive.
        return owner_->alive(generation_) && owner_->take(report, length);
    }
    bool getInputReport(uint8_t* report, size_t length) override
    {
        return owner_->alive(generation_) && owner_->answer(report, length);
    }

private:
    VirtualGuideAccessory* owner_;
    uint32_t generation_;
};

void VirtualGuideAccessory::setPresent(bool present)
{
    std::lock_guard<std::mutex> g(lock_);
    // Repeating setPresent(true) leaves open devices working; off and on again leaves them dead.
    if (present_ && !present)
        ++generation_;
    present_ = present;
    // Even a call that changes nothing ends a running pulse.
    guidingUntilMs_ = 0;
}

bool VirtualGuideAccessory::present() const
{
    std::lock_guard<std::mutex> g(lock_);
    return present_;
}

bool VirtualGuideAccessory::alive(uint32_t generation) const
{
    std::lock_guard<std::mutex> g(lock_);
    return present_ && generation == generation_;
}

std::vector<std::vector<uint8_t>> VirtualGuideAccessory::outputReports() const
{
    std::lock_guard<std::mutex> g(lock_);
    return reports_;
}

void VirtualGuideAccessory::clearReports()
{
    std::lock_guard<std::mutex> g(lock_);
    reports_.clear();
}

std::vector<platform::hid::HidDeviceInfo> VirtualGuideAccessory::list(uint16_t vendorId, uint16_t productId)
{
    std::lock_guard<std::mutex> g(lock_);
    if (!present_ || vendorId != kGuideVendorId || productId != kGuideProductId)
        return {};
    return {{kGuidePath, kGuideVendorId, kGuideProductId}};
}

std::unique_ptr<platform::hid::IHidDevice> VirtualGuideAccessory::open(const std::string& path)
{
    std::lock_guard<std::mutex> g(lock_);
    if (!present_ || path != kGuidePath)
        return nullptr;
    return std::make_unique<VirtualGuideDevice>(this, generation_);
}

// Report 3: direction code (direction - 126), duration in milliseconds (little endian). The four
// directions (codes 0x82 to 0x85) start a pulse, the stop code 0x86 ends one.
bool VirtualGuideAccessory::take(const uint8_t* report, size_t length)
{
    // A refused report is neither recorded nor timed.
    if (!report || length != 4 || report[0] != 3)
        return false;
    const uint8_t code = report[1];
    if (code < 0x82 || code > 0x86)
        return false;
    const uint64_t now = platform::usb::GetUsbClock().nowMs();
    std::lock_guard<std::mutex> g(lock_);
    reports_.emplace_back(report, report + length);
    // Bytes 0xF4 0x01 give 500 ms. A new pulse replaces the running one instead of extending it.
    guidingUntilMs_ = code == 0x86 ? 0 : now + (report[2] | (report[3] << 8));
    return true;
}

bool VirtualGuideAccessory::answer(uint8_t* report, size_t length)
{
    // The caller puts the id in byte 0; only byte 1 is written.
    if (!report || length < 2 || report[0] != 5)
        return false;
    const uint64_t now = platform::usb::GetUsbClock().nowMs();
    std::lock_guard<std::mutex> g(lock_);
    // A 500 ms pulse taken at 1000 reads 1 up to 1499 and 0 from 1500.
    report[1] = now < guidingUntilMs_ ? 1 : 0;
    return true;
}

VirtualGuideAccessory& VirtualGuide()
{
    static VirtualGuideAccessory* accessory = [] {
        auto* a = new VirtualGuideAccessory();  // lives for the process, like the bus
        const char* env = std::getenv("QUENDELVIS_VIRTUAL");
        const std::string list = env ? env : "";
        size_t start = 0;
        while (start <= list.size()) {
            size_t comma = list.find(',', start);
            if (comma == std::string::npos)
                comma = list.size();
            std::string token = list.substr(start, comma - start);
            // A blank token is emptied here; on the next line npos + 1 wraps to 0, which is
            // harmless on an empty string.
            token.erase(0, token.find_first_not_of(" \t"));
            token.erase(token.find_last_not_of(" \t") + 1);
            if (token == "ST4")
                a->setPresent(true);
            start = comma + 1;
        }
        platform::hid::SetVirtualHidBackend(a);
        return a;
    }();
    return *accessory;
}

}  // namespace qv::virt

// Pulled into every link of qv_virtual (see CMakeLists.txt), so the accessory is registered at
// load.
extern "C" {
extern int qv_virtual_hid_anchor;
__attribute__((used)) int qv_virtual_hid_anchor = 0;
}
namespace {
struct GuideRegistrar {
    GuideRegistrar() { qv::virt::VirtualGuide(); }
} g_guideRegistrar;
}  // namespace
