// ICam: the device side of an open camera. The camera object and the pipeline front program
// the device, read its memory and obtain raw frames through it. Most operations have a default
// body (do nothing, a constant, or E_NOTIMPL) so a transport or camera family implements only
// what it has. Virtual slots are in the interface's documented order.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/wintypes.h"

// The event sink of the camera core: its third virtual operation takes a pointer to a 32-bit
// event or result code.
class ICamEventSink {
public:
    virtual ~ICamEventSink() = default;
    virtual void reservedSinkA() {}
    virtual void EvtCallback(const uint32_t* code) = 0;
};

// The eight-counter statistics record of `stat`.
struct CamStat {
    uint32_t counter[8];
};
static_assert(sizeof(CamStat) == 32);

namespace platform {
class Event;
}
using StopEvent = platform::Event;

class ICam {
public:
    ICam();
    virtual ~ICam();

    virtual HRESULT bWriteRoiN(const RECT* rects, uint32_t count) { return S_OK; }
    virtual HRESULT bWriteRoi(const RECT* rect) { return S_OK; }
    virtual bool isOpened() = 0;
    virtual HRESULT getSessionInfo(void* info) { return 0; }
    virtual HRESULT getAddress(void* address) { return 0; }
    virtual void stat(CamStat* out) = 0;
    virtual HRESULT openStream() { return E_NOTIMPL; }
    virtual void close() {}
    virtual HRESULT setStreaming(uint32_t on) { return 1; }
    virtual HRESULT deviceReset() = 0;
    virtual HRESULT IspEn(uint8_t flag) = 0;
    virtual HRESULT setExpoTime(uint32_t us) { return E_NOTIMPL; }
    virtual HRESULT setExpoGain(uint16_t gain) { return E_NOTIMPL; }
    virtual HRESULT setExpoTimeGain(uint32_t us, uint16_t gain) { return E_NOTIMPL; }
    virtual HRESULT setSpeed(uint16_t speed, uint8_t force) { return E_NOTIMPL; }
    virtual uint32_t ReadDefect(uint8_t* buffer) = 0;  // buffer of 0x20000 bytes; bytes delivered
    virtual HRESULT firstPush() { return 1; }
    virtual HRESULT getField(void* a, void* b, void* c) { return 1; }
    virtual void onPixelFormatBegin(uint8_t high) {}
    virtual void onPixelFormatEnd(uint8_t format) {}
    virtual void applyTriggerMode() {}
    virtual HRESULT trigger(uint16_t count) { return E_NOTIMPL; }
    virtual HRESULT reservedA(RECT* bound, const RECT* rects, uint32_t count) { return E_NOTIMPL; }
    virtual RECT alignRoi(const RECT& rect) = 0;
    virtual HRESULT putLedState(uint16_t index, uint16_t state, uint16_t period) = 0;
    virtual HRESULT ReadEEPROM(uint32_t address, uint8_t* buffer, uint32_t length) = 0;
    virtual HRESULT WriteEEPROM(uint32_t address, const uint8_t* buffer, uint32_t length) = 0;
    virtual HRESULT rwcFlash(uint32_t action, uint32_t address, uint32_t length, void* buffer) { return E_NOTIMPL; }
    virtual uint16_t getRevision() = 0;
    virtual HRESULT getProductionDate(char* text) { return E_NOTIMPL; }
    virtual HRESULT getFwVersion(char* text16) = 0;
    virtual HRESULT getHwVersion(char* text16) = 0;
    virtual HRESULT getFpgaVersion(char* text) { return E_NOTIMPL; }
    virtual void setModeFlag(uint8_t skip) {}
    virtual HRESULT setHeat(uint16_t level) { return E_NOTIMPL; }
    virtual HRESULT setTec(uint32_t on) { return E_NOTIMPL; }
    virtual HRESULT setTecTarget(int32_t target) { return E_NOTIMPL; }
    virtual HRESULT setFan(uint16_t speed) { return E_NOTIMPL; }
    virtual HRESULT setCG(uint8_t cg) { return E_NOTIMPL; }
    virtual HRESULT setBlackLevel(uint16_t level) { return E_NOTIMPL; }
    virtual HRESULT getTemperature(int16_t* out) { return E_NOTIMPL; }
    virtual HRESULT setLowNoise(uint8_t on) { return E_NOTIMPL; }
    virtual HRESULT setHighFullwell(uint32_t mask, uint8_t flag) { return E_NOTIMPL; }
    virtual HRESULT IspSetWB(uint32_t r, uint32_t g, uint32_t b) = 0;
    virtual HRESULT IspSetBB(uint16_t r, uint16_t g, uint16_t b) = 0;
    virtual HRESULT IspSetMatrix(const double* matrix9) = 0;
    virtual HRESULT IspSetAWBRect(uint16_t x, uint16_t w, uint16_t y, uint16_t h) = 0;
    virtual HRESULT IspSetAERect(uint16_t x, uint16_t w, uint16_t y, uint16_t h) = 0;
    virtual HRESULT IspSetABBRect(uint16_t x, uint16_t w, uint16_t y, uint16_t h) = 0;
    virtual HRESULT IspSetGamma(const uint16_t* table, uint8_t bits) = 0;
    virtual bool hasIspAbb() = 0;
    virtual HRESULT Pause(uint8_t flag) = 0;
    virtual HRESULT DdrFlush() = 0;
    virtual HRESULT DdrRealtime(uint8_t flag) = 0;
    virtual uint32_t getPreciseFrameRateMax() { return 0; }
    virtual uint32_t getPreciseFrameRateMin() { return 1; }
    virtual HRESULT setBandwidth(uint8_t percent, uint8_t precise) { return E_NOTIMPL; }
    virtual bool noIspGamma() { return false; }
    virtual bool hasSharpening() { return false; }
    virtual HRESULT setSharpening(uint16_t strength, uint8_t radius, uint8_t threshold) { return E_NOTIMPL; }
    virtual bool hasDenoise() { return false; }
    virtual HRESULT setDenoise(uint8_t level) { return E_NOTIMPL; }
    virtual bool canReload() { return false; }
    virtual HRESULT reload(uint32_t value) { return E_NOTIMPL; }
    virtual bool hasSequencer() { return false; }
    virtual bool hasFeatureA() { return false; }
    virtual bool hasAePercent() { return false; }
    virtual HRESULT setAePercent(uint8_t percent) { return E_NOTIMPL; }
    virtual bool hasAntiShutterEffect() { return false; }
    virtual HRESULT setAntiShutterEffect(uint8_t value) { return E_NOTIMPL; }
    virtual bool hasDelays() { return false; }
    virtual HRESULT setExpoPostDelay(uint32_t value) { return E_NOTIMPL; }
    virtual HRESULT setExpoPreDelay(uint32_t value) { return E_NOTIMPL; }
    virtual HRESULT setLinePostDelay(uint32_t value) { return E_NOTIMPL; }
    virtual HRESULT setLinePreDelay(uint32_t value) { return E_NOTIMPL; }
    virtual bool hasFeatureB() { return false; }
    virtual HRESULT getParam34(uint32_t* out) { return E_NOTIMPL; }
    virtual HRESULT setGlobalResetMode(uint32_t mode) { return E_NOTIMPL; }
    virtual HRESULT getGlobalResetMode(uint32_t* mode) { return E_NOTIMPL; }
    virtual HRESULT getSequencerOnOff(uint8_t* out) { return E_NOTIMPL; }
    virtual HRESULT setSequencerOnOff(uint8_t on) { return E_NOTIMPL; }
    virtual HRESULT setSequencerNumber(uint32_t n);
    virtual HRESULT setSequencerExpoTime(uint32_t index, uint32_t us) { return E_NOTIMPL; }
    virtual HRESULT setSequencerExpoGain(uint32_t index, uint16_t gain) { return E_NOTIMPL; }
    // Whether the device has left the bus, asked while no read is in flight to tell it.
    virtual bool deviceRemoved() { return false; }
    virtual HRESULT getHeartbeat(uint32_t* out) { return E_NOTIMPL; }
    virtual HRESULT setHeartbeat(uint32_t ms) { return E_NOTIMPL; }
    virtual HRESULT getEventHardware(uint32_t type) = 0;
    virtual HRESULT setEventHardware(uint32_t type, uint8_t on) = 0;
    virtual HRESULT setTestPattern(uint32_t code) = 0;
    virtual HRESULT bEnableLevelRange(uint8_t on) = 0;
    // The two pixel counts of a level-range rectangle (leaves zeros by default).
    virtual void getLevelRangeCounts(const RECT& rect, uint32_t* counts2) {}
    virtual uint16_t getRectAlign() { return 4; }
    virtual HRESULT bWriteLevelRange(uint16_t mode, const RECT* rect, const uint16_t* low, const uint16_t* high) = 0;
    virtual HRESULT getParam4132(uint32_t* out) { return E_NOTIMPL; }
    virtual HRESULT getParam4133(uint32_t* out) { return E_NOTIMPL; }
    virtual HRESULT getTecVoltage() { return E_NOTIMPL; }
    virtual HRESULT setTecVoltageMax(uint32_t value) { return E_NOTIMPL; }
    virtual HRESULT setLightSource(uint16_t level) { return E_NOTIMPL; }
    virtual HRESULT putName(const char* name) { return E_NOTIMPL; }
    virtual HRESULT getName(char* name) { return E_NOTIMPL; }
    virtual HRESULT FeedPipe(uint32_t count) { return E_NOTIMPL; }
    virtual HRESULT ReadPipe(uint32_t pipe, void* buffer, uint32_t length, StopEvent* abort) { return E_NOTIMPL; }
    virtual HRESULT WritePipe(uint32_t pipe, const void* data, uint32_t length) { return E_NOTIMPL; }
    virtual HRESULT writeUart(const uint8_t* data, uint16_t length) { return E_NOTIMPL; }
    virtual HRESULT readUart(uint8_t* buffer, uint16_t length) { return E_NOTIMPL; }
    virtual HRESULT ST4PlusGuide(uint32_t direction, uint32_t duration) { return E_NOTIMPL; }
    virtual HRESULT ST4PlusGuideState() { return 0; }
    virtual HRESULT setFocusPos(uint32_t pos) { return E_NOTIMPL; }
    virtual HRESULT setAfZone(uint32_t zone) { return E_NOTIMPL; }
    virtual HRESULT getFocusPos(uint32_t* pos) { return E_NOTIMPL; }
    virtual HRESULT getAfZone(uint32_t* zone) { return E_NOTIMPL; }
    virtual HRESULT getAfStatus(uint32_t* status) { return E_NOTIMPL; }
    virtual HRESULT setAfMode(uint32_t mode) { return E_NOTIMPL; }
    virtual HRESULT getAfMode(uint32_t* mode) { return E_NOTIMPL; }
    virtual uint16_t checkFocusPos(uint32_t eventType) { return 0; }
    virtual HRESULT getDigitalGain(uint32_t* gain) { return E_NOTIMPL; }
    virtual HRESULT setDigitalGain(uint32_t gain) { return E_NOTIMPL; }
    virtual bool hasHdr() { return false; }
    virtual HRESULT setHdrKb(uint16_t k, uint16_t b) { return E_NOTIMPL; }
    virtual HRESULT setHdrThreshold(uint16_t threshold) { return E_NOTIMPL; }
    virtual HRESULT setAdOffset(uint16_t offset) { return E_NOTIMPL; }
    virtual HRESULT GigeWrite(uint32_t address, const void* data, uint32_t length) { return E_NOTIMPL; }
    virtual HRESULT GigeRead(uint32_t address, void* data, uint32_t length) { return E_NOTIMPL; }

    // Hands a code to the event sink and to the event hook (each only when set).
    void notifySink(uint32_t code);

    // State shared by the camera object and the device.
    uint8_t opaqueOne = 1;
    uint8_t triggerMode = 0;       // 0 video; nonzero: trigger mode (no no-packet timeout)
    uint8_t binning = 1;           // factor in bits 0-3, mode in bits 4-7
    uint8_t triggerSetting = 0;    // second trigger setting, written with the trigger mode
    uint32_t noPacketTimeout = 0;  // milliseconds, 0 = none
    HRESULT status = E_UNEXPECTED; // negative = the device is not usable
    uint8_t roiPending = 0;
    RECT levelRangeRect{};
    RECT roiRect{};
    std::vector<uint8_t> opaqueVector;
    std::vector<uint32_t> seqExpoTime;
    std::vector<uint16_t> seqExpoGain;
    std::function<void()> opaqueCallable;
    ICamEventSink* eventSink = nullptr;
    // Further state the camera core keeps in the device.
    HRESULT hrOpen = E_UNEXPECTED;
    uint8_t seqTrigger = 0;
    uint8_t realTime = 0;
    uint32_t delays[4] = {};  // exposure pre, exposure post, line pre, line post
    // The region as asked and as the device delivers it; written by the caller's thread while the
    // grab thread reads them, both under roiLock.
    std::mutex roiLock;
    RECT roiRequested{};
    RECT roiAligned{};
    std::vector<RECT> roiList;
    std::function<void(uint32_t)> eventHook;  // the camera object's event entry (e.g. BaseImpl::EvtCallback)
};
