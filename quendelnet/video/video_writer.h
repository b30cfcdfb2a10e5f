// Video files from 24-bit bottom-up BGR frames: MP4 through FFmpeg, SER by our own code.
// Frames are copied into a bounded queue of preallocated slots (in the layout the file takes:
// for MP4 the copy is the conversion to the encoder's YUV planes) and encoded on the writer's own thread; a full queue makes the caller wait for a free slot, so no frame is lost,
// unless the writer was opened to drop frames: then a full queue drops the frame and counts it, so a live
// stream is never held up by a slow disk or encoder. A sink that needs no encoding (SER) takes the
// caller's frame straight to the file when the writer does not drop frames: the kernel's copy
// into the file is then the frame's only copy, and the caller waits for it as it would for a
// queue slot.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qn {

// One output file. open() prepares it for frames of the writer's size; write() is called on
// the writer's thread only; finish() completes the file.
class VideoSink {
public:
    virtual ~VideoSink() = default;
    // Copies a caller's frame (bottom-up BGR, padded rows, `bytes` long) into a queue slot of as
    // many bytes, in the layout write() takes; by default as it is. Runs on the caller's thread,
    // so the one copy a queued frame needs also does the sink's reordering.
    virtual void stage(uint8_t* slot, const uint8_t* frame, size_t bytes) const;
    // The bytes of a queue slot for caller's frames of `frameBytes` (the staged layout may differ
    // in size from the caller's).
    virtual size_t slotBytes(size_t frameBytes) const { return frameBytes; }
    // Writes one staged frame.
    virtual bool write(const uint8_t* frame, int64_t milliseconds) = 0;
    // Whether writeCallerFrame() is offered: the sink writes a caller's frame (bottom-up BGR,
    // padded rows) to its file without a copy of its own.
    virtual bool writesCallerFrames() const { return false; }
    // Writes one caller's frame as it stands, on the caller's thread.
    virtual bool writeCallerFrame(const uint8_t*, int64_t) { return false; }
    virtual bool finish() = 0;
    virtual const std::string& error() const = 0;
};

struct VideoParams {
    int width = 0;
    int height = 0;
    int fps = 25;            // nominal frame rate; below 1 is taken as 1
    int bitRate = 10000000;  // bits per second (MP4)
    int keyInterval = 100;   // frames between key frames (MP4)
    bool dropWhenFull = false;  // a full queue drops the frame instead of waiting for a slot
};

enum class VideoKind { Mp4, Ser };

// The kind a path asks for: ".ser" (any case) is SER, everything else MP4.
VideoKind videoKindOf(const std::string& path);

// Whether anything (a file, a link, a device) is at path already. A sink that fails at open
// removes its output only when it made it, never what was there before.
bool videoPathTaken(const std::string& path);

std::unique_ptr<VideoSink> openMp4Sink(const VideoParams& p, const std::string& path, std::string* error);
std::unique_ptr<VideoSink> openSerSink(const VideoParams& p, const std::string& path, std::string* error);

class VideoWriter {
public:
    // Null on failure, with the reason in *error.
    static std::unique_ptr<VideoWriter> open(const VideoParams& p, const std::string& path,
                                             std::string* error, int queueDepth = 0);
    // A writer over a sink already opened (for sinks of the caller's own).
    static std::unique_ptr<VideoWriter> over(const VideoParams& p, std::unique_ptr<VideoSink> sink, int queueDepth);
    ~VideoWriter();  // closes
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // Copies the frame into the queue. False once the file has failed or is closed, and, when
    // the writer drops frames, for a frame dropped on a full queue (*dropped then tells).
    bool write(const uint8_t* frame, int64_t milliseconds, bool* dropped = nullptr);
    // Drains the queue and finishes the file; true when every frame and the end were written.
    bool close();

    const VideoParams& params() const { return params_; }
    size_t frameBytes() const { return frameBytes_; }
    int queueDepth() const { return static_cast<int>(slots_.size()); }
    int64_t framesWritten() const;
    int64_t framesDropped() const;
    std::string error() const;

private:
    VideoWriter(const VideoParams& p, std::unique_ptr<VideoSink> sink, int depth);
    void run();

    struct Slot {
        std::vector<uint8_t> data;
        int64_t ms = 0;
    };

    VideoParams params_;
    size_t frameBytes_;
    std::unique_ptr<VideoSink> sink_;
    std::vector<Slot> slots_;
    std::mutex callerMutex_;  // one caller at a time, so frames are queued in the order they came
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    size_t head_ = 0;   // next slot to encode
    size_t count_ = 0;  // queued slots
    size_t staging_ = 0;  // slots being filled by callers
    int64_t dropped_ = 0;
    bool closing_ = false;
    bool closed_ = false;
    bool failed_ = false;
    bool direct_ = false;  // frames go from the caller to the sink, without the queue
    int64_t written_ = 0;
    std::string error_;
    std::thread thread_;
};

}  // namespace qn
