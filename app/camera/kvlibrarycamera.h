// KvLibraryCamera: the controller of a camera of the camera library. It opens the camera by the
// identifier of its enumeration record, fills and applies the parameter blocks, streams in pull
// mode with an event callback that only queues the event to the GUI thread, turns each frame
// upright and into red-green-blue order for the views, takes stills for capture and quick save,
// and drives the trigger modes. Every library call goes through the function table g_sdk, and
// every result is checked: a refused setting goes back to what the camera reports, the pane is
// told so its control follows, and the status bar says which setting was refused and why.
#pragma once

#include <QRect>

#include "app/camera/kvcamera.h"
#include "app/common/sdktable.h"

struct ModelRecord;

class KvLibraryCamera : public KvCamera {
    Q_OBJECT
public:
    explicit KvLibraryCamera(const qvapi::DeviceV2& device);
    ~KvLibraryCamera() override;

    int cameraType() const override { return 1; }
    QString videoTitle() const override;
    QString frameRateText() const override;
    int open() override;
    bool isColor() const override;
    bool hasWBRect() const override { return true; }
    bool hasAERect() const override { return true; }
    void quickSave(bool) override;
    void close() override;
    void applyParams(CameraParam* block) override;
    void enableHistogram(KvHistogramCallback callback, void* context) override;
    void auxRects(QRect* ae, QRect* wb) const override;
    double resolutionRatio(int index) const override;
    void applyIoControl(const IoCtrlSettings* settings) override;
    void resetCounter() override;
    void setLightSource(bool on) override;
    void updateResolutions() override;
    float temperature() const override;

    // The frame-rate limit for a preview of that many pixels: 15, 25, 35 or 50.
    static int frameRateLimit(int pixels);
    // The settings group of the camera's profile: its display name.
    QByteArray profileGroup() const;
    QString displayName() const;
    bool isOpen() const { return handle != nullptr; }
    // The camera library's handle of the open camera (null while closed).
    qvapi::Handle libraryHandle() const { return handle; }
    bool triggerMode() const { return inTriggerMode; }
    // The callback given to the library: emits eventOccurred of the controller in context.
    static void eventCallback(unsigned event, void* context);

public slots:
    pCameraParam loadParamsCfg() override;
    void saveParamsCfg() override;
    void onExpTimeValueChanged(int v) override;
    void onExpGainValueChanged(int v) override;
    void onExpTgtValueChanged(int v) override;
    void onAutoExpStateChanged(int state) override;
    void onHueValueChanged(int v) override;
    void onSatValueChanged(int v) override;
    void onBriValueChanged(int v) override;
    void onContrastValueChanged(int v) override;
    void onGammaValueChanged(int v) override;
    void onColorDftClicked(bool) override;
    void onColorModeClicked(int mode, bool checked) override;
    void onWBTempValueChanged(int v) override;
    void onWBTintValueChanged(int v) override;
    void onWBClicked(bool) override;
    void onWBDftClicked(bool) override;
    void onSharpnessValueChanged(int v) override;
    void onDenoiseValueChanged(int v) override;
    void onMiscDftClicked() override;
    void onLightFrequencyClicked(int index, bool) override;
    void onFrameSpeedLevelChanged(int v) override;
    void onSubsampleClicked(int mode, bool) override;
    void onBitdepthClicked(int mode, bool) override;
    void onGainClicked(int mode, bool) override;
    void onVFlipClicked(bool checked) override;
    void onHFlipClicked(bool checked) override;
    void onTecStatusChanged(bool on, int target) override;
    void onTecTempChanged(int t) override;
    void onFanSpeedLevelChanged(int v) override;
    void onFocusValueChanged(int v) override;
    void onLightValueChanged(int v) override;
    void onLevelChanged(ushort* low, ushort* high) override;
    void onHistDftClicked(bool) override;
    void onHistAutoClicked(bool) override;
    void onCurHistChanneltIndexChanged(int index) override;
    void onAuxRectChanged(QRect rect, eAuxRectType type) override;
    void onPanelHideStatusChanged(int type) override;
    void onRecordVideoClicked(bool) override;
    void onCaptureImageClicked(bool) override;
    void onCurPreviewResIndexChanged(int index) override;
    void onCurSnapResIndexChanged(int index) override;
    void onCaptureModeChanged(bool videoMode) override;
    void onEventTrigger(eTriggerType type) override;
    void onTriggerTimeChanged(qulonglong us) override;
    void onTriggerSourceChanged(int source) override;
    void onTriggerNumberChanged(int n) override;
    void onEventCome(uint event, uint param) override;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    template <typename Fn, typename... A>
    HRESULT call(Fn SdkFunctionTable::*slot, A... args) const
    {
        if (!handle || !g_sdkTable() || !(g_sdkTable()->*slot))
            return E_NOTIMPL;
        return (g_sdkTable()->*slot)(handle, args...);
    }
    static SdkFunctionTable* g_sdkTable();
    // The check of a call that changes the setting of a parameter item: true when the camera
    // took it; on a refusal the item goes back to the camera's value and the refusal is shown.
    bool accepted(HRESULT hr, int item);
    // The check of a call without an item of its own, named by a text key for the message.
    bool accepted(HRESULT hr, const char* labelKey);
    // Reads the item's value back from the camera (keeps the value it had when the camera
    // cannot say) and tells the pane.
    void restoreFromCamera(int item);
    void reportRefusal(const char* labelKey, HRESULT hr);
    // The sharpening option's word with a new strength in its low half.
    int sharpeningWord(int strength) const;
    void cameraTempTint(int* temp, int* tint) const;
    const ModelRecord* model() const;
    uint64_t modelFlags() const;
    bool hasIoLines() const;
    bool softwareSource() const;
    void readAuxRects();
    RECT toLibraryRect(const QRect& r) const;
    QRect fromLibraryRect(RECT r) const;
    void applyTempTint(int temperature, int tint);
    void handleImageEvent();
    void handleStillEvent();
    void killTriggerTimer();
    // Source, count and exposure time of an external trigger to the camera.
    void applyExternalTrigger();

    qvapi::Handle handle = nullptr;
    qvapi::DeviceV2 device;
    QRect wbRect;
    QRect aeRect;
    uint32_t streamFrames = 0;
    bool inTriggerMode = false;
    eTriggerType triggerType = TriggerStop;
    int triggeredFrames = 0;
    int triggerTimerId = 0;
};
