// CUsb: construction, the open and close sequences, vendor requests, pipes, device memory.
#include "sdk/device/cusb.h"
#include "sdk/include/quendelvis.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <sys/utsname.h>

#include "sdk/core/log.h"

using platform::usb::IUsbDevice;
using platform::Event;
using platform::usb::UsbSetupPacket;

// Talks to one USB camera by two routes: a kernel driver reached through ioctl codes, or direct
// control and pipe transfers. OpenInternalHandle picks the route from the form of the id and
// records it in kernelDriver_ and winusb_. bOpenUSB then allocates the transfer events and buffers
// and sends the opening requests; CloseUSB reverses this and must run while the handle is still
// open. Device requests go through VenReq, which turns error numbers into results and can notify
// the event sink. An open handle is not yet a running camera: status tells the two apart.
std::atomic<uint32_t> g_UsbSlowGrab{0xFFFFFFFFu};

namespace {

// Keeps ASCII and writes '?' for any other UTF-16 unit, so a surrogate pair gives two. Null gives
// an empty string.
std::string narrow(const char16_t* s)
{
    std::string out;
    for (; s && *s; ++s)
        out.push_back(*s < 0x80 ? static_cast<char>(*s) : '?');
    return out;
}

// aligned_alloc wants a size that is a multiple of the alignment, so 65537 bytes become 65792.
// Size 0 still asks for 256, which leaves null to mean out of memory. The block is released with
// std::free.
uint8_t* alignedAlloc(uint32_t size)
{
    size_t rounded = (static_cast<size_t>(size) + 255) & ~static_cast<size_t>(255);
    return static_cast<uint8_t*>(std::aligned_alloc(256, rounded ? rounded : 256));
}

// A Win32 error as a result: 0x80070000 plus its low 16 bits (0 or below unchanged).
HRESULT errorResult(uint32_t e)
{
    // A code with its top bit set reads as negative and is already a failure result: 0x80070005
    // passes unchanged, while plain 5 becomes 0x80070005.
    if (static_cast<int32_t>(e) <= 0)
        return static_cast<HRESULT>(e);
    return HresultFromWin32(e);
}

}  // namespace

KvVendorRecord EncodeKvVendorRecord(const VenReqSetup& s)
{
    KvVendorRecord r{};
    r.direction = s.direction;
    r.kind = 2;
    r.request = s.request;
    r.wValue = s.wValue;
    r.wIndex = s.wIndex;
    return r;
}

// Gives back the four fields that EncodeKvVendorRecord copies. The record's kind is neither
// checked nor kept.
VenReqSetup DecodeKvVendorRecord(const KvVendorRecord& r)
{
    VenReqSetup s{};
    s.direction = r.direction;
    s.request = r.request;
    s.wValue = r.wValue;
    s.wIndex = r.wIndex;
    return s;
}

ICam::ICam() = default;

ICam::~ICam()
{
    if (LogInfoOn())
        LogMessage("%s", "~ICam");
}

// The sink and the hook are independent, and both are called when both are set. They run on the
// caller's thread, so a slow handler holds up the request that failed. The sink gets the address
// of a parameter, valid only during the call.
void ICam::notifySink(uint32_t code)
{
    if (eventSink)
        eventSink->EvtCallback(&code);
    if (eventHook)
        eventHook(code);
}

// The tables hold one entry fewer than n: 5 gives four, while 0 and 1 both give none. Entries that
// still fit keep their values, and new ones start at 0.
HRESULT ICam::setSequencerNumber(uint32_t n)
{
    size_t size = n > 0 ? n - 1 : 0;
    seqExpoTime.resize(size, 0);
    seqExpoGain.resize(size, 0);
    return S_OK;
}

CUsb::CUsb(uint8_t* resolutionIndex, uint32_t transferSize, uint8_t endpoint, const ModelRecord* model, Implcfg* cfg,
           const char16_t* id, uint32_t transferCount, uint8_t bridge2630)
{
    init(resolutionIndex, transferSize, endpoint, model, cfg, id, transferCount, bridge2630);
}

// For work that needs only the handle, such as GetStoredName. With no model or resolution index,
// currentWidth and currentHeight return 0.
CUsb::CUsb(const char16_t* id)
{
    init(nullptr, 0x10000, 0, nullptr, nullptr, id, 4, 0);
    packetSize = 4;
}

void CUsb::init(uint8_t* resolutionIndex, uint32_t transferSize, uint8_t endpoint, const ModelRecord* model,
                Implcfg* cfg, const char16_t* id, uint32_t transferCount, uint8_t bridge2630)
{
    resolutionIndex_ = resolutionIndex;
    transferSize_ = transferSize;
    endpoint_ = endpoint;
    model_ = model;
    cfg_ = cfg;
    // Capped because the event, buffer and overlapped slots are walked only up to
    // USB_MAX_TRANSFERS.
    transferCount_ = transferCount > USB_MAX_TRANSFERS ? USB_MAX_TRANSFERS : transferCount;
    bridge2630_ = bridge2630;
    // A failure value, so isOpened stays false and CloseUSB sends no closing requests until status
    // has been changed.
    status = E_UNEXPECTED;
    errorBudget_ = static_cast<int32_t>(transferCount_) + 1;
    size_t n = 0;
    // Copies at most 259 characters, which puts the terminator at index 259 at the latest. A
    // longer id is cut.
    for (; id && id[n] && n < 259; ++n)
        id_[n] = id[n];
    id_[n] = 0;
    if (LogInfoOn())
        LogMessage("%s: %s", "CUsb", narrow(id_).c_str());
}

CUsb::~CUsb()
{
    CloseUSB();
    CloseInternalHandle();
    freeTransfers();  // also when the file was closed before the stream was
    if (LogInfoOn())
        LogMessage("%s: vid = 0x%04hx, pid = 0x%04hx, packet = %u, nopackettimeout = %d", "~CUsb", vid_, pid_,
                   statPackets_, static_cast<int>(noPacketTimeout));
}

// The handle alone does not count as opened, because status must also hold a success value.
bool CUsb::isOpened()
{
    return dev_ != nullptr && status >= 0;
}

// Clears the whole structure first, so counters other than 4 and 5 read as 0.
void CUsb::stat(CamStat* out)
{
    if (!out)
        return;
    std::memset(out, 0, sizeof(*out));
    out->counter[4] = statRetries_;
    out->counter[5] = statRejected_;
}

// resolutionIndex_ points at a value held elsewhere and is read on each call, so a new resolution
// shows at once. A missing model or an index beyond the table gives 0.
uint32_t CUsb::currentWidth() const
{
    if (!model_ || !resolutionIndex_ || *resolutionIndex_ >= MODEL_MAX_RESOLUTIONS)
        return 0;
    return model_->res[*resolutionIndex_].width;
}

uint32_t CUsb::currentHeight() const
{
    if (!model_ || !resolutionIndex_ || *resolutionIndex_ >= MODEL_MAX_RESOLUTIONS)
        return 0;
    return model_->res[*resolutionIndex_].height;
}

// ---- open and close ----

HRESULT CUsb::OpenInternalHandle()
{
    // A repeated call keeps the handle that is already open.
    if (dev_)
        return S_OK;
    if (LogInfoOn())
        LogMessage("%s", "OpenInternalHandle");
    gone_ = 0;
    std::string id = narrow(id_);
    std::string fileName;
    bool driver = false;
    // An id starting with a backslash is a device path that names vendor and product, in lower or
    // upper case. Any other id must be a number and a hexadecimal product id, and selects the
    // kernel driver.
    if (!id.empty() && id[0] == '\\') {
        unsigned short vid = 0, pid = 0;
        if (std::sscanf(id.c_str(), "\\\\?\\usb#vid_%04hx&pid_%04hx", &vid, &pid) != 2 &&
            std::sscanf(id.c_str(), "\\\\?\\USB#VID_%04hx&PID_%04hx", &vid, &pid) != 2)
            return E_FAIL;
        if (vid == 0 || pid == 0)
            return E_FAIL;
        vid_ = vid;
        pid_ = pid;
        fileName = id + "#" + platform::usb::USB_INTERFACE_CLASS;
    } else {
        unsigned number = 0;
        unsigned short pid = 0;
        char extra = 0;
        // The trailing %c catches leftover text: "3-1a2b" gives two conversions and passes, while
        // "3-1a2bx" gives three and is refused.
        if (id.empty() || std::sscanf(id.c_str(), "%u-%04hx%c", &number, &pid, &extra) != 2)
            return E_FAIL;
        pid_ = pid;
        fileName = "\\\\.\\korvis-" + id;
        driver = true;
    }
    std::unique_ptr<IUsbDevice> dev;
    uint32_t e = platform::usb::UsbOpen(fileName, dev);
    if (e != 0 || !dev) {
        if (e == ERROR_BUSY) {
            if (LogErrorOn())
                LogMessage("%s: busy", "OpenInternalHandle");
            return HR_BUSY;
        }
        if (e == ERROR_ACCESS_DENIED) {
            // Not another program: this user may not open the device. Say what gives access.
            if (LogErrorOn())
                LogMessage("%s: access denied: this user may not open the camera's USB device; install the "
                           "library's udev rules (into /etc/udev/rules.d) or join the plugdev group, then plug the "
                           "camera in again",
                           "OpenInternalHandle");
            return E_ACCESSDENIED;
        }
        // Error 0 without a device would otherwise turn into S_OK, so it is reported as a missing
        // file.
        if (e == 0)
            e = ERROR_FILE_NOT_FOUND;
        if (LogErrorOn())
            LogMessage("%s: err, %u", "OpenInternalHandle", e);
        return errorResult(e);
    }
    // Kept so that checkRemoved can look the device up by name after a failure.
    fileName_ = fileName;
    dev_ = std::move(dev);
    if (driver) {
        kernelDriver_ = 1;
        // The result is not used: the open succeeds even if the descriptor cannot be read, and
        // revision_ then keeps what it held.
        PostOpenHandle();
        return S_OK;
    }
    kernelDriver_ = 0;
    winusb_ = true;
    dev_->setPipePolicy(0, 3, 1000);
    // endpoint_ carries no direction bit. Setting 0x80 makes it the IN address, so 1 becomes 0x81,
    // and 0 means there is no stream endpoint to set up.
    if (endpoint_)
        dev_->setPipePolicy(endpoint_ | 0x80, 7, 1);
    PostOpenHandle();
    return S_OK;
}

HRESULT CUsb::PostOpenHandle()
{
    if (LogInfoOn())
        LogMessage("%s", "PostOpenHandle");
    platform::usb::UsbDeviceDescriptor d{};
    uint32_t e;
    if (kernelDriver_) {
        uint32_t got = 0;
        e = dev_->deviceIoControl(platform::usb::IOCTL_KV_GET_DESCRIPTOR, nullptr, 0, &d, sizeof(d), &got);
        // The driver's form of id names no vendor, so vid_ has to come from the descriptor on this
        // route. A short answer leaves it alone.
        if (e == 0 && got >= sizeof(d))
            vid_ = d.idVendor;
    } else {
        e = dev_->getDeviceDescriptor(&d);
    }
    if (e != 0)
        return errorResult(e);
    revision_ = d.bcdDevice;
    if (LogInfoOn())
        LogMessage("%s: %hu", "GetRevision", revision_);
    return S_OK;
}

// Drops only the handle. CloseUSB must come first, since it skips its closing requests once dev_
// is null.
void CUsb::CloseInternalHandle()
{
    if (LogInfoOn())
        LogMessage("%s: <--", "CloseInternalHandle");
    winusb_ = false;
    dev_.reset();
    if (LogInfoOn())
        LogMessage("%s: -->", "CloseInternalHandle");
}

// Needs dev_ to be set, which the callers check. A local count stands in when the caller wants
// none.
HRESULT CUsb::ioctl(uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outLength, uint32_t* returned)
{
    uint32_t local = 0;
    uint32_t e = dev_->deviceIoControl(code, in, inLength, out, outLength, returned ? returned : &local);
    return errorResult(e);
}

HRESULT CUsb::bOSVer()
{
    // The host's system version: the kernel release's major and minor numbers.
    unsigned major = 0, minor = 0;
    utsname u{};
    if (uname(&u) == 0)
        std::sscanf(u.release, "%u.%u", &major, &minor);
    if (LogInfoOn())
        LogMessage("%s: %04hx, %04x", "bOSVer", static_cast<unsigned short>(major), minor);
    // Packs major and minor into one word, a byte each: release 6.8 gives 0x0608. If uname fails,
    // 0 is sent.
    VenReqSetup s{0, 0x17, 0x5749, static_cast<uint16_t>(((major & 0xFF) << 8) | (minor & 0xFF)), 0};
    return VenReq(s, nullptr, 0, nullptr, true);
}

HRESULT CUsb::bOpenUSB(bool legacyInit, bool setInterface)
{
    if (LogInfoOn())
        LogMessage("%s", "bOpenUSB");
    // Each open starts with a full budget, one more than the number of transfers: 4 transfers give
    // 5.
    errorBudget_ = static_cast<int32_t>(transferCount_) + 1;
    HRESULT hr = OpenInternalHandle();
    if (!dev_)
        return FAILED(hr) ? hr : E_FAIL;
    // ReadPipe uses this one event in place of a new one per call, so with it two ReadPipe calls
    // must not overlap.
    if (model_ && (model_->flag & FLAG_HEARTBEAT) && !pipeEvent_)
        pipeEvent_ = std::make_unique<Event>(true, false);
    // Slots filled by an earlier open are reused. Running out of memory undoes the whole open
    // here, while later failures leave handle and buffers for CloseUSB or the destructor to
    // release.
    for (uint32_t i = 0; i < transferCount_; ++i) {
        if (!events_[i])
            events_[i] = std::unique_ptr<Event>(new (std::nothrow) Event(true, false));
        if (!buffers_[i])
            buffers_[i] = alignedAlloc(transferSize_);
        if (!events_[i] || !buffers_[i]) {
            freeTransfers();
            CloseInternalHandle();
            return E_OUTOFMEMORY;
        }
        overlapped_[i].event = events_[i].get();
    }
    if (bridge2630_)
        bOSVer();
    if (setInterface && !(model_ && (model_->flag & FLAG_USB30)) && kernelDriver_) {
        // Starts at -1 so that an answer the driver never wrote counts as a failure.
        int32_t answer = -1;
        uint32_t got = 0;
        if (FAILED(ioctl(platform::usb::IOCTL_KV_ALT_QUERY, nullptr, 0, &answer, sizeof(answer), &got)) || answer < 0)
            return E_FAIL;
        // Only an answer of 0 leads to setting 1 being selected, then confirmed after a pause. The
        // results of both calls are ignored, so the open goes on regardless.
        if (answer == 0) {
            if (LogInfoOn())
                LogMessage("%s: %hhu", "SetInterface", static_cast<unsigned char>(1));
            uint8_t alt[2] = {0, 1};
            ioctl(platform::usb::IOCTL_KV_SELECT_ALT, alt, 2, nullptr, 0, nullptr);
            platform::usb::UsbSleep(30);
            uint32_t one = 1;
            ioctl(platform::usb::IOCTL_KV_ALT_CONFIRM, &one, 4, nullptr, 0, nullptr);
        }
    }
    if (isOldFirmware()) {
        if (!legacyInit)
            return S_OK;
        // The three steps run in this order and stop at the first failure. Without legacyInit, old
        // firmware is sent none of them.
        for (uint8_t mode : {1, 0, 1}) {
            hr = bLegacyInit(mode);
            if (FAILED(hr))
                return hr;
        }
        return S_OK;
    }
    if (LogInfoOn())
        LogMessage("%s", "bNewOpen");
    hr = VenReq(VenReqSetup{0, 0x87, 0, 0, 0}, nullptr, 0, nullptr, true);
    return FAILED(hr) ? hr : S_OK;
}

// No transfer may be in flight here, or it would write into freed memory. All slots are walked
// whatever transferCount_ says, since unused ones are null and freeing null does nothing. The
// event pointers in overlapped_ only borrow from events_, so they are cleared along with them.
void CUsb::freeTransfers()
{
    pipeEvent_.reset();
    for (uint32_t i = 0; i < USB_MAX_TRANSFERS; ++i) {
        overlapped_[i].event = nullptr;
        events_[i].reset();
        std::free(buffers_[i]);
        buffers_[i] = nullptr;
    }
}

void CUsb::CloseUSB()
{
    if (LogInfoOn())
        LogMessage("%s: <--", "CloseUSB");
    if (dev_) {
        // status is reset before the closing requests go out, so a second close, such as the
        // destructor's, does not send them again.
        if (status != E_UNEXPECTED) {
            status = E_UNEXPECTED;
            if (isOldFirmware()) {
                bLegacyInit(0);
                bLegacyFini();
            } else {
                bool coolerOff = false;
                if (model_ && (model_->flag & FLAG_TEC_ONOFF)) {
                    setTec(0);
                    coolerOff = true;
                }
                if (model_ && (model_->flag & FLAG_FAN)) {
                    setFan(0);
                    coolerOff = true;
                }
                // The pause is needed only if the cooler or the fan was just switched off, and it
                // comes before the closing request.
                if (coolerOff)
                    platform::usb::UsbSleep(50);
                if (LogInfoOn())
                    LogMessage("%s", "bNewClose");
                // A failure does not stop the close: the device may already be unplugged, and the
                // buffers must be freed either way.
                VenReq(VenReqSetup{0, 0x88, 0, 0, 0}, nullptr, 0, nullptr, true);
            }
        }
        // Runs even if the camera was never started, because bOpenUSB allocates before its opening
        // requests.
        freeTransfers();
        statRetries_ = statPackets_ = statRejected_ = 0;
        seqExpoTime.clear();
        seqExpoGain.clear();
        zeroA_ = zeroB_ = 0;
    }
    if (LogInfoOn())
        LogMessage("%s: -->", "CloseUSB");
}

// ---- vendor requests ----

HRESULT CUsb::VenReq(const VenReqSetup& setup, void* data, uint32_t length, uint32_t* transferred, bool notify)
{
    if (!dev_)
        return E_UNEXPECTED;
    const bool in = setup.direction != 0;
    if (LogTraceOn(LOG_MASK_INFO))
        LogMessage("%s(%s): 0x%02hhx, 0x%04hx, 0x%04hx", "VenReq", in ? "IN" : "OUT", setup.request, setup.wIndex,
                   setup.wValue);
    // count always has a target and starts at 0, so after a failed transfer the caller does not
    // read an old value.
    uint32_t local = 0;
    uint32_t* count = transferred ? transferred : &local;
    *count = 0;
    uint32_t e;
    if (kernelDriver_) {
        // The driver takes the request as its input record, and the data goes in the output buffer
        // argument for both directions.
        KvVendorRecord rec = EncodeKvVendorRecord(setup);
        e = dev_->deviceIoControl(platform::usb::IOCTL_KV_VENDOR_REQUEST, &rec, sizeof(rec), data, length, count);
    } else {
        if (!winusb_)
            return E_UNEXPECTED;
        // 0xC0 is a vendor request from device to host, 0x40 one from host to device. The length
        // field has 16 bits, so callers must stay below 65536; ReadDefect, for one, reads in
        // pieces of 4096.
        UsbSetupPacket pkt{static_cast<uint8_t>(in ? 0xC0 : 0x40), setup.request, setup.wValue, setup.wIndex,
                           static_cast<uint16_t>(length)};
        e = dev_->controlTransfer(pkt, data, count);
        if (e == ERROR_NOACCESS && data) {
            // The data lies where the transfer cannot reach it (read-only memory): once more
            // through a writable copy.
            size_t size = length ? length : 1;
            // Rounded up to a multiple of 16 as aligned_alloc wants: 72 bytes become 80.
            auto* copy = static_cast<uint8_t*>(std::aligned_alloc(16, (size + 15) & ~size_t(15)));
            if (copy) {
                std::memcpy(copy, data, length);
                e = dev_->controlTransfer(pkt, copy, count);
                // Only a read copies back, and never more than length even if the reported count
                // is larger.
                if (e == 0 && in)
                    std::memcpy(data, copy, *count < length ? *count : length);
                std::free(copy);
            }
        }
    }
    if (LogTraceOn(LOG_MASK_INFO))
        LogMessage("%s: 0x%02hhx, errno = %u", "VenReq", setup.request, e);
    else if (e != 0 && LogErrorOn())
        LogMessage("%s: errno = %u", "VenReq", e);
    if (e == 0)
        return S_OK;
    // These errors all become HR_GEN_FAILURE. With notify false, as in ReadEEPROM and WriteEEPROM,
    // the caller gets the result but the sink hears nothing.
    if (platform::usb::IsUsbTransferFailure(e)) {
        if (notify) {
            if (LogInfoOn())
                LogMessage("%s: 0x%x", "EvtCallback", static_cast<unsigned>(HR_GEN_FAILURE));
            notifySink(static_cast<uint32_t>(HR_GEN_FAILURE));
        }
        return HR_GEN_FAILURE;
    }
    // A failed transfer is never reported as success, whatever error number came with it.
    return errorResult(e) == S_OK ? E_FAIL : errorResult(e);
}

// Old firmware takes the write as a one-byte IN request whose answer is thrown away; newer
// firmware takes an OUT request without data.
HRESULT CUsb::writeRequest(uint8_t request, uint16_t wValue, uint16_t wIndex)
{
    if (isOldFirmware()) {
        uint8_t discard = 0;
        return VenReq(VenReqSetup{1, request, wValue, wIndex, 0}, &discard, 1, nullptr, true);
    }
    return VenReq(VenReqSetup{0, request, wValue, wIndex, 0}, nullptr, 0, nullptr, true);
}

// ---- pipes ----

HRESULT CUsb::AbortPipe()
{
    if (LogInfoOn())
        LogMessage("%s", "AbortPipe");
    if (!dev_)
        return E_UNEXPECTED;
    if (kernelDriver_) {
        uint32_t zero = 0;
        return ioctl(platform::usb::IOCTL_KV_ABORT_PIPE, &zero, 4, nullptr, 0, nullptr);
    }
    if (!winusb_)
        return E_UNEXPECTED;
    return errorResult(dev_->abortPipe(endpoint_ | 0x80));
}

// Returns nothing, so a caller cannot see whether the reset worked.
void CUsb::ResetPipe()
{
    if (LogErrorOn())
        LogMessage("%s", "ResetPipe");
    if (!dev_)
        return;
    if (kernelDriver_) {
        uint32_t zero = 0;
        ioctl(platform::usb::IOCTL_KV_RESET_PIPE, &zero, 4, nullptr, 0, nullptr);
    } else if (winusb_) {
        dev_->resetPipe(endpoint_ | 0x80);
    }
}

// The count travels in 16 bits, so it must stay below 65536.
HRESULT CUsb::FeedPipe(uint32_t count)
{
    if (LogVerboseOn())
        LogMessage("%s: %u", "FeedPipe", count);
    return VenReq(VenReqSetup{0, 0x36, static_cast<uint16_t>(count), 0, 0}, nullptr, 0, nullptr, true);
}

HRESULT CUsb::ReadPipe(uint32_t pipe, void* buffer, uint32_t length, StopEvent* abort)
{
    // A result of 0 or more is the number of bytes read, so 0 is a success without data. Failures
    // are negative.
    if (!dev_)
        return E_UNEXPECTED;
    if (kernelDriver_) {
        // The driver counts pipes from 0, so pipe 1 goes over as 0. Neither the abort event nor
        // readPipeMaxWaitMs is consulted on this route.
        uint32_t number = pipe - 1, got = 0;
        HRESULT hr = ioctl(platform::usb::IOCTL_KV_PIPE_READ, &number, 4, buffer, length, &got);
        return FAILED(hr) ? hr : static_cast<HRESULT>(got);
    }
    if (!winusb_)
        return E_UNEXPECTED;
    Event localEvent(true, false);
    Event* ev = pipeEvent_ ? pipeEvent_.get() : &localEvent;
    // The shared event may still be set from the previous read, and the wait would then end at
    // once.
    ev->reset();
    platform::usb::UsbOverlapped ov;
    ov.event = ev;
    uint8_t ep = static_cast<uint8_t>(pipe | 0x80);
    uint32_t e = dev_->readPipeAsync(ep, buffer, length, &ov);
    uint32_t count = 0;
    // The read finished at once, so there is nothing to wait for and the count is already in ov.
    if (e == 0)
        return static_cast<HRESULT>(ov.count);
    if (e != ERROR_IO_PENDING) {
        if (LogErrorOn())
            LogMessage("%s: errno = %u", "ReadPipe", e);
        return e == platform::usb::USB_ERROR_INVALID_FUNCTION ? E_INVALIDARG : errorResult(e);
    }
    Event* waits[2] = {ev, abort};
    // Without an abort event the wait is bounded, so a silent device cannot hang the caller.
    uint32_t w = platform::waitAny(waits, abort ? 2 : 1, abort ? platform::kInfinite : readPipeMaxWaitMs);
    if (w != platform::kWaitObject0) {
        if (LogInfoOn())
            LogMessage("%s: abort pipe = %u", "ReadPipe", pipe);
        // The abort only asks for the end. The waiting getOverlappedResult then holds this call
        // until the transfer is over, because ov, the local event and the caller's buffer must not
        // be touched after the return.
        dev_->abortPipe(ep);
        dev_->getOverlappedResult(&ov, &count, true);
        // Index 1 is the abort event. Any other outcome is reported as a timeout, 0x80070079.
        return w == platform::kWaitObject0 + 1 ? E_UNEXPECTED : HresultFromWin32(ERROR_SEM_TIMEOUT);
    }
    e = dev_->getOverlappedResult(&ov, &count, true);
    if (e != 0)
        return errorResult(e);
    return static_cast<HRESULT>(count);
}

HRESULT CUsb::WritePipe(uint32_t pipe, const void* data, uint32_t length)
{
    if (LogVerboseOn())
        LogMessage("%s: %u, %p, %u", "WritePipe", pipe, data, length);
    if (!dev_)
        return E_UNEXPECTED;
    if (kernelDriver_) {
        uint32_t got = 0;
        HRESULT hr = ioctl(platform::usb::IOCTL_KV_PIPE_WRITE, &pipe, 4, const_cast<void*>(data), length, &got);
        return FAILED(hr) ? hr : static_cast<HRESULT>(got);
    }
    if (!winusb_)
        return E_UNEXPECTED;
    uint32_t got = 0;
    // Blocks until written. Unlike a read, the endpoint address gets no 0x80, since that bit marks
    // the IN direction.
    uint32_t e = dev_->writePipe(static_cast<uint8_t>(pipe & 0xFF), data, length, &got);
    return e ? errorResult(e) : static_cast<HRESULT>(got);
}

bool CUsb::checkRemoved(uint32_t error)
{
    // Once a removal is seen the answer stays true until OpenInternalHandle opens a new handle.
    if (gone_)
        return true;
    // An aborted transfer is the normal result of AbortPipe and says nothing about the device.
    if (error == 0 || error == ERROR_OPERATION_ABORTED)
        return false;
    if (error != platform::usb::USB_ERROR_NO_DEVICE) {
        // Any other failure may come from a device that is still there (a stall, a CRC error on
        // a long cable): the camera driver, else a fresh enumeration, tells.
        bool gone;
        uint8_t removed = 0;
        uint32_t got = 0;
        // If the driver cannot answer, the lookup by fileName_ decides. An empty name has nothing
        // to look up and counts as gone.
        if (kernelDriver_ && dev_ && SUCCEEDED(ioctl(platform::usb::IOCTL_KV_REMOVED, nullptr, 0, &removed, 1, &got)) &&
            got >= 1)
            gone = removed != 0;
        else
            gone = fileName_.empty() || !platform::usb::UsbDevicePresent(fileName_);
        if (!gone)
            return false;
    }
    if (LogErrorOn())
        LogMessage("%s: device gone, errno = %u", "checkRemoved", error);
    gone_ = 1;
    return true;
}

bool CUsb::deviceRemoved()
{
    if (gone_)
        return true;
    if (!dev_)
        return false;
    // The handle answers "no device" once its device has left; else the camera driver or a
    // fresh enumeration tells.
    platform::usb::UsbDeviceDescriptor d{};
    const uint32_t e = dev_->getDeviceDescriptor(&d);
    // Error 0 would make checkRemoved return false at once, so a good descriptor is passed on as a
    // timeout, which forces the presence check.
    return checkRemoved(e != 0 ? e : platform::usb::USB_ERROR_TIMEOUT);
}

// ---- device memory and identity ----

HRESULT CUsb::ReadEEPROM(uint32_t address, uint8_t* buffer, uint32_t length)
{
    // Only the low 16 bits of the address are sent: 0x10000 would read from 0. The result is the
    // byte count, which can be short, so callers compare it with what they asked for.
    uint32_t got = 0;
    HRESULT hr = VenReq(VenReqSetup{1, eepromReadRequest(), static_cast<uint16_t>(address), 0, 0}, buffer, length, &got,
                        false);
    return FAILED(hr) ? hr : static_cast<HRESULT>(got);
}

HRESULT CUsb::WriteEEPROM(uint32_t address, const uint8_t* buffer, uint32_t length)
{
    // The const_cast is there because VenReq takes one pointer type for both directions; an OUT
    // request only reads the buffer.
    uint32_t got = 0;
    HRESULT hr = VenReq(VenReqSetup{0, eepromWriteRequest(), static_cast<uint16_t>(address), 0, 0},
                        const_cast<uint8_t*>(buffer), length, &got, false);
    return FAILED(hr) ? hr : static_cast<HRESULT>(got);
}

// text16 needs room for 16 bytes. An answer without any bytes is a failure, not an empty text.
HRESULT CUsb::readVersion(uint8_t request, char* text16)
{
    if (!text16)
        return E_POINTER;
    uint8_t raw[16] = {};
    uint32_t got = 0;
    HRESULT hr = VenReq(VenReqSetup{1, request, 0, 0, 0}, raw, 16, &got, true);
    if (FAILED(hr))
        return hr;
    if (got == 0)
        return E_FAIL;
    // Only the bytes received count, and the text always ends within the 16 bytes: a device
    // that fills all 16 loses the last one to the terminator.
    if (got > 15)
        got = 15;
    std::memcpy(text16, raw, got);
    text16[got] = 0;
    return S_OK;
}

HRESULT CUsb::getFwVersion(char* text16)
{
    return readVersion(0x1E, text16);
}

HRESULT CUsb::getHwVersion(char* text16)
{
    return readVersion(0x1F, text16);
}

HRESULT CUsb::deviceReset()
{
    return VenReq(VenReqSetup{0, 0x30, 0, 0, 0}, nullptr, 0, nullptr, true);
}

// The index goes in the high byte and the state in the low one: index 2 with state 1 gives 0x0201.
// Both must fit in 8 bits.
HRESULT CUsb::putLedState(uint16_t index, uint16_t state, uint16_t period)
{
    return VenReq(VenReqSetup{0, 0xED, period, static_cast<uint16_t>((index << 8) | (state & 0xFF)), 0}, nullptr, 0,
                  nullptr, true);
}

HRESULT CUsb::getHeartbeat(uint32_t* out)
{
    uint8_t b[2] = {};
    uint32_t got = 0;
    HRESULT hr = VenReq(VenReqSetup{1, 0x93, 0, 0, 0}, b, 2, &got, true);
    if (FAILED(hr))
        return hr;
    // The high byte comes first: 0x03 0xE8 gives 1000. A null out still sends the request.
    if (out)
        *out = b[0] * 256u + b[1];
    return S_OK;
}

// The value goes out in 16 bits, so 65535 is the largest that arrives whole.
HRESULT CUsb::setHeartbeat(uint32_t ms)
{
    return VenReq(VenReqSetup{0, 0x92, static_cast<uint16_t>(ms), 0, 0}, nullptr, 0, nullptr, true);
}

HRESULT CUsb::writeUart(const uint8_t* data, uint16_t length)
{
    uint32_t got = 0;
    HRESULT hr = VenReq(VenReqSetup{0, 0xEC, 0, 0, 0}, const_cast<uint8_t*>(data), length, &got, true);
    return FAILED(hr) ? hr : static_cast<HRESULT>(got);
}

HRESULT CUsb::readUart(uint8_t* buffer, uint16_t length)
{
    uint32_t got = 0;
    HRESULT hr = VenReq(VenReqSetup{1, 0xEB, 0, 0, 0}, buffer, length, &got, true);
    return FAILED(hr) ? hr : static_cast<HRESULT>(got);
}

// Subtracting 126 modulo 256 is the same as adding 130, so direction 0 gives 0x82 and 1 gives
// 0x83. On false, code is left untouched.
bool ST4RequestCode(uint32_t direction, uint8_t* code)
{
    if (direction > ST4_STOP)
        return false;
    *code = static_cast<uint8_t>((direction - 126u) & 0xFF);
    return true;
}

HRESULT CUsb::ST4PlusGuide(uint32_t direction, uint32_t duration)
{
    uint8_t code = 0;
    // The request carries duration / 30 in 16 bits: a longer pulse is refused, not cut short.
    if (!ST4RequestCode(direction, &code) || duration / 30 > 0xFFFF)
        return E_INVALIDARG;
    // The device gets quotient and remainder: 1000 is sent as 33 and 10. The largest duration
    // accepted is 1966079.
    return VenReq(VenReqSetup{0, code, static_cast<uint16_t>(duration / 30), static_cast<uint16_t>(duration % 30), 0},
                  nullptr, 0, nullptr, true);
}

// Gives 1 or 0 and never an error, so a failed request looks the same as no guiding.
HRESULT CUsb::ST4PlusGuideState()
{
    uint8_t b = 0;
    uint32_t got = 0;
    if (FAILED(VenReq(VenReqSetup{1, 0x81, 0, 0, 0}, &b, 1, &got, true)))
        return 0;
    return b ? 1 : 0;
}

HRESULT CUsb::bEEPROMRead(uint32_t address, uint8_t* buffer, uint32_t length, uint32_t* transferred)
{
    // The address is split over two 16-bit fields, so 0x12345 goes out as 0x2345 and 1.
    HRESULT hr = VenReq(VenReqSetup{1, 0x20, static_cast<uint16_t>(address & 0xFFFF), static_cast<uint16_t>(address >> 16), 0},
                        buffer, length, transferred, true);
    if (LogInfoOn())
        LogMessage("%s: addr = %u, size = %u, return = %u", "bEEPROMRead", address, length,
                   transferred ? *transferred : 0u);
    return hr;
}

// Returns the number of bytes stored, or 0 on any failure. The buffer needs room for 0x20000
// bytes, since the size is known only once the device has answered.
uint32_t CUsb::ReadDefect(uint8_t* buffer)
{
    if (!buffer)
        return 0;
    uint32_t got = 0;
    uint8_t head[4] = {};
    if (FAILED(bEEPROMRead(0, head, 4, &got)) || got != 4)
        return 0;
    // Little-endian: the bytes 10 02 00 00 (hex) give 528.
    uint32_t length = head[0] | (head[1] << 8) | (head[2] << 16) | (uint32_t(head[3]) << 24);
    if (LogInfoOn())
        LogMessage("%s: %u", "ReadDefect", length);
    if (length == 0 || length > 0x20000)
        return 0;
    // The stored size is 32 bytes more than the length and is capped: 528 gives 560, while 0x1FFF0
    // gives 0x20000.
    uint32_t total = length + 32 > 0x20000 ? 0x20000 : length + 32;
    if (LogInfoOn())
        LogMessage("%s: %u", "ReadDefect", total);
    // Starts again at address 0, so the length bytes land in the buffer too. A total of 10000 is
    // read as 4096, 4096 and 1808. One short piece fails the whole read, though earlier pieces are
    // already in the buffer.
    for (uint32_t a = 0; a < total;) {
        uint32_t chunk = total - a < 4096 ? total - a : 4096;
        got = 0;
        if (FAILED(bEEPROMRead(a, buffer + a, chunk, &got)) || got != chunk)
            return 0;
        a += chunk;
    }
    return total;
}

// Eight characters without a terminator, so it is compared and copied by size and not as a string.
static const char kNameTag[8] = {'$', 'N', 'A', 'M', 'E', 'V', '1', '$'};

HRESULT CUsb::putName(const char* name)
{
    // Looks at no more than 64 characters. The longest name accepted has 63, which leaves a zero
    // at the end of the 72-byte record. A null or empty name stores the tag with zeros, which
    // getName reports as S_FALSE.
    size_t n = name ? strnlen(name, 64) : 0;
    if (n >= 64)
        return E_INVALIDARG;
    uint8_t rec[72] = {};
    std::memcpy(rec, kNameTag, 8);
    if (n)
        std::memcpy(rec + 8, name, n);
    HRESULT hr = WriteEEPROM(0, rec, 72);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CUsb::getName(char* name64)
{
    uint8_t rec[72] = {};
    HRESULT hr = ReadEEPROM(0, rec, 72);
    // ReadEEPROM returns a byte count, so this one test catches both a failed and a short read.
    if (hr != 72)
        return E_NOTIMPL;
    if (std::memcmp(rec, kNameTag, 8) != 0)
        return E_UNEXPECTED;
    if (rec[8] == 0)
        return S_FALSE;
    // name64 needs room for 64 bytes. It may be null when the caller only wants to know whether a
    // name is stored.
    if (name64) {
        std::memcpy(name64, rec + 8, 64);
        name64[63] = 0;  // a stored name is never read past the record
    }
    return S_OK;
}

HRESULT GetStoredName(const char16_t* id, char* name64)
{
    CUsb usb(id);
    // Opens just the handle and not the camera, so no opening or closing requests are sent and no
    // transfer buffers are allocated.
    HRESULT hr = usb.OpenInternalHandle();
    if (FAILED(hr))
        return hr;
    hr = usb.getName(name64);
    usb.CloseInternalHandle();
    return hr;
}
