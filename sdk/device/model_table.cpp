// The 40 USB rows of the model table, registered in row order at load.
#include "sdk/device/model.h"

#include <cstddef>
#include <cstring>
#include <mutex>

// Holds the table of device models and answers lookups by USB ids, by code and by record address.
// At load each USB row is joined with the values of its code and put in the next slot, then
// ModelDerive computes the fields that follow from others. Later slots take records added at run
// time. A slot counts as occupied once its record has a name, and slots are not emptied again, so
// the occupied ones run unbroken from slot 0. Functions that add records fill the USB rows first.
ModelTableEntry ModelTable[MODEL_TABLE_SIZE];
// Set by registerRow and left null by ModelRegisterExtra, so a non-null entry marks a USB row.
// Lookups by ids and by code stop at the first null, and ModelReplaceExtra refuses slots whose
// entry is set.
ModelRecord* ModelList[MODEL_TABLE_SIZE];

namespace {

// Per-model-code values shared by every row of that code.
struct ModelValues {
    const char* code;
    double matrix[9];
    int32_t wbgain[3];
    uint16_t gainmax;
    uint8_t curve;
    uint8_t cg;
    uint32_t defres;
    uint32_t ioctrol;
};

// Found by code, so the order is free. A row whose code is missing here would still register, but
// with the fallbacks in registerRow and with matrix and wbgain left at their defaults.
const ModelValues kValues[] = {
    {"AsterA", {1.31564, -0.277401, -0.038238, -0.296382, 1.467374, -0.170992, 0.130156, -0.688233, 1.558077}, {455, 256, 480}, 5000, 1, 0, 0, 0},
    {"AsterB", {1.421647, -0.441686, 0.020039, -0.261778, 1.460618, -0.19884, 0.153489, -0.689408, 1.535918}, {466, 256, 448}, 5000, 1, 0, 0, 0},
    {"AsterC", {1.623962, -0.55733, -0.066632, -0.269737, 1.727136, -0.457399, 0.125178, -0.725899, 1.600721}, {520, 256, 413}, 5000, 1, 0, 0, 0},
    {"BoreaA", {1.520931, -0.335167, -0.185764, -0.36887, 1.80379, -0.43492, 0.132781, -0.675226, 1.542445}, {459, 256, 471}, 5000, 1, 0, 0, 0},
    {"BoreaF", {1.376664, -0.300068, -0.076595, -0.193335, 1.282028, -0.088693, 0.068079, -0.578624, 1.510545}, {502, 256, 436}, 5000, 1, 0, 0, 0},
    {"ElvanA", {1.97787, -0.895394, -0.082472, -0.411348, 1.77948, -0.368129, -0.092608, -1.29428, 2.38689}, {256, 256, 256}, 300, 1, 0, 0, 0},
    {"ElvanAV2", {1.552267, -0.517315, -0.034953, -0.304876, 1.656014, -0.351138, 0.08591, -0.994807, 1.908897}, {394, 256, 317}, 500, 1, 0, 0, 0},
    {"ElvanB", {1.464067, -0.603282, 0.139215, -0.285173, 1.233113, 0.05206, -0.059892, -0.868386, 1.928278}, {115, 100, 122}, 500, 1, 0, 1, 0},
    {"ElvanC", {1.605827, -0.486844, -0.118983, -0.286934, 1.391442, -0.104508, -0.002111, -0.526306, 1.528417}, {334, 256, 353}, 300, 1, 0, 1, 0},
    {"ElvanCV4", {1.921999, -0.668022, -0.253977, -0.37377, 1.725966, -0.352196, 0.06825, -1.004341, 1.936091}, {457, 256, 403}, 500, 1, 0, 0, 0},
    {"CirraB", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {256, 256, 256}, 5000, 0, 1, 0, 0},
    {"DorelC", {1.605827, -0.486844, -0.118983, -0.286934, 1.391442, -0.104508, -0.002111, -0.526306, 1.528417}, {334, 256, 353}, 300, 1, 0, 0, 0},
    {"DorelCV2", {1.605827, -0.486844, -0.118983, -0.286934, 1.391442, -0.104508, -0.002111, -0.526306, 1.528417}, {334, 256, 353}, 300, 1, 0, 0, 0},
    {"DorelCV4", {1.921999, -0.668022, -0.253977, -0.37377, 1.725966, -0.352196, 0.06825, -1.004341, 1.936091}, {457, 256, 403}, 500, 1, 0, 0, 0},
    {"DorelCV5", {1.921999, -0.668022, -0.253977, -0.37377, 1.725966, -0.352196, 0.06825, -1.004341, 1.936091}, {457, 256, 403}, 500, 1, 0, 0, 0},
    {"DorelA", {1.464067, -0.603282, 0.139215, -0.285173, 1.233113, 0.05206, -0.059892, -0.868386, 1.928278}, {115, 100, 122}, 500, 1, 0, 0, 0},
    {"DorelAV2", {1.464067, -0.603282, 0.139215, -0.285173, 1.233113, 0.05206, -0.059892, -0.868386, 1.928278}, {115, 100, 122}, 500, 1, 0, 0, 0},
    {"BoreaE", {1.623962, -0.55733, -0.066632, -0.269737, 1.727136, -0.457399, 0.125178, -0.725899, 1.600721}, {520, 256, 413}, 5000, 1, 0, 0, 0},
    {"BoreaB", {1.421647, -0.441686, 0.020039, -0.261778, 1.460618, -0.19884, 0.153489, -0.689408, 1.535918}, {466, 256, 448}, 5000, 1, 0, 0, 0},
    {"FennaA", {0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0}, 2200, 0, 0, 0, 0},
    {"FennaAV2", {0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0}, 2200, 0, 0, 0, 4},
    {"BoreaC", {1.502132, -0.405212, -0.09692, -0.30404, 1.659722, -0.355681, 0.142064, -0.673373, 1.531308}, {448, 256, 493}, 5000, 1, 0, 0, 0},
    {"BoreaCV2", {1.502132, -0.405212, -0.09692, -0.30404, 1.659722, -0.355681, 0.142064, -0.673373, 1.531308}, {448, 256, 493}, 5000, 1, 0, 0, 0},
    {"BoreaD", {1.311367, -0.238358, -0.073009, -0.215008, 1.23695, -0.021942, 0.107952, -0.574389, 1.466437}, {454, 256, 502}, 5000, 1, 0, 0, 0},
    {"CirraA", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {256, 256, 256}, 5000, 0, 1, 0, 0},
    {"FILTERWHEEL", {0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0}, 0, 0, 0, 0, 0},
    {"DorelB", {1.421647, -0.441686, 0.020039, -0.261778, 1.460618, -0.19884, 0.153489, -0.689408, 1.535918}, {466, 256, 448}, 5000, 1, 0, 0, 0},
};

// Resolution tables.
const Resolution kResAsterA[] = {{720, 540, 300, 1, 1}};
// The largest size has to come first, because registerRow takes maxwidth and maxheight from entry
// 0. The array needs at least as many entries as the preview of the rows that use it: ModelDerive
// relies on that count and no length is stored.
const Resolution kResAsterB[] = {{2048, 1536, 25, 1, 1}, {1920, 1080, 30, 1, 1}};
const Resolution kResAsterC[] = {{4000, 3000, 7, 1, 1}, {2048, 1080, 30, 2, 1}};
const Resolution kResBoreaA[] = {{1920, 1080, 125, 1, 1}};
const Resolution kResBoreaF[] = {{5440, 3648, 15, 1, 1}, {2736, 1824, 50, 2, 1}, {1824, 1216, 60, 3, 1}};
const Resolution kResElvanA[] = {{1280, 1024, 15, 1, 1}, {640, 512, 26, 2, 1}, {320, 256, 50, 4, 1}};
const Resolution kResElvanAV2[] = {{1280, 960, 20, 1, 1}, {1280, 720, 20, 1, 1}};
const Resolution kResElvanB[] = {{2048, 1536, 11, 1, 1}, {1024, 768, 20, 2, 1}, {680, 510, 43, 3, 1}};
const Resolution kResElvanC[] = {{2592, 1944, 5, 1, 1}, {1280, 960, 18, 2, 1}, {640, 480, 60, 4, 1}};
// The DorelCV4 and DorelCV5 rows use this array too, so a change here alters those models as well.
const Resolution kResElvanCV4[] = {{2592, 1944, 7, 1, 1}, {1296, 972, 27, 2, 1}, {648, 486, 100, 4, 1}};
const Resolution kResCirraB[] = {{1920, 1080, 16, 1, 1}};
const Resolution kResDorelC[] = {{2592, 1944, 7, 1, 1}, {1280, 960, 28, 2, 1}, {640, 480, 90, 4, 1}};
const Resolution kResDorelCV2[] = {{2592, 1944, 7, 1, 1}, {1280, 960, 30, 2, 1}, {640, 480, 102, 4, 1}};
const Resolution kResDorelA[] = {{2048, 1536, 11, 1, 1}, {1024, 768, 30, 2, 1}, {680, 510, 43, 3, 1}};
const Resolution kResDorelAV2[] = {{2048, 1536, 12, 1, 1}, {1024, 768, 30, 2, 1}, {680, 510, 43, 3, 1}};
const Resolution kResBoreaE[] = {{4000, 3000, 25, 1, 1}, {2048, 1080, 50, 2, 1}};
const Resolution kResBoreaB[] = {{2048, 1536, 50, 1, 1}, {1920, 1080, 50, 1, 1}};
const Resolution kResFennaA[] = {{2048, 2046, 22, 1, 1}, {1024, 1022, 22, 2, 1}};
const Resolution kResFennaAV2[] = {{2048, 2048, 44, 1, 1}, {1024, 1024, 44, 2, 1}};
const Resolution kResBoreaC[] = {{2448, 2048, 35, 1, 1}, {1216, 1024, 50, 2, 1}};
const Resolution kResBoreaCV2[] = {{2448, 2048, 35, 1, 1}, {1224, 1024, 50, 2, 1}};
const Resolution kResBoreaD[] = {{4096, 2160, 34, 1, 1}, {2048, 1080, 60, 2, 1}};
const Resolution kResCirraA[] = {{1280, 960, 30, 1, 1}, {640, 480, 110, 2, 1}};
const Resolution kResDorelB[] = {{2048, 1536, 10, 1, 1}, {1024, 768, 20, 1, 1}};

struct Row {
    const char16_t* name;
    const char* code;
    // Unused places become 0. ModelEntryByIds turns away pid 0 before it searches, so this padding
    // cannot match a device.
    uint16_t pid[3];
    uint64_t flag;
    uint32_t maxspeed;
    uint32_t preview;
    uint32_t still;
    float pixsz;
    const Resolution* restable;
};

// A "(USB2.0)" row differs from the row before it in name, in a pid one higher, and in a flag with
// 0x40 cleared and 0x100 set: 0x1170 with 0x1081002449, then 0x1171 with 0x1081002509. Display
// names repeat across codes (LumetraY4 has four), so a name does not identify a row.
const Row kRows[] = {
    {u"LumetraX1", "AsterA", {0x1170}, 0x1081002449ull, 2, 1, 0, 6.9f, kResAsterA},
    {u"LumetraX1(USB2.0)", "AsterA", {0x1171}, 0x1081002509ull, 2, 1, 0, 6.9f, kResAsterA},
    {u"LumetraX2", "AsterB", {0x4008}, 0x81004041ull, 2, 2, 0, 2.5f, kResAsterB},
    {u"LumetraX2(USB2.0)", "AsterB", {0x4009}, 0x81004101ull, 2, 2, 0, 2.5f, kResAsterB},
    {u"LumetraX3", "AsterC", {0x4002}, 0x81002041ull, 2, 2, 2, 1.85f, kResAsterC},
    {u"LumetraX3(USB2.0)", "AsterC", {0x4003}, 0x81002101ull, 2, 2, 2, 1.85f, kResAsterC},
    {u"LumetraX4", "BoreaA", {0x11C0}, 0x81041449ull, 2, 1, 0, 3.75f, kResBoreaA},
    {u"LumetraX4(USB2.0)", "BoreaA", {0x11C1}, 0x81041509ull, 2, 1, 0, 3.75f, kResBoreaA},
    {u"LumetraX5", "BoreaF", {0x1122}, 0x81042041ull, 2, 3, 3, 2.4f, kResBoreaF},
    {u"LumetraX5(USB2.0)", "BoreaF", {0x1123}, 0x81042101ull, 2, 3, 3, 2.4f, kResBoreaF},
    {u"LumetraY1", "ElvanA", {0x6130}, 0x80000001ull, 1, 3, 0, 3.6f, kResElvanA},
    {u"LumetraY1", "ElvanAV2", {0x11FC}, 0x80000001ull, 2, 2, 0, 3.75f, kResElvanAV2},
    {u"LumetraY2", "ElvanB", {0x6310}, 0x80000009ull, 5, 3, 3, 3.2f, kResElvanB},
    {u"LumetraY3", "ElvanC", {0x6510, 0x6512}, 0x80000029ull, 6, 3, 3, 2.2f, kResElvanC},
    {u"LumetraY3", "ElvanCV4", {0x137B}, 0x81000029ull, 2, 3, 3, 2.2f, kResElvanCV4},
    {u"CirraB", "CirraB", {0x10FE, 0x1367}, 0x85482209ull, 2, 1, 0, 2.9f, kResCirraB},
    {u"LumetraY4", "DorelC", {0x1187}, 0x81000029ull, 6, 3, 3, 2.2f, kResDorelC},
    {u"LumetraY4", "DorelCV2", {0x1236}, 0x81000029ull, 6, 3, 3, 2.2f, kResDorelCV2},
    {u"LumetraY4", "DorelCV4", {0x1346}, 0x81000029ull, 2, 3, 3, 2.2f, kResElvanCV4},
    {u"LumetraY4", "DorelCV5", {0x1380}, 0x81000029ull, 2, 3, 3, 2.2f, kResElvanCV4},
    {u"LumetraY2", "DorelA", {0x1186}, 0x81000009ull, 5, 3, 3, 3.2f, kResDorelA},
    {u"LumetraY2", "DorelAV2", {0x1235}, 0x81000009ull, 5, 3, 3, 3.2f, kResDorelAV2},
    {u"LumetraX3", "BoreaE", {0x1134}, 0x81042041ull, 3, 2, 2, 1.85f, kResBoreaE},
    {u"LumetraX3(USB2.0)", "BoreaE", {0x1135}, 0x81042101ull, 3, 2, 2, 1.85f, kResBoreaE},
    {u"LumetraX2", "BoreaB", {0x113A}, 0x81042049ull, 2, 2, 0, 2.5f, kResBoreaB},
    {u"LumetraX2(USB2.0)", "BoreaB", {0x113B}, 0x81042109ull, 2, 2, 0, 2.5f, kResBoreaB},
    {u"LumetraX6", "FennaA", {0x1205}, 0x887002059ull, 3, 2, 0, 6.5f, kResFennaA},
    {u"LumetraX6(USB2.0)", "FennaA", {0x1206}, 0x887002119ull, 3, 2, 0, 6.5f, kResFennaA},
    {u"LumetraX6", "FennaAV2", {0x12FE}, 0x20887182059ull, 3, 2, 0, 6.5f, kResFennaAV2},
    {u"LumetraX6(USB2.0)", "FennaAV2", {0x12FF}, 0x20887182119ull, 3, 2, 0, 6.5f, kResFennaAV2},
    {u"LumetraX7", "BoreaC", {0x111C}, 0x1081042449ull, 2, 2, 2, 3.45f, kResBoreaC},
    {u"LumetraX7(USB2.0)", "BoreaC", {0x111D}, 0x1081042509ull, 2, 2, 2, 3.45f, kResBoreaC},
    {u"LumetraX7", "BoreaCV2", {0x114C}, 0x1081042449ull, 2, 2, 2, 3.45f, kResBoreaCV2},
    {u"LumetraX7(USB2.0)", "BoreaCV2", {0x114D}, 0x1081042509ull, 2, 2, 2, 3.45f, kResBoreaCV2},
    {u"LumetraX8", "BoreaD", {0x116A}, 0x1081042449ull, 2, 2, 2, 3.45f, kResBoreaD},
    {u"LumetraX8(USB2.0)", "BoreaD", {0x116B}, 0x1081042509ull, 2, 2, 2, 3.45f, kResBoreaD},
    {u"CirraA", "CirraA", {0x129E}, 0x84482229ull, 2, 2, 0, 3.75f, kResCirraA},
    {u"CirraA", "CirraA", {0x1334}, 0x87482229ull, 2, 2, 0, 3.75f, kResCirraA},
    {u"FILTERWHEEL", "FILTERWHEEL", {0xBF10}, 0x100000000000ull, 0, 0, 0, 0.0f, nullptr},
    {u"LumetraY2", "DorelB", {0x1345}, 0x81000009ull, 2, 2, 2, 2.5f, kResDorelB},
};
static_assert(sizeof(kRows) / sizeof(kRows[0]) == 40);

const ModelValues* valuesOf(const char* code)
{
    for (const auto& v : kValues)
        if (std::strcmp(v.code, code) == 0)
            return &v;
    return nullptr;
}

// Not recursive: a function that already holds it must not call fillTable, which takes it again.
std::mutex g_tableLock;  // guards run-time registration only; readers never lock
bool g_filled = false;

// Gives the first slot without a name, or -1 when the table is full. The caller holds g_tableLock
// until it has stored a name there, or two writers could get the same slot.
int firstFreeSlot()
{
    for (size_t i = 0; i < MODEL_TABLE_SIZE; ++i)
        if (!ModelTable[i].model.name)
            return static_cast<int>(i);
    return -1;
}

void registerRow(const Row& row)
{
    int slot = firstFreeSlot();
    if (slot < 0)
        return;
    ModelTableEntry& e = ModelTable[slot];
    ModelList[slot] = &e.model;
    ModelRecord& m = e.model;
    const ModelValues* v = valuesOf(row.code);
    e.factory = nullptr;
    // Resets the whole record, so fields not assigned below keep their defaults. It has to stay
    // ahead of the assignments, which it would wipe.
    m = ModelRecord{};
    m.name = row.name;
    m.flag = row.flag;
    m.maxspeed = row.maxspeed;
    m.preview = row.preview;
    m.still = row.still;
    m.maxfanspeed = 0;
    m.ioctrol = v ? v->ioctrol : 0;
    m.xpixsz = m.ypixsz = row.pixsz;
    m.spareB = 0;
    for (int i = 0; i < 3; ++i)
        m.pid[i] = row.pid[i];
    m.code = row.code;
    m.restable = row.restable;
    m.extra = nullptr;
    // The FILTERWHEEL row has a null restable and preview 0, so the test prevents a read through
    // null and leaves the size at 0. LumetraX5 gets 5440 x 3648 from its first entry.
    m.maxwidth = row.restable && row.preview ? row.restable[0].width : 0;
    m.maxheight = row.restable && row.preview ? row.restable[0].height : 0;
    m.defres = v ? v->defres : 0;
    m.spareA = 3;
    m.curve = v ? v->curve : 1;
    m.fmtsel = 0;
    m.cg = v ? v->cg : 0;
    m.speed = static_cast<uint8_t>(row.maxspeed);
    m.hdrk = 1;
    m.hdrb = 0;
    m.gainmin = 100;
    m.gaindef = 100;
    m.gainmax = v ? v->gainmax : 100;
    if (v) {
        for (int i = 0; i < 9; ++i)
            m.matrix[i] = v->matrix[i];
        for (int i = 0; i < 3; ++i)
            m.wbgain[i] = v->wbgain[i];
    }
    // Has to come last, since it reads the name, flag, preview and restable set above.
    ModelDerive(e);
}

void fillTable()
{
    // Testing and setting g_filled under one lock puts the rows in once, even when two threads
    // arrive together: the second waits, then returns.
    std::lock_guard<std::mutex> lock(g_tableLock);
    if (g_filled)
        return;
    for (const Row& row : kRows)
        registerRow(row);
    g_filled = true;
}

// Filled before main() and before any exported function can run.
struct TableFiller {
    // Objects in one source file are constructed in order of definition, so keeping this one below
    // the tables and the lock means they are ready when it runs.
    TableFiller() { fillTable(); }
} g_tableFiller;

}  // namespace

void ModelTableInit()
{
    fillTable();
}

// Adds flags that follow from others and clears none, so a row needs to state just the leading
// flag.
uint64_t ModelImpliedFlags(uint64_t flag)
{
    if (flag & FLAG_DDR)
        flag |= FLAG_NOCPUPOLICY;
    if (flag & FLAG_HDR)
        flag |= FLAG_CG;
    if (flag & (FLAG_SENSOR1 | FLAG_SENSOR2))
        flag |= FLAG_SENSOR12;
    return flag;
}

// Computes the implied flags, the res array and the legacy copy. Run it again after changing any
// field it reads, or the legacy part keeps old values. Sizes a caller put in res are overwritten
// from restable.
void ModelDerive(ModelTableEntry& e)
{
    ModelRecord& m = e.model;
    m.flag = ModelImpliedFlags(m.flag);
    // Places past preview are written as 0, so a reused slot keeps no stale sizes and
    // ModelRegisterExtra compares equal tails. LumetraX1, with preview 1, gets 720 x 540 in res[0]
    // and zeros after it.
    for (size_t i = 0; i < MODEL_MAX_RESOLUTIONS; ++i) {
        if (m.restable && i < m.preview)
            m.res[i] = {m.restable[i].width, m.restable[i].height};
        else
            m.res[i] = {0, 0};
    }
    e.legacy.name = m.name;
    // The legacy flag has 32 bits, so higher flags are lost there: 0x1081002449 arrives as
    // 0x81002449, implied flags aside.
    e.legacy.flag = static_cast<uint32_t>(m.flag);
    e.legacy.maxspeed = m.maxspeed;
    e.legacy.preview = m.preview;
    e.legacy.still = m.still;
    std::memcpy(e.legacy.res, m.res, sizeof(m.res));
}

namespace {
bool sameName(const char16_t* a, const char16_t* b)
{
    // Stops at the first difference or at the end of a, so the last comparison is true just when
    // both texts ended together. LumetraX1 against LumetraX1(USB2.0) compares a terminator with a
    // bracket and gives false. Neither pointer may be null.
    for (; *a && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}
}  // namespace

// Adds a record, or returns the slot that already holds an equal one, in which case the factory
// passed in is ignored. The name, code and restable pointers are stored as given, so their targets
// must outlive the slot's use of them.
ModelRecord* ModelRegisterExtra(const ModelRecord& rec, ModelFactory factory)
{
    if (!rec.name)
        return nullptr;
    // The USB rows must go in first. If an added record took slot 0, ModelList[0] would stay null
    // and lookups by ids or code would end there.
    fillTable();
    std::lock_guard<std::mutex> lock(g_tableLock);
    // A record equal in its flag through res fields and its display name reuses that slot.
    ModelTableEntry candidate{};
    // Stored records went through this same clamp and ModelDerive. Without both steps here, a
    // record registered twice could differ from its stored self in implied flags or res and take a
    // second slot.
    candidate.model = rec;
    if (candidate.model.preview > MODEL_MAX_RESOLUTIONS)
        candidate.model.preview = MODEL_MAX_RESOLUTIONS;
    ModelDerive(candidate);
    const size_t from = offsetof(ModelRecord, flag), to = offsetof(ModelRecord, res) + sizeof(rec.res);
    for (size_t i = 0; i < MODEL_TABLE_SIZE && ModelTable[i].model.name; ++i) {
        const ModelRecord& m = ModelTable[i].model;
        if (sameName(m.name, rec.name) &&
            std::memcmp(reinterpret_cast<const char*>(&m) + from,
                        reinterpret_cast<const char*>(&candidate.model) + from, to - from) == 0)
            return &ModelTable[i].model;
    }
    int slot = firstFreeSlot();
    if (slot < 0)
        return nullptr;  // table full: refuse, the table stays intact
    // ModelList stays null for this slot, which keeps the unlocked lookups by ids and code out of
    // it while it is being written.
    ModelTableEntry& e = ModelTable[slot];
    e.factory = factory;
    e.model = rec;
    if (e.model.preview > MODEL_MAX_RESOLUTIONS)
        e.model.preview = MODEL_MAX_RESOLUTIONS;
    ModelDerive(e);
    return &e.model;
}

// Rewrites an added record in place. Its address stays the same, so anyone still holding old sees
// the new model; the caller must know that nobody relies on the former contents. Equal records in
// other slots are not looked for.
ModelRecord* ModelReplaceExtra(const ModelRecord* old, const ModelRecord& rec)
{
    if (!rec.name || !old)
        return nullptr;
    fillTable();
    std::lock_guard<std::mutex> lock(g_tableLock);
    for (size_t i = 0; i < MODEL_TABLE_SIZE; ++i) {
        ModelTableEntry& e = ModelTable[i];
        // Compares addresses without reading through old, so a pointer from outside the table just
        // ends in the null return.
        if (&e.model != old)
            continue;
        if (ModelList[i] || !e.model.name)
            return nullptr;  // a model of the table itself, or a free slot
        e.factory = nullptr;
        e.model = rec;
        if (e.model.preview > MODEL_MAX_RESOLUTIONS)
            e.model.preview = MODEL_MAX_RESOLUTIONS;
        ModelDerive(e);
        return &e.model;
    }
    return nullptr;
}

// Each place in a row's pid array counts: 0x6512 finds the ElvanC row by its second one. If two
// rows shared a pid, the earlier would win.
ModelTableEntry* ModelEntryByIds(uint16_t vid, uint16_t pid)
{
    if (vid == 0 || pid == 0 || vid != QV_USB_VENDOR)
        return nullptr;
    // The USB rows only: slots after them are filled at run time (GigE models) while this reads.
    for (size_t i = 0; i < MODEL_TABLE_SIZE && ModelList[i]; ++i) {
        ModelTableEntry& e = ModelTable[i];
        for (uint16_t p : e.model.pid)
            if (p == pid)
                return &e;
    }
    return nullptr;
}

ModelRecord* ModelFindByIds(uint16_t vid, uint16_t pid)
{
    ModelTableEntry* e = ModelEntryByIds(vid, pid);
    return e ? &e->model : nullptr;
}

// Covers added records as well as USB rows. The match is by address, so a copy of a record is not
// found.
ModelTableEntry* ModelEntryOf(const ModelRecord* rec)
{
    if (!rec)
        return nullptr;
    for (size_t i = 0; i < MODEL_TABLE_SIZE; ++i)
        if (&ModelTable[i].model == rec)
            return &ModelTable[i];
    return nullptr;
}

// Returns the first USB row of the code: "CirraA" gives the row with pid 0x129E, not 0x1334. Added
// records are not searched, even when their code is equal.
ModelTableEntry* ModelEntryByCode(const char* code)
{
    if (!code)
        return nullptr;
    for (size_t i = 0; i < MODEL_TABLE_SIZE && ModelList[i]; ++i)
        if (ModelTable[i].model.code && std::strcmp(ModelTable[i].model.code, code) == 0)
            return &ModelTable[i];
    return nullptr;
}

// Changes each USB row of the code, so "AsterA" sets two. Filling first matters when this runs
// from another file's initializer, where the table may still be empty. The code must not be null.
void ModelSetFactory(const char* code, ModelFactory factory)
{
    fillTable();
    for (size_t i = 0; i < MODEL_TABLE_SIZE && ModelList[i]; ++i)
        if (ModelTable[i].model.code && std::strcmp(ModelTable[i].model.code, code) == 0)
            ModelTable[i].factory = factory;
}
