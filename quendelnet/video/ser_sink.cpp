// SER files: the 178-byte header, the frames top-down without row padding, and a trailer of
// one 64-bit time stamp per frame (100-nanosecond ticks since 0001-01-01 UTC). The frame count
// in the header is written when the file is finished.
#include "quendelnet/video/ser_format.h"
#include "quendelnet/video/video_writer.h"

#include "quendelnet/frame_layout.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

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

class SerSink final : public VideoSink {
public:
    SerSink(const VideoParams& p, std::FILE* f) : p_(p), f_(f)
    {
        row_ = size_t(p.width) * 3;
        packed_.resize(row_ * size_t(p.height));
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
        if (f_)
            std::fclose(f_);
    }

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
        return std::fseek(f_, 0, SEEK_SET) == 0 && std::fwrite(h, 1, sizeof h, f_) == sizeof h;
    }

    bool write(const uint8_t* frame, int64_t ms) override
    {
        if (!f_)
            return fail("ser: file is closed");
        const int stride = bgrStride(p_.width);
        // Bottom-up to top-down, dropping the row padding.
        for (int y = 0; y < p_.height; ++y)
            std::memcpy(packed_.data() + row_ * size_t(y), frame + size_t(stride) * size_t(p_.height - 1 - y), row_);
        if (std::fwrite(packed_.data(), 1, packed_.size(), f_) != packed_.size())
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
        if (!f_)
            return err_.empty();
        bool ok = true;
        for (uint64_t s : stamps_) {
            uint8_t b[8];
            put64(b, s);
            ok = ok && std::fwrite(b, 1, 8, f_) == 8;
        }
        ok = ok && writeHeader(uint32_t(stamps_.size()));
        ok = (std::fclose(f_) == 0) && ok;
        f_ = nullptr;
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
    std::FILE* f_;
    size_t row_ = 0;
    std::vector<uint8_t> packed_;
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
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        *error = "ser: cannot create the file";
        return nullptr;
    }
    std::setvbuf(f, nullptr, _IOFBF, 1 << 20);
    auto sink = std::make_unique<SerSink>(p, f);
    if (!sink->writeHeader(0)) {
        *error = "ser: cannot write the header";
        sink.reset();
        if (!taken)
            std::remove(path.c_str());  // only a file made here
        return nullptr;
    }
    return sink;
}

}  // namespace qn
