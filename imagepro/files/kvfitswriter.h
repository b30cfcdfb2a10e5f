// FITS image files through CFITSIO: the writer used by every save of a FITS file, and a small
// reader that turns a FITS image back into 8-bit RGB for display.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace imagepro {

// Writes one primary image: NAXIS 2 (one channel) or 3 (NAXIS3 = channels), one plane
// per channel. The file is created by its plain name (no extended-syntax parsing), an existing
// file is never overwritten, and 32-bit samples go as TINT. Rows are stored top row first, and
// the header says so (ROWORDER = 'TOP-DOWN'). One process-wide instance.
// The planes are split out of the interleaved rows in one pass, a band of rows at a time (big-endian
// samples made in the same pass), and each band of each plane goes to its place in the file in
// one write. The band buffer and the last header are kept for the next file of the same shape,
// so a run of frames allocates nothing once warm; a write that finds them in use by another
// thread takes buffers of its own.
class KvFitsWriter {
public:
    static KvFitsWriter& instance();

    // data: width x height pixels of channels interleaved samples, rows packed.
    // bitpix: 8, 16, 32, 64, -32, -64 (other values write 8-bit samples under that BITPIX).
    // True when CFITSIO reported no error.
    bool write(const char* path, int32_t width, int32_t height, const void* data, int channels, int bitpix) const;

    // The same for rows that are stride bytes apart (e.g. padded to 4 bytes): the rows are packed
    // into one temporary buffer first. stride 0 means packed.
    bool writeRows(const char* path, int32_t width, int32_t height, const void* data, size_t stride,
                   int channels, int bitpix) const;

    // Writes to a fresh file beside path and moves it over path only when the write succeeded,
    // so an existing file is replaced only by a complete one.
    bool replaceRows(const char* path, int32_t width, int32_t height, const void* data, size_t stride,
                     int channels, int bitpix) const;

private:
    bool writeImage(const char* path, int32_t width, int32_t height, const unsigned char* src, size_t stride,
                    int channels, int bitpix) const;
    bool writePlanes(const char* path, int32_t width, int32_t height, const unsigned char* src, size_t stride,
                     int channels, int bitpix) const;

    mutable std::mutex scratchMutex_;
    mutable std::vector<unsigned char> band_;  // one band of rows of every plane
    mutable std::string header_;               // the header made for headerShape_
    mutable int32_t headerShape_[4] = {0, 0, 0, 0};  // width, height, channels, bitpix
};

// The most pixels a picture file may declare before it is read for display (16384 x 16384):
// every reader checks the size its file declares against it before it allocates or decodes.
constexpr long long kMaxPicturePixels = 1LL << 28;

// A FITS image read for display: 8-bit samples, 3 interleaved channels, rows packed.
struct FitsPicture {
    int width = 0;
    int height = 0;
    int planes = 0;  // NAXIS3 of the file (1 for a 2-axis image)
    int bitpix = 0;
    std::vector<uint8_t> rgb;
};

// Reads the primary image (or the first image extension). 8-bit samples are taken as they are;
// other sample types are stretched linearly from their minimum to their maximum. One plane gives
// grey, two or more planes give red, green and blue from the first three (the missing one 0).
// Rows come top row first: a file whose ROWORDER is 'BOTTOM-UP' is turned upright, any other
// file is taken in the order it is stored.
// False with a message in error when the file is no FITS image; tooLarge (when given) tells a
// picture that declares more than kMaxPicturePixels apart from a damaged or foreign file.
bool readFitsPicture(const char* path, FitsPicture& out, std::string& error, bool* tooLarge = nullptr);

}  // namespace imagepro
