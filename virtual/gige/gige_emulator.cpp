// The emulated GigE camera (see gige_emulator.h).
#include "virtual/gige/gige_emulator.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "sdk/gige/gige_net.h"
#include "sdk/gige/gige_packet.h"

namespace gige {

namespace {

constexpr uint32_t kTrailer = 16;  // u32 frame number at end-16, u64 timestamp at end-12
constexpr size_t kRing = 8;        // frames kept for resends

uint64_t NowUs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

GInfo BaseModel()
{
    GInfo g;
    g.version = 1;
    g.productionDate = "20260101";
    g.fwVersion = "1.0.0";
    g.hwVersion = "2.0";
    g.fpgaVersion = "3.0";
    g.pixelX = g.pixelY = 2.9f;
    g.headerKind = 0;
    g.flashAreas = {65536, 65536, 65536};
    g.eraseBlock = 4096;
    g.roiFactor[0] = g.roiFactor[1] = g.roiFactor[2] = g.roiFactor[3] = 8;
    g.roiMin[0] = g.roiMin[1] = 64;
    g.timeouts[0] = 102, g.timeouts[1] = 4000, g.timeouts[2] = 8000;
    g.trailerLength = kTrailer;
    g.trailer = {{0, 16}, {1, 12}};
    g.params = {{11, 100, 1000000, 10000}, {12, 100, 1600, 100}, {15, 0, 3, 0}, {18, 0, 255, 0}};
    return g;
}

}  // namespace

std::vector<std::string> EmuModels() { return {"GemA", "GemC", "GemD"}; }

bool EmuDescription(const std::string& model, GInfo& g)
{
    g = BaseModel();
    if (model == "GemA") {
        // Monochrome, 1920 x 1080 8-bit (and 2:1 binned).
        g.modelName = "GemA";
        g.productName = "GemA GigE Mono";
        g.flags = (1ull << 1) | (1ull << 3) | (1ull << 4) | (1ull << 45);
        g.bayer = 4;
        g.res = {{1920, 1080, 30, 1, 1, 1920, 3840, 0}, {960, 540, 60, 2, 1, 960, 1920, 0}};
        return true;
    }
    if (model == "GemC") {
        // Colour (RGGB), 1280 x 960 8-bit (and 2:1 binned).
        g.modelName = "GemC";
        g.productName = "GemC GigE Colour";
        g.flags = (1ull << 1) | (1ull << 3) | (1ull << 45);
        g.bayer = 0;
        g.res = {{1280, 960, 30, 1, 1, 1280, 2560, 0}, {640, 480, 60, 2, 1, 640, 1280, 0}};
        return true;
    }
    if (model == "GemD") {
        // Colour (RGGB), 1280 x 960 with 12-bit samples in two bytes, or 8-bit.
        g.modelName = "GemD";
        g.productName = "GemD GigE Colour 12";
        g.flags = (1ull << 1) | (1ull << 3) | (1ull << 13) | (1ull << 45);
        g.bayer = 0;
        g.res = {{1280, 960, 30, 1, 1, 1280, 2560, 0}, {640, 480, 60, 2, 1, 640, 1280, 0}};
        return true;
    }
    return false;
}

struct EmuCamera::State {
    EmuOptions o;
    GInfo info;
    uint32_t address = 0;
    UdpSocket discovery, control, stream;
    uint16_t controlPort = 0, streamPort = 0;
    std::atomic<bool> run{false};
    std::atomic<bool> silent{false};
    std::thread controlThread, streamThread;
    std::mt19937 rngControl, rngStream;

    std::mutex lock;  // session and values
    uint8_t session = 0;
    uint64_t lastOwnerUs = 0;
    std::map<uint32_t, uint32_t> values;

    // Stream state (stream thread only).
    bool streaming = false;
    StreamSettings settings;
    uint32_t hostAddress = 0;
    uint16_t hostPort = 0;
    uint32_t width = 0, height = 0, frameBytes = 0, packets = 0, payload = 1408;
    uint32_t frameNumber = 0;
    uint32_t sentFrame = 0;  // the last frame whose packets have all been sent
    std::vector<uint8_t> ring[kRing];
    uint32_t ringFrame[kRing] = {};
    std::vector<uint8_t> packet;
    bool resent = false;

    std::atomic<uint32_t> lastFrameBytes{0};
    std::atomic<uint64_t> framesSent{0}, packetsSent{0}, packetsDropped{0}, resendRequests{0}, packetsResent{0},
        opens{0}, closes{0}, requests{0};

    bool chance(std::mt19937& rng, double percent)
    {
        return percent > 0 && std::uniform_real_distribution<double>(0, 100)(rng) < percent;
    }

    void controlLoop();
    void streamLoop();
    void reply(const uint8_t* data, size_t n, uint32_t to, uint16_t port);
    void onRequest(const uint8_t* data, size_t n, uint32_t from, uint16_t port);
    void onStream(const uint8_t* data, size_t n, uint32_t from, uint16_t port);
    void configure(const StreamSettings& s);
    void sendFrame();
    void sendPacket(uint32_t slot, uint32_t index, bool resend);
    void sendAck(uint32_t frame);
    // Reads and answers what came to the stream port, waiting at most waitMs when nothing did.
    bool serviceStream(int waitMs);
};

void EmuCamera::State::reply(const uint8_t* data, size_t n, uint32_t to, uint16_t port)
{
    uint8_t padded[kMaxDatagram] = {};
    const size_t len = std::max<size_t>(n, kMinDatagram);
    std::memcpy(padded, data, std::min(n, sizeof padded));
    control.sendTo(padded, std::min(len, sizeof padded), to, port);
}

void EmuCamera::State::onRequest(const uint8_t* d, size_t n, uint32_t from, uint16_t port)
{
    GRequestView v;
    if (!ParseRequest(d, n, v))
        return;
    ++requests;
    if (chance(rngControl, o.dropRepliesPercent))
        return;
    const uint64_t now = NowUs();
    uint8_t out[1300] = {};
    out[0] = 'X', out[1] = 'W', out[2] = v.session;
    if (v.letter == 'O') {
        std::lock_guard<std::mutex> g(lock);
        out[3] = 'O';
        // Another host's session that is still alive keeps the camera busy.
        if (session != 0 && session != v.session && now - lastOwnerUs < 5000000) {
            out[4] = 'B';
        } else {
            session = v.session;
            lastOwnerUs = now;
            ++opens;
        }
        reply(out, 5, from, port);
        return;
    }
    if (v.letter == 'C') {
        {
            std::lock_guard<std::mutex> g(lock);
            if (session == v.session)
                session = 0;
            ++closes;
        }
        out[3] = 'C';
        reply(out, 4, from, port);
        return;
    }
    size_t len = 28;
    out[3] = 'R';
    Put32(out + 8, v.cmd);
    {
        std::lock_guard<std::mutex> g(lock);
        lastOwnerUs = now;
        if (v.letter == 'P') {
            values[v.cmd] = v.args[0];
            Put32(out + 12, v.args[0]);
        } else if (v.cmd == kCmdName) {
            const size_t t = std::min<size_t>(info.userName.size(), 256);
            std::memcpy(out + 12, info.userName.data(), t);
            len = 12 + t;
        } else if (v.cmd == kCmdTemperature) {
            Put32(out + 12, 250);
        } else {
            auto it = values.find(v.cmd);
            Put32(out + 12, it == values.end() ? 0 : it->second);
        }
    }
    if (o.staleReplies) {
        Put32(out + 4, v.sequence - 1);
        reply(out, len, from, port);
    }
    Put32(out + 4, v.sequence);
    reply(out, len, from, port);
}

void EmuCamera::State::controlLoop()
{
    uint8_t buffer[kMaxDatagram];
    std::vector<uint8_t> readable;
    const std::vector<int> fds = {discovery.fd(), control.fd()};
    while (run) {
        if (!WaitReadable(fds, 20, readable))
            continue;
        uint32_t from = 0;
        uint16_t port = 0;
        if (readable[0]) {
            const int n = discovery.receiveFrom(buffer, sizeof buffer, from, port);
            if (n >= 4 && buffer[0] == 'X' && buffer[1] == 'W' && buffer[3] == 'B' && !silent) {
                std::vector<uint8_t> body = gige_pack(info);
                std::vector<uint8_t> d = {'X', 'W', 0, 'B'};
                d.insert(d.end(), body.begin(), body.end());
                // Answer from the camera's own address, as a camera on that network would.
                control.sendTo(d.data(), d.size(), from, port);
            }
        }
        if (readable[1]) {
            for (int k = 0; k < 16; ++k) {
                const int n = control.receiveFrom(buffer, sizeof buffer, from, port);
                if (n <= 0)
                    break;
                if (!silent)
                    onRequest(buffer, static_cast<size_t>(n), from, port);
            }
        }
    }
}

void EmuCamera::State::configure(const StreamSettings& s)
{
    settings = s;
    const uint8_t r = std::min<uint8_t>(s.resolution, static_cast<uint8_t>(info.res.size() - 1));
    width = info.res[r].width;
    height = info.res[r].height;
    if (s.width && s.height && s.width <= width && s.height <= height)
        width = s.width, height = s.height;
    payload = s.payloadSize;
    frameBytes = width * height * (s.bits16 ? 2 : 1) + kTrailer;
    lastFrameBytes = frameBytes;
    packets = (frameBytes + payload - 1) / payload;
    for (auto& f : ring)
        f.assign(frameBytes, 0);
    std::fill(std::begin(ringFrame), std::end(ringFrame), 0);
    packet.assign(info.headerSize() + payload, 0);
    streaming = true;
}

void EmuCamera::State::sendPacket(uint32_t slot, uint32_t index, bool resend)
{
    if (chance(rngStream, o.lossPercent)) {
        ++packetsDropped;
        return;
    }
    const uint32_t hs = info.headerSize();
    const uint32_t from = index * payload;
    const uint32_t n = std::min(payload, frameBytes - from);
    if (o.pathMtu && hs + n + 28 > o.pathMtu)
        return;  // too large for the path: it never arrives
    BuildStreamHeader({ringFrame[slot], index, packets}, hs, packet.data());
    std::memcpy(packet.data() + hs, ring[slot].data() + from, n);
    stream.sendTo(packet.data(), hs + n, hostAddress, hostPort);
    ++packetsSent;
    if (resend)
        ++packetsResent;
    if (o.duplicate && rngStream() % 40 == 0)
        stream.sendTo(packet.data(), hs + n, hostAddress, hostPort);
}

void EmuCamera::State::sendAck(uint32_t frame)
{
    uint8_t a[30];
    BuildStreamControl(settings.session, 'A', frame, 0, 0, a);
    stream.sendTo(a, sizeof a, hostAddress, hostPort);
}

void EmuCamera::State::sendFrame()
{
    const uint32_t f = ++frameNumber;
    const uint32_t slot = f % kRing;
    std::vector<uint8_t>& data = ring[slot];
    const uint32_t pixels = frameBytes - kTrailer;
    uint8_t* p = data.data();
    for (uint32_t y = 0, o2 = 0; y < height && o2 < pixels; ++y) {
        const uint32_t rowBytes = std::min(pixels - o2, width * (settings.bits16 ? 2u : 1u));
        const uint8_t base = static_cast<uint8_t>(2 * y + 3 * f);
        for (uint32_t x = 0; x < rowBytes; ++x)
            p[o2 + x] = static_cast<uint8_t>(base + x % width);
        o2 += rowBytes;
    }
    Put32(p + frameBytes - 16, f);
    Put64(p + frameBytes - 12, NowUs());
    Put32(p + frameBytes - 4, 0);
    ringFrame[slot] = f;
    const uint64_t begin = NowUs();
    for (uint32_t i = 0; i < packets; ++i) {
        // At the link rate of the camera, not at the speed of loopback: a host's receive buffer
        // holds what a real link delivers while its thread is away.
        if (o.megabits > 0 && i % 16 == 0 && i) {
            const uint64_t due = begin + static_cast<uint64_t>(i) * payload * 8 / o.megabits;
            const uint64_t now = NowUs();
            if (now < due)
                serviceStream(static_cast<int>((due - now + 999) / 1000));  // resend requests meanwhile
        }
        if (o.reorder && i + 1 < packets && rngStream() % 8 == 0) {
            sendPacket(slot, i + 1, false);
            sendPacket(slot, i, false);
            ++i;
            continue;
        }
        sendPacket(slot, i, false);
    }
    sentFrame = f;
    sendAck(f);
    ++framesSent;
    if (o.silentAfter >= 0 && static_cast<int64_t>(framesSent.load()) >= o.silentAfter)
        silent = true;
}

void EmuCamera::State::onStream(const uint8_t* d, size_t n, uint32_t from, uint16_t port)
{
    if (n < 8 || d[0] != 'X' || d[1] != 'W')
        return;
    {
        std::lock_guard<std::mutex> g(lock);
        if (d[2] != session)
            return;  // not the open session's host
        lastOwnerUs = NowUs();
    }
    const uint8_t type = d[3];
    StreamSettings s;
    uint8_t t = 0;
    if ((type == 'S' || type == 'T') && ParseStreamSettings(d, n, s, t)) {
        if (t == 'T') {
            streaming = false;
            return;
        }
        hostAddress = from;
        hostPort = port;
        if (!streaming || s.resolution != settings.resolution || s.payloadSize != settings.payloadSize)
            configure(s);
        return;
    }
    if (type == 'L' && n >= 16 && streaming) {
        ++resendRequests;
        const uint32_t frame = Get32(d + 4), first = Get32(d + 8), last = Get32(d + 12);
        const uint32_t slot = frame % kRing;
        if (ringFrame[slot] != frame) {
            // Gone from the camera's memory: the host gives it up.
            uint8_t dropped[30];
            BuildStreamControl(settings.session, 'D', frame, 0, 0, dropped);
            stream.sendTo(dropped, sizeof dropped, hostAddress, hostPort);
            return;
        }
        if (first > last || last >= packets)
            return;
        for (uint32_t i = first; i <= last; ++i)
            sendPacket(slot, i, true);
        resent = true;
    }
}

void EmuCamera::State::streamLoop()
{
    uint64_t next = NowUs();
    while (run) {
        const double rate = o.fps != 0 ? o.fps : streaming ? info.res[std::min<size_t>(settings.resolution, info.res.size() - 1)].framerate : 0;
        const uint64_t now = NowUs();
        int wait = 5;
        if (streaming && !silent && rate != 0) {
            if (rate < 0 || now >= next) {
                sendFrame();
                // A sensor that fell behind its frame clock does not catch up with a burst of
                // frames: the schedule moves on from now.
                next = rate < 0 ? now : std::max(next + static_cast<uint64_t>(1e6 / rate), NowUs());
                wait = 0;
            } else {
                wait = static_cast<int>(std::min<uint64_t>((next - now) / 1000, 5));
            }
        } else {
            next = now;  // the first frame of a stream goes out at once
        }
        if (!serviceStream(wait))
            continue;
    }
}

bool EmuCamera::State::serviceStream(int waitMs)
{
    uint8_t buffer[kMaxDatagram];
    bool got = false;
    for (int k = 0; k < 256; ++k) {
        uint32_t from = 0;
        uint16_t port = 0;
        const int n = stream.receiveFrom(buffer, sizeof buffer, from, port);
        if (n <= 0)
            break;
        got = true;
        if (!silent)
            onStream(buffer, static_cast<size_t>(n), from, port);
    }
    if (resent) {
        // One "sent everything" mark after a batch of resends: the host asks again for what is
        // still missing. It names the last frame sent whole: resends answered while a frame is
        // on its way must not make the host ask for the part of it not yet sent.
        resent = false;
        sendAck(sentFrame);
    }
    if (!got && waitMs > 0) {
        std::vector<uint8_t> readable;
        WaitReadable({stream.fd()}, waitMs, readable);
    }
    return got;
}

EmuCamera::EmuCamera(EmuOptions options) : s_(std::make_unique<State>()) { s_->o = std::move(options); }

EmuCamera::~EmuCamera() { stop(); }

const std::string& EmuCamera::name() const { return s_->info.name; }
uint16_t EmuCamera::controlPort() const { return s_->controlPort; }
uint16_t EmuCamera::streamPort() const { return s_->streamPort; }

int64_t EmuCamera::value(uint32_t id) const
{
    std::lock_guard<std::mutex> g(s_->lock);
    auto it = s_->values.find(id);
    return it == s_->values.end() ? -1 : static_cast<int64_t>(it->second);
}

EmuStats EmuCamera::stats() const
{
    const State& s = *s_;
    return {s.framesSent.load(),    s.packetsSent.load(), s.packetsDropped.load(), s.resendRequests.load(),
            s.packetsResent.load(), s.opens.load(),       s.closes.load(),         s.requests.load(),
            s.lastFrameBytes.load()};
}

bool EmuCamera::start()
{
    State& s = *s_;
    if (!EmuDescription(s.o.model, s.info)) {
        error_ = "unknown model " + s.o.model;
        return false;
    }
    if (!ParseAddress(s.o.address, s.address)) {
        error_ = "bad address " + s.o.address;
        return false;
    }
    s.info.name = !s.o.name.empty() ? s.o.name : s.o.model + "-" + std::to_string(getpid());
    s.info.serial = s.info.name;
    s.info.userName = s.info.name;
    std::memcpy(s.info.address[0], &s.address, 4);
    for (int i = 0; i < 6; ++i)
        s.info.mac[i] = static_cast<uint8_t>(0x02 + i);
    // Discovery hears broadcasts only on a socket bound to the broadcast address or to every
    // address; on loopback it is the loopback broadcast, so nothing of a real network reaches
    // it. Several emulated cameras may share the port.
    const bool loopback = (ntohl(s.address) >> 24) == 127;
    if (!s.discovery.open(loopback ? htonl(0x7FFFFFFFu) : 0, s.o.discoveryPort, true) || !s.control.open(s.address, 0) ||
        !s.stream.open(s.address, 0) || !s.stream.setReceiveBuffer(4 << 20)) {
        error_ = "cannot open the sockets";
        return false;
    }
    uint32_t a = 0;
    s.control.localAddress(a, s.controlPort);
    s.stream.localAddress(a, s.streamPort);
    s.info.controlPort = s.controlPort;
    s.info.streamPort = s.streamPort;
    for (const GParam& p : s.info.params)
        s.values[p.id] = static_cast<uint32_t>(p.def);
    s.rngControl.seed(s.o.seed);
    s.rngStream.seed(s.o.seed * 7919u + 1);
    s.run = true;
    s.controlThread = std::thread([&s] { s.controlLoop(); });
    s.streamThread = std::thread([&s] { s.streamLoop(); });
    return true;
}

void EmuCamera::stop()
{
    State& s = *s_;
    s.run = false;
    if (s.controlThread.joinable())
        s.controlThread.join();
    if (s.streamThread.joinable())
        s.streamThread.join();
    s.discovery.close();
    s.control.close();
    s.stream.close();
}

}  // namespace gige
