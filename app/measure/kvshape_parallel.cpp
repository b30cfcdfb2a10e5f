// Parallel shapes: a line and a parallel to it, and two pairs of parallels measured between
// their centre lines. Every line after the first is held parallel to the first.
#include <QPainter>

#include "app/measure/kvshapes.h"

namespace {
// Changes the painter's pen in place without restoring it, so solid lines have to be drawn before
// this call.
void dashed(QPainter& painter)
{
    QPen p = painter.pen();
    p.setStyle(Qt::DashLine);
    painter.setPen(p);
}

// The centre line of two lines a0-a1 and b0-b1, pairing the ends that run the same way.
void centreLine(const QPointF& a0, const QPointF& a1, const QPointF& b0, const QPointF& b1,
                QPointF& m0, QPointF& m1)
{
    // The sign of the product tells whether both lines run the same way in x. With a going from 0
    // to 10 and b from 10 to 0 it is -100, so a0 is paired with b1; pairing a0 with b0 would make
    // the two connections cross.
    if ((b0.x() - b1.x()) * (a0.x() - a1.x()) >= 0) {
        m0 = midPoint(a0, b0);
        m1 = midPoint(a1, b1);
    } else {
        m0 = midPoint(a0, b1);
        m1 = midPoint(a1, b0);
    }
}
}  // namespace

// ---- KvParallel ----

KvParallel::KvParallel() : KvShape(ShapeParallel)
{
    labelFlagsAvailable = labelFlagsShown = LabelDistance;
}

bool KvParallel::contains(const QPointF& p)
{
    return points.size() >= 4 && baseContains(p);
}

// The first three points are stored as given while the shape is being built. The fourth is forced
// onto the parallel through points[2], and once all four exist each change keeps the direction of
// both lines.
void KvParallel::setPoint(int i, const QPointF& q)
{
    if (i < 0 || i > points.size())
        return;
    if (i == 3 && points.size() >= 3) {
        // With the first line from (0,0) to (10,0) and points[2] at (0,5), a press at (12,9) is
        // stored as (12,5).
        const QPointF r = projectOnParallel(q, points[2], points[0], points[1]);
        if (points.size() == 4)
            points[3] = r;
        else
            points.append(r);
        updateDerivedPoints();
    } else if (i <= 2 && points.size() == 4) {
        // The point slides along its own line, through its old position, so dragging it changes
        // the length of that line but not its direction or the gap. For the same first line,
        // moving (10,0) to (14,3) stores (14,0).
        points[i] = projectOnParallel(q, points[i], points[0], points[1]);
        updateDerivedPoints();
    } else {
        KvShape::setPoint(i, q);
    }
}

// Sets up the measuring line: the middle of the first line and its perpendicular foot on the
// second. For a line from (0,0) to (10,0) and points[2] at (0,5) these are (5,0) and (5,5), a
// distance of 5.
void KvParallel::updateDerivedPoints()
{
    if (points.size() != 4)
        return;
    const QPointF a0 = midPoint(points[0], points[1]);
    auxPoints = {a0, projectOnParallel(a0, points[2], points[0], points[1])};
}

// Reads the stored auxPoints, so it is as current as the last updateDerivedPoints().
double KvParallel::distance() const
{
    return points.size() >= 4 ? distanceOf(auxPoint(0), auxPoint(1)) : -1;
}

QPointF KvParallel::labelAnchor() const
{
    return points.size() == 4 ? midPoint(auxPoint(0), auxPoint(1)) : QPointF();
}

int KvParallel::labelLines(LabelLine* out) const
{
    if (points.size() != 4 || !shown(LabelDistance))
        return 0;
    out[0] = {Distance, 0};
    return 1;
}

QRegion KvParallel::hitRegion(int t) const
{
    QRegion r;
    if (points.size() >= 2)
        r += lineHitBand(points[0], points[1], t);
    if (points.size() == 4) {
        r += lineHitBand(points[2], points[3], t);
        r += lineHitBand(auxPoint(0), auxPoint(1), t);
        // The foot of the measuring line can fall beyond the ends of the second line, so a
        // connecting piece back to points[2] is drawn and can be hit as well.
        r += lineHitBand(auxPoint(1), points[2], t);
    }
    return r;
}

void KvParallel::paint(QPainter& painter)
{
    if (points.size() >= 2)
        painter.drawLine(points[0], points[1]);
    if (points.size() != 4)
        return;
    // Both solid lines are finished before dashed() switches the pen for the measuring line and
    // its connection.
    painter.drawLine(points[2], points[3]);
    dashed(painter);
    painter.drawLine(auxPoint(0), auxPoint(1));
    painter.drawLine(auxPoint(1), points[2]);
    paintLabelLines(painter);
}

// ---- KvTwoParallels ----

KvTwoParallels::KvTwoParallels() : KvShape(ShapeTwoParallels)
{
    labelFlagsAvailable = labelFlagsShown = LabelDistance;
}

bool KvTwoParallels::contains(const QPointF& p)
{
    return points.size() > 7 && baseContains(p);
}

void KvTwoParallels::setPoint(int i, const QPointF& q)
{
    if (i < 0 || i > points.size())
        return;
    // Points 3, 5 and 7 each close a line begun by the point before them. They are projected onto
    // the parallel to points[0]-points[1] through that point, which holds all four lines to one
    // direction.
    if ((i == 3 || i == 5 || i == 7) && points.size() >= i) {
        const QPointF r = projectOnParallel(q, points[i - 1], points[0], points[1]);
        if (i < points.size())
            points[i] = r;
        else
            points.append(r);
        updateGeometry();
        if (i == 7)
            updateDerivedPoints();
    } else if ((i == 0 || i == 1 || i == 2 || i == 4 || i == 6) && points.size() == 8) {
        // With all eight points present, the remaining ones slide along their own line too, so no
        // drag can tilt a line.
        points[i] = projectOnParallel(q, points[i], points[0], points[1]);
        // The order matters: updateDerivedPoints() works from the centre lines that
        // updateGeometry() has just rebuilt.
        updateGeometry();
        updateDerivedPoints();
    } else {
        KvShape::setPoint(i, q);
    }
}

// Rebuilds the centre lines from scratch: two entries in decorPoints once the first pair of lines
// is complete, four once both are. paint() and updateDerivedPoints() use that size to tell how far
// the shape has got.
void KvTwoParallels::updateGeometry()
{
    decorPoints.clear();
    QPointF m0, m1;
    if (points.size() >= 4) {
        centreLine(points[0], points[1], points[2], points[3], m0, m1);
        decorPoints << m0 << m1;
    }
    if (points.size() >= 8) {
        centreLine(points[4], points[5], points[6], points[7], m0, m1);
        decorPoints << m0 << m1;
    }
}

void KvTwoParallels::updateDerivedPoints()
{
    if (points.size() != 8 || decorPoints.size() != 4)
        return;
    const QPointF m0 = decorPoints[0], m1 = decorPoints[1], m2 = decorPoints[2];
    // Measures from the middle of the first centre line straight across to the second. Lines at y
    // = 0, 10, 30 and 40, each from x = 0 to 20, have centre lines at 5 and 35, so the measuring
    // line runs from (10,5) to (10,35) and the distance is 30.
    const QPointF a0 = midPoint(m0, m1);
    auxPoints = {a0, projectOnParallel(a0, m2, m0, m1)};
}

double KvTwoParallels::distance() const
{
    return points.size() >= 8 ? distanceOf(auxPoint(0), auxPoint(1)) : -1;
}

QPointF KvTwoParallels::labelAnchor() const
{
    return points.size() == 8 ? midPoint(auxPoint(0), auxPoint(1)) : QPointF();
}

int KvTwoParallels::labelLines(LabelLine* out) const
{
    if (points.size() != 8 || !shown(LabelDistance))
        return 0;
    out[0] = {Distance, 0};
    return 1;
}

QRegion KvTwoParallels::hitRegion(int t) const
{
    QRegion r;
    // Bands are added stage by stage as lines are completed, so an unfinished shape can be hit on
    // what it already has.
    const int n = int(points.size());
    if (n >= 2)
        r += lineHitBand(points[0], points[1], t);
    if (n >= 4) {
        r += lineHitBand(points[2], points[3], t);
        r += lineHitBand(midPoint(points[0], points[2]), midPoint(points[1], points[3]), t);
    }
    if (n >= 6)
        r += lineHitBand(points[4], points[5], t);
    if (n >= 8) {
        r += lineHitBand(points[6], points[7], t);
        r += lineHitBand(midPoint(points[4], points[6]), midPoint(points[5], points[7]), t);
        r += lineHitBand(auxPoint(0), auxPoint(1), t);
        r += lineHitBand(auxPoint(1), points[6], t);
    }
    return r;
}

void KvTwoParallels::paint(QPainter& painter)
{
    // Steps through the points in pairs; a last point without a partner draws nothing yet.
    for (int i = 0; i + 1 < points.size(); i += 2)
        painter.drawLine(points[i], points[i + 1]);
    dashed(painter);
    if (decorPoints.size() >= 2)
        painter.drawLine(decorPoints[0], decorPoints[1]);
    if (decorPoints.size() == 4) {
        painter.drawLine(decorPoints[2], decorPoints[3]);
        painter.drawLine(auxPoint(0), auxPoint(1));
        painter.drawLine(auxPoint(1), decorPoints[2]);
    }
    if (points.size() == 8)
        paintLabelLines(painter);
}
