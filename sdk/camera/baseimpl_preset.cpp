// The camera object's preset operations over the preset list of the pipeline front: count,
// name, copy, save, load (and the reset to the model defaults that FACTORY runs), update and
// replace; every change of the list is stored at once.
#include <cstring>

#include "sdk/camera/baseimpl.h"
#include "sdk/core/log.h"
#include "sdk/device/icam.h"
#include "sdk/include/quendelvis.h"
#include "sdk/pipeline/plbase.h"

namespace {

// The record's name field: 128 wide characters with the terminator.
constexpr size_t kNameChars = 128;

// Compares unit by unit up to and including the terminator: a stored "ab" against "abc" fails at
// index 2, where 0 meets c. A stored name with no terminator in its 128 units matches nothing.
bool sameName(const PresetRecord& r, const char16_t* name)
{
    const auto* stored = reinterpret_cast<const char16_t*>(r.bytes);
    for (size_t i = 0; i < kNameChars; ++i) {
        char16_t a;
        // The record is held as bytes, so each unit is copied out instead of being read through a
        // char16_t pointer.
        std::memcpy(&a, stored + i, 2);
        if (a != name[i])
            return false;
        if (a == 0)
            return true;
    }
    return false;
}

}  // namespace

HRESULT BaseImpl::get_PresetNumber() { return pipeline_ ? static_cast<HRESULT>(pipeline_->presets.size()) : 0; }

HRESULT BaseImpl::get_PresetName(char16_t name[64])
{
    if (!name)
        return E_POINTER;
    std::memset(name, 0, 64 * sizeof(char16_t));
    if (pipeline_) {
        // At most 63 units go over the 64 just zeroed, so the result is terminated whatever the
        // source holds.
        std::memcpy(name, pipeline_->presetName, 63 * sizeof(char16_t));
    }
    return S_OK;
}

HRESULT BaseImpl::get_Preset(int index, void* record)
{
    if (!record)
        return E_POINTER;
    // A negative index, or a camera without a pipeline front, yields an all-zero record, still
    // with S_OK.
    const PresetRecord r = pipeline_ && index >= 0 ? pipeline_->Get(static_cast<size_t>(index)) : PresetRecord{};
    std::memcpy(record, r.bytes, sizeof r.bytes);
    return S_OK;
}

HRESULT BaseImpl::SavePreset(const char16_t* name)
{
    if (!pipeline_ || !pipeline_->pipeline())
        return -1;
    if (!name || name[0] == 0)
        return -2;
    // Names longer than the record's field are refused rather than cut.
    size_t length = 0;
    while (name[length] && length < kNameChars)
        ++length;
    if (length >= kNameChars)
        return E_INVALIDARG;
    // Duplicates are refused before the record is built, so the list and its stored copy stay as
    // they were.
    for (const PresetRecord& r : pipeline_->presets)
        if (sameName(r, name))
            return -3;
    PresetRecord r{};
    pipeline_->MakePreset(r);
    // The name is written after MakePreset, so it replaces whatever that call left at the start of
    // the record.
    std::memcpy(r.bytes, name, length * sizeof(char16_t));
    pipeline_->presets.push_back(r);
    return pipeline_->Store();
}

HRESULT BaseImpl::UpdatePreset(int index)
{
    if (!pipeline_ || index < 0 || static_cast<size_t>(index) >= pipeline_->presets.size())
        return -1;
    PresetRecord& old = pipeline_->presets[static_cast<size_t>(index)];
    PresetRecord r{};
    pipeline_->MakePreset(r);
    // The old name field, 256 bytes, is laid over the fresh record: an update changes the settings
    // and keeps the name.
    std::memcpy(r.bytes, old.bytes, kNameChars * sizeof(char16_t));
    old = r;
    return pipeline_->Store();
}

HRESULT BaseImpl::put_Presets(const void* records, unsigned count)
{
    if (!pipeline_)
        return -1;
    if (count && !records)
        return E_POINTER;
    std::vector<PresetRecord> list(count);
    for (unsigned i = 0; i < count; ++i) {
        std::memcpy(list[i].bytes, static_cast<const uint8_t*>(records) + size_t{i} * kPlPresetSize, kPlPresetSize);
        // Bytes 254 and 255 hold the last of the 128 units.
        list[i].bytes[2 * kNameChars - 1] = list[i].bytes[2 * kNameChars - 2] = 0;  // names end in their field
    }
    // The swap comes after all records are copied, so a failed argument check leaves the list
    // alone and records may even point into the list being replaced.
    pipeline_->presets.swap(list);
    return pipeline_->Store();
}

// LoadPreset calls this either on a camera that is not started or between stop_step and
// start_step, so no camera thread runs while sizes and ROI change.
void BaseImpl::resetToDefaults()
{
    ddrDepth_ = 0;
    (void)put_eSize(model_ ? model_->defres : 0);
    (void)put_eStillSize(0);
    setDeviceRoi(RECT{});
    if (device_)
        device_->binning = 1;
    discardCorrections();
    if (modelHasFlag(FLAG_TRIGGER_SOFTWARE | FLAG_TRIGGER_EXTERNAL | FLAG_TRIGGER_SINGLE)) {
        (void)put_Option(OPTION_TRIGGER, 0);
        if (cfg_ && pipeline_)
            (void)pipeline_->PL_SetExpoTime(pipeline_->videoModeTime);
    }
    EvtCallback(EVENT_RESET);
}

HRESULT BaseImpl::LoadPreset(int index)
{
    ControlGuard control(this);
    if (!pipeline_)
        return E_UNEXPECTED;
    // These are read before ApplyPreset, which may change them; the comparison further down
    // decides from them whether the stream must restart.
    const uint8_t binning = device_ ? device_->binning : 1;
    const uint32_t rotation = frontRotation();
    const bool turned = rotation == 90 || rotation == 270;
    const uint8_t format = pipeline_->pixelFormat;
    const int applied = pipeline_->ApplyPreset(index);
    if (applied != 0)
        return applied;
    if (!started_) {
        if (index == -1)
            resetToDefaults();
        return S_OK;
    }
    if (index == -1) {
        stop_step();
        resetToDefaults();
        // The pixel format saved on entry is put back, so a reset while streaming does not change
        // the format.
        pipeline_->SetPixelFormat(format, 1, 1);
        const HRESULT hr = start_step(false);
        if (FAILED(hr))
            return restartFailed(hr, "LoadPreset");
        (void)applyRealtime();
        return S_OK;
    }
    const uint32_t nowRotation = frontRotation();
    // Only a changed binning, pixel format or quarter turn needs new buffers. Going from 0 to 180
    // degrees keeps the stream; going from 0 to 90 swaps width and height and restarts it.
    if (binning == (device_ ? device_->binning : 1) && format == pipeline_->pixelFormat &&
        turned == (nowRotation == 90 || nowRotation == 270))
        return S_OK;
    stop_step();
    pipeline_->SetPixelFormat(pipeline_->pixelFormat, 1, 1);
    const HRESULT hr = start_step(false);
    return FAILED(hr) ? restartFailed(hr, "LoadPreset") : S_OK;
}
