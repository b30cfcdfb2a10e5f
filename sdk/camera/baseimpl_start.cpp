// The camera object's streaming: Start and its steps, the grab, fill, callback and event
// threads, park and release, Pause, flush, Stop, and the software binning of the fill loop.
//
// Frames travel device -> grab thread -> front buffers (ready list) -> fill thread -> binning
// and the pipeline -> delivery (baseimpl_deliver.cpp). The grab, fill and callback threads are
// created held at a gate and released together; Stop wakes every waiting thread (stopThread)
// and joins them. Nothing here allocates per frame: back buffers and the push output buffer are
// allocated at start, the front buffers by the pool.
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/thread.h"
#include "platform/ticks.h"
#include "sdk/camera/baseimpl.h"
#include "sdk/core/cpu_policy.h"
#include "sdk/core/log.h"
#include "sdk/device/cusb.h"
#include "sdk/device/icam.h"
#include "sdk/device/model.h"
#include "sdk/kernels/kernels.h"

namespace {

// A cooler that can be switched and given a target.
constexpr uint64_t kTecSwitch = FLAG_TEC | FLAG_TEC_ONOFF;

// States shared by grabState_ and fillState_. A controller moves running to park-requested, the
// thread itself answers with parked, and the controller moves parked back to running. Stop may be
// stored over any of them, which is why the other changes are compare-exchanges.
constexpr int32_t kRunning = 3;
constexpr int32_t kParkRequested = 1;
constexpr int32_t kParked = 2;
constexpr int32_t kStop = 0;

// Longest sleep of the fill thread, both for a ready frame and for a free back buffer.
constexpr uint32_t kFillWaitMs = 1000;
// A bad frame is counted and skipped by PriPreviewFrame, while a disconnect ends the grab loop and
// selects EVENT_DISCONNECTED in FillLoop.
constexpr HRESULT kReadBadFrame = -3;
constexpr HRESULT kReadDisconnected = -2;
// How often a grab thread that waits for a free buffer looks whether the device is still there.
constexpr uint32_t kFreeWaitPresenceMs = 1000;

// Returns memory aligned to 256 bytes, to be released with free(). A size of zero gives null, just
// as a failed allocation does, so callers check one thing.
void* AlignedAlloc(size_t size, bool zero)
{
    void* p = nullptr;
    if (size == 0 || posix_memalign(&p, 256, size) != 0)
        return nullptr;
    if (zero)
        memset(p, 0, size);
    return p;
}

int PriorityLevel(int32_t field)
{
    switch (field) {
    case 1: return platform::kPriorityAboveNormal;
    case 2: return platform::kPriorityHighest;
    case 3: return platform::kPriorityTimeCritical;
    default: return platform::kPriorityNormal;
    }
}

// Row length in bytes, rounded up to a multiple of 4. Ten pixels of 24 bits are 240 bits: (240 +
// 31) / 32 = 8 words, so 32 bytes.
uint32_t StrideOf(uint32_t width, uint32_t bits) { return (width * bits + 31) / 32 * 4; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Hooks of the pipeline front: defaults for a camera object without one.

void BaseImpl::frontFrameRoi(FrontBuffer* buffer)
{
    buffer->cropped = 0;
    buffer->wantsReadArea = 0;
}
// The negative result makes GrabLoop treat the read as a failure and end the stream.
int BaseImpl::frontGrabRaw(FrontBuffer*, int, int, RECT*, platform::Event*) { return -1; }
void BaseImpl::frontAutoExposure(FrontBuffer*) {}
void BaseImpl::frontProcess(const uint8_t*, uint32_t, void*, void*, const RECT*, int, bool) {}
// The return value tells processAndDeliver whether the output really became grey. This default
// runs the normal processing and answers false, so the frame is not marked grey.
bool BaseImpl::frontProcessGrey(const uint8_t* raw, uint32_t rawFormat, void* output, const RECT* region,
                                int binFactor, bool still)
{
    frontProcess(raw, rawFormat, output, nullptr, region, binFactor, still);
    return false;
}
uint32_t BaseImpl::frontRawFormat() { return 0; }
uint32_t BaseImpl::frontOutputFormat() { return 0; }
bool BaseImpl::frontRawMode() { return false; }
bool BaseImpl::frontUpsideDown() { return false; }
HRESULT BaseImpl::frontInitStep2() { return S_OK; }
void BaseImpl::frontStopRunning() {}
uint8_t BaseImpl::frontBinningByte() { return device_ ? device_->binning : 1; }
bool BaseImpl::frontColour() { return model_ && !(model_->flag & FLAG_MONO); }

// ---------------------------------------------------------------------------------------------
// Small helpers

uint32_t BaseImpl::OutputBitsOf(uint32_t outputFormat)
{
    static constexpr uint32_t kBits[6] = {24, 48, 32, 8, 16, 64};
    // Formats 0 to 5 index the table; a larger value falls back to 24 bits.
    return outputFormat < 6 ? kBits[outputFormat] : 24;
}

void BaseImpl::resolutionSize(uint32_t index, uint32_t* width, uint32_t* height) const
{
    *width = *height = 0;
    // The index is checked against both the model's own count and the fixed array size. When
    // either check fails, width and height stay zero, and sizes computed from them are zero too.
    if (model_ && index < model_->preview && index < MODEL_MAX_RESOLUTIONS) {
        *width = model_->res[index].width;
        *height = model_->res[index].height;
    }
}

// Bytes for one output frame in either orientation, since rotation by 90 or 270 degrees swaps the
// sides and the row padding differs. At 24 bits, 5 x 2 needs 16 * 2 = 32 bytes, but 2 x 5 needs 8
// * 5 = 40, so 40 is returned.
uint32_t BaseImpl::backBufferSize() const
{
    uint32_t w, h;
    resolutionSize(previewIndex_, &w, &h);
    const uint32_t bits = OutputBitsOf(const_cast<BaseImpl*>(this)->frontOutputFormat());
    const uint64_t a = uint64_t{StrideOf(w, bits)} * h;
    const uint64_t b = uint64_t{StrideOf(h, bits)} * w;
    return static_cast<uint32_t>(a > b ? a : b);
}

bool BaseImpl::triggerMode() const { return device_ && device_->triggerMode != 0; }

// Each of the camera's threads marks itself for its whole run. A thread's id alone would not
// do: once a thread is joined its id may be handed to a new thread of the caller before the
// stored id is cleared, and that caller would be taken for the camera's own thread.
namespace {
thread_local const BaseImpl* t_threadCamera = nullptr;
thread_local BaseImpl::ThreadRole t_threadRole = BaseImpl::ThreadRole::None;

// Sets the two thread-local marks for the lifetime of a thread body and clears them on the way
// out. It is the first object in each thread's lambda, so the loop and the callbacks it makes run
// marked.
class ThreadMark {
public:
    ThreadMark(const BaseImpl* camera, BaseImpl::ThreadRole role)
    {
        t_threadCamera = camera;
        t_threadRole = role;
    }
    ~ThreadMark()
    {
        t_threadCamera = nullptr;
        t_threadRole = BaseImpl::ThreadRole::None;
    }
};
}  // namespace

// True only on a thread of this very camera; a thread of another camera object counts as a foreign
// one.
bool BaseImpl::onCameraThread() const { return t_threadCamera == this; }

bool BaseImpl::onThread(ThreadRole role) const { return t_threadCamera == this && t_threadRole == role; }

// Takes the control lock unless the caller is on a camera thread or inside a callback. A control
// call that holds the lock may be waiting to park or join that very thread, so locking there could
// leave both waiting for each other.
BaseImpl::ControlGuard::ControlGuard(BaseImpl* camera)
{
    if (camera->onCameraThread() || camera->inOwnCallback())
        return;
    camera->controlLock_.lock();
    locked_ = camera;
}

BaseImpl::ControlGuard::~ControlGuard()
{
    // locked_ is set only when the constructor took the lock, so a guard that skipped it releases
    // nothing.
    if (locked_)
        locked_->controlLock_.unlock();
}

std::thread BaseImpl::makeThread(std::function<void()> body) { return std::thread(std::move(body)); }

bool BaseImpl::gateThread()
{
    // The stop event opens the gate too, so a thread still held when the start fails can run on,
    // see its stopped state and be joined.
    platform::waitAny({&threadGate_, &stopEvent_}, platform::kInfinite);
    return true;
}

uint32_t BaseImpl::noFrameTimeoutMs()
{
    // The value 1 asks for a derived timeout; other values are used as they are, and
    // PriPreviewFrame takes 0 as no timeout at all.
    if (noFrameTimeout_ != 1)
        return noFrameTimeout_;
    unsigned minTime = 0, maxTime = 0, defTime = 0;
    if (FAILED(frontExposureRange(&minTime, &maxTime, &defTime)))
        maxTime = 0;
    // Twice the longest exposure plus two seconds, in 64 bits so that the doubling cannot
    // overflow. A maxTime of 5000000 gives 10000 + 2000 = 12000 ms; with no known range the result
    // is 2000 ms.
    return static_cast<uint32_t>(uint64_t{maxTime} * 2 / 1000 + 2000);
}

// Puts a frame back at the front of the ready list, so it is taken again before newer ones and the
// order holds. The event is set after the pool lock is released, so the woken thread does not run
// straight into it.
void BaseImpl::pushReadyHead(FrontBuffer* buffer)
{
    {
        std::lock_guard<std::mutex> g(poolLock_);
        ready_.pushHead(buffer);
    }
    readyEvent().set();
}

// Returns all ready frames unprocessed to the free list. The free event is set once at the end,
// and only if something was returned, to wake a grab thread that ran out of buffers.
void BaseImpl::recycleReady()
{
    bool any = false;
    while (FrontBuffer* b = takeReady()) {
        pushFree(b);
        any = true;
    }
    if (any)
        freeEvent().set();
}

// ---------------------------------------------------------------------------------------------
// Start

HRESULT BaseImpl::Start(QUENDELVIS_DATA_CALLBACK pushV1, QUENDELVIS_DATA_CALLBACK_V2 pushV2,
                        QUENDELVIS_DATA_CALLBACK_V4 pushV4, QUENDELVIS_DATA_CALLBACK_EX pushEx,
                        QUENDELVIS_BUFFER_PROVIDER bufferProvider, void* pushContext,
                        QUENDELVIS_EVENT_CALLBACK eventCallback, void* eventContext, HWND hwnd, UINT message,
                        int startPaused)
{
    if (LogInfoOn())
        LogMessage("%s", "start");
    if (model_ && (model_->flag & FLAG_FILTERWHEEL))
        return S_FALSE;
    // This must be tested before the guard: on a camera thread the guard would skip the lock and
    // the start would go on unprotected.
    if (onCameraThread())
        return RPC_E_WRONG_THREAD;
    ControlGuard control(this);
    if (started_) {
        if (LogErrorOn())
            LogMessage("%s: already start", "start");
        return E_UNEXPECTED;
    }
    if (!device_ || !model_)
        return E_UNEXPECTED;
    // A failed open is reported here, except E_UNEXPECTED, which is let through so that the start
    // goes on to its own steps.
    if (device_->hrOpen < 0 && device_->hrOpen != E_UNEXPECTED) {
        if (LogErrorOn())
            LogMessage("%s: HrOpen = 0x%08x", "start", static_cast<unsigned>(device_->hrOpen));
        return device_->hrOpen;
    }
    if (model_->realtable && previewIndex_ < model_->preview) {
        const Resolution& real = model_->realtable[previewIndex_];
        const ResolutionSize& nominal = model_->res[previewIndex_];
        // A model whose real size differs from the nominal one cannot deliver raw frames or output
        // formats 1, 4 and 5, so the start is refused before any state has changed.
        const uint32_t e = frontOutputFormat();
        if ((real.width != nominal.width || real.height != nominal.height) &&
            (frontRawMode() || e == 1 || e == 4 || e == 5)) {
            if (LogErrorOn())
                LogMessage("%s: not supported by real size, E_NOTIMPL", "start");
            return E_NOTIMPL;
        }
    }

    reset();
    grabOk_ = grabRetry_ = grabError_ = sequenceGap_ = 0;
    // All ones means that no sequence number has been seen, so the first frame of a run reports no
    // gap.
    lastSequence_ = 0xFFFFFFFFu;
    // Set before the stream is up because Stop returns at once on a camera that is not started; a
    // failed start_step below relies on Stop to undo what was done.
    started_ = 1;
    transferFailed_ = 0;
    paused_ = startPaused ? 1 : 0;
    pushV1_ = pushV1;
    pushV2_ = pushV2;
    pushV4_ = pushV4;
    pushEx_ = pushEx;
    bufferProvider_ = bufferProvider;
    pushContext_ = pushContext;
    tempTintCallback_.clear();
    whiteBalanceCallback_.clear();

    // Events go to one receiver: the callback if given, otherwise the window through HWND_CALLBACK
    // with this object as context, otherwise nowhere. All four fields are written in each case, so
    // nothing survives from an earlier run.
    if (eventCallback) {
        eventCallback_ = eventCallback;
        eventContext_ = eventContext;
        hwnd_ = nullptr;
        windowMessage_ = 0;
    } else if (hwnd) {
        eventCallback_ = &BaseImpl::HWND_CALLBACK;
        eventContext_ = this;
        hwnd_ = hwnd;
        windowMessage_ = message;
    } else {
        eventCallback_ = nullptr;
        eventContext_ = nullptr;
        hwnd_ = nullptr;
        windowMessage_ = 0;
    }
    // Events left in the ring by the previous run belong to it, not to this one.
    {
        std::lock_guard<std::mutex> g(ringLock_);
        eventRing_.clear();
    }
    eventRingEvent_.reset();

    if (pullMode()) {
        exposureCallback_.clear();
        chromeCallback_.clear();
        if (LogInfoOn())
            LogMessage("%s: backend = %d", "start", static_cast<int>(backBufferCount_));
        // Pull mode needs its back buffers before the fill thread exists. An allocation that
        // failed enters the list as a null entry, which takeBackBuffer discards when it meets it.
        const uint32_t size = backBufferSize();
        std::lock_guard<std::mutex> g(queueLock_);
        for (uint32_t i = 0; i < backBufferCount_; ++i) {
            BackBuffer b{};
            b.data = AlignedAlloc(size, false);
            freeBackBuffers_.push_back(b);
        }
    }

    put_AuxRectShow(0);
    // The hook captures this object, so Stop clears it again.
    device_->eventHook = [this](uint32_t code) { EvtCallback(code); };

    const HRESULT hr = start_step(true);
    if (SUCCEEDED(hr)) {
        if (LogInfoOn())
            LogMessage("%s: ok, hr = 0x%08x", "start", static_cast<unsigned>(hr));
        return hr;
    }
    Stop();
    if (LogErrorOn())
        LogMessage("%s: failed, hr = 0x%08x", "start", static_cast<unsigned>(hr));
    return hr;
}

// Builds the buffers, resets the events and creates the threads. With startCamera the device is
// opened and started first; without it only the host side is rebuilt, as restartThreads and
// LoadPreset need. The threads of an earlier run must have been joined by stop_step, because the
// thread members are assigned anew.
HRESULT BaseImpl::start_step(bool startCamera)
{
    if (LogInfoOn())
        LogMessage("%s: startcamera = %s", "start_step", startCamera ? "1" : "0");
    {
        std::lock_guard<std::mutex> g(snapLock_);
        snapQueue_.clear();
    }
    snapPending_ = 0;
    servingSnap_ = 0;
    syncTriggerWaiting_ = 0;
    triggerBudget_ = 0;
    lastReadTick_ = 0;
    waitStartTick_ = 0;
    pullOk_ = frontWait_ = backWait_ = pipelineCount_ = 0;

    init_frontbuffer(previewIndex_, frontRawFormat());
    free(scratch_);
    scratch_ = nullptr;
    {
        uint32_t w, h;
        resolutionSize(previewIndex_, &w, &h);
        // The scratch buffer takes two bytes a pixel for FLAG_FMT10 and one for FLAG_FMT9; other
        // models get none. It is freed and rebuilt at each start since the preview size may have
        // changed.
        if (model_->flag & FLAG_FMT10)
            scratch_ = static_cast<uint8_t*>(AlignedAlloc(size_t{w} * h * 2, false));
        else if (model_->flag & FLAG_FMT9)
            scratch_ = static_cast<uint8_t*>(AlignedAlloc(size_t{w} * h, false));
    }

    // The events are brought to match the fresh lists: buffers free, none ready. stopEvent_ was
    // left set by the last stopThread and must be cleared, or the new threads would pass their
    // gate at once.
    freeEvent().set();
    readyEvent().reset();
    if (triggerEvent_)
        triggerEvent_->reset();
    grabInterruptEvent_.reset();
    stopEvent_.reset();

    HRESULT hr = S_OK;
    auto writeRoi = [this] {
        // Cleared before the write, so a region already sent is not sent again by the roiPending
        // check further down.
        device_->roiPending = 0;
        // Two or more regions go out as a list. With a single one, or none, the plain rectangle is
        // written instead.
        if (device_->roiList.size() > 1)
            device_->bWriteRoiN(device_->roiList.data(), static_cast<uint32_t>(device_->roiList.size()));
        else
            device_->bWriteRoi(&device_->roiRect);
    };
    // The steps depend on their order: the stream is opened before the camera is started, the
    // region is written before the first push, and the system start request comes last. Each
    // failure returns with no thread created, and Start then calls Stop.
    if (startCamera) {
        CpuPolicySwitch(true, model_->flag, 0);
        hr = frontOpenStream();
        if (hr < 0) {
            if (LogErrorOn())
                LogMessage("%s: HrOpen = 0x%08x", "start_step", static_cast<unsigned>(hr));
            return hr;
        }
        hr = StartCamera(previewIndex_);
        if (hr < 0) {
            if (LogErrorOn())
                LogMessage("%s: startcamera = 0x%08x", "start_step", static_cast<unsigned>(hr));
            return hr;
        }
        applyRealtime();
        hr = frontInitStep2();
        if (hr < 0)
            return hr;
        if (!device_->roiList.empty())
            writeRoi();
        hr = device_->firstPush();
        if (hr < 0) {
            if (LogErrorOn())
                LogMessage("%s: firstpush = 0x%08x", "start_step", static_cast<unsigned>(hr));
            return hr;
        }
        if (usbDevice_) {
            // The revision chooses the start request, and Stop makes the same test to choose the
            // matching stop request.
            if (usbDevice_->getRevision() >= 256) {
                if (LogInfoOn())
                    LogMessage("%s", "bNewStart");
                VenReqSetup setup{0, 0x8A, 0, 0, 0};
                hr = usbDevice_->VenReq(setup, nullptr, 0, nullptr, false);
            } else {
                hr = usbDevice_->bLegacyInit(3);
            }
            if (hr < 0) {
                if (LogErrorOn())
                    LogMessage("%s: sysinit = 0x%08x", "start_step", static_cast<unsigned>(hr));
                return hr;
            }
        }
    }
    // Covers a restart without startCamera, and a full start whose region list was empty, when a
    // region change is still outstanding.
    if (device_->roiPending)
        writeRoi();

    // The run flags, the status and the closed gate must be in place before the first thread is
    // created, because the loops test them on entry.
    eventThreadRuns_ = 1;
    callbackThreadRuns_ = 1;
    status_ = 1;
    threadGate_.reset();

    // Models with a FLAG_TRANSPORT_ANY flag get no grab thread from here.
    const bool wantGrab = !(model_->flag & FLAG_TRANSPORT_ANY);
    // An event callback alone is reason enough for the fill thread, since in pull mode it fills
    // the back buffers, and it is also the thread that reports errors and disconnection.
    const bool wantFill = pushV1_ || pushV2_ || pushV4_ || pushEx_ || eventCallback_;
    const bool wantCallback = callbackThreadOption_ && eventCallback_;
    const bool wantEvent = hardwareEventOption_ && (model_->flag & FLAG_HEARTBEAT);
    // Without a grab thread the state is stop, so interrupt_grab(true) fails at once instead of
    // waiting for an answer that nobody would give.
    grabState_ = wantGrab ? kRunning : kStop;
    fillState_ = kRunning;
    try {
        if (wantGrab) {
            grabThread_ = makeThread([this] {
                ThreadMark mark(this, ThreadRole::Grab);
                // The mark is set before the wait at the gate, so the thread is recognised as the
                // camera's own from its first step.
                gateThread(), GrabLoop();
            });
            grabId_ = grabThread_.get_id();
        }
        if (wantFill) {
            fillThread_ = makeThread([this] {
                ThreadMark mark(this, ThreadRole::Fill);
                gateThread(), FillLoop();
            });
            fillId_ = fillThread_.get_id();
        }
        if (wantCallback) {
            callbackThread_ = makeThread([this] {
                ThreadMark mark(this, ThreadRole::Callback);
                gateThread(), CallbackLoop();
            });
            callbackId_ = callbackThread_.get_id();
        }
        if (wantEvent) {
            if (model_->flag & FLAG_FOCUS)
                lastFocus_ = lastFocusPosition_;
            // Unlike the other three, this thread does not wait at the gate and starts reading its
            // pipe at once.
            eventThread_ = makeThread([this] {
                ThreadMark mark(this, ThreadRole::Event);
                EventLoop();
            });
            eventId_ = eventThread_.get_id();
        }
    } catch (const std::system_error&) {
        // A thread that cannot be created ends the start: the ones created are released into
        // a stopped state and joined, so the failure leaves no thread behind.
        if (LogErrorOn())
            LogMessage("%s: cannot create thread", "start_step");
        // The states go to stop before the gate opens, so the released threads find their loop
        // conditions false and the joins below can finish.
        stopThread();
        threadGate_.set();
        for (std::thread* t : {&grabThread_, &fillThread_, &callbackThread_, &eventThread_})
            if (t->joinable())
                t->join();
        grabId_ = fillId_ = callbackId_ = eventId_ = std::thread::id{};
        status_ = -1;
        return E_OUTOFMEMORY;
    }
    // The gate opens only when all wanted threads exist and their ids are stored.
    threadGate_.set();
    device_->setStreaming(1);
    return hr;
}

// The device flag is 1 when realTime_ is 1, or when auto exposure is on with neither trigger mode
// nor trigger budget left. So realTime_ 2 with auto exposure off sends 0. Models without FLAG_DDR
// answer E_NOTIMPL, and start_step ignores that.
HRESULT BaseImpl::applyRealtime()
{
    if (!model_ || !(model_->flag & FLAG_DDR) || !device_)
        return E_NOTIMPL;
    int ae = 0;
    const bool aeOn = SUCCEEDED(get_AutoExpoEnable(&ae)) && ae != 0;
    const uint8_t flag = (realTime_ == 1 || (triggerBudget_ <= 0 && !triggerMode() && aeOn)) ? 1 : 0;
    device_->realTime = flag;
    return device_->DdrRealtime(flag);
}

HRESULT BaseImpl::restartThreads()
{
    // A camera thread would have to join itself in stop_step, so it is turned away before anything
    // is touched.
    if (onCameraThread())
        return RPC_E_WRONG_THREAD;
    ControlGuard control(this);
    if (!started_)
        return S_OK;
    stop_step();
    const HRESULT hr = start_step(false);
    if (FAILED(hr)) {
        // The camera stays started (Stop still cleans up) but reports the lost stream.
        status_ = -1;
        if (LogErrorOn())
            LogMessage("%s: restart failed, hr = 0x%08x", "start_step", static_cast<unsigned>(hr));
    }
    return hr;
}

// ---------------------------------------------------------------------------------------------
// Grab thread

void BaseImpl::GrabLoop()
{
    if (LogInfoOn())
        LogMessage("%s: <--", "thread_grab");
    platform::setThreadPriority(0, PriorityLevel(threadPriority_));
    // Triggering is counted here in software only when the model has none of the FLAG_TRIGGER_ANY
    // flags.
    const bool softwareTrigger = triggerEvent_ && !(model_->flag & FLAG_TRIGGER_ANY);
    while (grabState_ != kStop && status_ >= 0) {
        int32_t state = grabState_;
        if (state == kParkRequested) {
            // The exchange succeeds only if the request still stands; a stop stored in the
            // meantime is kept, and the next pass ends the loop.
            grabState_.compare_exchange_strong(state, kParked);
            platform::sleepMs(2);
            continue;
        }
        if (paused_ || state == kParked) {
            platform::sleepMs(10);
            continue;
        }
        bool usedTrigger = false;
        if (softwareTrigger && triggerMode()) {
            // Each frame costs one unit of the budget. With a budget of 1 the result is 0 and the
            // read goes ahead; with 0 it is -1 and the thread waits for a trigger.
            if (triggerBudget_.fetch_sub(1) - 1 < 0) {
                // Woken by a trigger, a park request (Pause, still capture) or the stop.
                platform::waitAny({triggerEvent_.get(), &grabInterruptEvent_, &stopEvent_}, platform::kInfinite);
                continue;
            }
            usedTrigger = true;
        }
        FrontBuffer* buffer = takeFree(frontBinningByte());
        if (!buffer) {
            ++frontWait_;
            // No frame was read, so the unit of budget taken above is given back and the trigger
            // is still owed.
            if (usedTrigger)
                ++triggerBudget_;
            // Every buffer waits for the application, and no read is in flight to fail: a device
            // that leaves meanwhile is looked for once a second, so its loss is told all the same.
            if (platform::waitAny({&freeEvent(), &grabInterruptEvent_, &stopEvent_}, kFreeWaitPresenceMs) ==
                    platform::kWaitTimeout &&
                device_ && device_->deviceRemoved()) {
                if (LogErrorOn())
                    LogMessage("%s: %d", "GrabError", static_cast<int>(kReadDisconnected));
                status_ = kReadDisconnected;
                stopThread();
                break;
            }
            continue;
        }
        const int result = PriPreviewFrame(buffer, &grabInterruptEvent_);
        if (result < 0) {
            pushFree(buffer);
            if (LogErrorOn())
                LogMessage("%s: %d", "GrabError", result);
            // The status is stored before the other threads are woken, because FillLoop leaves on
            // it and reads it to choose the final event.
            status_ = result;
            stopThread();
            break;
        }
        if (result > 0) {
            // In real-time mode pushReady is told to drop older frames, so the delay stays short.
            // Triggered frames are exempt, as each one answers a request.
            const bool dropOlder = (realTime_ != 0 || (cfg_ && cfg_->god)) && !triggerMode();
            pushReady(buffer, dropOlder);
        } else {
            pushFree(buffer);
            if (usedTrigger)
                ++triggerBudget_;
        }
    }
    if (LogInfoOn())
        LogMessage("%s: -->", "thread_grab");
}

// Reads one frame and sorts the result: positive is a frame for the ready list, 0 is nothing
// usable so the loop tries again, negative ends the stream. A bad frame is turned from -3 into 0
// here, so it never stops the grab loop.
int BaseImpl::PriPreviewFrame(FrontBuffer* buffer, platform::Event* abort)
{
    const bool trace = LogTraceOn(LOG_MASK_DETAIL);
    if (trace)
        LogMessage("%s: <--", "PriPreviewFrame");
    uint32_t w, h;
    resolutionSize(previewIndex_, &w, &h);
    frontFrameRoi(buffer);
    const int result = frontGrabRaw(buffer, static_cast<int>(w), static_cast<int>(h),
                                    buffer->wantsReadArea ? &buffer->readRect : nullptr, abort);
    const uint32_t tick = now();
    // Only a result of exactly 1 runs auto exposure and restarts the no-frame clock.
    if (result == 1) {
        frontAutoExposure(buffer);
        lastReadTick_ = tick;
        // A tick of zero means that the clock is not running; a frame starts it afresh.
        waitStartTick_ = tick;
    } else if (result == kReadBadFrame) {
        EvtCallback(EVENT_FRAMEERROR);
        const uint32_t n = ++grabRetry_;
        if (trace)
            LogMessage("%s: -->, %d, grab retry = %u", "PriPreviewFrame", result, n);
        return 0;
    } else if (result == 0) {
        lastReadTick_ = tick;
        // The first empty read after a start or a pause only starts the clock, so the timeout
        // counts from here.
        if (waitStartTick_ == 0) {
            waitStartTick_ = tick;
        } else if (!paused_ && !triggerMode()) {
            const uint32_t timeout = noFrameTimeoutMs();
            // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFF9C to
            // 100 it gives 200.
            if (timeout != 0 && tick - waitStartTick_ > timeout) {
                if (LogErrorOn())
                    LogMessage("%s: no frame timeout, timeout = %u", "PriPreviewFrame", timeout);
                EvtCallback(EVENT_NOFRAMETIMEOUT);
            }
        }
        const uint32_t n = ++grabRetry_;
        if (trace)
            LogMessage("%s: -->, %d, grab retry = %u", "PriPreviewFrame", result, n);
        return 0;
    } else if (result < 0) {
        const uint32_t n = ++grabError_;
        if (LogErrorOn())
            LogMessage("%s: -->, %d, grab err = %u", "PriPreviewFrame", result, n);
        return result;
    }
    // A frame (result 1, or above 1 without auto exposure).
    if (buffer->info.flag & FRAMEINFO_FLAG_SEQ) {
        const uint32_t seq = buffer->info.seq;
        // The gap counts the numbers skipped: 13 after 10 gives 13 - 10 - 1 = 2. A number at or
        // below the last one, as after a counter restart, reports no gap.
        if (lastSequence_ != 0xFFFFFFFFu && seq > lastSequence_ + 1)
            sequenceGap_ = seq - lastSequence_ - 1;
        lastSequence_ = seq;
    }
    const uint32_t n = ++grabOk_;
    if (trace)
        LogMessage("%s: -->, %d, grab ok = %u", "PriPreviewFrame", result, n);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Fill thread

bool BaseImpl::snapNeedsStill(const SnapRequest& request)
{
    if (request.stillIndex != previewIndex_)
        return true;
    return request.raw && (model_->flag & FLAG_ISP) && rawStillKeepsDevice(request);
}

bool BaseImpl::rawStillKeepsDevice(const SnapRequest& request)
{
    if (!request.raw || !(model_->flag & FLAG_ISP))
        return false;
    if (get_DeviceFeatureB() <= 0)
        return false;
    const bool rawFlag = cfg_ && cfg_->raw;
    const bool cfgFlag = !cfg_ || cfg_->cfgFlag;
    // With feature B present, the device is kept only if cfg_ has raw off and cfgFlag on. Without
    // a cfg_ object the two default to exactly that, so the answer is true.
    return !(device_->hasFeatureB() && (rawFlag || !cfgFlag));
}

void BaseImpl::FillLoop()
{
    if (LogInfoOn())
        LogMessage("%s: <--", "thread_fill");
    platform::setThreadPriority(0, PriorityLevel(threadPriority_));
    while (status_ >= 0) {
        int32_t state = fillState_;
        if (state == kStop)
            break;
        if (state == kParkRequested) {
            // As in GrabLoop, the exchange leaves a stop alone that arrived after the state was
            // read.
            fillState_.compare_exchange_strong(state, kParked);
            platform::sleepMs(2);
            continue;
        }
        if (state == kParked) {
            platform::sleepMs(10);
            continue;
        }

        bool stillNeeded = false;
        SnapRequest stillRequest{};
        // A new request is taken only when the current one has no frames remaining, so requests
        // are served one after another in queue order. snapPending_ spares the lock on passes
        // without a request.
        if (!(servingSnap_ && currentSnap_.remaining) && snapPending_) {
            servingSnap_ = 0;
            SnapRequest request{};
            bool have = false;
            {
                std::lock_guard<std::mutex> g(snapLock_);
                if (!snapQueue_.empty()) {
                    request = snapQueue_.front();
                    snapQueue_.pop_front();
                    have = true;
                }
                // The flag is refreshed under the same lock as the pop, so it matches the queue.
                snapPending_ = snapQueue_.empty() ? 0 : 1;
            }
            // A request for zero frames is simply dropped.
            if (have && request.remaining) {
                if (snapNeedsStill(request)) {
                    stillNeeded = true;
                    stillRequest = request;
                } else {
                    currentSnap_ = request;
                    servingSnap_ = 1;
                }
            }
        }

        if (paused_ || stillNeeded) {
            // Ready video frames are discarded both while paused and before a separate still, so
            // stale frames are not delivered later and their buffers are free again.
            recycleReady();
            if (stillNeeded)
                still_grab(stillRequest);
        } else {
            FrontBuffer* buffer = nullptr;
            // The same rule as in GrabLoop: real-time mode shows the newest frame and skips the
            // rest, trigger mode keeps each one.
            const bool newest = (realTime_ != 0 || (cfg_ && cfg_->god)) && !triggerMode();
            if (!newest) {
                buffer = takeReady();
            } else {
                std::lock_guard<std::mutex> g(poolLock_);
                // Older frames go back to the free list until one is left; with three ready, two
                // are skipped and the newest is processed.
                while (ready_.count > 1)
                    free_.pushHead(ready_.popHead());
                buffer = ready_.popHead();
            }
            if (buffer) {
                const bool still = servingSnap_ && currentSnap_.remaining;
                bool delivered = true;
                if (still) {
                    buffer->info.flag |= FRAMEINFO_FLAG_STILL;
                }
                if (still && currentSnap_.raw) {
                    deliverVideoAsStill(buffer, currentSnap_.reserved);
                } else if (pullMode()) {
                    // Stills and triggered frames are passed to admit as forced, because the
                    // caller asked for each of them.
                    const bool force = still || triggerMode();
                    if (!admit(force, now())) {
                        // The raw frame callback still sees a frame that is not admitted; only
                        // processing and delivery are skipped.
                        deliverDropped(buffer);
                        delivered = false;
                    } else {
                        BackBuffer back{};
                        if (!takeBackBuffer(&back)) {
                            // Being stopped or parked: the frame waits on the ready list.
                            pushReadyHead(buffer);
                            continue;
                        }
                        countDelivered(now());
                        processAndDeliver(buffer, &back, nullptr, nullptr, still);
                    }
                } else {
                    const bool force = still || triggerMode();
                    if (!admit(force, now())) {
                        deliverDropped(buffer);
                        delivered = false;
                    } else {
                        countDelivered(now());
                        void* main = nullptr;
                        void* second = nullptr;
                        void* third = nullptr;
                        if (bufferProvider_) {
                            // The application supplies the targets. If it leaves the main one
                            // null, the frame is not processed and its buffer goes back to the
                            // free list.
                            bufferProvider_(0, &main, &second, &third, pushContext_);
                        } else {
                            // Allocated with the first pushed frame, sized for the larger
                            // orientation, then reused until Stop frees it.
                            if (!pushOutput_)
                                pushOutput_ = static_cast<uint8_t*>(AlignedAlloc(backBufferSize(), true));
                            if (!pushOutput_) {
                                if (LogErrorOn())
                                    LogMessage("%s: %d", "GrabError", -1);
                                // The frame buffer is returned before the stop, as this path
                                // leaves the loop without reaching the common giveFree below.
                                giveFree(buffer);
                                status_ = -1;
                                stopThread();
                                break;
                            }
                            main = pushOutput_;
                        }
                        if (main) {
                            BackBuffer out{};
                            out.data = main;
                            processAndDeliver(buffer, &out, second, third, still);
                        }
                    }
                }
                // Only frames that were delivered count. A request for 2 goes to 1, then to 0, and
                // the next pass may take another request.
                if (still && delivered && currentSnap_.remaining && --currentSnap_.remaining == 0)
                    servingSnap_ = 0;
                giveFree(buffer);
                continue;
            }
            // No frame was ready, so the unfinished request returns to the front of the queue with
            // its remaining count. The next pass takes it up again and asks snapNeedsStill anew.
            if (servingSnap_ && currentSnap_.remaining) {
                std::lock_guard<std::mutex> g(snapLock_);
                snapQueue_.push_front(currentSnap_);
                snapPending_ = 1;
                servingSnap_ = 0;
            }
        }
        // Parking sets the ready event, so it does not have to wait out the second. The limit is
        // what lets a pending snap be noticed when no frames arrive.
        platform::waitAny({&readyEvent(), &stopEvent_}, kFillWaitMs);
    }

    const int32_t status = status_;
    if (status < 0) {
        // After a failure the application gets one call with null data, through the first data
        // callback that is set, and then the event. A normal stop leaves the status at or above
        // zero and sends neither.
        if (pushEx_) {
            pushEx_(nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, 0, pushContext_);
        } else if (pushV4_) {
            pushV4_(nullptr, nullptr, 0, pushContext_);
        } else if (pushV2_) {
            pushV2_(nullptr, nullptr, 0, pushContext_);
        } else if (pushV1_) {
            pushV1_(nullptr, nullptr, 0, pushContext_);
        }
        EvtCallback(status == kReadDisconnected ? EVENT_DISCONNECTED : EVENT_ERROR);
    }
    if (LogInfoOn())
        LogMessage("%s: -->", "thread_fill");
}

// Takes a free back buffer, waiting at most once. False means that the caller keeps its frame: the
// stop or a park came, the wait ran out, or the entry had no memory.
bool BaseImpl::takeBackBuffer(BackBuffer* out)
{
    std::unique_lock<std::mutex> g(queueLock_);
    bool waited = false;
    for (;;) {
        if (!freeBackBuffers_.empty()) {
            BackBuffer b = freeBackBuffers_.back();
            freeBackBuffers_.pop_back();
            if (!b.data)
                return false;  // a buffer that could not be allocated at start: dropped
            *out = b;
            return true;
        }
        // Tested after each look at the list and before the wait, under the queue lock that
        // interrupt_fill and stopThread also pass through, so their wake-up cannot be missed.
        if (fillState_ != kRunning || waited)
            return false;
        // At most one wait of a second: the fill loop then looks at snap requests again.
        ++backWait_;
        backBufferCond_.wait_for(g, std::chrono::milliseconds(kFillWaitMs));
        waited = true;
    }
}

// Cuts the frame to its region and bins it, both in place in the front buffer. It must run only
// once for a frame: readRect is not adjusted, so a second run would cut rows that are already
// packed.
void BaseImpl::cropAndBin(FrontBuffer* buffer, uint32_t* width, uint32_t* height)
{
    uint32_t W, H;
    resolutionSize(previewIndex_, &W, &H);
    // A frame carries the format it was read in; the current front format is used only when that
    // is unknown.
    const uint32_t rawFormat = buffer->rawFormat < kRawFormatUnknown ? buffer->rawFormat : frontRawFormat();
    const uint32_t bpp = RawFormatBytesPerPixel(rawFormat);
    uint32_t w = W, h = H;
    if (buffer->cropped) {
        RECT& read = buffer->readRect;
        // A read area of all zeros stands for the whole frame, and is stored back as such so that
        // the offsets below work.
        if (read.left == 0 && read.top == 0 && read.right == 0 && read.bottom == 0)
            read = RECT{0, 0, static_cast<LONG>(W), static_cast<LONG>(H)};
        const RECT& r = buffer->region;
        w = static_cast<uint32_t>(r.right - r.left);
        h = static_cast<uint32_t>(r.bottom - r.top);
        const bool same = r.left == read.left && r.top == read.top && r.right == read.right && r.bottom == read.bottom;
        if (!same) {
            const uint32_t readW = static_cast<uint32_t>(read.right - read.left);
            const size_t rowOut = size_t{w} * bpp;
            const size_t rowIn = size_t{readW} * bpp;
            // With read area 100,50 to 500,350, region 120,60 to 220,160 and 2 bytes a pixel, rows
            // are 800 bytes in and 200 out, x0 is 40 and y0 is 10. Row 0 comes from offset 8040,
            // and row 1 moves from 8840 to 200.
            const size_t x0 = size_t(r.left - read.left) * bpp;
            const size_t y0 = static_cast<size_t>(r.top - read.top);
            // Rows go upwards because the target is never ahead of its source when the region lies
            // in the read area, so no unread row is overwritten. memmove is needed as one row may
            // overlap itself.
            for (uint32_t y = 0; y < h; ++y)
                memmove(buffer->data + y * rowOut, buffer->data + (y0 + y) * rowIn + x0, rowOut);
        }
    }
    if (buffer->binningFactor >= 2)
        DoBinning(buffer->data, &w, &h, buffer->binningFactor, buffer->binningMode, rawFormat, frontColour());
    *width = w;
    *height = h;
}

// Turns one front buffer into an output frame. In raw mode the pixels are copied and binned in the
// output; otherwise they are cropped and binned in place and then go through the pipeline. Both
// ways end in deliverProcessed with the final size, while the front buffer still belongs to the
// caller.
void BaseImpl::processAndDeliver(FrontBuffer* buffer, BackBuffer* out, void* second, void* third, bool still)
{
    uint32_t W, H;
    resolutionSize(previewIndex_, &W, &H);
    const uint32_t rawFormat = buffer->rawFormat < kRawFormatUnknown ? buffer->rawFormat : frontRawFormat();
    const uint32_t bpp = RawFormatBytesPerPixel(rawFormat);
    uint32_t w = W, h = H;
    RECT region{};
    const bool cropped = buffer->cropped != 0;
    if (cropped) {
        RECT& read = buffer->readRect;
        if (read.left == 0 && read.top == 0 && read.right == 0 && read.bottom == 0)
            read = RECT{0, 0, static_cast<LONG>(W), static_cast<LONG>(H)};
        region = buffer->region;
        w = static_cast<uint32_t>(region.right - region.left);
        h = static_cast<uint32_t>(region.bottom - region.top);
    }
    int factor = 1;
    bool grey = false;
    uint8_t* output = static_cast<uint8_t*>(out->data);
    if (frontRawMode()) {
        // Raw frames leave row by row from the read area into the output.
        if (cropped) {
            const RECT& read = buffer->readRect;
            const uint32_t readW = static_cast<uint32_t>(read.right - read.left);
            const size_t rowOut = size_t{w} * bpp;
            const size_t rowIn = size_t{readW} * bpp;
            const size_t x0 = size_t(region.left - read.left) * bpp;
            const size_t y0 = static_cast<size_t>(region.top - read.top);
            // A region as wide as the read area is one continuous block, so a single copy from its
            // first row does.
            if (rowOut == rowIn && x0 == 0)
                memcpy(output, buffer->data + y0 * rowIn, rowOut * h);
            else
                for (uint32_t y = 0; y < h; ++y)
                    memcpy(output + y * rowOut, buffer->data + (y0 + y) * rowIn + x0, rowOut);
        } else {
            memcpy(output, buffer->data, size_t{w} * h * bpp);
        }
        if (buffer->binningFactor >= 2 &&
            DoBinning(output, &w, &h, buffer->binningFactor, buffer->binningMode, rawFormat, frontColour()))
            factor = buffer->binningFactor;
    } else {
        uint32_t cw = 0, ch = 0;
        const uint8_t savedFactor = buffer->binningFactor;
        buffer->binningFactor = 1;  // binning below, to learn whether it applied
        cropAndBin(buffer, &cw, &ch);
        buffer->binningFactor = savedFactor;
        w = cw;
        h = ch;
        // The factor is handed to the pipeline only if binning took place; a refused factor leaves
        // it at 1, with the data and size unchanged.
        if (savedFactor >= 2 &&
            DoBinning(buffer->data, &w, &h, savedFactor, buffer->binningMode, rawFormat, frontColour()))
            factor = savedFactor;
        RECT reported = region;
        // For an upside-down image the reported rows are counted from the other edge: in a height
        // of 1000, rows 100 to 300 become 700 to 900. The region given to the pipeline stays as it
        // was.
        if (cropped && frontUpsideDown()) {
            reported.top = static_cast<LONG>(H) - region.bottom;
            reported.bottom = static_cast<LONG>(H) - region.top;
        }
        frameCallback_.call(buffer->data, cropped ? &reported : nullptr, rawFormat);
        // The second target gets the cropped and binned raw data, not the processed image.
        if (second)
            memcpy(second, buffer->data, size_t{w} * h * bpp);
        // A pulled mono frame goes grey when the caller pulls one sample a pixel.
        if (!second && !third && greyFramesWanted())
            grey = frontProcessGrey(buffer->data, rawFormat, output, cropped ? &region : nullptr, factor, still);
        else
            frontProcess(buffer->data, rawFormat, output, third, cropped ? &region : nullptr, factor, still);
        ++pipelineCount_;
        const uint32_t rotation = frontRotation();
        // A quarter turn swaps the sides of the output, so the reported width and height must
        // follow.
        if (rotation == 90 || rotation == 270)
            std::swap(w, h);
    }
    // Flags, sequence number and the other details come from the device frame; only the size is
    // replaced by that of the output.
    FrameInfoV3 info = buffer->info;
    info.width = w;
    info.height = h;
    out->info = info;
    out->rawFormat = static_cast<uint8_t>(rawFormat);
    out->raw = frontRawMode() ? 1 : 0;
    out->grey = grey ? 1 : 0;
    deliverProcessed(out, second, third, still, still ? currentSnap_.reserved : 0);
}

// Grey output replaces the normal one only for pulled frames of a mono model outside raw mode, and
// only when the depths agree: format 0 pulled at 8 bits, or format 1 pulled at 16.
bool BaseImpl::greyFramesWanted()
{
    if (!greyFrames_ || !pullMode() || !model_ || !(model_->flag & FLAG_MONO) || frontRawMode())
        return false;
    const uint32_t e = frontOutputFormat();
    const int32_t bits = pullBits_;
    return (e == 0 && bits == 8) || (e == 1 && bits == 16);
}

void BaseImpl::deliverDropped(FrontBuffer* buffer)
{
    // Without a listener the crop and binning would be wasted work on a frame that is thrown away.
    if (!frameCallback_.armed())
        return;
    uint32_t w, h;
    cropAndBin(buffer, &w, &h);
    const uint32_t rawFormat = buffer->rawFormat < kRawFormatUnknown ? buffer->rawFormat : frontRawFormat();
    frameCallback_.call(buffer->data, buffer->cropped ? &buffer->region : nullptr, rawFormat);
}

// ---------------------------------------------------------------------------------------------
// Software binning

bool BaseImpl::BinningSupported(uint32_t rawFormat) { return rawFormat <= 4 || rawFormat == 8; }

// Bins in place and writes the new size only on success. On false, for a bad factor, format, mode
// or size, the data and both sizes are untouched, so callers can go on with the full frame.
bool BaseImpl::DoBinning(uint8_t* data, uint32_t* width, uint32_t* height, int factor, uint8_t mode,
                         uint32_t rawFormat, bool bayer)
{
    if (factor < BIN_FACTOR_MIN || factor > BIN_FACTOR_MAX || !BinningSupported(rawFormat))
        return false;
    const uint32_t w = *width, h = *height;
    // A side too short to give even one binned pixel would leave an empty image.
    if (BinnedSize(w, factor) == 0 || BinnedSize(h, factor) == 0)
        return false;
    const BinMode m = BinModeOf(mode);
    // Format 8 uses the 24-bit kernel, which takes no Bayer argument; format 0 uses the 8-bit one,
    // and formats 1 to 4 the 16-bit one.
    if (rawFormat == 8) {
        BinKernel24 k = BinKernelFor24(factor, m);
        if (!k)
            return false;
        k(data, w, h);
    } else if (rawFormat == 0) {
        BinKernel8 k = BinKernelFor8(factor, m);
        if (!k)
            return false;
        // The sample depth is passed only for the saturating sum, which needs it for its upper
        // limit; the other modes get 0.
        k(data, w, h, m == BinMode::SaturatingSum ? RawFormatBits(0) : 0, bayer ? 1 : 0);
    } else {
        BinKernel16 k = BinKernelFor16(factor, m);
        if (!k)
            return false;
        k(reinterpret_cast<uint16_t*>(data), w, h, m == BinMode::SaturatingSum ? RawFormatBits(rawFormat) : 0,
          bayer ? 1 : 0);
    }
    *width = BinnedSize(w, factor);
    *height = BinnedSize(h, factor);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Event and callback threads

void BaseImpl::EventLoop()
{
    if (LogInfoOn())
        LogMessage("%s: <--", "thread_event");
    uint8_t record[256];
    while (eventThreadRuns_ && status_ >= 0) {
        const HRESULT hr = device_->ReadPipe(2, record, sizeof record, &stopEvent_);
        // Checked again after the read, because the record that ended it may be the one stop_step
        // fed to wake this thread.
        if (!eventThreadRuns_)
            break;
        if (hr < 0) {
            if (LogErrorOn())
                LogMessage("%s: hr = 0x%08x", "thread_event", static_cast<unsigned>(hr));
            // An invalid argument would fail the same way again, so it ends the thread. Other
            // errors are retried after a short sleep, which keeps a failing pipe from spinning.
            if (hr == E_INVALIDARG)
                break;
            platform::sleepMs(2);
            continue;
        }
        if (hr == 0)
            continue;
        const uint8_t type = record[0];
        // Four bytes, lowest first: 10 27 00 00 in hex is 0x2710, which is 10000. The value is
        // used only in log lines.
        const uint32_t value = uint32_t{record[1]} | uint32_t{record[2]} << 8 | uint32_t{record[3]} << 16 |
                               uint32_t{record[4]} << 24;
        if (type == 255)
            continue;
        // On these models the type byte goes to the focus check and never reaches the switch
        // below.
        if (model_->flag & FLAG_EVENT_HARDWARE) {
            const uint16_t pos = device_->checkFocusPos(type);
            if (LogInfoOn())
                LogMessage("%s: CheckFocusPos, %hu", "thread_event", pos);
            // The event is raised only when the position changes; start_step seeds lastFocus_ on
            // FLAG_FOCUS models, so an unchanged position after a restart stays silent.
            if (pos != lastFocus_) {
                lastFocus_ = pos;
                lastFocusPosition_ = pos;
                EvtCallback(EVENT_FOCUSPOS);
            }
            continue;
        }
        switch (type) {
        case 1:
            if (LogInfoOn())
                LogMessage("%s: expo start, %u", "thread_event", value);
            EvtCallback(EVENT_EXPO_START);
            break;
        case 2:
            if (LogInfoOn())
                LogMessage("%s: expo stop, %u", "thread_event", value);
            EvtCallback(EVENT_EXPO_STOP);
            break;
        case 3:
            if (LogInfoOn())
                LogMessage("%s: trigger allow", "thread_event");
            EvtCallback(EVENT_TRIGGER_ALLOW);
            break;
        case 4:
            if (LogInfoOn())
                LogMessage("%s: trigger in", "thread_event");
            EvtCallback(EVENT_TRIGGER_IN);
            break;
        case 238:
            EvtCallback(EVENT_HARDWARE3);
            break;
        default:
            if (LogInfoOn())
                LogMessage("%s: 0x%hhx", "thread_event", type);
            break;
        }
    }
    if (LogInfoOn())
        LogMessage("%s: -->", "thread_event");
}

void BaseImpl::CallbackLoop()
{
    if (LogInfoOn())
        LogMessage("%s: <--", "thread_callback");
    while (callbackThreadRuns_ && status_ >= 0) {
        uint32_t code = 0;
        bool have = false;
        {
            // One code is taken under the lock and delivered after it is released, so application
            // code never runs with ringLock_ held and new events can be queued meanwhile.
            std::lock_guard<std::mutex> g(ringLock_);
            if (!eventRing_.empty()) {
                code = eventRing_.front();
                eventRing_.pop_front();
                have = true;
            }
        }
        if (have) {
            if (eventCallback_) {
                CallbackScope scope(this);
                eventCallback_(code, eventContext_);
            }
        } else {
            // There is no time limit, so stopThread has to set this event after clearing the run
            // flag.
            eventRingEvent_.wait(platform::kInfinite);
        }
    }
    if (LogInfoOn())
        LogMessage("%s: -->", "thread_callback");
}

// ---------------------------------------------------------------------------------------------
// Park and release

bool BaseImpl::interrupt_grab(bool park)
{
    if (LogInfoOn())
        LogMessage("%s: <--, %d", "interrupt_grab", park ? 1 : 0);
    if (park) {
        int32_t expected = kRunning;
        // Fails when the thread is stopped, or already parked or being parked by another caller.
        if (!grabState_.compare_exchange_strong(expected, kParkRequested))
            return false;
        // Wakes a device read and a wait on the trigger or free event.
        grabInterruptEvent_.set();
        // The wait ends with parked, or with stop if the stream ended meanwhile; the test below
        // tells the two apart.
        while (grabState_ == kParkRequested)
            platform::sleepMs(2);
        if (grabState_ == kParked)
            return true;
        if (LogInfoOn())
            LogMessage("%s: <--, false", "interrupt_grab");
        return false;
    }
    int32_t expected = kParked;
    // Only a parked thread is released, so a stopped one is not revived. The interrupt event stays
    // set while parked and is cleared here, or the next device read would be broken off at once.
    if (grabState_.compare_exchange_strong(expected, kRunning))
        grabInterruptEvent_.reset();
    if (LogInfoOn())
        LogMessage("%s: <--, true", "interrupt_grab");
    return true;
}

// Returns nothing, so a caller that must know whether the thread is parked reads fillState_
// afterwards, as flush does.
void BaseImpl::interrupt_fill(bool park)
{
    if (LogInfoOn())
        LogMessage("%s: <--, %d", "interrupt_fill", park ? 1 : 0);
    if (park) {
        int32_t expected = kRunning;
        if (fillState_.compare_exchange_strong(expected, kParkRequested)) {
            readyEvent().set();
            {
                // Taking and dropping the lock makes sure that the fill thread is either before
                // its state test or already waiting in takeBackBuffer. Without it, the
                // notification could fall between the two and be lost.
                std::lock_guard<std::mutex> g(queueLock_);
            }
            backBufferCond_.notify_all();
            // An empty thread id means that no fill thread runs, so nobody would answer the
            // request and the wait must not start.
            while (fillState_ == kParkRequested && fillId_.load() != std::thread::id{})
                platform::sleepMs(2);
        }
    } else {
        int32_t expected = kParked;
        fillState_.compare_exchange_strong(expected, kRunning);
    }
    if (LogInfoOn())
        LogMessage("%s: -->", "interrupt_fill");
}

// ---------------------------------------------------------------------------------------------
// Pause and flush

HRESULT BaseImpl::Pause(int pause, uint8_t pauseDevice)
{
    ControlGuard control(this);
    if (!started_)
        return E_UNEXPECTED;
    if (LogInfoOn())
        LogMessage("%s: %d", "pause", pause);
    if (pauseDevice && device_)
        device_->Pause(pause ? 1 : 0);
    // Called from a callback on the grab thread, it cannot park itself; the flag is then simply
    // set and the loop sees it on its next pass.
    const bool onGrab = onThread(ThreadRole::Grab);
    const bool parked = !onGrab && interrupt_grab(true);
    paused_ = pause ? 1 : 0;
    // The clocks are cleared while the grab thread is parked, so time spent paused does not count
    // as time without a frame.
    lastReadTick_ = 0;
    waitStartTick_ = 0;
    if (parked)
        interrupt_grab(false);
    return S_OK;
}

HRESULT BaseImpl::Flush() { return flush(3); }

// Bit 2 of the mode discards frames held on the host, bit 1 those in the device memory. The result
// is the number of host frames dropped, so 3 front and 2 back give 5; a failed device flush
// returns its error instead.
HRESULT BaseImpl::flush(uint32_t mode)
{
    ControlGuard control(this);
    if (!started_)
        return 0;
    if (LogInfoOn())
        LogMessage("%s: %d", "flush", static_cast<int>(mode));
    uint32_t front = 0, back = 0;
    if (mode & 2) {
        if (pullMode()) {
            const bool onFill = onThread(ThreadRole::Fill);
            bool parked = false;
            // The fill thread is parked so that it does not take frames while the list is emptied.
            // When the call comes from that thread itself, it is not taking any and parking would
            // wait forever.
            if (!onFill) {
                interrupt_fill(true);
                parked = fillState_ == kParked;
            }
            while (FrontBuffer* b = takeReady()) {
                pushFree(b);
                ++front;
            }
            if (front)
                freeEvent().set();
            if (parked)
                interrupt_fill(false);
        }
        {
            std::lock_guard<std::mutex> g(queueLock_);
            while (!videoPullQueue_.empty()) {
                BackBuffer b = videoPullQueue_.back();
                videoPullQueue_.pop_back();
                // Pulled-mode frames not yet fetched become free buffers again, and the
                // notification below wakes a fill thread waiting for one.
                freeBackBuffers_.push_back(b);
                ++back;
            }
        }
        backBufferCond_.notify_all();
        if (LogInfoOn())
            LogMessage("%s: front = %u, back = %u", "flush", front, back);
    }
    if ((mode & 1) && (model_->flag & FLAG_DDR)) {
        const HRESULT hr = device_->DdrFlush();
        if (hr < 0)
            return hr;
    }
    return static_cast<HRESULT>(front + back);
}

// ---------------------------------------------------------------------------------------------
// Stop

void BaseImpl::stopThread()
{
    if (LogInfoOn())
        LogMessage("%s", "stopThread");
    // The flags and states change before any event is set; a thread woken earlier would find
    // nothing changed and go back to sleep.
    eventThreadRuns_ = 0;
    callbackThreadRuns_ = 0;
    fillState_ = kStop;
    grabState_ = kStop;
    triggerBudget_ = 0;
    freeEvent().set();
    readyEvent().set();
    if (triggerEvent_)
        triggerEvent_->set();
    if (syncTriggerEvent_)
        syncTriggerEvent_->set();
    {
        // The same empty lock as in interrupt_fill, so that a fill thread about to wait for a back
        // buffer does not miss the notification.
        std::lock_guard<std::mutex> g(queueLock_);
    }
    backBufferCond_.notify_all();
    eventRingEvent_.set();
    grabInterruptEvent_.set();
    stopEvent_.set();
}

// Ends the threads and releases what start_step built, leaving the device open so that
// start_step(false) can follow. It joins the threads, so it must not run on one of them.
void BaseImpl::stop_step()
{
    if (LogInfoOn())
        LogMessage("%s: <--", "stop_step");
    if (device_)
        device_->setStreaming(0);
    stopThread();
    // The event thread may be waiting in ReadPipe on this same pipe, so it is fed before the join.
    if (eventThread_.joinable() && device_)
        device_->FeedPipe(2);
    if (LogTraceOn(LOG_MASK_DETAIL))
        LogMessage("%s: begin to join thread: %u", "stop_step", platform::currentThreadId());
    for (std::thread* t : {&grabThread_, &fillThread_, &callbackThread_, &eventThread_})
        if (t->joinable())
            t->join();
    if (LogTraceOn(LOG_MASK_DETAIL))
        LogMessage("%s: finish to join thread: %u", "stop_step", platform::currentThreadId());
    // The ids are cleared after the joins, so interrupt_fill knows that there is no thread to wait
    // for.
    grabId_ = fillId_ = callbackId_ = eventId_ = std::thread::id{};
    // The front buffers go only now, when neither the grab nor the fill thread can still hold one.
    fini_frontbuffer();
    drainQueues();
    if (LogInfoOn()) {
        const GrabStatistics s = get_GrabStatistics();
        LogMessage("%s: pull ok = %u, pipeline = %u, front(grab) wait = %u, back(fill) wait = %u", "stop_step",
                   pullOk_.load(), pipelineCount_.load(), frontWait_.load(), backWait_.load());
        if (isNetworkTransport())
            LogMessage("%s: eth recv = %llu, lost = %llu, total = %u, discard = %u, ack = %u", "stop_step",
                       static_cast<unsigned long long>(s.net.received), static_cast<unsigned long long>(s.net.lost),
                       s.total, s.discarded, s.acknowledged);
        else
            LogMessage("%s: grab ok = %u, retry = %u, err = %u, sequencegap = %u, directretry = %u, badpacket = %u",
                       "stop_step", grabOk_.load(), grabRetry_.load(), grabError_.load(), sequenceGap_.load(),
                       s.total, s.discarded);
    }
    free(scratch_);
    scratch_ = nullptr;
    if (LogInfoOn())
        LogMessage("%s: -->", "stop_step");
}

// Empties both pull queues but keeps the back buffers for the next start_step, since Start alone
// allocates them.
void BaseImpl::drainQueues()
{
    {
        std::lock_guard<std::mutex> g(queueLock_);
        for (const BackBuffer& b : videoPullQueue_)
            freeBackBuffers_.push_back(b);
        videoPullQueue_.clear();
        for (const BackBuffer& b : stillPullQueue_) {
            // A still's own memory is freed, while a still that borrowed a video back buffer gives
            // it back to the free list.
            if (b.stillPool)
                free(b.data);
            else
                freeBackBuffers_.push_back(b);
        }
        stillPullQueue_.clear();
    }
    backBufferCond_.notify_all();
}

// Frees the memory behind all lists. It belongs after stop_step, when no fill thread can be
// writing into one of the buffers.
void BaseImpl::freeAllQueues()
{
    std::lock_guard<std::mutex> g(queueLock_);
    for (void* p : stillBufferPool_)
        free(p);
    stillBufferPool_.clear();
    for (auto* q : {&freeBackBuffers_, &videoPullQueue_, &stillPullQueue_}) {
        for (const BackBuffer& b : *q)
            free(b.data);
        q->clear();
    }
}

HRESULT BaseImpl::Stop()
{
    // From one of the camera's callbacks (on its own threads, or on the caller's thread while
    // Start raises its first events) the stop would pull the camera from under the caller.
    if (onCameraThread() || inOwnCallback())
        return RPC_E_WRONG_THREAD;
    ControlGuard control(this);
    // Stopping a camera that is not started succeeds and does nothing, so repeated calls are
    // harmless.
    if (!model_ || (model_->flag & FLAG_FILTERWHEEL) || !started_)
        return S_OK;
    if (LogInfoOn())
        LogMessage("%s: <--", "stop");
    // The threads end first; the pipeline front, the device and the remaining buffers are taken
    // down only after nothing on the host uses them.
    stop_step();
    CpuPolicySwitch(false, model_->flag, 0);
    saveSizes();
    if (LogInfoOn())
        LogMessage("%s", "Fini");
    frontStopRunning();
    if (LogInfoOn())
        LogMessage("%s: StopCamera", "stop");
    StopCamera();
    if (usbDevice_) {
        // Mirrors the choice made in start_step: one vendor request for revisions from 256 on, and
        // for earlier ones fan and cooler off, then the USB side closed.
        if (usbDevice_->getRevision() >= 256) {
            if (LogInfoOn())
                LogMessage("%s", "bNewStop");
            VenReqSetup setup{0, 0x8B, 0, 0, 0};
            usbDevice_->VenReq(setup, nullptr, 0, nullptr, false);
        } else {
            if (model_->flag & FLAG_FAN)
                usbDevice_->setFan(0);
            // Both flags are needed; a cooler that cannot be switched is left alone.
            if ((model_->flag & kTecSwitch) == kTecSwitch)
                usbDevice_->setTec(0);
            usbDevice_->CloseUSB();
        }
    }
    if (device_)
        device_->eventHook = nullptr;
    free(pushOutput_);
    pushOutput_ = nullptr;
    freeAllQueues();
    {
        std::lock_guard<std::mutex> g(snapLock_);
        snapQueue_.clear();
    }
    snapPending_ = 0;
    servingSnap_ = 0;
    // Cleared last, so the camera counts as started until everything is released and a new Start
    // finds a clean state.
    started_ = 0;
    if (LogInfoOn())
        LogMessage("%s: -->", "stop");
    return S_OK;
}
