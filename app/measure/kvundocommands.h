// Undo commands of the measurement shapes. Each one keeps a target, an old and a new value and
// calls one edit operation of the manager; none of them owns or deletes a shape.
#pragma once

#include <QColor>
#include <QList>
#include <QPointF>
#include <QString>
#include <QUndoCommand>

#include "app/measure/kvmeasuremanager.h"

// Base of the shape commands. It stores raw pointers that must stay valid as long as the command
// is on the undo stack, also while a shape is removed from the manager, since undo and redo pass
// the same objects back.
class KvCommand : public QUndoCommand {
public:
    KvCommand(KvMeasureManager* manager, const QList<KvShape*>& shapes, QUndoCommand* parent = nullptr);
    KvCommand(KvMeasureManager* manager, KvShape* shape);
    // Null for commands built from a list of shapes.
    KvShape* target() const { return shape; }
    // Empty for commands built from a single shape.
    const QList<KvShape*>& targets() const { return shapeList; }

protected:
    // Subclasses call this first in redo() with true and in undo() with false, before they touch
    // the manager.
    void settle(bool isRedo);

    KvMeasureManager* manager;
    // A constructor fills either shape or shapeList, never both.
    KvShape* shape = nullptr;
    QList<KvShape*> shapeList;
    // False until the first redo has run; from then on a redo counts as a step through the
    // history.
    bool pushed = false;
};

// Undo takes the shape out again without deleting it, so redo can insert the same object.
class AddShapeCommand : public KvCommand {
public:
    AddShapeCommand(KvMeasureManager* manager, KvShape* shape);
    void undo() override;
    void redo() override;
};

// Needs the full list in its current order, because undo sets exactly this list again.
class RemoveAllShapesCommand : public KvCommand {
public:
    RemoveAllShapesCommand(KvMeasureManager* manager, const QList<KvShape*>& shapes);
    void undo() override;
    void redo() override;
};

// Removes by row and restores by shape and row, so both lists must describe the same state of the
// manager.
class RemoveShapeCommand : public KvCommand {
public:
    RemoveShapeCommand(KvMeasureManager* manager, const QList<KvShape*>& shapes, const QList<int>& rows);
    void undo() override;
    void redo() override;
private:
    // Parallel to shapeList, and in ascending order if undo is to restore the original order.
    QList<int> rows;
};

// Single-value commands: the old value is taken from the shape, the new one is given.
#define KV_VALUE_COMMAND(Name, Type)                                              \
    class Name : public KvCommand {                                               \
    public:                                                                       \
        Name(KvMeasureManager* manager, KvShape* shape, const Type& value);       \
        void undo() override;                                                     \
        void redo() override;                                                     \
        Type oldValue;                                                            \
        Type newValue;                                                            \
    };

// The values are public members of the generated classes, and the implementation macro in the
// source file has to be given the same types.
KV_VALUE_COMMAND(SetColorCommand, QColor)
KV_VALUE_COMMAND(SetLockCommand, bool)
KV_VALUE_COMMAND(SetStyleCommand, int)
KV_VALUE_COMMAND(SetVisibleCommand, bool)
KV_VALUE_COMMAND(SetWidthCommand, int)
#undef KV_VALUE_COMMAND

class SetLabelDiffCommand : public KvCommand {
public:
    // Only the new offset is passed; the old one is asked from the manager at construction.
    SetLabelDiffCommand(KvMeasureManager* manager, KvShape* shape, const QPointF& offset);
    void undo() override;
    void redo() override;
    QPointF oldOffset, newOffset;
};

class SetNameCommand : public KvCommand {
public:
    SetNameCommand(KvMeasureManager* manager, KvShape* shape, const QString& name);
    void undo() override;
    void redo() override;
    QString oldName, newName;
};

class SetPtsCommand : public KvCommand {
public:
    // Only the new points are passed; the old ones are the shape's savedPoints.
    SetPtsCommand(KvMeasureManager* manager, KvShape* shape, const QList<QPointF>& points);
    void undo() override;
    void redo() override;
    QList<QPointF> oldPoints, newPoints;
};

class SetTextCommand : public KvCommand {
public:
    SetTextCommand(KvMeasureManager* manager, KvShape* shape, const QString& text);
    void undo() override;
    void redo() override;
    QString oldText, newText;
};

