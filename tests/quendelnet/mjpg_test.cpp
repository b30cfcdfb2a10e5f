// The MJPG decoder: pictures encoded here with turbojpeg come back as bottom-up BGR frames of
// the opened size; other sizes and broken data are refused with a clear error.
#include "quendelnet/mjpg/mjpg_decoder.h"
#include "quendelnet/quendelnet.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <memory>
#include <vector>

using qn::MjpgDecoder;

namespace {

// A top-down BGR picture: red upper half, blue lower half, a horizontal green ramp throughout.
std::vector<uint8_t> makePicture(int w, int h)
{
    // Rows are tightly packed here, without the padding that decoded frames have.
    std::vector<uint8_t> p(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* px = &p[(size_t(y) * w + x) * 3];
            const bool upper = y < h / 2;
            px[0] = upper ? 20 : 220;
            // Runs from 0 at the left edge to 255 at the right; for w = 64, x = 32 gives 8160 / 63
            // = 129. The width must be at least 2, or this divides by zero.
            px[1] = uint8_t(x * 255 / (w - 1));
            px[2] = upper ? 220 : 20;
        }
    return p;
}

// The defaults, full colour resolution and high quality, keep the loss small. A failed compression
// is noted with EXPECT because ASSERT cannot be used in a function that returns a value.
std::vector<uint8_t> encode(const std::vector<uint8_t>& picture, int w, int h, int subsamp = TJSAMP_444,
                            int quality = 98)
{
    tjhandle tj = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(0, tjCompress2(tj, picture.data(), w, 0, h, TJPF_BGR, &jpeg, &size, subsamp, quality, 0));
    // Copied so that turbojpeg's own buffer can be freed here and callers hold a plain vector.
    std::vector<uint8_t> out(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(tj);
    return out;
}

// Lets a unique_ptr own the raw pointer from create(). A null from a refused create() never
// reaches it.
struct Deleter {
    void operator()(MjpgDecoder* d) const { delete d; }
};

}  // namespace

TEST(MjpgDecoder, DecodesBottomUpBgrWithPaddedRows)
{
    // 61 x 3 = 183 bytes of pixels in a 184-byte row: the padding byte must stay untouched.
    for (auto [w, h, subsamp] : {std::tuple {64, 48, TJSAMP_444}, std::tuple {61, 37, TJSAMP_444},
                                 std::tuple {320, 240, TJSAMP_422}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        const auto picture = makePicture(w, h);
        const auto jpeg = encode(picture, w, h, subsamp);
        std::unique_ptr<MjpgDecoder, Deleter> dec(MjpgDecoder::create(w, h));
        ASSERT_TRUE(dec);
        const int stride = qn::bgrStride(w);
        // 0xCD marks untouched bytes, so a write into the padding shows up below.
        std::vector<uint8_t> out(size_t(stride) * h, 0xCD);
        ASSERT_EQ(stride * h, dec->decode(jpeg.data(), jpeg.size(), out.data())) << dec->lastError();
        long worst = 0;
        for (int y = 0; y < h; ++y) {
            // Picture row 0 is the last row in memory: with h = 37 it starts 36 strides into the
            // buffer.
            const uint8_t* row = out.data() + size_t(stride) * (h - 1 - y);  // picture row y
            // Tracks the largest difference of any single colour byte, as an average would hide
            // one misplaced row.
            for (int x = 0; x < w * 3; ++x)
                worst = std::max(worst, std::labs(long(row[x]) - long(picture[size_t(y) * w * 3 + x])));
            for (int pad = w * 3; pad < stride; ++pad)
                ASSERT_EQ(0xCD, row[pad]) << "padding written in row " << y;
        }
        // Away from the colour edge the picture is close to the original.
        const uint8_t* bottomRow = out.data();  // memory row 0 = picture bottom (blue)
        // The lower half was drawn with blue 220 and red 20, so these limits allow a loss of about
        // 40. Swapped channels or a top-down frame would fail them.
        EXPECT_GT(bottomRow[0], 180);
        EXPECT_LT(bottomRow[2], 60);
        const uint8_t* topRow = out.data() + size_t(stride) * (h - 1);
        EXPECT_LT(topRow[0], 60);
        EXPECT_GT(topRow[2], 180);
        EXPECT_LT(worst, 96) << "decoded picture differs too much";
    }
}

TEST(MjpgDecoder, RefusesAPictureOfAnotherSize)
{
    const auto jpeg = encode(makePicture(64, 48), 64, 48);
    // One row short, one column short, and twice the size. At 63 wide the stride is still 192, the
    // same as for 64, so comparing buffer sizes would not catch that case.
    for (auto [w, h] : {std::pair {64, 47}, std::pair {63, 48}, std::pair {128, 96}}) {
        std::unique_ptr<MjpgDecoder, Deleter> dec(MjpgDecoder::create(w, h));
        // The 64 extra bytes let the comparison also catch a write just past the frame.
        std::vector<uint8_t> out(size_t(qn::bgrStride(w)) * h + 64, 0x11);
        const auto before = out;
        EXPECT_EQ(KORVNET_E_SIZE, dec->decode(jpeg.data(), jpeg.size(), out.data()));
        EXPECT_STRNE("", dec->lastError());
        EXPECT_EQ(before, out) << "a refused frame must leave the buffer alone";
    }
}

TEST(MjpgDecoder, CorruptOrTruncatedDataIsAClearError)
{
    const int w = 64, h = 48;
    const auto good = encode(makePicture(w, h), w, h);
    std::unique_ptr<MjpgDecoder, Deleter> dec(MjpgDecoder::create(w, h));
    std::vector<uint8_t> out(size_t(qn::bgrStride(w)) * h);

    std::vector<uint8_t> noise(2000);
    // A fixed formula, so each run sees the same bytes. The first is 13, not the 0xFF that opens a
    // JPEG.
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = uint8_t(i * 7919 + 13);
    EXPECT_EQ(KORVNET_E_CORRUPT, dec->decode(noise.data(), noise.size(), out.data()));

    std::vector<uint8_t> truncated(good.begin(), good.begin() + long(good.size() / 2));
    EXPECT_EQ(KORVNET_E_CORRUPT, dec->decode(truncated.data(), truncated.size(), out.data()));

    // A header whose frame marker is destroyed.
    std::vector<uint8_t> badHeader = good;
    // Starts after the two-byte start marker and looks for FF C0, the baseline frame header.
    // Changing its code leaves the decoder without a picture size.
    for (size_t i = 2; i + 1 < badHeader.size(); ++i)
        if (badHeader[i] == 0xFF && badHeader[i + 1] == 0xC0) {
            badHeader[i + 1] = 0x01;
            break;
        }
    EXPECT_EQ(KORVNET_E_CORRUPT, dec->decode(badHeader.data(), badHeader.size(), out.data()));
    EXPECT_STRNE("", dec->lastError());

    EXPECT_EQ(KORVNET_E_ARG, dec->decode(nullptr, 100, out.data()));
    // Two bytes hold no more than the start marker; such a length counts as a bad argument, not as
    // corrupt data.
    EXPECT_EQ(KORVNET_E_ARG, dec->decode(good.data(), 2, out.data()));

    // The decoder is still good after the failures, and padding after the end marker is fine.
    std::vector<uint8_t> padded = good;
    padded.insert(padded.end(), 100, 0);
    EXPECT_EQ(qn::bgrStride(w) * h, dec->decode(padded.data(), padded.size(), out.data()));
    // A successful decode clears the text left by the failures before it.
    EXPECT_STREQ("", dec->lastError());
}

TEST(MjpgDecoder, TakesPicturesWithoutHuffmanTables)
{
    // Many MJPG cameras leave out the Huffman tables and rely on the standard ones.
    const int w = 64, h = 48;
    const auto jpeg = encode(makePicture(w, h), w, h, TJSAMP_422, 90);
    // Keeps the start marker, which has no length field; the walk over the segments begins behind
    // it.
    std::vector<uint8_t> stripped(jpeg.begin(), jpeg.begin() + 2);
    size_t i = 2;
    // Stops at FF DA, the start of scan, because the compressed data after it is not divided into
    // segments with lengths. The i + 4 bound keeps the marker and length reads inside the data.
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA) {
        // Big-endian, and it counts its own two bytes but not the marker: 00 11 means 17, so the
        // next segment is 19 bytes on.
        const size_t len = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        // FF C4 segments define Huffman tables; all others are copied whole.
        if (jpeg[i + 1] != 0xC4)
            stripped.insert(stripped.end(), jpeg.begin() + long(i), jpeg.begin() + long(i + 2 + len));
        i += 2 + len;
    }
    stripped.insert(stripped.end(), jpeg.begin() + long(i), jpeg.end());
    ASSERT_LT(stripped.size(), jpeg.size()) << "the tables were removed";

    std::unique_ptr<MjpgDecoder, Deleter> dec(MjpgDecoder::create(w, h));
    const size_t bytes = size_t(qn::bgrStride(w)) * h;
    std::vector<uint8_t> a(bytes), b(bytes);
    ASSERT_EQ(int(bytes), dec->decode(jpeg.data(), jpeg.size(), a.data()));
    ASSERT_EQ(int(bytes), dec->decode(stripped.data(), stripped.size(), b.data())) << dec->lastError();
    // Exact equality holds because the encoder used the standard tables here, the same ones the
    // decoder must supply. With optimized tables the stripped picture could not match.
    EXPECT_EQ(a, b);
}

TEST(MjpgDecoder, CreateRefusesBadSizes)
{
    EXPECT_EQ(nullptr, MjpgDecoder::create(0, 10));
    EXPECT_EQ(nullptr, MjpgDecoder::create(10, -1));
    // JPEG stores width and height in 16 bits, so no picture could be 70000 wide.
    EXPECT_EQ(nullptr, MjpgDecoder::create(70000, 10));
}
