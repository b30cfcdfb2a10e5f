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
// the callbacks), baseimpl_device.cpp (forwards to the device: versions, pipes, UART, flash,
// vendor requests), baseimpl_colour.cpp (the colour, tone, level and display accessors),
// baseimpl_accessors.cpp (exposure, auto exposure, speed, resolution, region of interest,
// rectangles, formats, cooling), baseimpl_options.cpp with baseimpl_option_table.cpp (the
// options), firstopen.cpp (first open and the IO lines), frontbuffer.cpp (pool and statistics),
// baseimpl_field.cpp (flat- and dark-field correction) and baseimpl_preset.cpp (presets).
//
// Frame memory of the back-buffer queues and the still pool is allocated 256-byte aligned
// (posix_memalign) and released with free(); Stop frees it and empties the queues, and the
// destructor frees whatever is still queued.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "sdk/camera/frontbuffer.h"
#include "sdk/camera/ikorvis.h"
#include "sdk/core/implcfg.h"
#include "sdk/pipeline/callback_slot.h"

class ICam;
class CUsb;
class PlBase;
struct PlContext;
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

// A double-ended queue over one growing ring of slots: pushes and pops move no memory and
// allocate nothing once the ring has held its largest count (the frame queues see the same few
// records over and over, so after the first frames they never allocate).
template <class T>
class FrameRing {
public:
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }
    T& front() { return slots_[head_]; }
    T& back() { return slots_[index(count_ - 1)]; }
    void push_back(const T& v)
    {
        grow();
        slots_[index(count_++)] = v;
    }
    void push_front(const T& v)
    {
        grow();
        head_ = (head_ + slots_.size() - 1) % slots_.size();
        slots_[head_] = v;
        ++count_;
    }
    void pop_front()
    {
        head_ = (head_ + 1) % slots_.size();
        --count_;
    }
    void pop_back() { --count_; }
    void clear() { head_ = count_ = 0; }

    // Iteration from the oldest to the newest.
    class iterator {
    public:
        iterator(FrameRing* r, size_t i) : r_(r), i_(i) {}
        T& operator*() const { return r_->slots_[r_->index(i_)]; }
        iterator& operator++() { return ++i_, *this; }
        bool operator!=(const iterator& o) const { return i_ != o.i_; }

    private:
        FrameRing* r_;
        size_t i_;
    };
    iterator begin() { return iterator(this, 0); }
    iterator end() { return iterator(this, count_); }

private:
    size_t index(size_t i) const { return (head_ + i) % slots_.size(); }
    void grow()
    {
        if (count_ < slots_.size())
            return;
        std::vector<T> bigger(slots_.empty() ? 8 : slots_.size() * 2);
        for (size_t i = 0; i < count_; ++i)
            bigger[i] = slots_[index(i)];
        slots_.swap(bigger);
        head_ = 0;
    }
    std::vector<T> slots_;
    size_t head_ = 0;
    size_t count_ = 0;
};

// One pending snap.
struct SnapRequest {
    uint32_t stillIndex;
    uint32_t remaining;
    uint64_t reserved;  // passed through to the extended push callback
    uint8_t raw;
};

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
    QV_KORVIS_OPERATIONS(QV_BASEIMPL_DECLARE, QV_KORVIS_SKIP)
    QV_KORVIS_STILLIMAGE_OPERATIONS(QV_BASEIMPL_DECLARE)
    QV_KORVIS_SERIALNUMBER_OPERATIONS(QV_BASEIMPL_DECLARE, QV_KORVIS_SKIP)
    QV_KORVIS_INTERNAL_OPERATIONS(QV_BASEIMPL_DECLARE)
    QV_KORVIS_PRESET_OPERATIONS(QV_BASEIMPL_DECLARE)
    QV_KORVIS_VERSION_OPERATIONS(QV_BASEIMPL_DECLARE, QV_KORVIS_SKIP)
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
    // Discards the flat-field and dark-field tables (region, binning or defaults changed;
    // sdk/camera/baseimpl_field.cpp).
    void discardCorrections();
    // The model defaults after a preset load of -1: frame-memory policy, sizes, region, binning,
    // corrections, trigger mode; raises EVENT_RESET (sdk/camera/baseimpl_preset.cpp).
    void resetToDefaults();
    // The first-open sequence that ends every model's construction (sdk/camera/firstopen.cpp).
    void FirstOpen();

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
    // The option setter and getter of the camera's options (everything but the filter-wheel
    // codes; sdk/camera/baseimpl_options.cpp).
    virtual HRESULT putCameraOption(unsigned code, int value);
    virtual HRESULT getCameraOption(unsigned code, int* value);
    // Switches the front's pixel format (no preset load) between the stop and start steps of an
    // option; E_NOTIMPL without a front.
    virtual HRESULT frontSetPixelFormat(uint8_t code, bool startedNow);
    // The front's byte order and the pipeline's (default: the front's flag only).
    virtual void frontSetByteOrder(bool bgr);
    // The front's setter of a device setting: 55 heat, 67 light source, 21 black level (raw
    // units); the setter's result, E_NOTIMPL without a front.
    virtual HRESULT frontDeviceSetting(unsigned code, uint16_t value);
    // RPC_E_WRONG_THREAD (logged) on one of the camera's own threads while started, else 0.
    HRESULT CheckWrongThread();
    // The restart sequence of an option: CheckWrongThread, stop_step, the change, start_step;
    // a failed start stops the camera and is returned.
    HRESULT restartAround(const std::function<void()>& change);
    bool modelHasFlag(uint64_t mask) const;
    // Region of interest and resolution (baseimpl_accessors.cpp): whether the current preview
    // resolution's real size differs from its nominal one, the device's region update (false
    // when unchanged), and the region stored for the current resolution.
    bool realSizeDiffers() const;
    bool setDeviceRoi(const RECT& rect);
    void restoreRoi();
    // A restart whose start step failed: the camera is stopped and the failure returned.
    HRESULT restartFailed(HRESULT hr, const char* tag);
    HRESULT readAuxRect(RECT PlContext::*field, RECT* rect);
    HRESULT coolingSetting(bool unchanged, const std::function<HRESULT(PlBase&)>& set);
    // UART argument and model checks (S_OK: go on), and one flash vendor request (USB only).
    HRESULT uartCheck(const void* data, unsigned length);
    HRESULT flashRequest(uint8_t direction, uint8_t request, uint16_t value, uint16_t index, void* data,
                         uint32_t length, uint32_t* transferred);
    HRESULT putSequencerEntry(unsigned code, int value);
    HRESULT getSequencerEntry(unsigned code, int* value);
    uint32_t blackLevelScale() const;
    // The option table (sdk/camera/option_table.h): the row of a plain option code, null for a
    // code without one.
    struct OptionRow;
    static const OptionRow* findOption(unsigned code);
    bool optionGranted(const OptionRow& row) const;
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
    std::atomic<uint8_t> started_{0};
    std::atomic<uint8_t> callbackThreadRuns_{0};
    std::atomic<uint8_t> eventThreadRuns_{0};
    std::atomic<uint8_t> paused_{0};
    std::atomic<int32_t> triggerBudget_{0};
    std::atomic<uint8_t> transferFailed_{0};
    std::atomic<uint8_t> syncTriggerWaiting_{0};
    uint8_t callbackThreadOption_ = 0;
    uint8_t hardwareEventOption_ = 0;
    uint8_t saveAtStop_ = 1;
    int32_t ddrDepth_ = 0;  // option DDR_DEPTH: frame-memory policy -1, 0 or 1
    uint32_t noFrameTimeout_ = 0;
    uint32_t realTime_ = 0;
    std::atomic<int32_t> status_{1};
    uint32_t previewIndex_ = 0;
    uint32_t stillIndex_ = 0;
    // Set while the camera does not stream (from the open on): a wait that takes it, such as a
    // pipe read, ends at once on a stopped camera instead of waiting for a start.
    platform::Event stopEvent_{true, true};
    std::atomic<int32_t> grabState_{0};
    std::atomic<int32_t> fillState_{0};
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
    std::atomic<uint8_t> snapPending_{0};
    uint16_t lastFocusPosition_ = 0;
    std::mutex temperatureLock_;
    int16_t lastTemperature_ = kTemperatureUnset;
    uint32_t lastTemperatureTick_ = 0;
    std::atomic<uint32_t> grabOk_{0}, grabRetry_{0}, grabError_{0}, sequenceGap_{0};
    uint32_t lastSequence_ = 0xFFFFFFFFu;
    std::atomic<uint32_t> pullOk_{0}, frontWait_{0}, backWait_{0}, pipelineCount_{0};
    // The bits of the last video pull (0 before any), and whether mono frames may be stored grey
    // for such pulls (allowGreyFrames).
    std::atomic<int32_t> pullBits_{0};
    std::atomic<uint8_t> greyFrames_{1};
    QUENDELVIS_DATA_CALLBACK pushV1_ = nullptr;
    QUENDELVIS_DATA_CALLBACK_V2 pushV2_ = nullptr;
    QUENDELVIS_DATA_CALLBACK_V4 pushV4_ = nullptr;
    QUENDELVIS_DATA_CALLBACK_EX pushEx_ = nullptr;
    QUENDELVIS_BUFFER_PROVIDER bufferProvider_ = nullptr;
    void* pushContext_ = nullptr;
    // The callbacks a caller may change while the camera runs (each with its context, see
    // CallbackSlot); the push and event callbacks above change only while it is stopped.
    CallbackSlot<QUENDELVIS_FRAME_CALLBACK> frameCallback_;
    FrameRing<void*> stillBufferPool_;
    FrameRing<BackBuffer> stillPullQueue_, freeBackBuffers_, videoPullQueue_;
    QUENDELVIS_EVENT_CALLBACK eventCallback_ = nullptr;
    void* eventContext_ = nullptr;
    CallbackSlot<QUENDELVIS_EXPOSURE_CALLBACK> exposureCallback_;
    CallbackSlot<QUENDELVIS_TEMPTINT_CALLBACK> tempTintCallback_;
    CallbackSlot<QUENDELVIS_CHROME_CALLBACK> chromeCallback_;
    CallbackSlot<QUENDELVIS_WHITEBALANCE_CALLBACK> whiteBalanceCallback_;
    CallbackSlot<QUENDELVIS_BLACKBALANCE_CALLBACK> blackBalanceCallback_;
    std::atomic<uint32_t> lastReadTick_{0}, waitStartTick_{0};
    std::mutex ringLock_;
    FrameRing<uint32_t> eventRing_;
    platform::Event eventRingEvent_{false, false};

    // ---- Start, stop, the camera's threads and frame delivery (baseimpl_start.cpp,
    // baseimpl_deliver.cpp).
public:
    // Starts the threads (and the device when startCamera); with false it restarts the threads
    // after an option or region change. A failure leaves no thread behind.
    HRESULT start_step(bool startCamera);
    void stop_step();
    // Restarts the threads of a started camera after a change that rebuilds frames (stop_step,
    // then start_step(false)); a failure is reported and leaves the camera stopped in its status.
    HRESULT restartThreads();
    // Programs the device's real-time mark (models with frame memory; else E_NOTIMPL): on for
    // the real time value 1, or when no trigger is pending, the device is not in trigger mode
    // and auto exposure is on. put_RealTime calls it while started.
    HRESULT applyRealtime();
    void stopThread();
    bool interrupt_grab(bool park);
    void interrupt_fill(bool park);
    // Discards queued frames (mode bit 1) and flushes the frame memory (bit 0); the number of
    // frames discarded, or a failure.
    HRESULT flush(uint32_t mode);
    // Whether the caller runs on one of the camera's own threads (grab, fill, callback, event),
    // or on the one of them named.
    enum class ThreadRole { None, Grab, Fill, Callback, Event };
    bool onCameraThread() const;
    bool onThread(ThreadRole role) const;
    // Whether the calling thread is inside one of this camera's event callbacks, whichever
    // thread raised it (Start raises its first events on the caller's own thread).
    bool inOwnCallback() const;
    // Marks the calling thread as inside one of the camera's callbacks for its lifetime.
    class CallbackScope {
    public:
        explicit CallbackScope(const BaseImpl* camera);
        ~CallbackScope();
        CallbackScope(const CallbackScope&) = delete;
        CallbackScope& operator=(const CallbackScope&) = delete;

    private:
        friend class BaseImpl;
        const BaseImpl* camera_;
        CallbackScope* outer_;
    };
    // Serialises the state changes of one camera between the caller's threads: Start, Stop,
    // Close, Pause, Flush, the options, the resolution, the region and the presets take it for
    // their whole run. The camera's own threads and the threads inside one of its callbacks do
    // not take it: a stop holding it joins those threads, so they must never wait for it. What
    // they may not do there is refused on its own (RPC_E_WRONG_THREAD).
    class ControlGuard {
    public:
        explicit ControlGuard(BaseImpl* camera);
        ~ControlGuard();
        ControlGuard(const ControlGuard&) = delete;
        ControlGuard& operator=(const ControlGuard&) = delete;

    private:
        BaseImpl* locked_ = nullptr;
    };
    bool started() const { return started_ != 0; }
    int32_t streamStatus() const { return status_; }
    // Whether software binning exists for a raw format (0 to 4 and 8); the binning option must
    // be refused for the others.
    static bool BinningSupported(uint32_t rawFormat);
    // In-place software binning. Returns true and the binned size when the format and factor
    // were binned; false leaves data and size unchanged.
    static bool DoBinning(uint8_t* data, uint32_t* width, uint32_t* height, int factor, uint8_t mode,
                          uint32_t rawFormat, bool bayer);
    // The wait of TriggerSync for a time-out of 0, in milliseconds.
    static uint64_t TriggerSyncWaitMs(uint32_t exposureUs, uint32_t factor, uint32_t base);
    // Bits per pixel of the output pixel formats 0 to 5.
    static uint32_t OutputBitsOf(uint32_t outputFormat);
    // A mono camera whose caller pulls 8-bit frames of output format 0 (16-bit ones of format 1)
    // has its frames stored grey, one sample a pixel, when this is on (the default): the pull
    // copies them, and a pull of more bits widens them. Off, every frame is stored in the output
    // format and narrowed by such pulls (tests and benchmarks compare the two).
    void allowGreyFrames(bool allow) { greyFrames_ = allow ? 1 : 0; }

protected:
    // Hooks of the pipeline front on the frame road (the model classes connect them to their
    // front). Defaults: no region, no frame (-1: the read fails), nothing processed.
    virtual void frontFrameRoi(FrontBuffer* buffer);
    // Reads one raw frame into the buffer: 1 a frame (auto exposure follows), >1 a frame without
    // auto exposure, 0 none, -3 a bad frame, other negative values end the stream (-2 unplug).
    virtual int frontGrabRaw(FrontBuffer* buffer, int width, int height, RECT* readRect, platform::Event* abort);
    virtual void frontAutoExposure(FrontBuffer* buffer);
    // Runs the pipeline over a raw frame (PlbProcess8 or PlbProcess16 by the raw format).
    virtual void frontProcess(const uint8_t* raw, uint32_t rawFormat, void* output, void* output16, const RECT* region,
                              int binFactor, bool still);
    // The same for a frame whose taker wants one sample a pixel: a mono frame of output format 0
    // or 1 may be stored grey (8-bit or 16-bit samples), true when it was. The default writes
    // the output format (frontProcess) and answers false.
    virtual bool frontProcessGrey(const uint8_t* raw, uint32_t rawFormat, void* output, const RECT* region,
                                  int binFactor, bool still);
    virtual uint32_t frontRawFormat();      // raw format of the current pixel format
    virtual uint32_t frontOutputFormat();   // output pixel format 0 to 5
    virtual bool frontRawMode();            // option RAW
    virtual bool frontUpsideDown();         // option UPSIDE_DOWN
    virtual HRESULT frontInitStep2();       // pipeline set-up at start
    virtual void frontStopRunning();        // the front leaves its running state, PL_Stop
    virtual uint8_t frontBinningByte();     // binning byte for the next frame (device default)
    virtual bool frontColour();             // colour model (Bayer binning)

    // Event delivery: direct, through the callback thread, or by window message.
    static void HWND_CALLBACK(unsigned code, void* context);
    void GrabLoop();
    void FillLoop();
    void EventLoop();
    void CallbackLoop();
    int PriPreviewFrame(FrontBuffer* buffer, platform::Event* abort);
    void processAndDeliver(FrontBuffer* buffer, BackBuffer* out, void* second, void* third, bool still);
    // Whether the next pulled frame goes into the pull queue grey (allowGreyFrames).
    bool greyFramesWanted();
    // A grey record taken from a pull queue for the caller, widened to the output format.
    void toOutputFormat(BackBuffer* record);
    void deliverDropped(FrontBuffer* buffer);
    // Crops and bins a raw frame in place; the final size.
    void cropAndBin(FrontBuffer* buffer, uint32_t* width, uint32_t* height);
    void deliverVideoAsStill(FrontBuffer* buffer, uint64_t reserved);
    // Hands a processed frame (out: data, info, raw format) to the push callback or the pull queues.
    void deliverProcessed(BackBuffer* out, void* second, void* third, bool still, uint64_t reserved);
    FrameHeader headerFor(uint32_t width, uint32_t height, uint32_t rawFormat, bool raw);
    void still_grab(const SnapRequest& request);
    void end_to_still_grab(bool flushDevice);
    bool takeBackBuffer(BackBuffer* out);
    void drainQueues();
    void freeAllQueues();
    void* allocStillBuffer();
    void pushReadyHead(FrontBuffer* buffer);
    void recycleReady();
    HRESULT CheckBits(int bits);
    HRESULT pullbuffer(bool still, void* buffer, int bits, int rowPitch, FrameInfoV3* info);
    void resolutionSize(uint32_t index, uint32_t* width, uint32_t* height) const;
    uint32_t backBufferSize() const;
    bool pullMode() const { return !pushV1_ && !pushV2_ && !pushV4_ && !pushEx_ && eventCallback_; }
    bool triggerMode() const;
    bool snapNeedsStill(const SnapRequest& request);
    bool rawStillKeepsDevice(const SnapRequest& request);
    uint32_t noFrameTimeoutMs();
    bool gateThread();
    // Creates one of the camera's threads (throws std::system_error when it cannot).
    virtual std::thread makeThread(std::function<void()> body);

    std::recursive_mutex controlLock_;  // see ControlGuard
    platform::Event threadGate_{true, false};  // opens when the created threads may run
    std::atomic<std::thread::id> grabId_{}, fillId_{}, eventId_{}, callbackId_{};
    std::atomic<uint8_t> servingSnap_{0};
    SnapRequest currentSnap_{};
    uint32_t stillBufferSize_ = 0;
    uint64_t lastTimestamp_ = 0;
    uint16_t lastFocus_ = 0;
    BOOL (*postMessage_)(HWND, UINT, WPARAM, LPARAM) = nullptr;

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

    // Colour accessors (baseimpl_colour.cpp): the 8-bit context, else the 16-bit one, or null.
    PlContext* colourContext() const;
    bool isMonochrome() const;
    bool tempTintMode() const;
    HRESULT putHsb(int hue, int saturation, int brightness);
    HRESULT putMirrorBit(uint8_t bit, int on);
    HRESULT getMirrorBit(uint8_t bit, int* on);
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
