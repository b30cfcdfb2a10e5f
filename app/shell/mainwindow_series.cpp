// The main window's time-lapse series: the toolbar toggle that runs the time-lapse dialog and
// starts or stops the open camera's series, the values the camera runs it by, and the reports
// of frames that could not be saved.
#include <QFileInfo>
#include <QIcon>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>

#include "app/camera/kvcamera.h"
#include "app/camera/kvctrlpanel.h"
#include "app/shell/appglobals.h"
#include "app/shell/imagefiletypes.h"
#include "app/shell/kvautocapturedlg.h"
#include "app/shell/kvmessagebox.h"
#include "app/shell/mainwindow.h"
#include "app/shell/saverules.h"
#include "app/shell/translation.h"

namespace {

void showTimeLapseFace(QAction* action, bool running)
{
    action->setIcon(QIcon(running ? QStringLiteral(":/images/acstop.svg") : QStringLiteral(":/images/acstart.svg")));
    const QString text = lookupText(running ? "ids_videostoptimelapse" : "ids_videostarttimelapse");
    action->setText(text);
    action->setToolTip(text);
}

}  // namespace

QString MainWindow::autoCaptureSavePath() { return autoCaptureDlg->savePanel()->nextFilePath(false); }

AutoCaptureConfig MainWindow::timeLapseConfig()
{
    AutoCaptureConfig c;
    if (!g_mainWindow || !g_mainWindow->autoCaptureDlg)
        return c;
    c.intervalSeconds = static_cast<int>(g_mainWindow->autoCaptureDlg->intervalSeconds());
    c.countLimit = g_mainWindow->autoCaptureDlg->frameCount();
    return c;
}

void MainWindow::onAutoCap()
{
    KvCamera* camera = ctrlPanel ? ctrlPanel->currentCamera() : nullptr;
    if (camera && camera->autoCaptureActive()) {
        if (!oemCaptureRunning) {
            showTimeLapseFace(actTimeLapse, false);
            timeLapseRunningFace = false;
            autoCaptureDlg->savePanel()->resetCounter();
        }
        camera->setAutoCapture(false);
        return;
    }
    autoCaptureDlg->savePanel()->setRules(saveRules);
    if (autoCaptureDlg->exec() != QDialog::Accepted)
        return;
    saveRules = autoCaptureDlg->savePanel()->rules();
    // Without a camera only the rules are taken: nothing runs, so the action keeps its start face.
    if (!camera)
        return;
    seriesFailureShown = false;
    showTimeLapseFace(actTimeLapse, true);
    timeLapseRunningFace = true;
    camera->setAutoCapture(true);
}

void MainWindow::reportSeriesFrame(const QString& path, bool written)
{
    if (written)
        return;
    // An empty path: the folder could not be made, which no later frame will mend either.
    const QString text = path.isEmpty() ? QStringLiteral("Failed to make path") : saveFailureText(path);
    statusBar()->showMessage(text);
    if (seriesFailureShown)
        return;
    seriesFailureShown = true;
    QTimer::singleShot(0, this, [this, text] {
        KvMessageBox box(this, text, MsgOk, MsgOk);
        box.doModal();
    });
}
