// Two-circle shapes: the annulus of two concentric circles, two circles from centre and rim
// point, and two circles through three points each.
#include <QPainter>
#include <cmath>

#include "app/measure/kvshapes.h"

namespace {
// Measures, hit-tests and draws three shapes built from two circles, each circle reduced to the
// square around it so that outline and hit ring come from the same rectangle. The first two shapes
// store centres and rim points directly. The third stores three rim points per circle and keeps
// the computed centres in auxPoints, which updateDerivedPoints must refresh after a change of
// points, before circles, values or handles are read. Measured values are -1 while the points they
// need are missing.
constexpr double kPi = 3.1415926;

QRectF circleSquare(const QPointF& c, double r)
{
    return QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r);
}

void drawDashed(QPainter& painter, const QPointF& a, const QPointF& b)
{
    // The outlines drawn after this line must not inherit the dashes, so the pen change is undone
    // here.
    painter.save();
    QPen p = painter.pen();
    p.setStyle(Qt::DashLine);
    painter.setPen(p);
    painter.drawLine(a, b);
    painter.restore();
}

QRectF united(const QRectF& a, const QRectF& b)
{
    // Unlike QRectF::united, which ignores a null rectangle, this lets a circle of radius 0 still
    // stretch the box to its centre.
    const double l = std::min(a.left(), b.left()), t = std::min(a.top(), b.top());
    const double r = std::max(a.right(), b.right()), bt = std::max(a.bottom(), b.bottom());
    return QRectF(l, t, r - l, bt - t);
}
}  // namespace

// ---- KvAnnulus ----

KvAnnulus::KvAnnulus() : KvShape(ShapeAnnulus)
{
    labelFlagsAvailable = labelFlagsShown = LabelDiameter;
}

bool KvAnnulus::contains(const QPointF& p)
{
    return points.size() >= 3 && baseContains(p);
}

QRectF KvAnnulus::circle1Rect() const
{
    // points[0] is the centre of both circles; points[1] and points[2] each fix one radius.
    return points.size() >= 2 ? circleSquare(points[0], distanceOf(points[1], points[0])) : QRectF();
}

QRectF KvAnnulus::circle2Rect() const
{
    return points.size() >= 3 ? circleSquare(points[0], distanceOf(points[2], points[0])) : QRectF();
}

QRectF KvAnnulus::boundingRect() const
{
    if (points.size() == 2)
        return circle1Rect();
    // Either rim point may be the outer one, so the larger radius decides the box.
    if (points.size() == 3)
        return circleSquare(points[0], std::max(distanceOf(points[1], points[0]),
                                                distanceOf(points[2], points[0])));
    return QRectF(0, 0, 0, 0);
}

QRegion KvAnnulus::hitRegion(int t) const
{
    QRegion r;
    if (points.size() >= 2)
        r += outlineRing(circle1Rect(), t, true);
    if (points.size() >= 3)
        r += outlineRing(circle2Rect(), t, true);
    return r;
}

double KvAnnulus::diameter() const
{
    return points.size() >= 2 ? 2 * distanceOf(points[1], points[0]) : -1;
}

double KvAnnulus::diameter2() const
{
    return points.size() >= 3 ? 2 * distanceOf(points[2], points[0]) : -1;
}

double KvAnnulus::distance() const
{
    if (points.size() < 3)
        return -1;
    // Width of the ring; the absolute value makes the order of the two rim points irrelevant.
    return std::abs(distanceOf(points[1], points[0]) - distanceOf(points[2], points[0]));
}

double KvAnnulus::area() const
{
    if (points.size() < 3)
        return -1;
    const double r1 = distanceOf(points[1], points[0]), r2 = distanceOf(points[2], points[0]);
    // Difference of the two disc areas, positive whichever circle is larger: radii 5 and 3 give 16
    // times pi, about 50.3 square pixels.
    return std::abs(kPi * r1 * r1 - kPi * r2 * r2);
}

QPointF KvAnnulus::labelAnchor() const
{
    return points.size() == 3 ? points[0] : QPointF();
}

int KvAnnulus::labelLines(LabelLine* out) const
{
    if (points.size() != 3 || !shown(LabelDiameter))
        return 0;
    out[0] = {Diameter, 2};
    out[1] = {Diameter, 1};
    return 2;
}

void KvAnnulus::paint(QPainter& painter)
{
    if (points.size() >= 2)
        painter.drawEllipse(circle1Rect());
    if (points.size() != 3)
        return;
    painter.drawEllipse(circle2Rect());
    paintLabelLines(painter);
}

// ---- KvTwoCircles ----

KvTwoCircles::KvTwoCircles() : KvShape(ShapeTwoCircles)
{
    labelFlagsAvailable = LabelDistance | LabelDiameter | 0x400;
    // The diameters are offered but stay out of the label until their flag is set in
    // labelFlagsShown.
    labelFlagsShown = LabelDistance;
}

bool KvTwoCircles::contains(const QPointF& p)
{
    return points.size() >= 4 && baseContains(p);
}

QRectF KvTwoCircles::circle1Rect() const
{
    // Points come in pairs, centre then rim point: 0 and 1 for the first circle, 2 and 3 for the
    // second.
    return points.size() >= 2 ? circleSquare(points[0], distanceOf(points[1], points[0])) : QRectF();
}

QRectF KvTwoCircles::circle2Rect() const
{
    return points.size() >= 4 ? circleSquare(points[2], distanceOf(points[3], points[2])) : QRectF();
}

QRectF KvTwoCircles::boundingRect() const
{
    return points.size() == 4 ? united(circle1Rect(), circle2Rect()) : QRectF(0, 0, 0, 0);
}

QRegion KvTwoCircles::hitRegion(int t) const
{
    QRegion r;
    if (points.size() >= 2)
        r += outlineRing(circle1Rect(), t, true);
    // The third point is the second centre, so the connecting line can be hit from then on, just
    // as paint draws it, while the second circle still lacks its radius.
    if (points.size() > 2)
        r += lineHitBand(points[0], points[2], t);
    if (points.size() >= 4)
        r += outlineRing(circle2Rect(), t, true);
    return r;
}

// The diameters are reported as diameters (twice the radius), as their caption says.
double KvTwoCircles::diameter() const
{
    // Needs all four points, although the first circle is already drawn from two.
    return points.size() == 4 ? 2 * distanceOf(points[1], points[0]) : -1;
}

double KvTwoCircles::diameter2() const
{
    return points.size() == 4 ? 2 * distanceOf(points[3], points[2]) : -1;
}

double KvTwoCircles::distance() const
{
    // Measured from centre to centre, not between the outlines.
    return points.size() == 4 ? distanceOf(points[2], points[0]) : -1;
}

QPointF KvTwoCircles::labelAnchor() const
{
    return points.size() == 4 ? midPoint(points[0], points[2]) : QPointF();
}

int KvTwoCircles::labelLines(LabelLine* out) const
{
    if (points.size() != 4)
        return 0;
    int n = 0;
    if (shown(LabelDistance))
        out[n++] = {Distance, 0};
    if (shown(LabelDiameter)) {
        out[n++] = {Diameter, 2};
        out[n++] = {Diameter, 1};
    }
    return n;
}

void KvTwoCircles::paint(QPainter& painter)
{
    if (points.size() >= 2)
        painter.drawEllipse(circle1Rect());
    if (points.size() >= 3)
        drawDashed(painter, points[0], points[2]);
    if (points.size() != 4)
        return;
    painter.drawEllipse(circle2Rect());
    paintLabelLines(painter);
}

// ---- Kv3PtTwoCircles ----

Kv3PtTwoCircles::Kv3PtTwoCircles() : KvShape(Shape3PtTwoCircles)
{
    labelFlagsAvailable = LabelDistance | LabelDiameter;
    labelFlagsShown = LabelDistance;
}

bool Kv3PtTwoCircles::contains(const QPointF& p)
{
    return points.size() >= 6 && baseContains(p);
}

void Kv3PtTwoCircles::updateDerivedPoints()
{
    if (points.size() < 3)
        return;
    // Emptied first so that index 0 stays the first circle's centre and index 1 the second's,
    // however often this runs. Three collinear points yield the first of them as centre, which
    // makes the radius 0 and the circle's rectangle null.
    auxPoints.clear();
    auxPoints.append(circumcentre(points[0], points[1], points[2], true));
    if (points.size() == 6)
        auxPoints.append(circumcentre(points[3], points[4], points[5], true));
}

void Kv3PtTwoCircles::setPoint(int i, const QPointF& q)
{
    // Indices 6 and 7 stand for the two computed centres. Dragging one shifts its three rim points
    // together, which keeps the radius; the centre itself is then recomputed rather than set.
    if ((i == 6 || i == 7) && points.size() == 6) {
        const int first = i == 6 ? 0 : 3;
        const QPointF c = auxPoint(i - 6);
        double dx = q.x() - c.x(), dy = q.y() - c.y();
        double minX = points[first].x(), maxX = minX, minY = points[first].y(), maxY = minY;
        for (int k = first; k < first + 3; ++k) {
            minX = std::min(minX, points[k].x());
            maxX = std::max(maxX, points[k].x());
            minY = std::min(minY, points[k].y());
            maxY = std::max(maxY, points[k].y());
        }
        // Shortens the move so that the three points stay inside the picture. With a width of 100
        // and maxX 90, a dx of 20 becomes 10; with minX 5, a dx of -8 becomes -5. Only the points
        // are held inside, so the outline may still reach past the edge.
        if (pictureSize.width() < dx + maxX)
            dx = pictureSize.width() - maxX;
        else if (dx + minX < 0)
            dx = -minX;
        if (pictureSize.height() < dy + maxY)
            dy = pictureSize.height() - maxY;
        else if (dy + minY < 0)
            dy = -minY;
        for (int k = first; k < first + 3; ++k)
            points[k] += QPointF(dx, dy);
        updateDerivedPoints();
        return;
    }
    // An index equal to points.size() is let through and handed to the base.
    if (i < 0 || i > points.size())
        return;
    // On a complete shape, moving one of these points changes the circle through it, so the
    // centres are recomputed at once.
    if ((i == 0 || i == 1 || i == 3 || i == 4) && points.size() == 6) {
        points[i] = q;
        updateDerivedPoints();
    } else if (i == 2 || i == 5) {
        // Index 2 or 5 is the third point of a circle, so the centre is worked out only after the
        // base has dealt with the point.
        KvShape::setPoint(i, q);
        updateDerivedPoints();
    } else {
        KvShape::setPoint(i, q);
    }
}

QRectF Kv3PtTwoCircles::circleARect() const
{
    // Both lists are checked because auxPoints is filled in a separate step and may lag behind
    // points.
    if (points.size() < 3 || auxPoints.isEmpty())
        return {};
    const double r = distanceOf(points[0], auxPoints[0]);
    return r > 0 ? circleSquare(auxPoints[0], r) : QRectF();
}

QRectF Kv3PtTwoCircles::circleBRect() const
{
    if (points.size() < 6 || auxPoints.size() < 2)
        return {};
    const double r = distanceOf(points[3], auxPoints[1]);
    return r > 0 ? circleSquare(auxPoints[1], r) : QRectF();
}

QRectF Kv3PtTwoCircles::boundingRect() const
{
    if (points.size() != 6)
        return QRectF(0, 0, 0, 0);
    const QPointF a = auxPoint(0), b = auxPoint(1);
    return QRectF(a.x(), a.y(), b.x() - a.x(), b.y() - a.y());
}

QList<QRectF> Kv3PtTwoCircles::handleRects()
{
    // The base must run first: the centres' handles go after those of the six points and so get
    // indices 6 and 7, which setPoint treats as a drag of a whole circle.
    KvShape::handleRects();
    for (const QPointF& c : auxPoints)
        handleRectCache.append(handleSquareAt(c));
    return handleRectCache;
}

QRegion Kv3PtTwoCircles::hitRegion(int t) const
{
    QRegion r;
    if (points.size() >= 3 && !circleARect().isNull())
        r += outlineRing(circleARect(), t, true);
    if (points.size() == 6) {
        // A circle of collinear points has a null rectangle and adds no ring, but the line between
        // the centres can still be hit.
        if (!circleBRect().isNull())
            r += outlineRing(circleBRect(), t, true);
        r += lineHitBand(auxPoint(0), auxPoint(1), t);
    }
    return r;
}

// Diameters are twice the radius, as their caption says.
double Kv3PtTwoCircles::diameter() const
{
    // All three points lie on the circle, so the first is enough to give the radius.
    return points.size() == 6 ? 2 * distanceOf(points[0], auxPoint(0)) : -1;
}

double Kv3PtTwoCircles::diameter2() const
{
    return points.size() == 6 ? 2 * distanceOf(points[3], auxPoint(1)) : -1;
}

double Kv3PtTwoCircles::distance() const
{
    return points.size() == 6 ? distanceOf(auxPoint(1), auxPoint(0)) : -1;
}

QPointF Kv3PtTwoCircles::labelAnchor() const
{
    return points.size() == 6 ? midPoint(auxPoint(0), auxPoint(1)) : QPointF();
}

int Kv3PtTwoCircles::labelLines(LabelLine* out) const
{
    if (points.size() != 6)
        return 0;
    int n = 0;
    if (shown(LabelDistance))
        out[n++] = {Distance, 0};
    if (shown(LabelDiameter)) {
        out[n++] = {Diameter, 2};
        out[n++] = {Diameter, 1};
    }
    return n;
}

void Kv3PtTwoCircles::paint(QPainter& painter)
{
    if (points.size() >= 3 && !circleARect().isNull())
        painter.drawEllipse(circleARect());
    if (points.size() != 6)
        return;
    // The list is indexed directly here, so the line is left out until both centres exist.
    if (auxPoints.size() == 2)
        drawDashed(painter, auxPoints[0], auxPoints[1]);
    if (!circleBRect().isNull())
        painter.drawEllipse(circleBRect());
    paintLabelLines(painter);
}
