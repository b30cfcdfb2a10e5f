// The defaults of the operations every USB camera class provides; they answer E_NOTIMPL.
#include "sdk/camera/baseimpl.h"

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
