// The measurement manager driven by synthetic mouse events: drawing every shape type,
// selecting, moving, resizing and relabelling, its edit operations, and undo and redo of every
// command.
#include <QImage>
#include <QMouseEvent>
#include <QUndoStack>
#include <algorithm>
#include <memory>
#include <vector>

#include "app/measure/kvmeasuremanager.h"
#include "app/measure/kvshapes.h"
#include "app/measure/kvundocommands.h"
#include "tests/measure/measure_test_support.h"

// The test's own names, apart from those of the tests built into the same program.
namespace test_measure_manager {

// Drives a measurement manager with made-up mouse events and checks its shapes, the messages it
// posts and its undo stack. The fixture connects to the manager's signals and records them in
// lists that the tests clear and inspect; held modifier keys are replaced by a variable. Most
// tests draw shapes first, return to the select mode, and then click, drag or call an operation.
// Handles have to be built by handleRects before a drag can grab them, and again after the shape
// has changed. Undo steps are counted closely, because a whole drag or drawing has to make one
// step.
MEASURE_TEST_MAIN_ENV;

namespace {
// Stands in for the keyboard: the manager asks for the held modifiers through a function that
// returns this value. The tests use 1 for a held Ctrl key.
int heldModifierKeys = 0;
}

namespace {
// One posted message with its two values. In the messages compared here, -1 stands where a value
// is not used or no single row is meant.
struct Msg {
    int msg, v1, v2;
    bool operator==(const Msg& o) const { return msg == o.msg && v1 == o.v1 && v2 == o.v2; }
};

class Manager : public MeasureTest {
protected:
    void SetUp() override
    {
        MeasureTest::SetUp();
        // Some tests end with the key still held, so it is released here before each test.
        heldModifierKeys = 0;
        measureContext().heldModifiers = [] { return heldModifierKeys; };
        // A new manager for each test, so its shape list and undo stack start empty and row
        // numbers and names can be given outright.
        m = std::make_unique<KvMeasureManager>();
        m->setPictureSize(kTestPicture);
        QObject::connect(m.get(), &KvMeasureManager::postMeasureMsg,
                         [this](eMMsg msg, int a, int b) { msgs.push_back({int(msg), a, b}); });
        QObject::connect(m.get(), &KvMeasureManager::postProfileMsg, [this](QPointF a, QPointF b) {
            profiles.push_back({a, b});
        });
    }
    // The event and the separate point carry the same position, as if the picture were shown
    // unscaled and unscrolled.
    void press(const QPointF& p, Qt::MouseButton b = Qt::LeftButton)
    {
        QMouseEvent e(QEvent::MouseButtonPress, p, b, b, Qt::NoModifier);
        m->mousePress(&e, p);
    }
    void release(const QPointF& p, Qt::MouseButton b = Qt::LeftButton)
    {
        // No button is held any more once one is released, so the set of held buttons is empty
        // while the releasing button is still named.
        QMouseEvent e(QEvent::MouseButtonRelease, p, b, Qt::NoButton, Qt::NoModifier);
        m->mouseRelease(&e, p);
    }
    // Moves the pointer there first, as a real mouse would. During a drawing this also carries the
    // point that follows the cursor to the place of the press.
    void click(const QPointF& p)
    {
        m->mouseMove(p);
        press(p);
        release(p);
    }
    // Two moves between press and release, so a test sees whether the steps add up to the full
    // distance and still make one undo step.
    void drag(const QPointF& from, const QPointF& to)
    {
        press(from);
        m->mouseMove((from + to) / 2);
        m->mouseMove(to);
        release(to);
    }
    // Draws a shape in a mode with clicks at the given points; returns the new current shape.
    KvShape* drawWith(int mode, const std::vector<QPointF>& pts)
    {
        // Returning to the select mode at the end lets later clicks select and drag. The shape
        // stays current and selected.
        m->setMode(mode);
        for (const QPointF& p : pts)
            click(p);
        m->setMode(ModeSelect);
        return m->current();
    }
    KvShape* rect(const QPointF& a, const QPointF& b) { return drawWith(ModeRect, {a, b}); }
    // The default -2 means that the first value does not matter. It cannot be -1, since the
    // manager posts that itself.
    bool posted(int msg, int v1 = -2) const
    {
        for (const Msg& x : msgs)
            if (x.msg == msg && (v1 == -2 || x.v1 == v1))
                return true;
        return false;
    }
    int count(int msg) const
    {
        int n = 0;
        for (const Msg& x : msgs)
            n += x.msg == msg;
        return n;
    }

    std::unique_ptr<KvMeasureManager> m;
    std::vector<Msg> msgs;
    std::vector<std::pair<QPointF, QPointF>> profiles;
};
}  // namespace

// Covers the tools that finish after a fixed number of presses. The shape exists from the first
// press on, and the further presses fill in its points without adding shapes. Polygon, curve and
// single point end in other ways and have tests of their own.
TEST_F(Manager, DrawsEveryMouseShapeWithItsPressCount)
{
    struct Case {
        int mode, type, presses;
    } cases[] = {{ModeRect, 0, 2},          {ModeEllipse, 1, 2},      {ModeHLine, 3, 2},
                 {ModeVLine, 4, 2},         {ModeArbLine, 5, 2},      {ModeArrow, 6, 2},
                 {ModeAngle, 8, 3},         {Mode4PtAngle, 9, 4},     {ModeParallel, 10, 4},
                 {ModeTwoParallels, 11, 8}, {ModeVertical, 12, 3},    {Mode4PtVertical, 13, 4},
                 {ModeCircle, 14, 2},       {Mode2PtCircle, 15, 2},   {Mode3PtCircle, 16, 3},
                 {ModeAnnulus, 18, 3},      {ModeTwoCircles, 19, 4},  {Mode3PtTwoCircles, 20, 6},
                 {ModeArc, 21, 3},          {ModeText, 22, 2}};
    // Replaces the text dialog. It returns true for accepted and hands the text back through its
    // argument.
    m->textPrompt = [](QString& t) {
        t = QStringLiteral("note");
        return true;
    };
    // Eight points, as many as the tool for two parallels takes; the others use the first few.
    const QPointF pts[8] = {{100, 100}, {300, 140}, {180, 330}, {420, 380}, {520, 200}, {600, 260}, {650, 500}, {700, 520}};
    for (const Case& c : cases) {
        m->setMode(c.mode);
        const int before = int(m->shapes().size());
        for (int i = 0; i < c.presses; ++i) {
            ASSERT_EQ(m->shapes().size(), before + (i > 0 ? 1 : 0)) << c.mode;
            click(pts[i]);
        }
        EXPECT_EQ(m->currentDrawState(), 0) << c.mode;
        ASSERT_EQ(m->shapes().size(), before + 1) << c.mode;
        KvShape* s = m->shapes().last();
        EXPECT_EQ(s->type, c.type);
        EXPECT_EQ(s->pointCount(), c.presses) << c.mode;
        EXPECT_EQ(m->current(), s);
        EXPECT_EQ(m->currentMode(), c.mode);  // the tool stays
        if (c.type == ShapeText) {
            EXPECT_EQ(s->text(), QStringLiteral("note"));
        }
    }
    // One undo step takes the last shape out whole.
    const int n = int(m->shapes().size());
    // The shape had up to eight presses but was recorded once, so one undo is enough.
    m->undo()->undo();
    EXPECT_EQ(m->shapes().size(), n - 1);
}

// The picture size has to reach shapes that are not in the list at the moment. A shape taken out
// by undo lives on and can return by redo, and would otherwise come back with the limits of the
// old picture.
TEST_F(Manager, ShapesLieOnTheManagersPicture)
{
    // Drawn shapes, a shape taken out by undo and later ones all follow the canvas's picture.
    KvShape* drawn = rect({10, 10}, {60, 40});
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(drawn->pictureSize, kTestPicture);
    KvShape* undone = rect({100, 100}, {150, 150});
    ASSERT_NE(undone, nullptr);
    m->undo()->undo();
    m->setPictureSize(QSizeF(200, 120));
    EXPECT_EQ(drawn->pictureSize, QSizeF(200, 120));
    EXPECT_EQ(undone->pictureSize, QSizeF(200, 120));
    // A move stops at the new right edge.
    drawn->moveBy(QPointF(500, 0));
    // The rectangle is 50 wide, so a move by 500 is cut short when its right edge reaches 200.
    EXPECT_EQ(drawn->boundingRect().right(), 200);
    m->addScaleBar(10, 0);
    EXPECT_EQ(m->shapes().last()->pictureSize, QSizeF(200, 120));
}

TEST_F(Manager, AngleTakesThreePressesAndOneUndoStep)
{
    m->setMode(ModeAngle);
    click({100, 100});
    EXPECT_EQ(m->currentDrawState(), 1);
    m->mouseMove({200, 100});
    EXPECT_EQ(m->current()->point(1), QPointF(200, 100));  // the next point follows the cursor
    click({200, 100});
    click({200, 0});
    EXPECT_EQ(m->currentDrawState(), 0);
    // The second point is the corner: one arm runs left to (100, 100) and the other up to (200,
    // 0).
    EXPECT_NEAR(m->current()->angle(), 90, 1e-4);
    EXPECT_EQ(m->undo()->count(), 1);
    m->undo()->undo();
    EXPECT_TRUE(m->shapes().isEmpty());
}

// The right button works in two stages. During a drawing it drops the unfinished shape and keeps
// the tool; with nothing being drawn it goes back to the select mode and posts that the mode was
// reset.
TEST_F(Manager, RightPressCancelsThenLeavesTheTool)
{
    m->setMode(ModeArbLine);
    click({10, 10});
    m->mouseMove({50, 60});
    msgs.clear();
    press({50, 60}, Qt::RightButton);
    EXPECT_TRUE(m->shapes().isEmpty());
    EXPECT_EQ(m->currentMode(), ModeArbLine);
    EXPECT_EQ(m->currentDrawState(), 0);
    press({50, 60}, Qt::RightButton);
    EXPECT_EQ(m->currentMode(), ModeSelect);
    EXPECT_TRUE(posted(MM_ModeReset));
}

TEST_F(Manager, PolygonEndsWithTheRightButton)
{
    m->setMode(ModePolygon);
    click({10, 10});
    click({100, 10});
    click({100, 100});
    m->mouseMove({10, 100});  // rubber band
    // Three fixed corners and one that follows the cursor.
    ASSERT_EQ(m->current()->pointCount(), 4);
    // Ends the drawing and drops the corner that was still following the cursor, leaving the three
    // that were clicked.
    press({10, 100}, Qt::RightButton);
    ASSERT_EQ(m->shapes().size(), 1);
    EXPECT_EQ(m->shapes()[0]->pointCount(), 3);
    EXPECT_EQ(m->currentDrawState(), 0);
    // Half of 90 * 90, from the triangle (10, 10), (100, 10), (100, 100). The dropped corner would
    // have made it 8100.
    EXPECT_NEAR(m->shapes()[0]->area(), 4050, 1e-9);
    press({10, 100}, Qt::RightButton);
    EXPECT_EQ(m->currentMode(), ModeSelect);
}

// The press gives the first point and each move one more. The release at the last position adds
// none, so three points remain, with a length of 5 + 5 = 10.
TEST_F(Manager, CurveTakesAPointPerMoveAndEndsOnRelease)
{
    m->setMode(ModeCurve);
    press({0, 0});
    m->mouseMove({3, 4});
    m->mouseMove({6, 0});
    release({6, 0});
    EXPECT_EQ(m->currentDrawState(), 0);
    ASSERT_EQ(m->shapes().size(), 1);
    EXPECT_EQ(m->shapes()[0]->pointCount(), 3);
    EXPECT_DOUBLE_EQ(m->shapes()[0]->length(), 10);
    // The drawing is over, so further moves must not lengthen the curve.
    m->mouseMove({50, 50});
    EXPECT_EQ(m->shapes()[0]->pointCount(), 3);
}

// A point is complete on the press and needs no release. The origin is tried for both a point and
// a rectangle because (0, 0) could be mistaken for a point not yet set.
TEST_F(Manager, PointModeAndAPressAtTheOrigin)
{
    m->setMode(ModePoint);
    press({0, 0});  // a first point at the image origin is still taken
    ASSERT_EQ(m->shapes().size(), 1);
    EXPECT_EQ(m->shapes()[0]->pointCount(), 1);
    EXPECT_EQ(m->currentDrawState(), 0);
    press({0, 0}, Qt::RightButton);
    EXPECT_EQ(m->currentMode(), ModeSelect);
    m->setMode(ModeRect);
    click({0, 0});
    click({40, 30});
    EXPECT_EQ(m->shapes().last()->point(0), QPointF(0, 0));
    EXPECT_DOUBLE_EQ(m->shapes().last()->area(), 1200);
}

TEST_F(Manager, CancelledTextIsRemoved)
{
    // False means the dialog was cancelled. The shape was added at the first press, so it has to
    // be taken out again.
    m->textPrompt = [](QString&) { return false; };
    m->setMode(ModeText);
    click({10, 10});
    click({200, 60});
    EXPECT_TRUE(m->shapes().isEmpty());
    EXPECT_EQ(m->currentDrawState(), 0);
}

// The number comes from counting shapes with the same prefix, not from the row. The third
// rectangle is R3 although it is the fourth shape.
TEST_F(Manager, NamesCountShapesOfTheSamePrefix)
{
    rect({10, 10}, {50, 50});
    drawWith(ModeArbLine, {{100, 100}, {200, 200}});
    rect({300, 10}, {350, 50});
    KvShape* r3 = rect({400, 10}, {450, 50});
    EXPECT_EQ(r3->name, QStringLiteral("R3"));
    KvShape* h = drawWith(ModeHLine, {{100, 300}, {200, 300}});
    EXPECT_EQ(h->name, QStringLiteral("L2"));  // lines share "L"
}

// A press that hits no shape leaves no current shape and marks none as selected. The release then
// posts one profile with both ends at (0, 0), which tells the receiver that there is no line.
TEST_F(Manager, PressOnNothingClearsTheSelection)
{
    rect({10, 10}, {50, 50});
    // Drawing the rectangle posted messages too, so both lists are emptied before the press under
    // test.
    msgs.clear();
    profiles.clear();
    press({500, 500});
    EXPECT_EQ(m->current(), nullptr);
    EXPECT_FALSE(m->shapes()[0]->selected);
    EXPECT_TRUE(posted(MM_SelectOne));
    release({500, 500});
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0].first, QPointF(0, 0));
    EXPECT_EQ(profiles[0].second, QPointF(0, 0));
}

TEST_F(Manager, ProfileFollowsTheCurrentLine)
{
    KvShape* l = drawWith(ModeArbLine, {{10, 20}, {110, 70}});
    profiles.clear();
    // The middle of the line from (10, 20) to (110, 70), so the press hits it.
    click({60, 45});
    EXPECT_EQ(m->current(), l);
    ASSERT_FALSE(profiles.empty());
    EXPECT_EQ(profiles.back().first, QPointF(10, 20));
    EXPECT_EQ(profiles.back().second, QPointF(110, 70));
}

// The clicks go to the left edges of the rectangles, at x = 100 and x = 500. With Ctrl held a
// press adds to the selection but does not toggle: a second press on a selected shape leaves it
// selected and posts the same message again.
TEST_F(Manager, CtrlPressAddsToTheSelection)
{
    KvShape* a = rect({100, 200}, {300, 300});
    KvShape* b = rect({500, 200}, {700, 300});
    click({100, 250});
    EXPECT_TRUE(a->selected);
    EXPECT_FALSE(b->selected);
    heldModifierKeys = 1;
    msgs.clear();
    press({500, 250});
    release({500, 250});
    EXPECT_TRUE(a->selected && b->selected);
    EXPECT_TRUE(posted(int(MM_SelectAdd), 1));
    msgs.clear();
    press({500, 250});  // already selected: stays so
    release({500, 250});
    EXPECT_TRUE(b->selected);
    EXPECT_TRUE(posted(int(MM_SelectAdd), 1));
}

// Both rectangles move by (20, 40), the distance from press to release, although the drag has
// several moves. Undo and redo then carry both shapes together.
TEST_F(Manager, DraggingTheSelectionIsOneUndoStep)
{
    KvShape* a = rect({100, 200}, {300, 300});
    KvShape* b = rect({500, 200}, {700, 300});
    click({100, 250});
    heldModifierKeys = 1;
    click({500, 250});
    // Released before the drag, so this is a plain press on a shape that is already selected. It
    // must keep the selection instead of reducing it to one shape.
    heldModifierKeys = 0;
    const int steps = m->undo()->count();
    drag({500, 250}, {520, 290});  // grabbing the current shape moves the whole selection
    EXPECT_EQ(a->point(0), QPointF(120, 240));
    EXPECT_EQ(b->point(0), QPointF(520, 240));
    EXPECT_EQ(m->undo()->count(), steps + 1);
    m->undo()->undo();
    EXPECT_EQ(a->point(0), QPointF(100, 200));
    EXPECT_EQ(b->point(0), QPointF(500, 200));
    m->undo()->redo();
    EXPECT_EQ(b->point(1), QPointF(720, 340));
    // The moved shape is hit at its new place.
    EXPECT_TRUE(a->contains({120, 290}));
    EXPECT_FALSE(a->contains({100, 250}));
}

// The calibration line is no entry in the shape list and never has an undo step. It goes along
// with a drag of other shapes, and a command that still pointed to it after the mode is switched
// off would reach a deleted shape. The undo and redo at the end run through exactly that
// situation.
TEST_F(Manager, CalibrationLineMovesWithAnyDrag)
{
    KvShape* r = rect({100, 200}, {300, 300});
    m->setCalibrationMode(true);
    KvShape* cal = reinterpret_cast<KvShape*>(m->calibration());
    ASSERT_TRUE(cal);
    // The line starts out centred on (500, 400), reaching 300 to each side.
    EXPECT_EQ(cal->point(0), QPointF(500 - 300, 400));
    EXPECT_EQ(cal->point(1), QPointF(500 + 300, 400));
    click({100, 250});
    drag({100, 250}, {110, 260});
    EXPECT_EQ(r->point(0), QPointF(110, 210));
    EXPECT_EQ(cal->point(0), QPointF(210, 410));
    // Dragging an end of the calibration line records no command that could outlive it.
    m->setCurrentShape(cal);
    r->selected = true;
    // Builds the handles at the line's present place, so that the press at its right end, 800 +
    // 10, finds one.
    cal->handleRects();
    const int steps = m->undo()->count();
    drag({810, 410}, {900, 410});
    EXPECT_EQ(cal->point(1), QPointF(900, 410));
    EXPECT_EQ(m->undo()->count(), steps);
    m->setCalibrationMode(false);
    EXPECT_EQ(m->calibration(), nullptr);
    // The one step undone and redone here is the drag of the rectangle, made while the line still
    // existed.
    m->undo()->undo();
    m->undo()->redo();
    EXPECT_EQ(r->point(0), QPointF(110, 210));
}

// A handle may change coordinates of both stored corners or just one of them. Each of the three
// drags is its own undo step, and three undos lead back to the rectangle as drawn.
TEST_F(Manager, ResizingARectangleByItsHandles)
{
    KvShape* r = rect({100, 100}, {200, 150});
    r->handleRects();  // a paint builds the handles
    drag({200, 150}, {260, 190});  // handle 7: point 1
    EXPECT_EQ(r->point(1), QPointF(260, 190));
    // The first drag moved the corner, so the handles have to be rebuilt. The one on the left edge
    // now lies at y = (100 + 190) / 2 = 145.
    r->handleRects();
    // The pointer ends at y = 300, but this handle takes over the horizontal part alone, so y
    // stays 100.
    drag({100, 145}, {80, 300});  // handle 1: x of point 0 only
    EXPECT_EQ(r->point(0), QPointF(80, 100));
    r->handleRects();
    drag({80, 190}, {60, 210});  // handle 2: x of point 0, y of point 1
    EXPECT_EQ(r->point(0), QPointF(60, 100));
    EXPECT_EQ(r->point(1), QPointF(260, 210));
    m->undo()->undo();
    m->undo()->undo();
    m->undo()->undo();
    EXPECT_EQ(r->point(0), QPointF(100, 100));
    EXPECT_EQ(r->point(1), QPointF(200, 150));
}

TEST_F(Manager, DraggingALineEnd)
{
    KvShape* l = drawWith(ModeArbLine, {{100, 100}, {200, 100}});
    l->handleRects();
    drag({200, 100}, {200, 200});
    EXPECT_EQ(l->point(1), QPointF(200, 200));
    EXPECT_EQ(l->point(0), QPointF(100, 100));
    m->undo()->undo();
    EXPECT_EQ(l->point(1), QPointF(200, 100));
}

TEST_F(Manager, DraggingALabelIsUndoable)
{
    KvShape* l = drawWith(ModeArbLine, {{100, 300}, {300, 300}});
    // Asking the shape for its label's place keeps the test independent of fonts.
    const QPointF onLabel = l->labelRect().center();
    // The distance dragged goes into the label offset, which starts at (0, 0), and not into the
    // points of the line.
    drag(onLabel, onLabel + QPointF(-40, -30));
    EXPECT_EQ(l->labelOffset, QPointF(-40, -30));
    EXPECT_EQ(l->point(0), QPointF(100, 300));  // the figure stays
    m->undo()->undo();
    EXPECT_EQ(l->labelOffset, QPointF(0, 0));
    m->undo()->redo();
    EXPECT_EQ(l->labelOffset, QPointF(-40, -30));
}

TEST_F(Manager, CursorFollowsWhatLiesUnderThePointer)
{
    KvShape* r = rect({100, 100}, {200, 150});
    r->handleRects();
    // Searches from the newest message backwards, because each move may post several. The pair
    // (-1, -1) means that no cursor was posted.
    auto lastCursor = [this] {
        for (auto it = msgs.rbegin(); it != msgs.rend(); ++it)
            if (it->msg == int(MM_Cursor))
                return std::make_pair(it->v1, it->v2);
        return std::make_pair(-1, -1);
    };
    m->mouseMove({200, 150});
    EXPECT_EQ(lastCursor(), std::make_pair(2, 8));  // corner of a rectangle drawn down-right
    m->mouseMove({100, 125});
    EXPECT_EQ(lastCursor(), std::make_pair(2, 6));
    // 4 pixels below the top edge still counts as on the outline, and x = 130 is clear of the
    // handles at 100 and 150.
    m->mouseMove({130, 104});
    EXPECT_EQ(lastCursor(), std::make_pair(1, 4));  // on the outline, off the handles
    m->mouseMove({500, 500});
    EXPECT_EQ(lastCursor(), std::make_pair(1, 3));
    m->setMode(ModeRect);
    m->mouseMove({500, 500});
    EXPECT_EQ(lastCursor(), std::make_pair(2, 2));
}

TEST_F(Manager, SelectRangeAndSelectShape)
{
    for (int i = 0; i < 6; ++i)
        rect({10.0 + 60 * i, 10}, {50.0 + 60 * i, 50});
    // The bounds may come in either order: 5 and 2 select the rows 2 to 5.
    m->selectShapeRange(5, 2);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(m->shapes()[i]->selected, i >= 2) << i;
    // A negative bound selects nothing and clears what was selected.
    m->selectShapeRange(-1, 3);
    for (KvShape* s : m->shapes())
        EXPECT_FALSE(s->selected);
    m->selectShape(1, false);
    // With true the shape joins the selection, with false it replaces it. The last one named
    // becomes the current shape.
    m->selectShape(4, true);
    EXPECT_TRUE(m->shapes()[1]->selected && m->shapes()[4]->selected);
    EXPECT_EQ(m->current(), m->shapes()[4]);
}

TEST_F(Manager, RemovingSelectedRowsAndUndo)
{
    for (int i = 0; i < 5; ++i)
        rect({10.0 + 60 * i, 10}, {50.0 + 60 * i, 50});
    const QList<KvShape*> all = m->shapes();
    m->clearSelection();
    const int steps = m->undo()->count();
    // Even an empty removal is recorded as a step, so undo counts go up by one per call.
    m->removeSelectedShapes();  // nothing selected: an empty step
    EXPECT_EQ(m->undo()->count(), steps + 1);
    EXPECT_EQ(m->shapes().size(), 5);
    // Sets the flags directly: removal goes by them and not by the current shape.
    all[1]->selected = all[3]->selected = true;
    msgs.clear();
    m->removeSelectedShapes();
    // The remaining rows close up in their old order, and the last of them becomes current.
    EXPECT_EQ(m->shapes(), (QList<KvShape*>{all[0], all[2], all[4]}));
    EXPECT_EQ(count(MM_ShapeRemoved), 2);
    EXPECT_EQ(m->current(), all[4]);
    m->undo()->undo();
    // One undo puts both shapes back at rows 1 and 3, not at the end of the list.
    EXPECT_EQ(m->shapes(), all);
}

// Removing everything posts one message with row -1 instead of one per shape. Undo is not
// symmetric: it announces each shape separately, and the last one becomes current.
TEST_F(Manager, RemoveAllAndUndo)
{
    for (int i = 0; i < 3; ++i)
        rect({10.0 + 60 * i, 10}, {50.0 + 60 * i, 50});
    const QList<KvShape*> all = m->shapes();
    m->removeAllShapes();
    EXPECT_TRUE(m->shapes().isEmpty());
    EXPECT_TRUE(posted(MM_ShapeRemoved, -1));
    msgs.clear();
    m->undo()->undo();
    EXPECT_EQ(m->shapes(), all);
    EXPECT_EQ(count(MM_ShapeAdded), 3);
    EXPECT_EQ(m->current(), all[2]);
}

TEST_F(Manager, AddUndoRedoRestoresAtTheEnd)
{
    rect({10, 10}, {50, 50});
    KvShape* b = rect({100, 10}, {150, 50});
    msgs.clear();
    m->undo()->undo();
    EXPECT_TRUE(posted(MM_ShapeRemoved, 1));
    m->undo()->redo();
    EXPECT_TRUE(posted(MM_ShapeAdded, 1));
    EXPECT_EQ(m->shapes().last(), b);
    EXPECT_EQ(m->current(), b);
    EXPECT_TRUE(b->selected);
}

TEST_F(Manager, EveryPropertyCommandUndoesAndRedoes)
{
    auto* t = static_cast<KvText*>(createShape(ShapeText));
    t->setPoint(0, {10, 10});
    t->setPoint(1, {100, 50});
    // Pushing a command onto a QUndoStack also runs it, so the text is in the manager from here
    // on.
    m->undo()->push(new AddShapeCommand(m.get(), t));
    // The steps hold functions that make a command, not finished commands, so each command is
    // built just before its push, when the text is back in its starting state. The second function
    // tells whether the new value is in place.
    struct Step {
        std::function<QUndoCommand*()> make;
        std::function<bool()> isNew;
    } steps[] = {
        {[&] { return new SetColorCommand(m.get(), t, Qt::blue); }, [&] { return t->color == QColor(Qt::blue); }},
        {[&] { return new SetLockCommand(m.get(), t, true); }, [&] { return t->locked; }},
        {[&] { return new SetVisibleCommand(m.get(), t, false); }, [&] { return !t->visible; }},
        {[&] { return new SetNameCommand(m.get(), t, QStringLiteral("caption")); },
         [&] { return t->name == QStringLiteral("caption"); }},
        {[&] { return new SetWidthCommand(m.get(), t, 7); }, [&] { return t->penWidth == 7; }},
        {[&] { return new SetStyleCommand(m.get(), t, 3); }, [&] { return t->penStyle == 3; }},
        {[&] { return new SetTextCommand(m.get(), t, QStringLiteral("new")); },
         [&] { return t->text() == QStringLiteral("new"); }},
        {[&] { return new SetPtsCommand(m.get(), t, {{20, 20}, {80, 90}}); },
         [&] { return t->point(1) == QPointF(80, 90); }},
    };
    // Each round ends with an undo, so the next property starts from the original text and does
    // not build on the one before.
    for (auto& s : steps) {
        t->savePoints();
        m->undo()->push(s.make());
        EXPECT_TRUE(s.isNew());
        m->undo()->undo();
        EXPECT_FALSE(s.isNew());
        m->undo()->redo();
        EXPECT_TRUE(s.isNew());
        m->undo()->undo();
    }
}

// The two commands differ on purpose. Undoing a style that equals the present one posts no update,
// while undoing a colour posts one even if nothing changed.
TEST_F(Manager, StyleUndoToTheSameStylePostsNothing)
{
    KvShape* r = rect({10, 10}, {50, 50});
    m->undo()->push(new SetStyleCommand(m.get(), r, r->penStyle));
    msgs.clear();
    m->undo()->undo();
    EXPECT_EQ(count(MM_Update), 0);
    m->undo()->push(new SetColorCommand(m.get(), r, r->color));
    msgs.clear();
    m->undo()->undo();
    EXPECT_EQ(count(MM_Update), 1);
}

// An edited row may change several properties at once, and they are gathered into one step. The
// row is matched by its index. A start point or centre of (0, 0) means that this part was not
// edited.
TEST_F(Manager, ApplyingAnEditedRowIsOneStep)
{
    KvShape* r = rect({10, 10}, {50, 50});
    ShapeInfo info;
    r->getInfo(0, info);
    info.name = QStringLiteral("box");
    info.penWidth = 5;
    info.color = Qt::yellow;
    info.locked = true;
    info.startPoint = QPointF(20, 20);
    info.endPoint = QPointF(60, 80);
    // Cleared so that the new end points decide the position and the old centre plays no part.
    info.center = QPointF();
    const int steps = m->undo()->count();
    m->applyShapeInfo(info);
    EXPECT_EQ(m->undo()->count(), steps + 1);
    EXPECT_EQ(r->name, QStringLiteral("box"));
    EXPECT_EQ(r->point(1), QPointF(60, 80));
    m->undo()->undo();
    EXPECT_EQ(r->name, QStringLiteral("R1"));
    EXPECT_EQ(r->penWidth, 2);
    EXPECT_FALSE(r->locked);
    EXPECT_EQ(r->point(1), QPointF(50, 50));

    // A start point of (0, 0) leaves the points, but a points command is still recorded.
    r->getInfo(0, info);
    info.startPoint = QPointF();
    info.center = QPointF();
    m->applyShapeInfo(info);
    // The command just below the stack's index is the one run last. Its children are the single
    // changes within the step.
    auto* macro = m->undo()->command(m->undo()->index() - 1);
    ASSERT_EQ(macro->childCount(), 1);
    EXPECT_TRUE(dynamic_cast<const SetPtsCommand*>(macro->child(0)));
    EXPECT_EQ(r->point(0), QPointF(10, 10));

    // A calibrated centre moves the shape in picture pixels.
    measureEnv().resolution = 1000;
    measureEnv().unit = 3;
    r->getInfo(0, info);
    info.startPoint = QPointF();
    info.center = QPointF(130, 130);  // mm, 1 px = 1 mm
    m->applyShapeInfo(info);
    // The centre was (30, 30), so the rectangle has moved by 100 in both directions.
    EXPECT_EQ(r->center(), QPointF(130, 130));
}

TEST_F(Manager, KeyboardMoveIsOneStep)
{
    KvShape* a = rect({10, 10}, {50, 50});
    KvShape* b = rect({100, 10}, {150, 50});
    a->selected = true;
    const int steps = m->undo()->count();
    // Direction 2 moves to the right and 4 moves down, each by the given number of pixels. Both
    // rectangles go along, the second because drawing left it selected, and each call is one step
    // for all of them.
    m->moveSelectedShapes(2, 1);
    m->moveSelectedShapes(4, 1);
    EXPECT_EQ(a->point(0), QPointF(11, 11));
    EXPECT_EQ(b->point(0), QPointF(101, 11));
    EXPECT_EQ(m->undo()->count(), steps + 2);
    m->undo()->undo();
    m->undo()->undo();
    EXPECT_EQ(a->point(0), QPointF(10, 10));
    m->moveSelectedShapes(0, 1);
    // Direction 0 records nothing. The index is checked and not the count, because the two undone
    // steps are still on the stack and would be included in the count.
    EXPECT_EQ(m->undo()->index(), steps);
}

// Unlike removeAllShapes, both calls here also empty the undo stack. A command left behind could
// otherwise bring back or change a shape that no longer exists.
TEST_F(Manager, DeleteAllLeavesNoCommandBehind)
{
    rect({10, 10}, {50, 50});
    rect({100, 10}, {150, 50});
    m->deleteAllShapes();
    EXPECT_TRUE(m->shapes().isEmpty());
    EXPECT_EQ(m->undo()->count(), 0);
    EXPECT_FALSE(m->undo()->canUndo());
    rect({10, 10}, {50, 50});
    m->clearShapes();
    EXPECT_TRUE(m->shapes().isEmpty());
    EXPECT_EQ(m->undo()->count(), 0);
}

TEST_F(Manager, SetShapesCloneAndInfos)
{
    rect({10, 10}, {50, 50});
    drawWith(ModeArbLine, {{0, 0}, {30, 40}});
    QList<KvShape*> copies;
    m->cloneShapes(copies);
    ASSERT_EQ(copies.size(), 2);
    KvMeasureManager other;
    std::vector<int> added;
    QObject::connect(&other, &KvMeasureManager::postMeasureMsg, [&](eMMsg msg, int v, int) {
        if (msg == MM_ShapeAdded)
            added.push_back(v);
    });
    // The receiving manager announces each shape with its row, in order, and makes the last one
    // current.
    other.setShapes(copies);
    EXPECT_EQ(added, (std::vector<int>{0, 1}));
    EXPECT_EQ(other.current(), copies[1]);
    QList<ShapeInfo> infos;
    other.getShapeInfos(infos);
    ASSERT_EQ(infos.size(), 2);
    EXPECT_EQ(infos[1].rowIndex, 1);
    // The line goes 30 across and 40 down, so its length is 50.
    EXPECT_DOUBLE_EQ(infos[1].length, 50);
    EXPECT_EQ(infos[0].name, QStringLiteral("R1"));
}

TEST_F(Manager, DoubleClickEditsTheShapeUnderThePointer)
{
    KvShape* r = rect({10, 10}, {50, 50});
    // Replaces the edit dialog. It changes the pen width and clears the start point and centre, so
    // the shape stays where it is.
    m->infoPrompt = [](ShapeInfo& info) {
        info.penWidth = 9;
        info.startPoint = QPointF();
        info.center = QPointF();
        return true;
    };
    QMouseEvent e(QEvent::MouseButtonDblClick, QPointF(10, 30), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    EXPECT_TRUE(m->mouseDoubleClick(&e, {10, 30}));
    EXPECT_EQ(r->penWidth, 9);
    // The result tells whether the double click was used. It is false over empty space, and also
    // over the shape while a drawing tool is active.
    EXPECT_FALSE(m->mouseDoubleClick(&e, {500, 500}));
    m->setMode(ModeRect);
    EXPECT_FALSE(m->mouseDoubleClick(&e, {10, 30}));
}

TEST_F(Manager, ScaleBarFromCalibratedLength)
{
    measureEnv().resolution = 10000;  // 0.1 mm per pixel
    // 5 mm at 0.1 mm per pixel gives a bar of 50 pixels, placed at (500, 400).
    m->addScaleBar(5.0f, 3);
    ASSERT_EQ(m->shapes().size(), 1);
    KvShape* bar = m->shapes()[0];
    EXPECT_EQ(bar->type, ShapeScaleBar);
    EXPECT_NEAR(bar->length(), 50, 1e-9);
    EXPECT_EQ(bar->point(0), QPointF(500, 400));
    measureEnv().unit = 3;
    // The length goes back from pixels to the chosen unit: 50 pixels at 0.1 mm are 5 mm. The blank
    // at the end belongs to the label.
    EXPECT_EQ(bar->labelText(Length, 0), QStringLiteral("5mm "));
}

TEST_F(Manager, FlipsAndRefresh)
{
    KvShape* r = rect({0, 0}, {10, 10});
    msgs.clear();
    m->flipShapesHorizontally();
    EXPECT_EQ(r->point(0), QPointF(998, 0));
    EXPECT_TRUE(posted(MM_Update));
    msgs.clear();
    m->refreshMeasurements();
    EXPECT_TRUE(posted(MM_Update, 0));
}

// The left button stays down after the press, so these moves look like a drag. With no current
// shape there is nothing to carry along, even when the pointer crosses the old rectangle.
TEST_F(Manager, MovesWithoutACurrentShapeChangeNothing)
{
    KvShape* r = rect({100, 200}, {300, 300});
    press({600, 600});  // clears the selection
    ASSERT_EQ(m->current(), nullptr);
    msgs.clear();
    m->mouseMove({100, 250});
    m->mouseMove({150, 260});
    EXPECT_EQ(r->point(0), QPointF(100, 200));
    for (const Msg& x : msgs)
        EXPECT_EQ(x.msg, int(MM_Cursor));  // only the cursor follows the pointer
    m->setMode(ModeArbLine);
    m->mouseMove({10, 10});  // drawing mode, nothing being drawn
    EXPECT_EQ(m->shapes().size(), 1);
}

// Lines held level, parallels and arrows have points that depend on each other. Undo therefore has
// to restore the whole set as it was, and values derived from the points have to follow.
TEST_F(Manager, UndoRestoresConstrainedShapesExactly)
{
    KvShape* h = drawWith(ModeHLine, {{100, 100}, {300, 100}});
    KvShape* p = drawWith(ModeParallel, {{100, 400}, {300, 400}, {120, 450}, {280, 450}});
    KvShape* a = drawWith(ModeArrow, {{500, 100}, {600, 100}});
    h->selected = p->selected = a->selected = true;
    m->moveSelectedShapes(4, 7);
    m->moveSelectedShapes(2, 5);
    // 7 down and then 5 to the right, from (100, 100).
    EXPECT_EQ(h->point(0), QPointF(105, 107));
    EXPECT_EQ(p->point(2), QPointF(125, 457));
    m->undo()->undo();
    m->undo()->undo();
    EXPECT_EQ(h->point(0), QPointF(100, 100));
    EXPECT_EQ(h->point(1), QPointF(300, 100));
    EXPECT_EQ(p->point(0), QPointF(100, 400));
    EXPECT_EQ(p->point(3), QPointF(280, 450));
    EXPECT_NEAR(p->distance(), 50, 1e-9);
    // The arrow head is worked out again from the restored points: 24 back from (600, 100) and
    // 15.84 to the side.
    EXPECT_EQ(a->decorPoint(0), QPointF(576, 100 - 15.84));  // the head follows
    m->undo()->redo();
    // A single redo repeats the downward move alone, so y is 107 and x is still 300.
    EXPECT_EQ(h->point(1), QPointF(300, 107));
}

TEST_F(Manager, EditingOneEndPointMovesOnlyThatPoint)
{
    // The row keeps the centre it was filled with; only the edited end may move, in pixels or in
    // a calibrated unit (2 mm per pixel here).
    struct Case {
        double resolution;
        int unit;
    } cases[] = {{0, 0}, {500, 3}};
    for (const Case& c : cases) {
        measureEnv().resolution = c.resolution;
        measureEnv().unit = c.unit;
        // Units per pixel: 1000 / 500 = 2 mm, or 1 when the picture is not calibrated and the row
        // shows pixels.
        const double f = c.resolution > 0 ? 1000 / c.resolution : 1;
        KvShape* line = drawWith(ModeArbLine, {{10, 10}, {110, 10}});
        ShapeInfo info;
        line->getInfo(m->indexOfShape(line), info);
        ASSERT_NEAR(info.center.x(), 60 * f, 1e-9);
        // The row still holds the old centre, 60 * f. As it equals the line's present centre it
        // must not count as an edit, or the line would be pulled back.
        info.endPoint = QPointF(110, 60) * f;
        m->applyShapeInfo(info);
        EXPECT_EQ(line->point(0), QPointF(10, 10)) << c.unit;
        EXPECT_EQ(line->point(1), QPointF(110, 60)) << c.unit;
        // An edited centre still moves the whole line.
        line->getInfo(m->indexOfShape(line), info);
        // Five pixels to the right in the row's unit, 10 mm in the second case. Both ends follow,
        // from 10 to 15 and from 110 to 115.
        info.center += QPointF(5, 0) * f;
        m->applyShapeInfo(info);
        EXPECT_EQ(line->point(0), QPointF(15, 10)) << c.unit;
        EXPECT_EQ(line->point(1), QPointF(115, 60)) << c.unit;
        // The two edits were two steps, so two undos lead back to the line as drawn.
        m->undo()->undo();
        m->undo()->undo();
        EXPECT_EQ(line->point(1), QPointF(110, 10)) << c.unit;
    }
}

// A drawing is recorded at its first press, so undo can take away the very shape that is being
// drawn. The drawing state has to end with it. If it did not, the next press would add a point to
// whichever shape had become current, with no step to undo that.
TEST_F(Manager, UndoOrRedoWhileDrawingEndsTheDrawingFirst)
{
    KvShape* a = rect({10, 10}, {50, 50});
    const QList<QPointF> kept = a->points;
    m->setMode(ModeAngle);
    // Two of the three presses an angle needs, so the drawing is still open.
    click({100, 100});
    click({200, 100});
    ASSERT_EQ(m->currentDrawState(), 1);
    m->undo()->undo();  // takes the unfinished angle away
    EXPECT_EQ(m->currentDrawState(), 0);
    EXPECT_EQ(m->shapes(), QList<KvShape*>{a});
    // The next press starts a new shape; the finished rectangle takes no point without a record.
    click({300, 300});
    EXPECT_EQ(m->shapes().size(), 2);
    EXPECT_EQ(a->points, kept);
    EXPECT_EQ(m->shapes().last()->pointCount(), 1);
    EXPECT_EQ(m->currentDrawState(), 1);

    // Redo in the middle of a drawing ends it too.
    m->setMode(ModeSelect);
    m->undo()->undo();
    m->setMode(ModePolygon);
    click({400, 400});
    click({450, 400});
    ASSERT_EQ(m->currentDrawState(), 1);
    m->undo()->undo();
    // The polygon returns with the points it had, but as a finished shape: the next move must not
    // drag its last corner along.
    m->undo()->redo();
    EXPECT_EQ(m->currentDrawState(), 0);
    const int count = m->shapes().size();
    const QList<QPointF> polygon = m->shapes().last()->points;
    m->mouseMove({470, 420});
    EXPECT_EQ(m->shapes().last()->points, polygon);
    EXPECT_EQ(m->shapes().size(), count);
}

// Fixes the order of the messages, since a receiver that mirrors the list by rows depends on it.
// An add posts the selection first and the new row second. Undoing an add, or removing the
// selection, posts the row that goes, then the selection, then an update.
TEST_F(Manager, MessageSequencesOfAddSelectRemoveAndUndo)
{
    rect({10, 10}, {50, 50});
    msgs.clear();
    m->setMode(ModeRect);
    click({100, 100});
    // The first press adds the shape: it becomes the selected current shape, then its row.
    ASSERT_GE(msgs.size(), 2u);
    const auto added = std::find(msgs.begin(), msgs.end(), Msg{MM_ShapeAdded, 1, -1});
    ASSERT_NE(added, msgs.end());
    // Makes sure that a message stands before this one, so that stepping back by one is valid.
    ASSERT_NE(added, msgs.begin());
    EXPECT_EQ((added - 1)->msg, MM_SelectOne);
    click({140, 130});
    m->setMode(ModeSelect);

    // Undo of the add: its row leaves, then the last remaining shape becomes current.
    msgs.clear();
    m->undo()->undo();
    EXPECT_EQ(msgs, (std::vector<Msg>{{MM_ShapeRemoved, 1, -1}, {MM_SelectOne, -1, -1}, {MM_Update, -1, -1}}));
    msgs.clear();
    m->undo()->redo();
    EXPECT_EQ(msgs, (std::vector<Msg>{{MM_SelectOne, -1, -1}, {MM_ShapeAdded, 1, -1}}));

    // Removing the selection (the current shape, row 1), then everything.
    msgs.clear();
    m->removeSelectedShapes();
    EXPECT_EQ(msgs, (std::vector<Msg>{{MM_ShapeRemoved, 1, -1}, {MM_SelectOne, -1, -1}, {MM_Update, -1, -1}}));
    msgs.clear();
    m->removeAllShapes();
    // Here the selection goes first and the rows after it, the reverse of removing single shapes,
    // and one message with -1 stands for all rows.
    EXPECT_EQ(msgs, (std::vector<Msg>{{MM_SelectOne, -1, -1}, {MM_ShapeRemoved, -1, -1}, {MM_Update, -1, -1}}));
    msgs.clear();
    m->undo()->undo();
    // The shapes come back from row 0 upward, and the selection is posted once all rows are there.
    EXPECT_EQ(msgs.front(), (Msg{MM_ShapeAdded, 0, -1}));
    EXPECT_EQ(msgs.back(), (Msg{MM_SelectOne, -1, -1}));
}

}  // namespace test_measure_manager
