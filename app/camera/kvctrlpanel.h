// Stand-in of the camera control pane until the camera control lands: the camera list of the
// two libraries, refreshed on device changes, and the signals the main window connects.
#pragma once

#include <QList>
#include <QWidget>

#include "app/camera/camevents.h"
#include "app/shell/kvwidgets.h"

class QListWidget;

// A collapsible panel of the control pane (stand-in: a titled frame).
class KvPanel : public QWidget {
    Q_OBJECT
public:
    KvPanel(const QString& title, QWidget* parent = nullptr);
    void setSideBarMode(bool on) { sideBarMode = on; }
    bool isSideBarMode() const { return sideBarMode; }
    QString title;
private:
    bool sideBarMode = false;
};

class KvCtrlPanel : public QWidget {
    Q_OBJECT
public:
    explicit KvCtrlPanel(QWidget* parent = nullptr);
    QList<KvPanel*> panels() const { return panelList; }
    void expTimeRangeText(QString& minText, QString& maxText) const;
    // Number of camera-list refreshes so far.
    int refreshCount() const { return refreshes; }
    QListWidget* cameraList = nullptr;
signals:
    void notifyFpsInfo(const QString& text);
    void notifyRecordInfo(const QString& text);
    void notifyAutoCapInfo(const QString& text);
    void notifyTempInfo(const QString& text);
    void notifyProfileInfo();
    void errorOccured(eErrors error);
    void warnOccured(eWarnings warning);
    void openTriggerOptionDlg();
    void autoCaptureFinished();
    void eventHotPlug(const QString& text);
public slots:
    void onKorvnetEvent(unsigned event, unsigned param);
    void onQuickSaveImage();
    void onViewClosed(int viewType);
    void onProcess(eAdvMode mode);
    void refreshCameraList();
private:
    QList<KvPanel*> panelList;
    int refreshes = 0;
};
