// The camera dock's title bar with its hide button, and the side bar that takes the panels
// while the dock is hidden: one checkable icon per panel, the panel shown in a popup beside it.
#pragma once

#include <QList>
#include <QSize>
#include <QToolBar>
#include <QWidget>

class QAction;
class QActionGroup;
class QPushButton;
class QVBoxLayout;
class KvPanel;

class KvDockTitle : public QWidget {
    Q_OBJECT
public:
    KvDockTitle(int index, QWidget* parent = nullptr);
    QSize sizeHint() const override { return minimumSizeHint(); }
    QSize minimumSizeHint() const override { return QSize(250, 20); }
    int index;
    QPushButton* hideButton = nullptr;
signals:
    void hideDock();
    void closeDock(int index);
public slots:
    void onClickClose();
};

class KvDockBar : public QToolBar {
    Q_OBJECT
public:
    explicit KvDockBar(QWidget* parent = nullptr);
    void addPanel(KvPanel* panel);
    void clear();

    QAction* placeholder = nullptr;
    QWidget* popup = nullptr;
    KvPanel* shownPanel = nullptr;
    QActionGroup* group = nullptr;
    QVBoxLayout* popupLayout = nullptr;
    QList<KvPanel*> panels;
signals:
    void sideBarHidden(bool bFolder);
public slots:
    void onHide();
    void onActionTriggered(QAction* a);
};
