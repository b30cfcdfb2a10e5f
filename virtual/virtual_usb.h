// The emulated USB cameras. QUENDELVIS_VIRTUAL switches them on: a comma-separated list whose
// entries are model codes of the emulator's model rows (virtual/models; the first row with that
// code, e.g. "AsterA") or USB product ids in hex ("0x1171"); an entry repeated adds another
// camera of that model. An
// entry may end in ":kd" to present the camera through the camera-driver form ("korvis-%u-%04x")
// instead of a USB interface path. Unset or empty: no virtual camera exists.
//
// Each camera answers the vendor requests its model's code uses (identity and readiness
// registers, firmware level, versions, EEPROM, device memory with the defect table and serial
// record, stream start and stop, registers), records a trace of requests, and streams frames in
// its model's raw format with the model's block sizes, zero-length reads, 2630-bridge block
// kinds and trailer (the CCmos cameras send none). Bulk reads are served in the order they are started, at once when a frame
// is being streamed, so what a test sees does not depend on timing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/usb/usb_backend.h"
#include "platform/wintypes.h"
#include "virtual/models/virtual_models.h"

namespace qv::virt {

struct ModelProfile;

struct TraceEntry {
    uint8_t direction;  // 0 OUT, 1 IN
    uint8_t request;
    uint16_t wValue;
    uint16_t wIndex;
    uint32_t length;
};

// Faults a test injects into the stream, each at a block of a frame. The transfer failures
// carry the USB layer's error numbers (usb_backend.h).
enum class FaultKind {
    Short,          // the next block carries `value` bytes fewer (they follow in the next block)
    Long,           // the next block carries `value` bytes more (taken from the stream)
    Silence,        // the camera sends nothing until the pipe is aborted
    Stall,          // the endpoint halts: this read and every later one fails with the stall
                    // error until the pipe is reset, and the reset drops the rest of the frame
    Unplug,         // the camera goes away: the reads in flight fail with error `value` (0: no
                    // device; a cable pulled mid-transfer may first give an I/O error), later
                    // transfers with "no device", and enumeration no longer shows it
    TransferError,  // the read completes with error `value` (e.g. 121) and no data
    Timeout,        // TransferError with the time-out error
    IoError,        // TransferError with the I/O error (a CRC error on a long cable)
    Overflow,       // TransferError with the overflow error (the device sent too much)
};

struct Fault {
    FaultKind kind;
    uint32_t value = 0;
    uint32_t atBlock = 0;  // applies to the block with this index within its frame (0 = first)
    uint32_t every = 0;    // 0: once; n: again in the n-th frame after each time it applied
};

class VirtualCamera {
public:
    VirtualCamera(const EmulatedModel* model, uint16_t pid, uint32_t index, bool driverForm, uint32_t driverNumber);
    ~VirtualCamera();

    // Identity.
    // The emulator's own description of the camera's model.
    const EmulatedModel* model() const { return model_; }
    uint16_t productId() const { return pid_; }
    const std::string& interfacePath() const { return path_; }  // with "#{class}"
    std::string identifier() const;  // what enumeration shows (path without "#{class}", or "N-pid")
    bool driverForm() const { return driverForm_; }
    const std::string& driverName() const { return driverName_; }

    // Settings a test may change before or while streaming.
    void setRevision(uint16_t bcdDevice);
    void setResolution(uint32_t index);
    void setHighBitDepth(bool on);
    void setReadyDelayMs(uint32_t ms);  // identity register reads 0 until then (USB clock)
    void setFirmwareText(const char* text, uint32_t length);  // answer of request 0x1E
    // The control transfer after `skip` more ones fails with `error` (0 = none).
    void setFailControl(uint32_t error, uint32_t skip = 0);
    void setFpgaStatus(uint8_t status);  // status byte of FPGA register reads (8 = valid)
    // The FPGA version word (register 0xFEFF; 0x0400 unless set); it decides the Borea trailer.
    void setFpgaVersion(uint16_t version);
    // The sensor's raw temperature reading (AsterA: registers 0x321E and 0x321F; BoreaC,
    // BoreaCV2, BoreaD: 0x121E and 0x121F; BoreaA: the 11-bit answer of request 0x28); 0 leaves the
    // registers as written (they read 0 until then). Cameras named by QUENDELVIS_VIRTUAL read 700
    // (33.5 degrees Celsius).
    void setSensorTemperatureRaw(uint16_t raw) { sensorTemperatureRaw_ = raw; }
    // What the sensor looks at: the moving colour bars (the default), an evenly lit card seen
    // through the lens (vignetting and hot pixels show), or the lens covered (the dark current
    // with its hot pixels). Takes effect from the next frame.
    enum class Scene : uint8_t { Bars, Flat, Dark };
    void setScene(Scene scene) { scene_ = scene; }
    // Programming port: the instruction bytes shifted so far (request 0x31), and the status
    // byte that request 0x34 answers.
    std::vector<uint8_t> programmingLog() const;
    // The (register, value) words of the last bulk register request 0xDA.
    std::vector<uint16_t> lastBulk() const;
    // The bytes of the last gamma-table block (request 0xD9).
    std::vector<uint8_t> lastGammaBlock() const;
    void setProgrammingStatus(uint8_t status);
    // Filter wheel: a move spins slot by slot in the direction register 3 selects (1: backwards),
    // homing forwards to slot 0, and takes this many position reads a slot (1 unless set);
    // without a slot count (register 4) it reports 0xFFFF for that many reads and arrives.
    void setWheelMoveReads(uint32_t reads);
    // Fenna start handshake: this many more handshake requests go unanswered (the state reads 0)
    // before the camera answers one (3).
    void setHandshakeFailures(uint32_t reads);
    void injectFault(const Fault& fault);
    void clearFaults();
    uint32_t faultsApplied() const;  // faults that hit a read so far
    // The next opens answer this error (e.g. 5, access denied: the user may not open the device);
    // 0 opens again. An open camera answers 170 (busy) to another open.
    void setOpenError(uint32_t error);
    uint32_t openError() const;
    // The light falling on the scene, 1 by default; the sensor's signal is proportional to
    // light x exposure time x gain (the model's default exposure time at gain 1 gives the
    // scene's own levels), clipped at full scale. May change while streaming.
    void setLightLevel(double level);
    double lightLevel() const;
    // The exposure time (microseconds) and gain (percent) the model's registers give, as the
    // sensor would take them; false while the model has not been given one (or its registers
    // are not decoded), and then the scene is sent at its own levels without noise.
    bool sensorExposure(double* us, double* gainPercent) const;
    void unplug();
    bool unplugged() const;
    // The same camera plugged in again after it left the bus: a fresh device of this model in
    // this place (path, driver name) that keeps what the camera stores (EEPROM, device memory,
    // flash) and how it is paced. Used by the bus's re-plug.
    std::unique_ptr<VirtualCamera> pluggedInAgain() const;
    // Trigger mode: frames are sent only after a trigger (software trigger or register write).
    // The Cirra cameras' FPGA frame count switches it too (0x0A00: 0xFFFF runs free, n sends n
    // frames, 0 stops).
    void setTriggerMode(bool on);
    void trigger(uint32_t frames);
    bool triggerMode() const;
    // An edge on input line `line` (0 the isolated input, 1 GPIO 0, 2 GPIO 1). In trigger mode
    // with that line chosen as the trigger source (IO register 0xEC01) it starts as many frames
    // as register 0xEC03 asks for (at least one) and answers true; otherwise it starts nothing.
    bool fireInputLine(uint32_t line);
    // Paced: frames start no faster than the resolution's default frame rate (real time), as a
    // camera would send them. Cameras named by QUENDELVIS_VIRTUAL are paced; cameras a test
    // configures are not, so their reads are served at once.
    void setPaced(bool on);
    // Serves reads that waited for their frame time (called by the pacing service).
    void pump();

    // What the camera sends.
    uint32_t width() const;
    uint32_t height() const;
    uint32_t bytesPerSample() const;
    uint32_t trailerLength() const { return trailer_; }
    uint32_t framePeriodUs() const;  // of the current resolution's default frame rate
    uint32_t frameLength() const;  // pixel bytes + trailer
    bool streaming() const;
    uint32_t framesSent() const;
    uint32_t lastReadLength() const;  // the length the host asked of its last bulk read
    bool bridge2630() const { return model_->bridge2630; }

    // Trace of requests (control transfers; driver-form I/O controls are decoded first).
    std::vector<TraceEntry> trace() const;
    void clearTrace();
    // Registers as written (request 0x0B / sensor requests), FPGA registers (0x0D).
    bool registerValue(uint16_t reg, uint16_t* value) const;
    std::vector<uint8_t>& eeprom() { return eeprom_; }
    std::vector<uint8_t>& deviceMemory() { return memory_; }
    // The firmware flash (16 MiB of 64 KiB sectors, erased to 0xFF), sized on first use.
    std::vector<uint8_t>& flash();

    // Device side of the backend (called by the open device objects).
    uint32_t control(uint8_t direction, uint8_t request, uint16_t wValue, uint16_t wIndex, uint8_t* data,
                     uint32_t length, uint32_t* transferred);
    uint32_t submitRead(uint8_t* buffer, uint32_t length, platform::usb::UsbOverlapped* ov);
    void abortReads();
    // The pipe reset: clears a halted endpoint (and the frame it cut short); false once unplugged.
    bool resetPipe();
    // The error a transfer of a camera that left answers in this camera's form: "no device" on
    // the interface path, "not functioning" on the driver form (which then asks the driver).
    uint32_t goneError() const;
    uint32_t descriptor(platform::usb::UsbDeviceDescriptor* out);
    bool claim();
    void release();

private:
    struct PendingRead {
        uint8_t* buffer;
        uint32_t length;
        platform::usb::UsbOverlapped* ov;
    };
    void serveLocked();
    bool serveOneLocked(const PendingRead& r);
    void complete(const PendingRead& r, uint32_t error, uint32_t count);
    void prepareFrameLocked();
    void resizeLocked();
    void startStreamLocked(bool on);
    void notifyIfGone();
    bool sensorExposureLocked(double* us, double* gainPercent) const;
    uint32_t trailerFor(uint16_t fpgaVersion) const;
    // The frame geometry and sample depth a CCmos model's register write sets.
    void followCmosWrite(uint32_t space, uint16_t reg, uint16_t value);
    // The CCmos cameras (virtual_ccmos.cpp): the Cirra sensor port's writes, and the exposure
    // and gain the sensor takes from the registers each model writes. They send no trailer.
    bool isCmos() const;
    void followCmosExposureWrite(uint32_t space, uint16_t reg, uint16_t value);
    bool cmosExposureLocked(double* us, double* gainPercent) const;
    uint16_t readyAnswer(uint32_t space, uint16_t reg, bool ready, uint16_t otherwise) const;
    // The filter wheel (virtual_wheel.cpp): its FPGA register writes, and the position read.
    void wheelWrite(uint16_t reg, uint16_t value);
    uint16_t wheelRead();
    // The Fenna cameras (virtual_fenna.cpp): frame size and sample depth from the window,
    // binning and trigger registers; handshake answers; exposure and gain the sensor takes; the
    // trailer; and the wait of a frame until its exposure is over on the USB clock.
    uint16_t regLocked(uint32_t key) const;
    bool isFenna() const;
    void followFennaWrite(uint16_t reg, uint16_t value);
    bool fennaRead(uint16_t reg, uint16_t* value);
    bool fennaExposureLocked(double* us, double* gainPercent) const;
    void fillFennaTrailerLocked(uint8_t* trailer);
    bool fennaExposureOverLocked();
    void fennaFlushLocked();
    void fennaReleasedLocked();  // outside the lock: a device-change notice once the camera went away

    const EmulatedModel* model_;
    const ModelProfile* profile_ = nullptr;
    uint16_t pid_;
    uint32_t index_;
    bool driverForm_;
    std::string path_;
    std::string driverName_;

    mutable std::mutex lock_;
    bool claimed_ = false;
    bool unplugged_ = false;
    bool goneNoticed_ = false;
    uint16_t revision_ = 0x0300;
    uint8_t fwLevel_ = 60;
    uint32_t resolution_ = 0;
    bool highBit_ = false;
    uint32_t readyDelayMs_ = 0;
    uint64_t openedAtMs_ = 0;
    uint8_t fwText_[16];
    uint32_t fwTextLength_ = 16;
    uint32_t failControl_ = 0;
    uint32_t failSkip_ = 0;
    uint8_t fpgaStatus_ = 8;
    uint16_t sensorTemperatureRaw_ = 0;
    double light_ = 1.0;
    uint8_t sensorRegs_[0x1000] = {};  // Sony-type sensor registers 0x000..0xFFF as written
    std::atomic<Scene> scene_{Scene::Bars};
    // The filter wheel: its slots, where it is and is going, the spin direction, and the reads
    // a slot takes (and those left of the current one).
    uint16_t wheelSlots_ = 0;
    uint8_t wheelPosition_ = 0;
    uint8_t wheelTarget_ = 0;
    bool wheelBackwards_ = false;
    uint32_t wheelMoving_ = 0;
    uint32_t wheelMoveReads_ = 1;
    uint64_t guideUntilMs_ = 0;  // the ST4 guide pulse lasts until then (USB clock)
    // Programming port.
    bool progMode_ = false;
    uint8_t progStatus_ = 0;
    uint8_t shiftIn_[16] = {};
    std::vector<uint8_t> progLog_;
    std::vector<uint16_t> lastBulk_;
    std::vector<uint8_t> lastGamma_;
    uint32_t trailer_ = 4;
    uint16_t identityReg_ = 0xFFFF;
    uint16_t identityWord_ = 0;
    uint16_t fpgaVersion_ = 0x0400;
    bool streaming_ = false;
    bool stalled_ = false;
    bool triggerMode_ = false;
    bool paced_ = false;
    int64_t nextDueNs_ = 0;  // steady-clock time before which no new frame starts
    uint32_t triggers_ = 0;
    uint16_t fmtWidth_ = 0, fmtHeight_ = 0;  // 2630 bridge frame size (request 0x11)
    uint16_t winWidth_ = 0, winHeight_ = 0;  // AsterA window registers 0xA200 (/ 4) and 0xA400
    uint32_t handshakeFailures_ = 0;
    bool handshakeAnswered_ = false;
    uint64_t exposureStartMs_ = 0;  // USB clock: the exposure of the next frame began here
    uint64_t exposureEndMs_ = 0;    // and the last frame's ended here
    uint8_t cirraPort_[256] = {};   // the Cirra FPGA's sensor port registers as written
    bool cirraPortShutter_ = false, cirraPortGain_ = false;  // written through the port (else directly)
    uint16_t elvanSpeedIndex_ = 2;  // ElvanA's clock: request 0x0A's index (3 fast, 2 slow)

    std::vector<TraceEntry> trace_;
    std::vector<std::pair<uint32_t, uint16_t>> regs_;  // (space << 16 | reg, value)
    std::vector<uint8_t> eeprom_;
    std::vector<uint8_t> memory_;
    std::vector<uint8_t> flash_;
    std::vector<uint8_t> uart_;
    struct PendingFault {
        Fault fault;
        uint32_t dueFrame;  // applies from this frame number on
    };
    std::vector<PendingFault> faults_;
    bool halted_ = false;
    uint32_t faultsApplied_ = 0;
    uint32_t unplugError_ = 0;  // what the reads in flight get when the camera is pulled out
    uint32_t openError_ = 0;
    std::vector<PendingRead> pending_;

    // The frame being sent.
    std::vector<uint8_t> frame_;  // sized at geometry changes only
    uint32_t frameNumber_ = 0;
    uint32_t frameLength_ = 0;
    uint32_t pos_ = 0;        // bytes of the frame sent so far
    uint32_t block_ = 0;      // blocks of the frame sent so far
    bool inFrame_ = false;
    bool zlpPending_ = false;
    uint32_t framesSent_ = 0;
    uint32_t lastReadLength_ = 0;
    std::vector<uint8_t> rowEven_, rowOdd_;  // scene rows (one bar period wider than the frame)
};

// The virtual backend: the configured cameras.
class VirtualUsbBus : public platform::usb::IUsbBackend {
public:
    // Replaces the cameras by the ones a QUENDELVIS_VIRTUAL-style list names (bad entries are
    // skipped). Returns the number of cameras. Sends a device-change notice when the set changed.
    // No camera of the old set may be open.
    size_t configure(const std::string& list, bool paced = false);
    std::vector<VirtualCamera*> cameras();
    VirtualCamera* camera(size_t index);

    std::vector<std::string> listInterfacePaths() override;
    bool driverDeviceExists(const std::string& name) override;
    uint32_t open(const std::string& fileName, std::unique_ptr<platform::usb::IUsbDevice>& out) override;
    // The camera leaves (its open handles fail from then on, with a device-change notice) and
    // the same camera comes back in its place (another notice); a test's pointers to the old
    // camera stay valid until the next configure.
    uint32_t replug(const std::string& fileName) override;
    // A fixed, plausible chain: the camera, the root hub of a USB 3 bus, its host controller and
    // the bridge of the controller's bus.
    uint32_t deviceNodeChain(const std::string& fileName, size_t maxLevels,
                             std::vector<platform::usb::UsbDeviceNode>& out) override;

private:
    std::vector<std::unique_ptr<VirtualCamera>> retired_;  // cameras that left through a re-plug
    size_t configureLocked(const std::string& list, bool paced);
    std::mutex lock_;
    std::vector<std::unique_ptr<VirtualCamera>> cameras_;
};

// The process's virtual bus (configured from QUENDELVIS_VIRTUAL at first use and registered
// as the USB layer's virtual backend).
VirtualUsbBus& VirtualBus();

// The frame number written into a raw frame of the synthetic scene (its last 8 rows, the top
// of the upright picture, hold its 32 bits as 8-pixel cells), or -1 when the marker is not
// readable.
int64_t ReadSceneFrameNumber(const uint8_t* frame, uint32_t width, uint32_t height, uint32_t bytesPerSample);

// The colour (0 red, 1 green, 2 blue) of the scene's Bayer site (x, y) of raw row y in a pattern
// code 0-3 (green for monochrome).
uint8_t SceneChannel(uint8_t bayerCode, uint32_t x, uint32_t y);

// Fills one frame of the synthetic scene (no allocation): moving colour bars in the model's
// Bayer pattern (grey for monochrome), levels balanced by the model's white-balance gains, and
// the frame-number marker. Raw rows run bottom-up: raw row r shows scene row (height - 1 - r),
// so the marker (scene rows 0-7) lies in the last raw rows; the Bayer phase is that of the raw
// row. rowEven/rowOdd are scratch rows of (width + 256) samples.
void FillScene(uint8_t* frame, uint32_t width, uint32_t height, uint32_t bytesPerSample, uint32_t bits,
               uint8_t bayerCode, const int32_t* wbgain, uint32_t frameNumber, uint8_t* rowEven, uint8_t* rowOdd);

// The sensor's response, applied to a filled frame: every sample but those of the frame-number
// marker is multiplied by `factor` (light x exposure time x gain, relative to the scene's own
// levels), clipped at full scale, and with `noise` gets the sensor's noise (read noise and shot
// noise growing with the level), a different pattern in each frame. No allocation. The last
// `keptRows` raw rows (the marker; 0 for a scene without one) stay as they are.
void ExposeScene(uint8_t* frame, uint32_t width, uint32_t height, uint32_t bytesPerSample, uint32_t bits,
                 double factor, bool noise, uint32_t frameNumber, uint32_t keptRows = 8);
// The flat and dark scenes, in raw units of 8 bits (shifted up for deeper samples): a dark
// pedestal on every pixel, a card whose level falls from the centre to the corners by the lens's
// vignetting (level x (1 - falloff x r^2), r = 1 at a corner), and hot pixels whose dark current
// adds a fixed excess.
inline constexpr uint32_t kScenePedestal = 8;
inline constexpr uint32_t kSceneFlatLevel = 150;
inline constexpr double kSceneFalloff = 0.3;
inline constexpr uint32_t kSceneHotExcess = 80;
inline constexpr uint32_t kSceneHotPixels = 5;
// Raw position of hot pixel k (0 .. kSceneHotPixels - 1) of a width x height frame.
void SceneHotPixel(uint32_t k, uint32_t width, uint32_t height, uint32_t& x, uint32_t& y);
// The one pixel of camera `index`'s stored defect table (the same in every resolution's row);
// the flat and dark scenes show it stuck at full scale.
inline void StoredDefectPixel(uint32_t index, uint32_t& x, uint32_t& y)
{
    x = 101 + 2 * index;
    y = 61;
}
// Fills one frame of the flat (`lit`) or dark scene (no allocation).
void FillFieldScene(uint8_t* frame, uint32_t width, uint32_t height, uint32_t bytesPerSample, uint32_t bits, bool lit);

}  // namespace qv::virt
