/*
 * Keeps the construction constants of the USB models in a read-only table and finds a row by its
 * model code. The result points into that static table, so it stays valid for the life of the
 * program and must not be freed.
 */
#include "sdk/device/model_params.h"

#include <cstring>

namespace {
// Rows are positional and must follow the field order of UsbModelParams. DorelAV2, for example,
// has 10 transfers of 0x80000 bytes on endpoint 1, bridge2630 set, and exposure from 244 to
// 2000000 microseconds with a default of 94000. The FILTERWHEEL row has zero modes and zero
// exposure limits, so users of these fields must cope with 0.
const UsbModelParams kParams[] = {
    {"AsterA", 0xBE720, 0x40000, 1, 4, false, 1, 1, 30, 15000000, 1000},
    {"AsterB", 0x601400, 0x80000, 1, 4, false, 3, 2, 244, 2000000, 94000},
    {"AsterC", 0x16E5940, 0x7D000, 1, 4, false, 3, 2, 244, 2000000, 94000},
    {"BoreaA", 0x3F5B00, 0x80000, 1, 4, false, 0, 1, 30, 15000000, 5000},
    {"BoreaF", 0x25DCE80, 0x80000, 1, 4, false, 0, 3, 264, 15000000, 10000},
    {"ElvanA", 0x140700, 0x50000, 2, 4, false, 0, 3, 140, 2000000, 44000},
    {"ElvanAV2", 0x12C700, 0x10000, 2, 4, false, 1, 2, 100, 2000000, 10000},
    {"ElvanB", 0x300A00, 0x40000, 2, 4, false, 0, 3, 244, 2000000, 94000},
    {"ElvanC", 0x4CEF20, 0x51000, 2, 4, false, 0, 5, 294, 2000000, 70000},
    {"ElvanCV4", 0x4CEF20, 0x80000, 1, 14, true, 1, 5, 50, 2000000, 70000},
    {"CirraB", 0x3F5B00, 0x20000, 2, 4, false, 1, 1, 105, 1000000000, 10000},
    {"DorelC", 0x4CEF20, 0x51000, 2, 4, false, 0, 5, 294, 2000000, 70000},
    {"DorelCV2", 0x4CEF20, 0x80000, 1, 14, true, 1, 5, 294, 2000000, 70000},
    {"DorelCV4", 0x4CEF20, 0x80000, 1, 14, true, 1, 5, 50, 2000000, 70000},
    {"DorelCV5", 0x4CEF20, 0x80000, 2, 4, false, 1, 5, 50, 2000000, 70000},
    {"DorelA", 0x300A00, 0x40000, 2, 4, false, 0, 3, 244, 2000000, 94000},
    {"DorelAV2", 0x300A00, 0x80000, 1, 10, true, 0, 3, 244, 2000000, 94000},
    {"BoreaE", 0x16E5940, 0x80000, 1, 4, false, 3, 2, 244, 15000000, 10000},
    {"BoreaB", 0x601400, 0x80000, 1, 4, false, 3, 2, 244, 15000000, 10000},
    {"FennaA", 0x7FF400, 0x80000, 1, 4, false, 4, 2, 150, 60000000, 10000},
    {"FennaAV2", 0x801400, 0x80000, 1, 4, false, 4, 2, 150, 60000000, 10000},
    {"BoreaC", 0x991720, 0x80000, 1, 4, false, 1, 2, 20, 15000000, 10000},
    {"BoreaCV2", 0x991720, 0x80000, 1, 4, false, 1, 2, 20, 15000000, 10000},
    {"BoreaD", 0x10E2400, 0x80000, 1, 4, false, 1, 2, 20, 15000000, 10000},
    {"CirraA", 0x258E00, 0x40000, 2, 4, false, 1, 3, 135, 1000000000, 10000},
    {"FILTERWHEEL", 0x200, 0x40000, 1, 4, false, 4, 0, 0, 0, 0},
    {"DorelB", 0x300A00, 0x20000, 2, 4, false, 1, 2, 105, 15000000, 10000},
};
}  // namespace

// Compares whole codes with case significant, so "DorelC" does not match "DorelCV2". A null or
// unknown code gives null, which callers must check.
const UsbModelParams* FindUsbModelParams(const char* code)
{
    if (!code)
        return nullptr;
    // The first match wins, so a second row with the same code would never be reached.
    for (const auto& p : kParams)
        if (std::strcmp(p.code, code) == 0)
            return &p;
    return nullptr;
}
