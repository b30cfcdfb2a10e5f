// The transport against the emulated camera over loopback sockets: discovery and the drop of a
// silent camera, a flood of replies that must not keep a later camera out, streams through
// packet loss, reordering and duplicates (complete frames only, every pixel checked), resends
// against losses, the fall back from large packets, a receive buffer too small, open/close
// cycles with dropped replies, and a camera that dies mid-stream.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <condition_variable>
#include <thread>

#include "sdk/gige/gige.h"
#include "tests/gige/emu_info.h"
#include "tests/gige/gige_loopback.h"
#include "virtual/gige/gige_emulator.h"

using namespace gige;

namespace {

// What a stream delivered: complete frames with every pixel as the camera drew it, and torn
// ones (any byte off).
struct Received {
    std::mutex lock;
    std::condition_variable changed;
    uint32_t good = 0, torn = 0, lastFrame = 0, gaps = 0;
    std::vector<uint32_t> events;
    std::vector<uint8_t> frame;

    void onFrame(const GPkt* const* packets, uint32_t count, uint32_t width, uint32_t height)
    {
        frame.clear();
        for (uint32_t i = 0; i < count; ++i)
            frame.insert(frame.end(), packets[i]->payload, packets[i]->payload + packets[i]->payloadLength);
        const size_t pixels = size_t{width} * height;
        bool ok = frame.size() == pixels + 16;
        const uint32_t number = ok ? Get32(&frame[pixels]) : 0;
        for (size_t o = 0; ok && o < pixels; o += 997)
            ok = frame[o] == FramePixel(number, static_cast<uint32_t>(o), width);
        ok = ok && frame[pixels - 1] == FramePixel(number, static_cast<uint32_t>(pixels - 1), width);
        std::lock_guard<std::mutex> g(lock);
        if (ok) {
            gaps += lastFrame && number != lastFrame + 1;
            lastFrame = number;
            ++good;
        } else {
            ++torn;
        }
        changed.notify_all();
    }
    void onEvent(uint32_t code)
    {
        std::lock_guard<std::mutex> g(lock);
        events.push_back(code);
        changed.notify_all();
    }
    template <class F>
    bool waitFor(F done, int ms)
    {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, std::chrono::milliseconds(ms), done);
    }
};

std::atomic<int> g_listChanged{0};

class Stream : public ::testing::Test {
protected:
    LoopbackAdapters adapters;
    platform::ManualClock* manual = nullptr;
    std::unique_ptr<platform::ManualClock> manualClock;
    std::unique_ptr<GMngr> manager;
    std::unique_ptr<EmuCamera> camera;
    std::string name;

    void start(EmuOptions o, bool manualTime = false)
    {
        name = "t" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        o.name = name;
        camera = std::make_unique<EmuCamera>(o);
        ASSERT_TRUE(camera->start()) << camera->error();
        platform::Clock* clock = &platform::systemClock();
        if (manualTime) {
            manualClock = std::make_unique<platform::ManualClock>(100000);
            clock = manualClock.get();
        }
        manager = std::make_unique<GMngr>(adapters, *clock, [](void*) { ++g_listChanged; }, nullptr);
        ASSERT_EQ(manager->start(), S_OK);
        if (manualTime)
            return;
        for (int i = 0; i < 300 && !manager->findCamera(name); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(manager->findCamera(name)) << "not discovered";
    }
    void TearDown() override
    {
        if (manager)
            manager->stop();
        manager.reset();
        camera.reset();
    }
    // Streams a resolution until `frames` good frames came (or 10 s), then stops. With
    // `everyFrame` the stream waits for every frame it has begun (a wait percent of 99), where a
    // live stream gives up a frame that lacks more than 1 % of its packets once a newer one is
    // complete: on a starved machine a resend may come after the next frame. Gaps count from
    // the frame after that setting.
    std::shared_ptr<GCam> stream(Received& r, uint32_t frames, uint8_t resolution = 0, bool everyFrame = false)
    {
        std::shared_ptr<GCam> cam = manager->findCamera(name);
        EXPECT_EQ(cam->open(), S_OK);
        const GResolution res = cam->info().res[resolution];
        cam->setCallbacks(
            [&r, res](const GPkt* const* p, uint32_t n) { r.onFrame(p, n, res.width, res.height); },
            [&r](uint32_t code, uint32_t) { r.onEvent(code); });
        EXPECT_EQ(cam->neweng(resolution, false, RECT{}), S_OK);
        if (everyFrame) {
            EXPECT_EQ(cam->putParam(kCmdWaitPercent, 99), S_OK);
            std::lock_guard<std::mutex> g(r.lock);
            r.lastFrame = 0;
            r.gaps = 0;
        }
        r.waitFor([&] { return r.good >= frames || !r.events.empty(); }, 10000);
        return cam;
    }
};

}  // namespace

TEST_F(Stream, DiscoveryListsTheCameraAndDropsItWhenSilent)
{
    start(EmuOptions{}, true);
    for (int i = 0; i < 300 && !manager->findCamera(name); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::shared_ptr<GCam> cam = manager->findCamera(name);
    ASSERT_TRUE(cam);
    std::vector<DeviceV2> records;
    manager->copyCameras(records);
    bool listed = false;
    for (const DeviceV2& r : records)
        listed = listed || std::u16string(r.id) == u"~" + std::u16string(name.begin(), name.end());
    EXPECT_TRUE(listed);
    EXPECT_EQ(cam->payloadSize(), 8000u);  // loopback's large MTU
    // Silent for more than three seconds: gone, and the list change is told.
    camera->stop();
    const int before = g_listChanged;
    manualClock->advance(3001);
    for (int i = 0; i < 200 && manager->findCamera(name); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(manager->findCamera(name));
    EXPECT_GT(g_listChanged.load(), before);
}

// One stream per fault: frames wanted, and whether every frame must arrive (no gap).
struct Fault {
    const char* what;
    double loss;
    bool reorderAndDuplicate;
    uint32_t frames;
    bool everyFrame;
};
class Faults : public Stream, public ::testing::WithParamInterface<Fault> {};

TEST_P(Faults, OnlyCompleteFramesAreDeliveredAndLossesAreCounted)
{
    const Fault f = GetParam();
    EmuOptions o;
    o.lossPercent = f.loss;
    o.reorder = o.duplicate = f.reorderAndDuplicate;
    o.fps = 30;
    start(o);
    Received r;
    std::shared_ptr<GCam> cam = stream(r, f.frames, 0, f.everyFrame);
    const GEngStats s = cam->engine()->stats();
    const uint64_t drops = SocketDrops(cam->engine()->fd());
    cam->stop();
    EXPECT_EQ(r.torn, 0u);
    if (f.everyFrame) {
        EXPECT_GE(r.good, f.frames);
        // No frame given up, unless a starved machine's kernel dropped whole frames for a full
        // receive buffer, or the receiver was held up so long that the camera had let a frame go
        // before its resend was asked for.
        if (drops == 0 && s.overrun == 0 && camera->stats().framesGone == 0) {
            EXPECT_EQ(r.gaps, 0u);
        }
    } else {
        EXPECT_GT(r.good, 0u);
    }
    if (f.loss > 0) {
        EXPECT_GE(s.lost, camera->stats().packetsDropped / 2);  // asked for again
        EXPECT_GT(camera->stats().packetsResent, 0u);
    } else {
        EXPECT_GT(s.discarded, 0u);  // the duplicates
    }
}

INSTANTIATE_TEST_SUITE_P(Stream, Faults,
                         ::testing::Values(Fault{"loss5", 5, false, 30, true}, Fault{"reorder", 0, true, 20, true},
                                           Fault{"loss30", 30, false, 10, false}),
                         [](const ::testing::TestParamInfo<Fault>& i) { return std::string(i.param.what); });

// Every cycle opens a session and closes it; a dropped reply is sent again by the channel and a
// stale one is passed over. A request's time-out runs from when it went out, so a starved
// machine slows the cycles down but does not fail them; should a request still find no answer
// (three sends lost), the caller tries again, as a program would, and finds the camera free: a
// failed open never leaves it held.
TEST_F(Stream, OpenCloseCycles)
{
    EmuOptions o;
    o.dropRepliesPercent = 2;
    o.staleReplies = true;
    start(o);
    std::shared_ptr<GCam> cam = manager->findCamera(name);
    int failures = 0;
    for (int i = 0; i < 500; ++i) {
        HRESULT hr = S_OK;
        for (int t = 0; t < 10 && (hr = cam->open()) != S_OK; ++t) {
            EXPECT_EQ(hr, RPC_E_TIMEOUT);  // never busy: nothing else holds the camera
            ++failures;
        }
        ASSERT_EQ(hr, S_OK) << "cycle " << i;
        for (int t = 0; t < 10 && (hr = cam->putParam(kCmdExpoTime, 1000 + i, 90, true)) != S_OK; ++t)
            ++failures;
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(camera->value(kCmdExpoTime), 1000 + i);
        cam->close();
    }
    EXPECT_LT(failures, 500);
    EXPECT_GE(camera->stats().opens, 500u);
}

TEST_F(Stream, ACameraThatDiesMidStreamEndsTheStreamWithAnError)
{
    EmuOptions o;
    o.fps = 30;
    start(o);
    Received r;
    std::shared_ptr<GCam> cam = stream(r, 5);
    ASSERT_TRUE(r.waitFor([&] { return r.good >= 5; }, 0));  // under the lock: the stream runs on
    camera->stop();
    const auto died = std::chrono::steady_clock::now();
    EXPECT_TRUE(r.waitFor([&] { return !r.events.empty(); }, 4000));
    EXPECT_LE(std::chrono::steady_clock::now() - died, std::chrono::milliseconds(3500));
    EXPECT_EQ(r.events.front(), kFatalReceive);
    EXPECT_EQ(cam->stop(), S_OK);
    EXPECT_FALSE(cam->streaming());
}

// Replies from a hand-made camera: one that claims another machine's address is not listed, an
// overlong name is cut to the record's field, two cameras of one description share a model.
TEST_F(Stream, DiscoveryRepliesAreCheckedAndBounded)
{
    UdpSocket listen, answer;
    ASSERT_TRUE(listen.open(htonl(0x7FFFFFFFu), kDiscoveryPort, true));
    ASSERT_TRUE(answer.open(htonl(INADDR_LOOPBACK), 0));
    start(EmuOptions{});
    const std::string base = "h" + std::to_string(getpid());
    const std::string longName = base + std::string(100, 'n');
    auto reply = [&](const std::string& cameraName, const char* ip, uint32_t to, uint16_t port) {
        GInfo g;
        EmuDescription("GemA", g);
        g.name = cameraName;
        uint32_t a = 0;
        ParseAddress(ip, a);
        std::memcpy(g.address[0], &a, 4);
        g.controlPort = g.streamPort = 9;
        std::vector<uint8_t> d = {'X', 'W', 0, 'B'};
        const std::vector<uint8_t> body = gige_pack(g);
        d.insert(d.end(), body.begin(), body.end());
        answer.sendTo(d.data(), d.size(), to, port);
    };
    uint8_t request[64];
    uint32_t from = 0;
    uint16_t port = 0;
    for (int i = 0; i < 300; ++i) {
        if (listen.receiveFrom(request, sizeof request, from, port) >= 4)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(port, 0) << "no discovery request";
    auto replyAll = [&] {
        reply(base + "-spoof", "10.9.9.9", from, port);
        reply(longName, "127.0.0.1", from, port);
        reply(base + "-twin", "127.0.0.1", from, port);
    };
    replyAll();
    // Answered as a camera would, at every request: a reply that a starved machine handled
    // after its round (or after the silence that drops a camera) is followed by the next one.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(manager->findCamera(longName) && manager->findCamera(base + "-twin")) &&
           std::chrono::steady_clock::now() < until) {
        if (listen.receiveFrom(request, sizeof request, from, port) >= 4)
            replyAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(manager->findCamera(base + "-spoof"));
    std::shared_ptr<GCam> cut = manager->findCamera(longName);
    std::shared_ptr<GCam> twin = manager->findCamera(base + "-twin");
    ASSERT_TRUE(cut && twin);
    const DeviceV2& r = cut->record();
    EXPECT_EQ(std::char_traits<char16_t>::length(r.id), 63u);
    EXPECT_EQ(cut->model(), twin->model());
    EXPECT_EQ(cut->model(), manager->findCamera(name)->model());  // the emulated camera's GemA too
}

// A camera started again under its name answers from other ports: its next answer replaces the
// old channel while no session is open on it.
TEST_F(Stream, ACameraStartedAgainIsFoundAtItsNewPorts)
{
    start(EmuOptions{});
    const uint16_t before = manager->findCamera(name)->info().controlPort;
    camera.reset();
    EmuOptions o;
    o.name = name;
    camera = std::make_unique<EmuCamera>(o);
    ASSERT_TRUE(camera->start());
    ASSERT_NE(camera->controlPort(), before);
    auto port = [&] {
        std::shared_ptr<GCam> c = manager->findCamera(name);  // briefly absent while replaced
        return c ? c->info().controlPort : 0;
    };
    for (int i = 0; i < 300 && port() != camera->controlPort(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(port(), camera->controlPort());
    std::shared_ptr<GCam> cam = manager->findCamera(name);
    EXPECT_EQ(cam->open(), S_OK);
}

// At 1 % random loss with the camera's own pacing (its frame rate and link rate), every lost
// packet is asked for about once and every frame completes: the camera's "sent everything" mark
// names only frames it has wholly sent, so the host never asks for the part of a frame still on
// its way, and a packet asked for is not asked for again while its resend may be on the way.
// Neighbouring packets swapped on the way cost no resend. Datagrams that a busy machine's
// kernel dropped for a full receive buffer count as lost.
TEST_F(Stream, ResendsStayNearTheLossesAndEveryFrameCompletes)
{
    struct Case {
        const char* what;
        double loss;
        bool reorder;
    };
    for (const Case c : {Case{"loss1", 1, false}, Case{"reorder", 0, true}}) {
        SCOPED_TRACE(c.what);
        EmuOptions o;
        o.lossPercent = c.loss;
        o.reorder = c.reorder;
        start(o);
        Received r;
        std::shared_ptr<GCam> cam = stream(r, 60, 1, true);
        const uint64_t drops = SocketDrops(cam->engine()->fd());
        const uint32_t overrun = cam->engine()->stats().overrun;
        cam->stop();
        const EmuStats s = camera->stats();
        EXPECT_EQ(r.torn, 0u);
        EXPECT_GE(r.good, 60u);
        // Every frame, unless the machine held the receiver up so long that the kernel dropped
        // datagrams, the frames behind a late resend found no free basket, or a resend was asked
        // for after the camera had let the frame go (it keeps its last eight).
        if (drops == 0 && overrun == 0 && s.framesGone == 0) {
            EXPECT_EQ(r.gaps, 0u);
        }
        EXPECT_TRUE(r.events.empty());
        const uint64_t lost = s.packetsDropped + drops;
        if (c.loss > 0) {
            EXPECT_GT(s.packetsDropped, 0u);
        }
        EXPECT_LE(s.packetsResent, 2 * lost) << "dropped by the camera " << s.packetsDropped << ", by the kernel "
                                             << drops << ", packets sent " << s.packetsSent;
        TearDown();
    }
}

// Behind a switch without large frames the camera's large packets never arrive: the stream
// falls back to the standard packet size and streams, and the camera's next streams keep it.
TEST_F(Stream, LargePacketsThatNeverArriveFallBackToTheStandardSize)
{
    EmuOptions o;
    o.pathMtu = 1500;
    o.fps = 30;
    start(o);
    Received r;
    std::shared_ptr<GCam> cam = stream(r, 3, 1);
    cam->stop();
    EXPECT_GE(r.good, 3u);
    EXPECT_TRUE(r.events.empty());
    EXPECT_EQ(r.torn, 0u);
    EXPECT_EQ(cam->payloadSize(), kStandardPayload);
}

// A receive buffer smaller than the stream needs is told, with the setting that raises it.
TEST_F(Stream, AReceiveBufferTooSmallForTheStreamIsTold)
{
    start(EmuOptions{});
    std::shared_ptr<GCam> cam = manager->findCamera(name);
    ASSERT_EQ(cam->open(), S_OK);
    EXPECT_EQ(cam->warning(), "");
    cam->setStreamBuffer(64 * 1024);  // what the kernel gives a socket that asks for little
    ASSERT_EQ(cam->neweng(0, false, RECT{}), S_OK);
    const std::string w = cam->warning();
    EXPECT_NE(w.find("net.core.rmem_max"), std::string::npos) << w;
    cam->stop();
}

// A flood of discovery replies, each a model of its own, takes every model record; once those
// cameras have gone silent and been dropped, a real camera of a new model started later is
// listed: the records of cameras that went are taken over.
TEST_F(Stream, AFloodOfDiscoveryRepliesDoesNotKeepALaterCameraOut)
{
    UdpSocket listen, answer;
    ASSERT_TRUE(listen.open(htonl(0x7FFFFFFFu), kDiscoveryPort, true));
    ASSERT_TRUE(answer.open(htonl(INADDR_LOOPBACK), 0));
    manualClock = std::make_unique<platform::ManualClock>(100000);
    manager = std::make_unique<GMngr>(adapters, *manualClock, [](void*) { ++g_listChanged; }, nullptr);
    ASSERT_EQ(manager->start(), S_OK);
    uint8_t request[64];
    uint32_t from = 0;
    uint16_t port = 0;
    for (int i = 0; i < 300 && listen.receiveFrom(request, sizeof request, from, port) < 4; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(port, 0) << "no discovery request";
    const std::string base = "f" + std::to_string(getpid()) + "-";
    const size_t flood = kMaxGigeModels + 6;
    for (size_t i = 0; i < flood; ++i) {
        GInfo g;
        EmuDescription("GemA", g);
        g.name = base + std::to_string(i);
        g.productName = "flood model " + std::to_string(i);
        uint32_t a = htonl(INADDR_LOOPBACK);
        std::memcpy(g.address[0], &a, 4);
        g.controlPort = g.streamPort = 9;
        std::vector<uint8_t> d = {'X', 'W', 0, 'B'};
        const std::vector<uint8_t> body = gige_pack(g);
        d.insert(d.end(), body.begin(), body.end());
        answer.sendTo(d.data(), d.size(), from, port);
    }
    auto listed = [&] {  // the flood's cameras (other programs' emulated cameras may answer too)
        std::vector<DeviceV2> records;
        manager->copyCameras(records);
        const std::u16string prefix = u"~" + std::u16string(base.begin(), base.end());
        size_t n = 0;
        for (const DeviceV2& r : records)
            n += std::u16string(r.id).compare(0, prefix.size(), prefix) == 0;
        return n;
    };
    size_t before = 0;
    for (int i = 0; i < 300; ++i) {
        const size_t n = listed();
        if (n == before && n > 0 && i > 20)
            break;
        before = n;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(before, 0u);
    ASSERT_LT(before, flood);  // the model records ran out
    // The flood falls silent and is dropped (a reply handled late is dropped a round later).
    for (int i = 0; i < 300 && listed() > 0; ++i) {
        if (i % 20 == 0)
            manualClock->advance(3001);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(listed(), 0u);
    // A camera of a model not seen before comes up.
    EmuOptions o;
    o.model = "GemD";
    o.name = name = "t" + std::to_string(getpid()) + "-later";
    camera = std::make_unique<EmuCamera>(o);
    ASSERT_TRUE(camera->start()) << camera->error();
    for (int i = 0; i < 300 && !manager->findCamera(name); ++i) {
        if (i % 20 == 0)
            manualClock->advance(1000);  // the next discovery round
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::shared_ptr<GCam> cam = manager->findCamera(name);
    ASSERT_TRUE(cam);
    ASSERT_TRUE(cam->model());
    EXPECT_EQ(std::u16string(cam->model()->name), u"GemD GigE Colour 12");
}
