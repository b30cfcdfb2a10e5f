// Operations of the camera object whose bodies belong to the code of the camera's threads,
// frame delivery, options, property accessors, device information and the pipeline front.
// They answer E_NOTIMPL (a zero record, or nothing) until that code provides them: a model class
// or the owning code overrides them, or replaces the body here. Generated once from the
// operation lists of sdk/camera/ikorvis.h; keep in slot order.
#include "sdk/camera/baseimpl.h"

// IKorvis
HRESULT BaseImpl::LevelRangeAuto() { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::get_ExpoTime(unsigned* time) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::put_ExpoTime(unsigned time) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::get_ExpoAGain(unsigned short* gain) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::put_ExpoAGain(unsigned short gain) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::FfcOnce() { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::get_Ffc(int* status) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::put_Ffc(int status) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::DfcOnce() { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::get_Dfc(int* status) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::put_Dfc(int status) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::DfcExport(const char16_t* path) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::DfcImport(const char16_t* path) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::FfcExport(const char16_t* path) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::FfcImport(const char16_t* path) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::put_LevelRangeV2(unsigned short mode, const RECT* rect, const unsigned short low[4], const unsigned short high[4]) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::get_LevelRangeV2(unsigned short* mode, RECT* rect, unsigned short low[4], unsigned short high[4]) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::put_ImageCallback(QUENDELVIS_IMAGE_CALLBACK callback, void* context) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::put_Demosaic(QUENDELVIS_DEMOSAIC_CALLBACK callback, void* context) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::get_WaitTimeouts(unsigned* first, unsigned* second, unsigned* third) { return KorvisNotImplemented<HRESULT>(); }

// IKorvisSerialNumber
HRESULT BaseImpl::get_SerialNumber(char serial[QUENDELVIS_SERIAL_SIZE]) { return KorvisNotImplemented<HRESULT>(); }

// IKorvisInternal

// IKorvisPreset
HRESULT BaseImpl::get_PresetNumber() { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::get_PresetName(char16_t name[64]) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::get_Preset(int index, void* record) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::SavePreset(const char16_t* name) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::LoadPreset(int index) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::UpdatePreset(int index) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::put_Presets(const void* records, unsigned count) { return KorvisNotImplemented<HRESULT>(); }

// IKorvisVersion
HRESULT BaseImpl::get_ProductionDate(char date[QUENDELVIS_DATE_SIZE]) { return KorvisNotImplemented<HRESULT>(); }

// IKorvisST4
