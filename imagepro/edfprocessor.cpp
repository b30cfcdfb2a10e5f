/*
 * Fuses frames on a worker thread of its own, so the thread that delivers them waits only for a
 * copy. pushFrame puts a private copy into a short queue; run takes the frames out in order,
 * handle sends each through the engine and stores the picture in the output layout, and copyResult
 * reads it from there. A handled frame's buffer can return to a spare list that pushFrame draws
 * on. The queue with the spares, the result, and the progress state each have a lock, and no two
 * of these are held together. start must come first: until then frames are refused.
 */
#include "imagepro/edfprocessor.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "imagepro/frameconv.h"

namespace imagepro {

namespace {
constexpr auto kIdleWait = std::chrono::milliseconds(20);
constexpr size_t kSpareLimit = 4;
}  // namespace

CEdfProcessor::CEdfProcessor(int mode, ResultCallback onResult, EventCallback onEvent, void* owner, int format)
    : format(format), onResult(onResult), onEvent(onEvent), owner(owner), engine(mode)
{
}

CEdfProcessor::~CEdfProcessor()
{
    {
        // The flag changes under queueLock so that the worker cannot test it, find nothing to do
        // and fall asleep just as the wake-up passes. The join comes before the members go, since
        // run uses them; a frame being fused is finished first.
        std::lock_guard<std::mutex> lock(queueLock);
        running = false;
    }
    queueWake.notify_all();
    if (worker && worker->joinable())
        worker->join();
}

void CEdfProcessor::start()
{
    // worker stays set after a failure, so a stopped processor cannot be started again; only a
    // failed thread creation leaves it null.
    if (worker)
        return;
    {
        std::lock_guard<std::mutex> lock(progressLock);
        started = true;
    }
    // Must be true before the thread exists, or run could find it false and return at once.
    running = true;
    try {
        worker = std::make_unique<std::thread>(&CEdfProcessor::run, this);
    } catch (...) {
        running = false;
        {
            std::lock_guard<std::mutex> lock(progressLock);
            started = false;
        }
        throw;
    }
}

bool CEdfProcessor::pushFrame(const void* data, int width, int height, int bits, int stride)
{
    (void)bits;
    if (!running || !data || width <= 0 || height <= 0 || stride < 0)
        return false;
    // Row size in whole bytes, rounded up: 5 pixels of 12 bits would need (60 + 7) / 8 = 8 bytes.
    if (stride != 0 && size_t(stride) < (size_t(width) * size_t(frameBitsPerPixel(format)) + 7) / 8)
        return false;
    cv::Mat copy;
    try {
        const cv::Mat view = frameToMat(format, data, width, height, size_t(stride), true);
        if (view.data == static_cast<const uchar*>(data)) {
            // Shares the caller's buffer: copy it into a spare buffer of the right size.
            {
                std::lock_guard<std::mutex> lock(queueLock);
                for (size_t i = 0; i < spare.size(); ++i) {
                    if (spare[i].size() == view.size() && spare[i].type() == view.type()) {
                        copy = std::move(spare[i]);
                        spare.erase(spare.begin() + long(i));
                        break;
                    }
                }
            }
            view.copyTo(copy);
        } else {
            copy = view;  // already new memory
        }
    } catch (const cv::Exception&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(queueLock);
        // The worker may have failed while the pixels were copied without the lock; a frame queued
        // now would never be taken out.
        if (!running)
            return false;
        if (queue.size() > kQueueLimit - 1) {
            recycle(std::move(queue.front()));
            queue.pop_front();
            ++skipped;  // told to the owner after the worker's next frame
        }
        queue.push_back(std::move(copy));
    }
    queueWake.notify_one();
    return true;
}

// Keeps a frame buffer for reuse; the caller holds queueLock.
void CEdfProcessor::recycle(cv::Mat&& frame)
{
    // A reference count of 1 proves that no other matrix shares the pixels; a shared buffer handed
    // out again by pushFrame would be overwritten under its other user. A null u marks memory the
    // matrix does not own.
    if (spare.size() < kSpareLimit && !frame.empty() && frame.isContinuous() && frame.u && frame.u->refcount == 1)
        spare.push_back(std::move(frame));
}

uint64_t CEdfProcessor::handledFrames() const
{
    std::lock_guard<std::mutex> lock(progressLock);
    return handled;
}

size_t CEdfProcessor::queuedFrames() const
{
    std::lock_guard<std::mutex> lock(queueLock);
    return queue.size();
}

namespace {
// Row by row: min(rowBytes, row's pixel bytes) bytes of each row, rowBytes apart.
void copyRows(const cv::Mat& m, unsigned char* destination, int rowBytes)
{
    const size_t rowPixels = size_t(m.cols) * m.elemSize();
    const size_t n = std::min(rowPixels, size_t(rowBytes));
    for (int y = 0; y < m.rows; ++y)
        std::memcpy(destination + size_t(y) * size_t(rowBytes), m.ptr(y), n);
}
}  // namespace

bool CEdfProcessor::copyResult(unsigned char* destination, int rowBytes) const
{
    std::lock_guard<std::mutex> lock(resultLock);
    if (!destination || rowBytes <= 0 || result.empty())
        return false;
    copyRows(result, destination, rowBytes);
    return true;
}

bool CEdfProcessor::copyResult(unsigned char* destination, int rowBytes, int width, int height) const
{
    // One lock covers the size test and the copy, so the worker cannot put in a picture of another
    // size between them.
    std::lock_guard<std::mutex> lock(resultLock);
    if (!destination || rowBytes <= 0 || result.empty() || result.cols != width || result.rows != height)
        return false;
    copyRows(result, destination, rowBytes);
    return true;
}

bool CEdfProcessor::waitHandled(uint64_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(progressLock);
    progressWake.wait_for(lock, timeout, [&] { return handled >= count || finished || !started; });
    return handled >= count;
}

// Handles one frame taken off the queue; returns whether a result was made.
bool CEdfProcessor::handle(cv::Mat& frame)
{
    if (frameHook)
        frameHook(frame);
    if (frame.empty())
        return false;
    bool first;
    {
        std::lock_guard<std::mutex> lock(resultLock);
        first = result.empty();
    }
    cv::Mat laid;
    if (first) {
        engine.reset(frame);
        laid = matToFrame(format, frame, true);
    } else {
        cv::Mat fused;
        engine.process(frame, fused);
        laid = matToFrame(format, fused, true);
    }
    if (laid.data == frame.data)
        laid = laid.clone();  // the frame buffer goes back to the spare list
    // The callback below runs without resultLock, so a receiver calling copyResult from it does
    // not deadlock. The pointer stays valid meanwhile because only this worker thread replaces
    // result.
    const unsigned char* data;
    int width, height, type;
    {
        std::lock_guard<std::mutex> lock(resultLock);
        result = laid;
        data = result.data;
        width = result.cols;
        height = result.rows;
        type = result.type();
    }
    if (!data)
        return false;  // nothing to show (no fuser for the mode)
    if (onResult)
        onResult(owner, 0, data, int(frameDefaultPitch(format, width)), width, height, type);
    return true;
}

void CEdfProcessor::run()
{
    while (running) {
        cv::Mat frame;
        {
            std::unique_lock<std::mutex> lock(queueLock);
            if (queue.empty()) {
                queueWake.wait_for(lock, kIdleWait, [&] { return !running || !queue.empty(); });
                continue;
            }
            frame = std::move(queue.front());
            queue.pop_front();
        }
        int failure = 0;
        // An exception from handle that left the thread function would call std::terminate, so it
        // becomes an event code here.
        try {
            handle(frame);
        } catch (const cv::Exception& e) {
            failure = e.code == cv::Error::StsNoMem ? kEventOutOfMemory : kEventFailed;
        } catch (const std::bad_alloc&) {
            failure = kEventOutOfMemory;
        } catch (...) {
            failure = kEventFailed;
        }
        if (failure) {
            // Cleared before the event goes out, so pushFrame already refuses frames when the
            // owner hears of it. The failed frame is not counted as handled.
            running = false;
            if (onEvent)
                onEvent(owner, failure);
            break;
        }
        {
            std::lock_guard<std::mutex> lock(queueLock);
            recycle(std::move(frame));
        }
        {
            std::lock_guard<std::mutex> lock(progressLock);
            ++handled;
        }
        // Frames dropped while this one was fused are never silent: one event per step at most.
        const uint64_t dropped = skipped.load();
        if (dropped != reportedSkipped) {
            reportedSkipped = dropped;
            if (onEvent)
                onEvent(owner, kEventFramesSkipped);
        }
        progressWake.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(progressLock);
        finished = true;
    }
    progressWake.notify_all();
}

}  // namespace imagepro
