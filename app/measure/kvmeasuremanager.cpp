// The measurement manager: shape list, undo stack, edit operations and mouse interaction.
#include "app/measure/kvmeasuremanager.h"

#include <QMouseEvent>
#include <QPainter>
#include <QUndoStack>
#include <cmath>

#include "app/measure/kvshapes.h"
#include "app/measure/kvundocommands.h"
#include "app/common/utils.h"

namespace {
const char* const kMacroPoints = "update pts";
const char* const kMacroInfo = "update info";

int heldModifiers()
{
    const auto& ctx = measureContext();
    return ctx.heldModifiers ? ctx.heldModifiers() : 0;
}

// The types spanned by two opposite corners, points 0 and 1. They have eight handles for those two
// points, so mouseMove sends them to resizeByHandle instead of setting the point with the handle's
// number.
bool isBoxType(int type)
{
    return type == ShapeRect || type == ShapeEllipse || type == ShapeText;
}
}  // namespace

// Gives -1 for a mode that draws nothing, which makes mousePress ignore the press. Polygon, curve
// and point are listed too, but mousePress handles them in branches of their own before it asks.
int modeShapeType(int mode)
{
    switch (mode) {
    case ModeRect: return ShapeRect;
    case ModeEllipse: return ShapeEllipse;
    case ModePolygon: return ShapePolygon;
    case ModeCurve: return ShapeCurve;
    case ModeHLine: return ShapeHLine;
    case ModeVLine: return ShapeVLine;
    case ModeArbLine: return ShapeArbLine;
    case ModeArrow: return ShapeArrow;
    case ModePoint: return ShapePoint;
    case ModeAngle: return ShapeAngle;
    case Mode4PtAngle: return Shape4PtAngle;
    case ModeParallel: return ShapeParallel;
    case ModeTwoParallels: return ShapeTwoParallels;
    case ModeCircle: return ShapeCircle;
    case Mode2PtCircle: return Shape2PtCircle;
    case Mode3PtCircle: return Shape3PtCircle;
    case ModeAnnulus: return ShapeAnnulus;
    case ModeTwoCircles: return ShapeTwoCircles;
    case Mode3PtTwoCircles: return Shape3PtTwoCircles;
    case ModeArc: return ShapeArc;
    case ModeText: return ShapeText;
    case ModeVertical: return ShapeVertical;
    case Mode4PtVertical: return Shape4PtVertical;
    default: return -1;
    }
}

// The number of left presses after which mousePress ends a drawing: an angle takes points 0, 1 and
// 2, and the third press brings pointCount to 3. Polygon and curve fall to the default of 2 but
// are not ended by it: the right button ends the one, the mouse release the other.
int pressesForType(int type)
{
    switch (type) {
    case ShapeAngle: case ShapeVertical: case Shape3PtCircle: case ShapeAnnulus: case ShapeArc: return 3;
    case Shape4PtAngle: case ShapeParallel: case Shape4PtVertical: case ShapeTwoCircles: return 4;
    case Shape3PtTwoCircles: return 6;
    case ShapeTwoParallels: return 8;
    case ShapePoint: return 1;
    default: return 2;
    }
}

KvMeasureManager::KvMeasureManager(QObject* parent) : QObject(parent), undoStack(new QUndoStack(this)) {}

KvMeasureManager::~KvMeasureManager()
{
    // Commands never own shapes: drop them first, then free every shape the manager was given.
    // The stack's last "can undo" change reaches nobody: its listeners (the view, the window)
    // may be half destroyed already.
    undoStack->blockSignals(true);
    delete undoStack;
    undoStack = nullptr;
    // The calibration line is not adopted when it is made, so it joins the set here. Without one
    // this inserts a null pointer, which the next line takes out again.
    owned.insert(calibrationShape);
    owned.remove(nullptr);
    qDeleteAll(owned);
}

// The manager frees an adopted shape in its destructor or in freeUnreferenced. Adopting a shape
// again changes nothing, since owned is a set; insertShape depends on that for shapes that
// mousePress has adopted already.
void KvMeasureManager::adopt(KvShape* shape)
{
    if (shape)
        owned.insert(shape);
}

// Frees shapes that are neither listed nor reachable through a command of the stack.
void KvMeasureManager::freeUnreferenced()
{
    // A shape named by a command must live on even when it is not listed. count() also covers the
    // undone commands, whose shapes a redo would bring back.
    QSet<KvShape*> reachable(shapeList.begin(), shapeList.end());
    for (int i = 0; i < undoStack->count(); ++i) {
        const QUndoCommand* top = undoStack->command(i);
        // A macro keeps its commands as children, so the tree below each top command is walked
        // with a work list.
        QList<const QUndoCommand*> todo{top};
        while (!todo.isEmpty()) {
            const QUndoCommand* c = todo.takeLast();
            if (auto kc = dynamic_cast<const KvCommand*>(c)) {
                reachable.insert(kc->target());
                for (KvShape* s : kc->targets())
                    reachable.insert(s);
            }
            for (int k = 0; k < c->childCount(); ++k)
                todo.append(c->child(k));
        }
    }
    for (auto it = owned.begin(); it != owned.end();) {
        if (!reachable.contains(*it)) {
            if (*it == currentShape)
                currentShape = nullptr;
            delete *it;
            it = owned.erase(it);
        } else {
            ++it;
        }
    }
}

// ---- selection and modes -----------------------------------------------------------------

void KvMeasureManager::setMode(int m)
{
    mode = m;
    drawState = 0;
    pointCount = 0;
    if (m == ModeSelect)
        post(MM_ModeReset);
}

void KvMeasureManager::paint(QPainter& painter)
{
    if (calibrationShape) {
        calibrationShape->draw(painter);
        emit calibrationLengthChanged(calibrationShape->length());
    }
    for (KvShape* s : shapeList)
        s->draw(painter);
}

void KvMeasureManager::clearSelection()
{
    for (KvShape* s : shapeList)
        s->selected = false;
    if (calibrationShape)
        calibrationShape->selected = false;
}

void KvMeasureManager::selectShape(int row, bool add)
{
    if (!add)
        clearSelection();
    // A row outside the list stands for the current shape, which may be the calibration line, as
    // that has no row.
    KvShape* s = row >= 0 && row < shapeList.size() ? shapeList[row] : currentShape;
    if (s) {
        currentShape = s;
        s->selected = true;
    }
    post(MM_Update);
}

void KvMeasureManager::selectShapeRange(int a, int b)
{
    clearSelection();
    if (a < 0 || b < 0)
        return;
    // The range may run past the list: with three shapes, 0 to 3 selects rows 0 to 2, then the
    // current shape at 3, and stops. A negative end has already left nothing selected.
    for (int r = std::min(a, b); r <= std::max(a, b); ++r) {
        KvShape* s = r < shapeList.size() ? shapeList[r] : currentShape;
        if (s)
            s->selected = true;
        if (r >= shapeList.size())
            break;
    }
    post(MM_Update);
}

void KvMeasureManager::setCurrentShape(KvShape* shape)
{
    if (shape == currentShape)
        return;
    clearSelection();
    currentShape = shape;
    if (shape)
        shape->selected = true;
    post(MM_SelectOne);
}

bool KvMeasureManager::anyMovable() const
{
    for (KvShape* s : shapeList)
        if (s->isMovable())
            return true;
    return false;
}

void KvMeasureManager::moveSelectedShapes(int dir, int step)
{
    QPointF d;
    // Directions 1 to 4 are left, right, up and down, with y growing downwards: direction 3 and
    // step 5 move by (0, -5).
    switch (dir) {
    case 1: d = QPointF(-step, 0); break;
    case 2: d = QPointF(step, 0); break;
    case 3: d = QPointF(0, -step); break;
    case 4: d = QPointF(0, step); break;
    default: return;
    }
    bool open = false;
    for (KvShape* s : shapeList) {
        if (!s->isMovable())
            continue;
        // The macro is opened at the first movable shape, so a call that moves nothing leaves no
        // empty step on the undo stack.
        if (!open) {
            undoStack->beginMacro(QString::fromLatin1(kMacroPoints));
            open = true;
        }
        // Saved before the move: the command is handed just the new points, so the old ones have
        // to be kept on the shape. mousePress does the same before a drag.
        s->savePoints();
        s->moveBy(d);
        s->markHitDirty();
        post(MM_Update);
        undoStack->push(new SetPtsCommand(this, s, s->points));
    }
    if (open)
        undoStack->endMacro();
}

void KvMeasureManager::removeSelectedShapes()
{
    QList<KvShape*> picked;
    QList<int> rows;
    // Collected in ascending order, which is what takeShapesAt needs when it removes rows from the
    // back.
    for (int i = 0; i < shapeList.size(); ++i)
        if (shapeList[i]->selected) {
            picked.append(shapeList[i]);
            rows.append(i);
        }
    undoStack->push(new RemoveShapeCommand(this, picked, rows));
}

void KvMeasureManager::removeAllShapes()
{
    if (!shapeList.isEmpty())
        undoStack->push(new RemoveAllShapesCommand(this, shapeList));
}

void KvMeasureManager::clearShapes()
{
    // The removed shapes stay alive until the manager goes: a caller (a save in burn mode) may
    // still hold the list it took before.
    removeAllShapes();
    undoStack->clear();
}

void KvMeasureManager::deleteAllShapes()
{
    // No command may keep pointing at the freed shapes.
    currentShape = nullptr;
    undoStack->clear();
    delete calibrationShape;
    calibrationShape = nullptr;
    // With the stack and the list both empty nothing is reachable, so freeUnreferenced frees every
    // adopted shape. The calibration line is not adopted and has been deleted separately above.
    shapeList.clear();
    freeUnreferenced();
    post(MM_Update);
}

void KvMeasureManager::addScaleBar(float length, int unit)
{
    const double r = currentMeasureResolution();
    // The bar's length is kept in pixels: 100 units at 0.5 units per pixel make 200. Without a
    // resolution the factor is 1 and the length is taken as pixels.
    const double f = r > 0 ? unitsPerPixel(r, unit) : 1.0;
    auto* bar = new KvScaleBar;
    bar->barLength = length / f;
    bar->setPoint(0, QPointF(g_imageWidth * 0.5, g_imageHeight * 0.5));
    adopt(bar);
    undoStack->push(new AddShapeCommand(this, bar));
}

void KvMeasureManager::setCalibrationMode(bool on)
{
    // The old line goes in either case, so switching on twice starts with a new one. currentShape
    // may have pointed at it; both branches below set it again before anything is posted.
    delete calibrationShape;
    calibrationShape = nullptr;
    clearSelection();
    if (on) {
        const auto& ctx = measureContext();
        const double w = ctx.visibleImageWidth ? ctx.visibleImageWidth() : g_imageWidth;
        const QPointF c = ctx.viewCenter ? ctx.viewCenter() : QPointF(g_imageWidth / 2, g_imageHeight / 2);
        // Three tenths of the visible width to each side: 1000 pixels around x = 500 give a line
        // from 200 to 800.
        const int half = int(w * 0.3);
        calibrationShape = new KvCalibrationShape;
        calibrationShape->setPoint(0, QPointF(c.x() - half, c.y()));
        calibrationShape->setPoint(1, QPointF(c.x() + half, c.y()));
        calibrationShape->selected = true;
        currentShape = calibrationShape;
    } else {
        currentShape = nullptr;
    }
    post(MM_SelectOne);
}

void KvMeasureManager::endDrawing()
{
    drawState = 0;
    pointCount = 0;
}

void KvMeasureManager::flipShapesHorizontally()
{
    for (KvShape* s : shapeList)
        s->flipHorizontally();
    if (calibrationShape)
        calibrationShape->flipHorizontally();
    post(MM_Update);
}

void KvMeasureManager::flipShapesVertically()
{
    for (KvShape* s : shapeList)
        s->flipVertically();
    if (calibrationShape)
        calibrationShape->flipVertically();
    post(MM_Update);
}

void KvMeasureManager::refreshMeasurements()
{
    post(MM_Update, 0);
}

void KvMeasureManager::requestProfile()
{
    // The range test relies on the line types standing together in the enum from ShapeHLine to
    // ShapeArrow. When no such line is current, two points at the origin are sent instead.
    if (currentShape && currentShape->type >= ShapeHLine && currentShape->type <= ShapeArrow)
        emit postProfileMsg(currentShape->startPoint(), currentShape->endPoint());
    else
        emit postProfileMsg(QPointF(0, 0), QPointF(0, 0));
}

void KvMeasureManager::applyShapeInfo(const ShapeInfo& info)
{
    if (info.rowIndex < 0 || info.rowIndex >= shapeList.size())
        return;
    KvShape* s = shapeList[info.rowIndex];
    if (s != currentShape) {
        clearSelection();
        currentShape = s;
        s->selected = true;
        post(MM_SelectOne);
    }
    undoStack->beginMacro(QString::fromLatin1(kMacroInfo));
    if (info.visible != s->visible)
        undoStack->push(new SetVisibleCommand(this, s, info.visible));
    if (info.locked != s->locked)
        undoStack->push(new SetLockCommand(this, s, info.locked));
    if (info.name != s->name)
        undoStack->push(new SetNameCommand(this, s, info.name));
    s->labelFlagsShown = info.labelFlagsShown;
    if (info.penWidth != s->penWidth)
        undoStack->push(new SetWidthCommand(this, s, info.penWidth));
    if (info.color != s->color)
        undoStack->push(new SetColorCommand(this, s, info.color));
    if (info.penStyle != s->penStyle)
        undoStack->push(new SetStyleCommand(this, s, info.penStyle));
    if (info.text != s->text())
        undoStack->push(new SetTextCommand(this, s, info.text));
    s->savePoints();
    const double f = currentUnitFactor();
    // The row's centre is the one it was filled with: only a centre that the user changed moves
    // the shape, so editing an end point moves that point and nothing else.
    const QPointF centreBefore = s->center();
    // A point of (0, 0) counts as none here, as in the table, which does not let such a point be
    // edited. The record is in units and the shape in pixels: with f = 0.5 a start of (100, 50)
    // becomes pixel (200, 100).
    if (!info.startPoint.isNull() && !info.endPoint.isNull()) {
        setPointIfChanged(s, 0, info.startPoint / f);
        setPointIfChanged(s, 1, info.endPoint / f);
    }
    if (!info.center.isNull()) {
        // With f = 0.5, a typed centre of (50, 40) is pixel (100, 80); if the centre was (90, 80),
        // the shape moves by (10, 0). The tolerance keeps rounding in the conversion from moving
        // it.
        const QPointF delta = info.center / f - centreBefore;
        if (std::abs(delta.x()) > 1e-6 || std::abs(delta.y()) > 1e-6) {
            s->moveBy(delta);
            post(MM_Update);
        }
    }
    undoStack->push(new SetPtsCommand(this, s, s->points));
    undoStack->endMacro();
}

void KvMeasureManager::getShapeInfos(QList<ShapeInfo>& list) const
{
    list.clear();
    for (int i = 0; i < shapeList.size(); ++i) {
        ShapeInfo info;
        shapeList[i]->getInfo(i, info);
        list.append(info);
    }
}

void KvMeasureManager::cloneShapes(QList<KvShape*>& list) const
{
    list.clear();
    // The clones are not adopted, so the caller owns them and has to delete them. The list is
    // emptied without deleting what it held.
    for (const KvShape* s : shapeList)
        list.append(s->clone());
}

// ---- edit operations ---------------------------------------------------------------------

void KvMeasureManager::nameShape(KvShape* shape) const
{
    const QString prefix = shapeTypePrefix(shape->type);
    // Counts the listed shapes with the same prefix and adds one, so after L1 and L2 comes L3. The
    // shape must not be listed yet or it would count itself, which is why insertShape names it
    // before inserting it.
    int n = 1;
    for (const KvShape* s : shapeList)
        if (shapeTypePrefix(s->type) == prefix)
            ++n;
    shape->name = QStringLiteral("%1%2").arg(prefix).arg(n);
}

void KvMeasureManager::insertShape(KvShape* shape, int row)
{
    if (!shape)
        return;
    adopt(shape);
    if (shape->name.isEmpty())
        nameShape(shape);
    if (row < 0 || row >= shapeList.size()) {
        shapeList.append(shape);
        row = int(shapeList.size()) - 1;
    } else {
        shapeList.insert(row, shape);
    }
    // The new shape becomes the current one; the drawing code in mousePress counts on that, since
    // its later presses set points on currentShape.
    if (shape != currentShape) {
        clearSelection();
        currentShape = shape;
        shape->selected = true;
        post(MM_SelectOne);
    }
    post(MM_ShapeAdded, row);
}

void KvMeasureManager::settleCurrentAfterRemoval()
{
    if (shapeList.isEmpty()) {
        clearSelection();
        currentShape = nullptr;
        post(MM_SelectOne);
        post(MM_Update);
        return;
    }
    // After a removal the last shape of the list becomes current, whichever was current before. If
    // it already is, the selection stays as it was and just an update is posted.
    KvShape* last = shapeList.last();
    if (last == currentShape) {
        post(MM_Update);
        return;
    }
    clearSelection();
    currentShape = last;
    last->selected = true;
    post(MM_SelectOne);
    post(MM_Update);
}

void KvMeasureManager::takeShape(KvShape* shape)
{
    if (!shape)
        return;
    const int row = int(shapeList.indexOf(shape));
    if (row >= 0)
        shapeList.removeAt(row);
    post(MM_ShapeRemoved, row);
    settleCurrentAfterRemoval();
}

void KvMeasureManager::takeShapesAt(const QList<int>& rows)
{
    if (rows.isEmpty())
        return;
    // From the back, so that a removal does not shift the rows still to come: for rows 1 and 3,
    // removing 1 first would leave the old row 3 at 2. A receiver that removes each posted row in
    // turn stays in step with the list.
    for (int i = int(rows.size()) - 1; i >= 0; --i) {
        const int row = rows[i];
        if (row >= 0 && row < shapeList.size())
            shapeList.removeAt(row);
        post(MM_ShapeRemoved, row);
    }
    settleCurrentAfterRemoval();
}

void KvMeasureManager::takeAllShapes()
{
    shapeList.clear();
    clearSelection();
    currentShape = nullptr;
    post(MM_SelectOne);
    // -1 stands for all rows, as in KvMeasureInfo::removeRow.
    post(MM_ShapeRemoved, -1);
    post(MM_Update);
}

void KvMeasureManager::setShapes(const QList<KvShape*>& list)
{
    if (list.isEmpty())
        return;
    // Shapes from a file's layer come without names (the layer has no field for them): they are
    // named in their order as if drawn in it (L1, L2, R1, ...).
    for (int i = 0; i < list.size(); ++i) {
        KvShape* s = list[i];
        adopt(s);
        if (!s->name.isEmpty())
            continue;
        const QString prefix = shapeTypePrefix(s->type);
        // Counts the shapes before this one in the new list, named ones included. nameShape would
        // not do, as it counts in shapeList, which still holds the old shapes here.
        int n = 1;
        for (int j = 0; j < i; ++j)
            if (shapeTypePrefix(list[j]->type) == prefix)
                ++n;
        s->name = QStringLiteral("%1%2").arg(prefix).arg(n);
    }
    shapeList = list;
    for (int i = 0; i < shapeList.size(); ++i)
        post(MM_ShapeAdded, i);
    KvShape* last = shapeList.last();
    if (last == currentShape)
        return;
    clearSelection();
    currentShape = last;
    last->selected = true;
    post(MM_SelectOne);
}

void KvMeasureManager::setShapeColor(KvShape* shape, const QColor& c)
{
    // This and the setters below change the shape at once and push no command. An edit that must
    // be undoable goes through a command class, as in applyShapeInfo.
    if (!shape)
        return;
    shape->color = c;
    post(MM_Update);
}

void KvMeasureManager::setShapeLabelOffset(KvShape* shape, const QPointF& offset)
{
    if (!shape)
        return;
    shape->labelOffset = offset;
    post(MM_Update);
}

void KvMeasureManager::setShapeLocked(KvShape* shape, bool on)
{
    if (!shape)
        return;
    shape->locked = on;
    post(MM_Update);
}

void KvMeasureManager::setShapeVisible(KvShape* shape, bool on)
{
    if (!shape)
        return;
    shape->visible = on;
    post(MM_Update);
}

void KvMeasureManager::setShapeName(KvShape* shape, const QString& name)
{
    if (!shape)
        return;
    shape->name = name;
    post(MM_Update);
}

void KvMeasureManager::setShapePenWidth(KvShape* shape, int width)
{
    if (!shape)
        return;
    shape->penWidth = width;
    post(MM_Update);
}

void KvMeasureManager::setShapePenStyle(KvShape* shape, int style)
{
    if (!shape || shape->penStyle == style)
        return;
    shape->penStyle = style;
    post(MM_Update);
}

void KvMeasureManager::setShapeText(KvShape* shape, const QString& text)
{
    if (!shape || shape->text() == text)
        return;
    shape->setText(text);
    post(MM_Update);
}

void KvMeasureManager::setShapePoints(KvShape* shape, const QList<QPointF>& pts)
{
    if (!shape)
        return;
    // The stored points are put back as they were: going through the shape's own point rules
    // would project them onto the shape's present lines (a horizontal line would keep its
    // moved y, a parallel would slide along its moved lines), so undo would not undo.
    for (int i = 0; i < pts.size(); ++i) {
        if (i < shape->pointCount())
            shape->points[i] = pts[i];
        else
            shape->setPoint(i, pts[i]);
    }
    // Writing into points passes by setPoint, so the geometry, the derived points and the hit area
    // are brought up to date by hand, once all the points are in place.
    shape->updateGeometry();
    shape->updateDerivedPoints();
    shape->markHitDirty();
    post(MM_Update);
}

// QPointF's == is a fuzzy comparison in Qt, so a point that went to units and back does not count
// as changed through rounding alone. An index equal to pointCount() adds a point, which drawing
// uses to let a shape grow press by press.
void KvMeasureManager::setPointIfChanged(KvShape* shape, int i, const QPointF& p)
{
    if (!shape)
        return;
    // A point not yet set always counts as changed, even at the image origin.
    if (i < shape->pointCount() && shape->point(i) == p)
        return;
    shape->setPoint(i, p);
    shape->keepLabelInside();
    post(MM_Update);
}

KvShape* KvMeasureManager::shapeAt(const QPointF& p)
{
    // The calibration line goes first. Among the shapes the first in the list wins, which is the
    // one painted underneath where two overlap, and a hit on a shape's label counts as a hit on
    // the shape.
    if (calibrationShape && calibrationShape->contains(p))
        return calibrationShape;
    for (KvShape* s : shapeList)
        if (s->contains(p) || s->labelContains(p))
            return s;
    return nullptr;
}

// ---- mouse interaction -------------------------------------------------------------------

void KvMeasureManager::mousePress(QMouseEvent* event, const QPointF& p)
{
    if (event->button() == Qt::LeftButton) {
        event->accept();
        if (mode == ModeSelect) {
            if (currentShape && currentShape->handleAt(p)) {
                draggingHandle = true;
                handleIndex = currentShape->handleIndexAt(p);
                currentShape->savePoints();
            }
            // A press on a handle keeps working on the current shape, whatever lies under it.
            KvShape* s = draggingHandle ? currentShape : shapeAt(p);
            if (!s) {
                clearSelection();
                currentShape = nullptr;
                post(MM_SelectOne);
                pressPoint = lastLabelPoint = p;
                return;
            }
            // With the modifier held, the shape is added and the others stay selected. Without it,
            // a press on the current shape leaves the selection alone, so several selected shapes
            // can be dragged together.
            if (heldModifiers() & 1) {
                currentShape = s;
                s->selected = true;
                post(MM_Update);
                post(MM_SelectAdd, indexOfShape(s));
            } else if (s != currentShape) {
                clearSelection();
                currentShape = s;
                s->selected = true;
                post(MM_SelectOne);
            }
            bool onLabel = false;
            for (KvShape* k : shapeList)
                if (k->labelContains(p)) {
                    onLabel = true;
                    break;
                }
            if (onLabel) {
                draggingLabel = true;
                savedLabelOffset = s->labelOffset;
            }
            bool onShape = calibrationShape && calibrationShape->contains(p);
            for (int i = 0; !onShape && i < shapeList.size(); ++i)
                onShape = shapeList[i]->contains(p);
            // moving may be set along with draggingHandle or draggingLabel, since the three tests
            // are independent. mouseMove asks for the handle first, then the label, then the move,
            // so one of them takes effect.
            if (onShape) {
                moving = true;
                for (KvShape* k : shapeList)
                    if (k->isMovable())
                        k->savePoints();
                if (calibrationShape)
                    calibrationShape->savePoints();
            }
            pressPoint = lastLabelPoint = p;
            return;
        }
        if (mode == ModePoint) {
            auto* pt = new KvPoint;
            pt->setPoint(0, p);
            adopt(pt);
            undoStack->push(new AddShapeCommand(this, pt));
            return;
        }
        if (mode == ModePolygon) {
            if (drawState == 0) {
                auto* poly = new KvPolygon;
                adopt(poly);
                pointCount = 0;
                // pointCount is the index of the next point. Between presses mouseMove writes the
                // mouse position to that index as a preview, and the next press fixes it there.
                setPointIfChanged(poly, pointCount++, p);
                drawState = 1;
                undoStack->push(new AddShapeCommand(this, poly));
            } else if (currentShape) {
                setPointIfChanged(currentShape, pointCount++, p);
            }
            return;
        }
        if (mode == ModeCurve) {
            auto* curve = new KvCurve;
            adopt(curve);
            pointCount = 0;
            setPointIfChanged(curve, pointCount++, p);
            drawState = 1;
            undoStack->push(new AddShapeCommand(this, curve));
            return;
        }
        const int type = modeShapeType(mode);
        if (type < 0)
            return;
        // The first press makes the shape and adds it to the list with one point set, so a shape
        // still being drawn is already painted and can be taken back with undo.
        if (drawState == 0) {
            KvShape* s = createShape(type);
            adopt(s);
            pointCount = 0;
            setPointIfChanged(s, pointCount++, p);
            drawState = 1;
            undoStack->push(new AddShapeCommand(this, s));
            return;
        }
        if (!currentShape)
            return;
        setPointIfChanged(currentShape, pointCount++, p);
        if (pointCount >= pressesForType(currentShape->type)) {
            if (currentShape->type == ShapeText) {
                QString text;
                // Without a prompt, or when it is declined, undo takes back the AddShapeCommand of
                // the first press and the box is gone. An accepted text gets no command of its
                // own, so undoing the box removes both together.
                const bool accepted = textPrompt && textPrompt(text);
                if (accepted) {
                    if (text != currentShape->text()) {
                        currentShape->setText(text);
                        post(MM_Update);
                    }
                } else {
                    undoStack->undo();
                }
            }
            drawState = 0;
            pointCount = 0;
        }
        return;
    }
    if (event->button() == Qt::RightButton) {
        event->accept();
        auto backToSelect = [this] {
            pointCount = 0;
            mode = ModeSelect;
            drawState = 0;
            post(MM_ModeReset);
        };
        if (mode == ModeSelect) {
            clearSelection();
            currentShape = nullptr;
            post(MM_SelectOne);
        } else if (mode == ModePolygon) {
            pointCount = 0;
            // The last point is the preview that follows the mouse, so it is dropped and the
            // polygon kept. With drawState at 0, the next left press starts another polygon and
            // the next right press leaves the mode.
            if (drawState == 1 && currentShape) {
                currentShape->removeLastPoint();
                currentShape->markHitDirty();
                post(MM_Update);
                drawState = 0;
            } else {
                backToSelect();
            }
        } else if (mode == ModePoint) {
            backToSelect();
        } else if (drawState == 1 && currentShape) {
            // The shape is unfinished, so the command that added it is undone. The mode stays, and
            // a second right press goes back to selecting.
            undoStack->undo();
            drawState = 0;
            pointCount = 0;
        } else {
            backToSelect();
        }
    }
}

void KvMeasureManager::resizeByHandle(KvShape* shape, int handle, const QPointF& p)
{
    // With point 0 at the top left, handles 0 to 2 run down the left side, 3 and 4 are the top and
    // bottom middle, and 5 to 7 run down the right side. A box from (10, 10) to (50, 40) whose
    // handle 5 is dragged to (60, 5) becomes (10, 5) to (60, 40).
    QPointF p0 = shape->point(0), p1 = shape->point(1);
    bool change = true;
    switch (handle) {
    case 0: p0 = p; break;
    case 1: p0.setX(p.x()); break;
    case 2: p0.setX(p.x()); p1.setY(p.y()); break;
    case 3: p0.setY(p.y()); break;
    case 4: p1.setY(p.y()); break;
    case 5: p0.setY(p.y()); p1.setX(p.x()); break;
    case 6: p1.setX(p.x()); break;
    case 7: p1 = p; break;
    default: change = false; break;
    }
    if (change) {
        shape->setPoint(0, p0);
        shape->setPoint(1, p1);
    }
    shape->keepLabelInside();
    post(MM_Update);
}

void KvMeasureManager::mouseMove(const QPointF& p)
{
    updateCursor(p);
    if (!currentShape || !currentShape->isMovable())
        return;
    // Set here and not at the press, so a press and release without a move in between pushes no
    // command in mouseRelease.
    pointsChanged = moving || draggingHandle;
    labelChanged = draggingLabel;
    if (mode == ModeSelect) {
        if (draggingHandle) {
            // Outside the box types the handle's number is the number of the point it moves. The
            // four types excepted below are not reshaped by a handle.
            const int t = currentShape->type;
            if (isBoxType(t))
                resizeByHandle(currentShape, handleIndex, p);
            else if (t != ShapePoint && t != ShapeCurve && t != ShapeCrossHLine && t != ShapeCrossVLine)
                setPointIfChanged(currentShape, handleIndex, p);
        } else if (draggingLabel) {
            const QPointF d = p - lastLabelPoint;
            lastLabelPoint = p;
            currentShape->labelOffset += d;
            currentShape->keepLabelInside();
            post(MM_Update);
        } else if (moving) {
            // The press point moves along, so each event applies just the step since the last one:
            // a press at x = 10 and moves to 15 and 18 shift by 5 and then by 3.
            const QPointF d = p - pressPoint;
            pressPoint = p;
            if (calibrationShape) {
                calibrationShape->moveBy(d);
                post(MM_Update);
            }
            for (KvShape* s : shapeList)
                if (s->isMovable()) {
                    s->moveBy(d);
                    post(MM_Update);
                }
        }
        return;
    }
    if (drawState != 1)
        return;
    if (mode == ModeCurve) {
        currentShape->setPoint(pointCount++, p);
        currentShape->markHitDirty();
        return;
    }
    if (mode == ModePoint)
        return;
    setPointIfChanged(currentShape, pointCount, p);
    currentShape->markHitDirty();
}

void KvMeasureManager::clearInteraction()
{
    savedLabelOffset = QPointF(0, 0);
    moving = draggingHandle = draggingLabel = pointsChanged = labelChanged = false;
    handleIndex = -1;
}

void KvMeasureManager::mouseRelease(QMouseEvent* event, const QPointF& p)
{
    if (event)
        event->accept();
    if (mode == ModeSelect) {
        if (moving) {
            for (KvShape* s : shapeList)
                s->markHitDirty();
            if (calibrationShape)
                calibrationShape->markHitDirty();
        }
        if (currentShape && pointsChanged) {
            if (calibrationShape) {
                const QList<QPointF> pts = calibrationShape->points;
                for (int i = 0; i < pts.size(); ++i)
                    calibrationShape->setPoint(i, pts[i]);
                calibrationShape->markHitDirty();
                post(MM_Update);
            }
            // The calibration line is not in the list and goes away with calibration mode:
            // no command may refer to it.
            if (anyMovable()) {
                QList<KvShape*> targets;
                // A handle drag changed the current shape alone; a move changed each movable one,
                // the same test by which mousePress saved the points and mouseMove shifted them.
                if (draggingHandle) {
                    if (currentShape != calibrationShape)
                        targets.append(currentShape);
                } else {
                    for (KvShape* s : shapeList)
                        if (s->isMovable())
                            targets.append(s);
                }
                if (!targets.isEmpty()) {
                    undoStack->beginMacro(QString::fromLatin1(kMacroPoints));
                    for (KvShape* s : targets)
                        undoStack->push(new SetPtsCommand(this, s, s->points));
                    undoStack->endMacro();
                }
            }
        }
        if (currentShape && labelChanged && currentShape != calibrationShape)
            undoStack->push(new SetLabelDiffCommand(this, currentShape, currentShape->labelOffset));
        // Comes last, because it resets the flags tested above and savedLabelOffset.
        clearInteraction();
    } else if (mode == ModeCurve) {
        drawState = 0;
        pointCount = 0;
    }
    updateCursor(p);
    requestProfile();
}

bool KvMeasureManager::mouseDoubleClick(QMouseEvent* event, const QPointF& p)
{
    if (mode != ModeSelect)
        return false;
    if (event)
        event->accept();
    KvShape* s = shapeAt(p);
    if (!s || s == calibrationShape)
        return false;
    ShapeInfo info;
    s->getInfo(indexOfShape(s), info);
    // infoPrompt edits info in place and returns whether to apply it; applyShapeInfo then finds
    // the shape again by the row in info. A declined prompt still returns true, as the double
    // click has been used.
    if (infoPrompt && infoPrompt(info))
        applyShapeInfo(info);
    return true;
}

void KvMeasureManager::updateCursor(const QPointF& p)
{
    // The tests run in the order handle, label, shape, the same order in which mouseMove picks
    // what a drag does. The first that holds posts its cursor and returns.
    if (mode != ModeSelect) {
        post(MM_Cursor, 2, 2);
        return;
    }
    if ((draggingLabel || moving) && draggingHandle) {
        post(MM_Cursor, 1, 3);
        return;
    }
    if (!draggingLabel && !moving && currentShape && (currentShape->handleAt(p) || draggingHandle)) {
        int shape = 9;
        if (isBoxType(currentShape->type)) {
            const QPointF p0 = currentShape->point(0), p1 = currentShape->point(1);
            // Positive when points 0 and 1 are the top left and bottom right corners, in either
            // order, and negative once one is dragged across the other along one axis: (10, 10)
            // and (50, 40) give 1200, (10, 10) and (5, 40) give -150. The cursors of the two
            // diagonals then change places.
            const double a = (p0.y() - p1.y()) * (p0.x() - p1.x());
            switch (currentShape->handleIndexAt(p)) {
            case 0: case 7: shape = a >= 0 ? 8 : 7; break;
            case 1: case 6: shape = 6; break;
            case 2: case 5: shape = a >= 0 ? 7 : 8; break;
            case 3: case 4: shape = 5; break;
            default: shape = 9; break;
            }
        }
        post(MM_Cursor, 2, shape);
        return;
    }
    bool onLabel = false;
    for (KvShape* s : shapeList)
        if (s->labelContains(p)) {
            onLabel = true;
            break;
        }
    if ((!moving && onLabel) || draggingLabel) {
        post(MM_Cursor, 1, 5);
        return;
    }
    bool onShape = calibrationShape && calibrationShape->contains(p);
    for (int i = 0; !onShape && i < shapeList.size(); ++i)
        onShape = shapeList[i]->contains(p);
    if ((!draggingHandle && !draggingLabel && onShape) || moving) {
        post(MM_Cursor, 1, 4);
        return;
    }
    post(MM_Cursor, 1, 3);
}
