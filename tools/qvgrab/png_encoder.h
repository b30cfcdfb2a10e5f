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
    // row(y) gives picture row y, top row first (each row must stay valid until encode()
    // returns); with `bgr` the colour samples come blue first and are written red first. The
    // encoder's buffers keep their room from frame to frame.
    //
    // The Huffman code is made from the counted bytes of a frame and serves the frames after it
    // (a camera's frames are alike) in a single pass over each row; every eighth frame, or one of
    // another size, is counted again. Every byte value has a code, so any frame can be written
    // with any code.
    template <typename RowFn>
    void encode(uint32_t width, uint32_t height, int channels, bool bgr, RowFn&& row)
    {
        const bool swap = bgr && channels == 3;
        if (begin(width, height, channels)) {
            for (uint32_t y = 0; y < height; ++y)
                emitRow(row(y), swap);
        } else {
            for (uint32_t y = 0; y < height; ++y)
                countRow(row(y), swap);
            emitCounted();
        }
        finish();
    }
    const uint8_t* data() const { return out_.data(); }
    size_t size() const { return size_; }

private:
    // Sets up a frame; true when the code of earlier frames serves it.
    bool begin(uint32_t width, uint32_t height, int channels);
    // Writes the row's filter byte and its "up" differences, red first, to `f`. The row above
    // is the one given before (the caller's rows stay valid through encode()).
    void filter(const uint8_t* row, bool swap, uint8_t* f);
    void countRow(const uint8_t* row, bool swap);
    void emitCounted();
    void emitRow(const uint8_t* row, bool swap);
    void startStream();
    void emitBytes(const uint8_t* f, size_t n);
    void put(uint32_t bits, int count);
    void finish();

    static constexpr unsigned kRecount = 8;

    uint32_t width_ = 0, height_ = 0;
    int channels_ = 3;
    size_t rowBytes_ = 0;
    std::vector<uint8_t> filtered_;   // the filtered rows of a counted frame
    size_t filled_ = 0;
    std::vector<uint8_t> rowFiltered_;  // one filtered row of a frame written in one pass
    std::vector<uint8_t> zeros_;      // the row above the first
    const uint8_t* above_ = nullptr;  // the row given before this one
    uint32_t counts_[4][256] = {};    // byte counts of the filtered rows, four interleaved

    // The code: lengths and bit-reversed codes of the 256 byte values and the block's end,
    // and both packed for the byte values (length << 16 | code).
    uint8_t lengths_[257] = {};
    uint16_t codes_[257] = {};
    uint32_t table_[256] = {};
    bool haveCode_ = false;
    unsigned sinceCount_ = 0;
    uint32_t codeWidth_ = 0, codeHeight_ = 0;
    int codeChannels_ = 0;

    std::vector<uint8_t> out_;
    size_t size_ = 0;
    uint8_t* idat_ = nullptr;   // the IDAT chunk's length field
    uint8_t* z_ = nullptr;      // the zlib stream
    uint8_t* bitOut_ = nullptr;
    uint64_t acc_ = 0;
    int used_ = 0;
    uint32_t adler_ = 1;
};

}  // namespace qvgrab
