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
#include "app/camera/kvlibrarycamera.h"
#include "app/common/appglobals.h"
#include "app/common/imagefiletypes.h"
#include "app/shell/kvautocapturedlg.h"
#include "app/shell/kvtriggeroptiondlg.h"
#include "app/views/kvtabwidget.h"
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

void MainWindow::setTimeLapseRules(const SaveRules& rules)
{
    seriesRules = rules;
    timeLapseRulesSet = true;
}

QString MainWindow::autoCaptureSavePath() { return timeLapseDlg->savePanel()->nextFilePath(false); }

AutoCaptureConfig MainWindow::timeLapseConfig() const
{
    AutoCaptureConfig c;
    if (!timeLapseDlg)
        return c;
    // The edition's timed capture runs by its own panel's values.
    if (oemCaptureOn && cameraPane) {
        const KvCapturePanel* panel = cameraPane->capturePanel;
        c.intervalSeconds = panel->autoCaptureInterval();
        c.countLimit = panel->autoCaptureCount();
        c.timeLimitSeconds = panel->autoCaptureTotalTime();
        c.lightLeadSeconds = panel->autoCaptureLightComp();
        return c;
    }
    c.intervalSeconds = static_cast<int>(timeLapseDlg->intervalSeconds());
    c.countLimit = timeLapseDlg->frameCount();
    return c;
}

void MainWindow::onAutoCap()
{
    KvCamera* camera = cameraPane ? cameraPane->currentCamera() : nullptr;
    if (camera && camera->autoCaptureActive()) {
        if (!oemCaptureOn) {
            showTimeLapseFace(timeLapseAction, false);
            timeLapseRunningFace = false;
            timeLapseDlg->savePanel()->resetCounter();
        }
        camera->setAutoCapture(false);
        return;
    }
    // The time-lapse names its frames by its own rules: its prefix does not become the quick
    // save's.
    timeLapseDlg->savePanel()->setRules(timeLapseRulesSet ? seriesRules : saveRuleSet);
    if (timeLapseDlg->exec() != QDialog::Accepted)
        return;
    seriesRules = timeLapseDlg->savePanel()->rules();
    timeLapseRulesSet = true;
    // Without a camera only the rules are taken: nothing runs, so the action keeps its start face.
    if (!camera)
        return;
    seriesFailureShown = false;
    showTimeLapseFace(timeLapseAction, true);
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

void MainWindow::saveSeriesFrame(KvCamera* camera, const QImage& image)
{
    // The frame is saved as every capture is, under the time-lapse dialog's rule.
    const QString path = autoCaptureSavePath();
    reportSeriesFrame(path, !path.isEmpty() && camera->writeCapture(image, path));
}

void MainWindow::onSeriesEnded()
{
    onAutoCap();
    if (!oemCaptureOn)
        return;
    // The edition's timed capture ended by itself: the time-lapse action and the light come back
    // as its stop button would bring them.
    setOemCapture(false);
    if (KvCamera* camera = cameraPane ? cameraPane->currentCamera() : nullptr)
        camera->setLightSource(true);
}

void MainWindow::setOemCapture(bool running)
{
    KvCamera* camera = cameraPane ? cameraPane->currentCamera() : nullptr;
    if ((camera && camera->autoCaptureActive()) || running == oemCaptureOn)
        return;
    oemCaptureOn = running;
    timeLapseAction->setEnabled(!running);
}

void MainWindow::onOpenTriggerOptionDlg()
{
    triggerOptions->setTriggerMode(triggerKind);
    triggerOptions->setRules(saveRuleSet);
    // The IO page belongs to a chosen library camera whose model has IO lines.
    const auto* model = cameraPane ? static_cast<const ModelRecord*>(cameraPane->selectedSdkDevice.model) : nullptr;
    triggerOptions->setIoPageVisible(model && model->ioctrol != 0);
    triggerOptions->setIoSettings(ioLines);
    if (triggerOptions->exec() != QDialog::Accepted)
        return;
    triggerKind = triggerOptions->triggerMode;
    saveRuleSet = triggerOptions->rules();
    ioLines = triggerOptions->ioSettings;
    seriesFailureShown = false;
    // IO lines and their counter are a library camera's.
    if (auto* camera = cameraPane ? qobject_cast<KvLibraryCamera*>(cameraPane->currentCamera()) : nullptr)
        camera->applyIoControl(&ioLines);
}

void MainWindow::onTriggerCounterReset()
{
    if (auto* camera = cameraPane ? qobject_cast<KvLibraryCamera*>(cameraPane->currentCamera()) : nullptr)
        camera->resetCounter();
}

void MainWindow::onMultiTrigger(QImage img)
{
    KvCamera* camera = cameraPane ? cameraPane->currentCamera() : nullptr;
    if (shownView && shownView->viewType() == ViewVideo)
        frameRateItem->setItemText(camera ? camera->frameRateText() : QString());
    switch (triggerKind) {
    case 0:
        for (int i = 0; i < viewTabs->count(); ++i)
            if (auto* live = qobject_cast<KvVideoView*>(viewTabs->widget(i)))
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
        const QString path = triggerOptions->savePanel()->nextFilePath(false);
        const bool written = !path.isEmpty() && (camera ? camera->writeCapture(img, path) : writeImageFile(img, path));
        reportSeriesFrame(path, written);
        break;
    }
    default:
        break;
    }
}
