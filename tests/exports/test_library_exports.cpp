// The exports without a camera handle: library strings, default limits, enumeration and open
// without cameras, stored names, the GigE switch, the firmware-update entry and the grey-frame
// conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/device/model.h"
#include "tests/exports/library.h"

namespace {

// Calls the library's exports through QV_FN and compares return codes and written buffers with
// fixed values, needing no open camera handle. Most cases stand alone and keep their state in
// locals. The exception is the GigE switch, whose state belongs to the process, so the results
// there depend on the order of calls. Buffers are often pre-filled with a marker value, so that an
// unwanted write, or a missing one, shows up in the comparison.
TEST(LibraryExports, StringsAreStaticAndFixed)
{
    const char* prefix = QV_FN(DllPrefix)();
    EXPECT_STREQ(prefix, "Quendelvis");
    // Compares addresses, not text: a second call must return the same storage, so a caller may
    // keep the pointer.
    EXPECT_EQ(QV_FN(DllPrefix)(), prefix);
    EXPECT_STREQ(QV_FN(DllVersion)(), "53.22328.20230326");
    EXPECT_EQ(std::u16string(QV_FN(Quendelvis_Version)()), u"53.22328.20230326");
    EXPECT_EQ(std::u16string(QV_FN(DllCompany)()), u"Quendel");
    EXPECT_EQ(std::u16string(QV_FN(DllCamName)()), u"QuendelVis");
    // Also a pointer comparison; both exports have to hand out the same string object, not just
    // equal text.
    EXPECT_EQ(QV_FN(DllMmgrName)(), QV_FN(DllCamName)());
}

TEST(LibraryExports, DefaultAutoExposureLimits)
{
    auto defAE = QV_FN(DllGetDefAE);
    // Each output is optional and filled independently of the other, so passing null for both
    // still succeeds.
    EXPECT_EQ(defAE(nullptr, nullptr), S_OK);
    uint32_t time = 0;
    uint16_t gain = 0;
    EXPECT_EQ(defAE(&time, nullptr), S_OK);
    EXPECT_EQ(time, 350000u);
    EXPECT_EQ(defAE(nullptr, &gain), S_OK);
    EXPECT_EQ(gain, 500);
}

TEST(LibraryExports, ProcessModeLooksAtNoHandle)
{
    // Starts at 9 so that the 0 expected below proves the call wrote to it.
    unsigned mode = 9;
    EXPECT_EQ(QV_FN(Quendelvis_get_ProcessMode)(nullptr, &mode), S_OK);
    EXPECT_EQ(mode, 0u);
    EXPECT_EQ(QV_FN(Quendelvis_get_ProcessMode)(nullptr, nullptr), S_OK);
    EXPECT_EQ(QV_FN(Quendelvis_put_ProcessMode)(nullptr, 1), S_OK);
}

TEST(LibraryExports, NoCamerasNoHandles)
{
    // The enumeration calls take no capacity argument, so the array is sized for QUENDELVIS_MAX
    // records.
    std::vector<DeviceV2> records(QUENDELVIS_MAX);
    EXPECT_EQ(QV_FN(Quendelvis_EnumV2)(records.data()), 0u);
    EXPECT_EQ(QV_FN(Quendelvis_EnumV2)(nullptr), 0u);
    EXPECT_EQ(QV_FN(DllEnumV2)(records.data()), 0u);
    EXPECT_EQ(QV_FN(DllEnumCamera)(records.data()), 0u);
    EXPECT_EQ(QV_FN(Quendelvis_EnumWithName)(records.data()), 0u);
    std::vector<DeviceV1> v1(QUENDELVIS_MAX);
    EXPECT_EQ(QV_FN(Quendelvis_Enum)(v1.data()), 0u);

    EXPECT_EQ(QV_FN(Quendelvis_Open)(nullptr), nullptr);
    EXPECT_EQ(QV_FN(Quendelvis_Open)(u""), nullptr);
    EXPECT_EQ(QV_FN(Quendelvis_Open)(u"$"), nullptr);
    EXPECT_EQ(QV_FN(DllOpen)(u"@~cam;x=1"), nullptr);
    EXPECT_EQ(QV_FN(Quendelvis_OpenByIndex)(0), nullptr);
}

TEST(LibraryExports, ModelLookup)
{
    const ModelRecord* const* all = QV_FN(Quendelvis_all_Model)();
    ASSERT_NE(all, nullptr);
    ASSERT_NE(all[0], nullptr);
    // The table carries no count and ends with a null entry. The expected 40 has to change
    // whenever a model is added or removed.
    size_t n = 0;
    while (all[n])
        ++n;
    EXPECT_EQ(n, 40u);
    const uint16_t pid = all[0]->pid[0];
    auto getModel = QV_FN(Quendelvis_get_Model);
    // The lookup returns the table's own record, not a copy, and both numbers must match: changing
    // either one gives null.
    EXPECT_EQ(getModel(0x0547, pid), all[0]);
    EXPECT_EQ(getModel(0x0547, 0), nullptr);
    EXPECT_EQ(getModel(0x0548, pid), nullptr);
    EXPECT_EQ(getModel(0, pid), nullptr);
}

TEST(LibraryExports, StoredNameArguments)
{
    auto putName = QV_FN(Quendelvis_put_Name);
    // These lengths straddle the limit: 63 characters pass the argument check and 64 are refused.
    const std::string name63(63, 'n'), name64(64, 'n');
    EXPECT_EQ(putName(nullptr, "x"), E_INVALIDARG);
    EXPECT_EQ(putName(u"1-0001", nullptr), E_INVALIDARG);
    EXPECT_EQ(putName(u"1-0001", name64.c_str()), E_INVALIDARG);
    // Only the argument check is under test, so any result other than E_INVALIDARG will do for a
    // camera that is not there.
    EXPECT_NE(putName(u"1-0001", name63.c_str()), E_INVALIDARG);
    EXPECT_EQ(QV_FN(DllputName)(u"1-0001", name64.c_str()), E_INVALIDARG);

    char name[QUENDELVIS_NAME_SIZE];
    EXPECT_EQ(QV_FN(Quendelvis_get_Name)(nullptr, name), E_INVALIDARG);
    EXPECT_EQ(QV_FN(Quendelvis_get_Name)(u"1-0001", nullptr), E_INVALIDARG);
    EXPECT_EQ(QV_FN(DllgetName)(nullptr, name), E_INVALIDARG);
}

// The GigE switch acts once per process; a GigE name is asked only once the transport runs.
TEST(LibraryExports, GigeEnableOnceAndGigeNames)
{
    char name[QUENDELVIS_NAME_SIZE] = "unchanged";
    auto getName = QV_FN(Quendelvis_get_Name);
    // Has to run before DllGigeEnable: the same name gives E_UNEXPECTED here and E_INVALIDARG once
    // the switch has been used.
    EXPECT_EQ(getName(u"~cam", name), E_UNEXPECTED);

    auto enable = QV_FN(DllGigeEnable);
    EXPECT_EQ(enable(nullptr, nullptr), E_NOINTERFACE);  // no network adapter to discover on
    // The failed first call has already used up the switch, so later calls return S_FALSE rather
    // than trying again. Repeating this test within one process would therefore fail at the first
    // call.
    EXPECT_EQ(enable(nullptr, nullptr), S_FALSE);
    EXPECT_EQ(enable(nullptr, nullptr), S_FALSE);

    EXPECT_EQ(getName(u"~cam", name), E_INVALIDARG);  // no such camera
    EXPECT_STREQ(name, "unchanged");
    std::vector<DeviceV2> records(QUENDELVIS_MAX);
    EXPECT_EQ(QV_FN(Quendelvis_EnumV2)(records.data()), 0u);
}

TEST(LibraryExports, UpdateAndReplugArguments)
{
    auto update = QV_FN(Quendelvis_Update);
    // A null id or file gives E_POINTER while an empty one gives E_INVALIDARG; Quendelvis_Replug
    // below answers E_INVALIDARG even for null.
    EXPECT_EQ(update(nullptr, u"fw.pkg", nullptr, nullptr), E_POINTER);
    EXPECT_EQ(update(u"1-0001", nullptr, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(update(u"", u"fw.pkg", nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(update(u"1-0001", u"", nullptr, nullptr), E_INVALIDARG);

    EXPECT_EQ(QV_FN(Quendelvis_Replug)(nullptr), E_INVALIDARG);
    EXPECT_EQ(QV_FN(DllReplug)(u""), E_INVALIDARG);

    char16_t entry[QUENDELVIS_DUMPSTACK_CHARS] = u"unchanged";
    char16_t* entries[QUENDELVIS_DUMPSTACK_LEVELS] = {entry};
    // No status is checked here, so the marker text in entry is the evidence that a null or empty
    // id writes nothing. The third call only has to return with a null array.
    QV_FN(DllDumpStack)(nullptr, entries);
    QV_FN(DllDumpStack)(u"", entries);
    QV_FN(DllDumpStack)(u"1-0001", nullptr);
    EXPECT_EQ(std::u16string(entry), u"unchanged");
}

// Packs four letters with the first in the lowest byte: 'M' is 0x4D, 'O' 0x4F and 'N' 0x4E, giving
// 0x4F4E4F4D. The shifts bind tighter than the ORs, so no parentheses are needed.
constexpr unsigned kMono = 'M' | 'O' << 8 | 'N' << 16 | 'O' << 24;
constexpr unsigned kGrey = 'Y' | 'Y' << 8 | 'Y' << 16 | 'Y' << 24;

TEST(LibraryExports, GreyFrameToColour)
{
    auto deBayer = QV_FN(Quendelvis_deBayerV2);
    // 12-bit samples, 48 bits out: the sample unshifted in all three channels.
    const uint16_t wide[2 * 2] = {0x0FFF, 0x0123, 0x0001, 0x0800};
    // Two pixels of three 16-bit channels make 6 elements a row, and 12 bytes is already a
    // multiple of 4, so no padding follows.
    std::vector<uint16_t> out48(2 * 6, 0xAAAA);  // two rows of 12 bytes
    EXPECT_EQ(deBayer(kMono, 2, 2, wide, out48.data(), 12, 48), S_OK);
    EXPECT_EQ(out48[0], 0x0FFF);
    EXPECT_EQ(out48[2], 0x0FFF);
    EXPECT_EQ(out48[3], 0x0123);
    EXPECT_EQ(out48[5], 0x0123);
    EXPECT_EQ(out48[6 + 0], 0x0001);  // row 1 starts 12 bytes in
    EXPECT_EQ(out48[6 + 5], 0x0800);

    // 12-bit samples, 24 bits out: shifted right by 4; rows padded to 4 bytes.
    std::vector<uint8_t> out24(2 * 8, 0xAA);
    EXPECT_EQ(deBayer(kGrey, 2, 2, wide, out24.data(), 12, 24), S_OK);
    // 0x0FFF >> 4 is 0xFF and 0x0123 >> 4 is 0x12. Two pixels fill 6 bytes, and row 1 begins at
    // byte 8, where 0x0001 shifts down to 0.
    EXPECT_EQ(out24[0], 0xFF);
    EXPECT_EQ(out24[3], 0x12);
    EXPECT_EQ(out24[6], 0xAA);  // padding untouched
    EXPECT_EQ(out24[8], 0x00);
    EXPECT_EQ(out24[11], 0x80);

    // 8-bit samples, 32 bits out: fourth byte 0.
    const uint8_t narrow[2] = {7, 200};
    std::vector<uint8_t> out32(8, 0xAA);
    deBayer(kMono, 2, 1, narrow, out32.data(), 8, 32);
    EXPECT_EQ(std::vector<uint8_t>(out32.begin(), out32.end()), (std::vector<uint8_t>{7, 7, 7, 0, 200, 200, 200, 0}));

    // Quendelvis_deBayer is the 24-bit form.
    std::vector<uint8_t> outSimple(8, 0xAA);
    EXPECT_EQ(QV_FN(Quendelvis_deBayer)(kMono, 2, 1, narrow, outSimple.data(), 8), S_OK);
    EXPECT_EQ(outSimple[0], 7);
    EXPECT_EQ(outSimple[5], 200);
    EXPECT_EQ(outSimple[6], 0xAA);

    // Nothing is written for 16-bit input, or for 48/64 bits out of 8-bit input, and the status
    // says so.
    std::vector<uint8_t> untouched(32, 0xAA);
    EXPECT_EQ(deBayer(kMono, 2, 1, wide, untouched.data(), 16, 48), E_INVALIDARG);
    EXPECT_EQ(deBayer(kMono, 2, 1, narrow, untouched.data(), 8, 48), E_INVALIDARG);
    EXPECT_EQ(deBayer(kMono, 2, 1, narrow, untouched.data(), 8, 64), E_INVALIDARG);
    EXPECT_EQ(deBayer(kMono, 2, 1, narrow, untouched.data(), 8, 17), E_INVALIDARG);
    EXPECT_EQ(deBayer(kMono, 2, 1, nullptr, untouched.data(), 8, 24), E_INVALIDARG);
    // One comparison covers all five refused calls, so a write by any of them fails here.
    EXPECT_EQ(untouched, std::vector<uint8_t>(32, 0xAA));
}

TEST(LibraryExports, GuidePortWithNothingBound)
{
    EXPECT_EQ(QV_FN(DllST4Connect)(0), 1);
    EXPECT_EQ(QV_FN(DllST4PlusGuide)(0, 100), 0);
    EXPECT_EQ(QV_FN(DllST4PlusGuideState)(), 0);
}

}  // namespace
