// The shared helpers, case tables from their worked examples.
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSettings>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

#include "app/common/imagefiletypes.h"
#include "app/common/translation.h"
#include "app/common/utils.h"
#include "tests/quendelnet/file_limit.h"

namespace {

// The map is registered first and filled later; each lookup goes through the pointer, so texts
// inserted between the checks take effect at once. The path contains a %s of its own to show that
// only the mark in the message is replaced.
TEST(Utils, FileMessagesInTheLanguage)
{
    TranslationMap map;
    initTranslationMap(&map);
    const QString path = QStringLiteral("/data/%s a.png");
    // English while no language file supplies the text; the path goes in once, never re-read.
    EXPECT_EQ(openFailureText(path), "Cannot open /data/%s a.png: the file cannot be read or holds no picture that can be shown.");
    EXPECT_EQ(saveFailureText(path), "Failed to save the file /data/%s a.png.");
    EXPECT_EQ(replaceFileQuestion(path), "/data/%s a.png already exists. Replace it?");
    map.insert("ids_openfilefail", QString::fromUtf8("Impossible d'ouvrir %s : illisible."));
    map.insert("ids_savefilefail2", QString::fromUtf8("ファイル %s を保存できませんでした。"));
    EXPECT_EQ(openFailureText(path), QString::fromUtf8("Impossible d'ouvrir /data/%s a.png : illisible."));
    EXPECT_EQ(saveFailureText(path), QString::fromUtf8("ファイル /data/%s a.png を保存できませんでした。"));
    // A translation that has lost its mark still names the file: the path is appended after a
    // space.
    map.insert("ids_openfilefail", "No mark:");
    EXPECT_EQ(openFailureText(path), "No mark: /data/%s a.png");
    // Clears the pointer to the local map, which would otherwise dangle in the tests that run
    // after this one in the same process.
    g_translationMap = nullptr;
}

TEST(Utils, NumberAndPointTexts)
{
    // Two decimals are kept even when they are zeros, large values get neither exponent nor
    // grouping, and a negative number gives an empty text.
    const struct {
        double v;
        const char* text;
    } numbers[] = {{0.0, "0.00"}, {12.345, "12.35"}, {-0.5, ""}, {1e6, "1000000.00"}, {2.5, "2.50"}};
    for (const auto& c : numbers)
        EXPECT_EQ(numberText(c.v), QString::fromLatin1(c.text)) << c.v;
    // Only the exact origin gives an empty text, and -0.0 counts as zero because it compares equal
    // to 0.0. One coordinate other than zero is enough to write the point, with the double quotes
    // as part of the text.
    const struct {
        QPointF p;
        const char* text;
    } points[] = {{{0, 0}, ""}, {{-0.0, 0.0}, ""}, {{0, 3}, "\"(0.00,3.00)\""}, {{-1.5, 2}, "\"(-1.50,2.00)\""}};
    for (const auto& c : points)
        EXPECT_EQ(pointText(c.p), QString::fromLatin1(c.text));
    // A null QString compares equal to "", so isNull() is needed to see the difference.
    EXPECT_FALSE(textOrEmpty(QString()).isNull());
    EXPECT_EQ(textOrEmpty("x"), "x");
}

TEST(Utils, SplitMicroseconds)
{
    // The first case is 3723 s, 4 ms and 5 µs, and 3723 s is 1 h 2 min 3 s. Hours do not wrap into
    // days, so 90000 s gives 25 h. The last case is one microsecond short of an hour and must not
    // be rounded up.
    const struct {
        uint64_t t;
        int h, m, s, ms, us;
    } cases[] = {{3723004005ull, 1, 2, 3, 4, 5}, {90000000000ull, 25, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0},
                 {3599999999ull, 0, 59, 59, 999, 999}};
    for (const auto& c : cases) {
        int h, m, s, ms, us;
        splitMicroseconds(c.t, h, m, s, ms, us);
        // Compared as vectors so that a failure prints all five parts together.
        EXPECT_EQ(std::vector<int>({h, m, s, ms, us}), std::vector<int>({c.h, c.m, c.s, c.ms, c.us})) << c.t;
    }
}

TEST(Utils, UnitsAndFactors)
{
    TranslationMap map;
    initTranslationMap(&map);
    map.insert("ids_abbrum", QString::fromUtf8("µm"));
    // The index is the unit number. The nullptr at 2 stands for the one abbreviation that is taken
    // from the translation map.
    const char* abbr[] = {"px", "nm", nullptr, "mm", "cm", "m", "inch", "px"};
    for (int u = 0; u < 8; ++u)
        EXPECT_EQ(unitAbbreviation(u), abbr[u] ? QString::fromLatin1(abbr[u]) : QString::fromUtf8("µm")) << u;
    // A number outside the table is treated as pixels here, and so is 9 in the factor checks
    // below.
    EXPECT_EQ(unitAbbreviation(-1), "px");
    // At 2000 pixels per metre one pixel is 0.0005 m, which is 0.5 mm, 500 µm or 500000 nm. An
    // inch holds 2000 * 0.0254 = 50.8 pixels, so the inch factor is 1 / 50.8.
    const double r = 2000.0;  // pixels per metre
    EXPECT_DOUBLE_EQ(unitsPerPixel(r, 0), 1.0);
    EXPECT_DOUBLE_EQ(unitsPerPixel(r, 1), 500000.0);
    EXPECT_DOUBLE_EQ(unitsPerPixel(r, 2), 500.0);
    EXPECT_DOUBLE_EQ(unitsPerPixel(r, 3), 0.5);
    EXPECT_DOUBLE_EQ(unitsPerPixel(r, 4), 0.05);
    EXPECT_DOUBLE_EQ(unitsPerPixel(r, 5), 0.0005);
    EXPECT_DOUBLE_EQ(unitsPerPixel(r, 6), 1.0 / (2000.0 * 0.0254));
    EXPECT_DOUBLE_EQ(unitsPerPixel(r, 9), 1.0);
    // A resolution of 0 gives infinity by floating-point division, not an error or 1.0, so code
    // using the factor has to expect it.
    EXPECT_TRUE(std::isinf(unitsPerPixel(0.0, 3)));
    g_translationMap = nullptr;
}

// Full-width forms lie at a fixed distance of 0xFEE0 above their ASCII characters: U+FF11 becomes
// 0x31, the digit 1. The ideographic space U+3000 is outside that run and is folded separately,
// while the ideographic full stop stays. The last case checks both ends of the run, U+FF5E and
// U+FF01.
TEST(Utils, FoldFullWidth)
{
    EXPECT_EQ(foldFullWidth(QString::fromUtf8("１２．５")), "12.5");
    EXPECT_EQ(foldFullWidth(QString::fromUtf8("１２。５")), QString::fromUtf8("12。5"));
    EXPECT_EQ(foldFullWidth(QString::fromUtf8("３\u3000ｍｍ")), "3 mm");
    EXPECT_EQ(foldFullWidth(QString::fromUtf8("plain é 12")), QString::fromUtf8("plain é 12"));
    EXPECT_EQ(foldFullWidth(QString::fromUtf8("～！")), "~!");
}

TEST(Utils, ImageSuffixFilter)
{
    // The answer comes in two parts, the return value and the filter changed in place. The tif and
    // jpeg cases return true and leave the filter alone; the JPG and bmp cases return false and
    // set it to their own suffix, upper or lower case as written. Without a suffix the filter
    // stays as it was.
    const struct {
        const char* path;
        bool result;
        const char* filter;  // the filter afterwards, starting from "*.png"
    } cases[] = {{"a.JPG", false, "*.JPG"}, {"a.tif", true, "*.png"},   {"noext", false, "*.png"},
                 {".png", false, "*.png"},  {"x.y.jpeg", true, "*.png"}, {"a.bmp", false, "*.bmp"},
                 {"dir.d/a", false, "*.d/a"}};
    for (const auto& c : cases) {
        // Set anew for each case, since the call may overwrite it.
        QString filter = "*.png";
        EXPECT_EQ(imageSuffixFilter(c.path, filter), c.result) << c.path;
        EXPECT_EQ(filter, QString::fromLatin1(c.filter)) << c.path;
    }
}

TEST(Utils, CaptionLists)
{
    // With false the captions are fixed English words, so this check needs no translation map.
    EXPECT_EQ(measureColumnCaptions(false),
              QStringList({"Visible", "Lock", "Type", "Name", "Label", "Text", "Center", "Start", "End",
                           "Diameter", "Perimeter", "Area", "Length", "Angle", "Distance", "Width",
                           "LineWidth", "LineColor", "LineStyle"}));
    EXPECT_EQ(measureColumnCaptions(true).size(), 19);
    EXPECT_EQ(csvHeaderCaptions(false).size(), 14);
    EXPECT_EQ(csvHeaderCaptions(false).first(), "Type");
    TranslationMap map;
    initTranslationMap(&map);
    map.insert("ids_label", "Label");
    map.insert("ids_linewidth", "Width");
    map.insert("ids_width", "Width");  // same text as ids_linewidth: the earlier kind wins
    map.insert("ids_sheet7", "Start");
    map.insert("ids_name", "Name");
    map.insert("ids_text", "Text");
    EXPECT_EQ(measureValueCaptions(true).first(), "Label");
    // The index is found by comparing the caption with the translated texts, so a caption gives
    // its index only while the language it was made in is loaded. A text that matches none gives
    // 8, as the last check shows.
    EXPECT_EQ(measurePropertyIndex("Label"), 2);
    EXPECT_EQ(measurePropertyIndex("Width"), 3);
    EXPECT_EQ(measurePropertyIndex("Start"), 9);
    EXPECT_EQ(measurePropertyIndex("Name"), 6);
    EXPECT_EQ(measurePropertyIndex("Text"), 7);
    EXPECT_EQ(measurePropertyIndex("Anything"), 8);
    g_translationMap = nullptr;
}

// The tables do not end at the same type. Type 24 has a type caption and a colour but no prefix or
// plain caption, type 25 has a plain caption but neither type caption nor colour, and 26 still has
// a prefix. Callers have to accept an empty text or an invalid colour.
TEST(Utils, ShapeTables)
{
    TranslationMap map;
    initTranslationMap(&map);
    map.insert("ids_line", "Line");
    map.insert("ids_hline", "Horizontal line");
    map.insert("ids_calibrate", "Calibrate");
    EXPECT_EQ(shapeTypePrefix(0), "R");
    EXPECT_EQ(shapeTypePrefix(2), "Py");
    EXPECT_EQ(shapeTypePrefix(24), "");
    EXPECT_EQ(shapeTypePrefix(26), "L");
    EXPECT_EQ(shapeTypePrefix(27), "");
    // Type 3 shows how the two captions differ: one gives the general name, the other the exact
    // kind.
    EXPECT_EQ(shapeCaption(3), "Line");
    EXPECT_EQ(shapeTypeCaption(3), "Horizontal line");
    EXPECT_EQ(shapeCaption(25), "Line");
    EXPECT_EQ(shapeCaption(24), "");
    EXPECT_EQ(shapeCaption(27), "");
    EXPECT_EQ(shapeTypeCaption(24), "Calibrate");
    EXPECT_EQ(shapeTypeCaption(25), "");
    EXPECT_EQ(shapeDefaultColor(0), QColor("blue"));
    EXPECT_EQ(shapeDefaultColor(20), QColor("mediumblue"));
    EXPECT_EQ(shapeDefaultColor(24), QColor("red"));
    EXPECT_FALSE(shapeDefaultColor(25).isValid());
    EXPECT_FALSE(shapeDefaultColor(-1).isValid());
    for (int t = 0; t <= 24; ++t)
        EXPECT_TRUE(shapeDefaultColor(t).isValid()) << t;
    g_translationMap = nullptr;
}

TEST(Utils, FlipAndMirrorFrames)
{
    // 5 x 3: pitch 16 bytes (15 of pixels, 1 of padding).
    std::vector<uint8_t> f(16 * 3);
    // All 48 bytes differ, so any byte that lands in the wrong place is noticed.
    for (size_t i = 0; i < f.size(); ++i)
        f[i] = static_cast<uint8_t>(i);
    auto flipped = f;
    flipRgb24Vertically(flipped.data(), 5, 3);
    for (int x = 0; x < 16; ++x) {
        // Rows are exchanged whole, padding included: row 0 receives bytes 32 to 47 and the middle
        // row stays.
        EXPECT_EQ(flipped[x], f[32 + x]);
        EXPECT_EQ(flipped[16 + x], f[16 + x]);
        EXPECT_EQ(flipped[32 + x], f[x]);
    }
    auto one = f;
    flipRgb24Vertically(one.data(), 5, 1);
    EXPECT_EQ(one, f);

    auto mirrored = f;
    mirrorRgb24Horizontally(mirrored.data(), 5, 3);
    for (int y = 0; y < 3; ++y) {
        // Pixel x changes places with pixel 4 - x, while the three bytes inside a pixel keep their
        // order; hence the same c on both sides.
        for (int x = 0; x < 5; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(mirrored[y * 16 + x * 3 + c], f[y * 16 + (4 - x) * 3 + c]);
        EXPECT_EQ(mirrored[y * 16 + 15], f[y * 16 + 15]);  // padding stays
    }
    // Widths 1 to 67 (the vector blocks of 16 pixels from both ends, the plain middle, rows that
    // meet in the middle of a block) and a camera's row width, against a plain pixel-by-pixel
    // reference; padding untouched.
    std::vector<int> widths;
    for (int w = 1; w <= 67; ++w)
        widths.push_back(w);
    widths.push_back(2592);
    for (int w : widths) {
        // Rows are padded to a multiple of 4 bytes by rounding the bits up to 32. For width 5 that
        // is (120 + 31) / 32 = 4 words, the 16 bytes used above.
        const size_t pitch = size_t((w * 24 + 31) / 32) * 4;
        std::vector<uint8_t> src(pitch * 3);
        // i * 13 alone repeats every 256 bytes; the i / 251 term breaks that period, so data taken
        // from a distant place does not look right by chance.
        for (size_t i = 0; i < src.size(); ++i)
            src[i] = static_cast<uint8_t>(i * 13 + 5 + i / 251);
        auto ref = src;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    ref[y * pitch + x * 3 + c] = src[y * pitch + (w - 1 - x) * 3 + c];
        auto out = src;
        mirrorRgb24Horizontally(out.data(), w, 3);
        EXPECT_EQ(out, ref) << w;
    }
    // A row wider than the flip's stack chunk.
    std::vector<uint8_t> wide(((3000 * 24 + 31) / 32) * 4 * 2);
    // A row takes 9000 bytes, which is no multiple of 256, so the second row starts with 24 where
    // the first starts with 0. Rows left unswapped would therefore be seen.
    for (size_t i = 0; i < wide.size(); ++i)
        wide[i] = static_cast<uint8_t>(i * 7);
    auto wf = wide;
    flipRgb24Vertically(wf.data(), 3000, 2);
    const size_t pitch = wide.size() / 2;
    EXPECT_TRUE(std::equal(wf.begin(), wf.begin() + pitch, wide.begin() + pitch));
    EXPECT_TRUE(std::equal(wf.begin() + pitch, wf.end(), wide.begin()));
}

TEST(Utils, ExposureScale)
{
    // Microseconds become the power of two in seconds, cut toward zero: 33333 µs is about 2^-4.9 s
    // and gives -4, not -5. Zero and negative input is treated like 1 µs, whose -19.9 gives -19.
    const struct {
        int in, out;
    } toLog[] = {{1000000, 0}, {500000, -1}, {33333, -4}, {8000000, 3}, {1, -19}, {0, -19}, {-5, -19}};
    for (const auto& c : toLog) {
        int v = c.in;
        EXPECT_EQ(toLog2Seconds(v), c.out) << c.in;
        // The result is returned and also written back into the argument.
        EXPECT_EQ(v, c.out);
    }
    const struct {
        int in, out;
    } fromLog[] = {{-1, 500000}, {3, 8000000}, {-10, 976}, {0, 1000000}, {40, 2147483647}};
    // Fractions are cut off, so -10 gives 1000000 / 1024 = 976. A result beyond int is held at its
    // largest value, as for 40. Going there and back is not exact: 33333 becomes -4, and -4
    // becomes 62500.
    for (const auto& c : fromLog) {
        int v = c.in;
        EXPECT_EQ(fromLog2Seconds(v), c.out) << c.in;
    }
}

TEST(Utils, SettingsReadsClamp)
{
    // The value is stored as given; limits apply only on reading. The same 500 therefore reads as
    // 255 under one range and as 600 under another.
    writeSetting("Cam #1", "Gain", 500);
    EXPECT_EQ(readSettingClamped("Cam #1", "Gain", ParamItem{100, 0, 255, true}), 255);
    EXPECT_EQ(readSettingClamped("Cam #1", "Absent", ParamItem{100, 0, 255, true}), 100);
    // The default is clamped as well, so an absent key cannot deliver a value outside the range.
    EXPECT_EQ(readSettingClamped("Cam #1", "Absent", ParamItem{300, 0, 255, true}), 255);
    EXPECT_EQ(readSettingInRange("Cam #1", "Gain", 0, 600, 900), 600);
    EXPECT_EQ(readSettingInRange("Cam #1", "Absent", -5, 0, 10), 0);
    // Needs more than 32 bits, so a narrowing anywhere between writing and reading would show.
    writeSetting("Cam #1", "Big", 1ll << 40);
    EXPECT_EQ(readSettingInRange("Cam #1", "Big", 0, 0, 1ll << 50), 1ll << 40);
    // Stored under the group in the store of the application's names.
    QSettings s("Quendel", "Ocutrix");
    // Still 500, so the clamped reads above did not write their results back.
    EXPECT_EQ(s.value("Cam #1/Gain").toLongLong(), 500);
}

} // namespace

// A picture that does not fit on the disk leaves nothing behind: no cut-off file, no empty file,
// and a file it was to replace keeps its old picture.
TEST(Utils, AFailedPictureWriteLeavesNoPartialFile)
{
    // The final listing expects old.png alone, so this folder must hold no other plain files when
    // the test starts. Subfolders do not matter, as the listing asks for files only.
    const QString dir = QString::fromLocal8Bit(qgetenv("QV_TEST_TMP"));
    ASSERT_FALSE(dir.isEmpty());
    // Noise hardly compresses: 600 * 600 * 3 is about 1 MB of pixels, so the encoded files stay
    // well above the 200 KB limit set below. The fixed seed makes the same picture in each run.
    QImage noise(600, 600, QImage::Format_RGB888);
    uint32_t seed = 12345;
    for (int y = 0; y < noise.height(); ++y) {
        uchar* row = noise.scanLine(y);
        for (int x = 0; x < noise.width() * 3; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // Takes the top byte because the low bits of such a generator repeat after short
            // periods.
            row[x] = uchar(seed >> 24);
        }
    }
    const QString fresh = dir + QStringLiteral("/full.png");
    const QString old = dir + QStringLiteral("/old.png");
    // The pixels are left unset; only the size of this picture is compared later.
    const QImage small(8, 8, QImage::Format_RGB888);
    ASSERT_TRUE(writeImageFile(small, old));
    {
        // The limit must end with this block, since the last write of the test needs room for the
        // full picture.
        qntest::FileSizeLimit disk(200 * 1024);
        ASSERT_TRUE(disk.ok());
        for (const QString& name : {QStringLiteral("full.png"), QStringLiteral("full.tif")})
            EXPECT_FALSE(writeImageFile(noise, dir + QLatin1Char('/') + name)) << qPrintable(name);
        // Here the target already exists, so a write that began by truncating it would destroy the
        // old picture before failing.
        EXPECT_FALSE(writeImageFile(noise, old));
    }
    EXPECT_FALSE(QFileInfo::exists(fresh));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/full.tif")));
    EXPECT_EQ(QImage(old).size(), QSize(8, 8));
    // Nothing else was left in the folder (no temporary file either).
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList {QStringLiteral("old.png")});
    // With room, the same picture is written whole.
    ASSERT_TRUE(writeImageFile(noise, fresh));
    EXPECT_EQ(QImage(fresh).size(), noise.size());
}
