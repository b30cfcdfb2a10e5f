// Defect blocks from the camera's memory: the first input byte chooses whether the rest is a
// whole block as delivered or an unpacked table that the harness packs into a valid block (so
// the table decoder sees deep inputs). A block is either refused with no table left, or gives
// rows of their declared counts, sorted, with no read outside the delivered bytes.
#include <bzlib.h>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/core/implcfg.h"
#include "sdk/device/model.h"
#include "sdk/pipeline/plbase.h"
#include "tests/pipeline/front_stub.h"

namespace {

using Front = StubFront;

std::vector<uint8_t> packed(const uint8_t* table, size_t size)
{
    std::vector<char> out(size + size / 100 + 700);
    unsigned n = static_cast<unsigned>(out.size());
    if (BZ2_bzBuffToBuffCompress(out.data(), &n, const_cast<char*>(reinterpret_cast<const char*>(table)),
                                 static_cast<unsigned>(size), 1, 0, 0) != BZ_OK)
        return {};
    const uint32_t L = 9 + n, U = static_cast<uint32_t>(size);
    std::vector<uint8_t> b(L + 32, 0);
    for (int i = 0; i < 4; ++i) {
        b[i] = static_cast<uint8_t>(L >> (8 * i));
        b[5 + i] = static_cast<uint8_t>(U >> (8 * i));
    }
    b[4] = '2';
    std::memcpy(b.data() + 9, out.data(), n);
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 65536)
        return 0;
    static ModelRecord model = [] {
        ModelRecord m{};
        m.name = u"Fuzz";
        m.code = "Fuzz";
        m.preview = 1;
        m.res[0] = {640, 480};
        return m;
    }();
    static Implcfg cfg(u"Fuzz", u"");
    const uint32_t rows = data[1] % 4;
    Front front(&model, &cfg, 0, rows, 640 * 480);
    // The block in a buffer of exactly its size, so a read past it is caught.
    std::vector<uint8_t> block = (data[0] & 1) ? packed(data + 2, size - 2) : std::vector<uint8_t>(data + 2, data + size);
    if (block.empty())
        return 0;
    const bool ok = front.PlbOnReadDefect(block.data(), static_cast<uint32_t>(block.size()));
    for (const auto& row : front.defectRows) {
        if (!ok && (row.count != -1 || !row.entries.empty()))
            __builtin_trap();  // a refused block leaves no table
        if (ok && (row.count < 0 || row.count > 32767 || row.entries.size() != static_cast<size_t>(row.count)))
            __builtin_trap();
        for (size_t i = 1; ok && i < row.entries.size(); ++i) {
            const DefectEntry& a = row.entries[i - 1];
            const DefectEntry& b = row.entries[i];
            if (a.y > b.y || (a.y == b.y && a.x > b.x))
                __builtin_trap();
        }
        front.PrepareDefectRow(0, 640, 480);
    }
    return 0;
}
