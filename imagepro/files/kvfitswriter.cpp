#include "imagepro/files/kvfitswriter.h"

#include <fitsio.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace imagepro {

namespace {

struct SampleKind {
    int datatype;
    size_t bytes;
};

SampleKind sampleKind(int bitpix)
{
    switch (bitpix) {
    case 16: return {TSHORT, 2};
    case 32: return {TINT, 4};  // TLONG is the C long, 8 bytes here
    case 64: return {TLONGLONG, 8};
    case -32: return {TFLOAT, 4};
    case -64: return {TDOUBLE, 8};
    default: return {TBYTE, 1};
    }
}

}  // namespace

KvFitsWriter& KvFitsWriter::instance()
{
    static KvFitsWriter writer;
    return writer;
}

namespace {

// One plane: two axes (width, height); more: a third axis of planes, one per channel. Two
// channels are two planes like any other count (stored as one interleaved width x height plane,
// half of the samples would be lost).
int fitsAxes(int channels)
{
    return channels > 1 ? 3 : 2;
}

// The whole file through CFITSIO, for what the plane writer does not take: two channels and the
// BITPIX values that CFITSIO stores with an offset (8-bit samples converted). Rows are stride
// bytes apart.
bool writeThroughCfitsio(const char* path, int32_t width, int32_t height, const unsigned char* src, size_t stride,
                int channels, int bitpix)
{
    int status = 0;
    fitsfile* fptr = nullptr;
    // The disk-file form takes the name literally: "a[1].fits" or "x.fits(y)" is just a name.
    fits_create_diskfile(&fptr, path, &status);
    if (!fptr)
        return false;
    long naxes[3] = {width, height, channels};
    fits_create_img(fptr, bitpix, fitsAxes(channels), naxes, &status);
    // Rows are stored as they lie in memory, the top row of the picture first; viewers that draw
    // the first row at the bottom read this keyword to show the picture upright.
    fits_write_key_str(fptr, "ROWORDER", "TOP-DOWN", "first row is the top of the picture", &status);

    const SampleKind kind = sampleKind(bitpix);
    const LONGLONG pixels = LONGLONG(width) * height;
    long first[3] = {1, 1, 0};
    {
        // One plane at a time, reused for every channel, taken straight from the rows.
        std::vector<unsigned char> plane;
        try {
            plane.resize(size_t(pixels) * kind.bytes);
        } catch (const std::bad_alloc&) {
            status = MEMORY_ALLOCATION;
        }
        const size_t pixelBytes = kind.bytes * size_t(channels);
        for (int k = 0; k < channels && status == 0; ++k) {
            unsigned char* out = plane.data();
            for (int32_t y = 0; y < height; ++y) {
                const unsigned char* in = src + size_t(y) * stride + size_t(k) * kind.bytes;
                if (kind.bytes == 1) {
                    for (int32_t x = 0; x < width; ++x, in += pixelBytes)
                        *out++ = *in;
                } else {
                    for (int32_t x = 0; x < width; ++x, in += pixelBytes, out += kind.bytes)
                        std::memcpy(out, in, kind.bytes);
                }
            }
            first[2] = k + 1;
            fits_write_pix(fptr, kind.datatype, first, pixels, plane.data(), &status);
        }
    }
    fits_close_file(fptr, &status);
    fits_report_error(stderr, status);
    return status == 0;
}

constexpr size_t kFitsBlock = 2880;

// The header CFITSIO writes for this image, padded to whole blocks; made in memory, where no
// file is touched. False for a BITPIX that CFITSIO refuses.
bool makeHeader(int32_t width, int32_t height, int channels, int bitpix, std::string& out)
{
    int status = 0;
    fitsfile* fptr = nullptr;
    fits_create_file(&fptr, "mem://", &status);
    if (!fptr)
        return false;
    long naxes[3] = {width, height, channels};
    fits_create_img(fptr, bitpix, fitsAxes(channels), naxes, &status);
    // Rows are stored as they lie in memory, the top row of the picture first; viewers that draw
    // the first row at the bottom read this keyword to show the picture upright.
    fits_write_key_str(fptr, "ROWORDER", "TOP-DOWN", "first row is the top of the picture", &status);
    char* text = nullptr;
    int keys = 0;
    fits_hdr2str(fptr, 0, nullptr, 0, &text, &keys, &status);  // every record, END last
    const bool ok = status == 0 && text;
    if (ok) {
        out.assign(text);
        out.resize((out.size() + kFitsBlock - 1) / kFitsBlock * kFitsBlock, ' ');
    }
    int ignored = 0;
    if (text)
        fits_free_memory(text, &ignored);
    // No data goes into this file: without axes, closing it does not fill a data unit first.
    long none[1] = {0};
    ignored = 0;
    fits_resize_img(fptr, BYTE_IMG, 0, none, &ignored);
    ignored = 0;
    fits_close_file(fptr, &ignored);
    return ok;
}

// FITS samples are big-endian.
template <typename U>
inline U bigEndian(U v)
{
    if constexpr (sizeof(U) == 1 || std::endian::native == std::endian::big)
        return v;
    else if constexpr (sizeof(U) == 2)
        return __builtin_bswap16(v);
    else if constexpr (sizeof(U) == 4)
        return __builtin_bswap32(v);
    else
        return __builtin_bswap64(v);
}

template <size_t B> struct SampleWord;
template <> struct SampleWord<1> { using type = uint8_t; };
template <> struct SampleWord<2> { using type = uint16_t; };
template <> struct SampleWord<4> { using type = uint32_t; };
template <> struct SampleWord<8> { using type = uint64_t; };

// Pixels x0 to width of one row of C interleaved B-byte samples into the C plane rows out[k],
// each sample made big-endian.
template <int C, size_t B>
void splitRowPlain(const unsigned char* in, int32_t x0, int32_t width, unsigned char* const* out)
{
    using U = typename SampleWord<B>::type;
    for (int32_t x = x0; x < width; ++x) {
        for (int k = 0; k < C; ++k) {
            U v;
            std::memcpy(&v, in + (size_t(x) * C + size_t(k)) * B, B);
            v = bigEndian(v);
            std::memcpy(out[k] + size_t(x) * B, &v, B);
        }
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Byte shuffles of the vector split: for plane k, byte i of a 16-byte result is byte
// shuffleIndex(...) of the group of C x 16 input bytes (samples reversed to big-endian).
constexpr int shuffleIndex(int C, int B, int k, int i)
{
    const int sample = i / B, byte = i % B;
    return B * (C * sample + k) + (std::endian::native == std::endian::little ? B - 1 - byte : byte);
}

// For three planes: the mask that picks from input vector s the bytes of plane k (others 0).
template <int B>
struct ThreePlaneMasks {
    alignas(16) int8_t m[3][3][16] = {};  // [plane][input vector][byte]
    constexpr ThreePlaneMasks()
    {
        for (int k = 0; k < 3; ++k)
            for (int s = 0; s < 3; ++s)
                for (int i = 0; i < 16; ++i) {
                    const int idx = shuffleIndex(3, B, k, i);
                    m[k][s][i] = int8_t(idx / 16 == s ? idx % 16 : 0x80);
                }
    }
};

// For four planes: each input vector is grouped by plane (4 bytes of each), then the 4 x 4
// words are transposed. For one plane: the byte reversal of each sample.
template <int C, int B>
struct GroupMask {
    alignas(16) int8_t m[16] = {};
    constexpr GroupMask()
    {
        for (int i = 0; i < 16; ++i) {
            if (C == 1) {
                m[i] = int8_t(shuffleIndex(1, B, 0, i));
            } else {
                const int k = i / 4, sample = (i % 4) / B, byte = (i % 4) % B;
                m[i] = int8_t(shuffleIndex(4, B, k, sample * B + byte));
            }
        }
    }
};

template <int C, size_t B>
__attribute__((target("ssse3"))) void splitRowSsse3(const unsigned char* in, int32_t width,
                                                    unsigned char* const* planes)
{
    constexpr int32_t step = int32_t(16 / B);  // pixels per group: 16 bytes of each plane
    // The plane pointers in registers: the byte stores could otherwise change them.
    unsigned char* out[C];
    for (int k = 0; k < C; ++k)
        out[k] = planes[k];
    int32_t x = 0;
    if constexpr (C == 3) {
        static constexpr ThreePlaneMasks<int(B)> masks;
        __m128i m[3][3];
        for (int k = 0; k < 3; ++k)
            for (int s = 0; s < 3; ++s)
                m[k][s] = _mm_load_si128(reinterpret_cast<const __m128i*>(masks.m[k][s]));
        for (; x + step <= width; x += step) {
            const unsigned char* p = in + size_t(x) * 3 * B;
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
            for (int k = 0; k < 3; ++k) {
                const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, m[k][0]), _mm_shuffle_epi8(b, m[k][1])),
                                               _mm_shuffle_epi8(c, m[k][2]));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out[k] + size_t(x) * B), v);
            }
        }
    } else if constexpr (C == 4 && B <= 4) {
        static constexpr GroupMask<4, int(B)> group;
        const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(group.m));
        for (; x + step <= width; x += step) {
            const unsigned char* p = in + size_t(x) * 4 * B;
            const __m128i s0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), m);
            const __m128i s1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), m);
            const __m128i s2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), m);
            const __m128i s3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), m);
            const __m128i t0 = _mm_unpacklo_epi32(s0, s1), t1 = _mm_unpacklo_epi32(s2, s3);
            const __m128i t2 = _mm_unpackhi_epi32(s0, s1), t3 = _mm_unpackhi_epi32(s2, s3);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out[0] + size_t(x) * B), _mm_unpacklo_epi64(t0, t1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out[1] + size_t(x) * B), _mm_unpackhi_epi64(t0, t1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out[2] + size_t(x) * B), _mm_unpacklo_epi64(t2, t3));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out[3] + size_t(x) * B), _mm_unpackhi_epi64(t2, t3));
        }
    } else if constexpr (C == 1 && B > 1) {
        static constexpr GroupMask<1, int(B)> group;
        const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(group.m));
        for (; x + step <= width; x += step)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out[0] + size_t(x) * B),
                             _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + size_t(x) * B)), m));
    }
    splitRowPlain<C, B>(in, x, width, out);
}
#endif

using SplitRow = void (*)(const unsigned char* in, int32_t width, unsigned char* const* out);

template <int C, size_t B>
void splitRowBase(const unsigned char* in, int32_t width, unsigned char* const* out)
{
    splitRowPlain<C, B>(in, 0, width, out);
}

template <int C, size_t B>
SplitRow pickSplit()
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3)
        return &splitRowSsse3<C, B>;
#endif
    return &splitRowBase<C, B>;
}

template <int C>
SplitRow pickSplit(size_t bytes)
{
    switch (bytes) {
    case 1: return pickSplit<C, 1>();
    case 2: return pickSplit<C, 2>();
    case 4: return pickSplit<C, 4>();
    default: return pickSplit<C, 8>();
    }
}

SplitRow pickSplit(int channels, size_t bytes)
{
    switch (channels) {
    case 1: return pickSplit<1>(bytes);
    case 3: return pickSplit<3>(bytes);
    default: return pickSplit<4>(bytes);
    }
}

// n bytes at offset at of the file, whatever the number of writes it takes.
bool writeAt(int fd, const unsigned char* p, size_t n, off_t at)
{
    while (n > 0) {
        const ssize_t done = ::pwrite(fd, p, n, at);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        p += done;
        n -= size_t(done);
        at += off_t(done);
    }
    return true;
}

// Bytes of each plane in one band of rows: enough to keep every plane's part of the band and the
// rows it comes from in the second-level cache.
constexpr size_t kBandPlaneBytes = 128 * 1024;

}  // namespace

bool KvFitsWriter::writePlanes(const char* path, int32_t width, int32_t height, const unsigned char* src,
                               size_t stride, int channels, int bitpix) const
{
    const size_t bytes = sampleKind(bitpix).bytes;
    const size_t planeRow = size_t(width) * bytes;
    const size_t bandRows = std::min<size_t>(size_t(height), std::max<size_t>(1, kBandPlaneBytes / planeRow));

    // The writer's own buffers, or fresh ones while another thread writes with them.
    std::unique_lock<std::mutex> lock(scratchMutex_, std::try_to_lock);
    std::vector<unsigned char> ownBand;
    std::string ownHeader;
    std::vector<unsigned char>& band = lock.owns_lock() ? band_ : ownBand;
    std::string& header = lock.owns_lock() ? header_ : ownHeader;
    const int32_t shape[4] = {width, height, channels, bitpix};
    if (!lock.owns_lock() || header.empty() || !std::equal(shape, shape + 4, headerShape_)) {
        header.clear();
        if (!makeHeader(width, height, channels, bitpix, header)) {
            header.clear();
            return false;
        }
        if (lock.owns_lock())
            std::copy(shape, shape + 4, headerShape_);
    }
    const bool direct = channels == 1 && (bytes == 1 || std::endian::native == std::endian::big);
    try {
        if (!direct && band.size() < bandRows * planeRow * size_t(channels))
            band.resize(bandRows * planeRow * size_t(channels));
    } catch (const std::bad_alloc&) {
        return false;
    }

    // O_EXCL: an existing file is never overwritten, not even one made since the caller looked.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool ok = writeAt(fd, reinterpret_cast<const unsigned char*>(header.data()), header.size(), 0);
    const off_t dataStart = off_t(header.size());
    const off_t planeBytes = off_t(planeRow) * height;
    if (direct && stride == planeRow) {
        ok = ok && writeAt(fd, src, size_t(planeBytes), dataStart);
    } else if (direct) {
        for (int32_t y = 0; y < height && ok; ++y)
            ok = writeAt(fd, src + size_t(y) * stride, planeRow, dataStart + off_t(planeRow) * y);
    } else {
        const SplitRow split = pickSplit(channels, bytes);
        const size_t bandPlane = bandRows * planeRow;
        for (int32_t y0 = 0; y0 < height && ok; y0 += int32_t(bandRows)) {
            const size_t rows = std::min(bandRows, size_t(height - y0));
            unsigned char* out[4];
            for (int k = 0; k < channels; ++k)
                out[k] = band.data() + size_t(k) * bandPlane;
            for (size_t r = 0; r < rows; ++r) {
                split(src + (size_t(y0) + r) * stride, width, out);
                for (int k = 0; k < channels; ++k)
                    out[k] += planeRow;
            }
            for (int k = 0; k < channels && ok; ++k)
                ok = writeAt(fd, band.data() + size_t(k) * bandPlane, rows * planeRow,
                             dataStart + planeBytes * k + off_t(planeRow) * y0);
        }
    }
    // The data unit ends with zeros up to a whole block.
    const off_t end = dataStart + planeBytes * channels;
    static const unsigned char zeros[kFitsBlock] = {};
    ok = ok && writeAt(fd, zeros, size_t((off_t(kFitsBlock) - end % off_t(kFitsBlock)) % off_t(kFitsBlock)), end);
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "cannot write the FITS file %s: %s\n", path, std::strerror(errno));
        ::unlink(path);  // made by this call (O_EXCL): no partial file is left behind
    }
    return ok;
}

bool KvFitsWriter::writeImage(const char* path, int32_t width, int32_t height, const unsigned char* src,
                              size_t stride, int channels, int bitpix) const
{
    const bool plain = bitpix == 8 || bitpix == 16 || bitpix == 32 || bitpix == 64 || bitpix == -32 || bitpix == -64;
    if (channels == 2 || !plain)
        return writeThroughCfitsio(path, width, height, src, stride, channels, bitpix);
    return writePlanes(path, width, height, src, stride, channels, bitpix);
}

namespace {

bool validShape(const void* data, int32_t width, int32_t height, int channels)
{
    return data && width > 0 && height > 0 && channels >= 1 && channels <= 4;
}

// True when the current HDU says its first row is the bottom of the picture. Files without the
// keyword keep the order they are stored in: this application wrote them top row first.
bool rowsBottomUp(fitsfile* fptr)
{
    char value[FLEN_VALUE] = {};
    int status = 0;
    fits_read_key_str(fptr, "ROWORDER", value, nullptr, &status);
    if (status)
        return false;
    std::string v(value);
    v.erase(std::remove(v.begin(), v.end(), ' '), v.end());
    std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return v == "BOTTOM-UP";
}

void flipRows(std::vector<uint8_t>& data, size_t rowBytes, size_t rows)
{
    for (size_t top = 0, bottom = rows ? rows - 1 : 0; top < bottom; ++top, --bottom)
        std::swap_ranges(data.begin() + std::ptrdiff_t(top * rowBytes), data.begin() + std::ptrdiff_t((top + 1) * rowBytes),
                         data.begin() + std::ptrdiff_t(bottom * rowBytes));
}

}  // namespace

bool KvFitsWriter::write(const char* path, int32_t width, int32_t height, const void* data, int channels,
                         int bitpix) const
{
    if (!path || !validShape(data, width, height, channels))
        return false;
    return writeImage(path, width, height, static_cast<const unsigned char*>(data),
                      size_t(width) * size_t(channels) * sampleKind(bitpix).bytes, channels, bitpix);
}

bool KvFitsWriter::writeRows(const char* path, int32_t width, int32_t height, const void* data, size_t stride,
                             int channels, int bitpix) const
{
    if (!path || !validShape(data, width, height, channels))
        return false;
    const size_t rowBytes = size_t(width) * size_t(channels) * sampleKind(bitpix).bytes;
    if (stride == 0 || stride == rowBytes)
        return write(path, width, height, data, channels, bitpix);
    if (stride < rowBytes)
        return false;
    return writeImage(path, width, height, static_cast<const unsigned char*>(data), stride, channels, bitpix);
}

bool KvFitsWriter::replaceRows(const char* path, int32_t width, int32_t height, const void* data, size_t stride,
                               int channels, int bitpix) const
{
    if (!path || !*path)
        return false;
    if (::access(path, F_OK) != 0)
        return writeRows(path, width, height, data, stride, channels, bitpix);
    std::string temp;
    for (int i = 0; i < 100; ++i) {
        temp = std::string(path) + ".part" + std::to_string(::getpid()) + "_" + std::to_string(i);
        if (::access(temp.c_str(), F_OK) != 0)
            break;
    }
    if (!writeRows(temp.c_str(), width, height, data, stride, channels, bitpix)) {
        std::remove(temp.c_str());
        return false;
    }
    if (std::rename(temp.c_str(), path) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

namespace {

// Reads the first `used` planes of the current image as samples of type T and puts them into
// rgb (one plane: grey; more: red, green, blue), stretched from each plane's minimum to its
// maximum or, without stretch, taken as they are.
template <typename T>
void readPlanes(fitsfile* fptr, int datatype, int used, LONGLONG pixels, bool stretch, std::vector<uint8_t>& rgb,
                int& status)
{
    std::vector<T> plane(static_cast<size_t>(pixels));
    for (int k = 0; k < used && status == 0; ++k) {
        long first[3] = {1, 1, k + 1};
        int anynul = 0;
        T nulval = 0;
        fits_read_pix(fptr, datatype, first, pixels, &nulval, plane.data(), &anynul, &status);
        if (status)
            return;
        double lo = 0.0, scale = 1.0;
        if (stretch) {
            double mn = std::numeric_limits<double>::infinity(), mx = -mn;
            for (T sample : plane) {
                const double v = double(sample);
                if (std::isfinite(v)) {
                    mn = std::min(mn, v);
                    mx = std::max(mx, v);
                }
            }
            lo = std::isfinite(mn) ? mn : 0.0;
            scale = (std::isfinite(mx) && mx > mn) ? 255.0 / (mx - mn) : 0.0;
        }
        for (LONGLONG i = 0; i < pixels; ++i) {
            double v = double(plane[size_t(i)]);
            v = std::isfinite(v) ? (v - lo) * scale : 0.0;
            const uint8_t b = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
            if (used == 1)
                rgb[size_t(i) * 3] = rgb[size_t(i) * 3 + 1] = rgb[size_t(i) * 3 + 2] = b;
            else
                rgb[size_t(i) * 3 + size_t(k)] = b;
        }
    }
}

}  // namespace

bool readFitsPicture(const char* path, FitsPicture& out, std::string& error, bool* tooLarge)
{
    out = FitsPicture();
    if (tooLarge)
        *tooLarge = false;
    int status = 0;
    fitsfile* fptr = nullptr;
    fits_open_diskfile(&fptr, path, READONLY, &status);
    if (status || !fptr) {
        error = "cannot open the FITS file";
        return false;
    }
    int naxis = 0;
    long naxes[3] = {0, 0, 0};
    int bitpix = 0;
    int hdus = 0;
    fits_get_num_hdus(fptr, &hdus, &status);
    // The first HDU that is an image with at least two axes.
    for (int h = 1; h <= hdus && status == 0; ++h) {
        int type = 0;
        fits_movabs_hdu(fptr, h, &type, &status);
        if (status || type != IMAGE_HDU)
            continue;
        fits_get_img_param(fptr, 3, &bitpix, &naxis, naxes, &status);
        if (status == 0 && naxis >= 2)
            break;
        naxis = 0;
    }
    const long w = naxes[0], h = naxes[1];
    const long planes = naxis >= 3 ? std::max(1L, naxes[2]) : 1;
    if (status || naxis < 2 || w <= 0 || h <= 0 || w > 65535 || h > 65535) {
        fits_close_file(fptr, &status);
        error = "no image in the FITS file";
        return false;
    }
    const LONGLONG pixels = LONGLONG(w) * h;
    const int used = int(std::min(planes, 3L));
    // The header's sizes come from outside: nothing larger than the file really holds (its size
    // on disk, not the size its header declares), or than a picture on screen needs, is
    // allocated.
    LONGLONG available = 0;
    {
        int st = 0;
        LONGLONG headStart = 0, dataStart = 0, dataEnd = 0;
        fits_get_hduaddrll(fptr, &headStart, &dataStart, &dataEnd, &st);
        struct stat file {};
        if (st == 0 && ::stat(path, &file) == 0)
            available = std::min<LONGLONG>(dataEnd, file.st_size) - dataStart;
    }
    if (pixels > kMaxPicturePixels) {
        fits_close_file(fptr, &status);
        error = "the FITS image has more pixels than a picture is opened with";
        if (tooLarge)
            *tooLarge = true;
        return false;
    }
    if (pixels * used * std::abs(bitpix / 8) > available) {
        fits_close_file(fptr, &status);
        error = "the FITS image is larger than its file";
        return false;
    }
    int equivalent = bitpix;
    fits_get_img_equivtype(fptr, &equivalent, &status);
    try {
        out.rgb.assign(size_t(pixels) * 3, 0);
        // Each plane is read in the file's own sample type, one plane buffer for all.
        switch (equivalent) {
        case BYTE_IMG: readPlanes<uint8_t>(fptr, TBYTE, used, pixels, bitpix != 8, out.rgb, status); break;
        case SBYTE_IMG: readPlanes<int8_t>(fptr, TSBYTE, used, pixels, true, out.rgb, status); break;
        case SHORT_IMG: readPlanes<int16_t>(fptr, TSHORT, used, pixels, true, out.rgb, status); break;
        case USHORT_IMG: readPlanes<uint16_t>(fptr, TUSHORT, used, pixels, true, out.rgb, status); break;
        case LONG_IMG: readPlanes<int32_t>(fptr, TINT, used, pixels, true, out.rgb, status); break;
        case ULONG_IMG: readPlanes<uint32_t>(fptr, TUINT, used, pixels, true, out.rgb, status); break;
        case LONGLONG_IMG: readPlanes<int64_t>(fptr, TLONGLONG, used, pixels, true, out.rgb, status); break;
        case ULONGLONG_IMG: readPlanes<uint64_t>(fptr, TULONGLONG, used, pixels, true, out.rgb, status); break;
        case FLOAT_IMG: readPlanes<float>(fptr, TFLOAT, used, pixels, true, out.rgb, status); break;
        default: readPlanes<double>(fptr, TDOUBLE, used, pixels, true, out.rgb, status); break;
        }
    } catch (const std::bad_alloc&) {
        fits_close_file(fptr, &status);
        out = FitsPicture();
        error = "the FITS image is too large";
        return false;
    }
    const bool bottomUp = status == 0 && rowsBottomUp(fptr);
    int closeStatus = 0;
    fits_close_file(fptr, &closeStatus);
    if (status) {
        error = "cannot read the FITS image";
        out = FitsPicture();
        return false;
    }
    if (bottomUp)
        flipRows(out.rgb, size_t(w) * 3, size_t(h));
    out.width = int(w);
    out.height = int(h);
    out.planes = int(planes);
    out.bitpix = bitpix;
    return true;
}

}  // namespace imagepro
