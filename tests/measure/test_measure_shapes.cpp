// The shape families: values, hit and handle tests, label texts and places, moves and flips.
#include <QImage>
#include <QPainter>
#include <cmath>
#include <memory>

#include "app/measure/kvshapes.h"
#include "tests/measure/measure_test_support.h"

// The test's own names, apart from those of the tests built into the same program.
namespace test_measure_shapes {

MEASURE_TEST_MAIN_ENV;

namespace {
// Tests here change measureEnv() and do not put it back, while later ones start by expecting pixel
// labels, so the environment has to be fresh whenever a test begins.
class Shapes : public MeasureTest {};

// Builds a shape by feeding the points through setPoint one by one, so a shape's own constraints
// already act here: a KvHLine given {10, 100} and {200, 130} ends up with its second point at
// {200, 100}. Passing fewer points than the shape needs is allowed and is how the tests get
// unfinished shapes.
template <class T>
std::unique_ptr<T> make(std::initializer_list<QPointF> pts)
{
    auto s = std::make_unique<T>();
    // Set before the points, because setPoint can depend on the picture's size: Kv3PtTwoCircles
    // stops a dragged circle at the picture's edge.
    s->pictureSize = kTestPicture;
    int i = 0;
    for (const QPointF& p : pts)
        s->setPoint(i++, p);
    return s;
}

// Compares x and y separately with an absolute tolerance. A failure is reported at the lines of
// this helper, so the calling test has to be found from the test's name and the values.
void expectNear(const QPointF& a, const QPointF& b, double eps = 1e-6)
{
    EXPECT_NEAR(a.x(), b.x(), eps);
    EXPECT_NEAR(a.y(), b.y(), eps);
}

// Number of non-background pixels after drawing the shape on a white picture.
int paintedPixels(KvShape& s, int w = 300, int h = 300)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
        // The inner block ends the painter before the pixels are read back.
        QPainter p(&img);
        // The shape stays deselected after the call; a test that needs it selected has to set the
        // flag again.
        s.selected = false;
        s.draw(p);
    }
    int n = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            n += img.pixel(x, y) != qRgb(255, 255, 255);
    return n;
}
}  // namespace

TEST_F(Shapes, EveryTypeStartsSelectedWithDefaultStyleAndItsLabelFlags)
{
    // Both tables are indexed by type number, so a type inserted in the middle shifts the entries
    // after it. The flags shown at the start are always a subset of the available ones: type 19
    // shows 0x40 out of 0x4C0.
    const int shownFlags[27] = {0x100, 0x4, 0x3, 0x8, 0x8, 0x8, 0x8, 0x10, 0x20, 0x20, 0x40, 0x40, 0x40, 0x8,
                                0x80, 0x80, 0x80, 0x8, 0x80, 0x40, 0x40, 0x80, 0, 0x8, 0, 0, 0};
    const int availFlags[27] = {0x103, 0x4, 0x3, 0x8, 0x8, 0x8, 0x8, 0x10, 0x20, 0x20, 0x40, 0x40, 0x40, 0x8,
                                0x83, 0x83, 0x83, 0x8, 0x80, 0x4C0, 0xC0, 0xA8, 0, 0x8, 0, 0, 0};
    for (int t = 0; t < 27; ++t) {
        std::unique_ptr<KvShape> s(createShape(t));
        // Stops the test on a null shape, since the checks below dereference it.
        ASSERT_TRUE(s) << t;
        EXPECT_EQ(s->type, t);
        EXPECT_TRUE(s->selected && s->visible && !s->locked) << t;
        EXPECT_EQ(s->color, QColor(0, 255, 0)) << t;
        EXPECT_EQ(s->penWidth, 2) << t;
        EXPECT_EQ(s->labelFlagsShown, shownFlags[t]) << t;
        EXPECT_EQ(s->labelFlagsAvailable, availFlags[t]) << t;
        EXPECT_EQ(s->labelFont.pixelSize(), 20);
        std::unique_ptr<KvShape> copy(s->clone());
        EXPECT_EQ(copy->type, t);
    }
    // Type numbers just outside 0 to 26 give a null pointer, not a default shape.
    EXPECT_EQ(createShape(27), nullptr);
    EXPECT_EQ(createShape(-1), nullptr);
}

TEST_F(Shapes, CopyKeepsFieldsAndClassData)
{
    auto t = make<KvText>({{0, 0}, {50, 20}});
    t->setText(QStringLiteral("hello"));
    t->name = QStringLiteral("T1");
    t->labelOffset = {3, 4};
    // The copy is made and read through the base class, so the text has to survive as the derived
    // class's own data and not only as common fields.
    std::unique_ptr<KvShape> c(t->clone());
    EXPECT_EQ(c->text(), QStringLiteral("hello"));
    EXPECT_EQ(c->name, QStringLiteral("T1"));
    EXPECT_EQ(c->labelOffset, QPointF(3, 4));
    EXPECT_EQ(c->points, t->points);
    EXPECT_TRUE(c->savedPoints.isEmpty());
    KvScaleBar bar;
    bar.barLength = 77;
    std::unique_ptr<KvShape> b(bar.clone());
    // length() reports barLength, which shows that the copied bar kept its own field.
    EXPECT_DOUBLE_EQ(b->length(), 77);
}

TEST_F(Shapes, RectangleValuesLabelAndRing)
{
    auto a = make<KvRect>({{100, 100}, {200, 150}});
    // The same rectangle drawn from the opposite corner: the values and the label anchor at the
    // middle of the top edge must not depend on the drawing direction.
    auto b = make<KvRect>({{200, 150}, {100, 100}});
    for (KvRect* r : {a.get(), b.get()}) {
        EXPECT_DOUBLE_EQ(r->length(), 100);
        EXPECT_DOUBLE_EQ(r->width(), 50);
        EXPECT_DOUBLE_EQ(r->perimeter(), 300);
        EXPECT_DOUBLE_EQ(r->area(), 5000);
        expectNear(r->labelAnchor(), {150, 100});
    }
    // Width line just above the top edge, length line above it.
    const QRectF widthLine = a->labelLineRect(a->labelText(Width, 0), 0);
    const QRectF lengthLine = a->labelLineRect(a->labelText(Length, 0), 1);
    EXPECT_NEAR(widthLine.bottom(), 100, 1e-9);
    EXPECT_NEAR(lengthLine.bottom(), widthLine.top(), 1e-9);
    EXPECT_EQ(a->labelText(Length, 0), QStringLiteral("Length:100.00px "));
    // Each line is rounded outward to whole pixels before the two are united, so labelRect can be
    // slightly larger than the fractional line rectangles.
    EXPECT_EQ(a->labelRect(), QRectF(widthLine.toAlignedRect().united(lengthLine.toAlignedRect())));

    EXPECT_TRUE(a->contains({103, 125}));   // 3 inside the left edge
    EXPECT_TRUE(a->contains({150, 96}));    // 4 above the top edge
    EXPECT_FALSE(a->contains({150, 125}));  // centre
    EXPECT_FALSE(a->contains({150, 92}));
    a->locked = true;
    // Assigning locked is a plain field write and runs no code of the shape, so the region left by
    // the hits above is marked stale by hand. The point that hit before then misses.
    a->hitRegionDirty = true;
    EXPECT_FALSE(a->contains({103, 125}));

    // With a single point the rectangle has no size yet: values are -1, the label is empty and
    // even the point itself is no hit.
    KvRect one;
    one.setPoint(0, {5, 5});
    EXPECT_DOUBLE_EQ(one.length(), -1);
    EXPECT_TRUE(one.labelRect().isEmpty());
    EXPECT_FALSE(one.contains({5, 5}));
}

TEST_F(Shapes, BoxHandlesGoColumnByColumn)
{
    auto r = make<KvRect>({{0, 0}, {100, 50}});
    const QList<QRectF> h = r->handleRects();
    ASSERT_EQ(h.size(), 8);
    // The left column comes first from top to bottom, then the middle column without the centre,
    // then the right column. That makes the middle of the right edge index 6.
    const QPointF centres[8] = {{0, 0}, {0, 25}, {0, 50}, {50, 0}, {50, 50}, {100, 0}, {100, 25}, {100, 50}};
    for (int i = 0; i < 8; ++i)
        expectNear(h[i].center(), centres[i]);
    EXPECT_EQ(r->handleIndexAt({100, 25}), 6);
    EXPECT_TRUE(r->handleAt({1, 1}));
    EXPECT_EQ(r->handleIndexAt({60, 30}), -1);
}

TEST_F(Shapes, EllipseValues)
{
    auto e = make<KvEllipse>({{0, 0}, {200, 100}});
    EXPECT_DOUBLE_EQ(e->diameterA(), 200);
    EXPECT_DOUBLE_EQ(e->diameterB(), 100);
    EXPECT_NEAR(e->area(), 15707.963, 1e-3);
    // The axes are full diameters, so the half axes are 100 and 50; the perimeter lies between
    // those of circles with these radii, about 314 and 628.
    EXPECT_NEAR(e->perimeter(), 484.42, 0.01);
    auto c = make<KvEllipse>({{0, 0}, {100, 100}});
    // The tolerance is tight enough to pin the constant 3.1415926: full-precision pi would move
    // the result by about 5e-6 and fail here.
    EXPECT_NEAR(c->perimeter(), 3.1415926 * 100, 1e-9);
    auto z = make<KvEllipse>({{10, 10}, {10, 10}});
    EXPECT_DOUBLE_EQ(z->perimeter(), 0);  // no size: no length, not NaN
    EXPECT_TRUE(e->contains({0, 50}));     // on the left end of the ellipse
    EXPECT_FALSE(e->contains({3, 3}));     // inside the corner of the box, off the outline
}

TEST_F(Shapes, PolygonShoelaceAndPerimeter)
{
    auto two = make<KvPolygon>({{0, 0}, {3, 4}});
    EXPECT_DOUBLE_EQ(two->area(), 0);
    // Two points count the segment there and back, 5 + 5, because the closing edge is always part
    // of the perimeter.
    EXPECT_DOUBLE_EQ(two->perimeter(), 10);
    auto cw = make<KvPolygon>({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    // The same square wound the other way round. The shoelace sum changes sign with the winding,
    // so the area has to be its absolute value.
    auto ccw = make<KvPolygon>({{0, 0}, {0, 1}, {1, 1}, {1, 0}});
    for (KvPolygon* p : {cw.get(), ccw.get()}) {
        EXPECT_DOUBLE_EQ(p->area(), 1);
        EXPECT_DOUBLE_EQ(p->perimeter(), 4);
    }
    auto tri = make<KvPolygon>({{0, 0}, {100, 0}, {0, 100}});
    EXPECT_TRUE(tri->contains({50, 50}));  // on the closing edge
    EXPECT_FALSE(tri->contains({20, 20}));
    KvPolygon one;
    one.setPoint(0, {1, 1});
    // One point gives -1 for no value, unlike two points, which give a real area of 0.
    EXPECT_DOUBLE_EQ(one.area(), -1);
}

TEST_F(Shapes, HorizontalAndVerticalLinesStayStraight)
{
    auto h = make<KvHLine>({{10, 100}, {200, 130}});
    expectNear(h->point(1), {200, 100});
    h->setPoint(1, {150, 300});
    expectNear(h->point(1), {150, 100});
    // Moving the first point cannot shift the row either: y = 50 is replaced by the other point's
    // 100, and only x is taken over.
    h->setPoint(0, {20, 50});
    expectNear(h->point(0), {20, 100});
    // The line now runs from x = 20 to 150 at y = 100. A point 4 above it hits and one 5 above
    // misses.
    EXPECT_TRUE(h->contains({80, 96}));
    EXPECT_FALSE(h->contains({80, 95}));
    EXPECT_FALSE(h->contains({160, 100}));  // beyond the end
    h->visible = false;
    h->locked = true;
    EXPECT_TRUE(h->contains({80, 104}));  // the axis lines ignore hiding and locking

    auto v = make<KvVLine>({{50, 10}, {80, 90}});
    expectNear(v->point(1), {50, 90});
    v->setPoint(0, {0, 30});
    expectNear(v->point(0), {50, 30});
    EXPECT_TRUE(v->contains({46, 60}));
    EXPECT_FALSE(v->contains({45, 60}));
}

TEST_F(Shapes, FreeLineAndArrow)
{
    auto l = make<KvArbLine>({{0, 0}, {30, 40}});
    EXPECT_DOUBLE_EQ(l->length(), 50);
    expectNear(l->labelAnchor(), {15, 20});
    EXPECT_EQ(l->startPoint(), QPointF(0, 0));
    EXPECT_EQ(l->endPoint(), QPointF(30, 40));

    auto a = make<KvArrow>({{0, 100}, {100, 100}});
    // The wings end 24 behind the tip and 15.84 to each side. The size does not follow the shaft:
    // the 90 long arrow in the flip test has its wing ends at the same 24 behind the tip.
    expectNear(a->decorPoint(0), {76, 100 - 15.84});
    expectNear(a->decorPoint(1), {76, 100 + 15.84});
    // At x = 80 the lower wing is at y = 100 + 20 * 15.84 / 24 = 113.2, so {80, 112} is close to
    // it. At x = 50 there is only the shaft, 12 away.
    EXPECT_TRUE(a->contains({80, 112}));  // on a wing
    EXPECT_FALSE(a->contains({50, 112}));
}

TEST_F(Shapes, PointIsACrossWithPositionLabel)
{
    auto p = make<KvPoint>({{10, 20}});
    p->penWidth = 2;
    // The arms reach 7 to each side of {10, 20}, giving 3 to 17 across and 13 to 27 down.
    EXPECT_EQ(p->boundingRect(), QRectF(3, 13, 14, 14));
    EXPECT_TRUE(p->contains({17, 20}));
    EXPECT_FALSE(p->contains({17.5, 20}));
    // The point offers no handle at its own position, although that is its only defining point.
    EXPECT_FALSE(p->handleAt({10, 20}));
    EXPECT_EQ(p->labelText(Position, 0), QStringLiteral("(10.00,20.00)px "));
    measureEnv().resolution = 1000;  // 1 mm per pixel
    measureEnv().unit = 3;
    EXPECT_EQ(p->labelText(Position, 0), QStringLiteral("(10.00,20.00)mm "));
}

TEST_F(Shapes, LabelTextsInPixelsAndCalibratedUnits)
{
    auto l = make<KvArbLine>({{0, 0}, {0, 12.5}});
    EXPECT_EQ(l->labelText(Length, 0), QStringLiteral("Length:12.50px "));
    measureEnv().resolution = 1000;  // pixels per metre: 1 px = 1 mm
    measureEnv().unit = 3;
    EXPECT_EQ(l->labelText(Length, 0), QStringLiteral("Length:12.50mm "));
    measureEnv().unit = 2;
    // The same 12.5 pixels are 12.5 mm, which is 12500 um; only the unit changes between these
    // checks.
    EXPECT_EQ(l->labelText(Length, 0), QStringLiteral("Length:12500.00um "));
    auto r = make<KvRect>({{0, 0}, {10, 10}});
    measureEnv().unit = 4;  // cm: 0.1 per pixel
    // An area takes the scale twice: 100 square pixels * 0.1 * 0.1 = 1.00.
    EXPECT_EQ(r->labelText(Area, 0), QStringLiteral("Area:1.00cm") + QChar(0xB2) + QLatin1Char(' '));
    auto ang = make<KvAngle>({{100, 0}, {0, 0}, {0, -100}});
    // Angles do not depend on the calibration, so this is 90.00 with cm still set.
    EXPECT_EQ(ang->labelText(Angle, 0), QStringLiteral("Angle:90.00") + QChar(0xB0) + QLatin1Char(' '));
    auto v4 = make<Kv4PtVertical>({{0, 0}, {10, 0}, {5, 0}, {5, 4}});
    // A resolution of 0 means no calibration: the label falls back to pixels although unit still
    // holds 4.
    measureEnv().resolution = 0;
    // Index 2 selects the second drawn segment and puts the number in the caption; its length is
    // from {5, 0} to {5, 4}.
    EXPECT_EQ(v4->labelText(Length, 2), QStringLiteral("Length2:4.00px "));

    ShapeInfo info;
    measureEnv().resolution = 1000;
    measureEnv().unit = 4;
    // getInfo fills in calibrated numbers, the centre included: 10 px become 1.0 cm and the centre
    // {5, 5} becomes {0.5, 0.5}. Quantities a rectangle does not have come back negative.
    r->getInfo(7, info);
    EXPECT_EQ(info.rowIndex, 7);
    EXPECT_DOUBLE_EQ(info.length, 1.0);
    EXPECT_DOUBLE_EQ(info.area, 1.0);
    EXPECT_DOUBLE_EQ(info.perimeter, 4.0);
    EXPECT_LT(info.angle, 0);
    EXPECT_LT(info.diameter, 0);
    expectNear(info.center, {0.5, 0.5});
}

TEST_F(Shapes, ScaleBarLabelDropsDecimalsOnlyForWholeNumbers)
{
    KvScaleBar bar;
    bar.barLength = 100;
    bar.setPoint(0, {500, 400});
    EXPECT_EQ(bar.labelText(Length, 0), QStringLiteral("100px "));
    bar.barLength = 0.5;
    EXPECT_EQ(bar.labelText(Length, 0), QStringLiteral("0.50px "));
    // Zero keeps its two decimals, so it is not treated like the whole number 100 above.
    bar.barLength = 0;
    EXPECT_EQ(bar.labelText(Length, 0), QStringLiteral("0.00px "));
    bar.barLength = 200;
    // barLength is assigned directly, so the geometry has to be rebuilt before the box and the
    // hits are checked. The bar is centred on its point: 500 - 100 to 500 + 100 across and 12 to
    // each side of y = 400.
    bar.updateGeometry();
    EXPECT_EQ(bar.boundingRect(), QRectF(400, 388, 200, 24));
    EXPECT_TRUE(bar.contains({450, 403}));
    EXPECT_FALSE(bar.contains({450, 408}));  // between the ticks, away from the bar
    EXPECT_TRUE(bar.contains({401, 395}));   // left tick
    EXPECT_TRUE(bar.handleRects().isEmpty());
    EXPECT_FALSE(bar.handleAt({500, 400}));
}

TEST_F(Shapes, AngleValuesAndArc)
{
    // The vertex is the second point and the others end the arms. Picture y grows downward, so {0,
    // -100} is an arm pointing up.
    auto right = make<KvAngle>({{100, 0}, {0, 0}, {0, -100}});
    EXPECT_NEAR(right->angle(), 90, 1e-4);
    double start, span;
    right->arcRange(start, span);
    EXPECT_NEAR(start, 0, 1e-9);
    EXPECT_NEAR(span, 90, 1e-4);
    auto down = make<KvAngle>({{100, 0}, {0, 0}, {0, 100}});
    // arcRange keeps the sign that angle() drops: starting at the first arm, a second arm pointing
    // up spans +90 and one pointing down spans -90.
    down->arcRange(start, span);
    EXPECT_NEAR(start, 0, 1e-9);
    EXPECT_NEAR(span, -90, 1e-4);
    EXPECT_NEAR(make<KvAngle>({{0, 0}, {50, 0}, {100, 0}})->angle(), 180, 1e-3);
    EXPECT_NEAR(make<KvAngle>({{50, 0}, {0, 0}, {100, 0}})->angle(), 0, 1e-3);
    EXPECT_DOUBLE_EQ(make<KvAngle>({{0, 0}, {0, 0}, {100, 0}})->angle(), -1);  // arm of no length
    EXPECT_DOUBLE_EQ(make<KvAngle>({{0, 0}, {0, 0}})->angle(), -1);
    expectNear(right->labelAnchor(), {0, 0});
}

TEST_F(Shapes, FourPointAngle)
{
    const double c30 = std::cos(M_PI / 6) * 100, s30 = std::sin(M_PI / 6) * 100;
    auto a = make<Kv4PtAngle>({{0, 0}, {100, 0}, {0, 50}, {c30, 50 - s30}});
    EXPECT_NEAR(a->angle(), 30, 1e-4);
    // The second line is the same segment drawn backwards. The angle is taken between the drawing
    // directions, so it becomes 180 - 30 = 150 and is not folded back to the acute angle.
    auto b = make<Kv4PtAngle>({{0, 0}, {100, 0}, {c30, 50 - s30}, {0, 50}});
    EXPECT_NEAR(b->angle(), 150, 1e-4);

    auto cross = make<Kv4PtAngle>({{200, 100}, {300, 100}, {250, 50}, {250, 150}});
    QPointF x;
    ASSERT_TRUE(cross->crossing(x));
    expectNear(x, {250, 100});
    auto par = make<Kv4PtAngle>({{100, 100}, {200, 100}, {100, 200}, {200, 200}});
    EXPECT_FALSE(par->crossing(x));
    EXPECT_NEAR(par->angle(), 0, 1e-6);
    EXPECT_FALSE(par->contains({2, 2}));  // no band to the origin
    EXPECT_TRUE(par->contains({150, 103}));
    // Lines meeting outside one segment get the dashed extension from the crossing.
    auto outside = make<Kv4PtAngle>({{100, 100}, {200, 100}, {300, 50}, {300, 20}});
    ASSERT_TRUE(outside->crossing(x));
    // The second line lies on x = 300 from y = 50 to 20, so it reaches y = 100 only when extended.
    // The crossing {300, 100} is beyond the ends of both segments.
    expectNear(x, {300, 100});
    EXPECT_TRUE(outside->contains({250, 100}));  // band from the crossing to p0
}

TEST_F(Shapes, PerpendicularDistance)
{
    auto v = make<KvVertical>({{0, 0}, {100, 0}, {50, 30}});
    expectNear(v->auxPoint(0), {50, 0});
    EXPECT_DOUBLE_EQ(v->distance(), 30);
    expectNear(v->labelAnchor(), {50, 15});
    // A vertical base line, where a calculation by slope would divide by zero.
    auto vv = make<KvVertical>({{0, 0}, {0, 100}, {40, 70}});
    expectNear(vv->auxPoint(0), {0, 70});
    EXPECT_DOUBLE_EQ(vv->distance(), 40);
    // The foot of the perpendicular falls at x = 300, past the end of the base segment. The
    // distance is to the infinite line, so it is 20 and not the distance to the nearer end.
    auto beyond = make<KvVertical>({{0, 0}, {100, 0}, {300, 20}});
    EXPECT_DOUBLE_EQ(beyond->distance(), 20);
    EXPECT_DOUBLE_EQ(make<KvVertical>({{0, 0}, {100, 0}})->distance(), -1);
}

TEST_F(Shapes, FourPointPerpendicularKeepsItsLinesSquare)
{
    auto v = make<Kv4PtVertical>({{0, 0}, {10, 0}, {5, 0}, {5, 4}});
    // Lengths are those of the two drawn segments.
    EXPECT_DOUBLE_EQ(v->length(), 10);
    EXPECT_DOUBLE_EQ(v->length2(), 4);
    // The second line stands on x = 5. A dragged end keeps only the part of its movement along its
    // own line, so {40, 30} becomes {5, 30}; the base line ends are held to y = 0 in the same way.
    v->setPoint(3, {40, 30});
    expectNear(v->point(3), {5, 30});
    v->setPoint(0, {-5, 30});
    expectNear(v->point(0), {-5, 0});
    v->setPoint(2, {60, 9});
    expectNear(v->point(2), {5, 9});
    // On a slanted base line neither coordinate can simply be copied from the other point, so this
    // case needs a true projection.
    auto slanted = make<Kv4PtVertical>({{0, 0}, {10, 10}, {5, 5}});
    slanted->setPoint(3, {0, 20});
    // p3 lies on the perpendicular through p2: (p3 - p2) . (p1 - p0) == 0.
    const QPointF d = slanted->point(3) - slanted->point(2);
    EXPECT_NEAR(d.x() * 10 + d.y() * 10, 0, 1e-9);
}

TEST_F(Shapes, ParallelHoldsTheSecondLineParallel)
{
    // The last point keeps x = 80 but takes y = 40 from the third, which makes the second line
    // parallel to the first.
    auto p = make<KvParallel>({{0, 0}, {100, 0}, {30, 40}, {80, 55}});
    expectNear(p->point(3), {80, 40});
    EXPECT_DOUBLE_EQ(p->distance(), 40);
    expectNear(p->auxPoint(0), {50, 0});
    // This is the foot opposite the middle of the first line, not the middle of the second line,
    // which would be {55, 40}.
    expectNear(p->auxPoint(1), {50, 40});
    p->setPoint(0, {5, 30});
    expectNear(p->point(0), {5, 0});

    // Vertical lines: now x is the coordinate that is corrected, from 90 to 60.
    auto v = make<KvParallel>({{10, 0}, {10, 100}, {60, 20}, {90, 70}});
    expectNear(v->point(3), {60, 70});
    EXPECT_DOUBLE_EQ(v->distance(), 50);

    auto three = make<KvParallel>({{0, 0}, {100, 0}, {30, 40}});
    EXPECT_DOUBLE_EQ(three->distance(), -1);
    EXPECT_TRUE(three->labelRect().isEmpty());
}

TEST_F(Shapes, TwoParallelsMeasureBetweenCentreLines)
{
    // The first line sets the direction for the other three, so the uneven ends 25, 90 and 150 are
    // levelled to 20, 100 and 140.
    auto s = make<KvTwoParallels>({{0, 0}, {100, 0}, {0, 20}, {100, 25}, {0, 100}, {100, 90}, {0, 140}, {100, 150}});
    expectNear(s->point(3), {100, 20});
    expectNear(s->point(5), {100, 100});
    expectNear(s->point(7), {100, 140});
    ASSERT_EQ(s->decorPoints.size(), 4);
    expectNear(s->decorPoint(0), {0, 10});
    expectNear(s->decorPoint(2), {0, 120});
    // The centre lines lie at y = (0 + 20) / 2 = 10 and (100 + 140) / 2 = 120, hence 110.
    EXPECT_DOUBLE_EQ(s->distance(), 110);
    // Lines 1 and 2 drawn in opposite directions pair p0 with p3.
    auto opp = make<KvTwoParallels>({{0, 0}, {100, 0}, {100, 20}, {0, 20}});
    // Pairing p0 with p2 instead would put both midpoints at {50, 10} and the centre line would
    // shrink to a point.
    expectNear(opp->decorPoint(0), midPoint({0, 0}, {0, 20}));
    EXPECT_DOUBLE_EQ(opp->distance(), -1);
}

TEST_F(Shapes, SingleCircles)
{
    auto c = make<KvCircle>({{100, 100}, {130, 140}});
    EXPECT_DOUBLE_EQ(c->diameter(), 100);
    // As with the ellipse, these tolerances pin the constant 3.1415926: 3.1415926 * 100 here and
    // 3.1415926 * 2500 for the area.
    EXPECT_NEAR(c->perimeter(), 314.15926, 1e-9);
    EXPECT_NEAR(c->area(), 7853.9815, 1e-6);
    auto two = make<Kv2PtCircle>({{0, 0}, {60, 80}});
    EXPECT_DOUBLE_EQ(two->diameter(), 100);
    // The two points are the ends of a diameter, so the centre is {30, 40} and the radius 50.
    EXPECT_EQ(two->boundingRect(), QRectF(-20, -10, 100, 100));
    // In a right triangle the longest side is the diameter, so the centre is its midpoint {5, 5}
    // and the diameter 10 * sqrt(2).
    auto three = make<Kv3PtCircle>({{0, 0}, {10, 0}, {0, 10}});
    expectNear(three->boundingRect().center(), {5, 5});
    EXPECT_NEAR(three->diameter(), 14.142136, 1e-6);
    // Three points on one line have no circle. The diameter is then 0, whereas a circle that still
    // lacks points gives -1.
    auto line = make<Kv3PtCircle>({{0, 0}, {5, 5}, {10, 10}});
    EXPECT_DOUBLE_EQ(line->diameter(), 0);
    EXPECT_EQ(line->boundingRect(), QRectF(0, 0, 0, 0));
    KvCircle one;
    one.setPoint(0, {1, 1});
    EXPECT_DOUBLE_EQ(one.diameter(), -1);
    EXPECT_DOUBLE_EQ(one.area(), -1);
    EXPECT_EQ(paintedPixels(one), 0);
}

TEST_F(Shapes, CircleCentreHandleMovesTheShape)
{
    auto two = make<Kv2PtCircle>({{100, 100}, {200, 100}});
    // One handle for each point plus one at the centre. The centre one counts for contains but not
    // for handleAt, so a press there is a hit on the body and not on a resizing handle.
    ASSERT_EQ(two->handleRects().size(), 3);
    EXPECT_TRUE(two->contains({150, 100}));   // centre handle
    EXPECT_FALSE(two->handleAt({150, 100}));
    EXPECT_TRUE(two->handleAt({100, 100}));   // p0's handle
    EXPECT_TRUE(two->contains({150, 53}));    // on the rim
    EXPECT_FALSE(two->contains({150, 80}));   // inside, off the rim
    auto three = make<Kv3PtCircle>({{0, 50}, {50, 0}, {100, 50}});
    ASSERT_EQ(three->handleRects().size(), 4);
    EXPECT_FALSE(three->handleAt({50, 50}));
    EXPECT_TRUE(three->contains({50, 50}));
}

TEST_F(Shapes, AnnulusAndTwoCircles)
{
    auto a = make<KvAnnulus>({{100, 100}, {150, 100}, {130, 100}});
    EXPECT_DOUBLE_EQ(a->diameter(), 100);
    EXPECT_DOUBLE_EQ(a->diameter2(), 60);
    EXPECT_DOUBLE_EQ(a->distance(), 20);
    // The area between radii 50 and 30: 3.1415926 * (2500 - 900).
    EXPECT_NEAR(a->area(), 5026.54816, 1e-5);
    auto a2 = make<KvAnnulus>({{100, 100}, {150, 100}});
    // Until the third point is set only the first circle exists, so it alone gives the bounds and
    // there is no label yet.
    EXPECT_EQ(a2->boundingRect(), a2->circle1Rect());
    EXPECT_TRUE(a2->labelRect().isEmpty());

    auto t = make<KvTwoCircles>({{0, 0}, {30, 40}, {200, 0}, {200, 20}});
    // Diameters are twice the radii.
    EXPECT_DOUBLE_EQ(t->diameter(), 100);
    EXPECT_DOUBLE_EQ(t->diameter2(), 40);
    // For two circles the distance runs from centre to centre, unlike the annulus, where it is the
    // ring's width 50 - 30.
    EXPECT_DOUBLE_EQ(t->distance(), 200);
    expectNear(t->labelAnchor(), {100, 0});
    auto t3 = make<KvTwoCircles>({{0, 0}, {30, 40}, {200, 0}});
    EXPECT_DOUBLE_EQ(t3->distance(), -1);
}

TEST_F(Shapes, ThreePointTwoCircles)
{
    auto s = make<Kv3PtTwoCircles>({{0, 50}, {50, 0}, {100, 50}, {300, 50}, {350, 0}, {400, 50}});
    ASSERT_EQ(s->auxPoints.size(), 2);
    expectNear(s->auxPoint(0), {50, 50});
    expectNear(s->auxPoint(1), {350, 50});
    EXPECT_DOUBLE_EQ(s->diameter(), 100);
    EXPECT_DOUBLE_EQ(s->distance(), 300);
    ASSERT_EQ(s->handleRects().size(), 8);
    // Dragging circle B's centre past the right edge stops at the edge, shape unchanged.
    s->pictureSize.setWidth(500);
    // Indices past the six real points address the centres, 7 being circle B's. The drag asks for
    // a shift of 250, but p5 at x = 400 has only 100 left to the edge, so p3 and p5 both move by
    // 100 and circle A stays.
    s->setPoint(7, {600, 50});
    expectNear(s->point(5), {500, 50});
    expectNear(s->point(3), {400, 50});
    expectNear(s->point(0), {0, 50});
    // Collinear points leave circle A without a centre: the auxiliary point stays at {0, 0} and
    // the rectangle is null.
    auto flat = make<Kv3PtTwoCircles>({{0, 0}, {5, 5}, {10, 10}});
    expectNear(flat->auxPoint(0), {0, 0});
    EXPECT_TRUE(flat->circleARect().isNull());
}

TEST_F(Shapes, ArcRangeAndValues)
{
    // The angles run counter-clockwise as seen on screen with y downward, so the middle point {0,
    // 100} is at 270 degrees. The range is the half that contains the middle point, 180 to 360
    // here and 0 to 180 for the arc above.
    auto below = make<KvArc>({{100, 0}, {0, 100}, {-100, 0}});
    double lo, hi;
    ASSERT_TRUE(below->arcRange(lo, hi));
    EXPECT_NEAR(lo, 180, 1e-6);
    EXPECT_NEAR(hi, 360, 1e-6);
    EXPECT_NEAR(below->angle(), 180, 1e-6);
    EXPECT_NEAR(below->diameter(), 200, 1e-9);
    EXPECT_NEAR(below->length(), 314.15926, 1e-5);
    auto above = make<KvArc>({{100, 0}, {0, -100}, {-100, 0}});
    ASSERT_TRUE(above->arcRange(lo, hi));
    EXPECT_NEAR(lo, 0, 1e-6);
    EXPECT_NEAR(hi, 180, 1e-6);
    EXPECT_NEAR(above->boundingRect().top(), -100, 1e-6);
    EXPECT_TRUE(above->contains({0, -100}));
    EXPECT_FALSE(above->contains({0, 100}));  // the other half of the circle
    auto flat = make<KvArc>({{0, 0}, {50, 0}, {100, 0}});
    EXPECT_TRUE(flat->hitRegion(5).isEmpty());
    EXPECT_DOUBLE_EQ(flat->angle(), -1);
}

TEST_F(Shapes, CurveAndCrossLines)
{
    auto one = make<KvCurve>({{5, 5}});
    EXPECT_DOUBLE_EQ(one->length(), 0);
    EXPECT_EQ(one->handleRects().size(), 1);
    auto c = make<KvCurve>({{0, 0}, {30, 40}, {60, 0}});
    // Only the two drawn parts count, 50 + 50. The closing stretch of 60 back to the start is left
    // out of the length although it takes hits.
    EXPECT_DOUBLE_EQ(c->length(), 100);
    EXPECT_EQ(c->handleRects().size(), 2);
    EXPECT_FALSE(c->handleAt({0, 0}));
    EXPECT_TRUE(c->contains({30, 2}));  // the closing band back to the start

    auto h = make<KvCrossHLine>({{0, 100}, {1000, 100}});
    // A horizontal cross line spans the picture, so only the vertical part of a move applies; the
    // vertical one below takes only the horizontal part.
    h->moveBy({10, 5});
    expectNear(h->point(0), {0, 105});
    // The hit region has to follow the move: at y = 105 a point 4 below hits and one 5 below
    // misses.
    EXPECT_TRUE(h->contains({500, 109}));
    EXPECT_FALSE(h->contains({500, 110}));
    EXPECT_EQ(h->handleRects().size(), 3);
    auto v = make<KvCrossVLine>({{100, 0}, {100, 800}});
    v->moveBy({10, 5});
    expectNear(v->point(0), {110, 0});
}

TEST_F(Shapes, TextBoxHitAndElision)
{
    auto t = make<KvText>({{10, 10}, {60, 40}});
    EXPECT_TRUE(t->contains({35, 25}));  // anywhere inside the box
    EXPECT_FALSE(t->contains({35, 50}));
    EXPECT_EQ(paintedPixels(*t), 0);  // empty text draws nothing
    t->setText(QStringLiteral("a rather long text that cannot fit"));
    EXPECT_GT(paintedPixels(*t), 0);
    QFontMetrics fm(t->labelFont);
    // 50 is the width of the box, from x = 10 to 60, and 0x2026 is the ellipsis character that
    // replaces the cut-off end.
    EXPECT_TRUE(fm.elidedText(t->text(), Qt::ElideRight, 50, 0x800).endsWith(QChar(0x2026)));
}

TEST_F(Shapes, CalibrationLine)
{
    KvCalibrationShape c;
    c.setPoint(0, {100, 100});
    c.setPoint(1, {223.456, 100});
    EXPECT_NEAR(c.length(), 123.456, 1e-9);
    // The ticks reach 30 to each side of the line's end, at right angles to it, so they turn
    // sideways for the vertical line below.
    expectNear(c.decorPoint(0), {100, 130});  // vertical ticks on a horizontal line
    expectNear(c.decorPoint(1), {100, 70});
    KvCalibrationShape v;
    v.setPoint(0, {50, 0});
    v.setPoint(1, {50, 100});
    expectNear(v.decorPoint(0), {20, 0});
    expectNear(v.decorPoint(1), {80, 0});
    EXPECT_TRUE(c.labelRect().isEmpty());
    EXPECT_GT(paintedPixels(c), 0);
}

TEST_F(Shapes, MoveIsClampedToThePicture)
{
    auto r = make<KvRect>({{900, 100}, {1000, 200}});
    // The right edge is already at 1000, so the 10 across is refused while the 5 down still
    // applies: each axis is limited by itself.
    r->moveBy({10, 5});
    expectNear(r->point(0), {900, 105});
    // Only -900 across and -105 down are left before the border, and the rectangle stops exactly
    // in the corner.
    r->moveBy({-1000, -500});
    expectNear(r->point(0), {0, 0});
}

TEST_F(Shapes, FlipsMirrorAboutTheEvenAxis)
{
    auto p = make<KvPoint>({{0, 10}});
    p->flipHorizontally();
    expectNear(p->point(0), {998, 10});
    p->flipHorizontally();
    expectNear(p->point(0), {0, 10});
    // Widths 1000 and 999 both mirror 0 to 998, as an axis at the whole number 499 does. With an
    // even width the last column therefore has no partner inside the picture.
    p->pictureSize.setWidth(999);
    p->flipHorizontally();
    expectNear(p->point(0), {998, 10});
    auto a = make<KvArrow>({{10, 10}, {100, 10}});
    a->flipVertically();
    expectNear(a->point(0), {10, 788});
    expectNear(a->decorPoint(0), {76, 788 - 15.84});  // head rebuilt after the flip
}

TEST_F(Shapes, LabelStaysInsideThePicture)
{
    auto l = make<KvArbLine>({{900, 100}, {1000, 100}});
    l->labelOffset = {0, 0};
    const QRectF before = l->labelRect();
    l->labelOffset = QPointF(1000 - before.right() + 7, 0);  // 7 beyond the right edge
    const double x0 = l->labelOffset.x();
    // The overshoot is measured again and not taken as 7, since the label rectangle is rounded to
    // whole pixels and may not move by exactly the offset.
    const double over = l->labelRect().right() - 1000;
    l->keepLabelInside();
    EXPECT_NEAR(l->labelOffset.x(), x0 - over, 1e-9);
    auto left = make<KvArbLine>({{0, 100}, {10, 100}});
    const double overhang = -left->labelRect().left();
    // Without an overhang on the left the last check would prove nothing, so the test stops here
    // if the label already fits.
    ASSERT_GT(overhang, 0);
    left->keepLabelInside();
    EXPECT_NEAR(left->labelOffset.x(), overhang, 1e-9);
}

TEST_F(Shapes, LabelContainsExcludesBorderAndHiddenShapes)
{
    auto l = make<KvArbLine>({{100, 300}, {300, 300}});
    const QRectF r = l->labelRect();
    const QPointF inside = r.center();
    EXPECT_TRUE(l->labelContains(inside));
    // Points exactly on the left or top border do not count, only those strictly inside.
    EXPECT_FALSE(l->labelContains({r.left(), inside.y()}));
    EXPECT_FALSE(l->labelContains({inside.x(), r.top()}));
    l->locked = true;
    EXPECT_FALSE(l->labelContains(inside));
}

TEST_F(Shapes, DrawHonoursSelectionAndVisibility)
{
    auto r = make<KvRect>({{50, 50}, {150, 120}});
    r->visible = false;
    EXPECT_EQ(paintedPixels(*r), 0);
    r->visible = true;
    EXPECT_GT(paintedPixels(*r), 0);
    measureEnv().zoom = 2.0;
    // The image is not filled because its pixels are never read; only the state that draw leaves
    // in the shape is checked.
    QImage img(300, 300, QImage::Format_RGB32);
    QPainter p(&img);
    // Needed because paintedPixels has cleared the flag above.
    r->selected = true;
    r->draw(p);
    EXPECT_DOUBLE_EQ(r->labelFont.pointSizeF(), 10.0);
    EXPECT_EQ(r->handleRectCache.size(), 8);  // handles were built by the draw
}

TEST_F(Shapes, NearlyDegenerateFiguresStayCheapToHit)
{
    // Nearly parallel lines cross very far away; nearly collinear points make a huge circle.
    auto a = make<Kv4PtAngle>({{100, 100}, {500, 100}, {100, 200}, {500, 200.000001}});
    auto c = make<Kv3PtCircle>({{100, 100}, {300, 100.00001}, {500, 100}});
    auto arc = make<KvArc>({{100, 100}, {300, 100.00001}, {500, 100}});
    for (KvShape* s : {static_cast<KvShape*>(a.get()), static_cast<KvShape*>(c.get()), static_cast<KvShape*>(arc.get())}) {
        const QRegion r = s->hitRegion(5);
        // The number of rectangles stands for the cost of building and searching the region.
        EXPECT_LT(r.rectCount(), 100000) << s->type;
        s->contains({300, 100});
    }
    EXPECT_TRUE(a->contains({300, 102}));
    EXPECT_TRUE(arc->contains({300, 102}));
    QPointF x;
    // An end point 1e12 away must not lose the part of the band near the origin, and a coordinate
    // that is not a number gives an empty band.
    EXPECT_TRUE(lineHitBand({0, 0}, {1e12, 1}, 5).contains(QPoint(50, 0)));
    EXPECT_TRUE(lineHitBand({0, 0}, {std::nan(""), 1}, 5).isEmpty());
}

TEST_F(Shapes, EllipsePerimeterHoldsForEveryAspectRatio)
{
    // Reference: the perimeter integrated numerically (Gauss-Legendre would do; a fine midpoint
    // sum is exact enough here).
    auto exact = [](double a, double b) {
        const int n = 200000;
        double sum = 0;
        for (int i = 0; i < n; ++i) {
            const double t = (i + 0.5) * 2 * 3.14159265358979323846 / n;
            // The speed along the ellipse at the middle of each step; the average times 2 pi is
            // the perimeter. The arguments are half axes, so the caller halves the box.
            sum += std::hypot(a * std::sin(t), b * std::cos(t));
        }
        return sum * 2 * 3.14159265358979323846 / n;
    };
    // Includes flat shapes in both orientations and the fully collapsed 200 x 0, whose perimeter
    // is the line there and back, 400. The tolerance is half a percent of the reference.
    const QSizeF sizes[] = {{200, 2}, {200, 100}, {2, 200}, {1000, 1}, {300, 299}, {200, 0}};
    for (const QSizeF& d : sizes) {
        auto e = make<KvEllipse>({{0, 0}, {d.width(), d.height()}});
        const double want = exact(d.width() / 2, d.height() / 2);
        EXPECT_NEAR(e->perimeter(), want, want * 0.005) << d.width() << "x" << d.height();
    }
    // The thin ellipse of the report: about 400, not thousands.
    EXPECT_NEAR(make<KvEllipse>({{0, 0}, {200, 2}})->perimeter(), 400.2, 0.5);
}

TEST_F(Shapes, CollinearPointsGiveStraightAnglesAndNoNumbersThatAreNot)
{
    // Angles through collinear points: 180 or 0 degrees, never NaN, also with rounding noise.
    EXPECT_NEAR(make<KvAngle>({{0, 0}, {123, 77}, {246, 154}})->angle(), 180, 1e-3);
    // These decimals have no exact binary form, so a computed cosine may land just beyond -1 or 1,
    // where an arc cosine gives NaN.
    EXPECT_NEAR(make<KvAngle>({{0.1, 0.3}, {0.2, 0.6}, {0.3, 0.9}})->angle(), 180, 1e-3);
    // The vertex is {0, 0} and both arms point the same way, so the figure is folded to 0 degrees.
    const double folded = make<KvAngle>({{246, 154}, {0, 0}, {123, 77}})->angle();
    EXPECT_FALSE(std::isnan(folded));
    EXPECT_NEAR(folded, 0, 1e-3);
    const double four = make<Kv4PtAngle>({{0, 0}, {100, 0}, {200, 0}, {300, 0}})->angle();
    EXPECT_FALSE(std::isnan(four));

    // An arc through collinear points has no circle: its values show "--" and it has no rim.
    auto flat = make<KvArc>({{0, 0}, {50, 0}, {100, 0}});
    for (ValueKind k : {Angle, Length, Diameter}) {
        const QString text = flat->labelText(k, 0);
        EXPECT_TRUE(text.contains(QStringLiteral("--"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("nan"), Qt::CaseInsensitive)) << text.toStdString();
    }
    EXPECT_EQ(flat->labelText(Angle, 0), QStringLiteral("Angle:-- "));
    EXPECT_EQ(flat->labelText(Length, 0), QStringLiteral("Length:-- "));
    EXPECT_TRUE(flat->hitRegion(5).isEmpty());
    ShapeInfo info;
    flat->getInfo(0, info);
    // Negative numbers are the counterpart of the "--" in the labels.
    EXPECT_LT(info.angle, 0);
    EXPECT_LT(info.diameter, 0);
}

TEST_F(Shapes, HitRegionsStayNearThePictureWhateverTheCoordinates)
{
    // Coordinates read from a file may lie anywhere in the 32-bit range; the hit region covers
    // only the picture and its surroundings, so building it stays cheap.
    auto far = make<KvArbLine>({{-2e9, -2e9}, {2e9, 2e9}});
    const QRegion r = far->hitRegion(5);
    // The band of a line running 2e9 each way is cut to this box, yet still covers the part that
    // crosses the picture, as the hit at {400, 400} shows.
    EXPECT_TRUE(QRect(-3100, -3100, 6200, 6200).contains(r.boundingRect())) << r.boundingRect().width();
    EXPECT_TRUE(far->contains({400, 400}));
    auto parallel = make<KvParallel>({{-2e9, 0}, {2e9, 1e9}, {0, -2e9}});
    EXPECT_LT(parallel->hitRegion(5).boundingRect().height(), 6200);
    auto ring = make<KvCircle>({{500, 400}, {2e9, 400}});
    // The rim is 2e9 from the centre and passes nowhere near the picture, so nothing is left to
    // hit.
    EXPECT_TRUE(ring->hitRegion(5).isEmpty());
}

}  // namespace test_measure_shapes
