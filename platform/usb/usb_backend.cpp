/*
 * Spreads USB requests over the registered backends and passes device-change notices to listeners.
 * A request takes a snapshot of the backend list under g_lock, then calls the backends in order
 * without that lock. For open, replug and node chains, "file not found" means that the backend
 * does not know the name and the next one is asked; another result is final. Listeners have their
 * own lock and list. Backends are held as plain pointers and are not deleted here.
 */
#include "platform/usb/usb_backend.h"

#include <mutex>
#include <strings.h>

#include "platform/wintypes.h"

namespace platform::usb {

namespace {
std::mutex g_lock;
std::vector<IUsbBackend*> g_testBackends;
bool g_testMode = false;
IUsbBackend* g_virtual = nullptr;
}  // namespace

namespace {
std::mutex g_listenerLock;
std::vector<std::pair<int, std::function<void()>>> g_listeners;
int g_nextToken = 1;
}  // namespace

int AddUsbChangeListener(std::function<void()> listener)
{
    std::lock_guard<std::mutex> g(g_listenerLock);
    int token = g_nextToken++;
    g_listeners.emplace_back(token, std::move(listener));
    return token;
}

void RemoveUsbChangeListener(int token)
{
    std::lock_guard<std::mutex> g(g_listenerLock);
    for (auto it = g_listeners.begin(); it != g_listeners.end(); ++it)
        if (it->first == token) {
            g_listeners.erase(it);
            return;
        }
}

void UsbNotifyChange()
{
    std::vector<std::function<void()>> copy;
    {
        std::lock_guard<std::mutex> g(g_listenerLock);
        for (auto& l : g_listeners)
            copy.push_back(l.second);
    }
    // Calling from a copy, with the lock released, lets a listener add or remove listeners without
    // deadlock. A listener removed during the notice may still be called from the copy.
    for (auto& f : copy)
        f();
}

uint32_t IUsbDevice::getOverlappedResult(UsbOverlapped* ov, uint32_t* count, bool wait)
{
    if (!ov)
        return ERROR_INVALID_PARAMETER;
    if (!ov->done.load(std::memory_order_acquire)) {
        // Without an event there is nothing to wait on, so even a waiting caller gets 996
        // (incomplete).
        if (!wait || !ov->event)
            return ERROR_IO_INCOMPLETE;
        // The event is only a wake-up; done decides. The acquire load comes before error and count
        // are read, so that they are seen as written before done was set.
        while (!ov->done.load(std::memory_order_acquire))
            ov->event->wait(kInfinite);
    }
    if (count)
        *count = ov->count;
    return ov->error;
}

std::vector<IUsbBackend*> UsbBackends()
{
    std::lock_guard<std::mutex> g(g_lock);
    if (g_testMode)
        return g_testBackends;
    std::vector<IUsbBackend*> all;
    if (g_virtual)
        all.push_back(g_virtual);
    // This call runs with g_lock held, so LibusbBackend() must not call back into a function that
    // takes the same lock.
    if (IUsbBackend* lib = LibusbBackend())
        all.push_back(lib);
    return all;
}

void SetUsbBackendsForTest(std::vector<IUsbBackend*> backends)
{
    std::lock_guard<std::mutex> g(g_lock);
    // The mode must be taken before the move, which leaves the parameter's contents unspecified.
    g_testMode = !backends.empty();
    g_testBackends = std::move(backends);
}

void SetVirtualUsbBackend(IUsbBackend* backend)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_virtual = backend;
}

std::vector<std::string> UsbListInterfacePaths()
{
    std::vector<std::string> paths;
    for (IUsbBackend* b : UsbBackends()) {
        auto p = b->listInterfacePaths();
        paths.insert(paths.end(), p.begin(), p.end());
    }
    return paths;
}

bool UsbDriverDeviceExists(const std::string& name)
{
    for (IUsbBackend* b : UsbBackends())
        if (b->driverDeviceExists(name))
            return true;
    return false;
}

uint32_t UsbOpen(const std::string& fileName, std::unique_ptr<IUsbDevice>& out)
{
    // A device still held in out is released first, before a backend tries to open the new one.
    out.reset();
    for (IUsbBackend* b : UsbBackends()) {
        uint32_t e = b->open(fileName, out);
        // If the first backend answers 2 and the second 5, the caller gets 5, access denied,
        // rather than "not found".
        if (e != ERROR_FILE_NOT_FOUND)
            return e;
    }
    return ERROR_FILE_NOT_FOUND;
}

uint32_t UsbReplug(const std::string& fileName)
{
    for (IUsbBackend* b : UsbBackends()) {
        uint32_t e = b->replug(fileName);
        if (e != ERROR_FILE_NOT_FOUND)
            return e;
    }
    return ERROR_FILE_NOT_FOUND;
}

bool UsbDevicePresent(const std::string& fileName)
{
    static const std::string kDriverPrefix = "\\\\.\\";
    if (fileName.compare(0, kDriverPrefix.size(), kDriverPrefix) == 0)
        return UsbDriverDeviceExists(fileName.substr(kDriverPrefix.size()));
    for (const std::string& path : UsbListInterfacePaths())
        if (strcasecmp(path.c_str(), fileName.c_str()) == 0)
            return true;
    return false;
}

uint32_t UsbDeviceNodeChain(const std::string& fileName, size_t maxLevels, std::vector<UsbDeviceNode>& out)
{
    out.clear();
    for (IUsbBackend* b : UsbBackends()) {
        uint32_t e = b->deviceNodeChain(fileName, maxLevels, out);
        if (e != ERROR_FILE_NOT_FOUND)
            return e;
        // Drops whatever a backend that does not know the name may have added, so the next one
        // starts with an empty chain.
        out.clear();
    }
    return ERROR_FILE_NOT_FOUND;
}

}  // namespace platform::usb
