// The measurement manager of one canvas: its shapes, their undo stack, the mouse interaction
// that draws and edits them, and the messages that keep the table and toolbar in step.
#pragma once

#include <QList>
#include <QObject>
#include <QPointF>
#include <QSet>
#include <functional>

#include "app/measure/kvshape.h"
#include "app/measure/measuretypes.h"

class QMouseEvent;
class QPainter;
class QUndoStack;
class KvCalibrationShape;

// Drawing modes: 1 select and edit, the others draw the shape of the type in modeShapeType.
enum MeasureMode {
    ModeSelect = 1, ModeRect, ModeEllipse, ModePolygon, ModeCurve, ModeHLine, ModeVLine, ModeArbLine,
    ModeArrow, ModePoint, ModeAngle, Mode4PtAngle, ModeParallel, ModeTwoParallels, ModeCircle,
    Mode2PtCircle, Mode3PtCircle, ModeAnnulus, ModeTwoCircles, Mode3PtTwoCircles, ModeArc, ModeText,
    ModeVertical = 25, Mode4PtVertical = 26,
};

// Shape type drawn in a mode, -1 for select mode and unknown modes.
int modeShapeType(int mode);
// Presses that finish a shape of the type.
int pressesForType(int type);

class KvMeasureManager : public QObject {
    Q_OBJECT
public:
    explicit KvMeasureManager(QObject* parent = nullptr);
    ~KvMeasureManager() override;

    // Mouse entry points; p is the picture point of the event.
    void mousePress(QMouseEvent* event, const QPointF& p);
    void mouseMove(const QPointF& p);
    void mouseRelease(QMouseEvent* event, const QPointF& p);
    bool mouseDoubleClick(QMouseEvent* event, const QPointF& p);

    void setMode(int mode);
    // Ends the drawing of a shape under way, keeping the points it has (undo and redo call it).
    void endDrawing();
    int currentMode() const { return mode; }
    int currentDrawState() const { return drawState; }
    void paint(QPainter& painter);
    void selectShape(int row, bool add);
    void selectShapeRange(int a, int b);
    void clearSelection();
    void setCurrentShape(KvShape* shape);
    KvShape* current() const { return currentShape; }
    KvCalibrationShape* calibration() const { return calibrationShape; }
    void moveSelectedShapes(int dir, int step);
    void removeSelectedShapes();
    void removeAllShapes();
    void clearShapes();
    void deleteAllShapes();
    void addScaleBar(float length, int unit);
    void setCalibrationMode(bool on);
    void flipShapesHorizontally();
    void flipShapesVertically();
    void refreshMeasurements();
    void requestProfile();
    void applyShapeInfo(const ShapeInfo& info);
    void getShapeInfos(QList<ShapeInfo>& list) const;
    void cloneShapes(QList<KvShape*>& list) const;
    QList<KvShape*> shapes() const { return shapeList; }
    int indexOfShape(KvShape* shape) const { return int(shapeList.indexOf(shape)); }
    QUndoStack* undo() const { return undoStack; }

    // Edit operations of the undo commands.
    void insertShape(KvShape* shape, int row);
    void takeShape(KvShape* shape);
    void takeShapesAt(const QList<int>& rows);
    void takeAllShapes();
    void setShapes(const QList<KvShape*>& list);
    void setShapeColor(KvShape* shape, const QColor& c);
    void setShapeLabelOffset(KvShape* shape, const QPointF& offset);
    void setShapeLocked(KvShape* shape, bool on);
    void setShapeVisible(KvShape* shape, bool on);
    void setShapeName(KvShape* shape, const QString& name);
    void setShapePenWidth(KvShape* shape, int width);
    void setShapePenStyle(KvShape* shape, int style);
    void setShapeText(KvShape* shape, const QString& text);
    void setShapePoints(KvShape* shape, const QList<QPointF>& pts);
    void setPointIfChanged(KvShape* shape, int i, const QPointF& p);
    KvShape* shapeAt(const QPointF& p);
    QPointF labelDragStartOffset() const { return savedLabelOffset; }

    double resolution = 0;
    // The size of the canvas's picture: every shape of the manager lies on it.
    void setPictureSize(const QSizeF& size);
    QSizeF pictureSize() const { return picture; }
    // Dialog hooks of the text and property dialogs; an empty hook counts as cancelled.
    std::function<bool(QString& text)> textPrompt;
    std::function<bool(ShapeInfo& info)> infoPrompt;

signals:
    void postMeasureMsg(eMMsg msg, int value1 = -1, int value2 = -1);
    void postProfileMsg(QPointF startPt = QPointF(0, 0), QPointF endPt = QPointF(0, 0));
    void calibrationLengthChanged(double length);

private:
    void adopt(KvShape* shape);
    void settleCurrentAfterRemoval();
    void clearInteraction();
    void resizeByHandle(KvShape* shape, int handle, const QPointF& p);
    void updateCursor(const QPointF& p);
    void nameShape(KvShape* shape) const;
    bool anyMovable() const;
    void freeUnreferenced();
    void post(eMMsg msg, int v1 = -1, int v2 = -1) { emit postMeasureMsg(msg, v1, v2); }

    QUndoStack* undoStack;
    QList<KvShape*> shapeList;
    KvShape* currentShape = nullptr;
    KvCalibrationShape* calibrationShape = nullptr;
    int mode = ModeSelect;
    int drawState = 0;
    int pointCount = 0;
    QPointF pressPoint;
    QPointF lastLabelPoint;
    QPointF savedLabelOffset;
    bool moving = false;
    bool draggingHandle = false;
    bool draggingLabel = false;
    bool pointsChanged = false;
    bool labelChanged = false;
    int handleIndex = -1;
    QSizeF picture;
    // Every shape handed to the manager: shapes outside the list may still be referred to by
    // commands, so they are freed only when no command can reach them any more.
    QSet<KvShape*> owned;
};
