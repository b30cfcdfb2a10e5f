/*
 * Supplies the default watermark drawing, the manager that holds no shapes, and the choice of the
 * object that measures for a canvas. createCanvasMeasure reads the factory pointer at each call,
 * so a factory installed later leaves objects already made as they are.
 */
#include "app/measure/kvcanvasmeasure.h"

#include "app/measure/kvmanagedmeasure.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QUndoStack>

void KvCanvasMeasure::drawWatermark(const QString& text, QImage& image)
{
    if (text.isEmpty() || image.isNull())
        return;
    QPainter painter(&image);
    if (!painter.isActive())
        return;
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setPen(QColor(Qt::darkGreen));
    QFont font = painter.font();
    font.setWeight(75);
    // A size in pixels keeps the letters equally high in the image whatever dots per metre it
    // states; a point size would scale with that setting.
    font.setPixelSize(20);
    painter.setFont(font);
    painter.drawText(QRect(0, 0, image.width() - 20, image.height() - 20), Qt::AlignRight | Qt::AlignBottom, text);
}

KvEmptyMeasure::KvEmptyMeasure(QObject* parent) : KvCanvasMeasure(parent), stack(new QUndoStack(this)) {}

void KvEmptyMeasure::setMode(int mode)
{
    drawMode = mode;
    if (mode == 1)
        emit postMeasureMsg(MM_ModeReset);
}

void KvEmptyMeasure::clearShapes() { stack->clear(); }

namespace {
CanvasMeasureFactory g_factory = nullptr;
}

KvCanvasMeasure* createCanvasMeasure(QObject* parent)
{
    return g_factory ? g_factory(parent) : createManagedMeasure(parent);
}

void setCanvasMeasureFactory(CanvasMeasureFactory factory) { g_factory = factory; }
