// Camera IO lines: the IoControl dispatcher of cameras with trigger and general-purpose lines,
// over FPGA status registers 0xEAnn (read) and control registers 0xECnn (written).
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

class CUsb;

class CIo {
public:
    virtual ~CIo() = default;
    // (line, control type 1-54, value, out) -> result; unknown types E_NOTIMPL.
    virtual HRESULT IoControl(uint32_t line, uint32_t type, int32_t value, int32_t* out) = 0;
    virtual void setIoMode(uint8_t mode) = 0;
    virtual HRESULT writeData(const uint8_t* data, uint16_t length) = 0;
    // Up to `length` bytes the camera's serial port received; the count it delivered.
    virtual HRESULT readData(uint8_t* buffer, uint16_t length) = 0;
    virtual bool hasIoFeatureA() = 0;
};

class CIoUsb : public CIo {
public:
    explicit CIoUsb(CUsb* device, double clockFactor = 45.0, bool bidirectional = false);

    HRESULT IoControl(uint32_t line, uint32_t type, int32_t value, int32_t* out) override;
    void setIoMode(uint8_t mode) override { selector_ = mode; }
    HRESULT writeData(const uint8_t* data, uint16_t length) override;
    HRESULT readData(uint8_t* buffer, uint16_t length) override;
    bool hasIoFeatureA() override { return false; }

    // Register setters, in the interface's order.
    virtual HRESULT ioSet18(uint16_t value);
    virtual HRESULT ioSet14(uint8_t value);
    virtual HRESULT ioWriteEC01(uint8_t value);
    virtual HRESULT ioSet10(bool flag);
    virtual HRESULT ioSet16(int32_t microseconds);
    virtual HRESULT ioSet4(uint32_t line, bool flag);
    virtual HRESULT ioSet20(uint16_t value);
    virtual HRESULT ioSet22(uint16_t value);
    virtual HRESULT ioSet30(uint16_t value);
    virtual HRESULT ioSet12(uint32_t line, uint16_t value);
    virtual HRESULT ioSet32(uint32_t line, uint16_t value);
    virtual HRESULT ioWriteTime1C(uint32_t microseconds);
    virtual HRESULT ioSet36(uint32_t microseconds);
    virtual HRESULT ioWriteTime20(uint32_t microseconds);
    virtual HRESULT ioSet38(uint32_t microseconds);
    virtual HRESULT ioSet8(uint32_t line, bool flag);
    virtual HRESULT ioSet40(uint16_t value);
    virtual HRESULT ioSet24();

    void setClockFactor(double f) { clockFactor_ = f; }
    void setBidirectional(bool on) { bidirectional_ = on; }

private:
    HRESULT read(uint16_t reg, uint16_t* value);
    uint16_t readOrZero(uint16_t reg);
    HRESULT write(uint16_t reg, uint16_t value);
    HRESULT writeTicks(uint16_t highReg, uint32_t ticks);
    bool toTicks(double microseconds, uint32_t* ticks) const;
    HRESULT writeTime(uint16_t highReg, uint32_t microseconds);
    int32_t readTicksAsMicroseconds(uint16_t highReg, int32_t* out);
    int delaySlot() const;  // -1 when the selector names none
    HRESULT writeDelays();

    CUsb* device_;
    double clockFactor_;
    bool bidirectional_;
    uint8_t counterSelect_ = 0;
    uint8_t selector_ = 0;
    uint16_t selector3Mode_ = 0;
    uint16_t selector4Mode_ = 0;
    uint16_t lineValueA_[3] = {};  // type 12: lines 0, 2, 3
    uint32_t delays_[4] = {};
    uint16_t lineValueB_[3] = {};  // type 32: lines 1-3
    uint16_t nonInverted_[3] = {1, 1, 1};
    uint16_t last18_ = 0;
};
