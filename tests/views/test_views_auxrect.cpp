// The live canvas's white-balance and exposure rectangles: which handle a point takes, moves and
// resizes kept to a usable size inside the picture, and what is drawn.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <iterator>

#include "app/views/kvauxrect.h"
#include "app/views/kvwidget.h"
#include "tests/app/qt_test_support.h"

namespace {

// Drives one rectangle directly, with no canvas widget, by passing it the points a mouse would
// give. SetUp restores a visible rectangle in a 640 x 480 picture for each test, and the tests
// then change its public fields in place. A drag runs hitTest, beginDrag, dragTo and endDrag in
// that order, since the handle found by the hit decides what dragTo changes. Painting goes into an
// image whose pixels are read back.
class AuxRect : public ::testing::Test {
protected:
    void SetUp() override
    {
        testApp();
        r.pictureSize = QSize(640, 480);
        r.zoom = 1.0;
        r.hidden = false;
        // A QRect made from two points includes both, so the handles lie at x 100, 200, 300 and y
        // 100, 150, 200.
        r.rect = QRect(QPoint(100, 100), QPoint(300, 200));
    }
    KvAuxRect r{AuxRectWB, Qt::red, QStringLiteral("WB")};
};

TEST_F(AuxRect, HandleUnderAPoint)
{
    // Codes 1 to 8 run row by row from the top left, 0 is the inside and -1 a miss. A handle
    // reaches 4 pixels: x 96 still takes handle 4, 95 misses, and 105 is already the inside.
    const struct {
        QPointF p;
        int code;
    } cases[] = {{{100, 100}, 1}, {{200, 100}, 2}, {{300, 100}, 3}, {{100, 150}, 4}, {{300, 150}, 5},
                 {{100, 200}, 6}, {{200, 200}, 7}, {{300, 200}, 8}, {{104, 104}, 1}, {{105, 150}, 0},
                 {{96, 150}, 4},  {{95, 150}, -1}, {{200, 150}, 0}, {{150, 96}, -1}, {{400, 150}, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(r.handleAt(c.p), c.code) << c.p.x() << "," << c.p.y();
    r.hidden = true;
    EXPECT_EQ(r.handleAt({200, 150}), -1);
    EXPECT_FALSE(r.hitTest({200, 150})) << "a hidden rectangle is never hit";
}

TEST_F(AuxRect, DragsKeepAUsableSizeInsideThePicture)
{
    QSignalSpy changed(&r, &KvAuxRect::sizeChanged);
    QSignalSpy done(&r, &KvAuxRect::sizeChangedFini);
    struct Step {
        QPointF press, to;
        QRect expected;
        bool raised;
    };
    // Each step starts from the rectangle the previous one left. The move adds (10.6, -9.6) to
    // both corners before rounding: 110.6 gives 111 and 90.4 gives 90.
    const Step steps[] = {
        {{300, 150}, {120, 150}, QRect(QPoint(100, 100), QPoint(300, 200)), false},  // 20 wide: refused
        {{300, 150}, {126, 150}, QRect(QPoint(100, 100), QPoint(126, 200)), true},
        {{113, 150}, {123.6, 140.4}, QRect(QPoint(111, 90), QPoint(137, 190)), true},  // move, rounded
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        ASSERT_TRUE(r.hitTest(s.press)) << i;
        r.beginDrag(s.press);
        // The spy keeps counting across steps, so only the difference belongs to this drag.
        const int before = changed.size();
        r.dragTo(s.to);
        r.endDrag();
        EXPECT_EQ(r.rect, s.expected) << i;
        EXPECT_EQ(changed.size() - before, s.raised ? 1 : 0) << i;
        EXPECT_EQ(r.hitHandle, -1) << "the drag is over";
    }
    // The finishing signal comes once per drag, even for the refused one.
    EXPECT_EQ(done.size(), 3);

    // The edges: 5 pixels at the sides and the bottom, room for the title at the top.
    const struct {
        QRect start;
        QPointF press, to;
        double zoom;
        bool taken;
    } edges[] = {
        {QRect(QPoint(100, 100), QPoint(300, 200)), {200, 150}, {200 - 96, 150}, 1.0, false},  // x1 = 4
        {QRect(QPoint(100, 100), QPoint(300, 200)), {200, 150}, {200 - 95, 150}, 1.0, true},   // x1 = 5
        {QRect(QPoint(100, 100), QPoint(300, 200)), {200, 150}, {200 + 336, 150}, 1.0, false}, // x2 = 636
        {QRect(QPoint(100, 100), QPoint(300, 200)), {200, 150}, {200, 150 - 86}, 1.0, false},  // y1 = 14
        {QRect(QPoint(100, 100), QPoint(300, 200)), {200, 150}, {200, 150 - 85}, 1.0, true},   // y1 = 15
        {QRect(QPoint(100, 100), QPoint(300, 200)), {200, 150}, {200, 150 - 76}, 0.5, false},  // y1 = 24
        {QRect(QPoint(100, 100), QPoint(300, 200)), {200, 150}, {200, 150 - 75}, 0.5, true},   // y1 = 25
        {QRect(QPoint(100, 100), QPoint(300, 200)), {300, 200}, {640, 476}, 1.0, false},       // y2 = 476
    };
    for (const auto& e : edges) {
        r.zoom = e.zoom;
        r.rect = e.start;
        ASSERT_TRUE(r.hitTest(e.press));
        r.beginDrag(e.press);
        r.dragTo(e.to);
        EXPECT_EQ(r.rect != e.start, e.taken) << e.to.x() << "," << e.to.y() << " zoom " << e.zoom;
    }
    // Without a hit nothing moves.
    r.rect = QRect(QPoint(100, 100), QPoint(300, 200));
    // The last edge case ended without endDrag, so this miss must also drop the handle still held
    // from it.
    r.hitTest({500, 400});
    r.dragTo({520, 420});
    EXPECT_EQ(r.rect, QRect(QPoint(100, 100), QPoint(300, 200)));
}

TEST_F(AuxRect, DrawsFrameAndHandlesOnlyWhenShownAndWideEnough)
{
    QImage canvas(640, 480, QImage::Format_RGB32);
    auto draw = [&] {
        canvas.fill(Qt::white);
        QPainter p(&canvas);
        r.paint(&p, QPointF(0, 0));
    };
    draw();
    EXPECT_EQ(canvas.pixelColor(150, 100), QColor(Qt::red)) << "the frame";
    EXPECT_EQ(canvas.pixelColor(95, 97), QColor(128, 128, 128)) << "a handle, without a canvas to look at";
    r.hidden = true;
    draw();
    EXPECT_EQ(canvas.pixelColor(150, 100), QColor(Qt::white));
    r.hidden = false;
    // Both end columns count, so 100 to 109 is 10 wide.
    r.rect = QRect(QPoint(100, 100), QPoint(109, 200));  // 10 wide
    draw();
    EXPECT_EQ(canvas.pixelColor(100, 150), QColor(Qt::white));
}

}  // namespace
