#include "app/views/kvauxrect.h"

#include <QPainter>
#include <cmath>

#include "app/views/kvwidget.h"

KvAuxRect::KvAuxRect(eAuxRectType type, const QColor& pen, const QString& title, QObject* parent)
    : QObject(parent), type(type), pen(pen), title(title)
{
}

int KvAuxRect::hitTest(const QPointF& p) const
{
    if (hidden || rect.isEmpty())
        return 0;
    return QRectF(rect).contains(p) ? 9 : 0;
}

void KvAuxRect::beginDrag(const QPointF& p)
{
    dragStart = p;
    dragRect = rect;
}

void KvAuxRect::dragTo(const QPointF& p)
{
    const QPointF d = p - dragStart;
    QRect r = dragRect.translated(int(std::lround(d.x())), int(std::lround(d.y())));
    // Kept inside the live picture.
    if (g_liveImageWidth > 0 && g_liveImageHeight > 0) {
        r.moveLeft(std::clamp(r.left(), 0, std::max(0, g_liveImageWidth - r.width())));
        r.moveTop(std::clamp(r.top(), 0, std::max(0, g_liveImageHeight - r.height())));
    }
    if (r != rect) {
        rect = r;
        emit sizeChanged(rect, type);
    }
}

void KvAuxRect::endDrag() { emit sizeChangedFini(rect, type); }

void KvAuxRect::paint(QPainter* painter, const QPointF& offset) const
{
    if (hidden || rect.isEmpty())
        return;
    painter->save();
    QPen p(pen);
    p.setCosmetic(true);
    p.setWidth(1);
    painter->setPen(p);
    painter->setBrush(Qt::NoBrush);
    const QRectF r = QRectF(rect).translated(offset);
    painter->drawRect(r);
    const double zoom = g_liveZoom > 0 ? g_liveZoom : 1.0;
    QFont font = painter->font();
    font.setPointSizeF(std::max(1.0, 9.0 / zoom));
    painter->setFont(font);
    painter->drawText(r.topLeft() + QPointF(2.0 / zoom, -3.0 / zoom), title);
    painter->restore();
}
