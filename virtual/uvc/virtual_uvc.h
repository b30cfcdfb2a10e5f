// The emulated UVC cameras: a bus of capture nodes behind the capture interface, each answering
// the Video4Linux2 calls (formats, frame sizes, mmap streaming, the standard controls) and the
// UVC extension-unit queries of its model (GavraA to GavraJ: the control unit and the sensor
// register file) or the register channels of the vendor cameras (kinds 4 to 6). Frames are a
// moving synthetic scene in YUYV or MJPG whose brightness follows the exposure and gain and whose
// colour follows the white balance; tests can inject corrupt frames, failing streams, refused
// opens and padded rows, and plug or unplug cameras while the bus is in use.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/video/v4l2_io.h"

namespace qv::vuvc {

struct Camera;

class VirtualUvcBus final : public video::V4l2Io {
public:
    VirtualUvcBus();
    ~VirtualUvcBus() override;

    // Adds a camera: a model name ("GavraA" to "GavraJ", its first USB identifiers), "Uvc" (a
    // plain camera of the family without extension units) or "vvvv:pppp" (hex identifiers).
    // Returns the node name ("/virtual/videoN"), or empty for an unknown entry.
    std::string plug(const std::string& entry);
    // Removes a camera; an open descriptor of it fails from now on. False when unknown.
    bool unplug(const std::string& node);
    // The next n frames of the camera are corrupt (a cut MJPG picture, a short YUYV frame).
    void corruptFrames(const std::string& node, int n);
    // Milliseconds between frames (33 by default).
    void setFrameInterval(int ms);
    // A sensor register of a model camera (0 when unknown).
    int registerValue(const std::string& node, uint16_t address);
    // The white-balance gains (red, green, blue) of a model camera's control unit.
    std::vector<int> wbGains(const std::string& node);
    // A register channel of a kind-4 camera (5001:0547), -1 while never written.
    int tunnelChannel(const std::string& node, int n);
    // Frames dequeued so far from the camera.
    uint64_t framesSent(const std::string& node);

    // The vendor cameras of kinds 5 and 6 (0547:abcd, 0547:abce; 0547:ab01 and the other kind-6
    // products): a register channel is selected through the camera terminal's roll and carries
    // its value in the zoom; with a channel selected the amplifier's hue, digital multiplier,
    // white-balance component and digital-multiplier limit give its minimum, maximum and default.
    // Roll and the digital multiplier are no Video4Linux2 controls: a program maps them
    // (UVCIOC_CTRL_MAP). With accepted false the bus answers that call as the mainline kernel does,
    // which maps extension-unit controls only.
    void setStandardUnitMapping(bool accepted);
    // A register channel of a kind-5/6 camera, -1 when it has none.
    int vendorChannel(const std::string& node, int n);
    // Selecting channel n fails from now on (the camera stalls the request).
    void refuseChannel(const std::string& node, int n);
    // The tunnel requests a kind-5/6 camera saw since the last call ("roll 16", "zoom 2",
    // "zoom?", "hue?", "multiplier?", "component?", "limit?", "gamma 6", "hue 1", "focus?",
    // "focus 300", "brightness?", "brightness 90", ...), each with the time it came; clears them.
    struct Call {
        std::string what;
        std::chrono::steady_clock::time_point at;
    };
    std::vector<Call> calls(const std::string& node);
    // The present value of a standard control (0 when the camera has none).
    int controlValue(const std::string& node, uint32_t id);

    // From now on waiting for a frame fails with the error (e.g. EIO), the camera staying plugged.
    void failStream(const std::string& node, int error);
    // Opening the camera's node answers "permission denied" while denied is true.
    void setAccessDenied(const std::string& node, bool denied);
    // Uncompressed rows are padded by this many bytes (bytesperline = row bytes + padding) from
    // the next format set on.
    void setRowPadding(const std::string& node, int bytes);
    // The frame interval the camera streams at (numerator, denominator in seconds): the size's
    // slowest after every format change until a program sets another.
    std::pair<uint32_t, uint32_t> timePerFrame(const std::string& node);

    std::vector<video::CaptureNode> list() override;
    int open(const std::string& node) override;
    void close(int fd) override;
    int ioctl(int fd, unsigned long request, void* arg) override;
    void* mmap(int fd, size_t length, int64_t offset) override;
    void munmap(void* address, size_t length) override;
    int waitFrame(int fd, int timeoutMs) override;
    std::vector<uint8_t> usbDescriptors(const std::string& node) override;
    void setChangeHandler(std::function<void()> handler) override;

private:
    std::shared_ptr<Camera> byFd(int fd);
    std::shared_ptr<Camera> byNode(const std::string& node);
    void changed();

    std::mutex mutex;
    std::vector<std::shared_ptr<Camera>> cameras;
    std::map<int, std::shared_ptr<Camera>> fds;
    int nextFd = 1000;
    int nextNode = 0;
    int intervalMs = 33;
    bool standardUnitMapping = true;
    std::function<void()> onChange;
};

// The bus of QV_VIRTUAL_UVC (a comma-separated list of plug entries), made on first use; null
// when the variable is unset or empty.
VirtualUvcBus* virtualUvcBus();

}  // namespace qv::vuvc
