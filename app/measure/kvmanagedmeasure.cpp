/*
 * Joins the canvas's measurement interface to a measurement manager and the shared shape layer.
 * Mouse, mode, undo and shape calls go to the manager, whose messages are emitted again as this
 * object's own. Image and file operations hand the manager's current shapes to the KvShapeLayer
 * instance. The manager holds the picture's resolution, but the write calls store the one passed
 * to them.
 */
#include "app/measure/kvmanagedmeasure.h"

#include <QPainter>

#include "app/measure/kvmeasuremanager.h"
#include "app/measure/shapelayer.h"

KvManagedMeasure::KvManagedMeasure(QObject* parent) : KvCanvasMeasure(parent), mgr(new KvMeasureManager(this))
{
    connect(mgr, &KvMeasureManager::postMeasureMsg, this, &KvCanvasMeasure::postMeasureMsg);
    connect(mgr, &KvMeasureManager::postProfileMsg, this, &KvCanvasMeasure::postProfileMsg);
}

KvManagedMeasure::~KvManagedMeasure()
{
    // The manager's messages must not reach a canvas that is being destroyed.
    disconnect(mgr, nullptr, this, nullptr);
    // The manager is a child of this object, yet deleting it here ends it before the base class
    // destructors run. A deleted child leaves its parent's list, so it is not deleted a second
    // time.
    delete mgr;
    mgr = nullptr;
}

QUndoStack* KvManagedMeasure::undoStack() const { return mgr->undo(); }
int KvManagedMeasure::drawState() const { return mgr->currentDrawState(); }
void KvManagedMeasure::setMode(int mode) { mgr->setMode(mode); }
int KvManagedMeasure::mode() const { return mgr->currentMode(); }
void KvManagedMeasure::setCurrentShape(KvShape* shape) { mgr->setCurrentShape(shape); }
void KvManagedMeasure::mousePress(QMouseEvent* event, const QPointF& p) { mgr->mousePress(event, p); }
void KvManagedMeasure::mouseMove(const QPointF& p) { mgr->mouseMove(p); }
void KvManagedMeasure::mouseRelease(QMouseEvent* event, const QPointF& p) { mgr->mouseRelease(event, p); }
bool KvManagedMeasure::mouseDoubleClick(QMouseEvent* event, const QPointF& p) { return mgr->mouseDoubleClick(event, p); }

void KvManagedMeasure::paint(QPainter* painter)
{
    // The manager takes a reference, so a null painter has to be stopped here.
    if (painter)
        mgr->paint(*painter);
}

QList<KvShape*> KvManagedMeasure::shapes() const { return mgr->shapes(); }
int KvManagedMeasure::shapeCount() const { return int(mgr->shapes().size()); }
void KvManagedMeasure::setShapes(const QList<KvShape*>& shapes) { mgr->setShapes(shapes); }
void KvManagedMeasure::clearShapes() { mgr->clearShapes(); }
double KvManagedMeasure::resolution() const { return mgr->resolution; }
void KvManagedMeasure::setResolution(double resolution) { mgr->resolution = resolution; }
QSizeF KvManagedMeasure::pictureSize() const { return mgr->pictureSize(); }
void KvManagedMeasure::setPictureSize(const QSizeF& size) { mgr->setPictureSize(size); }
void KvManagedMeasure::refreshMeasurements() { mgr->refreshMeasurements(); }

void KvManagedMeasure::drawWatermark(const QString& text, QImage& image)
{
    KvShapeLayer::instance().drawWatermark(text, image);
}

void KvManagedMeasure::burnShapes(QImage& image) { KvShapeLayer::instance().burnShapes(mgr->shapes(), image); }

void KvManagedMeasure::writeLayer(const QString& path, double resolution)
{
    // Drops the result; a failure still reaches the log through the warning in writeLayerChecked.
    writeLayerChecked(path, resolution);
}

bool KvManagedMeasure::writeLayerChecked(const QString& path, double resolution)
{
    QString error;
    if (KvShapeLayer::instance().write(path, resolution, mgr->shapes(), &error))
        return true;
    // The text is passed as an argument of "%s" because a percent sign in it, for instance from a
    // path, would otherwise be read as a format.
    qWarning("%s", qPrintable(error));
    return false;
}

QList<KvShape*> KvManagedMeasure::readLayer(const QString& path, double& resolution, QString* damage)
{
    QString error;
    bool damaged = false;
    QList<KvShape*> shapes = KvShapeLayer::instance().read(path, resolution, &error, &damaged);
    // An error that is not reported as damage leaves the caller's string untouched. The shapes
    // that were read are returned in either case.
    if (damaged && damage)
        *damage = error;
    return shapes;
}

KvCanvasMeasure* createManagedMeasure(QObject* parent) { return new KvManagedMeasure(parent); }
