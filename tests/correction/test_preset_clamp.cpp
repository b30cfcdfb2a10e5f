// The clamps every preset record passes before it is applied, on the front of an emulated
// AsterA: a stored record with values out of range comes out as a fresh one would be.
#include <gtest/gtest.h>

#include <cstring>

#include "sdk/camera/enumerate.h"
#include "sdk/camera/ikorvis.h"
#include "sdk/device/model.h"
#include "sdk/pipeline/plbase.h"

namespace {

// Runs preset records through ClampPreset on the front of an opened emulated camera. SetUp builds
// one default record, and each test spoils a copy of it, clamps that copy and checks the bytes or
// the decoded settings, so the default stays intact for comparison.
class Clamp : public ::testing::Test {
protected:
    void SetUp() override
    {
        ModelTableInit();
        h = OpenCamera(nullptr);
        ASSERT_NE(h, nullptr);
        front = dynamic_cast<PlBase*>(h);
        ASSERT_NE(front, nullptr);
        front->MakeDefaultPreset(fresh);
    }
    void TearDown() override
    {
        if (h)
            h->Close();
    }
    // Decodes the settings block, which starts at byte 256, straight after the 128 UTF-16 units of
    // the name. Copying it out leaves the record untouched, so a changed PlSettings has to be
    // copied back.
    PlSettings settings(const PresetRecord& r) const
    {
        PlSettings s;
        std::memcpy(&s, r.bytes + 256, sizeof s);
        return s;
    }
    IKorvis* h = nullptr;
    PlBase* front = nullptr;
    PresetRecord fresh{};
};

TEST_F(Clamp, BinningBytes)
{
    // The top bit passes through while the rest is held to 1..8: 0x8B carries 11 and becomes 0x88,
    // and 0x80 carries 0 and becomes 0x81.
    for (const auto [in, out] : {std::pair<uint8_t, uint8_t>{0x8B, 0x88}, {0x80, 0x81}, {12, 8}, {0, 1}, {0x83, 0x83}}) {
        PresetRecord r = fresh;
        r.bytes[421] = in;
        front->ClampPreset(r);
        EXPECT_EQ(r.bytes[421], out) << int(in);
    }
}

TEST_F(Clamp, StoredRecordsComeOutLikeFreshOnes)
{
    PresetRecord fixed = fresh;
    front->ClampPreset(fixed);
    for (size_t i = 0; i < sizeof fresh.bytes; ++i)
        EXPECT_EQ(fixed.bytes[i], fresh.bytes[i]) << "a fresh record is already in range, byte " << i;

    PresetRecord r = fresh;
    PlSettings s = settings(r);
    s.videoDemosaic = 9;
    s.stillDemosaic = 200;
    s.mirrorDirection = 7;
    s.aeEnable = 5;
    // Low above high: neither end is kept, and the channel returns to the full 0..255.
    s.levelLow[1] = 200;
    s.levelHigh[1] = 100;
    s.aeTarget = 250;
    s.aeThreshold = 20;
    s.aePolicy = 9;
    s.gamma = 500;
    // Puts 12 in bits 16-19, one past the highest accepted format; the result must also be a
    // format this front has available.
    s.plFlags = (s.plFlags & ~0xF0000u) | (12u << 16);
    std::memcpy(r.bytes + 256, &s, sizeof s);
    for (size_t i = 0; i < 128; ++i)
        std::memcpy(r.bytes + 2 * i, u"x", 2);  // a name with no end
    front->ClampPreset(r);
    const PlSettings c = settings(r);
    EXPECT_EQ(c.videoDemosaic, 4);
    EXPECT_EQ(c.stillDemosaic, 4);
    EXPECT_EQ(c.mirrorDirection, 3);
    EXPECT_EQ(c.aeEnable, 1u);
    EXPECT_EQ(c.levelLow[1], 0);
    EXPECT_EQ(c.levelHigh[1], 255);
    EXPECT_EQ(c.aeTarget, 220);
    EXPECT_EQ(c.aeThreshold, 5u);
    EXPECT_EQ(c.aePolicy, 1);
    EXPECT_EQ(c.gamma, 180);
    const uint32_t format = (c.plFlags >> 16) & 0xF;
    EXPECT_LE(format, 11u);
    EXPECT_TRUE(front->formatAvailable[format]);
    char16_t last;
    std::memcpy(&last, r.bytes + 254, 2);
    EXPECT_EQ(last, 0);
}

}  // namespace
