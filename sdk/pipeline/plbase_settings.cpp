// PlBase: exposure, gain and speed towards the device, the device settings written at start,
// the on-camera processing set-up.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "sdk/core/implcfg.h"
#include "sdk/core/log.h"
#include "sdk/device/icam.h"
#include "sdk/device/model.h"
#include "sdk/pipeline/plbase.h"
#include "sdk/pipeline/pl_autoexpo.h"

namespace {
// Carries exposure, gain, speed, cooling, lighting and image-processing settings from the pipeline
// context and the front object to the device. Exposure setters store the request in the context
// under settingsLock, release that lock, and then go through ExpoProcTime or ExpoProcGain, which
// take expoLock_, compare with the value in force, write the device and run the hook. S_FALSE,
// which FAILED does not catch, commonly reports an unchanged value or one stored without a device
// write. Processing windows are kept in sensor-frame pixels and turned into the device's
// bottom-based rows when written.
bool Has(const ModelRecord* m, uint64_t mask) { return m && (m->flag & mask) != 0; }
}  // namespace

// ---------------------------------------------------------------------------------------------
// Exposure and gain

uint32_t PlBase::QuantizeExpoTime(const PlContext* c, uint32_t us) { return PL_QuantizeExpoTime(c, us); }

// Leaves curExpoTime to the caller. A model without a sensor flag or a device that is not started
// gives S_OK, so ExpoProcTime still records the time as in force and ReapplyExposure can push it
// out later with force.
HRESULT PlBase::PlbSetExpoTime(uint32_t us)
{
    if (!Has(model, FLAG_SENSOR_ANY))
        return S_OK;
    if (LogInfoOn())
        LogMessage("%s: %u", "PlbSetExpoTime", us);
    // S_FALSE is not a failure for ExpoProcTime, which records the time although nothing was
    // written. SetPrecise makes the frame rate nonzero and then forces the exposure out again, so
    // the time reaches the device at that point.
    if (Has(model, FLAG_BANDWIDTH) && precise == 0) {
        if (LogInfoOn())
            LogMessage("%s: sfalse, precise is zero", "PlbSetExpoTime");
        return S_FALSE;
    }
    if (!started || !device)
        return S_OK;
    HRESULT hr = device->setExpoTime(us);
    if (FAILED(hr))
        return hr;
    // Slot 0 of the sequencer gets the same time. If this second write fails, curExpoTime stays as
    // it was and a retry repeats both writes.
    if (device->hasSequencer()) {
        hr = device->setSequencerExpoTime(0, us);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

namespace {
// The pipeline's exposure time, quantised and clamped into the front's range.
uint32_t PipelineTime(const PlBase& f, PlContext* c)
{
    uint32_t t;
    {
        // std::mutex is not recursive, so a caller must have released settingsLock before it gets
        // here. ExpoProcTime and ExpoProcBoth arrive holding expoLock_, which fixes the lock
        // order: expoLock_ first, settingsLock second.
        std::lock_guard<std::mutex> lock(c->settingsLock);
        t = PlBase::QuantizeExpoTime(c, c->settings.expoTime);
    }
    // std::clamp is undefined when its upper bound is below its lower one; the inner max turns
    // such a range into the single value expoTimeMin.
    return std::clamp(t, f.expoTimeMin, std::max(f.expoTimeMin, f.expoTimeMax));
}

// Without a model the gain passes unchanged. With limits of 100 and 500, a request of 600 gives
// 500 and one of 50 gives 100.
uint16_t ClampGain(const ModelRecord* m, uint16_t g)
{
    return m ? std::clamp<uint16_t>(g, m->gainmin, std::max(m->gainmin, m->gainmax)) : g;
}
}  // namespace

// The time comes from the context and not from an argument, so a setter has to store it there
// first. Force writes a time equal to curExpoTime again, which is needed after a change of speed
// or frame rate.
HRESULT PlBase::ExpoProcTime(uint8_t force)
{
    // One apply at a time: the exposure in force and the device agree (the hook runs after).
    std::unique_lock<std::mutex> lock(expoLock_);
    PlContext* c = pipeline();
    if (!c)
        return E_UNEXPECTED;
    const uint32_t t = PipelineTime(*this, c);
    if (LogInfoOn())
        LogMessage("%s: %u, force = %s", "ExpoProcTime", t, force ? "true" : "false");
    if (!force && t == curExpoTime)
        return S_OK;
    if (LogInfoOn())
        LogMessage("%s: real = %u", "ExpoProcTime", t);
    // The time in force changes only once the device took it, so a retry writes it again.
    HRESULT hr = PlbSetExpoTime(t);
    if (FAILED(hr))
        return hr;
    curExpoTime = t;
    // The hook runs without expoLock_, so it may call back into the exposure methods; with the
    // lock still held such a call would deadlock.
    lock.unlock();
    if (exposureHook)
        exposureHook();
    return S_OK;
}

// The device write of a gain (step 5 of ExpoProcGain).
static HRESULT WriteGain(PlBase& f, uint16_t g)
{
    if (!Has(f.model, FLAG_SENSOR_ANY))
        return S_OK;
    if (LogInfoOn())
        LogMessage("%s: %hu", "PlbSetExpoGain", g);
    if (!f.started || !f.device)
        return S_OK;
    HRESULT hr = f.device->setExpoGain(g);
    if (FAILED(hr))
        return hr;
    if (f.device->hasSequencer()) {
        hr = f.device->setSequencerExpoGain(0, g);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// Unlike the time, the gain is passed in and not read from the context, so the caller is
// responsible for keeping settings.expoGain in step.
HRESULT PlBase::ExpoProcGain(uint16_t gain, uint8_t force)
{
    // One apply at a time: the exposure in force and the device agree (the hook runs after).
    std::unique_lock<std::mutex> lock(expoLock_);
    if (LogInfoOn())
        LogMessage("%s: %hu, force = %s", "ExpoProcGain", gain, force ? "true" : "false");
    // Clamping precedes the comparison: with gainmax 500 in force, a request of 600 becomes 500
    // and counts as unchanged.
    gain = ClampGain(model, gain);
    if (!force && gain == curGain)
        return S_OK;
    if (LogInfoOn())
        LogMessage("%s: %hu", "ExpoProcGain", gain);
    HRESULT hr = WriteGain(*this, gain);
    if (FAILED(hr))
        return hr;
    curGain = gain;
    lock.unlock();
    if (exposureHook)
        exposureHook();
    return S_OK;
}

// Applies the context's time and the given gain under one hold of expoLock_, with one hook call
// for the pair. There is no force here, and S_FALSE means that neither value differs from the one
// in force.
HRESULT PlBase::ExpoProcBoth(uint16_t gain)
{
    // One apply at a time: the exposure in force and the device agree (the hook runs after).
    std::unique_lock<std::mutex> lock(expoLock_);
    if (LogInfoOn())
        LogMessage("%s: %hu, force = %s", "ExpoProcBoth", gain, "false");
    PlContext* c = pipeline();
    if (!c)
        return E_UNEXPECTED;
    const uint32_t t = PipelineTime(*this, c);
    const uint16_t g = ClampGain(model, gain);
    if (t == curExpoTime && g == curGain)
        return S_FALSE;
    const bool timeChanged = t != curExpoTime, gainChanged = g != curGain;
    HRESULT hr = S_OK;
    // A device with this capability takes both values in a single call, so time and gain change
    // together. Other devices get separate writes, and just for the value that changed.
    if (device && device->hasAePercent()) {
        if (LogInfoOn())
            LogMessage("%s: both = %u, %hu", "ExpoProcBoth", t, g);
        if (started) {
            if (FAILED(hr = device->setExpoTimeGain(t, g)))
                return hr;
            if (!Has(model, FLAG_TRANSPORT_ANY) &&
                device->hasSequencer()) {
                if (FAILED(hr = device->setSequencerExpoTime(0, t)))
                    return hr;
                if (FAILED(hr = device->setSequencerExpoGain(0, g)))
                    return hr;
            }
        }
    } else {
        if (timeChanged) {
            if (LogInfoOn())
                LogMessage("%s: time, real = %u", "ExpoProcBoth", t);
            if (FAILED(hr = PlbSetExpoTime(t)))
                return hr;
            // Recorded before the gain is tried: if the gain write then fails, the next call sees
            // the time as done and writes the gain alone.
            curExpoTime = t;
        }
        if (gainChanged) {
            if (LogInfoOn())
                LogMessage("%s: gain = %hu", "ExpoProcBoth", g);
            if (FAILED(hr = WriteGain(*this, g)))
                return hr;
            curGain = g;
        }
    }
    // Needed for the combined branch, which has not recorded anything yet. It is reached there
    // also when the device is not started, so the values count as in force without a write.
    curExpoTime = t;
    curGain = g;
    lock.unlock();
    if (exposureHook)
        exposureHook();
    return S_OK;
}

// A manual time: it is stored in the context, remembered for the current trigger or video mode,
// and then applied from the context by ExpoProcTime.
HRESULT PlBase::PL_SetExpoTime(uint32_t t)
{
    // Outside the front's range the request is refused, while the narrower range of the context
    // below silently clamps it.
    if (t < expoTimeMin || t > expoTimeMax)
        return E_INVALIDARG;
    PlContext* c = pipeline();
    if (!c)
        return E_UNEXPECTED;
    if (LogInfoOn())
        LogMessage("%s: %u", "PL_SetExpoTime", t);
    {
        std::lock_guard<std::mutex> lock(c->settingsLock);
        const uint32_t v = std::clamp(t, c->expoTimeMin, std::max(c->expoTimeMin, c->expoTimeMax));
        c->aeStepCounter = 0;
        c->aeStatus = 0;
        c->settings.expoTime = v;
        c->curExpoTime = v;
    }
    // ApplyModeTime reads these two slots back, so the trigger and video modes keep separate
    // times. The slot holds the time as requested, before the context's clamp.
    if (device && device->triggerMode)
        triggerModeTime = t;
    else
        videoModeTime = t;
    HRESULT hr = ExpoProcTime(0);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT PlBase::PL_SetExpoGain(uint16_t g)
{
    if (model && (g < model->gainmin || g > model->gainmax))
        return E_INVALIDARG;
    PlContext* c = pipeline();
    if (!c)
        return E_UNEXPECTED;
    if (LogInfoOn())
        LogMessage("%s: %hu", "PL_SetExpoGain", g);
    {
        std::lock_guard<std::mutex> lock(c->settingsLock);
        c->aeStepCounter = 0;
        c->aeStatus = 0;
        c->settings.expoGain = g;
        c->curGain = g;
    }
    // Runs after the block above has released settingsLock, and the hook called from here may
    // therefore take that lock.
    HRESULT hr = ExpoProcGain(g, 0);
    return FAILED(hr) ? hr : S_OK;
}

// Forces the stored time and gain out even if they equal the values in force. The time goes first,
// and if it fails the gain is not tried.
HRESULT PlBase::ReapplyExposure()
{
    PlContext* c = pipeline();
    if (!c)
        return E_UNEXPECTED;
    // Locks are taken inside ExpoProcTime, so settingsLock must not be held here; the gain below
    // is copied out under the lock for the same reason.
    HRESULT hr = ExpoProcTime(1);
    if (FAILED(hr))
        return hr;
    uint16_t gain;
    {
        std::lock_guard<std::mutex> lock(c->settingsLock);
        gain = c->settings.expoGain;
    }
    return ExpoProcGain(gain, 1);
}

// Sets the speed either as a bandwidth share or as a plain device level, then forces the exposure
// out again, even when the device is not started and the speed was merely stored.
HRESULT PlBase::PlbSetSpeed(uint16_t level, uint8_t force)
{
    if (!force && level == speed)
        return S_FALSE;
    speed = level;
    if (Has(model, FLAG_BANDWIDTH)) {
        // Precise-frame-rate models: the speed is a share of the bandwidth, and the frame rate
        // goes to the most the device allows at it.
        const uint32_t maxSpeed = model->maxspeed;
        // Levels count from 0, hence the added ones: with maxspeed 3, level 0 gives 25 percent,
        // level 1 gives 50 and level 3 gives 100. An unchanged share returns S_FALSE, which passes
        // the check below.
        const HRESULT hr = SetBandwidthLoose((level + 1u) * 100u / (maxSpeed + 1u));
        if (FAILED(hr))
            return hr;
        // Has to follow the bandwidth write, because the highest frame rate is read from the
        // device at the new bandwidth.
        SetPrecise(GetPreciseMax());
    } else if (started && device) {
        HRESULT hr = device->setSpeed(level, force);
        if (FAILED(hr))
            return hr;
    }
    return ExpoProcTime(1);
}

HRESULT PlBase::PL_SetLightFrquency(uint32_t value)
{
    if (value > 2)
        return E_INVALIDARG;
    PlContext* c = pipeline();
    if (!c)
        return S_OK;
    if (LogInfoOn())
        LogMessage("%s: %u", "PL_SetLightFrquency", value);
    // The decision is made under settingsLock but acted on after its release, since ExpoProcTime
    // takes that lock itself.
    bool requantise = false;
    {
        std::lock_guard<std::mutex> lock(c->settingsLock);
        if (c->settings.lightFrequency != value) {
            c->settings.lightFrequency = static_cast<uint8_t>(value);
            // With auto exposure off, the stored time would otherwise stay quantised to the old
            // light frequency until the next exposure change.
            requantise = c->settings.aeEnable == 0;
        }
    }
    if (requantise)
        ExpoProcTime(0);  // the fixed exposure follows the new anti-flicker step
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Auto exposure and resolution

HRESULT PlBase::PL_SetAutoExpoEnable(uint32_t mode)
{
    if (mode > 2)
        return E_INVALIDARG;  // 0 off, 1 continuous, 2 once
    PlContext* c = pipeline();
    if (!c)
        return E_UNEXPECTED;
    if (LogInfoOn())
        LogMessage("%s: %d", "PL_SetAutoExpoEnable", static_cast<int>(mode));
    {
        std::lock_guard<std::mutex> lock(c->settingsLock);
        if (mode != 0) {
            // The next frame is evaluated.
            c->aeStatus = 0;
            // One short of the interval, so a single further step completes it: an interval of 4
            // starts the counter at 3. An interval of 0 would wrap around when 1 is subtracted, so
            // it gives 0.
            c->aeStepCounter = model && model->aeInterval ? model->aeInterval - 1 : 0;
        }
        c->settings.aeEnable = mode;
    }
    return ExpoProcTime(0);
}

HRESULT PlBase::PL_SetAutoExpoTarget(uint16_t target)
{
    const uint8_t t = static_cast<uint8_t>(target);
    if (t < 16 || t > 220)
        return E_INVALIDARG;
    PlContext* c = pipeline();
    if (!c)
        return E_UNEXPECTED;
    if (LogInfoOn())
        LogMessage("%s: %hhu", "PL_SetAutoExpoTarget", t);
    std::lock_guard<std::mutex> lock(c->settingsLock);
    // An unchanged target leaves aeStatus and the step counter alone, so setting it repeatedly
    // does not restart the evaluation.
    if (c->settings.aeTarget == t)
        return S_OK;
    c->aeStatus = 0;
    c->settings.aeTarget = t;
    c->aeStepCounter = model && model->aeInterval ? model->aeInterval - 1 : 0;
    return S_OK;
}

// Keeps two versions of the upper limits: the requested pair in this object, and the pair cut to
// the sensor's range in the context.
HRESULT PlBase::PL_SetMaxAutoExpoTimeGain(uint32_t t, uint16_t g)
{
    // Zero selects a default, and this happens before the checks, so a call with 0 and 0 is tested
    // as 350000 and 500.
    if (t == 0)
        t = 350000;
    if (g == 0)
        g = 500;
    if (t > 5000000 || g > 5000)
        return E_INVALIDARG;
    // Compared with the requested minimum, not the context's cut one, so the requested minimum and
    // maximum cannot cross.
    if (t < aeTimeMinSet || g < aeGainMinSet) {
        if (LogInfoOn())
            LogMessage("%s: min = %u, %hu, set = %u, %u", "PL_SetMaxAutoExpoTimeGain", aeTimeMinSet, aeGainMinSet, t,
                       static_cast<unsigned>(g));
        return E_INVALIDARG;
    }
    // Stored before the pipeline check, so the limits are kept even when the call returns
    // E_UNEXPECTED.
    aeTimeMaxSet = t;
    aeGainMaxSet = g;
    PlContext* c = pipeline();
    if (!c)
        return E_UNEXPECTED;
    std::lock_guard<std::mutex> lock(c->settingsLock);
    // A limit below the context's range is not taken over: with a range of 100 to 1000000, a
    // request of 2000000 gives 1000000, while one of 50 leaves aeTimeMax as it was.
    if (std::min(t, c->expoTimeMax) >= c->expoTimeMin)
        c->aeTimeMax = std::min(t, c->expoTimeMax);
    const uint16_t gainMax = model ? std::min<uint16_t>(g, model->gainmax) : g;
    if (!model || gainMax >= model->gainmin)
        c->aeGainMax = gainMax;
    if (LogInfoOn())
        LogMessage("%s: %u, %hu", "PL_SetMaxAutoExpoTimeGain", c->aeTimeMax, c->aeGainMax);
    return S_OK;
}

// The lower counterpart of PL_SetMaxAutoExpoTimeGain. Zero is a valid request that clears the
// remembered minimum but leaves the context's current one in place.
HRESULT PlBase::PL_SetMinAutoExpoTimeGain(uint32_t t, uint16_t g)
{
    if (t > aeTimeMaxSet || g > aeGainMaxSet) {
        if (LogInfoOn())
            LogMessage("%s: max = %u, %hu, set = %u, %u", "PL_SetMinAutoExpoTimeGain", aeTimeMaxSet, aeGainMaxSet, t,
                       static_cast<unsigned>(g));
        return E_INVALIDARG;
    }
    aeTimeMinSet = t;
    aeGainMinSet = g;
    PlContext* c = pipeline();
    if (!c)
        return E_UNEXPECTED;
    std::lock_guard<std::mutex> lock(c->settingsLock);
    // The request is raised to the shortest exposure the context allows, and dropped if that lands
    // above the longest.
    if (t != 0 && std::max(t, c->expoTimeMin) <= c->expoTimeMax)
        c->aeTimeMin = std::max(t, c->expoTimeMin);
    if (g != 0) {
        const uint16_t gainMin = model ? std::max<uint16_t>(g, model->gainmin) : g;
        if (!model || gainMin <= model->gainmax)
            c->aeGainMin = gainMin;
    }
    if (LogInfoOn())
        LogMessage("%s: %u, %hu", "PL_SetMinAutoExpoTimeGain", c->aeTimeMin, c->aeGainMin);
    return S_OK;
}

// The exposure limits depend on the resolution, so they are replaced before PlbInit runs. Without
// a table the old limits stay.
void PlBase::PlbSetResolution(uint8_t r)
{
    resIndex = r;
    if (expoLimitTable) {
        // Three entries per resolution, in the order minimum, maximum, default: resolution 2 uses
        // entries 6, 7 and 8. The index is not checked here, so the caller must pass one the table
        // covers.
        expoTimeMin = expoLimitTable[3 * r];
        expoTimeMax = expoLimitTable[3 * r + 1];
        expoTimeDefault = expoLimitTable[3 * r + 2];
    }
    PlbInit(pixelFormat, 0);
}

// ---------------------------------------------------------------------------------------------
// Device settings (stored always, written while started; cooling and lighting while open)

HRESULT PlBase::PlbSetBandwidth(uint8_t percent, uint8_t force)
{
    percent = std::clamp<uint8_t>(percent, 1, 100);
    // An equal value is skipped just while the device is not started; a started device is written
    // again even without force.
    if (!force && percent == bandwidth && !started)
        return S_FALSE;
    bandwidth = percent;
    if (!started || !device)
        return S_FALSE;
    return device->setBandwidth(percent, preciseMode);
}

namespace {
// The device's precise frame-rate range: the minimum (1 for 0) and a maximum above it.
void PreciseRange(ICam* d, uint32_t& lo, uint32_t& hi)
{
    const uint32_t devMin = d ? d->getPreciseFrameRateMin() : 0;
    hi = d ? d->getPreciseFrameRateMax() : 0;
    // The lower bound is at least 1, since a frame rate of 0 blocks exposure on precise-frame-rate
    // models.
    lo = devMin ? devMin : 1;
    // Guarantees lo below hi, as the clamps in the callers need. A missing device, or one
    // reporting 0 and 0, gives 1 to 2; one reporting 10 and 10 gives 10 to 11.
    if (hi <= lo)
        hi = devMin ? devMin + 1 : 2;
}
}  // namespace

// Returns a usable frame rate for a stored or requested one without changing precise or writing
// the device.
uint32_t PlBase::PlbFixPrecise(uint32_t value)
{
    uint32_t lo, hi;
    PreciseRange(device, lo, hi);
    if (LogInfoOn())
        LogMessage("%s: %u, min = %u, max = %u", "PlbFixPrecise", value, lo, hi);
    // Zero stands for 90 percent of the maximum: 300 gives 270. The product is formed in 64 bits
    // because a large maximum times 90 would overflow 32 bits.
    if (value == 0)
        value = static_cast<uint32_t>(static_cast<uint64_t>(hi) * 90 / 100);
    value = std::clamp(value, lo, hi);
    if (LogInfoOn())
        LogMessage("%s: %u", "PlbFixPrecise", value);
    return value;
}

uint32_t PlBase::GetPreciseMax()
{
    uint32_t lo, hi;
    PreciseRange(device, lo, hi);
    return hi;
}

// Updates precise and then forces the exposure, which takes expoLock_, so it must not be called
// with that lock held. Zero is ignored and leaves the old rate.
HRESULT PlBase::SetPrecise(uint32_t value)
{
    if (value == 0)
        return S_OK;
    uint32_t lo, hi;
    PreciseRange(device, lo, hi);
    if (LogInfoOn())
        LogMessage("%s: %u, min = %u, max = %u", "SetPrecise", value, lo, hi);
    // Signed: a value above 2^31 is a negative request and becomes the minimum.
    precise = static_cast<uint32_t>(std::clamp<int64_t>(static_cast<int32_t>(value), lo, hi));
    // The device refuses exposure while the frame rate is 0 and limits it by the frame rate:
    // the exposure goes again.
    return pipeline() ? ExpoProcTime(1) : S_OK;
}

namespace {
bool DeviceOpen(ICam* d) { return d && d->isOpened(); }
}  // namespace

// Fan and cooler are tied together: fan 0 switches the cooler off, and SetTec starts a stopped
// fan. The calls into each other end because each sets its own member first and SetTec(0) does not
// call back.
HRESULT PlBase::SetFan(uint16_t value)
{
    if (!Has(model, FLAG_FAN))
        return E_NOTIMPL;
    if (value > model->maxfanspeed)
        return E_INVALIDARG;
    fanSpeed = value;
    // A cooler never runs without its fan.
    if (value == 0 && Has(model, FLAG_TEC) && Has(model, FLAG_TEC_ONOFF))
        SetTec(0);
    if (!DeviceOpen(device))
        return S_FALSE;
    return device->setFan(value);
}

HRESULT PlBase::SetTec(uint32_t on)
{
    if (!Has(model, FLAG_TEC) || !Has(model, FLAG_TEC_ONOFF))
        return E_NOTIMPL;
    tecOn = on ? 1 : 0;
    // The fan is brought to full speed before the cooler is switched on. A fan that already runs
    // keeps its speed.
    if (tecOn && fanSpeed == 0 && Has(model, FLAG_FAN))
        SetFan(static_cast<uint16_t>(model->maxfanspeed));
    if (!DeviceOpen(device))
        return S_FALSE;
    // One cooler write at a time.
    std::lock_guard<std::mutex> lock(tecLock_);
    // Set for the duration of the device call and cleared whatever the result, so other code can
    // tell that a cooler write is in progress.
    tecBusy = 1;
    const HRESULT hr = device->setTec(tecOn);
    tecBusy = 0;
    return hr;
}

HRESULT PlBase::SetTecTarget(int32_t target)
{
    if (!Has(model, FLAG_TEC) || !Has(model, FLAG_TEC_ONOFF))
        return E_NOTIMPL;
    if (target < -300 || target > 400)
        return E_INVALIDARG;
    // Kept even when the device is closed; S_FALSE then tells the caller that nothing was written.
    tecTarget = target;
    if (!DeviceOpen(device))
        return S_FALSE;
    return device->setTecTarget(target);
}

HRESULT PlBase::SetHeat(uint16_t value)
{
    if (!Has(model, FLAG_HEAT))
        return E_NOTIMPL;
    if (value > model->heatmax)
        return E_INVALIDARG;
    heat = value;
    if (!DeviceOpen(device))
        return S_FALSE;
    return device->setHeat(value);
}

HRESULT PlBase::SetLightSource(uint16_t value)
{
    if (!Has(model, FLAG_LIGHTSOURCE))
        return E_NOTIMPL;
    if (value > model->lightsourcemax)
        return E_INVALIDARG;
    lightSource = value;
    if (!DeviceOpen(device))
        return S_FALSE;
    return device->setLightSource(value);
}

namespace {
// The black level's limit and the shift from the model's raw depth to 8 bits, by the first
// high-bit format flag of the model.
struct BlackLevelDepth {
    // Highest accepted level, 31 scaled to the raw depth: 31 << 4 = 496 for a shift of 4.
    uint16_t limit;
    // Bits to drop to reach the 8-bit scale, where the limit is 31 again.
    unsigned shift;
};
// The flags are tested from the lowest depth up and the first match decides, so a model with both
// RAW10 and RAW12 gets 124 and a shift of 2.
BlackLevelDepth BlackLevelDepthOf(const ModelRecord* m)
{
    if (Has(m, FLAG_RAW10))
        return {124, 2};
    if (Has(m, FLAG_RAW12 | FLAG_FMT10))
        return {496, 4};
    if (Has(m, FLAG_RAW14))
        return {1984, 6};
    if (Has(m, FLAG_RAW16))
        return {7936, 8};
    return {31, 0};
}
}  // namespace

// The level is given and stored on the model's raw scale; it is converted just for the device
// write.
HRESULT PlBase::SetBlackLevel(uint16_t value)
{
    if (!Has(model, FLAG_BLACKLEVEL))
        return E_NOTIMPL;
    const BlackLevelDepth depth = BlackLevelDepthOf(model);
    if (value > depth.limit)
        return E_INVALIDARG;
    blackLevel = value;
    if (!started || !device)
        return S_FALSE;
    // A high-bit model running an 8-bit format needs the level on the 8-bit scale: 496 with a
    // shift of 4 is written as 31. blackLevel keeps 496, so a later switch to a high-bit format
    // loses nothing.
    const bool scaled = modelHasHighBit() && !PlIsHighBitFormat(pixelFormat);
    return device->setBlackLevel(static_cast<uint16_t>(scaled ? value >> depth.shift : value));
}

// Applies the configured global reset mode, in trigger mode alone.
void PlBase::GlobalResetMode()
{
    uint32_t current = 0;
    // The read serves as a probe: a device that fails it is left alone, and the value read is not
    // used.
    if (!cfg || !cfg->hasStore() || !device || !device->triggerMode || FAILED(device->getGlobalResetMode(&current)))
        return;
    device->setGlobalResetMode(static_cast<uint32_t>(cfg->getInt32Range("GlobalResetMode", 0, 0, 1)));
}

// Replays the time remembered for the current mode through PL_SetExpoTime, so the range checks and
// the context update apply as for a manual request. Without a config store nothing changes.
void PlBase::ApplyModeTime()
{
    if (cfg && cfg->hasStore())
        PL_SetExpoTime(device && device->triggerMode ? triggerModeTime : videoModeTime);
}

HRESULT PlBase::PL_SetCG(uint8_t value)
{
    if (!Has(model, FLAG_CG))
        return E_NOTIMPL;
    if (PlContext* c = pipeline()) {
        if (LogInfoOn())
            LogMessage("%s: %hhu", "PL_SetCG", value);
        std::lock_guard<std::mutex> lock(c->settingsLock);
        // Both bits are cleared first, so a value of 0 removes an earlier setting; 3 sets both.
        uint32_t f = c->settings.plFlags & ~(PLF_CG_BIT0 | PLF_CG_BIT1);
        if (value & 1)
            f |= PLF_CG_BIT0;
        if (value & 2)
            f |= PLF_CG_BIT1;
        c->settings.plFlags = f;
    }
    if (!started || !device)
        return S_FALSE;
    return device->setCG(value);
}

// Rebuilds the value from the two flag bits, the reverse of PL_SetCG. Before a pipeline exists the
// model's default is reported.
uint8_t PlBase::GetCG() const
{
    const PlContext* c = pipeline();
    if (!c)
        return model ? model->cg : 0;
    if (!Has(model, FLAG_CG))
        return 0;
    uint8_t cg = 0;
    if (c->settings.plFlags & PLF_CG_BIT0)
        cg = 1;
    if (c->settings.plFlags & PLF_CG_BIT1)
        cg = static_cast<uint8_t>(cg + 2);
    return cg;
}

HRESULT PlBase::PL_SetLowNoise(uint8_t on)
{
    if (!Has(model, FLAG_LOW_NOISE))
        return E_NOTIMPL;
    if (PlContext* c = pipeline()) {
        if (LogInfoOn())
            LogMessage("%s: %d", "PL_SetLowNoise", on);
        std::lock_guard<std::mutex> lock(c->settingsLock);
        if (on)
            c->settings.plFlags |= PLF_LOW_NOISE;
        else
            c->settings.plFlags &= ~PLF_LOW_NOISE;
    }
    if (!started || !device)
        return S_FALSE;
    return device->setLowNoise(on);
}

// Falls back to the model's default until there is a pipeline whose flag can be read.
uint8_t PlBase::GetLowNoise() const
{
    const PlContext* c = pipeline();
    if (!c)
        return model ? model->lownoise : 0;
    return (c->settings.plFlags & PLF_LOW_NOISE) ? 1 : 0;
}

HRESULT PlBase::Denoise(uint8_t level)
{
    if (level == denoise)
        return S_FALSE;
    denoise = level;
    // Saved before the device is touched, so the level persists also when the device is not
    // started or refuses it.
    if (cfg)
        cfg->putUChar("Denoise", level);
    if (!started || !device)
        return S_FALSE;
    return device->setDenoise(level);
}

HRESULT PlBase::SetAePercent(uint8_t percent)
{
    if (percent > 100)
        return E_INVALIDARG;
    if (PlContext* c = pipeline())
        c->settings.aePercent = percent;
    if (!started || !device)
        return S_FALSE;
    return device->setAePercent(percent);
}

HRESULT PlBase::SetAntiShutterEffect(uint8_t value)
{
    PlContext* c = pipeline();
    if (c && value <= 100)
        c->settings.antiShutterEffect = value;
    if (!started || !device)
        return S_FALSE;
    return device->setAntiShutterEffect(value);
}

// Sets the bandwidth in precise mode, which is why 1 is passed to the device. PlbSetSpeed relies
// on it for its bandwidth share, and it writes whenever a device is present, started or not.
HRESULT PlBase::SetBandwidthLoose(uint32_t v)
{
    if (LogInfoOn())
        LogMessage("%s: %u", "SetBandwidthLoose", v);
    if (v == bandwidth) {
        if (LogInfoOn())
            LogMessage("%s: sfalse, %u", "SetBandwidthLoose", v);
        return S_FALSE;
    }
    if (LogInfoOn())
        LogMessage("%s: %u, precise = %s", "PlbSetBandwidth", v & 0xFF, "true");
    bandwidth = std::clamp<uint8_t>(static_cast<uint8_t>(v), 1, 100);
    if (!device)
        return S_FALSE;
    const HRESULT r = device->setBandwidth(bandwidth, 1);
    // Saved after the device accepted it, so a refused bandwidth does not end up in the
    // configuration.
    if (SUCCEEDED(r) && cfg)
        cfg->putUChar("Bandwidth", bandwidth);
    return r;
}

// Clamps a requested frame rate to the device's range, applies it through SetPrecise and saves it.
HRESULT PlBase::SetPreciseLoose(uint32_t value)
{
    uint32_t lower = device ? device->getPreciseFrameRateMin() : 0;
    if (lower == 0)
        lower = 1;
    uint32_t upper = device ? device->getPreciseFrameRateMax() : 0;
    if (upper <= lower)
        upper = lower + 1;
    value = std::clamp(value, lower, upper);
    // Compared after clamping, so a request beyond the maximum counts as unchanged when the
    // maximum is already set.
    if (value == precise) {
        if (LogInfoOn())
            LogMessage("%s: sfalse, %u, min = %u, max = %u", "SetPreciseLoose", value, lower, upper);
        return S_FALSE;
    }
    SetPrecise(value);
    // Saved per resolution and by whether a 16-bit pipeline exists, so each combination keeps its
    // own rate.
    if (cfg)
        cfg->putPrecise(value, resIndex, pl16 != nullptr);
    return S_OK;
}

HRESULT PlBase::SetHdrKbChecked(uint32_t packed)
{
    if (!device || !device->hasHdr())
        return E_NOTIMPL;
    // K sits in the upper 16 bits and B in the lower: 0x01900014 gives K = 400 and B = 20.
    uint16_t k = static_cast<uint16_t>(packed >> 16), b = static_cast<uint16_t>(packed);
    // The all-ones value asks for the model's defaults. Without a model K stays 65535 and the
    // range check below rejects it.
    if (packed == 0xFFFFFFFFu && model) {
        k = model->hdrk;
        b = model->hdrb;
    }
    if (k < 1 || k > 25500)
        return E_INVALIDARG;
    if (LogInfoOn())
        LogMessage("%s: %hu, %hu", "PlbSetHdrKb", k, b);
    hdrK = k;
    hdrB = b;
    if (cfg) {
        cfg->putUInt32("HdrK", k);
        cfg->putUInt32("HdrB", b);
    }
    return device->setHdrKb(k, b);
}

HRESULT PlBase::PlbSetHdrThreshold(uint16_t threshold)
{
    if (LogInfoOn())
        LogMessage("%s: %hu", "PlbSetHdrThreshold", threshold);
    if (cfg)
        cfg->putUShort("HdrThreshold", threshold);
    hdrThreshold = threshold;
    return device ? device->setHdrThreshold(threshold) : S_FALSE;
}

// Sharpening runs either on the device or in the pipeline, chosen by the device's capability, and
// GetUSM makes the same choice when reading back.
HRESULT PlBase::PL_SetUSM(uint32_t packed)
{
    const uint16_t strength = static_cast<uint16_t>(packed & 0xFFFF);
    // Strength takes bits 0 to 15, radius 16 to 23 and threshold 24 to 31: 0x0A0300C8 is strength
    // 200, radius 3, threshold 10.
    uint8_t radius = static_cast<uint8_t>(packed >> 16);
    const uint8_t threshold = static_cast<uint8_t>(packed >> 24);
    if (strength > 500)
        return E_INVALIDARG;
    // A radius of 0 means that none was given, so a caller may pass a bare strength and get a
    // radius of 2.
    if (radius == 0)
        radius = 2;
    if (radius > 10)
        return E_INVALIDARG;
    if (device && device->hasSharpening()) {
        if (strength == usmStrength && radius == usmRadius && threshold == usmThreshold)
            return S_FALSE;
        usmStrength = strength;
        usmRadius = radius;
        usmThreshold = threshold;
        if (started) {
            const HRESULT hr = device->setSharpening(strength, radius, threshold);
            if (FAILED(hr))
                return hr;
        }
        if (cfg) {
            cfg->putUShort("UsmStrength", strength);
            cfg->putUChar("UsmRadius", radius);
            cfg->putUChar("UsmThreshold", threshold);
        }
        return S_OK;
    }
    PlContext* c = pl8 ? pl8 : (modelHasHighBit() ? pl16 : nullptr);
    if (!c)
        return E_UNEXPECTED;
    if (LogInfoOn())
        LogMessage("%s: 0x%08x", "PL_SetUSM", packed);
    std::lock_guard<std::mutex> lock(c->settingsLock);
    // The strength shares plFlags with unrelated flags, so just its own bits are replaced, under
    // settingsLock so that a concurrent flag change is not lost.
    c->settings.plFlags = (c->settings.plFlags & ~PLF_USM_MASK) | (uint32_t{strength} << PLF_USM_SHIFT);
    c->sharpenRadius = radius;
    c->sharpenThreshold = threshold;
    return S_OK;
}

// Returns the packing that PL_SetUSM accepts. The pipeline's strength is read from the flags,
// while radius and threshold come from separate atomics.
uint32_t PlBase::GetUSM() const
{
    if (device && device->hasSharpening())
        return usmStrength | uint32_t{usmRadius} << 16 | uint32_t{usmThreshold} << 24;
    const PlContext* c = pipeline();
    if (!c)
        return 0;
    const uint32_t strength = (PL_LockedFlags(c) & PLF_USM_MASK) >> PLF_USM_SHIFT;
    return strength | (c->sharpenRadius.load() & 0xFF) << 16 | (c->sharpenThreshold.load() & 0xFF) << 24;
}

HRESULT PlBase::SetTecVoltageMax(uint32_t value)
{
    if (value == tecVoltageMax)
        return S_FALSE;
    if (LogInfoOn())
        LogMessage("%s: TEC_VOLTAGE_MAX = %u", "putOption", value);
    // The range is packed, with the minimum in the low 16 bits and the maximum in the high 16.
    const uint32_t range = PlbTecVoltageRange();
    if (value < (range & 0xFFFF) || value > (range >> 16))
        return E_INVALIDARG;
    if (!device)
        return E_UNEXPECTED;
    const HRESULT hr = device->setTecVoltageMax(value);
    // Stored after the device took it; a refused value leaves the old one, and the same request
    // can be tried again.
    if (SUCCEEDED(hr))
        tecVoltageMax = static_cast<uint16_t>(value);
    return hr;
}

// Reports the context's time after quantising, without the clamp to the front's range that
// PipelineTime adds. On failure the output is not written.
HRESULT PlBase::PlbRealExpoTime(uint32_t* time)
{
    PlContext* c = pipeline();
    if (!c)
        return E_UNEXPECTED;
    uint32_t t;
    {
        std::lock_guard<std::mutex> lock(c->settingsLock);
        t = c->settings.expoTime;
    }
    *time = QuantizeExpoTime(c, t);
    return S_OK;
}

// The callback and mode are stored first because ApplyHistogramCallback works from the members;
// the call succeeds whether or not a pipeline exists yet.
HRESULT PlBase::PlbSetHistogramCallback(QUENDELVIS_HISTOGRAM_CALLBACK callback, void* context, uint32_t mode)
{
    histogram.set(reinterpret_cast<PlHistCallback>(callback), context);
    histogramMode = mode;
    ApplyHistogramCallback();
    return S_OK;
}

HRESULT PlBase::PlbUseColorMatrix(uint8_t on)
{
    useColorMatrix = on ? 1 : 0;
    ApplyColorMatrix();
    return S_OK;
}

HRESULT PlBase::PlbUseInitWbGain(uint8_t on)
{
    useInitWbGain = on ? 1 : 0;
    ApplyInitWbGain();
    return S_OK;
}

// With a closed device S_FALSE is returned and the output is left untouched, so the caller must
// check for it before using the value.
HRESULT PlBase::ReadTemperature(int16_t* value)
{
    if (!DeviceOpen(device))
        return S_FALSE;
    return device->getTemperature(value);
}

// ---------------------------------------------------------------------------------------------
// On-camera processing

void PlBase::IspWriteGamma(const uint16_t* table)
{
    if (!started || !device || device->noIspGamma())
        return;
    uint8_t bits = 8;
    if (Has(model, FLAG_RAW16))
        bits = 16;
    else if (Has(model, FLAG_RAW14))
        bits = 14;
    else if (Has(model, FLAG_RAW12 | FLAG_FMT10))
        bits = 12;
    else if (Has(model, FLAG_RAW10))
        bits = 10;
    device->IspSetGamma(table, bits);
}

// Puts on-camera stages that are switched off, or that raw output must not see, into a neutral
// state, then passes the pipeline's colour matrix to its callback.
void PlBase::IspInit()
{
    if (!Has(model, FLAG_ISP) || !device)
        return;
    const bool raw = cfg && cfg->raw.load() != 0;
    // Equal gains for the three channels leave the balance between them unchanged.
    if ((raw || !g_PlIspEnables.wb) && ispHooksOn)
        device->IspSetWB(256, 256, 256);
    if (raw && ispHooksOn)
        device->IspSetBB(0, 0, 0);
    if ((raw || !g_PlIspEnables.matrix) && ispHooksOn) {
        static const double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        device->IspSetMatrix(kIdentity);
    }
    if (raw || !g_PlIspEnables.gamma) {
        size_t n = 256;
        if (Has(model, FLAG_RAW16))
            n = 65536;
        else if (Has(model, FLAG_RAW14))
            n = 16384;
        else if (Has(model, FLAG_RAW12 | FLAG_FMT10))
            n = 4096;
        else if (Has(model, FLAG_RAW10))
            n = 1024;
        std::vector<uint16_t> table(n);
        // A straight line that maps each code to itself; with 65536 entries the last is 65535,
        // which still fits 16 bits.
        for (size_t i = 0; i < n; ++i)
            table[i] = static_cast<uint16_t>(i);
        IspWriteGamma(table.data());
    }
    if (PlContext* c = pipeline(); c && c->callbacks.ispMatrix) {
        double m[9];
        {
            // The matrix is copied under the lock and the callback runs after its release, so a
            // callback that takes settingsLock does not deadlock.
            std::lock_guard<std::mutex> lock(c->settingsLock);
            std::memcpy(m, c->colorMatrix, sizeof m);
        }
        c->callbacks.ispMatrix(m, c->callbacks.user);
    }
}

namespace {
// The window relative to the frame: x from the left, y counted from the bottom; false when it
// does not lie inside the frame.
bool IspWindow(const PlContext* c, const RECT& r, uint16_t& x, uint16_t& w, uint16_t& y, uint16_t& h)
{
    if (!c || r.left < 0 || r.top < 0 || r.right <= r.left || r.bottom <= r.top || r.right > c->frameWidth ||
        r.bottom > c->frameHeight)
        return false;
    x = static_cast<uint16_t>(r.left);
    w = static_cast<uint16_t>(r.right - r.left);
    // Rows are counted from the bottom edge: with a frame height of 1000, a window from top 100 to
    // bottom 300 gives y = 700 and h = 200.
    y = static_cast<uint16_t>(c->frameHeight - r.bottom);
    h = static_cast<uint16_t>(r.bottom - r.top);
    return true;
}
}  // namespace

namespace {
// A rectangle of the delivered frame in sensor-frame pixels; false when it is missing or does
// not lie within the delivered frame.
bool SensorRect(const PlContext* c, const RECT* r, RECT& out)
{
    if (!c || !r || r->left < 0 || r->top < 0 || r->left >= r->right || r->top >= r->bottom ||
        r->right > c->outWidth || r->bottom > c->outHeight)
        return false;
    // The products are formed in 64 bits. With a 4000-pixel sensor frame delivered at 2000, column
    // 500 becomes 1000. Division truncates, so a very narrow rectangle may come out empty, and
    // IspWindow then refuses it.
    const int64_t fw = c->frameWidth, fh = c->frameHeight, ow = c->outWidth, oh = c->outHeight;
    out = RECT{static_cast<LONG>(r->left * fw / ow), static_cast<LONG>(r->top * fh / oh),
               static_cast<LONG>(r->right * fw / ow), static_cast<LONG>(r->bottom * fh / oh)};
    return true;
}
}  // namespace

// Sets the three windows to the same area in one step under the lock, then writes them to a device
// that processes on the camera.
HRESULT PlBase::SetAuxRect(const RECT* rect)
{
    PlContext* c = pipeline();
    RECT px;
    if (!SensorRect(c, rect, px))
        return E_UNEXPECTED;
    {
        std::lock_guard<std::mutex> lock(c->settingsLock);
        c->aeRectPx = c->awbRectPx = c->abbRectPx = px;
    }
    if (Has(model, FLAG_ISP)) {
        IspWriteAeRect();
        // A mono model has no colour to balance, so it gets the AE window alone.
        if (!Has(model, FLAG_MONO)) {
            IspWriteAwbRect();
            IspWriteAbbRect();
        }
    }
    return S_OK;
}

// Shared body of the three single-window setters. The writer reads its rectangle back from the
// context, so field and write must name the same window, and the store has to come first.
HRESULT PlBase::setOneRect(const RECT* rect, RECT PlContext::*field, void (PlBase::*write)())
{
    PlContext* c = pipeline();
    RECT px;
    if (!SensorRect(c, rect, px))
        return E_INVALIDARG;
    {
        std::lock_guard<std::mutex> lock(c->settingsLock);
        c->*field = px;
    }
    if (Has(model, FLAG_ISP))
        (this->*write)();
    return S_OK;
}

HRESULT PlBase::SetAeRect(const RECT* rect) { return setOneRect(rect, &PlContext::aeRectPx, &PlBase::IspWriteAeRect); }
HRESULT PlBase::SetAwbRect(const RECT* rect) { return setOneRect(rect, &PlContext::awbRectPx, &PlBase::IspWriteAwbRect); }
HRESULT PlBase::SetAbbRect(const RECT* rect) { return setOneRect(rect, &PlContext::abbRectPx, &PlBase::IspWriteAbbRect); }

// Silently writes nothing when there is no device or pipeline, or when the stored window does not
// fit the present frame, for instance after the frame became smaller.
void PlBase::IspWriteAeRect()
{
    PlContext* c = pipeline();
    uint16_t x, w, y, h;
    if (device && c && IspWindow(c, c->aeRectPx, x, w, y, h))
        device->IspSetAERect(x, w, y, h);
}

void PlBase::IspWriteAwbRect()
{
    PlContext* c = pipeline();
    uint16_t x, w, y, h;
    if (device && c && IspWindow(c, c->awbRectPx, x, w, y, h))
        device->IspSetAWBRect(x, w, y, h);
}

void PlBase::IspWriteAbbRect()
{
    PlContext* c = pipeline();
    uint16_t x, w, y, h;
    // This window depends on a device capability, which is asked before the rectangle is
    // converted.
    if (device && c && device->hasIspAbb() && IspWindow(c, c->abbRectPx, x, w, y, h))
        device->IspSetABBRect(x, w, y, h);
}

