// KvGavraCamera: the enumerator of the direct-UVC cameras. It lists the capture nodes of the
// camera family (by their USB identifiers) with their display names, opens one as a driver
// object, and tells of cameras that come and go. One process-wide instance serves the camera list.
#pragma once

#include <QObject>
#include <QPair>
#include <QString>
#include <QVector>

#include "app/uvc/kvgavra.h"

class KvGavraCamera : public QObject {
    Q_OBJECT
public:
    // io: the capture interface to list and open; decoder: the MJPG decoder's entry points.
    KvGavraCamera(qv::video::V4l2Io& io, const MjpgDecoderFunctions& decoder);
    ~KvGavraCamera() override;

    // The process-wide enumerator, made on first use: over the emulated cameras when
    // QV_VIRTUAL_UVC names any, else over the machine's capture nodes; the MJPG decoder of the
    // network library's function table.
    static KvGavraCamera* instance();

    // True when the path holds "vid_vvvv&pid_pppp" of one of the family's identifiers.
    static bool isGavraDevice(const QString& devicePath);
    // (device path, display name) of every camera of the family, in node order. With
    // QV_UVC_ALL=1 every capture node is listed (to try a webcam of another maker).
    QVector<QPair<QString, QString>> enumerate();
    // A new driver for the path (the caller ends it with its close), or null.
    KvGavra* open(const QString& devicePath);

    qv::video::V4l2Io& captureIo() { return io; }

signals:
    // A camera came or went (the argument is empty).
    void gavraHotPlug(QString);

public slots:
    virtual void onUVCCamHotplug(QVector<QString>, QVector<QString>) {}

private:
    qv::video::V4l2Io& io;
    MjpgDecoderFunctions decoder;
};
