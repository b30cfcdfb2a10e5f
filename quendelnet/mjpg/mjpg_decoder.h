// MJPG decoder: one JPEG picture of a fixed size into a bottom-up BGR frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quendelnet/frame_layout.h"

namespace qn {

class MjpgDecoder {
public:
    // Null when the size is not positive or the decompressor cannot be created.
    static MjpgDecoder* create(int width, int height);
    ~MjpgDecoder();
    MjpgDecoder(const MjpgDecoder&) = delete;
    MjpgDecoder& operator=(const MjpgDecoder&) = delete;

    // Decodes data into out (stride * height bytes, bottom-up BGR). Returns the bytes written
    // or a negative KORVNET_E_ code: KORVNET_E_SIZE when the picture's size differs from the
    // opened size, KORVNET_E_CORRUPT when the data is not a whole, valid JPEG picture.
    int decode(const void* data, size_t length, void* out);

    int width() const { return width_; }
    int height() const { return height_; }
    // The text of the last failure (empty after a success).
    const char* lastError() const { return error_; }

private:
    MjpgDecoder(void* tj, int width, int height);
    void setError(const char* text);
    void reset();

    void* tj_;
    int width_;
    int height_;
    char error_[160] = {};
};

}  // namespace qn
