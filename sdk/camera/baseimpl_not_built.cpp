// The camera operations that are not built yet: presets. Each answers E_NOTIMPL (a zero record,
// or nothing) until its code replaces the body here; keep them in slot order
// (sdk/camera/ikorvis.h).
#include "sdk/camera/baseimpl.h"

// IKorvisPreset
HRESULT BaseImpl::get_PresetNumber() { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::get_PresetName(char16_t name[64]) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::get_Preset(int index, void* record) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::SavePreset(const char16_t* name) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::LoadPreset(int index) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::UpdatePreset(int index) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::put_Presets(const void* records, unsigned count) { return KorvisNotImplemented<HRESULT>(); }

// Defaults of the operations every USB camera class provides (sdk/models/implusb.h); other
// camera objects (the test doubles) answer not implemented.
HRESULT BaseImpl::get_ExpoTime(unsigned* time) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::put_ExpoTime(unsigned time) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::get_ExpoAGain(unsigned short* gain) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::put_ExpoAGain(unsigned short gain) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::put_ImageCallback(QUENDELVIS_IMAGE_CALLBACK callback, void* context) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::put_Demosaic(QUENDELVIS_DEMOSAIC_CALLBACK callback, void* context) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::get_WaitTimeouts(unsigned* first, unsigned* second, unsigned* third) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::get_SerialNumber(char serial[QUENDELVIS_SERIAL_SIZE]) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::get_ProductionDate(char date[QUENDELVIS_DATE_SIZE]) { return KorvisNotImplemented<HRESULT>(); }
