// The main window's capture series: the toolbar toggle that runs the time-lapse dialog and
// starts or stops the open camera's series, the values the camera runs it by, the trigger
// options dialog and the images of a triggered series, and the reports of frames that could not
// be saved.
#include <QFileInfo>
#include <QIcon>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>

#include "app/camera/kvcamera.h"
#include "app/camera/kvctrlpanel.h"
#include "app/common/appglobals.h"
#include "app/common/imagefiletypes.h"
#include "app/shell/kvautocapturedlg.h"
#include "app/shell/kvtriggeroptiondlg.h"
#include "app/shell/kvtabwidget.h"
#include "app/common/kvwidgets.h"
#include "app/views/kvview.h"
#include "sdk/include/quendelvis_model.h"
#include "app/common/kvmessagebox.h"
#include "app/shell/mainwindow.h"
#include "app/shell/saverules.h"
#include "app/common/translation.h"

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
    // The edition's timed capture runs by its own panel's values.
    if (g_mainWindow->oemCaptureRunning && g_mainWindow->ctrlPanel) {
        const KvCapturePanel* panel = g_mainWindow->ctrlPanel->capturePanel;
        c.intervalSeconds = panel->autoCaptureInterval();
        c.countLimit = panel->autoCaptureCount();
        c.timeLimitSeconds = panel->autoCaptureTotalTime();
        c.lightLeadSeconds = panel->autoCaptureLightComp();
        return c;
    }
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
    // The time-lapse names its frames by its own rules: its prefix does not become the quick
    // save's.
    autoCaptureDlg->savePanel()->setRules(timeLapseRulesSet ? timeLapseRules : saveRules);
    if (autoCaptureDlg->exec() != QDialog::Accepted)
        return;
    timeLapseRules = autoCaptureDlg->savePanel()->rules();
    timeLapseRulesSet = true;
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

void MainWindow::setOemCapture(bool running)
{
    KvCamera* camera = ctrlPanel ? ctrlPanel->currentCamera() : nullptr;
    if ((camera && camera->autoCaptureActive()) || running == oemCaptureRunning)
        return;
    oemCaptureRunning = running;
    actTimeLapse->setEnabled(!running);
}

void MainWindow::onOpenTriggerOptionDlg()
{
    triggerOptionDlg->setTriggerMode(triggerMode);
    triggerOptionDlg->setRules(saveRules);
    // The IO page belongs to a chosen library camera whose model has IO lines.
    const auto* model = ctrlPanel ? static_cast<const ModelRecord*>(ctrlPanel->selectedSdkDevice.model) : nullptr;
    triggerOptionDlg->setIoPageVisible(model && model->ioctrol != 0);
    triggerOptionDlg->setIoSettings(ioSettings);
    if (triggerOptionDlg->exec() != QDialog::Accepted)
        return;
    triggerMode = triggerOptionDlg->triggerMode;
    saveRules = triggerOptionDlg->rules();
    ioSettings = triggerOptionDlg->ioSettings;
    seriesFailureShown = false;
    if (ctrlPanel) {
        IoCtrlSettings copy = ioSettings;
        ctrlPanel->applyIoControl(&copy);
    }
}

void MainWindow::onTriggerCounterReset()
{
    if (KvCamera* camera = ctrlPanel ? ctrlPanel->currentCamera() : nullptr)
        camera->resetCounter();
}

void MainWindow::onMultiTrigger(QImage img)
{
    KvCamera* camera = ctrlPanel ? ctrlPanel->currentCamera() : nullptr;
    if (currentView && currentView->viewType() == ViewVideo)
        statusFrameRate->setItemText(camera ? camera->frameRateText() : QString());
    switch (triggerMode) {
    case 0:
        for (int i = 0; i < tabWidget->count(); ++i)
            if (auto* live = qobject_cast<KvVideoView*>(tabWidget->widget(i)))
                live->setImage(img);
        break;
    case 1:
        if (KvView* view = newImageView(1)) {
            addView(view, QString(), img.width(), img.height(), 0, true);
            view->setImage(img);
        }
        break;
    case 2: {
        // Saved as every capture is, under the trigger options' image rule; a folder that cannot
        // be made is reported once in the run, each frame that is not written in the status bar.
        const QString path = triggerOptionDlg->savePanel()->nextFilePath(false);
        const bool written = !path.isEmpty() && (camera ? camera->writeCapture(img, path) : writeImageFile(img, path));
        reportSeriesFrame(path, written);
        break;
    }
    default:
        break;
    }
}
