// Enumeration over emulated cameras: one camera-driver camera and one USB-path camera of model
// LumetraX1, one LumetraX2 and a filter wheel (QV_TEST_VIRTUAL in CMakeLists.txt).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/device/model.h"
#include "tests/exports/library.h"

namespace {

// Compares what the enumeration exports report for a fixed set of emulated devices: order, names,
// ids and model records. Enum fetches a list through whichever export it is given, and Name and Id
// turn the record texts into strings so that they compare by content. The expected counts and
// positions depend on the emulated set, so a change there has to be followed here.
std::u16string Name(const DeviceV2& r) { return r.displayName; }
std::u16string Id(const DeviceV2& r) { return r.id; }

std::vector<DeviceV2> Enum(decltype(&Quendelvis_EnumV2) fn)
{
    // The export gets no buffer size, so there must be room for the largest list; the vector is
    // then cut to the count returned.
    std::vector<DeviceV2> records(QUENDELVIS_MAX);
    records.resize(fn(records.data()));
    return records;
}

TEST(Enumeration, EveryCameraWithUniqueNames)
{
    std::vector<DeviceV2> all = Enum(QV_FN(Quendelvis_EnumV2));
    // An ASSERT, because the lines below index up to all[3].
    ASSERT_EQ(all.size(), 4u);
    // Camera-driver devices come first, then the USB paths in the platform's order.
    EXPECT_EQ(Name(all[0]), u"LumetraX1 #1");
    EXPECT_EQ(Id(all[0]), u"0-1170");
    EXPECT_EQ(Name(all[1]), u"LumetraX1 #2");
    EXPECT_EQ(Id(all[1]).rfind(u"\\\\?\\usb#vid_0547&pid_1170", 0), 0u);
    EXPECT_EQ(Id(all[1]).find(u'{'), std::u16string::npos);  // the class suffix is cut
    // Only one camera of this model is present, so its name carries no number.
    EXPECT_EQ(Name(all[2]), u"LumetraX2");
    EXPECT_EQ(Name(all[3]), u"FILTERWHEEL");
    // The addresses are compared: cameras of one model share one record, whichever path they were
    // found by.
    EXPECT_EQ(all[0].model, all[1].model);
    EXPECT_EQ(all[0].model, QV_FN(Quendelvis_get_Model)(0x0547, 0x1170));
    EXPECT_TRUE(all[3].model->flag & FLAG_FILTERWHEEL);

    // A null buffer asks for the count alone.
    EXPECT_EQ(QV_FN(Quendelvis_EnumV2)(nullptr), 4u);
    EXPECT_EQ(Enum(QV_FN(DllEnumV2)).size(), 4u);
}

TEST(Enumeration, CameraListsLeaveTheFilterWheelOut)
{
    for (auto fn : {QV_FN(DllEnumCamera), QV_FN(Quendelvis_EnumWithName)}) {
        std::vector<DeviceV2> cams = Enum(fn);
        ASSERT_EQ(cams.size(), 3u);
        for (const DeviceV2& r : cams)
            EXPECT_FALSE(r.model->flag & FLAG_FILTERWHEEL);
    }
}

TEST(Enumeration, StoredNameReplacesTheDisplayName)
{
    ASSERT_EQ(QV_FN(Quendelvis_put_Name)(u"0-1170", "left scope"), S_OK);
    std::vector<DeviceV2> cams = Enum(QV_FN(Quendelvis_EnumWithName));
    ASSERT_EQ(cams.size(), 3u);
    EXPECT_EQ(Name(cams[0]), u"left scope");
    // The second camera keeps its #2 although the first no longer shows a #1.
    EXPECT_EQ(Name(cams[1]), u"LumetraX1 #2");
    // The other enumerations keep the display names.
    EXPECT_EQ(Name(Enum(QV_FN(Quendelvis_EnumV2))[0]), u"LumetraX1 #1");
}

TEST(Enumeration, OlderRecordsPointAtTheOlderModelRecord)
{
    std::vector<DeviceV2> v2 = Enum(QV_FN(Quendelvis_EnumV2));
    std::vector<DeviceV1> v1(QUENDELVIS_MAX);
    ASSERT_EQ(QV_FN(Quendelvis_Enum)(v1.data()), v2.size());
    for (size_t i = 0; i < v2.size(); ++i) {
        EXPECT_EQ(std::u16string(v1[i].displayName), Name(v2[i]));
        EXPECT_EQ(std::u16string(v1[i].id), Id(v2[i]));
        ASSERT_NE(v1[i].model, nullptr);
        EXPECT_NE(static_cast<const void*>(v1[i].model), static_cast<const void*>(v2[i].model));
        EXPECT_EQ(v1[i].model->name, v2[i].model->name);
        // The older flag has 32 bits, so only the low half of the newer one is compared.
        EXPECT_EQ(v1[i].model->flag, static_cast<uint32_t>(v2[i].model->flag));
    }
}

TEST(Enumeration, OpenByIndexPastTheListGivesNull)
{
    // Four devices have the indexes 0 to 3, so 4 is the first one past the end.
    EXPECT_EQ(QV_FN(Quendelvis_OpenByIndex)(4), nullptr);
    EXPECT_EQ(QV_FN(Quendelvis_OpenByIndex)(1000), nullptr);
}

}  // namespace
