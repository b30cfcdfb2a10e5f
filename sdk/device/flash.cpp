// The programmer of FPGA images through the camera's programming port (requests 0x31, 0x32,
// 0x34 and 0x35). Every read of the image is bounded by its size: a header or block table that
// points outside the image is an image error, never a read past it.
#include <cstring>

#include "sdk/device/cusb.h"

// Programs an FPGA over USB vendor requests, after a CRC check of the image. CUsb::FlashImage
// opens the port, lets a Programmer read the device identifier and run the chosen action, then
// closes the port. Programmer sends its instructions through shift and shiftRead, whose status
// checks record failures in the shared error member. Nothing clears that member, so steps test it
// rather than a return value. The identifier has to be read before run, which compares it with the
// one in the image.
uint16_t Crc16Kermit(const uint8_t* data, size_t length)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

namespace {

// These numbers stay inside this file: FlashImage turns every nonzero error into E_FAIL.
constexpr int kErrStatus = 7;
constexpr int kErrIdentifier = 6;
constexpr int kErrImage = 100;
constexpr int kErrAction = 151;

class Programmer {
public:
    Programmer(CUsb& usb, const uint8_t* image, size_t size, FlashProgressCallback progress, void* context)
        : usb_(usb), image_(image), size_(size), progress_(progress), context_(context)
    {
    }

    int error = 0;
    // Set for actions 3 to 7 only. Actions 1 and 2 stop after the image and identifier checks, so
    // FlashImage returns E_FAIL for them even when both pass.
    bool ran = false;
    // Tells run that the leaving sequence is due; it stays false when enterProgramming gives up
    // with error 19.
    bool entered = false;
    uint32_t deviceId = 0;

    void readDeviceId()
    {
        uint8_t in[4] = {};
        shiftRead(0x0F, nullptr, 0, in, 32);
        deviceId = in[0] | (in[1] << 8) | (in[2] << 16) | (static_cast<uint32_t>(in[3]) << 24);
    }

    // The mask ignores bits 12 to 15 and 28 to 31, so 0x2F8131CF passes just as 0x0F8101CF does.
    bool deviceIdOk() const { return (deviceId & 0xFFF) == 0x1CF && (deviceId & 0x0FFF0FFF) == 0x0F8101CF; }

    void run(int action)
    {
        if (action < 1 || action > 7) {
            error = kErrAction;
            return;
        }
        if (!imageOk()) {
            error = kErrImage;
            return;
        }
        // The image carries its own mask, and only the identifier bits set in it have to match.
        uint32_t expected = u32(37), mask = u32(41);
        if ((deviceId & mask) != (expected & mask)) {
            error = kErrIdentifier;
            return;
        }
        if (action >= 3 && action <= 6) {
            ran = true;
            enterProgramming();
            if (error == 0) {
                // Actions 3 and 4 send mode 1, action 5 sends 2 and action 6 sends 0.
                uint8_t mode = action <= 4 ? 1 : (action == 5 ? 2 : 0);
                shift(0xAE, &mode, 8);
                uint32_t first, last;
                if (action == 3) {
                    // Action 3 programs the last `count` blocks up to `last`: with last 10 and
                    // count 3, first is 8 and blocks 8, 9 and 10 are written. A count larger than
                    // last + 1 starts at block 1.
                    last = u16(53);
                    uint32_t count = u16(57);
                    first = last + 1 >= count ? last + 1 - count : 1;
                } else {
                    first = 1;
                    last = u16(55);
                }
                programBlocks(action == 3 ? 9 : 8, first, last);
                // Replaces whatever programBlocks recorded with one code per action.
                if (error)
                    error = action == 3 ? 8 : (action == 6 ? 18 : 10);
            }
        } else if (action == 7) {
            ran = true;
            enterProgramming();
            if (error == 0) {
                readDesignPage();
                if (design_[1] & 4) {
                    error = 20;
                } else {
                    uint8_t one = 0x01;
                    uint8_t in[2] = {};
                    shiftRead(0xBC, &one, 8, in, 16);
                    if (in[1] == 64)
                        error = 20;
                }
            }
        }
        // Runs after a failed action too, so that programming mode, once entered, is left again.
        if (entered) {
            shift(0x0C, nullptr, 0);
            platform::usb::UsbSleep(10);
            shift(0x23, nullptr, 0);
            shift(0x23, nullptr, 0);
        }
    }

private:
    // Compares by subtraction because offset + n could wrap around for a huge offset.
    bool in(size_t offset, size_t n) const { return offset <= size_ && n <= size_ - offset; }
    uint32_t u32(size_t o) const
    {
        // Reads outside the image give 0 instead of failing, so callers for which 0 is a plausible
        // value check the range themselves.
        if (!in(o, 4))
            return 0;
        return image_[o] | (image_[o + 1] << 8) | (image_[o + 2] << 16) | (static_cast<uint32_t>(image_[o + 3]) << 24);
    }
    uint16_t u16(size_t o) const { return in(o, 2) ? static_cast<uint16_t>(image_[o] | (image_[o + 1] << 8)) : 0; }

    uint32_t declaredSize() const { return u32(25); }

    bool imageOk() const
    {
        static const char* kSignatures[] = {"G4M-", "G5M-", "RTG4", "Acte", "Desi"};
        // The 64-byte minimum covers the fixed header fields, the furthest being the u16 at 57,
        // and the direct read of byte 24.
        if (!image_ || size_ < 64)
            return false;
        bool sig = false;
        for (const char* s : kSignatures)
            sig = sig || std::memcmp(image_, s, 4) == 0;
        uint32_t size = declaredSize();
        // The lower limit of 3 keeps size - 2 from wrapping.
        if (!sig || size < 3 || size > size_)
            return false;
        // The last two bytes of the declared size hold the CRC, low byte first, over everything
        // before them.
        return Crc16Kermit(image_, size - 2) == u16(size - 2);
    }

    // The start of a block's data (id 0 = the image itself) and the bytes that follow it.
    bool block(uint8_t id, size_t* offset) const
    {
        if (id == 0) {
            *offset = 0;
            return true;
        }
        // Byte 24 gives the table's offset and the byte before the table its entry count. Each
        // entry takes 9 bytes, an id and then a 32-bit offset: with a table at 70, the count is at
        // 69 and the second entry at 79. Offset 0 is refused because table - 1 would wrap.
        size_t table = image_[24];
        if (table == 0 || !in(table - 1, 1))
            return false;
        uint32_t count = image_[table - 1];
        for (uint32_t n = 0; n < count; ++n) {
            size_t e = table + 9 * n;
            if (!in(e, 9))
                return false;
            if (image_[e] == id) {
                *offset = u32(e + 1);
                return *offset <= declaredSize();
            }
        }
        return false;
    }

    void statusCheck(uint16_t index)
    {
        uint8_t status = 0;
        uint32_t got = 0;
        usb_.VenReq(VenReqSetup{1, 0x34, 0, index, 0}, &status, 1, &got, true);
        if (status == 0x99 || (status & 0x0C))
            error = kErrStatus;
    }

    // Sends the instruction byte followed by at most 16 data bytes. The status is checked before
    // sending, so a failure seen here belongs to the state left by earlier steps.
    void shift(uint8_t instruction, const uint8_t* data, uint32_t bits)
    {
        statusCheck(1);
        uint8_t out[17] = {instruction};
        uint32_t bytes = bits / 8 > 16 ? 16 : bits / 8;
        if (data && bytes)
            std::memcpy(out + 1, data, bytes);
        usb_.VenReq(VenReqSetup{0, 0x31, 0, 0, 0}, out, bytes + 1, nullptr, true);
    }

    void shiftRead(uint8_t instruction, const uint8_t* data, uint32_t bits, uint8_t* in, uint32_t backBits)
    {
        shift(instruction, data, bits);
        statusCheck(3);
        uint8_t back[17] = {};
        // One byte more than the payload is requested, since the answer starts with a status byte:
        // 32 bits back means 5 bytes read.
        uint32_t bytes = backBits / 8 > 16 ? 16 : backBits / 8;
        uint32_t got = 0;
        usb_.VenReq(VenReqSetup{1, 0x32, 0, 1, 0}, back, bytes + 1, &got, true);
        status_ = back[0];
        if (in && bytes)
            std::memcpy(in, back + 1, bytes);
    }

    // Sends 16 bytes of a block. False means only that the data is absent or out of range; a
    // device failure shows up in error, so callers check both.
    bool blockShift(uint8_t instruction, uint8_t id, size_t bitOffset)
    {
        size_t start = 0;
        if (!block(id, &start) || !in(start + bitOffset / 8, 16) || start + bitOffset / 8 + 16 > declaredSize())
            return false;
        shift(instruction, image_ + start + bitOffset / 8, 128);
        return true;
    }

    void readDesignPage()
    {
        shift(0xB8, nullptr, 0);
        uint8_t page[16] = {};
        shiftRead(0xF2, page, 128, design_, 128);
    }

    bool hasBlock(uint8_t id) const
    {
        size_t o;
        return block(id, &o);
    }

    void enterProgramming()
    {
        readDesignPage();
        for (int pass = 0; pass < 2; ++pass) {
            uint8_t bit = pass == 0 ? 2 : 4;
            uint8_t id = pass == 0 ? 6 : 7;
            // A pass runs only if the device's design page has the flag set and the image has the
            // matching block; otherwise it is skipped without an error.
            if (!(design_[7] & bit) || !hasBlock(id))
                continue;
            // The 32-byte block goes out as two 128-bit halves, and the second is not sent if the
            // first cannot be read.
            bool ok = blockShift(0xEB, id, 0) && blockShift(0xEC, id, 128);
            shiftRead(pass == 0 ? 0xA8 : 0xAA, nullptr, 0, nullptr, 8);
            if (!ok || error) {
                error = 19;
                return;
            }
        }
        entered = true;
        const uint8_t word[4] = {0x01, 0, 0, 0x29};
        uint8_t answer[4] = {};
        shiftRead(0x0B, word, 32, answer, 32);
        if (answer[0] & 1)
            error = 25;
    }

    void programBlocks(uint8_t id, uint32_t first, uint32_t last)
    {
        size_t counts = 0;
        if (!block(5, &counts)) {
            error = kErrImage;
            return;
        }
        size_t bitOffset = 0;
        for (uint32_t k = first; k <= last && k >= 1; ++k) {
            // Frame counts are packed as 22-bit values from block 5 on. For k = 2 the value starts
            // at bit 22, which is byte 2 with a shift of 6. The shift never exceeds 6, so 28 bits
            // at most are needed and one 32-bit read is enough.
            size_t at = counts + (k * 22 - 22) / 8;
            if (!in(at, 4)) {
                error = kErrImage;
                return;
            }
            uint32_t frames = (u32(at) >> ((2 - 2 * k) & 7)) & 0x3FFFFF;
            int lastPct = 0;
            for (uint32_t f = 1; f <= frames; ++f) {
                // The percentage tops out at 99 and starts over for each k; the callback runs only
                // when it changes.
                int pct = static_cast<int>(static_cast<uint64_t>(f) * 99 / frames);
                if (pct != lastPct) {
                    if (progress_)
                        progress_(pct, context_);
                    lastPct = pct;
                }
                if (!blockShift(0xEE, id, bitOffset) && error == 0)
                    error = kErrImage;
                // The offset carries on across values of k, as the frames of all blocks lie back
                // to back in the data; starting later than block 1 does not skip any of it.
                bitOffset += 128;
                if (error) {
                    uint8_t answer[8] = {};
                    shiftRead(0xD8, nullptr, 0, answer, 64);
                    if (answer[0] & 4)
                        error = 2;
                    return;
                }
            }
        }
    }

    // The camera and the image are borrowed and must outlive this object.
    CUsb& usb_;
    const uint8_t* image_;
    size_t size_;
    FlashProgressCallback progress_;
    void* context_;
    uint8_t status_ = 0;
    uint8_t design_[16] = {};
};

}  // namespace

HRESULT CUsb::FlashImage(int action, const uint8_t* image, size_t imageSize, FlashProgressCallback progress,
                         void* context)
{
    HRESULT hr = VenReq(VenReqSetup{0, 0x35, 0, 1, 0}, nullptr, 0, nullptr, true);
    if (FAILED(hr))
        return hr;
    Programmer p(*this, image, imageSize, progress, context);
    p.readDeviceId();
    if (!p.deviceIdOk())
        p.error = kErrIdentifier;
    else
        p.run(action);
    // Closes the port whatever the outcome of the action.
    VenReq(VenReqSetup{0, 0x35, 0, 0, 0}, nullptr, 0, nullptr, true);
    return p.error == 0 && p.ran ? S_OK : E_FAIL;
}

HRESULT CUsb::FlashImage(int action, const void* image, FlashProgressCallback progress, void* context)
{
    if (!image)
        return E_POINTER;
    const auto* bytes = static_cast<const uint8_t*>(image);
    // Reads the same little-endian field as declaredSize, so the caller's buffer must hold at
    // least 29 readable bytes and then as many as the field says.
    size_t size = bytes[25] | (bytes[26] << 8) | (bytes[27] << 16) | (static_cast<size_t>(bytes[28]) << 24);
    // An image shorter than its own header cannot be one; every later read is bounded by the size.
    constexpr size_t kHeader = 29;
    if (size < kHeader)
        return E_INVALIDARG;
    return FlashImage(action, bytes, size, progress, context);
}
