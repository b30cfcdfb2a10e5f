// Perpendicular shapes: the distance of a point from a line, and a base line with a
// perpendicular held square to it.
#include <QPainter>
#include <cmath>

#include "app/measure/kvshapes.h"

namespace {
// Coordinates that differ by less than this count as equal. The test picks the axis-parallel case
// before a slope formula would divide by that difference.
constexpr double kEps = 1e-6;

// Keeps the pen's colour and width and changes its style, without restoring it afterwards. Solid
// segments therefore have to be drawn before the call.
void dashed(QPainter& painter)
{
    QPen p = painter.pen();
    p.setStyle(Qt::DashLine);
    painter.setPen(p);
}
}  // namespace

// ---- KvVertical ----

KvVertical::KvVertical() : KvShape(ShapeVertical)
{
    labelFlagsAvailable = labelFlagsShown = LabelDistance;
}

bool KvVertical::contains(const QPointF& p)
{
    return points.size() >= 3 && baseContains(p);
}

void KvVertical::setPoint(int i, const QPointF& p)
{
    // The point is stored first because the foot is computed from points; in the other order the
    // foot would lag one move behind.
    KvShape::setPoint(i, p);
    updateDerivedPoints();
}

void KvVertical::updateDerivedPoints()
{
    if (points.size() < 3)
        return;
    // Slot 0 holds the foot of points[2] on the line through points[0] and points[1]; distance,
    // label anchor, hit test and painting all read it there. For a base from (0,0) to (10,0) and a
    // point (4,3), the foot is (4,0) and the distance 3.
    auxPoints = {perpendicularFoot(points[2], points[0], points[1]), points[2]};
}

double KvVertical::distance() const
{
    // -1 marks an unfinished shape, because 0 is a real result for a point lying on the line.
    if (points.size() < 3)
        return -1;
    return distanceOf(points[2], auxPoint(0));
}

QPointF KvVertical::labelAnchor() const
{
    return points.size() == 3 ? midPoint(points[2], auxPoint(0)) : QPointF();
}

int KvVertical::labelLines(LabelLine* out) const
{
    if (points.size() != 3 || !shown(LabelDistance))
        return 0;
    out[0] = {Distance, 0};
    return 1;
}

QRegion KvVertical::hitRegion(int t) const
{
    QRegion r;
    // The base can be hit as soon as it has two ends; the perpendicular joins in once the third
    // point exists.
    if (points.size() >= 2)
        r += lineHitBand(points[0], points[1], t);
    if (points.size() == 3)
        r += lineHitBand(auxPoint(0), points[2], t);
    return r;
}

void KvVertical::paint(QPainter& painter)
{
    if (points.size() >= 2)
        painter.drawLine(points[0], points[1]);
    if (points.size() != 3)
        return;
    const QPointF f = auxPoint(0);
    painter.drawLine(points[2], f);
    dashed(painter);
    // The foot can lie beyond the ends of the base, so a dashed line ties it to points[0].
    painter.drawLine(f, points[0]);
    paintLabelLines(painter);
}

// ---- Kv4PtVertical ----

Kv4PtVertical::Kv4PtVertical() : KvShape(Shape4PtVertical)
{
    labelFlagsAvailable = labelFlagsShown = LabelLength;
}

bool Kv4PtVertical::contains(const QPointF& p)
{
    return points.size() >= 4 && baseContains(p);
}

// The lengths are those of the drawn segments, base line and perpendicular.
double Kv4PtVertical::length() const
{
    return points.size() >= 2 ? distanceOf(points[0], points[1]) : -1;
}

double Kv4PtVertical::length2() const
{
    return points.size() >= 4 ? distanceOf(points[2], points[3]) : -1;
}

void Kv4PtVertical::updateDerivedPoints()
{
    if (points.size() < 4)
        return;
    auxPoints = {perpendicularFoot(points[2], points[0], points[1])};
}

void Kv4PtVertical::setPoint(int i, const QPointF& p)
{
    // An index equal to the size adds the next point; a larger one would leave a gap and is
    // refused.
    if (i < 0 || i > points.size())
        return;
    const bool complete = points.size() == 4;
    if (i == 3 && points.size() >= 3) {
        const QPointF p0 = points[0], p1 = points[1], p2 = points[2];
        QPointF q;
        // Over a level base the perpendicular is upright, so x comes from p2 and no division by
        // zero occurs. Otherwise the slope is the negative reciprocal of the base's: a base from
        // (0,0) to (4,2) has slope 0.5 and gives (0-4)/(2-0) = -2.
        if (std::abs(p0.y() - p1.y()) < kEps)
            q = QPointF(p2.x(), p.y());
        else
            q = projectOnSlope(p, p2, (p0.x() - p1.x()) / (p1.y() - p0.y()));
        if (complete)
            points[3] = q;
        else
            points.append(q);
    } else if ((i == 0 || i == 1) && complete) {
        // Once the shape is complete, a base end slides along the existing base direction, which
        // keeps the right angle. An upright base has no finite slope, so there y alone changes.
        const QPointF p0 = points[0], p1 = points[1], old = points[i];
        if (std::abs(p0.x() - p1.x()) < kEps)
            points[i].setY(p.y());
        else
            points[i] = projectOnSlope(p, old, (p0.y() - p1.y()) / (p0.x() - p1.x()));
    } else if (i == 2 && complete) {
        // points[2] slides along the perpendicular through its old place, so points[3] stays in
        // line with it. The slope is the one used for point 3 with both differences negated.
        const QPointF p0 = points[0], p1 = points[1], old = points[2];
        if (std::abs(p0.y() - p1.y()) < kEps)
            points[2].setY(p.y());
        else
            points[2] = projectOnSlope(p, old, (p1.x() - p0.x()) / (p0.y() - p1.y()));
    } else {
        // Until the fourth point exists there is no right angle to keep, so points 0 to 2 go where
        // they are put.
        KvShape::setPoint(i, p);
    }
    updateDerivedPoints();
}

QPointF Kv4PtVertical::labelAnchor() const
{
    return points.size() == 4 ? points[0] : QPointF();
}

int Kv4PtVertical::labelLines(LabelLine* out) const
{
    if (points.size() != 4 || !shown(LabelLength))
        return 0;
    // Both lines show the same quantity; the second number tells the two segments apart.
    out[0] = {Length, 2};
    out[1] = {Length, 1};
    return 2;
}

QRegion Kv4PtVertical::hitRegion(int t) const
{
    QRegion r;
    if (points.size() >= 2)
        r += lineHitBand(points[0], points[1], t);
    if (points.size() == 4) {
        r += lineHitBand(points[2], points[3], t);
        r += lineHitBand(auxPoint(0), points[2], t);
    }
    return r;
}

void Kv4PtVertical::paint(QPainter& painter)
{
    if (points.size() >= 2)
        painter.drawLine(points[0], points[1]);
    if (points.size() != 4)
        return;
    painter.drawLine(points[2], points[3]);
    dashed(painter);
    const QPointF f = auxPoint(0);
    painter.drawLine(f, points[0]);
    painter.drawLine(f, points[2]);
    paintLabelLines(painter);
}
