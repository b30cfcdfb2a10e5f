// What a canvas needs of the measurement of its picture: the manager's operations that the
// canvases and views call (mouse entry points, paint, mode, undo stack, shape list, resolution)
// and the shape-layer operations of saving and opening (watermark, burning, layer write/read).
//
// Each canvas owns one object of this interface, made by createCanvasMeasure: by default a
// KvManagedMeasure (the measurement manager and the shape layer behind it). KvEmptyMeasure is a
// manager that holds no shapes; a factory installed with setCanvasMeasureFactory replaces the
// default (tests, tools that show pictures without measurement).
#pragma once

#include <QList>
#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include "app/measure/measuretypes.h"

class QImage;
class QMouseEvent;
class QPainter;
class QUndoStack;
class KvShape;

class KvCanvasMeasure : public QObject {
    Q_OBJECT
public:
    explicit KvCanvasMeasure(QObject* parent = nullptr) : QObject(parent) {}
    ~KvCanvasMeasure() override = default;

    // The undo stack of every shape edit; never null.
    virtual QUndoStack* undoStack() const = 0;
    // 0 idle, 1 a shape is being drawn point by point.
    virtual int drawState() const = 0;
    // Drawing mode (1 select and edit); mode 1 posts MM_ModeReset.
    virtual void setMode(int mode) = 0;
    virtual int mode() const = 0;
    // Makes the shape current (none: no current shape).
    virtual void setCurrentShape(KvShape* shape) = 0;

    // Mouse entry points with the picture point of the event.
    virtual void mousePress(QMouseEvent* event, const QPointF& p) = 0;
    virtual void mouseMove(const QPointF& p) = 0;
    virtual void mouseRelease(QMouseEvent* event, const QPointF& p) = 0;
    virtual bool mouseDoubleClick(QMouseEvent* event, const QPointF& p) = 0;

    // Paints the calibration shape, then the shapes in list order, in picture coordinates.
    virtual void paint(QPainter* painter) = 0;

    virtual QList<KvShape*> shapes() const = 0;
    virtual int shapeCount() const = 0;
    // Takes over the given shapes (ignored when empty).
    virtual void setShapes(const QList<KvShape*>& shapes) = 0;
    // Removes every shape as one undoable step, then empties the undo stack.
    virtual void clearShapes() = 0;

    // Pixels per metre of the picture; 0 or less: uncalibrated.
    virtual double resolution() const = 0;
    virtual void setResolution(double resolution) = 0;
    // The size of the canvas's picture, which its shapes lie on (the canvas sets it with every
    // new picture).
    virtual QSizeF pictureSize() const = 0;
    virtual void setPictureSize(const QSizeF& size) = 0;
    // Recomputes every value (posts MM_Update with 0).
    virtual void refreshMeasurements() = 0;

    // Shape layer of saved files.
    // Draws the watermark text into the image (dark green, bold, 20 pixels, ending 20 pixels
    // inside the bottom-right corner); nothing for an empty text or a null image.
    virtual void drawWatermark(const QString& text, QImage& image);
    // Paints the shapes into the image.
    virtual void burnShapes(QImage& image) = 0;
    // Writes the shapes and the resolution into the metadata of the file just written.
    virtual void writeLayer(const QString& path, double resolution) = 0;
    // The same, telling whether the file now holds the layer; the default trusts writeLayer.
    virtual bool writeLayerChecked(const QString& path, double resolution)
    {
        writeLayer(path, resolution);
        return true;
    }
    // Reads the shapes of a file's layer (owned by the caller) and its resolution (left as it is
    // when the file has no layer). A layer that is there but damaged puts the reason in damage.
    virtual QList<KvShape*> readLayer(const QString& path, double& resolution, QString* damage = nullptr) = 0;

signals:
    void postMeasureMsg(eMMsg msg, int value1 = -1, int value2 = -1);
    void postProfileMsg(QPointF startPt = QPointF(), QPointF endPt = QPointF());
};

// A manager without shapes: an undo stack that stays empty, the drawing mode kept, and nothing
// written into or read from files.
class KvEmptyMeasure : public KvCanvasMeasure {
    Q_OBJECT
public:
    explicit KvEmptyMeasure(QObject* parent = nullptr);
    QUndoStack* undoStack() const override { return stack; }
    int drawState() const override { return 0; }
    void setMode(int mode) override;
    int mode() const override { return drawMode; }
    void setCurrentShape(KvShape*) override {}
    void mousePress(QMouseEvent*, const QPointF&) override {}
    void mouseMove(const QPointF&) override {}
    void mouseRelease(QMouseEvent*, const QPointF&) override {}
    bool mouseDoubleClick(QMouseEvent*, const QPointF&) override { return false; }
    void paint(QPainter*) override {}
    QList<KvShape*> shapes() const override { return {}; }
    int shapeCount() const override { return 0; }
    void setShapes(const QList<KvShape*>&) override {}
    void clearShapes() override;
    double resolution() const override { return res; }
    void setResolution(double r) override { res = r; }
    QSizeF pictureSize() const override { return picture; }
    void setPictureSize(const QSizeF& size) override { picture = size; }
    void refreshMeasurements() override { emit postMeasureMsg(MM_Update, 0); }
    void burnShapes(QImage&) override {}
    void writeLayer(const QString&, double) override {}
    QList<KvShape*> readLayer(const QString&, double&, QString* = nullptr) override { return {}; }

private:
    QUndoStack* stack;
    int drawMode = 1;
    double res = 0.0;
    QSizeF picture;
};

// The one place where a canvas gets its measurement manager: the installed factory, or
// KvManagedMeasure while none is installed.
using CanvasMeasureFactory = KvCanvasMeasure* (*)(QObject* parent);
KvCanvasMeasure* createCanvasMeasure(QObject* parent);
// Installs the factory of every canvas made afterwards (null: back to KvManagedMeasure).
void setCanvasMeasureFactory(CanvasMeasureFactory factory);
