#include "quendelnet/mjpg/mjpg_decoder.h"

#include "quendelnet/quendelnet.h"

#include <turbojpeg.h>

#include <cstring>

namespace qn {

namespace {

// A picture cut short in transfer lacks its end-of-image marker; cameras may pad a frame
// after the marker, so look for it near the end rather than in the last two bytes only.
constexpr size_t kEoiSearch = 4096;

bool hasEndOfImage(const uint8_t* p, size_t n)
{
    size_t from = n > kEoiSearch ? n - kEoiSearch : 0;
    for (size_t i = n; i >= from + 2; --i)
        if (p[i - 2] == 0xFF && p[i - 1] == 0xD9)
            return true;
    return false;
}

}  // namespace

MjpgDecoder* MjpgDecoder::create(int width, int height)
{
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535)
        return nullptr;
    tjhandle tj = tjInitDecompress();
    if (!tj)
        return nullptr;
    return new MjpgDecoder(tj, width, height);
}

MjpgDecoder::MjpgDecoder(void* tj, int width, int height) : tj_(tj), width_(width), height_(height) {}

MjpgDecoder::~MjpgDecoder() { tjDestroy(static_cast<tjhandle>(tj_)); }

// A decompressor that failed part-way may keep that state: start the next picture afresh.
void MjpgDecoder::reset()
{
    if (tjhandle fresh = tjInitDecompress()) {
        tjDestroy(static_cast<tjhandle>(tj_));
        tj_ = fresh;
    }
}

void MjpgDecoder::setError(const char* text)
{
    std::strncpy(error_, text, sizeof(error_) - 1);
    error_[sizeof(error_) - 1] = 0;
}

int MjpgDecoder::decode(const void* data, size_t length, void* out)
{
    if (!data || !out || length < 4) {
        setError("decode: no data");
        return KORVNET_E_ARG;
    }
    auto* p = static_cast<const uint8_t*>(data);
    if (p[0] != 0xFF || p[1] != 0xD8) {
        setError("decode: not a JPEG picture (no start-of-image marker)");
        return KORVNET_E_CORRUPT;
    }
    if (!hasEndOfImage(p, length)) {
        setError("decode: picture is truncated (no end-of-image marker)");
        return KORVNET_E_CORRUPT;
    }
    auto tj = static_cast<tjhandle>(tj_);
    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(tj, p, static_cast<unsigned long>(length), &w, &h, &subsamp, &colorspace) != 0) {
        reset();
        setError("decode: unreadable JPEG header");
        return KORVNET_E_CORRUPT;
    }
    if (w != width_ || h != height_) {
        setError("decode: picture size differs from the opened size");
        return KORVNET_E_SIZE;
    }
    const int stride = bgrStride(width_);
    if (tjDecompress2(tj, p, static_cast<unsigned long>(length), static_cast<unsigned char*>(out), width_,
                      stride, height_, TJPF_BGR, TJFLAG_BOTTOMUP) != 0) {
        // Warnings (such as stray bytes before a marker) still leave a whole picture.
        if (tjGetErrorCode(tj) == TJERR_FATAL) {
            reset();
            setError("decode: corrupt JPEG data");
            return KORVNET_E_CORRUPT;
        }
    }
    error_[0] = 0;
    return stride * height_;
}

}  // namespace qn
