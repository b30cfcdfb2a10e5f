// ImplUsb<Dev, eSize>: the camera handle of a USB model. One object is at once the camera object
// (BaseImpl), the model's device class Dev = C<Model> (a CUsb family class) and, through Dev,
// its pipeline front PlUsb<Dev>. Destruction runs pipeline front, device part, camera object.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "sdk/camera/baseimpl.h"
#include "sdk/device/filterwheel.h"
#include "sdk/device/io.h"
#include "sdk/models/plusb.h"

template <class Dev, uint32_t eSize>
class ImplUsb : public BaseImpl, public Dev {
public:
    ImplUsb(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p)
        : ImplUsb(eSize, id, cfg, model, p)
    {
    }
    // A device class whose raw buffer size is known only at run time (network cameras).
    ImplUsb(uint32_t frontSize, const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p)
        : BaseImpl(frontSize, model, cfg), Dev(id, cfg, model, p)
    {
        PlBase& front = *this;
        // 4. Gain limits of auto exposure.
        if (model) {
            front.aeGainMaxSet = std::min<uint16_t>(front.aeGainMaxSet, model->gainmax);
            front.aeGainMinSet = std::min<uint16_t>(front.aeGainMinSet, model->gainmin);
        }
        // 5. Exposure limits.
        front.expoTimeMin = p.expoMin;
        front.expoTimeMax = p.expoMax;
        front.expoTimeDefault = p.expoDefault;
        front.aeTimeMaxSet = std::min(front.aeTimeMaxSet, p.expoMax);
        front.aeTimeMinSet = std::max(front.aeTimeMinSet, p.expoMin);
        front.videoModeTime = p.expoDefault;
        front.triggerModeTime = std::min<uint32_t>(5000000, p.expoMax);
        // 7. Links of the camera object.
        device_ = static_cast<ICam*>(this);
        if constexpr (std::is_base_of_v<CUsb, Dev>)
            usbDevice_ = static_cast<CUsb*>(this);
        pipeline_ = static_cast<PlBase*>(this);
        front.device = static_cast<ICam*>(this);
        front.eventHook = [this](uint32_t code) { EvtCallback(code); };
        front.exposureHook = [this] { OnExposure(); };
        front.ffcDoneHook = [this] { OnFfcDone(); };
        front.dfcDoneHook = [this] { OnDfcDone(); };
        if (!static_cast<ICam*>(this)->eventHook)
            static_cast<ICam*>(this)->eventHook = [this](uint32_t code) { EvtCallback(code); };
        // 8., 9. IO and filter-wheel interfaces.
        io_ = dynamic_cast<CIo*>(static_cast<Dev*>(this));
        if (model && (model->flag & FLAG_FILTERWHEEL))
            filterWheel_ = dynamic_cast<FilterWheelLink*>(static_cast<Dev*>(this));
        // 10. First open.
        FirstOpen();
    }
    // The camera's threads use the device and the pipeline front, which are destroyed before the
    // camera object: a handle destroyed while started is stopped first.
    ~ImplUsb() override
    {
        if (started_)
            Stop();
    }

    // The model operations.
    // A camera that did not show its model's identity (opened for a firmware update) gets none
    // of the model's sequences: they could program another sensor.
    HRESULT StartCamera(unsigned previewIndex) override
    {
        if (!Dev::identityConfirmed()) {
            if (LogErrorOn())
                LogMessage("%s: the camera did not show the model's identity", "StartCamera");
            return kTransferFailed;
        }
        PlBase& front = *this;
        front.InitPipeLineStep1(static_cast<uint8_t>(previewIndex));
        return Dev::startSequence();
    }
    HRESULT StopCamera() override { return Dev::identityConfirmed() ? Dev::stopSequence() : S_OK; }
    HRESULT StillCapture(unsigned stillIndex, int on, int raw) override
    {
        return Dev::identityConfirmed() ? Dev::stillCapture(stillIndex, on, raw) : S_OK;
    }
    GrabResult GrabFrame(void* frame, void* rawCopy, int outputBits, platform::Event* abort, int width, int height,
                         int realWidth, int realHeight, unsigned stillIndex) override
    {
        return static_cast<PlBase*>(this)->PlbGrabFrame(frame, rawCopy, outputBits, abort, width, height, realWidth,
                                                        realHeight, stillIndex);
    }

    // Camera-object operations answered by the pipeline front.
    HRESULT get_ExpoTime(unsigned* time) override
    {
        if (!time)
            return E_POINTER;
        PlBase& front = *this;
        PlContext* c = front.pipeline();
        if (!c) {
            *time = front.expoTimeDefault;
            return S_OK;
        }
        std::lock_guard<std::mutex> lock(c->settingsLock);
        *time = c->settings.expoTime;
        return S_OK;
    }
    HRESULT put_ExpoTime(unsigned time) override { return static_cast<PlBase*>(this)->PL_SetExpoTime(time); }
    HRESULT get_ExpoAGain(unsigned short* gain) override
    {
        if (!gain)
            return E_POINTER;
        PlBase& front = *this;
        PlContext* c = front.pipeline();
        if (!c) {
            *gain = front.model ? front.model->gaindef : 0;
            return S_OK;
        }
        std::lock_guard<std::mutex> lock(c->settingsLock);
        *gain = c->settings.expoGain;
        return S_OK;
    }
    HRESULT put_ExpoAGain(unsigned short gain) override { return static_cast<PlBase*>(this)->PL_SetExpoGain(gain); }
    HRESULT put_ImageCallback(QUENDELVIS_IMAGE_CALLBACK callback, void* context) override
    {
        // The pipeline's contexts read the front's slot: the function and its context change
        // together, and once this returns the old function is no longer called.
        static_cast<PlBase*>(this)->imageCallback.set(callback, context);
        return S_OK;
    }
    HRESULT put_Demosaic(QUENDELVIS_DEMOSAIC_CALLBACK callback, void* context) override
    {
        static_cast<PlBase*>(this)->demosaicHook.set(reinterpret_cast<PlDemosaicHook>(callback), context);
        return S_OK;
    }
    HRESULT get_WaitTimeouts(unsigned* percent, unsigned* base, unsigned* maximum) override
    {
        static_cast<PlBase*>(this)->PlbTimeouts(percent, base, maximum);
        return S_OK;
    }
    HRESULT get_SerialNumber(char serial[QUENDELVIS_SERIAL_SIZE]) override
    {
        if (!serial)
            return E_POINTER;
        return static_cast<PlBase*>(this)->PlbGetSerialNumber(serial);
    }
    HRESULT get_ProductionDate(char date[QUENDELVIS_DATE_SIZE]) override
    {
        if (!date)
            return E_POINTER;
        const uint8_t* serial = static_cast<PlBase*>(this)->PlbSerialRecord();
        if (!serial)
            return E_NOTIMPL;
        date[0] = '2';
        date[1] = '0';
        std::memcpy(date + 2, serial + 2, 6);
        date[8] = 0;
        return S_OK;
    }

protected:
    // Hooks of the camera object, answered by the pipeline front.
    HRESULT frontOpenStream() override { return static_cast<PlBase*>(this)->PlbOpenStream(); }
    HRESULT frontExposureRange(unsigned* minTime, unsigned* maxTime, unsigned* defTime) override
    {
        const PlBase& front = *this;
        if (minTime)
            *minTime = front.expoTimeMin;
        if (maxTime)
            *maxTime = front.expoTimeMax;
        if (defTime)
            *defTime = front.expoTimeDefault;
        return S_OK;
    }
    HRESULT frontFanSpeed(int* speed) override
    {
        if (!speed)
            return E_POINTER;
        *speed = static_cast<PlBase*>(this)->fanSpeed;
        return S_OK;
    }
    HRESULT frontTecOn(int* on) override
    {
        if (!on)
            return E_POINTER;
        *on = static_cast<int>(static_cast<PlBase*>(this)->tecOn);
        return S_OK;
    }
    HRESULT frontTecTarget(int* target) override
    {
        if (!target)
            return E_POINTER;
        *target = static_cast<PlBase*>(this)->tecTarget;
        return S_OK;
    }
    HRESULT frontReadTemperature(int16_t* value) override { return static_cast<PlBase*>(this)->ReadTemperature(value); }
    uint32_t frontRotation() override
    {
        const PlContext* c = static_cast<PlBase*>(this)->pipeline();
        if (!c)
            return 0;
        const uint32_t f = PL_LockedFlags(c);  // asked per frame while setters run
        if (f & PLF_ROTATE90)
            return 90;
        if ((f & PLF_ROTATE270) && (f & PLF_ROTATE180))
            return 180;
        if (f & PLF_ROTATE270)
            return 270;
        if (f & PLF_ROTATE180)
            return 180;
        return 0;
    }
    void frontFlushCfg() override { static_cast<PlBase*>(this)->FlushCfg(); }

    // The frame road.
    void frontFrameRoi(FrontBuffer* buffer) override { static_cast<PlBase*>(this)->GetFrameRoi(buffer); }
    int frontGrabRaw(FrontBuffer* buffer, int width, int height, RECT*, platform::Event* abort) override
    {
        return static_cast<PlBase*>(this)->PlbGrabRaw(buffer, width, height, abort);
    }
    void frontAutoExposure(FrontBuffer* buffer) override { static_cast<PlBase*>(this)->PL_AutoExposure(buffer); }
    void frontProcess(const uint8_t* raw, uint32_t rawFormat, void* output, void* output16, const RECT* region,
                      int binFactor, bool still) override
    {
        PlBase& front = *this;
        auto* data = const_cast<uint8_t*>(raw);
        const auto bin = static_cast<uint8_t>(binFactor);
        if (PlIsHighBitFormat(rawFormat) && front.pl16) {
            // 16-bit output samples fill the frame's one buffer unless a separate 16-bit buffer
            // is given.
            const uint32_t out = front.outputFormat;
            if (!output16 && (out == kPlOutputRgb48 || out == kPlOutputGrey16 || out == kPlOutputRgb64)) {
                output16 = output;
                output = nullptr;
            }
            front.PlbProcess16(data, static_cast<uint8_t*>(output), static_cast<uint16_t*>(output16), region, bin,
                               still ? 1 : 0);
        } else {
            front.PlbProcess8(data, static_cast<uint8_t*>(output), region, bin, still ? 1 : 0);
        }
    }
    bool frontProcessGrey(const uint8_t* raw, uint32_t rawFormat, void* output, const RECT* region, int binFactor,
                          bool still) override
    {
        PlBase& front = *this;
        auto* data = const_cast<uint8_t*>(raw);
        const auto bin = static_cast<uint8_t>(binFactor);
        if (PlIsHighBitFormat(rawFormat) && front.pl16) {
            // Output format 0 takes 8-bit samples, format 1 16-bit ones (the frame's one buffer).
            const uint32_t out = front.outputFormat;
            if (out != kPlOutputRgb24 && out != kPlOutputRgb48) {
                frontProcess(raw, rawFormat, output, nullptr, region, binFactor, still);
                return false;
            }
            auto* out8 = out == kPlOutputRgb24 ? static_cast<uint8_t*>(output) : nullptr;
            auto* out16 = out == kPlOutputRgb48 ? static_cast<uint16_t*>(output) : nullptr;
            return front.PlbProcess16(data, out8, out16, region, bin, still ? 1 : 0, true);
        }
        return front.PlbProcess8(data, static_cast<uint8_t*>(output), region, bin, still ? 1 : 0, true);
    }
    uint32_t frontRawFormat() override { return static_cast<PlBase*>(this)->pixelFormat; }
    uint32_t frontOutputFormat() override { return static_cast<PlBase*>(this)->outputFormat; }
    bool frontRawMode() override { return cfg_ && cfg_->raw.load() != 0; }
    bool frontUpsideDown() override { return static_cast<PlBase*>(this)->upsideDown != 0; }
    HRESULT frontInitStep2() override
    {
        static_cast<PlBase*>(this)->InitPipeLineStep2();
        return S_OK;
    }
    void frontStopRunning() override { static_cast<PlBase*>(this)->OnStop(); }
    HRESULT frontSetPixelFormat(uint8_t code, bool startedNow) override
    {
        PlBase& front = *this;
        if (startedNow)
            front.SetPixelFormat(code, 0, 1);
        else if (code < kPlFormatCount && front.formatAvailable[code])
            front.PlbSwitchPipeline(code, 0, 0);  // stopped: the next start builds the pipeline
        return S_OK;
    }
    // The front's device settings of the options HEAT, LIGHTSOURCE and BLACKLEVEL.
    HRESULT frontDeviceSetting(unsigned code, uint16_t value) override
    {
        PlBase& front = *this;
        switch (code) {
        case OPTION_HEAT: return front.SetHeat(value);
        case OPTION_LIGHTSOURCE: return front.SetLightSource(value);
        case OPTION_BLACKLEVEL: return front.SetBlackLevel(value);
        default: return E_NOTIMPL;
        }
    }
    void frontSetByteOrder(bool bgr) override
    {
        PlBase& front = *this;
        front.bgrOrder = bgr ? 1 : 0;
        if (front.pl8)
            PL_SetByteOrder8(front.pl8, bgr);
        if (front.pl16)
            PL_SetByteOrder16(front.pl16, bgr);
    }
};

// The handle of a model whose factory finds the model's construction constants by its code.
template <class Dev, uint32_t eSize>
class ImplByCode final : public ImplUsb<Dev, eSize> {
public:
    using ImplUsb<Dev, eSize>::ImplUsb;
    // Stopped here, in the most derived class, before any base part goes: the running threads
    // call the object's virtual operations until they are joined.
    ~ImplByCode() override
    {
        if (this->started_)
            this->Stop();
    }
    static IKorvis* Create(const char16_t* id, Implcfg* cfg, ModelRecord* model)
    {
        const UsbModelParams* p = FindUsbModelParams(Dev::kCode);
        if (!p)
            return nullptr;
        return static_cast<IKorvis*>(new ImplByCode(id, cfg, model, *p));
    }
};
