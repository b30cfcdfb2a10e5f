// The direct-UVC cameras in the application, with the camera libraries loaded by name and the
// emulated UVC cameras of QV_VIRTUAL_UVC: listed beside the library's cameras, opened by a click,
// live pictures whose brightness follows the exposure panel and whose colour follows the
// white-balance panel, a still, the controller's power-line and one-push white balance, and
// cameras plugged and pulled while the program runs.
#include <QCheckBox>
#include <cerrno>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include "app/camera/kvctrlpanel.h"
#include "app/camera/kvexppanel.h"
#include "app/camera/kvuvccamera.h"
#include "app/camera/kvwbpanel.h"
#include "app/common/appglobals.h"
#include "app/views/kvtabwidget.h"
#include "app/shell/mainwindow.h"
#include "app/common/sdktable.h"
#include "app/common/translation.h"
#include "app/uvc/kvgavra.h"
#include "app/uvc/kvgavracamera.h"
#include "app/views/kvview.h"
#include "app/views/kvwidget.h"
#include "virtual/uvc/virtual_uvc.h"
#include "../app/qt_test_support.h"
#include "tests/app/window_test_support.h"
#include "tests/pane/pane_libraries.h"

namespace {

class UvcPane : public ::testing::Test {
protected:
    void SetUp() override
    {
        setUpWindowTest(map);
        ASSERT_NE(paneLibraries(), nullptr);
        g_sdk = paneLibraries();
        ASSERT_NE(qv::vuvc::virtualUvcBus(), nullptr);
        qv::vuvc::virtualUvcBus()->setFrameInterval(10);
        // Notices of cameras an earlier test plugged or pulled are delivered before the window.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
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
    QImage livePicture()
    {
        auto* live = qobject_cast<KvVideoView*>(window->videoView());
        return live && live->canvas() ? live->canvas()->image() : QImage();
    }
    // Mean red, green and blue of the grey card in the middle of the live picture.
    std::array<double, 3> cardColour()
    {
        const QImage p = livePicture();
        std::array<double, 3> sum{};
        int n = 0;
        for (int y = p.height() * 3 / 8; y < p.height() * 5 / 8; y += 4)
            for (int x = p.width() * 3 / 8; x < p.width() * 5 / 8; x += 4, ++n) {
                const QRgb c = p.pixel(x, y);
                sum[0] += qRed(c), sum[1] += qGreen(c), sum[2] += qBlue(c);
            }
        for (double& s : sum)
            s /= std::max(n, 1);
        return sum;
    }
    // Waits for frames made after now to reach the view.
    void freshFrames(KvCamera* cam)
    {
        const uint32_t f = cam->frames();
        ASSERT_TRUE(QTest::qWaitFor([&] { return cam->frames() >= f + 4; }, 10000));
    }
    int indexOf(const QString& name)
    {
        const QList<KVCamList> list = pane->cameraList->cameraList();
        for (int i = 0; i < list.size(); ++i)
            if (list[i].name == name && list[i].kind == 3)
                return i;
        return -1;
    }
    TranslationMap map;
    MainWindow* window = nullptr;
    KvCtrlPanel* pane = nullptr;
};

}  // namespace

TEST_F(UvcPane, ModelCameraOpensStreamsAndAnswersItsPanels)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const int a = indexOf(QStringLiteral("Virtual GavraA"));
    ASSERT_GE(a, 0);
    EXPECT_GE(indexOf(QStringLiteral("Virtual UVC Camera")), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return line(a) != nullptr; }, 5000));
    QTest::mouseClick(line(a), Qt::LeftButton);
    auto* cam = qobject_cast<KvUvcCamera*>(pane->currentCamera());
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cam->cameraType(), 3);
    EXPECT_TRUE(cam->hasAERect());
    ASSERT_EQ(window->tabWidget()->count(), 1);
    EXPECT_TRUE(window->tabWidget()->tabText(0).contains(QStringLiteral("Virtual GavraA")));
    freshFrames(cam);
    ASSERT_EQ(livePicture().size(), QSize(640, 480));

    // Exposure panel: manual exposure, a longer time brightens the picture.
    KvExpPanel* exp = pane->expPanel;
    ASSERT_NE(exp, nullptr);
    exp->autoBox->setChecked(false);
    EXPECT_EQ(cam->current()[ParamAutoExposure].value, 0);
    auto drag = [&](int fraction) {
        QSlider* s = exp->timeSlider;
        s->setSliderDown(true);
        s->setValue(s->minimum() + (s->maximum() - s->minimum()) / fraction);
        s->setSliderDown(false);
    };
    drag(8);
    freshFrames(cam);
    const auto dim = cardColour();
    drag(4);
    EXPECT_GT(cam->current()[ParamExpTime].value, 10000);
    freshFrames(cam);
    const auto bright = cardColour();
    EXPECT_GT(bright[1], dim[1] + 20) << dim[1] << " -> " << bright[1];

    // White-balance panel: more red gain, a redder card.
    KvWBPanel* wb = pane->wbPanel;
    ASSERT_NE(wb, nullptr);
    ASSERT_NE(wb->redSlider, nullptr);
    const auto before = cardColour();
    wb->redSlider->setValue(60);
    freshFrames(cam);
    const auto redder = cardColour();
    EXPECT_LT(redder[0] - redder[2], before[0] - before[2] - 20);
    wb->redSlider->setValue(250);
    freshFrames(cam);
    EXPECT_GT(cardColour()[0] - cardColour()[2], redder[0] - redder[2] + 40);

    // One-push balance reports the gains the camera holds afterwards.
    QSignalSpy reds(cam, &KvCamera::whiteBalanceRedChanged);
    QSignalSpy blues(cam, &KvCamera::whiteBalanceBlueChanged);
    cam->onWBClicked(false);
    const std::vector<int> gains = qv::vuvc::virtualUvcBus()->wbGains("/virtual/video0");
    ASSERT_EQ(gains.size(), 3u);
    ASSERT_FALSE(reds.isEmpty());
    EXPECT_EQ(reds[0][0].toInt(), gains[0]);
    ASSERT_FALSE(blues.isEmpty());
    EXPECT_EQ(blues[0][0].toInt(), gains[2]);
    EXPECT_EQ(cam->current()[ParamWBRed].value, gains[0]);

    // A still opens in a tab of its own.
    QTest::mouseClick(pane->capturePanel->snapButton, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->tabWidget()->count() == 2; }, 10000));

    // A camera plugged in joins the list; pulling the open one closes it.
    const int listed = pane->cameraList->cameraList().size();
    const std::string extra = qv::vuvc::virtualUvcBus()->plug("GavraJ");
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->cameraList->cameraList().size() == listed + 1; }, 5000));
    EXPECT_GE(indexOf(QStringLiteral("Virtual GavraJ")), 0);
    BoxAnswerer boxes({0});
    ASSERT_TRUE(qv::vuvc::virtualUvcBus()->unplug("/virtual/video0"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->currentCamera() == nullptr; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.texts.empty(); }, 5000));
    // Told by the list's change or by the driver's stream, whichever came first; the driver's
    // reason follows when it knew it by then.
    const QString removed = lookupText("ids_surpriseremoval");
    ASSERT_TRUE(boxes.texts[0].startsWith(removed)) << boxes.texts[0].toStdString();
    const QString more = boxes.texts[0].mid(removed.size());
    EXPECT_TRUE(more.isEmpty() || more == QStringLiteral("\nThe camera was disconnected (/virtual/video0).")) << more.toStdString();
    EXPECT_EQ(indexOf(QStringLiteral("Virtual GavraA")), -1);
    qv::vuvc::virtualUvcBus()->unplug(extra);
}

TEST_F(UvcPane, PlainCameraPowerLineExposureScaleAndProfile)
{
    auto* cam = new KvUvcCamera(QStringLiteral("/virtual/video1#vid_0c45&pid_6366"), QStringLiteral("Virtual/UVC"));
    QList<int> applied;
    QObject::connect(cam, &KvCamera::exposureTimeApplied, cam, [&](int us) { applied.append(us); });
    ASSERT_EQ(cam->open(), 0);
    KvGavra* d = cam->driver();
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->hasModel);
    EXPECT_FALSE(cam->hasAERect());
    // The driver says 50 Hz (its code 0); the panel's code for 50 Hz is 1.
    EXPECT_EQ(d->powerLineFrequency(), 0);
    EXPECT_EQ(cam->current()[ParamPowerFrequency].value, 1);
    cam->onLightFrequencyClicked(0, true);  // the panel's 60 Hz
    EXPECT_EQ(d->powerLineFrequency(), 1);
    EXPECT_EQ(cam->current()[ParamPowerFrequency].value, 0);
    EXPECT_TRUE(applied.contains(d->exposureTime()));

    // Whole powers of two of a second: 100 us to 500 ms.
    int lo = 0, hi = 0;
    cam->setExpTimeRange(100, 500000, &lo, &hi);
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 13);
    EXPECT_EQ(cam->sliderToExpTime(1), 122);
    EXPECT_EQ(cam->expTimeToSlider(10000), 8);

    // A frame of another size (the old one after a resolution change) is dropped.
    std::vector<uint8_t> odd(rgb24FrameBytes(32, 16));
    const uint32_t shown = cam->frames();
    cam->onImageCome(odd.data(), 32, 16);
    QCoreApplication::processEvents();
    EXPECT_LE(cam->frames(), shown + 1);

    // A stored profile that points past this camera's list does not reach the driver.
    QSettings s(QStringLiteral("Quendel"), QStringLiteral("Ocutrix"));
    cam->close();
    s.sync();
    EXPECT_TRUE(s.childGroups().contains(QStringLiteral("Virtual_UVC"))) << "a name never opens a subgroup";
    EXPECT_FALSE(s.childGroups().contains(QStringLiteral("Virtual")));
    s.setValue(QStringLiteral("Virtual_UVC/PreviewResolution"), 7);
    s.sync();
    ASSERT_EQ(cam->open(), 0);
    EXPECT_EQ(cam->frameSize(), QSize(640, 480));
    cam->onCurPreviewResIndexChanged(9);
    EXPECT_EQ(cam->frameSize(), QSize(640, 480));
    cam->onCurPreviewResIndexChanged(1);
    EXPECT_EQ(cam->frameSize(), QSize(320, 240));
    ASSERT_TRUE(QTest::qWaitFor([&] { return cam->frames() >= 3; }, 10000));
    // Closing with a frame still queued for the GUI thread: the queued call finds nothing.
    cam->close();
    QCoreApplication::processEvents();
    EXPECT_EQ(cam->frameData(), nullptr);
    delete cam;
}

TEST_F(UvcPane, SoftwareMirrorTurnsTheFrameAndWindowsMirrorInclusively)
{
    qv::vuvc::VirtualUvcBus* bus = qv::vuvc::virtualUvcBus();
    bus->setFrameInterval(60000);  // the camera's own frames stop after the first ones
    auto* cam = new KvUvcCamera(QStringLiteral("/virtual/video1#vid_0c45&pid_6366"), QStringLiteral("Plain"));
    ASSERT_EQ(cam->open(), 0);
    ASSERT_EQ(cam->frameSize(), QSize(640, 480));
    QTest::qWait(100);
    cam->onHFlipClicked(true);
    // A bottom-up BGR frame whose blue byte holds x, green byte the memory row, red byte 7.
    const int w = 640, h = 480, stride = w * 3;
    std::vector<uint8_t> frame(size_t(stride) * h);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = frame.data() + r * stride + x * 3;
            p[0] = uint8_t(x), p[1] = uint8_t(r), p[2] = 7;
        }
    QImage shown;
    QObject::connect(cam, &KvCamera::frameReady, cam, [&](const uchar* data, int fw, int fh) {
        if (data[2] == 7 || data[0] == 7)
            shown = QImage(data, fw, fh, fw * 3, QImage::Format_RGB888).copy();
    });
    cam->onImageCome(frame.data(), w, h);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isNull(); }, 2000));
    // Upright, red-green-blue, mirrored: picture (x, y) is memory row h - 1 - y, column w - 1 - x.
    for (auto [x, y] : {std::pair{0, 0}, std::pair{100, 7}, std::pair{639, 479}}) {
        const QRgb c = shown.pixel(x, y);
        EXPECT_EQ(qRed(c), 7);
        EXPECT_EQ(qGreen(c), (h - 1 - y) & 0xFF) << x << "," << y;
        EXPECT_EQ(qBlue(c), (w - 1 - x) & 0xFF) << x << "," << y;
    }
    delete cam;

    // The auto-exposure window of a mirrored picture reaches the camera mirrored on inclusive
    // corners: columns 0 to 99 are the sensor's 540 to 639.
    const std::string node = bus->plug("GavraC");
    auto* model = new KvUvcCamera(QString::fromStdString(node) + QStringLiteral("#vid_aa47&pid_210a"), QStringLiteral("C"));
    ASSERT_EQ(model->open(), 0);
    ASSERT_NE(model->driver()->model(), nullptr);
    model->onHFlipClicked(true);
    model->onAuxRectChanged(QRect(QPoint(0, 10), QPoint(99, 49)), AuxRectAE);
    const int16_t* win = model->driver()->model()->window();
    EXPECT_EQ(std::vector<int>({win[0], win[1], win[2], win[3]}), std::vector<int>({540, 10, 639, 49}));
    QRect ae, wb;
    model->auxRects(&ae, &wb);
    EXPECT_EQ(ae, QRect(QPoint(0, 10), QPoint(99, 49)));
    delete model;
    bus->unplug(node);
    bus->setFrameInterval(10);
}

TEST_F(UvcPane, PlainCameraOpensFromTheListAndItsTemperatureTintsThePicture)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const int u = indexOf(QStringLiteral("Virtual UVC Camera"));
    ASSERT_GE(u, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return line(u) != nullptr; }, 5000));
    QTest::mouseClick(line(u), Qt::LeftButton);
    auto* cam = qobject_cast<KvUvcCamera*>(pane->currentCamera());
    ASSERT_NE(cam, nullptr);
    EXPECT_FALSE(cam->hasAERect());
    freshFrames(cam);
    ASSERT_EQ(livePicture().size(), QSize(640, 480));
    auto* wb = qobject_cast<KvAWBPanel*>(pane->wbPanel);
    ASSERT_NE(wb, nullptr);
    wb->autoBox->setChecked(false);
    EXPECT_EQ(cam->current()[ParamAutoWB].value, 0);
    // Balanced for bluer light than the scene's, the picture turns warm; for redder light, cold.
    wb->tempSlider->setValue(6500);
    EXPECT_EQ(cam->current()[ParamWBTemp].value, 6500);
    freshFrames(cam);
    const auto warm = cardColour();
    wb->tempSlider->setValue(2800);
    freshFrames(cam);
    const auto cold = cardColour();
    EXPECT_GT(warm[0] - warm[2], cold[0] - cold[2] + 40) << warm[0] << "," << warm[2] << " / " << cold[0] << "," << cold[2];
    pane->closeCamera();
    EXPECT_EQ(pane->currentCamera(), nullptr);
}

TEST_F(UvcPane, VendorCamerasPanelsReachTheirRegisterChannels)
{
    qv::vuvc::VirtualUvcBus* bus = qv::vuvc::virtualUvcBus();
    struct Case {
        const char* entry;
        const char* path;
        const char* name;
    };
    for (const Case& c : {Case{"0547:abcd", "#vid_0547&pid_abcd", "VANTA7A"}, Case{"0547:ab01", "#vid_0547&pid_ab01", "Vendor AB01"}}) {
        SCOPED_TRACE(c.entry);
        const std::string node = bus->plug(c.entry);
        auto* cam = new KvUvcCamera(QString::fromStdString(node) + QLatin1String(c.path), QLatin1String(c.name));
        ASSERT_EQ(cam->open(), 0);
        const int kind = cam->cameraType();
        for (int item : {ParamExpTime, ParamExpGain, ParamAutoExpTarget, ParamSaturation, ParamSharpness, ParamDenoise,
                         ParamWBRed, ParamWBBlue})
            EXPECT_TRUE(cam->current()[item].enabled) << item;
        EXPECT_EQ(cam->current()[ParamWBGreen].enabled, kind == 6);
        // The camera flips in its registers: the controller leaves the picture alone.
        EXPECT_TRUE(cam->driver()->isFlipped(1));
        cam->onSatValueChanged(77);
        if (kind == 5)
            EXPECT_EQ(bus->controlValue(node, V4L2_CID_SATURATION), 77);
        else
            EXPECT_EQ(bus->vendorChannel(node, 23), 77);
        cam->onVFlipClicked(true);
        EXPECT_EQ(bus->vendorChannel(node, 3), 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return cam->frames() >= 2; }, 10000));
        delete cam;
        bus->unplug(node);
    }
}

TEST_F(UvcPane, ANodeThatCannotBeOpenedAndAStreamThatFailsAreToldWithTheirReason)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    qv::vuvc::VirtualUvcBus* bus = qv::vuvc::virtualUvcBus();
    const std::string node = bus->plug("0c45:6367");
    const QString name = QStringLiteral("Virtual UVC 0c45:6367");
    ASSERT_TRUE(QTest::qWaitFor([&] { return indexOf(name) >= 0 && line(indexOf(name)); }, 5000));
    BoxAnswerer boxes({MsgOk, MsgOk});
    bus->setAccessDenied(node, true);
    QTest::mouseClick(line(indexOf(name)), Qt::LeftButton);
    EXPECT_EQ(pane->currentCamera(), nullptr);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_TRUE(boxes.texts[0].contains(QStringLiteral("No permission")) &&
                boxes.texts[0].contains(QStringLiteral("\"video\" group")))
        << boxes.texts[0].toStdString();

    bus->setAccessDenied(node, false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTest::mouseClick(line(indexOf(name)), Qt::LeftButton);
    auto* cam = qobject_cast<KvUvcCamera*>(pane->currentCamera());
    ASSERT_NE(cam, nullptr);
    freshFrames(cam);
    // The node fails while the camera stays plugged: no list change tells of it, the driver does.
    bus->failStream(node, EIO);
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.texts.size() == 2; }, 10000));
    EXPECT_EQ(pane->currentCamera(), nullptr);
    EXPECT_TRUE(boxes.texts[1].contains(QStringLiteral("Input/output error"))) << boxes.texts[1].toStdString();
    bus->unplug(node);
}

TEST_F(UvcPane, AutoExposureBringsAnOverExposedPictureBackAndDefaultsTurnItOn)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    qv::vuvc::VirtualUvcBus* bus = qv::vuvc::virtualUvcBus();
    // An earlier test pulls the listed GavraA: this one brings its own.
    const std::string extra = bus->plug("GavraA");
    for (const char* name : {"Virtual GavraA", "Virtual UVC Camera"}) {
        SCOPED_TRACE(name);
        const QString entry = QString::fromLatin1(name);
        ASSERT_TRUE(QTest::qWaitFor([&] { return indexOf(entry) >= 0 && line(indexOf(entry)); }, 5000));
        QTest::mouseClick(line(indexOf(entry)), Qt::LeftButton);
        auto* cam = qobject_cast<KvUvcCamera*>(pane->currentCamera());
        ASSERT_NE(cam, nullptr);
        freshFrames(cam);
        KvExpPanel* exp = pane->expPanel;
        ASSERT_NE(exp, nullptr);
        // The card of the 10 ms picture stands at about 100; the longest exposure burns it out.
        auto overExpose = [&] {
            exp->autoBox->setChecked(false);
            QSlider* s = exp->timeSlider;
            s->setSliderDown(true);
            s->setValue(s->maximum());
            s->setSliderDown(false);
            return QTest::qWaitFor([&] { return cardColour()[1] > 240; }, 10000);
        };
        // The camera meters the mean of the three colours (the white balance moves them apart).
        auto level = [&] {
            const auto c = cardColour();
            return (c[0] + c[1] + c[2]) / 3;
        };
        auto backToMidGrey = [&] {
            return QTest::qWaitFor([&] {
                const double l = level();
                return l > 70 && l < 135;
            }, 10000);
        };
        // The exposure the camera chose reaches the exposure item, near the 10 ms picture's.
        auto exposureNearTenMs = [&] {
            return QTest::qWaitFor([&] {
                const int64_t t = cam->current()[ParamExpTime].value;
                return t >= 5000 && t <= 20000;
            }, 10000);
        };

        ASSERT_TRUE(overExpose()) << cardColour()[1];
        exp->autoBox->setChecked(true);
        EXPECT_EQ(cam->current()[ParamAutoExposure].value, 1);
        EXPECT_TRUE(backToMidGrey()) << level();
        EXPECT_TRUE(exposureNearTenMs()) << cam->current()[ParamExpTime].value;

        ASSERT_TRUE(overExpose()) << cardColour()[1];
        EXPECT_GT(cam->current()[ParamExpTime].value, 100000);
        QTest::mouseClick(exp->defaultButton, Qt::LeftButton);
        EXPECT_TRUE(exp->autoBox->isChecked());
        EXPECT_EQ(cam->current()[ParamAutoExposure].value, 1);
        EXPECT_TRUE(backToMidGrey()) << level();
        EXPECT_TRUE(exposureNearTenMs()) << cam->current()[ParamExpTime].value;
        // Closing the live tab closes the camera; the next one gets a live tab of its own.
        window->tabWidget()->closeWidgetAt(window->tabWidget()->indexOf(window->videoView()));
        ASSERT_EQ(pane->currentCamera(), nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    bus->unplug(extra);
}
