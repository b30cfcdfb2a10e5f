// The shape base: points, label machinery, pens and handles, and the geometry that several
// shape families share.
#include "app/measure/kvshape.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPen>
#include <QPolygonF>
#include <cmath>
#include <vector>

#include "app/measure/kvshapes.h"
#include "app/common/translation.h"
#include "app/common/utils.h"

// Keeps a shape as points in picture coordinates and derives its label, handles, hit region and
// painting from them. Moves and flips change the points, then recompute geometry and derived
// points; a hit region flagged dirty is rebuilt at the next hit test. Measurements stay in pixels
// until valueText() or getInfo() multiplies them by the unit factor. The globals hold the picture
// size, which limits moves, labels and hit regions, and the offset added while painting. Zoom,
// resolution, unit and default style come through the hooks of measureContext().
double g_imageWidth = 0;
double g_imageHeight = 0;
double g_paintOffsetX = 0;
double g_paintOffsetY = 0;

namespace {
constexpr int kHitTolerance = 5;
constexpr double kEps = 1e-6;
}  // namespace

KvMeasureContext& measureContext()
{
    static KvMeasureContext ctx;
    return ctx;
}

std::optional<double> currentViewZoom()
{
    const auto& c = measureContext();
    if (!c.viewZoom)
        return std::nullopt;
    auto z = c.viewZoom();
    // The negated comparison turns away NaN along with zero and negative zooms, because callers
    // divide by the result.
    if (z && !(*z > 0))
        return std::nullopt;
    return z;
}

double currentMeasureResolution()
{
    const auto& c = measureContext();
    return c.resolution ? c.resolution() : 0.0;
}

int currentMeasureUnit()
{
    // An uncalibrated picture is measured in pixels whatever unit is chosen.
    const auto& c = measureContext();
    if (!(currentMeasureResolution() > 0))
        return 0;
    return c.unit ? c.unit() : 0;
}

// Gives 1 without a calibration, so pixel values pass through unchanged. Lengths take the factor
// once and areas twice: at 0.5, 200 square pixels become 50 square units.
double currentUnitFactor()
{
    const double r = currentMeasureResolution();
    if (!(r > 0))
        return 1.0;
    return unitsPerPixel(r, currentMeasureUnit());
}

// ---- shared geometry --------------------------------------------------------------------

QRectF pointsBoundingRect(const QList<QPointF>& pts)
{
    if (pts.isEmpty())
        return QRectF(0, 0, 0, 0);
    double x0 = pts[0].x(), x1 = x0, y0 = pts[0].y(), y1 = y0;
    for (const QPointF& p : pts) {
        x0 = std::min(x0, p.x());
        x1 = std::max(x1, p.x());
        y0 = std::min(y0, p.y());
        y1 = std::max(y1, p.y());
    }
    return QRectF(x0, y0, x1 - x0, y1 - y0);
}

// Dividing by the zoom keeps the handle near 8 pixels on the screen: the side is 16 picture pixels
// at zoom 0.5 and 4 at zoom 2.
QRectF handleSquareAt(const QPointF& c)
{
    const auto zoom = currentViewZoom();
    const int s = zoom ? int(8.0 / *zoom) : 8;
    const int h = s / 2;
    return QRectF(c.x() - h, c.y() - h, 2 * h, 2 * h);
}

namespace {
// Hit regions are rasterised into spans, so nothing is built beyond this far outside any picture;
// a crossing of two nearly parallel lines or the rim of a nearly straight circle lies very far
// away and would otherwise cost a span per scan line.
constexpr double kRegionLimit = 100000.0;

// Half-side of the square, centred on the picture origin, outside which no hit region is built:
// the picture and as much again around it. The mouse never reaches further, and a region over
// a far larger area (coordinates read from a file) would take seconds and gigabytes to build.
double regionLimit()
{
    // A picture of 2000 by 1000 gives 2 * 2000 + 1000 = 5000. Without a picture size the fixed cap
    // applies.
    const double extent = std::max(g_imageWidth, g_imageHeight);
    return extent > 0 ? std::min(kRegionLimit, 2 * extent + 1000) : kRegionLimit;
}

bool finitePoint(const QPointF& p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

// Clips the segment a-b to the square of half-side regionLimit(); false when nothing is left.
bool clipToRegionLimit(QPointF& a, QPointF& b)
{
    if (!finitePoint(a) || !finitePoint(b))
        return false;
    // The kept part is a + t * (b - a) for t from t0 to t1. A negative p[i] means the segment
    // enters across that side and can raise t0, a positive one means it leaves and can lower t1.
    // With a limit of 5000, (0,0) to (10000,0) gets t1 = 0.5 and ends at (5000,0).
    double t0 = 0, t1 = 1;
    const double limit = regionLimit();
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x() + limit, limit - a.x(), a.y() + limit, limit - a.y()};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        const double r = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, r);
        else
            t1 = std::min(t1, r);
        if (t0 > t1)
            return false;
    }
    const QPointF a0 = a;
    a = a0 + t0 * QPointF(dx, dy);
    b = a0 + t1 * QPointF(dx, dy);
    return true;
}
}  // namespace

QRegion lineHitBand(const QPointF& a0, const QPointF& b0, int t)
{
    QPointF a = a0, b = b0;
    if (!clipToRegionLimit(a, b))
        return {};
    const QPointF p = a.x() < b.x() ? a : b;
    const QPointF q = a.x() < b.x() ? b : a;
    // Segments along an axis become a plain rectangle: with t = 5, (10,20) to (30,20) gives the
    // corner (5,15) and the size 30 by 10. Two coinciding points also end here, so len is not zero
    // when it divides below.
    if (std::abs(p.x() - q.x()) < kEps || std::abs(p.y() - q.y()) < kEps) {
        const double x0 = std::min(p.x(), q.x()), x1 = std::max(p.x(), q.x());
        const double y0 = std::min(p.y(), q.y()), y1 = std::max(p.y(), q.y());
        return QRegion(QRectF(x0 - t, y0 - t, x1 - x0 + 2 * t, y1 - y0 + 2 * t).toAlignedRect());
    }
    const double len = distanceOf(p, q);
    const QPointF u = (q - p) / len;
    const QPointF v(-u.y(), u.x());
    QPolygonF poly;
    poly << p - t * u - t * v << p - t * u + t * v << q + t * u + t * v << q + t * u - t * v;
    return QRegion(poly.toPolygon(), Qt::OddEvenFill);
}

QRegion chainHitBands(const QList<QPointF>& pts, int t, bool closed)
{
    const int n = int(pts.size());
    if (n < 2)
        return {};
    std::vector<QRegion> parts;
    parts.reserve(size_t(n));
    for (int i = 0; i + 1 < n; ++i)
        parts.push_back(lineHitBand(pts[i], pts[i + 1], t));
    if (closed)
        parts.push_back(lineHitBand(pts[n - 1], pts[0], t));
    // Unites neighbours in rounds, so regions of similar size are merged instead of one region
    // growing band by band. Five parts are joined as 0+1 and 2+3, then 0+2, then 0+4, and the
    // result ends in parts[0].
    for (size_t step = 1; step < parts.size(); step *= 2)
        for (size_t i = 0; i + step < parts.size(); i += 2 * step)
            parts[i] = parts[i].united(parts[i + step]);
    return parts[0];
}

QRegion outlineRing(const QRectF& r, int t, bool ellipse)
{
    const double limit = regionLimit();
    if (!finitePoint(r.topLeft()) || !finitePoint(r.bottomRight()) || std::abs(r.left()) > limit ||
        std::abs(r.right()) > limit || std::abs(r.top()) > limit || std::abs(r.bottom()) > limit)
        return {};
    const QRect outer = r.adjusted(-t, -t, t, t).toAlignedRect();
    // Shrinking the grown rectangle by 2 * t leaves a ring reaching t to both sides of the
    // outline: 100 by 50 with t = 5 gives 110 by 60 outside and 90 by 40 inside. A shape no wider
    // than 2 * t has no valid inner rectangle, so its whole area is hit.
    const QRect inner = outer.adjusted(2 * t, 2 * t, -2 * t, -2 * t);
    const QRegion::RegionType kind = ellipse ? QRegion::Ellipse : QRegion::Rectangle;
    QRegion ring(outer, kind);
    if (inner.isValid())
        ring -= QRegion(inner, kind);
    return ring;
}

double distanceOf(const QPointF& a, const QPointF& b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

QPointF midPoint(const QPointF& a, const QPointF& b)
{
    return QPointF((a.x() + b.x()) / 2, (a.y() + b.y()) / 2);
}

// Foot of the perpendicular from q on the line through r with slope s. For q = (0,2), r = (0,0)
// and s = 1 the foot is (1,1). A vertical line has no slope, so projectOnParallel() handles it
// before calling.
QPointF projectOnSlope(const QPointF& q, const QPointF& r, double s)
{
    const double x = (s * q.y() + q.x() - r.y() * s + r.x() * s * s) / (s * s + 1);
    return QPointF(x, r.y() - r.x() * s + x * s);
}

QPointF projectOnParallel(const QPointF& q, const QPointF& r, const QPointF& a, const QPointF& b)
{
    if (std::abs(a.x() - b.x()) < kEps)
        return QPointF(r.x(), q.y());
    return projectOnSlope(q, r, (a.y() - b.y()) / (a.x() - b.x()));
}

QPointF perpendicularFoot(const QPointF& q, const QPointF& a, const QPointF& b)
{
    return projectOnParallel(q, a, a, b);
}

// Intersects the perpendicular bisectors of p0-p1 and p0-p2: (0,0), (2,0), (0,2) give l = -4 and
// the centre (1,1). For collinear points l vanishes; without collinearGivesFirst the division can
// then leave infinities or NaN, which callers must expect and valueText() prints as dashes.
QPointF circumcentre(const QPointF& p0, const QPointF& p1, const QPointF& p2, bool collinearGivesFirst)
{
    const double x0 = p0.x(), y0 = p0.y(), x1 = p1.x(), y1 = p1.y(), x2 = p2.x(), y2 = p2.y();
    if (collinearGivesFirst && std::abs((x2 - x0) * (y1 - y0) - (x1 - x0) * (y2 - y0)) < kEps)
        return p0;
    const double g = ((x0 * x0 + y0 * y0) - (x2 * x2 + y2 * y2)) / 2;
    const double h = ((x0 * x0 + y0 * y0) - (x1 * x1 + y1 * y1)) / 2;
    const double l = (x0 - x2) * (y0 - y1) - (y0 - y2) * (x0 - x1);
    return QPointF(-(h * (y0 - y2) - g * (y0 - y1)) / l, -(g * (x0 - x1) - h * (x0 - x2)) / l);
}

// Treats both lines as endless, so the crossing may lie outside the segments. The lines
// (0,0)-(2,2) and (0,2)-(2,0) give d = -8 and x = (1,1). For parallel lines x is reset to the
// origin and the result is false, so check the result before using x.
bool lineIntersection(const QPointF& p0, const QPointF& p1, const QPointF& p2, const QPointF& p3,
                      QPointF& x)
{
    const double d = (p2.x() - p3.x()) * (p1.y() - p0.y()) - (p3.y() - p2.y()) * (p0.x() - p1.x());
    if (std::abs(d) < kEps) {
        x = QPointF();
        return false;
    }
    const double e = p3.x() * p2.y() - p3.y() * p2.x();
    const double f = p1.x() * p0.y() - p1.y() * p0.x();
    x = QPointF((e * (p0.x() - p1.x()) - (p2.x() - p3.x()) * f) / d,
                ((p3.y() - p2.y()) * f - e * (p1.y() - p0.y())) / d);
    return !(x.x() == 0 && x.y() == 0);
}

// Degrees counter-clockwise on the screen, with c as the centre. Picture y grows downwards, hence
// the minus sign: q one right of and one below c gives -45 + 360 = 315. The arctangent covers just
// half a turn, so points left of c get 180 added. Coinciding points yield 0.
double screenDirection(const QPointF& q, const QPointF& c)
{
    constexpr double kDeg = 180.0 / 3.14159265358979323846;
    if (q.x() > c.x()) {
        double d = std::atan(-(q.y() - c.y()) / (q.x() - c.x())) * kDeg;
        if (q.y() > c.y())
            d += 360;
        return d;
    }
    if (q.x() < c.x())
        return std::atan(-(q.y() - c.y()) / (q.x() - c.x())) * kDeg + 180;
    if (q.y() < c.y())
        return 90;
    if (q.y() > c.y())
        return 270;
    return 0;
}

// Sets the wing ends back behind the head along the shaft and side away from it. Looking from tail
// to head on the screen, w1 is the left one: tail (0,0), head (10,0), back 4 and side 2 give w1 =
// (6,-2) and w2 = (6,2). The arctangent cannot tell a shaft from its reverse, so the signs swap
// when the head lies left of the tail.
void arrowWings(const QPointF& tail, const QPointF& head, double back, double side, QPointF& w1,
                QPointF& w2)
{
    if (tail.x() == head.x()) {
        if (tail.y() > head.y()) {
            w1 = QPointF(head.x() - side, head.y() + back);
            w2 = QPointF(head.x() + side, head.y() + back);
        } else {
            w1 = QPointF(head.x() + side, head.y() - back);
            w2 = QPointF(head.x() - side, head.y() - back);
        }
        return;
    }
    const double a = std::atan((head.y() - tail.y()) / (head.x() - tail.x()));
    const QPointF u(std::cos(a), std::sin(a));
    const QPointF n(std::sin(a), -std::cos(a));
    if (tail.x() < head.x()) {
        w1 = head - back * u + side * n;
        w2 = head - back * u - side * n;
    } else {
        w1 = head + back * u - side * n;
        w2 = head + back * u + side * n;
    }
}

// ---- KvShape -------------------------------------------------------------------------------

namespace {
QFont defaultLabelFont()
{
    QFont f = qGuiApp ? QGuiApplication::font() : QFont();
    f.setPixelSize(20);
    return f;
}
}  // namespace

KvShape::KvShape(int type) : type(type), labelFont(defaultLabelFont())
{
    color = shapeDefaultColor(type);
    if (!color.isValid())
        color = QColor(Qt::red);
    penWidth = 1;
    penStyle = 0;
    const auto& ctx = measureContext();
    if (ctx.defaultStyle) {
        QColor c = color;
        int w = penWidth, s = penStyle;
        if (ctx.defaultStyle(type, c, w, s)) {
            color = c;
            penWidth = w;
            penStyle = s;
        }
    }
}

// The members are listed one by one, so a new field is not copied until it is added here.
// savedPoints is left out, so a copy does not take over the saved points.
KvShape::KvShape(const KvShape& o)
    : type(o.type), labelOffset(o.labelOffset), hitRegionCache(o.hitRegionCache), name(o.name),
      penStyle(o.penStyle), hitRegionDirty(o.hitRegionDirty), visible(o.visible), locked(o.locked),
      selected(o.selected), penWidth(o.penWidth), points(o.points), auxPoints(o.auxPoints),
      decorPoints(o.decorPoints), handleRectCache(o.handleRectCache),
      labelFlagsAvailable(o.labelFlagsAvailable), labelFlagsShown(o.labelFlagsShown), color(o.color)
{
}

KvShape::~KvShape() = default;

QPointF KvShape::offset()
{
    return QPointF(g_paintOffsetX, g_paintOffsetY);
}

bool KvShape::baseContains(const QPointF& p)
{
    if (!visible || locked)
        return false;
    // Rebuilt on demand: after the points change the flag must be set, or clicks keep hitting the
    // old place. Hidden and locked shapes return earlier and do not pay for a rebuild.
    if (hitRegionDirty) {
        hitRegionCache = hitRegion(kHitTolerance);
        hitRegionDirty = false;
    }
    return hitRegionCache.contains(p.toPoint());
}

bool KvShape::contains(const QPointF& p)
{
    return baseContains(p);
}

bool KvShape::handleAt(const QPointF& p) const
{
    if (!visible || locked)
        return false;
    // Tests the squares stored by the last handleRects() call, which drawHandles() makes; after a
    // change of points or zoom the old squares answer until it runs again.
    for (const QRectF& r : handleRectCache)
        if (r.contains(p))
            return true;
    return false;
}

void KvShape::moveBy(const QPointF& delta)
{
    // One limited delta moves the whole shape, so its form is kept at the picture edge. In a
    // picture 100 wide, a shape from 80 to 90 moved by 20 gets dx = 10. If the shape is wider than
    // the picture, the right-edge test comes last and decides.
    const QRectF b = pointsBoundingRect(points);
    double dx = delta.x(), dy = delta.y();
    if (b.x() + dx < 0)
        dx = -b.x();
    if (b.x() + b.width() + dx > g_imageWidth)
        dx = g_imageWidth - (b.x() + b.width());
    if (b.y() + dy < 0)
        dy = -b.y();
    if (b.y() + b.height() + dy > g_imageHeight)
        dy = g_imageHeight - (b.y() + b.height());
    for (QPointF& p : points)
        p += QPointF(dx, dy);
    updateGeometry();
    updateDerivedPoints();
    keepLabelInside();
}

void KvShape::setPoint(int i, const QPointF& p)
{
    // An index equal to the count appends, so the list grows without gaps: with three points, 3
    // adds a fourth and 4 is ignored. Geometry, derived points and hit region are not refreshed
    // here.
    if (i < 0 || i > points.size())
        return;
    if (i == points.size())
        points.append(p);
    else
        points[i] = p;
}

QRectF KvShape::boundingRect() const
{
    return pointsBoundingRect(points);
}

QList<QRectF> KvShape::handleRects()
{
    handleRectCache.clear();
    for (const QPointF& p : points)
        handleRectCache.append(handleSquareAt(p));
    return handleRectCache;
}

int KvShape::labelLines(LabelLine*) const
{
    return 0;
}

QRectF KvShape::labelRect() const
{
    // labelLines() gets no array size, so a shape may report at most four lines; paintLabelLines()
    // has the same limit.
    LabelLine lines[4];
    const int n = labelLines(lines);
    QRect r;
    for (int i = 0; i < n; ++i)
        r = r.united(labelLineRect(labelText(lines[i].kind, lines[i].index), i).toAlignedRect());
    return n ? QRectF(r) : QRectF();
}

void KvShape::paintLabelLines(QPainter& painter, bool antialiasOff) const
{
    LabelLine lines[4];
    const int n = labelLines(lines);
    if (antialiasOff)
        painter.setRenderHint(QPainter::Antialiasing, false);
    if (!n)
        return;
    painter.setPen(QPen(Qt::red));
    for (int i = 0; i < n; ++i) {
        const QString t = labelText(lines[i].kind, lines[i].index);
        painter.drawText(labelLineRect(t, i).translated(offset()), Qt::AlignLeft | Qt::AlignVCenter, t);
    }
}

QPointF KvShape::labelAnchor() const
{
    return {};
}

QPointF KvShape::auxPoint(int i) const
{
    // An index out of range yields (0,0), as in point() and decorPoint(), so the result alone does
    // not tell a missing point from one at the origin.
    return i >= 0 && i < auxPoints.size() ? auxPoints[i] : QPointF();
}

QPointF KvShape::center() const
{
    return boundingRect().center();
}

QPointF KvShape::point(int i) const
{
    return i >= 0 && i < points.size() ? points[i] : QPointF();
}

QPointF KvShape::decorPoint(int i) const
{
    return i >= 0 && i < decorPoints.size() ? decorPoints[i] : QPointF();
}

void KvShape::removeLastPoint()
{
    if (!points.isEmpty())
        points.removeLast();
}

int KvShape::handleIndexAt(const QPointF& p) const
{
    for (int i = 0; i < handleRectCache.size(); ++i)
        if (handleRectCache[i].contains(p))
            return i;
    return -1;
}

bool KvShape::labelContains(const QPointF& p) const
{
    if (!visible || locked)
        return false;
    const QRectF r = labelRect();
    if (int(p.x()) == int(r.x()) || int(p.x()) == int(r.x() + r.width()) || int(p.y()) == int(r.y()) ||
        int(p.y()) == int(r.y() + r.height()))
        return false;
    return r.contains(p);
}

void KvShape::keepLabelInside()
{
    const QRectF r = labelRect();
    if (r.width() == 0 && r.height() == 0)
        return;
    double dx = 0, dy = 0;
    // Shifts the offset by the overhang: a label at x = 90 and 30 wide in a picture 100 wide gets
    // dx = -20. One that sticks out on both sides is aligned with the right edge, as that test
    // comes first.
    if (r.x() + r.width() > g_imageWidth)
        dx = g_imageWidth - (r.x() + r.width());
    else if (r.x() < 0)
        dx = -r.x();
    if (r.y() + r.height() > g_imageHeight)
        dy = g_imageHeight - (r.y() + r.height());
    else if (r.y() < 0)
        dy = -r.y();
    labelOffset += QPointF(dx, dy);
}

void KvShape::savePoints()
{
    // QList shares its data, so this copy is cheap; the next write to points detaches it and
    // leaves the old values in savedPoints.
    if (!savedPoints.isSharedWith(points))
        savedPoints = points;
}

QRectF KvShape::labelLineRect(const QString& text, int n) const
{
    const QFontMetricsF fm(labelFont);
    const double w = fm.horizontalAdvance(text);
    const double h = 1.2 * fm.height();
    const QPointF a = labelAnchor();
    return QRectF(a.x() - w / 2 + labelOffset.x(), a.y() - (n + 1) * h + labelOffset.y(), w, h);
}

QString KvShape::valueText(ValueKind kind, int index) const
{
    const double f = currentUnitFactor();
    // A value the shape lacks (-1, or no number at all, as for an arc through collinear points).
    auto num = [](double v) { return std::isfinite(v) && v >= 0 ? QString::number(v, 'f', 2) : QStringLiteral("--"); };
    switch (kind) {
    case Perimeter: return num(perimeter() * f);
    case DiameterA: return num(diameterA() * f);
    case DiameterB: return num(diameterB() * f);
    case Distance: return num(distance() * f);
    case Width: return num(width() * f);
    case Area: return num(area() * f * f);
    case Length: {
        const double v = (index == 2 ? length2() : length()) * f;
        // A scale bar drops the decimals of a whole length, 100 instead of 100.00, while 2.5 stays
        // 2.50. The test v >= 1 keeps the divisor trunc(v) from being 0.
        if (type == ShapeScaleBar && v >= 1 && std::fmod(v, std::trunc(v)) == 0)
            return QString::number(v, 'f', 0);
        return num(v);
    }
    case Diameter: return num((index == 2 ? diameter2() : diameter()) * f);
    case Position: {
        const QPointF p = position();
        return QStringLiteral("(") + QString::number(p.x() * f, 'f', 2) + QStringLiteral(",") +
               QString::number(p.y() * f, 'f', 2) +
               QStringLiteral(")");
    }
    case Angle: {
        const QString a = num(angle());
        return a == QLatin1String("--") ? a : a + QChar(0x00B0);
    }
    }
    return {};
}

QString KvShape::valueCaption(ValueKind kind) const
{
    if (type == ShapeScaleBar || type == ShapeCalibration || kind == Position)
        return {};
    switch (kind) {
    case Perimeter: return lookupText("ids_perimeter");
    case Area: return lookupText("ids_sheet4");
    case DiameterA: return lookupText("ids_sheet3") + QLatin1Char('A');
    case DiameterB: return lookupText("ids_sheet3") + QLatin1Char('B');
    case Length: return lookupText("ids_sheet5");
    case Angle: return lookupText("ids_angle");
    case Distance: return lookupText("ids_sheet9");
    case Diameter: return lookupText("ids_sheet3");
    case Width: return lookupText("ids_width");
    default: return {};
    }
}

QString KvShape::labelText(ValueKind kind, int index) const
{
    QString caption = valueCaption(kind);
    if (index > 0)
        caption += QString::number(index);
    QString unit = unitAbbreviation(currentMeasureUnit());
    if (kind == Area)
        unit += QChar(0x00B2);
    QString line = caption;
    if (!caption.isEmpty())
        line += QLatin1Char(':');
    const QString value = valueText(kind, index);
    line += value;
    // Angles already carry their degree sign from valueText(), and a missing value gets no unit.
    if (kind != Angle && value != QLatin1String("--"))
        line += unit;
    line += QLatin1Char(' ');
    return line;
}

QPen KvShape::pen() const
{
    QPen p(color);
    // Width 0 means a hairline: 1 / zoom, so 0.25 at zoom 4, or Qt's cosmetic pen of width 0 when
    // no zoom is known.
    if (penWidth == 0) {
        const auto zoom = currentViewZoom();
        p.setWidthF(zoom ? 1.0 / *zoom : 0.0);
    } else {
        p.setWidthF(penWidth);
    }
    switch (penStyle) {
    case 1: p.setStyle(Qt::DashLine); break;
    case 2: p.setStyle(Qt::DotLine); break;
    case 3: p.setStyle(Qt::DashDotLine); break;
    case 4: p.setStyle(Qt::DashDotDotLine); break;
    default: p.setStyle(Qt::SolidLine); break;
    }
    return p;
}

void KvShape::getInfo(int row, ShapeInfo& info) const
{
    // Values go out unrounded in the current unit, except the angle, which is not scaled. A
    // missing value of -1 is scaled too and becomes -0.5 at a factor of 0.5, so recognise it by
    // its sign.
    const double f = currentUnitFactor();
    info.rowIndex = row;
    info.type = type;
    info.name = name;
    info.visible = visible;
    info.locked = locked;
    info.penWidth = penWidth;
    info.penStyle = penStyle;
    info.color = color;
    info.labelFlagsAvailable = labelFlagsAvailable;
    info.labelFlagsShown = labelFlagsShown;
    info.text = text();
    info.center = center() * f;
    info.startPoint = startPoint() * f;
    info.endPoint = endPoint() * f;
    info.length = length() * f;
    info.angle = angle();
    info.diameter = diameter() * f;
    info.perimeter = perimeter() * f;
    info.area = area() * f * f;
    info.distance = distance() * f;
    info.width = width() * f;
}

void KvShape::draw(QPainter& painter)
{
    if (!visible)
        return;
    // Label rectangles are measured with this font, so label hits follow the zoom of the last
    // drawing. Without a zoom the font keeps its size.
    if (const auto zoom = currentViewZoom())
        labelFont.setPointSizeF(20.0 / *zoom);
    painter.setFont(labelFont);
    painter.save();
    painter.setPen(pen());
    painter.setBrush(Qt::NoBrush);
    painter.setRenderHint(QPainter::Antialiasing, true);
    paint(painter);
    painter.restore();
    if (selected && !locked && visible)
        drawHandles(painter);
}

void KvShape::drawHandles(QPainter& painter)
{
    painter.save();
    QPen p(Qt::blue);
    p.setWidth(0);
    painter.setPen(p);
    painter.setBrush(Qt::NoBrush);
    for (const QRectF& r : handleRects())
        painter.drawRect(r.translated(offset()));
    const QRectF lr = labelRect();
    if (lr.width() != 0 || lr.height() != 0) {
        p.setStyle(Qt::DashLine);
        painter.setPen(p);
        painter.drawRect(lr.translated(offset()));
    }
    painter.restore();
}

namespace {
// Returns twice the mirror axis, so a flipped coordinate is this value minus the old one. For a
// width of 101 it is 100: 0 and 100 change places and 50 stays.
double flipAxis(double size)
{
    const int w = int(size);
    return 2.0 * ((w - 1) / 2);
}
}  // namespace

void KvShape::flipHorizontally()
{
    const double c = flipAxis(g_imageWidth);
    for (QPointF& p : points)
        p.setX(c - p.x());
    updateGeometry();
    updateDerivedPoints();
    markHitDirty();
}

void KvShape::flipVertically()
{
    const double c = flipAxis(g_imageHeight);
    for (QPointF& p : points)
        p.setY(c - p.y());
    updateGeometry();
    updateDerivedPoints();
    markHitDirty();
}

// ---- factory -------------------------------------------------------------------------------

KvShape* createShape(int type)
{
    // The caller receives a newly allocated object and must check for null, which comes back for a
    // type without a case. A new shape class needs a case here before it can be created from its
    // type.
    switch (type) {
    case ShapeRect: return new KvRect;
    case ShapeEllipse: return new KvEllipse;
    case ShapePolygon: return new KvPolygon;
    case ShapeHLine: return new KvHLine;
    case ShapeVLine: return new KvVLine;
    case ShapeArbLine: return new KvArbLine;
    case ShapeArrow: return new KvArrow;
    case ShapePoint: return new KvPoint;
    case ShapeAngle: return new KvAngle;
    case Shape4PtAngle: return new Kv4PtAngle;
    case ShapeParallel: return new KvParallel;
    case ShapeTwoParallels: return new KvTwoParallels;
    case ShapeVertical: return new KvVertical;
    case Shape4PtVertical: return new Kv4PtVertical;
    case ShapeCircle: return new KvCircle;
    case Shape2PtCircle: return new Kv2PtCircle;
    case Shape3PtCircle: return new Kv3PtCircle;
    case ShapeCurve: return new KvCurve;
    case ShapeAnnulus: return new KvAnnulus;
    case ShapeTwoCircles: return new KvTwoCircles;
    case Shape3PtTwoCircles: return new Kv3PtTwoCircles;
    case ShapeArc: return new KvArc;
    case ShapeText: return new KvText;
    case ShapeScaleBar: return new KvScaleBar;
    case ShapeCalibration: return new KvCalibrationShape;
    case ShapeCrossHLine: return new KvCrossHLine;
    case ShapeCrossVLine: return new KvCrossVLine;
    default: return nullptr;
    }
}
