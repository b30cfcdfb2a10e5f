// The camera controller base: exposure slider mapping, frame hand-off as a signal, stills and
// quick save, time-lapse series and the status texts (recording: kvcamrecord.cpp).
#include "app/camera/kvcamera.h"

#include "app/camera/kvdfc.h"
#include "app/camera/kvcamprocess.h"
#include "app/camera/kvframefix.h"

#include <QTimer>
#include <cmath>
#include <cstdlib>

#include "app/measure/kvcanvasmeasure.h"
#include "app/views/kvview.h"
#include "app/measure/shapelayer.h"
#include "app/common/imagefiletypes.h"
#include "app/common/translation.h"
#include "imagepro/edfprocessor.h"
#include "imagepro/files/kvfitswriter.h"

// Turns a camera's frames into the live picture, stills, time-lapse images and saved files, and
// maps exposure times to slider positions. A kind's frame handler passes each frame to
// presentFrame, which shows it by signal, ticks a time-lapse series that has no timer and feeds a
// running live-processing worker. Stills and quick saves wait on a pending flag that the next
// frame passed in clears. writeCapture then dresses the image with what the capture context
// supplies. Series state is reset in setAutoCapture and advanced in onAutoCaptureTimeout. Exposure
// mapping depends on setExpTimeRange having run first.
std::function<AutoCaptureConfig()> KvCamera::autoCaptureSource;

namespace {

// The frame as an RGB888 image over the caller's memory (rows padded to 4 bytes).
QImage wrapFrame(const uint8_t* data, int width, int height)
{
    // Computed in 64 bits so that a large width does not overflow. A width of 5 gives (120 + 31)
    // >> 5 = 4 words, so 16 bytes a row for 15 bytes of pixels.
    const int pitch = static_cast<int>((24 * static_cast<int64_t>(width) + 31) >> 5) * 4;
    // The image does not own the pixels, so whoever keeps it beyond the life of the frame must
    // take a copy().
    return QImage(data, width, height, pitch, QImage::Format_RGB888);
}

}  // namespace

KvCamera::KvCamera() : QObject(nullptr)
{
    // Queued connections can carry these enums only once they are registered by name.
    qRegisterMetaType<CameraPanel>("CameraPanel");
    qRegisterMetaType<eTriggerType>("eTriggerType");
}

KvCamera::~KvCamera()
{
    delete dfc;
    // This timer has no parent and must be deleted by hand; lightTimer is a child of this object
    // and goes with it.
    delete autoCaptureTimer;
    // A processing view still attached to a worker lets go of it (and takes its last mosaic);
    // then the workers' threads end before the controller their callbacks signal goes.
    if (isProcessing())
        emit liveProcessingEnded();
    delete stitcher;
    delete edfWorker;
    std::free(processBuffer);
}

float KvCamera::ratePerSecond(uint64_t frames, int64_t milliseconds)
{
    if (milliseconds <= 0)
        return 0.0f;
    // Multiplying in double before dividing keeps fractions and avoids integer overflow: 50 frames
    // in 2000 ms give 25.0.
    return static_cast<float>(static_cast<double>(frames) * 1000.0 / static_cast<double>(milliseconds));
}

// Returns a text key, not the text itself; reportRefusal looks it up. Items set by related
// controls share one key, such as both flips or the two white-balance sliders.
const char* KvCamera::itemLabelKey(int item)
{
    switch (item) {
    case ParamPreviewRes: return "ids_res";
    case ParamAutoExposure: return "ids_autoe";
    case ParamAutoExpTarget: return "ids_expta";
    case ParamExpTime:
    case ParamTriggerExpTime: return "ids_expti";
    case ParamExpGain: return "ids_gain";
    case ParamWBTemp:
    case ParamWBTint: return "ids_whitebalance";
    case ParamSharpness: return "ids_srp";
    case ParamDenoise: return "ids_den";
    case ParamSaturation: return "ids_sat";
    case ParamGamma: return "ids_gamma";
    case ParamContrast: return "ids_con";
    case ParamHue: return "ids_hue";
    case ParamBrightness: return "ids_bri";
    case ParamPowerFrequency: return "ids_power";
    case ParamBitDepth: return "ids_bitdepth";
    case ParamFrameSpeed: return "ids_framerate";
    case ParamHFlip:
    case ParamVFlip: return "ids_flip";
    case ParamMonochrome: return "ids_colorgray";
    case ParamBinSkip: return "ids_sampling";
    case ParamTecSwitch: return "ids_tec";
    case ParamTecTarget: return "ids_ttemp";
    case ParamFanSpeed: return "ids_fan";
    case ParamTriggerSource:
    case ParamTriggerNumber: return "IDD_CAMERATRIGGER.tr";
    case ParamConversionGain: return "ids_cvtgain";
    case ParamFocus: return "ids_focus";
    case ParamLight: return "ids_lightsource";
    default: return "ids_errgeneric";
    }
}

void KvCamera::reportRefusal(const char* labelKey, const QString& code)
{
    QString label = lookupText(labelKey);
    // A key without a translation is shown as it is, so the message still names the setting.
    if (label.isEmpty())
        label = QString::fromLatin1(labelKey);
    QString failed = lookupText("ids_errgeneric");
    if (failed.isEmpty())
        failed = QStringLiteral("The operation failed.");
    // The three texts go into one arg() call, which substitutes in a single pass; a percent sign
    // inside a translated text or the code is therefore not taken for a placeholder.
    emit statusMessage(QStringLiteral("%1: %2 (%3)").arg(label, failed, code));
}

QString KvCamera::frameRateText() const
{
    // The temporary UTF-8 arrays live until the end of the full expression, so the pointers stay
    // valid during formatting.
    return QString::asprintf("%s: %.1f, %s: %u", lookupText("ids_framerate").toUtf8().constData(),
                             static_cast<double>(frameRate), lookupText("ids_frame").toUtf8().constData(),
                             frameCount);
}

// Sets the range that both slider conversions rely on. The minimum is forced into 0 to expMax, and
// either output pointer may be null.
void KvCamera::setExpTimeRange(int min, int max, int* sliderMinOut, int* sliderMaxOut)
{
    expMax = std::max(max, 0);
    expMin = std::clamp(min, 0, expMax);
    // A position is a millisecond, or a microsecond for a camera whose longest time is shorter
    // than one millisecond, so the slider always has a range that does not run backwards.
    sliderUnit = expMax >= 1000 ? 1000 : 1;
    sliderMax = expMax / sliderUnit;
    // The inverse of the cubic curve at expMin, in double because the product would overflow an
    // int. For 100 to 1000000 us the unit is 1000, sliderMax is 1000 and lowest is about 46.4, so
    // sliderMin becomes 47.
    const double lowest = std::cbrt(static_cast<double>(expMin) * expMax * expMax) / sliderUnit;
    // Rounding up could reach sliderMax, so the lower end is held one position below it. Only a
    // fixed exposure time gets equal ends.
    sliderMin = expMin == expMax ? sliderMax : std::min(static_cast<int>(lowest + 1.0), sliderMax - 1);
    if (sliderMinOut)
        *sliderMinOut = sliderMin;
    if (sliderMaxOut)
        *sliderMaxOut = sliderMax;
}

int KvCamera::expTimeToSlider(int us) const
{
    // An empty range would divide by zero below.
    if (sliderMax <= 0)
        return sliderMin;
    // The cube root undoes the cube in sliderToExpTime. With sliderMax 1000 and unit 1000, 125000
    // us is 0.125 of the range, whose root 0.5 gives position 500.
    const int pos = static_cast<int>(std::cbrt(us / (static_cast<double>(sliderMax) * sliderUnit)) * sliderMax);
    return std::clamp(pos, sliderMin, sliderMax);
}

int KvCamera::sliderToExpTime(int pos) const
{
    // The ends return the exact limits, because sliderMin is rounded and the whole-number
    // sliderMax may have cut off part of expMax.
    if (pos <= sliderMin)
        return expMin;
    if (pos >= sliderMax || sliderMax <= 0)
        return expMax;
    const double x = static_cast<double>(pos) / sliderMax;
    // Position 500 of 1000 with unit 1000 gives 0.5 cubed times 1000000, which is 125000 us.
    const int t = static_cast<int>(x * x * x * sliderMax * sliderUnit);
    return std::clamp(t, expMin, expMax);
}

bool KvCamera::presentFrame(uint8_t* frame, int width, int height)
{
    uprightRgbInPlace(frame, width, height);
    displayFrame(frame, width, height);
    // A running series without a timer is one with interval 0, so each presented frame is its
    // tick.
    if (autoCaptureRunning && !autoCaptureTimer)
        onAutoCaptureTimeout();
    if (!isProcessing())
        return false;
    feedProcessor(frame, width, height, 8);
    return true;
}

bool KvCamera::allocFrame(int width, int height)
{
    std::free(frameBuffer);
    frameBuffer = nullptr;
    const size_t bytes = rgb24FrameBytes(width, height);
    // sizeImage in the header has 32 bits, so a larger frame is refused. A size that is not
    // positive arrives here as 0 bytes and fails too.
    const bool fits = bytes > 0 && bytes <= UINT32_MAX;
    frameHeader.width = fits ? width : 0;
    frameHeader.height = fits ? height : 0;
    frameHeader.sizeImage = fits ? static_cast<uint32_t>(bytes) : 0;
    if (!fits)
        return false;
    frameBuffer = static_cast<uint8_t*>(std::calloc(bytes, 1));
    return frameBuffer != nullptr;
}

void KvCamera::displayFrame(const uint8_t* data, int width, int height)
{
    // The null image tells receivers that this memory is valid only during the emission and must
    // be copied.
    emit frameReady(data, width, height, QImage());
}

void KvCamera::displayFrame(const QImage& shared)
{
    // constBits() does not detach, so the pointer refers to the same pixels as the image passed
    // along with it.
    emit frameReady(shared.constBits(), shared.width(), shared.height(), shared);
}

void KvCamera::emitStillImage(const uint8_t* data, int width, int height)
{
    if (!capturePending)
        return;
    // Cleared before the emission, so one request yields one still and a receiver may already ask
    // for the next. The copy is needed because the frame memory belongs to the caller.
    capturePending = false;
    emit imageCaptured(wrapFrame(data, width, height).copy());
}

void KvCamera::saveQuickImage(const uint8_t* data, int width, int height)
{
    if (!quickSavePending)
        return;
    quickSavePending = false;
    saveCapturedImage(wrapFrame(data, width, height).copy());
}

void KvCamera::saveCapturedImage(QImage image)
{
    // A quick save is made only while the live view is the current view.
    if (!captureContext.decor || !captureContext.decor().live)
        return;
    // Asked for only after the live check, so no path is requested for a save that will not
    // happen.
    const QString path = nextSavePath(0);
    if (path.isEmpty())
        return;
    const bool written = writeCapture(image, path);
    if (captureContext.reportQuickSave)
        captureContext.reportQuickSave(path, written);
}

bool KvCamera::writeCapture(QImage image, const QString& path)
{
    if (imageFileType(path) == ImageFileType::Fits) {
        // The FITS writer takes packed rows: the image's rows are padded to 4 bytes.
        const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
        return imagepro::KvFitsWriter::instance().writeRows(path.toLocal8Bit().constData(), rgb.width(), rgb.height(),
                                                            rgb.constBits(), static_cast<size_t>(rgb.bytesPerLine()),
                                                            3, 8);
    }
    // Fetched afresh for each capture. Without a context the default has live false, and the image
    // is written plain.
    const CaptureDecor decor = captureContext.decor ? captureContext.decor() : CaptureDecor{};
    if (!decor.live)
        return writeImageFile(image, path);
    KvShapeLayer::instance().drawWatermark(decor.watermark, image);
    const double resolution = decor.resolution;
    // The shapes are burnt in or stored only when still and preview use the same resolution
    // setting; otherwise the layer is written without shapes.
    if (currentParams[ParamSnapRes].value == currentParams[ParamPreviewRes].value) {
        const QList<KvShape*>& shapes = decor.shapes;
        if (!decor.withLayer) {
            KvShapeLayer::instance().burnShapes(shapes, image);
            return writeImageFile(image, path);
        }
        // The layer is written only after the image file succeeded, and both must succeed for
        // true.
        return writeImageFile(image, path) && KvShapeLayer::instance().write(path, resolution, shapes);
    }
    if (!writeImageFile(image, path))
        return false;
    // Scales the live view's resolution to the still's size: ratios of 2 for the still and 1 for
    // the preview double it. The base resolutionRatio returns 1.0 for every index, which leaves
    // the value unchanged.
    const double ratio = resolutionRatio(static_cast<int>(currentParams[ParamSnapRes].value)) /
                         resolutionRatio(static_cast<int>(currentParams[ParamPreviewRes].value));
    return KvShapeLayer::instance().write(path, resolution * ratio, {});
}

bool KvCamera::startDfcCapture(int n)
{
    if (!dfc)
        dfc = new KvDfc;
    // Read before start(), because a call during averaging ends it and the old state would be
    // lost.
    const bool wasAveraging = dfc->isAveraging();
    dfc->start(frameHeader.width, frameHeader.height, n, &KvCamera::dfcCallback, this);
    // A stop before the first frame makes no dark frame and so no result report: end it here.
    if (wasAveraging && !dfc->hasDarkFrame())
        emit dfcCaptureCallback(0, 0);
    return dfc->isAveraging();
}

bool KvCamera::hasDarkFrame() const { return dfc && dfc->hasDarkFrame(); }

void KvCamera::setDfcEnabled(bool on)
{
    if (dfc)
        dfc->setEnabled(on);
}

void KvCamera::dfcCallback(void* context, int a, int b, const uint8_t* data)
{
    auto* self = static_cast<KvCamera*>(context);
    // Progress carries (frames added, frames wanted); the result ends the capture.
    if (data)
        emit self->dfcCaptureCallback(0, 0);
    else
        emit self->dfcCaptureCallback(a, b);
}

void KvCamera::applyDarkField(uint8_t* frame, int width, int height)
{
    // The corrector was started with the size in frameHeader, so a frame of another size is left
    // untouched.
    if (!dfc || !frame || width != frameHeader.width || height != frameHeader.height)
        return;
    if (dfc->addFrame(frame))
        dfc->correct(frame);
}

// The caller's value goes out as given, except that auto exposure and low-light compensation
// become on or off. False means that nothing was emitted.
bool KvCamera::reportItem(int item, int value)
{
    switch (item) {
    case ParamAutoExposure: emit autoExposureChanged(value != 0); return true;
    case ParamAutoExpTarget: emit exposureTargetChanged(value); return true;
    case ParamExposureComp: emit lowLightCompChanged(value != 0); return true;
    case ParamExpTime: emit exposureTimeChanged(value); return true;
    case ParamExpGain: emit gainChanged(value); return true;
    case ParamAutoWB: emit autoWhiteBalanceChanged(value); return true;
    case ParamWBTemp: emit whiteBalanceTemperatureChanged(value); return true;
    case ParamWBTint: emit whiteBalanceTintChanged(value); return true;
    case ParamWBRed: emit whiteBalanceRedChanged(value); return true;
    case ParamWBGreen: emit whiteBalanceGreenChanged(value); return true;
    case ParamWBBlue: emit whiteBalanceBlueChanged(value); return true;
    case ParamHue: emit hueChanged(value); return true;
    case ParamSaturation: emit saturationChanged(value); return true;
    case ParamGamma: emit gammaChanged(value); return true;
    case ParamContrast: emit contrastChanged(value); return true;
    case ParamBrightness: emit brightnessChanged(value); return true;
    case ParamMonochrome: emit colorModeChanged(value); return true;
    case ParamPowerFrequency: emit powerFrequencyChanged(value); return true;
    case ParamBinSkip: emit subsampleChanged(value); return true;
    case ParamSharpness: emit sharpnessChanged(value); return true;
    case ParamDenoise: emit denoiseChanged(value); return true;
    default: return false;
    }
}

void KvCamera::dropDarkField()
{
    if (!dfc)
        return;
    // Remembered before the corrector is deleted: an average cut short gives no result, so the
    // final (0, 0) must be sent here to end the capture for its listeners.
    const bool averaging = dfc->isAveraging();
    delete dfc;
    dfc = nullptr;
    emit darkFieldCleared();
    if (averaging)
        emit dfcCaptureCallback(0, 0);
}

void KvCamera::setAutoCapture(bool on)
{
    if (on == autoCaptureRunning)
        return;
    if (on) {
        autoCaptureRunning = true;
        autoCaptureTaken = 0;
        autoCaptureSeconds = 0;
        // The limits are copied once at the start, so later changes in the source do not affect a
        // running series.
        autoCaptureConfig = autoCaptureSource ? autoCaptureSource() : AutoCaptureConfig{};
        const int interval = autoCaptureConfig.intervalSeconds;
        if (interval > 0 && !autoCaptureTimer) {
            autoCaptureTimer = new QTimer();
            autoCaptureTimer->setInterval(interval * 1000);
            connect(autoCaptureTimer, &QTimer::timeout, this, &KvCamera::onAutoCaptureTimeout);
            const int lead = autoCaptureConfig.lightLeadSeconds;
            // The first light-up comes one lead before the first capture, and startLightCompTimer
            // then repeats it at the capture interval. With interval 60 and lead 5 the light goes
            // on at 55, 115 and 175 s, for captures at 60, 120 and 180 s.
            if (lead > 0)
                QTimer::singleShot((interval - lead) * 1000, this, [this] { startLightCompTimer(); });
            autoCaptureTimer->start();
        }
        return;
    }
    autoCaptureRunning = false;
    delete lightTimer;
    lightTimer = nullptr;
    delete autoCaptureTimer;
    autoCaptureTimer = nullptr;
}

void KvCamera::onAutoCaptureTimeout()
{
    if (!autoCaptureRunning)
        return;
    const int countLimit = autoCaptureConfig.countLimit;
    const int timeLimit = autoCaptureConfig.timeLimitSeconds;
    const int step = autoCaptureTimer ? autoCaptureTimer->interval() / 1000 : 0;
    // With both limits set, either one still open lets this tick go on; the check after the
    // capture reports the end as soon as one is reached.
    const bool goOn = (timeLimit > 0 && autoCaptureSeconds < timeLimit - step) ||
                      (countLimit > 0 && autoCaptureTaken < countLimit) || (countLimit <= 0 && timeLimit <= 0);
    if (!goOn) {
        // A null image tells receivers that the series has reached its limit. The series itself
        // stays on until setAutoCapture(false).
        emit imageAutoCaptured(QImage());
        return;
    }
    ++autoCaptureTaken;
    autoCaptureSeconds += step;
    // Without a buffer the tick still counts but sends nothing, since a null image would mean the
    // end.
    if (frameBuffer)
        emit imageAutoCaptured(wrapFrame(frameBuffer, frameHeader.width, frameHeader.height).copy());
    // Reports the end right after the last picture instead of one interval later. With a count
    // limit of 3, the third image is followed at once by the null image.
    if ((countLimit > 0 && autoCaptureTaken >= countLimit) || (timeLimit > 0 && autoCaptureSeconds >= timeLimit - step))
        emit imageAutoCaptured(QImage());
}

void KvCamera::startLightCompTimer()
{
    // The single shot that leads here is not cancelled when the series stops, so it may arrive
    // late.
    if (!autoCaptureRunning)
        return;
    onLightCompTimeout();
    const int interval = autoCaptureConfig.intervalSeconds;
    if (interval > 0 && !lightTimer) {
        lightTimer = new QTimer(this);
        lightTimer->setInterval(interval * 1000);
        connect(lightTimer, &QTimer::timeout, this, &KvCamera::onLightCompTimeout);
        lightTimer->start();
    }
}

void KvCamera::onLightCompTimeout()
{
    if (!autoCaptureRunning)
        return;
    setLightSource(true);
    // The light stays on for twice the lead, centred on the capture: with lead 5 it goes on 5 s
    // before and off 5 s after.
    QTimer::singleShot(2 * autoCaptureConfig.lightLeadSeconds * 1000, this, [this] {
        if (autoCaptureRunning)
            setLightSource(false);
    });
}

QString KvCamera::autoCaptureText() const
{
    if (!autoCaptureRunning)
        return QString();
    const int elapsed = autoCaptureSeconds;
    // 3725 s splits into 1 h, 2 min and 5 s, shown as 01:02:05.
    const int h = elapsed / 3600, m = elapsed / 60 % 60, s = elapsed % 60;
    QString tail;
    // A time limit takes precedence over a count limit in the text, and is shown in hours and
    // minutes only: 5400 s reads 01:30.
    if (autoCaptureConfig.timeLimitSeconds > 0) {
        const int limit = autoCaptureConfig.timeLimitSeconds;
        tail = QString::asprintf("%d; %02d:%02d:%02d/%02d:%02d", autoCaptureTaken, h, m, s, limit / 3600,
                                 limit / 60 % 60);
    } else if (autoCaptureConfig.countLimit > 0) {
        tail = QString::asprintf("%d/%d; %02d:%02d:%02d", autoCaptureTaken, autoCaptureConfig.countLimit, h, m, s);
    } else {
        tail = QString::asprintf("%d; %02d:%02d:%02d", autoCaptureTaken, h, m, s);
    }
    return lookupText("ids_dspz") + QStringLiteral(": ") + tail;
}

QString KvCamera::temperatureText(bool withLabel) const
{
    const float t = temperature();
    // The exact comparison works because -999 is a marker returned as is, not a computed value.
    if (t == -999.0f)
        return QString();
    return QStringLiteral("%1%2%3")
        .arg(withLabel ? lookupText("ids_stemp") + QStringLiteral(": ") : QString())
        .arg(static_cast<double>(t), 0, 'f', 2)
        .arg(lookupText("ids_ucelsius"));
}

QSize KvCamera::maxResolution() const
{
    QSize best(0, 0);
    for (const QSize& s : resolutions) {
        // Compares widths only; among equal widths the first in the list wins, and an empty list
        // gives 0 x 0.
        if (s.width() > best.width())
            best = s;
    }
    return best;
}
