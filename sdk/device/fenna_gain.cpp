// The gain table of the Fenna cameras' sensor.
#include "sdk/device/fenna_gain.h"

namespace {

// Up to and including `upTo` percent, `code`; the first row that holds wins.
struct GainRow {
    uint16_t upTo;
    uint8_t code;
};
// Rows must stay in ascending order of percent, because the lookup stops at the first match: 100
// gives code 6, 101 falls through to the 123 row and gives 12. Each code appears once, so the
// reverse lookup is unambiguous.
constexpr GainRow kGainRows[] = {
    {32, 0},    {46, 1},    {50, 2},    {68, 4},    {86, 8},    {98, 3},    {99, 5},    {100, 6},   {123, 12},
    {125, 9},   {136, 10},  {178, 13},  {194, 14},  {213, 7},   {245, 16},  {268, 11},  {282, 20},  {299, 24},
    {335, 28},  {355, 17},  {381, 15},  {388, 18},  {407, 21},  {432, 25},  {444, 32},  {445, 22},  {472, 26},
    {480, 36},  {484, 29},  {498, 40},  {529, 30},  {533, 44},  {641, 33},  {654, 48},  {689, 52},  {692, 37},
    {700, 34},  {706, 56},  {717, 41},  {742, 60},  {756, 19},  {769, 45},  {784, 42},  {839, 46},  {866, 23},
    {921, 27},  {940, 49},  {991, 53},  {1015, 57}, {1026, 50}, {1030, 31}, {1066, 61}, {1082, 54}, {1108, 58},
    {1163, 62}, {1356, 35}, {1462, 39}, {1513, 43}, {1618, 47}, {1967, 51}, {2068, 55}, {2118, 59}, {2218, 63},
};
// Used above 2218 percent. The 1082 row has the same code, so FennaGainOfCode(54) returns 1082.
constexpr uint8_t kGainAbove = 54;

}  // namespace

uint8_t FennaGainCode(uint16_t percent)
{
    for (const GainRow& row : kGainRows)
        if (percent <= row.upTo)
            return row.code;
    return kGainAbove;
}

uint16_t FennaGainOfCode(uint8_t code)
{
    // Code 38 has no row and so ends at the fallback of 100.
    for (const GainRow& row : kGainRows)
        if (row.code == code)
            return row.upTo;
    return 100;
}
