// PlUsb<Dev>: the pipeline front of a USB model. Dev is the model's device class C<Model>, which
// derives both its CUsb family base and PlUsb<Dev>; the front reaches the device part by a
// static cast. Dev supplies:
//   static constexpr bool kHasReadyCheck, uint16_t kReadyRegister, uint16_t kReadyValue
//   const UsbModelParams& params() const
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/usb/usb_clock.h"
#include "sdk/core/implcfg.h"
#include "sdk/core/log.h"
#include "sdk/device/cusb.h"
#include "sdk/device/model_params.h"
#include "sdk/pipeline/plbase.h"

// How long the stream open waits for the sensor's identification word.
constexpr uint32_t kUsbReadyTimeoutMs = 2000;
constexpr uint32_t kUsbReadyPollMs = 100;
constexpr HRESULT kTransferFailed = static_cast<HRESULT>(0x8007001F);

template <class Dev>
class PlUsb : public PlBase {
public:
    PlUsb(const ModelRecord* model, Implcfg* cfg, const UsbModelParams& p)
        : PlBase(model, cfg, p.bayerCode, p.modeCount, p.rawBufferSize), params_(p)
    {
    }
    ~PlUsb() override = default;

    const UsbModelParams& params() const { return params_; }

    // Opens the device once: while its status reads E_UNEXPECTED (closed), bOpenUSB and the
    // readiness wait; the outcome becomes the device status (and the camera core's open result).
    HRESULT PlbOpenStream() override
    {
        Dev& d = dev();
        if (d.status != E_UNEXPECTED)
            return d.status;
        HRESULT hr = d.bOpenUSB(true, true);
        if (SUCCEEDED(hr))
            hr = waitReady(d);
        d.status = FAILED(hr) ? hr : S_OK;
        d.hrOpen = d.status;
        return d.status;
    }

    // The bytes one frame brings: pixels (of the region when one is given) x sample size plus
    // a trailer (4 bytes unless the model says otherwise).
    static uint32_t ExpectedLength(const FrontBuffer* frame, int width, int height, const RECT* region,
                                   uint32_t trailer = 4)
    {
        uint64_t n = region ? static_cast<uint64_t>(std::max<LONG>(region->right - region->left, 0)) *
                                  static_cast<uint64_t>(std::max<LONG>(region->bottom - region->top, 0))
                            : static_cast<uint64_t>(std::max(width, 0)) * static_cast<uint64_t>(std::max(height, 0));
        if (frame && PlIsHighBitFormat(frame->rawFormat))
            n *= 2;
        return static_cast<uint32_t>(std::min<uint64_t>(n + trailer, 0xFFFFFFFFu));
    }

    // Unlimited in a trigger mode, else the longest exposure in milliseconds plus 3 seconds.
    uint32_t ReadTimeout()
    {
        if (dev().triggerMode)
            return 0xFFFFFFFFu;
        return expoTimeMax / 1000 + 3000;
    }

    int32_t PlbReadFrame(FrontBuffer* frame, int width, int height, const RECT* region,
                         platform::Event* stop) override
    {
        if (!frame || !frame->buffer)
            return -1;
        const uint32_t length = ExpectedLength(frame, width, height, region);
        if (length > params_.rawBufferSize)
            return -1;  // a region larger than the sensor: never read past the buffer
        return dev().UsbGrabFrame(frame->buffer, stop, params_.transferSize, length, ReadTimeout());
    }

    void PlbIspEnable() override
    {
        Dev& d = dev();
        if (LogInfoOn())
            LogMessage("%s = %s", "IspEnWB", "true");
        d.writeReg(0xFC00, 1);
        if (LogInfoOn())
            LogMessage("%s = %s", "IspEnMatrix", "true");
        d.writeReg(0xF800, 1);
    }

    bool PlbDefectsReady() override { return params_.bridge2630; }
    void PlbSetLightFrequency(uint32_t value) override { PL_SetLightFrquency(value); }

    void PlbTimeouts(uint32_t* percent, uint32_t* base, uint32_t* maximum) override
    {
        if (percent)
            *percent = 102;
        if (base)
            *base = 4000;
        if (maximum)
            *maximum = 8000;
    }

    void PlbFillParams(PresetDeviceFields& r) override
    {
        r.triggerModeTime = 5000000;
        r.videoModeTime = params_.expoDefault;
        r.modeWord = (r.modeWord & ~0xF0000u) | (static_cast<uint32_t>(SensorFormat() & 0xF) << 16);
        if (modelHas(FLAG_BLACKLEVEL))
            r.blackLevel = 1;
    }

    uint32_t PlbTecVoltageRange() override { return 0; }

    // The camera showed the model's identity word at its open (or the model has none).
    bool identityConfirmed() const { return identityConfirmed_; }

protected:
    Dev& dev() { return static_cast<Dev&>(*this); }

    // The sensor is ready when its identification register reads the model's word; a camera
    // opened for a firmware update counts as ready after the first read.
    HRESULT waitReady(Dev&)
    {
        if constexpr (Dev::kHasReadyCheck) {
            const uint16_t word = Dev::kReadyValue;
            return waitIdentity(Dev::kReadyRegister, &word, 1, kUsbReadyPollMs, true);
        }
        return S_OK;
    }

    // Reads `reg` until it shows one of `count` identity words, every `pollMs` (pausing before
    // each read, or between reads), for at most 2 s (then 0x8007001F). A camera opened for a
    // firmware update stops after the first read; unless the word was seen it counts as not
    // confirmed, and the handle runs none of the model's sequences on it.
    HRESULT waitIdentity(uint16_t reg, const uint16_t* words, size_t count, uint32_t pollMs, bool pauseFirst)
    {
        Dev& d = dev();
        platform::Clock& clock = platform::usb::GetUsbClock();
        const uint64_t first = clock.nowMs();
        for (;;) {
            if (pauseFirst)
                clock.sleepMs(pollMs);
            uint16_t v = 0;
            d.readReg(reg, &v);
            identityConfirmed_ = std::find(words, words + count, v) != words + count;
            if (identityConfirmed_)
                return S_OK;
            if (cfg && cfg->updatefw.load()) {
                if (LogErrorOn())
                    LogMessage("%s: identity 0x%04hx, opened for an update only", "PlbOpenStream", v);
                return S_OK;
            }
            if (clock.nowMs() - first > kUsbReadyTimeoutMs) {
                if (LogErrorOn())
                    LogMessage("%s: not ready, 0x%04hx", "PlbOpenStream", v);
                return kTransferFailed;
            }
            if (!pauseFirst)
                clock.sleepMs(pollMs);
        }
    }

    const UsbModelParams& params_;
    bool identityConfirmed_ = true;
};
