// The GigE stream engine over loopback: assembled 1920 x 1080 8-bit frames per second, beside a
// plain UDP receive loop of the same datagrams (the floor: one recv and one copy of the payload
// into the frame per packet, no baskets, no checks). A sender thread sends the frames as a
// camera does (8000-byte payloads, 16-byte headers), at most two frames ahead of the receiver's
// acknowledgements, and answers resend requests. The receive thread's processor time per frame
// is the counter rx_cpu_ms (the plain loop runs on the benchmark thread: its CPU column).
// BM_GigeCameraLossAndResends streams the emulated camera at its own pacing with random loss
// or swapped packets and counts resends against lost packets.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <time.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "sdk/gige/gige.h"
#include "sdk/gige/gige_engine.h"
#include "virtual/gige/gige_emulator.h"

using namespace gige;

namespace {

// The datagrams the kernel dropped for a full receive buffer of a UDP socket (the last column
// of its row in /proc/net/udp).
uint64_t SocketDrops(int fd)
{
    sockaddr_in a{};
    socklen_t n = sizeof a;
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
        return 0;
    char port[8];
    std::snprintf(port, sizeof port, ":%04X", ntohs(a.sin_port));
    std::ifstream in("/proc/net/udp");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string sl, local, field;
        fields >> sl >> local;
        if (local.size() < 5 || local.compare(local.size() - 5, 5, port) != 0)
            continue;
        while (fields >> field) {
        }
        return std::strtoull(field.c_str(), nullptr, 10);
    }
    return 0;
}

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
            for (uint32_t p = 0; p < kPackets && run_; ++p)
                send(f, p);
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

void BM_GigeEngineFrames(benchmark::State& state)
{
    Sender sender;
    auto socket = std::make_unique<UdpSocket>();
    socket->open(htonl(INADDR_LOOPBACK), 0);
    socket->setReceiveBuffer(0x1000000);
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
            timespec t{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);  // the receive thread's own time
            std::lock_guard<std::mutex> g(lock);
            receiveCpu = t.tv_sec * 1e3 + t.tv_nsec / 1e6;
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
    for (auto _ : state) {
        std::unique_lock<std::mutex> g(lock);
        const uint64_t target = delivered + 1;
        changed.wait(g, [&] { return delivered >= target; });
    }
    sender.stop();
    engine.stop();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrameBytes);
    state.counters["lost"] = static_cast<double>(engine.stats().lost);
    state.counters["rx_cpu_ms"] = (receiveCpu - cpuBefore) / static_cast<double>(delivered - framesBefore);
}

void BM_PlainUdpFrames(benchmark::State& state)
{
    Sender sender;
    UdpSocket socket;
    socket.open(htonl(INADDR_LOOPBACK), 0);
    socket.setReceiveBuffer(0x1000000);
    socket.connect(htonl(INADDR_LOOPBACK), sender.port());
    uint32_t a;
    uint16_t port;
    socket.localAddress(a, port);
    sender.start(port);
    std::vector<uint8_t> frame(kFrameBytes);
    std::vector<uint8_t> packet(kHeader + kPayload);
    uint32_t received = 0;
    for (auto _ : state) {
        for (;;) {
            const int n = socket.receive(packet.data(), packet.size(), 10);
            if (n <= static_cast<int>(kHeader) || Get32(&packet[12]) != kPackets)
                continue;  // not a data packet
            const uint32_t p = Get32(&packet[8]);
            std::memcpy(frame.data() + size_t{p} * kPayload, packet.data() + kHeader, n - kHeader);
            if (++received == kPackets) {
                received = 0;
                uint8_t ack[30];
                BuildStreamControl(0, 'A', Get32(&packet[4]), 0, 0, ack);
                socket.send(ack, sizeof ack);
                break;
            }
        }
    }
    sender.stop();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrameBytes);
}

}  // namespace

BENCHMARK(BM_GigeEngineFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainUdpFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

// The emulated camera at its own pacing (1920 x 1080 at its 30 frames a second, packets at its
// 1 Gb/s link rate) with random loss or neighbouring packets swapped, through the manager and
// the stream engine as the library runs them: resends against lost packets (the camera's own
// losses and datagrams the kernel dropped for a full receive buffer), and frames that did not
// come whole or in order. One iteration streams 300 frames.
void BM_GigeCameraLossAndResends(benchmark::State& state)
{
    class Loopback final : public AdapterSource {
    public:
        std::vector<GAdapterInfo> list() override
        {
            GAdapterInfo a;
            a.name = "lo";
            a.address = htonl(INADDR_LOOPBACK);
            a.broadcast = htonl(0x7FFFFFFFu);
            a.mtu = 65536;
            return {a};
        }
    } adapters;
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
