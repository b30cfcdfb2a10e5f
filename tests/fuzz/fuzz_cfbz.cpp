// The camera-memory image: the loader must refuse every damaged image without reading past it,
// and whatever it loads must survive a dump and a second load.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/core/implcfg.h"
#include "tests/fuzz/fuzz_env.h"

namespace {

class Memory : public CfgEeprom {
public:
    explicit Memory(std::vector<uint8_t> bytes) : mem(std::move(bytes)) {}
    HRESULT cfgReadEeprom(uint32_t address, void* buffer, uint32_t length) override
    {
        if (address >= mem.size())
            return E_INVALIDARG;
        uint32_t n = std::min<uint32_t>(length, static_cast<uint32_t>(mem.size() - address));
        memcpy(buffer, mem.data() + address, n);
        return static_cast<HRESULT>(n);
    }
    HRESULT cfgWriteEeprom(uint32_t address, const void* data, uint32_t length) override
    {
        if (address + uint64_t{length} > mem.size())
            mem.resize(address + length);
        memcpy(mem.data() + address, data, length);
        return S_OK;
    }
    std::vector<uint8_t> mem;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzIsolate();
    (void)Implcfg::unpackCfbz(data, size);
    Memory memory(std::vector<uint8_t>(data, data + size));
    Implcfg cfg(u"Fuzz", u"eeprom=0");
    cfg.init(memory);
    if (cfg.size() == 0)
        return 0;
    Memory copy({});
    if (cfg.dump_to_eeprom(copy) != S_OK)
        return 0;  // e.g. keys the INI form cannot hold
    Implcfg again(u"Fuzz", u"eeprom=0");
    again.init(copy);
    if (again.size() != cfg.size())
        __builtin_trap();
    return 0;
}
