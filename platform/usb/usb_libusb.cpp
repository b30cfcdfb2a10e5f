// The libusb backend: real devices of vendor 0x0547 in the generic path form. The instance
// part of a path is the device's port path, its sysfs name: "\\?\usb#vid_0547&pid_1171#3-1.4#{05476310-...}"
// (the port path stays across a port reset, where the address changes).
#include <libusb.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/usb/usb_backend.h"
#include "platform/usb/usb_libusb.h"
#include "platform/usb/usb_sysfs.h"
#include "platform/wintypes.h"

namespace platform::usb {

namespace {

uint32_t mapError(int e)
{
    return LibusbErrorToWin32(e);
}

class LibusbBackendImpl;

// One opened device. It takes over a handle whose interface 0 is already claimed, and gives both
// back in its destructor. Control and write transfers block the caller; reads are asynchronous and
// finish in onDone on the backend's event thread.
class LibusbDevice : public IUsbDevice {
public:
    LibusbDevice(LibusbBackendImpl* owner, libusb_device_handle* h) : owner_(owner), h_(h) {}
    ~LibusbDevice() override;

    bool isDriverForm() const override { return false; }

    uint32_t getDeviceDescriptor(UsbDeviceDescriptor* out) override
    {
        libusb_device_descriptor d{};
        int e = libusb_get_device_descriptor(libusb_get_device(h_), &d);
        if (e)
            return mapError(e);
        // The copy below is byte for byte, so the build must stop if the two descriptor structs
        // ever differ in size.
        static_assert(sizeof(d) == sizeof(*out));
        std::memcpy(out, &d, sizeof(*out));
        return 0;
    }

    uint32_t controlTransfer(const UsbSetupPacket& s, void* data, uint32_t* transferred) override
    {
        // The result is the byte count when it is not negative and a libusb error code otherwise,
        // so one value carries both answers.
        int r = libusb_control_transfer(h_, s.requestType, s.request, s.value, s.index,
                                        static_cast<unsigned char*>(data), s.length, controlTimeout_);
        if (r < 0)
            return mapError(r);
        if (transferred)
            *transferred = static_cast<uint32_t>(r);
        return 0;
    }

    uint32_t writePipe(uint8_t ep, const void* data, uint32_t length, uint32_t* transferred) override
    {
        int done = 0;
        // Clearing bit 7 makes the endpoint address an OUT address: 0x82 and 0x02 both write to
        // 0x02. The call blocks for at most 5000 ms.
        int e = libusb_bulk_transfer(h_, ep & 0x7F, static_cast<unsigned char*>(const_cast<void*>(data)),
                                     static_cast<int>(length), &done, 5000);
        // The count is reported on failure too, because a bulk write that timed out may have sent
        // part of its data.
        if (transferred)
            *transferred = static_cast<uint32_t>(done);
        return mapError(e);
    }

    uint32_t setPipePolicy(uint8_t ep, uint32_t policy, uint32_t value) override
    {
        // Just this one policy has an effect: it replaces the time-out of later control transfers,
        // where libusb takes 0 as no limit. Other combinations are accepted with 0 and change
        // nothing.
        if (ep == 0 && policy == 3)
            controlTimeout_ = value;
        return 0;
    }

    uint32_t readPipeAsync(uint8_t ep, void* buffer, uint32_t length, UsbOverlapped* ov) override;
    uint32_t abortPipe(uint8_t ep) override;
    // Bit 7 is set to name the IN side, so 0x02 and 0x82 clear the same pipe.
    uint32_t resetPipe(uint8_t ep) override { return mapError(libusb_clear_halt(h_, ep | 0x80)); }

    // libusb calls this on the event thread, whatever way the transfer ended. Error and count are
    // written before the release store of `done`, so a thread that sees `done` with an acquire
    // load also sees their final values. The event is set last, so that a woken waiter finds the
    // result complete.
    static void LIBUSB_CALL onDone(libusb_transfer* t)
    {
        auto* ov = static_cast<UsbOverlapped*>(t->user_data);
        ov->error = LibusbTransferStatusToWin32(t->status);
        ov->count = static_cast<uint32_t>(t->actual_length);
        ov->done.store(true, std::memory_order_release);
        if (ov->event)
            ov->event->set();
    }

private:
    LibusbBackendImpl* owner_;
    libusb_device_handle* h_;
    // In milliseconds; setPipePolicy changes it.
    unsigned controlTimeout_ = 1000;
    // Guards the map, which readPipeAsync may extend while abortPipe walks it.
    std::mutex lock_;
    // Keyed by the address of the caller's UsbOverlapped: a second read with the same object
    // resubmits its transfer instead of allocating one. abortPipe and the destructor look into
    // these objects, so each must outlive the device.
    std::map<UsbOverlapped*, libusb_transfer*> transfers_;  // reused for the life of the device
};

// Owns the libusb context and the thread that handles its events. The thread runs while at least
// one device is open: open() starts it with the first device, and the destructor of the last one
// stops it through deviceClosed().
class LibusbBackendImpl : public IUsbBackend {
public:
    LibusbBackendImpl()
    {
        // A null context marks the failure; LibusbBackend checks ok() and drops such an object.
        if (libusb_init(&ctx_) != 0)
            ctx_ = nullptr;
    }
    ~LibusbBackendImpl() override
    {
        // The event thread uses the context, so it has to be joined before libusb_exit.
        stopEvents();
        if (ctx_)
            libusb_exit(ctx_);
    }
    bool ok() const { return ctx_ != nullptr; }

    std::vector<std::string> listInterfacePaths() override
    {
        std::vector<std::string> paths;
        libusb_device** list = nullptr;
        // On failure n is negative and the loop does not run, which gives an empty list of paths.
        ssize_t n = libusb_get_device_list(ctx_, &list);
        for (ssize_t i = 0; i < n; ++i) {
            libusb_device_descriptor d{};
            if (libusb_get_device_descriptor(list[i], &d) != 0 || d.idVendor != 0x0547)
                continue;
            // Root hubs have no port numbers and thus no instance, so they are left out.
            const std::string instance = portPath(list[i]);
            if (instance.empty())
                continue;
            char path[200];
            std::snprintf(path, sizeof(path), "\\\\?\\usb#vid_%04x&pid_%04x#%s#%s", d.idVendor, d.idProduct,
                          instance.c_str(), USB_INTERFACE_CLASS);
            paths.emplace_back(path);
        }
        // The 1 also drops the list's reference on each device; the paths are plain strings and
        // need none.
        if (list)
            libusb_free_device_list(list, 1);
        return paths;
    }

    bool driverDeviceExists(const std::string&) override { return false; }

    uint32_t open(const std::string& fileName, std::unique_ptr<IUsbDevice>& out) override
    {
        // The device pointer is valid just inside the callback, but libusb_open takes a reference
        // of its own, so the handle survives the freeing of the list.
        return withDevice(fileName, [&](libusb_device* dev) -> uint32_t {
            libusb_device_handle* h = nullptr;
            int e = libusb_open(dev, &h);
            if (e == 0) {
                // Lets the claim below detach a kernel driver that holds the interface, and its
                // release attach the driver again. The result is ignored: where this is not
                // supported, the claim itself decides.
                libusb_set_auto_detach_kernel_driver(h, 1);
                e = libusb_claim_interface(h, 0);
                // Without the interface the handle is of no use: it is closed here, `out` stays as
                // it was, and the claim's error is returned.
                if (e != 0) {
                    libusb_close(h);
                    h = nullptr;
                }
            }
            if (h) {
                // From here the device object owns the handle. Its destructor calls
                // deviceClosed(), which balances the count that startEvents() raises.
                out = std::make_unique<LibusbDevice>(this, h);
                startEvents();
            }
            return e == 0 ? 0 : mapError(e);
        });
    }

    // A USB port reset of the device: it leaves the bus and comes back (re-enumerated when its
    // descriptors changed, which libusb reports as "not found" on the old handle).
    uint32_t replug(const std::string& fileName) override
    {
        return withDevice(fileName, [&](libusb_device* dev) -> uint32_t {
            libusb_device_handle* h = nullptr;
            int e = libusb_open(dev, &h);
            if (e != 0)
                return mapError(e);
            e = libusb_reset_device(h);
            libusb_close(h);
            // "Not found" counts as success, since the reset was done and just the old handle is
            // void.
            return e == 0 || e == LIBUSB_ERROR_NOT_FOUND ? 0 : mapError(e);
        });
    }

    // The device's parents in sysfs (its port path is its sysfs name).
    uint32_t deviceNodeChain(const std::string& fileName, size_t maxLevels, std::vector<UsbDeviceNode>& out) override
    {
        uint16_t vid = 0, pid = 0;
        std::string instance;
        if (!ParseInterfacePath(fileName, &vid, &pid, &instance))
            return ERROR_FILE_NOT_FOUND;
        const uint32_t e = SysfsUsbNodeChain(SysfsRoot(), instance, maxLevels, out);
        // The device at that port must be the one the path names.
        char id[40];
        // Upper-case hex as in the identifiers of SysfsUsbNodeChain, with the closing "&" so that
        // the whole product number must match. For 0547 and 1171 the prefix is
        // "USB\VID_0547&PID_1171&"; a root hub's identifier has another form and never matches.
        std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X&", vid, pid);
        if (e == 0 && (out.empty() || out[0].hardwareId.compare(0, std::strlen(id), id) != 0)) {
            out.clear();
            return ERROR_FILE_NOT_FOUND;
        }
        return e;
    }

    libusb_context* ctx() { return ctx_; }
    int openDevices() const { return open_.load(); }

    void deviceClosed()
    {
        // stopEvents joins the event thread, so this must not be called from a transfer callback.
        if (--open_ == 0)
            stopEvents();
    }

private:
    // Runs `f` on the present device that an interface path names; ERROR_FILE_NOT_FOUND when
    // none does.
    template <typename F>
    uint32_t withDevice(const std::string& fileName, F f)
    {
        uint16_t vid = 0, pid = 0;
        std::string instance;
        if (!ParseInterfacePath(fileName, &vid, &pid, &instance))
            return ERROR_FILE_NOT_FOUND;
        libusb_device** list = nullptr;
        ssize_t n = libusb_get_device_list(ctx_, &list);
        // Stays the answer if the list cannot be read or no device fits; otherwise the callback's
        // result replaces it.
        uint32_t err = ERROR_FILE_NOT_FOUND;
        for (ssize_t i = 0; i < n; ++i) {
            libusb_device_descriptor d{};
            if (libusb_get_device_descriptor(list[i], &d) != 0 || d.idVendor != vid || d.idProduct != pid)
                continue;
            // Vendor and product alone do not tell two equal cameras apart; the port path does.
            // The reverse also holds: another model plugged into the same port fails the test
            // above.
            if (portPath(list[i]) != instance)
                continue;
            err = f(list[i]);
            break;
        }
        if (list)
            libusb_free_device_list(list, 1);
        return err;
    }

    static std::string portPath(libusb_device* dev)
    {
        // USB allows at most seven ports in a chain, so eight entries are enough. A libusb error
        // comes back as a negative count, which UsbPortPathName turns into an empty name.
        uint8_t ports[8];
        const int count = libusb_get_port_numbers(dev, ports, sizeof ports);
        return UsbPortPathName(libusb_get_bus_number(dev), ports, count);
    }

    void startEvents()
    {
        // The value before the increment counts, so just the step from 0 to 1 starts a thread.
        if (open_++ > 0)
            return;
        // Must be set before the thread starts, or its loop could end at once.
        running_ = true;
        thread_ = std::thread([this] {
            while (running_) {
                // 100000 microseconds: without events the loop looks at running_ again about every
                // 100 ms, which limits how long the join in stopEvents takes.
                timeval tv{0, 100000};
                libusb_handle_events_timeout_completed(ctx_, &tv, nullptr);
            }
        });
    }
    void stopEvents()
    {
        running_ = false;
        // With no thread started, as when no device was opened, there is nothing to join.
        if (thread_.joinable())
            thread_.join();
    }

    libusb_context* ctx_ = nullptr;
    std::atomic<int> open_{0};
    std::atomic<bool> running_{false};
    std::thread thread_;
};

LibusbDevice::~LibusbDevice()
{
    // Cancelling only asks for the end of a transfer; onDone reports it later.
    abortPipe(0x80);
    // A cancelled transfer completes on the event thread: wait for each before freeing it.
    for (auto& [ov, t] : transfers_)
        for (int i = 0; i < 200 && !ov->done.load(std::memory_order_acquire); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    libusb_release_interface(h_, 0);
    libusb_close(h_);
    for (auto& [ov, t] : transfers_)
        libusb_free_transfer(t);
    // Comes last because it may stop the event thread, and the wait above needs that thread to
    // deliver the cancelled completions.
    owner_->deviceClosed();
}

// Starts one bulk read into the caller's buffer, which must stay valid until `ov->done` is true.
// ERROR_IO_PENDING is the success answer here; the outcome itself arrives in `ov`. Any other value
// means that the read was not started.
uint32_t LibusbDevice::readPipeAsync(uint8_t ep, void* buffer, uint32_t length, UsbOverlapped* ov)
{
    libusb_transfer* t;
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = transfers_.find(ov);
        if (it == transfers_.end()) {
            t = libusb_alloc_transfer(0);
            if (!t)
                return ERROR_NOT_ENOUGH_MEMORY;
            transfers_[ov] = t;
        } else {
            t = it->second;
        }
    }
    // The state is reset before the submit, because the completion can run on the event thread
    // before libusb_submit_transfer returns, and a later reset would wipe out its result.
    ov->done.store(false, std::memory_order_release);
    ov->error = 0;
    ov->count = 0;
    if (ov->event)
        ov->event->reset();
    // The last argument, 0, sets no time-out: the read stays pending until data, an error or a
    // cancel ends it.
    libusb_fill_bulk_transfer(t, h_, ep | 0x80, static_cast<unsigned char*>(buffer), static_cast<int>(length), onDone,
                              ov, 0);
    int e = libusb_submit_transfer(t);
    if (e != 0) {
        // No callback follows a failed submit, so the entry is marked done here. Otherwise the
        // destructor would wait for it in vain.
        ov->done.store(true, std::memory_order_release);
        return mapError(e);
    }
    return ERROR_IO_PENDING;
}

// Cancels each unfinished read of the device, whichever endpoint is passed. It returns without
// waiting; the reads end in onDone with ERROR_OPERATION_ABORTED.
uint32_t LibusbDevice::abortPipe(uint8_t ep)
{
    std::lock_guard<std::mutex> g(lock_);
    for (auto& [ov, t] : transfers_)
        if (!ov->done.load(std::memory_order_acquire))
            libusb_cancel_transfer(t);
    return 0;
}

}  // namespace

uint32_t LibusbErrorToWin32(int e)
{
    switch (e) {
    case LIBUSB_SUCCESS:
        return 0;
    case LIBUSB_ERROR_TIMEOUT:
        return USB_ERROR_TIMEOUT;
    case LIBUSB_ERROR_ACCESS:
        return ERROR_ACCESS_DENIED;
    case LIBUSB_ERROR_BUSY:
        return ERROR_BUSY;
    case LIBUSB_ERROR_NO_DEVICE:
        return USB_ERROR_NO_DEVICE;
    case LIBUSB_ERROR_IO:
        return USB_ERROR_IO;
    case LIBUSB_ERROR_PIPE:
        return USB_ERROR_STALL;
    case LIBUSB_ERROR_OVERFLOW:
        return USB_ERROR_OVERFLOW;
    case LIBUSB_ERROR_NOT_FOUND:
        // The same number that the backend returns when no device matches a path.
        return ERROR_FILE_NOT_FOUND;
    case LIBUSB_ERROR_NO_MEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case LIBUSB_ERROR_INVALID_PARAM:
        return ERROR_INVALID_PARAMETER;
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return USB_ERROR_INVALID_FUNCTION;
    case LIBUSB_ERROR_INTERRUPTED:
        return ERROR_OPERATION_ABORTED;
    // LIBUSB_ERROR_OTHER and unlisted codes become an I/O error, so an unknown failure is never
    // taken for success or for a device that has gone.
    default:
        return USB_ERROR_IO;
    }
}

uint32_t LibusbTransferStatusToWin32(int status)
{
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
        return 0;
    // The normal end of a read that abortPipe cancelled.
    case LIBUSB_TRANSFER_CANCELLED:
        return ERROR_OPERATION_ABORTED;
    case LIBUSB_TRANSFER_TIMED_OUT:
        return USB_ERROR_TIMEOUT;
    case LIBUSB_TRANSFER_STALL:
        return USB_ERROR_STALL;
    case LIBUSB_TRANSFER_NO_DEVICE:
        return USB_ERROR_NO_DEVICE;
    case LIBUSB_TRANSFER_OVERFLOW:
        return USB_ERROR_OVERFLOW;
    default:  // LIBUSB_TRANSFER_ERROR: CRC, bit stuffing, babble; the device may still be there
        return USB_ERROR_IO;
    }
}

namespace {
// libusb_init starts libusb's own device-monitor thread, which only libusb_exit stops. The
// backend is made at the first enumeration and ended by ShutdownLibusbBackend when the camera
// library goes: a thread left running there would run in code about to be unmapped.
std::mutex g_backendLock;
LibusbBackendImpl* g_backend = nullptr;
// Set by the first attempt, whatever its result: a failed libusb_init is not tried again.
bool g_backendTried = false;
}  // namespace

// Returns the shared backend, made on the first call, or null when libusb could not start or the
// backend was shut down. The lock keeps two first callers from making two contexts. The pointer
// stays owned here.
IUsbBackend* LibusbBackend()
{
    std::lock_guard<std::mutex> g(g_backendLock);
    if (!g_backendTried) {
        g_backendTried = true;
        auto* b = new LibusbBackendImpl();
        if (b->ok())
            g_backend = b;
        else
            delete b;
    }
    return g_backend;
}

// True when no backend is left, also if none was ever made. False means that devices are still
// open; the backend then keeps working and the call can be repeated after they close.
bool ShutdownLibusbBackend()
{
    std::lock_guard<std::mutex> g(g_backendLock);
    g_backendTried = true;  // no new context after this
    if (!g_backend)
        return true;
    if (g_backend->openDevices() > 0)
        return false;  // a device's owner still uses the context: leave it
    delete g_backend;
    g_backend = nullptr;
    return true;
}

}  // namespace platform::usb
