// The histogram panel and its plot: curves, scale, level markers and their dragging.
#include "app/camera/kvhistpanel.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QPushButton>
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "app/common/appglobals.h"
#include "app/common/translation.h"

namespace {

// Catch distance around a marker in pixels. The comparisons are strict, so a marker at x = 100 is
// caught from 98 to 102.
constexpr int kGrab = 3;

// Keeps the divisor of setHistogram() away from zero: an empty histogram divides 0 by FLT_MIN and
// stays a flat line.
double scaleOf(double largest) { return std::fabs(largest) < double(FLT_MIN) ? double(FLT_MIN) : largest; }

}  // namespace

KvHistWidget::KvHistWidget(QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    // Without tracking, move events would arrive only with a button held, and the cursor could not
    // change near a marker.
    setMouseTracking(true);
}

// Channel 3 can use the blue set because setChannel() and dragging give the three colour sets the
// same pair. Negative codes fall to red, codes above 3 to gray.
int KvHistWidget::levelSet(int channel) { return channel <= 2 ? std::max(channel, 0) : channel == 3 ? 2 : 3; }

// The signal carries pointers to these local arrays, so they are valid only during the emission: a
// receiver must be connected directly and copy what it keeps.
void KvHistWidget::emitLevels()
{
    ushort lo[4], hi[4];
    for (int i = 0; i < 4; ++i) {
        lo[i] = levels[i][0];
        hi[i] = levels[i][1];
    }
    emit levelChanged(lo, hi);
}

void KvHistWidget::setChannel(int channel)
{
    // Only the five channel codes exist; anything else keeps the channel shown.
    if (channel < 0 || channel > 4)
        return;
    chan = uint8_t(channel);
    // Lows of 10, 20 and 5 with highs of 200, 240 and 230 become 5 and 240 for the three colours.
    // The result is emitted so that the receiver has the same range as the plot.
    if (channel == 3) {
        const ushort lo = std::min({levels[0][0], levels[1][0], levels[2][0]});
        const ushort hi = std::max({levels[0][1], levels[1][1], levels[2][1]});
        for (int i = 0; i < 3; ++i) {
            levels[i][0] = lo;
            levels[i][1] = hi;
        }
        emitLevels();
    }
    update();
}

void KvHistWidget::setHistogram(const float* values)
{
    // The four sets lie one after another, so the flat index 0 to 767 covers the colours and 768
    // to 1023 the gray set.
    std::copy(values, values + 1024, &bins[0][0]);
    double colourMax = 0.0, grayMax = 0.0;
    for (int i = 0; i < 768; ++i)
        colourMax = std::max(colourMax, double((&bins[0][0])[i]));
    for (int i = 0; i < 256; ++i)
        grayMax = std::max(grayMax, double(bins[3][i]));
    colourMax = scaleOf(colourMax);
    grayMax = scaleOf(grayMax);
    // One common divisor keeps the relative heights of the colours: with a largest count of 500, a
    // bin of 250 becomes 0.5 in whichever colour it lies.
    for (int i = 0; i < 768; ++i)
        (&bins[0][0])[i] = float(double((&bins[0][0])[i]) / colourMax);
    for (int i = 0; i < 256; ++i)
        bins[3][i] = float(double(bins[3][i]) / grayMax);
    update();
}

void KvHistWidget::setLevels(const ushort* low, const ushort* high)
{
    for (int i = 0; i < 4; ++i) {
        levels[i][0] = low[i];
        levels[i][1] = high[i];
    }
    update();
}

// Level 255 lies at x = width(). In a widget 510 wide, level 100 is at 200; mouseMoveEvent() turns
// 200 back into 100.
double KvHistWidget::markerX(int level) const { return double(width()) * level / 255.0; }

// The lowest text height F is kept for the scale, and the curves end at base above it. The markers
// are drawn last so that the curves do not cover them.
void KvHistWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int w = width(), h = height();
    const int F = fontMetrics().height();
    const int base = h - F;
    p.fillRect(rect(), Qt::white);
    p.drawLine(0, base, w, base);
    const QFontMetrics fm = fontMetrics();
    for (int v : {0, 50, 100, 150, 200}) {
        const int x = v * w / 255;
        p.drawLine(x, base, x, h - 2 * F / 3);
        // The number 0, like 255 further down, is drawn separately and aligned to its edge;
        // centred on its tick, half of it would be cut off.
        if (v == 0)
            continue;
        const QString t = QString::number(v);
        const int tw = fm.horizontalAdvance(t);
        p.drawText(QRect(x - tw / 2, base, tw, F), Qt::AlignCenter, t);
    }
    p.drawText(QRect(0, base, fm.horizontalAdvance(QStringLiteral("0")), F), Qt::AlignLeft, QStringLiteral("0"));
    p.drawLine(w, base, w, h - 2 * F / 3);
    const int w255 = fm.horizontalAdvance(QStringLiteral("255"));
    p.drawText(QRect(w - w255, base, w255, F), Qt::AlignRight, QStringLiteral("255"));

    static const QColor colours[4] = {QColor(255, 0, 0, 100), QColor(0, 255, 0, 100), QColor(0, 0, 255, 100),
                                      QColor(192, 192, 192, 100)};
    auto curve = [&](int set) {
        QPolygonF poly;
        // 256 bins plus the two corner points that close the area along the base line.
        poly.reserve(258);
        // A bin of 1 reaches y = 0 at the top, a bin of 0 stays on the base line.
        for (int i = 0; i < 256; ++i)
            poly << QPointF(double(i) * w / 255.0, double((1.0f - bins[set][i]) * float(base)));
        poly << QPointF(w, base) << QPointF(0, base);
        p.setPen(colours[set]);
        p.setBrush(colours[set]);
        p.drawPolygon(poly, Qt::OddEvenFill);
    };
    if (chan == 3) {
        for (int set = 0; set < 3; ++set)
            curve(set);
    } else if (chan <= 4) {
        curve(chan == 4 ? 3 : chan);
    }

    const int set = levelSet(chan);
    const double xL = markerX(levels[set][0]), xH = markerX(levels[set][1]);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 0, 255), 2));
    p.drawLine(QPointF(xL, 0), QPointF(xL, h - F / 2.0));
    const QString lowText = QString::number(levels[set][0]);
    p.drawText(QRectF(xL + 2, base / 2.0, fm.horizontalAdvance(lowText), F), Qt::AlignLeft, lowText);
    p.setPen(QPen(QColor(0, 255, 255), 2));
    p.drawLine(QPointF(xH, 0), QPointF(xH, h - F / 2.0));
    const QString highText = QString::number(levels[set][1]);
    const int hw = fm.horizontalAdvance(highText);
    p.drawText(QRectF(xH - 2 - hw, base / 2.0, hw, F), Qt::AlignRight, highText);
}

void KvHistWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const int x = qRound(event->localPos().x());
    const int set = levelSet(chan);
    // The low marker is tested first, so it is the one caught where both overlap; dragging it past
    // the other swaps the roles in mouseMoveEvent().
    if (std::fabs(markerX(levels[set][0]) - x) < kGrab)
        draggingLow = true;
    else if (std::fabs(markerX(levels[set][1]) - x) < kGrab)
        draggingHigh = true;
}

void KvHistWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        draggingLow = draggingHigh = false;
}

void KvHistWidget::mouseMoveEvent(QMouseEvent* event)
{
    const int w = width();
    const int x = qRound(event->localPos().x());
    // Keeps the level computed below within 0 to 255 and the division away from a zero width.
    if (x < 0 || x > w || w <= 0)
        return;
    const int set = levelSet(chan);
    ushort* pair = levels[set];
    const bool near = std::fabs(markerX(pair[0]) - x) < kGrab || std::fabs(markerX(pair[1]) - x) < kGrab;
    setCursor(near ? Qt::SizeHorCursor : Qt::ArrowCursor);
    for (int which = 0; which < 2; ++which) {
        bool& grabbed = which == 0 ? draggingLow : draggingHigh;
        if (!grabbed)
            continue;
        // The division rounds down: x = 150 in a width of 300 gives 127.
        pair[which] = ushort(x * 255 / w);
        // Keeps low at or below high. With the pair 100 and 200, dragging low to 210 gives 200 and
        // 210, and the drag flags swap too, so the mouse goes on holding the marker under it.
        if (pair[0] > pair[1]) {
            std::swap(pair[0], pair[1]);
            std::swap(draggingLow, draggingHigh);
        }
        if (chan == 3)
            for (int i = 0; i < 3; ++i) {
                levels[i][0] = pair[0];
                levels[i][1] = pair[1];
            }
        update();
        emitLevels();
    }
    QWidget::mouseMoveEvent(event);
}

// ---- KvHistPanel ----

KvHistPanel::KvHistPanel(QWidget* owner) : KvPanel(nullptr), owner(owner) { init(); }

void KvHistPanel::initTitle() { makeTitleBar(":/images/histogram.png", "ids_histogram", owner); }

void KvHistPanel::initContent()
{
    histWidget = new KvHistWidget;
    histWidget->setFixedHeight(scaleByDpi(120));
    channelBox = new QComboBox;
    for (const char* key : {"ids_red", "ids_green", "ids_blue", "ids_rgb"})
        channelBox->addItem(lookupText(key));
    // Set before currentIndexChanged is connected, so building the panel emits nothing. Entry 3
    // agrees with the channel KvHistWidget starts with.
    channelBox->setCurrentIndex(3);
    defaultButton = new QPushButton(lookupText("ids_defaults"));
    autoButton = new QPushButton(lookupText("ids_auto"));
    auto* grid = new QGridLayout;
    grid->addWidget(histWidget, 0, 0, 7, 8);
    grid->addWidget(channelBox, 7, 0, 1, 2);
    grid->addWidget(defaultButton, 7, 2, 1, 3);
    grid->addWidget(autoButton, 7, 5, 1, 3);
    connect(histWidget, &KvHistWidget::levelChanged, this, &KvHistPanel::levelChanged);
    connect(channelBox, qOverload<int>(&QComboBox::currentIndexChanged), this, &KvHistPanel::currentIndexChanged);
    connect(defaultButton, &QPushButton::clicked, this, &KvHistPanel::clickedHisDft);
    connect(autoButton, &QPushButton::clicked, this, &KvHistPanel::clickedHisAuto);
    content = new QGroupBox;
    content->setLayout(grid);
}

// Clearing and refilling the list emits currentIndexChanged with -1 and then 0, so the plot's
// channel is set after the list is complete and does not depend on how a receiver treats those
// steps.
void KvHistPanel::setColorMode(int mono)
{
    channelBox->clear();
    if (mono == 1) {
        channelBox->addItem(lookupText("ids_gray"));
        histWidget->setChannel(4);
    } else if (mono == 0) {
        for (const char* key : {"ids_red", "ids_green", "ids_blue", "ids_rgb"})
            channelBox->addItem(lookupText(key));
        channelBox->setCurrentIndex(3);
        histWidget->setChannel(3);
    }
}
