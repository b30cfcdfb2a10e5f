// Angle shapes: three points around a vertex, and two free lines of two points each.
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "app/measure/kvshapes.h"

namespace {
// Measures, hit-tests and draws two angle shapes, one with a vertex between two arms and one made
// of two separate lines whose crossing may lie off both. Angle, crossing and arc are worked out
// from the points on each call, so they follow a moved point without a refresh step. A shape still
// being placed draws its first line from two points on, while picking, value and label wait for
// the last point. An angle of -1 means undefined.
constexpr double kPi = 3.1415926;
constexpr double kArcRadius = 20.0;
constexpr double kExtension = 80.0;

// acos of a cosine that rounding may have pushed just outside [-1, 1], in degrees; -1 when the
// angle is undefined (an arm of zero length).
double angleFromCosine(double num, double den)
{
    // Written as a negation so that a NaN denominator also ends up here and gives -1.
    if (!(den > 0))
        return -1;
    const double c = std::clamp(num / den, -1.0, 1.0);
    return std::acos(c) / kPi * 180;
}

void drawArcAt(QPainter& painter, const QPointF& centre, double start, double span)
{
    const QRectF box(centre.x() - kArcRadius, centre.y() - kArcRadius,
                     2 * kArcRadius, 2 * kArcRadius);
    // QPainter takes sixteenths of a degree, counter-clockwise from three o'clock, the same sense
    // as screenDirection; a span of 30 is passed as 480, and a negative span runs clockwise.
    painter.drawArc(box, int(start * 16), int(span * 16));
}
}  // namespace

// ---- KvAngle ----

KvAngle::KvAngle() : KvShape(ShapeAngle)
{
    labelFlagsAvailable = labelFlagsShown = LabelAngle;
}

bool KvAngle::contains(const QPointF& p)
{
    return points.size() >= 3 && baseContains(p);
}

QPointF KvAngle::labelAnchor() const
{
    return points.size() == 3 ? points[1] : QPointF();
}

QRegion KvAngle::hitRegion(int t) const
{
    QRegion r;
    if (points.size() >= 2)
        r += lineHitBand(points[0], points[1], t);
    if (points.size() == 3)
        r += lineHitBand(points[2], points[1], t);
    return r;
}

double KvAngle::angle() const
{
    if (points.size() < 3)
        return -1;
    const double a = distanceOf(points[0], points[1]);
    const double b = distanceOf(points[2], points[1]);
    const double c = distanceOf(points[0], points[2]);
    // Law of cosines with the vertex at points[1]. Arms to (10, 0) and (0, 10) from (0, 0) give
    // 100 + 100 - 200 = 0, hence 90 degrees.
    return angleFromCosine(b * b + a * a - c * c, 2 * a * b);
}

void KvAngle::arcRange(double& start, double& span) const
{
    const double d0 = screenDirection(point(0), point(1));
    const double d2 = screenDirection(point(2), point(1));
    start = std::min(d0, d2);
    span = angle();
    // The arc must take the short way round. Directions 350 and 20 give start 20 and a difference
    // of 330, so a span of 30 becomes -30 and runs back through 0 to 350.
    if (std::max(d0, d2) - start > 180)
        span = -span;
}

int KvAngle::labelLines(LabelLine* out) const
{
    if (points.size() != 3 || !shown(LabelAngle))
        return 0;
    out[0] = {Angle, 0};
    return 1;
}

void KvAngle::paint(QPainter& painter)
{
    if (points.size() >= 2)
        painter.drawLine(points[0], points[1]);
    if (points.size() != 3)
        return;
    painter.drawLine(points[2], points[1]);
    // With a zero-length arm angle() is -1 and there is no arc to draw; save and restore keep the
    // dashed pen to the arc.
    if (angle() >= 0) {
        painter.save();
        QPen p = painter.pen();
        p.setStyle(Qt::DashLine);
        painter.setPen(p);
        double start, span;
        arcRange(start, span);
        drawArcAt(painter, points[1], start, span);
        painter.restore();
    }
    paintLabelLines(painter);
}

// ---- Kv4PtAngle ----

Kv4PtAngle::Kv4PtAngle() : KvShape(Shape4PtAngle)
{
    labelFlagsAvailable = labelFlagsShown = LabelAngle;
}

bool Kv4PtAngle::contains(const QPointF& p)
{
    return points.size() >= 4 && baseContains(p);
}

QPointF Kv4PtAngle::labelAnchor() const
{
    return points.size() == 4 ? points[0] : QPointF();
}

bool Kv4PtAngle::crossing(QPointF& x) const
{
    if (points.size() < 4) {
        x = QPointF();
        return false;
    }
    return lineIntersection(points[0], points[1], points[2], points[3], x);
}

QRegion Kv4PtAngle::hitRegion(int t) const
{
    QRegion r;
    if (points.size() >= 2)
        r += lineHitBand(points[0], points[1], t);
    if (points.size() == 4) {
        r += lineHitBand(points[2], points[3], t);
        QPointF x;
        if (crossing(x)) {
            // One band per line covers its dashed extension whichever end is nearer the crossing,
            // since both ends and the crossing are collinear.
            r += lineHitBand(x, points[0], t);
            r += lineHitBand(x, points[2], t);
        }
    }
    return r;
}

double Kv4PtAngle::angle() const
{
    if (points.size() < 4)
        return -1;
    const QPointF a = points[1] - points[0], b = points[3] - points[2];
    const double la = std::hypot(a.x(), a.y()), lb = std::hypot(b.x(), b.y());
    // The dot product makes the result depend on the drawing direction of each line: (1, 0) with
    // (1, 1) gives 45 degrees, but with (-1, -1) it gives 135.
    return angleFromCosine(a.x() * b.x() + a.y() * b.y(), la * lb);
}

int Kv4PtAngle::labelLines(LabelLine* out) const
{
    if (points.size() != 4 || !shown(LabelAngle))
        return 0;
    out[0] = {Angle, 0};
    return 1;
}

namespace {
bool between(double v, double a, double b)
{
    return v >= std::min(a, b) && v <= std::max(a, b);
}

bool crossingWithin(const QPointF& x, const QPointF& a, const QPointF& b)
{
    // x already lies on the line through a and b, so one coordinate decides; y serves when the
    // line is vertical.
    return a.x() != b.x() ? between(x.x(), a.x(), b.x()) : between(x.y(), a.y(), b.y());
}

QPointF extensionEnd(const QPointF& x, const QPointF& guide)
{
    // Also catches a guide equal to x, which would otherwise divide by a zero distance below.
    if (guide.x() == x.x())
        return QPointF(x.x(), guide.y() < x.y() ? x.y() - kExtension : x.y() + kExtension);
    const double d = distanceOf(x, guide);
    return x + (guide - x) * (kExtension / d);
}
}  // namespace

void Kv4PtAngle::paint(QPainter& painter)
{
    constexpr double kHeadBack = 8.0, kHeadSide = 5.28;
    QPointF w1, w2;
    if (points.size() >= 2) {
        painter.drawLine(points[0], points[1]);
        arrowWings(points[0], points[1], kHeadBack, kHeadSide, w1, w2);
        painter.drawLine(points[1], w1);
        painter.drawLine(points[1], w2);
    }
    if (points.size() != 4)
        return;
    painter.drawLine(points[2], points[3]);
    arrowWings(points[2], points[3], kHeadBack, kHeadSide, w1, w2);
    painter.drawLine(points[3], w1);
    painter.drawLine(points[3], w2);

    QPointF x;
    if (crossing(x)) {
        QPen p = painter.pen();
        p.setStyle(Qt::DashLine);
        painter.setPen(p);
        const QPointF& p0 = points[0];
        const QPointF& p1 = points[1];
        const QPointF& p2 = points[2];
        const QPointF& p3 = points[3];
        const bool inA = crossingWithin(x, p0, p1), inB = crossingWithin(x, p2, p3);
        const bool farA = !inA && std::abs(p0.x() - x.x()) > std::abs(p1.x() - x.x());
        const bool farB = !inB && std::abs(p2.x() - x.x()) > std::abs(p3.x() - x.x());
        if (!inA)
            painter.drawLine(x, (farA ? p1 : p0));
        if (!inB)
            painter.drawLine(x, (farB ? p3 : p2));
        QPointF s = p1, r = p3;
        const QPointF* ext = nullptr;
        // The arc has to open along the drawn directions to match angle(). With p0 (0, 0), p1 (10,
        // 0) and the crossing at (20, 0), p1 is seen at 180 degrees although the line runs towards
        // 0, so s moves to (30, 0). If both lines point at the crossing, both arms are reversed
        // and the angle between them is unchanged.
        if (farA && !farB) {
            s = x + (p1 - p0);
            ext = &s;
        } else if (farB && !farA) {
            r = x + (p3 - p2);
            ext = &r;
        }
        const double cs = screenDirection(s, x), cr = screenDirection(r, x);
        double span = cr - cs;
        // Brings the difference of two directions into -180 to 180: from 350 to 20 it is -330,
        // which becomes 30.
        if (span > 180)
            span -= 360;
        else if (span < -180)
            span += 360;
        drawArcAt(painter, x, cs, span);
        // The turned arm has no line on its side of the crossing, so a dashed stub gives the arc
        // something to end on.
        if (ext)
            painter.drawLine(x, extensionEnd(x, *ext));
    }
    paintLabelLines(painter);
}
