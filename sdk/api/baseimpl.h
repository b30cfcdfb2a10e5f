// BaseImpl: the camera object behind every open handle.
//
// The handle is a pointer to its IKorvis interface; the further interfaces are reached by
// QueryInterface. BaseImpl holds what every model shares: the links to the device (ICam), the
// pipeline front and the settings store, the front-buffer pool with the frame counters and the
// limiter (FrontBufferImpl), the back-buffer queues, the caller's callbacks and the state of
// the camera's threads. A model class derives from it and supplies the four model operations
// (StartCamera, StopCamera, StillCapture, GrabFrame) and sets the links.
//
// The operations are spread over several files: baseimpl.cpp (interface query, sizes and
// resolutions, temperature, the accessors over the model record, EEPROM and the settings dump,
// the callbacks), baseimpl_device.cpp (plain forwards to the device), frontbuffer.cpp (pool and
// statistics) and baseimpl_pending.cpp (operations whose bodies belong to the thread, delivery,
// option and pipeline code; they answer E_NOTIMPL until that code overrides them).
//
// Frame memory of the back-buffer queues and the still pool is allocated 256-byte aligned
// (posix_memalign) and released with free(); Stop frees it and empties the queues, and the
// destructor frees whatever is still queued.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "sdk/api/frontbuffer.h"
#include "sdk/api/ikorvis.h"
#include "sdk/api/implcfg.h"

class ICam;
class CUsb;
class PlBase;
class CIo;
struct ModelRecord;
struct ModelRecordV1;
struct Resolution;

// What the camera object uses of a filter wheel (the filter-wheel models' device part).
class FilterWheelLink {
public:
    virtual ~FilterWheelLink() = default;
    virtual HRESULT put_Position(int value) = 0;
    virtual HRESULT get_Position() = 0;  // the position as the result; below -1 an error
    virtual HRESULT put_Slot(int value) = 0;
    virtual HRESULT get_Slot() = 0;      // the slot setting as the result; negative an error
};

// The interface part of the camera object that declares slots 0 to 195 (IKorvis itself).
class KorvisImplBase : public IKorvis {};

// One pending snap.
struct SnapRequest {
    uint32_t stillIndex;
    uint32_t remaining;
    uint64_t reserved;  // passed through to the extended push callback
    uint8_t raw;
};

// Filter-wheel option codes of put_Option.
constexpr unsigned OPTION_FILTERWHEEL_SLOT = 72;
constexpr unsigned OPTION_FILTERWHEEL_POSITION = 73;

// The temperature cache: a failed or implausible read within this many milliseconds of a good
// one is answered with the good value.
constexpr uint32_t kTemperatureCacheMs = 1000;
constexpr int16_t kTemperatureUnset = 1001;

class BaseImpl : public KorvisImplBase,
                 public IKorvisStillImage,
                 public IKorvisSerialNumber,
                 public IKorvisInternal,
                 public IKorvisPreset,
                 public KorvisImplCallback,
                 public IKorvisVersion,
                 public IKorvisST4,
                 public FrontBufferImpl {
public:
    // The camera object owns `cfg` from here on (it may be null: no settings at all).
    BaseImpl(uint32_t frontSize, const ModelRecord* model, Implcfg* cfg);
    ~BaseImpl() override;
    BaseImpl(const BaseImpl&) = delete;
    BaseImpl& operator=(const BaseImpl&) = delete;

    // IUnknown, for every interface of the object.
    HRESULT QueryInterface(const GUID& iid, void** out) override;
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 2; }

#define QV_BASEIMPL_DECLARE(ret, name, params) ret name params override;
    QV_KORVIS_OPERATIONS(QV_BASEIMPL_DECLARE)
    QV_KORVIS_STILLIMAGE_OPERATIONS(QV_BASEIMPL_DECLARE)
    QV_KORVIS_SERIALNUMBER_OPERATIONS(QV_BASEIMPL_DECLARE)
    QV_KORVIS_INTERNAL_OPERATIONS(QV_BASEIMPL_DECLARE)
    QV_KORVIS_PRESET_OPERATIONS(QV_BASEIMPL_DECLARE)
    QV_KORVIS_VERSION_OPERATIONS(QV_BASEIMPL_DECLARE)
    QV_KORVIS_ST4_OPERATIONS(QV_BASEIMPL_DECLARE)
#undef QV_BASEIMPL_DECLARE

    // KorvisImplCallback: each raises its event, then calls the caller's callback.
    void OnExposure() override;
    void OnTempTint(int temperature, int tint) override;
    void OnWhiteBalance(const int gain[3]) override;
    void OnChrome() override;
    void OnBlackBalance(const unsigned short level[3]) override;
    void OnFfcDone() override;
    void OnDfcDone() override;

    // The first preview row matching the size (zeros match nothing; a zero side matches any).
    int findResolution(int width, int height) const;
    // Stores the preview and still indexes, then lets the pipeline front write its settings.
    void saveSizes();

    const ModelRecord* model() const { return model_; }
    Implcfg* settings() const { return cfg_.get(); }
    ICam* device() const { return device_; }
    uint32_t previewIndex() const { return previewIndex_; }
    uint32_t stillIndex() const { return stillIndex_; }
    bool isNetworkTransport() const;
    // The settings store's view of the camera's EEPROM (read_EEPROM / write_EEPROM).
    CfgEeprom& eepromPort() { return eepromPort_; }

    // The millisecond tick used by the temperature cache (tests replace it).
    uint32_t (*temperatureTicks)() = nullptr;

protected:
    // ---- Hooks of the pipeline front. The model classes connect them to their front; without
    // one they answer E_NOTIMPL (the front's own default where it has one).
    virtual HRESULT frontOpenStream();
    virtual HRESULT frontExposureRange(unsigned* minTime, unsigned* maxTime, unsigned* defTime);
    virtual HRESULT frontFanSpeed(int* speed);
    virtual HRESULT frontTecOn(int* on);
    virtual HRESULT frontTecTarget(int* target);
    virtual HRESULT frontReadTemperature(int16_t* value);  // models with a switchable TEC
    virtual uint32_t frontRotation();                      // 0, 90, 180 or 270
    virtual void frontFlushCfg();
    // The option setter of the camera's options (everything but the filter-wheel codes).
    virtual HRESULT putCameraOption(unsigned code, int value);
    // Raises an event: to the caller's event callback (the delivery code adds the window
    // message and the callback thread).
    virtual void EvtCallback(uint32_t code);

    // ---- State (defaults as after construction).
    const ModelRecord* model_;
    std::unique_ptr<Implcfg> cfg_;
    ICam* device_ = nullptr;
    CUsb* usbDevice_ = nullptr;  // null for network cameras
    PlBase* pipeline_ = nullptr;
    CIo* io_ = nullptr;
    FilterWheelLink* filterWheel_ = nullptr;
    uint8_t started_ = 0;
    uint8_t callbackThreadRuns_ = 0;
    uint8_t eventThreadRuns_ = 0;
    uint8_t paused_ = 0;
    int32_t triggerBudget_ = 0;
    uint8_t transferFailed_ = 0;
    uint8_t syncTriggerWaiting_ = 0;
    uint8_t callbackThreadOption_ = 0;
    uint8_t hardwareEventOption_ = 0;
    uint8_t saveAtStop_ = 1;
    uint32_t noFrameTimeout_ = 0;
    uint32_t realTime_ = 0;
    int32_t status_ = 1;
    uint32_t previewIndex_ = 0;
    uint32_t stillIndex_ = 0;
    platform::Event stopEvent_{true, false};
    int32_t grabState_ = 0;
    int32_t fillState_ = 0;
    platform::Event grabInterruptEvent_{true, false};
    std::condition_variable backBufferCond_;
    std::mutex queueLock_;
    HWND hwnd_ = nullptr;
    uint32_t windowMessage_ = 0;
    std::thread grabThread_, fillThread_, eventThread_, callbackThread_;
    int32_t threadPriority_ = 1;
    uint32_t backBufferCount_ = 3;
    std::unique_ptr<platform::Event> triggerEvent_;      // not for self-triggering models
    std::unique_ptr<platform::Event> syncTriggerEvent_;  // created by the first TriggerSync
    uint8_t histogramOption_ = 0;
    uint8_t* pushOutput_ = nullptr;                      // 256-aligned
    uint8_t* scratch_ = nullptr;                         // 256-aligned
    std::mutex snapLock_;
    std::deque<SnapRequest> snapQueue_;
    uint8_t snapPending_ = 0;
    uint16_t lastFocusPosition_ = 0;
    std::mutex temperatureLock_;
    int16_t lastTemperature_ = kTemperatureUnset;
    uint32_t lastTemperatureTick_ = 0;
    uint32_t grabOk_ = 0, grabRetry_ = 0, grabError_ = 0, sequenceGap_ = 0;
    uint32_t lastSequence_ = 0xFFFFFFFFu;
    uint32_t pullOk_ = 0, frontWait_ = 0, backWait_ = 0, pipelineCount_ = 0;
    QUENDELVIS_DATA_CALLBACK pushV1_ = nullptr;
    QUENDELVIS_DATA_CALLBACK_V2 pushV2_ = nullptr;
    QUENDELVIS_DATA_CALLBACK_V4 pushV4_ = nullptr;
    QUENDELVIS_DATA_CALLBACK_EX pushEx_ = nullptr;
    QUENDELVIS_BUFFER_PROVIDER bufferProvider_ = nullptr;
    void* pushContext_ = nullptr;
    QUENDELVIS_FRAME_CALLBACK frameCallback_ = nullptr;
    void* frameContext_ = nullptr;
    std::deque<void*> stillBufferPool_;
    std::deque<BackBuffer> stillPullQueue_, freeBackBuffers_, videoPullQueue_;
    QUENDELVIS_EVENT_CALLBACK eventCallback_ = nullptr;
    void* eventContext_ = nullptr;
    QUENDELVIS_EXPOSURE_CALLBACK exposureCallback_ = nullptr;
    void* exposureContext_ = nullptr;
    QUENDELVIS_TEMPTINT_CALLBACK tempTintCallback_ = nullptr;
    void* tempTintContext_ = nullptr;
    QUENDELVIS_CHROME_CALLBACK chromeCallback_ = nullptr;
    void* chromeContext_ = nullptr;
    QUENDELVIS_WHITEBALANCE_CALLBACK whiteBalanceCallback_ = nullptr;
    void* whiteBalanceContext_ = nullptr;
    QUENDELVIS_BLACKBALANCE_CALLBACK blackBalanceCallback_ = nullptr;
    void* blackBalanceContext_ = nullptr;
    uint32_t lastReadTick_ = 0, waitStartTick_ = 0;
    std::mutex ringLock_;
    std::deque<uint32_t> eventRing_;
    platform::Event eventRingEvent_{false, false};

private:
    class EepromPort final : public CfgEeprom {
    public:
        explicit EepromPort(BaseImpl& owner) : owner_(owner) {}
        HRESULT cfgReadEeprom(uint32_t address, void* buffer, uint32_t length) override;
        HRESULT cfgWriteEeprom(uint32_t address, const void* data, uint32_t length) override;

    private:
        BaseImpl& owner_;
    };
    EepromPort eepromPort_{*this};

    // Opens the device stream when it is not open; its failure, or S_OK.
    HRESULT openStreamChecked();
    uint32_t temperatureNow() const;
    HRESULT readTemperatureOnce(int16_t* value);
};

// Fix-up of a model record built at run time (network cameras): the implied flags, the
// resolution table, the V1 resolution pairs and the V1 record.
void ModelRecordFixup(ModelRecord* model, ModelRecordV1* v1, const Resolution* table);

// The 480-byte preset records behind IKorvisPreset, and their place in the settings store.
constexpr size_t kPresetRecordSize = 480;
// Clears `out` (480 bytes) and copies record n of `records` when n < count; returns out.
void* PresetGet(const uint8_t* records, size_t count, void* out, size_t n);
// Stores the preset list in the settings store: an empty blob for an empty list, else the
// encoded blob (encode returns false on failure: -1). The key is "pgt", or "pgt@WBRGB" when
// the camera's white balance is in RGB form. Returns 0 or -1.
int PresetStore(Implcfg* cfg, size_t count, const std::function<bool(std::vector<uint8_t>&)>& encode);
