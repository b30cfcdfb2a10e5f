// The image canvas: holds one picture, paints it zoomed and scrolled with the measurement shapes
// on top, maps mouse positions to picture pixels for the measurement manager, and saves the
// picture (FITS, or an image format with the shape layer or with the shapes burnt in).
//
// The canvas owns no scroll bars and no zoom table: its view pushes zoom and scroll position in
// through setZoom, setHorOffset and setVerOffset.
#pragma once

#include <QDateTime>
#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QWidget>

#include "app/views/kvauxrect.h"
#include "app/views/kvsavecontext.h"
#include "app/measure/measuretypes.h"

class KvCanvasMeasure;

// The grey of empty canvas areas and freshly allocated pictures.
inline constexpr int kCanvasGrey = 171;

class KvWidget : public QWidget {
    Q_OBJECT
public:
    explicit KvWidget(QWidget* parent = nullptr);
    ~KvWidget() override;

    // New 24-bit RGB picture of w x h (rows padded to 4 bytes) filled grey; offsets 0. No repaint.
    void allocFrame(int w, int h);
    // Copies one frame of the picture's layout when its size matches; else nothing.
    void putFrame(const uchar* data, int w, int h);
    // Shows a live frame of the picture's size without a copy: the picture becomes the frame
    // image itself (shared, read-only; a later change of the picture detaches it) and is painted
    // before the call returns, so that every frame taken is a frame shown. Else nothing.
    void showFrame(const QImage& frame);
    // Paints that drew a picture not drawn before (each frame shown once, whatever the repaints).
    quint64 picturesPainted() const { return paintedPictures; }
    // The picture becomes a deep copy of image (any format).
    void setImage(const QImage& image);
    void setZoom(double z);
    void setHorOffset(int ox);
    void setVerOffset(int oy);
    double zoom() const { return zoomFactor; }
    KvCanvasMeasure* measureManager() const { return manager; }
    QPointF viewCenter() const;
    QPoint scrollOffset() const { return offset; }
    void setWatermark(const QString& text);
    QString watermark() const { return watermarkText; }
    QSize imageSize() const { return pictureSize; }
    const QImage& image() const { return picture; }
    QPoint centre() const { return centrePoint; }

    // Notes that the picture holds the pixels of the file at path as they are on disk; any new
    // picture, frame or burn forgets it.
    void setSourceFile(const QString& path);

    // Saves the picture. FITS suffix (any case): the FITS writer, 3 channels of 8 bits, rows
    // packed; false when the write failed. Other suffixes: the watermark is drawn into the
    // picture, then the image writer (JPEG at quality 100) with the shape layer (withLayer) or
    // with the shapes burnt in. keepMetadata: the file's own metadata is carried over when it is
    // written back over itself. With the layer, a JPEG or PNG picture saved back unchanged into
    // its own unchanged file is not written again: only the layer goes into its metadata, so the
    // image data stays exactly as it was.
    bool save(const QString& path, bool withLayer, bool keepMetadata = false);
    // The save values of the view the canvas belongs to (the layer's resolution); null: none.
    void setSaveContext(std::shared_ptr<const KvSaveContext> context) { saveContext = std::move(context); }

    // Canvas point (whole pixels) to picture point, clamped to the picture.
    QPointF widgetToImage(const QPointF& point) const;

signals:
    void postCustomMsg(eMMsg msg, int value);
    void postProMsg(int* data, int row, bool gray = false);

public slots:
    void onRecvMeasureMsg(eMMsg msg, int v1, int v2);
    void onRecvProfileMsg(QPointF startPt, QPointF endPt);

protected:
    // A new picture size: offsets back to 0, and the measurement's shapes told the size.
    void resetGeometry(int w, int h);
    // The picture's size or the zoom changed.
    virtual void geometryChanged() {}

    double zoomFactor = 1.0;
    KvCanvasMeasure* manager = nullptr;
    QImage picture;
    QSize pictureSize{-1, -1};
    QPoint offset{0, 0};
    QPoint centrePoint{0, 0};
    QString watermarkText;
    bool auxEnabled = false;
    // The picture is a frame shared with its camera (showFrame): never written into.
    bool pictureShared = false;
    // Each new picture gets the next serial; a paint of a serial not painted before counts.
    quint64 pictureSerial = 0;
    quint64 paintedSerial = 0;
    quint64 paintedPictures = 0;

private:
    // The file whose pixels the picture holds unchanged (see setSourceFile), with its time stamp
    // and size then; empty when the picture is not a file's.
    bool holdsSourceFile(const QString& path) const;
    QString sourceFile;
    QDateTime sourceStamp;
    qint64 sourceSize = -1;
    std::shared_ptr<const KvSaveContext> saveContext;
};

class KvPresentWidget : public KvWidget {
    Q_OBJECT
public:
    explicit KvPresentWidget(bool live, QWidget* parent = nullptr);
    void setAuxRectHidden(int type, bool hidden);
    void setAuxRect(int type, const QRect& rect);
    QRgb pixelAt(int x, int y) const;
    KvAuxRect* auxRect(int type) const;
    bool isLive() const { return auxEnabled; }

signals:
    void auxRectChanged(QRect newRect, eAuxRectType type);
    void auxRectChangedFini(QRect newRect, eAuxRectType type);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

protected:
    void geometryChanged() override;

private:
    KvAuxRect* hitAuxRect(const QPointF& p) const;

    bool auxDragging = false;
    KvAuxRect* wbRect = nullptr;
    KvAuxRect* aeRect = nullptr;
    KvAuxRect* activeAuxRect = nullptr;
};
