// The GigE camera handle: GImpl, the GigE camera as a device (ICam), pipeline front (PlBase) and
// IO lines (CIo) over its control channel and stream engine, and ImplGam, the camera object over
// it.
// Every device operation is a put or a get of one control command; frames arrive as packet
// lists from the stream engine and are copied once into the camera object's front buffers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "sdk/device/icam.h"
#include "sdk/device/io.h"
#include "sdk/device/model_params.h"
#include "sdk/gige/gige.h"
#include "sdk/models/implusb.h"
#include "sdk/pipeline/plbase.h"

class GImpl : public ICam, public PlBase, public CIo {
public:
    // The channel is the one the opening thread handed over (GigeOpenCamera).
    GImpl(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p);
    ~GImpl() override;

    std::shared_ptr<gige::GCam> channel() const { return cam_; }
    // The frame buffers of the camera object: the provider gives a free buffer (or null), the
    // consumer takes a filled one with its good/bad flag.
    std::function<FrontBuffer*()> frameProvider;
    std::function<void(FrontBuffer*, bool good)> frameConsumer;
    // Assembles one frame from the engine's packets (the engine's receive thread).
    void onframe(const gige::GPkt* const* packets, uint32_t count);
    // Maps a camera or engine event to the camera object's event.
    void onEvent(uint32_t code, uint32_t value);

    // What ImplUsb asks of its device class.
    bool identityConfirmed() const { return true; }
    HRESULT startSequence();
    HRESULT stopSequence();
    HRESULT stillCapture(unsigned, int, int) { return S_OK; }

    // ICam.
    bool isOpened() override { return true; }
    HRESULT getSessionInfo(void* info) override;
    HRESULT getAddress(void* address) override;
    void stat(CamStat* out) override;
    HRESULT openStream() override;
    void close() override;
    HRESULT setStreaming(uint32_t on) override;
    HRESULT deviceReset() override { return put(gige::kCmdReset, 1); }
    HRESULT IspEn(uint8_t flag) override { return put(gige::kCmdReset, flag); }
    HRESULT setExpoTime(uint32_t us) override { return put(gige::kCmdExpoTime, us); }
    HRESULT setExpoGain(uint16_t gain) override { return put(gige::kCmdGain, gain); }
    HRESULT setExpoTimeGain(uint32_t us, uint16_t gain) override;
    HRESULT setSpeed(uint16_t speed, uint8_t force) override { return put(gige::kCmdSpeed, speed); }
    // The last step of a start without a USB device: its result is the start's, and a
    // successful start is S_OK, as every other camera's.
    HRESULT firstPush() override { return S_OK; }
    // The stored defect table of flash area 1: the bytes delivered, 0 for none.
    uint32_t ReadDefect(uint8_t* buffer) override;
    void applyTriggerMode() override;
    HRESULT trigger(uint16_t count) override { return put(gige::kCmdTrigger, count); }
    RECT alignRoi(const RECT& rect) override;
    HRESULT putLedState(uint16_t index, uint16_t state, uint16_t period) override;
    HRESULT ReadEEPROM(uint32_t address, uint8_t* buffer, uint32_t length) override;
    HRESULT WriteEEPROM(uint32_t address, const uint8_t* buffer, uint32_t length) override;
    // The flash: the high byte of `code` names an area (0xFF the whole flash), the low 24 bits
    // the operation (0 area size, 1 erase block, 2 largest transfer, 3 busy, 4 read, 5 write,
    // 6 erase).
    HRESULT rwcFlash(uint32_t code, uint32_t offset, uint32_t length, void* data) override;
    uint16_t getRevision() override;
    HRESULT getProductionDate(char* text) override;
    HRESULT getFwVersion(char* text16) override;
    HRESULT getHwVersion(char* text16) override;
    HRESULT getFpgaVersion(char* text) override;
    HRESULT setBlackLevel(uint16_t level) override;
    HRESULT getTemperature(int16_t* out) override;
    HRESULT IspSetWB(uint32_t r, uint32_t g, uint32_t b) override;
    HRESULT IspSetBB(uint16_t r, uint16_t g, uint16_t b) override;
    HRESULT IspSetMatrix(const double* matrix9) override;
    HRESULT IspSetAWBRect(uint16_t x, uint16_t w, uint16_t y, uint16_t h) override;
    HRESULT IspSetAERect(uint16_t x, uint16_t w, uint16_t y, uint16_t h) override;
    HRESULT IspSetABBRect(uint16_t x, uint16_t w, uint16_t y, uint16_t h) override;
    HRESULT IspSetGamma(const uint16_t* table, uint8_t bits) override;
    bool hasIspAbb() override;
    HRESULT Pause(uint8_t flag) override;
    HRESULT DdrFlush() override;
    HRESULT DdrRealtime(uint8_t flag) override;
    uint32_t getPreciseFrameRateMax() override;
    uint32_t getPreciseFrameRateMin() override;
    bool noIspGamma() override;
    HRESULT getEventHardware(uint32_t type) override { return 0; }
    HRESULT setEventHardware(uint32_t type, uint8_t on) override;
    HRESULT setTestPattern(uint32_t code) override;
    HRESULT bEnableLevelRange(uint8_t on) override { return 0; }
    HRESULT bWriteLevelRange(uint16_t, const RECT*, const uint16_t*, const uint16_t*) override { return 0; }
    void setModeFlag(uint8_t skip) override;
    HRESULT setHeat(uint16_t level) override { return putIf(listed(32), 32, level); }
    HRESULT setTec(uint32_t on) override { return putIf(flagged(FLAG_TEC_ONOFF), 4125, on); }
    HRESULT setTecTarget(int32_t target) override { return putIf(listed(4126), 4126, static_cast<uint32_t>(target)); }
    HRESULT setFan(uint16_t speed) override { return putIf(listed(4124), 4124, speed); }
    HRESULT setCG(uint8_t cg) override { return putIf(flagged(FLAG_CG | FLAG_HDR), 19, cg); }
    HRESULT setLowNoise(uint8_t on) override { return putIf(flagged(FLAG_LOW_NOISE), 22, on); }
    HRESULT setBandwidth(uint8_t percent, uint8_t precise) override;
    bool hasSharpening() override { return listed(20); }
    HRESULT setSharpening(uint16_t strength, uint8_t, uint8_t) override { return putIf(listed(20), 20, strength); }
    bool hasDenoise() override { return listed(21); }
    HRESULT setDenoise(uint8_t level) override { return putIf(listed(21), 21, level); }
    bool hasSequencer() override { return cam_ && cam_->info().ioCount != 0; }
    bool hasFeatureA() override { return cam_ && (cam_->info().options & 16); }
    bool hasFeatureB() override { return cam_ && (cam_->info().options & 8); }
    bool hasAePercent() override { return listed(24); }
    HRESULT setAePercent(uint8_t percent) override { return putIf(listed(24), 24, percent); }
    bool hasAntiShutterEffect() override { return listed(26); }
    HRESULT setAntiShutterEffect(uint8_t value) override { return putIf(listed(26), 26, value); }
    bool hasDelays() override { return listed(8272) || listed(8273) || listed(8275); }
    HRESULT setExpoPostDelay(uint32_t value) override { return putIf(hasDelays(), 8272, value); }
    HRESULT setExpoPreDelay(uint32_t value) override { return putIf(hasDelays(), 8273, value); }
    HRESULT setLinePreDelay(uint32_t value) override { return putIf(hasDelays(), 8275, value); }
    HRESULT setLinePostDelay(uint32_t value) override { return putIf(hasDelays(), 8274, value); }
    HRESULT getParam34(uint32_t* out) override { return get(34, out); }
    HRESULT getParam4132(uint32_t* out) override { return get(4132, out); }
    HRESULT getParam4133(uint32_t* out) override { return get(4133, out); }
    HRESULT setGlobalResetMode(uint32_t mode) override { return putIf(listed(23), 23, mode); }
    HRESULT getGlobalResetMode(uint32_t* mode) override { return listed(23) ? get(23, mode) : E_NOTIMPL; }
    HRESULT getSequencerOnOff(uint8_t* out) override;
    HRESULT setSequencerOnOff(uint8_t on) override { return putIf(listed(8276), 8276, on); }
    HRESULT setSequencerNumber(uint32_t n) override;
    HRESULT setSequencerExpoTime(uint32_t index, uint32_t us) override;
    HRESULT setSequencerExpoGain(uint32_t index, uint16_t gain) override;
    HRESULT getTecVoltage() override;
    HRESULT setTecVoltageMax(uint32_t value) override { return putIf(listed(4127), 4127, value); }
    HRESULT setLightSource(uint16_t level) override { return putIf(flagged(FLAG_LIGHTSOURCE) && listed(33), 33, level); }
    bool hasHdr() override { return listed(54) && listed(55) && listed(56); }
    HRESULT setHdrKb(uint16_t k, uint16_t b) override;
    HRESULT setHdrThreshold(uint16_t threshold) override { return putIf(hasHdr(), 56, threshold); }
    HRESULT putName(const char* name) override;
    HRESULT getName(char* name) override;
    HRESULT GigeWrite(uint32_t type, const void* data, uint32_t length) override;
    HRESULT GigeRead(uint32_t type, void* data, uint32_t length) override;
    HRESULT writeUart(const uint8_t* data, uint16_t length) override { return writeData(data, length); }
    HRESULT readUart(uint8_t* buffer, uint16_t length) override { return readData(buffer, length); }

    // CIo: odd codes read, even codes write one IO parameter of the camera, of a line or of the
    // camera as a whole; the serial port is a data block out and a query in.
    HRESULT IoControl(uint32_t line, uint32_t code, int32_t value, int32_t* out) override;
    void setIoMode(uint8_t mode) override { IoControl(0, 14, mode, nullptr); }
    HRESULT writeData(const uint8_t* data, uint16_t length) override;
    HRESULT readData(uint8_t* buffer, uint16_t length) override;
    bool hasIoFeatureA() override { return cam_ && (cam_->info().options & 32); }

    // PlBase.
    void PlbTimeouts(uint32_t* percent, uint32_t* base, uint32_t* maximum) override;
    void PlbFillParams(PresetDeviceFields& record) override;
    uint32_t PlbTecVoltageRange() override;

    // The exposure limits of a camera's description (parameter 11, or 100 us .. 10 s).
    static UsbModelParams ParamsOf(const gige::GInfo& info);
    // The raw buffer size of a camera's frames.
    static uint32_t FrameBufferSize(const gige::GInfo& info);

private:
    HRESULT put(uint32_t command, uint32_t value);
    // A put of a feature the camera has; E_NOTIMPL (nothing sent) without it.
    HRESULT putIf(bool has, uint32_t command, uint32_t value) { return cam_ ? (has ? put(command, value) : E_NOTIMPL) : E_UNEXPECTED; }
    HRESULT get(uint32_t command, uint32_t* out);
    bool flagged(uint64_t mask) const { return cam_ && (cam_->info().flags & mask); }
    bool listed(uint32_t id) const { return cam_ && cam_->info().listed(id); }
    bool bits16() const;
    // The checks of an EEPROM access: S_OK to go on.
    HRESULT eepromRange(uint32_t address, const void* buffer, uint32_t length) const;
    HRESULT copyText(const std::string& text, char* out, size_t size);

    std::shared_ptr<gige::GCam> cam_;
    // This handle opened the camera's session: only then do its stop and close touch the
    // session and the stream (another handle of the same camera may hold them).
    std::atomic<bool> owner_{false};
};

// The handle: the camera object over a GImpl.
class ImplGam final : public ImplUsb<GImpl, 0> {
public:
    ImplGam(uint32_t frontSize, const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p);
    GrabResult GrabFrame(void*, void*, int, platform::Event*, int, int, int, int, unsigned) override;
    HRESULT get_ProductionDate(char date[QUENDELVIS_DATE_SIZE]) override;

protected:
    void EvtCallback(uint32_t code) override;
};
