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

// Builds the one application object on the first call and returns the same one afterwards.
// QCoreApplication keeps references to argc and argv, so both are static; the object itself is
// never deleted, so its end does not depend on the order in which statics are destroyed.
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
    // Calls come from the test's thread and from the driver's streaming thread, so the log is read
    // under the mutex while a stream runs. It leaves out waits, dequeues and the requeues made
    // while streaming, since their number varies; what remains can be compared exactly.
    std::vector<std::string> log;
    std::deque<std::vector<uint8_t>> samples;
    // The memory that mmap hands out. REQBUFS replaces these vectors, which ends the life of
    // earlier pointers, so the driver has to unmap before it asks for new buffers.
    std::vector<std::vector<uint8_t>> buffers;
    // Guards log, samples and streaming. It is not recursive: a function that already holds it
    // must write to the log directly, not through record().
    std::mutex mutex;
    // The format in force. S_FMT replaces it and REQBUFS sizes the buffers from it: 8 x 4 at two
    // bytes a pixel gives 64 bytes.
    uint32_t width = 8, height = 4;
    // Starts at the slower rate, so a later 1/30 shows that the driver chose it and did not merely
    // keep what it found.
    v4l2_fract interval{1, 15};
    bool formatBusy = false;  // another program streams: setting the format answers "busy"

    std::vector<qv::video::CaptureNode> list() override { return {{"/dev/video7", 0xaa47, 0x510a, "Scripted"}}; }
    // The comma operator logs the call and then returns 3, a made-up descriptor that the other
    // methods ignore.
    int open(const std::string& node) override { return record("open " + node), 3; }
    void close(int) override { record("close"); }
    // The offset is the one QUERYBUF gave out, 4096 for each index, so 4096 leads back to buffer
    // 1. An index past the list or a length beyond the buffer gives null.
    void* mmap(int, size_t length, int64_t offset) override
    {
        record("mmap");
        const size_t i = size_t(offset / 4096);
        return i < buffers.size() && length <= buffers[i].size() ? buffers[i].data() : nullptr;
    }
    void munmap(void*, size_t) override { record("munmap"); }
    // Returns 1 when a sample is waiting and 0 as a timeout. The requested timeout is ignored in
    // favour of a 2 ms nap, so the streaming loop soon comes round again to notice a stop.
    int waitFrame(int, int) override
    {
        {
            // The inner block frees the mutex before the sleep; held across it, queue() and the
            // log checks would be kept waiting.
            std::lock_guard lock(mutex);
            if (!samples.empty())
                return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return 0;
    }
    std::vector<uint8_t> usbDescriptors(const std::string&) override { return {}; }
    // Answers 0 or a negative errno value, unlike the system call, which returns -1 and sets
    // errno.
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
            // The refusal ends the enumeration, so one format costs two ENUM_FMT calls in the
            // expected log.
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
            // Three entries and the refusal that ends them make four logged ENUM_FRAMESIZES calls.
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
            // The refusal comes after the call is logged and before the size is stored, so a busy
            // device keeps its old format.
            if (request == VIDIOC_S_FMT && formatBusy)
                return -EBUSY;
            auto* f = static_cast<v4l2_format*>(arg);
            // Takes over the size as asked, without rounding to a listed one. The answer below
            // then reports the size in force, for G_FMT and S_FMT alike.
            if (request == VIDIOC_S_FMT) {
                width = f->fmt.pix.width;
                height = f->fmt.pix.height;
            }
            f->fmt.pix.width = width;
            f->fmt.pix.height = height;
            f->fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
            return 0;
        }
        case VIDIOC_ENUM_FRAMEINTERVALS: {
            record("ENUM_FRAMEINTERVALS");
            // Two intervals, the slower first, as cameras often list them.
            auto* f = static_cast<v4l2_frmivalenum*>(arg);
            // The same two intervals are given for each size. With the closing refusal this makes
            // three logged calls.
            if (f->index >= 2)
                return -EINVAL;
            f->type = V4L2_FRMIVAL_TYPE_DISCRETE;
            f->discrete = {1, f->index ? 30u : 15u};
            return 0;
        }
        case VIDIOC_G_PARM:
        case VIDIOC_S_PARM: {
            // S_PARM stores the interval before the log line is built, so the log shows the
            // requested value, as in "S_PARM 1/30". G_PARM logs its bare name.
            auto* p = static_cast<v4l2_streamparm*>(arg);
            if (request == VIDIOC_S_PARM)
                interval = p->parm.capture.timeperframe;
            record(request == VIDIOC_G_PARM ? "G_PARM"
                                            : "S_PARM " + std::to_string(interval.numerator) + "/" +
                                                  std::to_string(interval.denominator));
            // Tells the driver that the interval can be set; V4L2 drivers without this flag do not
            // support a chosen time per frame.
            p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
            p->parm.capture.timeperframe = interval;
            return 0;
        }
        case VIDIOC_REQBUFS: {
            auto* r = static_cast<v4l2_requestbuffers*>(arg);
            // Logs the count as requested, before it is cut to two. That is why the tests expect
            // "REQBUFS 4" followed by only two rounds of QUERYBUF, mmap and QBUF.
            record("REQBUFS " + std::to_string(r->count));
            if (r->count)
                r->count = 2;
            // A count of 0 empties the list, which is how V4L2 frees buffers. Otherwise the
            // buffers are rebuilt for the current size: 4 x 2 gives 16 bytes each.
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
            // Only the queueing before STREAMON is logged. The requeue after a frame happens on
            // the streaming thread and would otherwise turn up in a log the test expects to be
            // empty.
            std::lock_guard lock(mutex);
            if (!streaming)
                log.push_back("QBUF");
            return 0;
        }
        case VIDIOC_DQBUF: {
            std::lock_guard lock(mutex);
            auto* b = static_cast<v4l2_buffer*>(arg);
            // An empty queue answers like a non-blocking device with no frame ready.
            if (samples.empty())
                return -EAGAIN;
            // Samples go through buffer 0 each time, so the second buffer is mapped and queued but
            // never filled.
            b->index = 0;
            std::vector<uint8_t>& s = samples.front();
            // The copy stops at the shorter of sample and buffer. With a 10-byte sample, bytesused
            // becomes 10 while the buffer holds 64, and the driver has to tell from that number
            // that the picture is incomplete.
            std::memcpy(buffers[0].data(), s.data(), std::min(s.size(), buffers[0].size()));
            b->bytesused = uint32_t(s.size());
            samples.pop_front();
            return 0;
        }
        case VIDIOC_STREAMON: {
            // Locks and appends by hand because the flag must change under the same lock; calling
            // record() here would lock the mutex twice and hang.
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
            // A request the script does not know leaves a trace, so an unexpected call breaks the
            // exact comparison of the logs.
            record("other");
            return -ENOTTY;
        }
    }
    void queue(std::vector<uint8_t> s)
    {
        std::lock_guard lock(mutex);
        samples.push_back(std::move(s));
    }
    // True once the last sample has been dequeued. The driver may still be converting it, so a
    // test also waits for the frame or drop count.
    bool drained()
    {
        std::lock_guard lock(mutex);
        return samples.empty();
    }

private:
    // Takes the mutex itself; the caller must not hold it.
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
    // Four bytes carry two pixels: Y, U, Y, V, with the colour shared by the pair. Pixel 2 of row
    // 1 starts at byte (8 + 2) * 2 = 20.
    for (int x = 0; x < 8; x += 2) {
        uint8_t* p = s.data() + (y * 8 + x) * 2;
        p[0] = uint8_t(Y), p[1] = uint8_t(U), p[2] = uint8_t(Y), p[3] = uint8_t(V);
    }
}

// Polls a condition until it holds or the time is up. The condition is tested before the clock, so
// one that already holds succeeds even with no time left. Qt events are processed between tries,
// so signals queued for this thread arrive while it waits.
template <typename F>
bool waitFor(F f, int ms = 5000)
{
    // The steady clock does not jump when the system time is changed, so the limit stays a true
    // duration.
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
    // Has to outlive the driver's close(), whose last calls are still written to this log.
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
    // A direct connection runs the lambda on the thread that emits the signal. A queued one would
    // hand over the bare pointer later, when the buffer may already hold another frame.
    QObject::connect(d, &KvGavra::imageCome, d, [&](void* data, int w, int h) {
        const auto* p = static_cast<const uint8_t*>(data);
        std::lock_guard lock(framesMutex);
        // Copies the picture while the pointer is valid. A row of 24-bit pixels is rounded up to
        // four bytes: for width 8, (192 + 31) / 32 = 6 words, or 24 bytes, and four rows make 96.
        frames.emplace_back(p, p + ((24 * w + 31) / 32) * 4 * h);
    }, Qt::DirectConnection);
    ASSERT_TRUE(d->start());
    // The repeated 8 x 4 is folded into one entry, and the order of first appearance is kept;
    // setResolution() takes an index into this list.
    EXPECT_EQ(d->resolutions(), (QList<QSize>{QSize(8, 4), QSize(4, 2)}));
    // The fastest interval the camera lists, though it lists the slower first.
    EXPECT_EQ(d->frameInterval(), qMakePair(1u, 30u));
    // The order matters as much as the content: formats and sizes are read first, then the format
    // is set, then the interval, and only then are buffers requested, mapped and queued. STREAMON
    // comes last, so the device has buffers to fill from its first frame.
    const std::vector<std::string> opening = {
        "open /dev/video7", "QUERYCAP", "ENUM_FMT", "ENUM_FRAMESIZES", "ENUM_FRAMESIZES", "ENUM_FRAMESIZES",
        "ENUM_FRAMESIZES", "ENUM_FMT", "G_FMT", "S_FMT", "ENUM_FRAMEINTERVALS", "ENUM_FRAMEINTERVALS",
        "ENUM_FRAMEINTERVALS", "G_PARM", "S_PARM 1/30", "G_PARM", "REQBUFS 4", "QUERYBUF", "mmap", "QBUF", "QUERYBUF",
        "mmap", "QBUF", "STREAMON"};
    {
        // The streaming thread is already running, so the log is read and cleared under the lock.
        // Clearing lets the later checks start from nothing.
        std::lock_guard lock(io.mutex);
        EXPECT_EQ(io.log, opening);
        io.log.clear();
    }

    // A short sample is dropped (nothing is read past its end); a whole one is converted.
    io.queue(std::vector<uint8_t>(10, 128));
    // One whole sample: 64 bytes for 8 x 4 pixels, against the 10 bytes queued before it.
    std::vector<uint8_t> s(8 * 4 * 2);
    yuyvRow(s, 0, 235, 128, 128);  // white: the picture's top row
    yuyvRow(s, 1, 126, 128, 128);  // grey
    // Worked through the conversion, this gives 19498 from Y, with -38 and 112 for the colour
    // terms: blue falls to -1 and is clipped to 0, green is 0 and red 255.
    yuyvRow(s, 2, 81, 90, 240);    // red
    yuyvRow(s, 3, 16, 128, 128);   // black
    io.queue(s);
    // An empty queue alone would not do, since the last sample may still be in work. The counts
    // show one sample dropped and one delivered.
    ASSERT_TRUE(waitFor([&] { return io.drained() && d->droppedFrames() == 1 && frameCount() == 1; }));
    std::vector<uint8_t> f;
    {
        std::lock_guard lock(framesMutex);
        f = frames[0];
    }
    ASSERT_EQ(f.size(), 24u * 4);
    // Bottom row first in blue-green-red order; the top row is replaced by the one below it.
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 3), std::vector<uint8_t>({0, 0, 0}));
    // Byte 24 starts the second row from the bottom, which is source row 2, the red one.
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 24, f.begin() + 27), std::vector<uint8_t>({0, 0, 255}));
    // Bytes 72 to 95 are the picture's top row. It was sent white but must equal the grey row
    // stored before it.
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 48, f.begin() + 72), std::vector<uint8_t>(f.begin() + 72, f.end()));
    // Grey 126 gives (298 * 110 + 128) >> 8 = 128.
    EXPECT_EQ(f[48], 128);

    // A resolution change restarts the stream at the new size; an index past the list does nothing.
    d->setResolution(5);
    // With two entries the valid indexes are 0 and 1. A refused index must not reach the device at
    // all, so the log stays empty.
    d->setResolution(-1);
    {
        std::lock_guard lock(io.mutex);
        EXPECT_TRUE(io.log.empty());
    }
    d->setResolution(1);
    // Asked before the log is read, so requests made for this answer belong to the sequence
    // checked below.
    EXPECT_EQ(d->currentResolution(), QSize(4, 2));
    {
        std::lock_guard lock(io.mutex);
        // The old buffers are unmapped and freed before S_FMT, because V4L2 refuses a new format
        // while buffers are allocated. Formats and sizes are not enumerated again, but the
        // intervals are, since they depend on the size.
        const std::vector<std::string> restart = {"STREAMOFF", "munmap", "munmap", "REQBUFS 0", "S_FMT",
                                                  "ENUM_FRAMEINTERVALS", "ENUM_FRAMEINTERVALS", "ENUM_FRAMEINTERVALS",
                                                  "G_PARM", "S_PARM 1/30", "G_PARM", "REQBUFS 4",
                                                  "QUERYBUF", "mmap", "QBUF", "QUERYBUF", "mmap", "QBUF", "STREAMON",
                                                  "G_FMT"};
        EXPECT_EQ(io.log, restart);
        io.log.clear();
    }
    d->close();
    // Read without the lock: close() has ended the streaming thread, so nobody else writes to the
    // log.
    const std::vector<std::string> closing = {"STREAMOFF", "munmap", "munmap", "REQBUFS 0", "close"};
    EXPECT_EQ(io.log, closing);
}

TEST(UvcDriver, KindsIdentifiersAndDisplayNames)
{
    // Kind and listing are separate answers. Kind 3 is also given to devices that are not listed,
    // even to one of a foreign vendor, so the kind alone does not tell whether a camera belongs to
    // the family.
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
    // Plugged in but not listed, so four cameras give three entries. It still uses up a node
    // number: the camera after it is video3, counted from 0.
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
    // Atomic because the slot runs on the streaming thread while the test reads the counts.
    std::atomic<int> frames{0};
    std::atomic<int> wrongSize{0};
    QObject::connect(d, &KvGavra::imageCome, d, [&](void*, int w, int h) {
        // Adds 1 for a frame of another size. It comes before the frame count, so a frame that has
        // been counted has also been checked.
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
    // Three drops show that the corrupt pictures were noticed; three more good frames show that
    // the stream went on.
    ASSERT_TRUE(waitFor([&] { return d->droppedFrames() == 3 && frames >= before + 3; }));
    EXPECT_EQ(wrongSize, 0);
    // The model's exposure reaches the sensor and reads back.
    d->setExposureTime(20000);
    // The value may come back slightly changed by the sensor's own units, so 19990 to 20010 is
    // accepted.
    EXPECT_NEAR(d->exposureTime(), 20000, 10);
    d->close();
}

TEST(UvcDriver, HotPlugIsToldAndUnplugStopsTheStream)
{
    app();
    qv::vuvc::VirtualUvcBus bus;
    bus.setFrameInterval(2);
    KvGavraCamera e(bus, decoder());
    // Has to exist before the camera is plugged in, or the first signal would be missed.
    QSignalSpy told(&e, &KvGavraCamera::gavraHotPlug);
    EXPECT_TRUE(e.enumerate().isEmpty());
    const std::string node = bus.plug("Uvc");
    // Runs the event loop until the signal comes, and fails after two seconds without it.
    ASSERT_TRUE(told.wait(2000));
    ASSERT_EQ(e.enumerate().size(), 1);
    KvGavra* d = e.open(e.enumerate()[0].first);
    std::atomic<int> frames{0};
    QObject::connect(d, &KvGavra::imageCome, d, [&](void*, int, int) { ++frames; }, Qt::DirectConnection);
    ASSERT_TRUE(d->start());
    ASSERT_TRUE(waitFor([&] { return frames >= 2; }));
    ASSERT_TRUE(bus.unplug(node));
    // At least one signal for the plug and one for the unplug; more are allowed. waitFor()
    // processes events, which a signal sent from another thread may need in order to arrive.
    EXPECT_TRUE(waitFor([&] { return told.size() >= 2; }));
    EXPECT_TRUE(e.enumerate().isEmpty());
    const int after = frames;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // One frame may have been on its way when the count was read, so a single extra one is no
    // failure.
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
    // Start at -1, which none of the expected ranges contains, so an output left unwritten would
    // show.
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
    // Kind 4 stores the window as edges: left 10, right 10 + 100 = 110, top 20, bottom 20 + 50 =
    // 70. Kinds 5 and 6 store position and size instead.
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
    // The list may be empty, and then nothing is checked here; the rules apply to whatever cameras
    // the machine has.
    for (const auto& [path, name] : e.enumerate()) {
        EXPECT_TRUE(path.startsWith(QStringLiteral("/dev/"))) << path.toStdString();
        EXPECT_TRUE(KvGavraCamera::isGavraDevice(path)) << path.toStdString();
        EXPECT_FALSE(name.isEmpty());
    }
    // An empty path gives no driver at all, while a well-formed path to a missing node gives one
    // whose start() fails. A caller has to check both.
    EXPECT_EQ(e.open(QString()), nullptr);
    KvGavra* missing = e.open(QStringLiteral("/dev/video-none#vid_aa47&pid_921b"));
    ASSERT_NE(missing, nullptr);
    EXPECT_FALSE(missing->start());
    EXPECT_EQ(missing->currentResolution(), QSize(0, 0));
    // Closing is allowed for a driver that never started.
    missing->close();
}

TEST(UvcDriver, YuyvConversionFollowsTheFormulaAtEveryWidthAndKeepsThePadding)
{
    auto clip = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    uint32_t seed = 12345;
    // Takes bits 16 to 23, because the low bits of such a generator repeat after a short cycle.
    // The multiplication wraps, which is well defined for unsigned numbers.
    auto next = [&] { return uint8_t((seed = seed * 1103515245u + 12345u) >> 16); };
    // YUYV pixels come in pairs, so widths go up by two. The range mixes rows with and without
    // padding: width 2 needs 6 bytes and gets 8, width 4 fills its 12 exactly.
    for (int w = 2; w <= 42; w += 2) {
        const int h = 3;
        std::vector<uint8_t> in(size_t(w) * h * 2);
        for (uint8_t& b : in)
            b = next();
        // Pixel 0 gets the lowest Y with the highest U and lowest V: its blue is (-4640 + 516 *
        // 127) >> 8 = 237 and its red is clipped to 0. The next line sets the opposite corner,
        // where red reaches 481 and is clipped to 255.
        in[0] = 0, in[1] = 255, in[3] = 0;  // the extremes of every term
        in[4] = 255, in[5] = 0, in[7] = 255;
        const size_t stride = size_t(((24 * w + 31) / 32) * 4);
        // The filler value stays visible in bytes the conversion must not touch.
        std::vector<uint8_t> out(stride * h, 0xEE);
        ASSERT_TRUE(uvc::yuyvToBgrBottomUp(in.data(), in.size(), w, h, out.data()));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Clearing the lowest bit of x finds the pair a pixel belongs to: x = 5 uses the
                // four bytes starting at pixel 4, takes the second Y and shares U and V with pixel
                // 4.
                const uint8_t* p = in.data() + (size_t(y) * w + (x & ~1)) * 2;
                const int c = 298 * ((x & 1 ? p[2] : p[0]) - 16) + 128, d = p[1] - 128, e = p[3] - 128;
                // Rows are stored bottom up, so row 0 lands in the last of the three. The top row
                // is compared with its own pixels here: the converter keeps it, though the frames
                // the driver delivers have it replaced.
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
    // One byte less than the 32 that 8 x 2 pixels need.
    EXPECT_FALSE(uvc::yuyvToBgrBottomUp(out.data(), 8 * 2 * 2 - 1, 8, 2, out.data())) << "a short sample";
}

namespace {

using RangeOf = void (KvGavra::*)(int*, int*, int*);
// A range as the driver gives it; -7 marks what it left as the caller set it.
std::vector<int> rangeOf(KvGavra* d, RangeOf f)
{
    // None of the expected ranges contains -7 as a real value, so an output the driver left alone
    // cannot pass for an answer.
    int a = -7, b = -7, c = -7;
    (d->*f)(&a, &b, &c);
    return {a, b, c};
}

// The tunnel requests the camera saw, without their times.
std::vector<std::string> seen(qv::vuvc::VirtualUvcBus& bus, const std::string& node)
{
    std::vector<std::string> out;
    // Reading the calls also empties the bus's list. Tests use a bare calls() to discard earlier
    // traffic, so that the next seen() shows one operation alone.
    for (const auto& c : bus.calls(node))
        out.push_back(c.what);
    return out;
}

// An emulated vendor camera opened and streaming.
struct Vendor {
    // Plugs the camera in before enumerating, so entry 0 is this camera. It opens the driver but
    // leaves start() to the test, which may first change how the bus behaves.
    explicit Vendor(const char* entry)
    {
        app();
        bus.setFrameInterval(2);
        node = bus.plug(entry);
        e = std::make_unique<KvGavraCamera>(bus, decoder());
        d = e->open(e->enumerate()[0].first);
    }
    // Runs before the members are destroyed, so the driver is closed while the bus it talks to
    // still exists.
    ~Vendor() { d->close(); }
    // Declared before the enumerator, which uses it: members are destroyed in reverse order, so
    // the bus goes last of the two.
    qv::vuvc::VirtualUvcBus bus;
    std::string node;
    std::unique_ptr<KvGavraCamera> e;
    KvGavra* d = nullptr;
};

}  // namespace

TEST(UvcVendor, KindFiveAnswersEveryRowOfItsColumn)
{
    Vendor v("0547:abcd");
    KvGavra* d = v.d;
    auto& bus = v.bus;
    const std::string& node = v.node;
    ASSERT_EQ(d->kind, 5);
    ASSERT_TRUE(d->start());
    // Throws away the requests made by opening and starting.
    bus.calls(node);

    // Ranges: the amplifier's own, the focus's bytes, and register channels through the tunnel
    // (the denoise channel tells its default only through the multiplier limit).
    struct R {
        const char* name;
        RangeOf f;
        std::vector<int> expected;
    };
    // Each row expects minimum, maximum and default. Three times -7 means that this kind has no
    // such control and must leave the outputs alone.
    for (const R& r : {R{"exposure", &KvGavra::exposureTimeRange, {1, 2000, 100}}, R{"gain", &KvGavra::gainRange, {0, 100, 0}},
                       R{"ae target", &KvGavra::aeTargetRange, {16, 235, 120}},
                       R{"red", &KvGavra::wbRedRange, {0, 255, 128}}, R{"blue", &KvGavra::wbBlueRange, {0, 255, 128}},
                       R{"green", &KvGavra::wbGreenRange, {-7, -7, -7}}, R{"temperature", &KvGavra::wbTemperatureRange, {-7, -7, -7}},
                       R{"saturation", &KvGavra::saturationRange, {0, 128, 64}}, R{"contrast", &KvGavra::contrastRange, {0, 64, 32}},
                       R{"gamma", &KvGavra::gammaRange, {0, 500, 100}}, R{"sharpness", &KvGavra::sharpnessRange, {0, 6, 3}},
                       R{"denoise", &KvGavra::denoiseRange, {0, 7, 3}}, R{"hue", &KvGavra::hueRange, {-7, -7, -7}},
                       R{"brightness", &KvGavra::brightnessRange, {-7, -7, -7}}}) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(rangeOf(d, r.f), r.expected);
    }
    EXPECT_TRUE(d->hasGain());
    EXPECT_FALSE(d->hasWBTemperature());
    EXPECT_FALSE(d->hasBacklightCompensation());
    EXPECT_TRUE(d->hasAutoWhiteBalance());
    // These corners make Qt's null rectangle, with width -1 - 0 + 1 = 0.
    EXPECT_EQ(d->aeRect(), QRect(QPoint(0, 0), QPoint(-1, -1)));
    bus.calls(node);
    rangeOf(d, &KvGavra::denoiseRange);
    // The roll selects channel 5 first; the entries with a question mark are reads that follow
    // that selection.
    EXPECT_EQ(seen(bus, node), (std::vector<std::string>{"roll 5", "hue?", "multiplier?", "component?", "limit?"}));

    // Exposure and gain: the amplifier's brightness and gain.
    d->setExposureTime(250);
    EXPECT_EQ(bus.controlValue(node, V4L2_CID_BRIGHTNESS), 250);
    EXPECT_EQ(d->exposureTime(), 250);
    d->setGain(30);
    EXPECT_EQ(d->gain(), 30);

    // Register channels: a select through the roll, the value through the zoom, 2 ms apart.
    bus.calls(node);
    // The probe is not a mere question: it selects channel 19 and writes 1, so auto exposure is on
    // afterwards.
    EXPECT_TRUE(d->probeAutoExposure());
    EXPECT_EQ(bus.vendorChannel(node, 19), 1);
    const auto calls = bus.calls(node);
    // Stops the test here if the count differs, since the lines below index both entries.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].what, "roll 19");
    EXPECT_EQ(calls[1].what, "zoom 1");
    EXPECT_GE(calls[1].at - calls[0].at, std::chrono::milliseconds(2));
    d->setAutoExposure(false);
    EXPECT_EQ(bus.vendorChannel(node, 19), 0);
    d->setAETarget(90);
    EXPECT_EQ(bus.vendorChannel(node, 4), 90);

    // White balance: the mode channel; the window mode reads channel 10 and writes it back.
    EXPECT_TRUE(d->probeAutoWhiteBalance());
    bus.calls(node);
    d->setAutoWhiteBalance(0);
    EXPECT_EQ(seen(bus, node), (std::vector<std::string>{"roll 16", "zoom 0"}));
    // Fractions are cut off, not rounded: 10.7 becomes 10 and 100.9 becomes 100. The channels hold
    // left, width, top and height, in that order.
    d->setAWBRect(QRectF(10.7, 20.2, 100.9, 50.5));
    EXPECT_EQ(std::vector<int>({bus.vendorChannel(node, 6), bus.vendorChannel(node, 7), bus.vendorChannel(node, 8),
                                bus.vendorChannel(node, 10)}),
              std::vector<int>({10, 100, 20, 50}));
    bus.calls(node);
    d->setWhiteBalanceMode(2);
    // The 50 written back to channel 10 is the window height set just before. The channel is
    // selected again between reading and writing.
    EXPECT_EQ(seen(bus, node),
              (std::vector<std::string>{"roll 16", "zoom 2", "roll 10", "zoom?", "roll 10", "zoom 50"}));
    EXPECT_EQ(bus.vendorChannel(node, 16), 2);

    // Red is the focus's low byte, blue the next: each write keeps the other.
    d->setWBRed(200);
    // 0xC8 is the 200 just written; the upper 0x80 is blue's 128, which must survive.
    EXPECT_EQ(bus.controlValue(node, V4L2_CID_FOCUS_ABSOLUTE), 0x80C8);
    d->setWBBlue(50);
    EXPECT_EQ(bus.controlValue(node, V4L2_CID_FOCUS_ABSOLUTE), (50 << 8) | 200);
    EXPECT_EQ(d->wbRed(), 200);
    EXPECT_EQ(d->wbBlue(), 50);
    EXPECT_EQ(d->wbGreen(), 0);

    // Image adjustments on the amplifier; denoise on its channel; no colour mode on this kind.
    d->setSaturation(99);
    d->setContrast(40);
    d->setGamma(150);
    d->setSharpness(5);
    EXPECT_EQ(std::vector<int>({bus.controlValue(node, V4L2_CID_SATURATION), bus.controlValue(node, V4L2_CID_CONTRAST),
                                bus.controlValue(node, V4L2_CID_GAMMA), bus.controlValue(node, V4L2_CID_SHARPNESS)}),
              std::vector<int>({99, 40, 150, 5}));
    d->setDenoise(6);
    EXPECT_EQ(bus.vendorChannel(node, 5), 6);
    EXPECT_TRUE(FAILED(d->setColorMode(1)));
    // Still -1, so the failed call wrote nothing to the channel.
    EXPECT_EQ(bus.vendorChannel(node, 32), -1);

    // The power-line frequency rides on the kind-4 tunnel (gamma selects, hue carries), raw.
    d->setPowerLineFrequency(1);
    // Kind 5 passes the code through unchanged; kind 6 swaps 0 and 1.
    EXPECT_EQ(bus.tunnelChannel(node, 6), 1);
    EXPECT_EQ(d->powerLineFrequency(), 1);
    d->setPowerLineFrequency(0);
    EXPECT_EQ(d->powerLineFrequency(), 0);

    // Flips: channel 3 flips, channel 2 mirrors; a channel the camera refuses is no hardware flip.
    EXPECT_TRUE(d->hasHardwareFlip(0));
    EXPECT_TRUE(d->hasHardwareFlip(1));
    d->setFlip(1, true);
    d->setFlip(0, true);
    EXPECT_EQ(bus.vendorChannel(node, 3), 1);
    EXPECT_EQ(bus.vendorChannel(node, 2), 1);
    bus.refuseChannel(node, 2);
    // The same question answered true before the refusal, so the driver asks the camera anew and
    // does not keep its first answer.
    EXPECT_FALSE(d->hasHardwareFlip(0));
    // The window's writes are independent: a refused channel skips its value, not the others.
    bus.refuseChannel(node, 7);
    bus.calls(node);
    d->setAWBRect(QRectF(1, 2, 3, 4));
    // Channel 7 is selected and refused, so the width 3 is never sent; 1, 2 and 4 still reach
    // channels 6, 8 and 10.
    EXPECT_EQ(seen(bus, node), (std::vector<std::string>{"roll 6", "zoom 1", "roll 7", "roll 8", "zoom 2", "roll 10",
                                                         "zoom 4"}));
    // A few refused channels must not count as the loss of the whole channel path.
    EXPECT_TRUE(d->channelsReachable());
}

TEST(UvcVendor, KindSixAnswersEveryRowOfItsColumn)
{
    Vendor v("0547:ab01");
    KvGavra* d = v.d;
    auto& bus = v.bus;
    const std::string& node = v.node;
    ASSERT_EQ(d->kind, 6);
    ASSERT_TRUE(d->start());
    struct R {
        const char* name;
        RangeOf f;
        std::vector<int> expected;
    };
    // The white-balance gains are the focus, the amplifier's contrast and its sharpness; the
    // image adjustments are register channels.
    for (const R& r : {R{"exposure", &KvGavra::exposureTimeRange, {1, 2000, 100}}, R{"gain", &KvGavra::gainRange, {0, 100, 0}},
                       R{"ae target", &KvGavra::aeTargetRange, {16, 235, 120}},
                       R{"red", &KvGavra::wbRedRange, {0, 255, 128}}, R{"green", &KvGavra::wbGreenRange, {0, 255, 64}},
                       R{"blue", &KvGavra::wbBlueRange, {0, 255, 128}}, R{"sharpness", &KvGavra::sharpnessRange, {0, 7, 3}},
                       R{"saturation", &KvGavra::saturationRange, {0, 255, 128}},
                       R{"gamma", &KvGavra::gammaRange, {0, 63, 32}}, R{"contrast", &KvGavra::contrastRange, {0, 255, 128}},
                       R{"brightness", &KvGavra::brightnessRange, {0, 255, 128}},
                       R{"denoise", &KvGavra::denoiseRange, {0, 7, 3}}, R{"hue", &KvGavra::hueRange, {-7, -7, -7}},
                       R{"temperature", &KvGavra::wbTemperatureRange, {-7, -7, -7}}}) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(rangeOf(d, r.f), r.expected);
    }
    // The rows kind 6 shares with kind 5.
    EXPECT_TRUE(d->probeAutoExposure());
    EXPECT_EQ(bus.vendorChannel(node, 19), 1);
    d->setAutoExposure(false);
    EXPECT_EQ(bus.vendorChannel(node, 19), 0);
    d->setExposureTime(120);
    d->setGain(12);
    EXPECT_EQ(std::vector<int>({d->exposureTime(), d->gain()}), std::vector<int>({120, 12}));
    EXPECT_EQ(bus.controlValue(node, V4L2_CID_BRIGHTNESS), 120);
    EXPECT_TRUE(d->probeAutoWhiteBalance());
    d->resetBacklightCompensation();
    // The reset writes 0 even though the driver reports no such control for this kind.
    EXPECT_EQ(bus.controlValue(node, V4L2_CID_BACKLIGHT_COMPENSATION), 0);
    EXPECT_FALSE(d->hasBacklightCompensation());
    EXPECT_FALSE(d->hasWBTemperature());
    EXPECT_TRUE(d->aeRect().isNull());
    d->setWBRed(90);
    d->setWBGreen(70);
    d->setWBBlue(33);
    // Red takes the whole focus value here, with no second colour packed above it as on kind 5.
    // Contrast and sharpness carry green and blue, so the adjustments of those names need channels
    // of their own.
    EXPECT_EQ(std::vector<int>({bus.controlValue(node, V4L2_CID_FOCUS_ABSOLUTE), bus.controlValue(node, V4L2_CID_CONTRAST),
                                bus.controlValue(node, V4L2_CID_SHARPNESS)}),
              std::vector<int>({90, 70, 33}));
    EXPECT_EQ(std::vector<int>({d->wbRed(), d->wbGreen(), d->wbBlue()}), std::vector<int>({90, 70, 33}));

    struct W {
        HRESULT (KvGavra::*set)(int);
        int value;
        int channel;
    };
    // Each row calls one setter and looks for the unchanged value in its channel; contrast 99, for
    // example, must arrive in channel 25.
    for (const W& w : {W{&KvGavra::setSharpness, 5, 22}, W{&KvGavra::setSaturation, 77, 23}, W{&KvGavra::setGamma, 40, 24},
                       W{&KvGavra::setContrast, 99, 25}, W{&KvGavra::setBrightness, 140, 26}, W{&KvGavra::setDenoise, 2, 5},
                       W{&KvGavra::setColorMode, 1, 32}, W{&KvGavra::setAETarget, 60, 4}}) {
        EXPECT_TRUE(SUCCEEDED((d->*w.set)(w.value))) << w.channel;
        EXPECT_EQ(bus.vendorChannel(node, w.channel), w.value) << w.channel;
    }
    // The power-line channel codes 50 Hz as 1 and 60 Hz as 0; the driver translates both ways.
    for (const auto& [code, raw] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{2, 2}}) {
        // Codes 0 and 1 change places and 2 passes through, so the same swap serves for writing
        // and for reading back.
        d->setPowerLineFrequency(code);
        EXPECT_EQ(bus.vendorChannel(node, 27), raw);
        EXPECT_EQ(d->powerLineFrequency(), code);
    }
    d->setWhiteBalanceMode(1);
    EXPECT_EQ(bus.vendorChannel(node, 16), 1);
    EXPECT_TRUE(d->hasHardwareFlip(1));
    d->setFlip(1, true);
    EXPECT_EQ(bus.vendorChannel(node, 3), 1);
    d->setAWBRect(QRectF(5, 6, 7, 8));
    EXPECT_EQ(std::vector<int>({bus.vendorChannel(node, 6), bus.vendorChannel(node, 7), bus.vendorChannel(node, 8),
                                bus.vendorChannel(node, 10)}),
              std::vector<int>({5, 7, 6, 8}));
}

TEST(UvcVendor, OnTheMainlineKernelOnlyTheChannelRowsAreUnreachable)
{
    // The mainline kernel maps extension-unit controls only: roll and the digital multiplier stay
    // out of reach, and with them every register channel. The rest of the column still works.
    Vendor v("0547:ab05");
    // Set after opening and before start(), so the driver first meets the limited kernel when it
    // starts.
    v.bus.setStandardUnitMapping(false);
    KvGavra* d = v.d;
    ASSERT_TRUE(d->start());
    EXPECT_FALSE(d->probeAutoExposure());
    EXPECT_FALSE(d->channelsReachable());
    EXPECT_EQ(rangeOf(d, &KvGavra::aeTargetRange), (std::vector<int>{-7, -7, -7}));
    EXPECT_TRUE(FAILED(d->setSaturation(10)));
    EXPECT_FALSE(d->hasHardwareFlip(1));
    // A value sent after a failed select would land in whichever channel was chosen earlier, so
    // the driver has to stop at the select.
    EXPECT_TRUE(seen(v.bus, v.node).empty()) << "no channel value is written without its select";
    // Exposure, green and gain use standard controls instead of channels, so they must keep
    // working.
    d->setExposureTime(300);
    EXPECT_EQ(d->exposureTime(), 300);
    d->setWBGreen(80);
    EXPECT_EQ(d->wbGreen(), 80);
    EXPECT_EQ(rangeOf(d, &KvGavra::gainRange), (std::vector<int>{0, 100, 0}));
}

TEST(UvcDriver, PaddedRowsAreReadByTheirStride)
{
    app();
    qv::vuvc::VirtualUvcBus bus;
    bus.setFrameInterval(2);
    const std::string node = bus.plug("Uvc");
    bus.setRowPadding(node, 64);
    KvGavraCamera e(bus, decoder());
    KvGavra* d = e.open(e.enumerate()[0].first);
    std::mutex m;
    std::vector<uint8_t> frame;
    QObject::connect(d, &KvGavra::imageCome, d, [&](void* data, int w, int h) {
        const auto* p = static_cast<const uint8_t*>(data);
        std::lock_guard lock(m);
        // Keeps only the latest frame; the test compares rows within one picture.
        frame.assign(p, p + size_t((24 * w + 31) / 32 * 4) * h);
    }, Qt::DirectConnection);
    ASSERT_TRUE(d->start());
    // The row length used below is fixed at 640 pixels, so another size must stop the test.
    ASSERT_EQ(d->currentResolution(), QSize(640, 480));
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(m);
        return !frame.empty();
    }));
    EXPECT_EQ(d->droppedFrames(), 0u);
    // Ends the stream, after which the frame can be read without the lock.
    d->close();
    // The scene's grey card spans the middle half of the rows: every row across it is the same
    // (bars, card, bars). Rows read at the wrong stride would slide sideways into the padding.
    const size_t stride = 640 * 3;
    // The middle half of 480 rows is 120 to 359; staying within 129 to 349 keeps clear of its
    // edges. As the range sits around the centre, it holds for bottom-up storage too.
    for (int y = 130; y < 350; ++y)
        ASSERT_EQ(0, std::memcmp(frame.data() + stride * size_t(y), frame.data() + stride * 129, stride)) << "row " << y;

    // The conversion itself: a padded sample equals the unpadded one; a stride shorter than a
    // row or a sample too short for its last row is refused.
    std::vector<uint8_t> plain(8 * 2 * 3), padded(20 * 2 + 16, 0xFF);
    // Multiples of 7 do not repeat within these 48 bytes, even after wrapping at 256, so a shifted
    // row would show.
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = uint8_t(i * 7);
    for (int y = 0; y < 3; ++y)
        std::memcpy(padded.data() + y * 20, plain.data() + y * 16, 16);
    std::vector<uint8_t> a(24 * 3), b(24 * 3);
    ASSERT_TRUE(uvc::yuyvToBgrBottomUp(plain.data(), plain.size(), 8, 3, a.data()));
    // The last argument is the distance between source rows. Left out, as in the call above, rows
    // are taken as packed.
    ASSERT_TRUE(uvc::yuyvToBgrBottomUp(padded.data(), 20 * 2 + 16, 8, 3, b.data(), 20));
    EXPECT_EQ(a, b);
    // One byte short of the last row's end.
    EXPECT_FALSE(uvc::yuyvToBgrBottomUp(padded.data(), 20 * 2 + 15, 8, 3, b.data(), 20));
    // A row of 8 pixels takes 16 bytes, so a stride of 14 would make rows overlap.
    EXPECT_FALSE(uvc::yuyvToBgrBottomUp(padded.data(), padded.size(), 8, 3, b.data(), 14));
}

TEST(UvcDriver, TheFastestFrameIntervalOfEachSizeIsChosen)
{
    app();
    qv::vuvc::VirtualUvcBus bus;
    // This pace is separate from the interval the driver negotiates, which still reads 1/30 below.
    bus.setFrameInterval(2);
    const std::string node = bus.plug("Uvc");
    KvGavraCamera e(bus, decoder());
    KvGavra* d = e.open(e.enumerate()[0].first);
    ASSERT_TRUE(d->start());
    // The camera lists the slower first and starts at it.
    EXPECT_EQ(bus.timePerFrame(node), std::make_pair(1u, 30u));
    EXPECT_EQ(d->frameInterval(), qMakePair(1u, 30u));
    // The larger size has a slower best rate, so the choice must be made again for each size. If
    // the size were missing, indexOf() would give -1, which changes nothing, and the next check
    // would fail.
    d->setResolution(d->resolutions().indexOf(QSize(1280, 720)));
    EXPECT_EQ(bus.timePerFrame(node), std::make_pair(1u, 10u));
    EXPECT_EQ(d->frameInterval(), qMakePair(1u, 10u));
    d->close();
}

TEST(UvcDriver, OpenFailuresAreToldApartAndAVanishedCameraIsReported)
{
    app();
    qv::vuvc::VirtualUvcBus bus;
    bus.setFrameInterval(2);
    const std::string node = bus.plug("Uvc");
    KvGavraCamera e(bus, decoder());
    const QString path = e.enumerate()[0].first;

    // The kernel lets a second program open the node; it hears "busy" when it sets the format.
    ScriptedIo scripted;
    // Opening and the capability query still succeed; the refusal comes only at S_FMT, so the
    // driver must carry that late error into its text.
    scripted.formatBusy = true;
    KvGavra* late = new KvGavra(scripted, QStringLiteral("/dev/video7#vid_aa47&pid_510a"), decoder());
    EXPECT_FALSE(late->start());
    EXPECT_TRUE(late->errorText().contains(QStringLiteral("/dev/video7 is busy"))) << late->errorText().toStdString();
    late->close();

    bus.setAccessDenied(node, true);
    // Opening through the enumerator succeeds even without permission; the node is first refused
    // in start(), which sets the text.
    KvGavra* denied = e.open(path);
    EXPECT_FALSE(denied->start());
    EXPECT_TRUE(denied->errorText().contains(QStringLiteral("No permission"))) << denied->errorText().toStdString();
    EXPECT_TRUE(denied->errorText().contains(QStringLiteral("\"video\" group")));
    denied->close();
    // Lifted again so that the drivers below can start on the same node.
    bus.setAccessDenied(node, false);

    KvGavra* d = e.open(path);
    // The signal comes on the streaming thread.
    std::mutex m;
    // Holds each reason with its removed flag. It is filled on the streaming thread, so it is read
    // under the mutex until close().
    std::vector<std::pair<QString, bool>> ended;
    QObject::connect(d, &KvGavra::streamEnded, d, [&](const QString& why, bool removed) {
        std::lock_guard lock(m);
        ended.emplace_back(why, removed);
    }, Qt::DirectConnection);
    std::atomic<int> frames{0};
    QObject::connect(d, &KvGavra::imageCome, d, [&](void*, int, int) { ++frames; }, Qt::DirectConnection);
    ASSERT_TRUE(d->start());
    EXPECT_TRUE(d->errorText().isEmpty());
    KvGavra* second = e.open(path);
    EXPECT_FALSE(second->start());
    EXPECT_TRUE(second->errorText().contains(QStringLiteral("busy"))) << second->errorText().toStdString();
    // The letter case is ignored because the other message may begin with the word or carry it
    // inside; a busy camera must not send the user looking for missing rights.
    EXPECT_FALSE(second->errorText().contains(QStringLiteral("permission"), Qt::CaseInsensitive));
    second->close();
    // The second driver's failure stays its own and leaves the streaming one's text empty.
    EXPECT_TRUE(d->errorText().isEmpty());

    ASSERT_TRUE(waitFor([&] { return frames >= 2; }));
    ASSERT_TRUE(bus.unplug(node));
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(m);
        return !ended.empty();
    }));
    // Taken before close(), so it shows that the text was already set when the signal came and
    // gives the same reason.
    const QString told = d->errorText();
    d->close();  // joins the streaming thread: nothing is added to ended after it
    // Exactly one signal for one lost camera, however often the streaming loop meets the error.
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(told, ended[0].first);
    EXPECT_TRUE(ended[0].first.contains(QStringLiteral("disconnected"))) << ended[0].first.toStdString();
    EXPECT_TRUE(ended[0].second);
}
