// The camera list panel: one clickable line per connected camera; a click tells the control
// pane which camera the user picked.
#pragma once

#include <QLabel>
#include <QList>
#include <QMetaType>
#include <QString>

#include "app/camera/kvpanelframe.h"

// One entry of the camera list. kind: 0 placeholder (not clickable), 1 library camera,
// 2 network camera, 3 direct UVC camera; index: position within the enumeration of its kind.
struct KVCamList {
    int kind = 0;
    QString name;
    int index = 0;
};
Q_DECLARE_METATYPE(KVCamList)

// One line of the list: underlines itself under the pointer and reports a left click.
class KvLabel : public QLabel {
    Q_OBJECT
public:
    KvLabel(const QString& text, int kind, int position, QWidget* parent = nullptr);
    int kind;
    int position;
signals:
    void onCamClicked(int index);
protected:
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

class KvCamListPanel : public KvPanel {
    Q_OBJECT
public:
    explicit KvCamListPanel(QWidget* owner);
    // Adds a line unless an entry of the same kind and name is listed already.
    void addCamera(const QString name, int kind, int index);
    void clearCameras();
    QList<KVCamList> cameraList() const { return entries; }

    QWidget* owner;
    QVBoxLayout* listLayout = nullptr;

signals:
    void camClicked(KVCamList entry);
public slots:
    void onCamClicked(int position);

protected:
    void initTitle() override;
    void initContent() override;

private:
    void addSeparator();
    QList<KVCamList> entries;
};
