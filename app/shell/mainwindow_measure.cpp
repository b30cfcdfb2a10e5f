// The main window's side of the measurement toolbar: tool clicks become drawing modes and shape
// commands of the current view's measurement manager, the manager's messages keep the bar in
// step, and the magnification calibration runs on the view it was started for.
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>
#include <QTabWidget>

#include "app/camera/kvcamera.h"
#include "app/camera/kvctrlpanel.h"
#include "app/measure/kvcalibrationdlg.h"
#include "app/measure/kvmanagedmeasure.h"
#include "app/measure/kvmeasurebar.h"
#include "app/measure/kvmeasureinfo.h"
#include "app/measure/measurecsv.h"
#include "app/measure/kvscalebardlg.h"
#include "app/measure/kvinfodialog.h"
#include "app/measure/kvmeasurecells.h"
#include "app/measure/kvmeasuremanager.h"
#include "app/measure/kvshapes.h"
#include "app/views/kvview.h"
#include "app/common/kvmessagebox.h"
#include "app/common/imagefiletypes.h"
#include "app/shell/kvtabwidget.h"
#include "app/shell/mainwindow.h"
#include "app/common/translation.h"
#include "app/common/utils.h"

namespace {

// Narrows a view's canvas measurement to the KvMeasureManager behind it. The result is null for a
// null view, for a view without a measurement object and for one whose object is not a
// KvManagedMeasure, so callers can pass currentView unchecked but must test what they get.
KvMeasureManager* managerOf(KvView* view)
{
    if (!view)
        return nullptr;
    auto* measure = qobject_cast<KvManagedMeasure*>(view->measureManager());
    return measure ? measure->manager() : nullptr;
}

// Asks for the text of a new text shape; an empty text counts as cancelled.
bool promptShapeText(QWidget* parent, QString& text)
{
    // The caller's string is replaced only on acceptance; after a cancel it still holds what was
    // passed in.
    TextEditDialog dialog(text, parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    text = dialog.text();
    return true;
}

}  // namespace

// Splits the tool clicks into two kinds: those that measureModeForAct maps to a drawing mode, and
// the move and delete commands, which act at once on the selected shapes.
void MainWindow::onShapeClicked(eActType act)
{
    // The tab shown now, which may differ from currentView while a tab change is under way.
    auto* view = qobject_cast<KvView*>(tabWidget->currentWidget());
    if (!view || !view->measureManager())
        return;
    // May be null although the view can measure. Setting a mode needs only the view's measurement
    // object, so the null test waits until the mode case has been dealt with.
    KvMeasureManager* manager = managerOf(view);
    // A result of 0 means the click stands for no drawing mode and goes on to the command switch.
    if (const int mode = measureModeForAct(act)) {
        // The prompts go in before the mode is set, so they are in place when the first shape is
        // drawn.
        installShapeDialogs(view);
        view->measureManager()->setMode(mode);
        return;
    }
    if (!manager)
        return;
    switch (act) {
    case ActMoveLeft:
    case ActMoveRight:
    case ActMoveUp:
    case ActMoveDown:
        // The direction is the distance from ActMoveLeft plus one: ActMoveLeft gives 1 and an
        // action two places after it gives 3. Reordering the four move actions in the enum would
        // therefore change the direction sent.
        manager->moveSelectedShapes(act - ActMoveLeft + 1, 1);
        break;
    case ActDeleteSelected: {
        KvMessageBox box(this, lookupText("ids_deleteitem"), MsgOk | MsgCancel, MsgOk);
        if (box.doModal() == MsgOk)
            manager->removeSelectedShapes();
        break;
    }
    default:
        break;
    }
}

void MainWindow::onDeleteAllClicked()
{
    KvMeasureManager* manager = managerOf(currentView);
    if (!manager)
        return;
    KvMessageBox box(this, lookupText("ids_deleteallitem"), MsgOk | MsgCancel, MsgOk);
    if (box.doModal() == MsgOk)
        manager->removeAllShapes();
}

// The bar's index counts from 1 for calibrations, so index 3 means calibrations[2]; index 0 stands
// for none of them and leaves the unit alone. The unit is switched before the refresh, and the
// refresh runs whichever index was chosen.
void MainWindow::onMagnifyIndexChanged(int index)
{
    if (index > 0 && index - 1 < calibrations.size() && measureBar)
        measureBar->setCurrentUnit(calibrations[index - 1].unit);
    if (currentView && currentView->measureManager())
        currentView->measureManager()->refreshMeasurements();
}

void MainWindow::onUnitIndexChanged(int)
{
    if (currentView && currentView->measureManager())
        currentView->measureManager()->refreshMeasurements();
}

// Gives the view's manager the two callbacks through which it asks the user for input. A callback
// already set is kept, so calling this on each tool click is harmless. Both lambdas capture this
// window as the dialogs' parent, so they must not be called after it is gone.
void MainWindow::installShapeDialogs(KvView* view)
{
    KvMeasureManager* manager = managerOf(view);
    if (!manager)
        return;
    if (!manager->textPrompt)
        manager->textPrompt = [this](QString& text) { return promptShapeText(this, text); };
    if (!manager->infoPrompt)
        manager->infoPrompt = [this](ShapeInfo& info) {
            InfoDialog dialog(this);
            dialog.setShapeInfo(info);
            if (dialog.exec() != QDialog::Accepted)
                return false;
            // Copied back only after acceptance; a cancelled dialog leaves the manager's record as
            // it was.
            info = dialog.info;
            return true;
        };
}

// Rebuilds the table from the current view's shapes, with row i for shape i. The message handlers
// rely on that match when they use a shape index as a row number. Without a current view the table
// stays empty and the shape actions are disabled.
void MainWindow::refillMeasureTable()
{
    if (!measureInfo)
        return;
    // Row -1 stands for all rows, so the table is empty before it is filled again.
    measureInfo->removeRow(-1);
    KvCanvasMeasure* measure = currentView ? currentView->measureManager() : nullptr;
    if (measure) {
        const QList<KvShape*> shapes = measure->shapes();
        for (int i = 0; i < shapes.size(); ++i) {
            ShapeInfo info;
            shapes[i]->getInfo(i, info);
            measureInfo->addRow(info);
        }
    }
    if (measureBar)
        measureBar->setShapeActionsEnabled(measureInfo->rowCount() > 0);
}

// Applies a manager's message to the table and the bar. A call whose sender is not a KvView, such
// as a direct one, passes the sender test and is taken as being about the current view.
void MainWindow::onRecvCustomMsg(eMMsg msg, int value)
{
    // Every view reports its manager's messages; the table shows only the current view's shapes.
    if (auto* from = qobject_cast<KvView*>(sender()); from && from != currentView)
        return;
    KvCanvasMeasure* measure = currentView ? currentView->measureManager() : nullptr;
    KvMeasureManager* manager = managerOf(currentView);
    switch (msg) {
    case MM_Update: {
        if (!measure || !measureInfo)
            break;
        const QList<KvShape*> shapes = measure->shapes();
        for (int i = 0; i < shapes.size(); ++i) {
            const KvShape* s = shapes[i];
            // With value 0 every shape's row is refreshed; with another value only the rows of
            // shapes that are selected, visible and unlocked are.
            if (value != 0 && !(s->selected && s->visible && !s->locked))
                continue;
            ShapeInfo info;
            s->getInfo(i, info);
            measureInfo->updateRow(info);
        }
        break;
    }
    case MM_ModeReset:
        if (measureBar)
            measureBar->resetTool();
        break;
    case MM_ShapeAdded: {
        if (!measure || !measureInfo)
            break;
        const QList<KvShape*> shapes = measure->shapes();
        // The message may carry the new shape's index. With 4 shapes, value 3 is used as it is,
        // while -1 or 4 falls back to the index of the manager's current shape, and without a
        // manager to -1, which adds no row.
        const int row = value >= 0 && value < shapes.size() ? value
                        : manager                          ? manager->indexOfShape(manager->current())
                                                           : -1;
        if (row >= 0 && row < shapes.size()) {
            ShapeInfo info;
            shapes[row]->getInfo(row, info);
            measureInfo->addRow(info);
        }
        if (measureBar)
            measureBar->setShapeActionsEnabled(measureInfo->rowCount() > 0);
        break;
    }
    case MM_ShapeRemoved:
        if (measureInfo)
            measureInfo->removeRow(value < 0 ? -1 : value);
        // A removal of every shape may come as single rows or as one message; either way the
        // table ends up with exactly the manager's shapes.
        if (measureInfo && measure && measureInfo->rowCount() != measure->shapeCount())
            refillMeasureTable();
        if (measureBar)
            measureBar->setShapeActionsEnabled(measureInfo && measureInfo->rowCount() > 0);
        break;
    case MM_SelectOne:
        // The row comes from the manager's current shape, not from value. The flag true marks a
        // single selection, whereas MM_SelectAdd passes false with the row in value.
        if (manager && measureInfo)
            measureInfo->selectRow(manager->indexOfShape(manager->current()), true);
        break;
    case MM_SelectAdd:
        if (measureInfo)
            measureInfo->selectRow(value, false);
        break;
    default:
        break;
    }
}

// The opposite direction to onRecvCustomMsg: edits and selections made in the table are passed to
// the current view's manager.
void MainWindow::onRecvTableMsg(eMMsg msg, int index)
{
    KvMeasureManager* manager = managerOf(currentView);
    if (!manager || !measureInfo)
        return;
    switch (msg) {
    case MM_Update: {
        ShapeInfo info = measureInfo->rowInfo(index);
        // The row number tells the manager which shape the edited values belong to, so it is set
        // from the message's index.
        info.rowIndex = index;
        manager->applyShapeInfo(info);
        break;
    }
    case MM_SelectOne:
    case MM_SelectAdd:
        manager->selectShape(index, msg == MM_SelectAdd);
        break;
    // Both ends of the range are packed into one int, the first in the low 16 bits and the second
    // in the high 16. For example 0x00050002 selects from row 2 to row 5. The -1 must be tested
    // before unpacking, since it would otherwise read as 65535 for both ends.
    case MM_SelectRange:
        // Escape in the table clears the canvas's selection as well.
        if (index == -1)
            manager->clearSelection();
        else
            manager->selectShapeRange(index & 0xffff, (index >> 16) & 0xffff);
        if (currentView)
            currentView->update();
        break;
    default:
        break;
    }
}

void MainWindow::onExportClicked()
{
    if (!measureInfo)
        return;
    // The text is built before the path is asked for, so the file holds the table and unit as they
    // were at the click.
    const QString text = measurementCsv(measureInfo->records(), lengthUnitSymbol(currentUnit()));
    QString path;
    // When a prompt function is set it takes the place of the file dialog; its path goes through
    // the same extension and overwrite steps.
    if (exportPathPrompt) {
        path = exportPathPrompt(defaultWorkDir);
    } else {
        QString selected = csvFileFilter();
        path = QFileDialog::getSaveFileName(this, QString(), defaultWorkDir, csvFileFilter(), &selected,
                                            QFileDialog::HideNameFilterDetails);
    }
    if (path.isEmpty())
        return;
    // A name typed without an extension gets the one of its type; the dialog asked about
    // replacing the name as typed, so a file of the completed name is asked about here.
    if (QFileInfo(path).suffix().isEmpty()) {
        // Only a name with no suffix at all is completed: "cells" becomes "cells.csv", while
        // "cells.txt" and "cells.2" stay as typed.
        path += QStringLiteral(".csv");
        if (QFileInfo::exists(path)) {
            KvMessageBox box(this, replaceFileQuestion(path), MsgYes | MsgNo, MsgNo);
            if (box.doModal() != MsgYes)
                return;
        }
    }
    QString error;
    if (!writeCsvFile(path, text, &error)) {
        KvMessageBox box(this, fillMarks(lookupText("ids_savefilefail2"), {QDir::toNativeSeparators(path)}), MsgOk, MsgOk);
        box.doModal();
        return;
    }
    // The folder is remembered only after a successful write, so a cancelled or failed export
    // keeps the former one.
    defaultWorkDir = QFileInfo(path).absolutePath();
}

// Starts a calibration on the current view. The checks come first, so declining a question leaves
// the manager and the bar untouched. The dialog is shown without blocking, and the rest happens in
// onCalibrationApply and onCalibrationComplete.
void MainWindow::onCalibrationClicked()
{
    KvView* view = currentView;
    KvMeasureManager* manager = managerOf(view);
    if (!manager)
        return;
    // One calibration runs at a time; a second click only brings its dialog to the front.
    if (calibrationDlg) {
        calibrationDlg->raise();
        return;
    }
    // A calibration made at another resolution than the camera's largest would not fit stills.
    KvCamera* camera = ctrlPanel ? ctrlPanel->currentCamera() : nullptr;
    // Only the widths are compared, and only for a camera that lists preview resolutions. A frame
    // 1280 wide against a maximum of 2592 brings up the message.
    if (camera && !camera->previewResolutions().isEmpty() && camera->frameSize().width() != camera->maxResolution().width()) {
        const QSize now = camera->frameSize(), max = camera->maxResolution();
        QString text = fillMarks(lookupText("ids_videocalibratemax1"),
                                 {QString::number(now.width()), QString::number(now.height()),
                                  QString::number(max.width()), QString::number(max.height())});
        // The text holds the line break as four written-out characters, which are turned into a
        // real one here.
        text.replace(QLatin1String("\\r\\n"), QLatin1String("\n"));
        KvMessageBox box(this, text, MsgYes, MsgYes);
        if (box.doModal() == MsgYes)
            return;
    }
    if (view->zoom() != 1.0) {
        // The zoom is shown in percent with six decimals, so 0.5 reads 50.000000.
        const QString text = fillMarks(lookupText("ids_videozoomfloat"), {QString::number(view->zoom() * 100.0, 'f', 6)});
        KvMessageBox box(this, text, MsgYes | MsgNo, MsgYes);
        if (box.doModal() == MsgNo)
            return;
    }
    if (!view || !managerOf(view))
        return;  // the view went away while a question was open
    manager->setCalibrationMode(true);
    // The tools stay disabled until onCalibrationComplete enables them again.
    if (measureBar)
        measureBar->setToolsEnabled(false);
    manager->setMode(1);

    // Kept for the two slots below, because the user can change tabs while the dialog is open.
    calibrationView = view;
    calibrationDlg = new KvCalibrationDlg(calibrations, view->viewType() == ViewImage, this);
    const int w = view->width() - 1, h = view->height() - 1;
    // The size must be settled before the move, which uses the dialog's width. The dialog is
    // centred across the view with its top edge at half height: in a view of 801 by 601, a dialog
    // 300 wide goes to (250, 300).
    calibrationDlg->adjustSize();
    calibrationDlg->move(view->mapToGlobal(QPoint(w / 2 - calibrationDlg->width() / 2, h / 2)));
    connect(manager, &KvMeasureManager::calibrationLengthChanged, calibrationDlg.data(), &KvCalibrationDlg::onLengthChanged);
    connect(calibrationDlg.data(), &KvCalibrationDlg::calibrationComplete, this, &MainWindow::onCalibrationComplete);
    connect(calibrationDlg.data(), &KvCalibrationDlg::calibrationApply, this, &MainWindow::onCalibrationApply);
    calibrationDlg->show();
    // A line that is already there gave its length before the signal was connected, so it is
    // passed on once by hand.
    if (KvCalibrationShape* line = manager->calibration())
        calibrationDlg->onLengthChanged(distanceOf(line->points.value(0), line->points.value(1)));
}

void MainWindow::onCalibrationComplete(Calibration calibration)
{
    // The view the dialog was opened for, even when another tab is current now.
    KvView* view = calibrationView;
    // Mode, tools and the remembered view are reset before the result is examined, so a
    // calibration that ends without a usable name or resolution still returns the window to normal
    // work.
    calibrationView = nullptr;
    if (KvMeasureManager* manager = managerOf(view))
        manager->setCalibrationMode(false);
    if (measureBar)
        measureBar->setToolsEnabled(true);
    if (calibration.name.isEmpty() || !isUsableResolution(calibration.resolution))
        return;
    // The picture the line was drawn on has exactly this scale (a live view follows the
    // selected magnification instead).
    if (view && view->viewType() != ViewVideo && view->measureManager())
        view->measureManager()->setResolution(calibration.resolution);
    calibrations << calibration;
    if (measureBar) {
        measureBar->appendMagnification(calibration.name);
        // The new entry is the last one, and the bar counts calibrations from 1, so the size after
        // appending is its index: as the third calibration it is calibrations[2] and index 3. It
        // must be appended to the bar before it can be chosen.
        measureBar->setCurrentMagnification(int(calibrations.size()));
        measureBar->setCurrentUnit(calibration.unit);
    }
    if (view && view->measureManager())
        view->measureManager()->refreshMeasurements();
    updateStatusBar();
}

// Puts a resolution on the still image while the dialog is open, without adding a calibration to
// the list. The status bar follows only if that image is the current view.
void MainWindow::onCalibrationApply(double resolution)
{
    KvView* view = calibrationView;
    if (!view || view->viewType() != ViewImage || !view->measureManager() || !isUsableResolution(resolution))
        return;
    view->measureManager()->setResolution(resolution);
    view->measureManager()->refreshMeasurements();
    if (view == currentView)
        statusResolution->setItemText(view->resolutionText());
}

void MainWindow::onScaleBarClicked()
{
    KvMeasureManager* manager = managerOf(currentView);
    if (!manager)
        return;
    manager->setMode(1);
    // The dialog learns whether a resolution is in force and starts from the current calibration's
    // unit.
    KvScaleBarDlg dialog(currentResolution() != 0.0, currentCalibration().unit, this);
    // A length of zero or less adds no scale bar, even when the dialog was accepted.
    if (dialog.exec() == QDialog::Accepted && dialog.length() > 0.0f)
        manager->addScaleBar(dialog.length(), dialog.unit());
}

// The cast also fails for a null view, so a picture arriving while no still image is current is
// dropped.
void MainWindow::onHistImageChanged(QImage& img)
{
    if (qobject_cast<KvImageView*>(currentView))
        currentView->setImage(img);
}

// Profiles are requested only for a live view; with a still image current the notice is ignored.
void MainWindow::onNotifyProfile()
{
    if (currentView && currentView->viewType() == ViewVideo)
        if (KvMeasureManager* manager = managerOf(currentView))
            manager->requestProfile();
}
