// The GigE stream engine over loopback: assembled 1920 x 1080 8-bit frames per second, beside a
// plain UDP receive loop of the same datagrams doing the same work (the floor: one recv and one
// copy of the payload into the frame per packet, missing packets asked for again, frames
// acknowledged, no packet memory, no baskets). A sender thread sends the frames as a camera
// does (8000-byte payloads, 16-byte headers), at most two frames ahead of the receiver's
// acknowledgements, and answers resend requests. Both report the receiving thread's processor
// time per frame (rx_cpu_ms), the packets they asked for again (asked) and the datagrams the
// kernel dropped for a full receive buffer while they were measured (kernel_drops): only runs
// where the kernel dropped nothing compare like with like.
// BM_GigeCameraLossAndResends streams the emulated camera at its own pacing with random loss
// or swapped packets and counts resends against lost packets.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <time.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "sdk/gige/gige.h"
#include "sdk/gige/gige_engine.h"
#include "tests/gige/gige_loopback.h"
#include "virtual/gige/gige_emulator.h"

using namespace gige;

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080, kTrailer = 16, kPayload = 8000, kHeader = 16;
constexpr uint32_t kFrameBytes = kWidth * kHeight + kTrailer;
constexpr uint32_t kPackets = (kFrameBytes + kPayload - 1) / kPayload;

// The camera side: frames of numbered packets, sent while the receiver is at most two behind.
class Sender {
public:
    Sender()
    {
        socket_.open(htonl(INADDR_LOOPBACK), 0);
        uint32_t a;
        socket_.localAddress(a, port_);
        frame_.resize(kFrameBytes);
        for (uint32_t i = 0; i < kFrameBytes; ++i)
            frame_[i] = static_cast<uint8_t>(i * 7);
    }
    ~Sender() { stop(); }
    uint16_t port() const { return port_; }
    void start(uint16_t receiverPort)
    {
        socket_.connect(htonl(INADDR_LOOPBACK), receiverPort);
        run_ = true;
        thread_ = std::thread([this] { loop(); });
    }
    void stop()
    {
        run_ = false;
        if (thread_.joinable())
            thread_.join();
    }

private:
    void loop()
    {
        uint8_t control[64];
        uint32_t acked = 0;
        for (uint32_t f = 1; run_; ++f) {
            // Acknowledgements move the window; resend requests are answered (every frame has
            // the same pixels); the frame's "sent everything" mark makes the receiver ask for
            // what a full socket buffer dropped.
            while (run_) {
                const int n = socket_.receive(control, sizeof control, f > acked + 2 ? 5 : 0);
                if (n >= 8 && control[3] == 'A')
                    acked = std::max(acked, Get32(control + 4));
                else if (n >= 16 && control[3] == 'L')
                    for (uint32_t p = Get32(control + 8); p <= Get32(control + 12) && p < kPackets; ++p)
                        send(Get32(control + 4), p);
                else if (n == 0 && f > acked + 2)
                    markSent(f - 1);
                if (n <= 0 && f <= acked + 2)
                    break;
            }
            uint32_t p = 0;
            for (; p < kPackets && run_; ++p)
                send(f, p);
            if (p == kPackets)  // a frame broken off by the stop is not marked as sent
                markSent(f);
        }
    }
    void send(uint32_t f, uint32_t p)
    {
        const uint32_t at = p * kPayload, n = std::min(kPayload, kFrameBytes - at);
        BuildStreamHeader({f, p, kPackets}, kHeader, packet_.data());
        std::memcpy(packet_.data() + kHeader, frame_.data() + at, n);
        socket_.send(packet_.data(), kHeader + n);
    }
    void markSent(uint32_t f)
    {
        uint8_t a[30];
        BuildStreamControl(0, 'A', f, 0, 0, a);
        socket_.send(a, sizeof a);
    }
    UdpSocket socket_;
    std::vector<uint8_t> packet_ = std::vector<uint8_t>(kHeader + kPayload);
    uint16_t port_ = 0;
    std::vector<uint8_t> frame_;
    std::atomic<bool> run_{false};
    std::thread thread_;
};

// A receive buffer that holds the sender's whole window (two frames of 260 datagrams, each
// taking about 16 KiB of the buffer's count on loopback) with room to spare: forced past the
// system's limit where the benchmark may (it runs as root), else as large as the limit lets.
// Returns the bytes the socket got. With `large` false, the buffer a camera handle asks for
// (16 MiB, cut to the system's limit): the kernel drops datagrams whenever the receiver falls
// two frames behind, and both receivers ask for them again.
int ReceiveBuffer(UdpSocket& socket, bool large)
{
    int bytes = 0x2000000;
    if (!large)
        socket.setReceiveBuffer(0x1000000);
    else if (setsockopt(socket.fd(), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        socket.setReceiveBuffer(bytes);
    return socket.receiveBuffer();
}

double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// What both receivers report over the measured frames.
void Report(benchmark::State& state, double cpuMs, uint64_t frames, uint64_t asked, uint64_t drops, int buffer)
{
    state.counters["rcvbuf_mib"] = buffer / 1048576.0;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrameBytes);
    state.counters["rx_cpu_ms"] = frames ? cpuMs / static_cast<double>(frames) : 0;
    state.counters["asked"] = static_cast<double>(asked);
    state.counters["kernel_drops"] = static_cast<double>(drops);
}

void BM_GigeEngineFrames(benchmark::State& state)
{
    Sender sender;
    auto socket = std::make_unique<UdpSocket>();
    socket->open(htonl(INADDR_LOOPBACK), 0);
    const int buffer = ReceiveBuffer(*socket, state.range(0) != 0);
    socket->connect(htonl(INADDR_LOOPBACK), sender.port());
    uint32_t a;
    uint16_t port;
    socket->localAddress(a, port);
    std::vector<uint8_t> frame(kFrameBytes);
    std::mutex lock;
    std::condition_variable changed;
    uint64_t delivered = 0;
    double receiveCpu = 0;  // milliseconds of the receive thread at the last delivery
    GEngConfig c;
    c.headerSize = kHeader;
    c.settings.payloadSize = kPayload;
    c.frameBytes = kFrameBytes;
    GEng engine(
        c, std::move(socket),
        [&](const GPkt* const* packets, uint32_t count) {
            // What the camera handle does with a frame: one copy of the payloads into it.
            uint8_t* out = frame.data();
            for (uint32_t i = 0; i < count; ++i) {
                std::memcpy(out, packets[i]->payload, packets[i]->payloadLength);
                out += packets[i]->payloadLength;
            }
            const double cpu = ThreadCpuMs();  // the receive thread's own time
            std::lock_guard<std::mutex> g(lock);
            receiveCpu = cpu;
            ++delivered;
            changed.notify_all();
        },
        nullptr);
    engine.start();
    sender.start(port);
    double cpuBefore = 0;
    uint64_t framesBefore = 0;
    {
        // Warm: the first frames include the thread's start.
        std::unique_lock<std::mutex> g(lock);
        changed.wait(g, [&] { return delivered >= 5; });
        cpuBefore = receiveCpu;
        framesBefore = delivered;
    }
    const uint64_t askedBefore = engine.stats().lost, dropsBefore = SocketDrops(engine.fd());
    for (auto _ : state) {
        std::unique_lock<std::mutex> g(lock);
        const uint64_t target = delivered + 1;
        changed.wait(g, [&] { return delivered >= target; });
    }
    const uint64_t drops = SocketDrops(engine.fd()) - dropsBefore, asked = engine.stats().lost - askedBefore;
    sender.stop();
    engine.stop();
    std::lock_guard<std::mutex> g(lock);
    Report(state, receiveCpu - cpuBefore, delivered - framesBefore, asked, drops, buffer);
}

// The floor: the same datagrams received by a plain loop on the benchmark thread, each payload
// copied straight to its place in the frame. It does the resend work as the engine does, in
// the simplest way: a packet that comes after a gap asks for the gap again, the sender's "sent
// everything" mark asks for whatever its frames still lack, and frames are acknowledged in
// order as they complete. The sender keeps at most two frames unacknowledged, so two frames
// are enough.
void BM_PlainUdpFrames(benchmark::State& state)
{
    Sender sender;
    UdpSocket socket;
    socket.open(htonl(INADDR_LOOPBACK), 0);
    const int buffer = ReceiveBuffer(socket, state.range(0) != 0);
    socket.connect(htonl(INADDR_LOOPBACK), sender.port());
    uint32_t a;
    uint16_t port;
    socket.localAddress(a, port);
    struct Frame {
        uint32_t number = 0;  // 0: free
        uint32_t count = 0;   // packets received
        uint32_t next = 0;    // one past the highest packet received
        std::vector<uint8_t> have = std::vector<uint8_t>(kPackets);
        std::vector<uint8_t> pixels = std::vector<uint8_t>(kFrameBytes);
    } frames[2];
    std::vector<uint8_t> packet(kHeader + kPayload);
    uint32_t current = 0;  // the frame to complete next (0: none seen yet)
    uint64_t asked = 0;
    auto ask = [&](const Frame& f, uint32_t first, uint32_t last) {
        for (uint32_t i = first; i <= last; ++i) {
            if (f.have[i])
                continue;
            uint32_t j = i;
            while (j < last && !f.have[j + 1])
                ++j;
            uint8_t l[30];
            BuildStreamControl(0, 'L', f.number, i, j, l);
            socket.send(l, sizeof l);
            asked += j - i + 1;
            i = j;
        }
    };
    auto receiveFrame = [&]() -> uint32_t {
        for (;;) {
            const int n = socket.receive(packet.data(), packet.size(), 10);
            StreamHeader h{};
            if (n <= 0 || !ParseStreamHeader(packet.data(), static_cast<size_t>(n), kHeader, h))
                continue;
            if (h.count == 0 && packet[3] == 'A') {  // the sender's mark: frames up to h.frame sent whole
                for (const Frame& f : frames)
                    if (f.number && !FrameBefore(h.frame, f.number) && f.count < kPackets)
                        ask(f, 0, kPackets - 1);
                continue;
            }
            if (h.count != kPackets || h.packet >= kPackets)
                continue;
            if (!current)
                current = h.frame;
            if (FrameBefore(h.frame, current) || h.frame - current > 1)
                continue;  // done already, or beyond the sender's window
            Frame& f = frames[h.frame & 1];
            if (f.number != h.frame) {
                f.number = h.frame;
                f.count = f.next = 0;
                std::fill(f.have.begin(), f.have.end(), 0);
            }
            const uint32_t p = h.packet;
            if (f.have[p])
                continue;
            f.have[p] = 1;
            ++f.count;
            std::memcpy(f.pixels.data() + size_t{p} * kPayload, packet.data() + kHeader, n - kHeader);
            if (p > f.next)
                ask(f, f.next, p - 1);
            f.next = std::max(f.next, p + 1);
            uint32_t done = 0;  // two at once when the older one waited for a resend
            for (Frame* c; (c = &frames[current & 1])->number == current && c->count == kPackets; ++current) {
                uint8_t ack[30];
                BuildStreamControl(0, 'A', current, 0, 0, ack);
                socket.send(ack, sizeof ack);
                c->number = 0;
                ++done;
            }
            if (done)
                return done;
        }
    };
    sender.start(port);
    for (int i = 0; i < 5; ++i)
        receiveFrame();  // warm, as the engine's side
    const double cpuBefore = ThreadCpuMs();
    const uint64_t askedBefore = asked, dropsBefore = SocketDrops(socket.fd());
    uint64_t received = 0;
    for (auto _ : state)
        received += receiveFrame();
    const double cpu = ThreadCpuMs() - cpuBefore;
    const uint64_t drops = SocketDrops(socket.fd()) - dropsBefore;
    sender.stop();
    Report(state, cpu, received, asked - askedBefore, drops, buffer);
}

}  // namespace

// Argument 1: a receive buffer that holds the sender's window (no kernel drops); 0: the
// system's limit, as the camera handle has it.
BENCHMARK(BM_GigeEngineFrames)->ArgName("large_buffer")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainUdpFrames)->ArgName("large_buffer")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The emulated camera at its own pacing (1920 x 1080 at its 30 frames a second, packets at its
// 1 Gb/s link rate) with random loss or neighbouring packets swapped, through the manager and
// the stream engine as the library runs them: resends against lost packets (the camera's own
// losses and datagrams the kernel dropped for a full receive buffer), and frames that did not
// come whole or in order. One iteration streams 300 frames.
void BM_GigeCameraLossAndResends(benchmark::State& state)
{
    LoopbackAdapters adapters;
    const double loss = static_cast<double>(state.range(0)) / 10.0;
    const bool reorder = state.range(1) != 0;
    constexpr uint32_t kFrames = 300;
    double lost = 0, kernel = 0, resent = 0, sent = 0, gaps = 0, torn = 0, frames = 0;
    for (auto _ : state) {
        EmuOptions o;
        o.name = "bench-" + std::to_string(getpid());
        o.lossPercent = loss;
        o.reorder = reorder;
        EmuCamera camera(o);
        if (!camera.start()) {
            state.SkipWithError("the emulated camera did not start");
            return;
        }
        GMngr manager(adapters, platform::systemClock(), nullptr, nullptr);
        manager.start();
        std::shared_ptr<GCam> cam;
        for (int i = 0; i < 300 && !(cam = manager.findCamera(o.name)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!cam || cam->open() != S_OK) {
            state.SkipWithError("the emulated camera was not found");
            return;
        }
        std::mutex lock;
        std::condition_variable changed;
        uint32_t good = 0, last = 0, gap = 0, bad = 0;
        const GResolution res = cam->info().res[0];
        const size_t pixels = size_t{res.width} * res.height;
        std::vector<uint8_t> frame(pixels + 16);
        cam->setCallbacks(
            [&](const GPkt* const* p, uint32_t n) {
                const bool whole = AssembleFrame(p, n, frame.size(), frame.data(), frame.size());
                const uint32_t number = whole ? Get32(&frame[pixels]) : 0;
                std::lock_guard<std::mutex> g(lock);
                if (!whole || frame[pixels - 1] != FramePixel(number, static_cast<uint32_t>(pixels - 1), res.width)) {
                    ++bad;
                } else {
                    gap += last && number != last + 1;
                    last = number;
                    ++good;
                }
                changed.notify_all();
            },
            nullptr);
        cam->neweng(0, false, RECT{});
        {
            std::unique_lock<std::mutex> g(lock);
            changed.wait_for(g, std::chrono::seconds(60), [&] { return good >= kFrames; });
        }
        const std::shared_ptr<GEng> engine = cam->engine();
        kernel += static_cast<double>(engine ? SocketDrops(engine->fd()) : 0);
        cam->stop();
        cam->close();
        manager.stop();
        const EmuStats s = camera.stats();
        lost += static_cast<double>(s.packetsDropped);
        resent += static_cast<double>(s.packetsResent);
        sent += static_cast<double>(s.packetsSent + s.packetsDropped - s.packetsResent);
        gaps += gap;
        torn += bad;
        frames += good;
    }
    state.counters["frames"] = frames;
    state.counters["lost"] = lost;
    state.counters["kernel_drops"] = kernel;
    state.counters["resent"] = resent;
    state.counters["resent_per_lost"] = lost + kernel > 0 ? resent / (lost + kernel) : 0;
    state.counters["traffic"] = sent > 0 ? (sent + resent) / sent : 0;
    state.counters["gaps"] = gaps;
    state.counters["torn"] = torn;
}

BENCHMARK(BM_GigeCameraLossAndResends)
    ->Args({10, 0})  // 1 % loss
    ->Args({0, 1})   // neighbouring packets swapped
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
