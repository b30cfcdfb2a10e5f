// PlBase: the pipeline front of one open camera.
//
// The front stands between the camera object (BaseImpl), the camera's device (ICam) and the
// image pipeline (PlContext). It owns the pipeline context (one 8-bit or one 16-bit version at a
// time), keeps the camera settings that belong to the device (speed, fan, cooling, heat, light
// source, black level, bandwidth, device sharpening and denoise, HDR, trigger-mode exposure),
// persists them in the per-camera settings store, restores them at the first open, programs
// them into the device at start, switches the pipeline when the pixel format changes, holds the
// defect-pixel table and the presets, and is the entry of every frame:
//   grab thread:  GetFrameRoi, PlbGrabRaw (-> PlbReadFrame of the model), PL_AutoExposure
//   fill thread:  PlbProcess8 / PlbProcess16
//   still path:   PlbGrabFrame (read and process one frame in one call)
//
// Each USB model derives PlUsb<C<Model>> from it (sdk/models/plusb.h) and fills in the
// device-specific virtual operations, the device link and the exposure limits.
//
// The front takes no lock of its own: exposure, gain and settings inside the pipeline are
// written under the context's settingsLock; the pipeline pointers change only in PlbInit, and
// the camera object stops its frame threads before it switches the pixel format of a started
// camera.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/wintypes.h"
#include "sdk/device/model.h"
#include "sdk/pipeline/frame_records.h"
#include "sdk/pipeline/pipeline.h"

class ICam;
class Implcfg;
struct ModelRecord;
namespace platform {
class Event;
}

// One stored preset: 480 bytes, its first field the wide-character name.
constexpr size_t kPlPresetSize = 480;
struct PresetRecord {
    uint8_t bytes[kPlPresetSize];
};
static_assert(sizeof(PresetRecord) == kPlPresetSize);

// Fields of the default preset record that a model fills (PlbFillParams). The record's layout
// beyond these belongs to the preset code; these offsets are the ones the models write.
struct PresetDeviceFields {
    uint32_t triggerModeTime;
    uint32_t videoModeTime;
    uint32_t modeWord;     // bits 16 to 19: raw format code
    uint16_t blackLevel;
};

// The front's preset list (base of PlBase; no virtual operations), filled from the blob in the
// settings store at construction (plbase_preset.cpp).
class Preset {
public:
    explicit Preset(Implcfg* cfg);
    Implcfg* presetCfg;
    std::vector<PresetRecord> presets;
    PresetDeviceFields defaults{};  // the model's device defaults (PlbFillParams)
    // The camera preset name: the model's display name, with "@WBRGB" in RGB white-balance mode.
    char16_t presetName[64] = {};

    // Record n, or a zero record beyond the list.
    PresetRecord Get(size_t n) const;
    // Writes the list to the settings store (an empty blob for an empty list); 0 or -1.
    int Store();
    // The current blob of a list, with its CRC-32.
    static std::vector<uint8_t> Encode(const std::vector<PresetRecord>& list, const char16_t name[64]);
    // Reads a blob of the current or an older format into `list`: 0, or negative when refused
    // (the list is then untouched). Names are NUL-terminated within their field.
    static int Decode(const uint8_t* blob, size_t size, const char16_t name[64], std::vector<PresetRecord>& list);
    // 0 only when the two names (each bounded by its field of `length` characters) are equal.
    static int NameMatches(const char16_t* stored, size_t length, const char16_t* name);
};

// Result of the still path: status (-1 before the read, the read result on failure, 0 when
// stopped, 1 with a frame), raw format code, frame information.
using StillGrabResult = GrabResult;

// Pixel-format codes (the PIXEL_FORMAT option and the raw format of each frame).
constexpr uint8_t kPlFormatRaw8 = 0;
constexpr uint8_t kPlFormatRaw10 = 1;
constexpr uint8_t kPlFormatRaw12 = 2;
constexpr uint8_t kPlFormatRaw14 = 3;
constexpr uint8_t kPlFormatRaw16 = 4;
constexpr uint8_t kPlFormatYuv411 = 5;  // device-processed 4:1:1
constexpr uint8_t kPlFormatYuv422 = 6;  // device-processed 4:2:2
constexpr uint8_t kPlFormatYuv444 = 7;  // device-processed 4:4:4
constexpr uint8_t kPlFormatRgb24 = 8;   // device-processed RGB, 3 bytes a pixel
constexpr uint8_t kPlFormatRaw8B = 9;   // 8-bit raw of the second kind
constexpr uint8_t kPlFormatRaw12B = 10;  // 12-bit raw of the second kind
constexpr uint8_t kPlFormatYuv422Swapped = 11;  // device-processed 4:2:2 of the other byte order
// Per-pixel-format facts (codes 0 to 11); kPlFormatCount also stands for "no format yet".
constexpr uint8_t kPlFormatCount = 12;
// Output-format codes (the RGB option).
constexpr uint32_t kPlOutputRgb24 = 0;
constexpr uint32_t kPlOutputRgb48 = 1;
constexpr uint32_t kPlOutputRgb32 = 2;
constexpr uint32_t kPlOutputGrey8 = 3;
constexpr uint32_t kPlOutputGrey16 = 4;
constexpr uint32_t kPlOutputRgb64 = 5;
// Model flag that offers each format.
extern const uint64_t kPlFormatFlag[kPlFormatCount];
// Bits of one sample of each format (8, 10, 12, 14, 16, 12, 16, 24, 24, 8, 12, 12).
inline constexpr uint8_t kPlFormatBits[kPlFormatCount] = {8, 10, 12, 14, 16, 12, 16, 24, 24, 8, 12, 12};
// Bytes of one pixel of each raw format.
inline constexpr uint8_t kPlFormatBytes[kPlFormatCount] = {1, 2, 2, 2, 2, 2, 2, 3, 3, 1, 2, 2};
// Codes 1 to 4 and 10: processed by the 16-bit pipeline.
constexpr bool PlIsHighBitFormat(uint32_t code) { return (code >= 1 && code <= 4) || code == 10; }

// Machine-wide enables of the on-camera processing forwards (on unless the tuning value is 0).
struct PlIspEnables {
    uint8_t wb = 1;
    uint8_t matrix = 1;
    uint8_t gamma = 1;
};
extern PlIspEnables g_PlIspEnables;

class PlBase : public Preset {
public:
    // (model record, settings store, Bayer pattern 0..3 or 4 monochrome, defect-row count,
    // still grab buffer size in bytes)
    PlBase(const ModelRecord* model, Implcfg* cfg, uint8_t bayerPattern, uint32_t defectRowCount,
           uint32_t grabBufferSize);
    PlBase(const PlBase&) = delete;
    PlBase& operator=(const PlBase&) = delete;

    // ---- Virtual operations, in their declared order ----
    virtual ~PlBase();                                                            // 0
    virtual HRESULT PlbSetSpeed(uint16_t speed, uint8_t force);                   // 1
    virtual HRESULT PlbOpenStream();                                              // 2
    // One raw frame into frame->buffer: > 0 a frame, 0 nothing yet, < 0 failure.
    virtual int32_t PlbReadFrame(FrontBuffer* frame, int width, int height, const RECT* region,
                                 platform::Event* stop);                          // 3
    virtual void PlbIspEnable() {}                                                // 4
    virtual bool PlbDefectsReady() { return false; }                              // 5
    virtual void PlbSetLightFrequency(uint32_t value) {}                          // 6
    virtual void PlbOnDefectsLoaded() {}                                          // 7
    virtual HRESULT PlbGetExtraInfo(void* record28);                              // 8
    virtual void PlbTimeouts(uint32_t* percent, uint32_t* base, uint32_t* maximum) = 0;  // 9
    virtual void PlbFillParams(PresetDeviceFields& record) = 0;                   // 10
    virtual uint32_t PlbTecVoltageRange() = 0;                                    // 11
    virtual const uint8_t* PlbSerialRecord();                                     // 12
    virtual HRESULT PlbGetSerialNumber(char* out32);                              // 13

    // ---- Colour settings of the camera object (plbase_colour.cpp). Virtual, so that the
    // camera object reaches them through the front it holds without linking the pipeline.
    // Each answers E_UNEXPECTED without a pipeline; the camera object checks the ranges.
    // Hue, saturation and brightness together (clamped, tables rebuilt when they change).
    virtual HRESULT PlbSetHsb(int hue, int saturation, int brightness);
    // Contrast (gamma in force clamped to 20..180) or gamma (contrast in force clamped to
    // -100..100; every pipeline that exists); the tone table is rebuilt only on a change.
    virtual HRESULT PlbSetContrast(int contrast);
    virtual HRESULT PlbSetGamma(int gamma);
    // Temperature/tint mode white balance: the gains, their tables and the stored keys.
    virtual HRESULT PlbSetTempTint(int32_t temperature, int32_t tint);
    // RGB-mode gains -127..127 (clamped); E_NOTIMPL in temperature/tint mode.
    virtual HRESULT PL_SetWhiteBalanceGain(const int32_t gains[3]);
    virtual HRESULT PL_SetBlackBalance(const uint16_t levels[3]);
    // Level pairs 0..2 (output samples 0..2) and 3 (grey); low >= high resets a pair to 0, 255.
    virtual HRESULT SetLevelRange(const uint8_t low[4], const uint8_t high[4]);
    // The level range by mode: 0 the given levels, 1 automatic once; on cameras that apply the
    // range themselves also -2 (host levels, device at full range), 2 (continuous) and -1 (a
    // rectangle alone); the levels' low bytes count.
    virtual HRESULT SetLevelRangeV2(int16_t mode, const RECT* rect, const uint16_t* low, const uint16_t* high);
    // One automatic level range from the pipeline's last published histograms (host-level
    // models; nothing on cameras that apply the range themselves).
    virtual HRESULT PlbLevelRangeAuto();
    // The widest range over four histograms of 256 shares, each end where the share counted from
    // it comes closest to 0.6 %.
    static void CalcLevelRangeAuto(const float histograms[4][256], uint8_t& low, uint8_t& high);
    virtual HRESULT SetVignetEnable(uint8_t on);
    // Vignetting amount and midpoint (either may be null: the one in force), both clamped;
    // the tables are rebuilt while vignetting is on.
    virtual HRESULT PlbSetVignet(const double* amount, const double* midPoint);
    // 90, 180 or 270 degrees; any other value clears the rotation. S_FALSE when unchanged.
    virtual HRESULT PL_SetRotate(uint32_t degrees);
    // The caller's initial gains and colour matrix, applied and their tables rebuilt.
    virtual HRESULT PlbSetInitWbGain(const uint16_t gains[3]);
    virtual HRESULT PlbSetColorMatrix(const double matrix[9]);
    // Stage enables of the 8-bit pipeline, else of the 16-bit one on high-bit models; the tone
    // and white-balance tables are rebuilt.
    virtual HRESULT PlbSetPipelineFlags(uint8_t flags);

    // ---- Exposure and resolution settings of the camera object (plbase_settings.cpp),
    // virtual for the same reason.
    // The preview resolution: the front's index, that row's exposure limits, and the pipeline
    // built again for the current pixel format.
    virtual void PlbSetResolution(uint8_t index);
    // Auto exposure on (non-zero) or off; the next frame runs a step. E_UNEXPECTED without a
    // pipeline.
    virtual HRESULT PL_SetAutoExpoEnable(uint32_t mode);
    // The target brightness 16..220 (low 8 bits); the auto-exposure state starts adjusting.
    virtual HRESULT PL_SetAutoExpoTarget(uint16_t target);
    // Limits of auto exposure: time 0 means 350000 us (at most 5000000), gain 0 means 500 (at
    // most 5000); a maximum below the minimum (or the reverse) is refused.
    virtual HRESULT PL_SetMaxAutoExpoTimeGain(uint32_t time, uint16_t gain);
    virtual HRESULT PL_SetMinAutoExpoTimeGain(uint32_t time, uint16_t gain);
    // Mains frequency of the anti-flicker steps: 0 (60 Hz), 1 (50 Hz), 2 (none); 3 and above
    // E_INVALIDARG.
    virtual HRESULT PL_SetLightFrquency(uint32_t value);
    // Rectangles of the delivered frame (left, top, right, bottom) for auto exposure, white and
    // black balance: SetAuxRect sets all three (E_UNEXPECTED for a missing or invalid one), the
    // others one each (E_INVALIDARG).
    virtual HRESULT SetAuxRect(const RECT* rect);
    virtual HRESULT SetAeRect(const RECT* rect);
    virtual HRESULT SetAwbRect(const RECT* rect);
    virtual HRESULT SetAbbRect(const RECT* rect);

    // ---- Device settings of the camera object's options and accessors (plbase_settings.cpp).
    // Each stores the value in the front and writes the device while it is started (cooling
    // and lighting: while it is open); S_FALSE when only stored.
    virtual HRESULT SetFan(uint16_t value);
    virtual HRESULT SetTec(uint32_t on);
    virtual HRESULT SetTecTarget(int32_t target);
    virtual HRESULT SetHeat(uint16_t value);
    virtual HRESULT SetLightSource(uint16_t value);
    virtual HRESULT SetBlackLevel(uint16_t value);
    virtual HRESULT PL_SetCG(uint8_t value);
    virtual uint8_t GetCG() const;
    virtual HRESULT PL_SetLowNoise(uint8_t on);
    virtual uint8_t GetLowNoise() const;
    virtual HRESULT Denoise(uint8_t level);
    virtual HRESULT SetAePercent(uint8_t percent);
    virtual HRESULT SetAntiShutterEffect(uint8_t value);
    // BANDWIDTH: the share 1..100 (0 becomes 1, above 100 becomes 100), stored as "Bandwidth".
    virtual HRESULT SetBandwidthLoose(uint32_t percent);
    // PRECISE_FRAMERATE after the caller's range check: clamped to the device limits, stored.
    virtual HRESULT SetPreciseLoose(uint32_t value);
    // HDR line K << 16 | B (K 1..25500) and threshold; -1 takes the model's defaults.
    virtual HRESULT SetHdrKbChecked(uint32_t packed);
    virtual HRESULT PlbSetHdrThreshold(uint16_t threshold);
    // Sharpening: strength bits 0-15 (at most 500), radius 16-23 (0 means 2; 1..10),
    // threshold 24-31; on the device when it sharpens itself, else in the pipeline.
    virtual HRESULT PL_SetUSM(uint32_t packed);
    virtual uint32_t GetUSM() const;
    // TEC_VOLTAGE_MAX within PlbTecVoltageRange: written to the device, stored on success.
    virtual HRESULT SetTecVoltageMax(uint32_t value);
    // Switches of the caller's colour matrix and initial white-balance gains (COLORMATIX,
    // WBGAIN): the matrix or the gains in force follow at once.
    virtual HRESULT PlbUseColorMatrix(uint8_t on);
    virtual HRESULT PlbUseInitWbGain(uint8_t on);
    // The histogram callback, its context and mode, handed to the pipeline.
    // The exposure time the sensor really applies: the context's, in whole anti-flicker steps.
    virtual HRESULT PlbRealExpoTime(uint32_t* time);
    virtual HRESULT PlbSetHistogramCallback(QUENDELVIS_HISTOGRAM_CALLBACK callback, void* context, uint32_t mode);

    // ---- Life cycle ----
    // Restores the stored settings at the first open and creates the pipeline.
    void First(uint8_t resIndex);
    // First step of a start (the per-model start calls it before programming the sensor).
    HRESULT InitPipeLineStep1(uint8_t resIndex);
    // Second step of a start (the camera object's start step, after the stream is open).
    void InitPipeLineStep2();
    // Persists the settings (the camera object's stop).
    void FlushCfg();
    // Stop of the camera object: clears `started` and `ispHooksOn`, stops the band workers.
    void OnStop();

    // ---- Pixel format and pipeline creation ----
    void SetPixelFormat(uint8_t code, uint8_t keepSettings, uint8_t startedNow);
    void PlbSwitchPipeline(uint8_t code, uint8_t keepSettings, uint8_t startedNow);
    bool PlbInit(uint8_t code, uint8_t keepSettings);
    void PlbNew(const PlSettings* settings);
    // The pixel format the model starts in (from the model flags).
    uint8_t SensorFormat() const;
    static uint8_t SensorFormatOf(const ModelRecord* model);

    // ---- Per frame ----
    // Grab thread, for each front buffer: GetFrameRoi, PlbGrabRaw, and when that read one
    // frame (1), PL_AutoExposure.
    void GetFrameRoi(FrontBuffer* frame);
    int32_t PlbGrabRaw(FrontBuffer* frame, int width, int height, platform::Event* stop);
    void PL_AutoExposure(FrontBuffer* frame);
    // `grey`: a mono frame may be written with one sample a pixel (PL_ProcessMono8/16); true
    // when it was.
    bool PlbProcess8(uint8_t* raw, uint8_t* out, const RECT* region, uint8_t bin, uint8_t still, bool grey = false);
    bool PlbProcess16(uint8_t* raw, uint8_t* out8, uint16_t* out16, const RECT* region, uint8_t bin, uint8_t still,
                      bool grey = false);
    StillGrabResult PlbGrabFrame(void* out, void* rawOut, int outBits, platform::Event* stop, int width, int height,
                                 int realWidth, int realHeight, unsigned row);

    // ---- Exposure, speed and device settings ----
    // Rounds to whole anti-flicker steps of the context's light frequency (0: 25000/3 us,
    // 1: 10000 us), at least one step and not above the pipeline's limit.
    static uint32_t QuantizeExpoTime(const PlContext* context, uint32_t us);
    HRESULT ExpoProcTime(uint8_t force);
    HRESULT ExpoProcGain(uint16_t gain, uint8_t force);
    HRESULT ExpoProcBoth(uint16_t gain);
    HRESULT ReapplyExposure();
    // The caller's exposure time and gain (put_ExpoTime, put_ExpoAGain): range-checked, stored
    // in the pipeline, then applied.
    HRESULT PL_SetExpoTime(uint32_t us);
    HRESULT PL_SetExpoGain(uint16_t gain);
    HRESULT PlbSetExpoTime(uint32_t us);
    HRESULT PlbSetBandwidth(uint8_t percent, uint8_t force);
    uint32_t PlbFixPrecise(uint32_t value);
    uint32_t GetPreciseMax();
    HRESULT SetPrecise(uint32_t value);
    // Trigger mode: the stored global-reset mode is sent again.
    void GlobalResetMode();
    // The exposure time kept for the device's current mode (trigger or video), applied.
    void ApplyModeTime();
    HRESULT ReadTemperature(int16_t* value);

    // ---- On-camera processing ----
    void IspInit();
    void IspWriteGamma(const uint16_t* table);
    void IspWriteAeRect();
    void IspWriteAwbRect();
    void IspWriteAbbRect();

    // ---- Defect table (plbase_defect.cpp) ----
    // Reads the camera's defect block once and decodes it into the rows.
    void PlbInitDefect();
    // Checks a delivered block (n bytes), takes its serial record, decodes its table and sorts
    // the rows; false (and no table) for a damaged block.
    bool PlbOnReadDefect(const uint8_t* block, uint32_t n);
    // Unpacks the table of a block (d = the block from offset 4, L its defect-part length).
    bool PlbOnReadDefectV2(const uint8_t* d, uint32_t length, uint32_t n);
    void ClearDefects();
    // Checks a row's entries against a frame size, once per row.
    void PrepareDefectRow(uint32_t row, int width, int height);
    // The defect-table row of a resolution (binning or skip on models with both).
    uint32_t DefectRowOf(uint32_t resolution) const;
    // Makes the row of the current resolution the one repaired in every frame.
    void SelectResolution();
    // The table repaired in a delivered frame (16-bit samples on the high-bit formats).
    void RepairDeviceDefects(uint8_t* frame, uint8_t format, uint32_t count, const DefectEntry* entries, int width,
                             int height, const RECT* region);

    // ---- Black balance, level range, matrices ----
    void LoadBlackBalance(uint8_t format, uint16_t levels[3]);
    void SaveBlackBalance(const uint16_t levels[3], uint8_t format);
    void SaveLevelRange(const uint8_t low[4], const uint8_t high[4]);
    static void NormalizeMatrixRows(double m[9]);
    void ApplyColorMatrix();
    void ApplyInitWbGain();
    void ApplyHistogramCallback();


    // ---- Presets (plbase_preset.cpp) ----
    // The current settings as a record without a name; the model defaults named "default";
    // every field brought into range; preset n (-1: the default record) applied: 0, or -1
    // without a pipeline or for a record with an empty name.
    void MakePreset(PresetRecord& record);
    void MakeDefaultPreset(PresetRecord& record);
    void ClampPreset(PresetRecord& record);
    int ApplyPreset(int n);
    // The pipeline's settings with fraction rectangles and, in RGB white-balance mode, the
    // packed gains (the caller holds the context's settingsLock).
    PlSettings settingsSnapshot(const PlContext* context) const;

    // ---- Queries ----
    PlContext* pipeline() const { return pl8 ? pl8 : pl16; }
    // The frame size of the correction files: the device's region when one is set, else the
    // current resolution; divided by a binning factor above 1 and rounded down to even.
    void FieldFileSize(int& width, int& height) const;
    bool isRotated() const;
    bool isRawHighBitDepth() const;
    bool modelHas(uint64_t flagMask) const;
    bool modelHasHighBit() const { return modelHas(FLAG_BITDEPTH_MASK); }
    // Preview (or real-size) width and height of a resolution row.
    void previewSize(uint32_t row, int& width, int& height) const;
    void realSize(uint32_t row, int& width, int& height) const;

    // ---- Fields, in declaration order ----
    uint32_t grabBufferSize;
    uint32_t defectRowCount;
    // The caller's linear and curve tables, copied (256 entries of 8 bits, 65536 of 16 bits):
    // the pipeline reads them until they are replaced, so it never reads the caller's memory.
    std::vector<uint8_t> linearCopy8, curveCopy8;
    std::vector<uint16_t> linearCopy16, curveCopy16;
    const uint8_t* linearTable8 = nullptr;
    const uint16_t* linearTable16 = nullptr;
    const uint8_t* curveTable8 = nullptr;
    const uint16_t* curveTable16 = nullptr;
    const ModelRecord* model;
    const uint32_t* expoLimitTable = nullptr;  // 3 words a preview row: minimum, maximum, default
    uint8_t tecBusy = 0;
    ICam* device = nullptr;
    Implcfg* cfg;
    uint8_t formatAvailable[kPlFormatCount] = {};
    uint8_t formatCount = 0;
    uint8_t pixelFormat = 0;
    uint8_t ispOption = 1;
    uint8_t aeInTrigger = 0;
    uint8_t preciseMode = 0;
    uint8_t defectsLoaded = 0;
    uint8_t serialValid = 0;
    uint8_t highFullwell = 0;
    uint8_t serialRecord[32] = {};
    uint32_t initWbGainSrc[3] = {};
    double colorMatrixSrc[9] = {};
    uint32_t curDefectCount = 0;
    // One row per resolution variant; count -1 while the row holds no table.
    struct DefectRow {
        uint8_t prepared = 0;
        int32_t count = -1;
        std::vector<DefectEntry> entries;
    };
    std::vector<DefectRow> defectRows;
    const DefectEntry* curDefects = nullptr;
    uint32_t expoTimeMin = 0, expoTimeMax = 0, expoTimeDefault = 0;
    std::function<void(uint32_t)> eventHook;
    std::function<void()> exposureHook;
    std::function<void()> chromeHook;
    std::function<void()> ffcDoneHook;
    std::function<void()> dfcDoneHook;
    // The one-shot results of AwbOnce, AwbInit and AbbOnce: each is removed as it is called.
    CallbackSlot<QUENDELVIS_TEMPTINT_CALLBACK> wbTempTintOnce;
    CallbackSlot<QUENDELVIS_WHITEBALANCE_CALLBACK> wbGainOnce;
    CallbackSlot<QUENDELVIS_BLACKBALANCE_CALLBACK> bbOnce;
    // The histogram request (GetHistogram), read by every context this front makes.
    CallbackSlot<PlHistCallback> histogram;
    std::atomic<uint32_t> histogramMode{0};
    uint8_t bayerPattern;
    // The image callback (put_ImageCallback) and the demosaic hook (put_Demosaic), read by every
    // context this front makes.
    CallbackSlot<PlRawHistCallback> imageCallback;
    CallbackSlot<PlDemosaicHook> demosaicHook;
    uint8_t resIndex = 0;
    uint32_t outputFormat = 0;
    uint8_t bgrOrder = 1;
    uint8_t useInitWbGain = 1;
    uint8_t useColorMatrix = 1;
    uint8_t multiThread = 1;
    uint8_t upsideDown = 1;
    uint8_t started = 0;
    uint8_t ispHooksOn = 0;
    uint16_t blackLevel = 0;
    uint16_t fanSpeed = 0;
    uint16_t speed = 0;
    uint16_t curGain = 0;
    uint8_t denoise = 0;
    uint8_t bandwidth = 100;
    uint32_t precise = 0;
    uint8_t usmRadius = 2;
    uint8_t usmThreshold = 0;
    uint16_t usmStrength = 0;
    uint32_t tecOn = 0;
    uint32_t skipMode = 0;
    uint32_t testPattern = 0;
    int32_t tecTarget = 0;
    uint16_t heat = 0;
    uint16_t lightSource = 0;
    uint32_t curExpoTime = 0;
    uint32_t triggerModeTime = 0;
    uint32_t videoModeTime = 0;
    uint32_t aeTimeMaxSet = 350000;
    uint32_t aeTimeMinSet = 0;
    uint16_t aeGainMaxSet = 500;
    uint16_t aeGainMinSet = 0;
    int16_t levelRangeMode = 0;
    int16_t levelRangeFrames = 0;
    int32_t levelRangeRect[4] = {};
    uint32_t hdrK = 0, hdrB = 0, hdrThreshold = 0;
    uint16_t tecVoltageMax = 0;
    uint8_t speedByCaller = 0;  // speed settings chosen by BANDWIDTH or PRECISE_FRAMERATE
    uint8_t* grabBuffer = nullptr;
    PlContext* pl8 = nullptr;
    PlContext* pl16 = nullptr;

    // Logical processors used for the band workers (tests set it; 0 = the machine's).
    uint32_t processorsOverride = 0;

    // Auto exposure of one frame (AutoExposure of pl_autoexpo.h; tests may replace it).
    // Arguments: pipeline, frame data, region or null, frame.
    static uint32_t (*AutoExposureStep)(PlContext* context, const uint8_t* data, const RECT* region,
                                        FrontBuffer* frame);

private:
    void restoreStored();
    void fillCreateParams(PlCreateParams& p, const PlSettings* settings);
    static void cbEvent(uint32_t code, void* user);
    static void cbExposure(uint32_t time, uint16_t gain, void* user);
    static void cbTempTint(int32_t temp, int32_t tint, void* user, PlContext* context);
    static void cbWbGains(const int32_t gains[3], void* user);
    static void cbBlackLevels(const uint16_t levels[3], void* user);
    static void cbFfcDone(void* user);
    static void cbDfcDone(void* user);
    static void cbIspMatrix(const void* data, void* user);
    static void cbIspWb(const void* data, void* user);
    static void cbIspBb(const void* data, void* user);
    static void cbIspGamma(const void* data, void* user);
    void levelRangeFromTrailer(const uint8_t* trailer);
    HRESULT setOneRect(const RECT* rect, RECT PlContext::*field, void (PlBase::*write)());

    PlExpoLimits expoLimits_{};
    std::mutex tecLock_;
    std::mutex expoLock_;  // one exposure apply at a time (callers and the grab thread)  // one cooler write at a time
};
