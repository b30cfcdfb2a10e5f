// The system backend of the capture interface: Video4Linux2 nodes through the kernel's calls,
// listed with udev, and the USB descriptor walk that finds a camera's extension units.
#include "platform/video/v4l2_io.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <libudev.h>
#include <cstdio>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace qv::video {
namespace {

// The sysfs attributes hold bare hexadecimal text without a 0x prefix, so base 16 is given
// explicitly: "1a2b" becomes 0x1A2B (6699). A null device or a missing attribute gives 0, which
// CaptureNode uses for a camera that is not on USB.
uint16_t hexAttribute(udev_device* dev, const char* name)
{
    const char* v = dev ? udev_device_get_sysattr_value(dev, name) : nullptr;
    return v ? static_cast<uint16_t>(std::strtoul(v, nullptr, 16)) : 0;
}

class SystemV4l2Io final : public V4l2Io {
public:
    std::vector<CaptureNode> list() override
    {
        std::vector<CaptureNode> out;
        udev* ctx = udev_new();
        if (!ctx)
            return out;
        udev_enumerate* en = udev_enumerate_new(ctx);
        // Any udev failure in this chain leaves the list empty instead of reporting an error.
        if (en && udev_enumerate_add_match_subsystem(en, "video4linux") >= 0 && udev_enumerate_scan_devices(en) >= 0) {
            for (udev_list_entry* e = udev_enumerate_get_list_entry(en); e; e = udev_list_entry_get_next(e)) {
                // Null when the device went away after the scan; the other nodes are still listed.
                udev_device* dev = udev_device_new_from_syspath(ctx, udev_list_entry_get_name(e));
                if (!dev)
                    continue;
                const char* devnode = udev_device_get_devnode(dev);
                // The parent is borrowed from dev, so it gets no unref of its own and must not be
                // used after dev is released.
                udev_device* usb = udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_device");
                if (devnode) {
                    CaptureNode n{devnode, hexAttribute(usb, "idVendor"), hexAttribute(usb, "idProduct"), {}};
                    // Only nodes that capture video: a UVC camera also has a metadata node.
                    const int fd = ::open(devnode, O_RDWR | O_NONBLOCK | O_CLOEXEC);
                    if (fd >= 0) {
                        v4l2_capability cap{};
                        if (::ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
                            // The capabilities field covers the whole physical device, device_caps
                            // only the opened node. Without this choice a metadata node would pass
                            // the test below on the strength of its sibling's capture bit.
                            const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
                            if ((caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING)) {
                                // The card is a fixed-size array, so the length is bounded by it
                                // as well as by the terminator.
                                n.name.assign(reinterpret_cast<const char*>(cap.card), strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card));
                                out.push_back(std::move(n));
                            }
                        }
                        ::close(fd);
                    }
                }
                udev_device_unref(dev);
            }
        }
        if (en)
            udev_enumerate_unref(en);
        udev_unref(ctx);
        // Shorter names go first, which gives numeric order: /dev/video2 (11 characters) comes
        // before /dev/video10 (12), where plain text order would swap them.
        std::sort(out.begin(), out.end(), [](const CaptureNode& a, const CaptureNode& b) {
            return a.node.size() != b.node.size() ? a.node.size() < b.node.size() : a.node < b.node;
        });
        return out;
    }
    int open(const std::string& node) override
    {
        // Non-blocking, so that dequeuing without a finished frame returns at once; the waiting is
        // left to waitFrame and its time limit.
        const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0 ? fd : -errno;
    }
    void close(int fd) override { ::close(fd); }
    // A signal that interrupts the call is hidden by repeating it. Other errors, -EAGAIN included,
    // go to the caller at once.
    int ioctl(int fd, unsigned long request, void* arg) override
    {
        int r;
        do
            r = ::ioctl(fd, request, arg);
        while (r < 0 && errno == EINTR);
        return r < 0 ? -errno : 0;
    }
    void* mmap(int fd, size_t length, int64_t offset) override
    {
        void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(offset));
        // mmap reports failure as MAP_FAILED, which is not null, so it is translated for callers
        // that test for null.
        return p == MAP_FAILED ? nullptr : p;
    }
    void munmap(void* address, size_t length) override { ::munmap(address, length); }
    int waitFrame(int fd, int timeoutMs) override
    {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, timeoutMs);
        // An interrupted wait counts as a time-out, so 0 can come back before timeoutMs has
        // passed.
        if (r < 0)
            return errno == EINTR ? 0 : -errno;
        // An error state without readable data, as after unplugging, ends as -ENODEV. When POLLIN
        // is set too, the frame is still reported as ready.
        if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(p.revents & POLLIN))
            return -ENODEV;
        return r > 0 ? 1 : 0;
    }
    std::vector<uint8_t> usbDescriptors(const std::string& node) override
    {
        // /dev/videoN -> /sys/class/video4linux/videoN/device is the USB interface; its parent
        // folder is the USB device with the "descriptors" file.
        const auto slash = node.rfind('/');
        const std::string name = slash == std::string::npos ? node : node.substr(slash + 1);
        // "device" is a symbolic link, and the kernel follows it before applying "..", so the path
        // ends in the USB device's folder and not in videoN. If the file cannot be opened, the
        // result is an empty vector.
        std::ifstream f("/sys/class/video4linux/" + name + "/device/../descriptors", std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
};

}  // namespace

V4l2Io& systemV4l2Io()
{
    static SystemV4l2Io io;
    return io;
}

namespace {
std::atomic<V4l2Io* (*)()> g_virtualProvider{nullptr};
}  // namespace

void setVirtualV4l2IoProvider(V4l2Io* (*provider)()) { g_virtualProvider.store(provider); }

// The provider is asked on each call, so the answer can change. A descriptor belongs to the
// backend that opened it: keep the returned reference for its later calls.
V4l2Io& captureV4l2Io()
{
    V4l2Io* (*provider)() = g_virtualProvider.load();
    V4l2Io* emulated = provider ? provider() : nullptr;
    return emulated ? *emulated : systemV4l2Io();
}

int mapUnitControl(V4l2Io& io, int fd, UvcUnit unit, uint8_t selector, uint32_t id, const char* name, uint8_t bits,
                   bool isSigned)
{
    // The entity GUIDs by which the UVC driver names its standard units.
    static constexpr uint8_t kCamera[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static constexpr uint8_t kProcessing[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1};
    // Zeroed first, so the fields not set below reach the driver as 0.
    uvc_xu_control_mapping m{};
    m.id = id;
    // Cuts a long name to the array and still terminates it.
    std::snprintf(reinterpret_cast<char*>(m.name), sizeof m.name, "%s", name);
    std::memcpy(m.entity, unit == UvcUnit::CameraTerminal ? kCamera : kProcessing, sizeof m.entity);
    m.selector = selector;
    // The size is in bits, so a two-byte control needs 16.
    m.size = bits;
    m.offset = 0;
    m.v4l2_type = V4L2_CTRL_TYPE_INTEGER;
    m.data_type = isSigned ? UVC_CTRL_DATA_TYPE_SIGNED : UVC_CTRL_DATA_TYPE_UNSIGNED;
    const int r = io.ioctl(fd, UVCIOC_CTRL_MAP, &m);
    return r == -EEXIST ? 0 : r;
}

// Walks the descriptors by their length bytes, skipping unknown types. After a video-control
// interface descriptor, the bytes 04 24 06 03 (length, type, subtype, id) add id 3.
std::vector<uint8_t> extensionUnitIds(const std::vector<uint8_t>& d)
{
    constexpr uint8_t kInterface = 0x04, kCsInterface = 0x24, kVideoClass = 0x0E, kVideoControl = 0x01,
                      kExtensionUnit = 0x06;
    std::vector<uint8_t> ids;
    bool inVideoControl = false;
    size_t i = 0;
    while (i + 2 <= d.size()) {
        const size_t len = d[i];
        // A length below 2 cannot cover its own header, and 0 would keep the loop in place
        // forever.
        if (len < 2 || i + len > d.size())
            break;
        const uint8_t type = d[i + 1];
        // The flag holds until the next interface descriptor. It is needed because subtype 0x06
        // means an MJPEG format, not an extension unit, inside a video-streaming interface.
        if (type == kInterface && len >= 9)
            inVideoControl = d[i + 5] == kVideoClass && d[i + 6] == kVideoControl;
        else if (type == kCsInterface && inVideoControl && len >= 4 && d[i + 2] == kExtensionUnit)
            ids.push_back(d[i + 3]);
        i += len;
    }
    return ids;
}

}  // namespace qv::video
