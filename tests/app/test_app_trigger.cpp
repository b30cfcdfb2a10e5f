// The trigger options dialog (its IO-line rules, the record it hands back, its pages) and the main
// window's part in triggered and timed series: the dialog's values taken on OK only, triggered
// images shown, opened or saved by the rules, and the edition's timed capture, which locks the
// time-lapse action while it runs and runs by its own panel's values.
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <functional>
#include <vector>

#include "app/camera/kvcamera.h"
#include "app/camera/kvctrlpanel.h"
#include "app/camera/kvoempanel.h"
#include "app/common/appglobals.h"
#include "app/common/kvmessagebox.h"
#include "app/shell/kvtabwidget.h"
#include "app/shell/kvtriggeroptiondlg.h"
#include "app/shell/mainwindow.h"
#include "app/shell/saverules.h"
#include "app/common/sdktable.h"
#include "app/common/translation.h"
#include "app/views/kvview.h"
#include "window_test_support.h"

namespace {

class TriggerOptions : public ::testing::Test {
protected:
    void SetUp() override
    {
        setUpWindowTest(map);
        g_sdk = nullptr;
        loadTranslationsFrom(map, QStringLiteral(QV_BUILD_DIR "/i18n"), QStringLiteral("en"));
    }
    void TearDown() override { g_translationMap = nullptr; }
    TranslationMap map;
};

// The trigger options are answered with OK (their values taken) or Cancel.
void okOptions(QDialog* dlg)
{
    if (auto* options = qobject_cast<KvTriggerOptionDlg*>(dlg))
        options->onAccept();
}
void cancelOptions(QDialog* dlg) { dlg->reject(); }

QImage picture(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB888);
    img.fill(QColor(40, 120, 200));
    return img;
}

}  // namespace

TEST_F(TriggerOptions, LineRulesMoveTheDebouncerAndOkWritesTheRecord)
{
    KvTriggerOptionDlg dlg;
    IoCtrlSettings in;
    in.debouncerIso = 300;
    in.debouncerG0 = 700;
    in.triggerDelay = 20000000;  // above the box's range
    in.counterValue = 0;         // below it
    dlg.setIoSettings(in);
    EXPECT_EQ(dlg.debouncerBox->value(), 300);
    EXPECT_EQ(dlg.triggerDelayBox->value(), 15000000);
    EXPECT_EQ(dlg.counterValueBox->value(), 1);
    EXPECT_EQ(dlg.formatLabel->text(), lookupText("ids_ioctrloc"));
    EXPECT_FALSE(dlg.gpioModeBox->isEnabled());
    EXPECT_FALSE(dlg.outputModeBox->isEnabled());

    // GPIO 0: its own debouncer value, TTL, the direction can be chosen.
    dlg.lineBox->setCurrentIndex(2);
    EXPECT_TRUE(dlg.gpioModeBox->isEnabled());
    EXPECT_EQ(dlg.formatLabel->text(), QStringLiteral("TTL"));
    EXPECT_EQ(dlg.debouncerBox->value(), 700);
    EXPECT_EQ(dlg.outputInverterBox->currentIndex(), 1);
    dlg.debouncerBox->setValue(900);
    dlg.onAccept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.ioSettings.line, 2);
    EXPECT_EQ(dlg.ioSettings.debouncerG0, 900);
    EXPECT_EQ(dlg.ioSettings.debouncerIso, 300);
    EXPECT_EQ(dlg.ioSettings.counterValue, 1);
    EXPECT_EQ(dlg.ioSettings.triggerDelay, 15000000);

    // Reopened: the numbers come from the record, the debouncer that of the line still chosen,
    // so OK keeps each line's value.
    dlg.setIoSettings(dlg.ioSettings);
    EXPECT_EQ(dlg.lineBox->currentIndex(), 2);
    EXPECT_EQ(dlg.debouncerBox->value(), 900);
    dlg.onAccept();
    EXPECT_EQ(dlg.ioSettings.debouncerG0, 900);
    EXPECT_EQ(dlg.ioSettings.debouncerIso, 300);

    // Output direction, then the output modes: strobe opens its three controls, user output
    // only the value.
    dlg.gpioModeBox->setCurrentIndex(1);
    EXPECT_FALSE(dlg.debouncerBox->isEnabled());
    EXPECT_TRUE(dlg.outputModeBox->isEnabled());
    EXPECT_TRUE(dlg.outputInverterBox->isEnabled());
    dlg.outputModeBox->setCurrentIndex(2);
    EXPECT_TRUE(dlg.strobeDelayModeBox->isEnabled());
    EXPECT_TRUE(dlg.strobeDelayBox->isEnabled());
    EXPECT_TRUE(dlg.strobeDurationBox->isEnabled());
    EXPECT_FALSE(dlg.userValueBox->isEnabled());
    dlg.outputModeBox->setCurrentIndex(3);
    EXPECT_FALSE(dlg.strobeDurationBox->isEnabled());
    EXPECT_TRUE(dlg.userValueBox->isEnabled());

    // The isolated output: no debouncer, shown as 0 and stored so.
    dlg.lineBox->setCurrentIndex(1);
    EXPECT_FALSE(dlg.gpioModeBox->isEnabled());
    EXPECT_FALSE(dlg.debouncerBox->isEnabled());
    EXPECT_EQ(dlg.debouncerBox->value(), 0);
    EXPECT_EQ(dlg.outputInverterBox->currentIndex(), 0);
    dlg.onAccept();
    EXPECT_EQ(dlg.ioSettings.debouncerIso, 0);
    EXPECT_EQ(dlg.ioSettings.debouncerG0, 900);
    EXPECT_EQ(dlg.ioSettings.outputMode, 3);
    EXPECT_EQ(dlg.ioSettings.gpioMode, 1);
}

TEST_F(TriggerOptions, ModesPagesAndTheCounterReset)
{
    KvTriggerOptionDlg dlg;
    EXPECT_EQ(dlg.tabs->count(), 2);
    dlg.setTriggerMode(2);
    EXPECT_TRUE(dlg.savePanel()->isEnabled());
    dlg.modeGroup->button(1)->click();
    EXPECT_EQ(dlg.triggerMode, 1);
    EXPECT_FALSE(dlg.savePanel()->isEnabled());
    EXPECT_TRUE(dlg.modeGroup->button(1)->isChecked());

    dlg.setIoPageVisible(false);
    dlg.setIoPageVisible(false);
    ASSERT_EQ(dlg.tabs->count(), 1);
    EXPECT_EQ(dlg.tabs->tabText(0), lookupText("ids_seqopt"));
    dlg.setIoPageVisible(true);
    ASSERT_EQ(dlg.tabs->count(), 2);
    EXPECT_EQ(dlg.tabs->widget(1), dlg.ioPage);

    // The reset acts at once, whatever the dialog's answer.
    QSignalSpy resets(&dlg, &KvTriggerOptionDlg::counterReset);
    dlg.resetButton->click();
    dlg.reject();
    EXPECT_EQ(resets.count(), 1);
}

TEST_F(TriggerOptions, MainWindowTakesTheDialogsValuesOnOkAndServesTriggeredImages)
{
    MainWindow w;
    const QString base = QString::fromLocal8Bit(qgetenv("QV_TEST_TMP")) + QStringLiteral("/trig");
    w.ioSettings.strobeDuration = 1500;
    w.triggerMode = 2;
    w.saveRules.image.path = base;
    w.saveRules.image.prefix = QStringLiteral("F");
    w.saveRules.image.rule = 4;
    w.saveRules.image.type = 1;  // png

    // Cancel takes nothing; without a chosen camera there is no IO page.
    const SaveRules before = w.saveRules;
    answeringDialogs([&] { w.onOpenTriggerOptionDlg(); }, cancelOptions);
    EXPECT_EQ(w.triggerOptionDlg->tabs->count(), 1);
    EXPECT_EQ(w.triggerMode, 2);
    EXPECT_EQ(w.saveRules.image.path, before.image.path);
    // OK takes the mode, the rules and every field of the record.
    EXPECT_EQ(answeringDialogs([&] { w.onOpenTriggerOptionDlg(); }, okOptions), 0);
    EXPECT_EQ(w.triggerMode, 2);
    EXPECT_EQ(w.ioSettings.strobeDuration, 1500);
    EXPECT_EQ(w.ioSettings.counterValue, 1);  // clamped by its box
    w.onTriggerCounterReset();                // no camera: nothing happens

    // Saved to files named by the image rule of the trigger options.
    w.onMultiTrigger(picture(64, 48));
    w.onMultiTrigger(picture(64, 48));
    EXPECT_EQ(QDir(base).entryList(QDir::Files, QDir::Name), QStringList({"F0001.png", "F0002.png"}));
    EXPECT_EQ(QImage(base + QStringLiteral("/F0002.png")).size(), QSize(64, 48));
    // A folder that takes no file: each frame in the status bar, one message.
    w.saveRules.image.path = QStringLiteral("/proc");
    answeringDialogs([&] { w.onOpenTriggerOptionDlg(); }, okOptions);
    const int boxes = answeringDialogs([&] {
        for (int i = 0; i < 3; ++i)
            w.onMultiTrigger(picture(8, 8));
        QTest::qWait(100);
    }, okOptions);
    EXPECT_EQ(boxes, 1);
    EXPECT_TRUE(w.statusBar()->currentMessage().contains(QStringLiteral("/proc/F"))) << w.statusBar()->currentMessage().toStdString();

    // Mode 1: a new image tab per frame, made current.
    w.triggerMode = 1;
    const int tabs = w.tabWidget->count();
    w.onMultiTrigger(picture(32, 16));
    w.onMultiTrigger(picture(32, 16));
    ASSERT_EQ(w.tabWidget->count(), tabs + 2);
    auto* view = qobject_cast<KvView*>(w.tabWidget->currentWidget());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->viewType(), ViewImage);
    EXPECT_EQ(view->imageSize(), QSize(32, 16));
    // Mode 0 without a live view, and an unknown mode: nothing.
    for (int mode : {0, 7}) {
        w.triggerMode = mode;
        w.onMultiTrigger(picture(32, 16));
        EXPECT_EQ(w.tabWidget->count(), tabs + 2);
    }
}

TEST_F(TriggerOptions, TimedCaptureOfTheEditionLocksTheTimeLapseAction)
{
    MainWindow w;
    w.setTimeLapseEnabled(true);
    ASSERT_TRUE(w.actTimeLapse->isEnabled());
    w.setOemCapture(true);
    EXPECT_TRUE(w.oemCaptureRunning);
    EXPECT_FALSE(w.actTimeLapse->isEnabled());
    w.actTimeLapse->setEnabled(true);
    w.setOemCapture(true);  // no change: the action is left as it is
    EXPECT_TRUE(w.actTimeLapse->isEnabled());
    w.setOemCapture(false);
    EXPECT_FALSE(w.oemCaptureRunning);
    EXPECT_TRUE(w.actTimeLapse->isEnabled());
}

namespace {

// A controller that only records what the light source is told.
class LightCamera : public KvCamera {
public:
    int cameraType() const override { return 1; }
    void setLightSource(bool on) override { lights.push_back(on); }
    std::vector<bool> lights;
};

}  // namespace

TEST_F(TriggerOptions, EditionTimedCaptureRunsByItsPanelAndUnlocksWhenItEndsByItself)
{
    MainWindow w;
    w.setTimeLapseEnabled(true);
    KvCtrlPanel* pane = w.ctrlPanel;
    KvOemCapturePanel_TAVELIN oem(pane);
    auto* cam = new LightCamera;
    pane->camera = cam;
    pane->capturePanel = &oem;
    pane->connectCamera();
    oem.intervalMinutesBox->setValue(0);
    oem.intervalSecondsBox->setValue(30);
    oem.setAutoCaptureMode(1);
    oem.countBox->setValue(4);
    oem.lightCompBox->setChecked(true);
    oem.lightCompSecondsBox->setValue(5);

    oem.startButton->click();
    EXPECT_TRUE(cam->autoCaptureActive());
    EXPECT_TRUE(w.oemCaptureRunning);
    EXPECT_FALSE(w.actTimeLapse->isEnabled());
    EXPECT_EQ(cam->lights, std::vector<bool>{false}) << "light compensation: off between captures";
    // The series runs by the panel's values.
    const AutoCaptureConfig c = MainWindow::timeLapseConfig();
    EXPECT_EQ(c.intervalSeconds, 30);
    EXPECT_EQ(c.countLimit, 4);
    EXPECT_EQ(c.lightLeadSeconds, 5);

    // The series ends by itself: the panel, the camera, the time-lapse action and the light
    // all come back to rest.
    emit cam->imageAutoCaptured(QImage());
    EXPECT_FALSE(cam->autoCaptureActive());
    EXPECT_FALSE(oem.captureRunning());
    EXPECT_FALSE(w.oemCaptureRunning);
    EXPECT_TRUE(w.actTimeLapse->isEnabled());
    EXPECT_EQ(cam->lights, (std::vector<bool>{false, true}));
    EXPECT_FALSE(w.timeLapseShownRunning());

    pane->disconnectCamera();
    pane->capturePanel = pane->normalCapturePanel;
    pane->camera = nullptr;
    delete cam;
}
