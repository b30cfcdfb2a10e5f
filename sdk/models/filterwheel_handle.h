// The filter wheel's handle: the camera object over the wheel's device class. It delivers no
// image; the camera core moves the wheel through the options SLOT and POSITION.
#pragma once

#include "sdk/camera/baseimpl.h"
#include "sdk/device/filterwheel.h"
#include "sdk/models/implusb.h"
#include "sdk/models/plusb.h"

class CFilterWheelModel : public CFILTERWHEEL, public FilterWheelLink, public PlUsb<CFilterWheelModel> {
public:
    static constexpr const char* kCode = "FILTERWHEEL";
    static constexpr bool kHasReadyCheck = false;
    static constexpr uint16_t kReadyRegister = 0xFFFF;
    static constexpr uint16_t kReadyValue = 0;

    CFilterWheelModel(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p);
    ~CFilterWheelModel() override;

    // The wheel's operations, for the camera core and for the wheel's own interface alike.
    HRESULT put_Position(int position) override { return CFILTERWHEEL::put_Position(position); }
    HRESULT get_Position() override { return CFILTERWHEEL::get_Position(); }
    HRESULT put_Slot(int slots) override { return CFILTERWHEEL::put_Slot(slots); }
    HRESULT get_Slot() override { return CFILTERWHEEL::get_Slot(); }

    // Opens the device once and homes the wheel; the result becomes the open result.
    HRESULT PlbOpenStream() override;

    // No image: the camera core never starts a wheel.
    HRESULT startSequence() { return E_NOTIMPL; }
    HRESULT stopSequence() { return S_OK; }
    HRESULT stillCapture(unsigned, int, int) { return E_NOTIMPL; }
};

using ImplFILTERWHEEL = ImplByCode<CFilterWheelModel, 0x200>;
