// KvCamera: the controller of one open camera. It owns the live frame buffer and the two
// parameter blocks, reports what happened through typed signals, and gives its kinds (library,
// network and direct UVC cameras) the frame hand-off, still-image save, exposure slider mapping,
// time-lapse series and status texts. Its virtual members are the operations every kind serves
// (or that kind-agnostic callers use, with a harmless base behaviour); a camera slot of the base
// does nothing until a kind overrides it. A control only one kind has is a slot of that kind,
// which the main window connects when it attaches such a camera.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTime>
#include <cstdint>
#include <functional>
#include <atomic>
#include <functional>
#include <mutex>

#include "app/camera/kvcamprofile.h"
#include "app/camera/kvcamtypes.h"
#include "app/views/kvauxrect.h"
#include "app/common/settingtypes.h"

class QTimer;
class KvDfc;
class KvStitchRunner;
class KvViewHost;
namespace imagepro {
class CEdfProcessor;
}

// The 40-byte bitmap information header that describes the frame buffer.
struct KvFrameHeader {
    uint32_t size = 40;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t planes = 1;
    uint16_t bitCount = 24;
    uint32_t compression = 0;
    uint32_t sizeImage = 0;
    int32_t xPelsPerMeter = 0;
    int32_t yPelsPerMeter = 0;
    uint32_t clrUsed = 0;
    uint32_t clrImportant = 0;
};
static_assert(sizeof(KvFrameHeader) == 40);

// Bytes of a 24-bit frame of width x height with rows padded to 4 bytes.
inline size_t rgb24FrameBytes(int width, int height)
{
    if (width <= 0 || height <= 0)
        return 0;
    return static_cast<size_t>((24 * static_cast<int64_t>(width) + 31) >> 5) * 4 * static_cast<size_t>(height);
}

// The limits of a time-lapse series, as the main window's time-lapse dialog sets them.
struct AutoCaptureConfig {
    int intervalSeconds = 0;  // 0: one image per frame
    int countLimit = 0;       // <= 0: none
    int timeLimitSeconds = 0; // <= 0: none
    int lightLeadSeconds = 0; // light switched on this long before each capture; 0: never
};

class KvShape;

// How a capture is dressed when it is saved: the live view's watermark and shapes (burnt in, or
// as a layer beside the file) and its resolution. Plain (live false) when the live view is not
// the current view, or without a window.
struct CaptureDecor {
    bool live = false;
    QString watermark;
    QList<KvShape*> shapes;
    double resolution = 0.0;
    bool withLayer = true;
};

// What the window hands a controller for its captures and recordings; each part may be empty
// (no window): then nothing is quick-saved or recorded, and captures are written plain.
struct CaptureContext {
    // The path of the next image (kind 0) or video (kind 1) under the save rules; empty when
    // none can be made (the window has said so).
    std::function<QString(int kind)> savePath;
    // Tells the user how a quick save went.
    std::function<void(const QString& path, bool written)> reportQuickSave;
    std::function<CaptureDecor()> decor;
};

// The histogram callback of the camera library (four 256-entry tables and the context).
using KvHistogramCallback = void (*)(const float*, const float*, const float*, const float*, void*);

class KvCamera : public QObject {
    Q_OBJECT
public:
    KvCamera();
    ~KvCamera() override;

    virtual int cameraType() const { return 0; }
    virtual QString videoTitle() const { return QString(); }
    virtual QString frameRateText() const;
    // 0 on success.
    virtual int open() { return 1; }
    // Why the last open failed or the stream ended, in one line for the user (empty when unknown).
    virtual QString errorReason() const { return QString(); }
    virtual bool isColor() const { return false; }
    virtual bool hasWBRect() const { return false; }
    virtual bool hasAERect() const { return false; }
    virtual void quickSave(bool) {}
    virtual void close() {}
    // Writes the block to the camera; takes ownership of it.
    virtual void applyParams(CameraParam* block) { delete block; }
    virtual void enableHistogram(KvHistogramCallback, void*) {}
    virtual void auxRects(QRect*, QRect*) const {}
    virtual double resolutionRatio(int) const { return 1.0; }
    virtual void setLightSource(bool) {}
    // Dark-field correction: starts averaging n dark frames (true when averaging now runs; a
    // call while it runs ends it with the frames so far), tells whether a dark frame exists,
    // and switches its subtraction on or off.
    bool startDfcCapture(int n);
    bool hasDarkFrame() const;
    void setDfcEnabled(bool on);

    // Exposure slider: cubic, so that short exposures get most of the travel.
    virtual int expTimeToSlider(int us) const;
    virtual int sliderToExpTime(int pos) const;
    virtual void setExpTimeRange(int min, int max, int* sliderMinOut, int* sliderMaxOut);
    virtual void updateResolutions() {}
    // Sensor temperature in degrees Celsius; -999 without a thermometer.
    virtual float temperature() const { return -999.0f; }
    // Starts a recording of the live stream into the next video file of the save rules, or
    // stops the running one. Frames go to the video writer's queue; a full queue drops them.
    virtual void startRecord(int width, int height);
    virtual void stopRecord();
    bool isRecording() const { return recording; }
    int64_t droppedRecordFrames() const { return recordDropped; }
    // The whole frames per second a file is opened with: the stream's measured rate, never
    // below 1 (a stream just started or slower than one a second) nor unbounded.
    static int recordFrameRate(float averageRate);

    // Where captures and recordings go and how captures are dressed (handed down by the window).
    void setCaptureContext(CaptureContext context) { captureContext = std::move(context); }
    // The IO-line settings the camera gets when it enters trigger mode (owned by the caller).
    void setIoSettings(const IoCtrlSettings* settings) { ioSettings = settings; }
    // The tab area live processing opens its view in and shows its results in (handed down by
    // the window; null: no live processing starts).
    void setViewHost(KvViewHost* host) { viewHost = host; }

    // Frame hand-off of the kinds' frame handlers (upright RGB frames, rows padded to 4 bytes):
    // emits frameReady, which the main window routes to its current view.
    void displayFrame(const uint8_t* data, int width, int height);
    // The same for a frame the receivers may keep without a copy (see frameReady).
    void displayFrame(const QImage& shared);
    void emitStillImage(const uint8_t* data, int width, int height);
    void saveQuickImage(const uint8_t* data, int width, int height);
    void saveCapturedImage(QImage image);
    // Writes a capture to path as every capture is saved: FITS as it is; other types with the
    // live view's watermark and its shapes (burnt in, or as a layer beside the file) when the
    // capture context says the live view is current, else plain; true when everything was
    // written.
    bool writeCapture(QImage image, const QString& path);
    // Live processing (kvcamprocess.cpp): startProcessing starts live stitching (mode 0) or live
    // depth fusion (mode 1) in a new processing view, or stops the running one instead;
    // feedProcessor hands each displayed frame to the running worker; a frame of another size
    // (the resolution changed) ends processing, whose views and workers are made for one size.
    void feedProcessor(const uint8_t* data, int width, int height, int bits);
    bool isProcessing() const { return stitcher != nullptr || edfWorker != nullptr; }
    void startProcessing(int mode);
    void stopProcessing();
    // Shows the failure of the running worker and ends processing.
    void processingFailed();
    void writeRecordFrame(const uint8_t* data, int width, int height);

    // Time-lapse series.
    void setAutoCapture(bool on);
    bool autoCaptureActive() const { return autoCaptureRunning; }
    QString autoCaptureText() const;
    // Where the series takes its limits from; the main window installs its dialog's values.
    static std::function<AutoCaptureConfig()> autoCaptureSource;

    QString recordTimeText() const;
    QString temperatureText(bool withLabel) const;
    QSize maxResolution() const;

    const CameraParam& defaults() const { return defaultParams; }
    const CameraParam& current() const { return currentParams; }
    const uint8_t* frameData() const { return frameBuffer; }
    QSize frameSize() const { return QSize(frameHeader.width, frameHeader.height); }
    QList<QSize> previewResolutions() const { return resolutions; }
    float currentFrameRate() const { return frameRate; }
    float averageRate() const { return averageFrameRate; }
    uint32_t frames() const { return frameCount; }

signals:
    // The camera failed (the pane closes it and tells the user) or warns of a setting.
    void errorRaised(eErrors error);
    void warningRaised(eWarnings warning);
    // The dark frame was discarded.
    void darkFieldCleared();
    // A value of the camera changed (by the camera, a default restored, a refusal rolled back):
    // the control that shows it moves to it.
    void autoExposureChanged(bool on);
    void exposureTargetChanged(int target);
    void lowLightCompChanged(bool on);
    void exposureTimeChanged(int us);
    void gainChanged(int gain);
    // The camera took the exposure time or gain a control was moved to: only the text follows.
    void exposureTimeApplied(int us);
    void gainApplied(int gain);
    void autoWhiteBalanceChanged(int mode);
    // The white-balance mode of a direct UVC camera: 0 manual, 1 automatic, 2 none.
    void whiteBalanceModeChanged(int mode);
    void whiteBalanceTemperatureChanged(int kelvin);
    void whiteBalanceTintChanged(int tint);
    void whiteBalanceRedChanged(int gain);
    void whiteBalanceGreenChanged(int gain);
    void whiteBalanceBlueChanged(int gain);
    void hueChanged(int value);
    void saturationChanged(int value);
    void gammaChanged(int value);
    void contrastChanged(int value);
    void brightnessChanged(int value);
    // 0 colour, 1 monochrome.
    void colorModeChanged(int mode);
    void histogramChannelChanged(int channel);
    void powerFrequencyChanged(int index);
    void subsampleChanged(int mode);
    void sharpnessChanged(int value);
    void denoiseChanged(int value);
    // The stream (re)started, at the size frameSize() tells.
    void videoStarted();
    // A trigger run ended.
    void triggerDone();
    // Several values of a panel changed at once: it is repainted.
    void panelValuesChanged(CameraPanel panel);
    void startedRecVideo(int flag);
    void stopedRecVideo(int flag, QString info);
    void histLevelChanged(ushort* low, ushort* high);
    void imageCaptured(QImage img);
    void imageAutoCaptured(QImage img);
    void multiTriggerd(QImage img);
    void dfcCaptureCallback(int step, int total);
    void auxRectChanged();
    void eventOccurred(uint event, uint param);
    // A new live frame: upright RGB rows padded to 4 bytes, valid only during the emission
    // (receivers connect directly and copy what they keep). shared, when not null, is the same
    // frame as a read-only RGB888 image over the controller's memory that a receiver may keep
    // instead of copying: the memory is not written again while any copy of the image lives.
    void frameReady(const uchar* data, int width, int height, const QImage& shared);
    // The live depth fusion or stitching of this camera's frames stopped.
    void liveProcessingEnded();
    // Live processing could not start or its worker failed (it has stopped): the message for
    // the user.
    void liveProcessingFailed(const QString& message);
    // A message for the status bar (a setting the camera refused, and why).
    void statusMessage(QString text);
    void showStitchImage(void* outData, int outW, int outH, int curW, int curH, int posX, int posY, int quality,
                         float sharpness, int bupdate, int bsize);
    void doStitchEvent(int evt);
    void showEdfImage(int result, void* outData, int stride, int outW, int outH, int outType);
    void doEdfEvent(int evt);

public slots:
    virtual void onAuxRectChanged(QRect, eAuxRectType) {}
    virtual void onExpTimeValueChanged(int) {}
    void onAutoCaptureTimeout();
    // The workers' results and events, queued to the GUI thread.
    void onShowStitchImage(void* outData, int outW, int outH, int curW, int curH, int posX, int posY, int quality,
                           float sharpness, int bupdate, int bsize);
    void onDoStitchEvent(int evt);
    void onShowEdfImage(int result, void* outData, int stride, int outW, int outH, int outType);
    void onDoEdfEvent(int evt);

public slots:
    // Public (not protected) so that the control pane can connect them by member pointer.
    virtual pCameraParam loadParamsCfg() { return nullptr; }
    virtual void saveParamsCfg() {}
    virtual void onCurPreviewResIndexChanged(int) {}
    virtual void onRecordVideoClicked(bool) {}
    virtual void onCaptureImageClicked(bool) {}
    virtual void onAutoExpStateChanged(int) {}
    virtual void onExpDftClicked(bool) {}
    virtual void onExpTgtValueChanged(int) {}
    virtual void onExpGainValueChanged(int) {}
    virtual void onPanelHideStatusChanged(int) {}
    virtual void onAWBStateChanged(int) {}
    virtual void onWBClicked(bool) {}
    virtual void onWBDftClicked(bool) {}
    virtual void onWBTempValueChanged(int) {}
    virtual void onWBTintValueChanged(int) {}
    virtual void onWBRValueChanged(int) {}
    virtual void onWBGValueChanged(int) {}
    virtual void onWBBValueChanged(int) {}
    virtual void onColorDftClicked(bool) {}
    virtual void onHueValueChanged(int) {}
    virtual void onSatValueChanged(int) {}
    virtual void onBriValueChanged(int) {}
    virtual void onContrastValueChanged(int) {}
    virtual void onGammaValueChanged(int) {}
    virtual void onLightFrequencyClicked(int, bool) {}
    virtual void onColorModeClicked(int, bool) {}
    virtual void onVFlipClicked(bool) {}
    virtual void onHFlipClicked(bool) {}
    virtual void onSharpnessValueChanged(int) {}
    virtual void onDenoiseValueChanged(int) {}
    virtual void onMiscDftClicked() {}
    virtual void onEventCome(uint, uint) {}

protected:
    // Emits the changed-signal of a parameter item with its value; false for an item that has
    // no control of its own.
    bool reportItem(int item, int value);
    // The text key that names a parameter item in a message.
    static const char* itemLabelKey(int item);
    // Tells the status bar that the camera refused a setting: "<setting>: <failed> (<code>)".
    void reportRefusal(const char* labelKey, const QString& code);
    void onLightCompTimeout();
    void startLightCompTimer();

    // The shared middle of the kinds' frame roads: turns a pulled library frame upright in place,
    // shows it, ticks a time-lapse series that takes every frame and feeds a running processor.
    // True when the processor took the frame (no still comes from it then).
    bool presentFrame(uint8_t* frame, int width, int height);
    // Makes frameBuffer a zeroed 24-bit frame of width x height (the old one is freed); false,
    // with no buffer, for a size that is not positive or too large for the frame header.
    bool allocFrame(int width, int height);
    // The kinds' frame handlers pass each library frame (before it is turned upright) here: it
    // joins a running dark-field average or is corrected.
    void applyDarkField(uint8_t* frame, int width, int height);
    // Discards the dark-field corrector and tells the pane.
    void dropDarkField();
    static void dfcCallback(void* context, int a, int b, const uint8_t* data);

    KvDfc* dfc = nullptr;
    uint8_t* frameBuffer = nullptr;
    KvFrameHeader frameHeader;
    CameraParam defaultParams{};
    CameraParam currentParams{};
    QElapsedTimer streamTimer;
    uint32_t frameCount = 0;
    float frameRate = 25.0f;
    float averageFrameRate = 0.0f;
    bool stillMatchesPreview = false;
    bool capturePending = false;
    bool autoCaptureRunning = false;
    bool recording = false;
    bool quickSavePending = false;
    int expMin = 0;
    int expMax = 0;
    int sliderMin = 0;
    int sliderMax = 0;
    int sliderUnit = 1000;  // microseconds per slider position
    int autoCaptureTaken = 0;
    int autoCaptureSeconds = 0;
    QList<QSize> resolutions;
    void* videoHandle = nullptr;
    QTime recordStart;
    QString recordPath;
    std::mutex recordMutex;
    std::atomic<int64_t> recordDropped{0};  // frames the full writer queue turned away
    bool recordFailed = false;              // the file stopped taking frames (a full disk)
    imagepro::CEdfProcessor* edfWorker = nullptr;
    KvStitchRunner* stitcher = nullptr;
    QTimer* autoCaptureTimer = nullptr;
    QTimer* lightTimer = nullptr;
    uint8_t* processBuffer = nullptr;
    size_t processBufferBytes = 0;
    QSize processFrameSize;  // the frame size the running worker was made for
    // The workers' signals reach their slots through this object, one per run: results of a
    // stopped run still queued when the next run starts are dropped with it.
    QObject* processRelay = nullptr;
    AutoCaptureConfig autoCaptureConfig;
    const IoCtrlSettings* ioSettings = nullptr;
    KvViewHost* viewHost = nullptr;
    CaptureContext captureContext;
    // The path of the next image (kind 0) or video (kind 1); empty without a context.
    QString nextSavePath(int kind) const { return captureContext.savePath ? captureContext.savePath(kind) : QString(); }

    // Frames per second over a stream time; 0 when no whole millisecond has passed yet.
    static float ratePerSecond(uint64_t frames, int64_t milliseconds);
};
