// The TIFF structure reader on byte-built files of both byte orders, and on broken ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "imagepro/files/tiffreader.h"
#include "tests/imagefiles/tiff_fixture.h"

using namespace imagepro;
namespace fs = std::filesystem;

namespace {

// The directory is created on each call, which does nothing if it exists already. QV_TEST_TMP is
// used exactly as given, and only the fallback adds a subfolder of its own.
fs::path tmpDir()
{
    const char* t = std::getenv("QV_TEST_TMP");
    fs::path p = t ? fs::path(t) : fs::temp_directory_path() / "qv_tiff_test";
    fs::create_directories(p);
    return p;
}

std::string writeFile(const std::string& name, const std::vector<uint8_t>& bytes)
{
    const fs::path p = tmpDir() / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the reader opens the path. Binary mode keeps bytes of value 10 from being expanded on
    // Windows.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    return p.string();
}

// Ties the reader's close call to unique_ptr. The deleter is not run for a null pointer, so a
// refused open needs no cleanup.
struct Closer {
    void operator()(TiffReadState* s) const { tiffReaderClose(s); }
};
using Reader = std::unique_ptr<TiffReadState, Closer>;

// A null result becomes an empty Reader, which tests as false. The header checks rely on this.
Reader open(const std::string& path) { return Reader(tiffReaderOpen(path.c_str())); }

// An RGB frame with two strips of 100 and 50 bytes (values 1.. and 200..), and a description.
TiffBuilder twoStripFile(bool big)
{
    TiffBuilder b(big);
    std::vector<uint8_t> s1(100), s2(50);
    for (size_t i = 0; i < s1.size(); ++i)
        s1[i] = uint8_t(1 + i);
    for (size_t i = 0; i < s2.size(); ++i)
        s2[i] = uint8_t(200 + i);
    // The strips go in before the directory because its entries need their offsets: 8 (right after
    // the header) and 108, which puts the directory at 158.
    const uint32_t o1 = b.addData(s1);
    const uint32_t o2 = b.addData(s2);
    // The width is type 4 because 70000 does not fit in 16 bits. The two byte counts fill the
    // 4-byte value field exactly and stay inline, while the three sample sizes, the text, the two
    // strip offsets and the rational are stored after the directory, so both ways of fetching
    // values are exercised.
    b.addIfd({{256, 4, 1, {70000}},
              {257, 3, 1, {20}},
              {258, 3, 3, {8, 8, 8}},
              {259, 3, 1, {7}},
              {270, 2, 6, {'h', 'e', 'l', 'l', 'o', 0}},
              {273, 4, 2, {o1, o2}},
              {277, 3, 1, {3}},
              {278, 4, 1, {10}},
              {279, 3, 2, {100, 50}},
              {282, 5, 1, {300, 2}},
              {284, 3, 1, {1}}});
    return b;
}

}  // namespace

TEST(TiffReader, BothByteOrdersReadTheSameFrame)
{
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        TiffBuilder b = twoStripFile(big);
        const std::string path = writeFile(big ? "mm.tif" : "ii.tif", b.bytes);
        Reader r = open(path);
        ASSERT_TRUE(r);
        EXPECT_FALSE(tiffReaderFailed(r.get()));
        // 1 stands for MM and 2 for II.
        EXPECT_EQ(r->fileByteOrder, big ? 1 : 2);
        EXPECT_EQ(tiffReaderCountFrames(r.get()), 1u);
        const TiffFrame& f = r->frame;
        EXPECT_EQ(f.width, 70000u);
        EXPECT_EQ(f.height, 20u);
        EXPECT_EQ(f.bitsPerSample, 8u);
        EXPECT_EQ(f.compression, 7);
        EXPECT_EQ(f.samplesPerPixel, 3);
        EXPECT_EQ(f.rowsPerStrip, 10u);
        EXPECT_EQ(f.description, "hello");
        // The rational is stored as 300 over 2, so a reader that took only the numerator would
        // give 300.
        EXPECT_FLOAT_EQ(f.xResolution, 150.0f);
        // The sum of both strips, 100 + 50. It is asserted because the buffer below is sized to
        // match.
        ASSERT_EQ(tiffReaderFrameBytes(r.get()), 150u);
        std::vector<uint8_t> buf(150, 0);
        ASSERT_TRUE(tiffReaderReadFrame(r.get(), buf.data(), buf.size()));
        // The four probes are the first and last byte of each strip, so they show that the strips
        // land back to back in file order.
        EXPECT_EQ(buf[0], 1);
        EXPECT_EQ(buf[99], 100);
        EXPECT_EQ(buf[100], 200);
        EXPECT_EQ(buf[149], 249);
        // A buffer smaller than the strips is refused rather than overrun.
        std::vector<uint8_t> small(120);
        // 120 bytes hold the first strip but not both. The same reader has just succeeded, so this
        // call has to set the error itself.
        EXPECT_FALSE(tiffReaderReadFrame(r.get(), small.data(), small.size()));
        EXPECT_STREQ(tiffReaderLastError(r.get()), kTiffShortStrip);
    }
}

TEST(TiffReader, HeaderChecks)
{
    TiffBuilder good = twoStripFile(false);
    auto bytes = good.bytes;
    bytes[1] = 'M';  // "IM"
    EXPECT_FALSE(open(writeFile("mixed.tif", bytes)));
    bytes = good.bytes;
    // In a little-endian file byte 2 is the low half of the magic number, so this turns 42 into
    // 43. The bytes were restored first, so that the bad order mark cannot be the cause.
    bytes[2] = 43;  // magic 43
    EXPECT_FALSE(open(writeFile("magic.tif", bytes)));
    EXPECT_FALSE(open(writeFile("empty.tif", {})));
    // Starts like a valid file but ends before the 8-byte header is complete.
    EXPECT_FALSE(open(writeFile("short.tif", {'I', 'I', 42})));
    EXPECT_FALSE(open((tmpDir() / "missing.tif").string()));
    EXPECT_FALSE(tiffReaderOpen(nullptr));
    // A null state counts as failed and as having no frames or bytes, so callers may query the
    // result of a failed open.
    EXPECT_TRUE(tiffReaderFailed(nullptr));
    EXPECT_EQ(tiffReaderCountFrames(nullptr), 0u);
    EXPECT_EQ(tiffReaderFrameBytes(nullptr), 0u);
}

TEST(TiffReader, FramesAndChains)
{
    TiffBuilder b = twoStripFile(false);
    b.addIfd({{256, 3, 1, {4}}});
    b.addIfd({{256, 3, 1, {5}}});
    Reader r = open(writeFile("three.tif", b.bytes));
    ASSERT_TRUE(r);
    EXPECT_EQ(tiffReaderCountFrames(r.get()), 3u);
    EXPECT_EQ(r->frame.width, 70000u);  // only the first frame is exposed

    // The last IFD points back at the first: the count stops at the loop.
    TiffBuilder loop = b;
    // The next-directory field follows the 2-byte entry count and the 12-byte entries. The new
    // value is the first directory's offset, taken from the header; two bytes are enough because
    // it is 158.
    loop.set32(loop.lastIfd + 2 + 12 * loop.lastCount, loop.bytes[4] | (loop.bytes[5] << 8));
    Reader l = open(writeFile("loop.tif", loop.bytes));
    ASSERT_TRUE(l);
    EXPECT_EQ(tiffReaderCountFrames(l.get()), 3u);

    // An IFD that points at itself.
    TiffBuilder self(true);
    const uint32_t at = self.addIfd({{256, 3, 1, {1}}});
    // With one entry the field is at 8 + 2 + 12 = 22, and it now holds 8, the directory's own
    // offset.
    self.set32(at + 2 + 12, at);
    Reader s = open(writeFile("self.tif", self.bytes));
    ASSERT_TRUE(s);
    EXPECT_EQ(tiffReaderCountFrames(s.get()), 1u);

    // First IFD beyond the end of the file.
    TiffBuilder far(false);
    far.addIfd({{256, 3, 1, {1}}});
    // Bytes 4 to 7 of the header hold the first directory's offset. The header itself stays valid,
    // so open returns a state that carries the error instead of null.
    far.set32(4, 1000000);
    Reader f = open(writeFile("far.tif", far.bytes));
    ASSERT_TRUE(f);
    EXPECT_TRUE(tiffReaderFailed(f.get()));
    EXPECT_STREQ(tiffReaderLastError(f.get()), kTiffNoMoreImages);
}

TEST(TiffReader, FramesWithoutUsableStrips)
{
    struct Case {
        const char* name;
        std::vector<TiffEntry> entries;
        const char* error;
    };
    // Offset 8 is where the directory itself starts, so the 4-byte strips lie inside the file and
    // the refusal comes from the layout, not from a range check.
    const std::vector<Case> cases = {
        // Grey: one sample per pixel reads nothing, which is no success.
        {"grey", {{273, 4, 1, {8}}, {279, 4, 1, {4}}, {277, 3, 1, {1}}}, kTiffNotRecognized},
        // Separate planes.
        {"planar", {{273, 4, 1, {8}}, {279, 4, 1, {4}}, {277, 3, 1, {3}}, {284, 3, 1, {2}}}, kTiffNotRecognized},
        // Tiled: no strips.
        {"tiled", {{277, 3, 1, {3}}, {322, 3, 1, {16}}, {324, 4, 1, {8}}}, kTiffNotRecognized},
        // Only offsets, no byte counts.
        {"nocounts", {{273, 4, 1, {8}}, {277, 3, 1, {3}}}, kTiffNotRecognized},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffBuilder b(false);
        b.addIfd(c.entries);
        Reader r = open(writeFile(std::string(c.name) + ".tif", b.bytes));
        ASSERT_TRUE(r);
        // Larger than the 4-byte strips, so buffer size cannot be the reason for the refusal.
        std::vector<uint8_t> buf(16, 0x5A);
        EXPECT_FALSE(tiffReaderReadFrame(r.get(), buf.data(), buf.size()));
        EXPECT_TRUE(tiffReaderFailed(r.get()));
        EXPECT_STREQ(tiffReaderLastError(r.get()), c.error);
    }
    TiffBuilder tiled(false);
    // A tile width alone is enough to set the flag.
    tiled.addIfd({{322, 3, 1, {16}}});
    Reader t = open(writeFile("tiledflag.tif", tiled.bytes));
    EXPECT_EQ(t->frame.tiled, 1);
}

TEST(TiffReader, SampleSizes)
{
    TiffBuilder mixed(true);
    mixed.addIfd({{258, 3, 3, {8, 8, 16}}});
    Reader m = open(writeFile("mixedbits.tif", mixed.bytes));
    ASSERT_TRUE(m);
    // Differing sample sizes are already reported after open, before any read is tried.
    EXPECT_TRUE(tiffReaderFailed(m.get()));
    EXPECT_STREQ(tiffReaderLastError(m.get()), kTiffMixedSampleSizes);
    TiffBuilder same(true);
    same.addIfd({{258, 3, 3, {8, 8, 8}}});
    Reader s = open(writeFile("samebits.tif", same.bytes));
    EXPECT_FALSE(tiffReaderFailed(s.get()));
    EXPECT_EQ(s->frame.bitsPerSample, 8u);
}

TEST(TiffReader, BrokenCountsAndOffsetsStayInsideTheFile)
{
    // Strips beyond the end, strip counts of different lengths, huge counts that point nowhere,
    // a byte count that wraps 32 bits, an entry count larger than the file, a truncated file.
    {
        TiffBuilder b(false);
        // The whole file is only 50 bytes long, so offset 5000 is far past its end.
        b.addIfd({{273, 4, 1, {5000}}, {279, 4, 1, {10}}, {277, 3, 1, {3}}});
        Reader r = open(writeFile("beyond.tif", b.bytes));
        EXPECT_EQ(tiffReaderFrameBytes(r.get()), 0u);
        EXPECT_STREQ(tiffReaderLastError(r.get()), kTiffShortStrip);
        std::vector<uint8_t> buf(10);
        EXPECT_FALSE(tiffReaderReadFrame(r.get(), buf.data(), buf.size()));
    }
    {
        TiffBuilder b(false);
        const uint32_t d = b.addData(std::vector<uint8_t>(8, 7));
        // Three offsets but one byte count: one strip.
        b.addIfd({{273, 4, 3, {d, d, d}}, {279, 4, 1, {8}}, {277, 3, 1, {3}}});
        Reader r = open(writeFile("uneven.tif", b.bytes));
        // The shorter of the two lists decides, so the unmatched offsets are dropped and 8 bytes
        // remain.
        EXPECT_EQ(r->frame.stripCount, 1u);
        EXPECT_EQ(tiffReaderFrameBytes(r.get()), 8u);
    }
    {
        TiffBuilder b(true);
        // The fixture writes the counts as given, although no values follow. 0x40000000 values of
        // 4 bytes and 0x20000000 of 8 bytes both come to 2^32, which is 0 in 32-bit arithmetic, so
        // a size check done in 32 bits would let them through.
        b.addIfd({{273, 4, 0x40000000, {}}, {279, 4, 0xFFFFFFFF, {}}, {270, 2, 0xFFFFFFF0, {}},
                  {282, 5, 0x20000000, {}}});
        // The counts point nowhere valid: no values are kept and nothing huge is allocated.
        Reader r = open(writeFile("huge.tif", b.bytes));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->frame.stripCount, 0u);
        EXPECT_TRUE(r->frame.stripOffsets.empty());
        EXPECT_TRUE(r->frame.description.empty());
        EXPECT_EQ(tiffReaderFrameBytes(r.get()), 0u);
    }
    {
        TiffBuilder b(false);
        const uint32_t d = b.addData(std::vector<uint8_t>(16, 1));
        // The byte counts add up to 0x100000010, which wraps to 16 in 32 bits. That is just the
        // amount of data present, so a wrapped sum would look plausible.
        b.addIfd({{273, 4, 2, {d, d}}, {279, 4, 2, {0xFFFFFFF0u, 0x20u}}, {277, 3, 1, {3}}});
        Reader r = open(writeFile("wrap.tif", b.bytes));
        EXPECT_EQ(tiffReaderFrameBytes(r.get()), 0u);
        EXPECT_TRUE(tiffReaderFailed(r.get()));
    }
    {
        TiffBuilder b = twoStripFile(false);
        // Both bytes are set, giving 65535 entries, or 786420 bytes of directory in a file of a
        // few hundred bytes.
        b.bytes[b.lastIfd] = 0xFF;  // entry count 0x..FF beyond the file
        b.bytes[b.lastIfd + 1] = 0xFF;
        Reader r = open(writeFile("entries.tif", b.bytes));
        ASSERT_TRUE(r);
        // Either 0 or 1 is accepted: the test fixes only that the walk ends without inventing
        // frames.
        EXPECT_LE(tiffReaderCountFrames(r.get()), 1u);
    }
    {
        TiffBuilder b = twoStripFile(true);
        // Cut twice inside the strips (the directory lost) and once inside the directory: opened,
        // but the frame is refused as unreadable with nothing read.
        for (size_t cut : {size_t(9), size_t(60), b.bytes.size() - 30}) {
            SCOPED_TRACE(cut);
            std::vector<uint8_t> part(b.bytes.begin(), b.bytes.begin() + long(cut));
            Reader r = open(writeFile("cut.tif", part));
            ASSERT_TRUE(r);
            EXPECT_EQ(tiffReaderFrameBytes(r.get()), 0u);
            uint8_t buf[16] = {};
            EXPECT_FALSE(tiffReaderReadFrame(r.get(), buf, sizeof buf));
            EXPECT_TRUE(tiffReaderFailed(r.get()));
            // Compared after the read, so this is the message left once a read has been refused.
            EXPECT_STREQ(tiffReaderLastError(r.get()), kTiffNotRecognized);
        }
    }
}
