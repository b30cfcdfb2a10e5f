// The main window's services around the views: creating and adding view tabs, opening and
// saving images, following the current tab, the status bar, the zoom box, the side-bar mode of
// the camera panels and the about box.
#include <QBoxLayout>
#include <QBuffer>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QInputDialog>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <vector>

#include "app/camera/kvctrlpanel.h"
#include "app/measure/kvcalibrationdlg.h"
#include "app/measure/kvcanvasmeasure.h"
#include "app/measure/kvmeasurebar.h"
#include "app/measure/kvmeasureinfo.h"
#include "app/measure/kvshape.h"
#include "app/views/kvview.h"
#include "app/common/appglobals.h"
#include "app/common/imagefiletypes.h"
#include "app/shell/kvdock.h"
#include "app/common/kvmessagebox.h"
#include "app/shell/kvtabwidget.h"
#include "app/common/kvwidgets.h"
#include "app/shell/mainwindow.h"
#include "app/shell/saverules.h"
#include "app/common/translation.h"
#include "app/common/utils.h"
#include "imagepro/files/kvfitswriter.h"
#include "imagepro/files/tiffreader.h"

namespace {

// Tab numbering: untitled views, depth-fusion views, stitching views. Never reset.
int g_untitledCount = 0;
int g_edfCount = 0;
int g_stitchCount = 0;

}  // namespace

bool pictureTooLarge(const QSize& declared)
{
    return declared.isValid() && qint64(declared.width()) * declared.height() > imagepro::kMaxPicturePixels;
}

QImage openTiffAsJpeg(const QString& path, bool* tooLarge)
{
    using namespace imagepro;
    if (tooLarge)
        *tooLarge = false;
    const QByteArray name = QFile::encodeName(path);
    TiffReadState* reader = tiffReaderOpen(name.constData());
    QImage image;
    if (reader && !tiffReaderFailed(reader) && tiffReaderCountFrames(reader) > 0 && !tiffReaderFailed(reader)) {
        const uint32_t bytes = tiffReaderFrameBytes(reader);
        if (bytes > 0 && !tiffReaderFailed(reader)) {
            std::vector<uchar> buffer;
            try {
                buffer.resize(bytes);
            } catch (const std::bad_alloc&) {
                buffer.clear();
            }
            if (!buffer.empty() && tiffReaderReadFrame(reader, buffer.data(), buffer.size())) {
                // The JPEG stream declares its own size: checked before it is decoded.
                QByteArray stream = QByteArray::fromRawData(reinterpret_cast<const char*>(buffer.data()),
                                                            int(buffer.size()));
                QBuffer device(&stream);
                device.open(QIODevice::ReadOnly);
                QImageReader jpeg(&device, "JPG");
                if (pictureTooLarge(jpeg.size())) {
                    if (tooLarge)
                        *tooLarge = true;
                } else {
                    image = jpeg.read();
                }
            }
        }
    }
    tiffReaderClose(reader);
    return image;
}

QImage openFitsImage(const QString& path, bool* tooLarge)
{
    imagepro::FitsPicture pic;
    std::string error;
    if (!imagepro::readFitsPicture(QFile::encodeName(path).constData(), pic, error, tooLarge))
        return QImage();
    QImage image(pic.width, pic.height, QImage::Format_RGB888);
    if (image.isNull())
        return QImage();
    const size_t row = size_t(pic.width) * 3;
    for (int y = 0; y < pic.height; ++y)
        std::memcpy(image.scanLine(y), pic.rgb.data() + row * size_t(y), row);
    return image;
}

void installMeasureContext()
{
    KvMeasureContext& ctx = measureContext();
    ctx.viewZoom = []() -> std::optional<double> {
        if (g_mainWindow && g_mainWindow->currentView)
            return g_mainWindow->currentView->zoom();
        return std::nullopt;
    };
    ctx.resolution = [] { return g_mainWindow ? g_mainWindow->currentResolution() : 0.0; };
    ctx.unit = [] { return g_mainWindow ? g_mainWindow->currentUnit() : 0; };
    ctx.defaultStyle = [](int type, QColor& color, int& width, int& style) {
        if (!g_mainWindow || type < 0 || type >= g_mainWindow->shapeDefaults.size())
            return false;
        const ShapeDefault& d = g_mainWindow->shapeDefaults[type];
        if (!d.color.isValid())
            return false;
        color = d.color;
        width = d.width;
        style = d.style;
        return true;
    };
    ctx.visibleImageWidth = [] {
        return g_mainWindow && g_mainWindow->currentView ? g_mainWindow->currentView->visibleImageWidth() : 0.0;
    };
    ctx.viewCenter = [] {
        return g_mainWindow && g_mainWindow->currentView ? g_mainWindow->currentView->viewCenter() : QPointF();
    };
    ctx.dialogParent = []() -> QWidget* { return g_mainWindow; };
    ctx.heldModifiers = [] { return heldModifierKeys; };
}

KvView* MainWindow::newVideoView() { return new KvVideoView(tabWidget); }
KvView* MainWindow::newImageView(int unsaved) { return new KvImageView(unsaved != 0, tabWidget); }
KvView* MainWindow::newEdfView(int overlayCorner) { return new KvEdfView(tabWidget, overlayCorner); }
KvView* MainWindow::newStitchView() { return new KvStitchView(tabWidget); }

bool MainWindow::activateTab(const QString& title)
{
    for (int i = 0; i < tabWidget->count(); ++i)
        if (tabWidget->tabText(i) == title) {
            tabWidget->setCurrentIndex(i);
            return true;
        }
    return false;
}

bool MainWindow::activateFileTab(const QString& path)
{
    const QFileInfo wanted(path);
    for (int i = 0; i < tabWidget->count(); ++i)
        if (auto* view = qobject_cast<KvImageView*>(tabWidget->widget(i));
            view && !view->path.isEmpty() && QFileInfo(view->path) == wanted) {
            tabWidget->setCurrentIndex(i);
            return true;
        }
    return false;
}

void MainWindow::addView(KvView* view, const QString& title, int w, int h, double resolution, bool makeCurrent)
{
    if (!view)
        return;
    auto* fileView = qobject_cast<KvImageView*>(view);
    const QString file = fileView ? fileView->path : QString();
    if (file.isEmpty() ? activateTab(title) : activateFileTab(file))
        return;
    if (currentView && currentView->measureManager())
        currentView->measureManager()->setMode(1);
    installShapeDialogs(currentView);
    setUpdatesEnabled(false);
    connect(view, &KvView::customMeasureMsg, this, &MainWindow::onRecvCustomMsg);
    connect(view, &KvView::profileMsg, this, &MainWindow::onRecvProMsg);
    connect(view, &KvView::scaleIndexChanged, zoomBox, &QComboBox::setCurrentIndex);
    connect(view, &KvView::close, ctrlPanel, &KvCtrlPanel::onViewClosed);
    connect(view, &KvView::canvChanged, this, &MainWindow::updateStatusBar);
    connect(view, &KvView::canUndoChanged, this, &MainWindow::onCanUndoChanged);

    QString name = title;
    if (!name.isEmpty() && name == lookupText("ids_edf"))
        name += QString::number(++g_edfCount);
    else if (!name.isEmpty() && name == lookupText("ids_stitch"))
        name += QString::number(++g_stitchCount);
    else if (name.isEmpty())
        name = QString::number(++g_untitledCount);
    if (view->isModified())
        name += QLatin1Char('*');

    view->allocFrame(w, h);
    if (KvCanvasMeasure* manager = view->measureManager()) {
        manager->setResolution(resolution);
        manager->refreshMeasurements();
    }
    const int index = tabWidget->addTab(view, name);
    if (!file.isEmpty())
        tabWidget->setTabToolTip(index, QFileInfo(file).absoluteFilePath());
    if (makeCurrent)
        tabWidget->setCurrentIndex(index);
    setUpdatesEnabled(true);
}

void MainWindow::endLiveProcessing()
{
    if (advBar)
        advBar->clearActive();
    KvView* view = liveProcessView();
    if (!view || !qobject_cast<KvProView*>(view))
        return;
    view->setProcessing(false);
    if (view == currentView) {
        view->fitToWindow();
        actSave->setEnabled(view->isModified());
        updateStatusBar();
    }
}

KvView* MainWindow::videoView() const
{
    for (int i = 0; i < tabWidget->count(); ++i)
        if (auto* view = qobject_cast<KvView*>(tabWidget->widget(i)); view && view->viewType() == ViewVideo)
            return view;
    return nullptr;
}

KvView* MainWindow::liveProcessView() const
{
    for (int i = 0; i < tabWidget->count(); ++i)
        if (auto* view = qobject_cast<KvView*>(tabWidget->widget(i));
            view && view->viewType() == ViewPro && view->processing)
            return view;
    return nullptr;
}

void MainWindow::setTimeLapseEnabled(bool enabled) { actTimeLapse->setEnabled(enabled); }

Calibration MainWindow::currentCalibration() const
{
    const int index = measureBar ? measureBar->currentMagnification() : calibrationIndex;
    if (index <= 0 || index > calibrations.size())
        return Calibration();
    return calibrations[index - 1];
}

double MainWindow::currentResolution() const
{
    if (currentView && (currentView->viewType() == ViewImage || currentView->viewType() == ViewPro) &&
        currentView->measureManager())
        return currentView->measureManager()->resolution();
    return currentCalibration().resolution;
}

QString MainWindow::savePath(int kind)
{
    // Every quick save and recording is numbered with one counter for the run (the settings
    // dialog's preview follows it).
    SaveRule rule = kind == 0 ? saveRules.image : saveRules.video;
    if (rule.path.isEmpty())
        rule.path = QStandardPaths::writableLocation(kind == 0 ? QStandardPaths::PicturesLocation
                                                               : QStandardPaths::MoviesLocation);
    const QString path = nextSaveRulePath(rule, kind != 0, quickSaveCounter, QDateTime::currentDateTime());
    if (path.isEmpty()) {
        KvMessageBox box(this, QStringLiteral("Failed to make path"), MsgOk, MsgOk);
        box.doModal();
    }
    return path;
}

void MainWindow::reportInterruptedRecordings()
{
    const QStringList paths = takeInterruptedRecordings();
    if (!paths.isEmpty())
        statusBar()->showMessage(interruptedRecordingText(paths.join(QStringLiteral(", "))));
}

void MainWindow::reportQuickSave(const QString& path, bool written)
{
    if (written) {
        statusBar()->showMessage(path);
        return;
    }
    const QString text = saveFailureText(path);
    statusBar()->showMessage(text);
    QTimer::singleShot(0, this, [this, text] {
        KvMessageBox box(this, text, MsgOk, MsgOk);
        box.doModal();
    });
}

void MainWindow::onOpenImage()
{
    if (!QDir(defaultWorkDir).exists())
        defaultWorkDir = QDir::homePath();
    // The dialog matches names with case on Linux: camera cards name their files in capitals.
    const QString file = QFileDialog::getOpenFileName(
        nullptr, QString(), defaultWorkDir,
        QStringLiteral("*.bmp *.png *.jpg *.jpeg *.tif *.tiff *.fits *.fit "
                       "*.BMP *.PNG *.JPG *.JPEG *.TIF *.TIFF *.FITS *.FIT"));
    onShowImage(QFileInfo(file));
}

void MainWindow::onShowImage(QFileInfo fileinfo)
{
    if (fileinfo.filePath().isEmpty())
        return;
    const QString path = fileinfo.filePath();
    if (activateFileTab(path))
        return;
    // Every reader checks the size its file declares before it decodes: a small file may ask
    // for gigabytes.
    bool tooLarge = false;
    QImage image;
    {
        QImageReader reader(path);
        reader.setAutoTransform(true);
        tooLarge = pictureTooLarge(reader.size());
        if (!tooLarge)
            image = reader.read();
    }
    if (image.isNull() && !tooLarge)
        image = openTiffAsJpeg(path, &tooLarge);
    if (image.isNull() && !tooLarge)
        image = openFitsImage(path, &tooLarge);
    if (image.isNull()) {
        const QString where = fileinfo.absoluteFilePath();
        KvMessageBox box(this, tooLarge ? openTooLargeText(where) : openFailureText(where), MsgOk, MsgOk);
        box.doModal();
        return;
    }
    auto* view = new KvImageView(false, tabWidget);
    view->path = path;
    double resolution = 0.0;
    QString damage;
    const QList<KvShape*> shapes = view->measureManager()->readLayer(path, resolution, &damage);
    if (!damage.isEmpty())  // the picture opens; the user learns why its shapes are missing
        statusBar()->showMessage(QStringLiteral("%1: %2").arg(fileinfo.fileName(), damage));
    addView(view, fileinfo.fileName(), image.width(), image.height(), resolution, true);
    view->setImage(image);
    view->keepSourceFile();
    view->measureManager()->setShapes(shapes);
    defaultWorkDir = fileinfo.absolutePath();
}

void MainWindow::onSaveImage()
{
    auto* view = qobject_cast<KvView*>(tabWidget->currentWidget());
    if (!view)
        return;
    const QString path = view->saveImage(false, saveWithLayer);
    if (!path.isEmpty() && view->viewType() != ViewVideo) {
        tabWidget->setTabText(tabWidget->currentIndex(), path);
        if (auto* fileView = qobject_cast<KvImageView*>(view); fileView && !fileView->path.isEmpty())
            tabWidget->setTabToolTip(tabWidget->currentIndex(), QFileInfo(fileView->path).absoluteFilePath());
        actSave->setEnabled(false);
    }
}

void MainWindow::onCurTabChanged(int index)
{
    currentView = qobject_cast<KvView*>(tabWidget->widget(index));

    // The measurement area follows the view.
    refillMeasureTable();
    measureBar->setEnabled(currentView && currentView->canMeasure());
    if (currentView && currentView->measureManager())
        currentView->measureManager()->setMode(1);
    installShapeDialogs(currentView);

    if (currentView) {
        currentView->syncImageSize();
        if (zoomBox->count() <= 1) {
            const QSignalBlocker block(zoomBox);
            zoomBox->clear();
            for (int i = 0; i < g_zoomCount; ++i)
                zoomBox->addItem(QStringLiteral("%1%").arg(g_zoomPercents[i]));
        }
        zoomBox->setEnabled(true);
        if (!currentView->fitted) {
            // The new page has not been laid out yet: give it the page area's size first.
            if (QWidget* page = currentView->parentWidget())
                currentView->resize(page->size());
            if (currentView->layout())
                currentView->layout()->activate();
            currentView->fitToWindow();
        }
        zoomBox->setCurrentIndex(currentView->currentZoomIndex());
        actSave->setEnabled(currentView->isModified() && !currentView->processing);
        actQuickSave->setEnabled(currentView->isLiveView());
        ctrlPanel->setPanelsEnabled(currentView->viewType() == ViewVideo);
        measureBar->setShapeActionsEnabled(currentView->measureManager() && currentView->measureManager()->shapeCount() > 0);
    } else {
        zoomBox->setEnabled(false);
        actSave->setEnabled(false);
        actQuickSave->setEnabled(false);
        ctrlPanel->setPanelsEnabled(false);
        measureBar->setShapeActionsEnabled(false);
    }
    updateStatusBar();
}

void MainWindow::onCanUndoChanged(bool canUndo)
{
    auto* view = qobject_cast<KvView*>(sender());
    if (!view)
        view = currentView;
    if (!view)
        return;
    const bool applies = (view->viewType() == ViewImage && !static_cast<KvImageView*>(view)->unsaved) ||
                         (view->viewType() == ViewPro && static_cast<KvProView*>(view)->saved);
    if (!applies)
        return;
    const int index = tabWidget->indexOf(view);
    if (index < 0)
        return;
    if (view == currentView)
        actSave->setEnabled(canUndo);
    QString title = tabWidget->tabText(index);
    if (canUndo && !title.endsWith(QLatin1Char('*')))
        tabWidget->setTabText(index, title + QLatin1Char('*'));
    else if (!canUndo && title.endsWith(QLatin1Char('*')))
        tabWidget->setTabText(index, title.left(title.size() - 1));
}

void MainWindow::updateStatusBar()
{
    if (currentView) {
        statusImageSize->setItemText(currentView->imageSizeText());
        statusResolution->setItemText(currentView->resolutionText());
        if (currentView->viewType() != ViewVideo) {
            statusRecord->setItemText(QString());
            statusTemperature->setItemText(QString());
            statusFrameRate->setItemText(QString());
        }
    } else {
        for (KvStatusBarItem* item : {statusRecord, statusTemperature, statusFrameRate, statusImageSize, statusResolution})
            item->setItemText(QString());
    }
}

void MainWindow::onResLabelDoubleClicked()
{
    if (!currentView || !currentView->measureManager())
        return;
    KvCanvasMeasure* manager = currentView->measureManager();
    KvReadCalibDlg dialog(calibrations, manager->resolution(), this);
    if (measureInfo)
        measureInfo->selectAll();
    if (dialog.exec() == QDialog::Accepted) {
        manager->setResolution(dialog.chosenResolution());
        manager->refreshMeasurements();
    }
    updateStatusBar();
    if (measureInfo)
        measureInfo->clearSelection();
}

void MainWindow::onCurZoomScaleIndexChanged(int index)
{
    auto* view = qobject_cast<KvView*>(tabWidget->currentWidget());
    if (!view || index < 0 || index >= g_zoomCount)
        return;
    view->setZoomPercent(g_zoomPercents[index]);
}

void MainWindow::onHideSideDocks()
{
    for (KvPanel* panel : ctrlPanel->panels())
        panel->setSideBarMode(!panel->isSideBarMode());
    cameraDock->hide();
    dockBar->show();
}

void MainWindow::onShowSideDocks(bool)
{
    // The panels come back from the side bar's popup into the control pane, in their order.
    ctrlPanel->restorePanels();
    for (KvPanel* panel : ctrlPanel->panels())
        panel->toggleSideBarMode();
    cameraDock->show();
}

void MainWindow::reLayoutActions()
{
    dockBar->clear();
    const bool sideBar = !dockBar->isHidden();
    for (KvPanel* panel : ctrlPanel->panels()) {
        panel->setSideBarMode(sideBar);
        panel->setVisible(!sideBar);
        dockBar->addPanel(panel);
    }
}

void MainWindow::onOpenAbout()
{
    QString text = QStringLiteral("<p>") + QString::fromUtf8(appName());
    text += QStringLiteral("<p>") + lookupText("ids_built") + QStringLiteral(": ") + QStringLiteral(__DATE__) +
            QLatin1Char(' ') + QStringLiteral(__TIME__);
    text += QStringLiteral("<p>") + lookupText("ids_version") + QStringLiteral(": Linux x64 ") +
            QString::fromUtf8(appVersion()) + QLatin1Char('.') + QString::fromUtf8(appBuild());
    const QString domain = QString::fromUtf8(companyDomain());
    if (domain.size() > 1)
        text += QStringLiteral("<p><a href = ") + domain + QStringLiteral(" >") + domain + QStringLiteral("</a>");
    KvMessageBox box(this, text, MsgOk, MsgOk);
    box.doModal();
}

void MainWindow::onUpdateList(QString) {}
