// The two rectangles of the live canvas that tell the camera where to measure white balance and
// exposure. Picture coordinates; the canvas paints them and routes the mouse to them.
#pragma once

#include <QColor>
#include <QObject>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QString>

class QPainter;

enum eAuxRectType { AuxRectNone = 0, AuxRectWB = 1, AuxRectAE = 2 };

class KvAuxRect : public QObject {
    Q_OBJECT
public:
    // parent: the canvas, whose picture colours the handles.
    KvAuxRect(eAuxRectType type, const QColor& pen, const QString& title, QObject* parent = nullptr);

    // Handle codes of a point: 0 inside (move), 1 top-left, 2 top, 3 top-right, 4 left, 5 right,
    // 6 bottom-left, 7 bottom, 8 bottom-right; -1 none (always -1 while hidden). The handle
    // zones reach 4 pixels outside the frame.
    int handleAt(const QPointF& p) const;
    // Stores the handle under p for the next drag; true when the rectangle is hit.
    bool hitTest(const QPointF& p);
    void beginDrag(const QPointF& p);
    // Moves or resizes by the stored handle; a step that would leave the rectangle smaller than
    // 26 x 26 pixels or within 5 pixels of the picture's edges (more at the top, for the title,
    // whose height depends on the zoom) is ignored.
    void dragTo(const QPointF& p);
    void endDrag();
    // Paints the frame, the title and the eight handles, shifted by offset (picture centre at
    // the origin).
    void paint(QPainter* painter, const QPointF& offset) const;

    eAuxRectType type;
    QColor pen;
    QString title;
    QRect rect;
    bool hidden = true;
    int hitHandle = -1;
    // The live picture's size and the canvas's zoom, kept up to date by the canvas.
    QSize pictureSize;
    double zoom = 1.0;

signals:
    void sizeChanged(QRect rect, eAuxRectType type);
    void sizeChangedFini(QRect rect, eAuxRectType type);

private:
    QPointF lastPoint;
};
