// The growing mosaic of live stitching.
//
// The registration thread of CKvProcessor tells the canvas where each frame belongs
// (updatePosition), queues the frames worth merging (pushFrame) and grows the canvas when the
// stage leaves it (grow). The canvas merges the queued frames on its own thread: it reads the
// region under the frame, refines the position by optical flow, blends the frame in with a
// seam-aware pyramid blend and writes the region back together with a coverage mask. The GUI
// thread copies regions out, scaled, with copyRegion.
//
// Growth is split so that registration never waits for it: grow() only allocates the larger
// pictures and moves the canvas geometry on at once; the canvas thread then lays the background
// into the new area, moves the old mosaic into place and swaps the pictures in before it merges
// anything else (event StitchGrown when done). Until then copyRegion refuses, as it did while the
// canvas grew. The canvas thread runs at a lower priority than registration, so merging and
// growth take only the time registration leaves over when both share a core.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

namespace imagepro {

// Events of live stitching, passed to the owner's event callback.
enum StitchEvent : int {
    StitchMerged = 0,      // canvas to processor only: a merge attempt finished
    StitchFailed = 1,      // processing failed (any error but out of memory)
    StitchNoMemory = 2,    // processing failed for lack of memory
    StitchGrowing = 3,     // the canvas starts growing
    StitchGrowFailed = 4,  // growing the canvas failed
    StitchGrown = 5,       // the canvas has grown
    StitchLost = 7,        // the track was lost
    StitchFound = 8,       // the track was found again
};

// Background of new canvas area.
enum StitchBackground : int {
    StitchBackgroundChecker = 0,  // white with 128 x 128 squares of 204
    StitchBackgroundBlack = 2,
    // any other value: white
};

class CStitchCanvas {
public:
    using EventCallback = void (*)(void* processor, int code);

    struct QueuedFrame {
        cv::Mat frame;
        int x;
        int y;
    };

    static constexpr int kQueueLimit = 11;     // records kept in the merge queue
    static constexpr int kGrowthFrames = 4;    // frame sizes added per growth step
    static constexpr int kCheckerSize = 128;   // side of a background square
    static constexpr int kCheckerValue = 204;  // sample value of a background square
    static constexpr int kIdleSleepMs = 20;    // idle wait of the canvas thread
    static constexpr float kMaxFlowError = 35.0f;
    static constexpr int kCoverMargin = 16;    // flow texture and corners keep this far inside the cover
    static constexpr int kCanvasNice = 10;     // priority step of the canvas thread below its creator

    // Fills the mosaic with the background and starts the canvas thread. format 0 gives an 8-bit
    // 3-channel canvas, any other value an 8-bit 4-channel one.
    CStitchCanvas(int format, int frameWidth, int frameHeight, int canvasWidth, int canvasHeight, int originX,
                  int originY, int background, EventCallback onEvent, void* processor);
    ~CStitchCanvas();
    // Stops and joins the canvas thread (the destructor does it too); queued frames stay unmerged.
    void shutdown();

    CStitchCanvas(const CStitchCanvas&) = delete;
    CStitchCanvas& operator=(const CStitchCanvas&) = delete;

    // Registration thread. Turns a position relative to the first frame into canvas coordinates
    // (x, y in and out), tracks the motion and returns whether the frame is a merge candidate.
    bool updatePosition(int& x, int& y, bool& jumped, bool& needsGrowth);
    void toRelative(int& x, int& y) const;
    // The next position starts the mosaic's key afresh, as the first frame does (a frame found
    // again elsewhere on the mosaic after the track was lost): it is queued and is no jump.
    void restartKey();
    bool pushFrame(const cv::Mat& frame, int x, int y);
    // Enlarges the canvas so that a frame at (x, y) fits; x, y become the new canvas position.
    // Allocates and moves the geometry on; the canvas thread fills and swaps the pictures in
    // (allocation failures are thrown here, with the canvas unchanged).
    void grow(int& x, int& y);
    // True while a growth has not reached the pictures yet.
    bool isGrowing() const { return growing; }
    void stitchedRect(int& x, int& y, int& w, int& h) const;

    // GUI thread: resizes the canvas region (x, y, w, h), clipped to the canvas, into a
    // destination of dstHeight rows of dstWidth pixels (rows padded to 4 bytes); w = 0 copies
    // the whole canvas. False during growth or when nothing is left to copy.
    bool copyRegion(unsigned char* destination, int dstWidth, int dstHeight, int x, int y, int w, int h);

    // Waits until the merge queue is empty, no merge runs and every growth has reached the
    // pictures, or the canvas thread has ended. False when the timeout passed first.
    bool waitIdle(int timeoutMs);
    // While paused the canvas thread takes nothing from the queue (tests fill the queue with it).
    void setPaused(bool value);

    // Flags shared with the processor.
    void setAccepted(bool value) { accepted = value; }
    bool isAccepted() const { return accepted; }
    bool isForced() const { return force; }
    bool isRunning() const { return running; }

    int width() const { return canvasWidth; }
    int height() const { return canvasHeight; }
    int blendLevelsMax() const { return maxLevels; }
    int shiftLeft() const { return shiftX; }
    int shiftTop() const { return shiftY; }
    int keyPositionX() const { return keyX; }
    int keyPositionY() const { return keyY; }
    std::size_t queuedFrames();
    std::vector<QueuedFrame> queuedSnapshot();

    // Data pointer and row pitch of the mosaic (never waits: registration reports them with every
    // frame), and deep copies of the mosaic and coverage with every growth applied.
    const unsigned char* pictureData(std::size_t& pitch);
    cv::Mat snapshot();
    cv::Mat coverageSnapshot();

    // Merge steps, on the canvas thread (public so tests can check them on their own).
    // (baseShiftX, baseShiftY): the growth shift when the position was given; a merge that
    // overlaps a growth lands where its content moved to.
    bool merge(const cv::Mat& frame, int x, int y, int baseShiftX, int baseShiftY);
    bool refineByFlow(const cv::Mat& canvasCrop, const cv::Mat& frame, const cv::Mat& maskCrop, int& x, int& y,
                      bool& ok) const;
    static cv::Rect findTextureRect(const cv::Mat& grey);
    // The same with only the texture inside mask counted (mask of the grey picture's size).
    static cv::Rect findTextureRect(const cv::Mat& grey, const cv::Mat& mask);
    cv::Mat blendInto(const cv::Mat& canvasCrop, const cv::Mat& maskCrop, const cv::Mat& frame) const;
    // The same into result, whose buffer is reused when it already has the frame's size.
    void blendInto(const cv::Mat& canvasCrop, const cv::Mat& maskCrop, const cv::Mat& frame, cv::Mat& result) const;
    static int brightnessDifference(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask);
    void seamParameters(const cv::Mat& mask, int difference, int& width, int& levels, bool& touches) const;
    static void fillBackground(cv::Mat& image, int background);
    // The background of the whole image, laid into one rectangle of it only.
    static void fillBackground(cv::Mat& image, const cv::Rect& area, int background);

private:
    // Pictures of a growth not applied yet: allocated at the new size, standing for growth shift
    // (shiftX, shiftY).
    struct PendingGrowth {
        cv::Mat mosaic;
        cv::Mat coverage;
        int shiftX = 0;
        int shiftY = 0;
    };

    bool accessRegion(cv::Mat& crop, cv::Mat& maskCrop, int x, int y, bool write, int baseShiftX, int baseShiftY);
    // Fills, moves and swaps in the pending growth, if any (canvas thread, or the caller when
    // the canvas thread does not run).
    void applyGrowth();
    void publishPicture();
    void run();

    int format;
    int frameWidth;
    int frameHeight;
    int originX;
    int originY;
    int background;
    int moveX = 0;
    int moveY = 0;
    int halfWidth;
    int halfHeight;
    int lastX;
    int lastY;
    int stepX = -1;
    int stepY = -1;
    int shiftX = 0;
    int shiftY = 0;
    int right;
    int left;
    int bottom;
    int top;
    int canvasWidth;
    int canvasHeight;
    // Pictures and the growth shift they stand for, guarded by pixelLock. The registration
    // thread never takes pixelLock: a growth holds it while it moves the old mosaic.
    cv::Mat mosaic;
    cv::Mat coverage;
    int pictureShiftX = 0;
    int pictureShiftY = 0;
    std::mutex pixelLock;
    std::atomic<const unsigned char*> pictureBase{nullptr};
    std::atomic<std::size_t> picturePitch{0};
    std::mutex growthLock;  // one growth at a time
    std::unique_ptr<PendingGrowth> pending;  // guarded by lock
    // Guards the queue, the geometry written by grow() and the pending growth.
    std::mutex lock;
    std::condition_variable wake;  // queue got a record, or the canvas stops
    std::condition_variable idle;  // queue drained and no merge running
    std::atomic<bool> running{true};
    std::atomic<bool> closing{false};  // shutdown asked for the end of the canvas thread
    bool merging = false;
    bool paused = false;
    int keyX = -1;
    int keyY = -1;
    EventCallback onEvent;
    void* processor;
    int maxLevels;
    std::deque<QueuedFrame> queue;
    std::atomic<bool> force{false};
    std::atomic<bool> accepted{true};
    std::atomic<bool> growing{false};
    std::unique_ptr<std::thread> thread;  // last: started once everything above is set
};

}  // namespace imagepro
