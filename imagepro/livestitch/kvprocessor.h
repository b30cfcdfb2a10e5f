// Live stitching: registration of a moving stage's frames into a growing mosaic.
//
// The camera controller creates a CKvProcessor when the user starts live stitching, starts it
// and pushes every displayed frame. The registration thread picks the sharpest of the waiting
// frames, estimates its translation against a reference frame (phase correlation on a tenfold
// reduced picture, then ORB features or template matching at full resolution), classifies the
// result, keeps the reference up to date and hands the frame with its position to the embedded
// CStitchCanvas, which merges it on its own thread. Results and events leave through two plain
// callbacks that run on the worker threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include "imagepro/livestitch/nccmatch.h"
#include "imagepro/livestitch/stitchcanvas.h"

namespace imagepro {

// Tracking quality of a registered frame.
enum StitchQuality : int {
    QualityKeyframe = 1,  // registered; the reference may be renewed
    QualityTracked = 2,   // registered
    QualityLost = 3,      // far off, repeatedly failing, or jumped
    QualityWeak = 4,      // not registered, still close
};

class CKvProcessor {
public:
    // Runs on the registration thread once per processed frame. data and pitch describe the mosaic
    // at that moment; the canvas thread keeps writing it, so read it only through copyRegion.
    // (x, y) is the frame's canvas position; updated and sizeChanged report canvas changes since
    // the previous result.
    using ResultCallback = void (*)(void* owner, const unsigned char* data, std::size_t pitch, int canvasWidth,
                                    int canvasHeight, int frameWidth, int frameHeight, int frameType, int x, int y,
                                    int quality, float sharpness, int updated, int sizeChanged);
    using EventCallback = void (*)(void* owner, int code);

    // Registration constants.
    static constexpr int kSampleFactor = 10;     // reduction of the coarse stage and the frame choice
    static constexpr int kQueueLimit = 21;       // frames waiting for registration
    static constexpr int kChoiceWindow = 6;      // the sharpest of this many waiting frames is taken
    static constexpr int kIdleSleepMs = 20;
    static constexpr int kFastMax = 30;
    static constexpr int kFastMin = 3;
    static constexpr int kChainLong = 30;
    static constexpr int kChainShort = 20;
    static constexpr int kIterations = 80;
    static constexpr int kManyMatches = 250;
    static constexpr int kMinMatches = 20;
    static constexpr int kMargin = 20;
    static constexpr double kFeatureFailure = 4294967296.0;  // (mx, my) of a failed feature match
    // Earlier references kept for finding the track again: at most this many, within this many
    // bytes of grey pictures; a new one replaces one within a quarter frame of it.
    static constexpr int kKeyframeLimit = 48;
    static constexpr std::size_t kKeyframeBytes = 64u << 20;
    static constexpr int kRelocateCandidates = 2;  // earlier references tried for a frame
    // Peak of the reduced pictures' phase correlation below which an earlier reference is not tried.
    static constexpr double kRelocateResponse = 0.2;
    // Farthest (px, per axis) the score's correlation peak may lie from the feature shift to refine it.
    static constexpr double kRefinePeakReach = 2.0;

    CKvProcessor(int frameWidth, int frameHeight, int canvasWidth, int canvasHeight, int background,
                 ResultCallback onResult, EventCallback onEvent, void* owner, int format);
    virtual ~CKvProcessor();

    CKvProcessor(const CKvProcessor&) = delete;
    CKvProcessor& operator=(const CKvProcessor&) = delete;

    void start();
    // Queues a deep copy of the frame (rows top first, stride 0 for the default pitch). Ignored
    // unless running, and for frames of another size than the one the processor was made for.
    void pushFrame(const unsigned char* data, int width, int height, int bits, std::size_t stride);
    // Ends the registration thread and drops the frames still queued.
    void stop();
    void getCanvasRect(int& x, int& y, int& w, int& h) const;

    CStitchCanvas& stitchCanvas() { return canvas; }

    // Deterministic hooks. setRandomSeed (before start) makes the shift estimator use a fixed
    // seed on each call instead of the clock. pushFrameAndWait queues a frame and waits until the registration
    // thread has taken it (processed, or dropped for a sharper younger one); false on timeout or
    // when the frame was not queued.
    void setRandomSeed(std::optional<std::uint64_t> seed) { randomSeed = seed; }
    bool pushFrameAndWait(const unsigned char* data, int width, int height, int bits, std::size_t stride,
                          int timeoutMs);
    // Registers one frame on the calling thread, as the registration thread does with the
    // frame it picked. Only while the registration thread does not run.
    void registerNow(const cv::Mat& frame);
    // While paused the registration thread takes no frame (tests fill the queue with it).
    void setPaused(bool value);
    std::size_t queuedFrames();

    // How the frames registered so far were measured.
    struct PathCounts {
        int featurePath = 0;    // ORB features gave the shift
        int templatePath = 0;   // template matching took over
        int templateRetry = 0;  // ... and ran again at the second-best coarse shift
        int relocated = 0;      // found against the last registered frame or an earlier reference
    };
    PathCounts pathCounts() const { return counts; }

    int trackingState() const { return state; }
    int keyframeCount() const { return static_cast<int>(keyframes.size()); }
    double positionX() const { return posX; }
    double positionY() const { return posY; }
    double referenceX() const { return refX; }
    double referenceY() const { return refY; }
    bool isUnique() const { return unique; }
    int templateSize() const { return tmplSize; }
    int searchSize() const { return searchSizeX; }
    int matchSize() const { return matchSizeX; }
    const cv::Mat& squareTable() const { return squareLut; }
    void setFrameSharpness(double value) { frameSharpness = value; }

    // Steps of the registration (public so tests and benchmarks reach them).
    void processFrame(const cv::Mat& frame);
    int classifyShift(const cv::Mat& cur, const cv::Mat& ref, double& dx, double& dy);
    std::pair<double, double> registerFrame(const cv::Mat& cur, const cv::Mat& ref, double& dx, double& dy);
    cv::Point2d coarseShift(const cv::Mat& cur, const cv::Mat& reducedRef, double& bestScore);
    static double candidateScore(const cv::Mat& reducedRef, const cv::Mat& reducedCur, cv::Point shift);
    void chooseTemplate(const cv::Mat& energy, cv::Point shift, int width, int height, int& tmplX, int& tmplY,
                        int& searchX, int& searchY) const;
    std::pair<double, double> templateShift(const cv::Mat& cur, const cv::Mat& ref, double& dx, double& dy);
    static cv::Point2d weightedCentroid(const cv::Mat& map, cv::Point peak, cv::Size window, double* mean);
    // Replaces the feature shift (dx, dy) by the sub-pixel peak of the score's correlation map
    // when that peak lies within kRefinePeakReach of it; offsetX/Y turn map cells into shifts.
    static void refineByScorePeak(const cv::Mat& map, cv::Point peak, int offsetX, int offsetY, double& dx,
                                  double& dy);
    cv::Point2d matchFeatures(const cv::Mat& templ, const cv::Mat& region);
    cv::Point2d estimateShift(const std::vector<cv::Point2f>& p1, const std::vector<cv::Point2f>& p2,
                              const std::vector<cv::Point2f>& all1, const std::vector<cv::Point2f>& all2, int chain,
                              double rejectRatio);
    static int fastThreshold(const cv::Mat& image);
    double sharpness(const cv::Mat& image) const;
    void updateCanvas(const cv::Mat& frame, int x, int y, int quality, double sharpness);
    void onCanvasEvent(int code);

    // Tuning of a frame size: m and o.
    static int matchSizeFor(int frameWidth, int frameHeight);
    static int templateSizeFor(int matchSize);

private:
    // A frame that the reference does not register: tries the last registered frame and the
    // earlier references most like it (phase correlation of the reduced pictures); the first
    // that registers the frame becomes the reference. True with the shift and its score.
    bool relocate(const cv::Mat& cur, double& dx, double& dy, double& score);
    void rememberKeyframe(double x, double y);
    static void canvasEventThunk(void* self, int code);
    void run();
    void sendEvent(int code);

    int sampleFactor = kSampleFactor;
    int format;
    CStitchCanvas canvas;
    std::mutex queueLock;
    std::condition_variable queueWake;  // a frame was queued, or the processor stops
    std::condition_variable taken;      // the registration thread took frames
    std::unique_ptr<std::thread> worker;
    cv::Ptr<cv::DescriptorMatcher> matcher;
    ResultCallback onResult;
    EventCallback onEvent;
    void* owner;
    struct Queued {
        cv::Mat frame;
        std::uint64_t sequence;
    };
    std::deque<Queued> queue;
    std::uint64_t nextSequence = 1;
    std::uint64_t takenSequence = 0;  // frames up to this sequence number have left the queue
    bool paused = false;
    std::atomic<int> state{0};
    cv::Ptr<cv::ORB> orb;
    double posX = 0;
    double posY = 0;
    double refX = 0;
    double refY = 0;
    double altShiftX = 0;
    double altShiftY = 0;
    int tmplX = 0;
    int tmplY = 0;
    int searchX = 0;
    int searchY = 0;
    int altTmplX = 0;
    int altTmplY = 0;
    int altSearchX = 0;
    int altSearchY = 0;
    cv::Mat refImage;
    cv::Mat squareLut;
    cv::Mat refGrey;
    cv::Mat reducedRef;         // refGrey reduced tenfold, valid while reducedRefValid
    bool reducedRefValid = false;
    cv::Mat greyBytes;          // grey of the frame being registered, 8 and 32 bits
    cv::Mat greyScratch;
    cv::Mat firstFrame;         // the first frame's copy (the reference until it is renewed)
    // Correlation of the score (o x o template in its search margin) and of the template
    // fallback (m x m in 3m x 3m), with their maps; all allocated with the processor.
    NccMatcher scoreMatcher;
    NccMatcher templateMatcher;
    cv::Mat scoreMap;
    cv::Mat templateMap;
    // Scratch of the coarse stage and of feature matching, kept from frame to frame.
    struct {
        cv::Mat reducedCur, paddedCur, paddedRef, laplace, energy;
    } coarse;
    struct {
        cv::Mat templ8, region8, descT, descR;
        std::vector<cv::KeyPoint> keysT, keysR;
        std::vector<std::vector<cv::DMatch>> matches;
        std::vector<cv::Point2f> p1, p2;
    } features;
    std::atomic<bool> running{false};
    std::atomic<int> sizeChanged{1};
    std::atomic<int> updated{0};
    bool locked = true;
    bool placed = false;
    bool unique = true;
    bool jumped = false;
    int frameWidth;
    int frameHeight;
    int tmplSize;
    int tmplSizeY;
    int searchSizeX;
    int searchSizeY;
    int okCount = 0;
    int badCount = 0;
    int matchSizeX;
    int matchSizeY;
    int marginY = kMargin;
    int marginX = kMargin;
    double refSharpness = 0;
    double frameSharpness = 0;
    std::optional<std::uint64_t> randomSeed;
    PathCounts counts;
    // Earlier references (8-bit grey, tenfold reduced grey, canvas position relative to the
    // first frame) and the last registered frame that did not become the reference.
    struct Keyframe {
        cv::Mat grey;
        cv::Mat reduced;
        double x = 0;
        double y = 0;
    };
    std::vector<Keyframe> keyframes;
    std::vector<std::pair<double, int>> rankedKeyframes;  // phase-correlation peak, index
    int keyframeLimit = kKeyframeLimit;
    cv::Mat lastGrey;
    cv::Mat lastImage;
    double lastX = 0;
    double lastY = 0;
    bool lastValid = false;
    bool lastTried = false;  // tried since it was registered
    cv::Mat candidateGrey;  // a keyframe's grey in 32 bits while it is tried
    bool relocated = false;  // this frame was found against another picture than the reference
};

}  // namespace imagepro
