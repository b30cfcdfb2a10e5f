// The GigE stream engine (see gige_engine.h).
#include "sdk/gige/gige_engine.h"

#include <algorithm>
#include <cstring>

#include "sdk/core/log.h"

namespace gige {

namespace {
constexpr uint32_t kSlotExtra = 64;
}

bool AssembleFrame(const GPkt* const* packets, uint32_t count, uint64_t expected, uint8_t* out, uint64_t capacity)
{
    uint64_t received = 0;
    for (uint32_t i = 0; i < count; ++i)
        received += packets[i]->payloadLength;
    if (received < expected || expected > capacity)
        return false;
    uint64_t left = expected;
    for (uint32_t i = 0; i < count && left; ++i) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(packets[i]->payloadLength, left));
        std::memcpy(out, packets[i]->payload, n);
        out += n;
        left -= n;
    }
    return true;
}

void ReadTrailer(const std::vector<GTrailerItem>& items, const uint8_t* frame, uint64_t length,
                 uint32_t trailerLength, FrameInfoV3& info)
{
    static constexpr uint32_t kWidth[6] = {4, 8, 4, 2, 2, 4};
    const uint8_t* end = frame + length;
    for (const GTrailerItem& t : items) {
        if (t.kind < 0 || t.kind > 5 || t.offset <= 0)
            continue;
        const uint32_t off = static_cast<uint32_t>(t.offset);
        if (off > trailerLength || off > length || off < kWidth[t.kind])
            continue;
        const uint8_t* p = end - off;
        info.flag |= 1u << t.kind;
        switch (t.kind) {
        case 0: info.seq = Get32(p); break;
        case 1: info.timestamp = Get64(p); break;
        case 2: info.expoTime = Get32(p); break;
        case 3: info.expoGain = Get16(p); break;
        case 4: info.value4 = Get16(p); break;
        default: info.value5 = Get32(p); break;
        }
    }
}

GEng::GEng(const GEngConfig& config, std::unique_ptr<DatagramPort> port, FrameFn onFrame, EventFn onEvent,
           platform::Clock& clock)
    : config_(config), port_(std::move(port)), onFrame_(std::move(onFrame)), onEvent_(std::move(onEvent)),
      clock_(clock)
{
    payload_ = config_.settings.payloadSize;
    // Two frames' time at 100 Mb/s, and never less than the time a silent camera is given.
    stallMs_ = std::max<uint64_t>(config_.silenceMs, config_.frameBytes / 6250ull);
    allocate();
}

// The packet memory for the payload size in use: four frames of slots, and the basket arrays.
bool GEng::allocate()
{
    const uint32_t payload = payload_.load();
    packetSize_ = config_.headerSize + payload;
    const uint64_t packets = (static_cast<uint64_t>(config_.frameBytes) + payload - 1) / payload;
    ppf_ = static_cast<uint32_t>(std::max<uint64_t>(32, (packets + 31) / 32 * 32));
    const size_t slotSize = packetSize_ + kSlotExtra;
    const size_t count = 4ull * ppf_;
    if (LogInfoOn())
        LogMessage("%s: gsize = %u, maxnum = %u, mem = %u", "GEng", static_cast<unsigned>(slotSize), ppf_,
                   static_cast<unsigned>(count * slotSize));
    free_ = nullptr;
    try {
        std::vector<uint8_t>().swap(memory_);
        memory_.resize(count * slotSize);
        slots_.assign(count, GPkt{});
        for (GBasket& b : baskets_) {
            b.packets.assign(ppf_, nullptr);
            b.asked.assign(ppf_, 0);
            b.frame = b.received = b.expected = 0;
        }
    } catch (const std::bad_alloc&) {
        if (LogErrorOn())
            LogMessage("%s: out of memory", "GEng");
        memory_.clear();
        slots_.clear();
        return false;
    }
    for (size_t i = count; i-- > 0;) {
        GPkt& p = slots_[i];
        p.data = memory_.data() + i * slotSize;
        p.next = free_;
        free_ = &p;
    }
    return true;
}

GEng::~GEng()
{
    stop();
    if (LogInfoOn())
        LogMessage("%s: totalframe = %u, recv = %llu, lost = %llu, ack = %u, discard = %u", "~GEng",
                   delivered_.load(), static_cast<unsigned long long>(received_.load()),
                   static_cast<unsigned long long>(lost_.load()), control_.load(), discarded_.load());
}

GEngStats GEng::stats() const
{
    return {received_.load(), lost_.load(), delivered_.load(), discarded_.load(), control_.load(), oversize_.load(),
            dropped_.load(), overrun_.load()};
}

void GEng::sendSettings()
{
    StreamSettings settings = config_.settings;
    settings.payloadSize = payload_.load();
    uint8_t s[30];
    BuildStreamSettings(settings, 'S', s);
    SendPadded(*port_, s, sizeof s);
}

bool GEng::begin()
{
    if (memory_.empty() || run_ != 0)
        return false;
    run_ = 1;
    lastHeardMs_ = settingsMs_ = clock_.nowMs();
    sendSettings();
    return true;
}

void GEng::start()
{
    if (thread_.joinable() || !begin())
        return;
    thread_ = std::thread([this] {
        if (LogInfoOn())
            LogMessage("%s: <--", "loopsock");
        while (step(10)) {
        }
        if (LogInfoOn())
            LogMessage("%s: -->", "loopsock");
    });
}

void GEng::stop()
{
    run_ = 0;
    if (thread_.joinable()) {
        thread_.join();
        StreamSettings settings = config_.settings;
        settings.payloadSize = payload_.load();
        uint8_t s[30];
        BuildStreamSettings(settings, 'T', s);
        SendPadded(*port_, s, sizeof s);
    }
}

// The free list is the receive thread's alone (the frame function runs on it too): no lock.
GPkt* GEng::takeSlot()
{
    GPkt* p = free_;
    if (p)
        free_ = p->next;
    return p;
}

void GEng::giveSlot(GPkt* p)
{
    p->next = free_;
    free_ = p;
}

void GEng::fatal(uint32_t code)
{
    if (LogErrorOn())
        LogMessage("%s: 0x%08x", "fatal", code);
    run_ = 0;
    if (onEvent_)
        onEvent_(code, 0);
}

void GEng::sendAck()
{
    uint8_t a[30];
    BuildStreamControl(config_.settings.session, 'A', lastDelivered_, 0, 0, a);
    SendPadded(*port_, a, sizeof a);
}

bool GEng::step(int waitMs)
{
    if (run_ == 0 || memory_.empty())
        return false;
    if (flush.exchange(0)) {
        for (GBasket& b : baskets_)
            if (b.frame)
                discard(b);
        // Acknowledged as nothing delivered: the frames after a flush may carry any number.
        delivered0_ = false;
        pendingSinceMs_ = 0;
        uint8_t a[30];
        BuildStreamControl(config_.settings.session, 'A', 0, 0, 0, a);
        SendPadded(*port_, a, sizeof a);
    }
    if (pause) {
        clock_.sleepMs(10);
        lastHeardMs_ = clock_.nowMs();
        pendingSinceMs_ = 0;
        return run_ != 0;
    }
    if (!dataHeard_ && payload_.load() > kStandardPayload && clock_.nowMs() - settingsMs_ >= kLargePacketWaitMs) {
        // No data packet came on the large packet size (the camera's small control datagrams
        // may): a switch on the way may not carry large packets. The stream asks for the
        // standard size instead; no frame is in the baskets yet, so the packet memory is laid
        // out anew.
        const uint64_t now = clock_.nowMs();
        if (LogErrorOn())
            LogMessage("%s: no large packet in %u ms, payload = %u", "loopsock", static_cast<unsigned>(now - settingsMs_),
                       kStandardPayload);
        payload_ = kStandardPayload;
        if (!allocate()) {
            fatal(kFatalReceive);
            return false;
        }
        lastHeardMs_ = settingsMs_ = now;
        sendSettings();
    }
    GPkt* slot = takeSlot();
    if (!slot) {
        clock_.sleepMs(2);
        return run_ != 0;
    }
    const int n = port_->receive(slot->data, packetSize_, waitMs);
    if (n == 0) {
        giveSlot(slot);
        const uint64_t now = clock_.nowMs();
        if (!heard_) {
            sendSettings();  // the camera may have missed it: repeat until the stream comes
        } else if (now - lastHeardMs_ >= 500 && now - lastKeepaliveMs_ >= 500) {
            // A quiet stream is acknowledged again now and then: a camera that has gone from
            // this host's own network answers with a refusal, which ends the stream at once.
            lastKeepaliveMs_ = now;
            sendAck();
        }
        // A camera that goes silent while it should stream (not paused, not waiting for a
        // trigger) is gone: the stream ends with an error the caller sees.
        if (config_.silenceMs && waitPercent.load() != 100 && now - lastHeardMs_ > config_.silenceMs) {
            if (LogErrorOn())
                LogMessage("%s: no datagram for %u ms", "loopsock", static_cast<unsigned>(now - lastHeardMs_));
            fatal(kFatalReceive);
        }
        return run_ != 0;
    }
    if (n == DatagramPort::kOversize) {
        giveSlot(slot);
        const uint32_t errors = ++oversize_;
        const uint64_t total = received_.load() + errors;
        if (errors % 100 == 1 && LogErrorOn())
            LogMessage("%s: errno = %u, maybe jumbo frame, err = %llu, packet = %llu", "loopsock", 90u,
                       static_cast<unsigned long long>(errors), static_cast<unsigned long long>(received_.load()));
        if (payload_.load() > kStandardPayload && total > 100 && errors * 100ull / total > 10)
            fatal(kFatalOversize);
        return run_ != 0;
    }
    if (n < 0) {
        giveSlot(slot);
        if (LogErrorOn())
            LogMessage("%s: receive failed", "loopsock");
        fatal(kFatalReceive);
        return false;
    }
    heard_ = true;
    const uint64_t now = clock_.nowMs();
    lastHeardMs_ = now;
    // Only this thread counts: a plain store, no locked increment per datagram.
    received_.store(received_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    handle(slot, n, now);
    return run_ != 0;
}

void GEng::handle(GPkt* slot, int length, uint64_t now)
{
    StreamHeader h{};
    const uint32_t hs = config_.headerSize;
    const bool dataShape = ParseStreamHeader(slot->data, static_cast<size_t>(length), hs, h) && h.count != 0 &&
                           h.packet < h.count && h.count <= ppf_;
    if (dataShape) {
        dataHeard_ = true;
        noteData(now);
        if (run_ == 0) {
            giveSlot(slot);
            return;
        }
        if (!plausible(h.frame)) {
            // A packet of a frame already delivered or given up, or of a frame too far ahead
            // to be the stream's next.
            ++discarded_;
            giveSlot(slot);
            return;
        }
        slot->payload = slot->data + hs;
        slot->payloadLength = static_cast<uint32_t>(length) - hs;
        place(slot, h);
        return;
    }
    const uint8_t* d = slot->data;
    if (length > 7 && d[0] == 'X' && d[1] == 'W' && (d[3] == 'A' || d[3] == 'D')) {
        ++control_;
        const uint32_t n = Get32(d + 4);
        if (d[3] == 'A') {
            forwardLost(n);
        } else {
            bool any = false;
            for (GBasket& b : baskets_)
                if (b.frame && !FrameBefore(n, b.frame)) {
                    discard(b);
                    any = true;
                }
            if (any)
                deliverReady();
        }
        giveSlot(slot);
        sendAck();
        return;
    }
    ++discarded_;
    giveSlot(slot);
}

bool GEng::plausible(uint32_t frame) const
{
    if (frame == 0)
        return false;
    if (!delivered0_)
        return true;  // the stream's first frame may carry any number
    const uint32_t ahead = frame - lastDelivered_;
    return ahead != 0 && ahead <= kFrameWindow;
}

// Data that keeps arriving without a frame coming out of it: a stream whose frames never
// complete, or whose numbers left the window of the frames delivered, ends with an error
// instead of delivering nothing for ever. A pause in the data (a long exposure, a wait for a
// trigger) starts the count again.
void GEng::noteData(uint64_t now)
{
    if (!pendingSinceMs_ || now - lastDataMs_ > stallMs_)
        pendingSinceMs_ = now;
    lastDataMs_ = now;
    if (now - pendingSinceMs_ > stallMs_) {
        if (LogErrorOn())
            LogMessage("%s: no frame in %u ms, last = %u", "loopsock", static_cast<unsigned>(now - pendingSinceMs_),
                       lastDelivered_);
        pendingSinceMs_ = 0;
        fatal(kFatalReceive);
    }
}

void GEng::place(GPkt* slot, const StreamHeader& h)
{
    GBasket* basket = nullptr;
    for (GBasket& b : baskets_)
        if (b.frame == h.frame)
            basket = &b;
    if (!basket) {
        for (GBasket& b : baskets_)
            if (!b.frame) {
                basket = &b;
                break;
            }
        if (!basket) {
            ++discarded_;
            ++overrun_;
            giveSlot(slot);
            return;
        }
        basket->frame = h.frame;
        basket->expected = h.count;
        basket->received = 0;
        if (LogTraceOn(LOG_MASK_VERBOSE))
            LogMessage("%s: first packet, fno = %u, pno = %u", "loopsock", h.frame, h.packet);
        // The camera sends its frames in order: once a newer one begins, whatever an older one
        // still lacks (its tail above all, which no later packet of its own reveals) is lost,
        // should the camera's "sent everything" mark have gone missing.
        forwardLost(h.frame - 1);
    }
    // Every packet of a frame must agree on the frame's packet count.
    if (h.count != basket->expected || h.packet >= basket->expected) {
        ++discarded_;
        giveSlot(slot);
        return;
    }
    if (basket->packets[h.packet]) {
        if (LogTraceOn(LOG_MASK_VERBOSE))
            LogMessage("%s: duplicated packet, fno = %u, pno = %u", "loopsock", h.frame, h.packet);
        ++discarded_;
        giveSlot(slot);
        return;
    }
    basket->packets[h.packet] = slot;
    ++basket->received;
    if (basket->received == basket->expected) {
        if (checkFrame(*basket)) {
            deliver(*basket);
            discardOlder();
            deliverReady();
        }
        return;
    }
    // Packets that went missing before this one are asked for again. A single missing packet
    // right before it may only have been overtaken by it (neighbours swapped on the way): it is
    // asked for when the next packet comes and it is still missing.
    const uint32_t p = h.packet;
    if (p >= 2 && !basket->packets[p - 1]) {
        uint32_t first = p - 1;
        while (first > 0 && !basket->packets[first - 1])
            --first;
        if (first < p - 1)
            requestResend(*basket, first, p - 1, "backward_lost");
    }
    if (p >= 2 && basket->packets[p - 1] && !basket->packets[p - 2]) {
        uint32_t first = p - 2;
        while (first > 0 && !basket->packets[first - 1])
            --first;
        requestResend(*basket, first, p - 2, "backward_lost");
    }
}

// Asks for the packets first..last of a basket, leaving out those asked for within the hold
// time (their resends may be on the way).
void GEng::requestResend(GBasket& b, uint32_t first, uint32_t last, const char* tag)
{
    const uint64_t now = clock_.nowMs();
    uint32_t i = first;
    while (i <= last) {
        if (b.packets[i] || (b.asked[i] && now - b.asked[i] < kResendHoldMs)) {
            ++i;
            continue;
        }
        uint32_t j = i;
        while (j < last && !b.packets[j + 1] && !(b.asked[j + 1] && now - b.asked[j + 1] < kResendHoldMs))
            ++j;
        uint8_t l[30];
        BuildStreamControl(config_.settings.session, 'L', b.frame, i, j, l);
        SendPadded(*port_, l, sizeof l);
        lost_ += j - i + 1;
        for (uint32_t k = i; k <= j; ++k)
            b.asked[k] = now ? now : 1;
        if (LogTraceOn(LOG_MASK_VERBOSE))
            LogMessage("%s: fno = %u, lost = [%u, %u]", tag, b.frame, i, j);
        i = j + 1;
    }
}

void GEng::forwardLost(uint32_t upTo)
{
    for (GBasket& b : baskets_) {
        if (!b.frame || FrameBefore(upTo, b.frame) || b.received >= b.expected)
            continue;
        requestResend(b, 0, b.expected - 1, "forward_lost");
    }
}

bool GEng::checkFrame(const GBasket& b) const
{
    if (b.received < b.expected)
        return false;
    const int32_t wp = waitPercent.load();
    if (wp == 0)
        return true;
    // An older frame within the wait percent of complete holds this one back; the share is
    // rounded up, so a frame that lacks a single packet is always waited for.
    for (const GBasket& o : baskets_)
        if (o.frame && FrameBefore(o.frame, b.frame) &&
            (static_cast<uint64_t>(wp) * o.expected + 99) / 100 + o.received >= o.expected)
            return false;
    return true;
}

void GEng::deliver(GBasket& b)
{
    lastDelivered_ = b.frame;
    delivered0_ = true;
    pendingSinceMs_ = 0;
    ++delivered_;
    if (LogTraceOn(LOG_MASK_DETAIL))
        LogMessage("%s: fno = %u, num = %u, total = %u", "scan_frame", b.frame, b.expected, delivered_.load());
    if (onFrame_)
        onFrame_(b.packets.data(), b.expected);
    for (uint32_t i = 0; i < b.expected; ++i) {
        GPkt* p = b.packets[i];
        p->next = free_;
        free_ = p;
        b.packets[i] = nullptr;
        b.asked[i] = 0;
    }
    b.frame = b.received = b.expected = 0;
    sendAck();
}

void GEng::discard(GBasket& b)
{
    if (LogTraceOn(LOG_MASK_DETAIL))
        LogMessage("%s: fno = %u, num = %u, tot = %u", "discard_basket", b.frame, b.received, b.expected);
    ++dropped_;
    for (uint32_t i = 0; i < ppf_; ++i) {
        if (GPkt* p = b.packets[i]) {
            p->next = free_;
            free_ = p;
            b.packets[i] = nullptr;
        }
        b.asked[i] = 0;
    }
    b.frame = b.received = b.expected = 0;
}

void GEng::discardOlder()
{
    for (GBasket& b : baskets_)
        if (b.frame && FrameBefore(b.frame, lastDelivered_))
            discard(b);
}

void GEng::deliverReady()
{
    for (;;) {
        GBasket* best = nullptr;
        for (GBasket& b : baskets_)
            if (b.frame && checkFrame(b) && (!best || FrameBefore(b.frame, best->frame)))
                best = &b;
        if (!best)
            return;
        deliver(*best);
        discardOlder();
    }
}

}  // namespace gige
