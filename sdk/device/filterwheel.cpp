// The filter wheel: open and home, slot count, moves and the position read.
#include "sdk/device/filterwheel.h"

#include "sdk/core/log.h"

HRESULT CFILTERWHEEL::openWheel()
{
    if (status != E_UNEXPECTED)
        return status;
    HRESULT hr = bOpenUSB(false, false);
    if (FAILED(hr)) {
        status = hr;
        return hr;
    }
    position_ = 0;
    status = writeFpga(1, 0);
    return status;
}

HRESULT CFILTERWHEEL::put_Slot(int32_t slots)
{
    // A position names its slot in one byte: more than 256 slots (or fewer than none) cannot
    // be reached, and a negative count would make every slot look valid.
    if (slots < 0 || slots > kMaxSlots)
        return E_INVALIDARG;
    slots_ = static_cast<uint32_t>(slots);
    position_ = 0;
    return writeFpga(4, static_cast<uint16_t>(slots));
}

HRESULT CFILTERWHEEL::put_Position(int32_t position)
{
    if (position == -1) {
        position_ = 0;
        return writeFpga(1, 0);
    }
    if (position < -1)
        return E_INVALIDARG;  // only -1 (home) is a negative position
    // A position is a slot in its low byte and the turning flag in bit 8; any higher bit makes
    // it no position of this wheel (it must not be cut down to the slot in its low byte).
    if (static_cast<uint32_t>(position) & ~0x1FFu)
        return E_INVALIDARG;
    uint32_t slot = static_cast<uint32_t>(position) & 0xFF;
    if (slot >= slots_)
        return E_INVALIDARG;
    HRESULT hr = writeFpga(3, static_cast<uint16_t>((static_cast<uint32_t>(position) >> 8) & 1));
    if (FAILED(hr))
        return hr;
    hr = writeFpga(2, static_cast<uint16_t>(slot));
    if (FAILED(hr))
        return hr;
    position_ = slot;
    return S_OK;
}

HRESULT CFILTERWHEEL::get_Position()
{
    uint8_t answer[4] = {};
    uint32_t got = 0;
    HRESULT hr = VenReq(VenReqSetup{1, 0x0C, 0, 1, 0}, answer, 4, &got, true);
    if (FAILED(hr))
        return hr;
    if (got < 3 || answer[2] != 8) {
        if (LogErrorOn())
            LogMessage("%s: err, 0x%02hhx", "bReadFPGA", answer[0]);
        return E_FAIL;
    }
    if ((answer[0] == 0xFF && answer[1] == 0xFF) || answer[0] != position_)
        return -1;  // still moving
    return answer[0];
}
