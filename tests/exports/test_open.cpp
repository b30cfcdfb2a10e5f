// Open by identifier: prefix and parameters reach the settings store, the identifier without
// them reaches the model's factory, and identifiers of no table model open nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/camera/enumerate.h"
#include "sdk/core/implcfg.h"
#include "sdk/device/model.h"
#include "tests/exports/fake_korvis.h"

namespace {

struct Made {
    std::u16string id;
    Implcfg* cfg;
    ModelRecord* model;
};
std::vector<Made> g_made;
bool g_refuse = false;

// The entry is recorded before the refusal, so a refused open still counts as one call. The camera
// returned is not given cfg, which leaves the test to delete it.
IKorvis* FakeFactory(const char16_t* id, Implcfg* cfg, ModelRecord* model)
{
    g_made.push_back({id, cfg, model});
    if (g_refuse)
        return nullptr;
    return new qvtest::KorvisDefaults();
}

class Open : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The globals outlive a single test, so each one starts with no entries and a factory that
        // makes cameras.
        ModelTableInit();
        ModelSetFactory("AsterA", FakeFactory);
        g_made.clear();
        g_refuse = false;
    }
    void TearDown() override
    {
        // After a refusal the pointer in the entry is already released, and deleting it here would
        // free it twice.
        for (Made& m : g_made)
            if (!g_refuse)
                delete m.cfg;  // the camera object would own it
        for (IKorvis* h : handles_)
            delete h;
        ModelSetFactory("AsterA", nullptr);
    }
    // Only real cameras are kept for TearDown to delete; a failed open leaves nothing behind in
    // handles_.
    IKorvis* open(const char16_t* id)
    {
        IKorvis* h = OpenCamera(id);
        if (h)
            handles_.push_back(h);
        return h;
    }
    std::vector<IKorvis*> handles_;
};

TEST_F(Open, PrefixChoosesWhiteBalanceAndAutoExposure)
{
    struct Case {
        const char16_t* id;
        uint8_t temptint, ae;
    } cases[] = {
        {u"0-1170", 1, 1},
        {u"$0-1170", 0, 0},
        {u"@0-1170", 0, 1},
        {u"@0-1170;x=1", 0, 1},
        {u"3-1170;", 1, 1},
    };
    for (const Case& c : cases) {
        // Entry 0 must belong to this case. For "@0-1170;x=1" it holds temptint 0 and ae 1, and an
        // identifier without "@" or ";x=1".
        g_made.clear();
        ASSERT_NE(open(c.id), nullptr) << std::string(c.id, c.id + std::char_traits<char16_t>::length(c.id));
        ASSERT_EQ(g_made.size(), 1u);
        EXPECT_EQ(g_made[0].cfg->temptint.load(), c.temptint);
        EXPECT_EQ(g_made[0].cfg->ae.load(), c.ae);
        EXPECT_EQ(g_made[0].id.find_first_of(u"$@;"), std::u16string::npos);
        EXPECT_EQ(g_made[0].model, ModelFindByIds(0x0547, 0x1170));
        delete g_made[0].cfg;
    }
    // The loop has deleted these stores, so TearDown must not find them again.
    g_made.clear();
}

TEST_F(Open, UsbPathOfTheVendorOnly)
{
    ASSERT_NE(open(u"\\\\?\\usb#vid_0547&pid_1170#5&1a2b3c&0&1"), nullptr);
    ASSERT_EQ(g_made.size(), 1u);
    EXPECT_EQ(g_made[0].id, u"\\\\?\\usb#vid_0547&pid_1170#5&1a2b3c&0&1");
    EXPECT_NE(open(u"\\\\?\\USB#VID_0547&PID_1170#x"), nullptr);
    EXPECT_EQ(open(u"\\\\?\\usb#vid_0548&pid_1170#x"), nullptr);
    EXPECT_EQ(open(u"\\\\?\\usb#vid_0547&pid_0000#x"), nullptr);
    // The two paths that opened made one entry each; the wrong vendor and the unknown product
    // never reached the factory.
    EXPECT_EQ(g_made.size(), 2u);
}

TEST_F(Open, NothingToOpen)
{
    EXPECT_EQ(open(u"0-0000"), nullptr);   // product id 0
    EXPECT_EQ(open(u"0-ffff"), nullptr);   // no model lists it
    EXPECT_EQ(open(u"abc"), nullptr);
    EXPECT_EQ(open(u"@abc;x=1"), nullptr);
    EXPECT_EQ(open(u"~cam"), nullptr);     // no GigE camera
    EXPECT_EQ(open(u";x=1"), nullptr);     // empty once the parameters are gone
    EXPECT_EQ(open(nullptr), nullptr);     // no camera connected
    EXPECT_EQ(open(u"$"), nullptr);
    EXPECT_EQ(OpenCameraByIndex(0), nullptr);
    EXPECT_TRUE(g_made.empty());
}

TEST_F(Open, FactoryThatMakesNoCamera)
{
    g_refuse = true;
    EXPECT_EQ(open(u"0-1170"), nullptr);
    EXPECT_EQ(g_made.size(), 1u);  // the settings store was released by the open
}

TEST(Names, UniqueSuffixesInListOrder)
{
    // The copy writes no terminator; the zeroed record supplies it.
    auto rec = [](const char16_t* name) {
        DeviceV2 r{};
        std::u16string n(name);
        std::copy(n.begin(), n.end(), r.displayName);
        return r;
    };
    std::vector<DeviceV2> records = {rec(u"A"), rec(u"B"), rec(u"A"), rec(u"C"), rec(u"A")};
    MakeNamesUnique(records);
    EXPECT_EQ(std::u16string(records[0].displayName), u"A #1");
    EXPECT_EQ(std::u16string(records[1].displayName), u"B");
    EXPECT_EQ(std::u16string(records[2].displayName), u"A #2");
    EXPECT_EQ(std::u16string(records[3].displayName), u"C");
    EXPECT_EQ(std::u16string(records[4].displayName), u"A #3");

    // A name at the field's limit keeps its suffix cut, terminated.
    std::vector<DeviceV2> longNames = {rec(std::u16string(63, u'x').c_str()), rec(std::u16string(63, u'x').c_str())};
    MakeNamesUnique(longNames);
    // With " #2" the name would need 63 + 3 = 66 characters, so it is cut back to 63.
    EXPECT_EQ(std::u16string(longNames[1].displayName).size(), 63u);

    std::vector<DeviceV2> one = {rec(u"A")};
    MakeNamesUnique(one);
    EXPECT_EQ(std::u16string(one[0].displayName), u"A");
}

}  // namespace
