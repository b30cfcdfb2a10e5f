// The camera object: construction, interface query, sizes and resolutions, the temperature
// cache, the accessors over the model record and the device, the settings dump and the
// notification callbacks.
#include "sdk/camera/baseimpl.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "platform/ticks.h"
#include "platform/utf.h"
#include "sdk/core/log.h"
#include "sdk/core/startup.h"
#include "sdk/device/cusb.h"
#include "sdk/device/icam.h"
#include "sdk/device/model.h"

namespace {

// Vignetting amount: the integer form is in degrees scaled by 0.6; the midpoint in 1/400.
constexpr double kVignetAmountScale = std::numbers::pi / 180.0 * 0.6;
// A midpoint of 50 becomes 50 * 0.0025 = 0.125, and 400 becomes 1.0.
constexpr double kVignetMidPointScale = 0.0025;

// On USB cameras the caller's EEPROM address 0 is device address 192.
constexpr uint32_t kUsbEepromBase = 192;

}  // namespace

// A null model is accepted: the members derived from the record then keep their initial values,
// and the accessors below test model_ before they use it.
BaseImpl::BaseImpl(uint32_t frontSize, const ModelRecord* model, Implcfg* cfg)
    : FrontBufferImpl(frontSize, model), model_(model), cfg_(cfg)
{
    if (model_) {
        previewIndex_ = model_->defres;
        // Callbacks start on their own thread option for network transports and with option 0 for
        // other models.
        callbackThreadOption_ = (model_->flag & FLAG_TRANSPORT_ANY) ? 1 : 0;
        // Only a model without any trigger flag gets this event here, so code that uses
        // triggerEvent_ has to allow for an empty pointer.
        if (!(model_->flag & FLAG_TRIGGER_ANY))
            triggerEvent_ = std::make_unique<platform::Event>(false, false);
    }
    // The globals are copied once, at construction; a later change to them does not reach an
    // existing camera.
    realTime_ = g_RealTime;
    // Counts from 2 to 1024 are taken as they are. Anything else falls back to 3, so 1 and 1025
    // both give 3.
    backBufferCount_ = (g_BackEnd >= 2 && g_BackEnd <= 1024) ? g_BackEnd : 3;
}

BaseImpl::~BaseImpl()
{
    // The threads are joined by Stop; one still running here is ended the same way rather
    // than left to terminate the process.
    if (grabThread_.joinable() || fillThread_.joinable() || eventThread_.joinable() || callbackThread_.joinable()) {
        // The stopped state is set before the wake-ups, so that a thread they release finds it
        // when it looks. The buffers below are freed only after the joins, because a running
        // thread could still be using them.
        status_ = -1;
        stopEvent_.set();
        grabInterruptEvent_.set();
        eventRingEvent_.set();
        backBufferCond_.notify_all();
        for (std::thread* t : {&grabThread_, &fillThread_, &eventThread_, &callbackThread_})
            if (t->joinable())
                t->join();
    }
    // Frame memory still queued belongs to the object (aligned allocations).
    {
        std::lock_guard<std::mutex> g(queueLock_);
        // Entries marked stillPool are skipped because their memory belongs to stillBufferPool_,
        // which is freed right after; freeing them here as well would release the same block
        // twice.
        for (auto* q : {&stillPullQueue_, &freeBackBuffers_, &videoPullQueue_})
            for (BackBuffer& b : *q)
                if (!b.stillPool)
                    free(b.data);
        for (void* p : stillBufferPool_)
            free(p);
        stillPullQueue_.clear();
        freeBackBuffers_.clear();
        videoPullQueue_.clear();
        stillBufferPool_.clear();
    }
    free(pushOutput_);
    free(scratch_);
    cfg_.reset();  // closes the store's registry key; nothing is written out here
    // The front buffers are freed by the FrontBufferImpl base.
}

// Without a model the answer is false.
bool BaseImpl::isNetworkTransport() const
{
    return model_ && (model_->flag & FLAG_TRANSPORT_ANY);
}

// ---------------------------------------------------------------------------------------------
// IUnknown

HRESULT BaseImpl::QueryInterface(const GUID& iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // IUnknown is answered through the IKorvis base, so that a query for it gives one fixed
    // address. The other branches may yield different addresses inside the same object, so the
    // caller must read the result back as exactly the interface it asked for.
    if (iid == IID_IKorvis || iid == IID_IUnknown)
        *out = static_cast<IKorvis*>(this);
    else if (iid == IID_IKorvisStillImage)
        *out = static_cast<IKorvisStillImage*>(this);
    else if (iid == IID_IKorvisSerialNumber)
        *out = static_cast<IKorvisSerialNumber*>(this);
    else if (iid == IID_IKorvisInternal)
        *out = static_cast<IKorvisInternal*>(this);
    else if (iid == IID_IKorvisPreset)
        *out = static_cast<IKorvisPreset*>(this);
    else if (iid == IID_IKorvisVersion)
        *out = static_cast<IKorvisVersion*>(this);
    else if (iid == IID_IKorvisST4)
        *out = static_cast<IKorvisST4*>(this);
    else
        return E_NOINTERFACE;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Hooks of the pipeline front (the model classes connect them)

HRESULT BaseImpl::frontOpenStream()
{
    // The front's own default: open the device stream once and keep its result.
    if (!device_)
        return E_UNEXPECTED;
    // E_UNEXPECTED in hrOpen stands for "not tried yet". Any other result, success or failure, is
    // kept and returned without touching the device again; an openStream that itself answers
    // E_UNEXPECTED is tried again on the next call.
    if (device_->hrOpen == E_UNEXPECTED)
        device_->hrOpen = device_->openStream();
    return device_->hrOpen;
}

// These defaults reach the caller through get_ExpTimeRange, get_Fan, get_Tec, get_TecTarget and
// get_Temperature, which pass the hook's result on.
HRESULT BaseImpl::frontExposureRange(unsigned*, unsigned*, unsigned*) { return E_NOTIMPL; }
HRESULT BaseImpl::frontFanSpeed(int*) { return E_NOTIMPL; }
HRESULT BaseImpl::frontTecOn(int*) { return E_NOTIMPL; }
HRESULT BaseImpl::frontTecTarget(int*) { return E_NOTIMPL; }
HRESULT BaseImpl::frontReadTemperature(int16_t*) { return E_NOTIMPL; }
// With 0 get_FinalSize leaves width and height unswapped.
uint32_t BaseImpl::frontRotation() { return 0; }
void BaseImpl::frontFlushCfg() {}
// putCameraOption, get_Option: baseimpl_options.cpp.

// EvtCallback: baseimpl_deliver.cpp (direct call, callback thread or window message).

// ---------------------------------------------------------------------------------------------
// Notifications

void BaseImpl::OnExposure()
{
    // Each notification goes out twice, as an event and through its dedicated callback. When
    // EvtCallback hands the event to the callback thread or posts a window message, the dedicated
    // callback can run before the event is seen, so a client must not rely on their order. The
    // same holds for the other notifications below that have a callback of their own.
    EvtCallback(EVENT_EXPOSURE);
    exposureCallback_.call();
}

void BaseImpl::OnTempTint(int temperature, int tint)
{
    EvtCallback(EVENT_TEMPTINT);
    tempTintCallback_.call(temperature, tint);
}

void BaseImpl::OnWhiteBalance(const int gain[3])
{
    EvtCallback(EVENT_WBGAIN);
    whiteBalanceCallback_.call(gain);
}

void BaseImpl::OnChrome()
{
    EvtCallback(EVENT_CHROME);
    chromeCallback_.call();
}

void BaseImpl::OnBlackBalance(const unsigned short level[3])
{
    EvtCallback(EVENT_BLACK);
    blackBalanceCallback_.call(level);
}

void BaseImpl::OnFfcDone() { EvtCallback(EVENT_FFC); }
void BaseImpl::OnDfcDone() { EvtCallback(EVENT_DFC); }

HRESULT BaseImpl::put_ExpoCallback(QUENDELVIS_EXPOSURE_CALLBACK callback, void* context)
{
    exposureCallback_.set(callback, context);
    return S_OK;
}

HRESULT BaseImpl::put_ChromeCallback(QUENDELVIS_CHROME_CALLBACK callback, void* context)
{
    chromeCallback_.set(callback, context);
    return S_OK;
}

HRESULT BaseImpl::put_FrameCallback(QUENDELVIS_FRAME_CALLBACK callback, void* context)
{
    frameCallback_.set(callback, context);
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Sizes and resolutions

int BaseImpl::findResolution(int width, int height) const
{
    // A zero in one dimension matches any value there, but two zeros would match every row and are
    // refused.
    if (!model_ || (width == 0 && height == 0))
        return -1;
    // The first matching row wins. With rows 3840x2160 and 1920x1080, a search for 0x1080 returns
    // 1. The second bound keeps the index inside the fixed array whatever count the record states.
    for (uint32_t i = 0; i < model_->preview && i < MODEL_MAX_RESOLUTIONS; ++i) {
        const ResolutionSize& r = model_->res[i];
        const bool w = width == 0 || static_cast<uint32_t>(width) == r.width;
        const bool h = height == 0 || static_cast<uint32_t>(height) == r.height;
        if (w && h)
            return static_cast<int>(i);
    }
    return -1;
}

void BaseImpl::saveSizes()
{
    if (cfg_ && model_) {
        // A size is stored only when the model offers a choice; with a single resolution the index
        // carries no information.
        if (model_->preview > 1)
            cfg_->putUInt32("PreviewSize", previewIndex_);
        if (model_->still > 1)
            cfg_->putUInt32("StillSize", stillIndex_);
    }
    // Runs even when there is no store or model, since the front may hold settings of its own to
    // write.
    frontFlushCfg();
}

HRESULT BaseImpl::put_Size(int width, int height)
{
    int index = findResolution(width, height);
    // The test has to come before the cast: -1 would turn into a huge unsigned index.
    if (index < 0)
        return E_INVALIDARG;
    return put_eSize(static_cast<unsigned>(index));
}

HRESULT BaseImpl::get_Size(int* width, int* height)
{
    unsigned index = 0;
    HRESULT hr = get_eSize(&index);
    if (FAILED(hr))
        return hr;
    return get_Resolution(index, width, height);
}

HRESULT BaseImpl::get_eSize(unsigned* index)
{
    // The index is the object's own copy, so this works without a model or an open device.
    if (!index)
        return E_POINTER;
    *index = previewIndex_;
    return S_OK;
}

HRESULT BaseImpl::get_ResolutionNumber()
{
    // The count itself is the return value; callers must not compare it with S_OK to detect
    // success.
    return model_ ? static_cast<HRESULT>(model_->preview) : 0;
}

HRESULT BaseImpl::get_Resolution(unsigned index, int* width, int* height)
{
    // Two limits apply: the number of rows the record declares and the size of the array that
    // holds them. Either output pointer may be null.
    if (!model_ || index >= model_->preview || index >= MODEL_MAX_RESOLUTIONS)
        return E_INVALIDARG;
    if (width)
        *width = static_cast<int>(model_->res[index].width);
    if (height)
        *height = static_cast<int>(model_->res[index].height);
    return S_OK;
}

HRESULT BaseImpl::get_ResolutionRatio(unsigned index, int* numerator, int* denominator)
{
    if (!model_ || index >= model_->preview || index >= MODEL_MAX_RESOLUTIONS)
        return E_INVALIDARG;
    // A model without a ratio table reports 1:1 for each valid index.
    const Resolution* row = model_->restable ? &model_->restable[index] : nullptr;
    if (numerator)
        *numerator = row ? static_cast<int>(row->numerator) : 1;
    if (denominator)
        *denominator = row ? static_cast<int>(row->denominator) : 1;
    return S_OK;
}

HRESULT BaseImpl::get_FinalSize(int* width, int* height)
{
    if (!width || !height)
        return E_POINTER;
    unsigned x = 0, y = 0, w = 0, h = 0;
    // The region of interest decides the size; when it cannot be read or is empty, the full
    // preview resolution takes its place.
    if (FAILED(get_Roi(&x, &y, &w, &h)) || w == 0 || h == 0) {
        int pw = 0, ph = 0;
        get_Resolution(previewIndex_, &pw, &ph);
        w = static_cast<unsigned>(pw);
        h = static_cast<unsigned>(ph);
    }
    // Only the low four bits of binning hold the factor. Without a device, or with a stored 0, the
    // factor is 1, which also keeps the divisions below from dividing by zero.
    unsigned factor = device_ ? (device_->binning & 0x0F) : 1;
    if (factor == 0)
        factor = 1;
    // Both sides are rounded down to even numbers after the division. A 2050x1538 region with
    // factor 2 gives 1025x769, then 1024x768.
    int fw = static_cast<int>((w / factor) & ~1u);
    int fh = static_cast<int>((h / factor) & ~1u);
    uint32_t rotation = frontRotation();
    // A quarter turn exchanges the sides, so the 1024x768 above is reported as 768x1024.
    if (rotation == 90 || rotation == 270)
        std::swap(fw, fh);
    *width = fw;
    *height = fh;
    return S_OK;
}

// IKorvisStillImage

HRESULT BaseImpl::put_StillSize(int width, int height)
{
    // The search covers the preview table, which still sizes share. A match beyond the still count
    // is refused by put_eStillSize: with 3 preview and 1 still size, the size in row 2 gives
    // E_INVALIDARG.
    int index = findResolution(width, height);
    if (index < 0)
        return E_INVALIDARG;
    return put_eStillSize(static_cast<unsigned>(index));
}

HRESULT BaseImpl::get_StillSize(int* width, int* height)
{
    unsigned index = 0;
    HRESULT hr = get_eStillSize(&index);
    if (FAILED(hr))
        return hr;
    return get_StillResolution(index, width, height);
}

HRESULT BaseImpl::put_eStillSize(unsigned index)
{
    if (!model_ || index >= model_->still)
        return E_INVALIDARG;
    // Only the choice is recorded here; saveSizes writes it to the store later.
    stillIndex_ = index;
    return S_OK;
}

HRESULT BaseImpl::get_eStillSize(unsigned* index)
{
    // This test comes first, so a model without still sizes answers E_INVALIDARG even for a null
    // pointer.
    if (!model_ || model_->still == 0)
        return E_INVALIDARG;
    if (!index)
        return E_POINTER;
    *index = stillIndex_;
    return S_OK;
}

HRESULT BaseImpl::get_StillResolutionNumber()
{
    return model_ ? static_cast<HRESULT>(model_->still) : 0;
}

HRESULT BaseImpl::get_StillResolution(unsigned index, int* width, int* height)
{
    if (!model_ || index >= model_->still)
        return E_INVALIDARG;
    // The index passes a second check here against the preview count, because the still sizes are
    // read from the same table.
    return get_Resolution(index, width, height);
}

// ---------------------------------------------------------------------------------------------
// Accessors over the model record

HRESULT BaseImpl::get_ExpTimeRange(unsigned* minTime, unsigned* maxTime, unsigned* defTime)
{
    return frontExposureRange(minTime, maxTime, defTime);
}

HRESULT BaseImpl::get_ExpoAGainRange(unsigned short* minGain, unsigned short* maxGain, unsigned short* defGain)
{
    if (!model_)
        return E_UNEXPECTED;
    if (minGain)
        *minGain = model_->gainmin;
    if (maxGain)
        *maxGain = model_->gainmax;
    if (defGain)
        *defGain = model_->gaindef;
    return S_OK;
}

HRESULT BaseImpl::get_MonoMode()
{
    // S_FALSE is a success code, so the caller has to compare with S_OK; SUCCEEDED is true for
    // both answers.
    return (model_ && (model_->flag & FLAG_MONO)) ? S_OK : S_FALSE;
}

HRESULT BaseImpl::get_MaxBitDepth()
{
    // The depth is the return value itself, a positive number and so a success code. Without a
    // model the flags are 0 and the answer is 8.
    const uint64_t f = model_ ? model_->flag : 0;
    if (f & FLAG_RAW10)
        return 10;
    if (f & (FLAG_RAW12 | FLAG_FMT10))
        return 12;
    if (f & FLAG_RAW14)
        return 14;
    if (f & FLAG_RAW16)
        return 16;
    return 8;
}

HRESULT BaseImpl::put_BitDepth(int bitDepth)
{
    // The argument acts as a switch and not as a number of bits: 8 and 16 both set the option to
    // 1, and only 0 clears it.
    return put_Option(OPTION_BITDEPTH, bitDepth != 0 ? 1 : 0);
}

HRESULT BaseImpl::put_PixelFormat(int format)
{
    return put_Option(OPTION_PIXEL_FORMAT, format);
}

HRESULT BaseImpl::get_MaxSpeed()
{
    return model_ ? static_cast<HRESULT>(model_->maxspeed) : 0;
}

HRESULT BaseImpl::get_ModelFlags(uint64_t* flags)
{
    if (!flags)
        return E_POINTER;
    *flags = model_ ? model_->flag : 0;
    return S_OK;
}

HRESULT BaseImpl::get_PixelSize(unsigned index, float* x, float* y)
{
    if (!model_ || index >= model_->preview || index >= MODEL_MAX_RESOLUTIONS)
        return E_INVALIDARG;
    // One of the two pointers may be null, but not both.
    if (!x && !y)
        return E_POINTER;
    // The pixel size grows with the resolution's ratio: a 2.4 pixel at a ratio of 3:1 is reported
    // as 7.2. A zero denominator in the table is replaced by 1 so that the division stays defined.
    int num = 1, den = 1;
    get_ResolutionRatio(index, &num, &den);
    if (den == 0)
        den = 1;
    if (x)
        *x = model_->xpixsz * static_cast<float>(num) / static_cast<float>(den);
    if (y)
        *y = model_->ypixsz * static_cast<float>(num) / static_cast<float>(den);
    return S_OK;
}

void BaseImpl::get_ModelColorMatrix(double matrix[9])
{
    // Without a model nothing is written and nothing is reported, so the caller should fill the
    // array beforehand if it needs to tell the difference.
    if (matrix && model_)
        memcpy(matrix, model_->matrix, sizeof model_->matrix);
}

void BaseImpl::get_ModelDefaults(int32_t values[3])
{
    if (values && model_)
        memcpy(values, model_->wbgain, sizeof model_->wbgain);
}

const ModelRecord* BaseImpl::query_Model()
{
    // This is the record pointer given at construction, not a copy; it is null when there was no
    // model.
    return model_;
}

HRESULT BaseImpl::get_FanMaxSpeed()
{
    if (!model_ || !(model_->flag & FLAG_FAN))
        return E_NOTIMPL;
    return static_cast<HRESULT>(model_->maxfanspeed);
}

HRESULT BaseImpl::get_ModelName(char* name)
{
    if (!name)
        return E_POINTER;
    std::string text = platform::utf16ToUtf8(model_ ? model_->name : nullptr);
    // Names of the model table are short; the copy is bounded all the same.
    constexpr size_t kMax = 63;
    if (text.size() > kMax)
        text.resize(kMax);
    // The length plus one takes the terminator along, so the caller's buffer must hold 64 bytes.
    memcpy(name, text.c_str(), text.size() + 1);
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Device and pipeline accessors of the camera object

HRESULT BaseImpl::put_VignetAmountInt(int amount)
{
    // An amount of 100 stands for 60 degrees and is passed on as about 1.0472 radians.
    return put_VignetAmount(amount * kVignetAmountScale);
}

HRESULT BaseImpl::get_VignetAmountInt(int* amount)
{
    double x = 0;
    HRESULT hr = get_VignetAmount(&x);
    // Rounded, so a value set in the integer form reads back unchanged.
    if (SUCCEEDED(hr) && amount)
        *amount = static_cast<int>(std::lround(x / kVignetAmountScale));
    return hr;
}

HRESULT BaseImpl::put_VignetMidPointInt(int midPoint)
{
    return put_VignetMidPoint(midPoint * kVignetMidPointScale);
}

HRESULT BaseImpl::get_VignetMidPointInt(int* midPoint)
{
    // If the getter succeeds without writing a value, this start value reads back as 0.125 /
    // 0.0025 = 50.
    double x = 0.125;
    HRESULT hr = get_VignetMidPoint(&x);
    if (SUCCEEDED(hr) && midPoint)
        *midPoint = static_cast<int>(std::lround(x / kVignetMidPointScale));
    return hr;
}

uint32_t BaseImpl::temperatureNow() const
{
    // A clock set in temperatureTicks takes precedence over the platform's tick count, which lets
    // the age of the cached temperature be driven from outside.
    return temperatureTicks ? temperatureTicks() : platform::tickCount();
}

// The model is used unchecked, so the caller must have tested it, as get_Temperature does. S_FALSE
// means that the device is not open and value was left alone.
HRESULT BaseImpl::readTemperatureOnce(int16_t* value)
{
    // Both flags are required to read through the front; with only one of them the device is asked
    // directly.
    if ((model_->flag & FLAG_TEC) && (model_->flag & FLAG_TEC_ONOFF))
        return frontReadTemperature(value);
    if (!device_ || !device_->isOpened())
        return S_FALSE;
    return device_->getTemperature(value);
}

HRESULT BaseImpl::get_Temperature(short* temperature)
{
    if (!model_ || !(model_->flag & FLAG_GETTEMPERATURE))
        return E_NOTIMPL;
    if (!temperature)
        return E_POINTER;
    if (transferFailed_)
        return E_UNEXPECTED;
    // The stream has to be open before the reading, otherwise a closed device would just answer
    // S_FALSE.
    HRESULT hr = frontOpenStream();
    if (FAILED(hr))
        return hr;
    int16_t value = 0;
    hr = readTemperatureOnce(&value);
    if (hr == S_FALSE)
        return S_FALSE;  // the device is not open: nothing read
    const uint32_t now = temperatureNow();
    // Taken after the device has been read, so a slow transfer does not hold up other callers. It
    // keeps the cached value and its tick together.
    std::lock_guard<std::mutex> g(temperatureLock_);
    if (FAILED(hr) || value < -1000 || value > 1000) {
        // A failed or implausible reading is covered by the last good one while that is recent
        // enough. If 253 was cached and 2000 arrives within kTemperatureCacheMs, the caller gets
        // 253 and S_OK. The range test rejects a cache that holds no plausible value.
        if (lastTemperature_ >= -1000 && lastTemperature_ <= 1000 && now - lastTemperatureTick_ <= kTemperatureCacheMs) {
            *temperature = lastTemperature_;
            return S_OK;
        }
        // A transfer that succeeded but delivered a value outside -1000..1000 has no error code of
        // its own, so E_FAIL is returned.
        return FAILED(hr) ? hr : E_FAIL;
    }
    *temperature = value;
    // Only a good reading renews the cache. Served values do not extend its age, so a lasting
    // fault shows once kTemperatureCacheMs has passed since the last good reading.
    lastTemperature_ = value;
    lastTemperatureTick_ = now;
    return hr;
}

HRESULT BaseImpl::put_Temperature(short temperature)
{
    // Setting the temperature means setting the cooler's target; get_Temperature returns the
    // measured value instead.
    return put_TecTarget(static_cast<int16_t>(temperature));
}

HRESULT BaseImpl::get_Fan(int* speed)
{
    if (!model_ || !(model_->flag & FLAG_FAN))
        return E_NOTIMPL;
    if (!speed)
        return E_POINTER;
    return frontFanSpeed(speed);
}

HRESULT BaseImpl::get_Tec(int* on)
{
    if (!model_ || !(model_->flag & FLAG_TEC_ONOFF))
        return E_NOTIMPL;
    if (!on)
        return E_POINTER;
    // A model with only the on/off flag reports the cooler as off without asking the front.
    if (!(model_->flag & FLAG_TEC)) {
        *on = 0;
        return S_OK;
    }
    return frontTecOn(on);
}

HRESULT BaseImpl::get_TecTarget(int* target)
{
    if (!model_ || !(model_->flag & FLAG_TEC_ONOFF))
        return E_NOTIMPL;
    if (!target)
        return E_POINTER;
    if (usbDevice_) {
        int32_t t = 0;
        HRESULT hr = usbDevice_->reservedB(&t);
        // Only E_NOTIMPL moves on to the front's value. Any other failure is returned as it is,
        // with the caller's target unchanged.
        if (hr != E_NOTIMPL) {
            if (SUCCEEDED(hr))
                *target = t;
            return hr;
        }
    }
    return frontTecTarget(target);
}

HRESULT BaseImpl::get_Field(unsigned field, void* value, void* extra)
{
    if (!device_)
        return E_UNEXPECTED;
    // The field number travels in a pointer-typed argument. It is widened through uintptr_t first
    // because unsigned is narrower than a pointer on 64-bit platforms.
    return device_->getField(reinterpret_cast<void*>(static_cast<uintptr_t>(field)), value, extra);
}

HRESULT BaseImpl::get_RealTime(int* mode)
{
    if (!mode)
        return E_POINTER;
    // The mode the caller chose (the device's real-time mark is the decision made from it).
    *mode = static_cast<int>(realTime_);
    return S_OK;
}

HRESULT BaseImpl::get_DeviceFeatureB()
{
    // The answer is the return value, 1 or 0, and both are success codes.
    return (device_ && device_->hasFeatureB()) ? 1 : 0;
}

HRESULT BaseImpl::get_HostSharpening()
{
    // The sense is reversed: 0 when the device has sharpening, 1 when it lacks it or when there is
    // no device. get_HostFeatureA follows the same rule.
    return (device_ && device_->hasSharpening()) ? 0 : 1;
}

HRESULT BaseImpl::get_HostFeatureA()
{
    return (device_ && device_->hasFeatureA()) ? 0 : 1;
}

HRESULT BaseImpl::get_VidPid(unsigned short* vid, unsigned short* pid)
{
    // Other transports have no such ids. Either output may be null.
    if (!usbDevice_)
        return E_NOTIMPL;
    if (vid)
        *vid = usbDevice_->vendorId();
    if (pid)
        *pid = usbDevice_->productId();
    return S_OK;
}

HRESULT BaseImpl::put_CfgFlag(int flag)
{
    // Without a store the flag is dropped and the call still answers S_OK. The value has to fit in
    // eight bits.
    if (cfg_)
        cfg_->cfgFlag = static_cast<uint8_t>(flag);
    return S_OK;
}

HRESULT BaseImpl::put_Option(unsigned code, int value)
{
    // A filter wheel takes only its two options and never reaches putCameraOption. put_BitDepth
    // and put_PixelFormat pass through here too, so they answer E_NOTIMPL on such a model.
    if (model_ && (model_->flag & FLAG_FILTERWHEEL)) {
        if (code == OPTION_SLOT) {
            if (LogInfoOn())
                LogMessage("%s: SLOT = %d", "putFILTERWHEELOption", value);
            return filterWheel_ ? filterWheel_->put_Slot(value) : E_UNEXPECTED;
        }
        if (code == OPTION_POSITION) {
            if (LogInfoOn())
                LogMessage("%s: POSITION = %d", "putFILTERWHEELOption", value);
            return filterWheel_ ? filterWheel_->put_Position(value) : E_UNEXPECTED;
        }
        return E_NOTIMPL;
    }
    return putCameraOption(code, value);
}

// ---------------------------------------------------------------------------------------------
// Frame statistics

HRESULT BaseImpl::get_FrameRate(unsigned* frames, unsigned* milliseconds, unsigned* total)
{
    return frameRate(frames, milliseconds, total);
}

HRESULT BaseImpl::put_FrameRateLimitOff(uint8_t off)
{
    setFrameRateLimitOff(off);
    return S_OK;
}

HRESULT BaseImpl::get_FrameStatistics(unsigned* frames, unsigned* milliseconds, unsigned* totalGrabbed,
                                      unsigned* delivered, unsigned* totalDelivered)
{
    return frameStatistics(frames, milliseconds, totalGrabbed, delivered, totalDelivered);
}

// ---------------------------------------------------------------------------------------------
// EEPROM and the settings dump

HRESULT BaseImpl::read_EEPROM(unsigned address, unsigned char* buffer, unsigned length)
{
    if (!buffer)
        return E_POINTER;
    // A negative address would reach the device's own area below the caller's part.
    if (length == 0 || static_cast<int32_t>(address) < 0)
        return E_INVALIDARG;
    // The device pointer is used unchecked below, so this call must fail when there is no device.
    HRESULT hr = openStreamChecked();
    if (FAILED(hr))
        return hr;
    // Caller address 16 becomes device address 208 on USB and stays 16 on other transports.
    if (usbDevice_)
        address += kUsbEepromBase;
    return device_->ReadEEPROM(address, buffer, length);
}

HRESULT BaseImpl::write_EEPROM(unsigned address, const unsigned char* data, unsigned length)
{
    if (!data)
        return E_POINTER;
    // Seen as signed, addresses from 0x80000000 upwards are negative and are refused, which also
    // rules out a wrap when the base is added.
    if (length == 0 || static_cast<int32_t>(address) < 0)
        return E_INVALIDARG;
    HRESULT hr = openStreamChecked();
    if (FAILED(hr))
        return hr;
    // The offset must match the one in read_EEPROM, or data would not read back from the address
    // it was written to.
    if (usbDevice_)
        address += kUsbEepromBase;
    return device_->WriteEEPROM(address, data, length);
}

HRESULT BaseImpl::EepromPort::cfgReadEeprom(uint32_t address, void* buffer, uint32_t length)
{
    // The settings store goes through the public calls, so its addresses get the same checks and
    // the same USB offset as a caller's.
    return owner_.read_EEPROM(address, static_cast<unsigned char*>(buffer), length);
}

HRESULT BaseImpl::EepromPort::cfgWriteEeprom(uint32_t address, const void* data, uint32_t length)
{
    return owner_.write_EEPROM(address, static_cast<const unsigned char*>(data), length);
}

HRESULT BaseImpl::DumpCfg(const char* where)
{
    if (!cfg_)
        return E_NOTIMPL;
    if (!where)
        return E_POINTER;
    if (!*where)
        return E_INVALIDARG;
    // The current size choices are stored first so that the dump contains them; they stay stored
    // even if the dump then fails.
    saveSizes();
    // A lone asterisk selects the camera's EEPROM; any other text is taken as a file path.
    if (strcmp(where, "*") == 0)
        return cfg_->dump_to_eeprom(eepromPort_);
    return cfg_->dump_to_file(where);
}

// ---------------------------------------------------------------------------------------------
// Close: stops the camera, closes the device and deletes the object.

HRESULT BaseImpl::Close()
{
    // From the camera's own callback this would join (and delete) the calling thread, or
    // delete the camera under a Start that is still running.
    if (onCameraThread() || inOwnCallback())
        return RPC_E_WRONG_THREAD;
    // Streaming ends before the device is closed, so that no camera thread still uses it.
    Stop();
    if (device_)
        device_->close();
    // The object goes whatever pointers the caller still holds, including those from
    // QueryInterface; none of them may be used afterwards, and no member may be touched below this
    // line.
    delete this;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Presets

void* PresetGet(const uint8_t* records, size_t count, void* out, size_t n)
{
    if (!out)
        return out;
    // The record is cleared first, so an index past the end or a null table yields an all-zero
    // record instead of old buffer content. The caller's buffer must hold kPresetRecordSize bytes.
    memset(out, 0, kPresetRecordSize);
    if (records && n < count)
        memcpy(out, records + n * kPresetRecordSize, kPresetRecordSize);
    return out;
}

int PresetStore(Implcfg* cfg, size_t count, const std::function<bool(std::vector<uint8_t>&)>& encode)
{
    // Having no store counts as success: there is nothing to write to.
    if (!cfg)
        return 0;
    // The two white-balance modes keep their presets under separate keys, so storing in one mode
    // leaves the other's list alone.
    const char* key = cfg->temptint ? "pgt" : "pgt@WBRGB";
    if (count == 0) {
        // An empty list overwrites the stored one with an empty blob; the encoder is not called
        // and may be missing.
        cfg->putBlob(key, nullptr, 0);
        return 0;
    }
    std::vector<uint8_t> blob;
    // The blob is encoded in full before the store is touched, so a missing or failing encoder
    // returns -1 and leaves the previous presets in place.
    if (!encode || !encode(blob))
        return -1;
    cfg->putBlob(key, blob.data(), blob.size());
    return 0;
}
