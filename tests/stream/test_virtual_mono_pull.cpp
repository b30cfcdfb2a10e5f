// Two emulated mono cameras of one model (QUENDELVIS_VIRTUAL=FennaA,FennaA) streaming the same
// scene through the whole camera object: one stores its frames in the output format and narrows
// them on 8-bit and 16-bit pulls (grey frames switched off), the other stores them grey for those
// pulls; the frames of equal number pulled from the two are the same bytes, with the processing
// settings of each case (tone, flips, negative, rotation, sharpening, 12-bit samples).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/camera/baseimpl.h"
#include "sdk/camera/enumerate.h"
#include "sdk/device/model.h"
#include "stream_fixture.h"
#include "virtual/virtual_usb.h"

using namespace streamtest;

namespace {

struct Case {
    const char* name;
    int bits;          // the pulled depth: 8, or 16 (12-bit samples, 48-bit output)
    bool highBits8;    // 12-bit samples into 24-bit output, pulled at 8 bits
    void (*apply)(IKorvis* h);
};

void none(IKorvis*) {}
void tone(IKorvis* h)
{
    h->put_Gamma(160);
    h->put_Contrast(30);
    h->put_Brightness(-12);
}
void flips(IKorvis* h)
{
    h->put_HFlip(1);
    h->put_VFlip(1);
}
void negativeRotated(IKorvis* h)
{
    h->put_Negative(1);
    h->put_Option(OPTION_ROTATE, 90);
}
void sharpened(IKorvis* h)
{
    h->put_Option(OPTION_SHARPENING, 200);
    h->put_Option(OPTION_UPSIDE_DOWN, 1);
}

const Case kCases[] = {
    {"8 bits", 8, false, none},
    {"8 bits, tone", 8, false, tone},
    {"8 bits, flips", 8, false, flips},
    {"8 bits, negative, rotated", 8, false, negativeRotated},
    {"8 bits, sharpened, upside down", 8, false, sharpened},
    {"16 bits", 16, false, none},
    {"16 bits, tone and flips", 16, false, [](IKorvis* h) { tone(h), flips(h); }},
    {"12-bit samples pulled at 8 bits, tone", 8, true, tone},
};

HRESULT startGreyPull(IKorvis* h, EventLog& log)
{
    return h->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &EventLog::callback, &log, nullptr, 0, 0);
}


// The scene's frame number of each raw frame, in the order the camera processes them (the
// order of its pull queue): read by the frame callback, which sees each frame before processing.
struct Numbers {
    std::mutex lock;
    std::vector<int64_t> seen;
    uint32_t bytesPerSample = 1;
    static void callback(const void* raw, const RECT*, unsigned, void* self)
    {
        auto* n = static_cast<Numbers*>(self);
        const int64_t v = qv::virt::ReadSceneFrameNumber(static_cast<const uint8_t*>(raw), 1024, 1022, n->bytesPerSample);
        std::lock_guard<std::mutex> g(n->lock);
        n->seen.push_back(v);
    }
};

// Pulls `count` frames at the case's depth; the hash of each by its scene frame number.
std::map<int64_t, std::vector<uint8_t>> pullFrames(IKorvis* h, EventLog& log, Numbers& numbers, int bits, int count)
{
    std::map<int64_t, std::vector<uint8_t>> frames;
    std::vector<uint8_t> buffer(size_t{1024} * 1024 * 2);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (size_t pulled = 0; static_cast<int>(pulled) < count && std::chrono::steady_clock::now() < end;) {
        FrameInfoV3 info{};
        if (h->PullImageV3(buffer.data(), bits, -1, &info) != S_OK) {
            log.waitFor(EVENT_IMAGE, log.count(EVENT_IMAGE) + 1, 100);
            continue;
        }
        int64_t number;
        {
            std::lock_guard<std::mutex> g(numbers.lock);
            number = pulled < numbers.seen.size() ? numbers.seen[pulled] : -1;
        }
        ++pulled;
        frames[number].assign(buffer.begin(), buffer.begin() + size_t{info.width} * info.height * bits / 8);
    }
    return frames;
}

}  // namespace

TEST(VirtualMonoPull, GreyFramesEqualTheNarrowedColourFrames)
{
    ModelTableInit();
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        // New cameras for each case: both scenes start at frame 0.
        ASSERT_EQ(qv::virt::VirtualBus().configure("FennaA,FennaA"), 2u);
        IKorvis* cams[2] = {};
        EventLog logs[2];
        Numbers numbers[2];
        // The two cameras are opened, set up and pulled at once: most of it is the cameras' start-up
        // pauses and exposures. A failed check ends that camera's set-up; the case stops after both.
        const auto setUp = [&](int i) {
            IKorvis* const h = cams[i] = OpenCameraByIndex(i);
            ASSERT_NE(h, nullptr);
            auto* camera = dynamic_cast<BaseImpl*>(h);
            ASSERT_NE(camera, nullptr);
            camera->allowGreyFrames(i == 1);
            ASSERT_EQ(h->put_eSize(1), S_OK);  // 1024 x 1022
            ASSERT_EQ(h->put_AutoExpoEnable(0), S_OK);
            // Each emulated camera has a defect pixel of its own: no repair, so the two scenes agree.
            h->put_Option(OPTION_DEFECT_PIXEL, 0);
            ASSERT_EQ(h->put_ExpoTime(20000), S_OK);
            if (k.bits == 16 || k.highBits8)
                ASSERT_EQ(h->put_Option(OPTION_BITDEPTH, 1), S_OK);
            if (k.bits == 16)
                ASSERT_EQ(h->put_Option(OPTION_RGB, 1), S_OK);
            k.apply(h);
            numbers[i].bytesPerSample = k.bits == 16 || k.highBits8 ? 2 : 1;
            ASSERT_EQ(h->put_FrameCallback(&Numbers::callback, &numbers[i]), S_OK);
            ASSERT_TRUE(SUCCEEDED(startGreyPull(h, logs[i])));
        };
        auto second = std::async(std::launch::async, setUp, 1);
        setUp(0);
        second.get();
        if (HasFatalFailure()) {
            for (IKorvis* h : cams)
                if (h) {
                    h->Stop();
                    h->Close();
                }
            return;
        }
        auto pulledGrey = std::async(std::launch::async, [&] { return pullFrames(cams[1], logs[1], numbers[1], k.bits, 16); });
        const auto narrowed = pullFrames(cams[0], logs[0], numbers[0], k.bits, 16);
        const auto grey = pulledGrey.get();
        for (IKorvis* h : cams) {
            h->Stop();
            h->Close();
        }
        ASSERT_EQ(narrowed.size(), 16u);
        ASSERT_EQ(grey.size(), 16u);
        ASSERT_EQ(narrowed.count(-1), 0u) << "frame numbers unread";
        // Frames of equal number compare (those of the grey camera after its first pull were
        // stored grey).
        int compared = 0;
        for (const auto& [number, frame] : grey) {
            const auto it = narrowed.find(number);
            if (it == narrowed.end())
                continue;
            ++compared;
            size_t differ = 0, first = frame.size();
            for (size_t i = 0; i < frame.size(); ++i)
                if (frame[i] != it->second[i]) {
                    ++differ;
                    first = std::min(first, i);
                }
            EXPECT_EQ(differ, 0u) << "frame " << number << ", first at byte " << first;
        }
        EXPECT_GE(compared, 8);
    }
}
