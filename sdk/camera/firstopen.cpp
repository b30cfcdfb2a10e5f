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

// IO-control rows restored at first open, in restore order: code, minimum, maximum.
struct IoRow {
    unsigned code;
    uint32_t min;
    uint32_t max;
};
constexpr IoRow kIoRestore[] = {
    {4, 0, 1},        {6, 0, 5},          {8, 0, 1},       {10, 0, 1},  {12, 0, 20000},     {16, 0, 5000000},
    {18, 1, 65535},   {20, 0, 2},         {22, 1, 65535},  {30, 0, 2},  {32, 0, 3},         {34, 0, 1},
    {36, 0, 5000000}, {38, 0, 5000000},   {40, 0, 0xFFFFFFFFu},          {48, 0, 1},         {54, 0, 1},
    {50, 0, 16384},   {52, 0, 16384},
};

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
    if (store && !cfg_->god.load()) {
        char key[32];
        const unsigned n = previewIndex_;
        std::snprintf(key, sizeof key, "roi%u", n);
        if (cfg_->getInt32(key, -1) == static_cast<int32_t>(n)) {
            int32_t v[4];
            static const char* const kKeys[4] = {"xOffset%u", "xWidth%u", "yOffset%u", "yHeight%u"};
            bool ok = true;
            for (int i = 0; i < 4; ++i) {
                std::snprintf(key, sizeof key, kKeys[i], n);
                v[i] = cfg_->getInt32(key, 0);
                ok = ok && v[i] >= 0;
            }
            if (ok)
                put_Roi(static_cast<unsigned>(v[0]), static_cast<unsigned>(v[2]), static_cast<unsigned>(v[1]),
                        static_cast<unsigned>(v[3]));
        }
    }
    // 9. IO lines.
    if (store && model_ && model_->ioctrol > 0 && io_) {
        char key[32];
        std::snprintf(key, sizeof key, "Io%ux%u", 0u, 14u);
        io_->setIoMode(cfg_->getUCharRange(key, 5, 0, 5));
        for (unsigned line = 0; line < model_->ioctrol; ++line) {
            for (const IoRow& row : kIoRestore) {
                if (line > 0 && LineIgnored(row.code))
                    continue;
                std::snprintf(key, sizeof key, "Io%ux%u", line, row.code);
                const uint32_t value = cfg_->getUInt32Range(key, row.min, row.min, row.max);
                if (FAILED(IoControl(line, row.code, static_cast<int>(value), nullptr)))
                    break;
            }
        }
    }
}
