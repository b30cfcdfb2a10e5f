// The generic part of the extension-unit models (discovery, control requests, register access,
// the auto-exposure window and white balance) and the register maps of GavraA to GavraJ.
#include "app/uvc/gavraxu.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace uvc {
namespace {

void setRange(int* mn, int* mx, int* df, int a, int b, int c)
{
    // Null pointers are skipped, so a caller can ask for just one of the three numbers.
    if (mn)
        *mn = a;
    if (mx)
        *mx = b;
    if (df)
        *df = c;
}

// A double that becomes a 32-bit value: truncated toward zero and held inside the int range.
int truncInt(double v)
{
    // NaN is the one value that differs from itself. It would pass through clamp, and converting
    // it to int is undefined.
    if (!(v == v))
        return 0;
    return static_cast<int>(std::clamp(v, -2147483648.0, 2147483647.0));
}

// The exposure (100 us up) and gain (unity up) ranges of a model; another type gives other.
HRESULT modelRanges(int type, int* mn, int* mx, int* df, int exposureMax, int gainMax, HRESULT other)
{
    // The comma operator fills the range and then yields S_OK. Defaults are 10000 us of exposure
    // and a gain of 100, which is 1.00 in hundredths. For other types the three outputs stay
    // untouched.
    if (type == XuExposure)
        return setRange(mn, mx, df, 100, exposureMax, 10000), S_OK;
    if (type == XuGain)
        return setRange(mn, mx, df, 100, gainMax, 100), S_OK;
    return other;
}

// Touches one bit and keeps the rest; callers mask the register value first when higher bits must
// not be written back.
int setBit(int v, int bit, bool on) { return on ? (v | (1 << bit)) : (v & ~(1 << bit)); }

// The models whose exposure is one record on control selector 13.
class RecordModel : public GavraXu {
protected:
    HRESULT readRecord(uint8_t* b, uint16_t n, bool retry)
    {
        // Cleared before the query, so that a transport that fails without writing leaves zeros
        // and not stack contents.
        std::memset(b, 0, n);
        const HRESULT hr = control(SelExposure, false, b, n);
        // With retry the second attempt's result is returned, so an error can reach the caller.
        // Without retry a failure ends in S_OK below.
        if (FAILED(hr) && retry) {
            std::memset(b, 0, n);
            return control(SelExposure, false, b, n);
        }
        return S_OK;  // a failed read computes from zero bytes
    }
    HRESULT writeRecord(uint8_t* b, uint16_t n) { return control(SelExposure, true, b, n); }
    // A value split over two registers, the low byte in lo and the high bits in hi.
    HRESULT readSplit(uint16_t lo, uint16_t hi, int* value)
    {
        // Both halves must be read before *value is written, so an error leaves the caller's
        // number as it was. Low 0x34 and high 0x02 give 2 * 256 + 52 = 564.
        int l = 0, h = 0;
        HRESULT hr = checked([&] { return readRegister16(lo, &l); });
        if (FAILED(hr))
            return hr;
        hr = checked([&] { return readRegister16(hi, &h); });
        if (SUCCEEDED(hr))
            *value = h * 256 + l;
        return hr;
    }
    HRESULT writeSplit(uint16_t lo, uint16_t hi, int value, int hiMask)
    {
        // The low byte goes first, and a failure there stops the high write. 757 is 0x2F5: 0xF5
        // goes to lo and 2 to hi. hiMask limits the high part to the bits the model uses.
        const HRESULT hr = writeRegister16(lo, value & 0xFF);
        return FAILED(hr) ? hr : writeRegister16(hi, (value >> 8) & hiMask);
    }
    // Gain = 100 * scale / (scale - x) in hundredths, and its inverse (GavraH and GavraJ).
    HRESULT reciprocalGainGet(uint16_t lo, uint16_t hi, int scale, int* value)
    {
        // With scale 1024, x = 512 gives 100 * 1024 / 512 = 200, a gain of 2.
        int x = 0;
        const HRESULT hr = readSplit(lo, hi, &x);
        if (FAILED(hr))
            return hr;
        // At x = scale the formula would divide by zero, and beyond it the gain would turn
        // negative.
        if (scale - x <= 0)
            return E_INVALIDARG;  // a register value past the gain scale
        *value = 100 * scale / (scale - x);
        return S_OK;
    }
    HRESULT reciprocalGainSet(uint16_t lo, uint16_t hi, int scale, int hiMask, int g)
    {
        // Rejects zero before the division by g. Steps grow coarse near the top: with scale 1024,
        // gain 5000 gives 1003.52, cut to 1003, which reads back as 102400 / 21 = 4876.
        if (g <= 0)
            return E_INVALIDARG;
        return writeSplit(lo, hi, truncInt((1.0 - 100.0 / g) * scale), hiMask);
    }
};

// Exposure in lines between two counters (GavraC, GavraG, GavraH): the record and its timing.
struct CounterTiming {
    // lineDen / lineNum is the length of one line in microseconds, so for GavraG 550 / 66 is about
    // 8.33 us.
    double lineNum, lineDen;  // lines = trunc(t * lineNum / lineDen); exposure = trunc((A - B - minus) * lineDen / lineNum)
    int minus;
    int shortB, shortA;   // lines below 1
    int longLimit;        // lines below it: B = base - lines, A = base
    int base;
    int longB;            // otherwise B = longB, A = lines + longB
    int aLimit;           // the largest A the record holds
};

// The two counters of an exposure of t microseconds.
void counterExposure(const CounterTiming& c, int t, int& bOut, int& aOut)
{
    // Worked in double and 64 bits, so the product cannot overflow an int. For GavraG, 10000 us *
    // 66 / 550 is 1200 lines.
    const int64_t lines = static_cast<int64_t>(std::trunc(double(t) * c.lineNum / c.lineDen));
    int64_t b, a;
    // Less than one line still gives a valid pair. For GavraG it is B = 4499 and A = 4500, a
    // difference of one line.
    if (lines < 1) {
        b = c.shortB;
        a = c.shortA;
    } else if (lines < c.longLimit) {
        // A stays at base and B moves down as the exposure grows: 1200 lines on GavraG give B =
        // 3300 and A = 4500, and the difference reads back as 10000 us.
        b = c.base - lines;
        a = c.base;
    } else {
        // B cannot go lower, so A grows instead: 12000 lines on GavraG give B = 9 and A = 12009.
        // There the branches meet without a jump, since 4491 lines give 9 and 4500 either way. The
        // cap keeps A within the bits of the record.
        b = c.longB;
        a = std::min<int64_t>(lines + c.longB, c.aLimit);
    }
    bOut = int(b);
    aOut = int(a);
}

// ---- GavraA and GavraJ: frame length and lines, 4 bytes --------------------------------------

struct FrameTiming {
    // usNum / usDen is the length of one line in microseconds. In both models shortLimit + margin
    // equals shortFrame, so the frame length grows without a jump at the limit.
    double usNum, usDen;  // exposure = trunc(lines * usNum / usDen); lines = trunc(t * usDen / usNum)
    int shortFrame;       // frame length below shortLimit lines
    int shortLimit;
    int margin;           // frame = lines + margin otherwise
};

// The record of an exposure of t microseconds: frame length and lines, low byte first.
void frameExposureBytes(const FrameTiming& f, int t, uint8_t* b)
{
    // For GavraA, 10000 us * 36 / 1478 is 243 lines. That is below 798, so the frame length stays
    // 802 and the bytes are 22 03 F3 00 in hex.
    int64_t lines = static_cast<int64_t>(std::trunc(double(t) * f.usDen / f.usNum));
    int64_t frame = lines < f.shortLimit ? f.shortFrame : lines + f.margin;
    // Raised to one line after the frame length was chosen, which makes no difference to it
    // because such short exposures use shortFrame.
    if (lines < 1)
        lines = 1;
    // Both numbers have 16 bits, and the lines must stay margin below the frame length. On GavraJ
    // 2000000 us would be 124444 lines; the record gets 65513, about 1.05 s.
    if (frame > 0xFFFF) {
        frame = 0xFFFF;
        lines = 0xFFFF - f.margin;
    }
    b[0] = uint8_t(frame);
    b[1] = uint8_t(frame >> 8);
    b[2] = uint8_t(lines);
    b[3] = uint8_t(lines >> 8);
}

class FrameModel : public RecordModel {
protected:
    HRESULT frameGet(const FrameTiming& f, int* value)
    {
        // Only the line count in bytes 2 and 3 matters here; the frame length is ignored. The 243
        // lines of a 10000 us setting on GavraA read back as 9976, because the setter dropped the
        // fraction of a line.
        uint8_t b[4];
        const HRESULT hr = readRecord(b, 4, false);
        *value = truncInt(double(b[2] + 256 * b[3]) * f.usNum / f.usDen);
        return hr;
    }
    HRESULT frameSet(const FrameTiming& f, int t)
    {
        uint8_t b[4];
        frameExposureBytes(f, t, b);
        return writeRecord(b, 4);
    }
};

class GavraA final : public FrameModel {
public:
    char model() const override { return 'A'; }
protected:
    // One line takes 1478 / 36, about 41 us.
    static constexpr FrameTiming timing{1478, 36, 802, 798, 4};
    HRESULT modelRange(int type, int* mn, int* mx, int* df) override
    {
        return modelRanges(type, mn, mx, df, 2000000, 1500, E_NOTIMPL);
    }
    HRESULT modelGet(int type, int* value) override
    {
        switch (type) {
        case XuExposure: return frameGet(timing, value);
        case XuGain: {
            // The bits above the low four are the whole gain, the low four its sixteenths: 0x28 is
            // 2 and 8/16, or 250.
            int v = 0;
            const HRESULT hr = checked([&] { return readRegister16(0x350B, &v); });
            if (SUCCEEDED(hr))
                *value = (v >> 4) * 100 + (v & 0x0F) * 100 / 16;
            return hr;
        }
        case XuVFlip:
        case XuHMirror: {
            return readBit(0x3820, type == XuVFlip ? 2 : 3, value);
        }
        default:
            return E_NOTIMPL;
        }
    }
    HRESULT modelSet(int type, int value) override
    {
        switch (type) {
        case XuExposure: return frameSet(timing, value);
        case XuGain:
            if (value < 0)
                return E_INVALIDARG;
            // The inverse in integer steps: 250 gives 2 * 16 + 50 * 16 / 100 = 40, which is 0x28.
            // Fractions between sixteenths are cut off, so 255 also gives 0x28.
            return writeRegister16(0x350B, (value / 100) * 16 + (value % 100) * 16 / 100);
        case XuVFlip:
        case XuHMirror: {
            int v = 0;
            const HRESULT hr = checked([&] { return readRegister16(0x3820, &v); });
            if (FAILED(hr))
                return hr;
            // Bits 0 and 1 stay, and so does the other axis: a flip never clears the mirror.
            const int bit = type == XuVFlip ? 2 : 3;
            // The mask also drops the bits above 3, which are written back as zero.
            return writeRegister16(0x3820, setBit(v & 0x0F, bit, value != 0));
        }
        default:
            return E_NOTIMPL;
        }
    }
};

class GavraJ final : public FrameModel {
public:
    char model() const override { return 'J'; }
protected:
    // One line takes 13500 / 840, about 16 us.
    static constexpr FrameTiming timing{13500, 840, 3100, 3078, 22};
    HRESULT modelRange(int type, int* mn, int* mx, int* df) override
    {
        return modelRanges(type, mn, mx, df, 2000000, 5000, E_NOTIMPL);
    }
    HRESULT modelGet(int type, int* value) override
    {
        switch (type) {
        case XuExposure: return frameGet(timing, value);
        // The order of the arguments matters: the low byte sits at the higher address, 0x205, and
        // the high bits at 0x204.
        case XuGain: return reciprocalGainGet(0x205, 0x204, 1024, value);
        case XuVFlip:
        case XuHMirror: {
            // The bits that the setter writes: bit 1 flips, bit 0 mirrors.
            return readBit(0x101, type == XuVFlip ? 1 : 0, value);
        }
        default:
            return E_NOTIMPL;
        }
    }
    HRESULT modelSet(int type, int value) override
    {
        switch (type) {
        case XuExposure: return frameSet(timing, value);
        // A scale of 1024 keeps x within 10 bits, so two bits remain for the high register, hence
        // the mask 3.
        case XuGain: return reciprocalGainSet(0x205, 0x204, 1024, 3, value);
        case XuVFlip:
        case XuHMirror: {
            // A flip changes two registers. Both are read before either is written, so a failed
            // read leaves the sensor as it was.
            int f = 0, g = 0;
            HRESULT hr = checked([&] { return readRegister16(0x101, &f); });
            if (FAILED(hr))
                return hr;
            hr = checked([&] { return readRegister8(0x2106, &g); });
            if (FAILED(hr))
                return hr;
            const bool on = value != 0;
            // In 0x101 a set bit turns the axis on. In 0x2106 bit 1 follows the flip, but bit 0
            // runs the other way: it is cleared when the mirror is on and set when it is off. The
            // other axis keeps its bit in both registers.
            if (type == XuVFlip) {
                f = setBit(f & 3, 1, on);
                g = on ? (g | 2) : (g & 1);
            } else {
                f = setBit(f & 3, 0, on);
                g = on ? (g & 2) : (g | 1);
            }
            // 0x2106 is written only after 0x101 was accepted.
            hr = writeRegister16(0x101, f);
            if (FAILED(hr))
                return hr;
            return writeRegister8(0x2106, g);
        }
        default:
            return E_NOTIMPL;
        }
    }
};

// ---- GavraB and GavraD: 20-bit line count, 3 bytes --------------------------------------------
class GavraB : public RecordModel {
public:
    char model() const override { return 'B'; }
protected:
    HRESULT modelRange(int type, int* mn, int* mx, int* df) override
    {
        return modelRanges(type, mn, mx, df, 2000000, 1500, E_NOTIMPL);
    }
    HRESULT modelGet(int type, int* value) override
    {
        switch (type) {
        case XuExposure: {
            uint8_t b[3];
            // Asks for the second attempt, so here a read error can reach the caller instead of
            // turning into an exposure of zero.
            const HRESULT hr = readRecord(b, 3, true);
            if (FAILED(hr))
                return hr;
            // The line count is spread over nibbles: the low four bits of byte 0 are bits 12 to
            // 15, byte 1 is bits 4 to 11, and the upper half of byte 2 is bits 0 to 3. The bytes
            // 00 2A 30 in hex give 675 lines, or 10000 us.
            const int lines = (b[0] & 0x0F) * 4096 + b[1] * 16 + b[2] / 16;
            *value = truncInt(lines * 0.5 * 2200 / 74.25);
            return S_OK;
        }
        case XuGain: {
            // The coarse code picks a band starting at 100, 200, 400 or 800, and the fine code
            // counts from 32 within it. Coarse 7 with fine 47 is 15 * 6.3 + 200, cut to 294.
            int coarse = 0, fine = 0;
            HRESULT hr = checked([&] { return readRegister16(0x3E08, &coarse); });
            if (FAILED(hr))
                return hr;
            hr = checked([&] { return readRegister16(0x3E09, &fine); });
            if (FAILED(hr))
                return hr;
            const double f = fine - 32;
            switch (coarse) {
            case 3: *value = truncInt(f * 3.1 + 100); break;
            case 7: *value = truncInt(f * 6.3 + 200); break;
            case 15: *value = truncInt(f * 13 + 400); break;
            case 31: *value = truncInt(f * 25 + 800); break;
            default: break;
            }
            return S_OK;
        }
        case XuVFlip:
        case XuHMirror: {
            // The setter changes two bits for each axis; one of each pair is enough to tell the
            // state.
            return readBit(0x3221, type == XuVFlip ? 6 : 2, value);
        }
        default:
            return E_NOTIMPL;
        }
    }
    HRESULT modelSet(int type, int value) override
    {
        switch (type) {
        case XuExposure: {
            // At least one line is sent, also for an exposure of zero. 10000 us * 74.25 * 2 / 2200
            // is 675 lines.
            const int64_t lines = std::max<int64_t>(1, static_cast<int64_t>(std::trunc(value * 74.25 * 2 / 2200)));
            // Splits the count into the nibble layout that modelGet reads: 675 is 0x2A3 and
            // becomes 00 2A 30 in hex.
            uint8_t b[3] = {uint8_t((lines >> 12) & 0x0F), uint8_t((lines >> 4) & 0xFF), uint8_t((lines << 4) & 0xFF)};
            return writeRecord(b, 3);
        }
        case XuGain: {
            int coarse;
            double fine;
            // The bands match those of modelGet, and their limits must change together. Gain 300
            // falls in the second: 100 / 6.3 + 32 is 47.87, sent as 47.
            if (value < 200)
                coarse = 3, fine = (value - 100) / 3.1 + 32;
            else if (value < 400)
                coarse = 7, fine = (value - 200) / 6.3 + 32;
            else if (value < 800)
                coarse = 15, fine = (value - 400) / 13.0 + 32;
            else
                coarse = 31, fine = (value - 800) / 25.0 + 32;
            // The fine code has a meaning only within its band, so it is not sent when the coarse
            // write fails.
            const HRESULT hr = checked([&] { return writeRegister16(0x3E08, coarse); });
            if (FAILED(hr))
                return hr;
            return checked([&] { return writeRegister16(0x3E09, truncInt(fine) & 0xFF); });
        }
        case XuVFlip:
        case XuHMirror: {
            int v = 0;
            const HRESULT hr = checked([&] { return readRegister16(0x3221, &v); });
            if (FAILED(hr))
                return hr;
            const bool on = value != 0;
            // Vertical flip uses bits 5 and 6 and mirror bits 1 and 2. Each branch keeps the other
            // pair and the remaining bits of the low byte.
            if (type == XuVFlip)
                v = on ? ((v & 0xFF) | 0x60) : (v & 0x9F);
            else
                v = on ? ((v & 0xFF) | 0x06) : (v & 0xF9);
            return writeRegister16(0x3221, v);
        }
        default:
            return E_NOTIMPL;
        }
    }
};

// Differs from GavraB only in the letter it reports; ranges, exposure, gain and flips are
// inherited.
class GavraD final : public GavraB {
public:
    char model() const override { return 'D'; }
};

// ---- GavraC, GavraG, GavraH: exposure between two counters --------------------------------------
class CounterModel : public RecordModel {
protected:
    // Record layout: B of bBytes bytes, then A of 3 bytes; the top byte of each masked.
    HRESULT counterGet(int* value, const CounterTiming& c, int bBytes, int mask)
    {
        // Six bytes hold the larger layout, a 3-byte B and a 3-byte A. With a 2-byte B, as on
        // GavraH, five are used and A starts at index 2.
        uint8_t b[6];
        const uint16_t n = uint16_t(bBytes + 3);
        readRecord(b, n, false);
        int64_t B = b[0] + 256 * b[1];
        // B has a top byte only in the 3-byte layout; in the other one index 2 already belongs to
        // A.
        if (bBytes == 3)
            B += 65536 * (b[2] & mask);
        const int64_t A = b[bBytes] + 256 * b[bBytes + 1] + 65536 * (b[bBytes + 2] & mask);
        *value = truncInt(double(A - B - c.minus) * c.lineDen / c.lineNum);
        return S_OK;
    }
    HRESULT counterSet(int t, const CounterTiming& c, int bBytes, int mask)
    {
        uint8_t b[6];
        int B = 0, A = 0;
        // The counters come from the same timing that counterGet uses to turn them back into
        // microseconds, so both calls need the same layout and mask.
        counterExposure(c, t, B, A);
        b[0] = uint8_t(B);
        b[1] = uint8_t(B >> 8);
        if (bBytes == 3)
            b[2] = uint8_t((B >> 16) & mask);
        b[bBytes] = uint8_t(A);
        b[bBytes + 1] = uint8_t(A >> 8);
        b[bBytes + 2] = uint8_t((A >> 16) & mask);
        return writeRecord(b, uint16_t(bBytes + 3));
    }
    // Gain 10^(x * 3 / 200) in hundredths, and its inverse.
    static int decibelGain(int x) { return truncInt(std::pow(10.0, x * 3.0 / 200.0) * 100); }
    static bool decibelCode(int g, int* x)
    {
        // One code step is 0.3 dB. Gain 200 gives log10(2) * 200 / 3 = 20.07, cut to code 20,
        // which decibelGain reads back as 199.
        if (g <= 0)
            return false;  // no logarithm
        *x = truncInt(std::log10(g / 100.0) * 20 * 10 / 3);
        return true;
    }
    HRESULT bitFlipSet(uint16_t reg, int bit, bool on)
    {
        // Reads first to keep the other of bits 0 and 1; bits above them are written as zero. When
        // the read fails nothing is written.
        int v = 0;
        const HRESULT hr = checked([&] { return readRegister16(reg, &v); });
        if (FAILED(hr))
            return hr;
        return writeRegister16(reg, setBit(v & 3, bit, on));
    }
};

class GavraC final : public CounterModel {
public:
    char model() const override { return 'C'; }
protected:
    // One line takes 2200 / 96.098, about 22.9 us. The limit 0x3FFFF is 18 bits, which matches the
    // mask 3 on the top byte of the record; change both together.
    static constexpr CounterTiming timing{96.098, 2200, 1, 1123, 1125, 1118, 1124, 8, 0x3FFFF};
    HRESULT modelRange(int type, int* mn, int* mx, int* df) override
    {
        return modelRanges(type, mn, mx, df, 2000000, 3000, E_NOTIMPL);
    }
    HRESULT modelGet(int type, int* value) override
    {
        switch (type) {
        case XuExposure: return counterGet(value, timing, 3, 3);
        case XuGain: {
            int v = 0;
            const HRESULT hr = checked([&] { return readRegister16(0x3014, &v); });
            // The low byte is enough for the codes of this range: the largest gain, 3000, is code
            // 98.
            if (SUCCEEDED(hr))
                *value = decibelGain(v & 0xFF);
            return hr;
        }
        case XuVFlip: return readBit(0x3007, 0, value);
        case XuHMirror: return readBit(0x3007, 1, value);
        default: return E_NOTIMPL;
        }
    }
    HRESULT modelSet(int type, int value) override
    {
        switch (type) {
        case XuExposure: return counterSet(value, timing, 3, 3);
        case XuGain: {
            int x = 0;
            if (!decibelCode(value, &x))
                return E_INVALIDARG;
            return writeRegister16(0x3014, x);
        }
        case XuVFlip: return bitFlipSet(0x3007, 0, value != 0);
        case XuHMirror: return bitFlipSet(0x3007, 1, value != 0);
        default: return E_NOTIMPL;
        }
    }
};

class GavraG final : public CounterModel {
public:
    char model() const override { return 'G'; }
protected:
    // The limit 0xFFFFF is 20 bits and goes with the mask 0x0F in the exposure calls below.
    static constexpr CounterTiming timing{66, 550, 0, 4499, 4500, 4491, 4500, 9, 0xFFFFF};
    HRESULT modelRange(int type, int* mn, int* mx, int* df) override
    {
        return modelRanges(type, mn, mx, df, 2000000, 5000, E_NOTIMPL);
    }
    HRESULT modelGet(int type, int* value) override
    {
        switch (type) {
        case XuExposure: return counterGet(value, timing, 3, 0x0F);
        case XuGain: {
            int x = 0;
            const HRESULT hr = readSplit(0x30E8, 0x30E9, &x);
            if (SUCCEEDED(hr))
                *value = decibelGain(x);
            return hr;
        }
        case XuVFlip: return readBit(0x304F, 0, value);
        case XuHMirror: return readBit(0x304E, 0, value);
        default: return E_NOTIMPL;
        }
    }
    HRESULT modelSet(int type, int value) override
    {
        switch (type) {
        case XuExposure: return counterSet(value, timing, 3, 0x0F);
        case XuGain: {
            int x = 0;
            if (!decibelCode(value, &x))
                return E_INVALIDARG;
            // The code is split over two registers, low byte first. The largest gain of the range,
            // 5000, is code 113 and fits the low one.
            return writeSplit(0x30E8, 0x30E9, x, 7);
        }
        case XuVFlip: {
            // A vertical flip needs three registers to change together, written in turn; the first
            // failure ends the sequence and is returned. Flip and mirror have registers of their
            // own here, so no old value has to be read and kept.
            const int on = value != 0;
            HRESULT hr = writeRegister16(0x304F, on);
            if (FAILED(hr))
                return hr;
            hr = writeRegister16(0x3081, on ? 0xFE : 0x02);
            if (FAILED(hr))
                return hr;
            return writeRegister16(0x3083, on ? 0xFE : 0x02);
        }
        case XuHMirror: return writeRegister16(0x304E, value != 0);
        default: return E_NOTIMPL;
        }
    }
};

class GavraH final : public CounterModel {
public:
    char model() const override { return 'H'; }
protected:
    // One line takes 264 / 36, about 7.3 us. B never exceeds 4549, so two bytes are enough for it.
    static constexpr CounterTiming timing{36, 264, 0, 4549, 4550, 4538, 4550, 12, 0xFFFFF};
    HRESULT modelRange(int type, int* mn, int* mx, int* df) override
    {
        return modelRanges(type, mn, mx, df, 2000000, 5000, E_NOTIMPL);
    }
    HRESULT modelGet(int type, int* value) override
    {
        switch (type) {
        case XuExposure: return counterGet(value, timing, 2, 0x0F);
        case XuGain: return reciprocalGainGet(0x300A, 0x300B, 2048, value);
        // There is no mirror case: XuHMirror falls to the default here and in the setter and
        // returns E_NOTIMPL.
        case XuVFlip: return readBit(0x301A, 0, value);
        default: return E_NOTIMPL;
        }
    }
    HRESULT modelSet(int type, int value) override
    {
        switch (type) {
        case XuExposure: return counterSet(value, timing, 2, 0x0F);
        // A scale of 2048 means 11 bits, so three are left for the high register, hence the mask
        // 7. Gain 200 gives 1024: 0 in the low register and 4 in the high one.
        case XuGain: return reciprocalGainSet(0x300A, 0x300B, 2048, 7, value);
        case XuVFlip: return bitFlipSet(0x301A, 0, value != 0);
        default: return E_NOTIMPL;
        }
    }
};

// ---- GavraE and GavraF: exposure and gain in sensor registers -----------------------------------
class GavraE : public GavraXu {
public:
    char model() const override { return 'E'; }
protected:
    // The two virtual functions below are the points where GavraF departs from this class: the
    // error for a type the model does not handle, and whether a failed flip write ends the call.
    virtual HRESULT otherType() const { return E_NOTIMPL; }
    virtual bool checksFlipWrite() const { return true; }
    HRESULT modelRange(int type, int* mn, int* mx, int* df) override
    {
        return modelRanges(type, mn, mx, df, 1000000, 500, otherType());
    }
    HRESULT modelGet(int type, int* value) override
    {
        int v = 0, c = 0;
        HRESULT hr;
        switch (type) {
        case XuExposure:
            // The exposure register counts lines, and 0x300C holds the factor for their length, so
            // both are needed. With 1000 in 0x300C, 3826 lines are 3826 * 1000 * 0.5 / 191.325,
            // cut to 9998 us.
            hr = checked([&] { return readRegister16(0x300C, &c); });
            if (FAILED(hr))
                return hr;
            hr = checked([&] { return readRegister16(0x3012, &v); });
            if (SUCCEEDED(hr))
                *value = truncInt(v * c * 0.5 / 191.325);
            return hr;
        case XuGain:
            // Bits 4 to 6 hold the whole gain minus one and the low four bits sixteenths: 0x18 is
            // 1 + 1 + 0.5, or 250.
            hr = checked([&] { return readRegister16(0x305E, &v); });
            if (SUCCEEDED(hr))
                *value = truncInt((((v >> 4) & 7) + 1 + (v & 0x0F) * 0.0625) * 100);
            return hr;
        case XuVFlip:
        case XuHMirror:
            return readBit(0x301D, type == XuVFlip ? 9 : 8, value);
        default:
            return otherType();
        }
    }
    HRESULT modelSet(int type, int value) override
    {
        int v = 0, c = 0;
        HRESULT hr;
        switch (type) {
        case XuExposure:
            hr = checked([&] { return readRegister16(0x300C, &c); });
            if (FAILED(hr))
                return hr;
            // The halved value is the divisor below, so a register value of 0 or 1 has to be
            // refused.
            if ((c >> 1) <= 0)
                return E_INVALIDARG;  // no line length to divide by
            return writeRegister16(0x3012, truncInt(value * 191.325 / (c >> 1)));
        case XuGain: {
            // The register stores the gain minus one, so less than 100 would give a negative
            // number.
            if (value < 100)
                return E_INVALIDARG;
            const double x = value / 100.0 - 1;
            const int whole = truncInt(x);
            // Gain 250 leaves x = 1.5: whole is 1, the fraction 8 sixteenths, and the result
            // 0x2018. The bit from 0x200 is set in each gain write, and modelGet masks it out.
            return writeRegister16(0x305E, ((whole | 0x200) << 4) | truncInt((x - whole) * 16));
        }
        case XuVFlip:
        case XuHMirror: {
            hr = checked([&] { return readRegister16(0x301D, &v); });
            if (FAILED(hr))
                return hr;
            // Keeps just the two axis bits, 8 and 9, so changing one axis leaves the other as it
            // was.
            v = setBit(v & 0x300, type == XuVFlip ? 9 : 8, value != 0);
            // With the check a failed write returns before 0x2106 is touched. Without it 0x2106 is
            // written anyway and its result is the one returned.
            if (checksFlipWrite()) {
                hr = checked([&] { return writeRegister16(0x301D, v); });
                if (FAILED(hr))
                    return hr;
            } else {
                writeRegister16(0x301D, v);
            }
            // The shift brings bits 9 and 8 down to bits 1 and 0: flip on and mirror off is 0x200
            // and sends 2.
            return writeRegister8(0x2106, v >> 8);
        }
        default:
            return otherType();
        }
    }
};

// Uses the registers and formulas of GavraE unchanged; it replaces the model letter and the two
// hooks.
class GavraF final : public GavraE {
public:
    char model() const override { return 'F'; }
protected:
    HRESULT otherType() const override { return E_INVALIDARG; }
    bool checksFlipWrite() const override { return false; }
};

}  // namespace

std::unique_ptr<GavraXu> GavraXu::forDevice(uint16_t vendor, uint16_t product)
{
    struct Row {
        uint16_t vendor, product;
        char model;
    };
    // Vendor and product must both match, and the vendor ids differ in one digit between rows, so
    // copy them with care. A new model needs a row here and a case in the switch below; a letter
    // without a case ends in the null result.
    static constexpr Row rows[] = {
        {0x0a47, 0x510a, 'F'}, {0xaa47, 0x510b, 'G'}, {0xaa47, 0x510c, 'G'}, {0x0a47, 0x310a, 'E'},
        {0xaa47, 0x310b, 'E'}, {0xaa47, 0x210a, 'C'}, {0xaa47, 0x210b, 'C'}, {0xaa47, 0x210c, 'D'},
        {0xaa47, 0x830a, 'H'}, {0xaa47, 0x830b, 'H'}, {0xaa47, 0x921b, 'A'}, {0xaa47, 0x12aa, 'J'},
        {0xaa47, 0x12ab, 'J'}, {0xaa47, 0x1301, 'B'},
    };
    for (const Row& r : rows) {
        if (r.vendor != vendor || r.product != product)
            continue;
        switch (r.model) {
        case 'A': return std::make_unique<GavraA>();
        case 'B': return std::make_unique<GavraB>();
        case 'C': return std::make_unique<GavraC>();
        case 'D': return std::make_unique<GavraD>();
        case 'E': return std::make_unique<GavraE>();
        case 'F': return std::make_unique<GavraF>();
        case 'G': return std::make_unique<GavraG>();
        case 'H': return std::make_unique<GavraH>();
        case 'J': return std::make_unique<GavraJ>();
        }
    }
    // An unknown device gives null, which the caller has to test for.
    return nullptr;
}

void GavraXu::init(XuTransport* t, const std::vector<uint8_t>& unitIds)
{
    // Only the pointer is kept, so the transport must stay valid as long as controls are used. The
    // order of unitIds matters: the first serves the control selectors, the second register
    // access. A missing one becomes -1, and calls that need it return E_FAIL.
    transport = t;
    controlUnit = unitIds.size() > 0 ? unitIds[0] : -1;
    registerUnit = unitIds.size() > 1 ? unitIds[1] : -1;
}

HRESULT GavraXu::control(uint8_t selector, bool set, uint8_t* data, uint16_t size)
{
    if (!transport || controlUnit < 0)
        return E_FAIL;
    return transport->xuQuery(uint8_t(controlUnit), selector, set, data, size);
}

HRESULT GavraXu::readRegister8(uint16_t address, int* value)
{
    if (!transport || registerUnit < 0)
        return E_FAIL;
    // A register read takes two queries: the address, low byte first, then the value. The value
    // query carries no address, so no other register access on this unit may come between them.
    uint8_t a[2] = {uint8_t(address), uint8_t(address >> 8)};
    transport->xuQuery(uint8_t(registerUnit), SelAddress8, true, a, 2);
    uint8_t v = 0;
    // A failed value query returns E_INVALIDARG and leaves *value alone, while a missing unit
    // gives E_FAIL.
    if (FAILED(transport->xuQuery(uint8_t(registerUnit), SelValue8, false, &v, 1)))
        return E_INVALIDARG;
    *value = v;
    return S_OK;
}

HRESULT GavraXu::readRegister16(uint16_t address, int* value)
{
    if (!transport || registerUnit < 0)
        return E_FAIL;
    uint8_t a[2] = {uint8_t(address), uint8_t(address >> 8)};
    // The 16-bit access has its own pair of selectors; address and value must use the same pair.
    transport->xuQuery(uint8_t(registerUnit), SelAddress16, true, a, 2);
    uint8_t v[2] = {0, 0};
    if (FAILED(transport->xuQuery(uint8_t(registerUnit), SelValue16, false, v, 2)))
        return E_INVALIDARG;
    *value = v[0] | (v[1] << 8);
    return S_OK;
}

HRESULT GavraXu::readBit(uint16_t address, int bit, int* value)
{
    // The caller's number changes only when the read succeeds, and then it is 0 or 1.
    int v = 0;
    const HRESULT hr = checked([&] { return readRegister16(address, &v); });
    if (SUCCEEDED(hr))
        *value = (v >> bit) & 1;
    return hr;
}

HRESULT GavraXu::writeRegister8(uint16_t address, int value)
{
    if (!transport || registerUnit < 0)
        return E_FAIL;
    uint8_t a[2] = {uint8_t(address), uint8_t(address >> 8)};
    transport->xuQuery(uint8_t(registerUnit), SelAddress8, true, a, 2);
    // Only the low byte of value is sent.
    uint8_t v = uint8_t(value);
    return transport->xuQuery(uint8_t(registerUnit), SelValue8, true, &v, 1);
}

HRESULT GavraXu::writeRegister16(uint16_t address, int value)
{
    if (!transport || registerUnit < 0)
        return E_FAIL;
    uint8_t a[2] = {uint8_t(address), uint8_t(address >> 8)};
    transport->xuQuery(uint8_t(registerUnit), SelAddress16, true, a, 2);
    // Low byte first, the order in which readRegister16 puts them together. Bits above 15 are
    // dropped.
    uint8_t v[2] = {uint8_t(value), uint8_t(value >> 8)};
    return transport->xuQuery(uint8_t(registerUnit), SelValue16, true, v, 2);
}

HRESULT GavraXu::range(int type, int* mn, int* mx, int* df)
{
    // The model answers first for exposure and gain; the types below have limits common to the
    // models. The result returned is the model's in either case.
    const HRESULT hr = modelRange(type, mn, mx, df);
    if (type == XuAeTarget)
        setRange(mn, mx, df, 16, 208, 48);
    else if (type == XuWbRed || type == XuWbBlue)
        setRange(mn, mx, df, 0, 255, 128);
    else if (type == XuWbGreen)
        setRange(mn, mx, df, 0, 255, 64);
    return hr;
}

void GavraXu::setImageSize(int width, int height, int lw, int lh)
{
    // The auto-exposure window is given in pixels of the current image, but the device counts in
    // pixels of the largest one. get and sendWindow scale between the two sizes, so this must be
    // called when the resolution changes.
    imageWidth = width;
    imageHeight = height;
    largestWidth = lw;
    largestHeight = lh;
}

void GavraXu::setWindow(int16_t l, int16_t t, int16_t r, int16_t b)
{
    // Only stores the edges; nothing is sent until sendWindow runs. The order left, top, right,
    // bottom is the one set relies on for its index.
    win[0] = l;
    win[1] = t;
    win[2] = r;
    win[3] = b;
}

HRESULT GavraXu::get(int type, int* value)
{
    if (!value)
        return E_POINTER;
    // The model is asked first for each type. For the types handled below, its result is replaced
    // by that of the control query; exposure, gain and flips reach the default and keep it.
    HRESULT hr = modelGet(type, value);
    switch (type) {
    case XuAutoExposure: {
        uint8_t b = 0;
        hr = control(SelAutoExposure, false, &b, 1);
        *value = b;
        break;
    }
    case XuAeTarget: {
        uint8_t b[2] = {0, 0};
        hr = control(SelAeTarget, false, b, 2);
        *value = b[0] | (b[1] << 8);
        break;
    }
    case XuAeLeft:
    case XuAeTop:
    case XuAeRight:
    case XuAeBottom: {
        uint8_t b[8] = {};
        hr = control(SelAeWindow, false, b, 8);
        // Before the first resolution change there is no size to scale by.
        if (largestWidth <= 0 || largestHeight <= 0)
            return E_FAIL;
        // Joins two bytes, low first, and restores the sign through int16_t.
        auto s16 = [&](int i) { return int(int16_t(b[2 * i] | (b[2 * i + 1] << 8))); };
        // The device reports left, top, width and height, while callers ask for edges. With an
        // image 2000 wide and a largest width of 4000, a left of 400 and a width of 1000 become
        // 200 and 200 + 500 = 700.
        const int left = int16_t(s16(0) * imageWidth / largestWidth);
        const int top = int16_t(s16(1) * imageHeight / largestHeight);
        const int right = int16_t(left + s16(2) * imageWidth / largestWidth);
        const int bottom = int16_t(top + s16(3) * imageHeight / largestHeight);
        const int v[4] = {left, top, right, bottom};
        *value = v[type - XuAeLeft];
        break;
    }
    case XuWbMode: {
        uint8_t b = 0;
        hr = control(SelWbMode, false, &b, 1);
        // Only modes 0 and 1 are passed on; another byte leaves *value as it was.
        if (b < 2)
            *value = b;
        break;
    }
    case XuWbRed:
    case XuWbGreen:
    case XuWbBlue: {
        uint8_t b[6] = {};
        hr = control(SelWbGains, false, b, 6);
        // The three gains lie in the order red, green, blue with two bytes each, so green is in
        // bytes 2 and 3.
        const int i = type - XuWbRed;
        *value = int16_t(b[2 * i] | (b[2 * i + 1] << 8));
        break;
    }
    default:
        break;
    }
    return hr;
}

HRESULT GavraXu::sendWindow()
{
    // Both sizes are divisors below, and they are not known before setImageSize.
    if (imageWidth <= 0 || imageHeight <= 0)
        return E_FAIL;
    // The inverse of the scaling in get: edges 200 and 700 in an image 2000 wide, with a largest
    // width of 4000, are sent as left 400 and width 1000.
    const int v[4] = {win[0] * largestWidth / imageWidth, win[1] * largestHeight / imageHeight,
                      (win[2] - win[0]) * largestWidth / imageWidth, (win[3] - win[1]) * largestHeight / imageHeight};
    uint8_t b[8];
    for (int i = 0; i < 4; ++i) {
        b[2 * i] = uint8_t(v[i]);
        b[2 * i + 1] = uint8_t(v[i] >> 8);
    }
    return control(SelAeWindow, true, b, 8);
}

HRESULT GavraXu::set(int type, int value)
{
    // The model handles exposure, gain and flips here, and its result is returned by the default
    // case. The shared types return the result of their own control query.
    HRESULT hr = modelSet(type, value);
    switch (type) {
    case XuAutoExposure: {
        uint8_t b = value ? 1 : 0;
        return control(SelAutoExposure, true, &b, 1);
    }
    case XuAeTarget: {
        uint8_t b[2] = {uint8_t(value), uint8_t(value >> 8)};
        return control(SelAeTarget, true, b, 2);
    }
    case XuAeLeft:
    case XuAeTop:
    case XuAeRight:
    case XuAeBottom: {
        const bool horizontal = type == XuAeLeft || type == XuAeRight;
        const int limit = horizontal ? imageWidth : imageHeight;
        // The limit itself is allowed, since a right or bottom edge may lie at the full width or
        // height.
        if (value < 0 || value > limit)
            return E_INVALIDARG;
        win[type - XuAeLeft] = int16_t(value);
        // The edges arrive one call at a time and are only stored; the bottom edge sends all four.
        // Set it last, or the other edges wait until it is set again.
        return type == XuAeBottom ? sendWindow() : S_OK;
    }
    case XuWbMode:
        // Mode 3 is not sent as a mode: it writes the gains 128, 64 and 128, the defaults that
        // range reports for red, green and blue.
        if (value == 3) {
            uint8_t b[6] = {128, 0, 64, 0, 128, 0};
            return control(SelWbGains, true, b, 6);
        } else {
            uint8_t b = uint8_t(value);
            return control(SelWbMode, true, &b, 1);
        }
    case XuWbRed:
    case XuWbGreen:
    case XuWbBlue: {
        uint8_t b[6] = {};
        // The device takes the three gains in one record, so the present ones are read first and
        // just one pair of bytes is replaced.
        control(SelWbGains, false, b, 6);
        const int i = type - XuWbRed;
        b[2 * i] = uint8_t(value);
        b[2 * i + 1] = uint8_t(value >> 8);
        return control(SelWbGains, true, b, 6);
    }
    default:
        return hr;
    }
}

}  // namespace uvc
