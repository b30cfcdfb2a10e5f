// Camera object: the colour, tone and display accessors (hue, saturation, brightness, contrast,
// gamma, grey rendering, flips, negative, white and black balance, level range, vignetting, the
// caller's linear and curve tables, colour matrix, pipeline flags). Each checks its arguments
// and the model, then hands the value to the pipeline front, which stores it in the pipeline and
// rebuilds the tables the frame stages read. The front is reached only through its virtual
// operations, inline queries and fields: the camera object's library does not link the pipeline.
#include <algorithm>
#include <mutex>
#include <vector>

#include "sdk/camera/baseimpl.h"
#include "sdk/core/log.h"
#include "sdk/device/icam.h"
#include "sdk/device/model.h"
#include "sdk/pipeline/pl_colour.h"  // constants only
#include "sdk/pipeline/plbase.h"

namespace {

// Reads one integer setting of the pipeline; without a pipeline, the default and E_UNEXPECTED.
HRESULT readIntSetting(const PlContext* c, int* out, int32_t PlSettings::*field, int fallback)
{
    // The member pointer selects the setting, so one function serves all the integer getters. A
    // null output is the only case in which nothing is written.
    if (!out)
        return E_POINTER;
    *out = c ? c->settings.*field : fallback;
    return c ? S_OK : E_UNEXPECTED;
}

// The front's one-shot hooks deliver the results to the camera object, which raises the event
// and calls the caller's callback.
void TempTintToCamera(int temperature, int tint, void* self)
{
    // The cast is valid only because AwbOnce registers its own this pointer as self. The camera
    // object must therefore outlive the hook; the same holds for the two functions below.
    static_cast<BaseImpl*>(self)->OnTempTint(temperature, tint);
}
void GainsToCamera(const int gain[3], void* self) { static_cast<BaseImpl*>(self)->OnWhiteBalance(gain); }
void BlackToCamera(const unsigned short level[3], void* self) { static_cast<BaseImpl*>(self)->OnBlackBalance(level); }

}  // namespace

// May return null, and callers test for it. A non-null result also proves that pipeline_ is set,
// which is why put_Chrome, AwbOnce, AwbInit and AbbOnce use pipeline_ without a test of their own.
PlContext* BaseImpl::colourContext() const { return pipeline_ ? pipeline_->pipeline() : nullptr; }

// With no model the camera counts as a colour one, so the colour accessors go on to their other
// checks.
bool BaseImpl::isMonochrome() const { return model_ && (model_->flag & FLAG_MONO) != 0; }

// Selects which of the two white balance interfaces is open: temperature and tint, or gains.
// Without settings it is temperature and tint.
bool BaseImpl::tempTintMode() const { return !cfg_ || cfg_->temptint.load() != 0; }

// ---------------------------------------------------------------------------------------------
// Hue, saturation, brightness: set together through the context.

HRESULT BaseImpl::putHsb(int hue, int saturation, int brightness)
{
    // The front takes the three values as one set, so a setter that changes one must pass the
    // current values of the other two. Setting hue 30 while saturation is 128 and brightness 0
    // sends 30, 128, 0.
    return pipeline_ ? pipeline_->PlbSetHsb(hue, saturation, brightness) : E_UNEXPECTED;
}

HRESULT BaseImpl::put_Hue(int hue)
{
    if (isMonochrome())
        return E_NOTIMPL;
    // Out-of-range values are refused, not clamped, and both limits are themselves allowed.
    // Saturation and brightness follow the same rule.
    if (hue < -180 || hue > 180)
        return E_INVALIDARG;
    PlContext* c = colourContext();
    if (!c)
        return E_UNEXPECTED;
    return putHsb(hue, c->settings.saturation, c->settings.brightness);
}

HRESULT BaseImpl::get_Hue(int* hue)
{
    if (isMonochrome())
        return E_NOTIMPL;
    return readIntSetting(colourContext(), hue, &PlSettings::hue, 0);
}

HRESULT BaseImpl::put_Saturation(int saturation)
{
    if (isMonochrome())
        return E_NOTIMPL;
    if (saturation < 0 || saturation > 255)
        return E_INVALIDARG;
    PlContext* c = colourContext();
    if (!c)
        return E_UNEXPECTED;
    return putHsb(c->settings.hue, saturation, c->settings.brightness);
}

HRESULT BaseImpl::get_Saturation(int* saturation)
{
    if (isMonochrome())
        return E_NOTIMPL;
    // Without a context the caller reads 128 here, together with E_UNEXPECTED; hue and brightness
    // read 0 in that case.
    return readIntSetting(colourContext(), saturation, &PlSettings::saturation, 128);
}

HRESULT BaseImpl::put_Brightness(int brightness)
{
    if (isMonochrome())
        return E_NOTIMPL;
    if (brightness < -64 || brightness > 64)
        return E_INVALIDARG;
    PlContext* c = colourContext();
    if (!c)
        return E_UNEXPECTED;
    return putHsb(c->settings.hue, c->settings.saturation, brightness);
}

HRESULT BaseImpl::get_Brightness(int* brightness)
{
    if (isMonochrome())
        return E_NOTIMPL;
    return readIntSetting(colourContext(), brightness, &PlSettings::brightness, 0);
}

// ---------------------------------------------------------------------------------------------
// Contrast and gamma: the tone table is rebuilt only when one of them changes.

HRESULT BaseImpl::put_Contrast(int contrast)
{
    // There is no monochrome test here or in the gamma accessors, so grey cameras can use both.
    if (contrast < -100 || contrast > 100)
        return E_INVALIDARG;
    return pipeline_ ? pipeline_->PlbSetContrast(contrast) : E_UNEXPECTED;
}

HRESULT BaseImpl::get_Contrast(int* contrast)
{
    return readIntSetting(colourContext(), contrast, &PlSettings::contrast, 0);
}

HRESULT BaseImpl::put_Gamma(int gamma)
{
    if (gamma < 20 || gamma > 180)
        return E_INVALIDARG;
    return pipeline_ ? pipeline_->PlbSetGamma(gamma) : E_UNEXPECTED;
}

HRESULT BaseImpl::get_Gamma(int* gamma)
{
    return readIntSetting(colourContext(), gamma, &PlSettings::gamma, 100);
}

// ---------------------------------------------------------------------------------------------
// Grey rendering, flips, negative

HRESULT BaseImpl::put_Chrome(int chrome)
{
    if (isMonochrome())
        return E_NOTIMPL;
    PlContext* c = colourContext();
    if (!c)
        return E_UNEXPECTED;
    if (LogInfoOn())
        LogMessage("%s: %d", "PL_SetChrome", chrome);
    {
        // The lock is confined to this block, so the hook or OnChrome below runs without
        // settingsLock held and may take it itself.
        std::lock_guard<std::mutex> lock(c->settingsLock);
        c->settings.monoEnable = chrome ? 1 : 0;
    }
    // An installed hook replaces the direct call to OnChrome; exactly one of the two runs for each
    // accepted call, even if the value did not change.
    if (pipeline_->chromeHook)
        pipeline_->chromeHook();
    else
        OnChrome();
    return S_OK;
}

HRESULT BaseImpl::get_Chrome(int* chrome)
{
    if (!chrome)
        return E_POINTER;
    // A monochrome camera is grey by nature: it reports 1, and S_FALSE tells the caller that this
    // is not a setting.
    if (isMonochrome()) {
        *chrome = 1;
        return S_FALSE;
    }
    PlContext* c = colourContext();
    *chrome = c && c->settings.monoEnable ? 1 : 0;
    return c ? S_OK : E_UNEXPECTED;
}

HRESULT BaseImpl::putMirrorBit(uint8_t bit, int on)
{
    PlContext* c = colourContext();
    if (!c)
        return E_UNEXPECTED;
    // Both flips share one byte, so reading and writing it back must happen under the lock, or two
    // threads could each undo the other's change. From 0x01, setting the vertical bit 0x02 gives
    // 0x03, and clearing 0x01 then leaves 0x02.
    std::lock_guard<std::mutex> lock(c->settingsLock);
    if (on)
        c->settings.mirrorDirection = static_cast<uint8_t>(c->settings.mirrorDirection | bit);
    else
        c->settings.mirrorDirection = static_cast<uint8_t>(c->settings.mirrorDirection & ~bit);
    return S_OK;
}

HRESULT BaseImpl::getMirrorBit(uint8_t bit, int* on)
{
    if (!on)
        return E_POINTER;
    PlContext* c = colourContext();
    *on = c && (c->settings.mirrorDirection & bit) ? 1 : 0;
    return c ? S_OK : E_UNEXPECTED;
}

HRESULT BaseImpl::put_VFlip(int flip) { return putMirrorBit(0x02, flip); }
HRESULT BaseImpl::get_VFlip(int* flip) { return getMirrorBit(0x02, flip); }
HRESULT BaseImpl::put_HFlip(int flip) { return putMirrorBit(0x01, flip); }
HRESULT BaseImpl::get_HFlip(int* flip) { return getMirrorBit(0x01, flip); }

HRESULT BaseImpl::put_Negative(int negative)
{
    PlContext* c = colourContext();
    if (!c)
        return E_UNEXPECTED;
    if (LogInfoOn())
        LogMessage("%s: %d", "PL_SetNegative", negative);
    // Only the negative bit may change, since plFlags holds other flags too. The lock keeps the
    // read and the write together.
    std::lock_guard<std::mutex> lock(c->settingsLock);
    if (negative)
        c->settings.plFlags |= PLF_NEGATIVE;
    else
        c->settings.plFlags &= ~PLF_NEGATIVE;
    return S_OK;
}

HRESULT BaseImpl::get_Negative(int* negative)
{
    if (!negative)
        return E_POINTER;
    PlContext* c = colourContext();
    *negative = c && (c->settings.plFlags & PLF_NEGATIVE) ? 1 : 0;
    return c ? S_OK : E_UNEXPECTED;
}

// ---------------------------------------------------------------------------------------------
// White balance

HRESULT BaseImpl::put_TempTint(int temperature, int tint)
{
    if (isMonochrome() || !tempTintMode())
        return E_NOTIMPL;
    if (temperature < PL_WB_TEMP_MIN || temperature > PL_WB_TEMP_MAX || tint < PL_WB_TINT_MIN ||
        tint > PL_WB_TINT_MAX)
        return E_INVALIDARG;
    return pipeline_ ? pipeline_->PlbSetTempTint(temperature, tint) : E_FAIL;
}

HRESULT BaseImpl::get_TempTint(int* temperature, int* tint)
{
    // Either output may be null, but not both. The pointers are tested before the model and the
    // mode, so two nulls give E_POINTER on any camera.
    if (!temperature && !tint)
        return E_POINTER;
    if (isMonochrome() || !tempTintMode())
        return E_NOTIMPL;
    PlContext* c = colourContext();
    if (temperature)
        *temperature = c ? c->settings.wbTemp : PL_WB_TEMP_DEFAULT;
    if (tint)
        *tint = c ? c->settings.wbTint : PL_WB_TINT_DEFAULT;
    return c ? S_OK : E_UNEXPECTED;
}

HRESULT BaseImpl::put_WhiteBalanceGain(const int gain[3])
{
    if (isMonochrome())
        return E_NOTIMPL;
    if (!gain)
        return E_POINTER;
    if (!pipeline_)
        return E_UNEXPECTED;
    return pipeline_->PL_SetWhiteBalanceGain(gain);
}

HRESULT BaseImpl::get_WhiteBalanceGain(int gain[3])
{
    // Gains can be read only in gain mode, the counterpart of get_TempTint, which answers only in
    // the other mode.
    if (isMonochrome() || tempTintMode())
        return E_NOTIMPL;
    if (!gain)
        return E_POINTER;
    // The context keeps the gains with an offset of 128, which is removed here: a stored 128 reads
    // as 0 and a stored 140 as 12. Without a context all three read as 0.
    PlContext* c = colourContext();
    for (int i = 0; i < 3; ++i)
        gain[i] = c ? c->wbGain[i] - 128 : 0;
    return c ? S_OK : E_UNEXPECTED;
}

HRESULT BaseImpl::put_InitWBGain(const unsigned short gain[3])
{
    if (isMonochrome())
        return E_NOTIMPL;
    if (!gain)
        return E_POINTER;
    if (!pipeline_)
        return E_UNEXPECTED;
    return pipeline_->PlbSetInitWbGain(gain);
}

HRESULT BaseImpl::AwbOnce(QUENDELVIS_TEMPTINT_CALLBACK callback, void* context)
{
    if (isMonochrome())
        return E_NOTIMPL;
    PlContext* c = colourContext();
    if (!started_ || !c)
        return E_UNEXPECTED;
    // The callback is kept before the mode is tested, so a call that returns E_NOTIMPL here has
    // still replaced the earlier callback.
    tempTintCallback_.set(callback, context);
    if (!tempTintMode())
        return E_NOTIMPL;
    pipeline_->wbTempTintOnce.set(&TempTintToCamera, this);
    if (LogInfoOn())
        LogMessage("%s", "PL_AwbOnce");
    // The request is raised last, so that the callback and the hook are already in place when the
    // pipeline acts on it. Raised earlier, a result could arrive with nobody to receive it.
    c->wbOnceRequest = 1;
    return S_OK;
}

HRESULT BaseImpl::AwbInit(QUENDELVIS_WHITEBALANCE_CALLBACK callback, void* context)
{
    if (isMonochrome())
        return E_NOTIMPL;
    PlContext* c = colourContext();
    if (!started_ || !c)
        return E_UNEXPECTED;
    whiteBalanceCallback_.set(callback, context);
    if (tempTintMode())
        return E_NOTIMPL;
    // The same one-shot path as in AwbOnce, but the result comes as gains through its own hook.
    pipeline_->wbGainOnce.set(&GainsToCamera, this);
    if (LogInfoOn())
        LogMessage("%s", "PL_AwbInit");
    // Both white balance calls raise this one request flag. The mode test lets only one of them
    // get this far, and it must again come after the hook is set.
    c->wbOnceRequest = 1;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Black balance

HRESULT BaseImpl::AbbOnce(QUENDELVIS_BLACKBALANCE_CALLBACK callback, void* context)
{
    PlContext* c = colourContext();
    if (!started_ || !c)
        return E_UNEXPECTED;
    // Black balance has no monochrome or mode test, so once the camera is started this path always
    // runs to the end. The order is the same: callback, hook, then request.
    blackBalanceCallback_.set(callback, context);
    pipeline_->bbOnce.set(&BlackToCamera, this);
    if (LogInfoOn())
        LogMessage("%s", "PL_AbbOnce");
    c->bbOnceRequest = 1;
    return S_OK;
}

HRESULT BaseImpl::put_BlackBalance(const unsigned short level[3])
{
    if (!level)
        return E_POINTER;
    // A monochrome sensor has a single black level, so the three values must agree.
    if (isMonochrome() && (level[0] != level[1] || level[1] != level[2]))
        return E_INVALIDARG;
    // The limit follows the bit depth and is itself allowed, since the test below refuses only
    // larger values. In a high-bit format with FLAG_RAW12, 4096 passes and 4097 does not. The
    // flags are tried in order, so FLAG_RAW10 decides when several are set.
    uint32_t limit = 256;
    if (pipeline_ && model_ && PlIsHighBitFormat(pipeline_->pixelFormat)) {
        const uint64_t f = model_->flag;
        if (f & FLAG_RAW10)
            limit = 1024;
        else if (f & (FLAG_RAW12 | FLAG_FMT10))
            limit = 4096;
        else if (f & FLAG_RAW14)
            limit = 16384;
        else
            limit = 65536;
    }
    for (int i = 0; i < 3; ++i)
        if (level[i] > limit)
            return E_INVALIDARG;
    if (!pipeline_)
        return E_UNEXPECTED;
    return pipeline_->PL_SetBlackBalance(level);
}

HRESULT BaseImpl::get_BlackBalance(unsigned short level[3])
{
    if (!level)
        return E_POINTER;
    PlContext* c = colourContext();
    for (int i = 0; i < 3; ++i)
        level[i] = c ? c->settings.blackLevels[i] : 0;
    return c ? S_OK : E_UNEXPECTED;
}

// ---------------------------------------------------------------------------------------------
// Level range

HRESULT BaseImpl::put_LevelRange(const unsigned short low[4], const unsigned short high[4])
{
    if (!low || !high)
        return E_POINTER;
    if (LogInfoOn())
        LogMessage("%s: low = %hu, %hu, %hu, %hu; high = %hu, %hu, %hu, %hu", "put_LevelRange", low[0], low[1], low[2],
                   low[3], high[0], high[1], high[2], high[3]);
    if (!pipeline_)
        return E_UNEXPECTED;
    // The front takes the levels as bytes, so they are converted into local arrays first; values
    // from 0 to 255 pass through unchanged. The arrays live only for the duration of the call.
    uint8_t lo[4], hi[4];
    for (int i = 0; i < 4; ++i) {
        lo[i] = static_cast<uint8_t>(low[i]);
        hi[i] = static_cast<uint8_t>(high[i]);
    }
    return pipeline_->SetLevelRange(lo, hi);
}

HRESULT BaseImpl::get_LevelRange(unsigned short low[4], unsigned short high[4])
{
    if (!low || !high)
        return E_POINTER;
    PlContext* c = colourContext();
    // Without a context the caller reads the full range, 0 to 255, in all four channels, together
    // with E_UNEXPECTED.
    for (int i = 0; i < 4; ++i) {
        low[i] = c ? c->settings.levelLow[i] : 0;
        high[i] = c ? c->settings.levelHigh[i] : 255;
    }
    return c ? S_OK : E_UNEXPECTED;
}

HRESULT BaseImpl::put_LevelRangeV2(unsigned short mode, const RECT* rect, const unsigned short low[4],
                                   const unsigned short high[4])
{
    if (rect) {
        // The device reads rectangles on its own column grid.
        const LONG align = device_ ? device_->getRectAlign() : 1;
        // Both the left edge and the width must be multiples of the grid: with a grid of 4, left =
        // 8 and width = 100 pass, while left = 6 is refused. Testing align > 0 first also avoids a
        // division by zero. Rows are not restricted.
        if (align > 0 && (rect->left % align != 0 || (rect->right - rect->left) % align != 0))
            return E_INVALIDARG;
    }
    if (!pipeline_)
        return E_UNEXPECTED;
    return pipeline_->SetLevelRangeV2(static_cast<int16_t>(mode), rect, low, high);
}

HRESULT BaseImpl::get_LevelRangeV2(unsigned short* mode, RECT* rect, unsigned short low[4], unsigned short high[4])
{
    // Mode and rectangle are written only for models with FLAG_LEVELRANGE_HARDWARE. On other
    // models they keep what the caller put there while the call still returns S_OK, so callers
    // should initialise them.
    if (pipeline_ && modelHasFlag(FLAG_LEVELRANGE_HARDWARE)) {
        if (mode)
            *mode = static_cast<unsigned short>(pipeline_->levelRangeMode);
        if (rect) {
            const int32_t* r = pipeline_->levelRangeRect;
            *rect = RECT{r[0], r[1], r[2], r[3]};
        }
    }
    const PlContext* c = colourContext();
    for (int i = 0; i < 4; ++i) {
        if (low)
            low[i] = c ? c->settings.levelLow[i] : 0;
        if (high)
            high[i] = c ? c->settings.levelHigh[i] : 0;
    }
    return S_OK;
}

HRESULT BaseImpl::LevelRangeAuto()
{
    // Needs a running camera, unlike the manual setters above, which can be used before the start.
    if (!started_)
        return E_UNEXPECTED;
    if (LogInfoOn())
        LogMessage("%s", "LevelRangeAuto");
    return pipeline_ ? pipeline_->PlbLevelRangeAuto() : E_UNEXPECTED;
}

// ---------------------------------------------------------------------------------------------
// Vignetting

HRESULT BaseImpl::put_VignetEnable(int enable)
{
    if (!pipeline_)
        return E_UNEXPECTED;
    return pipeline_->SetVignetEnable(enable ? 1 : 0);
}

HRESULT BaseImpl::get_VignetEnable(int* enable)
{
    if (!enable)
        return E_POINTER;
    PlContext* c = colourContext();
    if (c) {
        // Read under settingsLock so that the value is not fetched while another holder of the
        // lock is changing it.
        std::lock_guard<std::mutex> lock(c->settingsLock);
        *enable = c->settings.vignetEnable ? 1 : 0;
    } else {
        *enable = 0;
    }
    return c ? S_OK : E_UNEXPECTED;
}

HRESULT BaseImpl::put_VignetAmount(double amount)
{
    // NaN is no amount: it would pass the clamp and poison every table entry.
    if (amount != amount)
        return E_INVALIDARG;
    // Amount and mid point share one front operation; null marks the value this call does not
    // carry. The pointer refers to the parameter itself, so it is valid only during the call.
    return pipeline_ ? pipeline_->PlbSetVignet(&amount, nullptr) : E_UNEXPECTED;
}

HRESULT BaseImpl::get_VignetAmount(double* amount)
{
    if (!amount)
        return E_POINTER;
    PlContext* c = colourContext();
    if (c) {
        std::lock_guard<std::mutex> lock(c->settingsLock);
        *amount = c->settings.vignetAmount;
    } else {
        *amount = 0.0;
    }
    return c ? S_OK : E_UNEXPECTED;
}

HRESULT BaseImpl::put_VignetMidPoint(double midPoint)
{
    // NaN is the only value that differs from itself, so this single comparison detects it.
    if (midPoint != midPoint)
        return E_INVALIDARG;
    return pipeline_ ? pipeline_->PlbSetVignet(nullptr, &midPoint) : E_UNEXPECTED;
}

HRESULT BaseImpl::get_VignetMidPoint(double* midPoint)
{
    if (!midPoint)
        return E_POINTER;
    PlContext* c = colourContext();
    if (c) {
        std::lock_guard<std::mutex> lock(c->settingsLock);
        *midPoint = c->settings.vignetMidPoint;
    } else {
        *midPoint = 0.125;
    }
    return c ? S_OK : E_UNEXPECTED;
}

// ---------------------------------------------------------------------------------------------
// Caller's tables, colour matrix, pipeline flags

namespace {
// A copy of the caller's table in the front's storage (allocated once, then overwritten in
// place); null for no table.
template <typename T>
const T* KeepTable(std::vector<T>& copy, const T* table, size_t entries)
{
    // No table leaves the old copy allocated and intact, so a context that still points into it
    // does not read freed memory.
    if (!table)
        return nullptr;
    // The size is the same at every call for a given vector, so only the first call allocates.
    // Later ones overwrite in place and the address already handed to a context stays valid. The
    // caller's table must hold at least this many entries.
    copy.resize(entries);
    std::copy(table, table + entries, copy.begin());
    return copy.data();
}
// One entry for each possible sample value: 2^8 for 8-bit samples and 2^16 for 16-bit ones.
constexpr size_t kTable8 = 256, kTable16 = 65536;
}  // namespace

HRESULT BaseImpl::put_Linear(const unsigned char* table8, const unsigned short* table16)
{
    if (!pipeline_)
        return E_UNEXPECTED;
    PlBase& front = *pipeline_;
    // Both copies are renewed whichever context exists, so the front remembers the table of the
    // other depth as well.
    front.linearTable8 = KeepTable(front.linearCopy8, table8, kTable8);
    front.linearTable16 = KeepTable(front.linearCopy16, table16, kTable16);
    // Only one context is updated, the 8-bit one when it exists. A null table leaves the context's
    // current pointer alone, so its linear table is never set to null here.
    if (PlContext* c8 = front.pl8) {
        if (front.linearTable8)
            c8->linearLut8 = front.linearTable8;
    } else if (PlContext* c16 = front.pl16) {
        if (front.linearTable16)
            c16->linearLut16 = front.linearTable16;
    }
    return S_OK;
}

HRESULT BaseImpl::put_Curve(const unsigned char* table8, const unsigned short* table16)
{
    if (!pipeline_)
        return E_UNEXPECTED;
    PlBase& front = *pipeline_;
    front.curveTable8 = KeepTable(front.curveCopy8, table8, kTable8);
    front.curveTable16 = KeepTable(front.curveCopy16, table16, kTable16);
    // Unlike put_Linear, this updates both contexts if they exist, and it passes null on: a
    // missing table removes the curve from the context of that depth.
    if (PlContext* c8 = front.pl8)
        c8->curveTables = front.curveTable8;
    if (PlContext* c16 = front.pl16)
        c16->curveTables = front.curveTable16;
    return S_OK;
}

HRESULT BaseImpl::put_ColorMatrix(const double matrix[9])
{
    if (isMonochrome())
        return E_NOTIMPL;
    if (!matrix)
        return E_POINTER;
    if (!pipeline_)
        return E_UNEXPECTED;
    return pipeline_->PlbSetColorMatrix(matrix);
}

HRESULT BaseImpl::put_PipelineFlags(uint8_t flags)
{
    return pipeline_ ? pipeline_->PlbSetPipelineFlags(flags) : E_UNEXPECTED;
}

HRESULT BaseImpl::get_PipelineFlags(uint8_t* flags)
{
    if (!flags)
        return E_POINTER;
    // With no context the flags read as 0 and the call still returns S_OK, so the result code does
    // not show whether a pipeline exists.
    PlContext* c = colourContext();
    *flags = c ? c->settings.stageMask : 0;
    return S_OK;
}
