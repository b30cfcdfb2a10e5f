// Live depth fusion and live stitching in the main window, with the real camera libraries and an
// emulated camera looking at the virtual slide: started and stopped from the processing bar,
// the fused picture comes out sharper than the live frames, the mosaic grows along the stage path
// and, once stitching stops, is a picture on which a line can be measured.
#include <QAction>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "app/camera/kvcamera.h"
#include "app/camera/kvcamlistpanel.h"
#include "app/camera/kvctrlpanel.h"
#include "app/measure/kvcanvasmeasure.h"
#include "app/measure/kvmeasuremanager.h"
#include "app/common/appglobals.h"
#include "app/shell/kvtabwidget.h"
#include "app/common/kvwidgets.h"
#include "app/shell/mainwindow.h"
#include "app/common/sdktable.h"
#include "app/common/translation.h"
#include "app/views/kvedfwidget.h"
#include "app/views/kvstitchwidget.h"
#include "app/views/kvview.h"
#include "../app/qt_test_support.h"
#include "tests/app/window_test_support.h"
#include "pane_libraries.h"

namespace {

SdkFunctionTable* libraries() { return paneLibraries(); }

// Mean squared Laplacian of the grey picture: larger for sharper pictures of one scene.
double sharpness(const QImage& picture)
{
    const QImage g = picture.convertToFormat(QImage::Format_Grayscale8);
    double sum = 0;
    long count = 0;
    for (int y = 1; y + 1 < g.height(); ++y) {
        const uchar* a = g.constScanLine(y - 1);
        const uchar* b = g.constScanLine(y);
        const uchar* c = g.constScanLine(y + 1);
        for (int x = 1; x + 1 < g.width(); ++x) {
            const double l = 4.0 * b[x] - b[x - 1] - b[x + 1] - a[x] - c[x];
            sum += l * l;
            ++count;
        }
    }
    return count ? sum / count : 0.0;
}

class Processing : public ::testing::Test {
protected:
    void SetUp() override
    {
        setUpWindowTest(map);
        ASSERT_NE(libraries(), nullptr);
        g_sdk = libraries();
        window = new MainWindow;
        window->resize(1000, 800);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        pane = window->ctrlPanel;
        ASSERT_FALSE(pane->cameraList->cameraList().isEmpty());
        KvLabel* first = nullptr;
        for (KvLabel* l : pane->cameraList->findChildren<KvLabel*>())
            if (l->position == 0 && !l->isHidden())
                first = l;
        ASSERT_NE(first, nullptr);
        QTest::mouseClick(first, Qt::LeftButton);
        camera = pane->currentCamera();
        ASSERT_NE(camera, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return camera->frames() >= 2; }, 10000));
        ASSERT_NE(window->advBar, nullptr);
    }
    void TearDown() override
    {
        delete window;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        g_sdk = nullptr;
        g_translationMap = nullptr;
    }
    TranslationMap map;
    MainWindow* window = nullptr;
    KvCtrlPanel* pane = nullptr;
    KvCamera* camera = nullptr;
};

}  // namespace

TEST_F(Processing, LiveDepthFusionIsSharperThanTheLiveFrames)
{
    if (qgetenv("PROCESSING_VARIANT") != "edf")
        GTEST_SKIP() << "runs with the focus sweep";
    QSignalSpy results(camera, &KvCamera::showEdfImage);
    window->advBar->edfAction->trigger();
    ASSERT_TRUE(camera->isProcessing());
    EXPECT_FALSE(window->advBar->stitchAction->isEnabled());
    auto* view = qobject_cast<KvEdfView*>(window->currentView);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->processing);
    EXPECT_EQ(view->imageSize(), camera->frameSize());
    EXPECT_TRUE(view->canvas()->overlayWidget()->isVisible());

    // Over two focus sweeps, the live frames as the overlay shows them, and the fused result.
    std::vector<double> live;
    QImage lastLive;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QImage frame = view->canvas()->overlayWidget()->picture;
            if (!frame.isNull() && frame != lastLive) {
                lastLive = frame.copy();
                live.push_back(sharpness(lastLive));
            }
            return results.count() >= 24 && live.size() >= 12;
        },
        60000));
    const QImage fused = view->canvas()->image().copy();
    std::sort(live.begin(), live.end());
    const double median = live[live.size() / 2];
    EXPECT_GT(sharpness(fused), median) << "fused " << sharpness(fused) << ", median live frame " << median;

    // Stop: the view keeps the fused picture, the overlay goes, the bar is back.
    window->advBar->edfAction->trigger();
    EXPECT_FALSE(camera->isProcessing());
    EXPECT_FALSE(view->processing);
    EXPECT_FALSE(view->canvas()->overlayWidget()->isVisible());
    EXPECT_TRUE(window->advBar->stitchAction->isEnabled());
    EXPECT_TRUE(view->isModified());
    // Closing the running view's tab stops the fusion too.
    window->advBar->edfAction->trigger();
    ASSERT_TRUE(camera->isProcessing());
    BoxAnswerer noSave({MsgNo, MsgNo});
    window->tabWidget->closeAllExcept(0);
    EXPECT_FALSE(camera->isProcessing());
    EXPECT_FALSE(window->advBar->edfAction->isChecked());
}

TEST_F(Processing, LiveStitchingGrowsAMosaicThatIsMeasuredAfterStop)
{
    if (qgetenv("PROCESSING_VARIANT") != "stitch")
        GTEST_SKIP() << "runs with the stage path";
    QSignalSpy results(camera, &KvCamera::showStitchImage);
    window->advBar->stitchAction->trigger();
    ASSERT_TRUE(camera->isProcessing());
    auto* view = qobject_cast<KvStitchView*>(window->currentView);
    ASSERT_NE(view, nullptr);
    const QSize frame = camera->frameSize();
    EXPECT_EQ(view->imageSize(), frame * 8);
    KvStitchWidget* canvas = view->canvas();
    ASSERT_TRUE(QTest::qWaitFor([&] { return results.count() >= 40 && canvas->isBusy(); }, 60000));
    EXPECT_FALSE(canvas->overview().isNull());
    EXPECT_FALSE(canvas->liveFrame().isNull());

    window->advBar->stitchAction->trigger();
    EXPECT_FALSE(camera->isProcessing());
    EXPECT_FALSE(canvas->isBusy());
    const QImage mosaic = canvas->image();
    ASSERT_FALSE(mosaic.isNull()) << "no mosaic after stop";
    // The stage moved along the picture: the mosaic is larger than one frame.
    EXPECT_GT(mosaic.width() * mosaic.height(), frame.width() * frame.height());
    EXPECT_EQ(view->imageSize(), mosaic.size());

    // A line drawn on the mosaic is measured.
    KvCanvasMeasure* measure = view->measureManager();
    ASSERT_NE(measure, nullptr);
    view->fitToWindow();
    measure->setMode(ModeArbLine);
    const QPoint centre((canvas->width() - 1) / 2, (canvas->height() - 1) / 2);
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, centre - QPoint(60, 20));
    QTest::mouseMove(canvas, centre + QPoint(10, 5));
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, centre + QPoint(60, 20));
    if (measure->shapeCount() == 0)
        QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, centre + QPoint(60, 20));
    EXPECT_EQ(measure->shapeCount(), 1);
}
