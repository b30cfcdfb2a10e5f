// Area shapes: the axis-parallel rectangle, the inscribed ellipse and the closed polygon.
#include <QPainter>
#include <QPolygonF>
#include <cmath>

#include "app/measure/kvshapes.h"

namespace {
// Cut after seven decimals, a relative error of about 2e-8, far below what a measurement in pixels
// can resolve.
constexpr double kPi = 3.1415926;

// Eight handles of a box: corners and edge middles, column by column.
QList<QRectF> boxHandles(const QList<QPointF>& pts)
{
    // The order follows the stored points, not left and right: index 0 is pts[0] and index 7 is
    // pts[1], even when the box was drawn from right to left. For (0,0) and (10,4), index 1 is
    // (0,2), index 3 is (5,0) and index 6 is (10,2).
    QList<QRectF> out;
    if (pts.size() != 2)
        return out;
    const QPointF p0 = pts[0], p1 = pts[1];
    const double mx = (p0.x() + p1.x()) / 2, my = (p0.y() + p1.y()) / 2;
    for (const QPointF& c : {p0, QPointF(p0.x(), my), QPointF(p0.x(), p1.y()), QPointF(mx, p0.y()),
                             QPointF(mx, p1.y()), QPointF(p1.x(), p0.y()), QPointF(p1.x(), my), p1})
        out.append(handleSquareAt(c));
    return out;
}

// Gives the middle of the upper edge. Since y grows downwards, the smaller y is the upper one,
// whichever corner was placed first.
QPointF boxLabelAnchor(const QList<QPointF>& pts)
{
    if (pts.size() != 2)
        return {};
    return QPointF((pts[0].x() + pts[1].x()) / 2, std::min(pts[0].y(), pts[1].y()));
}
}  // namespace

// ---- KvRect ----

KvRect::KvRect() : KvShape(ShapeRect)
{
    labelFlagsAvailable = LabelPerimeter | LabelArea | LabelSize;
    labelFlagsShown = LabelSize;
}

bool KvRect::contains(const QPointF& p)
{
    return points.size() >= 2 && baseContains(p);
}

QList<QRectF> KvRect::handleRects()
{
    // The handles are rebuilt from the current points on every call, so they cannot be left behind
    // by a moved corner.
    setHandleCache(boxHandles(points));
    return handleRectCache;
}

QPointF KvRect::labelAnchor() const
{
    return boxLabelAnchor(points);
}

QRegion KvRect::hitRegion(int t) const
{
    return outlineRing(boundingRect(), t, false);
}

double KvRect::length() const
{
    // Length is the horizontal extent and not the longer side: a box 3 across and 8 down has
    // length 3 and width 8. The absolute value makes the order of the corners irrelevant.
    return points.size() < 2 ? -1 : std::abs(points.first().x() - points.last().x());
}

double KvRect::width() const
{
    return points.size() < 2 ? -1 : std::abs(points.first().y() - points.last().y());
}

QPointF KvRect::startPoint() const
{
    return point(0);
}

QPointF KvRect::endPoint() const
{
    return point(1);
}

double KvRect::perimeter() const
{
    // The size is tested here as well because length() and width() both give -1 on an unfinished
    // box, and the sum would turn that into -4.
    return points.size() < 2 ? -1 : 2 * (length() + width());
}

double KvRect::area() const
{
    // Without this test the two -1 markers would multiply to 1, which looks like a real area.
    return points.size() < 2 ? -1 : length() * width();
}

int KvRect::labelLines(LabelLine* out) const
{
    if (points.size() != 2)
        return 0;
    // n closes the gaps left by hidden quantities, so the entries are contiguous from out[0].
    int n = 0;
    if (shown(LabelArea))
        out[n++] = {Area, 0};
    if (shown(LabelPerimeter))
        out[n++] = {Perimeter, 0};
    // Either flag brings the pair of sides, and both together still give it just once.
    if (shown(LabelSize) || shown(LabelLength)) {
        out[n++] = {Width, 0};
        out[n++] = {Length, 0};
    }
    return n;
}

void KvRect::paint(QPainter& painter)
{
    if (points.size() != 2)
        return;
    painter.drawRect(boundingRect());
    paintLabelLines(painter);
}

// ---- KvEllipse ----

KvEllipse::KvEllipse() : KvShape(ShapeEllipse)
{
    labelFlagsAvailable = LabelAxes;
    labelFlagsShown = LabelAxes;
}

bool KvEllipse::contains(const QPointF& p)
{
    return points.size() >= 2 && baseContains(p);
}

QList<QRectF> KvEllipse::handleRects()
{
    setHandleCache(boxHandles(points));
    return handleRectCache;
}

QPointF KvEllipse::labelAnchor() const
{
    return boxLabelAnchor(points);
}

QRegion KvEllipse::hitRegion(int t) const
{
    return outlineRing(boundingRect(), t, true);
}

double KvEllipse::diameterA() const
{
    if (points.size() < 2)
        return -1;
    // A is the larger extent and B the smaller, so the two swap between horizontal and vertical
    // when a wide ellipse is dragged into a tall one. A box of 3 by 8 gives A = 8 and B = 3.
    return std::max(std::abs(points[0].x() - points[1].x()), std::abs(points[0].y() - points[1].y()));
}

double KvEllipse::diameterB() const
{
    if (points.size() < 2)
        return -1;
    return std::min(std::abs(points[0].x() - points[1].x()), std::abs(points[0].y() - points[1].y()));
}

double KvEllipse::perimeter() const
{
    if (points.size() < 2)
        return -1;
    const double a = diameterA() / 2, b = diameterB() / 2;
    if (a + b == 0)
        return 0;  // a degenerate ellipse of no size has no length
    // As a >= b >= 0, r lies between 0 and 1 and h between 0 and 3, so the root below stays real.
    // A circle has r = 0 and gives kPi * 2a; a fully flat ellipse has h = 3 and gives kPi * a *
    // 14/11, about 3.998a against the exact 4a.
    const double r = (a - b) / (a + b);
    const double h = 3 * r * r;
    // Ramanujan's second approximation: within a fraction of a percent for every aspect ratio.
    return kPi * (a + b) * (1 + h / (10 + std::sqrt(4 - h)));
}

double KvEllipse::area() const
{
    if (points.size() < 2)
        return -1;
    return diameterB() / 2 * (diameterA() / 2) * kPi;
}

int KvEllipse::labelLines(LabelLine* out) const
{
    if (points.size() != 2 || !shown(LabelAxes))
        return 0;
    out[0] = {DiameterB, 0};
    out[1] = {DiameterA, 0};
    return 2;
}

void KvEllipse::paint(QPainter& painter)
{
    if (points.size() != 2)
        return;
    const QRectF r = boundingRect();
    painter.drawEllipse(r);
    if (shown(LabelAxes)) {
        // The dashed pen is confined to the two axes; restoring the painter hands the label the
        // caller's pen again.
        painter.save();
        QPen p = painter.pen();
        p.setStyle(Qt::DashLine);
        painter.setPen(p);
        const double mx = (points[0].x() + points[1].x()) / 2, my = (points[0].y() + points[1].y()) / 2;
        painter.drawLine(QPointF(mx, points[0].y()), QPointF(mx, points[1].y()));
        painter.drawLine(QPointF(points[0].x(), my), QPointF(points[1].x(), my));
        painter.restore();
        paintLabelLines(painter);
    }
}

// ---- KvPolygon ----

KvPolygon::KvPolygon() : KvShape(ShapePolygon)
{
    labelFlagsAvailable = LabelPerimeter | LabelArea;
    labelFlagsShown = LabelPerimeter | LabelArea;
}

bool KvPolygon::contains(const QPointF& p)
{
    return points.size() >= 2 && baseContains(p);
}

QPointF KvPolygon::labelAnchor() const
{
    return points.size() >= 2 ? points[0] : QPointF();
}

QRegion KvPolygon::hitRegion(int t) const
{
    return chainHitBands(points, t, true);
}

double KvPolygon::perimeter() const
{
    const int n = int(points.size());
    if (n < 2)
        return -1;
    double s = 0;
    // The modulo adds the closing edge from the last point back to the first. With two points the
    // segment counts there and back, so (0,0) and (3,4) give 10.
    for (int i = 0; i < n; ++i)
        s += distanceOf(points[i], points[(i + 1) % n]);
    return s;
}

double KvPolygon::area() const
{
    const int n = int(points.size());
    if (n < 2)
        return -1;
    // Shoelace sum: twice the signed area, with the sign set by the direction in which the points
    // run, hence the absolute value at the end. (0,0), (4,0), (4,3) add 0 + 12 + 0, giving 6.
    // Loops of opposite direction in a self-crossing outline cancel each other.
    double s = 0;
    for (int i = 0; i < n; ++i) {
        const QPointF& a = points[i];
        const QPointF& b = points[(i + 1) % n];
        s += a.x() * b.y() - b.x() * a.y();
    }
    return std::abs(s) / 2;
}

int KvPolygon::labelLines(LabelLine* out) const
{
    if (points.size() < 2)
        return 0;
    int n = 0;
    if (shown(LabelArea))
        out[n++] = {Area, 0};
    if (shown(LabelPerimeter))
        out[n++] = {Perimeter, 0};
    return n;
}

void KvPolygon::paint(QPainter& painter)
{
    if (points.size() < 2)
        return;
    QPolygonF poly;
    for (const QPointF& p : points)
        poly << p;
    // drawPolygon joins the last point to the first by itself and fills with the painter's current
    // brush.
    painter.drawPolygon(poly);
    paintLabelLines(painter);
}
