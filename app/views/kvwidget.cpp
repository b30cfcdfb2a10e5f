/*
 * The canvas that holds a picture, maps widget points to picture pixels, paints and saves. The
 * base class owns the picture, zoom, offset and centre, and geometryChanged passes size and zoom
 * on to subclass parts. Entry points that replace the picture forget the source file, so a later
 * save knows whether the pixels are still those on disk. The subclass paints picture, rectangles,
 * shapes and watermark in that order, and routes mouse events either to a rectangle or to the
 * measurement manager. Frames fit only after the geometry has been set to their size.
 */
#include "app/views/kvwidget.h"

#include <QAction>
#include <QBitmap>
#include <QCursor>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QUndoStack>
#include <cmath>
#include <cstring>

#include "app/measure/kvcanvasmeasure.h"
#include "app/common/imagefiletypes.h"
#include "app/common/translation.h"
#include "imagepro/files/imagemeta.h"
#include "imagepro/files/kvfitswriter.h"

namespace {

// Halves away from zero.
double nearest(double v) { return std::round(v); }

}  // namespace

KvWidget::KvWidget(QWidget* parent) : QWidget(parent)
{
    // Moves must arrive without a pressed button, because hovering picks rectangles and cursors.
    setMouseTracking(true);
    setAutoFillBackground(false);
    manager = createCanvasMeasure(this);
    connect(manager, &KvCanvasMeasure::postMeasureMsg, this, &KvWidget::onRecvMeasureMsg);
    connect(manager, &KvCanvasMeasure::postProfileMsg, this, &KvWidget::onRecvProfileMsg);
    QAction* undo = manager->undoStack()->createUndoAction(this, QString());
    QAction* redo = manager->undoStack()->createRedoAction(this, QString());
    undo->setShortcut(QKeySequence(QStringLiteral("Ctrl+Z")));
    // The platform's redo keys, and Ctrl+Y that users of other systems reach for.
    QList<QKeySequence> redoKeys = QKeySequence::keyBindings(QKeySequence::Redo);
    // A key the platform already lists is not added twice: a list holding only Ctrl+Shift+Z gains
    // just Ctrl+Y.
    for (const QKeySequence& key : {QKeySequence(QStringLiteral("Ctrl+Shift+Z")), QKeySequence(QStringLiteral("Ctrl+Y"))})
        if (!redoKeys.contains(key))
            redoKeys << key;
    redo->setShortcuts(redoKeys);
    // The shortcuts work only once the actions belong to the widget.
    addAction(undo);
    addAction(redo);
}

KvWidget::~KvWidget()
{
    // Deleted here, while the members its signals and painting may reach still exist.
    delete manager;
    manager = nullptr;
}

// Recentres on the picture and drops any scroll offset; zoom is kept. The centre is a whole pixel:
// 640x480 gives (319, 239). geometryChanged comes last because it reads the values set above.
void KvWidget::resetGeometry(int w, int h)
{
    pictureSize = QSize(w, h);
    centrePoint = QPoint((w - 1) / 2, (h - 1) / 2);
    offset = QPoint(0, 0);
    manager->setPictureSize(QSizeF(w, h));
    geometryChanged();
}

// Sets the size that putFrame and showFrame then insist on, and shows plain grey until the first
// frame. A size of zero or less leaves no picture, so later frames are dropped.
void KvWidget::allocFrame(int w, int h)
{
    sourceFile.clear();
    if (w <= 0 || h <= 0) {
        picture = QImage();
        resetGeometry(w, h);
        return;
    }
    picture = QImage(w, h, QImage::Format_RGB888);
    picture.fill(QColor(kCanvasGrey, kCanvasGrey, kCanvasGrey));
    pictureShared = false;
    ++pictureSerial;
    resetGeometry(w, h);
}

// Copies the frame, so the caller may reuse its buffer afterwards. A null buffer or another size
// is ignored. The buffer must hold full padded rows: at 641 pixels a row is 1923 bytes, padded to
// 1924.
void KvWidget::putFrame(const uchar* data, int w, int h)
{
    if (!data || picture.isNull() || w != pictureSize.width() || h != pictureSize.height())
        return;
    sourceFile.clear();
    // A picture given by setImage may have another layout: frames always come as 24-bit RGB. A
    // shared frame is the camera's memory: the copy goes into a picture of the canvas's own.
    if (picture.format() != QImage::Format_RGB888 || pictureShared)
        picture = QImage(w, h, QImage::Format_RGB888);
    pictureShared = false;
    // The frame has the picture's layout: 3 bytes a pixel, rows padded to 4 bytes.
    std::memcpy(picture.bits(), data, size_t(picture.bytesPerLine()) * size_t(h));
    ++pictureSerial;
    update();
}

// Keeps a reference to the frame's memory instead of copying it; pictureShared records that, so
// putFrame never writes into it.
void KvWidget::showFrame(const QImage& frame)
{
    if (frame.isNull() || frame.size() != pictureSize || frame.format() != QImage::Format_RGB888)
        return;
    sourceFile.clear();
    picture = frame;
    pictureShared = true;
    ++pictureSerial;
    // Paints at once, where update() would merge several frames into one later paint.
    repaint();
}

// Scroll offset and centre survive when the new image has the same size. A null image has size 0x0
// and empties the canvas.
void KvWidget::setImage(const QImage& image)
{
    sourceFile.clear();
    if (image.size() != pictureSize)
        resetGeometry(image.width(), image.height());
    // A deep copy, since the image may wrap memory that its owner frees or overwrites.
    picture = image.copy();
    pictureShared = false;
    ++pictureSerial;
    update();
}

// The factor must be positive: the point mapping and the watermark size divide by it. Changes
// within 1e-6 are skipped to save a repaint.
void KvWidget::setZoom(double z)
{
    if (std::fabs(zoomFactor - z) <= 1e-6)
        return;
    zoomFactor = z;
    geometryChanged();
    update();
}

void KvWidget::setHorOffset(int ox)
{
    offset.setX(ox);
    update();
}

void KvWidget::setVerOffset(int oy)
{
    offset.setY(oy);
    update();
}

// The picture pixel at the middle of the widget: a 640 wide picture scrolled by 100 gives x = 319
// + 100 = 419.
QPointF KvWidget::viewCenter() const
{
    return QPointF(offset.x() + centrePoint.x(), offset.y() + centrePoint.y());
}

void KvWidget::setWatermark(const QString& text)
{
    watermarkText = text;
    update();
}

// The inverse of the transform in paintEvent, so both must change together. With a widget 801
// wide, zoom 2, no offset and a 640 wide picture, x = 500 gives (500 - 400) / 2 + 319 = 369. The
// clamp includes the far edge, so x can be 640, one past the last pixel.
QPointF KvWidget::widgetToImage(const QPointF& point) const
{
    const int x = int(nearest(point.x()));
    const int y = int(nearest(point.y()));
    const int hx = (width() - 1) / 2;
    const int hy = (height() - 1) / 2;
    double px = (x - hx) / zoomFactor + offset.x() + centrePoint.x();
    double py = (y - hy) / zoomFactor + offset.y() + centrePoint.y();
    px = std::clamp(px, 0.0, std::max(0, pictureSize.width()) * 1.0);
    py = std::clamp(py, 0.0, std::max(0, pictureSize.height()) * 1.0);
    return QPointF(nearest(px), nearest(py));
}

// Remembers time and size with the path, so a change made to the file afterwards is noticed. Call
// it after the picture is set, because setting a picture clears it.
void KvWidget::setSourceFile(const QString& path)
{
    const QFileInfo info(path);
    sourceFile = info.exists() ? path : QString();
    sourceStamp = info.lastModified();
    sourceSize = info.size();
}

// True only if the file at path still has the pixels shown: same file, same time and size, JPEG or
// PNG. A watermark rules it out, since it has to be drawn into the pixels.
bool KvWidget::holdsSourceFile(const QString& path) const
{
    if (sourceFile.isEmpty() || !watermarkText.isEmpty())
        return false;
    const ImageFileType type = imageFileType(path);
    if (type != ImageFileType::Jpeg && type != ImageFileType::Png)
        return false;
    const QFileInfo now(path);
    return now == QFileInfo(sourceFile) && now.lastModified() == sourceStamp && now.size() == sourceSize;
}

// True once the file is complete. With a layer the shapes stay editable beside the pixels; without
// one they are burnt in and leave the canvas. Failures return before the undo history or the
// shapes are cleared.
bool KvWidget::save(const QString& path, bool withLayer, bool keepMetadata)
{
    if (picture.isNull() || path.isEmpty())
        return false;
    const double layerResolution = saveContext && saveContext->layerResolution ? saveContext->layerResolution()
                                                                               : manager->resolution();
    if (withLayer && holdsSourceFile(path)) {
        // The pixels are the file's own: rewriting them would only lose quality (JPEG) or time.
        if (!manager->writeLayerChecked(path, layerResolution))
            return false;
        // Writing the layer changed the file's time and size; without a new stamp the next save
        // would encode the pixels again.
        setSourceFile(path);
        manager->undoStack()->clear();
        return true;
    }
    // Only the picture's pixels go into a FITS file: this returns before the watermark, metadata
    // and shape steps, and the undo history stays.
    if (imageFileType(path) == ImageFileType::Fits) {
        // The writer takes packed rows of three 8-bit channels: grey and indexed pictures become
        // RGB first, and the padded rows are packed by the writer.
        const QImage rgb = picture.format() == QImage::Format_RGB888 ? picture
                                                                    : picture.convertToFormat(QImage::Format_RGB888);
        const QByteArray name = QFile::encodeName(path);
        return imagepro::KvFitsWriter::instance().replaceRows(name.constData(), rgb.width(), rgb.height(),
                                                              rgb.constBits(), size_t(rgb.bytesPerLine()), 3, 8);
    }

    // Read before the write below replaces the file, and written back afterwards.
    imagepro::MetadataSnapshot kept;
    if (keepMetadata && QFileInfo::exists(path)) {
        kept.read(QFile::encodeName(path).toStdString());
        // The file's old shape layer is not carried over: the shapes now shown replace it.
        kept.removeExif("Exif.Photo.MakerNote");
    }

    manager->drawWatermark(watermarkText, picture);
    if (withLayer) {
        if (!writeImageFile(picture, path))
            return false;
        // The metadata goes back before the layer is written, so it cannot replace the new layer.
        if (!kept.empty())
            kept.writeTo(QFile::encodeName(path).toStdString());
        // A file without its layer is a failed save: the shapes and their history stay.
        if (!manager->writeLayerChecked(path, layerResolution))
            return false;
        manager->undoStack()->clear();
        return true;
    }
    // Burn into a copy: the shapes leave the view only once the burnt picture is on disk.
    QImage burnt = picture;
    // QImage shares its data until one side is painted on, so picture stays without the shapes if
    // the write fails.
    manager->burnShapes(burnt);
    if (!writeImageFile(burnt, path))
        return false;
    if (!kept.empty())
        kept.writeTo(QFile::encodeName(path).toStdString());
    // The shapes are now pixels. The canvas takes the burnt picture and drops the shapes, which
    // would otherwise be painted twice.
    picture = std::move(burnt);
    pictureShared = false;
    sourceFile.clear();
    manager->clearShapes();
    update();
    return true;
}

// Cursor messages are used up here; the others, except MM_None, are relayed with v1 alone. For a
// cursor, v1 selects how v2 is read: 1 picks one of the canvas's own cursors, 2 takes v2 as a
// Qt::CursorShape number, so 2 is Qt::CrossCursor.
void KvWidget::onRecvMeasureMsg(eMMsg msg, int v1, int v2)
{
    switch (msg) {
    case MM_None:
        return;
    case MM_Cursor:
        if (v1 == 1) {
            if (v2 == 4)
                setCursor(QCursor(QPixmap(QStringLiteral(":/images/dragMoveCursor.png")), 12, 10));
            else if (v2 == 5)
                setCursor(QCursor(QPixmap(QStringLiteral(":/images/labelMoveCursor.png"))));
            else
                setCursor(Qt::ArrowCursor);
        } else if (v1 == 2) {
            setCursor(static_cast<Qt::CursorShape>(v2));
        }
        return;
    case MM_Update:
    case MM_SelectOne:
        update();
        emit postCustomMsg(msg, v1);
        return;
    default:
        emit postCustomMsg(msg, v1);
        return;
    }
}

void KvWidget::onRecvProfileMsg(QPointF, QPointF) {}

// The rectangles exist only on a live canvas, which is why other code checks auxEnabled or the
// pointers first.
KvPresentWidget::KvPresentWidget(bool live, QWidget* parent) : KvWidget(parent)
{
    auxEnabled = live;
    if (live) {
        wbRect = new KvAuxRect(AuxRectWB, Qt::red, lookupText("ids_whitebalance"), this);
        aeRect = new KvAuxRect(AuxRectAE, Qt::green, lookupText("ids_autoe"), this);
        for (KvAuxRect* r : {wbRect, aeRect}) {
            connect(r, &KvAuxRect::sizeChanged, this, &KvPresentWidget::auxRectChanged);
            connect(r, &KvAuxRect::sizeChangedFini, this, &KvPresentWidget::auxRectChangedFini);
        }
        // The rectangles were made after the base was set up, so they are given the current size
        // and zoom here.
        geometryChanged();
    }
}

void KvPresentWidget::geometryChanged()
{
    for (KvAuxRect* r : {wbRect, aeRect})
        if (r) {
            r->pictureSize = pictureSize;
            r->zoom = zoomFactor;
        }
}

KvAuxRect* KvPresentWidget::auxRect(int type) const
{
    if (type == AuxRectWB)
        return wbRect;
    if (type == AuxRectAE)
        return aeRect;
    return nullptr;
}

void KvPresentWidget::setAuxRectHidden(int type, bool hidden)
{
    if (!auxEnabled)
        return;
    if (KvAuxRect* r = auxRect(type))
        r->hidden = hidden;
    update();
}

void KvPresentWidget::setAuxRect(int type, const QRect& rect)
{
    if (!auxEnabled)
        return;
    if (KvAuxRect* r = auxRect(type))
        r->rect = rect;
    update();
}

// Points outside the picture read as black, among them the far edge that widgetToImage can return.
QRgb KvPresentWidget::pixelAt(int x, int y) const
{
    if (picture.isNull() || !picture.valid(x, y))
        return qRgb(0, 0, 0);
    return picture.pixel(x, y);
}

// Takes picture coordinates. Where the two rectangles overlap, the white-balance one wins.
KvAuxRect* KvPresentWidget::hitAuxRect(const QPointF& p) const
{
    for (KvAuxRect* r : {wbRect, aeRect})
        if (r && r->hitTest(p))
            return r;
    return nullptr;
}

// While drawState is 1 the manager gets every press. Otherwise a rectangle under the pointer keeps
// presses from it, and a left press starts a drag.
void KvPresentWidget::mousePressEvent(QMouseEvent* event)
{
    const QPointF p = widgetToImage(event->localPos());
    if (manager->drawState() == 1) {
        manager->mousePress(event, p);
    } else {
        if (auxEnabled && event->button() == Qt::LeftButton) {
            // Normally set by the hover in mouseMoveEvent. If not, this press only picks the
            // rectangle and starts no drag.
            if (activeAuxRect) {
                activeAuxRect->beginDrag(p);
                auxDragging = true;
                update();
                manager->setMode(1);
                manager->setCurrentShape(nullptr);
            } else {
                activeAuxRect = hitAuxRect(p);
            }
        }
        if (!activeAuxRect)
            manager->mousePress(event, p);
    }
    QWidget::mousePressEvent(event);
}

void KvPresentWidget::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF p = widgetToImage(event->localPos());
    if (manager->drawState() == 1) {
        manager->mouseMove(p);
        return;
    }
    // The rectangle is not looked up again during a drag, so a fast pointer that leaves it does
    // not lose it.
    if (auxDragging) {
        if (activeAuxRect) {
            activeAuxRect->dragTo(p);
            update();
        } else {
            activeAuxRect = hitAuxRect(p);
        }
    } else if (auxEnabled) {
        activeAuxRect = hitAuxRect(p);
        setCursor(activeAuxRect ? Qt::SizeAllCursor : Qt::ArrowCursor);
    }
    // Comes after the arrow cursor is set, so that a cursor message from the manager can still
    // replace it.
    if (!activeAuxRect)
        manager->mouseMove(p);
}

void KvPresentWidget::mouseReleaseEvent(QMouseEvent* event)
{
    const QPointF p = widgetToImage(event->localPos());
    // Kept because the flag is cleared before endDrag runs; endDrag is thus called only for a drag
    // that really began.
    const bool wasDragging = auxDragging;
    auxDragging = false;
    if (auxEnabled && activeAuxRect && wasDragging)
        activeAuxRect->endDrag();
    manager->mouseRelease(event, p);
    update();
}

void KvPresentWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    manager->mouseDoubleClick(event, widgetToImage(event->localPos()));
}

// Works in coordinates whose origin is the picture's centre pixel, placed at the widget's middle
// and shifted by the offset.
void KvPresentWidget::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Smooth only when shrinking; from zoom 1 upwards pixels keep sharp edges.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, zoomFactor < 1.0);
    const QColor grey(kCanvasGrey, kCanvasGrey, kCanvasGrey);
    painter.fillRect(event->rect(), grey);
    if (picture.isNull())
        return;
    // Counts pictures that reached the screen, not repaints: repainting one picture adds nothing,
    // and three frames arriving between two paints count once.
    if (paintedSerial != pictureSerial) {
        paintedSerial = pictureSerial;
        ++paintedPictures;
    }
    const int hx = (width() - 1) / 2;
    const int hy = (height() - 1) / 2;
    const int cx = centrePoint.x(), cy = centrePoint.y();
    const int w = pictureSize.width(), h = pictureSize.height();
    painter.save();
    painter.translate(hx, hy);
    painter.scale(zoomFactor, zoomFactor);
    // The offset is applied after scaling, so it is in picture pixels at any zoom.
    painter.translate(-offset.x(), -offset.y());

    // Only the part of the picture inside the repainted area is drawn.
    const QRectF shown = painter.transform().inverted().mapRect(QRectF(event->rect())).translated(cx, cy);
    // Rounds outwards so that partly visible edge pixels are drawn: 10.3 to 20.6 becomes 10 to 21.
    const QRect src = shown.toAlignedRect().intersected(QRect(0, 0, w, h));
    if (!src.isEmpty())
        painter.drawImage(QRectF(src.translated(-cx, -cy)), picture, src);

    // Drawn before the clip below, so a rectangle's parts may reach past the picture's edge.
    if (auxEnabled) {
        wbRect->paint(&painter, QPointF(-cx, -cy));
        aeRect->paint(&painter, QPointF(-cx, -cy));
    }
    painter.setClipRect(QRectF(-cx, -cy, w, h), Qt::ReplaceClip);
    // The shapes paint in picture coordinates.
    painter.save();
    painter.translate(-cx, -cy);
    manager->paint(&painter);
    painter.restore();
    if (!watermarkText.isEmpty()) {
        painter.setPen(QColor(0, 255, 0));
        QFont font = painter.font();
        font.setWeight(75);
        // Undoes the painter's scale to keep 10 points on screen: at zoom 2 the font is 5 points.
        // The floor of 0.5 keeps the size valid at high zoom.
        font.setPointSizeF(std::max(0.5, 10.0 / zoomFactor));
        painter.setFont(font);
        const int m = int(20 / zoomFactor);
        // The box runs from the picture's centre to near its lower right corner. At zoom 1 in a
        // 640 wide picture it ends at 319 - 20 = 299, leaving a margin of about 20 screen pixels.
        painter.drawText(QRect(0, 0, cx - m, cy - m), Qt::AlignRight | Qt::AlignBottom, watermarkText);
    }
    painter.restore();
}
