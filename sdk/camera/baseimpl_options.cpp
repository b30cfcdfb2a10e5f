// Camera object: the option setter and getter (put_Option / get_Option).
//
// Each option is a small named setting of the camera object, its threads, the pipeline front
// and its context, the device or the settings store. The setter runs the same steps for every
// code: log, capability gate, range check, unchanged test (S_FALSE), the stopped-only rule, the
// restart sequence for options that change the frame geometry or the pipeline, then the store
// or the forward. The front is reached only through its virtual operations, inline queries and
// fields, and the two camera hooks frontSetPixelFormat / frontSetByteOrder: the camera object's
// library does not link the pipeline.
#include <mutex>

#include "sdk/camera/baseimpl.h"
#include "sdk/core/log.h"
#include "sdk/device/cusb.h"
#include "sdk/device/icam.h"
#include "sdk/device/model.h"
#include "sdk/pipeline/plbase.h"
#include "platform/thread.h"

namespace {

constexpr uint64_t kBit(unsigned n) { return uint64_t{1} << n; }

// Option codes.
enum : unsigned {
    kNoFrameTimeout = 1,
    kThreadPriority = 2,
    kRaw = 4,
    kHistogram = 5,
    kBitDepth = 6,
    kFan = 7,
    kTec = 8,
    kTrigger = 11,
    kRgb = 12,
    kTecTarget = 15,
    kAutoExpPolicy = 16,
    kFrameRate = 17,
    kDemosaic = 18,
    kDemosaicVideo = 19,
    kDemosaicStill = 20,
    kMultiThread = 22,
    kBinning = 23,
    kRotate = 24,
    kPixelFormat = 26,
    kDdrDepth = 28,
    kFactory = 31,
    kDeviceReset = 34,
    kUpsideDown = 35,
    kFocusPos = 36,
    kAfMode = 37,
    kAfZone = 38,
    kAfStatus = 39,
    kTestPattern = 40,
    kAutoExpThreshold = 41,
    kByteOrder = 42,
    kReload = 47,
    kCallbackThread = 48,
    kFrontEndDeque = 49,
    kSequencerOnOff = 51,
    kSequencerNumber = 52,
    kDeviceParam34 = 57,
    kDeviceStatus = 59,
    kFlush = 61,
    kUndeliveredFrames = 62,
    kDumpCfg = 63,
    kDefectPixel = 64,
    kBackEndDeque = 65,
    kHeartbeat = 68,
    kFrontEndDequeCurrent = 69,
    kBackEndDequeCurrent = 70,
    kPacketCount = 71,
    kDeviceParam4132 = 76,
    kDeviceParam4133 = 77,
    kExposurePreDelay = 78,
    kExposurePostDelay = 79,
    kAutoExpStable = 80,
    kAutoExpoTrigger = 81,
    kLinePreDelay = 82,
    kLinePostDelay = 83,
    kDynamicDefect = 86,
    kIsp = 89,
    kLinear = 9,
    kBlackLevel = 21,
    kCurve = 10,
    kTecVoltage = 32,
    kPreciseFrameRate = 45,
    kBandwidth = 46,
    kMinPreciseFrameRate = 50,
    kDenoise = 53,
    kHeatMax = 54,
    kHeat = 55,
    kGlobalResetMode = 58,
    kLightSourceMax = 66,
    kLightSource = 67,
    kAePercent = 74,
    kAntiShutterEffect = 75,
    kTecVoltageRange = 84,
    kHighFullwell = 85,
    kDigitalGain = 0x1001,
    kSequencerExpoTimeBase = 0x01000000,
    kSequencerExpoGainBase = 0x02000000,
    kBlackLevelRaw = 0x80000015u,
    kEventHardwareBase = 0x04000000,
};

// Names for the log line of the setter ("%s: NAME = %d").
const char* OptionName(unsigned code)
{
    switch (code) {
    case kNoFrameTimeout: return "NOFRAME_TIMEOUT";
    case kThreadPriority: return "THREAD_PRIORITY";
    case kRaw: return "RAW";
    case kHistogram: return "HISTOGRAM";
    case kBitDepth: return "BITDEPTH";
    case kFan: return "FAN";
    case kTec: return "TEC";
    case kTrigger: return "TRIGGER";
    case kRgb: return "RGB";
    case kTecTarget: return "TECTARGET";
    case kAutoExpPolicy: return "AUTOEXP_POLICY";
    case kFrameRate: return "FRAMERATE";
    case kDemosaic: return "DEMOSAIC";
    case kDemosaicVideo: return "DEMOSAIC_VIDEO";
    case kDemosaicStill: return "DEMOSAIC_STILL";
    case kMultiThread: return "MULTITHREAD";
    case kRotate: return "ROTATE";
    case kPixelFormat: return "PIXEL_FORMAT";
    case kDdrDepth: return "DDR_DEPTH";
    case kFactory: return "FACTORY";
    case kUpsideDown: return "UPSIDE_DOWN";
    case kFocusPos: return "FOCUSPOS";
    case kAfMode: return "AFMODE";
    case kAfZone: return "AFZONE";
    case kTestPattern: return "TESTPATTERN";
    case kAutoExpThreshold: return "AUTOEXP_THRESHOLD";
    case kByteOrder: return "BYTEORDER";
    case kCallbackThread: return "CALLBACK_THREAD";
    case kFrontEndDeque: return "FRONTEND_DEQUE_LENGTH";
    case kSequencerOnOff: return "SEQUENCER_ONOFF";
    case kSequencerNumber: return "SEQUENCER_NUMBER";
    case kFlush: return "FLUSH";
    case kDumpCfg: return "DUMP_CFG";
    case kDefectPixel: return "DEFECT_PIXEL";
    case kBackEndDeque: return "BACKEND_DEQUE_LENGTH";
    case kHeartbeat: return "HEARTBEAT";
    case kAutoExpoTrigger: return "AUTOEXPO_TRIGGER";
    case kIsp: return "ISP";
    case kDigitalGain: return "DIGITAL_GAIN";
    case kBlackLevel: return "BLACKLEVEL";
    case kHeat: return "HEAT";
    case kLightSource: return "LIGHTSOURCE";
    case kLinear: return "LINEAR";
    case kCurve: return "CURVE";
    case kGlobalResetMode: return "GLOBAL_RESET_MODE";
    case kHighFullwell: return "HIGH_FULLWELL";
    default: return nullptr;
    }
}

// Codes the setter refuses outright, and codes the getter cannot read.
bool SetterRefuses(unsigned code)
{
    return code == 0 || code == 3 || code == 54 || code == kDeviceStatus || code == 60 || code == kUndeliveredFrames ||
           code == 84;
}
bool GetterRefuses(unsigned code) { return code == 3 || code == 60 || code == kFlush || code == kBackEndDeque; }

// Read-only codes whose setter answers E_NOTIMPL.
bool ReadOnlyNotImpl(unsigned code)
{
    return code == kFrontEndDequeCurrent || code == kBackEndDequeCurrent || code == kPacketCount ||
           code == kAfStatus || code == kAutoExpStable || code == kDeviceParam34 || code == kDeviceParam4132 ||
           code == kDeviceParam4133 || code == 39 || code == 44 || code == 50 || code == 66;
}

int Flag(int value) { return value != 0 ? 1 : 0; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Helpers

HRESULT BaseImpl::CheckWrongThread()
{
    if (started_ && onCameraThread()) {
        if (LogErrorOn())
            LogMessage("%s: wrong thread", "CheckWrongThread");
        return RPC_E_WRONG_THREAD;
    }
    return 0;
}

// The restart sequence around a change that rebuilds frames: refused on the camera's own
// threads; a started camera has its threads stopped before and started again after the change.
// The started flag stays set throughout; a failed restart shows in the stream status.
HRESULT BaseImpl::restartAround(const std::function<void()>& change)
{
    const HRESULT wrong = CheckWrongThread();
    if (wrong != 0)
        return wrong;
    const bool running = started_ != 0;
    if (running)
        stop_step();
    change();
    if (running) {
        const HRESULT hr = start_step(false);
        if (FAILED(hr)) {
            status_ = -1;
            if (LogErrorOn())
                LogMessage("%s: restart failed, hr = 0x%08x", "putOption", static_cast<unsigned>(hr));
        }
    }
    return S_OK;
}

HRESULT BaseImpl::frontSetPixelFormat(uint8_t, bool) { return E_NOTIMPL; }
HRESULT BaseImpl::frontDeviceSetting(unsigned, uint16_t) { return E_NOTIMPL; }
void BaseImpl::frontSetByteOrder(bool bgr)
{
    if (pipeline_)
        pipeline_->bgrOrder = bgr ? 1 : 0;
}

bool BaseImpl::modelHasFlag(uint64_t mask) const { return model_ && (model_->flag & mask) != 0; }

// The model's high-bit raw format (first of 1, 2, 3, 4, 10), or its 8-bit format (0, else 9);
// -1 when the model has none.
static int BitDepthFormat(const ModelRecord* model, bool high)
{
    const uint64_t f = model ? model->flag : 0;
    if (high) {
        if (f & FLAG_RAW10)
            return 1;
        if (f & FLAG_RAW12)
            return 2;
        if (f & FLAG_RAW14)
            return 3;
        if (f & FLAG_RAW16)
            return 4;
        if (f & FLAG_FMT10)
            return 10;
        return -1;
    }
    if (f & FLAG_RAW8)
        return 0;
    if (f & FLAG_FMT9)
        return 9;
    return -1;
}

// The factor between the black level of an 8-bit pixel format and the raw depth of a bit-depth
// model (1 in a high-depth format and on models without one).
uint32_t BaseImpl::blackLevelScale() const
{
    if (!pipeline_ || !modelHasFlag(FLAG_BITDEPTH_MASK) || PlIsHighBitFormat(pipeline_->pixelFormat))
        return 1;
    if (modelHasFlag(FLAG_RAW10))
        return 4;
    if (modelHasFlag(FLAG_RAW12 | FLAG_FMT10))
        return 16;
    if (modelHasFlag(FLAG_RAW14))
        return 64;
    return 256;
}

// ---------------------------------------------------------------------------------------------
// Setter

HRESULT BaseImpl::putCameraOption(unsigned code, int value)
{
    // Indexed codes: only the hardware-event form is built here.
    if (code & 0xFF000000u) {
        if ((code & 0xFF000000u) == kEventHardwareBase) {
            const uint32_t type = code & 0x00FFFFFFu;
            if (LogInfoOn())
                LogMessage("%s: EVENT_HARDWARE, type = 0x%x, value = %d", "putOption", type, value);
            if (!modelHasFlag(kBit(42)))
                return E_NOTIMPL;
            if (type == 0) {
                if (started_)
                    return E_UNEXPECTED;
                hardwareEventOption_ = static_cast<uint8_t>(Flag(value));
                return S_OK;
            }
            if (type < 0x4000 || type > 0x4004)
                return E_INVALIDARG;
            return device_ ? device_->setEventHardware(type, static_cast<uint8_t>(Flag(value))) : E_UNEXPECTED;
        }
        if ((code & 0xFF000000u) == kSequencerExpoTimeBase || (code & 0xFF000000u) == kSequencerExpoGainBase)
            return putSequencerEntry(code, value);
        if (code == kBlackLevelRaw) {
            if (LogInfoOn())
                LogMessage("%s: BLACKLEVEL= %d", "putOption", value);
            if (modelHasFlag(FLAG_BLACKLEVEL) && pipeline_ && pipeline_->blackLevel == value)
                return S_FALSE;
            return frontDeviceSetting(kBlackLevel, static_cast<uint16_t>(value));
        }
        return E_INVALIDARG;
    }
    if (SetterRefuses(code))
        return E_INVALIDARG;
    if (ReadOnlyNotImpl(code))
        return E_NOTIMPL;

    if (LogInfoOn()) {
        if (code == kBinning)
            LogMessage("%s: BINNING = 0x%08x", "putOption", static_cast<unsigned>(value));
        else if (code == kDeviceReset)
            LogMessage("%s: DEVICE_RESET", "putOption");
        else if (code == kReload)
            LogMessage("%s: RELOAD", "putOption");
        else if (code == kDynamicDefect)
            LogMessage("%s: DYNAMIC_DEFECT = %hu, %hu", "putOption", static_cast<unsigned short>(value >> 16),
                       static_cast<unsigned short>(value));
        else if (code == kExposurePreDelay || code == kExposurePostDelay || code == kLinePreDelay ||
                 code == kLinePostDelay) {
            const char* n = code == kExposurePreDelay    ? "EXPOSURE_PRE_DELAY"
                            : code == kExposurePostDelay ? "EXPOSURE_POST_DELAY"
                            : code == kLinePreDelay      ? "LINE_PRE_DELAY"
                                                         : "LINE_POST_DELAY";
            LogMessage("%s: %s = %u", "putOption", n, static_cast<unsigned>(value));
        } else if (code == kByteOrder) {
            if (!modelHasFlag(FLAG_MONO))
                LogMessage("%s: BYTEORDER = %d", "putOption", value);
        } else if (const char* name = OptionName(code))
            LogMessage("%s: %s = %d", "putOption", name, value);
    }

    PlContext* context = pipeline_ ? pipeline_->pipeline() : nullptr;
    switch (code) {
    // ---- Delivery, threads, queues and housekeeping
    case kNoFrameTimeout:
        if (value < 0 || (value > 1 && value < 500))
            return E_INVALIDARG;
        if (noFrameTimeout_ == static_cast<uint32_t>(value))
            return S_FALSE;
        noFrameTimeout_ = static_cast<uint32_t>(value);
        if (device_)
            device_->noPacketTimeout = noFrameTimeout_ == 1 ? 0 : noFrameTimeout_;
        return S_OK;
    case kThreadPriority:
        if (value < 0 || value > 3)
            return E_INVALIDARG;
        if (threadPriority_ == value)
            return S_FALSE;
        // Stored; the grab and fill threads apply it as they start and whenever they next
        // read it (the thread layer sets only the calling thread's priority).
        threadPriority_ = value;
        return S_OK;
    case kRaw:
        if (!cfg_)
            return E_NOTIMPL;
        if (cfg_->raw.load() == Flag(value))
            return S_FALSE;
        if (started_) {
            if (LogInfoOn())
                LogMessage("%s: RAW, failed by started", "putOption");
            return E_UNEXPECTED;
        }
        cfg_->raw = static_cast<uint8_t>(Flag(value));
        return S_OK;
    case kHistogram:
        histogramOption_ = static_cast<uint8_t>(Flag(value));
        return S_OK;
    case kFrameRate:
        if (value < 0 || value > static_cast<int>(CFrameRate::kMaxLimit))
            return E_INVALIDARG;
        setFrameRateLimit(static_cast<uint32_t>(value));
        return S_OK;
    case kDdrDepth:
        if (!model_ || !(model_->flag & 0x1Cull))
            return E_NOTIMPL;
        if (value < -1 || value > 1)
            return E_INVALIDARG;
        if (ddrDepth_ == value)
            return S_FALSE;
        ddrDepth_ = value;
        return started_ ? applyRealtime() : S_FALSE;
    case kCallbackThread:
        if (callbackThreadOption_ == Flag(value))
            return S_FALSE;
        if (started_)
            return E_UNEXPECTED;
        callbackThreadOption_ = static_cast<uint8_t>(Flag(value));
        return S_OK;
    case kFrontEndDeque:
        if (value < 2 || value > FrontBufferImpl::kMaxFrontBuffers)
            return E_INVALIDARG;
        if (frontBufferCount() == value)
            return S_FALSE;
        if (started_)
            return E_UNEXPECTED;
        setFrontBufferCount(value);
        return S_OK;
    case kBackEndDeque:
        if (value < 2 || value > 1024)
            return E_INVALIDARG;
        if (backBufferCount_ == static_cast<uint32_t>(value))
            return S_FALSE;
        if (started_)
            return E_UNEXPECTED;
        backBufferCount_ = static_cast<uint32_t>(value);
        return S_OK;
    case kFlush:
        return flush(static_cast<uint32_t>(value));
    case kDumpCfg:
        if (!cfg_)
            return E_NOTIMPL;
        if (value < -1 || value > 1)
            return E_INVALIDARG;
        if (value == -1) {
            saveSizes();
            return cfg_->dump(&eepromPort_);
        }
        if (saveAtStop_ == value)
            return S_FALSE;
        saveAtStop_ = static_cast<uint8_t>(value);
        return S_OK;
    case kFactory: {
        if (value != 0)
            return E_INVALIDARG;
        const HRESULT wrong = CheckWrongThread();
        if (wrong != 0)
            return wrong;
        const HRESULT hr = LoadPreset(-1);
        if (SUCCEEDED(hr))
            ddrDepth_ = 0;
        return hr;
    }
    case kDeviceReset: {
        if (!device_)
            return E_UNEXPECTED;
        const HRESULT open = frontOpenStream();
        (void)open;
        if (device_->status < 0)
            return device_->status;
        return device_->deviceReset();
    }
    case kReload:
        if (!device_ || !device_->canReload())
            return E_NOTIMPL;
        if (device_->triggerMode == 0)
            return E_UNEXPECTED;
        return device_->reload(static_cast<uint32_t>(value));

    // ---- Pixel format, output and pipeline
    case kBitDepth: {
        if (!modelHasFlag(FLAG_BITDEPTH_MASK))
            return E_NOTIMPL;
        const int format = BitDepthFormat(model_, value != 0);
        if (format < 0)
            return E_INVALIDARG;
        if (!pipeline_)
            return E_UNEXPECTED;
        if (pipeline_->pixelFormat == format) {
            if (LogInfoOn())
                LogMessage("%s: BITDEPTH, ignore, %d", "putOption", format);
            return S_FALSE;
        }
        HRESULT inner = S_OK;
        const HRESULT hr = restartAround([&] { inner = frontSetPixelFormat(static_cast<uint8_t>(format), started_ != 0); });
        return FAILED(hr) ? hr : (FAILED(inner) ? inner : S_OK);
    }
    case kPixelFormat: {
        if (!pipeline_)
            return E_UNEXPECTED;
        if (value < 0 || value >= static_cast<int>(kPlFormatCount) || !pipeline_->formatAvailable[value])
            return E_NOTIMPL;
        if (pipeline_->pixelFormat == value || pipeline_->formatCount <= 1)
            return S_FALSE;
        HRESULT inner = S_OK;
        const HRESULT hr = restartAround([&] { inner = frontSetPixelFormat(static_cast<uint8_t>(value), started_ != 0); });
        return FAILED(hr) ? hr : (FAILED(inner) ? inner : S_OK);
    }
    case kRgb:
        if (value < 0 || value > 5)
            return E_INVALIDARG;
        if ((value == 1 || value == 4 || value == 5) && !modelHasFlag(FLAG_BITDEPTH_MASK))
            return E_NOTIMPL;
        if ((value == 3 || value == 4) && !modelHasFlag(FLAG_MONO))
            return E_NOTIMPL;
        if (!pipeline_)
            return E_UNEXPECTED;
        if (pipeline_->outputFormat == static_cast<uint32_t>(value))
            return S_FALSE;
        if (started_)
            return E_UNEXPECTED;
        pipeline_->outputFormat = static_cast<uint32_t>(value);
        return S_OK;
    case kByteOrder:
        if (modelHasFlag(FLAG_MONO))
            return S_FALSE;
        if (!pipeline_)
            return E_UNEXPECTED;
        if (pipeline_->bgrOrder == Flag(value))
            return S_FALSE;
        return restartAround([&] { frontSetByteOrder(value != 0); });
    case kMultiThread:
    case kUpsideDown: {
        if (!pipeline_)
            return E_UNEXPECTED;
        uint8_t& field = code == kMultiThread ? pipeline_->multiThread : pipeline_->upsideDown;
        if (field == Flag(value))
            return S_FALSE;
        if (started_)
            return E_UNEXPECTED;
        field = static_cast<uint8_t>(Flag(value));
        return S_OK;
    }
    case kRotate: {
        if (value != 0 && value != 90 && value != 180 && value != 270)
            return E_INVALIDARG;
        if (!pipeline_ || !context)
            return E_UNEXPECTED;
        const uint32_t current = frontRotation();
        const bool sideways = current == 90 || current == 270;
        const bool toSideways = value == 90 || value == 270;
        if (sideways != toSideways) {
            const HRESULT hr = restartAround([&] { pipeline_->PL_SetRotate(static_cast<uint32_t>(value)); });
            return FAILED(hr) ? hr : S_OK;
        }
        const HRESULT hr = pipeline_->PL_SetRotate(static_cast<uint32_t>(value));
        return FAILED(hr) ? hr : S_OK;
    }
    case kBinning: {
        const int factor = value & 0x0F;
        const int mode = value & 0xF0;
        if (factor < 1 || factor > 8 || (factor > 1 && mode != 0x00 && mode != 0x40 && mode != 0x80))
            return E_INVALIDARG;
        if (factor > 1 && mode == 0x40 && !(cfg_ && cfg_->raw.load()))
            return E_NOTIMPL;
        if (!device_)
            return E_UNEXPECTED;
        const uint8_t byte = static_cast<uint8_t>(factor == 1 ? 1 : (factor | mode));
        if (device_->binning == byte)
            return S_FALSE;
        // Software binning exists only for some raw formats: refuse a factor above 1 for the
        // others instead of delivering frames whose size no longer matches the binned header.
        if (factor > 1 && !BinningSupported(frontRawFormat()))
            return E_NOTIMPL;
        return restartAround([&] { device_->binning = byte; });
    }
    case kAutoExpPolicy:
        if (!context)
            return E_UNEXPECTED;
        if (value < 0 || value > 3)
            return E_INVALIDARG;
        {
            std::lock_guard<std::mutex> lock(context->settingsLock);
            if (context->settings.aePolicy == value)
                return S_FALSE;
            context->settings.aePolicy = static_cast<uint8_t>(value);
        }
        return S_OK;
    case kAutoExpThreshold:
        if (!context)
            return E_UNEXPECTED;
        if (value < 2 || value > 15)
            return E_INVALIDARG;
        {
            std::lock_guard<std::mutex> lock(context->settingsLock);
            context->settings.aeThreshold = static_cast<uint32_t>(value);
        }
        return S_OK;
    case kDemosaic:
    case kDemosaicVideo:
    case kDemosaicStill: {
        if (modelHasFlag(FLAG_MONO))
            return E_NOTIMPL;
        const int method = value & 0xFF;
        if (method > 4)
            return E_INVALIDARG;
        if (!context)
            return E_UNEXPECTED;
        std::lock_guard<std::mutex> lock(context->settingsLock);
        PlSettings& s = context->settings;
        const bool video = code != kDemosaicStill, still = code != kDemosaicVideo;
        if ((!video || s.videoDemosaic == method) && (!still || s.stillDemosaic == method))
            return S_FALSE;
        if (video)
            s.videoDemosaic = static_cast<uint8_t>(method);
        if (still)
            s.stillDemosaic = static_cast<uint8_t>(method);
        return S_OK;
    }
    case kDefectPixel:
        if (!context)
            return E_UNEXPECTED;
        {
            std::lock_guard<std::mutex> lock(context->settingsLock);
            if (value)
                context->settings.plFlags |= PLF_DEFECT_REPAIR;
            else
                context->settings.plFlags &= ~PLF_DEFECT_REPAIR;
        }
        return S_OK;
    case kDynamicDefect: {
        const int t1 = value >> 16;
        const int t2 = static_cast<int16_t>(value & 0xFFFF);
        if (t1 < 10 || t1 > 100 || t2 < 0 || t2 > 100)
            return E_INVALIDARG;
        if (!context)
            return E_UNEXPECTED;
        if (LogInfoOn())
            LogMessage("%s: %hu, %hu", "PL_SetDynamicDefect", static_cast<unsigned short>(t1),
                       static_cast<unsigned short>(t2));
        std::lock_guard<std::mutex> lock(context->settingsLock);
        context->settings.defectT1 = static_cast<uint8_t>(t1);
        context->settings.defectT2 = static_cast<uint8_t>(t2);
        return S_OK;
    }
    case kAutoExpoTrigger:
        if (!pipeline_)
            return E_UNEXPECTED;
        if (pipeline_->aeInTrigger == Flag(value))
            return S_FALSE;
        pipeline_->aeInTrigger = static_cast<uint8_t>(Flag(value));
        return S_OK;
    case kIsp:
        if (!modelHasFlag(FLAG_ISP))
            return E_NOTIMPL;
        if (LogInfoOn())
            LogMessage("%s: %d", "SetEnISP", Flag(value));
        if (!pipeline_)
            return E_UNEXPECTED;
        if (pipeline_->ispOption == Flag(value)) {
            if (LogInfoOn())
                LogMessage("%s: sfalse", "SetEnISP");
            return S_FALSE;
        }
        pipeline_->ispOption = static_cast<uint8_t>(Flag(value));
        if (started_ && device_)
            return device_->IspEn(pipeline_->ispOption);
        return S_FALSE;
    case kTestPattern:
        if (!pipeline_)
            return E_UNEXPECTED;
        if (pipeline_->testPattern == static_cast<uint32_t>(value))
            return S_FALSE;
        pipeline_->testPattern = static_cast<uint32_t>(value);
        if (started_ && device_)
            return device_->setTestPattern(static_cast<uint32_t>(value));
        return S_OK;

    case kLinear: {
        const uint8_t mask = context ? context->settings.stageMask : 0;
        return put_PipelineFlags(static_cast<uint8_t>(value ? (mask | 0x04) : (mask & ~0x04)));
    }
    case kCurve: {
        if (value < 0 || value > 2)
            return E_INVALIDARG;
        if (!model_ || model_->curve == 0)
            return E_NOTIMPL;
        if (!context)
            return E_UNEXPECTED;
        if (LogInfoOn())
            LogMessage("%s: %d", "PL_SetCurve", value);
        std::lock_guard<std::mutex> lock(context->settingsLock);
        const uint32_t now = context->settings.plFlags;
        const uint32_t next = (now & ~(PLF_TONEMAP1 | PLF_TONEMAP2)) |
                              (value == 1 ? PLF_TONEMAP1 : value == 2 ? PLF_TONEMAP2 : 0u);
        if (next == now)
            return S_FALSE;
        context->settings.plFlags = next;
        return S_OK;
    }

    // ---- Device and sensor (thin forwards of the property accessors and of the device)
    case kHighFullwell:
        if (!modelHasFlag(FLAG_HIGH_FULLWELL))
            return E_NOTIMPL;
        if (!pipeline_)
            return E_UNEXPECTED;
        if (pipeline_->highFullwell == Flag(value))
            return S_FALSE;
        if (!modelHasFlag(FLAG_LOW_NOISE))
            return E_NOTIMPL;
        pipeline_->highFullwell = static_cast<uint8_t>(Flag(value));
        // The device takes the feature bit 40 as the high half of the 64-bit feature mask.
        if (started_ && device_)
            return device_->setHighFullwell(static_cast<uint32_t>(kBit(40) >> 32), pipeline_->highFullwell);
        return S_OK;
    case kHeat:
    case kLightSource: {
        const bool heat = code == kHeat;
        if (!modelHasFlag(heat ? FLAG_HEAT : FLAG_LIGHTSOURCE))
            return E_NOTIMPL;
        const int maximum = heat ? static_cast<int>(model_->heatmax) : model_->lightsourcemax;
        if (value < 0 || value > maximum)
            return E_INVALIDARG;
        if (!pipeline_)
            return E_UNEXPECTED;
        if (started_ && (heat ? pipeline_->heat : pipeline_->lightSource) == value)
            return S_FALSE;
        openStreamChecked();
        if (device_ && device_->status < 0)
            return device_->status;
        return frontDeviceSetting(code, static_cast<uint16_t>(value));
    }
    case kBlackLevel: {
        if (!modelHasFlag(FLAG_BLACKLEVEL))
            return E_NOTIMPL;
        if (!pipeline_)
            return E_UNEXPECTED;
        const uint32_t scale = blackLevelScale();
        if (pipeline_->blackLevel / scale == static_cast<uint32_t>(value) && pipeline_->blackLevel % scale == 0)
            return S_FALSE;
        return frontDeviceSetting(kBlackLevel, static_cast<uint16_t>(static_cast<uint32_t>(value) * scale));
    }
    case kGlobalResetMode: {
        if (!modelHasFlag(FLAG_TRIGGER_SOFTWARE | FLAG_TRIGGER_EXTERNAL))
            return E_NOTIMPL;
        if (!device_)
            return E_UNEXPECTED;
        if (device_->triggerMode == 0)
            return E_UNEXPECTED;
        const HRESULT hr = device_->setGlobalResetMode(static_cast<uint32_t>(value));
        if (SUCCEEDED(hr) && cfg_)
            cfg_->putLong("GlobalResetMode", value);
        return hr;
    }
    case kFan:
        return put_Fan(value & 0xFFFF);
    case kTec:
        return put_Tec(value);
    case kTecTarget:
        return put_TecTarget(value);
    case kFocusPos:
        if (!modelHasFlag(kBit(37)))
            return E_NOTIMPL;
        return device_ ? device_->setFocusPos(static_cast<uint32_t>(value)) : E_UNEXPECTED;
    case kAfMode:
    case kAfZone:
        if (!modelHasFlag(kBit(23)))
            return E_NOTIMPL;
        if (!device_)
            return E_UNEXPECTED;
        return code == kAfMode ? device_->setAfMode(static_cast<uint32_t>(value))
                               : device_->setAfZone(static_cast<uint32_t>(value));
    case kDigitalGain:
        return device_ ? device_->setDigitalGain(static_cast<uint32_t>(value)) : E_UNEXPECTED;

    // ---- Trigger, sequencer, IO timing and hardware events
    case kTrigger: {
        if (value < 0 || value > 3)
            return E_INVALIDARG;
        if (!device_)
            return E_UNEXPECTED;
        const bool software = modelHasFlag(FLAG_TRIGGER_SOFTWARE);
        const bool external = modelHasFlag(FLAG_TRIGGER_EXTERNAL);
        if (value == 3) {
            if (!model_ || model_->ioctrol == 0 || !device_->hasSequencer())
                return E_NOTIMPL;
        } else if (!software && !external) {
            if (value == 2)
                return E_NOTIMPL;
        } else if ((value == 1 && !software) || (value == 2 && !external)) {
            return E_NOTIMPL;
        }
        const uint8_t mode = static_cast<uint8_t>(value == 3 ? 2 : value);
        const uint8_t seq = value == 3 ? 1 : 0;
        if (device_->triggerMode == mode && (mode != 2 || device_->seqTrigger == seq))
            return S_FALSE;
        const HRESULT wrong = CheckWrongThread();
        if (wrong != 0)
            return wrong;
        const bool running = started_ != 0;
        if (running)
            stop_step();
        reset();
        device_->triggerMode = mode;
        device_->seqTrigger = seq;
        applyRealtime();
        if (running) {
            device_->applyTriggerMode();
            const HRESULT hr = start_step(false);
            if (FAILED(hr))
                status_ = -1;
        }
        return S_OK;
    }
    case kSequencerOnOff:
        if (!device_ || !device_->hasSequencer())
            return E_NOTIMPL;
        return device_->setSequencerOnOff(static_cast<uint8_t>(Flag(value)));
    case kSequencerNumber:
        if (!device_ || !device_->hasSequencer())
            return E_NOTIMPL;
        if (value < 1 || value > 255)
            return E_INVALIDARG;
        return device_->setSequencerNumber(static_cast<uint32_t>(value));
    case kExposurePreDelay:
    case kExposurePostDelay:
    case kLinePreDelay:
    case kLinePostDelay: {
        if (!device_ || !device_->hasDelays())
            return E_NOTIMPL;
        const auto v = static_cast<uint32_t>(value);
        HRESULT hr;
        int slot;
        if (code == kExposurePreDelay)
            hr = device_->setExpoPreDelay(v), slot = 0;
        else if (code == kExposurePostDelay)
            hr = device_->setExpoPostDelay(v), slot = 1;
        else if (code == kLinePreDelay)
            hr = device_->setLinePreDelay(v), slot = 2;
        else
            hr = device_->setLinePostDelay(v), slot = 3;
        if (SUCCEEDED(hr))
            device_->delays[slot] = v;
        return hr;
    }
    case kHeartbeat:
        if (!modelHasFlag(kBit(42)))
            return E_NOTIMPL;
        if (value != 0 && (value < 100 || value > 10000))
            return E_INVALIDARG;
        return device_ ? device_->setHeartbeat(static_cast<uint32_t>(value)) : E_UNEXPECTED;

    case OPTION_FILTERWHEEL_SLOT:
    case OPTION_FILTERWHEEL_POSITION:
        return E_NOTIMPL;
    default:
        break;
    }
    // Listed options whose holders this build does not reach yet, and unlisted codes.
    if (code <= 89)
        return E_NOTIMPL;
    return E_INVALIDARG;
}

// SEQUENCER_EXPOTIME and SEQUENCER_EXPOGAIN: entry 0 is the camera's own exposure time or
// gain; entries 1 to the table length go to the device and, once it accepts them, to its table.
HRESULT BaseImpl::putSequencerEntry(unsigned code, int value)
{
    const bool time = (code & 0xFF000000u) == kSequencerExpoTimeBase;
    const uint32_t index = code & 0x00FFFFFFu;
    if (LogInfoOn())
        LogMessage(time ? "%s: SEQUENCER_EXPOTIME= %u, %u" : "%s: SEQUENCER_EXPOGAIN = %u, %u", "putOption", index,
                   static_cast<unsigned>(value));
    if (!device_ || !device_->hasSequencer())
        return E_NOTIMPL;
    if (index > 255)
        return E_INVALIDARG;
    if (time) {
        unsigned lo = 0, hi = 0;
        if (SUCCEEDED(frontExposureRange(&lo, &hi, nullptr)) &&
            (static_cast<unsigned>(value) < lo || static_cast<unsigned>(value) > hi))
            return E_INVALIDARG;
        if (index == 0)
            return put_ExpoTime(static_cast<unsigned>(value));
        if (index > device_->seqExpoTime.size())
            return E_INVALIDARG;
        const HRESULT hr = device_->setSequencerExpoTime(index, static_cast<uint32_t>(value));
        if (FAILED(hr))
            return hr;
        device_->seqExpoTime[index - 1] = static_cast<uint32_t>(value);
        return hr;
    }
    if (model_ && (value < static_cast<int16_t>(model_->gainmin) || value > static_cast<int16_t>(model_->gainmax)))
        return E_INVALIDARG;
    if (index == 0)
        return put_ExpoAGain(static_cast<unsigned short>(value));
    if (index > device_->seqExpoGain.size())
        return E_INVALIDARG;
    const HRESULT hr = device_->setSequencerExpoGain(index, static_cast<uint16_t>(value));
    if (FAILED(hr))
        return hr;
    device_->seqExpoGain[index - 1] = static_cast<uint16_t>(value);
    return hr;
}

// Getters of the device, sensor and sequencer rows: S_FALSE when the code is not one of them.
HRESULT BaseImpl::getDeviceOption(unsigned code, int* value)
{
    const uint32_t high = code & 0xFF000000u;
    if (high == kSequencerExpoTimeBase || high == kSequencerExpoGainBase) {
        if (!device_ || !device_->hasSequencer())
            return E_NOTIMPL;
        const uint32_t index = code & 0x00FFFFFFu;
        const size_t length = high == kSequencerExpoTimeBase ? device_->seqExpoTime.size() : device_->seqExpoGain.size();
        if (index > 255 || (index > 0 && index > length))
            return E_INVALIDARG;
        if (!value)
            return E_POINTER;
        if (index == 0) {
            if (high == kSequencerExpoTimeBase) {
                unsigned t = 0;
                const HRESULT hr = get_ExpoTime(&t);
                if (SUCCEEDED(hr))
                    *value = static_cast<int>(t);
                return hr;
            }
            unsigned short g = 0;
            const HRESULT hr = get_ExpoAGain(&g);
            if (SUCCEEDED(hr))
                *value = g;
            return hr;
        }
        *value = high == kSequencerExpoTimeBase ? static_cast<int>(device_->seqExpoTime[index - 1])
                                                : static_cast<int>(device_->seqExpoGain[index - 1]);
        return S_OK;
    }
    if (code == kGlobalResetMode) {
        if (!modelHasFlag(FLAG_TRIGGER_SOFTWARE | FLAG_TRIGGER_EXTERNAL))
            return E_NOTIMPL;
        if (!device_)
            return E_UNEXPECTED;
        int scratch = 0;
        int* out = value ? value : &scratch;  // this one reads without a pointer
        uint32_t mode = 0;
        const HRESULT hr = device_->getGlobalResetMode(&mode);
        *out = static_cast<int>(mode);
        return hr;
    }

    // The read gates.
    switch (code) {
    case kTecVoltage:
    case kTecVoltageRange:
        if (!modelHasFlag(FLAG_TEC_ONOFF))
            return E_NOTIMPL;
        break;
    case kHeat:
    case kHeatMax:
        if (!modelHasFlag(FLAG_HEAT))
            return E_NOTIMPL;
        break;
    case kLightSource:
    case kLightSourceMax:
        if (!modelHasFlag(FLAG_LIGHTSOURCE))
            return E_NOTIMPL;
        break;
    case kHighFullwell:
        if (!modelHasFlag(FLAG_HIGH_FULLWELL))
            return E_NOTIMPL;
        break;
    case kPreciseFrameRate:
    case kBandwidth:
    case kMinPreciseFrameRate:
        if (!modelHasFlag(FLAG_BANDWIDTH))
            return E_NOTIMPL;
        if (code == kMinPreciseFrameRate && !started_)
            return E_UNEXPECTED;
        break;
    case kDenoise:
        if (!device_ || !device_->hasDenoise())
            return E_NOTIMPL;
        break;
    case kAePercent:
        if (!device_ || !device_->hasAePercent())
            return E_NOTIMPL;
        break;
    case kAntiShutterEffect:
        if (!device_ || !device_->hasAntiShutterEffect())
            return E_NOTIMPL;
        break;
    case kBlackLevelRaw:
    case kBlackLevel:
        if (!modelHasFlag(FLAG_BLACKLEVEL))
            return E_NOTIMPL;
        break;
    case kPacketCount:
        if (!usbDevice_)
            return E_NOTIMPL;
        break;
    case kDeviceParam34:
    case kDeviceParam4132:
    case kDeviceParam4133:
        if (!device_)
            return E_NOTIMPL;
        break;
    default:
        return S_FALSE;
    }
    if (!value)
        return E_POINTER;

    switch (code) {
    case kTecVoltage: {
        if (transferFailed_)
            return E_UNEXPECTED;
        openStreamChecked();
        if (!device_)
            return E_UNEXPECTED;
        const HRESULT r = device_->getTecVoltage();
        if (r == E_NOTIMPL)
            return r;
        if (r == -1)
            return E_FAIL;
        *value = r;
        return S_OK;
    }
    case kHeatMax:
        *value = static_cast<int>(model_->heatmax);
        return S_OK;
    case kLightSourceMax:
        *value = model_->lightsourcemax;
        return S_OK;
    case kMinPreciseFrameRate: {
        const uint32_t m = device_ ? device_->getPreciseFrameRateMin() : 0;
        *value = static_cast<int>(m == 0 ? 1 : m);
        return S_OK;
    }
    case kPacketCount:
        *value = static_cast<int>(usbDevice_->transfersWithData());
        return S_OK;
    case kDeviceParam34:
    case kDeviceParam4132:
    case kDeviceParam4133: {
        uint32_t v = 0;
        const HRESULT hr = code == kDeviceParam34     ? device_->getParam34(&v)
                           : code == kDeviceParam4132 ? device_->getParam4132(&v)
                                                      : device_->getParam4133(&v);
        if (SUCCEEDED(hr))
            *value = static_cast<int>(v);
        return hr;
    }
    default:
        break;
    }
    if (!pipeline_)
        return E_UNEXPECTED;
    const PlContext* context = pipeline_->pipeline();
    switch (code) {
    case kTecVoltageRange:
        *value = static_cast<int>(pipeline_->PlbTecVoltageRange());
        return S_OK;
    case kHeat:
        *value = pipeline_->heat;
        return S_OK;
    case kLightSource:
        *value = pipeline_->lightSource;
        return S_OK;
    case kHighFullwell:
        *value = pipeline_->highFullwell ? 1 : 0;
        return S_OK;
    case kPreciseFrameRate:
        *value = static_cast<int>(pipeline_->precise);
        return S_OK;
    case kBandwidth:
        *value = pipeline_->bandwidth;
        return S_OK;
    case kDenoise:
        *value = pipeline_->denoise;
        return S_OK;
    case kBlackLevelRaw:
        *value = pipeline_->blackLevel;
        return S_OK;
    case kBlackLevel:
        *value = static_cast<int>(pipeline_->blackLevel / blackLevelScale());
        return S_OK;
    case kAePercent:
        if (!context)
            return E_UNEXPECTED;
        *value = context->settings.aePercent;
        return S_OK;
    case kAntiShutterEffect:
        if (!context)
            return E_UNEXPECTED;
        *value = context->settings.antiShutterEffect;
        return S_OK;
    default:
        return E_NOTIMPL;
    }
}

// ---------------------------------------------------------------------------------------------
// Getter

HRESULT BaseImpl::get_Option(unsigned code, int* value)
{
    if (model_ && (model_->flag & FLAG_FILTERWHEEL)) {
        if (code != OPTION_FILTERWHEEL_SLOT && code != OPTION_FILTERWHEEL_POSITION)
            return E_NOTIMPL;
        if (!filterWheel_)
            return E_UNEXPECTED;
        const HRESULT r = code == OPTION_FILTERWHEEL_SLOT ? filterWheel_->get_Slot() : filterWheel_->get_Position();
        const HRESULT floor = code == OPTION_FILTERWHEEL_SLOT ? 0 : -1;
        if (r < floor)
            return r;
        if (!value)
            return E_POINTER;
        *value = r;
        return S_OK;
    }
    return getCameraOption(code, value);
}

HRESULT BaseImpl::getCameraOption(unsigned code, int* value)
{
    const HRESULT device = getDeviceOption(code, value);
    if (device != S_FALSE)
        return device;
    if (code & 0xFF000000u) {
        if ((code & 0xFF000000u) == kEventHardwareBase) {
            if (!modelHasFlag(kBit(42)))
                return E_NOTIMPL;
            const uint32_t type = code & 0x00FFFFFFu;
            if (type != 0 && (type < 0x4000 || type > 0x4004))
                return E_INVALIDARG;
            if (!value)
                return E_POINTER;
            if (type == 0) {
                *value = hardwareEventOption_;
                return S_OK;
            }
            if (!device_)
                return E_UNEXPECTED;
            const HRESULT r = device_->getEventHardware(type);
            if (r < 0)
                return r;
            *value = r != 0 ? 1 : 0;
            return S_OK;
        }
        return E_INVALIDARG;
    }
    if (GetterRefuses(code))
        return E_INVALIDARG;
    if (code == kFactory || code == kDeviceReset)
        return E_NOTIMPL;
    if (code == kReload)
        return device_ && device_->canReload() ? S_OK : E_NOTIMPL;

    PlContext* context = pipeline_ ? pipeline_->pipeline() : nullptr;
    // The read gates first: an unsupported option answers E_NOTIMPL even without a pointer.
    switch (code) {
    case kBitDepth:
        if (!modelHasFlag(FLAG_BITDEPTH_MASK))
            return E_NOTIMPL;
        break;
    case kByteOrder:
    case kDemosaic:
    case kDemosaicVideo:
    case kDemosaicStill:
        if (modelHasFlag(FLAG_MONO))
            return E_NOTIMPL;
        break;
    case kDumpCfg:
    case kRaw:
        if (!cfg_)
            return E_NOTIMPL;
        break;
    case kFocusPos:
        if (!modelHasFlag(kBit(37)))
            return E_NOTIMPL;
        break;
    case kAfMode:
    case kAfZone:
    case kAfStatus:
        if (!modelHasFlag(kBit(23)))
            return E_NOTIMPL;
        break;
    case kIsp:
        if (!modelHasFlag(FLAG_ISP))
            return E_NOTIMPL;
        break;
    case kHeartbeat:
        if (!modelHasFlag(kBit(42)))
            return E_NOTIMPL;
        break;
    case kSequencerOnOff:
    case kSequencerNumber:
        if (!device_ || !device_->hasSequencer())
            return E_NOTIMPL;
        break;
    case kExposurePreDelay:
    case kExposurePostDelay:
    case kLinePreDelay:
    case kLinePostDelay:
        if (!device_ || !device_->hasDelays())
            return E_NOTIMPL;
        break;
    case kPacketCount:
    case kDeviceParam34:
    case kDeviceParam4132:
    case kDeviceParam4133:
    case OPTION_FILTERWHEEL_SLOT:
    case OPTION_FILTERWHEEL_POSITION:
        return E_NOTIMPL;  // no counter or parameter reachable from here
    case kFan:
    case kTec:
    case kTecTarget:
        // The property accessors answer their own gates.
        break;
    default:
        break;
    }

    switch (code) {
    case kNoFrameTimeout: case kThreadPriority: case kRaw: case kHistogram: case kFrameRate: case kDdrDepth:
    case kCallbackThread: case kFrontEndDeque: case kDumpCfg: case kDeviceStatus: case kUndeliveredFrames:
    case kFrontEndDequeCurrent: case kBackEndDequeCurrent: case kBitDepth: case kPixelFormat: case kRgb:
    case kByteOrder: case kMultiThread: case kUpsideDown: case kRotate: case kBinning: case kTrigger:
    case kAutoExpPolicy: case kAutoExpThreshold: case kDemosaic: case kDemosaicVideo: case kDemosaicStill:
    case kDefectPixel: case kDynamicDefect: case kAutoExpoTrigger: case kIsp:
    case kTestPattern: case kFocusPos: case kAfMode: case kAfZone: case kAfStatus: case kDigitalGain:
    case kSequencerOnOff: case kSequencerNumber: case kExposurePreDelay: case kExposurePostDelay:
    case kLinePreDelay: case kLinePostDelay: case kHeartbeat: case kFan: case kTec: case kTecTarget:
    case kLinear: case kCurve:
        break;
    default:
        return code <= 89 ? E_NOTIMPL : E_INVALIDARG;
    }
    if (!value)
        return E_POINTER;

    switch (code) {
    case kNoFrameTimeout:
        *value = static_cast<int>(noFrameTimeout_);
        return S_OK;
    case kThreadPriority:
        *value = threadPriority_;
        return S_OK;
    case kRaw:
        *value = cfg_->raw.load() ? 1 : 0;
        return S_OK;
    case kHistogram:
        *value = histogramOption_;
        return S_OK;
    case kFrameRate:
        *value = static_cast<int>(frameRateLimit());
        return S_OK;
    case kDdrDepth:
        *value = ddrDepth_;
        return S_OK;
    case kCallbackThread:
        *value = callbackThreadOption_ ? 1 : 0;
        return S_OK;
    case kFrontEndDeque:
        *value = frontBufferCount();
        return S_OK;
    case kDumpCfg:
        *value = saveAtStop_;
        return S_OK;
    case kDeviceStatus:
        *value = device_ ? device_->status : static_cast<int>(E_UNEXPECTED);
        return S_OK;
    case kUndeliveredFrames: {
        const int64_t d = int64_t{grabbedCount()} - int64_t{deliveredCount()};
        *value = d > 0 ? static_cast<int>(d) : 0;
        return S_OK;
    }
    case kFrontEndDequeCurrent:
        *value = static_cast<int>(readyCount());
        return S_OK;
    case kBackEndDequeCurrent: {
        std::lock_guard<std::mutex> lock(queueLock_);
        *value = static_cast<int>(videoPullQueue_.size());
        return S_OK;
    }
    case kFan:
        return get_Fan(value);
    case kTec:
        return get_Tec(value);
    case kTecTarget:
        return get_TecTarget(value);
    case kTrigger:
        if (!device_)
            return E_UNEXPECTED;
        *value = (device_->triggerMode == 2 && device_->seqTrigger) ? 3 : device_->triggerMode;
        return S_OK;
    case kBinning:
        if (!device_)
            return E_UNEXPECTED;
        *value = device_->binning;
        return S_OK;
    case kFocusPos:
    case kAfMode:
    case kAfZone:
    case kAfStatus:
    case kDigitalGain:
    case kHeartbeat: {
        if (!device_)
            return E_UNEXPECTED;
        uint32_t v = 0;
        const HRESULT hr = code == kFocusPos   ? device_->getFocusPos(&v)
                           : code == kAfMode   ? device_->getAfMode(&v)
                           : code == kAfZone   ? device_->getAfZone(&v)
                           : code == kAfStatus ? device_->getAfStatus(&v)
                           : code == kHeartbeat ? device_->getHeartbeat(&v)
                                               : device_->getDigitalGain(&v);
        if (SUCCEEDED(hr))
            *value = static_cast<int>(v);
        return hr;
    }
    case kSequencerOnOff: {
        uint8_t on = 0;
        const HRESULT hr = device_->getSequencerOnOff(&on);
        if (SUCCEEDED(hr))
            *value = on ? 1 : 0;
        return hr;
    }
    case kSequencerNumber:
        *value = static_cast<int>(device_->seqExpoTime.size()) + 1;
        return S_OK;
    case kExposurePreDelay:
        *value = static_cast<int>(device_->delays[0]);
        return S_OK;
    case kExposurePostDelay:
        *value = static_cast<int>(device_->delays[1]);
        return S_OK;
    case kLinePreDelay:
        *value = static_cast<int>(device_->delays[2]);
        return S_OK;
    case kLinePostDelay:
        *value = static_cast<int>(device_->delays[3]);
        return S_OK;
    default:
        break;
    }

    // Values of the pipeline front and its context.
    if (!pipeline_)
        return E_UNEXPECTED;
    switch (code) {
    case kBitDepth:
        *value = PlIsHighBitFormat(pipeline_->pixelFormat) ? 1 : 0;
        return S_OK;
    case kPixelFormat:
        *value = pipeline_->pixelFormat;
        return S_OK;
    case kRgb:
        *value = static_cast<int>(pipeline_->outputFormat);
        return S_OK;
    case kByteOrder:
        *value = pipeline_->bgrOrder ? 1 : 0;
        return S_OK;
    case kMultiThread:
        *value = pipeline_->multiThread ? 1 : 0;
        return S_OK;
    case kUpsideDown:
        *value = pipeline_->upsideDown ? 1 : 0;
        return S_OK;
    case kAutoExpoTrigger:
        *value = pipeline_->aeInTrigger ? 1 : 0;
        return S_OK;
    case kIsp:
        *value = pipeline_->ispOption ? 1 : 0;
        return S_OK;
    case kTestPattern:
        *value = static_cast<int>(pipeline_->testPattern);
        return S_OK;
    case kRotate: {
        if (!context)
            return E_UNEXPECTED;
        const uint32_t f = context->settings.plFlags;
        *value = (f & (1u << 3)) ? 90 : (f & (1u << 4)) ? 180 : (f & (1u << 5)) ? 270 : 0;
        return S_OK;
    }
    case kDefectPixel:
        *value = context ? ((context->settings.plFlags & PLF_DEFECT_REPAIR) ? 1 : 0) : 1;
        return S_OK;
    case kDynamicDefect:
        *value = context ? (int{context->settings.defectT1} << 16) + context->settings.defectT2 : 0;
        return S_OK;
    case kLinear:
        *value = context && (context->settings.stageMask & 0x04) ? 1 : 0;
        return S_OK;
    case kCurve:
        *value = !context ? 0
                 : (context->settings.plFlags & PLF_TONEMAP1) ? 1
                 : (context->settings.plFlags & PLF_TONEMAP2) ? 2
                                                              : 0;
        return S_OK;
    default:
        break;
    }
    if (!context)
        return E_UNEXPECTED;
    const PlSettings& s = context->settings;
    switch (code) {
    case kAutoExpPolicy:
        *value = s.aePolicy;
        return S_OK;
    case kAutoExpThreshold:
        *value = static_cast<int>(s.aeThreshold);
        return S_OK;
    case kDemosaicVideo:
        *value = s.videoDemosaic;
        return S_OK;
    case kDemosaicStill:
        *value = s.stillDemosaic;
        return S_OK;
    case kDemosaic:
        if (model_ && model_->still == 0) {
            *value = s.videoDemosaic;
            return S_OK;
        }
        if (s.videoDemosaic != s.stillDemosaic)
            return E_INVALIDARG;
        *value = s.videoDemosaic;
        return S_OK;
    default:
        return E_NOTIMPL;
    }
}
