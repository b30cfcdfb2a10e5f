// The camera dock's title bar with its hide button, and the side bar that takes the panels
// while the dock is hidden.
#pragma once

#include <QToolBar>
#include <QWidget>

class KvPanel;

class KvDockTitle : public QWidget {
    Q_OBJECT
public:
    KvDockTitle(int index, QWidget* parent = nullptr);
    int index;
signals:
    void hideDock();
};

class KvDockBar : public QToolBar {
    Q_OBJECT
public:
    explicit KvDockBar(QWidget* parent = nullptr);
    void clear();
    void addPanel(KvPanel* panel);
    QList<KvPanel*> panels;
signals:
    void sideBarHidden(bool folder);
};
