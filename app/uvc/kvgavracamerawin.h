// The direct UVC driver's camera enumerator. Until the driver itself is part of the build it
// finds no device: enumerate answers with an empty list and open with no device.
#pragma once

#include <QObject>
#include <QPair>
#include <QString>
#include <QVector>

// A device of the direct driver (opened by KVGAVRACAMERAWIN::open; none exists yet).
class KVGAVRAWIN;

class KVGAVRACAMERAWIN : public QObject {
    Q_OBJECT
public:
    KVGAVRACAMERAWIN();
    // (device path, display name) of every video-input device that the driver serves.
    QVector<QPair<QString, QString>> enumerate() const;
    // The device of that path, owned by the caller until its close; null when none can be made.
    KVGAVRAWIN* open(const QString& devicePath);

signals:
    void gavraHotPlug(QString text);

public slots:
    void onUVCCamHotplug(QString) {}
};
