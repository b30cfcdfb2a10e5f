// Stand-in of the measurement table until the measurement code lands: the columns, their
// visibility and the key handling that the main window forwards.
#pragma once

#include <QTableWidget>

#include "app/measure/measuretypes.h"

class QKeyEvent;

class KvMeasureInfo : public QTableWidget {
    Q_OBJECT
public:
    explicit KvMeasureInfo(QWidget* parent = nullptr);
    void setColumnVisibility(const QList<bool>& visible);
    void keyPressed(QKeyEvent* event, int unused = 0);
signals:
    void postTableMsg(eMMsg msg, int value);
};
