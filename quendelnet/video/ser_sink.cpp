// SER files: the 178-byte header, the frames top-down without row padding, and a trailer of
// one 64-bit time stamp per frame (100-nanosecond ticks since 0001-01-01 UTC). The frame count
// in the header follows the frames written at least once a second and is final when the file is
// finished, so a recording cut off by a crash still counts the frames it holds. A caller's frame
// goes to the file in one gathered write of its rows, bottom row first: the kernel's copy into
// the file is the one copy the frame needs and also puts the rows in order (a frame not in the
// cache is prefetched first, see writeCallerFrame). (A dropping writer
// queues frames instead: the copy into its queue puts the rows top-down without padding, and
// the frame goes to the file with one write from its queue slot.)
// A frame that cannot be written (a full disk) ends the recording: the file is cut back to the
// whole frames and its header counts them.
#include "quendelnet/video/ser_format.h"
#include "quendelnet/video/ser_sink.h"
#include "quendelnet/video/video_writer.h"

#include "quendelnet/frame_layout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <climits>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace qn {

namespace {

void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

void put64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// Writes all of data at offset; false on any failure.
bool writeAll(int fd, const uint8_t* data, size_t size, off_t offset)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
        offset += n;
    }
    return true;
}

// A caller's frame is asked for ahead of its write in parts of at most this many bytes, so what
// is asked for is still in the cache when the kernel copies it.
constexpr size_t kPrefetchBytes = size_t(8) << 20;
constexpr size_t kLine = 64;

#if defined(__x86_64__) || defined(__i386__)
// Whether a frame is in the cache: the time of a chain of kSerProbeLoads dependent loads (each
// line's address waits on the line before), less the time of the same chain again at once, when
// every line is in the nearest cache. A line from memory costs some hundred cycles over that, one
// from the caches a few to some tens; the threshold (see SerCacheProbe's constructor) comes from
// lines flushed to memory.
constexpr int kSerProbeLoads = 8;

uint64_t serProbeChainTicks(const uint8_t* const* lines)
{
    uint64_t zero = 0;
    _mm_lfence();
    const uint64_t start = __rdtsc();
    _mm_lfence();
    for (int i = 0; i < kSerProbeLoads; ++i) {
        uint64_t v = lines[i][zero];
        asm volatile("" : "+r"(v));  // the compiler cannot know the byte's high bits are 0
        zero = v >> 8;
    }
    asm volatile("" ::"r"(zero));
    _mm_lfence();
    return __rdtsc() - start + zero;
}

// What the first chain over the lines costs over the second, in time-stamp ticks.
uint64_t serProbeExcessTicks(const uint8_t* const* lines)
{
    const uint64_t first = serProbeChainTicks(lines);
    const uint64_t again = serProbeChainTicks(lines);
    return first > again ? first - again : 0;
}

#endif

}  // namespace

// The threshold: three quarters of the median of nine chains over lines flushed to memory, each
// over the same chain cached, the lines spread as a frame's (64 KB apart in half a megabyte).
// A frame's lines from memory cost more than lines flushed just after they were touched (the
// frame's pages' table entries are not at hand either): in the benchmark 1.7 to 5 times the
// threshold (most 2.5 to 4.7), a frame just made a third to a half of it.
SerCacheProbe::SerCacheProbe()
{
#if defined(__x86_64__) || defined(__i386__)
    constexpr size_t kApart = size_t(64) << 10;
    std::vector<uint8_t> buffer(size_t(kSerProbeLoads) * kApart, 1);
    const uint8_t* lines[kSerProbeLoads];
    for (int i = 0; i < kSerProbeLoads; ++i)  // at different lines of their pages
        lines[i] = buffer.data() + size_t(i) * (kApart + 3 * kLine);
    std::array<uint64_t, 9> excess {};
    for (uint64_t& e : excess) {
        for (const uint8_t* l : lines)
            _mm_clflush(l);
        _mm_mfence();
        e = serProbeExcessTicks(lines);
    }
    std::sort(excess.begin(), excess.end());
    threshold_ = excess[excess.size() / 2] * 3 / 4;
#endif
}

bool SerCacheProbe::inCache(const uint8_t* frame, size_t stride, size_t rows) const
{
#if defined(__x86_64__) || defined(__i386__)
    if (rows == 0)
        return true;
    if (stride * rows < kSerProbeMinBytes)
        return false;
    const uint8_t* lines[kSerProbeLoads];
    for (int i = 0; i < kSerProbeLoads; ++i)
        lines[i] = frame + stride * (rows - 1 - size_t(i) * rows / kSerProbeLoads);
    return serProbeExcessTicks(lines) <= threshold_;
#else
    (void)frame, (void)stride, (void)rows;
    return false;
#endif
}

namespace {

class SerSink final : public VideoSink {
public:
    SerSink(const VideoParams& p, int fd) : p_(p), fd_(fd)
    {
        row_ = size_t(p.width) * 3;
        frameBytes_ = row_ * size_t(p.height);
        rows_.resize(size_t(p.height));
        // Room for ten minutes at the nominal rate; longer files grow the list now and then.
        stamps_.reserve(size_t(p.fps) * 600);
        const int64_t unixMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        startUtc_ = serTicksFromUnixMs(unixMs);
        std::time_t t = std::time_t(unixMs / 1000);
        std::tm local {};
        localtime_r(&t, &local);
        startLocal_ = startUtc_ + uint64_t(int64_t(local.tm_gmtoff) * 10000000);
    }

    ~SerSink() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    // The header at the start of the file; the frames follow it.
    bool writeHeader(uint32_t frames)
    {
        uint8_t h[kSerHeaderSize] = {};
        std::memcpy(h, kSerFileId, 14);
        put32(h + 14, 0);                   // LuID
        put32(h + 18, kSerColorBgr);        // ColorID
        put32(h + 22, 0);                   // LittleEndian (unused at 8 bits)
        put32(h + 26, uint32_t(p_.width));  // ImageWidth
        put32(h + 30, uint32_t(p_.height)); // ImageHeight
        put32(h + 34, 8);                   // PixelDepthPerPlane
        put32(h + kSerFrameCountOffset, frames);  // FrameCount
        std::memcpy(h + 82, "quendelnet", 10);  // Instrument
        put64(h + 162, startLocal_);        // DateTime
        put64(h + 170, startUtc_);          // DateTime_UTC
        return writeAll(fd_, h, sizeof h, 0);
    }

    // Bottom-up to top-down, without the row padding: the file's frame layout, at the slot's start.
    void stage(uint8_t* slot, const uint8_t* frame, size_t bytes) const override
    {
        const size_t stride = size_t(bgrStride(p_.width));
        if (bytes < stride * size_t(p_.height))
            return;
        for (int y = 0; y < p_.height; ++y)
            std::memcpy(slot + row_ * size_t(y), frame + stride * size_t(p_.height - 1 - y), row_);
    }

    bool write(const uint8_t* frame, int64_t ms) override
    {
        if (fd_ < 0)
            return fail("ser: file is closed");
        if (!err_.empty())
            return false;
        if (!writeAll(fd_, frame, frameBytes_, nextFrameAt()))
            return fail("ser: cannot write a frame (disk full?)");
        return written(ms);
    }

    bool writesCallerFrames() const override { return true; }

    // The rows of the bottom-up padded frame, last first, in one gathered write (split where
    // the system's limit on pieces asks for it, or for a frame larger than kPrefetchBytes). One
    // call a frame: smaller writes cost the file system more than they could save.
    //
    // The kernel's copy reads the rows backwards, each a short stream the hardware's
    // prefetching finds anew, and waits on memory at the start of every row when the frame is
    // not in the cache. There a sweep of prefetches over the frame, from its end down (one
    // stream the hardware follows), before the write makes the copy read the cache instead:
    // up to a sixth less in all on a quiet machine, little when memory is busy. A frame just
    // made is in the cache already, and there the sweep only adds its instructions (about 5 %).
    // So the writer first asks whether the frame is in the cache (SerCacheProbe: eight loads
    // timed, about a microsecond at most) and sweeps only a frame that is not. The file's bytes
    // are the same either way.
    bool writeCallerFrame(const uint8_t* frame, int64_t ms) override
    {
        if (fd_ < 0)
            return fail("ser: file is closed");
        if (!err_.empty())
            return false;
        const size_t stride = size_t(bgrStride(p_.width));
        const size_t h = rows_.size();
        const bool sweep = !probe_.inCache(frame, stride, h);
        const size_t parts = std::max<size_t>(1, (stride * h + kPrefetchBytes - 1) / kPrefetchBytes);
        const size_t rowsPerPart = (h + parts - 1) / parts;
        off_t at = nextFrameAt();
        for (size_t y0 = 0; y0 < h; y0 += rowsPerPart) {
            // File rows y0.. are the frame's rows h - 1 - y0 down to h - y0 - count.
            const size_t count = std::min(rowsPerPart, h - y0);
            if (sweep) {
                const uint8_t* low = frame + stride * (h - y0 - count);
                for (size_t off = stride * count; off > kLine;) {
                    off -= kLine;
                    __builtin_prefetch(low + off);
                }
                __builtin_prefetch(low);
            }
            for (size_t k = 0; k < count; ++k)
                rows_[k] = iovec {const_cast<uint8_t*>(frame + stride * (h - 1 - y0 - k)), row_};
            if (!writeRows(rows_.data(), count, at))
                return fail("ser: cannot write a frame (disk full?)");
            at += off_t(row_ * count);
        }
        return written(ms);
    }

    // The pieces in order at offset, in as few gathered writes as the system allows.
    bool writeRows(iovec* v, size_t left, off_t at)
    {
        while (left > 0) {
            const ssize_t n = ::pwritev(fd_, v, int(std::min<size_t>(left, IOV_MAX)), at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            at += n;
            // Past the rows written whole, into a row written in part.
            for (size_t done = size_t(n); done > 0;) {
                const size_t take = std::min(done, v->iov_len);
                v->iov_base = static_cast<uint8_t*>(v->iov_base) + take;
                v->iov_len -= take;
                done -= take;
                if (v->iov_len == 0) {
                    ++v;
                    --left;
                }
            }
        }
        return true;
    }

    // The stamp of a frame now in the file, and the count in the header once a second.
    bool written(int64_t ms)
    {
        if (stamps_.empty())
            firstMs_ = lastMs_ = ms;
        ms = std::max(ms, lastMs_);  // time never runs backwards in the trailer
        lastMs_ = ms;
        stamps_.push_back(startUtc_ + uint64_t((ms - firstMs_) * 10000));
        const auto now = std::chrono::steady_clock::now();
        if (now - countWritten_ >= std::chrono::seconds(1) || stamps_.size() == 1) {
            // The count only ever names frames already in the file.
            uint8_t count[4];
            put32(count, uint32_t(stamps_.size()));
            if (!writeAll(fd_, count, sizeof count, kSerFrameCountOffset))
                return fail("ser: cannot write the frame count (disk full?)");
            countWritten_ = now;
        }
        return true;
    }

    bool finish() override
    {
        if (fd_ < 0)
            return err_.empty();
        // The whole frames stay (a failed frame may have left part of itself behind), then the
        // trailer where there is room for it, then the header with their count.
        const off_t frames = off_t(kSerHeaderSize) + off_t(frameBytes_) * off_t(stamps_.size());
        bool ok = err_.empty() || ::ftruncate(fd_, frames) == 0;
        std::vector<uint8_t> trailer(stamps_.size() * 8);
        for (size_t i = 0; i < stamps_.size(); ++i)
            put64(&trailer[i * 8], stamps_[i]);
        if (!writeAll(fd_, trailer.data(), trailer.size(), frames)) {
            ok = false;
            (void)::ftruncate(fd_, frames);  // no partial trailer: readers take the frames alone
        }
        ok = writeHeader(uint32_t(stamps_.size())) && ok;
        ok = ::close(fd_) == 0 && ok;
        fd_ = -1;
        if (!ok)
            return fail("ser: cannot finish the file");
        return err_.empty();
    }

    const std::string& error() const override { return err_; }

private:
    off_t nextFrameAt() const { return off_t(kSerHeaderSize) + off_t(frameBytes_) * off_t(stamps_.size()); }

    bool fail(const char* text)
    {
        if (err_.empty())
            err_ = text;
        return false;
    }

    VideoParams p_;
    int fd_;
    size_t row_ = 0;
    size_t frameBytes_ = 0;  // a frame in the file: rows top-down, no padding
    std::vector<iovec> rows_;  // the pieces of a caller's frame, one a row
    std::vector<uint64_t> stamps_;
    SerCacheProbe probe_;
    int64_t firstMs_ = 0;
    std::chrono::steady_clock::time_point countWritten_ {};
    int64_t lastMs_ = 0;
    uint64_t startUtc_ = 0;
    uint64_t startLocal_ = 0;
    std::string err_;
};

}  // namespace

uint64_t serTicksFromUnixMs(int64_t unixMs) { return kSerUnixEpochTicks + uint64_t(unixMs) * 10000u; }

std::unique_ptr<VideoSink> openSerSink(const VideoParams& p, const std::string& path, std::string* error)
{
    const bool taken = videoPathTaken(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = "ser: cannot create the file";
        return nullptr;
    }
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    auto sink = std::make_unique<SerSink>(p, fd);
    if (!sink->writeHeader(0)) {
        *error = "ser: cannot write the header";
        sink.reset();
        if (!taken && regular)  // only a file made here, never a device the path names
            std::remove(path.c_str());
        return nullptr;
    }
    return sink;
}

}  // namespace qn
