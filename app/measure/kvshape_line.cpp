// One-dimensional shapes: horizontal, vertical and free lines, the arrow and the point.
#include <QPainter>
#include <cmath>

#include "app/measure/kvshapes.h"

namespace {
constexpr double kArrowBack = 24.0;
constexpr double kArrowSide = 15.84;
constexpr double kLineTolerance = 4.0;  // fixed press tolerance of the axis lines
}  // namespace

// ---- common to the lines and the arrow ----

QPointF KvStraightLine::labelAnchor() const
{
    return points.size() == 2 ? midPoint(points[0], points[1]) : QPointF();
}

QRegion KvStraightLine::hitRegion(int t) const
{
    return points.size() >= 2 ? lineHitBand(points[0], points[1], t) : QRegion();
}

// Needs exactly two points; otherwise -1 marks the length as absent, whereas two equal points give
// a true 0.
double KvStraightLine::length() const
{
    return points.size() == 2 ? distanceOf(points[0], points[1]) : -1;
}

QPointF KvStraightLine::startPoint() const
{
    return point(0);
}

QPointF KvStraightLine::endPoint() const
{
    return point(1);
}

int KvStraightLine::labelLines(LabelLine* out) const
{
    if (points.size() != 2 || !shown(LabelLength))
        return 0;
    out[0] = {Length, 0};
    return 1;
}

void KvStraightLine::paint(QPainter& painter)
{
    if (points.size() != 2)
        return;
    painter.drawLine(points[0], points[1]);
    paintLabelLines(painter);
}

// ---- KvHLine / KvVLine ----

KvHLine::KvHLine() : KvStraightLine(ShapeHLine)
{
    labelFlagsAvailable = labelFlagsShown = LabelLength;
}

// The first point fixes the height of the line. With (10,50) set, adding (80,57) stores (80,50),
// and later dragging that end to (90,70) stores (90,50). An index equal to the number of points
// appends; anything beyond it is ignored.
void KvHLine::setPoint(int i, const QPointF& p)
{
    if (i < 0 || i > points.size())
        return;
    if (i < points.size())
        points[i].setX(p.x());
    else
        points.append(i == 0 ? p : QPointF(p.x(), points[0].y()));
}

bool KvHLine::contains(const QPointF& p)
{
    if (points.size() < 2)
        return false;
    // The ends may have been set right to left, so they are sorted before the test. The band
    // reaches kLineTolerance above and below the line, edges included: 46 to 54 for y = 50.
    const double x0 = std::min(points[0].x(), points[1].x()), x1 = std::max(points[0].x(), points[1].x());
    return p.x() >= x0 && p.x() <= x1 && p.y() >= points[0].y() - kLineTolerance &&
           p.y() <= points[1].y() + kLineTolerance;
}

KvVLine::KvVLine() : KvStraightLine(ShapeVLine)
{
    labelFlagsAvailable = labelFlagsShown = LabelLength;
}

// Mirrors KvHLine::setPoint(): the first point fixes x, and later changes alter just y.
void KvVLine::setPoint(int i, const QPointF& p)
{
    if (i < 0 || i > points.size())
        return;
    if (i < points.size())
        points[i].setY(p.y());
    else
        points.append(i == 0 ? p : QPointF(points[0].x(), p.y()));
}

bool KvVLine::contains(const QPointF& p)
{
    if (points.size() < 2)
        return false;
    // Sorted for the same reason as in the horizontal line, here for ends set from bottom to top.
    const double y0 = std::min(points[0].y(), points[1].y()), y1 = std::max(points[0].y(), points[1].y());
    return p.y() >= y0 && p.y() <= y1 && p.x() >= points[0].x() - kLineTolerance &&
           p.x() <= points[1].x() + kLineTolerance;
}

// ---- KvArbLine ----

KvArbLine::KvArbLine() : KvStraightLine(ShapeArbLine)
{
    labelFlagsAvailable = labelFlagsShown = LabelLength;
}

bool KvArbLine::contains(const QPointF& p)
{
    return points.size() >= 2 && baseContains(p);
}

// ---- KvArrow ----

KvArrow::KvArrow() : KvStraightLine(ShapeArrow)
{
    labelFlagsAvailable = labelFlagsShown = LabelLength;
}

bool KvArrow::contains(const QPointF& p)
{
    return points.size() >= 2 && baseContains(p);
}

void KvArrow::setPoint(int i, const QPointF& p)
{
    if (i < 0 || i > points.size())
        return;
    KvShape::setPoint(i, p);
    // The wings depend on both ends, so they are worked out again after each change made here,
    // once the second point exists.
    if (points.size() == 2)
        updateGeometry();
}

// Stores the two wing tips in decorPoints. paint() and hitRegion() read them from there without
// recomputing, so an end point changed without this call would leave the head at its old place.
void KvArrow::updateGeometry()
{
    if (points.size() != 2)
        return;
    QPointF w1, w2;
    arrowWings(points[0], points[1], kArrowBack, kArrowSide, w1, w2);
    decorPoints = {w1, w2};
}

QRegion KvArrow::hitRegion(int t) const
{
    if (points.size() != 2)
        return {};
    // The region follows what paint() draws: the shaft plus two wings that both start at
    // points[1], the tip of the arrow.
    QRegion r = lineHitBand(points[0], points[1], t);
    r += lineHitBand(points[1], decorPoint(0), t);
    r += lineHitBand(points[1], decorPoint(1), t);
    return r;
}

void KvArrow::paint(QPainter& painter)
{
    // A line of zero length marks the first point while the second is still to come.
    if (points.size() == 1) {
        painter.drawLine(points[0], points[0]);
        return;
    }
    if (points.size() != 2)
        return;
    painter.drawLine(points[0], points[1]);
    painter.drawLine(points[1], decorPoint(0));
    painter.drawLine(points[1], decorPoint(1));
    paintLabelLines(painter);
}

// ---- KvPoint ----

KvPoint::KvPoint() : KvShape(ShapePoint)
{
    labelFlagsAvailable = labelFlagsShown = LabelPosition;
}

QRectF KvPoint::boundingRect() const
{
    if (points.isEmpty())
        return QRectF(0, 0, 0, 0);
    // The cross grows with the pen, so a thick pen does not swallow it. A pen width of 2 gives a
    // side of 14, so a point at (100,100) spans 93 to 107.
    const double s = penWidth + 12;
    return QRectF(points[0].x() - s / 2, points[0].y() - s / 2, s, s);
}

QPointF KvPoint::labelAnchor() const
{
    return points.size() == 1 ? points[0] : QPointF();
}

QPointF KvPoint::position() const
{
    return point(0);
}

bool KvPoint::contains(const QPointF& p)
{
    if (points.isEmpty())
        return false;
    const QRectF r = boundingRect();
    // Edges count as inside. No further tolerance is added here, unlike in hitRegion().
    return p.x() >= r.left() && p.x() <= r.right() && p.y() >= r.top() && p.y() <= r.bottom();
}

QRegion KvPoint::hitRegion(int t) const
{
    if (points.isEmpty())
        return {};
    // Widens the box by t on each side: 93 to 107 with t = 3 becomes 90 to 110.
    const QRectF r = boundingRect().adjusted(-t, -t, t, t);
    // QRect built from two corners includes the lower right pixel, hence the - 1: corners 90 and
    // 109 give a width of 20, matching the widened box.
    return QRegion(QRect(QPoint(qRound(r.left()), qRound(r.top())),
                         QPoint(qRound(r.right()) - 1, qRound(r.bottom()) - 1)));
}

int KvPoint::labelLines(LabelLine* out) const
{
    if (points.size() != 1 || !shown(LabelPosition))
        return 0;
    out[0] = {Position, 0};
    return 1;
}

void KvPoint::paint(QPainter& painter)
{
    if (points.size() != 1)
        return;
    const QRectF r = boundingRect();
    // Both strokes run through the middle of the box, which is the measured point itself.
    const double my = r.top() + r.height() / 2, mx = r.left() + r.width() / 2;
    painter.drawLine(QPointF(r.left(), my), QPointF(r.right(), my));
    painter.drawLine(QPointF(mx, r.top()), QPointF(mx, r.bottom()));
    paintLabelLines(painter);
}
