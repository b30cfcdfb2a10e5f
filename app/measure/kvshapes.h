// The 27 measurement shape classes. Each family is implemented in its own kvshape_*.cpp.
#pragma once

#include "app/measure/kvshape.h"

// Gives a concrete class its copy through the copy constructor, so added fields such as textValue
// and barLength come along. The caller owns the returned object. A class derived from a concrete
// shape needs its own use of the macro; otherwise it would inherit the parent's clone and be
// copied as the parent type.
#define KV_SHAPE_CLONE(Class) \
    KvShape* clone() const override { return new Class(*this); }

// ---- rectangle, ellipse, polygon (kvshape_rect.cpp) -----------------------------------------
class KvRect : public KvShape {
public:
    // Stores two opposite corners in the order they were placed; no step sorts them, so the code
    // that needs left, right, upper or lower works it out from the coordinates.
    KvRect();
    KV_SHAPE_CLONE(KvRect)
    bool contains(const QPointF& p) override;
    QList<QRectF> handleRects() override;
    QPointF labelAnchor() const override;
    QRegion hitRegion(int t) const override;
    // Horizontal and vertical extent respectively. Like the other measures of this class they
    // return -1 until both corners exist, so callers have to test for a negative value before
    // scaling or summing.
    double length() const override;
    double width() const override;
    // The two corners as stored, which need not be the upper left and lower right ones.
    QPointF startPoint() const override;
    QPointF endPoint() const override;
    double perimeter() const override;
    double area() const override;
    void paint(QPainter& painter) override;
protected:
    // Writes the visible label lines to out from index 0 and returns how many there are. The
    // caller supplies the array; with all flags shown a rectangle fills four entries, and nothing
    // here checks the room.
    int labelLines(LabelLine* out) const override;
};

// Defined by the two corners of its surrounding box, like the rectangle, and drawn axis-parallel
// inside it.
class KvEllipse : public KvShape {
public:
    KvEllipse();
    KV_SHAPE_CLONE(KvEllipse)
    bool contains(const QPointF& p) override;
    QList<QRectF> handleRects() override;
    QPointF labelAnchor() const override;
    QRegion hitRegion(int t) const override;
    // The larger and the smaller extent of the box, so diameterA() >= diameterB() holds for a
    // complete ellipse. Both are -1 before that.
    double diameterA() const override;
    double diameterB() const override;
    // An approximation that needs the larger half axis first, which the ordering of the two
    // diameters provides.
    double perimeter() const override;
    double area() const override;
    void paint(QPainter& painter) override;
protected:
    int labelLines(LabelLine* out) const override;
};

// Has no fixed number of points: from two onwards it can be drawn, measured and labelled, and
// every further point changes the outline, perimeter and area at once.
class KvPolygon : public KvShape {
public:
    KvPolygon();
    KV_SHAPE_CLONE(KvPolygon)
    bool contains(const QPointF& p) override;
    QPointF labelAnchor() const override;
    QRegion hitRegion(int t) const override;
    double perimeter() const override;
    // Correct for outlines that do not cross themselves; the direction in which the points were
    // placed does not matter.
    double area() const override;
    void paint(QPainter& painter) override;
protected:
    int labelLines(LabelLine* out) const override;
};

// ---- straight lines, arrow, point (kvshape_line.cpp) ----------------------------------------
class KvStraightLine : public KvShape {
public:
    using KvShape::KvShape;
    // Common part of the four line classes below: label anchor, hit test, length, end points,
    // drawing and label lines. It has no clone of its own, so each derived class brings one along
    // with its own contains().
    QPointF labelAnchor() const override;
    QRegion hitRegion(int t) const override;
    double length() const override;
    QPointF startPoint() const override;
    QPointF endPoint() const override;
    void paint(QPainter& painter) override;
protected:
    int labelLines(LabelLine* out) const override;
};

// Inherits measuring, drawing and labelling from KvStraightLine and differs in how points are
// accepted, through its own setPoint().
class KvHLine : public KvStraightLine {
public:
    KvHLine();
    KV_SHAPE_CLONE(KvHLine)
    bool contains(const QPointF& p) override;
    void setPoint(int i, const QPointF& p) override;
};

// Built like KvHLine: what sets it apart from the shared line is again contains() and setPoint().
class KvVLine : public KvStraightLine {
public:
    KvVLine();
    KV_SHAPE_CLONE(KvVLine)
    bool contains(const QPointF& p) override;
    void setPoint(int i, const QPointF& p) override;
};

// Does not override setPoint(), so its points go through KvShape::setPoint() without a
// line-specific step.
class KvArbLine : public KvStraightLine {
public:
    KvArbLine();
    KV_SHAPE_CLONE(KvArbLine)
    bool contains(const QPointF& p) override;
};

// Replaces the drawing, hit test and geometry update of the shared line, yet keeps its length, end
// points and label lines. A change to those in KvStraightLine therefore reaches the arrow too.
class KvArrow : public KvStraightLine {
public:
    KvArrow();
    KV_SHAPE_CLONE(KvArrow)
    bool contains(const QPointF& p) override;
    void setPoint(int i, const QPointF& p) override;
    QRegion hitRegion(int t) const override;
    void updateGeometry() override;
    void paint(QPainter& painter) override;
};

class KvPoint : public KvShape {
public:
    KvPoint();
    KV_SHAPE_CLONE(KvPoint)
    bool contains(const QPointF& p) override;
    // Reports no handle at any position, so a hit on the shape is not taken as a hit on a handle.
    bool handleAt(const QPointF&) const override { return false; }
    // Overridden along with hitRegion(), as a lone position has no extent of its own to build a
    // box from.
    QRectF boundingRect() const override;
    QPointF labelAnchor() const override;
    QRegion hitRegion(int t) const override;
    void paint(QPainter& painter) override;
    QPointF position() const override;
protected:
    int labelLines(LabelLine* out) const override;
};

// ---- angles (kvshape_angle.cpp) --------------------------------------------------------------
class KvAngle : public KvShape {
public:
    KvAngle();
    KV_SHAPE_CLONE(KvAngle)
    bool contains(const QPointF& p) override;
    QPointF labelAnchor() const override;
    QRegion hitRegion(int t) const override;
    // The value in the label; arcRange() below gives the part that is drawn and hands back its two
    // results through references.
    double angle() const override;
    void paint(QPainter& painter) override;
    // The dashed arc at the vertex: start direction and span in degrees.
    void arcRange(double& start, double& span) const;
protected:
    int labelLines(LabelLine* out) const override;
};

// Works on two separate lines, so the vertex is not a stored point but has to be found by
// crossing(). Its result must be tested before x is used.
class Kv4PtAngle : public KvShape {
public:
    Kv4PtAngle();
    KV_SHAPE_CLONE(Kv4PtAngle)
    bool contains(const QPointF& p) override;
    QPointF labelAnchor() const override;
    QRegion hitRegion(int t) const override;
    double angle() const override;
    void paint(QPainter& painter) override;
    // Crossing of the two lines; false when they are parallel (or cross at the origin).
    bool crossing(QPointF& x) const;
protected:
    int labelLines(LabelLine* out) const override;
};

// ---- perpendiculars (kvshape_perp.cpp) -------------------------------------------------------
class KvVertical : public KvShape {
public:
    // points[0] and points[1] carry the base line and points[2] is the measured point. The foot of
    // the perpendicular is derived and kept in auxPoints, not among the points a user can move.
    KvVertical();
    KV_SHAPE_CLONE(KvVertical)
    bool contains(const QPointF& p) override;
    void setPoint(int i, const QPointF& p) override;
    QPointF labelAnchor() const override;
    QRegion hitRegion(int t) const override;
    // Must run again after points change by a route other than setPoint(); distance(), the label
    // anchor, the hit test and painting would otherwise work with an old foot. Below three points
    // it leaves auxPoints as they are.
    void updateDerivedPoints() override;
    double distance() const override;
    void paint(QPainter& painter) override;
protected:
    int labelLines(LabelLine* out) const override;
};

// points[0] and points[1] form the base, points[2] and points[3] a segment square to it. The right
// angle is not checked afterwards but built in by setPoint(), so code that writes to points
// directly has to keep it itself.
class Kv4PtVertical : public KvShape {
public:
    Kv4PtVertical();
    KV_SHAPE_CLONE(Kv4PtVertical)
    bool contains(const QPointF& p) override;
    // The fourth point is projected onto the perpendicular through points[2]. Once all four exist,
    // moving one of them changes a length or a position along its own line, not the direction of
    // either line.
    void setPoint(int i, const QPointF& p) override;
    QPointF labelAnchor() const override;
    QRegion hitRegion(int t) const override;
    // Length of the base, available from two points on; length2() is that of the perpendicular
    // segment and stays -1 until the fourth point.
    double length() const override;
    void updateDerivedPoints() override;
    double length2() const override;
    void paint(QPainter& painter) override;
protected:
    int labelLines(LabelLine* out) const override;
};

// ---- parallels (kvshape_parallel.cpp) --------------------------------------------------------
class KvParallel : public KvShape {
public:
    KvParallel();
    KV_SHAPE_CLONE(KvParallel)
    bool contains(const QPointF& p) override;
    void setPoint(int i, const QPointF& p) override;
    QPointF labelAnchor() const override;
    QRegion hitRegion(int t) const override;
    // The counterpart of the update in the perpendicular shapes: points derived from the placed
    // ones are refreshed here, apart from storing them in setPoint().
    void updateDerivedPoints() override;
    double distance() const override;
    void paint(QPainter& painter) override;
protected:
    int labelLines(LabelLine* out) const override;
};

// Overrides both update steps. In the perpendicular, scale bar and calibration shapes,
// updateDerivedPoints() fills auxPoints with measuring points, while updateGeometry() fills
// decorPoints with drawing aids.
class KvTwoParallels : public KvShape {
public:
    KvTwoParallels();
    KV_SHAPE_CLONE(KvTwoParallels)
    bool contains(const QPointF& p) override;
    void setPoint(int i, const QPointF& p) override;
    QPointF labelAnchor() const override;
    QRegion hitRegion(int t) const override;
    void updateGeometry() override;
    void updateDerivedPoints() override;
    double distance() const override;
    void paint(QPainter& painter) override;
protected:
    int labelLines(LabelLine* out) const override;
};

// ---- circles (kvshape_circle.cpp) ------------------------------------------------------------
// Shared frame of the three single circles: centre, diameter and the centre handle.
class KvRoundShape : public KvShape {
public:
    using KvShape::KvShape;
    // Hit test, measures, drawing and labels are written once here and obtain what differs between
    // the circles through the pure virtual methods below. A new kind of circle supplies those and
    // its clone.
    bool contains(const QPointF& p) override;
    bool handleAt(const QPointF& p) const override;
    QRectF boundingRect() const override;
    QRegion hitRegion(int t) const override;
    // The measure offered through the KvShape interface; circleDiameter() is the hook by which
    // each class derives it from its own points.
    double diameter() const override;
    double perimeter() const override;
    double area() const override;
    void paint(QPainter& painter) override;
    // Number of points that define the circle: 2, 2 and 3 in the classes below.
    virtual int completeCount() const = 0;
    virtual QPointF circleCentre() const = 0;
    virtual double circleDiameter() const = 0;
    // Index of the handle at the centre. KvCircle returns 0, a valid point index; the other two
    // return the same number as completeCount(), one past their defining points, and override
    // handleRects() as well.
    virtual int centreHandle() const = 0;
protected:
    int labelLines(LabelLine* out) const override;
    // Drawn per class, since the points through which a diameter can be laid differ. It is const,
    // so it must not refresh cached points while painting.
    virtual void paintDiameter(QPainter& painter) const = 0;
};

// The centre is itself one of the two placed points, so the inherited handles and bounding box
// serve without an override.
class KvCircle : public KvRoundShape {
public:
    KvCircle();
    KV_SHAPE_CLONE(KvCircle)
    QPointF labelAnchor() const override;
    int completeCount() const override { return 2; }
    QPointF circleCentre() const override;
    double circleDiameter() const override;
    int centreHandle() const override { return 0; }
protected:
    void paintDiameter(QPainter& painter) const override;
};

// The centre is not a placed point here, so circleCentre() has to derive it, and the handle list
// is extended by an override.
class Kv2PtCircle : public KvRoundShape {
public:
    Kv2PtCircle();
    KV_SHAPE_CLONE(Kv2PtCircle)
    QList<QRectF> handleRects() override;
    QPointF labelAnchor() const override;
    int completeCount() const override { return 2; }
    QPointF circleCentre() const override;
    double circleDiameter() const override;
    int centreHandle() const override { return 2; }
protected:
    void paintDiameter(QPainter& painter) const override;
};

// Departs furthest from the shared frame: it also replaces boundingRect() and paint(), so a change
// to those in KvRoundShape does not reach it.
class Kv3PtCircle : public KvRoundShape {
public:
    Kv3PtCircle();
    KV_SHAPE_CLONE(Kv3PtCircle)
    QRectF boundingRect() const override;
    QList<QRectF> handleRects() override;
    QPointF labelAnchor() const override;
    void paint(QPainter& painter) override;
    int completeCount() const override { return 3; }
    QPointF circleCentre() const override;
    double circleDiameter() const override;
    int centreHandle() const override { return 3; }
protected:
    void paintDiameter(QPainter& painter) const override;
};

// ---- annulus and two circles (kvshape_annulus.cpp) -------------------------------------------
class KvAnnulus : public KvShape {
public:
    KvAnnulus();
    KV_SHAPE_CLONE(KvAnnulus)
    bool contains(const QPointF& p) override;
    QRectF boundingRect() const override;
    QPointF labelAnchor() const override;
    QRegion hitRegion(int t) const override;
    // First and second diameter belong to circle1Rect() and circle2Rect(); keep the numbering in
    // step when changing either pair.
    double diameter() const override;
    double diameter2() const override;
    double area() const override;
    double distance() const override;
    void paint(QPainter& painter) override;
    QRectF circle1Rect() const;
    QRectF circle2Rect() const;
protected:
    int labelLines(LabelLine* out) const override;
};

// Offers the same measures as KvAnnulus except for the area.
class KvTwoCircles : public KvShape {
public:
    KvTwoCircles();
    KV_SHAPE_CLONE(KvTwoCircles)
    bool contains(const QPointF& p) override;
    QRectF boundingRect() const override;
    QPointF labelAnchor() const override;
    QRegion hitRegion(int t) const override;
    double diameter() const override;
    double diameter2() const override;
    double distance() const override;
    void paint(QPainter& painter) override;
    QRectF circle1Rect() const;
    QRectF circle2Rect() const;
protected:
    int labelLines(LabelLine* out) const override;
};

// Unlike KvTwoCircles it overrides setPoint() and updateDerivedPoints(), so derived points have to
// be refreshed whenever a placed one moves.
class Kv3PtTwoCircles : public KvShape {
public:
    Kv3PtTwoCircles();
    KV_SHAPE_CLONE(Kv3PtTwoCircles)
    bool contains(const QPointF& p) override;
    void setPoint(int i, const QPointF& p) override;
    QRectF boundingRect() const override;
    QList<QRectF> handleRects() override;
    QPointF labelAnchor() const override;
    QRegion hitRegion(int t) const override;
    void updateDerivedPoints() override;
    double diameter() const override;
    double diameter2() const override;
    double distance() const override;
    void paint(QPainter& painter) override;
    QRectF circleARect() const;
    QRectF circleBRect() const;
protected:
    int labelLines(LabelLine* out) const override;
};

// ---- arc, curve, cross lines (kvshape_arc.cpp) -----------------------------------------------
class KvArc : public KvShape {
public:
    KvArc();
    KV_SHAPE_CLONE(KvArc)
    bool contains(const QPointF& p) override;
    QRectF boundingRect() const override;
    QPointF labelAnchor() const override;
    QRegion hitRegion(int t) const override;
    double length() const override;
    double angle() const override;
    double diameter() const override;
    void paint(QPainter& painter) override;
    QPointF arcCentre() const;
    // Static, so the result depends on the two arguments alone and not on the state of the arc.
    static double polarAngle(const QPointF& q, const QPointF& c);
    // The arc's angular range [lo, hi] in degrees (both within 0..720); false below 3 points.
    bool arcRange(double& lo, double& hi) const;
protected:
    int labelLines(LabelLine* out) const override;
};

class KvCurve : public KvShape {
public:
    KvCurve();
    KV_SHAPE_CLONE(KvCurve)
    bool contains(const QPointF& p) override;
    // No handle can be grabbed on a curve, so single points of the drawn path are not dragged one
    // by one.
    bool handleAt(const QPointF&) const override { return false; }
    QList<QRectF> handleRects() override;
    QPointF labelAnchor() const override;
    QRegion hitRegion(int t) const override;
    double length() const override;
    void paint(QPainter& painter) override;
protected:
    int labelLines(LabelLine* out) const override;
};

class KvCrossLine : public KvShape {
public:
    using KvShape::KvShape;
    // Shared behaviour of the two cross lines: no handle to grab and no label.
    bool handleAt(const QPointF&) const override { return false; }
    QList<QRectF> handleRects() override;
    // An empty rectangle keeps the label out of hit tests and layout based on it; the anchor below
    // is then merely the default point (0,0).
    QRectF labelRect() const override { return {}; }
    QPointF labelAnchor() const override { return {}; }
    QRegion hitRegion(int t) const override;
    void paint(QPainter& painter) override;
};

class KvCrossHLine : public KvCrossLine {
public:
    KvCrossHLine();
    KV_SHAPE_CLONE(KvCrossHLine)
    bool contains(const QPointF& p) override;
    // Overridden in both cross lines in place of the general move; setPoint() is left as
    // inherited.
    void moveBy(const QPointF& d) override;
};

class KvCrossVLine : public KvCrossLine {
public:
    KvCrossVLine();
    KV_SHAPE_CLONE(KvCrossVLine)
    bool contains(const QPointF& p) override;
    void moveBy(const QPointF& d) override;
};

// ---- text, scale bar, calibration line (kvshape_text.cpp) ------------------------------------
class KvText : public KvShape {
public:
    // Two opposite corners as in KvRect, plus the text. Without text nothing is painted, though
    // the box can still be hit.
    KvText();
    KV_SHAPE_CLONE(KvText)
    bool contains(const QPointF& p) override;
    QList<QRectF> handleRects() override;
    QRegion hitRegion(int t) const override;
    QString text() const override { return textValue; }
    // Replaces the text and leaves the corners alone: the box does not grow with its content, and
    // painting shortens the text to fit.
    void setText(const QString& t) override { textValue = t; }
    void paint(QPainter& painter) override;
    QString textValue;
};

class KvScaleBar : public KvShape {
public:
    KvScaleBar();
    KV_SHAPE_CLONE(KvScaleBar)
    bool contains(const QPointF& p) override;
    // The bar has no handles, in line with handleRects(), which returns an empty list: its length
    // is set through barLength and not by dragging an end.
    bool handleAt(const QPointF&) const override { return false; }
    void setPoint(int i, const QPointF& p) override;
    QRectF boundingRect() const override;
    QList<QRectF> handleRects() override;
    QPointF labelAnchor() const override;
    QRegion hitRegion(int t) const override;
    // Returns the set length, not a distance between points, so unlike the other lengths it is not
    // -1 on a shape without points.
    double length() const override { return barLength; }
    void updateGeometry() override;
    void paint(QPainter& painter) override;
    // Full length of the bar in the coordinates of the points. Assigning it does not move the end
    // ticks; call updateGeometry() afterwards, or setPoint(), which does so itself.
    double barLength = 0;
};

class KvCalibrationShape : public KvShape {
public:
    // Overrides no labelLines(), because paint() writes the pixel length directly, whatever label
    // flags are set.
    KvCalibrationShape();
    KV_SHAPE_CLONE(KvCalibrationShape)
    bool contains(const QPointF& p) override;
    void setPoint(int i, const QPointF& p) override;
    QPointF labelAnchor() const override;
    QRegion hitRegion(int t) const override;
    double length() const override;
    // Recomputes the four tick ends from the two points. setPoint() calls it once both exist; with
    // any other number of points it returns without change.
    void updateGeometry() override;
    void paint(QPainter& painter) override;
};
