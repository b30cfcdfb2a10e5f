// UsbGrabFrame: one raw frame from the bulk IN endpoint, as a run of fixed-size blocks with
// up to the transfer count of reads in flight on the CUsb's own buffers.
#include <cstring>

#include "sdk/core/log.h"
#include "sdk/device/cusb.h"

using platform::Event;
using platform::usb::UsbSleep;

namespace {
constexpr uint32_t kFinishWaitMs = 5000;
// A read that waits without limit (trigger mode) looks this often whether the device is still
// on the bus, so a device that left without failing its reads is still noticed.
constexpr uint32_t kPresenceCheckMs = 1000;

// The slots whose reads are in flight, in the order they were started. Each slot appears at
// most once, so the queue can never hold more than the transfer count, however far a frame's
// block count grows while it is read.
struct IssueQueue {
    uint8_t slot[USB_MAX_TRANSFERS];
    uint32_t head = 0;
    uint32_t size = 0;
    void push(uint32_t s) { slot[(head + size++) % USB_MAX_TRANSFERS] = static_cast<uint8_t>(s); }
    uint32_t front() const { return slot[head]; }
    void pop()
    {
        head = (head + 1) % USB_MAX_TRANSFERS;
        --size;
    }
};
}  // namespace

void CUsb::Calc2630(GrabContext* ctx)
{
    uint32_t q = ctx->frameLength / ctx->blockLength;
    uint32_t r = ctx->frameLength % ctx->blockLength;
    ctx->bytesPlaced = 0;
    ctx->nLastBytes = r;
    if (r == 0) {
        ctx->kind = 1;
        ctx->nBlockNum = q + 1;
    } else if (r & 0x3FFF) {
        ctx->kind = 4;
        ctx->nBlockNum = q + 2;
    } else {
        ctx->kind = 2;
        ctx->nBlockNum = q + 1;
    }
    if (LogVerboseOn()) {
        if (ctx->kind == 1)
            LogMessage("%s: a, nBlockNum = %u", "Calc2630", ctx->nBlockNum);
        else if (ctx->kind == 4)
            LogMessage("%s: c, nBlockNum = %u", "Calc2630", ctx->nBlockNum);
        else
            LogMessage("%s: b, nBlockNum = %u", "Calc2630", ctx->nBlockNum);
    }
}

bool CUsb::OnGrabPacket(GrabContext* ctx, uint32_t slot)
{
    uint32_t nRead = ctx->nRead.load(std::memory_order_relaxed);
    uint32_t n = nRead + 1;
    uint32_t expected = n == ctx->nBlockNum ? ctx->nLastBytes : ctx->blockLength;
    uint32_t got = ctx->returned[slot];
    size_t offset = static_cast<size_t>(nRead) * ctx->blockLength;
    if (got != expected || offset + expected > ctx->frameLength) {
        if (LogErrorOn())
            LogMessage("%s: bad, nReaded = %u, nLength = %u, nReturn = %u", "OnGrabPacket", nRead, expected, got);
        return false;
    }
    if (expected)
        std::memcpy(ctx->destination + offset, buffers_[slot], expected);
    ctx->nRead.fetch_add(1, std::memory_order_relaxed);
    if (LogVerboseOn())
        LogMessage("%s: ok, nReaded = %u, nLength = %u, nReturn = %u", "OnGrabPacket", nRead + 1, expected, got);
    return true;
}

bool C2630::OnGrabPacket(GrabContext* ctx, uint32_t slot)
{
    uint32_t nRead = ctx->nRead.load(std::memory_order_relaxed);
    uint32_t n = nRead + 1;
    uint32_t L;
    if (!(ctx->kind & (4 | 8)))
        L = n == ctx->nBlockNum ? ctx->nLastBytes : ctx->blockLength;
    else if (n == ctx->nBlockNum - 1)
        L = ctx->nLastBytes;
    else if (n == ctx->nBlockNum)
        L = 0;
    else
        L = ctx->blockLength;
    uint32_t got = ctx->returned[slot];
    if (got == L && ctx->bytesPlaced + L <= ctx->frameLength) {
        ctx->nRead.fetch_add(1, std::memory_order_relaxed);
        if (L)
            std::memcpy(ctx->destination + ctx->bytesPlaced, buffers_[slot], L);
        ctx->bytesPlaced += L;
        if (LogVerboseOn())
            LogMessage("%s: ok, nReaded = %u, nLength = %u, nReturn = %u", "OnGrabPacket", nRead + 1, L, got);
        return true;
    }
    uint32_t need = (ctx->kind & 2) ? 1 : 2;
    if (nRead + need == ctx->nBlockNum && got + 32 >= L && got < L && ctx->bytesPlaced + got <= ctx->frameLength) {
        ctx->nRead.fetch_add(1, std::memory_order_relaxed);
        ctx->kind |= 8;
        if (ctx->kind & 2) {
            ctx->nBlockNum += 2;
            if (LogVerboseOn())
                LogMessage("%s: nBlockNum + 2 = %u", "OnGrabPacket", ctx->nBlockNum);
        } else {
            ctx->nBlockNum += 1;
            if (LogVerboseOn())
                LogMessage("%s: nBlockNum + 1 = %u", "OnGrabPacket", ctx->nBlockNum);
        }
        ctx->nLastBytes = L - got;
        if (got)
            std::memcpy(ctx->destination + ctx->bytesPlaced, buffers_[slot], got);
        ctx->bytesPlaced += got;
        if (LogVerboseOn())
            LogMessage("%s: ok, nReaded = %u, nLength = %u, nReturn = %u, nLastBytes = %u", "OnGrabPacket",
                       nRead + 1, L, got, ctx->nLastBytes);
        return true;
    }
    if (LogErrorOn())
        LogMessage("%s: bad, nReaded = %u, nLength = %u, nReturn = %u", "OnGrabPacket", nRead, L, got);
    return false;
}

int CUsb::UsbGrabFrame(uint8_t* destination, StopEvent* stop, uint32_t transferLength, uint32_t frameLength,
                       uint32_t timeoutMs)
{
    if (!dev_ || !destination || transferLength == 0 || transferLength > transferSize_ || transferCount_ == 0)
        return GRAB_FAILED;
    for (uint32_t i = 0; i < transferCount_; ++i)
        if (!buffers_[i] || !events_[i])
            return GRAB_FAILED;

    const uint32_t retryLimit = static_cast<uint32_t>(getField(nullptr, nullptr, nullptr)) * (bridge2630_ ? 3 : 1);
    bool noPacketRule = false;
    uint32_t wait = timeoutMs;
    if (noPacketTimeout != 0 && triggerMode == 0) {
        noPacketRule = true;
        if (noPacketTimeout < wait)
            wait = noPacketTimeout;
    }

    uint32_t returned[USB_MAX_TRANSFERS] = {};
    bool busy[USB_MAX_TRANSFERS] = {};
    GrabContext ctx{};
    ctx.destination = destination;
    ctx.frameLength = frameLength;
    ctx.blockLength = transferLength;
    ctx.returned = returned;
    ctx.nRead = 0;
    if (bridge2630_) {
        Calc2630(&ctx);
    } else {
        ctx.kind = 0;
        ctx.nBlockNum = frameLength / transferLength + 1;
        ctx.nLastBytes = frameLength % transferLength;
    }
    IssueQueue queue;
    uint32_t issued = 0;
    uint32_t retries = 0;
    const uint8_t ep = endpoint_ | 0x80;

    // Step 8: every result other than a frame ends here; reads still in flight are waited for.
    auto finish = [&](int result) {
        if (result < 0)
            AbortPipe();
        Event* evs[USB_MAX_TRANSFERS];
        int n = 0;
        for (uint32_t i = 0; i < transferCount_; ++i)
            if (busy[i])
                evs[n++] = events_[i].get();
        if (n > 0) {
            if (!platform::usb::WaitAllEvents(evs, n, kFinishWaitMs))
                result = GRAB_FAILED;
            for (uint32_t i = 0; i < transferCount_; ++i)
                if (busy[i] && overlapped_[i].done.load(std::memory_order_acquire))
                    busy[i] = false;
        }
        return result;
    };

    // Step 7: wait for the reads in flight to end after a stop, a plain time-out or a give-up.
    auto drain = [&]() {
        if (wait > kFinishWaitMs)
            AbortPipe();
        for (;;) {
            Event* evs[USB_MAX_TRANSFERS + 1];
            uint32_t slotOf[USB_MAX_TRANSFERS + 1];
            int n = 0;
            evs[n++] = stop;
            for (uint32_t i = 0; i < transferCount_; ++i)
                if (busy[i]) {
                    slotOf[n] = i;
                    evs[n++] = events_[i].get();
                }
            if (n == 1)
                return GRAB_NONE;  // nothing left in flight
            uint32_t w = platform::waitAny(evs, static_cast<size_t>(n), wait);
            if (w == platform::kWaitObject0)
                return finish(GRAB_NONE);
            if (w >= platform::kWaitObject0 + static_cast<uint32_t>(n)) {
                AbortPipe();
                return finish(GRAB_FAILED);
            }
            busy[slotOf[w]] = false;
        }
    };

    // A read that failed to start, or whose result failed. Only a device that has gone ends the
    // stream as gone; any other failure (a stall, an overflow, a time-out, an I/O error) aborts
    // the reads, resets the pipe and gives up this frame, so the next call reads on.
    auto errorPath = [&](uint32_t e, int line) {
        if (LogErrorOn())
            LogMessage("grab: errno = %u, line = %d", e, line);
        if (e == ERROR_OPERATION_ABORTED)
            return drain();
        if (checkRemoved(e)) {
            AbortPipe();
            return finish(GRAB_GONE);
        }
        if (errorBudget_ <= 0) {
            AbortPipe();
            return finish(GRAB_FAILED);
        }
        --errorBudget_;
        AbortPipe();
        UsbSleep(20);
        ResetPipe();
        UsbSleep(50);
        if (checkRemoved(e)) {
            AbortPipe();
            return finish(GRAB_GONE);
        }
        return drain();
    };

    while (ctx.nRead.load(std::memory_order_relaxed) < ctx.nBlockNum) {
        // 1. Keep every free slot reading while blocks of this frame remain to be asked for.
        for (uint32_t i = 0; i < transferCount_ && issued < ctx.nBlockNum; ++i) {
            if (busy[i])
                continue;
            uint32_t slow = g_UsbSlowGrab.load(std::memory_order_relaxed);
            if (slow != 0xFFFFFFFFu)
                UsbSleep(slow);
            platform::usb::UsbOverlapped& ov = overlapped_[i];
            ov.event = events_[i].get();
            ov.event->reset();
            ov.done.store(false, std::memory_order_release);
            ov.error = 0;
            ov.count = 0;
            uint32_t e = dev_->readPipeAsync(ep, buffers_[i], transferLength, &ov);
            if (e != 0 && e != ERROR_IO_PENDING) {
                ov.done.store(true, std::memory_order_release);
                return errorPath(e, 2724);
            }
            queue.push(i);
            busy[i] = true;
            ++issued;
        }
        if (queue.size == 0)
            return finish(GRAB_FAILED);  // cannot happen: a block is expected but none is in flight

        // 2. Wait for the stop event or the next expected block.
        uint32_t head = queue.front();
        Event* evs[2] = {stop, events_[head].get()};
        uint32_t w;
        for (;;) {
            w = platform::waitAny(evs, 2, wait == platform::kInfinite ? kPresenceCheckMs : wait);
            if (w != platform::kWaitTimeout || wait != platform::kInfinite)
                break;
            if (checkRemoved(platform::usb::USB_ERROR_TIMEOUT)) {
                AbortPipe();
                return finish(GRAB_GONE);
            }
        }
        if (w == platform::kWaitTimeout) {
            if (LogErrorOn())
                LogMessage("grab: errno = %u, line = %d", platform::kWaitTimeout, 2764);
            AbortPipe();
            UsbSleep(20);
            ResetPipe();
            UsbSleep(30);
            // Nothing came: a device that left the bus without failing its reads ends here.
            if (checkRemoved(platform::usb::USB_ERROR_TIMEOUT)) {
                AbortPipe();
                return finish(GRAB_GONE);
            }
            if (noPacketRule)
                return finish(GRAB_NOPACKET);
            return drain();
        }
        if (w == platform::kWaitObject0)
            return drain();
        if (w != platform::kWaitObject0 + 1) {
            AbortPipe();
            return finish(GRAB_FAILED);
        }

        // 6. The block completed.
        uint32_t count = 0;
        uint32_t e = dev_->getOverlappedResult(&overlapped_[head], &count, true);
        queue.pop();
        busy[head] = false;
        if (e != 0)
            return errorPath(e, 2797);
        errorBudget_ = static_cast<int32_t>(transferCount_) + 1;
        ++statPackets_;
        returned[head] = count;
        if (OnGrabPacket(&ctx, head))
            continue;
        ++statRejected_;
        if (retries >= retryLimit) {
            if (LogErrorOn())
                LogMessage("%s: retry give up, %d >= %d", "UsbGrabFrame", static_cast<int>(retries),
                           static_cast<int>(retryLimit));
            return drain();
        }
        ++retries;
        ++statRetries_;
        if (LogErrorOn())
            LogMessage("%s: retry = %d", "UsbGrabFrame", static_cast<int>(retries));
        // Restart the frame: the reads still in flight become its first blocks.
        ctx.nRead = 0;
        issued = queue.size;
        if (bridge2630_)
            Calc2630(&ctx);
    }
    return GRAB_FRAME;
}
