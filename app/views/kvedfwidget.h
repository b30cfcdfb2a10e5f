// The depth-fusion canvas: the fused picture like any still canvas, with the live camera frame
// in a small picture-in-picture overlay that the user drags to any corner of the canvas.
#pragma once

#include <QImage>
#include <QRect>
#include <QSize>
#include <QWidget>

#include "app/views/kvwidget.h"

class QHBoxLayout;

// Corner of the overlay.
enum ePOS { PosNone = -1, PosTopLeft = 1, PosTopRight = 3, PosBottomLeft = 6, PosBottomRight = 8 };

// The live frame, scaled into the whole overlay. Dragging it over a corner region of its parent
// announces that corner; releasing there asks the parent to move it.
class KvAdditionWidget : public QWidget {
    Q_OBJECT
public:
    explicit KvAdditionWidget(QWidget* parent = nullptr, int position = PosBottomLeft);
    // Copies one 24-bit RGB frame (rows padded to 4 bytes); a new size makes a new picture.
    void putFrame(const uchar* data, int w, int h);
    // The corner region of the parent (overlay-sized rectangles, checked bottom-left, top-left,
    // top-right, bottom-right) that holds p, in the parent's coordinates; PosNone when none does.
    int cornerAt(const QPoint& p, QRect* region) const;

    int position;
    QImage picture;
    QSize pictureSize{-1, -1};

signals:
    void regionWillChange(QRect rect);
    void regionDidChange(int position);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

class KvEdfWidget : public KvPresentWidget {
    Q_OBJECT
public:
    KvEdfWidget(QWidget* parent, int corner);
    // The live frame into the overlay; the overlay's height follows the frame's aspect.
    void putLiveFrame(const uchar* data, int w, int h);
    // The overlay shows only while processing; the measurement history is emptied either way.
    void setProcessing(bool processing);
    KvAdditionWidget* overlayWidget() const { return overlay; }
    QRect targetRegion() const { return target; }
    // Frames the fusion worker fused and skipped (it is slower than the stream): while any were
    // skipped, "fused / fed" shows in the canvas's top-right corner. Processing off clears it.
    void setFrameCounts(quint64 fused, quint64 skipped);
    QString frameCountText() const { return countText; }

public slots:
    void onAdditionRegionWillChange(QRect rect);
    void onAdditionRegionDidChange(int position);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void alignOverlay(int corner);

    QHBoxLayout* overlayLayout = nullptr;
    QRect target;
    KvAdditionWidget* overlay = nullptr;
    QString countText;
};
