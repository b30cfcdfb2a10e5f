// The main window's side of the measurement toolbar: tool clicks become drawing modes and shape
// commands of the current view's measurement manager, and the manager's messages keep the bar
// in step.
#include <QDialog>
#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/measure/kvmanagedmeasure.h"
#include "app/measure/kvmeasurebar.h"
#include "app/measure/kvmeasuremanager.h"
#include "app/views/kvview.h"
#include "app/shell/kvmessagebox.h"
#include "app/shell/kvtabwidget.h"
#include "app/shell/mainwindow.h"
#include "app/shell/translation.h"

namespace {

KvMeasureManager* managerOf(KvView* view)
{
    if (!view)
        return nullptr;
    auto* measure = qobject_cast<KvManagedMeasure*>(view->measureManager());
    return measure ? measure->manager() : nullptr;
}

// Asks for the text of a new text shape; an empty text counts as cancelled. The measurement
// table's own text dialog takes this place once the table is in.
bool promptShapeText(QWidget* parent, QString& text)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(lookupText("ids_text"));
    auto* edit = new QPlainTextEdit(&dialog);
    edit->setMaximumHeight(80);
    edit->setMinimumWidth(120);
    edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    edit->setPlainText(text);
    auto* buttons = new QDialogButtonBox(&dialog);
    buttons->addButton(lookupText("ids_ok"), QDialogButtonBox::AcceptRole);
    buttons->addButton(lookupText("ids_cancel"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(edit);
    layout->addWidget(buttons);
    edit->setFocus();
    if (dialog.exec() != QDialog::Accepted || edit->toPlainText().isEmpty())
        return false;
    text = edit->toPlainText();
    return true;
}

}  // namespace

void MainWindow::onShapeClicked(eActType act)
{
    // The tab shown now, which may differ from currentView while a tab change is under way.
    auto* view = qobject_cast<KvView*>(tabWidget->currentWidget());
    if (!view || !view->measureManager())
        return;
    KvMeasureManager* manager = managerOf(view);
    if (const int mode = measureModeForAct(act)) {
        if (act == ActText && manager && !manager->textPrompt)
            manager->textPrompt = [this](QString& text) { return promptShapeText(this, text); };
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

void MainWindow::onRecvCustomMsg(eMMsg msg, int)
{
    if (!measureBar)
        return;
    switch (msg) {
    case MM_ModeReset:
        measureBar->resetTool();
        break;
    case MM_ShapeAdded:
    case MM_ShapeRemoved: {
        // The measurement table's rows follow the manager's shapes one to one.
        const bool any = currentView && currentView->measureManager() &&
                         currentView->measureManager()->shapeCount() > 0;
        measureBar->setShapeActionsEnabled(any);
        break;
    }
    default:
        break;
    }
}
