// Single circles: from centre and rim point, from the two ends of a diameter, and through
// three points on the rim.
#include <QPainter>
#include <cmath>

#include "app/measure/kvshapes.h"

namespace {
constexpr double kPi = 3.1415926;

// The pen is changed between save() and restore(), so label lines painted afterwards get the
// caller's own pen back.
void dashedLine(QPainter& painter, const QPointF& a, const QPointF& b)
{
    painter.save();
    QPen p = painter.pen();
    p.setStyle(Qt::DashLine);
    painter.setPen(p);
    painter.drawLine(a, b);
    painter.restore();
}
}  // namespace

// ---- shared frame ----

bool KvRoundShape::contains(const QPointF& p)
{
    if (points.size() < completeCount())
        return false;
    // The centre handle is tested against the cached squares, so it responds once handleRects()
    // has filled the cache. It is checked separately because the centre lies away from the rim.
    const int c = centreHandle();
    if (c < handleRectCache.size() && handleRectCache[c].contains(p))
        return true;
    return baseContains(p);
}

// The centre square is left out here although contains() accepts it: a press there counts as a hit
// on the shape, not as a grip on one of its handles.
bool KvRoundShape::handleAt(const QPointF& p) const
{
    const int i = handleIndexAt(p);
    return i >= 0 && i != centreHandle();
}

// Builds the square around the circle from circleCentre() and circleDiameter(), which each kind of
// circle supplies from its own points. Centre (50,40) and diameter 20 give a square from (40,30)
// to (60,50). Painting and hit testing both start from this box.
QRectF KvRoundShape::boundingRect() const
{
    if (points.size() < completeCount())
        return QRectF(0, 0, 0, 0);
    const QPointF c = circleCentre();
    const double d = circleDiameter();
    return QRectF(c.x() - d / 2, c.y() - d / 2, d, d);
}

QRegion KvRoundShape::hitRegion(int t) const
{
    if (points.size() < completeCount())
        return {};
    return outlineRing(boundingRect(), t, true);
}

// The measures return -1 until the shape has all its points, which keeps an unfinished circle
// apart from one of size 0.
double KvRoundShape::diameter() const
{
    return points.size() < completeCount() ? -1 : circleDiameter();
}

double KvRoundShape::perimeter() const
{
    return points.size() < completeCount() ? -1 : circleDiameter() * kPi;
}

double KvRoundShape::area() const
{
    if (points.size() < completeCount())
        return -1;
    const double r = circleDiameter() / 2;
    return r * kPi * r;
}

// Fills out from the front with the lines switched on and returns their number. The caller must
// provide room for three entries.
int KvRoundShape::labelLines(LabelLine* out) const
{
    if (points.size() != completeCount())
        return 0;
    int n = 0;
    if (shown(LabelArea))
        out[n++] = {Area, 0};
    if (shown(LabelPerimeter))
        out[n++] = {Perimeter, 0};
    if (shown(LabelDiameter))
        out[n++] = {Diameter, 0};
    return n;
}

void KvRoundShape::paint(QPainter& painter)
{
    if (points.size() != completeCount())
        return;
    painter.drawEllipse(boundingRect());
    if (shown(LabelDiameter))
        paintDiameter(painter);
    paintLabelLines(painter);
}

// ---- KvCircle ----

KvCircle::KvCircle() : KvRoundShape(ShapeCircle)
{
    labelFlagsAvailable = LabelPerimeter | LabelArea | LabelDiameter;
    labelFlagsShown = LabelDiameter;
}

QPointF KvCircle::circleCentre() const
{
    return point(0);
}

double KvCircle::circleDiameter() const
{
    // Point 0 is the centre and point 1 lies on the rim, so their distance is the radius: (0,0)
    // and (3,4) give a diameter of 10.
    return 2 * distanceOf(point(1), point(0));
}

QPointF KvCircle::labelAnchor() const
{
    return points.size() == 2 ? points[0] : QPointF();
}

void KvCircle::paintDiameter(QPainter& painter) const
{
    // Mirrors the rim point through the centre to find the other end: centre (10,10) and rim
    // (13,14) give (7,6).
    dashedLine(painter, 2 * points[0] - points[1], points[1]);
}

// ---- Kv2PtCircle ----

Kv2PtCircle::Kv2PtCircle() : KvRoundShape(Shape2PtCircle)
{
    labelFlagsAvailable = LabelPerimeter | LabelArea | LabelDiameter;
    labelFlagsShown = LabelDiameter;
}

QPointF Kv2PtCircle::circleCentre() const
{
    return midPoint(point(0), point(1));
}

double Kv2PtCircle::circleDiameter() const
{
    // Both points lie on the rim, opposite each other, so their distance is already the diameter:
    // (0,0) and (6,8) give 10 around the centre (3,4).
    return distanceOf(point(1), point(0));
}

QList<QRectF> Kv2PtCircle::handleRects()
{
    KvShape::handleRects();
    // The centre is no stored point here, so its handle is worked out and added behind those from
    // the base call.
    if (points.size() == 2)
        handleRectCache.append(handleSquareAt(circleCentre()));
    return handleRectCache;
}

QPointF Kv2PtCircle::labelAnchor() const
{
    return points.size() == 2 ? circleCentre() : QPointF();
}

void Kv2PtCircle::paintDiameter(QPainter& painter) const
{
    dashedLine(painter, points[0], points[1]);
}

// ---- Kv3PtCircle ----

Kv3PtCircle::Kv3PtCircle() : KvRoundShape(Shape3PtCircle)
{
    labelFlagsAvailable = LabelPerimeter | LabelArea | LabelDiameter;
    labelFlagsShown = LabelDiameter;
}

QPointF Kv3PtCircle::circleCentre() const
{
    return circumcentre(point(0), point(1), point(2), true);
}

double Kv3PtCircle::circleDiameter() const
{
    // The first point serves as the rim point; the centre is worked out anew from the three points
    // on each call.
    return 2 * distanceOf(point(0), circleCentre());
}

QRectF Kv3PtCircle::boundingRect() const
{
    // Written as a negated comparison so that a NaN diameter is caught along with zero; paint()
    // recognises the resulting empty box and draws no ellipse.
    if (points.size() < 3 || !(circleDiameter() > 0))
        return QRectF(0, 0, 0, 0);
    return KvRoundShape::boundingRect();
}

QList<QRectF> Kv3PtCircle::handleRects()
{
    KvShape::handleRects();
    if (points.size() == 3)
        handleRectCache.append(handleSquareAt(circleCentre()));
    return handleRectCache;
}

QPointF Kv3PtCircle::labelAnchor() const
{
    return points.size() == 3 ? points[0] : QPointF();
}

void Kv3PtCircle::paintDiameter(QPainter& painter) const
{
    dashedLine(painter, 2 * circleCentre() - points[2], points[2]);
}

void Kv3PtCircle::paint(QPainter& painter)
{
    // Until the third point is set, the first two are joined by a straight line as a preview.
    if (points.size() == 2) {
        painter.drawLine(points[0], points[1]);
        return;
    }
    if (points.size() != 3)
        return;
    const QRectF r = boundingRect();
    if (r.width() != 0 || r.height() != 0)
        painter.drawEllipse(r);
    if (shown(LabelDiameter))
        paintDiameter(painter);
    paintLabelLines(painter);
}
