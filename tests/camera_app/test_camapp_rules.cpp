// Plain rules of the camera control: profile keys and rectangles, save-rule naming, the exposure
// slider mapping, the frame-rate limits and the upright red-green-blue frame.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <gtest/gtest.h>

#include "app/camera/kvcamera.h"
#include "app/camera/kvcamprofile.h"
#include "app/camera/kvframefix.h"
#include "app/camera/kvlibrarycamera.h"
#include "app/shell/saverules.h"
#include "app/common/utils.h"

// The test's own names, apart from those of the tests built into the same program.
namespace test_camapp_rules {

namespace {

// Checks the camera app's plain rules with made-up values, so no camera is opened. Tests on the
// Rules fixture start from an emptied settings store and write under tmpDir(), feeding profiles,
// rectangles and save rules in and comparing the stored keys or file names that come back. The
// CameraRules tests need neither the application object nor the store: they call the slider, rate
// and frame-flip functions directly and compare the results with worked numbers.
QApplication* app()
{
    // QApplication keeps references to argc and argv for its whole life, so both need static
    // storage; locals would dangle after the first call.
    static int argc = 1;
    static char name[] = "camapp";
    static char* argv[] = {name, nullptr};
    // The lambda runs on the first call alone and later calls return the same object. Qt allows
    // one application object per process, and this one is not deleted here.
    static QApplication* a = [] {
        QCoreApplication::setOrganizationName(QStringLiteral("Quendel"));
        QCoreApplication::setApplicationName(QStringLiteral("Ocutrix"));
        return new QApplication(argc, argv);
    }();
    return a;
}

QString tmpDir()
{
    // An unset variable and an empty one both fall back to the system's temporary folder.
    const QByteArray t = qgetenv("QV_TEST_TMP");
    return t.isEmpty() ? QDir::tempPath() : QString::fromLocal8Bit(t);
}

class Rules : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        // Clears everything stored under the same organisation and application pair that app()
        // sets, so keys left by one test cannot pass for defaults or stored values in the next.
        QSettings(QStringLiteral("Quendel"), QStringLiteral("Ocutrix")).clear();
    }
};

// Gives each item its own index as value, so an item that a load left alone is recognised by still
// holding that index. The range -1000 to 100000 is wide enough not to interfere; exposure time
// gets a realistic range for the clamp test.
CameraParam sampleBlock()
{
    CameraParam p{};
    for (int i = 0; i < ParamCount; ++i)
        p[i] = {i, -1000, 100000, true};
    p[ParamExpTime] = {1000, 30, 15000000, true};
    return p;
}

// ---------------------------------------------------------------- profiles

TEST_F(Rules, ProfileKeysRoundTripAndKeylessItemsStay)
{
    CameraParam saved = sampleBlock();
    // 500 + 3 * i differs from the index i for every item and lies inside all the sample ranges,
    // so neither a skipped load nor a clamp can look like a good round trip.
    for (int i = 0; i < ParamCount; ++i)
        saved[i].value = 500 + 3 * i;
    saveProfile("Cam A", saved);

    QSettings s(QStringLiteral("Quendel"), QStringLiteral("Ocutrix"));
    s.beginGroup(QStringLiteral("Cam A"));
    // Items without a key write nothing, so the group holds fewer entries than there are
    // parameters. Giving another item a key changes this count.
    EXPECT_EQ(s.childKeys().size(), 34);
    // The odd spellings here and in the next check are the stored key names themselves. Correcting
    // them would make existing profiles lose these two values on load.
    EXPECT_EQ(s.value("Sharpnesss").toLongLong(), 500 + 3 * ParamSharpness);
    EXPECT_EQ(s.value("TargetTempture").toLongLong(), 500 + 3 * ParamTecTarget);
    s.endGroup();

    CameraParam loaded = sampleBlock();
    loadProfile("Cam A", &loaded);
    for (int i = 0; i < ParamCount; ++i) {
        if (profileKey(i))
            EXPECT_EQ(loaded[i].value, saved[i].value) << "item " << i;
        else
            EXPECT_EQ(loaded[i].value, i) << "keyless item " << i;
    }
    // Another camera's group is untouched by this one.
    CameraParam other = sampleBlock();
    // This group was never written, so the load finds no keys and the block keeps its sample
    // values.
    loadProfile("Cam B", &other);
    EXPECT_EQ(other[ParamHue].value, ParamHue);
}

TEST_F(Rules, ProfileLoadClampsToTheCamerasRangeAndMissingKeysKeepDefaults)
{
    writeSetting("Cam", "ExposureTime", 99999999);
    writeSetting("Cam", "Gamma", 5);
    CameraParam p = sampleBlock();
    // The sample range would accept a gamma of 5, so a narrower one is set before the load: 5 lies
    // under 20 and must come back as 20, as 99999999 comes back as the exposure maximum.
    p[ParamGamma] = {100, 20, 180, true};
    loadProfile("Cam", &p);
    EXPECT_EQ(p[ParamExpTime].value, 15000000);
    EXPECT_EQ(p[ParamGamma].value, 20);
    EXPECT_EQ(p[ParamHue].value, ParamHue);
}

TEST_F(Rules, ProfileRectanglesDefaultCentredClampAndRoundTrip)
{
    ProfileRects r = loadProfileRects("Cam", QSize(640, 480));
    // The default is 320 by 240 in the middle: (640 - 320) / 2 = 160 and (480 - 240) / 2 = 120.
    // QRect corners are inclusive, hence 479 and 359.
    EXPECT_EQ(r.wb, QRect(QPoint(160, 120), QPoint(479, 359)));
    EXPECT_EQ(r.ae, r.wb);
    saveProfileRects("Cam", QSize(640, 480), r);
    QSettings s(QStringLiteral("Quendel"), QStringLiteral("Ocutrix"));
    EXPECT_EQ(s.value("Cam/WBRectLeftP").toInt(), 160);
    EXPECT_EQ(s.value("Cam/WBRectTopP").toInt(), 120);
    // Right and bottom are stored as one past the last pixel: the inclusive 479 is written as 480,
    // and the load takes the one off again. Changing one side alone would make rectangles grow or
    // shrink with each round trip.
    EXPECT_EQ(s.value("Cam/WBRectRightP").toInt(), 480);
    EXPECT_EQ(s.value("Cam/ExpRectBottomP").toInt(), 360);
    EXPECT_EQ(loadProfileRects("Cam", QSize(640, 480)).wb, r.wb);

    // Narrower than 320: the negative default left is clamped to 0 (and right to the width).
    const ProfileRects narrow = loadProfileRects("Narrow", QSize(200, 100));
    // The centred left would be (200 - 320) / 2 = -60 and is pulled to 0; the right edge stops at
    // the last column, 199.
    EXPECT_EQ(narrow.wb.left(), 0);
    EXPECT_EQ(narrow.wb.right(), 199);
    EXPECT_EQ(narrow.wb.top(), 0);

    // Nothing is written for a size that is not positive, nor for a null rectangle.
    saveProfileRects("Zero", QSize(0, 0), r);
    // Each rectangle is judged on its own: the null white balance one is skipped while the
    // exposure one beside it is still written.
    saveProfileRects("Null", QSize(640, 480), {QRect(), r.ae});
    EXPECT_FALSE(s.contains("Zero/WBRectLeftP"));
    EXPECT_FALSE(s.contains("Null/WBRectLeftP"));
    EXPECT_TRUE(s.contains("Null/ExpRectLeftP"));
}

// ---------------------------------------------------------------- save rules

TEST_F(Rules, SaveRuleNamingExamples)
{
    const QDateTime at(QDate(2024, 3, 26), QTime(9, 5, 7));
    // The rows show each choice in turn: subPath 1 makes one dated folder, 2 nests year, month and
    // day; rules 0 to 3 are time stamp forms and 4 is the four-digit counter. Values outside the
    // lists fall back, as type 7 gives jpg and subPath 9 gives no subfolder.
    struct Case {
        int subPath, rule, type;
        bool video;
        QString prefix, expect;  // expect relative to the base folder
    } cases[] = {
        {1, 4, 1, false, "S", "/240326/S0001.png"},
        {2, 4, 0, false, "", "/24/03/26/0001.jpg"},
        {0, 2, 2, false, "", "/24-03-26-09-05-07.tif"},
        {0, 0, 3, false, "", "/240326090507.fits"},
        {0, 1, 7, false, "p_", "/p_20240326090507.jpg"},
        {0, 3, 0, true, "", "/2024-03-26-09-05-07.mp4"},
        {0, 4, 1, true, "v", "/v0001.ser"},
        {9, 4, 0, false, "", "/0001.jpg"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own base folder, so the check that the folder was made cannot be met
        // by an earlier case's folder.
        const QString base = tmpDir() + QStringLiteral("/naming%1").arg(n++);
        SaveRule rule;
        rule.path = base;
        rule.subPath = c.subPath;
        rule.rule = c.rule;
        rule.type = c.type;
        rule.prefix = c.prefix;
        // The counter is advanced before it is used, so 0 yields 0001.
        int counter = 0;
        const QString path = nextSaveRulePath(rule, c.video, counter, at);
        EXPECT_EQ(path, base + c.expect) << c.expect.toStdString();
        EXPECT_TRUE(QFileInfo(path).dir().exists()) << "folder made for " << c.expect.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path)) << "the file itself is not created";
    }
}

TEST_F(Rules, SaveRuleSequenceSkipsExistingNames)
{
    const QString base = tmpDir() + QStringLiteral("/seq");
    QDir().mkpath(base);
    for (const char* name : {"/S0001.jpg", "/S0001(1).jpg"}) {
        QFile f(base + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    SaveRule rule;
    rule.path = base;
    rule.prefix = "S";
    int counter = 0;
    const QDateTime now = QDateTime::currentDateTime();
    // The bare name and the (1) name are taken, so the suffix goes on to (2). A clash is solved by
    // the suffix, and the counter moves by one only.
    EXPECT_EQ(nextSaveRulePath(rule, false, counter, now), base + "/S0001(2).jpg");
    EXPECT_EQ(counter, 1);
    EXPECT_EQ(nextSaveRulePath(rule, false, counter, now), base + "/S0002.jpg");
    // Four digits are a minimum width: 9999 goes on to 10000 without wrapping or being cut.
    counter = 9999;
    EXPECT_EQ(nextSaveRulePath(rule, false, counter, now), base + "/S10000.jpg");
}

TEST_F(Rules, SaveRuleFolderThatCannotBeMadeGivesEmptyAndKeepsCounter)
{
    // A plain file stands where a parent folder is needed, so making the folder below it must
    // fail.
    const QString blocker = tmpDir() + QStringLiteral("/afile");
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    SaveRule rule;
    rule.path = blocker + QStringLiteral("/sub");
    int counter = 3;
    EXPECT_TRUE(nextSaveRulePath(rule, false, counter, QDateTime::currentDateTime()).isEmpty());
    // A failed call uses up no number; the next good one would still get 4.
    EXPECT_EQ(counter, 3);
}

TEST_F(Rules, SavePanelShowsTheCheckedRuleAndNamesFromItsOwnCopy)
{
    KvSavePanel panel(1);
    SaveRules rules;
    rules.image.path = tmpDir() + "/img";
    rules.image.prefix = "I";
    rules.image.type = 1;
    rules.video.path = tmpDir() + "/vid";
    rules.video.type = 1;  // a stored ".ser" rule
    panel.setRules(rules);
    EXPECT_EQ(panel.typeBox->count(), 4);
    EXPECT_TRUE(panel.typeBox->isEnabled());
    // The preview shows the next name without taking it: the later previews and the first real
    // path still carry 0001.
    EXPECT_EQ(panel.previewText(), tmpDir() + "/img/I0001.png");

    // The video list offers both types the rules know, and shows the stored one.
    panel.videoRadio->click();
    EXPECT_FALSE(panel.imageRadio->isChecked());
    ASSERT_EQ(panel.typeBox->count(), 2);
    EXPECT_EQ(panel.typeBox->itemText(0), "mp4");
    EXPECT_EQ(panel.typeBox->itemText(1), "ser");
    EXPECT_TRUE(panel.typeBox->isEnabled());
    EXPECT_EQ(panel.typeBox->currentIndex(), 1);
    EXPECT_EQ(panel.rules().video.type, 1);
    EXPECT_TRUE(panel.previewText().endsWith("/vid/0001.ser"));
    panel.typeBox->setCurrentIndex(0);
    EXPECT_EQ(panel.rules().video.type, 0);
    EXPECT_TRUE(panel.previewText().endsWith("/vid/0001.mp4"));
    // Back to ser, because the video path asked for below is expected to follow this edit.
    panel.typeBox->setCurrentIndex(1);

    // Edits go to the shown rule only.
    panel.prefixEdit->setText("V");
    EXPECT_EQ(panel.rules().video.prefix, "V");
    EXPECT_EQ(panel.rules().image.prefix, "I");

    EXPECT_EQ(panel.nextFilePath(false), tmpDir() + "/img/I0001.png");
    // Images and videos draw on one counter: the image path just took 1, so the video gets 2. The
    // flag picks the rule, whichever one the panel is showing.
    EXPECT_EQ(panel.nextFilePath(true), tmpDir() + "/vid/V0002.ser");
    panel.resetCounter();
    EXPECT_EQ(panel.nextFilePath(false), tmpDir() + "/img/I0001.png");
}

// ---------------------------------------------------------------- camera rules

class Probe : public KvCamera {
public:
    using KvCamera::ratePerSecond;
};

TEST(CameraRules, ExposureSliderWorkedValues)
{
    Probe cam;
    int lo = 0, hi = 0;
    cam.setExpTimeRange(100, 1000000, &lo, &hi);
    // For this range the time follows the position cubed over 1000, so 500 gives 125000. The
    // shortest time, 100, falls at 46.4 and is rounded up to 47; that position alone would give
    // 103, so the low end is pinned to exactly 100.
    EXPECT_EQ(lo, 47);
    EXPECT_EQ(hi, 1000);
    EXPECT_EQ(cam.sliderToExpTime(1000), 1000000);
    EXPECT_EQ(cam.sliderToExpTime(47), 100);
    EXPECT_EQ(cam.sliderToExpTime(500), 125000);
    EXPECT_NEAR(cam.expTimeToSlider(125000), 500, 1);  // the cube root truncates
    EXPECT_EQ(cam.expTimeToSlider(1), 47);         // clamped to the low end
    EXPECT_EQ(cam.expTimeToSlider(5000000), 1000);  // and the high end
}

TEST(CameraRules, ExposureSliderKeepsAForwardRangeForShortOrFixedTimes)
{
    // {min, max}: a longest time under a millisecond, one equal to the shortest, both tiny.
    const struct {
        int min, max;
    } cases[] = {{10, 900}, {500, 500}, {1, 2}, {2000, 2000}, {0, 0}};
    for (const auto& c : cases) {
        Probe cam;
        int lo = -1, hi = -1;
        cam.setExpTimeRange(c.min, c.max, &lo, &hi);
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max);
        EXPECT_LE(lo, hi);
        // Both ends must return the exact limits, whatever rounding happens between them.
        EXPECT_EQ(cam.sliderToExpTime(lo), c.min);
        EXPECT_EQ(cam.sliderToExpTime(hi), c.max);
        // Every position maps into the range, and back onto the slider.
        for (int pos = lo; pos <= hi; ++pos) {
            const int t = cam.sliderToExpTime(pos);
            EXPECT_GE(t, c.min);
            EXPECT_LE(t, c.max);
            // Only the bounds are checked, not a return to the same position, since rounding may
            // shift it by a step.
            const int back = cam.expTimeToSlider(t);
            EXPECT_GE(back, lo);
            EXPECT_LE(back, hi);
        }
    }
    // Under a millisecond the slider counts microseconds: 900 us has its own positions.
    Probe cam;
    int lo = 0, hi = 0;
    cam.setExpTimeRange(10, 900, &lo, &hi);
    EXPECT_EQ(hi, 900);
    // The cubic mapping would squeeze 10 to 900 us into about 22 to 96, fewer than 100 positions,
    // so this fails if short ranges fall back to it.
    EXPECT_GT(hi - lo, 100);
}

TEST(CameraRules, FrameRateLimitsAndFirstFrameGuard)
{
    // 2592 * 1944 is 5038848 pixels, above the step at 4920320. The next two checks pin that step:
    // the boundary value itself already belongs to the slower class.
    EXPECT_EQ(KvLibraryCamera::frameRateLimit(2592 * 1944), 35);
    EXPECT_EQ(KvLibraryCamera::frameRateLimit(4920319), 50);
    EXPECT_EQ(KvLibraryCamera::frameRateLimit(4920320), 35);
    EXPECT_EQ(KvLibraryCamera::frameRateLimit(12000000), 25);
    EXPECT_EQ(KvLibraryCamera::frameRateLimit(15200000), 15);
    // A first frame within the first millisecond gives no rate rather than a division by zero.
    EXPECT_EQ(Probe::ratePerSecond(1, 0), 0.0f);
    // The arguments are a frame count and milliseconds: 50 frames in 2000 ms make 25 a second.
    EXPECT_FLOAT_EQ(Probe::ratePerSecond(50, 2000), 25.0f);
}

TEST(CameraRules, TemperatureTextEmptyWithoutSensorAndMaxResolution)
{
    Probe cam;
    EXPECT_TRUE(cam.temperatureText(true).isEmpty());
    EXPECT_EQ(cam.maxResolution(), QSize(0, 0));
}

TEST(CameraRules, UprightRgbFlipsRowsSwapsRedBlueAndKeepsPadding)
{
    // The odd heights leave a middle row, or a single one, that has no partner to trade places
    // with but still needs its red and blue swapped.
    for (const QSize size : {QSize(5, 3), QSize(50, 6), QSize(1500, 4), QSize(3, 1)}) {
        const int w = size.width(), h = size.height();
        const size_t pitch = rgb24FrameBytes(w, 1);
        // The 0xEE fill marks the padding bytes, which the flip must leave as they are.
        std::vector<uint8_t> frame(pitch * h, 0xEE);
        for (int row = 0; row < h; ++row)  // row 0 is the bottom row in the library's frame
            for (int x = 0; x < w; ++x) {
                uint8_t* p = &frame[row * pitch + 3 * x];
                // Each pixel encodes its column and row, so a misplaced one shows. In the 5 by 3
                // frame, column 2 of raw row 0 holds 2, 0, 102 and must end up in row 2 as 102, 0,
                // 2.
                p[0] = static_cast<uint8_t>(x);        // blue
                p[1] = static_cast<uint8_t>(row);      // green
                p[2] = static_cast<uint8_t>(x + 100);  // red
            }
        uprightRgbInPlace(frame.data(), w, h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = &frame[y * pitch + 3 * x];
                ASSERT_EQ(p[0], static_cast<uint8_t>(x + 100)) << w << "x" << h << " at " << x << "," << y;
                ASSERT_EQ(p[1], static_cast<uint8_t>(h - 1 - y));
                ASSERT_EQ(p[2], static_cast<uint8_t>(x));
            }
            for (size_t b = 3 * w; b < pitch; ++b)
                ASSERT_EQ(frame[y * pitch + b], 0xEE) << "padding of row " << y;
        }
    }
    uprightRgbInPlace(nullptr, 4, 4);  // no buffer: nothing happens
}

}  // namespace

}  // namespace test_camapp_rules
