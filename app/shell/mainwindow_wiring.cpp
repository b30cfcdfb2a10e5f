// The window's wiring of the control pane and of the open camera: the controller, the pane and
// the panels shown for the camera know nothing of each other's connections; the window connects
// them (typed connections, kept as handles so that unwiring drops exactly these).
#include "app/shell/mainwindow.h"

#include <QStatusBar>

#include "app/camera/kvcamera.h"
#include "app/camera/kvctrlpanel.h"
#include "app/camera/kvlibrarycamera.h"
#include "app/camera/kvnetworkcamera.h"
#include "app/camera/kvuvccamera.h"
#include "app/measure/kvcanvasmeasure.h"
#include "app/measure/kvmanagedmeasure.h"
#include "app/measure/kvmeasuremanager.h"
#include "app/views/kvview.h"

namespace {

// The shape manager of a live view; null for any other view and for a view without shapes.
KvMeasureManager* liveShapeManager(KvView* view)
{
    // The flip handlers and showCapture rely on the null result to skip views without live shapes.
    if (!view || view->viewType() != ViewVideo)
        return nullptr;
    // qobject_cast gives null both for a missing measure object and for one of another class, so
    // one test covers the two cases.
    auto* managed = qobject_cast<KvManagedMeasure*>(view->measureManager());
    return managed ? managed->manager() : nullptr;
}

}  // namespace

// Makes the connections that last as long as the window, whichever camera is open. Call it once:
// these links are not kept as handles, and a second call would make each handler run twice.
void MainWindow::wireControlPane()
{
    // A network camera's stream events come back through this window's library callback.
    KvNetworkCamera::streamEventContext = this;
    // The pointer is kept as a plain address for comparison and is not dereferenced, since the
    // window is being destroyed at that point. The comparison leaves the context alone if another
    // window has set itself there since.
    connect(this, &QObject::destroyed, [window = static_cast<void*>(this)] {
        if (KvNetworkCamera::streamEventContext == window)
            KvNetworkCamera::streamEventContext = nullptr;
    });
    // The pane opens the live view in this window's tabs and gives a camera the window's IO lines.
    cameraPane->setViewHost(this);
    // The pane gets the address of the window's own member, so later changes to the lines are seen
    // through it and the window has to outlive that use.
    cameraPane->setIoSettings(&ioLines);
    connect(cameraPane, &KvCtrlPanel::liveViewReset, this, &MainWindow::updateStatusBar);
    connect(cameraPane, &KvCtrlPanel::statusMessage, statusBar(),
            [this](const QString& text) { statusBar()->showMessage(text); });
    // Connecting and disconnecting share wireCamera; the flag alone tells them apart, and both
    // begin by dropping the previous camera's links.
    connect(cameraPane, &KvCtrlPanel::cameraConnected, this, [this](KvCamera* camera) { wireCamera(camera, true); });
    connect(cameraPane, &KvCtrlPanel::cameraDisconnected, this, [this](KvCamera* camera) { wireCamera(camera, false); });
    connect(cameraPane, &KvCtrlPanel::panelsLaidOut, this, &MainWindow::reLayoutActions);
    connect(cameraPane, &KvCtrlPanel::processingAvailable, this, &MainWindow::setProcessBarEnabled);
    connect(cameraPane, &KvCtrlPanel::timeLapseAvailable, this, &MainWindow::setTimeLapseEnabled);
    connect(cameraPane, &KvCtrlPanel::oemCaptureChanged, this, &MainWindow::setOemCapture);
}

// Packs the services a camera needs for saving into callbacks, so the camera does not have to know
// the window. They hold the window by plain pointer, so they must not be called after it is gone.
CaptureContext MainWindow::captureContext()
{
    CaptureContext context;
    context.savePath = [this](int kind) { return savePath(kind); };
    context.reportQuickSave = [this](const QString& path, bool written) { reportQuickSave(path, written); };
    // Evaluated at each call, so watermark, shapes and resolution are those of that moment. When
    // the current tab is not a live view, a default decor goes back with none of these filled in.
    context.decor = [this] {
        CaptureDecor decor;
        KvView* view = shownView;
        if (!view || view->viewType() != ViewVideo)
            return decor;
        decor.live = true;
        decor.watermark = view->watermark();
        if (KvCanvasMeasure* measure = view->measureManager())
            decor.shapes = measure->shapes();
        decor.resolution = currentResolution();
        decor.withLayer = saveContext->withLayer;
        return decor;
    };
    return context;
}

// Puts a captured picture into a new unsaved view and carries over from the live view what still
// fits: shapes, scale and watermark. Without a live view the picture gets the chosen calibration
// as it is.
void MainWindow::showCapture(KvCamera* camera, const QImage& img)
{
    KvView* view = newImageView(1);
    if (!view)
        return;
    double r = currentCalibration().resolution;
    if (auto* live = qobject_cast<KvVideoView*>(videoView())) {
        const CameraParam& p = camera->current();
        const int preview = int(p[ParamPreviewRes].value);
        const int snap = int(p[ParamSnapRes].value);
        // Shapes are placed in preview pixels, so they are copied only when the picture has the
        // same resolution setting. They are cloned because the live view keeps its own.
        if (preview == snap) {
            KvMeasureManager* from = liveShapeManager(live);
            if (from && view->measureManager()) {
                QList<KvShape*> copies;
                from->cloneShapes(copies);
                view->measureManager()->setShapes(copies);
            }
        } else {
            const double previewRatio = camera->resolutionRatio(preview);
            // Converts the calibration from preview to snapshot pixels. With r = 2.0, a preview
            // ratio of 0.5 and a snapshot ratio of 1.0 the result is 2.0 * 1.0 / 0.5 = 4.0. A
            // preview ratio of zero leaves r unchanged and avoids the division.
            if (previewRatio != 0.0)
                r = r * camera->resolutionRatio(snap) / previewRatio;
        }
        view->setWatermark(live->watermark());
    }
    // The empty title makes addView number the tab, and false keeps it from being selected, so a
    // live view in front stays there during repeated captures.
    addView(view, QString(), img.width(), img.height(), r, false);
    view->setImage(img);
}

// Connects the open camera with the pane, its panels and the window, or takes those links away.
// Old links go first in every case, so wiring the same camera again does not double them. A null
// camera means dropping the links and nothing more.
void MainWindow::wireCamera(KvCamera* c, bool on)
{
    for (const QMetaObject::Connection& link : cameraLinks)
        disconnect(link);
    cameraLinks.clear();
    if (!c)
        return;
    // Runs for both directions, so the window's own attach state follows the camera even when no
    // links are made afterwards.
    attachCamera(c, on);
    if (!on)
        return;
    // Set before the signals are connected, so a capture started from a panel finds the callbacks
    // in place.
    c->setCaptureContext(captureContext());
    KvCtrlPanel* pane = cameraPane;
    // New connections in this method should go through this helper. One made without it would
    // survive the next unwiring and keep driving the old camera.
    auto add = [this](QMetaObject::Connection link) { cameraLinks.push_back(link); };
    // The controls only one kind of camera serves reach that kind alone (each pointer is null
    // for the other kinds); the connections keep their places, so that a control's receivers
    // run in the same order for every kind.
    auto* lib = qobject_cast<KvLibraryCamera*>(c);
    // The casts act as kind tests. A camera that is none of the three still gets the connections
    // made through KvCamera.
    auto* uvc = qobject_cast<KvUvcCamera*>(c);
    auto* net = qobject_cast<KvNetworkCamera*>(c);

    // The camera is captured by plain pointer, which holds because it is also the sender: the
    // connection ends when the camera is destroyed.
    add(connect(c, &KvCamera::imageCaptured, this, [this, c](const QImage& img) { showCapture(c, img); }));
    add(connect(c, &KvCamera::imageAutoCaptured, pane, &KvCtrlPanel::onImageAutoCaptured));
    // Connected after the pane's slot, so the pane hears of the frame first. A null image is
    // passed to the pane but not saved.
    add(connect(c, &KvCamera::imageAutoCaptured, this, [this, c](const QImage& img) {
        if (!img.isNull())
            saveSeriesFrame(c, img);
    }));
    add(connect(c, &KvCamera::startedRecVideo, pane, &KvCtrlPanel::onStartedRecVideo));
    add(connect(c, &KvCamera::stopedRecVideo, pane, &KvCtrlPanel::onStopedRecVideo));
    // The slot has several overloads; qOverload<>() picks the one without parameters, since a
    // plain member pointer would be ambiguous.
    add(connect(c, &KvCamera::auxRectChanged, pane, qOverload<>(&KvCtrlPanel::onAuxRectChanged)));
    add(connect(c, &KvCamera::dfcCaptureCallback, pane, &KvCtrlPanel::onDfcCaptureCallback));
    add(connect(c, &KvCamera::histLevelChanged, pane, &KvCtrlPanel::onLevelChanged));

    KvCapturePanel* cap = pane->capturePanel;
    // The pane is connected before the camera and Qt calls receivers in the order of connection,
    // so the pane has handled the new mode when the camera gets it.
    add(connect(cap, &KvCapturePanel::captureModeChanged, pane, &KvCtrlPanel::onCaptureModeChanged));
    if (lib)
        add(connect(cap, &KvCapturePanel::captureModeChanged, lib, &KvLibraryCamera::onCaptureModeChanged));
    add(connect(cap, &KvCapturePanel::curPrevResIndexChanged, c, &KvCamera::onCurPreviewResIndexChanged));
    if (lib)
        add(connect(cap, &KvCapturePanel::curSnapResIndexChanged, lib, &KvLibraryCamera::onCurSnapResIndexChanged));
    add(connect(cap, &KvCapturePanel::clickedBtnRecord, c, &KvCamera::onRecordVideoClicked));
    add(connect(cap, &KvCapturePanel::clickedBtnCapture, c, &KvCamera::onCaptureImageClicked));
    // Network cameras are also told when a slider is pressed and released, besides the value
    // changes that go to every kind. The exposure panel below has the same pair.
    if (net) {
        add(connect(cap, &KvCapturePanel::sliderPressed, net, &KvNetworkCamera::onSliderPressed));
        add(connect(cap, &KvCapturePanel::sliderReleased, net, &KvNetworkCamera::onSliderReleased));
    }
    // Here the order is the reverse of the capture mode: the camera gets the new state first, then
    // the pane.
    add(connect(cap, &KvCapturePanel::aexpStateChanged, c, &KvCamera::onAutoExpStateChanged));
    add(connect(cap, &KvCapturePanel::aexpStateChanged, pane, &KvCtrlPanel::onAutoExpStateChanged));
    add(connect(cap, &KvCapturePanel::expPanelHideStatusChanged, c, &KvCamera::onPanelHideStatusChanged));
    add(connect(cap, &KvCapturePanel::expTgtValueChanged, c, &KvCamera::onExpTgtValueChanged));
    // Exposure time goes to the pane, not directly to the camera, unlike target and gain next to
    // it. A direct link added here would bypass the pane's handling.
    add(connect(cap, &KvCapturePanel::expTimeValueChanged, pane, &KvCtrlPanel::onSliderExpTimeChanged));
    add(connect(cap, &KvCapturePanel::expTimeSliderReleased, pane, &KvCtrlPanel::onSliderExpTimeReleased));
    add(connect(cap, &KvCapturePanel::expGainValueChanged, c, &KvCamera::onExpGainValueChanged));
    if (lib) {
        add(connect(cap, &KvCapturePanel::triggerTimeChange, lib, &KvLibraryCamera::onTriggerTimeChanged));
        add(connect(cap, &KvCapturePanel::triggerSourceChange, lib, &KvLibraryCamera::onTriggerSourceChanged));
        add(connect(cap, &KvCapturePanel::triggerNumberChange, lib, &KvLibraryCamera::onTriggerNumberChanged));
    }
    add(connect(cap, &KvCapturePanel::trigger, pane, &KvCtrlPanel::onTrigger));
    add(connect(cap, &KvCapturePanel::btnOptionClicked, pane, &KvCtrlPanel::openTriggerOptionDlg));
    add(connect(cap, &KvCapturePanel::valueExpTimeEdit, pane, &KvCtrlPanel::onValueExpTimeEdit));
    if (lib) {
        add(connect(cap, &KvCapturePanel::focusValueChanged, lib, &KvLibraryCamera::onFocusValueChanged));
        add(connect(cap, &KvCapturePanel::lightValueChanged, lib, &KvLibraryCamera::onLightValueChanged));
    }
    add(connect(cap, &KvCapturePanel::startCapture, pane, &KvCtrlPanel::onStartCapture));
    // The edition's watermark goes on the live view when it is the current view.
    add(connect(cap, &KvCapturePanel::showWatermark, this, [this](const QString& text) {
        // Asks for the current view when the signal arrives, not when the camera is wired, so
        // switching tabs needs no rewiring.
        if (shownView && shownView->viewType() == ViewVideo)
            shownView->setWatermark(text);
    }));

    // The exposure panel offers several of the capture panel's controls and ends in the same
    // slots, so either panel drives the camera alike. A change to one set of links usually belongs
    // in the other too.
    KvExpPanel* e = pane->expPanel;
    if (net) {
        add(connect(e, &KvExpPanel::sliderPressed, net, &KvNetworkCamera::onSliderPressed));
        add(connect(e, &KvExpPanel::sliderReleased, net, &KvNetworkCamera::onSliderReleased));
    }
    add(connect(e, &KvExpPanel::stateAEChanged, c, &KvCamera::onAutoExpStateChanged));
    add(connect(e, &KvExpPanel::stateAEChanged, pane, &KvCtrlPanel::onAutoExpStateChanged));
    if (net)
        add(connect(e, &KvExpPanel::stateLLCChanged, net, &KvNetworkCamera::onLowLightCompStateChanged));
    // The camera handles the return to defaults before the pane does; swapping the two would run
    // the pane's slot on the state before the reset.
    add(connect(e, &KvExpPanel::clickedExpDft, c, &KvCamera::onExpDftClicked));
    add(connect(e, &KvExpPanel::clickedExpDft, pane, &KvCtrlPanel::onExpDftClicked));
    add(connect(e, &KvExpPanel::valueAETgtChanged, c, &KvCamera::onExpTgtValueChanged));
    add(connect(e, &KvExpPanel::valueExpTimeChanged, pane, &KvCtrlPanel::onSliderExpTimeChanged));
    add(connect(e, &KvExpPanel::expTimeSliderReleased, pane, &KvCtrlPanel::onSliderExpTimeReleased));
    add(connect(e, &KvExpPanel::valueExpGainChanged, c, &KvCamera::onExpGainValueChanged));
    add(connect(e, &KvExpPanel::expPanelHideStatusChanged, c, &KvCamera::onPanelHideStatusChanged));
    add(connect(e, &KvExpPanel::valueExpTimeEdit, pane, &KvCtrlPanel::onValueExpTimeEdit));

    // White balance signals go straight to the camera, without the pane in between. The mode
    // signal is served by UVC cameras alone.
    KvWBPanel* w = pane->wbPanel;
    add(connect(w, &KvWBPanel::stateAutoWBChanged, c, &KvCamera::onAWBStateChanged));
    add(connect(w, &KvWBPanel::clickedWB, c, &KvCamera::onWBClicked));
    add(connect(w, &KvWBPanel::clickedWBDft, c, &KvCamera::onWBDftClicked));
    add(connect(w, &KvWBPanel::valueWBTempChanged, c, &KvCamera::onWBTempValueChanged));
    add(connect(w, &KvWBPanel::valueWBTintChanged, c, &KvCamera::onWBTintValueChanged));
    add(connect(w, &KvWBPanel::valueWBRChanged, c, &KvCamera::onWBRValueChanged));
    add(connect(w, &KvWBPanel::valueWBGChanged, c, &KvCamera::onWBGValueChanged));
    add(connect(w, &KvWBPanel::valueWBBChanged, c, &KvCamera::onWBBValueChanged));
    add(connect(w, &KvWBPanel::wbPanelHideStatusChanged, c, &KvCamera::onPanelHideStatusChanged));
    if (uvc)
        add(connect(w, &KvWBPanel::wbMode, uvc, &KvUvcCamera::onWBMode));

    // Colour controls have slots in the common camera class, so they are connected without asking
    // for the kind.
    add(connect(pane->colorPanel, &KvColorPanel::clickedColorDft, c, &KvCamera::onColorDftClicked));
    add(connect(pane->colorPanel, &KvColorPanel::valueHueChanged, c, &KvCamera::onHueValueChanged));
    add(connect(pane->colorPanel, &KvColorPanel::valueSatChanged, c, &KvCamera::onSatValueChanged));
    add(connect(pane->colorPanel, &KvColorPanel::valueBriChanged, c, &KvCamera::onBriValueChanged));
    add(connect(pane->colorPanel, &KvColorPanel::valueConChanged, c, &KvCamera::onContrastValueChanged));
    add(connect(pane->colorPanel, &KvColorPanel::valueGamChanged, c, &KvCamera::onGammaValueChanged));
    add(connect(pane->powerPanel, &KvPowerPanel::clickedLightFrequency, c, &KvCamera::onLightFrequencyClicked));
    // The step goes to the pane, which also receives the exposure-time changes, while the mains
    // frequency beside it goes to the camera.
    add(connect(pane->powerPanel, &KvPowerPanel::expTimeStepChanged, pane, &KvCtrlPanel::onExpTimeStepChanged));
    if (lib)
        add(connect(pane->framePanel, &KvFramePanel::valueFrameSpeedChanged, lib, &KvLibraryCamera::onFrameSpeedLevelChanged));
    add(connect(pane->chromaPanel, &KvChromaPanel::clickedColorMode, c, &KvCamera::onColorModeClicked));
    // For other kinds of camera these two panels stay unconnected, so a click there reaches no
    // camera.
    if (lib) {
        add(connect(pane->samplePanel, &KvSamplePanel::clickedSubSample, lib, &KvLibraryCamera::onSubsampleClicked));
        add(connect(pane->bitdepthPanel, &KvBitdepthPanel::clickedBitdepth, lib, &KvLibraryCamera::onBitdepthClicked));
    }
    add(connect(pane->flipPanel, &KvFlipPanel::clickedHFlip, c, &KvCamera::onHFlipClicked));
    // The live view's shapes turn with the picture.
    add(connect(pane->flipPanel, &KvFlipPanel::clickedHFlip, this, [this] {
        if (KvMeasureManager* manager = liveShapeManager(shownView))
            manager->flipShapesHorizontally();
    }));
    add(connect(pane->flipPanel, &KvFlipPanel::clickedVFlip, c, &KvCamera::onVFlipClicked));
    // Counterpart for the vertical flip, with the same order and the same lookup at the time of
    // the click.
    add(connect(pane->flipPanel, &KvFlipPanel::clickedVFlip, this, [this] {
        if (KvMeasureManager* manager = liveShapeManager(shownView))
            manager->flipShapesVertically();
    }));

    // Histogram levels travel both ways: the panel's changes go to a library camera here, while
    // histLevelChanged, connected above, goes to the pane for every kind.
    if (lib) {
        add(connect(pane->histPanel, &KvHistPanel::levelChanged, lib, &KvLibraryCamera::onLevelChanged));
        add(connect(pane->histPanel, &KvHistPanel::currentIndexChanged, lib, &KvLibraryCamera::onCurHistChanneltIndexChanged));
        add(connect(pane->histPanel, &KvHistPanel::clickedHisDft, lib, &KvLibraryCamera::onHistDftClicked));
        add(connect(pane->histPanel, &KvHistPanel::clickedHisAuto, lib, &KvLibraryCamera::onHistAutoClicked));
    }
    add(connect(pane->miscPanel, &KvMiscPanel::valueSharpnessChanged, c, &KvCamera::onSharpnessValueChanged));
    add(connect(pane->miscPanel, &KvMiscPanel::valueDenoiseChanged, c, &KvCamera::onDenoiseValueChanged));
    add(connect(pane->miscPanel, &KvMiscPanel::clickedMiscDefault, c, &KvCamera::onMiscDftClicked));
    // Cooling and fan controls exist for library cameras alone.
    if (lib) {
        add(connect(pane->tecPanel, &KvTecPanel::tecStatusChanged, lib, &KvLibraryCamera::onTecStatusChanged));
        add(connect(pane->tecPanel, &KvTecPanel::tecTempChanged, lib, &KvLibraryCamera::onTecTempChanged));
        add(connect(pane->tecPanel, &KvTecPanel::fanSpeedLevelChanged, lib, &KvLibraryCamera::onFanSpeedLevelChanged));
    }
    // Both signals go to the pane for every kind of camera; the answer to a capture comes back
    // through dfcCaptureCallback, connected above.
    add(connect(pane->dfcPanel, &KvDfcPanel::clickedDfcCapture, pane, &KvCtrlPanel::onDfcCaptureClicked));
    add(connect(pane->dfcPanel, &KvDfcPanel::dfcStatusChanged, pane, &KvCtrlPanel::onDfcEnabled));
    if (lib)
        add(connect(pane->gainPanel, &KvGainPanel::clickedGain, lib, &KvLibraryCamera::onGainClicked));

    // This signal comes from the pane itself and not from one of its panels, so its connection is
    // easily overlooked when a panel is changed.
    if (lib)
        add(connect(pane, &KvCtrlPanel::eventTrigger, lib, &KvLibraryCamera::onEventTrigger));

    // What the camera reports moves the controls that show it.
    add(connect(c, &KvCamera::errorRaised, pane, &KvCtrlPanel::onCameraError));
    add(connect(c, &KvCamera::warningRaised, pane, &KvCtrlPanel::warnOccured));
    add(connect(c, &KvCamera::darkFieldCleared, pane, &KvCtrlPanel::onDarkFieldCleared));
    add(connect(c, &KvCamera::autoExposureChanged, pane, &KvCtrlPanel::showAutoExposure));
    add(connect(c, &KvCamera::exposureTargetChanged, pane, &KvCtrlPanel::showExposureTarget));
    // A changed and an applied value are separate signals with separate slots, for exposure time
    // and likewise for gain below, so they must not be merged into one link.
    add(connect(c, &KvCamera::exposureTimeChanged, pane, &KvCtrlPanel::showExposureTime));
    add(connect(c, &KvCamera::exposureTimeApplied, pane, &KvCtrlPanel::showAppliedExposureTime));
    add(connect(c, &KvCamera::gainChanged, pane, &KvCtrlPanel::showGain));
    add(connect(c, &KvCamera::gainApplied, pane, &KvCtrlPanel::showAppliedGain));
    add(connect(c, &KvCamera::videoStarted, pane, &KvCtrlPanel::onVideoStarted));
    add(connect(c, &KvCamera::panelValuesChanged, pane, &KvCtrlPanel::refreshPanel));
    // Goes directly to the exposure panel, the same one whose stateLLCChanged drives the network
    // camera.
    add(connect(c, &KvCamera::lowLightCompChanged, e, &KvExpPanel::setLowLightComp));
    add(connect(c, &KvCamera::triggerDone, cap, &KvCapturePanel::resetTrigger));
    KvWBPanel* wb = w;
    add(connect(c, &KvCamera::autoWhiteBalanceChanged, wb, &KvWBPanel::setAutoWB));
    add(connect(c, &KvCamera::whiteBalanceModeChanged, wb, &KvWBPanel::showWhiteBalanceMode));
    // The panel is the context object of this lambda and of those that follow, so the connection
    // ends with the panel and the captured pointer is not used after that.
    add(connect(c, &KvCamera::whiteBalanceTemperatureChanged, wb, [wb](int v) { wb->setTemp(v); }));
    add(connect(c, &KvCamera::whiteBalanceTintChanged, wb, [wb](int v) { wb->setTint(v); }));
    add(connect(c, &KvCamera::whiteBalanceRedChanged, wb, [wb](int v) { wb->setRed(v); }));
    add(connect(c, &KvCamera::whiteBalanceGreenChanged, wb, [wb](int v) { wb->setGreen(v); }));
    add(connect(c, &KvCamera::whiteBalanceBlueChanged, wb, [wb](int v) { wb->setBlue(v); }));
    KvColorPanel* color = pane->colorPanel;
    add(connect(c, &KvCamera::hueChanged, color, [color](int v) { color->setHue(v); }));
    add(connect(c, &KvCamera::saturationChanged, color, [color](int v) { color->setSaturation(v); }));
    add(connect(c, &KvCamera::gammaChanged, color, [color](int v) { color->setGamma(v); }));
    add(connect(c, &KvCamera::contrastChanged, color, [color](int v) { color->setContrast(v); }));
    add(connect(c, &KvCamera::brightnessChanged, color, [color](int v) { color->setBrightness(v); }));
    KvHistPanel* hist = pane->histPanel;
    add(connect(c, &KvCamera::colorModeChanged, hist, &KvHistPanel::setColorMode));
    // Just the low byte of the reported number selects the channel: 258, or 0x102, becomes 2.
    add(connect(c, &KvCamera::histogramChannelChanged, hist, [hist](int ch) { hist->setChannel(ch & 0xff); }));
    KvPowerPanel* power = pane->powerPanel;
    // The signal carries one value but the setter takes two arguments, so the lambda supplies the
    // second. The subsample link below does the same.
    add(connect(c, &KvCamera::powerFrequencyChanged, power, [power](int v) { power->setLightFrequency(v, true); }));
    KvSamplePanel* sample = pane->samplePanel;
    add(connect(c, &KvCamera::subsampleChanged, sample, [sample](int v) { sample->setSampleMode(v, true); }));
    KvMiscPanel* misc = pane->miscPanel;
    // The last two links are kept as handles like the others; what is connected after them in this
    // method has to be added too.
    add(connect(c, &KvCamera::sharpnessChanged, misc, [misc](int v) { misc->setSharpness(v); }));
    add(connect(c, &KvCamera::denoiseChanged, misc, [misc](int v) { misc->setDenoise(v); }));
}

