// The library camera controller over the real camera library with one virtual camera
// (QV_TEST_VIRTUAL=AsterA): opening starts frames, the live frame is upright and in
// red-green-blue order, a capture delivers a still, a quick save writes the file that the save
// rules name, and Record writes MP4 and SER files of the live stream.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <limits>

#include "app/camera/kvlibrarycamera.h"
#include "app/views/kvview.h"
#include "app/common/appglobals.h"
#include "app/shell/mainwindow.h"
#include "app/common/sdktable.h"
#include "app/common/translation.h"
#include "tests/quendelnet/file_limit.h"
#include "tests/support/scene_marker.h"

// The test's own names, apart from those of the tests built into the same program.
namespace test_camapp_live {

namespace {

QApplication* app()
{
    static int argc = 1;
    static char name[] = "camapp";
    static char* argv[] = {name, nullptr};
    static QApplication* a = [] {
        QCoreApplication::setOrganizationName(QStringLiteral("Quendel"));
        QCoreApplication::setApplicationName(QStringLiteral("Ocutrix"));
        return new QApplication(argc, argv);
    }();
    return a;
}

struct Rgb {
    int r, g, b;
};

Rgb pixelAt(const uint8_t* frame, int width, int x, int y)
{
    const uint8_t* p = frame + rgb24FrameBytes(width, 1) * y + 3 * x;
    return {p[0], p[1], p[2]};
}

// The scene's bars are 32 pixels wide in the order white, yellow, cyan, green, magenta, red,
// blue, black; the top eight rows of the upright picture carry the frame-number marker of black
// and white cells. The camera reads out bottom-up (raw row 0 is the picture's bottom row and the
// library's bottom-up frame starts with it), so the marker comes in the last raw rows.
enum Hue { White, Yellow, Cyan, Green, Magenta, Red, Blue, Black, Other };
Hue classify(Rgb c)
{
    const int hi = 100;
    const bool r = c.r > hi, g = c.g > hi, b = c.b > hi;
    const int spread = std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b});
    if (r && g && b)
        return spread < 60 ? White : Other;
    if (!r && !g && !b)
        return Black;
    if (r && g)
        return Yellow;
    if (g && b)
        return Cyan;
    if (r && b)
        return Magenta;
    return r ? Red : g ? Green : Blue;
}

class Live : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        app();
        g_zoomCount = 13;
        g_screenDpi = 96;
        QString reason;
        loaded = loadSdkLibrariesFrom(&table, QString::fromLocal8Bit(qgetenv("QV_BIN_DIR")), &reason);
        if (!loaded)
            std::fprintf(stderr, "libraries: %s\n", qPrintable(reason));
    }
    void SetUp() override
    {
        ASSERT_TRUE(loaded);
        g_sdk = &table;
        initTranslationMap(&map);
        ASSERT_NE(table.Quendelvis_EnumV2, nullptr);
        qvapi::DeviceV2 records[128] = {};
        ASSERT_EQ(table.Quendelvis_EnumV2(records), 1u);
        device = records[0];
    }
    void TearDown() override { g_translationMap = nullptr; }

    static inline SdkFunctionTable table;
    static inline bool loaded = false;
    TranslationMap map;
    qvapi::DeviceV2 device{};
};

TEST_F(Live, OpensStreamsUprightRgbCapturesAndQuickSaves)
{
    MainWindow w;
    const QString dir = QString::fromLocal8Bit(qgetenv("QV_TEST_TMP")) + QStringLiteral("/live");
    {
        SaveRules rules = w.saveRules();
        rules.image.path = dir;
        rules.image.prefix = QStringLiteral("L");
        rules.image.rule = 4;
        rules.image.type = 1;
        w.setSaveRules(rules);
    }
    KvView* live = w.newVideoView();

    KvLibraryCamera cam(device);
    cam.setCaptureContext(w.captureContext());  // as the window's wiring hands it down
    ASSERT_EQ(cam.open(), 0);
    const QSize size = cam.frameSize();
    EXPECT_EQ(size, QSize(720, 540));
    w.addView(live, QStringLiteral("live"), size.width(), size.height(), 0.0, true);
    ASSERT_EQ(w.currentView(), live);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cam.frames() >= 3; }, 10000)) << "frames arrive";

    const uint8_t* f = cam.frameData();
    if (qEnvironmentVariableIsSet("QV_DUMP_FRAME"))
        QImage(f, size.width(), size.height(), static_cast<int>(rgb24FrameBytes(size.width(), 1)), QImage::Format_RGB888)
            .save(qEnvironmentVariable("QV_DUMP_FRAME"));
    // Upright: the frame-number marker reads at the top left, while the bottom rows show the
    // coloured bars.
    const int64_t number = scene_marker::read(size.width(), size.height(), [&](int x, int y, int* rgb) {
        const Rgb c = pixelAt(f, size.width(), x, y);
        rgb[0] = c.r, rgb[1] = c.g, rgb[2] = c.b;
    });
    EXPECT_GE(number, 0) << "the marker is not at the top left: the frame is upside down or mirrored";
    EXPECT_LT(number, 1 << 20);
    int bottomColoured = 0;
    for (int x = 0; x < 256; ++x) {
        const Hue h = classify(pixelAt(f, size.width(), x, size.height() - 3));
        bottomColoured += h != White && h != Black && h != Other;
    }
    EXPECT_GT(bottomColoured, 150);
    // Red-green-blue order: along a row, the red bar is followed by the blue bar (swapped
    // channels would show blue, then red). The row passes above the scene's grey card.
    const int y = size.height() / 6;
    int redThenBlue = 0, blueThenRed = 0;
    for (int x = 0; x + 32 < size.width(); ++x) {
        const Hue a = classify(pixelAt(f, size.width(), x, y));
        const Hue b = classify(pixelAt(f, size.width(), x + 32, y));
        redThenBlue += a == Red && b == Blue;
        blueThenRed += a == Blue && b == Red;
    }
    EXPECT_GT(redThenBlue, 20);
    EXPECT_EQ(blueThenRed, 0);

    // A capture delivers a still of the frame size.
    QSignalSpy captured(&cam, &KvCamera::imageCaptured);
    cam.onCaptureImageClicked(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return captured.size() == 1; }, 10000));
    EXPECT_EQ(captured[0][0].value<QImage>().size(), size);

    // A quick save writes a name of the save rules (the number is the run's one counter, which
    // recordings of other tests in this program also advance).
    cam.quickSave(true);
    QString savedPath;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const QStringList names = QDir(dir).entryList({QStringLiteral("L????.png")}, QDir::Files);
        if (!names.isEmpty())
            savedPath = dir + QLatin1Char('/') + names.first();
        return !names.isEmpty();
    }, 10000));
    QImage saved(savedPath);
    EXPECT_EQ(saved.size(), size);

    cam.close();
    EXPECT_FALSE(cam.isOpen());
    // The profile was written under the camera's display name.
    EXPECT_TRUE(QSettings().childGroups().contains(cam.displayName()));
}

// ffprobe's view of a video file: size, decoded frame count and container length.
struct Probe {
    int width = 0, height = 0, frames = 0;
    double duration = 0;
};

Probe probe(const QString& path)
{
    Probe p;
    const QByteArray cmd = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                           "stream=width,height,nb_read_frames -show_entries format=duration "
                           "-of default=noprint_wrappers=1 '" + QFile::encodeName(path) + "' 2>&1";
    FILE* f = popen(cmd.constData(), "r");
    if (!f)
        return p;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        const QString l = QString::fromUtf8(line).trimmed();
        const QString v = l.section(QLatin1Char('='), 1);
        if (l.startsWith(QLatin1String("width=")))
            p.width = v.toInt();
        else if (l.startsWith(QLatin1String("height=")))
            p.height = v.toInt();
        else if (l.startsWith(QLatin1String("nb_read_frames=")))
            p.frames = v.toInt();
        else if (l.startsWith(QLatin1String("duration=")))
            p.duration = v.toDouble();
    }
    pclose(f);
    return p;
}

uint32_t le32(const QByteArray& b, int at)
{
    const auto* p = reinterpret_cast<const uint8_t*>(b.constData()) + at;
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

TEST_F(Live, RecordWritesTheLiveStreamToMp4AndSer)
{
    ASSERT_EQ(std::system("ffprobe -version > /dev/null 2>&1"), 0)
        << "ffprobe is missing (scripts/setup.sh installs it with ffmpeg): the MP4 cannot be checked";
    MainWindow w;
    const QString dir = QString::fromLocal8Bit(qgetenv("QV_TEST_TMP")) + QStringLiteral("/rec");
    {
        SaveRules rules = w.saveRules();
        rules.video.path = dir;
        rules.video.prefix = QStringLiteral("V");
        rules.video.rule = 4;
        w.setSaveRules(rules);
    }
    KvLibraryCamera cam(device);
    cam.setCaptureContext(w.captureContext());  // as the window's wiring hands it down
    ASSERT_EQ(cam.open(), 0);
    const QSize size = cam.frameSize();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cam.frames() >= 10; }, 10000));

    for (int type : {0, 1}) {
        SCOPED_TRACE(type == 0 ? "mp4" : "ser");
        {
            SaveRules rules = w.saveRules();
            rules.video.type = type;
            w.setSaveRules(rules);
        }
        QSignalSpy started(&cam, &KvCamera::startedRecVideo);
        QSignalSpy stopped(&cam, &KvCamera::stopedRecVideo);
        cam.onRecordVideoClicked(true);
        ASSERT_EQ(started.size(), 1);
        ASSERT_EQ(started[0][0].toInt(), 0);
        EXPECT_TRUE(cam.isRecording());
        EXPECT_TRUE(cam.recordTimeText().startsWith(QStringLiteral("Record: 00:00:0")));
        const uint32_t firstFrame = cam.frames();
        QElapsedTimer clock;
        clock.start();
        QTest::qWait(3000);
        // The recording's length is read before the stop: finishing the file (which takes a
        // while on a busy machine) is not recording time.
        const double seconds = clock.elapsed() / 1000.0;
        cam.onRecordVideoClicked(true);  // the second click stops and opens no new file
        const double delivered = cam.frames() - firstFrame + 2;
        EXPECT_EQ(started.size(), 1);
        ASSERT_EQ(stopped.size(), 1);
        EXPECT_EQ(stopped[0][0].toInt(), 0);
        const QString path = stopped[0][1].toString();
        EXPECT_TRUE(path.endsWith(type == 0 ? QStringLiteral(".mp4") : QStringLiteral(".ser"))) << qPrintable(path);
        EXPECT_FALSE(cam.isRecording());
        EXPECT_TRUE(cam.recordTimeText().isEmpty());
        // At least a few frames a second, and no more than the stream delivered meanwhile.
        if (type == 0) {
            const Probe p = probe(path);
            EXPECT_EQ(p.width, size.width());
            EXPECT_EQ(p.height, size.height());
            // The file spans its first to its last frame's time stamp: up to a frame period on
            // either side of the clicks (a frame period on a busy machine is its own).
            const double period = seconds / std::max(1.0, delivered - 2);
            EXPECT_NEAR(p.duration, seconds, 0.15 * seconds + 2 * period);
            EXPECT_GE(p.frames, 3 * seconds);
            EXPECT_LE(p.frames, delivered);
        } else {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            const QByteArray b = f.readAll();
            ASSERT_GE(b.size(), 178);
            EXPECT_EQ(b.left(14), QByteArray("LUCAM-RECORDER"));
            EXPECT_EQ(le32(b, 26), uint32_t(size.width()));
            EXPECT_EQ(le32(b, 30), uint32_t(size.height()));
            EXPECT_EQ(le32(b, 34), 8u);
            const uint32_t frames = le32(b, 38);
            EXPECT_GE(frames, 3 * seconds);
            EXPECT_LE(frames, delivered);
            // Header, whole frames and one 8-byte time stamp per frame.
            EXPECT_EQ(qint64(b.size()), 178 + qint64(frames) * (size.width() * size.height() * 3 + 8));
        }
    }

    // A folder that takes no file: the start is reported and nothing records.
    {
        SaveRules rules = w.saveRules();
        rules.video.path = QStringLiteral("/proc");
        w.setSaveRules(rules);
    }
    QSignalSpy started(&cam, &KvCamera::startedRecVideo);
    cam.onRecordVideoClicked(true);
    ASSERT_EQ(started.size(), 1);
    EXPECT_EQ(started[0][0].toInt(), 1);
    EXPECT_FALSE(cam.isRecording());
    cam.close();
}

// A disk that fills up mid-recording ends the recording when it happens, with the failure
// reported, while the live stream goes on: the status text does not count on until Stop.
TEST_F(Live, ARecordingThatFillsTheDiskEndsWhenItHappens)
{
    MainWindow w;
    const QString dir = QString::fromLocal8Bit(qgetenv("QV_TEST_TMP")) + QStringLiteral("/full");
    {
        SaveRules rules = w.saveRules();
        rules.video.path = dir;
        rules.video.prefix = QStringLiteral("F");
        rules.video.rule = 4;
        rules.video.type = 1;  // SER: every frame goes to the file as it comes
        w.setSaveRules(rules);
    }
    KvLibraryCamera cam(device);
    cam.setCaptureContext(w.captureContext());  // as the window's wiring hands it down
    ASSERT_EQ(cam.open(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cam.frames() >= 3; }, 10000));
    const QSize size = cam.frameSize();
    QSignalSpy stopped(&cam, &KvCamera::stopedRecVideo);
    {
        // Room for the header and about three frames.
        qntest::FileSizeLimit disk(rlim_t(178 + 3.5 * size.width() * size.height() * 3));
        ASSERT_TRUE(disk.ok());
        cam.onRecordVideoClicked(true);
        ASSERT_TRUE(cam.isRecording());
        // The product's word: the frame after the failed one ends the recording; the wait only
        // allows for a slow machine.
        EXPECT_TRUE(QTest::qWaitFor([&] { return stopped.size() == 1; }, 30000));
    }
    ASSERT_EQ(stopped.size(), 1);
    EXPECT_EQ(stopped[0][0].toInt(), 1);
    EXPECT_FALSE(cam.isRecording());
    EXPECT_TRUE(cam.recordTimeText().isEmpty());
    // The file keeps the whole frames it took, counted in its header, and their time stamps
    // where there was room for them.
    QFile f(stopped[0][1].toString());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray b = f.readAll();
    ASSERT_GE(b.size(), 178);
    const uint32_t frames = le32(b, 38);
    EXPECT_GE(frames, 1u);
    const qint64 trailer = qint64(b.size()) - 178 - qint64(frames) * size.width() * size.height() * 3;
    EXPECT_TRUE(trailer == 0 || trailer == 8 * qint64(frames)) << trailer;
    // The stream goes on.
    const uint32_t before = cam.frames();
    EXPECT_TRUE(QTest::qWaitFor([&] { return cam.frames() > before + 2; }, 10000));
    cam.close();
}

TEST(RecordFrameRate, IsAWholePositiveBoundedRate)
{
    const struct {
        float measured;
        int rate;
    } cases[] = {{12.5f, 12}, {30.0f, 30}, {0.0f, 1}, {0.4f, 1}, {-3.0f, 1}, {1e9f, 1000},
                 {std::numeric_limits<float>::infinity(), 1}, {std::numeric_limits<float>::quiet_NaN(), 1}};
    for (const auto& c : cases)
        EXPECT_EQ(KvCamera::recordFrameRate(c.measured), c.rate) << c.measured;
}

}  // namespace

}  // namespace test_camapp_live
