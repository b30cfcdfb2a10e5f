// The ioctl-level interface of a video-capture device: what the direct UVC driver asks of a
// Video4Linux2 node (open, ioctl, mmap, wait for a frame) and of the machine (the capture nodes
// with their USB identifiers and the camera's USB descriptors). The system backend passes every
// call to the kernel; the emulated UVC camera and the tests' scripted fakes answer the same calls,
// and captureV4l2Io chooses between the emulated cameras and the kernel's as the USB layer does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qv::video {

// One video-capture node of the machine.
struct CaptureNode {
    std::string node;      // "/dev/video0", or an emulated node's name
    uint16_t vendor = 0;   // USB identifiers of the camera (0 when not a USB camera)
    uint16_t product = 0;
    std::string name;      // the camera's own name (the capability card)
};

class V4l2Io {
public:
    virtual ~V4l2Io() = default;
    // The nodes that capture video, in node order.
    virtual std::vector<CaptureNode> list() = 0;
    // A file descriptor, or -errno.
    virtual int open(const std::string& node) = 0;
    virtual void close(int fd) = 0;
    // 0, or -errno.
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
    // The mapping of a streaming buffer, or null.
    virtual void* mmap(int fd, size_t length, int64_t offset) = 0;
    virtual void munmap(void* address, size_t length) = 0;
    // Waits until a frame can be dequeued: 1 ready, 0 timed out, -errno on failure.
    virtual int waitFrame(int fd, int timeoutMs) = 0;
    // The configuration descriptors of the USB camera behind a node (empty when unknown).
    virtual std::vector<uint8_t> usbDescriptors(const std::string& node) = 0;
    // Called (on any thread) when a capture node came or went; the system backend leaves this to
    // the application's own device-change watcher.
    virtual void setChangeHandler(std::function<void()> handler) { (void)handler; }
};

// The kernel's Video4Linux2 nodes, listed through udev.
V4l2Io& systemV4l2Io();

// The capture interface in use: the emulated cameras' when their library registered one and it
// gives a bus (cameras are emulated in this run), else the kernel's (systemV4l2Io).
V4l2Io& captureV4l2Io();
// Registers the emulated capture interface (called by the emulated UVC library at load): a
// function that gives its bus, made on first use, or null when no camera is emulated.
void setVirtualV4l2IoProvider(V4l2Io* (*provider)());

// The standard UVC units whose controls a program can ask the kernel's UVC driver to map.
enum class UvcUnit { CameraTerminal, ProcessingUnit };

// Asks the UVC driver behind fd to offer control `selector` of a standard unit as the Video4Linux2
// control `id` (UVCIOC_CTRL_MAP; an integer of `bits` bits at offset 0). 0 when the control is
// mapped, also when an earlier call mapped it already (-EEXIST), else -errno. The mainline kernel
// maps controls of extension units only and answers -ENOENT here.
int mapUnitControl(V4l2Io& io, int fd, UvcUnit unit, uint8_t selector, uint32_t id, const char* name, uint8_t bits,
                   bool isSigned);

// The ids of the video-control extension units in descriptor order (the bUnitID of every
// class-specific VC_EXTENSION_UNIT descriptor of a video-control interface). A truncated or
// malformed descriptor ends the walk; what was found before it stays.
std::vector<uint8_t> extensionUnitIds(const std::vector<uint8_t>& descriptors);

}  // namespace qv::video
