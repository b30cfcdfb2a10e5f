// The processing canvases: the depth-fusion view's live overlay snaps to the corner it is dragged
// to, and the stitching view shows scripted registration results (the frame's border in the
// colour of its state, the sharpness bar, the visible part that follows the frame) and takes the
// stitched area as its picture when it finishes.
#include <QApplication>
#include <QLayout>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QUndoCommand>
#include <QUndoStack>
#include <gtest/gtest.h>

#include <cstring>

#include "app/measure/kvcanvasmeasure.h"
#include "app/common/appglobals.h"
#include "app/common/translation.h"
#include "app/views/kvedfwidget.h"
#include "app/views/kvstitchwidget.h"
#include "app/views/kvview.h"
#include "tests/app/qt_test_support.h"

namespace {

void sendMouse(QWidget* w, QEvent::Type type, const QPoint& pos, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, pos, w->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Drags the overlay from its middle to a point of the canvas, optionally without releasing.
void dragOverlay(KvEdfWidget* canvas, const QPoint& to, bool release = true)
{
    KvAdditionWidget* o = canvas->overlayWidget();
    const QPoint start(o->width() / 2, o->height() / 2);
    sendMouse(o, QEvent::MouseButtonPress, start, Qt::LeftButton);
    sendMouse(o, QEvent::MouseMove, o->mapFromParent(to), Qt::LeftButton);
    if (release)
        sendMouse(o, QEvent::MouseButtonRelease, o->mapFromParent(to), Qt::NoButton);
}

// A mosaic served like the stitching worker serves it, with a record of the calls.
struct ScriptedMosaic : KvStitchSource {
    explicit ScriptedMosaic(int w, int h) : mosaic(w, h, QImage::Format_RGB888)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                mosaic.setPixel(x, y, qRgb(x % 251, y % 241, 60));
    }
    bool copyRegion(uchar* dst, int dstW, int dstH, int x, int y, int w, int h) override
    {
        ++copies;
        const QImage part = mosaic.copy(w ? QRect(x, y, w, h) : mosaic.rect()).scaled(dstW, dstH);
        for (int r = 0; r < dstH; ++r)
            std::memcpy(dst + size_t(r) * part.bytesPerLine(), part.constScanLine(r), size_t(dstW) * 3);
        return true;
    }
    void stop() override { ++stops; }
    void canvasRect(int& x, int& y, int& w, int& h) override { x = rx, y = ry, w = rw, h = rh; }
    QImage mosaic;
    int copies = 0, stops = 0;
    int rx = 0, ry = 0, rw = 0, rh = 0;
};

// A measurement manager that takes every double click (as on a shape).
struct TakingMeasure : KvEmptyMeasure {
    using KvEmptyMeasure::KvEmptyMeasure;
    bool mouseDoubleClick(QMouseEvent*, const QPointF&) override { return true; }
};

class Processing : public ::testing::Test {
protected:
    void SetUp() override
    {
        testApp();
        g_screenDpi = 96;
        g_zoomCount = 13;
        initTranslationMap(&map);
        map.insert("ids_stitchexpand", "Expanding the canvas...");
    }
    void TearDown() override
    {
        setCanvasMeasureFactory(nullptr);
        g_translationMap = nullptr;
    }
    TranslationMap map;
};

// A stitching view whose canvas is 800 x 600, mosaic 8 x a 640 x 480 frame, stitching.
struct Stitching {
    Stitching() : source(5120, 3840)
    {
        view.resize(900, 700);
        view.canvas()->setFixedSize(800, 600);
        view.layout()->activate();
        view.allocFrame(5120, 3840);
        view.setProcessing(true);
        view.setProcessor(&source);
        frame.fill(Qt::white);
    }
    void result(int quality, float sharpness, int posX = 2240, int posY = 1680, bool update = true)
    {
        view.showStitchImage(source.mosaic.constBits(), 5120, 3840, 640, 480, posX, posY, quality, sharpness, update,
                             false);
        view.putFrame(frame.constBits(), 640, 480);
    }
    QImage shown()
    {
        view.canvas()->repaint();
        return view.canvas()->grab().toImage().convertToFormat(QImage::Format_RGB888);
    }
    ScriptedMosaic source;
    KvStitchView view;
    QImage frame{640, 480, QImage::Format_RGB888};
};

}  // namespace

TEST_F(Processing, EdfOverlaySnapsToTheCornerItIsDroppedOn)
{
    KvEdfView view(nullptr, PosBottomLeft);
    view.resize(1000, 800);
    view.show();
    KvEdfWidget* canvas = view.canvas();
    view.allocFrame(1280, 960);
    view.setProcessing(true);
    KvAdditionWidget* overlay = canvas->overlayWidget();
    EXPECT_TRUE(overlay->isVisible());
    // The overlay keeps its width and takes the frame's aspect.
    QImage live(1280, 960, QImage::Format_RGB888);
    live.fill(QColor(10, 200, 30));
    view.putFrame(live.constBits(), 1280, 960);
    EXPECT_EQ(overlay->width(), 300);
    EXPECT_EQ(overlay->maximumHeight(), 225);
    EXPECT_EQ(overlay->picture.pixelColor(640, 480), QColor(10, 200, 30));
    canvas->layout()->activate();
    const int W = canvas->width(), H = canvas->height();
    EXPECT_EQ(overlay->geometry(), QRect(0, H - 225, 300, 225));

    // Dragged over the top-right corner: that corner's region is shaded while the drag lasts.
    dragOverlay(canvas, QPoint(W - 5, 5), false);
    EXPECT_EQ(canvas->targetRegion(), QRect(W - 300, 0, 300, 225));
    canvas->repaint();
    const QImage shaded = canvas->grab().toImage();
    const QColor inside = shaded.pixelColor(W - 150, 100), outside = shaded.pixelColor(W / 2, H / 2);
    EXPECT_EQ(outside, QColor(kCanvasGrey, kCanvasGrey, kCanvasGrey));
    EXPECT_NEAR(inside.red(), 171 - (171 - 102) * 120 / 255, 2);
    sendMouse(overlay, QEvent::MouseButtonRelease, overlay->mapFromParent(QPoint(W - 5, 5)), Qt::NoButton);
    canvas->layout()->activate();
    EXPECT_TRUE(canvas->targetRegion().isEmpty());
    EXPECT_EQ(overlay->geometry(), QRect(W - 300, 0, 300, 225));

    // The other corners by the same rule; dropped in the middle it stays where it was.
    struct Case {
        QPoint to;
        QRect expected;
    } cases[] = {
        {QPoint(3, 3), QRect(0, 0, 300, 225)},
        {QPoint(W - 3, H - 3), QRect(W - 300, H - 225, 300, 225)},
        {QPoint(W / 2, H / 2), QRect(W - 300, H - 225, 300, 225)},
        {QPoint(3, H - 3), QRect(0, H - 225, 300, 225)},
    };
    for (const auto& c : cases) {
        dragOverlay(canvas, c.to);
        canvas->layout()->activate();
        EXPECT_EQ(overlay->geometry(), c.expected) << c.to.x() << "," << c.to.y();
    }

    // Frames the worker skipped show as "fused / fed" in the top-right corner, in red.
    EXPECT_TRUE(canvas->frameCountText().isEmpty());
    canvas->setFrameCounts(40, 0);
    EXPECT_TRUE(canvas->frameCountText().isEmpty());
    canvas->setFrameCounts(40, 10);
    EXPECT_EQ(canvas->frameCountText(), "40 / 50");
    const QImage counted = canvas->grab().toImage();
    int red = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = W - 120; x < W; ++x)
            red += counted.pixelColor(x, y).red() > 200 && counted.pixelColor(x, y).green() < 80;
    EXPECT_GT(red, 5);

    // Processing off hides the overlay and the frame counts and empties the measurement history.
    view.measureManager()->undoStack()->push(new QUndoCommand(QStringLiteral("edit")));
    view.setProcessing(false);
    EXPECT_TRUE(canvas->frameCountText().isEmpty());
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_FALSE(view.measureManager()->undoStack()->canUndo());
}

TEST_F(Processing, StitchFrameBorderShowsTheRegistrationState)
{
    Stitching s;
    KvStitchWidget* canvas = s.view.canvas();
    // No frame is drawn before the first result.
    s.view.putFrame(s.frame.constBits(), 640, 480);
    EXPECT_TRUE(canvas->liveFrame().isNull());
    EXPECT_FALSE(canvas->isBusy());

    const int hx = (800 - 1) / 2, hy = (600 - 1) / 2;
    struct Case {
        int quality;
        QColor border;
    } cases[] = {{1, QColor(0, 255, 0)}, {2, QColor(255, 255, 0)}, {3, QColor(255, 0, 0)}, {4, QColor(0, 255, 0)},
                 {0, QColor(0, 255, 0)}};
    for (const auto& c : cases) {
        s.result(c.quality, 0.5f);
        EXPECT_TRUE(canvas->isBusy());
        EXPECT_EQ(canvas->borderColour(), c.border) << c.quality;
        // Tracking: the frame is in the middle; its border is 6 pixels wide just outside it.
        const QImage img = s.shown();
        EXPECT_EQ(img.pixelColor(hx - 323, hy), c.border) << c.quality;
        EXPECT_EQ(img.pixelColor(hx + 2, hy + 2), QColor(Qt::white)) << c.quality;
    }
    // The sharpness bar above the frame, filled in grey over its share from the left.
    const QImage withBar = s.shown();
    EXPECT_EQ(withBar.pixelColor(hx - 320 + 20, hy - 240 - 24), QColor(98, 98, 98));
    EXPECT_NE(withBar.pixelColor(hx + 300, hy - 240 - 24), QColor(98, 98, 98));
    s.result(1, 0.01f);
    EXPECT_EQ(canvas->sharpnessShown(), 0.0f);
    EXPECT_NE(s.shown().pixelColor(hx - 320 + 20, hy - 240 - 24), QColor(98, 98, 98));
    // The mosaic around the frame is shown at screen scale, centred on the canvas's middle pixel.
    EXPECT_EQ(canvas->overview().size(), QSize(800, 600));
    EXPECT_EQ(canvas->visibleRegion(), QRect(2240 + 320 - 400, 1680 + 240 - 300, 800, 600));
    EXPECT_EQ(s.shown().pixelColor(5, 5), s.source.mosaic.pixelColor(2160 + 6, 1620 + 6));
}

TEST_F(Processing, StitchViewFollowsTheFrameAndCopiesOnlyWhenAsked)
{
    Stitching s;
    KvStitchWidget* canvas = s.view.canvas();
    // The view follows the frame from the start, with its scroll bars off.
    EXPECT_TRUE(canvas->isTracking());
    EXPECT_FALSE(s.view.horizontalBar->isEnabled());
    QSignalSpy hor(canvas, &KvStitchWidget::changeHorScrollValue), ver(canvas, &KvStitchWidget::changeVerScrollValue);
    canvas->setTrackMode(true);
    // Offsets from the mosaic centre of (25, -17) go to the scroll bars as 2 and -1.
    s.result(1, 0.5f, 2265, 1663);
    ASSERT_FALSE(hor.isEmpty());
    EXPECT_EQ(hor.last()[0].toInt(), 2);
    EXPECT_EQ(ver.last()[0].toInt(), -1);

    // Off track: a result without a mosaic change copies nothing; a zoom marks the view for the
    // next result, which copies.
    canvas->setTrackMode(false);
    s.result(2, 0.5f, 2265, 1663);  // the pending change of track mode
    const int copies = s.source.copies;
    s.result(2, 0.5f, 2300, 1700, false);
    EXPECT_EQ(s.source.copies, copies);
    s.view.setZoom(0.5);
    EXPECT_TRUE(canvas->hasPendingUpdate());
    s.result(2, 0.5f, 2300, 1700, false);
    EXPECT_EQ(s.source.copies, copies + 1);
    EXPECT_EQ(canvas->overview().size(), QSize(800, 600));
    s.view.setZoom(1.0);

    // A double click on an empty place toggles tracking (and the scroll bars with it).
    const QPoint mid(400, 300);
    sendMouse(canvas, QEvent::MouseButtonDblClick, mid, Qt::LeftButton);
    EXPECT_TRUE(canvas->isTracking());
    EXPECT_FALSE(s.view.horizontalBar->isEnabled());
    sendMouse(canvas, QEvent::MouseButtonDblClick, mid, Qt::LeftButton);
    EXPECT_FALSE(canvas->isTracking());
    EXPECT_TRUE(s.view.horizontalBar->isEnabled());

    // A mosaic lower than the view: the vertical start is 0, the horizontal one clamped.
    s.view.showStitchImage(s.source.mosaic.constBits(), 2000, 500, 640, 480, 1900, 10, 1, 0.5f, true, true);
    canvas->setTrackMode(true);
    s.view.showStitchImage(s.source.mosaic.constBits(), 2000, 500, 640, 480, 1900, 10, 1, 0.5f, true, false);
    EXPECT_EQ(canvas->visibleRegion(), QRect(1200, 0, 800, 500));
    EXPECT_EQ(s.view.imageSize(), QSize(2000, 500));

    // While stitching, fitting aims at a quarter of the mosaic.
    EXPECT_EQ(s.view.contentSize(), QSize(500, 125));
}

TEST_F(Processing, FinishedStitchingShowsTheStitchedAreaForMeasuring)
{
    {
        // Nothing was stitched: the picture stays as it was, the worker is stopped all the same.
        Stitching s;
        s.result(1, 0.5f);
        s.view.setProcessing(false);
        EXPECT_EQ(s.source.stops, 1);
        EXPECT_FALSE(s.view.canvas()->isBusy());
        EXPECT_TRUE(s.view.canvas()->image().isNull());
        EXPECT_EQ(s.view.canvas()->source(), nullptr);
    }
    Stitching s;
    s.source.rx = 2000, s.source.ry = 1500, s.source.rw = 1100, s.source.rh = 700;
    s.result(1, 0.5f);
    s.view.measureManager()->undoStack()->push(new QUndoCommand(QStringLiteral("edit")));
    QSignalSpy sized(s.view.canvas(), &KvStitchWidget::canvasSizeChanged);
    s.view.setProcessing(false);
    EXPECT_FALSE(s.view.measureManager()->undoStack()->canUndo());
    EXPECT_EQ(sized.count(), 1);
    const QImage picture = s.view.canvas()->image();
    ASSERT_EQ(picture.size(), QSize(1100, 700));
    EXPECT_EQ(picture.pixelColor(0, 0), s.source.mosaic.pixelColor(2000, 1500));
    EXPECT_EQ(picture.pixelColor(1099, 699), s.source.mosaic.pixelColor(3099, 2199));
    EXPECT_EQ(s.view.contentSize(), QSize(1100, 700));
    EXPECT_TRUE(s.view.horizontalBar->isEnabled());
    // Finishing again changes nothing (the worker is no longer attached).
    s.view.setProcessing(false);
    EXPECT_EQ(s.source.stops, 1);
    EXPECT_EQ(s.view.canvas()->image().size(), QSize(1100, 700));
    // The finished mosaic is drawn like any picture, and saved.
    const QImage shown = s.shown();
    s.view.fitToWindow();
    EXPECT_FALSE(shown.isNull());
    const QString path = qEnvironmentVariable("QV_TEST_TMP", QStringLiteral("/tmp")) + QStringLiteral("/mosaic.png");
    EXPECT_TRUE(s.view.saveTo(path, false));
    EXPECT_FALSE(s.view.isModified());
    EXPECT_EQ(QImage(path).size(), QSize(1100, 700));
}

TEST_F(Processing, DoubleClickOnAShapeDoesNotToggleTracking)
{
    setCanvasMeasureFactory([](QObject* parent) -> KvCanvasMeasure* { return new TakingMeasure(parent); });
    Stitching s;
    s.result(1, 0.5f);
    const bool before = s.view.canvas()->isTracking();
    sendMouse(s.view.canvas(), QEvent::MouseButtonDblClick, QPoint(400, 300), Qt::LeftButton);
    EXPECT_EQ(s.view.canvas()->isTracking(), before);
}
