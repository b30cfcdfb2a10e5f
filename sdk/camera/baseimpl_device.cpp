// Operations of the camera object that reach the device's identity and side channels and
// forward to one operation of the device (ICam): versions, revision, LED, ST4 guiding through
// the camera, flash access words, the network session, the stored name, the AD offset and the
// grab statistics.
#include <cstdio>
#include <cstring>

#include "sdk/camera/baseimpl.h"
#include "sdk/core/log.h"
#include "sdk/device/cusb.h"
#include "sdk/device/icam.h"
#include "sdk/device/model.h"

namespace {

// The EEPROM record of the AD offset: "$1A", the offset (low byte first), "#2D".
constexpr uint32_t kAdOffsetAddress = 72;
constexpr uint16_t kAdOffsetClear = 0x8000;

}  // namespace

HRESULT BaseImpl::openStreamChecked()
{
    if (!device_)
        return E_UNEXPECTED;
    HRESULT hr = frontOpenStream();
    return FAILED(hr) ? hr : S_OK;
}

HRESULT BaseImpl::get_FwVersion(char version[QUENDELVIS_VERSION_SIZE])
{
    if (!version)
        return E_POINTER;
    return device_ ? device_->getFwVersion(version) : E_UNEXPECTED;
}

HRESULT BaseImpl::get_HwVersion(char version[QUENDELVIS_VERSION_SIZE])
{
    if (!version)
        return E_POINTER;
    return device_ ? device_->getHwVersion(version) : E_UNEXPECTED;
}

HRESULT BaseImpl::get_FpgaVersion(char version[QUENDELVIS_VERSION_SIZE])
{
    if (!version)
        return E_POINTER;
    if (usbDevice_) {
        uint16_t v = 0;
        HRESULT hr = usbDevice_->readFpgaVersion(&v);
        if (SUCCEEDED(hr))
            snprintf(version, QUENDELVIS_VERSION_SIZE, "%hu.%hu", static_cast<unsigned short>(v >> 8),
                     static_cast<unsigned short>(v & 0xFF));
        return hr;
    }
    return device_ ? device_->getFpgaVersion(version) : E_UNEXPECTED;
}

HRESULT BaseImpl::get_Revision(unsigned short* revision)
{
    if (isNetworkTransport())
        return E_NOTIMPL;
    if (!revision)
        return E_POINTER;
    if (!device_)
        return E_UNEXPECTED;
    *revision = device_->getRevision();
    return S_OK;
}

HRESULT BaseImpl::put_LEDState(unsigned short index, unsigned short state, unsigned short period)
{
    HRESULT hr = openStreamChecked();
    if (FAILED(hr))
        return hr;
    return device_->putLedState(index, state, period);
}

// ST4 guiding through the camera: IKorvis checks the direction and duration first; the
// IKorvisST4 interface forwards unchecked and answers the state the other way round.
HRESULT BaseImpl::ST4PlusGuide(unsigned direction, unsigned duration)
{
    if (direction > 4 || (direction < 4 && duration == 0))
        return E_INVALIDARG;
    HRESULT hr = openStreamChecked();
    if (FAILED(hr))
        return hr;
    return device_->ST4PlusGuide(direction, duration);
}

HRESULT BaseImpl::ST4PlusGuideState()
{
    return device_ ? device_->ST4PlusGuideState() : E_UNEXPECTED;
}

HRESULT BaseImpl::ST4Guide(unsigned direction, unsigned duration)
{
    return device_ ? device_->ST4PlusGuide(direction, duration) : E_UNEXPECTED;
}

HRESULT BaseImpl::ST4GuideState()
{
    if (!device_)
        return E_UNEXPECTED;
    return device_->ST4PlusGuideState() == 0 ? 1 : 0;
}

HRESULT BaseImpl::rwc_Flash(unsigned action, unsigned address, unsigned length, void* buffer)
{
    const unsigned op = action & 0xFFFFFF;
    if (op > 6)
        return E_INVALIDARG;
    if ((op == 4 || op == 5) && (length == 0 || !buffer))
        return E_INVALIDARG;
    if (op == 6 && length == 0)
        return E_INVALIDARG;
    HRESULT hr = openStreamChecked();
    if (FAILED(hr))
        return hr;
    return device_->rwcFlash(action, address, length, buffer);
}

HRESULT BaseImpl::FlashDone()
{
    return device_ ? device_->deviceReset() : E_UNEXPECTED;
}

GrabStatistics BaseImpl::get_GrabStatistics()
{
    GrabStatistics s{};
    if (device_) {
        CamStat raw{};
        device_->stat(&raw);
        static_assert(sizeof raw == sizeof s);
        memcpy(&s, &raw, sizeof s);
    }
    if (usbDevice_) {
        s.usb.grabOk = grabOk_;
        s.usb.grabRetry = grabRetry_;
        s.usb.grabError = grabError_;
        s.usb.sequenceGap = sequenceGap_;
    }
    return s;
}

HRESULT BaseImpl::get_GigeSession(void* session)
{
    return device_ ? device_->getSessionInfo(session) : E_UNEXPECTED;
}

HRESULT BaseImpl::get_GigeAddress(void* address)
{
    return device_ ? device_->getAddress(address) : E_UNEXPECTED;
}

HRESULT BaseImpl::GigeWrite(unsigned type, unsigned count, const void* data)
{
    return device_ ? device_->GigeWrite(type, data, count) : E_UNEXPECTED;
}

HRESULT BaseImpl::GigeRead(unsigned type, unsigned count, void* buffer)
{
    return device_ ? device_->GigeRead(type, buffer, count) : E_UNEXPECTED;
}

HRESULT BaseImpl::set_Name(const char* name)
{
    return device_ ? device_->putName(name) : E_UNEXPECTED;
}

HRESULT BaseImpl::query_Name(char name[QUENDELVIS_NAME_SIZE])
{
    return device_ ? device_->getName(name) : E_UNEXPECTED;
}

HRESULT BaseImpl::WrAdOffset(unsigned short offset)
{
    if (!device_)
        return E_UNEXPECTED;
    uint8_t record[8] = {'$', '1', 'A', static_cast<uint8_t>(offset & 0xFF), static_cast<uint8_t>(offset >> 8),
                         '#', '2', 'D'};
    if (offset == kAdOffsetClear)
        memset(record, 0, sizeof record);
    HRESULT hr = device_->WriteEEPROM(kAdOffsetAddress, record, sizeof record);
    if (LogInfoOn())
        LogMessage("%s: write eeprom, hr = 0x%08x", "WrAdOffset", static_cast<unsigned>(hr));
    if (FAILED(hr))
        return hr;
    hr = device_->setAdOffset(offset);
    if (LogInfoOn())
        LogMessage("%s: hr = 0x%08x", "WrAdOffset", static_cast<unsigned>(hr));
    return hr;
}

// The region mode is not offered by any camera model.
HRESULT BaseImpl::put_RoiMode(int mode, unsigned a, unsigned b) { return E_NOTIMPL; }
HRESULT BaseImpl::get_RoiMode(int* mode, unsigned* a, unsigned* b) { return E_NOTIMPL; }
