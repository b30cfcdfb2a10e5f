// Blob texts: decoding must never read past the text, and a decoded blob encodes back to the
// same bytes.
#include <cstdint>
#include <string_view>
#include <vector>

#include "sdk/core/implcfg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<uint8_t> bytes;
    bool ok = Implcfg::decodeBlob(text, bytes);
    if (!ok && !bytes.empty())
        __builtin_trap();
    if (ok && !bytes.empty()) {
        std::vector<uint8_t> again;
        if (!Implcfg::decodeBlob(Implcfg::encodeBlob(bytes.data(), bytes.size()), again) || again != bytes)
            __builtin_trap();
    }
    return 0;
}
