// Preset blobs: the loader reads any blob of the current or an older format without reading
// past it, refuses one without touching the list, and what it accepts encodes and loads again
// to the same records.
#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/pipeline/plbase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char16_t kName[64] = u"AsterA";
    // The blob in a buffer of exactly its size, so a read past it is caught.
    std::vector<uint8_t> blob(data, data + size);
    std::vector<PresetRecord> list(1);
    std::memset(list[0].bytes, 0x5A, sizeof list[0].bytes);
    const std::vector<PresetRecord> before = list;
    if (Preset::Decode(blob.data(), blob.size(), kName, list) != 0) {
        if (list.size() != 1 || std::memcmp(list[0].bytes, before[0].bytes, kPlPresetSize) != 0)
            __builtin_trap();
        return 0;
    }
    for (const PresetRecord& r : list) {
        char16_t last;
        std::memcpy(&last, r.bytes + 254, 2);
        if (last != 0)
            __builtin_trap();  // every listed name ends inside its field
    }
    const std::vector<uint8_t> again = Preset::Encode(list, kName);
    std::vector<PresetRecord> back;
    if (Preset::Decode(again.data(), again.size(), kName, back) != 0 || back.size() != list.size())
        __builtin_trap();
    for (size_t i = 0; i < list.size(); ++i)
        if (std::memcmp(back[i].bytes, list[i].bytes, kPlPresetSize) != 0)
            __builtin_trap();
    return 0;
}
