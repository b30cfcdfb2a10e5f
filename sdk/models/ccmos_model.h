// CCmosModel<Base>: the shared device class of the CCmos models (the Elvan, Cirra and Dorel
// cameras). Base is CCmos, or C2630 for the cameras behind the 2630 bridge. A model is its
// CmosModelRecord (sensor request codes, how the stream opens and whether the FPGA status word
// must show readiness) plus the few operations in which it differs (exposure, gain, speed,
// start, stop, still switch, region), which its class overrides.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <type_traits>

#include "sdk/device/cusb.h"
#include "sdk/device/format.h"
#include "sdk/models/implusb.h"
#include "sdk/models/plusb.h"

// How a CCmos camera shows that it is ready at the stream open.
enum class CmosReady : uint8_t {
    None,        // nothing to wait for
    FpgaStatus,  // FPGA status word (request 0x0C, index 0xFFFF) shows the model's two bytes
};

// How a CCmos camera's frame is read. The pipeline front passes the frame's width as the block
// count n and its height as the packet size: n x packet size is the frame's pixel count.
enum class CmosRead : uint8_t {
    Packet,         // transfer n x 128 (512-byte packets), n x 256 (1024), n x 64 (others); no region
    Whole,          // transfer: the model's transfer size; no region
    Width128,       // transfer n x 128; a region's area when one is given
    TransferRegion, // transfer: the model's transfer size; a region's area when one is given
};
// The FPGA generation from which 16-bit samples arrive rotated (none: never).
constexpr uint32_t kNoTurnBack = 0x10000;

struct CmosModelRecord {
    const char* code;
    uint8_t sensorIdA, sensorIdB;  // request codes of sensor register reads and writes
    bool openLegacy, openInterface;  // bOpenUSB's legacy-init and set-interface flags
    CmosReady ready;
    uint8_t readyBytes[2];         // FPGA status bytes 0 and 1 of a ready camera
    bool readsFpgaVersion;         // the open reads FPGA register 0xFEFF
    CmosRead read;
    uint32_t turnBackFrom = kNoTurnBack;  // 16-bit samples come rotated right by 4 from this FPGA version
};

const CmosModelRecord* FindCmosModelRecord(const char* code);

// Shutter lines (t x num + L / 2) / L in 64 bits: 0 when L is 0 or the quotient does not fit
// 32 bits.
uint32_t RoundedLines(uint64_t t, uint64_t num, uint64_t L);

template <class Base>
class CCmosModel : public Base, public PlUsb<CCmosModel<Base>> {
public:
    using Front = PlUsb<CCmosModel<Base>>;
    static constexpr bool kHasReadyCheck = false;
    static constexpr uint16_t kReadyRegister = 0xFFFF;
    static constexpr uint16_t kReadyValue = 0;

    CCmosModel(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p,
               const CmosModelRecord& s)
        : Base(nullptr, p.transferSize, p.frameEndpoint, model, cfg, id, p.transferCount, p.bridge2630 ? 1 : 0),
          Front(model, cfg, p), rec(s)
    {
        this->resolutionIndex_ = &this->resIndex;
        PlBase::device = static_cast<ICam*>(this);
    }

    uint8_t sensorIdA() override { return rec.sensorIdA; }
    uint8_t sensorIdB() override { return rec.sensorIdB; }

    // Opens the device once; a camera with an FPGA status word must show it ready within 30
    // tries 50 ms apart (else 0x8007001F).
    HRESULT PlbOpenStream() override
    {
        if (this->status != E_UNEXPECTED)
            return this->status;
        HRESULT hr = this->bOpenUSB(rec.openLegacy, rec.openInterface);
        if (SUCCEEDED(hr) && rec.ready == CmosReady::FpgaStatus)
            hr = waitFpgaStatus();
        if (SUCCEEDED(hr) && rec.readsFpgaVersion) {
            uint16_t v = 0;
            if (SUCCEEDED(this->bReadFPGA(0xFEFF, &v)))
                fpgaVersion = v;
        }
        this->status = FAILED(hr) ? hr : S_OK;
        this->hrOpen = this->status;
        return this->status;
    }

    // The transfer length of one block of a frame read.
    static uint32_t ReadTransfer(CmosRead form, uint32_t n, uint32_t packet, uint32_t transferSize)
    {
        uint64_t unit = transferSize;
        if (form == CmosRead::Packet)
            unit = uint64_t{n} * (packet == 512 ? 128 : packet == 1024 ? 256 : 64);
        else if (form == CmosRead::Width128)
            unit = uint64_t{n} * 128;
        return static_cast<uint32_t>(std::min<uint64_t>(unit, 0xFFFFFFFFu));
    }
    // The bytes of one frame: n x packet size pixels (a region's area on the models that read
    // one), two bytes a pixel for samples of more than 8 bits. No trailer.
    static uint64_t ReadLength(CmosRead form, uint32_t n, uint32_t packet, const RECT* region, bool deep)
    {
        uint64_t pixels = uint64_t{n} * packet;
        if (region && (form == CmosRead::Width128 || form == CmosRead::TransferRegion))
            pixels = static_cast<uint64_t>(std::max<LONG>(region->right - region->left, 0)) *
                     static_cast<uint64_t>(std::max<LONG>(region->bottom - region->top, 0));
        return deep ? 2 * pixels : pixels;
    }

    // One frame with UsbGrabFrame; 16-bit samples of a camera that sends them rotated are turned
    // back once the frame is complete.
    int32_t PlbReadFrame(FrontBuffer* frame, int width, int height, const RECT* region,
                         platform::Event* stop) override
    {
        if (!frame || !frame->buffer)
            return -1;
        const uint32_t n = static_cast<uint32_t>(std::max(width, 0));
        const uint32_t packet = static_cast<uint32_t>(std::max(height, 0));
        const bool deep = PlIsHighBitFormat(frame->rawFormat);
        const uint64_t length = ReadLength(rec.read, n, packet, region, deep);
        if (length == 0 || length > this->params().rawBufferSize)
            return -1;  // never read past the frame buffer
        const uint32_t unit = ReadTransfer(rec.read, n, packet, this->params().transferSize);
        const int32_t got = this->UsbGrabFrame(frame->buffer, stop, unit, static_cast<uint32_t>(length),
                                               this->ReadTimeout());
        if (got == GRAB_FRAME && deep && fpgaVersion >= rec.turnBackFrom)
            Rotl4Samples16(reinterpret_cast<uint16_t*>(frame->buffer), static_cast<uint32_t>(length / 2), 1);
        return got;
    }

    HRESULT readFpgaVersion(uint16_t* out) override
    {
        if (!rec.readsFpgaVersion)
            return E_NOTIMPL;
        if (!out)
            return E_POINTER;
        *out = fpgaVersion;
        return S_OK;
    }

    // The camera operations of the handle.
    HRESULT startSequence() { return start(); }
    HRESULT stopSequence() { return stop(); }
    HRESULT stillCapture(unsigned index, int entering, int) { return still(index, entering); }

    // Sensor and FPGA sequences of (register, value) words; register 0xFFFF is a pause.
    template <size_t N>
    HRESULT sensorSeq(const uint16_t (&words)[N]) { return this->writeSensorRegSeq(words, N); }
    template <size_t N>
    HRESULT fpgaSeq(const uint16_t (&words)[N]) { return this->writeFpgaRegSeq(words, N); }

    // The high-bit-depth output is on (models with bit-depth flags).
    bool highBitDepth() const
    {
        const ModelRecord* m = PlBase::model;
        return m && (m->flag & FLAG_BITDEPTH_MASK) && PlIsHighBitFormat(this->pixelFormat);
    }

    // Reads sensor register `reg` (3 bytes, request sensorIdA) until its first `count` bytes
    // are `bytes`, every `pollMs` (pausing before each read, or after each miss), for at most
    // 2 s; 0x8007001F when it gives up.
    HRESULT waitSensorId(uint16_t reg, const uint8_t* bytes, size_t count, uint32_t pollMs, bool pauseFirst)
    {
        platform::Clock& clock = platform::usb::GetUsbClock();
        const uint64_t first = clock.nowMs();
        for (;;) {
            if (pauseFirst)
                clock.sleepMs(pollMs);
            uint8_t b[3] = {};
            uint32_t got = 0;
            if (SUCCEEDED(this->VenReq(VenReqSetup{1, sensorIdA(), 0, reg, 0}, b, 3, &got, true)) && got >= count &&
                std::equal(bytes, bytes + count, b))
                return S_OK;
            if (clock.nowMs() - first > 2000) {
                if (LogErrorOn())
                    LogMessage("%s: the sensor did not answer, 0x%02hhx", "waitSensorId", b[0]);
                return kTransferFailed;
            }
            if (!pauseFirst)
                clock.sleepMs(pollMs);
        }
    }

    // The frame memory of the FPGA cameras: flush (0xB200 = 1, request 0x2A, 0xB200 = 0) and
    // the frame's size in units of the memory (with the real-time switch 0xB600).
    HRESULT fpgaDdrFlush()
    {
        HRESULT hr = this->writeFpgaReg(0xB200, 1);
        if (FAILED(hr))
            return hr;
        platform::usb::UsbSleep(1);
        if (FAILED(hr = this->writeRequest(0x2A, 0, 0)))
            return hr;
        platform::usb::UsbSleep(30);
        if (FAILED(hr = this->writeFpgaReg(0xB200, 0)))
            return hr;
        platform::usb::UsbSleep(1);
        return S_OK;
    }
    HRESULT fpgaRealtime(uint8_t on) { return this->writeFpgaReg(0xB600, on ? 0 : 1); }
    HRESULT writeFrameUnits(uint32_t n)
    {
        const uint16_t seq[] = {0xB600, static_cast<uint16_t>(this->realTime ? 0 : 1),
                                0x5A00, static_cast<uint16_t>(n & 0x1F),
                                0x5C00, static_cast<uint16_t>((n >> 5) & 0xFFFF),
                                0x5E00, static_cast<uint16_t>(n >> 21)};
        return fpgaSeq(seq);
    }

    // The region, or the whole frame of the current resolution when it is all zero (or null).
    RECT regionOrFull(const RECT* rect) const
    {
        RECT r = rect ? *rect : RECT{};
        if (!r.left && !r.top && !r.right && !r.bottom) {
            uint32_t w, h;
            fullSize(&w, &h);
            r = RECT{0, 0, static_cast<LONG>(w), static_cast<LONG>(h)};
        }
        return r;
    }
    // The size of the current resolution in the model record (0 when unknown).
    void fullSize(uint32_t* w, uint32_t* h) const
    {
        const ModelRecord* m = PlBase::model;
        const uint8_t r = this->resIndex;
        *w = m && r < MODEL_MAX_RESOLUTIONS ? m->res[r].width : 0;
        *h = m && r < MODEL_MAX_RESOLUTIONS ? m->res[r].height : 0;
    }
    // Calls `write` with each exposure time a still re-writes the shutter for: the 8-bit
    // pipeline's, and the 16-bit pipeline's on models with bit-depth flags (the model's default
    // exposure when neither pipeline exists).
    template <class Write>
    void forStillExposures(Write&& write)
    {
        auto timeOf = [](PlContext* c) {
            std::lock_guard<std::mutex> lock(c->settingsLock);
            return c->settings.expoTime;
        };
        bool any = false;
        if (this->pl8) {
            write(timeOf(this->pl8));
            any = true;
        }
        if (this->pl16 && this->modelHasHighBit()) {
            write(timeOf(this->pl16));
            any = true;
        }
        if (!any)
            write(this->expoTimeDefault);
    }
    // Writes the pipeline's gain again (with force), when there is a pipeline.
    void reapplyGain()
    {
        PlContext* c = this->pipeline();
        if (!c)
            return;
        uint16_t g;
        {
            std::lock_guard<std::mutex> lock(c->settingsLock);
            g = c->settings.expoGain;
        }
        this->ExpoProcGain(g, 1);
    }
    // The bridge's registers (request 0x51), each logged; stops at the first failed write.
    HRESULT bridgeSeq(const uint16_t* words, size_t count)
    {
        if constexpr (std::is_base_of_v<C2630, Base>) {
            return WalkRegSeq(words, static_cast<uint32_t>(count), [this](uint16_t r, uint16_t v) {
                if (LogInfoOn())
                    LogMessage("%s: 0x%04hx, 0x%04hx", "bWrite2630", r, v);
                return this->bWrite2630(r, v);
            });
        } else {
            return E_NOTIMPL;
        }
    }

    const CmosModelRecord& rec;
    uint16_t fpgaVersion = 0;

protected:
    virtual HRESULT start() = 0;
    virtual HRESULT stop() = 0;
    virtual HRESULT still(unsigned, int) { return S_OK; }

    HRESULT waitFpgaStatus()
    {
        for (int i = 0; i < 30; ++i) {
            platform::usb::UsbSleep(50);
            uint8_t b[4] = {};
            uint32_t got = 0;
            if (FAILED(this->VenReq(VenReqSetup{1, 0x0C, 0, 0xFFFF, 0}, b, 4, &got, true)) || got < 4)
                continue;
            if (b[2] != 8) {
                if (LogErrorOn())
                    LogMessage("%s: err, 0x%02hhx", "bReadFPGA", b[0]);
                continue;
            }
            if (b[0] == rec.readyBytes[0] && b[1] == rec.readyBytes[1])
                return S_OK;
        }
        return kTransferFailed;
    }
};

using CCmosPlain = CCmosModel<CCmos>;
using CCmosBridge = CCmosModel<C2630>;

// The handle of a CCmos model: its factory finds the model's constants by code.
template <class Dev, uint32_t eSize>
using ImplCmos = ImplByCode<Dev, eSize>;
