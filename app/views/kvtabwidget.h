// The central tab area of the main window: one tab per view, closed with a save question.
#pragma once

#include <QTabWidget>

class QMenu;

class KvTabWidget : public QTabWidget {
    Q_OBJECT
public:
    explicit KvTabWidget(QWidget* parent = nullptr);
    ~KvTabWidget() override;
    // Closes every tab but keep (-1: all); false when the user cancelled.
    bool closeAllExcept(int keep);
    void markCurrentModified(bool modified);
    QMenu* contextMenu = nullptr;
protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
public slots:
    void closeWidgetAt(int index);
    void onCloseAct();
    void onCloseOtherAct();
};
