// The IO lines of USB cameras: the dispatcher behind IoControl and the register setters over
// the FPGA status (0xEAnn) and control (0xECnn) registers.
#include "sdk/device/io.h"

#include <cmath>
#include <cstring>

#include "sdk/device/cusb.h"

// clockFactor is the number of register ticks per microsecond. A null device is accepted here;
// register access then gives E_UNEXPECTED.
CIoUsb::CIoUsb(CUsb* device, double clockFactor, bool bidirectional)
    : device_(device), clockFactor_(clockFactor), bidirectional_(bidirectional)
{
}

HRESULT CIoUsb::read(uint16_t reg, uint16_t* value)
{
    return device_ ? device_->readReg(reg, value) : E_UNEXPECTED;
}

// For queries that report a failed read as the value 0 instead of an error; use read where the
// caller has to tell the two apart.
uint16_t CIoUsb::readOrZero(uint16_t reg)
{
    uint16_t v = 0;
    if (FAILED(read(reg, &v)))
        return 0;
    return v;
}

HRESULT CIoUsb::write(uint16_t reg, uint16_t value)
{
    return device_ ? device_->writeReg(reg, value) : E_UNEXPECTED;
}

// Microseconds to register ticks, truncated; a time whose tick count does not fit the 32-bit
// register pair (or a negative one) has none.
bool CIoUsb::toTicks(double microseconds, uint32_t* ticks) const
{
    // At 74.25 ticks per microsecond, 10 microseconds are 742.5 and become 742 ticks.
    const double t = std::floor(microseconds * clockFactor_);
    // The test is written as a negated "in range" so that a NaN is refused too. On refusal *ticks
    // keeps its old value.
    if (!(t >= 0.0 && t <= 4294967295.0))
        return false;
    *ticks = static_cast<uint32_t>(t);
    return true;
}

HRESULT CIoUsb::writeTime(uint16_t highReg, uint32_t microseconds)
{
    uint32_t ticks = 0;
    return toTicks(microseconds, &ticks) ? writeTicks(highReg, ticks) : E_INVALIDARG;
}

HRESULT CIoUsb::writeTicks(uint16_t highReg, uint32_t ticks)
{
    // The sequence is made of register and value pairs, with the high word in highReg and the low
    // word in the next register. For 0x00012345 ticks at 0xEC1C it sets 0xEC1C to 1 and 0xEC1D to
    // 0x2345.
    const uint16_t seq[4] = {highReg, static_cast<uint16_t>(ticks >> 16), static_cast<uint16_t>(highReg + 1),
                             static_cast<uint16_t>(ticks & 0xFFFF)};
    return device_ ? device_->writeRegSeq(seq, 4) : E_UNEXPECTED;
}

// Reads the high word, then the low word, and changes *out only when both reads succeed. Rounding
// to nearest makes up for the truncation in toTicks: 742 ticks at 74.25 are 9.99 and read back as
// 10. A factor that is not positive gives 0 instead of a division.
int32_t CIoUsb::readTicksAsMicroseconds(uint16_t highReg, int32_t* out)
{
    uint16_t hi = 0, lo = 0;
    HRESULT hr = read(highReg, &hi);
    if (SUCCEEDED(hr))
        hr = read(static_cast<uint16_t>(highReg + 1), &lo);
    if (FAILED(hr))
        return hr;
    uint32_t ticks = (static_cast<uint32_t>(hi) << 16) | lo;
    *out = clockFactor_ > 0 ? static_cast<int32_t>(std::lround(ticks / clockFactor_)) : 0;
    return S_OK;
}

// Finds which of the four entries in delays_ the current selector stands for, or -1 for none.
// Selectors 3 and 4 have no entry of their own: they share entries 0 to 2, chosen by the mode last
// set through ioSet20 or ioSet30. Selector 3 with mode 2, for example, uses entry 2.
int CIoUsb::delaySlot() const
{
    switch (selector_) {
    case 0:
    case 1:
    case 2:
        return selector_;
    case 5:
        return 3;
    case 3:
        return selector3Mode_ <= 2 ? selector3Mode_ : -1;
    case 4:
        return selector4Mode_ <= 2 ? selector4Mode_ : -1;
    default:
        return -1;
    }
}

// Sends all four delays from delays_ in one sequence, whichever of them changed. Entry i takes the
// register pair from 0xEC11 + 2 * i, so entry 2 goes to 0xEC15 (high) and 0xEC16 (low).
HRESULT CIoUsb::writeDelays()
{
    uint16_t seq[16];
    for (int i = 0; i < 4; ++i) {
        seq[4 * i] = static_cast<uint16_t>(0xEC11 + 2 * i);
        seq[4 * i + 1] = static_cast<uint16_t>(delays_[i] >> 16);
        seq[4 * i + 2] = static_cast<uint16_t>(0xEC12 + 2 * i);
        seq[4 * i + 3] = static_cast<uint16_t>(delays_[i] & 0xFFFF);
    }
    return device_ ? device_->writeRegSeq(seq, 16) : E_UNEXPECTED;
}

HRESULT CIoUsb::ioSet18(uint16_t value)
{
    if (value == 0)
        return E_INVALIDARG;
    // last18_ follows the register: it changes only after the write has succeeded.
    HRESULT hr = write(0xEC03, value);
    if (SUCCEEDED(hr))
        last18_ = value;
    return hr;
}

HRESULT CIoUsb::ioSet14(uint8_t value)
{
    // delaySlot works from this copy, so the selector has to be set before a delay is set or
    // queried.
    selector_ = value;
    return ioWriteEC01(value);
}

HRESULT CIoUsb::ioWriteEC01(uint8_t value) { return write(0xEC01, value); }
HRESULT CIoUsb::ioSet10(bool flag) { return write(0xEC02, flag ? 1 : 0); }

// Negative times are refused by toTicks before anything is stored. If the selector has no slot,
// the value is dropped, but the four stored delays are still written out again.
HRESULT CIoUsb::ioSet16(int32_t microseconds)
{
    int slot = delaySlot();
    uint32_t ticks = 0;
    if (!toTicks(microseconds, &ticks))
        return E_INVALIDARG;
    if (slot >= 0)
        delays_[slot] = ticks;
    return writeDelays();
}

HRESULT CIoUsb::ioSet4(uint32_t line, bool flag)
{
    if (line != 2 && line != 3)
        return S_FALSE;
    uint16_t cur = 0;
    HRESULT hr = read(0xEA04, &cur);
    if (FAILED(hr))
        return hr;
    uint16_t v = line == 2 ? static_cast<uint16_t>((cur & 2) + (flag ? 1 : 0))
                           : static_cast<uint16_t>(((flag ? 1 : 0) << 1) | (cur & 1));
    return write(0xEC04, v);
}

HRESULT CIoUsb::ioSet20(uint16_t value)
{
    // Kept because delaySlot needs it while selector 3 is active.
    selector3Mode_ = value;
    return write(0xEC07, value);
}

HRESULT CIoUsb::ioSet22(uint16_t value)
{
    if (value == 0)
        return E_INVALIDARG;
    return write(0xEC08, value);
}

HRESULT CIoUsb::ioSet30(uint16_t value)
{
    // The same for selector 4.
    selector4Mode_ = value;
    return write(0xEC09, value);
}

HRESULT CIoUsb::ioSet12(uint32_t line, uint16_t value)
{
    if (line == 0)
        lineValueA_[0] = value;
    else if (line == 2)
        lineValueA_[1] = value;
    else if (line == 3)
        lineValueA_[2] = value;
    const uint16_t seq[6] = {0xEC0B, lineValueA_[0], 0xEC0D, lineValueA_[1], 0xEC0F, lineValueA_[2]};
    return device_ ? device_->writeRegSeq(seq, 6) : E_UNEXPECTED;
}

HRESULT CIoUsb::ioSet32(uint32_t line, uint16_t value)
{
    if (line < 1 || line > 3)
        return E_INVALIDARG;
    lineValueB_[line - 1] = value;
    return write(static_cast<uint16_t>(0xEC18 + line), value);
}

HRESULT CIoUsb::ioWriteTime1C(uint32_t microseconds) { return writeTime(0xEC1C, microseconds); }
HRESULT CIoUsb::ioWriteTime20(uint32_t microseconds) { return writeTime(0xEC20, microseconds); }

// Sets the time in the register pair picked by counterSelect_ and zeroes the other pair, so that
// only one of them holds a time. In both branches the 0xEC20 pair is written first, and the second
// write is skipped if the first fails.
HRESULT CIoUsb::ioSet36(uint32_t microseconds)
{
    // The ticks are computed here just as a check: a time that does not fit must be refused before
    // either pair is changed.
    uint32_t ticks = 0;
    if (!toTicks(microseconds, &ticks))
        return E_INVALIDARG;
    HRESULT hr;
    if (counterSelect_) {
        hr = ioWriteTime20(microseconds);
        if (SUCCEEDED(hr))
            hr = writeTicks(0xEC1C, 0);
    } else {
        hr = writeTicks(0xEC20, 0);
        if (SUCCEEDED(hr))
            hr = ioWriteTime1C(microseconds);
    }
    return hr;
}

HRESULT CIoUsb::ioSet38(uint32_t microseconds) { return writeTime(0xEC1E, microseconds); }

HRESULT CIoUsb::ioSet8(uint32_t line, bool flag)
{
    if (line >= 1 && line <= 3)
        nonInverted_[line - 1] = flag ? 0 : 1;
    return write(0xEC22, static_cast<uint16_t>(nonInverted_[0] + 2 * nonInverted_[1] + 4 * nonInverted_[2]));
}

HRESULT CIoUsb::ioSet40(uint16_t value) { return write(0xEC23, value); }

HRESULT CIoUsb::ioSet24()
{
    // The register is taken low, high and low again in one sequence, so the pulse starts from 0
    // and ends at 0 whatever was there before.
    static const uint16_t kPulse[] = {0xEC27, 0, 0xEC27, 1, 0xEC27, 0};
    return device_ ? device_->writeRegSeq(kPulse, 6) : E_UNEXPECTED;
}

// Sends one byte per register write with a short sleep after each, so the call blocks longer the
// more data it gets. On success the result is the byte count, not S_OK; after a failure the
// earlier bytes have already been written.
HRESULT CIoUsb::writeData(const uint8_t* data, uint16_t length)
{
    for (uint16_t i = 0; i < length; ++i) {
        HRESULT hr = write(0xEC58, data[i]);
        if (FAILED(hr))
            return hr;
        platform::usb::UsbSleep(1);
    }
    return length;
}

// One 16-bit word a read, copied as far as the caller's buffer holds it.
HRESULT CIoUsb::readData(uint8_t* buffer, uint16_t length)
{
    uint16_t v = 0;
    HRESULT hr = read(0xEA60, &v);
    if (FAILED(hr))
        return hr;
    // The word is copied whole or not at all, and buffer bytes past the second are left as they
    // were.
    if (buffer && length >= 2)
        std::memcpy(buffer, &v, 2);
    return 2;
}

// Odd types are queries that hand their value back through out, which may be null; even types are
// setters and leave out alone. Queries using getReg or readOrZero report 0 with S_OK when the read
// fails, while those using getRegStrict pass the error on and do not touch out.
HRESULT CIoUsb::IoControl(uint32_t line, uint32_t type, int32_t value, int32_t* out)
{
    const bool flag = value != 0;
    const uint16_t v16 = static_cast<uint16_t>(value);
    int32_t result = 0;
    auto get = [&](int32_t v) {
        if (out)
            *out = v;
        return S_OK;
    };
    auto getReg = [&](uint16_t reg) { return get(readOrZero(reg)); };
    auto getRegStrict = [&](uint16_t reg) -> HRESULT {
        uint16_t v = 0;
        HRESULT hr = read(reg, &v);
        if (FAILED(hr))
            return hr;
        return get(v);
    };
    switch (type) {
    case 1:
        if (line == 1)
            return get(2);
        if (line == 2)
            return get(bidirectional_ ? 3 : 1);
        if (line == 3)
            return get(bidirectional_ ? 3 : 2);
        return get(1);
    case 3:
        if (line == 1)
            return get(1);
        if (line == 2 || line == 3) {
            // Without bidirectional lines the answer is fixed; otherwise it comes from the bits
            // that ioSet4 also reads.
            if (!bidirectional_)
                return get(line == 2 ? 0 : 1);
            uint16_t r = readOrZero(0xEA04);
            return get(line == 2 ? (r & 1) : ((r >> 1) & 1));
        }
        return get(0);
    case 4:
        return ioSet4(line, flag);
    case 5:
        return get(line <= 1 ? 5 : (line <= 3 ? 2 : 0));
    case 7:
        if (line >= 1 && line <= 3)
            return get((readOrZero(0xEA22) >> (line - 1)) & 1 ? 0 : 1);
        return get(0);
    case 8:
        return ioSet8(line, flag);
    case 9:
        return getReg(0xEA02);
    case 10:
        return ioSet10(flag);
    case 11:
        if (line == 0)
            return getReg(0xEA0B);
        if (line == 2)
            return getReg(0xEA0D);
        if (line == 3)
            return getReg(0xEA0F);
        return get(0);
    case 12:
        return ioSet12(line, v16);
    case 13:
        return getReg(0xEA01);
    case 14:
        return ioSet14(static_cast<uint8_t>(value));
    case 15: {
        int slot = delaySlot();
        if (slot < 0)
            return get(0);
        // Slot 3, for instance, is read from 0xEA17 and 0xEA18.
        HRESULT hr = readTicksAsMicroseconds(static_cast<uint16_t>(0xEA11 + 2 * slot), &result);
        if (FAILED(hr))
            return hr;
        return get(result);
    }
    case 16:
        return ioSet16(value);
    case 17:
        return getReg(0xEA03);
    case 18:
        return ioSet18(v16);
    case 19:
        return getReg(0xEA07);
    case 20:
        return ioSet20(v16);
    case 21:
        return getReg(0xEA08);
    case 22:
        return ioSet22(v16);
    case 24:
        return ioSet24();
    case 29:
        return getReg(0xEA09);
    case 30:
        return ioSet30(v16);
    case 31:
        if (line >= 1 && line <= 3)
            return getReg(static_cast<uint16_t>(0xEA18 + line));
        return get(0);
    case 32:
        return ioSet32(line, v16);
    case 33:
        return get(counterSelect_);
    case 34:
        // Only remembered, with no register written; it takes effect when type 35 or 36 is next
        // used.
        counterSelect_ = flag ? 1 : 0;
        return S_OK;
    case 35: {
        HRESULT hr = readTicksAsMicroseconds(counterSelect_ ? 0xEA20 : 0xEA1C, &result);
        if (FAILED(hr))
            return hr;
        return get(result);
    }
    case 36:
        // The sign is tested before the cast, as -1 would otherwise turn into 4294967295
        // microseconds.
        return value < 0 ? E_INVALIDARG : ioSet36(static_cast<uint32_t>(value));
    case 37: {
        HRESULT hr = readTicksAsMicroseconds(0xEA1E, &result);
        if (FAILED(hr))
            return hr;
        return get(result);
    }
    case 38:
        return value < 0 ? E_INVALIDARG : ioSet38(static_cast<uint32_t>(value));
    case 39:
        return get(readOrZero(0xEA23) & 7);
    case 40:
        return ioSet40(v16);
    case 41:
        return getRegStrict(0xEA56);
    case 42: {
        // Both output bits that ioSet4 controls are cleared first, and the value is not written if
        // that fails.
        HRESULT hr = write(0xEC04, 0);
        if (FAILED(hr))
            return hr;
        return write(0xEC56, v16);
    }
    case 43:
        return getRegStrict(0xEA55);
    case 44:
        return write(0xEC55, v16);
    case 45:
        return getRegStrict(0xEA57);
    case 46: {
        // The two registers get opposite values: a nonzero value writes 1 and then 0, zero writes
        // 0 and then 1.
        HRESULT hr = write(0xEC57, flag ? 1 : 0);
        if (FAILED(hr))
            return hr;
        return write(0xEC59, flag ? 0 : 1);
    }
    case 47:
        return getRegStrict(0xEA61);
    case 48:
        return write(0xEC61, flag ? 1 : 0);
    case 49:
        return getRegStrict(0xEA67);
    case 50:
        return write(0xEC67, v16);
    case 51:
        return getRegStrict(0xEA68);
    case 52:
        return write(0xEC68, v16);
    case 53:
        return getRegStrict(0xEA77);
    case 54:
        return write(0xEC77, flag ? 1 : 0);
    // Numbers without a case, such as 2, 6 or 23, end here without touching the device.
    default:
        return E_NOTIMPL;
    }
}
