// KvLibraryCamera: the controller of a camera of the camera library. It opens the camera by the
// identifier of its enumeration record, fills and applies the parameter blocks, streams in pull
// mode, takes stills for capture and quick save, and drives the trigger modes.
//
// The frame road: the library delivers frames top row first in red-green-blue order (its row
// order and byte order options), the layout the views draw. A receiving thread of the controller
// pulls each frame into one of a few frame buffers and hands the newest to the GUI thread, which
// takes it without a copy: the live view keeps the buffer's image and paints it. While the GUI
// thread is busy the newest frame replaces one not yet taken (counted as skipped); in trigger mode
// and during a time-lapse series that takes every frame, none is skipped. The status bar's frame
// rate is the camera's, never more than the rate of frames shown over the last seconds. Recording runs on the receiving thread. The library's
// other events are queued to the GUI thread. Every library call goes through the function table g_sdk, and
// every result is checked: a refused setting goes back to what the camera reports, the pane is
// told so its control follows, and the status bar says which setting was refused and why.
#pragma once

#include <QImage>
#include <QRect>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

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
    void setLightSource(bool on) override;
    void updateResolutions() override;
    float temperature() const override;

    // The IO lines (the window applies its settings to the chosen line) and their counter.
    void applyIoControl(const IoCtrlSettings* settings);
    void resetCounter();

    // The frame-rate limit for a preview of that many pixels: 15, 25, 35 or 50.
    static int frameRateLimit(int pixels);
    // The settings group of the camera's profile: its display name.
    QByteArray profileGroup() const;
    QString displayName() const;
    bool isOpen() const { return handle != nullptr; }
    // The camera library's handle of the open camera (null while closed).
    qvapi::Handle libraryHandle() const { return handle; }
    bool triggerMode() const { return inTriggerMode; }
    // The callback given to the library: wakes the receiving thread for a frame, emits
    // eventOccurred of the controller in context for every other event.
    static void eventCallback(unsigned event, void* context);
    // Frames the GUI thread took since the stream started, and frames replaced before it could.
    uint64_t framesTaken() const { return takenFrames; }
    uint64_t framesSkipped() const;
    // True when the library itself delivers frames in the views' layout (no turning needed).
    bool libraryLayoutUpright() const { return layoutTopDown && layoutRgb; }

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
    void onVFlipClicked(bool checked) override;
    void onHFlipClicked(bool checked) override;
    void onAuxRectChanged(QRect rect, eAuxRectType type) override;
    void onPanelHideStatusChanged(int type) override;
    void onRecordVideoClicked(bool) override;
    void onCaptureImageClicked(bool) override;
    void onCurPreviewResIndexChanged(int index) override;
    void onEventCome(uint event, uint param) override;

    // Controls only a library camera serves: the window connects them when it attaches one.
    void onFrameSpeedLevelChanged(int v);
    void onSubsampleClicked(int mode, bool);
    void onBitdepthClicked(int mode, bool);
    void onGainClicked(int mode, bool);
    void onTecStatusChanged(bool on, int target);
    void onTecTempChanged(int t);
    void onFanSpeedLevelChanged(int v);
    void onFocusValueChanged(int v);
    void onLightValueChanged(int v);
    void onLevelChanged(ushort* low, ushort* high);
    void onHistDftClicked(bool);
    void onHistAutoClicked(bool);
    void onCurHistChanneltIndexChanged(int index);
    void onCurSnapResIndexChanged(int index);
    void onCaptureModeChanged(bool videoMode);
    void onEventTrigger(eTriggerType type);
    void onTriggerTimeChanged(qulonglong us);
    void onTriggerSourceChanged(int source);
    void onTriggerNumberChanged(int n);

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
    void handleStillEvent();
    // Frame road (see the file's head).
    struct LiveSlot {
        uint8_t* memory = nullptr;  // owned by image (freed with its last copy)
        QImage image;
    };
    static constexpr int kMaxSlots = 4;
    // How long the receiving thread waits for an announced frame before it asks the library.
    static constexpr int kIdlePeekMs = 250;
    // Frame buffers for the stream size (the header follows); false without memory.
    bool setupFrames(int w, int h);
    void releaseFrames();
    void chooseFrameLayout();
    // Turns a pulled frame into the views' layout when the library could not be asked to.
    void toViewLayout(uint8_t* frame, int w, int h) const;
    void startReceiver();
    void stopReceiver();
    void receiverLoop();
    void frameArrived();
    // A slot the receiving thread may write into (lock held), or -1.
    int writableSlotLocked();
    void takeFrame();
    void recordFrame(const uint8_t* frame, int w, int h, std::vector<uint8_t>& scratch);
    void restartStreamClock();
    void noteShownRate(uint64_t skipped);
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

    // The library's delivered layout (read back after asking for top-down red-green-blue).
    bool layoutTopDown = false;
    bool layoutRgb = false;
    // Shared by the receiving thread and the GUI thread, under roadMutex.
    mutable std::mutex roadMutex;
    std::condition_variable roadCond;
    std::array<LiveSlot, kMaxSlots> liveSlots;
    int slotCount = 0;
    int shownSlot = -1;
    int readySlot = -1;
    bool takePosted = false;
    bool receiverStop = false;
    bool keepEveryFrame = false;
    unsigned pendingImages = 0;
    uint64_t skippedFrames = 0;
    std::thread receiver;
    std::atomic<uint64_t> pulledFrames{0};
    std::atomic<bool> recordOnGui{false};
    std::atomic<int64_t> streamStartNs{0};
    std::vector<uint8_t> receiverScratch;  // the receiving thread's record frame
    std::vector<uint8_t> guiScratch;       // the GUI thread's (dark-field correction on)
    // GUI thread: frames taken, and samples (ms, taken, skipped) of the last seconds.
    uint64_t takenFrames = 0;
    struct RateSample {
        int64_t ms;
        uint64_t taken;
        uint64_t skipped;
    };
    std::deque<RateSample> rateSamples;
};
