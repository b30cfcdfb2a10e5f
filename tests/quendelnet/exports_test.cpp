// libquendelnet.so as the application sees it: loaded by name from the program folder, its 21
// entry points resolved by their exact names, nothing else exported, and one pass through each
// group of calls (QUENDELNET_VIRTUAL=2 is set for this test).
#include "quendelnet/quendelnet.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <turbojpeg.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

// These strings are looked up at run time, so the compiler does not notice when an export is
// renamed; the list has to follow by hand.
const char* const kEntryPoints[] = {
    "Korvnet_Enum", "Korvnet_Init", "Korvnet_Fini", "Korvnet_Close", "Korvnet_CloseVideo", "Korvnet_OpenVideo",
    "Korvnet_WriteVideo", "Korvnet_Open", "Korvnet_StartPullModeWithCallback", "Korvnet_Stop", "Korvnet_get_Para",
    "Korvnet_put_Para", "Korvnet_get_Device", "Korvnet_get_Size", "Korvnet_get_Resolution", "Korvnet_PullImage",
    "Korvnet_PriFlag", "Korvnet_Record", "MJPGDecoderOpen", "MJPGDecoderDecode", "MJPGDecoderClose",
};

// Loads the library once for the suite and shares the handle. The tests reach its functions
// through fn() and not through linking.
class Library : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const char* bin = std::getenv("QV_BIN_DIR");
        ASSERT_TRUE(bin) << "QV_BIN_DIR not set";
        // RTLD_NOW resolves the library's own undefined functions at load, so a missing dependency
        // fails here and not in the middle of a test. RTLD_LOCAL keeps its symbols out of the
        // global scope.
        handle = dlopen((std::string(bin) + "/libquendelnet.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_TRUE(handle) << dlerror();
    }

    // F must repeat the export's exact signature, since nothing checks the cast. An unknown name
    // gives a null pointer, which must not be called.
    template <class F>
    static F fn(const char* name)
    {
        return reinterpret_cast<F>(dlsym(handle, name));
    }

    static void* handle;
};

void* Library::handle = nullptr;

// The counter's address also serves as the callback context, which proves the context arrives
// unchanged. It is atomic because events can come on a camera's thread.
std::atomic<int> g_frameEvents {0};
void onEvent(unsigned event, unsigned, void* ctx)
{
    if (event == KORVNET_EVENT_IMAGE && ctx == &g_frameEvents)
        ++g_frameEvents;
}

}  // namespace

TEST_F(Library, ExportsExactlyTheEntryPoints)
{
    for (const char* name : kEntryPoints)
        EXPECT_TRUE(dlsym(handle, name)) << name;
    // Internal code stays hidden.
    EXPECT_FALSE(dlsym(handle, "_ZN2qn6netlib4finiEv"));
    // Mangled name of qn::MjpgDecoder::create(int, int). If that signature changes, this string
    // must change too, or the lookup fails without showing that the function is hidden.
    EXPECT_FALSE(dlsym(handle, "_ZN2qn11MjpgDecoder6createEii"));
}

TEST_F(Library, NetworkCameraRoundTrip)
{
    auto init = fn<int (*)(KorvnetEventCallback, void*)>("Korvnet_Init");
    auto priFlag = fn<int (*)(int, int)>("Korvnet_PriFlag");
    auto enumerate = fn<int (*)(KorvnetDevice*, int)>("Korvnet_Enum");
    auto open = fn<HKorvnet (*)(const KorvnetDevice*)>("Korvnet_Open");
    auto start = fn<int (*)(HKorvnet, void*)>("Korvnet_StartPullModeWithCallback");
    auto put = fn<int (*)(HKorvnet, int, int)>("Korvnet_put_Para");
    auto getSize = fn<int (*)(HKorvnet, int*, int*)>("Korvnet_get_Size");
    auto pull = fn<int (*)(HKorvnet, void*, int, int*, int*)>("Korvnet_PullImage");
    auto stop = fn<int (*)(HKorvnet)>("Korvnet_Stop");
    auto close = fn<void (*)(HKorvnet)>("Korvnet_Close");
    auto fini = fn<void (*)()>("Korvnet_Fini");

    ASSERT_EQ(KORVNET_OK, init(&onEvent, &g_frameEvents));
    EXPECT_EQ(1, priFlag(0, 1));
    std::vector<KorvnetDevice> devices(KORVNET_MAX_DEVICES);
    // The 2 comes from QUENDELNET_VIRTUAL; change both together.
    ASSERT_EQ(2, enumerate(devices.data(), KORVNET_MAX_DEVICES));
    HKorvnet cam = open(&devices[0]);
    ASSERT_TRUE(cam);
    // Auto exposure goes off first so that it cannot change the exposure time set next.
    ASSERT_EQ(KORVNET_OK, put(cam, KORVNET_PARA_AE, 0));
    ASSERT_EQ(KORVNET_OK, put(cam, KORVNET_PARA_EXPOTIME, 1000));
    int w = 0, h = 0;
    ASSERT_EQ(KORVNET_OK, getSize(cam, &w, &h));
    // Rows are rounded up to a multiple of 4 bytes: 5 pixels take 15 bytes, and (120 + 31) / 32 *
    // 4 gives 16.
    std::vector<uint8_t> frame(size_t((24 * w + 31) / 32 * 4) * h);
    ASSERT_EQ(KORVNET_OK, start(cam, nullptr));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int r = KORVNET_E_NOFRAME;
    // Polls until a frame arrives, at most 5 s. Starting from KORVNET_E_NOFRAME makes sure at
    // least one pull is tried.
    while (r != KORVNET_OK && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        r = pull(cam, frame.data(), 24, &w, &h);
    }
    EXPECT_EQ(KORVNET_OK, r);
    EXPECT_GT(g_frameEvents.load(), 0);
    EXPECT_EQ(KORVNET_OK, stop(cam));
    fini();  // closes the camera
    // The handle value outlives the camera, and the library answers it with an error.
    EXPECT_EQ(KORVNET_E_HANDLE, stop(cam));
    close(cam);  // a stale handle is ignored
}

TEST_F(Library, VideoWriterAndDecoderEntryPoints)
{
    auto openVideo = fn<HKorvnetVideo (*)(int, int, int, int, int, const char*, int)>("Korvnet_OpenVideo");
    auto writeVideo = fn<int (*)(HKorvnetVideo, const void*, int64_t)>("Korvnet_WriteVideo");
    auto closeVideo = fn<int (*)(HKorvnetVideo)>("Korvnet_CloseVideo");
    auto decOpen = fn<HMjpgDecoder (*)(uint32_t, int, int)>("MJPGDecoderOpen");
    auto decode = fn<int (*)(HMjpgDecoder, const void*, int, void*)>("MJPGDecoderDecode");
    auto decClose = fn<void (*)(HMjpgDecoder)>("MJPGDecoderClose");

    const char* tmp = std::getenv("QV_TEST_TMP");
    const std::string path = std::string(tmp ? tmp : "/tmp") + "/api.mp4";
    // 64 x 3 = 192 is already a multiple of 4, so these rows have no padding and a frame is 9216
    // bytes.
    const int w = 64, h = 48, stride = (24 * w + 31) / 32 * 4;
    std::vector<uint8_t> frame(size_t(stride) * h, 90);
    HKorvnetVideo video = openVideo(w, h, 25, 10000000, 100, path.c_str(), 0);
    ASSERT_TRUE(video);
    // Stamps 0, 40, 80, 120 and 160 are the milliseconds of five frames at 25 a second.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(KORVNET_OK, writeVideo(video, frame.data(), i * 40));
    EXPECT_EQ(KORVNET_OK, closeVideo(video));
    // A closed writer's handle is refused, not followed.
    EXPECT_EQ(KORVNET_E_HANDLE, writeVideo(video, frame.data(), 500));
    // Unlike closing a camera or a decoder, closing a writer returns a result, so the second close
    // is reported.
    EXPECT_EQ(KORVNET_E_HANDLE, closeVideo(video));
    EXPECT_EQ(nullptr, openVideo(w, h, 25, 10000000, 100, nullptr, 0));
    // A frame rate that is no rate is refused like the other bad arguments, and no file is made.
    for (int fps : {0, -25}) {
        const std::string refused = std::string(tmp ? tmp : "/tmp") + "/fps" + std::to_string(fps) + ".mp4";
        EXPECT_EQ(nullptr, openVideo(w, h, fps, 10000000, 100, refused.c_str(), 0)) << fps;
        // access() fails when the path does not exist, so a file left there earlier would also
        // fail this check.
        EXPECT_NE(0, access(refused.c_str(), F_OK)) << fps;
    }
    // A null handle is a bad argument, while a closed one is a bad handle: two different codes.
    EXPECT_EQ(KORVNET_E_ARG, writeVideo(nullptr, frame.data(), 0));

    EXPECT_EQ(nullptr, decOpen(0x32595559 /* YUY2 */, w, h));
    EXPECT_EQ(nullptr, decOpen(MJPG_FOURCC, 0, h));
    HMjpgDecoder dec = decOpen(MJPG_FOURCC, w, h);
    ASSERT_TRUE(dec);
    tjhandle tj = tjInitCompress();
    // Null and 0 let turbojpeg allocate the buffer, which then has to be released with tjFree.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> picture(size_t(w) * h * 3, 128);
    ASSERT_EQ(0, tjCompress2(tj, picture.data(), w, 0, h, TJPF_BGR, &jpeg, &size, TJSAMP_420, 90, 0));
    // Success returns the bytes written, 192 * 48 = 9216, so callers tell it from an error by the
    // sign.
    EXPECT_EQ(stride * h, decode(dec, jpeg, int(size), frame.data()));
    EXPECT_LT(decode(dec, jpeg, int(size / 3), frame.data()), 0);
    EXPECT_LT(decode(nullptr, jpeg, int(size), frame.data()), 0);
    decClose(dec);
    EXPECT_EQ(KORVNET_E_HANDLE, decode(dec, jpeg, int(size), frame.data())) << "closed decoder";
    // A second close and a null close do nothing.
    decClose(dec);
    decClose(nullptr);
    tjFree(jpeg);
    tjDestroy(tj);
}
