// The main window with the real camera libraries and an emulated CirraA camera, which has the
// software trigger: the pane shows the trigger panel, a click of "single" in trigger mode takes
// exactly one frame, and a sequence saves each triggered frame under the trigger options' image
// rule, reporting a folder that takes no file once.
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <functional>

#include "app/camera/kvcamera.h"
#include "app/camera/kvctrlpanel.h"
#include "app/common/appglobals.h"
#include "app/common/kvmessagebox.h"
#include "app/shell/kvtriggeroptiondlg.h"
#include "app/shell/mainwindow.h"
#include "app/shell/saverules.h"
#include "app/common/sdktable.h"
#include "app/common/translation.h"
#include "app/views/kvwidget.h"
#include "pane_libraries.h"
#include "tests/app/window_test_support.h"

namespace {

// The trigger options are accepted with what they show.
void acceptOptions(QDialog* dlg)
{
    if (auto* options = qobject_cast<KvTriggerOptionDlg*>(dlg))
        options->onAccept();
}

class Trigger : public ::testing::Test {
protected:
    void SetUp() override
    {
        setUpWindowTest(map);
        ASSERT_NE(paneLibraries(), nullptr);
        g_sdk = paneLibraries();
        window = new MainWindow;
        pane = window->ctrlPanel;
        ASSERT_EQ(pane->cameraList->cameraList().size(), 1);
        pane->onCamClicked(pane->cameraList->cameraList()[0]);
        cam = pane->currentCamera();
        ASSERT_NE(cam, nullptr);
        panel = pane->triggerPanel;
        ASSERT_EQ(pane->capturePanel, panel);
        ASSERT_TRUE(QTest::qWaitFor([&] { return cam->frames() >= 3; }, 10000));
    }
    void TearDown() override
    {
        delete window;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        g_sdk = nullptr;
        g_translationMap = nullptr;
    }
    // Enters trigger mode and waits until no frame is on its way.
    void enterTriggerMode()
    {
        QObject::connect(cam, &KvCamera::frameReady, cam, [this] { ++shown; });
        panel->triggerModeButton->click();
        ASSERT_TRUE(panel->isTriggerMode());
        int seen = shown;
        for (int i = 0; i < 50; ++i) {
            QTest::qWait(150);
            if (shown == seen)
                return;
            seen = shown;
        }
        FAIL() << "frames keep coming in trigger mode";
    }
    TranslationMap map;
    MainWindow* window = nullptr;
    KvCtrlPanel* pane = nullptr;
    KvCamera* cam = nullptr;
    KvTriggerPanel* panel = nullptr;
    int shown = 0;  // frames handed to the views since trigger mode was first entered
};

}  // namespace

TEST_F(Trigger, SoftwareTriggerTakesOneFramePerClick)
{
    // The model has the software trigger only: one source, nothing to choose.
    ASSERT_EQ(panel->triggerSourceBox->count(), 1);
    EXPECT_EQ(panel->triggerSourceBox->itemText(0), lookupText("ids_sw"));
    EXPECT_FALSE(panel->triggerSourceBox->isEnabled());
    EXPECT_EQ(panel->triggerTime(), 10000u);  // the camera's exposure time

    enterTriggerMode();
    ASSERT_TRUE(panel->singleButton->isEnabled());
    for (int click = 1; click <= 3; ++click) {
        const int before = shown;
        panel->singleButton->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown == before + 1; }, 10000)) << click;
        QTest::qWait(300);
        EXPECT_EQ(shown, before + 1) << click;
        // The run ends with its frame: the button is back at rest.
        EXPECT_EQ(panel->singleButton->text(), lookupText("IDD_CAMERATRIGGER.si"));
        EXPECT_FALSE(panel->triggerRunning);
    }

    // Video mode streams again.
    const int before = shown;
    panel->videoModeButton->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown >= before + 5; }, 10000));
}

TEST_F(Trigger, SequenceSavesEachFrameByTheRulesAndReportsAnUnwritableFolderOnce)
{
    const QString base = QString::fromLocal8Bit(qgetenv("QV_TEST_TMP")) + QStringLiteral("/triggered");
    window->triggerMode = 2;
    window->saveRules.image.path = base;
    window->saveRules.image.prefix = QStringLiteral("S");
    window->saveRules.image.rule = 4;
    window->saveRules.image.type = 1;
    // The options dialog: the camera has no IO lines, so only the first page shows; OK keeps
    // the mode and the rules.
    EXPECT_EQ(answeringDialogs([&] { window->onOpenTriggerOptionDlg(); }, acceptOptions), 0);
    EXPECT_EQ(window->triggerOptionDlg->tabs->count(), 1);
    EXPECT_EQ(window->triggerMode, 2);
    EXPECT_EQ(window->saveRules.image.path, base);

    enterTriggerMode();
    panel->triggerCountBox->setValue(3);
    panel->sequenceButton->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panel->triggerRunning; }, 10000));
    QTest::qWait(300);
    EXPECT_EQ(QDir(base).entryList(QDir::Files, QDir::Name), QStringList({"S0001.png", "S0002.png", "S0003.png"}));
    EXPECT_EQ(QImage(base + QStringLiteral("/S0002.png")).size(), cam->frameSize());

    // A folder that takes no file: every frame fails in the status bar, the message comes once.
    window->saveRules.image.path = QStringLiteral("/proc");
    ASSERT_EQ(answeringDialogs([&] { window->onOpenTriggerOptionDlg(); }, acceptOptions), 0);
    const int boxes = answeringDialogs([&] {
        panel->sequenceButton->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !panel->triggerRunning; }, 10000));
        QTest::qWait(300);
    });
    EXPECT_EQ(boxes, 1);
    EXPECT_TRUE(window->statusBar()->currentMessage().contains(QStringLiteral("/proc/S")))
        << window->statusBar()->currentMessage().toStdString();
}
