// Loading and saving the pipeline's settings through the camera's settings store.
#include <cstdio>

#include "sdk/core/implcfg.h"
#include "sdk/device/model.h"
#include "sdk/pipeline/pipeline.h"

namespace {

// Name of the exposure-time key: indexed by the resolution when times are kept per resolution.
void expoKey(const PlContext* c, char (&buf)[32])
{
    // Loading and saving both build the key here, so a time saved under one resolution is found
    // again under the same one. With per-resolution times and resIndex 2 the key is
    // "ExposureTime2". The resolution must therefore be settled before either runs.
    if (c->expoPerResolution)
        std::snprintf(buf, sizeof buf, "ExposureTime%d", static_cast<int>(c->resIndex));
    else
        std::snprintf(buf, sizeof buf, "%s", "ExposureTime");
}

uint8_t demosaicMethod(Implcfg& cfg, const char* key)
{
    // The range passed admits every byte, so the fallback is decided here: 4 stays 4, while 5 or
    // 200 becomes method 0 rather than the nearest valid method.
    const uint8_t v = cfg.getUCharRange(key, 0, 0, 255);
    return v >= 5 ? 0 : v;
}

void loadRect(Implcfg& cfg, const char* const keys[4], uint32_t rect[4])
{
    // The defaults follow the order of the keys, left and top low, right and bottom high. Each
    // edge is read by itself, so one missing key does not disturb the other three.
    const uint32_t defs[4] = {PL_RECT_DEFAULT_LOW, PL_RECT_DEFAULT_LOW, PL_RECT_DEFAULT_HIGH, PL_RECT_DEFAULT_HIGH};
    for (int i = 0; i < 4; ++i)
        rect[i] = cfg.getUInt32(keys[i], defs[i]);
}

// The order left, top, right, bottom is shared with the `rect` slots in loadRect and with the
// `store` lambda in PL_SaveSettings; changing it in one place would swap edges.
constexpr const char* kAeKeys[4] = {"AERectLeft", "AERectTop", "AERectRight", "AERectBottom"};
constexpr const char* kAwbKeys[4] = {"AWBRectLeft", "AWBRectTop", "AWBRectRight", "AWBRectBottom"};
constexpr const char* kAbbKeys[4] = {"ABBRectLeft", "ABBRectTop", "ABBRectRight", "ABBRectBottom"};

void setBit(uint32_t& flags, uint32_t bit, bool on)
{
    if (on)
        flags |= bit;
    else
        flags &= ~bit;
}

void loadSettings(PlContext* c)
{
    // Without a store the settings keep the values they had, and the two callers still apply them.
    Implcfg* cfg = c->cfg;
    if (!cfg)
        return;
    PlSettings& s = c->settings;
    const bool mono = PL_ModelHas(c, FLAG_MONO);
    const bool temptint = PL_TempTintMode(c);
    // The model record may be null, so the gain, low-noise and CG defaults below each have a
    // fallback of 0.
    const ModelRecord* m = c->model;

    if (!mono) {
        s.videoDemosaic = demosaicMethod(*cfg, "VideoDemosaic");
        s.stillDemosaic = demosaicMethod(*cfg, "StillDemosaic");
    }
    // 0 off, 1 continuous, 2 once; anything else stored becomes the default (not the nearest
    // mode: a damaged value says nothing about the mode wanted).
    {
        const int32_t def = cfg->ae.load() ? 1 : 0;
        // The full int32 range lets a damaged value such as 7 or -1 reach the test below, which
        // replaces it with the default instead of a limit.
        const int32_t v = cfg->getInt32Range("AutoExposureEnable", def, INT32_MIN, INT32_MAX);
        s.aeEnable = static_cast<uint32_t>(v >= 0 && v <= 2 ? v : def);
    }
    s.aeTarget = cfg->getUCharRange("AutoExposureTarget", 120, 16, 220);
    // Optional features are read only where the camera has them; otherwise the field keeps its
    // value.
    if (c->hasAePercent)
        s.aePercent = static_cast<uint8_t>(cfg->getInt32Range("AePercent", 10, 0, 100));
    if (c->hasAntiShutter)
        s.antiShutterEffect = static_cast<uint8_t>(cfg->getInt32Range("AntiShutterEffect", 1, 0, 1));

    char key[32];
    expoKey(c, key);
    s.expoTime = cfg->getUInt32Range(key, c->expoTimeDefault, c->expoTimeMin, c->expoTimeMax);
    // With no model record the gain range collapses to 0..0.
    const uint16_t gmin = m ? m->gainmin : 0, gmax = m ? m->gainmax : 0, gdef = m ? m->gaindef : 0;
    s.expoGain = cfg->getUShortRange("ExposureAGain", gdef, gmin, gmax);
    {
        // The exposure time and gain in effect start from the stored ones. Both are written under
        // one hold of the lock, so a reader that takes it cannot pair a new time with an old gain.
        std::lock_guard<std::mutex> g(c->settingsLock);
        c->curExpoTime = s.expoTime;
        c->curGain = s.expoGain;
    }

    if (mono) {
        char bbg[16];
        // The black level is kept per pixel format: format 3 uses the key "BBG3". Sixteen
        // characters hold the prefix, ten digits and the terminator.
        std::snprintf(bbg, sizeof bbg, "BBG%u", static_cast<unsigned>(c->pixelFormat));
        // The upper limit follows the output depth: 12 bits in the 16-bit pipeline gives 4095, the
        // 8-bit pipeline gives 255.
        const uint16_t max = c->is16 ? static_cast<uint16_t>((1u << c->outBits) - 1) : 255;
        const uint16_t v = cfg->getUShortRange(bbg, 0, 0, max);
        // A mono camera has a single level, copied into all three entries.
        s.blackLevels[0] = s.blackLevels[1] = s.blackLevels[2] = v;
    } else {
        // The mode decides which pair or triple of keys is used, and PL_SaveSettings makes the
        // same choice.
        if (temptint) {
            s.wbTemp = static_cast<int32_t>(cfg->getUInt32Range("WhiteBalanceTemp", 6503, 2000, 15000));
            s.wbTint = static_cast<int32_t>(cfg->getUInt32Range("WhiteBalanceTint", 1000, 200, 2500));
        } else {
            // Stored gains are signed about 0 but held in the context about 128: a stored -28
            // becomes 100, and saving subtracts the 128 again.
            c->wbGain[0] = cfg->getInt32Range("WBGainR", 0, -127, 127) + 128;
            c->wbGain[1] = cfg->getInt32Range("WBGainG", 0, -127, 127) + 128;
            c->wbGain[2] = cfg->getInt32Range("WBGainB", 0, -127, 127) + 128;
        }
        // The defaults of hue 0, saturation 128 and brightness 0, with contrast 0 and gamma 100
        // below, are the values PL_RebuildTones treats as leaving the picture unchanged.
        s.hue = cfg->getInt32Range("Hue", 0, -180, 180);
        s.saturation = cfg->getInt32Range("Saturation", 128, 0, 255);
        s.brightness = cfg->getInt32Range("Brightness", 0, -64, 64);
        s.monoEnable = static_cast<uint8_t>(cfg->getInt32Range("MonochromeEnable", 0, 0, 1));
    }
    s.contrast = cfg->getInt32Range("Contrast", 0, -100, 100);
    s.gamma = cfg->getInt32Range("Gamma", 100, 20, 180);
    s.mirrorDirection = static_cast<uint8_t>(cfg->getInt32Range("MirrorDirection", 0, 0, 3));
    // The policy, the threshold and the light frequency fall back to what the settings already
    // hold, so values set before loading survive an absent key.
    s.aePolicy = cfg->getUCharRange("AePolicy", s.aePolicy, 0, 3);
    s.aeThreshold = cfg->getUCharRange("AeThreshold", static_cast<uint8_t>(s.aeThreshold), 2, 15);
    loadRect(*cfg, kAeKeys, s.aeRect);
    loadRect(*cfg, kAwbKeys, s.awbRect);
    loadRect(*cfg, kAbbKeys, s.abbRect);
    s.lightFrequency = cfg->getUCharRange("HZ50", s.lightFrequency, 0, 2);
    setBit(s.plFlags, PLF_NEGATIVE, cfg->getUInt32Range("Negative", s.plFlags & PLF_NEGATIVE, 0, 1) != 0);
    if (PL_ModelHas(c, FLAG_LOW_NOISE))
        setBit(s.plFlags, PLF_LOW_NOISE, cfg->getUInt32Range("LowNoise", m && m->lownoise ? 1 : 0, 0, 1) != 0);
    if (PL_ModelHas(c, FLAG_CG)) {
        // The value is split over two flag bits: 2 sets PLF_CG_BIT1 and clears PLF_CG_BIT0. Saving
        // joins them again.
        const uint32_t cg = cfg->getUInt32Range("CG", m ? m->cg : 0, 0, 2);
        s.plFlags &= ~(PLF_CG_BIT0 | PLF_CG_BIT1);
        setBit(s.plFlags, PLF_CG_BIT0, (cg & 1) != 0);
        setBit(s.plFlags, PLF_CG_BIT1, (cg & 2) != 0);
    }
    // Only the exact angles 90, 180 and 270 select a rotation flag; a value such as 45 sets none.
    const uint32_t rotate = cfg->getUInt32("Rotate", 0);
    if (rotate == 90)
        s.plFlags |= PLF_ROTATE90;
    else if (rotate == 180)
        s.plFlags |= PLF_ROTATE180;
    else if (rotate == 270)
        s.plFlags |= PLF_ROTATE270;
    // 1 selects the fixed curve and 2, the default, the computed table; see PL_ToneMapTableFor.
    const uint32_t tone = cfg->getUInt32Range("ToneMapping", 2, 0, 2);
    if (tone == 1)
        s.plFlags |= PLF_TONEMAP1;
    else if (tone == 2)
        s.plFlags |= PLF_TONEMAP2;
    else
        s.plFlags &= ~(PLF_TONEMAP1 | PLF_TONEMAP2);
    const uint32_t usm = cfg->getUInt32Range("USM", 0, 0, 500);
    // The sharpening amount shares the flag word, so its old field is masked out before the new
    // one is shifted in. The limit of 500 needs nine bits of field.
    s.plFlags = (s.plFlags & ~PLF_USM_MASK) | (usm << PLF_USM_SHIFT);
    s.defectT1 = cfg->getUCharRange("DynamicDefectT1", 10, 10, 100);
    s.defectT2 = cfg->getUCharRange("DynamicDefectT2", 0, 0, 100);
}

}  // namespace

void PL_LoadSettings8(PlContext* c)
{
    if (!c)
        return;
    // Loading only fills the settings; the apply step must follow, since it works from what was
    // loaded.
    loadSettings(c);
    PL_ApplySettings8(c, false);
}

void PL_LoadSettings16(PlContext* c)
{
    if (!c)
        return;
    loadSettings(c);
    PL_ApplySettings16(c, false);
}

void PL_SaveSettings(PlContext* c)
{
    if (!c || !c->cfg)
        return;
    // Saving writes back under the keys that loadSettings reads, so a renamed key has to change in
    // both.
    Implcfg& cfg = *c->cfg;
    PlSettings& s = c->settings;
    const bool mono = PL_ModelHas(c, FLAG_MONO);

    if (!mono) {
        cfg.putUChar("VideoDemosaic", s.videoDemosaic);
        cfg.putUChar("StillDemosaic", s.stillDemosaic);
    }
    cfg.putUChar("AutoExposureTarget", s.aeTarget);
    cfg.putInt32("AutoExposureEnable", static_cast<int32_t>(s.aeEnable));
    cfg.putUChar("AutoExposureTarget", s.aeTarget);
    if (c->hasAePercent)
        cfg.putInt32("AePercent", s.aePercent);
    if (c->hasAntiShutter)
        cfg.putInt32("AntiShutterEffect", s.antiShutterEffect);
    char key[32];
    // With per-resolution times only the current resolution's entry is written; the others stay as
    // stored.
    expoKey(c, key);
    cfg.putUInt32(key, s.expoTime);
    cfg.putUShort("ExposureAGain", s.expoGain);
    if (!mono) {
        if (PL_TempTintMode(c)) {
            cfg.putUInt32("WhiteBalanceTemp", static_cast<uint32_t>(s.wbTemp));
            cfg.putUInt32("WhiteBalanceTint", static_cast<uint32_t>(s.wbTint));
        } else {
            cfg.putInt32("WBGainR", c->wbGain[0] - 128);
            cfg.putInt32("WBGainG", c->wbGain[1] - 128);
            cfg.putInt32("WBGainB", c->wbGain[2] - 128);
        }
        cfg.putInt32("Hue", s.hue);
        cfg.putInt32("Saturation", s.saturation);
        cfg.putInt32("Brightness", s.brightness);
    }
    cfg.putInt32("Contrast", s.contrast);
    cfg.putInt32("Gamma", s.gamma);
    if (!mono)
        cfg.putInt32("MonochromeEnable", s.monoEnable);
    cfg.putInt32("MirrorDirection", s.mirrorDirection);
    cfg.putUChar("AePolicy", s.aePolicy);
    cfg.putUChar("AeThreshold", static_cast<uint8_t>(s.aeThreshold));

    // The rectangles come from the pixel rectangles in use, converted to fractions, not from the
    // copies in the settings, which may be older.
    const RECT ae = PL_RectToFraction(c, c->aeRectPx);
    const RECT awb = PL_RectToFraction(c, c->awbRectPx);
    const RECT abb = PL_RectToFraction(c, c->abbRectPx);
    // Each edge goes to the settings copy and to the store together, so the two agree after a
    // save.
    auto store = [&](const RECT& r, uint32_t dst[4], const char* const keys[4]) {
        const LONG v[4] = {r.left, r.top, r.right, r.bottom};
        for (int i = 0; i < 4; ++i) {
            dst[i] = static_cast<uint32_t>(v[i]);
            cfg.putLong(keys[i], v[i]);
        }
    };
    store(ae, s.aeRect, kAeKeys);
    store(awb, s.awbRect, kAwbKeys);
    store(abb, s.abbRect, kAbbKeys);

    cfg.putUChar("HZ50", s.lightFrequency);
    cfg.putUInt32("Negative", (s.plFlags & PLF_NEGATIVE) ? 1 : 0);
    if (PL_ModelHas(c, FLAG_LOW_NOISE))
        cfg.putUInt32("LowNoise", (s.plFlags & PLF_LOW_NOISE) ? 1 : 0);
    // One angle is written even if several flags are set: 90 wins over 180, and 180 over 270.
    const uint32_t rotate = (s.plFlags & PLF_ROTATE90) ? 90 : (s.plFlags & PLF_ROTATE180) ? 180
                          : (s.plFlags & PLF_ROTATE270) ? 270 : 0;
    cfg.putULong("Rotate", rotate);
    // The first flag wins here as it does in PL_ToneMapTableFor, so the stored mode is the one
    // that was in effect.
    const uint32_t tone = (s.plFlags & PLF_TONEMAP1) ? 1 : (s.plFlags & PLF_TONEMAP2) ? 2 : 0;
    cfg.putULong("ToneMapping", tone);
    if (PL_ModelHas(c, FLAG_CG))
        cfg.putUChar("CG", static_cast<uint8_t>(((s.plFlags & PLF_CG_BIT1) ? 2 : 0) | ((s.plFlags & PLF_CG_BIT0) ? 1 : 0)));
    cfg.putUInt32("USM", (s.plFlags & PLF_USM_MASK) >> PLF_USM_SHIFT);
    cfg.putUChar("DynamicDefectT1", s.defectT1);
    cfg.putUChar("DynamicDefectT2", s.defectT2);
}
