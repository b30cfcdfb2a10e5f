// Camera object: the option setter and getter (put_Option / get_Option).
//
// Each option is a small named setting of the camera object, its threads, the pipeline front
// and its context, the device or the settings store. The plain codes are rows of the option
// table (option_table.h, baseimpl_option_table.cpp); the two drivers here run the steps every
// row shares: log, model-flag and capability gate, the row's range and unchanged tests, the
// stopped-only rule, the restart sequence, then the row's store or forward. The indexed codes
// (sequencer entries, hardware events) are handled here. The front is reached through its
// operations and fields, and the camera hooks frontSetPixelFormat / frontSetByteOrder /
// frontDeviceSetting that the model classes connect.
#include <mutex>

#include "sdk/camera/baseimpl.h"
#include "sdk/camera/option_table.h"
#include "sdk/core/log.h"
#include "sdk/device/icam.h"
#include "sdk/device/model.h"
#include "sdk/pipeline/plbase.h"

namespace {

constexpr unsigned kIndexedMask = 0xFF000000u;
constexpr unsigned kIndexMask = 0x00FFFFFFu;

// The hardware event types of EVENT_HARDWARE beyond type 0.
bool IsHardwareEvent(uint32_t type) { return type >= 0x4000 && type <= 0x4004; }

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
// The started flag stays set throughout; a restart that fails stops the camera and is reported.
HRESULT BaseImpl::restartAround(const std::function<void()>& change)
{
    const HRESULT wrong = CheckWrongThread();
    if (wrong != 0)
        return wrong;
    ControlGuard control(this);
    const bool running = started_ != 0;
    if (running)
        stop_step();
    change();
    if (running) {
        const HRESULT hr = start_step(false);
        if (FAILED(hr))
            return restartFailed(hr, "putOption");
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

// Whether the row's gate grants the option: any of its model flags, and its capability.
bool BaseImpl::optionGranted(const OptionRow& row) const
{
    return (row.flags == 0 || modelHasFlag(row.flags)) && (!row.can || row.can(*this));
}

HRESULT BaseImpl::putCameraOption(unsigned code, int value)
{
    ControlGuard control(this);
    const unsigned indexed = code & kIndexedMask;
    if (indexed == OPTION_EVENT_HARDWARE) {
        const uint32_t type = code & kIndexMask;
        if (LogInfoOn())
            LogMessage("%s: EVENT_HARDWARE, type = 0x%x, value = %d", "putOption", type, value);
        if (!modelHasFlag(FLAG_HEARTBEAT))
            return E_NOTIMPL;
        if (type == 0) {
            if (started_)
                return E_UNEXPECTED;
            hardwareEventOption_ = value != 0 ? 1 : 0;
            return S_OK;
        }
        if (!IsHardwareEvent(type))
            return E_INVALIDARG;
        return device_ ? device_->setEventHardware(type, value != 0 ? 1 : 0) : E_UNEXPECTED;
    }
    if (indexed == OPTION_SEQUENCER_EXPOTIME || indexed == OPTION_SEQUENCER_EXPOGAIN)
        return putSequencerEntry(code, value);

    const OptionRow* row = findOption(code);
    if (!row)
        return E_INVALIDARG;
    if (!row->set)
        return row->noSet;
    if (!(row->rules & OptionRow::kOwnLog) && LogInfoOn())
        LogMessage("%s: %s = %d", "putOption", row->name, value);
    if (!(row->rules & OptionRow::kGetGateOnly) && !optionGranted(*row))
        return E_NOTIMPL;
    if (row->check) {
        const HRESULT checked = row->check(*this, value);
        if (checked != S_OK)
            return checked;
    }
    if ((row->rules & OptionRow::kStoppedOnly) && started_) {
        if (code == OPTION_RAW && LogInfoOn())
            LogMessage("%s: RAW, failed by started", "putOption");
        return E_UNEXPECTED;
    }
    if (row->rules & OptionRow::kRestart) {
        HRESULT inner = S_OK;
        const HRESULT hr = restartAround([&] { inner = row->set(*this, value); });
        return FAILED(hr) ? hr : (FAILED(inner) ? inner : S_OK);
    }
    return row->set(*this, value);
}

// SEQUENCER_EXPOTIME and SEQUENCER_EXPOGAIN: entry 0 is the camera's own exposure time or
// gain; entries 1 to the table length go to the device and, once it accepts them, to its table.
HRESULT BaseImpl::putSequencerEntry(unsigned code, int value)
{
    const bool time = (code & 0xFF000000u) == OPTION_SEQUENCER_EXPOTIME;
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

// ---------------------------------------------------------------------------------------------
// Getter

HRESULT BaseImpl::get_Option(unsigned code, int* value)
{
    if (model_ && (model_->flag & FLAG_FILTERWHEEL)) {
        if (code != OPTION_SLOT && code != OPTION_POSITION)
            return E_NOTIMPL;
        if (!filterWheel_)
            return E_UNEXPECTED;
        const HRESULT r = code == OPTION_SLOT ? filterWheel_->get_Slot() : filterWheel_->get_Position();
        const HRESULT floor = code == OPTION_SLOT ? 0 : -1;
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
    const unsigned indexed = code & kIndexedMask;
    if (indexed == OPTION_SEQUENCER_EXPOTIME || indexed == OPTION_SEQUENCER_EXPOGAIN)
        return getSequencerEntry(code, value);
    if (indexed == OPTION_EVENT_HARDWARE) {
        if (!modelHasFlag(FLAG_HEARTBEAT))
            return E_NOTIMPL;
        const uint32_t type = code & kIndexMask;
        if (type != 0 && !IsHardwareEvent(type))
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

    const OptionRow* row = findOption(code);
    if (!row)
        return E_INVALIDARG;
    if (!row->get)
        return row->noGet;
    // The read gates first: an unsupported option answers E_NOTIMPL even without a pointer.
    if (!(row->rules & OptionRow::kSetGateOnly) && !optionGranted(*row))
        return E_NOTIMPL;
    if (!value && !(row->rules & OptionRow::kNoPointer))
        return E_POINTER;
    return row->get(*this, value);
}

// The getter of SEQUENCER_EXPOTIME and SEQUENCER_EXPOGAIN: entry 0 is the camera's own
// exposure time or gain, the others the device's tables.
HRESULT BaseImpl::getSequencerEntry(unsigned code, int* value)
{
    const bool time = (code & kIndexedMask) == OPTION_SEQUENCER_EXPOTIME;
    if (!device_ || !device_->hasSequencer())
        return E_NOTIMPL;
    const uint32_t index = code & kIndexMask;
    const size_t length = time ? device_->seqExpoTime.size() : device_->seqExpoGain.size();
    if (index > 255 || (index > 0 && index > length))
        return E_INVALIDARG;
    if (!value)
        return E_POINTER;
    if (index == 0) {
        if (time) {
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
    *value = time ? static_cast<int>(device_->seqExpoTime[index - 1]) : static_cast<int>(device_->seqExpoGain[index - 1]);
    return S_OK;
}
