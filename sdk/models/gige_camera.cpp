// The GigE camera handle (see gige_camera.h), and its registration with the transport at load:
// where model records are stored and how a "~name" identifier becomes a handle.
#include "sdk/models/gige_camera.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "sdk/core/implcfg.h"
#include "sdk/core/log.h"
#include "sdk/device/model.h"

namespace {

// Serves a network camera as a camera handle: the camera object's calls become numbered commands
// on a shared gige::GCam channel, which also delivers the image packets. Loading the module
// registers a model store and an opener; the opener passes the channel through a thread-local to
// the GImpl constructor. openStream then takes the session and sets owner_, which streaming needs,
// and startSequence installs the callbacks and starts the engine. From there packets reach
// onframe, which takes a front buffer from one ImplGam hook and returns it through the other.
// Without a channel, calls fail with E_UNEXPECTED, do nothing or give a fallback value.
constexpr HRESULT kBusy = static_cast<HRESULT>(0x800700AA);
// Flash transfers go in blocks of this size (the largest a request carries).
constexpr uint32_t kFlashBlock = 1024;
// The stored defect table is in flash area 1 and holds at most this many bytes.
constexpr uint32_t kDefectArea = 1;
constexpr uint32_t kDefectTableMax = 0x20000;
// Commands of flash area n are the area-0 command plus n x 0x10000.
constexpr uint32_t kAreaRead = 0x4004, kAreaWrite = 0x4005, kAreaErase = 0x4006, kAreaBusy = 0x4007;
// The camera's serial port: present, data out (a block), data in (a query).
constexpr uint32_t kDataPort = 8300, kDataWrite = 8303, kDataRead = 8304;
// Models whose samples take two bytes: flag bits 12 to 15, 35 to 37, 41 and 42.
constexpr uint64_t kWideSampleFlags = 0xF000ull | (7ull << 35) | (3ull << 41);
// Pins the mask as one number: bits 12 to 15 give 0xF000, 7 << 35 gives 0x3800000000 and 3 << 41
// gives 0x60000000000. Changing one shift without the total stops the build.
static_assert(kWideSampleFlags == 0x6380000F000ull);

// The channel of the camera being opened, handed to the GImpl constructor on this thread.
thread_local std::shared_ptr<gige::GCam> t_opening;

uint32_t ResolutionIndex(const PlBase& front) { return front.resIndex; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction

UsbModelParams GImpl::ParamsOf(const gige::GInfo& info)
{
    // Builds the parameters a USB model would bring with it from what the camera reported about
    // itself. A camera that lists no exposure parameter gets 100, 10000000 and 10000 as minimum,
    // maximum and default.
    UsbModelParams p{};
    // A borrowed pointer into info.modelName: the result must not outlive info, nor the name
    // change while it is in use. OpenGige meets this by holding the channel during construction.
    p.code = info.modelName.c_str();
    p.rawBufferSize = FrameBufferSize(info);
    p.bayerCode = info.bayer;
    p.modeCount = static_cast<uint32_t>(info.res.size());
    const gige::GParam* e = info.param(gige::kCmdExpoTime);
    // A reported minimum of 0 or less becomes 1, because the value goes on as unsigned and a
    // negative one would turn huge. The next line likewise raises a maximum below the reported
    // minimum to that minimum.
    p.expoMin = e ? static_cast<uint32_t>(std::max(e->min, 1)) : 100;
    p.expoMax = e ? static_cast<uint32_t>(std::max(e->max, e->min)) : 10000000;
    p.expoDefault = e ? static_cast<uint32_t>(e->def) : 10000;
    return p;
}

// Room for the first listed resolution plus one spare row, 512 samples and the trailer. 1024 x
// 1024 with one-byte samples gives 1024 x 1025 + 512 = 1050112 bytes before the trailer, and twice
// that for a wide-sample model. The list must hold at least one resolution. The arithmetic is
// 64-bit, and the result is capped at 0x7FFFFFFF.
uint32_t GImpl::FrameBufferSize(const gige::GInfo& info)
{
    const uint64_t w = info.res.front().width, h = info.res.front().height;
    const bool wide = (info.flags & kWideSampleFlags) != 0;
    const uint64_t size = wide ? 2 * w * (h + 1) + 1024 : w * (h + 1) + 512;
    return static_cast<uint32_t>(std::min<uint64_t>(size + info.trailerLength, 0x7FFFFFFFu));
}

// Takes the channel out of t_opening by move, so the thread-local must be set just before
// construction and is empty afterwards. With FLAG_BINSKIP the mode count grows from n to 2n - 1:
// three resolutions give five modes.
GImpl::GImpl(const char16_t*, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p)
    : PlBase(model, cfg, p.bayerCode,
             model && (model->flag & FLAG_BINSKIP) ? 2 * p.modeCount - 1 : p.modeCount, p.rawBufferSize),
      cam_(std::move(t_opening))
{
    if (!cam_)
        return;
    const gige::GInfo& g = cam_->info();
    // A default is taken over only when the camera lists the parameter and its flags announce the
    // feature as well; otherwise the member keeps its initial value. Heat and light source below
    // follow the same rule.
    if (const gige::GParam* b = g.param(gige::kCmdBlackLevel); b && (g.flags & FLAG_BLACKLEVEL))
        blackLevel = static_cast<uint16_t>(b->def);
    if (const gige::GParam* heatParam = g.param(32); heatParam && (g.flags & FLAG_HEAT))
        heat = static_cast<uint16_t>(heatParam->def);
    if (const gige::GParam* light = g.param(33); light && (g.flags & FLAG_LIGHTSOURCE))
        lightSource = static_cast<uint16_t>(light->def);
    // A serial of 32 or more characters is ignored, not cut, and an empty one too: serialValid
    // then stays as it was. The copy adds no terminator of its own.
    if (g.serial.size() >= 1 && g.serial.size() <= 31) {
        std::memcpy(serialRecord, g.serial.data(), g.serial.size());
        serialValid = 1;
    }
}

// Only a handle that holds the session stops the camera. One that never opened, failed to open or
// has been through close() has owner_ false and leaves the channel alone.
GImpl::~GImpl()
{
    if (cam_ && owner_)
        cam_->stop();
}

// Installs the two hooks that onframe works with. A buffer handed out by the first must come back
// through the second exactly once, good or bad, or the pool of free buffers shrinks.
ImplGam::ImplGam(uint32_t frontSize, const char16_t* id, Implcfg* cfg, const ModelRecord* model,
                 const UsbModelParams& p)
    : ImplUsb<GImpl, 0>(frontSize, id, cfg, model, p)
{
    // With no free buffer this counts the miss in frontWait_ and returns null, and onframe then
    // drops the frame instead of waiting for one.
    frameProvider = [this]() -> FrontBuffer* {
        FrontBuffer* b = takeFree(frontBinningByte());
        if (b)
            GetFrameRoi(b);
        else
            ++frontWait_;
        return b;
    };
    // Auto exposure gets the frame before pushReady hands the buffer on. A bad frame goes straight
    // back to the free list and is reported as EVENT_FRAMEERROR, so the caller learns of the loss
    // without seeing the pixels.
    frameConsumer = [this](FrontBuffer* b, bool good) {
        if (good) {
            PL_AutoExposure(b);
            pushReady(b, false);
        } else {
            pushFree(b);
            ImplUsb<GImpl, 0>::EvtCallback(EVENT_FRAMEERROR);
        }
    };
}

GrabResult ImplGam::GrabFrame(void*, void*, int, platform::Event*, int, int, int, int, unsigned)
{
    // Frames never come through the still path: the stream engine fills the front buffers.
    GrabResult r{};
    r.outcome = -1;
    r.rawFormat = kRawFormatUnknown;
    return r;
}

// Goes directly to BaseImpl. The bad-frame hook in the constructor names ImplUsb's version by a
// qualified call, so its event does not pass through this override.
void ImplGam::EvtCallback(uint32_t code) { BaseImpl::EvtCallback(code); }

HRESULT ImplGam::get_ProductionDate(char date[QUENDELVIS_DATE_SIZE])
{
    // From the camera's description (the USB models read it from their serial record).
    return date ? getProductionDate(date) : E_POINTER;
}

// ---------------------------------------------------------------------------------------------
// Streaming

bool GImpl::bits16() const { return (model && (model->flag & FLAG_BITDEPTH_MASK)) && PlIsHighBitFormat(pixelFormat); }

// Opening twice is harmless: once owner_ is set, a further call returns S_OK without touching the
// channel.
HRESULT GImpl::openStream()
{
    if (!cam_)
        return E_UNEXPECTED;
    if (owner_)
        return S_OK;
    // The device status follows the session: a camera whose open failed is not usable.
    const HRESULT hr = cam_->open();
    owner_ = SUCCEEDED(hr);
    status = FAILED(hr) ? hr : S_OK;
    return hr;
}

// The installed callbacks double as the mark of a started camera, so a second start while they are
// present gives kBusy, as does a start without the session.
HRESULT GImpl::startSequence()
{
    if (!cam_)
        return E_UNEXPECTED;
    if (!owner_ || cam_->hasCallbacks()) {
        if (LogErrorOn())
            LogMessage("%s: busy, ip = %s", "start", cam_->info().ip.c_str());
        return kBusy;
    }
    // The callbacks go in before neweng creates the engine, so that the first packets already find
    // a receiver. Both capture this, so the handle must outlive their use.
    cam_->setCallbacks([this](const gige::GPkt* const* packets, uint32_t count) { onframe(packets, count); },
                       [this](uint32_t code, uint32_t value) { onEvent(code, value); });
    return cam_->neweng(static_cast<uint8_t>(ResolutionIndex(*this)), bits16(), roiAligned);
}

HRESULT GImpl::stopSequence()
{
    if (cam_ && owner_)
        cam_->stop();
    return S_OK;
}

// Switches the engine of a started camera off and on again. Off calls only deleng and leaves the
// callbacks to the channel; on needs them and answers S_FALSE when there are none. The new engine
// is built with the resolution, bit depth and region flag in force at that moment, not those of
// the original start.
HRESULT GImpl::setStreaming(uint32_t on)
{
    if (!cam_)
        return E_UNEXPECTED;
    if (!owner_)
        return kBusy;
    if (on)
        return cam_->hasCallbacks() ? cam_->neweng(static_cast<uint8_t>(ResolutionIndex(*this)), bits16(), roiAligned)
                                    : S_FALSE;
    return cam_->deleng();
}

void GImpl::onEvent(uint32_t code, uint32_t value)
{
    // Logged before the translation below, so the log keeps the engine's own code even where the
    // caller sees EVENT_ERROR.
    if (LogInfoOn())
        LogMessage("%s: 0x%x", "EvtCallback", code);
    // A dead stream reaches the caller as an error event: the engine's own codes lie in the
    // private range, which the camera object keeps to itself.
    if (code == gige::kFatalReceive || code == gige::kFatalOversize)
        code = EVENT_ERROR;
    notifySink(code);
}

// Turns the packets of one frame into a filled front buffer: take a buffer, work out how many
// bytes the frame must have, assemble, read the trailer, hand over. Every path after the buffer is
// taken ends in frameConsumer.
void GImpl::onframe(const gige::GPkt* const* packets, uint32_t count)
{
    if (!frameProvider || !frameConsumer)
        return;
    FrontBuffer* b = frameProvider();
    if (!b)
        return;
    const gige::GInfo& g = cam_->info();
    // Pixels come from the buffer's own read area when it has one, otherwise from the current
    // resolution. A reversed rectangle counts as 0 wide or high rather than as a huge unsigned
    // product, and an index outside the list leaves 0 pixels.
    uint64_t pixels = 0;
    if (b->wantsReadArea)
        pixels = static_cast<uint64_t>(std::max<LONG>(b->readRect.right - b->readRect.left, 0)) *
                 static_cast<uint64_t>(std::max<LONG>(b->readRect.bottom - b->readRect.top, 0));
    else if (resIndex < g.res.size())
        pixels = static_cast<uint64_t>(g.res[resIndex].width) * g.res[resIndex].height;
    // High bit formats double the pixels but not the trailer: 1000 x 1000 with a 100-byte trailer
    // is 1000100 bytes at 8 bits and 2000100 above. The format is that of the buffer, not the
    // handle's current one.
    const uint64_t expected = g.trailerLength + pixels * (PlIsHighBitFormat(b->rawFormat) ? 2 : 1);
    // grabBufferSize goes along as the capacity of the buffer. On failure the payload lengths are
    // summed only for the log.
    if (!gige::AssembleFrame(packets, count, expected, b->data, grabBufferSize)) {
        uint64_t received = 0;
        for (uint32_t i = 0; i < count; ++i)
            received += packets[i]->payloadLength;
        if (LogErrorOn())
            LogMessage("%s: bad length, want(%d) > get(%d)", "onframe", static_cast<int>(expected),
                       static_cast<int>(received));
        frameConsumer(b, false);
        return;
    }
    b->trailerLength = g.trailerLength;
    gige::ReadTrailer(g.trailer, b->data, expected, g.trailerLength, b->info);
    frameConsumer(b, true);
}

// ---------------------------------------------------------------------------------------------
// Device operations

HRESULT GImpl::put(uint32_t command, uint32_t value)
{
    if (!cam_)
        return E_UNEXPECTED;
    return cam_->putParam(command, value);
}

// The value is stored only on success and out may be null, so callers preset their variable and
// test the result.
HRESULT GImpl::get(uint32_t command, uint32_t* out)
{
    if (!cam_)
        return E_UNEXPECTED;
    int32_t v = 0;
    const HRESULT hr = cam_->getParam(command, &v);
    if (SUCCEEDED(hr) && out)
        *out = static_cast<uint32_t>(v);
    return hr;
}

void GImpl::setModeFlag(uint8_t skip)
{
    if (cam_)
        put(25, skip);
}

// The second command needs both a nonzero `also` and success of the first, so a failed percentage
// never leaves a new precise setting behind it.
HRESULT GImpl::setBandwidth(uint8_t percent, uint8_t also)
{
    HRESULT hr = putIf(flagged(FLAG_BANDWIDTH), 4112, percent);
    if (SUCCEEDED(hr) && also)
        hr = put(4113, PlBase::precise);
    return hr;
}

// Parameter 8276 is the test for the whole sequencer: the setters below ask for it too, though
// they send 8277 to 8279. A camera without it gives E_NOTIMPL, a handle without a channel
// E_UNEXPECTED.
HRESULT GImpl::getSequencerOnOff(uint8_t* out)
{
    if (!listed(8276))
        return cam_ ? E_NOTIMPL : E_UNEXPECTED;
    uint32_t v = 0;
    const HRESULT hr = get(8276, &v);
    if (SUCCEEDED(hr) && out)
        *out = v != 0;
    return hr;
}

// The camera comes first; the base class is told the number only when the camera did not refuse
// it, so the two cannot disagree after a failure.
HRESULT GImpl::setSequencerNumber(uint32_t n)
{
    const HRESULT hr = putIf(listed(8276), 8277, n);
    return FAILED(hr) ? hr : ICam::setSequencerNumber(n);
}

HRESULT GImpl::setSequencerExpoTime(uint32_t index, uint32_t us)
{
    if (!listed(8276))
        return cam_ ? E_NOTIMPL : E_UNEXPECTED;
    return cam_->putArgs(8278, index, us);
}

HRESULT GImpl::setSequencerExpoGain(uint32_t index, uint16_t gain)
{
    if (!listed(8276))
        return cam_ ? E_NOTIMPL : E_UNEXPECTED;
    return cam_->putArgs(8279, index, gain);
}

// The voltage itself is the return value. A negative reading would look like a failed HRESULT and
// is returned as 0, and so is a failed query; a caller cannot tell these from a true 0.
HRESULT GImpl::getTecVoltage()
{
    uint32_t v = 0;
    if (FAILED(get(4127, &v)) || static_cast<int32_t>(v) < 0)
        return 0;
    return static_cast<HRESULT>(v);
}

HRESULT GImpl::setHdrKb(uint16_t k, uint16_t b)
{
    const HRESULT hr = putIf(hasHdr(), 54, k);
    return FAILED(hr) ? hr : put(55, b);
}

// Returns the payload size and also writes it as four bytes when info is given, so info must have
// room for them. Without a running stream both are 0.
HRESULT GImpl::getSessionInfo(void* info)
{
    if (!cam_)
        return E_UNEXPECTED;
    const uint32_t v = cam_->streaming() ? cam_->payloadSize() : 0;
    if (info)
        std::memcpy(info, &v, sizeof v);
    return static_cast<HRESULT>(v);
}

// Copies the text with its terminator, at most 40 bytes: an address of 12 characters takes 13. The
// caller's buffer should hold 40.
HRESULT GImpl::getAddress(void* address)
{
    if (!cam_)
        return E_UNEXPECTED;
    if (address) {
        const std::string& ip = cam_->info().ip;
        std::memcpy(address, ip.c_str(), std::min<size_t>(ip.size() + 1, 40));
    }
    return S_OK;
}

// Clears the whole structure first, so a camera without an engine reports zeros.
void GImpl::stat(CamStat* out)
{
    if (!out)
        return;
    std::memset(out, 0, sizeof *out);
    // This local reference keeps the engine alive while its counters are read, even if the channel
    // drops it meanwhile.
    std::shared_ptr<gige::GEng> e = cam_ ? cam_->engine() : nullptr;
    if (!e)
        return;
    const gige::GEngStats s = e->stats();
    // Received and lost are 64-bit counts, each spread over two neighbouring slots: 0 and 1, then
    // 2 and 3. The remaining counts take one slot each from 4 on.
    std::memcpy(&out->counter[0], &s.received, 8);
    std::memcpy(&out->counter[2], &s.lost, 8);
    out->counter[4] = s.delivered;
    out->counter[5] = s.discarded;
    out->counter[6] = s.control;
}

void GImpl::close()
{
    if (!cam_)
        return;
    if (LogInfoOn())
        LogMessage("%s: sid = %hhu, ip = %s", "close", cam_->session(), cam_->info().ip.c_str());
    // exchange lets exactly one caller see true, so the session is closed once however often
    // close() is called. It also makes the destructor skip its stop.
    if (owner_.exchange(false))
        cam_->close();
}

HRESULT GImpl::setExpoTimeGain(uint32_t us, uint16_t gain)
{
    return cam_ ? cam_->putArgs(gige::kCmdExpoTimeGain, us, gain) : E_UNEXPECTED;
}

// Sets the wait percentage to 100 in a trigger mode and to 1 in video mode before the mode itself
// is written. DdrRealtime writes the same percentage, so whichever runs last decides. Both results
// are dropped.
void GImpl::applyTriggerMode()
{
    if (!cam_)
        return;
    cam_->putParam(gige::kCmdWaitPercent, triggerMode ? 100 : 1);
    cam_->putParam(gige::kCmdTriggerMode, triggerMode);
}

// Fits a region to the camera's steps: left and top round down, right and bottom round up, so the
// result still covers what was asked. With steps of 16, left 10 and right 100 become 0 and 112.
// Steps of 2 or less are skipped, and an index outside the resolution list returns the region
// unchanged.
RECT GImpl::alignRoi(const RECT& rect)
{
    RECT r = rect;
    if (!cam_ || resIndex >= cam_->info().res.size())
        return r;
    const gige::GInfo& g = cam_->info();
    const LONG W = static_cast<LONG>(g.res[resIndex].width), H = static_cast<LONG>(g.res[resIndex].height);
    const LONG fl = g.roiFactor[0], ft = g.roiFactor[1], fw = g.roiFactor[2], fh = g.roiFactor[3];
    if (fl > 2)
        r.left = r.left / fl * fl;
    if (ft > 2)
        r.top = r.top / ft * ft;
    if (fw > 2)
        r.right = (r.right + fw - 1) / fw * fw;
    if (fh > 2)
        r.bottom = (r.bottom + fh - 1) / fh * fh;
    // Four zeros stand for no region and give the full frame. This must come before the minimum
    // size, which would otherwise grow the empty rectangle into a small window.
    if (!r.left && !r.right && !r.top && !r.bottom)
        return RECT{0, 0, W, H};
    // A region that is too small grows toward the side with more room. With W 1024 and minimum 64,
    // 0 to 16 becomes 0 to 64, while 1008 to 1024 becomes 960 to 1024. Height works the same way.
    const LONG mw = g.roiMin[0], mh = g.roiMin[1];
    if (mw > 2 && r.right - r.left < mw) {
        if (r.left < W - r.right)
            r.right = r.left + mw;
        else
            r.left = r.right - mw;
    }
    if (mh > 2 && r.bottom - r.top < mh) {
        if (r.top < H - r.bottom)
            r.bottom = r.top + mh;
        else
            r.top = r.bottom - mh;
    }
    return r;
}

HRESULT GImpl::putLedState(uint16_t index, uint16_t state, uint16_t period)
{
    if (!cam_)
        return E_UNEXPECTED;
    return listed(27) ? cam_->putArgs(27, index, state, period) : E_NOTIMPL;
}

// Shared check of both EEPROM transfers. With 4096 bytes of EEPROM, address 4000 allows 96 bytes
// and refuses 97. A length of 0 passes, and the transfer then returns 0 without asking the camera.
HRESULT GImpl::eepromRange(uint32_t address, const void* buffer, uint32_t length) const
{
    if (!cam_)
        return E_UNEXPECTED;
    const uint32_t size = cam_->info().eepromSize;
    if (size == 0)
        return E_NOTIMPL;
    if (!buffer || address >= size || length > size || address + length > size)
        return E_INVALIDARG;
    return S_OK;
}

// Reads in pieces of at most 1024 bytes and returns the full length. The timeout grows with the
// piece: 1024 bytes give 3 x (120 + 30) = 450, 16 bytes give 3 x (1 + 30) = 93. A piece of the
// wrong size ends the read with E_FAIL, with earlier pieces already in the buffer.
HRESULT GImpl::ReadEEPROM(uint32_t address, uint8_t* buffer, uint32_t length)
{
    if (const HRESULT hr = eepromRange(address, buffer, length); hr != S_OK)
        return hr;
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = std::min<uint32_t>(1024, length - done);
        const uint32_t args[4] = {n, address + done, 0, 0};
        std::vector<uint8_t> data;
        const HRESULT hr =
            cam_->query(gige::kCmdEepromRead, args, data, static_cast<uint16_t>(3 * ((n * 120 / 1024) + 30)));
        if (FAILED(hr) || data.size() != n) {
            if (LogErrorOn())
                LogMessage("%s, hr = 0x%08x", "ReadEEPROM", static_cast<unsigned>(FAILED(hr) ? hr : data.size()));
            return FAILED(hr) ? hr : E_FAIL;
        }
        std::memcpy(buffer + done, data.data(), n);
        done += n;
    }
    return static_cast<HRESULT>(length);
}

// Same pieces as the read, but with twice the allowance per byte: 1024 bytes give 3 x (240 + 30) =
// 810. A failure stops at once and undoes nothing, so the pieces before it stay written.
HRESULT GImpl::WriteEEPROM(uint32_t address, const uint8_t* buffer, uint32_t length)
{
    if (const HRESULT hr = eepromRange(address, buffer, length); hr != S_OK)
        return hr;
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = std::min<uint32_t>(1024, length - done);
        auto c = std::make_shared<gige::GCmd>();
        c->cmd = gige::kCmdEepromWrite;
        c->args[0] = n;
        c->args[1] = address + done;
        c->timeout = static_cast<uint16_t>(3 * ((n * 240 / 1024) + 30));
        c->payload.assign(buffer + done, buffer + done + n);
        const HRESULT hr = cam_->put(c, true);
        if (FAILED(hr))
            return hr;
        done += n;
    }
    return static_cast<HRESULT>(length);
}

// -----------------------------------------------------------------------------------------------
// Flash

HRESULT GImpl::rwcFlash(uint32_t code, uint32_t offset, uint32_t length, void* data)
{
    if (!cam_)
        return E_UNEXPECTED;
    const gige::GInfo& g = cam_->info();
    // The top byte of code is the area, 0xFF meaning the whole flash, and the low 24 bits are the
    // operation: 0 area size, 1 erase block, 2 transfer block, 3 busy, 4 read, 5 write, 6 erase.
    // 0x01000004 reads area 1, whose read command is 0x4004 + 0x10000 = 0x14004.
    const uint32_t area = code >> 24, op = code & 0xFFFFFF;
    const bool whole = area == 0xFF;
    const bool known = whole || area < g.flashAreas.size();
    const uint64_t areaSize = !whole && known ? g.flashAreas[area] : 0;
    const uint32_t areaStep = area * 0x10000u;
    switch (op) {
    case 0:
        return !whole && known ? static_cast<HRESULT>(areaSize) : E_INVALIDARG;
    // The two block sizes belong to the camera, not to an area, so they are answered before the
    // area number is checked.
    case 1:
        return static_cast<HRESULT>(g.eraseBlock);
    case 2:
        return static_cast<HRESULT>(kFlashBlock);
    default:
        break;
    }
    if (!known)
        return E_INVALIDARG;
    // E_PENDING means still busy. An erase is answered when it starts, so its end is found by
    // repeating this operation.
    if (op == 3) {
        uint32_t busy = 0;
        const HRESULT hr = cam_->queryValue(whole ? gige::kCmdFlashBusy : kAreaBusy + areaStep, 0, &busy);
        if (FAILED(hr))
            return hr;
        return busy ? E_PENDING : S_OK;
    }
    if (op == 4 || op == 5) {
        if (!data || offset % kFlashBlock || length > kFlashBlock)
            return E_INVALIDARG;
        // Inside an area a transfer must be exactly one block, as the length is a nonzero multiple
        // of 1024 and at most 1024. The end is computed in 64 bits so that a large offset cannot
        // wrap past the check. The whole flash takes shorter lengths too.
        if (!whole && (length == 0 || length % kFlashBlock || offset >= areaSize || offset + uint64_t{length} > areaSize))
            return E_INVALIDARG;
        if (op == 4) {
            const uint32_t args[4] = {offset, length, 0, 0};
            std::vector<uint8_t> out;
            const HRESULT hr = cam_->query(whole ? gige::kCmdFlashRead : kAreaRead + areaStep, args, out,
                                           static_cast<uint16_t>(length * 10 / 1024 + 90));
            if (FAILED(hr))
                return hr;
            const size_t n = std::min<size_t>(out.size(), length);
            std::memcpy(data, out.data(), n);
            return static_cast<HRESULT>(n);
        }
        auto c = std::make_shared<gige::GCmd>();
        c->cmd = whole ? gige::kCmdFlashWrite : kAreaWrite + areaStep;
        c->args[0] = offset;
        // Programming a block takes the camera longer than answering a read.
        c->timeout = 300;
        const auto* bytes = static_cast<const uint8_t*>(data);
        c->payload.assign(bytes, bytes + length);
        return cam_->put(c, true);
    }
    if (op == 6) {
        auto c = std::make_shared<gige::GCmd>();
        c->timeout = 1000;  // the camera answers once it has started the erase
        if (whole) {
            c->cmd = gige::kCmdFlashErase;
        } else {
            const uint32_t block = g.eraseBlock;
            // The test for a zero erase block must stay first, since the remainders after it
            // divide by that value. A whole-flash erase takes this path not at all and ignores
            // offset and length.
            if (block == 0 || length == 0 || offset % block || length % block || offset + uint64_t{length} > areaSize)
                return E_INVALIDARG;
            c->cmd = kAreaErase + areaStep;
            c->args[0] = offset;
            c->args[1] = length;
        }
        return cam_->put(c, true);
    }
    return E_INVALIDARG;
}

// Fetches the defect table into buffer and returns its length, or 0 if there is none or a block
// fails; the buffer may have been overwritten even then. The first block is read unconditionally
// because the length stands in its first four bytes.
uint32_t GImpl::ReadDefect(uint8_t* buffer)
{
    if (!cam_ || !buffer)
        return 0;
    const uint32_t read = (kDefectArea << 24) | 4;
    if (rwcFlash(read, 0, kFlashBlock, buffer) != static_cast<HRESULT>(kFlashBlock))
        return 0;
    // An erased area, or one that holds something else, has no table.
    const uint32_t length = gige::Get32(buffer);
    if (length == 0 || length > kDefectTableMax)
        return 0;
    // The length counts from the start of the buffer, and whole blocks are read: 2500 bytes take 3
    // blocks and fill 3072. The buffer must have room for that rounding, up to kDefectTableMax.
    const uint32_t blocks = (length + kFlashBlock - 1) / kFlashBlock;
    for (uint32_t i = 1; i < blocks; ++i)
        if (rwcFlash(read, i * kFlashBlock, kFlashBlock, buffer + size_t{i} * kFlashBlock) !=
            static_cast<HRESULT>(kFlashBlock))
            return 0;
    return length;
}

// -----------------------------------------------------------------------------------------------
// IO lines

namespace {

// The camera's parameter of an IO control code: odd codes read, even codes write; 0 for a code
// that has none.
uint32_t IoParameter(uint32_t code)
{
    // A read code and the write code after it share a parameter: 5 and 6 both give 8282, 47 and 48
    // both give 8305. The second range starts at 8305 because 8303 and 8304 are the serial port's
    // data commands. Code 1 can only be read, and 23 has no parameter although 24 has.
    if (code & 1) {
        if (code <= 45 && code != 23)
            return 8280 + (code - 1) / 2;
        if (code >= 47 && code <= 53)
            return 8305 + (code - 47) / 2;
        return 0;
    }
    if (code >= 4 && code <= 46)
        return 8280 + (code - 2) / 2;
    if (code >= 48 && code <= 54)
        return 8305 + (code - 48) / 2;
    return 0;
}

// Codes of the camera as a whole: plain parameters, no line.
bool IoLineless(uint32_t code)
{
    // Read and write codes are listed in pairs, such as 9 with 10, so that both directions treat a
    // code alike. A new code needs both entries, or one direction would send a line number and the
    // other not.
    static constexpr uint32_t kCodes[] = {9, 10, 17, 18, 19, 20, 21, 22, 29, 30, 39, 40, 47, 48, 53, 54, 51, 52};
    return std::find(std::begin(kCodes), std::end(kCodes), code) != std::end(kCodes);
}

}  // namespace

// The code's lowest bit picks the direction and IoLineless the form: plain parameters travel
// without the line, the others send it as the first argument. `value` matters only for writes and
// `out` only for reads.
HRESULT GImpl::IoControl(uint32_t line, uint32_t code, int32_t value, int32_t* out)
{
    if (!cam_)
        return E_UNEXPECTED;
    const uint32_t id = IoParameter(code);
    if (id == 0)
        return E_INVALIDARG;
    const bool lineless = IoLineless(code);
    if (!(code & 1))
        return lineless ? put(id, static_cast<uint32_t>(value)) : cam_->putArgs(id, line, static_cast<uint32_t>(value));
    uint32_t v = 0;
    const HRESULT hr = lineless ? get(id, &v) : cam_->queryValue(id, line, &v);
    if (SUCCEEDED(hr) && out)
        *out = static_cast<int32_t>(v);
    return hr;
}

HRESULT GImpl::writeData(const uint8_t* data, uint16_t length)
{
    if (!cam_)
        return E_UNEXPECTED;
    if (!listed(kDataPort))
        return E_NOTIMPL;
    if (!data || length == 0)
        return E_INVALIDARG;
    return cam_->putBlock(kDataWrite, data, length);
}

HRESULT GImpl::readData(uint8_t* buffer, uint16_t length)
{
    if (!cam_)
        return E_UNEXPECTED;
    if (!listed(kDataPort))
        return E_NOTIMPL;
    std::vector<uint8_t> out;
    const HRESULT hr = cam_->query(kDataRead, nullptr, out, 90);
    if (FAILED(hr))
        return hr;
    if (buffer)
        std::memcpy(buffer, out.data(), std::min<size_t>(out.size(), length));
    return static_cast<HRESULT>(out.size());
}

uint16_t GImpl::getRevision() { return cam_ ? cam_->info().version : 0; }

// Cuts the text to size - 1 characters and always terminates it, so size must be at least 1. A
// missing channel is reported ahead of a null buffer.
HRESULT GImpl::copyText(const std::string& text, char* out, size_t size)
{
    if (!cam_)
        return E_UNEXPECTED;
    if (!out)
        return E_POINTER;
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = 0;
    return S_OK;
}

// The caller's buffers hold 16 bytes (versions) and 9 bytes (date): network texts are cut.
HRESULT GImpl::getProductionDate(char* text)
{
    return copyText(cam_ ? cam_->info().productionDate : "", text, QUENDELVIS_DATE_SIZE);
}
HRESULT GImpl::getFwVersion(char* text16) { return copyText(cam_ ? cam_->info().fwVersion : "", text16, 16); }
HRESULT GImpl::getHwVersion(char* text16) { return copyText(cam_ ? cam_->info().hwVersion : "", text16, 16); }
HRESULT GImpl::getFpgaVersion(char* text) { return copyText(cam_ ? cam_->info().fpgaVersion : "", text, 16); }

HRESULT GImpl::setBlackLevel(uint16_t level)
{
    if (!cam_)
        return E_UNEXPECTED;
    return listed(gige::kCmdBlackLevel) ? put(gige::kCmdBlackLevel, level) : E_NOTIMPL;
}

HRESULT GImpl::getTemperature(int16_t* out)
{
    if (!cam_)
        return E_UNEXPECTED;
    if (!(cam_->info().flags & FLAG_GETTEMPERATURE))
        return E_NOTIMPL;
    int32_t v = 0;
    const HRESULT hr = cam_->getParam(gige::kCmdTemperature, &v);
    if (FAILED(hr))
        return hr;
    // A reading of -2730 or lower counts as no reading and fails; -2729 is passed on.
    if (v <= -2730)
        return E_FAIL;
    if (out)
        *out = static_cast<int16_t>(v);
    return S_OK;
}

HRESULT GImpl::IspSetWB(uint32_t r, uint32_t g, uint32_t b) { return cam_ ? cam_->putArgs(48, r, g, b) : E_UNEXPECTED; }
HRESULT GImpl::IspSetBB(uint16_t r, uint16_t g, uint16_t b) { return cam_ ? cam_->putArgs(49, r, g, b) : E_UNEXPECTED; }

HRESULT GImpl::IspSetMatrix(const double* m)
{
    if (!cam_)
        return E_UNEXPECTED;
    if (!m)
        return E_INVALIDARG;
    uint8_t block[18];
    // Coefficients become signed 16-bit integers with 1.0 as 1023, cut toward zero: 0.5 gives 511
    // and -0.5 gives -511. Values must stay within about 32 either way to fit. The step through
    // int16_t keeps the sign bits of negative ones.
    for (int i = 0; i < 9; ++i)
        gige::Put16(block + 2 * i, static_cast<uint16_t>(static_cast<int16_t>(m[i] * 1023)));
    return cam_->putBlock(gige::kCmdColourMatrix, block, sizeof block);
}

HRESULT GImpl::IspSetAWBRect(uint16_t x, uint16_t w, uint16_t y, uint16_t h)
{
    return cam_ ? cam_->putArgs(44, x, w, y, h) : E_UNEXPECTED;
}
HRESULT GImpl::IspSetAERect(uint16_t x, uint16_t w, uint16_t y, uint16_t h)
{
    return cam_ ? cam_->putArgs(45, x, w, y, h) : E_UNEXPECTED;
}
HRESULT GImpl::IspSetABBRect(uint16_t x, uint16_t w, uint16_t y, uint16_t h)
{
    return cam_ ? cam_->putArgs(46, x, w, y, h) : E_UNEXPECTED;
}

HRESULT GImpl::IspSetGamma(const uint16_t* table, uint8_t bits)
{
    if (!cam_)
        return E_UNEXPECTED;
    if (!table || bits > 16)
        return E_INVALIDARG;
    const size_t n = size_t{1} << bits;
    return cam_->putBlock(gige::kCmdGamma, table, n);
}

bool GImpl::hasIspAbb() { return cam_ && (cam_->info().options & 4); }
bool GImpl::noIspGamma() { return cam_ && (cam_->info().options & 2); }

// Two commands, of which only the second decides the result; a failure of the first goes
// unnoticed. DdrFlush and DdrRealtime work the same way.
HRESULT GImpl::Pause(uint8_t flag)
{
    if (!cam_)
        return E_UNEXPECTED;
    cam_->putParam(gige::kCmdEnginePause, flag);
    return put(gige::kCmdPause, flag);
}

HRESULT GImpl::DdrFlush()
{
    if (!cam_)
        return E_UNEXPECTED;
    cam_->putParam(gige::kCmdFlush, 0);
    return put(42, 1);
}

HRESULT GImpl::DdrRealtime(uint8_t flag)
{
    if (!cam_)
        return E_UNEXPECTED;
    // Inverts the lowest bit: realtime on (1) gives a wait percentage of 0, off (0) gives 1. This
    // replaces the 100 that applyTriggerMode sets for a trigger mode.
    cam_->putParam(gige::kCmdWaitPercent, (flag & 0xFF) ^ 1);
    return put(43, flag);
}

// The sensor clock divided by the clocks of the shortest frame, that is lines times line length. A
// bandwidth below 100 stretches the line: 1000 clocks at 80 % become 1250, so with 1000 lines and
// a clock of 90000000 the limit is 72. A bandwidth of 0 counts as 100.
uint32_t GImpl::getPreciseFrameRateMax()
{
    if (!cam_ || resIndex >= cam_->info().res.size())
        return 0;
    const gige::GInfo& g = cam_->info();
    const gige::GResolution& r = g.res[resIndex];
    const uint64_t lines = r.frameLines ? r.frameLines : uint64_t{r.height} + g.vminMargin;
    const uint32_t percent = bandwidth ? bandwidth : 100;
    uint64_t line = uint64_t{bits16() ? r.line16 : r.line8} * 100 / percent;
    // The cap is even, so rounding an odd length up afterwards cannot pass it: 65533 becomes
    // 65534.
    line = std::min<uint64_t>(line, 65534);
    line += line & 1;
    // A camera without line timings has no rate bound from them.
    if (lines == 0 || line == 0)
        return 0;
    return static_cast<uint32_t>(g.sensorClock / (lines * line));
}

// The rate of the longest frame, vmax lines, plus one so that the result lies above the true limit
// and is never 0. A clock of 90000000, 1000 clocks a line and 60000 lines give 1.5, cut to 1, and
// so 2.
uint32_t GImpl::getPreciseFrameRateMin()
{
    if (!cam_ || resIndex >= cam_->info().res.size())
        return 1;
    const gige::GInfo& g = cam_->info();
    const uint64_t line = bits16() ? g.res[resIndex].line16 : g.res[resIndex].line8;
    if (line == 0 || g.vmax == 0)
        return 1;
    return static_cast<uint32_t>(g.sensorClock / (line * g.vmax) + 1);
}

HRESULT GImpl::setEventHardware(uint32_t type, uint8_t on)
{
    if (!cam_)
        return E_UNEXPECTED;
    return (cam_->info().flags & FLAG_HEARTBEAT) ? cam_->putArgs(51, type & 0xFFFF, on) : E_NOTIMPL;
}

HRESULT GImpl::setTestPattern(uint32_t code)
{
    if (!cam_)
        return E_UNEXPECTED;
    return listed(38) ? put(38, code) : E_NOTIMPL;
}

HRESULT GImpl::putName(const char* name)
{
    if (!cam_)
        return E_UNEXPECTED;
    if (!name || !name[0])
        return E_INVALIDARG;
    return cam_->putBlock(gige::kCmdName, name, std::strlen(name));
}

HRESULT GImpl::getName(char* name) { return copyText(cam_ ? cam_->info().userName : "", name, 64); }

HRESULT GImpl::GigeWrite(uint32_t type, const void* data, uint32_t length)
{
    if (!cam_)
        return E_UNEXPECTED;
    if (!data || length == 0)
        return E_INVALIDARG;
    static constexpr uint32_t kCommand[4] = {gige::kCmdTextA, gige::kCmdTextB, gige::kCmdName, gige::kCmdUserWrite};
    if (type > 3)
        return E_INVALIDARG;
    // Types 0 to 2 are texts and end at the first zero byte or at length, so the data need not be
    // terminated. Type 3 is raw and keeps zero bytes: five bytes with a zero in third place send 2
    // as text and 5 as raw data.
    const size_t n = type == 3 ? length : strnlen(static_cast<const char*>(data), length);
    if (n == 0)
        return E_INVALIDARG;
    // Every block must be answered: a write that loses one reports the failure.
    return cam_->putBlock(kCommand[type], data, n, true);
}

HRESULT GImpl::GigeRead(uint32_t type, void* data, uint32_t length)
{
    if (!cam_)
        return E_UNEXPECTED;
    if (!data || length == 0 || type > 4)
        return E_INVALIDARG;
    // Answered locally, without a command to the camera. It must return before the table below,
    // which has entries for types 0 to 3 only.
    if (type == 4) {
        // The transport's warning about the stream (a receive buffer too small, with the
        // setting that raises it), as a terminated text; empty when there is none.
        const std::string w = cam_->warning();
        const size_t n = std::min<size_t>(w.size(), length - 1);
        std::memcpy(data, w.data(), n);
        static_cast<char*>(data)[n] = 0;
        return static_cast<HRESULT>(n);
    }
    static constexpr uint32_t kCommand[4] = {gige::kCmdTextA, gige::kCmdTextB, gige::kCmdName, gige::kCmdUserRead};
    // One request asks for at most 1280 bytes, so a larger buffer is not filled by a single call.
    // No terminator is added to these answers.
    const uint32_t args[4] = {std::min<uint32_t>(length, 1280), 0, 0, 0};
    std::vector<uint8_t> out;
    const HRESULT hr = cam_->query(kCommand[type], args, out, 90);
    if (FAILED(hr))
        return hr;
    std::memcpy(data, out.data(), std::min<size_t>(out.size(), length));
    return static_cast<HRESULT>(out.size());
}

// Each pointer may be null. Without a channel the values are 102, 4000 and 8000.
void GImpl::PlbTimeouts(uint32_t* percent, uint32_t* base, uint32_t* maximum)
{
    const uint32_t* t = cam_ ? cam_->info().timeouts : nullptr;
    if (percent)
        *percent = t ? t[0] : 102;
    if (base)
        *base = t ? t[1] : 4000;
    if (maximum)
        *maximum = t ? t[2] : 8000;
}

void GImpl::PlbFillParams(PresetDeviceFields& r)
{
    r.triggerModeTime = 5000000;
    // Replaces bits 16 to 19 with the low four bits of the sensor format and keeps the rest:
    // format 3 puts 0x30000 there.
    r.modeWord = (r.modeWord & ~0xF0000u) | (static_cast<uint32_t>(SensorFormat() & 0xF) << 16);
    if (cam_ && modelHas(FLAG_BLACKLEVEL))
        if (const gige::GParam* b = cam_->info().param(gige::kCmdBlackLevel))
            r.blackLevel = static_cast<uint16_t>(b->def);
}

uint32_t GImpl::PlbTecVoltageRange()
{
    const gige::GParam* p = cam_ ? cam_->info().param(4127) : nullptr;
    // Maximum in the upper half, minimum in the lower: 120 and 20 give 0x00780014. The mask keeps
    // a negative minimum from overwriting the maximum. 0 means the camera lists no such parameter.
    return p ? (static_cast<uint32_t>(p->max) << 16) | (static_cast<uint32_t>(p->min) & 0xFFFF) : 0;
}

// ---------------------------------------------------------------------------------------------
// Registration with the transport

namespace {

// The table is initialised before every store, so it does not matter whether a camera is found
// before other code has used the table. With `replace` the existing record is exchanged, otherwise
// a new one is added.
const ModelRecord* StoreModel(const ModelRecord& record, const ModelRecord* replace)
{
    ModelTableInit();
    return replace ? ModelReplaceExtra(replace, record) : ModelRegisterExtra(record, nullptr);
}

// Creates the handle of a discovered camera, or returns null when it has no model record, is
// already open or construction throws. The session is not opened here; that is left to openStream.
IKorvis* OpenGige(std::shared_ptr<gige::GCam> cam, const char16_t* params)
{
    const ModelRecord* model = cam->model();
    if (!model)
        return nullptr;
    // A camera open already (by this process) is busy: a second handle would share its session
    // and stream.
    if (cam->session() != 0) {
        if (LogErrorOn())
            LogMessage("%s: busy, ip = %s", "open", cam->info().ip.c_str());
        return nullptr;
    }
    auto* cfg = new Implcfg(model->name, params);
    const UsbModelParams p = GImpl::ParamsOf(cam->info());
    // The constructor chain has no parameter for the channel, so it travels through the
    // thread-local. Both exits clear it: an exception thrown before GImpl took it would otherwise
    // leave this thread holding the camera.
    t_opening = cam;
    try {
        auto* handle = new ImplGam(GImpl::FrameBufferSize(cam->info()), cam->record().id, cfg, model, p);
        t_opening.reset();
        return static_cast<IKorvis*>(handle);
    } catch (const std::exception& e) {
        t_opening.reset();
        if (LogErrorOn())
            LogMessage("%s: construction failed, %s", "OpenInternal", e.what());
        return nullptr;
    }
}

struct RegisterGige {
    RegisterGige()
    {
        gige::SetModelStore(&StoreModel);
        gige::SetCameraOpener(&OpenGige);
    }
};
// Its constructor runs at load and is the only thing that connects this code to the transport.
// Nothing refers to the object by name, so a build that links this from a static library must make
// sure it is kept.
const RegisterGige g_registerGige;

}  // namespace
