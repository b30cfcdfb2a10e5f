// Live depth fusion: a worker thread that runs the depth-fusion engine on the live stream.
//
// The camera controller creates one CEdfProcessor when depth fusion starts, calls start() once,
// pushes every displayed frame with pushFrame() and takes each new fused picture with
// copyResult() after the result callback. The queue keeps the three newest frames; older ones
// are dropped, so the fusion stays close to the live image when it is slower than the camera.
// Both callbacks run on the worker thread; they only signal (the receiver takes the picture with
// copyResult from its own thread) and must not destroy the processor, whose destructor joins
// the worker thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "imagepro/edfengine.h"

namespace imagepro {

class CEdfProcessor {
public:
    // onResult(owner, 0, data, rowPitch, width, height, matrix type): a new fused picture exists;
    // rowPitch is the frame-buffer pitch of the result's format (width * 3 rounded up to a
    // multiple of 4 for FrameRgb8), the layout copyResult writes.
    using ResultCallback = void (*)(void* owner, int code, const unsigned char* data, int rowPitch, int width,
                                    int height, int type);
    // onEvent(owner, event): kEventFailed or kEventOutOfMemory: the worker has stopped;
    // kEventFramesSkipped: frames were dropped unfused since the last such event because the
    // fusion is slower than the stream (skippedFrames() tells how many in all); the worker goes on.
    using EventCallback = void (*)(void* owner, int event);

    static constexpr int kEventFailed = 1;
    static constexpr int kEventOutOfMemory = 2;
    static constexpr int kEventFramesSkipped = 3;
    static constexpr size_t kQueueLimit = 3;

    CEdfProcessor(int mode, ResultCallback onResult, EventCallback onEvent, void* owner, int format);
    ~CEdfProcessor();
    CEdfProcessor(const CEdfProcessor&) = delete;
    CEdfProcessor& operator=(const CEdfProcessor&) = delete;

    // Starts the worker thread (once). Throws std::system_error when no thread can be made.
    void start();

    // Queues a deep copy of a frame of the processor's format (stride 0: default pitch). Ignored
    // before start, after a failure, and for a frame that cannot be read (null data, no pixels,
    // a stride below the row size). Returns whether the frame was queued.
    bool pushFrame(const void* data, int width, int height, int bits, int stride);

    // Copies the latest result row by row to destination + row * rowBytes (min(rowBytes, row's
    // pixel bytes) bytes a row; filler bytes are left alone). Returns false when there is no
    // result yet.
    bool copyResult(unsigned char* destination, int rowBytes) const;
    // The same, but only when the result still has the size the caller's buffer was made for: a
    // result of another size (after a resolution change) is not copied and false is returned.
    bool copyResult(unsigned char* destination, int rowBytes, int width, int height) const;

    bool isRunning() const { return running.load(); }

    // Frames pushed but dropped from the full queue without being fused, since start.
    uint64_t skippedFrames() const { return skipped.load(); }
    // Frames taken off the queue and handled, since start.
    uint64_t handledFrames() const;

    // ---- Hooks for tests ----
    // Called on the worker thread with each frame taken off the queue, before it is handled;
    // may block (to keep the worker busy) or throw (to make the step fail). Set before start().
    void setFrameHook(std::function<void(const cv::Mat&)> hook) { frameHook = std::move(hook); }
    // Waits until count frames have been taken off the queue and handled, or the worker loop has
    // ended (after its failure event), or timeout has passed. Returns whether count was reached.
    bool waitHandled(uint64_t count, std::chrono::milliseconds timeout) const;
    size_t queuedFrames() const;

private:
    void run();
    bool handle(cv::Mat& frame);
    void recycle(cv::Mat&& frame);

    int format;
    mutable std::mutex queueLock;
    mutable std::mutex resultLock;
    std::unique_ptr<std::thread> worker;
    std::deque<cv::Mat> queue;
    ResultCallback onResult;
    EventCallback onEvent;
    void* owner;
    std::atomic<bool> running{false};
    cv::Mat result;
    CEdfEngine engine;

    std::condition_variable queueWake;        // a frame arrived or the worker must stop
    std::vector<cv::Mat> spare;               // frame buffers for reuse, under queueLock
    std::function<void(const cv::Mat&)> frameHook;
    mutable std::mutex progressLock;
    mutable std::condition_variable progressWake;
    uint64_t handled = 0;                     // under progressLock
    std::atomic<uint64_t> skipped{0};         // frames dropped from the full queue
    uint64_t reportedSkipped = 0;             // worker thread: skipped when it last said so
    bool started = false;                     // under progressLock: start() ran
    bool finished = false;                    // under progressLock: the worker loop has returned
};

}  // namespace imagepro
