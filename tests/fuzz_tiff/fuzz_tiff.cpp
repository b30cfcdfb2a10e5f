// Feeds arbitrary bytes as a file to the TIFF structure reader, through the caller's sequence.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imagepro/files/tiffreader.h"

// Rewrites one temporary file with each input, then opens it, counts its frames, sizes and reads
// one, and closes the reader, aborting if a zero-byte read reports success.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = [] {
        char name[] = "/tmp/fuzz_tiff_XXXXXX";
        const int fd = mkstemp(name);
        // Only the unique name is kept; each run reopens the file by path.
        if (fd >= 0)
            close(fd);
        return std::string(name);
    }();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    imagepro::TiffReadState* s = imagepro::tiffReaderOpen(path.c_str());
    if (!s)
        return 0;
    // Failure is tested again after counting, so a positive count alone does not lead to a read.
    if (!imagepro::tiffReaderFailed(s) && imagepro::tiffReaderCountFrames(s) > 0 && !imagepro::tiffReaderFailed(s)) {
        const uint32_t n = imagepro::tiffReaderFrameBytes(s);
        // Bounds the allocation by the input: a 100-byte file claiming a 4000-byte frame is
        // skipped.
        if (n <= size) {
            std::vector<uint8_t> buf(n);
            const bool ok = imagepro::tiffReaderReadFrame(s, buf.data(), buf.size());
            if (ok && n == 0)
                std::abort();  // success with nothing read
        }
    }
    imagepro::tiffReaderClose(s);
    return 0;
}
