// CUsb: ICam for cameras on USB, over the generic path form (control transfers and bulk pipe
// reads) or the camera driver form (device I/O control and file reads), and the sensor-family
// bases built on it: CSony, CSonyCmos, CCmos and the 2630-bridge form C2630.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/usb/usb_backend.h"
#include "platform/usb/usb_clock.h"
#include "platform/event.h"
#include "platform/wintypes.h"
#include "sdk/device/icam.h"
#include "sdk/device/model.h"

class Implcfg;

// The 8-byte setup record of VenReq (little endian).
#pragma pack(push, 1)
struct VenReqSetup {
    uint8_t direction;  // 0 = OUT (host to device), nonzero = IN
    uint8_t request;
    uint16_t wValue;
    uint16_t wIndex;
    uint16_t unused;
};
#pragma pack(pop)
static_assert(sizeof(VenReqSetup) == 8);

// The 10-byte input record of the driver's vendor-request control code.
#pragma pack(push, 1)
struct KvVendorRecord {
    uint8_t direction;
    uint8_t kind;  // 2 = vendor request
    uint16_t zero;
    uint8_t request;
    uint8_t zero2;
    uint16_t wValue;
    uint16_t wIndex;
};
#pragma pack(pop)
static_assert(sizeof(KvVendorRecord) == 10);

KvVendorRecord EncodeKvVendorRecord(const VenReqSetup& setup);
VenReqSetup DecodeKvVendorRecord(const KvVendorRecord& rec);

// Progress of FlashImage: a percentage and the caller's context.
using FlashProgressCallback = void (*)(int percent, void* context);

// CRC-16/KERMIT (reflected polynomial 0x8408, initial 0, no final inversion).
uint16_t Crc16Kermit(const uint8_t* data, size_t length);

// Results of UsbGrabFrame.
constexpr int GRAB_FRAME = 1;
constexpr int GRAB_NONE = 0;
constexpr int GRAB_FAILED = -1;
constexpr int GRAB_GONE = -2;
constexpr int GRAB_NOPACKET = -3;

constexpr uint32_t USB_MAX_TRANSFERS = 26;

// The per-frame record of UsbGrabFrame, handed to OnGrabPacket.
struct GrabContext {
    uint8_t* destination;
    uint32_t kind;        // 2630 bridge: 1, 2 or 4 from Calc2630, plus 8 once a short block was accepted
    std::atomic<uint32_t> nRead;
    uint32_t nBlockNum;
    uint32_t frameLength;
    uint32_t bytesPlaced;  // 2630 bridge: write offset
    uint32_t blockLength;
    uint32_t nLastBytes;
    const uint32_t* returned;  // per slot, the count its read returned
};

// The machine-wide SlowGrab value (0xFFFFFFFF = off); set by the library start-up.
extern std::atomic<uint32_t> g_UsbSlowGrab;

class CUsb : public ICam {
public:
    CUsb(uint8_t* resolutionIndex, uint32_t transferSize, uint8_t endpoint, const ModelRecord* model, Implcfg* cfg,
         const char16_t* id, uint32_t transferCount, uint8_t bridge2630);
    // The temporary connection of GetStoredName and put_Name: no model, no settings, 4 transfers.
    explicit CUsb(const char16_t* id);
    ~CUsb() override;

    // ICam operations that USB implements.
    bool isOpened() override;
    void stat(CamStat* out) override;
    HRESULT deviceReset() override;
    HRESULT IspEn(uint8_t flag) override;
    uint32_t ReadDefect(uint8_t* buffer) override;
    RECT alignRoi(const RECT& rect) override;
    HRESULT putLedState(uint16_t index, uint16_t state, uint16_t period) override;
    HRESULT ReadEEPROM(uint32_t address, uint8_t* buffer, uint32_t length) override;
    HRESULT WriteEEPROM(uint32_t address, const uint8_t* buffer, uint32_t length) override;
    uint16_t getRevision() override { return revision_; }
    HRESULT getFwVersion(char* text16) override;
    HRESULT getHwVersion(char* text16) override;
    HRESULT IspSetWB(uint32_t r, uint32_t g, uint32_t b) override;
    HRESULT IspSetBB(uint16_t r, uint16_t g, uint16_t b) override;
    HRESULT IspSetMatrix(const double* matrix9) override;
    HRESULT IspSetAWBRect(uint16_t x, uint16_t w, uint16_t y, uint16_t h) override;
    HRESULT IspSetAERect(uint16_t x, uint16_t w, uint16_t y, uint16_t h) override;
    HRESULT IspSetABBRect(uint16_t x, uint16_t w, uint16_t y, uint16_t h) override;
    HRESULT IspSetGamma(const uint16_t* table, uint8_t bits) override;
    bool hasIspAbb() override { return fwLevel > 55; }
    HRESULT Pause(uint8_t flag) override;
    HRESULT DdrFlush() override;
    HRESULT DdrRealtime(uint8_t flag) override;
    HRESULT setSequencerNumber(uint32_t n) override;
    HRESULT getSequencerOnOff(uint8_t* out) override;
    HRESULT reload(uint32_t value) override;
    HRESULT setHdrKb(uint16_t k, uint16_t b) override;
    HRESULT setHdrThreshold(uint16_t threshold) override;
    HRESULT bWriteRoiN(const RECT* rects, uint32_t count) override;
    HRESULT bWriteRoi(const RECT* rect) override;
    HRESULT getHeartbeat(uint32_t* out) override;
    HRESULT setHeartbeat(uint32_t ms) override;
    HRESULT getEventHardware(uint32_t type) override;
    HRESULT setEventHardware(uint32_t type, uint8_t on) override;
    HRESULT setTestPattern(uint32_t code) override;
    HRESULT bEnableLevelRange(uint8_t on) override;
    HRESULT bWriteLevelRange(uint16_t mode, const RECT* rect, const uint16_t* low, const uint16_t* high) override;
    HRESULT putName(const char* name) override;
    HRESULT getName(char* name64) override;
    HRESULT FeedPipe(uint32_t count) override;
    HRESULT ReadPipe(uint32_t pipe, void* buffer, uint32_t length, StopEvent* abort) override;
    HRESULT WritePipe(uint32_t pipe, const void* data, uint32_t length) override;
    HRESULT writeUart(const uint8_t* data, uint16_t length) override;
    HRESULT readUart(uint8_t* buffer, uint16_t length) override;
    HRESULT ST4PlusGuide(uint32_t direction, uint32_t duration) override;
    HRESULT ST4PlusGuideState() override;

    // Operations CUsb adds, in slot order.
    virtual void CloseUSB();
    virtual HRESULT bLegacyInit(uint8_t mode);
    virtual void onImportDone() {}
    virtual uint8_t getPacketSize() { return packetSize; }
    virtual HRESULT readFpgaVersion(uint16_t* out) { return E_NOTIMPL; }
    virtual HRESULT reservedB(int32_t* out) { return E_NOTIMPL; }
    virtual bool OnGrabPacket(GrabContext* ctx, uint32_t slot);
    virtual uint8_t eepromWriteRequest() { return 0xEE; }
    virtual uint8_t eepromReadRequest() { return 0xEF; }
    virtual void bLegacyFini();
    virtual void writeRoiRegsN(const RECT* rects, uint32_t count) {}
    virtual void writeRoiRegs(const RECT* rect) {}
    virtual void getLevelRangeDefaults(uint16_t* regs17);

    // On-camera processing helpers.
    HRESULT ispEnableAll(uint8_t on, uint16_t bayer, uint16_t debayer);
    HRESULT bWriteRegBulk(const uint16_t* pairs, uint32_t count);  // count (register, value) pairs
    // Writes the region again unless a 2630-bridge camera already has this size.
    void SetRoiIfChanged(uint32_t width, uint32_t height);

    // Transport.
    HRESULT OpenInternalHandle();
    void CloseInternalHandle();
    HRESULT bOpenUSB(bool legacyInit, bool setInterface);
    HRESULT VenReq(const VenReqSetup& setup, void* data, uint32_t length, uint32_t* transferred, bool notify);
    HRESULT AbortPipe();
    void ResetPipe();
    // Whether the device has left after a failed transfer: "no device" says so; after any other
    // failure (aborts aside) the camera driver or a fresh enumeration decides. Once gone, the
    // device stays gone for this handle.
    bool checkRemoved(uint32_t error);

    // Frame reading: 1 frame, 0 none, -1 failure, -2 device gone, -3 no-packet timeout.
    int UsbGrabFrame(uint8_t* destination, StopEvent* stop, uint32_t transferLength, uint32_t frameLength,
                     uint32_t timeoutMs);
    void Calc2630(GrabContext* ctx);

    // Register access.
    HRESULT writeReg(uint16_t reg, uint16_t value);
    HRESULT writeRegSeq(const uint16_t* table, uint32_t words);
    HRESULT writeSonyRegSeq(const uint16_t* table, uint32_t words);
    HRESULT writeReg26(uint16_t reg, uint16_t value);
    HRESULT setReg2000(uint16_t value);
    HRESULT bReadFPGA(uint16_t reg, uint16_t* value);
    // Register read (request 0x0A, sent twice 1 ms apart; the second answer counts).
    HRESULT readReg(uint16_t reg, uint16_t* value);
    HRESULT bIsBulkStop();
    // A data-less OUT write, sent as an IN request with a 1-byte data stage on old firmware.
    HRESULT writeRequest(uint8_t request, uint16_t wValue, uint16_t wIndex);
    HRESULT bEEPROMRead(uint32_t address, uint8_t* buffer, uint32_t length, uint32_t* transferred);
    // Writes an FPGA image through the programming port (action 1-7; 3-7 run something).
    // S_OK when an action of 3 to 7 ran without error, else E_FAIL; `imageSize` bounds every
    // read of the image.
    HRESULT FlashImage(int action, const uint8_t* image, size_t imageSize, FlashProgressCallback progress,
                       void* context);
    // The same for a caller that knows only the image (its size is taken from its header).
    HRESULT FlashImage(int action, const void* image, FlashProgressCallback progress, void* context);

    bool isOldFirmware() const { return revision_ < 256; }
    bool isKernelDriver() const { return kernelDriver_ != 0; }
    uint16_t vendorId() const { return vid_; }
    uint16_t productId() const { return pid_; }
    const ModelRecord* model() const { return model_; }
    bool deviceGone() const { return gone_ != 0; }
    bool deviceRemoved() override;
    uint32_t retries() const { return statRetries_; }
    uint32_t transfersWithData() const { return statPackets_; }
    uint32_t rejected() const { return statRejected_; }
    int32_t errorBudget() const { return errorBudget_; }
    uint32_t transferSize() const { return transferSize_; }
    uint32_t transferCount() const { return transferCount_; }
    // The current resolution's size from the model record (0 when unknown).
    uint32_t currentWidth() const;
    uint32_t currentHeight() const;

    uint8_t packetSize = 0;
    uint8_t fwLevel = 0;
    // The longest ReadPipe waits when its caller gives no abort event.
    uint32_t readPipeMaxWaitMs = 10000;

protected:
    void init(uint8_t* resolutionIndex, uint32_t transferSize, uint8_t endpoint, const ModelRecord* model, Implcfg* cfg,
              const char16_t* id, uint32_t transferCount, uint8_t bridge2630);
    void freeTransfers();
    HRESULT ioctl(uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outLength, uint32_t* returned);
    HRESULT PostOpenHandle();
    HRESULT bOSVer();
    HRESULT readVersion(uint8_t request, char* text16);

    uint8_t* resolutionIndex_ = nullptr;
    const ModelRecord* model_ = nullptr;
    Implcfg* cfg_ = nullptr;
    uint64_t zeroA_ = 0, zeroB_ = 0;
    uint32_t transferSize_ = 0;
    uint32_t transferCount_ = 0;
    uint8_t endpoint_ = 1;
    uint8_t bridge2630_ = 0;
    std::atomic<uint8_t> gone_{0};
    uint8_t sonyState_ = 0;
    char16_t id_[260] = {};
    uint16_t vid_ = 0, pid_ = 0, revision_ = 0;
    uint32_t statRetries_ = 0, statPackets_ = 0, statRejected_ = 0;
    uint8_t kernelDriver_ = 0;
    std::unique_ptr<platform::usb::IUsbDevice> dev_;  // the device file (null = closed)
    std::string fileName_;                             // what it was opened as
    bool winusb_ = false;                              // the generic-form interface handle
    uint8_t* buffers_[USB_MAX_TRANSFERS] = {};
    std::unique_ptr<platform::Event> pipeEvent_;
    std::unique_ptr<platform::Event> events_[USB_MAX_TRANSFERS];
    platform::usb::UsbOverlapped overlapped_[USB_MAX_TRANSFERS];
    int32_t errorBudget_ = 0;
};

class CSony : public CUsb {
public:
    using CUsb::CUsb;
};

class CSonyCmos : public CSony {
public:
    using CSony::CSony;
    ~CSonyCmos() override = default;
    HRESULT setFan(uint16_t speed) override;
    HRESULT getTecVoltage() override;

    using CUsb::readReg;
    HRESULT writeSonyReg(uint16_t addr, uint8_t value);
    HRESULT writeReg26Seq(const uint16_t* table, uint32_t words);
    HRESULT setReg0200(uint16_t value);
    HRESULT readSonyTemperature(int16_t* out, const uint16_t* regs6);
};

class CCmos : public CUsb {
public:
    using CUsb::CUsb;
    virtual uint8_t sensorIdA() { return 0x0A; }
    virtual uint8_t sensorIdB() { return 0x0B; }

    HRESULT writeFpgaReg(uint16_t reg, uint16_t value);
    HRESULT writeFpgaRegSeq(const uint16_t* table, uint32_t words);
    HRESULT writeSensorReg(uint16_t reg, uint16_t value);
    HRESULT writeSensorRegSeq(const uint16_t* table, uint32_t words);
};

class C2630 : public CCmos {
public:
    using CCmos::CCmos;
    HRESULT bLegacyInit(uint8_t mode) override;
    bool OnGrabPacket(GrabContext* ctx, uint32_t slot) override;
    void bLegacyFini() override;
    HRESULT Set2630Format(uint16_t width, uint16_t height);
    HRESULT bWrite2630(uint16_t reg, uint16_t value);
};

// The on-camera denoise tables for a level 0-100 (range: 64 entries, spatial: 5 x 5).
int makeDenoiseTables(uint32_t level, uint16_t* range64, uint16_t* spatial25);

// ST4 guide directions ST4_NORTH to ST4_WEST (0 to 3) and ST4_STOP (4) become the vendor request codes
// 0x82 to 0x86; any other value is refused (false) before it can become another request (reboot,
// reset, flash, EEPROM).
bool ST4RequestCode(uint32_t direction, uint8_t* code);

// Reads the stored user name of a camera that is not open (64-byte output).
HRESULT GetStoredName(const char16_t* id, char* name64);

// The register sequence walker shared by the sequence writers: (register, value) pairs, register
// 0xFFFF = pause of value milliseconds; stops at the first failed write.
template <typename Write>
HRESULT WalkRegSeq(const uint16_t* table, uint32_t words, Write write)
{
    for (uint32_t i = 0; i + 1 < words; i += 2) {
        if (table[i] == 0xFFFF) {
            platform::usb::UsbSleep(table[i + 1]);
            continue;
        }
        HRESULT hr = write(table[i], table[i + 1]);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}
