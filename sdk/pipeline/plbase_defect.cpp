// The camera's defect table: the block read once from the camera's memory (the defect part with
// its bzip2-packed table, then the 32-byte serial record), decoded into one sorted row of pixel
// positions per resolution variant, each row checked against its frame size when first used,
// and the row of the current resolution repaired in every raw frame and still.
//
// The block comes from the device and is treated as outside data: every length is checked
// against what was delivered and what was unpacked before it is read.
#include <algorithm>
#include <bzlib.h>
#include <cstring>
#include <vector>

#include "sdk/core/log.h"
#include "sdk/device/icam.h"
#include "sdk/device/model.h"
#include "sdk/pipeline/plbase.h"

namespace {

constexpr uint32_t kDefectBlockSize = 131072;

uint32_t readU32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }
uint16_t readU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

bool isUpper(uint8_t c) { return c >= 'A' && c <= 'Z'; }
bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Two capital letters, the production date and time YYMMDDhhmmss, seventeen digits or capital
// letters, and a terminating zero.
bool validSerialRecord(const uint8_t* r)
{
    if (!isUpper(r[0]) || !isUpper(r[1]) || r[31] != 0)
        return false;
    unsigned v[6];
    for (int i = 0; i < 6; ++i) {
        if (!isDigit(r[2 + 2 * i]) || !isDigit(r[3 + 2 * i]))
            return false;
        v[i] = (r[2 + 2 * i] - '0') * 10u + (r[3 + 2 * i] - '0');
    }
    if (v[0] < 11 || v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] > 23 || v[4] > 59 || v[5] > 59)
        return false;
    for (int i = 14; i <= 30; ++i)
        if (!isDigit(r[i]) && !isUpper(r[i]))
            return false;
    return true;
}

}  // namespace

void PlBase::ClearDefects()
{
    for (DefectRow& row : defectRows) {
        row.prepared = 0;
        row.count = -1;
        row.entries.clear();
        row.entries.shrink_to_fit();
    }
    curDefectCount = 0;
    curDefects = nullptr;
}

void PlBase::PlbInitDefect()
{
    if (defectsLoaded)
        return;
    uint32_t n = 0;
    std::vector<uint8_t> block;
    if (device) {
        block.assign(kDefectBlockSize, 0);
        n = std::min(device->ReadDefect(block.data()), kDefectBlockSize);
    }
    if (LogInfoOn())
        LogMessage("%s: %u", "PlbInitDefect", n);
    if (n != 0 && PlbOnReadDefect(block.data(), n))
        defectsLoaded = 1;
    PlbOnDefectsLoaded();
}

bool PlBase::PlbOnReadDefect(const uint8_t* block, uint32_t n)
{
    if (LogInfoOn())
        LogMessage("%s: eepromlength = %u", "PlbOnReadDefect", n);
    ClearDefects();
    if (!block || n < 9)
        return false;
    const uint32_t length = readU32(block);
    if (length <= 8 || block[4] != '2' || length > n)
        return false;
    // The serial record is taken before the table, so it survives a damaged table.
    const uint64_t networkTransport = FLAG_GIGE | FLAG_TRANSPORT_B | FLAG_TRANSPORT_C | FLAG_TRANSPORT_D;
    if (!modelHas(networkTransport) && uint64_t{n} >= uint64_t{length} + 32) {
        serialValid = validSerialRecord(block + length) ? 1 : 0;
        if (serialValid)
            std::memcpy(serialRecord, block + length, sizeof serialRecord);
    }
    if (!PlbOnReadDefectV2(block + 4, length, n)) {
        ClearDefects();
        return false;
    }
    for (DefectRow& row : defectRows)
        if (row.count > 0)
            std::sort(row.entries.begin(), row.entries.end(), [](const DefectEntry& a, const DefectEntry& b) {
                return a.y != b.y ? a.y < b.y : a.x < b.x;
            });
    return true;
}

bool PlBase::PlbOnReadDefectV2(const uint8_t* d, uint32_t length, uint32_t n)
{
    static const char* const kName = "PlbOnReadDefectV2";
    if (LogInfoOn())
        LogMessage("%s: length = %u, eepromlength = %u", kName, length, n);
    const uint32_t unpacked = readU32(d + 1);
    if (unpacked == 0 || uint64_t{unpacked} > 16 * uint64_t{n})
        return false;
    std::vector<uint8_t> table(unpacked);
    unsigned got = unpacked;
    const int rc = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(table.data()), &got,
                                              const_cast<char*>(reinterpret_cast<const char*>(d + 5)), length - 9, 0, 0);
    if (rc != BZ_OK) {
        if (LogInfoOn())
            LogMessage("%s: decompress failed", kName);
        return false;
    }
    if (got != unpacked) {
        if (LogInfoOn())
            LogMessage("%s: bad length, %u, %u", kName, got, unpacked);
        return false;
    }
    if (table[0] != '2') {
        if (LogInfoOn())
            LogMessage("%s: bad ver, %c", kName, table[0]);
        return false;
    }
    if (unpacked < 3)
        return false;
    const uint16_t rows = readU16(table.data() + 1);
    if (rows != defectRowCount) {
        if (LogInfoOn())
            LogMessage("%s: bad number, %hu, %u", kName, rows, defectRowCount);
        return false;
    }
    size_t at = 3;
    auto left = [&] { return table.size() - at; };
    for (DefectRow& row : defectRows) {
        if (left() < 4)
            return false;
        const int32_t count = static_cast<int32_t>(readU32(table.data() + at));
        at += 4;
        row.count = count;
        if (static_cast<uint32_t>(count) > 32767) {
            if (LogInfoOn())
                LogMessage("%s: bad defect, %d", kName, count);
            return false;
        }
        row.entries.assign(static_cast<size_t>(count), DefectEntry{});
        uint32_t filled = 0;
        while (filled < static_cast<uint32_t>(count)) {
            // A group: the high bytes of x and y, n, then n low bytes of y and n of x. A group
            // that is empty, runs past its row's count or past the table ends the decode.
            if (left() < 4)
                break;
            const uint8_t xHigh = table[at], yHigh = table[at + 1];
            const uint16_t k = readU16(table.data() + at + 2);
            if (k == 0 || filled + k > static_cast<uint32_t>(count) || left() - 4 < 2u * k)
                break;
            at += 4;
            for (uint16_t i = 0; i < k; ++i) {
                DefectEntry& e = row.entries[filled + i];
                e.y = static_cast<int16_t>(static_cast<uint16_t>(yHigh * 255 + table[at + i]));
                e.x = static_cast<int16_t>(static_cast<uint16_t>(xHigh * 255 + table[at + k + i]));
            }
            at += 2u * k;
            filled += k;
        }
        if (filled != static_cast<uint32_t>(count)) {
            if (LogInfoOn())
                LogMessage("%s: bad defect, %hu, %d", kName, static_cast<unsigned short>(filled), count);
            return false;
        }
    }
    if (LogInfoOn())
        LogMessage("%s: ok", kName);
    return true;
}

void PlBase::PrepareDefectRow(uint32_t index, int width, int height)
{
    if (index >= defectRows.size())
        return;
    DefectRow& row = defectRows[index];
    if (row.prepared)
        return;
    row.prepared = 1;
    for (DefectEntry& e : row.entries) {
        e.usable = 1;
        if (e.x < 0 || e.x > width - 2)
            e.x = 0;
        if (e.x < 2 || e.x >= width - 2)
            e.usable = 0;
        if (e.y < 0 || e.y > height - 2)
            e.y = 0;
        if (e.y < 2 || e.y >= height - 2)
            e.usable = 0;
    }
}

uint32_t PlBase::DefectRowOf(uint32_t resolution) const
{
    if (modelHas(FLAG_BINSKIP) && resolution > 0)
        return skipMode ? 2 * resolution : 2 * resolution - 1;
    return resolution;
}

void PlBase::SelectResolution()
{
    const uint32_t index = DefectRowOf(resIndex);
    int w = 0, h = 0;
    realSize(resIndex, w, h);
    PrepareDefectRow(index, w, h);
    uint32_t count = 0;
    const DefectEntry* entries = nullptr;
    if (index < defectRows.size() && defectRows[index].count > 0) {
        count = static_cast<uint32_t>(defectRows[index].count);
        entries = defectRows[index].entries.data();
    }
    // Selecting the same row again (the start's second step) leaves the pair alone: a frame
    // being repaired meanwhile never sees it half cleared.
    if (count == curDefectCount && entries == curDefects)
        return;
    curDefectCount = count;
    curDefects = entries;
}

void PlBase::RepairDeviceDefects(uint8_t* frame, uint8_t format, uint32_t count, const DefectEntry* entries,
                                 int width, int height, const RECT* region)
{
    if (!frame || !count || !entries)
        return;
    if (PlIsHighBitFormat(format) && modelHasHighBit() && pl16)
        PL_RepairDeviceDefects16(pl16, count, entries, width, height, reinterpret_cast<uint16_t*>(frame), region, format);
    else if (pl8)
        PL_RepairDeviceDefects8(pl8, count, entries, width, height, frame, region, format);
}
