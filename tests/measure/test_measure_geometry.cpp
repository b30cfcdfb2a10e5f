// Shared measurement geometry: hit bands, handle squares, pens, projections, circle centres,
// crossings, screen directions and arrow heads, as tables of worked values.
#include <QPen>
#include <cmath>

#include "app/measure/kvshapes.h"
#include "tests/measure/measure_test_support.h"

// The test's own names, apart from those of the tests built into the same program.
namespace test_measure_geometry {

// Pins the geometry helpers that drawing and hit testing share, by comparing each result with
// numbers worked out by hand. The cases call free functions on plain points. Two tests also go
// through the shared measurement environment, whose zoom is set just before the handle or pen is
// asked for, because the helper reads it at that moment. Picture coordinates grow downward, which
// decides the signs in the direction and arrow tables.
MEASURE_TEST_MAIN_ENV;

namespace {
class Geometry : public MeasureTest {};

void expectNear(const QPointF& a, const QPointF& b, double eps = 1e-6)
{
    EXPECT_NEAR(a.x(), b.x(), eps);
    EXPECT_NEAR(a.y(), b.y(), eps);
}
}  // namespace

// The band is a region around the segment, tested with whole pixels. The last row runs right to
// left, so the band must not depend on the order of the two ends.
TEST_F(Geometry, LineBandHitsWithinToleranceOnly)
{
    struct Case {
        QPointF a, b, probe;
        bool hit;
    } cases[] = {
        {{0, 100}, {200, 100}, {50, 104}, true},   // 4 above a horizontal line
        {{0, 100}, {200, 100}, {50, 96}, true},
        {{0, 100}, {200, 100}, {50, 106}, false},  // 6 away
        {{0, 100}, {200, 100}, {204, 100}, true},  // band reaches t beyond the end
        {{0, 100}, {200, 100}, {206, 100}, false},
        {{50, 0}, {50, 300}, {46, 150}, true},     // vertical
        {{50, 0}, {50, 300}, {44, 150}, false},
        {{10, 10}, {110, 110}, {63, 57}, true},    // diagonal: ~4.2 from the line
        {{10, 10}, {110, 110}, {65, 55}, false},   // ~7.1 from the line
        {{0, 0}, {-40, 30}, {-20, 15}, true},      // through the origin, leftward
    };
    for (const Case& c : cases)
        EXPECT_EQ(lineHitBand(c.a, c.b, 5).contains(c.probe.toPoint()), c.hit)
            << c.a.x() << "," << c.a.y() << " -> " << c.b.x() << "," << c.b.y() << " probe " << c.probe.x()
            << "," << c.probe.y();
}

TEST_F(Geometry, DiagonalBandCornersLieAboutSevenPixelsFromTheEnds)
{
    const QRegion band = lineHitBand({10, 10}, {20, 20}, 5);
    const QRect b = band.boundingRect();
    // Corners at p - t*u +- t*v: x from 10 - 7.07 to 20 + 7.07.
    EXPECT_NEAR(b.left(), 3, 1);
    // QRect::right() is the last column inside, one less than left plus width, hence the tolerance
    // of 1 around 27.07.
    EXPECT_NEAR(b.right(), 27, 1);
    // (7, 7) lies 3 * 1.414 = 4.24 before the start, inside t = 5, while (5, 5) lies 7.07 before
    // it.
    EXPECT_TRUE(band.contains(QPoint(7, 7)));    // t along the axis beyond the start
    EXPECT_FALSE(band.contains(QPoint(5, 5)));   // further out
    // This point projects onto the start (10, 10) but lies 7 * 1.414 = 9.9 to the side.
    EXPECT_FALSE(band.contains(QPoint(3, 17)));  // off to the side
}

// The side is 8 divided by the zoom, with the fraction dropped: at zoom 3, 8 / 3 = 2.67 gives 2.
// Without a zoom the side is that of zoom 1, and the square stays centred on its point.
TEST_F(Geometry, HandleSquaresScaleWithZoom)
{
    struct Case {
        std::optional<double> zoom;
        double side;
    } cases[] = {{std::nullopt, 8}, {1.0, 8}, {3.0, 2}, {4.0, 2}, {0.1, 80}, {2.0, 4}};
    for (const Case& c : cases) {
        measureEnv().zoom = c.zoom;
        const QRectF r = handleSquareAt({100, 50});
        EXPECT_DOUBLE_EQ(r.width(), c.side);
        EXPECT_DOUBLE_EQ(r.height(), c.side);
        expectNear(r.center(), {100, 50});
    }
}

// Width 0 means one screen pixel, so at zoom 2 the pen is 1 / 2 = 0.5 picture pixels wide. With no
// zoom known it stays 0, which Qt paints as a one-pixel cosmetic pen. A width of 3 ignores the
// zoom.
TEST_F(Geometry, PenWidthFollowsZoomOnlyForWidthZero)
{
    KvArbLine line;
    line.penWidth = 0;
    measureEnv().zoom = 2.0;
    EXPECT_DOUBLE_EQ(line.pen().widthF(), 0.5);
    measureEnv().zoom.reset();
    EXPECT_DOUBLE_EQ(line.pen().widthF(), 0.0);
    line.penWidth = 3;
    for (double z : {0.5, 1.0, 4.0}) {
        measureEnv().zoom = z;
        EXPECT_DOUBLE_EQ(line.pen().widthF(), 3.0);
    }
    const Qt::PenStyle styles[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine, Qt::DashDotDotLine,
                                   Qt::SolidLine};
    for (int s = 0; s < 6; ++s) {
        line.penStyle = s;
        EXPECT_EQ(line.pen().style(), styles[s]) << s;
    }
}

TEST_F(Geometry, ProjectionsAndFeet)
{
    expectNear(perpendicularFoot({50, 30}, {0, 0}, {100, 0}), {50, 0});
    expectNear(perpendicularFoot({40, 70}, {0, 0}, {0, 100}), {0, 70});
    expectNear(perpendicularFoot({0, 10}, {0, 0}, {10, 10}), {5, 5});
    // The first point is dropped onto the line through the second that runs parallel to the last
    // two: x stays 80 and y becomes 40.
    expectNear(projectOnParallel({80, 55}, {30, 40}, {0, 0}, {100, 0}), {80, 40});
    expectNear(projectOnParallel({90, 70}, {60, 20}, {10, 0}, {10, 100}), {60, 70});
}

TEST_F(Geometry, CircleThroughThreePoints)
{
    // In a right triangle the centre is the middle of the longest side, here (10, 0) to (0, 10).
    expectNear(circumcentre({0, 0}, {10, 0}, {0, 10}, true), {5, 5});
    expectNear(circumcentre({100, 0}, {0, 100}, {-100, 0}, true), {0, 0});
    expectNear(circumcentre({0, 0}, {5, 5}, {10, 10}, true), {0, 0});  // collinear: first point
    // With the flag false, collinear points give a centre that is not finite, so a caller has to
    // test for it.
    const QPointF nan = circumcentre({0, 0}, {5, 5}, {10, 10}, false);
    EXPECT_FALSE(std::isfinite(nan.x()));
}

TEST_F(Geometry, LineCrossings)
{
    QPointF x;
    EXPECT_TRUE(lineIntersection({0, 10}, {20, 10}, {10, 0}, {10, 20}, x));
    expectNear(x, {10, 10});
    EXPECT_FALSE(lineIntersection({0, 0}, {10, 0}, {0, 5}, {10, 5}, x));  // parallel
    EXPECT_FALSE(lineIntersection({-10, 0}, {10, 0}, {0, -10}, {0, 10}, x));  // crossing at the origin
}

// Angles run counter-clockwise as seen on the screen, from 0 at the right. Since y grows downward,
// (50, 0) lies above the centre and gives 90.
TEST_F(Geometry, ScreenDirections)
{
    const QPointF c(50, 50);
    struct Case {
        QPointF q;
        double deg;
    } cases[] = {{{100, 50}, 0}, {{50, 0}, 90}, {{0, 50}, 180}, {{50, 100}, 270}, {{100, 0}, 45},
                 {{0, 0}, 135}, {{0, 100}, 225}, {{100, 100}, 315}};
    for (const Case& k : cases)
        EXPECT_NEAR(screenDirection(k.q, c), k.deg, 1e-9) << k.q.x() << "," << k.q.y();
}

// The wings lie 24 back from the head and 15.84 to each side. The first wing is on the left when
// looking from tail to head: pointing right, that is y = -15.84. Swapping tail and head therefore
// swaps the sides too.
TEST_F(Geometry, ArrowHeads)
{
    struct Case {
        QPointF tail, head, w1, w2;
    } cases[] = {
        {{0, 0}, {100, 0}, {76, -15.84}, {76, 15.84}},
        {{100, 0}, {0, 0}, {24, 15.84}, {24, -15.84}},
        {{0, 100}, {0, 0}, {-15.84, 24}, {15.84, 24}},
        {{0, 0}, {0, 100}, {15.84, 76}, {-15.84, 76}},
    };
    for (const Case& c : cases) {
        QPointF w1, w2;
        arrowWings(c.tail, c.head, 24, 15.84, w1, w2);
        expectNear(w1, c.w1, 1e-9);
        expectNear(w2, c.w2, 1e-9);
    }
}

TEST_F(Geometry, BoundingRectOfPoints)
{
    EXPECT_EQ(pointsBoundingRect({}), QRectF(0, 0, 0, 0));
    // The extremes are x 10 to 30 and y 5 to 50, so the size is 20 by 45.
    EXPECT_EQ(pointsBoundingRect({{30, 40}, {10, 50}, {20, 5}}), QRectF(10, 5, 20, 45));
}

}  // namespace test_measure_geometry
