// Correction files: the dark- and flat-field imports of 8- and 16-bit, one- and three-plane
// contexts read any file without reading or writing out of bounds, and a refused file leaves the
// live tables as they were.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/device/model.h"
#include "sdk/pipeline/pipeline.h"
#include "tests/fuzz/fuzz_env.h"

namespace {

constexpr int W = 6, H = 4;

PlContext* Make(bool is16, uint8_t format)
{
    static ModelRecord model{};
    static const uint8_t depth[12] = {8, 0, 12};
    PlCreateParams p{};
    p.model = &model;
    p.pixelFormat = format;
    p.outWidth = p.frameWidth = W;
    p.outHeight = p.frameHeight = H;
    p.bitDepth = is16 ? depth : nullptr;
    return is16 ? PL_New16(&p) : PL_New(&p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzIsolate();
    static const std::string path = std::string(std::getenv("HOME")) + "/field.bin";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    for (const auto& [is16, format] : {std::pair<bool, uint8_t>{false, 0}, {true, 2}, {false, 8}}) {
        PlContext* c = Make(is16, format);
        if (!c)
            continue;
        // Any size the caller names: the import checks it against the tables.
        const int w = size > 16 ? data[16] : W, h = size > 20 ? data[20] : H;
        const auto dark8 = c->dfcFrame8, planes = c->dfcPlanes;
        const auto gains = c->ffcGain;
        if (FAILED(PL_DfcImport(c, path.c_str(), w, h)) && (c->dfcFrame8 != dark8 || c->dfcPlanes != planes))
            __builtin_trap();
        if (FAILED(PL_FfcImport(c, path.c_str(), w, h)) && c->ffcGain != gains)
            __builtin_trap();
        // Whatever was taken in is applied and exported without a fault.
        (void)PL_SetDfcStatus(c, 1);
        (void)PL_SetFfcStatus(c, 1);
        (void)PL_DfcExport(c, (path + ".out").c_str(), w, h);
        PL_Delete(c);
    }
    return 0;
}
