// The stitching canvas: the visible part of the growing mosaic with the live frame, and the
// finished mosaic as its picture.
#include "app/views/kvstitchwidget.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QUndoStack>
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "app/measure/kvcanvasmeasure.h"
#include "app/common/kvmessagebox.h"
#include "app/shell/mainwindow.h"
#include "app/common/translation.h"

KvStitchWidget::KvStitchWidget(QWidget* parent) : KvPresentWidget(false, parent)
{
    noticeFont.setPixelSize(32);
}

// Drops the picture and sets the size, centre and offset that painting and scrolling work from.
// The offset is the distance of the view's centre from the mosaic's: while stitching it points at
// the latest frame. A frame 200 wide at x = 600 in a mosaic 1000 wide gives 100 + 600 - 500 = 200.
void KvStitchWidget::allocFrame(int w, int h)
{
    picture = QImage();
    pictureSize = QSize(w, h);
    centrePoint = QPoint((w - 1) / 2, (h - 1) / 2);
    g_imageWidth = w;
    g_imageHeight = h;
    offset = busy ? QPoint(boxW / 2 + boxX - w / 2, boxH / 2 + boxY - h / 2) : QPoint(0, 0);
}

void KvStitchWidget::putFrame(const uchar* data, int w, int h)
{
    // Until a result has set visibleRect there is no place to draw the frame, so it is dropped.
    if (!busy || visibleRect.isEmpty() || !data || w <= 0 || h <= 0)
        return;
    if (frameImage.isNull())
        frameImage = QImage(w, h, QImage::Format_RGB888);
    // A run keeps the size of its first frame: a frame of another size is dropped.
    if (frameImage.isNull() || frameImage.size() != QSize(w, h))
        return;
    // One block copy works because both sides pad their rows to 4 bytes: at 5 pixels a row holds
    // 15 bytes and takes 16.
    std::memcpy(frameImage.bits(), data, size_t(frameImage.bytesPerLine()) * size_t(h));
    update();
}

// Works out which mosaic pixels the widget can show at the current zoom, centred on the frame
// while tracking and otherwise on the scroll offset. A widget 800 wide at zoom 0.5 shows 1600
// pixels. For a frame 1000 wide at x = 3000 in a mosaic 4000 wide, the left edge would be 500 +
// 3000 - 800 = 2700 and is clamped to 2400.
void KvStitchWidget::updateVisibleRect(int posX, int posY, int curW, int curH)
{
    const int W = pictureSize.width(), H = pictureSize.height();
    const int vw = int(width() / zoomFactor), vh = int(height() / zoomFactor);
    int x1, y1;
    if (trackMode) {
        x1 = curW / 2 + posX - vw / 2;
        y1 = curH / 2 + posY - vh / 2;
    } else {
        x1 = W / 2 + offset.x() - vw / 2;
        y1 = H / 2 + offset.y() - vh / 2;
    }
    // std::clamp needs its lower bound not above its upper one, so a mosaic narrower than the view
    // starts at 0 instead.
    x1 = vw <= W ? std::clamp(x1, 0, W - vw) : 0;
    y1 = vh <= H ? std::clamp(y1, 0, H - vh) : 0;
    visibleRect = QRect(QPoint(x1, y1), QPoint(x1 + std::min(vw, W) - 1, y1 + std::min(vh, H) - 1));
    if (trackMode) {
        const QPoint c = visibleRect.center();
        // Keeps the offset in step with the tracked part, so that the view stays where it is when
        // tracking ends.
        offset = QPoint(c.x() - centrePoint.x(), c.y() - centrePoint.y());
        // Bars count in tens of pixels. A bar whose value changes calls back into setHorOffset,
        // which rounds the offset to a multiple of 10 and marks an update as pending.
        emit changeHorScrollValue(offset.x() / 10);
        emit changeVerScrollValue(offset.y() / 10);
    }
}

void KvStitchWidget::showStitchImage(const uchar* outData, int outW, int outH, int curW, int curH, int posX,
                                     int posY, int quality, float sharp, bool bupdate, bool bsize)
{
    // finish() clears processor, so a result delivered after the end is dropped here and cannot
    // set busy again.
    if (!processor || !outData)
        return;
    busy = true;
    // Must be stored before allocFrame, which derives the offset from the box.
    boxX = posX, boxY = posY, boxW = curW, boxH = curH;
    if (QSize(outW, outH) != pictureSize || bsize) {
        allocFrame(outW, outH);
        // Sent before the visible part is computed, so the scroll bars have the range of the new
        // size when their values arrive.
        emit canvasSizeChanged(zoomFactor);
    }
    if (quality == StitchTracked)
        trackColour = QColor(255, 255, 0);
    else if (quality == StitchLostTrack)
        trackColour = QColor(255, 0, 0);
    else
        trackColour = QColor(0, 255, 0);
    // Values up to about 0.01 become 0, which hides the bar in paintEvent.
    sharpness = sharp - 0.01f > 1e-6f ? sharp : 0.0f;
    // A result that fails this test still updates the box and border but keeps the old overview,
    // and a pending update waits for a later result.
    if ((curW != 0 || curH != 0) && (posX != 0 || posY != 0) && (bupdate || pendingUpdate || trackMode)) {
        pendingUpdate = false;
        updateVisibleRect(posX, posY, curW, curH);
        const int ow = int(visibleRect.width() * zoomFactor), oh = int(visibleRect.height() * zoomFactor);
        // Also keeps a zero width from copyRegion, where it would mean the whole mosaic.
        if (ow > 0 && oh > 0) {
            // Reused while the shown size stays: only the visible part is copied, already scaled.
            if (overviewImage.size() != QSize(ow, oh))
                overviewImage = QImage(ow, oh, QImage::Format_RGB888);
            if (!overviewImage.isNull())
                processor->copyRegion(overviewImage.bits(), ow, oh, visibleRect.x(), visibleRect.y(),
                                      visibleRect.width(), visibleRect.height());
        }
    }
    update();
}

// Does not move the view itself: while stitching, the next result recomputes the visible part. The
// signal goes out even when the mode stays the same.
void KvStitchWidget::setTrackMode(bool on)
{
    trackMode = on;
    if (busy)
        pendingUpdate = true;
    emit trackModeChanged(on);
}

void KvStitchWidget::setExpandNotice(bool on)
{
    if (expandNotice == on)
        return;
    expandNotice = on;
    update();
}

void KvStitchWidget::finish()
{
    trackMode = false;
    pendingUpdate = false;
    // Cleared before allocFrame, which then centres the finished mosaic with a zero offset.
    busy = false;
    emit trackModeChanged(false);
    manager->clearShapes();
    manager->undoStack()->clear();
    // A repeated call finds no source and keeps the picture made the first time.
    if (!processor) {
        update();
        return;
    }
    KvStitchSource* source = processor;
    // Cleared before stop(), so a result that arrives during the stop is ignored by
    // showStitchImage.
    processor = nullptr;
    // Must come before canvasRect: frames merged during the stop can still enlarge the stitched
    // area.
    source->stop();
    int x = 0, y = 0, w = 0, h = 0;
    source->canvasRect(x, y, w, h);
    if (w != 0 && h != 0) {
        allocFrame(w, h);
        picture = QImage(w, h, QImage::Format_RGB888);
        if (picture.isNull()) {
            QWidget* owner = g_mainWindow ? static_cast<QWidget*>(g_mainWindow) : this;
            KvMessageBox box(owner, lookupText("ids_stitchfail"), MsgOk, MsgOk);
            box.doModal();
        } else {
            emit canvasSizeChanged(zoomFactor);
            // Source and target sizes are equal, so the mosaic is copied unscaled. A new QImage
            // holds undefined pixels, hence the grey fill when nothing was copied.
            if (!source->copyRegion(picture.bits(), w, h, x, y, w, h))
                picture.fill(QColor(kCanvasGrey, kCanvasGrey, kCanvasGrey));
        }
    }
    // A null frame lets the next run take the size of its own first frame.
    frameImage = QImage();
    overviewImage = QImage();
    visibleRect = QRect();
    expandNotice = false;
    update();
}

void KvStitchWidget::viewChanged()
{
    // While stitching, the next result recomputes the shown part instead of a repaint now.
    if (busy)
        pendingUpdate = true;
    else
        update();
}

// z must be above zero, since updateVisibleRect and the notice font divide by it.
void KvStitchWidget::setZoom(double z)
{
    if (std::fabs(zoomFactor - z) <= 1e-6)
        return;
    zoomFactor = z;
    viewChanged();
}

void KvStitchWidget::setHorOffset(int ox)
{
    offset.setX(ox);
    viewChanged();
}

void KvStitchWidget::setVerOffset(int oy)
{
    offset.setY(oy);
    viewChanged();
}

// The measuring tools get the click first, and tracking is toggled when they do not use it.
void KvStitchWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (manager->mouseDoubleClick(event, widgetToImage(event->localPos())))
        return;
    setTrackMode(!trackMode);
}

void KvStitchWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (busy)
        pendingUpdate = true;
}

// Paints around the widget's centre: first the overview and live frame while stitching or the
// picture afterwards, then the shapes on top in both states.
void KvStitchWidget::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillRect(event->rect(), QColor(kCanvasGrey, kCanvasGrey, kCanvasGrey));
    const int hx = (width() - 1) / 2, hy = (height() - 1) / 2;
    const int cx = centrePoint.x(), cy = centrePoint.y();
    const int W = pictureSize.width(), H = pictureSize.height();
    if (busy) {
        // Already at screen scale, so it is drawn before the zoom is applied.
        if (!overviewImage.isNull())
            painter.drawImage(QPoint(hx - overviewImage.width() / 2, hy - overviewImage.height() / 2), overviewImage);
        if (!frameImage.isNull() && !visibleRect.isEmpty()) {
            painter.save();
            painter.translate(hx, hy);
            painter.scale(zoomFactor, zoomFactor);
            const QPoint vc = visibleRect.center();
            // Moves the origin to the frame's centre. With the box at x = 3000, 1000 wide, and a
            // visible centre of 3199, that is 301 mosaic pixels to the right, about 150 on screen
            // at zoom 0.5.
            painter.translate(boxX + boxW / 2 - vc.x(), boxY + boxH / 2 - vc.y());
            const QRect r(-frameImage.width() / 2, -frameImage.height() / 2, frameImage.width(), frameImage.height());
            painter.drawImage(r, frameImage);
            QPen pen(trackColour, 6);
            pen.setCapStyle(Qt::SquareCap);
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            // The pen is 6 wide and centred on its line, so moving the line out by 3 keeps the
            // border off the frame's pixels.
            painter.drawRect(r.adjusted(-3, -3, 3, 3));
            if (sharpness > FLT_EPSILON) {
                const QColor grey(98, 98, 98);
                painter.setPen(QPen(grey, 4));
                const QRectF bar(QPointF(r.left() - 2, r.top() - 35), QPointF(r.right() + 2, r.top() - 12));
                painter.drawRect(bar);
                painter.fillRect(QRectF(bar.left(), bar.top(), bar.width() * double(sharpness), bar.height()), grey);
            }
            if (expandNotice) {
                QFont font = noticeFont;
                // Dividing by the zoom cancels the painter's scale: at 0.5 the font is 40 points
                // and appears as 20.
                font.setPointSizeF(std::max(0.5, 20.0 / zoomFactor));
                painter.setFont(font);
                painter.setPen(QColor(255, 0, 0));
                const QFontMetrics metrics(font);
                const int th = metrics.height();
                painter.drawText(QRect(r.left() + 10, r.bottom() - th - 9, r.width() - 19, metrics.lineSpacing()),
                                 Qt::AlignLeft | Qt::AlignVCenter, lookupText("ids_stitchexpand"));
            }
            painter.restore();
        }
    } else if (!picture.isNull()) {
        painter.save();
        painter.translate(hx, hy);
        painter.scale(zoomFactor, zoomFactor);
        painter.translate(-offset.x(), -offset.y());
        painter.setRenderHint(QPainter::SmoothPixmapTransform, zoomFactor < 1.0);
        // Only the part of the picture inside the repainted area is drawn.
        const QRectF shown = painter.transform().inverted().mapRect(QRectF(event->rect())).translated(cx, cy);
        // toAlignedRect rounds outwards, so pixels partly inside the repainted area are drawn too.
        const QRect src = shown.toAlignedRect().intersected(QRect(0, 0, W, H));
        if (!src.isEmpty())
            painter.drawImage(QRectF(src.translated(-cx, -cy)), picture, src);
        painter.restore();
    }
    painter.save();
    painter.translate(hx, hy);
    painter.scale(zoomFactor, zoomFactor);
    painter.translate(-offset.x(), -offset.y());
    // The painter's origin is the picture's centre, which puts the picture's first pixel at (-cx,
    // -cy).
    g_paintOffsetX = -cx;
    g_paintOffsetY = -cy;
    // Shapes reaching beyond the picture are cut at its edge.
    painter.setClipRect(QRect(QPoint(-cx, -cy), QPoint(W - 1 - cx, H - 1 - cy)), Qt::ReplaceClip);
    manager->paint(&painter);
    painter.restore();
}
