// The measurement shape model: the abstract shape, its records and flags, the process-wide
// picture values the shapes read, and the geometry shared by every shape family.
#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QRegion>
#include <QSizeF>
#include <QString>
#include <functional>
#include <optional>

class QPainter;
class QPen;
class QWidget;

// What the shapes and the manager read of the main window. Every hook may be left empty; the
// defaults describe an uncalibrated picture with no current view.
struct KvMeasureContext {
    std::function<std::optional<double>()> viewZoom;   // zoom of the current view, none without one
    std::function<double()> resolution;                // pixels per metre, <= 0 uncalibrated
    std::function<int()> unit;                         // current unit index 0..6
    // Default pen of a shape type: colour, width, style. Return false to keep the built-in default.
    std::function<bool(int type, QColor& color, int& width, int& style)> defaultStyle;
    std::function<double()> visibleImageWidth;         // of the current view
    std::function<QPointF()> viewCenter;               // picture point shown at the view's centre
    std::function<QWidget*()> dialogParent;
    // The held modifier bits of the measurement table and main window (bit 0 Ctrl, bit 1 Shift).
    std::function<int()> heldModifiers;
};
KvMeasureContext& measureContext();

// Current-state helpers built on the context.
std::optional<double> currentViewZoom();
double currentMeasureResolution();
int currentMeasureUnit();
double currentUnitFactor();  // length of one pixel in the current unit (1 when uncalibrated)

enum ShapeType {
    ShapeRect = 0, ShapeEllipse, ShapePolygon, ShapeHLine, ShapeVLine, ShapeArbLine, ShapeArrow,
    ShapePoint, ShapeAngle, Shape4PtAngle, ShapeParallel, ShapeTwoParallels, ShapeVertical,
    Shape4PtVertical, ShapeCircle, Shape2PtCircle, Shape3PtCircle, ShapeCurve, ShapeAnnulus,
    ShapeTwoCircles, Shape3PtTwoCircles, ShapeArc, ShapeText, ShapeScaleBar, ShapeCalibration,
    ShapeCrossHLine, ShapeCrossVLine, ShapeTypeCount
};

enum LabelFlags {
    LabelPerimeter = 0x1,
    LabelArea = 0x2,
    LabelAxes = 0x4,
    LabelLength = 0x8,
    LabelPosition = 0x10,
    LabelAngle = 0x20,
    LabelDistance = 0x40,
    LabelDiameter = 0x80,
    LabelSize = 0x100,
};

enum ValueKind {
    Perimeter = 0, Area, DiameterA, DiameterB, Length, Position, Angle, Distance, Diameter, Width
};

// One row of the measurement table.
struct ShapeInfo {
    int rowIndex = -1;
    int type = 0;
    QString name;
    bool visible = true;
    bool locked = false;
    int penWidth = 0;
    int penStyle = 0;
    QColor color;
    int labelFlagsAvailable = 0;
    int labelFlagsShown = 0;
    QString text;
    QPointF center, startPoint, endPoint;
    double length = -1, angle = -1, diameter = -1, perimeter = -1, area = -1, distance = -1,
           width = -1;
    QSizeF picture;  // the size of the shape's picture, in pixels
};

// ---- shared geometry --------------------------------------------------------------------
QRectF pointsBoundingRect(const QList<QPointF>& pts);
QRectF handleSquareAt(const QPointF& c);
// Hit regions are rasterised into spans, so nothing is built beyond limit from the picture
// origin (in x and in y): a crossing of two nearly parallel lines or the rim of a nearly
// straight circle lies very far away and would otherwise cost a span per scan line.
inline constexpr double kHitRegionLimit = 100000.0;
QRegion lineHitBand(const QPointF& a, const QPointF& b, int t, double limit = kHitRegionLimit);
// Union of the bands along a chain of points (closed back to the first point when asked), built
// pairwise so that long chains do not pay a quadratic cost.
QRegion chainHitBands(const QList<QPointF>& pts, int t, bool closed, double limit = kHitRegionLimit);
// Ring of width 2t centred on the outline of the rectangle (or of its inscribed ellipse).
QRegion outlineRing(const QRectF& r, int t, bool ellipse, double limit = kHitRegionLimit);
double distanceOf(const QPointF& a, const QPointF& b);
QPointF midPoint(const QPointF& a, const QPointF& b);
// Projection of q on the line through r with slope s (dy/dx).
QPointF projectOnSlope(const QPointF& q, const QPointF& r, double s);
// Projection of q on the line through r parallel to a-b (a vertical a-b keeps r.x).
QPointF projectOnParallel(const QPointF& q, const QPointF& r, const QPointF& a, const QPointF& b);
// Foot of the perpendicular from q onto the infinite line through a and b.
QPointF perpendicularFoot(const QPointF& q, const QPointF& a, const QPointF& b);
// Centre of the circle through three points; collinear points give a (when checked) or NaN.
QPointF circumcentre(const QPointF& a, const QPointF& b, const QPointF& c, bool collinearGivesFirst);
// Crossing of the lines a-b and c-d; false for parallel lines (and a crossing at the origin).
bool lineIntersection(const QPointF& a, const QPointF& b, const QPointF& c, const QPointF& d,
                      QPointF& x);
// Direction of q seen from c in screen degrees (counter-clockwise, y up), in [0, 360).
double screenDirection(const QPointF& q, const QPointF& c);
// The two wing ends of an arrow head at `head` for a shaft from `tail`.
void arrowWings(const QPointF& tail, const QPointF& head, double back, double side, QPointF& w1,
                QPointF& w2);

// ---- the shape -----------------------------------------------------------------------------
class KvShape {
public:
    explicit KvShape(int type);
    KvShape(const KvShape& other);
    KvShape& operator=(const KvShape&) = delete;
    virtual ~KvShape();

    virtual bool contains(const QPointF& p);
    virtual bool handleAt(const QPointF& p) const;
    virtual void moveBy(const QPointF& d);
    virtual void setPoint(int i, const QPointF& p);
    virtual QRectF boundingRect() const;
    virtual QList<QRectF> handleRects();
    virtual QRectF labelRect() const;
    virtual QPointF labelAnchor() const;
    virtual QPointF auxPoint(int i) const;
    virtual QRegion hitRegion(int t) const = 0;
    virtual double length() const { return -1; }
    virtual double width() const { return -1; }
    virtual QPointF startPoint() const { return {}; }
    virtual QPointF endPoint() const { return {}; }
    virtual QPointF center() const;
    virtual QString text() const { return {}; }
    virtual void setText(const QString&) {}
    virtual void updateGeometry() {}
    virtual void updateDerivedPoints() {}
    virtual double angle() const { return -1; }
    virtual double diameterA() const { return -1; }
    virtual double diameterB() const { return -1; }
    virtual double diameter() const { return -1; }
    virtual double diameter2() const { return -1; }
    virtual double perimeter() const { return -1; }
    virtual double area() const { return -1; }
    virtual double length2() const { return -1; }
    virtual double distance() const { return -1; }
    virtual void paint(QPainter& painter) = 0;
    virtual QPointF position() const { return {}; }
    // A new object of the same class made by copying.
    virtual KvShape* clone() const = 0;

    QPointF point(int i) const;
    QPointF decorPoint(int i) const;
    int pointCount() const { return int(points.size()); }
    void removeLastPoint();
    int handleIndexAt(const QPointF& p) const;
    bool labelContains(const QPointF& p) const;
    void keepLabelInside();
    void savePoints();
    QRectF labelLineRect(const QString& text, int n) const;
    QString labelText(ValueKind kind, int index) const;
    QString valueText(ValueKind kind, int index) const;
    QString valueCaption(ValueKind kind) const;
    QPen pen() const;
    void getInfo(int row, ShapeInfo& info) const;
    void draw(QPainter& painter);
    void drawHandles(QPainter& painter);
    void flipHorizontally();
    void flipVertically();
    bool isMovable() const { return selected && visible && !locked; }
    void markHitDirty() { if (isMovable()) hitRegionDirty = true; }

    int type;
    QFont labelFont;
    QList<QPointF> savedPoints;
    QPointF labelOffset;
    QRegion hitRegionCache;
    QString name;
    int penStyle = 0;
    bool hitRegionDirty = true;
    bool visible = true;
    bool locked = false;
    bool selected = true;
    int penWidth = 0;
    QList<QPointF> points;
    QList<QPointF> auxPoints;
    QList<QPointF> decorPoints;
    QList<QRectF> handleRectCache;
    int labelFlagsAvailable = 0;
    int labelFlagsShown = 0;
    QColor color;
    // The size of the picture the shape lies on (given by the manager of its canvas): moves and
    // labels stay inside it, flips mirror about it, and hit regions are built only around it.
    QSizeF pictureSize;

protected:
    struct LabelLine {
        ValueKind kind;
        int index;
    };
    // The label lines of the shape from line 0 upward; at most 4. Base: none.
    virtual int labelLines(LabelLine* out) const;
    bool shown(int flag) const { return (labelFlagsShown & flag) != 0; }
    // Draws the label lines in red with antialiasing off (or on, when asked to keep it).
    void paintLabelLines(QPainter& painter, bool antialiasOff = true) const;
    void setHandleCache(const QList<QRectF>& rects) { handleRectCache = rects; }
    bool baseContains(const QPointF& p);
    // The shared hit-region helpers, limited to the part of the plane around the picture.
    double regionLimit() const;
    QRegion lineHitBand(const QPointF& a, const QPointF& b, int t) const
    {
        return ::lineHitBand(a, b, t, regionLimit());
    }
    QRegion chainHitBands(const QList<QPointF>& pts, int t, bool closed) const
    {
        return ::chainHitBands(pts, t, closed, regionLimit());
    }
    QRegion outlineRing(const QRectF& r, int t, bool ellipse) const { return ::outlineRing(r, t, ellipse, regionLimit()); }
};

// The shape of type 0 to 26, or none for any other number.
KvShape* createShape(int type);
