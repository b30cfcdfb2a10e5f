// The per-model extension-unit objects of the direct UVC driver: the sensor models GavraA to
// GavraJ turn the driver's control types (gain, exposure time, flips, auto exposure and its
// window, white balance) into requests on the camera's two extension units: control requests on
// the first unit and sensor-register reads and writes through the second.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/wintypes.h"

namespace uvc {

// One extension-unit request (UVC GET_CUR or SET_CUR of size bytes): S_OK or a failure.
class XuTransport {
public:
    virtual ~XuTransport() = default;
    virtual HRESULT xuQuery(uint8_t unit, uint8_t selector, bool set, uint8_t* data, uint16_t size) = 0;
};

// Control types of the model objects.
enum XuType : int {
    XuGain = 5,
    XuExposure = 6,
    XuAutoExposure = 7,
    XuAeTarget = 8,
    XuAeLeft = 9,
    XuAeTop = 10,
    XuAeRight = 11,
    XuAeBottom = 12,
    XuWbMode = 13,
    XuWbRed = 18,
    XuWbGreen = 19,
    XuWbBlue = 20,
    XuVFlip = 21,
    XuHMirror = 22,
};

// Selectors of the control unit and of the register unit.
enum : uint8_t {
    SelAutoExposure = 6,
    SelAeTarget = 7,
    SelAeWindow = 8,
    SelWbMode = 9,
    SelWbGains = 10,
    SelExposure = 13,
    SelAddress8 = 2,
    SelValue8 = 3,
    SelAddress16 = 4,
    SelValue16 = 5,
};

class GavraXu {
public:
    virtual ~GavraXu() = default;
    // The model object for a camera's USB identifiers, or null for a camera without one.
    static std::unique_ptr<GavraXu> forDevice(uint16_t vendor, uint16_t product);
    // The model's letter ('A' to 'J').
    virtual char model() const = 0;

    // Node discovery: the first extension unit is the control unit, the second the register unit.
    void init(XuTransport* transport, const std::vector<uint8_t>& unitIds);
    bool hasControlUnit() const { return controlUnit >= 0; }
    bool hasRegisterUnit() const { return registerUnit >= 0; }

    HRESULT range(int type, int* min, int* max, int* def);
    HRESULT set(int type, int value);
    // Leaves value as it is where nothing could be read; nothing for a null value.
    HRESULT get(int type, int* value);

    // Set by every resolution change: the stream size, the largest listed size and the
    // auto-exposure window in stream pixels (left, top, right, bottom).
    void setImageSize(int width, int height, int largestWidth, int largestHeight);
    void setWindow(int16_t left, int16_t top, int16_t right, int16_t bottom);
    const int16_t* window() const { return win; }

    HRESULT readRegister8(uint16_t address, int* value);
    HRESULT readRegister16(uint16_t address, int* value);
    HRESULT writeRegister8(uint16_t address, int value);
    HRESULT writeRegister16(uint16_t address, int value);
    HRESULT control(uint8_t selector, bool set, uint8_t* data, uint16_t size);
    // One bit of a 16-bit register, read as a checked access.
    HRESULT readBit(uint16_t address, int bit, int* value);

protected:
    virtual HRESULT modelRange(int type, int* min, int* max, int* def) = 0;
    virtual HRESULT modelSet(int type, int value) = 0;
    virtual HRESULT modelGet(int type, int* value) = 0;

    // A register access the operation checks: tried twice at most.
    template <typename F>
    static HRESULT checked(F access)
    {
        const HRESULT hr = access();
        return FAILED(hr) ? access() : hr;
    }

private:
    HRESULT sendWindow();
    XuTransport* transport = nullptr;
    int controlUnit = -1;
    int registerUnit = -1;
    int imageWidth = 0, imageHeight = 0, largestWidth = 0, largestHeight = 0;
    int16_t win[4] = {0, 0, 0, 0};
};

}  // namespace uvc
