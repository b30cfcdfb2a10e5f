// A fast PNG encoder for camera frames: every row takes the "up" filter and the whole picture is
// one deflate block of Huffman codes made for it (no string matching). Camera pictures carry
// sensor noise, for which matching finds little: the files come out about as small as zlib's
// fastest level gives, in a fraction of its time, so a few threads keep up with a fast camera.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvgrab {

class PngEncoder {
public:
    // Encodes a picture of `width` x `height` 8-bit pixels with `channels` samples each (1 grey,
    // 3 colour) into a whole PNG file, which stays valid until the next call (data(), size()).
    // row(y) gives picture row y, top row first; with `bgr` the colour samples come blue first
    // and are written red first. The encoder's buffers keep their room from frame to frame.
    template <typename RowFn>
    void encode(uint32_t width, uint32_t height, int channels, bool bgr, RowFn&& row)
    {
        begin(width, height, channels);
        for (uint32_t y = 0; y < height; ++y)
            filterRow(row(y), bgr && channels == 3);
        finish();
    }
    const uint8_t* data() const { return out_.data(); }
    size_t size() const { return size_; }

private:
    void begin(uint32_t width, uint32_t height, int channels);
    void filterRow(const uint8_t* row, bool swap);
    void finish();

    uint32_t width_ = 0, height_ = 0;
    int channels_ = 3;
    size_t rowBytes_ = 0;
    std::vector<uint8_t> filtered_;   // the filtered rows, each led by its filter byte
    size_t filled_ = 0;
    std::vector<uint8_t> rows_[2];    // this row and the row above, red first
    int current_ = 0;
    uint32_t counts_[4][256] = {};    // byte counts of the filtered rows, four interleaved
    uint32_t histogram_[257] = {};
    std::vector<uint8_t> out_;
    size_t size_ = 0;
};

}  // namespace qvgrab
