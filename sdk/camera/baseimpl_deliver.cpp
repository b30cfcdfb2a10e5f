// The camera object's frame delivery: the push callbacks and the pull queues, the pull family
// with its row-pitch rules and format conversions, the direct pulls, snaps and the still path,
// the software trigger and the synchronous trigger, and events (direct call, callback thread or
// window message).
//
// Pulled frames are converted once, from the stored output format straight into the caller's
// buffer; a matching format and row pitch is one block copy. A mono camera whose caller pulls one
// sample a pixel (8 bits of 24-bit output, 16 bits of 48-bit output) stores its frames grey, so
// those pulls copy them and wider pulls widen them (greyFramesWanted, record byte `grey`). Output buffers go back to the free
// back-buffer queue or the still pool, never to the allocator, while the camera runs.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/ticks.h"
#include "platform/winmsg.h"
#include "sdk/camera/baseimpl.h"
#include "sdk/core/log.h"
#include "sdk/device/cusb.h"
#include "sdk/device/icam.h"
#include "sdk/device/model.h"
#include "sdk/kernels/pixel_convert.h"

namespace {

// Codes from here up stay inside the camera object: EvtCallback and HWND_CALLBACK handle them and
// return before the application is told.
constexpr uint32_t kPrivateEventFirst = 0x01000000u;
constexpr uint32_t kTransferFailedEvent = 0x8007001Fu;
// These two values stand for a resolution index in Snap, which swaps them for previewIndex_ or
// stillIndex_ before its range check.
constexpr uint32_t kResolutionPreview = 0xFFFFFFFFu;
constexpr uint32_t kResolutionStill = 0xEEEEEEEEu;

// Bytes in a row padded up to a multiple of four. Width 5 at 24 bits is 120 bits; (120 + 31) / 32
// = 4 words, so 16 bytes for 15 bytes of pixels.
uint32_t StrideOf(uint32_t width, uint32_t bits) { return (width * bits + 31) / 32 * 4; }

// Gives 256-byte aligned memory, or null for size 0 and on failure. Memory from posix_memalign is
// released with free, which is what freeBuffer calls.
void* AlignedAlloc(size_t size, bool zero)
{
    void* p = nullptr;
    if (size == 0 || posix_memalign(&p, 256, size) != 0)
        return nullptr;
    if (zero)
        memset(p, 0, size);
    return p;
}

// One row from a stored output format to the requested one, with the sample counts fixed at
// compile time so the loops vectorise: grey sources fill the first three samples; colour
// sources give their first samples; a fourth destination sample is left as it was.
template <class T, int NS, int ND, bool ZeroFourth = false>
void ConvertRowT(const uint8_t* src8, uint8_t* dst8, uint32_t width)
{
    // __restrict promises the compiler that the rows do not overlap, so this cannot widen a buffer
    // in place; WidenGreyInPlace has its own backward loop for that.
    const T* __restrict src = reinterpret_cast<const T*>(src8);
    T* __restrict dst = reinterpret_cast<T*>(dst8);
    // One destination sample means only the first source sample is taken; with three or four the
    // colour loop fills three, and the fourth is left to the ZeroFourth step.
    constexpr int colour = ND < 3 ? ND : 3;
    for (uint32_t x = 0; x < width; ++x) {
        const T* s = src + size_t{x} * NS;
        T* d = dst + size_t{x} * ND;
        if constexpr (NS == 1) {
            const T g = s[0];
            for (int c = 0; c < colour; ++c)
                d[c] = g;
        } else {
            for (int c = 0; c < colour; ++c)
                d[c] = s[c];
        }
        // Only meaningful with four destination samples: with fewer, d[3] would fall into the
        // following pixel.
        if constexpr (ZeroFourth)
            d[3] = 0;
    }
}

using ConvertRowFn = void (*)(const uint8_t* src, uint8_t* dst, uint32_t width);

// The four conversions with vector forms, on the kernels' chosen path.
void Grey8To24Row(const uint8_t* src, uint8_t* dst, uint32_t width) { Grey8ToRgb24(src, dst, width); }
void Rgb24To32Row(const uint8_t* src, uint8_t* dst, uint32_t width) { Rgb24ToRgb32(src, dst, width); }
void Rgb24To8Row(const uint8_t* src, uint8_t* dst, uint32_t width) { Rgb24ToGrey8(src, dst, width); }
void Grey16To48Row(const uint8_t* src, uint8_t* dst, uint32_t width)
{
    Grey16ToRgb48(reinterpret_cast<const uint16_t*>(src), reinterpret_cast<uint16_t*>(dst), width);
}

// The row conversion from output format e (0 to 5) to the requested bits; null for the
// combinations CheckBits rejects and for equal formats (a copy).
ConvertRowFn ConversionFor(uint32_t e, int bits)
{
    // Together with the equal-width copy in pullbuffer this covers what CheckBits lets through.
    // For format 0 that is 8, 24 and 32 bits: 24 is copied, the other two have a conversion here.
    switch (e) {
    case 0:  // RGB 24
        return bits == 32 ? &Rgb24To32Row : bits == 8 ? &Rgb24To8Row : nullptr;
    case 2:  // RGB 32
        return bits == 8 ? &ConvertRowT<uint8_t, 4, 1> : bits == 24 ? &ConvertRowT<uint8_t, 4, 3> : nullptr;
    case 3:  // grey 8
        return bits == 24 ? &Grey8To24Row : bits == 32 ? &ConvertRowT<uint8_t, 1, 4> : nullptr;
    case 1:  // RGB 48
        return bits == 16 ? &ConvertRowT<uint16_t, 3, 1> : bits == 64 ? &ConvertRowT<uint16_t, 3, 4> : nullptr;
    case 4:  // grey 16
        return bits == 48 ? &Grey16To48Row : bits == 64 ? &ConvertRowT<uint16_t, 1, 4> : nullptr;
    case 5:  // RGB 64
        return bits == 16 ? &ConvertRowT<uint16_t, 4, 1> : bits == 48 ? &ConvertRowT<uint16_t, 4, 3> : nullptr;
    default:
        return nullptr;
    }
}

// The stored format of a record: a grey record of output format 0 holds grey 8, of format 1
// grey 16.
uint32_t StoredFormat(const BackBuffer& r, uint32_t e) { return r.grey ? (e == 1 ? 4u : 3u) : e; }

// The row conversion from a grey record to the requested bits, giving what the output format's
// conversion gives from the colour frame whose three samples equal the grey one: 24 and 48 bits
// the grey in three samples; 32 bits as from 24-bit colour (fourth byte 0); 64 bits as from
// 48-bit colour (fourth sample left as it was). Null for a copy or a rejected combination.
ConvertRowFn GreyConversionFor(uint32_t stored, int bits)
{
    // The 32-bit entry sets ZeroFourth, unlike the grey 8 entry in ConversionFor: a grey sample 7
    // becomes 7, 7, 7, 0 here, while there the fourth byte keeps the caller's value.
    if (stored == 3)
        return bits == 24 ? &Grey8To24Row : bits == 32 ? &ConvertRowT<uint8_t, 1, 4, true> : nullptr;
    if (stored == 4)
        return bits == 48 ? &Grey16To48Row : bits == 64 ? &ConvertRowT<uint16_t, 1, 4> : nullptr;
    return nullptr;
}

// A grey record widened in place to its output format, 24-bit (format 0) or 48-bit (format 1):
// the buffer was made for that format. Rows from the last and pixels from the last, so every
// grey sample is read before a wider pixel covers it.
template <class T>
void WidenGreyInPlace(uint8_t* data, uint32_t width, uint32_t height)
{
    const uint32_t bits = sizeof(T) * 8;
    // Both layouts start at the same address but have their own strides. At width 5 with 8-bit
    // samples, grey rows are 8 bytes apart and colour rows 16, so colour row 0 covers bytes 0 to
    // 14 and overwrites grey row 1 at byte 8, which has been read by then.
    const size_t greyStride = StrideOf(width, bits), colourStride = StrideOf(width, 3 * bits);
    for (uint32_t y = height; y-- > 0;) {
        const T* s = reinterpret_cast<const T*>(data + greyStride * y);
        T* d = reinterpret_cast<T*>(data + colourStride * y);
        for (uint32_t x = width; x-- > 0;) {
            // The sample is held in a local because at row 0, pixel 0 the destination is the very
            // memory it came from.
            const T g = s[x];
            d[3 * x + 2] = g;
            d[3 * x + 1] = g;
            d[3 * x] = g;
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Events

namespace {
// The callbacks the calling thread is inside, innermost first (a callback may call another
// camera, whose callback then runs inside it).
thread_local BaseImpl::CallbackScope* t_innermostCallback = nullptr;
}  // namespace

// Pushes this scope on the thread's chain by remembering the scope that was innermost. Scopes must
// end in reverse order on the thread that made them, which holds for local objects such as the one
// in EvtCallback.
BaseImpl::CallbackScope::CallbackScope(const BaseImpl* camera) : camera_(camera), outer_(t_innermostCallback)
{
    t_innermostCallback = this;
}

BaseImpl::CallbackScope::~CallbackScope() { t_innermostCallback = outer_; }

// Walks the whole chain and not just its head: if a callback of camera A calls camera B and B's
// callback is running, A still has to answer true on this thread.
bool BaseImpl::inOwnCallback() const
{
    for (const CallbackScope* s = t_innermostCallback; s; s = s->outer_)
        if (s->camera_ == this)
            return true;
    return false;
}

// Sends an event by one of two routes: onto the ring for the callback thread when that option is
// on, or by a direct call on the current thread. Without a registered callback an ordinary code is
// dropped.
void BaseImpl::EvtCallback(uint32_t code)
{
    if (LogInfoOn())
        LogMessage("%s: 0x%x", "EvtCallback", code);
    if (code >= kPrivateEventFirst) {
        if (LogInfoOn())
            LogMessage("%s: 0x%x", "PrivateEvent", code);
        // The failure is only recorded as a flag here; the application's callback does not see
        // this code.
        if (code == kTransferFailedEvent)
            transferFailed_ = 1;
        return;
    }
    if (callbackThreadOption_ && eventCallback_) {
        {
            std::lock_guard<std::mutex> g(ringLock_);
            eventRing_.push_back(code);
        }
        // Set after the ring's lock is released, so the woken thread finds the code already queued
        // and does not run straight into a held lock.
        eventRingEvent_.set();
        return;
    }
    if (eventCallback_) {
        // Marks this thread as inside the camera's callback for as long as the call lasts, so that
        // inOwnCallback answers true for calls the application makes from it.
        CallbackScope scope(this);
        eventCallback_(code, eventContext_);
    }
}

// Static entry with the camera object as its context. Private codes are filtered as in
// EvtCallback; the others are posted with the code as WPARAM and 0 as LPARAM, and posting does not
// wait for the window to handle them.
void BaseImpl::HWND_CALLBACK(unsigned code, void* context)
{
    auto* self = static_cast<BaseImpl*>(context);
    if (LogInfoOn())
        LogMessage("%s: 0x%x", "HWND_CALLBACK", code);
    // For a 32-bit code this is the same test as code >= kPrivateEventFirst: a bit in the top byte
    // makes it private.
    if (code & 0xFF000000u) {
        if (LogInfoOn())
            LogMessage("%s: 0x%x", "PrivateEvent", code);
        if (code == kTransferFailedEvent)
            self->transferFailed_ = 1;
        return;
    }
    // The poster is looked up once per process, as the window-message entry of the system.
    static BOOL (*const poster)(HWND, UINT, WPARAM, LPARAM) = &PostMessageW;
    if (self->hwnd_)
        poster(self->hwnd_, self->windowMessage_, code, 0);
}

// ---------------------------------------------------------------------------------------------
// Delivery of processed frames

FrameHeader BaseImpl::headerFor(uint32_t width, uint32_t height, uint32_t rawFormat, bool raw)
{
    // Zeroed first, so fields not set below stay 0. Raw rows are counted without padding and
    // processed rows with StrideOf: 5 x 2 gives 10 bytes for a one-byte raw format, but 16 * 2 =
    // 32 bytes for 24-bit output.
    FrameHeader h{};
    h.size = sizeof(FrameHeader);
    h.width = static_cast<int32_t>(width);
    h.height = static_cast<int32_t>(height);
    h.planes = 1;
    if (raw) {
        unsigned fourcc = 0, bits = 0;
        // The header is still built when the raw format cannot be read; its compression field is
        // then 0.
        if (FAILED(get_RawFormat(&fourcc, &bits)))
            fourcc = 0;
        h.bitCount = static_cast<uint16_t>(RawFormatBits(rawFormat));
        h.compression = fourcc;
        h.sizeImage = RawFormatBytesPerPixel(rawFormat) * width * height;
    } else {
        const uint32_t bits = OutputBitsOf(frontOutputFormat());
        h.bitCount = static_cast<uint16_t>(bits);
        h.compression = 0;
        h.sizeImage = StrideOf(width, bits) * height;
    }
    return h;
}

// Gives a finished frame to exactly one receiver: the first push callback set, in the order
// pushEx_, pushV4_, pushV2_, pushV1_, or else a pull queue. In push mode the record is not queued,
// so its memory stays with the caller; in pull mode the queue takes it over.
void BaseImpl::deliverProcessed(BackBuffer* out, void* second, void* third, bool still, uint64_t reserved)
{
    // State 3 is the one in which the application may be called. Push frames are dropped outside
    // it, while pull frames are still queued and only their event is held back.
    const bool callbacksOn = fillState_ == 3;
    const bool raw = out->raw != 0;
    if (pushEx_ || pushV4_ || pushV2_ || pushV1_) {
        if (!callbacksOn)
            return;
        const FrameInfoV3& info = out->info;
        if (pushEx_) {
            FrameHeader header = headerFor(info.width, info.height, out->rawFormat, raw);
            pushEx_(out->data, &header, still ? 1 : 0, second, third, &info, out->rawFormat, header.compression,
                    reserved, pushContext_);
        } else if (pushV4_) {
            pushV4_(out->data, &info, still ? 1 : 0, pushContext_);
        } else if (pushV2_) {
            FrameInfoV2 v2;
            // Copying the front of a V3 info relies on FrameInfoV2 having the same layout as the
            // start of FrameInfoV3; the V2 pull functions rely on it too.
            memcpy(&v2, &info, sizeof v2);
            pushV2_(out->data, &v2, still ? 1 : 0, pushContext_);
        } else {
            FrameHeader header = headerFor(info.width, info.height, out->rawFormat, raw);
            pushV1_(out->data, &header, still ? 1 : 0, pushContext_);
        }
        return;
    }
    // Pull mode: the record joins its queue.
    out->stillPool = 0;
    // A still that arrives here lives in a back buffer, so stillPool is 0 even though the record
    // goes to the still queue: the queue says what the frame is, the flag says where its memory
    // returns.
    if (still) {
        out->raw = 0;
        {
            std::lock_guard<std::mutex> g(queueLock_);
            // The record is copied, not the pixels; from here the queue entry holds the buffer
            // until a pull or a take removes it.
            stillPullQueue_.push_back(*out);
        }
        if (callbacksOn)
            EvtCallback(EVENT_STILLIMAGE);
        return;
    }
    {
        std::lock_guard<std::mutex> g(queueLock_);
        videoPullQueue_.push_back(*out);
    }
    // While TriggerSync waits, the frame wakes that call instead of raising EVENT_IMAGE. It is
    // queued before the event is set, so the woken thread finds it there.
    if (syncTriggerWaiting_) {
        if (syncTriggerEvent_)
            syncTriggerEvent_->set();
    } else if (callbacksOn) {
        EvtCallback(EVENT_IMAGE);
    }
}

void* BaseImpl::allocStillBuffer()
{
    {
        std::lock_guard<std::mutex> g(queueLock_);
        // Reuse comes first, taking the buffer returned last. The lock covers only the pool, not
        // the allocation and clearing below.
        if (!stillBufferPool_.empty()) {
            void* p = stillBufferPool_.back();
            stillBufferPool_.pop_back();
            return p;
        }
    }
    if (!model_)
        return nullptr;
    // Room for the res[0] size upright, turned by 90 degrees, and at 8 bytes a pixel. For 5 x 2 at
    // 24 bits these are 16 * 2 = 32, 8 * 5 = 40 and 80 bytes, so 80 are allocated. The last size
    // lets a pooled buffer be reused after the output format changes.
    const uint32_t w0 = model_->res[0].width, h0 = model_->res[0].height;
    const uint32_t bits = OutputBitsOf(frontOutputFormat());
    const uint64_t a = uint64_t{StrideOf(w0, bits)} * h0;
    const uint64_t b = uint64_t{StrideOf(h0, bits)} * w0;
    const uint64_t c = uint64_t{w0} * h0 * 8;
    return AlignedAlloc(static_cast<size_t>(std::max({a, b, c})), true);
}

// Delivers a raw video frame as a still, without switching the device. A push callback reads the
// front buffer directly; pull mode gets a copy, because the record may wait in its queue long
// after this call has returned.
void BaseImpl::deliverVideoAsStill(FrontBuffer* buffer, uint64_t reserved)
{
    uint32_t w = 0, h = 0;
    // Must run first: it sets w and h, which the header, the info and the length of the copy below
    // are built from.
    cropAndBin(buffer, &w, &h);
    // A buffer without a known raw format of its own is described by the camera's current one.
    const uint32_t rawFormat = buffer->rawFormat < kRawFormatUnknown ? buffer->rawFormat : frontRawFormat();
    FrameHeader header = headerFor(w, h, rawFormat, true);
    FrameInfoV3 info = buffer->info;
    info.width = w;
    info.height = h;
    if (fillState_ == 3) {
        if (pushEx_) {
            // This callback takes raw data as its fourth argument, with null for the processed
            // picture; the older callbacks have one data pointer and get the raw samples there.
            pushEx_(nullptr, &header, 1, buffer->data, nullptr, &info, rawFormat, header.compression, 0,
                    pushContext_);
        } else if (pushV4_) {
            pushV4_(buffer->data, &info, 1, pushContext_);
        } else if (pushV2_) {
            FrameInfoV2 v2;
            memcpy(&v2, &info, sizeof v2);
            pushV2_(buffer->data, &v2, 1, pushContext_);
        } else if (pushV1_) {
            pushV1_(buffer->data, &header, 1, pushContext_);
        }
    }
    (void)reserved;
    if (!pullMode())
        return;
    void* still = allocStillBuffer();
    if (!still)
        return;
    memcpy(still, buffer->data, size_t{RawFormatBytesPerPixel(rawFormat)} * w * h);
    BackBuffer record{};
    record.data = still;
    record.info = info;
    record.rawFormat = static_cast<uint8_t>(rawFormat);
    // The copy lives in a still buffer, so it goes back to the still pool when pulled.
    record.stillPool = 1;
    // Makes pullbuffer copy raw rows and ignore the requested bits, even when the camera is not in
    // raw mode.
    record.raw = 1;
    {
        std::lock_guard<std::mutex> g(queueLock_);
        stillPullQueue_.push_back(record);
    }
    if (fillState_ == 3)
        EvtCallback(EVENT_STILLIMAGE);
}

// ---------------------------------------------------------------------------------------------
// Still capture

void BaseImpl::still_grab(const SnapRequest& request)
{
    // Runs on a request that Snap queued: stop the video, switch the device to the still
    // resolution, grab up to request.remaining frames, deliver them, and switch back through
    // end_to_still_grab.
    uint32_t w = 0, h = 0;
    resolutionSize(request.stillIndex, &w, &h);
    if (LogInfoOn())
        LogMessage("%s: snapsize = %u, num = %u", "still_grab", request.stillIndex, request.remaining);
    const bool raw = frontRawMode() || request.raw;
    const uint32_t rawFormat = frontRawFormat();
    // If the video cannot be interrupted the device has not been switched yet, so there is nothing
    // to undo.
    if (!interrupt_grab(true))
        return;
    if (LogInfoOn())
        LogMessage("%s: StillCapture: %u, true", "still_grab", request.stillIndex);
    StillCapture(request.stillIndex, 1, request.raw);
    uint32_t realW = w, realH = h;
    // Some models have a second table of sizes for the same index; GrabFrame receives both the
    // nominal and the table size.
    if (model_->realtable) {
        realW = model_->realtable[request.stillIndex].width;
        realH = model_->realtable[request.stillIndex].height;
    }
    const bool keep = rawStillKeepsDevice(request) && request.stillIndex == previewIndex_;
    bool ended = false;
    // grabState_ going to 0 ends the series early; the switch back after the loop still runs.
    for (uint32_t i = 0; i < request.remaining && grabState_ != 0; ++i) {
        void* main = nullptr;
        void* second = nullptr;
        void* third = nullptr;
        void* stillBuffer = nullptr;
        void* frame = nullptr;
        int bits = 0;
        if (bufferProvider_) {
            // The application supplies the memory here. A third buffer selects 48-bit output into
            // it, otherwise 24-bit output goes to main. For a raw still the frame pointer is null
            // and the samples go to second.
            bufferProvider_(1, &main, &second, &third, pushContext_);
            frame = raw ? nullptr : (third ? third : main);
            bits = third ? 48 : 24;
        } else {
            stillBuffer = allocStillBuffer();
            // This attempt still counts towards request.remaining, so a series can give fewer
            // frames than were asked for.
            if (!stillBuffer)
                continue;
            if (!raw) {
                frame = stillBuffer;
                bits = static_cast<int>(OutputBitsOf(frontOutputFormat()));
            } else {
                second = stillBuffer;
            }
            // Set for raw stills as well, so main and second then name the same memory and pushEx_
            // gets a non-null first pointer.
            main = stillBuffer;
        }
        GrabResult r = GrabFrame(frame, second, bits, &stopEvent_, static_cast<int>(w), static_cast<int>(h),
                                 static_cast<int>(realW), static_cast<int>(realH), request.stillIndex);
        // A single still puts the camera back to video before the frame is delivered, so the
        // application's callback does not hold up the video. A longer series stays at the still
        // resolution until the loop has ended.
        if (request.remaining == 1) {
            end_to_still_grab(keep);
            ended = true;
        }
        bool queued = false;
        // Above 0 a frame arrived; 0 means no frame, and the loop goes on; below 0 is an error,
        // which is kept in status_ and stops the thread.
        if (r.outcome > 0) {
            if (LogInfoOn())
                LogMessage("%s: StillFrame: %d", "still_grab", r.outcome);
            const uint32_t frameFormat = r.rawFormat & 0xFF;
            FrameInfoV3 info = r.info;
            // If GrabFrame gives no size in its info, the nominal size of the resolution is used.
            if (info.width == 0 || info.height == 0) {
                info.width = w;
                info.height = h;
            }
            const uint32_t rotation = frontRotation();
            // Processed frames come out turned, so 4000 x 3000 is reported as 3000 x 4000. Raw
            // samples are not rotated and keep their size.
            if (!raw && (rotation == 90 || rotation == 270))
                std::swap(info.width, info.height);
            FrameHeader header = headerFor(info.width, info.height, raw ? frameFormat : rawFormat, raw);
            if (pushEx_) {
                pushEx_(main, &header, 1, second, third, &info, frameFormat, header.compression, request.reserved,
                        pushContext_);
            } else if (pushV4_) {
                pushV4_(raw ? second : main, &info, 1, pushContext_);
            } else if (pushV2_) {
                FrameInfoV2 v2;
                memcpy(&v2, &info, sizeof v2);
                pushV2_(raw ? second : main, &v2, 1, pushContext_);
            } else if (pushV1_) {
                pushV1_(raw ? second : main, &header, 1, pushContext_);
            } else if (pullMode() && stillBuffer) {
                BackBuffer record{};
                record.data = stillBuffer;
                record.info = info;
                record.rawFormat = static_cast<uint8_t>(frameFormat);
                // The memory came from allocStillBuffer, so the pull must return it to the still
                // pool and not to the free back buffers.
                record.stillPool = 1;
                record.raw = request.raw ? 1 : 0;
                {
                    std::lock_guard<std::mutex> g(queueLock_);
                    stillPullQueue_.push_back(record);
                }
                // The queue owns the buffer now. Putting it in the pool as well would let the next
                // still overwrite a frame that has not been pulled.
                queued = true;
                EvtCallback(EVENT_STILLIMAGE);
            }
        } else {
            if (LogErrorOn())
                LogMessage("%s: StillFrame: %d", "still_grab", r.outcome);
            if (r.outcome < 0) {
                if (LogErrorOn())
                    LogMessage("%s: %d", "GrabError", r.outcome);
                status_ = r.outcome;
                stopThread();
            }
        }
        // A still buffer that was not queued goes back to the pool (whatever callback took it).
        if (stillBuffer && !queued) {
            std::lock_guard<std::mutex> g(queueLock_);
            stillBufferPool_.push_back(stillBuffer);
        }
    }
    // Covers a series of several stills and the paths that left the loop before the single-still
    // switch was reached.
    if (!ended)
        end_to_still_grab(keep);
}

// Undoes the switch made for a still. The order matters: the preview resolution and its region are
// set first, the ticks are cleared, and only then does interrupt_grab(false) let the video go on.
void BaseImpl::end_to_still_grab(bool flushDevice)
{
    if (LogInfoOn()) {
        LogMessage("%s", "end_to_still_grab");
        LogMessage("%s: StillCapture: %u, false", "end_to_still_grab", previewIndex_);
    }
    StillCapture(previewIndex_, 0, 0);
    if (usbDevice_ && (model_->flag & FLAG_ROI)) {
        uint32_t w, h;
        resolutionSize(previewIndex_, &w, &h);
        usbDevice_->SetRoiIfChanged(w, h);
    }
    // Cleared before grabbing resumes, so the video does not start again with ticks taken before
    // the still.
    lastReadTick_ = 0;
    waitStartTick_ = 0;
    interrupt_grab(false);
    if (flushDevice && (model_->flag & FLAG_DDR))
        device_->DdrFlush();
}

// Only checks and queues the request; still_grab does the work later on the fill thread, so S_OK
// means accepted, not captured.
HRESULT BaseImpl::Snap(unsigned resolution, unsigned count, uint8_t raw, uint64_t reserved)
{
    if (count == 0)
        return E_INVALIDARG;
    if (!started_)
        return E_UNEXPECTED;
    if (triggerMode()) {
        if (LogErrorOn())
            LogMessage("%s: cannot snap in trigger mode", "snap");
        return E_UNEXPECTED;
    }
    if (resolution == kResolutionPreview)
        resolution = previewIndex_;
    else if (resolution == kResolutionStill)
        resolution = stillIndex_;
    // A snap at the preview resolution skips these tests, so a model without a separate still
    // capture can do it too. For the others model_->still is a count: with 3, the indexes 0 to 2
    // are accepted.
    if (resolution != previewIndex_) {
        if (!model_ || model_->still == 0)
            return E_NOTIMPL;
        if (resolution >= model_->still)
            return E_INVALIDARG;
    }
    {
        std::lock_guard<std::mutex> g(snapLock_);
        // The request and its flag change under one lock, so a thread holding snapLock_ does not
        // see the one without the other.
        snapQueue_.push_back(SnapRequest{resolution, count, reserved, raw});
        snapPending_ = 1;
    }
    readyEvent().set();  // the fill thread looks at the request now rather than after its wait
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Pulls

HRESULT BaseImpl::CheckBits(int bits)
{
    // Sample depth cannot change in a pull: formats 0, 2 and 3 have 8-bit samples and serve 8, 24
    // or 32 bits, formats 1, 4 and 5 have 16-bit samples and serve 16, 48 or 64. With format 0 a
    // request for 48 bits is refused.
    const uint32_t e = frontOutputFormat();
    switch (bits) {
    // Zero bits is a valid request: for a processed frame pullbuffer then copies no pixels, but
    // still removes the frame and fills in its info.
    case 0:
        if (e <= 5)
            return S_OK;
        if (LogErrorOn())
            LogMessage("%s: E_INVALIDARG, e = %u", "CheckBits", e);
        return E_INVALIDARG;
    case 8:
    case 24:
    case 32:
        if (e == 0 || e == 2 || e == 3)
            return S_OK;
        break;
    case 16:
    case 48:
    case 64:
        if (e == 1 || e == 4 || e == 5)
            return S_OK;
        break;
    default:
        if (LogErrorOn())
            LogMessage("%s: E_INVALIDARG, bits = %d", "CheckBits", bits);
        return E_INVALIDARG;
    }
    if (LogErrorOn())
        LogMessage("%s: E_INVALIDARG, e = %u, bits = %d", "CheckBits", e, bits);
    return E_INVALIDARG;
}

// Takes the oldest record out under the lock, copies or converts it without the lock, and returns
// its memory. A refused bit count or row pitch puts the record back, so the caller can try again
// with other arguments.
HRESULT BaseImpl::pullbuffer(bool still, void* buffer, int bits, int rowPitch, FrameInfoV3* info)
{
    const bool rawMode = frontRawMode();
    // Video bits are checked before a frame is taken. For a still the check waits until the record
    // is known, since a raw still ignores the bits.
    if (!still && !rawMode) {
        const HRESULT hr = CheckBits(bits);
        if (FAILED(hr))
            return hr;
        // The frames to come are stored for pulls of these bits (greyFramesWanted).
        if (bits != 0)
            pullBits_ = bits;
    }
    auto& queue = still ? stillPullQueue_ : videoPullQueue_;
    BackBuffer record{};
    {
        std::lock_guard<std::mutex> g(queueLock_);
        if (!queue.empty()) {
            // Once out of the queue the frame belongs to this call, so the long copy below needs
            // no lock and the delivering thread can go on queueing.
            record = queue.front();
            queue.pop_front();
            if (!record.data || !record.info.width || !record.info.height) {
                // A record without a picture is dropped; its memory goes home.
                if (record.data) {
                    if (record.stillPool)
                        stillBufferPool_.push_back(record.data);
                    else
                        freeBackBuffers_.push_back(record);
                }
                record = BackBuffer{};
            }
        }
    }
    if (!record.data) {
        if (LogInfoOn())
            LogMessage("%s: E_PENDING", "pullbuffer");
        return E_PENDING;
    }
    // A request the frame cannot serve leaves the frame at the head of its queue.
    auto putBack = [&] {
        std::lock_guard<std::mutex> g(queueLock_);
        queue.push_front(record);
    };
    if (still && !record.raw && !rawMode) {
        const HRESULT hr = CheckBits(bits);
        if (FAILED(hr)) {
            putBack();
            return hr;
        }
    }
    const uint32_t w = record.info.width, h = record.info.height;
    const uint8_t* src = static_cast<const uint8_t*>(record.data);
    uint8_t* dst = static_cast<uint8_t*>(buffer);
    if (rawMode || record.raw) {
        const size_t row = size_t{w} * RawFormatBytesPerPixel(record.rawFormat);
        // For raw data 0 and -1 both mean rows without padding. Other negative values become 0 and
        // so fail the test below.
        const size_t pitch = (rowPitch == 0 || rowPitch == -1) ? row : static_cast<size_t>(rowPitch < 0 ? 0 : rowPitch);
        if (pitch < row) {
            if (LogErrorOn())
                LogMessage("%s: E_OUTOFMEMORY, rowpitch = %d", "pullbuffer", rowPitch);
            putBack();
            return E_OUTOFMEMORY;
        }
        if (pitch == row)
            memcpy(dst, src, row * h);
        else
            for (uint32_t y = 0; y < h; ++y)
                memcpy(dst + y * pitch, src + y * row, row);
    } else if (bits != 0) {
        const uint32_t e = frontOutputFormat();
        const uint32_t stored = StoredFormat(record, e);
        const uint32_t srcBits = OutputBitsOf(stored);
        const size_t srcStride = StrideOf(w, srcBits);
        // Bytes of real pixels in a destination row. At width 5 and 24 bits this is 15; row pitch
        // 0 then gives 16, -1 gives 15, and a caller's own pitch must be at least 15.
        const size_t packed = size_t{w} * static_cast<uint32_t>(bits) / 8;
        size_t pitch;
        if (rowPitch == 0)
            pitch = StrideOf(w, static_cast<uint32_t>(bits));
        else if (rowPitch == -1)
            pitch = packed;
        else
            pitch = rowPitch < 0 ? 0 : static_cast<size_t>(rowPitch);
        if (pitch < packed) {
            if (LogErrorOn())
                LogMessage("%s: E_OUTOFMEMORY, rowpitch = %d", "pullbuffer", rowPitch);
            // The refusal is about the caller's layout, not the frame, so the frame must stay
            // available.
            putBack();
            return E_OUTOFMEMORY;
        }
        // Stored rows lie srcStride apart whatever pitch the caller asks for. A grey row of width
        // 5 has a stride of 8 but only 5 real bytes, so with a pitch of 8 it is still copied row
        // by row, 5 bytes at a time.
        if (static_cast<uint32_t>(bits) == srcBits) {
            // A grey record's row padding is its own: the caller's padding is left as a
            // conversion from the output format leaves it.
            if (pitch == srcStride && (!record.grey || srcStride == packed))
                memcpy(dst, src, srcStride * h);
            else
                for (uint32_t y = 0; y < h; ++y)
                    memcpy(dst + y * pitch, src + y * srcStride, packed);
        } else if (ConvertRowFn convert = record.grey ? GreyConversionFor(stored, bits) : ConversionFor(e, bits)) {
            for (uint32_t y = 0; y < h; ++y)
                convert(src + y * srcStride, dst + y * pitch, w);
        }
    }
    if (info)
        *info = record.info;
    // The frame's memory goes home: the still pool, or the free back-buffer queue.
    {
        // Only after the copy is done: once the buffer is back in a pool, another frame may be
        // written into it.
        std::lock_guard<std::mutex> g(queueLock_);
        if (record.stillPool)
            stillBufferPool_.push_back(record.data);
        else
            freeBackBuffers_.push_back(record);
    }
    // Wakes threads waiting for a free back buffer, after the lock they will need has been
    // released.
    backBufferCond_.notify_all();
    return S_OK;
}

HRESULT BaseImpl::PullImageV3(void* buffer, int bits, int rowPitch, FrameInfoV3* info)
{
    // A null buffer makes this a peek: the info of the oldest frame is given and the frame stays
    // queued, so the caller can size its buffer and then pull. The peek does not count in pullOk_.
    if (!buffer) {
        if (!info)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> g(queueLock_);
        if (videoPullQueue_.empty()) {
            if (LogInfoOn())
                LogMessage("%s: pending", "peekbuffer");
            return E_PENDING;
        }
        *info = videoPullQueue_.front().info;
        return S_OK;
    }
    const HRESULT hr = pullbuffer(false, buffer, bits, rowPitch, info);
    const uint32_t ok = SUCCEEDED(hr) ? ++pullOk_ : pullOk_.load();
    if (LogTraceOn(LOG_MASK_DETAIL))
        LogMessage("%s: hr = 0x%08x, ok = %u", "pullimageV3", static_cast<unsigned>(hr), ok);
    return hr;
}

HRESULT BaseImpl::PullStillImageV3(void* buffer, int bits, int rowPitch, FrameInfoV3* info)
{
    if (!buffer) {
        if (!info)
            return E_INVALIDARG;
        // The same peek on the still queue. The lock is held while the info is copied, since a
        // pull on another thread could remove the front record.
        std::lock_guard<std::mutex> g(queueLock_);
        if (stillPullQueue_.empty()) {
            if (LogInfoOn())
                LogMessage("%s: pending", "peekbuffer");
            return E_PENDING;
        }
        *info = stillPullQueue_.front().info;
        return S_OK;
    }
    const HRESULT hr = pullbuffer(true, buffer, bits, rowPitch, info);
    if (LogInfoOn())
        LogMessage("%s: hr = 0x%08x", "pullstillimageV3", static_cast<unsigned>(hr));
    return hr;
}

HRESULT BaseImpl::PullImageWithRowPitchV2(void* buffer, int bits, int rowPitch, FrameInfoV2* info)
{
    // The V3 pull fills a local info whose front part is then copied out. The caller's struct is
    // written only on success, and a null info is passed on as null so the checks of PullImageV3
    // still apply.
    FrameInfoV3 v3{};
    const HRESULT hr = PullImageV3(buffer, bits, rowPitch, info ? &v3 : nullptr);
    if (SUCCEEDED(hr) && info)
        memcpy(info, &v3, sizeof *info);
    return hr;
}

HRESULT BaseImpl::PullStillImageWithRowPitchV2(void* buffer, int bits, int rowPitch, FrameInfoV2* info)
{
    FrameInfoV3 v3{};
    const HRESULT hr = PullStillImageV3(buffer, bits, rowPitch, info ? &v3 : nullptr);
    if (SUCCEEDED(hr) && info)
        memcpy(info, &v3, sizeof *info);
    return hr;
}

// Hands a whole record to the caller without copying pixels. Its memory is then in neither the
// queue nor a pool and must come back through giveBackBuffer or freeBuffer. An empty queue also
// returns S_OK, so the result alone does not show that a frame was taken.
HRESULT BaseImpl::takeVideoBuffer(BackBuffer* record)
{
    if (!record)
        return E_POINTER;
    memset(record, 0, 48);
    {
        std::lock_guard<std::mutex> g(queueLock_);
        if (!videoPullQueue_.empty()) {
            *record = videoPullQueue_.front();
            videoPullQueue_.pop_front();
        }
    }
    // Done outside the lock, on memory the caller now holds alone. The caller reads the buffer
    // directly, so it must have the output format's layout and not the stored grey one.
    toOutputFormat(record);
    return S_OK;
}

HRESULT BaseImpl::takeStillBuffer(BackBuffer* record)
{
    if (!record)
        return E_POINTER;
    memset(record, 0, 48);
    {
        std::lock_guard<std::mutex> g(queueLock_);
        if (!stillPullQueue_.empty()) {
            *record = stillPullQueue_.front();
            stillPullQueue_.pop_front();
        }
    }
    toOutputFormat(record);
    return S_OK;
}

void BaseImpl::toOutputFormat(BackBuffer* record)
{
    if (!record->grey)
        return;
    if (record->data) {
        auto* data = static_cast<uint8_t*>(record->data);
        // Format 1 is the 48-bit output, stored grey as 16-bit samples; the other grey records
        // hold 8-bit samples.
        if (frontOutputFormat() == 1)
            WidenGreyInPlace<uint16_t>(data, record->info.width, record->info.height);
        else
            WidenGreyInPlace<uint8_t>(data, record->info.width, record->info.height);
    }
    // Must follow the widening: with the flag left on, a second call would take the colour data
    // for grey samples and widen it again.
    record->grey = 0;
}

// Returns a taken record's memory to the place it came from, as the end of pullbuffer does, and
// wakes threads waiting for a back buffer.
HRESULT BaseImpl::giveBackBuffer(BackBuffer* record)
{
    if (!record)
        return E_POINTER;
    if (record->data) {
        {
            std::lock_guard<std::mutex> g(queueLock_);
            if (record->stillPool)
                stillBufferPool_.push_back(record->data);
            else
                freeBackBuffers_.push_back(*record);
        }
        backBufferCond_.notify_all();
    }
    // Clears the data pointer, so returning the same record twice does not put one buffer in the
    // pool twice.
    memset(record, 0, sizeof *record);
    return S_OK;
}

HRESULT BaseImpl::freeBuffer(BackBuffer* record)
{
    if (!record)
        return E_POINTER;
    // Takes the memory out of circulation instead of returning it to a pool. free accepts null,
    // and clearing the record afterwards keeps a second call from freeing the buffer again.
    free(record->data);
    memset(record, 0, sizeof *record);
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Direct pulls (a camera started without callbacks)

HRESULT BaseImpl::pullax(void* buffer, unsigned length, platform::Event* extraWait, uint64_t* timestamp)
{
    // A failed grab leaves its negative outcome in status_, so direct pulls keep failing after
    // such an error.
    if (status_ < 0)
        return E_FAIL;
    if (fillState_ == 0 || !started_)
        return S_FALSE;
    // A buffer taken here has to go back through giveFree on both ways out below, the refusal and
    // the success.
    FrontBuffer* fb = takeReady();
    if (!fb) {
        if (LogTraceOn(LOG_MASK_DETAIL))
            LogMessage("%s: wait front buffer", "pullax");
        // A null extra handle waits on the ready and stop events alone.
        platform::waitAny({&readyEvent(), &stopEvent_, extraWait}, platform::kInfinite);
        // Whichever event ended the wait, no frame is copied in this call; S_FALSE tells the
        // caller to call again.
        return S_FALSE;
    }
    uint32_t w, h;
    resolutionSize(previewIndex_, &w, &h);
    // For a cropped frame the current region of interest gives the size, and the region stored
    // with the buffer is used if that cannot be read or is empty.
    if (fb->cropped) {
        unsigned x = 0, y = 0, rw = 0, rh = 0;
        if (SUCCEEDED(get_Roi(&x, &y, &rw, &rh)) && rw && rh) {
            w = rw;
            h = rh;
        } else {
            w = static_cast<uint32_t>(fb->region.right - fb->region.left);
            h = static_cast<uint32_t>(fb->region.bottom - fb->region.top);
        }
    }
    const uint32_t rawFormat = fb->rawFormat < kRawFormatUnknown ? fb->rawFormat : frontRawFormat();
    const bool rawMode = frontRawMode();
    // The frame must fit: raw samples, or the processed frame at the output format (turned by
    // 90 or 270 degrees it may need a longer row).
    uint64_t need;
    if (rawMode) {
        need = uint64_t{RawFormatBytesPerPixel(rawFormat)} * w * h;
    } else {
        // Counts at least 24 bits a pixel, even for grey output, and takes the larger of the two
        // orientations: 5 x 2 needs max(16 * 2, 8 * 5) = 40 bytes.
        const uint32_t bits = std::max<uint32_t>(24, OutputBitsOf(frontOutputFormat()));
        need = std::max(uint64_t{StrideOf(w, bits)} * h, uint64_t{StrideOf(h, bits)} * w);
    }
    if (length < need) {
        if (LogErrorOn())
            LogMessage("%s: bad buffer size, %d", "pullax", static_cast<int>(length));
        // Unlike in pullbuffer, a frame that does not fit is given up: its buffer goes back to the
        // free ones and the next call gets another frame.
        giveFree(fb);
        return E_FAIL;
    }
    uint32_t cw = w, ch = h;
    // The factor is set to 1 around the call so that cropAndBin only crops, and is restored before
    // the buffer is used further.
    const uint8_t factor = fb->binningFactor;
    fb->binningFactor = 1;
    cropAndBin(fb, &cw, &ch);
    fb->binningFactor = factor;
    if (rawMode)
        memcpy(buffer, fb->data, size_t{RawFormatBytesPerPixel(rawFormat)} * cw * ch);
    else
        frontProcess(fb->data, rawFormat, buffer, nullptr, fb->cropped ? &fb->region : nullptr, 1, false);
    // Read before giveFree, after which the buffer may be filled with another frame.
    lastTimestamp_ = fb->info.timestamp;
    if (timestamp)
        *timestamp = fb->info.timestamp;
    giveFree(fb);
    const uint32_t ok = ++pullOk_;
    if (LogTraceOn(LOG_MASK_DETAIL))
        LogMessage("%s: ok = %u", "pullax", ok);
    return S_OK;
}

HRESULT BaseImpl::pullaxstill(void* buffer, unsigned, platform::Event* abort)
{
    // Grabs one still straight into the caller's buffer on the calling thread. The abort event
    // takes the place that stopEvent_ has in still_grab.
    if (!interrupt_grab(true))
        return E_FAIL;
    // When still and preview share an index, the device needs no switch to the still resolution.
    const bool separate = stillIndex_ != previewIndex_;
    if (separate) {
        if (LogInfoOn())
            LogMessage("%s: still capture: %u, true", "pullaxstill", previewIndex_);
        StillCapture(stillIndex_, 1, 0);
    }
    uint32_t w, h;
    resolutionSize(stillIndex_, &w, &h);
    uint32_t realW = w, realH = h;
    if (model_->realtable) {
        realW = model_->realtable[stillIndex_].width;
        realH = model_->realtable[stillIndex_].height;
    }
    const GrabResult r = GrabFrame(buffer, nullptr, frontRawMode() ? 0 : 24, abort, static_cast<int>(w),
                                   static_cast<int>(h), static_cast<int>(realW), static_cast<int>(realH), stillIndex_);
    // A frame (above 0) and no frame (0) both put the camera back to video. An error does not: it
    // is stored in status_ and the thread is stopped.
    if (r.outcome >= 0) {
        if (LogInfoOn())
            LogMessage("%s: still capture: %u, false", "pullaxstill", previewIndex_);
        end_to_still_grab(false);
        return r.outcome > 0 ? S_OK : S_FALSE;
    }
    if (LogErrorOn())
        LogMessage("%s: %d", "GrabError", r.outcome);
    status_ = r.outcome;
    stopThread();
    return E_FAIL;
}

// ---------------------------------------------------------------------------------------------
// Trigger

HRESULT BaseImpl::Trigger(unsigned short count)
{
    if (LogInfoOn())
        LogMessage("%s: %hu", "trigger", count);
    if (model_ && (model_->flag & FLAG_TRIGGER_SINGLE) && count > 1)
        return E_INVALIDARG;
    if (!started_)
        return E_UNEXPECTED;
    if (!triggerMode()) {
        if (LogErrorOn())
            LogMessage("%s: trigger must trigger mode", "trigger");
        return E_UNEXPECTED;
    }
    // These models take the count in the device itself, so neither the flush nor the budget below
    // is used.
    if (model_->flag & FLAG_TRIGGER_ANY)
        return device_->trigger(count);
    // A cancel takes effect before the flush frees buffers, so the grab thread, woken by the
    // flush, finds no budget left.
    if (count == 0)
        triggerBudget_ = 0;
    Flush();
    // 0xFFFF asks for triggering without a practical limit and becomes 2147483647; other counts
    // are stored as they are, so 5 allows five frames and 0 none.
    triggerBudget_ = count == 0xFFFF ? 0x7FFFFFFF : count;
    // Set after the budget is stored, so the thread it wakes finds the new value.
    if (triggerEvent_)
        triggerEvent_->set();
    return S_OK;
}

// With 10000 us, factor 102 and base 4000: (1020000 + 50) / 100 = 10200 us, rounded up to 11 ms,
// plus 4000 gives 4011 ms. The product is 64-bit because at factor 102 an exposure above about 42
// seconds would overflow 32 bits.
uint64_t BaseImpl::TriggerSyncWaitMs(uint32_t exposureUs, uint32_t factor, uint32_t base)
{
    // The exposure scaled by factor percent, in microseconds, rounded up to milliseconds.
    const uint64_t scaledUs = (uint64_t{exposureUs} * factor + 50) / 100;
    return (scaledUs + 999) / 1000 + base;
}

// Triggers one frame and waits for it on the calling thread. The event is created and reset and
// the waiting flag is set before Trigger runs, so a frame that arrives at once is not missed.
HRESULT BaseImpl::TriggerSync(unsigned timeout, void* buffer, int bits, int rowPitch, FrameInfoV3* info)
{
    if (LogInfoOn())
        LogMessage("%s: timeout = %u, bits = %d, rowpitch = %d", "triggersync", timeout, bits, rowPitch);
    if (!buffer)
        return E_POINTER;
    if (!started_)
        return E_UNEXPECTED;
    if (!pullMode()) {
        if (LogErrorOn())
            LogMessage("%s: triggersync must pull mode", "triggersync");
        return E_UNEXPECTED;
    }
    if (!syncTriggerEvent_)
        syncTriggerEvent_ = std::make_unique<platform::Event>(false, false);
    // Clears a signal left by an earlier call, which would otherwise end this wait before its own
    // frame arrives.
    syncTriggerEvent_->reset();
    syncTriggerWaiting_ = 1;
    HRESULT hr = Trigger(1);
    if (FAILED(hr)) {
        // If the flag stayed set, deliverProcessed would go on signalling this event and the
        // application would get no EVENT_IMAGE.
        syncTriggerWaiting_ = 0;
        return hr;
    }
    uint64_t waitMs = timeout;
    if (timeout == 0) {
        // Used when the camera cannot give its own wait settings: 102 percent of the exposure plus
        // 4000 ms.
        unsigned exposure = 0, factor = 102, base = 4000, third = 0;
        if (FAILED(get_ExpoTime(&exposure)))
            exposure = 0;
        unsigned f = 0, b = 0;
        if (SUCCEEDED(get_WaitTimeouts(&f, &b, &third))) {
            factor = f;
            base = b;
        }
        waitMs = TriggerSyncWaitMs(exposure, factor, base);
    }
    // An infinite timeout is passed on unchanged. A finite wait is capped below the 32-bit maximum
    // before the cast, so a large sum cannot wrap round to a short wait.
    const uint32_t wait = timeout == platform::kInfinite ? platform::kInfinite
                                                         : static_cast<uint32_t>(std::min<uint64_t>(waitMs, 0xFFFFFFFEu));
    // The result is not looked at, since the pull below decides: a queued frame is returned, and
    // an empty queue, whether from the timeout or from a stop, becomes RPC_E_TIMEOUT.
    platform::waitAny({syncTriggerEvent_.get(), &stopEvent_}, wait);
    syncTriggerWaiting_ = 0;
    hr = PullImageV3(buffer, bits, rowPitch, info);
    return hr == E_PENDING ? RPC_E_TIMEOUT : hr;
}
