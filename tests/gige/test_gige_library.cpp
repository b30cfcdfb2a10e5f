// GigE cameras through libquendelvis.so as a caller sees them, with qvgigecam processes on
// loopback (the test names only "lo" for discovery): the switch, enumeration with the model
// record, the name query, open, pull streaming, open/close cycles of handles, a camera killed
// mid-stream, and qvlist and qvgrab over a lossy camera.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <thread>

#include "tests/exports/library.h"
#include "tests/gige/gige_process.h"

namespace {

// Without QV_BIN_DIR the tools are looked for in the working directory.
std::string Bin() { return std::getenv("QV_BIN_DIR") ? std::getenv("QV_BIN_DIR") : "."; }

using qvtest::GigeCameraProcess;

// Passed as the callback's context, so it must outlive the stream. The counts are atomic because
// the callback may run on another thread while the test polls them.
struct Events {
    std::atomic<int> images{0}, errors{0};
    static void Callback(unsigned event, void* context)
    {
        auto* e = static_cast<Events*>(context);
        if (event == EVENT_IMAGE)
            ++e->images;
        if (event == EVENT_ERROR)
            ++e->errors;
    }
    template <class F>
    static bool WaitFor(F done, int ms)
    {
        // One poll per 5 ms, so 4000 ms gives up to 800 sleeps. The condition is tested once more
        // at the end, so a change during the last sleep still counts.
        for (int i = 0; i < ms / 5 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done();
    }
};

}  // namespace

TEST(GigeLibrary, EnableListAndName)
{
    GigeCameraProcess camera({"--model", "GemC"}, "lib");
    DeviceV2 record{};
    ASSERT_TRUE(camera.listed(&record));
    EXPECT_EQ(QV_FN(DllGigeEnable)(nullptr, nullptr), S_FALSE);  // running: changes nothing
    ASSERT_NE(record.model, nullptr);
    EXPECT_STREQ(record.model->code, "GemC");
    EXPECT_EQ(record.model->preview, 2u);
    EXPECT_EQ(record.model->res[0].width, 1280u);
    EXPECT_TRUE(record.model->flag & (1ull << 45));
    // Quendelvis_Enum is given no array size, so the array needs room for the largest count it can
    // write.
    std::vector<DeviceV1> v1(QUENDELVIS_MAX);
    const unsigned n = QV_FN(Quendelvis_Enum)(v1.data());
    // Matched by id, since the list may hold other cameras besides this one.
    const DeviceV1* old = nullptr;
    for (unsigned i = 0; i < n; ++i)
        if (std::u16string(v1[i].id) == camera.id())
            old = &v1[i];
    ASSERT_NE(old, nullptr);
    ASSERT_NE(old->model, nullptr);  // the older record of a GigE model too
    EXPECT_EQ(old->model->preview, 2u);
    EXPECT_EQ(old->model->res[1].width, 640u);
    char name[QUENDELVIS_NAME_SIZE] = {};
    EXPECT_EQ(QV_FN(Quendelvis_get_Name)(camera.id().c_str(), name), S_OK);
    EXPECT_EQ(camera.name, name);
    EXPECT_EQ(QV_FN(Quendelvis_get_Name)(u"~nobody", name), E_INVALIDARG);
    // A prefix without a name must match nothing, rather than whichever camera comes first.
    EXPECT_EQ(QV_FN(Quendelvis_Open)(u"~"), nullptr);
    EXPECT_EQ(QV_FN(Quendelvis_Open)(u"~nobody"), nullptr);
}

TEST(GigeLibrary, OpenStreamAndPull)
{
    GigeCameraProcess camera({"--loss", "2"}, "lib");
    ASSERT_TRUE(camera.listed());
    HQuendelvis h = QV_FN(Quendelvis_Open)(camera.id().c_str());
    ASSERT_NE(h, nullptr);
    Events events;
    ASSERT_GE(QV_FN(Quendelvis_StartPullModeWithCallback)(h, &Events::Callback, &events), 0);
    // One byte per pixel for the 8-bit pulls below: 1920 * 1080 = 2073600 bytes.
    std::vector<uint8_t> frame(1920 * 1080);
    int pulled = 0;
    FrameInfoV2 info{};
    uint32_t lastSeq = 0;
    bool rising = true;
    // Only a failed pull sleeps, so the 400 tries wait at most about 4 s in all.
    for (int i = 0; i < 400 && pulled < 10; ++i) {
        if (QV_FN(Quendelvis_PullImageWithRowPitchV2)(h, frame.data(), 8, 0, &info) == S_OK) {
            ++pulled;
            // Gaps in the sequence are allowed, a repeat or a step back is not. Since lastSeq
            // starts at 0, the first frame must carry at least 1.
            rising = rising && info.seq > lastSeq;
            lastSeq = info.seq;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_EQ(pulled, 10);
    EXPECT_EQ(info.width, 1920u);
    EXPECT_EQ(info.height, 1080u);
    EXPECT_TRUE(info.flag & FRAMEINFO_FLAG_SEQ);  // from the camera's trailer
    EXPECT_TRUE(rising);
    EXPECT_EQ(QV_FN(Quendelvis_Stop)(h), S_OK);
    QV_FN(Quendelvis_Close)(h);
    // Read after Stop and Close, so an error raised while shutting down counts too.
    EXPECT_EQ(events.errors, 0);
}

// Handles opened and closed in a row (each a whole camera object, first open included).
TEST(GigeLibrary, HandleOpenCloseCycles)
{
    GigeCameraProcess camera({}, "lib");
    ASSERT_TRUE(camera.listed());
    int opened = 0;
    for (int i = 0; i < 100; ++i) {
        HQuendelvis h = QV_FN(Quendelvis_Open)(camera.id().c_str());
        // A refused open does not end the loop, so the final count tells how many of the 100
        // failed.
        if (!h)
            continue;
        ++opened;
        QV_FN(Quendelvis_Close)(h);
    }
    EXPECT_EQ(opened, 100);
}

TEST(GigeLibrary, ACameraKilledMidStreamGivesAnErrorAndStopReturns)
{
    GigeCameraProcess camera({}, "lib");
    ASSERT_TRUE(camera.listed());
    HQuendelvis h = QV_FN(Quendelvis_Open)(camera.id().c_str());
    ASSERT_NE(h, nullptr);
    Events events;
    ASSERT_GE(QV_FN(Quendelvis_StartPullModeWithCallback)(h, &Events::Callback, &events), 0);
    // Three images first, so that the kill falls into a running stream and not into its start.
    ASSERT_TRUE(Events::WaitFor([&] { return events.images >= 3; }, 5000));
    // SIGKILL cannot be caught, so the camera process has no chance to say goodbye: the library
    // must notice the silence by itself.
    camera.kill(SIGKILL);
    EXPECT_TRUE(Events::WaitFor([&] { return events.errors > 0; }, 4000));
    // Stop must succeed although no camera is left to answer it.
    EXPECT_EQ(QV_FN(Quendelvis_Stop)(h), S_OK);
    QV_FN(Quendelvis_Close)(h);
}

TEST(GigeLibrary, QvlistAndQvgrabOverALossyCamera)
{
    GigeCameraProcess camera({"--loss", "5", "--fps", "100"}, "lib");
    ASSERT_TRUE(camera.listed());
    // Prefixed to each shell command. With leak detection off, a leak report in a sanitizer build
    // cannot turn a tool's exit status nonzero.
    const std::string env = "QUENDELVIS_GIGE_ADAPTERS=lo ASAN_OPTIONS=detect_leaks=0 ";
    std::string listed;
    // Were popen to fail, the text would stay empty and the check below would report it.
    if (FILE* out = popen((env + Bin() + "/qvlist 2>/dev/null").c_str(), "r")) {
        char buffer[512];
        while (size_t n = fread(buffer, 1, sizeof buffer, out))
            listed.append(buffer, n);
        pclose(out);
    }
    EXPECT_NE(listed.find("~" + camera.name + "\tGemA"), std::string::npos) << listed;

    const std::string dir = std::string(std::getenv("QV_TEST_TMP") ? std::getenv("QV_TEST_TMP") : "/tmp") + "/grab";
    const std::string id = "~" + camera.name;
    mkdir(dir.c_str(), 0700);
    // The single quotes keep the shell from expanding the leading ~ of the id to a home directory.
    const int status = std::system((env + Bin() + "/qvgrab -n 100 -o " + dir + " '" + id + "' >/dev/null 2>&1").c_str());
    EXPECT_EQ(status, 0);
    int files = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            files += std::string(e->d_name).find(".png") != std::string::npos;
        closedir(d);
    }
    EXPECT_EQ(files, 100);
}
