// The camera operations that are not built yet: flat- and dark-field correction and presets. Each answers E_NOTIMPL (a zero record,
// or nothing) until its code replaces the body here; keep them in slot order
// (sdk/camera/ikorvis.h).
#include "sdk/camera/baseimpl.h"

// IKorvis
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

// IKorvisPreset
HRESULT BaseImpl::get_PresetNumber() { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::get_PresetName(char16_t name[64]) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::get_Preset(int index, void* record) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::SavePreset(const char16_t* name) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::LoadPreset(int index) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::UpdatePreset(int index) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::put_Presets(const void* records, unsigned count) { return KorvisNotImplemented<HRESULT>(); }
