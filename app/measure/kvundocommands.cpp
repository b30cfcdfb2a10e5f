// Undo commands of the measurement shapes.
#include "app/measure/kvundocommands.h"

#include "app/measure/kvshape.h"

// Used by the commands that work on several shapes. The single `shape` pointer stays null here, so
// target() returns null and callers have to look at targets().
KvCommand::KvCommand(KvMeasureManager* manager, const QList<KvShape*>& shapes, QUndoCommand* parent)
    : QUndoCommand(parent), manager(manager), shapeList(shapes)
{
}

// Used by the commands that edit one shape. shapeList stays empty, and no parent can be given, so
// such a command cannot be built as the child of another one through this constructor.
KvCommand::KvCommand(KvMeasureManager* manager, KvShape* shape) : manager(manager), shape(shape) {}

/// Ends a drawing under way before the history moves: the redo that the push itself runs is part
/// of the edit, every later undo or redo is a step through the history, after which the shape
/// that was being drawn must not take further points without a record.
void KvCommand::settle(bool isRedo)
{
    // QUndoStack::push() calls redo() at once, so the first call arrives with isRedo true and
    // pushed false and leaves the drawing running. An undo passes false and ends the drawing every
    // time; a redo ends it from the second call on.
    if (!isRedo || pushed)
        manager->endDrawing();
    // Set after the test above; set before it, the redo run by push() would already count as a
    // step through the history.
    pushed = true;
}

AddShapeCommand::AddShapeCommand(KvMeasureManager* manager, KvShape* shape) : KvCommand(manager, shape) {}

void AddShapeCommand::redo()
{
    // settle() comes before the edit in each redo and undo, so a drawing under way is ended while
    // the shapes are still as the user left them.
    settle(true);
    manager->insertShape(shape, -1);
}

void AddShapeCommand::undo()
{
    settle(false);
    // The command keeps its pointer after the shape is taken out, because a later redo inserts the
    // same object again.
    manager->takeShape(shape);
}

RemoveAllShapesCommand::RemoveAllShapesCommand(KvMeasureManager* manager, const QList<KvShape*>& shapes)
    : KvCommand(manager, shapes)
{
}

// The list given at construction is not touched by the removal, so it can still serve the undo.
void RemoveAllShapesCommand::redo()
{
    settle(true);
    manager->takeAllShapes();
}

void RemoveAllShapesCommand::undo()
{
    settle(false);
    // Hands back the complete list in the order it had when the command was built.
    manager->setShapes(shapeList);
}

// The two lists run in parallel: rows[i] is the row that shapes[i] had before the removal.
RemoveShapeCommand::RemoveShapeCommand(KvMeasureManager* manager, const QList<KvShape*>& shapes,
                                       const QList<int>& rows)
    : KvCommand(manager, shapes), rows(rows)
{
}

void RemoveShapeCommand::redo()
{
    settle(true);
    manager->takeShapesAt(rows);
}

void RemoveShapeCommand::undo()
{
    settle(false);
    // Each insertion shifts the rows behind it, so ascending rows restore the old order. With a,
    // c, e left after removing rows 1 and 3, inserting b at 1 gives a, b, c, e, and d at 3 then
    // lands between c and e. The loop stops at the end of the shorter list.
    for (int i = 0; i < shapeList.size() && i < rows.size(); ++i)
        manager->insertShape(shapeList[i], rows[i]);
}

// The old offset comes from the manager's record of where the drag began, not from the shape, so
// the command must be built while that record still belongs to this drag.
SetLabelDiffCommand::SetLabelDiffCommand(KvMeasureManager* manager, KvShape* shape, const QPointF& offset)
    : KvCommand(manager, shape), oldOffset(manager->labelDragStartOffset()), newOffset(offset)
{
}

void SetLabelDiffCommand::redo()
{
    settle(true);
    manager->setShapeLabelOffset(shape, newOffset);
}

void SetLabelDiffCommand::undo()
{
    settle(false);
    manager->setShapeLabelOffset(shape, oldOffset);
}

// The old name is read here, so the command has to be created before the shape is renamed. A null
// shape gives an empty old name.
SetNameCommand::SetNameCommand(KvMeasureManager* manager, KvShape* shape, const QString& name)
    : KvCommand(manager, shape), oldName(shape ? shape->name : QString()), newName(name)
{
}

void SetNameCommand::redo()
{
    settle(true);
    manager->setShapeName(shape, newName);
}

void SetNameCommand::undo()
{
    settle(false);
    manager->setShapeName(shape, oldName);
}

// The old points come from savedPoints and not from the current points, so savedPoints must still
// hold the state before the edit when the command is built.
SetPtsCommand::SetPtsCommand(KvMeasureManager* manager, KvShape* shape, const QList<QPointF>& points)
    : KvCommand(manager, shape), oldPoints(shape ? shape->savedPoints : QList<QPointF>()), newPoints(points)
{
}

void SetPtsCommand::redo()
{
    settle(true);
    manager->setShapePoints(shape, newPoints);
}

void SetPtsCommand::undo()
{
    settle(false);
    manager->setShapePoints(shape, oldPoints);
}

// The old text is captured at construction, before the push applies the new one.
SetTextCommand::SetTextCommand(KvMeasureManager* manager, KvShape* shape, const QString& text)
    : KvCommand(manager, shape), oldText(shape ? shape->text() : QString()), newText(text)
{
}

void SetTextCommand::redo()
{
    settle(true);
    manager->setShapeText(shape, newText);
}

void SetTextCommand::undo()
{
    settle(false);
    manager->setShapeText(shape, oldText);
}

// Generates the constructor, redo and undo of a command that changes one field. Field is read from
// the shape at construction and converted to Type, with a default Type() for a null shape; Setter
// names the manager operation that both directions call.
#define KV_VALUE_COMMAND_IMPL(Name, Type, Field, Setter)                                            \
    Name::Name(KvMeasureManager* manager, KvShape* shape, const Type& value)                        \
        : KvCommand(manager, shape), oldValue(shape ? Type(shape->Field) : Type()), newValue(value) \
    {                                                                                               \
    }                                                                                               \
    void Name::redo()                                                                               \
    {                                                                                               \
        settle(true);                                                                               \
        manager->Setter(shape, newValue);                                                           \
    }                                                                                               \
    void Name::undo()                                                                               \
    {                                                                                               \
        settle(false);                                                                              \
        manager->Setter(shape, oldValue);                                                           \
    }

// Each line must match a KV_VALUE_COMMAND line in the header with the same name and type.
// SetColorCommand, for example, reads shape->color and applies it through setShapeColor().
KV_VALUE_COMMAND_IMPL(SetColorCommand, QColor, color, setShapeColor)
KV_VALUE_COMMAND_IMPL(SetLockCommand, bool, locked, setShapeLocked)
KV_VALUE_COMMAND_IMPL(SetStyleCommand, int, penStyle, setShapePenStyle)
KV_VALUE_COMMAND_IMPL(SetVisibleCommand, bool, visible, setShapeVisible)
KV_VALUE_COMMAND_IMPL(SetWidthCommand, int, penWidth, setShapePenWidth)
