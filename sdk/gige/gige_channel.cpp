// GCam, the control channel of one GigE camera (see gige.h).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/utf.h"
#include "sdk/core/log.h"
#include "sdk/gige/gige.h"

namespace gige {

namespace {

constexpr HRESULT kBusy = static_cast<HRESULT>(0x800700AA);
std::atomic<uint8_t> g_sessionCounter{0};

bool IsPushed(uint32_t id) { return id == 34 || id == 4131 || id == 4132 || id == 4133 || id == 4148 || id == 4127; }

void SetWide(char16_t (&field)[64], const std::string& text)
{
    const std::u16string w = platform::utf8ToUtf16(text);
    const size_t n = std::min<size_t>(w.size(), 63);
    std::memcpy(field, w.data(), n * sizeof(char16_t));
    field[n] = 0;
}

}  // namespace

uint8_t GCam::NextSession()
{
    for (;;) {
        const uint8_t old = g_sessionCounter.fetch_add(1);
        if (old != 255)
            return static_cast<uint8_t>(old + 1);
    }
}

GCam::GCam(const GAdapterInfo& adapter, uint32_t payloadSize, GInfo info, std::unique_ptr<DatagramPort> control,
           std::function<void()> wake, platform::Clock& clock)
    : adapter_(adapter), payloadSize_(payloadSize), info_(std::move(info)), control_(std::move(control)),
      wake_(std::move(wake)), clock_(clock)
{
    lastHeard_ = clock_.nowMs();
    ParseAddress(info_.ip, address_);
    const std::string& display = !info_.userName.empty() ? info_.userName
                                 : !info_.productName.empty() ? info_.productName
                                                              : info_.modelName;
    SetWide(record_.displayName, display);
    SetWide(record_.id, "~" + info_.name);
    if (LogInfoOn())
        LogMessage("%s: ip = %s, name = %s", "GCam", info_.ip.c_str(), info_.modelName.c_str());
}

GCam::~GCam()
{
    if (LogInfoOn())
        LogMessage("%s: ip = %s", "~GCam", info_.ip.c_str());
    deleng();
    ReleaseModelRecord(model_);
}

// Takes over one use of the record (from ModelRecordFor); the camera releases it when it goes.
void GCam::setModel(const ModelRecord* model)
{
    if (model_ != model)
        ReleaseModelRecord(model_);
    model_ = model;
    record_.model = model;
}

uint32_t GCam::queued()
{
    std::lock_guard<std::mutex> g(lock_);
    return static_cast<uint32_t>(queue_.size()) + (inflight_ ? 1 : 0);
}

HRESULT GCam::put(std::shared_ptr<GCmd> cmd, bool wait)
{
    if (wait)
        cmd->waiter = std::make_shared<GRes>();
    size_t total = 0;
    unsigned removed = 0;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (IsSuperseding(cmd->cmd))
            while (!queue_.empty() && queue_.back()->cmd == cmd->cmd && !queue_.back()->waiter) {
                queue_.pop_back();
                ++removed;
            }
        cmd->letter = 'P';
        cmd->session = session_;
        queue_.push_back(cmd);
        total = queue_.size();
    }
    if (LogTraceOn(LOG_MASK_DETAIL))
        LogMessage("%s: total = %u, idempotent = %u", "put", static_cast<unsigned>(total), removed);
    if (wake_)
        wake_();
    if (!wait)
        return S_OK;
    return await(*cmd);
}

// A request's time-out runs from when the loop sent it: one that waited in the queue behind
// others, or for a loop thread that a busy machine held up, still has its full time on the
// wire, and the caller does not give up on a request that the loop is about to send (whose
// late answer would then find nobody, an open one leaving the camera held). The loop's own
// give-up ends the wait at once; a request the loop never sends ends after its time-out and
// two seconds more.
HRESULT GCam::await(GCmd& c)
{
    using namespace std::chrono;
    GRes& w = *c.waiter;
    const auto queued = steady_clock::now();
    const milliseconds timeout(c.timeout);
    std::unique_lock<std::mutex> g(w.lock);
    for (;;) {
        if (w.completed)
            return S_OK;
        if (w.gaveUp)
            return RPC_E_TIMEOUT;
        const bool sent = w.sent != steady_clock::time_point{};
        // After the last send the loop gives up one time-out later on its own clock; the
        // caller allows it a second one before it stops waiting for a loop that stopped.
        const auto until = sent ? w.sent + 2 * timeout : queued + timeout + seconds(2);
        if (steady_clock::now() >= until)
            return RPC_E_TIMEOUT;
        w.done.wait_until(g, until);
    }
}

HRESULT GCam::putParam(uint32_t command, uint32_t value, uint16_t timeout, bool wait)
{
    if (command >= 0x40000000u) {
        std::shared_ptr<GEng> e = engine();
        if (!e)
            return S_OK;
        if (command == kCmdWaitPercent) {
            if (LogInfoOn())
                LogMessage("%s: wait percent = %d", "put", static_cast<int>(value));
            e->waitPercent = static_cast<int32_t>(value);
        } else if (command == kCmdFlush) {
            if (LogInfoOn())
                LogMessage("%s: flush", "put");
            e->flush = 1;
        } else if (command == kCmdEnginePause) {
            if (LogInfoOn())
                LogMessage("%s: pause = %d", "put", static_cast<int>(value));
            e->pause = value != 0;
        }
        return S_OK;
    }
    auto c = std::make_shared<GCmd>();
    c->cmd = command;
    c->args[0] = value;
    c->timeout = timeout;
    return put(c, wait);
}

HRESULT GCam::putArgs(uint32_t command, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, bool wait)
{
    auto c = std::make_shared<GCmd>();
    c->cmd = command;
    c->args[0] = a0, c->args[1] = a1, c->args[2] = a2, c->args[3] = a3;
    return put(c, wait);
}

HRESULT GCam::putBlock(uint32_t command, const void* data, size_t count, bool wait, uint16_t timeout)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (count <= 1024) {
        auto c = std::make_shared<GCmd>();
        c->cmd = command;
        c->timeout = timeout;
        c->payload.assign(bytes, bytes + count);
        return put(c, wait);
    }
    const uint32_t n = static_cast<uint32_t>((count + 1023) / 1024);
    for (uint32_t i = 0; i < n; ++i) {
        auto c = std::make_shared<GCmd>();
        c->cmd = command;
        c->timeout = timeout;
        c->args[0] = i;
        c->args[1] = n;
        const size_t from = 1024ull * i, to = std::min<size_t>(count, from + 1024);
        c->payload.assign(bytes + from, bytes + to);
        const HRESULT hr = put(c, wait);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT GCam::query(uint32_t command, const uint32_t args[4], std::vector<uint8_t>& out, uint16_t timeout)
{
    out.clear();
    auto c = std::make_shared<GCmd>();
    c->cmd = command;
    c->letter = 'G';
    c->timeout = timeout;
    if (args)
        std::copy(args, args + 4, c->args);
    c->waiter = std::make_shared<GRes>();
    {
        std::lock_guard<std::mutex> g(lock_);
        c->session = session_;
        queue_.push_back(c);
    }
    if (wake_)
        wake_();
    std::vector<uint8_t> payload;
    if (const HRESULT hr = await(*c); FAILED(hr))
        return hr;
    {
        std::lock_guard<std::mutex> w(c->waiter->lock);
        payload = c->payload;
    }
    if (command == kCmdOpen || command == kCmdClose) {
        out = payload;
        return S_OK;
    }
    DecodeResponse(command, c->args[0], payload, out);
    return S_OK;
}

HRESULT GCam::queryValue(uint32_t command, uint32_t arg0, uint32_t* value)
{
    const uint32_t args[4] = {arg0, 0, 0, 0};
    std::vector<uint8_t> out;
    const HRESULT hr = query(command, args, out, 90);
    if (FAILED(hr))
        return hr;
    if (out.size() < 4)
        return E_INVALIDARG;
    if (value)
        *value = Get32(out.data());
    return S_OK;
}

HRESULT GCam::getParam(uint32_t command, int32_t* value)
{
    if (IsPushed(command)) {
        std::lock_guard<std::mutex> g(lock_);
        auto it = cache_.find(command);
        if (it != cache_.end()) {
            if (value)
                *value = it->second;
            return S_OK;
        }
    }
    uint32_t v = 0;
    const HRESULT hr = queryValue(command, 0, &v);
    if (SUCCEEDED(hr) && value)
        *value = static_cast<int32_t>(v);
    return hr;
}

HRESULT GCam::open()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        if (session_ != 0) {
            if (LogErrorOn())
                LogMessage("%s: busy, ip = %s", "open", info_.ip.c_str());
            return kBusy;
        }
        session_ = NextSession();
    }
    std::vector<uint8_t> reply;
    HRESULT hr = query(kCmdOpen, nullptr, reply, 90);
    // The camera answers a busy open with 'B' after the reply header: another host holds it.
    if (SUCCEEDED(hr) && !reply.empty() && reply[0] == 'B')
        hr = kBusy;
    if (FAILED(hr)) {
        const uint8_t failed = session_.exchange(0);
        if (LogErrorOn())
            LogMessage("%s: err, hr = 0x%08x, ip = %s", "open", static_cast<unsigned>(hr), info_.ip.c_str());
        if (hr != kBusy) {
            // The open may have reached the camera while its answer did not come back: the
            // session is closed again, or the camera stays held for this host's next open.
            auto c = std::make_shared<GCmd>();
            c->cmd = kCmdClose;
            {
                std::lock_guard<std::mutex> g(lock_);
                c->session = failed;
                queue_.push_back(c);
            }
            if (wake_)
                wake_();
        }
        return hr;
    }
    if (LogInfoOn())
        LogMessage("%s: ok, sid = %hhu, ip = %s", "open", session_.load(), info_.ip.c_str());
    return S_OK;
}

void GCam::close()
{
    if (session_ == 0)
        return;
    stop();
    putParam(kCmdClose, 0);
    auto marker = std::make_shared<GCmd>();
    marker->cmd = kCmdCloseMarker;
    marker->timeout = 0;
    put(marker, false);
    session_ = 0;
}

void GCam::setCallbacks(FrameFn frame, EventFn event)
{
    std::lock_guard<std::mutex> g(lock_);
    frameFn_ = std::move(frame);
    eventFn_ = std::move(event);
}

bool GCam::hasCallbacks()
{
    std::lock_guard<std::mutex> g(lock_);
    return frameFn_ || eventFn_ || engine_;
}

std::shared_ptr<GEng> GCam::engine()
{
    std::lock_guard<std::mutex> g(lock_);
    return engine_;
}

bool GCam::streaming() { return engine() != nullptr; }

HRESULT GCam::stop()
{
    if (LogInfoOn())
        LogMessage("%s", "stop");
    deleng();
    setCallbacks(nullptr, nullptr);
    return S_OK;
}

void GCam::event(uint32_t code, uint32_t value)
{
    EventFn fn;
    {
        std::lock_guard<std::mutex> g(lock_);
        fn = eventFn_;
    }
    if (fn)
        fn(code, value);
}

HRESULT GCam::neweng(uint8_t resolution, bool bits16, const RECT& region)
{
    if (LogInfoOn())
        LogMessage("%s", "neweng");
    if (engine())
        return S_FALSE;
    if (resolution >= info_.res.size())
        return E_INVALIDARG;
    const GResolution& r = info_.res[resolution];
    GEngConfig cfg;
    cfg.headerSize = info_.headerSize();
    cfg.settings.session = session_;
    cfg.settings.resolution = resolution;
    cfg.settings.bits16 = bits16 ? 1 : 0;
    cfg.settings.payloadSize = payloadSize_.load();
    cfg.settings.left = static_cast<uint16_t>(region.left);
    cfg.settings.top = static_cast<uint16_t>(region.top);
    cfg.settings.width = static_cast<uint16_t>(region.right - region.left);
    cfg.settings.height = static_cast<uint16_t>(region.bottom - region.top);
    cfg.frameBytes = static_cast<uint32_t>(std::min<uint64_t>(
        (bits16 ? 2ull : 1ull) * r.width * r.height + info_.trailerLength, 0x7FFFFFFFu));
    auto socket = std::make_unique<UdpSocket>();
    if (!socket->open(adapter_.address, 0) || !socket->setReceiveBuffer(streamBuffer_.load()) ||
        !socket->connect(address_, info_.streamPort))
        return E_FAIL;
    checkReceiveBuffer(socket->receiveBuffer(), cfg.frameBytes, r.framerate);
    uint32_t host = 0;
    uint16_t port = 0;
    socket->localAddress(host, port);
    if (LogInfoOn())
        LogMessage("%s: host = %s, camera = %s", "GEng", EndpointText(host, port).c_str(),
                   EndpointText(address_, info_.streamPort).c_str());
    auto eng = std::make_shared<GEng>(
        cfg, std::move(socket),
        [this](const GPkt* const* packets, uint32_t count) {
            // The frame callback is set before the engine starts and cleared after it stops.
            if (frameFn_)
                frameFn_(packets, count);
        },
        // The channel outlives its engine (its destructor joins the engine's thread), so the
        // engine's thread never holds the last reference to it.
        [this](uint32_t code, uint32_t value) { event(code, value); },
        clock_);
    if (!eng->hasMemory())
        return E_OUTOFMEMORY;
    {
        std::lock_guard<std::mutex> g(lock_);
        engine_ = eng;
    }
    eng->start();
    return S_OK;
}

HRESULT GCam::deleng()
{
    std::shared_ptr<GEng> eng;
    {
        std::lock_guard<std::mutex> g(lock_);
        eng.swap(engine_);
    }
    if (!eng)
        return S_FALSE;
    if (LogInfoOn())
        LogMessage("%s", "deleng");
    eng->stop();
    // A stream that fell back to the standard packet size tells the next one.
    if (eng->payloadSize() < payloadSize_.load())
        payloadSize_ = eng->payloadSize();
    return S_OK;
}

// The kernel caps a socket's receive buffer (net.core.rmem_max; a stock system gives a few
// hundred kilobytes): the buffer must hold what the stream brings while the receive thread is
// away for a moment (30 ms of the stream's data rate, at most a 1 Gb/s link's), or frames tear
// with nothing said. A buffer too small is told once, in the log and in the camera's warning.
void GCam::checkReceiveBuffer(int granted, uint64_t frameBytes, uint32_t frameRate)
{
    const uint64_t rate = std::min<uint64_t>(frameBytes * std::max<uint32_t>(frameRate, 1), 125000000ull);
    const uint64_t need = rate * 30 / 1000;
    const uint64_t holds = static_cast<uint64_t>(std::max(granted, 0)) / 2;  // the rest is the kernel's bookkeeping
    if (holds >= need)
        return;
    const uint64_t setting = std::max<uint64_t>(2 * need, 0x1000000);
    char text[256];
    std::snprintf(text, sizeof text,
                  "the stream's receive buffer holds %llu KB, the stream needs %llu KB: raise net.core.rmem_max "
                  "(sysctl -w net.core.rmem_max=%llu)",
                  static_cast<unsigned long long>(holds / 1024), static_cast<unsigned long long>(need / 1024),
                  static_cast<unsigned long long>(setting));
    bool first = false;
    {
        std::lock_guard<std::mutex> g(lock_);
        warning_ = text;
        first = !bufferWarned_;
        bufferWarned_ = true;
    }
    if (first && LogErrorOn())
        LogMessage("%s: %s, ip = %s", "GEng", text, info_.ip.c_str());
}

std::string GCam::warning()
{
    std::lock_guard<std::mutex> g(lock_);
    return warning_;
}

bool GCam::idempotent()
{
    std::lock_guard<std::mutex> g(lock_);
    if (inflight_ && IsSuperseding(inflight_->cmd) && !inflight_->waiter && !queue_.empty() &&
        queue_.front()->cmd == inflight_->cmd) {
        if (LogTraceOn(LOG_MASK_DETAIL))
            LogMessage("%s: discard last req", "idempotent");
        inflight_.reset();
        return true;
    }
    return false;
}

void GCam::triggerreq()
{
    idempotent();
    std::shared_ptr<GCmd> next;
    {
        std::lock_guard<std::mutex> g(lock_);
        // Markers and local commands are consumed here; the first request to send goes out.
        for (;;) {
            if (inflight_ || queue_.empty())
                return;
            next = queue_.front();
            queue_.pop_front();
            unsigned replaced = 0;
            if (IsSuperseding(next->cmd) && !next->waiter)
                while (!queue_.empty() && queue_.front()->cmd == next->cmd && !queue_.front()->waiter) {
                    next = queue_.front();
                    queue_.pop_front();
                    ++replaced;
                }
            if (replaced && LogTraceOn(LOG_MASK_DETAIL))
                LogMessage("%s: idempotent, %u", "triggerreq", replaced);
            sequence_ = sequenceCounter_++;
            if (next->cmd == kCmdCloseMarker) {
                // What the closed session still had queued is dropped; requests of a session
                // opened since then stay.
                const uint8_t now = session_;
                queue_.erase(std::remove_if(queue_.begin(), queue_.end(),
                                            [&](const std::shared_ptr<GCmd>& c) {
                                                return c->session != now || now == 0;
                                            }),
                             queue_.end());
                retries_ = 0;
                lastSend_ = firstSend_ = 0;
                continue;
            }
            if (next->cmd < 0x20000000u)
                break;
        }
        inflight_ = next;
        retries_ = 0;
        lastSend_ = firstSend_ = clock_.nowMs();
    }
    if (next->waiter) {
        std::lock_guard<std::mutex> w(next->waiter->lock);
        next->waiter->sent = std::chrono::steady_clock::now();
    }
    req();
}

void GCam::req()
{
    std::shared_ptr<GCmd> c;
    uint32_t seq;
    {
        std::lock_guard<std::mutex> g(lock_);
        c = inflight_;
        seq = sequence_;
    }
    if (!c)
        return;
    if (LogInfoOn() && (c->cmd == kCmdOpen || c->cmd == kCmdClose))
        LogMessage("%s: %s, ip = %s", "req", c->cmd == kCmdOpen ? "open" : "close", info_.ip.c_str());
    BuildRequest(*c, seq, sendBuffer_);
    // Every request goes to the camera's own address.
    if (!control_ || !control_->send(sendBuffer_.data(), sendBuffer_.size())) {
        if (LogErrorOn())
            LogMessage("%s: fatal", "req");
    }
}

void GCam::readControl()
{
    uint8_t buffer[kMaxDatagram];
    for (int i = 0; i < 64 && control_; ++i) {
        const int n = control_->receive(buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        onDatagram(buffer, static_cast<size_t>(n));
    }
}

void GCam::onDatagram(const uint8_t* d, size_t n)
{
    if (n < 4)
        return;
    lastHeard_ = clock_.nowMs();
    if (d[0] != 'X' || d[1] != 'W')
        return;
    const uint8_t type = d[3];
    if (type == 'O' || type == 'C') {
        if (LogInfoOn())
            LogMessage("%s: open/close res, ip = %s", "onread", info_.ip.c_str());
        bool match = false;
        {
            std::lock_guard<std::mutex> g(lock_);
            // An open answers the open and a close the close: a late second answer to a close
            // sent twice must not pass for the answer to the open that follows it.
            match = inflight_ && inflight_->cmd == (type == 'O' ? kCmdOpen : kCmdClose);
        }
        if (match)
            res(d, n);
        triggerreq();
        return;
    }
    if (n < 12)
        return;
    if (type == 'E' && n >= 16) {
        const uint32_t code = Get32(d + 8);
        if (LogInfoOn())
            LogMessage("%s: ip = %s, evt = 0x%08x", "onread", info_.ip.c_str(), code);
        event(code, Get32(d + 12));
        uint8_t ack[30] = {};
        std::memcpy(ack, d, 16);
        ack[3] = 'A';
        if (control_)
            control_->send(ack, sizeof ack);
    } else if (type == 'N' && n >= 28) {
        cacheValue(d, n);
        uint8_t ack[30] = {};
        std::memcpy(ack, d, 12);
        ack[3] = 'A';
        if (control_)
            control_->send(ack, sizeof ack);
    } else if (type == 'R' && n >= 28) {
        bool match = false;
        {
            std::lock_guard<std::mutex> g(lock_);
            match = inflight_ && Get32(d + 4) == sequence_;
        }
        if (match)
            res(d, n);
        triggerreq();
    }
}

void GCam::res(const uint8_t* d, size_t n)
{
    std::shared_ptr<GCmd> c;
    {
        std::lock_guard<std::mutex> g(lock_);
        c.swap(inflight_);
    }
    if (!c)
        return;
    const bool response = d[3] == 'R';
    if (c->waiter) {
        {
            std::lock_guard<std::mutex> w(c->waiter->lock);
            if (response)
                c->payload.assign(d + 12, d + n);
            else
                c->payload.assign(d + 4, d + std::max<size_t>(n, 4));  // open/close: what follows the header
            c->waiter->completed = true;
        }
        c->waiter->done.notify_all();
    } else if (response && n >= 28) {
        cacheValue(d, n);
    }
    const uint32_t t = static_cast<uint32_t>(clock_.nowMs() - firstSend_);
    ++answers_;
    answerTotal_ += t;
    answerMax_ = std::max(answerMax_, t);
    if (LogTraceOn(LOG_MASK_DETAIL))
        LogMessage("%s: para = 0x%08x, avg = %u, max = %u", "res", c->cmd, answerTotal_ / answers_, answerMax_);
}

void GCam::cacheValue(const uint8_t* d, size_t n)
{
    if (n < 16)
        return;
    const uint32_t id = Get32(d + 8);
    if (!IsPushed(id))
        return;
    std::lock_guard<std::mutex> g(lock_);
    cache_[id] = static_cast<int32_t>(Get32(d + 12));
}

bool GCam::service(uint64_t now)
{
    const bool stays = streaming() || now - lastHeard_ < 3001;
    if (!stays)
        return false;
    if (idempotent()) {
        triggerreq();
        return true;
    }
    std::shared_ptr<GCmd> c;
    {
        std::lock_guard<std::mutex> g(lock_);
        c = inflight_;
    }
    if (!c) {
        triggerreq();
        return true;
    }
    if (now - lastSend_ < c->timeout / 3u)
        return true;
    ++retries_;
    if (retries_ < 3) {
        if (LogErrorOn())
            LogMessage("%s: retry = %u, ip = %s, para = %08x", "timeout", retries_, info_.ip.c_str(), c->cmd);
        lastSend_ = now;
        req();
        return true;
    }
    if (LogErrorOn())
        LogMessage("%s: give up, ip = %s, para = %08x", "timeout", info_.ip.c_str(), c->cmd);
    {
        std::lock_guard<std::mutex> g(lock_);
        inflight_.reset();
    }
    if (c->waiter) {
        {
            std::lock_guard<std::mutex> w(c->waiter->lock);
            c->waiter->gaveUp = true;
        }
        c->waiter->done.notify_all();
    }
    triggerreq();
    return true;
}

}  // namespace gige
