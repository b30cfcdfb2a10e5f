// Live processing of the camera controller: live stitching and live depth fusion run on their own
// workers fed with every displayed frame; their results come back through queued signals into the
// processing view of their kind, which the tab area handed down by the window opens and shows.
#include "app/camera/kvcamprocess.h"

#include <QCoreApplication>
#include <QUndoStack>
#include <cstdlib>
#include <exception>

#include "app/camera/kvcamera.h"
#include "app/camera/kvviewhost.h"
#include "app/common/kvwidgets.h"
#include "app/common/translation.h"
#include "app/views/kvedfwidget.h"
#include "app/views/kvview.h"
#include "imagepro/edfprocessor.h"

KvStitchRunner::KvStitchRunner(int w, int h, imagepro::CKvProcessor::ResultCallback onResult,
                               imagepro::CKvProcessor::EventCallback onEvent, void* owner)
    : processor(std::make_unique<imagepro::CKvProcessor>(w, h, kMosaicFrames * w, kMosaicFrames * h,
                                                         imagepro::StitchBackgroundChecker, onResult, onEvent,
                                                         owner, 0))
{
}

bool KvStitchRunner::copyRegion(uchar* dst, int dstW, int dstH, int x, int y, int w, int h)
{
    return processor->stitchCanvas().copyRegion(dst, dstW, dstH, x, y, w, h);
}

void KvStitchRunner::stop()
{
    processor->stop();
    // The frames registered last are still being merged: the finished mosaic waits for them a
    // moment (the queue is short), so it ends where the stage stopped.
    processor->stitchCanvas().waitIdle(kFinishWaitMs);
}

void KvStitchRunner::canvasRect(int& x, int& y, int& w, int& h) { processor->getCanvasRect(x, y, w, h); }

namespace {

// The workers' callbacks run on their threads and only signal.
void stitchResultCallback(void* owner, const unsigned char* data, std::size_t, int width, int height, int curW,
                          int curH, int, int x, int y, int quality, float sharpness, int updated, int sizeChanged)
{
    emit static_cast<KvCamera*>(owner)->showStitchImage(const_cast<unsigned char*>(data), width, height, curW, curH,
                                                        x, y, quality, sharpness, updated, sizeChanged);
}

void stitchEventCallback(void* owner, int code) { emit static_cast<KvCamera*>(owner)->doStitchEvent(code); }

void edfResultCallback(void* owner, int code, const unsigned char* data, int pitch, int width, int height, int type)
{
    emit static_cast<KvCamera*>(owner)->showEdfImage(code, const_cast<unsigned char*>(data), pitch, width, height,
                                                     type);
}

void edfEventCallback(void* owner, int code) { emit static_cast<KvCamera*>(owner)->doEdfEvent(code); }

template <typename View>
View* currentViewOf(const KvViewHost* host)
{
    return host ? qobject_cast<View*>(host->currentView()) : nullptr;
}

// The processing view whose processing runs (current or not).
template <typename View>
View* runningView(const KvViewHost* host)
{
    return host ? qobject_cast<View*>(host->liveProcessView()) : nullptr;
}

}  // namespace

void KvCamera::feedProcessor(const uint8_t* data, int width, int height, int bits)
{
    if (!isProcessing())
        return;
    if (QSize(width, height) != processFrameSize) {
        stopProcessing();
        return;
    }
    if (stitcher)
        stitcher->worker().pushFrame(data, width, height, bits, 0);
    else if (edfWorker)
        edfWorker->pushFrame(data, width, height, bits, 0);
}

void KvCamera::startProcessing(int mode)
{
    // The command toggles: a running mode is stopped instead.
    if (isProcessing()) {
        stopProcessing();
        return;
    }
    const int w = frameHeader.width, h = frameHeader.height;
    if (!viewHost || w <= 0 || h <= 0 || (mode != AdvStitch && mode != AdvEdf))
        return;
    delete processRelay;
    processRelay = new QObject(this);
    connect(this, &KvCamera::showStitchImage, processRelay,
            [this](void* data, int outW, int outH, int curW, int curH, int x, int y, int quality, float sharpness,
                   int updated, int sized) {
                onShowStitchImage(data, outW, outH, curW, curH, x, y, quality, sharpness, updated, sized);
            });
    connect(this, &KvCamera::doStitchEvent, processRelay, [this](int evt) { onDoStitchEvent(evt); });
    connect(this, &KvCamera::showEdfImage, processRelay,
            [this](int result, void* data, int stride, int outW, int outH, int type) {
                onShowEdfImage(result, data, stride, outW, outH, type);
            });
    connect(this, &KvCamera::doEdfEvent, processRelay, [this](int evt) { onDoEdfEvent(evt); });
    KvView* view = viewHost->makeCameraView(mode == AdvStitch ? KvViewHost::CameraView::Stitching
                                                              : KvViewHost::CameraView::DepthFusion);
    if (!view)
        return;
    bool shown = false;
    view->setProcessing(true);
    processFrameSize = QSize(w, h);
    try {
        if (mode == AdvStitch) {
            stitcher = new KvStitchRunner(w, h, &stitchResultCallback, &stitchEventCallback, this);
            static_cast<KvStitchView*>(view)->setProcessor(stitcher);
            shown = viewHost->showCameraView(view, lookupText("ids_stitch"), KvStitchRunner::kMosaicFrames * w,
                                             KvStitchRunner::kMosaicFrames * h);
            stitcher->worker().start();
        } else {
            edfWorker = new imagepro::CEdfProcessor(imagepro::EdfPyramidMax, &edfResultCallback, &edfEventCallback,
                                                    this, 0);
            shown = viewHost->showCameraView(view, lookupText("ids_edf"), w, h);
            edfWorker->start();
        }
    } catch (const std::exception&) {
        // No memory for the mosaic, or no thread: nothing runs, and the user is told.
        const QString text = lookupText(mode == AdvEdf ? "ids_errgeneric" : "ids_stitchfail");
        if (isProcessing())
            stopProcessing();
        else
            emit liveProcessingEnded();
        if (!shown)
            delete view;
        emit liveProcessingFailed(text);
        return;
    }
    emit autoExposureChanged(false);
}

void KvCamera::stopProcessing()
{
    // The view finishes first: the stitching view takes the final mosaic from the worker.
    if (isProcessing())
        emit liveProcessingEnded();
    delete stitcher;
    stitcher = nullptr;
    delete edfWorker;
    edfWorker = nullptr;
    // The workers have ended: what they sent and is still queued is dropped with the relay
    // (deleted later, as this may run inside one of its calls).
    if (processRelay) {
        disconnect(this, nullptr, processRelay, nullptr);
        QCoreApplication::removePostedEvents(processRelay);
        processRelay->deleteLater();
        processRelay = nullptr;
    }
    std::free(processBuffer);
    processBuffer = nullptr;
    processBufferBytes = 0;
    dropDarkField();
}

void KvCamera::processingFailed()
{
    if (!isProcessing())
        return;
    const QString text = lookupText(edfWorker ? "ids_errgeneric" : "ids_stitchfail");
    // Stopped before the message, so no further result or failure of the worker arrives while
    // the box is open; the processing bar follows the end of processing.
    stopProcessing();
    emit liveProcessingFailed(text);
}

void KvCamera::onShowStitchImage(void* outData, int outW, int outH, int curW, int curH, int posX, int posY,
                                 int quality, float sharpness, int bupdate, int bsize)
{
    if (!stitcher)
        return;
    if (!outData) {
        stopProcessing();
        return;
    }
    auto* view = currentViewOf<KvStitchView>(viewHost);
    if (view && view->processing)
        view->showStitchImage(static_cast<const uchar*>(outData), outW, outH, curW, curH, posX, posY, quality,
                              sharpness, bupdate != 0, bsize != 0);
}

void KvCamera::onDoStitchEvent(int evt)
{
    if (!stitcher)
        return;
    switch (evt) {
    case imagepro::StitchFailed:
    case imagepro::StitchNoMemory:
        // Reported whichever tab is current: the worker has stopped either way.
        processingFailed();
        return;
    case imagepro::StitchGrowing:
    case imagepro::StitchGrowFailed:
    case imagepro::StitchGrown:
        if (auto* view = runningView<KvStitchView>(viewHost))
            view->canvas()->setExpandNotice(evt == imagepro::StitchGrowing);
        return;
    default:
        return;
    }
}

void KvCamera::onShowEdfImage(int, void*, int stride, int outW, int outH, int)
{
    if (!edfWorker || stride <= 0 || outW <= 0 || outH <= 0)
        return;
    const size_t bytes = size_t(stride) * size_t(outH);
    if (bytes != processBufferBytes) {
        std::free(processBuffer);
        processBuffer = static_cast<uint8_t*>(std::malloc(bytes));
        processBufferBytes = processBuffer ? bytes : 0;
        if (!processBuffer) {
            stopProcessing();
            return;
        }
    }
    // The result of another size than this notice names (a newer one) is taken with the next.
    if (!edfWorker->copyResult(processBuffer, stride, outW, outH))
        return;
    auto* view = currentViewOf<KvEdfView>(viewHost);
    if (view && view->processing) {
        view->showEdfImage(processBuffer, outW, outH);
        if (edfWorker->skippedFrames())  // the counts shown follow every result
            view->canvas()->setFrameCounts(edfWorker->handledFrames(), edfWorker->skippedFrames());
    }
}

void KvCamera::onDoEdfEvent(int evt)
{
    if (edfWorker && (evt == imagepro::CEdfProcessor::kEventFailed || evt == imagepro::CEdfProcessor::kEventOutOfMemory))
        processingFailed();
    else if (edfWorker && evt == imagepro::CEdfProcessor::kEventFramesSkipped)
        if (auto* view = runningView<KvEdfView>(viewHost))
            view->canvas()->setFrameCounts(edfWorker->handledFrames(), edfWorker->skippedFrames());
}
