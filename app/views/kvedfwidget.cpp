// The depth-fusion canvas and its draggable live overlay.
#include "app/views/kvedfwidget.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QUndoStack>
#include <cstring>

#include "app/measure/kvcanvasmeasure.h"
#include "app/common/appglobals.h"

KvAdditionWidget::KvAdditionWidget(QWidget* parent, int position) : QWidget(parent), position(position) {}

// Copies the frame, so the caller may reuse its buffer after the call. The buffer must hold h
// padded rows, which is not checked here: at w = 5 a row takes 16 bytes, not 15.
void KvAdditionWidget::putFrame(const uchar* data, int w, int h)
{
    if (!data || w <= 0 || h <= 0)
        return;
    // The image is reallocated only when the size changes; frames of the same size reuse its
    // memory.
    if (QSize(w, h) != pictureSize) {
        picture = QImage(w, h, QImage::Format_RGB888);
        picture.fill(QColor(kCanvasGrey, kCanvasGrey, kCanvasGrey));
        pictureSize = QSize(w, h);
    }
    // Still null when the image could not be allocated; the frame is then skipped.
    if (picture.isNull())
        return;
    // The frame's rows are padded to 4 bytes, as the picture's are.
    std::memcpy(picture.bits(), data, size_t(picture.bytesPerLine()) * size_t(h));
    update();
}

// Takes p in the host's coordinates and tests four overlay-sized areas, one in each corner of the
// host. With a 1000 x 800 host and a 300 x 225 overlay the bottom-right area starts at (700, 575).
// On a host too small to keep the areas apart, the first match in the table wins. The region is
// left untouched when no corner matches.
int KvAdditionWidget::cornerAt(const QPoint& p, QRect* region) const
{
    const QWidget* host = parentWidget();
    if (!host)
        return PosNone;
    const int w = width(), h = height();
    const int W = host->width(), H = host->height();
    const struct {
        int corner;
        QRect rect;
    } corners[] = {{PosBottomLeft, QRect(0, H - h, w, h)},
                   {PosTopLeft, QRect(0, 0, w, h)},
                   {PosTopRight, QRect(W - w, 0, w, h)},
                   {PosBottomRight, QRect(W - w, H - h, w, h)}};
    for (const auto& c : corners)
        if (c.rect.contains(p)) {
            if (region)
                *region = c.rect;
            return c.corner;
        }
    return PosNone;
}

void KvAdditionWidget::enterEvent(QEvent* event)
{
    setCursor(Qt::OpenHandCursor);
    QWidget::enterEvent(event);
}

void KvAdditionWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        setCursor(Qt::ClosedHandCursor);
}

void KvAdditionWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (!parentWidget())
        return;
    QRect region;
    // The event position is relative to the overlay, while the corner areas are in the host's
    // coordinates, hence the mapping.
    position = cornerAt(mapToParent(event->pos()), &region);
    if (position != PosNone)
        emit regionWillChange(region);
}

void KvAdditionWidget::mouseReleaseEvent(QMouseEvent*)
{
    setCursor(Qt::OpenHandCursor);
    if (position != PosNone)
        emit regionDidChange(position);
}

// Stretches the picture over the whole widget; its proportions hold only because putLiveFrame fits
// the overlay's height to the frame.
void KvAdditionWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (picture.isNull()) {
        painter.fillRect(rect(), QColor(kCanvasGrey, kCanvasGrey, kCanvasGrey));
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(rect(), picture);
}

KvEdfWidget::KvEdfWidget(QWidget* parent, int corner) : KvPresentWidget(false, parent)
{
    overlay = new KvAdditionWidget(this, PosBottomLeft);
    overlay->setFixedWidth(scaleByDpi(300));
    overlay->setFixedHeight(scaleByDpi(225));
    overlayLayout = new QHBoxLayout(this);
    overlayLayout->setContentsMargins(0, 0, 0, 0);
    overlayLayout->addWidget(overlay);
    // Needs both the overlay and its layout, so it comes after they are joined.
    alignOverlay(corner);
    connect(overlay, &KvAdditionWidget::regionWillChange, this, &KvEdfWidget::onAdditionRegionWillChange);
    connect(overlay, &KvAdditionWidget::regionDidChange, this, &KvEdfWidget::onAdditionRegionDidChange);
}

// Any value other than the three tested, PosNone included, puts the overlay at the bottom left.
void KvEdfWidget::alignOverlay(int corner)
{
    Qt::Alignment a = Qt::AlignBottom | Qt::AlignLeft;
    if (corner == PosTopLeft)
        a = Qt::AlignTop | Qt::AlignLeft;
    else if (corner == PosTopRight)
        a = Qt::AlignTop | Qt::AlignRight;
    else if (corner == PosBottomRight)
        a = Qt::AlignBottom | Qt::AlignRight;
    overlayLayout->setAlignment(overlay, a);
    // Makes the layout drop its cached geometry so that the new alignment takes effect.
    overlayLayout->invalidate();
}

void KvEdfWidget::putLiveFrame(const uchar* data, int w, int h)
{
    if (w <= 0 || h <= 0)
        return;
    // The fixed width makes the maximum width the real one, so the height follows from the frame's
    // proportions: 300 wide with a 1920 x 1080 frame gives 168. It is set only on a change, which
    // spares a new layout for every frame.
    const int height = int(double(overlay->maximumWidth()) * h / w);
    if (overlay->maximumHeight() != height)
        overlay->setFixedHeight(height);
    overlay->putFrame(data, w, h);
}

void KvEdfWidget::setFrameCounts(quint64 fused, quint64 skipped)
{
    // The second number is the total: 40 fused and 2 skipped show "40 / 42". With none skipped the
    // text is empty and nothing is drawn.
    const QString text = skipped ? QStringLiteral("%1 / %2").arg(fused).arg(fused + skipped) : QString();
    if (text == countText)
        return;
    countText = text;
    update();
}

// The undo history is emptied both when processing starts and when it ends, so no step can be
// undone across that border.
void KvEdfWidget::setProcessing(bool processing)
{
    countText.clear();
    overlay->setVisible(processing);
    manager->undoStack()->clear();
}

void KvEdfWidget::onAdditionRegionWillChange(QRect rect)
{
    target = rect;
    update();
}

void KvEdfWidget::onAdditionRegionDidChange(int position)
{
    // An empty rectangle turns the highlight off in paintEvent.
    target = QRect();
    update();
    alignOverlay(position);
}

void KvEdfWidget::paintEvent(QPaintEvent* event)
{
    // The base class paints first so that the highlight and the count lie over the picture. The
    // painter below is opened only afterwards, as a widget allows one active painter at a time.
    KvPresentWidget::paintEvent(event);
    if (target.isEmpty() && countText.isEmpty())
        return;
    QPainter painter(this);
    if (!target.isEmpty())
        painter.fillRect(target, QColor(102, 102, 102, 120));
    if (!countText.isEmpty()) {
        painter.setPen(QColor(255, 0, 0));
        painter.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignTop | Qt::AlignRight, countText);
    }
}
