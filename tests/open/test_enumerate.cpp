// Enumeration and open by identifier against the virtual cameras: unique display names, the
// filter wheel in the full list only, the identifier's prefix and parameters (and the logged
// parameter string), unknown identifiers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/usb/usb_clock.h"
#include "sdk/camera/baseimpl.h"
#include "sdk/camera/enumerate.h"
#include "sdk/core/log.h"
#include "tests/device/stderr_capture.h"
#include "virtual/virtual_usb.h"

using qv::virt::VirtualBus;

namespace {

// Turns each char into one UTF-16 unit, which is right for ASCII text such as the identifiers
// here; it does not decode UTF-8.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
// A null pointer gives an empty string. Each unit is cut to its low byte, so the result is
// readable for ASCII names.
std::string Narrow(const char16_t* s)
{
    std::string out;
    for (; s && *s; ++s)
        out.push_back(static_cast<char>(*s));
    return out;
}

class Enumerate : public ::testing::Test {
protected:
    void SetUp() override { platform::usb::SetUsbClock(&clock_); }
    void TearDown() override
    {
        VirtualBus().configure("");
        // clock_ is a member of the fixture, so the USB layer must let go of its address before
        // the fixture is destroyed.
        platform::usb::SetUsbClock(nullptr);
    }
    platform::ManualClock clock_;
};

// Joins display name and model code as "name|code", so one comparison checks both; a record
// without a model or code gives "-".
std::vector<std::string> Names(const std::vector<DeviceV2>& records)
{
    std::vector<std::string> out;
    for (const DeviceV2& r : records)
        out.push_back(Narrow(r.displayName) + "|" + (r.model && r.model->code ? r.model->code : "-"));
    return out;
}

TEST_F(Enumerate, NamesAndFilterWheel)
{
    ASSERT_EQ(VirtualBus().configure("AsterA,AsterB,AsterA,FILTERWHEEL"), 4u);
    const std::vector<DeviceV2> all = EnumerateCameras(EnumFilter::All);
    ASSERT_EQ(all.size(), 4u);
    const std::vector<std::string> names = Names(all);
    // Devices with the same display name are numbered in bus order, past any others between them:
    // the AsterA entries at 0 and 2 become #1 and #2, while the single AsterB stays bare.
    EXPECT_EQ(names[0], "LumetraX1 #1|AsterA");
    EXPECT_EQ(names[1], "LumetraX2|AsterB");
    EXPECT_EQ(names[2], "LumetraX1 #2|AsterA");
    // Compares from the separator on, which leaves the wheel's display name open.
    EXPECT_EQ(names[3].substr(names[3].find('|')), "|FILTERWHEEL");
    const std::vector<DeviceV2> cameras = EnumerateCameras(EnumFilter::NoFilterWheel);
    EXPECT_EQ(cameras.size(), 3u);

    // With one AsterA left on the bus, its name must lose the number.
    ASSERT_EQ(VirtualBus().configure("AsterA,AsterB"), 2u);
    EXPECT_EQ(Names(EnumerateCameras(EnumFilter::All)),
              (std::vector<std::string>{"LumetraX1|AsterA", "LumetraX2|AsterB"}));
}

TEST_F(Enumerate, IdentifierPrefixAndParameters)
{
    ASSERT_EQ(VirtualBus().configure("AsterA"), 1u);
    const std::string id = VirtualBus().camera(0)->identifier();
    // A bare identifier leaves both settings at 1, "$" clears both and "@" clears temptint alone.
    // With a ";" suffix, the prefix is written out as parameters ahead of the caller's, and the
    // later one wins: "wb=temptint;ae=true;wb=rgb;ae=false" ends as 0 and 0.
    struct Case {
        std::string text;   // prefix + id + suffix
        uint8_t temptint, ae;
        std::string logged;  // the parameter line, empty when none is written
    } cases[] = {
        {id, 1, 1, ""},
        {"$" + id, 0, 0, ""},
        {"@" + id, 0, 1, ""},
        {"@" + id + ";x=1", 0, 1, "OpenInternal: id = " + id + ", param = wb=rgb;ae=true;x=1"},
        {id + ";", 1, 1, "OpenInternal: id = " + id + ", param = wb=temptint;ae=true;"},
        {id + ";wb=rgb;ae=false", 0, 0, "param = wb=temptint;ae=true;wb=rgb;ae=false"},
    };
    const uint32_t saved = PrivateFlags.load();
    for (const Case& c : cases) {
        PrivateFlags.store(FLAG_LOG_DEBUG);
        StderrCapture capture;
        const std::u16string w = Wide(c.text);
        IKorvis* h = OpenInternal(w.c_str());
        // The flags are global, so they are put back before the first ASSERT, which could leave
        // the test early.
        PrivateFlags.store(saved);
        const std::string log = capture.text();
        ASSERT_NE(h, nullptr) << c.text;
        auto* impl = dynamic_cast<BaseImpl*>(h);
        ASSERT_NE(impl, nullptr);
        ASSERT_NE(impl->settings(), nullptr);
        EXPECT_EQ(impl->settings()->temptint.load(), c.temptint) << c.text;
        EXPECT_EQ(impl->settings()->ae.load(), c.ae) << c.text;
        // An open without parameters must not log a parameter line at all.
        if (c.logged.empty())
            EXPECT_EQ(log.find("param ="), std::string::npos) << c.text;
        else
            EXPECT_NE(log.find(c.logged), std::string::npos) << c.text << "\n" << log;
        // Each case opens the same camera, so the handle is closed before the next one.
        h->Close();
    }
}

TEST_F(Enumerate, FirstCameraAndUnknownIdentifiers)
{
    ASSERT_EQ(VirtualBus().configure("AsterA,AsterB"), 2u);
    IKorvis* h = OpenCamera(u"$");  // the first camera, with RGB white balance and no AE
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->query_Model()->code, std::string("AsterA"));
    auto* impl = dynamic_cast<BaseImpl*>(h);
    ASSERT_NE(impl, nullptr);
    EXPECT_EQ(impl->settings()->temptint.load(), 0);
    EXPECT_EQ(impl->settings()->ae.load(), 0);
    h->Close();
    EXPECT_EQ(OpenCameraByIndex(2), nullptr);  // index equal to the count
    // Two cameras are present, so null here also shows that an unmatched identifier does not fall
    // back to the first camera.
    EXPECT_EQ(OpenInternal(u"0-ffff"), nullptr);
    EXPECT_EQ(OpenInternal(u"\\\\?\\usb#vid_0548&pid_1170#x"), nullptr);
    EXPECT_EQ(OpenInternal(u"@"), nullptr);
    EXPECT_EQ(OpenInternal(u"~nobody"), nullptr);
}

}  // namespace
