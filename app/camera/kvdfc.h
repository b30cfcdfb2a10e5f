// KvDfc: the application's own dark-field correction of live 24-bit frames. It averages n dark
// frames (lens covered) into a dark frame, lists its hot pixels, and then subtracts the dark
// frame from each frame and repairs each hot pixel from its four neighbours while enabled.
// Frames are the camera library's: bytes B, G, R, rows padded to a multiple of 4 bytes, before
// they are turned upright. The dark frame lives in memory only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class KvDfc {
public:
    // Progress (a = frames added, b = frames wanted, data null) and result (a = width,
    // b = height, data = the packed dark frame).
    using Callback = void (*)(void* context, int a, int b, const uint8_t* data);

    KvDfc() = default;
    KvDfc(const KvDfc&) = delete;
    KvDfc& operator=(const KvDfc&) = delete;
    virtual ~KvDfc() = default;

    // Starts averaging n frames of width x height: false when averaging started. While an
    // average runs it is finished now with the frames so far (true); a size that is not
    // positive starts nothing (true).
    bool start(int width, int height, int n, Callback callback, void* context);
    // Adds a frame to a running average (false: the frame is not to be corrected); true at once
    // when no average runs.
    bool addFrame(const uint8_t* frame);
    // Subtracts the dark frame and repairs the hot pixels, when a dark frame exists and the
    // correction is on.
    void correct(uint8_t* frame) const;
    void setDarkFrame(std::vector<uint8_t> frame);
    bool hasDarkFrame() const { return !darkFrame.empty(); }
    bool isAveraging() const { return !sums.empty(); }
    void setEnabled(bool on) { enabled = on; }
    bool isEnabled() const { return enabled; }
    const std::vector<std::pair<int, int>>& hotPixelList() const { return hotPixels; }

    // Bytes of a row of the library's 24-bit frames.
    static size_t strideOf(int width) { return ((24 * size_t(width) + 31) >> 5) * 4; }

private:
    void finish();
    void findHotPixels();

    int targetCount = 0;
    void* context = nullptr;
    int width = 0;
    int height = 0;
    bool enabled = false;
    uint16_t count = 0;
    std::vector<uint16_t> sums;
    std::vector<uint8_t> darkFrame;
    Callback callback = nullptr;
    std::vector<std::pair<int, int>> hotPixels;
};
