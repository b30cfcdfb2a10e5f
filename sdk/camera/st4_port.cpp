// The process-wide ST4 guide port: a camera with an ST4 port opened as a plain USB device, or the
// HID guide accessory (vendor 0x10C4, product 0x82CD) with output report 3 for pulses and input
// report 5 for the state.
#include "sdk/camera/st4_port.h"

#include <memory>
#include <mutex>

#include "platform/hid/hid_backend.h"
#include "sdk/camera/enumerate.h"
#include "sdk/device/cusb.h"

namespace {

constexpr uint16_t kAccessoryVendor = 0x10C4;
constexpr uint16_t kAccessoryProduct = 0x82CD;

struct Port {
    std::mutex lock;
    std::unique_ptr<CUsb> device;
    std::unique_ptr<platform::hid::IHidDevice> hid;
};

Port& ThePort()
{
    static Port* port = new Port();  // bound until disconnect or the end of the process
    return *port;
}

}  // namespace

int ST4PortConnect(int connect)
{
    Port& p = ThePort();
    std::lock_guard<std::mutex> g(p.lock);
    if (!connect) {
        if (p.device) {
            p.device->CloseInternalHandle();
            p.device.reset();
        } else {
            p.hid.reset();
        }
        return 1;
    }
    if (p.device || p.hid)
        return 1;
    for (const DeviceV2& record : EnumerateCameras(EnumFilter::All)) {
        if (!record.model || !(record.model->flag & FLAG_ST4))
            continue;
        auto device = std::make_unique<CUsb>(record.id);
        if (SUCCEEDED(device->OpenInternalHandle())) {
            p.device = std::move(device);
            return 1;
        }
    }
    p.hid = platform::hid::OpenFirstHid(kAccessoryVendor, kAccessoryProduct);
    return p.hid ? 1 : 0;
}

int ST4PortGuide(unsigned direction, unsigned duration)
{
    Port& p = ThePort();
    std::lock_guard<std::mutex> g(p.lock);
    if (p.device)
        return p.device->ST4PlusGuide(direction, duration);
    if (!p.hid)
        return 0;
    uint8_t code = 0;
    // The report holds 16 bits of duration: a longer pulse is refused, not cut short.
    if (!ST4RequestCode(direction, &code) || duration > 0xFFFF)
        return 0;
    const uint8_t report[4] = {3, code, uint8_t(duration & 0xFF), uint8_t(duration >> 8)};
    return p.hid->setOutputReport(report, sizeof report) ? 1 : 0;
}

int ST4PortState()
{
    Port& p = ThePort();
    std::lock_guard<std::mutex> g(p.lock);
    if (p.device)
        return p.device->ST4PlusGuideState();
    if (!p.hid)
        return 0;
    uint8_t report[2] = {5, 0};
    return p.hid->getInputReport(report, sizeof report) && report[1] != 0 ? 1 : 0;
}
