// The user name stored in a camera, written and read by identifier through a temporary device
// connection, on an emulated camera of the camera-driver form ("0-1170").
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/exports/library.h"

namespace {

constexpr const char16_t* kId = u"0-1170";

TEST(StoredNames, WriteThenReadBack)
{
    auto putName = QV_FN(Quendelvis_put_Name);
    auto getName = QV_FN(Quendelvis_get_Name);
    char name[QUENDELVIS_NAME_SIZE];

    // A camera that never had a name has no name record.
    EXPECT_EQ(getName(kId, name), E_UNEXPECTED);

    // "$" and "@" are skipped by the store.
    EXPECT_EQ(putName(u"$0-1170", "bench scope"), S_OK);
    std::memset(name, '#', sizeof name);
    EXPECT_EQ(getName(kId, name), S_OK);
    EXPECT_STREQ(name, "bench scope");
    EXPECT_EQ(QV_FN(DllgetName)(kId, name), S_OK);
    EXPECT_STREQ(name, "bench scope");

    // The longest name that fits, and one character more.
    const std::string longest(63, 'L');
    EXPECT_EQ(QV_FN(DllputName)(u"@0-1170", longest.c_str()), S_OK);
    EXPECT_EQ(putName(kId, (longest + "X").c_str()), E_INVALIDARG);
    EXPECT_EQ(getName(kId, name), S_OK);
    EXPECT_EQ(std::string(name), longest);

    // An empty name is a record without a name.
    EXPECT_EQ(putName(kId, ""), S_OK);
    EXPECT_EQ(getName(kId, name), S_FALSE);
}

TEST(StoredNames, ReadDoesNotSkipThePrefixAndUnknownCamerasFail)
{
    char name[QUENDELVIS_NAME_SIZE] = "unchanged";
    EXPECT_TRUE(FAILED(QV_FN(Quendelvis_get_Name)(u"$0-1170", name)));
    EXPECT_TRUE(FAILED(QV_FN(Quendelvis_get_Name)(u"7-1170", name)));
    EXPECT_TRUE(FAILED(QV_FN(Quendelvis_put_Name)(u"7-1170", "x")));
    EXPECT_STREQ(name, "unchanged");
}

}  // namespace
