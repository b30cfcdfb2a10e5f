// The model table: every row against its expected values, derived fields and lookups.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/device/model.h"

namespace {

// Pins the model table to a hand-written copy of its 40 loaded rows, then checks single values,
// the legacy view, the lookups and the adding of records at run time. Rows are addressed by
// position throughout, so moving one in ModelTable means changing kRows and the fixed indexes in
// the later tests. The last test writes to the shared table and empties the slots it used when it
// ends. Names are UTF-16 and are cut to single bytes here for comparison, with a null name giving
// an empty string.
std::string narrow(const char16_t* s)
{
    std::string out;
    for (; s && *s; ++s)
        out.push_back(static_cast<char>(*s));
    return out;
}

// One row as the tests expect it. pixsz stands for both pixel dimensions, w0, h0 and fps0 describe
// the first resolution, which must also equal the maximum size, and pid1 is 0 when the model has
// no second product id.
struct ExpectedRow {
    const char* name;
    const char* code;
    uint16_t pid0, pid1;
    uint64_t flag;
    uint32_t maxspeed, preview, still;
    float pixsz;
    uint32_t w0, h0, fps0;
    uint16_t gainmax;
};

// Entry i is compared with ModelTable[i], so the order matters. Codes repeat, mostly for a model
// and its USB2.0 twin, which differ in product id and flags; a code alone therefore does not
// identify a row.
const ExpectedRow kRows[40] = {
    {"LumetraX1", "AsterA", 0x1170, 0, 0x1081002449ull, 2, 1, 0, 6.9f, 720, 540, 300, 5000},
    {"LumetraX1(USB2.0)", "AsterA", 0x1171, 0, 0x1081002509ull, 2, 1, 0, 6.9f, 720, 540, 300, 5000},
    {"LumetraX2", "AsterB", 0x4008, 0, 0x81004041ull, 2, 2, 0, 2.5f, 2048, 1536, 25, 5000},
    {"LumetraX2(USB2.0)", "AsterB", 0x4009, 0, 0x81004101ull, 2, 2, 0, 2.5f, 2048, 1536, 25, 5000},
    {"LumetraX3", "AsterC", 0x4002, 0, 0x81002041ull, 2, 2, 2, 1.85f, 4000, 3000, 7, 5000},
    {"LumetraX3(USB2.0)", "AsterC", 0x4003, 0, 0x81002101ull, 2, 2, 2, 1.85f, 4000, 3000, 7, 5000},
    {"LumetraX4", "BoreaA", 0x11C0, 0, 0x81041449ull, 2, 1, 0, 3.75f, 1920, 1080, 125, 5000},
    {"LumetraX4(USB2.0)", "BoreaA", 0x11C1, 0, 0x81041509ull, 2, 1, 0, 3.75f, 1920, 1080, 125, 5000},
    {"LumetraX5", "BoreaF", 0x1122, 0, 0x81042041ull, 2, 3, 3, 2.4f, 5440, 3648, 15, 5000},
    {"LumetraX5(USB2.0)", "BoreaF", 0x1123, 0, 0x81042101ull, 2, 3, 3, 2.4f, 5440, 3648, 15, 5000},
    {"LumetraY1", "ElvanA", 0x6130, 0, 0x80000001ull, 1, 3, 0, 3.6f, 1280, 1024, 15, 300},
    {"LumetraY1", "ElvanAV2", 0x11FC, 0, 0x80000001ull, 2, 2, 0, 3.75f, 1280, 960, 20, 500},
    {"LumetraY2", "ElvanB", 0x6310, 0, 0x80000009ull, 5, 3, 3, 3.2f, 2048, 1536, 11, 500},
    {"LumetraY3", "ElvanC", 0x6510, 0x6512, 0x80000029ull, 6, 3, 3, 2.2f, 2592, 1944, 5, 300},
    {"LumetraY3", "ElvanCV4", 0x137B, 0, 0x81000029ull, 2, 3, 3, 2.2f, 2592, 1944, 7, 500},
    {"CirraB", "CirraB", 0x10FE, 0x1367, 0x85482209ull, 2, 1, 0, 2.9f, 1920, 1080, 16, 5000},
    {"LumetraY4", "DorelC", 0x1187, 0, 0x81000029ull, 6, 3, 3, 2.2f, 2592, 1944, 7, 300},
    {"LumetraY4", "DorelCV2", 0x1236, 0, 0x81000029ull, 6, 3, 3, 2.2f, 2592, 1944, 7, 300},
    {"LumetraY4", "DorelCV4", 0x1346, 0, 0x81000029ull, 2, 3, 3, 2.2f, 2592, 1944, 7, 500},
    {"LumetraY4", "DorelCV5", 0x1380, 0, 0x81000029ull, 2, 3, 3, 2.2f, 2592, 1944, 7, 500},
    {"LumetraY2", "DorelA", 0x1186, 0, 0x81000009ull, 5, 3, 3, 3.2f, 2048, 1536, 11, 500},
    {"LumetraY2", "DorelAV2", 0x1235, 0, 0x81000009ull, 5, 3, 3, 3.2f, 2048, 1536, 12, 500},
    {"LumetraX3", "BoreaE", 0x1134, 0, 0x81042041ull, 3, 2, 2, 1.85f, 4000, 3000, 25, 5000},
    {"LumetraX3(USB2.0)", "BoreaE", 0x1135, 0, 0x81042101ull, 3, 2, 2, 1.85f, 4000, 3000, 25, 5000},
    {"LumetraX2", "BoreaB", 0x113A, 0, 0x81042049ull, 2, 2, 0, 2.5f, 2048, 1536, 50, 5000},
    {"LumetraX2(USB2.0)", "BoreaB", 0x113B, 0, 0x81042109ull, 2, 2, 0, 2.5f, 2048, 1536, 50, 5000},
    {"LumetraX6", "FennaA", 0x1205, 0, 0x887002059ull, 3, 2, 0, 6.5f, 2048, 2046, 22, 2200},
    {"LumetraX6(USB2.0)", "FennaA", 0x1206, 0, 0x887002119ull, 3, 2, 0, 6.5f, 2048, 2046, 22, 2200},
    {"LumetraX6", "FennaAV2", 0x12FE, 0, 0x20887182059ull, 3, 2, 0, 6.5f, 2048, 2048, 44, 2200},
    {"LumetraX6(USB2.0)", "FennaAV2", 0x12FF, 0, 0x20887182119ull, 3, 2, 0, 6.5f, 2048, 2048, 44, 2200},
    {"LumetraX7", "BoreaC", 0x111C, 0, 0x1081042449ull, 2, 2, 2, 3.45f, 2448, 2048, 35, 5000},
    {"LumetraX7(USB2.0)", "BoreaC", 0x111D, 0, 0x1081042509ull, 2, 2, 2, 3.45f, 2448, 2048, 35, 5000},
    {"LumetraX7", "BoreaCV2", 0x114C, 0, 0x1081042449ull, 2, 2, 2, 3.45f, 2448, 2048, 35, 5000},
    {"LumetraX7(USB2.0)", "BoreaCV2", 0x114D, 0, 0x1081042509ull, 2, 2, 2, 3.45f, 2448, 2048, 35, 5000},
    {"LumetraX8", "BoreaD", 0x116A, 0, 0x1081042449ull, 2, 2, 2, 3.45f, 4096, 2160, 34, 5000},
    {"LumetraX8(USB2.0)", "BoreaD", 0x116B, 0, 0x1081042509ull, 2, 2, 2, 3.45f, 4096, 2160, 34, 5000},
    {"CirraA", "CirraA", 0x129E, 0, 0x84482229ull, 2, 2, 0, 3.75f, 1280, 960, 30, 5000},
    {"CirraA", "CirraA", 0x1334, 0, 0x87482229ull, 2, 2, 0, 3.75f, 1280, 960, 30, 5000},
    {"FILTERWHEEL", "FILTERWHEEL", 0xBF10, 0, 0x100000000000ull, 0, 0, 0, 0.0f, 0, 0, 0, 0},
    {"LumetraY2", "DorelB", 0x1345, 0, 0x81000009ull, 2, 2, 2, 2.5f, 2048, 1536, 10, 5000},
};

TEST(ModelTable, EveryRowMatches)
{
    // Runs before the first row is read, because the loop also checks derived fields such as res,
    // legacy and ModelList.
    ModelTableInit();
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        const ExpectedRow& x = kRows[i];
        const ModelTableEntry& e = ModelTable[i];
        const ModelRecord& m = e.model;
        // The list must point at the record inside the table, not at an equal copy, hence the
        // comparison of addresses.
        ASSERT_EQ(ModelList[i], &m);
        EXPECT_EQ(narrow(m.name), x.name);
        EXPECT_STREQ(m.code, x.code);
        EXPECT_EQ(m.pid[0], x.pid0);
        EXPECT_EQ(m.pid[1], x.pid1);
        EXPECT_EQ(m.pid[2], 0);
        EXPECT_EQ(m.flag, x.flag);
        EXPECT_EQ(ModelImpliedFlags(m.flag), m.flag);  // the declared flags already satisfy the rule
        EXPECT_EQ(m.maxspeed, x.maxspeed);
        // speed starts out equal to maxspeed.
        EXPECT_EQ(m.speed, x.maxspeed);
        EXPECT_EQ(m.preview, x.preview);
        EXPECT_EQ(m.still, x.still);
        EXPECT_FLOAT_EQ(m.xpixsz, x.pixsz);
        EXPECT_FLOAT_EQ(m.ypixsz, x.pixsz);
        EXPECT_EQ(m.gainmax, x.gainmax);
        EXPECT_EQ(m.gainmin, 100);
        EXPECT_EQ(m.gaindef, 100);
        EXPECT_EQ(m.spareA, 3u);
        EXPECT_EQ(m.hdrk, 1);
        EXPECT_EQ(m.extra, nullptr);
        EXPECT_EQ(m.maxwidth, x.w0);
        EXPECT_EQ(m.maxheight, x.h0);
        // The filter wheel row has no resolutions, so its table is not looked at. For the other
        // rows the ASSERT stops the test before a null table is read.
        if (x.preview) {
            ASSERT_NE(m.restable, nullptr);
            EXPECT_EQ(m.restable[0].width, x.w0);
            EXPECT_EQ(m.restable[0].height, x.h0);
            EXPECT_EQ(m.restable[0].framerate, x.fps0);
        }
        // res mirrors the resolution table and is zero past `preview`.
        for (uint32_t r = 0; r < MODEL_MAX_RESOLUTIONS; ++r) {
            // The test on r comes first, so restable is not read past its preview entries. Row 0
            // has preview 1: res[0] is 720 x 540 and the remaining entries must be 0.
            uint32_t w = r < m.preview ? m.restable[r].width : 0, h = r < m.preview ? m.restable[r].height : 0;
            EXPECT_EQ(m.res[r].width, w);
            EXPECT_EQ(m.res[r].height, h);
        }
        // The legacy record shares the name pointer with the full record.
        EXPECT_EQ(e.legacy.name, m.name);
        // The legacy field has 32 bits, so the upper flag bits are cut off: 0x1081002449 in row 0
        // becomes 0x81002449.
        EXPECT_EQ(e.legacy.flag, static_cast<uint32_t>(m.flag));
        EXPECT_EQ(std::memcmp(e.legacy.res, m.res, sizeof(m.res)), 0);
    }
    // A null entry ends the list after the 40 loaded rows. Slot 40 of the table is empty as well
    // and is the first one free for a record added at run time.
    EXPECT_EQ(ModelList[40], nullptr);
    EXPECT_EQ(ModelTable[40].model.name, nullptr);
}

TEST(ModelTable, PerModelValues)
{
    // Spot checks of fields that kRows does not carry: matrix, white balance gains, curve, default
    // resolution, conversion gain, IO lines and resolution ratios.
    const ModelRecord& asterA = ModelTable[0].model;
    EXPECT_DOUBLE_EQ(asterA.matrix[0], 1.31564);
    EXPECT_DOUBLE_EQ(asterA.matrix[8], 1.558077);
    EXPECT_EQ(asterA.wbgain[0], 455);
    EXPECT_EQ(asterA.wbgain[1], 256);
    EXPECT_EQ(asterA.wbgain[2], 480);
    EXPECT_EQ(asterA.curve, 1);
    // ElvanB and ElvanC default to their second resolution; ElvanB's unit gain is 100.
    EXPECT_EQ(ModelTable[12].model.defres, 1u);
    EXPECT_EQ(ModelTable[13].model.defres, 1u);
    EXPECT_EQ(ModelTable[12].model.wbgain[1], 100);
    // Row 16 has the same size and frame rate as ElvanCV4 but starts at its first resolution, so
    // defres does not follow from the sensor size.
    EXPECT_EQ(ModelTable[16].model.defres, 0u);
    // Cirra: identity matrix, no curve, conversion gain 1. FennaAV2: 4 IO lines.
    EXPECT_DOUBLE_EQ(ModelTable[15].model.matrix[4], 1.0);
    EXPECT_EQ(ModelTable[15].model.curve, 0);
    EXPECT_EQ(ModelTable[15].model.cg, 1);
    EXPECT_EQ(ModelTable[28].model.ioctrol, 4u);
    EXPECT_EQ(ModelTable[26].model.ioctrol, 0u);
    EXPECT_DOUBLE_EQ(ModelTable[26].model.matrix[0], 0.0);  // monochrome
    // Ratios of the resolution rows.
    EXPECT_EQ(ModelTable[4].model.restable[1].numerator, 2u);
    EXPECT_EQ(ModelTable[4].model.restable[1].denominator, 1u);
    EXPECT_EQ(ModelTable[8].model.restable[2].numerator, 3u);
    EXPECT_EQ(ModelTable[39].model.restable[1].numerator, 1u);
    // Rows 36 and 37: the second version has frame memory.
    EXPECT_TRUE(ModelTable[37].model.flag & FLAG_DDR);
    EXPECT_TRUE(ModelTable[37].model.flag & FLAG_NOCPUPOLICY);
    EXPECT_FALSE(ModelTable[36].model.flag & FLAG_DDR);
}

// Checks the legacy copy on an ordinary row and on the filter wheel, which is in the table without
// being a camera: no sensor flag, no resolutions.
TEST(ModelTable, LegacyAndFilterWheel)
{
    const ModelTableEntry& row12 = ModelTable[12];
    EXPECT_EQ(row12.legacy.maxspeed, 5u);
    EXPECT_EQ(row12.legacy.preview, 3u);
    EXPECT_EQ(row12.legacy.still, 3u);
    const ModelTableEntry& wheel = ModelTable[38];
    EXPECT_EQ(wheel.model.preview, 0u);
    EXPECT_EQ(wheel.model.flag & FLAG_SENSOR_ANY, 0u);
    EXPECT_TRUE(wheel.model.flag & FLAG_FILTERWHEEL);
    // The wheel's flag is bit 44 (0x100000000000), above the 32 bits of the legacy field, so
    // nothing of it is left there. Code that needs to recognise the wheel has to read the full
    // record.
    EXPECT_EQ(wheel.legacy.flag, 0u);
    EXPECT_EQ(wheel.model.res[0].width, 0u);
    const ModelRecord& row0 = ModelTable[0].model;
    EXPECT_EQ(row0.res[0].width, 720u);
    EXPECT_EQ(row0.res[0].height, 540u);
    // Row 0 has a single resolution, so the second entry is zero filled.
    EXPECT_EQ(row0.res[1].width, 0u);
}

TEST(ModelTable, LookupByIds)
{
    // The cases cover both product ids of one row (0x6510 and 0x6512 give row 13), a wrong and a
    // zero vendor id, and an unknown product. Product 0 must find nothing, although unused pid
    // entries in the table hold 0.
    struct Case {
        uint16_t vid, pid;
        int row;  // -1 = none
    } cases[] = {
        {0x0547, 0x1171, 1}, {0x0547, 0, -1},      {0x0548, 0x1171, -1}, {0, 0x1171, -1},
        {0x0547, 0x6510, 13}, {0x0547, 0x6512, 13}, {0x0547, 0x10FE, 15}, {0x0547, 0x1367, 15},
        {0x0547, 0xBF10, 38}, {0x0547, 0x1345, 39}, {0x0547, 0xFFFF, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pid);
        ModelRecord* r = ModelFindByIds(c.vid, c.pid);
        if (c.row < 0)
            EXPECT_EQ(r, nullptr);
        else
            EXPECT_EQ(r, &ModelTable[c.row].model);
    }
    // Rows 36 and 37 share this code and the lookup returns the first. AsterA gives row 0 in the
    // same way, not its USB2.0 twin in row 1.
    EXPECT_EQ(ModelEntryByCode("CirraA"), &ModelTable[36]);
    EXPECT_EQ(ModelEntryByCode("AsterA"), &ModelTable[0]);
    EXPECT_EQ(ModelEntryByCode("Nope"), nullptr);
    // Goes back from a record to the table entry that contains it, which is how the legacy view of
    // a known record is reached.
    EXPECT_EQ(ModelEntryOf(&ModelTable[7].model), &ModelTable[7]);
}

TEST(ModelTable, ImpliedFlagsAndRunTimeRecords)
{
    // The records this test adds are taken out again however it ends, so the other tests see
    // the table as loaded.
    struct ClearRunTimeSlots {
        // Runs from a destructor because a failed ASSERT returns from the test at once and would
        // skip cleanup written at the end. It starts at 40, so the loaded rows are left alone.
        ~ClearRunTimeSlots()
        {
            for (size_t i = 40; i < MODEL_TABLE_SIZE; ++i)
                ModelTable[i] = ModelTableEntry{};
        }
    } clearAfterwards;
    // The rule adds flags and keeps those given: frame memory brings FLAG_NOCPUPOLICY, HDR brings
    // FLAG_CG, and a single sensor flag brings the combined one.
    EXPECT_EQ(ModelImpliedFlags(FLAG_DDR), FLAG_DDR | FLAG_NOCPUPOLICY);
    EXPECT_EQ(ModelImpliedFlags(FLAG_HDR), FLAG_HDR | FLAG_CG);
    EXPECT_EQ(ModelImpliedFlags(FLAG_SENSOR2), FLAG_SENSOR2 | FLAG_SENSOR12);

    // The record holds a pointer to this array, so the array must live as long as the table entry.
    // Static storage ensures that.
    static const Resolution res[] = {{640, 480, 30, 1, 1}};
    ModelRecord rec{};
    rec.name = u"Network";
    // FLAG_SENSOR12 is left out on purpose of the check below: registration has to add it.
    rec.flag = FLAG_SENSOR1 | FLAG_GIGE;
    rec.preview = 1;
    rec.restable = res;
    ModelRecord* added = ModelRegisterExtra(rec);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added, &ModelTable[40].model);
    EXPECT_TRUE(added->flag & FLAG_SENSOR12);
    // The caller filled in restable and preview only; res, and the legacy copy checked further
    // down, are derived during registration.
    EXPECT_EQ(added->res[0].width, 640u);
    EXPECT_EQ(ModelList[40], nullptr);  // run-time records stay out of the list
    ModelTableEntry* entry = ModelEntryOf(added);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->legacy.res[0].height, 480u);
    // The same camera met again reuses its slot; another one takes the next.
    EXPECT_EQ(ModelRegisterExtra(rec), added);
    ModelRecord other = rec;
    // A different name is enough to make it another camera, so it goes into slot 41.
    other.name = u"Network2";
    EXPECT_EQ(ModelRegisterExtra(other), &ModelTable[41].model);
    // A full table refuses and stays intact.
    std::vector<ModelRecord*> filled;
    // 2000 is an upper bound that has to exceed the free slots, so that the loop ends by refusal.
    for (int i = 0; i < 2000; ++i) {
        ModelRecord r = rec;
        // A distinct maxspeed makes each record a new one; identical records would share a slot
        // and the table would not fill.
        r.maxspeed = 100 + i;
        ModelRecord* p = ModelRegisterExtra(r);
        // A null result is how a full table answers.
        if (!p)
            break;
        filled.push_back(p);
    }
    // Slots 40 and 41 are already taken, so MODEL_TABLE_SIZE - 42 more records fit, up to and
    // including the last slot.
    EXPECT_EQ(filled.size(), MODEL_TABLE_SIZE - 42);
    // Row 0 and a lookup by ids confirm that filling the table did not disturb the loaded rows.
    EXPECT_EQ(ModelTable[0].model.code, std::string("AsterA"));
    EXPECT_EQ(ModelFindByIds(0x0547, 0x1171), &ModelTable[1].model);
}

}  // namespace
