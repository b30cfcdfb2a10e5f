// PlBase: construction, first open, pipeline creation and the pixel-format switch, the start
// steps and the settings flush. The per-frame paths are in plbase_frame.cpp, exposure and the
// device settings in plbase_settings.cpp.
#include "sdk/pipeline/plbase.h"
#include "sdk/pipeline/pl_autoexpo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "sdk/core/implcfg.h"
#include "sdk/core/log.h"
#include "sdk/device/icam.h"
#include "sdk/device/model.h"
#include "sdk/pipeline/pl_colour.h"

// Holds one camera's processing context and carries its settings between the model's defaults, the
// stored configuration, the device and that context. The constructor takes the defaults, First
// lays stored values over them and creates the context, InitPipeLineStep1 and then
// InitPipeLineStep2 start it, and FlushCfg writes the values back. The context is either 8-bit
// (pl8) or 16-bit (pl16), and a change of format, layout or resolution replaces it: settings are
// copied out, the old one is deleted, and a new one is built from the copy. The callbacks at the
// end forward what the context reports to hooks or to the device.
const uint64_t kPlFormatFlag[kPlFormatCount] = {FLAG_RAW8,  FLAG_RAW10, FLAG_RAW12, FLAG_RAW14, FLAG_RAW16, FLAG_FMT5,
                                                FLAG_FMT6, FLAG_FMT7,  FLAG_FMT8,  FLAG_FMT9,  FLAG_FMT10, FLAG_FMT11};

// Shared by all instances. The matrix, white-balance and gamma callbacks each test their own
// switch here before passing anything to the camera.
PlIspEnables g_PlIspEnables;

// A static pointer, so replacing the routine changes it for all cameras at once.
uint32_t (*PlBase::AutoExposureStep)(PlContext*, const uint8_t*, const RECT*, FrontBuffer*) = AutoExposure;

namespace {

// A first matrix element at or below this means that no colour matrix was given.
constexpr double kMatrixZero = 1.1920928955078125e-7;  // 2^-23

// True when any one bit of the mask is set, not all of them. A null model has no features, so
// callers need no check of their own.
bool Has(const ModelRecord* m, uint64_t mask) { return m && (m->flag & mask) != 0; }

const char* YesNo(bool v) { return v ? "true" : "false"; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction

PlSettings PlBase::settingsSnapshot(const PlContext* c) const
{
    // The copy gets its rectangles as fractions of the frame instead of pixels, so they still fit
    // when the next context has another resolution. PlbInit calls this with settingsLock held, and
    // no lock is taken here.
    PlSettings snapshot = c->settings;
    auto put = [](uint32_t dst[4], const RECT& r) {
        dst[0] = static_cast<uint32_t>(r.left);
        dst[1] = static_cast<uint32_t>(r.top);
        dst[2] = static_cast<uint32_t>(r.right);
        dst[3] = static_cast<uint32_t>(r.bottom);
    };
    put(snapshot.aeRect, PL_RectToFraction(c, c->aeRectPx));
    put(snapshot.awbRect, PL_RectToFraction(c, c->awbRectPx));
    put(snapshot.abbRect, PL_RectToFraction(c, c->abbRectPx));
    // Without temperature/tint mode the two fields carry the three gains instead: red in the low
    // and green in the high 16 bits of wbTemp, blue in wbTint. Gains 80, 64, 128 give 4194384 and
    // 128.
    if (cfg && cfg->temptint.load() == 0) {
        snapshot.wbTemp = static_cast<int32_t>((static_cast<uint32_t>(c->wbGain[0]) & 0xFFFF) |
                                               (static_cast<uint32_t>(c->wbGain[1]) << 16));
        snapshot.wbTint = c->wbGain[2];
    }
    return snapshot;
}

// Copies the model's defaults and works out which formats exist, but creates no context; First
// does that. The model and the configuration are borrowed: both are kept as plain pointers, the
// destructor frees neither, so they must outlive this object.
PlBase::PlBase(const ModelRecord* modelRecord, Implcfg* store, uint8_t pattern, uint32_t rows, uint32_t grabSize)
    : Preset(store),
      grabBufferSize(grabSize),
      defectRowCount(rows),
      model(modelRecord),
      cfg(store),
      bayerPattern(pattern)
{
    if (model) {
        // Negative gains become 0, which fillCreateParams takes as no initial gain.
        for (int i = 0; i < 3; ++i)
            initWbGainSrc[i] = static_cast<uint32_t>(std::max(model->wbgain[i], 0));
        std::memcpy(colorMatrixSrc, model->matrix, sizeof colorMatrixSrc);
        resIndex = static_cast<uint8_t>(model->defres);
        speed = static_cast<uint16_t>(model->speed);
        fanSpeed = model->fanspeed;
        denoise = model->denoise;
        usmStrength = model->sharpening;
        tecTarget = model->tectarget;
        highFullwell = model->highfullwell;
        hdrK = model->hdrk;
        hdrB = model->hdrb;
        hdrThreshold = model->hdrthreshold;
    }
    skipMode = Has(model, FLAG_BINSKIP) ? 1 : 0;
    tecOn = Has(model, FLAG_TEC_ONOFF) ? 1 : 0;
    preciseMode = Has(model, FLAG_BANDWIDTH) ? 1 : 0;
    // The format code is the index into kPlFormatFlag. The resulting count decides later how
    // SetPixelFormat interprets a request.
    for (uint8_t code = 0; code < kPlFormatCount; ++code) {
        formatAvailable[code] = Has(model, kPlFormatFlag[code]) ? 1 : 0;
        formatCount = static_cast<uint8_t>(formatCount + formatAvailable[code]);
    }
    pixelFormat = SensorFormat();
    defectRows.resize(defectRowCount);
    ClearDefects();
}

PlBase::~PlBase()
{
    // The contexts go first, while the members they point to (the histogram, demosaic and image
    // hooks) still exist.
    PL_Delete(pl8);
    PL_Delete(pl16);
    pl8 = pl16 = nullptr;
    // Released with free, so whoever allocates this buffer has to use malloc or a relative of it,
    // not new.
    std::free(grabBuffer);
    grabBuffer = nullptr;
}

// Chooses the format a model starts in; the order of each table is its priority. Models without
// FLAG_RAW8 take the first match of the first table. The second table also needs a non-zero
// highbit and FLAG_USB30. A model with FLAG_RAW8, FLAG_RAW12 and both of these starts in format 2,
// and without FLAG_USB30 in format 0.
uint8_t PlBase::SensorFormatOf(const ModelRecord* m)
{
    if (!m)
        return 0;
    static const struct {
        uint64_t flag;
        uint8_t code;
    } kStep1[] = {{FLAG_FMT8, 8}, {FLAG_FMT11, 11}, {FLAG_FMT5, 5}, {FLAG_FMT6, 6},
                  {FLAG_FMT7, 7}, {FLAG_FMT10, 10}, {FLAG_FMT9, 9}},
      kStep2[] = {{FLAG_FMT8, 8},  {FLAG_FMT7, 7},  {FLAG_FMT11, 11}, {FLAG_FMT5, 5},  {FLAG_FMT6, 6},
                  {FLAG_FMT10, 10}, {FLAG_RAW16, 4}, {FLAG_RAW14, 3},  {FLAG_RAW12, 2}, {FLAG_RAW10, 1}};
    if (!Has(m, FLAG_RAW8)) {
        for (const auto& s : kStep1)
            if (Has(m, s.flag))
                return s.code;
    }
    constexpr uint64_t kAny = FLAG_RAW10 | FLAG_RAW12 | FLAG_RAW14 | FLAG_RAW16 | FLAG_FMT5 | FLAG_FMT6 | FLAG_FMT7 |
                             FLAG_FMT8 | FLAG_FMT9 | FLAG_FMT10;
    if (Has(m, kAny) && m->highbit != 0 && Has(m, FLAG_USB30)) {
        for (const auto& s : kStep2)
            if (Has(m, s.flag))
                return s.code;
    }
    return 0;
}

uint8_t PlBase::SensorFormat() const { return SensorFormatOf(model); }

bool PlBase::modelHas(uint64_t mask) const { return Has(model, mask); }

void PlBase::previewSize(uint32_t row, int& width, int& height) const
{
    // Zeroed first, so a missing model or a row outside the table gives 0 x 0. The second limit
    // protects the fixed array should the model state more rows than it holds.
    width = height = 0;
    if (!model || row >= model->preview || row >= MODEL_MAX_RESOLUTIONS)
        return;
    width = static_cast<int>(model->res[row].width);
    height = static_cast<int>(model->res[row].height);
}

void PlBase::FieldFileSize(int& width, int& height) const
{
    RECT region{};
    if (device) {
        // The four edges are copied under the lock, so they belong to one request and are not
        // mixed with a later one.
        std::lock_guard<std::mutex> g(device->roiLock);
        region = device->roiRequested;
    }
    // A region of four zeros means none was requested, and the full size of the current resolution
    // is used.
    if (region.left || region.top || region.right || region.bottom) {
        width = static_cast<int>(region.right - region.left);
        height = static_cast<int>(region.bottom - region.top);
    } else {
        realSize(resIndex, width, height);
    }
    // The top bit of the binning byte is a mode mark, not part of the factor: 0x82 is a factor of
    // 2.
    const int factor = device ? (device->binning & 0x7F) : 1;
    if (factor > 1) {
        // Binned sizes are rounded down to even: 1001 x 751 with a factor of 2 becomes 500 x 374.
        width = (width / factor) & ~1;
        height = (height / factor) & ~1;
    }
}

void PlBase::realSize(uint32_t row, int& width, int& height) const
{
    // The separate size table is optional. Without it the frame size equals the preview size.
    if (model && model->realtable && row < model->preview) {
        width = static_cast<int>(model->realtable[row].width);
        height = static_cast<int>(model->realtable[row].height);
        return;
    }
    previewSize(row, width, height);
}

bool PlBase::isRotated() const
{
    const PlContext* c = pipeline();
    if (!c)
        return false;
    const uint32_t f = PL_LockedFlags(c);
    return (f & PLF_ROTATE90) || ((f & PLF_ROTATE270) && !(f & PLF_ROTATE180));
}

bool PlBase::isRawHighBitDepth() const { return Has(model, FLAG_BITDEPTH_MASK) && PlIsHighBitFormat(pixelFormat); }

HRESULT PlBase::PlbGetExtraInfo(void* record28)
{
    if (record28)
        std::memset(record28, 0, 28);
    return 0;
}

const uint8_t* PlBase::PlbSerialRecord() { return serialValid ? serialRecord : nullptr; }

HRESULT PlBase::PlbGetSerialNumber(char* out32)
{
    // A null buffer is accepted and then only tells whether there is a serial number. Otherwise
    // the buffer must hold the whole record.
    if (!serialValid)
        return E_NOTIMPL;
    if (out32)
        std::memcpy(out32, serialRecord, sizeof serialRecord);
    return 0;
}

HRESULT PlBase::PlbOpenStream()
{
    if (!device)
        return E_UNEXPECTED;
    // E_UNEXPECTED in hrOpen marks a stream not opened yet. Any other result, success or failure,
    // is kept and returned on later calls without opening again.
    if (device->hrOpen == E_UNEXPECTED)
        device->hrOpen = device->openStream();
    return device->hrOpen;
}

int32_t PlBase::PlbReadFrame(FrontBuffer*, int, int, const RECT*, platform::Event*) { return -1; }

// ---------------------------------------------------------------------------------------------
// First open

void PlBase::restoreStored()
{
    // Lays the stored values over the defaults from the model. The present member is handed in as
    // the fallback for most keys, and First has to call this before it creates the context, which
    // is built from these members. The configuration must exist; First checks that.
    Implcfg& s = *cfg;
    // 1. Video-mode and trigger-mode exposure times.
    if (Has(model, FLAG_TRIGGER_ANY)) {
        // The two branches differ in when they assign: the first always sets both times, the
        // second only when the read succeeds, so otherwise the members keep their values.
        if (s.god.load()) {
            videoModeTime = s.getUInt32Range("VideoModeTime", expoTimeDefault, expoTimeMin, expoTimeMax);
            triggerModeTime = s.getUInt32Range("TriggerModeTime", 5000000, expoTimeMin, expoTimeMax);
        } else {
            uint32_t v = 0;
            if (s.readUInt("VideoModeTime", &v, expoTimeMin, expoTimeMax))
                videoModeTime = v;
            if (s.readUInt("TriggerModeTime", &v, expoTimeMin, expoTimeMax))
                triggerModeTime = v;
        }
    }
    // 2. Speed.
    speed = s.getUShortRange("FrameRate", speed, 0, static_cast<uint16_t>(model ? model->maxspeed : 0));
    // 3. Skip instead of binning.
    if (Has(model, FLAG_BINSKIP))
        skipMode = static_cast<uint32_t>(s.getInt32Range("Skip", static_cast<int32_t>(skipMode), 0, 1));
    // 4. Binning byte of the device.
    const int32_t b = s.getInt32Range("Binning", 1, 1, 255);
    // Values with the top bit keep it and get a factor of 1 to 8: 0x82 stays, 0x80 becomes 0x81
    // and 0x8F becomes 0x88. Of the others, 1 to 8 are taken as they are, and 9 to 127 fall back
    // to 1.
    uint8_t binning = 1;
    if (b & 0x80) {
        uint8_t factor = static_cast<uint8_t>(b & 0x0F);
        factor = factor == 0 ? 1 : std::min<uint8_t>(factor, 8);
        binning = static_cast<uint8_t>(0x80 | factor);
    } else if (b >= 1 && b <= 8) {
        binning = static_cast<uint8_t>(b);
    }
    if (device)
        device->binning = binning;
    // 5. to 10. Device settings of the models that have them.
    if (Has(model, FLAG_FAN))
        fanSpeed = s.getUShortRange("Fan", fanSpeed, 0, static_cast<uint16_t>(model->maxfanspeed));
    if (Has(model, FLAG_TEC_ONOFF)) {
        tecOn = static_cast<uint32_t>(s.getInt32Range("TEC", static_cast<int32_t>(tecOn), 0, 1));
        tecTarget = s.getInt32Range("TECTarget", tecTarget, -300, 400);
    }
    if (Has(model, FLAG_HEAT))
        heat = static_cast<uint16_t>(s.getHeat(static_cast<int16_t>(heat), static_cast<int16_t>(model->heatmax)));
    if (Has(model, FLAG_LIGHTSOURCE))
        lightSource = s.getUShortRange("LightSource", lightSource, 0, model->lightsourcemax);
    // The limit is 31 at 8 bits and grows with the depth: 31 x 4 = 124 at 10 bits, 31 x 16 = 496
    // at 12. The first matching flag decides, so a model with both 10 and 12 bits gets 124.
    if (Has(model, FLAG_BLACKLEVEL)) {
        uint16_t max = 31;
        if (Has(model, FLAG_RAW10))
            max = 124;
        else if (Has(model, FLAG_RAW12))
            max = 496;
        else if (Has(model, FLAG_RAW14))
            max = 1984;
        else if (Has(model, FLAG_RAW16))
            max = 7936;
        blackLevel = s.getUShortRange("BlackLevel", blackLevel, 0, max);
    }
    if (Has(model, FLAG_HIGH_FULLWELL))
        highFullwell = s.getUInt32Range("HighFullwell", highFullwell, 0, 1) != 0 ? 1 : 0;
}

void PlBase::First(uint8_t r)
{
    if (LogInfoOn())
        LogMessage("%s: %u", "First", static_cast<unsigned>(r));
    // The defect table is loaded here only if that has not happened yet; InitPipeLineStep2 loads
    // it again at each start.
    if (!PlbDefectsReady())
        PlbInitDefect();
    const bool store = cfg && cfg->hasStore();
    if (store)
        restoreStored();
    // With a single format there is nothing to choose. A stored code the model does not offer is
    // ignored, so pixelFormat always stays usable.
    if (formatCount > 1 && cfg) {
        const uint8_t f = cfg->getUCharRange("PixelFormat", pixelFormat, 0, 11);
        if (f < kPlFormatCount && formatAvailable[f])
            pixelFormat = f;
    }
    resIndex = r;
    // Built without a settings copy, since there is no earlier context to take one from. The
    // format and the resolution index must be set by now.
    PlbNew(nullptr);
    if (store) {
        // Black levels are stored per format, so they can be read only after the format is
        // settled, and are written into the context once it exists.
        uint16_t levels[3];
        LoadBlackBalance(pixelFormat, levels);
        if (PlContext* c = pipeline()) {
            std::lock_guard<std::mutex> lock(c->settingsLock);
            std::memcpy(c->settings.blackLevels, levels, sizeof levels);
        }
        if (LogInfoOn())
            LogMessage("%s: %d, %d, %d", "PL_SetBlackBalance", levels[0], levels[1], levels[2]);
    }
}

// ---------------------------------------------------------------------------------------------
// Pipeline creation

void PlBase::NormalizeMatrixRows(double m[9])
{
    // Scales each row to a sum of 1, so that a pixel with equal channels stays grey. A row 1.5,
    // 0.3, 0.2 becomes 0.75, 0.15, 0.1. Sums within 0.01 of 1 are left alone, and so is a sum of
    // 0, which cannot be scaled.
    for (int row = 0; row < 3; ++row) {
        double* r = m + 3 * row;
        const double sum = r[0] + r[1] + r[2];
        if (std::fabs(sum - 1.0) > 0.01 && sum != 0.0) {
            const double k = 1.0 / sum;
            for (int i = 0; i < 3; ++i)
                r[i] *= k;
        }
    }
}

void PlBase::fillCreateParams(PlCreateParams& p, const PlSettings* settings)
{
    // Fields not set below stay zero or null.
    std::memset(&p, 0, sizeof p);
    // The last entry is handed back to every callback as its user argument, and the callbacks cast
    // it to PlBase without a check, so it must be this object.
    p.callbacks = {cbEvent,  cbExposure, cbTempTint,  cbWbGains, cbBlackLevels, cbFfcDone,
                   cbDfcDone, cbIspMatrix, cbIspWb, cbIspBb,  cbIspGamma,    this};
    if (Has(model, FLAG_ISP) && device) {
        p.ispAbb = device->hasIspAbb() ? 1 : 0;
        p.noIspGamma = device->noIspGamma() ? 1 : 0;
    }
    p.pixelFormat = pixelFormat;
    p.outputFormat = outputFormat;
    p.multiThread = multiThread;
    p.upsideDown = upsideDown;
    p.resIndex = resIndex;
    // The output takes the preview size and the incoming frame the real size; the two differ only
    // for models with a separate size table.
    previewSize(resIndex, p.outWidth, p.outHeight);
    realSize(resIndex, p.frameWidth, p.frameHeight);
    p.expoPerResolution = expoLimitTable ? 1 : 0;
    p.hasAePercent = device && device->hasAePercent() ? 1 : 0;
    p.hasAntiShutter = device && device->hasAntiShutterEffect() ? 1 : 0;
    p.bgr = bgrOrder;
    p.bayerPattern = bayerPattern;
    // The red gain stands for all three: if it is 0, no initial gains were given and unity is
    // used.
    if (useInitWbGain && initWbGainSrc[0] > 0)
        std::memcpy(p.initWbGain, initWbGainSrc, sizeof p.initWbGain);
    else
        p.initWbGain[0] = p.initWbGain[1] = p.initWbGain[2] = 256;
    if (useColorMatrix && colorMatrixSrc[0] > kMatrixZero) {
        std::memcpy(p.colorMatrix, colorMatrixSrc, sizeof p.colorMatrix);
        NormalizeMatrixRows(p.colorMatrix);
    } else {
        // Indices 0, 4 and 8 are the diagonal, which makes this the identity matrix.
        for (int i = 0; i < 9; ++i)
            p.colorMatrix[i] = (i % 4 == 0) ? 1.0 : 0.0;
    }
    // Kept in a member because the parameters hold only its address, which must stay valid after
    // this function returns.
    expoLimits_ = {expoTimeMin, expoTimeMax, expoTimeDefault};
    p.expoLimits = &expoLimits_;
    p.settings = settings;
    p.bitDepth = formatAvailable;
    p.linearTable8 = linearTable8;
    p.linearTable16 = linearTable16;
    p.model = model;
    p.cfg = cfg;
}

// Creates the context for the current members and stores it in pl8 or pl16. It does not delete an
// existing one, so PlbInit does that first. The settings are those of a previous context, or null
// at first open.
void PlBase::PlbNew(const PlSettings* settings)
{
    if (LogInfoOn())
        LogMessage("%s: pixelformat = %hhu, rgb = %u, bgr = %c, upsizedown = %c", "PlbNew", pixelFormat, outputFormat,
                   bgrOrder ? 'y' : 'n', upsideDown ? 'y' : 'n');
    PlCreateParams p;
    fillCreateParams(p, settings);
    PlContext* c = nullptr;
    // Both conditions are needed: a high-bit format on a model without high depth gets the 8-bit
    // context.
    if (modelHasHighBit() && PlIsHighBitFormat(pixelFormat)) {
        c = pl16 = PL_New16(&p);
    } else {
        c = pl8 = PL_New(&p);
    }
    if (!c)
        return;
    // The caller's auto-exposure limits, within the camera's own (a limit of 0 is one the caller
    // has not set: the pipeline keeps the camera's).
    if (c->is16)
        PL_SetAutoExpoRange16(c, aeTimeMaxSet, aeTimeMinSet, aeGainMaxSet, aeGainMinSet);
    else
        PL_SetAutoExpoRange8(c, aeTimeMaxSet, aeTimeMinSet, aeGainMaxSet, aeGainMinSet);
    // The context receives the addresses of members of this object, which is why it must not live
    // longer than the object does.
    c->rawHist = &imageCallback;
    c->demosaic = &demosaicHook;
    c->hist = &histogram;
    // The curve table must match the sample width, as the context sees only an untyped pointer.
    if (curveTable8 || curveTable16)
        c->curveTables = c->is16 ? static_cast<const void*>(curveTable16) : static_cast<const void*>(curveTable8);
    ApplyHistogramCallback();
}

void PlBase::ApplyHistogramCallback()
{
    // Called for every new context, so that a histogram request made earlier carries over. Without
    // a context nothing is lost: the mode stays in histogramMode.
    PlContext* c = pipeline();
    if (!c)
        return;
    c->hist = &histogram;
    c->statsRequest.store(histogramMode.load());
}

// Replaces the context when the format, output layout, threading, orientation or resolution
// differs, and returns whether it did. With keep set, the black levels stored for the new format
// are loaded; without it, the present levels are carried over.
bool PlBase::PlbInit(uint8_t n, uint8_t keep)
{
    if (LogInfoOn())
        LogMessage("%s: newformat = %hhu, bPrestLoad = %s", "PlbInit", n, YesNo(keep != 0));
    // False tells the caller that nothing was rebuilt, so PlbSwitchPipeline does not repeat the
    // second start step.
    PlContext* old = pl8 ? pl8 : pl16;
    if (old && old->pixelFormat == n && old->outputFormat == outputFormat && old->multiThread == multiThread &&
        old->bgrOrder == bgrOrder && old->upsideDown == upsideDown && old->resIndex == resIndex)
        return false;

    PlSettings snapshot{};
    uint8_t rectMark = 0;
    uint16_t levels[3] = {0, 0, 0};
    const bool wasSixteen = old && old->is16;
    if (old) {
        // Everything needed from the old context is copied in one locked section, before it is
        // deleted below.
        std::lock_guard<std::mutex> lock(old->settingsLock);
        snapshot = settingsSnapshot(old);
        rectMark = old->rectMarkRequest;
        std::memcpy(levels, old->settings.blackLevels, sizeof levels);
    }
    if (old && !keep) {
        // Saved under the old format, which is why pixelFormat must not change before this point.
        SaveBlackBalance(levels, pixelFormat);
        const int newBits = kPlFormatBits[std::min<uint8_t>(n, 11)];
        const int oldBits = kPlFormatBits[std::min<uint8_t>(pixelFormat, 11)];
        for (uint16_t& l : levels) {
            // Levels of an 8-bit context are shifted up to the new depth: 10 becomes 160 for a
            // 12-bit format.
            if (!wasSixteen)
                l = static_cast<uint16_t>(newBits > 8 ? l << (newBits - 8) : l);
            else
                l = static_cast<uint16_t>(oldBits > 8 ? l >> (oldBits - 8) : l);
        }
    } else if (keep) {
        LoadBlackBalance(n, levels);
    }
    if (old) {
        // The old context saves its settings before it goes, and both pointers are cleared, so
        // pipeline() cannot return a deleted context if creating the new one fails.
        PL_SaveSettings(old);
        PL_Delete(old);
        pl8 = pl16 = nullptr;
    }
    pixelFormat = n;
    PlbNew(old ? &snapshot : nullptr);
    PlContext* c = pipeline();
    if (c) {
        {
            // The carried or loaded levels replace whatever the new context took from the settings
            // copy.
            std::lock_guard<std::mutex> lock(c->settingsLock);
            std::memcpy(c->settings.blackLevels, levels, sizeof levels);
        }
        if (LogInfoOn())
            LogMessage("%s: %d, %d, %d", "PL_SetBlackBalance", levels[0], levels[1], levels[2]);
        if (old && c->is16 != wasSixteen)
            c->rectMarkRequest = rectMark;
    }
    return true;
}

// The number of formats decides how a request is read. With two, it only chooses between the 8-bit
// and the 16-bit side; with three or more, the exact code counts and must be available. With one
// format nothing happens. The s argument tells whether the camera is started; without it the
// device is not informed.
void PlBase::SetPixelFormat(uint8_t n, uint8_t keep, uint8_t s)
{
    if (LogInfoOn())
        LogMessage("%s: newformat = %hhu, bPrestLoad = %s", "SetPixelFormat", n, YesNo(keep != 0));
    bool switched = false;
    if (formatCount == 2) {
        // The pipeline is switched before the device is told, so the context for the new format is
        // ready by then.
        if (pl8 && PlIsHighBitFormat(n)) {
            PlbSwitchPipeline(n, keep, s);
            if (s && device)
                device->onPixelFormatBegin(1);
            // Codes 0 and 9 are the ones that lead back to the 8-bit side.
            switched = true;
        } else if (pl16 && (n == 0 || n == 9)) {
            PlbSwitchPipeline(n, keep, s);
            if (s && device)
                device->onPixelFormatBegin(0);
            switched = true;
        } else if (!pl8 && !pl16 && n < kPlFormatCount && formatAvailable[n] && n != pixelFormat) {
            // No pipeline yet (stopped before the first start): only the format changes.
            PlbSwitchPipeline(n, keep, s);
            switched = true;
        }
    } else if (formatCount >= 3) {
        if (n < kPlFormatCount && formatAvailable[n] && n != pixelFormat) {
            PlbSwitchPipeline(n, keep, s);
            if (s && device)
                device->onPixelFormatEnd(n);
            switched = true;
        }
    }
    // The black level is sent again once the new format is in place.
    if (switched && s)
        SetBlackLevel(blackLevel);
}

void PlBase::PlbSwitchPipeline(uint8_t n, uint8_t keep, uint8_t s)
{
    if (LogInfoOn())
        LogMessage("%s: newformat = %hhu, bPrestLoad = %s, bStarted = %s", "PlbSwitchPipeline", n,
                   YesNo(keep != 0), YesNo(s != 0));
    // Stored even when not started, so the choice holds for the next open.
    if (cfg)
        cfg->putUChar("PixelFormat", n);
    if (s) {
        // Has to come before PlbInit: the value is filed by resolution and bit depth, and pl16
        // still shows the old depth here. InitPipeLineStep2 then loads the value that belongs to
        // the new depth.
        if (Has(model, FLAG_BANDWIDTH) && cfg)
            cfg->putPrecise(precise, resIndex, pl16 != nullptr);
        if (PlbInit(n, keep))
            InitPipeLineStep2();
    } else {
        // While stopped only the code changes, and an existing context is left as it is.
        pixelFormat = n;
    }
}

// ---------------------------------------------------------------------------------------------
// Start steps

HRESULT PlBase::InitPipeLineStep1(uint8_t r)
{
    if (LogInfoOn())
        LogMessage("%s, res = %hhu", "InitPipeLineStep1", r);
    // Set before the calls below, because device writes in both steps depend on it.
    started = 1;
    // The qualified name calls this class's own version even if a derived class overrides it.
    PlBase::PlbSetResolution(r);
    // The defect row of this resolution is in place before the device streams: a camera whose
    // frames arrive on their own thread (GigE) delivers them from the stream start on, before
    // the start's second step.
    SelectResolution();
    PlContext* c = pipeline();
    // The stored video-mode time applies only while the camera is not in trigger mode. If no value
    // can be read, the exposure of the context stays as it is.
    if (Has(model, FLAG_TRIGGER_ANY) && !(device && device->triggerMode)) {
        bool have = false;
        uint32_t t = expoTimeDefault;
        if (cfg && cfg->hasStore()) {
            if (cfg->god.load()) {
                t = cfg->getUInt32Range("VideoModeTime", expoTimeDefault, expoTimeMin, expoTimeMax);
                have = true;
            } else {
                have = cfg->readUInt("VideoModeTime", &t, expoTimeMin, expoTimeMax);
            }
        }
        if (have && c) {
            if (LogInfoOn())
                LogMessage("%s: %u", "PL_SetExpoTime", t);
            std::lock_guard<std::mutex> lock(c->settingsLock);
            // The inner max keeps the upper limit from falling below the lower one, which
            // std::clamp requires.
            t = std::clamp(t, c->expoTimeMin, std::max(c->expoTimeMin, c->expoTimeMax));
            // The time is written as both the setting and the current value, and the step counter
            // restarts, so auto exposure goes on from the new time.
            c->aeStepCounter = 0;
            c->settings.expoTime = t;
            c->curExpoTime = t;
        }
    }
    if (Has(model, FLAG_ISP))
        PlbIspEnable();
    if (device && device->hasAntiShutterEffect() && c && started)
        device->setAntiShutterEffect(c->settings.antiShutterEffect);
    return S_OK;
}

void PlBase::InitPipeLineStep2()
{
    if (LogInfoOn())
        LogMessage("%s", "InitPipeLineStep2");
    // Set before everything else: the matrix, white-balance and black-balance callbacks drop their
    // values while this is 0, and the steps below may trigger them.
    if (Has(model, FLAG_ISP))
        ispHooksOn = 1;
    const bool store = cfg && cfg->hasStore();
    PlContext* c = pipeline();

    // 2. Precise frame rate and bandwidth.
    if (Has(model, FLAG_BANDWIDTH)) {
        uint32_t p = 0;
        // In precise mode the value is stored per depth and resolution: the key is PreciseA3 for
        // the 16-bit context at resolution 3, and PreciseB3 for the 8-bit one.
        if (preciseMode) {
            if (store) {
                char key[32];
                std::snprintf(key, sizeof key, "Precise%s%u", pl16 ? "A" : "B", static_cast<unsigned>(resIndex));
                precise = cfg->getUInt32(key, precise);
                bandwidth = cfg->getUCharRange("Bandwidth", bandwidth, 1, 100);
            }
            PlbSetBandwidth(bandwidth, 0);
            p = PlbFixPrecise(precise);
        } else {
            const uint32_t maxSpeed = model ? model->maxspeed : 0;
            // Without precise mode the speed step is turned into a percentage: step 1 with a
            // maximum of 3 gives 2 x 100 / 4 = 50, and the top step gives 100.
            PlbSetBandwidth(static_cast<uint8_t>((speed + 1u) * 100u / (maxSpeed + 1u)), 0);
            p = GetPreciseMax();
        }
        SetPrecise(p);
    }
    // 3. Device denoise.
    if (device && device->hasDenoise()) {
        if (store)
            denoise = cfg->getUCharRange("Denoise", denoise, 0, 100);
        // A value of 0 is not sent, which leaves the device at its own setting.
        if (denoise && started)
            device->setDenoise(denoise);
    }
    // 4. Device sharpening.
    if (device && device->hasSharpening()) {
        if (store) {
            usmStrength = cfg->getUShortRange("UsmStrength", usmStrength, 0, 500);
            usmRadius = cfg->getUCharRange("UsmRadius", usmRadius, 1, 10);
            usmThreshold = cfg->getUCharRange("UsmThreshold", usmThreshold, 0, 255);
        }
        // Limited again because without a store these values have not passed the range checks
        // above.
        usmStrength = std::min<uint16_t>(usmStrength, 500);
        usmRadius = std::clamp<uint8_t>(usmRadius, 1, 10);
        if (usmStrength && started)
            device->setSharpening(usmStrength, usmRadius, usmThreshold);
    }
    // 5. Band workers.
    if (c) {
        // The workers start only after the bandwidth and image settings above, and before the
        // exposure is sent. A non-zero override fixes their number.
        if (processorsOverride)
            PL_StartWith(c, processorsOverride);
        else
            PL_Start(c);
    }
    // 6. AE percent.
    if (device && device->hasAePercent() && c && c->settings.aePercent <= 100 && started)
        device->setAePercent(c->settings.aePercent);
    // 7. Test pattern.
    if (testPattern && device)
        device->setTestPattern(testPattern);
    // 8. HDR.
    if (device && device->hasHdr()) {
        if (store) {
            hdrK = cfg->getUShortRange("HdrK", static_cast<uint16_t>(hdrK), 1, 25500);
            hdrB = cfg->getUShortRange("HdrB", static_cast<uint16_t>(hdrB), 0, 65535);
            hdrThreshold = cfg->getUShortRange("HdrThreshold", static_cast<uint16_t>(hdrThreshold), 0, 4094);
        }
        if (model && hdrK != model->hdrk && hdrB != model->hdrb)
            device->setHdrKb(static_cast<uint16_t>(hdrK), static_cast<uint16_t>(hdrB));
        // Sent only when it differs from the model's default.
        if (model && hdrThreshold != model->hdrthreshold)
            device->setHdrThreshold(static_cast<uint16_t>(hdrThreshold));
    }
    // 9. On-camera processing.
    IspInit();
    // 10. Exposure.
    if (c && SUCCEEDED(ExpoProcTime(1)))
        ExpoProcGain(c->settings.expoGain, 1);
    // 11. Defect table.
    PlbInitDefect();
    // Repeated from the first step, because the defect table has just been loaded anew and the row
    // for this resolution must be chosen from it.
    SelectResolution();
    // 12. Device settings.
    SetBlackLevel(blackLevel);
    SetTecTarget(tecTarget);
    SetFan(fanSpeed);
    SetTec(tecOn);
    SetHeat(heat);
    SetLightSource(lightSource);
    // 13. Conversion gain.
    if (Has(model, FLAG_CG) && started && device)
        device->setCG(GetCG());
    // 14. On-camera rectangles.
    if (Has(model, FLAG_ISP)) {
        // Mono cameras have no use for the white and black balance rectangles, so they get only
        // the exposure one.
        IspWriteAeRect();
        if (!Has(model, FLAG_MONO)) {
            IspWriteAwbRect();
            IspWriteAbbRect();
        }
    }
    // 15. On-camera level range: restored by the level-range code when it is in.
    // 16. Global reset mode.
    GlobalResetMode();
}

void PlBase::OnStop()
{
    // Both flags are cleared before the workers stop, so a matrix, white-balance or black-balance
    // callback that still arrives is not sent to the device. The context itself is kept with its
    // settings.
    started = 0;
    ispHooksOn = 0;
    if (PlContext* c = pipeline())
        PL_Stop(c);
}

void PlBase::FlushCfg()
{
    if (LogInfoOn())
        LogMessage("%s", "FlushCfg");
    // Writes the device settings under the keys restoreStored reads, with the same feature tests,
    // so a camera stores only what it has.
    if (!cfg)
        return;
    Implcfg& s = *cfg;
    // Without a device the neutral factor 1 is stored.
    s.putUChar("Binning", device ? device->binning : 1);
    if (Has(model, FLAG_BINSKIP))
        s.putInt32("Skip", static_cast<int32_t>(skipMode));
    s.putUShort("FrameRate", speed);
    if (Has(model, FLAG_BANDWIDTH)) {
        s.putPrecise(precise, resIndex, pl16 != nullptr);
        s.putUChar("Bandwidth", bandwidth);
    }
    if (Has(model, FLAG_FAN))
        s.putUShort("Fan", fanSpeed);
    if (Has(model, FLAG_TEC_ONOFF)) {
        s.putInt32("TEC", static_cast<int32_t>(tecOn));
        s.putInt32("TECTarget", tecTarget);
    }
    if (Has(model, FLAG_HEAT))
        s.putUShort("Heat", heat);
    if (Has(model, FLAG_LIGHTSOURCE))
        s.putUShort("LightSource", lightSource);
    if (Has(model, FLAG_BLACKLEVEL))
        s.putUShort("BlackLevel", blackLevel);
    if (Has(model, FLAG_HIGH_FULLWELL))
        s.putInt32("HighFullwell", highFullwell ? 1 : 0);
    if (PlContext* c = pipeline()) {
        PL_SaveSettings(c);
        // The levels are copied under the lock and written to the store after it is released, so
        // the lock is not held during the store access.
        uint16_t levels[3];
        {
            std::lock_guard<std::mutex> lock(c->settingsLock);
            std::memcpy(levels, c->settings.blackLevels, sizeof levels);
        }
        SaveBlackBalance(levels, pixelFormat);
    }
}

// ---------------------------------------------------------------------------------------------
// Black balance

void PlBase::LoadBlackBalance(uint8_t f, uint16_t levels[3])
{
    // Zeroed first, so the result is defined when there is no configuration.
    levels[0] = levels[1] = levels[2] = 0;
    if (!cfg)
        return;
    // Limits the code to the last format, which keeps the index into kPlFormatBits valid.
    f = std::min<uint8_t>(f, 11);
    // The highest level the format can hold: for 12 bits 0xFFFF >> 4 = 4095, for 8-bit formats
    // 255. It bounds what is read from the store.
    const uint16_t m = PlIsHighBitFormat(f) ? static_cast<uint16_t>(0xFFFFu >> (16 - kPlFormatBits[f])) : 255;
    char key[16];
    // A mono camera stores a single level under the green key, and all three levels are filled
    // from it. SaveBlackBalance keeps the same rule by writing only levels[1].
    if (Has(model, FLAG_MONO)) {
        std::snprintf(key, sizeof key, "BBG%u", static_cast<unsigned>(f));
        levels[0] = levels[1] = levels[2] = cfg->getUShortRange(key, 0, 0, m);
        return;
    }
    static const char* const kKeys[3] = {"BBR%u", "BBG%u", "BBB%u"};
    // The format code is part of the key, for example BBR2 for red in format 2, so each format
    // keeps its own levels.
    for (int i = 0; i < 3; ++i) {
        std::snprintf(key, sizeof key, kKeys[i], static_cast<unsigned>(f));
        levels[i] = cfg->getUShortRange(key, 0, 0, m);
    }
}

void PlBase::SaveBlackBalance(const uint16_t levels[3], uint8_t f)
{
    // Levels are written as given, without a limit; LoadBlackBalance applies the range when it
    // reads them back.
    if (!cfg)
        return;
    char key[16];
    if (Has(model, FLAG_MONO)) {
        std::snprintf(key, sizeof key, "BBG%u", static_cast<unsigned>(f));
        cfg->putUShort(key, levels[1]);
        return;
    }
    static const char* const kKeys[3] = {"BBR%u", "BBG%u", "BBB%u"};
    for (int i = 0; i < 3; ++i) {
        std::snprintf(key, sizeof key, kKeys[i], static_cast<unsigned>(f));
        cfg->putUShort(key, levels[i]);
    }
}

void PlBase::SaveLevelRange(const uint8_t low[4], const uint8_t high[4])
{
    if (!cfg)
        return;
    // The store call takes 16-bit arrays, so the byte values are widened into local copies first.
    uint16_t lo[4], hi[4];
    for (int i = 0; i < 4; ++i) {
        lo[i] = low[i];
        hi[i] = high[i];
    }
    cfg->putLevelRange(static_cast<uint16_t>(levelRangeMode), lo, hi);
}

// The caller's colour matrix (or the identity while it is switched off) into the pipeline, and
// the matrix tables built again. Nothing before the caller or the model gave a matrix.
void PlBase::ApplyColorMatrix()
{
    PlContext* c = pipeline();
    if (!c || !(colorMatrixSrc[0] > kMatrixZero))
        return;
    {
        // The matrix and its enable flag change in one locked section, so a reader under the lock
        // sees them agree.
        std::lock_guard<std::mutex> lock(c->settingsLock);
        if (useColorMatrix) {
            std::memcpy(c->colorMatrix, colorMatrixSrc, sizeof c->colorMatrix);
            NormalizeMatrixRows(c->colorMatrix);
        } else {
            for (int i = 0; i < 9; ++i)
                c->colorMatrix[i] = (i % 4 == 0) ? 1.0 : 0.0;
        }
        // An identity matrix would change nothing, so the stage is switched off for it.
        c->matrixEnabled = IsIdentityMatrix(c->colorMatrix) ? 0 : 1;
    }
    if (c->is16)
        PL_BuildColorMatrix16(c);
    else
        PL_BuildColorMatrix8(c);
}

// The initial white-balance gains (unit gains while switched off) into the pipeline, and the
// white-balance tables built again.
void PlBase::ApplyInitWbGain()
{
    PlContext* c = pipeline();
    // Read as signed, so zero and values with the top bit set both count as not given, and the
    // gains in the context stay as they are.
    if (!c || static_cast<int32_t>(initWbGainSrc[0]) <= 0)
        return;
    {
        std::lock_guard<std::mutex> lock(c->settingsLock);
        for (int i = 0; i < 3; ++i)
            c->initWbGain[i] = useInitWbGain ? initWbGainSrc[i] : 256;
    }
    // Must run after the block above has released settingsLock: the update takes the same lock
    // itself, and a std::mutex cannot be locked twice by one thread.
    if (c->is16)
        PL_UpdateWbGain16(c);
    else
        PL_UpdateWbGain8(c);
}

// ---------------------------------------------------------------------------------------------
// Pipeline callbacks

void PlBase::cbEvent(uint32_t code, void* user)
{
    // The hook is optional; without one the event is only logged.
    auto* self = static_cast<PlBase*>(user);
    if (LogInfoOn())
        LogMessage("%s: 0x%x", "EventProc", code);
    if (self->eventHook)
        self->eventHook(code);
}

// The reported exposure time is dropped here, and only the gain is passed on.
void PlBase::cbExposure(uint32_t, uint16_t gain, void* user) { static_cast<PlBase*>(user)->ExpoProcBoth(gain); }

void PlBase::cbTempTint(int32_t temp, int32_t tint, void* user, PlContext*)
{
    static_cast<PlBase*>(user)->wbTempTintOnce.callOnce(static_cast<int>(temp), static_cast<int>(tint));
}

void PlBase::cbWbGains(const int32_t gains[3], void* user)
{
    // The values are handed on as a pointer to the context's three gains, not as separate
    // arguments as in cbTempTint.
    static_cast<PlBase*>(user)->wbGainOnce.callOnce(reinterpret_cast<const int*>(gains));
}

void PlBase::cbBlackLevels(const uint16_t levels[3], void* user)
{
    static_cast<PlBase*>(user)->bbOnce.callOnce(static_cast<const unsigned short*>(levels));
}

void PlBase::cbFfcDone(void* user)
{
    auto* self = static_cast<PlBase*>(user);
    if (self->ffcDoneHook)
        self->ffcDoneHook();
}

void PlBase::cbDfcDone(void* user)
{
    auto* self = static_cast<PlBase*>(user);
    if (self->dfcDoneHook)
        self->dfcDoneHook();
}

void PlBase::cbIspMatrix(const void* data, void* user)
{
    // Several conditions must hold together: a device, a configuration that is not in raw mode,
    // the shared switch for this function, and a start that has reached its second step. Otherwise
    // the value is dropped, not queued.
    auto* self = static_cast<PlBase*>(user);
    if (self->device && self->cfg && self->cfg->raw.load() == 0 && g_PlIspEnables.matrix && self->ispHooksOn)
        self->device->IspSetMatrix(static_cast<const double*>(data));
}

void PlBase::cbIspWb(const void* data, void* user)
{
    auto* self = static_cast<PlBase*>(user);
    if (self->device && self->cfg && self->cfg->raw.load() == 0 && g_PlIspEnables.wb && self->ispHooksOn) {
        // The three gains come from the table update, with 256 as unity and none above 65535.
        const auto* g = static_cast<const int32_t*>(data);
        self->device->IspSetWB(static_cast<uint32_t>(g[0]), static_cast<uint32_t>(g[1]), static_cast<uint32_t>(g[2]));
    }
}

void PlBase::cbIspBb(const void* data, void* user)
{
    // Unlike the matrix and white balance, black levels have no shared switch in g_PlIspEnables;
    // the remaining conditions are the same.
    auto* self = static_cast<PlBase*>(user);
    if (self->device && self->cfg && self->cfg->raw.load() == 0 && self->ispHooksOn) {
        const auto* l = static_cast<const uint16_t*>(data);
        self->device->IspSetBB(l[0], l[1], l[2]);
    }
}

void PlBase::cbIspGamma(const void* data, void* user)
{
    // Neither the device nor ispHooksOn is tested here, so a gamma table is passed on to
    // IspWriteGamma even before the second start step.
    auto* self = static_cast<PlBase*>(user);
    if (self->cfg && self->cfg->raw.load() == 0 && g_PlIspEnables.gamma)
        self->IspWriteGamma(static_cast<const uint16_t*>(data));
}
