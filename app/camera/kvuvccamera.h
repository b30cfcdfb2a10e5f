// KvUvcCamera: the controller of a direct-UVC camera (a driver object of the direct UVC driver).
// It opens the camera through the process-wide enumerator, fills and applies the parameter
// blocks from the driver's controls, turns every panel signal into one driver call, and polls
// what the camera changes by itself (automatic exposure and white balance) twice a second.
// Frames are copied on the driver's streaming thread into a back buffer and handed to the GUI
// thread, which flips and mirrors in software the axes the camera cannot, records, turns the
// frame upright and shows it; a capture or quick save takes the next live frame.
#pragma once

#include <QRect>
#include <QString>
#include <mutex>

#include "app/camera/kvcamera.h"

class KvGavra;
class KvGavraCamera;
class QTimer;

class KvUvcCamera : public KvCamera {
    Q_OBJECT
public:
    // enumerator: where the camera is opened (the process-wide one when null).
    KvUvcCamera(const QString& devicePath, const QString& displayName, KvGavraCamera* enumerator = nullptr);
    ~KvUvcCamera() override;

    int cameraType() const override;
    QString videoTitle() const override;
    int open() override;
    QString errorReason() const override;
    bool isColor() const override;
    bool hasWBRect() const override { return cameraType() == 6; }
    bool hasAERect() const override;
    void quickSave(bool) override;
    void close() override;
    void applyParams(CameraParam* block) override;
    void auxRects(QRect* ae, QRect* wb) const override;
    int expTimeToSlider(int us) const override;
    int sliderToExpTime(int pos) const override;
    void setExpTimeRange(int min, int max, int* sliderMinOut, int* sliderMaxOut) override;
    void updateResolutions() override;

    bool isOpen() const { return device != nullptr; }
    KvGavra* driver() const { return device; }
    // The settings group of the camera's profile: the display name, "/" and "\" made "_" so that
    // a name never opens a subgroup.
    QByteArray profileGroup() const;
    // Frames handed to the GUI thread that it has shown so far.
    uint32_t shownFrames() const { return frameCount; }

public slots:
    pCameraParam loadParamsCfg() override;
    void saveParamsCfg() override;
    void onAuxRectChanged(QRect rect, eAuxRectType type) override;
    void onExpTimeValueChanged(int t) override;
    void onPanelHideStatusChanged(int panel) override;
    void onCurPreviewResIndexChanged(int index) override;
    void onRecordVideoClicked(bool) override;
    void onCaptureImageClicked(bool) override;
    void onAutoExpStateChanged(int state) override;
    void onExpDftClicked(bool) override;
    void onExpTgtValueChanged(int v) override;
    void onExpGainValueChanged(int v) override;
    void onAWBStateChanged(int state) override;
    void onWBClicked(bool) override;
    void onWBDftClicked(bool) override;
    void onWBTempValueChanged(int v) override;
    void onWBRValueChanged(int v) override;
    void onWBGValueChanged(int v) override;
    void onWBBValueChanged(int v) override;
    void onColorDftClicked(bool) override;
    void onHueValueChanged(int v) override;
    void onSatValueChanged(int v) override;
    void onBriValueChanged(int v) override;
    void onContrastValueChanged(int v) override;
    void onGammaValueChanged(int v) override;
    void onLightFrequencyClicked(int index, bool) override;
    void onColorModeClicked(int mode, bool) override;
    void onVFlipClicked(bool on) override;
    void onHFlipClicked(bool on) override;
    void onSharpnessValueChanged(int v) override;
    void onDenoiseValueChanged(int v) override;
    void onMiscDftClicked() override;
    // The white-balance mode control only a direct UVC camera has (the window connects it).
    void onWBMode(int mode);
    // The driver's frame signal (streaming thread): copies the frame into the back buffer.
    void onImageCome(void* data, int w, int h);
    void onMonitor();

private:
    // The GUI thread's part of a frame: takes the newest complete frame and shows it.
    void processFrame();
    bool allocFrames(int width, int height);
    void freeFrames();
    void writeParams(const CameraParam& p);
    void loadRects();
    void remapRects();
    // A rectangle of the picture as the user sees it, in the camera's own orientation (and back).
    QRect toDevice(const QRect& r) const;
    bool setItem(int item, int value);

    KvGavraCamera* enumerator;
    KvGavra* device = nullptr;
    QString devicePath;
    QString displayName;
    QString reason;  // why the last open failed or the stream ended
    QRect aeRect;
    QRect wbRect;
    bool softVFlip = true;
    bool softHMirror = true;
    QTimer* monitorTimer = nullptr;
    // The frame hand-off: the streaming thread writes backBuffer, the GUI thread owns
    // frameBuffer; the lock guards the swap, the buffers' lifetime and the frame size.
    std::mutex frameMutex;
    uint8_t* backBuffer = nullptr;
    bool backReady = false;
    bool deliveryQueued = false;
};
