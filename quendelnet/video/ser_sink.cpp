// SER files: the 178-byte header, the frames top-down without row padding, and a trailer of
// one 64-bit time stamp per frame (100-nanosecond ticks since 0001-01-01 UTC). The frame count
// in the header is written when the file is finished. The copy into the writer's queue puts the
// rows top-down without padding, so a frame goes to the file with one write from its queue slot.
#include "quendelnet/video/ser_format.h"
#include "quendelnet/video/video_writer.h"

#include "quendelnet/frame_layout.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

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

// Writes all of the pieces, resuming after short writes and interrupted calls.
bool writeAll(int fd, iovec* iov, size_t count)
{
    while (count > 0) {
        const ssize_t n = ::writev(fd, iov, int(std::min<size_t>(count, IOV_MAX)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        size_t done = size_t(n);
        while (count > 0 && done >= iov->iov_len) {
            done -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<uint8_t*>(iov->iov_base) + done;
            iov->iov_len -= done;
        }
    }
    return true;
}

class SerSink final : public VideoSink {
public:
    SerSink(const VideoParams& p, int fd) : p_(p), fd_(fd)
    {
        row_ = size_t(p.width) * 3;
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
        put32(h + 38, frames);              // FrameCount
        std::memcpy(h + 82, "quendelnet", 10);  // Instrument
        put64(h + 162, startLocal_);        // DateTime
        put64(h + 170, startUtc_);          // DateTime_UTC
        return ::pwrite(fd_, h, sizeof h, 0) == ssize_t(sizeof h);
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
        iovec whole{const_cast<uint8_t*>(frame), row_ * size_t(p_.height)};
        if (!writeAll(fd_, &whole, 1))
            return fail("ser: cannot write a frame (disk full?)");
        if (stamps_.empty())
            firstMs_ = lastMs_ = ms;
        ms = std::max(ms, lastMs_);  // time never runs backwards in the trailer
        lastMs_ = ms;
        stamps_.push_back(startUtc_ + uint64_t((ms - firstMs_) * 10000));
        return true;
    }

    bool finish() override
    {
        if (fd_ < 0)
            return err_.empty();
        std::vector<uint8_t> trailer(stamps_.size() * 8);
        for (size_t i = 0; i < stamps_.size(); ++i)
            put64(trailer.data() + 8 * i, stamps_[i]);
        iovec piece{trailer.data(), trailer.size()};
        bool ok = trailer.empty() || writeAll(fd_, &piece, 1);
        ok = writeHeader(uint32_t(stamps_.size())) && ok;
        ok = (::close(fd_) == 0) && ok;
        fd_ = -1;
        if (!ok)
            return fail("ser: cannot finish the file");
        return err_.empty();
    }

    const std::string& error() const override { return err_; }

private:
    bool fail(const char* text)
    {
        if (err_.empty())
            err_ = text;
        return false;
    }

    VideoParams p_;
    int fd_;
    size_t row_ = 0;
    std::vector<uint64_t> stamps_;
    int64_t firstMs_ = 0;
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
    auto sink = std::make_unique<SerSink>(p, fd);
    if (!sink->writeHeader(0) || ::lseek(fd, kSerHeaderSize, SEEK_SET) != off_t(kSerHeaderSize)) {
        *error = "ser: cannot write the header";
        sink.reset();
        if (!taken)
            std::remove(path.c_str());  // only a file made here
        return nullptr;
    }
    return sink;
}

}  // namespace qn
