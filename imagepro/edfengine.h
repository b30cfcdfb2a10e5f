// Depth-fusion engine: builds an extended-depth-of-field picture from a stream of frames of one
// scene focused at different depths. Each new frame is brought to the brightness and geometry of
// the picture fused so far and merged into it so that, pixel by pixel, the sharpest content wins.
// Works on CV_8UC3 frames (red first); driven frame by frame from one thread.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

namespace imagepro {

namespace edf {
// Where a frame lies against the reference: the frame's content at reference pixel (qx, qy) is
// found at (scale * qx + x, scale * qy + y) in the frame (pixel centres at integer positions).
// The identity is scale 1 and no shift.
struct Alignment {
    double scale = 1.0;
    double x = 0.0;
    double y = 0.0;
};

// Taps of one output column or row of the warp: six source indices (clamped to the picture)
// and their Lanczos weights.
struct WarpTaps {
    static constexpr int kTaps = 6;
    int index[kTaps];
    float weight[kTaps];
};

// Working memory of the alignment and the warp, kept by the engine between frames.
struct AlignWork {
    std::vector<cv::Mat> cur;   // grey pyramid of the frame
    std::vector<cv::Mat> ref;   // grey pyramid of the reference
    cv::Mat source;             // copy of the picture being warped
    std::vector<int> columns;   // source column of each output column

    // Sub-pixel alignment: float grey pyramids, the coarse phase correlation's buffers, and the
    // warp's tables and row buffer.
    std::vector<cv::Mat> curF, refF;
    cv::Mat grey, window, padA, padB, spectrumA, spectrumB, correlation;
    std::vector<WarpTaps> tapsX, tapsY;
    std::vector<float> rowBuffer;
};

}  // namespace edf

enum EdfMode : int {
    EdfPyramidMax = 0,     // Laplacian pyramids, the larger coefficient wins (the application's choice)
    EdfPyramidGuided = 1,  // Laplacian pyramids, weights from a grey guide against the fused activity
    EdfStack = 2,          // focus maps and a soft per-pixel weight
};

// The abstract fuser behind the engine.
class CEdfFuser {
public:
    virtual ~CEdfFuser() = default;
    // Merges input into the fused state and writes the new fused picture (CV_8UC3, input's size).
    virtual void fuse(const cv::Mat& input, cv::Mat& output) = 0;
    // Starts a new fusion from one frame.
    virtual void reset(const cv::Mat& first) = 0;
    // Gain applied to the inputs of the following fuse calls (the engine's brightness match);
    // 1 after create and reset.
    void setInputGain(double g) { inputGain = g; }

    // A CPyrFuser for modes 0 and 1, a CStackFuser for 2, null for anything else.
    static std::unique_ptr<CEdfFuser> create(int mode);

    // Size of the frame the fused state was started from (empty before the first reset).
    cv::Size stateSize() const { return started; }

protected:
    cv::Size started;
    double inputGain = 1.0;
};

class CPyrFuser : public CEdfFuser {
public:
    explicit CPyrFuser(int mode);
    ~CPyrFuser() override;
    void fuse(const cv::Mat& input, cv::Mat& output) override;
    void reset(const cv::Mat& first) override;

    // The fused Laplacian pyramid of channel c (8 CV_32FC1 entries), for tests.
    const std::vector<cv::Mat>& fusedPyramid(int c) const { return fusedPyramids[c]; }
    // Writable access for tests that damage the fused state on purpose.
    std::vector<cv::Mat>& fusedPyramidForTest(int c) { return fusedPyramids[c]; }

    static constexpr int kLevels = 8;  // entries of a pyramid, the low-pass remainder included

    struct GuidedJob {
        cv::Mat channel;
        cv::Mat output;
        std::vector<cv::Mat> guide;
        std::vector<cv::Mat> activity;
        std::vector<cv::Mat> fused;
        double gain = 1.0;  // the input's brightness gain
    };
    struct MaxJob {
        cv::Mat channel;
        cv::Mat output;
        std::vector<cv::Mat> fused;
        float baseWeight = 1.0f;  // weight of the new frame's low-pass remainder
        double gain = 1.0;        // the input's brightness gain
    };
    // Frames whose remainders the fused one averages at most (then a moving mean).
    static constexpr int kBaseFrames = 16;

private:
    // Per-channel working memory, kept between frames so a fusion step reuses it.
    struct ChannelScratch {
        std::vector<cv::Mat> laplace;  // the new frame's pyramid
        cv::Mat expanded;              // pyrUp buffer of the pyramid build
        std::vector<cv::Mat> collapse; // buffers of the collapse
        std::exception_ptr error;      // what the channel's thread threw, rethrown after the join
    };

    void prepareGuide(const std::vector<cv::Mat>& channels);
    template <class Fn> void runChannels(Fn fn);
    static void fuseChannelMax(MaxJob& job, ChannelScratch& scratch);
    static void fuseChannelGuided(GuidedJob& job, ChannelScratch& scratch);

    GuidedJob guidedJobs[3];
    MaxJob maxJobs[3];
    std::vector<cv::Mat> fusedPyramids[3];
    int mode;
    int fusedFrames = 0;  // frames in the fused remainder's mean
    std::vector<std::thread> workers;
    std::vector<cv::Mat> guidePyramid;
    std::vector<cv::Mat> activityPyramid;
    ChannelScratch scratch[3];
    std::vector<cv::Mat> inputChannels;
    std::vector<cv::Mat> outputChannels;
    cv::Mat guideScratch;
};

class CStackFuser : public CEdfFuser {
public:
    void fuse(const cv::Mat& input, cv::Mat& output) override;
    void reset(const cv::Mat& first) override;

private:
    cv::Mat accumulated;
};

class CEdfEngine {
public:
    explicit CEdfEngine(int mode);
    ~CEdfEngine();
    CEdfEngine(const CEdfEngine&) = delete;
    CEdfEngine& operator=(const CEdfEngine&) = delete;

    // Starts a new run from its first frame: resets the fuser, and the frame becomes the
    // reference the next frame is aligned to. The first frame is itself the first result, and
    // every later result lies in its coordinates.
    void reset(const cv::Mat& first);

    // Aligns frame (in place) to the reference (the last fused picture, or the first frame) to a
    // fraction of a pixel (shift and scale, Lanczos warp; where the moved frame has no picture it
    // takes the reference's pixels), brings it to the first frame's brightness, fuses it into
    // output and keeps a copy of output as the next reference. Without a fuser
    // nothing happens to output. A frame whose size differs from the fused state (a resolution
    // change) restarts the run from it: output becomes a copy of the frame.
    void process(cv::Mat& frame, cv::Mat& output);

    CEdfFuser* fuser() const { return fuserPtr.get(); }
    const cv::Mat& reference() const { return referenceImage; }
    // Where the last processed frame was found against the reference (identity when it could
    // not be aligned or was not moved).
    const edf::Alignment& lastAlignment() const { return alignment; }

private:
    std::unique_ptr<CEdfFuser> fuserPtr;
    cv::Mat referenceImage;
    cv::Mat levelImage;  // the run's first frame: the brightness every later frame is brought to
    edf::AlignWork alignWork;
    edf::Alignment alignment;
};

// The engine's steps, public so tests and benchmarks can reach them.
namespace edf {

// Brings a and b (CV_8UC3, same size) to the mean of their brightness sums, in place.
void equaliseBrightness(cv::Mat& a, cv::Mat& b);

// The gain that brings frame to the brightness of ref (8-bit, same size and type): the ratio
// of the two pictures' sums over `area` (the whole picture when empty), one gain for all
// channels, limited to 1/4 .. 4; 1 for a black picture.
double brightnessGain(const cv::Mat& frame, const cv::Mat& ref, cv::Rect area = cv::Rect());

// Coarse-to-fine search of an integer shift and a scale about the centre that brings cur onto
// ref; (dx, dy, s) are the start on entry and the result on return.
void alignFrames(const cv::Mat& cur, const cv::Mat& ref, int& dx, int& dy, float& s);
void alignFrames(const cv::Mat& cur, const cv::Mat& ref, int& dx, int& dy, float& s, AlignWork& work);

// Sum of squared grey differences on a sparse grid between cur and ref moved by (dx, dy, s).
int64_t alignmentCost(const cv::Mat& cur, const cv::Mat& ref, int dx, int dy, float s);

// Sub-pixel alignment of cur (CV_8UC3 or CV_8UC1) onto ref (same size and type) by shift and
// scale. Both go to float grey pyramids (levels as alignFrames makes them); the coarsest level's
// phase correlation finds shifts of many pixels, then Gauss-Newton steps on every level, the
// finest included, refine shift, scale and a brightness offset. `a` is the start on entry and the
// result on return. Returns false, and sets the identity, when the pictures hold too little
// texture to align or the alignment found fits worse than no move at all.
bool alignSubpixel(const cv::Mat& cur, const cv::Mat& ref, Alignment& a, AlignWork& work);
bool alignSubpixel(const cv::Mat& cur, const cv::Mat& ref, Alignment& a);

// Brings img (8-bit, 1 or 3 channels) onto the reference in place: pixel q becomes img's value
// at scale * q + (x, y), by separable six-tap Lanczos interpolation. Pixels whose source lies
// outside the picture (more than half a pixel beyond its edge pixels' centres) take fill's pixel
// when fill is given (same size and type as img: the engine passes its reference, so the frame
// brings nothing there), and otherwise the nearest edge pixel's value; taps that fall outside
// repeat the edge pixel.
void warpOnto(cv::Mat& img, const Alignment& a, AlignWork& work, const cv::Mat* fill = nullptr);
void warpOnto(cv::Mat& img, const Alignment& a);
// The output pixels for which warpOnto finds a source inside a picture of this size.
cv::Rect coveredRect(const Alignment& a, cv::Size size);

// Nearest-neighbour warp of an 8-bit 3-channel image in place; pixels whose source falls
// outside keep their value.
void remapNearest(cv::Mat& img, int dx, int dy, float s);
void remapNearest(cv::Mat& img, int dx, int dy, float s, AlignWork& work);

// Laplacian pyramid of one 8-bit channel in CV_32F units of 1/255: 8 entries, the last being
// the remainder. out's matrices are reused when their sizes fit.
void laplacianPyramid(const cv::Mat& channel, std::vector<cv::Mat>& out);
// gain multiplies the channel's levels (a frame brought to the fused picture's brightness
// without an 8-bit table, whose steps could not carry a gain of a fraction of a percent).
void laplacianPyramid(const cv::Mat& channel, std::vector<cv::Mat>& out, cv::Mat& scratch, double gain = 1.0);

// Collapses such a pyramid into an 8-bit channel.
void collapsePyramid(const std::vector<cv::Mat>& pyr, cv::Mat& out);
void collapsePyramid(const std::vector<cv::Mat>& pyr, cv::Mat& out, std::vector<cv::Mat>& work);

// Focus map (CV_16SC1) of an 8-bit channel: Laplacian magnitudes summed over 8 Gaussian levels.
cv::Mat focusMap(const cv::Mat& channel);

// Threshold of a focus map from the means of 8 x 8 blocks; at least 1.
int focusThreshold(const cv::Mat& focus);

}  // namespace edf

}  // namespace imagepro
