// The filter wheel: a USB accessory driven by FPGA registers (target slot, slot count, home)
// and read by the FPGA register read of its current position.
#pragma once

#include <cstdint>

#include "sdk/device/cusb.h"

// The filter-wheel interface the camera core uses (options "SLOT" and "POSITION").
class IFILTERWHEEL {
public:
    virtual ~IFILTERWHEEL() = default;
    virtual HRESULT put_Position(int32_t position) = 0;
    virtual HRESULT get_Position() = 0;  // -1 while moving, the slot once there, < -1 an error
    virtual HRESULT put_Slot(int32_t slots) = 0;
    virtual HRESULT get_Slot() = 0;
};

class CFILTERWHEEL : public CUsb, public IFILTERWHEEL {
public:
    using CUsb::CUsb;
    static constexpr int32_t kMaxSlots = 256;

    // -1 homes the wheel (position 0); otherwise bit 8 selects the spin direction (set: the
    // wheel turns backwards) and the low byte is the slot, which must lie below the slot count.
    HRESULT put_Position(int32_t position) override;
    HRESULT get_Position() override;
    // 0 to 256 slots (else E_INVALIDARG, nothing changes); the position returns to 0.
    HRESULT put_Slot(int32_t slots) override;
    HRESULT get_Slot() override { return static_cast<HRESULT>(slots_); }

    // The stream open of the wheel's pipeline front: opens the device (no legacy init, no
    // interface selection) and homes the wheel; the result becomes the device status.
    HRESULT openWheel();

    uint32_t commandedPosition() const { return position_; }

private:
    HRESULT writeFpga(uint16_t reg, uint16_t value) { return writeRequest(0x0D, value, reg); }

    uint32_t slots_ = 0;
    uint32_t position_ = 0;
};
