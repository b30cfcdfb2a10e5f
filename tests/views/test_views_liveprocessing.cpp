// The camera control's live processing in the main window, with the workers' results and events
// scripted: each mode opens its processing view, results reach it, a worker failure is reported
// and ends processing whichever tab is current, and the processing bar follows the end.
#include <QSignalSpy>
#include <QTabWidget>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "app/camera/kvcamera.h"
#include "app/views/kvtabwidget.h"
#include "app/common/kvwidgets.h"
#include "app/views/kvedfwidget.h"
#include "app/views/kvstitchwidget.h"
#include "app/views/kvview.h"
#include "imagepro/edfprocessor.h"
#include "tests/app/window_test_support.h"

namespace {

// A controller of a 64 x 48 camera without a device.
struct FrameCamera : KvCamera {
    FrameCamera()
    {
        frameHeader.width = 64;
        frameHeader.height = 48;
    }
};

class LiveProcessing : public ::testing::Test {
protected:
    void SetUp() override
    {
        setUpWindowTest(map);
        map.insert("ids_edf", "Extended Depth of Field");
        map.insert("ids_stitch", "Live Stitching");
        map.insert("ids_errgeneric", "The operation failed.");
        map.insert("ids_stitchfail", "Stitching failed.");
        window = new MainWindow;
        window->resize(1000, 800);
        window->attachCamera(&camera, true);
        window->setProcessBarEnabled(true);
    }
    void TearDown() override
    {
        camera.stopProcessing();
        delete window;
        g_translationMap = nullptr;
    }
    TranslationMap map;
    FrameCamera camera;
    MainWindow* window = nullptr;
};

}  // namespace

TEST_F(LiveProcessing, DepthFusionFailureIsReportedAndEndsProcessingFromAnyTab)
{
    // The bar's action is on (its signal finds no camera in the pane); the camera starts.
    window->advBar()->edfAction->trigger();
    EXPECT_TRUE(window->advBar()->edfAction->isChecked());
    camera.startProcessing(AdvEdf);
    ASSERT_TRUE(camera.isProcessing());
    auto* view = qobject_cast<KvEdfView*>(window->currentView());
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->processing);
    EXPECT_EQ(view->imageSize(), QSize(64, 48));
    EXPECT_TRUE(window->tabWidget()->tabText(window->tabWidget()->currentIndex()).startsWith("Extended Depth of Field"));

    // Frames skipped by the worker are told to the view, not reported as a failure.
    {
        BoxAnswerer none({MsgOk});
        emit camera.doEdfEvent(imagepro::CEdfProcessor::kEventFramesSkipped);
        EXPECT_EQ(none.answered, 0u);
        EXPECT_TRUE(camera.isProcessing());
    }

    // Another tab is current when the worker fails: it is reported and processing ends anyway.
    openGrayPicture(*window, QStringLiteral("other.png"));
    ASSERT_NE(window->currentView(), view);
    BoxAnswerer ok({MsgOk});
    emit camera.doEdfEvent(1);
    EXPECT_EQ(ok.answered, 1u);
    ASSERT_EQ(ok.texts.size(), 1u);
    EXPECT_EQ(ok.texts[0], "The operation failed.");
    EXPECT_FALSE(camera.isProcessing());
    EXPECT_FALSE(view->processing);
    EXPECT_FALSE(window->advBar()->edfAction->isChecked());
    EXPECT_TRUE(window->advBar()->edfAction->isEnabled());
    EXPECT_TRUE(window->advBar()->stitchAction->isEnabled());
    // Without a worker, events and results change nothing.
    emit camera.doEdfEvent(2);
    EXPECT_EQ(ok.answered, 1u);

    // A frame of another size (the resolution changed) ends processing; one of the size goes in.
    camera.startProcessing(AdvEdf);
    ASSERT_TRUE(camera.isProcessing());
    auto* second = qobject_cast<KvEdfView*>(window->currentView());
    ASSERT_NE(second, nullptr);
    std::vector<uint8_t> frame(64 * 3 * 48, 90);
    camera.feedProcessor(frame.data(), 64, 48, 8);
    EXPECT_TRUE(camera.isProcessing());
    camera.feedProcessor(frame.data(), 32, 24, 8);
    EXPECT_FALSE(camera.isProcessing());
    EXPECT_FALSE(second->processing);

    // The command toggles: a second start stops the running mode instead of starting another.
    camera.startProcessing(AdvEdf);
    ASSERT_TRUE(camera.isProcessing());
    const int tabs = window->tabWidget()->count();
    camera.startProcessing(AdvStitch);
    EXPECT_FALSE(camera.isProcessing());
    EXPECT_EQ(window->tabWidget()->count(), tabs);
}

TEST_F(LiveProcessing, StitchingResultsAndEventsReachTheRunningView)
{
    camera.startProcessing(AdvStitch);
    ASSERT_TRUE(camera.isProcessing());
    auto* view = qobject_cast<KvStitchView*>(window->currentView());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->imageSize(), QSize(512, 384));
    KvStitchWidget* canvas = view->canvas();
    ASSERT_NE(canvas->source(), nullptr);

    uchar mosaic = 0;  // the result's data pointer only tells that a mosaic exists
    emit camera.showStitchImage(&mosaic, 512, 384, 64, 48, 200, 150, 3, 0.5f, 1, 0);
    EXPECT_TRUE(canvas->isBusy());
    EXPECT_EQ(canvas->borderColour(), QColor(255, 0, 0));
    emit camera.doStitchEvent(3);
    EXPECT_TRUE(canvas->expandNoticeShown());
    emit camera.doStitchEvent(5);
    EXPECT_FALSE(canvas->expandNoticeShown());
    // Track lost and found are not shown.
    emit camera.doStitchEvent(7);
    EXPECT_TRUE(camera.isProcessing());

    // A result without data ends stitching: the view finishes with the worker's mosaic (nothing
    // stitched here) and lets go of the worker.
    emit camera.showStitchImage(nullptr, 512, 384, 64, 48, 200, 150, 1, 0.5f, 1, 0);
    EXPECT_FALSE(camera.isProcessing());
    EXPECT_FALSE(view->processing);
    EXPECT_FALSE(canvas->isBusy());
    EXPECT_EQ(canvas->source(), nullptr);
}

TEST_F(LiveProcessing, ResultsOfAStoppedRunDoNotReachTheNextOne)
{
    camera.startProcessing(AdvStitch);
    ASSERT_TRUE(camera.isProcessing());
    // A result sent from the worker's thread is still queued when the run stops.
    uchar mosaic = 0;
    std::thread([&] { emit camera.showStitchImage(&mosaic, 512, 384, 64, 48, 200, 150, 3, 0.5f, 1, 0); }).join();
    camera.stopProcessing();
    camera.startProcessing(AdvStitch);
    auto* view = qobject_cast<KvStitchView*>(window->currentView());
    ASSERT_NE(view, nullptr);
    QCoreApplication::processEvents();
    EXPECT_FALSE(view->canvas()->isBusy());
    // The new run's own results arrive, queued as well.
    std::thread([&] { emit camera.showStitchImage(&mosaic, 512, 384, 64, 48, 200, 150, 2, 0.5f, 1, 0); }).join();
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->canvas()->isBusy());
    EXPECT_EQ(view->canvas()->borderColour(), QColor(255, 255, 0));
}
