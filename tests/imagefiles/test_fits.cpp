// The FITS writer and reader: layouts, sample types, padded rows, names that look like
// CFITSIO's extended syntax, existing files, and fitsverify on what is written.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imagepro/files/kvfitswriter.h"

using imagepro::KvFitsWriter;
namespace fs = std::filesystem;

// The largest single request made of operator new since the last reset: the reader's buffers.
static std::atomic<size_t> g_largestNew{0};

void* operator new(std::size_t n)
{
    size_t seen = g_largestNew.load();
    while (n > seen && !g_largestNew.compare_exchange_weak(seen, n)) {
    }
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // this new takes its memory from malloc
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

fs::path tmpDir()
{
    const char* t = std::getenv("QV_TEST_TMP");
    fs::path p = t ? fs::path(t) : fs::temp_directory_path() / "qv_fits_test";
    fs::create_directories(p);
    return p;
}

struct Header {
    int bitpix = 0;
    int naxis = 0;
    long naxes[3] = {0, 0, 0};
};

Header readHeader(const std::string& path)
{
    Header h;
    int status = 0;
    fitsfile* f = nullptr;
    fits_open_diskfile(&f, path.c_str(), READONLY, &status);
    EXPECT_EQ(status, 0) << path;
    if (status)
        return h;
    fits_get_img_param(f, 3, &h.bitpix, &h.naxis, h.naxes, &status);
    fits_close_file(f, &status);
    return h;
}

template <typename T>
std::vector<T> readPlane(const std::string& path, int datatype, long w, long h, int plane)
{
    std::vector<T> v(size_t(w * h));
    int status = 0;
    fitsfile* f = nullptr;
    fits_open_diskfile(&f, path.c_str(), READONLY, &status);
    long first[3] = {1, 1, plane};
    int anynul = 0;
    fits_read_pix(f, datatype, first, w * h, nullptr, v.data(), &anynul, &status);
    fits_close_file(f, &status);
    EXPECT_EQ(status, 0);
    return v;
}

// Whether fitsverify is installed (the setup script installs it; without it the checks against
// it are reported as skipped).
bool haveFitsverify()
{
    static const bool have = std::system("command -v fitsverify >/dev/null 2>&1") == 0;
    return have;
}

// fitsverify's verdict: true when it reports no errors (warnings allowed).
bool fitsverifyPasses(const std::string& path)
{
    const std::string cmd = "fitsverify -q -e '" + path + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// The file a plain writer makes: each plane gathered sample by sample out of the rows and handed
// to CFITSIO, which makes the samples big-endian and writes the header.
bool writeReference(const std::string& path, int w, int h, const std::vector<uint8_t>& rows, size_t stride,
                    int channels, int bitpix)
{
    const int datatype = bitpix == 8 ? TBYTE : bitpix == 16 ? TSHORT : bitpix == 32 ? TINT : bitpix == 64 ? TLONGLONG
                                              : bitpix == -32                          ? TFLOAT
                                                                                       : TDOUBLE;
    const size_t bytes = size_t(std::abs(bitpix) / 8);
    int status = 0;
    fitsfile* f = nullptr;
    fits_create_diskfile(&f, path.c_str(), &status);
    long naxes[3] = {w, h, channels};
    fits_create_img(f, bitpix, channels > 1 ? 3 : 2, naxes, &status);
    fits_write_key_str(f, "ROWORDER", "TOP-DOWN", "first row is the top of the picture", &status);
    std::vector<uint8_t> plane(size_t(w) * size_t(h) * bytes);
    for (int k = 0; k < channels; ++k) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                std::memcpy(&plane[(size_t(y) * size_t(w) + size_t(x)) * bytes],
                            &rows[size_t(y) * stride + (size_t(x) * size_t(channels) + size_t(k)) * bytes], bytes);
        long first[3] = {1, 1, k + 1};
        fits_write_pix(f, datatype, first, LONGLONG(w) * h, plane.data(), &status);
    }
    fits_close_file(f, &status);
    return status == 0;
}

std::vector<char> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(FitsWriter, ThreeChannelEightBitPlanes)
{
    const std::string p = (tmpDir() / "rgb.fits").string();
    fs::remove(p);
    // 4 x 2 pixels of (r, g, b) with r = index, g = 100 + index, b = 200 + index.
    std::vector<uint8_t> px;
    for (int i = 0; i < 8; ++i)
        px.insert(px.end(), {uint8_t(i), uint8_t(100 + i), uint8_t(200 + i)});
    ASSERT_TRUE(KvFitsWriter::instance().write(p.c_str(), 4, 2, px.data(), 3, 8));
    const Header h = readHeader(p);
    EXPECT_EQ(h.bitpix, 8);
    EXPECT_EQ(h.naxis, 3);
    EXPECT_EQ(h.naxes[0], 4);
    EXPECT_EQ(h.naxes[1], 2);
    EXPECT_EQ(h.naxes[2], 3);
    for (int k = 0; k < 3; ++k) {
        auto plane = readPlane<uint8_t>(p, TBYTE, 4, 2, k + 1);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(plane[size_t(i)], 100 * k + i) << "plane " << k << " pixel " << i;
    }
    ASSERT_TRUE(haveFitsverify()) << "fitsverify is missing (scripts/setup.sh installs it): the file cannot be checked";
    EXPECT_TRUE(fitsverifyPasses(p));
}

TEST(FitsWriter, SampleTypesAndChannelCounts)
{
    struct Case {
        int bitpix;
        int channels;
        int naxis;
    };
    std::vector<std::string> written;
    for (const Case c : {Case{16, 1, 2}, Case{32, 1, 2}, Case{-32, 4, 3}, Case{64, 3, 3}, Case{-64, 1, 2},
                         Case{16, 2, 3}}) {
        char name[32];
        std::snprintf(name, sizeof name, "t%d_%d.fits", c.bitpix, c.channels);
        const std::string p = (tmpDir() / name).string();
        fs::remove(p);
        const int w = 5, h = 3;
        const size_t n = size_t(w * h * c.channels);
        std::vector<double> values(n);
        for (size_t i = 0; i < n; ++i)
            values[i] = double(i) * 1000.0 - 7000.0;  // negative and beyond 16 bits for 32-bit
        std::vector<unsigned char> buf;
        auto put = [&](auto v) {
            const auto* b = reinterpret_cast<const unsigned char*>(&v);
            buf.insert(buf.end(), b, b + sizeof v);
        };
        for (double v : values) {
            switch (c.bitpix) {
            case 16: put(int16_t(v / 1000)); break;
            case 32: put(int32_t(v * 1000)); break;
            case 64: put(int64_t(v) * 1000000); break;
            case -32: put(float(v)); break;
            default: put(double(v)); break;
            }
        }
        ASSERT_TRUE(KvFitsWriter::instance().write(p.c_str(), w, h, buf.data(), c.channels, c.bitpix)) << c.bitpix;
        const Header hd = readHeader(p);
        EXPECT_EQ(hd.bitpix, c.bitpix);
        EXPECT_EQ(hd.naxis, c.naxis);
        if (c.naxis == 3) {
            EXPECT_EQ(hd.naxes[2], c.channels);
        }
        // Last channel's plane, read back as doubles.
        auto plane = readPlane<double>(p, TDOUBLE, w, h, c.naxis == 3 ? c.channels : 1);
        const int k = c.naxis == 3 ? c.channels - 1 : 0;
        for (int i = 0; i < w * h; ++i) {
            const double v = values[size_t(i * c.channels + k)];
            double expect = v;
            if (c.bitpix == 16)
                expect = int16_t(v / 1000);
            else if (c.bitpix == 32)
                expect = int32_t(v * 1000);
            else if (c.bitpix == 64)
                expect = double(int64_t(v) * 1000000);
            EXPECT_DOUBLE_EQ(plane[size_t(i)], expect) << "bitpix " << c.bitpix << " pixel " << i;
        }
        written.push_back(p);
    }
    ASSERT_TRUE(haveFitsverify()) << "fitsverify is missing (scripts/setup.sh installs it): the files cannot be checked";
    for (const std::string& p : written)
        EXPECT_TRUE(fitsverifyPasses(p)) << p;
}

// The planes split out of the interleaved rows (vector shuffles, big-endian samples, bands of rows
// written apart) give the very bytes of a plain gather: odd widths leave tails after the vector
// groups, tall frames take several bands, padded rows are skipped.
TEST(FitsWriter, PlaneFilesMatchAPlainGatherByteForByte)
{
    struct Shape {
        int w, h;
        size_t pad;  // bytes after each row
    };
    struct Case {
        Shape shape;
        int bitpix;
        int channels;
    };
    std::vector<Case> cases;
    for (const Shape shape : {Shape{1, 3, 0}, Shape{7, 5, 3}, Shape{17, 4, 0}, Shape{33, 2, 1}, Shape{1001, 151, 2}})
        for (int bitpix : {8, 16})
            for (int channels : {1, 2, 3, 4})
                cases.push_back({shape, bitpix, channels});
    for (int bitpix : {32, 64, -32, -64})
        for (int channels : {1, 3, 4})
            cases.push_back({Shape{23, 9, 4}, bitpix, channels});

    uint32_t seed = 12345;
    for (const Case& c : cases) {
        const size_t bytes = size_t(std::abs(c.bitpix) / 8);
        const size_t stride = size_t(c.shape.w) * size_t(c.channels) * bytes + c.shape.pad;
        std::vector<uint8_t> rows(stride * size_t(c.shape.h));
        for (uint8_t& b : rows) {
            seed = seed * 1664525u + 1013904223u;
            b = uint8_t(seed >> 24);
        }
        if (c.bitpix < 0) {  // finite floating samples, so no NaN is in play
            for (size_t i = bytes - 1; i < rows.size(); i += bytes)
                rows[i] &= 0x3F;
        }
        char tag[64];
        std::snprintf(tag, sizeof tag, "%dx%d+%zu bitpix %d channels %d", c.shape.w, c.shape.h, c.shape.pad, c.bitpix,
                      c.channels);
        const std::string ours = (tmpDir() / "split_ours.fits").string();
        const std::string ref = (tmpDir() / "split_ref.fits").string();
        fs::remove(ours);
        fs::remove(ref);
        ASSERT_TRUE(writeReference(ref, c.shape.w, c.shape.h, rows, stride, c.channels, c.bitpix)) << tag;
        ASSERT_TRUE(KvFitsWriter::instance().writeRows(ours.c_str(), c.shape.w, c.shape.h, rows.data(), stride,
                                                       c.channels, c.bitpix))
            << tag;
        const std::vector<char> got = fileBytes(ours), want = fileBytes(ref);
        ASSERT_EQ(got.size(), want.size()) << tag;
        EXPECT_EQ(got.size() % 2880, 0u) << tag;
        const auto diff = std::mismatch(got.begin(), got.end(), want.begin());
        EXPECT_TRUE(diff.first == got.end()) << tag << ": first difference at byte " << (diff.first - got.begin());
    }
}

// Frames of one shape after the first: the band buffer and the header are kept, nothing is
// allocated.
TEST(FitsWriter, LaterFramesOfAShapeAllocateNothing)
{
    const int w = 301, h = 200;
    for (int bitpix : {8, 16}) {
        const size_t stride = size_t(w) * 3 * size_t(bitpix / 8) + 2;
        std::vector<uint8_t> rows(stride * h, 0x5A);
        const std::string first = (tmpDir() / "warm1.fits").string(), second = (tmpDir() / "warm2.fits").string();
        fs::remove(first);
        fs::remove(second);
        ASSERT_TRUE(KvFitsWriter::instance().writeRows(first.c_str(), w, h, rows.data(), stride, 3, bitpix));
        g_largestNew = 0;
        ASSERT_TRUE(KvFitsWriter::instance().writeRows(second.c_str(), w, h, rows.data(), stride, 3, bitpix));
        EXPECT_EQ(g_largestNew.load(), 0u) << bitpix;
        EXPECT_EQ(fileBytes(first), fileBytes(second)) << bitpix;
    }
}

TEST(FitsWriter, PaddedRowsArePackedNotSheared)
{
    // Width 5 x 3 bytes = 15, padded to 16 bytes a row.
    const int w = 5, h = 4;
    const size_t stride = 16;
    std::vector<uint8_t> buf(stride * h, 0xEE);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                buf[size_t(y) * stride + size_t(x) * 3 + size_t(c)] = uint8_t(y * 50 + x * 3 + c);
    const std::string p = (tmpDir() / "padded.fits").string();
    fs::remove(p);
    ASSERT_TRUE(KvFitsWriter::instance().writeRows(p.c_str(), w, h, buf.data(), stride, 3, 8));
    for (int c = 0; c < 3; ++c) {
        auto plane = readPlane<uint8_t>(p, TBYTE, w, h, c + 1);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                EXPECT_EQ(plane[size_t(y * w + x)], y * 50 + x * 3 + c);
    }
    EXPECT_FALSE(KvFitsWriter::instance().writeRows(p.c_str(), w, h, buf.data(), 14, 3, 8));  // stride too small
}

TEST(FitsWriter, NamesAreTakenLiterallyAndFilesNotOverwritten)
{
    const uint8_t px[6] = {1, 2, 3, 4, 5, 6};
    // Brackets, parentheses and a leading "!" would be CFITSIO syntax in the parsing form.
    for (const char* name : {"a[1].fits", "b(x).fits", "!c.fits", "mem+d.fits"}) {
        const fs::path p = tmpDir() / name;
        fs::remove(p);
        ASSERT_TRUE(KvFitsWriter::instance().write(p.string().c_str(), 2, 1, px, 3, 8)) << name;
        EXPECT_TRUE(fs::exists(p)) << name;
        EXPECT_EQ(readHeader(p.string()).naxes[0], 2) << name;
    }
    // An existing file stays as it is.
    const fs::path keep = tmpDir() / "keep.fits";
    { std::ofstream(keep) << "precious"; }
    EXPECT_FALSE(KvFitsWriter::instance().write(keep.string().c_str(), 2, 1, px, 3, 8));
    EXPECT_EQ(fs::file_size(keep), 8u);
    // The replacing form writes a complete new file over it.
    EXPECT_TRUE(KvFitsWriter::instance().replaceRows(keep.string().c_str(), 2, 1, px, 0, 3, 8));
    EXPECT_EQ(readHeader(keep.string()).naxes[2], 3);
    // Failures: no data, no folder.
    const fs::path none = tmpDir() / "none.fits";
    EXPECT_FALSE(KvFitsWriter::instance().write(none.string().c_str(), 2, 1, nullptr, 3, 8));
    EXPECT_FALSE(fs::exists(none));
    EXPECT_FALSE(KvFitsWriter::instance().write((tmpDir() / "no/such/dir.fits").string().c_str(), 2, 1, px, 3, 8));
    EXPECT_FALSE(KvFitsWriter::instance().replaceRows((tmpDir() / "no/such/dir.fits").string().c_str(), 2, 1, px, 0, 3, 8));
}

TEST(FitsReader, ReadsBackForDisplay)
{
    // 8-bit RGB round trip.
    std::vector<uint8_t> px;
    for (int i = 0; i < 6; ++i)
        px.insert(px.end(), {uint8_t(i * 10), uint8_t(i * 20), uint8_t(i * 40)});
    const std::string p = (tmpDir() / "back.fits").string();
    fs::remove(p);
    ASSERT_TRUE(KvFitsWriter::instance().write(p.c_str(), 3, 2, px.data(), 3, 8));
    imagepro::FitsPicture pic;
    std::string err;
    ASSERT_TRUE(imagepro::readFitsPicture(p.c_str(), pic, err)) << err;
    EXPECT_EQ(pic.width, 3);
    EXPECT_EQ(pic.height, 2);
    EXPECT_EQ(pic.planes, 3);
    EXPECT_EQ(pic.rgb, px);

    // 16-bit grey is stretched from its minimum to its maximum.
    const int16_t grey[4] = {-100, 0, 100, 300};
    const std::string g = (tmpDir() / "grey16.fits").string();
    fs::remove(g);
    ASSERT_TRUE(KvFitsWriter::instance().write(g.c_str(), 4, 1, grey, 1, 16));
    ASSERT_TRUE(imagepro::readFitsPicture(g.c_str(), pic, err));
    EXPECT_EQ(pic.planes, 1);
    EXPECT_EQ(pic.bitpix, 16);
    ASSERT_EQ(pic.rgb.size(), 12u);
    EXPECT_EQ(pic.rgb[0], 0);
    EXPECT_EQ(pic.rgb[9], 255);
    EXPECT_EQ(pic.rgb[9], pic.rgb[10]);
    EXPECT_EQ(pic.rgb[3], 64);  // (0 + 100) * 255 / 400 = 63.75

    // Not FITS.
    const fs::path bad = tmpDir() / "bad.fits";
    { std::ofstream(bad) << "SIMPLE  = nonsense"; }
    EXPECT_FALSE(imagepro::readFitsPicture(bad.string().c_str(), pic, err));
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(imagepro::readFitsPicture((tmpDir() / "missing.fits").string().c_str(), pic, err));
}

// A header's sizes come from outside: one that claims far more data than the file holds is
// refused without a large allocation, whatever its sample type; and the samples of a file that
// holds them are read in the file's own type, not widened to doubles first.
TEST(FitsReader, HeaderClaimingMoreDataThanTheFileIsRefusedWithoutALargeAllocation)
{
    struct Case {
        long w, h;
        int bitpix;
        size_t dataBytes;
    } cases[] = {
        {60000, 60000, 8, 2880},  // beyond any picture on screen
        {65535, 4096, 8, 0},      // a header block alone
        {65535, 4096, 16, 2880},
        {4096, 4096, -64, 2880 * 4},
        {100, 100, 32, 2880},     // one block short of 40000 bytes
    };
    for (const Case& c : cases) {
        std::string head;
        auto card = [&head](const std::string& k, const std::string& v) {
            std::string line = k + std::string(8 - k.size(), ' ') + "= " + std::string(20 - v.size(), ' ') + v;
            head += line + std::string(80 - line.size(), ' ');
        };
        card("SIMPLE", "T");
        card("BITPIX", std::to_string(c.bitpix));
        card("NAXIS", "2");
        card("NAXIS1", std::to_string(c.w));
        card("NAXIS2", std::to_string(c.h));
        head += "END" + std::string(77, ' ');
        head.resize(2880, ' ');
        const fs::path file = tmpDir() / "claims.fits";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << head << std::string(c.dataBytes, '\0');
        imagepro::FitsPicture pic;
        std::string err;
        g_largestNew = 0;
        EXPECT_FALSE(imagepro::readFitsPicture(file.string().c_str(), pic, err)) << c.w << "x" << c.h;
        EXPECT_LT(g_largestNew.load(), size_t(1) << 20) << c.w << "x" << c.h << " " << c.bitpix;
        EXPECT_EQ(pic.width, 0);
        EXPECT_TRUE(pic.rgb.empty());
        EXPECT_FALSE(err.empty());
    }

    // A 16-bit picture that its file holds: the largest buffer is the RGB picture itself.
    const int w = 512, h = 256;
    std::vector<uint16_t> samples(size_t(w) * h);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = uint16_t(i * 7);
    const std::string p = (tmpDir() / "u16.fits").string();
    fs::remove(p);
    ASSERT_TRUE(KvFitsWriter::instance().write(p.c_str(), w, h, samples.data(), 1, 16));
    imagepro::FitsPicture pic;
    std::string err;
    g_largestNew = 0;
    ASSERT_TRUE(imagepro::readFitsPicture(p.c_str(), pic, err)) << err;
    EXPECT_EQ(g_largestNew.load(), size_t(w) * h * 3);
    EXPECT_EQ(pic.width, w);
}

TEST(FitsRowOrder, WrittenTopDownAndReadBackUpright)
{
    // 2 x 3 grey rows 10, 20, 30 from the top: the header says the first row is the top, and
    // reading gives the rows back in the same order.
    const uint8_t rows[6] = {10, 10, 20, 20, 30, 30};
    const std::string p = (tmpDir() / "rows.fits").string();
    fs::remove(p);
    ASSERT_TRUE(KvFitsWriter::instance().write(p.c_str(), 2, 3, rows, 1, 8));
    int status = 0;
    fitsfile* f = nullptr;
    fits_open_diskfile(&f, p.c_str(), READONLY, &status);
    char value[FLEN_VALUE] = {};
    fits_read_key_str(f, "ROWORDER", value, nullptr, &status);
    fits_close_file(f, &status);
    EXPECT_EQ(status, 0);
    EXPECT_STREQ(value, "TOP-DOWN");
    EXPECT_EQ(readPlane<uint8_t>(p, TBYTE, 2, 3, 1), std::vector<uint8_t>(rows, rows + 6));
    EXPECT_TRUE(fitsverifyPasses(p));

    // The same rows from files written elsewhere: bottom-up files are turned upright, files
    // without the keyword keep their stored order.
    struct Case {
        const char* card;
        uint8_t firstRow;
    };
    const Case cases[] = {{"ROWORDER= 'BOTTOM-UP'", 30}, {"ROWORDER= 'bottom-up '", 30},
                          {"ROWORDER= 'TOP-DOWN'", 10}, {"", 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card);
        std::string head;
        auto card = [&head](const std::string& s) { head += s + std::string(80 - s.size(), ' '); };
        card("SIMPLE  =                    T");
        card("BITPIX  =                    8");
        card("NAXIS   =                    2");
        card("NAXIS1  =                    2");
        card("NAXIS2  =                    3");
        if (*c.card)
            card(c.card);
        card("END");
        head.resize(2880, ' ');
        std::string data(reinterpret_cast<const char*>(rows), 6);
        data.resize(2880, '\0');
        const fs::path file = tmpDir() / "elsewhere.fits";
        { std::ofstream(file, std::ios::binary) << head << data; }
        imagepro::FitsPicture pic;
        std::string err;
        ASSERT_TRUE(imagepro::readFitsPicture(file.string().c_str(), pic, err)) << err;
        ASSERT_EQ(pic.rgb.size(), 18u);
        EXPECT_EQ(pic.rgb[0], c.firstRow);
        EXPECT_EQ(pic.rgb[17], 40 - c.firstRow);  // the last row is the other end
        EXPECT_EQ(pic.rgb[8], 20);
    }
}
