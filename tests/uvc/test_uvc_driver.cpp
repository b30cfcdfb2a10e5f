// The direct-UVC driver: its Video4Linux2 call sequence and frame conversion over a scripted
// device, the device kinds and names of the enumerator, and streaming from the emulated cameras
// (MJPG through the network library's decoder, corrupt pictures skipped, a resolution change
// and its bounds, hot-plug).
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/uvc/kvgavra.h"
#include "app/uvc/kvgavracamera.h"
#include "app/uvc/uvcframes.h"
#include "virtual/uvc/virtual_uvc.h"

namespace {

QCoreApplication* app()
{
    static int argc = 1;
    static char name[] = "test_uvc_driver";
    static char* argv[] = {name, nullptr};
    static auto* a = new QCoreApplication(argc, argv);
    return a;
}

MjpgDecoderFunctions decoder() { return {&::MJPGDecoderOpen, &::MJPGDecoderDecode, &::MJPGDecoderClose}; }

// A capture device that answers from a script: one YUYV format of two sizes, two buffers, and
// the samples a test queues. Every call is logged by name.
class ScriptedIo final : public qv::video::V4l2Io {
public:
    std::vector<std::string> log;
    std::deque<std::vector<uint8_t>> samples;
    std::vector<std::vector<uint8_t>> buffers;
    std::mutex mutex;
    uint32_t width = 8, height = 4;

    std::vector<qv::video::CaptureNode> list() override { return {{"/dev/video7", 0xaa47, 0x510a, "Scripted"}}; }
    int open(const std::string& node) override { return record("open " + node), 3; }
    void close(int) override { record("close"); }
    void* mmap(int, size_t length, int64_t offset) override
    {
        record("mmap");
        const size_t i = size_t(offset / 4096);
        return i < buffers.size() && length <= buffers[i].size() ? buffers[i].data() : nullptr;
    }
    void munmap(void*, size_t) override { record("munmap"); }
    int waitFrame(int, int) override
    {
        {
            std::lock_guard lock(mutex);
            if (!samples.empty())
                return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return 0;
    }
    std::vector<uint8_t> usbDescriptors(const std::string&) override { return {}; }
    int ioctl(int, unsigned long request, void* arg) override
    {
        switch (request) {
        case VIDIOC_QUERYCAP: {
            record("QUERYCAP");
            auto* c = static_cast<v4l2_capability*>(arg);
            c->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
            return 0;
        }
        case VIDIOC_ENUM_FMT: {
            record("ENUM_FMT");
            auto* f = static_cast<v4l2_fmtdesc*>(arg);
            if (f->index > 0)
                return -EINVAL;
            f->pixelformat = V4L2_PIX_FMT_YUYV;
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES: {
            record("ENUM_FRAMESIZES");
            auto* f = static_cast<v4l2_frmsizeenum*>(arg);
            // Three capabilities: one repeated, so the list has two entries.
            static const uint32_t sizes[3][2] = {{8, 4}, {4, 2}, {8, 4}};
            if (f->index >= 3)
                return -EINVAL;
            f->type = V4L2_FRMSIZE_TYPE_DISCRETE;
            f->discrete.width = sizes[f->index][0];
            f->discrete.height = sizes[f->index][1];
            return 0;
        }
        case VIDIOC_G_FMT:
        case VIDIOC_S_FMT: {
            record(request == VIDIOC_G_FMT ? "G_FMT" : "S_FMT");
            auto* f = static_cast<v4l2_format*>(arg);
            if (request == VIDIOC_S_FMT) {
                width = f->fmt.pix.width;
                height = f->fmt.pix.height;
            }
            f->fmt.pix.width = width;
            f->fmt.pix.height = height;
            f->fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
            return 0;
        }
        case VIDIOC_REQBUFS: {
            auto* r = static_cast<v4l2_requestbuffers*>(arg);
            record("REQBUFS " + std::to_string(r->count));
            if (r->count)
                r->count = 2;
            buffers.assign(r->count, std::vector<uint8_t>(width * height * 2));
            return 0;
        }
        case VIDIOC_QUERYBUF: {
            record("QUERYBUF");
            auto* b = static_cast<v4l2_buffer*>(arg);
            b->length = uint32_t(buffers[b->index].size());
            b->m.offset = b->index * 4096;
            return 0;
        }
        case VIDIOC_QBUF: {
            std::lock_guard lock(mutex);
            if (!streaming)
                log.push_back("QBUF");
            return 0;
        }
        case VIDIOC_DQBUF: {
            std::lock_guard lock(mutex);
            auto* b = static_cast<v4l2_buffer*>(arg);
            if (samples.empty())
                return -EAGAIN;
            b->index = 0;
            std::vector<uint8_t>& s = samples.front();
            std::memcpy(buffers[0].data(), s.data(), std::min(s.size(), buffers[0].size()));
            b->bytesused = uint32_t(s.size());
            samples.pop_front();
            return 0;
        }
        case VIDIOC_STREAMON: {
            std::lock_guard lock(mutex);
            log.push_back("STREAMON");
            streaming = true;
            return 0;
        }
        case VIDIOC_STREAMOFF: {
            std::lock_guard lock(mutex);
            log.push_back("STREAMOFF");
            streaming = false;
            return 0;
        }
        default:
            record("other");
            return -ENOTTY;
        }
    }
    void queue(std::vector<uint8_t> s)
    {
        std::lock_guard lock(mutex);
        samples.push_back(std::move(s));
    }
    bool drained()
    {
        std::lock_guard lock(mutex);
        return samples.empty();
    }

private:
    void record(const std::string& s)
    {
        std::lock_guard lock(mutex);
        log.push_back(s);
    }
    bool streaming = false;
};

// One YUYV row of width 8 in one colour.
void yuyvRow(std::vector<uint8_t>& s, int y, int Y, int U, int V)
{
    for (int x = 0; x < 8; x += 2) {
        uint8_t* p = s.data() + (y * 8 + x) * 2;
        p[0] = uint8_t(Y), p[1] = uint8_t(U), p[2] = uint8_t(Y), p[3] = uint8_t(V);
    }
}

template <typename F>
bool waitFor(F f, int ms = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!f()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace

TEST(UvcDriver, CallSequenceAndFrameConversionOverAScriptedDevice)
{
    app();
    ScriptedIo io;
    auto* d = new KvGavra(io, QStringLiteral("/dev/video7#vid_aa47&pid_510a"), decoder());
    EXPECT_EQ(d->kind, 3);
    EXPECT_FALSE(d->hasModel);
    std::mutex framesMutex;  // frames arrive on the driver's streaming thread
    std::vector<std::vector<uint8_t>> frames;
    auto frameCount = [&] {
        std::lock_guard lock(framesMutex);
        return frames.size();
    };
    QObject::connect(d, &KvGavra::imageCome, d, [&](void* data, int w, int h) {
        const auto* p = static_cast<const uint8_t*>(data);
        std::lock_guard lock(framesMutex);
        frames.emplace_back(p, p + ((24 * w + 31) / 32) * 4 * h);
    }, Qt::DirectConnection);
    ASSERT_TRUE(d->start());
    EXPECT_EQ(d->resolutions(), (QList<QSize>{QSize(8, 4), QSize(4, 2)}));
    const std::vector<std::string> opening = {
        "open /dev/video7", "QUERYCAP", "ENUM_FMT", "ENUM_FRAMESIZES", "ENUM_FRAMESIZES", "ENUM_FRAMESIZES",
        "ENUM_FRAMESIZES", "ENUM_FMT", "G_FMT", "S_FMT", "REQBUFS 4", "QUERYBUF", "mmap", "QBUF", "QUERYBUF",
        "mmap", "QBUF", "STREAMON"};
    {
        std::lock_guard lock(io.mutex);
        EXPECT_EQ(io.log, opening);
        io.log.clear();
    }

    // A short sample is dropped (nothing is read past its end); a whole one is converted.
    io.queue(std::vector<uint8_t>(10, 128));
    std::vector<uint8_t> s(8 * 4 * 2);
    yuyvRow(s, 0, 235, 128, 128);  // white: the picture's top row
    yuyvRow(s, 1, 126, 128, 128);  // grey
    yuyvRow(s, 2, 81, 90, 240);    // red
    yuyvRow(s, 3, 16, 128, 128);   // black
    io.queue(s);
    ASSERT_TRUE(waitFor([&] { return io.drained() && d->droppedFrames() == 1 && frameCount() == 1; }));
    std::vector<uint8_t> f;
    {
        std::lock_guard lock(framesMutex);
        f = frames[0];
    }
    ASSERT_EQ(f.size(), 24u * 4);
    // Bottom row first in blue-green-red order; the top row is replaced by the one below it.
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 3), std::vector<uint8_t>({0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 24, f.begin() + 27), std::vector<uint8_t>({0, 0, 255}));
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 48, f.begin() + 72), std::vector<uint8_t>(f.begin() + 72, f.end()));
    EXPECT_EQ(f[48], 128);

    // A resolution change restarts the stream at the new size; an index past the list does nothing.
    d->setResolution(5);
    d->setResolution(-1);
    {
        std::lock_guard lock(io.mutex);
        EXPECT_TRUE(io.log.empty());
    }
    d->setResolution(1);
    EXPECT_EQ(d->currentResolution(), QSize(4, 2));
    {
        std::lock_guard lock(io.mutex);
        const std::vector<std::string> restart = {"STREAMOFF", "munmap", "munmap", "REQBUFS 0", "S_FMT", "REQBUFS 4",
                                                  "QUERYBUF", "mmap", "QBUF", "QUERYBUF", "mmap", "QBUF", "STREAMON",
                                                  "G_FMT"};
        EXPECT_EQ(io.log, restart);
        io.log.clear();
    }
    d->close();
    const std::vector<std::string> closing = {"STREAMOFF", "munmap", "munmap", "REQBUFS 0", "close"};
    EXPECT_EQ(io.log, closing);
}

TEST(UvcDriver, KindsIdentifiersAndDisplayNames)
{
    struct K {
        const char* path;
        int kind;
        bool listed;
    };
    for (const K& k : {K{"x#vid_5001&pid_0547", 4, true}, K{"x#vid_0547&pid_abcd", 5, true},
                       K{"x#vid_0547&pid_abce", 5, true}, K{"x#vid_0547&pid_ab0f", 6, true},
                       K{"x#vid_0547&pid_ab06", 3, false}, K{"x#vid_aa47&pid_510a", 3, true},
                       K{"x#VID_AA47&PID_921B", 3, false}, K{"x#vid_046d&pid_0825", 3, false}}) {
        SCOPED_TRACE(k.path);
        EXPECT_EQ(KvGavra::kindOf(QString::fromLatin1(k.path)), k.kind);
        EXPECT_EQ(KvGavraCamera::isGavraDevice(QString::fromLatin1(k.path)), k.listed);
    }
    qv::vuvc::VirtualUvcBus bus;
    bus.plug("5001:0547");
    bus.plug("0547:abcd");
    bus.plug("0547:ab06");
    bus.plug("GavraB");
    KvGavraCamera e(bus, decoder());
    const auto list = e.enumerate();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].second, QStringLiteral("VANTA7C"));
    EXPECT_EQ(list[1].second, QStringLiteral("VANTA7A"));
    EXPECT_EQ(list[2].second, QStringLiteral("Virtual GavraB"));
    EXPECT_EQ(list[2].first, QStringLiteral("/virtual/video3#vid_aa47&pid_1301"));
}

TEST(UvcDriver, EmulatedCameraStreamsMjpgAndSkipsCorruptPictures)
{
    app();
    qv::vuvc::VirtualUvcBus bus;
    bus.setFrameInterval(2);
    const std::string node = bus.plug("GavraG");
    KvGavraCamera e(bus, decoder());
    const auto list = e.enumerate();
    ASSERT_EQ(list.size(), 1);
    KvGavra* d = e.open(list[0].first);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->hasModel);
    std::atomic<int> frames{0};
    std::atomic<int> wrongSize{0};
    QObject::connect(d, &KvGavra::imageCome, d, [&](void*, int w, int h) {
        wrongSize += !(w == 640 && h == 480);
        ++frames;
    }, Qt::DirectConnection);
    ASSERT_TRUE(d->start());
    // The camera offers four sizes; this model's last one is not listed.
    EXPECT_EQ(d->resolutions(), (QList<QSize>{QSize(640, 480), QSize(320, 240), QSize(1280, 720)}));
    ASSERT_TRUE(waitFor([&] { return frames >= 3; }));
    EXPECT_EQ(d->droppedFrames(), 0u);
    bus.corruptFrames(node, 3);
    const int before = frames;
    ASSERT_TRUE(waitFor([&] { return d->droppedFrames() == 3 && frames >= before + 3; }));
    EXPECT_EQ(wrongSize, 0);
    // The model's exposure reaches the sensor and reads back.
    d->setExposureTime(20000);
    EXPECT_NEAR(d->exposureTime(), 20000, 10);
    d->close();
}

TEST(UvcDriver, HotPlugIsToldAndUnplugStopsTheStream)
{
    app();
    qv::vuvc::VirtualUvcBus bus;
    bus.setFrameInterval(2);
    KvGavraCamera e(bus, decoder());
    QSignalSpy told(&e, &KvGavraCamera::gavraHotPlug);
    EXPECT_TRUE(e.enumerate().isEmpty());
    const std::string node = bus.plug("Uvc");
    ASSERT_TRUE(told.wait(2000));
    ASSERT_EQ(e.enumerate().size(), 1);
    KvGavra* d = e.open(e.enumerate()[0].first);
    std::atomic<int> frames{0};
    QObject::connect(d, &KvGavra::imageCome, d, [&](void*, int, int) { ++frames; }, Qt::DirectConnection);
    ASSERT_TRUE(d->start());
    ASSERT_TRUE(waitFor([&] { return frames >= 2; }));
    ASSERT_TRUE(bus.unplug(node));
    EXPECT_TRUE(waitFor([&] { return told.size() >= 2; }));
    EXPECT_TRUE(e.enumerate().isEmpty());
    const int after = frames;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_LE(frames, after + 1);
    EXPECT_FALSE(d->start()) << "a camera that is gone cannot start again";
    d->close();
}

TEST(UvcDriver, KindFourControlsGoThroughTheRegisterTunnel)
{
    app();
    qv::vuvc::VirtualUvcBus bus;
    bus.setFrameInterval(2);
    const std::string node = bus.plug("5001:0547");
    KvGavraCamera e(bus, decoder());
    KvGavra* d = e.open(e.enumerate()[0].first);
    ASSERT_EQ(d->kind, 4);
    ASSERT_TRUE(d->start());
    int mn = -1, mx = -1, df = -1;
    d->exposureTimeRange(&mn, &mx, &df);
    EXPECT_EQ(std::vector<int>({mn, mx, df}), std::vector<int>({1, 999, 16}));
    d->gainRange(&mn, &mx, &df);
    EXPECT_EQ(std::vector<int>({mn, mx, df}), std::vector<int>({0, 63, 0}));

    d->setExposureTime(40);
    EXPECT_EQ(bus.tunnelChannel(node, 12), 40);
    EXPECT_EQ(d->exposureTime(), 40);
    d->setAutoWhiteBalance(0);
    EXPECT_EQ(bus.tunnelChannel(node, 8), 0);
    d->setWBRed(30);
    d->setWBBlue(10);
    EXPECT_EQ(d->wbRed(), 30);
    EXPECT_EQ(d->wbBlue(), 10);
    EXPECT_TRUE(d->hasHardwareFlip(1));
    d->setFlip(1, true);
    EXPECT_EQ(bus.tunnelChannel(node, 4), 1);
    d->setAWBRect(QRectF(10, 20, 100, 50));
    EXPECT_EQ(std::vector<int>({bus.tunnelChannel(node, 113), bus.tunnelChannel(node, 114), bus.tunnelChannel(node, 115),
                                bus.tunnelChannel(node, 116)}),
              std::vector<int>({10, 110, 20, 70}));
    d->setPowerLineFrequency(1);
    EXPECT_EQ(d->powerLineFrequency(), 1);  // the channel's own value, unchanged
    d->close();
}

TEST(UvcDriver, TheMachinesCaptureNodesAreListedWithTheirIdentifiers)
{
    // No camera may be attached here: whatever the machine has, every listed path names its
    // node and identifiers, and only the family's cameras are listed.
    KvGavraCamera e(qv::video::systemV4l2Io(), decoder());
    for (const auto& [path, name] : e.enumerate()) {
        EXPECT_TRUE(path.startsWith(QStringLiteral("/dev/"))) << path.toStdString();
        EXPECT_TRUE(KvGavraCamera::isGavraDevice(path)) << path.toStdString();
        EXPECT_FALSE(name.isEmpty());
    }
    EXPECT_EQ(e.open(QString()), nullptr);
    KvGavra* missing = e.open(QStringLiteral("/dev/video-none#vid_aa47&pid_921b"));
    ASSERT_NE(missing, nullptr);
    EXPECT_FALSE(missing->start());
    EXPECT_EQ(missing->currentResolution(), QSize(0, 0));
    missing->close();
}

TEST(UvcDriver, YuyvConversionFollowsTheFormulaAtEveryWidthAndKeepsThePadding)
{
    auto clip = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    uint32_t seed = 12345;
    auto next = [&] { return uint8_t((seed = seed * 1103515245u + 12345u) >> 16); };
    for (int w = 2; w <= 42; w += 2) {
        const int h = 3;
        std::vector<uint8_t> in(size_t(w) * h * 2);
        for (uint8_t& b : in)
            b = next();
        in[0] = 0, in[1] = 255, in[3] = 0;  // the extremes of every term
        in[4] = 255, in[5] = 0, in[7] = 255;
        const size_t stride = size_t(((24 * w + 31) / 32) * 4);
        std::vector<uint8_t> out(stride * h, 0xEE);
        ASSERT_TRUE(uvc::yuyvToBgrBottomUp(in.data(), in.size(), w, h, out.data()));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = in.data() + (size_t(y) * w + (x & ~1)) * 2;
                const int c = 298 * ((x & 1 ? p[2] : p[0]) - 16) + 128, d = p[1] - 128, e = p[3] - 128;
                const uint8_t* o = out.data() + size_t(h - 1 - y) * stride + size_t(x) * 3;
                ASSERT_EQ(o[0], clip((c + 516 * d) >> 8)) << w << " " << x << "," << y;
                ASSERT_EQ(o[1], clip((c - 100 * d - 208 * e) >> 8)) << w << " " << x << "," << y;
                ASSERT_EQ(o[2], clip((c + 409 * e) >> 8)) << w << " " << x << "," << y;
            }
        for (int y = 0; y < h; ++y)
            for (size_t i = size_t(w) * 3; i < stride; ++i)
                ASSERT_EQ(out[size_t(y) * stride + i], 0xEE) << "padding of row " << y << " at width " << w;
    }
    std::vector<uint8_t> out(64);
    EXPECT_FALSE(uvc::yuyvToBgrBottomUp(out.data(), 8 * 2 * 2 - 1, 8, 2, out.data())) << "a short sample";
}
