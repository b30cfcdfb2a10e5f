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
#include "app/views/kvedfwidget.h"
#include "app/views/kvtabwidget.h"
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

// Decides from the declared size alone, before pixel memory is allocated. The product is taken in
// 64 bits: 50000 x 50000 is 2,500,000,000, which would overflow an int. An invalid size, as a
// reader gives when it cannot tell, is not refused here.
bool pictureTooLarge(const QSize& declared)
{
    return declared.isValid() && qint64(declared.width()) * declared.height() > imagepro::kMaxPicturePixels;
}

// Fallback for TIFF files whose frame data is a complete JPEG stream: the raw frame bytes are
// fetched and handed to Qt's JPEG decoder. A null image means failure; tooLarge tells a refusal by
// size apart from a file this reader cannot handle. tooLarge may be null.
QImage openTiffAsJpeg(const QString& path, bool* tooLarge)
{
    using namespace imagepro;
    if (tooLarge)
        *tooLarge = false;
    const QByteArray name = QFile::encodeName(path);
    TiffReadState* reader = tiffReaderOpen(name.constData());
    QImage image;
    // The failure flag is asked again after the frame count, because counting can itself put the
    // reader into the failed state.
    if (reader && !tiffReaderFailed(reader) && tiffReaderCountFrames(reader) > 0 && !tiffReaderFailed(reader)) {
        const uint32_t bytes = tiffReaderFrameBytes(reader);
        if (bytes > 0 && !tiffReaderFailed(reader)) {
            std::vector<uchar> buffer;
            try {
                // The byte count comes from the file, so the allocation may fail. That case leaves
                // an empty buffer and ends as an ordinary unreadable file instead of an exception
                // leaving the function.
                buffer.resize(bytes);
            } catch (const std::bad_alloc&) {
                buffer.clear();
            }
            if (!buffer.empty() && tiffReaderReadFrame(reader, buffer.data(), buffer.size())) {
                // The JPEG stream declares its own size: checked before it is decoded.
                QByteArray stream = QByteArray::fromRawData(reinterpret_cast<const char*>(buffer.data()),
                                                            int(buffer.size()));
                // fromRawData does not copy: stream and device both look into buffer, so buffer
                // has to outlive the decoding below.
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
    // Failures above skip blocks instead of returning, so control reaches this close whatever went
    // wrong.
    tiffReaderClose(reader);
    return image;
}

// Last reader tried by onShowImage. readFitsPicture delivers packed RGB rows, which are copied
// into an image that owns its pixels, so pic can go out of scope on return.
QImage openFitsImage(const QString& path, bool* tooLarge)
{
    imagepro::FitsPicture pic;
    std::string error;
    if (!imagepro::readFitsPicture(QFile::encodeName(path).constData(), pic, error, tooLarge))
        return QImage();
    QImage image(pic.width, pic.height, QImage::Format_RGB888);
    if (image.isNull())
        return QImage();
    // Copied row by row because QImage pads its scan lines to 4 bytes while the source is packed:
    // a width of 5 gives 15 source bytes per row but a 16-byte line in the image.
    const size_t row = size_t(pic.width) * 3;
    for (int y = 0; y < pic.height; ++y)
        std::memcpy(image.scanLine(y), pic.rgb.data() + row * size_t(y), row);
    return image;
}

// Fills the shared measure context with callbacks that look up the window's state when called, so
// they follow the current tab and calibration without being installed again.
void MainWindow::installMeasureContext()
{
    // The hooks hold the window weakly: once it is gone they describe an uncalibrated picture
    // with no current view.
    KvMeasureContext& ctx = measureContext();
    const QPointer<MainWindow> self(this);
    ctx.viewZoom = [self]() -> std::optional<double> {
        if (self && self->shownView)
            return self->shownView->zoom();
        return std::nullopt;
    };
    ctx.resolution = [self] { return self ? self->currentResolution() : 0.0; };
    ctx.unit = [self] { return self ? self->currentUnit() : 0; };
    // On false the three output arguments are left untouched, so the caller's own values stay in
    // force. That covers a shape type outside the table and an entry whose colour was not set.
    ctx.defaultStyle = [self](int type, QColor& color, int& width, int& style) {
        if (!self || type < 0 || type >= self->shapePens.size())
            return false;
        const ShapeDefault& d = self->shapePens[type];
        if (!d.color.isValid())
            return false;
        color = d.color;
        width = d.width;
        style = d.style;
        return true;
    };
    ctx.visibleImageWidth = [self] { return self && self->shownView ? self->shownView->visibleImageWidth() : 0.0; };
    ctx.viewCenter = [self] { return self && self->shownView ? self->shownView->viewCenter() : QPointF(); };
    ctx.dialogParent = [self]() -> QWidget* { return self.data(); };
    ctx.heldModifiers = [] { return heldModifierKeys; };
}

// Gives a view the shared save settings and the quick-save report. It may run twice for one view,
// from a factory method and again from addView; UniqueConnection keeps the second run from
// reporting each quick save twice. A null view is passed straight back.
KvView* MainWindow::adoptView(KvView* view)
{
    if (!view)
        return view;
    view->setSaveContext(saveContext);
    connect(view, &KvView::quickSaved, this, &MainWindow::reportQuickSave, Qt::UniqueConnection);
    return view;
}

KvView* MainWindow::newVideoView() { return adoptView(new KvVideoView(viewTabs)); }
KvView* MainWindow::newImageView(int unsaved) { return adoptView(new KvImageView(unsaved != 0, viewTabs)); }
KvView* MainWindow::newEdfView(int overlayCorner) { return adoptView(new KvEdfView(viewTabs, overlayCorner)); }
KvView* MainWindow::newStitchView() { return adoptView(new KvStitchView(viewTabs)); }

KvView* MainWindow::makeCameraView(CameraView kind)
{
    switch (kind) {
    case CameraView::Live:
        return newVideoView();
    case CameraView::DepthFusion:
        return newEdfView(PosBottomLeft);
    case CameraView::Stitching:
        return newStitchView();
    }
    // Reached when kind holds a value outside the enumerators; showCameraView accepts the
    // resulting null.
    return nullptr;
}

// Adds the view and tells whether it really became a tab. addView may activate an existing tab
// with the same title instead, and then the view passed in is not among the tabs and the result is
// false.
bool MainWindow::showCameraView(KvView* view, const QString& title, int w, int h)
{
    addView(view, title, w, h, currentCalibration().resolution, true);
    return view && viewTabs->indexOf(view) >= 0;
}

// Compares the whole tab text, including a trailing star: a tab showing "a*" is not found by the
// title "a".
bool MainWindow::activateTab(const QString& title)
{
    for (int i = 0; i < viewTabs->count(); ++i)
        if (viewTabs->tabText(i) == title) {
            viewTabs->setCurrentIndex(i);
            return true;
        }
    return false;
}

// Finds an open picture by its file, not by its tab text, so files of the same name in two folders
// get separate tabs. Views without a path are passed over.
bool MainWindow::activateFileTab(const QString& path)
{
    const QFileInfo wanted(path);
    for (int i = 0; i < viewTabs->count(); ++i)
        if (auto* view = qobject_cast<KvImageView*>(viewTabs->widget(i));
            view && !view->path.isEmpty() && QFileInfo(view->path) == wanted) {
            viewTabs->setCurrentIndex(i);
            return true;
        }
    return false;
}

// Common entry for new tabs: it looks for an existing tab, connects the view, builds its name,
// sizes its frame and then adds it. File views are recognised by their path, so the path must be
// set before the call.
void MainWindow::addView(KvView* view, const QString& title, int w, int h, double resolution, bool makeCurrent)
{
    if (!view)
        return;
    auto* fileView = qobject_cast<KvImageView*>(view);
    const QString file = fileView ? fileView->path : QString();
    if (file.isEmpty() ? activateTab(title) : activateFileTab(file))
        return;
    // The outgoing view goes back to mode 1, the same mode onCurTabChanged sets on the view that
    // becomes current.
    if (shownView && shownView->measureManager())
        shownView->measureManager()->setMode(1);
    installShapeDialogs(shownView);
    adoptView(view);
    // Repainting stays off until the tab is complete. A return added between here and the matching
    // call at the end would leave the window frozen.
    setUpdatesEnabled(false);
    connect(view, &KvView::customMeasureMsg, this, &MainWindow::onRecvCustomMsg);
    connect(view, &KvView::profileMsg, this, &MainWindow::onRecvProMsg);
    connect(view, &KvView::scaleIndexChanged, zoomCombo, &QComboBox::setCurrentIndex);
    connect(view, &KvView::close, cameraPane, &KvCtrlPanel::onViewClosed);
    connect(view, &KvView::canvChanged, this, &MainWindow::updateStatusBar);
    connect(view, &KvView::canUndoChanged, this, &MainWindow::onCanUndoChanged);

    // Fusion and stitching titles get a running number, so the first becomes the looked-up text
    // plus 1, the next plus 2. An empty title becomes a bare number from its own counter. The
    // empty checks keep a missing translation from matching an untitled view.
    QString name = title;
    if (!name.isEmpty() && name == lookupText("ids_edf"))
        name += QString::number(++g_edfCount);
    else if (!name.isEmpty() && name == lookupText("ids_stitch"))
        name += QString::number(++g_stitchCount);
    else if (name.isEmpty())
        name = QString::number(++g_untitledCount);
    if (view->isModified())
        name += QLatin1Char('*');

    // Done before the tab is added, so that code run when the tab becomes current finds a frame of
    // w by h and measurements in the right resolution.
    view->allocFrame(w, h);
    if (KvCanvasMeasure* manager = view->measureManager()) {
        manager->setResolution(resolution);
        manager->refreshMeasurements();
    }
    const int index = viewTabs->addTab(view, name);
    if (!file.isEmpty())
        viewTabs->setTabToolTip(index, QFileInfo(file).absoluteFilePath());
    if (makeCurrent)
        viewTabs->setCurrentIndex(index);
    setUpdatesEnabled(true);
}

// Ends processing on the live: the process bar is cleared even when no such view exists, then the
// view found by liveProcessView leaves processing.
void MainWindow::endLiveProcessing()
{
    if (processBar)
        processBar->clearActive();
    KvView* view = liveProcessView();
    if (!view || !qobject_cast<KvProView*>(view))
        return;
    view->setProcessing(false);
    // The save action and the status bar belong to the current tab, so a view in the background
    // must not change them. onCurTabChanged brings them up to date when that view is selected.
    if (view == shownView) {
        view->fitToWindow();
        saveAction->setEnabled(view->isModified());
        updateStatusBar();
    }
}

KvView* MainWindow::videoView() const
{
    for (int i = 0; i < viewTabs->count(); ++i)
        if (auto* view = qobject_cast<KvView*>(viewTabs->widget(i)); view && view->viewType() == ViewVideo)
            return view;
    return nullptr;
}

// Finds a processing view that is still running. Once setProcessing(false) has taken effect, a
// finished result in a tab no longer counts.
KvView* MainWindow::liveProcessView() const
{
    for (int i = 0; i < viewTabs->count(); ++i)
        if (auto* view = qobject_cast<KvView*>(viewTabs->widget(i));
            view && view->viewType() == ViewPro && view->processing)
            return view;
    return nullptr;
}

void MainWindow::setTimeLapseEnabled(bool enabled) { timeLapseAction->setEnabled(enabled); }

// Choice 0 stands for no calibration and gives a default Calibration. The others are one-based:
// choice 3 reads calibrationList[2], and with three entries choice 4 is out of range and also
// gives the default.
Calibration MainWindow::currentCalibration() const
{
    // Without a measure toolbar the stored choice is used.
    const int index = measureToolBar ? measureToolBar->currentMagnification() : calibrationChoice;
    if (index <= 0 || index > calibrationList.size())
        return Calibration();
    return calibrationList[index - 1];
}

// Image and processing views keep the resolution they were given, so choosing another calibration
// does not change what they report. Live views, other kinds and an empty window use the chosen
// calibration.
double MainWindow::currentResolution() const
{
    if (shownView && (shownView->viewType() == ViewImage || shownView->viewType() == ViewPro) &&
        shownView->measureManager())
        return shownView->measureManager()->resolution();
    return currentCalibration().resolution;
}

// Kind 0 asks for a picture path, other values for a video path. An empty result means no path
// could be made; the user has been told by then, so the caller just has to stop.
QString MainWindow::savePath(int kind)
{
    // Every quick save and recording is numbered with one counter for the run (the settings
    // dialog's preview follows it).
    SaveRule rule = kind == 0 ? saveRuleSet.image : saveRuleSet.video;
    // rule is a copy: the fallback folder serves this call and is not written back into the
    // settings.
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

// Takes the result of a quick save: success shows the path in the status bar, failure shows a
// message there and in a box.
void MainWindow::reportQuickSave(const QString& path, bool written)
{
    if (written) {
        statusBar()->showMessage(path);
        return;
    }
    const QString text = saveFailureText(path);
    statusBar()->showMessage(text);
    // The box runs its own event loop, so it is opened from the main loop after the saving code
    // has returned. The text is captured by value, and with this as context the call is dropped if
    // the window is destroyed first.
    QTimer::singleShot(0, this, [this, text] {
        KvMessageBox box(this, text, MsgOk, MsgOk);
        box.doModal();
    });
}

void MainWindow::onOpenImage()
{
    if (!QDir(saveContext->workDir).exists())
        saveContext->workDir = QDir::homePath();
    // The dialog matches names with case on Linux: camera cards name their files in capitals.
    const QString file = QFileDialog::getOpenFileName(
        nullptr, QString(), saveContext->workDir,
        QStringLiteral("*.bmp *.png *.jpg *.jpeg *.tif *.tiff *.fits *.fit "
                       "*.BMP *.PNG *.JPG *.JPEG *.TIF *.TIFF *.FITS *.FIT"));
    // A cancelled dialog gives an empty name, which onShowImage ignores.
    onShowImage(QFileInfo(file));
}

// Opens a picture with the first reader that can decode it: Qt's, then JPEG data in TIFF, then
// FITS. Failure leaves the tabs as they were. An already open file is just brought to the front.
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
        // The scope closes Qt's reader, and with it the file, before the other readers open the
        // same path.
        QImageReader reader(path);
        reader.setAutoTransform(true);
        tooLarge = pictureTooLarge(reader.size());
        if (!tooLarge)
            image = reader.read();
    }
    // A refusal by size ends the chain. Without the flag in this test the next reader would try
    // the same oversized file again.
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
    auto* view = static_cast<KvImageView*>(adoptView(new KvImageView(false, viewTabs)));
    // Set before addView, which uses the path to look for an open tab and to fill the tool tip.
    view->path = path;
    double resolution = 0.0;
    QString damage;
    // The layer is read ahead of addView because it also supplies the resolution. Its shapes are
    // held back until the image is in the view.
    const QList<KvShape*> shapes = view->measureManager()->readLayer(path, resolution, &damage);
    if (!damage.isEmpty())  // the picture opens; the user learns why its shapes are missing
        statusBar()->showMessage(QStringLiteral("%1: %2").arg(fileinfo.fileName(), damage));
    addView(view, fileinfo.fileName(), image.width(), image.height(), resolution, true);
    view->setImage(image);
    view->keepSourceFile();
    view->measureManager()->setShapes(shapes);
    // The next open dialog starts in this folder.
    saveContext->workDir = fileinfo.absolutePath();
}

// An empty path from saveImage leaves the tab as it was. Otherwise the returned text replaces the
// whole tab text, which also removes the star. Saving from a live view keeps its title and the
// save action.
void MainWindow::onSaveImage()
{
    auto* view = qobject_cast<KvView*>(viewTabs->currentWidget());
    if (!view)
        return;
    const QString path = view->saveImage(false, saveContext->withLayer);
    if (!path.isEmpty() && view->viewType() != ViewVideo) {
        viewTabs->setTabText(viewTabs->currentIndex(), path);
        if (auto* fileView = qobject_cast<KvImageView*>(view); fileView && !fileView->path.isEmpty())
            viewTabs->setTabToolTip(viewTabs->currentIndex(), QFileInfo(fileView->path).absoluteFilePath());
        saveAction->setEnabled(false);
    }
}

void MainWindow::onCurTabChanged(int index)
{
    // When the last tab closes, index is -1 and the lookup gives null, which leads to the disabled
    // state at the end.
    shownView = qobject_cast<KvView*>(viewTabs->widget(index));

    // The measurement area follows the view.
    refillMeasureTable();
    measureToolBar->setEnabled(shownView && shownView->canMeasure());
    if (shownView && shownView->measureManager())
        shownView->measureManager()->setMode(1);
    installShapeDialogs(shownView);

    if (shownView) {
        if (zoomCombo->count() <= 1) {
            // Clearing and filling the box changes its index. The blocker keeps those changes from
            // reaching receivers as if the user had chosen a zoom.
            const QSignalBlocker block(zoomCombo);
            zoomCombo->clear();
            for (int i = 0; i < g_zoomCount; ++i)
                zoomCombo->addItem(QStringLiteral("%1%").arg(g_zoomPercents[i]));
        }
        zoomCombo->setEnabled(true);
        if (!shownView->fitted) {
            // The new page has not been laid out yet: give it the page area's size first.
            if (QWidget* page = shownView->parentWidget())
                shownView->resize(page->size());
            // Activating the layout places the children at the new size now; fitting would
            // otherwise work with sizes from before the resize.
            if (shownView->layout())
                shownView->layout()->activate();
            shownView->fitToWindow();
        }
        // Read after fitting, since that can change the zoom.
        zoomCombo->setCurrentIndex(shownView->currentZoomIndex());
        saveAction->setEnabled(shownView->isModified() && !shownView->processing);
        quickSaveAction->setEnabled(shownView->isLiveView());
        cameraPane->setPanelsEnabled(shownView->viewType() == ViewVideo);
        measureToolBar->setShapeActionsEnabled(shownView->measureManager() && shownView->measureManager()->shapeCount() > 0);
    } else {
        zoomCombo->setEnabled(false);
        saveAction->setEnabled(false);
        quickSaveAction->setEnabled(false);
        cameraPane->setPanelsEnabled(false);
        measureToolBar->setShapeActionsEnabled(false);
    }
    updateStatusBar();
}

// Keeps the star on the tab and the save action in step with the undo state. It applies to
// pictures opened from a file and to saved processing results; views not yet saved are left alone.
void MainWindow::onCanUndoChanged(bool canUndo)
{
    // sender() is null when this is called directly instead of through a signal; the current view
    // is meant then.
    auto* view = qobject_cast<KvView*>(sender());
    if (!view)
        view = shownView;
    if (!view)
        return;
    const bool applies = (view->viewType() == ViewImage && !static_cast<KvImageView*>(view)->unsaved) ||
                         (view->viewType() == ViewPro && static_cast<KvProView*>(view)->saved);
    if (!applies)
        return;
    const int index = viewTabs->indexOf(view);
    if (index < 0)
        return;
    if (view == shownView)
        saveAction->setEnabled(canUndo);
    // The star is added once and removed once: "cell.jpg" becomes "cell.jpg*", stays so on further
    // edits, and loses its last character when nothing is left to undo.
    QString title = viewTabs->tabText(index);
    if (canUndo && !title.endsWith(QLatin1Char('*')))
        viewTabs->setTabText(index, title + QLatin1Char('*'));
    else if (!canUndo && title.endsWith(QLatin1Char('*')))
        viewTabs->setTabText(index, title.left(title.size() - 1));
}

// Refreshes size and resolution from the current view. The recording, temperature and frame-rate
// items are blanked for other views but not touched for a live one, whose values are written
// elsewhere.
void MainWindow::updateStatusBar()
{
    if (shownView) {
        imageSizeItem->setItemText(shownView->imageSizeText());
        resolutionItem->setItemText(shownView->resolutionText());
        if (shownView->viewType() != ViewVideo) {
            recordItem->setItemText(QString());
            temperatureItem->setItemText(QString());
            frameRateItem->setItemText(QString());
        }
    } else {
        for (KvStatusBarItem* item : {recordItem, temperatureItem, frameRateItem, imageSizeItem, resolutionItem})
            item->setItemText(QString());
    }
}

// Lets the user give the current view another resolution. Cancelling keeps the old one; accepting
// recomputes the measurements, which would otherwise still show values of the old scale.
void MainWindow::onResLabelDoubleClicked()
{
    if (!shownView || !shownView->measureManager())
        return;
    KvCanvasMeasure* manager = shownView->measureManager();
    KvReadCalibDlg dialog(calibrationList, manager->resolution(), this);
    if (measureTable)
        measureTable->selectAll();
    if (dialog.exec() == QDialog::Accepted) {
        manager->setResolution(dialog.chosenResolution());
        manager->refreshMeasurements();
    }
    updateStatusBar();
    if (measureTable)
        measureTable->clearSelection();
}

void MainWindow::onCurZoomScaleIndexChanged(int index)
{
    auto* view = qobject_cast<KvView*>(viewTabs->currentWidget());
    // A combo box reports -1 when it has no current entry, so the index is checked before it is
    // used in the table.
    if (!view || index < 0 || index >= g_zoomCount)
        return;
    view->setZoomPercent(g_zoomPercents[index]);
}

void MainWindow::onHideSideDocks()
{
    for (KvPanel* panel : cameraPane->panels())
        panel->setSideBarMode(!panel->isSideBarMode());
    cameraDockWidget->hide();
    panelBar->show();
}

void MainWindow::onShowSideDocks(bool)
{
    // The panels come back from the side bar's popup into the control pane, in their order.
    cameraPane->restorePanels();
    // Runs after restorePanels, so the mode is switched on panels that are back in the pane.
    for (KvPanel* panel : cameraPane->panels())
        panel->toggleSideBarMode();
    cameraDockWidget->show();
}

// Rebuilds the side bar from the camera's current panels; wireControlPane connects it to the
// pane's panelsLaidOut signal.
void MainWindow::reLayoutActions()
{
    panelBar->clear();
    // isHidden tells whether the bar itself was hidden. isVisible would also be false while the
    // main window is not yet shown and would pick the wrong mode.
    const bool sideBar = !panelBar->isHidden();
    for (KvPanel* panel : cameraPane->panels()) {
        panel->setSideBarMode(sideBar);
        panel->setVisible(!sideBar);
        panelBar->addPanel(panel);
    }
}

void MainWindow::onOpenAbout()
{
    QString text = QStringLiteral("<p>") + QString::fromUtf8(appName());
    // The compiler fills in date and time when this source file is compiled, so an incremental
    // build that leaves the file alone keeps the older stamp.
    text += QStringLiteral("<p>") + lookupText("ids_built") + QStringLiteral(": ") + QStringLiteral(__DATE__) +
            QLatin1Char(' ') + QStringLiteral(__TIME__);
    text += QStringLiteral("<p>") + lookupText("ids_version") + QStringLiteral(": Linux x64 ") +
            QString::fromUtf8(appVersion()) + QLatin1Char('.') + QString::fromUtf8(appBuild());
    const QString domain = QString::fromUtf8(companyDomain());
    // A domain of one character or none gets no link.
    if (domain.size() > 1)
        text += QStringLiteral("<p><a href = ") + domain + QStringLiteral(" >") + domain + QStringLiteral("</a>");
    KvMessageBox box(this, text, MsgOk, MsgOk);
    box.doModal();
}

void MainWindow::onUpdateList(QString) {}
