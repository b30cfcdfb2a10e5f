// PlBase: the colour settings that the camera object hands to the front (hue, saturation,
// brightness, contrast, gamma, white and black balance, level range, vignetting, rotation, the
// caller's initial gains and colour matrix, stage enables). Each checks that a pipeline exists,
// stores the value in the pipeline's settings and rebuilds the tables that depend on it; the
// frame stages pick up the new tables with the next frame.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <mutex>

#include "sdk/core/implcfg.h"
#include "sdk/core/log.h"
#include "sdk/device/icam.h"
#include "sdk/device/model.h"
#include "sdk/pipeline/pl_colour.h"
#include "sdk/pipeline/pl_stages.h"
#include "sdk/pipeline/plbase.h"

namespace {
// Pushes the current white balance gains into the variant that matches the pipeline's sample
// width. Callers store the new gains first, because this takes nothing but the context.
void updateWb(PlContext* c)
{
    if (c->is16)
        PL_UpdateWbGain16(c);
    else
        PL_UpdateWbGain8(c);
}

// Rebuilds the tone table for the pipeline's sample width, so contrast, gamma and stage mask must
// already be in the settings when it is called.
void rebuildTone(PlContext* c)
{
    if (c->is16)
        PL_RebuildToneLut16(c);
    else
        PL_RebuildToneLut8(c);
}

// Shared path for contrast and gamma, which feed one tone table and are therefore stored as a
// pair.
void setContrastGamma(PlContext* c, int contrast, int gamma)
{
    if (LogInfoOn())
        LogMessage("%s: %d, %d", "PL_SetContrastGamma", contrast, gamma);
    // Unchanged values skip the table rebuild. A caller that needs a rebuild for another reason
    // has to call rebuildTone itself, as PlbSetPipelineFlags does.
    if (c->settings.contrast == contrast && c->settings.gamma == gamma)
        return;
    {
        // The lock covers just the two stores, so no other holder of it sees a new contrast beside
        // an old gamma. It is released before the table is rebuilt.
        std::lock_guard<std::mutex> lock(c->settingsLock);
        c->settings.contrast = contrast;
        c->settings.gamma = gamma;
    }
    rebuildTone(c);
}
}  // namespace

HRESULT PlBase::PlbSetHsb(int hue, int saturation, int brightness)
{
    PlContext* c = pipeline();
    if (!c)
        return E_UNEXPECTED;
    // A refusal by the HSB setter gives the same code as a missing pipeline, so the caller cannot
    // tell the two apart.
    const bool ok = c->is16 ? PL_SetHSB16(c, hue, saturation, brightness) : PL_SetHSB8(c, hue, saturation, brightness);
    return ok ? S_OK : E_UNEXPECTED;
}

HRESULT PlBase::PlbSetContrast(int contrast)
{
    PlContext* c = pipeline();
    if (!c)
        return E_UNEXPECTED;
    // The gamma already stored goes along with the new contrast, pulled into 20 to 180 on the way;
    // a stored gamma of 0 would be written back as 20.
    setContrastGamma(c, contrast, std::clamp<int>(c->settings.gamma, 20, 180));
    return S_OK;
}

// Unlike the contrast setter, this updates both the 8-bit and the 16-bit pipeline when they exist,
// and fails only when neither does. Each keeps its own stored contrast, limited to -100 to 100.
HRESULT PlBase::PlbSetGamma(int gamma)
{
    if (!pl8 && !pl16)
        return E_UNEXPECTED;
    for (PlContext* c : {pl8, pl16})
        if (c)
            setContrastGamma(c, std::clamp<int>(c->settings.contrast, -100, 100), gamma);
    return S_OK;
}

HRESULT PlBase::PlbSetTempTint(int32_t temperature, int32_t tint)
{
    PlContext* c = pipeline();
    if (!c)
        return E_FAIL;
    if (LogInfoOn())
        LogMessage("%s: %d, %d", "PL_SetWhiteBalanceTempTint", temperature, tint);
    {
        // Temperature, tint and the gains derived from them change under one lock, so they stay
        // consistent with each other. updateWb then works from the finished gains.
        std::lock_guard<std::mutex> lock(c->settingsLock);
        c->settings.wbTemp = temperature;
        c->settings.wbTint = tint;
        TempTintToGain(temperature, tint, c->wbGain);
    }
    updateWb(c);
    if (cfg) {
        cfg->putInt32("WhiteBalanceTemp", temperature);
        cfg->putInt32("WhiteBalanceTint", tint);
    }
    return S_OK;
}

// Needs no pipeline: the caller's gains are kept in the object first, and ApplyInitWbGain takes
// its input from there.
HRESULT PlBase::PlbSetInitWbGain(const uint16_t gains[3])
{
    for (int i = 0; i < 3; ++i)
        initWbGainSrc[i] = gains[i];
    ApplyInitWbGain();
    return S_OK;
}

HRESULT PlBase::PlbSetColorMatrix(const double matrix[9])
{
    std::copy(matrix, matrix + 9, colorMatrixSrc);
    ApplyColorMatrix();
    return S_OK;
}

HRESULT PlBase::PlbSetPipelineFlags(uint8_t flags)
{
    // The 8-bit pipeline is preferred; the 16-bit one is considered only if there is no 8-bit one
    // and the model has a high bit depth.
    PlContext* c = pl8 ? pl8 : (modelHasHighBit() ? pl16 : nullptr);
    if (!c)
        return E_UNEXPECTED;
    c->settings.stageMask = flags;
    // Both tables are rebuilt unconditionally, since the mask can change while contrast, gamma and
    // gains stay the same.
    rebuildTone(c);
    updateWb(c);
    return S_OK;
}

HRESULT PlBase::PL_SetWhiteBalanceGain(const int32_t gains[3])
{
    // While the configuration selects temperature and tint mode, RGB gains are refused before
    // anything is stored.
    if (cfg && cfg->temptint.load() != 0)
        return E_NOTIMPL;
    PlContext* c = pipeline();
    if (!c)
        return E_UNEXPECTED;
    if (LogInfoOn())
        LogMessage("%s: %d, %d, %d", "PL_SetWhiteBalanceGain", gains[0], gains[1], gains[2]);
    // Monochrome models report success but store nothing.
    if (modelHas(FLAG_MONO))
        return S_OK;
    static const char* const kKeys[3] = {"WBGainR", "WBGainG", "WBGainB"};
    int32_t g[3];
    for (int i = 0; i < 3; ++i) {
        // The configuration receives the limited value, not the caller's: 200 is saved as 127.
        g[i] = std::clamp<int32_t>(gains[i], -127, 127);
        if (cfg)
            cfg->putInt32(kKeys[i], g[i]);
    }
    {
        std::lock_guard<std::mutex> lock(c->settingsLock);
        // Adding 128 turns -127..127 into 1..255, so a gain is never zero. Inputs 0, 10, -20
        // become 128, 138, 108; wbTemp then holds 128 + 138 * 65536 = 9044096 and wbTint holds
        // 108.
        for (int i = 0; i < 3; ++i)
            c->wbGain[i] = g[i] + 128;
        // The stored settings record keeps the RGB gains packed in the temperature/tint words.
        c->settings.wbTemp = static_cast<int32_t>(static_cast<uint32_t>(c->wbGain[0] & 0xFFFF) |
                                                  (static_cast<uint32_t>(c->wbGain[1] & 0xFFFF) << 16));
        c->settings.wbTint = c->wbGain[2];
    }
    updateWb(c);
    return S_OK;
}

HRESULT PlBase::PL_SetBlackBalance(const uint16_t levels[3])
{
    PlContext* c = pipeline();
    if (!c)
        return E_UNEXPECTED;
    if (LogInfoOn())
        LogMessage("%s: %d, %d, %d", "PL_SetBlackBalance", levels[0], levels[1], levels[2]);
    std::lock_guard<std::mutex> lock(c->settingsLock);
    for (int i = 0; i < 3; ++i)
        c->settings.blackLevels[i] = levels[i];
    return S_OK;
}

// Takes four low/high pairs and checks each on its own. The settings are updated even on cameras
// that apply the range themselves; only the table build is skipped for them.
HRESULT PlBase::SetLevelRange(const uint8_t low[4], const uint8_t high[4])
{
    PlContext* c = pipeline();
    if (!c)
        return E_UNEXPECTED;
    for (int i = 0; i < 4; ++i) {
        // A pair that is equal or reversed falls back to the full range, so the stored low is
        // always below the stored high: 200/200 becomes 0/255.
        const bool ordered = low[i] < high[i];
        c->settings.levelLow[i] = ordered ? low[i] : 0;
        c->settings.levelHigh[i] = ordered ? high[i] : 255;
    }
    // Cameras with the on-camera level range apply it themselves.
    if (!modelHas(FLAG_LEVELRANGE_HARDWARE)) {
        if (c->is16)
            PL_BuildLevelLut16(c);
        else
            PL_BuildLevelLut8(c);
    }
    return S_OK;
}

namespace {
// Low bytes of four caller levels.
void LowBytes(const uint16_t in[4], uint8_t out[4])
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(in[i]);
}
}  // namespace

// Finds, for each of four histograms, where about 0.6 percent of the total lies at either end,
// then returns the widest range among them. The share assumes bins that are fractions of the
// whole. The result may have low at or above high; SetLevelRange turns that into 0/255.
void PlBase::CalcLevelRangeAuto(const float h[4][256], uint8_t& low, uint8_t& high)
{
    constexpr double kShare = 0.006;
    uint8_t lows[4], highs[4];
    for (int k = 0; k < 4; ++k) {
        lows[k] = 0;
        float sum = 0;
        for (int i = 0; i < 255; ++i) {
            sum += h[k][i];
            // Stops once adding the next bin would move the sum farther from the share than it is
            // now. With bins 0.002, 0.003, 0.004 the sum 0.005 is off by 0.001 and 0.009 would be
            // off by 0.003, so low becomes 2. Equal distance continues, so empty bins are passed
            // over, and an all-zero histogram keeps 0 and 255.
            if (std::abs(double{sum} + h[k][i + 1] - kShare) > std::abs(double{sum} - kShare)) {
                lows[k] = static_cast<uint8_t>(i + 1);
                break;
            }
        }
        highs[k] = 255;
        sum = 0;
        // The same search from the bright end downwards; the bound of 1 keeps the look at bin i -
        // 1 inside the array.
        for (int i = 255; i >= 1; --i) {
            sum += h[k][i];
            if (std::abs(double{sum} + h[k][i - 1] - kShare) > std::abs(double{sum} - kShare)) {
                highs[k] = static_cast<uint8_t>(i - 1);
                break;
            }
        }
    }
    // The lowest low and highest high keep any one channel from being cut more than its own
    // histogram suggests.
    low = *std::min_element(lows, lows + 4);
    high = *std::max_element(highs, highs + 4);
    if (LogInfoOn())
        LogMessage("%s: %hhu, %hhu", "CalcLevelRangeAuto", low, high);
}

HRESULT PlBase::PlbLevelRangeAuto()
{
    if (modelHas(FLAG_LEVELRANGE_HARDWARE))
        return S_OK;
    PlContext* c = pipeline();
    if (!c)
        return E_UNEXPECTED;
    float h[4][256];
    {
        // Copies the histograms out under the statistics lock, so the search runs on one stable
        // set without holding the lock.
        std::lock_guard<std::mutex> lock(c->statsLock);
        std::memcpy(h, c->published, sizeof h);
    }
    uint8_t low = 0, high = 255;
    CalcLevelRangeAuto(h, low, high);
    const uint8_t lows[4] = {low, low, low, low}, highs[4] = {high, high, high, high};
    return SetLevelRange(lows, highs);
}

// Without the hardware range, modes 0 (manual) and 1 (automatic, once) work on the pipeline tables
// and the rectangle is ignored. With it, the request is checked, remembered here, and sent to the
// device if it is running.
HRESULT PlBase::SetLevelRangeV2(int16_t mode, const RECT* rect, const uint16_t* low, const uint16_t* high)
{
    uint8_t lo[4] = {0, 0, 0, 0}, hi[4] = {255, 255, 255, 255};
    if (!modelHas(FLAG_LEVELRANGE_HARDWARE)) {
        if (mode == 0) {
            if (!low || !high)
                return E_POINTER;
            LowBytes(low, lo);
            LowBytes(high, hi);
            return SetLevelRange(lo, hi);
        }
        // The comma drops the inner result, so this mode reports S_OK even when no pipeline
        // exists.
        if (mode == 1)
            return PlbLevelRangeAuto(), S_OK;
        return E_INVALIDARG;
    }
    // Only modes 0 and -2 read the level arrays; the others may pass null.
    if ((mode == 0 || mode == -2) && (!low || !high))
        return E_POINTER;
    if (mode != 0 && mode != -2 && mode != 1 && mode != 2 && mode != -1)
        return E_INVALIDARG;
    if (rect) {
        int w = 0, h = 0;
        previewSize(resIndex, w, h);
        // Right and bottom may equal the preview size, as they are compared with a strict
        // greater-than.
        if (rect->left < 0 || rect->top < 0 || rect->right > w || rect->bottom > h)
            return E_INVALIDARG;
        // Walks the four consecutive RECT fields in the order left, top, right, bottom. A null
        // rectangle leaves the stored one as it was.
        for (int i = 0; i < 4; ++i)
            levelRangeRect[i] = (&rect->left)[i];
    }
    if (mode == 0 || mode == -2) {
        levelRangeMode = mode;
        LowBytes(low, lo);
        LowBytes(high, hi);
        SetLevelRange(lo, hi);
        // Storing and saving come before the running check, so levels set on a stopped camera are
        // kept and the call answers S_FALSE.
        SaveLevelRange(lo, hi);
        if (LogInfoOn())
            LogMessage("%s: %hu, low = (%hu, %hu, %hu, %hu), high = (%hu, %hu, %hu, %hu)", "SetLevelRangeV2",
                       static_cast<uint16_t>(mode), low[0], low[1], low[2], low[3], high[0], high[1], high[2],
                       high[3]);
        if (!started || !device)
            return S_FALSE;
        static const uint16_t kFullLow[4] = {0, 0, 0, 0}, kFullHigh[4] = {255, 255, 255, 255};
        // Mode -2 keeps the caller's levels in the settings but sends the device the full range 0
        // to 255; mode 0 sends the levels themselves.
        return mode == 0 ? device->bWriteLevelRange(0, rect, low, high)
                         : device->bWriteLevelRange(0, rect, kFullLow, kFullHigh);
    }
    if (mode == 1 || mode == 2) {
        levelRangeMode = mode;
        if (LogInfoOn())
            LogMessage("%s: %hu", "SetLevelRangeV2", static_cast<uint16_t>(mode));
        if (started && device) {
            // A device failure returns before the frame counter or the configuration is touched,
            // though levelRangeMode already holds the new mode.
            const HRESULT hr = device->bWriteLevelRange(static_cast<uint16_t>(mode), rect, nullptr, nullptr);
            if (FAILED(hr))
                return hr;
        }
        if (mode == 1)
            levelRangeFrames = 0;
        else if (cfg)
            cfg->putUShort("LevelRange", 2);
        return S_OK;
    }
    if (!started || !device)
        return S_FALSE;
    // Only mode -1 arrives here. It sends the rectangle with 0xFFFF, which is -1 in 16 bits, and
    // leaves mode and levels unchanged.
    return device->bWriteLevelRange(0xFFFF, rect, nullptr, nullptr);
}

// Switching on always rebuilds the tables, because PlbSetVignet skips them while the stage is off.
// Switching off leaves them alone.
HRESULT PlBase::SetVignetEnable(uint8_t on)
{
    PlContext* c = pipeline();
    if (!c)
        return E_UNEXPECTED;
    // The tables are complete before the enable flag lets the stage read them.
    if (on)
        plstage::BuildVignetTables(c, c->frameWidth, c->frameHeight);
    std::lock_guard<std::mutex> lock(c->settingsLock);
    c->settings.vignetEnable = on;
    return S_OK;
}

HRESULT PlBase::PlbSetVignet(const double* amount, const double* midPoint)
{
    PlContext* c = pipeline();
    if (!c)
        return E_UNEXPECTED;
    bool enabled = false;
    {
        std::lock_guard<std::mutex> lock(c->settingsLock);
        // A null pointer keeps that stored value, so either one can be changed alone. Both are
        // then limited: a midpoint of 0.4 becomes 0.25.
        if (amount)
            c->settings.vignetAmount = *amount;
        if (midPoint)
            c->settings.vignetMidPoint = *midPoint;
        c->settings.vignetAmount = std::clamp(c->settings.vignetAmount, -100.0, 100.0);
        c->settings.vignetMidPoint = std::clamp(c->settings.vignetMidPoint, 0.0, 0.25);
        // The flag is copied under the lock so the table build can run after the lock is released.
        enabled = c->settings.vignetEnable != 0;
    }
    if (enabled)
        plstage::BuildVignetTables(c, c->frameWidth, c->frameHeight);
    return S_OK;
}

HRESULT PlBase::PL_SetRotate(uint32_t degrees)
{
    PlContext* c = pipeline();
    if (!c)
        return E_UNEXPECTED;
    if (LogInfoOn())
        LogMessage("%s: %d", "PL_SetRotate", static_cast<int>(degrees));
    // Any angle other than 90, 180 or 270, including 0, leaves no bit set and so turns rotation
    // off.
    uint32_t bits = 0;
    if (degrees == 90)
        bits = PLF_ROTATE90;
    else if (degrees == 180)
        bits = PLF_ROTATE180;
    else if (degrees == 270)
        bits = PLF_ROTATE270;
    constexpr uint32_t kMask = PLF_ROTATE90 | PLF_ROTATE180 | PLF_ROTATE270;
    std::lock_guard<std::mutex> lock(c->settingsLock);
    // Clears all three rotation bits before setting the new one, so at most one is set and
    // unrelated flags survive. No change gives S_FALSE.
    const uint32_t next = (c->settings.plFlags & ~kMask) | bits;
    if (next == c->settings.plFlags)
        return S_FALSE;
    // The 90 and 270 degree turns need their scratch buffer before a frame can be turned.
    if (bits & (PLF_ROTATE90 | PLF_ROTATE270))
        PL_RotateBuffer(c);
    c->settings.plFlags = next;
    return S_OK;
}
