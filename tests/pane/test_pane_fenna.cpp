// The main window with the real camera libraries and three emulated cameras, the FennaAV2 last:
// what the camera refuses shows in the status bar, so nothing the program sends by itself with
// its defaults may be refused, whatever camera was open before; and a refusal belongs to the
// camera that made it, leaving the status bar when that camera closes.
#include <QComboBox>
#include <QRadioButton>
#include <QStatusBar>
#include <QTest>
#include <gtest/gtest.h>

#include "app/camera/kvctrlpanel.h"
#include "app/camera/kvlibrarycamera.h"
#include "app/camera/kvtriggerpanel.h"
#include "app/shell/mainwindow.h"
#include "app/common/translation.h"
#include "pane_libraries.h"
#include "tests/app/window_test_support.h"

namespace {

class Fenna : public ::testing::Test {
protected:
    void SetUp() override
    {
        setUpWindowTest(map);
        ASSERT_NE(paneLibraries(), nullptr);
        g_sdk = paneLibraries();
        window = new MainWindow;
        pane = window->ctrlPanel();
        ASSERT_EQ(pane->cameraList->cameraList().size(), 3);
        QObject::connect(window->statusBar(), &QStatusBar::messageChanged, window, [this](const QString& m) {
            if (!m.isEmpty())
                messages << m;
        });
    }
    void TearDown() override
    {
        delete window;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        g_sdk = nullptr;
        g_translationMap = nullptr;
    }
    // Opens list entry i; messages holds what the status bar showed since.
    KvCamera* open(int i)
    {
        messages.clear();
        pane->onCamClicked(pane->cameraList->cameraList()[i]);
        KvCamera* cam = pane->currentCamera();
        if (cam)
            QTest::qWaitFor([&] { return cam->frames() >= 2; }, 10000);
        return cam;
    }
    void close()
    {
        pane->closeCamera();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QString status() const { return window->statusBar()->currentMessage(); }
    TranslationMap map;
    MainWindow* window = nullptr;
    KvCtrlPanel* pane = nullptr;
    QStringList messages;
};

}  // namespace

TEST_F(Fenna, DefaultsTheCameraTakesAfterOtherCamerasAndInTriggerMode)
{
    // The two other cameras first, each opened and closed, then the FennaAV2 for the first time.
    const int fenna = 2;
    ASSERT_EQ(pane->cameraList->cameraList()[fenna].name, QStringLiteral("LumetraX6"));
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(open(i), nullptr) << i;
        close();
    }
    auto* cam = qobject_cast<KvLibraryCamera*>(open(fenna));
    ASSERT_NE(cam, nullptr);
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();

    // Trigger mode with the source the panel shows at first, on the trigger options never edited.
    KvTriggerPanel* panel = pane->triggerPanel;
    ASSERT_EQ(pane->capturePanel, panel);
    panel->triggerModeButton->click();
    ASSERT_TRUE(panel->isTriggerMode());
    // The window connects the trigger panel, which only a library camera serves, to the camera.
    EXPECT_TRUE(cam->triggerMode());
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(status().isEmpty()) << status().toStdString();
    panel->videoModeButton->click();
    EXPECT_FALSE(cam->triggerMode());
    close();
}

TEST_F(Fenna, ARefusalLeavesTheStatusBarWithItsCamera)
{
    KvCamera* cam = open(0);
    ASSERT_NE(cam, nullptr);
    const QString refusal = QStringLiteral("Gain: The operation failed. (0x80070057)");
    emit cam->statusMessage(refusal);
    EXPECT_EQ(status(), refusal);
    close();
    EXPECT_TRUE(status().isEmpty()) << status().toStdString();
    ASSERT_NE(open(1), nullptr);
    EXPECT_TRUE(status().isEmpty()) << status().toStdString();
    // Another message in the bar than the camera's is left alone.
    const QString other = QStringLiteral("saved");
    window->statusBar()->showMessage(other);
    close();
    EXPECT_EQ(status(), other);
}
