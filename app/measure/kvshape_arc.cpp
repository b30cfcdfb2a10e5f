// The arc through three points, the free-hand curve, and the two plain cross lines.
#include <QPainter>
#include <QPolygonF>
#include <cmath>

#include "app/measure/kvshapes.h"

namespace {
constexpr double kPi = 3.1415926;
constexpr double kTwoPi = 6.2831852;
// Half-width of the press band that contains() lays around a cross line, fixed regardless of the
// tolerance passed to hitRegion().
constexpr double kLineTolerance = 4.0;
}  // namespace

// ---- KvArc ----

KvArc::KvArc() : KvShape(ShapeArc)
{
    labelFlagsAvailable = LabelLength | LabelAngle | LabelDiameter;
    labelFlagsShown = LabelDiameter;
}

bool KvArc::contains(const QPointF& p)
{
    return points.size() >= 3 && baseContains(p);
}

QPointF KvArc::arcCentre() const
{
    return circumcentre(point(0), point(1), point(2), false);
}

// Gives the direction from c to q in degrees, counterclockwise as seen on screen: 0 to the right,
// 90 straight up. The quadrant tests are written for y growing downward.
double KvArc::polarAngle(const QPointF& q, const QPointF& c)
{
    // The absolute differences fold q into one quadrant and the tests below unfold it. With c at
    // (0,0) and q at (-1,-1), d is 45 and the result 135. Straight above or below c the division
    // gives infinity and atan yields 90; q equal to c gives NaN.
    const double d = std::atan(std::abs(q.y() - c.y()) / std::abs(q.x() - c.x())) / kTwoPi * 360;
    if (q.y() <= c.y() && q.x() < c.x())
        return 180 - d;
    if (q.y() > c.y() && q.x() <= c.x())
        return 180 + d;
    if (q.y() > c.y() && q.x() > c.x())
        return 360 - d;
    return d;
}

// Turns the three polar angles into a range with lo <= hi that passes through the middle point. hi
// may exceed 360, so callers must also look for directions one full turn up. False means that
// points are missing; a true result can still carry NaN bounds if the centre is undefined.
bool KvArc::arcRange(double& lo, double& hi) const
{
    if (points.size() < 3)
        return false;
    const QPointF c = arcCentre();
    double a = polarAngle(points[0], c), b = polarAngle(points[1], c), e = polarAngle(points[2], c);
    // When the middle angle b lies outside the span between the two ends, the arc runs the other
    // way round, and the smaller end is raised by a turn. Ends 30 and 100 with b at 200 become 100
    // to 390; with b at 60 they stay 30 to 100.
    if (a <= e && b <= a)
        a += 360;
    else if (a >= e && (b <= e || b >= a))
        e += 360;
    else if (a <= e && b >= e)
        a += 360;
    lo = std::min(a, e);
    hi = std::max(a, e);
    return true;
}

namespace {
// Folds NaN and infinity into -1, the value the arc's measures also return while points are
// missing, so callers have one absent value to test.
double finiteOrAbsent(double v)
{
    return std::isfinite(v) ? v : -1;
}
}  // namespace

double KvArc::angle() const
{
    double lo, hi;
    if (!arcRange(lo, hi))
        return -1;
    return finiteOrAbsent(std::abs(hi - lo));
}

double KvArc::diameter() const
{
    if (points.size() < 3)
        return -1;
    return finiteOrAbsent(2 * distanceOf(points[0], arcCentre()));
}

double KvArc::length() const
{
    const double d = diameter(), a = angle();
    if (d < 0 || a < 0)
        return -1;
    // The arc's share of the full circumference: diameter 100 and angle 90 give about 78.54.
    return d * kPi * a / 360;
}

QRectF KvArc::boundingRect() const
{
    if (points.size() < 2)
        return QRectF(0, 0, 0, 0);
    if (points.size() == 2)
        return KvShape::boundingRect();
    // Starts from the box of the two end points and pushes a side out to the circle where the arc
    // passes that side's extreme. A range of 100 to 390 passes 180, 270 and 360, so left, bottom
    // and right move while the top stays at an end point.
    QRectF box = pointsBoundingRect({points[0], points[2]});
    double lo, hi;
    arcRange(lo, hi);
    const QPointF c = arcCentre();
    const double r = distanceOf(points[0], c);
    // NaN bounds fail both comparisons, so the box then stays that of the end points.
    auto within = [&](double d) { return lo < d && d < hi; };
    double l = box.left(), t = box.top(), rt = box.right(), b = box.bottom();
    // Extremes are tested a second time one turn up because arcRange() may return a hi beyond 360.
    if (within(90) || within(450))
        t = c.y() - r;
    if (within(360))
        rt = c.x() + r;
    if (within(180) || within(540))
        l = c.x() - r;
    if (within(270) || within(630))
        b = c.y() + r;
    return QRectF(l, t, rt - l, b - t);
}

QRegion KvArc::hitRegion(int t) const
{
    if (points.size() == 2)
        return lineHitBand(points[0], points[1], t);
    if (points.size() < 3)
        return {};
    // While the third point still sits on the second there are no three distinct points to fit a
    // circle to, so the straight piece is used.
    if (points[1] == points[2])
        return lineHitBand(points[0], points[1], t);
    double lo, hi;
    arcRange(lo, hi);
    const QPointF c = arcCentre();
    const double r = distanceOf(points[0], c);
    // Half the length of one degree of arc plus the tolerance. Squares of this half-side, set one
    // degree apart, leave no gaps: at r = 360 a step is about 6.28 long, so t = 5 gives m of about
    // 8.14.
    const double m = r / 180 * kPi * 0.5 + t;
    QRegion region;
    if (!std::isfinite(c.x()) || !std::isfinite(c.y()))  // collinear points: no circle, nothing to hit
        return region;
    if (!(r < 100000.0))  // a nearly straight arc: its rim lies far outside any picture
        return lineHitBand(points[0], points[1], t) + lineHitBand(points[1], points[2], t);
    // Running to hi + 1 covers the far end when the span is not a whole number of degrees; the
    // last square may therefore sit up to a degree past it.
    for (double s = lo; s < hi + 1; s += 1) {
        const QPointF q(c.x() + r * std::cos(s * kPi / 180), c.y() - r * std::sin(s * kPi / 180));
        region += QRectF(q.x() - m, q.y() - m, 2 * m, 2 * m).toAlignedRect();
    }
    return region;
}

QPointF KvArc::labelAnchor() const
{
    return points.size() == 3 ? points[0] : QPointF();
}

int KvArc::labelLines(LabelLine* out) const
{
    if (points.size() != 3)
        return 0;
    int n = 0;
    if (shown(LabelLength))
        out[n++] = {Length, 0};
    if (shown(LabelAngle))
        out[n++] = {Angle, 0};
    if (shown(LabelDiameter))
        out[n++] = {Diameter, 0};
    return n;
}

void KvArc::paint(QPainter& painter)
{
    if (points.size() == 2) {
        painter.drawLine(points[0], points[1]);
        return;
    }
    if (points.size() != 3)
        return;
    const double x0 = points[0].x(), y0 = points[0].y(), x1 = points[1].x(), y1 = points[1].y();
    const double x2 = points[2].x(), y2 = points[2].y();
    // The cross product of the two segments is near zero for points on one line, where no usable
    // centre exists. The arc is then left out, but the label lines are still painted.
    if (std::abs((y0 - y1) * (x1 - x2) - (x0 - x1) * (y1 - y2)) > 1e-6) {
        const QPointF c = arcCentre();
        const double r = distanceOf(points[1], c);
        double lo, hi;
        arcRange(lo, hi);
        // drawArc() takes sixteenths of a degree, counterclockwise from the right, which is the
        // same sense as polarAngle(). A range of 100 to 390 becomes start 1600 and span 4640.
        painter.drawArc(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), int(lo * 16),
                        int((hi - lo) * 16));
    }
    paintLabelLines(painter);
}

// ---- KvCurve ----

KvCurve::KvCurve() : KvShape(ShapeCurve)
{
    labelFlagsAvailable = labelFlagsShown = LabelLength;
}

bool KvCurve::contains(const QPointF& p)
{
    return points.size() >= 2 && baseContains(p);
}

// Just the two ends of the curve get a handle, however many points it has; a single point gets
// one.
QList<QRectF> KvCurve::handleRects()
{
    handleRectCache.clear();
    if (!points.isEmpty())
        handleRectCache.append(handleSquareAt(points.first()));
    if (points.size() > 1)
        handleRectCache.append(handleSquareAt(points.last()));
    return handleRectCache;
}

QPointF KvCurve::labelAnchor() const
{
    return points.size() >= 2 ? points[0] : QPointF();
}

QRegion KvCurve::hitRegion(int t) const
{
    return chainHitBands(points, t, true);
}

// Sums the straight pieces between neighbouring points. With fewer than two points the sum is 0,
// not -1 as for the arc.
double KvCurve::length() const
{
    double s = 0;
    for (int i = 0; i + 1 < points.size(); ++i)
        s += distanceOf(points[i], points[i + 1]);
    return s;
}

int KvCurve::labelLines(LabelLine* out) const
{
    if (points.size() < 2 || !shown(LabelLength))
        return 0;
    out[0] = {Length, 0};
    return 1;
}

void KvCurve::paint(QPainter& painter)
{
    if (points.size() < 2)
        return;
    QPolygonF line;
    line.reserve(points.size());
    for (const QPointF& p : points)
        line << p;
    painter.drawPolyline(line);
    paintLabelLines(painter, false);
}

// ---- cross lines ----

QList<QRectF> KvCrossLine::handleRects()
{
    KvShape::handleRects();
    // Appended after the base call, so the midpoint handle comes last in the cache.
    if (points.size() >= 2)
        handleRectCache.append(handleSquareAt(midPoint(points[0], points[1])));
    return handleRectCache;
}

QRegion KvCrossLine::hitRegion(int t) const
{
    return points.size() >= 2 ? lineHitBand(points[0], points[1], t) : QRegion();
}

void KvCrossLine::paint(QPainter& painter)
{
    if (points.size() >= 2)
        painter.drawLine(points[0], points[1]);
}

KvCrossHLine::KvCrossHLine() : KvCrossLine(ShapeCrossHLine) {}

bool KvCrossHLine::contains(const QPointF& p)
{
    if (points.size() < 2)
        return false;
    // normalized() lets the ends come in either order. For a level line at y = 50 the band runs
    // from 46 to 54, with its edges included.
    const QRectF r = QRectF(QPointF(points[0].x(), points[0].y() - kLineTolerance),
                            QPointF(points[1].x(), points[1].y() + kLineTolerance)).normalized();
    return p.x() >= r.left() && p.x() <= r.right() && p.y() >= r.top() && p.y() <= r.bottom();
}

// Takes up just the vertical part of the move, so the line keeps its horizontal extent.
void KvCrossHLine::moveBy(const QPointF& d)
{
    for (QPointF& p : points)
        p.ry() += d.y();
}

KvCrossVLine::KvCrossVLine() : KvCrossLine(ShapeCrossVLine) {}

bool KvCrossVLine::contains(const QPointF& p)
{
    if (points.size() < 2)
        return false;
    const QRectF r = QRectF(QPointF(points[0].x() - kLineTolerance, points[0].y()),
                            QPointF(points[1].x() + kLineTolerance, points[1].y())).normalized();
    return p.x() >= r.left() && p.x() <= r.right() && p.y() >= r.top() && p.y() <= r.bottom();
}

// The counterpart for the vertical line: just the horizontal part of the move counts.
void KvCrossVLine::moveBy(const QPointF& d)
{
    for (QPointF& p : points)
        p.rx() += d.x();
}
