// Operations of the camera object that reach the device's identity and side channels and
// forward to one operation of the device (ICam): versions, revision, LED, ST4 guiding through
// the camera, flash access words, the network session, the stored name, the AD offset and the
// grab statistics.
#include <cstdio>
#include <cstring>

#include "platform/ticks.h"
#include "sdk/camera/baseimpl.h"
#include "sdk/core/log.h"
#include "sdk/device/cusb.h"
#include "sdk/device/icam.h"
#include "sdk/device/io.h"
#include "sdk/device/model.h"
#include "sdk/pipeline/plbase.h"

namespace {

// The EEPROM record of the AD offset: "$1A", the offset (low byte first), "#2D".
constexpr uint32_t kAdOffsetAddress = 72;
// Passing this value to WrAdOffset blanks the EEPROM record: eight zero bytes are written in place
// of the tagged text. The value itself still goes on to setAdOffset.
constexpr uint16_t kAdOffsetClear = 0x8000;

}  // namespace

// Gate shared by the operations that need an open stream. It folds every success code of
// frontOpenStream into S_OK, so callers may compare the result with S_OK. Success also proves
// device_ is set, which is why callers use it afterwards without a test of their own.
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
    // USB cameras answer with one 16-bit word, major number in the high byte and minor in the low:
    // 0x0203 becomes "2.3". The text is written only when the read succeeds, so after a failure
    // the caller's buffer is as it was.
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
    // The transport is tested before the pointer, so a network camera answers E_NOTIMPL even for a
    // null pointer.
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
    // Directions 0 to 3 need a duration above zero, while direction 4 is accepted with any
    // duration. For example (2, 0) is refused, (4, 0) passes and (5, 100) is refused.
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
    // The device's 0 becomes 1 and every other answer becomes 0, so S_FALSE from the device is
    // returned as 0.
    return device_->ST4PlusGuideState() == 0 ? 1 : 0;
}

HRESULT BaseImpl::rwc_Flash(unsigned action, unsigned address, unsigned length, void* buffer)
{
    // The low 24 bits select the operation and the top byte is not judged here: 0xFF000005 counts
    // as operation 5. The device later receives the whole action word, top byte included.
    const unsigned op = action & 0xFFFFFF;
    if (op > 6)
        return E_INVALIDARG;
    // Operations 4 and 5 move data (FlashRead uses 4, FlashWrite 5), so both a buffer and a length
    // are required before the stream is opened.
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
    // Zeroed first, so that without a device the caller gets all zero counters.
    GrabStatistics s{};
    if (device_) {
        CamStat raw{};
        device_->stat(&raw);
        // The record is copied byte for byte, so both structures must keep the same size and the
        // same field order. The assertion catches a change of size only; reordered fields would
        // still compile.
        static_assert(sizeof raw == sizeof s);
        memcpy(&s, &raw, sizeof s);
    }
    // On a USB camera these four counters are kept by the camera object itself, so they replace
    // whatever the device's record held. The order matters: the copy above would overwrite them if
    // it came later.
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
    // The device takes the data before the count, the reverse of this method's own order. GigeRead
    // swaps its arguments in the same way.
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
    // Offset 0x0123 gives the bytes 24 31 41 23 01 23 32 44, which fill EEPROM addresses 72 to 79.
    uint8_t record[8] = {'$', '1', 'A', static_cast<uint8_t>(offset & 0xFF), static_cast<uint8_t>(offset >> 8),
                         '#', '2', 'D'};
    if (offset == kAdOffsetClear)
        memset(record, 0, sizeof record);
    // The record is stored before the running offset changes. If the write fails, the method
    // returns here and the device's current offset stays as it was.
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

// ---------------------------------------------------------------------------------------------
// Pipes and UART

HRESULT BaseImpl::read_Pipe(unsigned pipe, void* buffer, unsigned length)
{
    // Both arguments are checked before openStreamChecked, so a bad call never opens the stream.
    // write_Pipe keeps the same order.
    if (!buffer)
        return E_POINTER;
    if (length == 0)
        return E_INVALIDARG;
    const HRESULT hr = openStreamChecked();
    if (FAILED(hr))
        return hr;
    return device_->ReadPipe(pipe, buffer, length, &stopEvent_);
}

HRESULT BaseImpl::write_Pipe(unsigned pipe, const void* data, unsigned length)
{
    if (!data)
        return E_POINTER;
    if (length == 0)
        return E_INVALIDARG;
    const HRESULT hr = openStreamChecked();
    if (FAILED(hr))
        return hr;
    return device_->WritePipe(pipe, data, length);
}

HRESULT BaseImpl::feed_Pipe(unsigned pipe)
{
    if (isNetworkTransport())
        return E_NOTIMPL;
    const HRESULT hr = openStreamChecked();
    if (FAILED(hr))
        return hr;
    return device_->FeedPipe(pipe);
}

// Lengths travel in 16 bits: a longer request is refused, not cut short.
HRESULT BaseImpl::uartCheck(const void* data, unsigned length)
{
    if (!data)
        return E_POINTER;
    if (length > 0xFFFF)
        return E_INVALIDARG;
    const HRESULT hr = openStreamChecked();
    if (FAILED(hr))
        return hr;
    // A model with ioctrol above zero has its UART served by io_, which needs the sequencer and
    // the io_ object. read_UART and write_UART repeat the ioctrol test and then use io_ unchecked,
    // so the three conditions must stay the same.
    if (model_ && model_->ioctrol > 0 && (!device_->hasSequencer() || !io_))
        return E_NOTIMPL;
    return S_OK;
}

HRESULT BaseImpl::read_UART(unsigned char* buffer, unsigned length)
{
    const HRESULT hr = uartCheck(buffer, length);
    if (hr != S_OK)
        return hr;
    if (model_ && model_->ioctrol > 0)
        return io_->readData(buffer, static_cast<uint16_t>(length));
    // The cast cannot cut the length, because uartCheck has already refused more than 0xFFFF.
    return device_->readUart(buffer, static_cast<uint16_t>(length));
}

HRESULT BaseImpl::write_UART(const unsigned char* data, unsigned length)
{
    const HRESULT hr = uartCheck(data, length);
    if (hr != S_OK)
        return hr;
    if (model_ && model_->ioctrol > 0)
        return io_->writeData(data, static_cast<uint16_t>(length));
    return device_->writeUart(data, static_cast<uint16_t>(length));
}

// ---------------------------------------------------------------------------------------------
// Flash primitives: vendor requests on USB cameras, rwc_Flash actions on network cameras.

HRESULT BaseImpl::flashRequest(uint8_t direction, uint8_t request, uint16_t value, uint16_t index, void* data,
                               uint32_t length, uint32_t* transferred)
{
    // Only USB cameras take vendor requests. FlashMode has no network branch of its own and gets
    // its E_NOTIMPL from here. In the calls below, direction 1 goes with requests that bring data
    // back and 0 with those that do not.
    if (!usbDevice_)
        return E_NOTIMPL;
    const HRESULT hr = openStreamChecked();
    if (FAILED(hr))
        return hr;
    return usbDevice_->VenReq(VenReqSetup{direction, request, value, index, 0}, data, length, transferred, false);
}

HRESULT BaseImpl::FlashErase(unsigned block)
{
    if (!usbDevice_) {
        if (!device_)
            return E_UNEXPECTED;
        HRESULT hr = device_->rwcFlash(0xFF000006u, 0, 0, nullptr);
        if (FAILED(hr))
            return hr;
        // The erase is polled until done, for at most a minute.
        for (int polls = 0; polls < 600; ++polls) {
            // Only 0 ends the wait with success. Any other answer, a failure code included, counts
            // as not finished and is asked again after 100 ms, up to 600 times.
            if (device_->rwcFlash(0xFF000003u, 0, 0, nullptr) == 0)
                return S_OK;
            platform::sleepMs(100);
        }
        return HresultFromWin32(ERROR_SEM_TIMEOUT);
    }
    // The sector travels in the request's value.
    uint8_t answer = 0;
    // Only the low eight bits of the block number travel. Unlike the network branch, this one
    // returns after the request without polling.
    return flashRequest(1, 0x33, static_cast<uint16_t>(block & 0xFF), 0, &answer, 1, nullptr);
}

HRESULT BaseImpl::FlashWrite(const void* data, unsigned length, unsigned address)
{
    if (!data)
        return E_POINTER;
    if (!usbDevice_)
        return device_ ? device_->rwcFlash(0xFF000005u, address, length, const_cast<void*>(data)) : E_UNEXPECTED;
    return flashRequest(0, 0x31, 0, static_cast<uint16_t>(address), const_cast<void*>(data), length, nullptr);
}

HRESULT BaseImpl::FlashBusy()
{
    if (!usbDevice_)
        return device_ ? device_->rwcFlash(0xFF000003u, 0, 0, nullptr) : E_UNEXPECTED;
    // Starts out as busy, so a request that succeeds without filling the byte is not mistaken for
    // a finished operation.
    uint8_t busy = 0xFF;
    const HRESULT hr = flashRequest(1, 0x34, 0, 0, &busy, 1, nullptr);
    // A failed request is a failure, not "busy".
    if (FAILED(hr))
        return hr;
    return busy ? E_PENDING : S_OK;
}

HRESULT BaseImpl::FlashMode(unsigned mode)
{
    return flashRequest(0, 0x35, 0, static_cast<uint16_t>(mode & 0xFF), nullptr, 0, nullptr);
}

HRESULT BaseImpl::FlashRead(void* buffer, unsigned length, unsigned address)
{
    if (!buffer)
        return E_POINTER;
    if (!usbDevice_)
        return device_ ? device_->rwcFlash(0xFF000004u, address, length, buffer) : E_UNEXPECTED;
    uint32_t received = 0;
    const HRESULT hr = flashRequest(1, 0x32, 0, static_cast<uint16_t>(address), buffer, length, &received);
    // The byte count on success; a failure is reported as the failure.
    if (FAILED(hr))
        return hr;
    // Success is a byte count, so callers must test with FAILED and not compare with S_OK: 256
    // bytes read returns 256. A count larger than the buffer is reported as E_FAIL.
    return received <= length ? static_cast<HRESULT>(received) : E_FAIL;
}

HRESULT BaseImpl::Reboot()
{
    if (!usbDevice_)
        return E_NOTIMPL;
    platform::sleepMs(30);
    return flashRequest(0, 0xFE, 0, 0, nullptr, 0, nullptr);
}

HRESULT BaseImpl::get_AfParam(void* param)
{
    // The model is tested first, then the pointer, then the pipeline. A model without the focus
    // flag therefore answers E_NOTIMPL whatever the pointer is.
    if (!modelHasFlag(FLAG_FOCUS))
        return E_NOTIMPL;
    if (!param)
        return E_POINTER;
    if (!pipeline_)
        return E_UNEXPECTED;
    const HRESULT hr = pipeline_->PlbGetExtraInfo(param);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT BaseImpl::FlashImage(int kind, const void* image, QUENDELVIS_PROGRESS_CALLBACK progress, void* context)
{
    if (!image)
        return E_POINTER;
    if (!usbDevice_)
        return E_NOTIMPL;
    return usbDevice_->FlashImage(kind, image, progress, context);
}

HRESULT BaseImpl::VenReq(const VendorRequestSetup* setup, void* buffer, unsigned length, unsigned* transferred)
{
    if (!setup)
        return E_POINTER;
    if (!usbDevice_)
        return E_NOTIMPL;
    const HRESULT hr = openStreamChecked();
    if (FAILED(hr))
        return hr;
    // A local count lets the caller pass a null transferred. Once the request has been made the
    // count is handed over even if it failed; when the stream does not open, the caller's variable
    // is left alone.
    uint32_t count = 0;
    const HRESULT r = usbDevice_->VenReq(VenReqSetup{setup->direction, setup->request, setup->value, setup->index, 0},
                                         buffer, length, &count, false);
    if (transferred)
        *transferred = count;
    return r;
}
