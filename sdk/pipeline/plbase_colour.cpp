// PlBase: the colour settings that the camera object hands to the front (hue, saturation,
// brightness, contrast, gamma, white and black balance, level range, vignetting, rotation, the
// caller's initial gains and colour matrix, stage enables). Each checks that a pipeline exists,
// stores the value in the pipeline's settings and rebuilds the tables that depend on it; the
// frame stages pick up the new tables with the next frame.
#include <algorithm>
#include <cstdint>
#include <mutex>

#include "sdk/core/implcfg.h"
#include "sdk/core/log.h"
#include "sdk/device/model.h"
#include "sdk/pipeline/pl_colour.h"
#include "sdk/pipeline/pl_stages.h"
#include "sdk/pipeline/plbase.h"

namespace {
void updateWb(PlContext* c)
{
    if (c->is16)
        PL_UpdateWbGain16(c);
    else
        PL_UpdateWbGain8(c);
}

void rebuildTone(PlContext* c)
{
    if (c->is16)
        PL_RebuildToneLut16(c);
    else
        PL_RebuildToneLut8(c);
}

void setContrastGamma(PlContext* c, int contrast, int gamma)
{
    if (LogInfoOn())
        LogMessage("%s: %d, %d", "PL_SetContrastGamma", contrast, gamma);
    if (c->settings.contrast == contrast && c->settings.gamma == gamma)
        return;
    c->settings.contrast = contrast;
    c->settings.gamma = gamma;
    rebuildTone(c);
}
}  // namespace

HRESULT PlBase::PlbSetHsb(int hue, int saturation, int brightness)
{
    PlContext* c = pipeline();
    if (!c)
        return E_UNEXPECTED;
    const bool ok = c->is16 ? PL_SetHSB16(c, hue, saturation, brightness) : PL_SetHSB8(c, hue, saturation, brightness);
    return ok ? S_OK : E_UNEXPECTED;
}

HRESULT PlBase::PlbSetContrast(int contrast)
{
    PlContext* c = pipeline();
    if (!c)
        return E_UNEXPECTED;
    setContrastGamma(c, contrast, std::clamp<int>(c->settings.gamma, 20, 180));
    return S_OK;
}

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

HRESULT PlBase::PlbSetInitWbGain(const uint16_t gains[3])
{
    for (int i = 0; i < 3; ++i)
        initWbGainSrc[i] = gains[i];
    ApplyInitWbGain();
    if (PlContext* c = pipeline())
        updateWb(c);
    return S_OK;
}

HRESULT PlBase::PlbSetColorMatrix(const double matrix[9])
{
    std::copy(matrix, matrix + 9, colorMatrixSrc);
    ApplyColorMatrix();
    if (PlContext* c = pipeline()) {
        if (c->is16)
            PL_BuildColorMatrix16(c);
        else
            PL_BuildColorMatrix8(c);
    }
    return S_OK;
}

HRESULT PlBase::PlbSetPipelineFlags(uint8_t flags)
{
    PlContext* c = pl8 ? pl8 : (modelHasHighBit() ? pl16 : nullptr);
    if (!c)
        return E_UNEXPECTED;
    c->settings.stageMask = flags;
    rebuildTone(c);
    updateWb(c);
    return S_OK;
}

HRESULT PlBase::PL_SetWhiteBalanceGain(const int32_t gains[3])
{
    if (cfg && cfg->temptint.load() != 0)
        return E_NOTIMPL;
    PlContext* c = pipeline();
    if (!c)
        return E_UNEXPECTED;
    if (LogInfoOn())
        LogMessage("%s: %d, %d, %d", "PL_SetWhiteBalanceGain", gains[0], gains[1], gains[2]);
    if (modelHas(FLAG_MONO))
        return S_OK;
    static const char* const kKeys[3] = {"WBGainR", "WBGainG", "WBGainB"};
    int32_t g[3];
    for (int i = 0; i < 3; ++i) {
        g[i] = std::clamp<int32_t>(gains[i], -127, 127);
        if (cfg)
            cfg->putInt32(kKeys[i], g[i]);
    }
    {
        std::lock_guard<std::mutex> lock(c->settingsLock);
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

HRESULT PlBase::SetLevelRange(const uint8_t low[4], const uint8_t high[4])
{
    PlContext* c = pipeline();
    if (!c)
        return E_UNEXPECTED;
    for (int i = 0; i < 4; ++i) {
        const bool ordered = low[i] < high[i];
        c->settings.levelLow[i] = ordered ? low[i] : 0;
        c->settings.levelHigh[i] = ordered ? high[i] : 255;
    }
    // Cameras with the on-camera level range apply it themselves.
    if (!modelHas(uint64_t{1} << 41)) {
        if (c->is16)
            PL_BuildLevelLut16(c);
        else
            PL_BuildLevelLut8(c);
    }
    return S_OK;
}

HRESULT PlBase::SetVignetEnable(uint8_t on)
{
    PlContext* c = pipeline();
    if (!c)
        return E_UNEXPECTED;
    // The tables are complete before the enable flag lets the stage read them.
    if (on)
        plstage::BuildVignetTables(c, c->frameWidth, c->frameHeight);
    c->settings.vignetEnable = on;
    return S_OK;
}

HRESULT PlBase::PlbSetVignet(const double* amount, const double* midPoint)
{
    PlContext* c = pipeline();
    if (!c)
        return E_UNEXPECTED;
    if (amount)
        c->settings.vignetAmount = *amount;
    if (midPoint)
        c->settings.vignetMidPoint = *midPoint;
    c->settings.vignetAmount = std::clamp(c->settings.vignetAmount, -100.0, 100.0);
    c->settings.vignetMidPoint = std::clamp(c->settings.vignetMidPoint, 0.0, 0.25);
    if (c->settings.vignetEnable)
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
    uint32_t bits = 0;
    if (degrees == 90)
        bits = PLF_ROTATE90;
    else if (degrees == 180)
        bits = PLF_ROTATE180;
    else if (degrees == 270)
        bits = PLF_ROTATE270;
    constexpr uint32_t kMask = PLF_ROTATE90 | PLF_ROTATE180 | PLF_ROTATE270;
    std::lock_guard<std::mutex> lock(c->settingsLock);
    const uint32_t next = (c->settings.plFlags & ~kMask) | bits;
    if (next == c->settings.plFlags)
        return S_FALSE;
    // The 90 and 270 degree turns need their scratch buffer before a frame can be turned.
    if (bits & (PLF_ROTATE90 | PLF_ROTATE270))
        PL_RotateBuffer(c);
    c->settings.plFlags = next;
    return S_OK;
}
