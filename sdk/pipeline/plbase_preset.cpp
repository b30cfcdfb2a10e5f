// Presets: the 480-byte record, the stored blob (current format with its CRC-32, and the thirteen
// older formats upgraded through one table), the capture of the current settings, the default
// record, the clamps every record passes, and the application of a record to the front.
#include <algorithm>
#include <boost/crc.hpp>
#include <cstring>

#include "sdk/core/implcfg.h"
#include "sdk/core/log.h"
#include "sdk/device/icam.h"
#include "sdk/pipeline/plbase.h"

namespace {

// ---- Record layout (byte offsets) ----
constexpr size_t kName = 0, kNameChars = 128;
// The settings are stored as the raw bytes of PlSettings, so a change in that struct's layout
// changes the meaning of stored records.
constexpr size_t kSettings = 256;
constexpr size_t kSpeed = 416, kSkip = 417, kLightFrequency = 418, kFan = 419, kTec = 420, kBinning = 421;
constexpr size_t kBlackLevel = 422, kTecTarget = 424, kTriggerTime = 428, kVideoTime = 432;
constexpr size_t kAeTimeMax = 436, kAeGainMax = 440, kPrecise = 444, kBandwidth = 448, kDenoise = 449;
constexpr size_t kHeat = 450, kGlobalReset = 451, kUsmStrength = 452, kUsmRadius = 454, kUsmThreshold = 455;
constexpr size_t kLevelRangeMode = 456, kLightSource = 457, kHighFullwell = 458;
constexpr size_t kHdrK = 460, kHdrB = 462, kHdrThreshold = 464;
constexpr size_t kAePolicy = kSettings + offsetof(PlSettings, aePolicy);
constexpr size_t kAeThreshold = kSettings + offsetof(PlSettings, aeThreshold);
// The upgrade table below names destinations as plain byte numbers, so these offsets must not
// move.
static_assert(kAePolicy == 400 && kAeThreshold == 408);

// memcpy instead of a cast keeps the access valid at any alignment.
template <typename T>
T get(const PresetRecord& r, size_t at)
{
    T v;
    std::memcpy(&v, r.bytes + at, sizeof v);
    return v;
}

// The type T decides how many bytes are written. Callers therefore name it, as a plain 5 would
// otherwise be written as an int.
template <typename T>
void put(PresetRecord& r, size_t at, T v)
{
    std::memcpy(r.bytes + at, &v, sizeof v);
}

// Returns a copy; changes to it reach the record only through putSettings.
PlSettings settingsOf(const PresetRecord& r) { return get<PlSettings>(r, kSettings); }
void putSettings(PresetRecord& r, const PlSettings& s) { put(r, kSettings, s); }

// ---- Blob formats ----
constexpr size_t kIdSize = 16;
constexpr uint64_t kCurrentId[2] = {0x4e150d57261ceaf3ull, 0xd19c71138b83a1abull};
constexpr size_t kCurrentHeader = kIdSize + 128;  // id, camera preset name of 64 characters
constexpr size_t kOldHeader = kIdSize + 64;       // id, camera preset name of 32 characters

// One older format: its id, record size, the byte runs copied (first, last, destination), and
// the defaults its records lacked.
struct Copy {
    // last is inclusive, so a run holds last - first + 1 bytes.
    uint16_t first, last, to;
};
struct OldFormat {
    uint64_t id[2];
    uint16_t size;
    Copy copies[4];
    bool binningOne;  // binning 1
    bool aeDefaults;  // aePolicy 1, aeThreshold 5
    bool aeLimits;    // AE time maximum 350000, AE gain maximum 500
};
// Marks an unused entry: Decode skips runs whose last is 0.
constexpr Copy kEnd{0, 0, 0};
// In the first format, bytes 0 to 367 keep their place and 368 to 370 move to 416 to 418: speed,
// skip and light frequency. The id, not the size, selects the row, since some sizes occur twice.
// The two formats of 400 bytes differ in the run 382 to 383, which brings the black level to 422.
constexpr OldFormat kOldFormats[] = {
    {{0x496d5a1046df005eull, 0x2d7400dc6e3ddba8ull}, 376, {{0, 367, 0}, {368, 370, 416}, kEnd, kEnd}, true, true, true},
    {{0x45e2d235b510fc6aull, 0x157f39ebe5e5e485ull}, 384, {{0, 375, 0}, {376, 378, 416}, kEnd, kEnd}, true, true, true},
    {{0x41002ca5f3ea2626ull, 0x577dca9a3305b488ull}, 392, {{0, 375, 0}, {376, 380, 416}, {384, 387, 424}, kEnd},
     true, true, true},
    {{0x4bd8f63fdaa4ff31ull, 0x161409b3dd0a3f80ull}, 400, {{0, 375, 0}, {376, 380, 416}, {384, 395, 424}, kEnd},
     true, true, true},
    {{0x47534f0133a78603ull, 0xafb193b78279ff8cull}, 400,
     {{0, 375, 0}, {376, 380, 416}, {384, 395, 424}, {382, 383, 422}}, true, true, true},
    {{0x4e55d0f37b7df5c5ull, 0x88b2ee97adb874bbull}, 416,
     {{0, 391, 0}, {392, 396, 416}, {398, 399, 422}, {400, 411, 424}}, true, true, true},
    {{0x4012517aae84a8cdull, 0x2532a4cae7801285ull}, 432,
     {{0, 399, 0}, {400, 405, 416}, {406, 407, 422}, {408, 427, 424}}, false, true, false},
    {{0x4d852d7c958dec2aull, 0x5d45c1cb01b7b5b4ull}, 440,
     {{0, 407, 0}, {408, 413, 416}, {414, 415, 422}, {416, 435, 424}}, false, true, false},
    {{0x4d3863a4ffadeb38ull, 0xcb329d46bd1d1489ull}, 448, {{0, 415, 0}, {416, 443, 416}, kEnd, kEnd}, false, true,
     false},
    {{0x4bf4db59e921124dull, 0x5601af45833b7380ull}, 456, {{0, 415, 0}, {416, 443, 416}, {449, 449, 449}, kEnd},
     false, true, false},
    {{0x451c291b475e4fbfull, 0xa8afad264fbcf38aull}, 456, {{0, 455, 0}, kEnd, kEnd, kEnd}, false, false, false},
    {{0x4b4e1de1c64206b8ull, 0x4bc035f7d528249aull}, 464, {{0, 463, 0}, kEnd, kEnd, kEnd}, false, false, false},
    {{0x4a6f504ce62eb917ull, 0x5806cd6c22c123b9ull}, 464, {{0, 463, 0}, kEnd, kEnd, kEnd}, false, false, false},
};

// Reads 16 bytes, so the caller must have checked the blob's size first.
bool idIs(const uint8_t* blob, const uint64_t id[2])
{
    uint64_t v[2];
    std::memcpy(v, blob, sizeof v);
    return v[0] == id[0] && v[1] == id[1];
}

uint32_t crc32(const uint8_t* data, size_t size)
{
    boost::crc_32_type crc;
    crc.process_bytes(data, size);
    return crc.checksum();
}

// The checksum fills the last 4 bytes and covers everything before them, id and camera name
// included. The size must be at least 4, or the subtraction wraps; both callers have checked that.
bool crcHolds(const uint8_t* blob, size_t size)
{
    uint32_t stored;
    std::memcpy(&stored, blob + size - 4, 4);
    return stored == crc32(blob, size - 4);
}

// The names of the records are cut to their field, so a listed name always ends.
void terminateName(PresetRecord& r) { put<char16_t>(r, kName + 2 * (kNameChars - 1), 0); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// The list and its blob

Preset::Preset(Implcfg* cfg) : presetCfg(cfg)
{
    // Without a configuration the list stays empty, and Store does nothing.
    if (!cfg)
        return;
    // A temptint of 0 selects the RGB white balance. That mode has its own blob key and a tagged
    // name, so the two modes do not load each other's presets.
    const bool rgb = cfg->temptint.load() == 0;
    size_t n = 0;
    if (const char16_t* model = cfg->modelName())
        for (; model[n] && n < 63; ++n)
            presetName[n] = model[n];
    // Continues at n, directly behind the model name. The limit of 63 leaves the last of the 64
    // characters for the terminator.
    if (rgb)
        for (const char16_t* tail = u"@WBRGB"; *tail && n < 63; ++tail)
            presetName[n++] = *tail;
    // The result is dropped on purpose: on failure Decode does not touch the list, so the camera
    // starts without presets.
    const std::vector<uint8_t> blob = cfg->getBlob(rgb ? "pgt@WBRGB" : "pgt");
    (void)Decode(blob.data(), blob.size(), presetName, presets);
}

// Returns 0 for equal names and -1 otherwise. A stored "ABC" against "ABCD" fails at index 3,
// where the stored zero meets the D; characters behind the stored zero are not looked at.
int Preset::NameMatches(const char16_t* stored, size_t length, const char16_t* name)
{
    for (size_t i = 0; i < length; ++i) {
        if (stored[i] != name[i])
            return -1;
        if (stored[i] == 0)
            return 0;
    }
    return name[length] == 0 ? 0 : -1;  // a stored name that fills its field ends there
}

// Returns 0 on success, -1 when the blob carries another camera's name, and -5 when it is
// malformed or its format unknown. The list is replaced only on success.
int Preset::Decode(const uint8_t* blob, size_t size, const char16_t name[64], std::vector<PresetRecord>& list)
{
    // The smallest blob accepted is 84 bytes, an old header of 80 and the checksum. This also
    // keeps the subtraction in the old-format branch from wrapping.
    if (!blob || size <= kOldHeader + 3)
        return -5;
    char16_t stored[64];
    if (idIs(blob, kCurrentId)) {
        // The size test must come first, as the remainder would wrap on a shorter blob. Two
        // records make 144 + 2 * 480 + 4 = 1108 bytes.
        if (size < kCurrentHeader + 4 || (size - kCurrentHeader - 4) % kPlPresetSize != 0 || !crcHolds(blob, size))
            return -5;
        std::memcpy(stored, blob + kIdSize, sizeof stored);
        if (NameMatches(stored, 64, name) != 0)
            return -1;
        std::vector<PresetRecord> out((size - kCurrentHeader - 4) / kPlPresetSize);
        for (size_t i = 0; i < out.size(); ++i) {
            std::memcpy(out[i].bytes, blob + kCurrentHeader + i * kPlPresetSize, kPlPresetSize);
            terminateName(out[i]);
        }
        list.swap(out);
        return 0;
    }
    // Older blobs have their name compared before the checksum, so one for another camera gives -1
    // even if it is damaged.
    for (const OldFormat& f : kOldFormats) {
        if (!idIs(blob, f.id))
            continue;
        std::memcpy(stored, blob + kIdSize, 64);
        if (NameMatches(stored, 32, name) != 0)
            return -1;
        // What remains after header and checksum must be whole records of the old size: with
        // 376-byte records, 836 bytes hold two.
        if ((size - kOldHeader - 4) % f.size != 0 || !crcHolds(blob, size))
            return -5;
        std::vector<PresetRecord> out((size - kOldHeader - 4) / f.size);
        for (size_t i = 0; i < out.size(); ++i) {
            PresetRecord& r = out[i];
            // Fields the old format did not have read as zero unless a default is set below.
            std::memset(r.bytes, 0, kPlPresetSize);
            const uint8_t* src = blob + kOldHeader + i * f.size;
            for (const Copy& c : f.copies)
                if (c.last != 0)
                    std::memcpy(r.bytes + c.to, src + c.first, c.last - c.first + 1u);
            // The defaults come after the copies, because these formats either lack the fields or
            // leave their bytes at zero.
            if (f.binningOne)
                r.bytes[kBinning] = 1;
            if (f.aeDefaults) {
                r.bytes[kAePolicy] = 1;
                put<uint32_t>(r, kAeThreshold, 5);
            }
            if (f.aeLimits) {
                put<uint32_t>(r, kAeTimeMax, 350000);
                put<uint32_t>(r, kAeGainMax, 500);
            }
            terminateName(r);
        }
        // Swapped in only once all records are converted.
        list.swap(out);
        return 0;
    }
    return -5;
}

// Writes the current format only, so an upgraded list is stored in the new layout the next time it
// is saved. 128 bytes of the name are copied, so it must really have 64 characters.
std::vector<uint8_t> Preset::Encode(const std::vector<PresetRecord>& list, const char16_t name[64])
{
    std::vector<uint8_t> blob(kCurrentHeader + kPlPresetSize * list.size() + 4, 0);
    std::memcpy(blob.data(), kCurrentId, kIdSize);
    std::memcpy(blob.data() + kIdSize, name, 128);
    for (size_t i = 0; i < list.size(); ++i)
        std::memcpy(blob.data() + kCurrentHeader + i * kPlPresetSize, list[i].bytes, kPlPresetSize);
    // Computed last, over the finished header and records, which is what crcHolds checks on
    // loading.
    const uint32_t crc = crc32(blob.data(), blob.size() - 4);
    std::memcpy(blob.data() + blob.size() - 4, &crc, 4);
    return blob;
}

// An index past the end gives an all-zero record. Its empty name makes ApplyPreset refuse it.
PresetRecord Preset::Get(size_t n) const
{
    PresetRecord r{};
    if (n < presets.size())
        r = presets[n];
    return r;
}

int Preset::Store()
{
    if (!presetCfg)
        return 0;
    const char* key = presetCfg->temptint.load() ? "pgt" : "pgt@WBRGB";
    // An empty list is stored as a blob without data, not as a header without records.
    if (presets.empty()) {
        presetCfg->putBlob(key, nullptr, 0);
        return 0;
    }
    const std::vector<uint8_t> blob = Encode(presets, presetName);
    presetCfg->putBlob(key, blob.data(), blob.size());
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Records of the front

void PlBase::MakePreset(PresetRecord& r)
{
    // Cleared first, so fields the camera does not support stay 0. The name stays empty as well
    // and is left to the caller.
    std::memset(r.bytes, 0, kPlPresetSize);
    PlContext* c = pipeline();
    if (c) {
        std::lock_guard<std::mutex> g(c->settingsLock);
        putSettings(r, settingsSnapshot(c));
    }
    // s is a working copy: the pixel format is merged into it below, and the second putSettings
    // writes it back.
    PlSettings s = settingsOf(r);
    r.bytes[kLightFrequency] = s.lightFrequency;
    r.bytes[kSpeed] = static_cast<uint8_t>(speed);
    r.bytes[kSkip] = skipMode != 0;
    r.bytes[kFan] = static_cast<uint8_t>(model ? std::min<uint32_t>(fanSpeed, model->maxfanspeed) : fanSpeed);
    r.bytes[kTec] = tecOn != 0;
    put<int32_t>(r, kTecTarget, std::clamp(tecTarget, -300, 400));
    put<uint32_t>(r, kTriggerTime, triggerModeTime);
    put<uint32_t>(r, kVideoTime, videoModeTime);
    put<uint16_t>(r, kBlackLevel, modelHas(FLAG_BLACKLEVEL) ? blackLevel : 0);
    // The pixel format takes bits 16 to 19 of the flag word: format 3 gives 0x30000. The other
    // bits are kept.
    s.plFlags = (s.plFlags & ~0xF0000u) | (static_cast<uint32_t>(pixelFormat & 0xF) << 16);
    putSettings(r, s);
    r.bytes[kBinning] = device ? device->binning : 1;
    put<uint32_t>(r, kAeTimeMax, aeTimeMaxSet);
    put<uint32_t>(r, kAeGainMax, aeGainMaxSet);
    put<uint32_t>(r, kPrecise, precise);
    r.bytes[kBandwidth] = bandwidth;
    r.bytes[kDenoise] = denoise;
    put<uint16_t>(r, kUsmStrength, usmStrength);
    r.bytes[kUsmRadius] = usmRadius;
    r.bytes[kUsmThreshold] = usmThreshold;
    put<uint16_t>(r, kHdrK, static_cast<uint16_t>(hdrK));
    put<uint16_t>(r, kHdrB, static_cast<uint16_t>(hdrB));
    put<uint16_t>(r, kHdrThreshold, static_cast<uint16_t>(hdrThreshold));
    // The three optional fields are filled only for models that have the feature; for others the
    // zero from the start remains.
    if (modelHas(FLAG_HEAT))
        r.bytes[kHeat] = static_cast<uint8_t>(heat);
    if (modelHas(FLAG_LIGHTSOURCE))
        r.bytes[kLightSource] = static_cast<uint8_t>(lightSource);
    if (modelHas(FLAG_LEVELRANGE_HARDWARE))
        r.bytes[kLevelRangeMode] = static_cast<uint8_t>(levelRangeMode);
    uint32_t mode = 0;
    // The mode counts only if the device answered the query.
    if (device && SUCCEEDED(device->getGlobalResetMode(&mode)) && mode)
        r.bytes[kGlobalReset] |= 1;
    r.bytes[kHighFullwell] = highFullwell != 0;
}

void PlBase::MakeDefaultPreset(PresetRecord& r)
{
    std::memset(r.bytes, 0, kPlPresetSize);
    if (PlContext* c = pipeline()) {
        // The defaults of the pipeline's version, taken without disturbing its settings.
        const PlSettings current = c->settings;
        // The init functions write into the context itself, so the defaults are copied to the
        // record and the previous settings put back right after.
        if (c->is16)
            PL_InitSettings16(c);
        else
            PL_InitSettings8(c);
        putSettings(r, c->settings);
        c->settings = current;
    }
    PlSettings s = settingsOf(r);
    PresetDeviceFields d{};
    // PlbFillParams receives the default flag word and may change it, so it is read back before
    // the settings are stored.
    d.modeWord = s.plFlags;
    PlbFillParams(d);
    s.plFlags = d.modeWord;
    s.aeThreshold = 5;
    s.defectT1 = std::max<uint8_t>(s.defectT1, 10);  // the filter's lowest threshold, as the store loads it
    putSettings(r, s);
    r.bytes[kBandwidth] = 100;  // the full bandwidth, so the default record is already in range
    put<uint32_t>(r, kTriggerTime, d.triggerModeTime);
    put<uint32_t>(r, kVideoTime, d.videoModeTime);
    uint16_t black = d.blackLevel;
    if (modelHas(FLAG_BLACKLEVEL)) {
        // The default black level is given for 8 bits and scaled to the sensor's depth: 5 on a
        // 12-bit model becomes 5 << 4 = 80. The first matching flag decides.
        const int shift = modelHas(FLAG_RAW10) ? 2 : modelHas(FLAG_RAW12) ? 4 : modelHas(FLAG_RAW14) ? 6
                                                   : modelHas(FLAG_RAW16) ? 8 : 0;
        black = static_cast<uint16_t>(black << shift);
    }
    put<uint16_t>(r, kBlackLevel, black);
    // Without a model record these fields stay zero.
    if (model) {
        r.bytes[kFan] = model->fanspeed;
        r.bytes[kSpeed] = model->speed;
        put<int32_t>(r, kTecTarget, model->tectarget);
        r.bytes[kDenoise] = model->denoise;
        put<uint16_t>(r, kUsmStrength, model->sharpening);
        r.bytes[kHighFullwell] = model->highfullwell != 0;
        put<uint16_t>(r, kHdrK, static_cast<uint16_t>(model->hdrk));
        put<uint16_t>(r, kHdrB, static_cast<uint16_t>(model->hdrb));
        put<uint16_t>(r, kHdrThreshold, static_cast<uint16_t>(model->hdrthreshold));
    }
    r.bytes[kUsmRadius] = 2;
    r.bytes[kUsmThreshold] = 0;
    r.bytes[kBinning] = 1;
    put<uint32_t>(r, kAeTimeMax, 350000);
    put<uint32_t>(r, kAeGainMax, 500);
    r.bytes[kSkip] = modelHas(FLAG_BINSKIP);
    r.bytes[kTec] = modelHas(FLAG_TEC_ONOFF);
    r.bytes[kLightFrequency] = s.lightFrequency;
    const char16_t name[] = u"default";
    // sizeof includes the terminating zero. The name must not be empty, or ApplyPreset would
    // reject the default record.
    std::memcpy(r.bytes + kName, name, sizeof name);
}

// Brings a record into range in place. Some fields go to the nearest limit, while others return to
// their default, because the nearest value would be an arbitrary choice.
void PlBase::ClampPreset(PresetRecord& r)
{
    PlSettings s = settingsOf(r);
    s.aeTarget = std::clamp<uint8_t>(s.aeTarget, 16, 220);
    // Temperature and tint are limited only in that white balance mode, or when there is no
    // configuration to tell the mode. In RGB mode they pass unchanged.
    if (!cfg || cfg->temptint.load()) {
        s.wbTemp = std::clamp(s.wbTemp, 2000, 15000);
        s.wbTint = std::clamp(s.wbTint, 200, 2500);
    }
    s.hue = std::clamp(s.hue, -180, 180);
    s.saturation = std::clamp(s.saturation, 0, 255);
    s.brightness = std::clamp(s.brightness, -64, 64);
    s.contrast = std::clamp(s.contrast, -100, 100);
    s.gamma = std::clamp(s.gamma, 20, 180);
    s.lightFrequency = std::min<uint8_t>(s.lightFrequency, 2);
    // The fields a fresh record is always sure to hold in range, which a stored one may not.
    s.aeEnable = s.aeEnable != 0;
    s.videoDemosaic = std::min<uint8_t>(s.videoDemosaic, 4);
    s.stillDemosaic = std::min<uint8_t>(s.stillDemosaic, 4);
    s.mirrorDirection = std::min<uint8_t>(s.mirrorDirection, 3);
    for (int i = 0; i < 4; ++i)
        if (s.levelLow[i] >= s.levelHigh[i]) {
            // Each channel is judged alone: 200 to 100 becomes 0 to 255 and the other three keep
            // their range.
            s.levelLow[i] = 0;
            s.levelHigh[i] = 255;
        }
    if (s.aePolicy > 3)
        s.aePolicy = 1;
    // Out-of-range values return to the default of 5, so 1 and 20 both give 5.
    if (s.aeThreshold < 2 || s.aeThreshold > 15)
        s.aeThreshold = 5;
    s.defectT1 = std::clamp<uint8_t>(s.defectT1, 10, 100);
    s.defectT2 = std::min<uint8_t>(s.defectT2, 100);
    // 6. The pixel format: an unavailable one becomes the first available.
    uint32_t format = (s.plFlags >> 16) & 0xF;
    // The four bits can hold up to 15, so the range test must stand before the array access.
    if (format > 11 || !formatAvailable[format]) {
        format = 0;
        for (uint8_t code = 0; code < kPlFormatCount; ++code)
            if (formatAvailable[code]) {
                format = code;
                break;
            }
        // Only the format bits are replaced. If no format is available, 0 is stored.
        s.plFlags = (s.plFlags & ~0xF0000u) | (format << 16);
    }
    putSettings(r, s);

    // Without a model the maximum is 0, which switches the fan off.
    const uint8_t maxFan = static_cast<uint8_t>(model ? std::min<uint32_t>(model->maxfanspeed, 255) : 0);
    r.bytes[kFan] = std::min(r.bytes[kFan], maxFan);
    put<int32_t>(r, kTecTarget, std::clamp(get<int32_t>(r, kTecTarget), -300, 400));
    // Zero means no limit was stored and is replaced by the value the default record uses.
    if (get<uint32_t>(r, kAeTimeMax) == 0)
        put<uint32_t>(r, kAeTimeMax, 350000);
    if (get<uint32_t>(r, kAeGainMax) == 0)
        put<uint32_t>(r, kAeGainMax, 500);
    // A cooler running with its fan stopped could not shed its heat, so the fan goes to its
    // maximum. This has to follow the clamp of the fan byte, which may itself have produced the 0.
    if (r.bytes[kTec] && r.bytes[kFan] == 0)
        r.bytes[kFan] = maxFan;
    // The limits are 31 shifted to the sensor's depth: 31 << 2 = 124, 31 << 4 = 496, 31 << 6 =
    // 1984 and 31 << 8 = 7936.
    uint16_t black = get<uint16_t>(r, kBlackLevel);
    if (!modelHas(FLAG_BLACKLEVEL))
        black = 0;
    else
        black = std::min<uint16_t>(black, modelHas(FLAG_RAW10) ? 124 : modelHas(FLAG_RAW12) ? 496
                                          : modelHas(FLAG_RAW14) ? 1984 : modelHas(FLAG_RAW16) ? 7936 : 31);
    put<uint16_t>(r, kBlackLevel, black);
    // Bit 7 is a mode mark kept apart from the factor in the low four bits. 0x80 becomes 0x81 and
    // 0x8C becomes 0x88; without the mark, 0 becomes 1 and 12 becomes 8.
    uint8_t& bin = r.bytes[kBinning];
    if (bin & 0x80)
        bin = (bin & 0x0F) == 0 ? 0x81 : static_cast<uint8_t>(0x80 | std::min(bin & 0x0F, 8));
    else
        bin = bin == 0 ? 1 : std::min<uint8_t>(bin, 8);
    if (r.bytes[kBandwidth] == 0 || r.bytes[kBandwidth] > 100)
        r.bytes[kBandwidth] = 100;
    r.bytes[kDenoise] = std::min<uint8_t>(r.bytes[kDenoise], 100);
    put<uint16_t>(r, kUsmStrength, std::min<uint16_t>(get<uint16_t>(r, kUsmStrength), 500));
    r.bytes[kUsmRadius] = std::clamp<uint8_t>(r.bytes[kUsmRadius], 1, 10);
    put<uint16_t>(r, kHdrK, std::clamp<uint16_t>(get<uint16_t>(r, kHdrK), 1, 25500));
    put<uint16_t>(r, kHdrThreshold, std::min<uint16_t>(get<uint16_t>(r, kHdrThreshold), 4094));
    r.bytes[kHeat] = modelHas(FLAG_HEAT) ? static_cast<uint8_t>(std::min<uint32_t>(r.bytes[kHeat], model->heatmax)) : 0;
    r.bytes[kLevelRangeMode] =
        modelHas(FLAG_LEVELRANGE_HARDWARE) ? std::min<uint8_t>(r.bytes[kLevelRangeMode], 2) : 0;
    terminateName(r);
}

// Applies preset n of the list, or the default record for -1. Returns -1 without changing anything
// when there is no pipeline or the record has no name.
int PlBase::ApplyPreset(int n)
{
    PlContext* c = pipeline();
    if (!c)
        return -1;
    PresetRecord r{};
    if (n == -1)
        MakeDefaultPreset(r);
    else if (n >= 0)
        r = Get(static_cast<size_t>(n));
    // Catches an index past the end and values below -1, both of which leave the record all zero.
    if (get<char16_t>(r, kName) == 0)
        return -1;
    // Must run before the first setter, since the calls below take the record's values as already
    // in range.
    ClampPreset(r);
    const PlSettings s = settingsOf(r);
    const uint8_t format = static_cast<uint8_t>((s.plFlags >> 16) & 0xF);
    if (cfg)
        cfg->putUChar("PixelFormat", format);
    PL_CopySettings(c, s);
    if (c->is16)
        PL_ApplySettings16(c, true);
    else
        PL_ApplySettings8(c, true);
    PL_SaveSettings(c);
    PL_SetMaxAutoExpoTimeGain(get<uint32_t>(r, kAeTimeMax), static_cast<uint16_t>(get<uint32_t>(r, kAeGainMax)));
    // The format is passed explicitly, because pixelFormat still holds the old one until the end
    // of this method.
    SaveBlackBalance(s.blackLevels, format);
    PlbSetLightFrequency(r.bytes[kLightFrequency]);
    // The gain is sent only if the exposure time was accepted.
    if (SUCCEEDED(ExpoProcTime(1)))
        ExpoProcGain(c->settings.expoGain, 1);
    PlbSetSpeed(r.bytes[kSpeed], 0);
    // Both sides are reduced to true or false first, so two different nonzero values do not count
    // as a change.
    if (modelHas(FLAG_BINSKIP) && (r.bytes[kSkip] != 0) != (skipMode != 0)) {
        skipMode = r.bytes[kSkip];
        // The device is told only while it runs at a resolution other than the first; otherwise
        // only the stored mode changes.
        if (resIndex != 0 && started && device)
            device->setModeFlag(r.bytes[kSkip]);
    }
    SetFan(r.bytes[kFan]);
    SetTec(r.bytes[kTec]);
    SetTecTarget(get<int32_t>(r, kTecTarget));
    SetHeat(r.bytes[kHeat]);
    SetLightSource(r.bytes[kLightSource]);
    if (device && device->hasDenoise())
        Denoise(r.bytes[kDenoise]);
    if (device && device->hasAePercent())
        SetAePercent(s.aePercent);
    // ClampPreset does not limit this field, so a value above 100 is skipped here and the current
    // one stays.
    if (device && device->hasAntiShutterEffect() && s.antiShutterEffect <= 100) {
        c->settings.antiShutterEffect = s.antiShutterEffect;
        if (started)
            device->setAntiShutterEffect(s.antiShutterEffect);
    }
    // Packed into one word: strength in bits 0 to 15, radius in 16 to 23, threshold in 24 to 31.
    // Strength 100, radius 2 and threshold 0 give 0x20064.
    if (device && device->hasSharpening())
        PL_SetUSM(get<uint16_t>(r, kUsmStrength) | static_cast<uint32_t>(r.bytes[kUsmRadius]) << 16 |
                  static_cast<uint32_t>(r.bytes[kUsmThreshold]) << 24);
    if (device && device->hasHdr()) {
        // K goes into the upper 16 bits and B into the lower.
        SetHdrKbChecked(static_cast<uint32_t>(get<uint16_t>(r, kHdrK)) << 16 | get<uint16_t>(r, kHdrB));
        PlbSetHdrThreshold(get<uint16_t>(r, kHdrThreshold));
    }
    triggerModeTime = get<uint32_t>(r, kTriggerTime);
    videoModeTime = get<uint32_t>(r, kVideoTime);
    SetBlackLevel(get<uint16_t>(r, kBlackLevel));
    // Gathers two separate flag bits into a number from 0 to 3: bit 6 becomes bit 0 and bit 9
    // becomes bit 1, so 0x240 gives 3.
    PL_SetCG(static_cast<uint8_t>(((s.plFlags >> 6) & 1) | ((s.plFlags >> 8) & 2)));
    PL_SetLowNoise(static_cast<uint8_t>((s.plFlags >> 14) & 1));
    if (device)
        device->binning = r.bytes[kBinning];
    if (modelHas(FLAG_BANDWIDTH)) {
        const uint8_t bw = r.bytes[kBandwidth];
        bandwidth = bw >= 1 && bw <= 100 ? bw : 100;
        PlbSetBandwidth(bandwidth, 0);
        if (cfg)
            cfg->putUChar("Bandwidth", bandwidth);
        // The stored value passes through PlbFixPrecise first, and the corrected one is both set
        // and saved.
        const uint32_t p = PlbFixPrecise(get<uint32_t>(r, kPrecise));
        SetPrecise(p);
        if (cfg)
            cfg->putPrecise(p, resIndex, pl16 != nullptr);
    }
    if (modelHas(FLAG_LEVELRANGE_HARDWARE)) {
        // The record keeps 8-bit levels, while SetLevelRangeV2 takes 16-bit arrays.
        uint16_t low[4], high[4];
        for (int i = 0; i < 4; ++i) {
            low[i] = s.levelLow[i];
            high[i] = s.levelHigh[i];
        }
        SetLevelRangeV2(r.bytes[kLevelRangeMode], nullptr, low, high);
    }
    uint32_t mode = 0;
    // The query serves as a test for support: the mode it returns is not used, and the record's
    // bit is written only if the call succeeds.
    if (device && SUCCEEDED(device->getGlobalResetMode(&mode)))
        device->setGlobalResetMode(r.bytes[kGlobalReset] & 1);
    pixelFormat = format;
    return 0;
}
