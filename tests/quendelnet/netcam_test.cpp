// The emulated network cameras behind the library's functions: listing, open, streaming with
// frame events and pulls, parameters, camera-side parameter events, removal, recording.
// Every wait is bounded; frames come every 2 ms at 320 x 240 with a short exposure.
#include "quendelnet/frame_layout.h"
#include "quendelnet/netcam/netlib.h"
#include "quendelnet/netcam/scene.h"
#include "tests/quendelnet/file_limit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace qn;
namespace nl = qn::netlib;
using namespace std::chrono_literals;

namespace {

// Collects the library's events.
struct Events {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<unsigned, unsigned>> list;

    std::function<void(unsigned, unsigned)> onEvent;  // set before the stream starts

    static void callback(unsigned event, unsigned param, void* ctx)
    {
        auto* self = static_cast<Events*>(ctx);
        if (self->onEvent)
            self->onEvent(event, param);
        std::lock_guard lock(self->m);
        self->list.emplace_back(event, param);
        self->cv.notify_all();
    }

    int count(unsigned event, int param = -1)
    {
        std::lock_guard lock(m);
        int n = 0;
        for (auto [e, p] : list)
            n += e == event && (param < 0 || p == unsigned(param));
        return n;
    }

    // Waits until at least n events of the kind have arrived, at most 5 s.
    bool waitFor(unsigned event, int n = 1, int param = -1)
    {
        std::unique_lock lock(m);
        return cv.wait_for(lock, 5s, [&] {
            int c = 0;
            for (auto [e, p] : list)
                c += e == event && (param < 0 || p == unsigned(param));
            return c >= n;
        });
    }

    void clear()
    {
        std::lock_guard lock(m);
        list.clear();
    }
};

class NetCam : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(3, nl::resetVirtual("NetC,NetM,NetT"));
        ASSERT_EQ(KORVNET_OK, nl::init(&Events::callback, &events));
        ASSERT_EQ(3, nl::enumerate(devices, KORVNET_MAX_DEVICES));
    }
    void TearDown() override { nl::fini(); }

    // Opens camera i at its smallest size with a short exposure and auto exposure off.
    HKorvnet openFast(int i)
    {
        KorvnetResolution res;
        const int n = nl::getResolution(&devices[i], &res);
        HKorvnet h = nl::open(&devices[i]);
        EXPECT_TRUE(h);
        if (!h)
            return nullptr;
        EXPECT_EQ(KORVNET_OK, nl::putPara(h, KORVNET_PARA_RESOLUTION, n - 1));
        nl::close(h);  // the resolution takes effect at the next open
        h = nl::open(&devices[i]);
        EXPECT_EQ(KORVNET_OK, nl::putPara(h, KORVNET_PARA_AE, 0));
        EXPECT_EQ(KORVNET_OK, nl::putPara(h, KORVNET_PARA_EXPOTIME, 2000));
        return h;
    }

    // Waits (at most 5 s) until the camera has made n frames; true when it has.
    static bool waitRendered(HKorvnet h, uint64_t n)
    {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (nl::framesRendered(h) < n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return nl::framesRendered(h) >= n;
    }
    static std::string tempPath(const char* name)
    {
        const char* dir = std::getenv("QV_TEST_TMP");
        return std::string(dir ? dir : "/tmp") + "/" + name;
    }
    // A SER file's header fields and the file's size.
    struct SerFile {
        uint32_t width = 0, height = 0, frames = 0;
        size_t size = 0;
    };
    static SerFile readSer(const std::string& path)
    {
        SerFile f;
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        if (!in)
            return f;
        f.size = size_t(in.tellg());
        in.seekg(0);
        std::vector<uint8_t> head(178);
        if (!in.read(reinterpret_cast<char*>(head.data()), 178))
            return f;
        std::memcpy(&f.width, &head[26], 4);
        std::memcpy(&f.height, &head[30], 4);
        std::memcpy(&f.frames, &head[38], 4);
        return f;
    }

    Events events;
    KorvnetDevice devices[KORVNET_MAX_DEVICES] {};
};

}  // namespace

TEST_F(NetCam, RecordsDescribeTheCameras)
{
    const KorvnetDevice& c = devices[0];
    EXPECT_STREQ("vnet-NetC-1", c.id);
    EXPECT_STREQ("Virtual NetCam C 1", c.name);
    EXPECT_EQ(KORVNET_FLAG_WBGAIN | KORVNET_FLAG_WBROI | KORVNET_FLAG_FLICKER_AE | KORVNET_FLAG_VIRTUAL, c.flags);
    // Descriptor of code c at offset 664 + 16 (c - 1): absent, min, max, default.
    const auto* raw = reinterpret_cast<const uint8_t*>(&c);
    int32_t expo[4];
    std::memcpy(expo, raw + 664, sizeof expo);
    EXPECT_EQ(0, expo[0]);
    EXPECT_EQ(100, expo[1]);
    EXPECT_EQ(20000, expo[3]);
    EXPECT_EQ(0, c.para[KORVNET_PARA_VFLIP - 1].absent);

    // The monochrome model has no colour descriptors and no flip descriptors 36/37.
    const KorvnetDevice& m = devices[1];
    EXPECT_TRUE(m.flags & KORVNET_FLAG_MONO);
    for (int code : {KORVNET_PARA_TEMP, KORVNET_PARA_TINT, KORVNET_PARA_WBMODE, KORVNET_PARA_RGAIN,
                     KORVNET_PARA_VFLIP, KORVNET_PARA_HFLIP})
        EXPECT_NE(0, m.para[code - 1].absent) << code;

    KorvnetResolution res;
    EXPECT_EQ(3, nl::getResolution(&c, &res));
    EXPECT_EQ(3, res.count);
    EXPECT_EQ(1280, res.width[0]);
    EXPECT_EQ(240, res.height[2]);
    KorvnetDevice unknown {};
    std::strcpy(unknown.id, "nobody");
    EXPECT_LT(nl::getResolution(&unknown, &res), 0);
    EXPECT_EQ(1, nl::enumerate(devices, 1)) << "capacity respected";
}

TEST_F(NetCam, OpenOnceCloseAndStaleHandles)
{
    HKorvnet h = nl::open(&devices[0]);
    ASSERT_TRUE(h);
    EXPECT_EQ(nullptr, nl::open(&devices[0])) << "a camera opens once";
    KorvnetDevice unknown {};
    std::strcpy(unknown.id, "vnet-NetC-9");
    EXPECT_EQ(nullptr, nl::open(&unknown));
    EXPECT_EQ(nullptr, nl::open(nullptr));
    int w = 0, hh = 0;
    EXPECT_EQ(KORVNET_OK, nl::getSize(h, &w, &hh));
    EXPECT_EQ(1280, w);
    EXPECT_EQ(960, hh);
    KorvnetDevice rec;
    EXPECT_EQ(KORVNET_OK, nl::getDevice(h, &rec));
    EXPECT_STREQ(devices[0].id, rec.id);
    nl::close(h);
    int v;
    EXPECT_EQ(KORVNET_E_HANDLE, nl::getPara(h, KORVNET_PARA_GAIN, &v));
    EXPECT_EQ(KORVNET_E_HANDLE, nl::start(h));
    nl::close(h);  // twice: nothing happens
    HKorvnet again = nl::open(&devices[0]);
    EXPECT_TRUE(again) << "closed cameras open again";
    nl::close(again);
}

TEST_F(NetCam, StreamsFramesWithIncreasingNumbers)
{
    HKorvnet h = openFast(0);
    ASSERT_TRUE(h);
    int w = 0, hh = 0;
    ASSERT_EQ(KORVNET_OK, nl::getSize(h, &w, &hh));
    ASSERT_EQ(320, w);
    std::vector<uint8_t> frame(bgrFrameBytes(w, hh));
    EXPECT_EQ(KORVNET_E_NOFRAME, nl::pullImage(h, frame.data(), 24, nullptr, nullptr)) << "nothing before start";
    ASSERT_EQ(KORVNET_OK, nl::start(h));
    EXPECT_EQ(KORVNET_OK, nl::start(h)) << "starting twice is harmless";

    long last = -1;
    int pulled = 0;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (pulled < 10 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(events.waitFor(KORVNET_EVENT_IMAGE, pulled + 1));
        int fw = 0, fh = 0;
        const int r = nl::pullImage(h, frame.data(), 24, &fw, &fh);
        if (r == KORVNET_E_NOFRAME)
            continue;
        ASSERT_EQ(KORVNET_OK, r);
        EXPECT_EQ(320, fw);
        EXPECT_EQ(240, fh);
        const long n = long(readFrameNumber(frame.data(), fw, fh));
        EXPECT_GT(n, last);
        last = n;
        ++pulled;
    }
    EXPECT_EQ(10, pulled);
    // A 32-bit pull gives BGRA of the picture, rows packed, opaque: the last 24-bit picture
    // scrolled on by two pixels a frame (rows 9 to 18 hold neither the stamp nor the disc).
    std::vector<uint8_t> bgra(size_t(w) * hh * 4);
    int r = KORVNET_E_NOFRAME;
    const auto deadline32 = std::chrono::steady_clock::now() + 5s;
    while (r == KORVNET_E_NOFRAME && std::chrono::steady_clock::now() < deadline32) {
        std::this_thread::sleep_for(1ms);
        r = nl::pullImage(h, bgra.data(), 32, nullptr, nullptr);
    }
    ASSERT_EQ(KORVNET_OK, r);
    std::vector<uint8_t> repacked(bgrFrameBytes(w, hh));
    bool opaque = true;
    for (int y = 0; y < hh; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = &bgra[(size_t(y) * w + x) * 4];
            std::memcpy(&repacked[size_t(y) * bgrStride(w) + 3 * x], p, 3);
            opaque = opaque && p[3] == 255;
        }
    EXPECT_TRUE(opaque);
    const long m = long(readFrameNumber(repacked.data(), w, hh));
    ASSERT_GT(m, last);
    const int shift = int((2 * (m - last)) % w);
    int differing = 0;
    for (int y = 9; y < 19; ++y) {
        const size_t row = size_t(hh - 1 - y) * bgrStride(w);
        for (int x = 0; x < w; ++x)
            differing += std::memcmp(&repacked[row + 3 * x], &frame[row + 3 * ((x + shift) % w)], 3) != 0;
    }
    EXPECT_EQ(differing, 0);
    last = m;

    // The same frame is not handed out twice.
    nl::stop(h);
    if (nl::pullImage(h, frame.data(), 24, nullptr, nullptr) == KORVNET_OK) {
        // a frame made between the 32-bit pull and the stop: handed out once
        EXPECT_GT(long(readFrameNumber(frame.data(), w, hh)), last);
        last = long(readFrameNumber(frame.data(), w, hh));
    }
    EXPECT_EQ(KORVNET_E_NOFRAME, nl::pullImage(h, frame.data(), 24, nullptr, nullptr));
    EXPECT_EQ(KORVNET_E_ARG, nl::pullImage(h, frame.data(), 16, nullptr, nullptr));

    // A restarted stream goes on counting: its first frame is new to the puller.
    ASSERT_EQ(KORVNET_OK, nl::start(h));
    int r2 = KORVNET_E_NOFRAME;
    const auto deadline2 = std::chrono::steady_clock::now() + 5s;
    while (r2 != KORVNET_OK && std::chrono::steady_clock::now() < deadline2) {
        std::this_thread::sleep_for(1ms);
        r2 = nl::pullImage(h, frame.data(), 24, nullptr, nullptr);
    }
    ASSERT_EQ(KORVNET_OK, r2);
    EXPECT_GT(long(readFrameNumber(frame.data(), w, hh)), last);
    nl::close(h);
}

TEST_F(NetCam, FrameEventsAreCoalescedUntilPulled)
{
    HKorvnet h = openFast(0);
    ASSERT_TRUE(h);
    ASSERT_EQ(KORVNET_OK, nl::start(h));
    EXPECT_TRUE(waitRendered(h, 20));
    EXPECT_EQ(1, events.count(KORVNET_EVENT_IMAGE)) << "one event until the frame is pulled";

    EXPECT_EQ(1, nl::priFlag(0, 0));  // one event a frame from now on
    EXPECT_TRUE(events.waitFor(KORVNET_EVENT_IMAGE, 6));
    EXPECT_EQ(KORVNET_E_ARG, nl::priFlag(7, 1));
    nl::close(h);
}

TEST_F(NetCam, ParametersHaveRangesAndCodes)
{
    HKorvnet c = nl::open(&devices[0]);
    HKorvnet m = nl::open(&devices[1]);
    ASSERT_TRUE(c && m);
    int v = -1;
    EXPECT_EQ(KORVNET_OK, nl::getPara(c, KORVNET_PARA_GAIN, &v));
    EXPECT_EQ(100, v);
    EXPECT_EQ(KORVNET_OK, nl::putPara(c, KORVNET_PARA_GAIN, 400));
    EXPECT_EQ(KORVNET_OK, nl::getPara(c, KORVNET_PARA_GAIN, &v));
    EXPECT_EQ(400, v);

    struct Case {
        HKorvnet h;
        int code, value, result;
    } cases[] = {
        {c, KORVNET_PARA_GAIN, 99, KORVNET_E_ARG},          {c, KORVNET_PARA_GAIN, 1601, KORVNET_E_ARG},
        {c, 15, 1, KORVNET_E_NOTSUPP},                      {c, 0, 1, KORVNET_E_NOTSUPP},
        {c, 1000, 1, KORVNET_E_NOTSUPP},                    {c, KORVNET_PARA_WBLEFT, 1280, KORVNET_E_ARG},
        {c, KORVNET_PARA_WBWIDTH, 1280, KORVNET_OK},        {c, KORVNET_PARA_MONO, 1, KORVNET_OK},
        {c, KORVNET_PARA_MONO, 2, KORVNET_E_ARG},           {m, KORVNET_PARA_TEMP, 5000, KORVNET_E_NOTSUPP},
        {m, KORVNET_PARA_VFLIP, 1, KORVNET_E_NOTSUPP},      {m, KORVNET_PARA_VFLIP_ALT, 1, KORVNET_OK},
        {m, KORVNET_PARA_MONO, 0, KORVNET_E_NOTSUPP},       {m, KORVNET_PARA_MONO, 1, KORVNET_OK},
        {m, KORVNET_PARA_RESOLUTION, 2, KORVNET_E_ARG},
    };
    for (const Case& k : cases)
        EXPECT_EQ(k.result, nl::putPara(k.h, k.code, k.value)) << "code " << k.code << " value " << k.value;
    EXPECT_EQ(KORVNET_OK, nl::getPara(m, KORVNET_PARA_VFLIP_ALT, &v));
    EXPECT_EQ(1, v);
    EXPECT_EQ(KORVNET_OK, nl::getPara(m, KORVNET_PARA_MONO, &v));
    EXPECT_EQ(1, v);
    EXPECT_EQ(KORVNET_E_ARG, nl::getPara(c, KORVNET_PARA_GAIN, nullptr));

    // Settings live in the camera: they survive a close and the resolution applies at reopen.
    EXPECT_EQ(KORVNET_OK, nl::putPara(c, KORVNET_PARA_RESOLUTION, 1));
    nl::close(c);
    c = nl::open(&devices[0]);
    int w = 0, h = 0;
    nl::getSize(c, &w, &h);
    EXPECT_EQ(640, w);
    EXPECT_EQ(KORVNET_OK, nl::getPara(c, KORVNET_PARA_GAIN, &v));
    EXPECT_EQ(400, v);
    nl::close(c);
    nl::close(m);
}

TEST_F(NetCam, MonochromeModeGivesGreyFrames)
{
    HKorvnet h = openFast(0);
    ASSERT_TRUE(h);
    int w = 0, hh = 0;
    nl::getSize(h, &w, &hh);
    ASSERT_EQ(KORVNET_OK, nl::putPara(h, KORVNET_PARA_MONO, 1));
    ASSERT_EQ(KORVNET_OK, nl::start(h));
    std::vector<uint8_t> frame(bgrFrameBytes(w, hh));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    int r = KORVNET_E_NOFRAME;
    while (r != KORVNET_OK && std::chrono::steady_clock::now() < deadline) {
        events.waitFor(KORVNET_EVENT_IMAGE);
        r = nl::pullImage(h, frame.data(), 24, nullptr, nullptr);
    }
    ASSERT_EQ(KORVNET_OK, r);
    const int stride = bgrStride(w);
    int coloured = 0;
    for (int y = 0; y < hh; y += 5)
        for (int x = 0; x < w; x += 7) {
            const uint8_t* p = frame.data() + size_t(stride) * y + 3 * x;
            coloured += !(p[0] == p[1] && p[1] == p[2]);
        }
    EXPECT_EQ(0, coloured);
    nl::close(h);
}

TEST_F(NetCam, AutoExposureAndWhiteBalanceReportTheirChanges)
{
    HKorvnet h = openFast(0);
    ASSERT_TRUE(h);
    // Far too bright: auto exposure shortens the exposure and reports code 1.
    ASSERT_EQ(KORVNET_OK, nl::putPara(h, KORVNET_PARA_GAIN, 1600));
    ASSERT_EQ(KORVNET_OK, nl::putPara(h, KORVNET_PARA_AETARGET, 60));
    ASSERT_EQ(KORVNET_OK, nl::putPara(h, KORVNET_PARA_AE, 1));
    ASSERT_EQ(KORVNET_OK, nl::putPara(h, KORVNET_PARA_WBMODE, 1));
    ASSERT_EQ(KORVNET_OK, nl::start(h));
    EXPECT_TRUE(events.waitFor(KORVNET_EVENT_PARA, 1, KORVNET_PARA_GAIN) ||
                events.waitFor(KORVNET_EVENT_PARA, 1, KORVNET_PARA_EXPOTIME));
    // The warm cast of the scene is balanced with less red and more blue.
    EXPECT_TRUE(events.waitFor(KORVNET_EVENT_PARA, 1, KORVNET_PARA_RGAIN));
    EXPECT_TRUE(events.waitFor(KORVNET_EVENT_PARA, 1, KORVNET_PARA_BGAIN));
    int r = 0, b = 0;
    nl::getPara(h, KORVNET_PARA_RGAIN, &r);
    nl::getPara(h, KORVNET_PARA_BGAIN, &b);
    EXPECT_LT(r, 0);
    EXPECT_GT(b, 0);
    nl::close(h);

    // The temperature-and-tint model balances through codes 4 and 5.
    events.clear();
    HKorvnet t = openFast(2);
    ASSERT_TRUE(t);
    ASSERT_EQ(KORVNET_OK, nl::putPara(t, KORVNET_PARA_WBMODE, 1));
    ASSERT_EQ(KORVNET_OK, nl::start(t));
    EXPECT_TRUE(events.waitFor(KORVNET_EVENT_PARA, 1, KORVNET_PARA_TEMP));
    int temp = 0;
    nl::getPara(t, KORVNET_PARA_TEMP, &temp);
    EXPECT_GT(temp, 6503);
    nl::close(t);
}

TEST_F(NetCam, ARemovedCameraEndsItsStreamAndLeavesTheList)
{
    HKorvnet h = openFast(0);
    ASSERT_TRUE(h);
    ASSERT_EQ(KORVNET_OK, nl::start(h));
    ASSERT_TRUE(events.waitFor(KORVNET_EVENT_IMAGE));
    ASSERT_TRUE(nl::setPresent(0, false));
    EXPECT_TRUE(events.waitFor(KORVNET_EVENT_ENUM));
    EXPECT_TRUE(events.waitFor(KORVNET_EVENT_ERROR));
    EXPECT_EQ(1, events.count(KORVNET_EVENT_ERROR, unsigned(KORVNET_E_GONE)));
    EXPECT_EQ(2, nl::enumerate(devices, KORVNET_MAX_DEVICES));
    EXPECT_STREQ("vnet-NetM-2", devices[0].id);
    EXPECT_EQ(KORVNET_E_GONE, nl::start(h));

    // Back on the network: the open handle streams again once started.
    ASSERT_TRUE(nl::setPresent(0, true));
    EXPECT_EQ(3, nl::enumerate(devices, KORVNET_MAX_DEVICES));
    EXPECT_EQ(2, events.count(KORVNET_EVENT_ENUM));
    const uint64_t before = nl::framesRendered(h);
    ASSERT_EQ(KORVNET_OK, nl::start(h));
    EXPECT_TRUE(waitRendered(h, before + 3));
    nl::close(h);
}

TEST_F(NetCam, RecordsItsOwnStreamIntoASerFile)
{
    HKorvnet h = openFast(1);
    ASSERT_TRUE(h);
    const std::string path = tempPath("net.ser");
    ASSERT_EQ(KORVNET_OK, nl::record(h, path.c_str()));
    ASSERT_EQ(KORVNET_OK, nl::start(h));
    waitRendered(h, 8);
    ASSERT_EQ(KORVNET_OK, nl::record(h, nullptr));
    const uint64_t rendered = nl::framesRendered(h);
    nl::close(h);
    const SerFile ser = readSer(path);
    ASSERT_GT(ser.size, 0u);
    EXPECT_EQ(512u, ser.width);
    EXPECT_GE(ser.frames, 8u);
    EXPECT_LE(ser.frames, rendered);
    EXPECT_EQ(KORVNET_E_IO, nl::record(nl::open(&devices[1]), "/no/such/dir/x.ser"));
}

// Recording onto a disk that fills up: the stream goes on, the error event tells at once, the
// stop reports the failure, and the SER file's header counts the frames the file holds.
TEST_F(NetCam, RecordingOntoAFullDiskReportsTheFailure)
{
    HKorvnet h = openFast(1);
    ASSERT_TRUE(h);
    const char* dir = std::getenv("QV_TEST_TMP");
    const std::string path = std::string(dir ? dir : "/tmp") + "/full.ser";
    const size_t frameBytes = 512 * 384 * 3;
    int stopped = KORVNET_OK;
    {
        qntest::FileSizeLimit full(178 + 3 * frameBytes + 100);
        ASSERT_TRUE(full.ok());
        ASSERT_EQ(KORVNET_OK, nl::record(h, path.c_str()));
        ASSERT_EQ(KORVNET_OK, nl::start(h));
        EXPECT_TRUE(events.waitFor(KORVNET_EVENT_ERROR, 1, KORVNET_E_IO));
        const uint64_t rendered = nl::framesRendered(h);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (nl::framesRendered(h) < rendered + 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
        EXPECT_GE(nl::framesRendered(h), rendered + 3) << "the stream goes on";
        stopped = nl::record(h, nullptr);
    }
    EXPECT_EQ(KORVNET_E_IO, stopped);
    EXPECT_EQ(1, events.count(KORVNET_EVENT_ERROR)) << "one event for one failure";
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const size_t size = size_t(in.tellg());
    in.seekg(38);
    uint32_t frames = 0;
    in.read(reinterpret_cast<char*>(&frames), 4);
    EXPECT_EQ(3u, frames);
    EXPECT_EQ(178 + 3 * frameBytes + 3 * 8, size);
    // A file that takes nothing fails at once.
    const std::string link = std::string(dir ? dir : "/tmp") + "/devfull.ser";
    unlink(link.c_str());
    ASSERT_EQ(0, symlink("/dev/full", link.c_str()));
    EXPECT_EQ(KORVNET_E_IO, nl::record(h, link.c_str()));
    nl::close(h);
}

TEST_F(NetCam, StoppedFromItsOwnFrameEventTheStreamEndsAndStartsAgain)
{
    HKorvnet h = openFast(0);
    ASSERT_TRUE(h);
    std::atomic<int> stopResult {1};
    std::atomic<uint64_t> renderedAtStop {0};
    std::atomic<bool> stopped {false};
    events.onEvent = [&](unsigned event, unsigned) {
        if (event == KORVNET_EVENT_IMAGE && !stopped.exchange(true)) {
            stopResult = nl::stop(h);  // on the camera's own thread
            renderedAtStop = nl::framesRendered(h);
        }
    };
    ASSERT_EQ(KORVNET_OK, nl::start(h));
    ASSERT_TRUE(events.waitFor(KORVNET_EVENT_IMAGE));
    ASSERT_TRUE(stopped.load());
    // The thread winds down by itself: until it has, a start is refused; then it works again,
    // and no frame was made between the stop and the new start.
    int r = KORVNET_E_STATE;
    uint64_t renderedBeforeStart = 0;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (r == KORVNET_E_STATE && std::chrono::steady_clock::now() < deadline) {
        renderedBeforeStart = nl::framesRendered(h);
        r = nl::start(h);
        if (r == KORVNET_E_STATE)
            std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(KORVNET_OK, stopResult.load());
    ASSERT_EQ(KORVNET_OK, r);
    EXPECT_EQ(renderedAtStop.load(), renderedBeforeStart);
    EXPECT_TRUE(waitRendered(h, renderedBeforeStart + 3));
    nl::close(h);
    events.onEvent = nullptr;  // its captures end here
}

TEST_F(NetCam, StopWhileRecordingFinishesTheFile)
{
    HKorvnet h = openFast(1);
    ASSERT_TRUE(h);
    const std::string path = tempPath("stopped.ser");
    ASSERT_EQ(KORVNET_OK, nl::record(h, path.c_str()));
    ASSERT_EQ(KORVNET_OK, nl::start(h));
    waitRendered(h, 5);
    ASSERT_EQ(KORVNET_OK, nl::stop(h));
    const uint64_t rendered = nl::framesRendered(h);
    ASSERT_GE(rendered, 5u);
    // The stop ended the recording: a restarted stream adds nothing to the file.
    ASSERT_EQ(KORVNET_OK, nl::start(h));
    waitRendered(h, rendered + 3);
    // A full disk refuses an MP4 recording at once (its header cannot be written).
    const std::string full = tempPath("full.mp4");
    ASSERT_EQ(0, symlink("/dev/full", full.c_str()));
    EXPECT_EQ(KORVNET_E_IO, nl::record(h, full.c_str()));
    nl::close(h);

    // Complete: the header counts every frame of the stopped stream, each frame is there, and
    // the time stamps close the file.
    const SerFile ser = readSer(path);
    EXPECT_EQ(uint64_t(ser.frames), rendered);
    EXPECT_EQ(178 + size_t(ser.frames) * ser.width * ser.height * 3 + size_t(ser.frames) * 8, ser.size);
}

TEST(NetCamList, CodesAndTheEnvironment)
{
    // The variable's number form takes the models in turn; unknown model codes are skipped.
    KorvnetDevice d[KORVNET_MAX_DEVICES];
    EXPECT_EQ(4, nl::resetVirtual("4"));
    ASSERT_EQ(4, nl::enumerate(d, KORVNET_MAX_DEVICES));
    EXPECT_STREQ("vnet-NetC-1", d[0].id);
    EXPECT_STREQ("vnet-NetM-2", d[1].id);
    EXPECT_STREQ("vnet-NetC-4", d[3].id);
    EXPECT_EQ(2, nl::resetVirtual("netm, bogus ,NetT"));
    EXPECT_EQ(0, nl::resetVirtual(""));
    EXPECT_EQ(0, nl::enumerate(d, KORVNET_MAX_DEVICES));
    EXPECT_EQ(KORVNET_MAX_DEVICES, nl::resetVirtual("1000"));
    EXPECT_EQ(KORVNET_E_ARG, nl::enumerate(nullptr, 4));
}

TEST(Scene, FrameNumberSurvivesEveryRendering)
{
    Scene s(320, 240);
    std::vector<uint8_t> out(bgrFrameBytes(320, 240));
    RenderParams p;
    for (uint32_t n : {0u, 1u, 77u, 0x80000001u, 0xFFFFFFFFu}) {
        p.hflip = n & 1, p.vflip = n & 2, p.mono = n & 4;
        s.render(p, n, out.data());
        EXPECT_EQ(n, readFrameNumber(out.data(), 320, 240));
    }
    // Flips mirror the picture (rows of the colour bars and the ramp, away from the disc and
    // the frame number).
    std::vector<uint8_t> plain(out.size());
    p = RenderParams {};
    s.render(p, 5, plain.data());  // scrolled by 10 pixels
    const int stride = bgrStride(320);
    auto px = [&](const std::vector<uint8_t>& f, int x, int y) { return f.data() + size_t(stride) * (239 - y) + 3 * x; };
    p.hflip = true;
    s.render(p, 5, out.data());
    for (int x = 0; x < 320; x += 9)
        ASSERT_EQ(0, std::memcmp(px(out, x, 60), px(plain, 319 - x, 60), 3)) << x;
    p.hflip = false, p.vflip = true;
    s.render(p, 5, out.data());
    for (int x = 0; x < 320; x += 9)
        ASSERT_EQ(0, std::memcmp(px(out, x, 200), px(plain, x, 39), 3)) << x;

    // Brighter exposure, brighter picture.
    p = RenderParams {};
    const int dim = s.render(p, 5, out.data());
    p.exposureGain = 2;
    EXPECT_GT(s.render(p, 5, out.data()), dim + 20);
}
