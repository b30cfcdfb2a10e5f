// The library camera controller over a scripted function table: open and profile, the event
// callback queued to the GUI thread, the frame road into upright red-green-blue frames, stills,
// quick save under the save rules, triggers, flips of the rectangles and the error events.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <tuple>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "app/camera/kvctrlpanel.h"
#include "app/camera/kvlibrarycamera.h"
#include "app/camera/kvtriggerpanel.h"
#include "app/views/kvview.h"
#include "app/views/kvwidget.h"
#include "app/common/appglobals.h"
#include "app/shell/kvtriggeroptiondlg.h"
#include "app/shell/mainwindow.h"
#include "app/common/sdktable.h"
#include "app/common/translation.h"
#include "app/common/utils.h"
#include "sdk/include/quendelvis.h"
#include "sdk/device/model.h"
#include "tests/app/qt_test_support.h"

// The test's own names, apart from those of the tests built into the same program.
namespace test_camapp_controller {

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

// The scripted camera behind the table.
struct Fake {
    int w = 50, h = 6;
    int stillW = 20, stillH = 3;
    qvapi::EventCallback cb = nullptr;
    void* ctx = nullptr;
    int opens = 0, closes = 0, starts = 0, stops = 0;
    std::vector<unsigned> snaps;
    std::vector<unsigned> triggers;
    HRESULT snapResult = S_OK, triggerResult = S_OK;
    std::map<unsigned, int> options;
    std::map<std::string, int> puts;
    RECT ae{}, wb{};
    int hue = 0;
    int hflip = 0;
    unsigned expo = 1000;
    HRESULT expoResult = S_OK, hueResult = S_OK;
    std::thread::id pullThread;
    int frameNo = 0;
    std::vector<unsigned> refused;  // options this library does not have
    std::atomic<int> pulls{0};
};
Fake* g_fake = nullptr;

qvapi::Handle fakeHandle() { return reinterpret_cast<qvapi::Handle>(g_fake); }

// A library frame in the layout its options ask for (the library's defaults: bottom-up rows of
// blue-green-red; option UPSIDE_DOWN 0: top row first; BYTEORDER 0: red-green-blue). Row i from
// the picture's bottom has green = i, blue = x, red = 100 + x; padding bytes 0xEE.
void fillFrame(uint8_t* buf, int w, int h)
{
    const auto option = [](unsigned code) {
        const auto it = g_fake->options.find(code);
        return it == g_fake->options.end() ? 1 : it->second;
    };
    const bool bottomUp = option(OPTION_UPSIDE_DOWN) != 0, bgr = option(OPTION_BYTEORDER) != 0;
    const size_t pitch = rgb24FrameBytes(w, 1);
    std::memset(buf, 0xEE, pitch * h);
    for (int i = 0; i < h; ++i)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = buf + (bottomUp ? i : h - 1 - i) * pitch + 3 * x;
            p[bgr ? 0 : 2] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(i);
            p[bgr ? 2 : 0] = static_cast<uint8_t>(100 + x);
        }
}

qvapi::Handle fOpen(const char16_t*) { ++g_fake->opens; return fakeHandle(); }
HRESULT fClose(qvapi::Handle)
{
    ++g_fake->closes;
    return S_OK;
}
HRESULT fStart(qvapi::Handle, qvapi::EventCallback cb, void* ctx)
{
    ++g_fake->starts;
    g_fake->cb = cb;
    g_fake->ctx = ctx;
    return S_OK;
}
HRESULT fStop(qvapi::Handle) { ++g_fake->stops; return S_OK; }
HRESULT fPull(qvapi::Handle, void* buf, int bits, unsigned* w, unsigned* h)
{
    if (!buf)
        return E_PENDING;  // each frame comes with its event: none waits unannounced
    g_fake->pullThread = std::this_thread::get_id();
    if (bits != 24)
        return E_INVALIDARG;
    fillFrame(static_cast<uint8_t*>(buf), g_fake->w, g_fake->h);
    // The pull's number in the first padding byte of the first row (where there is one).
    const size_t pitch = rgb24FrameBytes(g_fake->w, 1);
    if (pitch > 3 * size_t(g_fake->w) + 1)
        static_cast<uint8_t*>(buf)[pitch - 2] = static_cast<uint8_t>(++g_fake->pulls);
    else
        ++g_fake->pulls;
    *w = g_fake->w;
    *h = g_fake->h;
    return S_OK;
}
HRESULT fPullStill(qvapi::Handle, void* buf, int, unsigned* w, unsigned* h)
{
    *w = g_fake->stillW;
    *h = g_fake->stillH;
    if (buf)
        fillFrame(static_cast<uint8_t*>(buf), g_fake->stillW, g_fake->stillH);
    return S_OK;
}
HRESULT fSnap(qvapi::Handle, unsigned i) { g_fake->snaps.push_back(i); return g_fake->snapResult; }
HRESULT fTrigger(qvapi::Handle, unsigned short n) { g_fake->triggers.push_back(n); return g_fake->triggerResult; }
HRESULT fGetSize(qvapi::Handle, int* w, int* h) { *w = g_fake->w; *h = g_fake->h; return S_OK; }
HRESULT fPutESize(qvapi::Handle, unsigned) { return S_OK; }
HRESULT fGetESize(qvapi::Handle, unsigned* i) { *i = 0; return S_OK; }
HRESULT fExpRange(qvapi::Handle, unsigned* a, unsigned* b, unsigned* c) { *a = 30; *b = 15000000; *c = 1000; return S_OK; }
HRESULT fGainRange(qvapi::Handle, unsigned short* a, unsigned short* b, unsigned short* c) { *a = 100; *b = 5000; *c = 100; return S_OK; }
HRESULT fPutOption(qvapi::Handle, unsigned o, int v)
{
    if (std::count(g_fake->refused.begin(), g_fake->refused.end(), o))
        return E_NOTIMPL;
    g_fake->options[o] = v;
    return S_OK;
}
HRESULT fGetOption(qvapi::Handle, unsigned o, int* v)
{
    auto it = g_fake->options.find(o);
    if (it == g_fake->options.end())
        return E_NOTIMPL;
    *v = it->second;
    return S_OK;
}
HRESULT fPutAE(qvapi::Handle, const RECT* r) { g_fake->ae = *r; return S_OK; }
HRESULT fGetAE(qvapi::Handle, RECT* r) { *r = g_fake->ae; return S_OK; }
HRESULT fPutWB(qvapi::Handle, const RECT* r) { g_fake->wb = *r; return S_OK; }
HRESULT fGetWB(qvapi::Handle, RECT* r) { *r = g_fake->wb; return S_OK; }
HRESULT fPutHue(qvapi::Handle, int v)
{
    if (FAILED(g_fake->hueResult))
        return g_fake->hueResult;
    g_fake->hue = v;
    g_fake->puts["hue"] = v;
    return S_OK;
}
HRESULT fGetHue(qvapi::Handle, int* v) { *v = g_fake->hue; return S_OK; }
HRESULT fPutExpo(qvapi::Handle, unsigned v)
{
    if (FAILED(g_fake->expoResult))
        return g_fake->expoResult;
    g_fake->expo = v;
    g_fake->puts["expo"] = static_cast<int>(v);
    return S_OK;
}
HRESULT fGetExpo(qvapi::Handle, unsigned* v) { *v = g_fake->expo; return S_OK; }
HRESULT fPutHFlip(qvapi::Handle, int v) { g_fake->hflip = v; return S_OK; }
HRESULT fGetHFlip(qvapi::Handle, int* v) { *v = g_fake->hflip; return S_OK; }
HRESULT fFrameRate(qvapi::Handle, unsigned* f, unsigned* ms, unsigned* total)
{
    *f = 0;
    *ms = 0;  // a first frame within the first millisecond
    *total = static_cast<unsigned>(++g_fake->frameNo);
    return S_OK;
}

// Raises the event on a thread of its own, as the library does, and lets the controller handle
// it: a frame is pulled on the controller's receiving thread and taken by the GUI thread.
void fireFromLibraryThread(unsigned event)
{
    auto* cam = static_cast<KvLibraryCamera*>(g_fake->ctx);
    const uint64_t taken = cam->framesTaken();
    std::thread t([event] { g_fake->cb(event, g_fake->ctx); });
    t.join();
    QCoreApplication::processEvents();
    if (event == EVENT_IMAGE)
        QTest::qWaitFor([&] { return cam->framesTaken() > taken; }, 5000);
}

class Controller : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        QSettings(QStringLiteral("Quendel"), QStringLiteral("Ocutrix")).clear();
        g_fake = &fake;
        table.Quendelvis_Open = &fOpen;
        table.Quendelvis_Close = &fClose;
        table.Quendelvis_StartPullModeWithCallback = &fStart;
        table.Quendelvis_Stop = &fStop;
        table.Quendelvis_PullImage = &fPull;
        table.Quendelvis_PullStillImage = &fPullStill;
        table.Quendelvis_Snap = &fSnap;
        table.Quendelvis_Trigger = &fTrigger;
        table.Quendelvis_get_Size = &fGetSize;
        table.Quendelvis_put_eSize = &fPutESize;
        table.Quendelvis_get_eSize = &fGetESize;
        table.Quendelvis_get_ExpTimeRange = &fExpRange;
        table.Quendelvis_get_ExpoAGainRange = &fGainRange;
        table.Quendelvis_put_Option = &fPutOption;
        table.Quendelvis_get_Option = &fGetOption;
        table.Quendelvis_put_AEAuxRect = &fPutAE;
        table.Quendelvis_get_AEAuxRect = &fGetAE;
        table.Quendelvis_put_AWBAuxRect = &fPutWB;
        table.Quendelvis_get_AWBAuxRect = &fGetWB;
        table.Quendelvis_put_Hue = &fPutHue;
        table.Quendelvis_get_Hue = &fGetHue;
        table.Quendelvis_put_ExpoTime = &fPutExpo;
        table.Quendelvis_get_ExpoTime = &fGetExpo;
        table.Quendelvis_put_HFlip = &fPutHFlip;
        table.Quendelvis_get_HFlip = &fGetHFlip;
        table.Quendelvis_get_FrameRate = &fFrameRate;
        g_sdk = &table;

        model.name = u"FakeCam";
        model.flag = FLAG_TRIGGER_SOFTWARE;
        model.preview = 1;
        model.still = 0;
        model.maxspeed = 2;
        model.res[0] = {50, 6};
        std::memset(&device, 0, sizeof(device));
        std::u16string name = u"FakeCam";
        std::copy(name.begin(), name.end(), device.displayName);
        device.id[0] = u'1';
        device.model = &model;
    }
    void TearDown() override
    {
        g_sdk = nullptr;
        g_fake = nullptr;
    }
    Fake fake;
    SdkFunctionTable table;
    ModelRecord model{};
    qvapi::DeviceV2 device;
};

TEST_F(Controller, OpenStartsAndEventsReachTheGuiThreadAsUprightRgbFrames)
{
    KvLibraryCamera cam(device);
    ASSERT_EQ(cam.open(), 0);
    EXPECT_EQ(fake.opens, 1);
    EXPECT_EQ(fake.starts, 1);
    EXPECT_EQ(cam.frameSize(), QSize(50, 6));
    EXPECT_EQ(fake.options[OPTION_FRAMERATE], 50);
    EXPECT_EQ(cam.previewResolutions(), QList<QSize>({QSize(50, 6)}));
    EXPECT_TRUE(cam.current()[ParamTriggerExpTime].enabled);  // software trigger model
    EXPECT_EQ(cam.current()[ParamExpTime].value, 1000);

    // Frames leave the controller as a signal: no window is needed to receive them.
    std::vector<std::tuple<const uchar*, int, int>> ready;
    QObject::connect(&cam, &KvCamera::frameReady, [&](const uchar* d, int w, int h) { ready.emplace_back(d, w, h); });
    fireFromLibraryThread(EVENT_IMAGE);
    EXPECT_NE(fake.pullThread, std::this_thread::get_id()) << "the pull runs off the GUI thread";
    EXPECT_EQ(fake.options[OPTION_UPSIDE_DOWN], 0) << "frames asked for top row first";
    EXPECT_EQ(fake.options[OPTION_BYTEORDER], 0) << "and red-green-blue";
    const uint8_t* f = cam.frameData();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0], std::make_tuple(f, 50, 6));
    const size_t pitch = rgb24FrameBytes(50, 1);
    // Upright: the top row is the library's last row; red first.
    EXPECT_EQ(f[0], 100);
    EXPECT_EQ(f[1], 5);
    EXPECT_EQ(f[2], 0);
    EXPECT_EQ(f[5 * pitch + 3 * 7 + 0], 107);
    EXPECT_EQ(f[5 * pitch + 3 * 7 + 1], 0);
    EXPECT_EQ(f[5 * pitch + 3 * 7 + 2], 7);
    EXPECT_EQ(f[pitch - 1], 0xEE);
    EXPECT_EQ(cam.frames(), 1u);
    EXPECT_EQ(cam.currentFrameRate(), 0.0f);
    EXPECT_FALSE(std::isinf(cam.averageRate()));

    cam.close();
    EXPECT_EQ(fake.closes, 1);
    EXPECT_EQ(cam.frameData(), nullptr);
    cam.close();  // a second close does nothing
    EXPECT_EQ(fake.closes, 1);
}

TEST_F(Controller, OpenFailsWithoutHandleOrUsableSize)
{
    table.Quendelvis_Open = [](const char16_t*) -> qvapi::Handle { return nullptr; };
    KvLibraryCamera cam(device);
    EXPECT_EQ(cam.open(), 1);
    table.Quendelvis_Open = &fOpen;
    fake.w = 0;
    EXPECT_EQ(cam.open(), 1);
    EXPECT_EQ(fake.closes, 1) << "the handle of a camera without a size is given back";
    EXPECT_FALSE(cam.isOpen());
}

TEST_F(Controller, CaptureWithEqualIndicesTakesTheNextPreviewFrame)
{
    KvLibraryCamera cam(device);
    ASSERT_EQ(cam.open(), 0);
    QSignalSpy captured(&cam, &KvCamera::imageCaptured);
    cam.onCaptureImageClicked(true);
    EXPECT_TRUE(fake.snaps.empty());
    fireFromLibraryThread(EVENT_IMAGE);
    ASSERT_EQ(captured.size(), 1);
    const QImage img = captured[0][0].value<QImage>();
    EXPECT_EQ(img.size(), QSize(50, 6));
    EXPECT_EQ(img.pixel(3, 0), qRgb(103, 5, 3));
    fireFromLibraryThread(EVENT_IMAGE);
    EXPECT_EQ(captured.size(), 1) << "one request, one image";
}

TEST_F(Controller, CapturesAreSavedWithoutAWindow)
{
    const QString dir = QString::fromLocal8Bit(qgetenv("QV_TEST_TMP")) + QStringLiteral("/nowindow");
    ASSERT_TRUE(QDir().mkpath(dir));
    KvLibraryCamera cam(device);
    ASSERT_EQ(cam.open(), 0);
    QImage img(20, 3, QImage::Format_RGB888);
    img.fill(qRgb(10, 20, 30));

    // Without a context a capture is written plain: PNG and FITS; a folder that is not there fails.
    const QString png = dir + QStringLiteral("/plain.png");
    ASSERT_TRUE(cam.writeCapture(img, png));
    const QImage back(png);
    ASSERT_EQ(back.size(), QSize(20, 3));
    EXPECT_EQ(back.pixel(19, 2), qRgb(10, 20, 30));
    ASSERT_TRUE(cam.writeCapture(img, dir + QStringLiteral("/plain.fits")));
    EXPECT_GT(QFileInfo(dir + QStringLiteral("/plain.fits")).size(), 2880);
    EXPECT_FALSE(cam.writeCapture(img, dir + QStringLiteral("/absent/plain.png")));

    // Nor does a quick save reach for a window: with no context nothing is saved.
    const int before = QDir(dir).entryList(QDir::Files).size();
    cam.quickSave(true);
    fireFromLibraryThread(EVENT_IMAGE);
    EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), before);

    // With a context handed down (no window either), the quick save takes its path and says
    // how it went; a watermark is burnt into a live capture.
    std::vector<std::pair<QString, bool>> reports;
    CaptureContext context;
    const QString quick = dir + QStringLiteral("/quick.png");
    context.savePath = [&](int kind) { return kind == 0 ? quick : QString(); };
    context.reportQuickSave = [&](const QString& path, bool written) { reports.emplace_back(path, written); };
    context.decor = [] {
        CaptureDecor decor;
        decor.live = true;
        decor.watermark = QStringLiteral("WATERMARK");
        decor.withLayer = false;
        return decor;
    };
    cam.setCaptureContext(context);
    cam.quickSave(true);
    fireFromLibraryThread(EVENT_IMAGE);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], std::make_pair(quick, true));
    EXPECT_EQ(QImage(quick).size(), QSize(50, 6));
    const QString marked = dir + QStringLiteral("/marked.png");
    QImage big(200, 100, QImage::Format_RGB888);
    big.fill(Qt::black);
    ASSERT_TRUE(cam.writeCapture(big, marked));
    EXPECT_NE(QImage(marked).convertToFormat(QImage::Format_RGB888), big) << "the watermark is drawn in";

    // Nor does live processing: without a tab area handed down, none starts.
    cam.startProcessing(AdvEdf);
    EXPECT_FALSE(cam.isProcessing());
    cam.close();
}

TEST_F(Controller, CaptureWithOtherStillSizeSnapsAndTheStillServesIt)
{
    model.preview = 2;
    model.still = 2;
    model.res[1] = {20, 3};
    writeSetting("FakeCam", "SnapResolution", 1);
    KvLibraryCamera cam(device);
    ASSERT_EQ(cam.open(), 0);
    ASSERT_EQ(cam.current()[ParamSnapRes].value, 1);
    QSignalSpy captured(&cam, &KvCamera::imageCaptured);
    cam.onCaptureImageClicked(true);
    EXPECT_EQ(fake.snaps, std::vector<unsigned>({1}));
    fireFromLibraryThread(EVENT_IMAGE);
    EXPECT_EQ(captured.size(), 0) << "preview frames do not serve a still of another size";
    fireFromLibraryThread(EVENT_STILLIMAGE);
    ASSERT_EQ(captured.size(), 1);
    const QImage img = captured[0][0].value<QImage>();
    EXPECT_EQ(img.size(), QSize(20, 3));
    EXPECT_EQ(img.pixel(1, 0), qRgb(101, 2, 1));

    // A snap that fails reports the capture error and drops the request.
    fake.snapResult = E_UNEXPECTED;
    QSignalSpy errors(&cam, &KvCamera::errorRaised);
    cam.onCaptureImageClicked(true);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0][0].value<eErrors>(), ErrorCapture);
    fake.snapResult = S_OK;
    fireFromLibraryThread(EVENT_STILLIMAGE);
    EXPECT_EQ(captured.size(), 1);
}

TEST_F(Controller, SoftwareMultipleTriggerOfFiveEndsWithOneTriggerDone)
{
    KvLibraryCamera cam(device);
    ASSERT_EQ(cam.open(), 0);
    ASSERT_TRUE(cam.current()[ParamTriggerNumber].enabled);
    cam.onCaptureModeChanged(false);
    ASSERT_TRUE(cam.triggerMode());
    EXPECT_EQ(fake.options[OPTION_TRIGGER], 1);
    cam.onTriggerNumberChanged(5);
    QSignalSpy done(&cam, &KvCamera::triggerDone);
    QSignalSpy multi(&cam, &KvCamera::multiTriggerd);
    cam.onEventTrigger(TriggerMulti);
    EXPECT_EQ(fake.triggers, std::vector<unsigned>({5}));
    for (int i = 0; i < 4; ++i)
        fireFromLibraryThread(EVENT_IMAGE);
    EXPECT_EQ(done.size(), 0);
    fireFromLibraryThread(EVENT_IMAGE);
    EXPECT_EQ(done.size(), 1);
    EXPECT_EQ(multi.size(), 5);
    fireFromLibraryThread(EVENT_IMAGE);
    EXPECT_EQ(done.size(), 1);

    // A single trigger is done with its frame.
    cam.onEventTrigger(TriggerSingle);
    fireFromLibraryThread(EVENT_IMAGE);
    EXPECT_EQ(done.size(), 2);

    // In trigger mode a capture takes the current frame at once, without a snap.
    QSignalSpy captured(&cam, &KvCamera::imageCaptured);
    cam.onCaptureImageClicked(true);
    ASSERT_EQ(captured.size(), 1);
    EXPECT_EQ(captured[0][0].value<QImage>().pixel(0, 0), qRgb(100, 5, 0));
    EXPECT_TRUE(fake.snaps.empty());

    cam.onCaptureModeChanged(true);
    EXPECT_FALSE(cam.triggerMode());
    EXPECT_EQ(fake.options[OPTION_TRIGGER], 0);
}

TEST_F(Controller, UncountedTriggerIsPacedUntilACallFails)
{
    model.flag = FLAG_TRIGGER_SOFTWARE | FLAG_TRIGGER_SINGLE;
    KvLibraryCamera cam(device);
    ASSERT_EQ(cam.open(), 0);
    ASSERT_FALSE(cam.current()[ParamTriggerNumber].enabled);
    cam.onCaptureModeChanged(false);
    QSignalSpy done(&cam, &KvCamera::triggerDone);
    cam.onEventTrigger(TriggerContinuous);
    EXPECT_EQ(fake.triggers, std::vector<unsigned>({1}));
    // The pacing timer (trigger exposure / 1000 + 500 ms) issues further single triggers.
    EXPECT_TRUE(QTest::qWaitFor([&] { return fake.triggers.size() >= 2; }, 5000));
    fake.triggerResult = E_UNEXPECTED;
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.size() == 1; }, 5000));
    const size_t calls = fake.triggers.size();
    QTest::qWait(700);
    EXPECT_EQ(fake.triggers.size(), calls) << "the timer stops after the failing call";
}

TEST_F(Controller, FlipReadsTheRectanglesBackMirrored)
{
    fake.w = 640;
    fake.h = 480;
    KvLibraryCamera cam(device);
    ASSERT_EQ(cam.open(), 0);
    EXPECT_EQ(fake.wb.left, 160);
    EXPECT_EQ(fake.wb.right, 480);
    cam.onAuxRectChanged(QRect(10, 20, 100, 50), AuxRectWB);
    EXPECT_EQ(fake.wb.left, 10);
    EXPECT_EQ(fake.wb.right, 110);
    EXPECT_EQ(fake.wb.bottom, 70);

    QSignalSpy changed(&cam, &KvCamera::auxRectChanged);
    cam.onHFlipClicked(true);
    EXPECT_EQ(changed.size(), 1);
    QRect ae, wb;
    cam.auxRects(&ae, &wb);
    EXPECT_EQ(wb, QRect(QPoint(530, 20), QPoint(629, 69)));
    // While flipped, a rectangle of the view goes to the library mirrored.
    cam.onAuxRectChanged(QRect(QPoint(530, 20), QPoint(629, 69)), AuxRectWB);
    EXPECT_EQ(fake.wb.left, 10);
    EXPECT_EQ(fake.wb.right, 110);
}

TEST_F(Controller, CloseWritesTheProfileAndTheNextOpenAppliesIt)
{
    {
        KvLibraryCamera cam(device);
        ASSERT_EQ(cam.open(), 0);
        cam.onHueValueChanged(33);
        cam.onAuxRectChanged(QRect(2, 1, 10, 4), AuxRectAE);
    }  // deleting an open controller closes it
    EXPECT_EQ(fake.closes, 1);
    QSettings s(QStringLiteral("Quendel"), QStringLiteral("Ocutrix"));
    EXPECT_EQ(s.value("FakeCam/Hue").toInt(), 33);
    EXPECT_EQ(s.value("FakeCam/ExpRectLeftP").toInt(), 2);
    EXPECT_EQ(s.value("FakeCam/ExpRectRightP").toInt(), 12);
    fake.hue = 0;
    KvLibraryCamera cam(device);
    ASSERT_EQ(cam.open(), 0);
    EXPECT_EQ(fake.hue, 33);
    EXPECT_EQ(fake.ae.left, 2);
    EXPECT_EQ(fake.ae.right, 12);
}

TEST_F(Controller, ErrorEventsReportAndTheReceiverMayCloseAndDeleteLater)
{
    QPointer<KvLibraryCamera> cam = new KvLibraryCamera(device);
    ASSERT_EQ(cam->open(), 0);
    std::vector<int> seen;
    QObject::connect(cam, &KvCamera::errorRaised, cam, [&](eErrors e) {
        seen.push_back(e);
        cam->close();
        cam->deleteLater();
    });
    fireFromLibraryThread(EVENT_DISCONNECTED);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(cam.isNull());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], int(ErrorRemoved));
    EXPECT_EQ(fake.closes, 1);

    KvLibraryCamera other(device);
    ASSERT_EQ(other.open(), 0);
    QSignalSpy errors(&other, &KvCamera::errorRaised);
    fireFromLibraryThread(EVENT_ERROR);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0][0].value<eErrors>(), ErrorStream);
}

TEST_F(Controller, ModelFlagsShapeTheParameterBlock)
{
    model.flag = FLAG_MONO | FLAG_BINSKIP | FLAG_TEC | FLAG_TEC_ONOFF | FLAG_FAN | FLAG_CG | FLAG_TRIGGER_SINGLE;
    model.ioctrol = 2;
    fake.options = {{OPTION_TECTARGET, -150}, {OPTION_TEC, 1}, {OPTION_FAN, 2}, {OPTION_DENOISE, 7}};
    table.Quendelvis_get_FanMaxSpeed = [](qvapi::Handle) -> HRESULT { return 3; };
    KvLibraryCamera cam(device);
    ASSERT_EQ(cam.open(), 0);
    const CameraParam& p = cam.current();
    for (int i : {ParamMonochrome, ParamHue, ParamSaturation, ParamBrightness, ParamWBTemp, ParamWBTint})
        EXPECT_FALSE(p[i].enabled) << "monochrome model, item " << i;
    EXPECT_FALSE(cam.isColor());
    EXPECT_TRUE(p[ParamBinSkip].enabled);
    EXPECT_TRUE(p[ParamTecTarget].enabled);
    EXPECT_EQ(p[ParamTecTarget].value, -150);
    EXPECT_TRUE(p[ParamTecSwitch].enabled);
    EXPECT_EQ(p[ParamFanSpeed].value, 2);
    EXPECT_EQ(p[ParamFanSpeed].max, 3);
    EXPECT_EQ(p[ParamConversionGain].max, 1);
    EXPECT_TRUE(p[ParamConversionGain].enabled);
    EXPECT_FALSE(p[ParamSharpness].enabled) << "the camera does not answer the sharpening option";
    EXPECT_TRUE(p[ParamDenoise].enabled);
    EXPECT_FALSE(p[ParamTriggerExpTime].enabled) << "no trigger kind";
    EXPECT_FALSE(p[ParamTriggerNumber].enabled);
    EXPECT_EQ(p[ParamTriggerSource].max, 5) << "IO lines";
    EXPECT_TRUE(p[ParamModelFlags].enabled);
    EXPECT_EQ(static_cast<uint64_t>(p[ParamModelFlags].value), model.flag);
    // The defaults block keeps the camera's values before the profile.
    EXPECT_EQ(cam.defaults()[ParamTecTarget].value, -150);
}

// A stored resolution index is an index into the camera's list: one past the end (or further)
// is taken back to the last resolution, and what is saved again is that index.
TEST_F(Controller, StoredResolutionIndexStaysInsideTheCamerasList)
{
    struct Case {
        unsigned previews;
        int stored, expected;
    } cases[] = {{1, 1, 0}, {1, 7, 0}, {2, 2, 1}, {2, 1, 1}, {2, 0, 0}};
    model.res[1] = {20, 4};
    for (const Case& c : cases) {
        model.preview = c.previews;
        QSettings s(QStringLiteral("Quendel"), QStringLiteral("Ocutrix"));
        s.setValue("FakeCam/PreviewResolution", c.stored);
        s.sync();
        {
            KvLibraryCamera cam(device);
            ASSERT_EQ(cam.open(), 0);
            EXPECT_EQ(cam.current()[ParamPreviewRes].value, c.expected) << c.previews << " " << c.stored;
            EXPECT_EQ(cam.current()[ParamPreviewRes].max, int(c.previews) - 1);
        }
        s.sync();
        EXPECT_EQ(s.value("FakeCam/PreviewResolution").toInt(), c.expected) << c.previews << " " << c.stored;
    }
}

TEST_F(Controller, ResolutionChangeRestartsTheStreamOrReportsThePreviewError)
{
    model.preview = 2;
    model.res[1] = {20, 4};
    KvLibraryCamera cam(device);
    ASSERT_EQ(cam.open(), 0);
    QSignalSpy started(&cam, &KvCamera::videoStarted);
    QSignalSpy errors(&cam, &KvCamera::errorRaised);
    cam.onCurPreviewResIndexChanged(0);  // the current index: nothing
    EXPECT_EQ(fake.stops, 0);
    fake.w = 20;
    fake.h = 4;
    cam.onCurPreviewResIndexChanged(1);
    EXPECT_EQ(fake.stops, 1);
    EXPECT_EQ(fake.starts, 2);
    EXPECT_EQ(cam.frameSize(), QSize(20, 4));
    EXPECT_EQ(cam.current()[ParamPreviewRes].value, 1);
    EXPECT_EQ(cam.current()[ParamSnapRes].value, 1) << "no still list of the preview's length";
    ASSERT_EQ(started.size(), 1);
    fireFromLibraryThread(EVENT_IMAGE);
    EXPECT_EQ(cam.frames(), 1u);

    table.Quendelvis_StartPullModeWithCallback = [](qvapi::Handle, qvapi::EventCallback, void*) -> HRESULT {
        return E_FAIL;
    };
    fake.w = 50;
    fake.h = 6;
    cam.onCurPreviewResIndexChanged(0);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.back()[0].value<eErrors>(), ErrorPreview);
}

TEST_F(Controller, RefusedSettingGoesBackToTheCameraValueAndSaysWhy)
{
    KvLibraryCamera cam(device);
    ASSERT_EQ(cam.open(), 0);
    fake.hue = 7;
    cam.onHueValueChanged(7);
    struct Case {
        const char* name;
        std::function<void()> refuse;
        std::function<void()> change;
        int item;
        // The signal that moves the control back (null: the capture panel is repainted).
        void (KvCamera::*control)(int);
        int kept;
    };
    const Case cases[] = {
        {"exposure", [&] { fake.expoResult = E_INVALIDARG; }, [&] { cam.onExpTimeValueChanged(5000); }, ParamExpTime,
         &KvCamera::exposureTimeChanged, 1000},
        {"hue", [&] { fake.hueResult = E_UNEXPECTED; }, [&] { cam.onHueValueChanged(40); }, ParamHue,
         &KvCamera::hueChanged, 7},
        // Not offered by the library at all: the flip stays as it was.
        {"flip", [&] { table.Quendelvis_put_HFlip = nullptr; }, [&] { cam.onHFlipClicked(true); }, ParamHFlip, nullptr,
         0},
    };
    for (const Case& c : cases) {
        c.refuse();
        QSignalSpy refreshed(&cam, &KvCamera::panelValuesChanged);
        QSignalSpy errors(&cam, &KvCamera::errorRaised);
        std::unique_ptr<QSignalSpy> control(c.control ? new QSignalSpy(&cam, c.control) : nullptr);
        QSignalSpy messages(&cam, &KvCamera::statusMessage);
        c.change();
        EXPECT_EQ(cam.current()[c.item].value, c.kept) << c.name;
        ASSERT_EQ(messages.size(), 1) << c.name;
        EXPECT_FALSE(messages[0][0].toString().isEmpty()) << c.name;
        if (control) {
            ASSERT_FALSE(control->isEmpty()) << c.name;
            EXPECT_EQ(control->back()[0].toInt(), c.kept) << c.name << ": the control follows the camera";
        } else {
            ASSERT_EQ(refreshed.size(), 1) << c.name;
            EXPECT_EQ(refreshed[0][0].value<CameraPanel>(), CameraPanel::Capture) << c.name;
        }
        EXPECT_TRUE(errors.isEmpty()) << c.name << ": a refusal does not close the camera";
    }
    EXPECT_EQ(fake.expo, 1000u);
    EXPECT_EQ(fake.hue, 7);
    EXPECT_EQ(fake.hflip, 0);
}

AutoCaptureConfig g_series;
AutoCaptureConfig seriesConfig() { return g_series; }

TEST_F(Controller, TimeLapseWithoutIntervalTakesOneImagePerFrameUntilItsLimit)
{
    KvCamera::autoCaptureSource = &seriesConfig;
    g_series = {0, 3, 0, 0};
    KvLibraryCamera cam(device);
    ASSERT_EQ(cam.open(), 0);
    QSignalSpy shots(&cam, &KvCamera::imageAutoCaptured);
    cam.setAutoCapture(true);
    for (int i = 0; i < 3; ++i)
        fireFromLibraryThread(EVENT_IMAGE);
    ASSERT_EQ(shots.size(), 4);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(shots[i][0].value<QImage>().size(), QSize(50, 6)) << i;
    EXPECT_TRUE(shots[3][0].value<QImage>().isNull()) << "the series ends with a null image";
    EXPECT_TRUE(cam.autoCaptureText().contains(QStringLiteral("3/3; 00:00:00")));
    fireFromLibraryThread(EVENT_IMAGE);
    ASSERT_EQ(shots.size(), 5);
    EXPECT_TRUE(shots[4][0].value<QImage>().isNull());
    cam.setAutoCapture(false);
    EXPECT_TRUE(cam.autoCaptureText().isEmpty());
    fireFromLibraryThread(EVENT_IMAGE);
    EXPECT_EQ(shots.size(), 5);

    // With a count and a time limit the controller goes on taking frames while either is below
    // its limit (here the time, which does not advance without an interval), and it sends the
    // end marker after every frame once the count is reached: the receiver ends the series at
    // the first marker.
    g_series = {0, 1, 10, 0};
    cam.setAutoCapture(true);
    for (int i = 0; i < 3; ++i)
        fireFromLibraryThread(EVENT_IMAGE);
    ASSERT_EQ(shots.size(), 5 + 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(shots[5 + i][0].value<QImage>().isNull(), i % 2 == 1)
            << "delivery " << i << ": an image, then the end marker";
    KvCamera::autoCaptureSource = nullptr;
}

TEST_F(Controller, TriggerTimeOutsideItsRangeWarnsOnlyForAnExternalTrigger)
{
    model.flag = FLAG_TRIGGER_SOFTWARE | FLAG_TRIGGER_EXTERNAL;  // both kinds: the source is chosen
    KvLibraryCamera cam(device);
    ASSERT_EQ(cam.open(), 0);
    cam.onCaptureModeChanged(false);
    QSignalSpy events(&cam, &KvCamera::warningRaised);
    cam.onTriggerSourceChanged(1);  // external
    EXPECT_EQ(fake.options[OPTION_TRIGGER], 2);
    cam.onTriggerTimeChanged(99999999ull);
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0][0].value<eWarnings>(), WarnExpTimeRange);
    EXPECT_EQ(cam.current()[ParamTriggerExpTime].value, 1000);
    cam.onTriggerTimeChanged(2000ull);
    EXPECT_EQ(cam.current()[ParamTriggerExpTime].value, 2000);
    EXPECT_EQ(fake.puts["expo"], 2000) << "an external trigger takes the time at once";
    cam.onTriggerSourceChanged(0);  // software: the time waits for the next trigger command
    fake.puts["expo"] = 0;
    cam.onTriggerTimeChanged(3000ull);
    EXPECT_EQ(fake.puts["expo"], 0);
    cam.onEventTrigger(TriggerSingle);
    EXPECT_EQ(fake.puts["expo"], 3000);
    EXPECT_EQ(events.size(), 1);
}

TEST_F(Controller, IoLinesWithOnlyTheSoftwareTriggerRunTheSoftwareSource)
{
    model.ioctrol = 4;  // IO lines, but only the software trigger bit
    table.Quendelvis_IoControl = [](qvapi::Handle, unsigned, unsigned, int, int*) -> HRESULT { return S_OK; };
    KvLibraryCamera cam(device);
    ASSERT_EQ(cam.open(), 0);
    EXPECT_EQ(cam.current()[ParamTriggerSource].value, 5);
    EXPECT_FALSE(cam.current()[ParamTriggerSource].enabled);
    cam.onCaptureModeChanged(false);
    EXPECT_EQ(fake.options[OPTION_TRIGGER], 1);
    QSignalSpy done(&cam, &KvCamera::triggerDone);
    cam.onEventTrigger(TriggerSingle);
    EXPECT_EQ(fake.triggers, std::vector<unsigned>({1}));
    fireFromLibraryThread(EVENT_IMAGE);
    EXPECT_EQ(done.size(), 1);
    // The panel of that camera offers the one source and counts it as the software one.
    KvTriggerPanel panel(nullptr);
    panel.setTriggerSources(quint64(cam.current()[ParamModelFlags].value), cam.current()[ParamModelFlags].enabled);
    panel.setTriggerSource(int(cam.current()[ParamTriggerSource].value), false);
    EXPECT_EQ(panel.triggerSourceBox->currentIndex(), 0);
    EXPECT_TRUE(panel.softwareSourceSelected());
}

TEST_F(Controller, IoSettingsReachTheCameraFieldByFieldOnTheChosenLine)
{
    // (line, type, value) of each IO-control call.
    static std::vector<std::tuple<unsigned, unsigned, int>> calls;
    calls.clear();
    table.Quendelvis_IoControl = [](qvapi::Handle, unsigned line, unsigned type, int value, int*) -> HRESULT {
        calls.emplace_back(line, type, value);
        return S_OK;
    };
    IoCtrlSettings s;
    s.line = 2;
    s.gpioMode = 3;  // any non-zero direction is "output"
    s.outputInverter = 1;
    s.inputActivation = 1;
    s.debouncerIso = 11;
    s.debouncerG0 = 22;
    s.triggerDelay = 33;
    s.outputMode = 2;
    s.strobeDelayMode = 1;
    s.strobeDelayTime = 44;
    s.strobeDuration = 55;
    s.userValue = 66;
    s.counterSource = 1;
    s.counterValue = 77;
    s.pulseSource = 2;
    {
        KvLibraryCamera cam(device);
        ASSERT_EQ(cam.open(), 0);
        cam.applyIoControl(&s);
        EXPECT_TRUE(calls.empty()) << "a model without IO lines gets no IO call";
    }
    model.ioctrol = 4;
    KvLibraryCamera cam(device);
    ASSERT_EQ(cam.open(), 0);
    calls.clear();
    cam.applyIoControl(&s);
    using C = std::tuple<unsigned, unsigned, int>;
    const std::vector<C> want = {C{2, 4, 1},  C{2, 8, 1},  C{2, 10, 1}, C{0, 38, 55}, C{2, 12, 22},
                                 C{2, 20, 1}, C{0, 22, 77}, C{2, 32, 2}, C{0, 40, 66}, C{0, 34, 1},
                                 C{0, 36, 44}, C{0, 16, 33}, C{2, 30, 2}};
    EXPECT_EQ(calls, want);
    // The isolated lines take the isolated debouncer.
    s.line = 0;
    calls.clear();
    cam.applyIoControl(&s);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), C{0, 12, 11}), 1);
    calls.clear();
    cam.resetCounter();
    EXPECT_EQ(calls, (std::vector<C>{C{0, 24, 0}}));
}

// Quick save through the main window: the file that the save rules name, upright and RGB.
class WithWindow : public Controller {
protected:
    void SetUp() override
    {
        Controller::SetUp();
        g_zoomCount = 13;
        g_screenDpi = 96;
        table.Korvnet_Init = [](KorvnetEventCallback, void*) { return 0; };
        table.Korvnet_Fini = [] {};
        table.Korvnet_PriFlag = [](int, int) { return 1; };
        initTranslationMap(&map);
    }
    void TearDown() override
    {
        g_translationMap = nullptr;
        Controller::TearDown();
    }
    TranslationMap map;
};

// A capture panel with an exposure slider that remembers where it stands.
class SliderPanel : public KvNCapturePanel {
public:
    using KvNCapturePanel::KvNCapturePanel;
    void setExpTimeSlider(int v, int, int) override { slider = v; }
    int expTimeSliderValue() const override { return slider; }
    int slider = 0;
};

TEST_F(WithWindow, RefusedExposureTakesTheSliderBackAndTheStatusBarSaysWhy)
{
    MainWindow w;
    KvCtrlPanel* pane = w.ctrlPanel();
    auto* cam = new KvLibraryCamera(device);
    ASSERT_EQ(cam->open(), 0);
    SliderPanel panel(pane);
    KvCapturePanel* original = pane->capturePanel;
    pane->capturePanel = &panel;
    pane->camera = cam;
    pane->connectCamera();
    cam->setExpTimeRange(30, 15000000, nullptr, nullptr);
    const int kept = cam->expTimeToSlider(1000);
    emit cam->exposureTimeChanged(1000);
    ASSERT_EQ(panel.slider, kept);

    // The user drags the slider to 200 ms; the camera refuses the time and keeps 1 ms.
    panel.slider = cam->expTimeToSlider(200000);
    ASSERT_NE(panel.slider, kept);
    fake.expoResult = E_INVALIDARG;
    cam->onExpTimeValueChanged(200000);
    EXPECT_EQ(panel.slider, kept);
    EXPECT_EQ(cam->current()[ParamExpTime].value, 1000);
    const QString message = w.statusBar()->currentMessage();
    ASSERT_FALSE(lookupText("ids_expti").isEmpty());
    EXPECT_TRUE(message.contains(lookupText("ids_expti"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("0x80070057"))) << message.toStdString();

    // Taken: the slider stays where the user put it and nothing is said.
    fake.expoResult = S_OK;
    w.statusBar()->clearMessage();
    panel.slider = cam->expTimeToSlider(200000);
    cam->onExpTimeValueChanged(200000);
    EXPECT_EQ(fake.expo, 200000u);
    EXPECT_EQ(panel.slider, cam->expTimeToSlider(200000));
    EXPECT_TRUE(w.statusBar()->currentMessage().isEmpty());

    pane->closeCamera();
    pane->capturePanel = original;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(WithWindow, TriggerDialogsIoPageReachesTheCameraOnOkAndItsResetAtOnce)
{
    static std::vector<std::tuple<unsigned, unsigned, int>> calls;
    calls.clear();
    table.Quendelvis_IoControl = [](qvapi::Handle, unsigned line, unsigned type, int value, int*) -> HRESULT {
        calls.emplace_back(line, type, value);
        return S_OK;
    };
    model.ioctrol = 4;
    MainWindow w;
    KvCtrlPanel* pane = w.ctrlPanel();
    pane->selectedSdkDevice = device;
    auto* cam = new KvLibraryCamera(device);
    ASSERT_EQ(cam->open(), 0);
    pane->camera = cam;
    using C = std::tuple<unsigned, unsigned, int>;
    // The user picks GPIO 0 as an output with a strobe, presses the counter reset, and takes OK.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* dlg = qobject_cast<KvTriggerOptionDlg*>(QApplication::activeModalWidget());
        if (!dlg)
            return;
        EXPECT_EQ(dlg->tabs->count(), 2) << "a model with IO lines shows the IO page";
        dlg->lineBox->setCurrentIndex(2);
        dlg->gpioModeBox->setCurrentIndex(1);
        dlg->outputModeBox->setCurrentIndex(2);
        dlg->strobeDurationBox->setValue(250);
        dlg->resetButton->click();
        EXPECT_EQ(calls, (std::vector<C>{C{0, 24, 0}})) << "the reset acts at once";
        dlg->onAccept();
    });
    answer.start(10);
    w.onOpenTriggerOptionDlg();
    answer.stop();
    EXPECT_EQ(w.ioSettings().line, 2);
    EXPECT_EQ(w.ioSettings().strobeDuration, 250);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), C{2, 4, 1}), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), C{2, 32, 2}), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), C{0, 38, 250}), 1);
    EXPECT_EQ(calls.size(), 14u);  // the reset and the thirteen writes of the record
    pane->closeCamera();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(WithWindow, NetworkLibraryRefusingItsStartIsReported)
{
    {
        MainWindow w;
        EXPECT_TRUE(w.statusBar()->currentMessage().isEmpty());
    }
    const struct {
        int init, flag;
        const char* tail;
    } cases[] = {{KORVNET_E_STATE, 0, "(-3)"}, {KORVNET_OK, KORVNET_E_ARG, "(-1)"}};
    for (const auto& c : cases) {
        static int init, flag;
        init = c.init;
        flag = c.flag;
        table.Korvnet_Init = [](KorvnetEventCallback, void*) { return init; };
        table.Korvnet_PriFlag = [](int, int) { return flag; };
        MainWindow w;
        EXPECT_TRUE(w.statusBar()->currentMessage().endsWith(QString::fromLatin1(c.tail)))
            << w.statusBar()->currentMessage().toStdString();
    }
}

TEST_F(WithWindow, QuickSaveWritesTheFileTheSaveRulesName)
{
    MainWindow w;
    const QString dir = QString::fromLocal8Bit(qgetenv("QV_TEST_TMP")) + QStringLiteral("/quick");
    {
        SaveRules rules = w.saveRules();
        rules.image.path = dir;
        rules.image.prefix = QStringLiteral("Q");
        rules.image.rule = 4;
        rules.image.type = 1;
        w.setSaveRules(rules);
    }
    KvView* live = w.newVideoView();
    w.addView(live, QStringLiteral("live"), 50, 6, 0.0, true);
    ASSERT_EQ(w.currentView(), live);

    KvLibraryCamera cam(device);
    cam.setCaptureContext(w.captureContext());  // as the window's wiring hands it down
    ASSERT_EQ(cam.open(), 0);
    cam.quickSave(true);
    fireFromLibraryThread(EVENT_IMAGE);
    const QStringList files = QDir(dir).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Q\\d{4}\\.png$")).match(files[0]).hasMatch()) << files[0].toStdString();
    QImage saved(dir + QLatin1Char('/') + files[0]);
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.size(), QSize(50, 6));
    EXPECT_EQ(saved.pixel(10, 5), qRgb(110, 0, 10));
    // The status bar names the file written.
    EXPECT_EQ(w.statusBar()->currentMessage(), dir + QLatin1Char('/') + files[0]);

    // A write that fails (the prefix names a folder that does not exist) is reported: the
    // message in the status bar and in a box, once the frame has been handled.
    {
        {
            SaveRules rules = w.saveRules();
            rules.image.prefix = QStringLiteral("absent/Q");
            w.setSaveRules(rules);
        }
        BoxAnswerer answer({MsgOk});
        cam.quickSave(true);
        fireFromLibraryThread(EVENT_IMAGE);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !answer.texts.empty(); }, 5000));
        const QString failed = dir + QStringLiteral("/absent/Q0002.png");
        EXPECT_EQ(answer.texts[0], QStringLiteral("Failed to save the file ") + failed + QLatin1Char('.'));
        EXPECT_EQ(w.statusBar()->currentMessage(), answer.texts[0]);
        {
            SaveRules rules = w.saveRules();
            rules.image.prefix = QStringLiteral("Q");
            w.setSaveRules(rules);
        }
    }

    // FITS: the rule's type 3 goes through the FITS writer.
    {
        SaveRules rules = w.saveRules();
        rules.image.type = 3;
        w.setSaveRules(rules);
    }
    cam.quickSave(true);
    fireFromLibraryThread(EVENT_IMAGE);
    EXPECT_EQ(QDir(dir).entryList({QStringLiteral("*.fits")}, QDir::Files).size(), 1);

    // An image view as the current view: nothing is saved.
    KvView* image = w.newImageView(1);
    w.addView(image, QStringLiteral("img"), 50, 6, 0.0, true);
    ASSERT_EQ(w.currentView(), image);
    cam.quickSave(true);
    fireFromLibraryThread(EVENT_IMAGE);
    EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), 2);
    cam.close();
}

}  // namespace

// The live frame reaches the view in the layout it draws and without a copy: the view's picture
// is the controller's frame buffer, and its pixels are the picture upright in red-green-blue,
// whichever of the two layout options the library has (without them the receiving thread turns
// the frame, still off the GUI thread). Every frame taken is painted once.
TEST_F(WithWindow, LiveViewKeepsTheDeliveredFrameUprightWithoutACopy)
{
    const std::vector<std::vector<unsigned>> libraries = {
        {}, {OPTION_UPSIDE_DOWN}, {OPTION_BYTEORDER}, {OPTION_UPSIDE_DOWN, OPTION_BYTEORDER}};
    for (const std::vector<unsigned>& missing : libraries) {
        SCOPED_TRACE(::testing::Message() << "options missing: " << missing.size()
                                          << (missing.size() == 1 && missing[0] == OPTION_BYTEORDER ? " (byte order)" : ""));
        fake.options.clear();
        fake.refused = missing;
        MainWindow w;
        w.show();
        auto* live = static_cast<KvVideoView*>(w.newVideoView());
        w.addView(live, QStringLiteral("live"), 50, 6, 0.0, true);
        KvLibraryCamera cam(device);
        ASSERT_EQ(cam.open(), 0);
        w.attachCamera(&cam, true);
        EXPECT_EQ(cam.libraryLayoutUpright(), missing.empty());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        QTest::qWait(50);  // the window's first paints
        const quint64 painted = live->canvas()->picturesPainted();
        for (int frame = 1; frame <= 3; ++frame) {
            fireFromLibraryThread(EVENT_IMAGE);
            ASSERT_EQ(cam.framesTaken(), uint64_t(frame));
            EXPECT_NE(fake.pullThread, std::this_thread::get_id());
            const QImage& shown = live->canvas()->image();
            ASSERT_EQ(shown.size(), QSize(50, 6));
            EXPECT_EQ(shown.constBits(), cam.frameData()) << "the view copied the frame";
            // Top row: the picture's row 5 (green 5); red = 100 + x, blue = x.
            EXPECT_EQ(shown.pixel(0, 0), qRgb(100, 5, 0));
            EXPECT_EQ(shown.pixel(7, 5), qRgb(107, 0, 7));
            EXPECT_EQ(shown.pixel(49, 2), qRgb(149, 3, 49));
            EXPECT_EQ(live->canvas()->picturesPainted(), painted + frame) << "each frame taken is painted";
        }
        // A frame the view holds is never written again: with the view no longer fed, the frames
        // that follow go through the other buffers.
        w.attachCamera(&cam, false);
        const QImage held = live->canvas()->image();
        const size_t pitch = rgb24FrameBytes(50, 1);
        const uint8_t number = held.constBits()[pitch - 2];
        for (int frame = 0; frame < 6; ++frame) {
            fireFromLibraryThread(EVENT_IMAGE);
            EXPECT_NE(cam.frameData(), held.constBits());
        }
        EXPECT_EQ(held.constBits()[pitch - 2], number);
        cam.close();
        // The view keeps its last frame after the camera has gone.
        EXPECT_EQ(live->canvas()->image().pixel(0, 0), qRgb(100, 5, 0));
    }
}

// Frames the GUI thread cannot take in time give way to newer ones, and the status bar's rate
// then counts the frames shown, not those the camera sent.
TEST_F(Controller, SkippedFramesLowerTheRateTheStatusBarGives)
{
    table.Quendelvis_get_FrameRate = [](qvapi::Handle, unsigned* f, unsigned* ms, unsigned* total) -> HRESULT {
        *f = 100;  // the camera: 100 frames a second
        *ms = 1000;
        *total = static_cast<unsigned>(++g_fake->frameNo);
        return S_OK;
    };
    KvLibraryCamera cam(device);
    ASSERT_EQ(cam.open(), 0);
    fireFromLibraryThread(EVENT_IMAGE);
    EXPECT_FLOAT_EQ(cam.currentFrameRate(), 100.0f) << "every frame shown: the camera's rate";
    // Five frames while the GUI thread is busy (here: not running its loop): the newest is
    // shown, four are skipped; the rate shown is about one frame in the 300 ms or more since.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int pulled = fake.pulls;
    std::thread t([] {
        for (int i = 0; i < 5; ++i)
            g_fake->cb(EVENT_IMAGE, g_fake->ctx);
    });
    t.join();
    for (int wait = 0; wait < 500 && fake.pulls < pulled + 5; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(fake.pulls, pulled + 5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cam.framesTaken() == 2; }, 5000));
    EXPECT_EQ(cam.framesSkipped(), 4u);
    EXPECT_GT(cam.currentFrameRate(), 0.0f);
    EXPECT_LT(cam.currentFrameRate(), 4.0f);
    // The status text gives that rate.
    EXPECT_TRUE(cam.frameRateText().contains(QStringLiteral(": %1,").arg(double(cam.currentFrameRate()), 0, 'f', 1)))
        << cam.frameRateText().toStdString();
}

}  // namespace test_camapp_controller
