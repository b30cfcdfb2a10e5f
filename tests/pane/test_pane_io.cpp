// The main window with the real camera libraries and an emulated FennaAV2 camera, which has IO
// lines and both triggers: the trigger panel lists the line sources and the software source, the
// trigger options show their IO page, what that page sets reaches the camera's IO registers (read
// back through the library's IO-control queries), and the software source takes one frame per
// click.
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/camera/kvctrlpanel.h"
#include "app/camera/kvlibrarycamera.h"
#include "app/camera/kvtriggerpanel.h"
#include "app/shell/kvtriggeroptiondlg.h"
#include "app/shell/mainwindow.h"
#include "app/common/translation.h"
#include "pane_libraries.h"
#include "tests/app/window_test_support.h"

TEST(IoLines, TriggerOptionsReachTheCamerasIoRegisters)
{
    TranslationMap map;
    setUpWindowTest(map);
    ASSERT_NE(paneLibraries(), nullptr);
    g_sdk = paneLibraries();
    {
        MainWindow window;
        KvCtrlPanel* pane = window.ctrlPanel;
        ASSERT_EQ(pane->cameraList->cameraList().size(), 1);
        pane->onCamClicked(pane->cameraList->cameraList()[0]);
        auto* cam = qobject_cast<KvLibraryCamera*>(pane->currentCamera());
        ASSERT_NE(cam, nullptr);
        ASSERT_EQ(pane->capturePanel, pane->triggerPanel);
        EXPECT_EQ(pane->triggerPanel->triggerSourceBox->count(), 6);
        EXPECT_EQ(pane->triggerPanel->triggerSourceBox->itemText(5), lookupText("ids_sw"));

        int pages = 0;
        answeringDialogs([&] { window.onOpenTriggerOptionDlg(); }, [&](QDialog* d) {
            auto* dlg = qobject_cast<KvTriggerOptionDlg*>(d);
            if (!dlg)
                return d->reject();
            pages = dlg->tabs->count();
            dlg->lineBox->setCurrentIndex(2);
            dlg->gpioModeBox->setCurrentIndex(1);
            dlg->outputModeBox->setCurrentIndex(2);
            dlg->strobeDurationBox->setValue(250);
            dlg->userValueBox->setValue(5);
            dlg->counterValueBox->setValue(7);
            dlg->onAccept();
        });
        EXPECT_EQ(pages, 2) << "the IO page of a model with IO lines";
        auto get = [&](unsigned line, unsigned type) {
            int v = -1;
            EXPECT_EQ(g_sdk->Quendelvis_IoControl(cam->libraryHandle(), line, type, 0, &v), S_OK) << type;
            return v;
        };
        EXPECT_EQ(get(0, 37), 250);  // strobe duration
        EXPECT_EQ(get(0, 21), 7);    // counter value
        EXPECT_EQ(get(0, 39), 5);    // user output value
        EXPECT_EQ(get(2, 31), 2);    // GPIO 0's output mode: strobe

        // The software source among the line sources takes one frame per click.
        KvTriggerPanel* panel = pane->triggerPanel;
        int shown = 0;
        QObject::connect(cam, &KvCamera::frameReady, cam, [&shown] { ++shown; });
        panel->triggerModeButton->click();
        panel->triggerSourceBox->setCurrentIndex(5);
        ASSERT_TRUE(panel->singleButton->isEnabled());
        for (int settled = -1; settled != shown;) {
            settled = shown;
            QTest::qWait(300);
        }
        for (int click = 1; click <= 2; ++click) {
            const int before = shown;
            panel->singleButton->click();
            ASSERT_TRUE(QTest::qWaitFor([&] { return shown == before + 1; }, 10000)) << click;
            QTest::qWait(300);
            EXPECT_EQ(shown, before + 1) << click;
        }
        pane->closeCamera();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    g_sdk = nullptr;
    g_translationMap = nullptr;
}
