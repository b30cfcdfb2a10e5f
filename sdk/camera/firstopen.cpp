// BaseImpl::FirstOpen: what the camera object does once, right after the model's device was
// opened: identity log, the settings store's persistent contents, the preview and still sizes,
// the pipeline front's stored settings, the region of interest and the IO lines.
#include <cstdio>
#include <cstring>

#include "sdk/camera/baseimpl.h"
#include "sdk/core/log.h"
#include "sdk/device/icam.h"
#include "sdk/device/io.h"
#include "sdk/device/model.h"
#include "sdk/pipeline/plbase.h"

namespace {

// The IO-control rows of the even (write) codes, in the first-open restore order: code, range,
// and whether the value is kept in the settings store and restored at the next open.
struct IoRow {
    unsigned code;
    uint32_t min;
    uint32_t max;
    bool stored;
};
constexpr IoRow kIoRows[] = {
    {4, 0, 1, true},         {6, 0, 5, true},         {8, 0, 1, true},      {10, 0, 1, true},
    {12, 0, 20000, true},    {16, 0, 5000000, true},  {18, 1, 65535, true}, {20, 0, 2, true},
    {22, 1, 65535, true},    {30, 0, 2, true},        {32, 0, 3, true},     {34, 0, 1, true},
    {36, 0, 5000000, true},  {38, 0, 5000000, true},  {40, 0, 0xFFFFFFFFu, true},
    {48, 0, 1, true},        {54, 0, 1, true},        {50, 0, 16384, true}, {52, 0, 16384, true},
    {42, 0, 1, false},       {46, 0, 1, false},       {44, 0, 4, false},
};

const IoRow* IoRowOf(unsigned code)
{
    for (const IoRow& row : kIoRows)
        if (row.code == code)
            return &row;
    return nullptr;
}

// The codes whose line number is ignored (always line 0).
bool LineIgnored(unsigned code)
{
    static const unsigned kCodes[] = {9, 10, 17, 18, 19, 20, 21, 22, 29, 30, 39, 40, 47, 48, 51, 52, 53, 54};
    for (unsigned c : kCodes)
        if (c == code)
            return true;
    return false;
}

}  // namespace

void BaseImpl::FirstOpen()
{
    // 1., 2. Open the stream; its result stays in the device status.
    frontOpenStream();
    const HRESULT status = device_ ? device_->hrOpen : E_UNEXPECTED;
    if (LogInfoOn())
        LogMessage("%s: HrOpen = 0x%08x", "FirstOpen", static_cast<unsigned>(status));
    // 3. Opened for a firmware update only.
    if (cfg_ && cfg_->updatefw.load())
        return;
    // 4. Identity and the store's persistent contents.
    if (status >= 0 && device_) {
        if (LogInfoOn()) {
            LogMessage("%s: revision = %hu", "FirstOpen", device_->getRevision());
            char text[17] = {};
            HRESULT hr = device_->getHwVersion(text);
            LogMessage("%s: 0x%08x, hwver = %s", "FirstOpen", static_cast<unsigned>(hr), text);
            std::memset(text, 0, sizeof text);
            hr = device_->getFwVersion(text);
            LogMessage("%s: 0x%08x, fwver = %s", "FirstOpen", static_cast<unsigned>(hr), text);
            char fpga[32] = {};
            hr = get_FpgaVersion(fpga);
            if (hr != E_NOTIMPL)
                LogMessage("%s: 0x%08x, fpgaver = %s", "FirstOpen", static_cast<unsigned>(hr), fpga);
        }
        if (cfg_)
            cfg_->init(eepromPort_);
    }
    // 5. A filter wheel has nothing more to restore.
    if (model_ && (model_->flag & FLAG_FILTERWHEEL))
        return;
    // 6. Preview and still sizes.
    const bool store = cfg_ && cfg_->hasStore();
    if (store && model_) {
        if (model_->preview > 1)
            previewIndex_ = cfg_->getUInt32Range("PreviewSize", previewIndex_, 0, model_->preview - 1);
        if (model_->preview > 1 && model_->still > 1)
            stillIndex_ = cfg_->getUInt32Range("StillSize", stillIndex_, 0, model_->still - 1);
    }
    // 7. The pipeline front's stored settings and the pipeline.
    if (pipeline_)
        pipeline_->First(static_cast<uint8_t>(previewIndex_));
    // 8. The region of interest of the preview resolution.
    restoreRoi();
    // 9. IO lines.
    if (store && model_ && model_->ioctrol > 0 && io_) {
        char key[32];
        std::snprintf(key, sizeof key, "Io%ux%u", 0u, 14u);
        io_->setIoMode(cfg_->getUCharRange(key, 5, 0, 5));
        for (unsigned line = 0; line < model_->ioctrol; ++line) {
            for (const IoRow& row : kIoRows) {
                if (!row.stored || (line > 0 && LineIgnored(row.code)))
                    continue;
                std::snprintf(key, sizeof key, "Io%ux%u", line, row.code);
                const uint32_t value = cfg_->getUInt32Range(key, row.min, row.min, row.max);
                if (FAILED(IoControl(line, row.code, static_cast<int>(value), nullptr)))
                    break;
            }
        }
    }
}

HRESULT BaseImpl::IoControl(unsigned line, unsigned code, int value, int* out)
{
    if (!model_ || model_->ioctrol == 0 || !io_)
        return E_NOTIMPL;
    if (code >= 41 && code <= 46 && !(device_ && device_->hasSequencer()))
        return E_NOTIMPL;
    if (code >= 47 && code <= 54 && !io_->hasIoFeatureA())
        return E_NOTIMPL;
    if (line >= model_->ioctrol)
        return E_INVALIDARG;
    const unsigned target = LineIgnored(code) ? 0 : line;
    const IoRow* row = IoRowOf(code);
    if (code & 1) {
        if (!out)
            return E_POINTER;
    } else {
        if (LogInfoOn())
            LogMessage("%s: ioLineNumber = %u, nType = %u, outVal = %d", "IoControl", target, code, value);
        const auto v = static_cast<uint32_t>(value);
        if (row && (v < row->min || v > row->max))
            return E_INVALIDARG;
        if (code == 14) {
            const uint8_t mode = device_ ? device_->triggerMode : 0;
            if (mode == 0 || (mode == 1 && v != 5))
                return E_INVALIDARG;
        }
        if (code == 16 || code == 36 || code == 38) {
            unsigned lo = 0, hi = 0;
            if (SUCCEEDED(get_ExpTimeRange(&lo, &hi, nullptr)) && v > hi)
                return E_INVALIDARG;
        }
    }
    const HRESULT hr = io_->IoControl(target, code, value, out);
    if (SUCCEEDED(hr) && !(code & 1) && cfg_ && row && row->stored) {
        char key[32];
        std::snprintf(key, sizeof key, "Io%ux%u", target, code);
        cfg_->putInt32(key, value);
    }
    return hr;
}
