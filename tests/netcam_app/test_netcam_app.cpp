// The network camera controller in the application with emulated network cameras: every camera
// listed and the list following cameras that come and go, a click showing the upright live
// picture, Snap opening a still, a resolution change, the panels reaching the camera and
// following its own reports, monochrome and temperature-only cameras, recording with its
// results checked, and device records whose texts and counts overrun their fields.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>
#include <cstring>
#include <functional>

#include "app/camera/kvcamera.h"
#include "app/camera/kvctrlpanel.h"
#include "app/camera/kvnetworkcamera.h"
#include "app/views/kvview.h"
#include "app/views/kvwidget.h"
#include "app/common/appglobals.h"
#include "app/views/kvtabwidget.h"
#include "app/shell/mainwindow.h"
#include "app/common/sdktable.h"
#include "app/common/translation.h"
#include "quendelnet/netcam/netlib.h"
#include "../app/qt_test_support.h"
#include "tests/app/window_test_support.h"
#include "tests/support/scene_marker.h"

namespace {

namespace net = qn::netlib;

// Library cameras beside the network ones: g_libraryCameras of them.
int g_libraryCameras = 0;
unsigned libraryEnum(qvapi::DeviceV2* records)
{
    for (int i = 0; i < g_libraryCameras; ++i) {
        records[i] = qvapi::DeviceV2{};
        records[i].displayName[0] = u'U';
        records[i].displayName[1] = char16_t(u'1' + i);
    }
    return unsigned(g_libraryCameras);
}

// The function table over the network-camera library linked into this program.
void fillTable(SdkFunctionTable& t)
{
    t = SdkFunctionTable{};
    t.Korvnet_Init = &net::init;
    t.Korvnet_Fini = &net::fini;
    t.Korvnet_PriFlag = &net::priFlag;
    t.Korvnet_Enum = &net::enumerate;
    t.Korvnet_Open = &net::open;
    t.Korvnet_Close = &net::close;
    t.Korvnet_StartPullModeWithCallback = [](HKorvnet camera, void*) { return net::start(camera); };
    t.Korvnet_Stop = &net::stop;
    t.Korvnet_get_Para = &net::getPara;
    t.Korvnet_put_Para = &net::putPara;
    t.Korvnet_get_Device = &net::getDevice;
    t.Korvnet_get_Size = &net::getSize;
    t.Korvnet_get_Resolution = &net::getResolution;
    t.Korvnet_PullImage = &net::pullImage;
    t.Korvnet_Record = &net::record;
    t.Quendelvis_EnumV2 = &libraryEnum;
}

int para(KvNetworkCamera* cam, int code)
{
    int v = -12345;
    EXPECT_EQ(net::getPara(cam->cameraHandle(), code, &v), KORVNET_OK) << "code " << code;
    return v;
}

class NetCam : public ::testing::Test {
protected:
    void SetUp() override
    {
        setUpWindowTest(map);
        loadTranslationsFrom(map, QString::fromLocal8Bit(qgetenv("QV_BIN_DIR")) + QStringLiteral("/../i18n"),
                             QStringLiteral("en"));
        fillTable(table);
        g_libraryCameras = 0;
        g_sdk = &table;
    }
    void TearDown() override
    {
        delete window;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        net::fini();  // no callback may reach the deleted window
        g_sdk = nullptr;
        g_translationMap = nullptr;
    }
    // A main window over the emulated cameras of list.
    void start(const char* list)
    {
        ASSERT_GT(net::resetVirtual(list), 0);
        window = new MainWindow;
        window->resize(1000, 800);
        pane = window->ctrlPanel();
    }
    KvLabel* line(int position)
    {
        for (KvLabel* l : pane->cameraList->findChildren<KvLabel*>())
            if (l->position == position && !l->isHidden())
                return l;
        return nullptr;
    }
    QStringList names() const
    {
        QStringList out;
        for (const KVCamList& e : pane->cameraList->cameraList())
            out << QStringLiteral("%1:%2:%3").arg(e.kind).arg(e.index).arg(e.name);
        return out;
    }
    // Opens list entry position and waits for its first frames.
    KvNetworkCamera* openAt(int position)
    {
        KvLabel* l = line(position);
        if (!l)
            return nullptr;
        QTest::mouseClick(l, Qt::LeftButton);
        auto* cam = qobject_cast<KvNetworkCamera*>(pane->currentCamera());
        if (cam && !QTest::qWaitFor([cam] { return cam->frames() >= 2; }, 10000))
            ADD_FAILURE() << "no frames";
        return cam;
    }
    QImage livePicture()
    {
        auto* live = qobject_cast<KvVideoView*>(window->videoView());
        return live && live->canvas() ? live->canvas()->image() : QImage();
    }
    SdkFunctionTable table;
    TranslationMap map;
    MainWindow* window = nullptr;
    KvCtrlPanel* pane = nullptr;
};

int64_t markerOf(const QImage& img)
{
    return scene_marker::read(img.width(), img.height(), [&](int x, int y, int* rgb) {
        const QRgb c = img.pixel(x, y);
        rgb[0] = qRed(c), rgb[1] = qGreen(c), rgb[2] = qBlue(c);
    });
}

}  // namespace

TEST_F(NetCam, ListsEveryCameraAndFollowsTheNetwork)
{
    start("NetC,NetM,NetT");
    // Listed from the start, each with its own index.
    EXPECT_EQ(names(), QStringList({"2:0:Virtual NetCam C 1", "2:1:Virtual NetCam M 2", "2:2:Virtual NetCam T 3"}));

    // A camera that leaves and comes back.
    ASSERT_TRUE(net::setPresent(1, false));
    EXPECT_EQ(names(), QStringList({"2:0:Virtual NetCam C 1", "2:1:Virtual NetCam T 3"}));
    ASSERT_TRUE(net::setPresent(1, true));
    EXPECT_EQ(names().size(), 3);

    // The second entry opens the second camera; another camera leaving keeps it open.
    KvNetworkCamera* cam = openAt(1);
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(KvNetworkCamera::recordName(cam->record()), QStringLiteral("Virtual NetCam M 2"));
    ASSERT_TRUE(net::setPresent(0, false));
    EXPECT_EQ(pane->currentCamera(), cam);
    EXPECT_EQ(names(), QStringList({"2:0:Virtual NetCam M 2", "2:1:Virtual NetCam T 3"}));
    // A click on another entry while one is open does nothing.
    QTest::mouseClick(line(1), Qt::LeftButton);
    EXPECT_EQ(pane->currentCamera(), cam);
    // A library camera unplugged (a device change that shortens the list) leaves it open too.
    {
        BoxAnswerer boxes({0});
        g_libraryCameras = 1;
        window->onDeviceChange();
        ASSERT_EQ(names().size(), 3);
        g_libraryCameras = 0;
        window->onDeviceChange();
        ASSERT_EQ(names().size(), 2);
        EXPECT_EQ(pane->currentCamera(), cam);
        EXPECT_TRUE(boxes.texts.empty());
    }

    // The open camera leaves: closed with the removal message, once.
    {
        BoxAnswerer boxes({0, 0});
        ASSERT_TRUE(net::setPresent(1, false));
        ASSERT_TRUE(QTest::qWaitFor([&] { return pane->currentCamera() == nullptr; }, 5000));
        QTest::qWait(200);  // the stream's own error report comes too, and finds no camera
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.texts[0], lookupText("ids_surpriseremoval"));
    }

    // No camera left: the placeholder; one back: listed alone.
    ASSERT_TRUE(net::setPresent(2, false));
    ASSERT_EQ(names(), QStringList({QStringLiteral("0:0:") + lookupText("ids_nodevice")}));
    ASSERT_TRUE(net::setPresent(2, true));
    EXPECT_EQ(names(), QStringList({"2:0:Virtual NetCam T 3"}));
}

TEST_F(NetCam, ClickShowsTheUprightLivePictureAndSnapOpensAStill)
{
    start("NetC,NetM");
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    KvNetworkCamera* cam = openAt(0);
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cam->cameraType(), 2);
    ASSERT_EQ(window->tabWidget()->count(), 1);
    EXPECT_TRUE(window->tabWidget()->tabText(0).contains(QStringLiteral("Virtual NetCam C 1")));
    EXPECT_EQ(cam->frameSize(), QSize(1280, 960));
    EXPECT_EQ(cam->previewResolutions(), QList<QSize>({{1280, 960}, {640, 480}, {320, 240}}));
    EXPECT_EQ(pane->capturePanel->previewResolutionBox->count(), 3);

    // The picture moves, reads its frame number at the top left (upright, not mirrored) and keeps
    // the scene's warm cast (red and blue not swapped).
    const QImage first = livePicture();
    ASSERT_EQ(first.size(), QSize(1280, 960));
    ASSERT_TRUE(QTest::qWaitFor([&] { return livePicture() != first; }, 10000));
    const QImage later = livePicture();
    EXPECT_GE(markerOf(later), 0);
    int64_t red = 0, blue = 0;
    for (int x = 0; x < later.width(); x += 5) {
        const QRgb c = later.pixel(x, later.height() - 40);
        red += qRed(c);
        blue += qBlue(c);
    }
    EXPECT_GT(red, blue * 12 / 10);
    EXPECT_GT(cam->currentFrameRate(), 0.0f);

    // Snap: the still opens in a new tab, at the live size, upright.
    QTest::mouseClick(pane->capturePanel->snapButton, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->tabWidget()->count() == 2; }, 10000));
    auto* still = qobject_cast<KvView*>(window->tabWidget()->widget(1));
    ASSERT_NE(still, nullptr);
    EXPECT_EQ(still->viewType(), ViewImage);
    EXPECT_EQ(still->imageSize(), QSize(1280, 960));

    // Another resolution: the camera is opened again at that size and streams into the view.
    window->tabWidget()->setCurrentIndex(0);
    pane->capturePanel->previewResolutionBox->setCurrentIndex(2);
    EXPECT_EQ(para(cam, KORVNET_PARA_RESOLUTION), 2);
    EXPECT_EQ(cam->frameSize(), QSize(320, 240));
    ASSERT_TRUE(QTest::qWaitFor([&] { return livePicture().size() == QSize(320, 240) && cam->frames() >= 2; }, 10000));
    EXPECT_GE(markerOf(livePicture()), 0);
    EXPECT_EQ(pane->currentCamera(), cam);
}

TEST_F(NetCam, PanelsSetTheCameraAndFollowItsReports)
{
    start("NetC");
    KvNetworkCamera* cam = openAt(0);
    ASSERT_NE(cam, nullptr);
    // The colour camera with a white-balance window gets the window design.
    EXPECT_EQ(pane->wbPanel, pane->roiWbPanel);
    for (KvPanel* p : std::initializer_list<KvPanel*>{pane->expPanel, pane->wbPanel, pane->colorPanel,
                                                      pane->flipPanel, pane->powerPanel, pane->chromaPanel,
                                                      pane->miscPanel})
        EXPECT_TRUE(pane->laidOutPanels.contains(p)) << p->title.toStdString();
    EXPECT_FALSE(pane->laidOutPanels.contains(pane->histPanel));
    EXPECT_TRUE(cam->isColor());

    // Automatic exposure moves the time away from the camera's default; the panel follows the
    // camera's reports.
    const int64_t startTime = cam->defaults()[ParamExpTime].value;
    ASSERT_TRUE(QTest::qWaitFor([&] { return cam->current()[ParamExpTime].value != startTime; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const int shown = pane->roundExpTime(para(cam, KORVNET_PARA_EXPOTIME));  // in steps of the mains period
            return pane->expPanel->timeButton->text() == KvExpPanel::expTimeText(qulonglong(shown));
        },
        5000));
    // While a slider is held the camera's reports are not shown.
    pane->expPanel->timeSlider->setSliderDown(true);
    const int64_t held = cam->current()[ParamExpTime].value;
    QTest::qWait(400);
    EXPECT_EQ(cam->current()[ParamExpTime].value, held);
    pane->expPanel->timeSlider->setSliderDown(false);

    struct Case {
        const char* what;
        std::function<void()> act;
        int code;
        int value;
    };
    KvWBPanel* wb = pane->wbPanel;
    const Case cases[] = {
        {"auto exposure off", [&] { pane->expPanel->autoBox->click(); }, KORVNET_PARA_AE, 0},
        {"hue", [&] { pane->colorPanel->setHue(37); }, KORVNET_PARA_HUE, 37},
        {"gamma", [&] { pane->colorPanel->setGamma(140); }, KORVNET_PARA_GAMMA, 140},
        {"red gain", [&] { wb->redSlider->setValue(40); }, KORVNET_PARA_RGAIN, 40},
        {"grey", [&] { pane->chromaPanel->grayButton->click(); }, KORVNET_PARA_MONO, 1},
        {"horizontal flip", [&] { pane->flipPanel->hBox->click(); }, KORVNET_PARA_HFLIP, 1},
        {"white balance in the window", [&] { wb->roiRadio->click(); }, KORVNET_PARA_WBMODE, 2},
        {"60 Hz switches auto exposure on", [&] { pane->powerPanel->ac60->click(); }, KORVNET_PARA_AE, 1},
    };
    ASSERT_TRUE(pane->expPanel->isAutoExposure());
    for (const Case& c : cases) {
        c.act();
        EXPECT_EQ(para(cam, c.code), c.value) << c.what;
    }
    EXPECT_EQ(para(cam, KORVNET_PARA_POWERFREQ), 0);
    EXPECT_TRUE(pane->expPanel->isAutoExposure());
    // Low-light compensation, a control only a network camera serves, reaches it too (this
    // model's panel has no box for it: the panel's signal stands for the box).
    const int lowLight = para(cam, KORVNET_PARA_LOWLIGHT);
    emit pane->expPanel->stateLLCChanged(lowLight ? Qt::Unchecked : Qt::Checked);
    EXPECT_EQ(para(cam, KORVNET_PARA_LOWLIGHT), lowLight ? 0 : 1);

    // The window is the camera's, mirrored by the flip: inclusive in the view, exclusive there.
    cam->onAuxRectChanged(QRect(10, 20, 100, 50), AuxRectWB);
    EXPECT_EQ(para(cam, KORVNET_PARA_WBLEFT), 1280 - 110);
    EXPECT_EQ(para(cam, KORVNET_PARA_WBTOP), 20);
    EXPECT_EQ(para(cam, KORVNET_PARA_WBWIDTH), 100);
    EXPECT_EQ(para(cam, KORVNET_PARA_WBHEIGHT), 50);
    QRect back;
    cam->onPanelHideStatusChanged(2);
    cam->auxRects(nullptr, &back);
    EXPECT_EQ(back, QRect(10, 20, 100, 50));

    // A value the camera refuses: the item keeps the camera's value, the status bar says why.
    QSignalSpy refused(cam, &KvCamera::statusMessage);
    const int contrast = para(cam, KORVNET_PARA_CONTRAST);
    cam->onContrastValueChanged(500);
    EXPECT_EQ(refused.count(), 1);
    EXPECT_EQ(cam->current()[ParamContrast].value, contrast);
    EXPECT_EQ(pane->colorPanel->sliders[KvColorPanel::Contrast]->value(), contrast);

    // Closing writes the profile under the camera's name.
    pane->onViewClosed(ViewVideo);
    QSettings store(QStringLiteral("Quendel"), QStringLiteral("Ocutrix"));
    store.beginGroup(QStringLiteral("Virtual NetCam C 1"));
    EXPECT_EQ(store.value("Hue").toInt(), 37);
    EXPECT_EQ(store.value("HFlip").toInt(), 1);
}

TEST_F(NetCam, MonochromeAndTemperatureOnlyCameras)
{
    start("NetM,NetT");
    // Monochrome: no colour panels; its flips go through the alternate codes.
    KvNetworkCamera* cam = openAt(0);
    ASSERT_NE(cam, nullptr);
    EXPECT_FALSE(cam->isColor());
    EXPECT_FALSE(pane->laidOutPanels.contains(pane->wbPanel));
    EXPECT_FALSE(pane->laidOutPanels.contains(pane->chromaPanel));
    EXPECT_EQ(cam->vflipCode(), KORVNET_PARA_VFLIP_ALT);
    ASSERT_TRUE(pane->flipPanel->vBox->isEnabled());
    pane->flipPanel->vBox->click();
    EXPECT_EQ(para(cam, KORVNET_PARA_VFLIP_ALT), 1);
    pane->onViewClosed(ViewVideo);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Temperature and tint only: that design, and its one push balances once and goes back to
    // manual with what it measured (the scene is warm: a higher temperature).
    cam = openAt(1);
    ASSERT_NE(cam, nullptr);
    EXPECT_TRUE(cam->isColor());
    EXPECT_EQ(pane->wbPanel, pane->tempTintWbPanel);
    ASSERT_EQ(para(cam, KORVNET_PARA_TEMP), 6503);
    pane->wbPanel->onceButton->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cam->current()[ParamAutoWB].value == 0 && para(cam, 12) == 0; }, 5000));
    const int measured = para(cam, KORVNET_PARA_TEMP);
    EXPECT_GT(measured, 6503);
    EXPECT_EQ(cam->current()[ParamWBTemp].value, measured);
    EXPECT_EQ(pane->wbPanel->tempValue(), measured);
    // Manual again: the temperature slider reaches the camera.
    pane->wbPanel->tempSlider->setValue(5000);
    EXPECT_EQ(para(cam, KORVNET_PARA_TEMP), 5000);
}

namespace {

// Korvnet_Open that fails the next g_openFailures calls.
int g_openFailures = 0;
HKorvnet flakyOpen(const KorvnetDevice* record)
{
    if (g_openFailures > 0) {
        --g_openFailures;
        return nullptr;
    }
    return net::open(record);
}

}  // namespace

TEST_F(NetCam, ResolutionChangeWaitsForTheCameraToComeBack)
{
    table.Korvnet_Open = &flakyOpen;
    g_openFailures = 0;
    start("NetT");
    KvNetworkCamera* cam = openAt(0);
    ASSERT_NE(cam, nullptr);
    QComboBox* sizes = pane->capturePanel->previewResolutionBox;
    ASSERT_EQ(sizes->count(), 2);

    // The camera refuses twice, then opens at the new size; the window went on meanwhile.
    g_openFailures = 2;
    QElapsedTimer clock;
    clock.start();
    sizes->setCurrentIndex(1);
    EXPECT_LT(clock.elapsed(), 1000);  // far below the time a camera is waited for
    EXPECT_FALSE(cam->isOpen());
    ASSERT_TRUE(QTest::qWaitFor([&] { return cam->isOpen() && cam->frames() >= 2; }, 5000));
    EXPECT_EQ(cam->frameSize(), QSize(400, 300));
    EXPECT_EQ(g_openFailures, 0);

    // A camera that does not come back is closed with the preview message.
    BoxAnswerer boxes({0});
    g_openFailures = 1000;
    sizes->setCurrentIndex(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->currentCamera() == nullptr; }, 8000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.texts.size() == 1; }, 2000));
    EXPECT_EQ(boxes.texts[0], lookupText("ids_previewfail"));
    g_openFailures = 0;
}

namespace {

// Korvnet_Record with scripted results: the start and the stop answer startResult and
// stopResult; the real library records otherwise.
int g_startResult = KORVNET_OK, g_stopResult = KORVNET_OK;
int scriptedRecord(HKorvnet camera, const char* path)
{
    const int result = path ? g_startResult : g_stopResult;
    return result == KORVNET_OK ? net::record(camera, path) : result;
}

uint32_t le32(const QByteArray& b, int at)
{
    uint32_t v = 0;
    std::memcpy(&v, b.constData() + at, 4);
    return v;
}

}  // namespace

TEST_F(NetCam, RecordingInsideTheLibraryHasItsResultsChecked)
{
    const QString folder = QString::fromLocal8Bit(qgetenv("QV_TEST_TMP")) + QStringLiteral("/rec");
    table.Korvnet_Record = &scriptedRecord;
    g_startResult = g_stopResult = KORVNET_OK;
    start("NetM");
    {
        SaveRules rules = window->saveRules();
        rules.video.path = folder;
        rules.video.type = 1;  // SER
        window->setSaveRules(rules);
    }
    KvNetworkCamera* cam = openAt(0);
    ASSERT_NE(cam, nullptr);
    QPushButton* record = pane->capturePanel->recordButton;

    // A recording that works: a SER file of the live size with the frames of the time it ran.
    QSignalSpy stopped(cam, &KvCamera::stopedRecVideo);
    record->click();
    ASSERT_TRUE(cam->isRecording());
    const uint32_t before = cam->frames();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cam->frames() >= before + 5; }, 10000));
    record->click();
    EXPECT_FALSE(cam->isRecording());
    ASSERT_EQ(stopped.count(), 1);
    EXPECT_EQ(stopped[0][0].toInt(), 0);
    const QString path = stopped[0][1].toString();
    EXPECT_TRUE(path.endsWith(QStringLiteral(".ser")));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray header = file.read(178);
    ASSERT_EQ(header.size(), 178);
    EXPECT_EQ(le32(header, 26), 1024u);
    EXPECT_EQ(le32(header, 30), 768u);
    EXPECT_GE(le32(header, 38), 3u);

    // A start, a stop and a running recording that fail are each reported once; the camera
    // streams on.
    BoxAnswerer boxes({0, 0, 0});
    g_startResult = KORVNET_E_IO;
    record->click();
    EXPECT_FALSE(cam->isRecording());
    g_startResult = KORVNET_OK;
    g_stopResult = KORVNET_E_IO;
    record->click();
    ASSERT_TRUE(cam->isRecording());
    record->click();
    EXPECT_FALSE(cam->isRecording());
    EXPECT_EQ(stopped.last()[0].toInt(), 1);
    // The library's recording fails while it runs (its stop then answers the failure too).
    record->click();
    ASSERT_TRUE(cam->isRecording());
    emit window->korvnetEvent(KORVNET_EVENT_ERROR, unsigned(KORVNET_E_IO));
    EXPECT_FALSE(cam->isRecording());
    g_stopResult = KORVNET_OK;
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.texts.size() == 3; }, 5000));
    for (const QString& text : boxes.texts)
        EXPECT_EQ(text, lookupText("ids_recordfail1"));
    EXPECT_EQ(pane->currentCamera(), cam);
    const uint32_t later = cam->frames();
    EXPECT_TRUE(QTest::qWaitFor([&] { return cam->frames() > later; }, 5000));
}

namespace {

// The library's records, with texts that fill their fields and a name that holds the
// separators of the settings store; a resolution count far past the list's room.
int overrunEnum(KorvnetDevice* records, int capacity)
{
    const int n = net::enumerate(records, capacity);
    if (n >= 2) {
        std::memset(records[0].name, 0, sizeof(records[0].name));
        std::strcpy(records[0].name, "Lab/Scope\\2 50%");
        std::memset(records[1].name, 'N', sizeof(records[1].name));
    }
    return n;
}
int overrunResolution(const KorvnetDevice* record, KorvnetResolution* out)
{
    net::getResolution(record, out);
    for (int i = 3; i < KORVNET_MAX_RESOLUTIONS; ++i)
        out->width[i] = out->height[i] = 16 + i;
    return 1000;
}

}  // namespace

TEST_F(NetCam, RecordsThatOverrunTheirFieldsAreBounded)
{
    table.Korvnet_Enum = &overrunEnum;
    table.Korvnet_get_Resolution = &overrunResolution;
    start("NetC,NetT");
    const QList<KVCamList> list = pane->cameraList->cameraList();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[1].name, QString(128, QLatin1Char('N')));

    KvNetworkCamera* cam = openAt(0);
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cam->previewResolutions().size(), KORVNET_MAX_RESOLUTIONS);
    EXPECT_EQ(cam->frameSize(), QSize(1280, 960));
    pane->colorPanel->setHue(-20);
    pane->onViewClosed(ViewVideo);
    // The name is one settings group, not a path of groups.
    QSettings store(QStringLiteral("Quendel"), QStringLiteral("Ocutrix"));
    const QStringList groups = store.childGroups();
    EXPECT_FALSE(groups.contains(QStringLiteral("Lab"))) << groups.join(',').toStdString();
    store.beginGroup(KvNetworkCamera::profileGroupOf(QStringLiteral("Lab/Scope\\2 50%")));
    EXPECT_EQ(store.value("Hue").toInt(), -20);
    EXPECT_TRUE(store.childGroups().isEmpty());
    EXPECT_NE(KvNetworkCamera::profileGroupOf(QStringLiteral("a/b")), KvNetworkCamera::profileGroupOf(QStringLiteral("a%2Fb")));
}
