// Annotation shapes: the text box, the scale bar and the calibration line.
#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "app/measure/kvshapes.h"

namespace {
constexpr double kScaleTick = 12.0;       // half height of the scale bar's end ticks
constexpr double kCalibrationTick = 30.0; // half length of the calibration line's ticks
}  // namespace

// ---- KvText ----

KvText::KvText() : KvShape(ShapeText) {}

bool KvText::contains(const QPointF& p)
{
    return points.size() >= 2 && baseContains(p);
}

QList<QRectF> KvText::handleRects()
{
    // Cleared first so that a box without both corners reports no handles, not those of an earlier
    // state. The order of the eight squares matches that of the rectangle and ellipse.
    handleRectCache.clear();
    if (points.size() == 2) {
        const QPointF p0 = points[0], p1 = points[1];
        const double mx = (p0.x() + p1.x()) / 2, my = (p0.y() + p1.y()) / 2;
        for (const QPointF& c : {p0, QPointF(p0.x(), my), QPointF(p0.x(), p1.y()), QPointF(mx, p0.y()),
                                 QPointF(mx, p1.y()), QPointF(p1.x(), p0.y()), QPointF(p1.x(), my), p1})
            handleRectCache.append(handleSquareAt(c));
    }
    return handleRectCache;
}

QRegion KvText::hitRegion(int t) const
{
    if (points.size() < 2)
        return {};
    // The whole box reacts, not just its outline. toAlignedRect rounds outwards, so the integer
    // region does not cut into the tolerance t.
    return QRegion(boundingRect().adjusted(-t, -t, t, t).toAlignedRect());
}

void KvText::paint(QPainter& painter)
{
    if (points.size() != 2 || textValue.isEmpty())
        return;
    const QRectF r = boundingRect();
    // The width is measured with the painter's current font, the one drawText uses next, so the
    // font must be set before paint is called. Text too long for the box ends in an ellipsis.
    const QString shown = painter.fontMetrics().elidedText(textValue, Qt::ElideRight, int(r.width()), 0x800);
    // With no vertical flag given, the text sits at the top of the box.
    painter.drawText(r, Qt::AlignHCenter, shown);
}

// ---- KvScaleBar ----

KvScaleBar::KvScaleBar() : KvShape(ShapeScaleBar)
{
    labelFlagsAvailable = labelFlagsShown = LabelLength;
}

bool KvScaleBar::contains(const QPointF& p)
{
    // One point, the centre, completes a scale bar; its extent comes from barLength.
    return !points.isEmpty() && baseContains(p);
}

void KvScaleBar::setPoint(int i, const QPointF& p)
{
    if (i > points.size())
        return;
    KvShape::setPoint(i, p);
    updateGeometry();
}

void KvScaleBar::updateGeometry()
{
    if (points.isEmpty())
        return;
    const QPointF c = points[0];
    // The order is left top, left bottom, right top, right bottom, and the users of decorPoints
    // rely on it. With centre (100,50) and barLength 80, h is 40 and the ticks run from (60,38) to
    // (60,62) and from (140,38) to (140,62).
    const double h = barLength / 2;
    decorPoints = {QPointF(c.x() - h, c.y() - kScaleTick), QPointF(c.x() - h, c.y() + kScaleTick),
                   QPointF(c.x() + h, c.y() - kScaleTick), QPointF(c.x() + h, c.y() + kScaleTick)};
}

QRectF KvScaleBar::boundingRect() const
{
    // The box spans the tick ends, since the single stored point has no extent. Before
    // updateGeometry has run there are no ticks and the result is an empty rectangle.
    if (decorPoints.size() != 4)
        return QRectF(0, 0, 0, 0);
    return QRectF(decorPoints[0], decorPoints[3]);
}

QList<QRectF> KvScaleBar::handleRects()
{
    handleRectCache.clear();
    return {};
}

QPointF KvScaleBar::labelAnchor() const
{
    return points.size() == 1 ? points[0] : QPointF();
}

QRegion KvScaleBar::hitRegion(int t) const
{
    if (points.size() != 1)
        return {};
    const QPointF c = points[0];
    // The bar is taken from the live barLength but the ticks from decorPoints, here and in paint,
    // so the two agree as long as updateGeometry follows each change of length.
    QRegion r = lineHitBand(QPointF(c.x() - barLength / 2, c.y()), QPointF(c.x() + barLength / 2, c.y()), t);
    r += lineHitBand(decorPoint(0), decorPoint(1), t);
    r += lineHitBand(decorPoint(2), decorPoint(3), t);
    return r;
}

void KvScaleBar::paint(QPainter& painter)
{
    if (points.size() != 1)
        return;
    const QPointF c = points[0];
    painter.drawLine(QPointF(c.x() - barLength / 2, c.y()), QPointF(c.x() + barLength / 2, c.y()));
    painter.drawLine(decorPoint(0), decorPoint(1));
    painter.drawLine(decorPoint(2), decorPoint(3));
    if (shown(LabelLength)) {
        painter.setPen(QPen(Qt::red));
        const QString t = labelText(Length, 0);
        QRectF r = labelLineRect(t, 0);
        // Raising just the top makes the rectangle 5 higher, which lifts the vertically centred
        // text by 2.5.
        r.setTop(r.top() - 5);
        painter.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, t);
    }
}

// ---- KvCalibrationShape ----

KvCalibrationShape::KvCalibrationShape() : KvShape(ShapeCalibration) {}

bool KvCalibrationShape::contains(const QPointF& p)
{
    return points.size() >= 2 && baseContains(p);
}

void KvCalibrationShape::setPoint(int i, const QPointF& p)
{
    // Points must arrive in order: an index equal to the size adds one, a larger one is refused.
    if (i < 0 || i > points.size())
        return;
    KvShape::setPoint(i, p);
    if (points.size() == 2)
        updateGeometry();
}

void KvCalibrationShape::updateGeometry()
{
    if (points.size() != 2)
        return;
    const QPointF p0 = points[0], p1 = points[1];
    // On an upright line the quotient below would divide by a value near zero, so the ticks are
    // laid level directly.
    if (std::abs(p0.x() - p1.x()) < 1e-6) {
        decorPoints = {QPointF(p0.x() - kCalibrationTick, p0.y()), QPointF(p0.x() + kCalibrationTick, p0.y()),
                       QPointF(p1.x() - kCalibrationTick, p1.y()), QPointF(p1.x() + kCalibrationTick, p1.y())};
        return;
    }
    // a is the slope angle, and (-sin a, cos a) is the unit vector square to the line, scaled here
    // to half a tick. A level line has a = 0, so dx = 0 and dy = 30 and the ticks run from y + 30
    // to y - 30. Swapping the end points leaves the quotient, and so the angle, unchanged.
    const double a = std::atan((p0.y() - p1.y()) / (p0.x() - p1.x()));
    const double dx = kCalibrationTick * std::sin(a), dy = kCalibrationTick * std::cos(a);
    decorPoints = {QPointF(p0.x() - dx, p0.y() + dy), QPointF(p0.x() + dx, p0.y() - dy),
                   QPointF(p1.x() - dx, p1.y() + dy), QPointF(p1.x() + dx, p1.y() - dy)};
}

QPointF KvCalibrationShape::labelAnchor() const
{
    return points.size() == 2 ? midPoint(points[0], points[1]) : QPointF();
}

double KvCalibrationShape::length() const
{
    return points.size() == 2 ? distanceOf(points[0], points[1]) : -1;
}

QRegion KvCalibrationShape::hitRegion(int t) const
{
    if (points.size() != 2)
        return {};
    QRegion r = lineHitBand(points[0], points[1], t);
    r += lineHitBand(decorPoint(0), decorPoint(1), t);
    r += lineHitBand(decorPoint(2), decorPoint(3), t);
    return r;
}

void KvCalibrationShape::paint(QPainter& painter)
{
    if (points.size() != 2)
        return;
    painter.drawLine(points[0], points[1]);
    // Changed after the main line is drawn, which therefore keeps the caller's pen style while the
    // ticks are dashed.
    QPen p = painter.pen();
    p.setStyle(Qt::DashLine);
    painter.setPen(p);
    painter.drawLine(decorPoint(0), decorPoint(1));
    painter.drawLine(decorPoint(2), decorPoint(3));
    painter.setPen(QPen(Qt::red));
    // The text is built here in plain pixels with two decimals, not through labelText: end points
    // (0,0) and (30,40) show "50.00 px".
    const QString t = QString::number(length(), 'f', 2) + QStringLiteral(" px");
    painter.drawText(labelLineRect(t, 0), Qt::AlignLeft | Qt::AlignVCenter, t);
}
