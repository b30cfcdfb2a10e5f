// The HID backend registry and the hidapi (hidraw) backend.
#include "platform/hid/hid_backend.h"

#include <fcntl.h>
#include <hidapi.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/debug_output.h"

namespace platform::hid {

namespace {

// Holds one opened handle from construction until the destructor closes it, so a handle must be
// given to a single object.
class HidapiDevice : public IHidDevice {
public:
    explicit HidapiDevice(hid_device* d) : d_(d) {}
    ~HidapiDevice() override { hid_close(d_); }
    bool setOutputReport(const uint8_t* report, size_t length) override
    {
        // hid_write returns the number of bytes sent or -1, so a partial write counts as a
        // failure. A null or empty report is refused before hidapi is called.
        return report && length && hid_write(d_, report, length) == static_cast<int>(length);
    }
    bool getInputReport(uint8_t* report, size_t length) override
    {
        // The call returns the byte count or -1. A report shorter than length still succeeds, and
        // the caller is not told how much of the buffer was filled.
        return report && length && hid_get_input_report(d_, report, length) > 0;
    }

private:
    hid_device* d_;
};

class HidapiBackend : public IHidBackend {
public:
    std::vector<HidDeviceInfo> list(uint16_t vendorId, uint16_t productId) override
    {
        std::vector<HidDeviceInfo> out;
        if (!init())
            return out;
        hid_device_info* all = hid_enumerate(vendorId, productId);
        // The identifiers are compared again because hid_enumerate takes 0 as a wildcard; asking
        // for vendor 0 must not list every device.
        for (hid_device_info* i = all; i; i = i->next)
            if (i->path && i->vendor_id == vendorId && i->product_id == productId)
                out.push_back({i->path, i->vendor_id, i->product_id});
        // The paths were copied into strings above, so the list can go.
        hid_free_enumeration(all);
        return out;
    }
    std::unique_ptr<IHidDevice> open(const std::string& path) override
    {
        if (!init())
            return nullptr;
        hid_device* d = hid_open_path(path.c_str());
        return d ? std::make_unique<HidapiDevice>(d) : nullptr;
    }
    bool accessDenied(const std::string& path) override
    {
        // hidapi keeps no error number: the node is opened once more to learn why it failed
        // (the permission bits, an access list or a device policy all answer EACCES or EPERM).
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            ::close(fd);
            return false;
        }
        return errno == EACCES || errno == EPERM;
    }

private:
    bool init()
    {
        // hid_init runs once even with several threads calling; its result stays in ok_, so a
        // failure is not retried.
        std::call_once(once_, [this] { ok_ = hid_init() == 0; });
        return ok_;
    }
    std::once_flag once_;
    bool ok_ = false;
};

// Guards the two registrations below. The pointers are not owned here, so a backend must outlive
// its use by callers.
std::mutex g_lock;
IHidBackend* g_virtual = nullptr;
std::vector<IHidBackend*> g_test;

IHidBackend* Hidapi()
{
    static HidapiBackend* backend = new HidapiBackend();  // lives for the process
    return backend;
}

}  // namespace

std::vector<IHidBackend*> HidBackends()
{
    // Callers get a copy of the list and walk it without the lock, so slow device calls do not
    // block registration.
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_test.empty())
        return g_test;
    std::vector<IHidBackend*> out;
    if (g_virtual)
        out.push_back(g_virtual);
    out.push_back(Hidapi());
    return out;
}

void SetHidBackendsForTest(std::vector<IHidBackend*> backends)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_test = std::move(backends);
}

void SetVirtualHidBackend(IHidBackend* backend)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_virtual = backend;
}

std::string AccessDeniedLine(uint16_t vendorId, uint16_t productId, const std::string& path)
{
    char ids[16];
    // Four digits each with leading zeros: 0x12ab and 0x0034 give "12ab:0034", nine characters
    // plus the terminator.
    std::snprintf(ids, sizeof ids, "%04x:%04x", vendorId, productId);
    return std::string("HID device ") + ids + " (" + path +
           "): access denied; install the udev rules (70-quendelvis.rules, see the README's \"Access to "
           "the devices\") or add the user to the plugdev group, then plug the device in again";
}

std::unique_ptr<IHidDevice> OpenFirstHid(uint16_t vendorId, uint16_t productId, std::string* problem)
{
    for (IHidBackend* b : HidBackends()) {
        std::vector<HidDeviceInfo> found = b->list(vendorId, productId);
        if (found.empty())
            continue;
        // The first backend that lists a match decides the outcome: when its first device does not
        // open, neither a second device nor a later backend is tried.
        std::unique_ptr<IHidDevice> device = b->open(found.front().path);
        if (!device && b->accessDenied(found.front().path)) {
            const std::string line = AccessDeniedLine(vendorId, productId, found.front().path);
            debugOutput((line + "\n").c_str());
            if (problem)
                *problem = line;
        }
        return device;
    }
    return nullptr;
}

}  // namespace platform::hid
