// The camera operations that are not built yet: exposure and auto exposure, the auxiliary
// rectangles, speed and mains frequency, region of interest, fan and cooling, frame rates,
// presets, the ST4 guide port and the rest listed here. Each answers E_NOTIMPL (a zero record,
// or nothing) until its code replaces the body here; keep them in slot order
// (sdk/camera/ikorvis.h).
#include "sdk/camera/baseimpl.h"

// IKorvis
HRESULT BaseImpl::put_eSize(unsigned index) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::LevelRangeAuto() { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::GetHistogram(QUENDELVIS_HISTOGRAM_CALLBACK callback, void* context) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::get_AutoExpoEnable(int* enable) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::put_AutoExpoEnable(int enable) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::get_AutoExpoTarget(unsigned short* target) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::put_AutoExpoTarget(unsigned short target) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::put_AuxRect(const RECT* rect) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::get_AuxRect(RECT* rect) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::put_AuxRectShow(int show) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::get_AuxRectShow(int* show) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::put_Speed(unsigned short speed) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::get_Speed(unsigned short* speed) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::put_HZ(int hz) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::get_HZ(int* hz) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::put_Mode(int skip) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::get_Mode(int* skip) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::put_AWBAuxRect(const RECT* rect) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::get_AWBAuxRect(RECT* rect) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::put_AEAuxRect(const RECT* rect) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::get_AEAuxRect(RECT* rect) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::put_MaxAutoExpoTimeAGain(unsigned maxTime, unsigned short maxGain) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::get_RealExpoTime(unsigned* time) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::get_BitDepth(int* bitDepth) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::put_Roi(unsigned x, unsigned y, unsigned width, unsigned height) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::get_Roi(unsigned* x, unsigned* y, unsigned* width, unsigned* height) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::put_Fan(int speed) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::put_Tec(int on) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::put_TecTarget(int target) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::put_ABBAuxRect(const RECT* rect) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::get_ABBAuxRect(RECT* rect) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::get_PixelFormat(int* format) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::FfcOnce() { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::get_Ffc(int* status) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::put_Ffc(int status) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::IoControl(unsigned line, unsigned code, int value, int* out) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::DfcOnce() { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::get_Dfc(int* status) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::put_Dfc(int status) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::put_RealTime(int mode) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::read_UART(unsigned char* buffer, unsigned length) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::write_UART(const unsigned char* data, unsigned length) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::DfcExport(const char16_t* path) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::DfcImport(const char16_t* path) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::FfcExport(const char16_t* path) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::FfcImport(const char16_t* path) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::read_Pipe(unsigned pipe, void* buffer, unsigned length) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::write_Pipe(unsigned pipe, const void* data, unsigned length) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::feed_Pipe(unsigned pipe) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::get_MaxAutoExpoTimeAGain(unsigned* maxTime, unsigned short* maxGain) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::put_MinAutoExpoTimeAGain(unsigned minTime, unsigned short minGain) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::get_MinAutoExpoTimeAGain(unsigned* minTime, unsigned short* minGain) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::get_AfParam(void* param) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::put_LevelRangeV2(unsigned short mode, const RECT* rect, const unsigned short low[4], const unsigned short high[4]) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::get_LevelRangeV2(unsigned short* mode, RECT* rect, unsigned short low[4], unsigned short high[4]) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::get_RawFormat(unsigned* fourcc, unsigned* bits) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::put_RoiN(const unsigned* xs, const unsigned* ys, const unsigned* widths, const unsigned* heights, unsigned count) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::put_AutoExpoRange(unsigned maxTime, unsigned minTime, unsigned short maxGain, unsigned short minGain) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::get_AutoExpoRange(unsigned* maxTime, unsigned* minTime, unsigned short* maxGain, unsigned short* minGain) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::FlashWrite(const void* data, unsigned length, unsigned address) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::FlashBusy() { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::FlashMode(unsigned mode) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::FlashRead(void* buffer, unsigned length, unsigned address) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::FlashErase(unsigned block) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::VenReq(const VendorRequestSetup* setup, void* buffer, unsigned length, unsigned* transferred) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::Reboot() { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::FlashImage(int kind, const void* image, QUENDELVIS_PROGRESS_CALLBACK progress, void* context) { return KorvisNotImplemented<HRESULT>(); }

// IKorvisInternal
HRESULT BaseImpl::get_DefaultFrameRate() { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::get_ResolutionFrameRate(unsigned index) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::put_HistogramCallback(QUENDELVIS_HISTOGRAM_CALLBACK callback, void* context, unsigned mode) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::put_ModeTime(int triggerMode, unsigned time) { return KorvisNotImplemented<HRESULT>(); }
HRESULT BaseImpl::get_ModeTime(int triggerMode, unsigned* time) { return KorvisNotImplemented<HRESULT>(); }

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
