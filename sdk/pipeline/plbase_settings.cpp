// PlBase: exposure, gain and speed towards the device, the device settings written at start,
// the on-camera processing set-up and the defect-table bookkeeping.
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
bool Has(const ModelRecord* m, uint64_t mask) { return m && (m->flag & mask) != 0; }
bool Bit(const ModelRecord* m, unsigned bit) { return m && ((m->flag >> bit) & 1u) != 0; }
}  // namespace

// ---------------------------------------------------------------------------------------------
// Exposure and gain

uint32_t PlBase::QuantizeExpoTime(const PlContext* c, uint32_t us) { return PL_QuantizeExpoTime(c, us); }

HRESULT PlBase::PlbSetExpoTime(uint32_t us)
{
    if (!Has(model, FLAG_SENSOR_ANY))
        return S_OK;
    if (LogInfoOn())
        LogMessage("%s: %u", "PlbSetExpoTime", us);
    if (Bit(model, 38) && precise == 0) {
        if (LogInfoOn())
            LogMessage("%s: sfalse, precise is zero", "PlbSetExpoTime");
        return S_FALSE;
    }
    if (!started || !device)
        return S_OK;
    HRESULT hr = device->setExpoTime(us);
    if (FAILED(hr))
        return hr;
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
        std::lock_guard<std::mutex> lock(c->settingsLock);
        t = PlBase::QuantizeExpoTime(c, c->settings.expoTime);
    }
    return std::clamp(t, f.expoTimeMin, std::max(f.expoTimeMin, f.expoTimeMax));
}

uint16_t ClampGain(const ModelRecord* m, uint16_t g)
{
    return m ? std::clamp<uint16_t>(g, m->gainmin, std::max(m->gainmin, m->gainmax)) : g;
}
}  // namespace

HRESULT PlBase::ExpoProcTime(uint8_t force)
{
    PlContext* c = pipeline();
    if (!c)
        return E_UNEXPECTED;
    const uint32_t t = PipelineTime(*this, c);
    if (LogInfoOn())
        LogMessage("%s: %u, force = %s", "ExpoProcTime", t, force ? "true" : "false");
    if (!force && t == curExpoTime)
        return S_OK;
    curExpoTime = t;
    if (LogInfoOn())
        LogMessage("%s: real = %u", "ExpoProcTime", t);
    HRESULT hr = PlbSetExpoTime(t);
    if (FAILED(hr))
        return hr;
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

HRESULT PlBase::ExpoProcGain(uint16_t gain, uint8_t force)
{
    if (LogInfoOn())
        LogMessage("%s: %hu, force = %s", "ExpoProcGain", gain, force ? "true" : "false");
    gain = ClampGain(model, gain);
    if (!force && gain == curGain)
        return S_OK;
    curGain = gain;
    if (LogInfoOn())
        LogMessage("%s: %hu", "ExpoProcGain", gain);
    HRESULT hr = WriteGain(*this, gain);
    if (FAILED(hr))
        return hr;
    if (exposureHook)
        exposureHook();
    return S_OK;
}

HRESULT PlBase::ExpoProcBoth(uint16_t gain)
{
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
    curGain = g;
    curExpoTime = t;
    HRESULT hr = S_OK;
    if (device && device->hasAePercent()) {
        if (LogInfoOn())
            LogMessage("%s: both = %u, %hu", "ExpoProcBoth", t, g);
        if (started) {
            if (FAILED(hr = device->setExpoTimeGain(t, g)))
                return hr;
            if (!Has(model, FLAG_GIGE | FLAG_TRANSPORT_B | FLAG_TRANSPORT_C | FLAG_TRANSPORT_D) &&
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
        }
        if (gainChanged) {
            if (LogInfoOn())
                LogMessage("%s: gain = %hu", "ExpoProcBoth", g);
            if (FAILED(hr = WriteGain(*this, g)))
                return hr;
        }
    }
    if (exposureHook)
        exposureHook();
    return S_OK;
}

HRESULT PlBase::PL_SetExpoTime(uint32_t t)
{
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
        c->settings.expoTime = v;
        c->curExpoTime = v;
    }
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
        c->settings.expoGain = g;
        c->curGain = g;
    }
    HRESULT hr = ExpoProcGain(g, 0);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT PlBase::ReapplyExposure()
{
    PlContext* c = pipeline();
    if (!c)
        return E_UNEXPECTED;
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

HRESULT PlBase::PlbSetSpeed(uint16_t level, uint8_t force)
{
    if (!force && level == speed)
        return S_FALSE;
    speed = level;
    if (Has(model, FLAG_BANDWIDTH)) {
        const uint32_t maxSpeed = model->maxspeed;
        PlbSetBandwidth(static_cast<uint8_t>((level + 1u) * 100u / (maxSpeed + 1u)), 0);
    } else if (started && device) {
        HRESULT hr = device->setSpeed(level, force);
        if (FAILED(hr))
            return hr;
    }
    PlContext* c = pipeline();
    if (!c)
        return E_UNEXPECTED;
    return ExpoProcTime(1);
}

void PlBase::PL_SetLightFrquency(uint32_t value)
{
    PlContext* c = pipeline();
    if (!c || value > 2)
        return;
    if (LogInfoOn())
        LogMessage("%s: %u", "PL_SetLightFrquency", value);
    bool requantise = false;
    {
        std::lock_guard<std::mutex> lock(c->settingsLock);
        if (c->settings.lightFrequency != value) {
            c->settings.lightFrequency = static_cast<uint8_t>(value);
            requantise = c->settings.aeEnable == 0;
        }
    }
    if (requantise)
        ExpoProcTime(0);  // the fixed exposure follows the new anti-flicker step
}

// ---------------------------------------------------------------------------------------------
// Device settings (stored always, written while started; cooling and lighting while open)

HRESULT PlBase::PlbSetBandwidth(uint8_t percent, uint8_t force)
{
    percent = std::clamp<uint8_t>(percent, 1, 100);
    if (!force && percent == bandwidth && !started)
        return S_FALSE;
    bandwidth = percent;
    if (!started || !device)
        return S_FALSE;
    return device->setBandwidth(percent, preciseMode);
}

uint32_t PlBase::PlbFixPrecise(uint32_t value)
{
    if (!device)
        return value;
    const uint32_t lo = device->getPreciseFrameRateMin();
    const uint32_t hi = std::max(lo, device->getPreciseFrameRateMax());
    return std::clamp(value, lo, hi);
}

uint32_t PlBase::GetPreciseMax() { return device ? device->getPreciseFrameRateMax() : 0; }

HRESULT PlBase::SetPrecise(uint32_t value)
{
    precise = value;
    return S_OK;
}

namespace {
bool DeviceOpen(ICam* d) { return d && d->isOpened(); }
}  // namespace

HRESULT PlBase::SetFan(uint16_t value)
{
    if (!Has(model, FLAG_FAN))
        return E_NOTIMPL;
    if (value > model->maxfanspeed)
        return E_INVALIDARG;
    fanSpeed = value;
    if (!DeviceOpen(device))
        return S_FALSE;
    return device->setFan(value);
}

HRESULT PlBase::SetTec(uint32_t on)
{
    if (!Has(model, FLAG_TEC_ONOFF))
        return E_NOTIMPL;
    tecOn = on ? 1 : 0;
    if (!DeviceOpen(device))
        return S_FALSE;
    tecBusy = 1;
    HRESULT hr = device->setTec(tecOn);
    tecBusy = 0;
    return hr;
}

HRESULT PlBase::SetTecTarget(int32_t target)
{
    if (!Has(model, FLAG_TEC | FLAG_TEC_ONOFF))
        return E_NOTIMPL;
    if (target < -300 || target > 400)
        return E_INVALIDARG;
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

HRESULT PlBase::SetBlackLevel(uint16_t value)
{
    if (!Has(model, FLAG_BLACKLEVEL))
        return E_NOTIMPL;
    blackLevel = value;
    if (!started || !device)
        return S_FALSE;
    return device->setBlackLevel(value);
}

void PlBase::GlobalResetMode() {}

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

void PlBase::IspInit()
{
    if (!Has(model, FLAG_ISP) || !device)
        return;
    const bool raw = cfg && cfg->raw.load() != 0;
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
        for (size_t i = 0; i < n; ++i)
            table[i] = static_cast<uint16_t>(i);
        IspWriteGamma(table.data());
    }
    if (PlContext* c = pipeline(); c && c->callbacks.ispMatrix) {
        double m[9];
        {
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
    y = static_cast<uint16_t>(c->frameHeight - r.bottom);
    h = static_cast<uint16_t>(r.bottom - r.top);
    return true;
}
}  // namespace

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
    if (device && c && device->hasIspAbb() && IspWindow(c, c->abbRectPx, x, w, y, h))
        device->IspSetABBRect(x, w, y, h);
}

// ---------------------------------------------------------------------------------------------
// Defect table: the rows and the current list. Reading and decoding the device's stored table
// belongs to the defect-table code; until it is in, a camera starts with no listed defects.

void PlBase::ClearDefects()
{
    curDefectCount = 0;
    curDefects = nullptr;
    if (defectRows)
        std::memset(defectRows, 0, static_cast<size_t>(defectRowCount) * 16);
}

void PlBase::PlbInitDefect() {}

void PlBase::PrepareDefectRow(uint32_t row, int, int)
{
    if (!defectRows || row >= defectRowCount) {
        curDefectCount = 0;
        curDefects = nullptr;
    }
}

void PlBase::SelectResolution()
{
    uint32_t row = resIndex;
    if (Bit(model, 5) && row > 0)
        row = skipMode ? 2 * row : 2 * row - 1;
    int w = 0, h = 0;
    realSize(resIndex, w, h);
    PrepareDefectRow(row, w, h);
}
