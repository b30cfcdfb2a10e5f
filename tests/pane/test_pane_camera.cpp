// The control pane with the real camera libraries loaded by name from the program's folder and
// emulated cameras: the list (two cameras of one model, or none), opening by a click, frames in
// the live view, a capture in a new tab, a quick save, removal while streaming, and the profile
// written when the program closes, and a time-lapse series saved by the save rules.
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QCheckBox>
#include <QLabel>
#include <QSlider>
#include <QDirIterator>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <thread>

#include "app/camera/kvcamera.h"
#include "app/camera/kvctrlpanel.h"
#include "app/views/kvview.h"
#include "app/views/kvwidget.h"
#include "app/common/appglobals.h"
#include "app/shell/kvautocapturedlg.h"
#include "app/common/kvmessagebox.h"
#include "app/views/kvtabwidget.h"
#include "app/shell/mainwindow.h"
#include "app/common/sdktable.h"
#include "app/common/translation.h"
#include "pane_libraries.h"
#include "tests/app/window_test_support.h"
#include "tests/support/scene_marker.h"

namespace {

bool twoCameras() { return qgetenv("PANE_VARIANT") == "two"; }

class Camera : public ::testing::Test {
protected:
    void SetUp() override
    {
        setUpWindowTest(map);
        ASSERT_NE(paneLibraries(), nullptr);
        g_sdk = paneLibraries();
        window = new MainWindow;
        window->resize(1000, 800);
        pane = window->ctrlPanel();
    }
    void TearDown() override
    {
        delete window;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        g_sdk = nullptr;
        g_translationMap = nullptr;
    }
    KvLabel* line(int position)
    {
        for (KvLabel* l : pane->cameraList->findChildren<KvLabel*>())
            if (l->position == position && !l->isHidden())
                return l;
        return nullptr;
    }
    // The live view's picture, or a null image.
    QImage livePicture()
    {
        auto* live = qobject_cast<KvVideoView*>(window->videoView());
        return live && live->canvas() ? live->canvas()->image() : QImage();
    }
    TranslationMap map;
    MainWindow* window = nullptr;
    KvCtrlPanel* pane = nullptr;
};

}  // namespace

TEST_F(Camera, ListShowsTheConnectedCameras)
{
    const QList<KVCamList> list = pane->cameraList->cameraList();
    if (!twoCameras()) {
        ASSERT_EQ(list.size(), 1);
        EXPECT_EQ(list[0].kind, 0);
        EXPECT_EQ(list[0].name, lookupText("ids_nodevice"));
        QTest::mouseClick(line(0), Qt::LeftButton);
        EXPECT_EQ(pane->currentCamera(), nullptr);
        EXPECT_EQ(window->tabWidget()->count(), 0);
        return;
    }
    // The library's cameras, then every network camera, from the start.
    ASSERT_EQ(list.size(), 4);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(list[i].kind, 1);
        EXPECT_EQ(list[i].index, i);
        EXPECT_TRUE(list[i].name.endsWith(QStringLiteral(" #%1").arg(i + 1))) << list[i].name.toStdString();
    }
    EXPECT_EQ(list[0].name.chopped(3), list[1].name.chopped(3));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(list[2 + i].kind, 2);
        EXPECT_EQ(list[2 + i].index, i);
    }
    EXPECT_NE(list[2].name, list[3].name);

    // A device change lists the same cameras again.
    window->onDeviceChange();
    const QList<KVCamList> after = pane->cameraList->cameraList();
    ASSERT_EQ(after.size(), list.size());
    for (int i = 0; i < after.size(); ++i)
        EXPECT_EQ(after[i].name, list[i].name);
}

TEST_F(Camera, ClickOpensStreamsCapturesSavesAndSurvivesRemoval)
{
    if (!twoCameras())
        GTEST_SKIP() << "needs the emulated cameras";
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QString name = pane->cameraList->cameraList()[0].name;
    QTest::mouseClick(line(0), Qt::LeftButton);
    KvCamera* cam = pane->currentCamera();
    ASSERT_NE(cam, nullptr);
    ASSERT_EQ(window->tabWidget()->count(), 1);
    EXPECT_TRUE(window->tabWidget()->tabText(0).contains(name));
    EXPECT_TRUE(pane->capturePanel->snapButton->isEnabled());
    EXPECT_GT(pane->capturePanel->previewResolutionBox->count(), 0);
    const QSize frame = cam->frameSize();
    ASSERT_GT(frame.width(), 0);

    // Frames reach the live view: the picture leaves its grey fill and then moves.
    ASSERT_TRUE(QTest::qWaitFor([&] { return cam->frames() >= 3; }, 10000));
    const QImage first = livePicture();
    ASSERT_EQ(first.size(), frame);
    ASSERT_TRUE(QTest::qWaitFor([&] { return livePicture() != first; }, 10000));
    const QImage later = livePicture();
    bool grey = true;
    for (int y = 0; y < later.height() && grey; y += 7)
        for (int x = 0; x < later.width() && grey; x += 7)
            grey = later.pixel(x, y) == later.pixel(0, 0);
    EXPECT_FALSE(grey);
    // Upright: the camera's frame-number marker (black and white cells) reads at the top left,
    // the coloured bars reach the bottom.
    const int64_t number = scene_marker::read(later.width(), later.height(), [&](int x, int y, int* rgb) {
        const QRgb c = later.pixel(x, y);
        rgb[0] = qRed(c), rgb[1] = qGreen(c), rgb[2] = qBlue(c);
    });
    EXPECT_GE(number, 0) << "the marker is not at the top left: the live picture is upside down or mirrored";
    EXPECT_LT(number, 1 << 20);
    auto coloured = [&](int x, int y) {
        const QRgb c = later.pixel(x, y);
        return std::max({qRed(c), qGreen(c), qBlue(c)}) - std::min({qRed(c), qGreen(c), qBlue(c)}) > 60;
    };
    int bottomColoured = 0;
    for (int x = 0; x < std::min(256, later.width()); ++x)
        bottomColoured += coloured(x, later.height() - 3);
    EXPECT_GT(bottomColoured, 150);

    // A capture opens the still in a new image tab (not made current).
    QTest::mouseClick(pane->capturePanel->snapButton, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->tabWidget()->count() == 2; }, 10000));
    auto* still = qobject_cast<KvView*>(window->tabWidget()->widget(1));
    ASSERT_NE(still, nullptr);
    EXPECT_EQ(still->viewType(), ViewImage);
    EXPECT_EQ(still->imageSize(), frame);
    EXPECT_EQ(window->tabWidget()->currentIndex(), 0);

    // The histogram panel, once expanded, draws the live picture's histogram.
    KvHistWidget* hist = pane->histPanel->histWidget;
    if (pane->histPanel->isCollapsed())
        pane->histPanel->hideGroupBox();
    auto filled = [hist] {
        for (int set = 0; set < 3; ++set)
            for (int i = 0; i < 256; ++i)
                if (hist->bin(set, i) == 1.0f)
                    return true;
        return false;
    };
    EXPECT_TRUE(QTest::qWaitFor(filled, 10000));

    // A quick save writes a jpg into the image folder of the save rules.
    const QString folder = QString::fromLocal8Bit(qgetenv("QV_TEST_TMP")) + QStringLiteral("/shots");
    {
        SaveRules rules = window->saveRules();
        rules.image.path = folder;
        rules.image.type = 0;
        window->setSaveRules(rules);
    }
    pane->onQuickSaveImage();
    QString saved;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QDirIterator it(folder, {QStringLiteral("*.jpg")}, QDir::Files, QDirIterator::Subdirectories);
            if (it.hasNext())
                saved = it.next();
            return !saved.isEmpty() && QImage(saved).size() == frame;
        },
        10000));

    // The library reports the camera gone (from its own thread): the camera is closed with the
    // removal message, the controller deleted once its slot has returned.
    QPointer<KvCamera> watch(cam);
    BoxAnswerer boxes({0});
    std::thread t([cam] { emit cam->eventOccurred(0x81, 0); });
    t.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->currentCamera() == nullptr; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.texts.empty(); }, 5000));
    EXPECT_EQ(boxes.texts[0], lookupText("ids_surpriseremoval"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.isNull(); }, 5000));
    EXPECT_FALSE(pane->capturePanel->snapButton->isEnabled());
    QSettings store(QStringLiteral("Quendel"), QStringLiteral("Ocutrix"));
    store.beginGroup(name);
    EXPECT_TRUE(store.contains("ExposureTime"));

    // The camera's live tab is still there: a new click streams into it again, no new tab.
    QTest::mouseClick(line(0), Qt::LeftButton);
    cam = pane->currentCamera();
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(window->tabWidget()->count(), 2);
    const QImage before = livePicture();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cam->frames() >= 2 && livePicture() != before; }, 10000));
}

TEST_F(Camera, NetworkCameraShowsItsPictureAndSnapOpensAStill)
{
    if (!twoCameras())
        GTEST_SKIP() << "needs the emulated cameras";
    const QList<KVCamList> list = pane->cameraList->cameraList();
    ASSERT_EQ(list.size(), 4);
    ASSERT_EQ(list[3].kind, 2);
    QTest::mouseClick(line(3), Qt::LeftButton);
    KvCamera* cam = pane->currentCamera();
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cam->cameraType(), 2);
    EXPECT_TRUE(window->tabWidget()->tabText(0).contains(list[3].name));
    ASSERT_TRUE(QTest::qWaitFor([&] { return cam->frames() >= 2 && livePicture().size() == cam->frameSize(); }, 10000));
    EXPECT_GE(scene_marker::read(livePicture().width(), livePicture().height(),
                                 [&](int x, int y, int* rgb) {
                                     const QRgb c = livePicture().pixel(x, y);
                                     rgb[0] = qRed(c), rgb[1] = qGreen(c), rgb[2] = qBlue(c);
                                 }),
              0);
    QTest::mouseClick(pane->capturePanel->snapButton, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->tabWidget()->count() == 2; }, 10000));
    auto* still = qobject_cast<KvView*>(window->tabWidget()->widget(1));
    ASSERT_NE(still, nullptr);
    EXPECT_EQ(still->imageSize(), cam->frameSize());
}

TEST_F(Camera, ClosingTheProgramClosesTheCameraAndWritesItsProfile)
{
    if (!twoCameras())
        GTEST_SKIP() << "needs the emulated cameras";
    const QString name = pane->cameraList->cameraList()[1].name;
    QTest::mouseClick(line(1), Qt::LeftButton);
    ASSERT_NE(pane->currentCamera(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->currentCamera()->frames() >= 1; }, 10000));
    pane->capturePanel->hideGroupBox();
    EXPECT_TRUE(window->close());
    EXPECT_EQ(pane->currentCamera(), nullptr);
    EXPECT_EQ(window->tabWidget()->count(), 0);
    QSettings store(QStringLiteral("Quendel"), QStringLiteral("Ocutrix"));
    EXPECT_EQ(store.value("PanelStatus/PanelCapture").toInt(), 1);
    store.beginGroup(name);
    EXPECT_TRUE(store.contains("PreviewResolution"));
}

TEST_F(Camera, PanelValuesReachTheCameraAndComeBackWithItsProfile)
{
    if (!twoCameras())
        GTEST_SKIP() << "needs the emulated cameras";
    const QString name = pane->cameraList->cameraList()[0].name;
    QTest::mouseClick(line(0), Qt::LeftButton);
    ASSERT_NE(pane->currentCamera(), nullptr);
    // The panels of this colour camera are in the column, the camera-less ones are not.
    for (KvPanel* p : std::initializer_list<KvPanel*>{pane->expPanel, pane->wbPanel, pane->colorPanel,
                                                      pane->histPanel, pane->dfcPanel})
        EXPECT_TRUE(pane->laidOutPanels.contains(p) && !p->isHidden()) << p->title.toStdString();

    KvExpPanel* e = pane->expPanel;
    if (e->isAutoExposure())
        e->autoBox->click();
    ASSERT_FALSE(e->isAutoExposure());
    EXPECT_TRUE(e->timeSlider->isEnabled());
    e->timeSlider->setSliderDown(true);
    e->timeSlider->setValue(e->timeSlider->minimum() + (e->timeSlider->maximum() - e->timeSlider->minimum()) / 3);
    e->timeSlider->setSliderDown(false);
    const int64_t time = pane->currentCamera()->current()[ParamExpTime].value;
    EXPECT_EQ(e->timeButton->text(), KvExpPanel::expTimeText(qulonglong(time)));
    pane->colorPanel->setHue(37);
    pane->colorPanel->setGamma(140);
    pane->wbPanel->setTemp(5200);
    EXPECT_EQ(pane->colorPanel->values[KvColorPanel::Hue]->text(), QStringLiteral("37"));

    // Closing reads the values back from the camera into its profile.
    pane->onViewClosed(ViewVideo);
    ASSERT_EQ(pane->currentCamera(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QSettings store(QStringLiteral("Quendel"), QStringLiteral("Ocutrix"));
    store.beginGroup(name);
    EXPECT_EQ(store.value("Hue").toInt(), 37);
    EXPECT_EQ(store.value("Gamma").toInt(), 140);
    EXPECT_EQ(store.value("AutoExposureEnable").toInt(), 0);
    EXPECT_EQ(store.value("ExposureTime").toLongLong(), time);
    store.endGroup();

    // Another camera first, then the first again: every panel shows the first camera's values.
    QTest::mouseClick(line(1), Qt::LeftButton);
    ASSERT_NE(pane->currentCamera(), nullptr);
    pane->onViewClosed(ViewVideo);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTest::mouseClick(line(0), Qt::LeftButton);
    ASSERT_NE(pane->currentCamera(), nullptr);
    EXPECT_EQ(pane->colorPanel->sliders[KvColorPanel::Hue]->value(), 37);
    EXPECT_EQ(pane->colorPanel->sliders[KvColorPanel::Gamma]->value(), 140);
    EXPECT_EQ(pane->wbPanel->tempValue(), 5200);
    EXPECT_FALSE(pane->expPanel->isAutoExposure());
    EXPECT_EQ(pane->expPanel->timeButton->text(), KvExpPanel::expTimeText(qulonglong(time)));
}

TEST_F(Camera, WindowDestroyedWithACameraOpenReleasesTheDevice)
{
    if (!twoCameras())
        GTEST_SKIP() << "needs the emulated cameras";
    QTest::mouseClick(line(0), Qt::LeftButton);
    ASSERT_NE(pane->currentCamera(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->currentCamera()->frames() >= 1; }, 10000));
    delete window;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The same camera opens again in a new window: the first handle was closed.
    window = new MainWindow;
    pane = window->ctrlPanel();
    QTest::mouseClick(line(0), Qt::LeftButton);
    ASSERT_NE(pane->currentCamera(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return pane->currentCamera()->frames() >= 1; }, 10000));
}


TEST_F(Camera, TimeLapseSavesItsFramesByTheRulesAndReportsAnUnwritableFolderOnce)
{
    const QString base = QString::fromLocal8Bit(qgetenv("QV_TEST_TMP")) + QStringLiteral("/lapse");
    KvAutoCaptureDlg* dlg = window->autoCaptureDlg();
    // The dialog's defaults, and the values its switches give.
    EXPECT_EQ(dlg->intervalSeconds(), 5.0);
    EXPECT_EQ(dlg->frameCount(), 10);
    dlg->everyFrameRadio->setChecked(true);
    dlg->limitCheck->setChecked(false);
    EXPECT_EQ(dlg->intervalSeconds(), 0.0);
    EXPECT_EQ(dlg->frameCount(), 0);
    dlg->timedRadio->setChecked(true);
    dlg->limitCheck->setChecked(true);
    dlg->intervalBox->setValue(1);
    dlg->countBox->setValue(3);
    {
        SaveRules rules = window->saveRules();
        rules.image.path = base;
        rules.image.prefix = QStringLiteral("T");
        rules.image.rule = 4;
        rules.image.type = 1;
        window->setSaveRules(rules);
    }

    if (!twoCameras()) {
        // Without a camera the rules are taken, but nothing runs.
        answeringDialogs([&] { window->onAutoCap(); });
        EXPECT_FALSE(window->timeLapseShownRunning());
        return;
    }
    QTest::mouseClick(line(0), Qt::LeftButton);
    KvCamera* cam = pane->currentCamera();
    ASSERT_NE(cam, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cam->frames() >= 1; }, 10000));

    // Three frames a second apart, named by the rule, then the action shows its start face.
    int boxes = answeringDialogs([&] {
        window->onAutoCap();
        EXPECT_TRUE(window->timeLapseShownRunning());
        EXPECT_TRUE(cam->autoCaptureActive());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !cam->autoCaptureActive(); }, 10000));
    });
    EXPECT_EQ(boxes, 0);
    EXPECT_FALSE(window->timeLapseShownRunning());
    QStringList files = QDir(base).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(files, QStringList({"T0001.png", "T0002.png", "T0003.png"}));
    EXPECT_EQ(QImage(base + QStringLiteral("/T0001.png")).size(), cam->frameSize());

    // A folder that takes no file: each frame fails in the status bar, the message comes once,
    // and a second series numbers from 0001 again (of every frame, three in a row: the failures
    // follow each other as closely as the camera allows).
    {
        SaveRules rules = window->timeLapseRules();
        rules.image.path = QStringLiteral("/proc");  // the time-lapse's own rules
        window->setTimeLapseRules(rules);
    }
    dlg->everyFrameRadio->setChecked(true);
    boxes = answeringDialogs([&] {
        window->onAutoCap();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !cam->autoCaptureActive(); }, 10000));
        QTest::qWait(100);
    });
    EXPECT_EQ(boxes, 1);
    EXPECT_TRUE(window->statusBar()->currentMessage().contains(QStringLiteral("/proc/T0003.png")))
        << window->statusBar()->currentMessage().toStdString();
}
