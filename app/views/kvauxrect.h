// The two rectangles of the live canvas that tell the camera where to measure white balance and
// exposure. Picture coordinates; the canvas paints them and routes the mouse to them.
#pragma once

#include <QColor>
#include <QObject>
#include <QPointF>
#include <QRect>
#include <QString>

class QPainter;

enum eAuxRectType { AuxRectNone = 0, AuxRectWB = 1, AuxRectAE = 2 };

class KvAuxRect : public QObject {
    Q_OBJECT
public:
    KvAuxRect(eAuxRectType type, const QColor& pen, const QString& title, QObject* parent = nullptr);

    // Handle under p: 0 none, 9 inside (move). Hidden rectangles are never hit.
    int hitTest(const QPointF& p) const;
    void beginDrag(const QPointF& p);
    void dragTo(const QPointF& p);
    void endDrag();
    // Paints the outline and the title, shifted by offset (picture centre at the origin).
    void paint(QPainter* painter, const QPointF& offset) const;

    eAuxRectType type;
    QColor pen;
    QString title;
    QRect rect;
    bool hidden = true;

signals:
    void sizeChanged(QRect rect, eAuxRectType type);
    void sizeChangedFini(QRect rect, eAuxRectType type);

private:
    QPointF dragStart;
    QRect dragRect;
};
