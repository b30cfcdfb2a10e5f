// qvgrab's PNG encoder: what libpng decodes from its files is the picture given, upright and red
// first, for noise, flat pictures, odd sizes, grey, and byte frequencies whose plain Huffman
// code would be deeper than deflate allows.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "tools/qvgrab/png_encoder.h"

namespace {

// Decodes a PNG held in memory into 8-bit samples of `channels` (1 grey, 3 red first).
std::vector<uint8_t> Decode(const uint8_t* data, size_t size, int channels, uint32_t& w, uint32_t& h)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) {
        ADD_FAILURE() << image.message;
        return {};
    }
    image.format = channels == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        ADD_FAILURE() << image.message;
        return {};
    }
    w = image.width;
    h = image.height;
    return pixels;
}

struct Picture {
    uint32_t width, height;
    int channels;
    std::vector<uint8_t> samples;  // top row first
};

Picture Make(uint32_t w, uint32_t h, int channels, const std::function<uint8_t(uint32_t, uint32_t, int)>& f)
{
    Picture p{w, h, channels, std::vector<uint8_t>(size_t{w} * h * channels)};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c)
                p.samples[(size_t{y} * w + x) * channels + c] = f(x, y, c);
    return p;
}

TEST(PngEncoder, LibpngDecodesThePictureGiven)
{
    std::mt19937 random(7);
    std::vector<Picture> pictures = {
        Make(720, 540, 3, [&](uint32_t x, uint32_t y, int c) { return uint8_t((x + 2 * y + 50 * c) / 4 + random() % 9); }),
        Make(64, 32, 3, [&](uint32_t, uint32_t, int) { return uint8_t(random()); }),
        Make(33, 7, 1, [&](uint32_t x, uint32_t y, int) { return uint8_t(x * y); }),
        Make(40, 40, 3, [](uint32_t, uint32_t, int) { return uint8_t(128); }),  // one byte value
        Make(1, 1, 1, [](uint32_t, uint32_t, int) { return uint8_t(9); }),
    };
    // Byte frequencies 1, 1, 2, 3, 5, 8, ... (Fibonacci): a plain Huffman code of them is 25
    // bits deep, deflate takes 15 at most. One row, so that the "up" filter keeps the values.
    {
        std::vector<uint8_t> row;
        uint32_t a = 1, b = 1;
        for (int symbol = 0; symbol < 26; ++symbol) {
            row.insert(row.end(), a, uint8_t(symbol * 7));
            const uint32_t next = a + b;
            a = b;
            b = next;
        }
        std::shuffle(row.begin(), row.end(), random);
        pictures.push_back({static_cast<uint32_t>(row.size()), 1, 1, row});
    }
    qvgrab::PngEncoder encoder;  // one encoder for all: its buffers carry over
    for (const Picture& p : pictures) {
        SCOPED_TRACE(std::to_string(p.width) + "x" + std::to_string(p.height) + "x" + std::to_string(p.channels));
        for (bool bgr : {false, true}) {
            if (bgr && p.channels == 1)
                continue;
            // Given bottom-up (as the library delivers), blue first when bgr.
            std::vector<uint8_t> given(p.samples.size());
            const size_t row = size_t{p.width} * p.channels;
            for (uint32_t y = 0; y < p.height; ++y)
                for (size_t i = 0; i < row; ++i) {
                    const size_t c = i % p.channels, x = i / p.channels;
                    const size_t from = bgr ? x * 3 + (2 - c) : i;
                    given[(p.height - 1 - y) * row + i] = p.samples[y * row + from];
                }
            encoder.encode(p.width, p.height, p.channels, bgr,
                           [&](uint32_t y) { return given.data() + (p.height - 1 - y) * row; });
            uint32_t w = 0, h = 0;
            const std::vector<uint8_t> decoded = Decode(encoder.data(), encoder.size(), p.channels, w, h);
            EXPECT_EQ(w, p.width);
            EXPECT_EQ(h, p.height);
            EXPECT_TRUE(decoded == p.samples) << "bgr " << bgr;
        }
    }
}

// The code made from one frame serves the next frames of the same size, whatever their bytes:
// a flat frame's code, then noise, then a flat frame again, nine frames (past a recount).
TEST(PngEncoder, TheCodeOfAnEarlierFrameServesAnyLaterFrame)
{
    std::mt19937 random(3);
    const Picture flat = Make(64, 32, 3, [](uint32_t, uint32_t, int) { return uint8_t(7); });
    const Picture noise = Make(64, 32, 3, [&](uint32_t, uint32_t, int) { return uint8_t(random()); });
    qvgrab::PngEncoder encoder;
    for (int frame = 0; frame < 9; ++frame) {
        SCOPED_TRACE(frame);
        const Picture& p = frame % 2 ? noise : flat;
        encoder.encode(p.width, p.height, 3, false,
                       [&](uint32_t y) { return p.samples.data() + size_t{y} * p.width * 3; });
        uint32_t w = 0, h = 0;
        EXPECT_TRUE(Decode(encoder.data(), encoder.size(), 3, w, h) == p.samples);
    }
}

// Camera-like pictures come out compressed, not stored.
TEST(PngEncoder, CompressesSmoothPictures)
{
    const Picture p = Make(720, 540, 3, [](uint32_t x, uint32_t y, int c) { return uint8_t((x + y + 40 * c) / 8); });
    qvgrab::PngEncoder encoder;
    encoder.encode(p.width, p.height, 3, false,
                   [&](uint32_t y) { return p.samples.data() + size_t{y} * p.width * 3; });
    EXPECT_LT(encoder.size(), p.samples.size() / 4);
}

}  // namespace
