// The virtual USB backend: the configured cameras, enumerated and opened the way the platform
// shows real ones.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "platform/wintypes.h"
#include "virtual/virtual_usb.h"

namespace qv::virt {

// Turns a comma-separated list of models into emulated cameras, serves them to the platform's USB
// layer as enumerable, openable devices, and runs the thread that times their frames. At load a
// static registrar builds the one bus, which reads its list from the environment and then installs
// itself as the backend. Opening a name claims the matching camera and returns a handle that
// forwards transfers to it until the handle is destroyed. A paced camera whose frame is not yet
// due schedules itself here, and the pacing thread later pumps it so its waiting reads are served.
int64_t SteadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {

// Serves the reads of paced cameras when their next frame is due: one thread for the process,
// started at the first wait and sleeping until the earliest due time. The thread runs this
// module's code, so it is stopped and joined when the module goes (process exit, or the camera
// library being unloaded); the object itself stays for late unschedules.
class PaceService {
public:
    void schedule(VirtualCamera* cam, int64_t dueNs)
    {
        std::lock_guard<std::mutex> g(lock_);
        // stopping_ is not reset, so a camera that asks for a wake-up after shutdown is ignored
        // and no new thread is started.
        if (stopping_)
            return;
        // A camera has at most one entry; scheduling it again replaces the earlier due time.
        due_[cam] = dueNs;
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
        // The thread may be sleeping towards a later time than this one. Waking it makes it work
        // out the earliest due time again: asleep until 40 ms, it must now serve a camera due at
        // 10 ms.
        cond_.notify_all();
    }
    void shutdown()
    {
        {
            // The lock is dropped before the join below, because the thread has to take it to see
            // stopping_ and return.
            std::lock_guard<std::mutex> g(lock_);
            stopping_ = true;
            due_.clear();
            cond_.notify_all();
        }
        if (!thread_.joinable())
            return;
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();  // the module goes from a pumped camera's own call
        else
            thread_.join();
    }
    void unschedule(VirtualCamera* cam)
    {
        // Called from the camera's destructor. Waiting for pumpLock_ lets a running round finish,
        // so the camera is neither being pumped nor sitting in the thread's ready list when it
        // goes; erasing the entry then keeps later rounds from finding it. A camera that was not
        // scheduled is fine.
        std::lock_guard<std::mutex> pumping(pumpLock_);
        std::lock_guard<std::mutex> g(lock_);
        due_.erase(cam);
    }

private:
    void run()
    {
        std::vector<VirtualCamera*> ready;
        for (;;) {
            // Taken before the due cameras are collected and kept until they are pumped. Otherwise
            // a camera could be destroyed between leaving due_ and its pump() call.
            std::unique_lock<std::mutex> pumping(pumpLock_);
            ready.clear();
            {
                std::unique_lock<std::mutex> g(lock_);
                if (stopping_)
                    return;
                int64_t now = SteadyNowNs();
                int64_t next = INT64_MAX;
                // Splits the schedule into cameras due now and the earliest time still ahead. With
                // now = 100 and due times 90, 130 and 160, the first moves to ready and next
                // becomes 130. Entries are removed as they are collected, so a camera is pumped
                // once per request and has to schedule itself again.
                for (auto it = due_.begin(); it != due_.end();) {
                    if (it->second <= now) {
                        ready.push_back(it->first);
                        it = due_.erase(it);
                    } else {
                        next = std::min(next, it->second);
                        ++it;
                    }
                }
                if (ready.empty()) {
                    // Releases pumpLock_ before sleeping, or unschedule() would block for as long
                    // as no frame is due. The wait itself releases lock_, and a wake-up for
                    // whatever reason just goes round the loop and checks the times afresh.
                    pumping.unlock();
                    if (next == INT64_MAX)
                        cond_.wait(g);
                    else
                        cond_.wait_for(g, std::chrono::nanoseconds(next - now));
                    continue;
                }
            }
            for (VirtualCamera* cam : ready)
                cam->pump();
        }
    }

    std::mutex pumpLock_;  // held while cameras are pumped, so none is destroyed meanwhile
    std::mutex lock_;
    std::condition_variable cond_;
    std::map<VirtualCamera*, int64_t> due_;
    bool stopping_ = false;
    std::thread thread_;
};

PaceService& pacer()
{
    static PaceService* service = new PaceService();  // outlives the statics that may still call it
    return *service;
}

// Stops the pacing thread when this module's statics are destroyed.
struct PaceStopper {
    ~PaceStopper() { pacer().shutdown(); }
} g_paceStopper;

}  // namespace

void PaceSchedule(VirtualCamera* cam, int64_t dueNs)
{
    pacer().schedule(cam, dueNs);
}

void PaceUnschedule(VirtualCamera* cam)
{
    pacer().unschedule(cam);
}

namespace {

// An open virtual camera (one file handle).
class VirtualDevice : public platform::usb::IUsbDevice {
public:
    VirtualDevice(VirtualCamera* cam, bool driverForm) : cam_(cam), driverForm_(driverForm) {}
    ~VirtualDevice() override { cam_->release(); }

    bool isDriverForm() const override { return driverForm_; }

    uint32_t getDeviceDescriptor(platform::usb::UsbDeviceDescriptor* out) override
    {
        if (driverForm_)
            return platform::usb::USB_ERROR_INVALID_FUNCTION;
        return cam_->descriptor(out);
    }

    uint32_t controlTransfer(const platform::usb::UsbSetupPacket& s, void* data, uint32_t* transferred) override
    {
        if (driverForm_)
            return platform::usb::USB_ERROR_INVALID_FUNCTION;
        uint32_t local = 0;
        return cam_->control((s.requestType & 0x80) ? 1 : 0, s.request, s.value, s.index, static_cast<uint8_t*>(data),
                             s.length, transferred ? transferred : &local);
    }

    // The data is dropped; a write to a connected camera reports its full length as sent.
    uint32_t writePipe(uint8_t, const void*, uint32_t length, uint32_t* transferred) override
    {
        if (cam_->unplugged())
            return cam_->goneError();
        if (transferred)
            *transferred = length;
        return 0;
    }

    uint32_t readPipeAsync(uint8_t, void* buffer, uint32_t length, platform::usb::UsbOverlapped* ov) override
    {
        // The camera queues the read and returns ERROR_IO_PENDING even if it can serve it at once;
        // the result arrives through ov. The buffer and ov must therefore stay valid until the
        // read completes or is aborted.
        return cam_->submitRead(static_cast<uint8_t*>(buffer), length, ov);
    }

    uint32_t abortPipe(uint8_t) override
    {
        cam_->abortReads();
        return 0;
    }

    uint32_t resetPipe(uint8_t) override { return cam_->resetPipe() ? 0 : cam_->goneError(); }

    uint32_t deviceIoControl(uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outLength,
                             uint32_t* returned) override
    {
        using namespace platform::usb;
        if (!driverForm_)
            return USB_ERROR_INVALID_FUNCTION;
        uint32_t local = 0;
        uint32_t* got = returned ? returned : &local;
        *got = 0;
        switch (code) {
        case IOCTL_KV_GET_DESCRIPTOR: {
            if (outLength < sizeof(UsbDeviceDescriptor) || !out)
                return ERROR_INVALID_PARAMETER;
            uint32_t e = cam_->descriptor(static_cast<UsbDeviceDescriptor*>(out));
            if (e == 0)
                *got = sizeof(UsbDeviceDescriptor);
            return e;
        }
        case IOCTL_KV_RESET_PIPE:
            return resetPipe(0x80);
        case IOCTL_KV_ABORT_PIPE:
            return abortPipe(0x80);
        case IOCTL_KV_SELECT_ALT:
            // Remembered per handle, so a newly opened handle answers 0 to IOCTL_KV_ALT_QUERY
            // until it has selected the setting itself.
            altSelected_ = true;
            return cam_->unplugged() ? ERROR_GEN_FAILURE : 0;
        case IOCTL_KV_ALT_QUERY: {
            if (outLength < 4 || !out)
                return ERROR_INVALID_PARAMETER;
            int32_t v = altSelected_ ? 1 : 0;
            std::memcpy(out, &v, 4);
            *got = 4;
            return cam_->unplugged() ? ERROR_GEN_FAILURE : 0;
        }
        case IOCTL_KV_ALT_CONFIRM:
            return cam_->unplugged() ? ERROR_GEN_FAILURE : 0;
        case IOCTL_KV_PIPE_READ:
            return cam_->unplugged() ? ERROR_GEN_FAILURE : 0;
        case IOCTL_KV_PIPE_WRITE:
            *got = outLength;
            return cam_->unplugged() ? ERROR_GEN_FAILURE : 0;
        // The record holds the direction in byte 0, the request in byte 4, and the value and index
        // as little-endian pairs at 6 and 8: bytes 00 02 at offset 6 give the value 0x0200. The
        // data stage uses the out buffer in both directions, so an outgoing request also takes its
        // payload from there.
        case IOCTL_KV_VENDOR_REQUEST: {
            if (inLength < 10 || !in)
                return ERROR_INVALID_PARAMETER;
            const auto* rec = static_cast<const uint8_t*>(in);
            if (rec[1] != 2)
                return ERROR_INVALID_PARAMETER;
            uint16_t wValue = static_cast<uint16_t>(rec[6] | (rec[7] << 8));
            uint16_t wIndex = static_cast<uint16_t>(rec[8] | (rec[9] << 8));
            return cam_->control(rec[0] ? 1 : 0, rec[4], wValue, wIndex, static_cast<uint8_t*>(out), outLength, got);
        }
        // Succeeds even when the camera is gone, since the removal is the answer, carried in the
        // byte.
        case IOCTL_KV_REMOVED: {
            if (outLength < 1 || !out)
                return ERROR_INVALID_PARAMETER;
            *static_cast<uint8_t*>(out) = cam_->unplugged() ? 1 : 0;
            *got = 1;
            return 0;
        }
        default:
            return USB_ERROR_INVALID_FUNCTION;
        }
    }

private:
    VirtualCamera* cam_;
    bool driverForm_;
    bool altSelected_ = false;
};

// Resolves a hexadecimal product id or a model code, and sets *pid only on success. "0x10FE" looks
// up product 0x10FE and keeps that id, while a model code takes the model's first id. Trailing
// characters, zero and values above 0xFFFF are rejected.
const EmulatedModel* modelForToken(const std::string& token, uint16_t* pid)
{
    if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
        char* end = nullptr;
        unsigned long v = std::strtoul(token.c_str() + 2, &end, 16);
        if (!end || *end || v == 0 || v > 0xFFFF)
            return nullptr;
        const EmulatedModel* m = EmulatedModelByPid(static_cast<uint16_t>(v));
        if (m)
            *pid = static_cast<uint16_t>(v);
        return m;
    }
    const EmulatedModel* m = EmulatedModelByCode(token.c_str());
    if (m)
        *pid = m->pid[0];
    return m;
}

std::string trim(const std::string& s)
{
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos)
        return {};
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

}  // namespace

// Replaces the whole camera set, destroying the previous cameras, so pointers from cameras() or
// camera() do not survive this call. Listeners are notified if there were cameras before or there
// are some now; going from an empty set to an empty set stays silent.
size_t VirtualUsbBus::configure(const std::string& list, bool paced)
{
    size_t count;
    bool changed;
    std::vector<std::unique_ptr<VirtualCamera>> old;
    {
        std::lock_guard<std::mutex> g(lock_);
        changed = !cameras_.empty();
        old.swap(cameras_);
        for (auto& r : retired_)
            old.push_back(std::move(r));
        retired_.clear();
        count = configureLocked(list, paced);
        changed = changed || count > 0;
    }
    old.clear();  // outside the bus lock: a camera may be waiting for its pacing service
    if (changed)
        platform::usb::UsbNotifyChange();
    return count;
}

size_t VirtualUsbBus::configureLocked(const std::string& list, bool paced)
{
    cameras_.clear();
    size_t start = 0;
    uint32_t index = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string token = trim(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        // After the last token start moves one past the end, which ends the loop. An empty list
        // runs the loop once, with an empty token, and yields no cameras.
        start = comma == std::string::npos ? list.size() + 1 : comma + 1;
        if (token.empty())
            continue;
        bool driver = false;
        // The suffix ":kd" asks for the driver form: "0x10FE:kd" is cut to "0x10FE" before the
        // lookup.
        if (token.size() > 3 && token.compare(token.size() - 3, 3, ":kd") == 0) {
            driver = true;
            token.resize(token.size() - 3);
        }
        uint16_t pid = 0;
        const EmulatedModel* m = modelForToken(token, &pid);
        // Unknown tokens are skipped without using up an index, so the accepted cameras are
        // numbered without gaps.
        if (!m)
            continue;
        uint32_t number = 0;  // driver device numbers count per product id
        // Two driver cameras with product id 0x10FE get numbers 0 and 1 and so the distinct names
        // korvis-0-10fe and korvis-1-10fe.
        for (const auto& c : cameras_)
            if (c->driverForm() && c->productId() == pid)
                ++number;
        cameras_.push_back(std::make_unique<VirtualCamera>(m, pid, index++, driver, number));
        cameras_.back()->setPaced(paced);
        if (paced)
            cameras_.back()->setSensorTemperatureRaw(700);
    }
    return cameras_.size();
}

std::vector<VirtualCamera*> VirtualUsbBus::cameras()
{
    std::lock_guard<std::mutex> g(lock_);
    std::vector<VirtualCamera*> out;
    for (auto& c : cameras_)
        out.push_back(c.get());
    return out;
}

VirtualCamera* VirtualUsbBus::camera(size_t index)
{
    std::lock_guard<std::mutex> g(lock_);
    return index < cameras_.size() ? cameras_[index].get() : nullptr;
}

std::vector<std::string> VirtualUsbBus::listInterfacePaths()
{
    std::lock_guard<std::mutex> g(lock_);
    std::vector<std::string> paths;
    for (auto& c : cameras_)
        if (!c->driverForm() && !c->unplugged())
            paths.push_back(c->interfacePath());
    return paths;
}

bool VirtualUsbBus::driverDeviceExists(const std::string& name)
{
    std::lock_guard<std::mutex> g(lock_);
    for (auto& c : cameras_)
        if (c->driverForm() && !c->unplugged() && c->driverName() == name)
            return true;
    return false;
}

uint32_t VirtualUsbBus::open(const std::string& fileName, std::unique_ptr<platform::usb::IUsbDevice>& out)
{
    std::lock_guard<std::mutex> g(lock_);
    for (auto& c : cameras_) {
        bool match;
        if (c->driverForm())
            match = fileName == "\\\\.\\" + c->driverName();
        else
            match = strcasecmp(fileName.c_str(), c->interfacePath().c_str()) == 0;
        if (!match)
            continue;
        // The first camera with this name decides the result. The configured open error is tested
        // before claim(), so a refused open does not leave the camera claimed with no handle to
        // release it.
        if (c->unplugged())
            return ERROR_FILE_NOT_FOUND;
        if (uint32_t e = c->openError())
            return e;
        if (!c->claim())
            return ERROR_BUSY;
        out = std::make_unique<VirtualDevice>(c.get(), c->driverForm());
        return 0;
    }
    return ERROR_FILE_NOT_FOUND;
}

// Lists the device nodes from the camera up to the root, cut to maxLevels: 2 gives the camera and
// its hub. The camera's details are copied under the bus lock, so the chain is built without
// touching the camera again.
uint32_t VirtualUsbBus::deviceNodeChain(const std::string& fileName, size_t maxLevels,
                                        std::vector<platform::usb::UsbDeviceNode>& out)
{
    out.clear();
    uint16_t pid = 0, revision = 0;
    std::string name;
    {
        std::lock_guard<std::mutex> g(lock_);
        VirtualCamera* found = nullptr;
        for (auto& c : cameras_) {
            const bool match = c->driverForm() ? fileName == "\\\\.\\" + c->driverName()
                                               : strcasecmp(fileName.c_str(), c->interfacePath().c_str()) == 0;
            if (match && !c->unplugged())
                found = c.get();
        }
        if (!found)
            return ERROR_FILE_NOT_FOUND;
        // Zeroed first, because descriptor() leaves it untouched if the camera is unplugged after
        // the check above; the revision is then 0.
        platform::usb::UsbDeviceDescriptor d{};
        found->descriptor(&d);
        pid = found->productId();
        revision = d.bcdDevice;
        for (const char16_t* t = found->model()->name; t && *t; ++t)
            name.push_back(*t < 0x80 ? static_cast<char>(*t) : '?');
    }
    char id[64];
    std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X&REV_%04X", kUsbVendor, pid, revision);
    const platform::usb::UsbDeviceNode chain[] = {
        {name, "Quendel", "usb", "", 0, 0, 0, id},
        {"xHCI Host Controller", "Linux xhci-hcd", "hub", "", 0, 0, 0, "USB\\ROOT_HUB30&VID1D6B&PID0003&REV0610"},
        {"USB xHCI Compliant Host Controller", "", "xhci_hcd", "", 0, 0, 0,
         "PCI\\VEN_1B36&DEV_000D&SUBSYS_11001AF4&REV_01"},
        {"PCI Express Root Complex", "", "", "", 0, 0, 0, "ACPI\\PNP0A08"},
    };
    for (const auto& node : chain)
        if (out.size() < maxLevels)
            out.push_back(node);
    return 0;
}

VirtualUsbBus& VirtualBus()
{
    static VirtualUsbBus* bus = [] {
        auto* b = new VirtualUsbBus();  // lives for the process: open devices may outlive statics
        const char* env = std::getenv("QUENDELVIS_VIRTUAL");
        // The cameras are configured before the backend is registered, so the platform's first
        // enumeration through it finds them. With the variable unset the bus is still registered,
        // with no cameras.
        b->configure(env ? env : "", true);
        platform::usb::SetVirtualUsbBackend(b);
        return b;
    }();
    return *bus;
}

}  // namespace qv::virt

// Pulled into every link of qv_virtual (see CMakeLists.txt), so the bus is registered at load.
extern "C" {
extern int qv_virtual_usb_anchor;
__attribute__((used)) int qv_virtual_usb_anchor = 0;
}
namespace {
struct Registrar {
    Registrar() { qv::virt::VirtualBus(); }
} g_registrar;
}  // namespace
