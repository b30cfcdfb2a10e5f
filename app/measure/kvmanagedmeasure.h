// The canvas's measurement through the measurement manager and the shape layer: forwards every
// operation of KvCanvasMeasure to one owned KvMeasureManager and relays its two signals.
#pragma once

#include "app/measure/kvcanvasmeasure.h"

class KvMeasureManager;

// Adds no measurement state of its own: shapes, mode, resolution and undo stack are those of the
// manager, so a change made through manager() shows in these methods at once.
class KvManagedMeasure : public KvCanvasMeasure {
    Q_OBJECT
public:
    explicit KvManagedMeasure(QObject* parent = nullptr);
    ~KvManagedMeasure() override;

    // The manager stays owned by this object and is deleted with it, so the pointer must not be
    // deleted or kept longer.
    KvMeasureManager* manager() const { return mgr; }

    QUndoStack* undoStack() const override;
    int drawState() const override;
    void setMode(int mode) override;
    int mode() const override;
    void setCurrentShape(KvShape* shape) override;
    void mousePress(QMouseEvent* event, const QPointF& p) override;
    void mouseMove(const QPointF& p) override;
    void mouseRelease(QMouseEvent* event, const QPointF& p) override;
    bool mouseDoubleClick(QMouseEvent* event, const QPointF& p) override;
    void paint(QPainter* painter) override;
    QList<KvShape*> shapes() const override;
    int shapeCount() const override;
    void setShapes(const QList<KvShape*>& shapes) override;
    void clearShapes() override;
    double resolution() const override;
    void setResolution(double resolution) override;
    QSizeF pictureSize() const override;
    void setPictureSize(const QSizeF& size) override;
    void refreshMeasurements() override;
    void drawWatermark(const QString& text, QImage& image) override;
    void burnShapes(QImage& image) override;
    void writeLayer(const QString& path, double resolution) override;
    // Replaces the base default, which reports success for every call, by the result of the shape
    // layer.
    bool writeLayerChecked(const QString& path, double resolution) override;
    // Sets damage only for a damaged layer, so pass an empty string to tell the cases apart.
    QList<KvShape*> readLayer(const QString& path, double& resolution, QString* damage = nullptr) override;

private:
    // Made in the constructor and valid until the destructor, so the methods use it without a null
    // check.
    KvMeasureManager* mgr;
};

// The factory that gives every canvas a KvManagedMeasure.
KvCanvasMeasure* createManagedMeasure(QObject* parent);
