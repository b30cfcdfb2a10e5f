// The function table's slot order, the binder over stand-in libraries, and the DPI scaling.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibrary>
#include <cstring>
#include <gtest/gtest.h>

#include "app/common/appglobals.h"
#include "app/common/sdktable.h"

namespace {

constexpr size_t slotOf(size_t offset) { return offset / sizeof(void*); }

TEST(SdkTable, SlotOrder)
{
    // The binder tests view the table as an array of pointers, so it must hold 95 pointer-sized
    // entries without padding: 2 library objects, 18 Korvnet entries, 3 MJPG entries, 71 camera
    // entries and 1 flag entry.
    static_assert(sizeof(SdkFunctionTable) == 95 * sizeof(void*));
    EXPECT_EQ(slotOf(offsetof(SdkFunctionTable, sdkLibrary)), 0u);
    EXPECT_EQ(slotOf(offsetof(SdkFunctionTable, netSdkLibrary)), 1u);
    EXPECT_EQ(slotOf(offsetof(SdkFunctionTable, Korvnet_Enum)), 2u);
    EXPECT_EQ(slotOf(offsetof(SdkFunctionTable, Korvnet_Record)), 19u);
    EXPECT_EQ(slotOf(offsetof(SdkFunctionTable, MJPGDecoderOpen)), 20u);
    EXPECT_EQ(slotOf(offsetof(SdkFunctionTable, MJPGDecoderClose)), 22u);
    EXPECT_EQ(slotOf(offsetof(SdkFunctionTable, Quendelvis_Open)), 23u);
    EXPECT_EQ(slotOf(offsetof(SdkFunctionTable, Quendelvis_get_AfParam)), 93u);
    EXPECT_EQ(slotOf(offsetof(SdkFunctionTable, DllputPrivateFlag)), 94u);
    // These two names differ by one word and sit side by side, at suffix positions 46 and 47,
    // which are slots 69 and 70. The pair is pinned on its own because a swap would leave the
    // table's size and its outer slots unchanged.
    EXPECT_LT(offsetof(SdkFunctionTable, Quendelvis_get_FanMaxSpeed),
              offsetof(SdkFunctionTable, Quendelvis_get_MaxSpeed));
    EXPECT_EQ(offsetof(SdkFunctionTable, Quendelvis_get_MaxSpeed) -
                  offsetof(SdkFunctionTable, Quendelvis_get_FanMaxSpeed), sizeof(void*));

    // Every suffix, in slot order, names the camera-library slot at that position.
    const char* const expected[] = {"_Open", "_Close", "_EnumV2", "_StartPullModeWithCallback", "_PullImage",
        "_PullImageV2", "_PullStillImage", "_PullStillImageV2", "_Stop", "_Snap", "_put_Size", "_get_Size",
        "_put_eSize", "_get_eSize", "_get_ResolutionRatio", "_get_AutoExpoEnable", "_put_AutoExpoEnable",
        "_get_AutoExpoTarget", "_put_AutoExpoTarget", "_get_ExpoTime", "_put_ExpoTime", "_get_ExpTimeRange",
        "_get_ExpoAGain", "_put_ExpoAGain", "_get_ExpoAGainRange", "_AwbOnce", "_put_TempTint",
        "_get_TempTint", "_put_Hue", "_get_Hue", "_put_Saturation", "_get_Saturation", "_put_Brightness",
        "_get_Brightness", "_get_Contrast", "_put_Contrast", "_get_Gamma", "_put_Gamma", "_get_Chrome",
        "_put_Chrome", "_get_VFlip", "_put_VFlip", "_get_HFlip", "_put_HFlip", "_put_Speed", "_get_Speed",
        "_get_FanMaxSpeed", "_get_MaxSpeed", "_get_MaxBitDepth", "_put_HZ", "_get_HZ", "_put_Mode",
        "_get_Mode", "_put_AWBAuxRect", "_get_AWBAuxRect", "_put_AEAuxRect", "_get_AEAuxRect",
        "_put_Temperature", "_get_Temperature", "_put_LevelRange", "_get_LevelRange", "_LevelRangeAuto",
        "_GetHistogram", "_put_Option", "_get_Option", "_put_Roi", "_get_Roi", "_Trigger", "_IoControl",
        "_get_FrameRate", "_get_AfParam"};
    // Slots 23 to 93 make 71 camera entries, so a new camera slot also needs a suffix here, at the
    // matching position.
    static_assert(sizeof(expected) / sizeof(expected[0]) == kSdkSuffixCount);
    for (int i = 0; i < kSdkSuffixCount; ++i)
        EXPECT_STREQ(sdkSuffix(i), expected[i]) << i;
    // An index just past the end or below zero gives null, so a loop over the suffixes can run off
    // either end without reading outside the list.
    EXPECT_EQ(sdkSuffix(kSdkSuffixCount), nullptr);
    EXPECT_EQ(sdkSuffix(-1), nullptr);
}

// Works because the table is nothing but pointer-sized entries, as the size check in SlotOrder
// demands. Index i is then the same slot number that slotOf computes.
void** slotArray(SdkFunctionTable& t) { return reinterpret_cast<void**>(&t); }

class Binder : public ::testing::Test {
protected:
    QString folderWith(const char* visLib, bool withNet)
    {
        // The counter is static because a new fixture object is made for each test. The folders
        // must differ, since QFile::copy refuses to overwrite an existing file.
        const QString dir = QString::fromLocal8Bit(qgetenv("QV_TEST_TMP")) + "/bind-" +
                            QString::number(counter++);
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and this
        // helper returns a QString.
        EXPECT_TRUE(QDir().mkpath(dir));
        if (visLib) {
            EXPECT_TRUE(QFile::copy(QString::fromLocal8Bit(visLib), dir + "/libquendelvis.so"));
        }
        if (withNet) {
            EXPECT_TRUE(QFile::copy(QStringLiteral(FAKE_NET_LIB), dir + "/libquendelnet.so"));
        }
        return dir;
    }
    static inline int counter = 0;
};

TEST_F(Binder, ComposesLongPrefixesAndLeavesMissingNamesEmpty)
{
    SdkFunctionTable table;
    QString reason;
    ASSERT_TRUE(loadSdkLibrariesFrom(&table, folderWith(FAKE_VIS_LONGPREFIX_LIB, true), &reason))
        << reason.toStdString();
    EXPECT_EQ(g_sdk, &table);
    ASSERT_NE(table.sdkLibrary, nullptr);
    EXPECT_TRUE(table.sdkLibrary->isLoaded());
    // A 120-character prefix: longer than a fixed 128-byte name buffer could hold.
    EXPECT_NE(table.Quendelvis_Open, nullptr);
    EXPECT_NE(table.Quendelvis_get_AfParam, nullptr);
    int resolved = 0;
    for (int i = 23; i < 94; ++i)
        resolved += slotArray(table)[i] != nullptr;
    EXPECT_EQ(resolved, 2);
    EXPECT_EQ(table.DllputPrivateFlag, nullptr);
    // Slots 2 to 22 cover the Korvnet entries and the three MJPG ones, and here they must be
    // filled without a gap.
    for (int i = 2; i < 23; ++i)
        EXPECT_NE(slotArray(table)[i], nullptr) << "network slot " << i;
}

TEST_F(Binder, StandardPrefixResolvesItsNames)
{
    SdkFunctionTable table;
    ASSERT_TRUE(loadSdkLibrariesFrom(&table, folderWith(FAKE_VIS_LIB, true), nullptr));
    EXPECT_NE(table.Quendelvis_Open, nullptr);
    EXPECT_NE(table.Quendelvis_EnumV2, nullptr);
    EXPECT_EQ(table.Quendelvis_Close, nullptr);
    EXPECT_NE(table.DllputPrivateFlag, nullptr);
    ASSERT_NE(table.Korvnet_Init, nullptr);
    // Calling through the slot shows that it holds a working function, not just some non-null
    // address.
    EXPECT_EQ(table.Quendelvis_EnumV2(nullptr), 0u);
}

TEST_F(Binder, FailuresTellWhy)
{
    // A table for each case, so that what one load leaves behind cannot affect the checks on the
    // next.
    SdkFunctionTable a, b, c;
    QString reason;
    EXPECT_FALSE(loadSdkLibrariesFrom(&a, folderWith(nullptr, true), &reason));
    EXPECT_TRUE(reason.contains("quendelvis")) << reason.toStdString();
    // The network library was in the folder, yet its slot must stay null when the camera library
    // is missing: a failed load does not leave half a pair behind.
    EXPECT_EQ(a.netSdkLibrary, nullptr);
    EXPECT_FALSE(loadSdkLibrariesFrom(&b, folderWith(FAKE_VIS_NOPREFIX_LIB, true), &reason));
    EXPECT_TRUE(reason.contains("DllPrefix")) << reason.toStdString();
    EXPECT_EQ(b.Quendelvis_EnumV2, nullptr);
    // The reverse case: the camera library is usable, but the load as a whole still fails.
    EXPECT_FALSE(loadSdkLibrariesFrom(&c, folderWith(FAKE_VIS_LIB, false), &reason));
    EXPECT_TRUE(reason.contains("quendelnet")) << reason.toStdString();
    EXPECT_EQ(c.Korvnet_Init, nullptr);
}

TEST(ScaleByDpi, RoundsTheMultiplyDivide)
{
    // The expected values are n * dpi / 96, rounded to nearest with halves away from zero. At 120
    // dpi, 22 gives 27.5 and so 28; at 72 dpi, -22 gives -16.5 and so -17, and 1 gives 0.75 and so
    // 1.
    const struct {
        int dpi, n, expected;
    } cases[] = {{96, 22, 22}, {96, 48, 48}, {144, 22, 33}, {144, 48, 72}, {120, 22, 28},
                 {120, 48, 60}, {120, 320, 400}, {144, 320, 480}, {144, 640, 960}, {72, 1, 1},
                 {72, -22, -17}, {192, 0, 0}};
    // The DPI is a global that other tests in the process share. The loop uses EXPECT, which does
    // not leave the function, so the restore below is reached even after a mismatch.
    const int saved = g_screenDpi;
    for (const auto& c : cases) {
        g_screenDpi = c.dpi;
        EXPECT_EQ(scaleByDpi(c.n), c.expected) << c.dpi << " dpi, " << c.n;
    }
    g_screenDpi = saved;
    EXPECT_EQ(mulDivRound(5, 3, 2), 8);   // 7.5 rounds away from zero
    EXPECT_EQ(mulDivRound(-5, 3, 2), -8);
    EXPECT_EQ(mulDivRound(1, 2, 0), -1);  // no divisor
    // 0x40000000 * 4 is 2^32, too large for a 32-bit int, so the result is -1, the same as for a
    // zero divisor.
    EXPECT_EQ(mulDivRound(0x40000000, 4, 1), -1); // does not fit
}

TEST(WindowPlacement, CentredForTheDefaultSize)
{
    // The origin is half of what the screen leaves around a 1000 x 800 window: (1920 - 1000) / 2 =
    // 460 and (1080 - 800) / 2 = 140. Smaller screens give negative origins instead of being
    // clamped to 0, and (801 - 1000) / 2 = -99.5 is cut to -99.
    const struct {
        int w, h, x, y;
    } cases[] = {{1920, 1080, 460, 140}, {1000, 800, 0, 0}, {801, 600, -99, -100}, {3840, 2160, 1420, 680}};
    for (const auto& c : cases) {
        const WindowOrigin o = initialWindowOrigin(c.w, c.h);
        EXPECT_EQ(o.x, c.x) << c.w;
        EXPECT_EQ(o.y, c.y) << c.h;
    }
}

TEST(Branding, ConstantTexts)
{
    EXPECT_STREQ(appName(), "Ocutrix");
    EXPECT_STREQ(companyName(), "Quendel");
    EXPECT_STREQ(appVersion(), "2.1");
    EXPECT_STREQ(appBuild(), "22328.20230326");
    // The library names are the base names of the files folderWith creates, lib in front and .so
    // behind, so renaming one here means renaming the copies there.
    EXPECT_STREQ(sdkLibName(), "quendelvis");
    EXPECT_STREQ(netSdkLibName(), "quendelnet");
    EXPECT_STREQ(modelNameVanta7X(), "VANTA7C");
}

} // namespace
