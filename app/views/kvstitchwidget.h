// The stitching canvas: while live stitching runs it shows the part of the growing mosaic around
// the camera's position at screen scale, with the live frame framed in the colour of its
// registration state, a sharpness bar and a notice while the mosaic grows; when stitching ends it
// takes the whole stitched area as its picture, on which the user measures.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>

#include "app/views/kvwidget.h"

// What the canvas needs of the stitching worker: region copies out of the mosaic, and at the end
// the stitched area. Implemented over the live stitching worker by the camera control.
class KvStitchSource {
public:
    virtual ~KvStitchSource() = default;
    // Resizes the mosaic region (x, y, w, h) into dst (dstH rows of dstW RGB pixels, rows padded
    // to 4 bytes); w = 0 copies the whole mosaic. False when nothing could be copied.
    virtual bool copyRegion(uchar* dst, int dstW, int dstH, int x, int y, int w, int h) = 0;
    // Ends registration (frames still queued for merging are merged).
    virtual void stop() = 0;
    // The stitched area in mosaic coordinates.
    virtual void canvasRect(int& x, int& y, int& w, int& h) = 0;
};

// Registration states of a result and the colours of the frame's border.
enum eStitchQuality { StitchKeyframe = 1, StitchTracked = 2, StitchLostTrack = 3, StitchWeak = 4 };

class KvStitchWidget : public KvPresentWidget {
    Q_OBJECT
public:
    explicit KvStitchWidget(QWidget* parent = nullptr);

    // The mosaic's size only (no picture is made while stitching runs).
    void allocFrame(int w, int h);
    // A live frame, drawn at the current position while stitching runs.
    void putFrame(const uchar* data, int w, int h);
    // One registration result: the mosaic size, the frame's size and place in it, its quality,
    // its sharpness (0 to 1), whether the mosaic changed and whether its size changed.
    void showStitchImage(const uchar* outData, int outW, int outH, int curW, int curH, int posX, int posY,
                         int quality, float sharpness, bool bupdate, bool bsize);
    void setTrackMode(bool on);
    // Ends stitching: the shapes go, and the stitched area becomes the picture.
    void finish();
    void setZoom(double z);
    void setHorOffset(int ox);
    void setVerOffset(int oy);
    void setProcessor(KvStitchSource* source) { processor = source; }
    void setExpandNotice(bool on);

    // The visible part of the mosaic for a frame at (posX, posY) of curW x curH.
    void updateVisibleRect(int posX, int posY, int curW, int curH);

    bool isBusy() const { return busy; }
    bool isTracking() const { return trackMode; }
    bool hasPendingUpdate() const { return pendingUpdate; }
    QColor borderColour() const { return trackColour; }
    float sharpnessShown() const { return sharpness; }
    QRect visibleRegion() const { return visibleRect; }
    const QImage& overview() const { return overviewImage; }
    const QImage& liveFrame() const { return frameImage; }
    bool expandNoticeShown() const { return expandNotice; }
    KvStitchSource* source() const { return processor; }

signals:
    void canvasSizeChanged(double scale);
    void trackModeChanged(bool on);
    void changeVerScrollValue(int value);
    void changeHorScrollValue(int value);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void viewChanged();

    QImage frameImage;
    int boxX = 0, boxY = 0, boxW = -1, boxH = -1;  // the latest frame in the mosaic
    QImage overviewImage;
    QRect visibleRect;
    bool trackMode = false;
    bool pendingUpdate = false;
    bool busy = false;
    QColor trackColour{0, 255, 0};
    float sharpness = 0.0f;
    KvStitchSource* processor = nullptr;
    bool expandNotice = false;
    QFont noticeFont;
};
