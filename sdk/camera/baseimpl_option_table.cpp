// The rows of the option table: for each plain option code its name, model-flag gate, rules
// (stopped-only, restart), setter and getter. The drivers in baseimpl_options.cpp run the steps
// every row shares (log, gate, checks, stopped-only test, restart, pointer test); a row's setter
// and getter hold only what is its own. The rows are lambdas inside a member of the camera
// object, so they reach its state directly.
#include <array>
#include <mutex>

#include "sdk/camera/baseimpl.h"
#include "sdk/core/log.h"
#include "sdk/camera/option_table.h"
#include "sdk/include/quendelvis.h"
#include "sdk/device/cusb.h"
#include "sdk/device/icam.h"
#include "sdk/device/model.h"
#include "sdk/pipeline/plbase.h"

namespace {

// Turns any nonzero value into 1. Flag rows store and compare this form, so setting 7 on a flag
// that already holds 1 counts as unchanged.
int Flag(int value) { return value != 0 ? 1 : 0; }

// The model's high-bit raw format (first of 1, 2, 3, 4, 10), or its 8-bit format (0, else 9);
// -1 when the model has none.
int BitDepthFormat(const ModelRecord* model, bool high)
{
    // A missing model counts as one without any flags, so both searches below end in -1.
    const uint64_t f = model ? model->flag : 0;
    if (high) {
        // The order of the entries decides when a model has several high-bit formats: with both
        // FLAG_RAW12 and FLAG_RAW16 the answer is 2, because RAW12 stands first.
        static constexpr std::pair<uint64_t, int> kHigh[] = {
            {FLAG_RAW10, 1}, {FLAG_RAW12, 2}, {FLAG_RAW14, 3}, {FLAG_RAW16, 4}, {FLAG_FMT10, 10}};
        for (const auto& [flag, format] : kHigh)
            if (f & flag)
                return format;
        return -1;
    }
    // FLAG_RAW8 wins when a model has both 8-bit flags, giving 0 and not 9.
    if (f & FLAG_RAW8)
        return 0;
    if (f & FLAG_FMT9)
        return 9;
    return -1;
}

// The frame-memory policy is offered by the model-flag byte mask 0x1C (bits 2 to 4).
constexpr uint64_t kDdrDepthGate = FLAG_SENSOR2 | FLAG_ROI | FLAG_MONO;

}  // namespace

// Returns the row for a code, or null for a code without one. The rows are static and shared by
// all camera objects: each lambda captures nothing and gets the camera as its argument, so no
// state of a single camera may be kept in them. The helpers are static too, which lets the rows
// call them without a capture. The returned pointer stays valid and is not to be freed.
const BaseImpl::OptionRow* BaseImpl::findOption(unsigned code)
{
    using Row = OptionRow;
    // Capabilities beyond the model flags.
    static constexpr auto hasStore = [](const BaseImpl& c) { return c.cfg_ != nullptr; };
    // Colour is the absence of the monochrome flag; there is no separate colour flag to test.
    static constexpr auto colour = [](const BaseImpl& c) { return !c.modelHasFlag(FLAG_MONO); };
    // This test and the similar ones below look at device_ before asking it anything. Rows gated
    // this way, such as SEQUENCER_ONOFF, therefore use device_ in their setter and getter without
    // testing it again.
    static constexpr auto sequencer = [](const BaseImpl& c) { return c.device_ && c.device_->hasSequencer(); };
    static constexpr auto delays = [](const BaseImpl& c) { return c.device_ && c.device_->hasDelays(); };
    static constexpr auto reload = [](const BaseImpl& c) { return c.device_ && c.device_->canReload(); };
    static constexpr auto denoise = [](const BaseImpl& c) { return c.device_ && c.device_->hasDenoise(); };
    static constexpr auto aePercent = [](const BaseImpl& c) { return c.device_ && c.device_->hasAePercent(); };
    static constexpr auto antiShutter = [](const BaseImpl& c) {
        return c.device_ && c.device_->hasAntiShutterEffect();
    };
    // Lets PACKET_COUNT use usbDevice_ directly once its gate has passed.
    static constexpr auto usb = [](const BaseImpl& c) { return c.usbDevice_ != nullptr; };
    static constexpr auto hdr = [](const BaseImpl& c) { return c.device_ && c.device_->hasHdr(); };
    static constexpr auto curve = [](const BaseImpl& c) { return c.model_ && c.model_->curve != 0; };
    static constexpr auto device = [](const BaseImpl& c) { return c.device_ != nullptr; };

    // One of the four delays of the device (0 exposure pre, 1 exposure post, 2 line pre, 3 line post).
    static constexpr auto setDelay = [](BaseImpl& c, unsigned slot, int value) -> HRESULT {
        // The value is passed on as unsigned with no range test here; accepting or refusing it is
        // left to the device call.
        const auto v = static_cast<uint32_t>(value);
        if (LogInfoOn()) {
            static const char* const kNames[4] = {"EXPOSURE_PRE_DELAY", "EXPOSURE_POST_DELAY", "LINE_PRE_DELAY",
                                                  "LINE_POST_DELAY"};
            LogMessage("%s: %s = %u", "putOption", kNames[slot], v);
        }
        ICam& d = *c.device_;
        // The slot picks the device call, and anything other than 0, 1 or 2 falls to the last one.
        // The slot also indexes kNames and delays, so it must stay within 0 to 3, as the four
        // delay rows pass it.
        const HRESULT hr = slot == 0   ? d.setExpoPreDelay(v)
                           : slot == 1 ? d.setExpoPostDelay(v)
                           : slot == 2 ? d.setLinePreDelay(v)
                                       : d.setLinePostDelay(v);
        // The copy is updated only after the device has accepted the value. The delay getters
        // answer from this copy and do not ask the device, so a refused value must not get into
        // it.
        if (SUCCEEDED(hr))
            d.delays[slot] = v;
        return hr;
    };
    // A 32-bit value read from the device.
    static constexpr auto deviceRead = [](BaseImpl& c, int* value, HRESULT (ICam::*read)(uint32_t*)) -> HRESULT {
        // The row names the device getter to call through a member pointer. The caller's value is
        // written only on success, and the device's own result code is returned unchanged.
        if (!c.device_)
            return E_UNEXPECTED;
        uint32_t v = 0;
        const HRESULT hr = (c.device_->*read)(&v);
        if (SUCCEEDED(hr))
            *value = static_cast<int>(v);
        return hr;
    };
    // A flag of the pipeline front: unchanged -> S_FALSE.
    static constexpr auto sameFrontFlag = [](BaseImpl& c, uint8_t PlBase::*field, int value) -> HRESULT {
        // Only compares; the field is not written here. S_OK means the value differs and the
        // caller should go on, which also proves that pipeline_ is set. S_FALSE and E_UNEXPECTED
        // are final answers that callers hand straight back.
        if (!c.pipeline_)
            return E_UNEXPECTED;
        return c.pipeline_->*field == Flag(value) ? S_FALSE : S_OK;
    };
    // Sets the video method, the still method or both, as the two switches say, so the three
    // demosaic rows share one range test and one lock.
    static constexpr auto demosaic = [](BaseImpl& c, bool video, bool still, int value) -> HRESULT {
        // Only the low byte is looked at: 0x102 selects method 2, while -1 becomes 255 and is
        // refused.
        const int method = value & 0xFF;
        if (method > 4)
            return E_INVALIDARG;
        PlContext* context = c.colourContext();
        if (!context)
            return E_UNEXPECTED;
        // Held over both the comparison and the writes, so another holder of the lock never sees
        // just one of the two methods changed.
        std::lock_guard<std::mutex> lock(context->settingsLock);
        PlSettings& s = context->settings;
        // Unchanged means that every selected method already matches. With video at 2 and still at
        // 1, asking for 2 on both goes on and writes; asking for 2 on video alone answers S_FALSE.
        if ((!video || s.videoDemosaic == method) && (!still || s.stillDemosaic == method))
            return S_FALSE;
        if (video)
            s.videoDemosaic = static_cast<uint8_t>(method);
        if (still)
            s.stillDemosaic = static_cast<uint8_t>(method);
        return S_OK;
    };
    // A value of the pipeline context's settings; E_UNEXPECTED without a context.
    static constexpr auto settingsRead = [](BaseImpl& c, int* value, auto read) -> HRESULT {
        // The row passes a small function that picks its field from the settings. The caller's
        // value is written only when a context exists.
        const PlContext* context = c.colourContext();
        if (!context)
            return E_UNEXPECTED;
        *value = static_cast<int>(read(context->settings));
        return S_OK;
    };
    // A value of the pipeline front; E_UNEXPECTED without one.
    static constexpr auto frontRead = [](BaseImpl& c, int* value, auto read) -> HRESULT {
        // The function gets the front as a non-const object, so a row may also call a member that
        // is not const, as MAX_PRECISE_FRAMERATE does with GetPreciseMax.
        if (!c.pipeline_)
            return E_UNEXPECTED;
        *value = static_cast<int>(read(*c.pipeline_));
        return S_OK;
    };

    // Rows may stand in any order, because they are found by code and not by position. Each code
    // should appear once: for a repeated code the index below would keep the last row, while the
    // search for higher codes would return the first. Designated initialisers must follow the
    // order in which the row type declares its members.
    static const Row kRows[] = {
        // ---- Delivery, threads, queues and housekeeping
        {.code = OPTION_NOFRAME_TIMEOUT,
         .name = "NOFRAME_TIMEOUT",
         .set = [](BaseImpl& c, int value) -> HRESULT {
             // Accepts 0, 1 and everything from 500 up; 2 to 499 and negative values are refused.
             if (value < 0 || (value > 1 && value < 500))
                 return E_INVALIDARG;
             if (c.noFrameTimeout_ == static_cast<uint32_t>(value))
                 return S_FALSE;
             c.noFrameTimeout_ = static_cast<uint32_t>(value);
             // The device is given 0 when the option is 1, and otherwise the same number: 1 gives
             // 0, 800 gives 800. OPTION_NOPACKET_TIMEOUT writes the same device field, so the
             // later of the two calls decides what the device holds, while this row's getter keeps
             // answering from noFrameTimeout_.
             if (c.device_)
                 c.device_->noPacketTimeout = c.noFrameTimeout_ == 1 ? 0 : c.noFrameTimeout_;
             return S_OK;
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT { return *value = static_cast<int>(c.noFrameTimeout_), S_OK; }},
        {.code = OPTION_THREAD_PRIORITY,
         .name = "THREAD_PRIORITY",
         .set = [](BaseImpl& c, int value) -> HRESULT {
             // Four levels, 0 to 3, are accepted; the range is tested before the comparison with
             // the current one.
             if (value < 0 || value > 3)
                 return E_INVALIDARG;
             if (c.threadPriority_ == value)
                 return S_FALSE;
             // Stored; the grab and fill threads apply it as they start and whenever they next
             // read it (the thread layer sets only the calling thread's priority).
             c.threadPriority_ = value;
             return S_OK;
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT { return *value = c.threadPriority_, S_OK; }},
        {.code = OPTION_RAW,
         .name = "RAW",
         .can = hasStore,
         .rules = Row::kStoppedOnly,
         .check = [](BaseImpl& c, int value) -> HRESULT { return c.cfg_->raw.load() == Flag(value) ? S_FALSE : S_OK; },
         .set = [](BaseImpl& c, int value) -> HRESULT {
             // cfg_ is used without a test because the hasStore gate requires it. The check has
             // already filtered out an unchanged value.
             c.cfg_->raw = static_cast<uint8_t>(Flag(value));
             return S_OK;
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT { return *value = c.cfg_->raw.load() ? 1 : 0, S_OK; }},
        {.code = OPTION_HISTOGRAM,
         .name = "HISTOGRAM",
         .set = [](BaseImpl& c, int value) -> HRESULT {
             // There is no unchanged test here, so setting the same value again answers S_OK and
             // not S_FALSE.
             c.histogramOption_ = static_cast<uint8_t>(Flag(value));
             return S_OK;
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT { return *value = c.histogramOption_, S_OK; }},
        {.code = OPTION_FRAMERATE,
         .name = "FRAMERATE",
         .set = [](BaseImpl& c, int value) -> HRESULT {
             // Zero is allowed as the lower end. The test on negative values must come before the
             // cast, which would turn them into very large limits.
             if (value < 0 || value > static_cast<int>(CFrameRate::kMaxLimit))
                 return E_INVALIDARG;
             c.setFrameRateLimit(static_cast<uint32_t>(value));
             return S_OK;
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT { return *value = static_cast<int>(c.frameRateLimit()), S_OK; }},
        {.code = OPTION_DDR_DEPTH,
         .name = "DDR_DEPTH",
         .flags = kDdrDepthGate,
         .rules = Row::kSetGateOnly,
         .set = [](BaseImpl& c, int value) -> HRESULT {
             // Three settings are valid: -1, 0 and 1.
             if (value < -1 || value > 1)
                 return E_INVALIDARG;
             if (c.ddrDepth_ == value)
                 return S_FALSE;
             // Stored first, so a stopped camera keeps the choice. Only a running one applies it
             // at once and returns that result. When stopped, the answer is S_FALSE although the
             // new value has been kept.
             c.ddrDepth_ = value;
             return c.started_ ? c.applyRealtime() : S_FALSE;
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT { return *value = c.ddrDepth_, S_OK; }},
        {.code = OPTION_CALLBACK_THREAD,
         .name = "CALLBACK_THREAD",
         .rules = Row::kStoppedOnly,
         .check = [](BaseImpl& c, int value) -> HRESULT {
             return c.callbackThreadOption_ == Flag(value) ? S_FALSE : S_OK;
         },
         .set = [](BaseImpl& c, int value) -> HRESULT {
             c.callbackThreadOption_ = static_cast<uint8_t>(Flag(value));
             return S_OK;
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT { return *value = c.callbackThreadOption_ ? 1 : 0, S_OK; }},
        {.code = OPTION_FRONTEND_DEQUE_LENGTH,
         .name = "FRONTEND_DEQUE_LENGTH",
         .rules = Row::kStoppedOnly,
         .check = [](BaseImpl& c, int value) -> HRESULT {
             // The range comes first, so a value outside 2 to kMaxFrontBuffers is an error and
             // never reaches the comparison.
             if (value < 2 || value > FrontBufferImpl::kMaxFrontBuffers)
                 return E_INVALIDARG;
             return c.frontBufferCount() == value ? S_FALSE : S_OK;
         },
         .set = [](BaseImpl& c, int value) -> HRESULT { return c.setFrontBufferCount(value), S_OK; },
         .get = [](BaseImpl& c, int* value) -> HRESULT { return *value = c.frontBufferCount(), S_OK; }},
        {.code = OPTION_BACKEND_DEQUE_LENGTH,
         .name = "BACKEND_DEQUE_LENGTH",
         .rules = Row::kStoppedOnly,
         .check = [](BaseImpl& c, int value) -> HRESULT {
             // From 2 to 1024 buffers. The check holds all the tests and the setter below only
             // stores.
             if (value < 2 || value > 1024)
                 return E_INVALIDARG;
             return c.backBufferCount_ == static_cast<uint32_t>(value) ? S_FALSE : S_OK;
         },
         .set = [](BaseImpl& c, int value) -> HRESULT {
             c.backBufferCount_ = static_cast<uint32_t>(value);
             return S_OK;
         },
         .noGet = E_INVALIDARG},
        {.code = OPTION_FLUSH,
         .name = "FLUSH",
         .set = [](BaseImpl& c, int value) -> HRESULT { return c.flush(static_cast<uint32_t>(value)); },
         .noGet = E_INVALIDARG},
        {.code = OPTION_DUMP_CFG,
         .name = "DUMP_CFG",
         .can = hasStore,
         .set = [](BaseImpl& c, int value) -> HRESULT {
             // The option carries two meanings: -1 writes the configuration out now, while 0 and 1
             // switch saveAtStop_ off and on.
             if (value < -1 || value > 1)
                 return E_INVALIDARG;
             if (value == -1) {
                 // Called ahead of the dump, so that whatever it puts in the configuration is
                 // there when the dump runs. This immediate path leaves saveAtStop_ alone.
                 c.saveSizes();
                 return c.cfg_->dump(&c.eepromPort_);
             }
             if (c.saveAtStop_ == value)
                 return S_FALSE;
             c.saveAtStop_ = static_cast<uint8_t>(value);
             return S_OK;
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT { return *value = c.saveAtStop_, S_OK; }},
        {.code = OPTION_FACTORY,
         .name = "FACTORY",
         .set = [](BaseImpl& c, int value) -> HRESULT {
             // Zero is the only value accepted, so the request cannot be set off by some other
             // number.
             if (value != 0)
                 return E_INVALIDARG;
             // Asked before anything is loaded. Any answer other than 0 ends the request with the
             // camera's settings still untouched.
             const HRESULT wrong = c.CheckWrongThread();
             if (wrong != 0)
                 return wrong;
             // The preset index -1 stands for the factory request here. ddrDepth_ goes back to 0
             // only when the load succeeded, so after a failure the earlier choice remains.
             const HRESULT hr = c.LoadPreset(-1);
             if (SUCCEEDED(hr))
                 c.ddrDepth_ = 0;
             return hr;
         }},
        {.code = OPTION_DEVICE_RESET,
         .name = "DEVICE_RESET",
         .rules = Row::kOwnLog,
         .set = [](BaseImpl& c, int) -> HRESULT {
             if (LogInfoOn())
                 LogMessage("%s: DEVICE_RESET", "putOption");
             if (!c.device_)
                 return E_UNEXPECTED;
             (void)c.frontOpenStream();
             // The result of opening the stream is dropped and the device's status decides
             // instead: a negative status is returned as the answer and no reset is sent. The
             // value passed with the option is ignored.
             if (c.device_->status < 0)
                 return c.device_->status;
             return c.device_->deviceReset();
         }},
        {.code = OPTION_RELOAD,
         .name = "RELOAD",
         .can = reload,
         .rules = Row::kOwnLog | Row::kNoPointer,
         .set = [](BaseImpl& c, int value) -> HRESULT {
             if (LogInfoOn())
                 LogMessage("%s: RELOAD", "putOption");
             // Refused while the trigger mode is 0. The row's getter writes nothing and answers
             // S_OK, so it only tells the caller that the reload gate let the call through, and a
             // null pointer does no harm there.
             if (c.device_->triggerMode == 0)
                 return E_UNEXPECTED;
             return c.device_->reload(static_cast<uint32_t>(value));
         },
         .get = [](BaseImpl&, int*) -> HRESULT { return S_OK; }},
        {.code = OPTION_DEVICE_STATUS,
         .name = "DEVICE_STATUS",
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             *value = c.device_ ? c.device_->status : static_cast<int>(E_UNEXPECTED);
             // The call itself succeeds in either case; the device's status, or E_UNEXPECTED when
             // there is no device, is delivered as the value. A caller has to look at both.
             return S_OK;
         },
         .noSet = E_INVALIDARG},
        {.code = OPTION_UNDELIVERED_FRAMES,
         .name = "UNDELIVERED_FRAMES",
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             // Widened to 64 bits before subtracting, so a delivered count ahead of the grabbed
             // one gives a negative number and not a wrapped one. With 10 grabbed and 12 delivered
             // the difference is -2 and the option reads 0.
             const int64_t d = int64_t{c.grabbedCount()} - int64_t{c.deliveredCount()};
             *value = d > 0 ? static_cast<int>(d) : 0;
             return S_OK;
         },
         .noSet = E_INVALIDARG},
        {.code = OPTION_FRONTEND_DEQUE_CURRENT,
         .name = "FRONTEND_DEQUE_CURRENT",
         .get = [](BaseImpl& c, int* value) -> HRESULT { return *value = static_cast<int>(c.readyCount()), S_OK; }},
        {.code = OPTION_BACKEND_DEQUE_CURRENT,
         .name = "BACKEND_DEQUE_CURRENT",
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             // The queue's size is read under queueLock_, since the queue may change while frames
             // are being delivered.
             std::lock_guard<std::mutex> lock(c.queueLock_);
             *value = static_cast<int>(c.videoPullQueue_.size());
             return S_OK;
         }},
        {.code = OPTION_PACKET_COUNT,
         .name = "PACKET_COUNT",
         .can = usb,
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             *value = static_cast<int>(c.usbDevice_->transfersWithData());
             return S_OK;
         }},

        // ---- Pixel format, output and pipeline
        {.code = OPTION_BITDEPTH,
         .name = "BITDEPTH",
         .flags = FLAG_BITDEPTH_MASK,
         .rules = Row::kRestart,
         .check = [](BaseImpl& c, int value) -> HRESULT {
             // Nonzero asks for the model's high-bit format and 0 for its 8-bit one. A model with
             // RAW8 and RAW12 maps 1 to format 2 and 0 to format 0; a model lacking the requested
             // kind gets E_INVALIDARG.
             const int format = BitDepthFormat(c.model_, value != 0);
             if (format < 0)
                 return E_INVALIDARG;
             if (!c.pipeline_)
                 return E_UNEXPECTED;
             // Compared by format and not by the option's value. The S_FALSE keeps a request that
             // changes nothing from restarting the stream.
             if (c.pipeline_->pixelFormat == format) {
                 if (LogInfoOn())
                     LogMessage("%s: BITDEPTH, ignore, %d", "putOption", format);
                 return S_FALSE;
             }
             return S_OK;
         },
         .set = [](BaseImpl& c, int value) -> HRESULT {
             // Worked out again because the check and the setter share nothing but the value. The
             // check has already excluded -1, so the cast below gets a real format.
             const int format = BitDepthFormat(c.model_, value != 0);
             return c.frontSetPixelFormat(static_cast<uint8_t>(format), c.started_ != 0);
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             return frontRead(c, value, [](const PlBase& f) { return PlIsHighBitFormat(f.pixelFormat) ? 1 : 0; });
         }},
        {.code = OPTION_PIXEL_FORMAT,
         .name = "PIXEL_FORMAT",
         .rules = Row::kRestart,
         .check = [](BaseImpl& c, int value) -> HRESULT {
             if (!c.pipeline_)
                 return E_UNEXPECTED;
             // The bounds must be tested before formatAvailable is indexed with the value. A
             // format out of range and one the camera lacks get the same answer, E_NOTIMPL.
             if (value < 0 || value >= static_cast<int>(kPlFormatCount) || !c.pipeline_->formatAvailable[value])
                 return E_NOTIMPL;
             // A camera with a single format has nothing to switch, so its one available format is
             // answered as unchanged.
             if (c.pipeline_->pixelFormat == value || c.pipeline_->formatCount <= 1)
                 return S_FALSE;
             return S_OK;
         },
         .set = [](BaseImpl& c, int value) -> HRESULT {
             return c.frontSetPixelFormat(static_cast<uint8_t>(value), c.started_ != 0);
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             return frontRead(c, value, [](const PlBase& f) { return f.pixelFormat; });
         }},
        {.code = OPTION_RGB,
         .name = "RGB",
         .rules = Row::kStoppedOnly,
         .check = [](BaseImpl& c, int value) -> HRESULT {
             if (value < 0 || value > 5)
                 return E_INVALIDARG;
             // Formats 1, 4 and 5 need the bit-depth flags, and the next test makes 3 and 4 depend
             // on the monochrome flag. Format 4 is in both lists and so must pass both; 0 and 2
             // pass on any model.
             if ((value == 1 || value == 4 || value == 5) && !c.modelHasFlag(FLAG_BITDEPTH_MASK))
                 return E_NOTIMPL;
             if ((value == 3 || value == 4) && !c.modelHasFlag(FLAG_MONO))
                 return E_NOTIMPL;
             if (!c.pipeline_)
                 return E_UNEXPECTED;
             return c.pipeline_->outputFormat == static_cast<uint32_t>(value) ? S_FALSE : S_OK;
         },
         .set = [](BaseImpl& c, int value) -> HRESULT {
             // pipeline_ was tested by the check, so the setter can store straight away.
             c.pipeline_->outputFormat = static_cast<uint32_t>(value);
             return S_OK;
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             return frontRead(c, value, [](const PlBase& f) { return f.outputFormat; });
         }},
        {.code = OPTION_BYTEORDER,
         .name = "BYTEORDER",
         .can = colour,
         .rules = Row::kGetGateOnly | Row::kRestart | Row::kOwnLog,
         .check = [](BaseImpl& c, int value) -> HRESULT {
             // Monochrome frames have no byte order: accepted as it stands, nothing logged.
             if (c.modelHasFlag(FLAG_MONO))
                 return S_FALSE;
             if (LogInfoOn())
                 LogMessage("%s: BYTEORDER = %d", "putOption", value);
             // Reached for colour models only. The setter runs on S_OK alone, when the order
             // really differs.
             return sameFrontFlag(c, &PlBase::bgrOrder, value);
         },
         .set = [](BaseImpl& c, int value) -> HRESULT { return c.frontSetByteOrder(value != 0), S_OK; },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             return frontRead(c, value, [](const PlBase& f) { return f.bgrOrder ? 1 : 0; });
         }},
        {.code = OPTION_MULTITHREAD,
         .name = "MULTITHREAD",
         .rules = Row::kStoppedOnly,
         .check = [](BaseImpl& c, int value) -> HRESULT { return sameFrontFlag(c, &PlBase::multiThread, value); },
         .set = [](BaseImpl& c, int value) -> HRESULT {
             // sameFrontFlag in the check has already made sure of pipeline_. UPSIDE_DOWN follows
             // the same pattern.
             c.pipeline_->multiThread = static_cast<uint8_t>(Flag(value));
             return S_OK;
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             return frontRead(c, value, [](const PlBase& f) { return f.multiThread ? 1 : 0; });
         }},
        {.code = OPTION_UPSIDE_DOWN,
         .name = "UPSIDE_DOWN",
         .rules = Row::kStoppedOnly,
         .check = [](BaseImpl& c, int value) -> HRESULT { return sameFrontFlag(c, &PlBase::upsideDown, value); },
         .set = [](BaseImpl& c, int value) -> HRESULT {
             c.pipeline_->upsideDown = static_cast<uint8_t>(Flag(value));
             return S_OK;
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             return frontRead(c, value, [](const PlBase& f) { return f.upsideDown ? 1 : 0; });
         }},
        // Restarts on its own, and only when width and height swap.
        {.code = OPTION_ROTATE,
         .name = "ROTATE",
         .set = [](BaseImpl& c, int value) -> HRESULT {
             // Only quarter turns are accepted, so -90 or 360 is refused and not converted.
             if (value != 0 && value != 90 && value != 180 && value != 270)
                 return E_INVALIDARG;
             if (!c.pipeline_ || !c.colourContext())
                 return E_UNEXPECTED;
             const uint32_t current = c.frontRotation();
             const bool sideways = current == 90 || current == 270;
             const bool toSideways = value == 90 || value == 270;
             HRESULT hr;
             // Going from 0 to 90 swaps width and height, so the change is made inside
             // restartAround. Going from 0 to 180, or from 90 to 270, keeps the frame size and is
             // applied directly while the stream goes on.
             if (sideways != toSideways)
                 hr = c.restartAround([&] { c.pipeline_->PL_SetRotate(static_cast<uint32_t>(value)); });
             else
                 hr = c.pipeline_->PL_SetRotate(static_cast<uint32_t>(value));
             // Success codes such as S_FALSE are folded into S_OK, so this setter does not report
             // an unchanged angle.
             return FAILED(hr) ? hr : S_OK;
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             return settingsRead(c, value, [](const PlSettings& s) {
                 // The angle is kept as flag bits and not as a number. They are tested in the
                 // order 90, 180, 270, and no bit set reads as 0.
                 const uint32_t f = s.plFlags;
                 return (f & PLF_ROTATE90) ? 90 : (f & PLF_ROTATE180) ? 180 : (f & PLF_ROTATE270) ? 270 : 0;
             });
         }},
        {.code = OPTION_BINNING,
         .name = "BINNING",
         .rules = Row::kRestart | Row::kOwnLog,
         .check = [](BaseImpl& c, int value) -> HRESULT {
             // The row logs for itself, and does so before any test, so refused and unchanged
             // values show up in the log too.
             if (LogInfoOn())
                 LogMessage("%s: BINNING = 0x%08x", "putOption", static_cast<unsigned>(value));
             // The low four bits are the factor and the next four the mode: 0x42 is factor 2 in
             // mode 0x40. Higher bits of the value are not looked at.
             const int factor = value & 0x0F;
             const int mode = value & 0xF0;
             // Factors 1 to 8 are valid. The mode must be 0x00, 0x40 or 0x80, but only for factors
             // above 1; with factor 1 it has no effect and is not checked.
             if (factor < 1 || factor > 8 || (factor > 1 && mode != 0x00 && mode != 0x40 && mode != 0x80))
                 return E_INVALIDARG;
             // Mode 0x40 is accepted only while the raw option is on.
             if (factor > 1 && mode == 0x40 && !(c.cfg_ && c.cfg_->raw.load()))
                 return E_NOTIMPL;
             if (!c.device_)
                 return E_UNEXPECTED;
             // Factor 1 is stored as plain 1 whatever mode came with it, so 0x81 equals 1, while
             // 0x82 stays 0x82. The setter below must use the same form, or an unchanged value
             // would no longer be recognised.
             if (c.device_->binning == (factor == 1 ? 1 : (factor | mode)))
                 return S_FALSE;
             // Software binning exists only for some raw formats: refuse a factor above 1 for the
             // others instead of delivering frames whose size no longer matches the binned header.
             if (factor > 1 && !BinningSupported(c.frontRawFormat()))
                 return E_NOTIMPL;
             return S_OK;
         },
         .set = [](BaseImpl& c, int value) -> HRESULT {
             const int factor = value & 0x0F;
             c.device_->binning = static_cast<uint8_t>(factor == 1 ? 1 : (factor | (value & 0xF0)));
             // Binning changes the frame size, so flat-field and dark-field data made for the
             // earlier size are dropped.
             c.discardCorrections();
             return S_OK;
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             if (!c.device_)
                 return E_UNEXPECTED;
             // Returns the factor and the mode packed together, as the setter stored them: 0x82
             // for factor 2 in mode 0x80.
             return *value = c.device_->binning, S_OK;
         }},
        {.code = OPTION_AUTOEXP_POLICY,
         .name = "AUTOEXP_POLICY",
         .set = [](BaseImpl& c, int value) -> HRESULT {
             // The context is looked up before the range is tested, so without one even a bad
             // value answers E_UNEXPECTED.
             PlContext* context = c.colourContext();
             if (!context)
                 return E_UNEXPECTED;
             if (value < 0 || value > 3)
                 return E_INVALIDARG;
             // The comparison and the write share one lock, so the answer S_FALSE matches what was
             // really stored at that moment.
             std::lock_guard<std::mutex> lock(context->settingsLock);
             if (context->settings.aePolicy == value)
                 return S_FALSE;
             context->settings.aePolicy = static_cast<uint8_t>(value);
             return S_OK;
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             return settingsRead(c, value, [](const PlSettings& s) { return s.aePolicy; });
         }},
        {.code = OPTION_AUTOEXP_THRESHOLD,
         .name = "AUTOEXP_THRESHOLD",
         .set = [](BaseImpl& c, int value) -> HRESULT {
             PlContext* context = c.colourContext();
             if (!context)
                 return E_UNEXPECTED;
             // Accepts 2 to 15. Unlike the policy row, this one has no unchanged test and answers
             // S_OK for a repeated value.
             if (value < 2 || value > 15)
                 return E_INVALIDARG;
             std::lock_guard<std::mutex> lock(context->settingsLock);
             context->settings.aeThreshold = static_cast<uint32_t>(value);
             return S_OK;
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             return settingsRead(c, value, [](const PlSettings& s) { return s.aeThreshold; });
         }},
        {.code = OPTION_DEMOSAIC,
         .name = "DEMOSAIC",
         .can = colour,
         .set = [](BaseImpl& c, int value) -> HRESULT { return demosaic(c, true, true, value); },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             const PlContext* context = c.colourContext();
             if (!context)
                 return E_UNEXPECTED;
             const PlSettings& s = context->settings;
             // Models without still resolutions read the video method; others the common one.
             const bool videoOnly = c.model_ && c.model_->still == 0;
             // One value can only stand for both methods while they are equal. With video at 2 and
             // still at 0 there is no common answer, so the read fails; DEMOSAIC_VIDEO and
             // DEMOSAIC_STILL can still be read one by one.
             if (!videoOnly && s.videoDemosaic != s.stillDemosaic)
                 return E_INVALIDARG;
             *value = s.videoDemosaic;
             return S_OK;
         }},
        {.code = OPTION_DEMOSAIC_VIDEO,
         .name = "DEMOSAIC_VIDEO",
         .can = colour,
         .set = [](BaseImpl& c, int value) -> HRESULT { return demosaic(c, true, false, value); },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             return settingsRead(c, value, [](const PlSettings& s) { return s.videoDemosaic; });
         }},
        {.code = OPTION_DEMOSAIC_STILL,
         .name = "DEMOSAIC_STILL",
         .can = colour,
         .set = [](BaseImpl& c, int value) -> HRESULT { return demosaic(c, false, true, value); },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             return settingsRead(c, value, [](const PlSettings& s) { return s.stillDemosaic; });
         }},
        {.code = OPTION_DEFECT_PIXEL,
         .name = "DEFECT_PIXEL",
         .set = [](BaseImpl& c, int value) -> HRESULT {
             PlContext* context = c.colourContext();
             if (!context)
                 return E_UNEXPECTED;
             // plFlags is one word shared with the rotation and tone-curve bits. Changing one bit
             // is a read followed by a write, so without the lock a change made to another bit in
             // between could be lost.
             std::lock_guard<std::mutex> lock(context->settingsLock);
             if (value)
                 context->settings.plFlags |= PLF_DEFECT_REPAIR;
             else
                 context->settings.plFlags &= ~PLF_DEFECT_REPAIR;
             return S_OK;
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             if (!c.pipeline_)
                 return E_UNEXPECTED;
             // With a front but no context yet, the option reads 1; with a context it reads the
             // actual bit.
             const PlContext* context = c.colourContext();
             *value = context ? ((context->settings.plFlags & PLF_DEFECT_REPAIR) ? 1 : 0) : 1;
             return S_OK;
         }},
        {.code = OPTION_DYNAMIC_DEFECT,
         .name = "DYNAMIC_DEFECT",
         .rules = Row::kOwnLog,
         .set = [](BaseImpl& c, int value) -> HRESULT {
             if (LogInfoOn())
                 LogMessage("%s: DYNAMIC_DEFECT = %hu, %hu", "putOption", static_cast<unsigned short>(value >> 16),
                            static_cast<unsigned short>(value));
             // Two limits share the value: the high half must be 10 to 100 and the low half 0 to
             // 100. 0x001E0014 means 30 and 20.
             const int t1 = value >> 16;
             // Taken as a signed 16-bit number, so a low half of 0xFFFF becomes -1 and is refused
             // by the test below.
             const int t2 = static_cast<int16_t>(value & 0xFFFF);
             if (t1 < 10 || t1 > 100 || t2 < 0 || t2 > 100)
                 return E_INVALIDARG;
             PlContext* context = c.colourContext();
             if (!context)
                 return E_UNEXPECTED;
             if (LogInfoOn())
                 LogMessage("%s: %hu, %hu", "PL_SetDynamicDefect", static_cast<unsigned short>(t1),
                            static_cast<unsigned short>(t2));
             // Both limits are written under one lock, so a reader that takes the lock never
             // combines a new one with an old one.
             std::lock_guard<std::mutex> lock(context->settingsLock);
             context->settings.defectT1 = static_cast<uint8_t>(t1);
             context->settings.defectT2 = static_cast<uint8_t>(t2);
             return S_OK;
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             if (!c.pipeline_)
                 return E_UNEXPECTED;
             // Packs the two limits the way the setter takes them, so 30 and 20 read back as
             // 0x001E0014. Without a context the value is 0.
             const PlContext* context = c.colourContext();
             *value = context ? (int{context->settings.defectT1} << 16) + context->settings.defectT2 : 0;
             return S_OK;
         }},
        {.code = OPTION_AUTOEXPO_TRIGGER,
         .name = "AUTOEXPO_TRIGGER",
         .set = [](BaseImpl& c, int value) -> HRESULT {
             // Covers the missing front as well as the unchanged flag. Past this test pipeline_ is
             // set and the flag really changes.
             const HRESULT same = sameFrontFlag(c, &PlBase::aeInTrigger, value);
             if (same != S_OK)
                 return same;
             c.pipeline_->aeInTrigger = static_cast<uint8_t>(Flag(value));
             return S_OK;
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             return frontRead(c, value, [](const PlBase& f) { return f.aeInTrigger ? 1 : 0; });
         }},
        {.code = OPTION_ISP,
         .name = "ISP",
         .flags = FLAG_ISP,
         .set = [](BaseImpl& c, int value) -> HRESULT {
             if (LogInfoOn())
                 LogMessage("%s: %d", "SetEnISP", Flag(value));
             if (!c.pipeline_)
                 return E_UNEXPECTED;
             // Stored and requested value are compared as 0 or 1. The unchanged case is logged
             // separately before returning.
             if (c.pipeline_->ispOption == Flag(value)) {
                 if (LogInfoOn())
                     LogMessage("%s: sfalse", "SetEnISP");
                 return S_FALSE;
             }
             // Kept in the front before the device is told, so a stopped camera still remembers
             // it.
             c.pipeline_->ispOption = static_cast<uint8_t>(Flag(value));
             if (c.started_ && c.device_)
                 return c.device_->IspEn(c.pipeline_->ispOption);
             // Reached when the camera is not running or has no device. The new value is kept, but
             // the answer is S_FALSE, the same as for an unchanged one, so callers cannot tell the
             // two apart from the code alone.
             return S_FALSE;
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             return frontRead(c, value, [](const PlBase& f) { return f.ispOption ? 1 : 0; });
         }},
        {.code = OPTION_TESTPATTERN,
         .name = "TESTPATTERN",
         .set = [](BaseImpl& c, int value) -> HRESULT {
             if (!c.pipeline_)
                 return E_UNEXPECTED;
             if (c.pipeline_->testPattern == static_cast<uint32_t>(value))
                 return S_FALSE;
             // The pattern is remembered first and sent only while running. If the device then
             // refuses it, the remembered value stays, and the getter reports that value.
             c.pipeline_->testPattern = static_cast<uint32_t>(value);
             if (c.started_ && c.device_)
                 return c.device_->setTestPattern(static_cast<uint32_t>(value));
             return S_OK;
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             return frontRead(c, value, [](const PlBase& f) { return f.testPattern; });
         }},
        {.code = OPTION_LINEAR,
         .name = "LINEAR",
         .set = [](BaseImpl& c, int value) -> HRESULT {
             const PlContext* context = c.colourContext();
             // The option is bit 0x04 of the stage mask and the other bits are carried over: mask
             // 0x03 becomes 0x07 when switched on and stays 0x03 when switched off. Without a
             // context the mask starts from 0, and put_PipelineFlags decides the outcome.
             const uint8_t mask = context ? context->settings.stageMask : 0;
             return c.put_PipelineFlags(static_cast<uint8_t>(value ? (mask | 0x04) : (mask & ~0x04)));
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             if (!c.pipeline_)
                 return E_UNEXPECTED;
             // Without a context the bit reads as 0; a missing front is an error.
             const PlContext* context = c.colourContext();
             *value = context && (context->settings.stageMask & 0x04) ? 1 : 0;
             return S_OK;
         }},
        {.code = OPTION_CURVE,
         .name = "CURVE",
         .can = curve,
         .rules = Row::kGetGateOnly,  // the setter checks the range first
         .set = [](BaseImpl& c, int value) -> HRESULT {
             if (value < 0 || value > 2)
                 return E_INVALIDARG;
             // Repeats the row's own capability test, because that gate applies to reading only.
             // In this order a value out of range gives E_INVALIDARG even on a model without a
             // curve.
             if (!c.model_ || c.model_->curve == 0)
                 return E_NOTIMPL;
             PlContext* context = c.colourContext();
             if (!context)
                 return E_UNEXPECTED;
             if (LogInfoOn())
                 LogMessage("%s: %d", "PL_SetCurve", value);
             std::lock_guard<std::mutex> lock(context->settingsLock);
             const uint32_t now = context->settings.plFlags;
             // Both curve bits are cleared before at most one is set, so the two are never on
             // together. Changing from 1 to 2 removes PLF_TONEMAP1 and adds PLF_TONEMAP2, and all
             // other flags stay as they are.
             const uint32_t next = (now & ~(PLF_TONEMAP1 | PLF_TONEMAP2)) |
                                   (value == 1 ? PLF_TONEMAP1 : value == 2 ? PLF_TONEMAP2 : 0u);
             if (next == now)
                 return S_FALSE;
             context->settings.plFlags = next;
             return S_OK;
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             if (!c.pipeline_)
                 return E_UNEXPECTED;
             const PlContext* context = c.colourContext();
             // A missing context counts as no curve and reads 0. PLF_TONEMAP1 is looked at first.
             const uint32_t f = context ? context->settings.plFlags : 0;
             *value = (f & PLF_TONEMAP1) ? 1 : (f & PLF_TONEMAP2) ? 2 : 0;
             return S_OK;
         }},
        {.code = OPTION_AUTOEXPOSURE_PERCENT,
         .name = "AUTOEXPOSURE_PERCENT",
         .can = aePercent,
         .rules = Row::kOwnLog,
         .set = [](BaseImpl& c, int value) -> HRESULT {
             // Logs the value cut to its low byte, which is also what the front receives: 300 is
             // logged and passed as 44.
             if (LogInfoOn())
                 LogMessage("%s: AUTOEXPOSURE_PERCENT = %hhu", "putOption", static_cast<unsigned char>(value));
             return c.pipeline_ ? c.pipeline_->SetAePercent(static_cast<uint8_t>(value)) : E_UNEXPECTED;
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             if (!c.pipeline_)
                 return E_UNEXPECTED;
             return settingsRead(c, value, [](const PlSettings& s) { return s.aePercent; });
         }},
        {.code = OPTION_ANTI_SHUTTER_EFFECT,
         .name = "ANTI_SHUTTER_EFFECT",
         .can = antiShutter,
         .set = [](BaseImpl& c, int value) -> HRESULT {
             return c.pipeline_ ? c.pipeline_->SetAntiShutterEffect(static_cast<uint8_t>(value)) : E_UNEXPECTED;
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             if (!c.pipeline_)
                 return E_UNEXPECTED;
             return settingsRead(c, value, [](const PlSettings& s) { return s.antiShutterEffect; });
         }},
        {.code = OPTION_AUTOEXP_STABLE,
         .name = "AUTOEXP_STABLE",
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             // Read only. Without a context the exposure is reported as not stable, with the value
             // 0.
             const PlContext* context = c.colourContext();
             *value = context ? context->aeStable : 0;
             return S_OK;
         }},
        {.code = OPTION_DENOISE,
         .name = "DENOISE",
         .can = denoise,
         .set = [](BaseImpl& c, int value) -> HRESULT {
             // Tested before the cast to eight bits; otherwise 256 would turn into 0 and be
             // accepted.
             if (value < 0 || value > 100)
                 return E_INVALIDARG;
             return c.pipeline_ ? c.pipeline_->Denoise(static_cast<uint8_t>(value)) : E_UNEXPECTED;
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             return frontRead(c, value, [](const PlBase& f) { return f.denoise; });
         }},
        // ---- Device and sensor
        {.code = OPTION_FAN,
         .name = "FAN",
         .flags = FLAG_FAN,
         .set = [](BaseImpl& c, int value) -> HRESULT { return c.put_Fan(value & 0xFFFF); },
         .get = [](BaseImpl& c, int* value) -> HRESULT { return c.get_Fan(value); }},
        {.code = OPTION_TEC,
         .name = "TEC",
         .flags = FLAG_TEC_ONOFF,
         .set = [](BaseImpl& c, int value) -> HRESULT { return c.put_Tec(value); },
         .get = [](BaseImpl& c, int* value) -> HRESULT { return c.get_Tec(value); }},
        {.code = OPTION_TECTARGET,
         .name = "TECTARGET",
         .flags = FLAG_TEC_ONOFF,
         .set = [](BaseImpl& c, int value) -> HRESULT { return c.put_TecTarget(value); },
         .get = [](BaseImpl& c, int* value) -> HRESULT { return c.get_TecTarget(value); }},
        {.code = OPTION_TEC_VOLTAGE,
         .name = "TEC_VOLTAGE",
         .flags = FLAG_TEC_ONOFF,
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             // A failed transfer ends the read at once, before the stream is touched.
             if (c.transferFailed_)
                 return E_UNEXPECTED;
             // The result is not looked at; the tests that follow decide. Opening may still help,
             // because the voltage comes from the device and not from a stored value.
             c.openStreamChecked();
             if (!c.device_)
                 return E_UNEXPECTED;
             // Voltage and error share this one return value. E_NOTIMPL and -1 are picked out as
             // errors, -1 being turned into E_FAIL, and everything else is taken as the voltage.
             const HRESULT r = c.device_->getTecVoltage();
             if (r == E_NOTIMPL)
                 return r;
             if (r == -1)
                 return E_FAIL;
             *value = r;
             return S_OK;
         }},
        {.code = OPTION_TEC_VOLTAGE_RANGE,
         .name = "TEC_VOLTAGE_RANGE",
         .flags = FLAG_TEC_ONOFF,
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             return frontRead(c, value, [](PlBase& f) { return f.PlbTecVoltageRange(); });
         },
         .noSet = E_INVALIDARG},
        {.code = OPTION_HEAT,
         .name = "HEAT",
         .flags = FLAG_HEAT,
         .set = [](BaseImpl& c, int value) -> HRESULT {
             // The upper limit comes from the model record. HEAT_MAX reports the same number, so a
             // caller can ask for it first.
             if (value < 0 || value > static_cast<int>(c.model_->heatmax))
                 return E_INVALIDARG;
             if (!c.pipeline_)
                 return E_UNEXPECTED;
             // A repeated value is skipped only while running. On a stopped camera the same
             // setting is sent again, so the stored number is not taken as proof that the device
             // has it.
             if (c.started_ && c.pipeline_->heat == value)
                 return S_FALSE;
             // The result of opening is ignored and the device's status decides: a negative one is
             // returned before anything is set.
             c.openStreamChecked();
             if (c.device_ && c.device_->status < 0)
                 return c.device_->status;
             return c.frontDeviceSetting(OPTION_HEAT, static_cast<uint16_t>(value));
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             return frontRead(c, value, [](const PlBase& f) { return f.heat; });
         }},
        {.code = OPTION_HEAT_MAX,
         .name = "HEAT_MAX",
         .flags = FLAG_HEAT,
         .get = [](BaseImpl& c, int* value) -> HRESULT { return *value = static_cast<int>(c.model_->heatmax), S_OK; },
         .noSet = E_INVALIDARG},
        {.code = OPTION_LIGHTSOURCE,
         .name = "LIGHTSOURCE",
         .flags = FLAG_LIGHTSOURCE,
         .set = [](BaseImpl& c, int value) -> HRESULT {
             // The same steps as for HEAT, with the limit that LIGHTSOURCE_MAX reports.
             if (value < 0 || value > c.model_->lightsourcemax)
                 return E_INVALIDARG;
             if (!c.pipeline_)
                 return E_UNEXPECTED;
             // As with HEAT, an unchanged value is skipped only while the camera runs.
             if (c.started_ && c.pipeline_->lightSource == value)
                 return S_FALSE;
             c.openStreamChecked();
             if (c.device_ && c.device_->status < 0)
                 return c.device_->status;
             return c.frontDeviceSetting(OPTION_LIGHTSOURCE, static_cast<uint16_t>(value));
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             return frontRead(c, value, [](const PlBase& f) { return f.lightSource; });
         }},
        {.code = OPTION_LIGHTSOURCE_MAX,
         .name = "LIGHTSOURCE_MAX",
         .flags = FLAG_LIGHTSOURCE,
         .get = [](BaseImpl& c, int* value) -> HRESULT { return *value = c.model_->lightsourcemax, S_OK; }},
        {.code = OPTION_HIGH_FULLWELL,
         .name = "HIGH_FULLWELL",
         .flags = FLAG_HIGH_FULLWELL,
         .set = [](BaseImpl& c, int value) -> HRESULT {
             if (!c.pipeline_)
                 return E_UNEXPECTED;
             // Comes before the model test below, so asking for the current state answers S_FALSE
             // on any model that passes the row's gate.
             if (c.pipeline_->highFullwell == Flag(value))
                 return S_FALSE;
             if (!c.modelHasFlag(FLAG_LOW_NOISE))
                 return E_NOTIMPL;
             c.pipeline_->highFullwell = static_cast<uint8_t>(Flag(value));
             // The device takes the feature as the high half of the 64-bit feature mask.
             if (c.started_ && c.device_)
                 return c.device_->setHighFullwell(static_cast<uint32_t>(FLAG_LOW_NOISE >> 32),
                                                   c.pipeline_->highFullwell);
             return S_OK;
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             return frontRead(c, value, [](const PlBase& f) { return f.highFullwell ? 1 : 0; });
         }},
        {.code = OPTION_BLACKLEVEL,
         .name = "BLACKLEVEL",
         .flags = FLAG_BLACKLEVEL,
         .set = [](BaseImpl& c, int value) -> HRESULT {
             if (!c.pipeline_)
                 return E_UNEXPECTED;
             // Callers use the option's own units and the front stores them multiplied by the
             // scale. With a scale of 4, the option value 10 is stored as 40.
             const uint32_t scale = c.blackLevelScale();
             // The remainder matters because BLACKLEVEL_RAW can store a level between two steps.
             // With scale 4 and 42 stored, 42 / 4 is 10 but the remainder is 2, so setting 10 is a
             // real change and writes 40.
             if (c.pipeline_->blackLevel / scale == static_cast<uint32_t>(value) && c.pipeline_->blackLevel % scale == 0)
                 return S_FALSE;
             return c.frontDeviceSetting(OPTION_BLACKLEVEL, static_cast<uint16_t>(static_cast<uint32_t>(value) * scale));
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             // The division below drops the remainder: a stored 42 with scale 4 reads as 10.
             // BLACKLEVEL_RAW returns the 42 itself.
             if (!c.pipeline_)
                 return E_UNEXPECTED;
             *value = static_cast<int>(c.pipeline_->blackLevel / c.blackLevelScale());
             return S_OK;
         }},
        {.code = OPTION_BLACKLEVEL_RAW,
         .name = "BLACKLEVEL_RAW",
         .flags = FLAG_BLACKLEVEL,
         .rules = Row::kGetGateOnly | Row::kOwnLog,
         .set = [](BaseImpl& c, int value) -> HRESULT {
             if (LogInfoOn())
                 LogMessage("%s: BLACKLEVEL= %d", "putOption", value);
             // The model flag is tested here because the row's gate applies to reading only. On a
             // model without it the unchanged shortcut is passed over and frontDeviceSetting gives
             // the answer.
             if (c.modelHasFlag(FLAG_BLACKLEVEL) && c.pipeline_ && c.pipeline_->blackLevel == value)
                 return S_FALSE;
             // Uses the same setting code as BLACKLEVEL but leaves out the scale, so both options
             // change one stored level.
             return c.frontDeviceSetting(OPTION_BLACKLEVEL, static_cast<uint16_t>(value));
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             return frontRead(c, value, [](const PlBase& f) { return f.blackLevel; });
         }},
        {.code = OPTION_FOCUSPOS,
         .name = "FOCUSPOS",
         .flags = FLAG_FOCUS,
         .set = [](BaseImpl& c, int value) -> HRESULT {
             // Forwarded without a range test, and nothing is kept here: the getter asks the
             // device each time. AFMODE, AFZONE and DIGITAL_GAIN work the same way.
             return c.device_ ? c.device_->setFocusPos(static_cast<uint32_t>(value)) : E_UNEXPECTED;
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT { return deviceRead(c, value, &ICam::getFocusPos); }},
        {.code = OPTION_AFMODE,
         .name = "AFMODE",
         .flags = FLAG_AUTOFOCUS,
         .set = [](BaseImpl& c, int value) -> HRESULT {
             return c.device_ ? c.device_->setAfMode(static_cast<uint32_t>(value)) : E_UNEXPECTED;
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT { return deviceRead(c, value, &ICam::getAfMode); }},
        {.code = OPTION_AFZONE,
         .name = "AFZONE",
         .flags = FLAG_AUTOFOCUS,
         .set = [](BaseImpl& c, int value) -> HRESULT {
             return c.device_ ? c.device_->setAfZone(static_cast<uint32_t>(value)) : E_UNEXPECTED;
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT { return deviceRead(c, value, &ICam::getAfZone); }},
        {.code = OPTION_AFSTATUS,
         .name = "AFSTATUS",
         .flags = FLAG_AUTOFOCUS,
         .get = [](BaseImpl& c, int* value) -> HRESULT { return deviceRead(c, value, &ICam::getAfStatus); }},
        {.code = OPTION_DIGITAL_GAIN,
         .name = "DIGITAL_GAIN",
         .set = [](BaseImpl& c, int value) -> HRESULT {
             return c.device_ ? c.device_->setDigitalGain(static_cast<uint32_t>(value)) : E_UNEXPECTED;
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT { return deviceRead(c, value, &ICam::getDigitalGain); }},
        {.code = OPTION_PRECISE_FRAMERATE,
         .name = "PRECISE_FRAMERATE",
         .flags = FLAG_BANDWIDTH,
         .set = [](BaseImpl& c, int value) -> HRESULT {
             if (!c.pipeline_ || !c.device_)
                 return E_UNEXPECTED;
             // The limits are asked from the device on every call and not remembered. Both ends
             // are allowed.
             if (value < static_cast<int>(c.device_->getPreciseFrameRateMin()) ||
                 value > static_cast<int>(c.device_->getPreciseFrameRateMax()))
                 return E_INVALIDARG;
             // An unchanged rate returns before speedByCaller is set, so repeating the current
             // value does not mark the speed as the caller's choice.
             if (c.pipeline_->precise == static_cast<uint32_t>(value))
                 return S_FALSE;
             // Marks the speed as chosen by the caller. It is set before the call below and stays
             // set even if that call fails. BANDWIDTH sets the same mark.
             c.pipeline_->speedByCaller = 1;
             return c.pipeline_->SetPreciseLoose(static_cast<uint32_t>(value));
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             return frontRead(c, value, [](const PlBase& f) { return f.precise; });
         }},
        {.code = OPTION_MAX_PRECISE_FRAMERATE,
         .name = "MAX_PRECISE_FRAMERATE",
         .flags = FLAG_BANDWIDTH,
         .rules = Row::kNoPointer,
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             // This row tests the pointer itself, and only after the running state, so a stopped
             // camera answers E_UNEXPECTED even for a null pointer.
             if (!c.started_)
                 return E_UNEXPECTED;
             if (!value)
                 return E_POINTER;
             return frontRead(c, value, [](PlBase& f) { return f.GetPreciseMax(); });
         }},
        {.code = OPTION_MIN_PRECISE_FRAMERATE,
         .name = "MIN_PRECISE_FRAMERATE",
         .flags = FLAG_BANDWIDTH,
         .rules = Row::kNoPointer,
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             if (!c.started_)
                 return E_UNEXPECTED;
             if (!value)
                 return E_POINTER;
             // No device, or a device that reports 0, gives a minimum of 1, so the value read is
             // never 0. The setter compares with the device's own figure and not with this
             // adjusted one.
             const uint32_t m = c.device_ ? c.device_->getPreciseFrameRateMin() : 0;
             *value = static_cast<int>(m == 0 ? 1 : m);
             return S_OK;
         }},
        {.code = OPTION_BANDWIDTH,
         .name = "BANDWIDTH",
         .flags = FLAG_BANDWIDTH,
         .set = [](BaseImpl& c, int value) -> HRESULT {
             // A share from 1 to 100; zero is refused.
             if (value < 1 || value > 100)
                 return E_INVALIDARG;
             if (!c.pipeline_)
                 return E_UNEXPECTED;
             // As with the precise rate, repeating the current value leaves speedByCaller as it
             // is.
             if (c.pipeline_->bandwidth == value)
                 return S_FALSE;
             c.pipeline_->speedByCaller = 1;
             return c.pipeline_->SetBandwidthLoose(static_cast<uint32_t>(value));
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             return frontRead(c, value, [](const PlBase& f) { return f.bandwidth; });
         }},
        {.code = OPTION_DEVICE_PARAM34,
         .name = "DEVICE_PARAM34",
         .can = device,
         .get = [](BaseImpl& c, int* value) -> HRESULT { return deviceRead(c, value, &ICam::getParam34); }},
        {.code = OPTION_DEVICE_PARAM4132,
         .name = "DEVICE_PARAM4132",
         .can = device,
         .get = [](BaseImpl& c, int* value) -> HRESULT { return deviceRead(c, value, &ICam::getParam4132); }},
        {.code = OPTION_DEVICE_PARAM4133,
         .name = "DEVICE_PARAM4133",
         .can = device,
         .get = [](BaseImpl& c, int* value) -> HRESULT { return deviceRead(c, value, &ICam::getParam4133); }},

        // ---- Trigger, sequencer, IO timing and heartbeat
        // Restarts on its own: the counters and the trigger mode change between the steps.
        {.code = OPTION_TRIGGER,
         .name = "TRIGGER",
         .set = [](BaseImpl& c, int value) -> HRESULT {
             // Four modes, 0 to 3. All tests up to the unchanged one run before the stream is
             // touched, so a refused or repeated mode does not interrupt it.
             if (value < 0 || value > 3)
                 return E_INVALIDARG;
             if (!c.device_)
                 return E_UNEXPECTED;
             ICam& d = *c.device_;
             const bool software = c.modelHasFlag(FLAG_TRIGGER_SOFTWARE);
             const bool external = c.modelHasFlag(FLAG_TRIGGER_EXTERNAL);
             // Value 3 is mode 2 driven by the sequencer, so it needs a model with ioctrol and a
             // device with a sequencer, and not the trigger flags.
             if (value == 3) {
                 if (!c.model_ || c.model_->ioctrol == 0 || !d.hasSequencer())
                     return E_NOTIMPL;
             } else if (!software && !external) {
                 // A model with neither trigger flag still accepts 0 and 1; only 2 is refused. As
                 // soon as a model has one of the flags, the next branch requires the one that
                 // fits the value.
                 if (value == 2)
                     return E_NOTIMPL;
             } else if ((value == 1 && !software) || (value == 2 && !external)) {
                 return E_NOTIMPL;
             }
             // The option's value is split into two device fields: 3 is stored as mode 2 with the
             // sequencer flag 1, and 0, 1 and 2 are stored as they are with the flag 0. The getter
             // puts them together again.
             const uint8_t mode = static_cast<uint8_t>(value == 3 ? 2 : value);
             const uint8_t seq = value == 3 ? 1 : 0;
             // The sequencer flag only tells 2 from 3, so it is compared in mode 2 alone. Going
             // from 2 to 3 keeps the mode but changes the flag, and so counts as a change.
             if (d.triggerMode == mode && (mode != 2 || d.seqTrigger == seq))
                 return S_FALSE;
             // Asked only when something will change and before the stream is stopped, so a
             // refusal leaves the camera running in its old mode.
             const HRESULT wrong = c.CheckWrongThread();
             if (wrong != 0)
                 return wrong;
             // Remembered now because started_ may change when the stream stops, and the restart
             // below depends on the earlier state.
             const bool running = c.started_ != 0;
             if (running)
                 c.stop_step();
             // Runs after the stop and before the new mode is stored, so the reset does not
             // compete with a running stream.
             c.reset();
             d.triggerMode = mode;
             d.seqTrigger = seq;
             // Each mode keeps its own exposure time under the god parameter.
             if (c.cfg_ && c.cfg_->god.load() && c.modelHasFlag(FLAG_TRIGGER_ANY) && c.pipeline_)
                 c.pipeline_->ApplyModeTime();
             // Done for a stopped camera too, and after the mode is stored. Its result is not
             // used.
             c.applyRealtime();
             if (running) {
                 // The device gets the new mode, and then the global reset mode, before the stream
                 // starts again. A stopped camera skips this and only keeps the stored mode.
                 d.applyTriggerMode();
                 if (c.pipeline_)
                     c.pipeline_->GlobalResetMode();
                 const HRESULT hr = c.start_step(false);
                 // The new mode stays stored when the restart fails; restartFailed supplies the
                 // answer to the caller.
                 if (FAILED(hr))
                     return c.restartFailed(hr, "putOption");
             }
             return S_OK;
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             if (!c.device_)
                 return E_UNEXPECTED;
             const ICam& d = *c.device_;
             *value = (d.triggerMode == 2 && d.seqTrigger) ? 3 : d.triggerMode;
             return S_OK;
         }},
        {.code = OPTION_SEQUENCER_ONOFF,
         .name = "SEQUENCER_ONOFF",
         .can = sequencer,
         .set = [](BaseImpl& c, int value) -> HRESULT {
             return c.device_->setSequencerOnOff(static_cast<uint8_t>(Flag(value)));
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             // Read into a local first, so the caller's value is written only when the device
             // answered, and then as 0 or 1.
             uint8_t on = 0;
             const HRESULT hr = c.device_->getSequencerOnOff(&on);
             if (SUCCEEDED(hr))
                 *value = on ? 1 : 0;
             return hr;
         }},
        {.code = OPTION_SEQUENCER_NUMBER,
         .name = "SEQUENCER_NUMBER",
         .can = sequencer,
         .set = [](BaseImpl& c, int value) -> HRESULT {
             // From 1 to 255; zero steps cannot be asked for.
             if (value < 1 || value > 255)
                 return E_INVALIDARG;
             return c.device_->setSequencerNumber(static_cast<uint32_t>(value));
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             // The number is one more than the entries in seqExpoTime, so 3 entries read as 4 and
             // an empty list as 1.
             return *value = static_cast<int>(c.device_->seqExpoTime.size()) + 1, S_OK;
         }},
        {.code = OPTION_GLOBAL_RESET_MODE,
         .name = "GLOBAL_RESET_MODE",
         .flags = FLAG_TRIGGER_ANY,
         .rules = Row::kNoPointer,
         .set = [](BaseImpl& c, int value) -> HRESULT {
             // Like RELOAD, this is refused while the trigger mode is 0.
             if (!c.device_ || c.device_->triggerMode == 0)
                 return E_UNEXPECTED;
             const HRESULT hr = c.device_->setGlobalResetMode(static_cast<uint32_t>(value));
             // Stored in the configuration only after the device accepted it, so a refused mode is
             // not kept for later. A camera without a configuration just sets the device.
             if (SUCCEEDED(hr) && c.cfg_)
                 c.cfg_->putLong("GlobalResetMode", value);
             return hr;
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             if (!c.device_)
                 return E_UNEXPECTED;
             int scratch = 0;  // this one reads without a pointer
             uint32_t mode = 0;
             // The mode starts at 0 and is handed over whatever the result is, so after a failed
             // read the value may be 0. The returned code has to be checked.
             const HRESULT hr = c.device_->getGlobalResetMode(&mode);
             *(value ? value : &scratch) = static_cast<int>(mode);
             return hr;
         }},
        {.code = OPTION_EXPOSURE_PRE_DELAY,
         .name = "EXPOSURE_PRE_DELAY",
         .can = delays,
         .rules = Row::kOwnLog,
         .set = [](BaseImpl& c, int value) { return setDelay(c, 0, value); },
         .get = [](BaseImpl& c, int* value) -> HRESULT { return *value = static_cast<int>(c.device_->delays[0]), S_OK; }},
        {.code = OPTION_EXPOSURE_POST_DELAY,
         .name = "EXPOSURE_POST_DELAY",
         .can = delays,
         .rules = Row::kOwnLog,
         .set = [](BaseImpl& c, int value) { return setDelay(c, 1, value); },
         .get = [](BaseImpl& c, int* value) -> HRESULT { return *value = static_cast<int>(c.device_->delays[1]), S_OK; }},
        {.code = OPTION_LINE_PRE_DELAY,
         .name = "LINE_PRE_DELAY",
         .can = delays,
         .rules = Row::kOwnLog,
         .set = [](BaseImpl& c, int value) { return setDelay(c, 2, value); },
         .get = [](BaseImpl& c, int* value) -> HRESULT { return *value = static_cast<int>(c.device_->delays[2]), S_OK; }},
        {.code = OPTION_LINE_POST_DELAY,
         .name = "LINE_POST_DELAY",
         .can = delays,
         .rules = Row::kOwnLog,
         .set = [](BaseImpl& c, int value) { return setDelay(c, 3, value); },
         .get = [](BaseImpl& c, int* value) -> HRESULT { return *value = static_cast<int>(c.device_->delays[3]), S_OK; }},
        {.code = OPTION_HEARTBEAT,
         .name = "HEARTBEAT",
         .flags = FLAG_HEARTBEAT,
         .set = [](BaseImpl& c, int value) -> HRESULT {
             // Zero is accepted alongside 100 to 10000; 1 to 99 and negative values are refused.
             if (value != 0 && (value < 100 || value > 10000))
                 return E_INVALIDARG;
             return c.device_ ? c.device_->setHeartbeat(static_cast<uint32_t>(value)) : E_UNEXPECTED;
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT { return deviceRead(c, value, &ICam::getHeartbeat); }},
        // ---- Colour switches, conversion gain, low noise, sharpening, HDR, cooler voltage
        {.code = OPTION_COLORMATIX,
         .name = "COLORMATIX",
         .can = colour,
         .set = [](BaseImpl& c, int value) -> HRESULT {
             // The front is called only when the flag really changes. S_OK from this test also
             // proves pipeline_ is set, so the next line can use it.
             const HRESULT same = sameFrontFlag(c, &PlBase::useColorMatrix, value);
             return same != S_OK ? same : c.pipeline_->PlbUseColorMatrix(static_cast<uint8_t>(Flag(value)));
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             return frontRead(c, value, [](const PlBase& f) { return f.useColorMatrix ? 1 : 0; });
         }},
        {.code = OPTION_WBGAIN,
         .name = "WBGAIN",
         .can = colour,
         .set = [](BaseImpl& c, int value) -> HRESULT {
             // The same pattern as for COLORMATIX: only a real change reaches the front, and
             // S_FALSE or E_UNEXPECTED is returned as it is.
             const HRESULT same = sameFrontFlag(c, &PlBase::useInitWbGain, value);
             return same != S_OK ? same : c.pipeline_->PlbUseInitWbGain(static_cast<uint8_t>(Flag(value)));
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             return frontRead(c, value, [](const PlBase& f) { return f.useInitWbGain ? 1 : 0; });
         }},
        {.code = OPTION_CG,
         .name = "CG",
         .flags = FLAG_CG,
         .set = [](BaseImpl& c, int value) -> HRESULT {
             // Two settings, 0 and 1, on most models; the value 2 exists only where the model has
             // the HDR flag.
             if (value < 0 || value > (c.modelHasFlag(FLAG_HDR) ? 2 : 1))
                 return E_INVALIDARG;
             if (!c.pipeline_)
                 return E_UNEXPECTED;
             // The current setting is asked through GetCG and not read from a field, and the
             // getter uses the same call, so both agree on what is set.
             if (c.pipeline_->GetCG() == value)
                 return S_FALSE;
             return c.pipeline_->PL_SetCG(static_cast<uint8_t>(value));
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             return frontRead(c, value, [](const PlBase& f) { return f.GetCG(); });
         }},
        {.code = OPTION_LOW_NOISE,
         .name = "LOW_NOISE",
         .flags = FLAG_LOW_NOISE,
         .set = [](BaseImpl& c, int value) -> HRESULT {
             if (!c.pipeline_)
                 return E_UNEXPECTED;
             // Both sides are compared as 0 or 1, so the unchanged answer relies on GetLowNoise
             // returning that form.
             if (c.pipeline_->GetLowNoise() == Flag(value))
                 return S_FALSE;
             return c.pipeline_->PL_SetLowNoise(static_cast<uint8_t>(Flag(value)));
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             return frontRead(c, value, [](const PlBase& f) { return f.GetLowNoise() ? 1 : 0; });
         }},
        {.code = OPTION_SHARPENING,
         .name = "SHARPENING",
         .set = [](BaseImpl& c, int value) -> HRESULT {
             // The whole 32-bit value is handed on without a test here, so any range rule lies
             // with PL_SetUSM, whose result is returned.
             return c.pipeline_ ? c.pipeline_->PL_SetUSM(static_cast<uint32_t>(value)) : E_UNEXPECTED;
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             return frontRead(c, value, [](const PlBase& f) { return f.GetUSM(); });
         }},
        {.code = OPTION_HDR_KB,
         .name = "HDR_KB",
         .flags = FLAG_HDR,
         .can = hdr,
         .rules = Row::kOwnLog,
         .set = [](BaseImpl& c, int value) -> HRESULT {
             if (LogInfoOn())
                 LogMessage("%s: HDR_KB = %hu, %hu", "putOption", static_cast<unsigned short>(value >> 16),
                            static_cast<unsigned short>(value));
             // Both numbers travel in one word and the front checks them; the row adds no range
             // test of its own.
             return c.pipeline_ ? c.pipeline_->SetHdrKbChecked(static_cast<uint32_t>(value)) : E_UNEXPECTED;
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             // Packs K into the high half and B into the low half: K 2 and B 5 read as 131077.
             return frontRead(c, value, [](const PlBase& f) { return f.hdrK * 65536 + f.hdrB; });
         }},
        {.code = OPTION_HDR_THRESHOLD,
         .name = "HDR_THRESHOLD",
         .flags = FLAG_HDR,
         .can = hdr,
         .rules = Row::kOwnLog,
         .set = [](BaseImpl& c, int value) -> HRESULT {
             if (LogInfoOn())
                 LogMessage("%s: HDR_THRESHOLD = %u", "putOption", static_cast<unsigned>(value));
             // The value -1 selects the model's own threshold, or 0 without a model. Any other
             // value is cut to its low 16 bits, so 0x10064 means 100. The test for -1 must look at
             // the whole value, since after the cut it would be 65535.
             const uint32_t threshold = value == -1 ? (c.model_ ? c.model_->hdrthreshold : 0u) : value & 0xFFFFu;
             // Applies to the model's threshold as well as to the caller's; 4094 is the highest
             // accepted.
             if (threshold > 4094)
                 return E_INVALIDARG;
             return c.pipeline_ ? c.pipeline_->PlbSetHdrThreshold(static_cast<uint16_t>(threshold)) : E_UNEXPECTED;
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             return frontRead(c, value, [](const PlBase& f) { return f.hdrThreshold; });
         }},
        {.code = OPTION_TEC_VOLTAGE_MAX,
         .name = "TEC_VOLTAGE_MAX",
         .flags = FLAG_TEC_ONOFF,
         .rules = Row::kOwnLog,  // the front logs after its unchanged test
         .set = [](BaseImpl& c, int value) -> HRESULT {
             return c.pipeline_ ? c.pipeline_->SetTecVoltageMax(static_cast<uint32_t>(value)) : E_UNEXPECTED;
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             return frontRead(c, value, [](const PlBase& f) { return f.tecVoltageMax; });
         }},
        {.code = OPTION_NOPACKET_TIMEOUT,
         .name = "NOPACKET_TIMEOUT",
         .set = [](BaseImpl& c, int value) -> HRESULT {
             // The shortest time accepted is 500, and unlike NOFRAME_TIMEOUT there is no exception
             // for 0 or 1.
             if (value < 500)
                 return E_INVALIDARG;
             if (!c.device_)
                 return E_UNEXPECTED;
             if (c.device_->noPacketTimeout == static_cast<uint32_t>(value))
                 return S_FALSE;
             // This is the same field that NOFRAME_TIMEOUT fills. Setting it here does not change
             // noFrameTimeout_, so the two options can read differently afterwards.
             c.device_->noPacketTimeout = static_cast<uint32_t>(value);
             return S_OK;
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             if (!c.device_)
                 return E_UNEXPECTED;
             return *value = static_cast<int>(c.device_->noPacketTimeout), S_OK;
         }},
        {.code = OPTION_FFC,
         .name = "FFC",
         .rules = Row::kOwnLog,
         .set = [](BaseImpl& c, int value) -> HRESULT {
             // The value is passed as a whole 32-bit status word, so -1 becomes 0xFFFFFFFF, the
             // word discardCorrections sends to drop the correction. Only the front is tested
             // here, not the context it returns.
             return c.pipeline_ ? PL_SetFfcStatus(c.pipeline_->pipeline(), static_cast<uint32_t>(value)) : E_UNEXPECTED;
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             // Without a front or a context the status reads 0 and the call still succeeds.
             PlContext* p = c.pipeline_ ? c.pipeline_->pipeline() : nullptr;
             return *value = p ? static_cast<int>(PL_FfcStatusWord(p)) : 0, S_OK;
         }},
        {.code = OPTION_DFC,
         .name = "DFC",
         .rules = Row::kOwnLog,
         .set = [](BaseImpl& c, int value) -> HRESULT {
             // Works as the FFC row does, on the dark-field status; here too -1 is the word that
             // discardCorrections sends.
             return c.pipeline_ ? PL_SetDfcStatus(c.pipeline_->pipeline(), static_cast<uint32_t>(value)) : E_UNEXPECTED;
         },
         .get = [](BaseImpl& c, int* value) -> HRESULT {
             PlContext* p = c.pipeline_ ? c.pipeline_->pipeline() : nullptr;
             return *value = p ? static_cast<int>(PL_DfcStatusWord(p)) : 0, S_OK;
         }},
        // The filter wheel's two codes: its own handle answers them (put_Option, get_Option).
        {.code = OPTION_SLOT, .name = "SLOT"},
        {.code = OPTION_POSITION, .name = "POSITION"},
    };

    // The rows by code: the plain codes 1 to 89 by index, the two others by search.
    static const auto kByCode = [] {
        // Built once, on the first call, with a slot for each code from 0 to OPTION_ISP. Slots
        // without a row stay null, so such codes are reported as unknown. The size follows
        // OPTION_ISP, so a row with a higher code is left out here and found by the search below.
        std::array<const Row*, OPTION_ISP + 1> index{};
        for (const Row& row : kRows)
            if (row.code <= OPTION_ISP)
                index[row.code] = &row;
        return index;
    }();
    // Answers every code up to OPTION_ISP in one step, null included, so the loop below is reached
    // for higher codes only.
    if (code <= OPTION_ISP)
        return kByCode[code];
    for (const Row& row : kRows)
        if (row.code == code)
            return &row;
    return nullptr;
}
