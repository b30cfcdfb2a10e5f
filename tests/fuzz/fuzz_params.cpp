// The open parameter string: any text must give a consistent store and never write outside
// the store's own places.
#include <cstdint>
#include <string>

#include "sdk/core/implcfg.h"
#include "tests/fuzz/fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzIsolate();
    std::u16string params;
    if (size && (data[0] & 1)) {
        // UTF-16 units, lone surrogates and all.
        for (size_t i = 1; i + 1 < size; i += 2)
            params.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
    } else {
        for (size_t i = 1; i < size; ++i)
            params.push_back(static_cast<char16_t>(data[i]));
    }
    Implcfg cfg(u"Fuzz Model", params.c_str());
    if (cfg.sourceStatus() != S_OK && cfg.hasStore())
        __builtin_trap();  // a refused place never gives a store
    cfg.putUInt32("A", 1);
    cfg.putBlob("B", data, size < 64 ? size : 64);
    (void)cfg.getUInt32("A", 0);
    (void)cfg.getBlob("B");
    (void)cfg.getHeat(1, 5);
    return 0;
}
