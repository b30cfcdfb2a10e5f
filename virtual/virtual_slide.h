// The virtual slide: a picture file that the virtual cameras show in place of their test
// bars, seen through a window of the frame's size that can follow a slow stage path across the
// picture and a periodic focus sweep with a shallow depth of field (and the small drift a focus
// drive gives the picture at each step). Switched on by environment variables (virtual/README.md).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv::virt {

struct SlideConfig {
    double pathSpeed = 0;  // stage speed along its path in picture pixels per frame; 0: the stage stands
    uint32_t focusSteps = 0;  // frames of one focus sweep from one end to the other; 0: always in focus
};

class Slide {
public:
    // Blur of the picture (Gaussian sigma in pixels) at the sweep's farthest defocus.
    static constexpr double kMaxSigma = 6.0;
    // Depth difference (depth and focus run 0 to 1) at which the blur reaches kMaxSigma.
    static constexpr double kDepthOfField = 0.3;

    // picture: width x height pixels of 8-bit RGB, rows packed. With a focus sweep the picture's
    // blur levels are computed here, once.
    Slide(std::vector<uint8_t> picture, uint32_t width, uint32_t height, SlideConfig config);
    // Reads an 8-bit PNG file (any colour type; grey and palette pictures become RGB). Null with
    // a reason when the file cannot be read.
    static std::unique_ptr<Slide> Load(const std::string& path, SlideConfig config, std::string* error);

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    const SlideConfig& config() const { return config_; }

    // The picture position of the window's top-left corner for frame n of a frameWidth x
    // frameHeight camera: the stage path's position plus the focus drift. The stage path runs
    // in rows across the picture, half a frame apart (left to right, down, right to left, ...),
    // and back the same way once it reaches the end.
    void windowAt(uint32_t frameNumber, uint32_t frameWidth, uint32_t frameHeight, int32_t* x, int32_t* y) const;
    // The stage path alone, and the focus drift alone.
    void stageAt(uint32_t frameNumber, uint32_t frameWidth, uint32_t frameHeight, int32_t* x, int32_t* y) const;
    void driftAt(uint32_t frameNumber, int32_t* x, int32_t* y) const;
    // The focus step of frame n (0 .. focusSteps, up and back down) and the focus depth (0 to 1).
    uint32_t focusStep(uint32_t frameNumber) const;
    double focusAt(uint32_t frameNumber) const;
    // The scene depth at a picture pixel (0 to 1): a smooth relief, so that a frame holds parts
    // in focus and parts out of it at every focus depth.
    static double depthAt(double x, double y);

    // Fills one raw frame (no allocation): the window of frame n in the model's Bayer pattern
    // (grey for monochrome, code 4 and above), blurred as the focus puts it, with levels divided
    // by the model's white-balance gains like the test bars. Raw rows run bottom-up as the
    // virtual sensor's do. Picture coordinates outside the picture mirror back into it.
    void fill(uint8_t* frame, uint32_t width, uint32_t height, uint32_t bytesPerSample, uint32_t bits,
              uint8_t bayerCode, const int32_t* wbgain, uint32_t frameNumber) const;

private:
    // Blur level i holds the picture blurred with sigma kLevelSigma[i].
    static constexpr int kLevels = 6;
    static constexpr double kLevelSigma[kLevels] = {0.0, 1.0, 2.0, 3.0, 4.5, 6.0};
    void buildLevels();

    uint32_t width_, height_;
    SlideConfig config_;
    std::vector<std::vector<uint8_t>> levels_;  // [0] the picture; with a focus sweep all levels
    std::vector<uint8_t> depth_;                // depth x 255 per picture pixel (with a focus sweep)
    // For each depth distance |depth - focus| in 1/255: the blur level below and the weight of the
    // next one (0 .. 256).
    uint8_t lowerLevel_[256] = {};
    uint16_t upperWeight_[256] = {};
};

// The slide named by QUENDELVIS_VIRTUAL_SLIDE with the path and focus of
// QUENDELVIS_VIRTUAL_SLIDE_PATH and QUENDELVIS_VIRTUAL_SLIDE_FOCUS, read at the first call;
// null when the variable is unset or the file unreadable (the reason goes to stderr once).
const Slide* ActiveSlide();

// The slide picture that ships with the build: stained cells with nuclei, membranes and
// granules on a fibrous ground, with detail at every scale. 8-bit RGB rows packed.
std::vector<uint8_t> MakeSlidePicture(uint32_t width, uint32_t height, uint32_t seed);
// Writes 8-bit RGB rows packed as a PNG file; false when it cannot be written.
bool WriteRgbPng(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height);

}  // namespace qv::virt
