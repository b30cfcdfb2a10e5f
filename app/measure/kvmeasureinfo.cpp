#include "app/measure/kvmeasureinfo.h"

#include <QHeaderView>
#include <QKeyEvent>

#include "app/shell/mainwindow.h"
#include "app/shell/utils.h"

KvMeasureInfo::KvMeasureInfo(QWidget* parent) : QTableWidget(parent)
{
    const QStringList captions = measureColumnCaptions(true);
    setColumnCount(captions.size());
    setHorizontalHeaderLabels(captions);
    verticalHeader()->setVisible(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
}

void KvMeasureInfo::setColumnVisibility(const QList<bool>& visible)
{
    if (visible.size() != columnCount())
        return;
    for (int c = 0; c < columnCount(); ++c)
        setColumnHidden(c, !visible[c]);
}

void KvMeasureInfo::keyPressed(QKeyEvent* event, int)
{
    if (event->key() == Qt::Key_Control)
        heldModifierKeys |= 1;
    else if (event->key() == Qt::Key_Shift)
        heldModifierKeys |= 2;
    if (event->key() == Qt::Key_A && (event->modifiers() & Qt::ControlModifier)) {
        selectAll();
        emit postTableMsg(MM_SelectRange, rowCount() << 16);
    } else if (event->key() == Qt::Key_Escape) {
        clearSelection();
        emit postTableMsg(MM_SelectRange, -1);
    }
}
