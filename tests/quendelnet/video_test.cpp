// The video writer: MP4 files that ffprobe reads with the right size, frame count and length,
// and SER files with the right header, rows, frame count and time-stamp trailer.
#include "quendelnet/frame_layout.h"
#include "quendelnet/video/ser_format.h"
#include "quendelnet/video/ser_sink.h"
#include "quendelnet/video/video_writer.h"
#include "tests/quendelnet/file_limit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qn;

namespace {

std::string tempPath(const std::string& name)
{
    const char* dir = std::getenv("QV_TEST_TMP");
    return std::string(dir ? dir : "/tmp") + "/" + name;
}

// A bottom-up BGR frame whose picture row y, column x holds (x + n, y, n) and whose padding
// bytes are 0xEE.
std::vector<uint8_t> makeFrame(int w, int h, int n)
{
    const int stride = bgrStride(w);
    std::vector<uint8_t> f(size_t(stride) * h, 0xEE);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = f.data() + size_t(stride) * (h - 1 - y);
        for (int x = 0; x < w; ++x) {
            row[3 * x] = uint8_t(x + n);
            row[3 * x + 1] = uint8_t(y);
            row[3 * x + 2] = uint8_t(n);
        }
    }
    return f;
}

std::string run(const std::string& cmd)
{
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    return out;
}

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> data(in ? size_t(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()));
    return data;
}

uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint64_t get64(const uint8_t* p) { return get32(p) | uint64_t(get32(p + 4)) << 32; }

struct Probe {
    int width = 0, height = 0, frames = 0;
    double duration = 0;
    std::string codec;
};

Probe probe(const std::string& path)
{
    // One line: codec,width,height,frames counted by decoding; then the container duration.
    const std::string out = run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                "stream=codec_name,width,height,nb_read_frames -show_entries format=duration "
                                "-of default=noprint_wrappers=1 '" + path + "' 2>&1");
    Probe p;
    auto field = [&](const char* key) {
        const auto at = out.find(std::string(key) + "=");
        return at == std::string::npos ? std::string() : out.substr(at + std::strlen(key) + 1, out.find('\n', at) - at - std::strlen(key) - 1);
    };
    p.codec = field("codec_name");
    p.width = std::atoi(field("width").c_str());
    p.height = std::atoi(field("height").c_str());
    p.frames = std::atoi(field("nb_read_frames").c_str());
    p.duration = std::atof(field("duration").c_str());
    return p;
}

}  // namespace

TEST(VideoWriter, Mp4HasTheSizeFrameCountAndLengthOfTheStream)
{
    ASSERT_EQ(std::system("ffprobe -version > /dev/null 2>&1"), 0)
        << "ffprobe is missing (scripts/setup.sh installs it with ffmpeg): the file cannot be checked";
    // 30 frames at 10 per second: three seconds, the last frame included.
    for (auto [w, h] : {std::pair {160, 120}, std::pair {161, 121}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        const std::string path = tempPath("clip" + std::to_string(w) + ".mp4");
        VideoParams p;
        p.width = w, p.height = h, p.fps = 10, p.bitRate = 2000000, p.keyInterval = 10;
        std::string error;
        auto writer = VideoWriter::open(p, path, &error);
        ASSERT_TRUE(writer) << error;
        for (int i = 0; i < 30; ++i)
            ASSERT_TRUE(writer->write(makeFrame(w, h, i * 8).data(), 1000 + i * 100));
        ASSERT_TRUE(writer->close()) << writer->error();
        EXPECT_EQ(30, writer->framesWritten());
        const Probe pr = probe(path);
        EXPECT_TRUE(pr.codec == "h264" || pr.codec == "mpeg4") << pr.codec;
        EXPECT_EQ(w & ~1, pr.width);
        EXPECT_EQ(h & ~1, pr.height);
        EXPECT_EQ(30, pr.frames);
        EXPECT_NEAR(3.0, pr.duration, 0.15);
    }
}

TEST(VideoWriter, Mp4KeepsTimeRunningForwardAndTakesAZeroRate)
{
    ASSERT_EQ(std::system("ffprobe -version > /dev/null 2>&1"), 0)
        << "ffprobe is missing (scripts/setup.sh installs it with ffmpeg): the file cannot be checked";
    // A recording started before the stream's rate is known passes 0 frames per second; a
    // repeated or backward time stamp must not make the muxer refuse the frame.
    const std::string path = tempPath("rec 12:30:05.mp4");  // a colon is no protocol here
    VideoParams p;
    p.width = 64, p.height = 48, p.fps = 0;
    std::string error;
    auto writer = VideoWriter::open(p, path, &error);
    ASSERT_TRUE(writer) << error;
    const int64_t stamps[] = {0, 40, 40, 30, 120};
    for (int64_t ms : stamps)
        ASSERT_TRUE(writer->write(makeFrame(64, 48, int(ms)).data(), ms));
    ASSERT_TRUE(writer->close()) << writer->error();
    EXPECT_EQ(5, probe(path).frames);
}

// The picture comes out upright and in its colours, red over blue, whether the caller's thread
// converts the frame into the queue (a waiting writer) or the writer's thread does (a dropping
// writer): a row or a plane laid out wrongly shows here.
TEST(VideoWriter, Mp4PictureIsUprightAndInItsColours)
{
    ASSERT_EQ(std::system("ffmpeg -version > /dev/null 2>&1"), 0) << "ffmpeg is part of the set-up";
    struct Case {
        int w, h;
        bool drop;
    };
    for (auto [w, h, drop] : {Case {64, 48, false}, Case {161, 121, false}, Case {161, 121, true}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h << (drop ? " dropping" : " waiting"));
        const std::string path = tempPath("colours" + std::to_string(w) + (drop ? "d" : "w") + ".mp4");
        std::vector<uint8_t> frame(bgrFrameBytes(w, h), 0);
        for (int y = 0; y < h; ++y)  // picture row y is memory row h - 1 - y
            for (int x = 0; x < w; ++x)
                frame[size_t(bgrStride(w)) * (h - 1 - y) + 3 * x + (y < h / 2 ? 2 : 0)] = 220;
        VideoParams p;
        p.width = w, p.height = h, p.fps = 25, p.dropWhenFull = drop;
        std::string error;
        auto writer = VideoWriter::open(p, path, &error);
        ASSERT_TRUE(writer) << error;
        for (int i = 0; i < 5; ++i)  // fewer than the queue's slots: none is dropped
            ASSERT_TRUE(writer->write(frame.data(), i * 40));
        ASSERT_TRUE(writer->close()) << writer->error();
        std::string rgb;
        if (FILE* pipe = popen(("ffmpeg -v error -i '" + path + "' -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null").c_str(), "r")) {
            char buf[4096];
            for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;)
                rgb.append(buf, n);
            pclose(pipe);
        }
        const int ow = w & ~1, oh = h & ~1;
        ASSERT_EQ(size_t(ow) * oh * 3, rgb.size());
        auto at = [&](int x, int y, int c) { return int(uint8_t(rgb[(size_t(y) * ow + x) * 3 + c])); };
        for (int x : {2, ow / 2, ow - 3}) {
            const int top = oh / 4, bottom = oh * 3 / 4;
            EXPECT_NEAR(220, at(x, top, 0), 25) << x;  // red above
            EXPECT_NEAR(0, at(x, top, 2), 25) << x;
            EXPECT_NEAR(0, at(x, bottom, 0), 25) << x;  // blue below
            EXPECT_NEAR(220, at(x, bottom, 2), 25) << x;
            EXPECT_NEAR(0, at(x, top, 1) + at(x, bottom, 1), 40) << x;
        }
    }
}

TEST(VideoWriter, SerHeaderFramesAndTrailer)
{
    // 33 x 3 = 99 bytes a row in a 100-byte stride: the file rows carry no padding. The frames go
    // from the caller to the file in one gathered write of their rows, or, for a writer that
    // drops frames, through its queue; 1100 rows are more pieces than one gathered write takes.
    struct Case {
        int w, h;
        bool drop;
    };
    for (const Case c : {Case{33, 7, false}, Case{33, 7, true}, Case{2, 1100, false}}) {
        SCOPED_TRACE(std::to_string(c.h) + (c.drop ? " rows, queued" : " rows"));
        const int w = c.w, h = c.h, n = 5;
        const std::string path = tempPath("clip.ser");
        VideoParams p;
        p.width = w, p.height = h, p.fps = 25, p.dropWhenFull = c.drop;
        const auto before = std::chrono::system_clock::now();
        std::string error;
        // A short queue makes the caller wait; a dropping writer gets room for every frame.
        auto writer = VideoWriter::open(p, path, &error, c.drop ? n : 2);
        ASSERT_TRUE(writer) << error;
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(writer->write(makeFrame(w, h, i).data(), 500 + i * 40));
        ASSERT_TRUE(writer->close()) << writer->error();
        EXPECT_TRUE(writer->close()) << "a second close is harmless";
        EXPECT_FALSE(writer->write(makeFrame(w, h, 0).data(), 0)) << "no frame after close";

        const auto file = readFile(path);
        const size_t frameBytes = size_t(w) * h * 3;
        ASSERT_EQ(kSerHeaderSize + n * frameBytes + n * 8, file.size());
        EXPECT_EQ(0, std::memcmp(file.data(), "LUCAM-RECORDER", 14));
        EXPECT_EQ(kSerColorBgr, get32(&file[18]));
        EXPECT_EQ(uint32_t(w), get32(&file[26]));
        EXPECT_EQ(uint32_t(h), get32(&file[30]));
        EXPECT_EQ(8u, get32(&file[34]));
        EXPECT_EQ(uint32_t(n), get32(&file[38])) << "frame count patched at close";

        // Frame 3, top row first: picture row y, column x = (x + 3, y, 3).
        const uint8_t* f3 = &file[kSerHeaderSize + 3 * frameBytes];
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* px = f3 + (size_t(y) * w + x) * 3;
                ASSERT_EQ(uint8_t(x + 3), px[0]);
                ASSERT_EQ(uint8_t(y), px[1]);
                ASSERT_EQ(3, px[2]);
            }

        // Trailer: one stamp a frame, 40 ms (400,000 ticks) apart, starting at the file's UTC time.
        const uint8_t* trailer = &file[kSerHeaderSize + n * frameBytes];
        const uint64_t utc = get64(&file[170]);
        EXPECT_EQ(utc, get64(trailer));
        for (int i = 1; i < n; ++i)
            EXPECT_EQ(400000u, get64(trailer + 8 * i) - get64(trailer + 8 * (i - 1)));
        const int64_t unixMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count();
        EXPECT_NEAR(double(serTicksFromUnixMs(unixMs)), double(utc), 5.0 * 10000000) << "start time is now";
    }
}

// Sends every frame out of the processor's caches: reads 64 MB, more than they hold.
static void evictCaches()
{
    static std::vector<uint8_t> other(size_t(64) << 20, 1);
    volatile uint8_t sum = 0;
    for (size_t at = 0; at < other.size(); at += 64)
        sum = uint8_t(sum + other[at]);
}

// The SER writer's cache probe finds a frame just copied in the cache and the same frame after
// 64 MB of other reads not in it. Beside other work on the same processor a probe can be held up
// (a frame in the cache then looks as if it were not), and the memory's latency varies, so of
// five tries each way most must be right. 112 x 98 is just over the smallest frame probed; a
// frame under it (33 x 7: its lines are neighbours, which the hardware prefetches along the
// chain, so a timing once passed it as cached straight from memory) is never taken as cached.
TEST(VideoWriter, SerCacheProbeTellsAFrameJustMadeFromOneInMemory)
{
#if !defined(__x86_64__) && !defined(__i386__)
    GTEST_SKIP() << "no probe here: every frame is taken as not in the cache";
#endif
    const SerCacheProbe probe;
    for (const auto& [w, h] : {std::pair {640, 480}, std::pair {112, 98}, std::pair {33, 7}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        const size_t stride = size_t(bgrStride(w));
        const bool probed = stride * size_t(h) >= kSerProbeMinBytes;
        const std::vector<uint8_t> source(stride * size_t(h), 7);
        std::vector<uint8_t> frame(source.size());
        int cached = 0, inMemory = 0;
        for (int i = 0; i < 5; ++i) {
            std::memcpy(frame.data(), source.data(), frame.size());
            cached += probe.inCache(frame.data(), stride, size_t(h));
            evictCaches();
            inMemory += !probe.inCache(frame.data(), stride, size_t(h));
        }
        if (probed) {
            EXPECT_GE(cached, 3) << "threshold " << probe.threshold();
            EXPECT_GE(inMemory, 3) << "threshold " << probe.threshold();
        } else {
            EXPECT_EQ(0, cached);
            EXPECT_EQ(5, inMemory);
        }
    }
}

// A whole recording, byte for byte, against the file built here from the frames: the header,
// every frame's rows top-down without their padding, the trailer's stamps (a stamp earlier than
// the one before repeats it). Each frame is its own buffer of noise, so a row taken from the
// wrong place, the wrong frame or in the wrong order shows. (The second frame is sent out of the
// caches first, so a caller's frames take both ways: with the prefetching sweep of a frame not
// in the cache and without.)
TEST(VideoWriter, SerFileIsTheFramesByteForByte)
{
    struct Case {
        int w, h;
        bool drop;
        int frames;
    };
    const int64_t ms[] = {1000, 1033, 1067, 1050, 1133, 1167};
    // 2 x 1100: more rows than one gathered write takes; 1800 x 1601: a frame over 8 MB, which
    // the writer hands to the kernel in two parts of uneven height.
    for (const Case c : {Case{33, 7, false, 6}, Case{33, 7, true, 6}, Case{2, 1100, false, 6},
                         Case{640, 480, false, 6}, Case{1800, 1601, false, 2}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << (c.drop ? " queued" : ""));
        const int n = c.frames;
        const size_t stride = size_t(bgrStride(c.w)), row = size_t(c.w) * 3;
        std::vector<std::vector<uint8_t>> frames(size_t(n), std::vector<uint8_t>(stride * size_t(c.h)));
        uint32_t seed = 12345;
        for (auto& f : frames)
            for (uint8_t& b : f)
                b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);

        const std::string path = tempPath("whole.ser");
        VideoParams p;
        p.width = c.w, p.height = c.h, p.fps = 30, p.dropWhenFull = c.drop;
        std::string error;
        auto writer = VideoWriter::open(p, path, &error, c.drop ? n : 2);
        ASSERT_TRUE(writer) << error;
        for (int i = 0; i < n; ++i) {
            if (i == 1)
                evictCaches();
            ASSERT_TRUE(writer->write(frames[size_t(i)].data(), ms[i]));
        }
        ASSERT_TRUE(writer->close()) << writer->error();
        const auto file = readFile(path);
        ASSERT_GE(file.size(), size_t(kSerHeaderSize));

        // The start time is the writer's to take; the rest follows from it and the frames.
        const uint64_t utc = get64(&file[170]);
        const std::time_t unixSeconds = std::time_t((utc - kSerUnixEpochTicks) / 10000000);
        std::tm local {};
        localtime_r(&unixSeconds, &local);
        std::vector<uint8_t> want(kSerHeaderSize, 0);
        auto put = [&](size_t at, uint64_t v, int bytes) {
            for (int i = 0; i < bytes; ++i)
                want[at + size_t(i)] = uint8_t(v >> (8 * i));
        };
        std::memcpy(&want[0], "LUCAM-RECORDER", 14);
        put(18, 101, 4);
        put(26, uint32_t(c.w), 4);
        put(30, uint32_t(c.h), 4);
        put(34, 8, 4);
        put(38, uint32_t(n), 4);
        std::memcpy(&want[82], "quendelnet", 10);
        put(162, utc + uint64_t(int64_t(local.tm_gmtoff) * 10000000), 8);
        put(170, utc, 8);
        for (const auto& f : frames)
            for (int y = c.h - 1; y >= 0; --y)
                want.insert(want.end(), f.begin() + std::ptrdiff_t(stride * size_t(y)),
                            f.begin() + std::ptrdiff_t(stride * size_t(y) + row));
        int64_t latest = ms[0];
        for (int i = 0; i < n; ++i) {
            latest = std::max(latest, ms[i]);
            want.resize(want.size() + 8);
            const uint64_t stamp = utc + uint64_t(latest - ms[0]) * 10000;
            for (int b = 0; b < 8; ++b)
                want[want.size() - 8 + size_t(b)] = uint8_t(stamp >> (8 * b));
        }

        ASSERT_EQ(want.size(), file.size());
        const auto diff = std::mismatch(want.begin(), want.end(), file.begin());
        EXPECT_TRUE(diff.first == want.end()) << "first differing byte at " << (diff.first - want.begin());
    }
}

// The disk fills up in the middle of the third frame: the writer reports the failure, and the
// file keeps the two whole frames (without the torn third) with a header that counts them.
TEST(VideoWriter, SerOnAFullDiskKeepsTheWholeFramesAndCountsThem)
{
    const int w = 33, h = 7;
    const size_t frameBytes = size_t(w) * h * 3;
    const std::string path = tempPath("filling.ser");
    VideoParams p;
    p.width = w, p.height = h;
    std::string error;
    bool closed = true;
    {
        qntest::FileSizeLimit full(kSerHeaderSize + 2 * frameBytes + frameBytes / 2);
        ASSERT_TRUE(full.ok());
        auto writer = VideoWriter::open(p, path, &error, 2);
        ASSERT_TRUE(writer) << error;
        for (int i = 0; i < 5; ++i)
            writer->write(makeFrame(w, h, i).data(), i * 40);
        closed = writer->close();
        error = writer->error();
    }
    EXPECT_FALSE(closed);
    EXPECT_NE(error.find("disk full"), std::string::npos) << error;
    const auto file = readFile(path);
    ASSERT_EQ(kSerHeaderSize + 2 * frameBytes + 2 * 8, file.size());
    EXPECT_EQ(2u, get32(&file[38]));
    EXPECT_EQ(uint8_t(1), file[kSerHeaderSize + frameBytes + 2]) << "the second frame is whole";
}

TEST(VideoWriter, RefusesWhatItCannotWrite)
{
    VideoParams p;
    p.width = 64, p.height = 48;
    std::string error;
    EXPECT_FALSE(VideoWriter::open(p, tempPath("no/such/dir/clip.mp4"), &error));
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_FALSE(VideoWriter::open(p, tempPath("no/such/dir/clip.ser"), &error));
    EXPECT_FALSE(error.empty());
    p.width = 0;
    EXPECT_FALSE(VideoWriter::open(p, tempPath("zero.ser"), &error));
    p.width = 1, p.height = 1;
    EXPECT_FALSE(VideoWriter::open(p, tempPath("tiny.mp4"), &error)) << "an MP4 needs at least 2 x 2";
    EXPECT_EQ(VideoKind::Ser, videoKindOf("/a/b.SER"));
    EXPECT_EQ(VideoKind::Mp4, videoKindOf("/a/ser"));
}

TEST(VideoWriter, FramesFromAnotherThreadThanTheOpener)
{
    const std::string path = tempPath("threads.ser");
    VideoParams p;
    p.width = 32, p.height = 8;
    auto writer = VideoWriter::open(p, path, nullptr, 3);
    ASSERT_TRUE(writer);
    std::thread t([&] {
        for (int i = 0; i < 50; ++i)
            writer->write(makeFrame(32, 8, i).data(), i * 10);
    });
    t.join();
    ASSERT_TRUE(writer->close());
    const auto file = readFile(path);
    EXPECT_EQ(50u, get32(&file[38]));
}

TEST(VideoWriter, AFullDiskFailsTheFileAndSaysSo)
{
    // Both kinds written to a device that takes no byte: each writes its header at open and is
    // refused there, and what was at the path is left alone. (A disk that fills up later is
    // SerOnAFullDiskKeepsTheWholeFramesAndCountsThem.)
    struct Case {
        const char* name;
        const char* reason;
    } cases[] = {{"full.ser", "header"}, {"full.mp4", "No space left"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tempPath(c.name);
        std::remove(path.c_str());
        ASSERT_EQ(0, symlink("/dev/full", path.c_str()));
        VideoParams p;
        p.width = 64, p.height = 48;
        std::string error;
        EXPECT_EQ(VideoWriter::open(p, path, &error, 2), nullptr);
        EXPECT_NE(std::string::npos, error.find(c.reason)) << error;
        struct stat st;
        EXPECT_EQ(0, lstat(path.c_str(), &st)) << "what was at the path before is left alone";
    }
}

TEST(VideoWriter, ADroppingWriterNeverWaitsForAFullQueueAndCountsTheDrops)
{
    // A sink held shut until released stands for a slow disk or encoder.
    struct GatedSink : VideoSink {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
        int written = 0;
        std::string err;
        bool write(const uint8_t*, int64_t) override
        {
            std::unique_lock lock(m);
            cv.wait(lock, [this] { return open; });
            ++written;
            return true;
        }
        bool finish() override { return true; }
        const std::string& error() const override { return err; }
        void release()
        {
            std::lock_guard lock(m);
            open = true;
            cv.notify_all();
        }
    };
    for (bool drop : {true, false}) {
        SCOPED_TRACE(drop ? "dropping" : "waiting");
        VideoParams p;
        p.width = 16, p.height = 4, p.dropWhenFull = drop;
        auto owned = std::make_unique<GatedSink>();
        GatedSink* sink = owned.get();
        auto writer = VideoWriter::over(p, std::move(owned), 2);
        ASSERT_TRUE(writer);
        const auto frame = makeFrame(16, 4, 1);
        if (drop) {
            // Two slots: the third and later frames are dropped at once while the sink is shut.
            int accepted = 0;
            for (int i = 0; i < 6; ++i) {
                bool dropped = false;
                const bool ok = writer->write(frame.data(), i * 10, &dropped);
                EXPECT_NE(ok, dropped);
                accepted += ok;
            }
            EXPECT_EQ(2, accepted);
            EXPECT_EQ(4, writer->framesDropped());
            sink->release();
        } else {
            // Without dropping, the caller waits until the sink takes frames again.
            std::thread opener([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                sink->release();
            });
            for (int i = 0; i < 6; ++i)
                EXPECT_TRUE(writer->write(frame.data(), i * 10));
            opener.join();
            EXPECT_EQ(0, writer->framesDropped());
        }
        ASSERT_TRUE(writer->close());
        EXPECT_EQ(drop ? 2 : 6, writer->framesWritten());
    }
}

namespace {

// Records n frames in a child process, 15 ms apart, waits until the writer has taken them all,
// then lets the parent kill it with SIGKILL mid-recording (the file is never closed).
void recordAndGetKilled(const std::string& path, int w, int h, int n)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        VideoParams p;
        p.width = w, p.height = h, p.fps = 25, p.keyInterval = 10;
        std::string error;
        auto writer = VideoWriter::open(p, path, &error);
        if (!writer)
            _exit(2);
        for (int i = 0; i < n; ++i) {
            if (!writer->write(makeFrame(w, h, i).data(), i * 15))
                _exit(3);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        while (writer->framesWritten() < n)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const char byte = 1;
        (void)!write(ready[1], &byte, 1);
        for (;;)
            pause();
    }
    close(ready[1]);
    char byte = 0;
    const bool recorded = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(recorded) << "the recording child failed: " << status;
}

}  // namespace

// A recording cut off by a crash (kill -9, a power loss) keeps what it wrote: the MP4 plays up
// to its last fragment, and the SER header counts frames the file holds.
TEST(VideoWriter, ARecordingKilledMidwayStaysReadable)
{
    ASSERT_EQ(std::system("ffprobe -version > /dev/null 2>&1"), 0) << "ffprobe is part of the set-up";
    const int w = 64, h = 48, n = 100;
    const std::string mp4 = tempPath("killed.mp4");
    recordAndGetKilled(mp4, w, h, n);
    const Probe pr = probe(mp4);
    EXPECT_EQ(w, pr.width);
    // The encoder may hold back its last frames; whole fragments before them play.
    EXPECT_GE(pr.frames, n / 3);
    EXPECT_LE(pr.frames, n);

    const std::string ser = tempPath("killed.ser");
    recordAndGetKilled(ser, w, h, n);  // 1.5 s: the count was written more than once
    const std::vector<uint8_t> b = readFile(ser);
    ASSERT_GE(b.size(), size_t(kSerHeaderSize));
    const uint32_t counted = get32(&b[38]);
    const size_t frameBytes = size_t(w) * h * 3;
    EXPECT_GE(counted, uint32_t(n / 3));
    EXPECT_LE(kSerHeaderSize + counted * frameBytes, b.size());  // never counts more than it holds
}
