/*
 * Chooses a sink from the file name and carries frames to it by one of two paths. On the direct
 * path write() calls the sink on the caller's thread. Otherwise write() stages the frame into a
 * ring of slots and run() passes the slots on, oldest first, from its own thread. mutex_ guards
 * the ring's counters and results but is released for copying and file work; callerMutex_, taken
 * before it, keeps write() and close() apart. The first failure is kept in failed_ and error_, and
 * later frames are refused.
 */
#include "quendelnet/video/video_writer.h"

#include "quendelnet/frame_layout.h"

#include <algorithm>
#include <cstring>

#include <sys/stat.h>

namespace qn {

namespace {
// The queue holds at most this many bytes of frames (and never fewer than two slots).
constexpr size_t kQueueBytes = size_t(256) << 20;
constexpr int kMaxDepth = 8;
}  // namespace

bool videoPathTaken(const std::string& path)
{
    // lstat does not follow links, so a link whose target is gone still counts as taken.
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

VideoKind videoKindOf(const std::string& path)
{
    // The length test keeps size() - 4 from wrapping on short paths.
    if (path.size() >= 4) {
        std::string ext = path.substr(path.size() - 4);
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (ext == ".ser")
            return VideoKind::Ser;
    }
    return VideoKind::Mp4;
}

void VideoSink::stage(uint8_t* slot, const uint8_t* frame, size_t bytes) const { std::memcpy(slot, frame, bytes); }

std::unique_ptr<VideoWriter> VideoWriter::open(const VideoParams& in, const std::string& path, std::string* error,
                                               int queueDepth)
{
    std::string dummy;
    std::string& err = error ? *error : dummy;
    VideoParams p = in;
    if (p.width <= 0 || p.height <= 0 || p.width > 16384 || p.height > 16384) {
        err = "video: invalid frame size";
        return nullptr;
    }
    if (path.empty()) {
        err = "video: no file name";
        return nullptr;
    }
    // The bound also limits what a sink reserves by rate: the SER sink sets aside 600 stamps per
    // fps, at most 600000.
    p.fps = std::clamp(p.fps, 1, 1000);
    if (p.bitRate <= 0)
        p.bitRate = 10000000;
    if (p.keyInterval <= 0)
        p.keyInterval = 100;
    std::unique_ptr<VideoSink> sink = videoKindOf(path) == VideoKind::Ser ? openSerSink(p, path, &err)
                                                                          : openMp4Sink(p, path, &err);
    if (!sink)
        return nullptr;
    size_t bytes = size_t(bgrStride(p.width)) * size_t(p.height);
    // A 40 MiB frame gives 256 / 40 = 6 slots; a 1 MiB frame is held to 8, and one over 128 MiB
    // still gets 2. A queueDepth given by the caller skips both limits.
    int depth = queueDepth > 0 ? queueDepth : int(std::clamp<size_t>(kQueueBytes / bytes, 2, kMaxDepth));
    return std::unique_ptr<VideoWriter>(new VideoWriter(p, std::move(sink), depth));
}

std::unique_ptr<VideoWriter> VideoWriter::over(const VideoParams& p, std::unique_ptr<VideoSink> sink, int queueDepth)
{
    if (!sink || p.width <= 0 || p.height <= 0)
        return nullptr;
    return std::unique_ptr<VideoWriter>(new VideoWriter(p, std::move(sink), std::max(queueDepth, 1)));
}

VideoWriter::VideoWriter(const VideoParams& p, std::unique_ptr<VideoSink> sink, int depth)
    : params_(p), frameBytes_(size_t(bgrStride(p.width)) * size_t(p.height)), sink_(std::move(sink)), slots_(depth)
{
    // A dropping writer keeps its queue: a live stream must not wait for the disk.
    direct_ = !p.dropWhenFull && sink_->writesCallerFrames();
    if (direct_)
        return;
    for (Slot& s : slots_)
        s.data.resize(sink_->slotBytes(frameBytes_));
    // Started last, since run() uses the sink and the sized slots at once.
    thread_ = std::thread([this] { run(); });
}

VideoWriter::~VideoWriter() { close(); }

bool VideoWriter::write(const uint8_t* frame, int64_t milliseconds, bool* dropped)
{
    if (dropped)
        *dropped = false;
    if (!frame)
        return false;
    std::lock_guard caller(callerMutex_);
    if (direct_) {
        {
            std::lock_guard lock(mutex_);
            if (closing_ || failed_)
                return false;
        }
        // Called without mutex_, so the counters stay readable during a slow write; callerMutex_
        // keeps close() from finishing the sink meanwhile.
        const bool ok = sink_->writeCallerFrame(frame, milliseconds);
        std::lock_guard lock(mutex_);
        if (ok)
            ++written_;
        else if (!failed_) {
            failed_ = true;
            error_ = sink_->error();
        }
        return ok;
    }
    std::unique_lock lock(mutex_);
    const auto full = [this] { return count_ + staging_ >= slots_.size(); };
    if (params_.dropWhenFull && full() && !closing_ && !failed_) {
        ++dropped_;
        if (dropped)
            *dropped = true;
        return false;
    }
    cv_.wait(lock, [&] { return !full() || closing_ || failed_; });
    if (closing_ || failed_)
        return false;
    // The encoder only touches queued slots: the one reserved here is the caller's until counted.
    Slot& s = slots_[(head_ + count_ + staging_) % slots_.size()];
    // With 8 slots, head_ 6 and count_ 3, the frame takes slot 1. run() may free slots during the
    // copy, but it raises head_ as it lowers count_, so the reserved slot stays next in line.
    ++staging_;
    lock.unlock();
    sink_->stage(s.data.data(), frame, frameBytes_);
    s.ms = milliseconds;
    lock.lock();
    --staging_;
    ++count_;
    cv_.notify_all();
    return true;
}

void VideoWriter::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        cv_.wait(lock, [this] { return count_ > 0 || closing_; });
        if (count_ == 0)
            break;  // closing and drained
        Slot& s = slots_[head_];
        lock.unlock();
        // While this thread runs, only it sets failed_, so the read needs no lock. After a failure
        // the remaining slots are emptied unwritten, which lets close() finish draining.
        bool ok = !failed_ && sink_->write(s.data.data(), s.ms);
        lock.lock();
        if (ok) {
            ++written_;
        } else if (!failed_) {
            failed_ = true;
            error_ = sink_->error();
        }
        // The slot is released only now because the sink was reading it unlocked.
        head_ = (head_ + 1) % slots_.size();
        --count_;
        cv_.notify_all();
    }
}

bool VideoWriter::close()
{
    // A caller inside write() finishes first: a frame it was told is queued or written is in
    // the file. (A caller waiting for a queue slot gets one, as the writer's thread runs on.)
    std::lock_guard caller(callerMutex_);
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return !failed_;
        closed_ = true;
        closing_ = true;
    }
    cv_.notify_all();
    // The join must precede finish(), as run() may still be writing queued frames. A direct writer
    // has no thread to join.
    if (thread_.joinable())
        thread_.join();
    // Runs after a failed write too, so the sink can still complete the file with the frames it
    // holds.
    bool ok = sink_->finish();
    std::lock_guard lock(mutex_);
    if (!ok && !failed_) {
        failed_ = true;
        error_ = sink_->error();
    }
    return !failed_;
}

int64_t VideoWriter::framesWritten() const
{
    std::lock_guard lock(mutex_);
    return written_;
}

int64_t VideoWriter::framesDropped() const
{
    std::lock_guard lock(mutex_);
    return dropped_;
}

std::string VideoWriter::error() const
{
    std::lock_guard lock(mutex_);
    return error_;
}

}  // namespace qn
