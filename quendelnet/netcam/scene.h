// The synthetic picture of an emulated network camera: colour bars over a grey ramp that
// scroll sideways, a bright disc on a slow figure-of-eight path, and the frame number stamped
// into the top-left corner as 32 black or white 8 x 8 blocks (bit 0 first), so tests can tell
// frames apart. Rendering allocates nothing: the base picture is built once per size.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace qn {

struct RenderParams {
    double exposureGain = 1.0;  // exposure time x gain relative to the reference
    double red = 1.0, green = 1.0, blue = 1.0;  // white-balance factors
    int contrast = 0;           // -100 .. 100
    int brightness = 0;         // -64 .. 64
    int gamma = 100;            // 20 .. 180, 100 linear
    int saturation = 128;       // 0 .. 255, 128 unchanged
    bool mono = false;
    bool hflip = false;
    bool vflip = false;
};

class Scene {
public:
    static constexpr int kStampBits = 32;
    static constexpr int kStampBlock = 8;
    static constexpr int kMinWidth = kStampBits * kStampBlock;

    // A scene of width x height (at least 8 x 8; the whole frame number needs kMinWidth).
    Scene(int width, int height);

    // Renders frame number n into out (bottom-up BGR, padded rows). Returns the mean luminance
    // of the picture, measured on a sparse grid.
    int render(const RenderParams& p, uint32_t n, uint8_t* out);

    // Mean blue, green and red of the base picture inside a rectangle (picture coordinates,
    // exclusive right and bottom), before any white balance.
    std::array<double, 3> meanColour(int left, int top, int right, int bottom) const;

    int width() const { return w_; }
    int height() const { return h_; }

private:
    void buildLuts(const RenderParams& p);

    int w_, h_, stride_;
    std::vector<uint8_t> base_;  // packed top-down BGR
    std::array<std::array<uint8_t, 256>, 3> lut_ {};
};

// Reads the frame number stamped by Scene::render from a bottom-up BGR frame.
uint32_t readFrameNumber(const uint8_t* frame, int width, int height);

}  // namespace qn
