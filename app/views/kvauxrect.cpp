// The white-balance and exposure rectangles of the live canvas: handle hit tests, moving and
// resizing within the picture, and painting with handles that stand out from the picture.
#include "app/views/kvauxrect.h"

#include <QPainter>
#include <cmath>

#include "app/views/kvwidget.h"

namespace {

// Both bounds are exclusive: for b = 100 the values 96 to 104 match.
bool near(int a, int b) { return b - 5 < a && a < b + 5; }

}  // namespace

KvAuxRect::KvAuxRect(eAuxRectType type, const QColor& pen, const QString& title, QObject* parent)
    : QObject(parent), type(type), pen(pen), title(title)
{
}

// Later tests overwrite earlier ones, so a handle wins over the inside code 0 where its zone
// reaches into the frame, and on a very small rectangle a side handle wins over a corner.
int KvAuxRect::handleAt(const QPointF& p) const
{
    if (hidden)
        return -1;
    const int x = int(p.x()), y = int(p.y());
    const int x1 = rect.left(), y1 = rect.top(), x2 = rect.right(), y2 = rect.bottom();
    int code = x1 < x && x < x2 && y1 < y && y < y2 ? 0 : -1;
    if (near(x, x1) && near(y, y1))
        code = 1;
    if (near(x, x2) && near(y, y1))
        code = 3;
    if (near(x, x1) && near(y, y2))
        code = 6;
    if (near(x, x2) && near(y, y2))
        code = 8;
    // QRect's bottom is the last row inside, hence the + 1 for the height: rows 100 to 199 give
    // 100 + 100 / 2 = 150.
    const int my = y1 + (y2 - y1 + 1) / 2;
    if (near(x, x1) && near(y, my))
        code = 4;
    if (near(x, x2) && near(y, my))
        code = 5;
    const int mx = x1 + (x2 - x1 + 1) / 2;
    if (near(x, mx)) {
        if (near(y, y1))
            code = 2;
        if (near(y, y2))
            code = 7;
    }
    return code;
}

bool KvAuxRect::hitTest(const QPointF& p)
{
    hitHandle = handleAt(p);
    return !hidden && hitHandle != -1;
}

void KvAuxRect::beginDrag(const QPointF& p) { lastPoint = p; }

void KvAuxRect::dragTo(const QPointF& p)
{
    if (hitHandle == -1)
        return;
    // Only a move (handle 0) uses these differences; the resizing handles put their edge at the
    // pointer itself.
    const int dx = int(std::lround(p.x() - lastPoint.x()));
    const int dy = int(std::lround(p.y() - lastPoint.y()));
    const int px = int(p.x()), py = int(p.y());
    int x1 = rect.left(), y1 = rect.top(), x2 = rect.right(), y2 = rect.bottom();
    switch (hitHandle) {
    case 0: x1 += dx; x2 += dx; y1 += dy; y2 += dy; break;
    case 1: x1 = px; y1 = py; break;
    case 2: y1 = py; break;
    case 3: y1 = py; x2 = px; break;
    case 4: x1 = px; break;
    case 5: x2 = px; break;
    case 6: x1 = px; y2 = py; break;
    case 7: y2 = py; break;
    case 8: x2 = px; y2 = py; break;
    default: return;
    }
    // Advances even when the step is refused below, so a refused move is not added to the next
    // one.
    lastPoint = p;
    const double z = zoom > 0 ? zoom : 1.0;
    // A difference of 25 is the smallest allowed, which is 26 pixels counting both edges. An edge
    // dragged past its opposite gives a negative difference and is refused too, so the rectangle
    // never turns inside out. The top limit grows as the zoom shrinks: 15 at zoom 1, 25 at zoom
    // 0.5.
    if (x2 - x1 < 25 || y2 - y1 < 25 || x1 < 5 || y1 < 10 / z + 5 || x2 > pictureSize.width() - 5 ||
        y2 > pictureSize.height() - 5)
        return;
    rect = QRect(QPoint(x1, y1), QPoint(x2, y2));
    emit sizeChanged(rect, type);
}

void KvAuxRect::endDrag()
{
    // Sent even when the drag changed nothing. Clearing the handle afterwards makes dragTo do
    // nothing until the next hitTest finds one.
    emit sizeChangedFini(rect, type);
    hitHandle = -1;
}

void KvAuxRect::paint(QPainter* painter, const QPointF& offset) const
{
    const int x1 = rect.left(), y1 = rect.top(), x2 = rect.right(), y2 = rect.bottom();
    if (hidden || x2 < x1 || y2 < y1 || x2 - x1 + 1 <= 10)
        return;
    painter->save();
    painter->translate(offset);
    // Width 0 is a cosmetic pen: the frame stays one device pixel wide at any zoom.
    QPen framePen(pen, 0, Qt::SolidLine, Qt::FlatCap, Qt::BevelJoin);
    painter->setPen(framePen);
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(QRect(QPoint(x1, y1), QPoint(x2, y2)));
    const double zoom = this->zoom > 0 ? this->zoom : 1.0;
    QFont font = painter->font();
    // Dividing by the zoom offsets the canvas's scaling, so the title keeps its size on screen: 30
    // points at zoom 0.5. The floor of 1 keeps the size valid at high zoom.
    font.setPointSizeF(std::max(1.0, 15.0 / zoom));
    painter->setFont(font);
    painter->drawText(QPointF(x1 + 10, y1 - 10), title);

    // Handles in a grey opposite to the picture's lightness under them.
    const auto* canvas = qobject_cast<const KvPresentWidget*>(parent());
    const int a = int(5 / zoom);
    // Counted back from the far edge, so for an even length this lies one pixel before the middle
    // that handleAt uses (149 against 150 for 100 to 199), well within its tolerance.
    const int ymid = y2 - (y2 - y1 + 1) / 2, xmid = x2 - (x2 - x1 + 1) / 2;
    const QPoint anchors[] = {{x1, y1}, {xmid, y1}, {x2, y1}, {x1, ymid}, {x2, ymid}, {x1, y2}, {xmid, y2}, {x2, y2}};
    for (const QPoint& h : anchors) {
        // A lightness of 230 under the handle gives grey 25; without a canvas as parent the
        // handles are mid-grey.
        const int g = canvas ? 255 - QColor(canvas->pixelAt(h.x(), h.y())).lightness() : 128;
        painter->setPen(QPen(QColor(g, g, g), 1));
        painter->drawRect(QRect(QPoint(h.x() - a, h.y() - a), QPoint(h.x() + a - 1, h.y() + a - 1)));
    }
    painter->restore();
}
