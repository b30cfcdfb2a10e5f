#include "imagepro/files/kvfitswriter.h"

#include <fitsio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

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

// Creates the file and writes the image; rows are stride bytes apart (stride >= packed row).
bool writeImage(const char* path, int32_t width, int32_t height, const unsigned char* src, size_t stride,
                int channels, int bitpix)
{
    int status = 0;
    fitsfile* fptr = nullptr;
    // The disk-file form takes the name literally: "a[1].fits" or "x.fits(y)" is just a name.
    fits_create_diskfile(&fptr, path, &status);
    if (!fptr)
        return false;
    const int naxis = channels > 2 ? 3 : 2;
    long naxes[3] = {width, height, channels};
    fits_create_img(fptr, bitpix, naxis, naxes, &status);
    // Rows are stored as they lie in memory, the top row of the picture first; viewers that draw
    // the first row at the bottom read this keyword to show the picture upright.
    fits_write_key_str(fptr, "ROWORDER", "TOP-DOWN", "first row is the top of the picture", &status);

    const SampleKind kind = sampleKind(bitpix);
    const LONGLONG pixels = LONGLONG(width) * height;
    long first[3] = {1, 1, 0};
    if (channels == 2) {
        // Two channels: the buffer's first width x height samples, still interleaved.
        first[2] = 1;
        fits_write_pix(fptr, kind.datatype, first, pixels, const_cast<unsigned char*>(src), &status);
    } else {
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
    const size_t rowBytes = size_t(width) * size_t(channels) * sampleKind(bitpix).bytes;
    return writeImage(path, width, height, static_cast<const unsigned char*>(data), rowBytes, channels, bitpix);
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
    if (channels != 2)
        return writeImage(path, width, height, static_cast<const unsigned char*>(data), stride, channels, bitpix);
    // Two channels are written as one interleaved block: pack the rows first.
    std::vector<unsigned char> packed;
    try {
        packed.resize(rowBytes * size_t(height));
    } catch (const std::bad_alloc&) {
        return false;
    }
    const auto* src = static_cast<const unsigned char*>(data);
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(packed.data() + size_t(y) * rowBytes, src + size_t(y) * stride, rowBytes);
    return write(path, width, height, packed.data(), channels, bitpix);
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

bool readFitsPicture(const char* path, FitsPicture& out, std::string& error)
{
    out = FitsPicture();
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
    if (pixels > (LONGLONG(1) << 28) || pixels * used * std::abs(bitpix / 8) > available) {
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
