// A small reader of the structure of baseline TIFF files: header, the first image file
// directory, the number of frames, and the raw bytes of the first frame's strips.
//
// It decodes no pixels. The application hands the strip bytes of a TIFF whose strips hold one
// JPEG stream to the JPEG decoder. Files come from outside: every count, offset and size is
// checked against the file size in 64-bit arithmetic before anything is allocated or read, the
// strip count never exceeds either strip array, and a directory chain that loops is cut.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace imagepro {

struct TiffFrame {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t compression = 1;
    uint32_t rowsPerStrip = 0;
    std::vector<uint32_t> stripOffsets;
    std::vector<uint32_t> stripByteCounts;
    uint32_t stripCount = 0;  // never above the size of either strip array
    uint16_t samplesPerPixel = 1;
    uint32_t bitsPerSample = 0;
    uint16_t planarConfiguration = 1;
    uint16_t sampleFormat = 1;
    uint32_t imageLength = 0;
    uint8_t orientation = 1;
    uint8_t fillOrder = 1;
    uint32_t photometric = 1;
    uint8_t tiled = 0;
    float xResolution = 1.0f;
    float yResolution = 1.0f;
    uint16_t resolutionUnit = 1;
    std::string description;
};

struct TiffReadState {
    std::FILE* file = nullptr;
    char lastError[1024] = {};
    int32_t failed = 0;
    int systemByteOrder = 2;  // little endian
    int fileByteOrder = 2;    // 2 "II", 1 "MM"
    uint32_t firstIfd = 0;
    uint32_t nextIfd = 0;
    uint64_t fileSize = 0;
    TiffFrame frame;
};

// The reader's exact messages.
inline constexpr const char* kTiffNotRecognized = "TIFF format not recognized";
inline constexpr const char* kTiffShortStrip =
    "TINYTIFFReader was unable to read all necessary data from the strip!";
inline constexpr const char* kTiffNoMoreImages = "no more images in TIF file";
inline constexpr const char* kTiffMixedSampleSizes =
    "this library does not support different sample sizes in a single frame";

// The most frames a file may chain; longer or looping chains are cut there.
inline constexpr uint32_t kTiffMaxFrames = 65536;

TiffReadState* tiffReaderOpen(const char* path);
// Closes the file and frees the state; null is allowed.
void tiffReaderClose(TiffReadState* state);
uint32_t tiffReaderCountFrames(TiffReadState* state);
// Sum of the current frame's strip byte counts; 0 without strips, or when the strips do not
// fit in the file (the error is then set).
uint32_t tiffReaderFrameBytes(TiffReadState* state);
// Copies the current frame's strips back to back into buffer, which holds capacity bytes (size
// it by tiffReaderFrameBytes). False with the error set when nothing usable could be read or
// the strips do not fit the buffer.
bool tiffReaderReadFrame(TiffReadState* state, void* buffer, size_t capacity);
bool tiffReaderFailed(const TiffReadState* state);
const char* tiffReaderLastError(const TiffReadState* state);

// Internals, visible for the tests.
void tiffReaderNextFrame(TiffReadState* state);
uint32_t tiffReaderRead32(TiffReadState* state);

}  // namespace imagepro
